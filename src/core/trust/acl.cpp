#include "core/trust/acl.h"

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

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  return std::any_of(globs.begin(), globs.end(), [&](const Glob& g) { return g.matches(label); });
}

bool grant_matches(const CommandGrant& grant, std::string_view window, std::string_view webview,
                   const CallerPage& page) {
  if (!any_matches(grant.windows, window) && !any_matches(grant.webviews, webview)) return false;
  if (grant.context == CommandGrant::Context::Local) return page.local;
  return !page.local && grant.url && grant.url->matches(page.url);
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::vector<const CommandGrant*> PermissionAuthority::resolve_access(std::string_view command,
                                                                     std::string_view window,
                                                                     std::string_view webview,
                                                                     const CallerPage& page) const {
  std::vector<const CommandGrant*> found;
  if (auto d = denied.find(command); d != denied.end()) {
    for (const auto& grant : d->second)
      if (grant_matches(grant, window, webview, page)) return found;
  }
  if (auto a = allowed.find(command); a != allowed.end()) {
    for (const auto& grant : a->second)
      if (grant_matches(grant, window, webview, page)) found.push_back(&grant);
  }
  return found;
}

bool PermissionAuthority::admits(std::string_view command, std::string_view window, std::string_view webview,
                                 const CallerPage& page) const {
  return !resolve_access(command, window, webview, page).empty();
}

bool PermissionAuthority::admits(std::string_view command, const Caller& caller) const {
  return admits(command, caller.window, caller.webview, caller.page) &&
         admits(command, caller.window, caller.webview, caller.top);
}

Result<PermissionAuthority> make_permission_authority(std::string_view panel_host, std::string_view product_domain) {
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

  auto grant_all = [&](std::string_view command) {
    auto& grants = authority.allowed[std::string(command)];
    grants.push_back({CommandGrant::Context::Local, std::nullopt, {main_window.value()}, {}});
    grants.push_back({CommandGrant::Context::Remote, panel.value(), {main_window.value()}, {}});
    grants.push_back({CommandGrant::Context::Remote, product.value(), {main_window.value()}, {}});
  };
  for (const auto& row : command_table()) grant_all(row.name);
  return authority;
}

}  // namespace zelvo
