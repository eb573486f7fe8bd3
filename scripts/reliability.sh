#!/usr/bin/env bash
# The long forms of the reliability suite, in the sanitizer build: every fuzz target for
# CAIRN_FUZZ_SECONDS (default 3600, the targets side by side), then the reliability tests with the
# two processes sharing the database for CAIRN_RELIABILITY_SECONDS (default 600) and
# CAIRN_RELIABILITY_TRIALS kills per kind of work (default 200), beside the fuzzers so that the whole
# run takes about as long as the longer of the two. Prints the figures RELIABILITY.md records; the
# fuzzers' own logs stay in <sanitizer build>/fuzz/. Exits non-zero on any finding.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export CAIRN_SANITIZE_DIR=${CAIRN_SANITIZE_DIR:-$here/build-sanitize}
export CAIRN_FUZZ_SECONDS=${CAIRN_FUZZ_SECONDS:-3600}
export CAIRN_RELIABILITY_SECONDS=${CAIRN_RELIABILITY_SECONDS:-600}
export CAIRN_RELIABILITY_TRIALS=${CAIRN_RELIABILITY_TRIALS:-200}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
build=$CAIRN_SANITIZE_DIR

bash "$here/scripts/sanitize-build.sh"
echo "commit $(git -C "$here" rev-parse --short HEAD), $(date -u +%FT%TZ), $(nproc) processors"

failed=0
ctest --test-dir "$build" -L reliability --output-on-failure -V -j 3 >"$build/reliability.log" 2>&1 &
suite=$!
pids=()
for program in "$build"/bin/*_fuzz; do
  bash "$here/tests/fuzz/run_fuzz.sh" "$program" "$here/tests/fuzz" "$build/fuzz" "$CAIRN_FUZZ_SECONDS" \
    >/dev/null 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
for program in "$build"/bin/*_fuzz; do
  name=$(basename "$program")
  log="$build/fuzz/$name.log"
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  cov=$(grep -oE '(INITED|DONE|#[0-9]+).*cov: [0-9]+ ft: [0-9]+' "$log" | tail -n1 |
    grep -oE 'cov: [0-9]+ ft: [0-9]+' || echo '?')
  # A crash, leak, timeout or memory blow-up is a finding; a "slow unit" (one input past 10 s) is
  # shown apart: on a busy machine it is usually a stall of the whole process, which a replay tells.
  findings=$(find "$build/fuzz/findings/$name" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$build/fuzz/findings/$name" -type f -name 'slow-unit-*' | wc -l)
  corpus=$(find "$build/fuzz/corpus/$name" -type f | wc -l)
  echo "fuzz $name: ${CAIRN_FUZZ_SECONDS} s, $runs inputs, $cov, corpus $corpus new, findings $findings," \
    "slow units $slow"
done

wait "$suite" || failed=1
grep -E 'load held|kills,|kill moments|tests passed|Failed|FAILED' "$build/reliability.log" || true
exit "$failed"
