// The result holder of a query-based data file (the rows of one SELECT kept in
// memory, filled from its source table on first use and shared by the file's
// SQL tables) and the index of a cached result: a memory index over the
// holder's row cache for one key item, made for the table object that
// positions through it, kept in step with the data file's writes. Both copy
// through the clone protocol. Not the indexes themselves (MemoryIndex.h).
#pragma once
#include <cstdint>
#include <memory>

#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "sqlaccess/FilterNode.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/MemoryIndex.h"
#include "sqlaccess/RecordCache.h"

namespace rurir {

class CDataFile;
class CErrorStatus;
class CRowData;
class CTableSQL;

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
  // written row. The new key is read from that row; the old one from
  // pPrevious, the row's values before the write (needed for an update: the
  // cache holds them no more), or from the cache for a delete without them.
  bool OnRowWrite(int32_t nKind, int32_t nRow, const CRowData *pPrevious, CErrorStatus *pStatus);

  CRecordCache *pGetCache() const { return m_pCache.get(); }
  CMemoryIndex *pGetIndex() const { return m_pIndex.get(); }
  CItemValueBase *pGetKeyItem() const { return m_pKeyItem.get(); }
  IMemoryIndexOwner *pGetOwner() const { return m_pOwner; }

 protected:
  CCachedResultIndex() = default;
  // The key's value in pPrevious, else in row nRow of the cache.
  bool bReadOldKey(int32_t nRow, const CRowData *pPrevious, CTypedValue &out, CErrorStatus *pStatus);

  RefPtr<CRecordCache> m_pCache;
  std::unique_ptr<CMemoryIndex> m_pIndex;
  ItemPtr m_pKeyItem;
  IMemoryIndexOwner *m_pOwner = nullptr;  // not counted: the owner holds the index
};

using CachedResultIndexPtr = RefPtr<CCachedResultIndex>;

// Internal-error places of the result holders (unit 238, error 12).
enum : uint32_t {
  kCachedResultUnit = 238,
  kPlaceHolderNothingToFill = 1,  // pGetCache: neither rows nor a source
  kPlaceFillDidNotMove = 2,       // CTableSQL::bFillCache: a read that moved nowhere
  kPlaceNoResultHolder = 3,       // CTableSQL: a holder path on a file without one
};

class CCachedResult : public CKVUnknown, public CModuleAllocated {
 public:
  // The data file is not counted: it holds the holder.
  explicit CCachedResult(CDataFile *pDataFile);
  ~CCachedResult() override;

  // ---- Virtual operations (after the destructor and the release) ----
  // The copy fills the source holder's cache first and takes a copy of it;
  // its data file is the data file's copy in the map (or none). False when
  // the source cannot fill or the copy cannot be made; never throws.
  virtual bool bCopyWithMap(void *pCloneMap, CCachedResult &source);
  virtual CCachedResult *pCreate();
  // Keeps the table (retained) and its current filter.
  virtual void SetSource(CTableSQL *pTable);

  // Null when the copy fails (the pair leaves the map).
  CCachedResult *pClone(void *pCloneMap);
  // SetSource when there is no source yet; the table caches its rows in
  // every case.
  void AttachSource(CTableSQL *pTable);

  // ---- The rows ----
  // The cache, filled from the source on first use (the data file's position
  // saved and put back around the fill on every exit, whatever the fill
  // answers); null with the fill's error on failure.
  CRecordCache *pGetCache(CErrorStatus *pStatus);
  // Rows minus deleted rows, the cache filled when needed; 0 on failure.
  int64_t nGetRowCount(CErrorStatus *pStatus);
  // A new index (one reference for the caller) over the filled cache for the
  // key item, positioning for pOwner; null when the cache or index cannot be
  // made.
  CCachedResultIndex *pNewIndex(CTableSQL *pOwner, CItemValueBase *pKeyItem, CErrorStatus *pStatus);
  // Forgets the rows and the source (the data file's cache flush); indexes
  // over the rows keep their own reference.
  void DropCache();

  // ---- State ----
  bool bIsSource(const CTableSQL *pTable) const { return pTable && m_pSource.get() == pTable; }
  // The source's end-of-result test; true without a source.
  bool bIsSourceDone() const;
  // The holder's cache, or the source's own row cache before filling.
  bool bOwnsCache(const CRecordCache *pCache) const;
  // Neither cache nor source.
  bool bIsEmpty() const { return !m_pCache && !m_pSource; }
  // The cache is filled (the whole result is held).
  bool bIsFilled() const { return m_pCache != nullptr; }
  // Filled, or the source's row cache already holds the whole result.
  bool bIsComplete() const;
  // Filled, or fills now (the fill's error in the status otherwise).
  bool bCanFill(CErrorStatus *pStatus) { return pGetCache(pStatus) != nullptr; }

  // ---- A write of the data file on the filled cache (nothing before) ----
  // The row appended: its row number; -1 when the cache is not filled (no
  // error) or the row cannot be stored (the error in the status).
  int64_t nAddRow(CRowData *pRow, CErrorStatus *pStatus);
  // The image of the row with pKeyRow's row id (pRow's when null: give the
  // row's values before the write when its id follows its image) replaced by
  // pRow: its row number; -1 when not filled, not held, or not stored (error
  // in status).
  int64_t nReplaceRow(CRowData *pRow, const CRowData *pKeyRow, CErrorStatus *pStatus);
  // The row with pKeyRow's row id marked deleted: its row number; -1 when not
  // filled or not held.
  int64_t nMarkDeleted(const CRowData *pKeyRow);

  CDataFile *pGetDataFile() const { return m_pDataFile; }
  void SetDataFile(CDataFile *pDataFile) { m_pDataFile = pDataFile; }
  CTableSQL *pGetSource() const { return m_pSource.get(); }
  CRecordCache *pGetFilledCache() const { return m_pCache.get(); }
  const CFilterRef &GetFilter() const { return m_filter; }

 protected:
  CCachedResult() = default;

  CDataFile *m_pDataFile = nullptr;  // not counted
  RefPtr<CTableSQL> m_pSource;
  RefPtr<CRecordCache> m_pCache;
  CFilterRef m_filter;
};

using CachedResultPtr = RefPtr<CCachedResult>;

}  // namespace rurir
