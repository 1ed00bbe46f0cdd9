#!/usr/bin/env bash
# Sets of any size: whole-process time and peak memory of seamline-cli on
# sets made here with --make-sample, in a temporary folder that is removed
# afterwards. Builds nothing.
#
#   rows        12, 48 and 200 photos of 1600 x 1200: one row of twelve, four
#               rows of twelve round the full circle (a hand-held sphere),
#               eight rows of 25 (a panoramic head); the ratios against the 12
#   exhaustive  the 48 with --exhaustive (every pair, OpenCV's adjuster), cut
#               off after EXHAUSTIVE_LIMIT seconds (default 1200)
#   gigapixel   96 photos of 6000 x 4000 (8 rows of 12, 2.3 GP of photos) at
#               the default memory limit: time, peak and seconds per output MP
#
# Each set runs once (the sets are large); "pairs" is how many pairs were
# matched in full, of all pairs.
#
# Usage: bench/photo_counts.sh BUILD_DIR [SET...]
#   SET: rows exhaustive gigapixel (default: rows exhaustive)
# Wall time and peak memory come from /usr/bin/time (Debian package "time").
set -euo pipefail

build=${1:?usage: photo_counts.sh BUILD_DIR [SET...]}
shift
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(rows exhaustive)
limit=${EXHAUSTIVE_LIMIT:-1200}

cli=$build/src/cli/seamline-cli
[ -x "$cli" ] || { echo "missing $cli: build first (cmake --build $build)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: run scripts/install-deps.sh" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/seamline-counts.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp   # strips' working files go here too

# make NAME COUNT SIZE: makes the set once, prints its photos.
make() {
  [ -d "$tmp/$1" ] || "$cli" --make-sample "$tmp/$1" --count "$2" --size "$3" >"$tmp/$1.list"
  cat "$tmp/$1.list"
}

# stitch LABEL [CLI OPTION...] -- PHOTO...: one run; prints
# "wall_s peak_MiB output_MP pairs kept status" and keeps the log in $tmp/LABEL.log.
stitch() {
  local label=$1; shift
  local status=0
  /usr/bin/time -f "%e %M" -o "$tmp/$label.time" timeout "${TIMEOUT:-0}" "$cli" -o "$tmp/$label.jpg" "$@" \
    >"$tmp/$label.log" 2>&1 || status=$?
  local w h pairs kept
  read -r w h < <(sed -n 's/^wrote .* (\([0-9]*\) x \([0-9]*\).*/\1 \2/p' "$tmp/$label.log"; echo "0 0")
  pairs=$(sed -n 's|^pairs *\([0-9]*\) of \([0-9]*\) matched|\1/\2|p' "$tmp/$label.log")
  kept=$(grep -c '^seamline-cli: warning: left out' "$tmp/$label.log" || true)
  rm -f "$tmp/$label.jpg"
  awk -v w="$w" -v h="$h" -v p="${pairs:--}" -v k="$kept" -v s="$status" \
    '{ printf "%.1f %.0f %.1f %s %s %s\n", $1, $2 / 1024, w * h / 1e6, p, k, s }' "$tmp/$label.time"
}

row() { printf '%-22s %8s %9s %9s %12s %8s %8s %s\n' "$@"; }
row set "wall s" "peak MiB" "out MP" pairs "left out" "vs 12" status

declare -A wall
for set in "${sets[@]}"; do
  case "$set" in
    rows)
      for shape in "12 1600x1200" "48 1600x1200" "200 1600x1200"; do
        read -r count size <<<"$shape"
        mapfile -t photos < <(make "s$count" "$count" "$size")
        read -r t peak mp pairs left status < <(stitch "s$count" -- "${photos[@]}")
        wall[$count]=$t
        ratio=$(awk -v a="$t" -v b="${wall[12]}" 'BEGIN { printf "%.2f", a / b }')
        row "$count x $size" "$t" "$peak" "$mp" "$pairs" "$left" "$ratio" "$status"
      done ;;
    exhaustive)
      mapfile -t photos < <(make s48 48 1600x1200)
      read -r t peak mp pairs left status < <(TIMEOUT=$limit stitch s48-exhaustive --exhaustive -- "${photos[@]}")
      [ "$status" = 124 ] && status="cut off after ${limit} s"
      [ "$status" = 1 ] && status="failed: $(grep -m1 -A1 "Can't\|Need" "$tmp/s48-exhaustive.log" | tail -1)"
      row "48 --exhaustive" "$t" "$peak" "$mp" "$pairs" "$left" "" "$status" ;;
    gigapixel)
      mapfile -t photos < <(make g96 96 6000x4000)
      read -r t peak mp pairs left status < <(stitch g96 -- "${photos[@]}")
      row "96 x 6000x4000" "$t" "$peak" "$mp" "$pairs" "$left" "" "$status"
      awk -v t="$t" -v mp="$mp" 'BEGIN { if (mp > 0) printf "  %.3f s per output MP\n", t / mp }' ;;
    *) echo "unknown set $set" >&2; exit 2 ;;
  esac
done
