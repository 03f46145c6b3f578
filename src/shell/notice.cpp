// A small notice that the shell draws over the web view (not page content): a line of text, and
// for a finished download a button that opens its folder.
#include <string>

#include "desktop.h"
#include "guarded.h"

namespace zelvo::shell {
namespace {

// Shows one reusable notice per overlay. show_notice gets the widgets from notice_of, which builds
// them on first use and stores them on the overlay, then replaces the text and folder, reveals the
// notice and arms the timer that hides it. The buttons and the timer all end in hide, and
// hide_source is the state they share.
constexpr char kNoticeKey[] = "zelvo-notice";
constexpr guint kShownMs = 12000;

struct NoticeWidgets {
  GtkRevealer* revealer = nullptr;
  GtkLabel* label = nullptr;
  GtkButton* open = nullptr;
  std::string folder;
  // Id of the pending hide timer, 0 when there is none.
  guint hide_source = 0;

  ~NoticeWidgets() {
    // A timer left running would call hide on a deleted object.
    if (hide_source) g_source_remove(hide_source);
  }
  // Also drops the pending timer, so that one armed for a notice closed early cannot cut the next
  // one short.
  void hide() {
    if (hide_source) g_source_remove(hide_source);
    hide_source = 0;
    gtk_revealer_set_reveal_child(revealer, FALSE);
  }
};

NoticeWidgets* notice_of(GtkOverlay* overlay) {
  if (auto* existing = static_cast<NoticeWidgets*>(g_object_get_data(G_OBJECT(overlay), kNoticeKey))) return existing;
  auto* w = new NoticeWidgets;
  w->revealer = GTK_REVEALER(gtk_revealer_new());
  gtk_revealer_set_transition_type(w->revealer, GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_widget_set_halign(GTK_WIDGET(w->revealer), GTK_ALIGN_CENTER);
  gtk_widget_set_valign(GTK_WIDGET(w->revealer), GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(GTK_WIDGET(w->revealer), 16);

  auto* frame = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
  auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 8);
  w->label = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_line_wrap(w->label, TRUE);
  // Caps the natural width, so that a long text wraps instead of stretching the notice across the
  // window.
  gtk_label_set_max_width_chars(w->label, 80);
  gtk_label_set_selectable(w->label, FALSE);
  w->open = GTK_BUTTON(gtk_button_new_with_label("باز کردن پوشه · Open folder"));
  auto* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->label), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->open), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), box);
  gtk_container_add(GTK_CONTAINER(w->revealer), frame);
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(w->revealer));
  gtk_widget_show_all(GTK_WIDGET(w->revealer));
  gtk_revealer_set_reveal_child(w->revealer, FALSE);

  g_signal_connect(w->open, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                     guarded("open folder", [&] {
                       auto* w = static_cast<NoticeWidgets*>(p);
                       // Reads the folder at the click, so it opens that of the latest notice.
                       open_folder(w->folder);
                       w->hide();
                     });
                   }),
                   w);
  g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                     guarded("close notice", [&] { static_cast<NoticeWidgets*>(p)->hide(); });
                   }),
                   w);
  // The overlay owns the object, and its destructor stops the timer when the overlay goes.
  g_object_set_data_full(G_OBJECT(overlay), kNoticeKey, w, +[](gpointer p) { delete static_cast<NoticeWidgets*>(p); });
  return w;
}

}  // namespace

// A notice that arrives while another is showing takes its place; there is no queue.
void show_notice(GtkOverlay* overlay, const Notice& notice) {
  auto* w = notice_of(overlay);
  gtk_label_set_text(w->label, notice.text.c_str());  // text, never markup
  w->folder = notice.folder;
  // Set on every call, because the widgets are reused: a notice without a folder after a finished
  // download has to lose the button again.
  gtk_widget_set_visible(GTK_WIDGET(w->open), !notice.folder.empty());
  gtk_revealer_set_reveal_child(w->revealer, TRUE);
  // Hides the notice after 12000 ms, which is 12 seconds, unless a button does so first.
  arm_timeout<&NoticeWidgets::hide_source, &NoticeWidgets::hide>(w, kShownMs);
}

}  // namespace zelvo::shell
