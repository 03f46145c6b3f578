// Closing asks the page first (its beforeunload guard); script dialogs carry the window's title.
#include <string>

#include "desktop.h"

namespace zelvo::shell {
namespace {

constexpr char kClosingKey[] = "zelvo-closing";

struct Closing {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool page_let_go = false;
  bool asked = false;
  int open_dialogs = 0;
};

// The close button, Ctrl+Q and Ctrl+W come here. The page's answer arrives as the view's "close".
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* closing = static_cast<Closing*>(self);
  if (closing->page_let_go) return FALSE;
  // A page that does not answer (its process hangs) must not keep the window: a second request
  // while no dialog of the page is open closes at once.
  if (closing->asked && closing->open_dialogs == 0) return FALSE;
  closing->asked = true;
  webkit_web_view_try_close(closing->view);
  return TRUE;
}

void on_close(WebKitWebView*, gpointer self) {
  auto* closing = static_cast<Closing*>(self);
  closing->page_let_go = true;
  gtk_widget_destroy(GTK_WIDGET(closing->window));
}

struct PendingDialog {
  WebKitScriptDialog* dialog;
  Closing* closing;
  GtkEntry* entry = nullptr;
};

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* closing = static_cast<Closing*>(self);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  bool before_unload = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  auto* gtk_dialog = gtk_message_dialog_new(closing->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_NONE, "%s",
                                            before_unload ? "این صفحه کار ذخیره‌نشده دارد. ترکش می‌کنید؟\n"
                                                            "This page has unsaved work. Leave it?"
                                                          : (message ? message : ""));
  gtk_window_set_title(GTK_WINDOW(gtk_dialog), gtk_window_get_title(closing->window));
  auto* pending = new PendingDialog{webkit_script_dialog_ref(dialog), closing};
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), "تأیید · OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), "ترک صفحه · Leave", GTK_RESPONSE_OK);
      gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), "ماندن · Stay", GTK_RESPONSE_CANCEL);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      pending->entry = GTK_ENTRY(gtk_entry_new());
      gtk_entry_set_text(pending->entry, webkit_script_dialog_prompt_get_default_text(dialog) ?: "");
      gtk_entry_set_activates_default(pending->entry, TRUE);
      gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(gtk_dialog))),
                        GTK_WIDGET(pending->entry));
      gtk_widget_show(GTK_WIDGET(pending->entry));
    }
      [[fallthrough]];
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), "انصراف · Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), "تأیید · OK", GTK_RESPONSE_OK);
      break;
  }
  // Staying is the safe answer to a guard; OK otherwise.
  gtk_dialog_set_default_response(GTK_DIALOG(gtk_dialog), before_unload ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
  ++closing->open_dialogs;
  g_signal_connect(gtk_dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* pending = static_cast<PendingDialog*>(p);
                     bool yes = response == GTK_RESPONSE_OK;
                     auto type = webkit_script_dialog_get_dialog_type(pending->dialog);
                     if (type != WEBKIT_SCRIPT_DIALOG_ALERT) webkit_script_dialog_confirm_set_confirmed(pending->dialog, yes);
                     if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && yes && pending->entry)
                       webkit_script_dialog_prompt_set_text(pending->dialog, gtk_entry_get_text(pending->entry));
                     if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM && !yes) pending->closing->asked = false;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  // However the dialog goes (answered, or with the window), the page gets its answer.
  g_signal_connect(gtk_dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* pending = static_cast<PendingDialog*>(p);
                     --pending->closing->open_dialogs;
                     webkit_script_dialog_close(pending->dialog);
                     webkit_script_dialog_unref(pending->dialog);
                     delete pending;
                   }),
                   pending);
  gtk_widget_show(gtk_dialog);
  return TRUE;
}

}  // namespace

void attach_closing(GtkWindow* window, WebKitWebView* view) {
  auto* closing = new Closing{window, view};
  g_object_set_data_full(G_OBJECT(window), kClosingKey, closing, +[](gpointer p) { delete static_cast<Closing*>(p); });
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), closing);
  g_signal_connect(view, "close", G_CALLBACK(on_close), closing);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), closing);
}

}  // namespace zelvo::shell
