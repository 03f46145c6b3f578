// The panel window: one object that owns the GTK window, its web view and the parts that make it
// a desktop app's window as a browser tab is one for its user (links that leave, its own page when
// the panel cannot be reached, recovery of the page's process, downloads, the usual keys, asking
// the page before closing, permission requests, notices). Every part is a member; its signal
// handlers reach it through the object and are disconnected when it goes. Every decision that a
// part takes is asked of core's trust module. Each part has a header of its own beside this one.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/trust/trust.h"
#include "shell/gobject_ptr.h"
#include "shell/window_shell.h"

namespace zelvo::shell {

class Closing;
class Downloads;
class KeyActions;
class Navigator;
class NoticeBar;
class Permissions;
class Recovery;

class PanelWindow {
 public:
  // Makes the window, its web view inside an overlay and every part, and starts loading.
  // `shell_scripts` run in every top-level document before `options.init_scripts`.
  PanelWindow(GtkApplication* app, WebKitWebContext* context, const WindowOptions& options,
              const std::vector<std::string_view>& shell_scripts);
  ~PanelWindow();
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkApplication* app() const { return app_; }
  GtkWindow* window() const { return window_.get(); }
  WebKitWebView* view() const { return view_.get(); }
  GtkOverlay* overlay() const { return overlay_; }
  const Trust& trust() const { return *trust_; }
  // The window has been destroyed; the object stays until its owner lets it go.
  bool gone() const { return gone_; }

  // The address of the document that the top frame last committed: the caller rule judges
  // calls by it, not by an address that a navigation in flight has moved to already.
  const std::optional<std::string>& top_address() const { return top_address_; }
  // Event listeners that the document now in the view registered, by id.
  std::map<std::int64_t, std::string>& listeners() { return listeners_; }

  // The button and key presses that the window received, and what they were used for.
  Presses& presses() { return presses_; }

  // The notices of downloads and such, made hidden when the first load starts, and the short one
  // that tells the zoom level, made when it is first shown.
  NoticeBar& notice();
  NoticeBar& zoom_notice();
  // F6: the keys go to the next part of the window that is shown (the page, the find bar, the
  // notice), as in GNOME's programs.
  void focus_next_part();
  Navigator& navigator() { return *navigator_; }
  KeyActions& keys() { return *keys_; }
  Closing& closing() { return *closing_; }

  // Called once when the window is destroyed.
  std::function<void(PanelWindow&)> on_gone;

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_press(GtkWidget* widget, GdkEvent* event, gpointer self);

  std::string label_;
  GtkApplication* app_;
  std::shared_ptr<const Trust> trust_;
  // Held for the object's life, so that the parts can disconnect from them after the window went.
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  GtkOverlay* overlay_ = nullptr;  // owned by the window
  bool gone_ = false;
  // The view still shows the theme's window colour, which the first document replaces.
  bool themed_background_ = false;
  std::optional<std::string> top_address_;
  std::map<std::int64_t, std::string> listeners_;
  Presses presses_;
  // The parts, made after the widgets and gone before them.
  std::unique_ptr<NoticeBar> notice_;
  std::unique_ptr<NoticeBar> zoom_notice_;
  std::unique_ptr<Navigator> navigator_;
  std::unique_ptr<Recovery> recovery_;
  std::unique_ptr<Downloads> downloads_;
  std::unique_ptr<KeyActions> keys_;
  std::unique_ptr<Closing> closing_;
  std::unique_ptr<Permissions> permissions_;
};

// Hands an address to the desktop's opener when trust allows it; a local folder the shell chose
// goes by open_folder.
void open_outside(std::string_view address);
void open_folder(const std::string& path);

}  // namespace zelvo::shell
