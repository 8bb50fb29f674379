# What the release ships, named once. The install rules, the Linux archive, the Windows installer
# (through a generated include, WindowsInstaller.cmake) and release.env read these lists; the
# scripts outside CMake (scripts/release.sh, tests/release/check_dist.sh, .ci/*) read release.env.
# Shipping one more file is one more line here.
#
# Each entry of a box is "<name in the box>=<the file in this build>" (generator expressions
# allowed); a target's file is installed as a program. Also read in script mode
# (WindowsInstaller.cmake), where only the names count.
#
#   MAPCOMP_WINDOWS_SHIPPED   the Windows zip and installer, side by side at the top
#   MAPCOMP_TARBALL_SHIPPED   the folder in mapcomp-<version>-linux-<processor>.tar.gz
#   MAPCOMP_WINDOWS_DEV_SHIPPED  mapcomp-<version>-windows-x86_64-dev.zip, the C library's
#   MAPCOMP_DIST_FILES        dist/ after scripts/release.sh, besides SHA256SUMS; a Linux wheel's
#                             name has a * where its tag names the glibc its library needs
#   mapcomp_shipped_names(<out> <box>)   the names in a box, in its order
#   mapcomp_shipped_files(<out> <box>)   the files of a box, for boxes that keep file names
#   mapcomp_write_release_env()          writes <build>/release.env

include_guard(GLOBAL)

set(MAPCOMP_WINDOWS_SHIPPED
  "mapcomp.exe=$<TARGET_FILE:mapcomp>"
  "mapcomp.html=${MAPCOMP_PAGE_FILE}"
  "README.txt=${PROJECT_BINARY_DIR}/windows/README.txt"
  "README.md=${PROJECT_SOURCE_DIR}/README.md"
  "LICENSE.txt=${PROJECT_BINARY_DIR}/windows/LICENSE.txt")

set(MAPCOMP_TARBALL_SHIPPED
  "mapcomp=$<TARGET_FILE:mapcomp_static>"
  "mapcomp.1=${PROJECT_BINARY_DIR}/mapcomp.1"
  "README.md=${PROJECT_SOURCE_DIR}/README.md"
  "LICENSE=${PROJECT_BINARY_DIR}/static/LICENSE"
  "mapcomp.html=${MAPCOMP_PAGE_FILE}"
  "libmapcomp.so.1=${PROJECT_BINARY_DIR}/static/libmapcomp.so.1"
  "libmapcomp.a=${MAPCOMP_LIBRARY_ARCHIVE}"
  "mapcomp.h=${PROJECT_SOURCE_DIR}/lib/include/mapcomp.h")

set(MAPCOMP_WINDOWS_DEV_SHIPPED
  "mapcomp.dll=$<TARGET_FILE:mapcomp_library>"
  "mapcomp.lib=$<TARGET_LINKER_FILE:mapcomp_library>"
  "mapcomp.def=${PROJECT_SOURCE_DIR}/lib/mapcomp.def"
  "mapcomp.h=${PROJECT_SOURCE_DIR}/lib/include/mapcomp.h"
  "LICENSE.txt=${PROJECT_BINARY_DIR}/windows/LICENSE.txt")

set(MAPCOMP_WINDOWS_PACKAGE_NAME "mapcomp-${PROJECT_VERSION}-windows-x86_64")
set(MAPCOMP_WINDOWS_DEV_ZIP_NAME "${MAPCOMP_WINDOWS_PACKAGE_NAME}-dev.zip")
set(MAPCOMP_DIST_FILES
  "mapcomp_${PROJECT_VERSION}_amd64.deb"
  "mapcomp_${PROJECT_VERSION}_arm64.deb"
  "libmapcomp1_${PROJECT_VERSION}_amd64.deb"
  "libmapcomp1_${PROJECT_VERSION}_arm64.deb"
  "libmapcomp-dev_${PROJECT_VERSION}_amd64.deb"
  "libmapcomp-dev_${PROJECT_VERSION}_arm64.deb"
  "mapcomp-${PROJECT_VERSION}-linux-x86_64.tar.gz"
  "mapcomp-${PROJECT_VERSION}-linux-aarch64.tar.gz"
  "${MAPCOMP_WINDOWS_PACKAGE_NAME}.zip"
  "${MAPCOMP_WINDOWS_PACKAGE_NAME}.msi"
  "${MAPCOMP_WINDOWS_DEV_ZIP_NAME}"
  mapcomp.html
  "mapcomp-${PROJECT_VERSION}.tgz"
  "mapcomp-${PROJECT_VERSION}-py3-none-manylinux_*_x86_64.whl"
  "mapcomp-${PROJECT_VERSION}-py3-none-manylinux_*_aarch64.whl"
  "mapcomp-${PROJECT_VERSION}-py3-none-win_amd64.whl")

function(mapcomp_shipped_names out box)
  set(names "")
  foreach(entry IN LISTS ${box})
    string(REGEX REPLACE "=.*" "" name "${entry}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# For boxes whose writer copies each file under its own name: the files, each checked to have
# its name in the box (a target's file is taken as named right).
function(mapcomp_shipped_files out box)
  set(files "")
  foreach(entry IN LISTS ${box})
    string(REGEX MATCH "^([^=]*)=(.*)$" matched "${entry}")
    set(name "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
    get_filename_component(file_name "${file}" NAME)
    if(NOT file MATCHES "^\\$<" AND NOT file_name STREQUAL name)
      message(FATAL_ERROR "${box}: ${file} would be named ${file_name}, not ${name}")
    endif()
    list(APPEND files "${file}")
  endforeach()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Installs a box's files under <destination>, each under its name in the box.
function(mapcomp_install_shipped box destination)
  foreach(entry IN LISTS ${box})
    if(NOT entry MATCHES "^([^=]+)=(.+)$")
      message(FATAL_ERROR "${box}: ${entry} names no file of this build")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
    if(file MATCHES "^\\$<TARGET_FILE:")
      install(PROGRAMS "${file}" DESTINATION "${destination}" RENAME "${name}")
    else()
      install(FILES "${file}" DESTINATION "${destination}" RENAME "${name}")
    endif()
  endforeach()
endfunction()

# <build>/release.env: one "key=value" a line, lists separated by spaces, for the scripts outside
# CMake. zstd_tarball is the verified source tarball this build downloaded (empty when it was
# given a tree or uses the system's library); zstd_tree the tree it compiled.
function(mapcomp_write_release_env)
  mapcomp_shipped_names(windows_files MAPCOMP_WINDOWS_SHIPPED)
  mapcomp_shipped_names(tarball_files MAPCOMP_TARBALL_SHIPPED)
  mapcomp_shipped_names(windows_dev_files MAPCOMP_WINDOWS_DEV_SHIPPED)
  list(JOIN MAPCOMP_DIST_FILES " " dist_files)
  list(JOIN windows_files " " windows_files)
  list(JOIN tarball_files " " tarball_files)
  list(JOIN windows_dev_files " " windows_dev_files)
  string(CONCAT text
    "version=${PROJECT_VERSION}\n"
    "dist_files=${dist_files}\n"
    "windows_files=${windows_files}\n"
    "tarball_files=${tarball_files}\n"
    "windows_dev_files=${windows_dev_files}\n"
    "zip=${MAPCOMP_WINDOWS_PACKAGE_NAME}.zip\n"
    "msi=${MAPCOMP_WINDOWS_PACKAGE_NAME}.msi\n"
    "dev_zip=${MAPCOMP_WINDOWS_DEV_ZIP_NAME}\n"
    "zstd_version=${MAPCOMP_ZSTD_REQUIRED_VERSION}\n"
    "zstd_tarball=${MAPCOMP_ZSTD_TARBALL_RESOLVED}\n"
    "zstd_tree=${MAPCOMP_ZSTD_SOURCE_DIR_RESOLVED}\n")
  file(WRITE "${PROJECT_BINARY_DIR}/release.env" "${text}")
endfunction()
