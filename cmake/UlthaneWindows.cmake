# The Windows build: the DLLs that ship beside the engine, gathered for the tests.
#
# The engine and both libraries pass std::unique_ptr, std::shared_ptr, std::function and
# exceptions to each other, so all of them must run on one C++ runtime: the libraries link
# libstdc++ and libgcc as DLLs (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll), which
# ship once beside the engine, as the engine built with mingw-w64 g++ uses them by default.
# Copies in each module would each keep their own exception state, terminate handler and
# emergency exception pool, and an exception allocated by one copy would be freed by another.
#
# Both lists come from cmake/windows/shipped.txt, the one list of what the archive ships.
#
# ULTHANE_DEPENDENCY_DLLS     SDL2.dll and the other dependency DLLs the libraries import
# ULTHANE_RUNTIME_DLLS        the C++ runtime DLLs
# ULTHANE_WINDOWS_BIN         where every program and DLL of the build lands, with copies of
#                             both lists, so that a program finds its DLLs as beside the engine
# ULTHANE_PE_TIME_STAMP       the time stamp in the PE headers of every module linked here
#
# Every module is linked with that fixed time stamp (ld takes it from SOURCE_DATE_EPOCH; the
# same as scripts/windows-deps gives the dependencies) and with the dependencies' import
# libraries named by relative paths (cmake/windows/link-launcher); the source, build and
# dependency folders are mapped to fixed names in every file name compiled in (debug
# information, __FILE__). So the same commit gives the same bytes in any folder. The build has
# debug information (-g) for the release archive's debug files; the shipped modules are stripped
# of it.
if(NOT IS_DIRECTORY "${ULTHANE_WINDOWS_DEPS}/bin")
    message(FATAL_ERROR "no Windows dependency prefix (ULTHANE_WINDOWS_DEPS='${ULTHANE_WINDOWS_DEPS}')")
endif()
# A build folder configured before against another prefix (an earlier dependency build) keeps
# what CMake and pkg-config found there, and would go on compiling against its headers and
# libraries: every cached value that names that prefix is forgotten, with pkg-config's record of
# its checks, so that the dependencies are found anew in this one. Folders configured before
# this record existed tell their prefix by SDL2's package folder.
set(previous_deps "${ULTHANE_WINDOWS_DEPS_CONFIGURED}")
if(NOT previous_deps AND SDL2_DIR MATCHES "^(.+)/lib/cmake/SDL2$")
    set(previous_deps "${CMAKE_MATCH_1}")
endif()
if(previous_deps AND NOT previous_deps STREQUAL ULTHANE_WINDOWS_DEPS)
    message(STATUS "Windows dependencies moved from ${previous_deps}: finding them anew")
    get_cmake_property(entries CACHE_VARIABLES)
    foreach(entry IN LISTS entries)
        get_property(value CACHE ${entry} PROPERTY VALUE)
        string(FIND "${value}" "${previous_deps}" at)
        if((at GREATER_EQUAL 0 AND NOT entry STREQUAL "ULTHANE_WINDOWS_DEPS")
           OR entry MATCHES "^__pkg_config_(checked|arguments)_")
            unset(${entry} CACHE)
        endif()
    endforeach()
endif()
set(ULTHANE_WINDOWS_DEPS_CONFIGURED "${ULTHANE_WINDOWS_DEPS}" CACHE INTERNAL
    "The dependency prefix of the last configure")

set(ULTHANE_PE_TIME_STAMP 946684800 CACHE INTERNAL "PE time stamp of every module (2000-01-01)")
# The links run through cmake/windows/link-launcher, which also names the dependencies' import
# libraries by relative paths, so that where the cache lies does not change the import tables.
set(CMAKE_C_LINKER_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/windows/link-launcher"
    "${ULTHANE_WINDOWS_DEPS}" ${ULTHANE_PE_TIME_STAMP})
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_C_LINKER_LAUNCHER})
# The dependencies' headers get the name scripts/windows-deps gives their prefix. The last map
# that matches wins, so the build folder (perhaps inside the source) comes last.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-g;-ffile-prefix-map=${ULTHANE_WINDOWS_DEPS}=/windows-deps/prefix;-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/ulthane-support;-ffile-prefix-map=${PROJECT_BINARY_DIR}=/ulthane-support/build>")

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/windows/shipped.txt" shipped REGEX "^binary ")
set(dependency_dlls "")
set(runtime_dlls "")
foreach(line IN LISTS shipped)
    string(REGEX REPLACE " +" ";" fields "${line}")
    list(GET fields 1 file)
    list(GET fields 2 origin)
    if(origin STREQUAL "dependency")
        list(APPEND dependency_dlls "${file}")
    elseif(origin STREQUAL "runtime")
        list(APPEND runtime_dlls "${file}")
    endif()
endforeach()
set(ULTHANE_DEPENDENCY_DLLS "")
foreach(dll IN LISTS dependency_dlls)
    if(NOT EXISTS "${ULTHANE_WINDOWS_DEPS}/bin/${dll}")
        message(FATAL_ERROR "${ULTHANE_WINDOWS_DEPS}/bin/${dll} is missing")
    endif()
    list(APPEND ULTHANE_DEPENDENCY_DLLS "${ULTHANE_WINDOWS_DEPS}/bin/${dll}")
endforeach()
set(ULTHANE_RUNTIME_DLLS "")
foreach(dll IN LISTS runtime_dlls)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    get_filename_component(path "${path}" REALPATH)
    list(APPEND ULTHANE_RUNTIME_DLLS "${path}")
endforeach()

set(ULTHANE_WINDOWS_BIN "${CMAKE_BINARY_DIR}/bin")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${ULTHANE_WINDOWS_BIN}")
file(COPY ${ULTHANE_DEPENDENCY_DLLS} ${ULTHANE_RUNTIME_DLLS} DESTINATION "${ULTHANE_WINDOWS_BIN}")
