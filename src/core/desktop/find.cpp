#include "core/desktop/find.h"

namespace zelvo {
namespace {

// Persian digits (U+06F0..U+06F9) for the Persian half of a text.
std::string persian_number(unsigned n) {
  std::string digits = std::to_string(n), out;
  for (char d : digits) {
    out += '\xDB';
    out += static_cast<char>('\xB0' + (d - '0'));
  }
  return out;
}

}  // namespace

std::string match_count_text(unsigned count, unsigned max) {
  if (count == 0) return "پیدا نشد · No matches";
  if (count > max) return "بیش از " + persian_number(max) + " مورد · More than " + std::to_string(max) + " matches";
  // The mark keeps the English number before its word when the line reads right to left.
  return persian_number(count) + " مورد · \u200E" + std::to_string(count) + (count == 1 ? " match" : " matches");
}

}  // namespace zelvo
