// Who the program is: its name, identifier and version, fixed at build time, and the version
// numbers that an update's signed version is compared with.
#pragma once

#include <array>
#include <string_view>

#include "core/base/result.h"

namespace zelvo {

inline constexpr std::string_view kProductName = "Zelvo-webdesign";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "io.zelvo.desktop.webdesign";
inline constexpr std::string_view kWindowTitle = "طراحیِ وب";
inline constexpr std::string_view kShellVersion = "1.0.0";
// What a build may be packaged as: the answers of the package-kind query. The build setting
// ZELVO_PACKAGE_KIND is one of them.
inline constexpr std::array<std::string_view, 2> kPackageKinds = {"AppImage", "deb"};
constexpr bool is_package_kind(std::string_view kind) {
  for (std::string_view known : kPackageKinds)
    if (kind == known) return true;
  return false;
}

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};
// MAJOR.MINOR.PATCH, each a decimal number without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

}  // namespace zelvo
