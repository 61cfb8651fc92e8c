# What the Debian packages add to the installation: the manual page and the
# bash completion, both made from the tool's own --help, the systemd user
# unit with ExecStart naming the installed tool, and each package's
# copyright and changelog. Then the packages themselves, qel-sync (the tool)
# and libqel-sync-dev (the library to build against):
#
#   cmake --preset package && cmake --build --preset package
#   cpack --config build/package/CPackConfig.cmake -G DEB -B build/package/deb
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
    install(FILES ${help_files}/qel-sync.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT tool)
    # Where bash-completion looks for the completion of a command by its
    # name, loaded when it is first needed.
    install(FILES ${help_files}/qel-sync.bash
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
      RENAME qel-sync COMPONENT tool)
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
  " COMPONENT tool)

  # Debian policy: each package's /usr/share/doc/<package> holds the
  # machine-readable copyright and the changelog, compressed without a name
  # or time so that the same text gives the same bytes.
  find_program(QEL_GZIP gzip)
  if(QEL_GZIP)
    set(debian_docs ${CMAKE_CURRENT_BINARY_DIR}/debian_docs)
    add_custom_command(
      OUTPUT ${debian_docs}/changelog.Debian.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_docs}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
        ${debian_docs}/changelog.Debian
      COMMAND ${QEL_GZIP} -9nf ${debian_docs}/changelog.Debian
      DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
      COMMENT "The Debian changelog, compressed"
      VERBATIM)
    add_custom_target(qel_sync_debian_docs ALL DEPENDS ${debian_docs}/changelog.Debian.gz)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
      ${debian_docs}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qel-sync COMPONENT tool)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/qel-sync.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME qel-sync COMPONENT tool)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
      ${debian_docs}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libqel-sync-dev COMPONENT dev)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/libqel-sync-dev.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME libqel-sync-dev COMPONENT dev)
  endif()
endif()


set(CPACK_PACKAGE_NAME qel-sync)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qel-sync maintainers <qel-sync@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision of packaging/debian/changelog's newest entry.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Descriptions as dpkg shows them: a synopsis, then lines within 80 columns
# (CPack puts a space before each). No CPACK_PACKAGE_DESCRIPTION_SUMMARY:
# CPack would put it before each package's own synopsis.
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME qel-sync)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "keeps a Git working copy in step with its remote
qel-sync pulls (stash, fetch, rebase) or syncs both ways (commit, merge,
push) a Git working copy, once or in a watch that follows file events,
records failures with a growing retry delay, and runs as a systemd user
service. The package holds the tool, its manual page, bash completion and
systemd user unit.")
# git merge-tree --write-tree, which sync merges with, came in git 2.38.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "git (>= 1:2.38)")
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS bash-completion)
# The libraries the tool links come from dpkg-shlibdeps when dpkg-dev is
# there.
find_program(QEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqel-sync-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "library of qel-sync: pull and two-way sync of a Git working copy
The static libraries, headers and CMake package (find_package(qel_sync),
target qel_sync::qel_sync, C++20) of the library behind qel-sync: pull with
stash and rebase, two-way sync with merge and push, and the record of
outcomes with a growing retry delay. The library runs git.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "git (>= 1:2.38)")
include(CPack)
