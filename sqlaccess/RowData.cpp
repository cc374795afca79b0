// Row value sets: parts, masks, value lists, copies and loads.
#include "sqlaccess/RowData.h"

#include <algorithm>
#include <new>

#include "foundation/CloneMap.h"
#include "sqlaccess/CopyProtocol.h"
#include "foundation/ErrorStatus.h"
#include "foundation/XError.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir {

// ---- Value lists ----

bool CRowValueList::bPutAt(int nIndex, CColumnValue *pValue) {
  // The list grows one null entry at a time until nIndex exists: with 2 entries and nIndex 4,
  // three nulls are appended and the count becomes 5. A negative nIndex skips the loop and is not
  // caught here, so callers must pass 0 or more.
  while (m_entries.nGetCount() <= nIndex)
    if (!m_entries.AppendPtr(nullptr)) return false;
  CColumnValue *pOld = m_entries.pPtrAt(nIndex);
  if (pOld == pValue) return true;
  // The new reference is taken before the slot is overwritten and the old entry is released last,
  // so the slot never points at a value whose reference was already given back.
  if (pValue) pValue->AddRef();
  CRefObject *pElement = pValue;
  m_entries.SetAt(&pElement, nIndex);
  CRefObject::Release(pOld);
  return true;
}

bool CRowValueList::bSetAt(int nIndex, CColumnValue *pValue, CErrorStatus *pStatus) {
  if (nIndex < 0) return false;
  // An existing entry keeps its object and just takes the new content, so whoever shares that
  // object sees the change.
  if (CColumnValue *pOwn = pGetAt(nIndex)) return pOwn->bCopyFrom(pValue, pStatus);
  // A null own entry is absent: a value is copied into its place.
  RefPtr<CColumnValue> copy;
  if (pValue) {
    copy.reset(pValue->pCloneThroughDriver(pStatus));
    if (!copy) return false;
  }
  // For a null pValue, copy is still null here, and the call merely makes sure that the index
  // exists. bPutAt has no status to write to, so its failure is reported here.
  if (!bPutAt(nIndex, copy.get())) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// The list is never shortened. With 5 own entries and 3 in pOther, entries 0 to 2 take the values
// and 3 and 4 are set NULL; a null pOther sets them all NULL. A failure part way leaves the
// earlier entries already changed.
bool CRowValueList::bCopyValues(const CRowValueList *pOther, CErrorStatus *pStatus) {
  const int nOther = pOther ? pOther->nGetCount() : 0;
  for (int i = 0; i < nOther; ++i) {
    CColumnValue *pSource = pOther->pGetAt(i);
    if (!pSource) {
      if (CColumnValue *pOwn = pGetAt(i)) pOwn->SetNull();
      continue;
    }
    if (!bSetAt(i, pSource, pStatus)) return false;
  }
  for (int i = nOther; i < nGetCount(); ++i)
    if (CColumnValue *pOwn = pGetAt(i)) pOwn->SetNull();
  return true;
}

// The pair is recorded before any entry is cloned, so a lookup of the source list during that work
// finds this one. Own entries beyond the source's count stay as they are; pClone calls this on a
// fresh list.
bool CRowValueList::bCopyWithMap(void *pCloneMap, const CRowValueList &source) {
  RecordClonePair(pCloneMap, &source, this);
  for (int i = 0; i < source.nGetCount(); ++i) {
    CColumnValue *pEntry = source.pGetAt(i);
    CColumnValue *pCopy = nullptr;
    if (pEntry) {
      // An entry that was already copied elsewhere in the same clone run is taken from the map, so
      // values shared between objects stay shared between their copies.
      pCopy = static_cast<CColumnValue *>(pFindClone(pCloneMap, pEntry));
      if (!pCopy) pCopy = static_cast<CColumnValue *>(pEntry->pClone(pCloneMap));
      if (!pCopy) return false;
    }
    // Holds the copy across bPutAt, so that a fresh clone is released if the list cannot grow.
    RefPtr<CColumnValue> held(pCopy);
    if (!bPutAt(i, pCopy)) return false;
  }
  return true;
}

CRowValueList *CRowValueList::pCreate() { return new (std::nothrow) CRowValueList; }

CRowValueList *CRowValueList::pClone(void *pCloneMap) {
  CRowValueList *pCopy = pCreate();
  return pFinishClone(pCopy, pCloneMap, this, [&] { return pCopy->bCopyWithMap(pCloneMap, *this); });
}

bool bRowValueListsEqual(const CRowValueList *pA, const CRowValueList *pB) {
  if (pA == pB) return true;
  const int nA = pA ? pA->nGetCount() : 0;
  const int nB = pB ? pB->nGetCount() : 0;
  // pGetAt gives null past a list's count, so lists of 1 and 3 entries are equal when the first
  // entries match and the other two compare equal to null.
  for (int i = 0; i < std::max(nA, nB); ++i) {
    if (!bColumnValuesEqual(pA ? pA->pGetAt(i) : nullptr, pB ? pB->pGetAt(i) : nullptr)) return false;
  }
  return true;
}

// ---- Rows ----

CRowData::~CRowData() {
  // The key goes first because a binary key points at the image and the list released after it.
  m_pKey.reset();
  m_pValues.reset();
  m_pImage.reset();
}

void CRowData::RebindKey() {
  // Copying the key onto itself with this row as the target makes it take up the row's present
  // image and list. Other key kinds are left alone.
  if (m_pKey && m_pKey->nGetKind() == kKeyKindBinary) m_pKey->bCopyFrom(*m_pKey, *this, nullptr);
}

bool CRowData::bSetBuffer(const CRecordBuffer *pImage, CErrorStatus *pStatus) {
  // Without a source image the call succeeds and the row keeps the image it has.
  if (!pImage) return true;
  if (m_pImage) {
    // The bytes go into the existing image object, whose address does not change, so the key needs
    // no rebinding on this path. A new clone, further down, does need it.
    if (m_pImage->CopyDataFrom(*pImage)) return true;
    CErrorStatus::AddErrorById(pStatus, 0, {kRecordUnit, kPlaceImageMismatch}, nullptr, kRecordErrorInternal);
    return false;
  }
  CRecordBuffer *pCopy = const_cast<CRecordBuffer *>(pImage)->pClone(nullptr);
  if (!pCopy) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  m_pImage.reset(pCopy);
  RebindKey();
  return true;
}

void CRowData::AdoptBuffer(CRecordBuffer *pImage) {
  m_pImage.reset(pImage);
  RebindKey();
}

void CRowData::ReleaseBuffer() {
  // The key is dropped whatever its kind, so no key is left describing an image that is gone.
  m_pKey.reset();
  m_pImage.reset();
}

bool CRowData::bNewValueList(CErrorStatus *pStatus) {
  // A list that is already there is kept with its values, which lets the setters below call this
  // every time.
  if (m_pValues) return true;
  CRowValueList *pList = new (std::nothrow) CRowValueList;
  if (!pList) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  m_pValues.reset(pList);
  RebindKey();
  return true;
}

void CRowData::ReleaseValueList() {
  if (!m_pValues) return;
  m_pValues.reset();
  RebindKey();
}

bool CRowData::bSetValueAt(int nIndex, CColumnValue *pValue, CErrorStatus *pStatus) {
  return bNewValueList(pStatus) && m_pValues->bSetAt(nIndex, pValue, pStatus);
}

bool CRowData::bShareValueAt(int nIndex, CColumnValue *pValue, CErrorStatus *pStatus) {
  if (!bNewValueList(pStatus)) return false;
  if (m_pValues->bPutAt(nIndex, pValue)) return true;
  // bPutAt only returns false when the list cannot grow, and it reports nothing itself.
  CErrorStatus::AddOutOfMemory(pStatus);
  return false;
}

bool CRowData::bCopyValueList(const CRowValueList *pOther, CErrorStatus *pStatus) {
  const bool bOtherHas = pOther && pOther->nGetCount() > 0;
  const bool bOwnHas = m_pValues && m_pValues->nGetCount() > 0;
  // When neither side has entries, an empty own list is dropped instead of kept. If just the other
  // side is empty, the own list stays and bCopyValues sets its entries NULL.
  if (!bOtherHas && !bOwnHas) {
    ReleaseValueList();
    return true;
  }
  if (pOther == m_pValues.get()) return true;
  if (!bNewValueList(pStatus)) return false;
  if (m_pValues->bCopyValues(pOther, pStatus)) return true;
  // Out of memory is added only when the failed step left the status empty, so a more precise
  // error is not buried.
  if (pStatus && pStatus->bIsEmpty()) CErrorStatus::AddOutOfMemory(pStatus);
  return false;
}

bool CRowData::bSetKeyFrom(CCacheKey *pKey, CErrorStatus *pStatus) {
  if (!pKey) {
    m_pKey.reset();
    return true;
  }
  // A key of the same kind is refilled in place; for another kind a new key is made for this row,
  // and the old one is replaced only once that has worked.
  if (m_pKey && m_pKey->nGetKind() == pKey->nGetKind()) return m_pKey->bCopyFrom(*pKey, *this, pStatus);
  CCacheKey *pCopy = pKey->pCloneForRow(*this, pStatus);
  if (!pCopy) {
    if (pStatus && pStatus->bIsEmpty()) CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  m_pKey.reset(pCopy);
  return true;
}

// The state word is copied whatever the mask says. The key comes last because it is bound to this
// row, whose image and list must be in place by then. Mask 5 takes image and key and leaves the
// values alone. A failure leaves the parts copied so far.
bool CRowData::bCopyParts(const CRowData &other, uint32_t nMask, CErrorStatus *pStatus) {
  m_nState = other.m_nState;
  if (&other == this) return true;
  if ((nMask & kRowImage) && !bSetBuffer(other.m_pImage.get(), pStatus)) return false;
  if ((nMask & kRowValues) && !bCopyValueList(other.m_pValues.get(), pStatus)) return false;
  if ((nMask & kRowKey) && !bSetKeyFrom(other.m_pKey.get(), pStatus)) return false;
  return true;
}

CRowData *CRowData::pCopy(uint32_t nMask, CErrorStatus *pStatus) const {
  CRowData *pRow = new (std::nothrow) CRowData;
  if (!pRow) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  if (!pRow->bCopyParts(*this, nMask, pStatus)) {
    // No reference has been taken on the new row yet, so it is deleted directly.
    delete pRow;
    return nullptr;
  }
  return pRow;
}

bool CRowData::bEquals(const CRowData &other, bool bWithValues) const {
  // A row without an image equals no row, not even itself. Key and state word play no part in the
  // comparison.
  if (!m_pImage || !m_pImage->bEqualImage(other.m_pImage.get())) return false;
  return !bWithValues || bRowValueListsEqual(m_pValues.get(), other.m_pValues.get());
}

bool CRowData::bLoadColumn(CTypedValue &value, abi::IHostColumnDesc *pColumn, CErrorStatus *pStatus) const {
  // A row without an image reads as NULL in every column, and that counts as success.
  if (!m_pImage || !m_pImage->bIsNotNull(pColumn)) {
    value.SetFlags(abi::kValueNullFlag);
    return true;
  }
  // Both kinds of exception end here as a status entry and a false result; with a null status the
  // caller gets just the false.
  try {
    return m_pImage->bLoadToValue(value, pColumn, 0);
  } catch (const CXError &error) {
    if (pStatus) pStatus->AddError(0, error);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return false;
}

bool CRowData::bLoadValueAt(CTypedValue &value, int nIndex) const {
  CColumnValue *pEntry = m_pValues ? m_pValues->pGetAt(nIndex) : nullptr;
  // An index outside the list, a null entry and a missing list all read as NULL.
  if (!pEntry) {
    value.SetFlags(abi::kValueNullFlag);
    return true;
  }
  return pEntry->bGetValue(value);
}

// Parts missing in the source leave the own ones untouched, which suits the fresh row pClone
// passes in. The key is set last, so it is bound to the new image and list and needs no RebindKey.
bool CRowData::bCopyFrom(void *pCloneMap, const CRowData &source) {
  RecordClonePair(pCloneMap, &source, this);
  m_nState = source.m_nState;
  if (CRecordBuffer *pImage = source.m_pImage.get()) {
    auto *pCopy = static_cast<CRecordBuffer *>(pFindClone(pCloneMap, pImage));
    if (!pCopy) pCopy = pImage->pClone(pCloneMap);
    if (!pCopy) return false;
    m_pImage.reset(pCopy);
  }
  if (CRowValueList *pList = source.m_pValues.get()) {
    auto *pCopy = static_cast<CRowValueList *>(pFindClone(pCloneMap, pList));
    if (!pCopy) pCopy = pList->pClone(pCloneMap);
    if (!pCopy) return false;
    m_pValues.reset(pCopy);
  }
  return bSetKeyFrom(source.m_pKey.get(), nullptr);
}

namespace {

// A part copy made for a failed clone: its pair leaves the map with it.
int nCountOf(const CRefObject *p) { return p->nGetRefCount(); }
// Value lists keep their count under another method name, so the overloads let ForgetPartPair
// serve both kinds of part.
int nCountOf(const CKVUnknown *p) { return p->nGetKVRefCount(); }

template <class T>
void ForgetPartPair(void *pCloneMap, const T *pSource, T *pCopy) {
  // A count of 1 means that the failed row alone holds the part, which will go with it. A higher
  // count means another object uses the copy, and its pair must stay in the map.
  if (pSource && pCopy && nCountOf(pCopy) == 1) ForgetClonePair(pCloneMap, pSource, pCopy);
}

}  // namespace

CRowData *CRowData::pClone(void *pCloneMap) {
  CRowData *pCopy = new (std::nothrow) CRowData;
  return pFinishClone(
      pCopy, pCloneMap, this, [&] { return pCopy->bCopyFrom(pCloneMap, *this); },
      [&] {
        ForgetPartPair(pCloneMap, m_pImage.get(), pCopy->m_pImage.get());
        ForgetPartPair(pCloneMap, m_pValues.get(), pCopy->m_pValues.get());
      });
}

}  // namespace rurir
