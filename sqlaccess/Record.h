// CRecord, the current record of a data file: one value item per column,
// the record image in the template and current rows, the automatic
// identifier, the identifying items (WHERE and ORDER BY), the memo and
// composite items, saved rows and the dump. Its owner (the data file) is
// reached through the narrow IRecordOwner. Not the items (ItemValue.h).
#pragma once
#include <cstdint>

#include "foundation/DynArray.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/RowData.h"
#include "values/ColumnValueLinks.h"

namespace rurir {

class CCnx;
class CErrorStatus;
class CTextBuilder;

// What a record reads of its data file.
class IRecordOwner {
 public:
  virtual bool bIsQuery() = 0;
  // The names of the query's key items, in order.
  virtual int32_t nGetKeyNameCount() = 0;
  virtual const char16_t *pszGetKeyName(int32_t n) = 0;
  // The key part of a row's template (null with the reason, or null and no
  // error when the file keys rows by their image).
  virtual CCacheKey *pNewCacheKey(CRowData &row, CErrorStatus *pStatus) = 0;
  // The query description (opaque here), null when none.
  virtual void *pGetQueryDesc() = 0;
  // A copy for a record copy (null when none can be made).
  virtual IRecordOwner *pCloneOwner(void *pCloneMap) = 0;

 protected:
  ~IRecordOwner() = default;
};

// Internal-error places of the record (unit 11).
enum : uint32_t { kRecordBuildUnit = 11, kPlaceNoItems = 2, kPlaceNoItemMade = 3 };
enum : int32_t { kErrorDescriptionWithoutItems = 1 };

class CRecord : public CRefObject, public CModuleAllocated, public IColumnNullMarks {
 public:
  explicit CRecord(IRecordOwner *pOwner);
  ~CRecord() override;

  // ---- Virtual operations ----
  virtual CItemValueBase *pFindItem(const char16_t *pszName) const;
  virtual bool bBuild(abi::IHostTableDesc *pDesc, abi::IHostTableDesc *pHostFile, CCnx *pCnx, CErrorStatus *pStatus);
  virtual void MarkDeleted();
  virtual bool bCopyWithMap(void *pCloneMap, const CRecord &source);
  virtual CRecord *pCreate();
  virtual CItemValueBase *pNewItemValue(CErrorStatus *pStatus, abi::IHostColumnDesc *pColumn);

  CRecord *pClone(void *pCloneMap);
  // The fetched column's NULL state into the current image.
  void MarkColumnNull(abi::IHostColumnDesc *pColumn, bool bNull) override;

  bool bAddItem(abi::IHostColumnDesc *pColumn, abi::IHostColumnDesc *pHostColumn, CErrorStatus *pStatus);
  int nGetItemCount() const { return m_items.nGetCount(); }
  CItemValueBase *pGetItem(int n) const { return n >= 0 && n < m_items.nGetCount() ? m_items.pPtrAt(n) : nullptr; }
  int nIndexOf(const CItemValueBase *pItem) const;
  CItemValueBase *pFindItemForColumn(abi::IHostColumnDesc *pColumn) const;
  CItemValueBase *pGetIdentifyingItem(int n) const;
  int nGetIdentifyingCount() const { return m_identifying.nGetCount(); }
  CItemValueBase *pGetUniqueItem(CErrorStatus *pStatus) const;
  CItemValueBase *pFindAutoIdItem() const;
  CItemValueBase *pGetAutoIdItem() const { return m_pAutoId.get(); }
  int nGetMemoCount() const { return m_memos.nGetCount(); }
  CItemValueBase *pGetMemoItem(int n) const { return m_memos.pPtrAt(n); }
  int nGetCompositeCount() const { return m_composites.nGetCount(); }

  CRecordBuffer *pGetRecordBuffer() const { return m_pCurrent ? m_pCurrent->pGetBuffer() : nullptr; }
  CRecordBuffer *pGetSavedBuffer() const { return m_pTemplate ? m_pTemplate->pGetBuffer() : nullptr; }
  CRowData *pGetCurrentRow() const { return m_pCurrent.get(); }
  CRowData *pGetTemplateRow() const { return m_pTemplate.get(); }
  bool bLoadBuffer(const CRecordBuffer &image, CErrorStatus *pStatus);
  void SyncNullFlags();
  bool bSetMemoValue(CItemValueBase *pItem, CColumnValue *pValue, CErrorStatus *pStatus);
  bool bSaveCurrent(CErrorStatus *pStatus);
  bool bRestoreSaved(CErrorStatus *pStatus);
  bool bRestoreFrom(const CRowData &row, CErrorStatus *pStatus);
  bool bCurrentEquals(const CRowData &row) const;
  bool bIsSaved() const { return m_bSaved != 0; }
  // Without a filter the item's own value test (whether it has a value);
  // the filter's test comes with the filters.
  bool bCoversCompositeKey(CItemValueBase *const *ppItems, int n, void *pFilter, CErrorStatus *pStatus);
  bool bRelayout(abi::IHostTableDesc *pDesc, CErrorStatus *pStatus);
  bool Dump(CTextBuilder &builder, CErrorStatus *pStatus);

  IRecordOwner *pGetOwner() const { return m_pOwner; }
  CCnx *pGetCnx() const { return m_pCnx.get(); }
  bool bIsQuery() const { return m_pOwner && m_pOwner->bIsQuery(); }
  void *pGetQueryDesc() const { return m_pOwner ? m_pOwner->pGetQueryDesc() : nullptr; }

 protected:
  bool bLayout(abi::IHostTableDesc *pDesc, CErrorStatus *pStatus);
  bool bBuildOrThrow(abi::IHostTableDesc *pDesc, abi::IHostTableDesc *pHostFile, CCnx *pCnx, CErrorStatus *pStatus);
  void ReleaseRows();
  void ResolveCompositeParts();
  void ChooseIdentifyingItems();
  void AddIdentifyingItem(CItemValueBase *pItem);
  // Items in mode 3 point into the current image: after it is replaced they
  // are laid over the new one.
  bool bReattachBuffers(CErrorStatus *pStatus);
  bool bCanIdentify(const CItemValueBase *pItem) const;
  bool bIsUsable(const CItemValueBase *pItem) const;

  IRecordOwner *m_pOwner;  // not counted
  RefPtr<CCnx> m_pCnx;
  CRefPtrList<CItemValueBase> m_items{20};
  ItemPtr m_pAutoId;
  ItemPtr m_pUnique;
  RefPtr<CRecordBuffer> m_pImage;
  RowDataPtr m_pTemplate;
  RowDataPtr m_pCurrent;
  int32_t m_bSaved = 0;
  CRefPtrList<CItemValueBase> m_identifying{10};
  CRefPtrList<CItemValueBase> m_memos{1};
  CRefPtrList<CItemValueBase> m_composites{1};
};

using RecordPtr = RefPtr<CRecord>;

}  // namespace rurir
