# What the Debian package adds to the library's installation: the manual
# page and the bash completion, both made from the tool's own --help, and
# the systemd user unit with ExecStart naming the installed tool. Then the
# package itself:
#
#   cpack --config build/linux/CPackConfig.cmake -G DEB -B build/package
#
# Cross builds (Windows) cannot run the tool to read its help; they install
# neither page nor completion, nor a systemd unit.

if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_package(Python3 COMPONENTS Interpreter)
  find_program(QEL_GZIP gzip)
  if(Python3_Interpreter_FOUND AND QEL_GZIP)
    set(help_files ${CMAKE_CURRENT_BINARY_DIR}/help_files)
    add_custom_command(
      OUTPUT ${help_files}/qel-sync.1 ${help_files}/qel-sync.1.gz ${help_files}/qel-sync.bash
      COMMAND ${CMAKE_COMMAND} -E make_directory ${help_files}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/make_help_files.py
        $<TARGET_FILE:qel-sync> ${PROJECT_VERSION} ${help_files}/qel-sync.1
        ${help_files}/qel-sync.bash
      # Debian keeps manual pages compressed; -n leaves the name and time
      # out, so that the same page gives the same bytes.
      COMMAND ${QEL_GZIP} -9nkf ${help_files}/qel-sync.1
      DEPENDS qel-sync ${PROJECT_SOURCE_DIR}/packaging/make_help_files.py
      COMMENT "Manual page and bash completion of qel-sync from its --help"
      VERBATIM)
    add_custom_target(qel_sync_help_files ALL
      DEPENDS ${help_files}/qel-sync.1.gz ${help_files}/qel-sync.bash)
    install(FILES ${help_files}/qel-sync.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # Where bash-completion looks for the completion of a command by its
    # name, loaded when it is first needed.
    install(FILES ${help_files}/qel-sync.bash
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
      RENAME qel-sync)
  else()
    message(STATUS "python3 or gzip not found: no manual page or bash completion is installed")
  endif()

  # systemd reads user units from <prefix>/lib/systemd/user for /usr and
  # /usr/local alike (never a multiarch libdir). The prefix is known only at
  # install time (cpack installs under /usr), so ExecStart is written then.
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/contrib/systemd/qel-sync@.service\" unit)
    string(REPLACE \"/usr/local/bin/qel-sync\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qel-sync\" unit \"\${unit}\")
    file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/unit/qel-sync@.service\" \"\${unit}\")
    file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/unit/qel-sync@.service\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\")
  ")
endif()

set(CPACK_PACKAGE_NAME qel-sync)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qel-sync maintainers <qel-sync@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps a Git working copy in step with its remote")
set(CPACK_PACKAGE_DESCRIPTION
  "qel-sync pulls (stash, fetch, rebase) or syncs both ways (commit, pull, push) a Git working
copy, once or in a watch, records failures with a growing retry delay, and runs as a systemd
user service. The package holds the tool, its manual page, bash completion and user unit, and
the library with its headers and CMake package (find_package(qel_sync)).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The tool runs git for every step; the libraries it links come from
# dpkg-shlibdeps when dpkg-dev is there.
set(CPACK_DEBIAN_PACKAGE_DEPENDS git)
find_program(QEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
