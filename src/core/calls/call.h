// What one page call carries and may use: who made it, the application, the update session,
// the window it came from, the program's identity, and how it is answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/app_handle.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/calls/args.h"
#include "core/trust/caller.h"
#include "core/update/update.h"

namespace zelvo {

// What the shell's services need of the window system, for the window that made the call.
// The shell layer implements it; unit tests use a fake.
class WindowServices {
 public:
  virtual ~WindowServices() = default;
  virtual Result<std::string> title(std::string_view window) = 0;
  virtual Result<bool> is_maximized(std::string_view window) = 0;
  virtual Result<std::pair<int, int>> inner_size(std::string_view window) = 0;
  virtual Status toggle_maximize(std::string_view window) = 0;
  // Listeners of the document now shown in the window; a new document starts with none.
  virtual Status listen(std::string_view window, std::int64_t id, std::string event) = 0;
  virtual Status unlisten(std::string_view window, std::int64_t id) = 0;
};

// What the application queries answer.
struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
  std::string shell_version;
  std::string package_kind;
};

// Everything a handler may use besides its arguments. What is missing (null) is answered
// "state not managed for type <type>" by the rows that need it.
struct CallContext {
  Caller caller;
  std::shared_ptr<AppHandle> app;
  // The update session's holder: the shell's, from before the panel window until the
  // application goes.
  UpdateSlot* update_slot = nullptr;
  WindowServices* windows = nullptr;
  const AppIdentity* identity = nullptr;
};

// The answer for a part of the context that the program did not provide: a fault of the build.
inline std::string unmanaged_text(std::string_view type) { return "state not managed for type " + std::string(type); }

// Answers the page: a value resolves its promise, an error text rejects it. Called once; it
// may be kept and called later, from any thread.
using Responder = std::function<void(Result<Json>)>;

// One accepted page call, as the window shell hands it over.
struct Invocation {
  std::string_view name;
  const Payload& payload;
  CallContext& context;
  // Answers the page (see Responder).
  Responder respond;
};

}  // namespace zelvo
