#!/usr/bin/env bash
# Builds the Debian package dist/tolvesk_<version>_<arch>.deb with CPack from
# the normal build folder build/ (configured and built when needed). The
# package's version carries the build's identity (package_version,
# scripts/lib.sh): 3.0+git<commits>.<commit>.
#   scripts/package-deb.sh                    build the package
#   scripts/package-deb.sh --check            and check it: its file list
#       against packaging/deb-contents.txt, desktop-file-validate and
#       appstreamcli validate on the packaged files, the packaged program's
#       --version, and lintian (errors and warnings fail)
#   scripts/package-deb.sh --check --install  and install it on this machine
#       (apt-get, as root or through sudo), then start it through the
#       installed menu entry's command under Xvfb with a scratch HOME, close
#       the window with Esc and check that ~/.config/tolvesk/tolvesk2.cfg
#       was written
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
check=0
install=0
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    --install) install=1 ;;
    *) echo "usage: scripts/package-deb.sh [--check] [--install]" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh --package
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default --parallel "${JOBS:-$(nproc)}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
package=$(package_version "$version")
arch=$(dpkg --print-architecture)
name="tolvesk_${package}_${arch}.deb"
rm -f build/package/tolvesk_*.deb
(cd build && cpack -G DEB -D CPACK_PACKAGE_VERSION="$package" >cpack.log 2>&1) || { cat build/cpack.log >&2; exit 1; }
mkdir -p dist
# Only the latest: the README's install command takes what dist/ holds.
rm -f dist/tolvesk_*.deb
mv "build/package/$name" "dist/$name"
deb="dist/$name"
echo "built $deb"
[ "$check" = 1 ] || exit 0

scratch=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package check failed: $*" >&2; exit 1; }

echo "--- version"
[ "$(dpkg-deb -f "$deb" Version)" = "$package" ] || fail "the package's version is not $package"

echo "--- file list"
dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ { print $1, $2, $6 }' >"$scratch/contents.txt"
diff -u packaging/deb-contents.txt "$scratch/contents.txt" || fail "the package's files differ from packaging/deb-contents.txt"

echo "--- packaged files"
dpkg-deb -x "$deb" "$scratch/root"
root="$scratch/root"
app_id=io.github.tolvesk.tolvesk
desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$app_id.metainfo.xml"
grep -qx "Exec=\"/usr/libexec/tolvesk/tolvesk-menu\"" "$root/usr/share/applications/$app_id.desktop" ||
  fail "the menu entry does not start /usr/libexec/tolvesk/tolvesk-menu"
grep -qx "exec '/usr/bin/tolvesk' \"\$@\"" "$root/usr/libexec/tolvesk/tolvesk-menu" ||
  fail "the menu launcher does not start /usr/bin/tolvesk"
[ "$("$root/usr/bin/tolvesk" --version)" = "tolvesk $version" ] || fail "the packaged program's --version"
# What the channel reader's transport needs: Qt Network and WebSockets (from
# the program's own links) and the system's certificate store; what the
# speech Tolvesk plays itself needs: Qt Multimedia (with its PulseAudio
# output) and, recommended, a sound server and Open JTalk with its
# dictionary and voice.
depends=$(dpkg-deb -f "$deb" Depends)
needs=(libqt6network6 ca-certificates)
# Qt WebSockets from the program's own link, where the Qt back end's socket
# is Qt's own (the network rules may speak WebSocket over plain bytes).
if objdump -p "$root/usr/bin/tolvesk" | grep -q 'NEEDED.*libQt6WebSockets'; then
  needs+=(libqt6websockets6)
fi
# Qt Multimedia from the program's own link, once the program plays sound.
if objdump -p "$root/usr/bin/tolvesk" | grep -q 'NEEDED.*libQt6Multimedia'; then
  needs+=(libqt6multimedia6)
fi
for needed in "${needs[@]}"; do
  grep -q "\b$needed\b" <<<"$depends" || fail "the package does not depend on $needed: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for wanted in open-jtalk open-jtalk-mecab-naist-jdic hts-voice-nitech-jp-atr503-m001 pulseaudio; do
  grep -q "\b$wanted\b" <<<"$recommends" || fail "the package does not recommend $wanted: $recommends"
done

echo "--- install rules with an awkward prefix"
# Blank, quotes, $ and a backquote in the prefix: the launcher and the
# desktop entry must still name it as one path, to the shell and the desktop.
prefix="$scratch/odd dir's \$HOME \`x\` \"q\""
cmake --install build --prefix "$prefix" >/dev/null
desktop-file-validate "$prefix/share/applications/$app_id.desktop"
# In the file: Exec="…/odd dir's \\$HOME \\`x\\` \\"q\\"/libexec/tolvesk/tolvesk-menu"
want="Exec=\"$scratch/odd dir's \\\\\$HOME \\\\\`x\\\\\` \\\\\"q\\\\\"/libexec/tolvesk/tolvesk-menu\""
grep -qxF "$want" "$prefix/share/applications/$app_id.desktop" ||
  fail "the awkward prefix's Exec line: $(grep ^Exec= "$prefix/share/applications/$app_id.desktop")"
mkdir -p "$scratch/odd-home"
[ "$(cd "$scratch/odd-home" && env -i HOME="$scratch/odd-home" PATH=/usr/bin:/bin \
       "$prefix/libexec/tolvesk/tolvesk-menu" --version)" = "tolvesk $version" ] ||
  fail "the awkward prefix's launcher"
[ -d "$scratch/odd-home/.config/tolvesk" ] || fail "the launcher made no ~/.config/tolvesk"

echo "--- lintian"
lintian --fail-on error,warning "$deb" ||
  fail "lintian reports errors or warnings"
[ "$install" = 1 ] || { echo "package checks passed"; exit 0; }

echo "--- installing $deb"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "$PWD/$deb" >/dev/null
[ "$(tolvesk --version)" = "tolvesk $version" ] || fail "the installed tolvesk's --version"
for f in /usr/share/applications/$app_id.desktop /usr/share/icons/hicolor/48x48/apps/$app_id.png \
         /usr/share/metainfo/$app_id.metainfo.xml /usr/share/doc/tolvesk/copyright; do
  [ -f "$f" ] || fail "$f is not installed"
done

echo "--- starting the installed menu entry's command"
command=$(sed -n 's/^Exec="\(.*\)"$/\1/p' "/usr/share/applications/$app_id.desktop")
[ -x "$command" ] || fail "no launcher at '$command'"
for _ in $(seq 300); do
  (exec 3<>/dev/tcp/127.0.0.1/8888) 2>/dev/null || break
  sleep 0.1
done
if (exec 3<>/dev/tcp/127.0.0.1/8888) 2>/dev/null; then fail "port 8888 is taken"; fi
start_xvfb
display=${xvfb_display#:}
home="$scratch/home"
mkdir -p "$home"
# A menu starts its programs in the home folder, with no XDG_CONFIG_HOME.
(cd "$home" && exec env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY=":$display" LANG=C.UTF-8 "$command") \
  >"$scratch/tolvesk.log" 2>&1 &
app_pid=$!
window=$(DISPLAY=":$display" find_window 100)
[ -n "$window" ] || { cat "$scratch/tolvesk.log" >&2; fail "the window did not appear"; }
# Esc ends the main window; its sizing at start-up asked for a save, so the
# end writes tolvesk2.cfg.
DISPLAY=":$display" xdotool windowfocus --sync "$window" key Escape
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end on Esc"
app_pid=""
cfg="$home/.config/tolvesk/tolvesk2.cfg"
[ -f "$cfg" ] || { cat "$scratch/tolvesk.log" >&2; fail "no $cfg"; }
[ ! -e "$home/tolvesk2.cfg" ] || fail "tolvesk2.cfg was written into the home folder"
[ "$(stat -c %a "$home/.config/tolvesk")" = 700 ] || fail "~/.config/tolvesk is not private to the user"
# A first start's file: the defaults and an empty restriction list.
[ "$(stat -c %s "$cfg")" = 173 ] || fail "$cfg has $(stat -c %s "$cfg") bytes, not 173"
echo "wrote ~/.config/tolvesk/tolvesk2.cfg (173 bytes)"

echo "--- started again with a channel in the settings: it reads it, and Esc ends its socket with a close frame"
exec 6> >(exec build/tests/fc2_stand_in_server --join >"$scratch/join.txt")
for _ in $(seq 100); do [ -s "$scratch/join.txt" ] && break; sleep 0.1; done
site=$(head -1 "$scratch/join.txt")
[ -n "$site" ] || fail "the stand-in did not start"
printf 'https://live.fc2.com/12345678/\n' >"$home/.config/tolvesk/tolvesk-channel.txt"
(cd "$home" && exec env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY=":$display" LANG=C.UTF-8 TOLVESK_FC2_SITE="$site" \
   "$command") >"$scratch/tolvesk.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 100); do
  window=$(DISPLAY=":$display" xdotool search --onlyvisible --name 'Tolvesk' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { cat "$scratch/tolvesk.log" >&2; fail "the window did not appear the second time"; }
sleep 2  # the grant and the socket take milliseconds
DISPLAY=":$display" xdotool windowfocus --sync "$window" key Escape
start=$(date +%s%N)
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.02; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end on Esc while reading a channel"
ended_ms=$(( ($(date +%s%N) - start) / 1000000 ))
app_pid=""
exec 6>&-
for _ in $(seq 50); do grep -q '^socket 0:' "$scratch/join.txt" && break; sleep 0.1; done
grep -qx 'socket 0: ended, the client'"'"'s close frame 1000' "$scratch/join.txt" ||
  { cat "$scratch/join.txt" "$scratch/tolvesk.log" >&2; fail "the program's socket did not end with a close frame"; }
[ "$ended_ms" -lt 1000 ] || fail "the program took $ended_ms ms to end while reading a channel"
echo "the channel's socket ended with a close frame; the program ended $ended_ms ms after Esc"

echo "--- the installed program reads a channel from a stand-in for the service"
# No display: the check opens no window and no port. The stand-in plays the
# recorded session's shape on loopback and prints its site first.
exec 5> >(exec build/tests/fc2_stand_in_server >"$scratch/stand-in.txt")
for _ in $(seq 100); do [ -s "$scratch/stand-in.txt" ] && break; sleep 0.1; done
site=$(head -1 "$scratch/stand-in.txt")
[ -n "$site" ] || fail "the stand-in did not start"
status=0
(cd "$home" && exec env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 TOLVESK_FC2_SITE="$site" \
   tolvesk --check-channel https://live.fc2.com/12345678/) >"$scratch/check.txt" 2>&1 || status=$?
exec 5>&-
[ "$status" = 0 ] || { cat "$scratch/check.txt" >&2; fail "tolvesk --check-channel ended with $status"; }
grep -q "たろう: こんにちは" "$scratch/check.txt" || { cat "$scratch/check.txt" >&2; fail "the check listed no comment"; }
grep -q "Joined the channel's chat; 9 comments seen." "$scratch/check.txt" ||
  { cat "$scratch/check.txt" >&2; fail "the check did not see the session's nine comments"; }
echo "read the stand-in's channel: $(tail -1 "$scratch/check.txt")"
echo "package checks passed; tolvesk $version is installed"
