// The record: build from a description, layout, identifying items, saved
// rows, composite keys, copies and the dump.
#include "sqlaccess/Record.h"

#include <new>

#include "foundation/CloneMap.h"
#include "sqlaccess/CopyProtocol.h"
#include "foundation/ErrorStatus.h"
#include "foundation/TextBuilder.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/Filter.h"
#include "sqlaccess/RecordBuffer.h"

namespace rurir {

namespace {

// Null and empty both count as no text, so pFindItemForColumn can ignore a qualifier that either
// side leaves blank.
bool bHasText(const char16_t *p) { return p && *p; }

}  // namespace

CRecord::CRecord(IRecordOwner *pOwner) : m_pOwner(pOwner) {}

// Items are counted and can outlive the record when someone else holds a reference, so each is
// detached while the record is still whole. Only then are the lists and single references given
// back, with the rows last.
CRecord::~CRecord() {
  for (int i = 0; i < m_items.nGetCount(); ++i) m_items.pPtrAt(i)->DetachFromRecord();
  m_identifying.nReleaseAll();
  m_memos.nReleaseAll();
  m_composites.nReleaseAll();
  m_pAutoId.reset();
  m_pUnique.reset();
  m_items.nReleaseAll();
  ReleaseRows();
}

// Drops the image and both rows but leaves the item lists alone. Afterwards m_pCurrent is null,
// which bLoadBuffer, bRestoreFrom, bSaveCurrent and bSetMemoValue test before they touch a row.
void CRecord::ReleaseRows() {
  m_pCurrent.reset();
  m_pTemplate.reset();
  m_pImage.reset();
}

int CRecord::nIndexOf(const CItemValueBase *pItem) const {
  for (int i = 0; i < m_items.nGetCount(); ++i)
    if (m_items.pPtrAt(i) == pItem) return i;
  return -1;
}

// The image keeps a not-null bit per column, so the flag is inverted on the way in. Without an
// image the call does nothing.
void CRecord::MarkColumnNull(abi::IHostColumnDesc *pColumn, bool bNull) {
  if (CRecordBuffer *pImage = pGetRecordBuffer()) pImage->SetNotNull(pColumn, !bNull, 0);
}

// Answers null, with an error added to pStatus, both when there are no driver services and when
// they make no item. Callers only have to test for null.
CItemValueBase *CRecord::pNewItemValue(CErrorStatus *pStatus, abi::IHostColumnDesc *pColumn) {
  CDriverServices *pServices = pGetDriverServices();
  CItemValueBase *p = pServices ? pServices->pNewItemValue(0, dynamic_cast<CColumnDesc *>(pColumn)) : nullptr;
  if (!p) {
    // No item for this column type: the build stops with an error, never
    // with a missing item.
    CErrorStatus::AddErrorById(pStatus, 0, {kRecordBuildUnit, kPlaceNoItemMade}, m_pCnx.get(), kRecordErrorInternal);
  }
  return p;
}

// Appends the item to m_items, then to the memo or composite list where it belongs, and attaches
// it last. The listing has to come first for memos: bSetMemoValue finds an item by its place in
// m_memos and silently does nothing for one that is not there. After a failure an item already
// appended stays in the lists.
bool CRecord::bAddItem(abi::IHostColumnDesc *pColumn, abi::IHostColumnDesc *pHostColumn, CErrorStatus *pStatus) {
  ItemPtr item(pNewItemValue(pStatus, pColumn));
  if (!item) return false;
  if (!m_items.AppendAddRef(item.get())) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  bool bListed = true;
  if (item->bIsMemo()) bListed = m_memos.AppendAddRef(item.get());
  // A composite key without components has no parts to resolve, so it stays out of m_composites.
  if (bListed && item->bIsCompositeKey() && pColumn->nGetComponentCount() > 0)
    bListed = m_composites.AppendAddRef(item.get());
  if (!bListed) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return item->bAttachToRecord(this, pHostColumn, pStatus);
}

// When several items carry the same column name, the one with the lowest index is answered.
CItemValueBase *CRecord::pFindItem(const char16_t *pszName) const {
  for (int i = 0; i < m_items.nGetCount(); ++i)
    if (bSameText(m_items.pPtrAt(i)->pszGetColumnName(), pszName)) return m_items.pPtrAt(i);
  return nullptr;
}

CItemValueBase *CRecord::pFindItemForColumn(abi::IHostColumnDesc *pColumn) const {
  if (!pColumn) return nullptr;
  // Outside a query the column number is itself the item index, and a negative number is taken as
  // 0.
  if (!bIsQuery()) {
    int32_t n = pColumn->nGetColumnNumber();
    if (n < 0) n = 0;
    return pGetItem(n);
  }
  // In a query the column name must match, while SQL name and table name count only when both
  // sides have one. An item of table A thus matches a column that names no table, but not a column
  // of table B. The first match wins.
  for (int i = 0; i < m_items.nGetCount(); ++i) {
    abi::IHostColumnDesc *pOwn = m_items.pPtrAt(i)->pGetColumn();
    if (!bSameText(pOwn->pszGetName(), pColumn->pszGetName())) continue;
    if (bHasText(pOwn->pszGetSqlName()) && bHasText(pColumn->pszGetSqlName()) &&
        !bSameText(pOwn->pszGetSqlName(), pColumn->pszGetSqlName()))
      continue;
    if (bHasText(pOwn->pszGetTableName()) && bHasText(pColumn->pszGetTableName()) &&
        !bSameText(pOwn->pszGetTableName(), pColumn->pszGetTableName()))
      continue;
    return m_items.pPtrAt(i);
  }
  return nullptr;
}

CItemValueBase *CRecord::pGetIdentifyingItem(int n) const {
  return n >= 0 && n < m_identifying.nGetCount() ? m_identifying.pPtrAt(n) : nullptr;
}

// Memos never qualify. A composite key qualifies only when every component was resolved to an
// item: with 3 components and 2 parts found, it is not usable.
bool CRecord::bIsUsable(const CItemValueBase *pItem) const {
  if (!pItem || pItem->bIsMemo()) return false;
  if (!pItem->bIsCompositeKey()) return true;
  return pItem->nGetPartCount() > 0 && pItem->nGetPartCount() == pItem->pGetColumn()->nGetComponentCount();
}

bool CRecord::bCanIdentify(const CItemValueBase *pItem) const { return pItem && pItem->bIsServerValued(); }

// Tries three sources in turn: the unique item if it is server valued, the first identifying item,
// then the first usable item in record order. The last step does not look at keys, so the answer
// need not belong to a unique column. Null means that no item is usable.
CItemValueBase *CRecord::pGetUniqueItem(CErrorStatus *) const {
  if (bCanIdentify(m_pUnique.get())) return m_pUnique.get();
  if (bIsUsable(pGetIdentifyingItem(0))) return pGetIdentifyingItem(0);
  for (int i = 0; i < m_items.nGetCount(); ++i)
    if (bIsUsable(m_items.pPtrAt(i))) return m_items.pPtrAt(i);
  return nullptr;
}

// Wider than the m_pAutoId chosen during the build, since an item that is only a source auto id is
// accepted here too.
CItemValueBase *CRecord::pFindAutoIdItem() const {
  for (int i = 0; i < m_items.nGetCount(); ++i)
    if (m_items.pPtrAt(i)->bIsSourceAutoId() || m_items.pPtrAt(i)->bIsAutoIdentifier()) return m_items.pPtrAt(i);
  return nullptr;
}

// ---- Build ----

bool CRecord::bLayout(abi::IHostTableDesc *pDesc, CErrorStatus *pStatus) {
  // Everything is made in locals and handed to the members only at the end, so a failure on the
  // way leaves the record's members as they were.
  RefPtr<CRecordBuffer> image(new (std::nothrow) CRecordBuffer);
  RowDataPtr templ(new (std::nothrow) CRowData);
  if (!image || !templ) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (!image->bInitLayout(pDesc, pStatus)) return false;
  templ->AdoptBuffer(image.get());
  if (m_pOwner) {
    // The owner's errors go to a local status, because a null key alone is no failure: only a null
    // key together with a reported error stops the layout. Otherwise the row simply carries no
    // key.
    CErrorStatus local;
    CCacheKey *pKey = m_pOwner->pNewCacheKey(*templ, &local);
    if (!pKey && !local.bIsEmpty()) {
      if (pStatus) pStatus->TakeFrom(local);
      return false;
    }
    templ->SetKey(pKey);
  }
  // The current row starts as a copy of the template, taken once the template has its buffer and
  // key.
  RowDataPtr current(templ->pCopy(kRowAll, pStatus));
  if (!current) return false;
  m_pImage = image;
  m_pTemplate = templ;
  m_pCurrent = current;
  return true;
}

// Turns a std::bad_alloc from the build into an out-of-memory error. Any failed build ends with
// the rows released, though items added before the failure remain listed.
bool CRecord::bBuild(abi::IHostTableDesc *pDesc, abi::IHostTableDesc *pHostFile, CCnx *pCnx, CErrorStatus *pStatus) {
  try {
    return bBuildOrThrow(pDesc, pHostFile, pCnx, pStatus);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  ReleaseRows();
  return false;
}

bool CRecord::bBuildOrThrow(abi::IHostTableDesc *pDesc, abi::IHostTableDesc *pHostFile, CCnx *pCnx,
                            CErrorStatus *pStatus) {
  m_pCnx.reset(pCnx);
  // Checked before anything is allocated, so a description without items leaves no rows behind.
  if (pDesc->nGetItemCount() <= 0) {
    CErrorStatus::AddErrorById(pStatus, 0, {kRecordBuildUnit, kPlaceNoItems}, pCnx, kErrorDescriptionWithoutItems,
                               CMessageArgs(pDesc->pszGetName()));
    return false;
  }
  // The layout comes before the items, the same order bRelayout keeps: items are attached to a
  // record that already has its image and rows.
  if (!bLayout(pDesc, pStatus)) {
    ReleaseRows();
    return false;
  }
  for (int i = 0; i < pDesc->nGetItemCount(); ++i) {
    const ColumnRef column = ColumnRef::Adopt(pDesc->pGetItem(i));
    // A missing entry is skipped without leaving a gap: entries 0 and 2 around a missing 1 become
    // items 0 and 1.
    if (!column) continue;
    // The description's lookup lends its answer; the item takes its own count.
    abi::IHostColumnDesc *pHost = nullptr;
    // Composite keys are not looked up in the host's file; they are added with a null host column.
    if (!column->bIsCompositeKey() && pHostFile) pHost = pHostFile->pFindItem(column->pszGetName());
    const bool bAdded = bAddItem(column.get(), pHost, pStatus);
    if (!bAdded) {
      ReleaseRows();
      return false;
    }
    CItemValueBase *pItem = m_items.pPtrAt(m_items.nGetCount() - 1);
    // The first auto identifier and the first unique key in description order are kept; later ones
    // do not replace them.
    if (!m_pAutoId && pItem->bIsAutoIdentifier()) m_pAutoId.reset(pItem);
    if (!m_pUnique && pItem->pGetColumn()->bIsUniqueKey()) m_pUnique.reset(pItem);
  }
  // Parts are resolved only after the loop, since a component's item may be listed after its key.
  // Choosing comes last because it compares part counts and breaks composite keys into their
  // parts.
  ResolveCompositeParts();
  ChooseIdentifyingItems();
  return true;
}

void CRecord::ResolveCompositeParts() {
  for (int i = 0; i < m_composites.nGetCount(); ++i) {
    CItemValueBase *pKey = m_composites.pPtrAt(i);
    // A key that already has parts is left alone, so its parts are not added twice.
    if (pKey->nGetPartCount() > 0) continue;
    abi::IHostColumnDesc *pColumn = pKey->pGetColumn();
    // Components are numbered from 1. One that matches no item is left out, which leaves the part
    // count short and makes bIsUsable refuse the key.
    for (int c = 1; c <= pColumn->nGetComponentCount(); ++c) {
      const ColumnRef component = ColumnRef::Adopt(pColumn->pGetComponent(c));
      if (CItemValueBase *pPart = pFindItemForColumn(component.get())) pKey->AddPart(pPart);
    }
  }
}

// Adds a plain item once, or a composite key as its separate parts, so the list ends up holding
// plain items.
void CRecord::AddIdentifyingItem(CItemValueBase *pItem) {
  CCnx *pCnx = m_pCnx.get();
  const int32_t nMax = pCnx ? pCnx->nGetMaxOrderByItems() : INT32_MAX;
  // The list is capped by how many ORDER BY items the connection takes: with a maximum of 2, a
  // third item is dropped. A maximum of 0 or less means no cap, as does having no connection.
  if (nMax > 0 && m_identifying.nGetCount() >= nMax) return;
  auto bListed = [&](const CItemValueBase *p) {
    for (int i = 0; i < m_identifying.nGetCount(); ++i)
      if (m_identifying.pPtrAt(i) == p) return true;
    return false;
  };
  if (!pItem->bIsCompositeKey()) {
    if (!bListed(pItem)) m_identifying.AppendAddRef(pItem);
    return;
  }
  // A composite key is skipped as a whole when one of its parts is already listed. With A listed,
  // the key (A, B) does not add B.
  for (int i = 0; i < m_identifying.nGetCount(); ++i)
    if (pItem->bContainsPart(m_identifying.pPtrAt(i))) return;
  for (int i = 0; i < pItem->nGetPartCount(); ++i) AddIdentifyingItem(pItem->pGetPart(i));
}

// Picks the items that identify a row, from the strongest source to the weakest: the owner's key
// names in a query, the auto identifier, unique keys, duplicate keys, then the remaining plain
// columns. Names taken from the owner do not end the search; later stages add to them or replace
// them.
void CRecord::ChooseIdentifyingItems() {
  m_identifying.nReleaseAll();
  if (bIsQuery() && m_pOwner) {
    for (int i = 0; i < m_pOwner->nGetKeyNameCount(); ++i) {
      CItemValueBase *pItem = pFindItem(m_pOwner->pszGetKeyName(i));
      if (!pItem) continue;
      AddIdentifyingItem(pItem);
      // Further names would be wasted, because the block below discards the list and keeps the
      // auto identifier alone.
      if (pItem == m_pAutoId.get()) break;
    }
  }
  if (m_pAutoId) {
    m_identifying.nReleaseAll();
    AddIdentifyingItem(m_pAutoId.get());
    return;
  }
  // Plain unique keys are tried before composite ones. The first that refuses null replaces all
  // gathered so far and ends the search. Nullable ones accumulate: a nullable U1 followed by a
  // not-null U2 gives only U2, while U1 alone stays listed and keeps composite and duplicate keys
  // from being considered.
  for (bool bComposite : {false, true}) {
    bool bFound = false;
    for (int i = 0; i < m_items.nGetCount(); ++i) {
      CItemValueBase *pItem = m_items.pPtrAt(i);
      if (pItem->bIsCompositeKey() != bComposite || !pItem->pGetColumn()->bIsUniqueKey()) continue;
      if (bComposite && !bIsUsable(pItem)) continue;
      bFound = true;
      if (!pItem->bAcceptsNull()) {
        m_identifying.nReleaseAll();
        AddIdentifyingItem(pItem);
        return;
      }
      AddIdentifyingItem(pItem);
    }
    if (bFound) return;
  }
  // Reached only when no unique key was found. Plain duplicate keys go first, so a composite
  // duplicate key sharing a column with them is then skipped by AddIdentifyingItem.
  for (int i = 0; i < m_items.nGetCount(); ++i) {
    CItemValueBase *pItem = m_items.pPtrAt(i);
    if (!pItem->bIsCompositeKey() && pItem->pGetColumn()->bIsDuplicateKey()) AddIdentifyingItem(pItem);
  }
  for (int i = 0; i < m_items.nGetCount(); ++i) {
    CItemValueBase *pItem = m_items.pPtrAt(i);
    if (pItem->bIsCompositeKey() && pItem->pGetColumn()->bIsDuplicateKey() && bIsUsable(pItem))
      AddIdentifyingItem(pItem);
  }
  // The last resort adds every column that is neither key nor memo, up to the connection's cap.
  for (int i = 0; i < m_items.nGetCount(); ++i) {
    CItemValueBase *pItem = m_items.pPtrAt(i);
    abi::IHostColumnDesc *pColumn = pItem->pGetColumn();
    if (!pColumn->bIsUniqueKey() && !pColumn->bIsDuplicateKey() && !pItem->bIsMemo() && !pItem->bIsCompositeKey())
      AddIdentifyingItem(pItem);
  }
}

// ---- Rows ----

bool CRecord::bReattachBuffers(CErrorStatus *pStatus) {
  for (int i = 0; i < m_items.nGetCount(); ++i) {
    CItemValueBase *pItem = m_items.pPtrAt(i);
    // Memos live in the row's value list and composite keys are made of other items, so neither is
    // prepared again here.
    if (pItem->bIsMemo() || pItem->bIsCompositeKey() || !pItem->pGetValueBuffer()) continue;
    if (!pItem->bPrepareBuffer(this, pStatus)) return false;
  }
  return true;
}

// Carries the image's not-null bits over to the null flags of the item buffers. It has to follow
// every change of the image's content. Without an image all these buffers are marked null.
void CRecord::SyncNullFlags() {
  CRecordBuffer *pImage = pGetRecordBuffer();
  for (int i = 0; i < m_items.nGetCount(); ++i) {
    CItemValueBase *pItem = m_items.pPtrAt(i);
    CColumnValue *pBuffer = pItem->pGetValueBuffer();
    if (pItem->bIsMemo() || pItem->bIsCompositeKey() || !pBuffer) continue;
    if (pImage && pImage->bIsNotNull(pItem->pGetColumn())) {
      pBuffer->pGetValuePtr()->ClearFlags(abi::kValueNullFlag);
    } else {
      pBuffer->pGetValuePtr()->SetFlags(abi::kValueNullFlag);
    }
  }
}

bool CRecord::bLoadBuffer(const CRecordBuffer &image, CErrorStatus *pStatus) {
  if (!m_pCurrent) return false;
  // Kept only for comparison. If the row still uses the same buffer object, the items' attachments
  // hold; if it was replaced, they have to be prepared again before use.
  CRecordBuffer *pBefore = m_pCurrent->pGetBuffer();
  if (!m_pCurrent->bSetBuffer(&image, pStatus)) return false;
  if (m_pCurrent->pGetBuffer() != pBefore && !bReattachBuffers(pStatus)) return false;
  SyncNullFlags();
  return true;
}

// An item's index in m_memos is also its slot in the row's value list, so the order of m_memos
// must not change while rows exist. An item that is not listed there is ignored and answers true.
bool CRecord::bSetMemoValue(CItemValueBase *pItem, CColumnValue *pValue, CErrorStatus *pStatus) {
  if (!m_pCurrent) return false;
  for (int i = 0; i < m_memos.nGetCount(); ++i) {
    // The memo item's own buffer, shared: cached rows and the memo-keyed
    // index then see what later fetches and writes put in it.
    if (m_memos.pPtrAt(i) == pItem) return m_pCurrent->bShareValueAt(i, pValue, pStatus);
  }
  return true;
}

void CRecord::MarkDeleted() {
  if (m_pCurrent) m_pCurrent->SetState(kRowDeleted);
}

// The template row doubles as the saved row: saving overwrites it, and bRestoreSaved copies it
// back. Before the first save it holds the row as bLayout made it.
bool CRecord::bSaveCurrent(CErrorStatus *pStatus) {
  if (!m_pCurrent || !m_pTemplate || !m_pTemplate->bCopyParts(*m_pCurrent, kRowAll, pStatus)) return false;
  m_bSaved = 1;
  return true;
}

bool CRecord::bRestoreFrom(const CRowData &row, CErrorStatus *pStatus) {
  if (!m_pCurrent) return false;
  CRecordBuffer *pBefore = m_pCurrent->pGetBuffer();
  if (!m_pCurrent->bCopyParts(row, kRowAll, pStatus)) return false;
  if (m_pCurrent->pGetBuffer() != pBefore && !bReattachBuffers(pStatus)) return false;
  // Memo buffers take the restored values back.
  CRowValueList *pValues = m_pCurrent->pGetValueList();
  // The copied row may now hold value objects other than the memo items' own buffers. Each value
  // is first copied into the item's buffer and the buffer is then shared into the slot. Sharing
  // first would replace the slot's value before it had been read.
  for (int i = 0; i < m_memos.nGetCount(); ++i) {
    CColumnValue *pBuffer = m_memos.pPtrAt(i)->pGetValueBuffer();
    if (pValues && pValues->pGetAt(i) != pBuffer) {
      if (pBuffer && !pBuffer->bCopyFrom(pValues->pGetAt(i), pStatus)) return false;
      if (pBuffer && !m_pCurrent->bShareValueAt(i, pBuffer, pStatus)) return false;
    }
  }
  SyncNullFlags();
  return true;
}

bool CRecord::bRestoreSaved(CErrorStatus *pStatus) { return m_pTemplate && bRestoreFrom(*m_pTemplate, pStatus); }

bool CRecord::bCurrentEquals(const CRowData &row) const { return m_pCurrent && m_pCurrent->bEquals(row, false); }

// True when the first n items contain all parts of a composite key that includes the last item,
// and that key is active. The test on the last item ties the answer to the step that completes the
// key: for key (A, B), the list A, B can answer true, but A, B, C does not, as C is no part of it.
bool CRecord::bCoversCompositeKey(CItemValueBase *const *ppItems, int n, void *pFilter, CErrorStatus *pStatus) {
  if (n < 2) return false;
  CItemValueBase *pLast = ppItems[n - 1];
  for (int k = 0; k < m_composites.nGetCount(); ++k) {
    CItemValueBase *pKey = m_composites.pPtrAt(k);
    if (!pKey->bContainsPart(pLast)) continue;
    bool bAll = pKey->nGetPartCount() > 0;
    for (int p = 0; bAll && p < pKey->nGetPartCount(); ++p) {
      bool bIn = false;
      for (int i = 0; i < n && !bIn; ++i) bIn = ppItems[i] == pKey->pGetPart(p);
      bAll = bIn;
    }
    // With a filter: whether it is active on that key; without one the item's.
    if (bAll && (pFilter ? bFilterCoversKey(pFilter, pKey) : pKey->bHasValue(pStatus))) return true;
  }
  return false;
}

// Keeps the items and replaces the image and rows beneath them, so every item is attached again.
// The old rows go first, and a failed layout therefore leaves the record without any.
bool CRecord::bRelayout(abi::IHostTableDesc *pDesc, CErrorStatus *pStatus) {
  ReleaseRows();
  if (!bLayout(pDesc, pStatus)) return false;
  for (int i = 0; i < m_items.nGetCount(); ++i)
    if (!m_items.pPtrAt(i)->bAttachToRecord(this, nullptr, pStatus)) return false;
  return true;
}

// Writes the key, the null bitmap byte by byte, then the items. When memory runs out, the builder
// keeps whatever text was already appended.
bool CRecord::Dump(CTextBuilder &builder, CErrorStatus *pStatus) {
  try {
    CCacheKey *pKey = m_pCurrent ? m_pCurrent->pGetKey() : nullptr;
    if (pKey) {
      CTString text;
      pKey->GetDumpText(text, u"<Record ID> : ");
      builder.Append(text.pszGet());
    } else {
      builder.Append(u"<Record ID> : NULL");
    }
    builder.Append(u"\n");
    builder.Append(u"<NullValuesFlags (0=NULL)> :");
    if (CRecordBuffer *pImage = pGetRecordBuffer()) {
      for (int i = 0; i < pImage->nGetBitmapSize(); ++i) {
        builder.Append(u" ");
        builder.AppendBinaryByte(pImage->pGetBitmap()[i]);
      }
    }
    CTextBuilder item;
    for (int i = 0; i < m_items.nGetCount(); ++i) {
      CItemValueBase *pItem = m_items.pPtrAt(i);
      // Ends the item list instead of skipping one entry: anything listed after the first
      // composite key is not dumped.
      if (pItem->bIsCompositeKey()) break;
      builder.Append(u"\n");
      pItem->Dump(item, true, pStatus);
      builder.AppendBuilder(item);
    }
    return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

// ---- Copies ----

bool CRecord::bCopyWithMap(void *pCloneMap, const CRecord &source) {
  // Recorded before anything else is copied, so that an owner or item cloned below, if it looks up
  // this record, finds this copy in the map.
  RecordClonePair(pCloneMap, &source, this);
  m_pCnx = source.m_pCnx;
  // An owner already cloned in this run is reused; otherwise the owner is asked to clone itself
  // with the same map.
  m_pOwner = source.m_pOwner ? static_cast<IRecordOwner *>(pFindClone(pCloneMap, source.m_pOwner)) : nullptr;
  if (source.m_pOwner && !m_pOwner) m_pOwner = source.m_pOwner->pCloneOwner(pCloneMap);
  if (source.m_pImage) {
    m_pImage.reset(source.m_pImage->pClone(pCloneMap));
    if (!m_pImage) return false;
  }
  for (auto [pFrom, pTo] : {std::pair{&source.m_pTemplate, &m_pTemplate}, std::pair{&source.m_pCurrent, &m_pCurrent}}) {
    if (!*pFrom) continue;
    pTo->reset((*pFrom)->pCopy(kRowAll, nullptr));
    if (!*pTo) return false;
  }
  m_bSaved = source.m_bSaved;
  // Items are cloned before the lists and single references below, which look their copies up in
  // the map. Each copy is thus one object shared by all lists, and the memo order carries over.
  for (int i = 0; i < source.m_items.nGetCount(); ++i) {
    ItemPtr item(source.m_items.pPtrAt(i)->pClone(pCloneMap));
    if (!item || !m_items.AppendAddRef(item.get())) return false;
  }
  auto pCopyOf = [&](CItemValueBase *p) { return p ? static_cast<CItemValueBase *>(pFindClone(pCloneMap, p)) : nullptr; };
  m_pAutoId.reset(pCopyOf(source.m_pAutoId.get()));
  m_pUnique.reset(pCopyOf(source.m_pUnique.get()));
  for (auto [pFrom, pTo] : {std::pair{&source.m_identifying, &m_identifying}, std::pair{&source.m_memos, &m_memos},
                            std::pair{&source.m_composites, &m_composites}}) {
    for (int i = 0; i < pFrom->nGetCount(); ++i)
      if (!pTo->AppendAddRef(pCopyOf(pFrom->pPtrAt(i)))) return false;
  }
  // The copies' memo entries are dropped: each memo item shares its own
  // buffer again when it is attached.
  if (m_pCurrent) m_pCurrent->ReleaseValueList();
  for (int i = 0; i < m_items.nGetCount(); ++i) {
    CItemValueBase *pItem = m_items.pPtrAt(i);
    if (!pItem->bIsCompositeKey() && !pItem->bAttachToRecord(this, nullptr, nullptr)) return false;
    // The content is copied after attaching, into the buffer that the item now shares with the
    // current row, so both see it.
    if (CItemValueBase *pSource = source.m_items.pPtrAt(i); pItem->bIsMemo() && pSource->pGetValueBuffer())
      pItem->pGetValueBuffer()->bCopyFrom(pSource->pGetValueBuffer(), nullptr);
  }
  return true;
}

// Made without an owner, which bCopyWithMap fills in for a clone. Null when memory runs out.
CRecord *CRecord::pCreate() { return new (std::nothrow) CRecord(nullptr); }

CRecord *CRecord::pClone(void *pCloneMap) {
  CRecord *pCopy = pCreate();
  return pFinishClone(
      pCopy, pCloneMap, this, [&] { return pCopy->bCopyWithMap(pCloneMap, *this); },
      [&] {
        // Item copies belong to this record's copy alone: their pairs go with it.
        for (int i = 0; i < m_items.nGetCount(); ++i) {
          // A copy that stopped halfway has pairs for only some of the items, so each is looked up
          // before it is forgotten.
          if (void *pItemCopy = pFindClone(pCloneMap, m_items.pPtrAt(i)))
            ForgetClonePair(pCloneMap, m_items.pPtrAt(i), pItemCopy);
        }
        if (m_pImage) ForgetClonePair(pCloneMap, m_pImage.get(), pCopy->m_pImage.get());
      });
}

}  // namespace rurir
