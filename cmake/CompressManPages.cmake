# Run by CPack on the staged package tree before the .deb is made: compresses every manual page
# with `gzip -9n`, as Debian policy asks (-n keeps the name and time out, so builds reproduce).

find_program(MAPCOMP_GZIP gzip REQUIRED)
# Each package's files are staged in a folder of its own (its component's) under this one.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page IN LISTS pages)
  execute_process(COMMAND "${MAPCOMP_GZIP}" -9n -f "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endforeach()
