# The Windows build of mapcomp (see cmake/toolchain-mingw-w64-x86_64.cmake for the cross
# build): the version block and manifest. The release archive is made
# by CPack (Packaging.cmake).

include_guard(GLOBAL)
enable_language(RC)

# The version block and manifest take the version from project().
set(MAPCOMP_WINDOWS_DIR "${PROJECT_BINARY_DIR}/windows")
set(MAPCOMP_MANIFEST_FILE "${MAPCOMP_WINDOWS_DIR}/mapcomp.exe.manifest")
configure_file(tool/windows/mapcomp.exe.manifest.in "${MAPCOMP_MANIFEST_FILE}" @ONLY)
configure_file(tool/windows/mapcomp.rc.in "${MAPCOMP_WINDOWS_DIR}/mapcomp.rc" @ONLY)
target_sources(mapcomp PRIVATE "${MAPCOMP_WINDOWS_DIR}/mapcomp.rc")
set_source_files_properties("${MAPCOMP_WINDOWS_DIR}/mapcomp.rc" PROPERTIES
  OBJECT_DEPENDS "${MAPCOMP_MANIFEST_FILE}")

if(MINGW)
  # A release binary without symbols.
  target_link_options(mapcomp PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
endif()
