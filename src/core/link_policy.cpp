#include "link_policy.h"

#include "url.h"

namespace zelvo {
namespace {

bool openable_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

bool web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Schemes whose documents the engine itself keeps in bounds (no handler outside it runs).
bool engine_scheme(std::string_view scheme) { return scheme == "about" || scheme == "blob" || scheme == "data"; }

}  // namespace

bool opener_may_take(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return false;
  const auto& u = url.value();
  if (web_scheme(u.scheme)) return u.host && !u.host->empty();
  return openable_scheme(u.scheme);
}

LinkAction decide_link(const OwnOrigins& own, const LinkRequest& request) {
  auto parsed = parse_url(request.address);
  if (!parsed) return LinkAction::Drop;
  const Url& url = parsed.value();

  if (request.kind == Navigation::NewWindow) {
    // window.open without a user action stays blocked.
    if (!request.user_gesture) return LinkAction::Drop;
    return opener_may_take(request.address) ? LinkAction::OpenOutside : LinkAction::Drop;
  }

  if (url.scheme == "mailto" || url.scheme == "tel") {
    // They cannot load in a window. A frame's script must not start the desktop's mail or
    // phone program by itself; the top document may, as a browser's address bar would.
    if (!request.top_frame && request.kind != Navigation::UserLink) return LinkAction::Drop;
    return LinkAction::OpenOutside;
  }

  if (web_scheme(url.scheme)) {
    if (request.top_frame && request.kind == Navigation::UserLink && !own.contains(url))
      return opener_may_take(request.address) ? LinkAction::OpenOutside : LinkAction::Drop;
    return LinkAction::Load;
  }

  if (is_local_origin(url) || engine_scheme(url.scheme)) return LinkAction::Load;
  return LinkAction::Drop;
}

}  // namespace zelvo
