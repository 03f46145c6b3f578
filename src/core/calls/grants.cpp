#include "core/calls/grants.h"

#include <algorithm>

#include "core/calls/commands.h"
#include "core/trust/trust.h"

namespace zelvo {
namespace {

std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += (c == '_' || c == '.' || c == '|') ? '-' : c;
  return id;
}

}  // namespace

Result<PermissionAuthority> make_permission_authority(std::string_view panel_host, std::string_view product_domain,
                                                      const std::vector<std::string>& dev_origins) {
  PermissionAuthority authority;

  // The program's manifest: an allow and a deny permission for each command, no default set.
  PermissionManifest program{std::string(party_manifest_name(Party::Program)), {}, {}};
  for (const auto& row : command_table())
    if (row.party == Party::Program) program.permissions.push_back({std::string(row.permission), {std::string(row.name)}, {}});
  for (const auto& row : command_table())
    if (row.party == Party::Program) program.permissions.push_back({permission_id("deny-", row.name), {}, {std::string(row.name)}});
  authority.manifests.push_back(std::move(program));

  // One manifest per shell service, whose default set is what it grants, and the combined one.
  PermissionManifest combined{"shell:default", {}, {}};
  for (const auto& row : command_table()) {
    if (row.party == Party::Program) continue;
    std::string party(party_manifest_name(row.party));
    auto it = std::find_if(authority.manifests.begin(), authority.manifests.end(),
                           [&](const PermissionManifest& m) { return m.party == party; });
    if (it == authority.manifests.end()) it = authority.manifests.insert(authority.manifests.end(), {party, {}, {}});
    std::string id(row.permission);
    it->permissions.push_back({id, {std::string(row.name)}, {}});
    it->default_set.push_back(id);
    combined.default_set.push_back(party + ":" + id);
  }
  authority.manifests.push_back(std::move(combined));

  // The capability, resolved: for every granted command the local context and one per remote
  // pattern, window "main".
  auto main_window = Glob::compile("main");
  auto patterns = grant_patterns(panel_host, product_domain);
  auto panel = UrlPattern::compile(patterns.panel);
  auto product = UrlPattern::compile(patterns.product);
  if (!main_window) return Error{"bad window pattern: " + main_window.error()};
  if (!panel) return Error{"bad URL pattern: " + panel.error()};
  if (!product) return Error{"bad URL pattern: " + product.error()};
  std::vector<UrlPattern> dev;
  for (const auto& origin : dev_origins) {
    auto pattern = UrlPattern::compile(origin);
    if (!pattern) return Error{"bad URL pattern: " + pattern.error()};
    dev.push_back(std::move(pattern.value()));
  }

  auto grant_all = [&](std::string_view command) {
    auto& grants = authority.allowed[std::string(command)];
    grants.push_back({CommandGrant::Context::Local, std::nullopt, {main_window.value()}, {}});
    grants.push_back({CommandGrant::Context::Remote, panel.value(), {main_window.value()}, {}});
    grants.push_back({CommandGrant::Context::Remote, product.value(), {main_window.value()}, {}});
    for (const auto& pattern : dev) grants.push_back({CommandGrant::Context::Remote, pattern, {main_window.value()}, {}});
  };
  for (const auto& row : command_table()) grant_all(row.name);
  return authority;
}

}  // namespace zelvo
