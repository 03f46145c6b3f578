#include "window_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "acl.h"
#include "caller.h"
#include "desktop.h"
#include "gobject_ptr.h"
#include "guarded.h"
#include "renderer.h"
#include "scheme_io.h"

namespace zelvo::shell {
namespace {

constexpr char kIpcScheme[] = "zelvo-ipc";
constexpr std::string_view kIpcPrefix = "zelvo-ipc://localhost/";
constexpr char kLocalPrefix[] = "zelvo://localhost/";

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK
  WebKitWebView* view = nullptr;
  // The address of the document that the top frame last committed: the caller rule judges
  // calls by it, not by an address that a navigation in flight has moved to already.
  std::optional<std::string> top_address;
  // Event listeners that the document now in the view registered, by id.
  std::map<std::int64_t, std::string> listeners;
};

struct Reply {
  int status;
  std::string body;
};

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Reply reply_for(const Result<Json>& answer) {
  if (answer) return {200, to_json_text(answer.value())};
  return {400, to_json_text(Json(answer.error()))};
}
Reply reject(std::string text) { return reply_for(Error{std::move(text)}); }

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
  void detach() {
    std::lock_guard lock(mutex_);
    app_ = nullptr;
  }

 private:
  void quit(int status);

  // Recursive: a native listener may emit again from inside an emit.
  std::recursive_mutex mutex_;
  ShellApp* app_;
};

class ShellApp final : public App, public WindowServices {
 public:
  ShellApp(ShellContext context, ProgramCommands handler, SetupHook setup)
      : ctx_(std::move(context)), identity_(app_identity(ctx_)), handler_(handler), setup_(std::move(setup)) {
    handle_ = std::make_shared<Handle>(this);
    // Read by the engine when it makes its first context; no other thread runs yet.
    if (disable_dmabuf_renderer(g_getenv(kDmabufRendererVariable), has_render_node("/dev/dri")))
      g_setenv(kDmabufRendererVariable, "1", FALSE);
    web_context_ = program_web_context();
    auto* security = webkit_web_context_get_security_manager(web_context_);
    webkit_web_context_register_uri_scheme(web_context_, std::string(kLocalScheme).c_str(), &ShellApp::on_local_request,
                                           this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalScheme).c_str());
    // Page calls travel as fetch requests to this scheme. The engine itself writes the calling
    // document's origin into the Origin header, also for child frames and for a document that is
    // being navigated away, so the permission check never relies on anything page script says.
    webkit_web_context_register_uri_scheme(web_context_, kIpcScheme, &ShellApp::on_ipc_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
    make_cookies_persistent(web_context_);
  }

  ~ShellApp() override {
    handle_->detach();
    if (gapp_) g_signal_handlers_disconnect_by_data(gapp_.get(), this);
  }

  Result<int, StartupFailure> run() override {
    gapp_ = adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
    g_signal_connect(gapp_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       guarded("activate", [&] { static_cast<ShellApp*>(self)->on_activate(); });
                     }),
                     this);
    loop_ = Loop::Running;
    auto exit_signals = watch_exit_signals(G_APPLICATION(gapp_.get()));
    int status = g_application_run(G_APPLICATION(gapp_.get()), 0, nullptr);
    unwatch_exit_signals(exit_signals);
    loop_ = Loop::Ended;
    for (auto& entry : windows_) {
      if (entry->window) gtk_widget_destroy(GTK_WIDGET(entry->window));
    }
    if (setup_failure_) return std::move(*setup_failure_);
    return exit_requested_ ? exit_status_ : status;
  }

  StateStore& state() override { return state_; }
  std::shared_ptr<AppHandle> handle() override { return handle_; }

  void listen(std::string event, std::function<void(const Json&)> listener) override {
    native_listeners_[std::move(event)].push_back(std::move(listener));
  }

  Status create_window(const WindowOptions& wanted) override {
    if (!gapp_) return Error{"the application is not running"};
    auto* window = GTK_WINDOW(gtk_application_window_new(gapp_.get()));
    if (!window) return Error{"cannot create window " + wanted.label};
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
    for (auto source : ctx_.page_api_scripts) add_script(source);
    for (const auto& source : wanted.init_scripts) add_script(source);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content.get(), nullptr));
    // The overlay carries what the shell draws over the page (notices, the find bar).
    auto* overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(overlay));
    if (wanted.own_origins) attach_desktop(gapp_.get(), window, overlay, view, wanted.own_origins);

    auto& entry = *windows_.emplace_back(std::make_unique<WindowEntry>());
    entry.label = wanted.label;
    entry.window = window;
    entry.view = view;
    g_signal_connect(view, "load-changed", G_CALLBACK(&ShellApp::on_load_changed), &entry);
    g_signal_connect(window, "destroy", G_CALLBACK(&ShellApp::on_window_destroy), &entry);

    std::string address = wanted.local ? std::string(kLocalPrefix) + wanted.address : wanted.address;
    webkit_web_view_load_uri(view, address.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    return ok_status();
  }

  // On the UI thread: to native listeners, then to the listening documents.
  Status emit(std::string_view event, const Json& payload) {
    if (auto it = native_listeners_.find(std::string(event)); it != native_listeners_.end()) {
      for (auto& listener : it->second) listener(payload);
    }
    std::string head;
    for (auto& entry : windows_) {
      if (!entry->view) continue;
      Json ids = Json::array();
      for (const auto& [id, name] : entry->listeners)
        if (name == event) ids.push_back(id);
      if (ids.empty()) continue;
      if (head.empty()) head = to_json_text(Json(std::string(event)));
      std::string script = "window.__ZELVO_SHELL__&&window.__ZELVO_SHELL__.__deliver(" + head + "," + ids.dump() +
                           "," + to_json_text(payload) + ")";
      webkit_web_view_evaluate_javascript(entry->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
    return ok_status();
  }

  bool on_ui_thread() const { return g_main_context_is_owner(g_main_context_default()); }
  bool loop_ended() const { return loop_ == Loop::Ended; }
  bool loop_started() const { return loop_ != Loop::NotStarted; }

  void quit(int status) {
    exit_status_ = status;
    exit_requested_ = true;
    g_application_quit(G_APPLICATION(gapp_.get()));
  }

  // --- the window services of the command table ---

  Result<std::string> title(std::string_view label) override {
    auto entry = open_window(label);
    if (!entry) return Error{entry.error()};
    const char* title = gtk_window_get_title(entry.value()->window);
    return std::string(title ? title : "");
  }
  Result<bool> is_maximized(std::string_view label) override {
    auto entry = open_window(label);
    if (!entry) return Error{entry.error()};
    return static_cast<bool>(gtk_window_is_maximized(entry.value()->window));
  }
  Result<std::pair<int, int>> inner_size(std::string_view label) override {
    auto entry = open_window(label);
    if (!entry) return Error{entry.error()};
    auto* widget = GTK_WIDGET(entry.value()->view);
    return std::pair{gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  }
  Status toggle_maximize(std::string_view label) override {
    auto entry = open_window(label);
    if (!entry) return Error{entry.error()};
    GtkWindow* window = entry.value()->window;
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    return ok_status();
  }
  Status listen(std::string_view label, std::int64_t id, std::string event) override {
    auto entry = entry_named(label);
    if (!entry) return Error{"window " + std::string(label) + " is gone"};
    entry->listeners[id] = std::move(event);
    return ok_status();
  }
  Status unlisten(std::string_view label, std::int64_t id) override {
    auto entry = entry_named(label);
    if (!entry) return Error{"window " + std::string(label) + " is gone"};
    entry->listeners.erase(id);
    return ok_status();
  }

 private:
  void on_activate() {
    if (setup_done_) return;
    setup_done_ = true;
    Status status = setup_ ? setup_(*this) : ok_status();
    if (!status) {
      setup_failure_ = StartupFailure{StartupFailure::Stage::Setup, status.error()};
      g_application_quit(G_APPLICATION(gapp_.get()));
    }
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer e) {
    guarded("load-changed", [&] {
      if (event != WEBKIT_LOAD_COMMITTED) return;
      auto* entry = static_cast<WindowEntry*>(e);
      const char* uri = webkit_web_view_get_uri(view);
      entry->top_address = uri ? std::optional<std::string>(uri) : std::nullopt;
      // A new document has none of the old one's listeners.
      entry->listeners.clear();
    });
  }

  static void on_window_destroy(GtkWidget*, gpointer e) {
    guarded("destroy", [&] {
      auto* entry = static_cast<WindowEntry*>(e);
      entry->window = nullptr;
      entry->view = nullptr;
      entry->top_address.reset();
      entry->listeners.clear();
    });
  }

  WindowEntry* entry_for(WebKitWebView* view) {
    for (auto& entry : windows_)
      if (view && entry->view == view) return entry.get();
    return nullptr;
  }

  WindowEntry* entry_named(std::string_view label) {
    for (auto& entry : windows_)
      if (entry->label == label && entry->window) return entry.get();
    return nullptr;
  }

  Result<WindowEntry*> open_window(std::string_view label) {
    if (auto* entry = entry_named(label)) return entry;
    return Error{"window " + std::string(label) + " is gone"};
  }

  static void on_local_request(WebKitURISchemeRequest* request, gpointer self) {
    guarded("local page", [&] {
      try {
        static_cast<ShellApp*>(self)->serve_local(request);
      } catch (const std::exception& e) {
        respond(request, 500, "text/plain", e.what(), nullptr);
      }
    });
  }

  void serve_local(WebKitURISchemeRequest* request) {
    // Only the local origin serves the built-in pages: host "localhost", no port, no user.
    GError* error = nullptr;
    GUriPtr parsed(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, &error));
    GErrorPtr owned_error(error);
    bool local = parsed && g_uri_get_host(parsed.get()) && std::string_view(g_uri_get_host(parsed.get())) == "localhost" &&
                 g_uri_get_port(parsed.get()) == -1 && !g_uri_get_userinfo(parsed.get());
    if (!local) return respond(request, 404, "text/plain", "not found", nullptr);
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

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
    guarded("page call", [&] {
      SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
      const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
      Reply reply{500, ""};
      try {
        reply = static_cast<ShellApp*>(self)->handle_call(request, origin);
      } catch (const std::exception& e) {
        reply = reject(std::string("internal error: ") + e.what());
      } catch (...) {
        reply = reject("internal error");
      }
      respond(request, reply.status, "application/json", std::move(reply.body), origin ? origin : "*");
    });
  }

  // The command name of a call address, zelvo-ipc://localhost/<name>[?bytes|?data], and the
  // kind of its body.
  static std::optional<std::string> call_name(std::string_view uri, Payload::Kind& kind) {
    kind = Payload::Kind::Json;
    if (auto q = uri.find('?'); q != std::string_view::npos) {
      std::string_view query = uri.substr(q + 1);
      if (query == "bytes") kind = Payload::Kind::Bytes;
      if (query == "data") kind = Payload::Kind::DecodedData;
      uri = uri.substr(0, q);
    }
    if (!uri.starts_with(kIpcPrefix)) return std::nullopt;
    GCharPtr decoded(g_uri_unescape_string(std::string(uri.substr(kIpcPrefix.size())).c_str(), nullptr));
    if (!decoded) return std::nullopt;
    return std::string(decoded.get());
  }

  Reply handle_call(WebKitURISchemeRequest* request, const char* origin) {
    Payload payload;
    auto name = call_name(webkit_uri_scheme_request_get_uri(request), payload.kind);
    if (!name) return reject("bad call address");

    // Warning: this is the permission check. The caller is the document that the engine names
    // in the Origin header, the window that holds its web view and that window's top document,
    // nothing else.
    CallFacts facts;
    if (origin) facts.origin = origin;
    if (WindowEntry* entry = entry_for(webkit_uri_scheme_request_get_web_view(request))) {
      facts.window = entry->label;
      if (entry->top_address) facts.top_address = *entry->top_address;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    facts.method = method ? method : "";
    auto caller = identify_caller(facts);
    if (!caller || !ctx_.authority.admits(*name, caller.value())) return reject(not_allowed_text(*name));

    // Calls reuse one body buffer: a stream of large calls (update pieces) then reads into
    // memory that is already in place instead of faulting in fresh pages every time.
    payload.body = std::move(call_body_);
    payload.body.clear();
    struct KeepBuffer {
      std::string& from;
      std::string& to;
      ~KeepBuffer() {
        if (from.capacity() <= kKeptBodyCapacity) to = std::move(from);
      }
    } keep{payload.body, call_body_};
    if (auto stream = adopt(webkit_uri_scheme_request_get_http_body(request))) {
      // The size is judged before a byte is read where the stream tells it.
      auto known = remaining_size(stream.get());
      if (known) {
        if (auto fits = check_payload_size(*known, payload.kind); !fits) return reject(fits.error());
      }
      auto size = read_body(stream.get(), payload.body, kMaxPayloadBytes, known);
      if (!size) return reject("cannot read the call's payload");
      if (auto fits = check_payload_size(*size, payload.kind); !fits) return reject(fits.error());
    }

    CallContext context{std::move(caller.value()), handle_, state_, this, &identity_};
    Result<Json> answer = Error{not_found_text(*name)};
    Invocation call{*name, payload, context, [&](Result<Json> r) { answer = std::move(r); }};
    if (!handler_ || !handler_(call)) answer = serve_shell_service(*name, payload, context);
    return reply_for(answer);
  }

  friend class Handle;

  ShellContext ctx_;
  AppIdentity identity_;
  ProgramCommands handler_;
  SetupHook setup_;
  StateStore state_;
  GObjectPtr<GtkApplication> gapp_;
  WebKitWebContext* web_context_ = nullptr;  // the program's one context, lives as long as the program
  std::vector<std::unique_ptr<WindowEntry>> windows_;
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
};

// Runs `body` on the UI thread from an idle source that holds the handle, never the
// application: if the application is gone by then, nothing runs.
template <class F>
void post_to_ui(std::shared_ptr<Handle> handle, F body) {
  struct Pending {
    std::shared_ptr<Handle> handle;
    F body;
  };
  // An idle source, not g_main_context_invoke: that could run the body on the calling thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        guarded("posted work", [&] {
          auto* pending = static_cast<Pending*>(p);
          pending->body(*pending->handle);
        });
        return G_SOURCE_REMOVE;
      },
      new Pending{std::move(handle), std::move(body)}, +[](gpointer p) { delete static_cast<Pending*>(p); });
}

Status Handle::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  if (!app_) return Error{"the application has ended"};
  if (app_->on_ui_thread()) return app_->emit(event, payload);
  // Events raised off the UI thread are delivered from it.
  post_to_ui(shared_from_this(), [event = std::string(event), payload](Handle& handle) {
    (void)handle.emit(event, payload);
  });
  return ok_status();
}

void Handle::request_exit(int status) {
  std::lock_guard lock(mutex_);
  if (!app_) return;
  // Before the loop there is nothing to wind down; after it, the program is already returning
  // from main with the loop's status, and a second exit would race with it.
  if (!app_->loop_started()) std::exit(status);
  if (app_->loop_ended()) return;
  post_to_ui(shared_from_this(), [status](Handle& handle) { handle.quit(status); });
}

void Handle::quit(int status) {
  std::lock_guard lock(mutex_);
  if (app_ && !app_->loop_ended()) app_->quit(status);
}

}  // namespace

Result<std::unique_ptr<App>, StartupFailure> Builder::build(ShellContext context) {
  // The Wayland app id and both fields of the X11 class are the desktop entry's id, so that a
  // desktop matches the window to its launcher. GTK's start sets the class from the program name
  // with a capital first letter; the class is set again before any window exists.
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return StartupFailure{StartupFailure::Stage::NoDisplay,
                          std::string("zelvo window shell: cannot open display") + (display ? " " : "") +
                              (display ? display : "")};
  }
  gdk_set_program_class(context.config.identifier.c_str());
  // Every window that sets no icon of its own shows the default one.
  const auto& icon = context.default_icon;
  auto pixbuf = adopt(gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB,
                                               TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr));
  if (!pixbuf) return StartupFailure{StartupFailure::Stage::Build, "cannot make the default window icon"};
  gtk_window_set_default_icon(pixbuf.get());
  return std::unique_ptr<App>(new ShellApp(std::move(context), handler_, std::move(setup_)));
}

}  // namespace zelvo::shell
