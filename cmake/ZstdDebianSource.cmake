# Fetches zstd 1.5.7 as the orig tarball of Debian's source package libzstd 1.5.7+dfsg-1.
#
# The archive is whichever Debian mirror this machine's apt already uses (a source whose path
# ends in /debian/), so no mirror is named here; a mirror's pool holds every suite's files, so
# bookworm's mirror serves trixie's tarball too. Trust comes from the pinned SHA-256, not from the
# mirror. The tarball is kept in <build>/_deps/zstd-download, so reconfiguring never downloads
# it again, and is extracted to <build>/_deps/zstd-src.

include_guard(GLOBAL)
include(FetchContent)

# Sets <out_var> to the extracted, checksum-verified zstd tree.
function(mapcomp_zstd_fetch_debian_source out_var)
  set(tarball libzstd_1.5.7+dfsg.orig.tar.xz)
  set(download_dir "${FETCHCONTENT_BASE_DIR}/zstd-download")
  # --no-release-info lists the configured sources even before the first apt-get update.
  execute_process(COMMAND apt-get indextargets --no-release-info --format "$(REPO_URI)"
                  OUTPUT_VARIABLE repos ERROR_QUIET)
  string(REPLACE "\n" ";" repos "${repos}")
  set(urls "")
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
      "from. Build offline with -DMAPCOMP_ZSTD_SOURCE_DIR=<extracted zstd 1.5.7 tree> or "
      "-DMAPCOMP_USE_SYSTEM_ZSTD=ON.")
  else()
    list(JOIN urls " or " shown)
    message(STATUS "zstd: downloading ${shown}")
  endif()

  # The pinned content never changes, so the archive's own file times are safe to keep, and a
  # re-extraction does not make zstd recompile. SOURCE_SUBDIR names no CMakeLists.txt: zstd is
  # only unpacked here and compiled by Zstd.cmake.
  FetchContent_Declare(zstd
    URL ${urls}
    URL_HASH SHA256=0c092ef267edce57ba7f3f2645c861f72eaf5e76273c6c3632869423464b90a5
    DOWNLOAD_DIR "${download_dir}"
    DOWNLOAD_NAME "${tarball}"
    DOWNLOAD_EXTRACT_TIMESTAMP TRUE
    SOURCE_SUBDIR no-cmake-build)
  FetchContent_MakeAvailable(zstd)
  set(${out_var} "${zstd_SOURCE_DIR}" PARENT_SCOPE)
endfunction()
