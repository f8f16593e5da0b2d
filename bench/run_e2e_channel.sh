#!/usr/bin/env bash
# End-to-end benchmark of the channel reader: the real tolvesk on Qt's
# offscreen platform reading a channel from the driver's stand-in for the
# FC2 LIVE service (plain HTTP and WebSocket on loopback, through
# TOLVESK_FC2_SITE), with the driver as speech server on port 50001.
#   bench/run_e2e_channel.sh [comments] [idle seconds] [memory comments]
# Prints the same comments' CPU through the reader and through the old
# socket, the reader's CPU while joined and idle, and memory over the memory
# run, beside the bare speech request. Runs in a network namespace of its
# own where it may, as run_e2e.sh does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib.sh"
enter_own_network_namespace "$0" "$@"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# The speech server is what is measured: the output of a first start on
# Linux would be Open JTalk.
printf '[speech]\noutput=bouyomi\n' > tolvesk.ini
"${E2E_DRIVER:-$root/build/bench/e2e_driver}" --config tolvesk2.cfg 800 200
"${E2E_DRIVER:-$root/build/bench/e2e_driver}" --channel "${TOLVESK_BIN:-$root/build/tolvesk}" "${1:-5000}" "${2:-60}" "${3:-100000}"
