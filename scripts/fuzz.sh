#!/bin/bash
# Builds core, the unit tests and the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs every target for the given time with its seed corpus.
#   scripts/fuzz.sh [seconds per target, default 30] [build dir, default <repo>/build-fuzz]
# A finding fails the run; its input is printed (hex and base64) and kept in <build>/findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build=$(realpath -m "${2:-$root/build-fuzz}")
"$root/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZELVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

targets=(url base64 url_pattern glob installer_name commands update_signature)
findings=$build/findings
rm -rf "$findings"
mkdir -p "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${targets[@]}"; do
  # New inputs go to the build folder; the seeds in the repository stay as they are. Paths are
  # absolute because a target may change its working folder.
  work=$build/corpus/$t
  mkdir -p "$work"
  echo "== fuzz_$t for ${seconds}s"
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
       -artifact_prefix="$findings/$t-" "$work" "$root/fuzz/corpus/$t" </dev/null; then
    failed+=("$t")
  fi
done
shopt -s nullglob
for f in "$findings"/*; do
  echo "== finding $f ($(stat -c %s "$f") bytes)"
  head -c 4096 "$f" | od -A x -t x1z | head -n 64
  echo "base64: $(head -c 4096 "$f" | base64 -w0)"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
