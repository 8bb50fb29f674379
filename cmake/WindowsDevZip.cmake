# Writes the Windows development zip, whose bytes depend only on the files in it: entries in
# name order, at the top (Windows' "Extract All" makes the folder itself), every time
# SOURCE_DATE_EPOCH when it is set.
#
#   cmake -DOUTPUT=<x.zip> -DSTAGE_DIR=<dir> -DFILES=<file;...> -P cmake/WindowsDevZip.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable OUTPUT STAGE_DIR FILES)
  if(NOT ${variable})
    message(FATAL_ERROR "WindowsDevZip.cmake: pass -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}")
file(COPY ${FILES} DESTINATION "${STAGE_DIR}")
file(GLOB names RELATIVE "${STAGE_DIR}" "${STAGE_DIR}/*")
list(SORT names)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(MAPCOMP_TOUCH touch REQUIRED)
  execute_process(COMMAND "${MAPCOMP_TOUCH}" -d "@$ENV{SOURCE_DATE_EPOCH}" ${names}
                  WORKING_DIRECTORY "${STAGE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
endif()
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip ${names}
                WORKING_DIRECTORY "${STAGE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
