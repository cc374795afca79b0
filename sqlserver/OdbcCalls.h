// The call wrappers: every ODBC call of the module goes through one of these.
// Each picks the driver's UTF-16 entry when it has one, else the 8-bit entry
// with texts converted through the connection's code page, else the ODBC 2
// form. They answer the driver's code and report nothing: callers run them
// under the driver-fault guard (OdbcGuard.h) and report failed codes
// (OdbcDiagnostics.h).
#pragma once
#include <cstdint>
#include <type_traits>

#include "sqlserver/OdbcEntryTable.h"
#include "sqlserver/OdbcGuard.h"

namespace rurir {

class CDualText;

// A conversion that fails on the 8-bit path makes no driver call and answers
// this (the driver's own failure code).
inline constexpr SQLRETURN kOdbcConversionFailed = SQL_ERROR;

// Code page 1252, for callers without a connection.
inline constexpr uint32_t kOdbcDefaultCodePage = 1252;

SQLRETURN OdbcAllocHandle(SQLSMALLINT nHandleType, SQLHANDLE hInput, SQLHANDLE *phOutput);
SQLRETURN OdbcFreeHandle(SQLSMALLINT nHandleType, SQLHANDLE hHandle);
SQLRETURN OdbcFreeStmt(SQLHSTMT hStmt, SQLUSMALLINT nOption);
SQLRETURN OdbcDisconnect(SQLHDBC hDbc);
SQLRETURN OdbcBindCol(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLSMALLINT nCType, SQLPOINTER pBuffer,
                      SQLLEN nBufferLength, SQLLEN *pnIndicator);
// Decimal digits are always 0.
SQLRETURN OdbcBindParameter(SQLHSTMT hStmt, SQLUSMALLINT nNumber, SQLSMALLINT nDirection, SQLSMALLINT nCType,
                            SQLSMALLINT nSqlType, SQLULEN nColumnSize, SQLPOINTER pBuffer, SQLLEN nBufferLength,
                            SQLLEN *pnIndicator, SQLSMALLINT nDecimalDigits = 0);
SQLRETURN OdbcParamData(SQLHSTMT hStmt, SQLPOINTER *ppToken);
SQLRETURN OdbcExecute(SQLHSTMT hStmt);
SQLRETURN OdbcFetch(SQLHSTMT hStmt);
SQLRETURN OdbcMoreResults(SQLHSTMT hStmt);
// Inline: the read path calls it once a value.
inline SQLRETURN OdbcGetData(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLSMALLINT nCType, SQLPOINTER pBuffer,
                             SQLLEN nBufferLength, SQLLEN *pnIndicator) {
  return gOdbcEntryTable.pfnSQLGetData(hStmt, nColumn, nCType, pBuffer, nBufferLength, pnIndicator);
}
// One SQLGetData of the 0-based column under the driver-fault guard (the
// answer, SQL_STILL_EXECUTING too, or kOdbcCallFaulted). Inline: the
// statement's read makes it once a value. The error owner (ownerOf(), a
// CErrorOwner *) is looked up only for a fault, so the read keeps nothing
// live for it across the call; the driver writes the indicator in place.
template <class OwnerOf>
inline int32_t nGuardedGetData(CErrorStatus *pStatus, const OwnerOf &ownerOf, IEPlace place,
                               const char16_t *pszCallText, SQLHSTMT hStmt, int32_t nCType, int32_t nColumn,
                               void *pBuffer, int64_t nRoom, int64_t *pnIndicator) noexcept {
  static_assert(std::is_same_v<SQLLEN, int64_t>, "the indicator is handed to the driver as it is");
  return nGuardOdbcCallOwnerOnFault(pStatus, ownerOf, place, pszCallText, [&] {
    return OdbcGetData(hStmt, static_cast<SQLUSMALLINT>(nColumn + 1), static_cast<SQLSMALLINT>(nCType), pBuffer,
                       static_cast<SQLLEN>(nRoom), pnIndicator);
  });
}
SQLRETURN OdbcPutData(SQLHSTMT hStmt, SQLPOINTER pData, SQLLEN nLength);
SQLRETURN OdbcNumResultCols(SQLHSTMT hStmt, SQLSMALLINT *pnCount);
SQLRETURN OdbcRowCount(SQLHSTMT hStmt, SQLLEN *pnCount);
// nCompletion SQL_COMMIT or SQL_ROLLBACK; without SQLEndTran, SQLTransact
// with a null environment.
SQLRETURN OdbcEndTran(SQLHDBC hDbc, SQLSMALLINT nCompletion);

// Catalog functions. Text lengths are the caller's (normally SQL_NTS); on the
// 8-bit path a given length in characters becomes the converted byte count.
SQLRETURN OdbcTables(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszTableTypes, SQLSMALLINT nLength);
SQLRETURN OdbcColumns(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszSchema, SQLSMALLINT nSchemaLength,
                      const char16_t *pszTable, SQLSMALLINT nTableLength);
SQLRETURN OdbcProcedures(SQLHSTMT hStmt);
// The catalog is a plain name, schema and procedure are search patterns; a
// null text is left out (length 0).
SQLRETURN OdbcProcedureColumns(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszCatalog,
                               SQLSMALLINT nCatalogLength, const char16_t *pszSchema, SQLSMALLINT nSchemaLength,
                               const char16_t *pszProcedure, SQLSMALLINT nProcedureLength);
SQLRETURN OdbcForeignKeys(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszPkSchema, SQLSMALLINT nPkSchemaLength,
                          const char16_t *pszPkTable, SQLSMALLINT nPkTableLength, const char16_t *pszFkSchema,
                          SQLSMALLINT nFkSchemaLength, const char16_t *pszFkTable, SQLSMALLINT nFkTableLength);
SQLRETURN OdbcStatistics(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszSchema, SQLSMALLINT nSchemaLength,
                         const char16_t *pszTable, SQLSMALLINT nTableLength);

// Connecting.
SQLRETURN OdbcDriverConnect(uint32_t dwCodePage, SQLHDBC hDbc, const char16_t *pszConnection);
bool bHasOdbcDriverConnect();
SQLRETURN OdbcConnect(uint32_t dwCodePage, SQLHDBC hDbc, const char16_t *pszServer, const char16_t *pszUser,
                      const char16_t *pszPassword);

// Integer attributes only. Without either SQLSetConnectAttr form, attributes
// 101 to 112 and from 20000 up go to SQLSetConnectOption; any other answers
// SQL_ERROR without a call.
SQLRETURN OdbcSetConnectAttr(SQLHDBC hDbc, SQLINTEGER nAttribute, SQLPOINTER pValue, SQLINTEGER nLength);
// The query time-out.
SQLRETURN OdbcSetStmtAttr(SQLHSTMT hStmt, SQLULEN nSeconds);

// nBufferLength in bytes. On the 8-bit path a text-valued type announces
// nBufferLength / 2 bytes to the driver, so at most nBufferLength / 2 - 1
// characters and a terminator come back; the out length counts bytes of
// UTF-16.
SQLRETURN OdbcGetInfo(uint32_t dwCodePage, SQLHDBC hDbc, SQLUSMALLINT nInfoType, SQLPOINTER pBuffer,
                      SQLSMALLINT nBufferLength, SQLSMALLINT *pnLength);
// Whether the information type answers text (converted on the 8-bit path).
bool bIsTextInfoType(SQLUSMALLINT nInfoType);
// Whether the column is an identity column.
SQLRETURN OdbcColAttribute(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLLEN *pnNumber);
// nNameCapacity: characters the name buffer holds, terminator included.
SQLRETURN OdbcDescribeCol(uint32_t dwCodePage, SQLHSTMT hStmt, SQLUSMALLINT nColumn, char16_t *pszName,
                          SQLSMALLINT nNameCapacity, SQLSMALLINT *pnNameLength, SQLSMALLINT *pnSqlType,
                          SQLULEN *pnColumnSize, SQLSMALLINT *pnDecimalDigits, SQLSMALLINT *pnNullable);
// aState holds 6 characters (5 and a terminator); nMessageCapacity counts
// characters, terminator included. Without SQLGetDiagRec in either form,
// SQLError answers the handle's next record whatever the number.
SQLRETURN OdbcGetDiagRec(uint32_t dwCodePage, SQLSMALLINT nHandleType, SQLHANDLE hHandle, SQLSMALLINT nRecord,
                         char16_t *aState, SQLINTEGER *pnNativeError, char16_t *pszMessage,
                         SQLSMALLINT nMessageCapacity, SQLSMALLINT *pnTextLength);
// Whether the diagnostics come from SQLError (records in turn, no numbers).
bool bOdbcDiagnosticsAreSequential();

// Executing.
SQLRETURN OdbcExecDirect(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszText);
SQLRETURN OdbcPrepare(SQLHSTMT hStmt, const CDualText &text);
SQLRETURN OdbcPrepareWide(SQLHSTMT hStmt, const char16_t *pszText, uint32_t dwCodePage);
SQLRETURN OdbcPrepareNarrow(SQLHSTMT hStmt, const char *pszText, uint32_t dwCodePage);

}  // namespace rurir
