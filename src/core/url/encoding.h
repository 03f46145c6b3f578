// Percent-encoding as the URL Standard defines it (its section "Percent-encoded bytes"), and the
// byte reading that the URL parser and the host parser share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvo::whatwg {

// What byte_at answers past the end of the input: a value that is no byte.
inline constexpr int kEof = -1;

inline int byte_at(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof;
}

// Percent-encode sets, each a superset of the previous one as the standard layers them.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_set(unsigned char c, EncodeSet set);
// Input bytes are UTF-8, so encoding each byte on its own gives the UTF-8 percent-encoding
// of every code point.
void percent_encode(std::string& out, unsigned char c, EncodeSet set);
std::string percent_encode(std::string_view s, EncodeSet set);
std::string percent_decode(std::string_view s);

}  // namespace zelvo::whatwg
