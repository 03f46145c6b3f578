// Which addresses belong to the program: the set of origins whose pages it treats as its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "url.h"

namespace zelvo {

// Our own origins are: the shell's local origin; the panel host over https on the default port;
// every sub-domain of the product domain over https on the default port (the product domain
// itself is not one); and the origin of the build's panel address, whatever its scheme and port,
// so that a build pointed at a panel on the local network keeps its own pages in the window.
class OwnOrigins {
 public:
  // `panel_url` is the build's panel address; one that does not begin with "http" adds nothing.
  static Result<OwnOrigins> make(std::string_view panel_url, std::string_view panel_host,
                                 std::string_view product_domain);

  bool contains(const Url& url) const;
  // An address that does not parse belongs to no origin.
  bool contains(std::string_view address) const;

 private:
  std::string panel_host_;      // ASCII, lower case
  std::string product_domain_;  // ASCII, lower case
  std::optional<std::string> panel_origin_;
};

// The shell's local origin, host "localhost", no port, no user.
bool is_local_origin(const Url& url);

}  // namespace zelvo
