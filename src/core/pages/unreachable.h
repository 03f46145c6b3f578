// The program's own page for a panel that cannot be reached: its texts in the user's language,
// the pages one window has shown, and when it tries again.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trust/local_origin.h"
#include "core/url/url.h"

namespace zelvo {

// Why a page is shown; the page words its heading after it.
enum class Unreachable {
  NoAnswer,     // no name, no connection, no answer in time
  Certificate,  // the server's TLS certificate was refused
  Crashed,      // the page's process ended twice in a short time
};

// What the page says went wrong: a closed set, worded by the page's table. The shell maps what
// the engine reported onto it; no free text reaches the page.
enum class UnreachableReason {
  NoAnswer,          // anything the rows below do not name
  NameNotFound,
  Refused,
  TimedOut,
  NetworkDown,
  PortBlocked,  // the engine never connects to the address's port (a port of another protocol)
  CertificateRefused,  // a refused certificate whose flags name none of the rows below
  CertificateIssuer,
  CertificateHost,
  CertificateNotYetValid,
  CertificateExpired,
  CertificateRevoked,
  CertificateInsecure,
  CertificateUnchecked,
  ProcessStopped,
  ProcessOutOfMemory,
};

// What the page says of a reason, in the user's language.
std::string reason_text(UnreachableReason reason);

// What one showing of the page tells: all of it comes from the program.
struct UnreachableState {
  Unreachable kind = Unreachable::NoAnswer;
  std::string address;  // the failed address
  std::vector<UnreachableReason> reasons;
  std::chrono::milliseconds next_try{0};

  bool same_failure(const UnreachableState& other) const {
    return kind == other.kind && address == other.address && reasons == other.reasons;
  }
};

// The page's text: `html` (builtin/unreachable.html) with every "{{name}}" replaced by the
// state's or the table's text in the user's language (and "{{lang}}", "{{dir}}" by that
// language's tag and direction), escaped for HTML text and attribute values alike.
std::string unreachable_page(std::string_view html, const UnreachableState& state);

// Whether the engine refuses to connect to `address` by its own rule: an http or https address
// on a port of another protocol (the "bad ports" of the WHATWG Fetch Standard). The engine then
// shows an empty page in its place, and the window shows this page instead.
bool engine_refuses_port(std::string_view address);

// The pages that one window has shown, by the token in their address, newest last. The token
// is the only thing the page's address carries; its content comes from here, so that history
// can bring a page back as it was and no page can make one up.
class UnreachablePages {
 public:
  // Older pages than the newest this many are forgotten; history that reaches them finds none.
  static constexpr std::size_t kKept = 16;

  // The address of the page for `state`. When the newest page shows the same failure it is
  // updated and keeps its address, so that a failed retry does not add to the history.
  std::string show(UnreachableState state);
  // The state of the page at `url`, when it is one that was shown and is still kept.
  const UnreachableState* find(const Url& url) const;
  const UnreachableState* find(std::string_view address) const;

 private:
  std::deque<std::pair<std::string, UnreachableState>> shown_;  // token, state
};

// The wait before try number `attempt` (0 for the first after the failure): about two seconds,
// doubling, never more than thirty.
std::chrono::milliseconds retry_delay(unsigned attempt);

// A second end of the page's process within this time shows the page instead of reloading again.
inline constexpr std::chrono::seconds kCrashWindow{10};

}  // namespace zelvo
