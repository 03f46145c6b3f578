/*
 * Decides what an address may do in the program: whether it counts as its own, where a link goes,
 * whether a response is shown or saved, and who may call a command or get a permission.
 * Trust::make comes first, since it stores the host names and panel origin that is_own compares
 * with. Link and permission decisions then ask is_own, while an address meant for the desktop
 * passes opener_may_take. An address that does not parse is not own, is not opened and has its
 * link dropped.
 */
#include "trust.h"

#include <algorithm>

#include "unreachable.h"

namespace zelvo {
namespace {

bool openable_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

bool web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Schemes whose documents the engine itself keeps in bounds (no handler outside it runs).
bool engine_scheme(std::string_view scheme) { return scheme == "about" || scheme == "blob" || scheme == "data"; }

}  // namespace

// A port, user name or password makes it another origin, even with the right scheme and host. The
// host is tested for presence before it is read.
bool is_local_origin(const Url& url) {
  return url.scheme == kLocalScheme && url.host && *url.host == "localhost" && !url.port && url.username.empty() &&
         url.password.empty();
}

GrantPatterns grant_patterns(std::string_view panel_host, std::string_view product_domain) {
  return {"https://" + std::string(panel_host), "https://*." + std::string(product_domain)};
}

// The suffix starts with a dot, so for "example.org" it matches "a.example.org" but not
// "badexample.org". The bare domain lacks that dot and is therefore listed among the exact hosts.
BridgeSenders bridge_senders(std::string_view product_domain) {
  return {{std::string(product_domain), "localhost", "127.0.0.1"}, {"." + std::string(product_domain)}};
}

Result<Trust> Trust::make(std::string_view panel_url, std::string_view panel_host, std::string_view product_domain) {
  Trust trust;
  // A name that cannot be converted ends the construction, so is_own never runs with a missing
  // panel host or product domain.
  auto host = domain_to_ascii(panel_host);
  if (!host) return Error{"bad panel host: " + host.error()};
  auto domain = domain_to_ascii(product_domain);
  if (!domain) return Error{"bad product domain: " + domain.error()};
  trust.panel_host_ = std::move(host.value());
  trust.product_domain_ = std::move(domain.value());
  // A panel URL without this prefix, an empty one included, is no error: panel_origin_ stays unset
  // and is_own works from the two names alone.
  if (panel_url.starts_with("http")) {
    auto url = parse_url(panel_url);
    if (!url) return Error{"invalid ZELVO_PANEL_URL: " + url.error()};
    // "null" is the text of every opaque origin. If it were stored, any address with an opaque
    // origin would compare equal in is_own.
    if (auto origin = url.value().origin(); origin != "null") trust.panel_origin_ = origin;
  }
  trust.senders_ = bridge_senders(product_domain);
  return trust;
}

bool Trust::is_own(const Url& url) const {
  if (is_local_origin(url)) return true;
  // Scheme, host and port are compared together, so a panel on http or on a special port is own
  // here although the https test below would turn it away.
  if (panel_origin_ && url.origin() == *panel_origin_) return true;
  if (url.scheme != "https" || url.port || !url.host) return false;
  // With "example.org" (11 characters), "a.example.org" has 13, which is more than 12, and a dot
  // at index 13 - 11 - 1 = 1, so it is own. "badexample.org" has 'd' at index 2 and is not. The
  // bare domain is too short and is own only as panel host.
  const std::string& host = *url.host;
  if (host == panel_host_) return true;
  // One or more labels in front of the product domain, as the grants' "https://*.<domain>".
  return host.size() > product_domain_.size() + 1 && host.ends_with(product_domain_) &&
         host[host.size() - product_domain_.size() - 1] == '.';
}

bool Trust::is_own(std::string_view address) const {
  auto url = parse_url(address);
  return url.ok() && is_own(url.value());
}

// An unidentified caller and a missing grant give the same error text, so the reply does not tell
// which check failed.
Result<Caller> admit_call(const PermissionAuthority& authority, std::string_view command, const CallFacts& facts) {
  auto caller = identify_caller(facts);
  if (!caller || !authority.admits(command, caller.value())) return Error{not_allowed_text(command)};
  return caller;
}

bool opener_may_take(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return false;
  const auto& u = url.value();
  // Web addresses need a host that is not empty; mailto and tel addresses have none and pass by
  // scheme alone.
  if (web_scheme(u.scheme)) return u.host && !u.host->empty();
  return openable_scheme(u.scheme);
}

bool may_retry(std::string_view address) {
  return opener_may_take(address) && !address.starts_with("mailto:") && !address.starts_with("tel:");
}

LinkAction decide_link(const Trust& trust, const LinkRequest& request) {
  auto parsed = parse_url(request.address);
  if (!parsed) return LinkAction::Drop;
  const Url& url = parsed.value();
  // An unknown frame counts as the top one, so a mailto link of unknown source opens outside
  // instead of being dropped.
  bool top_frame = request.top_frame.value_or(true);

  if (request.kind == Navigation::NewWindow) {
    // window.open without a user action stays blocked.
    if (!request.user_gesture) return LinkAction::Drop;
    return opener_may_take(request.address) ? LinkAction::OpenOutside : LinkAction::Drop;
  }

  if (url.scheme == "mailto" || url.scheme == "tel") {
    // They cannot load in a window. A frame's script must not start the desktop's mail or
    // phone program by itself; the top document may, as a browser's address bar would.
    if (!top_frame && request.kind != Navigation::UserLink) return LinkAction::Drop;
    return LinkAction::OpenOutside;
  }

  if (web_scheme(url.scheme)) {
    // Only a user's link in the top frame leaves the window. The same foreign address reached by
    // script or inside a frame loads in place.
    if (top_frame && request.kind == Navigation::UserLink && !trust.is_own(url))
      return opener_may_take(request.address) ? LinkAction::OpenOutside : LinkAction::Drop;
    return LinkAction::Load;
  }

  // Warning: the unreachable page speaks as the program, so a page must not put it anywhere, not
  // even with the program's own words.
  if (is_unreachable_page(url) && request.kind != Navigation::Program && request.kind != Navigation::History)
    return LinkAction::Drop;
  // Web, mailto and tel addresses have returned by now. What is left loads only from the local
  // origin or an engine scheme, so a "file:" address is dropped.
  if (is_local_origin(url) || engine_scheme(url.scheme)) return LinkAction::Load;
  return LinkAction::Drop;
}

ResponseAction decide_response(const ResponseFacts& response) {
  // An attachment is saved even when the engine could show it.
  return response.attachment || !response.engine_can_show ? ResponseAction::Download : ResponseAction::Show;
}

bool may_grant(const Trust& trust, PermissionKind kind, std::optional<std::string_view> top_document) {
  // The top document decides, not the frame that asks; without a top document the answer is no.
  return kind == PermissionKind::Geolocation && top_document && trust.is_own(*top_document);
}

bool bridge_trusts_sender(const BridgeSenders& senders, std::string_view sender_origin,
                          std::string_view document_origin) {
  // Equal origins pass before any parsing, so a page's messages to itself do not depend on the
  // sender lists.
  if (sender_origin == document_origin) return true;
  auto url = parse_url(sender_origin);
  if (!url || !url.value().host) return false;
  const std::string& host = *url.value().host;
  return std::find(senders.hosts.begin(), senders.hosts.end(), host) != senders.hosts.end() ||
         std::any_of(senders.suffixes.begin(), senders.suffixes.end(),
                     [&](const std::string& s) { return host.ends_with(s); });
}

}  // namespace zelvo
