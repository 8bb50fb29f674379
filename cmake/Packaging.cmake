# The release packages, made by CPack from the install rules (Install.cmake):
#
#   Linux:    cmake --build build --target package  ->  in build/, Debian's usual split:
#               mapcomp_<version>_<arch>.deb         the program (install component "program")
#               libmapcomp1_<version>_<arch>.deb     the shared library (component "library")
#               libmapcomp-dev_<version>_<arch>.deb  header, .pc, CMake package, static library
#                                                    and the .so link ("development")
#             zstd is compiled into the binary, so the computed Depends names only the C and
#             C++ runtimes; a cross-built package (toolchain-linux-cross.cmake) carries the C++
#             runtime and depends on libc6 alone (DebianDepends.cmake). The library carries
#             the C++ runtime in every build, so it needs libc6 alone everywhere.
#   Windows:  cmake --build build-win --target package
#             ->  build-win/mapcomp-<version>-windows-x86_64.zip and .msi
#
# Every build writes <build>/release.env (ShippedFiles.cmake): the version, the packages' names,
# what each box and dist/ hold, and the zstd tarball and tree, which the scripts outside CMake
# (scripts/release.sh, tests/release/check_dist.sh, .ci/*) read instead of repeating them.

set(MAPCOMP_PACKAGE_MAINTAINER
  "The mapcomp developers <mapcomp-devel@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME mapcomp)
set(CPACK_PACKAGE_VENDOR "The mapcomp developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compress and decompress game map cache files")
# Debian wants the lines of the long description within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "mapcomp compresses the body of a game map cache file with zstd at
level 19, or restores a compressed body to its full size, and rewrites
the 2048-byte header to record the new state. It writes the result over
the map or to a second file, never leaving a half-written map.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
mapcomp_write_release_env()

if(WIN32)
  # The zip and, from the same staged files, the installer (WindowsInstaller.cmake, run as
  # CPack's External generator).
  set(CPACK_GENERATOR ZIP External)
  # The program's zip and installer hold the program's files; the library has its own zip
  # (windows_dev_zip, Windows.cmake).
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};program;/")
  set(CPACK_PACKAGE_FILE_NAME "${MAPCOMP_WINDOWS_PACKAGE_NAME}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake")
  set(CPACK_MAPCOMP_MSI_NAME "${CPACK_PACKAGE_FILE_NAME}.msi")
  # Fixed file times in the zip (SOURCE_DATE_EPOCH), so a rebuild gives the same bytes.
  set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/StagedFileTimes.cmake")
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME mapcomp)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME "libmapcomp${MAPCOMP_SOVERSION}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libmapcomp-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# CPack puts the summary above each package's own text.
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "libmapcomp converts a map cache file as the mapcomp program does, with the
same bytes, messages and safety, for programs that call it from C or any
language that binds C. This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "libmapcomp converts a map cache file as the mapcomp program does, with the
same bytes, messages and safety. This package holds the header mapcomp.h,
the static library, and the files pkg-config and CMake find it by.")
# The library's own Depends: the C library (computed below), and the development files need
# the shared library of the very same version.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libmapcomp${MAPCOMP_SOVERSION} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
# A shlibs file, and the ldconfig trigger, for the shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # mapcomp_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MAPCOMP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debian wants manual pages gzip-compressed; a plain `cmake --install` keeps them as they are.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/CompressManPages.cmake")
if(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends computed by dpkg-shlibdeps from the binary
else()
  # dpkg-shlibdeps knows only this machine's packages, so a cross-built package (arm64) links
  # the C++ runtime in and depends on libc6 alone, from the newest GLIBC_ version the program
  # asks for (DebianDepends.cmake, run by CPack once the program is built).
  target_link_options(mapcomp PRIVATE -static-libstdc++ -static-libgcc)
  if(NOT MAPCOMP_DEBIAN_ARCH)
    message(FATAL_ERROR "A cross-built .deb needs MAPCOMP_DEBIAN_ARCH (the Debian architecture), "
                        "which cmake/toolchain-linux-cross.cmake sets")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${MAPCOMP_DEBIAN_ARCH}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake" CONTENT
    "cmake_minimum_required(VERSION 3.25)
set(MAPCOMP_PROGRAM \"$<TARGET_FILE:mapcomp_library>\")
set(MAPCOMP_OBJDUMP \"${CMAKE_OBJDUMP}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake\")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS \"\${CPACK_DEBIAN_PACKAGE_DEPENDS}\")
set(MAPCOMP_PROGRAM \"$<TARGET_FILE:mapcomp>\")
set(MAPCOMP_OBJDUMP \"${CMAKE_OBJDUMP}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake\")
")
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake")
endif()

include(CPack)
