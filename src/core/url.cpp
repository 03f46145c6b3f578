// The WHATWG URL basic parser for absolute URLs, written from the URL Standard's state machine.
// Only what parsing without a base URL needs is here: there is no state override (no setters)
// and no relative resolution. Validation errors that the standard does not treat as failures
// are ignored, as browsers do.
#include "url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "ascii.h"
#include "utf8.h"

namespace zelvo {
namespace {

// Input bytes are widened from unsigned char to int before they are compared, so they fall in
// 0..255 and a 0xFF byte cannot be taken for the end of the input.
constexpr int kEof = -1;

// Percent-encode sets, each a superset of the previous one as the standard layers them.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Tests the sets by recursion: kUserinfo asks kPath, which asks kQuery. kQuery does not build on
// kFragment: it has '#' but not '`', which comes back with kPath. '%' is in none of the sets, so
// an escape already in the input, such as "%20", passes through unchanged.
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

// Input bytes are UTF-8, so encoding each byte on its own gives the UTF-8 percent-encoding
// of every code point.
void percent_encode(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    // With c unsigned, both nibbles index kHex within 0..15. "é" arrives as the bytes C3 A9 in two
    // calls and leaves as "%C3%A9".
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

// Leaves a '%' without two hex digits after it as it stands, so "100%" and "%zz" come back
// unchanged. The result can be any bytes, which is why domain_to_ascii checks for UTF-8 first.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex_digit(s[i + 1]) && is_ascii_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      // Skipping the two digits keeps this to a single round of decoding: "%2541" gives "%41", not
      // "A".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// '%' is refused here but not in an opaque host, because a domain has been percent-decoded by the
// time it is checked; an opaque host keeps its escapes.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

Error fail(const char* why) { return Error{why}; }

// --- IPv4 ---------------------------------------------------------------------------------

// Parses one dotted part: decimal, "0x" hex or "0" octal. Values past 2^32 are clamped, which
// keeps them too large without overflowing.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix goes before the digits are read, so "0x" alone leaves nothing to read and counts as
  // 0. A lone "0" is too short for either prefix and is read as decimal.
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
    // Also refuses 8 and 9 in an octal part: "08" is no number.
    if (d < 0 || d >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 33);
  }
  return value;
}

// Gives at least one part, even for an empty string, so callers may use back() unchecked. A
// trailing dot gives an empty last part: "a." becomes "a" and "".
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
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  // The last number has 5 - n bytes to itself, n being the count of parts: below 256 with four
  // parts, below 65536 with three, below 2^32 with one. The clamp in ipv4_number lies above the
  // largest of these limits, so a clamped value is refused here.
  if (address >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// --- IPv6 ---------------------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view s) {
  const Error bad{"invalid IPv6 address"};
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad;
    p += 2;
    // The "::" takes up one piece by itself, so the next number lands one further on and piece 0
    // stays zero.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Guards the array: with eight pieces taken, anything further in the input is refused before
    // it is stored.
    if (piece == 8) return bad;
    if (at(p) == ':') {
      // A second "::" would leave it open how many zeros each one stands for.
      if (compress != -1) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Stops after four digits; a fifth is then neither ':' nor the end, and the address is refused
    // below.
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces, as in "::ffff:1.2.3.4".
      if (length == 0) return bad;
      p -= length;
      // The IPv4 part needs two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return bad;
        }
        if (!is_ascii_digit(at(p))) return bad;
        while (is_ascii_digit(at(p))) {
          int n = at(p) - '0';
          // -1 means that no digit has been read yet. A number that is 0 so far takes no further
          // digit, which refuses leading zeros such as "01".
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return bad;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return bad;
          ++p;
        }
        // Two numbers share a piece, the first in the high byte; the index moves on after the
        // second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' must have something after it, so "1:" is refused. In "1::" the second ':'
      // follows, and the next round takes it as the compression.
      if (at(p) == kEof) return bad;
    } else if (at(p) != kEof) {
      return bad;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // For "1::2" the pieces are 1, 0, 2 with compress 2 and piece 3: one swap exchanges address[2]
    // and address[7]. Working from the right end keeps the order of the moved pieces and leaves
    // zeros in the gap.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  // best_len starts at 1, so a single zero piece is not shortened, and the strict comparison keeps
  // the first of two equally long runs.
  for (int i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // Past the start, the piece before the run has already written one ':', so one more
      // completes the "::".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string h;
    unsigned v = address[i];
    // The body runs at least once, so a zero piece outside the chosen run is written as "0".
    do { h.insert(h.begin(), kHex[v & 15]); v >>= 4; } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- Hosts --------------------------------------------------------------------------------

Result<std::string> parse_opaque_host(std::string_view s) {
  for (char c : s)
    if (forbidden_host_char(static_cast<unsigned char>(c))) return fail("invalid host character");
  return percent_encode(s, EncodeSet::kC0Control);
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ends_in_number(ascii.value())) return parse_ipv4(ascii.value());
  return ascii;
}

// The state of one parse, good for a single run(). Path segments are gathered in `path` and joined
// into url.path at the end, so that ".." can simply drop the last one. `p` is signed because
// states step it back.
struct Parser {
  std::string input;
  std::ptrdiff_t p = 0;
  Url url;
  std::vector<std::string> path;

  int c() const { return p < static_cast<std::ptrdiff_t>(input.size()) ? static_cast<unsigned char>(input[p]) : kEof; }
  std::string_view remaining() const {
    return p + 1 < static_cast<std::ptrdiff_t>(input.size()) ? std::string_view(input).substr(p + 1) : std::string_view();
  }
  bool special() const { return is_special_scheme(url.scheme); }
  // A backslash separates only in special URLs; in others it is an ordinary character. The answer
  // depends on url.scheme, so it holds only once the scheme has been read.
  bool slash(int ch) const { return ch == '/' || (ch == '\\' && special()); }

  static bool windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
  }

  void shorten_path() {
    if (url.scheme == "file" && path.size() == 1 && path[0].size() == 2 && is_ascii_alpha(path[0][0]) && path[0][1] == ':')
      return;
    if (!path.empty()) path.pop_back();
  }

  static bool single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
  // The escaped spellings count too, since kPath leaves a "%2e" from the input in the buffer
  // undecoded.
  static bool double_dot(std::string_view s) {
    std::string l = ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
  }

  Status run();
};

enum class State {
  kSchemeStart, kScheme, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kPathOrAuthority,
  kAuthority, kHost, kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

Status Parser::run() {
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  // One round handles one character, and ++p at the bottom moves on. A state that does --p hands
  // the same character to the next state, which is how delimiters get seen twice.
  for (;;) {
    const int ch = c();
    switch (state) {
      case State::kSchemeStart:
        if (!is_ascii_alpha(ch)) return fail("relative URL without a base");
        buffer += ascii_lower(static_cast<char>(ch));
        state = State::kScheme;
        break;

      case State::kScheme:
        if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer += ascii_lower(static_cast<char>(ch));
        } else if (ch == ':') {
          url.scheme = std::move(buffer);
          // A moved-from string has unspecified contents, and the next states expect an empty
          // buffer.
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::kPathOrAuthority;
            // Steps onto the first slash; the ++p below then passes it, so kPathOrAuthority looks
            // at the character after it.
            ++p;
          } else {
            // With no slash after the scheme, as in "mailto:a", the rest is one plain string: no
            // segments, and no handling of dots.
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          // Without a base URL, anything that is not "scheme:" cannot become a URL.
          return fail("relative URL without a base");
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (ch == '/' && remaining().starts_with('/')) ++p;
        else --p;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (ch == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kAuthority:
        if (ch == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in escaped
          // form: "u@x@h" gives the username "u%40x" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' divides name from password. Later ones are in the userinfo set
            // and get escaped: "a:b:c@" gives the password "b%3Ac".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (ch == kEof || slash(ch) || ch == '?' || ch == '#') {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          // What was gathered since the last '@' is the host and port. Going back by its length
          // plus one lets the ++p below land on its first byte, for kHost to read it again. This
          // counts on the buffer holding exactly the raw input bytes since then.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(ch);
        }
        break;

      case State::kHost:
        // Within brackets a ':' is part of an IPv6 address, not the start of a port.
        if (ch == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          auto host = parse_host(buffer, special());
          if (!host) return Error{host.error()};
          url.host = std::move(host.value());
          buffer.clear();
          state = State::kPort;
        } else if (ch == kEof || slash(ch) || ch == '?' || ch == '#') {
          --p;
          if (special() && buffer.empty()) return fail("empty host");
          auto host = parse_host(buffer, special());
          if (!host) return Error{host.error()};
          url.host = std::move(host.value());
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          buffer += static_cast<char>(ch);
        }
        break;

      case State::kPort:
        if (is_ascii_digit(ch)) {
          buffer += static_cast<char>(ch);
        } else if (ch == kEof || slash(ch) || ch == '?' || ch == '#') {
          if (!buffer.empty()) {
            auto first = buffer.find_first_not_of('0');
            std::string digits = first == std::string::npos ? "0" : buffer.substr(first);
            // Leading zeros are gone by now, so the length test is fair to "00080" and also keeps
            // std::stoul from throwing on a very long number.
            if (digits.size() > 5 || std::stoul(digits) > 65535) return fail("invalid port number");
            auto port = static_cast<std::uint16_t>(std::stoul(digits));
            if (port == default_port(url.scheme)) url.port.reset();
            else url.port = port;
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::kFile:
        // A file URL has a host even when none is written, so href() puts "//" in front of its
        // path.
        url.host = "";
        if (ch == '/' || ch == '\\') {
          state = State::kFileSlash;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (ch == '/' || ch == '\\') {
          state = State::kFileHost;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            // "file://C:/" names a drive, not a host: the buffer becomes the first path segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return Error{host.error()};
            // "localhost" and no host mean the same in a file URL, and both are stored as the
            // empty host.
            url.host = host.value() == "localhost" ? "" : std::move(host.value());
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(ch);
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (ch != '/' && ch != '\\') --p;
        } else if (ch == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (ch == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (ch != kEof) {
          state = State::kPath;
          if (ch != '/') --p;
        }
        break;

      case State::kPath:
        if (ch == kEof || slash(ch) || ch == '?' || ch == '#') {
          const bool ends_in_slash = slash(ch);
          if (double_dot(buffer)) {
            shorten_path();
            // After a final dot segment an empty segment keeps the trailing slash: "/a/b/.."
            // becomes "/a/", while in "/a/../b" the next segment follows by itself.
            if (!ends_in_slash) path.emplace_back();
          } else if (single_dot(buffer)) {
            if (!ends_in_slash) path.emplace_back();
          } else {
            // Works because '|' is not in the path set: escaped, "C|" would be longer than two
            // bytes and not pass for a drive.
            if (url.scheme == "file" && path.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (ch == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (ch == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          percent_encode(buffer, static_cast<unsigned char>(ch), EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (ch == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (ch == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (ch != kEof) {
          percent_encode(url.path, static_cast<unsigned char>(ch), EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        // The query is gathered raw and encoded once it ends. In special URLs a "'" becomes "%27"
        // as well.
        if (ch == kEof || ch == '#') {
          *url.query += percent_encode(buffer, special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          buffer.clear();
          if (ch == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          buffer += static_cast<char>(ch);
        }
        break;

      case State::kFragment:
        if (ch != kEof) percent_encode(*url.fragment, static_cast<unsigned char>(ch), EncodeSet::kFragment);
        break;
    }
    // The end of the input is itself a round, with ch == kEof, so that states can finish their
    // buffers. A state that steps back there leaves p at size - 1, and the loop goes on for the
    // next state to see the end too.
    if (p >= static_cast<std::ptrdiff_t>(input.size())) break;
    ++p;
  }

  // Each segment brings its own leading slash, so "a" and "" give "/a/". An opaque path was
  // written to url.path directly.
  if (!url.opaque_path)
    for (const auto& segment : path) url.path += "/" + segment;
  return ok_status();
}

}  // namespace

// Splits at the dots, converts label by label and checks the joined result, so characters that the
// mapping brings in are checked as well. "Bücher.example" becomes "xn--bcher-kva.example".
Result<std::string> domain_to_ascii(std::string_view domain) {
  if (!is_valid_utf8(domain)) return fail("invalid international domain name");
  // Labels go to libidn2 one by one, and only those that need it: libidn2 adds IDNA2008's
  // rules (hyphens, label length, its repertoire) to UTS #46, and an ASCII label such as
  // "ab--c" is valid in a URL host. UTS #46 also reads these three full stops as dots.
  std::string ascii;
  std::string label;
  auto flush = [&]() -> Status {
    // A label already in Punycode is ASCII, but it goes to libidn2 all the same instead of being
    // copied unchecked.
    bool punycode = label.size() >= 4 && ascii_lower(label.substr(0, 4)) == "xn--";
    if (is_ascii(label) && !punycode) {
      ascii += ascii_lower(label);
    } else {
      // Non-transitional processing keeps "ß" and ZWJ as they are, as the URL Standard asks.
      // STD3 rules stay off: the forbidden-character check below is the URL Standard's own.
      char* out = nullptr;
      if (idn2_to_ascii_8z(label.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
        return fail("invalid international domain name");
      ascii += out;
      // `out` was allocated by libidn2, so it is copied first and then given back to the library's
      // own free function.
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
    // The loop's ++i takes the first byte of the dot, this the other two of a three-byte one.
    // Matching byte by byte works as E3 and EF only occur as lead bytes in valid UTF-8.
    i += dot - 1;
  }
  if (auto status = flush(); !status) return Error{status.error()};
  if (ascii.empty()) return fail("empty host");
  for (char c : ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
  return ascii;
}

// Compares exactly, so the scheme must be in lower case, as kScheme stores it.
bool is_special_scheme(std::string_view scheme) {
  return std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), scheme) != kSpecialSchemes.end();
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Without "/." the first empty segment would read back as an authority.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(path);
    if (inner && (inner.value().scheme == "http" || inner.value().scheme == "https")) return inner.value().origin();
    return "null";
  }
  if (!is_special() || scheme == "file") return "null";
  std::string out = scheme + "://" + host.value_or("");
  if (port) out += ":" + std::to_string(*port);
  return out;
}

Result<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && edge(input.front())) input.remove_prefix(1);
  while (!input.empty() && edge(input.back())) input.remove_suffix(1);
  // The parser gets a filtered copy, so its steps back and its look-ahead count only characters
  // that remain: a line break inside "http" or between two slashes makes no difference.
  Parser parser;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') parser.input += c;
  auto status = parser.run();
  if (!status) return Error{status.error()};
  return std::move(parser.url);
}

}  // namespace zelvo
