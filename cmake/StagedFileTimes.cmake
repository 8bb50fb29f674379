# Run by CPack on the staged files before it archives them: gives every file and folder the time
# SOURCE_DATE_EPOCH when it is set, so the archive's bytes do not depend on when it was built.
# (The .deb needs none of this: CPack's DEB generator applies SOURCE_DATE_EPOCH itself.)

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
find_program(MAPCOMP_TOUCH touch REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
if(staged)
  execute_process(COMMAND "${MAPCOMP_TOUCH}" -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
