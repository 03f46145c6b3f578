// The panel window's answers to the permission requests of pages.
#pragma once

#include <webkit2/webkit2.h>

namespace zelvo::shell {

class PanelWindow;

// Permission requests of pages, answered by trust.
class Permissions {
 public:
  explicit Permissions(PanelWindow& window);
  ~Permissions();
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;

 private:
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  PanelWindow& window_;
};

}  // namespace zelvo::shell
