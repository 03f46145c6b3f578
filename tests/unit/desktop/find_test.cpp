// The find bar's count of matches (in the sources' English; the catalogues' other languages are
// tested in base/texts_test.cpp).
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/desktop/find.h"

namespace zelvo {
namespace {

TEST(MatchCountText, AboveTheEnginesLimitReadsAsMoreThanIt) {
  struct Case {
    unsigned count, max;
    const char* text;
  };
  for (const Case& c : {
           Case{0, 1000, "No matches"},
           Case{1, 1000, "1 match"},
           Case{12, 1000, "12 matches"},
           Case{1000, 1000, "1000 matches"},
           Case{1001, 1000, "More than 1000 matches"},
           Case{UINT_MAX, 1000, "More than 1000 matches"},
           Case{907, 5, "More than 5 matches"},
       }) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(c.text, match_count_text(c.count, c.max));
  }
}

}  // namespace
}  // namespace zelvo
