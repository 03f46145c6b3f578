// What a command body may ask of the running application: events and the exit request.
#pragma once

#include <memory>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace zelvo {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers the event to every listener of the application, native and page alike.
  virtual Status emit(std::string_view event, const Json& payload) = 0;
  // Safe from any thread: asks the event loop to end with this status.
  virtual void request_exit(int status) = 0;
  // The program is bound to end soon (an installer was started): a second start from now on
  // waits for it to end instead of bringing its window to the front.
  virtual void will_exit() {}
};

}  // namespace zelvo
