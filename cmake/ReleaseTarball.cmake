# Writes a .tar.gz whose bytes depend only on the files in it: entries in name order, owned by
# 0:0 with no names, modes rwxr-xr-x or rw-r--r--, every time SOURCE_DATE_EPOCH (or now when it
# is unset), and gzip without a name or time.
#
#   cmake -DOUTPUT=<x.tar.gz> -DSTAGE_DIR=<dir>/<top folder> -DFILES=<file;...>
#         -P cmake/ReleaseTarball.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable OUTPUT STAGE_DIR FILES)
  if(NOT ${variable})
    message(FATAL_ERROR "ReleaseTarball.cmake: pass -D${variable}=...")
  endif()
endforeach()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP epoch "%s" UTC)
endif()
foreach(tool tar gzip)
  find_program(MAPCOMP_${tool} ${tool} REQUIRED)
endforeach()

file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}")
file(COPY ${FILES} DESTINATION "${STAGE_DIR}")
get_filename_component(parent "${STAGE_DIR}" DIRECTORY)
get_filename_component(top "${STAGE_DIR}" NAME)
execute_process(
  COMMAND "${MAPCOMP_tar}" --format=gnu --sort=name "--mtime=@${epoch}" --owner=0 --group=0
          --numeric-owner "--mode=u=rwX,go=rX" -C "${parent}" -cf - "${top}"
  COMMAND "${MAPCOMP_gzip}" -9n
  OUTPUT_FILE "${OUTPUT}"
  COMMAND_ERROR_IS_FATAL ANY)
