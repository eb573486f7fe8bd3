#!/usr/bin/env bash
# Configures and builds the sanitizer folder (CAIRN_SANITIZE_DIR, default build-sanitize/): every
# C++ suite but the window's, and the fuzz targets, built by clang-15 with AddressSanitizer and
# UndefinedBehaviorSanitizer. The window suites stay out: GTK and WebKit are not built for it.
# Extra arguments go to cmake's configure; CAIRN_JOBS caps the parallel jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export CAIRN_BUILD_DIR=${CAIRN_SANITIZE_DIR:-$here/build-sanitize}
# -O1 with line tables only: full reports with file and line, at about half the compile time of
# the optimised build with full debug information.
exec bash "$here/scripts/build.sh" -DCMAKE_CXX_COMPILER=clang++-15 -DCMAKE_BUILD_TYPE=Sanitize \
  "-DCMAKE_CXX_FLAGS_SANITIZE=-O1 -gline-tables-only" -DCAIRN_SANITIZE=ON -DCAIRN_BUILD_FUZZ=ON \
  -DCAIRN_BUILD_DESKTOP=OFF "$@"
