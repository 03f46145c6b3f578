// The command scheme (zelvo-ipc://localhost/<name>): page calls. Reads the call, asks trust
// whether its caller may call that name, hands it to the program's commands or the shell's
// services, and finishes the request when the answer is given, which may be after dispatch has
// returned.
#include <optional>
#include <utility>

#include "guarded.h"
#include "scheme_io.h"
#include "shell_app.h"

namespace zelvo::shell {
namespace {

constexpr std::string_view kIpcPrefix = "zelvo-ipc://localhost/";

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Finishes a page call's request. On the UI thread.
void finish(WebKitURISchemeRequest* request, const Result<Json>& result, const std::string& allow_origin) {
  if (result)
    respond(request, 200, "application/json", to_json_text(result.value()), allow_origin.c_str());
  else
    respond(request, 400, "application/json", to_json_text(Json(result.error())), allow_origin.c_str());
}

// One page call waiting for its answer. The first answer finishes the request; a call whose
// answer was dropped unanswered is rejected when the last holder lets it go. On the UI thread:
// run_call carries answers given elsewhere there.
class PendingCall {
 public:
  PendingCall(WebKitURISchemeRequest* request, const char* origin)
      : request_(hold(request)), allow_origin_(origin ? origin : "*") {}
  ~PendingCall() {
    if (request_) answer(Error{"internal error: the call was dropped unanswered"});
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(const Result<Json>& result) {
    if (!request_) return;
    auto request = std::move(request_);
    finish(request.get(), result, allow_origin_);
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
  std::string allow_origin_;
};

// The command name of a call address, zelvo-ipc://localhost/<name>[?bytes|?data][&events]
// (or ?events alone), the kind of its body, and whether the caller takes its events with the
// answer (ShellApp::run_call).
std::optional<std::string> call_name(std::string_view uri, Payload::Kind& kind, bool& events_with_answer) {
  kind = Payload::Kind::Json;
  events_with_answer = false;
  if (auto q = uri.find('?'); q != std::string_view::npos) {
    std::string_view query = uri.substr(q + 1);
    if (query == "events" || query.ends_with("&events")) {
      events_with_answer = true;
      query.remove_suffix(query == "events" ? query.size() : 7);
    }
    if (query == "bytes") kind = Payload::Kind::Bytes;
    if (query == "data") kind = Payload::Kind::DecodedData;
    uri = uri.substr(0, q);
  }
  if (!uri.starts_with(kIpcPrefix)) return std::nullopt;
  GCharPtr decoded(g_uri_unescape_string(std::string(uri.substr(kIpcPrefix.size())).c_str(), nullptr));
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

}  // namespace

void ShellApp::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  guarded("page call", [&] {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    auto pending = std::make_shared<PendingCall>(request, origin);
    auto answer = [pending](Result<Json> result) { pending->answer(std::move(result)); };
    try {
      static_cast<ShellApp*>(self)->serve_call(request, answer);
    } catch (const std::exception& e) {
      pending->answer(Error{std::string("internal error: ") + e.what()});
    } catch (...) {
      pending->answer(Error{"internal error"});
    }
  });
}

void ShellApp::serve_call(WebKitURISchemeRequest* request, std::function<void(Result<Json>)> answer) {
  auto reject = [&](std::string text) { answer(Error{std::move(text)}); };
  Payload payload;
  bool events_with_answer = false;
  auto name = call_name(webkit_uri_scheme_request_get_uri(request), payload.kind, events_with_answer);
  if (!name) return reject("bad call address");

  // Warning: this is the permission check. The caller is the document that the engine names
  // in the Origin header, the window that holds its web view and that window's top document,
  // nothing else.
  CallFacts facts;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr) facts.origin = origin;
  if (PanelWindow* window = window_for(webkit_uri_scheme_request_get_web_view(request))) {
    facts.window = window->label();
    if (window->top_address()) facts.top_address = *window->top_address();
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  facts.method = method ? method : "";
  auto caller = admit_call(ctx_.authority, *name, facts);
  if (!caller) return reject(caller.error());

  // Calls reuse one body buffer: a stream of large calls (update pieces) then reads into
  // memory that is already in place instead of faulting in fresh pages every time.
  payload.body = std::move(call_body_);
  payload.body.clear();
  struct KeepBuffer {
    std::string& from;
    std::string& to;
    ~KeepBuffer() {
      if (from.capacity() <= kKeptBodyCapacity) to = std::move(from);
    }
  } keep{payload.body, call_body_};
  if (auto stream = adopt(webkit_uri_scheme_request_get_http_body(request))) {
    // The size is judged before a byte is read where the stream tells it.
    auto known = remaining_size(stream.get());
    if (known) {
      if (auto fits = check_payload_size(*known, payload.kind); !fits) return reject(fits.error());
    }
    auto size = read_body(stream.get(), payload.body, kMaxPayloadBytes, known);
    if (!size) return reject("cannot read the call's payload");
    if (auto fits = check_payload_size(*size, payload.kind); !fits) return reject(fits.error());
  }

  run_call(*name, std::move(caller.value()), payload, std::move(answer), events_with_answer);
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
std::function<void(Result<Json>)> answered_on_ui_thread(std::function<void(Result<Json>)> answer) {
  using Answer = std::function<void(Result<Json>)>;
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

void ShellApp::run_call(std::string_view name, Caller caller, const Payload& payload,
                        std::function<void(Result<Json>)> answer, bool events_with_answer) {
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
  CallContext context{std::move(caller), handle_, state_, this, &identity_};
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
