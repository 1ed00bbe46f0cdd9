# `cpack -G DEB` in the build folder makes seamline_<version>_<arch>.deb with
# both programs and everything data/ installs; scripts/package.sh builds and
# checks it. Library dependencies are computed by dpkg-shlibdeps; what Qt
# loads at run time (plugins, its translations) is added from the run-time
# list of scripts/install-deps.sh, so the two never disagree.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/install-deps.sh --list run
                OUTPUT_VARIABLE seamline_run_packages OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ", " seamline_run_packages "${seamline_run_packages}")

# After the programs are installed (and stripped, for the package): the
# compiler's version notes out too, as Debian's own packaging does.
include(GNUInstallDirs)
install(CODE "
  foreach(program seamline seamline-cli)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME seamline)
set(CPACK_PACKAGE_VERSION ${SEAMLINE_BUILD_VERSION})
set(CPACK_PACKAGE_VENDOR "The Seamline developers")
set(CPACK_PACKAGE_CONTACT ${SEAMLINE_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${SEAMLINE_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stitch overlapping photos into one panorama")
set(CPACK_PACKAGE_DESCRIPTION [=[Seamline turns a set of overlapping photos into one panorama and crops
its ragged black border away. Collect the photos in the window (drop them,
import them or open them with the app), press Stitch, adjust saturation,
brightness, contrast, exposure, sharpness and white balance with a live
preview, and export PNG, JPEG, JPEG 2000, BMP, TIFF or GIF.

The seamline-cli command stitches and adjusts the same way without a
window.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${seamline_run_packages}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
