# Installs the built project into a scratch prefix, then configures, builds
# and runs a consumer that finds it with find_package(qel_sync).
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
# The public surface, exactly: no internal header and no header of the
# text or platform components may be installed.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT installed)
set(expected
  qel_sync/git/git_error.hpp
  qel_sync/git/run_git.hpp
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
  qel_sync/tamber/sync_settings.hpp)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed headers differ from the public surface:\n${installed}")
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
