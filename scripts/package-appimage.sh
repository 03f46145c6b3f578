#!/bin/bash
# Builds the AppImage of zelvo-webdesign, offline, from Debian packages only.
#
#   scripts/package-appimage.sh [OUTPUT_DIR]      (default: <repo>/build-appimage)
#
# Prints the path of OUTPUT_DIR/Zelvo-webdesign-1.0.0-x86_64.AppImage; the build itself goes to
# OUTPUT_DIR/build. Start the AppImage as it is (chmod +x, then run it); it needs GTK 3 and
# WebKitGTK 4.1 from the host, and FUSE (else it extracts itself to a temporary folder).
# The program inside answers the package-kind query with "AppImage".
#
# The same commit gives the same bytes wherever it is checked out and built, by whom, when and
# under which umask, locale or time zone (on Debian 12 with the same packages installed); see
# appimage/make-appimage.sh. Its times are SOURCE_DATE_EPOCH, the commit's time unless it is set.
set -euo pipefail
umask 022
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$repo/build-appimage}
mkdir -p "$out"
out=$(cd "$out" && pwd)
build=$out/build

# A development build is never packaged: its dev origins have the panel's grants.
refuse_development() {
  if grep -qsiE '^ZELVO_DEVELOPMENT:BOOL=(ON|TRUE|YES|Y|1)$' "$1/CMakeCache.txt"; then
    echo "$(basename "$0"): $1 is a development build (ZELVO_DEVELOPMENT=ON); packages are made from standard builds only" >&2
    exit 1
  fi
}
refuse_development "$build"
SOURCE_DATE_EPOCH=$("$repo/scripts/source-date-epoch.sh" "$repo")
export SOURCE_DATE_EPOCH
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_TESTS=OFF -DZELVO_DPKG_BUILDFLAGS=ON -DZELVO_PACKAGE_KIND=AppImage >/dev/null
refuse_development "$build"
name=Zelvo-webdesign-1.0.0-x86_64.AppImage
# Made afresh each time: its times follow SOURCE_DATE_EPOCH, which the build does not track.
rm -f "$build/$name"
cmake --build "$build" -j"$jobs" --target appimage
cp -f "$build/$name" "$out/$name.tmp"
mv -f "$out/$name.tmp" "$out/$name"
ls "$out/$name"
