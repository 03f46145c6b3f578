#include "page_api_values.h"

#include <algorithm>
#include <optional>

#include "core/app/single_instance.h"
#include "core/app/startup.h"
#include "core/base/product.h"
#include "core/calls/args.h"
#include "core/calls/commands.h"
#include "core/calls/dispatch.h"
#include "core/desktop/download_name.h"
#include "core/desktop/find.h"
#include "core/desktop/renderer.h"
#include "core/desktop/sandbox.h"
#include "core/desktop/zoom.h"
#include "core/pages/unreachable.h"
#include "core/speech/speech.h"
#include "core/system/process.h"
#include "core/system/safe_files.h"
#include "core/system/sys_error.h"
#include "core/trust/acl.h"
#include "core/trust/local_origin.h"
#include "core/trust/trust.h"
#include "core/update/installer_files.h"
#include "core/update/installer_name.h"
#include "core/update/update.h"
#include "core/update/update_signature.h"

namespace zelvo::page_api {
namespace {

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string code(std::string_view text) {
  std::string_view fence = text.find('`') == std::string_view::npos ? "`" : "``";
  std::string out(fence);
  if (fence.size() > 1) out += ' ';
  out += text;
  if (fence.size() > 1) out += ' ';
  out += fence;
  return out;
}

std::map<std::string, std::string> program_values() {
  auto join = [](const auto& list) {
    std::string out;
    for (std::string_view item : list) out += (out.empty() ? "" : ", ") + code(item);
    return out;
  };
  return {
      {"max_payload_bytes", std::to_string(kMaxPayloadBytes)},
      {"max_payload_mib", std::to_string(kMaxPayloadBytes >> 20)},
      {"payload_too_large", code(payload_too_large_text("<n>"))},
      {"not_allowed", code(not_allowed_text("<name>"))},
      {"not_found", code(not_found_text("<name>"))},
      {"arg_error", code(arg_error_text("<name>", "<key>", "<reason>"))},
      {"speech_wait_ms", std::to_string(kSpeechWaitMs)},
      {"speech_wait_s", std::to_string(kSpeechWaitMs / 1000)},
      {"max_speech_chars", std::to_string(kMaxSpeechChars)},
      {"no_tts_backend", code(kNoTtsBackend)},
      {"nul_byte", code(kNulByteInArgument)},
      {"exit_delay_ms", std::to_string(kExitDelayMs)},
      {"opener_wait_s", std::to_string(kOpenerWaitMs / 1000)},
      {"opener_exited", code(opener_exit_text("<n>"))},
      {"opener_killed", code(opener_signal_text("<n>"))},
      {"update_event", code(kUpdateProgressEvent)},
      {"incomplete", code(kIncompleteDownload)},
      {"size_mismatch", code(kSizeMismatch)},
      {"state_poisoned", code(kStatePoisoned)},
      {"installer_kinds", join(INSTALLER_KINDS)},
      {"local_origin", code(kLocalOrigin)},
      {"unreachable_path", code(kUnreachablePath)},
      {"first_retry_ms", std::to_string(retry_delay(0).count())},
      {"longest_retry_s", std::to_string(retry_delay(100).count() / 1000)},
      {"crash_window_s", std::to_string(kCrashWindow.count())},
      {"dmabuf_variable", code(kDmabufRendererVariable)},
      {"max_file_name_bytes", std::to_string(kMaxFileNameBytes)},
      {"fallback_download_name", code(kFallbackDownloadName)},
      {"command_count", std::to_string(std::count_if(command_table().begin(), command_table().end(),
                                                     [](const CommandRow& r) { return r.party == Party::Program; }))},
      {"identifier", code(kIdentifier)},
      {"identifier_name", std::string(kIdentifier)},
      {"version", std::string(kVersion)},
      {"no_download", code(kNoDownload)},
      {"noexec", code(os_error_text("<reason>", "<n>") + ": <folder>" + std::string(kNoexecSuffix))},
      {"signature_magic", code(kSignatureMagic)},
      {"max_signature_text", std::to_string(kMaxSignatureText)},
      {"max_trailer", std::to_string(kMaxTrailer)},
      {"update_not_signed", code(kUpdateNotSigned)},
      {"update_malformed", code(std::string(kUpdateMalformed) + "<reason>")},
      {"update_unknown_key", code(kUpdateUnknownKey)},
      {"update_bad_signature", code(kUpdateBadSignature)},
      {"update_other_program", code(std::string(kUpdateOtherProgram) + "<id>")},
      {"update_not_newer", code(std::string(kUpdateNotNewer) + std::string(kVersion) + ": <version>")},
      {"refusal_count", std::to_string(kUpdateRefusalTexts.size())},
      {"folder_refusals", join(kFolderRefusals)},
      {"file_refusals", join(kFileRefusals)},
      {"download_blocked", code(replaced(download_blocked_text("https://origin.invalid/file"), "https://origin.invalid",
                                         "<origin>"))},
      {"dialog_speaker", code(replaced(dialog_speaker("https://host.invalid/"), "host.invalid", "<host>"))},
      {"dialog_speaker_none", code(dialog_speaker(std::nullopt))},
      {"dialog_span_s", std::to_string(kDialogSpan.count())},
      {"dialogs_before_stop", std::to_string(kDialogsBeforeStop)},
      {"find_none", code(match_count_text(0))},
      {"find_one", code(match_count_text(1))},
      {"find_many", code(match_count_text(12))},
      {"find_more", code(match_count_text(kFindMaxMatches + 1))},
      {"find_max", std::to_string(kFindMaxMatches)},
      {"zoom_example", code(zoom_text(1.1))},
      {"zoom_levels", [] {
         std::string out;
         for (double level : kZoomLevels) out += (out.empty() ? "" : ", ") + zoom_text(level);
         return out;
       }()},
      {"unreachable_address", code(std::string(kLocalOrigin) + std::string(kUnreachablePath) + "?t=<token>")},
      {"unreachable_token_digits", [] {
         UnreachablePages pages;
         std::string address = pages.show({});
         return std::to_string(address.size() - address.find("?t=") - 3);
       }()},
      {"unreachable_kept", std::to_string(UnreachablePages::kKept)},
      {"bwrap", code(kBwrapPath)},
      {"dbus_proxy", code(kDbusProxyPath)},
      {"sandbox_probe_s", std::to_string(kSandboxProbeLimit.count() / 1000)},
      {"sandbox_off", code(sandbox_off_message({false, "<reason>"}))},
      {"data_folder_name", std::string(kDataFolderName)},
      {"lock_file", code(kLockFileName)},
      {"second_start_answer_ms", std::to_string(ClaimRequest{}.answer_timeout_ms)},
      {"second_start_handover_s", std::to_string(ClaimRequest{}.handover_timeout_ms / 1000)},
      {"running_status", std::to_string(fatal_exit({StartupFailure::Stage::Running, ""}).status)},
      {"setup_status", std::to_string(fatal_exit({StartupFailure::Stage::Setup, ""}).status)},
      {"no_display_status", std::to_string(fatal_exit({StartupFailure::Stage::NoDisplay, ""}).status)},
      {"build_status", std::to_string(fatal_exit({StartupFailure::Stage::Build, ""}).status)},
      {"build_failure", code(fatal_exit({StartupFailure::Stage::Build, "<reason>"}).message)},
  };
}

}  // namespace zelvo::page_api
