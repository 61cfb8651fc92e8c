# Verifies the unit template with systemd-analyze on an instance for a
# working copy whose path needs escaping. systemd checks that ExecStart's
# program exists, so the installed path is replaced by the built tool; any
# message from systemd-analyze (it reports unknown keys and bad values only
# as warnings, with exit code 0) fails the test.

file(READ "${UNIT}" unit)
set(installed "ExecStart=/usr/local/bin/qel-sync watch -C %f ")
string(FIND "${unit}" "${installed}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the unit's ExecStart does not start with: ${installed}")
endif()
string(REPLACE "/usr/local/bin/qel-sync" "${TOOL}" unit "${unit}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/qel-sync@.service" "${unit}")

# systemd-escape --path "/home/me/my notes" gives home-me-my\x20notes.
execute_process(
  COMMAND "${SYSTEMD_ANALYZE}" verify "${WORK_DIR}/qel-sync@home-me-my\\x20notes.service"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify: exit ${result}\n${out}${err}")
endif()
