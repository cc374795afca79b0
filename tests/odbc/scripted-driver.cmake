# The scripted ODBC driver, built from one source in several export sets (a
# version script each) for the loading paths and the ODBC 2 fallbacks, and a
# file that is not a loadable library. Included by tests/CMakeLists.txt; the
# variants' paths reach rurir_test_support as compile definitions.
set(RURIR_ODBC_NAMES
  SQLAllocHandle SQLFreeHandle SQLAllocEnv SQLAllocConnect SQLAllocStmt SQLFreeEnv SQLFreeConnect SQLFreeStmt
  SQLDisconnect SQLBindCol SQLBindParameter SQLParamData SQLExecute SQLFetch SQLMoreResults SQLGetData SQLPutData
  SQLNumResultCols SQLEndTran SQLTransact SQLTables SQLTablesW SQLColumns SQLColumnsW SQLProcedures SQLProceduresW
  SQLProcedureColumns SQLProcedureColumnsW SQLStatistics SQLStatisticsW SQLForeignKeys SQLForeignKeysW
  SQLDriverConnect SQLDriverConnectW SQLConnect SQLConnectW SQLSetConnectAttr SQLSetConnectAttrW SQLGetConnectAttr
  SQLGetConnectAttrW SQLGetInfo SQLGetInfoW SQLColAttribute SQLColAttributeW SQLColAttributes SQLColAttributesW
  SQLDescribeCol SQLDescribeColW SQLGetDiagRec SQLGetDiagRecW SQLGetDiagField SQLGetDiagFieldW SQLExecDirect
  SQLExecDirectW SQLPrepare SQLPrepareW SQLGetConnectOption SQLGetConnectOptionW SQLSetConnectOption
  SQLSetConnectOptionW SQLError SQLErrorW SQLSetStmtAttr SQLSetStmtAttrW SQLGetStmtAttr SQLGetStmtAttrW
  SQLSetDescField SQLSetDescFieldW SQLSetEnvAttr SQLSetEnvAttrW SQLRowCount)
set(RURIR_ODBC_WIDE_NAMES ${RURIR_ODBC_NAMES})
list(FILTER RURIR_ODBC_WIDE_NAMES INCLUDE REGEX "W$")
set(RURIR_SCRIPTED_CONTROLS
  ScriptReset ScriptSetReturn ScriptAddReturnDiag ScriptSetStillExecuting ScriptThrowOnCall ScriptFailNthCall
  ScriptFailureFired ScriptCallCount ScriptSetInfoText ScriptSetInfoNumber ScriptSetResultColumn ScriptSetRowCount
  ScriptAddDiag ScriptDiagCount ScriptClearDiags ScriptSetDiagAlwaysTruncated ScriptLogCount ScriptLogLine ScriptLogFunction
  ScriptSetColumnData
  ScriptQueueResultRows
  ScriptClearQueuedRows ScriptAddResultRow ScriptAddResultRowFor ScriptSetRowCell ScriptSetPrepareError ScriptSetExecuteResult ScriptParamCount ScriptParamInfo
  ScriptParamData ScriptSetLogging
  ScriptSetRowsNoTotal
  ScriptLogText ScriptClearLog ScriptLiveHandles ScriptFreedHandleCalls ScriptHandleName
  ScriptAddLeadingCount
  ScriptSetLeadingCountsFor)
# Output parameters (the SQL Server table's tests).
list(APPEND RURIR_SCRIPTED_CONTROLS ScriptSetOutputParam ScriptParamIndicator)
# Demo mode (the host program's demo).
list(APPEND RURIR_SCRIPTED_CONTROLS ScriptSetStrict ScriptAcceptText)

set(RURIR_SCRIPTED_DRIVER_DIR ${CMAKE_CURRENT_BINARY_DIR}/odbc)
set(RURIR_SCRIPTED_DRIVER_DEFINITIONS "")
set(RURIR_SCRIPTED_DRIVER_TARGETS "")

# rurir_add_scripted_driver(<set> <names left out>...): exports every ODBC
# name but those, and the controls.
function(rurir_add_scripted_driver set)
  set(exported ${RURIR_ODBC_NAMES})
  if(ARGN)
    list(REMOVE_ITEM exported ${ARGN})
  endif()
  list(APPEND exported ${RURIR_SCRIPTED_CONTROLS})
  list(JOIN exported ";\n    " symbols)
  set(map ${RURIR_SCRIPTED_DRIVER_DIR}/scripted_${set}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${symbols};\n  local: *;\n};\n" @ONLY)
  set(target rurir_scripted_${set})
  add_library(${target} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/odbc/ScriptedDriver.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/odbc)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET default
    VISIBILITY_INLINES_HIDDEN OFF
    LINK_DEPENDS ${map}
    LIBRARY_OUTPUT_DIRECTORY ${RURIR_SCRIPTED_DRIVER_DIR})
  string(TOUPPER ${set} upper)
  set(RURIR_SCRIPTED_DRIVER_DEFINITIONS ${RURIR_SCRIPTED_DRIVER_DEFINITIONS}
    RURIR_SCRIPTED_DRIVER_${upper}_PATH="$<TARGET_FILE:${target}>" PARENT_SCOPE)
  set(RURIR_SCRIPTED_DRIVER_TARGETS ${RURIR_SCRIPTED_DRIVER_TARGETS} ${target} PARENT_SCOPE)
endfunction()

rurir_add_scripted_driver(all)
rurir_add_scripted_driver(nowide ${RURIR_ODBC_WIDE_NAMES})
rurir_add_scripted_driver(nohandle SQLAllocHandle SQLFreeHandle)
rurir_add_scripted_driver(connectonly SQLDriverConnect SQLDriverConnectW SQLConnectW)
rurir_add_scripted_driver(erroronly SQLGetDiagRec SQLGetDiagRecW SQLErrorW)
rurir_add_scripted_driver(errorwonly SQLGetDiagRec SQLGetDiagRecW)
rurir_add_scripted_driver(setconnectoption SQLSetConnectAttr SQLSetConnectAttrW SQLSetConnectOptionW)
rurir_add_scripted_driver(transact SQLEndTran)
rurir_add_scripted_driver(nomoreresults SQLMoreResults)
rurir_add_scripted_driver(nobindcol SQLBindCol)

# A file under a library's name that no loader accepts.
set(RURIR_NOT_A_LIBRARY ${RURIR_SCRIPTED_DRIVER_DIR}/not_a_library.so)
file(CONFIGURE OUTPUT ${RURIR_NOT_A_LIBRARY} CONTENT "This text stands where a driver library should be.\n" @ONLY)
list(APPEND RURIR_SCRIPTED_DRIVER_DEFINITIONS RURIR_NOT_A_LIBRARY_PATH="${RURIR_NOT_A_LIBRARY}")

# The pass-through driver: every entry forwards to the real driver library
# named in RURIR_PASSTHROUGH_DRIVER; SQL_DRIVER_VER can be chosen by the test.
set(passthrough_names ${RURIR_ODBC_NAMES})
list(REMOVE_ITEM passthrough_names SQLGetInfo SQLGetInfoW)
list(JOIN passthrough_names ") X(" passthrough_list)
file(CONFIGURE OUTPUT ${RURIR_SCRIPTED_DRIVER_DIR}/PassThroughNames.h
  CONTENT "#define RURIR_PASSTHROUGH_NAMES(X) X(${passthrough_list})\n" @ONLY)
list(JOIN RURIR_ODBC_NAMES ";\n    " passthrough_symbols)
set(passthrough_map ${RURIR_SCRIPTED_DRIVER_DIR}/passthrough.map)
file(CONFIGURE OUTPUT ${passthrough_map} CONTENT "{\n  global:\n    ${passthrough_symbols};\n  local: *;\n};\n" @ONLY)
add_library(rurir_passthrough SHARED ${CMAKE_CURRENT_SOURCE_DIR}/odbc/PassThroughDriver.cpp)
target_include_directories(rurir_passthrough PRIVATE ${RURIR_SCRIPTED_DRIVER_DIR})
target_link_options(rurir_passthrough PRIVATE -Wl,--version-script=${passthrough_map})
target_link_libraries(rurir_passthrough PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(rurir_passthrough PROPERTIES LINK_DEPENDS ${passthrough_map}
  CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF
  LIBRARY_OUTPUT_DIRECTORY ${RURIR_SCRIPTED_DRIVER_DIR})
list(APPEND RURIR_SCRIPTED_DRIVER_DEFINITIONS RURIR_PASSTHROUGH_DRIVER_PATH="$<TARGET_FILE:rurir_passthrough>")
list(APPEND RURIR_SCRIPTED_DRIVER_TARGETS rurir_passthrough)

# The ODBC layer's loading in a shared object of its own, for the rule that a
# bare name is looked for beside the module (tests copy it into a directory).
add_library(rurir_odbc_probe SHARED ${CMAKE_CURRENT_SOURCE_DIR}/odbc/OdbcLoadProbe.cpp)
target_link_libraries(rurir_odbc_probe PRIVATE rurir_core)
target_link_options(rurir_odbc_probe PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
set_target_properties(rurir_odbc_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${RURIR_SCRIPTED_DRIVER_DIR})
list(APPEND RURIR_SCRIPTED_DRIVER_DEFINITIONS RURIR_ODBC_PROBE_PATH="$<TARGET_FILE:rurir_odbc_probe>")
list(APPEND RURIR_SCRIPTED_DRIVER_TARGETS rurir_odbc_probe)
