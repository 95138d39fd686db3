# Builds one shipped database:
#   cmake -DISQL=… -DSCHEMA=… -DOUT=… [-DUPGRADE_DIR=… -DVERSION_ROW=…] [-DLOADER=… -DCSV_DIR=…] -P build_db.cmake
# With UPGRADE_DIR, the numbered scripts there (002_….sql, 003_….sql, …) run after the schema
# and the FILES row named VERSION_ROW records the number of the last one as the schema version.
# The file is built under a temporary name and moved into place only when complete.
if(NOT DEFINED ENV{FIREBIRD_LOCK})
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ENV{FIREBIRD_LOCK} "/tmp/firebird-${_uid}")
endif()
file(MAKE_DIRECTORY "$ENV{FIREBIRD_LOCK}")

set(_tmp "${OUT}.building")
file(REMOVE "${_tmp}")
set(_steps "")
if(DEFINED UPGRADE_DIR)
  file(GLOB _upgrades "${UPGRADE_DIR}/[0-9][0-9][0-9]_*.sql")
  list(SORT _upgrades)
  set(_version 1)
  foreach(_file IN LISTS _upgrades)
    get_filename_component(_name "${_file}" NAME)
    string(SUBSTRING "${_name}" 0 3 _number)
    math(EXPR _number "1${_number} - 1000")
    math(EXPR _expected "${_version} + 1")
    if(NOT _number EQUAL _expected)
      message(FATAL_ERROR "${_name}: the upgrade steps must be numbered without gaps, ${_expected} expected")
    endif()
    set(_version ${_number})
    string(APPEND _steps "INPUT '${_file}';\n")
  endforeach()
  string(APPEND _steps "INSERT INTO FILES (\"_ID_FILE\", FILENAME, FILEPATH, VERSION) SELECT COALESCE(MAX(\"_ID_FILE\"), 0) + 1, '${VERSION_ROW}', '', '${_version}' FROM FILES;\n")
endif()
set(_script "${OUT}.create.sql")
file(WRITE "${_script}" "SET NAMES UTF8;\nSET SQL DIALECT 3;\nCREATE DATABASE '${_tmp}' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;\nINPUT '${SCHEMA}';\n${_steps}COMMIT;\n")
execute_process(COMMAND "${ISQL}" -q -b -ch UTF8 -i "${_script}"
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
file(REMOVE "${_script}")
if(NOT _rc EQUAL 0)
  file(REMOVE "${_tmp}")
  message(FATAL_ERROR "isql-fb failed on ${SCHEMA}:\n${_out}\n${_err}")
endif()

# The loader may be a sanitizer build: memory the client library keeps is not its leak.
set(ENV{LSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/../tests/lsan.supp:print_suppressions=0")
if(DEFINED LOADER)
  execute_process(COMMAND "${LOADER}" "${_tmp}" "${CSV_DIR}"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    file(REMOVE "${_tmp}")
    message(FATAL_ERROR "loading ${CSV_DIR} failed:\n${_out}\n${_err}")
  endif()
endif()

file(RENAME "${_tmp}" "${OUT}")
