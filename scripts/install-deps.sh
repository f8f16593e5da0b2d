#!/usr/bin/env bash
# Installs what building, running and testing Tolvesk needs on Debian
# (chromium for the test of the WebSocket door in a real browser, openssl
# for the test certificates of the network host's TLS test, Qt's
# translations and the colour emoji font for the tests of their use).
# Needs root (uses sudo when it is not root). Skips apt when all is there.
# With --quality also what the sanitizer, fuzzing and Windows (mingw-w64 and
# Wine) runs need; with --windows what building the Windows zip needs.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-websockets-dev qt6-translations-l10n
  fonts-ipafont-gothic fonts-noto-color-emoji locales
  nlohmann-json3-dev
  openssl ca-certificates
  xvfb xdotool x11-apps
  chromium
)
if [ "${1:-}" = "--quality" ]; then
  packages+=(clang libclang-rt-14-dev g++-mingw-w64-x86-64-posix wine wine64)
fi
# With --package also what building and checking the Debian package needs
# (scripts/package-deb.sh).
if [ "${1:-}" = "--package" ]; then
  packages+=(dpkg-dev file lintian desktop-file-utils appstream)
fi
# With --windows what building the Windows zip needs (scripts/package-windows.sh).
if [ "${1:-}" = "--windows" ]; then
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 zip)
fi
# With --screenshots what the screenshot scripts need besides (ImageMagick
# for writing and comparing the pictures; scripts/screenshot*.sh).
if [ "${1:-}" = "--screenshots" ]; then
  packages+=(imagemagick)
fi
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The fonts' tests run once more with LANG=ja_JP.UTF-8, as a Japanese
# desktop has it; the locale is generated as such a desktop has it too.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  if grep -q '^# *ja_JP.UTF-8 UTF-8' /etc/locale.gen; then
    "${as_root[@]}" sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'ja_JP.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${as_root[@]}" locale-gen >/dev/null
fi
