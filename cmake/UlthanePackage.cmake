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

function(ulthane_install_library)
    cmake_parse_arguments(P "" "TARGET;PACKAGE;NAMESPACE;INCLUDE_SUBDIR;PC_REQUIRES;PC_REQUIRES_PRIVATE;DESCRIPTION"
                          "HEADERS;CMAKE_DEPENDENCIES" ${ARGN})
    set(cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/${P_PACKAGE}")

    install(TARGETS ${P_TARGET} EXPORT ${P_PACKAGE}Targets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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
