#!/bin/bash
# Type-checks, under strict and exactOptionalPropertyTypes, the page API declarations of the npm
# package (tests/typecheck/*.ts, whose `@ts-expect-error` lines are the mistakes they must
# catch) and the demo client (demo/demo.js), with TypeScript at the version pinned in
# tests/typecheck/package-lock.json, installed from the npm registry into a folder of its own.
#   scripts/typecheck.sh [work dir] [package dir]
#   (defaults: <repo>/build/typecheck and <repo>/build/npm/zelvo-webdesign-shell, which the
#   build's target npm-package makes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/typecheck}
package=$(cd "${2:-$root/build/npm/zelvo-webdesign-shell}" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
cp "$root/tests/typecheck/package.json" "$root/tests/typecheck/package-lock.json" "$work/"
# The lock's TypeScript is installed only when it is not there already.
if ! cmp -s "$work/package-lock.json" "$work/installed-lock.json" 2>/dev/null; then
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$work/package-lock.json" "$work/installed-lock.json"
fi
# The package is found by its name, as a panel's project finds it once installed.
mkdir -p "$work/types/@zelvo"
ln -sfn "$package" "$work/types/@zelvo/webdesign-shell"
cat > "$work/tsconfig.json" <<JSON
{
  "extends": "$root/tests/typecheck/tsconfig.json",
  "compilerOptions": {
    "paths": {
      "@zelvo/webdesign-shell": ["$package/index.d.ts"],
      "@zelvo/webdesign-shell/*": ["$package/*"]
    },
    "typeRoots": ["$work/types"]
  }
}
JSON
"$work/node_modules/.bin/tsc" -p "$work/tsconfig.json"
