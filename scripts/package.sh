#!/usr/bin/env bash
# Builds the Debian package and checks it as a packager and a user would.
#
#   scripts/package.sh [--keep] [BUILD_DIR]     (default build-package)
#
# 1. A Release build of its own with tests and benchmarks off (any test
#    library it looked for would fail the configure step), with Debian's
#    hardening flags; then cpack -G DEB.
# 2. lintian on the .deb: no error or warning may remain.
# 3. The install tree: the desktop file and the metainfo validate, and
#    appstreamcli compose lists the app with its icon.
# 4. As root: apt install ./seamline_*.deb, then the installed programs answer
#    --version without a display, and on a virtual display the launcher's
#    command opens the window while "Open with" hands photos to it instead of
#    opening a second one. The package is removed afterwards unless --keep.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
dir=build-package
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) dir=$arg ;;
  esac
done
./scripts/install-deps.sh build run package

step() { printf '\n== %s\n' "$*"; }
fail() { echo "package: $*" >&2; exit 1; }

step "build"
started=$(date +%s)
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Debian's flags, less -g: the programs are stripped, and debug info only slows the build.
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS | sed -e 's/\(^\| \)-g\( \|$\)/ /')"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
  -DSEAMLINE_BUILD_TESTS=OFF -DSEAMLINE_BUILD_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON -DSEAMLINE_LICENSE_TEXT_DIR= >/dev/null
cmake --build "$dir"
rm -f "$dir"/seamline_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$dir"/seamline_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=$(realpath "${debs[0]}")
echo "built $deb in $(( $(date +%s) - started )) s"
dpkg-deb --field "$deb" Package Version Depends | sed 's/^/  /'

step "lintian"
lintian --display-info --fail-on error,warning "$deb"
echo "lintian: no error or warning"

step "install tree"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
DESTDIR=$root cmake --install "$dir" --prefix /usr >/dev/null
app_id=$(sed -n 's/^SEAMLINE_APP_ID:STRING=//p' "$dir/CMakeCache.txt")
desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$app_id.metainfo.xml"
appstreamcli compose --no-color --origin=seamline --result-root="$work/catalog" "$root" >"$work/compose.log" 2>&1 ||
  { cat "$work/compose.log"; fail "appstreamcli compose failed"; }
catalog=$(find "$work/catalog" -name 'seamline.xml.gz' | head -1)
[ -n "$catalog" ] || { cat "$work/compose.log"; fail "compose wrote no catalog"; }
zcat "$catalog" | grep -q "<id>$app_id</id>" || { cat "$work/compose.log"; fail "compose left the app out"; }
zcat "$catalog" | grep -q '<icon type="cached"' || fail "compose found no icon for the app"
echo "compose lists $app_id with its icon"

if [ "$(id -u)" -ne 0 ]; then
  echo "package: not root, so the .deb is not installed; built and checked: $deb"
  exit 0
fi

step "apt install"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$deb" >/dev/null
[ "$(command -v seamline)" = /usr/bin/seamline ] || fail "seamline is not on the PATH"
version=$(dpkg-deb --field "$deb" Version)
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb)
[ "$("${no_display[@]}" seamline-cli --version)" = "seamline-cli $version" ] || fail "seamline-cli --version"
[ "$("${no_display[@]}" seamline --version)" = "seamline $version" ] || fail "seamline --version"
man -w seamline seamline-cli >/dev/null || fail "no manual pages"
echo "seamline and seamline-cli $version answer without a display"

step "launcher and Open with"
desktop=/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop"
exec_line=$(sed -n 's/^Exec=//p' "$desktop" | head -1)
mapfile -t photos < <(seamline-cli --make-sample "$work/sample")
mkdir -m 700 "$work/run"
cat >"$work/inside.sh" <<'EOF'
set -euo pipefail
# The Exec line as a desktop runs it: %F becomes the chosen files.
launch() {
  local -a argv=()
  for word in $exec_line; do
    if [ "$word" = %F ]; then argv+=("$@"); else argv+=("$word"); fi
  done
  "${argv[@]}"
}
# Windows of the app's class (StartupWMClass), not Qt's 1x1 helper windows.
windows() { xwininfo -root -children 2>/dev/null | grep -c '("seamline" "Seamline")' || true; }
launch >"$WORK/first.log" 2>&1 &
first=$!
for _ in $(seq 100); do [ "$(windows)" -ge 1 ] && break; sleep 0.2; done
[ "$(windows)" -ge 1 ] || { cat "$WORK/first.log"; echo "package: the launcher opened no window" >&2; exit 1; }
# "Open with": the photos go to the open window, and this start ends.
launch "$@" &
second=$!
for _ in $(seq 100); do kill -0 "$second" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$second" 2>/dev/null; then kill "$second"; echo "package: Open with did not hand over" >&2; exit 1; fi
wait "$second" || { echo "package: Open with failed" >&2; exit 1; }
sleep 1
[ "$(windows)" -eq 1 ] || { echo "package: Open with opened a second window" >&2; exit 1; }
kill -0 "$first" || { cat "$WORK/first.log"; echo "package: the window closed" >&2; exit 1; }
kill "$first"
EOF
WORK=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache exec_line=$exec_line \
  xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/inside.sh" "${photos[@]}"
echo "the launcher opens one window, and Open with hands photos to it"

if [ "$keep" -eq 0 ]; then
  apt-get purge -y -qq seamline >/dev/null
  echo "removed again (--keep leaves it installed)"
fi
