# zstd for mapcomp: defines the target mapcomp::zstd (headers + library).
#
# The tool is built against one zstd version exactly, so by default this compiles
# zstd itself from Debian's source tarball, fetched at configure time and
# checked against a pinned SHA-256 (see ZstdDebianSource.cmake): a static
# library, single-threaded, without legacy formats, optimised like the rest
# of the build.
#
# Options:
#   MAPCOMP_ZSTD_SOURCE_DIR=<dir>  build from an already extracted zstd
#                                  tree (the directory holding lib/zstd.h)
#                                  instead of downloading; for offline and
#                                  cross builds
#   MAPCOMP_USE_SYSTEM_ZSTD=ON     link the system's libzstd through
#                                  pkg-config; warns unless it is that version
#   MAPCOMP_ZSTD_TARBALL=<file>    the source tarball, already downloaded
#                                  (by an earlier build: its release.env
#                                  names it); checked like a download
#
# Results:
#   mapcomp::zstd                     link this
#   MAPCOMP_ZSTD_SOURCE_DIR_RESOLVED  the zstd tree compiled (also kept in the
#                                     cache; empty with the system library).
#                                     A cross build can pass it back in as
#                                     MAPCOMP_ZSTD_SOURCE_DIR.
#   MAPCOMP_ZSTD_TARBALL_RESOLVED     the verified tarball it came from (empty
#                                     when given a tree or the system library)

include_guard(GLOBAL)

# The one place that names zstd's version and its source: bumping zstd is an edit of these
# three lines. Everything else (the download, the licence text, release.env and the scripts that
# read it) takes them from here.
set(MAPCOMP_ZSTD_REQUIRED_VERSION 1.5.7)
set(MAPCOMP_ZSTD_TARBALL_NAME libzstd_${MAPCOMP_ZSTD_REQUIRED_VERSION}+dfsg.orig.tar.xz)
set(MAPCOMP_ZSTD_TARBALL_SHA256 0c092ef267edce57ba7f3f2645c861f72eaf5e76273c6c3632869423464b90a5)

option(MAPCOMP_USE_SYSTEM_ZSTD
  "Link the system's libzstd (pkg-config) instead of building zstd ${MAPCOMP_ZSTD_REQUIRED_VERSION}"
  OFF)
set(MAPCOMP_ZSTD_SOURCE_DIR "" CACHE PATH
  "Extracted zstd ${MAPCOMP_ZSTD_REQUIRED_VERSION} source tree to build instead of downloading it")
set(MAPCOMP_ZSTD_TARBALL "" CACHE FILEPATH
  "${MAPCOMP_ZSTD_TARBALL_NAME} already downloaded, to use instead of downloading it")

include("${CMAKE_CURRENT_LIST_DIR}/ZstdDebianSource.cmake")

if(MAPCOMP_USE_SYSTEM_ZSTD AND NOT MAPCOMP_ZSTD_SOURCE_DIR STREQUAL "")
  message(FATAL_ERROR
    "zstd: MAPCOMP_USE_SYSTEM_ZSTD and MAPCOMP_ZSTD_SOURCE_DIR are both set; "
    "choose one (clear the other with -DMAPCOMP_ZSTD_SOURCE_DIR= or "
    "-DMAPCOMP_USE_SYSTEM_ZSTD=OFF).")
endif()

# Sets <out_var> to the "major.minor.release" that <tree>/lib/zstd.h
# declares, or to "" when there is no such header.
function(_mapcomp_zstd_tree_version tree out_var)
  set(header "${tree}/lib/zstd.h")
  if(NOT EXISTS "${header}")
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${header}" defines
    REGEX "^#define ZSTD_VERSION_(MAJOR|MINOR|RELEASE)[ \t]+[0-9]+")
  set(parts "")
  foreach(part MAJOR MINOR RELEASE)
    if("${defines}" MATCHES "ZSTD_VERSION_${part}[ \t]+([0-9]+)")
      list(APPEND parts "${CMAKE_MATCH_1}")
    else()
      list(APPEND parts "?")
    endif()
  endforeach()
  list(JOIN parts "." version)
  set(${out_var} "${version}" PARENT_SCOPE)
endfunction()

# Stops configure unless <tree> is a zstd source tree of the required version.
function(_mapcomp_zstd_require_version tree)
  _mapcomp_zstd_tree_version("${tree}" version)
  if(version STREQUAL "")
    message(FATAL_ERROR
      "zstd: ${tree} is not a zstd source tree: ${tree}/lib/zstd.h is "
      "missing. MAPCOMP_ZSTD_SOURCE_DIR must name the directory that "
      "contains lib/.")
  endif()
  if(NOT version STREQUAL MAPCOMP_ZSTD_REQUIRED_VERSION)
    message(FATAL_ERROR
      "zstd: ${tree}/lib/zstd.h is version ${version}; mapcomp needs "
      "exactly ${MAPCOMP_ZSTD_REQUIRED_VERSION}.")
  endif()
endfunction()

# Links the system's libzstd, wrapped so that consumers see the same name.
function(_mapcomp_zstd_use_system)
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    message(FATAL_ERROR
      "zstd: MAPCOMP_USE_SYSTEM_ZSTD=ON needs pkg-config, which was not "
      "found.")
  endif()
  # GLOBAL so the imported target resolves from any directory that links us.
  pkg_check_modules(MAPCOMP_SYSTEM_ZSTD IMPORTED_TARGET GLOBAL libzstd)
  if(NOT MAPCOMP_SYSTEM_ZSTD_FOUND)
    message(FATAL_ERROR
      "zstd: MAPCOMP_USE_SYSTEM_ZSTD=ON but pkg-config found no libzstd; "
      "install its development package (libzstd-dev on Debian).")
  endif()
  if(NOT MAPCOMP_SYSTEM_ZSTD_VERSION VERSION_EQUAL MAPCOMP_ZSTD_REQUIRED_VERSION)
    message(WARNING
      "zstd: the system's libzstd is ${MAPCOMP_SYSTEM_ZSTD_VERSION}, not "
      "${MAPCOMP_ZSTD_REQUIRED_VERSION}; this build is not the supported "
      "configuration.")
  endif()
  message(STATUS "zstd: using the system's libzstd "
    "${MAPCOMP_SYSTEM_ZSTD_VERSION}")
  add_library(mapcomp_zstd INTERFACE)
  target_link_libraries(mapcomp_zstd INTERFACE PkgConfig::MAPCOMP_SYSTEM_ZSTD)
endfunction()

# Compiles zstd's compressor and decompressor from <tree> into a static
# library. <use_asm> says whether the x86-64 assembly decoder is built.
function(_mapcomp_zstd_add_library tree use_asm)
  set(lib "${tree}/lib")
  # Globbed as zstd's own CMake build does; the version was checked above.
  file(GLOB sources
    "${lib}/common/*.c" "${lib}/compress/*.c" "${lib}/decompress/*.c")
  if(use_asm)
    list(APPEND sources "${lib}/decompress/huf_decompress_amd64.S")
  endif()
  add_library(mapcomp_zstd STATIC ${sources})
  # The headers are third-party: SYSTEM keeps our warnings out of them.
  target_include_directories(mapcomp_zstd SYSTEM PUBLIC "${lib}")
  target_include_directories(mapcomp_zstd PRIVATE "${lib}/common")
  # No ZSTD_MULTITHREAD: single-threaded. XXH_NAMESPACE keeps the bundled
  # xxhash's symbols from clashing with another copy, as zstd's own builds do.
  target_compile_definitions(mapcomp_zstd PRIVATE
    ZSTD_LEGACY_SUPPORT=0 XXH_NAMESPACE=ZSTD_)
  if(NOT use_asm)
    # Otherwise zstd's C code on x86-64 (MinGW too) calls the assembly
    # decoder that isn't built here.
    target_compile_definitions(mapcomp_zstd PRIVATE ZSTD_DISABLE_ASM)
  endif()
  # Whatever warning flags the project turns on are for our code, not zstd's.
  if(MSVC)
    target_compile_options(mapcomp_zstd PRIVATE /w)
  else()
    target_compile_options(mapcomp_zstd PRIVATE -w)
  endif()
  set_target_properties(mapcomp_zstd PROPERTIES FOLDER third_party)
endfunction()

if(MAPCOMP_USE_SYSTEM_ZSTD)
  _mapcomp_zstd_use_system()
  set(MAPCOMP_ZSTD_SOURCE_DIR_RESOLVED "" CACHE INTERNAL
    "zstd source tree compiled into mapcomp::zstd")
  set(MAPCOMP_ZSTD_TARBALL_RESOLVED "" CACHE INTERNAL "zstd source tarball verified")
else()
  set(MAPCOMP_ZSTD_TARBALL_RESOLVED "" CACHE INTERNAL "zstd source tarball verified")
  if(NOT MAPCOMP_ZSTD_SOURCE_DIR STREQUAL "")
    get_filename_component(_mapcomp_zstd_tree "${MAPCOMP_ZSTD_SOURCE_DIR}"
      ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
    message(STATUS "zstd: using the source tree ${_mapcomp_zstd_tree}")
  else()
    mapcomp_zstd_fetch_debian_source(_mapcomp_zstd_tree _mapcomp_zstd_tarball)
    set(MAPCOMP_ZSTD_TARBALL_RESOLVED "${_mapcomp_zstd_tarball}" CACHE INTERNAL
      "zstd source tarball verified")
  endif()
  _mapcomp_zstd_require_version("${_mapcomp_zstd_tree}")

  # zstd's hand-written x86-64 Huffman decoder is built only for 64-bit x86
  # with a GNU-style toolchain outside Windows; everywhere else (MinGW
  # included) zstd is told to use its portable C decoder instead.
  # enable_language() must run at file scope, hence here.
  set(_mapcomp_zstd_use_asm OFF)
  if(NOT WIN32
     AND CMAKE_SIZEOF_VOID_P EQUAL 8
     AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$"
     AND CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
    enable_language(ASM)
    set(_mapcomp_zstd_use_asm ON)
  endif()
  _mapcomp_zstd_add_library("${_mapcomp_zstd_tree}" ${_mapcomp_zstd_use_asm})
  set(MAPCOMP_ZSTD_SOURCE_DIR_RESOLVED "${_mapcomp_zstd_tree}" CACHE INTERNAL
    "zstd source tree compiled into mapcomp::zstd")
  message(STATUS "zstd: building ${MAPCOMP_ZSTD_REQUIRED_VERSION} from "
    "${_mapcomp_zstd_tree} (x86-64 assembly: ${_mapcomp_zstd_use_asm})")
endif()

add_library(mapcomp::zstd ALIAS mapcomp_zstd)
