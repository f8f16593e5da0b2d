#!/usr/bin/env bash
# Takes a screenshot of tolvesk.exe's main window under Wine on Xvfb, with a
# few comments streamed in by a stand-in for the chat page, into
# docs/screenshot-windows.png. Uses build-mingw/tolvesk.exe (or
# $TOLVESK_EXE); runs it in a scratch directory with a scratch Wine prefix,
# so no tolvesk2.cfg and no Wine set-up of yours is touched.
# Needs Wine, Xvfb, xdotool, xwd (x11-apps), ImageMagick's convert and the
# IPA fonts, and port 8888 free on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$(pwd)
exe=${TOLVESK_EXE:-$root/build-mingw/tolvesk.exe}
out=${1:-$root/docs/screenshot-windows.png}
[ -f "$exe" ] || { echo "no program at $exe: cmake --preset mingw && cmake --build build-mingw" >&2; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/8888) 2>/dev/null; then
  echo "port 8888 is taken (is Tolvesk already running?)" >&2
  exit 1
fi
convert=/usr/bin/convert
[ -x "$convert" ] || { echo "needs ImageMagick's /usr/bin/convert: apt-get install imagemagick" >&2; exit 1; }

scratch=$(mktemp -d)
export WINEPREFIX="$scratch/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=ja_JP.UTF-8 LC_ALL=C.UTF-8
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

start_xvfb
export DISPLAY="$xvfb_display"

# A fresh prefix, drawing on the X server.
prepare_wine_prefix

cp "$exe" "$scratch/tolvesk.exe"
(cd "$scratch" && exec wine tolvesk.exe) >"$scratch/tolvesk.log" 2>&1 &
window=$(find_window 200)
[ -n "$window" ] || { echo "the window did not appear" >&2; cat "$scratch/tolvesk.log" >&2; exit 1; }

# The chat page: one connection, each message ends with a zero byte.
sleep 1
exec 3<>/dev/tcp/127.0.0.1/8888
chat() { printf '{"ng_flg":"0","username":"%s","comment":"%s","time":"%s"}\0' "$1" "$2" "$3" >&3; sleep 0.3; }
chat 'たろう' 'こんばんは！初見です' 1300000000123
chat '匿名' 'Tom & Jerry の話をしよう。長いコメントは列の幅で折り返して表示されます。' 1300000060123
chat 'はなこ' '8888888888888888888888888888888888888888888888' 1300000120123
chat 'たろう' 'http://live.fc2.com/ から見ています' 1300000180123
sleep 1.5
xwd -id "$window" -silent | "$convert" xwd:- "$out"
exec 3>&-
echo "saved $out"
