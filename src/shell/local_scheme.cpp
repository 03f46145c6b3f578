// The local scheme (zelvo://localhost/): the built-in pages and the asset table, served only
// under the local origin that trust names.
#include "core/pages/embedded.h"
#include "core/pages/unreachable.h"
#include "shell/guarded.h"
#include "shell/scheme_io.h"
#include "shell/shell_app.h"
#include "shell/window/navigation.h"

namespace zelvo::shell {

void ShellApp::on_local_request(WebKitURISchemeRequest* request, gpointer self) {
  guarded("local page", [&] {
    try {
      static_cast<ShellApp*>(self)->serve_local(request);
    } catch (const std::exception& e) {
      respond(request, 500, "text/plain", e.what(), nullptr);
    }
  });
}

void ShellApp::serve_local(WebKitURISchemeRequest* request) {
  // Only the local origin serves the built-in pages: host "localhost", no port, no user.
  auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  if (!url || !is_local_origin(url.value())) return respond(request, 404, "text/plain", "not found", nullptr);
  if (is_unreachable_page(url.value())) {
    // Its content is what the window's program showed under this address, never the address's
    // own text; an address the window did not show finds nothing.
    PanelWindow* window = window_for(webkit_uri_scheme_request_get_web_view(request));
    const UnreachableState* state = window ? window->navigator().unreachable_state(url.value()) : nullptr;
    if (!state) return respond(request, 404, "text/plain", "not found", nullptr);
    return respond_own_page(request, unreachable_page(embedded::kUnreachablePage, *state));
  }
  GCharPtr path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
  auto served = ctx_.assets.serve(path ? path.get() : "");
  if (!served) return respond(request, 404, "text/plain", served.error(), nullptr);
  // The built-in pages are UTF-8 text; without the charset the engine would read them as
  // Latin-1.
  std::string type = served.value().mime_type;
  if (type.starts_with("text/") || type == "application/javascript") type += "; charset=utf-8";
  respond(request, 200, type, std::move(served.value().body), nullptr);
}

}  // namespace zelvo::shell
