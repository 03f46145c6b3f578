#include "commands.h"

#include <array>

#include "speech.h"
#include "update.h"

namespace zelvo {
namespace {

Error unmanaged(std::string_view type) { return Error{"state not managed for type " + std::string(type)}; }

UpdateSlot& slot_of(CallContext& context) { return *context.state.get<UpdateSlot>(); }

template <class T>
Result<Json> as_json(Result<T> result) {
  if (!result) return Error{result.error()};
  return Json(std::move(result.value()));
}

Result<Json> done(Status status) {
  if (!status) return Error{status.error()};
  return Json(nullptr);
}

// --- the program's commands ---

constexpr ArgKey kSpeakArgs[] = {{"text", ArgKind::Text}, {"lang", ArgKind::OptionalText}, {"rate", ArgKind::OptionalNumber}};
constexpr ArgKey kBeginArgs[] = {{"filename", ArgKind::Text}, {"total", ArgKind::OptionalCount}};
constexpr ArgKey kChunkArgs[] = {{"data", ArgKind::Base64}};

// Speech answers from its own thread, once its processes have ended.
void on_tts_available(DecodedArgs&, CallContext&, Responder respond) {
  tts_available([respond = std::move(respond)](bool found) { respond(Json(found)); });
}

void on_tts_speak(DecodedArgs& args, CallContext&, Responder respond) {
  tts_speak(std::string(args.text("text")), args.optional_text("lang"), args.optional_number("rate").value_or(1.0f),
            [respond = std::move(respond)](Status status) { respond(done(status)); });
}

void on_tts_stop(DecodedArgs&, CallContext&, Responder respond) {
  tts_stop([respond = std::move(respond)] { respond(Json(nullptr)); });
}

Result<Json> on_update_begin(DecodedArgs& args, CallContext& context) {
  return as_json(zelvo_update_begin(slot_of(context), args.text("filename"), args.count("total")));
}

Result<Json> on_update_chunk(DecodedArgs& args, CallContext& context) {
  Base64Arg data = args.base64("data");
  if (data.decoded) return as_json(zelvo_update_chunk_bytes(*context.app, slot_of(context), data.data));
  return as_json(zelvo_update_chunk(*context.app, slot_of(context), data.data));
}

Result<Json> on_update_install(DecodedArgs&, CallContext& context) {
  return as_json(zelvo_update_install(context.app, slot_of(context)));
}

// --- the shell's services ---

constexpr ArgKey kListenArgs[] = {{"event", ArgKind::Text}, {"id", ArgKind::Integer}};
constexpr ArgKey kEmitArgs[] = {{"event", ArgKind::Text}, {"payload", ArgKind::OptionalValue}};

template <std::string AppIdentity::*field>
Result<Json> on_identity(DecodedArgs&, CallContext& context) {
  if (!context.identity) return unmanaged("AppIdentity");
  return Json(context.identity->*field);
}

// Runs `body` with the window services, which unit tests of the program's commands may lack.
template <class F>
Result<Json> with_windows(CallContext& context, F&& body) {
  if (!context.windows) return unmanaged("WindowServices");
  return body(*context.windows, context.caller.window);
}

Result<Json> on_listen(DecodedArgs& args, CallContext& context) {
  return with_windows(context, [&](WindowServices& w, const std::string& window) {
    return done(w.listen(window, args.integer("id"), std::string(args.text("event"))));
  });
}

Result<Json> on_unlisten(DecodedArgs& args, CallContext& context) {
  return with_windows(context, [&](WindowServices& w, const std::string& window) {
    return done(w.unlisten(window, args.integer("id")));
  });
}

Result<Json> on_emit(DecodedArgs& args, CallContext& context) {
  if (!context.app) return unmanaged("AppHandle");
  return done(context.app->emit(args.text("event"), args.value("payload")));
}

Result<Json> on_window_title(DecodedArgs&, CallContext& context) {
  return with_windows(context, [](WindowServices& w, const std::string& window) { return as_json(w.title(window)); });
}

Result<Json> on_window_is_maximized(DecodedArgs&, CallContext& context) {
  return with_windows(context,
                      [](WindowServices& w, const std::string& window) { return as_json(w.is_maximized(window)); });
}

Result<Json> on_window_inner_size(DecodedArgs&, CallContext& context) {
  return with_windows(context, [](WindowServices& w, const std::string& window) -> Result<Json> {
    auto size = w.inner_size(window);
    if (!size) return Error{size.error()};
    return Json{{"width", size.value().first}, {"height", size.value().second}};
  });
}

Result<Json> on_window_toggle_maximize(DecodedArgs&, CallContext& context) {
  return with_windows(context,
                      [](WindowServices& w, const std::string& window) { return done(w.toggle_maximize(window)); });
}

// Window-changing operations (set title, close, …) are not offered: no page may call them.
constexpr CommandRow kTable[] = {
    {"tts_available", Party::Program, "allow-tts-available", {}, false, false, nullptr, on_tts_available},
    {"tts_speak", Party::Program, "allow-tts-speak", kSpeakArgs, false, false, nullptr, on_tts_speak},
    {"tts_stop", Party::Program, "allow-tts-stop", {}, false, false, nullptr, on_tts_stop},
    {"zelvo_update_begin", Party::Program, "allow-zelvo-update-begin", kBeginArgs, false, true, on_update_begin},
    {"zelvo_update_chunk", Party::Program, "allow-zelvo-update-chunk", kChunkArgs, true, true, on_update_chunk},
    {"zelvo_update_install", Party::Program, "allow-zelvo-update-install", {}, true, true, on_update_install},
    {"app.name", Party::App, "allow-name", {}, false, false, on_identity<&AppIdentity::name>},
    {"app.version", Party::App, "allow-version", {}, false, false, on_identity<&AppIdentity::version>},
    {"app.identifier", Party::App, "allow-identifier", {}, false, false, on_identity<&AppIdentity::identifier>},
    {"app.shell_version", Party::App, "allow-shell-version", {}, false, false, on_identity<&AppIdentity::shell_version>},
    {"app.package_kind", Party::App, "allow-package-kind", {}, false, false, on_identity<&AppIdentity::package_kind>},
    {"event.listen", Party::Event, "allow-listen", kListenArgs, false, false, on_listen},
    {"event.unlisten", Party::Event, "allow-unlisten", kListenArgs, false, false, on_unlisten},
    {"event.emit", Party::Event, "allow-emit", kEmitArgs, false, false, on_emit},
    {"window.title", Party::Window, "allow-title", {}, false, false, on_window_title},
    {"window.is_maximized", Party::Window, "allow-is-maximized", {}, false, false, on_window_is_maximized},
    {"window.inner_size", Party::Window, "allow-inner-size", {}, false, false, on_window_inner_size},
    {"window.toggle_maximize", Party::Window, "allow-toggle-maximize", {}, false, false, on_window_toggle_maximize},
};

}  // namespace

std::string_view party_manifest_name(Party party) {
  switch (party) {
    case Party::Program: return "app";
    case Party::App: return "shell:app";
    case Party::Event: return "shell:event";
    case Party::Window: return "shell:window";
  }
  return "";
}

std::span<const CommandRow> command_table() { return kTable; }

const CommandRow* find_command(std::string_view name) {
  for (const auto& row : kTable)
    if (row.name == name) return &row;
  return nullptr;
}

namespace {

// Shell-provided inputs come before the page's keys.
Result<DecodedArgs> prepare(const CommandRow& row, const Payload& payload, CallContext& context) {
  if (row.needs_app && !context.app) return unmanaged("AppHandle");
  if (row.needs_update_slot && !context.state.get<UpdateSlot>()) return unmanaged("UpdateSlot");
  return decode_args(row.name, row.args, payload);
}

}  // namespace

Result<Json> run_command(const CommandRow& row, const Payload& payload, CallContext& context) {
  if (!row.handler) return Error{"command " + std::string(row.name) + " answers later"};
  auto args = prepare(row, payload, context);
  if (!args) return Error{args.error()};
  return row.handler(args.value(), context);
}

bool dispatch_command(Invocation& call) {
  const CommandRow* row = find_command(call.name);
  if (!row || row->party != Party::Program) return false;
  if (!row->later) {
    call.respond(run_command(*row, call.payload, call.context));
    return true;
  }
  auto args = prepare(*row, call.payload, call.context);
  if (!args) {
    call.respond(Error{args.error()});
    return true;
  }
  row->later(args.value(), call.context, std::move(call.respond));
  return true;
}

Result<Json> serve_shell_service(std::string_view name, const Payload& payload, CallContext& context) {
  const CommandRow* row = find_command(name);
  if (!row || row->party == Party::Program) return Error{not_found_text(name)};
  return run_command(*row, payload, context);
}

Status check_payload_size(std::uint64_t bytes, Payload::Kind kind) {
  // Decoded data stands for {"data":"<strict base64 of the bytes>"}.
  if (kind == Payload::Kind::DecodedData) bytes = (bytes + 2) / 3 * 4 + std::string_view(R"({"data":""})").size();
  if (bytes <= kMaxPayloadBytes) return ok_status();
  return Error{"payload too large: " + std::to_string(bytes) + " bytes, the limit is " + std::to_string(kMaxPayloadBytes)};
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace zelvo
