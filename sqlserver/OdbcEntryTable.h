// The process-wide table of the driver's 71 ODBC entry points, each starting
// out as (and reset to) a fallback that throws the function's name. Loading
// and checking a driver: sqlserver/OdbcLibrary.h; calling it: OdbcCalls.h.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

// The one list, in table order: entry name, the function whose declared
// signature it has (SQLSetEnvAttrW is declared nowhere: it takes
// SQLSetEnvAttr's), and whether a driver without it fails to load.
#define RURIR_ODBC_ENTRIES(X)                              \
  X(SQLAllocHandle, SQLAllocHandle, false)                 \
  X(SQLFreeHandle, SQLFreeHandle, false)                   \
  X(SQLAllocEnv, SQLAllocEnv, false)                       \
  X(SQLAllocConnect, SQLAllocConnect, false)               \
  X(SQLAllocStmt, SQLAllocStmt, false)                     \
  X(SQLFreeEnv, SQLFreeEnv, false)                         \
  X(SQLFreeConnect, SQLFreeConnect, false)                 \
  X(SQLFreeStmt, SQLFreeStmt, true)                        \
  X(SQLDisconnect, SQLDisconnect, true)                    \
  X(SQLBindCol, SQLBindCol, true)                          \
  X(SQLBindParameter, SQLBindParameter, true)              \
  X(SQLParamData, SQLParamData, true)                      \
  X(SQLExecute, SQLExecute, true)                          \
  X(SQLFetch, SQLFetch, true)                              \
  X(SQLMoreResults, SQLMoreResults, false)                 \
  X(SQLGetData, SQLGetData, true)                          \
  X(SQLPutData, SQLPutData, true)                          \
  X(SQLNumResultCols, SQLNumResultCols, true)              \
  X(SQLEndTran, SQLEndTran, false)                         \
  X(SQLTransact, SQLTransact, false)                       \
  X(SQLTables, SQLTables, false)                           \
  X(SQLTablesW, SQLTablesW, false)                         \
  X(SQLColumns, SQLColumns, false)                         \
  X(SQLColumnsW, SQLColumnsW, false)                       \
  X(SQLProcedures, SQLProcedures, false)                   \
  X(SQLProceduresW, SQLProceduresW, false)                 \
  X(SQLProcedureColumns, SQLProcedureColumns, false)       \
  X(SQLProcedureColumnsW, SQLProcedureColumnsW, false)     \
  X(SQLStatistics, SQLStatistics, false)                   \
  X(SQLStatisticsW, SQLStatisticsW, false)                 \
  X(SQLForeignKeys, SQLForeignKeys, false)                 \
  X(SQLForeignKeysW, SQLForeignKeysW, false)               \
  X(SQLDriverConnect, SQLDriverConnect, false)             \
  X(SQLDriverConnectW, SQLDriverConnectW, false)           \
  X(SQLConnect, SQLConnect, false)                         \
  X(SQLConnectW, SQLConnectW, false)                       \
  X(SQLSetConnectAttr, SQLSetConnectAttr, false)           \
  X(SQLSetConnectAttrW, SQLSetConnectAttrW, false)         \
  X(SQLGetConnectAttr, SQLGetConnectAttr, false)           \
  X(SQLGetConnectAttrW, SQLGetConnectAttrW, false)         \
  X(SQLGetInfo, SQLGetInfo, false)                         \
  X(SQLGetInfoW, SQLGetInfoW, false)                       \
  X(SQLColAttribute, SQLColAttribute, false)               \
  X(SQLColAttributeW, SQLColAttributeW, false)             \
  X(SQLColAttributes, SQLColAttributes, false)             \
  X(SQLColAttributesW, SQLColAttributesW, false)           \
  X(SQLDescribeCol, SQLDescribeCol, false)                 \
  X(SQLDescribeColW, SQLDescribeColW, false)               \
  X(SQLGetDiagRec, SQLGetDiagRec, false)                   \
  X(SQLGetDiagRecW, SQLGetDiagRecW, false)                 \
  X(SQLGetDiagField, SQLGetDiagField, false)               \
  X(SQLGetDiagFieldW, SQLGetDiagFieldW, false)             \
  X(SQLExecDirect, SQLExecDirect, false)                   \
  X(SQLExecDirectW, SQLExecDirectW, false)                 \
  X(SQLPrepare, SQLPrepare, false)                         \
  X(SQLPrepareW, SQLPrepareW, false)                       \
  X(SQLGetConnectOption, SQLGetConnectOption, false)       \
  X(SQLGetConnectOptionW, SQLGetConnectOptionW, false)     \
  X(SQLSetConnectOption, SQLSetConnectOption, false)       \
  X(SQLSetConnectOptionW, SQLSetConnectOptionW, false)     \
  X(SQLError, SQLError, false)                             \
  X(SQLErrorW, SQLErrorW, false)                           \
  X(SQLSetStmtAttr, SQLSetStmtAttr, false)                 \
  X(SQLSetStmtAttrW, SQLSetStmtAttrW, false)               \
  X(SQLGetStmtAttr, SQLGetStmtAttr, false)                 \
  X(SQLGetStmtAttrW, SQLGetStmtAttrW, false)               \
  X(SQLSetDescField, SQLSetDescField, false)               \
  X(SQLSetDescFieldW, SQLSetDescFieldW, false)             \
  X(SQLSetEnvAttr, SQLSetEnvAttr, false)                   \
  X(SQLSetEnvAttrW, SQLSetEnvAttr, false)                  \
  X(SQLRowCount, SQLRowCount, false)

namespace rurir {

// Entry numbers in table order: kOdbc_SQLAllocHandle is 0.
enum EOdbcEntry : int {
#define RURIR_ODBC_ENTRY_NUMBER(name, sig, required) kOdbc_##name,
  RURIR_ODBC_ENTRIES(RURIR_ODBC_ENTRY_NUMBER)
#undef RURIR_ODBC_ENTRY_NUMBER
  kOdbcEntryCount
};
static_assert(kOdbcEntryCount == 71, "the driver's entry table has 71 entries");

// One typed pointer per entry, with the exact ODBC signature.
struct COdbcEntryTable {
#define RURIR_ODBC_ENTRY_FIELD(name, sig, required) decltype(&::sig) pfn##name;
  RURIR_ODBC_ENTRIES(RURIR_ODBC_ENTRY_FIELD)
#undef RURIR_ODBC_ENTRY_FIELD
};

// What the wrappers call. Holds the fallbacks until a driver is published.
extern COdbcEntryTable gOdbcEntryTable;

// A table of fallbacks only (the state before any driver is loaded).
const COdbcEntryTable &OdbcFallbackTable();
void ResetOdbcEntryTable(COdbcEntryTable &table);

struct SOdbcEntryInfo {
  const char *pszName;
  bool bRequired;
};
// nEntry from 0 to kOdbcEntryCount - 1.
const SOdbcEntryInfo &OdbcEntryInfo(int nEntry);

// Untyped access by number, for resolving and checking the whole table.
void *pGetOdbcEntry(const COdbcEntryTable &table, int nEntry);
void SetOdbcEntry(COdbcEntryTable &table, int nEntry, void *pAddress);

// Whether the table's entry is the driver's own function (not its fallback).
bool bHasOdbcEntry(const COdbcEntryTable &table, int nEntry);
inline bool bHasOdbcEntry(int nEntry) { return bHasOdbcEntry(gOdbcEntryTable, nEntry); }

// The body of every fallback: throws a CTString holding the name.
[[noreturn]] void ThrowMissingOdbcEntry(const char *pszName);

}  // namespace rurir
