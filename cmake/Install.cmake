# Install layout: the program, its manual page and its documentation in the usual places under
# the prefix, so that `man mapcomp` works after `cmake --install` and inside the .deb.
#
#   bin/mapcomp
#   share/man/man1/mapcomp.1            (gzip-compressed in the .deb, see Packaging.cmake)
#   share/doc/mapcomp/README.md, LICENSE
#   share/doc/mapcomp/copyright         our licence and that of the zstd compiled into the binary
#
# On Windows the layout is that of the release archive instead: mapcomp.exe, README.md and
# LICENSE side by side at the top (Windows' "Extract All" makes the folder itself).

if(WIN32)
  install(TARGETS mapcomp RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  return()
endif()

include(GNUInstallDirs)

# The page carries the version from project(), like everything else that shows it.
configure_file("${PROJECT_SOURCE_DIR}/doc/mapcomp.1.in" "${PROJECT_BINARY_DIR}/mapcomp.1" @ONLY)

# Writes <output>: the licence of mapcomp and, when zstd is compiled in from source, zstd's,
# since the binary carries both.
function(mapcomp_write_copyright output)
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" own_licence)
  set(text "mapcomp ${PROJECT_VERSION}\n\n${own_licence}")
  set(zstd_tree "${MAPCOMP_ZSTD_SOURCE_DIR_RESOLVED}")
  if(NOT zstd_tree STREQUAL "" AND EXISTS "${zstd_tree}/LICENSE")
    file(READ "${zstd_tree}/LICENSE" zstd_licence)
    string(APPEND text
      "\n\nThe mapcomp program contains zstd ${MAPCOMP_ZSTD_REQUIRED_VERSION}, linked in "
      "statically. zstd may be used under\nthe BSD licence below or the GNU GPL version 2 "
      "(/usr/share/common-licenses/GPL-2);\nmapcomp uses it under the BSD licence.\n\n"
      "${zstd_licence}")
  endif()
  file(WRITE "${output}" "${text}")
endfunction()
mapcomp_write_copyright("${PROJECT_BINARY_DIR}/copyright")

install(TARGETS mapcomp RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_BINARY_DIR}/mapcomp.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES README.md LICENSE "${PROJECT_BINARY_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
