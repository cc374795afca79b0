// Row caches: pooled images and keys, the key index, states, stepping,
// copies, and the counted slots of the reusable cache.
#include "sqlaccess/RecordCache.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "foundation/CloneMap.h"
#include "sqlaccess/CopyProtocol.h"
#include "foundation/ErrorStatus.h"
#include "platform/Memory.h"

namespace rurir {

namespace {

// A pooled item starts with its byte count in 4 bytes; pItem and pReplace return the address
// behind it.
constexpr uint32_t kSizeWord = 4;

// Takes 64 bits so that a row number is tested before it is narrowed to int.
bool bInRange(int64_t n, int nCount) { return n >= 0 && n < nCount; }

}  // namespace

// Moves the last element to position n without allocating, so it cannot fail. With 5 elements and
// n = 1, element 4 is set aside, elements 1 to 3 move to 2 to 4, and the saved one goes to 1. The
// local buffer limits elements to 16 bytes.
void CGrowArray::MoveLastTo(int n) {
  const int nCount = nGetCount();
  if (n < 0 || n >= nCount - 1) return;
  alignas(8) uint8_t abLast[16];
  const size_t nSize = static_cast<size_t>(nGetElementSize());
  std::memcpy(abLast, pGetAt(nCount - 1), nSize);
  std::memmove(pGetAt(n + 1), pGetAt(n), nSize * static_cast<size_t>(nCount - 1 - n));
  std::memcpy(pGetAt(n), abLast, nSize);
}

// ---------------------------------------------------------------------------
// Blob pools

CBlobPool::CBlobPool() : m_entries(sizeof(Entry), kDefaultGrowth), m_chunks(sizeof(Chunk), 10) {}

CBlobPool::~CBlobPool() { Clear(); }

// Frees the chunks, so item addresses handed out before are dead afterwards. m_nCurrent = -1 makes
// the next pAlloc start a new chunk.
void CBlobPool::Clear() {
  for (int i = 0; i < m_chunks.nGetCount(); ++i) platform::MemFree(ChunkAt(i).pData);
  m_chunks.DropTail(m_chunks.nGetCount());
  m_entries.DropTail(m_entries.nGetCount());
  m_nCurrent = -1;
}

// A zero leaves the setting it stands for unchanged.
void CBlobPool::SetGrowth(int32_t nFactor, int32_t nCap) {
  if (nFactor) {
    m_nGrowth = nFactor;
    m_entries.SetGrowStep(nFactor);
  }
  if (nCap) m_nCap = nCap;
}

// Takes room from the current chunk, or from a new one when the rest is too small; that rest is
// not used again. Room of replaced or emptied items is not reclaimed before Clear. Chunks are not
// moved once made, so an item's address stays good while entries are inserted or removed around
// it.
uint8_t *CBlobPool::pAlloc(uint32_t nBytes, Entry &entry) {
  if (m_nCurrent >= 0) {
    Chunk &chunk = ChunkAt(m_nCurrent);
    if (chunk.nSize - chunk.nUsed >= nBytes) {
      entry = {static_cast<int32_t>(chunk.nUsed), m_nCurrent};
      chunk.nUsed += nBytes;
      return chunk.pData + entry.nOffset;
    }
  }
  // Sized in 64 bits: an item times the factor may pass 4 GB.
  const int32_t nNextGrowth = m_nGrowth ? m_nGrowth * 2 : 0;
  const int32_t nNextCap = m_nCap ? m_nCap * 2 : 0;
  // Growth and cap double once, when the sixth chunk is made. The new settings are kept further
  // down, after the chunk is in the list, so a failed allocation does not double them.
  const bool bDouble = m_chunks.nGetCount() == 5;
  const int64_t nGrowth = bDouble ? nNextGrowth : m_nGrowth;
  const int64_t nCap = bDouble ? nNextCap : m_nCap;
  // With growth 10 and cap 600, an item of 100 bytes gets a chunk of min(1000, 600) = 600 bytes.
  // An item of 700 bytes passes the cap and gets a chunk of its own size.
  int64_t nSize = static_cast<int64_t>(nBytes) * std::max<int64_t>(nGrowth, 1);
  if (nCap > 0) nSize = std::min(nSize, nCap);
  nSize = std::max<int64_t>(nSize, nBytes);
  // Entries keep their offset in 32 signed bits, so a chunk may not be larger.
  if (nSize > INT32_MAX) return nullptr;
  auto *pData = static_cast<uint8_t *>(platform::MemAlloc(static_cast<size_t>(nSize)));
  if (!pData) return nullptr;
  // The first item is already counted as used, which is why its entry below starts at offset 0.
  Chunk chunk{pData, nBytes, static_cast<uint32_t>(nSize)};
  if (!m_chunks.Append(&chunk)) {
    platform::MemFree(pData);
    return nullptr;
  }
  if (bDouble) {
    m_nGrowth = static_cast<int32_t>(nGrowth);
    m_nCap = static_cast<int32_t>(nCap);
    if (m_nGrowth) m_entries.SetGrowStep(m_nGrowth);
  }
  m_nCurrent = m_chunks.nGetCount() - 1;
  entry = {0, m_nCurrent};
  return pData;
}

uint8_t *CBlobPool::pItem(int nEntry, uint32_t *pnSize) const {
  if (!bInRange(nEntry, nGetCount())) return nullptr;
  const Entry &entry = EntryAt(nEntry);
  if (entry.nOffset < 0) return nullptr;
  uint8_t *p = ChunkAt(entry.nChunk).pData + entry.nOffset;
  // Items are packed without padding, so the count may be unaligned and is copied out.
  if (pnSize) std::memcpy(pnSize, p, kSizeWord);
  return p + kSizeWord;
}

bool CBlobPool::bInsert(int nEntry, const void *pBytes, uint32_t nCount) {
  // The size word is added to the count below and must not wrap round.
  if (nCount > UINT32_MAX - kSizeWord) return false;
  Entry entry{};
  // The entry's room first: a failed item allocation leaves the array as it was.
  Entry empty{-1, 0};
  if (!m_entries.InsertAt(&empty, nEntry)) return false;
  uint8_t *p = pAlloc(nCount + kSizeWord, entry);
  if (!p) {
    m_entries.nRemoveAt(nEntry);
    return false;
  }
  std::memcpy(p, &nCount, kSizeWord);
  // Without pBytes the item has its size, but its bytes are left unset.
  if (pBytes && nCount) std::memcpy(p + kSizeWord, pBytes, nCount);
  EntryAt(nEntry) = entry;
  return true;
}

int CBlobPool::nAppend(const void *pBytes, uint32_t nCount) {
  const int n = nGetCount();
  return bInsert(n, pBytes, nCount) ? n : -1;
}

bool CBlobPool::bInsertEmpty(int nEntry) {
  Entry empty{-1, 0};
  return m_entries.InsertAt(&empty, nEntry);
}

// An item of the same size keeps its address; otherwise it gets new room, whose bytes the caller
// must fill, and the old room is abandoned. The key index holds addresses of stored keys, so a row
// must be out of the index before its key is replaced.
uint8_t *CBlobPool::pReplace(int nEntry, uint32_t nCount) {
  uint32_t nOld = 0;
  if (uint8_t *p = pItem(nEntry, &nOld); p && nOld == nCount) return p;
  Entry entry{};
  uint8_t *p = pAlloc(nCount + kSizeWord, entry);
  if (!p) return nullptr;
  std::memcpy(p, &nCount, kSizeWord);
  EntryAt(nEntry) = entry;
  return p + kSizeWord;
}

// The entry keeps its number and loses its item, so later rows do not shift.
void CBlobPool::SetEmpty(int nEntry) {
  if (bInRange(nEntry, nGetCount())) EntryAt(nEntry) = {-1, 0};
}

// Counts reserved memory (capacities and whole chunks), not the part in use.
uint64_t CBlobPool::nGetHeldBytes() const {
  uint64_t n = static_cast<uint64_t>(m_entries.nGetCapacity()) * sizeof(Entry) +
               static_cast<uint64_t>(m_chunks.nGetCapacity()) * sizeof(Chunk);
  for (int i = 0; i < m_chunks.nGetCount(); ++i) n += GetChunk(i).nSize;
  return n;
}

// ---------------------------------------------------------------------------
// Value-list array

bool CRowValueListArray::bInsert(int n, CRowValueList *pList) {
  // The reference is added after the insertion has worked, so a failure leaves the count right.
  if (!InsertAt(&pList, n)) return false;
  if (pList) pList->AddRef();
  return true;
}

void CRowValueListArray::Replace(int n, CRowValueList *pList) {
  CRowValueList *pOld = pAt(n);
  if (pOld == pList) return;
  // The new list is counted before the old one is released, and the array already holds the new
  // one by then.
  if (pList) pList->AddRef();
  SetAt(&pList, n);
  if (pOld) pOld->nRelease();
}

void CRowValueListArray::Remove(int n) {
  CRowValueList *pOld = pAt(n);
  // Taken out before the release, so the array does not keep a pointer to a list that may just
  // have been destroyed.
  nRemoveAt(n);
  if (pOld) pOld->nRelease();
}

void CRowValueListArray::ReleaseFrom(int n) {
  while (nGetCount() > n) {
    CRowValueList *pOld = pAt(nGetCount() - 1);
    DropTail(1);
    if (pOld) pOld->nRelease();
  }
}

// ---------------------------------------------------------------------------
// Record cache

CRecordCache::CRecordCache(int32_t nFlags) : m_nFlags(nFlags) { RegisterRowCacheHash(); }

CRecordCache::~CRecordCache() = default;

void CRecordCache::SetGrowth(int32_t nFactor, int32_t nCap) {
  m_images.SetGrowth(nFactor, nCap);
  m_keys.SetGrowth(nFactor, nCap);
  if (nFactor) {
    m_lists.SetGrowStep(nFactor);
    m_states.SetGrowStep(nFactor);
  }
}

// The first stored row fixes the key kind of the cache and sets up the index for it. A row without
// a key object counts as binary, which means keyed by its image.
bool CRecordCache::bRegisterKeyKind(const CCacheKey *pKey, CErrorStatus *pStatus) {
  const int32_t nKind = pKey ? pKey->nGetKind() : kKeyKindBinary;
  if (m_nKeyKind == kKeyKindNone) {
    m_nKeyKind = nKind;
    if (pKey) {
      pKey->SetupIndex(m_index);
    } else {
      CBinaryCacheKey(nullptr, 0, nullptr).SetupIndex(m_index);
    }
    return true;
  }
  if (nKind == m_nKeyKind) return true;
  // The index compares stored forms of one kind only.
  CErrorStatus::AddErrorById(pStatus, 0, {kRecordUnit, kPlaceImageMismatch}, nullptr, kRecordErrorInternal);
  return false;
}

bool CRecordCache::bStoreKey(int n, CRowData &row, CErrorStatus *pStatus) {
  CacheKeyPtr key;
  if (m_nKeyKind == kKeyKindBinary) {
    uint32_t nSize = 0;
    uint8_t *pImage = m_images.pItem(n, &nSize);
    // A binary key is built from the image and value list stored in the cache, not from the
    // caller's row. Both must therefore be in place before this method is called.
    CBinaryCacheKey binary(pImage, nSize, m_lists.pAt(n));
    uint8_t *p = m_keys.pReplace(n, binary.nGetStoredSize());
    if (!p) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    binary.WriteStored(p);
  } else if (CCacheKey *pKey = row.pGetKey()) {
    uint8_t *p = m_keys.pReplace(n, pKey->nGetStoredSize());
    if (!p) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    pKey->WriteStored(p);
  } else {
    // In a cache with another kind of key, a row without one is still stored, but nFindRow cannot
    // reach it.
    m_keys.SetEmpty(n);
    return true;
  }
  // The index maps the address of the stored key to the row number. If the insertion fails the key
  // is emptied, so that UnindexRow does not look for it later.
  if (!m_index.bInsert(reinterpret_cast<uintptr_t>(m_keys.pItem(n)), static_cast<uintptr_t>(n))) {
    m_keys.SetEmpty(n);
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// Must run while the stored key still exists, since the index compares keys by reading them. It
// has to take out this row's entry and not that of another row with an equal key.
void CRecordCache::UnindexRow(int n) {
  uint8_t *pStored = m_keys.pItem(n);
  if (!pStored) return;
  const uintptr_t nKey = reinterpret_cast<uintptr_t>(pStored);
  uintptr_t nValue = 0;
  uintptr_t nFoundKey = 0;
  // bRemove goes by equal content. If rows 2 and 5 have equal keys, unindexing 5 may take out the
  // entry of 2; the loop below then finds the entry of 5 by its address and rewrites it with the
  // key and number of 2.
  if (!m_index.bRemove(nKey, &nValue, &nFoundKey) || nFoundKey == nKey) return;
  // An equal key of another row came first: that row takes this row's entry.
  const CHashMap::Entry *pEntries = m_index.pGetEntries();
  for (int i = 0; i < m_index.nGetCapacity(); ++i) {
    if (pEntries[i].nPrevious != -1 && pEntries[i].nKey == nKey) {
      // The setters count positions from 1, the entry array from 0. nPrevious is -1 in an unused
      // entry.
      m_index.bSetKeyAt(i + 1, nFoundKey, nullptr);
      m_index.bSetValueAt(i + 1, nValue, nullptr);
      return;
    }
  }
  // Not indexed itself: the other row's entry goes back.
  m_index.bInsert(nFoundKey, nValue);
}

bool CRecordCache::bIsIndexed(int n) const {
  const CHashMap::Entry *pEntries = m_index.pGetEntries();
  const uintptr_t nKey = reinterpret_cast<uintptr_t>(m_keys.pItem(n));
  if (!nKey || !pEntries) return false;
  uintptr_t nValue = 0;
  uintptr_t nFoundKey = 0;
  // A lookup may hit an equal key of another row, so a match counts just when the address is this
  // row's own. Otherwise the entries are scanned for that address.
  if (m_index.bFind(nKey, &nValue, &nFoundKey) && nFoundKey == nKey) return true;
  for (int i = 0; i < m_index.nGetCapacity(); ++i)
    if (pEntries[i].nPrevious != -1 && pEntries[i].nKey == nKey) return true;
  return false;
}

// Renumbers the rows from nFrom on in the index after an insertion or removal. The keys stay as
// they are, because stored keys do not move when entries shift. It walks the whole index, so the
// cost grows with its capacity.
void CRecordCache::ShiftIndexes(int nFrom, int nDelta) {
  const CHashMap::Entry *pEntries = m_index.pGetEntries();
  if (!pEntries) return;
  for (int i = 0; i < m_index.nGetCapacity(); ++i) {
    if (pEntries[i].nPrevious != -1 && static_cast<intptr_t>(pEntries[i].nValue) >= nFrom)
      m_index.bSetValueAt(i + 1, pEntries[i].nValue + nDelta, nullptr);
  }
}

void CRecordCache::TruncateTo(int n) {
  // Unindexing comes first, as it needs the stored keys, and the deleted rows are counted off
  // while their states exist. Each loop goes by its own array's length, because a half-finished
  // nAdd leaves them different.
  for (int i = m_keys.nGetCount() - 1; i >= n; --i) UnindexRow(i);
  for (int i = m_states.nGetCount() - 1; i >= n; --i)
    if (nStateAt(i) & kRowDeleted) --m_nDeleted;
  m_images.DropTail(std::min(n, m_images.nGetCount()));
  m_keys.DropTail(std::min(n, m_keys.nGetCount()));
  m_lists.ReleaseFrom(n);
  m_states.DropTail(std::max(m_states.nGetCount() - n, 0));
}

int64_t CRecordCache::nAdd(CRowData *pRow, CErrorStatus *pStatus) {
  const int n = m_states.nGetCount();
  // Row numbers are ints, and the count must not pass INT_MAX.
  if (n == INT_MAX) return -1;
  int32_t nState = kRowDeleted;
  bool bDone = false;
  if (!pRow) {
    // A null row becomes a placeholder: no image, no key, state deleted. It keeps a row number
    // free until bSetRowAt fills it.
    bDone = m_images.bAppendEmpty() && m_keys.bAppendEmpty() && m_lists.bInsert(n, nullptr);
  } else {
    CRecordBuffer *pImage = pRow->pGetBuffer();
    if (!pImage || !bRegisterKeyKind(pRow->pGetKey(), pStatus)) {
      if (!pImage)
        CErrorStatus::AddErrorById(pStatus, 0, {kRecordUnit, kPlaceImageMismatch}, nullptr, kRecordErrorInternal);
      return -1;
    }
    // The first real row supplies the layout for bLoadRow. Later code overwrites the template's
    // contents freely, so just its shape may be relied on.
    if (!m_pTemplate) {
      m_pTemplate.reset(pRow->pCopy(kRowImageAndKey, pStatus));
      if (!m_pTemplate) return -1;
    }
    nState = pRow->nGetState();
    RowValueListPtr list;
    CRowValueList *pValues = pRow->pGetValueList();
    if (pValues && pValues->nGetCount() > 0) {
      // The cache keeps a list of its own, so it does not share the list object of the caller's
      // row.
      list.reset(new (std::nothrow) CRowValueList);
      if (!list || !list->bCopyValues(pValues, pStatus)) {
        if (pStatus && pStatus->bIsEmpty()) CErrorStatus::AddOutOfMemory(pStatus);
        return -1;
      }
    }
    // The order matters: bStoreKey may build a binary key from the image and list of row n, and
    // needs an entry in m_keys to fill.
    bDone = m_images.nAppend(pImage->pGetImage(), pImage->nGetTotalSize()) == n && m_lists.bInsert(n, list.get()) &&
            m_keys.bAppendEmpty() && bStoreKey(n, *pRow, pStatus);
  }
  // The state comes last because the number of states is the number of rows. On a failure at any
  // step TruncateTo takes back what was added, and m_nDeleted has not been raised yet.
  if (bDone) bDone = m_states.Append(&nState);
  if (!bDone) {
    TruncateTo(n);
    if (pStatus && pStatus->bIsEmpty()) CErrorStatus::AddOutOfMemory(pStatus);
    return -1;
  }
  if (nState & kRowDeleted) ++m_nDeleted;
  return n;
}

bool CRecordCache::bInsertAt(CRowData *pRow, int64_t n64, CErrorStatus *pStatus) {
  const int nCount = m_states.nGetCount();
  if (n64 < 0 || n64 > nCount) return false;
  const int n = static_cast<int>(n64);
  // Added at the end, then moved into place without allocating: a failure
  // leaves the rows as they were.
  if (nAdd(pRow, pStatus) < 0) return false;
  if (n == nCount) return true;
  m_images.MoveLastTo(n);
  m_keys.MoveLastTo(n);
  m_lists.MoveLastTo(n);
  m_states.MoveLastTo(n);
  // With 5 rows and n = 2, the new row was indexed as 5. Numbers 2 to 5 become 3 to 6, and the
  // entry that now reads 6 is the new row's and is set to 2.
  ShiftIndexes(n, 1);
  // The new row's entry now reads nCount + 1, a number no other row has.
  const CHashMap::Entry *pEntries = m_index.pGetEntries();
  for (int i = 0; pEntries && i < m_index.nGetCapacity(); ++i) {
    if (pEntries[i].nPrevious != -1 && pEntries[i].nValue == static_cast<uintptr_t>(nCount) + 1) {
      m_index.bSetValueAt(i + 1, static_cast<uintptr_t>(n), nullptr);
      break;
    }
  }
  return true;
}

void CRecordCache::RemoveAt(int64_t n64) {
  if (!bInRange(n64, m_states.nGetCount())) return;
  const int n = static_cast<int>(n64);
  // Done before the pools drop the row, while its key can still be read. The rows behind it then
  // move down by one: after removing row 2, row 3 is indexed as 2.
  UnindexRow(n);
  if (nStateAt(n) & kRowDeleted) --m_nDeleted;
  m_images.RemoveAt(n);
  m_keys.RemoveAt(n);
  m_lists.Remove(n);
  m_states.nRemoveAt(n);
  ShiftIndexes(n + 1, -1);
}

void CRecordCache::Clear() {
  // An emptied cache no longer holds the complete result, so bNeedsFetch must stop answering from
  // this flag. The key kind and the template stay, so later rows must still have the same kind of
  // key.
  m_nFlags &= ~kCacheComplete;
  // Emptied before the keys are freed, because its entries are addresses of stored keys.
  m_index.RemoveAll(17);
  m_images.Clear();
  m_keys.Clear();
  m_lists.ReleaseFrom(0);
  m_states.DropTail(m_states.nGetCount());
  m_nDeleted = 0;
}

bool CRecordCache::bSetRowAt(int64_t n64, CRowData *pRow, CErrorStatus *pStatus) {
  if (!bInRange(n64, m_states.nGetCount())) return false;
  const int n = static_cast<int>(n64);
  if (!pRow) {
    // A null row turns the entry into a placeholder like the one nAdd makes; the rows behind it
    // keep their numbers.
    UnindexRow(n);
    m_images.SetEmpty(n);
    m_keys.SetEmpty(n);
    m_lists.Replace(n, nullptr);
    SetState(n, kRowDeleted);
    return true;
  }
  CRecordBuffer *pImage = pRow->pGetBuffer();
  if (!pImage || !bRegisterKeyKind(pRow->pGetKey(), pStatus)) {
    if (!pImage)
      CErrorStatus::AddErrorById(pStatus, 0, {kRecordUnit, kPlaceImageMismatch}, nullptr, kRecordErrorInternal);
    return false;
  }
  uint32_t nOld = 0;
  const uint8_t *pOld = m_images.pItem(n, &nOld);
  // One layout per cache: an image of another size is not this table's.
  if (pOld && nOld != pImage->nGetTotalSize()) {
    CErrorStatus::AddErrorById(pStatus, 0, {kRecordUnit, kPlaceImageMismatch}, nullptr, kRecordErrorInternal);
    return false;
  }
  // An emptied entry has no room left: the image gets new room.
  uint8_t *pStored = m_images.pReplace(n, pImage->nGetTotalSize());
  if (!pStored) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  CRowValueList *pValues = pRow->pGetValueList();
  CRowValueList *pOwn = m_lists.pAt(n);
  if (pValues && pValues->nGetCount() > 0) {
    if (!pOwn) {
      RowValueListPtr list(new (std::nothrow) CRowValueList);
      if (!list) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
      m_lists.Replace(n, list.get());
      pOwn = list.get();
    }
    if (!pOwn->bCopyValues(pValues, pStatus)) return false;
  } else if (pOwn) {
    m_lists.Replace(n, nullptr);
  }
  // The old key leaves the index before image and key are overwritten. Changing bytes that the
  // index still refers to would leave an entry that can no longer be found by its content.
  UnindexRow(n);
  std::memcpy(pStored, pImage->pGetImage(), pImage->nGetTotalSize());
  if (!bStoreKey(n, *pRow, pStatus)) return false;
  SetState(n, pRow->nGetState());
  return true;
}

// Inserts, and does not replace a row already at n. A gap is filled with placeholders first: with
// 3 rows and n = 5, rows 3 and 4 are added empty and the new row becomes 5.
bool CRecordCache::SetAt(CRowData *pRow, int64_t n, CErrorStatus *pStatus) {
  if (n < 0) return false;
  while (nGetRowCount() < n)
    if (nAdd(nullptr, pStatus) < 0) return false;
  return bInsertAt(pRow, n, pStatus);
}

bool CRecordCache::bLoadRow(CRowData &row, int64_t n64, CErrorStatus *pStatus) {
  if (!bInRange(n64, m_states.nGetCount())) return false;
  const int n = static_cast<int>(n64);
  // A row without an image takes its layout from the template. Without a template no real row has
  // been stored, so there is nothing to load.
  if (!row.pGetBuffer()) {
    if (!m_pTemplate || !row.bCopyParts(*m_pTemplate, kRowImageAndKey, pStatus)) return false;
  }
  uint32_t nSize = 0;
  const uint8_t *pStored = m_images.pItem(n, &nSize);
  CRecordBuffer *pImage = row.pGetBuffer();
  // Placeholders end here with false, as does a row laid out for another image size.
  if (!pStored || !pImage || nSize != pImage->nGetTotalSize()) return false;
  std::memcpy(pImage->pGetImage(), pStored, nSize);
  // A binary key is not read back, as it is made from the image. The state is not loaded either;
  // bAddCopyOf, for one, sets it itself.
  if (m_nKeyKind != kKeyKindBinary) {
    const uint8_t *pKey = m_keys.pItem(n);
    if (!pKey || !row.pGetKey() || !row.pGetKey()->ReadStored(pKey, pStatus)) return false;
  }
  return row.bCopyValueList(m_lists.pAt(n), pStatus);
}

bool CRecordCache::bRowEquals(int64_t n, const CRowData &row, CErrorStatus *pStatus) {
  // The template serves as working space, which saves a new row for each comparison and overwrites
  // what it held.
  if (!m_pTemplate || !bLoadRow(*m_pTemplate, n, pStatus)) return false;
  return m_pTemplate->bEquals(row, true);
}

// Answers -1 for no match, for a key of another kind and for lack of memory. Rows marked deleted
// are found too, since SetState leaves them in the index.
int64_t CRecordCache::nFindRow(const CCacheKey *pKey) {
  if (!pKey || m_nKeyKind == kKeyKindNone || pKey->nGetKind() != m_nKeyKind) return -1;
  // Sized per search: keys of one kind may differ in size (value keys).
  const uint32_t nSize = pKey->nGetStoredSize();
  // The block just grows and is kept between searches.
  if (nSize > m_nScratchSize) {
    MemBlockPtr<uint8_t> block = pAllocBlock<uint8_t>(nSize);
    if (!block) return -1;
    m_pScratch = std::move(block);
    m_nScratchSize = nSize;
  }
  // The index compares stored forms, so the key sought is written in that form first and looked up
  // by its address.
  pKey->WriteStored(m_pScratch.get());
  uintptr_t nValue = 0;
  if (!m_index.bFind(reinterpret_cast<uintptr_t>(m_pScratch.get()), &nValue, nullptr)) return -1;
  return static_cast<int64_t>(nValue);
}

int64_t CRecordCache::nApplyRowEvent(int32_t nEvent, CRowData *pRow, const CRowData *pKeyRow, bool bFront,
                                     CErrorStatus *pStatus) {
  if (nEvent == kRowEventAdded) {
    if (!bFront) return nAppend(pRow, pStatus);
    // SetAt inserts, so the rows already there move up by one.
    return SetAt(pRow, 0, pStatus) ? 0 : -1;
  }
  if (nEvent != kRowEventModified && nEvent != kRowEventDeleted) return -1;
  const int64_t n = nFindRow(pKeyRow ? pKeyRow->pGetKey() : nullptr);
  if (n < 0) return -1;
  if (nEvent == kRowEventModified) {
    // A row deleted earlier keeps its key in the index, so this event can reach it; the row then
    // takes the state that pRow brings.
    if (!bSetRowAt(n, pRow, pStatus)) return -1;
  } else if (!bIsDeleted(n)) {
    SetState(n, kRowDeleted);
  }
  return n;
}

void CRecordCache::MarkDeletedByKey(const CCacheKey *pKey) {
  const int64_t n = nFindRow(pKey);
  if (n >= 0) SetState(n, kRowDeleted);
}

// Changes of state for existing rows must go through here: m_nDeleted has to match the states,
// because nStep skips looking at them while it is 0.
void CRecordCache::SetState(int64_t n64, int32_t nState) {
  if (!bInRange(n64, m_states.nGetCount())) return;
  const int n = static_cast<int>(n64);
  const int32_t nOld = nStateAt(n);
  if ((nOld & kRowDeleted) && !(nState & kRowDeleted)) --m_nDeleted;
  if (!(nOld & kRowDeleted) && (nState & kRowDeleted)) ++m_nDeleted;
  m_states.SetAt(&nState, n);
}

int32_t CRecordCache::nGetState(int64_t n) const {
  return bInRange(n, m_states.nGetCount()) ? nStateAt(static_cast<int>(n)) : 0;
}

// Moves nCount rows that are not deleted. The result may lie past the last row, which lets a
// caller ask for rows not yet in the cache, but a place before the first row becomes -1.
int64_t CRecordCache::nStep(int64_t nFrom, int32_t nKind, int64_t nCount) const {
  const int64_t nRows = nGetRowCount();
  bool bBackward = false;
  switch (nKind) {
    // Starts one behind the last row: with 5 rows and none deleted, a count of 1 gives row 4.
    case kStepFromEnd: nFrom = nRows; bBackward = true; break;
    case kStepBackward: bBackward = true; break;
    case kStepForward: break;
    // Other kinds count forward from before the first row, so a count of 1 gives row 0 if it is
    // not deleted.
    default: nFrom = -1; break;
  }
  int64_t n = nFrom;
  if (m_nDeleted == 0) {
    n = bBackward ? nFrom - nCount : nFrom + nCount;
  } else {
    int64_t nLeft = nCount;
    while (nLeft > 0) {
      n += bBackward ? -1 : 1;
      if (n < 0) break;
      if (!bBackward && n >= nRows) {
        // Past the last row nothing is known to be deleted, so the rest is plain addition. With 5
        // rows, row 4 deleted, start 3 and count 3, the loop skips 4, reaches 5 and adds 2, which
        // gives 7.
        n += nLeft - 1;
        break;
      }
      // The range test is for a backward step that starts past the end; such rows have no state
      // and count as not deleted.
      if (n < nRows && (nStateAt(static_cast<int>(n)) & kRowDeleted)) continue;
      --nLeft;
    }
  }
  return n < 0 ? -1 : n;
}

bool CRecordCache::bNeedsFetch(int64_t n) const {
  if ((m_nFlags & kCacheDecidesFetch) && n < 0) return false;
  if ((m_nFlags & kCacheComplete) && bIsOutOfRange(n)) return false;
  // A placeholder is in range but has no image, so it still needs a fetch.
  if (!bIsOutOfRange(n) && m_images.pItem(static_cast<int>(n))) return false;
  return true;
}

uint64_t CRecordCache::nGetHeldBytes() const {
  // Value lists are counted by their pointers, not by their contents.
  return m_images.nGetHeldBytes() + m_keys.nGetHeldBytes() +
         static_cast<uint64_t>(m_lists.nGetCapacity()) * sizeof(CRowValueList *) +
         static_cast<uint64_t>(m_states.nGetCapacity()) * sizeof(int32_t) +
         static_cast<uint64_t>(m_index.nGetCapacity()) * (sizeof(CHashMap::Entry) + sizeof(uint32_t)) +
         static_cast<uint64_t>(m_index.nGetBucketCount()) * sizeof(int32_t);
}

// ---- Copies ----

bool CRecordCache::bAddCopyOf(const CRecordCache &source, int n, CErrorStatus *pStatus) {
  if (!source.m_images.pItem(n)) return nAdd(nullptr, pStatus) >= 0;
  // The copy's own rows and keys: binary keys point at the copy's images.
  if (!source.m_pTemplate) return false;
  // This cache's template is the working row, so bCopyFrom must have set it before. Its state has
  // to be set before nAdd, which stores it with the row.
  CRowData &row = *m_pTemplate;
  row.SetState(0);
  // The cast is needed because bLoadRow is not const; with a row that already has its image it
  // writes to the row alone.
  if (!const_cast<CRecordCache &>(source).bLoadRow(row, n, pStatus)) return false;
  row.SetState(source.nStateAt(n));
  return nAdd(&row, pStatus) >= 0;
}

bool CRecordCache::bCopyFrom(void *pCloneMap, const CRecordCache &source) {
  RecordClonePair(pCloneMap, &source, this);
  m_nFlags = source.m_nFlags;
  SetGrowth(source.m_images.nGetGrowth(), source.m_images.nGetCap());
  if (!source.m_pTemplate) return true;
  m_pTemplate.reset(source.m_pTemplate->pCopy(kRowImageAndKey, nullptr));
  // Registering the kind sets up the copy's index before rows are added to it.
  if (!m_pTemplate || !bRegisterKeyKind(m_pTemplate->pGetKey(), nullptr)) return false;
  if (m_nKeyKind != source.m_nKeyKind) return false;
  // Rows are appended one after another, so the copy must start empty for the row numbers to match
  // the source's.
  for (int i = 0; i < source.m_states.nGetCount(); ++i)
    if (!bAddCopyOf(source, i, nullptr)) return false;
  // The state words as they were (an emptied row is deleted either way).
  for (int i = 0; i < source.m_states.nGetCount(); ++i) SetState(i, source.nStateAt(i));
  return true;
}

CRecordCache *CRecordCache::pClone(void *pCloneMap) {
  auto *pCopy = new (std::nothrow) CRecordCache(m_nFlags);
  return pFinishClone(pCopy, pCloneMap, this, [&] { return pCopy->bCopyFrom(pCloneMap, *this); });
}

// ---------------------------------------------------------------------------
// Reusable cache

void CReusableRecordCache::SetGrowth(int32_t nFactor, int32_t nCap) {
  CRecordCache::SetGrowth(nFactor, nCap);
  if (nFactor) m_counts.SetGrowStep(nFactor);
}

void CReusableRecordCache::Clear() {
  // The counts go by row number, so they are dropped along with the rows; -1 means that no free
  // slot is known.
  CRecordCache::Clear();
  m_counts.DropTail(m_counts.nGetCount());
  m_nFirstFree = -1;
}

int64_t CReusableRecordCache::nAdd(CRowData *pRow, CErrorStatus *pStatus) {
  const int64_t n = CRecordCache::nAdd(pRow, pStatus);
  if (n < 0) return n;
  // The new slot starts without a reference. nFindFreeSlot may hand out a slot with count 0, so a
  // caller that wants to keep the row has to call AddSlotRef.
  const int32_t nZero = 0;
  if (!m_counts.Append(&nZero)) {
    // Takes the row back, so that rows and counts stay equally long.
    TruncateTo(static_cast<int>(n));
    CErrorStatus::AddOutOfMemory(pStatus);
    return -1;
  }
  return n;
}

// A row whose key is already stored gets the existing slot, and the stored image is not rewritten.
// Otherwise a free slot is overwritten, and a new one is added just when none is free. The slot's
// count is not raised here.
int64_t CReusableRecordCache::nStoreRow(CRowData *pRow, CErrorStatus *pStatus) {
  if (!pRow) return -1;
  const int64_t nSame = nFindRow(pRow->pGetKey());
  if (nSame >= 0) return nSame;
  const int64_t nFree = nFindFreeSlot();
  if (nFree >= 0) return bSetRowAt(nFree, pRow, pStatus) ? nFree : -1;
  return nAdd(pRow, pStatus);
}

int32_t CReusableRecordCache::nGetSlotCount(int64_t n) const {
  return bInRange(n, m_counts.nGetCount()) ? CountAt(n) : 0;
}

void CReusableRecordCache::AddSlotRef(int64_t n) {
  if (bInRange(n, m_counts.nGetCount())) ++CountAt(n);
}

// A count does not go below 0. At 0 the slot becomes free, and m_nFirstFree moves down if this
// slot comes earlier: with the first free at 4, releasing slot 1 sets it to 1. The row stays in
// the index, so nStoreRow can still find it until the slot is overwritten.
void CReusableRecordCache::ReleaseSlotRef(int64_t n) {
  if (!bInRange(n, m_counts.nGetCount()) || CountAt(n) <= 0) return;
  if (--CountAt(n) == 0 && (m_nFirstFree < 0 || n < m_nFirstFree)) m_nFirstFree = static_cast<int32_t>(n);
}

// Goes further than ReleaseSlotRef: once unreferenced, the row also leaves the index, so a later
// nStoreRow with the same key does not get it back through nFindRow.
void CReusableRecordCache::ReleaseSlot(int64_t n) {
  ReleaseSlotRef(n);
  if (bInRange(n, m_counts.nGetCount()) && CountAt(n) == 0) UnindexRow(static_cast<int>(n));
}

// The search starts at the first slot known to be free and remembers where it ended. The slot is
// not taken by this: until AddSlotRef raises its count, the next call returns the same one.
int64_t CReusableRecordCache::nFindFreeSlot() {
  if (m_nFirstFree < 0) return -1;
  for (int i = m_nFirstFree; i < m_counts.nGetCount(); ++i) {
    if (CountAt(i) == 0) {
      m_nFirstFree = i;
      return i;
    }
  }
  m_nFirstFree = -1;
  return -1;
}

bool CReusableRecordCache::bCopyFrom(void *pCloneMap, const CRecordCache &source) {
  // Reference counts exist in a reusable source alone; rows from another cache go through the
  // plain copy.
  if (auto *pReusable = dynamic_cast<const CReusableRecordCache *>(&source))
    return bCopyFromReusable(pCloneMap, *pReusable);
  return CRecordCache::bCopyFrom(pCloneMap, source);
}

bool CReusableRecordCache::bCopyFromReusable(void *pCloneMap, const CReusableRecordCache &source) {
  if (!CRecordCache::bCopyFrom(pCloneMap, source)) return false;
  // The base copy has added and indexed the rows by now; the counts follow by row number, so slots
  // in use in the source are in use in the copy as well.
  for (int i = 0; i < source.m_counts.nGetCount() && i < m_counts.nGetCount(); ++i) {
    CountAt(i) = source.CountAt(i);
    // A released slot is out of the source's index: out of the copy's too.
    if (!source.bIsIndexed(i)) UnindexRow(i);
  }
  m_nFirstFree = source.m_nFirstFree;
  return true;
}

CRecordCache *CReusableRecordCache::pClone(void *pCloneMap) {
  auto *pCopy = new (std::nothrow) CReusableRecordCache;
  return pFinishClone(pCopy, pCloneMap, this, [&] { return pCopy->bCopyFromReusable(pCloneMap, *this); });
}

}  // namespace rurir
