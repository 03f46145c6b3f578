// What the engine is set up with before the first web view: its sandbox and spell-checking.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/desktop/sandbox.h"
#include "shell/window/panel_window.h"

#include "shell/harness.h"

namespace zelvo::shell {
namespace {

// The lines of /proc/<pid>/status that begin with `key`, the key removed.
std::string proc_status(pid_t pid, const std::string& key) {
  // A process that has ended has no status file: the stream does not open, the loop never runs and
  // the result is empty. Callers read an empty string as "gone".
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // The colon belongs to the match, so "Seccomp" does not take a longer key such as
  // "Seccomp_filters". For "Seccomp:\t2" the search for the value starts at index 8, the tab, and
  // finds "2" at index 9.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  return {};
}

// Processes below `parent` whose name (comm) is `name`.
std::vector<pid_t> descendants_named(pid_t parent, const std::string& name) {
  // Looks at every process by name first and then climbs its parents, since helper processes may
  // stand between the program and the one looked for.
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    // Only the all-digit entries of /proc are processes; this also keeps std::stoi from throwing
    // on names such as "self".
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(id);
    std::ifstream comm(entry.path() / "comm");
    std::string got;
    // A process may end between the listing and this read; it is then skipped like one of another
    // name.
    if (!std::getline(comm, got) || got != name) continue;
    // Climbs one parent at a time until it meets `parent`, reaches pid 1 or 0, or loses a process
    // that ended meanwhile. The comparison comes after the step up, so `parent` itself is never
    // among the results.
    for (pid_t up = pid; up > 1;) {
      std::string ppid = proc_status(up, "PPid");
      if (ppid.empty()) break;
      up = std::stoi(ppid);
      if (up == parent) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

std::string namespace_of(pid_t pid, const char* kind) {
  // The link's text names the namespace by kind and inode, as in "pid:[4026531836]", so two
  // processes share a namespace when their texts are equal. With the error code a link that cannot
  // be read gives an empty string and does not throw.
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error).string();
}

TEST(PanelWindow, TheWebProcessRunsInTheSandbox) {
  // A loaded page means that the web process is up, so the search below cannot come too early.
  ASSERT_TRUE(spin_until(page_loaded));
  // Under xvfb-run: an X display.
  if (!probe_sandbox({false, gdk_display_get_name(gdk_display_get_default()), ""}).on)
    GTEST_SKIP() << "bwrap cannot start here";
  auto web = descendants_named(getpid(), "WebKitWebProces");  // comm keeps 15 characters
  ASSERT_FALSE(web.empty()) << "no web process below the program";
  for (pid_t pid : web) {
    // The kernel reports 0 for no seccomp, 1 for strict mode and 2 for a filter.
    EXPECT_EQ(proc_status(pid, "Seccomp"), "2") << "web process " << pid << " has no seccomp filter";
    // Root needs no user namespace for bwrap; the pid and mount namespaces are the sandbox's own.
    EXPECT_NE(namespace_of(pid, "pid"), namespace_of(getpid(), "pid"));
    EXPECT_NE(namespace_of(pid, "mnt"), namespace_of(getpid(), "mnt"));
    if (geteuid() != 0) {
      EXPECT_NE(namespace_of(pid, "user"), namespace_of(getpid(), "user"));
    }
  }
}

// The popup menus that GTK shows now.
std::vector<GtkMenuShell*> shown_menus() {
  std::vector<GtkMenuShell*> menus;
  // GTK puts a popup menu into a toplevel window of its own, so menus are found as the children of
  // toplevels. The list is the caller's to free, but the widgets in it are not.
  GListPtr toplevels(gtk_window_list_toplevels());
  for (GList* l = toplevels.get(); l; l = l->next) {
    auto* popup = GTK_WIDGET(l->data);
    GtkWidget* child = GTK_IS_BIN(popup) ? gtk_bin_get_child(GTK_BIN(popup)) : nullptr;
    if (gtk_widget_get_visible(popup) && child && GTK_IS_MENU(child)) menus.push_back(GTK_MENU_SHELL(child));
  }
  return menus;
}

TEST(PanelWindow, AMisspelledWordInATextareaGetsASuggestion) {
  ASSERT_TRUE(spin_until(page_loaded));
  // At zoom 1.0 the page's CSS pixels equal the view's coordinates; at any other level the point
  // measured below would miss the word.
  webkit_web_view_set_zoom_level(window().view(), 1.0);
  // The word's middle, in the view's coordinates.
  auto where = run_js(
      "document.body.innerHTML = '<textarea id=t style=\"font-size:24px;width:500px;height:120px\">"
      "Please recieve this</textarea>';"
      "const t = document.getElementById('t'); t.focus(); t.setSelectionRange(0, 0);"
      "await new Promise(r => setTimeout(r, 300));"
      "const style = getComputedStyle(t), r = t.getBoundingClientRect();"
      "const c = document.createElement('canvas').getContext('2d'); c.font = style.font;"
      "return [Math.round(r.left + t.clientLeft + parseFloat(style.paddingLeft) + c.measureText('Please reci').width),"
      "        Math.round(r.top + t.clientTop + parseFloat(style.paddingTop) + 14)];");
  ASSERT_TRUE(where);
  int x = 0, y = 0;
  // The script's answer is JSON text such as "[143,61]". A script that failed gives "error: ..."
  // instead, which fills neither number and stops the test here with that text.
  ASSERT_EQ(std::sscanf(where->c_str(), "[%d,%d]", &x, &y), 2) << *where;

  std::vector<std::string> guesses;
  bool asked = false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the item's label is only on its GtkAction
  auto on_menu = +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer out) {
    // A lambda without captures is needed for a C callback, so both results travel through the one
    // user-data pointer.
    auto* found = static_cast<std::pair<bool*, std::vector<std::string>*>*>(out);
    *found->first = true;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      // Each spelling suggestion is an item of its own with this stock action, and its label is
      // the suggested word.
      if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS)
        found->second->emplace_back(gtk_action_get_label(webkit_context_menu_item_get_action(item)));
    }
    return gboolean(FALSE);  // the engine shows the menu
  };
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::pair<bool*, std::vector<std::string>*> out{&asked, &guesses};
  // The handler keeps a pointer to `out` on this stack frame, so it must be disconnected before
  // the test returns.
  gulong handler = g_signal_connect(window().view(), "context-menu", G_CALLBACK(on_menu), &out);

  // A right click on the word, as the pointer gives it.
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window().view()));
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free drops a reference to the event's window, so the event has to hold one of its
  // own.
  press->button.window = GDK_WINDOW(g_object_ref(target));
  press->button.button = 3;
  press->button.x = x;
  press->button.y = y;
  press->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(press, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(window().view()), press);
  // The copy takes its own window reference and keeps the device, position and button, so only the
  // type has to change.
  GdkEvent* release = gdk_event_copy(press);
  release->type = GDK_BUTTON_RELEASE;
  gtk_widget_event(GTK_WIDGET(window().view()), release);
  gdk_event_free(release);
  gdk_event_free(press);

  // An EXPECT, not an ASSERT: when no menu comes, the test must still go on to disconnect the
  // handler.
  EXPECT_TRUE(spin_until([&] { return asked; })) << "no context menu";
  g_signal_handler_disconnect(window().view(), handler);
  EXPECT_NE(std::find(guesses.begin(), guesses.end(), "receive"), guesses.end())
      << "suggestions: " << testing::PrintToString(guesses);

  // The menu as the user sees it, for the record when ZELVO_SHOTS names a folder.
  spin_until([] { return !shown_menus().empty(); }, std::chrono::seconds(3));
  // The condition never holds, so this only lets the loop run for 300 ms, in which the menu can be
  // drawn.
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  if (const char* shots = g_getenv("ZELVO_SHOTS")) {
    GdkWindow* root = gdk_get_default_root_window();
    // Takes the top left 800 by 400 pixels of the screen, not of the window, because the menu is a
    // window of its own. The result is null when the screen cannot be read.
    GObjectPtr<GdkPixbuf> shot = adopt(gdk_pixbuf_get_from_window(root, 0, 0, 800, 400));
    if (shot) gdk_pixbuf_save(shot.get(), (std::string(shots) + "/spell-suggestion.png").c_str(), "png", nullptr, nullptr);
  }
  // An open menu holds the input grab and would take the events of the tests that follow.
  for (auto* menu : shown_menus()) gtk_menu_shell_deactivate(menu);
  run_js("document.body.innerHTML = ''; return 1;");
}

}  // namespace
}  // namespace zelvo::shell
