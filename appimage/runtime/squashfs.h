// Reading the squashfs image of an AppImage through libsquashfuse: the names at its root and
// extraction to a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqfs;

namespace appimage {

class Squashfs {
 public:
  // Opens the image that begins at `offset` of the file open at `fd`; the descriptor stays the
  // caller's and must outlive this object.
  static std::expected<std::unique_ptr<Squashfs>, std::string> open(int fd, std::uint64_t offset);
  ~Squashfs();
  Squashfs(const Squashfs&) = delete;
  Squashfs& operator=(const Squashfs&) = delete;

  std::expected<std::vector<std::string>, std::string> root_names();

  // Writes the tree under the folder open at `dirfd`; with a `pattern`, only the entries whose
  // path matches it as an fnmatch(3) pattern ('*' also matches '/'), with the folders above
  // them and, for a folder that matches, everything in it. Existing files of the same names
  // are replaced; nothing is written through a symbolic link. `written` hears each path.
  std::expected<void, std::string> extract(int dirfd, const char* pattern,
                                           const std::function<void(const std::string&)>& written);

 private:
  Squashfs();
  std::unique_ptr<sqfs> fs_;
};

// The one desktop entry at the root of an AppImage (the file name), or an error.
std::expected<std::string, std::string> desktop_entry_name(Squashfs& fs);

}  // namespace appimage
