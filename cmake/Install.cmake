include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Every component's archive is installed (the umbrella links them); only the
# public headers are, each under include/qel_sync/.
install(TARGETS ${QEL_LIBRARY_TARGETS} EXPORT qel_sync_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The command-line tool goes with the library.
install(TARGETS qel-sync RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT qel_sync_targets
  NAMESPACE qel_sync::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qel_sync)

configure_package_config_file(cmake/qel_syncConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/qel_syncConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qel_sync)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qel_syncConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/qel_syncConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/qel_syncConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qel_sync)
