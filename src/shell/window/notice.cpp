// The notice that the shell draws over the web view (not page content): a line of text, and for a
// finished download a button that opens its folder. Made when it is first shown.
#include "shell/window/notice.h"

#include <string>

#include "shell/guarded.h"
#include "shell/window/panel_window.h"

namespace zelvo::shell {

NoticeBar::NoticeBar(GtkOverlay* overlay) {
  revealer_ = hold(GTK_REVEALER(gtk_revealer_new()));
  gtk_revealer_set_transition_type(revealer_.get(), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_widget_set_halign(GTK_WIDGET(revealer_.get()), GTK_ALIGN_CENTER);
  gtk_widget_set_valign(GTK_WIDGET(revealer_.get()), GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(GTK_WIDGET(revealer_.get()), 16);

  auto* frame = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
  auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  label_ = hold(GTK_LABEL(gtk_label_new(nullptr)));
  gtk_label_set_line_wrap(label_.get(), TRUE);
  gtk_label_set_max_width_chars(label_.get(), 80);
  gtk_label_set_selectable(label_.get(), FALSE);
  open_ = hold(GTK_BUTTON(gtk_button_new_with_label("باز کردن پوشه · Open folder")));
  close_ = hold(gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_button_set_relief(GTK_BUTTON(close_.get()), GTK_RELIEF_NONE);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(label_.get()), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(open_.get()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), close_.get(), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), box);
  gtk_container_add(GTK_CONTAINER(revealer_.get()), frame);
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(revealer_.get()));
  gtk_widget_show_all(GTK_WIDGET(revealer_.get()));
  gtk_revealer_set_reveal_child(revealer_.get(), FALSE);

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

NoticeBar::~NoticeBar() {
  if (hide_source_) g_source_remove(hide_source_);
  g_signal_handlers_disconnect_by_data(open_.get(), this);
  g_signal_handlers_disconnect_by_data(close_.get(), this);
}

void NoticeBar::hide() {
  if (hide_source_) g_source_remove(hide_source_);
  hide_source_ = 0;
  gtk_revealer_set_reveal_child(revealer_.get(), FALSE);
}

void NoticeBar::show(const Notice& notice) {
  gtk_label_set_text(label_.get(), notice.text.c_str());  // text, never markup
  folder_ = notice.folder;
  gtk_widget_set_visible(GTK_WIDGET(open_.get()), !notice.folder.empty());
  gtk_revealer_set_reveal_child(revealer_.get(), TRUE);
  arm_timeout<&NoticeBar::hide_source_, &NoticeBar::hide>(this, static_cast<guint>(notice.shown.count()));
}

std::optional<std::string> NoticeBar::shown_text() const {
  if (!gtk_revealer_get_reveal_child(revealer_.get())) return std::nullopt;
  return std::string(gtk_label_get_text(label_.get()));
}

}  // namespace zelvo::shell
