#!/usr/bin/env bash
# Installs a release package for the current user, the freedesktop way:
#   scripts/install.sh [--prefix DIR] PACKAGE     install (or put another version in place)
#   scripts/install.sh [--prefix DIR] --uninstall remove exactly what the install added
#
# PACKAGE is a cairnstone_VERSION_PLATFORM.tar.gz made by scripts/package.sh. Everything goes under
# the data folder DATA = $XDG_DATA_HOME (default ~/.local/share), or DIR/share with --prefix:
#   DATA/app.cairnstone.desktop/versions/VERSION/   the unpacked package, one folder per version
#   DATA/app.cairnstone.desktop/current             symlink to the version that runs
#   DATA/app.cairnstone.desktop/cairnstone-desktop  the launcher, which starts current/
#   DATA/applications/app.cairnstone.desktop.desktop        the menu entry (named after the
#   DATA/icons/hicolor/scalable/apps/app.cairnstone.desktop.svg  window's application id)
# The program updates itself inside that folder. Cairnstone's own data (cairn.db) and Claude Code's
# settings are never touched, by the install or the uninstall.
set -euo pipefail

fail() { echo "install.sh: $*" >&2; exit 1; }

readonly app_id=app.cairnstone.desktop
prefix=""
uninstall=0
package=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || fail "--prefix needs a folder"; prefix=$2; shift 2 ;;
    --uninstall) uninstall=1; shift ;;
    -*) fail "unknown option $1" ;;
    *) [ -z "$package" ] || fail "one package at a time"; package=$1; shift ;;
  esac
done

if [ -n "$prefix" ]; then
  mkdir -p "$prefix"
  data=$(cd "$prefix" && pwd)/share
else
  data=${XDG_DATA_HOME:-$HOME/.local/share}
fi
root=$data/$app_id
entry=$data/applications/$app_id.desktop
icon=$data/icons/hicolor/scalable/apps/$app_id.svg

# No menu or icon cache is rebuilt: desktops watch these folders, the entry declares no file types,
# and a cache written here would be a file the uninstall could not tell from the user's own.

if [ "$uninstall" = 1 ]; then
  [ -z "$package" ] || fail "--uninstall takes no package"
  [ -f "$root/.installed" ] || fail "no Cairnstone installed at $root"
  # What the install wrote, and only that; a file someone else put there stays.
  rm -f "$entry" "$icon" "$root/cairnstone-desktop" "$root/current"
  rm -rf "$root/versions"
  rm -f "$root/.installed"
  rmdir "$root" 2>/dev/null || echo "install.sh: kept $root: it holds files the install did not add" >&2
  # Folders the install made for the entry and icon go when empty, up to (not with) DATA.
  for dir in "$(dirname "$icon")" "$(dirname "$entry")"; do
    while [ "$dir" != "$data" ] && [ "${dir#"$data"/}" != "$dir" ] && rmdir "$dir" 2>/dev/null; do
      dir=$(dirname "$dir")
    done
  done
  echo "removed Cairnstone from $root"
  exit 0
fi

[ -n "$package" ] || fail "usage: scripts/install.sh [--prefix DIR] PACKAGE | --uninstall"
[ -f "$package" ] || fail "no package at $package"
name=$(basename "$package")
[[ $name =~ ^cairnstone_([0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?)_[a-z0-9_-]+\.tar\.gz$ ]] ||
  fail "$name is not named like a release package (cairnstone_VERSION_PLATFORM.tar.gz)"
version=${BASH_REMATCH[1]}
# The desktop entry names the launcher by its path; refuse the few characters that would need
# escaping there rather than write an entry that starts something else.
case "$root" in
  *[\"\`\$\\%]* | *$'\n'*) fail "the install folder $root holds a character a menu entry cannot name" ;;
esac
if [ -e "$root" ] && [ ! -f "$root/.installed" ]; then
  fail "$root exists and was not made by this installer"
fi

mkdir -p "$root/versions"
stage=$(mktemp -d "$root/versions/.install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
tar -xzf "$package" -C "$stage" --no-same-owner --no-same-permissions
[ -x "$stage/cairnstone-desktop" ] || fail "$name holds no cairnstone-desktop"
[ -x "$stage/cairnstone" ] || fail "$name holds no cairnstone (the command-line program)"
chmod -R u+rwX,go+rX,go-w "$stage"
if [ -e "$root/versions/$version" ]; then
  rm -rf "$root/versions/$version.old"
  mv "$root/versions/$version" "$root/versions/$version.old"
fi
mv "$stage" "$root/versions/$version"
trap - EXIT
rm -rf "$root/versions/$version.old"
# `current` switches with one rename, as the program's own updates do.
ln -sfn "versions/$version" "$root/.current-new"
mv -T "$root/.current-new" "$root/current"

cat >"$root/cairnstone-desktop" <<'LAUNCHER'
#!/bin/sh
# Starts the version that `current` names; the program updates itself by switching that link.
here=$(dirname "$(readlink -f "$0")")
exec "$here/current/cairnstone-desktop" "$@"
LAUNCHER
chmod 0755 "$root/cairnstone-desktop"
touch "$root/.installed"

tree=$root/versions/$version/share
mkdir -p "$(dirname "$entry")" "$(dirname "$icon")"
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf 'Exec="%s"\n' "$root/cairnstone-desktop" ;;
    TryExec=*) printf 'TryExec=%s\n' "$root/cairnstone-desktop" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$tree/applications/$app_id.desktop" >"$entry.new"
mv "$entry.new" "$entry"
install -m 0644 "$tree/icons/hicolor/scalable/apps/$app_id.svg" "$icon"
echo "installed Cairnstone $version in $root"
echo "start it from the desktop's menu, or with: $root/cairnstone-desktop"
