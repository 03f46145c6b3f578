// Constructor-string parsing of URL patterns, reduced to literal text and "*". The split into
// components follows the URL Pattern standard's constructor-string parser, so a pattern means
// here what it means to a browser; named groups, regular expressions, groups and modifiers are
// refused rather than half-supported.
#include "url_pattern.h"

#include <algorithm>
#include <optional>

#include "ascii.h"

namespace zelvo {
namespace {

// One pattern byte with its role. An escaped byte keeps its own kind, so a delimiter written after
// a backslash is literal text and never splits the pattern.
struct Token {
  enum class Kind { kChar, kEscaped, kAsterisk, kModifier } kind;
  char value;
};

// Decides whether a ":" would open a named group. The colon in "://" or ":8080" passes as a plain
// character, because neither "/" nor a digit starts a name; bytes from 0x80 up count as name
// starts.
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

// False past the end as well, so callers may probe i + 1 without a bounds check. Only unescaped
// characters match.
bool is_char(const Span& t, std::size_t i, char c) {
  return i < t.size() && t[i].kind == Token::Kind::kChar && t[i].value == c;
}

// "?" starts the query unless it follows "*", where it would be a modifier.
bool search_prefix(const Span& t, std::size_t i) {
  return i < t.size() && t[i].kind == Token::Kind::kModifier && t[i].value == '?' &&
         (i == 0 || t[i - 1].kind != Token::Kind::kAsterisk);
}

// Builds one component from the tokens in [from, to). It starts with one empty piece and opens
// another at each "*", so two stars give three pieces, and an empty range gives {""}, which
// matches only the empty value. Modifiers are refused here rather than in tokenize(), because a
// "?" may turn out to be the query delimiter.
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

// Leaves pieces empty, so wildcard_only has to be tested before anything reads the first piece.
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

}  // namespace

bool UrlPattern::Component::matches(std::string_view value) const {
  if (wildcard_only) return true;
  // No "*" means plain equality. Past this line the first and last pieces are two different
  // elements.
  if (pieces.size() == 1) return value == pieces[0];
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  // The size test keeps prefix and suffix from sharing characters: "ab*ba" must not match "aba",
  // which starts with "ab" and ends with "ba" but has three characters where four are needed.
  if (value.size() < first.size() + last.size() || !value.starts_with(first) || !value.ends_with(last))
    return false;
  // Taking each middle piece at its first occurrence leaves the most room for the rest.
  std::string_view middle = value.substr(first.size(), value.size() - first.size() - last.size());
  // For "a*b*c" and "axbyc" the middle is "xby"; "b" is found at 1 and "y" remains. An empty
  // piece, from "**", is found at 0 and uses up nothing.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    auto at = middle.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces[i].size());
  }
  return true;
}

// Walks the tokens once from left to right, with i at the start of the next component. The first
// component that fails ends the compilation with its error, so a partly filled pattern is never
// returned.
Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  auto tokenized = tokenize(pattern);
  if (!tokenized) return Error{tokenized.error()};
  const Span& t = tokenized.value();
  const std::size_t n = t.size();

  std::size_t colon = 0;
  while (colon < n && !is_char(t, colon, ':')) ++colon;
  if (colon == n) return Error{"URL pattern has no protocol"};

  UrlPattern out;
  out.text_ = std::string(pattern);
  auto protocol = component(t, 0, colon, true);
  if (!protocol) return Error{protocol.error()};
  out.protocol_ = protocol.value();
  // Empty pieces pass this loop, which lets "*" stand for the protocol; a protocol with no text
  // and no star is caught by the check after it.
  for (const auto& piece : out.protocol_.pieces)
    for (char c : piece)
      if (!((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'))
        return Error{"invalid protocol in URL pattern"};
  if (out.protocol_.pieces == std::vector<std::string>{""}) return Error{"invalid protocol in URL pattern"};

  // A protocol that can be special ("https", or "*") takes an authority even without "//".
  bool maybe_special = false;
  for (auto scheme : kSpecialSchemes)
    maybe_special = maybe_special || out.protocol_.matches(scheme);

  std::size_t i = colon + 1;
  std::optional<Component> hostname, port, pathname, search, hash;
  // Without an "@" both stay unrestricted; with "user@" only the password does.
  out.username_ = any();
  out.password_ = any();
  const bool slashes = is_char(t, i, '/') && is_char(t, i + 1, '/');
  if (slashes || maybe_special) {
    if (slashes) i += 2;
    // The authority ends at the first "/", "#" or query "?". Finding that end first keeps an "@"
    // or ":" in the path from being taken for a credential or port separator.
    std::size_t end = i;
    while (end < n && !is_char(t, end, '/') && !is_char(t, end, '#') && !search_prefix(t, end)) ++end;
    std::size_t at = i;
    while (at < end && !is_char(t, at, '@')) ++at;
    if (at < end) {
      std::size_t sep = i;
      while (sep < at && !is_char(t, sep, ':')) ++sep;
      auto user = component(t, i, sep, false);
      if (!user) return Error{user.error()};
      out.username_ = user.value();
      if (sep < at) {
        auto pass = component(t, sep + 1, at, false);
        if (!pass) return Error{pass.error()};
        out.password_ = pass.value();
      }
      i = at + 1;
    }
    std::size_t port_sep = i;
    // Colons inside brackets belong to an IPv6 address: "[::1]:8080" splits at the colon after
    // "]", giving host "[::1]" and port "8080".
    int brackets = 0;
    for (; port_sep < end; ++port_sep) {
      if (is_char(t, port_sep, '[')) ++brackets;
      if (is_char(t, port_sep, ']')) --brackets;
      if (brackets == 0 && is_char(t, port_sep, ':')) break;
    }
    auto host = component(t, i, port_sep, true);
    if (!host) return Error{host.error()};
    hostname = host.value();
    if (port_sep < end) {
      auto p = component(t, port_sep + 1, end, false);
      if (!p) return Error{p.error()};
      port = p.value();
    }
    i = end;
  } else {
    // Both branches set hostname, which the code below dereferences unchecked. With the empty
    // text, "data:*" matches only URLs whose host is absent or empty.
    hostname = exactly("");
  }

  std::size_t end = i;
  while (end < n && !is_char(t, end, '#') && !search_prefix(t, end)) ++end;
  if (end > i) {
    auto p = component(t, i, end, false);
    if (!p) return Error{p.error()};
    pathname = p.value();
  }
  i = end;
  if (search_prefix(t, i)) {
    // Steps over the "?" itself. Only "#" ends the query, so a second unescaped "?" reaches
    // component() as a modifier and is refused.
    end = ++i;
    while (end < n && !is_char(t, end, '#')) ++end;
    auto s = component(t, i, end, false);
    if (!s) return Error{s.error()};
    search = s.value();
    i = end;
  }
  if (is_char(t, i, '#')) {
    auto h = component(t, i + 1, n, false);
    if (!h) return Error{h.error()};
    hash = h.value();
  }

  // Host names compare with what the URL parser makes of a host: lower-case, and punycode
  // for international names.
  for (auto& piece : hostname->pieces) {
    if (is_ascii(piece)) continue;
    auto ascii = domain_to_ascii(piece);
    if (!ascii) return Error{"invalid host name in URL pattern: " + ascii.error()};
    piece = ascii.value();
  }
  out.hostname_ = *hostname;

  // No port in the pattern means the default port, which URLs leave out.
  if (!port) port = exactly("");
  // A port with a "*" has several pieces, skips this block and is compared as text.
  if (port->pieces.size() == 1 && !port->pieces[0].empty()) {
    const std::string& digits = port->pieces[0];
    // The length and digit tests come first because std::stoul throws on text that is no number or
    // is too large.
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), is_ascii_digit) || std::stoul(digits) > 65535)
      return Error{"invalid port in URL pattern"};
    const auto number = static_cast<std::uint16_t>(std::stoul(digits));
    // Normalises the port to the form matches() compares: with "https", "443" becomes empty, while
    // "08443" becomes "8443".
    port = exactly(out.protocol_.pieces.size() == 1 && default_port(out.protocol_.pieces[0]) == number
                       ? std::string()
                       : std::to_string(number));
  }
  out.port_ = *port;

  // Reads c without checking it, so each use below tests for a missing component first.
  auto is = [](const std::optional<Component>& c, std::string_view v) {
    return c->pieces.size() == 1 && c->pieces[0] == v;
  };
  out.pathname_ = (!pathname || is(pathname, "") || is(pathname, "/")) ? any() : *pathname;
  out.search_ = (!search || is(search, "")) ? any() : *search;
  out.hash_ = (!hash || is(hash, "")) ? any() : *hash;
  return out;
}

// Every component must match. Absent host, port, query and fragment are compared as empty text,
// and the URL's own letter case is taken as it is.
bool UrlPattern::matches(const Url& url) const {
  return protocol_.matches(url.scheme) && username_.matches(url.username) && password_.matches(url.password) &&
         hostname_.matches(url.host.value_or("")) &&
         port_.matches(url.port ? std::to_string(*url.port) : std::string()) && pathname_.matches(url.path) &&
         search_.matches(url.query.value_or("")) && hash_.matches(url.fragment.value_or(""));
}

}  // namespace zelvo
