// The zoom levels and the text that the window shows for one.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/desktop/zoom.h"

namespace zelvo {
namespace {

TEST(ZoomText, IsTheRoundedPercent) {
  // Cutting off instead of rounding would show 1.0999999 as 109 %.
  for (auto [level, text] : {std::pair{1.0, "Zoom 100 %"}, {1.1, "Zoom 110 %"}, {0.67, "Zoom 67 %"},
                             {0.3, "Zoom 30 %"}, {1.25, "Zoom 125 %"}, {3.0, "Zoom 300 %"},
                             {1.0999999, "Zoom 110 %"}}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(text, zoom_text(level));
  }
}

TEST(Zoom, StepsThroughTheLevelsAndStopsAtTheEnds) {
  // A level a hair off a step counts as that step: 1.1000001 goes in to 1.25 and out to 1.0, not
  // back to 1.1. Levels beyond the ends come back to them, so 5.0 gives 3.0 both ways.
  const struct {
    double from, in, out;
  } cases[] = {{1.0, 1.1, 0.9}, {0.3, 0.5, 0.3}, {3.0, 3.0, 2.5}, {1.05, 1.1, 1.0}, {1.1000001, 1.25, 1.0},
               {5.0, 3.0, 3.0}, {0.1, 0.3, 0.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_DOUBLE_EQ(c.in, zoom_in(c.from));
    EXPECT_DOUBLE_EQ(c.out, zoom_out(c.from));
  }
}

}  // namespace
}  // namespace zelvo
