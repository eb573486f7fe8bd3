#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and starts the desktop program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
if [ -x "$here/build/bin/cairnstone-desktop" ]; then
  exec "$here/build/bin/cairnstone-desktop" "$@"
fi
echo "built: $(ls "$here/build/bin")"
