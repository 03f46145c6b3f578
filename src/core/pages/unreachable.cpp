/*
 * Builds the page shown in place of a panel that failed to load, and remembers the states behind
 * recent showings. UnreachablePages::show() files a state under a random token and returns an
 * address carrying it; find() turns such an address back into the state, which unreachable_page()
 * then writes into the HTML template. The texts sit in tables in English and pass through tr() at
 * each lookup, so a page is worded in the language in force when it is built. A value without a
 * table row throws std::logic_error.
 */
#include "core/pages/unreachable.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/base/texts.h"
#include "core/trust/trust.h"

namespace zelvo {
namespace {

// Every text the page shows, once, in English; the catalogues hold the other languages.

struct KindRow {
  Unreachable kind;
  const char* title;
  const char* hint;
};
// A new kind needs a row here: kind_row() runs for every placeholder, so without one even
// "{{lang}}" would throw.
constexpr KindRow kKinds[] = {
    {Unreachable::NoAnswer, N_("The panel cannot be reached"),
     N_("Check the network connection. The window tries again by itself.")},
    {Unreachable::Certificate, N_("A secure connection to the panel could not be made"),
     N_("The server's certificate was refused; this is never bypassed.")},
    {Unreachable::Crashed, N_("The page stopped working"),
     N_("The page closed twice in a row. The window tries again shortly.")},
};

struct ReasonRow {
  UnreachableReason reason;
  const char* text;
};
constexpr ReasonRow kReasons[] = {
    {UnreachableReason::NoAnswer, N_("No answer came from the server")},
    {UnreachableReason::NameNotFound, N_("The server's name could not be found")},
    {UnreachableReason::Refused, N_("The server refused the connection")},
    {UnreachableReason::TimedOut, N_("The server took too long to answer")},
    {UnreachableReason::NetworkDown, N_("The network cannot be reached")},
    {UnreachableReason::PortBlocked, N_("The address's port is one that the engine never connects to")},
    {UnreachableReason::CertificateRefused, N_("The server's certificate was refused")},
    {UnreachableReason::CertificateIssuer, N_("The certificate's issuer is not trusted")},
    {UnreachableReason::CertificateHost, N_("The certificate is for another host")},
    {UnreachableReason::CertificateNotYetValid, N_("The certificate is not valid yet")},
    {UnreachableReason::CertificateExpired, N_("The certificate has expired")},
    {UnreachableReason::CertificateRevoked, N_("The certificate has been revoked")},
    {UnreachableReason::CertificateInsecure, N_("The certificate's algorithm is insecure")},
    {UnreachableReason::CertificateUnchecked, N_("The certificate could not be checked")},
    {UnreachableReason::ProcessStopped, N_("The page's process stopped unexpectedly")},
    {UnreachableReason::ProcessOutOfMemory, N_("The page's process ran out of memory")},
};

// The page's fixed words, under the names of their places in the page.
struct LabelRow {
  std::string_view name;
  const char* text;
};
constexpr LabelRow kLabels[] = {
    {"address-label", N_("Address")},
    {"reason-label", N_("Reason")},
    {"retry-label", N_("Retry")},
    // The page counts down in place of "{n}".
    {"next", N_("Trying again in {n} s")},
    {"trying", N_("Trying again…")},
    {"still", N_("Still no answer.")},
};

const KindRow& kind_row(Unreachable kind) {
  auto row = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindRow& r) { return r.kind == kind; });
  if (row == std::end(kKinds)) throw std::logic_error("no texts for an unreachable kind");
  return *row;
}

std::string label(std::string_view name) {
  auto row = std::find_if(std::begin(kLabels), std::end(kLabels), [&](const LabelRow& r) { return r.name == name; });
  if (row == std::end(kLabels)) throw std::logic_error("no text named " + std::string(name));
  return tr(row->text);
}

// Good for text and for quoted attribute values.
void append_escaped(std::string& out, std::string_view text) {
  // One pass over the input, so the '&' of an entity just written is not escaped again: "a<b"
  // becomes "a&lt;b".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// Returns plain text; unreachable_page() does the escaping. Names are matched exactly, spaces
// included, and one that is not listed here goes to label(), which throws if it has no row either.
// A misspelt placeholder in the template therefore fails the whole page.
std::string placeholder_text(std::string_view name, const UnreachableState& state) {
  const KindRow& kind = kind_row(state.kind);
  if (name == "lang") return text_language();
  if (name == "dir") return right_to_left() ? "rtl" : "ltr";
  if (name == "title") return tr(kind.title);
  if (name == "hint") return tr(kind.hint);
  if (name == "address") return state.address;
  // Empty when may_retry() turns the address down; the page still shows it as text through
  // "address".
  if (name == "target") return may_retry(state.address) ? state.address : std::string();
  // Rounds up to whole seconds, at least 1: 1500 ms gives (1500 + 999) / 1000 = 2, 3000 ms gives
  // 3, and 0 ms gives 1.
  if (name == "retry-seconds") return std::to_string(std::max<long long>(1, (state.next_try.count() + 999) / 1000));
  if (name == "reasons") {
    std::string lines;
    for (auto reason : state.reasons) {
      // The newline goes between reasons only, so one reason has none and an empty list gives an
      // empty text.
      if (!lines.empty()) lines += '\n';
      lines += reason_text(reason);
    }
    return lines;
  }
  return label(name);
}

// Sixteen random bytes as 32 lower-case hex digits, which need no escaping in a query. Failure
// throws, so a token is never made from a partly filled buffer.
std::string new_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // May deliver fewer bytes than asked for or be interrupted by a signal, hence the loop and the
    // offset.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: 0xAF becomes "af".
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

std::string page_address(std::string_view token) {
  // find() relies on this shape: the token is all of the query after "t=".
  return std::string(kLocalOrigin) + std::string(kUnreachablePath) + "?t=" + std::string(token);
}

}  // namespace

std::string reason_text(UnreachableReason reason) {
  auto row =
      std::find_if(std::begin(kReasons), std::end(kReasons), [&](const ReasonRow& r) { return r.reason == reason; });
  if (row == std::end(kReasons)) throw std::logic_error("no texts for an unreachable reason");
  return tr(row->text);
}

std::string unreachable_page(std::string_view html, const UnreachableState& state) {
  std::string out;
  out.reserve(html.size() + 512);
  // Each round copies the text before a placeholder, then its value, and drops both from `html`.
  // In "<p>{{title}}</p>" open is 3 and close is 10, so the name is the 5 characters from 5 on,
  // and 12 characters are dropped. An opening "{{" with no "}}" after it ends the loop, and the
  // rest is copied as it stands.
  for (;;) {
    auto open = html.find("{{");
    if (open == std::string_view::npos) break;
    auto close = html.find("}}", open);
    if (close == std::string_view::npos) break;
    out.append(html.substr(0, open));
    // The value goes straight to `out` and is not searched again, so an address that contains "{{"
    // stays plain text.
    append_escaped(out, placeholder_text(html.substr(open + 2, close - open - 2), state));
    html.remove_prefix(close + 2);
  }
  out.append(html);
  return out;
}

bool engine_refuses_port(std::string_view address) {
  static constexpr std::uint16_t kBadPorts[] = {
      0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,
      53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,
      123,  135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,
      532,  540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049,
      3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
  auto url = parse_url(address);
  // The parse result is tested first, as its value is read right after. An address that does not
  // parse, has another scheme or has no port set is not counted as refused.
  if (!url || (url.value().scheme != "https" && url.value().scheme != "http") || !url.value().port) return false;
  return std::find(std::begin(kBadPorts), std::end(kBadPorts), *url.value().port) != std::end(kBadPorts);
}

std::string UnreachablePages::show(UnreachableState state) {
  // Only the newest page is compared, and same_failure() leaves out next_try. A retry that fails
  // alike thus renews the countdown under the old token, while failures A, B, A make three pages.
  if (!shown_.empty() && shown_.back().second.same_failure(state)) {
    shown_.back().second = std::move(state);
    return page_address(shown_.back().first);
  }
  shown_.emplace_back(new_token(), std::move(state));
  // Dropped after the new page is added, so at most kKept remain and the new one is always among
  // them.
  if (shown_.size() > kKept) shown_.pop_front();
  return page_address(shown_.back().first);
}

// The pointer refers into shown_: it ends when that page is dropped, and a later show() may change
// the state behind it.
const UnreachableState* UnreachablePages::find(const Url& url) const {
  if (!is_unreachable_page(url) || !url.query || !url.query->starts_with("t=")) return nullptr;
  std::string_view token = std::string_view(*url.query).substr(2);
  // The whole rest of the query must equal a kept token, so "t=TOKEN&x=1" finds nothing.
  for (const auto& [kept, state] : shown_)
    if (kept == token) return &state;
  return nullptr;
}

const UnreachableState* UnreachablePages::find(std::string_view address) const {
  auto url = parse_url(address);
  return url.ok() ? find(url.value()) : nullptr;
}

std::chrono::milliseconds retry_delay(unsigned attempt) {
  constexpr std::chrono::milliseconds kFirst{1500}, kLongest{30000};
  auto delay = kFirst;
  // Waits run 1500, 3000, 6000, 12000, 24000 ms; the next doubling gives 48000, which the min
  // below cuts to 30000. Stopping at the limit keeps a large `attempt` from overflowing the delay.
  for (unsigned i = 0; i < attempt && delay < kLongest; ++i) delay *= 2;
  return std::min(delay, kLongest);
}

}  // namespace zelvo
