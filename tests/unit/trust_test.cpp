// The whole trust policy in one table: for a document in a given place, every answer the
// program gives it, side by side.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "acl.h"
#include "trust.h"

namespace zelvo {
namespace {

constexpr std::string_view kPanel = "https://app.zelvo.example/app/webdesign?standalone=1";

const Trust& trust() {
  static const Trust t =
      Trust::make("https://app.zelvo.example/app/webdesign?standalone=1", "app.zelvo.example", "zelvo.example").value();
  return t;
}

const PermissionAuthority& authority() {
  static const PermissionAuthority a = make_permission_authority("app.zelvo.example", "zelvo.example").value();
  return a;
}

enum class Frame { Top, Child, Unknown };  // Unknown: what a navigation decision of the engine says

constexpr auto Load = LinkAction::Load;
constexpr auto Outside = LinkAction::OpenOutside;
constexpr auto Drop = LinkAction::Drop;

struct Answers {
  bool call;         // may call tts_speak
  LinkAction go;     // a navigation to the document's own address, started in its frame
  LinkAction mail;   // a mailto: address, started in its frame
  LinkAction popup;  // a new window for the document's address
  bool save;         // an attachment it loads is saved
  bool geolocation;  // a geolocation request in its window is granted
  bool sender;       // the desktop bridge of the top document answers its messages
  LinkAction own_page;  // a navigation to the program's unreachable page, started in its frame
  bool operator==(const Answers&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Answers& a) {
  auto link = [](LinkAction l) { return l == Load ? "load" : l == Outside ? "outside" : "drop"; };
  return o << "call=" << a.call << " go=" << link(a.go) << " mail=" << link(a.mail) << " popup=" << link(a.popup)
           << " save=" << a.save << " geolocation=" << a.geolocation << " sender=" << a.sender
           << " own_page=" << link(a.own_page);
}

struct TrustCase {
  const char* name;
  const char* page;  // the document's origin as the engine stamped it (also its address here)
  const char* top;   // the window's committed top document
  Frame frame;
  bool gesture;
  Answers answers;
};

void PrintTo(const TrustCase& c, std::ostream* o) { *o << c.name; }

Answers answers_for(const TrustCase& c) {
  std::optional<bool> top_frame;
  if (c.frame != Frame::Unknown) top_frame = c.frame == Frame::Top;
  Navigation started = c.gesture ? Navigation::UserLink : Navigation::Script;
  auto link = [&](std::string_view address, Navigation kind) {
    return decide_link(trust(), {address, kind, top_frame, c.gesture});
  };
  CallFacts facts{c.page, "main", "POST", c.top};
  auto top_origin = parse_url(c.top).value().origin();
  return {
      admit_call(authority(), "tts_speak", facts).ok(),
      link(c.page, started),
      link("mailto:help@zelvo.example", started),
      link(c.page, Navigation::NewWindow),
      decide_response({true, true, top_frame}) == ResponseAction::Download,
      may_grant(trust(), PermissionKind::Geolocation, c.top),
      bridge_trusts_sender(trust().senders(), c.page, top_origin),
      link("zelvo://localhost/.zelvo/unreachable.html?t=0123", started),
  };
}

class TrustTable : public testing::TestWithParam<TrustCase> {};

TEST_P(TrustTable, EveryAnswer) {
  const auto& c = GetParam();
  EXPECT_EQ(answers_for(c), c.answers) << c.page << " in " << c.top;
}

// clang-format off
const TrustCase kCases[] = {
//  name                        page                          top                            frame           gesture   call   go       mail     popup    save  geo    sender own page
  {"PanelTopGesture",         "https://app.zelvo.example",   kPanel.data(),                 Frame::Top,     true,  {true,  Load,    Outside, Outside, true, true,  true, Drop}},
  {"PanelTopScript",          "https://app.zelvo.example",   kPanel.data(),                 Frame::Top,     false, {true,  Load,    Outside, Drop,    true, true,  true, Drop}},
  {"PanelUnknownFrameScript", "https://app.zelvo.example",   kPanel.data(),                 Frame::Unknown, false, {true,  Load,    Outside, Drop,    true, true,  true, Drop}},
  {"LocalStartPage",          "zelvo://localhost",           "zelvo://localhost/index.html", Frame::Top,    true,  {true,  Load,    Outside, Drop,    true, true,  true, Drop}},
  {"SubDomainFrameGesture",   "https://a.b.zelvo.example",   kPanel.data(),                 Frame::Child,   true,  {true,  Load,    Outside, Outside, true, true,  true, Drop}},
  {"SubDomainFrameScript",    "https://a.b.zelvo.example",   kPanel.data(),                 Frame::Child,   false, {true,  Load,    Drop,    Drop,    true, true,  true, Drop}},
  // A foreign top document's bridge answers the document itself, whose calls are refused.
  {"ForeignTopGesture",       "https://other.test",          "https://other.test/",         Frame::Top,     true,  {false, Outside, Outside, Outside, true, false, true, Drop}},
  {"ForeignTopScript",        "https://other.test",          "https://other.test/",         Frame::Top,     false, {false, Load,    Outside, Drop,    true, false, true, Drop}},
  {"ForeignFrameInPanel",     "https://other.test",          kPanel.data(),                 Frame::Child,   true,  {false, Load,    Outside, Outside, true, true,  false, Drop}},
  {"ForeignFrameScript",      "https://other.test",          kPanel.data(),                 Frame::Child,   false, {false, Load,    Drop,    Drop,    true, true,  false, Drop}},
  {"OwnFrameInForeignTop",    "https://a.zelvo.example",     "https://other.test/",         Frame::Child,   false, {false, Load,    Drop,    Drop,    true, false, true, Drop}},
  {"ProductDomainItself",     "https://zelvo.example",       "https://zelvo.example/",      Frame::Top,     true,  {false, Outside, Outside, Outside, true, false, true, Drop}},
  {"PlainHttpPanel",          "http://app.zelvo.example",    "http://app.zelvo.example/",   Frame::Top,     true,  {false, Outside, Outside, Outside, true, false, true, Drop}},
  {"LocalhostDevServer",      "http://localhost:5173",       "http://localhost:5173/",      Frame::Top,     true,  {false, Outside, Outside, Outside, true, false, true, Drop}},
  {"SuffixWithoutDot",        "https://evilzelvo.example",   kPanel.data(),                 Frame::Child,   false, {false, Load,    Drop,    Drop,    true, true,  false, Drop}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Policy, TrustTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// The unreachable page speaks as the program: only the program's own load and history bring it;
// another path of the local origin is not that page and loads as the local pages do.
TEST(TrustUnreachablePage, OnlyTheProgramShowsIt) {
  const std::string_view page = "zelvo://localhost/.zelvo/unreachable.html?t=0123";
  for (auto [kind, expected] : {std::pair{Navigation::Program, Load}, {Navigation::History, Load},
                                {Navigation::UserLink, Drop}, {Navigation::Script, Drop}, {Navigation::Redirect, Drop},
                                {Navigation::Form, Drop}, {Navigation::NewWindow, Drop}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(expected, decide_link(trust(), {page, kind, std::nullopt, true}));
    EXPECT_EQ(expected, decide_link(trust(), {"zelvo://localhost/.zelvo/./unreachable.html", kind, false, true}));
  }
  EXPECT_EQ(Load, decide_link(trust(), {"zelvo://localhost/.zelvo/unreachable%2Ehtml", Navigation::Script}));
}

TEST(BridgeSenders, AnyPortAnySchemeAndTheDocumentsOwnOrigin) {
  const auto& senders = trust().senders();
  for (auto [origin, trusted] : {std::pair{"https://zelvo.example:8443", true}, {"ws://127.0.0.1:9", true},
                                 {"http://x.y.zelvo.example", true}, {"https://zelvo.example.other.test", false},
                                 {"null", false}, {"not a url", false}}) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(trusted, bridge_trusts_sender(senders, origin, "https://app.zelvo.example"));
  }
  // The opaque origin is trusted only by a document that is opaque itself.
  EXPECT_TRUE(bridge_trusts_sender(senders, "null", "null"));
}

}  // namespace
}  // namespace zelvo
