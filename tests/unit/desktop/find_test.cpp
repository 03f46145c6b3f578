// The find bar's count of matches.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/desktop/find.h"

namespace zelvo {
namespace {

TEST(MatchCountText, CountsInBothLanguages) {
  struct Case {
    unsigned count, max;
    const char* text;
  };
  for (const Case& c : {
           Case{0, 1000, "پیدا نشد · No matches"},
           Case{1, 1000, "۱ مورد · \u200E1 match"},
           Case{12, 1000, "۱۲ مورد · \u200E12 matches"},
           Case{1000, 1000, "۱۰۰۰ مورد · \u200E1000 matches"},
           Case{1001, 1000, "بیش از ۱۰۰۰ مورد · More than 1000 matches"},
           Case{UINT_MAX, 1000, "بیش از ۱۰۰۰ مورد · More than 1000 matches"},
           Case{907, 5, "بیش از ۵ مورد · More than 5 matches"},
       }) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(c.text, match_count_text(c.count, c.max));
  }
}

}  // namespace
}  // namespace zelvo
