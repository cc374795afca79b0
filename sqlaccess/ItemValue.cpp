// Value items: where each kind of column keeps its value in the record, and
// the reads, writes, tests, names and fetches over it.
#include "sqlaccess/ItemValue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/CloneMap.h"
#include "sqlaccess/CopyProtocol.h"
#include "foundation/ErrorStatus.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/TextBuilder.h"
#include "foundation/XError.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/Record.h"
#include "values/TypeCodeMaps.h"
#include "values/TypedValue.h"
#include "values/ValueFile.h"

namespace rurir {

namespace {

// Moves one column's value between typed values, the record's current and saved row images and the
// item's own buffer. The path depends on the column: plain columns go through the image, memos
// through the buffer or a remembered file path, and composite keys are assembled from their
// components on reading. Attaching to a record comes first, since it gives the item its record,
// quoted names and, except for composite keys, its buffer. The image's NOT-NULL bit decides
// whether a plain column holds NULL. Change tests compare the two images, while a memo relies on
// its own modified flag.
bool bIsNarrowHost(int t) { return (t >= 17 && t <= 19) || (t >= 21 && t <= 23) || t == 128 || t == 129 || t == 134; }
// Two types within this group, or within the narrow one, are compared byte by byte in
// bValueEquals; a pair that mixes the groups goes through nEqualValues instead.
bool bIsWideHost(int t) { return t == 16 || t == 20 || t == 24 || t == 25 || t == 81 || t == 110; }
bool bIsTextColumn(int t) { return t == 2 || t == 15 || t == 29 || t == 30 || t == 26; }

CColumnDesc *pAsColumnDesc(abi::IHostColumnDesc *p) { return dynamic_cast<CColumnDesc *>(p); }

// Writes the pointer and length only on success. The length leaves out any terminator, and success
// does not promise a non-null pointer, so a caller that copies must test it.
bool bDataOf(const CTypedValue &v, const uint8_t **pp, int *pn) {
  const void *p = nullptr;
  int n = 0;
  if (v.pValue()->nGetData(&p) != 0 || v.pValue()->nGetDataSizeNoTerm(&n) != 0 || n < 0) return false;
  *pp = static_cast<const uint8_t *>(p);
  *pn = n;
  return true;
}

}  // namespace

bool bIsItemColumnType(int32_t t) { return (t >= 1 && t <= 7) || (t >= 9 && t <= 31) || (t >= 34 && t <= 37); }

CItemValueBase::CItemValueBase(abi::IHostColumnDesc *pColumn) : m_pColumn(pColumn) {}

CItemValueBase::~CItemValueBase() = default;

// ---- Names and kinds ----

const char16_t *CItemValueBase::pszGetLabel() const {
  const char16_t *psz = m_pColumn->pszGetSqlName();
  return psz && *psz ? psz : m_pColumn->pszGetName();
}

int CItemValueBase::nGetIndex() const { return m_pRecord ? m_pRecord->nIndexOf(this) : -1; }

// Components are numbered from 1. The match is by item identity: the record's item for a component
// must be pItem itself, and because pItem is non-null a component without an item never matches.
bool CItemValueBase::bContainsPart(const CItemValueBase *pItem) const {
  if (!bIsCompositeKey() || !m_pRecord || !pItem) return false;
  for (int i = 1; i <= m_pColumn->nGetComponentCount(); ++i) {
    const ColumnRef component = ColumnRef::Adopt(m_pColumn->pGetComponent(i));
    const CItemValueBase *pPart = m_pRecord->pFindItemForColumn(component.get());
    if (pPart == pItem) return true;
  }
  return false;
}

bool CItemValueBase::bIsUniqueKey() const {
  return m_pColumn->bIsUniqueKey() || (m_pSource && m_pSource->bIsUniqueKey());
}

bool CItemValueBase::bIsAutoIdentifier() const {
  const int32_t t = m_pColumn->nGetType();
  return t == kColAutoId || t == kColAutoId32;
}

bool CItemValueBase::bIsSourceAutoId() {
  const int32_t t = m_pSource ? m_pSource->nGetType() : 0;
  return t == kColAutoId || t == kColAutoId32;
}

// The source column decides when there is one: a CColumnDesc through its option bits, any other
// descriptor through bIsNullable. Only an item without a source asks its own column.
bool CItemValueBase::bAcceptsNull() const {
  if (CColumnDesc *pSource = pAsColumnDesc(m_pSource.get())) return (pSource->nGetOptions() & kOptionNotNull) == 0;
  if (m_pSource) return m_pSource->bIsNullable() != 0;
  return rurir::bAcceptsNull(m_pColumn.get());
}

bool CItemValueBase::bIsServerValued() const {
  return rurir::bIsServerValued(m_pColumn.get()) || (m_pSource && rurir::bIsServerValued(m_pSource.get()));
}

int CItemValueBase::nGetHostType() const { return nHostTypeFromColumnType(m_pColumn->nGetType()); }

int32_t CItemValueBase::nGetSourceTypeCode() const {
  if (!m_pSource) return 0;
  if (CColumnDesc *p = pAsColumnDesc(m_pSource.get())) return p->nGetTypeForConnection(pGetConnection());
  return m_pSource->nGetType();
}

CCnx *CItemValueBase::pGetConnection() const { return m_pRecord ? m_pRecord->pGetCnx() : nullptr; }

void *CItemValueBase::pGetQueryDesc() const { return m_pRecord ? m_pRecord->pGetQueryDesc() : nullptr; }

// Only records of a query can exclude a column, and only when its descriptor is a CColumnDesc with
// a nonzero host item kind. bCanUpdate relies on this to refuse such columns.
bool CItemValueBase::bIsExcludedByQuery() const {
  if (!m_pRecord || !m_pRecord->bIsQuery()) return false;
  CColumnDesc *p = pAsColumnDesc(m_pColumn.get());
  return p && p->nGetHostItemKind() != 0;
}

bool CItemValueBase::SetSourceColumn(abi::IHostColumnDesc *pColumn) {
  if (pColumn != m_pSource.get()) m_pSource.reset(pColumn);
  return true;
}

bool CItemValueBase::bQuoteNames(CErrorStatus *pStatus) {
  CCnx *pCnx = pGetConnection();
  // Without a connection the plain names stand in for the quoted ones and the call still succeeds,
  // so an item can be attached to a record that has no connection.
  if (!pCnx) {
    m_sQuotedName.Set(m_pColumn->pszGetName());
    m_sQuotedColumnName.Set(pszGetLabel());
    return true;
  }
  return pCnx->QuoteIdentifier(pStatus, m_pColumn->pszGetName(), m_sQuotedName) &&
         pCnx->QuoteIdentifier(pStatus, pszGetLabel(), m_sQuotedColumnName);
}

void CItemValueBase::SetQueryNames(const char16_t *pszAlias, const char16_t *pszQualifier) {
  m_sAlias.Set(pszAlias);
  m_sQualifier.Set(pszQualifier);
  // The cached select text was built from the old qualifier, so it must be dropped or the next
  // statement would still carry that qualifier.
  ForgetSelectTexts();
}

// Each form has a cache of its own: an unqualified answer never stands in
// for a qualified one, nor the other way round.
const char16_t *CItemValueBase::pszGetSelectText(bool bUnqualified, CErrorStatus *pStatus) {
  // The unqualified form is the quoted column name, whereas the qualified form ends in the quoted
  // label. The two can therefore differ in more than the prefix when the column has an SQL name.
  if (bUnqualified) return m_sQuotedName.pszGet();
  if (!m_sSelectText.bIsEmpty()) return m_sSelectText.pszGet();
  if (m_pRecord && m_pRecord->bIsQuery()) {
    // The qualifier set by SetQueryNames wins over the table name. With qualifier A and quoted
    // label B the text is A.B; with no qualifier the quoted table name takes A's place; with
    // neither, no dot is added and B stands alone.
    m_sSelectText.Set(m_sQualifier.pszGet());
    const char16_t *pszTable = m_pColumn->pszGetTableName();
    if (m_sSelectText.bIsEmpty() && pszTable && *pszTable) AppendQuoted(m_sSelectText, pszTable, pStatus);
    if (!m_sSelectText.bIsEmpty()) m_sSelectText.Append(u".");
  }
  m_sSelectText.Append(m_sQuotedColumnName.pszGet());
  return m_sSelectText.pszGet();
}

const char16_t *CItemValueBase::pszGetTableSelectText(CErrorStatus *pStatus) {
  if (!m_pRecord || !m_pRecord->bIsQuery()) return pszGetSelectText(false, pStatus);
  if (!m_sTableSelectText.bIsEmpty()) return m_sTableSelectText.pszGet();
  const char16_t *pszTable = m_pColumn->pszGetTableName();
  if (pszTable && *pszTable) AppendQuoted(m_sTableSelectText, pszTable, pStatus);
  if (!m_sTableSelectText.bIsEmpty()) m_sTableSelectText.Append(u".");
  m_sTableSelectText.Append(m_sQuotedColumnName.pszGet());
  return m_sTableSelectText.pszGet();
}

void CItemValueBase::AppendQuoted(CTString &sOut, const char16_t *pszName, CErrorStatus *pStatus) const {
  // Without a connection there is no quoting: the column stands alone.
  CCnx *pCnx = pGetConnection();
  CTString quoted;
  // sOut is left untouched when quoting fails. The callers test it for emptiness before adding the
  // dot, so a failed table name does not leave a stray one.
  if (pCnx && pCnx->QuoteIdentifier(pStatus, pszName, quoted)) sOut.Append(quoted.pszGet());
}

void CItemValueBase::ForgetSelectTexts() {
  m_sSelectText.Empty();
  m_sTableSelectText.Empty();
}

bool CItemValueBase::AddPart(CItemValueBase *pPart) { return m_parts.AppendAddRef(pPart); }

void CItemValueBase::ClearMemoState() {
  m_sMemoFile.Empty();
  m_bMemoModified = 0;
}

// Writing and updating use different bits for memos: nFlags of 2 lets a memo through here but not
// through bCanUpdate, which looks for 1. Composite keys are refused by both, since they have no
// storage of their own.
bool CItemValueBase::bCanWrite(int32_t nFlags) {
  if (bIsCompositeKey()) return false;
  return !bIsMemo() || (nFlags & kWriteMemos);
}

bool CItemValueBase::bCanUpdate(int32_t nFlags) {
  if (bIsExcludedByQuery() || bIsCompositeKey()) return false;
  return !bIsMemo() || (nFlags & kUpdateMemos);
}

// ---- Attachment ----

CRecordBuffer *CItemValueBase::pCurrentImage() const { return m_pRecord ? m_pRecord->pGetRecordBuffer() : nullptr; }
CRecordBuffer *CItemValueBase::pSavedImage() const { return m_pRecord ? m_pRecord->pGetSavedBuffer() : nullptr; }

bool CItemValueBase::bAttachToRecord(CRecord *pRecord, abi::IHostColumnDesc *pSourceColumn, CErrorStatus *pStatus) {
  // The order matters: bQuoteNames finds the connection through m_pRecord, and bPrepareBuffer
  // passes m_pSource on to the buffer, so both must be set before those calls. Composite keys stop
  // short of the buffer because they are read from their parts.
  m_pRecord = pRecord;
  ForgetSelectTexts();
  if (!bQuoteNames(pStatus)) return false;
  if (pSourceColumn && !SetSourceColumn(pSourceColumn)) return false;
  if (bIsCompositeKey()) return true;
  return bPrepareBuffer(pRecord, pStatus);
}

bool CItemValueBase::bPrepareBuffer(CRecord *pRecord, CErrorStatus *pStatus) {
  // The buffer is created once and kept, so attaching again only points it at the new record. When
  // the driver services exist, a failure to create it is theirs to report through pStatus; only
  // their absence is reported here.
  if (!m_pBuffer) {
    CDriverServices *pServices = pGetDriverServices();
    CColumnValue *p = pServices ? pServices->pNewQueryItemValue(pStatus, pRecord ? pRecord->pGetCnx() : nullptr)
                                : nullptr;
    if (!p) {
      if (!pServices) CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    m_pBuffer.reset(p);
  }
  bool bDone = true;
  if (bIsMemo()) {
    m_pBuffer->InitValueMode(nGetHostType(), 0);
  } else {
    CRecordBuffer *pImage = pRecord ? pRecord->pGetRecordBuffer() : nullptr;
    uint8_t *pData = pImage ? pImage->pGetColumnData(m_pColumn.get(), 0) : nullptr;
    if (!pData) return false;
    m_pBuffer->InitValueMode(nGetHostType(), 0);
    // The buffer of a plain column is laid directly over the column's bytes in the image, so both
    // share one storage. That is why a record with an image is required here, while a memo can be
    // prepared without one. A negative size counts as 0.
    bDone = m_pBuffer->bUseExternalBuffer(pData, static_cast<uint32_t>(std::max(m_pColumn->nGetSize(), 0)), pStatus);
    if (!bDone) return false;
  }
  m_pBuffer->SetColumnDescs(m_pColumn.get(), m_pSource.get());
  if (bIsMemo() && pRecord) return pRecord->bSetMemoValue(this, m_pBuffer.get(), pStatus);
  return bDone;
}

// Prepares a buffer supplied by the caller, not the item's own. Host type 0 means the column's own
// type, and memos get size 0 because their length is not fixed by the column.
bool CItemValueBase::SetupBuffer(CColumnValue &buffer, int nHostType) {
  buffer.InitValueMode(nHostType ? nHostType : nGetHostType(),
                       bIsMemo() ? 0u : static_cast<uint32_t>(std::max(m_pColumn->nGetSize(), 0)));
  buffer.SetColumnDescs(m_pColumn.get(), m_pSource.get());
  return true;
}

void CItemValueBase::SetNotNull(bool bNotNull, int32_t nElement) {
  if (CRecordBuffer *pImage = pCurrentImage()) pImage->SetNotNull(m_pColumn.get(), bNotNull, nElement);
}

// ---- Reads ----

bool CItemValueBase::bReadPlain(CRecordBuffer *pImage, CTypedValue &out, int32_t nElement, CErrorStatus *pStatus) {
  // A column whose NOT-NULL bit is off, or an image that is missing, reads as success with a NULL
  // of the column's host type. Callers must test bIsNull on the result, not just the return value.
  if (pImage && pImage->bIsNotNull(m_pColumn.get())) {
    try {
      return pImage->bLoadToValue(out, m_pColumn.get(), nElement);
    } catch (const CXError &error) {
      if (pStatus) pStatus->AddError(0, error);
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
    }
    return false;
  }
  out.Reset();
  out.SetType(static_cast<uint16_t>(nGetHostType()));
  out.SetFlags(abi::kValueNullFlag);
  return true;
}

bool CItemValueBase::bReadComposite(CTypedValue &out, CErrorStatus *pStatus) {
  const uint32_t nSize = static_cast<uint32_t>(std::max(m_pColumn->nGetSize(), 0));
  MemBlockPtr<uint8_t> block = pAllocBlock<uint8_t>(nSize ? nSize : 1);
  if (!block) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // Zeroing first gives a defined content to parts that are NULL, shorter than their slot or
  // without an item. A 2-byte value in a 4-byte slot is followed by two zero bytes.
  std::memset(block.get(), 0, nSize);
  uint32_t nOffset = 0;
  for (int i = 1; i <= m_pColumn->nGetComponentCount(); ++i) {
    const ColumnRef component = ColumnRef::Adopt(m_pColumn->pGetComponent(i));
    CItemValueBase *pPart = m_pRecord ? m_pRecord->pFindItemForColumn(component.get()) : nullptr;
    // Each part takes the same bytes as in the key's size, bounded by the block.
    const uint32_t nPart = component ? static_cast<uint32_t>(std::max(nCompositePartBytes(component.get()), 0)) : 0;
    // The part is cut to the room left in the key. With a key of 6 bytes and two parts of 4, the
    // first takes min(4, 6 - 0) = 4 and the second min(4, 6 - 4) = 2; a further part would take 0.
    const uint32_t nTake = std::min(nPart, nSize - std::min(nOffset, nSize));
    if (pPart) {
      CTypedValue value;
      if (!pPart->bReadValue(value, 0, pStatus)) return false;
      const uint8_t *pData = nullptr;
      int nData = 0;
      if (!value.bIsNull() && bDataOf(value, &pData, &nData) && pData)
        std::memcpy(block.get() + nOffset, pData, std::min<uint32_t>(static_cast<uint32_t>(nData), nTake));
    }
    // The offset moves on even when the part had no item or no value, so that later parts keep
    // their fixed positions in the key.
    nOffset += nTake;
  }
  out.Reset();
  out.SetType(kHostBinary);
  if (!bSetRawStored(out, block.get(), static_cast<int>(nSize))) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

bool CItemValueBase::bReadValue(CTypedValue &out, int32_t nElement, CErrorStatus *pStatus) {
  if (bIsMemo()) {
    if (!m_pBuffer) return false;
    // A memo set by file path is loaded when it is first read: the path is used only while the
    // buffer holds NULL. A failed load fails the read, whereas a memo with neither path nor value
    // reads as a typed NULL.
    if (!m_sMemoFile.bIsEmpty() && m_pBuffer->GetHeldValue().bIsNull() &&
        !m_pBuffer->bLoadFromFile(m_sMemoFile.pszGet(), pStatus, true))
      return false;
    if (!m_pBuffer->GetHeldValue().bIsNull() && m_pBuffer->bGetValue(out)) return true;
    out.Reset();
    out.SetType(static_cast<uint16_t>(nGetHostType()));
    out.SetFlags(abi::kValueNullFlag);
    return true;
  }
  if (bIsCompositeKey()) return bReadComposite(out, pStatus);
  return bReadPlain(pCurrentImage(), out, nElement, pStatus);
}

bool CItemValueBase::bReadSavedValue(CTypedValue &out, int32_t nElement) {
  return bReadPlain(pSavedImage(), out, nElement, nullptr);
}

// ---- Writes ----

bool CItemValueBase::bWriteValue(const CTypedValue &value, int32_t nElement, CErrorStatus *pStatus) {
  if (bIsMemo()) {
    // Clearing the path and flag first makes the written value the memo's unmodified state. A
    // stale path would otherwise be loaded by a later read whenever the buffer held NULL.
    ClearMemoState();
    if (!m_pBuffer || !m_pBuffer->bSetValue(value, pStatus)) return false;
    SetNotNull(!m_pBuffer->GetHeldValue().bIsNull(), nElement);
    return true;
  }
  if (bIsCompositeKey()) return false;
  CRecordBuffer *pImage = pCurrentImage();
  if (!pImage) return false;
  // A value the column refuses is a failure (error 53), never a silent write.
  if (!pImage->bStoreValue(m_pColumn.get(), value, nElement, pStatus)) return false;
  // The store went into the image, over which the buffer is laid, so only the buffer's NULL state
  // has to catch up with the NOT-NULL bit.
  if (m_pBuffer) {
    if (pImage->bIsNotNull(m_pColumn.get())) {
      m_pBuffer->pGetValuePtr()->ClearFlags(abi::kValueNullFlag);
    } else {
      m_pBuffer->SetNull();
    }
  }
  return true;
}

bool CItemValueBase::bSetNull(CErrorStatus *pStatus) {
  CTypedValue null;
  null.SetType(static_cast<uint16_t>(nGetHostType()));
  null.SetFlags(abi::kValueNullFlag);
  return bWriteValue(null, 0, pStatus);
}

bool CItemValueBase::bSetValue(const CTypedValue &value, CErrorStatus *pStatus) {
  if (bIsMemo()) return bSetMemoValue(value, pStatus);
  return m_pBuffer && m_pBuffer->bSetValue(value, pStatus);
}

bool CItemValueBase::bSetMemoValue(const CTypedValue &value, CErrorStatus *pStatus) {
  if (!m_pBuffer) return false;
  CRecordBuffer *pImage = pCurrentImage();
  const bool a = pImage && pImage->bIsNotNull(m_pColumn.get());
  int nSize = 0;
  const bool bNull = value.bIsNull() || value.bIsUntyped();
  // A value counts as NULL here when it is null, untyped or, where the column accepts NULL, of
  // zero length. An empty text for a column that refuses NULL therefore stays a real value.
  const bool b = bNull || (bAcceptsNull() && value.pValue()->nGetDataSizeNoTerm(&nSize) == 0 && nSize == 0);
  if (!a && !b) SetNotNull(true, 0);
  CRecordBuffer *pSaved = pSavedImage();
  const bool c = pSaved && pSaved->bIsNotNull(m_pColumn.get());
  m_sMemoFile.Empty();
  // A memo still waiting to be read has no held value to compare with, so any assignment counts as
  // a change.
  if (bIsUnread()) {
    m_bMemoModified = 1;
  } else if (c || !b) {
    // The flag is sticky: once a memo is modified, no later value clears it by matching. With
    // "abc" held, setting "abc" leaves it 0 and setting "abd" makes it 1; setting "abc" again
    // keeps it 1, because the buffer no longer holds the original to compare against.
    if (!m_bMemoModified) {
      if (m_pBuffer->GetHeldValue().bIsNull()) {
        m_bMemoModified = !b;
      } else {
        int nDiffer = 1;
        // A failed comparison counts as a difference, so that a value that cannot be compared is
        // still stored and marked as changed.
        if (nValuesDiffer(m_pBuffer->GetHeldValue(), value, &nDiffer) >= abi::kHostFailureFloor) nDiffer = 1;
        m_bMemoModified = nDiffer != 0;
      }
    }
  } else {
    // Reached when the saved row had NULL and the new value counts as NULL too: whatever was
    // assigned in between is dropped and the memo is unmodified again.
    m_pBuffer->SetNull();
    m_bMemoModified = 0;
  }
  bool bDone = true;
  // When the flag is 0 the held value already equals the new one or both are NULL, so there is
  // nothing to store.
  if (m_bMemoModified) bDone = m_pBuffer->bSetValue(value, pStatus);
  // The NOT-NULL bit follows what the buffer holds now, as a write does: a
  // memo set to NULL is NULL.
  if (bDone) SetNotNull(!m_pBuffer->GetHeldValue().bIsNull(), 0);
  return bDone;
}

bool CItemValueBase::bAssignHostValue(const CTypedValue &value, CErrorStatus *pStatus) {
  if (bIsMemo()) return bSetMemoValue(value, pStatus);
  return bWriteValue(value, 0, pStatus);
}

bool CItemValueBase::bSetFromBuffer(CColumnValue *pBuffer, CErrorStatus *pStatus) {
  ClearMemoState();
  if (!m_pBuffer) return true;
  if (pBuffer) return m_pBuffer->bCopyFrom(pBuffer, pStatus) || true;
  m_pBuffer->SetNull();
  return true;
}

// Holds only the path; the file is not opened here. Setting the buffer to NULL is what makes
// bReadValue load from the path, since a held value would take precedence over it.
bool CItemValueBase::SetValueText(const char16_t *pszPath) {
  m_sMemoFile.Set(pszPath);
  if (m_pBuffer) m_pBuffer->SetNull();
  m_bMemoModified = 1;
  return true;
}

bool CItemValueBase::bSaveValueToFile(const char16_t *pszPath, CErrorStatus *pStatus) {
  if (m_pBuffer && !m_pBuffer->GetHeldValue().bIsNull()) return m_pBuffer->bSaveToFile(pszPath, pStatus);
  CTypedValue null;
  null.SetFlags(abi::kValueNullFlag);
  // A NULL or missing buffer still goes through the file writer, as a NULL value. The namespace
  // prefix is needed because the member of the same name hides the free function.
  return rurir::bSaveValueToFile(null, pszPath, pStatus);
}

// ---- Tests ----

bool CItemValueBase::bHadValue() {
  CRecordBuffer *pSaved = pSavedImage();
  return pSaved && pSaved->bIsNotNull(m_pColumn.get());
}

bool CItemValueBase::bHasValue(CErrorStatus *pStatus) {
  // A composite key has a value as soon as one of the parts given to AddPart has one; with no
  // parts it has none.
  if (bIsCompositeKey()) {
    for (int i = 0; i < m_parts.nGetCount(); ++i)
      if (m_parts.pPtrAt(i)->bHasValue(pStatus)) return true;
    return false;
  }
  // A remembered path counts as a value without opening the file, so the answer says nothing about
  // whether the file can be read.
  if (bIsMemo()) return !m_sMemoFile.bIsEmpty() || (m_pBuffer && !m_pBuffer->GetHeldValue().bIsNull());
  CRecordBuffer *pImage = pCurrentImage();
  if (!pImage || !pImage->bIsNotNull(m_pColumn.get())) return false;
  if (!m_sMemoFile.bIsEmpty()) return true;
  CTypedValue value;
  if (!bReadValue(value, 0, pStatus)) return false;
  return !bIsEmptyValue(value);
}

bool CItemValueBase::bIsEmptyBuffer(CColumnValue *pBuffer) {
  if (!pBuffer || pBuffer->GetHeldValue().bIsNull()) return true;
  CTypedValue value;
  pBuffer->bGetValue(value);
  return bIsEmptyValue(value);
}

// Decides whether a non-NULL value still counts as no value. Codes 10, 14 and 24 on either side
// are judged by content, except source 24 under item type 11. Other types are judged only on
// Oracle, which treats an empty string as NULL: text columns by content, 18 and 23 by zero length.
bool CItemValueBase::bIsEmptyValue(const CTypedValue &value) {
  if (value.bIsNull()) return true;
  const int32_t b = nGetTypeCode();
  const int32_t c = nGetSourceTypeCode();
  bool bContent = b == 10 || b == 14 || b == 24 || c == 10 || c == 14 || (c == 24 && b != 11);
  if (!bContent) {
    CCnx *pCnx = pGetConnection();
    if (!pCnx || pCnx->eGetDbmsKind() != DBMS_ORACLE) return false;
    if (bIsTextColumn(b) || bIsTextColumn(c)) {
      bContent = true;
    } else if (b == 23 || b == 18 || c == 23 || c == 18) {
      int nSize = 0;
      return value.pValue()->nGetDataSizeNoTerm(&nSize) == 0 && nSize == 0;
    } else {
      return false;
    }
  }
  if (value.nGetType() == kHostDateTime) {
    CPackedDateTime dateTime;
    dateTime.Clear();
    value.nGetDateTime(&dateTime);
    CPackedDateTime zero;
    zero.Clear();
    // A date-time is empty when its packed form is all zero bytes. It is settled here because
    // converted to text it could still give a non-empty string.
    return std::memcmp(&dateTime, &zero, sizeof zero) == 0;
  }
  CTypedValue text(value);
  if (text.nConvertTo(kHostTextZ) >= abi::kHostFailureFloor) return true;
  int nSize = 0;
  if (text.pValue()->nGetDataSizeNoTerm(&nSize) == 0 && nSize > 0) return false;
  // Only an empty text gets this far. It counts as no value if the column accepts NULL; otherwise
  // text columns and type 11 keep it as a real value. On Oracle, an empty string in a type 2
  // column is thus empty when nullable and a value when not.
  if (bAcceptsNull()) return true;
  return !(bIsTextColumn(b) || bIsTextColumn(c) || b == 11 || c == 11);
}

bool CItemValueBase::bIsModified(CErrorStatus *pStatus) {
  if (bIsCompositeKey()) {
    for (int i = 0; i < m_parts.nGetCount(); ++i)
      if (m_parts.pPtrAt(i)->bIsModified(pStatus)) return true;
    return false;
  }
  if (bIsMemo()) return m_bMemoModified != 0;
  if (bHasValue(pStatus) != bHadValue()) return true;
  CRecordBuffer *pImage = pCurrentImage();
  CRecordBuffer *pSaved = pSavedImage();
  const uint8_t *pNow = pImage ? pImage->pGetColumnData(m_pColumn.get(), -1) : nullptr;
  const uint8_t *pThen = pSaved ? pSaved->pGetColumnData(m_pColumn.get(), -1) : nullptr;
  // If just one image has bytes for the column the pointers differ and it is modified; if neither
  // has, both are null and it is not.
  if (!pNow || !pThen) return pNow != pThen;
  return std::memcmp(pNow, pThen, static_cast<size_t>(std::max(m_pColumn->nGetTotalSize(), 0))) != 0;
}

// Brings the value into line with the NOT-NULL bit, which is taken as the truth. A memo whose bit
// is off is set to NULL through bSetMemoValue, not bSetNull, so that losing a value the saved row
// had can mark it modified.
bool CItemValueBase::bSyncNull(CErrorStatus *pStatus) {
  if (bIsCompositeKey()) return true;
  CRecordBuffer *pImage = pCurrentImage();
  const bool bNotNull = pImage && pImage->bIsNotNull(m_pColumn.get());
  if (bIsMemo()) {
    if (bNotNull) {
      SetNotNull(true, 0);
    } else {
      CTypedValue null;
      null.SetType(static_cast<uint16_t>(nGetHostType()));
      null.SetFlags(abi::kValueNullFlag);
      bSetMemoValue(null, pStatus);
    }
    return true;
  }
  if (bNotNull) {
    if (m_pBuffer && m_pBuffer->nGetTransferMode() == CColumnValue::kModeCaller)
      m_pBuffer->pGetValuePtr()->ClearFlags(abi::kValueNullFlag);
    return true;
  }
  return bSetNull(pStatus);
}

bool CItemValueBase::bValueEquals(const CTypedValue &value, uint32_t nFlags, CErrorStatus *pStatus) {
  // An item without a value equals only NULL, and bHasValue also reports empty content as no
  // value. Composite keys skip this test and are compared by their assembled bytes.
  if (!bIsCompositeKey() && !bHasValue(pStatus)) return value.bIsNull();
  CTypedValue own;
  if (!bReadValue(own, 0, pStatus)) return false;
  const int a = own.nGetType();
  const int v = value.nGetType();
  int nEqual = 0;
  if (a == v || (bIsNarrowHost(a) && bIsNarrowHost(v)) || (bIsWideHost(a) && bIsWideHost(v))) {
    // Numerics are compared by value, since equal numbers may have different bytes.
    if (a == kHostNumeric) return nEqualValues(own, value, &nEqual) < abi::kHostFailureFloor && nEqual != 0;
    // Texts compare without their terminators, so a prefix can match.
    const uint8_t *pOwn = nullptr;
    const uint8_t *pValue = nullptr;
    int nOwn = 0;
    int nValue = 0;
    if (!bDataOf(own, &pOwn, &nOwn) || !bDataOf(value, &pValue, &nValue)) return false;
    if (nValue > nOwn) return false;
    if (nValue > 0 && std::memcmp(pOwn, pValue, static_cast<size_t>(nValue)) != 0) return false;
    // With "ABCD" stored and "AB" given, the prefix flag makes them match. Without it the
    // remaining bytes must be zero, so "AB" followed by padding zeros matches and "ABCD" does not.
    if (nFlags & kValuePrefixMatch) return true;
    for (int i = nValue; i < nOwn; ++i)
      if (pOwn[i] != 0) return false;
    return true;
  }
  return nEqualValues(own, value, &nEqual) < abi::kHostFailureFloor && nEqual != 0;
}

// ---- Dump ----

bool CItemValueBase::Dump(CTextBuilder &builder, bool bWithName, CErrorStatus *pStatus) {
  try {
    builder.Truncate(0);
    if (bWithName) {
      builder.Append(u"<");
      builder.Append(pszGetColumnName());
      builder.Append(u"> = <");
    }
    bool bRead = true;
    // Tested before reading, so that dumping a pending memo does not try to obtain its value.
    if (bIsUnread()) {
      builder.Append(u"UNREAD YET");
    } else {
      CTypedValue value;
      bRead = bReadValue(value, 0, pStatus);
      if (!bRead) {
        if (bWithName) builder.Append(u"ERROR RETRIEVING VALUE>");
        return false;
      }
      if (value.bIsNull()) {
        // Markers such as NULL and the error texts appear only in the named form. Without a name
        // the builder receives just the value's text, so NULL gives an empty result with a true
        // return.
        if (bWithName) builder.Append(u"NULL");
      } else if (bWithName && value.nGetType() == kHostBinary) {
        CTString text;
        GetValueDumpText(text, &value, true);
        builder.Append(text.pszGet());
      } else {
        CTypedValue text(value);
        const char16_t *psz = nullptr;
        if (text.nConvertTo(kHostTextZ) < abi::kHostFailureFloor && text.nGetTextPtr(&psz) < abi::kHostFailureFloor) {
          builder.Append(psz ? psz : u"");
        } else if (bWithName) {
          int nSize = 0;
          value.pValue()->nGetDataSize(&nSize);
          builder.Append(u"IMPOSSIBLE TEXT CONVERSION (KS Type=");
          builder.AppendInt64(value.nGetType());
          builder.Append(u", Data Size=");
          builder.AppendInt64(nSize);
          builder.Append(u")");
        }
      }
    }
    if (bWithName) builder.Append(u">");
    return bRead;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

// ---- Copies ----

void CItemValueBase::CopyFrom(void *pCloneMap, const CItemValueBase &source) {
  // Column descriptors are shared with the source, while names and memo state are copied.
  // m_pBuffer is not touched, so a fresh clone has no buffer until bPrepareBuffer gives it one.
  m_pColumn = source.m_pColumn;
  m_pSource = source.m_pSource;
  m_sQuotedName.SetString(source.m_sQuotedName);
  m_sAlias.SetString(source.m_sAlias);
  m_sQualifier.SetString(source.m_sQualifier);
  m_sQuotedColumnName.SetString(source.m_sQuotedColumnName);
  m_sSelectText.SetString(source.m_sSelectText);
  m_sTableSelectText.SetString(source.m_sTableSelectText);
  // The record's copy when one is being made; an item copied alone stays
  // unattached (a record cloned for it would have no owner).
  m_pRecord = source.m_pRecord ? static_cast<CRecord *>(pFindClone(pCloneMap, source.m_pRecord)) : nullptr;
  m_parts.nReleaseAll();
  for (int i = 0; i < source.m_parts.nGetCount(); ++i) {
    CItemValueBase *pPart = source.m_parts.pPtrAt(i);
    // Parts are cloned through the map, so a part reachable by several routes is copied once and
    // the clones share it as the originals did.
    const ItemPtr copy(pTakeThroughMap(pCloneMap, pPart, [&](CItemValueBase *p) { return p->pClone(pCloneMap); }));
    if (!m_parts.AppendAddRef(copy.get())) throw std::bad_alloc();
  }
  m_bMemoModified = source.m_bMemoModified;
  m_sMemoFile.SetString(source.m_sMemoFile);
}

CItemValueBase *CItemValueBase::pClone(void *pCloneMap) {
  auto *pCopy = new (std::nothrow) CItemValueBase;
  return pFinishClone(pCopy, pCloneMap, this, [&] {
    // The pair is recorded before copying, so that a lookup of this item during the copy finds
    // pCopy instead of starting another clone.
    RecordClonePair(pCloneMap, this, pCopy);
    pCopy->CopyFrom(pCloneMap, *this);
  });
}

// ---- The driver's item ----

bool CItemValue::bFetch(IResultSource &source, int32_t nElement, CErrorStatus *pStatus) {
  if (!m_pBuffer) return false;
  const bool bMemo = bIsMemo();
  if (bMemo) {
    // A path or modified flag left from the previous row must not survive into the new one, and
    // the buffer returns to its own mode before it is filled.
    ClearMemoState();
    m_pBuffer->InitValueMode(nGetHostType(), 0);
  }
  const bool bRead = source.bReadColumn(*m_pBuffer, nGetColumnNumber(), 0, pStatus);
  // The NOT-NULL bit follows the buffer after a successful read and, for a plain column, after a
  // failed one too. A memo that fails is set to NULL and leaves the bit as it was. nElement
  // chooses only the bit's element.
  if (bRead || !bMemo) {
    SetNotNull(!m_pBuffer->GetHeldValue().bIsNull(), nElement);
    return bRead;
  }
  m_pBuffer->SetNull();
  return false;
}

void CItemValue::CopyFrom(void *pCloneMap, const CItemValueBase &source) {
  // Recorded here rather than in pClone, so that a direct CopyFrom also registers the pair before
  // the base copies the parts.
  RecordClonePair(pCloneMap, &source, this);
  CItemValueBase::CopyFrom(pCloneMap, source);
}

CItemValueBase *CItemValue::pClone(void *pCloneMap) {
  auto *pCopy = new (std::nothrow) CItemValue;
  return pFinishClone(pCopy, pCloneMap, this, [&] { pCopy->CopyFrom(pCloneMap, *this); });
}

}  // namespace rurir
