#!/bin/bash
# Installs, from Debian 12's archive, everything the shell needs to build, run and be tested,
# and the packages named as arguments.
set -euo pipefail
packages=(
  # build; gettext: msgfmt compiles the catalogues of the program's texts
  build-essential cmake pkg-config gettext
  libgtk-3-dev libwebkit2gtk-4.1-dev libenchant-2-dev libbrotli-dev nlohmann-json3-dev libidn2-dev
  libgtest-dev googletest
  # signed updates: libsodium (linked statically), OpenSSL's libcrypto (BLAKE2b) and minisign
  # (only to sign: scripts, tests, the demo)
  libsodium-dev libssl-dev minisign
  # fuzzing and the sanitizer build: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # the AppImage: its runtime (static squashfuse, libfuse3 and decompressors), mksquashfs, FUSE
  libsquashfuse-dev libfuse3-dev zlib1g-dev liblzma-dev liblzo2-dev liblz4-dev libzstd-dev
  squashfs-tools fuse3
  # run: speech, the desktop's opener, the engine's sandbox, spelling dictionaries
  speech-dispatcher speech-dispatcher-espeak-ng espeak-ng xdg-utils bubblewrap xdg-dbus-proxy
  hunspell-en-us myspell-fa
  # tests: bridge tests, end-to-end harness, display, test hosts, validators
  nodejs python3 xvfb xauth openbox x11-utils xdotool imagemagick dbus dbus-x11 openssl iproute2 util-linux procps
  desktop-file-utils appstream lintian dpkg-dev file
  # accessibility tests: an AT-SPI bus and its Python client
  at-spi2-core gir1.2-atspi-2.0 python3-gi python3-pyatspi
  # reproducible releases: a second build under a clock a day later and another locale, and
  # what differs when it differs
  faketime locales diffoscope-minimal
  # the window's app id under a headless Wayland compositor
  sway
  # benchmarks: the browser that start-up is measured against
  chromium
)
# npm: the TypeScript check of the demo client. Some Node.js builds bring their own npm, which
# Debian's npm package would conflict with.
command -v npm >/dev/null || packages+=(npm)
# Callers may name more (the benchmarks' extras).
packages+=("$@")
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
