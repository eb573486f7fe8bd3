#!/usr/bin/env bash
# Builds the desktop program and the window benchmark (Release, with the page) into
# build-bench-window/ and runs the benchmark under a private D-Bus session and a virtual display.
# Extra arguments go to the program (see bench/window_bench.cpp): --runs N, --sizes, --rest,
# --visit, --after, --floor, --desktop [LABEL=]PATH (the builds to compare, instead of the one built here),
# --dir DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRN_BENCH_DIR:-$here/build-bench-window}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCAIRN_BUILD_BENCH=ON \
  -DCAIRN_BUILD_TESTS=OFF -DCAIRN_BUILD_DESKTOP=ON -DCAIRN_PAGE_PROBE=OFF >/dev/null
cmake --build "$build" -j "${CAIRN_JOBS:-4}" --target cairnstone-desktop window_bench window_floor >/dev/null

# The program just built is measured unless the arguments name the builds to compare.
programs=(--desktop "$build/bin/cairnstone-desktop")
for arg in "$@"; do [ "$arg" = --desktop ] && programs=(); done

exec bash "$here/bench/support/under_display.sh" "$build/bin/window_bench" "${programs[@]}" "$@"
