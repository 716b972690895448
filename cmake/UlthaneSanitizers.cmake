# Applies ULTHANE_SANITIZE to every target defined after this point.
if(ULTHANE_SANITIZE)
    list(JOIN ULTHANE_SANITIZE "," _ulthane_sanitizers)
    add_compile_options(-fsanitize=${_ulthane_sanitizers} -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_ulthane_sanitizers})
endif()
