/*
 * Checks who may make a call, in the two steps the code takes: identify_caller turns what arrived
 * with the call into a caller or an error, and a permission authority then says whether that
 * caller may use tts_speak. A table row states the verdict of both steps together, so a refusal in
 * it may come from either one. The last test looks at page_of alone, which reduces an address to
 * its origin.
 */
#include <gtest/gtest.h>

#include "core/calls/grants.h"
#include "core/trust/acl.h"
#include "core/trust/caller.h"

namespace zelvo {
namespace {

// Built on the first call and shared by the rows after that, since a local static is initialised
// once.
const PermissionAuthority& authority() {
  static const PermissionAuthority a = [] {
    auto made = make_permission_authority("app.zelvo.example", "zelvo.example");
    EXPECT_TRUE(made.ok()) << made.error();
    return std::move(made.value());
  }();
  return a;
}

// A top document's address with path and query, while the panel origins in the rows have neither:
// the two can agree only by origin.
constexpr std::string_view kPanel = "https://app.zelvo.example/app/webdesign?standalone=1";

// One call and its verdict. An unset origin, window or top means the call came without it.
// top_frame has three states: unset leaves the calling frame open, true says the top frame called,
// false a frame inside it. A granted subdomain under the panel is admitted when unset or false,
// but refused when true, because the top document's origin is another one.
struct CallerCase {
  std::string_view name;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> window;
  std::string_view method;
  std::optional<std::string_view> top;
  bool admitted;
  std::optional<bool> top_frame = std::nullopt;  // named by engine messages, not by the scheme
};

// What the engine attached to a call, the window it came from and the document that window
// shows, against the verdict for tts_speak.
const CallerCase kCallerCases[] = {
    {"panel", "https://app.zelvo.example", "main", "POST", kPanel, true},
    {"panel_subdomain_frame", "https://a.b.zelvo.example", "main", "POST", kPanel, true},
    {"local_start_page", "zelvo://localhost", "main", "POST", "zelvo://localhost/index.html", true},
    {"local_page_with_query", "zelvo://localhost", "main", "POST", "zelvo://localhost?x=1", true},
    {"no_origin_header", std::nullopt, "main", "POST", kPanel, false},
    {"opaque_origin", "null", "main", "POST", kPanel, false},
    {"garbage_origin", "not a url", "main", "POST", kPanel, false},
    {"local_scheme_with_port", "zelvo://localhost:1", "main", "POST", "zelvo://localhost/index.html", false},
    {"local_scheme_other_host", "zelvo://other", "main", "POST", "zelvo://localhost/index.html", false},
    {"not_our_web_view", "https://app.zelvo.example", std::nullopt, "POST", kPanel, false},
    {"other_window", "https://app.zelvo.example", "second", "POST", kPanel, false},
    {"get_request", "https://app.zelvo.example", "main", "GET", kPanel, false},
    {"nothing_committed_yet", "https://app.zelvo.example", "main", "POST", std::nullopt, false},
    {"plain_http_origin", "http://app.zelvo.example", "main", "POST", "http://app.zelvo.example/", false},
    // A granted frame inside a foreign top document reaches nothing.
    {"granted_frame_in_foreign_top", "https://a.b.zelvo.example", "main", "POST", "https://other.test/", false},
    {"granted_frame_in_local_top", "https://a.b.zelvo.example", "main", "POST", "zelvo://localhost/index.html", true},
    {"foreign_frame_in_panel", "https://other.test", "main", "POST", kPanel, false},
    {"top_is_about_blank", "https://app.zelvo.example", "main", "POST", "about:blank", false},
    {"top_is_data_url", "https://app.zelvo.example", "main", "POST", "data:text/html,x", false},
    // A call said to be the top frame's carries the committed top document's origin, or none.
    {"top_frame_of_the_panel", "https://app.zelvo.example", "main", "POST", kPanel, true, true},
    {"top_frame_of_the_local_page", "zelvo://localhost", "main", "POST", "zelvo://localhost/", true, true},
    {"top_frame_other_granted_origin", "https://a.zelvo.example", "main", "POST", kPanel, false, true},
    {"top_frame_local_under_panel", "zelvo://localhost", "main", "POST", kPanel, false, true},
    {"top_frame_panel_under_local", "https://app.zelvo.example", "main", "POST", "zelvo://localhost/", false, true},
    {"sub_frame_other_granted_origin", "https://a.zelvo.example", "main", "POST", kPanel, true, false},
};

class CallerRule : public testing::TestWithParam<CallerCase> {};

// On a mismatch the message tells the steps apart: an error text comes from identify_caller, the
// fixed text means it accepted and the authority decided.
TEST_P(CallerRule, AdmitsOnlyGrantedDocumentsUnderAGrantedTop) {
  const auto& c = GetParam();
  auto caller = identify_caller({c.origin, c.window, c.method, c.top, c.top_frame});
  bool admitted = caller.ok() && authority().admits("tts_speak", caller.value());
  EXPECT_EQ(admitted, c.admitted) << (caller.ok() ? "admitted by the caller rule" : caller.error());
}

// Row names become test names, so they must be unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Calls, CallerRule, testing::ValuesIn(kCallerCases),
                         [](const testing::TestParamInfo<CallerCase>& info) { return std::string(info.param.name); });

TEST(CallerRule, JudgesTheOriginNotTheAddress) {
  // 443 is the default port of https, so it disappears from the result along with path, query and
  // fragment.
  auto page = page_of("https://app.zelvo.example:443/some/path?q#f");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_FALSE(page.value().local);
  EXPECT_EQ(page.value().url.href(), "https://app.zelvo.example/");
}

}  // namespace
}  // namespace zelvo
