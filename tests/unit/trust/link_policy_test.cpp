/*
 * Checks two decisions about addresses: whether one belongs to the program itself, and what
 * happens when a page tries to go to one. Trust holds the program's own origins, made from a panel
 * address, a host and a product domain. decide_link uses it together with the kind of navigation,
 * the frame and the user's presses to choose between loading, opening outside, waiting for the
 * response and dropping. The last test covers the separate question of which addresses may be
 * handed to the desktop's opener.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/trust/trust.h"

namespace zelvo {
namespace {

// The standard build's settings, and a build whose panel is on the local network.
Trust standard() {
  // value() is taken without a check because these settings are meant to be accepted; refused ones
  // are tested in RejectsBadSettings.
  return Trust::make("https://app.zelvo.example/app/webdesign?standalone=1", "app.zelvo.example",
                          "zelvo.example")
      .value();
}
// Only the panel address differs from standard(), so a row with two different verdicts shows that
// setting at work. The usual panel host stays ours here, since it also comes in as the second
// argument.
Trust lan_build() {
  return Trust::make("http://192.168.1.5:8080/app/webdesign", "app.zelvo.example", "zelvo.example").value();
}

// One address with its expected answer in both builds.
struct OriginCase {
  const char* name;
  const char* address;
  bool standard;  // ours in the standard build
  bool lan;       // ours in the build whose panel is http://192.168.1.5:8080
};

class OwnOriginsTest : public ::testing::TestWithParam<OriginCase> {};

// Whole origins count, not paths: in the LAN build another page on port 8080 is ours, while port
// 8081, or https on port 8080, is not.
TEST_P(OwnOriginsTest, Contains) {
  const auto& c = GetParam();
  EXPECT_EQ(c.standard, standard().is_own(std::string_view(c.address))) << c.address;
  EXPECT_EQ(c.lan, lan_build().is_own(std::string_view(c.address))) << c.address;
}

// Subdomains of the product domain are ours at any depth, but the domain itself is not.
// SuffixWithoutDot ends in the domain's letters without a dot before them, so a bare comparison of
// endings would wrongly let it in.
INSTANTIATE_TEST_SUITE_P(
    Table, OwnOriginsTest,
    ::testing::Values(
        OriginCase{"LocalOrigin", "zelvo://localhost/index.html", true, true},
        OriginCase{"LocalSchemeOtherHost", "zelvo://evil/index.html", false, false},
        OriginCase{"LocalSchemeWithPort", "zelvo://localhost:1/", false, false},
        OriginCase{"PanelHost", "https://app.zelvo.example/app/webdesign?standalone=1", true, true},
        OriginCase{"PanelHostCapitals", "https://APP.Zelvo.Example/x", true, true},
        OriginCase{"PanelHostExplicitDefaultPort", "https://app.zelvo.example:443/", true, true},
        OriginCase{"PanelHostOtherPort", "https://app.zelvo.example:8443/", false, false},
        OriginCase{"PanelHostPlainHttp", "http://app.zelvo.example/", false, false},
        OriginCase{"SubDomain", "https://a.zelvo.example/", true, true},
        OriginCase{"DeepSubDomain", "https://a.b.zelvo.example/sign-in", true, true},
        OriginCase{"SubDomainOtherPort", "https://a.zelvo.example:8443/", false, false},
        OriginCase{"ProductDomainItself", "https://zelvo.example/", false, false},
        OriginCase{"SuffixWithoutDot", "https://evilzelvo.example/", false, false},
        OriginCase{"ProductDomainAsLabel", "https://zelvo.example.other.test/", false, false},
        OriginCase{"ForeignSite", "https://other.test/", false, false},
        OriginCase{"LanPanelOrigin", "http://192.168.1.5:8080/other/page", false, true},
        OriginCase{"LanPanelOtherPort", "http://192.168.1.5:8081/", false, false},
        OriginCase{"LanPanelHttps", "https://192.168.1.5:8080/", false, false},
        OriginCase{"Unparsable", "https://", false, false},
        OriginCase{"Mailto", "mailto:a@zelvo.example", false, false}),
    [](const ::testing::TestParamInfo<OriginCase>& info) { return std::string(info.param.name); });

// One bad setting refuses the whole: first a panel address without a host, then a host name with a
// space in it.
TEST(OwnOrigins, RejectsBadSettings) {
  EXPECT_FALSE(Trust::make("http://", "app.zelvo.example", "zelvo.example").ok());
  EXPECT_FALSE(Trust::make("", "a b", "zelvo.example").ok());
  // A start-page build has no panel origin but keeps the others.
  auto local = Trust::make("", "app.zelvo.example", "zelvo.example");
  ASSERT_TRUE(local.ok());
  EXPECT_TRUE(local.value().is_own(std::string_view("https://app.zelvo.example/")));
}

// A request and the action it must lead to. The request lists the address, the kind of navigation,
// the frame (true for the top frame, false for an inner one, unset when the engine does not say)
// and how the navigation started.
struct LinkCase {
  const char* name;
  LinkRequest request;
  LinkAction action;
};

class LinkDecisionTest : public ::testing::TestWithParam<LinkCase> {};

// Presses: one received and not used yet.
TEST_P(LinkDecisionTest, Decides) {
  // The count of presses is made anew for each row, so rows do not depend on their order or on one
  // another.
  const auto& c = GetParam();
  Presses presses{1, 0, 0};
  EXPECT_EQ(c.action, decide_link(standard(), c.request, presses)) << c.request.address;
}

// Load keeps the navigation in the window, Outside gives the address to the desktop, and Drop does
// neither.
constexpr auto Load = LinkAction::Load;
constexpr auto Outside = LinkAction::OpenOutside;
constexpr auto Drop = LinkAction::Drop;
using N = Navigation;
// Expected when a pressed link leads to a foreign web site and the frame is not named. The same
// kind of link goes outside at once when the frame is known to be the top one, and loads when it
// is known to be an inner one.
constexpr auto Respond = LinkAction::AtResponse;
// Rows that write {true, 0} have the flag with no press behind it: a foreign link then loads in
// the window, and a mail address asked for by a script is dropped.
constexpr Start kPress{true, 1};  // the engine's gesture flag, after the window's one press
constexpr Start kNoPress{};

// Many rows differ from a neighbour in one respect, which shows what decides. A mail address goes
// outside after a press and is dropped without one, in inner frames too. A file address is dropped
// for user links, scripts, frames and new windows alike, press or not. The local start page loads
// as a followed link but is dropped as a new window, because the opener does not take its scheme.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkDecisionTest,
    ::testing::Values(
        // Links the user follows in the top frame.
        LinkCase{"UserLinkToPanel", {"https://app.zelvo.example/app/other", N::UserLink, std::nullopt, kPress}, Load},
        LinkCase{"UserLinkToSubDomain", {"https://help.zelvo.example/", N::UserLink, std::nullopt, kPress}, Load},
        LinkCase{"UserLinkToLocalOrigin", {"zelvo://localhost/index.html", N::UserLink, std::nullopt, kPress}, Load},
        LinkCase{"UserLinkToForeignSite", {"https://other.test/page", N::UserLink, std::nullopt, kPress}, Respond},
        LinkCase{"UserLinkToPlainHttpPanel", {"http://app.zelvo.example/", N::UserLink, std::nullopt, kPress}, Respond},
        LinkCase{"UserLinkToProductDomain", {"https://zelvo.example/", N::UserLink, std::nullopt, kPress}, Respond},
        // Where the engine names the top frame, the desktop's browser takes it at once.
        LinkCase{"UserLinkToForeignSiteTopFrame", {"https://other.test/page", N::UserLink, true, kPress}, Outside},
        // The page's gesture flag without a press of the window's: the page's word only.
        LinkCase{"GestureWithoutPress", {"https://other.test/page", N::UserLink, std::nullopt, {true, 0}}, Load},
        LinkCase{"UserLinkMailto", {"mailto:help@zelvo.example", N::UserLink, std::nullopt, kPress}, Outside},
        LinkCase{"UserLinkTel", {"tel:+982100000000", N::UserLink, std::nullopt, kPress}, Outside},
        LinkCase{"UserLinkFile", {"file:///etc/passwd", N::UserLink, std::nullopt, kPress}, Drop},
        LinkCase{"UserLinkSmb", {"smb://server/share", N::UserLink, std::nullopt, kPress}, Drop},
        LinkCase{"UserLinkCustomScheme", {"steam://run/1", N::UserLink, std::nullopt, kPress}, Drop},
        LinkCase{"UserLinkJavascript", {"javascript:alert(1)", N::UserLink, std::nullopt, kPress}, Drop},
        LinkCase{"UserLinkUnparsable", {"https://", N::UserLink, std::nullopt, kPress}, Drop},
        // Script, redirects, forms and history stay in the window: sign-in flows need them.
        LinkCase{"ScriptToForeignSite", {"https://id.other.test/authorize", N::Script, std::nullopt, kNoPress}, Load},
        LinkCase{"RedirectToForeignSite", {"https://id.other.test/authorize", N::Redirect, std::nullopt, kNoPress}, Load},
        LinkCase{"FormToForeignSite", {"https://id.other.test/login", N::Form, std::nullopt, kNoPress}, Load},
        LinkCase{"HistoryToForeignSite", {"https://other.test/", N::History, std::nullopt, kNoPress}, Load},
        LinkCase{"ScriptMailto", {"mailto:a@b.test", N::Script, std::nullopt, kNoPress}, Drop},
        LinkCase{"RedirectTel", {"tel:123", N::Redirect, std::nullopt, kNoPress}, Drop},
        LinkCase{"FormMailto", {"mailto:a@b.test?body=", N::Form, std::nullopt, kNoPress}, Drop},
        LinkCase{"MailtoGestureWithoutPress", {"mailto:a@b.test", N::Script, std::nullopt, {true, 0}}, Drop},
        LinkCase{"ScriptFile", {"file:///etc/passwd", N::Script, std::nullopt, kNoPress}, Drop},
        LinkCase{"RedirectCustomScheme", {"ms-officecmd:x", N::Redirect, std::nullopt, kNoPress}, Drop},
        LinkCase{"ScriptAboutBlank", {"about:blank", N::Script, std::nullopt, kNoPress}, Load},
        LinkCase{"ScriptData", {"data:text/html,x", N::Script, std::nullopt, kNoPress}, Load},
        // Frames load what they load, the user's link too; only a press may start the opener.
        LinkCase{"FrameUserLinkForeign", {"https://other.test/", N::UserLink, false, kPress}, Load},
        LinkCase{"FrameScriptMailto", {"mailto:a@b.test", N::Script, false, kNoPress}, Drop},
        LinkCase{"FrameUserLinkMailto", {"mailto:a@b.test", N::UserLink, false, kPress}, Outside},
        LinkCase{"FrameFile", {"file:///etc/passwd", N::Script, false, kNoPress}, Drop},
        // New windows never open: with a press, web and mail addresses go to the opener, our own too.
        LinkCase{"NewWindowForeign", {"https://other.test/", N::NewWindow, std::nullopt, kPress}, Outside},
        LinkCase{"NewWindowOwn", {"https://app.zelvo.example/app/x", N::NewWindow, std::nullopt, kPress}, Outside},
        LinkCase{"NewWindowMailto", {"mailto:a@b.test", N::NewWindow, std::nullopt, kPress}, Outside},
        LinkCase{"NewWindowLocalOrigin", {"zelvo://localhost/index.html", N::NewWindow, std::nullopt, kPress}, Drop},
        LinkCase{"NewWindowFile", {"file:///tmp/x", N::NewWindow, std::nullopt, kPress}, Drop},
        LinkCase{"NewWindowData", {"data:text/html,x", N::NewWindow, std::nullopt, kPress}, Drop},
        LinkCase{"NewWindowAboutBlank", {"about:blank", N::NewWindow, std::nullopt, kPress}, Drop},
        LinkCase{"NewWindowWithoutGesture", {"https://other.test/", N::NewWindow, std::nullopt, kNoPress}, Drop}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST(OpenerMayTake, OnlyWebMailAndPhoneAddresses) {
  // Only the first row spells out std::pair: the list's element type is deduced from it, and the
  // bare braced rows convert to that type. The scheme counts in capitals too. A bare "mailto:"
  // passes, but a web address without a host does not.
  for (auto [address, expected] : {std::pair{"https://other.test/", true}, {"http://other.test/", true},
                                   {"mailto:", true}, {"tel:1", true}, {"HTTPS://OTHER.TEST", true},
                                   {"file:///", false}, {"zelvo://localhost/", false}, {"x-scheme:1", false},
                                   {"https://", false}, {"-x", false}, {"", false}}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(expected, opener_may_take(address));
  }
}

}  // namespace
}  // namespace zelvo
