# The Linux release archive, mapcomp-<version>-linux-<processor>.tar.gz, for any Linux of that
# processor (SteamOS, Arch, Fedora, ...):
#
#   cmake --build <build> --target tarball   ->  <build>/mapcomp-<version>-linux-<processor>.tar.gz
#
# It holds one folder of the same name with the files of MAPCOMP_TARBALL_SHIPPED
# (ShippedFiles.cmake): `mapcomp` linked statically (glibc's static library is enough: the tool
# looks up no users, hosts or locales), its manual page, the README, the licences of mapcomp and
# of the zstd inside it, and the page; and the C library for programs that call it:
# libmapcomp.so.1 (needing only the C library), libmapcomp.a and mapcomp.h. The .deb keeps the
# dynamically linked program; both link the same compiled objects. The archive is written by
# ReleaseTarball.cmake with fixed times, owners, modes and order.

include_guard(GLOBAL)

# Not part of the default build: a sanitizer build cannot link statically, and only the
# archive needs it.
add_executable(mapcomp_static EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/tool/main.cpp")
target_link_libraries(mapcomp_static PRIVATE mapcomp_tool mapcomp_warnings)
target_link_options(mapcomp_static PRIVATE -static $<$<CONFIG:Release,MinSizeRel>:-s>)
set_target_properties(mapcomp_static PROPERTIES
  OUTPUT_NAME mapcomp
  RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/static")

set(MAPCOMP_TARBALL_NAME "mapcomp-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
mapcomp_write_copyright("${PROJECT_BINARY_DIR}/static/LICENSE"
                        "https://www.gnu.org/licenses/old-licenses/gpl-2.0.html")

# The archive's library without debug information or local symbols, as the package strips its own.
set(_mapcomp_tarball_library "${PROJECT_BINARY_DIR}/static/libmapcomp.so.1")
add_custom_command(OUTPUT "${_mapcomp_tarball_library}"
  COMMAND "${CMAKE_STRIP}" --strip-unneeded -o "${_mapcomp_tarball_library}"
          $<TARGET_FILE:mapcomp_library>
  DEPENDS mapcomp_library
  VERBATIM)

if(MAPCOMP_PAGE_FILE)
  set(_mapcomp_tarball_page_target "")
  if(TARGET mapcomp_page)
    set(_mapcomp_tarball_page_target mapcomp_page)
  endif()
  # Each file is copied under the name it has in this build, which must be its name in the box.
  mapcomp_shipped_files(_mapcomp_tarball_files MAPCOMP_TARBALL_SHIPPED)
  add_custom_target(tarball
    COMMAND "${CMAKE_COMMAND}"
            "-DOUTPUT=${PROJECT_BINARY_DIR}/${MAPCOMP_TARBALL_NAME}.tar.gz"
            "-DSTAGE_DIR=${PROJECT_BINARY_DIR}/tarball/${MAPCOMP_TARBALL_NAME}"
            "-DFILES=${_mapcomp_tarball_files}"
            -P "${CMAKE_CURRENT_LIST_DIR}/ReleaseTarball.cmake"
    DEPENDS mapcomp_static "${_mapcomp_tarball_library}" mapcomp_library_static
            ${_mapcomp_tarball_page_target}
    COMMENT "Writing ${MAPCOMP_TARBALL_NAME}.tar.gz"
    VERBATIM)
else()
  # The archive is for people who will not build anything, the page included.
  add_custom_target(tarball
    COMMAND "${CMAKE_COMMAND}" -E echo
            "The Linux archive carries mapcomp.html, which this build does not make: configure "
            "with -DMAPCOMP_WITH_PAGE=ON (it needs emscripten) or -DMAPCOMP_PREBUILT_PAGE=<file>."
    COMMAND "${CMAKE_COMMAND}" -E false
    VERBATIM)
endif()
