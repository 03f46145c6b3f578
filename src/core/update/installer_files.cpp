#include "core/update/installer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/base/utf8.h"
#include "core/system/sys_error.h"

namespace zelvo {
namespace {

FileResult<UpdateFolder> make_and_open(std::string path) {
  if (auto made = make_folders(path); !made) return FileError{FileError::Kind::System, made.error()};
  auto dir = open_safe_folder(path, kUpdateFolderSubject);
  if (!dir) return dir.failure();
  return UpdateFolder{std::move(path), std::move(dir.value())};
}

bool held_by_another_user(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

// A folder of our own made fresh under `parent`, kept for the rest of the run so that every
// session of the run writes there.
FileResult<UpdateFolder> open_fresh_folder(const std::string& parent, std::string_view name) {
  static std::mutex mutex;
  static std::string made;  // "" until one was made
  std::lock_guard lock(mutex);
  const std::string prefix = join_path(parent, name) + "-" + std::to_string(::geteuid()) + "-";
  if (made.rfind(prefix, 0) == 0) {
    if (auto dir = open_safe_folder(made, kUpdateFolderSubject)) return UpdateFolder{made, std::move(dir.value())};
  }
  std::string pattern = prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return file_system_error(errno);
  auto dir = open_safe_folder(pattern, kUpdateFolderSubject);
  if (!dir) return dir.failure();
  made = pattern;
  return UpdateFolder{made, std::move(dir.value())};
}

}  // namespace

FileResult<UpdateFolder> open_update_folder(std::string_view name) {
  const std::string parent = temp_dir();
  std::string path = join_path(parent, name);
  auto folder = make_and_open(path);
  // Warning: a shared temporary folder is everybody's: names there that another user took first
  // are theirs, not a fault, and must not keep our updates out.
  if (folder || !held_by_another_user(path)) return folder;
  std::string own = path + "-" + std::to_string(::geteuid());
  folder = make_and_open(own);
  if (folder || !held_by_another_user(own)) return folder;
  return open_fresh_folder(parent, name);
}

void remove_installer(int dirfd, const std::string& name, int fd) {
  struct stat open_file, named;
  if (::fstat(fd, &open_file) != 0 || ::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino) ::unlinkat(dirfd, name.c_str(), 0);
}

std::string start_error_text(std::string error, int fd, const std::string& folder) {
  struct statvfs fs;
  if (error == sys_error_text(EACCES) && ::fstatvfs(fd, &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0)
    error += ": " + utf8_lossy(folder) + std::string(kNoexecSuffix);
  return error;
}

// With O_PATH the open of a symbolic link gives the link itself, which fstat shows; O_NONBLOCK
// keeps a FIFO planted there from blocking the open, and has no effect on a regular file.
// O_TRUNC waits until the file has passed the checks: truncating in the open would empty a
// file outside the folder through a hard link before it could be refused.
FileResult<Fd> open_installer(int dirfd, const std::string& path, const std::string& name, int flags) {
  auto refuse = [&](std::string_view why) { return refused_file(kInstallerFileSubject, path, why); };
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  Fd file(::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  struct stat st;
  if (file.get() < 0) {
    int err = errno;
    if (err == ELOOP && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return refuse(kIsSymbolicLink);
    }
    return file_system_error(err);
  }
  if (::fstat(file.get(), &st) != 0) return file_system_error(errno);
  if (S_ISLNK(st.st_mode)) return refuse(kIsSymbolicLink);
  if (!S_ISREG(st.st_mode)) return refuse(kIsNotRegularFile);
  // Warning: a second name may lie outside the folder; writing here would change that file.
  if (st.st_nlink > 1) return refuse(kHasMoreThanOneLink);
  if (truncate && ::ftruncate(file.get(), 0) != 0) return file_system_error(errno);
  return file;
}

}  // namespace zelvo
