#!/usr/bin/env bash
# Configures and builds into build/ (binaries in build/bin/). Extra arguments go to cmake's configure.
# CAIRN_BUILD_DIR moves the build folder; CAIRN_JOBS caps the parallel jobs (default: all processors).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRN_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "${CAIRN_JOBS:-$(nproc)}"
