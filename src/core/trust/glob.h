// File-name globs ("*", "?", "[...]") matched against a whole label, such as a window label.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace zelvo {

class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  // One element of the compiled pattern; characters are Unicode code points.
  struct Token {
    enum class Kind { kLiteral, kAnyOne, kAnyRun, kClass } kind;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive; single characters as c..c
    bool matches(char32_t c) const;
  };

  std::string pattern_;
  std::vector<Token> tokens_;
};

}  // namespace zelvo
