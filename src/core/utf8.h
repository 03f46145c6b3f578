// UTF-8 text: one decoder for every rule that reads page or file-system text.
#pragma once

#include <string>
#include <string_view>

namespace zelvo {

// Bytes as text: every ill-formed UTF-8 sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zelvo
