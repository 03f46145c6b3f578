#!/bin/bash
# Builds everything and runs every test: unit tests, bridge tests and, as root, the
# end-to-end tests under Xvfb with https test hosts in a private network namespace.
#   scripts/test.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
cd "$build"
# Each end-to-end entry has its own namespace and display, so entries run side by side.
jobs=$(nproc)
ctest --output-on-failure --timeout 900 -j"$((jobs < 8 ? jobs : 8))"
