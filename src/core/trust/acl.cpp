/*
 * Decides whether a command may be called from a given window, web view and page. A matching
 * denial outweighs any number of matching grants. Both a denial and a command without grants give
 * an empty list, which admits reads as a refusal.
 */
#include "core/trust/acl.h"

#include <algorithm>

namespace zelvo {
namespace {

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  return std::any_of(globs.begin(), globs.end(), [&](const Glob& g) { return g.matches(label); });
}

// One matching label is enough, either the window's or the web view's, but the page must fit as
// well. A local grant never matches a remote page nor the reverse, and a remote grant without a
// URL pattern matches nothing.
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
  // The pointers lead into the vectors of `allowed`, so they hold only until that map or its
  // vectors change.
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
  // The two pages are checked separately, so each may be admitted by a different grant.
  return admits(command, caller.window, caller.webview, caller.page) &&
         admits(command, caller.window, caller.webview, caller.top);
}

}  // namespace zelvo
