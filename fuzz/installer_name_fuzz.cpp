// Installer names against the rules written out plainly, and the launch method against the
// kind of every accepted name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/installer_name.h"

namespace {

std::optional<std::string> reference_clean(std::string_view filename) {
  std::string_view last = filename;
  // Both kinds of slash count on every platform, and the last one wins. A name that ends in a
  // slash leaves nothing and is refused further down.
  for (std::size_t i = 0; i < filename.size(); ++i) {
    if (filename[i] == '/' || filename[i] == '\\') last = filename.substr(i + 1);
  }
  std::string kept;
  for (char c : last) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_';
    // Other bytes are dropped, not replaced: "my app.exe" becomes "myapp.exe".
    if (allowed) kept += c;
  }
  while (!kept.empty() && kept.front() == '.') kept.erase(kept.begin());
  while (!kept.empty() && kept.back() == '.') kept.pop_back();
  // The length is judged after dropping and trimming, so a long name may still pass, while "..."
  // is trimmed to nothing and refused.
  if (kept.empty() || kept.size() > 128) return std::nullopt;
  return kept;
}

// Changes ASCII letters only, which is enough since cleaned names hold no others.
std::string lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return s;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "installer name: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view filename(reinterpret_cast<const char*>(data), size);
  auto cleaned = zelvo::clean_installer_name(filename);
  auto expected = reference_clean(filename);
  // Once this holds, an accepted name also has an expected value, so the dereference in the
  // comparison below is valid.
  if (cleaned.ok() != expected.has_value()) fail("accepts what the rules refuse, or the other way round");
  if (!cleaned) {
    if (cleaned.error() != "bad installer name") fail("wrong refusal text");
    return 0;
  }
  if (cleaned.value() != *expected) fail("cleans differently");

  const std::string name = lower(cleaned.value());
  auto kind = zelvo::installer_kind(cleaned.value());
  // Endings are compared in lower case: "Setup.EXE" must give ".exe". No ending is the tail of
  // another, so their order does not matter.
  const char* ending = name.ends_with(".exe") ? ".exe" : name.ends_with(".msi") ? ".msi"
                       : name.ends_with(".appimage") ? ".appimage" : name.ends_with(".deb") ? ".deb" : nullptr;
  // The first half settles that both sides found a kind or neither did, so the second half never
  // compares with a null ending.
  if (kind.ok() != (ending != nullptr) || (kind.ok() && kind.value() != ending)) fail("wrong kind");
  if (!kind) {
    if (kind.error() != "unsupported installer kind") fail("wrong kind refusal text");
    return 0;
  }
  auto method = zelvo::launch_method_for(cleaned.value());
  // Only four kinds get this far, so Direct stands for ".exe" and ".msi".
  auto wanted = kind.value() == ".appimage" ? zelvo::LaunchMethod::AppImage
                : kind.value() == ".deb"    ? zelvo::LaunchMethod::Opener
                                            : zelvo::LaunchMethod::Direct;
  if (method != wanted) fail("launch method does not follow the kind");
  return 0;
}
