// The shell layer with the real engine, in-process: a panel window on the built-in start page,
// under the display that the test runner gives (its own Xvfb), without network or root. The
// tests run inside the application's loop, from its setup hook, and drive the loop themselves.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "config.h"
#include "embedded.h"
#include "panel_window.h"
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

TEST(PanelWindow, AKeyReachesItsAction) {
  WebKitWebView* view = window().view();
  webkit_web_view_set_zoom_level(view, 2.0);
  press_key(GDK_KEY_0, GDK_CONTROL_MASK);
  EXPECT_TRUE(spin_until([&] { return webkit_web_view_get_zoom_level(view) == 1.0; }))
      << "Ctrl+0 left the zoom at " << webkit_web_view_get_zoom_level(view);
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
  // The handler below keeps the answer of tts_available; it is given from a later turn of the loop.
  g_timeout_add(200, +[](gpointer) -> gboolean {
    for (auto& respond : g_kept) respond(Json("given later"));
    g_kept.clear();
    return G_SOURCE_REMOVE;
  }, nullptr);
  auto result = run_js("return await window.__ZELVO_SHELL__.ipc.invoke('tts_available', {});");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "\"given later\"");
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
