# Builds that give the same bytes in any folder: the compiler records source and build paths
# (debug info, __FILE__) relative to fixed names instead of where the trees happen to be.
# SOURCE_DATE_EPOCH, when set (scripts/release.sh takes it from the commit), is what GCC and
# clang put in __DATE__ and __TIME__; this file does not set it. CPack's DEB generator applies it
# to the .deb by itself, but not its ZIP generator to the zip's file times: StagedFileTimes.cmake
# sets those on the staged files. The Linux archive (ReleaseTarball.cmake) and the installer
# (WindowsInstaller.cmake, under faketime) apply it themselves.
#
#   mapcomp_map_prefix(<dir> <name>)  records paths under <dir> as <name> in targets made after
#                                     the call and in <target>... given after TARGETS

include_guard(GLOBAL)

function(mapcomp_map_prefix dir name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "TARGETS")
  if(MSVC OR dir STREQUAL "")
    return()
  endif()
  set(option "-ffile-prefix-map=${dir}=${name}")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY COMPILE_OPTIONS "${option}")
  foreach(target IN LISTS arg_TARGETS)
    target_compile_options(${target} PRIVATE "${option}")
  endforeach()
endfunction()

# The build tree may lie inside the source tree (build/, build-release/): GCC and clang try the
# map given last first, so the build tree's comes second.
mapcomp_map_prefix("${PROJECT_SOURCE_DIR}" mapcomp)
mapcomp_map_prefix("${PROJECT_BINARY_DIR}" mapcomp-build)

# A PE file carries its link time unless told not to.
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
