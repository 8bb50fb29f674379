# Install layout: the program, its manual page and its documentation in the usual places under
# the prefix, so that `man mapcomp` works after `cmake --install` and inside the .deb.
#
#   bin/mapcomp
#   share/man/man1/mapcomp.1            (gzip-compressed in the .deb, see Packaging.cmake)
#   share/doc/mapcomp/README.md, LICENSE
#   share/doc/mapcomp/copyright         our licence and that of the zstd compiled into the binary
#   share/mapcomp/mapcomp.html          the page, when the build has one (WebPage.cmake)
#
# On Windows the layout is that of the release archive and the installer instead: the files of
# MAPCOMP_WINDOWS_SHIPPED (ShippedFiles.cmake) side by side at the top (Windows' "Extract All"
# makes the folder itself):
#
#   mapcomp.exe, mapcomp.html (the page, WebPage.cmake)
#   README.txt    the guide for Windows, opened by a double-click (CRLF line ends)
#   README.md     this whole manual
#   LICENSE.txt   our licence and that of the zstd compiled into the program

include(cmake/Copyright.cmake)

if(WIN32)
  set(windows_dir "${PROJECT_BINARY_DIR}/windows")
  # Notepad before Windows 10 shows a file with bare LF line ends as one long line.
  mapcomp_write_copyright("${windows_dir}/LICENSE.txt"
                          "https://www.gnu.org/licenses/old-licenses/gpl-2.0.html")
  file(READ "${windows_dir}/LICENSE.txt" licence)
  string(REPLACE "\n" "\r\n" licence "${licence}")
  file(WRITE "${windows_dir}/LICENSE.txt" "${licence}")
  configure_file("${PROJECT_SOURCE_DIR}/doc/README-windows.txt.in" "${windows_dir}/README.txt"
                 @ONLY NEWLINE_STYLE CRLF)

  if(MAPCOMP_PAGE_FILE)
    mapcomp_install_shipped(MAPCOMP_WINDOWS_SHIPPED .)
  else()
    # The archive and the installer exist for people without a console; without the page they
    # would be missing what they need most, so no Windows package is made without it.
    install(CODE "message(FATAL_ERROR \"The Windows packages carry mapcomp.html, which this \
build does not make: configure with -DMAPCOMP_WITH_PAGE=ON (it needs emscripten).\")")
  endif()
  return()
endif()

include(GNUInstallDirs)

# The page carries the version from project(), like everything else that shows it.
configure_file("${PROJECT_SOURCE_DIR}/doc/mapcomp.1.in" "${PROJECT_BINARY_DIR}/mapcomp.1" @ONLY)

mapcomp_write_copyright("${PROJECT_BINARY_DIR}/copyright" /usr/share/common-licenses/GPL-2)

install(TARGETS mapcomp RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_BINARY_DIR}/mapcomp.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES README.md LICENSE "${PROJECT_BINARY_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
if(MAPCOMP_PAGE_FILE)
  install(FILES "${MAPCOMP_PAGE_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/mapcomp")
endif()
