// CDataFile: the registered current row, saved positions (by number and by
// table name), their comparison, positions in thousandths and the access
// mode.
#include <new>
#include <utility>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/RecordBuffer.h"
#include "sqlaccess/RowData.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/TableSQL.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// The longest table name bRestorePositionAndName hands out.
constexpr int kPositionNameMax = 255;

enum : int32_t { kErrorFileNotReady = 7, kErrorUnknownPosition = 11 };

// Unit-3 places of the saved positions.
enum : uint32_t {
  kPlaceGetPositionByName = 1,
  kPlaceRestorePositionAndName = 2,
  kPlaceSavePositionByName = 3,
  kPlaceCompareFirstUnknown = 19,
  kPlaceCompareSecondUnknown = 20,
  kPlaceSetAccessMode = 21,
  // Shared by bRestorePosition, for a number it does not find, and bLoadRegisteredRow, for a slot
  // the registry does not load.
  kPlaceRestorePositionUnknown = 30,
};

// bSetAccessMode picks between the two: the first raises a new error, the second is the message
// put in front of an error the status already holds.
enum : int32_t { kErrorResultIncomplete = 55, kMessageResultIncomplete = 25667 };

}  // namespace

// ---- Errors ----

bool bPassOnFailure(CErrorStatus &scratch, CErrorStatus *pStatus) {
  // Without a status the details are dropped, but the result is still false.
  if (!pStatus) return false;
  // A failed call that left nothing in the scratch is taken as out of memory, so the caller's
  // status does not stay empty after a failure.
  if (scratch.bIsEmpty())
    CErrorStatus::AddOutOfMemory(pStatus);
  else
    pStatus->TakeFrom(scratch);
  return false;
}

// The result is false in every case, so a caller can return this call directly. Building the
// message arguments may allocate; a bad_alloc becomes a status entry and does not leave the
// method.
bool CDataFile::bRaiseFileNotReady(CErrorStatus *pStatus, IEPlace place, const char16_t *pszItem) {
  try {
    RaiseFileError(pStatus, 0, place, m_pCnx.get(), kErrorFileNotReady, CMessageArgs(pszGetReportName()),
                   pszGetReportName(), pszItem);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return false;
}

bool CDataFile::bRaiseUnknownPosition(CErrorStatus *pStatus, uint32_t nPlace) {
  try {
    RaiseFileError(pStatus, 0, IEPlace{kDataFileUnit, nPlace}, m_pCnx.get(), kErrorUnknownPosition,
                   CMessageArgs(pszGetReportName()), pszGetReportName());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return false;
}

// ---- The registered current row ----

void CDataFile::SetActiveFilter(CFilter *pFilter) { m_pActiveFilter.reset(pFilter); }

// Looks for a record in the given table, then the current table, then the file itself. The search
// stops at the first record found, even if that record has no current row; the result is then
// null. A row that comes back has a buffer and implies that m_pRegistry1 is set, which
// nRegisterRow and bSavePosition rely on.
CRowData *CDataFile::pRowToRegister(CTableSQL *pTable) const {
  CRecord *pRecord = pTable ? pTable->pGetRecord() : nullptr;
  if (!pRecord) pRecord = m_pCurrentTable ? m_pCurrentTable->pGetRecord() : nullptr;
  if (!pRecord) pRecord = m_pRecord.get();
  CRowData *pRow = pRecord ? pRecord->pGetCurrentRow() : nullptr;
  return pRow && pRow->pGetBuffer() && m_pRegistry1 ? pRow : nullptr;
}

// Hands back a slot on which the caller owns one reference, to be released or passed on. Returns
// -1 without touching the status when there is no row to store, so a caller that needs an error
// for that case must raise it itself.
int32_t CDataFile::nRegisterRow(CTableSQL *pTable, CErrorStatus *pStatus) {
  CRowData *pRow = pRowToRegister(pTable);
  if (!pRow) return -1;
  CErrorStatus scratch;
  const int64_t nSlot = m_pRegistry1->nStoreRow(pRow, &scratch);
  if (nSlot < 0) {
    // A row that is there but cannot be kept always says why.
    bPassOnFailure(scratch, pStatus);
    return -1;
  }
  m_pRegistry1->AddSlotRef(nSlot);
  return static_cast<int32_t>(nSlot);
}

// Takes over a reference the caller already holds on nSlot and gives back the one held on the old
// slot; -1 just clears the registration. If both are the same slot, the caller's added reference
// makes up for the one released here.
void CDataFile::ReplaceRegisteredRow(int32_t nSlot) {
  const int32_t nOld = m_nRegisteredRow;
  m_nRegisteredRow = m_pRegistry1 ? nSlot : -1;
  if (m_pRegistry1 && nOld >= 0) m_pRegistry1->ReleaseSlotRef(nOld);
}

// The row goes into the record's template row, not its current one. A missing template or
// registry, or a negative slot, gives false with no status entry.
bool CDataFile::bLoadRegisteredRow(int32_t nSlot, CErrorStatus *pStatus) {
  CRowData *pTemplate = m_pRecord ? m_pRecord->pGetTemplateRow() : nullptr;
  if (!pTemplate || !m_pRegistry1 || nSlot < 0) return false;
  CErrorStatus scratch;
  if (m_pRegistry1->bLoadRow(*pTemplate, nSlot, &scratch)) return true;
  // An empty scratch means an unknown position here, so this case must be caught before
  // bPassOnFailure, which would report it as out of memory.
  if (scratch.bIsEmpty()) return bRaiseUnknownPosition(pStatus, kPlaceRestorePositionUnknown);
  return bPassOnFailure(scratch, pStatus);
}

// With bKeepRegistration zero the registered row is dropped too, but only after the save has
// succeeded; a failed save leaves the registration as it was.
bool CDataFile::bResetRecord(int32_t bKeepRegistration, CErrorStatus *pStatus) {
  if (m_pRecord && m_pRecord->pGetCurrentRow()) {
    m_pRecord->pGetCurrentRow()->SetState(0);
    CErrorStatus scratch;
    if (!m_pRecord->bSaveCurrent(&scratch)) return bPassOnFailure(scratch, pStatus);
  }
  if (!bKeepRegistration) ReplaceRegisteredRow(-1);
  return true;
}

// ---- Saved positions ----

bool CDataFile::bSavePositionByName(int32_t *pnNumber, const char16_t *pszTable, intptr_t, CErrorStatus *pStatus) {
  if (pnNumber) *pnNumber = -1;
  const RefPtr<CTablePosition> position(pNewSavedPosition());
  if (!position) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (!pszTable) pszTable = u"";
  try {
    position->SetName(pszTable);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  CTableSQL *pFound = pFindTable(pszTable);
  // Both calls return a counted reference, which Adopt takes over without adding another. A name
  // not yet known gets its table added here.
  const TableSQLPtr table = TableSQLPtr::Adopt(pFound ? pFound : pAddTable(pszTable));
  if (!table) return bRaiseFileNotReady(pStatus, IEPlace{kDataFileUnit, kPlaceSavePositionByName}, pszTable);
  if (!table->bSavePosition(position.get(), 0, pStatus)) return false;
  // The registered row travels with the position as its second slot; -1 means that no row is
  // registered.
  if (m_nRegisteredRow >= 0) position->SetSecondSlot(this, m_nRegisteredRow);
  const int32_t nNumber = nKeepPosition(position.get());
  if (nNumber < 0) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // Done last, so the table never lists a number that was not kept. bFreePosition removes the
  // entry again.
  table->RememberPosition(nNumber);
  if (pnNumber) *pnNumber = nNumber;
  return true;
}

bool CDataFile::bSavePosition(int32_t *pnNumber, CErrorStatus *pStatus) {
  if (pnNumber) *pnNumber = -1;
  const RefPtr<CTablePosition> position(pNewSavedPosition());
  if (!position) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // Checked up front because nRegisterRow stays silent when there is no row. After this check, a
  // negative slot comes from a store that failed and has already been reported.
  if (!pRowToRegister(nullptr)) return bRaiseFileNotReady(pStatus, IEPlace{kDataFileWriteUnit, kPlaceSavePositionNoRow});
  const int32_t nSlot = nRegisterRow(nullptr, pStatus);
  if (nSlot < 0) return false;
  position->SetSlot(this, nSlot);
  // The position holds the slot now.
  m_pRegistry1->ReleaseSlotRef(nSlot);
  const int32_t nNumber = nKeepPosition(position.get());
  if (nNumber < 0) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (pnNumber) *pnNumber = nNumber;
  return true;
}

// A position without a slot moves nothing and still succeeds. On failure the number stays valid,
// even with bKeep zero, because it is freed only at the end.
bool CDataFile::bRestorePosition(int32_t nNumber, int32_t bKeep, CErrorStatus *pStatus) {
  CTablePosition *pPosition = pFindPosition(nNumber);
  if (!pPosition) return bRaiseUnknownPosition(pStatus, kPlaceRestorePositionUnknown);
  const int32_t nSlot = pPosition->nGetSlot();
  if (nSlot >= 0 && !bLoadRegisteredRow(nSlot, pStatus)) return false;
  // The current table goes on from the restored row.
  if (nSlot >= 0 && m_pCurrentTable && !m_pCurrentTable->bFollowRegisteredRow(nSlot, pStatus)) return false;
  if (!bKeep) bFreePosition(nNumber);
  return true;
}

bool CDataFile::bRestorePositionAndName(char16_t *pszNameOut, int32_t nNumber, int32_t bKeep, intptr_t,
                                        CErrorStatus *pStatus) {
  if (pszNameOut) *pszNameOut = 0;
  // Held across the restore: a free of the number must not take it away.
  const RefPtr<CTablePosition> position(pFindPosition(nNumber));
  if (!position) return bRaiseUnknownPosition(pStatus, kPlaceRestorePositionAndName);
  const char16_t *pszName = position->pszGetName() ? position->pszGetName() : u"";
  if (pszNameOut) {
    int n = 0;
    // The caller's buffer needs room for 256 characters. A name of 300 is cut to 255, with the
    // terminator at index 255; the table below is still looked up by the full name.
    for (; n < kPositionNameMax && pszName[n]; ++n) pszNameOut[n] = pszName[n];
    pszNameOut[n] = 0;
  }
  const TableSQLPtr table = TableSQLPtr::Adopt(pGetOrAddTable(pszName));
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (!table->bRestorePosition(position.get(), 0, pStatus)) return false;
  const int32_t nSlot = position->nGetSlot();
  if (m_pRecord && m_pRecord->pGetCurrentRow()) m_pRecord->pGetCurrentRow()->SetState(0);
  if (nSlot >= 0) {
    // The registration needs a reference of its own, since ReplaceRegisteredRow takes one over and
    // the position may be freed below. Adding it first also keeps the slot held when it is the one
    // already registered.
    m_pRegistry1->AddSlotRef(nSlot);
    ReplaceRegisteredRow(nSlot);
    // The load fills the template row, so it has to come before bRestoreSaved. A failure at this
    // point undoes nothing: the table has been repositioned and the new slot is registered, while
    // the saved position stays.
    if (!bLoadRegisteredRow(nSlot, pStatus) || !m_pRecord->bRestoreSaved(pStatus)) return false;
  }
  if (!bKeep) bFreePosition(nNumber);
  return true;
}

bool CDataFile::bFreePosition(int32_t nNumber) {
  CRefObject *pValue = nullptr;
  // The cast through uint32_t prevents sign extension: -1 becomes 0xFFFFFFFF as a key on 64-bit
  // builds too. An unknown number gives false.
  if (!m_positions.bRemove(static_cast<uintptr_t>(static_cast<uint32_t>(nNumber)), &pValue)) return false;
  // bRemove hands over the list's reference; adopting it releases it when the method returns.
  const RefPtr<CTablePosition> position = RefPtr<CTablePosition>::Adopt(static_cast<CTablePosition *>(pValue));
  if (position && position->pszGetName()) {
    if (const TableSQLPtr table = TableSQLPtr::Adopt(pFindTable(position->pszGetName())))
      table->SavedPositions().bRemove(static_cast<uintptr_t>(nNumber), nullptr);
  }
  return true;
}

// ---- Comparing positions ----

namespace {

// The items that name one row, as a single-record write's key condition
// picks them: the description's identifying item when the server gives it
// its value, else the record's identifying items without the inexact ones.
template <typename F>
bool bForEachRowKeyItem(CTableDesc *pDesc, CRecord &record, F &&each) {
  // Calls each for the key items until it returns false, and passes that false on. An identifying
  // item valued by the server stands alone and the others are not visited.
  const ColumnRef key = ColumnRef::Adopt(pDesc ? pDesc->pGetIdentifyingItem() : nullptr);
  CItemValueBase *pKey = key ? record.pFindItemForColumn(key.get()) : nullptr;
  if (pKey && pKey->bIsServerValued()) return each(pKey);
  bool bAny = false;
  for (int i = 0; i < record.nGetIdentifyingCount(); ++i) {
    CItemValueBase *pItem = record.pGetIdentifyingItem(i);
    // Inexact types are left out because equality is not a dependable test for them.
    if (!pItem || pItem->bIsCompositeKey() || bIsInexactType(pItem->nGetTypeCode())) continue;
    bAny = true;
    if (!each(pItem)) return false;
  }
  // With no usable identifying item, the description's own item is used after all, even though the
  // server does not give its value.
  return bAny || !pKey || each(pKey);
}

}  // namespace

bool CDataFile::bSameRegisteredRow(int32_t nFirst, int32_t nSecond, int32_t *pbEqual, CErrorStatus *pStatus) {
  *pbEqual = 0;
  if (nFirst == nSecond) {
    *pbEqual = 1;
    return true;
  }
  CRowData *pTemplate = m_pRecord ? m_pRecord->pGetTemplateRow() : nullptr;
  if (!pTemplate || !m_pRegistry1) return bRaiseFileNotReady(pStatus, IEPlace{kDataFileWriteUnit, kPlaceComparePositionUnknown});
  CErrorStatus scratch;
  // Both slots are loaded into copies, so comparing does not overwrite the template row of the
  // file's record.
  const RowDataPtr first(pTemplate->pCopy(kRowAll, &scratch));
  const RowDataPtr second(pTemplate->pCopy(kRowAll, &scratch));
  if (!first || !second) return bPassOnFailure(scratch, pStatus);
  if (!m_pRegistry1->bLoadRow(*first, nFirst, &scratch) || !m_pRegistry1->bLoadRow(*second, nSecond, &scratch)) {
    if (!scratch.bIsEmpty() && pStatus) {
      pStatus->TakeFrom(scratch);
      return false;
    }
    return bRaiseFileNotReady(pStatus, IEPlace{kDataFileWriteUnit, kPlaceComparePositionUnknown});
  }
  bool bEqual = true;
  bool bFailed = false;
  // The result is ignored on purpose: false may mean a difference or a failed column load, and
  // bFailed tells them apart.
  bForEachRowKeyItem(m_pDesc.get(), *m_pRecord, [&](CItemValueBase *pItem) {
    CTypedValue a;
    CTypedValue b;
    if (!first->bLoadColumn(a, pItem->pGetColumn(), pStatus) || !second->bLoadColumn(b, pItem->pGetColumn(), pStatus)) {
      bFailed = true;
      return false;
    }
    // Two nulls count as equal, unlike in an SQL comparison; a null and a value differ.
    if (a.bIsNull() || b.bIsNull()) {
      bEqual = a.bIsNull() && b.bIsNull();
    } else {
      // Starting at 1 makes a comparison that sets no order count as a difference. A return value
      // at or above the failure floor does too.
      int nOrder = 1;
      bEqual = nCompareValues(a, b, &nOrder) < abi::kHostFailureFloor && nOrder == 0;
    }
    // The first difference decides.
    return bEqual;
  });
  if (bFailed) return false;
  *pbEqual = bEqual ? 1 : 0;
  return true;
}

// Collects the key values from the writer's row, then scans the whole cache for them. Returns the
// row number, or -1 when the row cannot be named, is not found or is found twice; of these
// failures only lack of memory reaches pStatus.
int64_t CDataFile::nFindHeldRowOf(CRecordCache &cache, CRecord &writer, CErrorStatus *pStatus) {
  // The writer's row as it was read (a write names it so), not as edited.
  const CRowData *pFrom = writer.bIsSaved() ? writer.pGetTemplateRow() : writer.pGetCurrentRow();
  if (!m_pRecord || !pFrom) return -1;
  // Its values, read by the names of this file's identifying items.
  std::vector<std::pair<CItemValueBase *, CTypedValue>> wanted;
  bool bComplete = true;
  try {
    bForEachRowKeyItem(m_pDesc.get(), *m_pRecord, [&](CItemValueBase *pItem) {
      CItemValueBase *pTheirs = writer.pFindItem(pItem->pszGetColumnName());
      CErrorStatus scratch;
      CTypedValue value;
      // One key item that is missing, a memo or unreadable ends the search, since a match on the
      // remaining items could name the wrong row.
      bComplete = pTheirs && !pTheirs->bIsMemo() && pFrom->bLoadColumn(value, pTheirs->pGetColumn(), &scratch);
      if (bComplete) wanted.emplace_back(pItem, value);
      return bComplete;
    });
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return -1;
  }
  // The list is also empty when the record offers no key item at all; without this test every live
  // row would match.
  if (!bComplete || wanted.empty()) return -1;
  // One row object is reused for every cache row, so its contents last only until the next load.
  const RowDataPtr row(new (std::nothrow) CRowData);
  if (!row) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return -1;
  }
  // Only a row named without doubt: the one live row holding them all.
  int64_t nFound = -1;
  for (int64_t n = 0; n < cache.nGetRowCount(); ++n) {
    CErrorStatus scratch;
    if (cache.bIsDeleted(n) || !cache.bLoadRow(*row, n, &scratch)) continue;
    bool bEqual = true;
    for (auto &[pItem, value] : wanted) {
      CTypedValue held;
      if (!row->bLoadColumn(held, pItem->pGetColumn(), &scratch)) {
        bEqual = false;
      } else if (held.bIsNull() || value.bIsNull()) {
        bEqual = held.bIsNull() && value.bIsNull();
      } else {
        int nOrder = 1;
        bEqual = nCompareValues(held, value, &nOrder) < abi::kHostFailureFloor && nOrder == 0;
      }
      if (!bEqual) break;
    }
    if (!bEqual) continue;
    // A second match makes the name ambiguous. If rows 2 and 5 both hold the key, nFound is 2 when
    // row 5 matches, and the result is -1; this is why the scan goes on after the first match.
    if (nFound >= 0) return -1;
    nFound = n;
  }
  return nFound;
}

bool CDataFile::bSameTable(const CTablePosition *pFirst, const CTablePosition *pSecond) {
  const TableSQLPtr first = TableSQLPtr::Adopt(pFindTable(pFirst->pszGetName()));
  const TableSQLPtr second = TableSQLPtr::Adopt(pFindTable(pSecond->pszGetName()));
  // Tables are compared by object, not by name text. Two names that find no table are not the same
  // table.
  return first && first == second;
}

bool CDataFile::bComparePositions(CTablePosition *pFirst, CTablePosition *pSecond, int32_t *pbEqual,
                                  CErrorStatus *pStatus) {
  if (pbEqual) *pbEqual = 0;
  // bSameRegisteredRow writes through its pointer unchecked, while pbEqual may be null here, so a
  // local takes the result.
  int32_t bEqual = 0;
  // Row numbers count rows of one table's cache, slots rows of the
  // registry: each is compared only with its own kind.
  if (pFirst && pSecond && pFirst->nGetRowId() >= 0 && pSecond->nGetRowId() >= 0 &&
      pFirst->nGetRowId() == pSecond->nGetRowId() && bSameTable(pFirst, pSecond)) {
    if (pbEqual) *pbEqual = 1;
    return true;
  }
  // Reached also when the row numbers differ. Row numbers 3 and 4 without slots therefore end in
  // an error, not in a plain "not equal".
  if (!pFirst || !pSecond || pFirst->nGetSlot() < 0 || pSecond->nGetSlot() < 0)
    return bRaiseFileNotReady(pStatus, IEPlace{kDataFileWriteUnit, kPlaceComparePositionUnknown});
  if (!bSameRegisteredRow(pFirst->nGetSlot(), pSecond->nGetSlot(), &bEqual, pStatus)) return false;
  if (pbEqual) *pbEqual = bEqual;
  return true;
}

bool CDataFile::bCompareNamedPositions(int32_t nFirst, int32_t nSecond, int32_t *pbEqual, CErrorStatus *pStatus) {
  if (pbEqual) *pbEqual = 0;
  if (nFirst == nSecond) {
    if (pbEqual) *pbEqual = 1;
    return true;
  }
  CTablePosition *pFirst = pFindPosition(nFirst);
  // Separate places for the two lookups let the error show which number was unknown.
  if (!pFirst) return bRaiseUnknownPosition(pStatus, kPlaceCompareFirstUnknown);
  CTablePosition *pSecond = pFindPosition(nSecond);
  if (!pSecond) return bRaiseUnknownPosition(pStatus, kPlaceCompareSecondUnknown);
  return bComparePositions(pFirst, pSecond, pbEqual, pStatus);
}

// ---- Positions in thousandths ----

bool CDataFile::bGetPositionByName(int32_t *pnPerThousand, const char16_t *pszTable, intptr_t,
                                   CErrorStatus *pStatus) {
  if (pnPerThousand) *pnPerThousand = -1;
  const TableSQLPtr table = TableSQLPtr::Adopt(pFindTable(pszTable));
  if (!table || !table->bOnRow() || table->bAtEnd())
    return bRaiseFileNotReady(pStatus, IEPlace{kDataFileUnit, kPlaceGetPositionByName}, pszTable ? pszTable : u"");
  int32_t nPerThousand = -1;
  // Zero means failure here. The value goes through a local, so the caller's number stays -1
  // unless the call succeeds.
  if (table->nGetPosition(&nPerThousand, 0, pStatus) == 0) return false;
  if (pnPerThousand) *pnPerThousand = nPerThousand;
  return true;
}

bool CDataFile::bSetPositionByName(const char16_t *pszTable, int32_t nPerThousand, intptr_t, uint32_t nFlags,
                                   CErrorStatus *pStatus) {
  const TableSQLPtr table = TableSQLPtr::Adopt(pFindTable(pszTable));
  // An unknown table counts as success, and the record and its registration stay untouched.
  if (!table) return true;
  if (!table->bSetPosition(nPerThousand, 0, 0, nFlags, pStatus)) return false;
  // The registered row belongs to the place the table has just left, so it is dropped along with
  // the record's state.
  return bResetRecord(0, pStatus);
}

// ---- Access mode ----

bool CDataFile::bSetAccessMode(int32_t nMode, CErrorStatus *pStatus) {
  // The mode is stored before the checks and stays set even when the method returns false.
  m_nAccessMode = nMode;
  CCachedResult *pHolder = m_pResultHolder.get();
  if (!pHolder) return true;
  // Mode 2 asks only that the holder can fill; modes 1 and 3 also need the result to be complete,
  // and other modes need neither.
  if (nMode == 2) return pHolder->bCanFill(pStatus);
  if (nMode != 1 && nMode != 3) return true;
  if (pHolder->bCanFill(pStatus) && pHolder->bIsComplete()) return true;
  try {
    const CMessageArgs args(pszGetReportName());
    // An error already in the status is kept as the cause, with the new message in front; with a
    // status at level 1, or none, a separate error is raised.
    if (pStatus && pStatus->nGetLevel() != 1) {
      CErrorStatus::PrependMessage(pStatus, kMessageResultIncomplete, args);
    } else {
      RaiseFileError(pStatus, 0, IEPlace{kDataFileUnit, kPlaceSetAccessMode}, m_pCnx.get(), kErrorResultIncomplete,
                     args, pszGetReportName());
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return false;
}

}  // namespace rurir
