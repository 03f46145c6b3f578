/*
 * Checks how a trial bwrap run and the presence of the D-Bus proxy are read as a sandbox verdict,
 * using made-up runs that start no process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include "sandbox.h"

namespace zelvo {
namespace {

// A wait status keeps the exit code above the low byte, so 1 becomes 256; the signal row passes
// SIGSEGV unshifted.
constexpr int exited(int code) { return code << 8; }

TEST(SandboxProbe, ReadsTheRun) {
  struct Case {
    const char* what;
    // Holds an error when bwrap did not start, and no number when it ran past its time.
    Result<std::optional<int>> run;
    bool proxy;
    bool on;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"started and exited 0", std::optional<int>(exited(0)), true, true, ""},
      {"no bwrap", Error{"No such file or directory (os error 2)"}, true, false,
       "/usr/bin/bwrap: No such file or directory (os error 2)"},
      {"no namespaces", std::optional<int>(exited(1)), true, false, "/usr/bin/bwrap exited with status 1"},
      {"hung", std::optional<int>(), true, false, "/usr/bin/bwrap did not end within 2 s"},
      {"killed", std::optional<int>(SIGSEGV), true, false, "/usr/bin/bwrap was ended by signal 11"},
      {"no D-Bus proxy", std::optional<int>(exited(0)), false, false, "/usr/bin/xdg-dbus-proxy is missing"},
  };
  for (const auto& c : cases) {
    auto verdict = read_sandbox_probe(c.run, c.proxy);
    EXPECT_EQ(verdict.on, c.on) << c.what;
    EXPECT_EQ(verdict.reason, c.reason) << c.what;
  }
}

}  // namespace
}  // namespace zelvo
