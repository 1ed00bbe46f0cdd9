#!/usr/bin/env bash
# Takes docs/screenshot.png: runs the app on a virtual display with the
# built-in sample photos, stitched, and photographs the screen.
#
#   scripts/screenshot.sh [--list] [--lang LANG] [--keys KEYS] [--photos DIR] [OUTPUT]
#
# --list leaves the photos in the list instead of stitching them; --lang de
# runs the app in German; --keys does things in the window first, in order:
# xdotool key names (e.g. ctrl+s for the export dialog), click:X,Y,
# drag:X1,Y1,X2,Y2 (screen pixels of the 1600 x 1000 display) and wait:SECONDS;
# --photos stitches the photos of DIR instead of the built-in sample.
# Needs build/ from ./run.sh or ./test.sh (builds the two programs if missing).
set -euo pipefail
cd "$(dirname "$0")/.."
app=build/src/shell/seamline
cli=build/src/cli/seamline-cli

# Second stage, inside the virtual display: start the app, wait until the
# panorama shows (with --stitch the app says so), photograph the screen and
# end the app.
if [ "${1:-}" = --inside ]; then
  stitch=$2 out=$3 log=$4 keys=$5
  shift 5
  args=(-qwindowgeometry 1600x1000+0+0)
  [ "$stitch" = 1 ] && args+=(--stitch)
  "$app" "${args[@]}" -- "$@" >"$log" 2>&1 &
  pid=$!
  if [ "$stitch" = 1 ]; then
    waited=0
    until grep -q 'panorama shown' "$log"; do
      if ! kill -0 "$pid" 2>/dev/null; then
        cat "$log" >&2
        echo "screenshot: the app ended early" >&2
        exit 1
      fi
      if [ "$waited" -ge 240 ]; then
        kill "$pid"
        echo "screenshot: no panorama after 120 s" >&2
        exit 1
      fi
      sleep 0.5
      waited=$((waited + 1))
    done
  fi
  # Time for the status line to clear and the thumbnails or the panorama to paint.
  sleep 2
  if [ -n "$keys" ]; then
    xdotool search --sync --onlyvisible --name '^Seamline' windowfocus --sync
    for key in $keys; do
      case "$key" in
        click:*) IFS=, read -r x y <<<"${key#click:}"; xdotool mousemove "$x" "$y" click 1 ;;
        drag:*)
          IFS=, read -r x1 y1 x2 y2 <<<"${key#drag:}"
          xdotool mousemove "$x1" "$y1" mousedown 1
          for step in 1 2 3 4 5 6 7 8; do
            xdotool mousemove $((x1 + (x2 - x1) * step / 8)) $((y1 + (y2 - y1) * step / 8))
            sleep 0.1
          done
          xdotool mouseup 1 ;;
        wait:*) sleep "${key#wait:}" ;;
        *) xdotool key --clearmodifiers "$key" ;;
      esac
      sleep 0.3
    done
    sleep 2
  fi
  import -window root -define png:compression-level=9 "$out"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  exit 0
fi

stitch=1
out=docs/screenshot.png
lang=en
keys=
photoDir=
while [ $# -gt 0 ]; do
  case "$1" in
    --list) stitch=0 ;;
    --lang) lang=$2; shift ;;
    --keys) keys=$2; shift ;;
    --photos) photoDir=$2; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) out="$1" ;;
  esac
  shift
done
if [ "$lang" = en ]; then locale=C.UTF-8; else locale=${lang}_$(echo "$lang" | tr a-z A-Z).UTF-8; fi

if [ ! -x "$app" ] || [ ! -x "$cli" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target seamline seamline-cli
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "$photoDir" ]; then
  mapfile -t photos < <(find "$(realpath "$photoDir")" -maxdepth 1 -type f | sort)
else
  mapfile -t photos < <("$cli" --make-sample "$work/sample")
fi
mkdir -p "$(dirname "$out")"
out=$(realpath "$out")

# Private settings, cache and runtime folders (so a window the user has open
# does not take the photos over) and the language asked for (English unless
# told), whatever the user's are.
mkdir -m 700 "$work/run"
env XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" \
  LANG="$locale" LC_ALL="$locale" LANGUAGE="$lang" \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --inside "$stitch" "$out" "$work/app.log" "$keys" "${photos[@]}"
echo "wrote $out ($(du -k "$out" | cut -f1) KB)"
