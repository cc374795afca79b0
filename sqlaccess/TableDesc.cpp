// The table description: its host-visible slots, the item rules (naming,
// positions, keys, memo items), the record layout, lookups and their errors,
// the identifying item, builds from result columns, copies, clones and
// rebuilds. Not a dialect's load from the server.
#include "sqlaccess/TableDesc.h"
#include "sqlaccess/StatementSQL.h"

#include <atomic>
#include <climits>
#include <new>

#include "foundation/CloneMap.h"
#include "foundation/HashMap.h"
#include "foundation/HostBoundary.h"
#include "foundation/TextUtils.h"
#include "foundation/RefPtr.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/ResultColumnDesc.h"

namespace rurir {

namespace {

// Names of unnamed result descriptions: never reused within the process.
std::atomic<uint32_t> gnNextResultNumber{1};

// Case is ignored either way. With bTrim both names are copied and lose their trailing blanks
// first, so "Name" and "NAME  " match; those copies are the allocations that can fail.
bool bNamesEqual(const char16_t *pszA, const char16_t *pszB, bool bTrim) {
  if (!bTrim) return nHostCompareNoCase(pszA, pszB) == 0;
  CTString sA(pszA), sB(pszB);
  sA.TrimRight();
  sB.TrimRight();
  return nHostCompareNoCase(sA.pszGet(), sB.pszGet()) == 0;
}

// The item of that name (not counted); throws when a trimmed comparison
// cannot copy the names.
template <class Items>
abi::IHostColumnDesc *pFindNamed(const Items &items, const char16_t *pszName, int32_t nMode) {
  const bool bTrim = (nMode & kFindTrimBlanks) != 0;
  for (int i = 0; i < items.nGetCount(); ++i) {
    abi::IHostColumnDesc *p = items.pPtrAt(i);
    // A null search name is compared as empty text. The first match in list order wins.
    if (bNamesEqual(p->pszGetName(), pszName ? pszName : u"", bTrim)) return p;
  }
  return nullptr;
}

// A new item from the driver's factory; null after raising error 8 (no
// driver) or out-of-memory.
ColumnDescPtr NewItemOrRaise(CDriverServices *pServices, CErrorOwner *pOwner, CErrorStatus *pStatus) {
  if (pServices == nullptr) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kTableDescUnit, kPlaceNoColumnFactory}, pOwner, kErrorUnsupported);
    return ColumnDescPtr();
  }
  ColumnDescPtr item(pServices->pNewColumnDesc());
  if (!item) CErrorStatus::AddOutOfMemory(pStatus);
  return item;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

CTableDesc::CTableDesc(CCnx *pCnx) { SetCnx(pCnx); }

CTableDesc::CTableDesc() = default;

// The connection is given up last, so it is still held while the identifying item and the three
// lists drop their counts.
CTableDesc::~CTableDesc() {
  SetIdentifyingItem(nullptr);
  m_memos.nReleaseAll();
  m_keys.nReleaseAll();
  m_items.nReleaseAll();
  SetCnx(nullptr);
}

void CTableDesc::SetCnx(CCnx *pCnx) {
  // The new count is taken before the old one is given back, so setting the connection already
  // held cannot drop it to nothing in between.
  if (pCnx) pCnx->AddRef();
  CCnx *pOld = m_pCnx;
  m_pCnx = pCnx;
  ReleaseCnxThroughDriver(pOld);
}

int32_t CTableDesc::nRelease() {
  bool bLast = false;
  // Interface and internal holders are counted apart, and both counts go into the decision whether
  // this was the last one. The result is kept in a local because no member may be read once
  // Destroy has run.
  const int32_t n = nDropDescCount(m_nInterfaceRefs, m_nInternalRefs, bLast);
  if (bLast) Destroy();
  return n;
}

int32_t CTableDesc::nReleaseInternal() {
  bool bLast = false;
  // Same as nRelease with the two counts swapped: here the internal one is dropped.
  const int32_t n = nDropDescCount(m_nInternalRefs, m_nInterfaceRefs, bLast);
  if (bLast) Destroy();
  return n;
}

// Errors are raised against the connection. It is null for a description that has none, so users
// of the result must accept null.
CErrorOwner *CTableDesc::pGetErrorOwner() const { return m_pCnx; }

void CTableDesc::SetFurtherTexts(const char16_t *psz1, const char16_t *psz2, const char16_t *psz3) {
  m_sFurther1.Set(psz1);
  m_sFurther2.Set(psz2);
  m_sFurther3.Set(psz3);
}

// ---------------------------------------------------------------------------
// Readings

CColumnDesc *CTableDesc::pItemAt(int nIndex) const { return static_cast<CColumnDesc *>(m_items.pPtrAt(nIndex)); }
// The lists hold host interface pointers. The downcast relies on AddKey, AddItem and bSetMemoRole
// putting only CColumnDesc objects into them.
CColumnDesc *CTableDesc::pKeyAt(int nIndex) const { return static_cast<CColumnDesc *>(m_keys.pPtrAt(nIndex)); }

// The caller gets a count of its own and must release it, unlike with pGetKey and pGetListEntry.
// An index out of range gives null.
abi::IHostColumnDesc *CTableDesc::pGetItem(int32_t nIndex) {
  if (nIndex < 0 || nIndex >= m_items.nGetCount()) return nullptr;
  abi::IHostColumnDesc *p = m_items.pPtrAt(nIndex);
  p->AddRef();
  return p;
}

abi::IHostColumnDesc *CTableDesc::pGetKey(int32_t nIndex) {
  if (nIndex < 0 || nIndex >= m_keys.nGetCount()) return nullptr;
  // Lent without a count: the pointer is good only as long as something else, such as the key
  // list, holds the item.
  return m_keys.pPtrAt(nIndex);
}

abi::IHostColumnDesc *CTableDesc::pGetListEntry(int32_t nIndex) {
  if (nIndex < 0 || nIndex >= m_memos.nGetCount()) return nullptr;
  // Entries come from the memo list, so the index is a place among the memo items and not a column
  // number. Lent without a count, as in pGetKey.
  return m_memos.pPtrAt(nIndex);
}

const char16_t *CTableDesc::pszGetDatabase() {
  const char16_t *psz = m_pCnx ? m_pCnx->pszGetHostDatabase() : nullptr;
  return psz ? psz : CTString::kEmptyText;
}

abi::IHostColumnDesc *CTableDesc::pFindItemByName(const char16_t *pszName, int32_t nMode) {
  // The item is not counted for the caller. An exception during the search also ends in null, so
  // callers that must tell "not there" from "out of memory" use pFindNamed directly, as
  // bCheckItemsExist does.
  return GuardExport<abi::IHostColumnDesc *>(nullptr, [&] { return pFindNamed(m_items, pszName, nMode); });
}

// The choice is made on the first call and then kept: items or keys added later do not change it
// until SetIdentifyingItem is called. Null comes back only when nothing was set and there are no
// items.
abi::IHostColumnDesc *CTableDesc::pGetIdentifyingItem() {
  if (m_pIdentifying == nullptr && m_items.nGetCount() > 0) {
    abi::IHostColumnDesc *pChosen = nullptr;
    // Without keys the first item that is not a memo is taken, or item 0 when all are memos.
    if (m_keys.nGetCount() == 0) {
      for (int i = 0; i < m_items.nGetCount() && pChosen == nullptr; ++i) {
        if (!m_items.pPtrAt(i)->bIsMemo()) pChosen = m_items.pPtrAt(i);
      }
      if (pChosen == nullptr) pChosen = m_items.pPtrAt(0);
    } else {
      // A primary key ends the search at once. Otherwise the first unique key is the candidate,
      // and a later server-valued key replaces it if it is not server-valued itself. With keys K0
      // (plain), K1 (unique) and K2 (server-valued) the choice is K2; without K1, K2 is never
      // considered and K0 is taken by the fallback below.
      for (int i = 0; i < m_keys.nGetCount(); ++i) {
        abi::IHostColumnDesc *pKey = m_keys.pPtrAt(i);
        if (pKey->bIsPrimaryKey()) {
          pChosen = pKey;
          break;
        }
        if (pChosen == nullptr) {
          if (pKey->bIsUniqueKey()) pChosen = pKey;
        } else if (bIsServerValued(pKey) && !bIsServerValued(pChosen)) {
          pChosen = pKey;
        }
      }
      if (pChosen == nullptr) pChosen = m_keys.pPtrAt(0);
    }
    SetIdentifyingItem(pChosen);
  }
  // This count belongs to the caller, on top of the one the member holds.
  if (m_pIdentifying) m_pIdentifying->AddRef();
  return m_pIdentifying;
}

void CTableDesc::SetIdentifyingItem(abi::IHostColumnDesc *pItem) {
  // Counted before the old item is released, so passing the item already held is harmless. Null
  // just clears the choice.
  if (pItem) pItem->AddRef();
  abi::IHostColumnDesc *pOld = m_pIdentifying;
  m_pIdentifying = pItem;
  if (pOld) pOld->nRelease();
}

// ---------------------------------------------------------------------------
// Checks and errors

int32_t CTableDesc::bCheckItemsExist(abi::IHostTableDesc *pOther, CErrorStatus *pStatus) {
  // Answers 1 when each item of the other description is found here by its trimmed name. Composite
  // keys are passed over, and a null description has nothing to miss, so it also gives 1. The
  // first missing item is reported and ends the check.
  return GuardExport(0, [&] {
    const int nCount = pOther ? pOther->nGetItemCount() : 0;
    // Out of memory is no missing item: it is said as itself.
    try {
      for (int i = 0; i < nCount; ++i) {
        // pGetItem hands out a counted pointer; Adopt takes that count over, so each way out of
        // the loop body releases it.
        const RefPtr<abi::IHostColumnDesc> item = RefPtr<abi::IHostColumnDesc>::Adopt(pOther->pGetItem(i));
        // pFindNamed is called directly because pFindItemByName would turn a failed allocation
        // into "not found", and the item would be reported as missing.
        if (!item || item->bIsCompositeKey() || pFindNamed(m_items, item->pszGetName(), kFindTrimmed)) continue;
        CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kTableDescUnit, kPlaceItemMissing}, pGetErrorOwner(),
                                   kErrorItemMissing, CMessageArgs(m_sName.pszGet(), item->pszGetName()));
        if (pStatus) pStatus->SetFileAndItem(m_sName.pszGet(), nullptr);
        return 0;
      }
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return 0;
    }
    return 1;
  });
}

abi::IHostColumnDesc *CTableDesc::pFindItemOrRaise(const char16_t *pszName, CErrorStatus *pStatus) {
  // The result carries no count. The error names m_sTableName, whereas bCheckItemsExist reports
  // m_sName.
  abi::IHostColumnDesc *p = pFindItemByName(pszName, kFindDefault);
  if (p) return p;
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kTableDescUnit, kPlaceItemNotFound}, pGetErrorOwner(),
                             kErrorItemNotFound, CMessageArgs(m_sTableName.pszGet(), pszName ? pszName : u""));
  return nullptr;
}

bool CTableDesc::bAddItemToKey(CColumnDesc *pKey, const char16_t *pszName, CErrorStatus *pStatus) {
  // A false answer has its error recorded already, by pFindItemOrRaise or below, so callers need
  // not add one.
  abi::IHostColumnDesc *pItem = pFindItemOrRaise(pszName, pStatus);
  if (pItem == nullptr) return false;
  if (!pKey->bAddComponent(static_cast<CColumnDesc *>(pItem))) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

void CTableDesc::MakeNumberedName(CTString *pOut, const char16_t *pszName, int32_t nNumber) {
  // "Item" and 2 give "Item2". Exceptions stop here, so a caller notices a failure only by the
  // text, as AddItem does by testing for an empty name.
  GuardExportVoid([&] {
    if (pOut) pOut->Format(u"%s%d", pszName ? pszName : u"", nNumber);
  });
}

// ---------------------------------------------------------------------------
// Items

bool CTableDesc::AddKey(CColumnDesc *pItem) {
  const int nKeys = m_keys.nGetCount();
  // A key numbered 0 goes in front of existing keys and all are numbered afresh: with two keys
  // present the new one is 0 and the old ones become 1 and 2. The loop includes nKeys because the
  // list has grown by one.
  if (pItem->nGetKeyNumber() == 0 && nKeys > 0) {
    if (!m_keys.InsertAddRefAt(pItem, 0)) return false;
    for (int i = 0; i <= nKeys; ++i) pKeyAt(i)->SetKeyNumber(i);
    return true;
  }
  if (!m_keys.AppendAddRef(pItem)) return false;
  // Only -1 means "next free place". Another number is kept as given, although the key is appended
  // at the end.
  if (pItem->nGetKeyNumber() == -1) pItem->SetKeyNumber(nKeys);
  return true;
}

bool CTableDesc::AddItem(CColumnDesc *pItem) {
  if (pItem == nullptr) return false;
  try {
    if (CTString(pItem->pszGetName()).bIsEmpty()) {
      CTString sName;
      // The element count moves in ComputeLayout, not here. Two unnamed items added to an empty
      // description therefore both start as "Expr1000", and the duplicate step below turns the
      // second into "Expr10002".
      sName.Format(u"%s%d", u"Expr", m_nElementCount + 1000);
      pItem->SetName(sName.pszGet());
    }
    if (pFindItemByName(pItem->pszGetName(), kFindDefault) != nullptr) {
      const CTString sBase(pItem->pszGetName());
      CTString sName;
      // The number is always put behind the original name, so a second and third "Name" become
      // "Name2" and "Name3" and not "Name23".
      for (int32_t n = 2; n > 0 && n <= INT_MAX; ++n) {
        MakeNumberedName(&sName, sBase.pszGet(), n);
        // MakeNumberedName swallows its exceptions; an empty text is the sign that it ran out of
        // memory.
        if (sName.bIsEmpty()) throw std::bad_alloc();
        if (pFindItemByName(sName.pszGet(), kFindDefault) == nullptr) {
          pItem->SetName(sName.pszGet());
          break;
        }
        // Leaves before the increment, which would overflow a signed integer.
        if (n == INT_MAX) break;
      }
    }
  } catch (const std::bad_alloc &) {
    return false;
  }

  const int nItems = m_items.nGetCount();
  // Column number 0 asks for the front when items exist already. In an empty list the front and
  // the end are the same, so the plain append serves.
  const bool bFirst = pItem->nGetColumnNumber() == 0 && nItems > 0;
  // Remembered before -1 is replaced by the next position, so that a failed add gives the item
  // back with the number it came with.
  const int32_t nOldColumnNumber = pItem->nGetColumnNumber();
  if (pItem->nGetColumnNumber() == -1) pItem->SetColumnNumber(nItems);
  if (!(bFirst ? m_items.InsertAddRefAt(pItem, 0) : m_items.AppendAddRef(pItem))) {
    pItem->SetColumnNumber(nOldColumnNumber);
    return false;
  }
  // Taken out again when a list after the items cannot take it.
  auto Undo = [&] {
    const int nAt = m_items.nFind(pItem);
    pItem->AddRef();  // the removal must not delete what the caller still holds
    m_items.RemoveReleaseAt(nAt);
    pItem->SetColumnNumber(nOldColumnNumber);
    pItem->nRelease();
    return false;
  };
  // The key goes in last: it renumbers keys, and no later failure may need
  // that undone.
  const bool bMemo = pItem->bIsMemo();
  if (bMemo && !m_memos.AppendAddRef(pItem)) return Undo();
  if (pItem->bIsKey() != 0 && !AddKey(pItem)) {
    // The memo entry was made just above and must go too, or the memo list would hold an item that
    // the item list no longer has.
    if (bMemo) m_memos.RemoveReleaseAt(m_memos.nFind(pItem));
    return Undo();
  }
  // Renumbering waits until nothing can fail any more, as Undo restores only the new item's
  // number. nItems is the count before the insertion, so the loop reaches the last item.
  if (bFirst) {
    for (int i = 0; i <= nItems; ++i) pItemAt(i)->SetColumnNumber(i);
  }
  return true;
}

// Works everything out anew from the items, so it can be repeated. AddItem does not call it; a
// build has to, once its items are complete. Items of 4 and 10 bytes followed by a composite key
// of 14 get offsets 0, 4 and 14, with a data size of 14 and a total size of 28.
void CTableDesc::ComputeLayout() {
  int32_t nOffset = 0;
  m_nDataSize = 0;
  m_nTotalSize = 0;
  m_nElementCount = 0;
  for (int i = 0; i < m_items.nGetCount(); ++i) {
    CColumnDesc *pItem = pItemAt(i);
    const int32_t nTotal = pItem->nGetTotalSize();
    const bool bComposite = pItem->bIsCompositeKey() != 0;
    // Both values are running sums over the items before this one, so they must be handed over
    // before this item is added to them.
    pItem->SetLayout(nOffset, m_nElementCount);
    // A composite key has no bytes of its own in the record image: the offset
    // only moves over what the image holds.
    if (!bComposite) {
      nOffset += nTotal;
      m_nDataSize += nTotal;
    }
    m_nElementCount += pItem->nGetDimension();
    m_nTotalSize += nTotal;
  }
}

// ---------------------------------------------------------------------------
// Builds

int32_t CTableDesc::bLoad(int32_t nLoadFlags, CErrorStatus *pStatus) {
  try {
    CTString sText;
    // No structure query means no load: 0 is returned and no error is added here.
    if (!bGetStructureQueryText(&sText) || sText.bIsEmpty()) return 0;
    CDriverServices *pServices = pGetDriverServices();
    if (pServices == nullptr) {
      // Running the structure query needs a driver and its SQL-function object.
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kTableDescUnit, kPlaceLoadWaits}, pGetErrorOwner(),
                                 kErrorUnsupported);
      return 0;
    }
    CStatementSQL *pStatement = nullptr;
    if (!pServices->bRunStatement(pStatus, &pStatement, m_pCnx, sText)) return 0;
    // Adopt takes over the statement's count, so it is released on each return below.
    RefPtr<CStatementSQL> structure = RefPtr<CStatementSQL>::Adopt(pStatement);
    // Items read halfway are no description.
    if (structure && !bItemsFromResult(structure.get(), pStatus)) return 0;
    // Released before the keys query runs, so the structure result is not held open beside it.
    structure.reset();
    // Also reached when the statement ran but handed back no result object: a description without
    // items counts as a failed load.
    if (m_items.nGetCount() == 0) {
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kTableDescUnit, kPlaceLoadWithoutItems}, pGetErrorOwner(),
                                 kErrorLoadWithoutItems, CMessageArgs(m_sName.pszGet()));
      return 0;
    }
    CTString sKeys;
    // The keys query is optional, and having none still gives a complete load. It runs second
    // because the items must be there before keys can refer to them.
    if (bGetKeysQueryText(&sKeys) && !sKeys.bIsEmpty()) {
      if (!pServices->bRunStatement(pStatus, &pStatement, m_pCnx, sKeys)) return 0;
      RefPtr<CStatementSQL> keys = RefPtr<CStatementSQL>::Adopt(pStatement);
      if (keys && !bKeysFromResult(keys.get(), pStatus)) return 0;
    }
    return 1;
  } catch (const std::bad_alloc &) {
    // Only a lack of memory is recorded here; another exception gives 0 without a message from
    // this method.
    CErrorStatus::AddOutOfMemory(pStatus);
  } catch (...) {
  }
  return 0;
}

bool CTableDesc::bLoadByName(const char16_t *pszName, int32_t nLoadFlags, CErrorStatus *pStatus) {
  try {
    // Both names start out equal. They are set before bLoad, whose error for a load without items
    // already quotes m_sName.
    m_sName.Set(pszName);
    m_sTableName.Set(pszName);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  m_nLoadMode = kLoadByName;
  return bLoad(nLoadFlags, pStatus) != 0;
}

bool CTableDesc::bBuildFromResult(std::span<const CResultColumnDesc> columns, CErrorStatus *pStatus) {
  // The mode is set first and stays even if the build fails. Items added before a failure stay in
  // the lists too, without a new layout.
  m_nLoadMode = kLoadBuilt;
  CDriverServices *pServices = pGetDriverServices();
  try {
    if (m_sName.bIsEmpty()) {
      CTString sNumber;
      // fetch_add gives each caller a different number even across threads. Relaxed order is
      // enough, since no other data depends on the counter.
      sNumber.Format(u"%u", gnNextResultNumber.fetch_add(1, std::memory_order_relaxed));
      m_sName.SetString(sNumber);
      m_sTableName.SetString(sNumber);
    }
    int32_t nKeyColumns = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
      const CResultColumnDesc &column = columns[i];
      const ColumnDescPtr item = NewItemOrRaise(pServices, pGetErrorOwner(), pStatus);
      if (!item) return false;
      // Keys are numbered by their order among the key columns: for key, plain, key the numbers
      // are 0, -1 and 1. The counter moves on only after a key column has used it.
      const bool bKey = (column.m_nKeyFlags & kKeyAnyRole) != 0;
      // A column without a table name takes this description's own name, and one without an SQL
      // name takes its column name.
      item->bInitFromDefinition(column.m_sName.pszGet(),
                                column.m_sTableName.bIsEmpty() ? m_sName.pszGet() : column.m_sTableName.pszGet(),
                                column.m_sSqlName.bIsEmpty() ? column.m_sName.pszGet() : column.m_sSqlName.pszGet(), 1,
                                column.m_nByteSize, column.m_nColumnType, static_cast<int32_t>(i),
                                bKey ? nKeyColumns : -1, column.m_nKeyFlags, column.m_nIntegerDigits,
                                column.m_nDecimals, nullptr, nullptr);
      if (bKey) ++nKeyColumns;
      item->SetSqlTypeName(column.m_sSqlTypeName.pszGet());
      item->SetOdbcType(column.m_nSqlType);
      if (!AddItem(item.get())) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  ComputeLayout();
  return true;
}

bool CTableDesc::bSetMemoRole(CColumnDesc *pItem, bool bMemo) {
  // Makes the list agree with bMemo. An item already in the right state is left alone, so repeated
  // calls neither add it twice nor fail; false means only that the append failed.
  const int nAt = m_memos.nFind(pItem);
  if (bMemo && nAt < 0) return m_memos.AppendAddRef(pItem);
  if (!bMemo && nAt >= 0) m_memos.RemoveReleaseAt(nAt);
  return true;
}

bool CTableDesc::bBuildFromHostQuery(CQueryDesc &query, CErrorStatus *pStatus) {
  m_nLoadMode = kLoadBuilt;
  CDriverServices *pServices = pGetDriverServices();
  try {
    for (int i = 0; i < query.nGetColumnCount(); ++i) {
      abi::IHostQueryColumn *pColumn = query.pGetColumn(i);
      const int32_t nItemType = pColumn->nGetItemType();
      // The SQL name is the column's own name, or the expression it computes.
      const char16_t *pszSqlName = pColumn->pszGetColumnName();
      if (pszSqlName == nullptr || *pszSqlName == 0) pszSqlName = pColumn->pszGetExpressionText();
      const char16_t *pszTable = pColumn->pszGetTableName();
      // Items are matched to query columns by position, not by name. Existing ones are set up
      // again in place, and columns beyond them get new items.
      CColumnDesc *pItem = i < m_items.nGetCount() ? pItemAt(i) : nullptr;
      if (pItem) {
        pItem->bInitFromHostItem(nItemType, pColumn->nGetHostType(), pColumn->nGetSize(), pColumn->nGetItemKind(),
                                 pColumn->nGetItemSubKind());
        // An empty SQL or table name in the query leaves the one the item already has.
        if (pszSqlName && *pszSqlName) pItem->SetSqlName(pszSqlName);
        if (pszTable && *pszTable) pItem->SetTableName(pszTable);
      } else {
        const ColumnDescPtr item = NewItemOrRaise(pServices, pGetErrorOwner(), pStatus);
        if (!item) return false;
        // A new item starts with key number -1 and no key flags; its real role is given in the key
        // pass below, for new and reused items alike.
        item->bInitFromDefinition(pColumn->pszGetName(), pszTable, pszSqlName, 1, pColumn->nGetSize(),
                                  nColumnTypeFromHostItemType(nItemType), m_items.nGetCount(), -1, 0, 0, 0, nullptr,
                                  nullptr);
        if (!AddItem(item.get())) {
          CErrorStatus::AddOutOfMemory(pStatus);
          return false;
        }
        // The plain pointer outlives the local holder because the item list now has its own count.
        pItem = item.get();
      }
      // Needed for reused items, whose memo role may have changed, and for new ones, whose role
      // the query decides.
      if (!bSetMemoRole(pItem, pColumn->bIsMemo() != 0)) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
    }
    // The keys follow the columns, numbered in column order.
    m_keys.nReleaseAll();
    CColumnDesc *pFirstKey = nullptr;
    int32_t nKeys = 0;
    for (int i = 0; i < query.nGetColumnCount() && i < m_items.nGetCount(); ++i) {
      CColumnDesc *pItem = pItemAt(i);
      const auto nFlags = static_cast<uint16_t>(query.pGetColumn(i)->nGetKeyFlags());
      if ((nFlags & kKeyAnyRole) == 0) {
        // A reused item may have been a key before, so its old number and flags are wiped.
        pItem->bSetKeyInfo(-1, 0);
        continue;
      }
      // Numbers run without gaps: keys in columns 1 and 3 become 0 and 1. Number 0 meets the list
      // just emptied, so AddKey appends and never renumbers here.
      pItem->bSetKeyInfo(nKeys++, nFlags);
      if (!AddKey(pItem)) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
      if (pFirstKey == nullptr) pFirstKey = pItem;
    }
    // With no key this sets null, which lets pGetIdentifyingItem choose again on its next call.
    SetIdentifyingItem(pFirstKey);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  ComputeLayout();
  return true;
}

// Several host types share one column type (5, 33 and 42 all give 5), and unlisted ones give 15.
// The two numberings differ, so a result must not be mapped again: 23 gives 21, but 21 itself is
// unlisted and would give 15.
int32_t CTableDesc::nColumnTypeFromHostItemType(int32_t nHostItemType) {
  switch (nHostItemType) {
    case 0: return 0;
    case 2: return 2;
    case 3: case 8: return 3;
    case 4: return 4;
    case 5: case 33: case 42: return 5;
    case 6: return 6;
    case 7: return 7;
    case 9: return 9;
    case 10: return 10;
    case 11: return 11;
    case 12: return 26;
    case 13: return 13;
    case 14: return 14;
    case 17: return 17;
    case 18: case 30: return 18;
    case 23: return 21;
    case 24: return 1;
    case 25: return 19;
    case 26: return 22;
    case 27: return 20;
    case 28: case 43: return 23;
    case 34: return 24;
    case 35: return 25;
    case 36: return 12;
    case 37: return 27;
    case 38: return 28;
    case 39: return 29;
    case 40: return 30;
    case 41: return 31;
    case 44: return 34;
    case 45: return 36;
    case 46: return 35;
    case 47: return 37;
    default: return 15;
  }
}

// ---------------------------------------------------------------------------
// Copies

void CTableDesc::CopyFromOrThrow(CTableDesc &source, void *pCloneMap) {
  RecordClonePair(pCloneMap, &source, this);
  SetCnx(source.m_pCnx);
  m_sName.SetString(source.m_sName);
  m_sTableName.SetString(source.m_sTableName);
  m_sFurther1.SetString(source.m_sFurther1);
  m_sFurther2.SetString(source.m_sFurther2);
  m_sFurther3.SetString(source.m_sFurther3);
  m_nDataSize = source.m_nDataSize;
  m_nTotalSize = source.m_nTotalSize;
  m_nElementCount = source.m_nElementCount;
  // A failed list copy is turned into an exception, so that it leaves by the same path as a failed
  // text copy.
  if (!m_items.CopyFrom(source.m_items) || !m_keys.CopyFrom(source.m_keys) || !m_memos.CopyFrom(source.m_memos)) {
    throw std::bad_alloc();
  }
  // This is the source's own item object, counted once more. pRebuild instead looks up the
  // matching item in the copy.
  SetIdentifyingItem(source.m_pIdentifying);
  m_nLoadMode = source.m_nLoadMode;
}

int32_t CTableDesc::bCopyFrom(intptr_t, CTableDesc *pSource, void *pCloneMap, intptr_t, intptr_t) {
  if (pSource == nullptr) return 0;
  // Copying onto itself is a success with nothing to do, and it records no pair in the clone map.
  if (pSource == this) return 1;
  try {
    CopyFromOrThrow(*pSource, pCloneMap);
  } catch (...) {
    return 0;
  }
  return 1;
}

CTableDesc *CTableDesc::pClone(void *pCloneMap) { return pCloneAs(*this, pCloneMap); }

// Unlike bCopyFrom this takes a new description from the driver's factory and fills it through
// AddItem with clones of the items, so names, keys and memo entries follow the rules there. Each
// failure gives null.
CTableDesc *CTableDesc::pRebuild(int32_t nOptions, void *pCloneMap) {
  CDriverServices *pServices = pGetDriverServices();
  CTableDesc *pCopy = nullptr;
  try {
    pCopy = pServices ? pServices->pNewTableDesc(m_pCnx) : nullptr;
  } catch (...) {
    return nullptr;
  }
  if (pCopy == nullptr) return nullptr;
  // Holds the copy while it is filled, and lets the error path destroy it by a plain release. On
  // success the count is taken off by hand, since nReleaseInternal would destroy the object.
  pCopy->AddRefInternal();
  // The sources this call copies first: a failure takes their pairs out of
  // the caller's map again, and leaves the pairs made before it alone.
  CTypedArray fresh(8);
  try {
    // Must run before the first clone, while a source missing from the map still means "not copied
    // yet". Parts of composite keys are noted as well, because they can get pairs too. Without a
    // caller's map the list stays empty.
    for (int i = 0; pCloneMap && i < m_items.nGetCount(); ++i) {
      CColumnDesc *pItem = pItemAt(i);
      if (pFindClone(pCloneMap, pItem) == nullptr && !fresh.AppendPtr(pItem)) throw std::bad_alloc();
      for (int j = 0; j < pItem->nGetComponentCount(); ++j) {
        CColumnDesc *pPart = pItem->pComponentAt(j);
        if (pFindClone(pCloneMap, pPart) == nullptr && !fresh.AppendPtr(pPart)) throw std::bad_alloc();
      }
    }
    // Parts of composite keys are items too: one map makes each copy once.
    CHashMap localMap(7);
    void *pMap = pCloneMap ? pCloneMap : &localMap;
    pCopy->m_sName.SetString(m_sName);
    pCopy->m_sTableName.SetString(m_sTableName);
    pCopy->m_sFurther1.SetString(m_sFurther1);
    pCopy->m_sFurther2.SetString(m_sFurther2);
    pCopy->m_sFurther3.SetString(m_sFurther3);
    pCopy->m_nDataSize = m_nDataSize;
    pCopy->m_nTotalSize = m_nTotalSize;
    pCopy->m_nElementCount = m_nElementCount;
    for (int i = 0; i < m_items.nGetCount(); ++i) {
      CColumnDesc *pItem = pItemAt(i);
      // The item may have been cloned already, for instance as a part of an earlier composite key;
      // that copy is then used again.
      auto *pItemCopy = static_cast<CColumnDesc *>(pFindClone(pMap, pItem));
      if (pItemCopy == nullptr) pItemCopy = pItem->pClone(pCopy, nOptions, pMap);
      if (pItemCopy == nullptr) throw std::bad_alloc();
      // Held across AddItem, which takes its own count on success. After a failure the release
      // below drops this hold on the clone.
      pItemCopy->AddRefInternal();
      const bool bAdded = pCopy->AddItem(pItemCopy);
      pItemCopy->nReleaseInternal();
      if (!bAdded) throw std::bad_alloc();
    }
    if (m_pIdentifying) {
      // Found by name, so that the copy points at its own item and not at one of this description.
      pCopy->SetIdentifyingItem(pCopy->pFindItemByName(m_pIdentifying->pszGetName(), kFindDefault));
    }
    pCopy->ComputeLayout();
  } catch (...) {
    for (int i = 0; i < fresh.nGetCount(); ++i) {
      const void *pSource = fresh.pPtrAt(i);
      // Pairs are removed before the copy is released, so the caller's map does not keep pointing
      // at clones that go with it.
      ForgetClonePair(pCloneMap, pSource, pFindClone(pCloneMap, pSource));
    }
    pCopy->nReleaseInternal();
    return nullptr;
  }
  // Handed over holding no count, like the factory's answer.
  --pCopy->m_nInternalRefs;
  return pCopy;
}

// ---- From a statement's result --------------------------------------------------------

bool CTableDesc::bBuildFromResult(CStatementSQL &statement, CErrorStatus *pStatus) {
  const uint32_t nCount = statement.nGetColumnCount();
  // Columns are described only when the list at hand does not fit the statement's column count, so
  // a list that is already there is used as it is.
  if (statement.GetColumns().size() != nCount && !statement.bDescribeColumns(pStatus)) return false;
  // Describing can succeed and still leave a different number of columns; building from such a
  // list is refused.
  if (statement.GetColumns().size() != nCount) return false;
  return bBuildFromResult(statement.GetColumns(), pStatus);
}

}  // namespace rurir
