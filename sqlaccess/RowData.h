// The value set of one row (CRowData): its record image, the values kept
// apart from it (CRowValueList, memos), its key and its state word; copies
// by part mask, comparisons and loads into host values. Not the caches that
// keep many rows (RecordCache.h).
#pragma once
#include <cstdint>

#include "foundation/DynArray.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "sqlaccess/CacheKey.h"
#include "sqlaccess/RecordBuffer.h"
#include "values/ColumnValue.h"

namespace rurir {

class CErrorStatus;
class CTypedValue;

// Part mask of row copies.
enum : uint32_t {
  kRowImage = 1,
  kRowValues = 2,
  kRowKey = 4,
  kRowImageAndKey = 5,
  kRowAll = 255,
};
// State word of a deleted row.
enum : int32_t { kRowDeleted = 0x80 };

class CRowValueList : public CKVUnknown, public CModuleAllocated {
 public:
  CRowValueList() = default;
  ~CRowValueList() override = default;

  // ---- Virtual operations (after the count's release) ----
  // Clone protocol: every entry through the map (cloned when not copied yet).
  virtual bool bCopyWithMap(void *pCloneMap, const CRowValueList &source);
  virtual CRowValueList *pCreate();

  CRowValueList *pClone(void *pCloneMap);
  // An existing entry copies the value; a missing one (past the count, or
  // null) takes a copy made through the driver. A null value stores NULL.
  bool bSetAt(int nIndex, CColumnValue *pValue, CErrorStatus *pStatus);
  // Entry by entry up to the other's count (a null source entry sets the own
  // one NULL); own entries beyond it are set NULL.
  bool bCopyValues(const CRowValueList *pOther, CErrorStatus *pStatus);
  int nGetCount() const { return m_entries.nGetCount(); }
  CColumnValue *pGetAt(int nIndex) const {
    return nIndex >= 0 && nIndex < m_entries.nGetCount() ? m_entries.pPtrAt(nIndex) : nullptr;
  }
  // Puts the value (one more reference) at n, growing with null entries.
  bool bPutAt(int nIndex, CColumnValue *pValue);

 private:
  CRefPtrList<CColumnValue> m_entries{4};
};

using RowValueListPtr = RefPtr<CRowValueList>;

// The same list or both null; else every index below the larger count holds
// values found equal, a missing entry counting as NULL.
bool bRowValueListsEqual(const CRowValueList *pA, const CRowValueList *pB);

class CRowData : public CRefObject, public CModuleAllocated {
 public:
  CRowData() = default;
  ~CRowData() override;

  // ---- Virtual operations ----
  virtual bool bCopyFrom(void *pCloneMap, const CRowData &source);
  virtual CRowData *pClone(void *pCloneMap);

  // ---- Parts ----
  // Copies the image's bytes into the row's own (refused, error 12, for an
  // image of another layout) or takes a clone of it.
  bool bSetBuffer(const CRecordBuffer *pImage, CErrorStatus *pStatus);
  // The row keeps this image (one more reference).
  void AdoptBuffer(CRecordBuffer *pImage);
  bool bNewValueList(CErrorStatus *pStatus);
  void ReleaseValueList();
  void ReleaseKey() { m_pKey.reset(); }
  void ReleaseBuffer();
  bool bSetValueAt(int nIndex, CColumnValue *pValue, CErrorStatus *pStatus);
  // The row keeps this value at n itself (shared, not a copy).
  bool bShareValueAt(int nIndex, CColumnValue *pValue, CErrorStatus *pStatus);
  bool bCopyValueList(const CRowValueList *pOther, CErrorStatus *pStatus);
  bool bSetKeyFrom(CCacheKey *pKey, CErrorStatus *pStatus);
  void SetKey(CCacheKey *pKey) { m_pKey.reset(pKey); }
  bool bCopyParts(const CRowData &other, uint32_t nMask, CErrorStatus *pStatus);
  CRowData *pCopy(uint32_t nMask, CErrorStatus *pStatus) const;
  bool bEquals(const CRowData &other, bool bWithValues) const;
  // The column out of the image, or the value's NULL flag when the image
  // marks it NULL. A refused load is a failure in the status.
  bool bLoadColumn(CTypedValue &value, abi::IHostColumnDesc *pColumn, CErrorStatus *pStatus) const;
  bool bLoadValueAt(CTypedValue &value, int nIndex) const;

  CRecordBuffer *pGetBuffer() const { return m_pImage.get(); }
  CRowValueList *pGetValueList() const { return m_pValues.get(); }
  CCacheKey *pGetKey() const { return m_pKey.get(); }
  int32_t nGetState() const { return m_nState; }
  void SetState(int32_t nState) { m_nState = nState; }

 private:
  // A binary key points at the row's image and list: after either changes
  // it follows them.
  void RebindKey();

  RefPtr<CRecordBuffer> m_pImage;
  RowValueListPtr m_pValues;
  CacheKeyPtr m_pKey;
  int32_t m_nState = 0;
};

using RowDataPtr = RefPtr<CRowData>;

}  // namespace rurir
