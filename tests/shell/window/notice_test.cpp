// The panel window's notices.
#include <gtest/gtest.h>

#include <string>

#include "shell/window/notice.h"
#include "shell/window/panel_window.h"

#include "shell/harness.h"

namespace zelvo::shell {
namespace {

TEST(PanelWindow, TheNoticeShowsHostileTextAsText) {
  const std::string hostile = "<b>bold</b> &amp; <a href='https://other.test/'>x</a> \xe2\x80\xae";
  window().notice().show({hostile, {}});
  // Had the label parsed markup, the tags would be gone and &amp; would read as &, so equality
  // shows that nothing was interpreted.
  EXPECT_EQ(window().notice().shown_text(), hostile);
  EXPECT_FALSE(gtk_label_get_use_markup(window().notice().label()));
  window().notice().hide();
  // A hidden notice has no text at all, which is not the same as an empty one.
  EXPECT_FALSE(window().notice().shown_text().has_value());
}

}  // namespace
}  // namespace zelvo::shell
