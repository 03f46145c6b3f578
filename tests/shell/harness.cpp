/*
 * Runs the shell tests inside a real application and gives them the means to drive it. main()
 * prepares a throwaway folder and builds the application, whose setup hook creates the window and
 * then runs every test before it returns. The helpers reach the window through g_app, so they work
 * only once that hook has set it. While a test runs, the loop turns only when the test turns it:
 * spin_until does so, and run_js waits through it. Calls to one command are put aside in g_kept
 * for a test to answer, and the tests' outcome becomes the exit status.
 */
#include "shell/harness.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>

#include "build_settings.h"
#include "core/app/config.h"
#include "core/calls/dispatch.h"
#include "core/pages/embedded.h"
#include "shell/window/panel_window.h"

namespace zelvo::shell {

// Set by the setup hook in main() and not owned here.
App* g_app = nullptr;
std::string g_opened_log;
std::vector<std::function<void(Result<Json>)>> g_kept;

PanelWindow& window() {
  // Looked up anew at each call, because a test may close the window. The label must be the one
  // given in main()'s window options.
  auto* w = g_app->window_named("main");
  if (!w) throw std::runtime_error("no panel window");
  return *w;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds returns true without
  // turning the loop, even with a limit of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Does not block when nothing is pending; a blocking turn could sleep past the limit. The
    // short sleep keeps the wait from using a whole processor.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

std::optional<std::string> run_js(const std::string& script) {
  struct State {
    std::optional<std::string> result;
    bool done = false;
  };
  // The state has two owners: the callback, through this heap-allocated pointer, and the waiting
  // caller, through `mine`. If the caller gives up first, a late answer still writes into live
  // memory.
  auto* state = new std::shared_ptr<State>(std::make_shared<State>());
  std::shared_ptr<State> mine = *state;
  webkit_web_view_call_async_javascript_function(
      window().view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* r, gpointer p) {
        // Takes over the heap-allocated pointer, so the callback's share is released on every way
        // out.
        std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(p));
        State& c = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), r, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          // A JavaScript undefined has no JSON form and comes back as null. Strings keep their
          // quotes: a script returning 'x' gives "\"x\"", so expected values must contain them.
          c.result = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          // A script that throws still counts as answered, with this text; an empty optional
          // therefore means only that the time ran out.
          c.result = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        c.done = true;
      },
      state);
  if (!spin_until([&] { return mine->done; })) return std::nullopt;
  return mine->result;
}

void run_script(const std::string& script) {
  // There is no callback, so an error in the script goes unreported.
  webkit_web_view_evaluate_javascript(window().view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void press_key(guint keyval, guint state) {
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  guint16 code = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  // The hardware code stays 0 when the keymap has no key for this value.
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &n) && n > 0)
    code = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // Sent to the toplevel window, which passes keys on to the focused widget. The event needs its
    // own reference, which gdk_event_free drops.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window().window()))));
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(window().window()), event);
    gdk_event_free(event);
  }
}

void press_button() {
  GtkWidget* view = GTK_WIDGET(window().view());
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->button.button = 1;
  event->button.x = 790;  // a corner of the page with nothing in it
  event->button.y = 590;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

bool page_loaded() {
  // The address is null before the first load and is already set while a page is still loading, so
  // both checks are needed.
  const char* uri = webkit_web_view_get_uri(window().view());
  return uri && std::string_view(uri).starts_with("zelvo://localhost/") && !webkit_web_view_is_loading(window().view());
}

namespace {

// The program's commands, but tts_available is answered after dispatch has returned.
bool later_commands(Invocation& call) {
  if (call.name == "tts_available") {
    // Keeps a copy of the answer function beyond this call. True tells the caller that the name
    // was taken, though no answer has been given yet.
    g_kept.push_back(call.respond);
    return true;
  }
  return dispatch_command(call);
}

}  // namespace
}  // namespace zelvo::shell

int main(int argc, char** argv) {
  using namespace zelvo;
  testing::InitGoogleTest(&argc, argv);
  // A stand-in for the desktop's opener: it only writes down what it was given.
  char dir_template[] = "/tmp/zelvo-shell-test-XXXXXX";
  std::string dir = g_mkdtemp(dir_template);
  shell::g_opened_log = dir + "/opened";
  {
    // The inner scope closes the file, so the script is fully written before anything can start
    // it.
    std::ofstream opener(dir + "/xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << shell::g_opened_log << "'\n";
  }
  g_chmod((dir + "/xdg-open").c_str(), 0755);
  // The folder comes first in PATH, so a search for xdg-open finds this script before the
  // desktop's own.
  g_setenv("PATH", (dir + ":" + g_getenv("PATH")).c_str(), TRUE);
  // Set before the application is built, so that the engine's data and cache go into the throwaway
  // folder and not the user's.
  g_setenv("XDG_DATA_HOME", (dir + "/data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), TRUE);

  auto context = make_shell_context({embedded::kAssets, embedded::kDefaultIcon, embedded::kPageApi},
                                    {"", build::kPanelHost, build::kProductDomain, build::kPackageKind});
  if (!context) {
    std::fprintf(stderr, "shell_tests: %s\n", context.error().c_str());
    return 1;
  }
  // Starts as a failure: if the hook stops before the tests have run, the program still exits with
  // 1.
  int failed = 1;
  shell::Builder builder;
  builder.invoke_handler(&shell::later_commands).setup([&](shell::App& app) -> Status {
    // Must come before the tests, as window() and every helper built on it go through this
    // pointer.
    shell::g_app = &app;
    auto trust = Trust::make("", build::kPanelHost, build::kProductDomain);
    if (!trust) return Error{trust.error()};
    shell::WindowOptions options{"main", "index.html", true, "shell test", 800, 600, 0, 0, false, {},
                                 std::make_shared<const Trust>(std::move(trust.value()))};
    if (auto made = app.create_window(options); !made) return made;
    failed = RUN_ALL_TESTS();
    // Without this request the loop would go on after the tests for as long as a window is open.
    app.handle()->request_exit(failed);
    return ok_status();
  });
  auto app = builder.build(std::move(context.value()));
  if (!app) {
    std::fprintf(stderr, "shell_tests: %s\n", app.failure().text.c_str());
    return 1;
  }
  auto ended = app.value()->run();
  // Waits until the loop has ended, since the tests and the engine use the folder until then.
  g_spawn_command_line_sync(("rm -rf " + dir).c_str(), nullptr, nullptr, nullptr, nullptr);
  return failed;
}
