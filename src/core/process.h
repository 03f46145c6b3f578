// Starting outside programs: argument vectors only, never a command interpreter.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "result.h"

namespace zelvo {

struct ProcessLaunch {
  std::vector<std::string> argv;  // argv[0] is the program: a name looked up on PATH, or a path
  bool null_stdout = false;       // otherwise inherited
  bool null_stderr = false;       // otherwise inherited
};

// Starts the program and waits for it. The result is the raw wait status.
Result<int> run_and_wait(const ProcessLaunch& program);

// Starts the program and does not wait. The child is reaped later by a sweep on the next
// start, so finished children do not linger as zombies.
Status start_detached(const ProcessLaunch& program);

}  // namespace zelvo
