#include "shell/calls/page_calls.h"

#include <exception>
#include <memory>
#include <utility>

#include "core/calls/dispatch.h"
#include "shell/guarded.h"
#include "shell/shell_app.h"
#include "shell/window/panel_window.h"

namespace zelvo::shell {

CallFacts caller_facts(const PanelWindow* window, std::optional<std::string_view> origin, std::string_view method,
                       std::optional<bool> top_frame) {
  CallFacts facts;
  facts.origin = origin;
  facts.top_frame = top_frame;
  if (window) {
    facts.window = window->label();
    if (window->top_address()) facts.top_address = *window->top_address();
  }
  facts.method = method;
  return facts;
}

PendingAnswer::~PendingAnswer() {
  if (send_) answer(Error{"internal error: the call was dropped unanswered"});
}

void PendingAnswer::answer(const Result<Json>& result) {
  if (!send_) return;
  Send send = std::move(send_);
  send_ = nullptr;
  const Json& value = result ? result.value() : Json(result.error());
  send(result.ok(), value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void take_call(PendingAnswer::Send send, const std::function<void(Answer)>& serve) {
  auto pending = std::make_shared<PendingAnswer>(std::move(send));
  try {
    serve([pending](Result<Json> result) { pending->answer(result); });
  } catch (const std::exception& e) {
    pending->answer(Error{std::string("internal error: ") + e.what()});
  } catch (...) {
    pending->answer(Error{"internal error"});
  }
}

namespace {

bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `body` from an idle source of the default main context, never on the calling thread.
// If the loop has ended it never runs; the process is ending then.
void post_to_ui(std::function<void()> body) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        guarded("page call answer", [&] { (*static_cast<std::function<void()>*>(p))(); });
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(body)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// A transport's answer, reached only on the UI thread whichever thread answers: the engine's
// requests and messages are answered there. The last hold on an unanswered call is let go
// there too, since letting go answers it ("dropped unanswered").
Answer answered_on_ui_thread(Answer answer) {
  std::shared_ptr<Answer> held(new Answer(std::move(answer)), [](Answer* a) {
    if (on_ui_thread())
      delete a;
    else
      post_to_ui([a] { delete a; });
  });
  return [held](Result<Json> result) {
    if (on_ui_thread()) return (*held)(std::move(result));
    post_to_ui([held, result = std::move(result)]() mutable { (*held)(std::move(result)); });
  };
}

}  // namespace

void ShellApp::run_call(std::string_view name, Caller caller, const Payload& payload, Answer answer,
                        bool events_with_answer) {
  last_call_us_ = g_get_monotonic_time();
  // Only the top document's own origin may take the window's events off the scripts' way: a
  // document of another origin in a frame would otherwise keep them from the top document.
  std::shared_ptr<EventsForAnswer> kept;
  if (events_with_answer && caller.page.local == caller.top.local &&
      caller.page.url.origin() == caller.top.url.origin()) {
    if (PanelWindow* window = window_named(caller.window)) kept = std::make_shared<EventsForAnswer>(window);
  }
  if (kept) {
    answer = [kept, answer = std::move(answer)](Result<Json> result) {
      kept->answered = true;
      if (result) return answer(Json{{"events", std::move(kept->events)}, {"value", std::move(result.value())}});
      // A refusal's text is the whole answer: what was kept goes the usual way, before it.
      if (!kept->window->gone())
        for (const auto& event : kept->events) deliver_by_script(*kept->window, event[0].get<std::string>(), event[1], event[2]);
      answer(std::move(result));
    };
  }
  // A command may keep `respond` and call it later, from any thread; the call stays open
  // until then.
  answer = answered_on_ui_thread(std::move(answer));
  CallContext context{std::move(caller), handle_, update_slot_.get(), this, &identity_};
  Invocation call{name, payload, context, answer};
  // Events emitted while the call runs, up to its answer, are kept.
  auto outer = std::exchange(events_for_answer_, kept);
  struct Restore {
    std::shared_ptr<EventsForAnswer>& slot;
    std::shared_ptr<EventsForAnswer> outer;
    ~Restore() { slot = std::move(outer); }
  } restore{events_for_answer_, std::move(outer)};
  if (!handler_ || !handler_(call)) answer(serve_shell_service(name, payload, context));
}

}  // namespace zelvo::shell
