# Test registration for the whole tree.
#
# ulthane_add_gtest(NAME
#     SOURCES file...          test sources (GoogleTest, with gtest_main unless NO_MAIN)
#     LIBS target...           libraries to link
#     LABELS label...          CTest labels, for example "audio" or "video"
#     TIMEOUT seconds          default 120
#     ENVIRONMENT VAR=value... extra environment
#     NO_MAIN)                 the sources bring their own main()
#
# Every test runs headless: SDL's audio goes to the dummy driver unless the test sets
# SDL_AUDIODRIVER itself, and no video driver needs a display.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Windows")
    # There is no mingw-w64 GoogleTest package: build Debian's sources with the cross compiler.
    # Windows tests link statically so that they run under Wine without mingw DLLs.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${lib})
            add_library(GTest::${lib} ALIAS ${lib})
        endif()
    endforeach()
    set(ULTHANE_TEST_LINK_OPTIONS -static -static-libgcc -static-libstdc++)
else()
    find_package(GTest REQUIRED)
    set(ULTHANE_TEST_LINK_OPTIONS "")
endif()

function(ulthane_add_gtest name)
    cmake_parse_arguments(T "NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    ulthane_warnings(${name})
    target_link_options(${name} PRIVATE ${ULTHANE_TEST_LINK_OPTIONS})
    if(T_NO_MAIN)
        target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    else()
        target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}"
        ENVIRONMENT "SDL_AUDIODRIVER=dummy;SDL_VIDEODRIVER=dummy;${T_ENVIRONMENT}")
endfunction()
