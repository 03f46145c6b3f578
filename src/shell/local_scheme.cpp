// The local scheme (zelvo://localhost/): the built-in pages and the asset table, served only
// under the local origin that trust names.
#include "embedded.h"
#include "guarded.h"
#include "scheme_io.h"
#include "shell_app.h"
#include "unreachable.h"

namespace zelvo::shell {
namespace {

// The built-in page for a panel that cannot be reached, or nothing when `path` is not its path.
const std::string_view* builtin_page(std::string_view path) {
  return path == kUnreachablePath ? &embedded::kUnreachablePage : nullptr;
}

}  // namespace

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
  GCharPtr path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
  if (auto* page = builtin_page(path ? path.get() : "")) {
    return respond(request, 200, "text/html; charset=utf-8", std::string(*page), nullptr);
  }
  auto served = ctx_.assets.serve(path ? path.get() : "");
  if (!served) return respond(request, 404, "text/plain", served.error(), nullptr);
  // The built-in pages are UTF-8 text; without the charset the engine would read them as
  // Latin-1.
  std::string type = served.value().mime_type;
  if (type.starts_with("text/") || type == "application/javascript") type += "; charset=utf-8";
  respond(request, 200, type, std::move(served.value().body), nullptr);
}

}  // namespace zelvo::shell
