# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#
# The libraries' dependencies come from scripts/windows-deps, which cross-builds them from
# Debian's source packages into a cached prefix: pass it as -DULTHANE_WINDOWS_DEPS=PREFIX, or
# leave that out and the script runs here (building the prefix first if it is not cached yet).
# Only the mingw sysroot and that prefix are searched, so nothing of the host is picked up.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ULTHANE_WINDOWS_DEPS)
if(NOT ULTHANE_WINDOWS_DEPS)
    message(STATUS "Windows dependencies: scripts/windows-deps")
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps
                    OUTPUT_VARIABLE _ulthane_deps OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _ulthane_deps_status)
    if(NOT _ulthane_deps_status EQUAL 0 OR NOT IS_DIRECTORY "${_ulthane_deps}")
        message(FATAL_ERROR "scripts/windows-deps failed")
    endif()
    set(ULTHANE_WINDOWS_DEPS "${_ulthane_deps}" CACHE PATH
        "Prefix with the cross-built dependencies (scripts/windows-deps)")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ULTHANE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's pkg-config, reading only the prefix's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${ULTHANE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Tests of the Windows programs run under Wine. Debian's wine64 package puts the loader and the
# server in /usr/lib/wine; the `wine` package adds /usr/bin/wine on top.
find_program(ULTHANE_WINE NAMES wine wine64 PATHS /usr/lib/wine REQUIRED)
find_program(ULTHANE_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ULTHANE_WINE})
