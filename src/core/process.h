// Starting outside programs: argument vectors only, never a command interpreter.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace zelvo {

struct ProcessLaunch {
  std::vector<std::string> argv;  // argv[0] is the program: a name looked up on PATH, or a path
  bool null_stdout = false;       // otherwise inherited
  bool null_stderr = false;       // otherwise inherited
  // When set, the program started is the file open on this descriptor (any kind of open,
  // O_PATH included), not whatever argv[0] names; argv[0] is still what the program sees.
  int exec_fd = -1;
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

}  // namespace zelvo
