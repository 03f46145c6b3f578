#include "sandbox.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "process.h"

namespace zelvo {

std::vector<std::string> sandbox_probe_argv() {
  // The whole root read-only, so that `true` is found on any layout of /usr; what is tested is
  // the part that fails on locked-down hosts: new namespaces (an unprivileged user namespace
  // first), a fresh /proc inside the new pid namespace, and a /dev of its own.
  return {std::string(kBwrapPath), "--unshare-user-try", "--unshare-pid",  "--unshare-net", "--unshare-ipc",
          "--unshare-uts",         "--die-with-parent",  "--ro-bind",      "/",             "/",
          "--proc",                "/proc",              "--dev",          "/dev",          "--",
          "true"};
}

SandboxVerdict read_sandbox_probe(const Result<std::optional<int>>& run, bool proxy_found) {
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
  return {true, {}};
}

SandboxVerdict probe_sandbox() {
  auto run = run_and_wait({sandbox_probe_argv(), /*null_stdout=*/true, /*null_stderr=*/false}, kSandboxProbeLimit);
  const bool proxy = ::access(std::string(kDbusProxyPath).c_str(), X_OK) == 0;
  return read_sandbox_probe(run, proxy);
}

std::string sandbox_off_message(const SandboxVerdict& verdict) {
  return "zelvo: the engine's sandbox is off, web pages run with the user's rights: " + verdict.reason;
}

}  // namespace zelvo
