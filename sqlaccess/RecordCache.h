// The row caches: images and stored keys packed into pooled chunks
// (CBlobPool), the per-row value lists and states, the hash index from
// stored keys to row numbers, stepping over deleted rows (CRecordCache), and
// the counted row slots of a data file's registries (CReusableRecordCache).
// Not the keys themselves (CacheKey.h) nor the rows (RowData.h).
#pragma once
#include <cstdint>

#include "foundation/DynArray.h"
#include "foundation/HashMap.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "sqlaccess/RowData.h"

namespace rurir {

class CErrorStatus;

// A dynamic array whose growth step can follow the cache's growth factor.
class CGrowArray : public CDynArray {
 public:
  CGrowArray(int nElementSize, int nGrowStep) : CDynArray(nElementSize, nGrowStep) {}
  void SetGrowStep(int n) { m_nGrowStep = n > 0 ? n : 1; }
  // The last element moves to n, the ones from n on one place up; nothing
  // is allocated.
  void MoveLastTo(int n);
};

// Items (a 4-byte size, then the bytes) packed into chunks; one entry per
// item, {-1, 0} when empty. Chunks never move, so item addresses stay.
class CBlobPool {
 public:
  struct Entry {
    int32_t nOffset;  // -1: empty
    int32_t nChunk;
  };
  struct Chunk {
    uint8_t *pData;
    uint32_t nUsed;
    uint32_t nSize;
  };
  enum : int32_t { kDefaultGrowth = 500, kDefaultCap = 0x200000 };

  CBlobPool();
  ~CBlobPool();
  CBlobPool(const CBlobPool &) = delete;
  CBlobPool &operator=(const CBlobPool &) = delete;

  // Room for nBytes (size word included) in the current chunk or a new one;
  // null (out of memory) when none can be had.
  uint8_t *pAlloc(uint32_t nBytes, Entry &entry);
  // The item's bytes behind their size word (null for an empty entry), and
  // their count.
  uint8_t *pItem(int nEntry, uint32_t *pnSize = nullptr) const;
  // A new item of nCount bytes (copied from pBytes unless null) appended or
  // inserted at n; -1 (nothing changed) when memory runs out.
  int nAppend(const void *pBytes, uint32_t nCount);
  bool bInsert(int nEntry, const void *pBytes, uint32_t nCount);
  bool bAppendEmpty() { return bInsertEmpty(nGetCount()); }
  bool bInsertEmpty(int nEntry);
  // Entry n holds nCount bytes afterwards: in place when its item has that
  // size, else in new room (the old room is left unused).
  uint8_t *pReplace(int nEntry, uint32_t nCount);
  void SetEmpty(int nEntry);
  void RemoveAt(int nEntry) { m_entries.nRemoveAt(nEntry); }
  void MoveLastTo(int nEntry) { m_entries.MoveLastTo(nEntry); }
  void DropTail(int nCount) { m_entries.DropTail(m_entries.nGetCount() - nCount); }
  void Clear();
  void SetGrowth(int32_t nFactor, int32_t nCap);

  int nGetCount() const { return m_entries.nGetCount(); }
  int nGetChunkCount() const { return m_chunks.nGetCount(); }
  const Chunk &GetChunk(int n) const { return *static_cast<const Chunk *>(m_chunks.pGetAt(n)); }
  int32_t nGetGrowth() const { return m_nGrowth; }
  int32_t nGetCap() const { return m_nCap; }
  // Bytes held by the chunks and the entries (memory reports).
  uint64_t nGetHeldBytes() const;

 private:
  Entry &EntryAt(int n) const { return *static_cast<Entry *>(m_entries.pGetAt(n)); }
  Chunk &ChunkAt(int n) const { return *static_cast<Chunk *>(m_chunks.pGetAt(n)); }

  CGrowArray m_entries;
  CGrowArray m_chunks;
  int32_t m_nCurrent = -1;
  int32_t m_nGrowth = kDefaultGrowth;
  int32_t m_nCap = kDefaultCap;
};

// The value lists of the cached rows, one reference per non-null entry.
class CRowValueListArray : public CGrowArray {
 public:
  explicit CRowValueListArray(int nGrowStep) : CGrowArray(sizeof(CRowValueList *), nGrowStep) {}
  ~CRowValueListArray() override { ReleaseFrom(0); }
  CRowValueList *pAt(int n) const { return *static_cast<CRowValueList **>(pGetAt(n)); }
  // Takes one reference on the list.
  bool bInsert(int n, CRowValueList *pList);
  void Replace(int n, CRowValueList *pList);
  void Remove(int n);
  // Releases and drops every entry from n on.
  void ReleaseFrom(int n);
};

enum : int32_t { kCacheDecidesFetch = 1, kCacheComplete = 8 };
enum : int32_t { kStepFromStart = 0, kStepFromEnd = 1, kStepForward = 2, kStepBackward = 3 };
enum : int32_t { kRowEventModified = 2, kRowEventAdded = 3, kRowEventDeleted = 4 };

class CRecordCache : public CRefObject, public CModuleAllocated {
 public:
  explicit CRecordCache(int32_t nFlags = 0);
  ~CRecordCache() override;

  // ---- Virtual operations ----
  virtual void SetGrowth(int32_t nFactor, int32_t nCap);
  virtual int64_t nAppend(CRowData *pRow, CErrorStatus *pStatus) { return nAdd(pRow, pStatus); }
  virtual void RemoveAt(int64_t n);
  virtual void Clear();
  virtual bool bCopyFrom(void *pCloneMap, const CRecordCache &source);
  virtual CRecordCache *pClone(void *pCloneMap);
  // The row number (the count before the call); -1 when it cannot be stored.
  virtual int64_t nAdd(CRowData *pRow, CErrorStatus *pStatus);
  virtual bool bInsertAt(CRowData *pRow, int64_t n, CErrorStatus *pStatus);

  // ---- Rows ----
  bool bSetRowAt(int64_t n, CRowData *pRow, CErrorStatus *pStatus);
  bool SetAt(CRowData *pRow, int64_t n, CErrorStatus *pStatus);
  bool bLoadRow(CRowData &row, int64_t n, CErrorStatus *pStatus);
  bool bRowEquals(int64_t n, const CRowData &row, CErrorStatus *pStatus);
  int64_t nFindRow(const CCacheKey *pKey);
  int64_t nApplyRowEvent(int32_t nEvent, CRowData *pRow, const CRowData *pKeyRow, bool bFront, CErrorStatus *pStatus);
  void MarkDeletedByKey(const CCacheKey *pKey);
  void SetState(int64_t n, int32_t nState);
  int32_t nGetState(int64_t n) const;
  bool bIsDeleted(int64_t n) const { return (nGetState(n) & kRowDeleted) != 0; }
  int64_t nStep(int64_t nFrom, int32_t nKind, int64_t nCount) const;
  bool bIsOutOfRange(int64_t n) const { return n < 0 || n >= nGetRowCount(); }
  bool bNeedsFetch(int64_t n) const;
  void SetComplete() {
    if (m_nFlags & kCacheDecidesFetch) m_nFlags |= kCacheComplete;
  }

  int64_t nGetRowCount() const { return m_states.nGetCount(); }
  int32_t nGetDeletedCount() const { return m_nDeleted; }
  int32_t nGetKeyKind() const { return m_nKeyKind; }
  int32_t nGetFlags() const { return m_nFlags; }
  int nGetIndexCount() const { return m_index.nGetCount(); }
  CRowData *pGetTemplate() const { return m_pTemplate.get(); }
  const CBlobPool &GetImagePool() const { return m_images; }
  const CBlobPool &GetKeyPool() const { return m_keys; }
  // Bytes the cache holds for its rows (pools, per-row arrays, index).
  uint64_t nGetHeldBytes() const;

 protected:
  bool bRegisterKeyKind(const CCacheKey *pKey, CErrorStatus *pStatus);
  // The row's key in stored form at entry n of the key pool, indexed.
  bool bStoreKey(int n, CRowData &row, CErrorStatus *pStatus);
  void UnindexRow(int n);
  void ShiftIndexes(int nFrom, int nDelta);
  // Every per-row array cut back to n rows (a failed add undone).
  void TruncateTo(int n);
  bool bIsIndexed(int n) const;
  // Adds row n of the source (a deleted or emptied row as a null row).
  bool bAddCopyOf(const CRecordCache &source, int n, CErrorStatus *pStatus);
  int32_t nStateAt(int n) const { return *static_cast<int32_t *>(m_states.pGetAt(n)); }

  int32_t m_nFlags;
  CBlobPool m_images;
  CRowValueListArray m_lists{100};
  CGrowArray m_states{sizeof(int32_t), 100};
  int32_t m_nDeleted = 0;
  int32_t m_nKeyKind = kKeyKindNone;
  CBlobPool m_keys;
  CHashMap m_index{17};
  MemBlockPtr<uint8_t> m_pScratch;
  uint32_t m_nScratchSize = 0;
  RowDataPtr m_pTemplate;
};

class CReusableRecordCache : public CRecordCache {
 public:
  CReusableRecordCache() : CRecordCache(kCacheDecidesFetch) {}

  void SetGrowth(int32_t nFactor, int32_t nCap) override;
  int64_t nAppend(CRowData *, CErrorStatus *) override { return -1; }
  void RemoveAt(int64_t) override {}
  void Clear() override;
  bool bCopyFrom(void *pCloneMap, const CRecordCache &source) override;
  CRecordCache *pClone(void *pCloneMap) override;
  int64_t nAdd(CRowData *pRow, CErrorStatus *pStatus) override;
  bool bInsertAt(CRowData *, int64_t, CErrorStatus *) override { return false; }
  bool bCopyFromReusable(void *pCloneMap, const CReusableRecordCache &source);

  int64_t nStoreRow(CRowData *pRow, CErrorStatus *pStatus);
  void AddSlotRef(int64_t n);
  void ReleaseSlotRef(int64_t n);
  void ReleaseSlot(int64_t n);
  int64_t nFindFreeSlot();
  int32_t nGetSlotCount(int64_t n) const;
  int32_t nGetFirstFree() const { return m_nFirstFree; }

 private:
  int32_t &CountAt(int64_t n) const { return *static_cast<int32_t *>(m_counts.pGetAt(static_cast<int>(n))); }

  CGrowArray m_counts{sizeof(int32_t), 500};
  int32_t m_nFirstFree = -1;
};

}  // namespace rurir
