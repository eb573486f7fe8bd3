#!/usr/bin/env bash
# A release as a user meets it, with the real tools: scripts/package.sh makes versions N and N+1
# (one Release build; the second only recompiles the version and relinks) signed with a throw-away
# minisign key; scripts/install.sh installs N with its desktop entry (checked by
# desktop-file-validate); a loopback server offers N+1; the installed copy finds, downloads, verifies
# and installs it through `check_updates` and `install_update` and restarts as N+1; then, from that
# installed copy, `--setup` installs the plugin through Claude Code's real `claude`; finally the
# uninstall removes exactly what the install added.
#
# The installed copy's commands are driven through the loopback test bridge that the test packages
# carry beside the program (CAIRN_PACKAGE_TEST_BRIDGE): the same command layer and update manager
# as the window, without a display. The sibling executable is a stub.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${CAIRN_RELEASE_BUILD_DIR:-$here/build-release-e2e}
claude_bin=$here/tests/claude-code/node_modules/.bin/claude
n=0.6.10
next=0.6.11

fail() { echo "release e2e: $*" >&2; exit 1; }
step() { echo "release e2e: $*"; }
[ -x "$claude_bin" ] || fail "$claude_bin is missing: run scripts/install-deps.sh"

scratch=$(mktemp -d)
server_pid=""
bridge_pid=""
cleanup() {
  # Both were started as leaders of their own process groups; the restarted bridge is in its group.
  if [ -n "$bridge_pid" ]; then kill -TERM -- "-$bridge_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill -TERM -- "-$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# A scratch user: Claude Code offline in a scratch profile, nothing of the real user touched.
export HOME=$scratch/home
export XDG_DATA_HOME=$HOME/.local/share CLAUDE_CONFIG_DIR=$HOME/.claude
export CAIRNSTONE_HOME=$scratch/data CAIRNSTONE_SECRETS=db
export CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1
export PATH="$(dirname "$claude_bin"):/usr/local/bin:/usr/bin:/bin"
unset ANTHROPIC_BASE_URL ANTHROPIC_API_KEY DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_DATA_HOME" "$scratch/site"

minisign -G -W -p "$scratch/release.pub" -s "$scratch/release.key" >/dev/null
printf '#!/bin/sh\ncat >/dev/null\n' >"$scratch/sibling"
chmod +x "$scratch/sibling"

setsid node "$here/tests/release/serve.mjs" "$scratch/site" >"$scratch/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$scratch/port" ] && break; sleep 0.1; done
port=$(head -n1 "$scratch/port")
[ -n "$port" ] || fail "the update server did not start"

export CAIRN_SIGNING_KEY=$scratch/release.key CAIRN_PUBLIC_KEY=$scratch/release.pub
export CAIRN_UPDATE_ENDPOINT=http://127.0.0.1:$port/latest.json CAIRN_SIBLING=$scratch/sibling
export CAIRN_PACKAGE_LOOPBACK_HTTP=1 CAIRN_PACKAGE_TEST_BRIDGE=1 CAIRN_RELEASE_BUILD_DIR=$build
started=$SECONDS
bash "$here/scripts/package.sh" "$n" "$scratch/n" >/dev/null
step "packaged $n in $((SECONDS - started)) s"
started=$SECONDS
bash "$here/scripts/package.sh" "$next" "$scratch/next" >/dev/null
step "packaged $next in $((SECONDS - started)) s"
grep -q "\"version\":\"$next\"" "$scratch/next/latest.json" || fail "the manifest names no $next"
minisign -V -p "$scratch/release.pub" -m "$scratch/next/cairnstone_${next}_"*.tar.gz \
  -x "$scratch/next/cairnstone_${next}_"*.tar.gz.minisig | grep -q "version:$next" ||
  fail "the signature's trusted comment does not name $next"

# Install N; the menu entry validates and names the launcher.
# What the installer may own; Claude Code keeps files of its own in the data folder too.
installer_files() {
  find "$XDG_DATA_HOME" 2>/dev/null | grep -E '/(app\.cairnstone\.desktop|applications|icons)(/|$)' |
    sort || true
}
installer_files >"$scratch/before.txt"
bash "$here/scripts/install.sh" "$scratch/n/cairnstone_${n}_"*.tar.gz >/dev/null
root=$XDG_DATA_HOME/app.cairnstone.desktop
entry=$XDG_DATA_HOME/applications/app.cairnstone.desktop.desktop
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
installer_files | grep -q "/applications/app.cairnstone.desktop.desktop$" || fail "no entry listed"
grep -qx "Exec=\"$root/cairnstone-desktop\"" "$entry" || fail "the entry does not start the launcher"
grep -qx "StartupWMClass=app.cairnstone.desktop" "$entry" || fail "the entry names no window class"
[ -f "$XDG_DATA_HOME/icons/hicolor/scalable/apps/app.cairnstone.desktop.svg" ] || fail "no icon"
[ "$(readlink "$root/current")" = "versions/$n" ] || fail "current does not name $n"
[ -x "$root/current/cairnstone" ] || fail "the sibling is not beside the program"

# The installed N finds N+1 on the server, downloads and verifies it, installs it and restarts.
cp "$scratch/next/"* "$scratch/site/"
setsid "$root/current/cairnstone-bridge" --updates >"$scratch/bridge.out" 2>"$scratch/bridge.err" &
bridge_pid=$!
bridge_url() { # the Nth address the bridge printed (one per start)
  for _ in $(seq 300); do
    local url
    url=$(sed -n "${1}p" "$scratch/bridge.out")
    if [ -n "$url" ]; then echo "$url"; return 0; fi
    sleep 0.1
  done
  fail "the bridge printed no address (start $1): $(cat "$scratch/bridge.err")"
}
invoke() { node "$here/tests/release/invoke.mjs" "$@"; }
url=$(bridge_url 1)
answer=$(invoke "$url" app_info) || fail "app_info: $answer"
[[ $answer == *"\"version\":\"$n\""* ]] || fail "the installed copy reports $answer"
answer=$(invoke "$url" check_updates) || fail "check_updates: $answer"
[[ $answer == "{\"current\":\"$n\",\"ready\":\"$next\",\"location\":\"ok\"}" ]] ||
  fail "check_updates answered $answer"
step "the installed $n downloaded and verified $next"
answer=$(invoke "$url" install_update) && fail "install_update answered instead of restarting: $answer"
url=$(bridge_url 2)
answer=$(invoke "$url" app_info) || fail "app_info after the restart: $answer"
[[ $answer == *"\"version\":\"$next\""* ]] || fail "after the restart the program reports $answer"
answer=$(invoke "$url" update_status) || fail "update_status: $answer"
[[ $answer == "{\"current\":\"$next\",\"ready\":null,\"location\":\"ok\"}" ]] ||
  fail "after the restart update_status answered $answer"
[ "$(readlink "$root/current")" = "versions/$next" ] || fail "current does not name $next"
step "the restarted program reports $next"

# From the installed copy: the headless setup installs the plugin through the real `claude`.
report=$("$root/cairnstone-desktop" --setup </dev/null) || fail "--setup failed"
for want in "\"app_version\": \"$next\"" '"installed": true' '"enabled": true' \
  "\"plugin_version\": \"$next\"" '"tools_allowed": true'; do
  [[ $report == *"$want"* ]] || fail "the setup report lacks $want: $report"
done
list=$(claude plugin list --json)
node -e '
  const list = JSON.parse(process.argv[1]);
  const e = list.find((p) => p.id === "cairnstone@cairnstone");
  if (!e || e.enabled !== true || e.version !== process.argv[2]) process.exit(1);
' "$list" "$next" || fail "claude plugin list does not show the plugin enabled: $list"
step "--setup from the installed $next installed the plugin"

# The uninstall removes exactly what the install (and the update) added.
kill -TERM -- "-$bridge_pid" 2>/dev/null || true
bridge_pid=""
bash "$here/scripts/install.sh" --uninstall >/dev/null
installer_files >"$scratch/after.txt"
diff "$scratch/before.txt" "$scratch/after.txt" >&2 || fail "the uninstall left files behind"
step "passed"
