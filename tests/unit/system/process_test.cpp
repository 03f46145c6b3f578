#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/system/process.h"
#include "core/system/sys_error.h"

namespace zelvo {
namespace {

TEST(Process, StartFailuresAnswerTheSystemText) {
  auto missing = run_and_wait({{"zelvo-no-such-program-here"}}, std::chrono::seconds(5));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto nul = start_detached({{"true", std::string("a\0b", 3)}});
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "nul byte found in provided data");
}

// A program whose answer is its output: what it wrote, up to the bound, and how it ended; one
// that writes without end is neither kept in full nor blocked; one that hangs is ended.
TEST(Process, OutputComesBackBounded) {
  auto said = run_for_output({{"sh", "-c", "printf 'hello'; printf ' world' >&1; exit 3"}}, std::chrono::seconds(30), 64);
  ASSERT_TRUE(said.ok() && said.value()) << (said.ok() ? "timed out" : said.error());
  EXPECT_EQ(said.value()->text, "hello world");
  EXPECT_FALSE(said.value()->cut);
  EXPECT_TRUE(WIFEXITED(said.value()->status) && WEXITSTATUS(said.value()->status) == 3);

  auto flood = run_for_output({{"head", "-c", "1000000", "/dev/zero"}}, std::chrono::seconds(30), 1000);
  ASSERT_TRUE(flood.ok() && flood.value());
  EXPECT_EQ(flood.value()->text, std::string(1000, '\0'));
  EXPECT_TRUE(flood.value()->cut);
  EXPECT_TRUE(WIFEXITED(flood.value()->status) && WEXITSTATUS(flood.value()->status) == 0);

  // A child that passed the pipe on to a process that keeps it open is ended with its group.
  auto hung = run_for_output({{"sh", "-c", "printf partial; sleep 30 & wait"}}, std::chrono::milliseconds(300), 64);
  ASSERT_TRUE(hung.ok());
  EXPECT_FALSE(hung.value());
}

// A start that must not read this process's environment (another thread may be changing it)
// gives the child none; by default the child has ours.
TEST(Process, EmptyEnvironmentReachesNothingOfOurs) {
  ::setenv("ZELVO_TEST_MARK", "here", 1);
  for (bool empty : {false, true}) {
    ProcessLaunch env{{"/usr/bin/env"}};
    env.empty_environment = empty;
    auto said = run_for_output(env, std::chrono::seconds(30), 1 << 16);
    ASSERT_TRUE(said.ok() && said.value()) << (said.ok() ? "timed out" : said.error());
    EXPECT_EQ(said.value()->text.find("ZELVO_TEST_MARK=here") != std::string::npos, !empty);
    if (empty) {
      EXPECT_EQ(said.value()->text, "");
    }
  }
  ::unsetenv("ZELVO_TEST_MARK");
}

TEST(Process, ChildSeesNoInheritedDescriptors) {
  // A descriptor opened without close-on-exec must still not reach the child.
  int fd = ::dup(0);
  ASSERT_GE(fd, 3);
  std::string cmd = "test ! -e /proc/self/fd/" + std::to_string(fd);
  auto status = run_and_wait({{"sh", "-c", cmd}}, std::chrono::seconds(30));
  ::close(fd);
  ASSERT_TRUE(status.ok() && status.value());
  EXPECT_TRUE(WIFEXITED(*status.value()) && WEXITSTATUS(*status.value()) == 0);
}

}  // namespace
}  // namespace zelvo
