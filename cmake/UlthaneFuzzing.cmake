# libFuzzer targets, built only with -DULTHANE_BUILD_FUZZERS=ON and clang.
#
# ulthane_add_fuzzer(NAME
#     SOURCES file...       the fuzzer (defines LLVMFuzzerTestOneInput)
#     LIBS target...        what it fuzzes
#     CORPUS dir            the committed, minimised corpus the runs start from
#     SEEDS dir|target...   more seeds: folders copied in, or executables run as `tool OUTDIR`
#     DICTS file...         libFuzzer dictionaries, joined into one for the runs
#     SECONDS n)            how long the CTest run fuzzes (default 60)
#
# The CTest entry (label "fuzz") fails on any crash, leak, sanitizer report or input that takes
# more than a second. Each target also gets a description under fuzz-targets/ in the build
# folder, which scripts/fuzz reads to run longer campaigns.
function(ulthane_add_fuzzer name)
    cmake_parse_arguments(F "" "SECONDS;CORPUS" "SOURCES;LIBS;SEEDS;DICTS" ${ARGN})
    if(NOT F_SECONDS)
        set(F_SECONDS 60)
    endif()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)

    set(seeds "")
    foreach(seed IN LISTS F_SEEDS)
        if(TARGET ${seed})
            list(APPEND seeds "$<TARGET_FILE:${seed}>")
        else()
            list(APPEND seeds "${seed}")
        endif()
    endforeach()

    set(dict "")
    set(dict_args "")
    if(F_DICTS)
        # libFuzzer takes one dictionary per run: a target that reads several formats gets them
        # joined.
        set(dict "${CMAKE_CURRENT_BINARY_DIR}/${name}.dict")
        set(text "")
        foreach(part IN LISTS F_DICTS)
            file(READ "${part}" part_text)
            string(APPEND text "${part_text}\n")
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${part}")
        endforeach()
        file(WRITE "${dict}.tmp" "${text}")
        file(COPY_FILE "${dict}.tmp" "${dict}" ONLY_IF_DIFFERENT)
        set(dict_args "--dict=${dict}")
    endif()

    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-fuzzer.sh ${dict_args} $<TARGET_FILE:${name}>
                     ${CMAKE_CURRENT_BINARY_DIR}/${name}-work ${F_SECONDS} ${F_CORPUS} ${seeds})
    set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 900
                         ENVIRONMENT "SDL_AUDIODRIVER=dummy")

    list(JOIN seeds " " seeds_line)
    file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz-targets/${name}"
         CONTENT "binary=$<TARGET_FILE:${name}>\ncorpus=${F_CORPUS}\ndict=${dict}\nseeds=${seeds_line}\n")
endfunction()
