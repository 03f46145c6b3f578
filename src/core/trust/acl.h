// Which pages may call which commands: the resolved grants, checked before every page call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/trust/caller.h"
#include "core/trust/glob.h"
#include "core/url/url.h"
#include "core/url/url_pattern.h"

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
  // Warning: both the calling document and the window's top document must be granted, so a
  // granted frame inside a foreign top document reaches nothing.
  bool admits(std::string_view command, const Caller& caller) const;
};

std::string not_allowed_text(std::string_view command);

}  // namespace zelvo
