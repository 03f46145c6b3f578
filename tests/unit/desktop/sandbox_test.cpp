/*
 * Checks how the outcome of a trial bwrap run becomes a verdict, on or off with a reason, and how
 * a display's name becomes the path of its socket. Both meet in read_sandbox_probe, which takes
 * the run, the proxy's presence and the socket's Result. The tables feed it made-up runs and so
 * need no bwrap. The last test starts the real probe, in place and on a thread, and compares the
 * two instead of expecting a fixed outcome.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include "core/desktop/sandbox.h"

namespace zelvo {
namespace {

// Builds a wait status as Linux encodes it: the exit code in the second byte, above a low byte of
// zero for a normal end. exited(1) is 256, while a bare SIGSEGV, 11, reads as death by that
// signal.
constexpr int exited(int code) { return code << 8; }

TEST(SandboxProbe, ReadsTheRun) {
  struct Case {
    const char* what;
    // An Error means bwrap could not be started, an empty optional that it did not end in time,
    // and a number is its wait status.
    Result<std::optional<int>> run;
    bool proxy;
    bool on;
    std::string reason;
    bool socket = true;
  };
  const Result<std::string> x0 = std::string("/tmp/.X11-unix/X0");
  const std::vector<Case> cases = {
      {"started and exited 0", std::optional<int>(exited(0)), true, true, ""},
      {"display socket missing", std::optional<int>(exited(0)), true, false,
       "the display's socket /tmp/.X11-unix/X0 is not on the file system", false},
      {"no bwrap", Error{"No such file or directory (os error 2)"}, true, false,
       "/usr/bin/bwrap: No such file or directory (os error 2)"},
      {"no namespaces", std::optional<int>(exited(1)), true, false, "/usr/bin/bwrap exited with status 1"},
      {"hung", std::optional<int>(), true, false, "/usr/bin/bwrap did not end within 2 s"},
      {"killed", std::optional<int>(SIGSEGV), true, false, "/usr/bin/bwrap was ended by signal 11"},
      {"no D-Bus proxy", std::optional<int>(exited(0)), false, false, "/usr/bin/xdg-dbus-proxy is missing"},
  };
  for (const auto& c : cases) {
    auto verdict = read_sandbox_probe(c.run, c.proxy, x0, c.socket);
    EXPECT_EQ(verdict.on, c.on) << c.what;
    EXPECT_EQ(verdict.reason, c.reason) << c.what;
  }
}

TEST(SandboxProbe, TheDisplaysSocket) {
  struct Case {
    DisplayFacts display;
    std::string socket, error;
  };
  // The screen after the dot is dropped, so :12.1 gives X12. An absolute Wayland name needs no
  // runtime directory.
  const std::vector<Case> cases = {
      {{false, ":0", ""}, "/tmp/.X11-unix/X0", ""},
      {{false, ":12.1", ""}, "/tmp/.X11-unix/X12", ""},
      {{false, "unix:3", ""}, "/tmp/.X11-unix/X3", ""},
      {{false, "localhost:10.0", ""}, "", "the display localhost:10.0 is reached over the network, which the sandbox cuts off"},
      {{false, ":x", ""}, "", "the display :x is not a local display"},
      {{false, ":", ""}, "", "the display : is not a local display"},
      {{true, "wayland-0", "/run/user/1000"}, "/run/user/1000/wayland-0", ""},
      {{true, "/tmp/w/wayland-1", ""}, "/tmp/w/wayland-1", ""},
      {{true, "wayland-0", ""}, "", "XDG_RUNTIME_DIR is not set for the Wayland display wayland-0"},
  };
  for (const auto& c : cases) {
    auto socket = sandbox_display_socket(c.display);
    // A success is compared with an empty error and a failure with an empty path, so value() and
    // error() are read only on the side that holds them.
    EXPECT_EQ(socket ? socket.value() : "", c.socket) << c.display.name;
    EXPECT_EQ(socket ? "" : socket.error(), c.error) << c.display.name;
  }
  // A display the sandbox cannot reach keeps it off with that reason.
  auto verdict = read_sandbox_probe(std::optional<int>(exited(0)), true,
                                    sandbox_display_socket({false, "localhost:10.0", ""}), false);
  EXPECT_FALSE(verdict.on);
  EXPECT_EQ(verdict.reason, "the display localhost:10.0 is reached over the network, which the sandbox cuts off");
}

// The probe run on its own thread reads as the run in place does, whatever this machine's bwrap
// does, and every later verdict reads that one run again with the display given.
TEST(SandboxProbe, TheThreadsRunReadsAsARunInPlace) {
  const DisplayFacts missing{false, ":65000", ""};  // no such socket: the run's verdict, else this
  const SandboxVerdict in_place = probe_sandbox(missing);
  SandboxProbe probe;
  for (int n = 0; n < 2; ++n) {
    const SandboxVerdict threaded = probe.verdict(missing);
    EXPECT_EQ(threaded.on, in_place.on);
    EXPECT_EQ(threaded.reason, in_place.reason);
  }
  // Only the display differs: where the run and the proxy passed, the display is the reason.
  const SandboxVerdict remote = probe.verdict({false, "localhost:10.0", ""});
  // The run and the proxy are judged before the socket, so this text appears only when both
  // passed. On a machine without bwrap the reason is bwrap's own and must be the same for both
  // displays.
  const bool run_passed = in_place.reason == "the display's socket /tmp/.X11-unix/X65000 is not on the file system";
  EXPECT_FALSE(remote.on);
  EXPECT_EQ(remote.reason, run_passed ? "the display localhost:10.0 is reached over the network, which the sandbox cuts off"
                                      : in_place.reason);
}

}  // namespace
}  // namespace zelvo
