/*
 * Turns what the engine reported about a call into a caller, or into the reason there is none.
 * Both the calling document and the top document are reduced to their origins by page_of before
 * they are compared or stored.
 */
#include "core/trust/caller.h"

#include "core/trust/local_origin.h"

namespace zelvo {

Result<CallerPage> page_of(std::string_view origin_or_address) {
  auto url = parse_url(origin_or_address);
  if (!url) return Error{"not a URL: " + url.error()};
  const Url& u = url.value();
  // Warning: only host "localhost" without port or user is the local origin.
  if (u.scheme == kLocalScheme) {
    // A local page carries an empty URL, so code that compares pages must look at `local` too.
    if (is_local_origin(u)) return CallerPage{true, {}};
    return Error{"not the local origin"};
  }
  std::string origin = u.origin();
  // An opaque origin names no site that a grant could be matched against.
  if (origin == "null") return Error{"opaque origin"};
  // The origin itself, so that a grant is judged by scheme, host and port only.
  auto parsed = parse_url(origin);
  if (!parsed) return Error{"not a URL: " + parsed.error()};
  return CallerPage{false, std::move(parsed.value())};
}

Result<Caller> identify_caller(const CallFacts& facts) {
  if (!facts.window) return Error{"not sent by a window of the shell"};
  if (!facts.origin) return Error{"no origin"};
  if (facts.method != "POST") return Error{"not a POST"};
  if (!facts.top_address) return Error{"no document in the window"};
  auto page = page_of(*facts.origin);
  if (!page) return Error{page.error()};
  auto top = page_of(*facts.top_address);
  if (!top) return Error{"top document: " + top.error()};
  // Checked only when the engine says that the top frame called. When that is unknown the call may
  // come from a frame, whose origin can rightly differ from the top document's.
  if (facts.top_frame.value_or(false) &&
      (page.value().local != top.value().local || page.value().url.origin() != top.value().url.origin()))
    return Error{"not the top document's origin"};
  return Caller{std::string(*facts.window), std::string(*facts.window), std::move(page.value()),
                std::move(top.value())};
}

}  // namespace zelvo
