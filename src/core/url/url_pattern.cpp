// Constructor-string parsing of URL patterns, reduced to literal text and "*". The split into
// components follows the URL Pattern standard's constructor-string parser, so a pattern means
// here what it means to a browser; named groups, regular expressions, groups and modifiers are
// refused rather than half-supported.
#include "core/url/url_pattern.h"

#include <algorithm>
#include <optional>

#include "core/base/ascii.h"

namespace zelvo {
namespace {


struct Token {
  enum class Kind { kChar, kEscaped, kAsterisk, kModifier } kind;
  char value;
};

bool name_start(unsigned char c) {
  return is_ascii_alpha(c) || c == '_' || c == '$' || c >= 0x80;
}

Result<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 == s.size()) return Error{"URL pattern ends with a lone backslash"};
      tokens.push_back({Token::Kind::kEscaped, s[++i]});
    } else if (c == '*') {
      tokens.push_back({Token::Kind::kAsterisk, c});
    } else if (c == '?' || c == '+') {
      tokens.push_back({Token::Kind::kModifier, c});
    } else if (c == '{' || c == '}') {
      return Error{"groups are not supported in URL patterns"};
    } else if (c == '(') {
      return Error{"regular expressions are not supported in URL patterns"};
    } else if (c == ':' && i + 1 < s.size() && name_start(static_cast<unsigned char>(s[i + 1]))) {
      return Error{"named groups are not supported in URL patterns"};
    } else {
      tokens.push_back({Token::Kind::kChar, c});
    }
  }
  return tokens;
}

using Span = std::vector<Token>;

bool is_char(const Span& t, std::size_t i, char c) {
  return i < t.size() && t[i].kind == Token::Kind::kChar && t[i].value == c;
}

// "?" starts the query unless it follows "*", where it would be a modifier.
bool search_prefix(const Span& t, std::size_t i) {
  return i < t.size() && t[i].kind == Token::Kind::kModifier && t[i].value == '?' &&
         (i == 0 || t[i - 1].kind != Token::Kind::kAsterisk);
}

Result<UrlPattern::Component> component(const Span& t, std::size_t from, std::size_t to, bool lower_case) {
  UrlPattern::Component c;
  c.pieces.emplace_back();
  for (std::size_t i = from; i < to; ++i) {
    switch (t[i].kind) {
      case Token::Kind::kModifier:
        return Error{"modifiers are not supported in URL patterns"};
      case Token::Kind::kAsterisk:
        c.pieces.emplace_back();
        break;
      default:
        c.pieces.back() += lower_case ? ascii_lower(t[i].value) : t[i].value;
    }
  }
  return c;
}

UrlPattern::Component any() {
  UrlPattern::Component c;
  c.wildcard_only = true;
  return c;
}

UrlPattern::Component exactly(std::string value) {
  UrlPattern::Component c;
  c.pieces.push_back(std::move(value));
  return c;
}

bool is_exactly(const UrlPattern::Component& c, std::string_view value) {
  return c.pieces.size() == 1 && c.pieces[0] == value;
}

// The components as the pattern writes them; those it leaves out are absent.
struct Parts {
  using Component = UrlPattern::Component;
  std::optional<Component> protocol, username, password, hostname, port, pathname, search, hash;
};

// Splits the tokens into components as the constructor-string parser does; reading a
// component refuses the syntax that only the full standard has.
class Splitter {
 public:
  explicit Splitter(const Span& t) : t_(t) {}
  Result<Parts> split();

 private:
  Status read(std::optional<UrlPattern::Component>& into, std::size_t from, std::size_t to, bool lower_case) {
    auto c = component(t_, from, to, lower_case);
    if (!c) return Error{c.error()};
    into = std::move(c.value());
    return ok_status();
  }
  // The first index from `i` on where `stop` holds, or the end.
  template <class Stop>
  std::size_t first_where(std::size_t i, std::size_t end, Stop stop) const {
    while (i < end && !stop(i)) ++i;
    return i;
  }
  bool is(std::size_t i, char c) const { return is_char(t_, i, c); }

  Status protocol();
  Status authority();
  Status userinfo(std::size_t at);
  Status path_search_hash();

  const Span& t_;
  const std::size_t n_ = t_.size();
  std::size_t i_ = 0;
  Parts parts_;
};

Result<Parts> Splitter::split() {
  if (Status s = protocol(); !s) return Error{s.error()};
  // A protocol that can be special ("https", or "*") takes an authority even without "//".
  bool maybe_special = false;
  for (auto scheme : kSpecialSchemes) maybe_special = maybe_special || parts_.protocol->matches(scheme);
  const bool slashes = is(i_, '/') && is(i_ + 1, '/');
  if (slashes || maybe_special) {
    if (slashes) i_ += 2;
    if (Status s = authority(); !s) return Error{s.error()};
  } else {
    parts_.hostname = exactly("");
  }
  if (Status s = path_search_hash(); !s) return Error{s.error()};
  return std::move(parts_);
}

Status Splitter::protocol() {
  const std::size_t colon = first_where(0, n_, [&](std::size_t i) { return is(i, ':'); });
  if (colon == n_) return Error{"URL pattern has no protocol"};
  if (Status s = read(parts_.protocol, 0, colon, true); !s) return s;
  for (const auto& piece : parts_.protocol->pieces)
    for (char c : piece)
      if (!((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'))
        return Error{"invalid protocol in URL pattern"};
  if (is_exactly(*parts_.protocol, "")) return Error{"invalid protocol in URL pattern"};
  i_ = colon + 1;
  return ok_status();
}

Status Splitter::authority() {
  const std::size_t end =
      first_where(i_, n_, [&](std::size_t i) { return is(i, '/') || is(i, '#') || search_prefix(t_, i); });
  const std::size_t at = first_where(i_, end, [&](std::size_t i) { return is(i, '@'); });
  if (at < end)
    if (Status s = userinfo(at); !s) return s;
  // The port follows the first ":" outside the brackets of an IPv6 address.
  int brackets = 0;
  const std::size_t port_sep = first_where(i_, end, [&](std::size_t i) {
    if (is(i, '[')) ++brackets;
    if (is(i, ']')) --brackets;
    return brackets == 0 && is(i, ':');
  });
  if (Status s = read(parts_.hostname, i_, port_sep, true); !s) return s;
  if (port_sep < end)
    if (Status s = read(parts_.port, port_sep + 1, end, false); !s) return s;
  i_ = end;
  return ok_status();
}

Status Splitter::userinfo(std::size_t at) {
  const std::size_t sep = first_where(i_, at, [&](std::size_t i) { return is(i, ':'); });
  if (Status s = read(parts_.username, i_, sep, false); !s) return s;
  if (sep < at)
    if (Status s = read(parts_.password, sep + 1, at, false); !s) return s;
  i_ = at + 1;
  return ok_status();
}

Status Splitter::path_search_hash() {
  std::size_t end = first_where(i_, n_, [&](std::size_t i) { return is(i, '#') || search_prefix(t_, i); });
  if (end > i_)
    if (Status s = read(parts_.pathname, i_, end, false); !s) return s;
  i_ = end;
  if (search_prefix(t_, i_)) {
    end = first_where(++i_, n_, [&](std::size_t i) { return is(i, '#'); });
    if (Status s = read(parts_.search, i_, end, false); !s) return s;
    i_ = end;
  }
  if (is(i_, '#'))
    if (Status s = read(parts_.hash, i_ + 1, n_, false); !s) return s;
  return ok_status();
}

// Host names compare with what the URL parser makes of a host: lower-case, and punycode for
// international names.
Status hostname_to_ascii(UrlPattern::Component& hostname) {
  for (auto& piece : hostname.pieces) {
    if (is_ascii(piece)) continue;
    auto ascii = domain_to_ascii(piece);
    if (!ascii) return Error{"invalid host name in URL pattern: " + ascii.error()};
    piece = ascii.value();
  }
  return ok_status();
}

// No port in the pattern means the default port, which URLs leave out; so does a port that is
// the default port of the pattern's one protocol.
Result<UrlPattern::Component> port_as_urls_write_it(std::optional<UrlPattern::Component> port,
                                                    const UrlPattern::Component& protocol) {
  if (!port) return exactly("");
  if (port->pieces.size() != 1 || port->pieces[0].empty()) return *port;
  const std::string& digits = port->pieces[0];
  if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), is_ascii_digit) || std::stoul(digits) > 65535)
    return Error{"invalid port in URL pattern"};
  const auto number = static_cast<std::uint16_t>(std::stoul(digits));
  const bool is_default = protocol.pieces.size() == 1 && default_port(protocol.pieces[0]) == number;
  return exactly(is_default ? std::string() : std::to_string(number));
}

// An absent or empty path, query or fragment matches anything; so does the path "/".
UrlPattern::Component any_when_empty(const std::optional<UrlPattern::Component>& c, bool slash_too = false) {
  return (!c || is_exactly(*c, "") || (slash_too && is_exactly(*c, "/"))) ? any() : *c;
}

}  // namespace

bool UrlPattern::Component::matches(std::string_view value) const {
  if (wildcard_only) return true;
  if (pieces.size() == 1) return value == pieces[0];
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (value.size() < first.size() + last.size() || !value.starts_with(first) || !value.ends_with(last))
    return false;
  // Taking each middle piece at its first occurrence leaves the most room for the rest.
  std::string_view middle = value.substr(first.size(), value.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    auto at = middle.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces[i].size());
  }
  return true;
}

Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  auto tokenized = tokenize(pattern);
  if (!tokenized) return Error{tokenized.error()};
  auto split = Splitter(tokenized.value()).split();
  if (!split) return Error{split.error()};
  Parts& parts = split.value();
  if (Status s = hostname_to_ascii(*parts.hostname); !s) return Error{s.error()};
  auto port = port_as_urls_write_it(std::move(parts.port), *parts.protocol);
  if (!port) return Error{port.error()};

  UrlPattern out;
  out.text_ = std::string(pattern);
  out.protocol_ = std::move(*parts.protocol);
  out.username_ = parts.username.value_or(any());
  out.password_ = parts.password.value_or(any());
  out.hostname_ = std::move(*parts.hostname);
  out.port_ = std::move(port.value());
  out.pathname_ = any_when_empty(parts.pathname, /*slash_too=*/true);
  out.search_ = any_when_empty(parts.search);
  out.hash_ = any_when_empty(parts.hash);
  return out;
}

bool UrlPattern::matches(const Url& url) const {
  // Views, not copies: this runs for every call a page makes.
  auto or_empty = [](const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); };
  return protocol_.matches(url.scheme) && username_.matches(url.username) && password_.matches(url.password) &&
         hostname_.matches(or_empty(url.host)) &&
         port_.matches(url.port ? std::to_string(*url.port) : std::string()) && pathname_.matches(url.path) &&
         search_.matches(or_empty(url.query)) && hash_.matches(or_empty(url.fragment));
}

}  // namespace zelvo
