#!/usr/bin/env bash
# tolvesk.exe under Wine serves the overlay to headless Chromium: the
# Windows program in a fresh Wine prefix on the headless "null" driver, in a
# network namespace of its own (its port 8888 is the namespace's, never the
# machine's), checked by build/tests/overlay_probe: the page loads, its feed
# opens, and a comment sent on the old chat stream shows on it as text.
#   tests/wine/overlay_wine.sh
# Needs build-mingw/tolvesk.exe and build/tests/overlay_probe; exit 77 when
# chromium, wine or a namespace of its own is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
. "$root/scripts/lib.sh"
if [ -z "${E2E_IN_NETNS:-}" ]; then
  enter_own_network_namespace "$0" "$@"
  echo "no network namespace of its own: skipped (port 8888 is the machine's)"
  exit 77
fi
command -v wine >/dev/null || { echo "wine is not installed: skipped"; exit 77; }
work="$(mktemp -d)"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
prepare_wine_prefix null
cp "$root/build-mingw/tolvesk.exe" "$work/"
cd "$work"
wine tolvesk.exe &
pid=$!
for _ in $(seq 600); do
  ss -ltn | grep -q '127.0.0.1:8888 ' && break
  sleep 0.1
done
ss -ltn | grep -q '127.0.0.1:8888 ' || { echo "tolvesk.exe did not listen on 8888"; exit 1; }
echo "tolvesk.exe listens on 8888"
"$root/build/tests/overlay_probe" 8888 "$work/browser"
