// WHATWG URL parsing of absolute URLs (no base URL).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/url/host.h"

namespace zelvo {

// The schemes that the URL Standard calls special.
inline constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special_scheme(std::string_view scheme);

// The port that a URL of the scheme leaves out ("https" 443); none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

struct Url {
  std::string scheme;                 // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialized host: ASCII domain, IPv4 dotted, or "[v6]"
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default port
  std::string path;                   // serialized path ("/a/b", or the opaque path)
  bool opaque_path = false;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool is_special() const;
  std::string href() const;    // the URL serializer
  std::string origin() const;  // ASCII serialization of the origin; "null" when opaque
};

// Parses `input` as an absolute URL. On failure the error text says why, e.g. "empty host".
Result<Url> parse_url(std::string_view input);

}  // namespace zelvo
