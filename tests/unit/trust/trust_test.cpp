// The whole trust policy in one table: for a document in a given place, every answer the
// program gives it, side by side.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/calls/grants.h"
#include "core/trust/acl.h"
#include "core/trust/trust.h"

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

enum class Frame { Top, Child, Unknown };  // Unknown: where the engine names no frame

constexpr auto Load = LinkAction::Load;
constexpr auto Outside = LinkAction::OpenOutside;
constexpr auto Drop = LinkAction::Drop;

struct Answers {
  bool call;         // may call tts_speak
  LinkAction go;     // where a link to the document's own address, followed in its frame, ends up
  LinkAction mail;   // a mailto: address, started in its frame
  LinkAction popup;  // a new window for the document's address
  bool save;         // an attachment of its own origin that it loads is saved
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
  bool press;  // the engine flags a gesture, after a press of the window that nothing has used
  Answers answers;
};

void PrintTo(const TrustCase& c, std::ostream* o) { *o << c.name; }

// Every question is asked with the same presses: one received, none used.
Answers answers_for(const TrustCase& c) {
  std::optional<bool> top_frame;
  if (c.frame != Frame::Unknown) top_frame = c.frame == Frame::Top;
  Start start = c.press ? Start{true, 1} : Start{};
  Navigation started = c.press ? Navigation::UserLink : Navigation::Script;
  std::optional<std::string_view> top = c.top;
  auto link = [&](std::string_view address, Navigation kind) {
    Presses presses{1, 0, 0};
    // As the engine asks: no frame at the navigation, the frame at its response.
    LinkAction action = decide_link(trust(), {address, kind, std::nullopt, start}, presses);
    if (action != LinkAction::AtResponse) return action;
    ResponseFacts response{false, true, top_frame, true, {address, std::nullopt, top, start}};
    return decide_response(trust(), response, presses) == ResponseAction::OpenOutside ? Outside : Load;
  };
  auto save = [&] {
    Presses presses{1, 0, 0};
    // Where the engine names no frame, the download starts without a response decision.
    if (!top_frame) return may_download(trust(), {c.page, std::nullopt, top, start}, presses);
    ResponseFacts response{true, true, top_frame, false, {c.page, std::nullopt, top, start}};
    return decide_response(trust(), response, presses) == ResponseAction::Download;
  };
  CallFacts facts{c.page, "main", "POST", c.top};
  auto top_origin = parse_url(c.top).value().origin();
  return {
      admit_call(authority(), "tts_speak", facts).ok(),
      link(c.page, started),
      link("mailto:help@zelvo.example", started),
      link(c.page, Navigation::NewWindow),
      save(),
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
//  name                         page                          top                            frame           press  call   go       mail     popup    save   geo    sender own page
  {"PanelTopPress",            "https://app.zelvo.example",   kPanel.data(),                 Frame::Top,     true,  {true,  Load,    Outside, Outside, true,  true,  true, Drop}},
  {"PanelTopScript",           "https://app.zelvo.example",   kPanel.data(),                 Frame::Top,     false, {true,  Load,    Drop,    Drop,    true,  true,  true, Drop}},
  // A link with a download attribute saves an address of its frame's own origin.
  {"PanelUnknownFrameScript",  "https://app.zelvo.example",   kPanel.data(),                 Frame::Unknown, false, {true,  Load,    Drop,    Drop,    true,  true,  true, Drop}},
  {"LocalStartPage",           "zelvo://localhost",           "zelvo://localhost/index.html", Frame::Top,    true,  {true,  Load,    Outside, Drop,    true,  true,  true, Drop}},
  {"SubDomainFramePress",      "https://a.b.zelvo.example",   kPanel.data(),                 Frame::Child,   true,  {true,  Load,    Outside, Outside, true,  true,  true, Drop}},
  {"SubDomainFrameScript",     "https://a.b.zelvo.example",   kPanel.data(),                 Frame::Child,   false, {true,  Load,    Drop,    Drop,    false, true,  true, Drop}},
  // A foreign top document's bridge answers the document itself, whose calls are refused.
  {"ForeignTopPress",          "https://other.test",          "https://other.test/",         Frame::Top,     true,  {false, Outside, Outside, Outside, true,  false, true, Drop}},
  {"ForeignTopScript",         "https://other.test",          "https://other.test/",         Frame::Top,     false, {false, Load,    Drop,    Drop,    false, false, true, Drop}},
  // A widget's own next page loads in its frame.
  {"ForeignFramePress",        "https://other.test",          kPanel.data(),                 Frame::Child,   true,  {false, Load,    Outside, Outside, true,  true,  false, Drop}},
  {"ForeignFrameScript",       "https://other.test",          kPanel.data(),                 Frame::Child,   false, {false, Load,    Drop,    Drop,    false, true,  false, Drop}},
  {"ForeignUnknownFramePress", "https://other.test",          kPanel.data(),                 Frame::Unknown, true,  {false, Outside, Outside, Outside, true,  true,  false, Drop}},
  {"ForeignUnknownFrameScript","https://other.test",          kPanel.data(),                 Frame::Unknown, false, {false, Load,    Drop,    Drop,    false, true,  false, Drop}},
  {"OwnFrameInForeignTop",     "https://a.zelvo.example",     "https://other.test/",         Frame::Child,   false, {false, Load,    Drop,    Drop,    false, false, true, Drop}},
  {"ProductDomainItself",      "https://zelvo.example",       "https://zelvo.example/",      Frame::Top,     true,  {false, Outside, Outside, Outside, true,  false, true, Drop}},
  {"PlainHttpPanel",           "http://app.zelvo.example",    "http://app.zelvo.example/",   Frame::Top,     true,  {false, Outside, Outside, Outside, true,  false, true, Drop}},
  {"LocalhostDevServer",       "http://localhost:5173",       "http://localhost:5173/",      Frame::Top,     true,  {false, Outside, Outside, Outside, true,  false, true, Drop}},
  {"SuffixWithoutDot",         "https://evilzelvo.example",   kPanel.data(),                 Frame::Child,   false, {false, Load,    Drop,    Drop,    false, true,  false, Drop}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Policy, TrustTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// What one press allows, step by step: one address to the desktop and one download from a page
// that is not one of our own top documents, until the next press.
TEST(Presses, OneAddressAndOneDownloadBetweenTwoPresses) {
  Presses presses;
  constexpr std::string_view kForeignTop = "https://other.test/";
  auto mail = [&] {
    Start start{true, presses.received};
    return decide_link(trust(), {"mailto:a@b.test", Navigation::UserLink, std::nullopt, start}, presses);
  };
  auto save = [&](std::string_view top) {
    return may_download(trust(), {"https://other.test/f", false, top, {true, presses.received}}, presses);
  };
  EXPECT_EQ(Drop, mail()) << "a gesture flag before any press";
  EXPECT_FALSE(save(kForeignTop));
  ++presses.received;
  EXPECT_EQ(Outside, mail());
  EXPECT_EQ(Drop, mail()) << "a second address from the same press";
  EXPECT_TRUE(save(kForeignTop));
  EXPECT_FALSE(save(kForeignTop)) << "a second download from the same press";
  // Our own top document's downloads use no press and need none.
  EXPECT_TRUE(may_download(trust(), {"https://cdn.other.test/f", true, kPanel, {}}, presses));
  ++presses.received;
  EXPECT_EQ(Outside, mail());
  EXPECT_TRUE(save(kForeignTop));
  // A link of the top frame that the press followed out goes to the desktop at its response, and
  // uses the press; one that came back to our own origin by a redirect stays.
  ++presses.received;
  ResponseFacts own{false, true, true, true, {"https://app.zelvo.example/x", std::nullopt, kPanel, {true, presses.received}}};
  EXPECT_EQ(ResponseAction::Show, decide_response(trust(), own, presses));
  ResponseFacts foreign = own;
  foreign.download.address = "https://other.test/x";
  EXPECT_EQ(ResponseAction::OpenOutside, decide_response(trust(), foreign, presses));
  EXPECT_EQ(ResponseAction::Show, decide_response(trust(), foreign, presses)) << "the press is used";
}

TEST(Responses, LocalPagesShowInFramesOnlyBelowALocalTopDocument) {
  struct Case {
    std::string_view address;
    std::optional<bool> top_frame;
    std::optional<std::string_view> top;
    ResponseAction action;
  };
  const Case cases[] = {
      {"zelvo://localhost/", false, "https://other.test/", ResponseAction::Drop},
      {"zelvo://localhost/index.html", false, kPanel, ResponseAction::Drop},
      {"zelvo://localhost/", false, std::nullopt, ResponseAction::Drop},
      {"zelvo://localhost/", false, "zelvo://localhost/index.html", ResponseAction::Show},
      {"zelvo://localhost/", true, std::nullopt, ResponseAction::Show},
      {"zelvo://localhost/", std::nullopt, "https://other.test/", ResponseAction::Show},
      {"https://app.zelvo.example/", false, "https://other.test/", ResponseAction::Show},
  };
  for (const auto& c : cases) {
    Presses presses;
    ResponseFacts facts{false, true, c.top_frame, false, {c.address, std::nullopt, c.top, {}}};
    EXPECT_EQ(c.action, decide_response(trust(), facts, presses)) << c.address << " under " << c.top.value_or("-");
  }
}

TEST(Downloads, BlobsNameTheirPagesOriginAndTheNoticeNamesTheOrigin) {
  Presses presses;
  auto unknown_frame = [&](std::string_view address, std::string_view top) {
    return may_download(trust(), {address, std::nullopt, top, {}}, presses);
  };
  EXPECT_TRUE(unknown_frame("blob:https://app.zelvo.example/0f3a", kPanel));
  EXPECT_FALSE(unknown_frame("blob:https://other.test/0f3a", kPanel));
  EXPECT_FALSE(unknown_frame("data:text/plain,x", kPanel));
  EXPECT_FALSE(unknown_frame("https://app.zelvo.example/f", "https://other.test/"));
  EXPECT_EQ("A download from https://other.test:8443 was blocked",
            download_blocked_text("https://other.test:8443/files/a.zip?x=1"));
}

TEST(Dialogs, FromTheThirdInTenSecondsTheOfferToStop) {
  std::vector<Clock::time_point> shown;
  Clock::time_point t0{};
  using std::chrono::seconds;
  struct Step {
    Clock::time_point at;
    bool stopped;
    DialogAction expected;
  };
  const Step steps[] = {
      {t0, false, DialogAction::Show},
      {t0 + seconds(5), false, DialogAction::Show},
      {t0 + seconds(9), false, DialogAction::ShowWithStop},
      // The first one has left the span; three are in it, this one included.
      {t0 + seconds(14), false, DialogAction::ShowWithStop},
      // The ones of 5 s and 9 s left it too: two in it.
      {t0 + seconds(20), false, DialogAction::Show},
      {t0 + seconds(40), false, DialogAction::Show},
      {t0 + seconds(41), true, DialogAction::AnswerAtOnce},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE((step.at - t0).count());
    EXPECT_EQ(step.expected, decide_dialog(shown, step.at, step.stopped));
  }
}

TEST(Dialogs, ThePageSpeaksNeverTheProgram) {
  for (auto [top, speaker] : {std::pair{std::optional<std::string_view>(kPanel), "app.zelvo.example"},
                              {"https://other.test:8443/a", "other.test"},
                              {"zelvo://localhost/index.html", "localhost"},
                              {"data:text/html,hi", "data:"},
                              {std::nullopt, "This page"}}) {
    EXPECT_EQ(std::string(speaker) + " says", dialog_speaker(top));
  }
}

TEST(Closing, ASecondRequestClosesAndAPagesOwnCloseNever) {
  EXPECT_EQ(CloseAction::AskPage, decide_close(false));
  EXPECT_EQ(CloseAction::Close, decide_close(true));
  EXPECT_FALSE(view_close_ends_window(false)) << "window.close() of a page";
  EXPECT_TRUE(view_close_ends_window(true)) << "the page's answer to our asking";
}

// The unreachable page speaks as the program: only the program's own load and history bring it;
// another path of the local origin is not that page and loads as the local pages do.
TEST(TrustUnreachablePage, OnlyTheProgramShowsIt) {
  const std::string_view page = "zelvo://localhost/.zelvo/unreachable.html?t=0123";
  for (auto [kind, expected] : {std::pair{Navigation::Program, Load}, {Navigation::History, Load},
                                {Navigation::UserLink, Drop}, {Navigation::Script, Drop}, {Navigation::Redirect, Drop},
                                {Navigation::Form, Drop}, {Navigation::NewWindow, Drop}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // Even a press does not let a page bring it.
    Presses presses;
    ++presses.received;
    const Start pressed{true, presses.received};
    EXPECT_EQ(expected, decide_link(trust(), {page, kind, std::nullopt, pressed}, presses));
    EXPECT_EQ(expected, decide_link(trust(), {"zelvo://localhost/.zelvo/./unreachable.html", kind, false, pressed}, presses));
  }
  Presses none;
  EXPECT_EQ(Load, decide_link(trust(), {"zelvo://localhost/.zelvo/unreachable%2Ehtml", Navigation::Script}, none));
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
