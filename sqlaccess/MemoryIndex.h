// The memory indexes of cached results: the rows of a row cache in the order
// of one key item, either as a B+-tree of sort keys and row numbers
// (CMemoryIndexTree, keys held in the record image) or as an array of row
// numbers kept sorted by keys read from the rows' value lists on demand
// (CMemoryIndexSorted, memo keys). Not the holder that owns an index
// (CachedResult.h) nor the cache itself (RecordCache.h).
#pragma once
#include <cstdint>

#include "foundation/BPlusTree.h"
#include "foundation/DynArray.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefPtr.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/RowData.h"
#include "values/TypedValue.h"

namespace rurir {

class CErrorStatus;
class CRecordCache;

// What an index asks of the table object it positions for: whether the
// table's key bound is active, and the bound's value.
class IMemoryIndexOwner {
 public:
  virtual bool bIsKeyBoundActive() = 0;
  virtual const CTypedValue &GetKeyBound() = 0;
  // The owner's copy in a clone map (null when it has none).
  virtual IMemoryIndexOwner *pFindOwnerCopy(void *pCloneMap) = 0;

 protected:
  ~IMemoryIndexOwner() = default;
};

// Where the item's memo sits in its record's rows' value lists; -1 (error 12
// at 232.2) when its record has no such memo.
int nMemoValueIndex(const CItemValueBase *pItem, CErrorStatus *pStatus);
// The key item's value in a row: from the value list for a memo (at
// nMemoIndex), else out of the image.
bool bReadKeyOfRow(const CRowData &row, CItemValueBase *pItem, int nMemoIndex, CTypedValue &out,
                   CErrorStatus *pStatus);
// Host equality of two key values; two NULLs are equal, NULL and a value not.
bool bKeyValuesEqual(const CTypedValue &a, const CTypedValue &b);

// Seek kinds.
enum : int32_t { kSeekFirst = 0, kSeekLast = 1, kSeekForward = 2, kSeekBackward = 3, kSeekCurrent = 4 };

// Internal-error places of the memory indexes (unit 232).
enum : uint32_t { kMemoryIndexUnit = 232, kPlaceWriteWithoutPrevious = 1, kPlaceMemoKeyNotInRecord = 2 };

class CMemoryIndex : public CModuleAllocated {
 public:
  CMemoryIndex(CRecordCache *pCache, CItemValueBase *pKeyItem, IMemoryIndexOwner *pOwner);
  CMemoryIndex(const CMemoryIndex &) = delete;
  CMemoryIndex &operator=(const CMemoryIndex &) = delete;

  // ---- Virtual operations ----
  virtual ~CMemoryIndex();
  // Every live row (state word 0) of the cache.
  virtual bool bBuild(CErrorStatus *pStatus) = 0;
  // The row under the given value, or under its own key read from the cache
  // when pValue is null.
  virtual bool bAddRow(int32_t nRow, const CTypedValue *pValue, CErrorStatus *pStatus) = 0;
  // The row under the given value (the tree needs it), or its key read from
  // the cache when null.
  virtual bool bRemoveRow(int32_t nRow, const CTypedValue *pValue, CErrorStatus *pStatus) = 0;
  // The row reached in *pnRow (-1 when the move cannot be made or the index
  // is empty); with pnEqual, the rows before it under the same key whose
  // cached data equal its own. 1, or 0 on a read failure.
  virtual int32_t nSeek(int32_t nKind, int32_t nCount, int32_t *pnRow, int32_t *pnEqual, CErrorStatus *pStatus) = 0;
  virtual int32_t nGetCurrentRow() = 0;
  virtual int32_t nGetCount() = 0;
  // Entries before the current one.
  virtual int32_t nGetPosition() = 0;
  // nRow -1: the key item's current value (the nearest key when absent);
  // else that row's own entry. *pbFound tells whether it was there.
  virtual bool bLocateRow(int32_t nRow, int32_t nCount, bool *pbFound, CErrorStatus *pStatus) = 0;

  CRecordCache *pGetCache() const { return m_pCache; }
  CItemValueBase *pGetKeyItem() const { return m_pKeyItem.get(); }
  IMemoryIndexOwner *pGetOwner() const { return m_pOwner; }

 protected:
  bool bHasBound() const { return m_pOwner && m_pOwner->bIsKeyBoundActive(); }
  // Loads row n of the cache into the index's own row.
  bool bLoadRow(int32_t nRow, CErrorStatus *pStatus);
  // Rows of the cache the index takes (state word 0), in row order.
  template <class Add>
  bool bAddLiveRows(Add &&add);

  CRecordCache *m_pCache;  // not counted: the holder keeps it
  ItemPtr m_pKeyItem;
  IMemoryIndexOwner *m_pOwner;  // not counted: the owner holds the index
  RowDataPtr m_pRow;            // where rows are loaded to read their keys
};

class CMemoryIndexTree : public CMemoryIndex {
 public:
  CMemoryIndexTree(CRecordCache *pCache, CItemValueBase *pKeyItem, IMemoryIndexOwner *pOwner)
      : CMemoryIndex(pCache, pKeyItem, pOwner) {}
  ~CMemoryIndexTree() override;

  bool bBuild(CErrorStatus *pStatus) override;
  bool bAddRow(int32_t nRow, const CTypedValue *pValue, CErrorStatus *pStatus) override;
  bool bRemoveRow(int32_t nRow, const CTypedValue *pValue, CErrorStatus *pStatus) override;
  int32_t nSeek(int32_t nKind, int32_t nCount, int32_t *pnRow, int32_t *pnEqual, CErrorStatus *pStatus) override;
  int32_t nGetCurrentRow() override;
  int32_t nGetCount() override { return m_tree.nGetCount(); }
  int32_t nGetPosition() override;
  bool bLocateRow(int32_t nRow, int32_t nCount, bool *pbFound, CErrorStatus *pStatus) override;

  int32_t nGetKeySize() const { return m_nKeySize; }
  // The tree's own checks, for tests.
  const char *pszCheckTree() const { return m_tree.pszCheckInvariants(); }

 private:
  // The sort key of the value (of any type: it is converted) into m_pKey.
  bool bKeyOfValue(const CTypedValue &value, CErrorStatus *pStatus);
  // The key of a value of the module's own (left as it is) into m_pKey.
  bool bKeyOfOwnValue(CTypedValue &value, CErrorStatus *pStatus);
  // The key of row n's key column read from the cache into m_pKey.
  bool bKeyOfRow(int32_t nRow, CErrorStatus *pStatus);
  bool bKeyOf(int32_t nRow, const CTypedValue *pValue, CErrorStatus *pStatus) {
    return pValue ? bKeyOfValue(*pValue, pStatus) : bKeyOfRow(nRow, pStatus);
  }
  // The cursor onto the first (kind 0) or last (kind 1) entry, or the first
  // key at or above / the last at or below the owner's bound: 1, 0 when
  // there is none, -1 when the bound has no key.
  int nGoToEnd(bool bLast, CErrorStatus *pStatus);
  int32_t nCountEqualBefore(int32_t nRow, CErrorStatus *pStatus);
  // Where the cursor stands (its key in the second half of m_pKey), to go
  // back there.
  struct SSavedCursor {
    bool bPositioned = false;
    bool bOnValue = false;  // else at the end
    int32_t nRow = -1;
  };
  void SaveCursor(SSavedCursor &saved);
  void RestoreCursor(const SSavedCursor &saved);

  CBTree m_tree;
  int32_t m_nKeySize = 0;
  MemBlockPtr<uint8_t> m_pKey;  // the working key, then a saved one
  bool m_bInitialised = false;
  bool m_bPositioned = false;  // no seek or locate has placed the cursor yet
};

class CMemoryIndexSorted : public CMemoryIndex {
 public:
  CMemoryIndexSorted(CRecordCache *pCache, CItemValueBase *pKeyItem, IMemoryIndexOwner *pOwner)
      : CMemoryIndex(pCache, pKeyItem, pOwner) {}
  ~CMemoryIndexSorted() override;

  bool bBuild(CErrorStatus *pStatus) override;
  bool bAddRow(int32_t nRow, const CTypedValue *pValue, CErrorStatus *pStatus) override;
  bool bRemoveRow(int32_t nRow, const CTypedValue *pValue, CErrorStatus *pStatus) override;
  int32_t nSeek(int32_t nKind, int32_t nCount, int32_t *pnRow, int32_t *pnEqual, CErrorStatus *pStatus) override;
  int32_t nGetCurrentRow() override;
  int32_t nGetCount() override { return m_rows.nGetCount(); }
  int32_t nGetPosition() override { return m_nCurrent < 0 ? 0 : m_nCurrent; }
  bool bLocateRow(int32_t nRow, int32_t nCount, bool *pbFound, CErrorStatus *pStatus) override;

  int32_t nGetEmptyKeyPosition() const { return m_nEmptyEnd; }
  int32_t nRowAt(int32_t n) const { return *static_cast<const int32_t *>(m_rows.pGetAt(n)); }

  // A key's bytes: a view into a value held by the caller.
  struct SKey {
    const uint8_t *pBytes = nullptr;
    int32_t nLength = 0;
    bool bWide = false;  // UTF-16: compared by code unit
  };
  // memcmp (code units for UTF-16) over the shorter length, then the shorter
  // first; the empty key below any other.
  static int nCompareKeys(const SKey &a, const SKey &b);

 private:
  // The key of a value: its data bytes (NULL or untyped: the empty key);
  // held keeps what the bytes point into.
  bool bKeyOfValue(const CTypedValue &value, CTypedValue &held, SKey &key, CErrorStatus *pStatus);
  // The key of row n, read from its value list in the cache.
  bool bKeyOfRow(int32_t nRow, CTypedValue &held, SKey &key, CErrorStatus *pStatus);
  // The key of entry n compared with the key: false on a read failure.
  bool bCompareAt(int32_t n, const SKey &key, int *pnOrder, CErrorStatus *pStatus);
  // First entry of the non-empty part whose key is above (bUpper) or at or
  // above the key; -1 on a read failure.
  int32_t nBound(const SKey &key, bool bUpper, CErrorStatus *pStatus);
  static bool bKeyBytes(const CTypedValue &held, SKey &key);
  int32_t nFindRow(int32_t nRow) const;
  int32_t nCountEqualBefore(int32_t nAt, CErrorStatus *pStatus);

  bool m_bCurrentRemoved = false;
  CDynArray m_rows{sizeof(int32_t), 1};
  int32_t m_nCurrent = -1;
  // The last entry with an empty key (-1: none); they lead, in arrival order.
  int32_t m_nEmptyEnd = -1;
  int m_nValueIndex = -1;  // the key item's memo in the rows' value lists
  CTypedValue m_probe;  // the key read at an entry while searching
};

}  // namespace rurir
