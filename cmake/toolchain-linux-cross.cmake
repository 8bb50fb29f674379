# Cross build for another Linux architecture with Debian's cross compilers, whose programs run
# here under qemu-user (so ctest can run the unit and black-box tests under emulation):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-cross.cmake \
#         -DMAPCOMP_CROSS_TRIPLE=aarch64-linux-gnu      # g++-aarch64-linux-gnu, qemu-user
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-cross.cmake \
#         -DMAPCOMP_CROSS_TRIPLE=s390x-linux-gnu        # g++-s390x-linux-gnu: big-endian
#
# The triple picks the compiler, the sysroot (/usr/<triple>, where Debian's cross libraries
# live), the emulator and the Debian architecture of the package (see Packaging.cmake).

set(MAPCOMP_CROSS_TRIPLE aarch64-linux-gnu CACHE STRING
    "GNU triple of the target: aarch64-linux-gnu or s390x-linux-gnu")
# try_compile projects configure with this file too and need the triple passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MAPCOMP_CROSS_TRIPLE)

if(MAPCOMP_CROSS_TRIPLE STREQUAL "aarch64-linux-gnu")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(MAPCOMP_DEBIAN_ARCH arm64)
  set(_mapcomp_qemu qemu-aarch64)
elseif(MAPCOMP_CROSS_TRIPLE STREQUAL "s390x-linux-gnu")
  set(CMAKE_SYSTEM_PROCESSOR s390x)
  set(MAPCOMP_DEBIAN_ARCH s390x)
  set(_mapcomp_qemu qemu-s390x)
else()
  message(FATAL_ERROR "toolchain-linux-cross.cmake: unknown MAPCOMP_CROSS_TRIPLE "
                      "'${MAPCOMP_CROSS_TRIPLE}' (aarch64-linux-gnu or s390x-linux-gnu)")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MAPCOMP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MAPCOMP_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${MAPCOMP_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: the dynamic loader and libraries of the target come from the cross sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR ${_mapcomp_qemu} -L /usr/${MAPCOMP_CROSS_TRIPLE})
