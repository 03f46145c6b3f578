#include "core/system/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/base/utf8.h"
#include "core/system/sys_error.h"

namespace zelvo {
namespace {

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

FileError refused_file(std::string_view subject, const std::string& path, std::string_view reason) {
  return {FileError::Kind::Refused, refusal_text(subject, utf8_lossy(path), reason)};
}

FileError file_system_error(int err) { return {FileError::Kind::System, sys_error_text(err)}; }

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
  auto refuse = [&](std::string_view why) { return refused_file(what, folder, why); };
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
    return file_system_error(err);
  }
  if (::fstat(dir.get(), &st) != 0) return file_system_error(errno);
  if (S_ISLNK(st.st_mode)) return refuse(kIsSymbolicLink);
  if (!S_ISDIR(st.st_mode)) return refuse(kIsNotDirectory);
  if (st.st_uid != ::geteuid()) return refuse(kBelongsToAnotherUser);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse(kWritableByOthers);
  return dir;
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
