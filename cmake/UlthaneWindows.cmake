# The Windows build: the DLLs that ship beside the engine, gathered for the tests.
#
# The engine and both libraries pass std::unique_ptr, std::shared_ptr, std::function and
# exceptions to each other, so all of them must run on one C++ runtime: the libraries link
# libstdc++ and libgcc as DLLs (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll), which
# ship once beside the engine, as the engine built with mingw-w64 g++ uses them by default.
# Copies in each module would each keep their own exception state, terminate handler and
# emergency exception pool, and an exception allocated by one copy would be freed by another.
#
# ULTHANE_DEPENDENCY_DLLS     SDL2.dll and the other dependency DLLs the libraries import
# ULTHANE_RUNTIME_DLLS        the C++ runtime DLLs
# ULTHANE_WINDOWS_BIN         where every program and DLL of the build lands, with copies of
#                             both lists, so that a program finds its DLLs as beside the engine
if(NOT IS_DIRECTORY "${ULTHANE_WINDOWS_DEPS}/bin")
    message(FATAL_ERROR "no Windows dependency prefix (ULTHANE_WINDOWS_DEPS='${ULTHANE_WINDOWS_DEPS}')")
endif()
set(ULTHANE_DEPENDENCY_DLLS "")
foreach(dll SDL2.dll libspeexdsp-1.dll libsndfile.dll libmpg123-0.dll)
    if(NOT EXISTS "${ULTHANE_WINDOWS_DEPS}/bin/${dll}")
        message(FATAL_ERROR "${ULTHANE_WINDOWS_DEPS}/bin/${dll} is missing")
    endif()
    list(APPEND ULTHANE_DEPENDENCY_DLLS "${ULTHANE_WINDOWS_DEPS}/bin/${dll}")
endforeach()
set(ULTHANE_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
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
