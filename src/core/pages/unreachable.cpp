#include "core/pages/unreachable.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/trust/trust.h"

namespace zelvo {
namespace {

// Every text the page shows, in both languages, once.

struct KindRow {
  Unreachable kind;
  PageWords title, hint;
};
constexpr KindRow kKinds[] = {
    {Unreachable::NoAnswer,
     {"پنل در دسترس نیست", "The panel cannot be reached"},
     {"اتصال شبکه را بررسی کنید. پنجره خودش دوباره تلاش می‌کند.",
      "Check the network connection. The window tries again by itself."}},
    {Unreachable::Certificate,
     {"اتصال امن به پنل برقرار نشد", "A secure connection to the panel could not be made"},
     {"گواهی امنیتی سرور پذیرفته نشد؛ این خطا نادیده گرفته نمی‌شود.",
      "The server's certificate was refused; this is never bypassed."}},
    {Unreachable::Crashed,
     {"صفحه از کار افتاد", "The page stopped working"},
     {"صفحه دو بار پشت سر هم بسته شد. پنجره کمی بعد دوباره تلاش می‌کند.",
      "The page closed twice in a row. The window tries again shortly."}},
};

struct ReasonRow {
  UnreachableReason reason;
  PageWords words;
};
constexpr ReasonRow kReasons[] = {
    {UnreachableReason::NoAnswer, {"پاسخی از سرور نرسید", "No answer came from the server"}},
    {UnreachableReason::NameNotFound, {"نام سرور پیدا نشد", "The server's name could not be found"}},
    {UnreachableReason::Refused, {"سرور اتصال را نپذیرفت", "The server refused the connection"}},
    {UnreachableReason::TimedOut, {"پاسخ سرور بیش از اندازه طول کشید", "The server took too long to answer"}},
    {UnreachableReason::NetworkDown, {"شبکه در دسترس نیست", "The network cannot be reached"}},
    {UnreachableReason::CertificateRefused, {"گواهی سرور پذیرفته نشد", "The server's certificate was refused"}},
    {UnreachableReason::CertificateIssuer,
     {"صادرکنندهٔ گواهی مورد اعتماد نیست", "The certificate's issuer is not trusted"}},
    {UnreachableReason::CertificateHost, {"گواهی برای میزبان دیگری است", "The certificate is for another host"}},
    {UnreachableReason::CertificateNotYetValid, {"گواهی هنوز معتبر نشده است", "The certificate is not valid yet"}},
    {UnreachableReason::CertificateExpired, {"گواهی منقضی شده است", "The certificate has expired"}},
    {UnreachableReason::CertificateRevoked, {"گواهی باطل شده است", "The certificate has been revoked"}},
    {UnreachableReason::CertificateInsecure, {"الگوریتم گواهی ناامن است", "The certificate's algorithm is insecure"}},
    {UnreachableReason::CertificateUnchecked, {"گواهی بررسی نشد", "The certificate could not be checked"}},
    {UnreachableReason::ProcessStopped, {"فرایند صفحه ناگهان متوقف شد", "The page's process stopped unexpectedly"}},
    {UnreachableReason::ProcessOutOfMemory, {"حافظهٔ فرایند صفحه تمام شد", "The page's process ran out of memory"}},
};

// The page's fixed words, under the names of their places in the page.
struct LabelRow {
  std::string_view name;
  PageWords words;
};
constexpr LabelRow kLabels[] = {
    {"address-label", {"نشانی", "Address"}},
    {"reason-label", {"علت", "Reason"}},
    {"retry-label", {"تلاش دوباره", "Retry"}},
    // The page counts down in place of "{n}".
    {"next", {"تلاش دوباره تا {n} ثانیهٔ دیگر", "Trying again in {n} s"}},
};

const KindRow& kind_row(Unreachable kind) {
  auto row = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindRow& r) { return r.kind == kind; });
  if (row == std::end(kKinds)) throw std::logic_error("no texts for an unreachable kind");
  return *row;
}

const PageWords& label(std::string_view name) {
  auto row = std::find_if(std::begin(kLabels), std::end(kLabels), [&](const LabelRow& r) { return r.name == name; });
  if (row == std::end(kLabels)) throw std::logic_error("no text named " + std::string(name));
  return row->words;
}

std::string both(const PageWords& words) { return std::string(words.fa) + " · " + std::string(words.en); }

// Good for text and for quoted attribute values.
void append_escaped(std::string& out, std::string_view text) {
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

std::string placeholder_text(std::string_view name, const UnreachableState& state) {
  const KindRow& kind = kind_row(state.kind);
  if (name == "page-title") return both(kind.title);
  if (name == "title-fa") return std::string(kind.title.fa);
  if (name == "title-en") return std::string(kind.title.en);
  if (name == "hint-fa") return std::string(kind.hint.fa);
  if (name == "hint-en") return std::string(kind.hint.en);
  if (name == "next-fa") return std::string(label("next").fa);
  if (name == "next-en") return std::string(label("next").en);
  if (name == "address") return state.address;
  if (name == "target") return may_retry(state.address) ? state.address : std::string();
  if (name == "retry-seconds") return std::to_string(std::max<long long>(1, (state.next_try.count() + 999) / 1000));
  if (name == "reasons") {
    std::string lines;
    for (auto reason : state.reasons) {
      if (!lines.empty()) lines += '\n';
      lines += both(reason_words(reason));
    }
    return lines;
  }
  return both(label(name));
}

std::string new_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

std::string page_address(std::string_view token) {
  return std::string(kLocalOrigin) + std::string(kUnreachablePath) + "?t=" + std::string(token);
}

}  // namespace

PageWords reason_words(UnreachableReason reason) {
  auto row =
      std::find_if(std::begin(kReasons), std::end(kReasons), [&](const ReasonRow& r) { return r.reason == reason; });
  if (row == std::end(kReasons)) throw std::logic_error("no texts for an unreachable reason");
  return row->words;
}

std::string unreachable_page(std::string_view html, const UnreachableState& state) {
  std::string out;
  out.reserve(html.size() + 512);
  for (;;) {
    auto open = html.find("{{");
    if (open == std::string_view::npos) break;
    auto close = html.find("}}", open);
    if (close == std::string_view::npos) break;
    out.append(html.substr(0, open));
    append_escaped(out, placeholder_text(html.substr(open + 2, close - open - 2), state));
    html.remove_prefix(close + 2);
  }
  out.append(html);
  return out;
}

std::string UnreachablePages::show(UnreachableState state) {
  if (!shown_.empty() && shown_.back().second.same_failure(state)) {
    shown_.back().second = std::move(state);
    return page_address(shown_.back().first);
  }
  shown_.emplace_back(new_token(), std::move(state));
  if (shown_.size() > kKept) shown_.pop_front();
  return page_address(shown_.back().first);
}

const UnreachableState* UnreachablePages::find(const Url& url) const {
  if (!is_unreachable_page(url) || !url.query || !url.query->starts_with("t=")) return nullptr;
  std::string_view token = std::string_view(*url.query).substr(2);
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
  for (unsigned i = 0; i < attempt && delay < kLongest; ++i) delay *= 2;
  return std::min(delay, kLongest);
}

}  // namespace zelvo
