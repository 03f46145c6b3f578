// Starting outside programs: argument vectors only, never a command interpreter.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace zelvo {

// The answer for an argument that holds a NUL byte, which no program can be given.
inline constexpr std::string_view kNulByteInArgument = "nul byte found in provided data";

struct ProcessLaunch {
  std::vector<std::string> argv;  // argv[0] is the program: a name looked up on PATH, or a path
  bool null_stdout = false;       // otherwise inherited
  bool null_stderr = false;       // otherwise inherited
  // When set, the program started is the file open on this descriptor (any kind of open,
  // O_PATH included), not whatever argv[0] names; argv[0] is still what the program sees.
  int exec_fd = -1;
  // The program starts with no environment at all: nothing of this process's is read, so the
  // start is safe while another thread changes the environment (the toolkit does, at its start).
  bool empty_environment = false;
};

// Starts the program and waits for it, at most `limit`. The result is the raw wait status,
// or nothing when the run outlived the limit: it has then been killed, with every process it
// started in its group, and reaped.
Result<std::optional<int>> run_and_wait(const ProcessLaunch& program, std::chrono::milliseconds limit);

// What a program whose answer is its output wrote, and how it ended.
struct Output {
  int status = 0;      // the raw wait status
  std::string text;    // the first bytes it wrote on standard output, at most the run's bound
  bool cut = false;    // it wrote more than that; the rest was read and dropped
};

// As run_and_wait, with the program's standard output on a pipe to us (null_stdout aside). Only
// the first `max_output` bytes are kept; the pipe is read to its end all the same, so that a
// program that writes more never blocks on it. Nothing when the run outlived the limit.
Result<std::optional<Output>> run_for_output(const ProcessLaunch& program, std::chrono::milliseconds limit,
                                             std::size_t max_output);

// Starts the program and does not wait. A thread of its own reaps the child as soon as it
// ends, so none lingers as a zombie; only that child's own status is ever collected.
Status start_detached(const ProcessLaunch& program);

// A program started as start_detached starts it, whose end its owner may wait for a while
// first: one that is still running when the wait ends is left to run, never ended, and is
// reaped in the background once it ends, as is one that was never waited for. Not shared
// between threads.
class LaunchedChild {
 public:
  static Result<LaunchedChild> start(const ProcessLaunch& program);

  LaunchedChild() = default;
  LaunchedChild(LaunchedChild&& other) noexcept;
  LaunchedChild& operator=(LaunchedChild&& other) noexcept;
  LaunchedChild(const LaunchedChild&) = delete;
  LaunchedChild& operator=(const LaunchedChild&) = delete;
  ~LaunchedChild() { let_go(); }

  // The raw wait status when the child ends within `limit` (it is then collected); nothing
  // when it still runs, and it is then let go. Once only: later calls answer nothing.
  std::optional<int> wait_at_most(std::chrono::milliseconds limit);

 private:
  void let_go();
  pid_t pid_ = -1;
};

// A program started in a process group of its own that nothing else waits for: its owner
// collects it once it has ended, or ends it together with everything it started. Destroying
// it ends it. Not shared between threads.
class OwnedChild {
 public:
  static Result<OwnedChild> start(const ProcessLaunch& program);

  OwnedChild() = default;
  OwnedChild(OwnedChild&& other) noexcept;
  OwnedChild& operator=(OwnedChild&& other) noexcept;
  OwnedChild(const OwnedChild&) = delete;
  OwnedChild& operator=(const OwnedChild&) = delete;
  ~OwnedChild() { end(); }

  // False once the child has been collected (or when there never was one).
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // A descriptor that turns readable when the child ends, for poll; -1 where the system
  // offers none, and the owner then asks collect_if_ended from time to time.
  int ended_fd() const { return pidfd_; }
  // The raw wait status once the child has ended (it is then collected); nothing while it runs.
  std::optional<int> collect_if_ended();
  // Kills the child's whole group and collects the child.
  void end();

 private:
  void release();
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

}  // namespace zelvo
