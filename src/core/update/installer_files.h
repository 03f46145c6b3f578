// The update folder and its installer files: the folder is opened once without following links
// and every installer is reached through that handle, so that what is checked is what is used.
#pragma once

#include <string>
#include <string_view>

#include "core/system/safe_files.h"

namespace zelvo {

// Refusals read "<subject> is not safe: <path> <reason>" (safe_files.h).
inline constexpr std::string_view kUpdateFolderSubject = "update folder";
inline constexpr std::string_view kInstallerFileSubject = "installer file";
inline constexpr std::string_view kIsNotRegularFile = "is not a regular file";
inline constexpr std::string_view kHasMoreThanOneLink = "has more than one link";
inline constexpr std::string_view kFileRefusals[] = {kIsSymbolicLink, kIsNotRegularFile, kHasMoreThanOneLink};

struct UpdateFolder {
  std::string path;
  Fd dir;  // as open_safe_folder gives it
};

// The folder `name` of the temporary directory, made when missing and checked as by
// open_safe_folder. When that name is held by another user (any kind of entry), "<name>-<uid>"
// is used instead, and when that one is too, a fresh folder "<name>-<uid>-XXXXXX" made with
// mkdtemp for the rest of the run, all under the same checks: no other user can block updates.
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

}  // namespace zelvo
