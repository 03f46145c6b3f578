#!/bin/bash
# Installs, from Debian 12's archive, what the benchmarks need beyond scripts/install-deps.sh:
# the latency benchmark's delayed link (vde2: vde_switch, wirefilter) and its web server (nginx).
# bench/run.sh runs it first; it does nothing when all is there.
set -euo pipefail
exec "$(dirname "$0")/../scripts/install-deps.sh" vde2 nginx
