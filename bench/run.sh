#!/usr/bin/env bash
# Builds every benchmark in Release into its own build folder and runs them all, one after the
# other, each printing its run header (commit, date, CPU, build, data) and its figures as ratios
# against floors or peers measured in the same run. The whole output is also kept in a log file.
#
# Usage: bench/run.sh [small|large] [name ...]
#   small  generated data that runs in seconds: a check that the harness works, not a measurement
#   large  the scale of the figures in bench/README.md (the default): about 2 GiB of generated
#          Claude Code data and databases of 5,000 and 50,000 memories; takes several minutes
#   name   run only the benchmarks whose program name holds one of these texts
# Environment: CAIRN_BENCH_BUILD_DIR (default build-bench/), CAIRN_BENCH_TMP (where data is
# generated; default $TMPDIR or /tmp, else /work when /tmp lacks the room), CAIRN_JOBS (default 4).
# Generated data is deleted when each program ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
scale=large
if [[ $# -gt 0 && ( $1 == small || $1 == large ) ]]; then
  scale=$1
  shift
fi
only=("$@")
build=${CAIRN_BENCH_BUILD_DIR:-$here/build-bench}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCAIRN_BUILD_BENCH=ON \
  -DCAIRN_BUILD_TESTS=OFF -DCAIRN_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j "${CAIRN_JOBS:-4}" >/dev/null

# Room for the generated data: the large tree is 2 GiB plus a database per import run.
[[ $scale == large ]] && need_kib=$((4 * 1024 * 1024)) || need_kib=$((256 * 1024))
tmp=${CAIRN_BENCH_TMP:-${TMPDIR:-/tmp}}
free_kib() { df -Pk "$1" | awk 'NR == 2 { print $4 }'; }
if (($(free_kib "$tmp") < need_kib)) && [[ -z ${CAIRN_BENCH_TMP:-} && -d /work ]]; then
  tmp=/work
fi
if (($(free_kib "$tmp") < need_kib)); then
  echo "bench: $tmp has less than $((need_kib / 1024)) MiB free" >&2
  exit 1
fi
# Every program generates its data under one folder of this run, deleted when the run ends.
work=$(mktemp -d "$tmp/cairn-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export CAIRN_BENCH_SCALE=$scale TMPDIR=$work

# Arguments per program at the small scale, for programs that do not read CAIRN_BENCH_SCALE.
small_args() {
  case $1 in
    usage_scan_bench) echo "--gib 0.03 --repeat 2" ;;
    *_bench) ;;
  esac
}

log="$build/bench-$scale-$(date -u +%Y%m%dT%H%M%SZ).log"
status=0
for program in "$build"/bin/*_bench; do
  name=$(basename "$program")
  if ((${#only[@]})); then
    wanted=0
    for o in "${only[@]}"; do [[ $name == *"$o"* ]] && wanted=1; done
    ((wanted)) || continue
  fi
  args=()
  [[ $scale == small ]] && read -r -a args <<<"$(small_args "$name")"
  echo "---- $name ${args[*]}" | tee -a "$log"
  if ! "$program" "${args[@]}" 2>&1 | tee -a "$log"; then
    echo "bench: $name failed" | tee -a "$log"
    status=1
  fi
  echo | tee -a "$log"
done

echo "==== goals (from $log)"
grep -E "goal|MISSED" "$log" || echo "(no goal lines)"
exit $status
