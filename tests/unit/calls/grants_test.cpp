/*
 * Checks which caller may run which command, from the built grant table up to the final yes or no.
 * The tests share one authority, built on first use from a panel host and a domain. They look
 * first at the grants and permission lists it holds, then ask it about callers described by a
 * command, a window label and a page. A page is either local or remote with a parsed URL, and the
 * two kinds match different grants.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/calls/commands.h"
#include "core/calls/dispatch.h"
#include "core/calls/grants.h"
#include "core/trust/acl.h"

namespace zelvo {
namespace {

constexpr std::string_view kPanelHost = "app.zelvo.example";
constexpr std::string_view kDomain = "zelvo.example";

// Built once, on the first call, and then shared read-only by the tests. The lambda returns a
// value, so it has to use EXPECT_TRUE: the ASSERT macros return without a value and would not
// compile here.
const PermissionAuthority& authority() {
  static const PermissionAuthority a = [] {
    auto made = make_permission_authority(kPanelHost, kDomain);
    EXPECT_TRUE(made.ok()) << made.error();
    return std::move(made.value());
  }();
  return a;
}

// Describes a page that is not local. An address that does not parse fails the test by name and
// leaves an empty Url, so the caller still gets a remote page.
CallerPage remote(std::string_view address) {
  auto url = parse_url(address);
  EXPECT_TRUE(url.ok()) << address;
  return {false, url.ok() ? url.value() : Url{}};
}

TEST(Acl, GrantTableHasThreeContextsPerGrantedCommand) {
  const auto& a = authority();
  std::set<std::string> expected;
  for (const auto& row : command_table()) expected.insert(std::string(row.name));
  std::set<std::string> granted;
  for (const auto& [name, grants] : a.allowed) {
    SCOPED_TRACE(name);
    granted.insert(name);
    // Stops here on a wrong count, since the lines below index the grants by position: local
    // first, then the exact panel host, then the subdomain wildcard.
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(grants[0].context, CommandGrant::Context::Local);
    EXPECT_EQ(grants[1].url->text(), "https://app.zelvo.example");
    EXPECT_EQ(grants[2].url->text(), "https://*.zelvo.example");
    for (const auto& g : grants) {
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0].text(), "main");
      EXPECT_TRUE(g.webviews.empty());
    }
  }
  // Comparing whole sets catches both a table command without a grant and a grant for a name
  // outside the table.
  EXPECT_EQ(granted, expected);
  EXPECT_TRUE(a.denied.empty());

  // The program's manifest: an allow and a deny permission for each of its six commands.
  const auto& program = a.manifests.front();
  EXPECT_EQ(program.party, "app");
  EXPECT_TRUE(program.default_set.empty());
  std::map<std::string, CommandPermission> by_id;
  for (const auto& p : program.permissions) by_id[p.identifier] = p;
  // Six commands with two permissions each make 12. The count is taken before the loop, because
  // by_id[...] inserts an empty entry for an id that is not there.
  EXPECT_EQ(by_id.size(), 12u);
  for (std::string_view command : {"tts_available", "tts_speak", "tts_stop", "zelvo_update_begin",
                                   "zelvo_update_chunk", "zelvo_update_install"}) {
    // Identifiers use hyphens while the lists inside keep the real command name: tts_speak is
    // looked up as allow-tts-speak and must allow exactly tts_speak.
    std::string hyphens(command);
    for (char& c : hyphens) c = c == '_' ? '-' : c;
    SCOPED_TRACE(hyphens);
    EXPECT_EQ(by_id["allow-" + hyphens].allow, std::vector<std::string>{std::string(command)});
    EXPECT_TRUE(by_id["allow-" + hyphens].deny.empty());
    EXPECT_EQ(by_id["deny-" + hyphens].deny, std::vector<std::string>{std::string(command)});
    EXPECT_TRUE(by_id["deny-" + hyphens].allow.empty());
  }
}

// Near misses around each part of the match. Port 443 equals the https default and passes, 8443
// does not. The wildcard covers a.b.zelvo.example but neither the bare zelvo.example nor
// evilzelvo.example, which lacks the dot. Window labels and command names must match exactly, so
// mainx, TTS_SPEAK and a trailing blank are refused.
TEST(Acl, AdmitsOnlyThePanelWindowOnTrustedPages) {
  struct Case {
    std::string_view command;
    std::string_view window;
    std::string_view page;  // "local" for the shell's own origin
    bool admitted;
  } cases[] = {
      {"tts_speak", "main", "https://app.zelvo.example/app/webdesign?standalone=1", true},
      {"tts_speak", "main", "http://app.zelvo.example/app/webdesign?standalone=1", false},
      {"tts_speak", "main", "https://app.zelvo.example:8443/", false},
      {"tts_speak", "main", "https://app.zelvo.example:443/x#frag", true},
      {"tts_speak", "main", "https://a.b.zelvo.example/", true},
      {"tts_speak", "main", "https://zelvo.example/", false},
      {"tts_speak", "main", "https://evilzelvo.example/", false},
      {"tts_speak", "main", "https://other.example/", false},
      {"tts_speak", "main", "https://app.zelvo.example.other.example/", false},
      {"tts_available", "main", "local", true},
      {"zelvo_update_chunk", "main", "local", true},
      {"tts_speak", "other", "local", false},
      {"tts_speak", "mainx", "https://app.zelvo.example/", false},
      {"TTS_SPEAK", "main", "local", false},
      {"tts_speak ", "main", "local", false},
      {"app.name", "main", "https://app.zelvo.example/", true},
      {"window.set_title", "main", "local", false},
      {"window.close", "main", "https://app.zelvo.example/", false},
      {"window.create", "main", "local", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.window) + " " + std::string(c.page));
    CallerPage page = c.page == "local" ? CallerPage{true, {}} : remote(c.page);
    EXPECT_EQ(authority().admits(c.command, c.window, c.window, page), c.admitted);
  }
}

// The host x.zelvo.example is not the panel host, so only the wildcard grant can match and the
// result has one entry. A local page likewise matches the local grant alone.
TEST(Acl, MatchingGrantsNameTheirContext) {
  auto local = authority().resolve_access("tts_stop", "main", "main", {true, {}});
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0]->context, CommandGrant::Context::Local);
  auto sub = authority().resolve_access("tts_stop", "main", "main", remote("https://x.zelvo.example/"));
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0]->url->text(), "https://*.zelvo.example");
}

TEST(Acl, RefusalTexts) {
  EXPECT_EQ(not_allowed_text("tts_speak"), "Command tts_speak not allowed by ACL");
  EXPECT_EQ(not_found_text("TTS_SPEAK"), "Command TTS_SPEAK not found");
}

}  // namespace
}  // namespace zelvo
