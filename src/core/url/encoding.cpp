/*
 * Escapes and unescapes bytes for URLs. Encoding asks in_set whether a byte may stand as it is and
 * writes '%' and two upper-case hex digits if not; the string form does this byte by byte.
 * Decoding needs no set. No state is kept between calls.
 */
#include "core/url/encoding.h"

#include "core/base/ascii.h"

namespace zelvo::whatwg {

// Bytes outside 0x20..0x7e are in every set; '%' is in none, so existing escapes survive encoding.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_set(c, EncodeSet::kQuery) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return in_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void percent_encode(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

std::string percent_encode(std::string_view s, EncodeSet set) {
  std::string out;
  for (char c : s) percent_encode(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or malformed escape, as in "5%" or "%g1", is copied literally instead of
    // failing.
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex_digit(s[i + 1]) && is_ascii_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace zelvo::whatwg
