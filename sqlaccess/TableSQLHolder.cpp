// CTableSQL and the data file's result holder: opening an index over the
// held rows, moving onto them, putting the index on a registered row, and
// filling the table's row cache with its whole result.
#include <cstdint>
#include <new>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"

namespace rurir {

CCachedResult *CTableSQL::pGetResultHolder() const {
  return m_pDataFile ? m_pDataFile->pGetResultHolder() : nullptr;
}

bool CTableSQL::bNoResultHolder(CErrorStatus *pStatus) {
  RaiseFileError(pStatus, 0, IEPlace{kCachedResultUnit, kPlaceNoResultHolder}, pErrorOwner(), kErrorInternal,
                 CMessageArgs(), pszFileName(), m_sName.pszGet());
  return false;
}

void CTableSQL::DetachState(SKeptState &kept) {
  // The slot's reference moves into kept: nothing the fill does releases it.
  kept.nSlot = m_nRegistrationSlot;
  kept.nMode = m_nRegistrationMode;
  m_nRegistrationSlot = -1;
  m_nRegistrationMode = kRegistrationNone;
  kept.pFilter = m_pFilter;
  kept.bFilterActive = m_pFilter && m_pFilter->bIsActive();
}

void CTableSQL::ReattachState(SKeptState &kept) {
  // Whatever the fill registered goes; the kept slot comes back with its
  // reference.
  ReleaseRegistration();
  m_nRegistrationSlot = kept.nSlot;
  m_nRegistrationMode = kept.nSlot >= 0 ? kept.nMode : kRegistrationNone;
  kept.nSlot = -1;
  m_pFilter = kept.pFilter;
  if (m_pFilter && m_pFilter->bIsActive() != kept.bFilterActive) {
    if (kept.bFilterActive)
      m_pFilter->Enable(true);
    else
      m_pFilter->Disable();
  }
}

bool CTableSQL::bOpenServerCursor(CErrorStatus *pStatus) {
  CCachedResult *pHolder = pGetResultHolder();
  if (!pHolder) return bNoResultHolder(pStatus);
  CachedResultPtr keep(pHolder);
  if (!bSameText(m_sAlias.pszGet(), m_sName.pszGet())) m_sAlias.Set(m_sName.pszGet());
  CItemValueBase *pKey = pFindKeyItem(m_sName.pszGet(), pStatus);
  if (!pKey) return false;
  SKeptState kept;
  DetachState(kept);
  CCachedResultIndex *pIndex = pHolder->pNewIndex(this, pKey, pStatus);
  ReattachState(kept);
  if (!pIndex) return false;
  m_pCachedIndex = CachedResultIndexPtr::Adopt(pIndex);
  m_pRowCache.reset(pIndex->pGetCache());
  // The rows come from the holder from now on.
  if (m_pStatement) m_pStatement->bClose(nullptr);
  m_pStatement.reset();
  return true;
}

bool CTableSQL::bUseCachedResult(CErrorStatus *pStatus) {
  if (m_pCachedIndex) {
    ReleaseRegistration();
    return true;
  }
  CCachedResult *pHolder = pGetResultHolder();
  if (!pHolder) return bNoResultHolder(pStatus);
  CachedResultPtr keep(pHolder);
  if (!pHolder->pGetCache(pStatus)) return false;
  ResetPosition();
  if (!bOpenServerCursor(pStatus)) return false;
  m_bOnRow = 1;
  return true;
}

bool CTableSQL::bSyncWithIndex(int32_t nMove, int64_t *pnCount, CErrorStatus *pStatus) {
  if (!m_pCachedIndex && !bOpenServerCursor(pStatus)) return false;
  CMemoryIndex *pIndex = m_pCachedIndex->pGetIndex();
  if (!pIndex) return true;
  if (m_nRegistrationSlot >= 0) {
    // The record is shared: it may hold another table's row by now.
    CReusableRecordCache *pRegistry = m_pDataFile ? m_pDataFile->pGetRowRegistry() : nullptr;
    CRowData *pTemplate = m_pRecord ? m_pRecord->pGetTemplateRow() : nullptr;
    if (!pRegistry || !pTemplate) return bNoResultHolder(pStatus);
    if (!pRegistry->bLoadRow(*pTemplate, m_nRegistrationSlot, pStatus) || !m_pRecord->bRestoreSaved(pStatus))
      return false;
  }
  bool bFound = false;
  if (!m_pCachedIndex->bLocateRow(-1, pIndex->nGetCount(), &bFound, pStatus)) return false;
  m_nRowNumber = m_pCachedIndex->nGetCurrentRow();
  // The index now holds the position.
  ReleaseRegistration();
  if (!bFound && nMove == kMoveNext && *pnCount > 0) --*pnCount;
  return true;
}

bool CTableSQL::bFillCache(CErrorStatus *pStatus) {
  if (!m_pDataFile) return bNoStatementText(pStatus);
  if (!m_pStatement) {
    // An index over the holder's rows lent this table a complete cache.
    if (m_pRowCache && (m_pRowCache->nGetFlags() & kCacheComplete)) return true;
    return bNoStatementText(pStatus);
  }
  if (!m_pStatement->bResultsOpen()) {
    // A closed statement is prepared again from its text; its rows start
    // over, so rows cached from the earlier run go.
    if (!m_pStatementText) return bNoStatementText(pStatus);
    if (m_pRowCache && !(m_pRowCache->nGetFlags() & kCacheComplete)) {
      m_pRowCache->Clear();
      m_nRowNumber = -1;
    }
    if (!bPrepareAndExecute(nullptr, 0, 0, pStatus)) return false;
  }
  if (!m_pRowCache) {
    EnableRowCache(true);
    if (!m_pRowCache) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
  }
  if (m_pRowCache->nGetFlags() & kCacheComplete) return true;
  TableSQLPtr keepTable(this);
  RefPtr<CRecordCache> pCache(m_pRowCache);
  SKeptState kept;
  DetachState(kept);
  int32_t nSaved = -1;
  if (!m_pDataFile->bSavePositionByName(&nSaved, m_sAlias.pszGet(), 0, pStatus)) {
    ReattachState(kept);
    return false;
  }
  m_nRowNumber = pCache->nGetRowCount() - 1;
  const int32_t nMove = bIsReverse() ? kMovePrevious : kMoveNext;
  bool bDone = true;
  while (true) {
    const int64_t nRowsBefore = pCache->nGetRowCount();
    const int64_t nRowBefore = m_nRowNumber;
    if (!m_pDataFile->bRunQuery(this, m_sAlias.pszGet(), nMove, 1, 0, 0, 0, m_nLastFlags, 0, pStatus)) {
      bDone = false;
      break;
    }
    if (m_bEnd) {
      pCache->SetComplete();
      break;
    }
    // A read that answers true without moving (the query ended on an
    // error before) would loop for ever.
    if (pCache->nGetRowCount() == nRowsBefore && m_nRowNumber == nRowBefore) {
      if (!pStatus || pStatus->bIsEmpty())
        RaiseFileError(pStatus, 0, IEPlace{kCachedResultUnit, kPlaceFillDidNotMove}, pErrorOwner(), kErrorInternal,
                       CMessageArgs(), pszFileName(), m_sName.pszGet());
      bDone = false;
      break;
    }
  }
  // Back to where the table stood, whatever the reads answered; a report of
  // the restore would reset the status and erase a read's error.
  {
    CErrorStatus scratch;
    char16_t szName[256] = {};
    const bool bRestored = m_pDataFile->bRestorePositionAndName(szName, nSaved, 1, 0, bDone ? pStatus : &scratch);
    m_pDataFile->bFreePosition(nSaved);
    if (!bRestored) bDone = false;
  }
  ReattachState(kept);
  return bDone;
}

}  // namespace rurir
