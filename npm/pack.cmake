# Stages the npm package and packs it (npm/CMakeLists.txt runs this):
#
#   cmake -DSOURCE_DIR=npm -DSTAGE_DIR=<dir> -DMODULE_JS=<mapcomp_web.js> -DWASM=<mapcomp_web.wasm>
#         -DLICENCE=<file> -DVERSION=<v> -DNPM=<npm> -DTARBALL=<.../mapcomp-<v>.tgz> -P pack.cmake
#
# npm pack gives every entry the same fixed time, owner and mode, and the files come from the
# staging folder only, so the tarball is the same bytes from the same inputs.

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}")
foreach(file index.js index.d.ts worker.js README.md)
  file(COPY_FILE "${SOURCE_DIR}/${file}" "${STAGE_DIR}/${file}")
endforeach()
file(COPY_FILE "${WASM}" "${STAGE_DIR}/mapcomp.wasm")
# Not a program: the same mode as the rest, whatever the linker gave it.
file(CHMOD "${STAGE_DIR}/mapcomp.wasm" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY_FILE "${LICENCE}" "${STAGE_DIR}/LICENSE")

# The loader emscripten wrote, inside the ES module that exports it.
file(READ "${SOURCE_DIR}/core.js.in" core)
file(READ "${MODULE_JS}" loader)
string(REPLACE "@MODULE_JS@" "${loader}" core "${core}")
file(WRITE "${STAGE_DIR}/core.js" "${core}")

set(PROJECT_VERSION "${VERSION}")
configure_file("${SOURCE_DIR}/package.json.in" "${STAGE_DIR}/package.json" @ONLY)

get_filename_component(destination "${TARBALL}" DIRECTORY)
execute_process(
  COMMAND "${NPM}" pack --pack-destination "${destination}" --ignore-scripts --offline
          --no-update-notifier --loglevel=warn
  WORKING_DIRECTORY "${STAGE_DIR}"
  COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS "${TARBALL}")
  message(FATAL_ERROR "npm pack did not write ${TARBALL}")
endif()
