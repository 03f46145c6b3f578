#include "replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "image.h"
#include "squashfs.h"

namespace appimage {
namespace {

constexpr char kUpdateFolderName[] = "zelvo-update";

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` is an AppImage of the same application as ours: a regular file (not a
// link), of type 2, whose image holds the same desktop entry at its root.
bool same_application(const std::string& path, const std::string& desktop_entry, struct stat& st) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool same = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (auto layout = read_layout(fd)) {
      if (auto fs = Squashfs::open(fd, layout->offset)) {
        auto name = desktop_entry_name(**fs);
        same = name && *name == desktop_entry;
      }
    }
  }
  close(fd);
  return same;
}

bool copy_all(int from, int to, off_t size) {
  off_t in = 0;
  while (in < size) {
    ssize_t n = copy_file_range(from, &in, to, nullptr, static_cast<std::size_t>(size - in), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) continue;
    if (n == 0) return false;  // the file became shorter while we read it
    // Filesystems or kernels without copy_file_range between these two files: plain copy.
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return false;
    char buf[1 << 16];
    while (in < size) {
      ssize_t r = pread(from, buf, sizeof buf, in);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      for (ssize_t done = 0; done < r;) {
        ssize_t w = write(to, buf + done, static_cast<std::size_t>(r - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        done += w;
      }
      in += r;
    }
  }
  return true;
}

}  // namespace

std::string update_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  return base + "/" + kUpdateFolderName;
}

bool in_update_folder(const std::string& path) {
  struct stat folder, updates;
  if (stat(folder_of(path).c_str(), &folder) != 0) return false;
  if (stat(update_folder().c_str(), &updates) == 0 && same_file(folder, updates)) return true;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return false;
  const std::string own = update_folder() + "-" + std::to_string(geteuid());
  return stat(own.c_str(), &updates) == 0 && same_file(folder, updates);
}

std::optional<std::string> replace_started_image(const ReplaceRequest& self) {
  const char* started = std::getenv("APPIMAGE");
  if (!started || started[0] != '/' || self.desktop_entry.empty()) return std::nullopt;
  const std::string target = started;

  struct stat own, old;
  if (fstat(self.self_fd, &own) != 0 || !in_update_folder(self.self_path)) return std::nullopt;
  // Warning: APPIMAGE is only a name from the environment. Only an AppImage of this same
  // application is ever overwritten, never whatever file it names.
  if (!same_application(target, self.desktop_entry, old) || same_file(old, own)) return std::nullopt;

  const std::string folder = folder_of(target);
  std::string copy = folder + "/." + target.substr(folder.size() + (folder == "/" ? 0 : 1)) + ".update-XXXXXX";
  int fd = mkostemp(copy.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool ok = copy_all(self.self_fd, fd, own.st_size);
  if (ok && old.st_uid != geteuid()) (void)!fchown(fd, old.st_uid, old.st_gid);  // as root, for the file's owner
  // Never the set-user or set-group bit: whoever can start an update must not gain the rights
  // of the replaced file's owner or group through it.
  ok = ok && fchmod(fd, old.st_mode & 07777 & ~(S_ISUID | S_ISGID)) == 0;
  // On disk before it takes the old file's name, so that a crash leaves one whole file or the other.
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(copy.c_str(), target.c_str()) == 0) return target;
  unlink(copy.c_str());
  return std::nullopt;
}

}  // namespace appimage
