#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian 12. Idempotent: packages already
# present are skipped, and apt-get runs only when something is missing.
set -euo pipefail

packages=(
  ninja-build cmake g++ pkg-config
  libsqlite3-dev nlohmann-json3-dev libicu-dev libpcre2-dev libsodium-dev libcurl4-openssl-dev
  libbrotli-dev brotli zlib1g-dev libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev libfmt-dev libasio-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  # tests: a D-Bus session with a keyring, a virtual display, the browser for the page suite
  gnome-keyring dbus dbus-x11 xvfb xauth chromium
  # the page suite seeds rows that only the sibling executable writes
  sqlite3
  # tests: signing throw-away update packages, checking the desktop entry
  minisign desktop-file-utils
  # the sanitizer build and the fuzz targets (libclang-common ships the libFuzzer runtime)
  clang-15 libclang-common-15-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from another Debian-compatible source whose nodejs conflicts with Debian's npm.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/web/package-lock.json" ]; then
  stamp="$here/web/node_modules/.cairn-lock"
  if ! cmp -s "$here/web/package-lock.json" "$stamp" 2>/dev/null; then
    (cd "$here/web" && npm ci --no-audit --no-fund)
    cp "$here/web/package-lock.json" "$stamp"
  fi
fi

# Claude Code's own command-line program, pinned, for the tests that drive the real thing (it runs
# offline against scratch folders; nothing here is shipped).
if [ -f "$here/tests/claude-code/package-lock.json" ]; then
  stamp="$here/tests/claude-code/node_modules/.cairn-lock"
  if ! cmp -s "$here/tests/claude-code/package-lock.json" "$stamp" 2>/dev/null; then
    (cd "$here/tests/claude-code" && npm ci --no-audit --no-fund)
    cp "$here/tests/claude-code/package-lock.json" "$stamp"
  fi
fi
