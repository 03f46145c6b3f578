/*
 * Reads a version strictly from left to right, one pointer passing three numbers and two dots, and
 * fails at the first departure.
 */
#include "core/base/product.h"

#include <charconv>
#include <string>

namespace zelvo {

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return Error{"bad version " + std::string(text)};
      ++p;
    }
    // A zero must stand alone: 0.1.0 passes, 01.1.0 fails.
    if (p != end && *p == '0' && p + 1 != end && p[1] != '.') return Error{"bad version " + std::string(text)};
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return Error{"bad version " + std::string(text)};
    p = next;
  }
  // Leftover text such as the "-rc" of 1.2.3-rc fails.
  if (p != end) return Error{"bad version " + std::string(text)};
  return v;
}

}  // namespace zelvo
