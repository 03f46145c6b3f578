#include "core/desktop/download_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/system/sys_error.h"

namespace zelvo {
namespace {

// Length of the UTF-8 sequence at `s[i]`, or 0 when it is not a valid one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  static constexpr std::array<char32_t, 5> kMin = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

bool is_control(std::string_view ch) {
  auto b0 = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return b0 < 0x20 || b0 == 0x7F;
  // C1 controls, U+0080 to U+009F.
  return ch.size() == 2 && b0 == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0;
}

// The longest prefix of `s` of at most `limit` bytes that ends at a character boundary.
std::string_view cut(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

bool ends_with_folded(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  auto tail = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// `s` cut as by cut(), and then without the blanks and dots that the cut left at its end: a
// name ending in one reads as another name, and some file systems refuse it.
std::string cut_clean(std::string_view s, std::size_t limit) {
  std::string_view kept = cut(s, limit);
  if (kept.size() == s.size()) return std::string(s);
  std::size_t end = kept.find_last_not_of(". ");
  return std::string(kept.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// Stem and extension joined, the stem cut so that the whole fits in 255 bytes. An extension too
// long to keep counts as part of the stem.
std::string fit(std::string_view stem, std::string_view ext, std::string_view between = {}) {
  if (ext.size() + between.size() >= kMaxFileNameBytes) {
    std::string whole = std::string(stem) + std::string(ext);
    return cut_clean(whole, kMaxFileNameBytes - between.size()) + std::string(between);
  }
  return cut_clean(stem, kMaxFileNameBytes - ext.size() - between.size()) + std::string(between) + std::string(ext);
}

}  // namespace

std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  for (std::string_view dbl : {".tar.gz", ".tar.xz", ".tar.bz2"}) {
    if (name.size() > dbl.size() && ends_with_folded(name, dbl))
      return {name.substr(0, name.size() - dbl.size()), name.substr(name.size() - dbl.size())};
  }
  auto dot = name.rfind('.');
  // A leading dot starts a name, not an extension; a trailing dot is no extension either.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string sanitize_download_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested = suggested.substr(slash + 1);
  std::string clean;
  for (std::size_t i = 0; i < suggested.size();) {
    std::size_t n = utf8_length(suggested, i);
    if (n == 0) {
      clean += '_';
      ++i;
      continue;
    }
    auto ch = suggested.substr(i, n);
    if (!is_control(ch)) clean += ch;
    i += n;
  }
  std::size_t start = clean.find_first_not_of(". ");
  if (start == std::string::npos) return std::string(kFallbackDownloadName);
  std::size_t end = clean.find_last_not_of(' ');
  std::string_view name = std::string_view(clean).substr(start, end + 1 - start);
  if (name.size() <= kMaxFileNameBytes) return std::string(name);
  auto [stem, ext] = split_extension(name);
  return fit(stem, ext);
}

Result<std::string> free_download_name(std::string_view name, const std::function<bool(std::string_view)>& taken) {
  if (!taken(name)) return std::string(name);
  auto [stem, ext] = split_extension(name);
  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = fit(stem, ext, " (" + std::to_string(n) + ")");
    if (!taken(candidate)) return candidate;
  }
  return Error{"no free name for " + std::string(name)};
}

bool name_exists(const std::string& folder, std::string_view name) {
  struct stat st;
  std::string path = folder + "/" + std::string(name);
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

Result<std::string> commit_download(const std::string& folder, const std::string& temp_name, std::string_view wanted,
                                    const std::function<bool(std::string_view)>& reserved) {
  std::string from = folder + "/" + temp_name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = free_download_name(
        wanted, [&](std::string_view n) { return reserved(n) || n == temp_name || name_exists(folder, n); });
    if (!name) return name;
    std::string to = folder + "/" + name.value();
    // RENAME_NOREPLACE: a file that appeared since the check is never replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return name;
    int err = errno;
    if (err == EEXIST) continue;
    if (err != EINVAL && err != ENOSYS) return Error{sys_error_text(err)};
    // A file system without RENAME_NOREPLACE: a hard link fails the same way when the name is taken.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return name;
    }
    if (errno != EEXIST) return Error{sys_error_text(errno)};
  }
  return Error{"no free name for " + std::string(wanted)};
}

}  // namespace zelvo
