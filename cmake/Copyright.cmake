# The licence text every package of mapcomp carries (Install.cmake, npm/).

include_guard(GLOBAL)

# Writes <output>: the licence of mapcomp and, when zstd is compiled in from source, zstd's,
# since the binary carries both. <gpl_text> says where the GPL's text is on the target system.
function(mapcomp_write_copyright output gpl_text)
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" own_licence)
  set(text "mapcomp ${PROJECT_VERSION}\n\n${own_licence}")
  set(zstd_tree "${MAPCOMP_ZSTD_SOURCE_DIR_RESOLVED}")
  if(NOT zstd_tree STREQUAL "" AND EXISTS "${zstd_tree}/LICENSE")
    file(READ "${zstd_tree}/LICENSE" zstd_licence)
    string(APPEND text
      "\n\nThe mapcomp program contains zstd ${MAPCOMP_ZSTD_REQUIRED_VERSION}, linked in "
      "statically. zstd may be used under\nthe BSD licence below or the GNU GPL version 2 "
      "(${gpl_text});\nmapcomp uses it under the BSD licence.\n\n"
      "${zstd_licence}")
  endif()
  file(WRITE "${output}" "${text}")
endfunction()
