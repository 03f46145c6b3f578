/*
 * Checks that parse_semver takes three dotted numbers and refuses empty text, missing, empty or
 * extra parts, leading zeros, letters and signs.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "core/base/product.h"

namespace zelvo {
namespace {

TEST(Config, VersionTexts) {
  EXPECT_EQ(parse_semver("1.0.0").value().major, 1u);
  EXPECT_EQ(parse_semver("10.20.30").value().patch, 30u);
  for (std::string_view bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1..0", "-1.0.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_semver(bad).ok());
  }
}

}  // namespace
}  // namespace zelvo
