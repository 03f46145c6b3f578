/*
 * Reduces a caller's file name to one plain path part and sorts it by ending. The kind is checked
 * on the cleaned name, because cleaning can change the ending: "a.ex e" becomes "a.exe".
 */
#include "core/update/installer_name.h"

#include "core/base/ascii.h"

namespace zelvo {
namespace {

constexpr std::size_t kMaxNameBytes = 128;

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

Result<std::string> clean_installer_name(std::string_view filename) {
  // Both separators count on every platform, so "C:\tmp\a.exe" gives "a.exe".
  auto separator = filename.find_last_of("/\\");
  std::string_view last = separator == std::string_view::npos ? filename : filename.substr(separator + 1);
  std::string name;
  name.reserve(last.size());
  for (char c : last) {
    if (is_name_char(c)) name += c;
  }
  // Dots are trimmed after the filter, which can expose them: "?.a.exe" becomes ".a.exe", then
  // "a.exe". An empty name also gives npos.
  auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return Error{std::string(kBadInstallerName)};
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > kMaxNameBytes) return Error{std::string(kBadInstallerName)};
  return name;
}

Result<std::string_view> installer_kind(std::string_view cleaned_name) {
  std::string lower = ascii_lower(cleaned_name);
  for (std::string_view kind : INSTALLER_KINDS) {
    // The returned view points into INSTALLER_KINDS, not into the local string, so it outlives the
    // call.
    if (lower.ends_with(kind)) return kind;
  }
  return Error{std::string(kUnsupportedInstallerKind)};
}

LaunchMethod launch_method_for(std::string_view file_name) {
  std::string lower = ascii_lower(file_name);
  if (lower.ends_with(".exe") || lower.ends_with(".msi")) return LaunchMethod::Direct;
  if (lower.ends_with(".appimage")) return LaunchMethod::AppImage;
  // Unknown endings land here too; rejecting them is left to installer_kind.
  return LaunchMethod::Opener;
}

}  // namespace zelvo
