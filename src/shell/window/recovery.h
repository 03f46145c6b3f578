// The panel window's recovery of the page's process.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>

namespace zelvo::shell {

class Navigator;
class PanelWindow;

// When the page's process ends: reload, or after a second end in a short time, explain it.
class Recovery {
 public:
  Recovery(PanelWindow& window, Navigator& navigator);
  ~Recovery();
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;

 private:
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  PanelWindow& window_;
  Navigator& navigator_;
  std::optional<std::chrono::steady_clock::time_point> last_crash_;
};

}  // namespace zelvo::shell
