#!/usr/bin/env bash
# Installs, with apt, the Debian 12 packages that Seamline needs. Only what is
# missing is installed, so a second run is quick.
#
#   scripts/install-deps.sh [GROUP]...   install these groups (default: build run test)
#   scripts/install-deps.sh --list GROUP print one group's packages, one a line
#
# Groups: build (compiling the programs), run (what the installed app needs
# besides the libraries it links, which the .deb's computed dependencies
# bring), test (tests, benchmarks, screenshots) and package (building and
# checking the .deb).
set -euo pipefail

# package                    why it is needed
BUILD=(
  g++                          # C++20 compiler
  cmake                        # build system, and cpack for the .deb
  ninja-build                  # fast parallel builds
  pkg-config                   # lets CMake find libimagequant
  libopencv-dev                # stitcher, image reading, PNG/JPEG/TIFF/BMP/JPEG 2000 writing, image arithmetic
  libjpeg-dev                  # libjpeg's own damage reports on photos (OpenCV only prints them); JPEG export written a strip at a time
  libpng-dev                   # PNG export written a strip at a time (panoramas larger than memory)
  qt6-base-dev                 # window, widgets, drawing, settings, the local socket that hands files to the running window
  qt6-svg-dev                  # renders the app icon's SVG into its PNG sizes at build time
  qt6-tools-dev                # CMake support for Qt translation files (qt_add_translations)
  qt6-l10n-tools               # lupdate and lrelease behind that support
  libgl-dev                    # OpenGL headers that Qt's CMake packages insist on
  libgif-dev                   # GIF encoder for export
  libimagequant-dev            # adaptive 256-colour palette with dithering for GIF export
  libtiff-dev                  # panoramas larger than memory: tiled BigTIFF written strip by strip, read by region; TIFF export in strips
  libexiv2-dev                 # photos' EXIF/IPTC/XMP/ICC read, and written into JPEG/TIFF/PNG/JPEG 2000 panoramas
  liblcms2-dev                 # colour profiles checked, photos with different profiles converted to one
  libceres-dev                 # sparse bundle adjustment of the cameras (with Eigen for the sparse exposure gains)
  libblas-dev                  # the system BLAS, which OpenCV's own adjuster keeps using beside Ceres's ATLAS
)

# Loaded by Qt at run time, so no library link names them.
RUN=(
  qt6-wayland                  # the Wayland window-system plugin (X11's xcb plugin comes with libqt6gui6)
  qt6-image-formats-plugins    # TIFF and WebP readers for thumbnails
  qt6-translations-l10n        # Qt's own texts (file dialogs, standard buttons) in the user's language
)

TEST=(
  libgtest-dev                 # unit tests
  libgmock-dev                 # mocks in unit tests
  libbenchmark-dev             # benchmarks in bench/
  xvfb                         # virtual display for GUI runs and screenshots
  xauth                        # needed by xvfb-run
  xdotool                      # types keys into the app for screenshots of its dialogs
  fonts-dejavu-core            # a font for the window's texts on a machine without a desktop
  imagemagick                  # independent decoder that tests use to read exported files back; screenshots
  time                         # /usr/bin/time: wall time and peak memory in bench/stitch_vs_reference.sh
  exiv2                        # reads a panorama's metadata back in tests and by hand
  appstream                    # appstreamcli validates the AppStream metainfo
  desktop-file-utils           # desktop-file-validate checks the .desktop file
  man-db                       # man renders the manual pages, to catch groff's warnings
)

PACKAGE=(
  dpkg-dev                     # dpkg-shlibdeps computes the .deb's library dependencies; dpkg-buildflags
  file                         # cpack picks out the executables to hand to dpkg-shlibdeps
  lintian                      # Debian's package checker
  appstream-compose            # appstreamcli compose: checks that a software centre would list the app
  x11-utils                    # xwininfo: sees the installed app's window appear
  xvfb                         # the virtual display that window appears on
  xauth                        # needed by xvfb-run
  man-db                       # man -w finds the installed manual pages
)

group() {
  case "$1" in
    build) printf '%s\n' "${BUILD[@]}" ;;
    run) printf '%s\n' "${RUN[@]}" ;;
    test) printf '%s\n' "${TEST[@]}" ;;
    package) printf '%s\n' "${PACKAGE[@]}" ;;
    *) echo "install-deps: unknown group '$1' (build, run, test, package)" >&2; return 2 ;;
  esac
}

if [ "${1:-}" = --list ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --list GROUP" >&2; exit 2; }
  group "$2"
  exit 0
fi

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build run test)
wanted=()
for g in "${groups[@]}"; do
  group "$g" >/dev/null || exit 2
  mapfile -t -O "${#wanted[@]}" wanted < <(group "$g")
done

missing=()
for p in "${wanted[@]}"; do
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
