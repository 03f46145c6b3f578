// Permission requests of pages: trust answers each one (geolocation for our own origins, through
// the engine's own interface); every other request is refused, the same way every time.
#include "shell/window/permissions.h"

#include "shell/guarded.h"
#include "shell/window/panel_window.h"

namespace zelvo::shell {

Permissions::Permissions(PanelWindow& window) : window_(window) {
  g_signal_connect(window_.view(), "permission-request", G_CALLBACK(&Permissions::on_permission_request), this);
}

Permissions::~Permissions() { g_signal_handlers_disconnect_by_data(window_.view(), this); }

gboolean Permissions::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  // A failure refuses, as for every request that is not granted.
  bool allow = guarded("permission-request", false, [&] {
    auto* permissions = static_cast<Permissions*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    // The engine names no requesting frame for geolocation; the top document is asked for, and
    // frames need the page's own permission policy to ask at all.
    auto kind = WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) ? PermissionKind::Geolocation : PermissionKind::Other;
    return may_grant(permissions->window_.trust(), kind, uri ? std::optional<std::string_view>(uri) : std::nullopt);
  });
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace zelvo::shell
