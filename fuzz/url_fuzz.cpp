// URL parsing: whatever the parser accepts, its serialization parses back to the same URL,
// with the same href and the same origin.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = zelvo::parse_url(input);
  if (!url) return 0;
  const std::string href = url.value().href();
  const std::string origin = url.value().origin();
  auto again = zelvo::parse_url(href);
  if (!again || again.value().href() != href || again.value().origin() != origin) {
    std::fprintf(stderr, "href %s (origin %s) parses back as %s (origin %s)\n", href.c_str(), origin.c_str(),
                 again ? again.value().href().c_str() : ("error: " + again.error()).c_str(),
                 again ? again.value().origin().c_str() : "-");
    std::abort();
  }
  return 0;
}
