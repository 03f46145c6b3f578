// The shell layer with the real engine, in-process: a panel window on the built-in start page,
// under the display that the test runner gives (its own Xvfb), without network or root. The
// tests run inside the application's loop, from its setup hook, and drive the loop themselves.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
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
std::optional<std::string> run_js(const std::string& script) {
  std::optional<std::string> result;
  bool done = false;
  struct Ctx {
    std::optional<std::string>* result;
    bool* done;
  } ctx{&result, &done};
  webkit_web_view_call_async_javascript_function(
      window().view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* r, gpointer p) {
        auto* c = static_cast<Ctx*>(p);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), r, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          *c->result = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          *c->result = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        *c->done = true;
      },
      &ctx);
  spin_until([&] { return done; });
  return result;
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

  // A link the user follows into a new window: the gesture comes along, and it goes outside.
  run_js("const a = document.createElement('a'); a.href = 'https://other.test/clicked'; a.target = '_blank';"
         "document.body.append(a); a.click(); return 1;");
  ASSERT_TRUE(spin_until([&] { return asked.size() >= 2; }));
  EXPECT_EQ(addresses[1], "https://other.test/clicked");
  EXPECT_TRUE(asked[1].user_gesture);
  EXPECT_EQ(answers[1], LinkAction::OpenOutside);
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
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window().window()))));
  event->key.keyval = GDK_KEY_0;
  event->key.state = GDK_CONTROL_MASK;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_0, &keys, &n) && n > 0)
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(window().window()), event);
  gdk_event_free(event);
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
