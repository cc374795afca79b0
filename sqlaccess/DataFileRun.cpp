// The data file's statement runner, through which every table-level
// statement and every write goes: building and running a statement of a
// kind, the row count of single-record writes, the classification of a
// server failure (with the duplicate-key probe and the CREATE TABLE retry
// with long types), the generated key, and the write told to the tables of
// the file and to the other data files. Also the table-level operations
// built on it: create, drop, delete all, open or create.
#include <new>
#include <string_view>

#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "foundation/SharedString.h"
#include "foundation/TString.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/Filter.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/MaxValueQuery.h"
#include "sqlaccess/RowData.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// The end of a batch that reads back how many rows its DML touched (the
// SQL table's UPDATE and DELETE of one record on SQL Server).
constexpr std::u16string_view kRowCountQuery = u"SELECT @@ROWCOUNT";

// Error of a single-record write that would change several rows.
constexpr int32_t kErrorRecordNotModifiable = 80;

// The texts that make a single-record write undoable. Inside a host
// transaction a savepoint, outside it a transaction of the write's own. SQL
// Server's forms; the others are the standard ones (only SQL Server batches
// carry the row count today, so only its forms are sent).
enum class EGuardStep { kBegin, kKeep, kUndo, kUndoAfterFailure };

const char16_t *pszGuardText(const CCnx *pCnx, bool bSavepoint, EGuardStep step) {
  const bool bSqlServer = pCnx && pCnx->eGetDbmsKind() == DBMS_SQLSERVER;
  if (bSavepoint) {
    switch (step) {
      case EGuardStep::kBegin: return bSqlServer ? u"SAVE TRANSACTION KVROWWRITE" : u"SAVEPOINT KVROWWRITE";
      case EGuardStep::kKeep: return bSqlServer ? nullptr : u"RELEASE SAVEPOINT KVROWWRITE";
      case EGuardStep::kUndo:
      case EGuardStep::kUndoAfterFailure:
        return bSqlServer ? u"ROLLBACK TRANSACTION KVROWWRITE" : u"ROLLBACK TO SAVEPOINT KVROWWRITE";
    }
  }
  switch (step) {
    case EGuardStep::kBegin: return bSqlServer ? u"BEGIN TRANSACTION" : u"BEGIN";
    case EGuardStep::kKeep: return bSqlServer ? u"COMMIT TRANSACTION" : u"COMMIT";
    case EGuardStep::kUndo: return bSqlServer ? u"ROLLBACK TRANSACTION" : u"ROLLBACK";
    // A failed statement may have ended the transaction already.
    case EGuardStep::kUndoAfterFailure:
      return bSqlServer ? u"IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION" : u"ROLLBACK";
  }
  return nullptr;
}

// The statement's handle goes back; what a close that still succeeded met on
// the way (a cursor already closed) is no error of the write.
bool bCloseStatement(CStatementSQL &statement, CErrorStatus *pStatus) {
  CErrorStatus scratch;
  if (statement.bClose(&scratch)) return true;
  // After a driver fault the close is refused without a word: the fault's
  // own report stands.
  if (pStatus && !scratch.bIsEmpty()) pStatus->TakeFrom(scratch);
  return false;
}

// A count read as text; false when it is none.
bool bParseCount(const CTypedValue &value, int64_t *pnCount) {
  if (value.bIsNull()) return false;
  CSharedString text;
  if (value.nGetAsText(text) >= 100) return false;
  const char16_t *p = text.pszGet();
  while (*p == u' ') ++p;
  if (*p < u'0' || *p > u'9') return false;
  int64_t n = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    if (n > (INT64_MAX - 9) / 10) return false;
    n = n * 10 + (*p - u'0');
  }
  *pnCount = n;
  return true;
}

std::u16string_view TrimEnd(std::u16string_view text) {
  while (!text.empty() && (text.back() == u' ' || text.back() == u';')) text.remove_suffix(1);
  return text;
}

std::u16string_view TrimStart(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u';')) text.remove_prefix(1);
  return text;
}

// How a write's batch reads back its row count: not at all (0), as its last
// statement (1), or followed by the identity switch that a write with the
// host's identity is wrapped in (2; its later results must still be read).
int nRowCountPlacement(const char16_t *pszText) {
  if (!pszText) return 0;
  const std::u16string_view text = TrimEnd(pszText);
  const size_t nAt = text.rfind(kRowCountQuery);
  if (nAt == std::u16string_view::npos) return 0;
  const std::u16string_view rest = TrimStart(text.substr(nAt + kRowCountQuery.size()));
  if (rest.empty()) return 1;
  constexpr std::u16string_view kSwitch = u"SET IDENTITY_INSERT ";
  constexpr std::u16string_view kOff = u" OFF";
  const bool bSwitchOff = rest.size() > kSwitch.size() + kOff.size() && rest.substr(0, kSwitch.size()) == kSwitch &&
                          rest.substr(rest.size() - kOff.size()) == kOff;
  return bSwitchOff ? 2 : 0;
}

}  // namespace

CStatementText *CDataFile::pNewStatementText() {
  CDriverServices *pServices = pGetDriverServices();
  CStatementText *pText = pServices ? pServices->pNewStatementText(m_pCnx.get()) : nullptr;
  return pText ? pText : new (std::nothrow) CStatementText(m_pCnx.get());
}

// ---- Running a statement of a kind ----

bool CDataFile::bRunStatementKind(CTableSQL *pTable, int32_t nKind, uint32_t nFlags, CRowData *pPreviousRow,
                                  CErrorStatus *pStatus) {
  m_bLastRunFoundNoRow = 0;
  if (!pTable) {
    RaiseFileError(pStatus, 0, IEPlace{kDataFileRunUnit, kPlaceRunNoStatement}, m_pCnx.get(), kErrorInternal,
                   CMessageArgs(), pszGetReportName());
    return false;
  }
  pTable->Close();
  StatementTextPtr text(pNewStatementText());
  if (!text) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (!pTable->bBuildStatementOfKind(nKind, text.get(), nFlags, pStatus)) return false;
  // A fresh text is never prepared already, whatever the write's flags say.
  const uint32_t nRunFlags = nFlags & ~static_cast<uint32_t>(kPreparedAlready);
  int nCountPlacement = 0;
  if ((nKind == kKindUpdate || nKind == kKindDelete) && !text->bIsEmpty()) {
    const char16_t *pszExpanded = text->pszGetExpandedText(pStatus);
    if (!pszExpanded) return false;
    nCountPlacement = nRowCountPlacement(pszExpanded);
  }
  int nOutcome = 1;
  if (nCountPlacement != 0) {
    nOutcome = nRunCountedWrite(*pTable, *text, nRunFlags, nCountPlacement == 2, pStatus);
    // The table shows the write it ran, not the last guard text.
    if (pTable->pGetStatementText() != text.get()) pTable->SetStatementText(text.get());
  } else if (!pTable->bRequery(nRunFlags, 0, pStatus))
    nOutcome = 0;
  if (nOutcome < 0) return false;
  if (nOutcome == 0 && !bClassifyFailure(*pTable, nKind, pStatus)) return false;
  if (nKind == kKindInsert && !bReadKeyAfterInsert(*pTable, nFlags, pStatus)) return false;
  if (nKind == kKindUpdate && !pTable->bCopyGeneratedKey(0, nFlags, pStatus)) return false;
  if (nKind != kKindSelect) {
    m_pWritePrevious = pPreviousRow;
    OnRowsWritten(nKind, pTable, nFlags, 0, pStatus);
    // The data-access object passes the write on to its other data files;
    // they find the row's previous values here while it does.
    if (m_pListener) m_pListener->BroadcastToDataFiles(this, nKind, pTable, nFlags, pStatus);
    m_pWritePrevious = nullptr;
  }
  return true;
}

bool CDataFile::bRunGuard(CTableSQL &table, bool bSavepoint, int nStep, CErrorStatus *pStatus) {
  const char16_t *pszText = pszGuardText(m_pCnx.get(), bSavepoint, static_cast<EGuardStep>(nStep));
  if (!pszText) return true;
  StatementTextPtr text(pNewStatementText());
  if (!text) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  try {
    text->AppendText(pszText);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  text->SetStatementKind(kStatementOther);
  // Sent on the write's own statement, so that it reaches the connection
  // handle the DML runs on (never through the nested-transaction chain).
  const bool bDone = table.bRunText(text.get(), 0, 0, nullptr, pStatus);
  return bCloseStatement(*table.pGetStatement(), bDone ? pStatus : nullptr) && bDone;
}

int CDataFile::nRunCountedWrite(CTableSQL &table, CStatementText &dml, uint32_t nFlags, bool bResultsAfterCount,
                                CErrorStatus *pStatus) {
  CStatementSQL *pStatement = table.pGetStatement();
  if (!pStatement) {
    RaiseFileError(pStatus, 0, IEPlace{kDataFileRunUnit, kPlaceRunNoStatement}, m_pCnx.get(), kErrorInternal,
                   CMessageArgs(), pszGetReportName());
    return -1;
  }
  const bool bSavepoint = m_pCnx && m_pCnx->bInTransaction();
  if (!bRunGuard(table, bSavepoint, static_cast<int>(EGuardStep::kBegin), pStatus)) return 0;
  table.SetStatementText(&dml);
  int64_t nRows = -1;
  const bool bExecuted = table.bRequery(nFlags, 0, pStatus);
  bool bRan = bExecuted && pStatement->bSkipToResultWithColumns(IEPlace{kDataFileRunUnit, kPlaceRunRowCount}, pStatus);
  if (bRan) {
    CTypedValue count;
    bRan = table.bGetColumnText(count, 0, pStatus);
    if (bRan && !bParseCount(count, &nRows)) {
      RaiseFileError(pStatus, 0, IEPlace{kDataFileRunUnit, kPlaceRunRowCount}, m_pCnx.get(), kErrorInternal,
                     CMessageArgs(), pszGetReportName());
      bRan = false;
    }
  }
  // The statements after the count (the identity switch going off) run only
  // as their results are read.
  for (bool bMore = bResultsAfterCount; bRan && bMore;)
    bRan = pStatement->bNextResult(&bMore, IEPlace{kDataFileRunUnit, kPlaceRunBatchEnd}, pStatus);
  bRan = bCloseStatement(*pStatement, bRan ? pStatus : nullptr) && bRan;
  if (!bRan) {
    // A batch that ran may have left its identity switch on (the failed
    // execution itself is the table's to undo).
    if (bExecuted) table.AfterFailedBatch();
    // The write's own error stays the one reported.
    CErrorStatus scratch;
    bRunGuard(table, bSavepoint, static_cast<int>(EGuardStep::kUndoAfterFailure), &scratch);
    return 0;
  }
  if (nRows > 1) {
    CErrorStatus scratch;
    bRunGuard(table, bSavepoint, static_cast<int>(EGuardStep::kUndo), &scratch);
    RaiseFileError(pStatus, 0, IEPlace{kDataFileRunUnit, kPlaceRunSeveralRows}, m_pCnx.get(),
                   kErrorRecordNotModifiable, CMessageArgs(pszGetReportName()), pszGetReportName());
    return -1;
  }
  if (!bRunGuard(table, bSavepoint, static_cast<int>(EGuardStep::kKeep), pStatus)) return 0;
  if (nRows == 0) {
    m_bLastRunFoundNoRow = 1;
    RaiseFileError(pStatus, 0, IEPlace{kDataFileRunUnit, kPlaceRunRowNotFound}, m_pCnx.get(),
                   kErrorTableRowNotFound, CMessageArgs(pszGetReportName()), pszGetReportName());
    return -1;
  }
  return 1;
}

// ---- Failures ----

bool CDataFile::bClassifyFailure(CTableSQL &table, int32_t nKind, CErrorStatus *pStatus) {
  const int32_t nClass = nGetNativeErrorClass(pStatus);
  switch (nClass) {
    case 0:
      return nKind == kKindCreateTable && bRetryCreateWithLongTypes(table, pStatus);
    case 1:
    case 2:
    case 4:
    case 7:
      pStatus->SetCode(nClass);
      return false;
    case 3:
    case 8: {
      CItemValueBase *pItem = nullptr;
      if (nClass == 3) {
        pItem = pFindDuplicateItem(nKind);
      } else if (m_pRecord) {
        for (int i = 0; i < m_pRecord->nGetItemCount() && !pItem; ++i) {
          CItemValueBase *p = m_pRecord->pGetItem(i);
          if (p->bIsCompositeKey()) break;
          CTypedValue value;
          CErrorStatus scratch;
          if (!p->pGetColumn()->bIsNullable() && p->bGetValue(value, &scratch) && value.bIsNull()) pItem = p;
        }
      }
      pStatus->SetCode(nClass);
      if (pItem) {
        try {
          pStatus->SetFileAndItem(pszGetReportName(), pItem->pszGetColumnName());
        } catch (const std::bad_alloc &) {
          // The code stands without the names.
        }
      }
      return false;
    }
    default:
      return false;
  }
}

CItemValueBase *CDataFile::pFindDuplicateItem(int32_t nKind) {
  if (!m_pRecord) return nullptr;
  CDriverServices *pServices = pGetDriverServices();
  // The probe runs on a table of its own and a status of its own: whatever
  // it meets, the duplicate-key error stays the one reported.
  const TableSQLPtr probe(pServices ? pServices->pNewTableSQL(this, nullptr) : nullptr);
  if (!probe) return nullptr;
  for (int i = 0; i < m_pRecord->nGetItemCount(); ++i) {
    CItemValueBase *pItem = m_pRecord->pGetItem(i);
    if (pItem->bIsCompositeKey()) break;
    if (!pItem->pGetColumn()->bIsUniqueKey()) continue;
    CErrorStatus scratch;
    if (nKind != kKindInsert && !pItem->bIsModified(&scratch)) continue;
    CTypedValue value;
    if (!pItem->bGetValue(value, &scratch) || value.bIsNull()) continue;
    if (!probe->bSetFilter(pItem->pszGetColumnName(), &value, 1, &value, 1, nullptr, &scratch)) continue;
    StatementTextPtr condition(pNewStatementText());
    StatementTextPtr text(pNewStatementText());
    if (!condition || !text || !probe->pGetFilter()) continue;
    bool bUnconditional = false;
    if (!probe->pGetFilter()->bApplyToStatement(*condition, nullptr, &bUnconditional, &scratch) || bUnconditional)
      continue;
    try {
      text->AppendText(u"SELECT COUNT(*) FROM ");
      text->AppendText(m_sTableName.pszGet());
      text->AppendText(u" WHERE ");
      if (!text->bAppendStatement(*condition, false, &scratch)) continue;
      text->SetStatementKind(kStatementSelect);
    } catch (const std::bad_alloc &) {
      continue;
    }
    CTypedValue count;
    int64_t nCount = 0;
    const bool bRead = probe->bRunText(text.get(), 0, 0, nullptr, &scratch) &&
                       probe->bGetColumnText(count, 0, &scratch) && bParseCount(count, &nCount);
    probe->Close();
    CErrorStatus closing;
    if (probe->pGetStatement()) probe->pGetStatement()->bClose(&closing);
    if (bRead && nCount > 0) return pItem;
  }
  return nullptr;
}

bool CDataFile::bRetryCreateWithLongTypes(CTableSQL &table, CErrorStatus *pStatus) {
  CCnx *pCnx = m_pCnx.get();
  CStatementText *pFailed = table.pGetStatementText();
  if (!pCnx || !pFailed) return false;
  const int32_t nLimit8 = pCnx->nGetMaxVarcharLength();
  const int32_t nLimitWide = pCnx->nGetMaxNVarcharLength();
  if (nLimit8 < 0 && nLimitWide < 0) return false;
  // SQL Server has no CLOB: its long types are the type-name map's.
  const char16_t *pszLong8 = pCnx->pszGetLongTextTypeName();
  const char16_t *pszLongWide = pCnx->pszGetLongNTextTypeName();
  if (pCnx->eGetDbmsKind() == DBMS_SQLSERVER) {
    if (CSqlTypeNameMap *pMap = pCnx->pGetTypeNameMap()) {
      if (CSqlTypeNameEntry *pEntry = pMap->pFindEntry(15)) pszLong8 = pEntry->pszGetText();
      if (CSqlTypeNameEntry *pEntry = pMap->pFindEntry(30)) pszLongWide = pEntry->pszGetText();
    }
  }
  try {
    CErrorStatus scratch;
    const char16_t *pszText = pFailed->pszGetExpandedText(&scratch);
    if (!pszText) return false;
    CTString sFirst(pszText);
    CTString sSecond;
    bool bReplaced = nLimit8 >= 0 && bReplaceOversizedTypes(sFirst.pszGet(), pCnx->pszGetVarcharTypeName(), nLimit8,
                                                            pszLong8, sFirst);
    if (nLimitWide >= 0 && bReplaceOversizedTypes(sFirst.pszGet(), pCnx->pszGetNVarcharTypeName(), nLimitWide,
                                                  pszLongWide, sSecond)) {
      sFirst = std::move(sSecond);
      bReplaced = true;
    }
    if (!bReplaced) return false;
    StatementTextPtr retry(pNewStatementText());
    if (!retry) return false;
    retry->AppendText(sFirst.pszGet());
    retry->SetStatementKind(kStatementKind6);
    if (!table.bRunText(retry.get(), 0, 0, nullptr, pStatus)) return false;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (pStatus) pStatus->Reset();
  return true;
}

// ---- The generated key ----

bool CDataFile::bReadKeyAfterInsert(CTableSQL &table, uint32_t nFlags, CErrorStatus *pStatus) {
  // Inside a host transaction the row goes with it: a failed read-back
  // fails the insert, which the host may roll back.
  if (m_pCnx && m_pCnx->bInTransaction()) return table.bReadGeneratedKey(0, nFlags, pStatus);
  // Autocommit stored the row: a failure here would make the host retry
  // and store it twice. The fallback reads the key; failing that, the item
  // keeps the value written.
  CErrorStatus scratch;
  if (table.bReadGeneratedKey(0, nFlags, &scratch)) return true;
  CItemValueBase *pAutoId = m_pRecord ? m_pRecord->pGetAutoIdItem() : nullptr;
  const MaxValueQueryPtr query = MaxValueQueryPtr::Adopt(pAutoId ? pGetAutoIdQuery(nullptr) : nullptr);
  CTypedValue value;
  CErrorStatus fallback;
  if (query && query->bGetMaxValue(this, pAutoId, &fallback, value) && !value.bIsNull())
    pAutoId->bWriteValue(value, 0, &fallback);
  return true;
}

// ---- Telling a write ----

void CDataFile::OnRowsWritten(int32_t nKind, CTableSQL *pTable, uint32_t nFlags, uint32_t, CErrorStatus *pStatus) {
  if (m_nReservedFlag & 2) return;
  if (!m_pResultHolder && !(m_nReservedFlag & 1)) return;
  ApplyWrite(nKind, pTable, nFlags, pStatus);
}

void CDataFile::NotifyPosition(int32_t nKind, CTableSQL *pTable, uint32_t nFlags, CErrorStatus *pStatus) {
  // The announcing file runs the write now: its row before an UPDATE names
  // the row here too.
  CDataFile *pSource = pTable ? pTable->pGetDataFile() : nullptr;
  CRowData *const pKept = m_pWritePrevious;
  m_pWritePrevious = pSource && pSource != this ? pSource->m_pWritePrevious : nullptr;
  ApplyWrite(nKind, pTable, nFlags, pStatus);
  m_pWritePrevious = pKept;
}

void CDataFile::ApplyWrite(int32_t nKind, CTableSQL *pTable, uint32_t nFlags, CErrorStatus *pStatus) {
  CRecord *pWriter = pTable && pTable->pGetRecord() ? pTable->pGetRecord() : m_pRecord.get();
  CRowData *pRow = pWriter ? pWriter->pGetCurrentRow() : nullptr;
  // The row before an UPDATE names the row where its id follows its image.
  const CRowData *pKeyRow = m_pWritePrevious ? m_pWritePrevious : pRow;
  CCachedResult *pHolder = m_pResultHolder.get();
  int64_t nSlot = -1;
  if (pRow) {
    switch (nKind) {
      case kKindUpdate:
        if (m_pRegistry1)
          m_pRegistry1->nApplyRowEvent(kRowEventModified, pRow, pKeyRow, false, pStatus);
        if (pTable && !pTable->bCopyGeneratedKey(0, nFlags, pStatus)) return;
        if (pHolder && pHolder->bIsFilled()) nSlot = pHolder->nReplaceRow(pRow, pKeyRow, pStatus);
        break;
      case kKindInsert:
        if (pHolder) nSlot = pHolder->nAddRow(pRow, pStatus);
        break;
      case kKindDelete:
        if (m_pRegistry1) {
          const int64_t n = m_pRegistry1->nFindRow(pKeyRow->pGetKey());
          if (n >= 0) m_pRegistry1->SetState(n, kRegistryRowDeleted);
        }
        if (pHolder && pHolder->bIsFilled()) {
          nSlot = pHolder->nMarkDeleted(pKeyRow);
          // A record laid out otherwise (another data file's) matches no
          // held image: the row its identifying values name goes.
          CRecordCache *pHeld = pHolder->pGetFilledCache();
          if (nSlot < 0 && pHeld && pWriter) {
            nSlot = nFindHeldRowOf(*pHeld, *pWriter, pStatus);
            if (nSlot >= 0) pHeld->SetState(nSlot, kRowDeleted);
          }
        }
        break;
      default:
        break;
    }
  }
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  while (m_tables.bNext(&nPosition, &pValue, nullptr)) {
    const RefPtr<CRefObject> held = RefPtr<CRefObject>::Adopt(pValue);
    static_cast<CTableSQL *>(pValue)->bApplyRowWrite(nKind, static_cast<int32_t>(nSlot), pTable, nFlags,
                                                     m_pWritePrevious, pStatus);
  }
}

// ---- Table-level operations ----

bool CDataFile::bDropFailed(CErrorStatus *pStatus) {
  // A lock time-out is a failure whatever the table's state.
  if (pStatus && pStatus->nGetCode() == 1) return true;
  // "Does not exist" and a refusal look alike on some servers (a missing
  // table and a missing permission give one native error): the table's
  // presence tells them apart.
  CErrorStatus scratch;
  const TableDescPtr loaded =
      TableDescPtr::Adopt(pNewTableDescByName(m_pDesc ? m_pDesc->pszGetTableName() : u"", kLoadByName, &scratch));
  return loaded != nullptr;
}

bool CDataFile::bCreateTableSql(int32_t bDrop, int32_t bCreate, CErrorStatus *pStatus) {
  ResetState();
  if (!m_pCnx) {
    RaiseFileError(pStatus, 0, IEPlace{kDataFileRunUnit, kPlaceRunNoStatement}, nullptr, kErrorInternal,
                   CMessageArgs(), pszGetReportName());
    return false;
  }
  if (!m_pCnx->bIsConnected() && !m_pCnx->bOpen(pStatus)) return false;
  if (!bEnsureRecord(0, pStatus)) return false;
  const TableSQLPtr table = TableSQLPtr::Adopt(pGetDefaultTable());
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  bool bDone = true;
  if (bDrop && !bRunStatementKind(table.get(), kKindDropTable, 0, nullptr, pStatus)) {
    if (bDropFailed(pStatus))
      bDone = false;
    else if (pStatus)
      pStatus->Reset();
  }
  if (bDone && bCreate) {
    if (pStatus) pStatus->Reset();
    bDone = bRunStatementKind(table.get(), kKindCreateTable, 0, nullptr, pStatus) &&
            bCreateIndexes(table.get(), m_nIndexFlags, pStatus);
    if (bDone) {
      int32_t bExists = 0;
      int32_t bMatches = 0;
      bDone = bVerifyStructure(&bExists, &bMatches, pStatus);
      m_bStructureVerified = bDone && bExists && bMatches ? 1 : 0;
    }
  }
  CloseTableSql(table.get());
  return bDone;
}

bool CDataFile::bDeleteAllSql(CErrorStatus *pStatus) {
  if (!m_pCnx) {
    RaiseFileError(pStatus, 0, IEPlace{kDataFileRunUnit, kPlaceRunNoStatement}, nullptr, kErrorInternal,
                   CMessageArgs(), pszGetReportName());
    return false;
  }
  if (!m_pCnx->bIsConnected() && !m_pCnx->bOpen(pStatus)) return false;
  // A query's rows are deleted one by one: no single DELETE names them.
  if (m_bQuery) return bDeleteAllQueryRows(pStatus);
  ResetState();
  if (!bEnsureRecord(0, pStatus)) return false;
  const TableSQLPtr table = TableSQLPtr::Adopt(pGetDefaultTable());
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  const bool bDone = bRunStatementKind(table.get(), kKindDeleteAll, 0, nullptr, pStatus);
  CloseTableSql(table.get());
  return bDone;
}

bool CDataFile::bCreateTable(intptr_t, int32_t bDropFirst, CErrorStatus *pStatus) {
  RefreshReportName();
  if (bCreateTableSql(bDropFirst, 1, pStatus) && bEnsureRecord(0, pStatus)) {
    m_bOpen = 1;
    return true;
  }
  if (pStatus) pStatus->nSetLevel2();
  return false;
}

bool CDataFile::bDropTable(CErrorStatus *pStatus) {
  RefreshReportName();
  const bool bDone = bCreateTableSql(1, 0, pStatus);
  m_bOpen = 0;
  if (!bDone && pStatus) pStatus->nSetLevel2();
  return bDone;
}

bool CDataFile::bDeleteAll(CErrorStatus *pStatus) {
  RefreshReportName();
  if (bDeleteAllSql(pStatus)) {
    m_bOpen = 0;
    return true;
  }
  if (pStatus) pStatus->nSetLevel2();
  return false;
}

bool CDataFile::bOpenOrCreate(intptr_t nReserved1, intptr_t nReserved2, CErrorStatus *pStatus) {
  RefreshReportName();
  int32_t bExists = 0;
  int32_t bMatches = 0;
  const bool bChecked = bVerifyStructure(&bExists, &bMatches, pStatus);
  m_bStructureVerified = bChecked && bExists && bMatches ? 1 : 0;
  bool bDone;
  if (bExists) {
    bDone = bOpenTable(nReserved1, nReserved2, pStatus);
  } else {
    if (pStatus) pStatus->Reset();
    bDone = bCreateTable(0, 0, pStatus);
  }
  if (!bDone && pStatus) pStatus->nSetLevel2();
  return bDone;
}

}  // namespace rurir
