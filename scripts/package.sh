#!/usr/bin/env bash
# Makes a release: scripts/package.sh VERSION OUT_DIR
#
# Builds the program in Release with VERSION, the update endpoint and the public key compiled in,
# packs the install tree into OUT_DIR/cairnstone_VERSION_linux-x86_64.tar.gz, signs it with minisign
# (the trusted comment "version:VERSION", which the updater checks against the manifest) and writes
# OUT_DIR/latest.json, the manifest to publish at the endpoint. No key is stored in the repository;
# the caller names them:
#   CAIRN_SIGNING_KEY      the minisign secret key file (minisign asks for its password, if any)
#   CAIRN_PUBLIC_KEY       the matching minisign public key file (.pub)
#   CAIRN_UPDATE_ENDPOINT  the manifest's address, https://…/latest.json
#   CAIRN_SIBLING          the product's command-line executable to ship beside the program
#                          (default: binaries/cairnstone in the source tree)
#   CAIRN_DOWNLOAD_URL     the folder address the package is published under (default: the
#                          endpoint's folder)
#   CAIRN_RELEASE_NOTES    the notes shown with the update (default: none)
#   CAIRN_RELEASE_BUILD_DIR  the build folder (default: build-release); kept between runs, so a
#                          second version rebuilds only the file that holds the version and relinks
#   CAIRN_PACKAGE_LOOPBACK_HTTP=1  tests only: the build also accepts http:// on 127.0.0.1
#   CAIRN_PACKAGE_TEST_BRIDGE=1    tests only: the package also holds the loopback test bridge
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "package.sh: $*" >&2; exit 1; }

[ $# -eq 2 ] || fail "usage: scripts/package.sh VERSION OUT_DIR"
version=$1
out=$2
[[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$ ]] ||
  fail "\`$version\` is not a semantic version (like 0.6.11)"

key=${CAIRN_SIGNING_KEY:-}
pub=${CAIRN_PUBLIC_KEY:-}
endpoint=${CAIRN_UPDATE_ENDPOINT:-}
sibling=${CAIRN_SIBLING:-$here/binaries/cairnstone}
[ -n "$key" ] && [ -f "$key" ] || fail "CAIRN_SIGNING_KEY must name the minisign secret key file"
[ -n "$pub" ] && [ -f "$pub" ] || fail "CAIRN_PUBLIC_KEY must name the minisign public key file"
[[ $endpoint == */latest.json ]] || fail "CAIRN_UPDATE_ENDPOINT must be the address of latest.json"
[ -f "$sibling" ] && [ -x "$sibling" ] ||
  fail "the sibling executable is not an executable file at $sibling (set CAIRN_SIBLING)"
download=${CAIRN_DOWNLOAD_URL:-${endpoint%/latest.json}}
download=${download%/}
loopback=OFF
[ "${CAIRN_PACKAGE_LOOPBACK_HTTP:-}" = 1 ] && loopback=ON
case "$(uname -m)" in
  x86_64) platform=linux-x86_64 ;;
  aarch64) platform=linux-aarch64 ;;
  *) fail "no update platform for $(uname -m)" ;;
esac

build=${CAIRN_RELEASE_BUILD_DIR:-$here/build-release}
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCAIRN_BUILD_TESTS=OFF -DCAIRN_BUILD_BENCH=OFF -DCAIRN_BUILD_FUZZ=OFF -DCAIRN_SANITIZE=OFF \
  -DCAIRN_APP_VERSION="$version" -DCAIRN_UPDATE_ENDPOINT="$endpoint" \
  -DCAIRN_UPDATE_PUBLIC_KEY="$(base64 -w0 "$pub")" -DCAIRN_UPDATE_LOOPBACK_HTTP="$loopback" >/dev/null
targets=(cairnstone-desktop)
[ "${CAIRN_PACKAGE_TEST_BRIDGE:-}" = 1 ] && targets+=(cairnstone-bridge)
cmake --build "$build" --target "${targets[@]}" -j "${CAIRN_JOBS:-$(nproc)}"

# The install tree: the program, the sibling beside it (the plugin install looks for it there),
# and the desktop entry and icon that scripts/install.sh puts in the desktop's menu.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
install -m 0755 "$build/bin/cairnstone-desktop" "$stage/cairnstone-desktop"
install -m 0755 "$sibling" "$stage/cairnstone"
if [ "${CAIRN_PACKAGE_TEST_BRIDGE:-}" = 1 ]; then
  install -m 0755 "$build/bin/cairnstone-bridge" "$stage/cairnstone-bridge"
fi
install -D -m 0644 "$here/app/shell/data/app.cairnstone.desktop.desktop" \
  "$stage/share/applications/app.cairnstone.desktop.desktop"
install -D -m 0644 "$here/app/shell/data/app.cairnstone.desktop.svg" \
  "$stage/share/icons/hicolor/scalable/apps/app.cairnstone.desktop.svg"

mkdir -p "$out"
name="cairnstone_${version}_${platform}.tar.gz"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$out/$name" .
rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "version:$version" >/dev/null

# JSON strings: backslash, quote and control characters escaped.
json_string() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\n'/\\n}
  s=${s//$'\r'/\\r}
  s=${s//$'\t'/\\t}
  printf '"%s"' "$s"
}
{
  printf '{"version":%s,"pub_date":%s,"notes":%s,' "$(json_string "$version")" \
    "$(json_string "$(date -u +%Y-%m-%dT%H:%M:%SZ)")" "$(json_string "${CAIRN_RELEASE_NOTES:-}")"
  printf '"platforms":{%s:{"url":%s,"signature":%s}}}\n' "$(json_string "$platform")" \
    "$(json_string "$download/$name")" "$(json_string "$(base64 -w0 "$out/$name.minisig")")"
} >"$out/latest.json"
echo "$out/$name"
