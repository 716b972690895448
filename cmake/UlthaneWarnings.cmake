# Warnings for the package's own targets: ulthane_warnings(target).
function(ulthane_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                                 -Wnon-virtual-dtor -Wcast-align)
    endif()
endfunction()

# Shared libraries must resolve every symbol at link time. Not under the sanitizers: clang puts
# their runtime into the executable, so a sanitized shared object has open references by design.
function(ulthane_no_undefined target)
    if(NOT ULTHANE_SANITIZE AND NOT ULTHANE_BUILD_FUZZERS AND NOT APPLE)
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
endfunction()
