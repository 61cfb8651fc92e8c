include(CMakePackageConfigHelpers)

# Two install components, one Debian package each: "tool" (qel-sync, with its
# manual page, completion and unit: see Package.cmake) and "dev" (the
# library for building against: archives, public headers, CMake package).
#
# Every component's archive is installed (the umbrella links them); only the
# public headers are, each under include/qel_sync/.
install(TARGETS ${QEL_LIBRARY_TARGETS} EXPORT qel_sync_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(TARGETS qel-sync RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

install(EXPORT qel_sync_targets
  NAMESPACE qel_sync::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qel_sync
  COMPONENT dev)

configure_package_config_file(cmake/qel_syncConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/qel_syncConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qel_sync)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qel_syncConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/qel_syncConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/qel_syncConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qel_sync
  COMPONENT dev)

# A stripped installation (cpack, `cmake --install --strip`) strips as
# Debian's dh_strip does: CMake strips the tool of its symbols but leaves the
# compiler's .comment, and leaves static archives whole, debug info and all.
if(CMAKE_STRIP AND NOT WIN32)
  foreach(archive IN ITEMS qel_text qel_platform qel_process qel_git qel_tamber qel_branch_sync)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
          --remove-section=.note --enable-deterministic-archives
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${archive}>\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT dev)
  endforeach()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:qel-sync>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT tool)
endif()
