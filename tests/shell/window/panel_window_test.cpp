// The panel window object itself: the presses it counts.
#include <gtest/gtest.h>

#include "shell/window/panel_window.h"

#include "shell/harness.h"

namespace zelvo::shell {
namespace {

TEST(PanelWindow, AButtonPressOnThePageIsCounted) {
  auto before = window().presses().received;
  press_button();
  EXPECT_EQ(window().presses().received, before + 1);
}

}  // namespace
}  // namespace zelvo::shell
