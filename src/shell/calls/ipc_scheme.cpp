// The command scheme (zelvo-ipc://localhost/<name>): page calls. Reads the call, asks trust
// whether its caller may call that name, hands it to the program's commands or the shell's
// services, and finishes the request when the answer is given, which may be after dispatch has
// returned.
#include <memory>
#include <optional>
#include <string>

#include "core/calls/dispatch.h"
#include "shell/calls/page_calls.h"
#include "shell/guarded.h"
#include "shell/scheme_io.h"
#include "shell/shell_app.h"

namespace zelvo::shell {
namespace {

constexpr std::string_view kIpcPrefix = "zelvo-ipc://localhost/";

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

// The Origin header that the engine wrote, if any.
const char* origin_of(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  return headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
}

}  // namespace

void ShellApp::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  guarded("page call", [&] {
    const char* origin = origin_of(request);
    // The request is finished once, with the answer as JSON, on the UI thread.
    auto held = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(hold(request));
    auto finish = [held, allow_origin = std::string(origin ? origin : "*")](bool ok, std::string json) {
      respond(held->get(), ok ? 200 : 400, "application/json", std::move(json), allow_origin.c_str());
    };
    take_call(finish, [&](Answer answer) { static_cast<ShellApp*>(self)->serve_call(request, std::move(answer)); });
  });
}

void ShellApp::serve_call(WebKitURISchemeRequest* request, Answer answer) {
  auto reject = [&](std::string text) { answer(Error{std::move(text)}); };
  Payload payload;
  bool events_with_answer = false;
  auto name = call_name(webkit_uri_scheme_request_get_uri(request), payload.kind, events_with_answer);
  if (!name) return reject("bad call address");

  // Warning: this is the permission check. The caller is the document that the engine names
  // in the Origin header, the window that holds its web view and that window's top document,
  // nothing else.
  const char* origin = origin_of(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  CallFacts facts =
      caller_facts(window_for(view), origin ? std::optional<std::string_view>(origin) : std::nullopt, method ? method : "");
  auto caller = admit_call(ctx_.authority, *name, facts);
  if (!caller) {
    explain_refusal(view, *name, facts);
    return reject(caller.error());
  }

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

}  // namespace zelvo::shell
