#include <gtest/gtest.h>

#include "core/app/startup.h"

namespace zelvo {
namespace {

TEST(Startup, EachFatalFailureHasItsTextAndStatus) {
  using Stage = StartupFailure::Stage;
  struct Case {
    Stage stage;
    std::string message;
    int status;
  } cases[] = {
      {Stage::Config, "error while running zelvo desktop shell: why", 101},
      {Stage::Build, "error while running zelvo desktop shell: why", 101},
      {Stage::NoDisplay, "why", 101},  // the window shell's own message
      {Stage::Setup, "why", 1},        // the setup hook's own message
      {Stage::Running, "why", 1},      // the data folder's own message
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FatalExit exit = fatal_exit({c.stage, "why"});
    EXPECT_EQ(exit.message, c.message);
    EXPECT_EQ(exit.status, c.status);
  }
}

}  // namespace
}  // namespace zelvo
