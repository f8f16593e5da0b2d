#!/usr/bin/env bash
# Installs what building, running and testing Tolvesk needs on Debian
# (chromium for the test of the WebSocket door in a real browser, openssl
# for the test certificates of the network host's TLS test, Qt's
# translations and the colour emoji font for the tests of their use,
# PulseAudio for the tests that hear what is played, Open JTalk with its
# dictionary and voice for the speech it synthesizes).
# Needs root (uses sudo when it is not root). Skips apt when all is there.
# With --quality also what the sanitizer, fuzzing and Windows (mingw-w64 and
# Wine) runs need; with --windows what building the Windows zip needs.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-websockets-dev qt6-multimedia-dev qt6-translations-l10n
  pulseaudio pulseaudio-utils
  open-jtalk open-jtalk-mecab-naist-jdic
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
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Open JTalk's default voice. Debian keeps it in its contrib section
# (Ubuntu in universe), which many systems' sources leave out. Where the
# sources offer it, it is installed as any package; where they do not (a
# Debian system with main only), that one package is fetched by name
# through a source list of our own, in a folder of our own, and installed
# with dpkg: the system's sources and package lists stay as they are.
voice=hts-voice-nitech-jp-atr503-m001
if ! installed "$voice"; then
  if apt-cache policy "$voice" 2>/dev/null | grep -q 'Candidate: [^(]'; then
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "$voice"
  else
    . /etc/os-release
    if [ "${ID:-}" != debian ] || [ -z "${VERSION_CODENAME:-}" ]; then
      echo "$voice is not in this system's package sources: enable the universe section (Ubuntu) or contrib (Debian) and install it" >&2
      exit 1
    fi
    # The mirror the system already uses for Debian, else Debian's own.
    mirror=$(sed -n 's/^URIs:[[:space:]]*\(http[^[:space:]]*\/debian\)\/\{0,1\}[[:space:]]*$/\1/p' \
               /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
    [ -n "$mirror" ] || mirror=$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\(http[^[:space:]]*\/debian\)\/\{0,1\}[[:space:]].*/\2/p' \
                                   /etc/apt/sources.list 2>/dev/null | head -n 1)
    [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
    own=$(mktemp -d)
    trap 'rm -rf "$own"' EXIT
    mkdir -p "$own/lists/partial" "$own/cache/archives/partial"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $VERSION_CODENAME contrib" >"$own/sources.list"
    chmod -R a+rwX "$own"  # apt fetches as its own user
    apt_own=(-o Dir::Etc::sourcelist="$own/sources.list" -o Dir::Etc::sourceparts=-
             -o Dir::State::Lists="$own/lists" -o Dir::Cache="$own/cache")
    "${as_root[@]}" apt-get "${apt_own[@]}" update
    (cd "$own" && "${as_root[@]}" apt-get "${apt_own[@]}" download "$voice")
    "${as_root[@]}" dpkg -i "$own"/"$voice"_*.deb
    echo "Installed $voice from Debian's contrib section ($mirror $VERSION_CODENAME) through a source list of its own;" \
         "the system's package sources are unchanged (see README: enabling contrib)."
  fi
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
