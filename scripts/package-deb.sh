#!/bin/bash
# Builds the Debian package of zelvo-webdesign.
#
#   scripts/package-deb.sh [BUILD_DIR]      (default: <repo>/build-deb)
#
# Prints the path of the .deb, e.g. build-deb/zelvo-webdesign_1.0.0_amd64.deb; install it with
#   sudo apt-get install ./build-deb/zelvo-webdesign_1.0.0_amd64.deb
# The build answers the package-kind query with "deb".
#
# The same commit gives the same bytes, wherever it is checked out and built, by whom, when and
# under which umask, locale or time zone (on Debian 12 with the same packages installed):
# every time in the package is SOURCE_DATE_EPOCH (scripts/source-date-epoch.sh: the commit's
# time unless it is set), owners are root, modes are fixed, and the package is put together
# by dpkg-deb, which writes its members in name order and compresses them without time stamps.
# The metadata is packaging/control and packaging/changelog (whose version is the package's).
set -euo pipefail
umask 022
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-deb}
SOURCE_DATE_EPOCH=$("$repo/scripts/source-date-epoch.sh" "$repo")
export SOURCE_DATE_EPOCH
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

# A development build is never packaged: its dev origins have the panel's grants.
refuse_development() {
  if grep -qsiE '^ZELVO_DEVELOPMENT:BOOL=(ON|TRUE|YES|Y|1)$' "$1/CMakeCache.txt"; then
    echo "$(basename "$0"): $1 is a development build (ZELVO_DEVELOPMENT=ON); packages are made from standard builds only" >&2
    exit 1
  fi
}
refuse_development "$build"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_TESTS=OFF -DZELVO_DPKG_BUILDFLAGS=ON \
  -DZELVO_PACKAGE_KIND=deb >/dev/null
refuse_development "$build"
cmake --build "$build" -j"$jobs"

package=zelvo-webdesign
version=$(dpkg-parsechangelog -l "$repo/packaging/changelog" -SVersion)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$build/${package}_${version}_${arch}.deb
root=$build/deb-root
meta=$build/deb-meta
rm -rf "$root" "$meta" "$deb"
DESTDIR=$root cmake --install "$build" --prefix /usr --strip >/dev/null
# Whatever the umask of the build's own tools was: directories 755, files 644 or 755.
chmod -R u+rwX,go+rX,go-w "$root"

# dpkg-shlibdeps and dpkg-gencontrol work in a source tree of their own: debian/ with the
# control file and the changelog.
mkdir -p "$meta/debian" "$root/DEBIAN"
cp "$repo/packaging/control" "$meta/debian/control"
cp "$repo/packaging/changelog" "$meta/debian/changelog"
elves=()
while IFS= read -r -d '' file; do
  [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == 177ELF ]] && elves+=("-e$file")
done < <(find "$root/usr" -type f -print0 | LC_ALL=C sort -z)
(cd "$meta" && dpkg-shlibdeps -Tdebian/substvars "${elves[@]}")
(cd "$meta" && dpkg-gencontrol -p"$package" -P"$root" -Tdebian/substvars)
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

# dpkg-deb clamps the times of the entries to SOURCE_DATE_EPOCH and stamps its members with it;
# the tree's own times are set to it too, so that a look at the tree shows what the package holds.
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz -z6 --threads-max=1 --build "$root" "$deb" >/dev/null
ls "$deb"
