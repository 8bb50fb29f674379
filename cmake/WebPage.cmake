# The web page built by this build: mapcomp.html, compiled with Debian's emscripten in a
# sub-build (BuildWebPage.cmake, the same steps as scripts/build-web.sh) from this source and the
# zstd tree this build verified. The Windows packages carry it.
#
# Option:
#   MAPCOMP_WITH_PAGE   ON by default for the Windows cross build, whose packages need the page;
#                       OFF for a native build, which needs no emscripten then
#
#   MAPCOMP_PREBUILT_PAGE
#                       a mapcomp.html already built from this source (by scripts/build-web.sh
#                       or another tree): used as it is, nothing is built; scripts/release.sh
#                       builds the page once and hands it to every tree this way
#
# Results (when ON):
#   mapcomp_page        the target that builds the page (part of ALL)
#   MAPCOMP_PAGE_FILE   the page's path (empty when OFF)

include_guard(GLOBAL)

if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_mapcomp_page_default ON)
else()
  set(_mapcomp_page_default OFF)
endif()
option(MAPCOMP_WITH_PAGE "Build mapcomp.html with emscripten as part of this build"
       ${_mapcomp_page_default})

set(MAPCOMP_PREBUILT_PAGE "" CACHE FILEPATH
    "A mapcomp.html built from this source, to use instead of building the page")

set(MAPCOMP_PAGE_FILE "")
if(NOT MAPCOMP_PREBUILT_PAGE STREQUAL "")
  if(NOT EXISTS "${MAPCOMP_PREBUILT_PAGE}")
    message(FATAL_ERROR "MAPCOMP_PREBUILT_PAGE names ${MAPCOMP_PREBUILT_PAGE}, which is missing")
  endif()
  set(MAPCOMP_PAGE_FILE "${MAPCOMP_PREBUILT_PAGE}")
  return()
endif()
if(NOT MAPCOMP_WITH_PAGE)
  return()
endif()

foreach(program emcmake npm)
  string(TOUPPER "MAPCOMP_${program}" variable)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR
      "MAPCOMP_WITH_PAGE is ON, so this build makes mapcomp.html, but ${program} was not found. "
      "Install Debian's emscripten and the rest "
      "(sh scripts/install-build-deps.sh emscripten node-acorn npm python3), or configure with "
      "-DMAPCOMP_WITH_PAGE=OFF (a Windows build then cannot make its packages).")
  endif()
endforeach()

cmake_host_system_information(RESULT _mapcomp_page_jobs QUERY NUMBER_OF_LOGICAL_CORES)
set(_mapcomp_page_dir "${PROJECT_BINARY_DIR}/web-page")
set(MAPCOMP_PAGE_FILE "${_mapcomp_page_dir}/mapcomp.html")

# Always run: the sub-build is incremental and knows best whether the page is out of date.
add_custom_target(mapcomp_page ALL
  COMMAND "${CMAKE_COMMAND}"
          "-DMAPCOMP_WEB_BINARY_DIR=${_mapcomp_page_dir}"
          "-DMAPCOMP_ZSTD_SOURCE_DIR=${MAPCOMP_ZSTD_SOURCE_DIR_RESOLVED}"
          "-DMAPCOMP_EMCMAKE=${MAPCOMP_EMCMAKE}" "-DMAPCOMP_NPM=${MAPCOMP_NPM}"
          "-DMAPCOMP_JOBS=${_mapcomp_page_jobs}"
          -P "${CMAKE_CURRENT_LIST_DIR}/BuildWebPage.cmake"
  BYPRODUCTS "${MAPCOMP_PAGE_FILE}"
  COMMENT "Building the web page with emscripten in ${_mapcomp_page_dir}"
  USES_TERMINAL
  VERBATIM)
