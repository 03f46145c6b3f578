#include "helper.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

extern "C" {
#include <squashfuse/ll.h>
}

namespace appimage {
namespace {

// Closes every descriptor but those in `keep`, and puts the null device on the standard
// streams: a helper holds no pipe or terminal of the program's open.
void detach_descriptors(std::vector<int> keep) {
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd)
      if (fd != null) dup2(null, fd);
    if (null > 2) close(null);
  }
  std::sort(keep.begin(), keep.end());
  unsigned next = 3;
  for (int fd : keep) {
    if (fd < 3) continue;
    if (static_cast<unsigned>(fd) > next) close_range(next, static_cast<unsigned>(fd) - 1, 0);
    next = static_cast<unsigned>(fd) + 1;
  }
  close_range(next, ~0u, 0);
}

// Runs `body` in a process that is neither our child nor in our session: the program that we
// are about to become must not meet an unknown child, and a signal to its process group must
// not end the helper before it has cleaned up. `body` writes one byte 0 to its report
// descriptor once it is ready, or a byte 1 and a reason, and must not return.
std::expected<void, std::string> start_helper(const std::function<void(int report)>& body) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  pid_t middle = fork();
  if (middle < 0) {
    int err = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(err));
  }
  if (middle == 0) {
    close(pipefd[0]);
    pid_t helper = fork();
    if (helper != 0) _exit(helper < 0 ? 1 : 0);
    setsid();
    (void)!chdir("/");  // holds no folder of the user's busy
    body(pipefd[1]);
    _exit(1);
  }
  close(pipefd[1]);
  int status;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  std::string report;
  char buf[512];
  for (;;) {
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
    if (report[0] == '\0') break;
  }
  close(pipefd[0]);
  if (report.empty()) return std::unexpected("the helper process ended early");
  if (report[0] != '\0') return std::unexpected(report.substr(1));
  return {};
}

void report_ready(int report) {
  char ok = 0;
  (void)!write(report, &ok, 1);
  close(report);
}

[[noreturn]] void report_failure(int report, const std::string& why) {
  std::string message = "\1" + why;
  (void)!write(report, message.data(), message.size());
  _exit(1);
}

// Something to poll that becomes readable when `owner` has ended: a pidfd. -1 when the kernel
// has none (before Linux 5.3); the caller then asks kill(2) now and then.
int watch_owner(pid_t owner) { return static_cast<int>(syscall(SYS_pidfd_open, owner, 0)); }

bool owner_gone(pid_t owner) { return kill(owner, 0) != 0 && errno == ESRCH; }

constexpr int kPollWithoutPidfdMs = 250;

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string fsname_of(const std::string& path) {
  // The option list is separated by commas; the name is only shown in the mount table.
  std::string name = path;
  std::replace(name.begin(), name.end(), ',', '_');
  std::replace(name.begin(), name.end(), '\\', '_');
  return name;
}

[[noreturn]] void serve(pid_t owner, const Mount& mount, int report) {
  int owner_fd = watch_owner(owner);
  if (owner_fd < 0 && errno == ESRCH) report_failure(report, "the program has already ended");
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stop, sig);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  int signal_fd = signalfd(-1, &stop, SFD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);

  auto* ll = static_cast<sqfs_ll*>(std::calloc(1, sizeof(sqfs_ll)));
  if (!ll || sqfs_init(&ll->fs, mount.image_fd, static_cast<std::size_t>(mount.offset)) != SQFS_OK ||
      sqfs_ll_init(ll) != SQFS_OK)
    report_failure(report, "damaged AppImage: cannot read the squashfs image");

  fuse_lowlevel_ops ops{};
  ops.lookup = sqfs_ll_op_lookup;
  ops.forget = sqfs_ll_op_forget;
  ops.getattr = sqfs_ll_op_getattr;
  ops.readlink = sqfs_ll_op_readlink;
  ops.open = sqfs_ll_op_open;
  ops.read = sqfs_ll_op_read;
  ops.release = sqfs_ll_op_release;
  ops.opendir = sqfs_ll_op_opendir;
  ops.readdir = sqfs_ll_op_readdir;
  ops.releasedir = sqfs_ll_op_releasedir;
  ops.statfs = stfs_ll_op_statfs;
  ops.listxattr = sqfs_ll_op_listxattr;
  ops.getxattr = sqfs_ll_op_getxattr;
  ops.create = sqfs_ll_op_create;

  std::string options = "ro,nodev,nosuid,fsname=" + fsname_of(mount.image_path) + ",subtype=appimage";
  const char* argv[] = {"appimage", "-o", options.c_str(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, ll);
  if (!session) report_failure(report, "cannot start a FUSE session");
  if (fuse_session_mount(session, mount.mountpoint.c_str()) != 0) report_failure(report, "cannot mount the image with FUSE");
  report_ready(report);

  fuse_buf buf{};
  pollfd fds[3] = {{fuse_session_fd(session), POLLIN, 0}, {owner_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  while (!fuse_session_exited(session)) {
    int n = poll(fds, 3, owner_fd < 0 ? kPollWithoutPidfdMs : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (fds[1].revents || fds[2].revents || (owner_fd < 0 && owner_gone(owner))) break;
    if (fds[0].revents & POLLIN) {
      int got = fuse_session_receive_buf(session, &buf);
      if (got == -EINTR || got == -EAGAIN) continue;
      if (got <= 0) break;  // -ENODEV: unmounted from outside
      fuse_session_process_buf(session, &buf);
    } else if (fds[0].revents) {
      break;
    }
  }
  std::free(buf.mem);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  rmdir(mount.mountpoint.c_str());
  _exit(0);
}

}  // namespace

bool fuse_usable() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return false;
  if (executable("/usr/bin/fusermount3") || executable("/bin/fusermount3")) return true;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(at, end - at);
    if (!dir.empty() && executable(dir + "/fusermount3")) return true;
    at = end + 1;
  }
  return false;
}

std::expected<void, std::string> mount_for(pid_t owner, const Mount& mount) {
  return start_helper([&](int report) {
    detach_descriptors({mount.image_fd, report});
    serve(owner, mount, report);
  });
}

std::expected<void, std::string> remove_after(pid_t owner, const std::string& path) {
  return start_helper([&](int report) {
    detach_descriptors({report});
    // The copy must outlive the program, whatever signals its session gets.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    int owner_fd = watch_owner(owner);
    report_ready(report);
    if (owner_fd >= 0) {
      pollfd fd{owner_fd, POLLIN, 0};
      while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
      }
    } else {
      while (!owner_gone(owner)) poll(nullptr, 0, kPollWithoutPidfdMs);
    }
    // FTW_PHYS: links are removed, never followed; FTW_MOUNT: nothing mounted inside is touched.
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int, FTW*) {
          remove(entry);
          return 0;
        },
        32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    _exit(0);
  });
}

}  // namespace appimage
