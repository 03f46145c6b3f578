// The window shell: the event loop, the window with its web view, page-to-native calls,
// native-to-page events and the built-in pages, over GTK 3 and WebKitGTK.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "commands.h"
#include "config.h"
#include "own_origins.h"
#include "result.h"
#include "single_instance.h"
#include "startup.h"
#include "state_store.h"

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
  std::shared_ptr<const OwnOrigins> own_origins;
};

// The program's data folder, where the engine keeps cookies and local storage: named here, not
// derived from the program's name, so that a change of that name keeps the user's data.
std::string data_folder();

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
  // The data folder's lock, held until the process ends; a second start is answered on its socket.
  Builder& data_folder_owner(InstanceOwner owner) {
    owner_.emplace(std::move(owner));
    return *this;
  }
  // Initialises GTK on the calling thread, which becomes the UI thread.
  Result<std::unique_ptr<App>, StartupFailure> build(ShellContext context);

 private:
  ProgramCommands handler_ = nullptr;
  SetupHook setup_;
  std::optional<InstanceOwner> owner_;
};

}  // namespace zelvo::shell
