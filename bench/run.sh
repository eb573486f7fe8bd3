#!/usr/bin/env bash
# Builds every benchmark in Release into its own build folder and runs them all, one after the
# other, each printing its run header (commit, date, CPU, build, data) and its figures as ratios
# against floors measured in the same run. The whole output is also kept in a log file.
#
# Usage: bench/run.sh [small|medium|large] [name ...]
#   small   generated data that runs in seconds: a check that the harness works, not a measurement
#   medium  a 400 MiB Claude Code tree and databases of up to 5,000 memories; a few minutes
#   large   the scale of the figures in bench/README.md (the default): a 2 GiB Claude Code tree and
#           databases of 5,000 and 50,000 memories; takes several minutes
#   name    run only the benchmarks whose program name holds one of these texts
# The usage benchmark compares the scan with ccusage, installed here on first use (npm, into the
# build folder, never globally) at the version pinned in bench/ccusage.version.
# Environment: CAIRN_BENCH_BUILD_DIR (default build-bench/), CAIRN_BENCH_TMP (where data is
# generated; default $TMPDIR or /tmp, else /work when /tmp lacks the room), CAIRN_JOBS (default 4).
# Generated data is deleted when the run ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: bench/run.sh [small|medium|large] [name ...]"
scale=large
if [[ $# -gt 0 ]]; then
  case $1 in
    small | medium | large) scale=$1 ;;
    -h | --help)
      echo "$usage"
      exit 0
      ;;
    *)
      echo "bench: unknown scale \"$1\" (small, medium or large)" >&2
      echo "$usage" >&2
      exit 2
      ;;
  esac
  shift
fi
only=("$@")
build=${CAIRN_BENCH_BUILD_DIR:-$here/build-bench}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCAIRN_BUILD_BENCH=ON \
  -DCAIRN_BUILD_TESTS=OFF -DCAIRN_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j "${CAIRN_JOBS:-4}" >/dev/null

programs=()
for program in "$build"/bin/*_bench; do
  name=$(basename "$program")
  if ((${#only[@]})); then
    wanted=0
    for o in "${only[@]}"; do [[ $name == *"$o"* ]] && wanted=1; done
    ((wanted)) || continue
  fi
  programs+=("$program")
done
if ((${#programs[@]} == 0)); then
  echo "bench: no benchmark program holds \"${only[*]}\"; there are:" \
    $(cd "$build/bin" && ls -- *_bench) >&2
  exit 2
fi

# The peer of the usage scan, at its pinned version, installed beside the build.
peer_args=()
for program in "${programs[@]}"; do
  [[ $(basename "$program") == usage_scan_bench ]] || continue
  version=$(tr -d '[:space:]' <"$here/bench/ccusage.version")
  peer="$build/ccusage"
  if ! grep -qs "\"version\": \"$version\"" "$peer/node_modules/ccusage/package.json"; then
    echo "bench: installing ccusage $version into $peer"
    if ! npm install --prefix "$peer" --no-audit --no-fund --silent "ccusage@$version"; then
      echo "bench: could not install ccusage $version; the usage benchmark runs without it" >&2
    fi
  fi
  if [[ -x $peer/node_modules/.bin/ccusage ]]; then
    peer_args=(--ccusage "$peer/node_modules/.bin/ccusage" --ccusage-version "$version")
  fi
done

# Room for the generated data: the large tree is 2 GiB plus a database per import run.
case $scale in
  large) need_kib=$((5 * 1024 * 1024)) ;;
  medium) need_kib=$((1536 * 1024)) ;;
  small) need_kib=$((256 * 1024)) ;;
esac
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

log="$build/bench-$scale-$(date -u +%Y%m%dT%H%M%SZ).log"
status=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  args=()
  [[ $name == usage_scan_bench ]] && args=("${peer_args[@]}")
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
