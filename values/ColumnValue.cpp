// The column value buffer: modes and their buffers, preparation for binding,
// storing host values and fetched texts in each layout, reading them back,
// comparisons, copies and clones. Column descriptions are reached through
// their host-visible interface only (a description may be the host's own).
#include "values/ColumnValue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "abi/DescriptionAbi.h"
#include "foundation/ErrorStatus.h"
#include "foundation/SharedString.h"
#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "platform/CodePage.h"
#include "platform/Memory.h"
#include "platform/WideLength.h"
#include "values/ColumnValueLinks.h"
#include "values/ColumnValueTypes.h"
#include "values/TypeCodeMaps.h"

namespace rurir {

namespace column_value_detail {

// The memory comes from platform::MemAlloc, so whoever takes the pointer must give it back with
// platform::MemFree. AttachBuffer and bAllocLongData turn size 0 away before calling, so there a
// null result means failure, already added to the status.
uint8_t *pAllocZeroed(uint32_t nSize, CErrorStatus *pStatus) {
  auto *p = static_cast<uint8_t *>(platform::MemAlloc(nSize));
  if (!p) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  std::memset(p, 0, nSize);
  return p;
}

}  // namespace column_value_detail

using namespace column_value_detail;

// ---------------------------------------------------------------------------
// Construction, modes and lifetime

CColumnValue::CColumnValue(IColumnValueOwner *pOwner) { SetOwner(pOwner); }

CColumnValue::CColumnValue() = default;

CColumnValue::~CColumnValue() {
  ReleaseBuffers();
  SetOwner(nullptr);
  platform::MemFree(m_pszDateTimeFormat);
}

// The new owner is retained before the old one is released, and m_pOwner is switched before
// ReleaseOwner runs, so the member never names an owner whose reference is already gone. Setting
// the same owner again leaves its count alone; null only drops the reference.
void CColumnValue::SetOwner(IColumnValueOwner *pOwner) {
  if (pOwner == m_pOwner) return;
  if (pOwner) pOwner->AddRefOwner();
  IColumnValueOwner *pOld = m_pOwner;
  m_pOwner = pOwner;
  if (pOld) pOld->ReleaseOwner();
}

IColumnValueOwner *CColumnValue::pGetOwner() { return m_pOwner; }

int32_t CColumnValue::nHostCodePage() const {
  return m_pOwner ? m_pOwner->nGetHostCodePage() : platform::kCodePage1252;
}

CErrorOwner *CColumnValue::pErrorOwner() const { return m_pOwner ? m_pOwner->pGetErrorOwner() : nullptr; }

// Only kModeOwn owns m_pBuffer; in the other modes it points to foreign memory or into m_value and
// is merely forgotten. The decision reads m_nTransferMode, so this must run before the mode
// changes. The sizes are left for the caller to reset.
void CColumnValue::FreeOwnBuffer() {
  if (m_nTransferMode == kModeOwn) platform::MemFree(m_pBuffer);
  m_pBuffer = nullptr;
}

void CColumnValue::FreeLongData() {
  platform::MemFree(m_pLongData);
  m_pLongData = nullptr;
  m_nLongDataSize = 0;
}

// Puts the object back to an empty state in the new mode, dropping both descriptions and the
// value's type, so these must be set after this call. Pointer and own modes start out as bound,
// which is why bPrepare returns at once for them.
void CColumnValue::SetTransferMode(int32_t nMode) {
  FreeOwnBuffer();
  FreeLongData();
  ReleaseDesc(m_pSqlDesc);
  ReleaseDesc(m_pSourceDesc);
  m_pSqlDesc = nullptr;
  m_pSourceDesc = nullptr;
  m_value.Reset();
  m_nDataLength = 0;
  m_nBufferSize = 0;
  m_nTransferMode = nMode;
  m_nPrepState = (nMode == kModePointer || nMode == kModeOwn) ? kBoundAsIs : kUnprepared;
}

namespace {
// Value-mode types whose preparation points the buffer at the value's own
// storage; the others are prepared by being marked so.
bool bBindsValueStorage(int t) {
  // Code 16 falls between the ranges and gives false, while 17 gives true.
  return (t >= 1 && t <= 14) || t == 17 || (t >= 24 && t <= 27) || t == 81 || t == 128 || t == 129;
}
}  // namespace

// Whether the preparation can be kept depends on the old mode, type and long-data pointer, so it
// is worked out before the lines below overwrite them. A type 17 value always goes back to
// unprepared, because bPrepareDirect must fetch its storage address and size anew. Unlike
// SetTransferMode, this keeps the column descriptions.
void CColumnValue::InitValueMode(int nHostType, uint32_t nSize) {
  // Read again in the same form (every value of a result through one
  // conversion value), a value whose preparation would only mark it stays
  // prepared.
  const bool bStaysPrepared = m_nTransferMode == kModeValue && m_nPrepState == kBoundAsIs && !m_pLongData &&
                              m_value.nGetTypeWord() == nHostType && nHostType != 0 && nHostType != kHostNumeric &&
                              !bBindsValueStorage(nHostType);
  // Leaving an own buffer or a long-data buffer gives it back.
  FreeOwnBuffer();
  FreeLongData();
  m_nTransferMode = kModeValue;
  m_nDataLength = nSize;
  m_nBufferSize = nSize;
  m_value.SetType(static_cast<uint16_t>(nHostType));
  m_nBindSqlType = 0;
  m_nPrepState = bStaysPrepared ? kBoundAsIs : kUnprepared;
}

bool CColumnValue::bUseExternalBuffer(void *pBuffer, uint32_t nSize, CErrorStatus *pStatus) {
  SetTransferMode(kModeCaller);
  return AttachBuffer(pBuffer, nSize, pStatus);
}

// The type is set last because SetTransferMode resets the value. With size 0 the call can still
// succeed and leaves a null buffer.
bool CColumnValue::bAllocBuffer(int nHostType, uint32_t nSize, CErrorStatus *pStatus) {
  SetTransferMode(kModeOwn);
  if (!AttachBuffer(nullptr, nSize, pStatus)) return false;
  m_value.SetType(static_cast<uint16_t>(nHostType));
  return bPrepareType();
}

// Works by the mode already set: caller and pointer modes borrow pBuffer, own mode ignores it and
// allocates, and the remaining modes have nothing to attach. A null pBuffer forces the sizes to 0
// whatever nSize says.
bool CColumnValue::AttachBuffer(void *pBuffer, uint32_t nSize, CErrorStatus *pStatus) {
  switch (m_nTransferMode) {
    case kModeCaller:
    case kModePointer:
      m_pBuffer = static_cast<uint8_t *>(pBuffer);
      m_nDataLength = m_nBufferSize = pBuffer ? nSize : 0;
      return true;
    case kModeOwn: {
      FreeOwnBuffer();
      // Cleared before allocating, so a failed allocation leaves a null buffer with size 0 rather
      // than the old size.
      m_nDataLength = m_nBufferSize = 0;
      if (nSize == 0) return true;
      m_pBuffer = pAllocZeroed(nSize, pStatus);
      if (!m_pBuffer) return false;
      m_nDataLength = m_nBufferSize = nSize;
      return true;
    }
    default:
      return true;
  }
}

// Each new description is retained before the old one is released. Only a changed SQL description
// alters the value's host type; passing the same one again keeps a type set in the meantime, and
// passing null keeps the last type.
void CColumnValue::SetColumnDescs(abi::IHostColumnDesc *pSqlDesc, abi::IHostColumnDesc *pSourceDesc) {
  if (pSqlDesc != m_pSqlDesc) {
    RetainDesc(pSqlDesc);
    ReleaseDesc(m_pSqlDesc);
    m_pSqlDesc = pSqlDesc;
    if (pSqlDesc) m_value.SetType(static_cast<uint16_t>(nHostTypeFromColumnType(nDescType(pSqlDesc))));
  }
  if (pSourceDesc != m_pSourceDesc) {
    RetainDesc(pSourceDesc);
    ReleaseDesc(m_pSourceDesc);
    m_pSourceDesc = pSourceDesc;
  }
}

int CColumnValue::nGetColumnType() const {
  if (m_pSqlDesc) return nDescType(m_pSqlDesc);
  if (m_pSourceDesc) return nDescType(m_pSourceDesc);
  return 0;
}

const char16_t *CColumnValue::pszGetTableName() const {
  abi::IHostColumnDesc *p = m_pSqlDesc ? m_pSqlDesc : m_pSourceDesc;
  return p ? p->pszGetTableName() : nullptr;
}

const char16_t *CColumnValue::pszGetColumnName() const {
  abi::IHostColumnDesc *p = m_pSqlDesc ? m_pSqlDesc : m_pSourceDesc;
  return p ? p->pszGetName() : nullptr;
}

// The copy is finished before the old name is freed, so a failed allocation keeps the old format,
// and the current name may itself be passed in. Null or empty text clears the format. A name of 3
// units takes 4 units, 8 bytes, with its terminator.
bool CColumnValue::bSetDateTimeFormat(const char16_t *pszFormatName) {
  char16_t *pCopy = nullptr;
  if (pszFormatName && *pszFormatName) {
    size_t n = platform::nWideLength(pszFormatName);
    pCopy = static_cast<char16_t *>(platform::MemAlloc((n + 1) * sizeof(char16_t)));
    if (!pCopy) return false;
    std::memcpy(pCopy, pszFormatName, (n + 1) * sizeof(char16_t));
  }
  platform::MemFree(m_pszDateTimeFormat);
  m_pszDateTimeFormat = pCopy;
  return true;
}

// ---------------------------------------------------------------------------
// Preparation for binding

bool CColumnValue::bPrepare(CErrorStatus *pStatus) {
  if (m_nPrepState != kUnprepared) return true;
  if (!bPrepareType()) return false;
  switch (m_nTransferMode) {
    case kModeValue:
      return bPrepareDirect(pStatus);
    case kModePending:
      // The mode is switched first so that later readers, such as nGetDataSize, take the
      // value-mode path.
      m_nTransferMode = kModeValue;
      return bPrepareDirect(pStatus);
    case kModeCaller:
      return bPrepareBuffered();
    default:
      return false;
  }
}

bool CColumnValue::bPrepareType() { return true; }

bool CColumnValue::bPrepareBuffered() {
  m_nPrepState = kBoundAsIs;
  return true;
}

// A value of type 0 is bound as null. Types outside bBindsValueStorage are only marked as
// prepared, leaving m_pBuffer as it was.
bool CColumnValue::bPrepareDirect(CErrorStatus *pStatus) {
  int t = m_value.nGetType();
  if (t == 0) {
    SetNull();
  } else if (t == kHostNumeric) {
    // Only the query-item form carries decimals (as text); the base has no
    // bytes a driver could bind.
    ReportConversionError(m_value, pStatus);
    // The state stays kUnprepared, so another attempt to prepare reports the error again.
    return false;
  } else if (bBindsValueStorage(t)) {
    int nSize = 0;
    const void *pData = pDataOf(m_value, &nSize, false);
    // This pointer is borrowed from m_value; FreeOwnBuffer does not free it because the mode is
    // not kModeOwn.
    m_pBuffer = static_cast<uint8_t *>(const_cast<void *>(pData));
    m_nBufferSize = static_cast<uint32_t>(nSize);
  }
  m_nPrepState = kBoundAsIs;
  return true;
}

// If preparation fails, both output parameters are left untouched.
bool CColumnValue::bGetBindBuffer(void **ppBuffer, uint32_t *pnSize, CErrorStatus *pStatus) {
  if (m_nTransferMode == kModePending) m_nTransferMode = kModeValue;
  if (m_nPrepState == kUnprepared && !bPrepare(pStatus)) return false;
  if (m_nPrepState == kBoundLongData) {
    *ppBuffer = m_pLongData;
    *pnSize = m_nLongDataSize;
  } else if (m_nTransferMode == kModeValue) {
    // The value is asked again instead of using m_pBuffer, since types that were only marked as
    // prepared never had m_pBuffer set.
    int nSize = 0;
    *ppBuffer = const_cast<void *>(pDataOf(m_value, &nSize, false));
    *pnSize = static_cast<uint32_t>(nSize);
  } else {
    *ppBuffer = m_pBuffer;
    *pnSize = m_nBufferSize;
  }
  return true;
}

// The old buffer is freed even when the new allocation fails, so pointers handed out earlier by
// bGetBindBuffer become stale. Size 0 just frees. The preparation state is not changed here.
bool CColumnValue::bAllocLongData(uint32_t nSize, CErrorStatus *pStatus) {
  FreeLongData();
  if (nSize == 0) return true;
  m_pLongData = pAllocZeroed(nSize, pStatus);
  if (!m_pLongData) return false;
  m_nLongDataSize = nSize;
  return true;
}

bool CColumnValue::bAfterReadHook(CErrorStatus *) { return true; }

void CColumnValue::BeforeWriteHook(CErrorStatus *) {}

bool CColumnValue::bAfterRead(IColumnNullMarks *pRecord, CErrorStatus *pStatus) {
  bool bResult = true;
  if (m_nPrepState == kBoundAsIs && m_nTransferMode == kModeCaller && nDescType(m_pSqlDesc) == kColText &&
      nDescType(m_pSourceDesc) == kColText && m_pBuffer) {
    // A fixed-width 8-bit column: nothing behind the text's end survives.
    const void *pEnd = std::memchr(m_pBuffer, 0, m_nBufferSize);
    // With a 10-byte buffer holding "abc" and a zero at offset 3, bytes 3 to 9 are cleared. A text
    // that fills the buffer has no zero and is left alone.
    if (pEnd) ZeroFillFrom(static_cast<uint32_t>(static_cast<const uint8_t *>(pEnd) - m_pBuffer));
  } else if (m_nPrepState == kBoundLongData) {
    bResult = bAfterReadHook(pStatus);
  }
  // The mark is taken after the hook, so it reflects a null state the hook may have set, and it is
  // written even when the hook failed.
  if (pRecord && m_pSqlDesc) pRecord->MarkColumnNull(m_pSqlDesc, m_value.bIsNull());
  return bResult;
}

// A failed preparation skips the hook and is visible to the caller only through pStatus.
void CColumnValue::BeforeWrite(CErrorStatus *pStatus) {
  if (m_nPrepState == kUnprepared && !bPrepare(pStatus)) return;
  if (m_nPrepState == kBoundLongData) BeforeWriteHook(pStatus);
}

// ---------------------------------------------------------------------------
// Buffers

uint8_t *CColumnValue::pGetWritableBytes(uint32_t *pnSize) {
  if (m_nTransferMode == kModeValue || m_nTransferMode == kModePending) {
    int nSize = 0;
    auto *p = static_cast<uint8_t *>(const_cast<void *>(pDataOf(m_value, &nSize, false)));
    *pnSize = p ? static_cast<uint32_t>(nSize) : 0u;
    return p;
  }
  *pnSize = m_pBuffer ? m_nBufferSize : 0u;
  return m_pBuffer;
}

void CColumnValue::ZeroFillBuffer() {
  if (m_pBuffer && m_nBufferSize) std::memset(m_pBuffer, 0, m_nBufferSize);
}

// The comparison also guards the unsigned subtraction: with nUsed at or above the buffer size
// nothing is written.
void CColumnValue::ZeroFillFrom(uint32_t nUsed) {
  if (m_pBuffer && nUsed < m_nBufferSize) std::memset(m_pBuffer + nUsed, 0, m_nBufferSize - nUsed);
}

// Caller memory is zeroed too, so the bytes of an earlier value do not remain there; in the other
// modes only m_value changes.
void CColumnValue::SetNull() {
  m_value.SetNull();
  if (m_nTransferMode == kModeCaller) ZeroFillBuffer();
}

void CColumnValue::ResetReadState(bool bClearNull) {
  if (m_nTransferMode == kModePending) m_nTransferMode = kModeValue;
  if (bClearNull) m_value.ClearFlags(abi::kValueNullFlag);
}

bool CColumnValue::bIsVoid() { return m_value.nGetType() == 0; }

const void *CColumnValue::pGetData() {
  if (m_nTransferMode == kModeValue || m_nTransferMode == kModePending) return CRefTypedValue::pGetData();
  // Modes are compared by number, so a new mode numbered between kModeCaller and kModeOwn would
  // return m_pBuffer as well.
  if (m_nTransferMode >= kModeCaller && m_nTransferMode <= kModeOwn) return m_pBuffer;
  return nullptr;
}

uint32_t CColumnValue::nGetDataSize() {
  if (m_nTransferMode == kModeValue) return CRefTypedValue::nGetDataSize();
  return m_nDataLength;
}

// Outside value mode, 16-bit text is counted in units and 8-bit text in bytes; other types, or a
// missing buffer, give the recorded data length.
uint32_t CColumnValue::nGetTextLength() const {
  if (m_nTransferMode == kModeValue) return nGetDataSizeNoTerm();
  int t = m_value.nGetType();
  if (!m_pBuffer) return m_nDataLength;
  // Bounded by the buffer: a text that fills it has no terminator.
  if (t == 16 || t == 20 || t == 81 || t == 110) {
    char16_t aUnit[1];
    // An 11-byte buffer gives 5 units, so the odd last byte is never read. Each unit is copied out
    // with memcpy because the buffer need not be aligned for char16_t.
    uint32_t nUnits = m_nBufferSize / 2;
    uint32_t n = 0;
    for (; n < nUnits; ++n) {
      std::memcpy(aUnit, m_pBuffer + 2 * n, 2);
      if (aUnit[0] == 0) break;
    }
    return n;
  }
  if ((t >= 17 && t <= 19) || (t >= 21 && t <= 23) || t == 134)
    return static_cast<uint32_t>(nStrLenMax(reinterpret_cast<const char *>(m_pBuffer), m_nBufferSize));
  return m_nDataLength;
}

// ---------------------------------------------------------------------------
// Errors

void CColumnValue::ReportConversionError(const CTypedValue &value, CErrorStatus *pStatus) {
  if (!pStatus) return;
  // Must be read before AddErrorById, which fills the status.
  bool bFirst = pStatus->bIsEmpty();
  CTString dump;
  GetValueDumpText(dump, &value, false);
  CErrorStatus::AddErrorById(pStatus, 0, {kColumnValueUnit, kPlaceConversion}, pErrorOwner(), kErrorConversion,
                             CMessageArgs(value.nGetType(), nGetColumnType(), dump.pszGet()));
  // The names describe the main error only when this one became it.
  if (bFirst) pStatus->SetFileAndItem(pszGetTableName(), pszGetColumnName());
}

}  // namespace rurir
