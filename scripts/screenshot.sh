#!/usr/bin/env bash
# Takes a screenshot of the running main window under Xvfb, with a few
# comments streamed in by a stand-in for the chat page, into
# docs/screenshot.png. Uses build/tolvesk (or $TOLVESK_BIN); runs the
# program in a scratch directory so no tolvesk2.cfg of yours is touched.
# Needs Xvfb, xdotool, xwd (x11-apps) and ImageMagick's convert, and port
# 8888 free on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$(pwd)
bin=${TOLVESK_BIN:-$root/build/tolvesk}
out=${1:-$root/docs/screenshot.png}
[ -x "$bin" ] || { echo "no program at $bin: run scripts/build.sh first" >&2; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/8888) 2>/dev/null; then
  echo "port 8888 is taken (is Tolvesk already running?)" >&2
  exit 1
fi
# ImageMagick's own convert, not a look-alike earlier on PATH. Only this
# script needs it, so it is not among the build's dependencies.
convert=/usr/bin/convert
if [ ! -x "$convert" ]; then
  echo "needs ImageMagick's /usr/bin/convert: apt-get install imagemagick" >&2
  exit 1
fi

scratch=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

start_xvfb
export DISPLAY="$xvfb_display"

# The picture shows the speech server's status, as before.
printf '[speech]\noutput=bouyomi\n' > "$scratch/tolvesk.ini"
(cd "$scratch" && exec "$bin") >"$scratch/tolvesk.log" 2>&1 &
app_pid=$!
window=$(find_window 100)
[ -n "$window" ] || { echo "the window did not appear" >&2; cat "$scratch/tolvesk.log" >&2; exit 1; }

# The chat page: one connection, each message ends with a zero byte. The
# field names must not open the message, so "ng_flg" comes first.
# A probing connection would count as a chat page that left, so give the
# listener a moment instead.
sleep 0.5
exec 3<>/dev/tcp/127.0.0.1/8888
chat() { printf '{"ng_flg":"0","username":"%s","comment":"%s","time":"%s"}\0' "$1" "$2" "$3" >&3; sleep 0.3; }
chat 'たろう' 'こんばんは！初見です' 1300000000123
chat '匿名' 'Tom & Jerry の話をしよう。長いコメントは列の幅で折り返して表示されます。' 1300000060123
chat 'はなこ' '8888888888888888888888888888888888888888888888' 1300000120123
chat 'たろう' 'http://live.fc2.com/ から見ています' 1300000180123
sleep 1
xwd -id "$window" -silent | "$convert" xwd:- "$out"
exec 3>&-
echo "saved $out"
