// The panel window's keys and its find bar.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/desktop/find.h"
#include "shell/window/keys.h"
#include "shell/window/notice.h"
#include "shell/window/panel_window.h"

#include "shell/harness.h"

namespace zelvo::shell {
namespace {

// Presses Ctrl with `keyval` on the window, as the keyboard would (with Shift where the keymap
// needs it for that key).
void press_with_control(guint keyval) {
  // gdk_event_new leaves most fields empty, so window, key, modifiers and device are filled in by
  // hand before the event is delivered.
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The event needs a reference of its own, because gdk_event_free drops one on the window it
  // carries.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window().window()))));
  event->key.keyval = keyval;
  event->key.state = GDK_CONTROL_MASK;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) && n > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    // Level 1 is the shifted symbol of a key. Where plus shares a key with equal, GDK_KEY_plus is
    // at level 1 and the state becomes Control with Shift. A key at level 0 keeps Control alone.
    if (keys[0].level == 1) event->key.state = GdkModifierType(event->key.state | GDK_SHIFT_MASK);
  }
  // GDK allocates the array for the caller; g_free also takes the null that stays when no entry
  // was found.
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(window().window()), event);
  gdk_event_free(event);
}

TEST(PanelWindow, AKeyReachesItsAction) {
  WebKitWebView* view = window().view();
  // The start is away from 1.0, as otherwise the wait below would succeed without the key having
  // done anything.
  webkit_web_view_set_zoom_level(view, 2.0);
  press_with_control(GDK_KEY_0);
  EXPECT_TRUE(spin_until([&] { return webkit_web_view_get_zoom_level(view) == 1.0; }))
      << "Ctrl+0 left the zoom at " << webkit_web_view_get_zoom_level(view);
}

// Beside a download's notice, which stays with its button.
TEST(PanelWindow, AZoomKeyShowsTheLevelForAMoment) {
  WebKitWebView* view = window().view();
  webkit_web_view_set_zoom_level(view, 1.0);
  window().notice().show({"Downloaded: a.txt", "/tmp"});
  press_with_control(GDK_KEY_plus);
  // This waits for any rise from 1.0; the next line then pins the size of the step, with a
  // tolerance because 1.1 has no exact binary form.
  ASSERT_TRUE(spin_until([&] { return webkit_web_view_get_zoom_level(view) > 1.0; }));
  EXPECT_DOUBLE_EQ(1.1, webkit_web_view_get_zoom_level(view));
  EXPECT_EQ(window().zoom_notice().shown_text(), "Zoom 110 %");
  // Nothing in the test hides this notice, so it has to go by itself within the five seconds. The
  // download's notice is still up afterwards, which shows that the two are separate.
  EXPECT_TRUE(spin_until([&] { return !window().zoom_notice().shown_text(); }, std::chrono::seconds(5)))
      << "the level stayed on the page";
  EXPECT_EQ(window().notice().shown_text(), "Downloaded: a.txt");
  window().notice().hide();
  webkit_web_view_set_zoom_level(view, 1.0);
}

TEST(PanelWindow, TheFindBarCountsTheMatches) {
  ASSERT_TRUE(spin_until(page_loaded));
  // Seven lower-case words and one in capitals make the 8 expected below, so the search has to
  // ignore case.
  run_js("document.body.textContent = 'zebra '.repeat(7) + 'ZEBRA quagga'; return 1;");
  KeyActions& keys = window().keys();
  ASSERT_TRUE(keys.activate("find"));
  auto count_is = [&](const std::string& text) {
    // One side is a std::string, so this compares the characters and not the pointers.
    return spin_until([&] { return gtk_label_get_text(keys.find_count()) == text; });
  };
  for (auto [search, count] : {std::pair{"zebra", 8u}, {"quagga", 1u}, {"okapi", 0u}}) {
    SCOPED_TRACE(search);
    gtk_entry_set_text(GTK_ENTRY(keys.find_entry()), search);
    EXPECT_TRUE(count_is(match_count_text(count))) << "shown: " << gtk_label_get_text(keys.find_count());
  }
  // More matches than the engine counts.
  run_js("document.body.textContent = 'a '.repeat(1200); return 1;");
  // The 1200 matches have to exceed kFindMaxMatches for this to hold: the bar then shows the text
  // for one more than the limit, not the true number.
  gtk_entry_set_text(GTK_ENTRY(keys.find_entry()), "a");
  EXPECT_TRUE(count_is(match_count_text(kFindMaxMatches + 1))) << "shown: " << gtk_label_get_text(keys.find_count());
  gtk_entry_set_text(GTK_ENTRY(keys.find_entry()), "");
  EXPECT_TRUE(count_is(""));
  g_signal_emit_by_name(keys.find_entry(), "stop-search");
  // This property is the state the revealer is heading for, so there is no need to wait for its
  // animation.
  EXPECT_FALSE(gtk_revealer_get_reveal_child(keys.find_bar()));
}

// F6 goes from the page to the open find bar and back; a closed find bar is skipped.
TEST(PanelWindow, F6GoesBetweenThePageAndTheOpenFindBar) {
  KeyActions& keys = window().keys();
  GtkWindow* w = window().window();
  GtkWidget* view = GTK_WIDGET(window().view());
  ASSERT_TRUE(keys.activate("find"));
  GtkWidget* entry = GTK_WIDGET(keys.find_entry());
  EXPECT_EQ(entry, gtk_window_get_focus(w));
  // Focus starts in the entry, so three steps give page, entry, page and cover both directions.
  for (GtkWidget* next : {view, entry, view}) {
    ASSERT_TRUE(keys.activate("next-part"));
    EXPECT_EQ(next, gtk_window_get_focus(w));
  }
  g_signal_emit_by_name(keys.find_entry(), "stop-search");
  EXPECT_EQ(view, gtk_window_get_focus(w));
  // With the bar closed the page is the one stop left, so the step succeeds and the focus stays
  // where it was.
  ASSERT_TRUE(keys.activate("next-part"));
  EXPECT_EQ(view, gtk_window_get_focus(w));
}

}  // namespace
}  // namespace zelvo::shell
