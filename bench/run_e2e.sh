#!/usr/bin/env bash
# End-to-end benchmark: the real tolvesk on Qt's offscreen platform, with the
# driver as chat page (port 8888) and speech server (port 50001) on loopback.
#   bench/run_e2e.sh [burst-comments] [steady-comments]
# Needs a build in build/ (scripts/build.sh) and the two ports free.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
QT_QPA_PLATFORM=offscreen "$root/build/tolvesk" &
pid=$!
sleep 1
"$root/build/bench/e2e_driver" "$pid" "${1:-20000}" "${2:-2000}"
