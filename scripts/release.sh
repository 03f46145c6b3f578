#!/bin/bash
# Builds a release of the checked-out commit: everything a release publishes, in OUT_DIR.
#
#   scripts/release.sh [--sign SECRET_KEY] [--build-dir DIR] OUT_DIR
#
# OUT_DIR (new or empty) gets:
#   zelvo-webdesign_<version>_amd64.deb           the Debian package (scripts/package-deb.sh)
#   Zelvo-webdesign-<version>-x86_64.AppImage     the AppImage (scripts/package-appimage.sh)
#   zelvo-webdesign-shell-<version>.tgz           the npm package of the page API for the panel's
#                                                 developers (npm pack of the build's
#                                                 npm/zelvo-webdesign-shell; not published to a
#                                                 registry)
#   zelvo-webdesign_<version>_amd64.buildinfo     the commit, SOURCE_DATE_EPOCH and the Debian
#                                                 packages the build drew on, with versions
#   SHA256SUMS                                    the SHA-256 of each of these, as published
# and with --sign SECRET_KEY (a minisign secret key; one with a password asks for it on the
# terminal, once a file) also
#   updates/<the two installers>                  the signed updates that the panel serves:
#                                                 each installer followed by
#                                                 scripts/sign-update.sh's trailer (its
#                                                 signature, for this program and <version>);
#                                                 SHA256SUMS lists them too
#   SHA256SUMS.minisig                            a minisign signature of SHA256SUMS.
# The installers themselves stay as built: apt reads no .deb with bytes after its last member
# (dpkg does), and a download is checked through SHA256SUMS and its signature.
#
# The build is of the commit alone: its files are exported with git archive into DIR/src
# (default: a temporary folder, removed afterwards), and changes that are not committed do not
# reach it. Every time in the installers is SOURCE_DATE_EPOCH: the commit's time unless it is
# set (the npm tarball has npm pack's own fixed time, 1985-10-26 08:15 UTC). The same commit
# built on Debian 12 with the same packages gives the same bytes;
# scripts/verify-release.sh checks a release that way.
set -euo pipefail
umask 022
usage() { sed -n '2,32s/^# \{0,1\}//p' "$0" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
key="" work=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --sign) [[ $# -ge 2 ]] || usage; key=$2; shift 2 ;;
    --build-dir) [[ $# -ge 2 ]] || usage; work=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "release.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[[ $# -eq 1 ]] || usage
out=$1
say() { echo "release.sh: $*" >&2; }

command -v npm >/dev/null || { say "npm is not installed (scripts/install-deps.sh installs it)"; exit 1; }
if [[ -n $key ]]; then
  [[ -r $key ]] || { say "cannot read the secret key $key"; exit 1; }
  command -v minisign >/dev/null || { say "minisign is not installed (Debian's package minisign)"; exit 1; }
  key=$(cd "$(dirname "$key")" && pwd)/$(basename "$key")
fi
if [[ -e $out && -n $(ls -A "$out") ]]; then
  say "$out is not empty; a release goes into a new or empty folder"
  exit 1
fi
commit=$(git -C "$repo" rev-parse --verify HEAD^{commit})
if [[ -n $(git -C "$repo" status --porcelain --untracked-files=normal) ]]; then
  say "note: the working tree has changes that are not committed; the release is of commit $commit without them"
fi
SOURCE_DATE_EPOCH=$("$repo/scripts/source-date-epoch.sh" "$repo")
export SOURCE_DATE_EPOCH

# One version everywhere: the package's (the changelog), the build's (CMake), the program's own
# text and the metainfo's newest release.
version=$(git -C "$repo" show "$commit:packaging/changelog" | head -n 1 | sed -n 's/^[^ ]* (\([^)]*\)).*/\1/p')
cmake_version=$(git -C "$repo" show "$commit:CMakeLists.txt" | sed -n 's/^project([^ ]* VERSION \([^ )]*\).*/\1/p')
program_version=$(git -C "$repo" grep -h -o 'kVersion = "[^"]*"' "$commit" -- src | sed 's/.*"\(.*\)"/\1/' | sort -u)
metainfo_version=$(git -C "$repo" show "$commit:packaging/io.zelvo.desktop.webdesign.metainfo.xml" |
                   sed -n 's/.*<release version="\([^"]*\)".*/\1/p' | head -n 1)
if [[ -z $version || $cmake_version != "$version" || $program_version != "$version" || $metainfo_version != "$version" ]]; then
  say "the versions disagree: packaging/changelog '$version', CMakeLists.txt '$cmake_version'," \
      "the program's kVersion '$program_version', the metainfo's newest release '$metainfo_version'"
  exit 1
fi

if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-release.XXXXXX")
  trap 'rm -rf "$work"' EXIT
else
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
fi
src=$work/src
rm -rf "$src"
mkdir -p "$src"
git -C "$repo" archive --format=tar "$commit" | tar -x -C "$src" --no-same-owner --no-same-permissions

say "building commit $commit (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH) in $work"
deb=$("$src/scripts/package-deb.sh" "$work/deb" | tail -n 1)
appimage=$("$src/scripts/package-appimage.sh" "$work/appimage" | tail -n 1)

# The npm tarball, packed from the .deb build's package folder. npm pack fixes the entries'
# times, owners and order and writes no time in the gzip header, but keeps the files' modes:
# they are set here, whatever the umask. npm reads no configuration of the user's (a config
# and a cache of its own, none from the environment, no NODE_OPTIONS), runs no scripts and
# stays offline.
npm_dir=$work/npm
rm -rf "$npm_dir"
mkdir -p "$npm_dir/package" "$npm_dir/home" "$npm_dir/out"
cp -R "$work/deb/npm/zelvo-webdesign-shell/." "$npm_dir/package/"
chmod -R u+rwX,go+rX,go-w "$npm_dir/package"
: >"$npm_dir/userconfig"
: >"$npm_dir/globalconfig"
npm_unset=()
while IFS= read -r name; do npm_unset+=(-u "$name"); done < <(env | sed -n 's/^\(npm_config_[^=]*\)=.*/\1/Ip')
(cd "$npm_dir/package" &&
  env "${npm_unset[@]}" -u NODE_OPTIONS HOME="$npm_dir/home" npm_config_userconfig="$npm_dir/userconfig" \
      npm_config_globalconfig="$npm_dir/globalconfig" npm_config_cache="$npm_dir/cache" npm_config_offline=true \
      npm_config_ignore_scripts=true npm_config_update_notifier=false npm_config_loglevel=error \
      npm pack --pack-destination "$npm_dir/out" . >/dev/null)
tarball=$npm_dir/out/zelvo-webdesign-shell-$version.tgz
[[ -f $tarball ]] || { say "npm pack made no $(basename "$tarball"): $(ls "$npm_dir/out")"; exit 1; }

# The Debian packages of node and npm, whose tar and gzip writers make the npm tarball's bytes.
if ! npm_packages=$(dpkg-query -S "$(readlink -f "$(command -v node)")" "$(readlink -f "$(command -v npm)")" |
                    cut -d: -f1 | sort -u); then
  say "node or npm is not from a Debian package: the .buildinfo cannot name what made the npm tarball"
  exit 1
fi
buildinfo=$work/zelvo-webdesign_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).buildinfo
{
  echo "Source: zelvo-webdesign"
  echo "Version: $version"
  echo "Commit: $commit"
  echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
  echo "Build-Architecture: $(dpkg-architecture -qDEB_BUILD_ARCH)"
  echo "Installed-Build-Depends:"
  # What install-deps.sh installs for the build and the packages, node's and npm's, and all
  # they depend on.
  "$src/scripts/build-environment.py" build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev \
    libenchant-2-dev libbrotli-dev nlohmann-json3-dev libidn2-dev libsodium-dev libssl-dev libsquashfuse-dev libfuse3-dev \
    zlib1g-dev liblzma-dev liblzo2-dev liblz4-dev libzstd-dev squashfs-tools dpkg-dev binutils gettext \
    $npm_packages |
    sed 's/^/ /; $!s/$/,/'
} >"$buildinfo"

mkdir -p "$out"
published=("$(basename "$deb")" "$(basename "$appimage")" "$(basename "$tarball")" "$(basename "$buildinfo")")
cp "$deb" "$appimage" "$tarball" "$buildinfo" "$out/"
chmod 644 "$out/$(basename "$deb")" "$out/$(basename "$tarball")" "$out/$(basename "$buildinfo")"
chmod 755 "$out/$(basename "$appimage")"
if [[ -n $key ]]; then
  mkdir -p "$out/updates"
  for file in "$deb" "$appimage"; do
    "$src/scripts/sign-update.sh" "$key" "$version" "$file" "$out/updates/$(basename "$file")"
    chmod --reference="$out/$(basename "$file")" "$out/updates/$(basename "$file")"
    published+=("updates/$(basename "$file")")
  done
fi
(cd "$out" && sha256sum -- "${published[@]}" >SHA256SUMS)
if [[ -n $key ]]; then
  minisign -S -s "$key" -m "$out/SHA256SUMS" -x "$out/SHA256SUMS.minisig" \
    -t "zelvo-webdesign $version, commit $commit" >/dev/null
fi
(cd "$out" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
