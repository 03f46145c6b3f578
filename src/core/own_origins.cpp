/*
 * Builds the set of own origins from configured addresses and tests URLs against it. make()
 * converts both host names to ASCII before storing them, and contains() compares parsed URLs with
 * the stored values.
 */
#include "own_origins.h"

#include "config.h"

namespace zelvo {

Result<OwnOrigins> OwnOrigins::make(std::string_view panel_url, std::string_view panel_host,
                                    std::string_view product_domain) {
  OwnOrigins origins;
  auto host = domain_to_ascii(panel_host);
  if (!host) return Error{"bad panel host: " + host.error()};
  auto domain = domain_to_ascii(product_domain);
  if (!domain) return Error{"bad product domain: " + domain.error()};
  origins.panel_host_ = std::move(host.value());
  origins.product_domain_ = std::move(domain.value());
  if (panel_url.starts_with("http")) {
    auto url = parse_url(panel_url);
    if (!url) return Error{"invalid ZELVO_PANEL_URL: " + url.error()};
    // An opaque origin serialises as "null"; stored, it would match every other URL with an opaque
    // origin.
    if (auto origin = url.value().origin(); origin != "null") origins.panel_origin_ = origin;
  }
  return origins;
}

bool is_local_origin(const Url& url) {
  return url.scheme == kLocalScheme && url.host && *url.host == "localhost" && !url.port && url.username.empty() &&
         url.password.empty();
}

bool OwnOrigins::contains(const Url& url) const {
  if (is_local_origin(url)) return true;
  // Comes before the https and port test, so that a plain http panel on its own port can match.
  if (panel_origin_ && url.origin() == *panel_origin_) return true;
  if (url.scheme != "https" || url.port || !url.host) return false;
  // With product domain "example.com", "a.example.com" passes the last test below;
  // "badexample.com" fails on the dot, "example.com" on length.
  const std::string& host = *url.host;
  if (host == panel_host_) return true;
  // One or more labels in front of the product domain, as the grants' "https://*.<domain>".
  return host.size() > product_domain_.size() + 1 && host.ends_with(product_domain_) &&
         host[host.size() - product_domain_.size() - 1] == '.';
}

bool OwnOrigins::contains(std::string_view address) const {
  auto url = parse_url(address);
  return url.ok() && contains(url.value());
}

}  // namespace zelvo
