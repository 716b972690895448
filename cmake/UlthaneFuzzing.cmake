# libFuzzer targets, built only with -DULTHANE_BUILD_FUZZERS=ON and clang.
#
# ulthane_add_fuzzer(NAME
#     SOURCES file...       the fuzzer (defines LLVMFuzzerTestOneInput)
#     LIBS target...        what it fuzzes
#     SEEDS dir|target...   seed corpus: folders copied in, or executables run as `tool OUTDIR`
#     SECONDS n)            how long the CTest run fuzzes (default 60)
#
# The CTest entry (label "fuzz") fails on any crash, leak, sanitizer report or input that takes
# more than a second.
function(ulthane_add_fuzzer name)
    cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS;SEEDS" ${ARGN})
    if(NOT F_SECONDS)
        set(F_SECONDS 60)
    endif()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(seed_args "")
    foreach(seed IN LISTS F_SEEDS)
        if(TARGET ${seed})
            list(APPEND seed_args "$<TARGET_FILE:${seed}>")
        else()
            list(APPEND seed_args "${seed}")
        endif()
    endforeach()
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-fuzzer.sh $<TARGET_FILE:${name}>
                     ${CMAKE_CURRENT_BINARY_DIR}/${name}-work ${F_SECONDS} ${seed_args})
    set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 900
                         ENVIRONMENT "SDL_AUDIODRIVER=dummy")
endfunction()
