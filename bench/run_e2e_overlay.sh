#!/usr/bin/env bash
# The overlay's cost, end to end: the real tolvesk on Qt's offscreen
# platform, build/bench/overlay_driver as chat page (port 8888) and speech
# server (port 50001), the same comments sent with no overlay page and then
# with two pages of headless Chromium subscribed, in one run.
#   bench/run_e2e_overlay.sh [comments per phase] [comments per second]
# Needs a build in build/ (scripts/build.sh) and chromium; runs in a network
# namespace of its own where it may.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib.sh"
enter_own_network_namespace "$0" "$@"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
"$root/build/bench/e2e_driver" --config tolvesk2.cfg 800 200
QT_QPA_PLATFORM=offscreen "${TOLVESK_BIN:-$root/build/tolvesk}" &
pid=$!
sleep 1
"$root/build/bench/overlay_driver" "$pid" "${1:-2000}" "${2:-100}"
