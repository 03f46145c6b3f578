// fnmatch-style globs without path semantics: "*" also matches "/" and a leading ".", since
// labels are not file paths.
#include "core/trust/glob.h"

#include <utility>

#include "core/base/utf8.h"

namespace zelvo {
namespace {

// Decodes UTF-8 so that "?" and "[...]" take one character, not one byte. Sequences are read
// by their bit patterns, and a byte that does not start a sequence stands for itself, so no
// input is rejected or lost.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8(s, i, Utf8Reading::kBitPatterns);
    if (step.well_formed) {
      out += step.code_point;
      i += step.size;
    } else {
      out += static_cast<char32_t>(static_cast<unsigned char>(s[i++]));
    }
  }
  return out;
}

}  // namespace

bool Glob::Token::matches(char32_t c) const {
  switch (kind) {
    case Kind::kLiteral:
      return c == literal;
    case Kind::kAnyOne:
      return true;
    case Kind::kAnyRun:
      return false;  // handled by the matcher
    case Kind::kClass:
      for (auto [lo, hi] : ranges)
        if (c >= lo && c <= hi) return !negated;
      return negated;
  }
  return false;
}

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = std::string(pattern);
  const std::u32string p = decode(pattern);
  for (std::size_t i = 0; i < p.size(); ++i) {
    Token t{Token::Kind::kLiteral};
    if (p[i] == U'*') {
      t.kind = Token::Kind::kAnyRun;
      if (!glob.tokens_.empty() && glob.tokens_.back().kind == Token::Kind::kAnyRun) continue;
    } else if (p[i] == U'?') {
      t.kind = Token::Kind::kAnyOne;
    } else if (p[i] == U'\\') {
      if (i + 1 == p.size()) return Error{"glob ends with a lone backslash"};
      t.literal = p[++i];
    } else if (p[i] == U'[') {
      t.kind = Token::Kind::kClass;
      std::size_t j = i + 1;
      if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
        t.negated = true;
        ++j;
      }
      // A "]" right after the opening (or the negation) is a member, not the end.
      bool first = true;
      for (;; first = false) {
        if (j >= p.size()) return Error{"unterminated character class in glob"};
        if (p[j] == U']' && !first) break;
        char32_t lo = p[j];
        if (lo == U'\\') {
          if (++j >= p.size()) return Error{"unterminated character class in glob"};
          lo = p[j];
        }
        ++j;
        char32_t hi = lo;
        if (j + 1 < p.size() && p[j] == U'-' && p[j + 1] != U']') {
          hi = p[j + 1];
          j += 2;
          if (hi == U'\\') {
            if (j >= p.size()) return Error{"unterminated character class in glob"};
            hi = p[j++];
          }
        }
        t.ranges.emplace_back(lo, hi);
      }
      i = j;
    } else {
      t.literal = p[i];
    }
    glob.tokens_.push_back(std::move(t));
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  const std::u32string s = decode(text);
  // Greedy matching with one backtrack point: the most recent "*" only ever needs to take one
  // more character, which keeps matching linear in practice and never exponential.
  std::size_t ti = 0, si = 0;
  std::size_t star_t = std::u32string::npos, star_s = 0;
  while (si < s.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::kAnyRun) {
      star_t = ti++;
      star_s = si;
    } else if (ti < tokens_.size() && tokens_[ti].matches(s[si])) {
      ++ti;
      ++si;
    } else if (star_t != std::u32string::npos) {
      ti = star_t + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::kAnyRun) ++ti;
  return ti == tokens_.size();
}

}  // namespace zelvo
