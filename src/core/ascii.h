// ASCII case folding: schemes, hosts and file endings compare without regard to ASCII case only.
#pragma once

#include <string>
#include <string_view>

namespace zelvo {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace zelvo
