// Which pages may call which commands: the resolved grants, checked before every page call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glob.h"
#include "result.h"
#include "url.h"
#include "url_pattern.h"

namespace zelvo {

struct CommandPermission {
  std::string identifier;  // "allow-tts-speak"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::string party;  // "app" for the program itself, otherwise the shell service
  std::vector<CommandPermission> permissions;
  std::vector<std::string> default_set;  // identifiers
};

struct CommandGrant {
  enum class Context { Local, Remote };
  Context context = Context::Local;
  std::optional<UrlPattern> url;  // set for Remote
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
};

// The document that made a call, as the engine names it: the shell's local origin, or a
// remote URL. Never taken from anything page script supplies.
struct CallerPage {
  bool local = false;
  Url url;
};

class PermissionAuthority {
 public:
  using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

  GrantMap allowed;
  GrantMap denied;
  std::vector<PermissionManifest> manifests;
  bool has_app_manifest = true;

  // The grants of `command` that match the caller; empty when the call must be refused.
  std::vector<const CommandGrant*> resolve_access(std::string_view command, std::string_view window,
                                                  std::string_view webview, const CallerPage& page) const;
  bool admits(std::string_view command, std::string_view window, std::string_view webview,
              const CallerPage& page) const;
};

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

// The program's own commands, in table order.
inline constexpr std::string_view kProgramCommands[] = {
    "tts_available",      "tts_speak",          "tts_stop",
    "zelvo_update_begin", "zelvo_update_chunk", "zelvo_update_install"};

// The shell's own services that it offers, by party. The granted flag says whether the
// capability admits the command for the panel window.
struct ServiceCommand {
  std::string_view party;
  std::string_view name;
  bool granted;
};
inline constexpr ServiceCommand kServiceCommands[] = {
    {"app", "app.name", true},
    {"app", "app.version", true},
    {"app", "app.identifier", true},
    {"app", "app.shell_version", true},
    {"app", "app.package_kind", true},
    {"event", "event.listen", true},
    {"event", "event.unlisten", true},
    {"event", "event.emit", true},
    {"window", "window.title", true},
    {"window", "window.is_maximized", true},
    {"window", "window.inner_size", true},
    {"window", "window.toggle_maximize", true},
    // Window-changing operations are offered by the shell but granted to no page.
    {"window", "window.set_title", false},
    {"window", "window.close", false},
};

// Builds the manifests and resolves the capability: the panel window (label "main") may call
// the granted commands from the local origin, from https://<panel host> and from
// https://*.<product domain>.
Result<PermissionAuthority> make_permission_authority(std::string_view panel_host, std::string_view product_domain);

}  // namespace zelvo
