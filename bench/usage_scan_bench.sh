#!/usr/bin/env bash
# Builds the usage scan benchmark (Release), installs ccusage 18.0.11 beside it on first use, and runs
# it. Extra arguments go to the program: --gib G (tree size, default 1), --tree DIR, --fresh,
# --repeat N. The generated tree is kept in DIR (default $TMPDIR/cairn-usage-bench) for later runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRN_BENCH_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCAIRN_BUILD_BENCH=ON \
  -DCAIRN_BUILD_TESTS=OFF -DCAIRN_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j 4 --target usage_scan_bench >/dev/null

# Version 20 needs a native package that the registry here does not serve; 18 is plain JavaScript.
peer="$build/ccusage"
if ! grep -qs '"version": "18.0.11"' "$peer/node_modules/ccusage/package.json"; then
  npm install --prefix "$peer" --no-audit --no-fund --silent ccusage@18.0.11
fi
exec "$build/bin/usage_scan_bench" --ccusage "$peer/node_modules/.bin/ccusage" "$@"
