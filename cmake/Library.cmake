# libmapcomp, the C library: a front end beside the command line and the page, on the same
# header, core and messages (lib/include/mapcomp.h is its whole interface).
#
#   mapcomp_library          libmapcomp.so.1 (soname-versioned); exports only mapcomp_*, and
#                            carries zstd and the C++ runtime inside, so it needs only the C library;
#                            on Windows mapcomp.dll and its import library mapcomp.lib
#   mapcomp_library_static   libmapcomp.a, one object whose only global symbols are mapcomp_*
#
# Installed (GNUInstallDirs), in two components that the Debian packages split:
#   library       lib/libmapcomp.so.1, share/doc/libmapcomp1/copyright
#   development   include/mapcomp.h, lib/libmapcomp.so, lib/libmapcomp.a,
#                 lib/pkgconfig/mapcomp.pc, lib/cmake/mapcomp/ (find_package(mapcomp CONFIG)),
#                 share/doc/libmapcomp-dev/copyright

include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Raised only with an incompatible change of the interface (tests/abi holds the baseline).
set(MAPCOMP_SOVERSION 1)

mapcomp_layer_root(MAPCOMP_LIBRARY_ROOT library header core messages tool/platform
                   tool/convert_file.h lib)

add_library(mapcomp_library_objects OBJECT lib/mapcomp.cpp lib/status.cpp)
target_include_directories(mapcomp_library_objects PRIVATE "${MAPCOMP_LIBRARY_ROOT}"
                                                   PUBLIC "${PROJECT_SOURCE_DIR}/lib/include")
target_compile_definitions(mapcomp_library_objects PRIVATE MAPCOMP_BUILDING
                           MAPCOMP_VERSION_TEXT="${PROJECT_VERSION}")
target_link_libraries(mapcomp_library_objects PRIVATE mapcomp_files mapcomp_warnings)
set_target_properties(mapcomp_library_objects PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The interface's types in the debug information, for the ABI check (tests/abi); the packages
# strip it.
target_compile_options(mapcomp_library_objects PRIVATE -g)

add_library(mapcomp_library SHARED $<TARGET_OBJECTS:mapcomp_library_objects>)
target_include_directories(mapcomp_library PUBLIC "${PROJECT_SOURCE_DIR}/lib/include")
target_link_libraries(mapcomp_library PRIVATE mapcomp_files)
set_target_properties(mapcomp_library PROPERTIES
  OUTPUT_NAME mapcomp
  SOVERSION "${MAPCOMP_SOVERSION}"  # the file is libmapcomp.so.1 itself, libmapcomp.so its link
  LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")
if(NOT WIN32)
  target_link_options(mapcomp_library PRIVATE
    -static-libstdc++ -static-libgcc -Wl,--no-undefined -Wl,--exclude-libs,ALL
    "-Wl,--version-script=${PROJECT_SOURCE_DIR}/lib/mapcomp.map")
  set_property(TARGET mapcomp_library APPEND PROPERTY LINK_DEPENDS
               "${PROJECT_SOURCE_DIR}/lib/mapcomp.map")
endif()

if(WIN32)
  # mapcomp.dll exports what lib/mapcomp.def lists, needs only Windows' own DLLs (the C++ runtime
  # and the threads are linked in, as the program's are), and comes with the import library
  # mapcomp.lib. The development zip carries them with the header (Windows.cmake).
  target_sources(mapcomp_library PRIVATE lib/mapcomp.def)
  target_link_options(mapcomp_library PRIVATE -static -static-libgcc -static-libstdc++
                      $<$<CONFIG:Release,MinSizeRel>:-s>)
  set_target_properties(mapcomp_library PROPERTIES
    PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib"
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib"
    ARCHIVE_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")
  return()
endif()

# The static library is one relocatable object linked from everything the shared one holds,
# with every symbol but mapcomp_* made local: a program that links it and its own zstd gets no
# clash either. It still needs the C++ runtime from the program's link (mapcomp.pc says so).
set(MAPCOMP_LIBRARY_ARCHIVE "${PROJECT_BINARY_DIR}/lib/libmapcomp.a")
set(_mapcomp_archive "${MAPCOMP_LIBRARY_ARCHIVE}")
set(_mapcomp_archive_object "${PROJECT_BINARY_DIR}/lib/mapcomp-all.o")
set(_mapcomp_archive_objects
  $<TARGET_OBJECTS:mapcomp_library_objects> $<TARGET_OBJECTS:mapcomp_files>
  $<TARGET_OBJECTS:mapcomp_platform>
  $<TARGET_OBJECTS:mapcomp_messages> $<TARGET_OBJECTS:mapcomp_core>
  $<TARGET_OBJECTS:mapcomp_header>)
if(TARGET mapcomp_zstd AND NOT MAPCOMP_USE_SYSTEM_ZSTD)
  list(APPEND _mapcomp_archive_objects $<TARGET_OBJECTS:mapcomp_zstd>)
endif()
add_custom_command(OUTPUT "${_mapcomp_archive}"
  COMMAND "${CMAKE_CXX_COMPILER}" -r -nostdlib -o "${_mapcomp_archive_object}"
          ${_mapcomp_archive_objects}
  COMMAND "${CMAKE_OBJCOPY}" --wildcard --keep-global-symbol=mapcomp_*
          "${_mapcomp_archive_object}"
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${_mapcomp_archive}"
  COMMAND "${CMAKE_AR}" qcD "${_mapcomp_archive}" "${_mapcomp_archive_object}"
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${_mapcomp_archive_object}"
  DEPENDS mapcomp_library_objects mapcomp_files mapcomp_platform mapcomp_messages mapcomp_core
          mapcomp_header
          ${_mapcomp_archive_objects}
  COMMENT "Linking libmapcomp.a"
  COMMAND_EXPAND_LISTS VERBATIM)
add_custom_target(mapcomp_library_static ALL DEPENDS "${_mapcomp_archive}")

# The .pc and the CMake package find the rest of the installation from where they are, so an
# installation moved as a whole (a temporary prefix, a package's staging folder) still works.
file(RELATIVE_PATH MAPCOMP_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
file(RELATIVE_PATH MAPCOMP_CMAKE_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/cmake/mapcomp"
     "/prefix")
configure_file(lib/mapcomp.pc.in "${PROJECT_BINARY_DIR}/lib/mapcomp.pc" @ONLY)
configure_file(lib/mapcompConfig.cmake.in "${PROJECT_BINARY_DIR}/lib/mapcompConfig.cmake" @ONLY)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/lib/mapcompConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)

install(TARGETS mapcomp_library
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT library NAMELINK_SKIP)
install(TARGETS mapcomp_library
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development NAMELINK_ONLY)
# Every Debian package carries its copyright; the text is the program's (Install.cmake).
install(FILES "${PROJECT_BINARY_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/libmapcomp${MAPCOMP_SOVERSION}"
        COMPONENT library)
install(FILES "${PROJECT_BINARY_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/libmapcomp-dev" COMPONENT development)
install(FILES lib/include/mapcomp.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
        COMPONENT development)
install(FILES "${_mapcomp_archive}" DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
install(FILES "${PROJECT_BINARY_DIR}/lib/mapcomp.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)
install(FILES "${PROJECT_BINARY_DIR}/lib/mapcompConfig.cmake"
              "${PROJECT_BINARY_DIR}/lib/mapcompConfigVersion.cmake"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/mapcomp" COMPONENT development)
