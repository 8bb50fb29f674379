# The Depends of a package whose program needs only the C library (libc6's libc, libm, ld.so): libc6 (>= x.y), where
# GLIBC_x.y is the newest symbol version the program asks for (of libc.so.6 or the dynamic
# loader, both in libc6), which is what Debian's libc6
# symbols file turns it into. Works for any architecture, so a cross build needs no package
# database of its target.
#
# Included by CPack (CPACK_PROJECT_CONFIG_FILE, Packaging.cmake) with MAPCOMP_PROGRAM and
# MAPCOMP_OBJDUMP set, it sets CPACK_DEBIAN_PACKAGE_DEPENDS. As a script it prints the field:
#
#   cmake -DMAPCOMP_PROGRAM=<program> -DMAPCOMP_OBJDUMP=<objdump> -P cmake/DebianDepends.cmake

cmake_policy(SET CMP0057 NEW)  # if(IN_LIST), also when CPack includes this file

execute_process(COMMAND "${MAPCOMP_OBJDUMP}" -p "${MAPCOMP_PROGRAM}"
                OUTPUT_VARIABLE _mapcomp_headers COMMAND_ERROR_IS_FATAL ANY)
# "required from libc.so.6:" opens a list of lines "0x... 0x00 05 GLIBC_2.34".
string(REPLACE "\n" ";" _mapcomp_lines "${_mapcomp_headers}")
# What Debian's libc6 holds, for the architectures we build.
set(_mapcomp_libc6_libraries libc.so.6 libm.so.6 ld-linux-x86-64.so.2 ld-linux-aarch64.so.1
    ld64.so.1)
set(_mapcomp_library "")
set(_mapcomp_libraries "")
set(_mapcomp_glibc "")
foreach(line IN LISTS _mapcomp_lines)
  if(line MATCHES "required from ([^:]+):")
    set(_mapcomp_library "${CMAKE_MATCH_1}")
    list(APPEND _mapcomp_libraries "${_mapcomp_library}")
  elseif(line MATCHES "^[ \t]+0x[0-9a-f]+ 0x[0-9a-f]+ [0-9]+ GLIBC_([0-9.]+)$")
    set(version "${CMAKE_MATCH_1}")
    if(_mapcomp_library IN_LIST _mapcomp_libc6_libraries
       AND (_mapcomp_glibc STREQUAL "" OR version VERSION_GREATER _mapcomp_glibc))
      set(_mapcomp_glibc "${version}")
    endif()
  elseif(NOT line MATCHES "^[ \t]")
    set(_mapcomp_library "")
  endif()
endforeach()
list(REMOVE_ITEM _mapcomp_libraries ${_mapcomp_libc6_libraries})
if(NOT _mapcomp_libraries STREQUAL "" OR _mapcomp_glibc STREQUAL "")
  message(FATAL_ERROR "DebianDepends.cmake: ${MAPCOMP_PROGRAM} should need only the "
                      "libraries of libc6; it asks for versions of: ${_mapcomp_libraries}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${_mapcomp_glibc})")
if(CMAKE_SCRIPT_MODE_FILE AND NOT CPACK_GENERATOR)
  message("${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
