// Starting outside programs: argument vectors only, never a command interpreter.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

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
};

// Starts the program and waits for it, at most `limit`. The result is the raw wait status,
// or nothing when the run outlived the limit: it has then been killed, with every process it
// started in its group, and reaped.
Result<std::optional<int>> run_and_wait(const ProcessLaunch& program, std::chrono::milliseconds limit);

// Starts the program and does not wait. A thread of its own reaps the child as soon as it
// ends, so none lingers as a zombie; only that child's own status is ever collected.
Status start_detached(const ProcessLaunch& program);

}  // namespace zelvo
