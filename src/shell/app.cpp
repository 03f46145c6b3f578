// The application and its loop: building it (GTK on the UI thread, the default icon), the
// engine's context with the shell's schemes, the setup hook at the loop's first iteration, the
// panel windows it owns, the window services of the command table, the exit signals, and the two
// ways the program ends: the loop's end, and the immediate exit when an exit request cannot reach
// the loop.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/base/texts.h"
#include "core/desktop/renderer.h"
#include "core/system/safe_files.h"
#include "shell/engine_setup.h"
#include "shell/guarded.h"
#include "shell/second_start.h"
#include "shell/shell_app.h"

namespace zelvo::shell {
namespace {

constexpr char kIpcScheme[] = "zelvo-ipc";

// SIGTERM, SIGINT and SIGHUP quit the application's loop (status 0) without asking the page.
std::vector<guint> watch_exit_signals(GApplication* app) {
  std::vector<guint> sources;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    sources.push_back(g_unix_signal_add(
        signal,
        +[](gpointer app) -> gboolean {
          // The loop ends as when the window goes: the engine writes its data, status 0.
          guarded("exit signal", [&] { g_application_quit(G_APPLICATION(app)); });
          // Kept also after a failure: the watch is removed by its id at the end.
          return G_SOURCE_CONTINUE;
        },
        app));
  }
  return sources;
}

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

// The program's folder under the user's cache folder ($XDG_CACHE_HOME): the engine's caches.
std::string cache_folder() {
  GCharPtr path(g_build_filename(g_get_user_cache_dir(), std::string(kDataFolderName).c_str(), nullptr));
  return path.get();
}

}  // namespace

// The same name under the user's data folder ($XDG_DATA_HOME): the folder whose lock a start
// claims is the folder the engine keeps its data in.
std::string data_folder() {
  GCharPtr path(g_build_filename(g_get_user_data_dir(), std::string(kDataFolderName).c_str(), nullptr));
  return path.get();
}

WebKitWebContext* program_web_context() {
  static WebKitWebContext* const context = [] {
    std::string data = data_folder();
    std::string cache = cache_folder();
    // The engine's own default keeps its HSTS store in the data folder, while a manager with base
    // folders would move it to the cache folder.
    auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                         cache.c_str(), "hsts-cache-directory", data.c_str(), nullptr));
    return webkit_web_context_new_with_website_data_manager(manager.get());
  }();
  return context;
}

void make_cookies_persistent(WebKitWebContext* context) {
  auto* data = webkit_web_context_get_website_data_manager(context);
  const char* base = data ? webkit_website_data_manager_get_base_data_directory(data) : nullptr;
  std::string fallback;
  if (!base) {
    fallback = data_folder();
    base = fallback.c_str();
  }
  // The engine's folders hold the user's cookies, storage and cached pages: the user's alone,
  // made so before the engine makes them, and made so again when an older run left them open.
  (void)make_private_folder(base);
  const char* cache = data ? webkit_website_data_manager_get_base_cache_directory(data) : nullptr;
  std::string cache_fallback;
  if (!cache) {
    cache_fallback = cache_folder();
    cache = cache_fallback.c_str();
  }
  (void)make_private_folder(cache);
  GCharPtr file(g_build_filename(base, "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), file.get(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

ShellApp::ShellApp(ShellContext context, ProgramCommands handler, SetupHook setup,
                   std::optional<InstanceOwner> owner, std::unique_ptr<SandboxProbe> sandbox_probe)
    : ctx_(std::move(context)),
      identity_(app_identity(ctx_)),
      handler_(handler),
      setup_(std::move(setup)),
      owner_(std::move(owner)),
      sandbox_probe_(std::move(sandbox_probe)) {
  handle_ = std::make_shared<Handle>(this);
  // Read by the engine when it makes its first context; the only other thread by now, the
  // sandbox probe's, reads no environment.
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
  // Small calls also travel as engine messages, through the program's web-process extension.
  use_call_extension(web_context_);
  if (ctx_.development.on) allow_dev_certificate();
}

// A development build's dev server may have a certificate of its own: the engine takes exactly
// that certificate, for the hosts of the https dev origins only; TLS stays as it is elsewhere.
void ShellApp::allow_dev_certificate() {
  const std::string& file = ctx_.development.cert_file;
  if (file.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &error);
  if (!certificate) {
    std::fprintf(stderr, "zelvo: development build: cannot read %s %s: %s\n", std::string(kDevCertVariable).c_str(),
                 file.c_str(), error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return;
  }
  for (const auto& host : certificate_hosts(ctx_.development))
    webkit_web_context_allow_tls_certificate_for_host(web_context_, certificate, host.c_str());
  g_object_unref(certificate);
}

void ShellApp::explain_refusal(WebKitWebView* view, std::string_view name, const CallFacts& facts) {
  if (!ctx_.development.on || !view) return;
  std::string script = "console.warn(" + Json(zelvo::explain_refusal(ctx_.authority, name, facts)).dump() + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

ShellApp::~ShellApp() {
  if (spelling_timer_) g_source_remove(spelling_timer_);
  handle_->detach();
  windows_.clear();
  if (gapp_) g_signal_handlers_disconnect_by_data(gapp_.get(), this);
}

// The first way the program ends: the loop's end, when the last window is gone, an exit was
// requested or an exit signal came. What the loop returns is the process's status.
Result<int, StartupFailure> ShellApp::run() {
  gapp_ = adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(gapp_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     guarded("activate", [&] { static_cast<ShellApp*>(self)->on_activate(); });
                   }),
                   this);
  loop_ = Loop::Running;
  auto exit_signals = watch_exit_signals(G_APPLICATION(gapp_.get()));
  std::optional<SecondStartListener> second_starts;
  if (owner_) second_starts.emplace(*owner_, [this] { return first_window(); }, [this] { return ending_.load(); });
  int status = g_application_run(G_APPLICATION(gapp_.get()), 0, nullptr);
  ending_ = true;
  second_starts.reset();
  // From here a second start waits for the lock, which goes with the process.
  if (owner_) owner_->stop_listening();
  for (guint id : exit_signals) g_source_remove(id);
  loop_ = Loop::Ended;
  for (auto& window : windows_) {
    if (!window->gone()) gtk_widget_destroy(GTK_WIDGET(window->window()));
  }
  if (setup_failure_) return std::move(*setup_failure_);
  return exit_requested_ ? exit_status_ : status;
}

void ShellApp::on_activate() {
  if (setup_done_) return;
  setup_done_ = true;
  Status status = setup_ ? setup_(*this) : ok_status();
  if (!status) {
    setup_failure_ = StartupFailure{StartupFailure::Stage::Setup, status.error()};
    g_application_quit(G_APPLICATION(gapp_.get()));
  }
}

void ShellApp::quit(int status) {
  ending_ = true;
  exit_status_ = status;
  exit_requested_ = true;
  g_application_quit(G_APPLICATION(gapp_.get()));
}

Status ShellApp::create_window(const WindowOptions& wanted) {
  if (!gapp_) return Error{"the application is not running"};
  if (!wanted.trust) return Error{"cannot create window " + wanted.label + ": no trust description"};
  // The probe's run has overlapped the toolkit's start; the first web view fixes the sandbox for
  // the engine's life.
  if (sandbox_probe_) {
    start_sandbox(web_context_, *sandbox_probe_);
    sandbox_probe_.reset();
  }
  auto& window = *windows_.emplace_back(
      std::make_unique<PanelWindow>(gapp_.get(), web_context_, wanted, ctx_.page_api_scripts));
  // The object stays until the application goes: handlers that the engine runs while the window
  // is torn down still find their parts.
  g_signal_connect(window.view(), "user-message-received", G_CALLBACK(&ShellApp::on_user_message), this);
  if (spelling_pending_) {
    spelling_pending_ = false;
    set_up_spelling_after_first_load(window.view());
  }
  return ok_status();
}

// Loading the dictionaries takes 50 ms or more on the UI thread, and nothing needs them before
// the user types. Set up while the page started, they held back its first load and its first
// frame; they load once the first page has finished loading (or failed to), a second later, at a
// moment when no page call has come for a while: a page that streams an update right after its
// load is not held up either, and one that never pauses gets them after ten seconds.
void ShellApp::set_up_spelling_after_first_load(WebKitWebView* view) {
  struct Waiting {
    ShellApp* app;
    gulong handler = 0;
  };
  auto* waiting = new Waiting{this};
  waiting->handler = g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* waiting = static_cast<Waiting*>(p);
        waiting->app->spelling_timer_ = g_timeout_add_full(
            G_PRIORITY_LOW, kSpellingDelayMs,
            +[](gpointer self) -> gboolean {
              auto* app = static_cast<ShellApp*>(self);
              const gint64 quiet_us = g_get_monotonic_time() - app->last_call_us_;
              // Asked again a second later; a page that never pauses its calls waits no longer
              // than kSpellingMaxTries seconds.
              if (quiet_us < gint64{kSpellingQuietMs} * 1000 && ++app->spelling_tries_ < kSpellingMaxTries)
                return G_SOURCE_CONTINUE;
              app->spelling_timer_ = 0;
              guarded("spell-checking", [&] { start_spell_checking(app->web_context_); });
              return G_SOURCE_REMOVE;
            },
            waiting->app, nullptr);
        // Frees `waiting` through the handler's destroy notify.
        g_signal_handler_disconnect(view, waiting->handler);
      }),
      waiting, +[](gpointer p, GClosure*) { delete static_cast<Waiting*>(p); }, GConnectFlags{});
}

bool ShellApp::hold_update_slot(std::unique_ptr<UpdateSlot> slot) {
  if (update_slot_) return false;
  update_slot_ = std::move(slot);
  return true;
}

PanelWindow* ShellApp::window_named(std::string_view label) {
  for (auto& window : windows_)
    if (window->label() == label && !window->gone()) return window.get();
  return nullptr;
}

PanelWindow* ShellApp::window_for(WebKitWebView* view) {
  for (auto& window : windows_)
    if (view && !window->gone() && window->view() == view) return window.get();
  return nullptr;
}

GtkWindow* ShellApp::first_window() {
  for (auto& window : windows_)
    if (!window->gone()) return window->window();
  return nullptr;
}

Result<PanelWindow*> ShellApp::open_window(std::string_view label) {
  if (auto* window = window_named(label)) return window;
  return Error{"window " + std::string(label) + " is gone"};
}

Result<std::string> ShellApp::title(std::string_view label) {
  auto window = open_window(label);
  if (!window) return Error{window.error()};
  const char* title = gtk_window_get_title(window.value()->window());
  return std::string(title ? title : "");
}

Result<bool> ShellApp::is_maximized(std::string_view label) {
  auto window = open_window(label);
  if (!window) return Error{window.error()};
  return static_cast<bool>(gtk_window_is_maximized(window.value()->window()));
}

Result<std::pair<int, int>> ShellApp::inner_size(std::string_view label) {
  auto window = open_window(label);
  if (!window) return Error{window.error()};
  auto* widget = GTK_WIDGET(window.value()->view());
  return std::pair{gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

Status ShellApp::toggle_maximize(std::string_view label) {
  auto window = open_window(label);
  if (!window) return Error{window.error()};
  GtkWindow* w = window.value()->window();
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
  return ok_status();
}

void Handle::detach() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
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

// The second way the program ends: an exit request that cannot reach the loop, because the loop
// has not started, ends the process at once with its status.
void Handle::request_exit(int status) {
  std::lock_guard lock(mutex_);
  if (!app_) return;
  // Before the loop there is nothing to wind down; after it, the program is already returning
  // from main with the loop's status, and a second exit would race with it.
  if (!app_->loop_started()) std::exit(status);
  if (app_->loop_ended()) return;
  post_to_ui(shared_from_this(), [status](Handle& handle) { handle.quit(status); });
}

void Handle::will_exit() {
  std::lock_guard lock(mutex_);
  if (app_) app_->will_exit();
}

void Handle::quit(int status) {
  std::lock_guard lock(mutex_);
  if (app_ && !app_->loop_ended()) app_->quit(status);
}

Result<std::unique_ptr<App>, StartupFailure> Builder::build(ShellContext context) {
  // The sandbox probe's bwrap run goes on beside GTK's start and the steps up to the first web
  // view, which is the first to need its verdict.
  auto sandbox_probe = std::make_unique<SandboxProbe>();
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
  // GTK has set the locale from the environment; the program's own texts follow it. Their
  // catalogues lie beside the program: <prefix>/share/locale where it is installed (the .deb, the
  // AppImage's AppDir), locale/ of a build folder.
  std::string here = program_folder();
  if (!here.empty()) use_catalogues({here + "/../share/locale", here + "/locale", here + "/../locale"});
  // Every window that sets no icon of its own shows the default one.
  const auto& icon = context.default_icon;
  auto pixbuf = adopt(gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB,
                                               TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr));
  if (!pixbuf) return StartupFailure{StartupFailure::Stage::Build, "cannot make the default window icon"};
  gtk_window_set_default_icon(pixbuf.get());
  return std::unique_ptr<App>(
      new ShellApp(std::move(context), handler_, std::move(setup_), std::move(owner_), std::move(sandbox_probe)));
}

}  // namespace zelvo::shell
