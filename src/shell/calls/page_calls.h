// What both ways of a page call share, the command scheme (ipc_scheme.cpp) and engine messages
// from the web-process extension (call_messages.cpp): the caller's facts, the one pending answer,
// and the run of an admitted call (run_call, page_calls.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/trust/caller.h"

namespace zelvo::shell {

class PanelWindow;

// How an answer reaches a call: once, from any thread (run_call carries it to the UI thread).
using Answer = std::function<void(Result<Json>)>;

// Warning: this is all that the permission check knows of a caller. `window` is the panel
// window that holds the sending web view (null for a view of no window of ours), `origin` the
// calling document's origin as the engine reported it, never as page script says, and
// `top_frame` whether that document is the top frame's, where the engine names it.
CallFacts caller_facts(const PanelWindow* window, std::optional<std::string_view> origin, std::string_view method,
                       std::optional<bool> top_frame = std::nullopt);

// One page call waiting for its answer, whichever way it came. The first answer is sent; a call
// whose answer was dropped unanswered is answered with an error when its last holder lets it
// go. On the UI thread.
class PendingAnswer {
 public:
  // Sends an answer back the way the call came: whether it succeeded, and the JSON text of the
  // value or of the error text.
  using Send = std::function<void(bool ok, std::string json)>;

  explicit PendingAnswer(Send send) : send_(std::move(send)) {}
  ~PendingAnswer();
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void answer(const Result<Json>& result);

 private:
  Send send_;
};

// Serves one call that has arrived: `serve` gets the answer of a new pending call, and an
// exception that leaves `serve` is the call's answer.
void take_call(PendingAnswer::Send send, const std::function<void(Answer)>& serve);

}  // namespace zelvo::shell
