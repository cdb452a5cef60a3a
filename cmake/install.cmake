# Installation: the tools (sonoquery, sonowatch), and the effects query as a library for use in
# process, with its headers and a CMake package:
#
#   find_package(sonoquery CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE sonoquery::query)
#
# sonoquery::query brings win_audio_device and the platform layer with it; on
# Linux the platform layer is the simulated Windows, whose headers and library
# are installed as well. sonoquery::console is the tools' console layer
# (command line, standard output and error, the process around a tool).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SONOQUERY_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sonoquery)

set(sonoquery_library_targets sonoquery_query sonoquery_chain console win_audio_device platform)
if(NOT WIN32)
  list(APPEND sonoquery_library_targets platform_sim)
endif()

set_target_properties(sonoquery_query PROPERTIES EXPORT_NAME query)
# Installed next to other libraries, the platform and console layers keep the project's name.
set_target_properties(platform PROPERTIES OUTPUT_NAME sonoquery_platform)
set_target_properties(console PROPERTIES OUTPUT_NAME sonoquery_console)
if(NOT WIN32)
  set_target_properties(platform_sim PROPERTIES OUTPUT_NAME sonoquery_platform_sim)
endif()
# The public headers use std::expected and other C++23 library parts.
set_property(TARGET platform APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_23)
if(SONOQUERY_SANITIZE)
  # Sanitized libraries need the sanitizer runtimes in whatever links them.
  set_property(TARGET platform APPEND PROPERTY
    INTERFACE_LINK_OPTIONS $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
endif()

install(TARGETS ${sonoquery_library_targets} EXPORT sonoqueryTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS sonoquery sonowatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY
    ${PROJECT_SOURCE_DIR}/platform/include/
    ${PROJECT_SOURCE_DIR}/win-audio-device/include/
    ${PROJECT_SOURCE_DIR}/sonoquery/include/
    ${PROJECT_SOURCE_DIR}/console/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp")
if(NOT WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/sim/include/ ${PROJECT_SOURCE_DIR}/platform/model/include/
                    ${PROJECT_SOURCE_DIR}/platform/system/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.hpp")
endif()

install(EXPORT sonoqueryTargets
  NAMESPACE sonoquery::
  DESTINATION ${SONOQUERY_PACKAGE_DIR})

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/sonoqueryConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sonoqueryConfig.cmake
  INSTALL_DESTINATION ${SONOQUERY_PACKAGE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/sonoqueryConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/sonoqueryConfig.cmake
    ${PROJECT_BINARY_DIR}/sonoqueryConfigVersion.cmake
  DESTINATION ${SONOQUERY_PACKAGE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sonoquery)

# A consumer project built against this build, installed into a fresh prefix.
if(SONOQUERY_TESTS AND NOT WIN32)
  add_test(NAME package_consumer
    COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DWORK_DIR=${PROJECT_BINARY_DIR}/package-consumer
            -DCONFIG=$<CONFIG>
            "-DGENERATOR=${CMAKE_GENERATOR}"
            -DCXX=${CMAKE_CXX_COMPILER}
            "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
            -P ${PROJECT_SOURCE_DIR}/tests/package/run.cmake)
  set_tests_properties(package_consumer PROPERTIES TIMEOUT 600)
endif()
