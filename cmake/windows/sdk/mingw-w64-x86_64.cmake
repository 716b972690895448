# CMake toolchain file for an engine built against this SDK, for 64-bit Windows with mingw-w64:
#
#   cmake -S ENGINE -B build -DCMAKE_TOOLCHAIN_FILE=SDK/mingw-w64-x86_64.cmake
#
# The compiler is the one the libraries were built with: mingw-w64 GCC for x86_64-w64-mingw32
# with posix threads (SEH exceptions, msvcrt). Debian and Ubuntu install it as
# x86_64-w64-mingw32-gcc-posix and x86_64-w64-mingw32-g++-posix; where it has other names, pass
# them as -DULTHANE_MINGW_CC=... -DULTHANE_MINGW_CXX=..., and the folder of mingw-w64's own
# headers and libraries as -DULTHANE_MINGW_SYSROOT=... when it is not /usr/x86_64-w64-mingw32.
#
# Headers, libraries and CMake packages are looked for only in that folder and in this SDK,
# which is found from where this file lies, so nothing of the host is picked up:
# find_package(SDL2), find_package(SDL_sonaralib) and find_package(reeldec) find the SDK's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ULTHANE_MINGW_CC x86_64-w64-mingw32-gcc-posix CACHE STRING "mingw-w64 C compiler")
set(ULTHANE_MINGW_CXX x86_64-w64-mingw32-g++-posix CACHE STRING "mingw-w64 C++ compiler")
set(ULTHANE_MINGW_SYSROOT /usr/x86_64-w64-mingw32 CACHE PATH "mingw-w64's headers and libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     ULTHANE_MINGW_CC ULTHANE_MINGW_CXX ULTHANE_MINGW_SYSROOT)
set(CMAKE_C_COMPILER ${ULTHANE_MINGW_CC})
set(CMAKE_CXX_COMPILER ${ULTHANE_MINGW_CXX})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH ${ULTHANE_MINGW_SYSROOT} ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
