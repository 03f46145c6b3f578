// The panel window: one object that owns the GTK window, its web view and the parts that make it
// a desktop app's window as a browser tab is one for its user (links that leave, its own page when
// the panel cannot be reached, recovery of the page's process, downloads, the usual keys, asking
// the page before closing, permission requests, notices). Every part is a member; its signal
// handlers reach it through the object and are disconnected when it goes. Every decision that a
// part takes is asked of core's trust module.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gobject_ptr.h"
#include "core/trust/trust.h"
#include "core/pages/unreachable.h"
#include "window_shell.h"

namespace zelvo::shell {

class PanelWindow;

// A notice drawn by the shell over the web view for a few seconds.
struct Notice {
  std::string text;
  std::string folder;  // when set, the notice offers a button that opens this folder
  std::chrono::milliseconds shown{12000};
};

class NoticeBar {
 public:
  explicit NoticeBar(GtkOverlay* overlay);
  ~NoticeBar();
  NoticeBar(const NoticeBar&) = delete;
  NoticeBar& operator=(const NoticeBar&) = delete;
  void show(const Notice& notice);
  void hide();
  // What the notice shows now: its text, or nothing when it is hidden.
  std::optional<std::string> shown_text() const;
  GtkLabel* label() const { return label_.get(); }

 private:
  // Owned by the overlay; held so that they outlast the window for as long as this does.
  GObjectPtr<GtkRevealer> revealer_;
  GObjectPtr<GtkLabel> label_;
  GObjectPtr<GtkButton> open_;
  GObjectPtr<GtkWidget> close_;
  std::string folder_;
  guint hide_source_ = 0;
};

// Links, new windows, the page of our own for an unreachable panel with its retries, and the
// context menu.
class Navigator {
 public:
  explicit Navigator(PanelWindow& window);
  ~Navigator();
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  // Reload, or when the window shows the unreachable page, try the failed address again now.
  void reload_or_retry(bool bypass_cache);
  void show_unreachable(Unreachable why, std::string address, std::vector<UnreachableReason> reasons);
  void retry_now();
  bool showing_unreachable() const;
  const std::string& failed_address() const { return failed_address_; }
  // What the unreachable page at `url` shows, when this window showed it and still keeps it.
  const UnreachableState* unreachable_state(const Url& url) const { return pages_.find(url); }

  // How the navigation to `address` that the window let go most recently began, and whether its
  // response decides where it goes; the engine names no navigation at a response.
  struct Begun {
    std::string address;
    Start start;
    bool at_response = false;
    std::string followed;  // the address the user followed, before any redirect
  };
  const Begun* begun(std::string_view address) const;
  // A download that a response decision allowed; the engine starts it next.
  void approve_download(std::string address);
  // Whether `address` was allowed at its response, once.
  bool take_approved(std::string_view address);

  // Sees every navigation question put to trust and its answer, after it is given.
  std::function<void(const LinkRequest&, LinkAction)> link_observer;
  std::function<void(const ResponseFacts&, ResponseAction)> response_observer;

 private:
  struct Signals;
  void arm_retry();
  void cancel_retry();
  LinkAction decide(const LinkRequest& request);
  Start start_of(WebKitNavigationAction* action) const;
  void begin(const LinkRequest& request, bool at_response);

  static constexpr std::size_t kBegunKept = 32;
  std::deque<Begun> begun_;
  std::deque<std::string> approved_;

  PanelWindow& window_;
  GObjectPtr<GSimpleAction> open_link_outside_;
  // The writing direction of the focused editable text, from its context menu.
  GObjectPtr<GSimpleAction> left_to_right_;
  GObjectPtr<GSimpleAction> right_to_left_;
  std::string failed_address_;
  UnreachablePages pages_;
  // The address of the unreachable page last asked of the engine, until its navigation is decided.
  std::string own_load_;
  unsigned attempts_ = 0;
  guint retry_source_ = 0;
};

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

// Downloads into the user's download folder, under a free name, written under a temporary name
// and renamed when complete; a notice tells how each ended.
class Downloads {
 public:
  explicit Downloads(PanelWindow& window);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  struct Download;

 private:
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  void finished(Download* download);
  friend struct Download;

  PanelWindow& window_;
  std::list<std::unique_ptr<Download>> active_;
};

// The keys every app has, as window actions with accelerators.
class KeyActions {
 public:
  explicit KeyActions(PanelWindow& window);
  ~KeyActions();
  KeyActions(const KeyActions&) = delete;
  KeyActions& operator=(const KeyActions&) = delete;

  // Runs the action of that name as its key would; false when there is none.
  bool activate(std::string_view name);
  bool fullscreen() const { return fullscreen_; }
  GtkRevealer* find_bar() const { return find_bar_; }
  GtkSearchEntry* find_entry() const { return find_entry_.get(); }
  // The count of matches beside the search text; empty while there is no search text.
  GtkLabel* find_count() const { return find_count_.get(); }

  struct Row;
  struct Binding {
    KeyActions* keys;
    const Row* row;
  };

 private:
  struct Signals;
  void make_find_bar();
  void close_find_bar();
  void set_enabled(const char* name, bool enabled);

  PanelWindow& window_;
  std::vector<Binding> bindings_;
  std::vector<GObjectPtr<GSimpleAction>> actions_;
  // Owned by the overlay; held so that their handlers can be disconnected after the window went.
  GtkRevealer* find_bar_ = nullptr;
  GObjectPtr<GtkRevealer> find_bar_ref_;
  GObjectPtr<GtkSearchEntry> find_entry_;
  GObjectPtr<GtkLabel> find_count_;
  GObjectPtr<GtkWidget> find_previous_;
  GObjectPtr<GtkWidget> find_next_;
  GObjectPtr<GtkWidget> find_close_;
  bool fullscreen_ = false;
};

// Closing asks the page first (its beforeunload guard), and a second request closes; a page's own
// window.close() is ignored. Script dialogs name the page's host, and a page that keeps showing
// them can be stopped.
class Closing {
 public:
  explicit Closing(PanelWindow& window);
  ~Closing();
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

  // Whether the page has been asked and has not answered yet.
  bool asked() const { return asked_; }

  struct Dialog;

 private:
  struct Signals;
  void dialog_gone(Dialog* dialog);

  void close_dialogs();

  PanelWindow& window_;
  bool page_let_go_ = false;
  bool asked_ = false;
  std::list<std::unique_ptr<Dialog>> dialogs_;
  // This top document's dialogs: when they were shown, and whether the user stopped them.
  std::vector<Clock::time_point> shown_;
  bool stopped_ = false;
};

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

  // Made when it is first shown.
  NoticeBar& notice();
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
