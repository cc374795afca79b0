// The cached result's index: its creation, the forwarders to the memory
// index, the writes it follows, and its copy.
#include "sqlaccess/CachedResult.h"

#include <new>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/RecordBuffer.h"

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
      if (!bReadOldKey(nRow, pPrevious, oldValue, pStatus) || !m_pKeyItem->bGetValue(newValue, pStatus))
        return false;
      if (bKeyValuesEqual(oldValue, newValue)) return true;
      return m_pIndex->bRemoveRow(nRow, &oldValue, pStatus) && m_pIndex->bAddRow(nRow, &newValue, pStatus);
    case kRowEventAdded:
      return m_pKeyItem->bGetValue(newValue, pStatus) && m_pIndex->bAddRow(nRow, &newValue, pStatus);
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

}  // namespace rurir
