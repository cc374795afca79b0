// The SQL Server table object: execution with bound markers, data at
// execution, output parameters, the IDENTITY_INSERT switch, the identity read
// back in the INSERT batch, CREATE TABLE constraints and defaults, copies.
#include "sqlserver/TableSQLServer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "sqlaccess/BoundColumn.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/TableDesc.h"
#include "sqlserver/HostTypeClasses.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcReport.h"
#include "sqlserver/OdbcTypeMaps.h"
#include "sqlserver/StatementSQLServer.h"
#include "values/ColumnValue.h"
#include "values/ColumnValueTypes.h"
#include "values/TypeCodeMaps.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// Error places carry one of two units: Place marks the ODBC calls of the execution path
// (SQLExecute, SQLRowCount, SQLParamData, more results), OwnPlace the checks made here, such as a
// missing statement or a value with no text form.
IEPlace Place(uint32_t nPlace) { return IEPlace{kTableSQLServerUnit, nPlace}; }
IEPlace OwnPlace(uint32_t nPlace) { return IEPlace{kTableSQLServerOwnUnit, nPlace}; }

// Writes that give the automatic identifier themselves, and the write that
// asks the next value.
constexpr uint32_t kWriteHostKey = 0x100 | 0x400;
// On an identity column bWrapIdentityInsert takes this bit out of the flags it builds with, so the
// bit the caller passed and the bit the text was built with can differ.
constexpr uint32_t kWriteNextKey = 0x200;
// Column types the server fills: a GUID, a 32-byte random value.
constexpr int32_t kColServerGuid = 35;
constexpr int32_t kColServerRandom = 37;

bool bIsAutoIdType(int32_t nType) { return nType == kColAutoId || nType == kColAutoId32; }

// The item's source column (the column itself without one) is an identity.
bool bServerNumbers(CItemValueBase *pItem) {
  // An item that stands for a column of a query is judged by that source column, because the
  // identity property belongs to the stored column.
  abi::IHostColumnDesc *pSource = pItem->pGetSourceColumn();
  return bIsAutoIdType((pSource ? pSource : pItem->pGetColumn())->nGetType());
}

// Written by the server: output, input/output and the return value.
bool bWrittenByServer(int32_t nDirection) { return (nDirection & kParamOutput) != 0 || nDirection == 4; }

// The C type's width of the SQL types bound into a value's own storage.
int nStorageWidth(int32_t nSqlType) {
  // A width of 0 means the type is not bound into the value's own storage; bBindOutput then tries
  // the decimal buffer or a text buffer. BIT and TINYINT take that way too.
  switch (nSqlType) {
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: return 4;
    case SQL_BIGINT: return 8;
    case SQL_REAL: return 4;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 8;
    default: return 0;
  }
}

// The range test relies on the integer host types being numbered without a foreign type between
// kHostBoolean and kHostInt8; kHostUInt4Alt lies outside that run and is tested by itself.
bool bIsIntegerHostType(int t) { return (t >= kHostBoolean && t <= kHostInt8) || t == kHostUInt4Alt; }
bool bIsFloatHostType(int t) { return t == kHostReal4 || t == kHostReal8; }

// The column size an output of the type is declared with when none is given.
int64_t nDefaultOutputSize(int32_t nSqlType) {
  // Sizes count digits or characters, not bytes: 19 digits for a BIGINT, 36 characters for a GUID.
  // The 23 of a timestamp is 19 characters down to the seconds, a point and 3 decimals, which
  // matches the 3 digits passed when binding. A result of 0 leaves the size to the caller.
  switch (nSqlType) {
    case SQL_BIT: return 1;
    case SQL_TINYINT: return 3;
    case SQL_SMALLINT: return 5;
    case SQL_INTEGER: return 10;
    case SQL_BIGINT: return 19;
    case SQL_REAL: return 7;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 15;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return 38;
    case SQL_GUID: return 36;
    case SQL_TYPE_DATE: return 10;
    case SQL_TYPE_TIME: return 16;
    case SQL_TYPE_TIMESTAMP: return 23;
    default: return 0;
  }
}

bool bIsTextSqlType(int32_t n) {
  return n == SQL_CHAR || n == SQL_VARCHAR || n == SQL_LONGVARCHAR || n == SQL_WCHAR || n == SQL_WVARCHAR ||
         n == SQL_WLONGVARCHAR;
}

// The value's text in UTF-16 (NULL: an empty text, *pbNull set).
bool bTextOfValue(CColumnValue &buffer, CSharedString &out, bool *pbNull, CErrorOwner *pOwner,
                  CErrorStatus *pStatus) {
  *pbNull = buffer.GetHeldValue().bIsNull() || buffer.GetHeldValue().bIsUntyped();
  // NULL is a success and leaves the output text as the caller passed it, so callers hand in a
  // fresh, empty string.
  if (*pbNull) return true;
  CTypedValue value;
  if (!buffer.bGetValue(value, pStatus)) return false;
  const int nResult = value.nGetAsText(out);
  // Result codes below the failure floor count as success even when they are not zero; only those
  // at or above it become an error.
  if (nResult < abi::kHostFailureFloor) return true;
  CErrorStatus::AddHostError(pStatus, static_cast<uintptr_t>(nResult), static_cast<uintptr_t>(value.nGetType()),
                             kHostText, OwnPlace(kPlaceTableNoSqlForm), pOwner, nullptr, nullptr);
  return false;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------

CTableSQLServer::CTableSQLServer(CCnxSQLServer *pCnx, CDataFile *pDataFile, CErrorStatus *pStatus)
    : CTableSQL(pDataFile, pStatus), m_pCnx(pCnx) {}

// Used by pClone, which has no connection or data file to hand in; bCopyFrom brings the connection
// over from the source table.
CTableSQLServer::CTableSQLServer() = default;

CTableSQLServer::~CTableSQLServer() = default;

// Gives null when there is no statement or it is of another class. bBindParameter tests this once,
// which is why bBindText, bBindInput and bBindOutput can use the result without a test of their
// own.
CDB2StatementSQL *CTableSQLServer::pServerStatement() const {
  return dynamic_cast<CDB2StatementSQL *>(m_pStatement.get());
}

// The cell belongs to the statement, not to the caller's stack, because ODBC keeps the address
// given at binding and reads or writes it during execution. With its 8 bytes it serves both as
// length indicator and as storage for a bound number.
int64_t *CTableSQLServer::pCell(int64_t n, CErrorStatus *pStatus) {
  CDB2StatementSQL *pStatement = pServerStatement();
  int64_t *p = pStatement ? pStatement->pNewLengthCell() : nullptr;
  if (!p) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  *p = n;
  return p;
}

// The result is false in all cases, so that a binding method can report the refused type and leave
// in one statement.
bool CTableSQLServer::bRefuse(int nHostType, int nTarget, CErrorStatus *pStatus) {
  CErrorStatus::AddHostError(pStatus, abi::kValueWrongType, static_cast<uintptr_t>(nHostType),
                             static_cast<uintptr_t>(nTarget), OwnPlace(kPlaceTableNoSqlForm), m_pCnx, nullptr,
                             nullptr);
  return false;
}

// ---- Texts --------------------------------------------------------------------------------

bool CTableSQLServer::bBuildInsert(CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus) {
  return bWrapIdentityInsert(pText, kStatementInsert, nFlags, pStatus);
}

// An UPDATE shares the wrapper with the INSERT, but the SELECT that reads the identity back is
// added to an INSERT only.
bool CTableSQLServer::bBuildUpdate(CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus) {
  return bWrapIdentityInsert(pText, kStatementUpdate, nFlags, pStatus);
}

// A plain data file gives its table name as it stands. For a query the name is that of the query's
// first table, quoted by the connection because it goes straight into the SET IDENTITY_INSERT
// text.
bool CTableSQLServer::bGetWriteTableName(CTString &sOut, CErrorStatus *pStatus) {
  if (!m_pDataFile) return false;
  if (!m_pDataFile->bIsQuery()) {
    sOut.Set(m_pDataFile->pszGetTableName());
    return true;
  }
  auto *pQueryDesc = static_cast<CQueryDesc *>(m_pDataFile->pGetQueryDesc());
  abi::IHostQueryTable *pTable = pQueryDesc ? pQueryDesc->pFirstTable() : nullptr;
  CCnx *pCnx = m_pDataFile->pGetCnx();
  return pTable && pCnx && pCnx->QuoteIdentifier(pStatus, pTable->pszGetName(), sOut);
}

bool CTableSQLServer::bWrapIdentityInsert(CStatementText *pText, int32_t nKind, uint32_t nFlags,
                                          CErrorStatus *pStatus) {
  // What an earlier build left must go first: bExecute and bRunBatch recognise a wrapped or
  // identity-reading batch by comparing these pointers with the text being executed, and
  // bReadGeneratedKey trusts the flag.
  m_pWrappedText.reset();
  m_sWrappedTable.Empty();
  m_pIdentityText.reset();
  m_bWritesNextValue = false;
  CItemValueBase *pAutoId = m_pRecord ? m_pRecord->pGetAutoIdItem() : nullptr;
  const bool bInsert = nKind == kStatementInsert;
  // 0x200 on an identity column: the server numbers the row (MAX + 1 from
  // here would race with every other connection's INSERT).
  uint32_t nBuildFlags = nFlags;
  // For example, flags 0x200 on an identity column build with 0, so the server numbers the row.
  // With 0x300 the caller's own key has priority: the bit stays and the IDENTITY_INSERT branch
  // below is taken.
  if (bInsert && pAutoId && (nFlags & kWriteNextKey) && !(nFlags & kWriteHostKey) && bServerNumbers(pAutoId))
    nBuildFlags &= ~kWriteNextKey;
  if (!bBuildWriteStatement(pText, nKind, nBuildFlags, pStatus)) return false;
  // The wrapping needs both a text to execute and an automatic identifier; without either the
  // statement stays as built, and that is a success.
  if (pText->bIsEmpty() || !pAutoId) return true;
  try {
    if (nFlags & kWriteHostKey) {
      CTString sTable;
      if (!bGetWriteTableName(sTable, pStatus)) return false;
      // With table T the batch reads SET IDENTITY_INSERT T ON, the write, SET IDENTITY_INSERT T
      // OFF. The setting lasts for the session and SQL Server allows it for one table at a time,
      // so a switch left on would make the next table's switch fail.
      pText->PrependText(CTString(kFormatted, u"SET IDENTITY_INSERT %s ON ", sTable.pszGet()).pszGet());
      // The blank keeps the switch apart from a batch's last word.
      pText->AppendText(CTString(kFormatted, u" SET IDENTITY_INSERT %s OFF ", sTable.pszGet()).pszGet());
      m_pWrappedText.reset(pText);
      // The name is kept because a batch that fails may stop before its own OFF;
      // SwitchIdentityInsertOff then builds the statement again from this name.
      m_sWrappedTable.SetString(sTable);
    } else if (bInsert) {
      // The value this INSERT gave, whatever other sessions inserted since.
      pText->AppendText(u"; SELECT CAST(SCOPE_IDENTITY() AS BIGINT)");
      m_pIdentityText.reset(pText);
      // Taken from the build flags, not from the caller's: true only when the next value is really
      // written by the INSERT, as for an identifier that is no identity. SCOPE_IDENTITY then gives
      // no number for the row, and bReadGeneratedKey keeps the written value.
      m_bWritesNextValue = (nBuildFlags & kWriteNextKey) != 0;
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

bool CTableSQLServer::bGetColumnConstraints(CItemValueBase *pItem, CTString &sOut) {
  sOut.Empty();
  abi::IHostColumnDesc *pColumn = pItem ? pItem->pGetColumn() : nullptr;
  if (!pColumn) return false;
  // A column that is no key gets an empty clause and success, whatever its null setting; false is
  // kept for a missing column or a lack of memory.
  if (!pColumn->bIsKey()) return true;
  auto bQualifies = [](abi::IHostColumnDesc *p) { return p->bIsPrimaryKey() || bIsAutoIdType(p->nGetType()); };
  try {
    if (bQualifies(pColumn)) {
      // One PRIMARY KEY per table: the primary-key column, else the first
      // automatic identifier; the others stay keys of their own.
      CItemValueBase *pHolder = nullptr;
      // The first pass looks for a primary-key column, the second for a key of an automatic type.
      // With an automatic key Id followed by a primary key Code, the first pass stops at Code, so
      // Code holds the PRIMARY KEY and Id becomes NOT NULL UNIQUE. Composite keys are passed over,
      // having no single column to carry the clause.
      for (int nPass = 0; nPass < 2 && !pHolder && m_pRecord; ++nPass) {
        for (int i = 0; i < m_pRecord->nGetItemCount() && !pHolder; ++i) {
          CItemValueBase *p = m_pRecord->pGetItem(i);
          abi::IHostColumnDesc *pc = p && !p->bIsCompositeKey() ? p->pGetColumn() : nullptr;
          if (pc && pc->bIsKey() && (nPass == 0 ? pc->bIsPrimaryKey() != 0 : bIsAutoIdType(pc->nGetType())))
            pHolder = p;
        }
      }
      // Without a holder, as when there is no record to search, the column itself takes the
      // PRIMARY KEY. The comma in the text ends the column's definition, so what follows is a
      // constraint of the table and must name the column.
      if (!pHolder || pHolder == pItem) {
        sOut.Set(u" NOT NULL  , PRIMARY KEY (");
        sOut.Append(pItem->pszGetQuotedName());
        sOut.Append(u")");
      } else {
        sOut.Set(u" NOT NULL  UNIQUE ");
      }
      return true;
    }
    // The version is tested before bNotNullOption is called, so a description with an interface
    // below 6 is not asked for the option and gets no NOT NULL here.
    if (m_pDesc && m_pDesc->nGetInterfaceVersion() >= 6 && m_pDesc->bNotNullOption() && !rurir::bAcceptsNull(pColumn))
      sOut.Set(u" NOT NULL ");
    if (pColumn->bIsUniqueKey()) sOut.Append(u" UNIQUE ");
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

bool CTableSQLServer::bGetDefaultClause(CItemValueBase *pItem, CTString &sOut, CErrorStatus *pStatus) {
  abi::IHostColumnDesc *pColumn = pItem ? pItem->pGetColumn() : nullptr;
  const int32_t nType = pColumn ? pColumn->nGetType() : 0;
  // Only the two server-filled types are handled here; a missing item or column has type 0 and
  // goes to the base as well.
  if (nType != kColServerGuid && nType != kColServerRandom) return CTableSQL::bGetDefaultClause(pItem, sOut, pStatus);
  try {
    // These are expressions the server evaluates for a row inserted without a value. The 32 is the
    // byte length of the random column.
    sOut.Set(nType == kColServerGuid ? u"DEFAULT NEWID()" : u"DEFAULT CRYPT_GEN_RANDOM(32)");
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// ---- Counting -----------------------------------------------------------------------------

bool CTableSQLServer::bRunReadQuery(int64_t *pnCount, uint32_t nFlags, int32_t bKeepFilter, CErrorStatus *pStatus) {
  // Errors of the server's count wait in scratch, because counting the rows may still succeed and
  // the caller should then see none.
  CErrorStatusODBC scratch;
  if (CTableSQL::bRunReadQuery(pnCount, nFlags, bKeepFilter, pStatus ? &scratch : nullptr)) return true;
  // The count by moving through the rows when the server's count fails.
  if (bCountRows(pnCount, 0, 0, pStatus)) return true;
  // Both ways failed: the first error is handed over only when the row count reported nothing
  // itself, so the later error is not overwritten.
  if (pStatus && pStatus->bIsEmpty()) pStatus->TakeFrom(scratch);
  return false;
}

// ---- Execution ----------------------------------------------------------------------------

bool CTableSQLServer::bExecute(uint32_t, int64_t *pnCount, CErrorStatus *pStatus) {
  if (!m_pStatement || !m_pStatementText) return bNoStatementText(pStatus);
  // The identity state is -1 while unknown, 0 when the batch answered NULL and 1 when m_nIdentity
  // holds the key. It is reset before the run so that a failed INSERT cannot hand the previous
  // row's key to bReadGeneratedKey.
  m_nIdentityState = -1;
  m_nIdentity = 0;
  if (bRunBatch(pnCount, pStatus)) return true;
  // Outputs of a failed run hold no results; dropping them keeps bFetchNext and
  // bProcessFlaggedItems from copying them into the values later.
  m_outputs.clear();
  const bool bWrapped = m_pWrappedText && m_pWrappedText.get() == m_pStatementText.get();
  if (bWrapped) SwitchIdentityInsertOff();
  AddStatementDump(m_pStatementText.get(), pStatus);
  return false;
}

// Does for a batch what the failure path of bExecute does: only a text wrapped by
// bWrapIdentityInsert needs the switch turned off, and it is recognised by its pointer.
void CTableSQLServer::AfterFailedBatch() {
  if (m_pWrappedText && m_pWrappedText.get() == m_pStatementText.get()) SwitchIdentityInsertOff();
}

// The order is fixed: bind, execute, send data at execution if the driver asks for it, load the
// result columns, read the row count, then move on to the identity or to the first result with
// columns. Moving on earlier would lose the count, which belongs to the current result.
bool CTableSQLServer::bRunBatch(int64_t *pnCount, CErrorStatus *pStatus) {
  CDB2StatementSQL *pStatement = pServerStatement();
  const OdbcHandle hStmt = pStatement ? pStatement->hGetStmt() : nullptr;
  if (!hStmt) {
    CErrorStatus::AddErrorById(pStatus, 0, OwnPlace(kPlaceTableNoServerStatement), m_pCnx, kErrorInternal);
    return false;
  }
  // Both lists are filled again by the binding below. They must stay untouched from there until
  // the results are finished, since the driver works with addresses taken from them.
  m_outputs.clear();
  m_atExecution.clear();
  if (!bBindParameters(pStatus)) return false;
  const int32_t nExecute = nGuardOdbcCall(pStatus, m_pCnx, Place(kPlaceTableExecuteFault),
                                          u"SQLExecute( m_pclDB2StmtSQL->m_hStmt )", [&] { return OdbcExecute(hStmt); });
  if (bOdbcCallFaulted(nExecute)) return false;
  switch (nExecute) {
    case SQL_SUCCESS:
    case SQL_STILL_EXECUTING:
    case SQL_NO_DATA:
      break;
    // A success with messages is reported, yet the run goes on: the statement has taken effect.
    case SQL_SUCCESS_WITH_INFO:
      ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nExecute, Place(kPlaceTableExecute), m_pCnx);
      break;
    case SQL_NEED_DATA:
      if (!bSetParametersValues(pStatus)) return false;
      break;
    default:
      ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nExecute, Place(kPlaceTableExecute), m_pCnx);
      return false;
  }
  // The column count used below, to decide on the row count and on skipping results, comes from
  // this call, so it has to follow the execution directly.
  if (!pStatement->bLoadResultColumns(pStatus)) return false;
  const int32_t nKind = m_pStatementText->nGetStatementKind();
  const bool bWrite = nKind == kStatementUpdate || nKind == kStatementInsert || nKind == kStatementDelete;
  if (pnCount) {
    *pnCount = 0;
    // A count is asked for writes and for other statements that return no columns; a statement
    // with a result set leaves the count at 0.
    if (bWrite || (nKind == kStatementOther && pStatement->nGetColumnCount() == 0)) {
      SQLLEN nCount = 0;
      const int32_t n = nGuardOdbcCall(
          pStatus, m_pCnx, Place(kPlaceTableRowCount),
          u"SQLRowCount((static_cast<CDB2StatementSQL*>(m_pclStmtSQL))->m_hStmt, &nCount)",
          [&] { return OdbcRowCount(hStmt, &nCount); });
      if (bOdbcCallFaulted(n)) return false;
      if (n != SQL_SUCCESS) {
        ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, n, Place(kPlaceTableRowCount), m_pCnx);
        if (n != SQL_SUCCESS_WITH_INFO) return false;
      } else {
        *pnCount = static_cast<int64_t>(nCount);
      }
    }
  }
  pStatement->SetResultsOpen();
  if (m_pIdentityText && m_pIdentityText.get() == m_pStatementText.get()) {
    // The row is stored: a read-back that fails leaves the key to the
    // fallback, never a failure the host would retry into a second row.
    CErrorStatusODBC scratch;
    if (bReadIdentity(pStatus ? &scratch : nullptr)) return true;
    // bReadIdentity may have stored a state before a later result failed. Back at -1,
    // bReadGeneratedKey turns to the base's way of finding the key.
    m_nIdentityState = -1;
    // A fault inside the driver is the exception to that tolerance: the connection can no longer
    // be asked for anything, so the call fails with the errors collected.
    if (gbOdbcDriverFaulted) {
      if (pStatus) pStatus->TakeFrom(scratch);
      return false;
    }
    CErrorStatusODBC closing;
    // Closes what is left of the batch so the statement can be used again. Its errors go to a
    // local status and are dropped, because the row is already stored.
    m_pCnx->bResetStmt(&closing, hStmt);
    return true;
  }
  // The first result with columns: a raw batch's result set behind its SET
  // options and counts, the row count a write's batch selects (under
  // NOCOUNT OFF the DML's own count comes first).
  return !((m_pStatementText->bIsRawMode() || bWrite) && pStatement->nGetColumnCount() == 0 &&
           !pStatement->bSkipToResultWithColumns(Place(kPlaceTableMoreResults), pStatus));
}

bool CTableSQLServer::bReadIdentity(CErrorStatus *pStatus) {
  CDB2StatementSQL *pStatement = pServerStatement();
  // The INSERT's own row count comes as a result without columns, ahead of the SELECT that carries
  // the identity.
  if (!pStatement->bSkipToResultWithColumns(Place(kPlaceTableMoreResults), pStatus)) return false;
  if (pStatement->nGetColumnCount() > 0) {
    if (!pStatement->bFetch(0, pStatus)) return false;
    if (!pStatement->bAtEnd()) {
      CTypedValue value;
      if (!pStatement->bGetColumnText(value, 0, 0, pStatus)) return false;
      int64_t n = 0;
      // SCOPE_IDENTITY is NULL when no identity value was generated in this scope, as for a table
      // without an identity column. That is a valid answer and differs from -1, which also remains
      // when no row came or the text is no number.
      if (value.bIsNull() || value.bIsUntyped()) {
        m_nIdentityState = 0;
      } else if (value.nConvertTo(kHostInt8) < abi::kHostFailureFloor && value.nGetInt8(&n) < abi::kHostFailureFloor) {
        m_nIdentityState = 1;
        m_nIdentity = n;
      }
    }
  }
  // The remaining results are read to the end even after the key is known, since output parameters
  // are filled only then.
  return bFinishResults(pStatus);
}

void CTableSQLServer::SwitchIdentityInsertOff() {
  // After a driver fault nothing more is asked of the driver.
  if (gbOdbcDriverFaulted || !m_pCnx || m_sWrappedTable.bIsEmpty()) return;
  CErrorStatusODBC scratch;
  // The failed statement may still hold open results, and a connection without multiple active
  // result sets refuses a second statement until they are closed.
  if (CDB2StatementSQL *pStatement = pServerStatement(); pStatement && pStatement->hGetStmt())
    m_pCnx->bResetStmt(&scratch, pStatement->hGetStmt());
  if (gbOdbcDriverFaulted) return;
  OdbcHandle hOff = m_pCnx->pAllocStmt(&scratch, false);
  if (!hOff) return;
  try {
    const CTString sOff(kFormatted, u"SET IDENTITY_INSERT %s OFF", m_sWrappedTable.pszGet());
    // SQL_NO_DATA is its normal answer; a failure here changes nothing for
    // the caller, whose error is the execution's.
    m_pCnx->bExecDirect(&scratch, hOff, sOff.pszGet(), nullptr);
  } catch (const std::bad_alloc &) {
  }
  // The extra statement is returned only while the driver still works; after a fault even freeing
  // the handle would be another call into it.
  if (!gbOdbcDriverFaulted) m_pCnx->FreeStmt(&scratch, hOff);
}

bool CTableSQLServer::bSetParametersValues(CErrorStatus *pStatus) {
  CDB2StatementSQL *pStatement = pServerStatement();
  const OdbcHandle hStmt = pStatement->hGetStmt();
  // The start value gives index -2 below, so a driver that asks for data without setting the token
  // ends in the out-of-range error and not at some binding.
  SQLPOINTER pToken = reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(-1));
  auto paramData = [&] {
    return nGuardOdbcCall(pStatus, m_pCnx, Place(kPlaceTableParamDataFault), u"bSetParametersValues",
                          [&] { return OdbcParamData(hStmt, &pToken); });
  };
  int32_t n = paramData();
  bool bStep = !bOdbcCallFaulted(n);
  while (n == SQL_NEED_DATA && bStep) {
    // The token is the binding's index plus one, set by bBindText and bBindInput: binding 0 has
    // token 1, binding 2 has token 3. The shift keeps the first token from being a null pointer,
    // and a null token gives -1, which is refused.
    const intptr_t nIndex = reinterpret_cast<intptr_t>(pToken) - 1;
    CBoundParam *pBinding = nIndex >= 0 && nIndex < m_pStatementText->nGetBindingCount()
                                ? m_pStatementText->pGetBinding(static_cast<int>(nIndex))
                                : nullptr;
    CColumnValue *pBuffer = pBinding ? pBinding->pGetValueBuffer() : nullptr;
    if (!pBuffer) {
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementSQLServerUnit, kPlaceTokenOutOfRange}, m_pCnx,
                                 kErrorInternal);
      return false;
    }
    // A long text was put aside in UTF-16 when it was bound and is sent from that copy. Short
    // texts have index -1 in the list and cannot match. A long binary has no entry, so its value
    // is read from the buffer.
    const SAtExecution *pOwn = nullptr;
    for (const SAtExecution &a : m_atExecution)
      if (a.nBinding == nIndex) pOwn = &a;
    if (pOwn) {
      // The length is in bytes, two for a UTF-16 unit: a text of 5000 units sends 10000 bytes.
      bStep = pStatement->bPutValueBytes(pOwn->wide.pszGet(), int64_t{pOwn->wide.nGetLength()} * 2, pStatus);
    } else {
      CTypedValue value;
      bStep = pBuffer->bGetValue(value, pStatus) && pStatement->_bSetParameterValue(value, pStatus);
    }
    if (!bStep) break;
    // SQLParamData ends the parameter just sent and asks for the next one, so it must follow each
    // value; after the last it runs the statement and returns that result.
    n = paramData();
    bStep = !bOdbcCallFaulted(n);
  }
  if (!bStep) return false;
  // The last SQLParamData runs the statement: SQL_NO_DATA is an UPDATE that
  // touched nothing, as at SQLExecute.
  if (n == SQL_SUCCESS || n == SQL_NO_DATA) return true;
  ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, n, Place(kPlaceTableParamData), m_pCnx);
  return n == SQL_SUCCESS_WITH_INFO;
}

bool CTableSQLServer::bFinishResults(CErrorStatus *pStatus) {
  CDB2StatementSQL *pStatement = pServerStatement();
  if (!pStatement) return true;
  // The server sends output parameters behind the last result set, so the bound buffers are valid
  // only once the results are used up. The values are copied after this loop for that reason.
  for (bool bMore = true; bMore;) {
    if (!pStatement->bNextResult(&bMore, Place(kPlaceTableMoreResults), pStatus)) return false;
  }
  bool bDone = true;
  for (SOutput &output : m_outputs) {
    // An entry is added before its binding is complete; one without an indicator or a buffer has
    // nothing to copy.
    if (!output.pnIndicator || !output.pBuffer) continue;
    CColumnValue &buffer = *output.pBuffer;
    const int64_t nIndicator = *output.pnIndicator;
    // SQL_NULL_DATA is also the value the cell was given when no input was sent, so a parameter
    // the server did not fill becomes NULL.
    if (nIndicator == SQL_NULL_DATA) {
      buffer.SetNull();
      continue;
    }
    switch (output.eKind) {
      case SOutput::kStorage:
        buffer.ResetReadState(true);
        break;
      case SOutput::kDecimal:
        // The call stands before bDone in the expression, so a failed output does not keep the
        // following ones from being read; the failure is remembered in the result.
        bDone = buffer.bAfterRead(nullptr, pStatus) && bDone;
        break;
      case SOutput::kText: {
        // The indicator counts bytes; a text longer than the buffer was cut.
        int64_t nUnits = nIndicator == SQL_NTS || nIndicator < 0 ? -1 : nIndicator / 2;
        const char16_t *p = output.pText.get();
        // The reported length is used only if it fits. With a buffer of 11 units and an indicator
        // of 40 bytes, the length would be 20; the text is then measured up to its terminator, at
        // most 10 units, leaving room for the closing zero.
        if (nUnits < 0 || nUnits >= output.nTextUnits) {
          nUnits = 0;
          while (nUnits < output.nTextUnits - 1 && p[nUnits]) ++nUnits;
        }
        // A value without a type yet takes the text as it is and needs the terminator; a typed
        // value converts the text into its own type from pointer and length.
        if (buffer.GetHeldValue().bIsUntyped()) {
          CTypedValue text;
          output.pText[static_cast<size_t>(nUnits)] = 0;
          text.SetText(p);
          bDone = buffer.bSetValue(text, pStatus) && bDone;
        } else {
          bDone = buffer.bSetFromBuffer(p, static_cast<uint32_t>(nUnits), pStatus) && bDone;
        }
        break;
      }
    }
  }
  // Emptying the list makes a further call harmless to the values: the outputs are copied once per
  // execution.
  m_outputs.clear();
  return bDone;
}

bool CTableSQLServer::bProcessFlaggedItems(CErrorStatus *pStatus) {
  CDB2StatementSQL *pStatement = pServerStatement();
  // Without a result set the outputs can be fetched at once, and they must be in place before the
  // base processes the flagged items. With rows still to be read this would discard them, so
  // bFetchNext does it at the end of the rows.
  if (!m_outputs.empty() && pStatement && pStatement->nGetColumnCount() == 0 && !bFinishResults(pStatus)) return false;
  return CTableSQL::bProcessFlaggedItems(pStatus);
}

bool CTableSQLServer::bFetchNext(int32_t nMove, const CTypedValue *pValue, int32_t *pbEnd, int64_t nCount,
                                 intptr_t nReserved, CErrorStatus *pStatus) {
  int32_t bEnd = 0;
  if (!CTableSQL::bFetchNext(nMove, pValue, &bEnd, nCount, nReserved, pStatus)) {
    if (pbEnd) *pbEnd = bEnd;
    return false;
  }
  if (pbEnd) *pbEnd = bEnd;
  // The end of the rows is the first moment the outputs can be read. The flagged items are then
  // processed once more, because the earlier pass ran without the output values.
  if (!bEnd || m_outputs.empty()) return true;
  return bFinishResults(pStatus) && CTableSQL::bProcessFlaggedItems(pStatus);
}

// ---- Binding ------------------------------------------------------------------------------

bool CTableSQLServer::bBindParameter(CValueRef *pValue, int nIndex, CErrorStatus *pStatus) {
  auto *pBinding = pValue ? static_cast<CBoundParam *>(pValue->pGetSource()) : nullptr;
  CColumnValue *pBuffer = pValue ? pValue->pGetValueBuffer() : nullptr;
  CStatementParam *pParam = pBinding ? pBinding->pGetParam() : nullptr;
  CDB2StatementSQL *pStatement = pServerStatement();
  // The helpers called below rely on this test for the buffer, the statement and the connection;
  // it comes before the first use of the statement handle.
  if (!pBuffer || !pParam || !pStatement || !m_pCnx) {
    CErrorStatus::AddErrorById(pStatus, 0, OwnPlace(kPlaceTableBindingWithoutValue), m_pCnx, kErrorInternal);
    return false;
  }
  const OdbcHandle hStmt = pStatement->hGetStmt();
  const int32_t nDirection = pParam->nGetDirection();
  // Left out of the call: the procedure's own default applies.
  if (pParam->nGetUnnamedMark() != 0) {
    // The indicator SQL_DEFAULT_PARAM tells the driver to send no value. The type and the data
    // pointer are then only placeholders, and the cell itself serves as the pointer.
    int64_t *pIndicator = pCell(SQL_DEFAULT_PARAM, pStatus);
    return pIndicator &&
           m_pCnx->bBindParameter(pStatus, hStmt, nIndex, SQL_VARCHAR, pIndicator, pIndicator, 1, 0, kParamInput);
  }
  int32_t nSourceType = 0;
  int32_t nColumnType = 0;
  if (!pParam->bGetValueType(&nSourceType, &nColumnType))
    if (abi::IHostColumnDesc *pColumn = pParam->pGetColumn()) nColumnType = pColumn->nGetType();
  // The value's source type comes first, the column type only when there is none; the column
  // itself is asked only if the parameter cannot tell its value type.
  const int32_t nTypeOfColumn = nSourceType != 0 ? nSourceType : nColumnType;
  const CTypedValue &held = pBuffer->GetHeldValue();
  const int nHostType = held.nGetType();
  const bool bNull = held.bIsNull() || held.bIsUntyped();
  int32_t nSqlType = bNull ? 0 : nHostTypeToSqlType(nHostType, nTypeOfColumn);
  // A value with no SQL form (a host object without data) is never sent.
  if (!bNull && nSqlType == 0) return bRefuse(nHostType, kHostBinary, pStatus);
  // A NULL has no SQL type from its value, so the type is derived from the column; only if that
  // also gives nothing does the host type alone decide.
  if (nSqlType == 0 && nTypeOfColumn != 0)
    nSqlType = nHostTypeToSqlType(nHostTypeFromColumnType(nTypeOfColumn), nTypeOfColumn);
  if (nSqlType == 0 && nHostType != 0) nSqlType = nHostTypeToSqlType(nHostType, 0);
  const bool bOut = bWrittenByServer(nDirection);
  // For an output the declared type overrides the derived one, since the server writes the value
  // in that type.
  if (bOut && pParam->nGetDeclaredSqlType() != 0) nSqlType = pParam->nGetDeclaredSqlType();
  // A host date-time holds a date as well as a time; sent as a time alone it would lose the date.
  if (nSqlType == SQL_TYPE_TIME && (nHostType == kHostDateTime || nTypeOfColumn == kColDateTime))
    nSqlType = SQL_TYPE_TIMESTAMP;
  if (bOut) return bBindOutput(pBuffer, pParam, nIndex, nSqlType, nDirection, pStatus);
  if (bNull) {
    // Still undecided: the connection refuses it (error 8 at 102.66).
    int64_t *pIndicator = pCell(SQL_NULL_DATA, pStatus);
    // The column size is at least 1, because ODBC refuses 0 for character types: a NULL for a
    // VARCHAR is sent with size 1, one for a timestamp with size 23 and 3 digits.
    return pIndicator &&
           m_pCnx->bBindParameter(pStatus, hStmt, nIndex, nSqlType, pIndicator, pIndicator,
                                  static_cast<uint64_t>(std::max<int64_t>(nDefaultOutputSize(nSqlType), 1)), 0,
                                  kParamInput, nSqlType == SQL_TYPE_TIMESTAMP ? 3 : 0,
                                  nSqlType == SQL_DECIMAL || nSqlType == SQL_NUMERIC ? SQL_C_CHAR : 0);
  }
  return bBindInput(pBuffer, nIndex, nSqlType, pStatus);
}

bool CTableSQLServer::bBindText(CColumnValue *pBuffer, int nIndex, int32_t nSqlType, int32_t nLongSqlType,
                                int64_t nLimit, CErrorStatus *pStatus) {
  const OdbcHandle hStmt = pServerStatement()->hGetStmt();
  CSharedString text;
  bool bTextNull = false;
  if (!bTextOfValue(*pBuffer, text, &bTextNull, m_pCnx, pStatus)) return false;
  try {
    // The text has to outlive this call, since the driver reads it at execution or asks for it
    // afterwards. m_atExecution keeps it until the next run clears the list.
    m_atExecution.push_back(SAtExecution{nIndex, text});
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  SAtExecution &kept = m_atExecution.back();
  const int64_t nUnits = kept.wide.nGetLength();
  if (nUnits > nLimit) {
    // Long texts go at execution, as a long type (the only one FreeTDS
    // takes there), from their UTF-16 copy.
    void *pToken = reinterpret_cast<void *>(static_cast<intptr_t>(nIndex) + 1);
    return m_pCnx->bBindParameter(pStatus, hStmt, nIndex, nLongSqlType, pToken, &gnDataAtExecLength,
                                  static_cast<uint64_t>(nUnits), 0, kParamInput, 0, SQL_C_WCHAR);
  }
  // A short text is complete at binding; index -1 takes its entry out of the search in
  // bSetParametersValues while the entry still keeps the characters alive.
  kept.nBinding = -1;
  // The indicator counts bytes, the column size characters: "abc" is bound with length 6 and size
  // 3. An empty text has length 0 but size 1.
  int64_t *pLength = pCell(nUnits * 2, pStatus);
  return pLength && m_pCnx->bBindParameter(pStatus, hStmt, nIndex, nSqlType, const_cast<char16_t *>(kept.wide.pszGet()),
                                           pLength, static_cast<uint64_t>(std::max<int64_t>(nUnits, 1)), nUnits * 2,
                                           kParamInput, 0, SQL_C_WCHAR);
}

bool CTableSQLServer::bBindInput(CColumnValue *pBuffer, int nIndex, int32_t nSqlType, CErrorStatus *pStatus) {
  const OdbcHandle hStmt = pServerStatement()->hGetStmt();
  const CTypedValue &held = pBuffer->GetHeldValue();
  const int nHostType = held.nGetType();
  switch (nSqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: {
      // Every text goes in UTF-16 (an 8-bit host text never in the driver's
      // own 8-bit set), from a copy of its own that lives until the
      // execution is over.
      const bool bWide = nSqlType == SQL_WVARCHAR || nSqlType == SQL_WLONGVARCHAR;
      // A long type whose text is short is bound as the matching variable-length type; bBindText
      // returns to the long type once the text exceeds the limit given with it.
      const int32_t nShortType = nSqlType == SQL_LONGVARCHAR    ? SQL_VARCHAR
                                 : nSqlType == SQL_WLONGVARCHAR ? SQL_WVARCHAR
                                                                : nSqlType;
      return bBindText(pBuffer, nIndex, nShortType, bWide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR,
                       bWide ? kLongWideChars : kLongNarrowChars, pStatus);
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      uint32_t nBytes = pBuffer->nGetDataSize();
      if (nBytes <= kLongBinaryBytes) {
        // Short binaries with their data (FreeTDS takes data at execution
        // only for the long types, and a short value needs none).
        static uint8_t kNothing = 0;
        void *pData = const_cast<void *>(pBuffer->pGetData());
        int64_t *pLength = pCell(nBytes, pStatus);
        // An empty binary may have no data pointer, so the address of a static byte stands in for
        // it; the length cell of 0 keeps that byte from being read.
        return pLength && m_pCnx->bBindParameter(pStatus, hStmt, nIndex, nSqlType, pData ? pData : &kNothing,
                                                 pLength, std::max<uint32_t>(nBytes, 1), nBytes, kParamInput);
      }
      void *pToken = reinterpret_cast<void *>(static_cast<intptr_t>(nIndex) + 1);
      return m_pCnx->bBindParameter(pStatus, hStmt, nIndex, SQL_LONGVARBINARY, pToken, &gnDataAtExecLength,
                                    std::max<uint32_t>(nBytes, 1), 0, kParamInput);
    }
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
      void *pBind = nullptr;
      uint32_t nSize = 0;
      pBuffer->BeforeWrite(pStatus);
      if (pBuffer->nGetBindSqlType() != 0 && pBuffer->bGetBindBuffer(&pBind, &nSize, pStatus) && pBind) {
        // SQL_NTS tells the driver that the decimal's buffer is a terminated text, so its length
        // is not counted here.
        int64_t *pLength = pCell(SQL_NTS, pStatus);
        return pLength && m_pCnx->bBindParameter(pStatus, hStmt, nIndex, pBuffer->nGetBindSqlType(), pBind, pLength,
                                                 nSize, nSize, kParamInput);
      }
      break;
    }
    default:
      break;
  }
  // A decimal whose preparation reported an error stops here and is not sent in another form. One
  // that merely has no bind buffer goes on, by its host type, to the number or the text binding.
  if (pStatus && !pStatus->bIsEmpty()) return false;
  if (bIsIntegerHostType(nHostType) || bIsFloatHostType(nHostType)) {
    // Numbers in a cell of the C type's own width (a 1-byte host value is
    // never read as two).
    CTypedValue value;
    if (!pBuffer->bGetValue(value, pStatus)) return false;
    int64_t nInteger = 0;
    bool bUnsignedBig = false;
    int64_t *pData = pCell(0, pStatus);
    int64_t *pLength = pCell(0, pStatus);
    if (!pData || !pLength) return false;
    int32_t nType = SQL_DOUBLE;
    if (bIntegerOf(value, &nInteger, &bUnsignedBig) && !bUnsignedBig) {
      // The smallest fitting type is chosen by value, not by host type: 300 goes as SMALLINT in 2
      // bytes, 40000 as INTEGER in 4 because it exceeds 32767, and 3000000000 as BIGINT in 8.
      nType = nInteger >= INT16_MIN && nInteger <= INT16_MAX   ? SQL_SMALLINT
              : nInteger >= INT32_MIN && nInteger <= INT32_MAX ? SQL_INTEGER
                                                               : SQL_BIGINT;
      if (nType == SQL_SMALLINT) {
        const int16_t v = static_cast<int16_t>(nInteger);
        std::memcpy(pData, &v, 2);
      } else if (nType == SQL_INTEGER) {
        const int32_t v = static_cast<int32_t>(nInteger);
        std::memcpy(pData, &v, 4);
      } else {
        std::memcpy(pData, &nInteger, 8);
      }
    } else {
      // Floats come here, and so do integers flagged as too big for a signed 64-bit value; these
      // travel as a double, with the rounding that brings.
      CTypedValue real(value);
      if (real.nConvertTo(kHostReal8) >= abi::kHostFailureFloor) return bRefuse(nHostType, kHostReal8, pStatus);
      std::memcpy(pData, real.pGetStorage(), 8);
    }
    *pLength = nStorageWidth(nType);
    // The sizes are decimal digits, such as 5 for a SMALLINT, while the last length is the C width
    // in bytes that was just put in the length cell.
    return m_pCnx->bBindParameter(pStatus, hStmt, nIndex, nType, pData, pLength,
                                  static_cast<uint64_t>(nDefaultOutputSize(nType)), *pLength, kParamInput);
  }
  // Every other type travels as its text, which the server converts.
  return bBindText(pBuffer, nIndex, SQL_WVARCHAR, SQL_WLONGVARCHAR, kLongWideChars, pStatus);
}

bool CTableSQLServer::bBindOutput(CColumnValue *pBuffer, CStatementParam *pParam, int nIndex, int32_t nSqlType,
                                  int32_t nDirection, CErrorStatus *pStatus) {
  const OdbcHandle hStmt = pServerStatement()->hGetStmt();
  const CTypedValue &held = pBuffer->GetHeldValue();
  const int nHostType = held.nGetType();
  const bool bNull = held.bIsNull() || held.bIsUntyped();
  // Direction 4 is the return value, which has no input part; its previous content is not sent.
  const bool bIn = (nDirection & kParamInput) != 0 && nDirection != 4;
  try {
    m_outputs.emplace_back();
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  SOutput &kept = m_outputs.back();
  kept.pBuffer.reset(pBuffer);
  // Integers and floats into the value's own storage when its width is the
  // C type's; a float's C type follows its storage (4 or 8 bytes), whichever
  // float SQL type the server is told.
  const bool bFloatSql = nSqlType == SQL_REAL || nSqlType == SQL_FLOAT || nSqlType == SQL_DOUBLE;
  const bool bFloatHost = bIsFloatHostType(nHostType);
  // A 4-byte host float gives width 4 even if the server is told SQL_FLOAT, whose own width is 8;
  // the driver would otherwise write 8 bytes into 4.
  const int nWidth = bFloatHost && bFloatSql ? (nHostType == kHostReal4 ? 4 : 8) : nStorageWidth(nSqlType);
  if (nWidth > 0 && (bIsIntegerHostType(nHostType) || bFloatHost) && bFloatHost == bFloatSql) {
    auto *pStorage = static_cast<uint8_t *>(const_cast<void *>(pBuffer->pGetData()));
    // The driver writes straight into this memory, so its size must match exactly. A 2-byte
    // integer declared as SQL_INTEGER fails the test, 2 against 4, and goes through a text buffer.
    if (pStorage && pBuffer->nGetTransferMode() == CColumnValue::kModeValue &&
        pBuffer->nGetDataSize() == static_cast<uint32_t>(nWidth)) {
      kept.eKind = SOutput::kStorage;
      // The cell serves both directions: before the call it tells the driver whether an input
      // value is present, after it the driver leaves the length or the NULL mark for
      // bFinishResults.
      kept.pnIndicator = pCell(bIn && !bNull ? nWidth : SQL_NULL_DATA, pStatus);
      const int32_t nCType = !bFloatHost ? 0 : nWidth == 4 ? SQL_C_FLOAT : SQL_C_DOUBLE;
      return kept.pnIndicator && m_pCnx->bBindParameter(pStatus, hStmt, nIndex, nSqlType, pStorage, kept.pnIndicator,
                                                        static_cast<uint64_t>(nDefaultOutputSize(nSqlType)), nWidth,
                                                        nDirection, 0, nCType);
    }
  }
  // Decimals through the query item's text buffer.
  if ((nSqlType == SQL_DECIMAL || nSqlType == SQL_NUMERIC) && nHostType == kHostNumeric) {
    // An input/output decimal has to put its present value into the bind buffer first; a pure
    // output has nothing to send.
    if (bIn) pBuffer->BeforeWrite(pStatus);
    void *pBind = nullptr;
    uint32_t nSize = 0;
    if (pBuffer->nGetBindSqlType() != 0 && pBuffer->bGetBindBuffer(&pBind, &nSize, pStatus) && pBind) {
      kept.eKind = SOutput::kDecimal;
      kept.pnIndicator = pCell(bIn && !bNull ? SQL_NTS : SQL_NULL_DATA, pStatus);
      return kept.pnIndicator && m_pCnx->bBindParameter(pStatus, hStmt, nIndex, pBuffer->nGetBindSqlType(), pBind,
                                                        kept.pnIndicator, nSize, nSize, nDirection);
    }
    if (pStatus && !pStatus->bIsEmpty()) return false;
  }
  // Everything else as UTF-16 text into a buffer of its own, as long as the
  // declared size (else the source column's, else the default) or the input.
  CSharedString text;
  // For a pure output the text is not read and the flag keeps the value's own null state; bIn is
  // tested wherever the flag is used, so no old value is sent.
  bool bTextNull = bNull;
  if (bIn && !bTextOfValue(*pBuffer, text, &bTextNull, m_pCnx, pStatus)) return false;
  int64_t nSize = pParam->nGetDeclaredSize();
  if (nSize <= 0) {
    if (bIsTextSqlType(nSqlType) || nSqlType == 0) {
      abi::IHostColumnDesc *pSource = pBuffer->pGetSourceDesc();
      nSize = pSource && pSource->nGetSize() > 0 ? pSource->nGetSize() : kDefaultOutputChars;
    } else {
      nSize = nDefaultOutputSize(nSqlType);
      if (nSize <= 0) nSize = kDefaultOutputChars;
    }
  }
  const int64_t nInput = bIn && !bTextNull ? text.nGetLength() : 0;
  // An input longer than the declared size widens the buffer: with 10 declared and an input of 25
  // units the size is 25, the buffer 26 units with its terminator, and the length given to the
  // driver 52 bytes.
  nSize = std::max<int64_t>(std::max<int64_t>(nSize, nInput), 1);
  kept.eKind = SOutput::kText;
  kept.nTextUnits = nSize + 1;
  // The buffer starts filled with zeros, so it is terminated after the input is copied and even
  // when the driver writes nothing.
  kept.pText.reset(new (std::nothrow) char16_t[static_cast<size_t>(kept.nTextUnits)]());
  if (!kept.pText) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (nInput > 0) std::memcpy(kept.pText.get(), text.pszGet(), static_cast<size_t>(nInput) * 2);
  // The indicator counts bytes, the input's whole length.
  kept.pnIndicator = pCell(bIn && !bTextNull ? nInput * 2 : SQL_NULL_DATA, pStatus);
  int32_t nDigits = 0;
  if (nSqlType == SQL_TYPE_TIMESTAMP) nDigits = 3;
  int nPrecision = 0;
  int nScale = 0;
  // A decimal sent as text needs its scale stated, or the server would take it with no decimals;
  // the scale comes from the value when it knows one.
  if ((nSqlType == SQL_DECIMAL || nSqlType == SQL_NUMERIC) && pBuffer->bGetPrecisionScale(&nPrecision, &nScale))
    nDigits = nScale;
  return kept.pnIndicator && m_pCnx->bBindParameter(pStatus, hStmt, nIndex, nSqlType, kept.pText.get(),
                                                    kept.pnIndicator, static_cast<uint64_t>(nSize),
                                                    kept.nTextUnits * 2, nDirection, nDigits, SQL_C_WCHAR);
}

// ---- Generated keys -----------------------------------------------------------------------

bool CTableSQLServer::bReadGeneratedKey(intptr_t nReserved, uint32_t nFlags, CErrorStatus *pStatus) {
  // With a host key the caller has given the identifier itself, so there is nothing to read back.
  if (nFlags & kWriteHostKey) return true;
  CItemValueBase *pAutoId = m_pRecord ? m_pRecord->pGetAutoIdItem() : nullptr;
  if (!pAutoId) return true;
  if (m_nIdentityState == 1) {
    CTypedValue value;
    value.SetInt8(m_nIdentity);
    // The number was read within the INSERT's own batch, so no further query is needed, and other
    // sessions' inserts cannot change the answer.
    return pAutoId->bWriteValue(value, 0, pStatus);
  }
  // No identity in the batch: the value 0x200 wrote stays the row's.
  if (m_nIdentityState == 0 && m_bWritesNextValue) return true;
  // Reached when the read-back failed or was not made, state -1, or when it answered NULL and no
  // next value had been written.
  return CTableSQL::bReadGeneratedKey(nReserved, nFlags, pStatus);
}

// ---- Copies -------------------------------------------------------------------------------

bool CTableSQLServer::bCopyFrom(intptr_t nContext, const CTableSQL &source, void *pCloneMap, intptr_t nValue1,
                                intptr_t nValue2) {
  try {
    // The pair is recorded before the base copies its parts, so that a part referring back to this
    // table finds the copy in the map. A pair already present is left alone.
    if (pCloneMap && !pFindClone(pCloneMap, &source)) RecordClonePair(pCloneMap, &source, this);
  } catch (...) {
    return false;
  }
  if (!CTableSQL::bCopyFrom(nContext, source, pCloneMap, nValue1, nValue2)) return false;
  // The copy uses the same connection as its source and does not clone it. A source of another
  // class leaves the connection as it was.
  if (const auto *pSource = dynamic_cast<const CTableSQLServer *>(&source)) m_pCnx = pSource->m_pCnx;
  return true;
}

CTableSQL *CTableSQLServer::pClone(intptr_t nContext, void *pCloneMap, intptr_t nValue1, intptr_t nValue2) {
  CTableSQL *pCopy = nullptr;
  try {
    pCopy = new CTableSQLServer;  // its constructor allocates too
  } catch (const std::bad_alloc &) {
    // Null tells the caller that no copy was made; the lack of memory does not leave this method
    // as an exception.
    return nullptr;
  }
  return pCloneInto(pCopy, nContext, pCloneMap, nValue1, nValue2);
}

}  // namespace rurir
