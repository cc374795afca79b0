# The host program of our own (tests/hostprog): it includes abi/, the test
# host's and the scripted driver's control headers and its own, and links no
# module code; it loads the module, the test host and the ODBC library at run
# time, by the paths of this build tree (options may name others).
# Included by tests/CMakeLists.txt after the test host and the scripted driver.
add_executable(rurir_hostprog
  ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/HostProgram.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/ProgramHost.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/ProgramSequence.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/ProgramDataAccess.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/DemoDriver.cpp)
target_include_directories(rurir_hostprog PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(rurir_hostprog PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(rurir_hostprog PRIVATE
  RURIR_HOSTPROG_TEST_HOST="$<TARGET_FILE:rurir_testhost>"
  RURIR_HOSTPROG_MODULE="$<TARGET_FILE:rurir>"
  RURIR_HOSTPROG_SCRIPTED_DRIVER="$<TARGET_FILE:rurir_scripted_all>"
  RURIR_HOSTPROG_PASSTHROUGH="$<TARGET_FILE:rurir_passthrough>")
add_dependencies(rurir_hostprog rurir rurir_testhost rurir_scripted_all rurir_passthrough)
set_target_properties(rurir_hostprog PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/hostprog)

# The demo run: every step in order, exit code 0, and never the password,
# the connection text or the connection key.
set(RURIR_HOSTPROG_SECRETS "demo-password-never-shown;PWD=;UID=;password=;Connection=")
set(RURIR_HOSTPROG_DEMO_LINES
  "demo driver" "no SQL engine"
  "== connect" "== create the program's own table" "== list tables" "dbo.DEMO_ITEMS"
  "== import the description of DEMO_ITEMS" "ID: host type" "NAME: host type" "QTY: host type"
  "== open table DEMO_ITEMS" "open, data-access interface 12 level 8"
  "== read by ID" "first: ID=1 NAME=anchor QTY=4" "next: ID=2 NAME=bolt QTY=10" "last: ID=3 NAME=chain QTY=7"
  "previous: ID=2 NAME=bolt QTY=10"
  "== seek ID = 2" "found: ID=2 NAME=bolt QTY=10"
  "== filter ID from 2 to 3" "in the filter: ID=2 NAME=bolt QTY=10" "in the filter: ID=3 NAME=chain QTY=7"
  "2 rows in the filter" "first without the filter: ID=1" "reset: the filter stands on ID"
  "== add ID 4" "read back: ID=4 NAME=drum QTY=3"
  "== modify ID 4" "written: ID=4 NAME=drum QTY=5"
  "== delete ID 4" "deleted"
  "== run procedure DEMO_TOTAL with output parameter @TOTAL" "@TOTAL = 17"
  "== nested transaction" "added in the inner level" "both levels rolled back"
  "== close table DEMO_ITEMS" "closed"
  "== drop the program's own table and procedure" "dropped" "== close" "closed"
  "done: every step succeeded")
add_test(NAME hostprog_demo_runs_the_whole_sequence
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:rurir_hostprog> -DEXPECT=success
          "-DLINES=${RURIR_HOSTPROG_DEMO_LINES}" "-DSECRETS=${RURIR_HOSTPROG_SECRETS}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/CheckRun.cmake)
# A driver the module refuses (a required entry missing): the run stops at
# the connection with the module's report and a failure code.
add_test(NAME hostprog_failure_exits_nonzero_with_the_modules_report
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:rurir_hostprog> -DEXPECT=failure
          "-DARGS=--demo;--scripted;$<TARGET_FILE:rurir_scripted_nobindcol>"
          "-DLINES=== connect;FAILED: the connection did not open;SQLBindCol;stopped after a failure"
          "-DSECRETS=${RURIR_HOSTPROG_SECRETS}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/CheckRun.cmake)
# Against a real server (opt-in): skipped without RURIR_TEST_SERVER.
add_test(NAME hostprog_real_server_runs_the_whole_sequence
  COMMAND sh -c "test -n \"$RURIR_TEST_SERVER\" && test -n \"$RURIR_TEST_PASSWORD\" || { echo 'set RURIR_TEST_SERVER, RURIR_TEST_USER and RURIR_TEST_PASSWORD (RURIR_TEST_PORT, RURIR_TEST_DATABASE) to run it'; exit 77; }; exec \"$0\"" $<TARGET_FILE:rurir_hostprog>)
set_tests_properties(hostprog_real_server_runs_the_whole_sequence PROPERTIES SKIP_RETURN_CODE 77)

# The layer check holds the host program to abi/ and the control headers.
add_test(NAME layer_rule_holds_the_host_program_to_abi_and_the_controls
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR}/layercheck/hostprog-against-the-rule
          -P ${PROJECT_SOURCE_DIR}/tools/layercheck/CheckLayers.cmake)
set_tests_properties(layer_rule_holds_the_host_program_to_abi_and_the_controls PROPERTIES
  PASS_REGULAR_EXPRESSION
  "tests/hostprog/Program.cpp \\(host program\\) includes host/Driver.h.*tests/hostprog/Program.cpp \\(host program\\) includes tests/support/TestHost.h.*2 include\\(s\\) against the rule")
