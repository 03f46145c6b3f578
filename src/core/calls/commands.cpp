#include "core/calls/commands.h"

#include <string>

#include "core/base/base64.h"
#include "core/base/product.h"
#include "core/speech/speech.h"
#include "core/system/process.h"
#include "core/system/safe_files.h"
#include "core/system/sys_error.h"
#include "core/update/installer_files.h"
#include "core/update/update.h"
#include "core/update/update_signature.h"

namespace zelvo {
namespace {

Error unmanaged(std::string_view type) { return Error{unmanaged_text(type)}; }

// Run only when the row's needs_update_slot found one.
UpdateSlot& slot_of(CallContext& context) { return *context.update_slot; }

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

constexpr ArgKey kSpeakArgs[] = {
    {"text", ArgKind::Text, "what to say; only its first 400 Unicode scalar values are spoken"},
    {"lang", ArgKind::OptionalText, "a language tag such as fa-IR; spd-say gets the part before the first - or _"},
    {"rate", ArgKind::OptionalNumber, "1 is the normal rate; limited to 0.1 to 2"}};
constexpr ArgKey kBeginArgs[] = {
    {"filename", ArgKind::Text, "the installer's name; only its last path part, in A-Z a-z 0-9 . _ -, is kept"},
    {"total", ArgKind::OptionalCount, "the installer's size in bytes; 0 or none when not known"}};
constexpr ArgKey kChunkArgs[] = {{"data", ArgKind::Base64, "the next piece of the installer, in base64"}};

// --- what the bodies can answer ---

ErrorText start_failed() {
  return {os_error_text("<reason>", "<n>"), "the system could not start the program, in its own words"};
}

// The refusals and system errors of reaching the update folder and the installer in it.
void add_file_errors(std::vector<ErrorText>& out) {
  for (auto reason : kFolderRefusals)
    out.push_back({refusal_text(kUpdateFolderSubject, "<path>", reason), "the update folder is not safe to use"});
  for (auto reason : kFileRefusals)
    out.push_back({refusal_text(kInstallerFileSubject, "<path>", reason), "the installer file is not safe to use"});
}

std::vector<ErrorText> speak_errors() {
  return {{std::string(kNoTtsBackend), "spd-say is not found (`which spd-say` fails or outlives 2 s)"},
          {std::string(kNulByteInArgument), "the text holds a NUL character, which no program can be given"},
          start_failed()};
}

std::vector<ErrorText> begin_errors() {
  std::vector<ErrorText> out{
      {std::string(kBadInstallerName), "nothing usable is left of `filename`, or more than 128 bytes"},
      {std::string(kUnsupportedInstallerKind), "the name ends in none of .exe, .msi, .appimage, .deb"}};
  add_file_errors(out);
  out.push_back({os_error_text("<reason>", "<n>"), "the update folder or the file could not be made"});
  out.push_back({std::string(kStatePoisoned), "an earlier update command failed inside; no update works until restart"});
  return out;
}

std::vector<ErrorText> chunk_errors() {
  std::vector<ErrorText> out{{std::string(kBadBase64), "`data` is not base64 text"},
                             {std::string(kNoDownload), "no zelvo_update_begin has succeeded"}};
  add_file_errors(out);
  out.push_back({os_error_text("<reason>", "<n>"), "the piece could not be written"});
  out.push_back({std::string(kStatePoisoned), "an earlier update command failed inside; no update works until restart"});
  return out;
}

std::vector<ErrorText> install_errors() {
  std::vector<ErrorText> out{
      {std::string(kNoDownload), "no zelvo_update_begin has succeeded"},
      {std::string(kIncompleteDownload), "the file is gone, empty, or not as long as the pieces received"},
      {std::string(kSizeMismatch), "a `total` was given and the bytes received differ from it"}};
  add_file_errors(out);
  out.push_back(start_failed());
  out.push_back({os_error_text("<reason>", "<n>") + ": <folder>" + std::string(kNoexecSuffix),
                 "the installer may not run where it lies: point TMPDIR at a folder that allows execution"});
  out.push_back({opener_exit_text("<n>"),
                 "a .deb: xdg-open ended with this status within 5 s (3: no program to open it with)"});
  out.push_back({opener_signal_text("<n>"), "a .deb: xdg-open was ended by this signal within 5 s"});
  // Only a build with update keys answers these; each ends the session and removes the file.
  out.push_back({std::string(kUpdateNotSigned), "with update keys: the file carries no signature trailer"});
  out.push_back({std::string(kUpdateMalformed) + "<reason>",
                 "with update keys: the signature trailer or its text cannot be read"});
  out.push_back({std::string(kUpdateUnknownKey), "with update keys: no pinned key has the signature's key id"});
  out.push_back({std::string(kUpdateBadSignature),
                 "with update keys: the file's signature or the global signature fails"});
  out.push_back({std::string(kUpdateOtherProgram) + "<id>",
                 "with update keys: the trusted comment names another program"});
  out.push_back({std::string(kUpdateNotNewer) + std::string(kVersion) + ": <version>",
                 "with update keys: the signed version is not above the program's own"});
  out.push_back({std::string(kStatePoisoned), "an earlier update command failed inside; no update works until restart"});
  return out;
}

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

// A .deb answers from the thread that waits for its opener; every other kind at once.
void on_update_install(DecodedArgs&, CallContext& context, Responder respond) {
  zelvo_update_install(context.app, slot_of(context),
                       [respond = std::move(respond)](Result<std::string> r) { respond(as_json(std::move(r))); });
}

// --- the shell's services ---

constexpr ArgKey kListenArgs[] = {{"event", ArgKind::Text, "the event's name"},
                                  {"id", ArgKind::Integer, "the page's own number for the listener"}};
constexpr ArgKey kEmitArgs[] = {{"event", ArgKind::Text, "the event's name"},
                                {"payload", ArgKind::OptionalValue, "any JSON value; none is null"}};

// A fault of the build, never of a call: the program always provides these.
std::vector<ErrorText> identity_errors() { return {{unmanaged_text("AppIdentity"), "a fault of the build"}}; }
std::vector<ErrorText> window_errors() { return {{unmanaged_text("WindowServices"), "a fault of the build"}}; }
std::vector<ErrorText> emit_errors() { return {{unmanaged_text("AppHandle"), "a fault of the build"}}; }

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
    {.name = "tts_available", .party = Party::Program, .permission = "allow-tts-available",
     .summary = "Whether native speech is there: spd-say is found on PATH.",
     .result = ResultKind::Boolean, .result_meaning = "true when spd-say is found",
     .later = on_tts_available},
    {.name = "tts_speak", .party = Party::Program, .permission = "allow-tts-speak",
     .summary = "Stops what is being spoken and speaks the text through spd-say; a text of white space only is not spoken.",
     .args = kSpeakArgs, .errors = speak_errors, .later = on_tts_speak},
    {.name = "tts_stop", .party = Party::Program, .permission = "allow-tts-stop",
     .summary = "Stops what is being spoken (spd-say -C); does nothing when spd-say is not found.",
     .later = on_tts_stop},
    {.name = "zelvo_update_begin", .party = Party::Program, .permission = "allow-zelvo-update-begin",
     .summary = "Starts a new update: creates (or empties) the installer file in $TMPDIR/zelvo-update/.",
     .args = kBeginArgs, .result = ResultKind::Text, .result_meaning = "the path of the installer file",
     .errors = begin_errors, .needs_update_slot = true, .handler = on_update_begin},
    {.name = "zelvo_update_chunk", .party = Party::Program, .permission = "allow-zelvo-update-chunk",
     .summary = "Appends the next piece to the installer file and emits zelvo://update-progress.",
     .args = kChunkArgs, .result = ResultKind::Count, .result_meaning = "the bytes received so far",
     .errors = chunk_errors, .needs_app = true, .needs_update_slot = true, .handler = on_update_chunk},
    {.name = "zelvo_update_install", .party = Party::Program, .permission = "allow-zelvo-update-install",
     .summary = "Checks the installer file, starts it (a .deb through xdg-open, waited for up to 5 s) and ends the shell 0.9 s later.",
     .result = ResultKind::Text, .result_meaning = "the path of the started installer",
     .errors = install_errors, .needs_app = true, .needs_update_slot = true, .later = on_update_install},
    {.name = "app.name", .party = Party::App, .permission = "allow-name", .summary = "The program's name.",
     .result = ResultKind::Text, .errors = identity_errors, .handler = on_identity<&AppIdentity::name>},
    {.name = "app.version", .party = Party::App, .permission = "allow-version", .summary = "The program's version.",
     .result = ResultKind::Text, .errors = identity_errors, .handler = on_identity<&AppIdentity::version>},
    {.name = "app.identifier", .party = Party::App, .permission = "allow-identifier",
     .summary = "The program's identifier.", .result = ResultKind::Text, .errors = identity_errors,
     .handler = on_identity<&AppIdentity::identifier>},
    {.name = "app.shell_version", .party = Party::App, .permission = "allow-shell-version",
     .summary = "The version of the window shell.", .result = ResultKind::Text, .errors = identity_errors,
     .handler = on_identity<&AppIdentity::shell_version>},
    {.name = "app.package_kind", .party = Party::App, .permission = "allow-package-kind",
     .summary = "What the program was packaged as: AppImage or deb.", .result = ResultKind::PackageKind,
     .errors = identity_errors, .handler = on_identity<&AppIdentity::package_kind>},
    {.name = "event.listen", .party = Party::Event, .permission = "allow-listen",
     .summary = "Registers listener `id` of the calling document for an event; a new document starts with none.",
     .args = kListenArgs, .errors = window_errors, .handler = on_listen},
    {.name = "event.unlisten", .party = Party::Event, .permission = "allow-unlisten",
     .summary = "Removes listener `id` of the calling document.", .args = kListenArgs, .errors = window_errors,
     .handler = on_unlisten},
    {.name = "event.emit", .party = Party::Event, .permission = "allow-emit",
     .summary = "Delivers an event with its payload to the native listeners and to the listeners of the document each window shows.",
     .args = kEmitArgs, .errors = emit_errors, .handler = on_emit},
    {.name = "window.title", .party = Party::Window, .permission = "allow-title", .summary = "The window's title.",
     .result = ResultKind::Text, .errors = window_errors, .handler = on_window_title},
    {.name = "window.is_maximized", .party = Party::Window, .permission = "allow-is-maximized",
     .summary = "Whether the window is maximized.", .result = ResultKind::Boolean, .errors = window_errors,
     .handler = on_window_is_maximized},
    {.name = "window.inner_size", .party = Party::Window, .permission = "allow-inner-size",
     .summary = "The size of the window's content, in pixels.", .result = ResultKind::Size,
     .errors = window_errors, .handler = on_window_inner_size},
    {.name = "window.toggle_maximize", .party = Party::Window, .permission = "allow-toggle-maximize",
     .summary = "Maximizes the window, or restores it when it is maximized.", .errors = window_errors,
     .handler = on_window_toggle_maximize},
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

}  // namespace zelvo
