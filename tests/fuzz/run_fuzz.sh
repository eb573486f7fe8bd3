#!/usr/bin/env bash
# Runs one fuzz target for a fixed time: run_fuzz.sh <program> <this folder> <work folder> <seconds>.
# New inputs go to <work folder>/corpus/<name> (the checked-in seeds stay as they are), a crash to
# <work folder>/findings/<name>/, and the figures libFuzzer prints last to <work folder>/<name>.log.
set -euo pipefail
program=$1 here=$2 work=$3 seconds=$4
name=$(basename "$program")
mkdir -p "$work/corpus/$name" "$work/findings/$name"
args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1
  -artifact_prefix="$work/findings/$name/")
[ -f "$here/$name.dict" ] && args+=(-dict="$here/$name.dict")
"$program" "${args[@]}" "$work/corpus/$name" "$here/corpus/$name" 2>&1 | tee "$work/$name.log" | tail -n 40
exit "${PIPESTATUS[0]}"
