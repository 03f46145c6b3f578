// Permission requests of pages: geolocation for our own origins, through the engine's own
// interface; every other request is refused, the same way every time.
#include "desktop.h"
#include "guarded.h"

namespace zelvo::shell {
namespace {

struct PermissionPolicy {
  std::shared_ptr<const Trust> trust;
};

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  // A failure refuses, as for every request that is not granted.
  bool allow = guarded("permission-request", false, [&] {
    auto* policy = static_cast<PermissionPolicy*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    // The engine names no requesting frame for geolocation; the top document is asked for, and
    // frames need the page's own permission policy to ask at all.
    auto kind = WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) ? PermissionKind::Geolocation : PermissionKind::Other;
    return may_grant(*policy->trust, kind, uri ? std::optional<std::string_view>(uri) : std::nullopt);
  });
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void attach_permissions(WebKitWebView* view, std::shared_ptr<const Trust> trust) {
  auto* policy = new PermissionPolicy{std::move(trust)};
  g_object_set_data_full(G_OBJECT(view), "zelvo-permissions", policy,
                         +[](gpointer p) { delete static_cast<PermissionPolicy*>(p); });
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), policy);
}

}  // namespace zelvo::shell
