// The shell's configuration, fixed at build time and built once at start-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app/development.h"
#include "core/base/product.h"
#include "core/base/result.h"
#include "core/calls/commands.h"
#include "core/pages/assets.h"
#include "core/trust/acl.h"

namespace zelvo {

struct BuildSettings {
  std::string panel_url;
  std::string panel_host;
  std::string product_domain;
  std::string package_kind;  // what the package-kind query answers: "AppImage", "deb"
  Development development;   // off in a standard build
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  bool page_api_global = true;
  bool gtk_app_id_from_identifier = false;
  bool freeze_prototype = false;
  std::string content_security_policy;  // empty: none
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string unit_name;
};

struct Icon {
  int width = 32, height = 32;
  std::string_view rgba;  // width * height * 4 bytes, rows from the top
};

struct ShellContext {
  ShellConfig config;
  PackageInfo package;
  Icon default_icon;
  std::vector<std::string_view> page_api_scripts;
  AssetTable assets;
  PermissionAuthority authority;
  std::string package_kind;
  Development development;
};

struct EmbeddedData {
  std::span<const embedded::Asset> assets;
  std::string_view default_icon_rgba;
  std::string_view page_api_script;
};

Result<ShellContext> make_shell_context(const EmbeddedData& data, const BuildSettings& settings);

// What the application queries of the page API answer.
AppIdentity app_identity(const ShellContext& context);

// What the panel window loads: a panel address that begins with "http" is parsed as an
// absolute URL; any other address shows the built-in start page.
struct PanelAddress {
  bool local = false;
  std::string address;  // the URL's serialization, or the asset path "index.html"
};
Result<PanelAddress> choose_panel_address(std::string_view panel_url);

}  // namespace zelvo
