# Run by CPack after staging a package's files and before archiving them:
# every file and folder gets the time stamp QUIBEX_SOURCE_DATE_EPOCH, since
# the archives keep each entry's modification time.
if(NOT QUIBEX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "QUIBEX_SOURCE_DATE_EPOCH is not a number of seconds")
endif()
execute_process(
  COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@${QUIBEX_SOURCE_DATE_EPOCH}" {} +
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot set the time stamps under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
