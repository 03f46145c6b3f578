// Closing asks the page first (its beforeunload guard); script dialogs carry the window's title.
#include <string>

#include "desktop.h"
#include "gobject_ptr.h"
#include "guarded.h"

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
// A failure lets the window close.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  return guarded("delete-event", gboolean(FALSE), [&]() -> gboolean {
    auto* closing = static_cast<Closing*>(self);
    if (closing->page_let_go) return FALSE;
    // A page that does not answer (its process hangs) must not keep the window: a second request
    // while no dialog of the page is open closes at once.
    if (closing->asked && closing->open_dialogs == 0) return FALSE;
    closing->asked = true;
    webkit_web_view_try_close(closing->view);
    return TRUE;
  });
}

void on_close(WebKitWebView*, gpointer self) {
  guarded("close", [&] {
    auto* closing = static_cast<Closing*>(self);
    closing->page_let_go = true;
    gtk_widget_destroy(GTK_WIDGET(closing->window));
  });
}

struct PendingDialog {
  ScriptDialogPtr dialog;
  Closing* closing;
  GtkEntry* entry = nullptr;
};

void on_dialog_response(GtkDialog* d, gint response, gpointer p) {
  guarded("response", [&] {
    auto* pending = static_cast<PendingDialog*>(p);
    auto* dialog = pending->dialog.get();
    bool yes = response == GTK_RESPONSE_OK;
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) webkit_script_dialog_confirm_set_confirmed(dialog, yes);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && yes && pending->entry)
      webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(pending->entry));
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM && !yes) pending->closing->asked = false;
    gtk_widget_destroy(GTK_WIDGET(d));
  });
}

// However the dialog goes (answered, or with the window), the page gets its answer.
void on_dialog_destroy(GtkWidget*, gpointer p) {
  guarded("destroy", [&] {
    auto* pending = static_cast<PendingDialog*>(p);
    --pending->closing->open_dialogs;
    webkit_script_dialog_close(pending->dialog.get());
    delete pending;
  });
}

// A failure leaves the dialog to the engine's own handler.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  return guarded("script-dialog", gboolean(FALSE), [&] {
    auto* closing = static_cast<Closing*>(self);
    // Made first: nothing after it throws, so no dialog is left behind half made.
    auto* pending = new PendingDialog{ScriptDialogPtr(webkit_script_dialog_ref(dialog)), closing};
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
    g_signal_connect(gtk_dialog, "response", G_CALLBACK(on_dialog_response), pending);
    g_signal_connect(gtk_dialog, "destroy", G_CALLBACK(on_dialog_destroy), pending);
    gtk_widget_show(gtk_dialog);
    return gboolean(TRUE);
  });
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
