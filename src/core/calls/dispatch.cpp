#include "core/calls/dispatch.h"

#include <string>

#include "core/trust/acl.h"

namespace zelvo {

std::vector<ErrorText> call_errors() {
  return {{not_allowed_text("<name>"), "the caller may not call this name, or is no caller at all; nothing is decoded"},
          {payload_too_large_text("<n>"),
           "the body holds more than 64 MiB of JSON text; nothing is decoded"},
          {not_found_text("<name>"), "no command or service of this name"}};
}

std::vector<ErrorText> command_errors(const CommandRow& row) {
  std::vector<ErrorText> out{{not_allowed_text(row.name), "the caller may not call it"},
                             {payload_too_large_text("<n>"),
                              "the body is too large"}};
  if (row.needs_app) out.push_back({unmanaged_text("AppHandle"), "a fault of the build"});
  if (row.needs_update_slot) out.push_back({unmanaged_text("UpdateSlot"), "a fault of the build"});
  for (const ArgKey& key : row.args)
    for (auto& text : arg_error_texts(row.name, key)) out.push_back({std::move(text), "a bad argument"});
  if (row.errors)
    for (auto& error : row.errors()) out.push_back(std::move(error));
  return out;
}

namespace {

// Shell-provided inputs come before the page's keys.
Result<DecodedArgs> prepare(const CommandRow& row, const Payload& payload, CallContext& context) {
  if (row.needs_app && !context.app) return Error{unmanaged_text("AppHandle")};
  if (row.needs_update_slot && !context.update_slot) return Error{unmanaged_text("UpdateSlot")};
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
  return Error{payload_too_large_text(std::to_string(bytes))};
}

std::string payload_too_large_text(std::string_view bytes) {
  return "payload too large: " + std::string(bytes) + " bytes, the limit is " + std::to_string(kMaxPayloadBytes);
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace zelvo
