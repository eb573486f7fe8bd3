#!/usr/bin/env bash
# Builds a bench build of the desktop program (Release, with the page and the page probe) and
# window_page_bench into build-bench-window/, and runs it under a private D-Bus session and a
# virtual display on the data it is given (see bench/window_page_bench.cpp):
#   bench/window_page_bench.sh --data large=/work/bench-data/large --data map=DIR [--runs N] ...
# `--map-data DIR` first writes today's map data (300 projects, 3,000 chats, 7,500 ideas, links and
# shares, as web/bench/mapSpeed.mjs makes it) into DIR with the test bridge of build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRN_BENCH_DIR:-$here/build-bench-window}
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --map-data ]; then
    node "$here/web/bench/windowData.mjs" "$2"
    args+=(--data "map=$2")
    shift 2
  else
    args+=("$1")
    shift
  fi
done
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCAIRN_BUILD_BENCH=ON \
  -DCAIRN_BUILD_TESTS=OFF -DCAIRN_BUILD_DESKTOP=ON -DCAIRN_PAGE_PROBE=ON >/dev/null
cmake --build "$build" -j "${CAIRN_JOBS:-4}" --target cairnstone-desktop window_page_bench >/dev/null

exec bash "$here/bench/support/under_display.sh" "$build/bin/window_page_bench" --desktop "$build/bin/cairnstone-desktop" "${args[@]}"
