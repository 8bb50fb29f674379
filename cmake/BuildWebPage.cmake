# Builds the web page, <MAPCOMP_WEB_BINARY_DIR>/mapcomp.html, with Debian's emscripten: the one
# way the page is built, run by scripts/build-web.sh and by the mapcomp_page target
# (WebPage.cmake) of a native or Windows build.
#
#   cmake -DMAPCOMP_WEB_BINARY_DIR=<dir> [-DMAPCOMP_ZSTD_SOURCE_DIR=<zstd tree>]
#         [-DMAPCOMP_EMCMAKE=<emcmake>] [-DMAPCOMP_NPM=<npm>] [-DMAPCOMP_JOBS=<n>]
#         -P cmake/BuildWebPage.cmake
#
# The zip writer is installed by npm ci into <dir>/npm, exactly as web/package-lock.json pins it,
# so a build never writes into the source tree and two builds never share node_modules.

cmake_minimum_required(VERSION 3.25)

get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT MAPCOMP_WEB_BINARY_DIR)
  message(FATAL_ERROR "BuildWebPage.cmake: pass -DMAPCOMP_WEB_BINARY_DIR=<dir>")
endif()
get_filename_component(binary_dir "${MAPCOMP_WEB_BINARY_DIR}" ABSOLUTE)
if(NOT MAPCOMP_JOBS)
  set(MAPCOMP_JOBS 2)
endif()

foreach(tool EMCMAKE NPM)
  string(TOLOWER "${tool}" name)
  if(NOT MAPCOMP_${tool})
    find_program(MAPCOMP_${tool} "${name}")
  endif()
  if(NOT MAPCOMP_${tool})
    message(FATAL_ERROR
      "The web page needs ${name}, which is missing: install Debian's emscripten, node-acorn "
      "and npm (sh scripts/install-build-deps.sh emscripten node-acorn npm python3).")
  endif()
endforeach()

# Debian's emscripten finds its acorn module only through Debian's node path when the machine's
# node is another build.
if(DEFINED ENV{NODE_PATH} AND NOT "$ENV{NODE_PATH}" STREQUAL "")
  set(ENV{NODE_PATH} "/usr/share/nodejs:$ENV{NODE_PATH}")
else()
  set(ENV{NODE_PATH} "/usr/share/nodejs")
endif()

# npm ci again only when the lock file changed since the last install.
set(npm_dir "${binary_dir}/npm")
set(installed_lock "${npm_dir}/installed-package-lock.json")
file(READ "${source_dir}/web/package-lock.json" wanted_lock)
set(have_lock "")
if(EXISTS "${installed_lock}")
  file(READ "${installed_lock}" have_lock)
endif()
if(NOT have_lock STREQUAL wanted_lock)
  file(MAKE_DIRECTORY "${npm_dir}")
  file(COPY "${source_dir}/web/package.json" "${source_dir}/web/package-lock.json"
       DESTINATION "${npm_dir}")
  execute_process(
    COMMAND "${MAPCOMP_NPM}" ci --prefix "${npm_dir}" --ignore-scripts --no-audit --no-fund
    COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE "${installed_lock}" "${wanted_lock}")
endif()

# Configured again only when its settings change; the build itself reruns CMake when the
# sources' CMake files change.
set(configure_args
  -S "${source_dir}" -B "${binary_dir}" -DCMAKE_BUILD_TYPE=Release
  "-DMAPCOMP_ZIP_WRITER=${npm_dir}/node_modules/client-zip/index.js")
if(MAPCOMP_ZSTD_SOURCE_DIR AND EXISTS "${MAPCOMP_ZSTD_SOURCE_DIR}/lib/zstd.h")
  list(APPEND configure_args "-DMAPCOMP_ZSTD_SOURCE_DIR=${MAPCOMP_ZSTD_SOURCE_DIR}")
endif()
set(args_file "${binary_dir}/page-configure-args.txt")
set(previous_args "")
if(EXISTS "${args_file}")
  file(READ "${args_file}" previous_args)
endif()
if(NOT EXISTS "${binary_dir}/CMakeCache.txt" OR NOT previous_args STREQUAL "${configure_args}")
  execute_process(COMMAND "${MAPCOMP_EMCMAKE}" "${CMAKE_COMMAND}" ${configure_args}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE "${args_file}" "${configure_args}")
endif()

# Run from a make recipe, the outer make's jobserver is not ours to join.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
unset(ENV{MAKELEVEL})
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${binary_dir}" --parallel "${MAPCOMP_JOBS}"
  COMMAND_ERROR_IS_FATAL ANY)
