#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the fast ones, then
# the slow tier.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
# The slow tier (the identity against the plain stitcher on every shared set,
# the kill -9 overwrites) after the rest, so a fault shows early.
ctest --test-dir build --output-on-failure -j2 -LE slow "$@"
ctest --test-dir build --output-on-failure -j2 -L slow "$@"
