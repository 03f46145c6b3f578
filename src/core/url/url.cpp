// The WHATWG URL basic parser for absolute URLs, written from the URL Standard's state machine
// (its chapter "URLs"); hosts and percent-encoding are its chapters of their own (host.cpp,
// encoding.cpp).
// Only what parsing without a base URL needs is here: there is no state override (no setters)
// and no relative resolution. Validation errors that the standard does not treat as failures
// are ignored, as browsers do.
#include "core/url/url.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/utf8.h"
#include "core/url/encoding.h"
#include "core/url/host.h"

namespace zelvo {
namespace {

using namespace whatwg;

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
