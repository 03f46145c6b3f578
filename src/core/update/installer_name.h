// Installer file names: what a page may call its installer, and how each kind is started.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace zelvo {

// The installer endings, in the order they are tried.
inline constexpr std::array<std::string_view, 4> INSTALLER_KINDS = {".exe", ".msi", ".appimage", ".deb"};

inline constexpr std::string_view kBadInstallerName = "bad installer name";
inline constexpr std::string_view kUnsupportedInstallerKind = "unsupported installer kind";

// The last path part of `filename`, keeping only [A-Za-z0-9._-], without leading or trailing
// dots, at most 128 bytes; "bad installer name" when nothing usable is left.
Result<std::string> clean_installer_name(std::string_view filename);
// The first entry of INSTALLER_KINDS that the ASCII-lowercased name ends with.
Result<std::string_view> installer_kind(std::string_view cleaned_name);

// How an installer is started, chosen by the lowercased ending of its file name.
enum class LaunchMethod {
  Direct,    // .exe, .msi: the file itself with "/S", "/UPDATE", "/R"
  AppImage,  // .appimage: made 0755, then the file itself without arguments
  Opener,    // anything else: xdg-open with the full path
};
LaunchMethod launch_method_for(std::string_view file_name);

}  // namespace zelvo
