#!/bin/bash
# Installs what is missing, builds and starts the shell.
#   scripts/run.sh                                  the demo panel, served from the shell itself
#   scripts/run.sh -DZELVO_PANEL_URL=https://...    the standard build, on that panel address
# Further -D options (ZELVO_PANEL_HOST, ZELVO_PRODUCT_DOMAIN) go to CMake as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/scripts/install-deps.sh"
target=zelvo-webdesign-demo
for arg in "$@"; do
  case "$arg" in -DZELVO_PANEL_URL=*) target=zelvo-webdesign ;; esac
done
cmake -S "$root" -B "$build" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$target"
exec "$build/$target"
