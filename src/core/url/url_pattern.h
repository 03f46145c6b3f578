// URL patterns in the URL Pattern standard's constructor-string syntax, for the literal and
// "*" forms that grants use. A component the pattern leaves out or leaves empty is matched as
// written (an empty port means the default port), except that an absent, empty or "/" path,
// an absent or empty query and an absent or empty fragment match anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/url/url.h"

namespace zelvo {

class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view pattern);
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

  struct Component {
    // Literal pieces with a "*" between each two neighbours: "*.a" is {"", ".a"}, "a" is {"a"}.
    std::vector<std::string> pieces;
    bool wildcard_only = false;  // matches every value, also the empty one
    bool matches(std::string_view value) const;
  };

 private:
  std::string text_;
  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace zelvo
