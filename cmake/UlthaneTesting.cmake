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
# SDL_AUDIODRIVER itself, and no video driver needs a display. On Windows the tests run under
# Wine and find the DLLs they need beside them (see UlthaneWindows).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Windows")
    # There is no mingw-w64 GoogleTest package: build Debian's sources with the cross compiler.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${lib})
            add_library(GTest::${lib} ALIAS ${lib})
        endif()
    endforeach()
    # Every Windows test program runs through wine-run (CTest's cross-compiling emulator), which
    # gives each run its own copy of one Wine prefix, made once per test run by the wine_prefix
    # fixture. Tests that need that prefix declare FIXTURES_REQUIRED ${ULTHANE_WINE_FIXTURE} and
    # the environment in ${ULTHANE_WINE_ENVIRONMENT}; ulthane_add_gtest does both.
    set(ULTHANE_WINE_TEMPLATE_DIR ${CMAKE_BINARY_DIR}/wine-template)
    set(ULTHANE_WINE_PREFIXES_DIR ${CMAKE_BINARY_DIR}/wine-prefixes)
    set(ULTHANE_WINE_FIXTURE wine_prefix)
    set(ULTHANE_WINE_RUN ${PROJECT_SOURCE_DIR}/launcher/tests/wine-run)
    set(ULTHANE_WINE_ENVIRONMENT
        ULTHANE_WINE=${ULTHANE_WINE}
        ULTHANE_WINESERVER=${ULTHANE_WINESERVER}
        ULTHANE_WINE_TEMPLATE=${ULTHANE_WINE_TEMPLATE_DIR}
        ULTHANE_WINE_PREFIXES=${ULTHANE_WINE_PREFIXES_DIR})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ULTHANE_WINE_RUN})
    add_test(NAME wine_prefix
             COMMAND ${PROJECT_SOURCE_DIR}/launcher/tests/make-wine-prefix ${ULTHANE_WINE_TEMPLATE_DIR})
    set_tests_properties(wine_prefix PROPERTIES
        FIXTURES_SETUP ${ULTHANE_WINE_FIXTURE} TIMEOUT 240 LABELS "launcher;audio;video"
        ENVIRONMENT "${ULTHANE_WINE_ENVIRONMENT}")
else()
    find_package(GTest REQUIRED)
endif()

function(ulthane_add_gtest name)
    cmake_parse_arguments(T "NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    ulthane_warnings(${name})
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
    if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Windows")
        # Wine's own limit ends the run a little before CTest's.
        math(EXPR wine_limit "${T_TIMEOUT} - 10")
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                     ${ULTHANE_WINE_ENVIRONMENT} ULTHANE_WINE_TIMEOUT=${wine_limit})
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${ULTHANE_WINE_FIXTURE})
    endif()
endfunction()
