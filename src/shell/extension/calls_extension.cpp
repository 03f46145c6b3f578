// The program's extension of the engine's web process: small page calls as engine messages.
//
// Every document that runs scripts gets, before its own scripts run, a native function
// `__ZELVO_CALL__(name, body, done)` on its global object (the page API takes it and removes it
// in top-level documents). A call sends the view a message with the name, the body and the
// caller's origin, which this code reads natively, never from anything page script can reach:
//   - a call counts only while the frame still shows the document the function was made for.
//     Each document of a frame has a script context of its own for the page's world, and inside
//     the callback the current context is the function's own; so the call is the document's
//     exactly when the frame's current context for the page's world is that same context. No
//     signal is relied on: the engine makes no new global object for a document that may not
//     run scripts, so a function kept from an earlier document sees another context (or none)
//     whatever the frame shows now. Such a call sends no origin at all, and the program refuses
//     it as it refuses a request without an Origin header. Nothing holds the context, so a kept
//     function keeps no old document alive;
//   - the origin is `self.origin` evaluated in an isolated script world of this extension, whose
//     window and prototypes are its own: a page that redefines `self.origin`, `location` or
//     anything else changes only its own world. It is the document's security origin, so a
//     sandboxed document reads "null", as the engine writes into a fetch's Origin header;
//   - a document of the program's local origin inside a frame of another origin gets no function:
//     a foreign page must not borrow the local pages' trust by framing them.
// Which page script calls the function makes no difference: a document that can reach another
// document's function can reach that document's `fetch` as well, and the engine names the
// function's own document in either case. The program (the UI process) judges the caller with
// the same rule as for the command scheme, and answers; `done(ok, text)` gets the answer.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "shell/extension/calls_protocol.h"
#include "shell/glib_ptr.h"

namespace {

using zelvo::calls::kCallMessage;
using zelvo::calls::kFunctionName;
using zelvo::calls::kLocalOrigin;
using zelvo::calls::kProtocol;
using zelvo::shell::GCharPtr;
using zelvo::shell::GObjectPtr;
using zelvo::shell::hold;

WebKitScriptWorld* isolated_world = nullptr;

// The document that one function was made for.
struct Sender {
  WebKitWebPage* page;  // weak: the page outlives its documents' functions or clears them
  GObjectPtr<WebKitFrame> frame;
  bool main_frame;
  GCharPtr origin;  // read at the first call that the document itself made
};

void free_sender(gpointer p) {
  auto* sender = static_cast<Sender*>(p);
  if (sender->page) g_object_remove_weak_pointer(G_OBJECT(sender->page), reinterpret_cast<gpointer*>(&sender->page));
  delete sender;
}

// Whether the frame shows the document whose callback runs now: the frame's current context for
// the page's world is the one the callback runs in.
bool frame_shows_calling_document(WebKitFrame* frame) {
  JSCContext* running = jsc_context_get_current();
  if (!running) return false;
  g_autoptr(JSCContext) shown = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  return shown == running;
}

// `expression` evaluated in the isolated world of the frame's document, as a string, or nullptr.
GCharPtr read_isolated(WebKitFrame* frame, const char* expression) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, isolated_world);
  if (!context) return nullptr;
  g_autoptr(JSCValue) value = jsc_context_evaluate(context, expression, -1);
  GCharPtr text(value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  jsc_context_clear_exception(context);
  return text;
}

GCharPtr read_origin(WebKitFrame* frame) { return read_isolated(frame, "self.origin"); }

// A local document framed by a page of another origin. The frame's ancestors' origins come from
// the isolated world, so the page cannot fake them; a document whose answer cannot be read
// counts as framed.
bool local_inside_foreign(WebKitFrame* frame, const char* origin) {
  if (std::strcmp(origin, kLocalOrigin) != 0) return false;
  GCharPtr ancestors =
      read_isolated(frame, "location.ancestorOrigins ? Array.from(location.ancestorOrigins).join('\\n') : '?'");
  if (!ancestors) return true;
  g_auto(GStrv) origins = g_strsplit(ancestors.get(), "\n", -1);
  bool framed = false;
  for (char** each = origins; *each; ++each) framed = framed || std::strcmp(*each, kLocalOrigin) != 0;
  return framed;
}

struct PendingCall {
  GObjectPtr<JSCValue> done;  // held until the answer
};

void settle(PendingCall* call, bool ok, const char* text) {
  g_autoptr(JSCValue) result =
      jsc_value_function_call(call->done.get(), G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text, G_TYPE_NONE);
  delete call;
}

void on_answer(GObject* page, GAsyncResult* result, gpointer p) {
  auto* call = static_cast<PendingCall*>(p);
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(zelvo::calls::kAnswerParameters))) {
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(params, "(b&s)", &ok, &text);
    settle(call, ok, text);
  } else {
    // The view went, or answered something else: the call fails as a fetch that lost its page.
    g_autoptr(GString) text = g_string_new("internal error: the call got no answer");
    if (error) g_string_append_printf(text, " (%s)", error->message);
    settle(call, false, text->str);
  }
}

// __ZELVO_CALL__(name, body, done): body is a string of JSON or an ArrayBuffer / typed array.
void call(GPtrArray* args, Sender* sender) {
  if (args->len != 3 || !sender->page) return;
  auto* name_value = static_cast<JSCValue*>(args->pdata[0]);
  auto* body_value = static_cast<JSCValue*>(args->pdata[1]);
  auto* done = static_cast<JSCValue*>(args->pdata[2]);
  if (!jsc_value_is_string(name_value) || !jsc_value_is_function(done)) return;

  guint32 kind = 0;  // 0: JSON text, 1: bytes
  g_autoptr(GBytes) body = nullptr;
  if (jsc_value_is_string(body_value)) {
    body = jsc_value_to_string_as_bytes(body_value);
  } else if (jsc_value_is_typed_array(body_value)) {
    gsize length = 0;
    auto* data = static_cast<const guint8*>(jsc_value_typed_array_get_data(body_value, &length));
    body = g_bytes_new(data, jsc_value_typed_array_get_size(body_value));
    kind = 1;
  } else if (jsc_value_is_array_buffer(body_value)) {
    gsize size = 0;
    auto* data = static_cast<const guint8*>(jsc_value_array_buffer_get_data(body_value, &size));
    body = g_bytes_new(data, size);
    kind = 1;
  } else {
    return;
  }

  // The document's origin, when the frame still shows the function's document; else none.
  // Once read while the document was shown, the origin stays: a document keeps its origin.
  const char* origin = "";
  if (frame_shows_calling_document(sender->frame.get())) {
    if (!sender->origin) sender->origin = read_origin(sender->frame.get());
    if (sender->origin) origin = sender->origin.get();
  }
  g_autofree char* name = jsc_value_to_string(name_value);
  GVariant* params =
      g_variant_new("(ssbu@ay)", name, origin, sender->main_frame, kind,
                    g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, body, TRUE));
  // The message is floating: sending it takes it.
  WebKitUserMessage* message = webkit_user_message_new(kCallMessage, params);
  webkit_web_page_send_message_to_view(sender->page, message, nullptr, on_answer, new PendingCall{hold(done)});
}

// A new global object in the page's own world: a new document in that frame, which runs scripts.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) {
    GCharPtr origin = read_origin(frame);
    if (origin && local_inside_foreign(frame, origin.get())) return;
  }

  auto* sender = new Sender{page, hold(frame), webkit_frame_is_main_frame(frame) != FALSE, {}};
  g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&sender->page));
  g_autoptr(JSCContext) context = webkit_frame_get_js_context(frame);
  g_autoptr(JSCValue) function = jsc_value_new_function_variadic(context, kFunctionName, G_CALLBACK(call), sender,
                                                                 free_sender, G_TYPE_NONE);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, kFunctionName, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING) ||
      std::strcmp(g_variant_get_string(data, nullptr), kProtocol) != 0)
    return;
  isolated_world = webkit_script_world_new_with_name("zelvo-calls");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
