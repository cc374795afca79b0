// The result holder (its fill from the source table, the writes it takes, its
// copy) and the cached result's index: its creation, the forwarders to the
// memory index, the writes it follows, and its copy.
#include "sqlaccess/CachedResult.h"

#include <new>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/RecordBuffer.h"
#include "sqlaccess/TableSQL.h"

namespace rurir {

CCachedResultIndex::CCachedResultIndex(CRecordCache *pCache, CItemValueBase *pKeyItem, IMemoryIndexOwner *pOwner)
    : m_pCache(pCache), m_pKeyItem(pKeyItem), m_pOwner(pOwner) {}

CCachedResultIndex::~CCachedResultIndex() = default;

bool CCachedResultIndex::bCreateIndex(CErrorStatus *pStatus) {
  m_pIndex.reset();
  if (!m_pCache || !m_pKeyItem) return false;
  CMemoryIndex *pIndex = nullptr;
  if (m_pKeyItem->pGetColumn()->bIsMemo())
    pIndex = new (std::nothrow) CMemoryIndexSorted(m_pCache.get(), m_pKeyItem.get(), m_pOwner);
  else
    pIndex = new (std::nothrow) CMemoryIndexTree(m_pCache.get(), m_pKeyItem.get(), m_pOwner);
  std::unique_ptr<CMemoryIndex> index(pIndex);
  if (!index) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (!index->bBuild(pStatus)) return false;
  m_pIndex = std::move(index);
  return true;
}

int32_t CCachedResultIndex::nSeek(int32_t nKind, int32_t nCount, int32_t *pnRow, int32_t *pnEqual,
                                  CErrorStatus *pStatus) {
  if (m_pIndex) return m_pIndex->nSeek(nKind, nCount, pnRow, pnEqual, pStatus);
  if (pnRow) *pnRow = -1;
  if (pnEqual) *pnEqual = 0;
  return 0;
}

bool CCachedResultIndex::bLocateRow(int32_t nRow, int32_t nCount, bool *pbFound, CErrorStatus *pStatus) {
  if (pbFound) *pbFound = false;
  return m_pIndex && m_pIndex->bLocateRow(nRow, nCount, pbFound, pStatus);
}

bool CCachedResultIndex::bReadOldKey(int32_t nRow, const CRowData *pPrevious, CTypedValue &out,
                                     CErrorStatus *pStatus) {
  const int nMemoIndex = m_pKeyItem->bIsMemo() ? nMemoValueIndex(m_pKeyItem.get(), pStatus) : -1;
  if (m_pKeyItem->bIsMemo() && nMemoIndex < 0) return false;
  if (pPrevious) return bReadKeyOfRow(*pPrevious, m_pKeyItem.get(), nMemoIndex, out, pStatus);
  RowDataPtr row(new (std::nothrow) CRowData);
  if (!row) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return m_pCache->bLoadRow(*row, nRow, pStatus) &&
         bReadKeyOfRow(*row, m_pKeyItem.get(), nMemoIndex, out, pStatus);
}

bool CCachedResultIndex::OnRowWrite(int32_t nKind, int32_t nRow, const CRowData *pPrevious, CErrorStatus *pStatus) {
  if (!m_pIndex) return true;
  CTypedValue oldValue;
  CTypedValue newValue;
  switch (nKind) {
    case kRowEventModified:
      // The cache holds the written row already: the old key is only in the
      // values the write carries.
      if (!pPrevious) {
        CErrorStatus::AddErrorById(pStatus, 0, {kMemoryIndexUnit, kPlaceWriteWithoutPrevious}, nullptr,
                                   kRecordErrorInternal);
        return false;
      }
      // The new key is the held row's: the key item shows this file's
      // record, which holds another row when another file wrote.
      if (!bReadOldKey(nRow, pPrevious, oldValue, pStatus) || !bReadOldKey(nRow, nullptr, newValue, pStatus))
        return false;
      if (bKeyValuesEqual(oldValue, newValue)) return true;
      return m_pIndex->bRemoveRow(nRow, &oldValue, pStatus) && m_pIndex->bAddRow(nRow, &newValue, pStatus);
    case kRowEventAdded:
      return bReadOldKey(nRow, nullptr, newValue, pStatus) && m_pIndex->bAddRow(nRow, &newValue, pStatus);
    case kRowEventDeleted:
      return bReadOldKey(nRow, pPrevious, oldValue, pStatus) && m_pIndex->bRemoveRow(nRow, &oldValue, pStatus);
    default:
      return true;
  }
}

bool CCachedResultIndex::bCopyWithMap(void *pCloneMap, const CCachedResultIndex &source) {
  RecordClonePair(pCloneMap, &source, this);
  m_pCache.reset(pTakeThroughMap(pCloneMap, source.m_pCache.get(),
                                 [&](CRecordCache *p) { return p->pClone(pCloneMap); }));
  m_pKeyItem.reset(pTakeThroughMap(pCloneMap, source.m_pKeyItem.get(),
                                   [&](CItemValueBase *p) { return p->pClone(pCloneMap); }));
  // The copy positions for the owner's copy, or for none.
  m_pOwner = source.m_pOwner ? source.m_pOwner->pFindOwnerCopy(pCloneMap) : nullptr;
  m_pIndex.reset();
  if (!source.m_pIndex) return true;
  // The index is made again over the copied rows, at the same row.
  if (!bCreateIndex(nullptr)) return false;
  const int32_t nRow = source.m_pIndex->nGetCurrentRow();
  bool bFound = false;
  return nRow < 0 || m_pIndex->bLocateRow(nRow, 0, &bFound, nullptr);
}

CCachedResultIndex *CCachedResultIndex::pCreate() { return new (std::nothrow) CCachedResultIndex; }

CCachedResultIndex *CCachedResultIndex::pClone(void *pCloneMap) {
  CCachedResultIndex *pCopy = pCreate();
  return pFinishClone(pCopy, pCloneMap, this, [&] { return pCopy->bCopyWithMap(pCloneMap, *this); });
}

// ---- The result holder ----

CCachedResult::CCachedResult(CDataFile *pDataFile) : m_pDataFile(pDataFile) {}

CCachedResult::~CCachedResult() = default;

void CCachedResult::SetSource(CTableSQL *pTable) {
  m_pSource.reset(pTable);
  m_filter.Set(pTable ? pTable->pGetFilter() : nullptr);
}

void CCachedResult::AttachSource(CTableSQL *pTable) {
  if (!pTable) return;
  if (!m_pSource) SetSource(pTable);
  pTable->EnableRowCache(true);
}

CRecordCache *CCachedResult::pGetCache(CErrorStatus *pStatus) {
  if (m_pCache) return m_pCache.get();
  if (!m_pSource) {
    CErrorStatus::AddErrorById(pStatus, 0, {kCachedResultUnit, kPlaceHolderNothingToFill}, nullptr,
                               kRecordErrorInternal);
    return nullptr;
  }
  // The fill may reach code that drops this holder (a holder nobody holds
  // yet is not taken: its release would delete it here).
  CachedResultPtr keep(nGetKVRefCount() > 0 ? this : nullptr);
  TableSQLPtr pSource(m_pSource.get());
  CDataFile *pFile = m_pDataFile;
  CTableSQL *pCurrent = pFile ? pFile->pGetCurrentTable() : nullptr;
  int32_t nSaved = -1;
  if (pCurrent && pCurrent != pSource.get() &&
      !pFile->bSavePositionByName(&nSaved, pCurrent->pszGetAlias(), 0, pStatus))
    return nullptr;
  CRecordCache *pFilled = pSource->pGetCompleteCache(pStatus);
  if (nSaved >= 0) {
    // A report of the restore would reset the status and erase the fill's
    // error: it goes to a scratch status, and the position is freed whatever
    // the fill or the restore answered.
    CErrorStatus scratch;
    char16_t szName[256] = {};
    pFile->bRestorePositionAndName(szName, nSaved, 1, 0, &scratch);
    pFile->bFreePosition(nSaved);
  }
  if (!pFilled) {
    // Rows read before the failure are gone from a forward-only statement:
    // a second fill would hold a result with a gap. The holder is empty.
    m_pSource.reset();
    m_filter.Set(nullptr);
    return nullptr;
  }
  m_pCache.reset(pFilled);
  m_pSource.reset();
  return pFilled;
}

int64_t CCachedResult::nGetRowCount(CErrorStatus *pStatus) {
  CRecordCache *pCache = pGetCache(pStatus);
  return pCache ? pCache->nGetRowCount() - pCache->nGetDeletedCount() : 0;
}

CCachedResultIndex *CCachedResult::pNewIndex(CTableSQL *pOwner, CItemValueBase *pKeyItem, CErrorStatus *pStatus) {
  CRecordCache *pCache = pGetCache(pStatus);
  if (!pCache) return nullptr;
  CachedResultIndexPtr pIndex(new (std::nothrow)
                                  CCachedResultIndex(pCache, pKeyItem, static_cast<IMemoryIndexOwner *>(pOwner)));
  if (!pIndex) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  if (!pIndex->bCreateIndex(pStatus)) return nullptr;
  return pIndex.release();
}

void CCachedResult::DropCache() {
  m_pCache.reset();
  m_pSource.reset();
  m_filter.Set(nullptr);
}

bool CCachedResult::bIsSourceDone() const { return !m_pSource || m_pSource->bAtEnd(); }

bool CCachedResult::bOwnsCache(const CRecordCache *pCache) const {
  if (!pCache) return false;
  if (m_pCache) return m_pCache.get() == pCache;
  return m_pSource && m_pSource->pGetRowCache() == pCache;
}

bool CCachedResult::bIsComplete() const {
  if (m_pCache) return true;
  const CRecordCache *pCache = m_pSource ? m_pSource->pGetRowCache() : nullptr;
  return pCache && (pCache->nGetFlags() & kCacheComplete) != 0;
}

int64_t CCachedResult::nAddRow(CRowData *pRow, CErrorStatus *pStatus) {
  if (!m_pCache || !pRow) return -1;
  return m_pCache->nApplyRowEvent(kRowEventAdded, pRow, nullptr, false, pStatus);
}

int64_t CCachedResult::nReplaceRow(CRowData *pRow, const CRowData *pKeyRow, CErrorStatus *pStatus) {
  if (!m_pCache || !pRow) return -1;
  return m_pCache->nApplyRowEvent(kRowEventModified, pRow, pKeyRow ? pKeyRow : pRow, false, pStatus);
}

int64_t CCachedResult::nMarkDeleted(const CRowData *pKeyRow) {
  if (!m_pCache || !pKeyRow) return -1;
  return m_pCache->nApplyRowEvent(kRowEventDeleted, nullptr, pKeyRow, false, nullptr);
}

bool CCachedResult::bCopyWithMap(void *pCloneMap, CCachedResult &source) {
  RecordClonePair(pCloneMap, &source, this);
  // Only the whole result is copied: the source fills first.
  CRecordCache *pCache = source.pGetCache(nullptr);
  if (!pCache) return false;
  try {
    m_pCache.reset(pTakeThroughMap(pCloneMap, pCache, [&](CRecordCache *p) { return p->pClone(pCloneMap); }));
  } catch (...) {
    return false;
  }
  // The copy belongs to the data file's copy; a holder copied on its own
  // belongs to none (its rows are all there, it never fills again).
  m_pDataFile = source.m_pDataFile ? static_cast<CDataFile *>(pFindClone(pCloneMap, source.m_pDataFile)) : nullptr;
  m_pSource.reset();
  m_filter = source.m_filter;
  return true;
}

CCachedResult *CCachedResult::pCreate() { return new (std::nothrow) CCachedResult; }

CCachedResult *CCachedResult::pClone(void *pCloneMap) {
  CCachedResult *pCopy = pCreate();
  return pFinishClone(pCopy, pCloneMap, this, [&] { return pCopy->bCopyWithMap(pCloneMap, *this); });
}

}  // namespace rurir
