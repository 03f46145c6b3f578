#include "window_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "acl.h"
#include "desktop.h"
#include "gobject_ptr.h"
#include "url.h"

namespace zelvo::shell {
namespace {

constexpr char kIpcScheme[] = "zelvo-ipc";
constexpr char kLocalPrefix[] = "zelvo://localhost/";

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK
  WebKitWebView* view = nullptr;
  // Event listeners that the document now in the view registered, by id.
  std::map<std::int64_t, std::string> listeners;
};

struct Reply {
  int status;
  std::string body;
};

Reply resolve(const Json& value) {
  return {200, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}
Reply reject(std::string_view text) {
  return {400, Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Reads a key of a service call's arguments; the shell's services take JSON objects only.
template <class Check>
Result<Json> service_arg(const Payload& payload, const Json& args, std::string_view command, std::string_view key,
                         Check check, std::string_view expected) {
  if (payload.kind == Payload::Kind::Bytes)
    return Error{args_error(key, command,
                            "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                " but the IPC call used a bytes payload")};
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || it->is_null())
    return Error{args_error(key, command,
                            "command " + std::string(command) + " missing required key " + std::string(key))};
  if (!check(*it))
    return Error{args_error(key, command,
                            "invalid type: " + std::string(it->type_name()) + ", expected " + std::string(expected))};
  return *it;
}

class ShellApp;

// What commands and their threads hold of the application. A thread may outlive it (the exit
// timer of an update, when the window is closed meanwhile): once the application is gone the
// handle answers emits with an error and drops exit requests, as the process is ending anyway.
class Handle final : public AppHandle {
 public:
  explicit Handle(ShellApp* app) : app_(app) {}
  Status emit(std::string_view event, const Json& payload) override;
  void request_exit(int status) override;
  void detach() {
    std::lock_guard lock(mutex_);
    app_ = nullptr;
  }

 private:
  // Recursive: a native listener may emit again from inside an emit.
  std::recursive_mutex mutex_;
  ShellApp* app_;
};

class ShellApp final : public App {
 public:
  ShellApp(ShellContext context, CommandHandler handler, SetupHook setup)
      : ctx_(std::move(context)), handler_(handler), setup_(std::move(setup)) {
    handle_ = std::make_shared<Handle>(this);
    web_context_ = webkit_web_context_get_default();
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

  int run() override {
    gapp_ = adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
    g_signal_connect(gapp_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<ShellApp*>(self)->on_activate();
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
    return exit_requested_ ? exit_status_ : status;
  }

  StateStore& state() override { return state_; }
  std::shared_ptr<AppHandle> handle() override { return handle_; }

  void listen(std::string event, std::function<void(const Json&)> listener) override {
    native_listeners_[std::move(event)].push_back(std::move(listener));
  }

  Status create_window(const WindowSpec& wanted) override {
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
      auto* script = webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content.get(), script);
      webkit_user_script_unref(script);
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
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer e) {
                       auto* entry = static_cast<WindowEntry*>(e);
                       entry->window = nullptr;
                       entry->view = nullptr;
                       entry->listeners.clear();
                     }),
                     &entry);

    std::string address = wanted.local ? std::string(kLocalPrefix) + wanted.address : wanted.address;
    webkit_web_view_load_uri(view, address.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    return ok_status();
  }

  Status emit(std::string_view event, const Json& payload) {
    if (!g_main_context_is_owner(g_main_context_default())) {
      // Events raised off the UI thread are delivered from it.
      struct Pending {
        ShellApp* app;
        std::string event;
        Json payload;
      };
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          +[](gpointer p) -> gboolean {
            auto* pending = static_cast<Pending*>(p);
            (void)pending->app->emit(pending->event, pending->payload);
            return G_SOURCE_REMOVE;
          },
          new Pending{this, std::string(event), payload}, +[](gpointer p) { delete static_cast<Pending*>(p); });
      return ok_status();
    }
    if (auto it = native_listeners_.find(std::string(event)); it != native_listeners_.end()) {
      for (auto& listener : it->second) listener(payload);
    }
    std::string name_json = Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string payload_json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    for (auto& entry : windows_) {
      if (!entry->view) continue;
      Json ids = Json::array();
      for (const auto& [id, name] : entry->listeners)
        if (name == event) ids.push_back(id);
      if (ids.empty()) continue;
      std::string script = "window.__ZELVO_SHELL__&&window.__ZELVO_SHELL__.__deliver(" + name_json + "," +
                           ids.dump() + "," + payload_json + ")";
      webkit_web_view_evaluate_javascript(entry->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
    return ok_status();
  }

  void request_exit(int status) {
    // Before the loop there is nothing to wind down; after it, the program is already
    // returning from main with the loop's status, and a second exit would race with it.
    if (loop_ == Loop::NotStarted) std::exit(status);
    if (loop_ == Loop::Ended) return;
    struct Pending {
      ShellApp* app;
      int status;
    };
    // An idle source, not g_main_context_invoke: that could run the quit on the calling thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          auto* pending = static_cast<Pending*>(p);
          pending->app->exit_status_ = pending->status;
          pending->app->exit_requested_ = true;
          g_application_quit(G_APPLICATION(pending->app->gapp_.get()));
          return G_SOURCE_REMOVE;
        },
        new Pending{this, status}, +[](gpointer p) { delete static_cast<Pending*>(p); });
  }

 private:
  void on_activate() {
    if (setup_done_) return;
    setup_done_ = true;
    Status status = setup_ ? setup_(*this) : ok_status();
    if (!status) {
      std::fprintf(stderr, "%s\n", status.error().c_str());
      exit_status_ = 1;
      exit_requested_ = true;
      g_application_quit(G_APPLICATION(gapp_.get()));
    }
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer e) {
    // A new document has none of the old one's listeners.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowEntry*>(e)->listeners.clear();
  }

  WindowEntry* entry_for(WebKitWebView* view) {
    for (auto& entry : windows_)
      if (view && entry->view == view) return entry.get();
    return nullptr;
  }

  static void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                     std::string body, const char* allow_origin) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (allow_origin) {
      soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin);
      soup_message_headers_append(headers, "Cache-Control", "no-store");
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static void on_local_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<ShellApp*>(self);
    try {
      // Only the local origin serves the built-in pages: host "localhost", no port, no user.
      GError* error = nullptr;
      GUri* parsed = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, &error);
      GErrorPtr owned_error(error);
      bool local = parsed && g_uri_get_host(parsed) && std::string_view(g_uri_get_host(parsed)) == "localhost" &&
                   g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
      if (parsed) g_uri_unref(parsed);
      if (!local) {
        finish(request, 404, "text/plain", "not found", nullptr);
        return;
      }
      GCharPtr path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
      if (auto* page = builtin_page(path ? path.get() : "")) {
        finish(request, 200, "text/html; charset=utf-8", std::string(*page), nullptr);
        return;
      }
      auto served = app->ctx_.assets.serve(path ? path.get() : "");
      if (!served) {
        finish(request, 404, "text/plain", served.error(), nullptr);
        return;
      }
      // The built-in pages are UTF-8 text; without the charset the engine would read them as
      // Latin-1.
      std::string type = served.value().mime_type;
      if (type.starts_with("text/") || type == "application/javascript") type += "; charset=utf-8";
      finish(request, 200, type, std::move(served.value().body), nullptr);
    } catch (const std::exception& e) {
      finish(request, 500, "text/plain", e.what(), nullptr);
    }
  }

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<ShellApp*>(self);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    Reply reply{500, ""};
    try {
      reply = app->handle_call(request, origin);
    } catch (const std::exception& e) {
      reply = reject(std::string("internal error: ") + e.what());
    } catch (...) {
      reply = reject("internal error");
    }
    finish(request, reply.status, "application/json", std::move(reply.body), origin ? origin : "*");
  }

  Reply handle_call(WebKitURISchemeRequest* request, const char* origin) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    bool bytes = false;
    if (auto q = uri.find('?'); q != std::string_view::npos) {
      bytes = uri.substr(q + 1) == "bytes";
      uri = uri.substr(0, q);
    }
    std::string_view prefix = "zelvo-ipc://localhost/";
    if (!uri.starts_with(prefix)) return reject("bad call address");
    GCharPtr decoded(g_uri_unescape_string(std::string(uri.substr(prefix.size())).c_str(), nullptr));
    if (!decoded) return reject("bad call address");
    std::string name = decoded.get();

    // Warning: this is the permission check. The caller is the document the engine names in
    // the Origin header and the window that holds its web view, nothing else.
    WindowEntry* entry = entry_for(webkit_uri_scheme_request_get_web_view(request));
    CallerPage page;
    bool known = entry && origin && std::string_view(origin) != "null";
    if (known) {
      if (origin == kLocalOrigin) {
        page.local = true;
      } else {
        auto url = parse_url(origin);
        known = url.ok() && url.value().origin() != "null";
        if (known) page.url = std::move(url.value());
      }
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!known || !method || std::string_view(method) != "POST" ||
        !ctx_.authority.admits(name, entry->label, entry->label, page))
      return reject(not_allowed_text(name));

    Payload payload;
    payload.kind = bytes ? Payload::Kind::Bytes : Payload::Kind::Json;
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
      if (!read_all(stream.get(), payload.body)) return reject("cannot read the call's payload");
    }

    if (auto result = handle_service(name, payload, *entry)) return *result;

    std::optional<Result<Json>> answer;
    Invocation call{name, payload, handle_, state_, [&](Result<Json> r) { answer.emplace(std::move(r)); }};
    if (!handler_ || !handler_(call)) return reject(not_found_text(name));
    if (!answer) return reject("command " + name + " did not answer");
    return answer->ok() ? resolve(answer->value()) : reject(answer->error());
  }

  static bool read_all(GInputStream* stream, std::string& out) {
    // The engine hands a call's body over as a memory stream, which tells its length: then
    // the whole body arrives with one allocation and one read, however large the call is.
    gsize step = 64 * 1024;
    if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
      auto* seekable = G_SEEKABLE(stream);
      goffset here = g_seekable_tell(seekable);
      if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
        goffset end = g_seekable_tell(seekable);
        if (!g_seekable_seek(seekable, here, G_SEEK_SET, nullptr, nullptr)) return false;
        if (end > here) step = static_cast<gsize>(end - here) + 1;  // + 1: the end shows at once
      }
    }
    for (;;) {
      gsize used = out.size();
      out.resize(used + step);
      GError* error = nullptr;
      gsize n = 0;
      gboolean ok = g_input_stream_read_all(stream, out.data() + used, step, &n, nullptr, &error);
      out.resize(used + n);
      if (!ok) {
        GErrorPtr owned(error);
        return false;
      }
      if (n < step) return true;  // read_all stops short only at the end of the stream
      step = std::max<gsize>(step, out.size());  // otherwise grow geometrically
    }
  }

  // The shell's own services. Returns nothing when `name` is not one of them.
  std::optional<Reply> handle_service(const std::string& name, const Payload& payload, WindowEntry& entry) {
    if (!name.starts_with("app.") && !name.starts_with("event.") && !name.starts_with("window.")) return std::nullopt;
    Json args = Json::object();
    if (payload.kind == Payload::Kind::Json && !payload.body.empty()) {
      args = Json::parse(payload.body, nullptr, false);
      if (args.is_discarded()) args = Json::object();
    }
    auto str = [](const Json& j) { return j.is_string(); };
    auto integer = [](const Json& j) { return j.is_number_integer(); };
    auto any = [](const Json&) { return true; };
    auto arg = [&](std::string_view key, auto check, std::string_view expected) {
      return service_arg(payload, args, name, key, check, expected);
    };

    if (name == "app.name") return resolve(ctx_.package.name);
    if (name == "app.version") return resolve(ctx_.config.version);
    if (name == "app.identifier") return resolve(ctx_.config.identifier);
    if (name == "app.shell_version") return resolve(std::string(kShellVersion));
    if (name == "app.package_kind") return resolve(ctx_.package_kind);
    if (name == "event.listen" || name == "event.unlisten") {
      auto event = arg("event", str, "a string");
      if (!event) return reject(event.error());
      auto id = arg("id", integer, "an integer");
      if (!id) return reject(id.error());
      if (name == "event.listen")
        entry.listeners[id.value().get<std::int64_t>()] = event.value().get<std::string>();
      else
        entry.listeners.erase(id.value().get<std::int64_t>());
      return resolve(nullptr);
    }
    if (name == "event.emit") {
      auto event = arg("event", str, "a string");
      if (!event) return reject(event.error());
      Json data = args.is_object() && args.contains("payload") ? args["payload"] : Json();
      auto emitted = emit(event.value().get<std::string>(), data);
      return emitted ? resolve(nullptr) : reject(emitted.error());
    }
    if (!entry.window) return reject("window " + entry.label + " is gone");
    if (name == "window.title") return resolve(gtk_window_get_title(entry.window) ?: "");
    if (name == "window.is_maximized") return resolve(static_cast<bool>(gtk_window_is_maximized(entry.window)));
    if (name == "window.inner_size")
      return resolve(Json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(entry.view))},
                          {"height", gtk_widget_get_allocated_height(GTK_WIDGET(entry.view))}});
    if (name == "window.toggle_maximize") {
      if (gtk_window_is_maximized(entry.window))
        gtk_window_unmaximize(entry.window);
      else
        gtk_window_maximize(entry.window);
      return resolve(nullptr);
    }
    if (name == "window.set_title") {
      auto title = arg("title", str, "a string");
      if (!title) return reject(title.error());
      gtk_window_set_title(entry.window, title.value().get<std::string>().c_str());
      return resolve(nullptr);
    }
    if (name == "window.close") {
      gtk_window_close(entry.window);
      return resolve(nullptr);
    }
    (void)any;
    return reject(not_found_text(name));
  }

  friend class Handle;

  ShellContext ctx_;
  CommandHandler handler_;
  SetupHook setup_;
  StateStore state_;
  GObjectPtr<GtkApplication> gapp_;
  WebKitWebContext* web_context_ = nullptr;  // the default context, owned by WebKit
  std::vector<std::unique_ptr<WindowEntry>> windows_;
  std::shared_ptr<Handle> handle_;
  std::map<std::string, std::vector<std::function<void(const Json&)>>> native_listeners_;
  static constexpr std::size_t kKeptBodyCapacity = 16u << 20;
  std::string call_body_;
  enum class Loop { NotStarted, Running, Ended };
  std::atomic<Loop> loop_{Loop::NotStarted};
  bool setup_done_ = false;
  bool exit_requested_ = false;
  int exit_status_ = 0;
};

Status Handle::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  if (!app_) return Error{"the application has ended"};
  return app_->emit(event, payload);
}

void Handle::request_exit(int status) {
  std::lock_guard lock(mutex_);
  if (app_) app_->request_exit(status);
}

}  // namespace

Result<std::unique_ptr<App>> Builder::build(ShellContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "zelvo window shell: cannot open display%s%s\n", display ? " " : "", display ? display : "");
    std::exit(101);
  }
  // Every window that sets no icon of its own shows the default one.
  const auto& icon = context.default_icon;
  auto pixbuf = adopt(gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB,
                                               TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr));
  if (!pixbuf) return Error{"cannot make the default window icon"};
  gtk_window_set_default_icon(pixbuf.get());
  g_set_prgname("zelvo-webdesign");
  return std::unique_ptr<App>(new ShellApp(std::move(context), handler_, std::move(setup_)));
}

}  // namespace zelvo::shell
