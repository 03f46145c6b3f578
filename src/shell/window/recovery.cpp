// Recovery of the page's process for the panel window: a reload, or the page of our own after a
// second end in a short time.
#include "shell/window/recovery.h"

#include <chrono>
#include <string>

#include "shell/guarded.h"
#include "shell/window/navigation.h"
#include "shell/window/panel_window.h"

namespace zelvo::shell {

using Clock = std::chrono::steady_clock;

Recovery::Recovery(PanelWindow& window, Navigator& navigator) : window_(window), navigator_(navigator) {
  g_signal_connect(window_.view(), "web-process-terminated", G_CALLBACK(&Recovery::on_web_process_terminated), this);
}

Recovery::~Recovery() { g_signal_handlers_disconnect_by_data(window_.view(), this); }

void Recovery::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  guarded("web-process-terminated", [&] {
    auto* recovery = static_cast<Recovery*>(self);
    Navigator& nav = recovery->navigator_;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto now = Clock::now();
    bool again = recovery->last_crash_ && now - *recovery->last_crash_ < kCrashWindow;
    recovery->last_crash_ = now;
    std::string address =
        nav.showing_unreachable() ? nav.failed_address() : std::string(webkit_web_view_get_uri(view) ?: "");
    if (!again) {
      if (nav.showing_unreachable()) nav.retry_now();
      else webkit_web_view_reload(view);
      return;
    }
    // Twice in a short time: a page that brings its process down would do it again in a loop.
    nav.show_unreachable(Unreachable::Crashed, address,
                         {reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? UnreachableReason::ProcessOutOfMemory
                                                                             : UnreachableReason::ProcessStopped});
  });
}

}  // namespace zelvo::shell
