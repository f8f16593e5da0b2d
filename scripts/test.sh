#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# TOLVESK_WERROR=ON (as CI sets it) makes compiler warnings errors.
scripts/build.sh -DTOLVESK_WERROR="${TOLVESK_WERROR:-OFF}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# The test preset holds what a run is (output on failure, the time-out).
ctest --preset default --parallel "$(nproc)"
