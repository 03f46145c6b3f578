// Label globs against a plain reference: the pattern parsed element by element and matched by
// trying every split, where the program keeps one backtrack point. Input: the glob, a NUL,
// then the label.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/trust/glob.h"

namespace {

// UTF-8 to code points; a byte that starts no complete sequence stands for itself.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // ASCII, stray continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up give a length of 1 or
    // 0, so they are never "whole" and pass through as their own value.
    std::size_t len = b < 0x80 ? 1 : b >= 0xC0 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF8 ? 4 : 0;
    bool whole = len > 1 && i + len <= s.size();
    char32_t c = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    // A bad continuation byte costs only the first byte of the sequence; the rest is looked at
    // afresh. E2 82 41 gives U+00E2, U+0082 and "A", because 41 fails the test at k = 2 and i then
    // moves on by one.
    for (std::size_t k = 1; whole && k < len; ++k) {
      auto n = static_cast<unsigned char>(s[i + k]);
      whole = (n & 0xC0) == 0x80;
      c = c << 6 | (n & 0x3F);
    }
    if (whole) {
      out += c;
      i += len;
    } else {
      out += static_cast<char32_t>(b);
      ++i;
    }
  }
  return out;
}

struct Element {
  enum Kind { Char, One, Run, Set } kind;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool takes(char32_t x) const {
    if (kind == One) return true;
    if (kind == Char) return x == c;
    bool in = false;
    // Both ends are inclusive. A range whose start is greater than its end takes nothing, so the
    // negated set takes every character.
    for (auto [lo, hi] : ranges) in = in || (lo <= x && x <= hi);
    return in != negated;
  }
};

std::optional<std::vector<Element>> parse(const std::u32string& p) {
  std::vector<Element> out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'*') {
      out.push_back({Element::Run});
    } else if (p[i] == U'?') {
      out.push_back({Element::One});
    } else if (p[i] == U'\\') {
      if (i + 1 == p.size()) return std::nullopt;
      out.push_back({Element::Char, p[++i]});
    } else if (p[i] == U'[') {
      Element e{Element::Set};
      std::size_t j = i + 1;
      if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) e.negated = true, ++j;
      // A "]" in first place, also right after "!" or "^", is a member and does not close the set:
      // "[]a]" takes "]" and "a". A set that runs off the end of the pattern is refused.
      for (bool first = true;; first = false) {
        if (j >= p.size()) return std::nullopt;
        if (p[j] == U']' && !first) break;
        char32_t lo = p[j++];
        if (lo == U'\\') {
          if (j >= p.size()) return std::nullopt;
          lo = p[j++];
        }
        char32_t hi = lo;
        // A "-" just before the closing "]" is an ordinary member: in "[a-]" the first round adds
        // a to a, the second "-" to "-".
        if (j + 1 < p.size() && p[j] == U'-' && p[j + 1] != U']') {
          hi = p[j + 1];
          j += 2;
          if (hi == U'\\') {
            if (j >= p.size()) return std::nullopt;
            hi = p[j++];
          }
        }
        e.ranges.emplace_back(lo, hi);
      }
      // j stands on the closing "]", and the loop's own ++i steps over it.
      i = j;
      out.push_back(e);
    } else {
      out.push_back({Element::Char, p[i]});
    }
  }
  return out;
}

// Every way of matching, remembered per (element, position).
bool reference_match(const std::vector<Element>& e, const std::u32string& s) {
  const std::size_t n = s.size();
  // ok[i][k] says whether the elements from i on match the label from k on. The extra row and
  // column stand for nothing left, so with no elements only the empty rest matches.
  std::vector<std::vector<char>> ok(e.size() + 1, std::vector<char>(n + 1, 0));
  ok[e.size()][n] = 1;
  for (std::size_t i = e.size(); i-- > 0;) {
    // Both loops run downwards because a cell reads row i + 1 and, for a run, the cell to its
    // right in its own row.
    for (std::size_t k = n + 1; k-- > 0;) {
      // A run either ends here or takes one character and stays. For "*b" on "ab", ok[0][0] comes
      // from ok[0][1], which comes from ok[1][1], where "b" matches.
      if (e[i].kind == Element::Run) ok[i][k] = ok[i + 1][k] || (k < n && ok[i][k + 1]);
      else ok[i][k] = k < n && e[i].takes(s[k]) && ok[i + 1][k + 1];
    }
  }
  return ok[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;  // the reference is quadratic
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Only the first NUL separates; later ones belong to the label. Without one, the whole input is
  // the pattern and the label is empty.
  auto nul = input.find('\0');
  std::string_view pattern = input.substr(0, nul);
  std::string_view label = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  auto glob = zelvo::Glob::compile(pattern);
  auto reference = parse(code_points(pattern));
  if (glob.ok() != reference.has_value()) {
    std::fprintf(stderr, "glob compile: program %s, reference %s\n", glob.ok() ? "accepts" : "refuses",
                 reference ? "accepts" : "refuses");
    std::abort();
  }
  // Both sides agree by now, so past this line the reference holds a value and may be
  // dereferenced.
  if (!glob.ok()) return 0;
  bool expected = reference_match(*reference, code_points(label));
  if (glob.value().matches(label) != expected) {
    std::fprintf(stderr, "glob match: reference says %s\n", expected ? "match" : "no match");
    std::abort();
  }
  return 0;
}
