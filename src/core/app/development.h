// The development build: what the panel's developers get besides the standard build. Only a
// build configured with ZELVO_DEVELOPMENT has it; a standard build reads none of this.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/trust/acl.h"
#include "core/trust/caller.h"

namespace zelvo {

// What the window title ends in, so that nobody takes a development build for the product.
inline constexpr std::string_view kDevelopmentMarker = " (development)";
// The environment a development build reads: the panel address instead of the built one, and
// the dev server's own certificate (PEM).
inline constexpr std::string_view kDevPanelUrlVariable = "ZELVO_DEV_PANEL_URL";
inline constexpr std::string_view kDevCertVariable = "ZELVO_DEV_CERT";

struct Development {
  bool on = false;
  // Origins with the panel host's grants, "http://localhost:5173", as the build setting
  // ZELVO_DEV_ORIGINS lists them (separated by ';'), each reduced to its origin.
  std::vector<std::string> origins;
  std::string panel_url;  // empty: the built panel address
  std::string cert_file;  // empty: none
};

// The origins of the build setting: each an http or https address with a host and nothing after
// the port but an optional "/". Blanks around an entry and empty entries are ignored.
Result<std::vector<std::string>> parse_dev_origins(std::string_view setting);

// A development build's settings, or, for a standard build (`on` false), none: then neither the
// setting nor the environment is looked at.
using Getenv = std::function<std::optional<std::string>(std::string_view)>;
Result<Development> development_settings(bool on, std::string_view origins_setting, const Getenv& getenv);

// The one line a development build writes on standard error at start-up.
std::string development_banner(const Development& dev);
// When ZELVO_DEV_PANEL_URL is set to an address outside the dev origins, the line that says its
// calls will be refused.
std::optional<std::string> dev_panel_warning(const Development& dev);
// The hosts of the https dev origins: the only ones for which the dev certificate is allowed.
std::vector<std::string> certificate_hosts(const Development& dev);

// Why a call was refused, for the page's console in a development build: the caller cannot be
// judged (the calling document is no longer its frame's current one), no grant names the
// command, or the calling document's or the window's top document's origin is not granted.
std::string explain_refusal(const PermissionAuthority& authority, std::string_view command, const CallFacts& facts);

}  // namespace zelvo
