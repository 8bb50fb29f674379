# Cross build for 64-bit Windows with Debian's mingw-w64 (packages g++-mingw-w64-x86-64 and
# binutils-mingw-w64-x86-64):
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake
#   cmake --build build-win      # mapcomp.exe and the release zip
#
# The tests are left out (they run on the build machine); zstd is fetched as for a native build,
# or taken from -DMAPCOMP_ZSTD_SOURCE_DIR=<zstd tree of the version cmake/Zstd.cmake names>.
#
# The result links libgcc and libstdc++ statically, so mapcomp.exe needs no DLL beyond those every
# Windows has. Debian's default mingw-w64 g++ has the win32 thread model, whose standard library
# has no threads and needs no winpthread: the tool's second thread is Win32's own
# (tool/platform/threads.h, windows_threads.cpp).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MAPCOMP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MAPCOMP_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${MAPCOMP_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${MAPCOMP_MINGW_PREFIX}-windres)

# Libraries and headers come from the mingw sysroot only; programs run on the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${MAPCOMP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
