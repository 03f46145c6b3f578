#!/bin/bash
# Builds the Debian package of zelvo-webdesign.
#
#   scripts/package-deb.sh [BUILD_DIR]      (default: <repo>/build-deb)
#
# Prints the path of the .deb, e.g. build-deb/zelvo-webdesign_1.0.0_amd64.deb; install it with
#   sudo apt-get install ./build-deb/zelvo-webdesign_1.0.0_amd64.deb
# The build answers the package-kind query with "deb".
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-deb}

# A development build is never packaged: its dev origins have the panel's grants.
refuse_development() {
  if grep -qsiE '^ZELVO_DEVELOPMENT:BOOL=(ON|TRUE|YES|Y|1)$' "$1/CMakeCache.txt"; then
    echo "$(basename "$0"): $1 is a development build (ZELVO_DEVELOPMENT=ON); packages are made from standard builds only" >&2
    exit 1
  fi
}
refuse_development "$build"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_TESTS=OFF -DZELVO_DPKG_BUILDFLAGS=ON -DZELVO_PACKAGE_KIND=deb
refuse_development "$build"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/zelvo-webdesign_*.deb
(cd "$build" && cpack -G DEB)
ls "$build"/zelvo-webdesign_*.deb
