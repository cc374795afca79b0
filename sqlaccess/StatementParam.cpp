// Statement parameters, column assignments, saved positions and value
// references.
#include "sqlaccess/StatementParam.h"

#include <new>

#include "foundation/CloneMap.h"
#include "sqlaccess/CopyProtocol.h"
#include "foundation/ErrorStatus.h"
#include "sqlaccess/BoundColumn.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/RecordCache.h"

namespace rurir {

namespace {

// CopyFrom has no result, so a copy that cannot be made shows as an exception. pCopy must not be
// null; each pClone below checks that first.
template <class T>
T *pCloneOrNull(T *pCopy, void *pCloneMap, const T &source) {
  return pFinishClone(pCopy, pCloneMap, &source, [&] { pCopy->CopyFrom(pCloneMap, source); });
}

}  // namespace

// ---- Statement parameters ----

CStatementParam::CStatementParam(CColumnValue *pBuffer, int32_t nTextPosition, uint32_t nFlags,
                                 const char16_t *pszName)
    : m_pBuffer(pBuffer), m_nTextPosition(nTextPosition), m_nFlags(nFlags) {
  m_sName.Set(pszName);
}

CStatementParam::~CStatementParam() = default;

// The driver's factory makes the object, which shares this parameter's value buffer instead of
// cloning it. Index, unnamed mark, direction and declared type are not carried over here, unlike
// in CopyFrom.
CStatementParam *CStatementParam::pDuplicate() {
  CDriverServices *pServices = pGetDriverServices();
  CStatementParam *pCopy = pServices ? pServices->pNewQueryNode(m_pBuffer.get(), m_nTextPosition,
                                                                static_cast<intptr_t>(m_nFlags), m_sName.pszGet())
                                     : nullptr;
  if (!pCopy) return nullptr;
  // SetItem also sets the column from the item, so SetColumn has to follow it; the other way
  // round, a column set separately would be lost.
  pCopy->SetItem(m_pItem.get());
  pCopy->SetColumn(m_pColumn.get());
  pCopy->m_chEscape = m_chEscape;
  return pCopy;
}

void CStatementParam::SetItem(CItemValueBase *pItem) {
  m_pItem.reset(pItem);
  // The column follows the item, so a null item clears the column too.
  m_pColumn.reset(pItem ? pItem->pGetColumn() : nullptr);
}

bool CStatementParam::bFillBindBuffer(const CTypedValue &value, CErrorStatus *pStatus) {
  return m_pBuffer && m_pBuffer->bSetValue(value, pStatus);
}

// At the start the buffer holds the file's path; after a successful load it holds the file's
// content. Failures before the load return false without a status entry.
bool CStatementParam::bLoadFileValue(CErrorStatus *pStatus) {
  if (!m_pBuffer) return false;
  CTypedValue name;
  if (!m_pBuffer->bGetValue(name) || name.nConvertTo(kHostTextZ) >= abi::kHostFailureFloor) return false;
  const char16_t *pszPath = nullptr;
  if (name.nGetTextPtr(&pszPath) >= abi::kHostFailureFloor || !pszPath) return false;
  // Both bits are needed: flags 0x11 give true, 0x1 or 0x10 alone give false.
  const bool bText = (m_nFlags & (kParamFileValue | kParamFileAsText)) == (kParamFileValue | kParamFileAsText);
  if (!m_pBuffer->bLoadFromFile(pszPath, pStatus, !bText)) return false;
  // The buffer no longer holds a path, so the flag goes; flags 0x11 become 0x10. On a failed load
  // the flag stays.
  m_nFlags &= ~kParamFileValue;
  return true;
}

bool CStatementParam::bGetValueType(int32_t *pnSourceType, int32_t *pnSqlType) const {
  // An item decides alone, and the result is true even if its codes are 0. Without one, the
  // buffer's two descriptions are asked, and one nonzero code is enough: 0 and 5 give true, 0 and
  // 0 give false. Both outputs are written on either path, so neither pointer may be null.
  if (m_pItem) {
    *pnSourceType = m_pItem->nGetSourceTypeCode();
    *pnSqlType = m_pItem->nGetTypeCode();
    return true;
  }
  abi::IHostColumnDesc *pSource = m_pBuffer ? m_pBuffer->pGetSourceDesc() : nullptr;
  abi::IHostColumnDesc *pSql = m_pBuffer ? m_pBuffer->pGetSqlDesc() : nullptr;
  *pnSourceType = pSource ? pSource->nGetType() : 0;
  *pnSqlType = pSql ? pSql->nGetType() : 0;
  return *pnSourceType != 0 || *pnSqlType != 0;
}

bool CStatementParam::bEquals(const CStatementParam &other) const {
  if (&other == this) return true;
  if (m_nTextPosition != other.m_nTextPosition || m_nFlags != other.m_nFlags) return false;
  // Buffers match when they are the same object or when bIsEqual says so; a null one matches only
  // another null.
  if (m_pBuffer.get() != other.m_pBuffer.get() &&
      (!m_pBuffer || !other.m_pBuffer || !m_pBuffer->bIsEqual(*other.m_pBuffer)))
    return false;
  // Presence is compared first, so the next line can use both items once one is known to exist.
  // Items, like the columns below, are then compared by column name alone.
  if (!m_pItem != !other.m_pItem) return false;
  if (m_pItem && !bSameText(m_pItem->pszGetColumnName(), other.m_pItem->pszGetColumnName())) return false;
  if (!m_pColumn != !other.m_pColumn) return false;
  if (m_pColumn && !bSameText(m_pColumn->pszGetName(), other.m_pColumn->pszGetName())) return false;
  return m_chEscape == other.m_chEscape && m_nUnnamedMark == other.m_nUnnamedMark &&
         m_nDirection == other.m_nDirection;
}

void CStatementParam::CopyFrom(void *pCloneMap, const CStatementParam &source) {
  RecordClonePair(pCloneMap, &source, this);
  // A buffer or item that the clone run has already copied is taken from the map, so a parameter
  // and another object sharing one buffer also share its copy.
  m_pBuffer.reset(pTakeThroughMap(pCloneMap, source.m_pBuffer.get(), [&](CColumnValue *p) {
    return static_cast<CColumnValue *>(p->pClone(pCloneMap));
  }));
  m_pItem.reset(pTakeThroughMap(pCloneMap, source.m_pItem.get(),
                                [&](CItemValueBase *p) { return p->pClone(pCloneMap); }));
  m_nTextPosition = source.m_nTextPosition;
  m_nFlags = source.m_nFlags;
  m_sName.SetString(source.m_sName);
  // The column description is not cloned: source and copy refer to the same one.
  m_pColumn = source.m_pColumn;
  m_chEscape = source.m_chEscape;
  m_nIndex = source.m_nIndex;
  m_nUnnamedMark = source.m_nUnnamedMark;
  m_nDirection = source.m_nDirection;
  m_nDeclaredSqlType = source.m_nDeclaredSqlType;
  m_nDeclaredSize = source.m_nDeclaredSize;
}

CStatementParam *CStatementParam::pClone(void *pCloneMap) {
  // The copy is built directly and not through the driver's factory that pDuplicate uses; CopyFrom
  // then fills in every field.
  auto *pCopy = new (std::nothrow) CStatementParam;
  return pCopy ? pCloneOrNull(pCopy, pCloneMap, *this) : nullptr;
}

// ---- Column assignments ----

void CColumnAssignment::Set(abi::IHostColumnDesc *pColumn, const CTypedValue &value, int32_t nFlags) {
  // The old content goes first, so value must not be a reference to this object's own m_value: it
  // would be reset before it is read.
  Clear();
  m_pColumn.reset(pColumn);
  m_value = value;
  m_nFlags = nFlags;
}

void CColumnAssignment::Clear() {
  m_pColumn.reset();
  m_value.Reset();
  m_nFlags = 0;
}

void CColumnAssignment::CopyFrom(const CColumnAssignment &other) {
  // Without this test, Set would clear the very value it is about to copy.
  if (&other == this) return;
  if (other.m_pColumn) {
    Set(other.m_pColumn.get(), other.m_value, other.m_nFlags);
  } else {
    // A source without a column counts as empty, so its value and flags are not taken over.
    Clear();
  }
}

bool CColumnAssignment::bApplyToRecord(CRecord &record, CErrorStatus *pStatus) const {
  // No column means no condition, which any record meets. A column the record has no item for
  // gives false, with nothing added to the status here.
  if (!m_pColumn) return true;
  CItemValueBase *pItem = record.pFindItemForColumn(m_pColumn.get());
  if (!pItem) return false;
  return pItem->bValueEquals(m_value, (m_nFlags & kPrefixOnly) ? kValuePrefixMatch : 0, pStatus);
}

// ---- Positions ----

CTablePosition::~CTablePosition() { GiveBackSlots(); }

void CTablePosition::GiveBackSlots() {
  if (m_pRegistry) {
    if (m_nSlot != -1) m_pRegistry->ReleaseSlotRef(m_nSlot);
    if (m_nSecondSlot != -1) m_pRegistry->ReleaseSlotRef(m_nSecondSlot);
  }
  // With both fields at -1, a second call, such as the destructor's, gives nothing back twice.
  m_nSlot = m_nSecondSlot = -1;
}

// Both slot fields count on the one m_pRegistry. Changing the registry through one field therefore
// also empties the other, and nField, being one of the two, is -1 by the time it is tested for
// release.
void CTablePosition::HoldSlot(int32_t &nField, CReusableRecordCache *pRegistry, int32_t nSlot) {
  if (pRegistry != m_pRegistry.get()) {
    // Slots of another registry: the held ones go back to their own first.
    GiveBackSlots();
    m_pRegistry.reset(pRegistry);
  }
  // The new reference comes before the old one is given back. When slot 7 is replaced by slot 7,
  // its count goes from 1 to 2 and back to 1, and does not touch 0 in between.
  if (nSlot != -1 && m_pRegistry) m_pRegistry->AddSlotRef(nSlot);
  if (nField != -1 && m_pRegistry) m_pRegistry->ReleaseSlotRef(nField);
  // Without a registry no reference was taken, so the field must read -1 whatever slot was passed.
  nField = m_pRegistry ? nSlot : -1;
}

void CTablePosition::Set(int32_t nRowId, CReusableRecordCache *pRegistry, int32_t nSlot,
                         const CColumnAssignment &seek, int32_t nRowsInBlock) {
  m_nRowId = nRowId;
  // The second slot survives this when the registry stays the same and is given back when it
  // changes. Data file, table name and filter are left as they were.
  HoldSlot(m_nSlot, pRegistry, nSlot);
  m_seek.CopyFrom(seek);
  m_nRowsInBlock = nRowsInBlock;
  m_bSet = 1;
}

void CTablePosition::SetSlot(CReusableRecordCache *pRegistry, int32_t nSlot) { HoldSlot(m_nSlot, pRegistry, nSlot); }

void CTablePosition::SetSecondSlot(CReusableRecordCache *pRegistry, int32_t nSlot) {
  HoldSlot(m_nSecondSlot, pRegistry, nSlot);
}

void CTablePosition::SetSlot(CDataFile *pDataFile, int32_t nSlot) {
  // The data file is kept as a bare pointer, so it must outlive its use through this position. A
  // null file also means a null registry, which gives back both slots.
  m_pDataFile = pDataFile;
  HoldSlot(m_nSlot, pDataFile ? pDataFile->pGetRowRegistry() : nullptr, nSlot);
}

void CTablePosition::SetSecondSlot(CDataFile *pDataFile, int32_t nSlot) {
  m_pDataFile = pDataFile;
  HoldSlot(m_nSecondSlot, pDataFile ? pDataFile->pGetRowRegistry() : nullptr, nSlot);
}

void CTablePosition::CopyFrom(void *pCloneMap, const CTablePosition &source) {
  RecordClonePair(pCloneMap, &source, this);
  m_nRowId = source.m_nRowId;
  auto *pDataFileCopy = static_cast<CDataFile *>(pFindClone(pCloneMap, source.m_pDataFile));
  // If the data file is not part of this clone run, the copy points at the source's file.
  m_pDataFile = pDataFileCopy ? pDataFileCopy : source.m_pDataFile;
  // The registry is looked up by its CRecordCache base pointer, so its pair must be recorded under
  // that pointer. It must also be recorded before this position is copied, or the other branch is
  // taken.
  auto *pRegistryCopy = static_cast<CReusableRecordCache *>(
      pFindClone(pCloneMap, static_cast<const CRecordCache *>(source.m_pRegistry.get())));
  if (pRegistryCopy) {
    // A copied registry took the source's slot counts, this position's
    // references among them.
    GiveBackSlots();
    m_pRegistry.reset(pRegistryCopy);
    // The fields are assigned directly because the copied registry already counts these
    // references: if the source holds slot 3 once, the copy's slot 3 already stands at 1. HoldSlot
    // would raise it to 2, and the destructor gives back just one.
    m_nSlot = source.m_nSlot;
    m_nSecondSlot = source.m_nSecondSlot;
  } else {
    // Copied alone: the copy holds its own references on the same registry.
    HoldSlot(m_nSlot, source.m_pRegistry.get(), source.m_nSlot);
    // The registry is the same as in the call before, so the first slot is kept.
    HoldSlot(m_nSecondSlot, source.m_pRegistry.get(), source.m_nSecondSlot);
  }
  m_seek.CopyFrom(source.m_seek);
  m_sTableName.SetString(source.m_sTableName);
  m_bSet = source.m_bSet;
  m_nReserved = source.m_nReserved;
  m_nRowsInBlock = source.m_nRowsInBlock;
  m_filter = source.m_filter;
}

CTablePosition *CTablePosition::pClone(void *pCloneMap) {
  auto *pCopy = new (std::nothrow) CTablePosition;
  return pCopy ? pCloneOrNull(pCopy, pCloneMap, *this) : nullptr;
}

// ---- Value references ----

CValueRef::CValueRef(CBoundColumn *pSource, int32_t nNumber) : m_nNumber(nNumber), m_pSource(pSource) {}

CValueRef::~CValueRef() = default;

CColumnValue *CValueRef::pGetValueBuffer() const { return m_pSource ? m_pSource->pGetValueBuffer() : nullptr; }

void CValueRef::ReleaseSource() { m_pSource.reset(); }

bool CValueRef::bAfterRead(CRecord *pRecord, CErrorStatus *pStatus) {
  // Without a source there is no buffer, and the result is false with no status entry.
  CColumnValue *pBuffer = pGetValueBuffer();
  return pBuffer && pBuffer->bAfterRead(pRecord, pStatus);
}

void CValueRef::CopyFrom(void *pCloneMap, const CValueRef &source) {
  RecordClonePair(pCloneMap, &source, this);
  // The bound column is taken through the map, so a reference cloned along with its column points
  // at the new column and not at the old one.
  m_pSource.reset(pTakeThroughMap(pCloneMap, source.m_pSource.get(),
                                  [&](CBoundColumn *p) { return p->pClone(pCloneMap); }));
  m_nNumber = source.m_nNumber;
}

CValueRef *CValueRef::pClone(void *pCloneMap) {
  auto *pCopy = new (std::nothrow) CValueRef;
  return pCopy ? pCloneOrNull(pCopy, pCloneMap, *this) : nullptr;
}

}  // namespace rurir
