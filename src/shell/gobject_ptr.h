// Owning pointers for the values of the UI process: GLib's and GIO's (glib_ptr.h), and the
// engine's that are no GObjects. With glib_ptr.h the only place that releases them by hand.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/glib_ptr.h"

namespace zelvo::shell {

using UserScriptPtr = std::unique_ptr<WebKitUserScript, Release<webkit_user_script_unref>>;
using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, Release<webkit_script_dialog_unref>>;

}  // namespace zelvo::shell
