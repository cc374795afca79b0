// CDataFile: the record writes (add, modify with the insert of a row seen
// deleted, delete) through the statement runner, generated UUID and random
// keys, and re-reading the record's row from the server.
#include <new>

#include "foundation/ErrorStatus.h"
#include "foundation/RandomBytes.h"
#include "foundation/SharedString.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/RowData.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// Column types whose values the module generates on INSERT.
enum : int32_t { kColGeneratedUuid = 35, kColGeneratedRandom = 37 };
// Write flags: keep the record as it is; the client gives the identifier.
enum : uint32_t { kWriteKeepRecord = 0x40, kWriteClientKeys = 0x500, kWriteInsertOfDeleted = 0x100 };
// Hook kinds.
enum : int32_t { kHookRead = 1 };

// The mode a write runs in: 0 and 1 are taken as 2.
int32_t nWriteMode(int32_t nMode) { return nMode == 0 || nMode == 1 ? 2 : nMode; }

}  // namespace

// ---- Generated keys ----

bool CDataFile::bFillGeneratedKeys(CErrorStatus *pStatus) {
  if (!m_pRecord) return true;
  for (int i = 0; i < m_pRecord->nGetItemCount(); ++i) {
    CItemValueBase *pItem = m_pRecord->pGetItem(i);
    const int32_t nType = pItem->nGetTypeCode();
    if (nType != kColGeneratedUuid && nType != kColGeneratedRandom) continue;
    CTypedValue value;
    try {
      if (nType == kColGeneratedUuid) {
        uint8_t abUuid[16];
        GenerateUuidV4(abUuid);
        value.SetType(kHostGuid);
        if (!bSetRawStored(value, abUuid, sizeof abUuid)) {
          CErrorStatus::AddOutOfMemory(pStatus);
          return false;
        }
      } else {
        CSharedBuffer bytes;
        if (FillRandom32(bytes) != 0) {
          CErrorStatus::AddOutOfMemory(pStatus);
          return false;
        }
        value.SetType(kHostBinary32);
        if (!bSetRawStored(value, bytes.pGetBytes(), 32)) {
          CErrorStatus::AddOutOfMemory(pStatus);
          return false;
        }
      }
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    if (!pItem->bWriteValue(value, 0, pStatus)) return false;
  }
  return true;
}

// ---- INSERT ----

bool CDataFile::bInsertRecordSql(uint32_t nFlags, int32_t nMode, CErrorStatus *pStatus) {
  if (!m_pRecord) return false;
  // Values still waiting in the statement's buffers are read now; one that
  // cannot be read is written as NULL.
  for (int i = 0; i < m_pRecord->nGetItemCount(); ++i) {
    CItemValueBase *pItem = m_pRecord->pGetItem(i);
    if (pItem->bIsCompositeKey() || !pItem->bIsUnread()) continue;
    CTypedValue value;
    CErrorStatus scratch;
    if (!pItem->bGetValue(value, &scratch)) pItem->bSetNull(nullptr);
  }
  if (!(nFlags & kWriteClientKeys) && !bFillGeneratedKeys(pStatus)) return false;
  const TableSQLPtr table = TableSQLPtr::Adopt(pGetDefaultTable());
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  table->bSetMode(nMode);
  bool bDone = bRunStatementKind(table.get(), kKindInsert, nFlags, nullptr, pStatus);
  if (bDone) bDone = bRowHookBefore(table.get(), kKindInsert, nMode, 0, 0, pStatus);
  if (table->nGetMode() == 1) CloseTableSql(table.get());
  return bDone;
}

bool CDataFile::bAddRecord(int32_t nFlags, int32_t nMode, CErrorStatus *pStatus) {
  const uint32_t nWriteFlags = static_cast<uint32_t>(nFlags);
  if (!bInsertRecordSql(nWriteFlags, nMode, pStatus)) return false;
  if (bIsRawQuery() || !m_pRecord) return true;
  if (((nWriteFlags & kWriteKeepRecord) || !m_pRecord->bIsSaved()) && !bResetRecord(0, pStatus)) return false;
  if (!(nWriteFlags & kWriteKeepRecord)) {
    // The row just written becomes the registered current row.
    ReplaceRegisteredRow(-1);
    const int32_t nSlot = nRegisterRow(nullptr, pStatus);
    if (nSlot < 0 && pRowToRegister(nullptr)) return false;
    ReplaceRegisteredRow(nSlot);
  }
  return true;
}

// ---- UPDATE ----

bool CDataFile::bModifyRecordAt(uint32_t nRecord, uint32_t nRecordHigh, int32_t nFlags, int32_t nMode,
                                CErrorStatus *pStatus) {
  if (!bCheckNoRecordNumber(nRecord, nRecordHigh, pStatus)) return false;
  if (!m_pRecord || !m_pRecord->pGetTemplateRow()) return false;
  if (m_nRegisteredRow >= 0 && !bLoadRegisteredRow(m_nRegisteredRow, pStatus)) return false;
  CErrorStatus scratch;
  const RowDataPtr previous(m_pRecord->pGetTemplateRow()->pCopy(kRowAll, &scratch));
  if (!previous) return bPassOnFailure(scratch, pStatus);
  const uint32_t nWriteFlags = static_cast<uint32_t>(nFlags);
  if (!bUpdateRecordSql(0, 0, nWriteFlags, nMode, previous.get(), pStatus)) return false;
  if ((nWriteFlags & kWriteKeepRecord) && !bIsRawQuery() && !m_pRecord->bIsSaved()) return bResetRecord(0, pStatus);
  return true;
}

bool CDataFile::bUpdateRecordSql(intptr_t, intptr_t, uint32_t nFlags, int32_t nMode, CRowData *pPreviousRow,
                                 CErrorStatus *pStatus) {
  nMode = nWriteMode(nMode);
  const TableSQLPtr table = TableSQLPtr::Adopt(pGetDefaultTable());
  if (!table || !m_pRecord) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  CRowData *pCurrent = m_pRecord->pGetCurrentRow();
  // Only a row this module saw deleted is inserted again: an UPDATE that
  // finds no row otherwise stays "row not found" (another connection may
  // have deleted it on purpose).
  const bool bSeenDeleted = pCurrent && (pCurrent->nGetState() & kRowDeleted) != 0;
  CErrorStatus scratch;
  CErrorStatus *pUpdateStatus = bSeenDeleted && pStatus ? &scratch : pStatus;
  bool bDone = bRowHookBefore(table.get(), kKindUpdate, nMode, 0, 0, pUpdateStatus) &&
               bRunStatementKind(table.get(), kKindUpdate, nFlags, pPreviousRow, pUpdateStatus);
  if (!bDone && bSeenDeleted)
    bDone = bRunStatementKind(table.get(), kKindInsert, nFlags | kWriteInsertOfDeleted, pPreviousRow, pStatus);
  if (bDone) bDone = bResetRecord(0, pStatus);
  const bool bHook = bRowHookAfter(table.get(), kKindUpdate, nMode, 0, 0, pStatus);
  return bDone && bHook;
}

// ---- DELETE ----

bool CDataFile::bDeleteRecord(uint32_t nRecord, uint32_t nRecordHigh, int32_t nMode, CErrorStatus *pStatus) {
  if (!bCheckNoRecordNumber(nRecord, nRecordHigh, pStatus)) return false;
  if (!m_pRecord) return false;
  if (m_nRegisteredRow >= 0 && !bLoadRegisteredRow(m_nRegisteredRow, pStatus)) return false;
  nMode = nWriteMode(nMode);
  const TableSQLPtr table = TableSQLPtr::Adopt(pGetDefaultTable());
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  bool bDone = bRowHookBefore(table.get(), kKindDelete, nMode, 0, 0, pStatus) &&
               bRunStatementKind(table.get(), kKindDelete, 0, nullptr, pStatus) &&
               bRowHookAfter(table.get(), kKindDelete, nMode, 0, 0, pStatus);
  CloseTableSql(table.get());
  if (bDone) m_pRecord->MarkDeleted();
  return bDone;
}

// ---- Re-reads ----

bool CDataFile::bReadRecord(uint32_t nRecord, uint32_t nRecordHigh, int32_t nMode, intptr_t, CErrorStatus *pStatus) {
  // The registration in force now is put back afterwards (its own reference).
  const int32_t nKept = m_nRegisteredRow;
  if (nKept >= 0) {
    m_pRegistry1->AddSlotRef(nKept);
    if (!bResetRecord(1, pStatus)) {
      m_pRegistry1->ReleaseSlotRef(nKept);
      return false;
    }
  }
  bool bDone = bCheckNoRecordNumber(nRecord, nRecordHigh, pStatus);
  if (bDone) {
    const TableSQLPtr table = TableSQLPtr::Adopt(pGetDefaultTable());
    bDone = table && bRowHookBefore(table.get(), kHookRead, nMode, 0, 0, pStatus) &&
            bLoadCurrentRecord(0, 0, nullptr, pStatus);
    if (!table) CErrorStatus::AddOutOfMemory(pStatus);
  }
  ReplaceRegisteredRow(nKept);
  return bDone;
}

bool CDataFile::bLoadCurrentRecord(intptr_t, intptr_t, const CTypedValue *, CErrorStatus *pStatus) {
  if (!m_pRecord) return false;
  const TableSQLPtr table = TableSQLPtr::Adopt(pGetDefaultTable());
  CDriverServices *pServices = pGetDriverServices();
  const StatementTextPtr text(pServices ? pServices->pNewStatementText(m_pCnx.get()) : nullptr);
  const StatementTextPtr condition(pServices ? pServices->pNewStatementText(m_pCnx.get()) : nullptr);
  if (!table || !text || !condition) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // SELECT of the record's items WHERE the row as last read or saved.
  table->SetStatementText(text.get());
  bool bDone = table->bAppendWhereUnique(condition.get(), false, 0, pStatus);
  if (bDone && m_bQuery) {
    // From the query as a derived table, as the reads select: a bare SELECT
    // behind FROM does not compile, and outside the brackets the columns go
    // by the result's names (the head the wrapping writes).
    for (int i = 0; bDone && i < m_pRecord->nGetItemCount(); ++i) {
      CItemValueBase *pItem = m_pRecord->pGetItem(i);
      if (pItem && pItem->bCanWrite(text->nGetItemMode()) && !text->bAddSelectEntry(pItem)) {
        CErrorStatus::AddOutOfMemory(pStatus);
        bDone = false;
      }
    }
    bDone = bDone && table->bBuildQuerySelect(static_cast<CQueryDesc *>(m_pQueryDesc.get()), 0, nullptr, 1,
                                              condition.get(), false, true, pStatus);
  } else if (bDone) {
    try {
      text->AppendText(u"SELECT ");
      bDone = text->bAddSelectItems(*m_pRecord, false, pStatus);
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
      bDone = false;
    }
    bDone = bDone && table->bAppendFrom(m_sTableName.pszGet(), 0, nullptr, 1, condition.get(), false, pStatus);
  }
  bDone = bDone && table->bRequery(0, 0, pStatus) && table->bMoveTo(kMoveFirst, 0, 1, nullptr, pStatus);
  if (bDone && table->bAtEnd()) {
    // Gone from the server: the record shows the row as it was, deleted.
    bDone = m_pRecord->bRestoreSaved(pStatus);
    m_pRecord->MarkDeleted();
  }
  CloseTableSql(table.get());
  return bDone;
}

}  // namespace rurir
