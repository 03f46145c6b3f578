// The update folder and its installer files, handled so that what is checked is what is used:
// the folder is opened once without following links and every file is reached through that
// handle.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.h"

namespace zelvo {

// Owns one descriptor and closes it when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  void reset();

 private:
  int fd_;
};

// Why a folder or file could not be used: refused as unsafe, or the system said no.
struct FileError {
  enum class Kind { Refused, System };
  Kind kind = Kind::System;
  std::string text;
  bool refused() const { return kind == Kind::Refused; }
};
template <class T>
using FileResult = Result<T, FileError>;

// Refusals read "<subject> is not safe: <path> <reason>".
inline constexpr std::string_view kUpdateFolderSubject = "update folder";
inline constexpr std::string_view kInstallerFileSubject = "installer file";
inline constexpr std::string_view kIsSymbolicLink = "is a symbolic link";
inline constexpr std::string_view kIsNotDirectory = "is not a directory";
inline constexpr std::string_view kBelongsToAnotherUser = "belongs to another user";
inline constexpr std::string_view kWritableByOthers = "is writable by group or others";
inline constexpr std::string_view kIsNotRegularFile = "is not a regular file";
inline constexpr std::string_view kHasMoreThanOneLink = "has more than one link";
inline constexpr std::string_view kFolderRefusals[] = {kIsSymbolicLink, kIsNotDirectory, kBelongsToAnotherUser,
                                                       kWritableByOthers};
inline constexpr std::string_view kFileRefusals[] = {kIsSymbolicLink, kIsNotRegularFile, kHasMoreThanOneLink};
std::string refusal_text(std::string_view subject, std::string_view path, std::string_view reason);

// The temporary directory as the process sees it now: $TMPDIR when set and not empty.
std::string temp_dir();
std::string join_path(std::string dir, std::string_view name);
// Folder and name of a path made by join_path (a name holds no '/').
std::pair<std::string, std::string> split_path(const std::string& path);

// The folder with every missing parent, each made with bits 0700.
Status make_folders(const std::string& path);

// The folder with every missing parent made with bits 0700, and the folder itself made 0700
// also when it was there already (it must be a directory of our own, not a symbolic link).
Status make_private_folder(const std::string& path);

// Opens the folder (O_PATH, no link followed) and refuses it unless it is a directory of our
// own user that neither group nor others may write; `what` names it in refusals.
FileResult<Fd> open_safe_folder(const std::string& folder, std::string_view what = "update folder");

struct UpdateFolder {
  std::string path;
  Fd dir;  // as open_safe_folder gives it
};

// The folder `name` of the temporary directory, made when missing and checked as by
// open_safe_folder. When TMPDIR is unset or empty and /tmp/<name> is held by another user
// (any kind of entry), "<name>-<uid>" of /tmp is used instead, under the same checks: no
// other user can block the shared name.
FileResult<UpdateFolder> open_update_folder(std::string_view name);

// Removes `name` from the folder open at `dirfd` when it is still the file open at `fd`.
void remove_installer(int dirfd, const std::string& name, int fd);

// The text of a failed start of the installer open at `fd`, in `folder`: `error` as it is,
inline constexpr std::string_view kNoexecSuffix = " is on a file system mounted noexec";
// followed by ": <folder> is on a file system mounted noexec" when the start was refused
// (EACCES) and the file's file system is mounted noexec.
std::string start_error_text(std::string error, int fd, const std::string& folder);

// Opens `name` inside the checked folder with `flags` (plus O_NOFOLLOW); refuses a symbolic
// link, anything but a regular file, and a file with more than one link. O_TRUNC is applied
// only after those checks. `path` names the file in refusals.
FileResult<Fd> open_installer(int dirfd, const std::string& path, const std::string& name, int flags);

// Writes every byte, going on after short writes and retrying interrupted ones.
Status write_all(int fd, const char* data, std::size_t size);

}  // namespace zelvo
