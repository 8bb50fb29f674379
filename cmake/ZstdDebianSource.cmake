# Fetches zstd's source from Debian's signed source package at configure time.
#
# Included by Zstd.cmake. Everything lives under <build>/_deps/zstd-debian/:
#   apt/        a private apt configuration (sources list, lists, cache), so
#               the machine's /etc/apt is only read, never changed
#   download/   the verified orig tarball; kept, so reconfiguring never
#               downloads again and works offline
#   src/        the extracted tree
#
# apt checks the archive's signature and the tarball's hash from the signed
# index; we check the tarball's SHA-256 again ourselves before extracting,
# so a cached file that changed since is caught too.

include_guard(GLOBAL)

set(_MAPCOMP_ZSTD_DEB_PACKAGE libzstd)
set(_MAPCOMP_ZSTD_DEB_VERSION 1.5.7+dfsg-1)
set(_MAPCOMP_ZSTD_DEB_SUITE trixie)
set(_MAPCOMP_ZSTD_DEB_KEYRING /usr/share/keyrings/debian-archive-keyring.gpg)
set(_MAPCOMP_ZSTD_ORIG_TARBALL libzstd_1.5.7+dfsg.orig.tar.xz)
set(_MAPCOMP_ZSTD_ORIG_SHA256
    0c092ef267edce57ba7f3f2645c861f72eaf5e76273c6c3632869423464b90a5)
set(_MAPCOMP_ZSTD_ORIG_TOPDIR zstd-1.5.7)

set(MAPCOMP_ZSTD_DEBIAN_MIRROR "" CACHE STRING
    "Debian archive URI for the zstd source package (default: the main \
archive URI from this machine's apt sources)")

# Says how to get past a failed fetch; appended to every fatal message here.
set(_MAPCOMP_ZSTD_OFFLINE_HINT
    "To build without downloading, pass -DMAPCOMP_ZSTD_SOURCE_DIR=<dir> with \
an extracted zstd 1.5.7 tree (the directory that contains lib/zstd.h), or \
-DMAPCOMP_USE_SYSTEM_ZSTD=ON to use the system's libzstd.")

# URIs from a deb822 .sources file, skipping stanzas marked "Enabled: no".
function(_mapcomp_zstd_uris_from_deb822 file out_var)
  file(STRINGS "${file}" lines)
  set(found "")
  set(stanza_uris "")
  set(stanza_enabled TRUE)
  set(field "")
  # A trailing empty item closes the last stanza like a blank line does.
  foreach(line IN LISTS lines ITEMS "")
    if(line MATCHES "^[ \t\r]*$")
      if(stanza_enabled)
        list(APPEND found ${stanza_uris})
      endif()
      set(stanza_uris "")
      set(stanza_enabled TRUE)
      set(field "")
    elseif(line MATCHES "^#")
      continue()
    elseif(line MATCHES "^([A-Za-z0-9-]+):(.*)$")
      string(TOLOWER "${CMAKE_MATCH_1}" field)
      set(value "${CMAKE_MATCH_2}")
      if(field STREQUAL "uris")
        string(REGEX MATCHALL "[^ \t\r]+" words "${value}")
        list(APPEND stanza_uris ${words})
      elseif(field STREQUAL "enabled" AND value MATCHES "^[ \t]*[Nn][Oo]")
        set(stanza_enabled FALSE)
      endif()
    elseif(line MATCHES "^[ \t]" AND field STREQUAL "uris")
      # Continuation line of a multi-line URIs field.
      string(REGEX MATCHALL "[^ \t\r]+" words "${line}")
      list(APPEND stanza_uris ${words})
    endif()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# URIs from a one-line-style sources.list ("deb [opts] URI suite comps").
function(_mapcomp_zstd_uris_from_one_line file out_var)
  file(STRINGS "${file}" lines REGEX "^[ \t]*deb(-src)?[ \t]")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "\\[[^]]*\\]" "" line "${line}")
    string(REGEX MATCHALL "[^ \t\r]+" words "${line}")
    list(LENGTH words count)
    if(count GREATER 1)
      list(GET words 1 uri)
      list(APPEND found "${uri}")
    endif()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# The machine's Debian main archive URIs: those whose path ends in /debian,
# which leaves out debian-security and third-party repositories. Taken from
# the local configuration so that no mirror is written into this project.
function(_mapcomp_zstd_debian_mirrors out_var)
  if(NOT MAPCOMP_ZSTD_DEBIAN_MIRROR STREQUAL "")
    set(${out_var} "${MAPCOMP_ZSTD_DEBIAN_MIRROR}" PARENT_SCOPE)
    return()
  endif()
  set(candidates "")
  file(GLOB deb822_files /etc/apt/sources.list.d/*.sources)
  foreach(file IN LISTS deb822_files)
    _mapcomp_zstd_uris_from_deb822("${file}" found)
    list(APPEND candidates ${found})
  endforeach()
  file(GLOB one_line_files /etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  foreach(file IN LISTS one_line_files)
    _mapcomp_zstd_uris_from_one_line("${file}" found)
    list(APPEND candidates ${found})
  endforeach()
  set(mirrors "")
  foreach(uri IN LISTS candidates)
    if(uri MATCHES "^[A-Za-z0-9+.-]+://.*/debian/?$")
      string(REGEX REPLACE "/$" "" uri "${uri}")
      list(APPEND mirrors "${uri}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES mirrors)
  set(${out_var} "${mirrors}" PARENT_SCOPE)
endfunction()

# Runs apt-get with the private configuration; stops configure on failure
# with apt's own output, since that says what went wrong. Leaves the output
# in _mapcomp_zstd_apt_output for checks of its own.
function(_mapcomp_zstd_run_apt what workdir)
  execute_process(
    COMMAND ${ARGN}
    WORKING_DIRECTORY "${workdir}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    TIMEOUT 900)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR
      "zstd: ${what} failed (${result}).\n"
      "Command: ${command}\n"
      "Output:\n${output}\n"
      "${_MAPCOMP_ZSTD_OFFLINE_HINT}")
  endif()
  set(_mapcomp_zstd_apt_output "${output}" PARENT_SCOPE)
endfunction()

# Downloads the source package with apt-get into <dest_dir>, leaving the
# orig tarball there. Files are fetched into a scratch directory first, so an
# interrupted download never leaves a partial tarball in the cache.
function(_mapcomp_zstd_download_with_apt base_dir dest_dir)
  find_program(MAPCOMP_APT_GET apt-get)
  if(NOT MAPCOMP_APT_GET)
    message(FATAL_ERROR
      "zstd: apt-get was not found, so Debian's ${_MAPCOMP_ZSTD_DEB_PACKAGE} "
      "${_MAPCOMP_ZSTD_DEB_VERSION} source package cannot be downloaded.\n"
      "${_MAPCOMP_ZSTD_OFFLINE_HINT}")
  endif()
  if(NOT EXISTS "${_MAPCOMP_ZSTD_DEB_KEYRING}")
    message(FATAL_ERROR
      "zstd: ${_MAPCOMP_ZSTD_DEB_KEYRING} is missing, so the archive's "
      "signature cannot be checked; install the debian-archive-keyring "
      "package.\n${_MAPCOMP_ZSTD_OFFLINE_HINT}")
  endif()
  _mapcomp_zstd_debian_mirrors(mirrors)
  if(mirrors STREQUAL "")
    message(FATAL_ERROR
      "zstd: found no Debian archive URI (one ending in /debian) in "
      "/etc/apt/sources.list or /etc/apt/sources.list.d/; pass "
      "-DMAPCOMP_ZSTD_DEBIAN_MIRROR=<uri> to name one.\n"
      "${_MAPCOMP_ZSTD_OFFLINE_HINT}")
  endif()

  set(apt_dir "${base_dir}/apt")
  set(scratch_dir "${base_dir}/download.partial")
  file(REMOVE_RECURSE "${apt_dir}" "${scratch_dir}")
  file(MAKE_DIRECTORY
    "${apt_dir}/sources.list.d" "${apt_dir}/lists/partial"
    "${apt_dir}/cache/archives/partial" "${scratch_dir}")
  set(source_lines "")
  foreach(mirror IN LISTS mirrors)
    string(APPEND source_lines
      "deb-src [signed-by=${_MAPCOMP_ZSTD_DEB_KEYRING}] "
      "${mirror} ${_MAPCOMP_ZSTD_DEB_SUITE} main\n")
  endforeach()
  file(WRITE "${apt_dir}/sources.list" "${source_lines}")

  # The sandbox user is set to root because apt's '_apt' user may not be
  # allowed into the build tree; apt ignores it when not run as root.
  set(apt_get
    "${MAPCOMP_APT_GET}" -q
    -o "Dir::Etc::SourceList=${apt_dir}/sources.list"
    -o "Dir::Etc::SourceParts=${apt_dir}/sources.list.d"
    -o "Dir::State::Lists=${apt_dir}/lists"
    -o "Dir::Cache=${apt_dir}/cache"
    -o "APT::Sandbox::User=root")
  string(REPLACE ";" ", " mirror_text "${mirrors}")
  message(STATUS "zstd: downloading Debian source package "
    "${_MAPCOMP_ZSTD_DEB_PACKAGE}=${_MAPCOMP_ZSTD_DEB_VERSION} "
    "(${_MAPCOMP_ZSTD_DEB_SUITE}) from ${mirror_text}")
  _mapcomp_zstd_run_apt("apt-get update" "${scratch_dir}"
    ${apt_get} update)
  # apt-get update exits 0 when a mirror can't be reached (it only warns),
  # so check that a source index actually arrived.
  file(GLOB source_indexes "${apt_dir}/lists/*_Sources*")
  if(source_indexes STREQUAL "")
    message(FATAL_ERROR
      "zstd: apt-get update fetched no source index for "
      "${_MAPCOMP_ZSTD_DEB_SUITE} from ${mirror_text}.\n"
      "Output:\n${_mapcomp_zstd_apt_output}\n"
      "${_MAPCOMP_ZSTD_OFFLINE_HINT}")
  endif()
  _mapcomp_zstd_run_apt("apt-get source" "${scratch_dir}"
    ${apt_get} source --only-source --download-only
    "${_MAPCOMP_ZSTD_DEB_PACKAGE}=${_MAPCOMP_ZSTD_DEB_VERSION}")

  if(NOT EXISTS "${scratch_dir}/${_MAPCOMP_ZSTD_ORIG_TARBALL}")
    message(FATAL_ERROR
      "zstd: apt-get source finished but did not produce "
      "${_MAPCOMP_ZSTD_ORIG_TARBALL} in ${scratch_dir}.\n"
      "${_MAPCOMP_ZSTD_OFFLINE_HINT}")
  endif()
  file(MAKE_DIRECTORY "${dest_dir}")
  file(RENAME "${scratch_dir}/${_MAPCOMP_ZSTD_ORIG_TARBALL}"
    "${dest_dir}/${_MAPCOMP_ZSTD_ORIG_TARBALL}")
  # The package indexes are only needed for this one download.
  file(REMOVE_RECURSE "${apt_dir}" "${scratch_dir}")
endfunction()

# Stops configure unless <tarball> exists and has the pinned SHA-256.
function(_mapcomp_zstd_verify_tarball tarball)
  if(NOT EXISTS "${tarball}")
    message(FATAL_ERROR
      "zstd: ${tarball} is missing.\n${_MAPCOMP_ZSTD_OFFLINE_HINT}")
  endif()
  file(SHA256 "${tarball}" actual)
  if(NOT actual STREQUAL _MAPCOMP_ZSTD_ORIG_SHA256)
    message(FATAL_ERROR
      "zstd: ${tarball} failed its checksum.\n"
      "  expected SHA-256: ${_MAPCOMP_ZSTD_ORIG_SHA256}\n"
      "  found SHA-256:    ${actual}\n"
      "Delete the file to download it again. "
      "${_MAPCOMP_ZSTD_OFFLINE_HINT}")
  endif()
endfunction()

# Sets <out_var> to an extracted, checksum-verified zstd tree under
# <base_dir>, downloading the source package only when it isn't cached.
function(mapcomp_zstd_fetch_debian_source base_dir out_var)
  file(MAKE_DIRECTORY "${base_dir}")
  # Two configure runs sharing this build tree must not download at once.
  file(LOCK "${base_dir}" DIRECTORY GUARD FUNCTION)

  set(download_dir "${base_dir}/download")
  set(tarball "${download_dir}/${_MAPCOMP_ZSTD_ORIG_TARBALL}")
  if(NOT EXISTS "${tarball}")
    _mapcomp_zstd_download_with_apt("${base_dir}" "${download_dir}")
  endif()
  _mapcomp_zstd_verify_tarball("${tarball}")

  # Extract beside the final place and rename, so a tree that exists is
  # always a complete one.
  set(src_dir "${base_dir}/src")
  set(tree "${src_dir}/${_MAPCOMP_ZSTD_ORIG_TOPDIR}")
  if(NOT EXISTS "${tree}/lib/zstd.h")
    set(scratch_dir "${base_dir}/src.partial")
    file(REMOVE_RECURSE "${src_dir}" "${scratch_dir}")
    message(STATUS "zstd: extracting ${_MAPCOMP_ZSTD_ORIG_TARBALL}")
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${scratch_dir}")
    if(NOT IS_DIRECTORY "${scratch_dir}/${_MAPCOMP_ZSTD_ORIG_TOPDIR}")
      message(FATAL_ERROR
        "zstd: ${tarball} has no ${_MAPCOMP_ZSTD_ORIG_TOPDIR}/ directory.")
    endif()
    file(RENAME "${scratch_dir}" "${src_dir}")
  endif()
  set(${out_var} "${tree}" PARENT_SCOPE)
endfunction()
