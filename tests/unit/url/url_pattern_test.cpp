#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

#include "core/url/url.h"
#include "core/url/url_pattern.h"

namespace zelvo {
namespace {

struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

// Failure messages and test names show the case itself.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.pattern << " against " << c.url << (c.matches ? " matches" : " does not match");
}

// "https://a.example:*" against "https://a.example/", matching -> https_a_example____https_a_example___yes:
// the scheme separator becomes one underscore and every other character that is not an ASCII
// letter or digit one of its own, so that names stay distinct and the same in every build.
std::string case_name(const ::testing::TestParamInfo<MatchCase>& info) {
  auto part = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.substr(i, 3) == "://") {
        out += '_';
        i += 2;
      } else {
        const auto ch = static_cast<unsigned char>(text[i]);
        out += (ch < 0x80 && std::isalnum(ch)) ? static_cast<char>(ch) : '_';
      }
    }
    return out;
  };
  return part(info.param.pattern) + "__" + part(info.param.url) + (info.param.matches ? "__yes" : "__no");
}


class UrlPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternMatch, JudgesTheParsedUrl) {
  const MatchCase& c = GetParam();
  auto pattern = UrlPattern::compile(c.pattern);
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  auto url = parse_url(c.url);
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(pattern.value().matches(url.value()), c.matches) << c.pattern << " against " << c.url;
}

constexpr const char* kPanel = "https://app.zelvo.example";
constexpr const char* kProduct = "https://*.zelvo.example";

// The two patterns that admit remote pages, and the hosts that must and must not get through.
INSTANTIATE_TEST_SUITE_P(UrlPatternGrants, UrlPatternMatch, ::testing::Values(
    MatchCase{kPanel, "https://app.zelvo.example/app/webdesign?standalone=1", true},
    MatchCase{kPanel, "https://app.zelvo.example", true},
    MatchCase{kPanel, "https://APP.Zelvo.example/x#frag", true},
    MatchCase{kPanel, "https://app.zelvo.example:443/app", true},
    MatchCase{kPanel, "http://app.zelvo.example/app/webdesign?standalone=1", false},
    MatchCase{kPanel, "https://app.zelvo.example:8443/app", false},
    MatchCase{kPanel, "wss://app.zelvo.example/", false},
    MatchCase{kPanel, "https://app.zelvo.example.evil.example/", false},
    MatchCase{kPanel, "https://x.app.zelvo.example/", false},
    MatchCase{kProduct, "https://a.b.zelvo.example/any/path?q=1#h", true},
    MatchCase{kProduct, "https://app.zelvo.example/", true},
    MatchCase{kProduct, "https://A.Zelvo.Example/", true},
    MatchCase{kProduct, "https://zelvo.example/", false},
    MatchCase{kProduct, "https://evilzelvo.example/", false},
    MatchCase{kProduct, "https://a.zelvo.example.evil.example/", false},
    MatchCase{kProduct, "https://a.zelvo.example:8443/", false},
    MatchCase{kProduct, "http://a.zelvo.example/", false}), case_name);

// How the parts of a pattern that name a component are read.
INSTANTIATE_TEST_SUITE_P(UrlPatternComponents, UrlPatternMatch, ::testing::Values(
    MatchCase{"https://a.example/", "https://a.example/deep/path", true},
    MatchCase{"https://a.example/app/*", "https://a.example/app/x/y", true},
    MatchCase{"https://a.example/app/*", "https://a.example/other", false},
    MatchCase{"https://a.example/app", "https://a.example/app", true},
    MatchCase{"https://a.example/app", "https://a.example/app/", false},
    MatchCase{"https://a.example/p?x=1", "https://a.example/p?x=1", true},
    MatchCase{"https://a.example/p?x=1", "https://a.example/p?x=2", false},
    MatchCase{"https://a.example/p?", "https://a.example/p?anything", true},
    MatchCase{"https://a.example/p#top", "https://a.example/p#bottom", false},
    MatchCase{"https://a.example:8443", "https://a.example:8443/", true},
    MatchCase{"https://a.example:8443", "https://a.example/", false},
    MatchCase{"https://a.example:443", "https://a.example/", true},
    MatchCase{"https://a.example:*", "https://a.example:9/", true},
    MatchCase{"https://a.example:*", "https://a.example/", true},
    MatchCase{"HTTPS://A.EXAMPLE", "https://a.example/", true},
    MatchCase{"*://a.example", "wss://a.example/", true},
    MatchCase{"https://bücher.example", "https://xn--bcher-kva.example/", true},
    MatchCase{"https://u@a.example", "https://u:secret@a.example/", true},
    MatchCase{"https://u@a.example", "https://a.example/", false},
    MatchCase{"https://a.example", "https://u:p@a.example/", true},
    MatchCase{"https://[::1]", "https://[0::1]/", true},
    MatchCase{"https://*.a.*.example", "https://x.a.y.z.example/", true},
    MatchCase{"https://*.a.*.example", "https://x.b.y.example/", false},
    MatchCase{"https://a\\*b.example", "https://a*b.example/", true},
    MatchCase{"https://a\\*b.example", "https://axb.example/", false},
    MatchCase{"https://x.example/a\\*b", "https://x.example/a*b", true},
    MatchCase{"https://x.example/a\\*b", "https://x.example/axxb", false},
    MatchCase{"httpx:*", "httpx:foo", true},
    MatchCase{"httpx:*", "https://a.example/", false}), case_name);

TEST(UrlPatternCompile, RefusesSyntaxBeyondLiteralsAndWildcards) {
  const struct {
    const char* pattern;
    const char* reason;
  } cases[] = {
      {"https://:sub.zelvo.example", "named groups are not supported in URL patterns"},
      {"https://a.example/:id", "named groups are not supported in URL patterns"},
      {"https://a.example/(\\d+)", "regular expressions are not supported in URL patterns"},
      {"https://{www.}?a.example", "groups are not supported in URL patterns"},
      {"https://a.example/*?", "modifiers are not supported in URL patterns"},
      {"https://a.example/x+", "modifiers are not supported in URL patterns"},
      {"app.zelvo.example", "URL pattern has no protocol"},
      {"/app/*", "URL pattern has no protocol"},
      {"https://a.example:80x", "invalid port in URL pattern"},
      {"https://a.example:65536", "invalid port in URL pattern"},
      {"ht tps://a.example", "invalid protocol in URL pattern"},
      {"https://a.example/\\", "URL pattern ends with a lone backslash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_FALSE(pattern.ok());
    EXPECT_EQ(pattern.error(), c.reason);
  }
}

TEST(UrlPatternCompile, KeepsTheTextAsWritten) {
  auto pattern = UrlPattern::compile("https://*.Zelvo.example");
  ASSERT_TRUE(pattern.ok());
  EXPECT_EQ(pattern.value().text(), "https://*.Zelvo.example");
}

}  // namespace
}  // namespace zelvo
