// The panel window object: makes the GTK window, the web view inside an overlay and every part,
// keeps the top document's address and the page's event listeners, and lets the owner know when
// the window is gone.
#include "shell/window/panel_window.h"

#include "core/system/process.h"
#include "shell/guarded.h"
#include "shell/window/closing.h"
#include "shell/window/downloads.h"
#include "shell/window/keys.h"
#include "shell/window/navigation.h"
#include "shell/window/notice.h"
#include "shell/window/permissions.h"
#include "shell/window/recovery.h"

namespace zelvo::shell {
namespace {

constexpr char kLocalPrefix[] = "zelvo://localhost/";

}  // namespace

PanelWindow::PanelWindow(GtkApplication* app, WebKitWebContext* context, const WindowOptions& wanted,
                         const std::vector<std::string_view>& shell_scripts)
    : label_(wanted.label), app_(app), trust_(wanted.trust) {
  auto* window = GTK_WINDOW(gtk_application_window_new(app));
  window_ = hold(window);
  gtk_window_set_title(window, wanted.title.c_str());
  gtk_window_set_default_size(window, wanted.width, wanted.height);
  if (wanted.min_width > 0 || wanted.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = wanted.min_width;
    hints.min_height = wanted.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (wanted.maximized) gtk_window_maximize(window);

  auto content = adopt(webkit_user_content_manager_new());
  auto add_script = [&](std::string_view source) {
    UserScriptPtr script(webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  };
  // The shell's own scripts come first, so that the program's scripts find the page API.
  for (auto source : shell_scripts) add_script(source);
  for (const auto& source : wanted.init_scripts) add_script(source);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(), nullptr));
  view_ = hold(view);
  // Until the first page draws, the view shows the theme's window colour rather than white, as a
  // browser's window does. The start page is local, arrives at once and is white by design.
  if (!wanted.local) {
    GdkRGBA colour;
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(GTK_WIDGET(window)), "theme_bg_color", &colour)) {
      colour.alpha = 1;  // the engine draws an opaque or a fully clear background only
      webkit_web_view_set_background_color(view, &colour);
      themed_background_ = true;
    }
  }
  // The overlay carries what the shell draws over the page (notices, the find bar).
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(overlay_));
  // A development build's only: the standard build offers no web inspector.
  if (wanted.developer_tools) webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  // Counted before any part sees them; the key handler of the keys ends the signal's run.
  g_signal_connect(window, "key-press-event", G_CALLBACK(&PanelWindow::on_press), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&PanelWindow::on_press), this);
  // What judges the first load comes before it: where a navigation may go, what a failed load
  // shows, where a download goes, what the page may ask for.
  navigator_ = std::make_unique<Navigator>(*this);
  recovery_ = std::make_unique<Recovery>(*this, *navigator_);
  downloads_ = std::make_unique<Downloads>(*this);
  permissions_ = std::make_unique<Permissions>(*this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&PanelWindow::on_load_changed), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&PanelWindow::on_destroy), this);
  closing_ = std::make_unique<Closing>(*this);

  // The load starts the engine's web process, whose start then overlaps the rest of the window's
  // making; nothing of the load reaches the parts before the loop runs again.
  std::string address = wanted.local ? std::string(kLocalPrefix) + wanted.address : wanted.address;
  webkit_web_view_load_uri(view, address.c_str());
  keys_ = std::make_unique<KeyActions>(*this);
  gtk_widget_show_all(GTK_WIDGET(window));
  // The keys start in the page, as in a browser: the first Tab reaches its first element.
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

PanelWindow::~PanelWindow() {
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  // The parts go first, in the reverse order of their making.
  keys_.reset();
  closing_.reset();
  permissions_.reset();
  downloads_.reset();
  recovery_.reset();
  navigator_.reset();
  zoom_notice_.reset();
  notice_.reset();
  if (!gone_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

NoticeBar& PanelWindow::notice() {
  if (!notice_) notice_ = std::make_unique<NoticeBar>(*this, NoticeBar::Place::Bottom);
  return *notice_;
}

NoticeBar& PanelWindow::zoom_notice() {
  if (!zoom_notice_) zoom_notice_ = std::make_unique<NoticeBar>(*this, NoticeBar::Place::Top);
  return *zoom_notice_;
}

void PanelWindow::focus_next_part() {
  GtkWidget* view = GTK_WIDGET(view_.get());
  GtkWidget* find = GTK_WIDGET(keys_->find_bar());
  // Each part that is shown, in order, with the way the keys enter it.
  struct Part {
    GtkWidget* within;
    std::function<bool()> enter;
  };
  std::vector<Part> parts{{view, [&] {
                             gtk_widget_grab_focus(view);
                             return true;
                           }}};
  if (find && gtk_revealer_get_reveal_child(GTK_REVEALER(find)))
    parts.push_back({find, [&] {
                       gtk_widget_grab_focus(GTK_WIDGET(keys_->find_entry()));
                       return true;
                     }});
  if (notice_ && notice_->shown_text()) parts.push_back({notice_->notification(), [&] { return notice_->take_focus(); }});
  GtkWidget* focus = gtk_window_get_focus(window_.get());
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (focus && (focus == parts[i].within || gtk_widget_is_ancestor(focus, parts[i].within))) at = i;
  for (std::size_t step = 1; step <= parts.size(); ++step)
    if (parts[(at + step) % parts.size()].enter()) return;
}

void PanelWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  guarded("load-changed", [&] {
    auto* window = static_cast<PanelWindow*>(self);
    // Made before the first notice, so that a screen reader knows it when it shows.
    if (event == WEBKIT_LOAD_STARTED) window->notice();
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // From the first document on, a page without a background colour is white, as in a browser.
    // At its commit the engine still shows what it drew before (the theme's colour) until the new
    // document first paints, and that first paint already has white beneath it.
    if (window->themed_background_) {
      static constexpr GdkRGBA kWhite{1, 1, 1, 1};
      webkit_web_view_set_background_color(view, &kWhite);
      window->themed_background_ = false;
    }
    const char* uri = webkit_web_view_get_uri(view);
    window->top_address_ = uri ? std::optional<std::string>(uri) : std::nullopt;
    // A new document has none of the old one's listeners.
    window->listeners_.clear();
  });
}

// A press of the user's own, which no page can make: a double click's second event is no new one.
gboolean PanelWindow::on_press(GtkWidget*, GdkEvent* event, gpointer self) {
  auto type = gdk_event_get_event_type(event);
  if (type == GDK_KEY_PRESS || type == GDK_BUTTON_PRESS) ++static_cast<PanelWindow*>(self)->presses_.received;
  return FALSE;
}

void PanelWindow::on_destroy(GtkWidget*, gpointer self) {
  guarded("destroy", [&] {
    auto* window = static_cast<PanelWindow*>(self);
    window->gone_ = true;
    window->top_address_.reset();
    window->listeners_.clear();
    if (window->on_gone) window->on_gone(*window);
  });
}

void open_outside(std::string_view address) {
  // Warning: the opener runs whatever the desktop registered for a scheme; only the schemes that
  // trust lets through get that far.
  if (!opener_may_take(address)) return;
  (void)start_detached({{"xdg-open", std::string(address)}, true, true});
}

void open_folder(const std::string& path) {
  if (path.empty() || path[0] != '/') return;
  (void)start_detached({{"xdg-open", path}, true, true});
}

}  // namespace zelvo::shell
