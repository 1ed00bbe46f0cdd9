#!/usr/bin/env bash
# Panoramas larger than memory: whole-process time and peak memory of
# seamline-cli on sets made here with --make-sample, in a temporary folder
# that is removed afterwards. Builds nothing.
#
#   gigapixel   24 photos of 11520 x 7680 (88 MP) in two rows round the
#               full circle, at the default memory limit;
#   24mp-whole  12 photos of 6000 x 4000 (24 MP) in one row, at the default
#               memory limit (the whole canvas in memory);
#   24mp-1g     the same photos with --memory-limit 1G (strips through files).
#
# The 24 MP runs alternate, RUNS times each (default 3), and the figures are
# medians; the gigapixel set runs once. "s per MP" is the wall time divided
# by the written panorama's megapixels, and "strips / whole" compares that
# figure between the two 24 MP paths.
#
# Usage: bench/large_panoramas.sh BUILD_DIR [RUNS] [SET...]
#   SET: gigapixel 24mp (default: both)
# Wall time and peak memory come from /usr/bin/time (Debian package "time").
set -euo pipefail

build=${1:?usage: large_panoramas.sh BUILD_DIR [RUNS] [SET...]}
runs=${2:-3}
shift $(( $# >= 2 ? 2 : 1 ))
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(gigapixel 24mp)

cli=$build/src/cli/seamline-cli
[ -x "$cli" ] || { echo "missing $cli: build first (cmake --build $build)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: run scripts/install-deps.sh" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/seamline-large.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp   # the strips' working files go here too

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run LABEL OUT [CLI OPTION...] -- PHOTO...: appends "wall_s peak_kb output_mp path" to $tmp/LABEL.runs.
run() {
  local label=$1 out=$2; shift 2
  if ! /usr/bin/time -f "%e %M" -o "$tmp/last.time" "$cli" -o "$out" "$@" >"$tmp/last.log" 2>&1; then
    echo "failed: seamline-cli $*" >&2; tail -5 "$tmp/last.log" >&2; exit 1
  fi
  local size path=whole
  size=$(sed -n 's/^wrote .* (\([0-9]*\) x \([0-9]*\).*/\1 \2/p' "$tmp/last.log")
  grep -q '^composed in strips' "$tmp/last.log" && path=strips
  read -r w h <<<"$size"
  echo "$(cat "$tmp/last.time") $(awk -v w="$w" -v h="$h" 'BEGIN { printf "%.1f", w * h / 1e6 }') $path" >>"$tmp/$label.runs"
  rm -f "$out"
}

report() {   # LABEL PHOTOS LIMIT
  local f=$tmp/$1.runs wall peak mp path
  wall=$(awk '{ print $1 }' "$f" | median)
  peak=$(awk '{ print $2 }' "$f" | median)
  mp=$(awk 'NR == 1 { print $3 }' "$f")
  path=$(awk 'NR == 1 { print $4 }' "$f")
  printf '| %s | %s | %s | %s | %s | %.1f | %.3f | %.0f |\n' "$1" "$2" "$3" "$path" "$mp" "$wall" \
    "$(awk -v a="$wall" -v b="$mp" 'BEGIN { print a / b }')" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
}

echo "| run | photos | memory limit | path | output MP | wall s | s per MP | peak MiB |"
echo "|---|---|---|---|---|---|---|---|"
for set in "${sets[@]}"; do
  case "$set" in
    gigapixel)
      mapfile -t photos < <("$cli" --make-sample "$tmp/gp" --count 24 --size 11520x7680)
      run gigapixel "$tmp/gp.tif" -- "${photos[@]}"
      report gigapixel "24 x 88 MP" default
      rm -rf "$tmp/gp" ;;
    24mp)
      mapfile -t photos < <("$cli" --make-sample "$tmp/24mp" --count 12 --size 6000x4000)
      for ((r = 0; r < runs; r++)); do
        run 24mp-whole "$tmp/whole.tif" -- "${photos[@]}"
        run 24mp-1g "$tmp/strips.tif" --memory-limit 1G -- "${photos[@]}"
      done
      report 24mp-whole "12 x 24 MP" default
      report 24mp-1g "12 x 24 MP" 1G
      whole=$(awk '{ print $1 / $3 }' "$tmp/24mp-whole.runs" | median)
      strips=$(awk '{ print $1 / $3 }' "$tmp/24mp-1g.runs" | median)
      echo
      echo "strips / whole, s per output MP: $(awk -v a="$strips" -v b="$whole" 'BEGIN { printf "%.2f", a / b }')"
      rm -rf "$tmp/24mp" ;;
    *) echo "unknown set $set" >&2; exit 2 ;;
  esac
done
