#!/usr/bin/env bash
# Installs what is missing, builds, stitches the built-in sample and prints
# where the panorama went; opens the app on it when a display is present.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only what runs: the command-line stitcher, and the app when there is a
# display to open it on. The tests and benchmarks are ./test.sh's to build.
cmake --build build --target seamline-cli

cli=build/src/cli/seamline-cli
app=build/src/shell/seamline
sample=build/sample
mapfile -t photos < <("$cli" --make-sample "$sample")
"$cli" -o build/sample-panorama.png "${photos[@]}"
echo "Panorama: $(realpath build/sample-panorama.png)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cmake --build build --target seamline
  exec "$app" "${photos[@]}"
fi
