#!/usr/bin/env bash
# Times seamline-cli (photos to cropped panorama on disk) against the plain
# reference program reference-stitch (the same stitcher settings, photos to
# uncropped PNG, nothing else), side by side in one go: the runs of the two
# alternate within each set, and each figure is the median of RUNS runs.
# Sets: the built-in sample, the shared photo sets (skipped when ../shared is
# absent) and weir-4x, 4x-upscaled copies of the weir photos made here in a
# temporary directory that is removed afterwards. Builds nothing.
#
# Usage: bench/stitch_vs_reference.sh BUILD_DIR [RUNS] [SET...]
#   SET: sample weir flower budapest myself weir-4x (default: all)
# Wall time and peak memory come from /usr/bin/time (Debian package "time").
set -euo pipefail

build=${1:?usage: stitch_vs_reference.sh BUILD_DIR [RUNS] [SET...]}
runs=${2:-5}
shift $(( $# >= 2 ? 2 : 1 ))
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(sample weir flower budapest myself weir-4x)

here=$(cd "$(dirname "$0")" && pwd)
shared=${SEAMLINE_SHARED_DIR:-$here/../../shared}
cli=$build/src/cli/seamline-cli
ref=$build/bench/reference-stitch
tool=$build/bench/bench-imagetool
for exe in "$cli" "$ref" "$tool"; do
  [ -x "$exe" ] || { echo "missing $exe: build first (cmake --build $build)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: run scripts/install-deps.sh" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/seamline-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# photosOf SET: prints the set's photos, one per line; nothing when unavailable.
photosOf() {
  case "$1" in
    sample) "$cli" --make-sample "$tmp/sample" ;;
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

printf '%-9s %6s %7s %8s %8s %6s %9s %8s %8s %6s %9s\n' \
  set photos "MP each" "cli s" "ref s" ratio "cpu ratio" "cli MiB" "ref MiB" ratio identical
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
  "$cli" --uncropped -o "$tmp/uncropped.png" -- "${photos[@]}" >/dev/null 2>&1
  identical=no
  "$tool" same-pixels "$tmp/uncropped.png" "$tmp/ref.png" && identical=yes

  cs=$(cut -d' ' -f1 "$tmp/cli.times" | median); rs=$(cut -d' ' -f1 "$tmp/ref.times" | median)
  cm=$(cut -d' ' -f2 "$tmp/cli.times" | median); rm_=$(cut -d' ' -f2 "$tmp/ref.times" | median)
  # Ratios are taken run by run (each pair ran back to back), then the median:
  # a pair shares the machine's state, so drift between runs cancels out.
  wr=$(paste -d' ' "$tmp/cli.times" "$tmp/ref.times" | awk '{ print $1 / $4 }' | median)
  cr=$(paste -d' ' "$tmp/cli.times" "$tmp/ref.times" | awk '{ print $3 / $6 }' | median)
  mp=$("$tool" megapixels "${photos[0]}" 2>/dev/null || echo "?")
  awk -v set="$set" -v n=${#photos[@]} -v mp="$mp" -v cs="$cs" -v rs="$rs" -v wr="$wr" -v cr="$cr" \
      -v cm="$cm" -v rm="$rm_" -v id="$identical" 'BEGIN {
    printf "%-9s %6d %7s %8.2f %8.2f %6.2f %9.2f %8.0f %8.0f %6.2f %9s\n",
           set, n, mp, cs, rs, wr, cr, cm / 1024, rm / 1024, cm / rm, id }'
done
echo "($runs runs per program and set; times and memory are medians; ratio = seamline-cli / reference-stitch,"
echo " the median of the run-by-run ratios; cpu = user + system seconds;"
echo " identical = seamline-cli --uncropped has the reference's pixels)"
