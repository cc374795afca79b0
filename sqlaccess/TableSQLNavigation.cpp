// CTableSQL navigation: moves first, last, next, previous and by a count
// through the statement or the row cache, the block position, counting,
// and keeping the cache and position right after another table's write.
#include <cstdint>
#include <new>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"

namespace rurir {

namespace {

bool bCachingOn(const CRecordCache *pCache) { return pCache && (pCache->nGetFlags() & kCacheDecidesFetch) != 0; }

bool bComplete(const CRecordCache *pCache) { return pCache && (pCache->nGetFlags() & kCacheComplete) != 0; }

// A count below 1 moves by one row.
int64_t nSteps(int64_t nCount) { return nCount > 1 ? nCount : 1; }

// The states of the row cache fill's held row.
enum : int32_t { kHeldRowNone = 0, kHeldRowWaiting = 1, kHeldRowLost = 2 };

// Out of memory unless an error says more already; false.
bool bOutOfMemory(CErrorStatus *pStatus) {
  if (!pStatus || pStatus->bIsEmpty()) CErrorStatus::AddOutOfMemory(pStatus);
  return false;
}

}  // namespace

void CTableSQL::ResetPosition() {
  CCachedResult *pHolder = pGetResultHolder();
  if (!m_bFetchingMore) {
    m_cacheFilter.Set(nullptr);
    // A result read no further cannot fill a holder.
    if (pHolder && pHolder->bIsSource(this)) {
      // The holder may hold the last reference to this table.
      TableSQLPtr keep(nGetRefCount() > 0 ? this : nullptr);
      m_pDataFile->DropResultHolder();
      pHolder = nullptr;
    }
    m_bOnRow = 0;
    m_nRowNumber = -1;
    m_nCacheCountAtContinuation = 0;
    EnableRowCache(false);
  }
  if (!m_bFetchingMore || !pHolder) InvalidateSavedPositions();
  ReleaseRegistration();
  m_bCompleteAnswer = 1;
  m_bCurrentRowDeleted = 0;
  m_bEndOfQuery = 0;
  m_nHeldRowState = kHeldRowNone;
  if (m_pStatement) m_pStatement->bClose(nullptr);
}

bool CTableSQL::bFetchItems(CErrorStatus *pStatus) {
  if (!m_pRecord) return true;
  const int nItems = m_pRecord->nGetItemCount();
  for (int i = 0; i < nItems; ++i) {
    CItemValueBase *pItem = m_pRecord->pGetItem(i);
    if (pItem->bIsCompositeKey()) break;
    // A value's text may throw when it cannot grow.
    try {
      if (!pItem->bFetch(*this, 0, pStatus)) return false;
    } catch (const std::bad_alloc &) {
      return bOutOfMemory(pStatus);
    }
  }
  return true;
}

bool CTableSQL::bFetchNext(int32_t, const CTypedValue *, int32_t *pbEnd, int64_t, intptr_t, CErrorStatus *pStatus) {
  if (pbEnd) *pbEnd = 1;
  if (!m_pStatement) return bNoStatementText(pStatus);
  if (!m_pStatement->bFetch(0, pStatus)) return false;
  const bool bEnd = m_pStatement->bAtEnd();
  if (pbEnd) *pbEnd = bEnd ? 1 : 0;
  if (bEnd) return true;
  m_nRowNumber = m_pStatement->nGetCurrentRow();
  return bFetchItems(pStatus);
}

bool CTableSQL::bMoveOnStatement(int32_t nMove, int64_t nCount, int32_t *pbEnd, CErrorStatus *pStatus) {
  int32_t bEnd = 1;
  bool bDone = true;
  // Rows come forward only: a move by n rows is n fetches.
  for (int64_t n = nSteps(nCount); bDone && n > 0; --n) {
    bDone = bFetchNext(nMove, nullptr, &bEnd, nCount, 0, pStatus);
    if (bEnd) break;
  }
  if (bDone && bEnd && !m_bCompleteAnswer && nMove == kMovePrevious)
    bDone = bFetchMore(nMove, 0, &bEnd, nCount, nullptr, pStatus);
  m_bFoundByStatement = bDone && !bEnd ? 1 : 0;
  *pbEnd = bEnd;
  return bDone;
}

bool CTableSQL::bFetchIntoCache(int32_t *pbEnd, CErrorStatus *pStatus) {
  CRowData *pRow = m_pRecord ? m_pRecord->pGetCurrentRow() : nullptr;
  if (!pRow) return false;
  if (m_nHeldRowState == kHeldRowLost) return bOutOfMemory(pStatus);
  if (m_nHeldRowState == kHeldRowWaiting) {
    // The row the last fill fetched comes before any other.
    *pbEnd = 0;
    const int64_t nRow = m_pRowCache->nAppend(m_pHeldRow.get(), pStatus);
    if (nRow < 0) return bOutOfMemory(pStatus);
    m_nHeldRowState = kHeldRowNone;
    m_nRowNumber = nRow;
    m_bOnRow = 1;
    const bool bRestored = pRow->bCopyParts(*m_pHeldRow, kRowAll, pStatus);
    // The spare keeps its image and key only, as it was made.
    m_pHeldRow->ReleaseValueList();
    return bRestored;
  }
  if (!m_pHeldRow) {
    // The image and key are what must not need memory; values apart are
    // copied when the row is held.
    m_pHeldRow.reset(pRow->pCopy(kRowImageAndKey, pStatus));
    if (!m_pHeldRow) return bOutOfMemory(pStatus);
  }
  const int64_t nBefore = m_nRowNumber;
  const int64_t nFetchedBefore = m_pStatement ? m_pStatement->nGetCurrentRow() : 0;
  if (!bFetchNext(kMoveNext, nullptr, pbEnd, 1, 0, pStatus)) {
    m_nRowNumber = nBefore;
    // Fetched, but its items could not be read: the row cannot be had again.
    if (m_pStatement && m_pStatement->nGetCurrentRow() != nFetchedBefore) m_nHeldRowState = kHeldRowLost;
    return false;
  }
  if (*pbEnd) return true;
  const int64_t nRow = m_pRowCache->nAppend(pRow, pStatus);
  if (nRow < 0) {
    m_nRowNumber = nBefore;
    CErrorStatus scratch;
    m_nHeldRowState = m_pHeldRow->bCopyParts(*pRow, kRowAll, &scratch) ? kHeldRowWaiting : kHeldRowLost;
    return bOutOfMemory(pStatus);
  }
  m_nRowNumber = nRow;
  m_bOnRow = 1;
  return true;
}

bool CTableSQL::bReadCachedRow(int64_t nRow, CErrorStatus *pStatus) {
  CRowData *pTemplate = m_pRecord ? m_pRecord->pGetTemplateRow() : nullptr;
  if (!m_pRowCache || !pTemplate || m_pRowCache->bIsOutOfRange(nRow)) return false;
  if (!m_pRowCache->bLoadRow(*pTemplate, nRow, pStatus) || !m_pRecord->bRestoreSaved(pStatus)) return false;
  m_bFoundByStatement = 0;
  m_bSeekFlag = 1;
  m_nRowNumber = nRow;
  return true;
}

bool CTableSQL::bMoveInCache(int32_t nMove, CRecordCache *pCache, int64_t nCount, int64_t *pnMoved, int32_t *pbEnd,
                             CErrorStatus *pStatus) {
  if (m_bFetchingMore) {
    if (nMove == kMoveFirst) nMove = kMoveNext;
    if (nMove == kMoveLast) nMove = kMovePrevious;
    m_nCacheCountAtContinuation = static_cast<int32_t>(pCache->nGetRowCount());
  }
  *pbEnd = 0;
  const bool bLastOpen = nMove == kMoveLast && !bComplete(pCache);
  int64_t nTarget = -1;
  if (!bLastOpen) {
    if (m_pCachedIndex) {
      // Counts are exact here: a count the sync took to 0 stays on the row.
      const int64_t nExact = nCount < 0 ? 0 : nCount > INT32_MAX ? INT32_MAX : nCount;
      int32_t nRow = -1;
      if (!m_pCachedIndex->nSeek(nMove, static_cast<int32_t>(nExact), &nRow, nullptr, pStatus)) return false;
      if (pnMoved) *pnMoved = nRow >= 0 ? nExact : 0;
      if (nRow < 0 || pCache->bIsOutOfRange(nRow)) {
        *pbEnd = 1;
        return true;
      }
      return bReadCachedRow(nRow, pStatus);
    }
    // A row number counts from the first row, as a first with that count.
    const int32_t nKind = nMove == kMoveFirst || nMove == kMoveToRow ? kStepFromStart
                          : nMove == kMoveLast ? kStepFromEnd
                          : nMove == kMoveNext ? kStepForward
                                               : kStepBackward;
    nTarget = pCache->nStep(m_nRowNumber, nKind, nSteps(nCount));
    if (!pCache->bNeedsFetch(nTarget)) {
      if (pCache->bIsOutOfRange(nTarget)) {
        *pbEnd = 1;
        return true;
      }
      return bReadCachedRow(nTarget, pStatus);
    }
  }
  // Rows past the cache's end: fetched from the statement into the cache.
  int32_t bEnd = 0;
  if (bLastOpen) {
    while (!bEnd) {
      if (!bFetchIntoCache(&bEnd, pStatus)) return false;
    }
  } else {
    int64_t nFetch = nTarget - pCache->nGetRowCount() + 1;
    if (nFetch < 1) nFetch = 1;
    for (; nFetch > 0 && !bEnd; --nFetch) {
      if (!bFetchIntoCache(&bEnd, pStatus)) return false;
    }
  }
  if (bEnd) {
    const int64_t nBefore = pCache->nGetRowCount();
    if (bCachingOn(pCache) && !bComplete(pCache)) pCache->SetComplete();
    (void)nBefore;
    if (nMove == kMoveLast) {
      if (pCache->nGetRowCount() > 0) {
        if (!bReadCachedRow(pCache->nGetRowCount() - 1, pStatus)) return false;
        bEnd = 0;
      }
    }
  }
  *pbEnd = bEnd;
  return true;
}

bool CTableSQL::UpdateBlockRow(int32_t nMove, CErrorStatus *pStatus) {
  if (m_nRegistrationMode == kRegistrationKept) ReleaseRegistration();
  if (m_nRegistrationSlot >= 0 && nMove == kMoveToRow && !bRegisterCurrentRow(m_nRegistrationMode, pStatus))
    return false;
  CRowData *pCurrent = m_pRecord ? m_pRecord->pGetCurrentRow() : nullptr;
  if (!pCurrent) return true;
  if (m_pKeyRow) {
    if (nMove == kMoveFirst || nMove == kMoveLast) {
      m_nRowInBlock = 0;
    } else if (nMove == kMoveNext || nMove == kMovePrevious) {
      m_nRowInBlock = pCurrent->bEquals(*m_pKeyRow, true) ? 0 : m_nRowInBlock + 1;
    }
    return m_pKeyRow->bCopyParts(*pCurrent, kRowAll, pStatus);
  }
  CRowData *pCopy = pCurrent->pCopy(kRowAll, pStatus);
  if (!pCopy) {
    if (!pStatus || pStatus->bIsEmpty()) CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  m_pKeyRow.reset(pCopy);
  return true;
}

bool CTableSQL::bFinishMove(bool bMoved, int32_t bEnd, int32_t bCommit, CErrorStatus *pStatus) {
  if (!bMoved) {
    m_bFound = 0;
    m_bEnd = 1;
    return false;
  }
  if (bEnd) {
    m_bFound = 0;
  } else if (!m_pReadFilter) {
    m_bFound = 1;
  } else {
    m_bFound = m_pReadFilter->bIsAtStartOrExhausted() ? 1 : 0;
  }
  if (!bEnd) {
    if (!UpdateBlockRow(m_nLastMove, pStatus)) {
      m_bFound = 0;
      m_bEnd = 1;
      return false;
    }
    if (bCommit && m_pDataFile && !m_pDataFile->bResetRecord(0, pStatus)) {
      m_bFound = 0;
      m_bEnd = 1;
      return false;
    }
  }
  m_bEnd = bEnd;
  if (m_seek.pGetColumn() || m_pCachedIndex) {
    m_bReportedFound = m_pRecord && !bEnd && m_seek.bApplyToRecord(*m_pRecord, pStatus) ? 1 : 0;
  } else {
    m_bReportedFound = m_bFound;
  }
  m_bOnRow = 1;
  m_cacheFilter.Set(m_pFilter.get());
  return true;
}

bool CTableSQL::bMoveTo(int32_t nMove, int32_t bCommit, int64_t nCount, int64_t *pnMoved, CErrorStatus *pStatus) {
  m_bFound = 0;
  if (bIsReverse()) {
    switch (nMove) {
      case kMoveFirst:
        nMove = kMoveLast;
        m_nRowInBlock = 0;
        break;
      case kMoveLast:
        nMove = kMoveFirst;
        m_nRowInBlock = 0;
        break;
      case kMoveNext:
        nMove = kMovePrevious;
        break;
      case kMovePrevious:
        nMove = kMoveNext;
        break;
      default:
        break;
    }
  }
  CCachedResult *pHolder = pGetResultHolder();
  // Through a holder a count below 1 is one row, as elsewhere.
  if (pHolder && nCount < 1) nCount = 1;
  // Another table's result: this table goes through its index already, or
  // the holder is still fed by another table. A table reading the server
  // beside a filled holder keeps doing so.
  const bool bOthersResult =
      pHolder && !pHolder->bIsSource(this) && (m_pCachedIndex || pHolder->pGetSource() != nullptr);
  if (!m_sName.bIsEmpty() && (m_nRegistrationSlot >= 0 || !m_bOnRow)) {
    if (nMove == kMoveFirst || nMove == kMoveLast) {
      ReleaseRegistration();
      if (!m_bOnRow && bOthersResult && !bUseCachedResult(pStatus)) {
        m_bEnd = 1;
        return false;
      }
    } else if ((nMove == kMoveNext || nMove == kMovePrevious) && bOthersResult) {
      if (!bSyncWithIndex(nMove, &nCount, pStatus)) {
        m_bEnd = 1;
        return false;
      }
    } else if ((nMove == kMoveNext || nMove == kMovePrevious) && m_nRegistrationSlot >= 0 &&
               !bFindRegisteredRow(pStatus)) {
      m_bEnd = 1;
      return false;
    }
  }
  m_bEnd = 1;
  m_bReportedFound = m_bFound;
  m_bSeekFlag = 0;
  m_bFoundByStatement = 0;
  m_nLastMove = nMove;
  int32_t bEnd = 1;
  bool bMoved;
  if (bCachingOn(m_pRowCache.get())) {
    bMoved = bMoveInCache(nMove, m_pRowCache.get(), nCount, pnMoved, &bEnd, pStatus);
  } else {
    bMoved = bMoveOnStatement(nMove, nCount, &bEnd, pStatus);
  }
  return bFinishMove(bMoved, bEnd, bCommit, pStatus);
}


CRecordCache *CTableSQL::pGetCompleteCache(CErrorStatus *pStatus) {
  if (bComplete(m_pRowCache.get())) return m_pRowCache.get();
  return bFillCache(pStatus) ? m_pRowCache.get() : nullptr;
}

void CTableSQL::CloseIndex() {
  if (!m_pCachedIndex) return;
  if (m_bOnRow) {
    if (m_nRowNumber < 0) {
      m_bEnd = 1;
    } else {
      bRegisterCurrentRow(kRegistrationKept, nullptr);
    }
  }
  if (m_pRowCache.get() == m_pCachedIndex->pGetCache()) m_pRowCache.reset();
  m_pCachedIndex.reset();
  InvalidateSavedPositions();
}

bool CTableSQL::bCountForPosition(int64_t *pnRows, int64_t *pnValue, CErrorStatus *pStatus) {
  if (!m_pDataFile) return bNoStatementText(pStatus);
  if (pGetResultHolder()) {
    // The held rows answer: no counting read on the server.
    CRecordCache *pCache = pGetCompleteCache(pStatus);
    if (!pCache) return false;
    const int64_t nRows = pCache->nGetRowCount();
    const int64_t nIndex = m_pCachedIndex ? m_pCachedIndex->nGetPosition() : m_nRowNumber;
    *pnRows = nRows;
    *pnValue = nIndex + 1;
    return true;
  }
  int64_t nRows = 0;
  if (!m_pDataFile->bSeekRead(&nRows, pStatus, kSeekReadCount, kReadCountsCache, this, -1)) return false;
  int64_t nValue = 0;
  if (m_pRowCache || m_nRegistrationSlot >= 0) {
    int64_t nBefore = 0;
    if (!m_pDataFile->bSeekRead(&nBefore, pStatus, kSeekReadCount, kReadCountsCache, this, kMovePrevious))
      return false;
    nValue = nBefore + 1;
  } else {
    nValue = bIsReverse() ? nRows - m_nRowNumber : m_nRowNumber + 1;
  }
  *pnRows = nRows;
  *pnValue = nValue;
  return true;
}

int32_t CTableSQL::nGetPosition(int32_t *pnPerThousand, intptr_t, CErrorStatus *pStatus) {
  if (pnPerThousand) *pnPerThousand = 1;
  int64_t nRows = 0;
  int64_t nValue = 0;
  if (!bCountForPosition(&nRows, &nValue, pStatus)) return 0;
  if (nRows > 0 && pnPerThousand) *pnPerThousand = static_cast<int32_t>(nPerThousandOf(nValue, nRows));
  return 1;
}

int64_t nPerThousandOf(int64_t nValue, int64_t nRows) {
  // 64 bits: 1000 x v overflows 32 bits from about two million rows on.
  const int64_t nScaled = 1000 * nValue;
  return nScaled / nRows + (nScaled % nRows != 0 ? 1 : 0);
}

int64_t nRowOfPerThousand(int64_t nPerThousand, int64_t nRows) {
  const int64_t nRow = nPerThousand * nRows / 1000;
  return nRow < 1 ? 1 : nRow;
}

bool CTableSQL::bSetPosition(int32_t nPerThousand, intptr_t, intptr_t, uint32_t nFlags, CErrorStatus *pStatus) {
  if (!m_pDataFile) return bNoStatementText(pStatus);
  int64_t nCount = 1;
  if (nPerThousand != 0) {
    int64_t nRows = 0;
    int64_t nValue = 0;
    if (!bCountForPosition(&nRows, &nValue, pStatus)) return false;
    nCount = nRowOfPerThousand(nPerThousand, nRows);
  }
  return m_pDataFile->bExecuteQueryByName(m_sName.pszGet(), kMoveFirst, nCount, 1, 0, 0, nFlags | kReadByPosition,
                                          pStatus);
}

bool CTableSQL::bCountRows(int64_t *pnCount, intptr_t, intptr_t, CErrorStatus *pStatus) {
  if (pnCount) *pnCount = -1;
  if (!m_pDataFile) return bNoStatementText(pStatus);
  Close();
  EnableRowCache(false);
  CDriverServices *pServices = pGetDriverServices();
  RefPtr<CStatementText> pText(pServices ? pServices->pNewStatementText(m_pDataFile->pGetCnx()) : nullptr);
  if (!pText) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  pText->SetRowLimit(-1, -1);
  int64_t nMoveCount = 0;
  if (!m_pDataFile->bBuildSelectStatement(pText.get(), this, nullptr, 1, kSelectWithoutKeyOrder, &nMoveCount,
                                          pStatus))
    return false;
  pText->SetRowLimit(-1, -1);
  if (!bRunText(pText.get(), 0, 0, nullptr, pStatus)) return false;
  int64_t nRows = 0;
  // A failed move fails the count: a short count is never an answer.
  for (int32_t nMove = kMoveFirst;; nMove = kMoveNext) {
    if (!bMoveTo(nMove, 0, 1, nullptr, pStatus)) return false;
    if (m_bEnd) break;
    ++nRows;
  }
  if (pnCount) *pnCount = nRows;
  return true;
}

bool CTableSQL::bApplyRowWrite(int32_t nKind, int32_t nSlot, CTableSQL *pWriter, uint32_t nFlags,
                               CRowData *pPreviousRow, CErrorStatus *pStatus) {
  // The writer wrote from its data file's record: the one every table of
  // this file shares, or another file's when that file announces its write.
  CRecord *pWriterRecord = pWriter && pWriter->pGetRecord() ? pWriter->pGetRecord() : m_pRecord.get();
  CRowData *pWritten = pWriterRecord ? pWriterRecord->pGetCurrentRow() : nullptr;
  const bool bReadsCounted = (m_nLastFlags & kReadCountsCache) != 0;
  bool bCacheHoldsRow = false;
  CCachedResult *pHolder = pGetResultHolder();
  if (pWriter != this && pWritten && m_pCachedIndex) {
    // The holder's cache took the write already (the data file's part):
    // the index follows it on the row that holds it now.
    CRecordCache *pCache = m_pCachedIndex->pGetCache();
    int64_t n = pCache ? pCache->nFindRow(pWritten->pGetKey()) : -1;
    if (n < 0 && pPreviousRow && pCache) n = pCache->nFindRow(pPreviousRow->pGetKey());
    // A row added or replaced: the data file noted its place in the
    // holder's cache.
    if (n < 0 && nKind != kKindDelete && pCache && !pCache->bIsOutOfRange(nSlot)) n = nSlot;
    // A row deleted: the data file found it by the written row (its image,
    // else its identifying values) and marked it deleted first.
    if (n < 0 && nKind == kKindDelete && pCache && !pCache->bIsOutOfRange(nSlot) && pCache->bIsDeleted(nSlot))
      n = nSlot;
    if (n >= 0) {
      if (nKind == kKindDelete) {
        if (n == m_nRowNumber) m_bCurrentRowDeleted = 1;
        InvalidatePositionsOnRow(n);
      }
      if (!m_pCachedIndex->OnRowWrite(nKind, static_cast<int32_t>(n), pPreviousRow, pStatus)) return false;
      // The index's cursor goes back to this table's row (a write elsewhere
      // in the tree may have moved it).
      if (m_nRowNumber >= 0 && !(nKind == kKindDelete && n == m_nRowNumber)) {
        bool bFound = false;
        if (!m_pCachedIndex->bLocateRow(static_cast<int32_t>(m_nRowNumber), 0, &bFound, pStatus)) return false;
      }
      bCacheHoldsRow = nKind == kKindUpdate;
    }
  } else if (pWriter != this && pWritten) {
    // A cache the holder took is kept by the data file's write itself.
    if (m_pRowCache && !(pHolder && pHolder->pGetFilledCache() == m_pRowCache.get())) {
      switch (nKind) {
        case kKindUpdate: {
          const int64_t n = m_pRowCache->nApplyRowEvent(kRowEventModified, pWritten,
                                                        pPreviousRow ? pPreviousRow : pWritten, false, pStatus);
          bCacheHoldsRow = n >= 0;
          break;
        }
        case kKindInsert:
          if ((nFlags & kWriteAddsToCache) || bReadsCounted) {
            const bool bFront = bIsReverse();
            const int64_t n = m_pRowCache->nApplyRowEvent(kRowEventAdded, pWritten, nullptr, bFront, pStatus);
            if (n < 0) return false;
            if (bComplete(m_pRowCache.get()) || ((nFlags & kWriteAddsToCache) && bReadsCounted))
              m_nRowNumber = bFront ? 0 : n;
          }
          break;
        case kKindDelete: {
          int64_t n = m_pRowCache->nFindRow(pWritten->pGetKey());
          // Another data file's record laid out otherwise: by its
          // identifying values.
          if (n < 0 && m_pDataFile && pWriterRecord != m_pRecord.get())
            n = m_pDataFile->nFindHeldRowOf(*m_pRowCache, *pWriterRecord, pStatus);
          if (n >= 0) {
            if (n == m_nRowNumber) m_bCurrentRowDeleted = 1;
            InvalidatePositionsOnRow(n);
            if (!m_pRowCache->bIsDeleted(n)) m_pRowCache->SetState(n, kRowDeleted);
          }
          break;
        }
        default:
          break;
      }
    }
  }
  if (!m_bOnRow) return true;
  bool bConcerned = false;
  if (nKind == kKindUpdate && pPreviousRow && !bCacheHoldsRow) {
    bConcerned = m_pKeyRow && m_pKeyRow->bEquals(*pPreviousRow, false);
  } else if (nKind == kKindDelete && m_nRegistrationMode != kRegistrationOnce) {
    bConcerned = m_bCurrentRowDeleted != 0;
  }
  if ((nFlags & kWriteAddsToCache) && !UpdateBlockRow(kMoveToRow, pStatus)) return false;
  if (bConcerned)
    return bRegisterCurrentRow(m_pRowCache || m_pCachedIndex ? kRegistrationKept : kRegistrationOnce, pStatus);
  return true;
}

void CTableSQL::InvalidatePositionsOnRow(int64_t nRow) {
  if (!m_pDataFile) return;
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  uintptr_t nKey = 0;
  while (m_positions.bNext(&nPosition, &pValue, &nKey)) {
    CTablePosition *pPosition = m_pDataFile->pFindPosition(static_cast<int32_t>(nKey));
    if (pPosition && pPosition->nGetRowId() == nRow) pPosition->Invalidate();
  }
}

}  // namespace rurir
