# Install rules, the pkg-config file and the CMake package config.
#
#   <prefix>/lib/libOstrelUsbXface.so.1.0.0, libOstrelPlatform.so.1.0.0 (with their links)
#   <prefix>/include/OstrelUsbXface/...
#   <prefix>/lib/pkgconfig/OstrelUsbXface.pc
#   <prefix>/lib/cmake/OstrelUsbXface/  (find_package: Ostrel::UsbXface and Ostrel::Platform)
#   <prefix>/bin/ostrel-usb, its man page and bash completion (tools/ostrel-usb)
include(CMakePackageConfigHelpers)

# The tool carries the project's libraries in it (tools/ostrel-usb): it needs no RUNPATH to run
# from any prefix, and none is given.

set(OSTREL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OstrelUsbXface)

install(TARGETS OstrelUsbXface OstrelPlatform EXPORT OstrelUsbXfaceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/OstrelUsbXface DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT OstrelUsbXfaceTargets NAMESPACE Ostrel:: FILE OstrelUsbXfaceTargets.cmake
  DESTINATION ${OSTREL_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OstrelUsbXfaceConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OstrelUsbXfaceConfig.cmake INSTALL_DESTINATION ${OSTREL_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrelUsbXfaceConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OstrelUsbXfaceConfig.cmake ${PROJECT_BINARY_DIR}/OstrelUsbXfaceConfigVersion.cmake
  DESTINATION ${OSTREL_PACKAGE_DIR})

# The prefix is only known when installing (`cmake --install --prefix` may choose another one
# than the configured), so the pkg-config file is written then, with plain absolute paths.
set(OSTREL_PC_FILE ${PROJECT_BINARY_DIR}/pkgconfig/OstrelUsbXface.pc)
install(CODE "
  set(OSTREL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/OstrelUsbXface.pc.in\" \"${OSTREL_PC_FILE}\" @ONLY)
")
install(FILES ${OSTREL_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
