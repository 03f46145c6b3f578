// URL patterns. A component's "*" pieces are matched against a plain reference that tries
// every split; whole patterns are compiled and matched against parsed URLs for the
// sanitizers' sake. Input: the pattern, a NUL, then the address or component value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.h"
#include "core/url/url_pattern.h"

namespace {

// Pieces joined by "*", matched byte by byte with every split tried.
bool reference_match(const std::vector<std::string>& pieces, std::string_view value) {
  std::string pattern;
  std::vector<bool> star;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) pattern += '*', star.push_back(true);
    for (char c : pieces[i]) pattern += c, star.push_back(false);
  }
  const std::size_t m = pattern.size(), n = value.size();
  std::vector<std::vector<char>> ok(m + 1, std::vector<char>(n + 1, 0));
  ok[m][n] = 1;
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t k = n + 1; k-- > 0;) {
      if (star[i]) ok[i][k] = ok[i + 1][k] || (k < n && ok[i][k + 1]);
      else ok[i][k] = k < n && value[k] == pattern[i] && ok[i + 1][k + 1];
    }
  }
  return ok[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;  // the reference is quadratic
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto nul = input.find('\0');
  std::string_view pattern = input.substr(0, nul);
  std::string_view value = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  zelvo::UrlPattern::Component component;
  std::size_t from = 0;
  for (;;) {
    auto star = pattern.find('*', from);
    component.pieces.emplace_back(pattern.substr(from, star - from));
    if (star == std::string_view::npos) break;
    from = star + 1;
  }
  bool expected = reference_match(component.pieces, value);
  if (component.matches(value) != expected) {
    std::fprintf(stderr, "component match: reference says %s\n", expected ? "match" : "no match");
    std::abort();
  }

  auto compiled = zelvo::UrlPattern::compile(pattern);
  if (!compiled) return 0;
  if (compiled.value().text() != pattern) std::abort();
  if (auto url = zelvo::parse_url(value)) (void)compiled.value().matches(url.value());
  return 0;
}
