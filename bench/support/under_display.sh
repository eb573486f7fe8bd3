#!/usr/bin/env bash
# Runs the command given in a private D-Bus session under a virtual display of its own
# (1600 x 1000), both gone when it ends: how the window benchmarks meet the real program.
set -euo pipefail
exec dbus-run-session -- bash -c '
  set -euo pipefail
  scratch=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
  xvfb=$!
  trap "kill $xvfb 2>/dev/null || true; rm -rf $scratch" EXIT
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$scratch/display")"
  "$0" "$@"
' "$@"
