#!/bin/bash
# Runs the end-to-end tests under Xvfb in a private network namespace (root).
#
#   ZELVO_E2E_BUILD=<build dir> tests/e2e/run.sh [unittest options, e.g. -k origin]
#   tests/e2e/run.sh -p test_shell.py     # one file: what its ctest entry e2e_shell runs
#
# ZELVO_E2E_BUILD defaults to <repo>/build. ZELVO_E2E_SHELL and ZELVO_E2E_BARE
# override the paths of zelvo-webdesign and bench/bare-webview.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export ZELVO_E2E_BUILD=${ZELVO_E2E_BUILD:-$here/../../build}
exec "$here/netns.sh" /usr/bin/python3 -m unittest discover -s "$here" -t "$here" -p 'test_*.py' -v "$@"
