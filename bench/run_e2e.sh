#!/usr/bin/env bash
# End-to-end benchmark: the real tolvesk on Qt's offscreen platform, with the
# driver as chat page (port 8888) and speech server (port 50001) on loopback.
#   bench/run_e2e.sh [burst] [steady-100/s] [steady-1000/s]
# TOLVESK_BIN names another build of the program. E2E_HEIGHT sets the window's outer height (default 200; width 800).
# Needs a build in build/ (scripts/build.sh). Where it may (root, or
# unprivileged user namespaces), it runs in a network namespace of its own:
# the two ports never collide with anything else on the machine, and the
# listen-overflow counter the driver reports is this run's alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib.sh"
enter_own_network_namespace "$0" "$@"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
# The speech server is what is measured: the output of a first start on
# Linux would be Open JTalk.
printf '[speech]\noutput=bouyomi\n' > tolvesk.ini
height="${E2E_HEIGHT:-200}"
"$root/build/bench/e2e_driver" --config tolvesk2.cfg 800 "$height"
echo "window 800 x $height"
QT_QPA_PLATFORM=offscreen "${TOLVESK_BIN:-$root/build/tolvesk}" &
pid=$!
sleep 1
"$root/build/bench/e2e_driver" "$pid" "${1:-20000}" "${2:-1000}" "${3:-5000}"
