// The SQL Server data file: stored-procedure parameters from SQLProcedureColumns,
// generated index names, and its clone.
#include "sqlserver/DataFileSQLServer.h"

#include <sql.h>
#include <sqlext.h>

#include <new>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/StatementText.h"
#include "sqlserver/CatalogBinds.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcReport.h"
#include "sqlserver/OdbcTypeMaps.h"
#include "sqlserver/StatementTextSQLServer.h"
#include "values/ColumnValue.h"
#include "values/TypeCodeMaps.h"

namespace rurir {

namespace {

// Describes the parameters of a stored-procedure call from the ODBC catalog, and supplies
// generated index names and clones for the data file. bDescribeProcedureParams checks that the
// query is a procedure call and hands the procedure's name on; the second step resolves that name,
// lists its columns with SQLProcedureColumns and turns the accepted rows into parameters of the
// statement text. A false answer has two meanings, told apart by bFailed: set, the work broke
// down; clear, nothing was described. Once a statement handle is allocated, every later path runs
// down to the single FreeStmt call.
IEPlace Place(uint32_t nPlace) { return IEPlace{kDataFileProcUnit, nPlace}; }

// The catalog's COLUMN_TYPE values that are parameters.
enum : SQLSMALLINT {
  kProcColumnInput = SQL_PARAM_INPUT,            // 1
  kProcColumnInputOutput = SQL_PARAM_INPUT_OUTPUT,  // 2
  kProcColumnOutput = SQL_PARAM_OUTPUT,          // 4
  kProcColumnReturn = SQL_RETURN_VALUE,          // 5
};

// The catalog names a procedure "name;number" (its group number): the name.
bool bSameProcedureName(const char16_t *pszListed, const char16_t *pszName) {
  // Works on a copy cut at the first semicolon, so a listed "GetOrders;1" matches "getorders": the
  // group number is dropped and case is ignored.
  CTString sListed(pszListed);
  const int nSemicolon = sListed.nFindChar(u';');
  if (nSemicolon >= 0) sListed.Truncate(nSemicolon);
  return nHostCompareNoCase(sListed.pszGet(), pszName) == 0;
}

// The name inside one quoted or bracketed form, by the connection's rule.
void Unquote(const CCnx &cnx, CTString &sName) {
  if (sName.bIsEmpty()) return;
  // The source is copied first because sName is also the output, and the connection must not read
  // the text it is overwriting.
  const CTString sQuoted(sName);
  cnx.UnquoteIdentifier(sQuoted, sName);
}

// One row of SQLProcedureColumns as bound.
struct SProcColumnRow {
  // These members are the fetch buffers themselves: each fetch overwrites them in place, so the
  // row must outlive the last fetch and a value must be used before the next one.
  SBoundWideText<kCatalogNameUnits + 8> schema;
  SBoundWideText<kCatalogNameUnits + 8> procedure;
  SBoundWideText<255> column;  // 510 bytes
  SQLSMALLINT nColumnType = 0;
  SQLSMALLINT nDataType = 0;
  SQLINTEGER nColumnSize = 0;
  SQLLEN nColumnSizeIndicator = 0;
  SQLSMALLINT nDigits = 0;
  SQLLEN nDigitsIndicator = 0;
};

}  // namespace

CDataFileSQLServer::CDataFileSQLServer(CTableDesc *pDesc, CCnx *pCnx) : CDataFile(pDesc, pCnx) {}
CDataFileSQLServer::CDataFileSQLServer() = default;
CDataFileSQLServer::~CDataFileSQLServer() = default;

// Null when there is no connection or it is of another kind, so callers test the result before
// using it.
CCnxSQLServer *CDataFileSQLServer::pServerCnx() const { return dynamic_cast<CCnxSQLServer *>(pGetCnx()); }

// ---- Copies ----

bool CDataFileSQLServer::bCopyFrom(intptr_t nContext, const CDataFile &source, void *pCloneMap, intptr_t nValue1,
                                   intptr_t nValue2) {
  try {
    // The pair is recorded before the base class copies, so a lookup made during that copy already
    // finds this object. The test keeps an earlier entry for the same source.
    if (pCloneMap && !pFindClone(pCloneMap, &source)) RecordClonePair(pCloneMap, &source, this);
  } catch (...) {
    return false;
  }
  return CDataFile::bCopyFrom(nContext, source, pCloneMap, nValue1, nValue2);
}

CDataFile *CDataFileSQLServer::pClone(intptr_t nContext, void *pCloneMap, intptr_t nValue1, intptr_t nValue2) {
  CDataFileSQLServer *pCopy = nullptr;
  try {
    // Only the allocation is guarded here: null means out of memory. The new object starts empty
    // and pFinishCopy receives it with the caller's context and map.
    pCopy = new CDataFileSQLServer;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return pFinishCopy(pCopy, nContext, pCloneMap, nValue1, nValue2);
}

// ---- Index names ----

bool CDataFileSQLServer::BuildIndexName(CItemValueBase *pItem, CTString &sName, CErrorStatus *pStatus) {
  // The item is only tested for null; nothing in it shapes the name, which comes wholly from
  // BuildGeneratedIndexName.
  if (!pItem) return false;
  try {
    BuildGeneratedIndexName(sName);
    return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

// ---- Stored-procedure parameters ----

bool CDataFileSQLServer::bDescribeProcedureParams(CStatementText *pText, CErrorStatus *pStatus, bool &bFailed) {
  bFailed = false;
  CCnxSQLServer *pCnx = pServerCnx();
  // In the query options, bit 0x04 must be set and bit 0x20 clear: 0x04 passes, while 0x24 and
  // 0x00 do not. Each refusal here leaves bFailed false, so it does not count as an error.
  if (!pText || !pCnx || pCnx->bGetHostOption() || (nGetQueryOptions() & 0x24) != 0x04 || !m_pQueryDesc) return false;
  try {
    CTString sProcedure;
    if (!bIsProcedureCall(m_pQueryDesc->pszGetSqlText(), sProcedure)) return false;
    IDataFileListener *pListener = pGetListener();
    // The owner object is needed to add parameters, so without a listener or an owner the server
    // is not asked at all.
    abi::IHostTableDesc *pOwner = pListener ? pListener->pGetOwnerObject() : nullptr;
    if (!pOwner) return false;
    return bDescribeProcedureParamsFromServer(pOwner, sProcedure.pszGet(), pText, pStatus, bFailed);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    bFailed = true;
    return false;
  }
}

// Expects a non-empty procedure name, possibly dotted and quoted. Answers true only if at least
// one parameter was added and nothing failed; parameters added before a failure are not taken back
// here.
bool CDataFileSQLServer::bDescribeProcedureParamsFromServer(abi::IHostTableDesc *pOwner, const char16_t *pszProcedure,
                                                            CStatementText *pText, CErrorStatus *pStatus,
                                                            bool &bFailed) {
  bFailed = false;
  CCnxSQLServer *pCnx = pServerCnx();
  if (!pCnx || !pText || !pszProcedure || !*pszProcedure) return false;
  // The procedure's own name, case kept, in the schema the server resolves it
  // to (as the catalog listings resolve a table's): same-named procedures of
  // other schemas and pattern characters in the name must not widen the
  // listing.
  CTString sCatalog, sSchema, sName;
  pCnx->SplitDottedName(sCatalog, sSchema, sName, pszProcedure);
  // Without a catalog part the split is discarded and SplitOwnerTable derives schema and name
  // afresh from the full text. With one, the parts are unquoted here, and a missing schema starts
  // as the user's name before bGetTableSchema is asked.
  if (sCatalog.bIsEmpty()) {
    sSchema.Empty();
    sName.Empty();
    pCnx->SplitOwnerTable(nullptr, pszProcedure, sSchema, sName, pStatus);
  } else {
    Unquote(*pCnx, sCatalog);
    Unquote(*pCnx, sSchema);
    Unquote(*pCnx, sName);
    if (sSchema.bIsEmpty()) {
      sSchema = pCnx->pszGetUser();
      pCnx->bGetTableSchema(pszProcedure, sSchema, pStatus);
    }
  }
  if (sName.bIsEmpty()) return false;
  // Schema and procedure are search patterns to SQLProcedureColumns, where "_" matches any
  // character: unescaped, "get_x" would also list "getAx". The plain sSchema and sName are kept
  // for comparing the rows.
  const CTString sSchemaPattern = EscapeSearchPattern(sSchema);
  const CTString sNamePattern = EscapeSearchPattern(sName);
  const char16_t *pszCatalogArg = sCatalog.bIsEmpty() ? nullptr : sCatalog.pszGet();
  // An empty schema becomes a null argument, which leaves the listing unrestricted by schema and
  // also switches off the schema test on each row.
  const char16_t *pszSchemaArg = sSchema.bIsEmpty() ? nullptr : sSchemaPattern.pszGet();

  OdbcHandle hStmt = pCnx->pAllocStmt(pStatus, false);
  if (!hStmt) {
    bFailed = true;
    return false;
  }
  const uint32_t dwCodePage = pCnx->dwGetCodePageCnx();
  const int32_t nCall = nCatalogCall(
      pStatus, pCnx, kPlaceProcColumnsCall,
      u"SQLProcedureColumns(m_dwCodePageCnx, hStmt, pszCatalog, nCatalog, pszSchema, nSchema, pszProcedure, SQL_NTS, "
      u"NULL, 0)",
      [&] {
        return OdbcProcedureColumns(dwCodePage, hStmt, pszCatalogArg, pszCatalogArg ? SQL_NTS : 0, pszSchemaArg,
                                    pszSchemaArg ? SQL_NTS : 0, sNamePattern.pszGet(), SQL_NTS);
      },
      kDataFileProcUnit);
  int nAdded = 0;
  if (bOdbcCallFaulted(nCall)) {
    bFailed = true;
  } else if (bCatalogSucceeded(nCall)) {
    // Memory failures are caught inside this block rather than left to the caller's handler,
    // because the statement handle must still be freed below.
    try {
      SProcColumnRow row;
      // A refused binding ends the description quietly, a fault fails it.
      bool bBound = true;
      // After the first binding that does not succeed, the remaining calls do nothing and the
      // fetch loop is never entered. Buffer sizes are passed in bytes, not characters.
      auto bind = [&](uint32_t nPlace, const char16_t *pszCallText, SQLUSMALLINT nColumn, SQLSMALLINT nCType,
                      SQLPOINTER pBuffer, SQLLEN nBytes, SQLLEN *pnIndicator) {
        if (!bBound) return;
        const int32_t n = nGuardOdbcCall(pStatus, pCnx, Place(nPlace), pszCallText, [&] {
          return OdbcBindCol(hStmt, nColumn, nCType, pBuffer, nBytes, pnIndicator);
        });
        if (bOdbcCallFaulted(n)) bFailed = true;
        if (!bCatalogSucceeded(n)) bBound = false;
      };
      bind(kPlaceProcBind, u"SQLBindCol(hStmt, 2, (-8), szSchema, 142*sizeof(TCHAR), &nSchemaLen)", 2, SQL_C_WCHAR,
           row.schema.aText, sizeof row.schema.aText, &row.schema.nIndicator);
      bind(kPlaceProcBind + 1, u"SQLBindCol(hStmt, 3, (-8), szProcedure, 142*sizeof(TCHAR), &nProcedureLen)", 3,
           SQL_C_WCHAR, row.procedure.aText, sizeof row.procedure.aText, &row.procedure.nIndicator);
      bind(kPlaceProcBind + 2, u"SQLBindCol(hStmt, 4, (-8), szColumnName, 510, &nColumnNameLen)", 4, SQL_C_WCHAR,
           row.column.aText, sizeof row.column.aText, &row.column.nIndicator);
      // Bound without an indicator, as the data type is below: ODBC defines both columns as never
      // null. Size and digits can be null, so they have one.
      bind(kPlaceProcBind + 3, u"SQLBindCol(hStmt, 5, 5, &nColumnType, 2, 0)", 5, SQL_C_SSHORT, &row.nColumnType,
           sizeof row.nColumnType, nullptr);
      bind(kPlaceProcBind + 4, u"SQLBindCol(hStmt, 8, 4, &nColumnSize, 4, &nColumnSizeLen)", 8, SQL_C_SLONG,
           &row.nColumnSize, sizeof row.nColumnSize, &row.nColumnSizeIndicator);
      bind(kPlaceProcBind + 5, u"SQLBindCol(hStmt, 6, 5, &nDataType, 2, 0)", 6, SQL_C_SSHORT, &row.nDataType,
           sizeof row.nDataType, nullptr);
      bind(kPlaceProcBind + 6, u"SQLBindCol(hStmt, 10, 5, &nDecimalDigits, 2, &nDecimalDigitsLen)", 10, SQL_C_SSHORT,
           &row.nDigits, sizeof row.nDigits, &row.nDigitsIndicator);
      int nRows = 0;
      while (bBound && !bFailed) {
        const int32_t nFetch = nFetchCall(pStatus, pCnx, hStmt, Place(kPlaceProcFetch));
        if (bOdbcCallFaulted(nFetch)) {
          bFailed = true;
          break;
        }
        if (nFetch == SQL_NO_DATA) break;
        if (!bCatalogSucceeded(nFetch)) {
          // Rows broke off: what was described would call the procedure
          // with parameters missing.
          if (nRows > 0) {
            ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nFetch, Place(kPlaceProcFetchFailed), pCnx);
            bFailed = true;
          }
          break;
        }
        // Counts rows before the filters, so a fetch that breaks off after only skipped rows is
        // still a failure.
        ++nRows;
        if (!row.schema.bIsNull() && pszSchemaArg && nHostCompareNoCase(row.schema.psz(), sSchema.pszGet()) != 0)
          continue;
        if (!bSameProcedureName(row.procedure.psz(), sName.pszGet())) continue;
        const SQLSMALLINT nKind = row.nColumnType;
        // Other kinds are skipped, such as the columns of a result set the procedure returns (3)
        // or an unknown kind (0).
        if (nKind != kProcColumnInput && nKind != kProcColumnInputOutput && nKind != kProcColumnOutput &&
            nKind != kProcColumnReturn)
          continue;
        const char16_t *pszColumn = row.column.psz();
        // Parameters are stored without the marker: "@Id" becomes "Id". The return value takes a
        // fixed name whatever the catalog calls it.
        if (*pszColumn == u'@') ++pszColumn;
        const CTString sParam(nKind == kProcColumnReturn ? u"RETURN_VALUE" : pszColumn);
        // For a null the driver sets only the indicator and leaves the buffer alone, so without
        // this test the previous row's size or digits would be used.
        const int64_t nSize = row.nColumnSizeIndicator == SQL_NULL_DATA ? 0 : row.nColumnSize;
        const int32_t nDigits = row.nDigitsIndicator == SQL_NULL_DATA ? 0 : row.nDigits;
        int32_t nColumnType = 0;
        int32_t nByteSize = 0;
        bSqlTypeToColumnType(nColumnType, nByteSize, row.nDataType, nSize, nDigits);
        // The flag is true for input-output, output and return values (2, 4 and 5) and false for
        // plain input (1).
        if (!bAddProcedureParam(pOwner, pText, sParam.pszGet(), nKind != kProcColumnInput, nColumnType, row.nDataType,
                                nSize, pStatus)) {
          bFailed = true;
          break;
        }
        ++nAdded;
        // The parameter is found again by name to set its direction. If it is not found, it still
        // counts as added; a plain input keeps the direction it was given when added.
        CStatementParam *pParam = pText->pFindNamedParam(sParam.pszGet());
        if (!pParam) continue;
        if (nKind == kProcColumnInputOutput) {
          pParam->SetDirection(kParamInputOutput);
        } else if (nKind == kProcColumnOutput || nKind == kProcColumnReturn) {
          pParam->SetDirection(kParamOutput);
          // Parameters that only bring a value back get their buffer prepared with the host type
          // and byte size worked out above; input-output ones are left as they are.
          if (CColumnValue *pBuffer = pParam->pGetValueBuffer())
            pBuffer->InitValueMode(nHostTypeFromColumnType(nColumnType), static_cast<uint32_t>(nByteSize));
        }
      }
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
      bFailed = true;
    }
  }
  // A free the driver refuses changes nothing for the open; a fault does.
  CErrorStatusODBC freeing;
  // FreeStmt stands first in the condition so that it runs whatever happened before. Its errors go
  // to the caller's status if the work has already failed, otherwise to the local one, which is
  // handed over only when the driver faulted.
  if (!pCnx->FreeStmt(bFailed ? pStatus : &freeing, hStmt) && !bFailed && gbOdbcDriverFaulted) {
    if (pStatus) pStatus->TakeFrom(freeing);
    bFailed = true;
  }
  // A procedure that lists no usable parameter answers false with bFailed clear, the same as a
  // call that was not described.
  return !bFailed && nAdded > 0;
}

}  // namespace rurir
