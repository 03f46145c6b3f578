#!/bin/bash
# Checks that a release is reproducible: rebuilds it from this commit under other conditions
# and fails when any byte differs, then checks that a given SOURCE_DATE_EPOCH is honoured.
#
#   scripts/check-reproducible.sh RELEASE_DIR
#
# RELEASE_DIR is what scripts/release.sh made of this checkout's commit (CI: under CI's own
# conditions, with SOURCE_DATE_EPOCH unset). The second build, by scripts/verify-release.sh:
#   - from another clone, at a path with a blank in it, and another build folder;
#   - as another user (nobody, when this runs as root), with umask 077;
#   - with TZ=Pacific/Kiritimati (UTC+14) and LC_ALL=fa_IR.UTF-8 (made here with localedef);
#   - a day later by the clock (faketime +1d), so that a time taken from the clock shows;
#   - on half the CPUs with fewer build jobs, under another host name (as root);
#   - with SOURCE_DATE_EPOCH set, from the release's .buildinfo, where the first build took it
#     from the commit: the release's value must be the commit's time.
# Then the packages are made again from that build with another SOURCE_DATE_EPOCH, and every
# time in them must be that one. Needs faketime; diffoscope shows a difference when installed.
set -euo pipefail
umask 022
repo=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -eq 1 ]] || { sed -n '2,17s/^# \{0,1\}//p' "$0" >&2; exit 2; }
release=$(cd "$1" && pwd)
say() { echo "check-reproducible.sh: $*" >&2; }
command -v faketime >/dev/null || { say "faketime is not installed (Debian's package faketime)"; exit 1; }
started=$(date +%s)

commit=$(git -C "$repo" rev-parse HEAD)
commit_time=$(git -C "$repo" log -1 --format=%ct HEAD)
buildinfo=$(ls "$release"/*.buildinfo)
release_epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$buildinfo")
if [[ -z ${SOURCE_DATE_EPOCH+set} && $release_epoch != "$commit_time" ]]; then
  say "the release's SOURCE_DATE_EPOCH is $release_epoch, the commit's time $commit_time"
  exit 1
fi
echo "== the release: commit $commit, SOURCE_DATE_EPOCH $release_epoch"
sed 's/^/  /' "$release/SHA256SUMS"

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
checkout="$work/another checkout"
git clone -q --no-hardlinks "$repo" "$checkout"
git -C "$checkout" checkout -q --detach "$commit"
# A copy of the release that the other user can read, wherever this checkout lies.
published=$work/published
cp -a "$release" "$published"
runas=()
if [[ $(id -u) -eq 0 ]]; then
  chown -R nobody:nogroup "$work"
  runas=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  user=nobody
else
  user=$(id -un)
fi

locales=$work/locales
locale=fa_IR.UTF-8
mkdir -p "$locales"
if ! localedef -i fa_IR -f UTF-8 "$locales/$locale" >/dev/null 2>&1; then
  say "note: cannot make the locale $locale (Debian's package locales); the second build runs under C.UTF-8"
  locale=C.UTF-8
fi
# The first half of the CPUs this may run on.
cpus=$(nproc)
half_list=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(",".join(map(str, c[:max(1, len(c) // 2)])))')
half=$(( cpus > 1 ? cpus / 2 : 1 ))
jobs=$(( half > 4 ? 4 : half ))
hostname_change=() host=""
if [[ $(id -u) -eq 0 ]] && unshare --uts true 2>/dev/null; then
  hostname_change=(unshare --uts sh -c 'hostname another-builder.invalid && exec "$@"' sh)
  host=", host name another-builder.invalid"
fi

echo "== the second build: $user, umask 077, TZ=Pacific/Kiritimati, LC_ALL=$locale, faketime +1d," \
     "$half of $cpus CPUs with $jobs jobs$host, SOURCE_DATE_EPOCH from the .buildinfo, in '$checkout'"
second_started=$(date +%s)
status=0
(
  umask 077
  exec "${hostname_change[@]}" taskset -c "$half_list" "${runas[@]}" \
    env -u SOURCE_DATE_EPOCH HOME="$work" TMPDIR="$work" TZ=Pacific/Kiritimati LOCPATH="$locales" LC_ALL="$locale" \
        CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
    faketime -f +1d "$checkout/scripts/verify-release.sh" --build-dir "$work/build here" "$published"
) || status=$?
second_took=$(( $(date +%s) - second_started ))
echo "== the second build's packages ($second_took s):"
(cd "$work/build here" && sha256sum deb/*.deb appimage/*.AppImage | sed 's|  [a-z]*/|  |; s/^/  /')
if (( status != 0 )); then
  say "the second build differs from the release"
  exit 1
fi

# Another SOURCE_DATE_EPOCH: the packages made from the same build carry that time everywhere.
other=$(( commit_time - 400 * 86400 - 12345 ))
echo "== SOURCE_DATE_EPOCH=$other is honoured"
for script in package-deb.sh package-appimage.sh; do
  dir=deb
  [[ $script == package-appimage.sh ]] && dir=appimage
  (umask 077; exec "${runas[@]}" env SOURCE_DATE_EPOCH=$other HOME="$work" TMPDIR="$work" \
     "$work/build here/src/scripts/$script" "$work/build here/$dir" >/dev/null 2>&1)
done
deb=$(ls "$work/build here/deb/"*.deb)
appimage=$(ls "$work/build here/appimage/"*.AppImage)
times=$work/times
{
  # ar's members, then every entry of both tar members, as seconds since 1970.
  python3 - "$deb" <<'EOF'
import io, sys, tarfile
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"!<arch>\n"
at = 8
while at + 60 <= len(data):
    header = data[at:at + 60]
    name, mtime, size = header[:16].decode().strip(), int(header[16:28]), int(header[48:58])
    print(f"deb:{name} {mtime}")
    body = data[at + 60:at + 60 + size]
    if name.startswith(("control.tar", "data.tar")):
        with tarfile.open(fileobj=io.BytesIO(body)) as tar:
            for member in tar.getmembers():
                print(f"deb:{name}:{member.name} {member.mtime}")
    at += 60 + size + (size & 1)
EOF
  offset=$("$appimage" --appimage-offset)
  python3 - "$appimage" "$offset" <<'EOF'
import struct, sys
with open(sys.argv[1], "rb") as f:
    f.seek(int(sys.argv[2]))
    superblock = f.read(96)
assert superblock[:4] == b"hsqs"
print(f"AppImage:mkfs-time {struct.unpack_from('<I', superblock, 8)[0]}")
EOF
  rm -rf "$work/extracted"
  unsquashfs -q -o "$offset" -d "$work/extracted" "$appimage" >/dev/null
  (cd "$work/extracted" && find . -printf 'AppImage:%p %Ts\n')
} >"$times"
wrong=$(awk -v t="$other" '$NF != t' "$times")
if [[ -n $wrong ]]; then
  say "times other than SOURCE_DATE_EPOCH=$other:"
  echo "$wrong" | head -n 20 >&2
  exit 1
fi
echo "  $(wc -l <"$times") times in the .deb and the AppImage, all $other"
echo "== reproducible: $(( $(date +%s) - started )) s in all"
