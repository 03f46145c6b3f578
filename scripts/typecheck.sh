#!/bin/bash
# Type-checks the demo client (demo/demo.js) against the page API declarations
# (docs/page-api.d.ts) with TypeScript at the version pinned in tests/typecheck/package-lock.json,
# installed from the npm registry into a folder of its own.
#   scripts/typecheck.sh [work dir]      (default: <repo>/build/typecheck)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/typecheck}
mkdir -p "$work"
cp "$root/tests/typecheck/package.json" "$root/tests/typecheck/package-lock.json" "$work/"
# The lock's TypeScript is installed only when it is not there already.
if ! cmp -s "$work/package-lock.json" "$work/installed-lock.json" 2>/dev/null; then
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$work/package-lock.json" "$work/installed-lock.json"
fi
"$work/node_modules/.bin/tsc" --noEmit --allowJs --checkJs -p "$root/tests/typecheck/tsconfig.json"
