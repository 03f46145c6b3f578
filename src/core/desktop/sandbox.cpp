#include "core/desktop/sandbox.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <system_error>

#include "core/system/process.h"

namespace zelvo {

std::vector<std::string> sandbox_probe_argv() {
  // The whole root read-only, so that /bin/true is there on any layout of /usr (named in full:
  // a PATH without it must not turn the sandbox off); what is tested is
  // the part that fails on locked-down hosts: new namespaces (an unprivileged user namespace
  // first), a fresh /proc inside the new pid namespace, and a /dev of its own.
  return {std::string(kBwrapPath), "--unshare-user-try", "--unshare-pid",  "--unshare-net", "--unshare-ipc",
          "--unshare-uts",         "--die-with-parent",  "--ro-bind",      "/",             "/",
          "--proc",                "/proc",              "--dev",          "/dev",          "--",
          "/bin/true"};
}

Result<std::string> sandbox_display_socket(const DisplayFacts& display) {
  const std::string& name = display.name;
  if (display.wayland) {
    if (name.empty()) return Error{"the Wayland display has no name"};
    if (name.front() == '/') return name;
    if (display.runtime_dir.empty()) return Error{"XDG_RUNTIME_DIR is not set for the Wayland display " + name};
    return display.runtime_dir + "/" + name;
  }
  // ":N[.S]" and "unix:N[.S]" are the local socket of display N; any other host is a network one.
  std::string_view rest = name;
  if (rest.starts_with("unix:")) rest.remove_prefix(4);  // keeps the colon
  if (!rest.starts_with(':')) return Error{"the display " + name + " is reached over the network, which the sandbox cuts off"};
  rest.remove_prefix(1);
  const std::string_view number = rest.substr(0, rest.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
    return Error{"the display " + name + " is not a local display"};
  return "/tmp/.X11-unix/X" + std::string(number);
}

SandboxVerdict read_sandbox_probe(const Result<std::optional<int>>& run, bool proxy_found,
                                  const Result<std::string>& display, bool socket_found) {
  const std::string bwrap(kBwrapPath);
  if (!run) return {false, bwrap + ": " + run.error()};
  if (!run.value())
    return {false, bwrap + " did not end within " + std::to_string(kSandboxProbeLimit.count() / 1000) + " s"};
  const int status = *run.value();
  if (WIFSIGNALED(status))
    return {false, bwrap + " was ended by signal " + std::to_string(WTERMSIG(status))};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {false, bwrap + " exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
  if (!proxy_found) return {false, std::string(kDbusProxyPath) + " is missing"};
  if (!display) return {false, display.error()};
  // Without the file, the web process could not draw, and the engine ends the program when its
  // web process fails to start.
  if (!socket_found) return {false, "the display's socket " + display.value() + " is not on the file system"};
  return {true, {}};
}

namespace {

Result<std::optional<int>> run_probe() {
  ProcessLaunch probe{sandbox_probe_argv(), /*null_stdout=*/true, /*null_stderr=*/false};
  probe.empty_environment = true;
  return run_and_wait(probe, kSandboxProbeLimit);
}

SandboxVerdict read_with_display(const Result<std::optional<int>>& run, const DisplayFacts& display) {
  const bool proxy = ::access(std::string(kDbusProxyPath).c_str(), X_OK) == 0;
  auto socket = sandbox_display_socket(display);
  struct stat st {};
  const bool found = socket && ::stat(socket.value().c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  return read_sandbox_probe(run, proxy, socket, found);
}

}  // namespace

SandboxVerdict probe_sandbox(const DisplayFacts& display) { return read_with_display(run_probe(), display); }

SandboxProbe::SandboxProbe() {
  try {
    thread_ = std::thread([this] {
      // The kernel keeps 15 characters of a thread's name.
      pthread_setname_np(pthread_self(), "sandbox-probe");
      run_ = run_probe();
    });
  } catch (const std::system_error&) {
    // No thread: verdict() runs the probe itself.
  }
}

SandboxProbe::~SandboxProbe() {
  if (thread_.joinable()) thread_.join();
}

SandboxVerdict SandboxProbe::verdict(const DisplayFacts& display) {
  if (thread_.joinable()) {
    thread_.join();
    ran_ = true;
  }
  if (!ran_) {
    run_ = run_probe();
    ran_ = true;
  }
  return read_with_display(run_, display);
}

std::string sandbox_off_message(const SandboxVerdict& verdict) {
  return "zelvo: the engine's sandbox is off, web pages run with the user's rights: " + verdict.reason;
}

}  // namespace zelvo
