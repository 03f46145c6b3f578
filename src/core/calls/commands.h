// Every page-callable name in one table: the program's commands and the shell's own services.
// A row names its permission, its arguments and its handler, and the grants are made from
// the same rows, so a name cannot be served without a grant or granted without a handler.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/calls/args.h"
#include "core/calls/call.h"

namespace zelvo {

// Who offers a name: the program itself, or one of the shell's services. Each has its own
// permission manifest.
enum class Party { Program, App, Event, Window };
std::string_view party_manifest_name(Party party);

using CommandHandler = Result<Json> (*)(DecodedArgs& args, CallContext& context);

// A handler that answers later, once work elsewhere has ended: it takes the responder. The
// arguments and context are valid only until it returns.
using LaterCommandHandler = void (*)(DecodedArgs& args, CallContext& context, Responder respond);

// What a command answers when it succeeds, as the page's promise resolves.
enum class ResultKind {
  Null,     // null
  Boolean,  // true or false
  Text,     // a string
  Count,    // a whole number
  Size,     // {"width": <number>, "height": <number>}
  PackageKind,  // a string, one of kPackageKinds (app/config.h)
};

// One text that a call can be answered with. `text` is the text itself, or its pattern: each
// <placeholder> stands for what the call fills in. `when` says when it comes.
struct ErrorText {
  std::string text;
  std::string_view when;
};
// The texts that a command's own body can answer, made by the same constants and functions
// that the body uses.
using ErrorTexts = std::vector<ErrorText> (*)();

// A row reads by name: {.name = "tts_speak", .party = Party::Program, ...}.
struct CommandRow {
  std::string_view name;
  Party party = Party::Program;
  std::string_view permission;  // the allow-permission that grants it, "allow-tts-speak"
  std::string_view summary;     // what it does, one sentence for the reference
  std::span<const ArgKey> args = {};  // decoded in this order before the handler runs
  ResultKind result = ResultKind::Null;
  std::string_view result_meaning = {};  // what the result stands for, "bytes received so far"
  ErrorTexts errors = nullptr;           // the body's own texts; none when null
  // Shell-provided inputs, looked up before any argument is decoded.
  bool needs_app = false;
  bool needs_update_slot = false;
  CommandHandler handler = nullptr;
  LaterCommandHandler later = nullptr;  // instead of `handler`, for a command that answers later
};

std::span<const CommandRow> command_table();
const CommandRow* find_command(std::string_view name);

}  // namespace zelvo
