// An update replaces the AppImage that the user runs.
//
// The program saves a downloaded update in the folder zelvo-update of the temporary folder
// and starts it from there; the environment it hands down names, in APPIMAGE, the AppImage
// that the program itself was started from. The new image puts a copy of itself in place of
// that file, so that the menu entry, the desktop's launcher and the user's own shortcuts start
// the new version from then on.
#pragma once

#include <optional>
#include <string>

namespace appimage {

struct ReplaceRequest {
  int self_fd = -1;            // this image, open for reading
  std::string self_path;       // where this image lies
  std::string desktop_entry;   // the desktop entry at the root of this image
};

// The update folder: zelvo-update in $TMPDIR, or in /tmp when TMPDIR is unset or empty.
std::string update_folder();

// Whether the file at `path` lies in the update folder, or, with TMPDIR unset or empty, in
// /tmp/zelvo-update-<uid>: the program's own folder when another user holds /tmp/zelvo-update.
bool in_update_folder(const std::string& path);

// When this image lies in the update folder and $APPIMAGE names another AppImage with the
// same desktop entry, copies this image beside it, with its owner and its mode less the
// set-user and set-group bits, and renames the copy over it. Returns the replaced file's path,
// or nothing when there was nothing to replace or the replacement failed; on failure the old
// file is left as it was and the copy removed.
std::optional<std::string> replace_started_image(const ReplaceRequest& self);

}  // namespace appimage
