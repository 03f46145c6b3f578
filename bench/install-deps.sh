#!/bin/bash
# Installs, from Debian 12's archive, what the benchmarks need beyond scripts/install-deps.sh:
# the latency benchmark's delayed link (vde2: vde_switch, wirefilter) and its web server (nginx).
# bench/run.sh runs it first; it does nothing when all is there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/../scripts/install-deps.sh"
packages=(vde2 nginx)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
