# Fetches zstd as the orig tarball of Debian's source package libzstd (the version, tarball name
# and SHA-256 are set in Zstd.cmake).
#
# The archive is whichever Debian mirror this machine's apt already uses (a source whose path
# ends in /debian/), so no mirror is named here; a mirror's pool holds every suite's files, so
# bookworm's mirror serves trixie's tarball too. Trust comes from the pinned SHA-256, not from the
# mirror. The tarball is kept in <build>/_deps/zstd-download, so reconfiguring never downloads
# it again, and is extracted where FetchContent puts it. MAPCOMP_ZSTD_TARBALL names a copy
# already downloaded, which is checked the same way and never downloaded again.

include_guard(GLOBAL)
include(FetchContent)

# Sets <tree_var> to the extracted, checksum-verified zstd tree and <tarball_var> to the
# tarball it came from.
function(mapcomp_zstd_fetch_debian_source tree_var tarball_var)
  set(tarball "${MAPCOMP_ZSTD_TARBALL_NAME}")
  set(download_dir "${FETCHCONTENT_BASE_DIR}/zstd-download")
  # --no-release-info lists the configured sources even before the first apt-get update.
  execute_process(COMMAND apt-get indextargets --no-release-info --format "$(REPO_URI)"
                  OUTPUT_VARIABLE repos ERROR_QUIET)
  string(REPLACE "\n" ";" repos "${repos}")
  set(urls "")
  if(NOT MAPCOMP_ZSTD_TARBALL STREQUAL "")
    if(NOT EXISTS "${MAPCOMP_ZSTD_TARBALL}")
      message(FATAL_ERROR "zstd: MAPCOMP_ZSTD_TARBALL names ${MAPCOMP_ZSTD_TARBALL}, which is missing")
    endif()
    set(repos "")
    set(urls "${MAPCOMP_ZSTD_TARBALL}")
    message(STATUS "zstd: using ${MAPCOMP_ZSTD_TARBALL}")
  endif()
  foreach(repo IN LISTS repos)
    if(repo MATCHES "^(https?|ftp)://.*/debian/$")
      list(APPEND urls "${repo}pool/main/libz/libzstd/${tarball}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES urls)
  if(EXISTS "${download_dir}/${tarball}")
    if(urls STREQUAL "")
      set(urls "${download_dir}/${tarball}")
    endif()
  elseif(urls STREQUAL "")
    message(FATAL_ERROR
      "zstd: apt lists no Debian archive (a source ending in /debian/) to download ${tarball} "
      "from. Build offline with -DMAPCOMP_ZSTD_TARBALL=<${tarball}>, "
      "-DMAPCOMP_ZSTD_SOURCE_DIR=<extracted zstd ${MAPCOMP_ZSTD_REQUIRED_VERSION} tree> or "
      "-DMAPCOMP_USE_SYSTEM_ZSTD=ON.")
  elseif(MAPCOMP_ZSTD_TARBALL STREQUAL "")
    list(JOIN urls " or " shown)
    message(STATUS "zstd: downloading ${shown}")
  endif()

  # The pinned content never changes, so the archive's own file times are safe to keep, and a
  # re-extraction does not make zstd recompile. SOURCE_SUBDIR names no CMakeLists.txt: zstd is
  # only unpacked here and compiled by Zstd.cmake.
  FetchContent_Declare(zstd
    URL ${urls}
    URL_HASH SHA256=${MAPCOMP_ZSTD_TARBALL_SHA256}
    DOWNLOAD_DIR "${download_dir}"
    DOWNLOAD_NAME "${tarball}"
    DOWNLOAD_EXTRACT_TIMESTAMP TRUE
    SOURCE_SUBDIR no-cmake-build)
  FetchContent_MakeAvailable(zstd)
  FetchContent_GetProperties(zstd SOURCE_DIR tree)
  set(${tree_var} "${tree}" PARENT_SCOPE)
  if(MAPCOMP_ZSTD_TARBALL STREQUAL "")
    set(${tarball_var} "${download_dir}/${tarball}" PARENT_SCOPE)
  else()
    set(${tarball_var} "${MAPCOMP_ZSTD_TARBALL}" PARENT_SCOPE)
  endif()
endfunction()
