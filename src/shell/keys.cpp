// The keys every app has, as window actions with accelerators. As in browsers the page sees a
// key first and may keep it, except the keys that close the window, which always act.
#include <string>

#include "desktop.h"
#include "gobject_ptr.h"
#include "guarded.h"
#include "zoom.h"

namespace zelvo::shell {
namespace {

// Builds a window's keyboard commands, its Ctrl+wheel zoom and its find bar around one Keys object
// stored on the window. attach_keys turns the kCommands rows into window actions and binds the
// kAccels rows to them by name. A key press then goes through on_key_press, which decides between
// page and action, and an activated action looks its name up in kCommands and runs that row with
// the window's Keys. The find bar and the wheel bypass the actions and work on the web view
// through the same Keys.
constexpr char kKeysKey[] = "zelvo-keys";

struct Keys {
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkRevealer* find_bar = nullptr;
  GtkSearchEntry* find_entry = nullptr;
  // Follows the window's reported state in on_window_state rather than being set by the toggle
  // command, so it stays right when the window manager changes fullscreen by itself.
  bool fullscreen = false;
};

// Null until attach_keys has stored the object on the window.
Keys* keys_of(gpointer window) { return static_cast<Keys*>(g_object_get_data(G_OBJECT(window), kKeysKey)); }

void set_zoom(Keys* keys, double level) { webkit_web_view_set_zoom_level(keys->view, level); }

// Ending the search also clears the highlighted matches. Focus has to go back to the view because
// on_key_press offers keys to the focused widget first; without it the page would get no keys
// until the user clicked it.
void close_find_bar(Keys* keys) {
  gtk_revealer_set_reveal_child(keys->find_bar, FALSE);
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(keys->view));
  gtk_widget_grab_focus(GTK_WIDGET(keys->view));
}

void set_action_enabled(Keys* keys, const char* name, bool enabled) {
  // A name that the window has no action for is ignored, so this takes effect only once the
  // actions have been added.
  if (auto* action = g_action_map_lookup_action(G_ACTION_MAP(keys->window), name))
    g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
}

using Handler = void (*)(Keys*);

// One row per window command; the accelerators are in the table below.
const struct {
  const char* name;
  Handler run;
} kCommands[] = {
    {"reload", [](Keys* k) { reload_or_retry(k->view, false); }},
    {"reload-bypass-cache", [](Keys* k) { reload_or_retry(k->view, true); }},
    {"zoom-in", [](Keys* k) { set_zoom(k, zoom_in(webkit_web_view_get_zoom_level(k->view))); }},
    {"zoom-out", [](Keys* k) { set_zoom(k, zoom_out(webkit_web_view_get_zoom_level(k->view))); }},
    {"zoom-reset", [](Keys* k) { set_zoom(k, 1.0); }},
    {"toggle-fullscreen",
     [](Keys* k) { k->fullscreen ? gtk_window_unfullscreen(k->window) : gtk_window_fullscreen(k->window); }},
    {"leave-fullscreen", [](Keys* k) { gtk_window_unfullscreen(k->window); }},
    {"go-back", [](Keys* k) { webkit_web_view_go_back(k->view); }},
    {"go-forward", [](Keys* k) { webkit_web_view_go_forward(k->view); }},
    {"print",
     [](Keys* k) {
       auto op = adopt(webkit_print_operation_new(k->view));
       webkit_print_operation_run_dialog(op.get(), k->window);
     }},
    {"find",
     [](Keys* k) {
       // Revealed before it takes the focus, so that typing goes into a bar the user can see.
       gtk_revealer_set_reveal_child(k->find_bar, TRUE);
       gtk_widget_grab_focus(GTK_WIDGET(k->find_entry));
     }},
    // As the close button: the page is asked first.
    {"close", [](Keys* k) { gtk_window_close(k->window); }},
};

// The name is that of a kCommands row with "win." in front, the prefix of window actions. GTK
// reads the accelerators up to a null, which the unfilled places supply: zoom-in has three and
// leaves one null. A row can therefore hold three at most; a fourth would leave the list without
// its end.
const struct {
  const char* action;
  const char* accels[4];
} kAccels[] = {
    {"win.reload", {"<Primary>r", "F5"}},
    {"win.reload-bypass-cache", {"<Primary><Shift>r", "<Shift>F5"}},
    {"win.zoom-in", {"<Primary>plus", "<Primary>equal", "<Primary>KP_Add"}},
    {"win.zoom-out", {"<Primary>minus", "<Primary>KP_Subtract"}},
    {"win.zoom-reset", {"<Primary>0", "<Primary>KP_0"}},
    {"win.toggle-fullscreen", {"F11"}},
    {"win.leave-fullscreen", {"Escape"}},
    {"win.go-back", {"<Alt>Left"}},
    {"win.go-forward", {"<Alt>Right"}},
    {"win.print", {"<Primary>p"}},
    {"win.find", {"<Primary>f"}},
    {"win.close", {"<Primary>q", "<Primary>w"}},
};

// The action whose keys act before the page sees them.
constexpr char kAlwaysActs[] = "win.close";

// Compares the event with the accelerators the application has now, not with kAccels, so a changed
// binding is followed. No accelerators means no match.
bool matches_action(GtkApplication* app, const char* action, const GdkEventKey* event) {
  GStrvPtr accels(gtk_application_get_accels_for_action(app, action));
  bool found = false;
  // Keeps only the modifiers that count for accelerators. With Caps Lock on, Ctrl+Q arrives as "Q"
  // with the lock bit set: the mask drops the bit, lower-casing makes it "q", and it matches
  // <Primary>q. With Ctrl+Shift+Q the Shift bit survives the mask, so it does not match.
  GdkModifierType mask = gtk_accelerator_get_default_mod_mask();
  for (gchar** a = accels.get(); a && *a && !found; ++a) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(*a, &key, &mods);
    found = gdk_keyval_to_lower(event->keyval) == gdk_keyval_to_lower(key) && (event->state & mask) == mods;
  }
  return found;
}

// GTK's own order is accelerators, then the focused widget. Here the focused widget (the web
// view, which hands the page the key and gives back what the page did not take) comes first.
// After a failure GTK's own order goes on.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  return guarded("key-press-event", gboolean(FALSE), [&]() -> gboolean {
    auto* keys = static_cast<Keys*>(self);
    auto* window = GTK_WINDOW(widget);
    // When the close action does not take the key, it goes on as an ordinary one.
    if (matches_action(keys->app, kAlwaysActs, event) && gtk_window_activate_key(window, event)) return TRUE;
    // The focused widget may also be the find entry. Escape pressed there closes the find bar and
    // stops here, so a fullscreen window stays fullscreen; a second Escape, with the focus back in
    // the view, can leave fullscreen if the page does not take it.
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    if (gtk_window_activate_key(window, event)) return TRUE;
    // Not the default handler: it would hand the key to the web view a second time.
    gtk_bindings_activate_event(G_OBJECT(window), event);
    // Reported as handled even when nothing took the key, since this is what keeps the default
    // handler from running.
    return TRUE;
  });
}

// Zooms on Ctrl+wheel. It runs ahead of the web view's own handler, so FALSE lets the page scroll
// as usual and TRUE keeps the page from scrolling.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  return guarded("scroll-event", gboolean(FALSE), [&]() -> gboolean {
    auto* keys = static_cast<Keys*>(self);
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    // Only the sign is used: up is negative and zooms in, so a smooth delta of -0.2 and one of -3
    // both make one step. It stays 0 for a sideways scroll, which leaves the level as it is but is
    // still consumed.
    double dy = 0;
    if (event->direction == GDK_SCROLL_UP) dy = -1;
    else if (event->direction == GDK_SCROLL_DOWN) dy = 1;
    else if (event->direction == GDK_SCROLL_SMOOTH) gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), nullptr, &dy);
    double level = webkit_web_view_get_zoom_level(keys->view);
    if (dy < 0) set_zoom(keys, zoom_in(level));
    else if (dy > 0) set_zoom(keys, zoom_out(level));
    return TRUE;
  });
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  guarded("window-state-event", [&] {
    auto* keys = static_cast<Keys*>(self);
    keys->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    // Escape is bound to this action, so it is enabled only in fullscreen; otherwise Escape would
    // run a command with nothing to leave.
    set_action_enabled(keys, "leave-fullscreen", keys->fullscreen);
  });
  // Lets the other handlers of the event run too, after a failure as well.
  return FALSE;
}

// Builds the bar hidden in the top corner at the line's end and wires it to the view's find
// controller. Needs keys->view set, and fills find_bar and find_entry, which the find command
// uses.
void make_find_bar(Keys* keys, GtkOverlay* overlay) {
  keys->find_bar = GTK_REVEALER(gtk_revealer_new());
  gtk_widget_set_halign(GTK_WIDGET(keys->find_bar), GTK_ALIGN_END);
  gtk_widget_set_valign(GTK_WIDGET(keys->find_bar), GTK_ALIGN_START);
  auto* frame = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
  auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  keys->find_entry = GTK_SEARCH_ENTRY(gtk_search_entry_new());
  gtk_entry_set_placeholder_text(GTK_ENTRY(keys->find_entry), "جستجو · Find");
  auto* previous = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
  auto* next = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
  auto* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  for (auto* w : {GTK_WIDGET(keys->find_entry), previous, next, close}) gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), box);
  gtk_container_add(GTK_CONTAINER(keys->find_bar), frame);
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(keys->find_bar));
  gtk_widget_show_all(GTK_WIDGET(keys->find_bar));
  gtk_revealer_set_reveal_child(keys->find_bar, FALSE);

  // Belongs to the view and is passed to the handlers without a reference, so the view has to live
  // as long as the bar can send signals.
  auto* find = webkit_web_view_get_find_controller(keys->view);
  g_signal_connect(keys->find_entry, "search-changed", G_CALLBACK(+[](GtkSearchEntry* entry, gpointer find) {
                     guarded("search-changed", [&] {
                       const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
                       // Emptied text ends the search, which removes the old highlights, instead
                       // of searching for nothing.
                       if (!*text) {
                         webkit_find_controller_search_finish(WEBKIT_FIND_CONTROLLER(find));
                         return;
                       }
                       webkit_find_controller_search(WEBKIT_FIND_CONTROLLER(find), text,
                                                     WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
                                                     G_MAXUINT);
                     });
                   }),
                   find);
  auto next_match = G_CALLBACK(+[](GtkWidget*, gpointer find) {
    guarded("next match", [&] { webkit_find_controller_search_next(WEBKIT_FIND_CONTROLLER(find)); });
  });
  auto previous_match = G_CALLBACK(+[](GtkWidget*, gpointer find) {
    guarded("previous match", [&] { webkit_find_controller_search_previous(WEBKIT_FIND_CONTROLLER(find)); });
  });
  g_signal_connect(keys->find_entry, "activate", next_match, find);
  g_signal_connect(keys->find_entry, "next-match", next_match, find);
  g_signal_connect(keys->find_entry, "previous-match", previous_match, find);
  g_signal_connect(next, "clicked", next_match, find);
  g_signal_connect(previous, "clicked", previous_match, find);
  auto close_find = G_CALLBACK(+[](GtkWidget*, gpointer k) {
    guarded("close find bar", [&] { close_find_bar(static_cast<Keys*>(k)); });
  });
  // The entry sends this on Escape.
  g_signal_connect(keys->find_entry, "stop-search", close_find, keys);
  g_signal_connect(close, "clicked", close_find, keys);
}

}  // namespace

// Call once per window: a second call would replace and free the first Keys while the signal
// handlers still point to it.
void attach_keys(GtkApplication* app, GtkWindow* window, GtkOverlay* overlay, WebKitWebView* view) {
  auto* keys = new Keys{app, window, view};
  // The window owns Keys from here on and deletes it when it goes itself.
  g_object_set_data_full(G_OBJECT(window), kKeysKey, keys, +[](gpointer p) { delete static_cast<Keys*>(p); });
  for (const auto& command : kCommands) {
    auto action = adopt(g_simple_action_new(command.name, nullptr));
    g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer window) {
                       guarded("activate", [&] {
                         // The handler must be a plain C function and so cannot capture its row;
                         // it finds the row again by the action's name. Names in kCommands have to
                         // be unique, as every row that matches runs.
                         const char* name = g_action_get_name(G_ACTION(a));
                         for (const auto& c : kCommands)
                           if (g_str_equal(c.name, name)) c.run(keys_of(window));
                       });
                     }),
                     window);
    // The map takes its own reference, so the action outlives the local one.
    g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action.get()));
  }
  // Set for the whole application; each further window sets the same lists again.
  for (const auto& entry : kAccels) gtk_application_set_accels_for_action(app, entry.action, entry.accels);
  // Has to follow the loop that adds the actions, since an action starts enabled and an earlier
  // call would find none.
  set_action_enabled(keys, "leave-fullscreen", false);
  make_find_bar(keys, overlay);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), keys);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), keys);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), keys);
}

}  // namespace zelvo::shell
