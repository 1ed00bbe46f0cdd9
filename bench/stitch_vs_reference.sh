#!/usr/bin/env bash
# Times seamline-cli (photos to cropped panorama on disk) against the plain
# reference program reference-stitch (the same stitcher settings, photos to
# uncropped PNG, nothing else), side by side in one go: the runs of the two
# alternate within each set, and each figure is the median of RUNS runs.
# Sets: the built-in sample, the shared photo sets (skipped when ../shared is
# absent), weir-4x, 4x-upscaled copies of the weir photos (16 MP), and 24mp,
# twelve 6000 x 4000 photos from --make-sample, both made here in a temporary
# directory that is removed afterwards. Builds nothing.
#
# Then, per set, stitch-timings measures what a person waits for: the first
# look (from the start until the preview is handed over, and its share of
# that cold stitch), the cancel latency (median and worst over CANCELS
# stitches, default 10, each cancelled at a random moment), and a re-stitch
# of the unchanged set with the registration cache (its registration time
# against the cold one, and the whole re-stitch).
#
# Usage: [CANCELS=N] bench/stitch_vs_reference.sh BUILD_DIR [RUNS] [SET...]
#   SET: sample weir flower budapest myself weir-4x 24mp (default: all)
# Wall time and peak memory come from /usr/bin/time (Debian package "time").
set -euo pipefail

build=${1:?usage: stitch_vs_reference.sh BUILD_DIR [RUNS] [SET...]}
runs=${2:-5}
shift $(( $# >= 2 ? 2 : 1 ))
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(sample weir flower budapest myself weir-4x 24mp)
cancels=${CANCELS:-10}

here=$(cd "$(dirname "$0")" && pwd)
shared=${SEAMLINE_SHARED_DIR:-$here/../../shared}
cli=$build/src/cli/seamline-cli
ref=$build/bench/reference-stitch
tool=$build/bench/bench-imagetool
timings=$build/bench/stitch-timings
for exe in "$cli" "$ref" "$tool" "$timings"; do
  [ -x "$exe" ] || { echo "missing $exe: build first (cmake --build $build)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: run scripts/install-deps.sh" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/seamline-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# photosOf SET: prints the set's photos, one per line; nothing when unavailable.
photosOf() {
  case "$1" in
    sample) "$cli" --make-sample "$tmp/sample" ;;
    24mp) "$cli" --make-sample "$tmp/24mp" --count 12 --size 6000x4000 ;;
    weir-4x)
      [ -d "$shared/photos/weir" ] || return 0
      mkdir -p "$tmp/weir-4x"
      for p in "$shared"/photos/weir/*; do
        "$tool" upscale 4 "$p" "$tmp/weir-4x/$(basename "${p%.*}").jpg"
        echo "$tmp/weir-4x/$(basename "${p%.*}").jpg"
      done ;;
    *) [ -d "$shared/photos/$1" ] && find "$shared/photos/$1" -maxdepth 1 -type f | sort ;;
  esac
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timed LABEL COMMAND...: runs it, appends "wall_s peak_kb cpu_s" to $tmp/LABEL.times.
timed() {
  local label=$1; shift
  if ! /usr/bin/time -f "%e %M %U %S" -o "$tmp/last.time" "$@" >"$tmp/last.log" 2>&1; then
    echo "failed: $*" >&2; cat "$tmp/last.log" >&2; exit 1
  fi
  awk '{ print $1, $2, $3 + $4 }' "$tmp/last.time" >>"$tmp/$label.times"
}

printf '%-9s %6s %7s %8s %8s %6s %9s %8s %8s %6s %9s %7s %7s %8s %8s %8s %9s\n' \
  set photos "MP each" "cli s" "ref s" ratio "cpu ratio" "cli MiB" "ref MiB" ratio identical \
  "look s" "look %" "cancel~" "cancel^" "rereg %" "restitch"
for set in "${sets[@]}"; do
  mapfile -t photos < <(photosOf "$set")
  if [ ${#photos[@]} -lt 2 ]; then
    printf '%-9s skipped: photos not available\n' "$set"
    continue
  fi
  rm -f "$tmp"/cli.times "$tmp"/ref.times
  for ((r = 0; r < runs; r++)); do
    # Alternate which goes first, so neither always meets a warm or a cold cache.
    if ((r % 2 == 0)); then
      timed cli "$cli" -o "$tmp/cli.png" -- "${photos[@]}"
      timed ref "$ref" "$tmp/ref.png" "${photos[@]}"
    else
      timed ref "$ref" "$tmp/ref.png" "${photos[@]}"
      timed cli "$cli" -o "$tmp/cli.png" -- "${photos[@]}"
    fi
  done
  "$cli" --exhaustive --uncropped -o "$tmp/uncropped.png" -- "${photos[@]}" >/dev/null 2>&1
  identical=no
  "$tool" same-pixels "$tmp/uncropped.png" "$tmp/ref.png" && identical=yes

  cs=$(cut -d' ' -f1 "$tmp/cli.times" | median); rs=$(cut -d' ' -f1 "$tmp/ref.times" | median)
  cm=$(cut -d' ' -f2 "$tmp/cli.times" | median); rm_=$(cut -d' ' -f2 "$tmp/ref.times" | median)
  # Ratios are taken run by run (each pair ran back to back), then the median:
  # a pair shares the machine's state, so drift between runs cancels out.
  wr=$(paste -d' ' "$tmp/cli.times" "$tmp/ref.times" | awk '{ print $1 / $4 }' | median)
  cr=$(paste -d' ' "$tmp/cli.times" "$tmp/ref.times" | awk '{ print $3 / $6 }' | median)
  mp=$("$tool" megapixels "${photos[0]}" 2>/dev/null || echo "?")
  # name=value figures of stitch-timings, as shell variables t_NAME.
  t_line=$("$timings" --cancels "$cancels" "${photos[@]}" 2>/dev/null | tail -1)
  eval "$(tr ' ' '\n' <<<"$t_line" | sed -n 's/^\([a-z_]*\)=\([0-9.a-z-]*\)$/t_\1=\2/p')"
  [ "${t_identical:-no}" = yes ] || echo "note: the cached re-stitch of $set differs from the cold one" >&2
  awk -v set="$set" -v n=${#photos[@]} -v mp="$mp" -v cs="$cs" -v rs="$rs" -v wr="$wr" -v cr="$cr" \
      -v cm="$cm" -v rm="$rm_" -v id="$identical" -v tt="$t_total" -v fl="$t_first_look" \
      -v reg="$t_registration" -v rreg="$t_restitch_registration" -v rst="$t_restitch" \
      -v cmed="$t_cancel_median" -v cwst="$t_cancel_worst" 'BEGIN {
    printf "%-9s %6d %7s %8.2f %8.2f %6.2f %9.2f %8.0f %8.0f %6.2f %9s %7.2f %6.0f%% %8.3f %8.3f %7.0f%% %9.2f\n",
           set, n, mp, cs, rs, wr, cr, cm / 1024, rm / 1024, cm / rm, id,
           fl, 100 * fl / tt, cmed, cwst, 100 * rreg / reg, rst }'
done
echo "($runs runs per program and set; times and memory are medians; ratio = seamline-cli / reference-stitch,"
echo " the median of the run-by-run ratios; cpu = user + system seconds;"
echo " identical = seamline-cli --uncropped has the reference's pixels; look = first look, % of a cold stitch;"
echo " cancel~ / cancel^ = median / worst seconds from cancel to return over $cancels stitches;"
echo " rereg % = re-stitch registration / cold registration; restitch = a cached re-stitch, seconds)"
