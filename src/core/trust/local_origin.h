// The program's own origin, under which the shell serves its built-in pages, and the address of
// its page for a panel that cannot be reached.
#pragma once

#include <string_view>

#include "core/url/url.h"

namespace zelvo {

// Host "localhost", no port, no user.
inline constexpr std::string_view kLocalScheme = "zelvo";
inline constexpr std::string_view kLocalOrigin = "zelvo://localhost";
bool is_local_origin(const Url& url);

// Served under the local origin beside the start page, whatever the build's front-end folder.
inline constexpr std::string_view kUnreachablePath = "/.zelvo/unreachable.html";

// Whether `url` is the unreachable page's address: the local origin and the page's path (as
// serialized).
bool is_unreachable_page(const Url& url);
bool is_unreachable_page(std::string_view address);

}  // namespace zelvo
