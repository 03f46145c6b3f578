// Running a row of the command table for one admitted call: the shell-provided inputs, the
// arguments, then the handler; and every text such a call can be answered with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/calls/args.h"
#include "core/calls/call.h"
#include "core/calls/commands.h"

namespace zelvo {

// Every text a call of `row` can be answered with, in the order the checks run: refusal, size,
// the shell-provided inputs, the arguments, then the body's own.
std::vector<ErrorText> command_errors(const CommandRow& row);
// The texts that any call can get whatever its name: an unknown name among them.
std::vector<ErrorText> call_errors();

// Decodes the row's arguments and runs its handler. The caller has been admitted already.
Result<Json> run_command(const CommandRow& row, const Payload& payload, CallContext& context);

// The program's own commands (the table's rows of the program's party): returns false, without answering and without looking at the
// payload, for any other name. Otherwise the call has been answered when this returns, or, for
// the speech commands and the install of a .deb, `respond` has been taken and answers once
// their processes are done (or, for the .deb's opener, have run long enough).
bool dispatch_command(Invocation& call);

// The shell's own services: every name of the table that is not the program's. Any other name
// is answered "Command {name} not found".
Result<Json> serve_shell_service(std::string_view name, const Payload& payload, CallContext& context);

std::string not_found_text(std::string_view command);

// The largest body that a call may carry, checked after the permission check and before
// anything is read or decoded, for every name.
inline constexpr std::uint64_t kMaxPayloadBytes = 64u << 20;
// "payload too large: <n> bytes, the limit is 67108864" past the limit. The size counted is
// that of the JSON text, also for a `data` string that the page sent decoded.
Status check_payload_size(std::uint64_t bytes, Payload::Kind kind = Payload::Kind::Json);
std::string payload_too_large_text(std::string_view bytes);

}  // namespace zelvo
