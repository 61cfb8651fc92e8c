# Installs the built project into a scratch prefix, then configures, builds
# and runs a consumer that finds it with find_package(qel_sync).
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
# The public surface, exactly: no internal header may be installed, and of
# text and platform only the headers that programs hold (UTF-8 and UTF-16
# text, a file lock, a POSIX descriptor).
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT installed)
set(expected
  qel_sync/git/git_error.hpp
  qel_sync/git/git_words.hpp
  qel_sync/git/run_git.hpp
  qel_sync/platform/file_lock.hpp
  qel_sync/platform/unique_fd.hpp
  qel_sync/process/environment_change.hpp
  qel_sync/process/process_arg.hpp
  qel_sync/process/run_program.hpp
  qel_sync/result.hpp
  qel_sync/sync/branch_name.hpp
  qel_sync/sync/checked_out_branch.hpp
  qel_sync/sync/conflicts.hpp
  qel_sync/sync/editor_files.hpp
  qel_sync/sync/failure_kind.hpp
  qel_sync/sync/history.hpp
  qel_sync/sync/pull.hpp
  qel_sync/sync/record.hpp
  qel_sync/sync/sync_branch.hpp
  qel_sync/sync/working_copy_state.hpp
  qel_sync/tamber/home_dir.hpp
  qel_sync/tamber/settings_error.hpp
  qel_sync/tamber/settings_store.hpp
  qel_sync/tamber/sync_settings.hpp
  qel_sync/text/utf16.hpp
  qel_sync/text/utf8.hpp)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed headers differ from the public surface:\n${installed}")
endif()
# The tool is built as any program over the package is: every library header
# it names, on every platform, is one the package installs.
file(GLOB_RECURSE tool_sources ${TOOL_DIR}/*.cpp ${TOOL_DIR}/*.hpp ${TOOL_DIR}/*.in)
set(not_installed "")
foreach(source IN LISTS tool_sources)
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<qel_sync/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^<]*<([^>]+)>.*$" "\\1" header "${line}")
    if(NOT EXISTS ${prefix}/include/${header})
      list(APPEND not_installed "${source}: <${header}>")
    endif()
  endforeach()
endforeach()
if(not_installed)
  list(JOIN not_installed "\n" not_installed)
  message(FATAL_ERROR "the tool includes headers the package does not install:\n${not_installed}")
endif()
if(NOT tool_sources)
  message(FATAL_ERROR "no sources of the tool under ${TOOL_DIR}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer configure failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer build failed: ${rc}")
endif()
execute_process(COMMAND ${WORK_DIR}/build/consumer RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer run failed: ${rc}")
endif()
