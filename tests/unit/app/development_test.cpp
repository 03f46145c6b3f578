/*
 * Covers the development build: its list of extra origins, the settings read from the environment,
 * and what those origins may do. The parsed origins go into the permission authority and into
 * Trust, which then treat pages from them like the panel's own. The tests compare a standard
 * authority with a development one over the whole command table, and check the console text that
 * explains a refusal. An origin has to match in scheme, host and port.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/app/development.h"
#include "core/calls/commands.h"
#include "core/calls/grants.h"
#include "core/trust/acl.h"
#include "core/trust/trust.h"

namespace zelvo {
namespace {

TEST(Development, OriginsOfTheBuildSetting) {
  auto parsed = parse_dev_origins(" http://localhost:5173 ;;https://localhost:8443/;http://LOCALHOST:80;");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value(), (std::vector<std::string>{"http://localhost:5173", "https://localhost:8443",
                                                      "http://localhost"}));
  EXPECT_TRUE(parse_dev_origins("").value().empty());
  for (std::string_view bad : {"localhost:5173", "ftp://localhost", "http://localhost:5173/app",
                               "http://localhost:5173/?x", "http://user@localhost", "http://", "file:///tmp"}) {
    SCOPED_TRACE(bad);
    // A good entry stands first, so the refusal shows that one bad entry fails the whole list
    // instead of being skipped.
    auto refused = parse_dev_origins("http://localhost:1;" + std::string(bad));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("invalid ZELVO_DEV_ORIGINS entry"), std::string::npos);
  }
}

TEST(Development, AStandardBuildReadsNothing) {
  int asked = 0;
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    // Counts each lookup, whether or not the name has a value, so that a standard build can be
    // shown to make none.
    ++asked;
    static const std::map<std::string_view, std::string> values{{kDevPanelUrlVariable, "http://localhost:5173/"},
                                                                {kDevCertVariable, "/tmp/dev.pem"}};
    auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The text is no valid origin list and would be refused if it were parsed; ok() with the flag
  // off shows that it is left alone.
  auto standard = development_settings(false, "not even parsed", env);
  ASSERT_TRUE(standard.ok());
  EXPECT_FALSE(standard.value().on);
  EXPECT_TRUE(standard.value().origins.empty());
  EXPECT_EQ(asked, 0);

  // Three origins, two of them https and two on the same host, so that the certificate's host list
  // below has something to filter and to merge.
  auto dev = development_settings(true, "http://localhost:5173;https://localhost:8443;https://dev.box:9000", env);
  ASSERT_TRUE(dev.ok()) << dev.error();
  EXPECT_EQ(dev.value().panel_url, "http://localhost:5173/");
  EXPECT_EQ(dev.value().cert_file, "/tmp/dev.pem");
  EXPECT_EQ(development_banner(dev.value()),
            "zelvo: development build: these origins have the panel's grants: http://localhost:5173, "
            "https://localhost:8443, https://dev.box:9000");
  // The certificate is allowed for the https dev origins' hosts only, once each.
  EXPECT_EQ(certificate_hosts(dev.value()), (std::vector<std::string>{"localhost", "dev.box"}));
  // With the flag on, the same function does parse the list, and an entry without a scheme fails
  // the settings as a whole.
  EXPECT_FALSE(development_settings(true, "localhost", env).ok());
  // A dev panel address outside the dev origins is named at start-up.
  EXPECT_EQ(dev_panel_warning(dev.value()), std::nullopt);
  // A copy, so that only the panel address differs from the settings that gave no warning. The
  // warning names the origin, without the /app path.
  Development elsewhere = dev.value();
  elsewhere.panel_url = "http://localhost:3000/app";
  EXPECT_EQ(dev_panel_warning(elsewhere),
            "zelvo: development build: ZELVO_DEV_PANEL_URL is on http://localhost:3000, which is not a dev origin: its "
            "calls are refused (ZELVO_DEV_ORIGINS is set when the build is configured)");
}

CallFacts facts(std::string_view origin, std::string_view top) {
  CallFacts f;
  f.origin = origin;
  f.window = "main";
  f.method = "POST";
  f.top_address = top;
  return f;
}

TEST(Development, DevOriginsGetThePanelsGrantsAndNothingMore) {
  auto standard = make_permission_authority("app.zelvo.example", "zelvo.example");
  // The two authorities differ in the last argument alone, so a row where their answers differ is
  // due to the dev origin.
  auto dev = make_permission_authority("app.zelvo.example", "zelvo.example", {"http://localhost:5173"});
  ASSERT_TRUE(standard.ok() && dev.ok());
  const std::string page = "http://localhost:5173/src/App.vue";
  struct Case {
    std::string origin, top;
    bool standard, dev;
  } cases[] = {
      {"http://localhost:5173", page, false, true},
      {"https://app.zelvo.example", "https://app.zelvo.example/app/webdesign", true, true},
      {"http://localhost:5174", "http://localhost:5174/", false, false},
      {"https://localhost:5173", "https://localhost:5173/", false, false},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173/", false, false},
      // A dev origin's frame in a foreign top document, and a foreign frame in the dev panel.
      {"http://localhost:5173", "https://other.example/", false, false},
      {"https://other.example", page, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " in " + c.top);
    for (const auto& row : command_table()) {
      EXPECT_EQ(admit_call(standard.value(), row.name, facts(c.origin, c.top)).ok(), c.standard) << row.name;
      EXPECT_EQ(admit_call(dev.value(), row.name, facts(c.origin, c.top)).ok(), c.dev) << row.name;
    }
  }
  // Every refusal keeps its text.
  EXPECT_EQ(admit_call(dev.value(), "app.nmae", facts("http://localhost:5173", page)).error(),
            "Command app.nmae not allowed by ACL");
  auto trust = Trust::make("", "app.zelvo.example", "zelvo.example", {"http://localhost:5173"});
  ASSERT_TRUE(trust.ok());
  // The page is recognised by its origin, although its address also has a path.
  EXPECT_TRUE(trust.value().is_own(page));
  EXPECT_FALSE(trust.value().is_own("http://localhost:5174/"));
}

TEST(Development, RefusalsExplainedForTheConsole) {
  auto dev = make_permission_authority("app.zelvo.example", "zelvo.example", {"http://localhost:5173"});
  ASSERT_TRUE(dev.ok());
  const std::string page = "http://localhost:5173/";
  CallFacts gone = facts("", page);
  // The origin is removed, not left empty: an absent origin means that the engine named none, and
  // it has its own explanation.
  gone.origin.reset();
  CallFacts outside = facts("http://localhost:5173", page);
  // Origin and top document are both granted here, so the missing window is the sole ground for
  // refusal.
  outside.window.reset();
  struct Case {
    std::string command;
    CallFacts facts;
    std::string why;
  } cases[] = {
      {"app.nmae", facts("http://localhost:5173", page), "no grant names the command app.nmae"},
      {"app.name", facts("http://localhost:3000", "http://localhost:3000/"),
       "the calling document's origin http://localhost:3000 is not granted"},
      {"app.name", facts("http://localhost:5173", "https://other.example/x"),
       "the window's top document's origin https://other.example is not granted"},
      {"app.name", gone, "the calling document is no longer its frame's current one (the engine names no origin for it)"},
      {"app.name", outside, "the shell cannot judge its caller (not sent by a window of the shell)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The explanation is meant for a call that was refused, so each case first proves that it is,
    // with the same facts that are then explained.
    ASSERT_FALSE(admit_call(dev.value(), c.command, c.facts).ok());
    EXPECT_EQ(explain_refusal(dev.value(), c.command, c.facts),
              "[zelvo development build] the call " + c.command + " was refused: " + c.why);
  }
}

}  // namespace
}  // namespace zelvo
