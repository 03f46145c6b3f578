// The keys every app has, as window actions with accelerators, from one table. As in browsers the
// page sees a key first and may keep it, except the keys that close the window, which always act.
#include "shell/window/keys.h"

#include <chrono>
#include <string>
#include <utility>

#include "core/base/texts.h"
#include "core/desktop/find.h"
#include "core/desktop/zoom.h"
#include "shell/gobject_ptr.h"
#include "shell/guarded.h"
#include "shell/window/navigation.h"
#include "shell/window/notice.h"
#include "shell/window/panel_window.h"

namespace zelvo::shell {

// One row per window command: its action's name, what it does and its keys.
struct KeyActions::Row {
  const char* name;
  void (*run)(KeyActions&, PanelWindow&);
  const char* accels[4];
  bool before_page = false;  // acts before the page sees the key
};

namespace {

constexpr std::chrono::milliseconds kZoomShown{1500};
constexpr auto kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// Every zoom key says the level it gave, also at either end of the table.
void set_zoom(PanelWindow& w, double level) {
  webkit_web_view_set_zoom_level(w.view(), level);
  // A notice of its own: a download's notice and its button stay.
  w.zoom_notice().show({zoom_text(level), {}, kZoomShown});
}
double zoom_of(PanelWindow& w) { return webkit_web_view_get_zoom_level(w.view()); }

constexpr KeyActions::Row kKeys[] = {
    {"reload", [](KeyActions&, PanelWindow& w) { w.navigator().reload_or_retry(false); }, {"<Primary>r", "F5"}},
    {"reload-bypass-cache", [](KeyActions&, PanelWindow& w) { w.navigator().reload_or_retry(true); },
     {"<Primary><Shift>r", "<Shift>F5"}},
    {"zoom-in", [](KeyActions&, PanelWindow& w) { set_zoom(w, zoom_in(zoom_of(w))); },
     {"<Primary>plus", "<Primary>equal", "<Primary>KP_Add"}},
    {"zoom-out", [](KeyActions&, PanelWindow& w) { set_zoom(w, zoom_out(zoom_of(w))); },
     {"<Primary>minus", "<Primary>KP_Subtract"}},
    {"zoom-reset", [](KeyActions&, PanelWindow& w) { set_zoom(w, 1.0); }, {"<Primary>0", "<Primary>KP_0"}},
    {"toggle-fullscreen",
     [](KeyActions& k, PanelWindow& w) { k.fullscreen() ? gtk_window_unfullscreen(w.window()) : gtk_window_fullscreen(w.window()); },
     {"F11"}},
    {"leave-fullscreen", [](KeyActions&, PanelWindow& w) { gtk_window_unfullscreen(w.window()); }, {"Escape"}},
    {"go-back", [](KeyActions&, PanelWindow& w) { webkit_web_view_go_back(w.view()); }, {"<Alt>Left"}},
    {"go-forward", [](KeyActions&, PanelWindow& w) { webkit_web_view_go_forward(w.view()); }, {"<Alt>Right"}},
    {"print",
     [](KeyActions&, PanelWindow& w) {
       auto op = adopt(webkit_print_operation_new(w.view()));
       webkit_print_operation_run_dialog(op.get(), w.window());
     },
     {"<Primary>p"}},
    {"find", [](KeyActions& k, PanelWindow&) { k.open_find_bar(); }, {"<Primary>f"}},
    // Between the parts of the window, before the page: a page that kept it would hold the keys.
    {"next-part", [](KeyActions&, PanelWindow& w) { w.focus_next_part(); }, {"F6"}, true},
    // The Web Inspector, where the window has one (a development build): before the page, which
    // cannot keep these keys from the developer.
    {"inspector", [](KeyActions&, PanelWindow& w) { webkit_web_inspector_show(webkit_web_view_get_inspector(w.view())); },
     {"<Primary><Shift>i", "F12"}, true},
    // As the close button: the page is asked first.
    {"close", [](KeyActions&, PanelWindow& w) { gtk_window_close(w.window()); }, {"<Primary>q", "<Primary>w"}, true},
};

std::string action_name(const KeyActions::Row& row) { return std::string("win.") + row.name; }

bool matches_row(const KeyActions::Row& row, const GdkEventKey* event) {
  GdkModifierType mask = gtk_accelerator_get_default_mod_mask();
  for (const char* accel : row.accels) {
    if (!accel) break;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accel, &key, &mods);
    if (gdk_keyval_to_lower(event->keyval) == gdk_keyval_to_lower(key) && (event->state & mask) == mods) return true;
  }
  return false;
}

}  // namespace

struct KeyActions::Signals {
  static void on_activate(GSimpleAction*, GVariant*, gpointer b) {
    guarded("activate", [&] {
      auto* binding = static_cast<Binding*>(b);
      binding->row->run(*binding->keys, binding->keys->window_);
    });
  }

  // GTK's own order is accelerators, then the focused widget. Here the focused widget (the web
  // view, which hands the page the key and gives back what the page did not take) comes first.
  // After a failure GTK's own order goes on.
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self) {
    return guarded("key-press-event", gboolean(FALSE), [&]() -> gboolean {
      auto* window = GTK_WINDOW(widget);
      auto* keys = static_cast<KeyActions*>(self);
      // A Tab from the page's last element: the engine moves the keys out of the view itself and
      // then hands the same press back; moved on again, it would skip the notice's first button.
      bool tab = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab;
      bool in_view = gtk_window_get_focus(window) == GTK_WIDGET(keys->window_.view());
      if (tab && !in_view && keys->tab_to_page_ && *keys->tab_to_page_ == event->time) return TRUE;
      if (tab && in_view) keys->tab_to_page_ = event->time;
      for (const auto& row : kKeys)
        if (row.before_page && matches_row(row, event) && gtk_window_activate_key(window, event)) return TRUE;
      if (gtk_window_propagate_key_event(window, event)) return TRUE;
      if (gtk_window_activate_key(window, event)) return TRUE;
      // Not the default handler: it would hand the key to the web view a second time.
      gtk_bindings_activate_event(G_OBJECT(window), event);
      return TRUE;
    });
  }

  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    return guarded("scroll-event", gboolean(FALSE), [&]() -> gboolean {
      auto& w = static_cast<KeyActions*>(self)->window_;
      if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
      double dy = 0;
      if (event->direction == GDK_SCROLL_UP) dy = -1;
      else if (event->direction == GDK_SCROLL_DOWN) dy = 1;
      else if (event->direction == GDK_SCROLL_SMOOTH) gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), nullptr, &dy);
      if (dy < 0) set_zoom(w, zoom_in(zoom_of(w)));
      else if (dy > 0) set_zoom(w, zoom_out(zoom_of(w)));
      return TRUE;
    });
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    guarded("window-state-event", [&] {
      auto* keys = static_cast<KeyActions*>(self);
      keys->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
      keys->set_enabled("leave-fullscreen", keys->fullscreen_);
    });
    return FALSE;
  }

  static void on_search_changed(GtkSearchEntry* entry, gpointer self) {
    guarded("search-changed", [&] {
      auto* find = webkit_web_view_get_find_controller(static_cast<KeyActions*>(self)->window_.view());
      auto* keys = static_cast<KeyActions*>(self);
      const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
      if (!*text) {
        webkit_find_controller_search_finish(find);
        keys->set_find_count("");
        return;
      }
      webkit_find_controller_search(find, text, kFindOptions, G_MAXUINT);
      // The engine answers with counted-matches.
      webkit_find_controller_count_matches(find, text, kFindOptions, kFindMaxMatches);
    });
  }
  static void on_counted_matches(WebKitFindController* find, guint count, gpointer self) {
    guarded("counted-matches", [&] {
      auto* keys = static_cast<KeyActions*>(self);
      // An answer for a search text that has been cleared or closed since comes too late.
      const char* asked = webkit_find_controller_get_search_text(find);
      const char* now = gtk_entry_get_text(GTK_ENTRY(keys->find_entry_.get()));
      if (!asked || !*now || g_strcmp0(asked, now) != 0) return;
      keys->set_find_count(match_count_text(count));
    });
  }
  static void on_next_match(GtkWidget*, gpointer self) {
    guarded("next match", [&] {
      webkit_find_controller_search_next(webkit_web_view_get_find_controller(static_cast<KeyActions*>(self)->window_.view()));
    });
  }
  static void on_previous_match(GtkWidget*, gpointer self) {
    guarded("previous match", [&] {
      webkit_find_controller_search_previous(
          webkit_web_view_get_find_controller(static_cast<KeyActions*>(self)->window_.view()));
    });
  }
  static void on_close_find(GtkWidget*, gpointer self) {
    guarded("close find bar", [&] { static_cast<KeyActions*>(self)->close_find_bar(); });
  }
};

KeyActions::KeyActions(PanelWindow& window) : window_(window) {
  GtkWindow* w = window_.window();
  bindings_.reserve(std::size(kKeys));
  for (const auto& row : kKeys) {
    auto& binding = bindings_.emplace_back(Binding{this, &row});
    auto action = adopt(g_simple_action_new(row.name, nullptr));
    g_signal_connect(action.get(), "activate", G_CALLBACK(&Signals::on_activate), &binding);
    g_action_map_add_action(G_ACTION_MAP(w), G_ACTION(action.get()));
    gtk_application_set_accels_for_action(window_.app(), action_name(row).c_str(), row.accels);
    actions_.push_back(std::move(action));
  }
  set_enabled("leave-fullscreen", false);
  // Without the developer extras the keys stay the page's.
  set_enabled("inspector", webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(window_.view())));
  g_signal_connect(w, "key-press-event", G_CALLBACK(&Signals::on_key_press), this);
  g_signal_connect(w, "window-state-event", G_CALLBACK(&Signals::on_window_state), this);
  g_signal_connect(window_.view(), "scroll-event", G_CALLBACK(&Signals::on_scroll), this);
}

bool KeyActions::activate(std::string_view name) {
  for (auto& binding : bindings_) {
    if (name == binding.row->name) {
      g_action_activate(G_ACTION(actions_[&binding - bindings_.data()].get()), nullptr);
      return true;
    }
  }
  return false;
}

KeyActions::~KeyActions() {
  for (std::size_t i = 0; i < actions_.size(); ++i)
    g_signal_handlers_disconnect_by_data(actions_[i].get(), &bindings_[i]);
  g_signal_handlers_disconnect_by_data(window_.window(), this);
  g_signal_handlers_disconnect_by_data(window_.view(), this);
  if (!find_bar_) return;
  for (GtkWidget* w : {GTK_WIDGET(find_entry_.get()), find_previous_.get(), find_next_.get(), find_close_.get()})
    g_signal_handlers_disconnect_by_data(w, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(window_.view()), this);
}

void KeyActions::open_find_bar() {
  // Made at its first use: built with the window, it held back the window's first frame, and most
  // runs never search.
  if (!find_bar_) make_find_bar();
  gtk_revealer_set_reveal_child(find_bar_, TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(find_entry_.get()));
}

void KeyActions::set_enabled(const char* name, bool enabled) {
  for (std::size_t i = 0; i < bindings_.size(); ++i)
    if (g_str_equal(bindings_[i].row->name, name)) g_simple_action_set_enabled(actions_[i].get(), enabled);
}

void KeyActions::set_find_count(const std::string& text) {
  gtk_label_set_text(find_count_.get(), text.c_str());
  atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(find_entry_.get())), text.c_str());
}

void KeyActions::close_find_bar() {
  gtk_revealer_set_reveal_child(find_bar_, FALSE);
  gtk_entry_set_text(GTK_ENTRY(find_entry_.get()), "");
  set_find_count("");
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(window_.view()));
  gtk_widget_grab_focus(GTK_WIDGET(window_.view()));
}

void KeyActions::make_find_bar() {
  find_bar_ = GTK_REVEALER(gtk_revealer_new());
  find_bar_ref_ = hold(find_bar_);
  gtk_widget_set_halign(GTK_WIDGET(find_bar_), GTK_ALIGN_END);
  gtk_widget_set_valign(GTK_WIDGET(find_bar_), GTK_ALIGN_START);
  gtk_widget_set_margin_top(GTK_WIDGET(find_bar_), 8);
  gtk_widget_set_margin_end(GTK_WIDGET(find_bar_), 8);
  auto* frame = gtk_frame_new(nullptr);
  style_as_overlay_panel(frame);
  auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  find_entry_ = hold(GTK_SEARCH_ENTRY(gtk_search_entry_new()));
  gtk_entry_set_placeholder_text(GTK_ENTRY(find_entry_.get()), tr("Find"));
  // The count is in the theme's text colour: a dimmed grey falls below a readable contrast.
  find_count_ = hold(GTK_LABEL(gtk_label_new(nullptr)));
  find_previous_ = hold(gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON));
  find_next_ = hold(gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON));
  find_close_ = hold(gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON));
  // Named for what they do, in the user's language; the icons' names would be read otherwise.
  const std::pair<GtkWidget*, const char*> names[] = {{GTK_WIDGET(find_entry_.get()), tr("Find in page")},
                                                      {find_previous_.get(), tr("Previous match")},
                                                      {find_next_.get(), tr("Next match")},
                                                      {find_close_.get(), tr("Close find bar")}};
  for (auto [widget, name] : names) {
    gtk_widget_set_tooltip_text(widget, name);
    atk_object_set_name(gtk_widget_get_accessible(widget), name);
  }
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(find_entry_.get())), tr("Find"));
  // The count describes the entry: a screen reader speaks the focused entry's new description.
  AtkObject* entry_accessible = gtk_widget_get_accessible(GTK_WIDGET(find_entry_.get()));
  AtkObject* count_accessible = gtk_widget_get_accessible(GTK_WIDGET(find_count_.get()));
  atk_object_add_relationship(entry_accessible, ATK_RELATION_DESCRIBED_BY, count_accessible);
  atk_object_add_relationship(count_accessible, ATK_RELATION_DESCRIPTION_FOR, entry_accessible);
  // Set from the start: ATK tells of a change of the description only once it has one.
  atk_object_set_description(entry_accessible, "");
  for (auto* w : {GTK_WIDGET(find_entry_.get()), GTK_WIDGET(find_count_.get()), find_previous_.get(), find_next_.get(),
                  find_close_.get()})
    gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), box);
  gtk_container_add(GTK_CONTAINER(find_bar_), frame);
  gtk_overlay_add_overlay(window_.overlay(), GTK_WIDGET(find_bar_));
  // Beneath the notices, where it lay when it was the window's first overlay.
  gtk_overlay_reorder_overlay(window_.overlay(), GTK_WIDGET(find_bar_), 0);
  gtk_widget_show_all(GTK_WIDGET(find_bar_));
  gtk_revealer_set_reveal_child(find_bar_, FALSE);

  auto* entry = find_entry_.get();
  g_signal_connect(entry, "search-changed", G_CALLBACK(&Signals::on_search_changed), this);
  g_signal_connect(entry, "activate", G_CALLBACK(&Signals::on_next_match), this);
  g_signal_connect(entry, "next-match", G_CALLBACK(&Signals::on_next_match), this);
  g_signal_connect(entry, "previous-match", G_CALLBACK(&Signals::on_previous_match), this);
  g_signal_connect(find_next_.get(), "clicked", G_CALLBACK(&Signals::on_next_match), this);
  g_signal_connect(find_previous_.get(), "clicked", G_CALLBACK(&Signals::on_previous_match), this);
  g_signal_connect(entry, "stop-search", G_CALLBACK(&Signals::on_close_find), this);
  g_signal_connect(find_close_.get(), "clicked", G_CALLBACK(&Signals::on_close_find), this);
  g_signal_connect(webkit_web_view_get_find_controller(window_.view()), "counted-matches",
                   G_CALLBACK(&Signals::on_counted_matches), this);
}

}  // namespace zelvo::shell
