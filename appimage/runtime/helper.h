// Helper processes that outlive the runtime's exec into the program: one serves the mounted
// image, one removes an extracted copy. Each waits for the program's process to end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

namespace appimage {

// Whether this system can mount the image: /dev/fuse can be opened and fusermount3 exists.
bool fuse_usable();

struct Mount {
  int image_fd = -1;        // the AppImage, open for reading
  std::string image_path;   // its name, shown as the file system's source in the mount table
  std::uint64_t offset = 0; // where its squashfs image begins
  std::string mountpoint;   // an empty folder
};

// Mounts the squashfs image read-only at the mount point and returns once it is mounted. A
// helper process serves it until the process `owner` has ended, then unmounts it and removes
// the mount point.
std::expected<void, std::string> mount_for(pid_t owner, const Mount& mount);

// Starts a helper process that removes the folder `path` and everything in it once the
// process `owner` has ended.
std::expected<void, std::string> remove_after(pid_t owner, const std::string& path);

}  // namespace appimage
