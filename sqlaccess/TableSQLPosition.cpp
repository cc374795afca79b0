// CTableSQL: saving and restoring a position through the data file's row
// registry, and finding the registered row again before a move from it.
#include <new>

#include "foundation/ErrorStatus.h"
#include "foundation/TextBuilder.h"
#include "foundation/XError.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"

namespace rurir {

namespace {

// A null cache counts as incomplete, so a caller that fetches until this turns true has to check
// the cache first, as bFindRegisteredRow does.
bool bCompleteCache(const CRecordCache *pCache) { return pCache && (pCache->nGetFlags() & kCacheComplete) != 0; }

// Status code of a row that is not there.
constexpr int kRowNotFoundCode = 9;

}  // namespace

// Cannot throw: when building the texts runs out of memory, the status gets the out-of-memory
// entry instead of this error. Without a status nothing is built at all.
void RaiseRowNotFound(CErrorStatus *pStatus, IEPlace place, CErrorOwner *pOwner, const char16_t *pszFile,
                      const char16_t *pszTable, CRecord *pRecord) noexcept {
  if (!pStatus) return;
  try {
    _CXErrorModule74 error;
    error.SetErrorV(kErrorTableRowNotFound, CMessageArgs(pszTable ? pszTable : u""));
    error.AppendDebugMessageV(kMessageTableRowNotFoundDebug, CMessageArgs());
    if (pRecord) {
      CTextBuilder dump;
      // The dump reports into its own status, so a record that cannot be dumped costs the debug
      // text and not the row-not-found error.
      CErrorStatus scratch;
      if (pRecord->Dump(dump, &scratch)) error.AppendDebugInfo(dump.pszGet());
    }
    SetErrorFileAndItem(pszFile, error, nullptr);
    if (!pStatus->bGetContextFlag()) AppendIEStamp(error, place);
    pStatus->AddError(kRowNotFoundCode, error, pOwner);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
}

// Saves one of two forms. With a usable current row the position holds its row number and a
// registry slot. Otherwise it holds row number -1 and a slot, taken from the first source that has
// one: the current registration, the key row, the row the file has registered, or a new
// registration. bRestorePosition tells the two forms apart by the row number.
bool CTableSQL::bSavePosition(CTablePosition *pPosition, intptr_t, CErrorStatus *pStatus) {
  if (!pPosition || !m_pDataFile) return false;
  CReusableRecordCache *pRegistry = m_pDataFile->pGetRowRegistry();
  try {
    pPosition->SetName(m_sName.pszGet());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // A cache filled under another filter reads as the file's active filter.
  pPosition->Filter().Set(m_pRowCache && !m_cacheFilter.bMatches(m_pFilter.get()) ? m_pDataFile->pGetActiveFilter()
                                                                                  : m_pFilter.get());
  if (m_bOnRow && m_nRegistrationSlot < 0 && !m_bCurrentRowDeleted && m_nRowNumber >= 0) {
    const int32_t nSlot = m_pDataFile->nRegisterRow(this, pStatus);
    if (nSlot < 0) {
      // With a row there to register, the negative slot is a real failure and ends the save. With
      // none, the sources below are still tried.
      if (m_pDataFile->pRowToRegister(this)) return false;
    } else {
      pPosition->Set(static_cast<int32_t>(m_nRowNumber), pRegistry, nSlot, m_seek, m_nRowInBlock);
      // The reference taken for this call is given back after the position has been set, so the
      // slot stays referenced in between.
      pRegistry->ReleaseSlotRef(nSlot);
      return true;
    }
  }
  // No row of the cache to name: the row itself, through the registry.
  int32_t nSlot = m_nRegistrationSlot;
  bool bOwnReference = false;
  if (nSlot < 0 && m_pKeyRow && pRegistry) {
    // A key row that cannot be kept leaves the other sources.
    CErrorStatus ignored;
    const int64_t n = pRegistry->nStoreRow(m_pKeyRow.get(), &ignored);
    if (n >= 0) {
      nSlot = static_cast<int32_t>(n);
      pRegistry->AddSlotRef(nSlot);
      bOwnReference = true;
    }
  }
  if (nSlot < 0) nSlot = m_pDataFile->nGetRegisteredRow();
  if (nSlot < 0) {
    nSlot = m_pDataFile->nRegisterRow(this, pStatus);
    bOwnReference = nSlot >= 0;
  }
  if (nSlot < 0) {
    if (m_pDataFile->pRowToRegister(this)) return false;
    RaiseFileError(pStatus, 0, IEPlace{kDataFileWriteUnit, kPlaceTableSavePositionNoRow}, pErrorOwner(), 7,
                   CMessageArgs(pszFileName()), pszFileName(), m_sName.pszGet());
    return false;
  }
  // Row number -1 makes the test nRow >= 0 in bRestorePosition fail, which sends the restore to
  // the registry's image of the row.
  pPosition->Set(-1, pRegistry, nSlot, m_seek, m_nRowInBlock);
  if (bOwnReference) pRegistry->ReleaseSlotRef(nSlot);
  return true;
}

// Chooses how long a restored registration holds. kRegistrationOnce also keeps bRestorePosition
// from seeking by row number while it is set.
int32_t CTableSQL::nRestoredRegistrationMode(const CRowData &restored) const {
  // A cache or an index finds the row again before the next move; a
  // statement that moved on from it must read again from its key.
  if (m_pRowCache || m_pCachedIndex) return kRegistrationKept;
  return m_pKeyRow && m_pKeyRow->bEquals(restored, true) ? kRegistrationKept : kRegistrationOnce;
}

bool CTableSQL::bFollowRegisteredRow(int32_t nSlot, CErrorStatus *pStatus) {
  CReusableRecordCache *pRegistry = m_pDataFile ? m_pDataFile->pGetRowRegistry() : nullptr;
  CRowData *pTemplate = m_pRecord ? m_pRecord->pGetTemplateRow() : nullptr;
  if (!pRegistry || !pTemplate || nSlot < 0) return false;
  CErrorStatus scratch;
  // The registered row is loaded into a copy of the template, so the record keeps its values while
  // its key is looked up.
  const RowDataPtr row(pTemplate->pCopy(kRowAll, &scratch));
  if (!row || !pRegistry->bLoadRow(*row, nSlot, &scratch)) return bPassOnFailure(scratch, pStatus);
  SetRegistration(nRestoredRegistrationMode(*row), nSlot);
  m_bOnRow = 1;
  m_bCurrentRowDeleted = 0;
  if (m_pRowCache) {
    const int64_t nRow = m_pRowCache->nFindRow(row->pGetKey());
    // When the cache lacks the row or marks it deleted, m_nRowNumber stays as it was; the
    // registration set above still names the row.
    if (nRow >= 0 && !m_pRowCache->bIsDeleted(nRow)) m_nRowNumber = nRow;
  }
  return true;
}

// Unlike bFollowRegisteredRow, this loads into the template row itself and then refills the record
// from it, so the record shows the saved row even if the cache does not have it.
bool CTableSQL::bRestoreRegisteredRow(CTablePosition *pPosition, CErrorStatus *pStatus) {
  CReusableRecordCache *pRegistry = m_pDataFile ? m_pDataFile->pGetRowRegistry() : nullptr;
  CRowData *pTemplate = m_pRecord ? m_pRecord->pGetTemplateRow() : nullptr;
  if (!pRegistry || !pTemplate) return false;
  CErrorStatus scratch;
  if (!pRegistry->bLoadRow(*pTemplate, pPosition->nGetSlot(), &scratch) || !m_pRecord->bRestoreSaved(&scratch))
    return bPassOnFailure(scratch, pStatus);
  SetRegistration(nRestoredRegistrationMode(*pTemplate), pPosition->nGetSlot());
  m_nRowInBlock = pPosition->nGetRowsInBlock();
  m_bSeekFlag = 1;
  // The cached row is used only when cache and position share the same filter; under another
  // filter the restore ends with the record's image and the registration.
  if (m_pRowCache && bPositionFilterMatches(pPosition)) {
    const int64_t nRow = m_pRowCache->nFindRow(pTemplate->pGetKey());
    if (nRow >= 0 && !m_pRowCache->bIsDeleted(nRow)) return bSeekRowId(nRow, pPosition, pStatus);
  }
  return true;
}

bool CTableSQL::bPositionFilterMatches(CTablePosition *pPosition) const {
  const CFilterRef &filter = pPosition->GetFilter();
  // Filters are compared by identity, not by content: two equal filters held as separate objects
  // do not match, and the same object with a different active state does not either.
  return filter.pGet() == m_cacheFilter.pGet() && filter.bIsActive() == m_cacheFilter.bIsActive();
}

bool CTableSQL::bRestorePosition(CTablePosition *pPosition, uint32_t nOptions, CErrorStatus *pStatus) {
  if (!pPosition) return false;
  CReusableRecordCache *pRegistry = m_pDataFile ? m_pDataFile->pGetRowRegistry() : nullptr;
  const int32_t nSlot = pPosition->nGetSlot();
  const int32_t nRow = pPosition->nGetRowId();
  if (nSlot >= 0 && pRegistry) {
    // The cache row still holds the saved row only when its key is the
    // slot's: else the registry's image is the row.
    bool bSeek = nRow >= 0 && !(pRegistry->nGetState(nSlot) & kRegistryRowDeleted) &&
                 m_nRegistrationMode != kRegistrationOnce && m_pRowCache && !m_pRowCache->bIsOutOfRange(nRow);
    if (bSeek) {
      CRowData *pTemplate = m_pRecord ? m_pRecord->pGetTemplateRow() : nullptr;
      const RowDataPtr row(pTemplate ? pTemplate->pCopy(kRowAll, pStatus) : nullptr);
      // The seek stays allowed only if the slot's key is found at exactly the saved number. Saved
      // as row 12 but now found at 15, the row is restored from the registry.
      bSeek = row && pRegistry->bLoadRow(*row, nSlot, pStatus) && m_pRowCache->nFindRow(row->pGetKey()) == nRow;
    }
    if (!(bSeek ? bSeekRowId(nRow, pPosition, pStatus) : bRestoreRegisteredRow(pPosition, pStatus))) return false;
  } else if (!bSeekRowId(nRow, pPosition, pStatus)) {
    return false;
  }
  m_bOnRow = 1;
  // The saved seek is applied after the row is in place; the filter below is shared only once that
  // has succeeded.
  if (!bApplySeek(pPosition->GetSeek(), pStatus)) return false;
  // Bit 0 of the options asks for the position's filter to become that of the table and of its
  // data file as well.
  if (nOptions & 1) {
    ShareFilter(pPosition->GetFilter().pGet());
    if (m_pDataFile) m_pDataFile->SetActiveFilter(pPosition->GetFilter().pGet());
  }
  return true;
}

bool CTableSQL::bFindRegisteredRow(CErrorStatus *pStatus) {
  CReusableRecordCache *pRegistry = m_pDataFile ? m_pDataFile->pGetRowRegistry() : nullptr;
  CRowData *pTemplate = m_pRecord ? m_pRecord->pGetTemplateRow() : nullptr;
  // Without a cache the statement goes on from where it stands.
  if (!m_pRowCache || !pRegistry || !pTemplate) {
    // The registration is dropped here, and the call still counts as a success.
    ReleaseRegistration();
    return true;
  }
  CErrorStatus scratch;
  const RowDataPtr row(pTemplate->pCopy(kRowAll, &scratch));
  if (!row || !pRegistry->bLoadRow(*row, m_nRegistrationSlot, &scratch)) return bPassOnFailure(scratch, pStatus);
  int64_t nRow = m_pRowCache->nFindRow(row->pGetKey());
  int32_t bEnd = 0;
  // Each round fetches more and looks again. It ends when the key is found, the cache is complete
  // or the statement has no more rows; in the last case the cache is marked complete, so a later
  // search does not fetch again.
  while (nRow < 0 && !bCompleteCache(m_pRowCache.get()) && !bEnd) {
    if (!bFetchIntoCache(&bEnd, pStatus)) return false;
    if (bEnd) {
      m_pRowCache->SetComplete();
    } else {
      nRow = m_pRowCache->nFindRow(row->pGetKey());
    }
  }
  if (nRow < 0) {
    // The record shows the row looked for, not the last one fetched.
    m_pRecord->bRestoreFrom(*row, &scratch);
    RaiseRowNotFound(pStatus, IEPlace{kTableSqlUnit, kPlaceTableRegisteredRow}, pErrorOwner(), pszFileName(),
                     m_sName.pszGet(), m_pRecord.get());
    return false;
  }
  m_nRowNumber = nRow;
  return true;
}

}  // namespace rurir
