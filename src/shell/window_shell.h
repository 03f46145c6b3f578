// The window shell: the event loop, the window with its web view, page-to-native calls,
// native-to-page events and the built-in pages, over GTK 3 and WebKitGTK.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_handle.h"
#include "commands.h"
#include "config.h"
#include "result.h"
#include "startup.h"
#include "state_store.h"
#include "trust.h"

namespace zelvo::shell {

struct WindowOptions {
  std::string label;
  // An external URL, or (when `local` is set) the path of a built-in asset such as "index.html".
  std::string address;
  bool local = false;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool maximized = false;
  // Document-start scripts for the top-level frame, run after the shell's own.
  std::vector<std::string> init_scripts;
  // When set, the window behaves as a desktop app's window: links that leave, downloads, its
  // own page when the address cannot be reached, keys, closing that asks the page (desktop.h).
  std::shared_ptr<const Trust> trust;
};

class App;
// The program's own commands; returns false for a name it does not take (see dispatch_command).
using ProgramCommands = bool (*)(Invocation&);
using SetupHook = std::function<Status(App&)>;

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop; returns the exit status when the last window is gone or an exit
  // was requested, or the failure of the setup hook.
  virtual Result<int, StartupFailure> run() = 0;
  virtual StateStore& state() = 0;
  virtual Status create_window(const WindowOptions& window) = 0;
  virtual std::shared_ptr<AppHandle> handle() = 0;
  // Native listeners get every emitted event of that name.
  virtual void listen(std::string event, std::function<void(const Json&)> listener) = 0;
};

class Builder {
 public:
  Builder& invoke_handler(ProgramCommands handler) {
    handler_ = handler;
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  // Initialises GTK on the calling thread, which becomes the UI thread.
  Result<std::unique_ptr<App>, StartupFailure> build(ShellContext context);

 private:
  ProgramCommands handler_ = nullptr;
  SetupHook setup_;
};

}  // namespace zelvo::shell
