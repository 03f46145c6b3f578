// Every page-callable name in one table: the program's commands and the shell's own services.
// A row names its permission, its arguments and its handler, and the grants are made from
// the same rows, so a name cannot be served without a grant or granted without a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/app_handle.h"
#include "core/calls/args.h"
#include "core/trust/caller.h"
#include "core/base/result.h"
#include "core/calls/state_store.h"

namespace zelvo {

// What the shell's services need of the window system, for the window that made the call.
// The shell layer implements it; unit tests use a fake.
class WindowServices {
 public:
  virtual ~WindowServices() = default;
  virtual Result<std::string> title(std::string_view window) = 0;
  virtual Result<bool> is_maximized(std::string_view window) = 0;
  virtual Result<std::pair<int, int>> inner_size(std::string_view window) = 0;
  virtual Status toggle_maximize(std::string_view window) = 0;
  // Listeners of the document now shown in the window; a new document starts with none.
  virtual Status listen(std::string_view window, std::int64_t id, std::string event) = 0;
  virtual Status unlisten(std::string_view window, std::int64_t id) = 0;
};

// What the application queries answer.
struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
  std::string shell_version;
  std::string package_kind;
};

// Everything a handler may use besides its arguments.
struct CallContext {
  Caller caller;
  std::shared_ptr<AppHandle> app;
  const StateStore& state;
  WindowServices* windows = nullptr;
  const AppIdentity* identity = nullptr;
};

// Who offers a name: the program itself, or one of the shell's services. Each has its own
// permission manifest.
enum class Party { Program, App, Event, Window };
std::string_view party_manifest_name(Party party);

using CommandHandler = Result<Json> (*)(DecodedArgs& args, CallContext& context);

// Answers the page: a value resolves its promise, an error text rejects it. Called once; it
// may be kept and called later, from any thread.
using Responder = std::function<void(Result<Json>)>;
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

// Every text a call of `row` can be answered with, in the order the checks run: refusal, size,
// the shell-provided inputs, the arguments, then the body's own.
std::vector<ErrorText> command_errors(const CommandRow& row);
// The texts that any call can get whatever its name: an unknown name among them.
std::vector<ErrorText> call_errors();

// Decodes the row's arguments and runs its handler. The caller has been admitted already.
Result<Json> run_command(const CommandRow& row, const Payload& payload, CallContext& context);

// One accepted page call, as the window shell hands it over.
struct Invocation {
  std::string_view name;
  const Payload& payload;
  CallContext& context;
  // Answers the page (see Responder).
  Responder respond;
};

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
