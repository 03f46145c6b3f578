#!/bin/bash
# Both package scripts refuse a development build, before they build anything.
#   tests/scripts/package_refuses_dev_build.sh [scratch dir]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/dev-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The AppImage script builds in OUTPUT_DIR/build, the .deb script in BUILD_DIR: one configured
# development build serves both.
cmake -S "$repo" -B "$work/build" -DZELVO_DEVELOPMENT=ON -DZELVO_BUILD_TESTS=OFF >"$work/configure.log" 2>&1
grep -q "ZELVO_DEVELOPMENT is on" "$work/configure.log" || { echo "configure did not warn"; exit 1; }
for run in "package-deb.sh $work/build" "package-appimage.sh $work"; do
  set -- $run
  if "$repo/scripts/$1" "$2" >"$work/out" 2>&1; then
    echo "$1 packaged a development build"; cat "$work/out"; exit 1
  fi
  grep -q "is a development build (ZELVO_DEVELOPMENT=ON)" "$work/out" || { echo "$1:"; cat "$work/out"; exit 1; }
done
# Nothing was built.
if find "$work/build" -name 'zelvo-webdesign' -type f | grep -q .; then echo "a program was built"; exit 1; fi
echo "both package scripts refuse a development build"
