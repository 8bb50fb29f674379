# The Windows build of mapcomp (see cmake/toolchain-mingw-w64-x86_64.cmake for the cross
# build): the wide-character entry, the version block and manifest, and the release archive.

include_guard(GLOBAL)
enable_language(RC)

# BCryptGenRandom names the temporary output files.
target_link_libraries(mapcomp_tool PRIVATE bcrypt)

# The version block and manifest take the version from project().
set(MAPCOMP_WINDOWS_DIR "${PROJECT_BINARY_DIR}/windows")
set(MAPCOMP_MANIFEST_FILE "${MAPCOMP_WINDOWS_DIR}/mapcomp.exe.manifest")
configure_file(tool/windows/mapcomp.exe.manifest.in "${MAPCOMP_MANIFEST_FILE}" @ONLY)
configure_file(tool/windows/mapcomp.rc.in "${MAPCOMP_WINDOWS_DIR}/mapcomp.rc" @ONLY)
target_sources(mapcomp PRIVATE "${MAPCOMP_WINDOWS_DIR}/mapcomp.rc")
set_source_files_properties("${MAPCOMP_WINDOWS_DIR}/mapcomp.rc" PROPERTIES
  OBJECT_DEPENDS "${MAPCOMP_MANIFEST_FILE}")

if(MINGW)
  # wmain as the entry point; a release binary without symbols.
  target_link_options(mapcomp PRIVATE -municode $<$<CONFIG:Release,MinSizeRel>:-s>)
endif()

# mapcomp-<version>-windows-x86_64.zip: the program, the README and the licence, side by side
# (Windows' "Extract All" makes the folder itself).
set(MAPCOMP_WINDOWS_ZIP "mapcomp-${PROJECT_VERSION}-windows-x86_64.zip")
set(_mapcomp_zip_stage "${MAPCOMP_WINDOWS_DIR}/zip")
add_custom_command(
  OUTPUT "${PROJECT_BINARY_DIR}/${MAPCOMP_WINDOWS_ZIP}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_mapcomp_zip_stage}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_mapcomp_zip_stage}"
  COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:mapcomp>"
          "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
          "${_mapcomp_zip_stage}"
  COMMAND "${CMAKE_COMMAND}" -E chdir "${_mapcomp_zip_stage}"
          "${CMAKE_COMMAND}" -E tar cf "${PROJECT_BINARY_DIR}/${MAPCOMP_WINDOWS_ZIP}"
          --format=zip mapcomp.exe README.md LICENSE
  DEPENDS mapcomp "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
  COMMENT "Packing ${MAPCOMP_WINDOWS_ZIP}"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS "${PROJECT_BINARY_DIR}/${MAPCOMP_WINDOWS_ZIP}")
