#!/bin/bash
# Runs a benchmark in the end-to-end test world (private network namespace, Xvfb; root).
#
#   ZELVO_E2E_BUILD=<build dir> bench/run.sh all|ipc|startup|speech|update|signed|appimage|latency|idle [options]
#
# `all` runs the four and prints one table of every figure beside its floors; `latency` starts
# the panel over a link delayed 50 ms each way (cold and warm, HTTP/1.1 and HTTP/2); `idle`
# leaves the shell and Chromium --app on one page for some minutes side by side. Each
# benchmark's --help lists its options; ZELVO_BENCH_CPUS (or --cpus) picks the CPUs that
# the measured programs share. What the benchmarks need is installed first (bench/install-deps.sh;
# ZELVO_BENCH_NO_INSTALL=1 skips that).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export ZELVO_E2E_BUILD=${ZELVO_E2E_BUILD:-$here/../build}
case "${1:-}" in
  all) script=all_bench.py ;;
  ipc) script=ipc_bench.py ;;
  startup) script=startup_bench.py ;;
  speech) script=speech_bench.py ;;
  appimage) script=appimage_bench.py ;;
  update) script=update_bench.py ;;
  signed) script=update_signed_bench.py ;;
  latency) script=latency_bench.py ;;
  idle) script=idle_bench.py ;;
  *) echo "usage: $0 all|ipc|startup|speech|update|signed|appimage|latency|idle [options]" >&2; exit 2 ;;
esac
shift
[[ -n "${ZELVO_BENCH_NO_INSTALL:-}" ]] || "$here/install-deps.sh" >&2
exec "$here/../tests/e2e/netns.sh" /usr/bin/python3 "$here/$script" "$@"
