// The notices that the shell draws over the web view (not page content): a line of text, and for
// a finished download a button that opens its folder. Each notice is an object of the role
// notification, named by its text, that becomes showing when it is shown, as screen readers
// announce; its time stops while the pointer or the keys are in it.
#include "shell/window/notice.h"

#include <string>

#include "core/base/texts.h"
#include "shell/guarded.h"
#include "shell/window/panel_window.h"

namespace zelvo::shell {

NoticeBar::NoticeBar(PanelWindow& window, Place place) : window_(window) {
  revealer_ = hold(GTK_REVEALER(gtk_revealer_new()));
  auto* revealer = GTK_WIDGET(revealer_.get());
  gtk_widget_set_halign(revealer, GTK_ALIGN_CENTER);
  if (place == Place::Bottom) {
    gtk_revealer_set_transition_type(revealer_.get(), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
    gtk_widget_set_valign(revealer, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(revealer, 16);
  } else {
    gtk_revealer_set_transition_type(revealer_.get(), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_widget_set_valign(revealer, GTK_ALIGN_START);
    gtk_widget_set_margin_top(revealer, 16);
  }

  // The pointer's coming and going is seen on a window of its own.
  auto* events = gtk_event_box_new();
  gtk_widget_add_events(events, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  frame_ = hold(gtk_frame_new(nullptr));
  style_as_overlay_panel(frame_.get());
  auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  label_ = hold(GTK_LABEL(gtk_label_new(nullptr)));
  gtk_label_set_line_wrap(label_.get(), TRUE);
  gtk_label_set_max_width_chars(label_.get(), 80);
  gtk_label_set_selectable(label_.get(), FALSE);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(label_.get()), TRUE, TRUE, 0);
  if (place == Place::Bottom) {
    open_ = hold(GTK_BUTTON(gtk_button_new_with_label(tr("Open folder"))));
    close_ = hold(gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_button_set_relief(GTK_BUTTON(close_.get()), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(close_.get(), tr("Close notice"));
    atk_object_set_name(gtk_widget_get_accessible(close_.get()), tr("Close notice"));
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(open_.get()), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), close_.get(), FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(frame_.get()), box);
  gtk_container_add(GTK_CONTAINER(events), frame_.get());
  gtk_container_add(GTK_CONTAINER(revealer_.get()), events);
  gtk_overlay_add_overlay(window_.overlay(), revealer);
  gtk_widget_show_all(revealer);
  gtk_revealer_set_reveal_child(revealer_.get(), FALSE);
  // Made now, so that the first notice is announced as every later one is.
  atk_object_set_role(gtk_widget_get_accessible(frame_.get()), ATK_ROLE_NOTIFICATION);

  g_signal_connect(events, "enter-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer self) {
                     guarded("enter notice", [&] { static_cast<NoticeBar*>(self)->set_held(true, Hold::Pointer); });
                     return gboolean(FALSE);
                   }),
                   this);
  g_signal_connect(events, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer self) {
                     // Into one of its buttons is still inside.
                     if (event->detail != GDK_NOTIFY_INFERIOR)
                       guarded("leave notice", [&] { static_cast<NoticeBar*>(self)->set_held(false, Hold::Pointer); });
                     return gboolean(FALSE);
                   }),
                   this);
  events_ = hold(events);
  g_signal_connect(window_.window(), "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget* focus, gpointer self) {
                     guarded("notice focus", [&] {
                       auto* bar = static_cast<NoticeBar*>(self);
                       bar->set_held(focus && gtk_widget_is_ancestor(focus, bar->frame_.get()), Hold::Focus);
                     });
                   }),
                   this);
  if (open_) {
    g_signal_connect(open_.get(), "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       guarded("open folder", [&] {
                         auto* bar = static_cast<NoticeBar*>(self);
                         open_folder(bar->folder_);
                         bar->hide();
                       });
                     }),
                     this);
    g_signal_connect(close_.get(), "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       guarded("close notice", [&] { static_cast<NoticeBar*>(self)->hide(); });
                     }),
                     this);
  }
}

NoticeBar::~NoticeBar() {
  if (hide_source_) g_source_remove(hide_source_);
  g_signal_handlers_disconnect_by_data(window_.window(), this);
  g_signal_handlers_disconnect_by_data(events_.get(), this);
  if (open_) g_signal_handlers_disconnect_by_data(open_.get(), this);
  if (close_) g_signal_handlers_disconnect_by_data(close_.get(), this);
}

bool NoticeBar::focus_inside() const {
  GtkWidget* focus = gtk_window_get_focus(window_.window());
  return focus && gtk_widget_is_ancestor(focus, frame_.get());
}

void NoticeBar::hide() {
  if (hide_source_) g_source_remove(hide_source_);
  hide_source_ = 0;
  held_ = 0;
  // The keys never stay on a notice that goes.
  if (focus_inside() && !window_.gone()) gtk_widget_grab_focus(GTK_WIDGET(window_.view()));
  // Out of the keys' way at once, not only once it has slid away.
  gtk_widget_set_sensitive(events_.get(), FALSE);
  gtk_revealer_set_reveal_child(revealer_.get(), FALSE);
}

void NoticeBar::show(const Notice& notice) {
  gtk_label_set_text(label_.get(), notice.text.c_str());  // text, never markup
  folder_ = notice.folder;
  shown_ = notice.shown;
  if (open_) gtk_widget_set_visible(GTK_WIDGET(open_.get()), !notice.folder.empty());
  atk_object_set_name(gtk_widget_get_accessible(frame_.get()), notice.text.c_str());
  // Hidden and shown again: a screen reader announces a notification as it becomes showing, so a
  // notice that replaces one still shown is announced too.
  gtk_widget_hide(frame_.get());
  gtk_widget_show(frame_.get());
  gtk_widget_set_sensitive(events_.get(), TRUE);
  gtk_revealer_set_reveal_child(revealer_.get(), TRUE);
  if (!held_) arm_timeout<&NoticeBar::hide_source_, &NoticeBar::hide>(this, static_cast<guint>(shown_.count()));
}

// While the pointer or the keys are in the notice it stays; its time starts again when both left.
void NoticeBar::set_held(bool on, Hold why) {
  unsigned before = held_;
  held_ = on ? held_ | static_cast<unsigned>(why) : held_ & ~static_cast<unsigned>(why);
  if (!shown_text()) return;
  if (held_ && hide_source_) {
    g_source_remove(hide_source_);
    hide_source_ = 0;
  } else if (before && !held_) {
    arm_timeout<&NoticeBar::hide_source_, &NoticeBar::hide>(this, static_cast<guint>(shown_.count()));
  }
}

bool NoticeBar::take_focus() {
  if (!shown_text()) return false;
  for (GtkWidget* button : {open_ ? GTK_WIDGET(open_.get()) : nullptr, close_.get()}) {
    if (button && gtk_widget_get_visible(button)) {
      gtk_widget_grab_focus(button);
      return true;
    }
  }
  return false;
}

std::optional<std::string> NoticeBar::shown_text() const {
  if (!gtk_revealer_get_reveal_child(revealer_.get())) return std::nullopt;
  return std::string(gtk_label_get_text(label_.get()));
}

// Drawn in the theme's own colours (a high-contrast theme's too) and at the desktop's text size:
// the theme's view background and text colour, its border colour around.
void style_as_overlay_panel(GtkWidget* widget) {
  static const bool provided = [] {
    auto css = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(),
                                    ".zelvo-overlay-panel { background-color: @theme_base_color; color: @theme_text_color;"
                                    " border: 1px solid @borders; border-radius: 6px; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)provided;
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), "zelvo-overlay-panel");
}

}  // namespace zelvo::shell
