/*
 * Builds a shell context from the embedded assets, icon and page script plus the panel's address
 * and hosts, and checks the identity, scripts and icon pixels that come out. A second test feeds
 * panel addresses to the chooser, which answers with a remote address, the local start page or an
 * error. Both calls return a result whose ok() has to be checked before its value is read.
 */
#include <gtest/gtest.h>

#include "core/app/config.h"
#include "core/pages/embedded.h"

namespace zelvo {
namespace {

TEST(Config, ContextCarriesTheProgramsIdentity) {
  auto ctx = make_shell_context({embedded::kAssets, embedded::kDefaultIcon, embedded::kPageApi},
                                {"https://app.zelvo.example/app/webdesign?standalone=1", "app.zelvo.example",
                                 "zelvo.example", "AppImage"});
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  const auto& c = ctx.value();
  EXPECT_EQ(c.config.product_name, "Zelvo-webdesign");
  EXPECT_EQ(c.config.version, "1.0.0");
  EXPECT_EQ(c.config.identifier, "io.zelvo.desktop.webdesign");
  EXPECT_EQ(c.package.name, "Zelvo-webdesign");
  EXPECT_EQ(c.package.authors, "Zelvo");
  EXPECT_EQ(c.package.description.size(), 38u);
  EXPECT_EQ(c.package.unit_name, "zelvo_webdesign");
  EXPECT_EQ(c.package.version.major, 1u);
  // Both numbers are unsigned, so a sum of 0 stands for minor 0 and patch 0, in line with "1.0.0"
  // above.
  EXPECT_EQ(c.package.version.minor + c.package.version.patch, 0u);
  EXPECT_EQ(c.package_kind, "AppImage");
  ASSERT_EQ(c.page_api_scripts.size(), 1u);
  EXPECT_NE(c.page_api_scripts[0].find("__ZELVO_SHELL__"), std::string_view::npos);
  EXPECT_EQ(c.config.bundle_icons.size(), 5u);
  EXPECT_TRUE(c.config.content_security_policy.empty());

  // A circular emblem: transparent corners, an opaque centre.
  ASSERT_EQ(c.default_icon.rgba.size(), 32u * 32u * 4u);
  // Pixels are four bytes each in rows of 32, with alpha last: (16, 16) reads byte (16 * 32 + 16)
  // * 4 + 3 = 2115. The cast matters where char is signed, as an opaque 255 would otherwise come
  // out as -1.
  auto alpha = [&](int x, int y) { return static_cast<unsigned char>(c.default_icon.rgba[(y * 32 + x) * 4 + 3]); };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

TEST(Config, PanelAddressChoosesRemoteOrStartPage) {
  struct Case {
    std::string_view panel_url;
    bool ok, local;
    std::string_view address;
  } cases[] = {
      {"https://app.zelvo.example/app/webdesign?standalone=1", true, false,
       "https://app.zelvo.example/app/webdesign?standalone=1"},
      {"http://192.168.1.20:8080/app/webdesign", true, false, "http://192.168.1.20:8080/app/webdesign"},
      {"HTTPS://APP.zelvo.example/", true, true, "index.html"},
      {"", true, true, "index.html"},
      {"./dist/index.html", true, true, "index.html"},
      {"htt", true, true, "index.html"},
      {"http", false, false, ""},
      {"http://", false, false, ""},
      {"https://exa mple.com/", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.panel_url);
    auto chosen = choose_panel_address(c.panel_url);
    // An assertion, so that a wrong outcome ends the test before value() or error() is read from a
    // result that does not hold it.
    ASSERT_EQ(chosen.ok(), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(chosen.error().empty());
      continue;
    }
    EXPECT_EQ(chosen.value().local, c.local);
    EXPECT_EQ(chosen.value().address, c.address);
  }
}

}  // namespace
}  // namespace zelvo
