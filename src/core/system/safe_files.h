// Folders and files of our own, handled so that what is checked is what is used: a folder is
// opened once without following links and every file is reached through that handle.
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
inline constexpr std::string_view kIsSymbolicLink = "is a symbolic link";
inline constexpr std::string_view kIsNotDirectory = "is not a directory";
inline constexpr std::string_view kBelongsToAnotherUser = "belongs to another user";
inline constexpr std::string_view kWritableByOthers = "is writable by group or others";
inline constexpr std::string_view kFolderRefusals[] = {kIsSymbolicLink, kIsNotDirectory, kBelongsToAnotherUser,
                                                       kWritableByOthers};
std::string refusal_text(std::string_view subject, std::string_view path, std::string_view reason);
// The refusal of `path` (any bytes, shown as text) and the system's word for `err`.
FileError refused_file(std::string_view subject, const std::string& path, std::string_view reason);
FileError file_system_error(int err);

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
FileResult<Fd> open_safe_folder(const std::string& folder, std::string_view what);

// Writes every byte, going on after short writes and retrying interrupted ones.
Status write_all(int fd, const char* data, std::size_t size);

}  // namespace zelvo
