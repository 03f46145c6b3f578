// The panel window's closing and the page's dialogs. Its file runs last: its last case closes
// the window.
#include <gtest/gtest.h>

#include <vector>

#include "shell/window/closing.h"
#include "shell/window/panel_window.h"

#include "shell/harness.h"

namespace zelvo::shell {
namespace {

// The page's dialogs open now, newest last.
std::vector<GtkDialog*> page_dialogs() {
  std::vector<GtkDialog*> found;
  GListPtr all(gtk_window_list_toplevels());
  for (GList* l = all.get(); l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found.push_back(GTK_DIALOG(l->data));
  return found;
}

bool has_button(GtkDialog* dialog, gint response) {
  return gtk_dialog_get_widget_for_response(dialog, response) != nullptr;
}

TEST(PanelWindow, ThePageSpeaksInItsDialogsAndCanBeStopped) {
  ASSERT_TRUE(spin_until(page_loaded));
  for (int i = 0; i < 3; ++i) {
    run_script("alert('Your licence expired')");
    ASSERT_TRUE(spin_until([] { return page_dialogs().size() == 1; })) << "dialog " << i;
    GtkDialog* dialog = page_dialogs()[0];
    EXPECT_STREQ("localhost says", gtk_window_get_title(GTK_WINDOW(dialog)));
    constexpr gint kStop = 1;
    EXPECT_EQ(i == 2, has_button(dialog, kStop)) << "the offer to stop, from the third dialog";
    gtk_dialog_response(dialog, i == 2 ? kStop : GTK_RESPONSE_OK);
    ASSERT_TRUE(spin_until([] { return page_dialogs().empty(); }));
  }
  // Stopped: each answers at once, as the page's own would without a user.
  EXPECT_EQ(run_js("alert('a'); return [confirm('b'), prompt('c', 'd')];"), "[false,null]");
  EXPECT_TRUE(page_dialogs().empty());
  // A new top document may speak again.
  webkit_web_view_reload(window().view());
  ASSERT_TRUE(spin_until(page_loaded));
  run_script("confirm('again')");
  EXPECT_TRUE(spin_until([] { return page_dialogs().size() == 1; }));
  gtk_dialog_response(page_dialogs()[0], GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([] { return page_dialogs().empty(); }));
}

// Last: it closes the window.
TEST(PanelWindow, ACloseRequestAsksThePage) {
  PanelWindow& w = window();
  gtk_window_close(w.window());
  // A page without a guard lets the window go once it has been asked.
  EXPECT_TRUE(spin_until([&] { return w.gone(); }));
  EXPECT_TRUE(w.closing().asked()) << "the window closed without asking the page";
}

}  // namespace
}  // namespace zelvo::shell
