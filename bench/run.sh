#!/bin/bash
# Runs a benchmark in the end-to-end test world (private network namespace, Xvfb; root).
#
#   ZELVO_E2E_BUILD=<build dir> bench/run.sh ipc|startup|speech|update|appimage [options]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export ZELVO_E2E_BUILD=${ZELVO_E2E_BUILD:-$here/../build}
case "${1:-}" in
  ipc) script=ipc_bench.py ;;
  startup) script=startup_bench.py ;;
  speech) script=speech_bench.py ;;
  appimage) script=appimage_bench.py ;;
  # Sets up its own namespace and display.
  update) shift; exec /usr/bin/python3 "$here/update_bench.py" --build "$ZELVO_E2E_BUILD" "$@" ;;
  *) echo "usage: $0 ipc|startup|speech|update|appimage [options]" >&2; exit 2 ;;
esac
shift
exec "$here/../tests/e2e/netns.sh" /usr/bin/python3 "$here/$script" "$@"
