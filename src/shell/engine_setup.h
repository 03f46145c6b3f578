// What the engine's context is given before its first web view: the sandbox of its web
// processes, and the spell-checker's languages.
#pragma once

#include <webkit2/webkit2.h>

#include "core/desktop/sandbox.h"

namespace zelvo::shell {

// Reads the sandbox probe (waiting for its run if it is still going) and, when bwrap can start,
// switches the engine's sandbox on; when it cannot, says so once on standard error and leaves it
// off. Before the first web view only.
void start_sandbox(WebKitWebContext* context, SandboxProbe& probe);

// Lets the sandboxed web processes read `path` (a folder that must exist), such as the folder
// the program's own engine extension is loaded from. Before the first web view only.
void add_sandbox_path(WebKitWebContext* context, const char* path);

// Spell-checking on, with the dictionaries of the user's languages and English.
void start_spell_checking(WebKitWebContext* context);

}  // namespace zelvo::shell
