# The program's layers and the program itself, defined once.
#
# Each layer is a library whose include root holds only the folders it may see, so an include
# that reaches up a layer (a core file including "tool/...") fails to build instead of relying
# on a convention:
#
#   mapcomp_header     header/
#   mapcomp_core       header/ core/
#   mapcomp_messages   header/ core/ messages/      (all the web page links)
#   mapcomp_platform   header/ core/ messages/ tool/platform/   (what differs between systems)
#   mapcomp_files      the same and a file's conversion: tool/convert_file.*, output_file.*,
#                      read_input.*, stretch_writer.* (what the command line and the library run)
#   mapcomp_tool       header/ core/ messages/ tool/   (the command-line program)
#   mapcomp_library    header/ core/ messages/ tool/platform/, tool/convert_file.h, lib/
#                      (the C library, Library.cmake)
#
# The command line, the page and the library are front ends side by side: none sees another.

include_guard(GLOBAL)

# Sets <variable> to a directory of symbolic links to the given top-level folders only.
function(mapcomp_layer_root variable layer)
  set(root "${PROJECT_BINARY_DIR}/layers/${layer}")
  file(MAKE_DIRECTORY "${root}")
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(NOT IS_SYMLINK "${root}/${folder}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
    endif()
  endforeach()
  set(${variable} "${root}" PARENT_SCOPE)
endfunction()

mapcomp_layer_root(MAPCOMP_HEADER_ROOT header header)
mapcomp_layer_root(MAPCOMP_CORE_ROOT core header core)
mapcomp_layer_root(MAPCOMP_MESSAGES_ROOT messages header core messages)
mapcomp_layer_root(MAPCOMP_PLATFORM_ROOT platform header core messages tool/platform)
set(MAPCOMP_FILES_HEADERS tool/convert_file.h tool/output_file.h tool/read_input.h
                          tool/stretch_writer.h)
mapcomp_layer_root(MAPCOMP_FILES_ROOT files header core messages tool/platform
                   ${MAPCOMP_FILES_HEADERS})
mapcomp_layer_root(MAPCOMP_TOOL_ROOT tool header core messages tool)

add_library(mapcomp_header STATIC header/cache_header.cpp header/version.cpp)
target_include_directories(mapcomp_header PUBLIC "${MAPCOMP_HEADER_ROOT}")
target_link_libraries(mapcomp_header PRIVATE mapcomp_warnings)

if(WIN32)
  set(MAPCOMP_PLATFORM_SOURCES
    tool/platform/windows.cpp tool/platform/windows_args.cpp
    tool/platform/windows_console_hold.cpp tool/platform/windows_terminal.cpp
    tool/platform/windows_text.cpp tool/platform/windows_threads.cpp)
else()
  set(MAPCOMP_PLATFORM_SOURCES
    tool/platform/posix.cpp tool/platform/posix_signals.cpp tool/platform/posix_terminal.cpp
    tool/platform/std_threads.cpp)
endif()
list(APPEND MAPCOMP_PLATFORM_SOURCES tool/platform/heartbeat.cpp)

# mapcomp_add_program(<name> [LIBRARIES_ONLY])
#
# Defines <name>_core, <name>_messages and, unless LIBRARIES_ONLY, <name>_platform, <name>_tool
# (everything of the program but its entry point, so tests can drive it in-process) and the
# executable <name>.
function(mapcomp_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LIBRARIES_ONLY" "" "")
  set(sources_of_core core/byte_buffer.cpp core/convert.cpp core/frame_check.cpp core/restore.cpp
                      core/map_check.cpp core/read_rules.cpp)
  list(TRANSFORM sources_of_core PREPEND "${PROJECT_SOURCE_DIR}/")

  # The checks and the conversion on bytes in memory: no files, no console, no text.
  add_library(${name}_core STATIC ${sources_of_core})
  target_include_directories(${name}_core PUBLIC "${MAPCOMP_CORE_ROOT}")
  target_link_libraries(${name}_core PUBLIC mapcomp_header mapcomp::zstd PRIVATE mapcomp_warnings)

  # Every user-facing line, worded from typed outcomes; shared by every front end.
  add_library(${name}_messages STATIC "${PROJECT_SOURCE_DIR}/messages/messages.cpp"
    "${PROJECT_SOURCE_DIR}/messages/pipeline.cpp" "${PROJECT_SOURCE_DIR}/messages/time_left.cpp")
  target_include_directories(${name}_messages PUBLIC "${MAPCOMP_MESSAGES_ROOT}")
  target_link_libraries(${name}_messages PUBLIC ${name}_core PRIVATE mapcomp_warnings)
  if(arg_LIBRARIES_ONLY)
    return()
  endif()

  # What differs between Linux and Windows; it needs nothing of the command line above it.
  set(sources_of_platform ${MAPCOMP_PLATFORM_SOURCES})
  list(TRANSFORM sources_of_platform PREPEND "${PROJECT_SOURCE_DIR}/")
  add_library(${name}_platform STATIC ${sources_of_platform})
  target_include_directories(${name}_platform PUBLIC "${MAPCOMP_PLATFORM_ROOT}")
  find_package(Threads REQUIRED)
  target_link_libraries(${name}_platform PUBLIC ${name}_messages Threads::Threads
                                         PRIVATE mapcomp_warnings)
  if(WIN32)
    # BCryptGenRandom names the temporary output files.
    target_link_libraries(${name}_platform PRIVATE bcrypt)
  endif()

  # A file read, converted and written safely, lines said through a callback: what the command
  # line and the C library both run.
  set(sources_of_files tool/convert_file.cpp tool/output_file.cpp tool/read_input.cpp
                       tool/stretch_writer.cpp)
  list(TRANSFORM sources_of_files PREPEND "${PROJECT_SOURCE_DIR}/")
  add_library(${name}_files STATIC ${sources_of_files})
  target_include_directories(${name}_files PUBLIC "${MAPCOMP_FILES_ROOT}")
  target_link_libraries(${name}_files PUBLIC ${name}_platform PRIVATE mapcomp_warnings)

  set(sources_of_tool tool/command_line.cpp tool/console.cpp tool/run.cpp tool/status_line.cpp)
  list(TRANSFORM sources_of_tool PREPEND "${PROJECT_SOURCE_DIR}/")
  add_library(${name}_tool STATIC ${sources_of_tool})
  target_include_directories(${name}_tool PUBLIC "${MAPCOMP_TOOL_ROOT}")
  target_link_libraries(${name}_tool PUBLIC ${name}_files PRIVATE mapcomp_warnings)

  add_executable(${name}
    "${PROJECT_SOURCE_DIR}/$<IF:$<BOOL:${WIN32}>,tool/main_windows.cpp,tool/main.cpp>")
  target_link_libraries(${name} PRIVATE ${name}_tool mapcomp_warnings)
  if(MINGW)
    target_link_options(${name} PRIVATE -municode)  # wmain as the entry point
  endif()
endfunction()
