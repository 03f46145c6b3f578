// Whether the engine's sandbox can start on this machine: a short probe run of bubblewrap with
// the namespaces the engine asks for, read into a verdict before the first web view exists.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/result.h"

namespace zelvo {

// The engine starts its sandbox from these two fixed paths and looks nowhere else.
inline constexpr std::string_view kBwrapPath = "/usr/bin/bwrap";
inline constexpr std::string_view kDbusProxyPath = "/usr/bin/xdg-dbus-proxy";

// The longest that the probe is waited for; one that hangs counts as a sandbox that cannot start.
inline constexpr std::chrono::milliseconds kSandboxProbeLimit{2000};

// The probe's argument vector: bwrap with the namespaces and mounts of the engine's own start
// (user, pid, network, IPC and UTS namespaces, a new /proc and /dev), running `true`.
std::vector<std::string> sandbox_probe_argv();

// The display that the toolkit opened: the sandboxed web process draws on it too, from a network
// namespace of its own, so it reaches the display only through a socket on the file system.
struct DisplayFacts {
  bool wayland = false;
  std::string name;         // ":0", "localhost:10.0"; "wayland-0" or an absolute socket path
  std::string runtime_dir;  // $XDG_RUNTIME_DIR, where a Wayland socket name lives
};

// The socket file that the sandbox binds for that display ("/tmp/.X11-unix/X0",
// "/run/user/1000/wayland-0"), or why the sandbox cannot reach it (a display over the network).
Result<std::string> sandbox_display_socket(const DisplayFacts& display);

struct SandboxVerdict {
  bool on = false;
  std::string reason;  // why it is off; empty when on
};

// Reads the probe: `run` is what run_and_wait gave (its start error, nothing for a run that
// outlived its limit, or the raw wait status); `proxy_found` whether the engine's D-Bus proxy
// can be run; `display` the display's socket and whether it is there (`socket_found`). On only
// for a probe that exited 0, with the proxy and the display's socket there.
SandboxVerdict read_sandbox_probe(const Result<std::optional<int>>& run, bool proxy_found,
                                  const Result<std::string>& display, bool socket_found);

// Runs the probe (standard output to nothing; bwrap's own complaint, if any, reaches standard
// error), looks for the proxy and the display's socket, and reads it all.
SandboxVerdict probe_sandbox(const DisplayFacts& display);

// The probe's bwrap run on a thread of its own, named "sandbox-probe", started at once so that
// the run overlaps the toolkit's start, which it does not need; verdict() waits for the run and
// reads it with the display's facts, known only once the toolkit has opened its display. bwrap
// starts with an empty environment, so that the run reads nothing the toolkit may be changing
// meanwhile. Where no thread can be started, the run happens in the first verdict() call.
class SandboxProbe {
 public:
  SandboxProbe();
  ~SandboxProbe();  // waits for a run still going, if any
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;

  // Every call reads the same run; the first one waits for it.
  SandboxVerdict verdict(const DisplayFacts& display);

 private:
  std::thread thread_;
  Result<std::optional<int>> run_ = Error{"not run"};
  bool ran_ = false;
};

// The one line on standard error when the sandbox stays off.
std::string sandbox_off_message(const SandboxVerdict& verdict);

}  // namespace zelvo
