#!/usr/bin/env bash
# Runs inside dbus-run-session: unlocks a throw-away login keyring, starts a virtual display and runs
# the suites. Never touches the user's own keyring: HOME points at a scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CAIRN_BUILD_DIR:-$here/build}
scratch=$(mktemp -d)
trap 'if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi; rm -rf "$scratch"' EXIT

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
mkdir -p "$HOME/.local/share/keyrings"
# With the keyrings folder present and a password on stdin, the daemon creates and unlocks a login
# keyring without a prompt or a display.
eval "$(printf 'cairn-test' | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL CAIRN_KEYRING_AVAILABLE=1

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"

ctest --test-dir "$build" --output-on-failure --no-tests=error -j "${CAIRN_JOBS:-$(nproc)}"
# The sanitizer build, when there is one: any report fails the test that made it.
if [ -n "${CAIRN_SANITIZE_DIR:-}" ] && [ -f "$CAIRN_SANITIZE_DIR/CTestTestfile.cmake" ]; then
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$CAIRN_SANITIZE_DIR" --output-on-failure --no-tests=error \
    -j "${CAIRN_JOBS:-$(nproc)}"
fi
if [ -f "$here/web/package.json" ]; then
  (cd "$here/web" && npm test --silent)
  # The browser suite drives the built page against the real commands through the test bridge.
  if [ -x "$build/bin/cairnstone-bridge" ]; then
    (cd "$here/web" && CAIRN_BRIDGE="$build/bin/cairnstone-bridge" CAIRN_WEB_DIR="$build/web-dist" \
      CAIRN_TEST_OUTPUT="$build/test-output/page" npm run --silent e2e)
  fi
fi
