# The Windows build of mapcomp (see cmake/toolchain-mingw-w64-x86_64.cmake for the cross
# build): the version block and manifest, and the C library's development zip. The program's
# zip and installer are made by CPack (Packaging.cmake).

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

# mapcomp-<version>-windows-x86_64-dev.zip: the C library's DLL, its import library and export
# list, the header and the licences (MAPCOMP_WINDOWS_DEV_SHIPPED, the same LICENSE.txt as the
# program's zip).
mapcomp_shipped_files(_mapcomp_dev_zip_files MAPCOMP_WINDOWS_DEV_SHIPPED)
add_custom_target(windows_dev_zip
  COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${PROJECT_BINARY_DIR}/${MAPCOMP_WINDOWS_DEV_ZIP_NAME}"
          "-DSTAGE_DIR=${PROJECT_BINARY_DIR}/dev-zip" "-DFILES=${_mapcomp_dev_zip_files}"
          -P "${CMAKE_CURRENT_LIST_DIR}/WindowsDevZip.cmake"
  DEPENDS mapcomp_library
  COMMENT "Writing ${MAPCOMP_WINDOWS_DEV_ZIP_NAME}"
  VERBATIM)
