#!/usr/bin/env bash
# A 16-bit set against the same photos at 8 bits: one timed seamline-cli run
# each (whole process: wall time and peak memory from /usr/bin/time), both
# written as TIFF, and the distinct levels per channel of the sky (the top
# 15 % of the panorama's rows, a smooth gradient) in each file.
#
# The set is the sample scene from `seamline-cli --make-sample --depth 16`
# (16-bit photos whose sky holds thousands of levels); its 8-bit copy is the
# same photos rounded to 8 bits. Both are stitched twice: as uncompressed
# TIFF files, and as LZW-compressed ones (OpenCV's default), whose 16-bit
# photos take libtiff about twice as long to decode as the 8-bit ones.
#
# Usage: bench/deep_stitch.sh BUILD_DIR [COUNT] [WxH]
#   COUNT photos (default 8) of WxH pixels (default 3000x2000), in one row.
# Needs /usr/bin/time (Debian package "time"). Builds nothing.
set -euo pipefail

build=${1:?usage: deep_stitch.sh BUILD_DIR [COUNT] [WxH]}
count=${2:-8}
size=${3:-3000x2000}
cli=$build/src/cli/seamline-cli
tool=$build/bench/bench-imagetool
for program in "$cli" "$tool"; do
  [ -x "$program" ] || { echo "missing $program: build first (cmake --build $build)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: run scripts/install-deps.sh" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/seamline-deep.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp

mapfile -t made < <("$cli" --make-sample "$tmp/made" --count "$count" --size "$size" --depth 16)
for compression in none lzw; do
  for bits in 16 8; do
    mkdir "$tmp/$compression-$bits"
    for photo in "${made[@]}"; do "$tool" tiff "$photo" "$tmp/$compression-$bits/$(basename "$photo")" "$bits" "$compression"; done
  done
done
rm -rf "$tmp/made"

mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "| photos ($count of $size) | compression | TIFF written | sky levels B / G / R | wall s | peak MB | time ratio | memory ratio |"
echo "|---|---|---|---|---|---|---|---|"
for compression in none lzw; do
  declare -A wall peak
  for bits in 16 8; do
    label=$compression-$bits
    if ! /usr/bin/time -f "%e %M" -o "$tmp/$label.time" "$cli" -o "$tmp/$label.tif" -- "$tmp/$label"/*.tif >"$tmp/$label.log" 2>&1; then
      echo "failed: seamline-cli on $label" >&2; tail -5 "$tmp/$label.log" >&2; exit 1
    fi
    read -r wall[$bits] peak[$bits] <"$tmp/$label.time"
    read -r b g r written < <("$tool" levels "$tmp/$label.tif" 0.15)
    if [ "$bits" = 16 ]; then
      printf '| 16-bit | %s | %s-bit | %s / %s / %s | %.1f | %s | | |\n' "$compression" "$written" "$b" "$g" "$r" "${wall[16]}" "$(mb "${peak[16]}")"
    else
      printf '| 8-bit | %s | %s-bit | %s / %s / %s | %.1f | %s | %sx | %sx |\n' "$compression" "$written" "$b" "$g" "$r" \
        "${wall[8]}" "$(mb "${peak[8]}")" "$(ratio "${wall[16]}" "${wall[8]}")" "$(ratio "${peak[16]}" "${peak[8]}")"
    fi
  done
  if [ "$compression" = none ]; then
    panorama=$(sed -n 's/^wrote .* (\([0-9]* x [0-9]*\).*/\1/p' "$tmp/none-16.log")
    "$tool" eight "$tmp/none-16.tif" "$tmp/none-16-as-8.png"
    difference=$("$tool" difference "$tmp/none-16-as-8.png" "$tmp/none-8.tif")
  fi
  rm -f "$tmp/$compression"-*.tif
done
echo
echo "Ratios: the 16-bit run over the 8-bit one (goals: time <= 1.5x, peak memory <= 2x)."
echo "Panorama $panorama; the 16-bit one brought to 8 bits against the 8-bit one: $difference (levels of 8 bits)."
