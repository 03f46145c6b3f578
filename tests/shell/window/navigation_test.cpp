// The panel window's navigation: its decisions as trust sees them, the context menu, and the
// page of our own for an unreachable panel.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/trust/local_origin.h"
#include "core/trust/trust.h"
#include "shell/window/navigation.h"
#include "shell/window/panel_window.h"

#include "shell/harness.h"

namespace zelvo::shell {
namespace {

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

std::string current_uri() {
  const char* uri = webkit_web_view_get_uri(window().view());
  return uri ? uri : "";
}

bool unreachable_shown() {
  return is_unreachable_page(current_uri()) && !webkit_web_view_is_loading(window().view());
}

// A port that the engine never connects to (one of another protocol's) gets the page too, not a
// blank window.
TEST(PanelWindow, AnAddressTheEngineRefusesShowsTheUnreachablePage) {
  ASSERT_TRUE(spin_until(page_loaded));
  const std::string refused = "https://127.0.0.1:1/app";
  webkit_web_view_load_uri(window().view(), refused.c_str());
  ASSERT_TRUE(spin_until(unreachable_shown)) << current_uri();
  EXPECT_EQ(run_js("return document.getElementById('reason').textContent;"),
            "\"" + reason_text(UnreachableReason::PortBlocked) + "\"");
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
  std::string refused = reason_text(UnreachableReason::Refused);
  const std::string expected = "[\"" + failed + "\",\"" + refused + "\"]";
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

}  // namespace
}  // namespace zelvo::shell
