#!/usr/bin/env bash
# Runs inside dbus-run-session: unlocks a throw-away login keyring, starts a virtual display and runs
# the suites. Never touches the user's own keyring: HOME points at a scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'kill ${xvfb_pid:-} 2>/dev/null || true; rm -rf "$scratch"' EXIT

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
mkdir -p "$HOME/.local/share/keyrings"
eval "$(printf 'cairn-test' | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL CAIRN_KEYRING_AVAILABLE=1

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display

ctest --test-dir "$here/build" --output-on-failure -j "$(nproc)"
if [ -f "$here/web/package.json" ]; then
  (cd "$here/web" && npm test --silent)
fi
