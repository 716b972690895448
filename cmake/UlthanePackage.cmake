# The shared libraries of the package, built and installed the way a game engine consumes them.
#
# ulthane_add_library(TARGET tgt               the shared library
#     PREFIX p                                 p_objects and p_internal; P_BUILDING_LIBRARY and
#                                              P_STATIC are the export header's switches
#     ALIAS ns::name                           alias of the shared library
#     LABEL label                              CTest label of its tests ("audio", "video")
#     SOURCES file...                          sources and headers
#     INCLUDE_DIR dir                          public headers, for the build and the tests
#     INSTALL_INCLUDE_DIR dir                  the installed library's include folder
#     INTERNAL_INCLUDE_DIRS dir...             also seen by the sources, the tests and benchmarks
#     PUBLIC_LIBS target...                    what the interface needs (SDL2)
#     PRIVATE_LIBS target...                   what only the sources need
#     EXPORTS pattern...)                      the interface's names on Linux (see below)
#
# On Windows it also registers LABEL_dll_test (cmake/windows/check-dll): the DLL imports only
# system DLLs and what ships beside the engine and, when ULTHANE_LINUX_BUILD names the Linux
# build folder of the same sources, exports the same interface as the Linux library.
#
# The sources compile once into an object library with hidden visibility. The shared library
# exports only what the export macro marks. On ELF platforms that is not enough: the standard
# library's templates have default visibility, so every std::vector or shared_ptr instance that
# an exported class uses, and its type information, would be exported too. A linker version
# script keeps global only the names that match EXPORTS, glob patterns over demangled C++ names
# ("?" stands for the blank in "typeinfo for"), so the .so exports what the DLL does. p_internal,
# a static archive of the same objects,
# lets the tests, benchmarks and fuzzers reach internal units. Code that links p_internal gets
# P_STATIC, so that on Windows its declarations carry no dllimport, which a static definition
# cannot satisfy.
#
# Installation of a shared library the way a game engine project consumes it:
#
# ulthane_install_library(TARGET tgt           the shared library target
#     PACKAGE name                             find_package() name and .pc file name
#     NAMESPACE ns                             exported target becomes ns::EXPORT_NAME
#     INCLUDE_SUBDIR dir                       headers go to include/<dir>/
#     HEADERS file...                          public headers
#     CMAKE_DEPENDENCIES pkg...                find_dependency() calls in the config file
#     PC_REQUIRES text                         pkg-config Requires:
#     PC_REQUIRES_PRIVATE text                 pkg-config Requires.private:
#     DESCRIPTION text)
include(CMakePackageConfigHelpers)

function(ulthane_add_library)
    cmake_parse_arguments(L "" "TARGET;PREFIX;ALIAS;INCLUDE_DIR;INSTALL_INCLUDE_DIR;LABEL"
                          "SOURCES;INTERNAL_INCLUDE_DIRS;PUBLIC_LIBS;PRIVATE_LIBS;EXPORTS" ${ARGN})
    string(TOUPPER ${L_PREFIX} macro)
    set(objects ${L_PREFIX}_objects)
    set(internal ${L_PREFIX}_internal)

    add_library(${objects} OBJECT ${L_SOURCES})
    target_include_directories(${objects}
        PUBLIC $<BUILD_INTERFACE:${L_INCLUDE_DIR}>
        PRIVATE ${L_INTERNAL_INCLUDE_DIRS})
    target_compile_definitions(${objects} PRIVATE ${macro}_BUILDING_LIBRARY)
    target_link_libraries(${objects} PUBLIC ${L_PUBLIC_LIBS} ${L_PRIVATE_LIBS})
    set_target_properties(${objects} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    ulthane_warnings(${objects})

    add_library(${L_TARGET} SHARED $<TARGET_OBJECTS:${objects}>)
    add_library(${L_ALIAS} ALIAS ${L_TARGET})
    target_include_directories(${L_TARGET} PUBLIC
        $<BUILD_INTERFACE:${L_INCLUDE_DIR}>
        $<INSTALL_INTERFACE:${L_INSTALL_INCLUDE_DIR}>)
    target_link_libraries(${L_TARGET} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
    ulthane_no_undefined(${L_TARGET})
    set_target_properties(${L_TARGET} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(L_EXPORTS AND NOT WIN32 AND NOT APPLE)
        list(JOIN L_EXPORTS ";\n        " patterns)
        set(script "${CMAKE_CURRENT_BINARY_DIR}/${L_TARGET}.map")
        file(WRITE "${script}.in"
             "{\n  global:\n    extern \"C++\" {\n        ${patterns};\n    };\n  local: *;\n};\n")
        configure_file("${script}.in" "${script}" COPYONLY)
        target_link_options(${L_TARGET} PRIVATE "-Wl,--version-script=${script}")
        set_property(TARGET ${L_TARGET} APPEND PROPERTY LINK_DEPENDS "${script}")
    endif()

    add_library(${internal} STATIC $<TARGET_OBJECTS:${objects}>)
    target_include_directories(${internal} PUBLIC ${L_INCLUDE_DIR} ${L_INTERNAL_INCLUDE_DIRS})
    target_compile_definitions(${internal} PUBLIC ${macro}_STATIC)
    target_link_libraries(${internal} PUBLIC ${L_PUBLIC_LIBS} ${L_PRIVATE_LIBS})

    # The DLL's imports and, given the Linux build (ULTHANE_LINUX_BUILD), its exports.
    if(WIN32 AND ULTHANE_BUILD_TESTS)
        set(linux_library "")
        if(ULTHANE_LINUX_BUILD)
            file(RELATIVE_PATH subdir "${CMAKE_BINARY_DIR}" "${CMAKE_CURRENT_BINARY_DIR}")
            set(linux_library "${ULTHANE_LINUX_BUILD}/${subdir}/lib${L_TARGET}.so")
        endif()
        add_test(NAME ${L_LABEL}_dll_test
                 COMMAND ${PROJECT_SOURCE_DIR}/cmake/windows/check-dll $<TARGET_FILE:${L_TARGET}>
                         ${linux_library})
        set_tests_properties(${L_LABEL}_dll_test PROPERTIES
            LABELS ${L_LABEL} TIMEOUT 60 ENVIRONMENT "OBJDUMP=${CMAKE_OBJDUMP}")
    endif()
endfunction()

function(ulthane_install_library)
    cmake_parse_arguments(P "" "TARGET;PACKAGE;NAMESPACE;INCLUDE_SUBDIR;PC_REQUIRES;PC_REQUIRES_PRIVATE;DESCRIPTION"
                          "HEADERS;CMAKE_DEPENDENCIES" ${ARGN})
    set(cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/${P_PACKAGE}")

    install(TARGETS ${P_TARGET} EXPORT ${P_PACKAGE}Targets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${P_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${P_INCLUDE_SUBDIR})
    install(EXPORT ${P_PACKAGE}Targets NAMESPACE ${P_NAMESPACE}:: DESTINATION ${cmake_dir})

    set(PACKAGE_DEPENDENCIES "")
    foreach(dep IN LISTS P_CMAKE_DEPENDENCIES)
        string(APPEND PACKAGE_DEPENDENCIES "find_dependency(${dep})\n")
    endforeach()
    set(PACKAGE_TARGETS_FILE "${P_PACKAGE}Targets.cmake")
    configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in"
                                  "${CMAKE_CURRENT_BINARY_DIR}/${P_PACKAGE}Config.cmake"
                                  INSTALL_DESTINATION ${cmake_dir})
    write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/${P_PACKAGE}ConfigVersion.cmake"
                                     VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${P_PACKAGE}Config.cmake"
                  "${CMAKE_CURRENT_BINARY_DIR}/${P_PACKAGE}ConfigVersion.cmake"
            DESTINATION ${cmake_dir})

    get_target_property(PC_LIBNAME ${P_TARGET} OUTPUT_NAME)
    if(NOT PC_LIBNAME)
        set(PC_LIBNAME ${P_TARGET})
    endif()
    file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
    set(PC_NAME ${P_PACKAGE})
    set(PC_DESCRIPTION "${P_DESCRIPTION}")
    set(PC_REQUIRES "${P_PC_REQUIRES}")
    set(PC_REQUIRES_PRIVATE "${P_PC_REQUIRES_PRIVATE}")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/package.pc.in"
                   "${CMAKE_CURRENT_BINARY_DIR}/${P_PACKAGE}.pc" @ONLY)
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${P_PACKAGE}.pc"
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
