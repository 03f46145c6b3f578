// What the panel window adds to a bare web view, as a browser tab does for its user: links that
// leave, downloads, a page of our own when the panel cannot be reached, the usual keys, asking the
// page before closing, recovery of the page's process, permission requests and cookies that last.
// None of these handlers keeps the application alive once the window is closed or an exit is
// requested: they all hang off the window, its web view or the engine's context.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "own_origins.h"

namespace zelvo::shell {

// Gives `view` (already inside `overlay`, which fills `window`) the behaviour above.
void attach_desktop(GtkApplication* app, GtkWindow* window, GtkOverlay* overlay, WebKitWebView* view,
                    std::shared_ptr<const OwnOrigins> own);

// The engine's context of the program, made on the first call and kept for the program's life.
// Its data and cache folders are named explicitly ($XDG_DATA_HOME/zelvo-webdesign,
// $XDG_CACHE_HOME/zelvo-webdesign): the engine would name them after the program name.
WebKitWebContext* program_web_context();

// Cookies persist in an SQLite store in the engine's data folder of the program.
void make_cookies_persistent(WebKitWebContext* context);

// SIGTERM, SIGINT and SIGHUP quit the application's loop (status 0) without asking the page.
std::vector<guint> watch_exit_signals(GApplication* app);
void unwatch_exit_signals(const std::vector<guint>& sources);

// The built-in page for a panel that cannot be reached, or nothing when `path` is not its path.
const std::string_view* builtin_page(std::string_view path);

// Parts, each attached by attach_desktop.
void attach_navigation(GtkWindow* window, WebKitWebView* view, std::shared_ptr<const OwnOrigins> own);
void attach_downloads(GtkOverlay* overlay, WebKitWebView* view);
void attach_keys(GtkApplication* app, GtkWindow* window, GtkOverlay* overlay, WebKitWebView* view);
void attach_closing(GtkWindow* window, WebKitWebView* view);
void attach_permissions(WebKitWebView* view, std::shared_ptr<const OwnOrigins> own);

// Reload, or when the window shows the unreachable page, try the failed address again now.
void reload_or_retry(WebKitWebView* view, bool bypass_cache);

// Hands an address to the desktop's opener when the link rules allow it; a local folder the
// shell chose goes by open_folder.
void open_outside(std::string_view address);
void open_folder(const std::string& path);

// A notice drawn by the shell over the web view for a few seconds.
struct Notice {
  std::string text;
  std::string folder;  // when set, the notice offers a button that opens this folder
};
void show_notice(GtkOverlay* overlay, const Notice& notice);

}  // namespace zelvo::shell
