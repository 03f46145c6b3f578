// The shell layer with the real engine, in-process: a panel window on the built-in start page,
// under the display that the test runner gives (its own Xvfb), without network or root. The
// tests run inside the application's loop, from its setup hook, and drive the loop themselves.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "core/app/config.h"
#include "core/pages/embedded.h"
#include "core/desktop/find.h"
#include "panel_window.h"
#include "core/desktop/sandbox.h"
#include "window_shell.h"

namespace zelvo::shell {
namespace {

shell::App* g_app = nullptr;
std::string g_opened_log;  // what the stand-in xdg-open was asked
std::vector<std::function<void(Result<Json>)>> g_kept;  // answers given later

PanelWindow& window() {
  auto* w = g_app->window_named("main");
  if (!w) throw std::runtime_error("no panel window");
  return *w;
}

// Runs the loop until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs `script` in the page as an async function body and gives its result as JSON text.
// A script that does not answer in time leaves its state to the answer that may still come.
std::optional<std::string> run_js(const std::string& script) {
  struct State {
    std::optional<std::string> result;
    bool done = false;
  };
  auto* state = new std::shared_ptr<State>(std::make_shared<State>());
  std::shared_ptr<State> mine = *state;
  webkit_web_view_call_async_javascript_function(
      window().view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* r, gpointer p) {
        std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(p));
        State& c = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), r, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          c.result = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          c.result = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        c.done = true;
      },
      state);
  if (!spin_until([&] { return mine->done; })) return std::nullopt;
  return mine->result;
}

// Runs `script` in the page as the user's own action, without waiting for it: after a click that
// asked for a new window, the engine may answer a waiting script only seconds later.
void run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(window().view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A key press and release on the window, as the display would deliver them.
void press_key(guint keyval, guint state) {
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  guint16 code = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &n) && n > 0)
    code = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window().window()))));
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(window().window()), event);
    gdk_event_free(event);
  }
}

// A press of the first button over the web view, as the display would deliver it.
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
  const char* uri = webkit_web_view_get_uri(window().view());
  return uri && std::string_view(uri).starts_with("zelvo://localhost/") && !webkit_web_view_is_loading(window().view());
}

TEST(PanelWindow, ANavigationDecisionReachesTrustWithTheGestureAndTheFrame) {
  ASSERT_TRUE(spin_until(page_loaded));
  std::vector<LinkRequest> asked;
  std::vector<std::string> addresses;
  std::vector<LinkAction> answers;
  window().navigator().link_observer = [&](const LinkRequest& r, LinkAction a) {
    asked.push_back(r);
    addresses.emplace_back(r.address);
    answers.push_back(a);
  };
  struct Unobserve {
    ~Unobserve() { window().navigator().link_observer = nullptr; }
  } unobserve;
  // A script's navigation, well after any user action: no gesture; it stays in the window.
  run_js("setTimeout(() => { location.href = 'zelvo://localhost/index.html?again'; }, 1500); return 1;");
  ASSERT_TRUE(spin_until([&] { return !asked.empty(); }));
  EXPECT_EQ(addresses[0], "zelvo://localhost/index.html?again");
  EXPECT_EQ(asked[0].kind, Navigation::Script);  // no gesture: not a link that the user followed
  // The engine does not say which frame asks at a navigation decision.
  EXPECT_FALSE(asked[0].top_frame.has_value());
  EXPECT_EQ(answers[0], LinkAction::Load);
  ASSERT_TRUE(spin_until(page_loaded));

  // A mail address with the engine's gesture flag, but no press of the window's yet: dropped.
  const std::string mail = "location.href = 'mailto:help@zelvo.test';";
  run_script(mail);
  ASSERT_TRUE(spin_until([&] { return asked.size() >= 2; }));
  EXPECT_EQ(addresses[1], "mailto:help@zelvo.test");
  EXPECT_TRUE(asked[1].start.gesture);
  EXPECT_EQ(asked[1].start.press, 0u);
  EXPECT_EQ(answers[1], LinkAction::Drop);

  // A key press on the window is counted; the next link into a new window goes outside, and
  // nothing more from that press.
  press_key(GDK_KEY_Shift_L, 0);
  EXPECT_EQ(window().presses().received, 1u);
  run_script("const a = document.createElement('a'); a.href = 'https://other.test/clicked'; a.target = '_blank';"
             "document.body.append(a); a.click();");
  run_script(mail);
  ASSERT_TRUE(spin_until([&] { return asked.size() >= 4; }));
  EXPECT_EQ(addresses[2], "https://other.test/clicked");
  // The engine hands a key the page did not take back to the window, which may count it again:
  // harmless, as what a press allows is used up by the presses so far.
  EXPECT_GE(asked[2].start.press, 1u);
  EXPECT_EQ(answers[2], LinkAction::OpenOutside);
  EXPECT_EQ(addresses[3], "mailto:help@zelvo.test");
  EXPECT_TRUE(asked[3].start.gesture);
  EXPECT_EQ(answers[3], LinkAction::Drop) << "a second address from one press";
  ASSERT_TRUE(spin_until([&] {
    std::ifstream in(g_opened_log);
    std::string line;
    return std::getline(in, line) && line == "https://other.test/clicked";
  })) << "the desktop's opener was not asked";
}

TEST(PanelWindow, AResponseDecisionCarriesTheMainFrameFlag) {
  std::vector<ResponseFacts> seen;
  window().navigator().response_observer = [&](const ResponseFacts& f, ResponseAction) { seen.push_back(f); };
  struct Unobserve {
    ~Unobserve() { window().navigator().response_observer = nullptr; }
  } unobserve;
  webkit_web_view_reload(window().view());
  ASSERT_TRUE(spin_until([&] { return !seen.empty(); }));
  ASSERT_TRUE(seen[0].top_frame.has_value());
  EXPECT_TRUE(*seen[0].top_frame);
  ASSERT_TRUE(spin_until(page_loaded));
}

// Presses Ctrl with `keyval` on the window, as the keyboard would (with Shift where the keymap
// needs it for that key).
void press_with_control(guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window().window()))));
  event->key.keyval = keyval;
  event->key.state = GDK_CONTROL_MASK;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) && n > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    if (keys[0].level == 1) event->key.state = GdkModifierType(event->key.state | GDK_SHIFT_MASK);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(window().window()), event);
  gdk_event_free(event);
}

TEST(PanelWindow, AKeyReachesItsAction) {
  WebKitWebView* view = window().view();
  webkit_web_view_set_zoom_level(view, 2.0);
  press_with_control(GDK_KEY_0);
  EXPECT_TRUE(spin_until([&] { return webkit_web_view_get_zoom_level(view) == 1.0; }))
      << "Ctrl+0 left the zoom at " << webkit_web_view_get_zoom_level(view);
}

TEST(PanelWindow, AZoomKeyShowsTheLevelForAMoment) {
  WebKitWebView* view = window().view();
  webkit_web_view_set_zoom_level(view, 1.0);
  window().notice().hide();
  press_with_control(GDK_KEY_plus);
  ASSERT_TRUE(spin_until([&] { return webkit_web_view_get_zoom_level(view) > 1.0; }));
  EXPECT_DOUBLE_EQ(1.1, webkit_web_view_get_zoom_level(view));
  EXPECT_EQ(window().notice().shown_text(), "110 %");
  EXPECT_TRUE(spin_until([&] { return !window().notice().shown_text(); }, std::chrono::seconds(5)))
      << "the level stayed on the page";
  webkit_web_view_set_zoom_level(view, 1.0);
}

TEST(PanelWindow, TheFindBarCountsTheMatches) {
  ASSERT_TRUE(spin_until(page_loaded));
  run_js("document.body.textContent = 'zebra '.repeat(7) + 'ZEBRA quagga'; return 1;");
  KeyActions& keys = window().keys();
  ASSERT_TRUE(keys.activate("find"));
  auto count_is = [&](const std::string& text) {
    return spin_until([&] { return gtk_label_get_text(keys.find_count()) == text; });
  };
  for (auto [search, count] : {std::pair{"zebra", 8u}, {"quagga", 1u}, {"okapi", 0u}}) {
    SCOPED_TRACE(search);
    gtk_entry_set_text(GTK_ENTRY(keys.find_entry()), search);
    EXPECT_TRUE(count_is(match_count_text(count))) << "shown: " << gtk_label_get_text(keys.find_count());
  }
  // More matches than the engine counts.
  run_js("document.body.textContent = 'a '.repeat(1200); return 1;");
  gtk_entry_set_text(GTK_ENTRY(keys.find_entry()), "a");
  EXPECT_TRUE(count_is(match_count_text(kFindMaxMatches + 1))) << "shown: " << gtk_label_get_text(keys.find_count());
  gtk_entry_set_text(GTK_ENTRY(keys.find_entry()), "");
  EXPECT_TRUE(count_is(""));
  g_signal_emit_by_name(keys.find_entry(), "stop-search");
  EXPECT_FALSE(gtk_revealer_get_reveal_child(keys.find_bar()));
}

// What a right click on the page offered; the menu itself is not shown.
struct SeenMenu {
  std::vector<std::string> labels;
  std::map<std::string, GAction*> actions;
  bool seen = false;
};

gboolean on_context_menu_seen(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer p) {
  auto* seen = static_cast<SeenMenu*>(p);
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    GAction* action = webkit_context_menu_item_get_gaction(item);
    const char* name = action ? g_action_get_name(action) : "";
    seen->labels.emplace_back(name);
    if (action) seen->actions[name] = action;
  }
  seen->seen = true;
  return TRUE;
}

void right_click(int x, int y) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  GtkWidget* view = GTK_WIDGET(window().view());
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->button.x = x;
  event->button.y = y;
  event->button.button = 3;
  event->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(view, event);
  event->type = GDK_BUTTON_RELEASE;
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

// The engine takes the direction commands in richly editable text and refuses them in text
// fields: the menu offers them where they work.
TEST(PanelWindow, EditableTextsMenuSetsTheWritingDirection) {
  ASSERT_TRUE(spin_until(page_loaded));
  const std::string box = "position:fixed;left:40px;top:40px;width:300px;height:100px";
  struct Case {
    std::string markup;
    bool offered;
  };
  for (const Case& c : {Case{"<div contenteditable style='" + box + "'>hello سلام</div>", true},
                        Case{"<textarea style='" + box + "'>hello سلام</textarea>", false},
                        Case{"<input style='" + box + "' value='hello سلام'>", false}}) {
    SCOPED_TRACE(c.markup);
    run_js("document.body.innerHTML = " + Json(c.markup).dump() +
           "; const t = document.body.firstChild; t.focus(); if (t.select) t.select(); "
           "else getSelection().selectAllChildren(t); return 1;");
    SeenMenu seen;
    gulong handler = g_signal_connect(window().view(), "context-menu", G_CALLBACK(&on_context_menu_seen), &seen);
    right_click(100, 80);
    bool shown = spin_until([&] { return seen.seen; });
    g_signal_handler_disconnect(window().view(), handler);
    ASSERT_TRUE(shown) << "no context menu";
    std::optional<bool> can;
    webkit_web_view_can_execute_editing_command(
        window().view(), "MakeTextWritingDirectionRightToLeft", nullptr,
        +[](GObject* view, GAsyncResult* r, gpointer p) {
          *static_cast<std::optional<bool>*>(p) =
              webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), r, nullptr) != 0;
        },
        &can);
    ASSERT_TRUE(spin_until([&] { return can.has_value(); }));
    EXPECT_EQ(c.offered, *can) << "the engine's answer changed";
    for (const char* name : {"left-to-right", "right-to-left"})
      EXPECT_EQ(c.offered, seen.actions.count(name) == 1) << name;
    if (!c.offered) continue;
    // The selected text takes the chosen direction.
    // The innermost element around the text: the embedding that the command made.
    const std::string direction = "const e = [...document.body.firstChild.querySelectorAll('*')].pop();"
                                  "return e ? getComputedStyle(e).direction : 'none';";
    for (auto [name, expected] : {std::pair{"right-to-left", "\"rtl\""}, {"left-to-right", "\"ltr\""}}) {
      SCOPED_TRACE(name);
      g_action_activate(seen.actions[name], nullptr);
      EXPECT_TRUE(spin_until([&] { return run_js(direction) == expected; }))
          << *run_js(direction) << " in " << *run_js("return document.body.innerHTML;");
    }
  }
}

TEST(PanelWindow, TheNoticeShowsHostileTextAsText) {
  const std::string hostile = "<b>bold</b> &amp; <a href='https://other.test/'>x</a> \xe2\x80\xae";
  window().notice().show({hostile, {}});
  EXPECT_EQ(window().notice().shown_text(), hostile);
  EXPECT_FALSE(gtk_label_get_use_markup(window().notice().label()));
  window().notice().hide();
  EXPECT_FALSE(window().notice().shown_text().has_value());
}

TEST(PanelWindow, AnAnswerGivenAfterDispatchReturnedReachesThePage) {
  ASSERT_TRUE(spin_until(page_loaded));
  // The handler below keeps the answer of tts_available. It is given, or let go unanswered,
  // from a later turn of the loop or from a thread of its own, as the speech thread does.
  struct Case {
    bool on_thread;
    bool answered;
    const char* expected;
  };
  const Case cases[] = {
      {false, true, "\"given later\""},
      {true, true, "\"given later\""},
      {true, false, "\"internal error: the call was dropped unanswered\""},
  };
  for (const Case& c : cases) {
    static const Case* current;
    current = &c;
    g_timeout_add(200, +[](gpointer) -> gboolean {
      auto kept = std::move(g_kept);
      g_kept.clear();
      auto give = [kept = std::move(kept), answered = current->answered]() mutable {
        if (answered)
          for (auto& respond : kept) respond(Json("given later"));
        kept.clear();
      };
      if (current->on_thread)
        std::thread(std::move(give)).detach();
      else
        give();
      return G_SOURCE_REMOVE;
    }, nullptr);
    auto result = run_js(
        "try { return await window.__ZELVO_SHELL__.ipc.invoke('tts_available', {}); } catch (e) { return String(e); }");
    ASSERT_TRUE(result) << c.on_thread << c.answered;
    EXPECT_EQ(*result, c.expected) << "on thread " << c.on_thread << ", answered " << c.answered;
  }
}

TEST(PanelWindow, AButtonPressOnThePageIsCounted) {
  auto before = window().presses().received;
  press_button();
  EXPECT_EQ(window().presses().received, before + 1);
}

// The page's dialogs open now, newest last.
std::vector<GtkDialog*> page_dialogs() {
  std::vector<GtkDialog*> found;
  GListPtr all(gtk_window_list_toplevels());
  for (GList* l = all.get(); l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found.push_back(GTK_DIALOG(l->data));
  return found;
}

bool has_button(GtkDialog* dialog, gint response) {
  return gtk_dialog_get_widget_for_response(dialog, response) != nullptr;
}

TEST(PanelWindow, ThePageSpeaksInItsDialogsAndCanBeStopped) {
  ASSERT_TRUE(spin_until(page_loaded));
  for (int i = 0; i < 3; ++i) {
    run_script("alert('Your licence expired')");
    ASSERT_TRUE(spin_until([] { return page_dialogs().size() == 1; })) << "dialog " << i;
    GtkDialog* dialog = page_dialogs()[0];
    EXPECT_STREQ("localhost says · localhost می‌گوید", gtk_window_get_title(GTK_WINDOW(dialog)));
    constexpr gint kStop = 1;
    EXPECT_EQ(i == 2, has_button(dialog, kStop)) << "the offer to stop, from the third dialog";
    gtk_dialog_response(dialog, i == 2 ? kStop : GTK_RESPONSE_OK);
    ASSERT_TRUE(spin_until([] { return page_dialogs().empty(); }));
  }
  // Stopped: each answers at once, as the page's own would without a user.
  EXPECT_EQ(run_js("alert('a'); return [confirm('b'), prompt('c', 'd')];"), "[false,null]");
  EXPECT_TRUE(page_dialogs().empty());
  // A new top document may speak again.
  webkit_web_view_reload(window().view());
  ASSERT_TRUE(spin_until(page_loaded));
  run_script("confirm('again')");
  EXPECT_TRUE(spin_until([] { return page_dialogs().size() == 1; }));
  gtk_dialog_response(page_dialogs()[0], GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([] { return page_dialogs().empty(); }));
}

std::string current_uri() {
  const char* uri = webkit_web_view_get_uri(window().view());
  return uri ? uri : "";
}

bool unreachable_shown() {
  return is_unreachable_page(current_uri()) && !webkit_web_view_is_loading(window().view());
}

// The unreachable page shows what the program saw, from the program's own state: when it shows
// it, and when history brings it back. A page cannot put it anywhere.
TEST(PanelWindow, TheUnreachablePageShowsOnlyWhatTheProgramSaw) {
  ASSERT_TRUE(spin_until(page_loaded));
  const std::string failed = "https://127.0.0.1:39/app?x=%3Cb%3E";  // nothing listens there
  const char* shown_texts = "return [document.getElementById('address').textContent,"
                            " document.getElementById('reason').textContent];";
  webkit_web_view_load_uri(window().view(), failed.c_str());
  ASSERT_TRUE(spin_until(unreachable_shown)) << current_uri();
  std::string page = current_uri();
  auto refused = reason_words(UnreachableReason::Refused);
  const std::string expected = "[\"" + failed + "\",\"" + std::string(refused.fa) + " · " + std::string(refused.en) + "\"]";
  EXPECT_EQ(run_js(shown_texts), expected);

  std::vector<LinkRequest> asked;
  std::vector<LinkAction> answers;
  window().navigator().link_observer = [&](const LinkRequest& r, LinkAction a) {
    asked.push_back(r);
    answers.push_back(a);
  };
  struct Unobserve {
    ~Unobserve() { window().navigator().link_observer = nullptr; }
  } unobserve;
  // The page itself, with the program's own address: refused, as for any page.
  run_js("location.href = '" + page + "&kind=crashed'; return 1;");
  ASSERT_TRUE(spin_until([&] { return !asked.empty(); }));
  EXPECT_EQ(asked[0].kind, Navigation::Script);
  EXPECT_EQ(answers[0], LinkAction::Drop);

  // Away and back: the page comes back with what it showed, and the retry knows the address.
  webkit_web_view_load_uri(window().view(), "zelvo://localhost/index.html");
  ASSERT_TRUE(spin_until(page_loaded));
  EXPECT_TRUE(window().navigator().failed_address().empty());
  webkit_web_view_go_back(window().view());
  ASSERT_TRUE(spin_until([&] { return current_uri() == page && !webkit_web_view_is_loading(window().view()); }));
  EXPECT_EQ(run_js(shown_texts), expected);
  EXPECT_EQ(window().navigator().failed_address(), failed);

  webkit_web_view_load_uri(window().view(), "zelvo://localhost/index.html");
  ASSERT_TRUE(spin_until(page_loaded));
}

// The lines of /proc/<pid>/status that begin with `key`, the key removed.
std::string proc_status(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  return {};
}

// Processes below `parent` whose name (comm) is `name`.
std::vector<pid_t> descendants_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(id);
    std::ifstream comm(entry.path() / "comm");
    std::string got;
    if (!std::getline(comm, got) || got != name) continue;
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
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error).string();
}

TEST(PanelWindow, TheWebProcessRunsInTheSandbox) {
  ASSERT_TRUE(spin_until(page_loaded));
  // Under xvfb-run: an X display.
  if (!probe_sandbox({false, gdk_display_get_name(gdk_display_get_default()), ""}).on)
    GTEST_SKIP() << "bwrap cannot start here";
  auto web = descendants_named(getpid(), "WebKitWebProces");  // comm keeps 15 characters
  ASSERT_FALSE(web.empty()) << "no web process below the program";
  for (pid_t pid : web) {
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
  ASSERT_EQ(std::sscanf(where->c_str(), "[%d,%d]", &x, &y), 2) << *where;

  std::vector<std::string> guesses;
  bool asked = false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the item's label is only on its GtkAction
  auto on_menu = +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer out) {
    auto* found = static_cast<std::pair<bool*, std::vector<std::string>*>*>(out);
    *found->first = true;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS)
        found->second->emplace_back(gtk_action_get_label(webkit_context_menu_item_get_action(item)));
    }
    return gboolean(FALSE);  // the engine shows the menu
  };
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::pair<bool*, std::vector<std::string>*> out{&asked, &guesses};
  gulong handler = g_signal_connect(window().view(), "context-menu", G_CALLBACK(on_menu), &out);

  // A right click on the word, as the pointer gives it.
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window().view()));
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(target));
  press->button.button = 3;
  press->button.x = x;
  press->button.y = y;
  press->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(press, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(window().view()), press);
  GdkEvent* release = gdk_event_copy(press);
  release->type = GDK_BUTTON_RELEASE;
  gtk_widget_event(GTK_WIDGET(window().view()), release);
  gdk_event_free(release);
  gdk_event_free(press);

  EXPECT_TRUE(spin_until([&] { return asked; })) << "no context menu";
  g_signal_handler_disconnect(window().view(), handler);
  EXPECT_NE(std::find(guesses.begin(), guesses.end(), "receive"), guesses.end())
      << "suggestions: " << testing::PrintToString(guesses);

  // The menu as the user sees it, for the record when ZELVO_SHOTS names a folder.
  spin_until([] { return !shown_menus().empty(); }, std::chrono::seconds(3));
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  if (const char* shots = g_getenv("ZELVO_SHOTS")) {
    GdkWindow* root = gdk_get_default_root_window();
    GObjectPtr<GdkPixbuf> shot = adopt(gdk_pixbuf_get_from_window(root, 0, 0, 800, 400));
    if (shot) gdk_pixbuf_save(shot.get(), (std::string(shots) + "/spell-suggestion.png").c_str(), "png", nullptr, nullptr);
  }
  for (auto* menu : shown_menus()) gtk_menu_shell_deactivate(menu);
  run_js("document.body.innerHTML = ''; return 1;");
}

// Last: it closes the window.
TEST(PanelWindow, ACloseRequestAsksThePage) {
  PanelWindow& w = window();
  gtk_window_close(w.window());
  // A page without a guard lets the window go once it has been asked.
  EXPECT_TRUE(spin_until([&] { return w.gone(); }));
  EXPECT_TRUE(w.closing().asked()) << "the window closed without asking the page";
}

// The program's commands, but tts_available is answered after dispatch has returned.
bool later_commands(Invocation& call) {
  if (call.name == "tts_available") {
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
    std::ofstream opener(dir + "/xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << shell::g_opened_log << "'\n";
  }
  g_chmod((dir + "/xdg-open").c_str(), 0755);
  g_setenv("PATH", (dir + ":" + g_getenv("PATH")).c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (dir + "/data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), TRUE);

  auto context = make_shell_context({embedded::kAssets, embedded::kDefaultIcon, embedded::kPageApi},
                                    {"", build::kPanelHost, build::kProductDomain, build::kPackageKind});
  if (!context) {
    std::fprintf(stderr, "shell_tests: %s\n", context.error().c_str());
    return 1;
  }
  int failed = 1;
  shell::Builder builder;
  builder.invoke_handler(&shell::later_commands).setup([&](shell::App& app) -> Status {
    shell::g_app = &app;
    auto trust = Trust::make("", build::kPanelHost, build::kProductDomain);
    if (!trust) return Error{trust.error()};
    shell::WindowOptions options{"main", "index.html", true, "shell test", 800, 600, 0, 0, false, {},
                                 std::make_shared<const Trust>(std::move(trust.value()))};
    if (auto made = app.create_window(options); !made) return made;
    failed = RUN_ALL_TESTS();
    app.handle()->request_exit(failed);
    return ok_status();
  });
  auto app = builder.build(std::move(context.value()));
  if (!app) {
    std::fprintf(stderr, "shell_tests: %s\n", app.failure().text.c_str());
    return 1;
  }
  auto ended = app.value()->run();
  g_spawn_command_line_sync(("rm -rf " + dir).c_str(), nullptr, nullptr, nullptr, nullptr);
  return failed;
}
