#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and runs every test: the C++ suites under a private D-Bus
# session with an unlocked keyring (the credential store's real back end) and a virtual display, the
# same suites built with the sanitizers (with the fuzz targets for a short fixed time), then the
# page's unit and browser suites. Exits non-zero when anything fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export CAIRN_BUILD_DIR=${CAIRN_BUILD_DIR:-$here/build}
bash "$here/scripts/install-deps.sh" </dev/null
bash "$here/scripts/build.sh"
export CAIRN_SANITIZE_DIR=${CAIRN_SANITIZE_DIR:-$CAIRN_BUILD_DIR-sanitize}
bash "$here/scripts/sanitize-build.sh"
dbus-run-session -- bash "$here/scripts/test-session.sh"
