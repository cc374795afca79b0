// The wrappers over the entry table, with the conversions of the 8-bit path:
// texts into the connection's code page on the way in, back into UTF-16 on the
// way out. Conversion buffers up to 1023 bytes live on the stack, longer ones
// come from the module allocator; a conversion or an allocation that fails
// makes no driver call and never throws.
#include "sqlserver/OdbcCalls.h"

#include <cstring>
#include <new>

#include "foundation/DualText.h"
#include "platform/CodePage.h"
#include "platform/Memory.h"

namespace rurir {

namespace {

// A reference, not a copy: each wrapper sees the table as it stands at the moment of its call.
const COdbcEntryTable &T() { return gOdbcEntryTable; }
bool bHas(int nEntry) { return bHasOdbcEntry(nEntry); }

// The ODBC prototypes take input texts through non-const pointers, so the const is cast away for
// the signature. The reinterpretation relies on SQLWCHAR being a 16-bit unit.
SQLWCHAR *W(const char16_t *psz) { return reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(psz)); }
SQLWCHAR *W(char16_t *psz) { return reinterpret_cast<SQLWCHAR *>(psz); }
SQLCHAR *A(char *psz) { return reinterpret_cast<SQLCHAR *>(psz); }
SQLCHAR *A(const char *psz) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(psz)); }

// Scratch memory: on the stack up to 1023 bytes, beyond from the allocator.
class CScratch {
 public:
  CScratch() = default;
  // A copy would free the same heap block twice, and a pointer from pGet can lead into this very
  // object.
  CScratch(const CScratch &) = delete;
  CScratch &operator=(const CScratch &) = delete;
  ~CScratch() { platform::MemFree(m_pHeap); }
  // Null when the allocation fails. One block per scratch.
  void *pGet(size_t nBytes) {
    // The bound is the array itself: 1023 bytes stay on the stack, 1024 go to the allocator.
    // Neither block is cleared, so the users write their own terminators.
    if (nBytes <= sizeof m_aStack) return m_aStack;
    m_pHeap = platform::MemAlloc(nBytes);
    return m_pHeap;
  }
  bool bOnHeap() const { return m_pHeap != nullptr; }

 private:
  // Aligned because the array also serves as char16_t storage when 8-bit text is widened.
  alignas(8) char m_aStack[1023];
  void *m_pHeap = nullptr;
};

// A text argument for an 8-bit entry.
class CNarrowArg {
 public:
  // A null text stays null and its length unchanged. A length of 0 or more
  // counts characters and becomes the converted byte count; a negative one
  // (SQL_NTS) converts up to the terminator and is passed unchanged.
  bool bConvert(uint32_t dwCodePage, const char16_t *pszText, SQLSMALLINT nLength = SQL_NTS) {
    // Set before the null test, so that a null text goes to the driver with exactly the length the
    // caller gave.
    m_nLength = nLength;
    if (!pszText) return true;
    const int32_t nCodePage = static_cast<int32_t>(dwCodePage);
    const int64_t nUnits = nLength >= 0 ? nLength : -1;
    // An explicit length of 0 skips the converter and yields a non-null empty text. The catalog
    // functions tell the two apart: null means no restriction, an empty text is a value to match.
    if (nUnits == 0) {
      m_pText = m_aEmpty;
      return true;
    }
    // The first pass measures, the second must produce the same count. With an explicit length the
    // result has no terminator, hence the extra byte: "größe" with length 5 measures 7 bytes in
    // UTF-8, gets its zero at index 7 and is announced as 7.
    int64_t nSize = platform::nWideToMultiByte(nCodePage, 0, pszText, nUnits, nullptr, 0);
    if (nSize <= 0) return false;
    char *pBuffer = static_cast<char *>(m_scratch.pGet(size_t(nSize) + 1));
    if (!pBuffer) return false;
    if (platform::nWideToMultiByte(nCodePage, 0, pszText, nUnits, pBuffer, nSize + 1) != nSize) return false;
    // A text passed with SQL_NTS skips this block: its terminator was converted along with it and
    // its byte count is not announced, so the SQLSMALLINT limit does not apply.
    if (nUnits >= 0) {
      if (nSize > 0x7FFF) return false;  // more than an SQLSMALLINT can announce
      pBuffer[nSize] = 0;
      m_nLength = static_cast<SQLSMALLINT>(nSize);
    }
    // The pointer leads into this object or its heap block, so the argument must live until the
    // driver call has returned. The wrappers keep theirs as locals for that reason.
    m_pText = pBuffer;
    return true;
  }
  SQLCHAR *p() const { return A(m_pText); }
  SQLSMALLINT nLength() const { return m_nLength; }
  bool bOnHeap() const { return m_scratch.bOnHeap(); }

 private:
  CScratch m_scratch;
  char *m_pText = nullptr;
  char m_aEmpty[1] = {0};
  SQLSMALLINT m_nLength = SQL_NTS;
};

// 8-bit text back into a UTF-16 buffer of nCapacity units (terminator
// included), cut at whole characters. An empty text when the conversion
// fails. Answers the full converted length in units (without terminator),
// which exceeds nCapacity - 1 when the text was cut.
int64_t nNarrowToCaller(uint32_t dwCodePage, const char *pszText, char16_t *pOut, int64_t nCapacity) {
  if (!pOut || nCapacity <= 0) return 0;
  // Emptied first, so that the later failure exits leave a terminated text behind.
  pOut[0] = 0;
  const int32_t nCodePage = static_cast<int32_t>(dwCodePage);
  int64_t nUnits = platform::nMultiByteToWide(nCodePage, 0, pszText, -1, nullptr, 0);
  if (nUnits <= 0) return 0;
  // Both counts include the terminator, because the source is converted up to and including its
  // zero. A text that exactly fills the buffer is therefore not cut.
  if (nUnits <= nCapacity) {
    if (platform::nMultiByteToWide(nCodePage, 0, pszText, -1, pOut, nCapacity) != nUnits) {
      pOut[0] = 0;
      return 0;
    }
    return nUnits - 1;
  }
  // Too long for the caller: the whole text is converted aside, so that the cut can be placed by
  // UTF-16 units. "ABCDE" into a capacity of 4 gives "ABC" and the answer 5.
  CScratch scratch;
  auto *pAll = static_cast<char16_t *>(scratch.pGet(size_t(nUnits) * sizeof(char16_t)));
  if (!pAll || platform::nMultiByteToWide(nCodePage, 0, pszText, -1, pAll, nUnits) != nUnits) return 0;
  int64_t nKeep = nCapacity - 1;
  // With a capacity of 4 and the units a, b, D83D, DE00, three would be kept, the last being a
  // lone high surrogate. It is dropped, so the caller gets "ab" and the answer 4.
  if (nKeep > 0 && pAll[nKeep - 1] >= 0xD800 && pAll[nKeep - 1] < 0xDC00) --nKeep;  // never half a pair
  std::memcpy(pOut, pAll, size_t(nKeep) * sizeof(char16_t));
  pOut[nKeep] = 0;
  return nUnits - 1;
}

// A buffer for an 8-bit answer of up to nBytes and a terminator, empty at
// first; null when it cannot be had.
char *pAnswerBuffer(CScratch &scratch, size_t nBytes) {
  // The zero at the front covers a driver that writes nothing, the one at index nBytes a driver
  // that fills the whole announced length without a terminator. What lies between is
  // uninitialized.
  char *p = static_cast<char *>(scratch.pGet(nBytes + 1));
  if (p) {
    p[0] = 0;
    p[nBytes] = 0;
  }
  return p;
}

// SQL_NO_DATA does not count as success, so the wrappers that convert answers return it before
// they touch the caller's text buffers.
bool bSucceeded(SQLRETURN nRet) { return nRet == SQL_SUCCESS || nRet == SQL_SUCCESS_WITH_INFO; }

// Both or neither: a handle from one family of functions must be freed by the same family, so a
// driver with just one of the two is served through the older calls throughout.
bool bHandleFunctions() { return bHas(kOdbc_SQLAllocHandle) && bHas(kOdbc_SQLFreeHandle); }

}  // namespace

// ---- Handles ------------------------------------------------------------------

SQLRETURN OdbcAllocHandle(SQLSMALLINT nHandleType, SQLHANDLE hInput, SQLHANDLE *phOutput) {
  if (bHandleFunctions()) return T().pfnSQLAllocHandle(nHandleType, hInput, phOutput);
  switch (nHandleType) {
    // SQLAllocEnv has no parent, so hInput is ignored here. For the other two it is the
    // environment or the connection the new handle belongs to.
    case SQL_HANDLE_ENV: return T().pfnSQLAllocEnv(reinterpret_cast<SQLHENV *>(phOutput));
    case SQL_HANDLE_DBC: return T().pfnSQLAllocConnect(hInput, reinterpret_cast<SQLHDBC *>(phOutput));
    case SQL_HANDLE_STMT: return T().pfnSQLAllocStmt(hInput, reinterpret_cast<SQLHSTMT *>(phOutput));
    // A descriptor handle, for example, has no ODBC 2 counterpart, so the request fails without a
    // driver call and leaves no diagnostic record.
    default: return SQL_ERROR;
  }
}

SQLRETURN OdbcFreeHandle(SQLSMALLINT nHandleType, SQLHANDLE hHandle) {
  if (bHandleFunctions()) return T().pfnSQLFreeHandle(nHandleType, hHandle);
  switch (nHandleType) {
    case SQL_HANDLE_ENV: return T().pfnSQLFreeEnv(hHandle);
    case SQL_HANDLE_DBC: return T().pfnSQLFreeConnect(hHandle);
    // SQL_DROP releases the statement itself, where options such as SQL_CLOSE leave the handle
    // usable.
    case SQL_HANDLE_STMT: return T().pfnSQLFreeStmt(hHandle, SQL_DROP);
    default: return SQL_ERROR;
  }
}

// Resets parts of a statement according to nOption. With SQL_DROP the handle is gone afterwards
// and must not reach OdbcFreeHandle again.
SQLRETURN OdbcFreeStmt(SQLHSTMT hStmt, SQLUSMALLINT nOption) { return T().pfnSQLFreeStmt(hStmt, nOption); }

// Must come before the connection handle is freed; ODBC refuses to free one that is still
// connected.
SQLRETURN OdbcDisconnect(SQLHDBC hDbc) { return T().pfnSQLDisconnect(hDbc); }

// ---- Binding, executing, fetching ---------------------------------------------

SQLRETURN OdbcBindCol(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLSMALLINT nCType, SQLPOINTER pBuffer,
                      SQLLEN nBufferLength, SQLLEN *pnIndicator) {
  // The driver keeps these addresses and writes to them at each OdbcFetch, so the buffer and the
  // indicator must stay in place until the column is unbound or the statement freed.
  return T().pfnSQLBindCol(hStmt, nColumn, nCType, pBuffer, nBufferLength, pnIndicator);
}

SQLRETURN OdbcBindParameter(SQLHSTMT hStmt, SQLUSMALLINT nNumber, SQLSMALLINT nDirection, SQLSMALLINT nCType,
                            SQLSMALLINT nSqlType, SQLULEN nColumnSize, SQLPOINTER pBuffer, SQLLEN nBufferLength,
                            SQLLEN *pnIndicator, SQLSMALLINT nDecimalDigits) {
  // nDecimalDigits is last in the wrapper's list but stands between the column size and the buffer
  // in ODBC. The buffer and the indicator are read at execution, not here, and must live until
  // then.
  return T().pfnSQLBindParameter(hStmt, nNumber, nDirection, nCType, nSqlType, nColumnSize, nDecimalDigits, pBuffer,
                                 nBufferLength, pnIndicator);
}

// Serves data-at-execution parameters: after an execute answers SQL_NEED_DATA, this call names the
// parameter wanted through its token, OdbcPutData sends the pieces, and the next call moves on or
// completes the execution.
SQLRETURN OdbcParamData(SQLHSTMT hStmt, SQLPOINTER *ppToken) { return T().pfnSQLParamData(hStmt, ppToken); }
SQLRETURN OdbcExecute(SQLHSTMT hStmt) { return T().pfnSQLExecute(hStmt); }
SQLRETURN OdbcFetch(SQLHSTMT hStmt) { return T().pfnSQLFetch(hStmt); }
// Discards what is left of the current result and moves to the next one; SQL_NO_DATA means there
// is none. Row counts and column counts have to be read again afterwards.
SQLRETURN OdbcMoreResults(SQLHSTMT hStmt) { return T().pfnSQLMoreResults(hStmt); }

// May be called repeatedly for one long value, each call adding a piece. nLength counts bytes, or
// is an indicator such as SQL_NULL_DATA.
SQLRETURN OdbcPutData(SQLHSTMT hStmt, SQLPOINTER pData, SQLLEN nLength) {
  return T().pfnSQLPutData(hStmt, pData, nLength);
}

SQLRETURN OdbcNumResultCols(SQLHSTMT hStmt, SQLSMALLINT *pnCount) { return T().pfnSQLNumResultCols(hStmt, pnCount); }
SQLRETURN OdbcRowCount(SQLHSTMT hStmt, SQLLEN *pnCount) { return T().pfnSQLRowCount(hStmt, pnCount); }

SQLRETURN OdbcEndTran(SQLHDBC hDbc, SQLSMALLINT nCompletion) {
  // Both forms end the transaction of this one connection. The older call gets a null environment
  // because the connection handle alone selects it, and the completion codes have the same values
  // in both.
  if (bHas(kOdbc_SQLEndTran)) return T().pfnSQLEndTran(SQL_HANDLE_DBC, hDbc, nCompletion);
  return T().pfnSQLTransact(SQL_NULL_HENV, hDbc, static_cast<SQLUSMALLINT>(nCompletion));
}

// ---- Catalog ------------------------------------------------------------------

SQLRETURN OdbcTables(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszTableTypes, SQLSMALLINT nLength) {
  // The null catalog, schema and table name set no restriction, so the type list alone filters the
  // result. Here nLength counts characters; on the 8-bit path it becomes a byte count.
  if (bHas(kOdbc_SQLTablesW))
    return T().pfnSQLTablesW(hStmt, nullptr, 0, nullptr, 0, nullptr, 0, W(pszTableTypes), nLength);
  CNarrowArg types;
  if (!types.bConvert(dwCodePage, pszTableTypes, nLength)) return kOdbcConversionFailed;
  return T().pfnSQLTables(hStmt, nullptr, 0, nullptr, 0, nullptr, 0, types.p(), types.nLength());
}

SQLRETURN OdbcColumns(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszSchema, SQLSMALLINT nSchemaLength,
                      const char16_t *pszTable, SQLSMALLINT nTableLength) {
  // ODBC takes schema and table as search patterns here: the underscore in T_1 stands for one
  // character, so TA1 matches as well unless it is escaped. The null column name asks for every
  // column.
  if (bHas(kOdbc_SQLColumnsW))
    return T().pfnSQLColumnsW(hStmt, nullptr, 0, W(pszSchema), nSchemaLength, W(pszTable), nTableLength, nullptr, 0);
  CNarrowArg schema, table;
  if (!schema.bConvert(dwCodePage, pszSchema, nSchemaLength) || !table.bConvert(dwCodePage, pszTable, nTableLength))
    return kOdbcConversionFailed;
  return T().pfnSQLColumns(hStmt, nullptr, 0, schema.p(), schema.nLength(), table.p(), table.nLength(), nullptr, 0);
}

// Takes no code page because no text is passed: with all three names null the driver lists the
// procedures without a filter.
SQLRETURN OdbcProcedures(SQLHSTMT hStmt) {
  if (bHas(kOdbc_SQLProceduresW)) return T().pfnSQLProceduresW(hStmt, nullptr, 0, nullptr, 0, nullptr, 0);
  return T().pfnSQLProcedures(hStmt, nullptr, 0, nullptr, 0, nullptr, 0);
}

SQLRETURN OdbcProcedureColumns(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszCatalog,
                               SQLSMALLINT nCatalogLength, const char16_t *pszSchema, SQLSMALLINT nSchemaLength,
                               const char16_t *pszProcedure, SQLSMALLINT nProcedureLength) {
  // The null column name asks for all parameters and result columns of the matching procedures.
  if (bHas(kOdbc_SQLProcedureColumnsW))
    return T().pfnSQLProcedureColumnsW(hStmt, W(pszCatalog), nCatalogLength, W(pszSchema), nSchemaLength,
                                       W(pszProcedure), nProcedureLength, nullptr, 0);
  CNarrowArg catalog, schema, procedure;
  // The conversions run in order and stop at the first failure. The driver has not been called by
  // then, so no result set is open on hStmt.
  if (!catalog.bConvert(dwCodePage, pszCatalog, nCatalogLength) ||
      !schema.bConvert(dwCodePage, pszSchema, nSchemaLength) ||
      !procedure.bConvert(dwCodePage, pszProcedure, nProcedureLength))
    return kOdbcConversionFailed;
  return T().pfnSQLProcedureColumns(hStmt, catalog.p(), catalog.nLength(), schema.p(), schema.nLength(),
                                    procedure.p(), procedure.nLength(), nullptr, 0);
}

SQLRETURN OdbcForeignKeys(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszPkSchema, SQLSMALLINT nPkSchemaLength,
                          const char16_t *pszPkTable, SQLSMALLINT nPkTableLength, const char16_t *pszFkSchema,
                          SQLSMALLINT nFkSchemaLength, const char16_t *pszFkTable, SQLSMALLINT nFkTableLength) {
  // Which side is given decides the question: with just the primary table the driver lists the
  // foreign keys that refer to it, with just the foreign table the keys that table holds, with
  // both the keys between them. The other side is passed as null.
  if (bHas(kOdbc_SQLForeignKeysW))
    return T().pfnSQLForeignKeysW(hStmt, nullptr, 0, W(pszPkSchema), nPkSchemaLength, W(pszPkTable), nPkTableLength,
                                  nullptr, 0, W(pszFkSchema), nFkSchemaLength, W(pszFkTable), nFkTableLength);
  // Each argument carries its own 1023-byte array, so this call takes about 4 KB of stack on the
  // 8-bit path.
  CNarrowArg pkSchema, pkTable, fkSchema, fkTable;
  if (!pkSchema.bConvert(dwCodePage, pszPkSchema, nPkSchemaLength) ||
      !pkTable.bConvert(dwCodePage, pszPkTable, nPkTableLength) ||
      !fkSchema.bConvert(dwCodePage, pszFkSchema, nFkSchemaLength) ||
      !fkTable.bConvert(dwCodePage, pszFkTable, nFkTableLength))
    return kOdbcConversionFailed;
  return T().pfnSQLForeignKeys(hStmt, nullptr, 0, pkSchema.p(), pkSchema.nLength(), pkTable.p(), pkTable.nLength(),
                               nullptr, 0, fkSchema.p(), fkSchema.nLength(), fkTable.p(), fkTable.nLength());
}

SQLRETURN OdbcStatistics(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszSchema, SQLSMALLINT nSchemaLength,
                         const char16_t *pszTable, SQLSMALLINT nTableLength) {
  // SQL_INDEX_ALL includes the non-unique indexes. SQL_QUICK lets the driver leave out cardinality
  // and page counts it does not have at hand, so those columns may be null or out of date.
  if (bHas(kOdbc_SQLStatisticsW))
    return T().pfnSQLStatisticsW(hStmt, nullptr, 0, W(pszSchema), nSchemaLength, W(pszTable), nTableLength,
                                 SQL_INDEX_ALL, SQL_QUICK);
  CNarrowArg schema, table;
  if (!schema.bConvert(dwCodePage, pszSchema, nSchemaLength) || !table.bConvert(dwCodePage, pszTable, nTableLength))
    return kOdbcConversionFailed;
  return T().pfnSQLStatistics(hStmt, nullptr, 0, schema.p(), schema.nLength(), table.p(), table.nLength(),
                              SQL_INDEX_ALL, SQL_QUICK);
}

// ---- Connecting and attributes ------------------------------------------------

SQLRETURN OdbcDriverConnect(uint32_t dwCodePage, SQLHDBC hDbc, const char16_t *pszConnection) {
  // With no window and SQL_DRIVER_NOPROMPT the driver shows no dialog: an incomplete connection
  // string is an error. The completed string is not asked for.
  if (bHas(kOdbc_SQLDriverConnectW))
    return T().pfnSQLDriverConnectW(hDbc, nullptr, W(pszConnection), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
  CNarrowArg connection;
  if (!connection.bConvert(dwCodePage, pszConnection)) return kOdbcConversionFailed;
  return T().pfnSQLDriverConnect(hDbc, nullptr, connection.p(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
}

// OdbcDriverConnect falls back to the 8-bit entry without testing for it, so this has to be asked
// first.
bool bHasOdbcDriverConnect() { return bHas(kOdbc_SQLDriverConnectW) || bHas(kOdbc_SQLDriverConnect); }

SQLRETURN OdbcConnect(uint32_t dwCodePage, SQLHDBC hDbc, const char16_t *pszServer, const char16_t *pszUser,
                      const char16_t *pszPassword) {
  if (bHas(kOdbc_SQLConnectW))
    return T().pfnSQLConnectW(hDbc, W(pszServer), SQL_NTS, W(pszUser), SQL_NTS, W(pszPassword), SQL_NTS);
  // A null user or password counts as converted and reaches the driver as null, as on the wide
  // path.
  CNarrowArg server, user, password;
  if (!server.bConvert(dwCodePage, pszServer) || !user.bConvert(dwCodePage, pszUser) ||
      !password.bConvert(dwCodePage, pszPassword))
    return kOdbcConversionFailed;
  return T().pfnSQLConnect(hDbc, server.p(), SQL_NTS, user.p(), SQL_NTS, password.p(), SQL_NTS);
}

SQLRETURN OdbcSetConnectAttr(SQLHDBC hDbc, SQLINTEGER nAttribute, SQLPOINTER pValue, SQLINTEGER nLength) {
  // An integer value travels in the pointer itself, not at an address it points to.
  if (bHas(kOdbc_SQLSetConnectAttrW)) return T().pfnSQLSetConnectAttrW(hDbc, nAttribute, pValue, nLength);
  if (bHas(kOdbc_SQLSetConnectAttr)) return T().pfnSQLSetConnectAttr(hDbc, nAttribute, pValue, nLength);
  // The ODBC 2 options: the standard ones and the drivers' own from 20000;
  // an option is 16-bit.
  const bool bOption = (nAttribute >= 101 && nAttribute <= 112) || (nAttribute >= 20000 && nAttribute <= 0xFFFF);
  // Attribute 113 is refused here, having no option behind it. The upper bound matters for the
  // cast that follows: 65638 would be cut to 102 and set a different option.
  if (!bOption) return SQL_ERROR;
  const auto nOption = static_cast<SQLUSMALLINT>(nAttribute);
  // The option calls have no length argument, so nLength is dropped and the bits of pValue are
  // passed as the number.
  const auto nValue = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(pValue));
  if (bHas(kOdbc_SQLSetConnectOptionW)) return T().pfnSQLSetConnectOptionW(hDbc, nOption, nValue);
  return T().pfnSQLSetConnectOption(hDbc, nOption, nValue);
}

// Sets the query timeout and no other attribute. The seconds go in the pointer itself, which
// SQL_IS_UINTEGER tells the driver; 0 means no timeout.
SQLRETURN OdbcSetStmtAttr(SQLHSTMT hStmt, SQLULEN nSeconds) {
  auto pValue = reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(nSeconds));
  if (bHas(kOdbc_SQLSetStmtAttrW)) return T().pfnSQLSetStmtAttrW(hStmt, SQL_ATTR_QUERY_TIMEOUT, pValue, SQL_IS_UINTEGER);
  return T().pfnSQLSetStmtAttr(hStmt, SQL_ATTR_QUERY_TIMEOUT, pValue, SQL_IS_UINTEGER);
}

// ---- Information and descriptions ---------------------------------------------

bool bIsTextInfoType(SQLUSMALLINT nInfoType) {
  // Decides whether OdbcGetInfo converts the answer. A text type left out of the list would put
  // 8-bit text into a UTF-16 buffer; a numeric type added to it would have its number converted as
  // text.
  switch (nInfoType) {
    case 2: case 6: case 7: case 10: case 11: case 13: case 14:
    case 16: case 17: case 18: case 19: case 20: case 21:
    case 25: case 27: case 29:
    case 36: case 37: case 38: case 39: case 40: case 41: case 42:
    case 45: case 47: case 73: case 77: case 87: case 89: case 90: case 94:
    case 103: case 111: case 113: case 10000: case 10002: case 10003: case 10004:
      return true;
    default:
      return false;
  }
}

SQLRETURN OdbcGetInfo(uint32_t dwCodePage, SQLHDBC hDbc, SQLUSMALLINT nInfoType, SQLPOINTER pBuffer,
                      SQLSMALLINT nBufferLength, SQLSMALLINT *pnLength) {
  if (bHas(kOdbc_SQLGetInfoW)) return T().pfnSQLGetInfoW(hDbc, nInfoType, pBuffer, nBufferLength, pnLength);
  // Numeric answers are written straight to the caller, as are requests without a buffer or with
  // less than one UTF-16 unit of room.
  if (!bIsTextInfoType(nInfoType) || !pBuffer || nBufferLength < 2)
    return T().pfnSQLGetInfo(hDbc, nInfoType, pBuffer, nBufferLength, pnLength);
  // The caller's buffer holds nBufferLength / 2 characters; announcing as
  // many bytes keeps the answer within it in every code page.
  const SQLSMALLINT nAnnounced = static_cast<SQLSMALLINT>(nBufferLength / 2);
  CScratch scratch;
  char *pNarrow = pAnswerBuffer(scratch, size_t(nAnnounced));
  if (!pNarrow) return kOdbcConversionFailed;
  SQLSMALLINT nNarrowLength = 0;
  SQLRETURN nRet = T().pfnSQLGetInfo(hDbc, nInfoType, pNarrow, nAnnounced, &nNarrowLength);
  if (!bSucceeded(nRet)) return nRet;
  // nAnnounced is both the byte limit given to the driver and the capacity in units: a 20-byte
  // buffer allows 10 bytes, so at most 9 characters and the terminator come back.
  int64_t nUnits = nNarrowToCaller(dwCodePage, pNarrow, static_cast<char16_t *>(pBuffer), nAnnounced);
  // With 10 bytes announced, a driver length of 12 means a cut and reports 24 bytes. A length of
  // exactly 10 is a cut too, since the terminator took one byte. "dbo" fits and reports 6.
  if (pnLength) {
    // A cut answer tells the length it needs: the driver's, doubled.
    int64_t nBytes = nNarrowLength >= nAnnounced ? int64_t(nNarrowLength) * 2 : nUnits * 2;
    *pnLength = static_cast<SQLSMALLINT>(nBytes > 0x7FFF ? 0x7FFF : nBytes);
  }
  // SQL_SUCCESS_WITH_INFO is passed on unchanged, so the caller still learns of a cut made by the
  // driver.
  return nRet;
}

SQLRETURN OdbcColAttribute(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLLEN *pnNumber) {
  // The answer is a number, so no entry needs a conversion and the four differ just in
  // availability. The attribute code has the same value in ODBC 2 and 3, which lets the older
  // calls take it too.
  if (bHas(kOdbc_SQLColAttributeW))
    return T().pfnSQLColAttributeW(hStmt, nColumn, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, pnNumber);
  if (bHas(kOdbc_SQLColAttribute))
    return T().pfnSQLColAttribute(hStmt, nColumn, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, pnNumber);
  if (bHas(kOdbc_SQLColAttributesW))
    return T().pfnSQLColAttributesW(hStmt, nColumn, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, pnNumber);
  return T().pfnSQLColAttributes(hStmt, nColumn, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, pnNumber);
}

SQLRETURN OdbcDescribeCol(uint32_t dwCodePage, SQLHSTMT hStmt, SQLUSMALLINT nColumn, char16_t *pszName,
                          SQLSMALLINT nNameCapacity, SQLSMALLINT *pnNameLength, SQLSMALLINT *pnSqlType,
                          SQLULEN *pnColumnSize, SQLSMALLINT *pnDecimalDigits, SQLSMALLINT *pnNullable) {
  if (bHas(kOdbc_SQLDescribeColW))
    return T().pfnSQLDescribeColW(hStmt, nColumn, W(pszName), nNameCapacity, pnNameLength, pnSqlType, pnColumnSize,
                                  pnDecimalDigits, pnNullable);
  // Without a name buffer nothing needs converting: the driver gets null and 0 and still fills in
  // type, size, digits and nullability.
  if (!pszName || nNameCapacity <= 0)
    return T().pfnSQLDescribeCol(hStmt, nColumn, nullptr, 0, pnNameLength, pnSqlType, pnColumnSize, pnDecimalDigits,
                                 pnNullable);
  // Up to four bytes a character in the code page.
  const int64_t nBytes = int64_t(nNameCapacity) * 4 > 0x7FFF ? 0x7FFF : int64_t(nNameCapacity) * 4;
  // A capacity of 255 asks for 1020 bytes and a terminator, which stays on the stack; 256 needs
  // 1025 and goes to the allocator. From 8192 on, the size is held at 0x7FFF, the most an
  // SQLSMALLINT can announce.
  CScratch scratch;
  char *pNarrow = pAnswerBuffer(scratch, size_t(nBytes));
  if (!pNarrow) return kOdbcConversionFailed;
  SQLSMALLINT nNarrowLength = 0;
  SQLRETURN nRet = T().pfnSQLDescribeCol(hStmt, nColumn, A(pNarrow), static_cast<SQLSMALLINT>(nBytes), &nNarrowLength,
                                         pnSqlType, pnColumnSize, pnDecimalDigits, pnNullable);
  if (!bSucceeded(nRet)) return nRet;
  int64_t nUnits = nNarrowToCaller(dwCodePage, pNarrow, pszName, nNameCapacity);
  // The length is in UTF-16 units and is the converted text's full one, so a value of
  // nNameCapacity or more shows that the name was cut.
  if (pnNameLength) *pnNameLength = static_cast<SQLSMALLINT>(nUnits > 0x7FFF ? 0x7FFF : nUnits);
  return nRet;
}

// ---- Diagnostics --------------------------------------------------------------

bool bOdbcDiagnosticsAreSequential() { return !bHas(kOdbc_SQLGetDiagRecW) && !bHas(kOdbc_SQLGetDiagRec); }

SQLRETURN OdbcGetDiagRec(uint32_t dwCodePage, SQLSMALLINT nHandleType, SQLHANDLE hHandle, SQLSMALLINT nRecord,
                         char16_t *aState, SQLINTEGER *pnNativeError, char16_t *pszMessage,
                         SQLSMALLINT nMessageCapacity, SQLSMALLINT *pnTextLength) {
  if (bHas(kOdbc_SQLGetDiagRecW))
    return T().pfnSQLGetDiagRecW(nHandleType, hHandle, nRecord, W(aState), pnNativeError, W(pszMessage),
                                 nMessageCapacity, pnTextLength);
  SQLHENV hEnv = nullptr;
  SQLHDBC hDbc = nullptr;
  SQLHSTMT hStmt = nullptr;
  const bool bSequential = bOdbcDiagnosticsAreSequential();
  // SQLError takes one parameter per handle type and reports on the one that is set, so the other
  // two stay null. nRecord is not used on this path.
  if (bSequential) {
    switch (nHandleType) {
      case SQL_HANDLE_ENV: hEnv = hHandle; break;
      case SQL_HANDLE_DBC: hDbc = hHandle; break;
      case SQL_HANDLE_STMT: hStmt = hHandle; break;
      default: return SQL_ERROR;
    }
    if (bHas(kOdbc_SQLErrorW))
      return T().pfnSQLErrorW(hEnv, hDbc, hStmt, W(aState), pnNativeError, W(pszMessage), nMessageCapacity,
                              pnTextLength);
  }
  // A negative capacity would become a huge size_t in the buffer request. At 0 the message is not
  // written, while state and native error still are.
  const SQLSMALLINT nCapacity = nMessageCapacity > 0 ? nMessageCapacity : 0;
  CScratch scratch;
  char *pNarrow = pAnswerBuffer(scratch, size_t(nCapacity));
  if (!pNarrow) return kOdbcConversionFailed;
  // Five characters of SQLSTATE and the terminator; aState needs room for six units in the same
  // way.
  char aNarrowState[6] = {0};
  SQLRETURN nRet = bSequential
                       ? T().pfnSQLError(hEnv, hDbc, hStmt, A(aNarrowState), pnNativeError, A(pNarrow), nCapacity,
                                         pnTextLength)
                       : T().pfnSQLGetDiagRec(nHandleType, hHandle, nRecord, A(aNarrowState), pnNativeError,
                                              A(pNarrow), nCapacity, pnTextLength);
  if (!bSucceeded(nRet)) return nRet;
  if (aState) {
    aNarrowState[5] = 0;
    nNarrowToCaller(dwCodePage, aNarrowState, aState, 6);
    aState[5] = 0;
  }
  nNarrowToCaller(dwCodePage, pNarrow, pszMessage, nCapacity);
  return nRet;
}

// ---- Executing ----------------------------------------------------------------

SQLRETURN OdbcExecDirect(uint32_t dwCodePage, SQLHSTMT hStmt, const char16_t *pszText) {
  // The text is passed with SQL_NTS, so it must be terminated and ends at its first zero unit.
  if (bHas(kOdbc_SQLExecDirectW)) return T().pfnSQLExecDirectW(hStmt, W(pszText), SQL_NTS);
  CNarrowArg text;
  // This return value comes from the wrapper, not from the driver: hStmt holds no diagnostic
  // record that would explain it.
  if (!text.bConvert(dwCodePage, pszText)) return kOdbcConversionFailed;
  return T().pfnSQLExecDirect(hStmt, text.p(), SQL_NTS);
}

SQLRETURN OdbcPrepare(SQLHSTMT hStmt, const CDualText &text) {
  // Picks the entry and the text form together, so just the form that will be sent is requested
  // from the text.
  const bool bWide = bHas(kOdbc_SQLPrepareW);
  const void *pForm = nullptr;
  try {
    // Making the other form may need memory: a failure is a failed
    // conversion, not a fault inside the driver.
    pForm = bWide ? static_cast<const void *>(text.pszGetWide()) : static_cast<const void *>(text.pszGetNarrow());
  } catch (const std::bad_alloc &) {
    return kOdbcConversionFailed;
  }
  if (bWide) return T().pfnSQLPrepareW(hStmt, W(static_cast<const char16_t *>(pForm)), SQL_NTS);
  return T().pfnSQLPrepare(hStmt, A(static_cast<const char *>(pForm)), SQL_NTS);
}

// For a statement text at hand in UTF-16: dwCodePage matters just when the driver lacks the wide
// entry.
SQLRETURN OdbcPrepareWide(SQLHSTMT hStmt, const char16_t *pszText, uint32_t dwCodePage) {
  if (bHas(kOdbc_SQLPrepareW)) return T().pfnSQLPrepareW(hStmt, W(pszText), SQL_NTS);
  CNarrowArg text;
  if (!text.bConvert(dwCodePage, pszText)) return kOdbcConversionFailed;
  return T().pfnSQLPrepare(hStmt, text.p(), SQL_NTS);
}

SQLRETURN OdbcPrepareNarrow(SQLHSTMT hStmt, const char *pszText, uint32_t dwCodePage) {
  // The mirror case: here the 8-bit entry takes the text as it is, and the conversion is needed
  // for the wide one. pszText must be in dwCodePage.
  if (!bHas(kOdbc_SQLPrepareW)) return T().pfnSQLPrepare(hStmt, A(pszText), SQL_NTS);
  // A null text goes through for the driver to judge, instead of being reported as a failed
  // conversion.
  if (!pszText) return T().pfnSQLPrepareW(hStmt, nullptr, SQL_NTS);
  const int32_t nCodePage = static_cast<int32_t>(dwCodePage);
  int64_t nUnits = platform::nMultiByteToWide(nCodePage, 0, pszText, -1, nullptr, 0);
  if (nUnits <= 0) return kOdbcConversionFailed;
  CScratch scratch;
  // nUnits already includes the terminator. A text of 509 units makes it 510, and the 1022 bytes
  // requested still fit on the stack; one more unit goes to the allocator.
  auto *pWide = static_cast<char16_t *>(scratch.pGet(size_t(nUnits + 1) * sizeof(char16_t)));
  if (!pWide || platform::nMultiByteToWide(nCodePage, 0, pszText, -1, pWide, nUnits + 1) != nUnits)
    return kOdbcConversionFailed;
  return T().pfnSQLPrepareW(hStmt, W(pWide), SQL_NTS);
}

}  // namespace rurir
