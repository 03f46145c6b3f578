// The program's page-callable commands: name match, argument decoding by key, answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "result.h"
#include "state_store.h"

namespace zelvo {


// What the page sent with a call: JSON text, or raw bytes (an ArrayBuffer or typed array).
struct Payload {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::string body;
};

// One accepted page call, as the window shell hands it over.
struct Invocation {
  std::string_view name;
  const Payload& payload;
  std::shared_ptr<AppHandle> app;
  const StateStore& state;
  // Answers the page: a value resolves its promise, an error text rejects it.
  std::function<void(Result<Json>)> respond;
};

// Returns false, without answering and without looking at the payload, for a name outside
// the table; otherwise the call has been answered when this returns.
bool dispatch_command(Invocation& call);

}  // namespace zelvo
