#!/bin/bash
# Signs an installer for the shell's self-update and writes the file the panel streams:
#   INSTALLER || SIG || LEN || MAGIC
# SIG is the minisign signature file of INSTALLER (prehashed, minisign's default) with the
# trusted comment "id=io.zelvo.desktop.webdesign version=VERSION", LEN its byte length as 4
# bytes little-endian, MAGIC the 8 bytes "ZVMINSIG".
#
#   scripts/sign-update.sh SECRET_KEY VERSION INSTALLER OUTPUT
#
# SECRET_KEY is a minisign secret key (minisign -G); one with a password asks for it on the
# terminal. VERSION is X.Y.Z and must be above the running program's version to be accepted.
# Needs minisign (Debian's package minisign).
set -euo pipefail
if [[ $# -ne 4 ]]; then
  sed -n '2,12s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
key=$1 version=$2 installer=$3 output=$4
if ! [[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]]; then
  echo "sign-update.sh: VERSION must be X.Y.Z: $version" >&2
  exit 2
fi
command -v minisign >/dev/null || { echo "sign-update.sh: minisign is not installed" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/sign-update.XXXXXX")
trap 'rm -rf "$work"' EXIT
# -S signs prehashed by default; the signature goes to a file of our own.
minisign -S -s "$key" -m "$installer" -x "$work/sig" -t "id=io.zelvo.desktop.webdesign version=$version" >/dev/null
len=$(stat -c %s "$work/sig")
if (( len > 4096 )); then
  echo "sign-update.sh: the signature is $len bytes, more than 4096" >&2
  exit 1
fi
{
  cat "$installer" "$work/sig"
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((len & 255)) $((len >> 8 & 255)) $((len >> 16 & 255)) $((len >> 24 & 255)))"
  printf 'ZVMINSIG'
} > "$work/out"
mv "$work/out" "$output"
