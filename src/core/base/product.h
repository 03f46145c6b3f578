// Who the program is: its name, identifier and version, fixed at build time, and the version
// numbers that an update's signed version is compared with.
#pragma once

#include <string_view>

#include "core/base/result.h"

namespace zelvo {

inline constexpr std::string_view kProductName = "Zelvo-webdesign";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "io.zelvo.desktop.webdesign";
inline constexpr std::string_view kWindowTitle = "طراحیِ وب";
inline constexpr std::string_view kShellVersion = "1.0.0";

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};
// MAJOR.MINOR.PATCH, each a decimal number without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

}  // namespace zelvo
