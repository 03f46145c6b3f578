/*
 * Pins the payload limit as inclusive: 64 << 20 = 67108864 bytes pass, and one byte more fails
 * with both numbers in its text.
 */
#include <gtest/gtest.h>

#include "core/calls/dispatch.h"

namespace zelvo {
namespace {

TEST(PayloadSize, SixtyFourMebibytesAtMost) {
  EXPECT_TRUE(check_payload_size(0).ok());
  EXPECT_TRUE(check_payload_size(64u << 20).ok());
  auto over = check_payload_size((64u << 20) + 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "payload too large: 67108865 bytes, the limit is 67108864");
}

}  // namespace
}  // namespace zelvo
