// CTableDesc, the description of a table or query result in the host's
// file-description table: names, items in column order, keys, memo items,
// record layout and the identifying item; built from result columns, copied,
// cloned and rebuilt. Not the server load of a dialect (its subclass).
#pragma once
#include <cstdint>
#include <span>

#include <new>

#include "abi/DescriptionAbi.h"
#include "foundation/CloneMap.h"
#include "foundation/DynArray.h"
#include "foundation/ErrorStatus.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/TString.h"

namespace rurir {

class CCnx;
class CColumnDesc;
class CQueryDesc;
class CResultColumnDesc;

// Internal-error places of the table description (unit 8).
enum : uint32_t {
  kTableDescUnit = 8,
  kPlaceItemMissing = 1,
  kPlaceItemNotFound = 2,
  kPlaceLoadWithoutItems = 3,
  kPlaceLoadWaits = 4,
  kPlaceNoColumnFactory = 5,
};
// Error identifiers raised here.
enum : int32_t { kErrorItemMissing = 20, kErrorItemNotFound = 26, kErrorLoadWithoutItems = 30 };

// Load modes.
enum : int32_t { kLoadNone = 0, kLoadByName = 1, kLoadBuilt = 2 };

// Find modes: bit 0 ignores trailing blanks.
enum : int32_t { kFindTrimBlanks = 1, kFindDefault = 2, kFindTrimmed = 3 };

class CTableDesc : public abi::IHostTableDesc, public CModuleAllocated {
 public:
  // Retains the connection (null: none).
  explicit CTableDesc(CCnx *pCnx);
  // For clones: no connection until the copy shares one.
  CTableDesc();
  CTableDesc(const CTableDesc &) = delete;
  CTableDesc &operator=(const CTableDesc &) = delete;

  // ---- Host-visible slots ----
  int32_t nGetInterfaceVersion() override { return abi::kTableDescInterfaceVersion; }
  int32_t nGetInterfaceLevel() override { return abi::kTableDescInterfaceLevel; }
  int32_t nReserved3() override { return -1; }
  int32_t nReserved4() override { return -1; }
  void Reserved5() override {}
  void AddRef() override { ++m_nInterfaceRefs; }
  int32_t nRelease() override;
  const char16_t *pszGetName() override { return m_sName.pszGet(); }
  const char16_t *pszGetName2() override { return m_sName.pszGet(); }
  const char16_t *pszGetEmptyText() override { return CTString::kEmptyText; }
  int32_t nGetDataSize() override { return m_nDataSize; }
  void Reserved12() override {}
  int32_t nGetItemCount() override { return m_items.nGetCount(); }
  int32_t nGetKeyCount() override { return m_keys.nGetCount(); }
  int32_t nGetListCount() override { return m_memos.nGetCount(); }
  int32_t nGetItemCount2() override { return m_items.nGetCount(); }
  abi::IHostColumnDesc *pGetItem(int32_t nIndex) override;
  abi::IHostColumnDesc *pFindItem(const char16_t *pszName) override { return pFindItemByName(pszName, kFindDefault); }
  abi::IHostColumnDesc *pGetKey(int32_t nIndex) override;
  abi::IHostColumnDesc *pGetListEntry(int32_t nIndex) override;
  int32_t nReserved21() override { return 1; }
  const char16_t *pszGetTableName() override { return m_sTableName.pszGet(); }
  abi::IHostColumnDesc *pGetIdentifyingItem() override;
  const char16_t *pszGetFurtherText1() override { return m_sFurther1.pszGet(); }
  const char16_t *pszGetFurtherText2() override { return m_sFurther2.pszGet(); }
  const char16_t *pszGetFurtherText3() override { return m_sFurther3.pszGet(); }
  const char16_t *pszGetDatabase() override;
  int32_t nReserved28() override { return 0; }
  int32_t nReserved29() override { return 0; }
  int32_t bNotNullOption() override { return 1; }
  void Reserved31() override {}
  void Reserved32() override {}
  void Reserved33() override {}
  void Reserved34() override {}
  void Reserved35() override {}
  void Reserved36() override {}
  void Reserved37() override {}
  void Reserved38() override {}
  void Reserved39() override {}
  void Reserved40() override {}
  void Destroy() override { delete this; }
  int32_t nGetTotalSize() override { return m_nTotalSize; }
  abi::IHostColumnDesc *pFindItemByName(const char16_t *pszName, int32_t nMode) override;
  int32_t bCheckItemsExist(abi::IHostTableDesc *pOther, CErrorStatus *pStatus) override;
  void MakeNumberedName(CTString *pOut, const char16_t *pszName, int32_t nNumber) override;
  // Never throws: null when the copy cannot be made.
  CTableDesc *pRebuild(int32_t nOptions, void *pCloneMap) override;
  // Never throws: false when the copy is incomplete.
  int32_t bCopyFrom(intptr_t nReserved1, CTableDesc *pSource, void *pCloneMap, intptr_t nReserved2,
                    intptr_t nReserved3) override;
  CTableDesc *pClone(void *pCloneMap) override;
  int32_t bLoad(int32_t nLoadFlags, CErrorStatus *pStatus) override;
  int32_t bGetStructureQueryText(CTString *pOut) override { return 0; }
  int32_t bItemsFromResult(CStatementSQL *pStatement, CErrorStatus *pStatus) override { return 0; }
  int32_t bGetKeysQueryText(CTString *pOut) override { return 0; }
  int32_t bKeysFromResult(CStatementSQL *pStatement, CErrorStatus *pStatus) override { return 0; }

  // ---- The framework's count ----
  void AddRefInternal() { ++m_nInternalRefs; }
  int32_t nReleaseInternal();
  int32_t nGetInternalRefs() const { return m_nInternalRefs; }
  int32_t nGetInterfaceRefs() const { return m_nInterfaceRefs; }

  // ---- Builds ----
  bool bLoadByName(const char16_t *pszName, int32_t nLoadFlags, CErrorStatus *pStatus);
  // One item per result column, then the layout. A description without a
  // name takes a number unique among the results alive in the process.
  bool bBuildFromResult(std::span<const CResultColumnDesc> columns, CErrorStatus *pStatus);
  // The same from a statement's open result, described first when it is not
  // yet; false when the statement cannot describe it.
  bool bBuildFromResult(CStatementSQL &statement, CErrorStatus *pStatus);
  // One item per column of the host's query: an item already at the
  // column's index is adapted to the column (type, key and memo roles, SQL
  // name), a new one is made from the column's facts; then the key items in
  // column order, the first of them identifying, and the layout.
  bool bBuildFromHostQuery(CQueryDesc &query, CErrorStatus *pStatus);
  // Names, places and lists the item (see the rules in the source); false
  // (nothing kept) when memory runs out. The lists hold a reference.
  bool AddItem(CColumnDesc *pItem);
  bool AddKey(CColumnDesc *pItem);
  void ComputeLayout();
  abi::IHostColumnDesc *pFindItemOrRaise(const char16_t *pszName, CErrorStatus *pStatus);
  bool bAddItemToKey(CColumnDesc *pKey, const char16_t *pszName, CErrorStatus *pStatus);
  void SetIdentifyingItem(abi::IHostColumnDesc *pItem);
  static int32_t nColumnTypeFromHostItemType(int32_t nHostItemType);

  // ---- Fields ----
  void SetName(const char16_t *psz) { m_sName.Set(psz); }
  void SetTableName(const char16_t *psz) { m_sTableName.Set(psz); }
  void SetFurtherTexts(const char16_t *psz1, const char16_t *psz2, const char16_t *psz3);
  CCnx *pGetCnx() const { return m_pCnx; }
  int32_t nGetElementCount() const { return m_nElementCount; }
  int32_t nGetLoadMode() const { return m_nLoadMode; }
  CColumnDesc *pItemAt(int nIndex) const;
  CColumnDesc *pKeyAt(int nIndex) const;

 protected:
  // Deleted only through its counts (or Destroy).
  virtual ~CTableDesc();
  void SetCnx(CCnx *pCnx);
  void CopyFromOrThrow(CTableDesc &source, void *pCloneMap);
  // The item in the memo list exactly when bMemo; false when the list
  // cannot take it.
  bool bSetMemoRole(CColumnDesc *pItem, bool bMemo);
  // The clone protocol for a class T of descriptions: a new T filled by its
  // bCopyFrom; null (the pair forgotten, the copy destroyed) when it fails.
  template <class T>
  static CTableDesc *pCloneAs(T &source, void *pCloneMap) {
    T *pCopy = new (std::nothrow) T();
    if (pCopy == nullptr) return nullptr;
    if (!pCopy->bCopyFrom(0, &source, pCloneMap, 0, 0)) {
      ForgetClonePair(pCloneMap, &source, pCopy);
      pCopy->Destroy();
      return nullptr;
    }
    return pCopy;
  }
  // The error owner of the raises: the connection.
  CErrorOwner *pGetErrorOwner() const;

  int32_t m_nInternalRefs = 0;
  int32_t m_nInterfaceRefs = 0;
  CCnx *m_pCnx = nullptr;  // one reference, released through the driver
  CTString m_sName;
  CTString m_sTableName;
  CTString m_sFurther1;
  CTString m_sFurther2;
  CTString m_sFurther3;
  int32_t m_nDataSize = 0;
  int32_t m_nTotalSize = 0;
  int32_t m_nElementCount = 0;
  CItemDescArray m_items{20};
  CItemDescArray m_keys{10};
  CItemDescArray m_memos{10};
  abi::IHostColumnDesc *m_pIdentifying = nullptr;  // one interface reference
  int32_t m_nLoadMode = kLoadNone;
};

}  // namespace rurir
