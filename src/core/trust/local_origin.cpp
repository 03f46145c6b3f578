/*
 * Recognises the local origin and one fixed page below it by exact comparison of parsed parts; an
 * address that does not parse is not that page.
 */
#include "core/trust/local_origin.h"

namespace zelvo {

bool is_local_origin(const Url& url) {
  return url.scheme == kLocalScheme && url.host && *url.host == "localhost" && !url.port && url.username.empty() &&
         url.password.empty();
}

bool is_unreachable_page(const Url& url) { return is_local_origin(url) && url.path == kUnreachablePath; }

bool is_unreachable_page(std::string_view address) {
  auto url = parse_url(address);
  return url.ok() && is_unreachable_page(url.value());
}

}  // namespace zelvo
