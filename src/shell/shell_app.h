// Inside the window shell: the application object that the files of this layer share. It owns
// the loop, the engine's context with the shell's address schemes (local pages, page calls), the panel windows and the
// update session's holder; app.cpp makes and runs it, ipc_scheme.cpp serves page calls, local_scheme.cpp the
// built-in pages, page_events.cpp delivers events.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/desktop/sandbox.h"
#include "shell/gobject_ptr.h"
#include "shell/window/panel_window.h"
#include "shell/window_shell.h"

namespace zelvo::shell {

class ShellApp;

// What commands, their threads and posted closures hold of the application. A thread may
// outlive it (the exit timer of an update, when the window is closed meanwhile): once the
// application is gone the handle answers emits with an error and drops exit requests, as the
// process is ending anyway.
class Handle final : public AppHandle, public std::enable_shared_from_this<Handle> {
 public:
  explicit Handle(ShellApp* app) : app_(app) {}
  Status emit(std::string_view event, const Json& payload) override;
  void request_exit(int status) override;
  void will_exit() override;
  void detach();

 private:
  void quit(int status);

  // Recursive: a native listener may emit again from inside an emit.
  std::recursive_mutex mutex_;
  ShellApp* app_;
};

class ShellApp final : public App, public WindowServices {
 public:
  ShellApp(ShellContext context, ProgramCommands handler, SetupHook setup, std::optional<InstanceOwner> owner,
           std::unique_ptr<SandboxProbe> sandbox_probe);
  ~ShellApp() override;

  Result<int, StartupFailure> run() override;
  bool hold_update_slot(std::unique_ptr<UpdateSlot> slot) override;
  std::shared_ptr<AppHandle> handle() override { return handle_; }
  void listen(std::string event, std::function<void(const Json&)> listener) override;
  Status create_window(const WindowOptions& window) override;
  PanelWindow* window_named(std::string_view label) override;

  // On the UI thread: to native listeners, then to the listening documents.
  Status emit(std::string_view event, const Json& payload);

  bool on_ui_thread() const { return g_main_context_is_owner(g_main_context_default()); }
  bool loop_ended() const { return loop_ == Loop::Ended; }
  bool loop_started() const { return loop_ != Loop::NotStarted; }
  void quit(int status);
  // From now on a second start is told that this program is ending.
  void will_exit() { ending_ = true; }

  // The window services of the command table.
  Result<std::string> title(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<std::pair<int, int>> inner_size(std::string_view label) override;
  Status toggle_maximize(std::string_view label) override;
  Status listen(std::string_view label, std::int64_t id, std::string event) override;
  Status unlisten(std::string_view label, std::int64_t id) override;

 private:
  void on_activate();
  void set_up_spelling_after_first_load(WebKitWebView* view);
  PanelWindow* window_for(WebKitWebView* view);
  // The window that a second start brings to the front: the first one still open.
  GtkWindow* first_window();
  Result<PanelWindow*> open_window(std::string_view label);

  // The command scheme (calls/ipc_scheme.cpp).
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  void serve_call(WebKitURISchemeRequest* request, std::function<void(Result<Json>)> answer);
  // An admitted call, whichever way it came: to the program's commands or the shell's services
  // (calls/page_calls.cpp). With `events_with_answer` (the page API of a top document asks so),
  // the events that the call emits for its caller's window until it is answered travel in its
  // answer instead, as {"events": [[name, listener ids, payload], ...], "value": the call's
  // value}, and the page API delivers them before it resolves the call. Honoured only for a
  // caller of the top document's origin; for any other, or an answer that is an error, the
  // events go as usual.
  void run_call(std::string_view name, Caller caller, const Payload& payload, std::function<void(Result<Json>)> answer,
                bool events_with_answer = false);
  // Delivers one event to the listeners `ids` of the window's top document by a script.
  static void deliver_by_script(PanelWindow& window, std::string_view event, const Json& ids, const Json& payload);
  // Calls sent as engine messages by the program's web-process extension (calls/call_messages.cpp).
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  void serve_message_call(WebKitWebView* view, WebKitUserMessage* message,
                          std::function<void(Result<Json>)> answer);
  // A development build writes why a call was refused on the console of the page in `view`; the
  // call's answer stays what it is. A standard build does nothing here.
  void explain_refusal(WebKitWebView* view, std::string_view name, const CallFacts& facts);
  void allow_dev_certificate();
  // The local scheme (local_scheme.cpp).
  static void on_local_request(WebKitURISchemeRequest* request, gpointer self);
  void serve_local(WebKitURISchemeRequest* request);

  ShellContext ctx_;
  AppIdentity identity_;
  ProgramCommands handler_;
  SetupHook setup_;
  std::unique_ptr<UpdateSlot> update_slot_;
  GObjectPtr<GtkApplication> gapp_;
  WebKitWebContext* web_context_ = nullptr;  // the program's one context, lives as long as the program
  std::vector<std::unique_ptr<PanelWindow>> windows_;
  std::shared_ptr<Handle> handle_;
  std::map<std::string, std::vector<std::function<void(const Json&)>>> native_listeners_;
  static constexpr std::size_t kKeptBodyCapacity = 16u << 20;
  std::string call_body_;
  enum class Loop { NotStarted, Running, Ended };
  std::atomic<Loop> loop_{Loop::NotStarted};
  bool setup_done_ = false;
  std::optional<StartupFailure> setup_failure_;
  bool exit_requested_ = false;
  int exit_status_ = 0;
  std::optional<InstanceOwner> owner_;
  std::atomic<bool> ending_{false};
  // Read, and the engine's sandbox decided, just before the first web view is made.
  std::unique_ptr<SandboxProbe> sandbox_probe_;
  // The events kept for the answer of the call that runs now (see run_call), if any.
  struct EventsForAnswer {
    PanelWindow* window;
    Json events = Json::array();
    bool answered = false;
  };
  std::shared_ptr<EventsForAnswer> events_for_answer_;
  // Spell-checking is set up once, after the first page of the first window has loaded, when
  // page calls have paused (set_up_spelling_after_first_load).
  static constexpr guint kSpellingDelayMs = 1000;
  static constexpr guint kSpellingQuietMs = 500;
  static constexpr int kSpellingMaxTries = 10;
  int spelling_tries_ = 0;
  bool spelling_pending_ = true;
  guint spelling_timer_ = 0;
  gint64 last_call_us_ = 0;  // when the last page call came, on the monotonic clock
};

// The engine's context of the program, made on the first call and kept for the program's life.
// Its data and cache folders are named explicitly (data_folder(), and the same name under
// $XDG_CACHE_HOME): the engine would name them after the program name.
WebKitWebContext* program_web_context();

// The folder of the running program, read from the kernel, never from the environment.
std::string program_folder();

// The folder of the program's web-process extension where the program is installed (beside
// its own executable), if it is there; use_call_extension hands it to the engine, which then
// loads it into every web process, inside the engine's sandbox too.
std::optional<std::string> call_extension_folder();
void use_call_extension(WebKitWebContext* context);

// Cookies persist in an SQLite store in the engine's data folder of the program.
void make_cookies_persistent(WebKitWebContext* context);

}  // namespace zelvo::shell
