// The index of a cached result: a memory index over the holder's row cache
// for one key item, made for the table object that positions through it,
// kept in step with the data file's writes, and copied through the clone
// protocol. Not the holder of the cached rows itself nor the indexes
// (MemoryIndex.h).
#pragma once
#include <cstdint>
#include <memory>

#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/MemoryIndex.h"
#include "sqlaccess/RecordCache.h"

namespace rurir {

class CErrorStatus;
class CRowData;

class CCachedResultIndex : public CKVUnknown, public CModuleAllocated {
 public:
  CCachedResultIndex(CRecordCache *pCache, CItemValueBase *pKeyItem, IMemoryIndexOwner *pOwner);
  ~CCachedResultIndex() override;

  // ---- Virtual operations (after the destructor and the release) ----
  virtual bool bCopyWithMap(void *pCloneMap, const CCachedResultIndex &source);
  virtual CCachedResultIndex *pCreate();

  CCachedResultIndex *pClone(void *pCloneMap);
  // A sorted index for a memo key item, else a tree; built over the cache.
  // A failed build leaves no index.
  bool bCreateIndex(CErrorStatus *pStatus);

  int32_t nSeek(int32_t nKind, int32_t nCount, int32_t *pnRow, int32_t *pnEqual, CErrorStatus *pStatus);
  int32_t nGetCurrentRow() { return m_pIndex ? m_pIndex->nGetCurrentRow() : -1; }
  int32_t nGetPosition() { return m_pIndex ? m_pIndex->nGetPosition() : 0; }
  bool bLocateRow(int32_t nRow, int32_t nCount, bool *pbFound, CErrorStatus *pStatus);
  // A write of the data file (kinds kRowEventModified, kRowEventAdded,
  // kRowEventDeleted) on row nRow of the cache, which already holds the
  // written row. The new key is read from the key item; the old one from
  // pPrevious, the row's values before the write (needed for an update: the
  // cache holds them no more), or from the cache for a delete without them.
  bool OnRowWrite(int32_t nKind, int32_t nRow, const CRowData *pPrevious, CErrorStatus *pStatus);

  CRecordCache *pGetCache() const { return m_pCache.get(); }
  CMemoryIndex *pGetIndex() const { return m_pIndex.get(); }
  CItemValueBase *pGetKeyItem() const { return m_pKeyItem.get(); }
  IMemoryIndexOwner *pGetOwner() const { return m_pOwner; }

 protected:
  CCachedResultIndex() = default;
  // The key's value in the row before the write.
  bool bReadOldKey(int32_t nRow, const CRowData *pPrevious, CTypedValue &out, CErrorStatus *pStatus);

  RefPtr<CRecordCache> m_pCache;
  std::unique_ptr<CMemoryIndex> m_pIndex;
  ItemPtr m_pKeyItem;
  IMemoryIndexOwner *m_pOwner = nullptr;  // not counted: the owner holds the index
};

using CachedResultIndexPtr = RefPtr<CCachedResultIndex>;

}  // namespace rurir
