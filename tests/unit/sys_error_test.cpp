/*
 * Checks how failures to start a program are worded, and that a started program does not find a
 * descriptor left open by the test.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "process.h"
#include "sys_error.h"

namespace zelvo {

TEST(SysError, NamesTheSystemTextAndNumber) {
  EXPECT_EQ(sys_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(sys_error_text(ENOSPC), "No space left on device (os error 28)");
}

TEST(Process, StartFailuresAnswerTheSystemText) {
  auto missing = run_and_wait({{"zelvo-no-such-program-here"}}, std::chrono::seconds(5));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The explicit length 3 keeps the nul inside the argument; from the literal alone the string
  // would end after "a".
  auto nul = start_detached({{"true", std::string("a\0b", 3)}});
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "nul byte found in provided data");
}

TEST(Process, ChildSeesNoInheritedDescriptors) {
  // A descriptor opened without close-on-exec must still not reach the child.
  int fd = ::dup(0);
  // Numbers 0 to 2 are the standard streams, which a child has anyway, so only a higher one can
  // show inheritance.
  ASSERT_GE(fd, 3);
  std::string cmd = "test ! -e /proc/self/fd/" + std::to_string(fd);
  auto status = run_and_wait({{"sh", "-c", cmd}}, std::chrono::seconds(30));
  ::close(fd);
  ASSERT_TRUE(status.ok() && status.value());
  EXPECT_TRUE(WIFEXITED(*status.value()) && WEXITSTATUS(*status.value()) == 0);
}

}  // namespace zelvo
