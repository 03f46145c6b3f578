// Page calls that arrive as engine messages from the program's web-process extension
// (extension/calls_extension.cpp): finding the extension where the program is installed,
// handing it to the engine, and serving its calls with the same caller rule, checks and
// answers as the command scheme. Bulk bodies keep coming through the command scheme.
#include <unistd.h>

#include <climits>
#include <string>

#include "core/calls/dispatch.h"
#include "shell/calls/page_calls.h"
#include "shell/extension/calls_protocol.h"
#include "shell/guarded.h"
#include "shell/shell_app.h"

namespace zelvo::shell {
namespace {

constexpr char kExtensionFile[] = "zelvo-calls.so";
static_assert(std::string_view(calls::kLocalOrigin) == kLocalOrigin);

}  // namespace

// The folder of the running program, read from the kernel, never from the environment.
std::string program_folder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string exe(path, static_cast<std::size_t>(n));
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::optional<std::string> call_extension_folder() {
  std::string here = program_folder();
  if (here.empty()) return std::nullopt;
  // Installed (the .deb, the AppImage's AppDir): <prefix>/bin and <prefix>/lib/<triplet>/...;
  // a build folder: next to the program, or next to the folder of the test programs.
  for (std::string folder : {here + "/" ZELVO_EXTENSION_RELATIVE_DIR, here + "/web-extension",
                             here + "/../web-extension"}) {
    if (g_file_test((folder + "/" + kExtensionFile).c_str(), G_FILE_TEST_IS_REGULAR)) {
      GCharPtr canonical(g_canonicalize_filename(folder.c_str(), nullptr));
      return std::string(canonical.get());
    }
  }
  return std::nullopt;
}

void use_call_extension(WebKitWebContext* context) {
  auto folder = call_extension_folder();
  if (!folder) {
    g_warning("zelvo: the calls extension (%s) is not where the program is installed; "
              "page calls go through the command scheme alone",
              kExtensionFile);
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(calls::kProtocol));
  // The engine's sandbox, when it is on, shows the web process this folder, read-only.
  webkit_web_context_add_path_to_sandbox(context, folder->c_str(), TRUE);
}

gboolean ShellApp::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::string_view(name) != calls::kCallMessage) return FALSE;
  guarded("page call", [&] {
    // The answer is the message's reply, sent once, on the UI thread.
    auto held = std::make_shared<GObjectPtr<WebKitUserMessage>>(hold(message));
    auto reply = [held](bool ok, std::string json) {
      // The reply is floating: the message takes it.
      webkit_user_message_send_reply(
          held->get(), webkit_user_message_new(calls::kCallMessage, g_variant_new(calls::kAnswerParameters, ok,
                                                                                   json.c_str())));
    };
    take_call(reply, [&](Answer answer) {
      static_cast<ShellApp*>(self)->serve_message_call(view, message, std::move(answer));
    });
  });
  return TRUE;
}

void ShellApp::serve_message_call(WebKitWebView* view, WebKitUserMessage* message, Answer answer) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(calls::kCallParameters)))
    return answer(Error{"bad call address"});
  const char* name = nullptr;
  const char* origin = nullptr;
  gboolean main_frame = FALSE;
  guint32 kind = 0;
  GVariant* body = nullptr;
  g_variant_get(params, "(&s&sbu@ay)", &name, &origin, &main_frame, &kind, &body);
  GVariantPtr owned_body(body);

  // Warning: this is the permission check, with the caller rule of the command scheme. The
  // caller is the document whose origin the extension read natively for the function it called
  // (none when that document has gone), the window that holds the sending web view, and that
  // window's top document, which a call from the top frame must be. The call is a script's
  // call, as a POST to the command scheme is.
  CallFacts facts = caller_facts(window_for(view), *origin ? std::optional<std::string_view>(origin) : std::nullopt,
                                 "POST", main_frame != FALSE);
  auto caller = admit_call(ctx_.authority, name, facts);
  if (!caller) {
    explain_refusal(view, name, facts);
    return answer(Error{caller.error()});
  }

  Payload payload;
  if (kind > 1) return answer(Error{"bad call address"});
  payload.kind = kind == 1 ? Payload::Kind::Bytes : Payload::Kind::Json;
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(body, &size, 1);
  if (auto fits = check_payload_size(size, payload.kind); !fits) return answer(Error{fits.error()});
  payload.body.assign(static_cast<const char*>(data), size);
  run_call(name, std::move(caller.value()), payload, std::move(answer));
}

}  // namespace zelvo::shell
