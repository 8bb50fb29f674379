# The Python package's wheel for this build's system (python/make_wheel.py): the package with
# this build's shared library inside, tagged for the system the library was built for.
#
#   wheel   writes <build>/wheel/mapcomp-<version>-py3-none-<platform>.whl (not part of ALL;
#           scripts/release.sh builds it in each of its trees)

include_guard(GLOBAL)

if(NOT TARGET mapcomp_library)
  return()
endif()

include("${CMAKE_CURRENT_LIST_DIR}/Copyright.cmake")
set(_mapcomp_wheel_licence "${PROJECT_BINARY_DIR}/wheel-LICENSE")
mapcomp_write_copyright("${_mapcomp_wheel_licence}"
                        "https://www.gnu.org/licenses/old-licenses/gpl-2.0.html")

find_program(MAPCOMP_WHEEL_PYTHON3 NAMES python3 REQUIRED)
set(MAPCOMP_WHEEL_DIR "${PROJECT_BINARY_DIR}/wheel")
add_custom_target(wheel
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${MAPCOMP_WHEEL_DIR}"
  COMMAND "${MAPCOMP_WHEEL_PYTHON3}" "${PROJECT_SOURCE_DIR}/python/make_wheel.py"
          --library "$<TARGET_FILE:mapcomp_library>" --version "${PROJECT_VERSION}"
          --licence "${_mapcomp_wheel_licence}" --out "${MAPCOMP_WHEEL_DIR}"
  DEPENDS mapcomp_library
  COMMENT "Writing the Python wheel into ${MAPCOMP_WHEEL_DIR}"
  VERBATIM)
