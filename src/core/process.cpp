/*
 * Launches outside programs with posix_spawn, either waiting for the end or leaving them to run.
 * Both public functions first sweep the list of detached children, then call spawn();
 * run_and_wait() collects its own child, while start_detached() adds the pid to the list for a
 * later sweep. The mutex guards that list alone and is not held during a spawn or a blocking wait.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "sys_error.h"

extern char** environ;

namespace zelvo {
namespace {

// Children started without waiting; swept with WNOHANG so that finished ones are reaped.
std::mutex g_detached_mutex;
std::vector<pid_t> g_detached;

void reap_finished_detached() {
  std::lock_guard lock(g_detached_mutex);
  std::erase_if(g_detached, [](pid_t pid) {
    int status;
    // Asks for listed pids one by one; waiting for any child could take the status that
    // run_and_wait() is waiting for. A result of 0 means still running and keeps the pid listed,
    // while ECHILD means there is nothing left to collect.
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

Result<pid_t> spawn(const ProcessLaunch& program) {
  if (program.argv.empty()) return Error{sys_error_text(EINVAL)};
  for (const auto& arg : program.argv) {
    // c_str() would end at the NUL and the program would get a shortened argument.
    if (arg.find('\0') != std::string::npos) return Error{"nul byte found in provided data"};
  }
  std::vector<char*> argv;
  argv.reserve(program.argv.size() + 1);
  // These pointers borrow from program.argv, which must stay unchanged until the spawn call
  // returns.
  for (const auto& arg : program.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (program.null_stdout) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (program.null_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Libraries under us may hold descriptors without close-on-exec; no child inherits any.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Children get the default signal dispositions and mask, whatever the toolkit set.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags the signal set and mask given above are ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const char* file = argv[0];
  // A name with a slash is used as a path, any other is looked up on PATH. Both calls return the
  // error number instead of setting errno.
  int err = std::strchr(file, '/') ? posix_spawn(&pid, file, &actions, &attr, argv.data(), environ)
                                      : posix_spawnp(&pid, file, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return Error{sys_error_text(err)};
  return pid;
}

}  // namespace

Result<int> run_and_wait(const ProcessLaunch& program) {
  reap_finished_detached();
  auto pid = spawn(program);
  if (!pid) return Error{pid.error()};
  int status = 0;
  while (waitpid(pid.value(), &status, 0) < 0) {
    // A signal that interrupts the wait leaves the child uncollected, so the wait is repeated.
    if (errno != EINTR) return Error{sys_error_text(errno)};
  }
  // The raw status: callers need WIFEXITED and WEXITSTATUS, as exit code 1 does not arrive as 1.
  return status;
}

Status start_detached(const ProcessLaunch& program) {
  reap_finished_detached();
  auto pid = spawn(program);
  if (!pid) return Error{pid.error()};
  std::lock_guard lock(g_detached_mutex);
  g_detached.push_back(pid.value());
  return ok_status();
}

}  // namespace zelvo
