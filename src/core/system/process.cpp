#include "core/system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/system/sys_error.h"

extern char** environ;

namespace zelvo {
namespace {

using Clock = std::chrono::steady_clock;

// In the child, the descriptor of ProcessLaunch::exec_fd is moved here without close-on-exec:
// a "#!" script is read by its interpreter through /proc/self/fd/N after the exec, so the
// descriptor must outlive it.
constexpr int kExecFdInChild = 3;

// Children whose reaper thread could not be started; swept with WNOHANG on the next start.
std::mutex g_unreaped_mutex;
std::vector<pid_t> g_unreaped;

void sweep_unreaped() {
  std::lock_guard lock(g_unreaped_mutex);
  std::erase_if(g_unreaped, [](pid_t pid) {
    int status;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// Blocks until `pid` has ended and collects its status; interrupted waits are resumed.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { (void)wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(g_unreaped_mutex);
    g_unreaped.push_back(pid);
  }
}

// True once `pid` has ended (not yet reaped), false when `deadline` passed first. A pidfd
// wakes the poll the moment the child ends; without one, the status is polled.
bool ended_before(pid_t pid, Clock::time_point deadline) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) + 1 : 0);
      if (r > 0) break;
      if (r == 0 && Clock::now() >= deadline) {
        ::close(pidfd);
        return false;
      }
      if (r < 0 && errno != EINTR) {
        ::close(pidfd);
        pidfd = -1;  // go on by polling the status
      }
    } else {
      siginfo_t info{};
      // WNOWAIT leaves the child to be reaped by the caller, with its status.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        return true;
      if (left <= 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left, 5)));
    }
  }
  ::close(pidfd);
  return true;
}

// `stdout_fd`, when not -1, becomes the child's standard output.
Result<pid_t> spawn(const ProcessLaunch& program, bool own_group, int stdout_fd = -1) {
  if (program.argv.empty()) return Error{sys_error_text(EINVAL)};
  for (const auto& arg : program.argv) {
    if (arg.find('\0') != std::string::npos) return Error{std::string(kNulByteInArgument)};
  }
  std::vector<char*> argv;
  argv.reserve(program.argv.size() + 1);
  for (const auto& arg : program.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  else if (program.null_stdout)
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (program.null_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string exec_path;
  if (program.exec_fd >= 0) {
    // dup2 gives the copy no close-on-exec (also when both numbers are the same).
    posix_spawn_file_actions_adddup2(&actions, program.exec_fd, kExecFdInChild);
    exec_path = "/proc/self/fd/" + std::to_string(kExecFdInChild);
  }
  // Libraries under us may hold descriptors without close-on-exec; no child inherits any.
  posix_spawn_file_actions_addclosefrom_np(&actions, program.exec_fd >= 0 ? kExecFdInChild + 1 : 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Children get the default signal dispositions and mask, whatever the toolkit set.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_group) {
    // A group of its own lets a run that outlives its limit be ended with all it started.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const char* file = exec_path.empty() ? argv[0] : exec_path.c_str();
  char* no_environment[] = {nullptr};
  char** envp = program.empty_environment ? no_environment : environ;
  int err = std::strchr(file, '/') ? posix_spawn(&pid, file, &actions, &attr, argv.data(), envp)
                                      : posix_spawnp(&pid, file, &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return Error{sys_error_text(err)};
  return pid;
}

// Kills a child that has not been collected yet, with every process of its group, and collects
// it. Not collected, neither its id nor its group's can have been reused.
void kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)wait_for(pid);
}

}  // namespace

Result<std::optional<int>> run_and_wait(const ProcessLaunch& program, std::chrono::milliseconds limit) {
  sweep_unreaped();
  const auto deadline = Clock::now() + limit;
  auto pid = spawn(program, /*own_group=*/true);
  if (!pid) return Error{pid.error()};
  if (ended_before(pid.value(), deadline)) return std::optional<int>(wait_for(pid.value()));
  kill_group_and_reap(pid.value());
  return std::optional<int>();
}

Result<OwnedChild> OwnedChild::start(const ProcessLaunch& program) {
  sweep_unreaped();
  auto pid = spawn(program, /*own_group=*/true);
  if (!pid) return Error{pid.error()};
  OwnedChild child;
  child.pid_ = pid.value();
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, child.pid_, 0));
  return child;
}

OwnedChild::OwnedChild(OwnedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

OwnedChild& OwnedChild::operator=(OwnedChild&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

void OwnedChild::release() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

std::optional<int> OwnedChild::collect_if_ended() {
  if (pid_ <= 0) return 0;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  if (r != pid_) status = 0;
  release();
  return status;
}

void OwnedChild::end() {
  if (pid_ <= 0) return;
  kill_group_and_reap(pid_);
  release();
}

Result<std::optional<Output>> run_for_output(const ProcessLaunch& program, std::chrono::milliseconds limit,
                                             std::size_t max_output) {
  sweep_unreaped();
  const auto deadline = Clock::now() + limit;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Error{sys_error_text(errno)};
  auto pid = spawn(program, /*own_group=*/true, ends[1]);
  ::close(ends[1]);
  if (!pid) {
    ::close(ends[0]);
    return Error{pid.error()};
  }
  Output out;
  // Read until every writer has closed its end (the program and anything it started), or the time is up.
  bool in_time = true;
  char piece[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      in_time = false;
      break;
    }
    pollfd p{ends[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;  // the deadline is checked above
    ssize_t n = ::read(ends[0], piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t room = max_output - std::min(max_output, out.text.size());
    out.text.append(piece, std::min(room, static_cast<std::size_t>(n)));
    if (static_cast<std::size_t>(n) > room) out.cut = true;
  }
  ::close(ends[0]);
  if (in_time && ended_before(pid.value(), deadline)) {
    out.status = wait_for(pid.value());
    return std::optional<Output>(std::move(out));
  }
  kill_group_and_reap(pid.value());
  return std::optional<Output>();
}

Result<LaunchedChild> LaunchedChild::start(const ProcessLaunch& program) {
  sweep_unreaped();
  auto pid = spawn(program, /*own_group=*/false);
  if (!pid) return Error{pid.error()};
  LaunchedChild child;
  child.pid_ = pid.value();
  return child;
}

LaunchedChild::LaunchedChild(LaunchedChild&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

LaunchedChild& LaunchedChild::operator=(LaunchedChild&& other) noexcept {
  if (this != &other) {
    let_go();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

std::optional<int> LaunchedChild::wait_at_most(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  if (ended_before(pid_, Clock::now() + limit)) return wait_for(std::exchange(pid_, -1));
  let_go();
  return std::nullopt;
}

void LaunchedChild::let_go() {
  if (pid_ > 0) reap_in_background(std::exchange(pid_, -1));
}

Status start_detached(const ProcessLaunch& program) {
  sweep_unreaped();
  auto pid = spawn(program, /*own_group=*/false);
  if (!pid) return Error{pid.error()};
  reap_in_background(pid.value());
  return ok_status();
}

}  // namespace zelvo
