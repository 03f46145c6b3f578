// Closing asks the page first (its beforeunload guard), and a second request closes; a page's own
// window.close() is ignored. Script dialogs name the page's host as their speaker; a page that
// keeps showing them can be stopped until its top document changes. A page's print() is a dialog
// of the same kind, shown only after a press of the user's.
#include "shell/window/closing.h"

#include <gtk/gtkunixprint.h>

#include <string>

#include "core/base/texts.h"
#include "shell/gobject_ptr.h"
#include "shell/guarded.h"
#include "shell/window/panel_window.h"

namespace zelvo::shell {
namespace {

constexpr gint kStopDialogs = 1;  // the response of the offer to stop the page's dialogs

// A prompt's entry is named by the page's message, and labelled by the label that shows it.
void label_by_message(GtkWidget* area, GtkEntry* entry, const char* message) {
  AtkObject* field = gtk_widget_get_accessible(GTK_WIDGET(entry));
  atk_object_set_name(field, message);
  GListPtr children(gtk_container_get_children(GTK_CONTAINER(area)));
  for (GList* l = children.get(); l; l = l->next) {
    if (!GTK_IS_LABEL(l->data) || g_strcmp0(gtk_label_get_text(GTK_LABEL(l->data)), message) != 0) continue;
    AtkObject* label = gtk_widget_get_accessible(GTK_WIDGET(l->data));
    atk_object_add_relationship(field, ATK_RELATION_LABELLED_BY, label);
    atk_object_add_relationship(label, ATK_RELATION_LABEL_FOR, field);
    break;
  }
}

}  // namespace

// A dialog shown for the page: a script dialog, or the print dialog of its print(). However it
// goes (answered, or with the window), the page gets its answer.
struct Closing::Dialog {
  Closing& closing;
  ScriptDialogPtr dialog;            // a script dialog's
  GObjectPtr<WebKitPrintOperation> print;  // a print dialog's
  GtkWidget* widget = nullptr;       // owned by GTK until its "destroy"
  GtkEntry* entry = nullptr;
};

struct Closing::Signals {
  // The close button, Ctrl+Q and Ctrl+W come here. The page's answer arrives as the view's "close".
  // A failure lets the window close.
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    return guarded("delete-event", gboolean(FALSE), [&]() -> gboolean {
      auto* closing = static_cast<Closing*>(self);
      if (closing->page_let_go_) return FALSE;
      // A page that does not answer (its process hangs, or a dialog of its own holds it) must not
      // keep the window: a second request closes the page's dialogs and the window.
      if (decide_close(closing->asked_) == CloseAction::Close) {
        closing->close_dialogs();
        return FALSE;
      }
      closing->asked_ = true;
      webkit_web_view_try_close(closing->window_.view());
      return TRUE;
    });
  }

  // The page's answer to our asking; a page's own window.close() comes here too, and is ignored.
  static void on_close(WebKitWebView*, gpointer self) {
    guarded("close", [&] {
      auto* closing = static_cast<Closing*>(self);
      if (!view_close_ends_window(closing->asked_)) return;
      closing->page_let_go_ = true;
      gtk_widget_destroy(GTK_WIDGET(closing->window_.window()));
    });
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    guarded("load-changed", [&] {
      if (event != WEBKIT_LOAD_COMMITTED) return;
      auto* closing = static_cast<Closing*>(self);
      closing->shown_.clear();
      closing->stopped_ = false;
    });
  }

  static void on_dialog_response(GtkDialog* d, gint response, gpointer p) {
    guarded("response", [&] {
      auto* pending = static_cast<Dialog*>(p);
      auto* dialog = pending->dialog.get();
      bool yes = response == GTK_RESPONSE_OK;
      if (response == kStopDialogs) pending->closing.stopped_ = true;
      auto type = webkit_script_dialog_get_dialog_type(dialog);
      // Each kind takes its own answer: the engine refuses a confirmation for an alert or a prompt.
      if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, yes);
      if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && yes && pending->entry)
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(pending->entry));
      if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM && !yes) pending->closing.asked_ = false;
      gtk_widget_destroy(GTK_WIDGET(d));
    });
  }

  static void on_dialog_destroy(GtkWidget*, gpointer p) {
    guarded("destroy", [&] {
      auto* pending = static_cast<Dialog*>(p);
      if (pending->dialog) webkit_script_dialog_close(pending->dialog.get());
      // The keys go back to the page, where its own focus still is.
      PanelWindow& window = pending->closing.window_;
      if (!window.gone()) gtk_widget_grab_focus(GTK_WIDGET(window.view()));
      pending->closing.dialog_gone(pending);
    });
  }

  static void on_print_response(GtkDialog* d, gint response, gpointer p) {
    guarded("response", [&] {
      auto* pending = static_cast<Dialog*>(p);
      if (response == GTK_RESPONSE_OK) {
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(d);
        auto settings = adopt(gtk_print_unix_dialog_get_settings(unix_dialog));
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog))
          gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
        webkit_print_operation_set_print_settings(pending->print.get(), settings.get());
        webkit_print_operation_set_page_setup(pending->print.get(), gtk_print_unix_dialog_get_page_setup(unix_dialog));
        webkit_print_operation_print(pending->print.get());
      }
      gtk_widget_destroy(GTK_WIDGET(d));
    });
  }

  // A page's print(): without a fresh press it is cancelled at once, so that no page can hold
  // the window with print dialogs. With one, the print dialog names the page's host and is not
  // modal, so that the close requests reach the window as for script dialogs.
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self) {
    return guarded("print", gboolean(TRUE), [&] {
      auto* closing = static_cast<Closing*>(self);
      if (!may_print(closing->window_.presses())) return gboolean(TRUE);
      const auto& top = closing->window_.top_address();
      std::string title = print_title(top ? std::optional<std::string_view>(*top) : std::nullopt);
      GtkWidget* widget = gtk_print_unix_dialog_new(title.c_str(), closing->window_.window());
      auto& pending = *closing->dialogs_.emplace_back(std::make_unique<Dialog>(
          Dialog{*closing, nullptr, hold(operation), widget}));
      auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(widget);
      if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation))
        gtk_print_unix_dialog_set_settings(unix_dialog, settings);
      if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation))
        gtk_print_unix_dialog_set_page_setup(unix_dialog, setup);
      gtk_print_unix_dialog_set_manual_capabilities(
          unix_dialog, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                            GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                            GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF));
      gtk_window_set_modal(GTK_WINDOW(widget), FALSE);
      gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
      g_signal_connect(widget, "response", G_CALLBACK(&Signals::on_print_response), &pending);
      g_signal_connect(widget, "destroy", G_CALLBACK(&Signals::on_dialog_destroy), &pending);
      gtk_widget_show(widget);
      return gboolean(TRUE);
    });
  }

  // A failure leaves the dialog to the engine's own handler.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    return guarded("script-dialog", gboolean(FALSE), [&] {
      auto* closing = static_cast<Closing*>(self);
      GtkWindow* window = closing->window_.window();
      auto type = webkit_script_dialog_get_dialog_type(dialog);
      bool before_unload = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
      // The guard is the program's own question, asked when the user closes: never stopped.
      auto action =
          before_unload ? DialogAction::Show : decide_dialog(closing->shown_, Clock::now(), closing->stopped_);
      // Not kept: the engine answers as it returns (alert returns, confirm false, prompt null).
      if (action == DialogAction::AnswerAtOnce) return gboolean(TRUE);
      // Made first: nothing after it throws, so no dialog is left behind half made.
      auto& pending = *closing->dialogs_.emplace_back(
          std::make_unique<Dialog>(Dialog{*closing, ScriptDialogPtr(webkit_script_dialog_ref(dialog))}));
      const char* message = webkit_script_dialog_get_message(dialog);
      const auto& top = closing->window_.top_address();
      std::string speaker = dialog_speaker(top ? std::optional<std::string_view>(*top) : std::nullopt);
      // Warning: not modal. GTK drops the close requests of every other window while a modal one
      // is open, and a page that keeps opening dialogs would keep the window; the page waits for
      // its answer anyway.
      auto* gtk_dialog = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                                GTK_BUTTONS_NONE, "%s", speaker.c_str());
      const char* said = before_unload ? tr("This page has unsaved work. Leave it?") : (message ? message : "");
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(gtk_dialog), "%s", said);
      pending.widget = gtk_dialog;
      // As a screen reader tells it: a dialog that the host speaks, saying the message.
      AtkObject* accessible = gtk_widget_get_accessible(gtk_dialog);
      atk_object_set_role(accessible, ATK_ROLE_DIALOG);
      atk_object_set_name(accessible, speaker.c_str());
      atk_object_set_description(accessible, said);
      // The page speaks, not the program: its host is the title and the heading.
      gtk_window_set_title(GTK_WINDOW(gtk_dialog), speaker.c_str());
      if (action == DialogAction::ShowWithStop)
        gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), tr("Stop dialogs from this page"), kStopDialogs);
      switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
          gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), tr("OK"), GTK_RESPONSE_OK);
          break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
          gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), tr("Leave"), GTK_RESPONSE_OK);
          gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), tr("Stay"), GTK_RESPONSE_CANCEL);
          break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
          pending.entry = GTK_ENTRY(gtk_entry_new());
          gtk_entry_set_text(pending.entry, webkit_script_dialog_prompt_get_default_text(dialog) ?: "");
          gtk_entry_set_activates_default(pending.entry, TRUE);
          GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(gtk_dialog));
          gtk_container_add(GTK_CONTAINER(area), GTK_WIDGET(pending.entry));
          label_by_message(area, pending.entry, said);
          gtk_widget_show(GTK_WIDGET(pending.entry));
        }
          [[fallthrough]];
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
          gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), tr("Cancel"), GTK_RESPONSE_CANCEL);
          gtk_dialog_add_button(GTK_DIALOG(gtk_dialog), tr("OK"), GTK_RESPONSE_OK);
          break;
      }
      // Staying is the safe answer to a guard; OK otherwise.
      gtk_dialog_set_default_response(GTK_DIALOG(gtk_dialog), before_unload ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
      g_signal_connect(gtk_dialog, "response", G_CALLBACK(&Signals::on_dialog_response), &pending);
      g_signal_connect(gtk_dialog, "destroy", G_CALLBACK(&Signals::on_dialog_destroy), &pending);
      gtk_widget_show(gtk_dialog);
      return gboolean(TRUE);
    });
  }
};

Closing::Closing(PanelWindow& window) : window_(window) {
  g_signal_connect(window_.window(), "delete-event", G_CALLBACK(&Signals::on_delete_event), this);
  g_signal_connect(window_.view(), "close", G_CALLBACK(&Signals::on_close), this);
  g_signal_connect(window_.view(), "script-dialog", G_CALLBACK(&Signals::on_script_dialog), this);
  g_signal_connect(window_.view(), "print", G_CALLBACK(&Signals::on_print), this);
  g_signal_connect(window_.view(), "load-changed", G_CALLBACK(&Signals::on_load_changed), this);
}

Closing::~Closing() {
  g_signal_handlers_disconnect_by_data(window_.window(), this);
  g_signal_handlers_disconnect_by_data(window_.view(), this);
  close_dialogs();
}

// Dialogs still open go now; each gives the page its answer as it goes.
void Closing::close_dialogs() {
  while (!dialogs_.empty()) {
    Dialog* first = dialogs_.front().get();
    if (first->widget) gtk_widget_destroy(first->widget);
    if (!dialogs_.empty() && dialogs_.front().get() == first) dialogs_.pop_front();
  }
}

void Closing::dialog_gone(Dialog* dialog) {
  dialogs_.remove_if([&](const std::unique_ptr<Dialog>& d) { return d.get() == dialog; });
}

}  // namespace zelvo::shell
