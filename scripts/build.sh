#!/usr/bin/env bash
# Configures and builds into build/ with the default preset (extra arguments
# go to cmake's configure).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default "$@"
cmake --build --preset default --parallel
