#include "desktop.h"

#include <glib-unix.h>

#include <csignal>

#include "embedded.h"
#include "gobject_ptr.h"
#include "guarded.h"
#include "link_policy.h"
#include "process.h"
#include "unreachable.h"

namespace zelvo::shell {

void attach_desktop(GtkApplication* app, GtkWindow* window, GtkOverlay* overlay, WebKitWebView* view,
                    std::shared_ptr<const OwnOrigins> own) {
#ifndef NDEBUG
  // Builds for development only: release builds offer no web inspector.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
#endif
  attach_navigation(window, view, own);
  attach_downloads(overlay, view);
  attach_keys(app, window, overlay, view);
  attach_closing(window, view);
  attach_permissions(view, std::move(own));
}

namespace {

// The folder name under the user's data and cache folders. It was the program name once; sign-ins
// and caches stay where they are now that the program name is the desktop entry's id.
constexpr const char* kDataFolder = "zelvo-webdesign";

}  // namespace

WebKitWebContext* program_web_context() {
  static WebKitWebContext* const context = [] {
    GCharPtr data(g_build_filename(g_get_user_data_dir(), kDataFolder, nullptr));
    GCharPtr cache(g_build_filename(g_get_user_cache_dir(), kDataFolder, nullptr));
    // The engine's own default keeps its HSTS store in the data folder, while a manager with base
    // folders would move it to the cache folder.
    auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.get(), "base-cache-directory",
                                                         cache.get(), "hsts-cache-directory", data.get(), nullptr));
    return webkit_web_context_new_with_website_data_manager(manager.get());
  }();
  return context;
}

void make_cookies_persistent(WebKitWebContext* context) {
  auto* data = webkit_web_context_get_website_data_manager(context);
  const char* base = data ? webkit_website_data_manager_get_base_data_directory(data) : nullptr;
  GCharPtr fallback;
  if (!base) {
    fallback.reset(g_build_filename(g_get_user_data_dir(), kDataFolder, nullptr));
    base = fallback.get();
  }
  g_mkdir_with_parents(base, 0700);
  GCharPtr file(g_build_filename(base, "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), file.get(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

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

void unwatch_exit_signals(const std::vector<guint>& sources) {
  for (guint id : sources) g_source_remove(id);
}

const std::string_view* builtin_page(std::string_view path) {
  return path == kUnreachablePath ? &embedded::kUnreachablePage : nullptr;
}

void open_outside(std::string_view address) {
  // Warning: the opener runs whatever the desktop registered for a scheme; only the schemes of
  // the link rules get that far.
  if (!opener_may_take(address)) return;
  (void)start_detached({{"xdg-open", std::string(address)}, true, true});
}

void open_folder(const std::string& path) {
  if (path.empty() || path[0] != '/') return;
  (void)start_detached({{"xdg-open", path}, true, true});
}

}  // namespace zelvo::shell
