#!/bin/bash
# Makes an AppImage of the program: the AppDir, its squashfs image, and the runtime in front.
#
#   appimage/make-appimage.sh RUNTIME PROGRAM OUTPUT [SOURCE=PATH ...]
#
# RUNTIME is the built runtime (build/appimage/runtime), PROGRAM a build of zelvo-webdesign
# (stripped on the way in), OUTPUT the AppImage to write. Each SOURCE=PATH adds a file at PATH
# inside the AppDir. Needs mksquashfs (squashfs-tools) and strip (binutils); works offline.
# The same inputs give the same bytes, whoever makes the image, when and under which umask:
# every time in the image is SOURCE_DATE_EPOCH (scripts/source-date-epoch.sh: the commit's time
# unless it is set), owners are root, modes are fixed, and mksquashfs writes the entries in name
# order without extended attributes.
set -euo pipefail
umask 022
if [[ $# -lt 3 ]]; then
  sed -n '2,10s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
runtime=$1 program=$2 output=$3
shift 3
app_id=io.zelvo.desktop.webdesign
epoch=$("$repo/scripts/source-date-epoch.sh" "$repo")

work=$(mktemp -d "${TMPDIR:-/tmp}/make-appimage.XXXXXX")
trap 'rm -rf "$work"' EXIT
appdir=$work/AppDir
share=$appdir/usr/share
mkdir -p "$appdir/usr/bin" "$share/applications" "$share/metainfo"

install -m 755 "$repo/appimage/AppRun" "$appdir/AppRun"
strip --strip-unneeded -o "$appdir/usr/bin/zelvo-webdesign" "$program"
chmod 755 "$appdir/usr/bin/zelvo-webdesign"
install -m 644 "$repo/packaging/$app_id.desktop" "$appdir/$app_id.desktop"
install -m 644 "$repo/packaging/$app_id.desktop" "$share/applications/$app_id.desktop"
install -m 644 "$repo/packaging/$app_id.metainfo.xml" "$share/metainfo/$app_id.metainfo.xml"
# hicolor size folder -> source icon, as the .deb installs them
for entry in 32x32=32x32.png 128x128=128x128.png 256x256=128x128@2x.png 512x512=icon.png; do
  install -D -m 644 "$repo/icons/${entry#*=}" "$share/icons/hicolor/${entry%%=*}/apps/$app_id.png"
done
install -m 644 "$repo/icons/128x128@2x.png" "$appdir/$app_id.png"
ln -s "$app_id.png" "$appdir/.DirIcon"
for extra in "$@"; do
  install -D -m 644 "${extra%%=*}" "$appdir/${extra#*=}"
done

# Whatever the umask of the tools above was: directories 755, files 644 or 755.
chmod -R u+rwX,go+rX,go-w "$appdir"
find "$appdir" -exec touch -h -d "@$epoch" {} +
# The times are given as options; mksquashfs refuses them while SOURCE_DATE_EPOCH is set.
env -u SOURCE_DATE_EPOCH mksquashfs "$appdir" "$work/image.squashfs" -root-owned -noappend -no-xattrs -quiet -no-progress \
  -comp zstd -Xcompression-level 19 -all-time "$epoch" -mkfs-time "$epoch" >/dev/null
mkdir -p "$(dirname "$output")"
cat "$runtime" "$work/image.squashfs" >"$work/out.AppImage"
chmod 755 "$work/out.AppImage"
mv -f "$work/out.AppImage" "$output"
