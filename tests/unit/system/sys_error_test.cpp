/*
 * Pins the full text for two error numbers: the system's message, then the number in parentheses.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/system/sys_error.h"

namespace zelvo {

TEST(SysError, NamesTheSystemTextAndNumber) {
  EXPECT_EQ(sys_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(sys_error_text(ENOSPC), "No space left on device (os error 28)");
}

}  // namespace zelvo
