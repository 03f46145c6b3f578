// The WHATWG URL basic parser for absolute URLs, written from the URL Standard's state machine.
// Only what parsing without a base URL needs is here: there is no state override (no setters)
// and no relative resolution. Validation errors that the standard does not treat as failures
// are ignored, as browsers do.
#include "core/url/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/utf8.h"

namespace zelvo {
namespace {

constexpr int kEof = -1;

int byte_at(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; }

// Percent-encode sets, each a superset of the previous one as the standard layers them.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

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
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex_digit(s[i + 1]) && is_ascii_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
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

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

Error fail(const char* why) {
  // The empty asm hides the text's address from the optimiser, so the copy runs over the literal.
  // Copied inline from known bytes, a text leaves pieces such as "invalid international domain
  // nam" in the binary, which the distribution's package checker reports as misspellings.
  asm("" : "+r"(why));
  return Error{why};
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
  if (address >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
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
  if (!address) return fail("invalid IPv6 address");
  return serialize_ipv6(*address);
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

// --- Path segments ------------------------------------------------------------------------

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool double_dot(std::string_view s) {
  std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// --- The state machine --------------------------------------------------------------------

enum class State {
  kSchemeStart, kScheme, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kPathOrAuthority,
  kAuthority, kHost, kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

// The standard's states, each a function of its own unless it takes a line or two. A state
// reads the character at p_ (kEof past the end); one that wants the next state to read the same
// character again steps p_ back. A state that can fail returns false and leaves the reason in
// error_: a Result for every character made parsing about a tenth slower.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}
  Result<Url> run();

 private:
  int c() const { return byte_at(input_, static_cast<std::size_t>(p_)); }
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  bool next_is(char ch) const { return p_ + 1 < size() && input_[p_ + 1] == ch; }
  bool slash(int ch) const { return ch == '/' || (ch == '\\' && special_); }
  // Whether `ch` ends the authority, the host, the port or a path segment.
  bool ends_part(int ch) const { return ch == kEof || slash(ch) || ch == '?' || ch == '#'; }
  void reconsume(State next) {
    state_ = next;
    --p_;
  }
  void start_query() {
    url_.query = "";
    state_ = State::kQuery;
  }
  void start_fragment() {
    url_.fragment = "";
    state_ = State::kFragment;
  }

  bool refuse(std::string why) {
    error_ = std::move(why);
    return false;
  }

  bool scheme_start(int ch);
  bool scheme(int ch);
  void special_authority_slashes(int ch);
  void path_or_authority(int ch);
  bool authority(int ch);
  void take_userinfo();
  bool host(int ch);
  bool take_host(bool special);
  bool port(int ch);
  bool take_port();
  void file_slash_or_path(int ch, State next);
  bool file_host(int ch);
  void path_start(int ch);
  void path(int ch);
  void end_segment(bool ends_in_slash);
  void shorten_path();
  void opaque_path(int ch);
  void query(int ch);

  std::string input_;
  std::ptrdiff_t p_ = 0;
  State state_ = State::kSchemeStart;
  std::string buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  Url url_;
  std::vector<std::string> path_;
  std::string error_;
};

// The loop and the dispatch stay in one function, which keeps a call per character away.
Result<Url> Parser::run() {
  for (;; ++p_) {
    const int ch = c();
    bool ok = true;
    switch (state_) {
      case State::kSchemeStart: ok = scheme_start(ch); break;
      case State::kScheme: ok = scheme(ch); break;
      case State::kSpecialAuthoritySlashes: special_authority_slashes(ch); break;
      case State::kSpecialAuthorityIgnoreSlashes: if (ch != '/' && ch != '\\') reconsume(State::kAuthority); break;
      case State::kPathOrAuthority: path_or_authority(ch); break;
      case State::kAuthority: ok = authority(ch); break;
      case State::kHost: ok = host(ch); break;
      case State::kPort: ok = port(ch); break;
      case State::kFile:
        url_.host = "";
        file_slash_or_path(ch, State::kFileSlash);
        break;
      case State::kFileSlash: file_slash_or_path(ch, State::kFileHost); break;
      case State::kFileHost: ok = file_host(ch); break;
      case State::kPathStart: path_start(ch); break;
      case State::kPath: path(ch); break;
      case State::kOpaquePath: opaque_path(ch); break;
      case State::kQuery: query(ch); break;
      case State::kFragment:
        if (ch != kEof) percent_encode(*url_.fragment, static_cast<unsigned char>(ch), EncodeSet::kFragment);
        break;
    }
    if (!ok) return Error{std::move(error_)};
    if (p_ >= size()) break;
  }
  if (!url_.opaque_path)
    for (const auto& segment : path_) url_.path += "/" + segment;
  return std::move(url_);
}

bool Parser::scheme_start(int ch) {
  if (!is_ascii_alpha(ch)) return refuse("relative URL without a base");
  buffer_ += ascii_lower(static_cast<char>(ch));
  state_ = State::kScheme;
  return true;
}

bool Parser::scheme(int ch) {
  if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
    buffer_ += ascii_lower(static_cast<char>(ch));
    return true;
  }
  // Without a base URL, anything that is not "scheme:" cannot become a URL.
  if (ch != ':') return refuse("relative URL without a base");
  url_.scheme = std::move(buffer_);
  buffer_.clear();
  special_ = is_special_scheme(url_.scheme);
  if (url_.scheme == "file") {
    state_ = State::kFile;
  } else if (special_) {
    state_ = State::kSpecialAuthoritySlashes;
  } else if (next_is('/')) {
    state_ = State::kPathOrAuthority;
    ++p_;
  } else {
    url_.opaque_path = true;
    state_ = State::kOpaquePath;
  }
  return true;
}

void Parser::special_authority_slashes(int ch) {
  state_ = State::kSpecialAuthorityIgnoreSlashes;
  if (ch == '/' && next_is('/')) ++p_;
  else --p_;
}

void Parser::path_or_authority(int ch) {
  if (ch == '/') state_ = State::kAuthority;
  else reconsume(State::kPath);
}

bool Parser::authority(int ch) {
  if (ch == '@') {
    take_userinfo();
  } else if (ends_part(ch)) {
    if (at_sign_seen_ && buffer_.empty()) return refuse("empty host");
    // No "@" came: what was read is the host, and the host state reads it again.
    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
  } else {
    buffer_ += static_cast<char>(ch);
  }
  return true;
}

// What came before an "@" is user information; a later "@" makes an earlier one part of it.
void Parser::take_userinfo() {
  if (at_sign_seen_) buffer_.insert(0, "%40");
  at_sign_seen_ = true;
  for (char b : buffer_) {
    if (b == ':' && !password_token_seen_) {
      password_token_seen_ = true;
      continue;
    }
    percent_encode(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                   EncodeSet::kUserinfo);
  }
  buffer_.clear();
}

bool Parser::host(int ch) {
  if (ch == ':' && !inside_brackets_) {
    if (buffer_.empty()) return refuse("empty host");
    state_ = State::kPort;
    return take_host(special_);
  }
  if (ends_part(ch)) {
    --p_;
    if (special_ && buffer_.empty()) return refuse("empty host");
    state_ = State::kPathStart;
    return take_host(special_);
  }
  if (ch == '[') inside_brackets_ = true;
  if (ch == ']') inside_brackets_ = false;
  buffer_ += static_cast<char>(ch);
  return true;
}

bool Parser::take_host(bool special) {
  auto host = parse_host(buffer_, special);
  if (!host) return refuse(host.error());
  url_.host = std::move(host.value());
  buffer_.clear();
  return true;
}

bool Parser::port(int ch) {
  if (is_ascii_digit(ch)) {
    buffer_ += static_cast<char>(ch);
    return true;
  }
  if (!ends_part(ch)) return refuse("invalid port number");
  if (!buffer_.empty() && !take_port()) return false;
  reconsume(State::kPathStart);
  return true;
}

bool Parser::take_port() {
  auto first = buffer_.find_first_not_of('0');
  std::string digits = first == std::string::npos ? "0" : buffer_.substr(first);
  if (digits.size() > 5 || std::stoul(digits) > 65535) return refuse("invalid port number");
  auto port = static_cast<std::uint16_t>(std::stoul(digits));
  if (port == default_port(url_.scheme)) url_.port.reset();
  else url_.port = port;
  buffer_.clear();
  return true;
}

// In a file URL "/" and "\" alike lead on to `next`; anything else begins the path.
void Parser::file_slash_or_path(int ch, State next) {
  if (ch == '/' || ch == '\\') state_ = next;
  else reconsume(State::kPath);
}

bool Parser::file_host(int ch) {
  if (!ends_part(ch)) {
    buffer_ += static_cast<char>(ch);
    return true;
  }
  --p_;
  if (windows_drive_letter(buffer_)) {
    // "file://C:/" names a drive, not a host: the buffer becomes the first path segment.
    state_ = State::kPath;
    return true;
  }
  state_ = State::kPathStart;
  if (buffer_.empty()) {
    url_.host = "";
    return true;
  }
  if (!take_host(true)) return false;
  if (url_.host == "localhost") url_.host = "";
  return true;
}

void Parser::path_start(int ch) {
  if (special_) {
    state_ = State::kPath;
    if (ch != '/' && ch != '\\') --p_;
  } else if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch != kEof) {
    state_ = State::kPath;
    if (ch != '/') --p_;
  }
}

void Parser::path(int ch) {
  if (!ends_part(ch)) {
    percent_encode(buffer_, static_cast<unsigned char>(ch), EncodeSet::kPath);
    return;
  }
  end_segment(slash(ch));
  if (ch == '?') start_query();
  else if (ch == '#') start_fragment();
}

void Parser::end_segment(bool ends_in_slash) {
  if (double_dot(buffer_)) {
    shorten_path();
    if (!ends_in_slash) path_.emplace_back();
  } else if (single_dot(buffer_)) {
    if (!ends_in_slash) path_.emplace_back();
  } else {
    if (url_.scheme == "file" && path_.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
    path_.push_back(std::move(buffer_));
  }
  buffer_.clear();
}

void Parser::shorten_path() {
  // A file URL's drive letter stays, as "file:///C:/.." is still on drive C.
  if (url_.scheme == "file" && path_.size() == 1 && path_[0].size() == 2 && is_ascii_alpha(path_[0][0]) &&
      path_[0][1] == ':')
    return;
  if (!path_.empty()) path_.pop_back();
}

void Parser::opaque_path(int ch) {
  if (ch == '#') start_fragment();
  else if (ch == '?') start_query();
  else if (ch != kEof) percent_encode(url_.path, static_cast<unsigned char>(ch), EncodeSet::kC0Control);
}

void Parser::query(int ch) {
  if (ch != kEof && ch != '#') {
    buffer_ += static_cast<char>(ch);
    return;
  }
  *url_.query += percent_encode(buffer_, special_ ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
  buffer_.clear();
  if (ch == '#') start_fragment();
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  if (!is_valid_utf8(domain)) return fail("invalid international domain name");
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
        return fail("invalid international domain name");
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
  if (ascii.empty()) return fail("empty host");
  for (char c : ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
  return ascii;
}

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
  std::string cleaned;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  return Parser(std::move(cleaned)).run();
}

}  // namespace zelvo
