#!/bin/bash
# Rebuilds a release from the checked-out commit and tells, file by file, whether the rebuilt
# bytes are the published ones.
#
#   scripts/verify-release.sh [--pubkey PUBLIC_KEY] [--build-dir DIR] [--rebuilt DIR] RELEASE_DIR
#
# RELEASE_DIR holds SHA256SUMS and, as downloaded, the files it lists (a file that is not there
# is checked by its line in SHA256SUMS alone). Check out the release's commit first (its
# .buildinfo names it). For every file of SHA256SUMS it prints one line:
#   match      NAME                   the rebuilt file is the published one
#   match      NAME (signed update)   the published file is the rebuilt one followed by the
#                                     update signature that scripts/sign-update.sh appends
#                                     (updates/NAME is compared with the rebuilt NAME)
#   DIFFERS    NAME                   the bytes differ (diffoscope, when installed, shows how)
#   CORRUPT    NAME                   the file in RELEASE_DIR is not the one SHA256SUMS lists
#   MISSING    NAME                   not in RELEASE_DIR, and its line is not the rebuilt file's
#   NOT BUILT  NAME                   the rebuild made no such file
#   OTHER ENV  NAME.buildinfo         this machine's Debian packages differ from the release
#                                     build's: the lines that differ follow (a different
#                                     toolchain gives different bytes)
# and exits with 0 when every installer matches.
#
# --pubkey also checks, with minisign, SHA256SUMS.minisig and the signature of each signed
# update against that public key. --build-dir keeps the rebuild there (default: a temporary
# folder); --rebuilt DIR compares with an earlier rebuild (scripts/release.sh DIR) instead of
# building. SOURCE_DATE_EPOCH need not be set: the rebuild takes the release's, from its
# .buildinfo (the commit's time unless the release build was given another).
set -euo pipefail
umask 022
usage() { sed -n '2,27s/^# \{0,1\}//p' "$0" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
pubkey="" work="" rebuilt=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --pubkey) [[ $# -ge 2 ]] || usage; pubkey=$2; shift 2 ;;
    --build-dir) [[ $# -ge 2 ]] || usage; work=$2; shift 2 ;;
    --rebuilt) [[ $# -ge 2 ]] || usage; rebuilt=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "verify-release.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[[ $# -eq 1 ]] || usage
release=$(cd "$1" && pwd)
say() { echo "verify-release.sh: $*" >&2; }
[[ -f $release/SHA256SUMS ]] || { say "$release has no SHA256SUMS"; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-verify.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# A signed update ends in SIG || LEN (4 bytes, little-endian) || "ZVMINSIG"; prints the length
# of what comes before the trailer, or nothing for a file without one.
unsigned_length() {
  local file=$1 size len
  size=$(stat -c %s "$file")
  (( size >= 12 )) || return 0
  [[ $(tail -c 8 "$file" | tr -d '\0') == ZVMINSIG ]] || return 0
  read -r -a bytes < <(tail -c 12 "$file" | head -c 4 | od -An -v -w4 -tu1)
  len=$(( bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24 ))
  if (( len == 0 || len > 4096 || len + 12 > size )); then
    say "$(basename "$file"): its update signature trailer is malformed (length $len)"
    echo -1
    return 0
  fi
  echo $(( size - 12 - len ))
}

# Where an AppImage's runtime ends and its squashfs image begins: the end of the ELF file's
# section headers (e_shoff + e_shnum * e_shentsize), read from its header, not by running it.
elf_end() {
  local -a h
  read -r -a h < <(od -An -v -tu1 -w24 -j 40 -N 24 "$1")
  local shoff=0 i
  for i in 7 6 5 4 3 2 1 0; do shoff=$(( shoff << 8 | h[i] )); done
  echo $(( shoff + (h[20] | h[21] << 8) * (h[18] | h[19] << 8) ))
}

# What diffoscope makes of two files that differ, when it is installed; an AppImage as its
# runtime and its image, which diffoscope then lists file by file.
show_difference() {
  command -v diffoscope >/dev/null || { echo "(install diffoscope to see how they differ)"; return 0; }
  local a=$1 b=$2
  if [[ $(head -c 4 "$a" | od -An -c | tr -d ' ') == 177ELF && $(head -c 4 "$b" | od -An -c | tr -d ' ') == 177ELF ]] &&
     [[ $(basename "$b") == *.AppImage ]]; then
    local ea eb
    ea=$(elf_end "$a") eb=$(elf_end "$b")
    head -c "$ea" "$a" >"$tmp/a.runtime"; tail -c +$((ea + 1)) "$a" >"$tmp/a.squashfs"
    head -c "$eb" "$b" >"$tmp/b.runtime"; tail -c +$((eb + 1)) "$b" >"$tmp/b.squashfs"
    diffoscope --text - --max-text-report-size 20000 "$tmp/a.runtime" "$tmp/b.runtime" 2>/dev/null || true
    diffoscope --text - --max-text-report-size 20000 "$tmp/a.squashfs" "$tmp/b.squashfs" 2>/dev/null || true
  else
    diffoscope --text - --max-text-report-size 20000 "$a" "$b" 2>/dev/null || true
  fi
}

if [[ -n $pubkey ]]; then
  command -v minisign >/dev/null || { say "minisign is not installed (Debian's package minisign)"; exit 1; }
  if [[ -f $release/SHA256SUMS.minisig ]] &&
     minisign -V -q -p "$pubkey" -m "$release/SHA256SUMS" -x "$release/SHA256SUMS.minisig"; then
    echo "signed     SHA256SUMS (SHA256SUMS.minisig, by $pubkey)"
  else
    echo "UNSIGNED   SHA256SUMS: SHA256SUMS.minisig is missing or not by $pubkey"
    exit 1
  fi
fi

buildinfo=$(cd "$release" && ls -- *.buildinfo 2>/dev/null | head -n 1 || true)
commit=$(git -C "$repo" rev-parse --verify HEAD^{commit})
if [[ -n $buildinfo ]]; then
  built_from=$(sed -n 's/^Commit: //p' "$release/$buildinfo")
  if [[ -n $built_from && $built_from != "$commit" ]]; then
    say "the release was built from commit $built_from, this checkout is at $commit; check that commit out first"
    exit 1
  fi
  if [[ -z ${SOURCE_DATE_EPOCH+set} ]]; then
    SOURCE_DATE_EPOCH=$(sed -n 's/^Source-Date-Epoch: //p' "$release/$buildinfo")
    [[ -n $SOURCE_DATE_EPOCH ]] && export SOURCE_DATE_EPOCH || unset SOURCE_DATE_EPOCH
  fi
fi

if [[ -z $rebuilt ]]; then
  rebuilt=$tmp/rebuilt
  args=()
  [[ -n $work ]] && args=(--build-dir "$work")
  say "rebuilding commit $commit"
  if ! "$repo/scripts/release.sh" "${args[@]}" "$rebuilt" >"$tmp/rebuild.log" 2>&1; then
    tail -n 40 "$tmp/rebuild.log" >&2
    say "the rebuild failed"
    exit 1
  fi
fi
rebuilt=$(cd "$rebuilt" && pwd)

failed=0
while read -r hash name; do
  [[ -n $name ]] || continue
  name=${name#\*}
  published=$release/$name
  signed=""
  if [[ -f $published ]]; then
    if [[ $(sha256sum "$published" | cut -d' ' -f1) != "$hash" ]]; then
      echo "CORRUPT    $name: not the file that SHA256SUMS lists"
      failed=1
      continue
    fi
    length=$(unsigned_length "$published")
    if [[ $length == -1 ]]; then
      echo "DIFFERS    $name: malformed update signature"
      failed=1
      continue
    elif [[ -n $length ]]; then
      signed=" (signed update)"
      head -c "$length" "$published" >"$tmp/unsigned"
      if [[ -n $pubkey ]]; then
        tail -c +$((length + 1)) "$published" | head -c -12 >"$tmp/sig"
        if ! minisign -V -q -p "$pubkey" -m "$tmp/unsigned" -x "$tmp/sig"; then
          echo "BAD SIG    $name: its update signature is not by $pubkey"
          failed=1
          continue
        fi
      fi
      hash=$(sha256sum "$tmp/unsigned" | cut -d' ' -f1)
      published=$tmp/unsigned
    fi
  fi
  # The rebuilt file of the same name; for a signed update (updates/NAME), the rebuilt NAME.
  mine=$rebuilt/$name
  [[ -z $signed && -f $mine ]] || mine=$rebuilt/$(basename "$name")
  if [[ ! -f $mine ]]; then
    echo "NOT BUILT  $name"
    failed=1
    continue
  fi
  if [[ $hash == $(sha256sum "$mine" | cut -d' ' -f1) ]]; then
    echo "match      $name$signed"
  elif [[ ! -f $published ]]; then
    echo "MISSING    $name: not in $release, and SHA256SUMS does not list the rebuilt bytes" \
         "(a signed update is checked from the file itself)"
    failed=1
  elif [[ $name == *.buildinfo ]]; then
    # Not a verdict on the installers: it tells why they may differ.
    echo "OTHER ENV  $name: the Debian packages here are not those of the release build:"
    diff "$published" "$mine" | sed -n 's/^< /  release: /p; s/^> /  here:    /p' || true
  else
    echo "DIFFERS    $name$signed"
    show_difference "$published" "$mine" | head -n 300 | sed 's/^/  /' || true
    failed=1
  fi
done <"$release/SHA256SUMS"

if (( failed )); then
  say "the rebuild of commit $commit differs from $release"
  exit 1
fi
say "every file of $release is what commit $commit builds"
