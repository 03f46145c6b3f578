#include "core/system/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/system/sys_error.h"
#include "core/base/utf8.h"

namespace zelvo {
namespace {

FileError system_error(int err) { return {FileError::Kind::System, sys_error_text(err)}; }

FileError refusal(std::string_view what, const std::string& path, std::string_view why) {
  return {FileError::Kind::Refused, refusal_text(what, utf8_lossy(path), why)};
}

// errno of one mkdir, with an existing folder counting as success.
int make_one_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

int make_folders_errno(const std::string& path) {
  int err = make_one_folder(path);
  if (err != ENOENT) return err;
  auto end = path.find_last_not_of('/');
  auto slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
  if (slash == std::string::npos) return err;
  auto parent_end = path.find_last_not_of('/', slash);
  if (parent_end == std::string::npos) return err;  // the parent is the root
  if (int parent_err = make_folders_errno(path.substr(0, parent_end + 1))) return parent_err;
  return make_one_folder(path);
}

}  // namespace

std::string refusal_text(std::string_view subject, std::string_view path, std::string_view reason) {
  std::string text(subject);
  text.append(" is not safe: ").append(path).append(" ").append(reason);
  return text;
}

// Errors of close are of no use here: the data went to the page cache, nothing is synced.
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? std::string(dir) : std::string("/tmp");
}

std::string join_path(std::string dir, std::string_view name) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += name;
  return dir;
}

std::pair<std::string, std::string> split_path(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

Status make_folders(const std::string& path) {
  if (int err = make_folders_errno(path)) return Error{sys_error_text(err)};
  return ok_status();
}

Status make_private_folder(const std::string& path) {
  if (auto made = make_folders(path); !made) return made;
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return Error{sys_error_text(errno)};
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) return Error{sys_error_text(errno)};
  if (st.st_uid != ::geteuid()) return Error{"folder is not ours: " + utf8_lossy(path)};
  // An older run, or a program before us, may have made it open to everybody.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) return Error{sys_error_text(errno)};
  return ok_status();
}

FileResult<Fd> open_safe_folder(const std::string& folder, std::string_view what) {
  auto refuse = [&](std::string_view why) { return refusal(what, folder, why); };
  // O_PATH: the folder is only looked at and used as a base, which needs no read permission.
  Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (dir.get() < 0) {
    int err = errno;
    // Only the wording depends on this lstat; the refusal itself came from the open.
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(folder.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return refuse(kIsSymbolicLink);
      if (!S_ISDIR(st.st_mode)) return refuse(kIsNotDirectory);
    }
    return system_error(err);
  }
  if (::fstat(dir.get(), &st) != 0) return system_error(errno);
  if (S_ISLNK(st.st_mode)) return refuse(kIsSymbolicLink);
  if (!S_ISDIR(st.st_mode)) return refuse(kIsNotDirectory);
  if (st.st_uid != ::geteuid()) return refuse(kBelongsToAnotherUser);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse(kWritableByOthers);
  return dir;
}

namespace {

FileResult<UpdateFolder> make_and_open(std::string path) {
  if (auto made = make_folders(path); !made) return FileError{FileError::Kind::System, made.error()};
  auto dir = open_safe_folder(path);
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
  auto refuse = [&](std::string_view why) { return refusal(kInstallerFileSubject, path, why); };
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  Fd file(::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  struct stat st;
  if (file.get() < 0) {
    int err = errno;
    if (err == ELOOP && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return refuse(kIsSymbolicLink);
    }
    return system_error(err);
  }
  if (::fstat(file.get(), &st) != 0) return system_error(errno);
  if (S_ISLNK(st.st_mode)) return refuse(kIsSymbolicLink);
  if (!S_ISREG(st.st_mode)) return refuse(kIsNotRegularFile);
  // Warning: a second name may lie outside the folder; writing here would change that file.
  if (st.st_nlink > 1) return refuse(kHasMoreThanOneLink);
  if (truncate && ::ftruncate(file.get(), 0) != 0) return system_error(errno);
  return file;
}

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{sys_error_text(errno)};
    }
    if (n == 0) return Error{sys_error_text(EIO)};
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok_status();
}

}  // namespace zelvo
