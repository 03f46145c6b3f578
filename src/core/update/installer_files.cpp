#include "core/update/installer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace

FileResult<UpdateFolder> open_update_folder(std::string_view name) {
  const char* env = std::getenv("TMPDIR");
  const bool shared_tmp = env == nullptr || *env == '\0';
  std::string path = join_path(temp_dir(), name);
  auto folder = make_and_open(path);
  // /tmp is everybody's: a name there that another user took first is theirs, not a fault.
  if (folder || !shared_tmp || !held_by_another_user(path)) return folder;
  return make_and_open(path + "-" + std::to_string(::geteuid()));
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
