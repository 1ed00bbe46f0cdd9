#!/usr/bin/env bash
# Installs, with apt, every Debian 12 package that building, running and testing
# Seamline needs. Only what is missing is installed, so a second run is quick.
set -euo pipefail

# package            why it is needed
PACKAGES=(
  g++                  # C++20 compiler
  cmake                # build system
  ninja-build          # fast parallel builds
  pkg-config           # lets CMake find giflib and libimagequant
  libopencv-dev        # stitcher, image reading, PNG/JPEG/TIFF/BMP/JPEG 2000 writing, image arithmetic
  libjpeg-dev          # libjpeg's own damage reports on photos (OpenCV only prints them)
  qt6-base-dev         # window, widgets, drawing, settings, notification hand-over to the main thread
  qt6-tools-dev        # CMake support for Qt translation files
  qt6-tools-dev-tools  # lupdate/lrelease behind that support
  qt6-l10n-tools       # Qt Linguist tools used by qt_add_translations
  qt6-image-formats-plugins  # TIFF and WebP readers for thumbnails
  qt6-qpa-plugins      # the xcb and Wayland window-system plugins
  fonts-dejavu-core    # a font for the window's texts
  libgl-dev            # OpenGL headers that Qt's CMake packages insist on
  libgif-dev           # GIF encoder for export
  libimagequant-dev    # adaptive 256-colour palette with dithering for GIF export
  libgtest-dev         # unit tests
  libgmock-dev         # mocks in unit tests
  libbenchmark-dev     # benchmarks in bench/
  xvfb                 # virtual display for the GUI screenshot and headless runs
  xauth                # needed by xvfb-run
  imagemagick          # independent decoder that tests use to read exported files back
  time                 # /usr/bin/time: wall time and peak memory in bench/stitch_vs_reference.sh
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
