#include "core/url/host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/utf8.h"
#include "core/url/encoding.h"

namespace zelvo {
namespace {

using namespace whatwg;

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}


// --- IPv4 ---------------------------------------------------------------------------------

// Parses one dotted part: decimal, "0x" hex or "0" octal. Values past 2^32 are clamped, which
// keeps them too large without overflowing.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d = radix == 16 ? (is_ascii_hex_digit(c) ? hex_digit_value(c) : -1) : (is_ascii_digit(c) ? c - '0' : -1);
    if (d < 0 || d >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 33);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whether the host is meant as an IPv4 address: its last label is numeric in any IPv4 form.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error{"invalid IPv4 address"};
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return Error{"invalid IPv4 address"};
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Error{"invalid IPv4 address"};
  std::uint64_t address = numbers.back();
  if (address >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return Error{"invalid IPv4 address"};
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// --- IPv6 ---------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads the dotted IPv4 address that ends an address such as "::ffff:1.2.3.4", from `p` on,
// into two pieces from `piece` on; `piece` comes back past them.
bool read_ipv4_in_ipv6(std::string_view s, std::size_t p, Ipv6Address& address, int& piece) {
  if (piece > 6) return false;
  int numbers_seen = 0;
  while (byte_at(s, p) != kEof) {
    if (numbers_seen > 0) {
      if (byte_at(s, p) != '.' || numbers_seen == 4) return false;
      ++p;
    }
    if (!is_ascii_digit(byte_at(s, p))) return false;
    int v4 = -1;
    for (; is_ascii_digit(byte_at(s, p)); ++p) {
      const int n = byte_at(s, p) - '0';
      if (v4 == 0) return false;  // no leading zeros
      v4 = v4 == -1 ? n : v4 * 10 + n;
      if (v4 > 255) return false;
    }
    address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

// The pieces of an IPv6 address written without its brackets; none when it is not one.
std::optional<Ipv6Address> read_ipv6(std::string_view s) {
  Ipv6Address address{};
  int piece = 0;
  int compress = -1;  // the piece where "::" stands
  std::size_t p = 0;
  if (byte_at(s, p) == ':') {
    if (byte_at(s, p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (byte_at(s, p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (byte_at(s, p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    for (; length < 4 && is_ascii_hex_digit(byte_at(s, p)); ++p, ++length)
      value = value * 16 + hex_digit_value(byte_at(s, p));
    if (byte_at(s, p) == '.') {
      // What was read as hex digits is the first number of an IPv4 address.
      if (length == 0 || !read_ipv4_in_ipv6(s, p - length, address, piece)) return std::nullopt;
      break;
    }
    if (byte_at(s, p) == ':') {
      ++p;
      if (byte_at(s, p) == kEof) return std::nullopt;
    } else if (byte_at(s, p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress == -1) {
    if (piece != 8) return std::nullopt;
    return address;
  }
  // The pieces after "::" move to the end; the zeros they leave stand for the "::".
  int swaps = piece - compress;
  for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) std::swap(address[piece], address[compress + swaps - 1]);
  return address;
}

// The first longest run of two or more zero pieces becomes "::"; hex digits are lower case.
std::string serialize_ipv6(const Ipv6Address& address) {
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string h;
    unsigned v = address[i];
    do { h.insert(h.begin(), kHex[v & 15]); v >>= 4; } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

Result<std::string> parse_ipv6(std::string_view s) {
  auto address = read_ipv6(s);
  if (!address) return Error{"invalid IPv6 address"};
  return serialize_ipv6(*address);
}

// --- Hosts --------------------------------------------------------------------------------

Result<std::string> parse_opaque_host(std::string_view s) {
  for (char c : s)
    if (forbidden_host_char(static_cast<unsigned char>(c))) return Error{"invalid host character"};
  return percent_encode(s, EncodeSet::kC0Control);
}

}  // namespace

Result<std::string> whatwg::parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Error{"invalid IPv6 address"};
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ends_in_number(ascii.value())) return parse_ipv4(ascii.value());
  return ascii;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  if (!is_valid_utf8(domain)) return Error{"invalid international domain name"};
  // Labels go to libidn2 one by one, and only those that need it: libidn2 adds IDNA2008's
  // rules (hyphens, label length, its repertoire) to UTS #46, and an ASCII label such as
  // "ab--c" is valid in a URL host. UTS #46 also reads these three full stops as dots.
  std::string ascii;
  std::string label;
  auto flush = [&]() -> Status {
    bool punycode = label.size() >= 4 && ascii_lower(label.substr(0, 4)) == "xn--";
    if (is_ascii(label) && !punycode) {
      ascii += ascii_lower(label);
    } else {
      // Non-transitional processing keeps "ß" and ZWJ as they are, as the URL Standard asks.
      // STD3 rules stay off: the forbidden-character check below is the URL Standard's own.
      char* out = nullptr;
      if (idn2_to_ascii_8z(label.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
        return Error{"invalid international domain name"};
      ascii += out;
      idn2_free(out);
    }
    label.clear();
    return ok_status();
  };
  for (std::size_t i = 0; i < domain.size(); ++i) {
    std::string_view rest = domain.substr(i);
    std::size_t dot = 0;
    if (rest.starts_with('.')) dot = 1;
    else if (rest.starts_with("\xE3\x80\x82")) dot = 3;  // U+3002 IDEOGRAPHIC FULL STOP
    else if (rest.starts_with("\xEF\xBC\x8E")) dot = 3;  // U+FF0E FULLWIDTH FULL STOP
    else if (rest.starts_with("\xEF\xBD\xA1")) dot = 3;  // U+FF61 HALFWIDTH IDEOGRAPHIC FULL STOP
    if (dot == 0) {
      label += domain[i];
      continue;
    }
    if (auto status = flush(); !status) return Error{status.error()};
    ascii += '.';
    i += dot - 1;
  }
  if (auto status = flush(); !status) return Error{status.error()};
  if (ascii.empty()) return Error{"empty host"};
  for (char c : ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return Error{"invalid domain character"};
  return ascii;
}

}  // namespace zelvo
