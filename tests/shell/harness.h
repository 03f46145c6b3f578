// The harness of the shell tests: the real engine, in-process, with a panel window on the
// built-in start page under the display that the test runner gives (its own Xvfb), without
// network or root. The tests run inside the application's loop, from its setup hook, and drive
// the loop themselves, in the order of the test files on the link line.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "shell/window_shell.h"

namespace zelvo::shell {

extern App* g_app;
extern std::string g_opened_log;  // what the stand-in xdg-open was asked
extern std::vector<std::function<void(Result<Json>)>> g_kept;  // answers given later

PanelWindow& window();

// Runs the loop until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs `script` in the page as an async function body and gives its result as JSON text.
// A script that does not answer in time leaves its state to the answer that may still come.
std::optional<std::string> run_js(const std::string& script);

// Runs `script` in the page as the user's own action, without waiting for it: after a click that
// asked for a new window, the engine may answer a waiting script only seconds later.
void run_script(const std::string& script);

// A key press and release on the window, as the display would deliver them.
void press_key(guint keyval, guint state);

// A press of the first button over the web view, as the display would deliver it.
void press_button();

// The start page has loaded.
bool page_loaded();

}  // namespace zelvo::shell
