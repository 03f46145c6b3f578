// The window shell, as the program sees it: the application builder, the event loop, the
// update session's holder, window creation, page-to-native calls and native-to-page events. Its files, over GTK 3
// and WebKitGTK: app.cpp (the application and its loop), panel_window.cpp and its parts (the
// window), ipc_scheme.cpp (page calls), local_scheme.cpp (built-in pages), page_events.cpp (events).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/app/single_instance.h"
#include "core/app/startup.h"
#include "core/base/app_handle.h"
#include "core/base/result.h"
#include "core/calls/call.h"
#include "core/trust/trust.h"
#include "core/update/update.h"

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
  // Who is who; every part of the window asks it (panel_window.h). Required.
  std::shared_ptr<const Trust> trust;
  // The Web Inspector (the context menu's Inspect Element, Ctrl+Shift+I and F12): a development
  // build's only.
  bool developer_tools = false;
};

// The program's data folder, where the engine keeps cookies and local storage: named here, not
// derived from the program's name, so that a change of that name keeps the user's data.
std::string data_folder();

class App;
class PanelWindow;
// The program's own commands; returns false for a name it does not take (see dispatch_command).
using ProgramCommands = bool (*)(Invocation&);
using SetupHook = std::function<Status(App&)>;

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop; returns the exit status when the last window is gone or an exit
  // was requested, or the failure of the setup hook.
  virtual Result<int, StartupFailure> run() = 0;
  // Hands every call from now on the update session's holder, which the application keeps
  // until it goes; none is there before. A second one is refused: the first stays.
  virtual bool hold_update_slot(std::unique_ptr<UpdateSlot> slot) = 0;
  virtual Status create_window(const WindowOptions& window) = 0;
  // The window of that label while it is open; nothing otherwise.
  virtual PanelWindow* window_named(std::string_view label) = 0;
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
