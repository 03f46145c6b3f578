/*
 * Assembles the shell's start-up context from the embedded data and build settings, and derives
 * from such data what the page API and panel window need. Building stops at the first error, be it
 * the version, the grants or the icon, so a caller gets a complete context or none. The panel
 * address is chosen separately, from its text alone.
 */
#include "core/app/config.h"

#include "core/calls/grants.h"
#include "core/url/url.h"

namespace zelvo {

Result<ShellContext> make_shell_context(const EmbeddedData& data, const BuildSettings& settings) {
  ShellContext ctx;
  ctx.config.product_name = kProductName;
  ctx.config.version = kVersion;
  ctx.config.identifier = kIdentifier;
  ctx.config.frontend_dist = "../dist-stub";
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                             "icons/icon.ico"};

  auto version = parse_semver(kVersion);
  if (!version) return Error{version.error()};
  ctx.package = {std::string(kProductName), version.value(), "Zelvo", "Zelvo desktop standalone — webdesign",
                 "zelvo_webdesign"};

  auto authority = make_permission_authority(settings.panel_host, settings.product_domain, settings.development.origins);
  if (!authority) return Error{authority.error()};
  ctx.authority = std::move(authority.value());

  // That is 4096 bytes. The icon keeps a view of them, so the embedded data must outlive the
  // context.
  if (data.default_icon_rgba.size() != 32 * 32 * 4) return Error{"default window icon is not 32 x 32 RGBA"};
  ctx.default_icon = {32, 32, data.default_icon_rgba};
  ctx.assets = AssetTable(data.assets);
  ctx.page_api_scripts = {data.page_api_script};
  ctx.package_kind = settings.package_kind;
  ctx.development = settings.development;
  return ctx;
}

AppIdentity app_identity(const ShellContext& context) {
  return {context.package.name, context.config.version, context.config.identifier, std::string(kShellVersion),
          context.package_kind};
}

Result<PanelAddress> choose_panel_address(std::string_view panel_url) {
  // The test is on the prefix alone: an empty address shows the start page, while a malformed one
  // beginning with "http" is an error.
  if (!panel_url.starts_with("http")) return PanelAddress{true, "index.html"};
  auto url = parse_url(panel_url);
  if (!url) return Error{url.error()};
  return PanelAddress{false, url.value().href()};
}

}  // namespace zelvo
