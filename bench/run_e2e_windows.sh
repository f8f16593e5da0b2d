#!/usr/bin/env bash
# End-to-end benchmark of tolvesk.exe under Wine: the Windows program on
# Wine's headless "null" graphics driver, with build/bench/e2e_driver as the
# chat page (port 8888) and the speech server (port 50001), in a network
# namespace of its own (so the ports are free whatever else runs here; needs
# root for unshare). Prints the start-up time (launch to the listener on
# 8888) and the driver's figures.
#   bench/run_e2e_windows.sh [burst] [steady-100/s] [steady-1000/s]
# Needs build-mingw/tolvesk.exe (cmake --preset mingw && cmake --build
# build-mingw --target tolvesk) and build/bench/e2e_driver (scripts/build.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" != "--inside" ]; then
  exec unshare -n "$0" --inside "$@"
fi
shift
ip link set lo up
work="$(mktemp -d)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
# A fresh prefix whose wineserver runs in this namespace, drawing nowhere.
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v 'MS UI Gothic' /d IPAPGothic /f >/dev/null 2>&1
wineserver -k
wineserver -w
wineserver -p  # kept running, so that the launch below times the program, not the server
cp "$root/build-mingw/tolvesk.exe" "$work/"
cd "$work"
start=$(date +%s%N)
wine tolvesk.exe &
pid=$!
until ss -ltn | grep -q '127.0.0.1:8888 '; do sleep 0.01; done
echo "start-up: $(( ($(date +%s%N) - start) / 1000000 )) ms from launch to the listener"
sleep 1
grep -E 'VmRSS|VmHWM' "/proc/$pid/status" | tr -s ' \t' ' '
"$root/build/bench/e2e_driver" "$pid" "${1:-20000}" "${2:-1000}" "${3:-5000}"
