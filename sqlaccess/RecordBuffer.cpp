// The record image: layout, NULL bitmap, stored forms of the column types.
#include "sqlaccess/RecordBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/CloneMap.h"
#include "sqlaccess/CopyProtocol.h"
#include "foundation/ErrorStatus.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "foundation/XError.h"
#include "platform/Memory.h"
#include "platform/WideLength.h"
#include "values/TypeCodeMaps.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// The image holds no memo data, just a slot whose first 8 bytes tell the state: zeros for a memo
// with a value, 0xFF bytes for a NULL one.
constexpr uint32_t kMemoSlotBytes = 8;

// Loads cut these types at the first 0 byte. bStoreValue also lets them into columns of types 14
// and 11 without a conversion.
bool bIsNarrowHostText(int t) { return (t >= 17 && t <= 19) || (t >= 21 && t <= 23) || t == 128 || t == 129 || t == 134; }
bool bIsWideHostText(int t) { return t == 16 || t == 20 || t == 24 || t == 25 || t == 81 || t == 110; }
// bStoreBytes keeps the last byte of these columns 0, so a full element gives up one character.
bool bIsDigitTextColumn(int t) { return t == 2 || t == 10 || t == 11 || t == 14; }

// Code units before the first 0 unit within nMax units; the bytes need not be
// aligned (a slot may follow an odd-sized one).
size_t nWideLengthAt(const uint8_t *p, size_t nMax) {
  if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0)
    return platform::nWideLength(reinterpret_cast<const char16_t *>(p), nMax);
  // Unaligned text is copied out 64 units at a time, since reading it through a char16_t pointer
  // needs alignment. With nMax 150 and no 0 unit the rounds take 64, 64 and 22 units; a round that
  // comes back short has met the 0 unit and ends the search.
  char16_t aChunk[64];
  size_t nDone = 0;
  while (nDone < nMax) {
    const size_t nTake = std::min<size_t>(nMax - nDone, sizeof aChunk / sizeof *aChunk);
    std::memcpy(aChunk, p + nDone * 2, nTake * 2);
    const size_t n = platform::nWideLength(aChunk, nTake);
    nDone += n;
    if (n < nTake) break;
  }
  return nDone;
}

void ReportConversion(abi::IHostColumnDesc *pColumn, const CTypedValue &value, uint32_t nPlace,
                      CErrorStatus *pStatus) {
  if (!pStatus) return;
  // Must be read before the error is added, because the status is no longer empty afterwards.
  // Table and column are set just for the first error, so a later one does not rename the place
  // already recorded.
  const bool bFirst = pStatus->bIsEmpty();
  // Building the dump text can run out of memory. That is caught here, so the caller of a failed
  // store still gets its plain false.
  try {
    CTString dump;
    GetValueDumpText(dump, &value, false);
    CErrorStatus::AddErrorById(pStatus, 0, {kRecordUnit, nPlace}, nullptr, kRecordErrorConversion,
                               CMessageArgs(value.nGetType(), pColumn->nGetType(), dump.pszGet()));
    if (bFirst) pStatus->SetFileAndItem(pColumn->pszGetTableName(), pColumn->pszGetName());
  } catch (const std::bad_alloc &) {
    pStatus->AddOutOfMemory();
  }
}

}  // namespace

CRecordBuffer::~CRecordBuffer() { FreeImage(); }

// m_pData and m_pBitmap point into the one block, so they go together with it. The column count
// drops to 0 as well, which makes nBitOf answer -1 and keeps the bit methods off the missing
// bitmap.
void CRecordBuffer::FreeImage() {
  platform::MemFree(m_pBlock);
  m_pBlock = m_pData = m_pBitmap = nullptr;
  m_nTotalSize = 0;
  m_nBitmapSize = 0;
  m_nColumnCount = 0;
}

// The new block is taken before the old one is freed, so a failure leaves the image as it was. The
// bytes come unset: bInitLayout zeroes them, bCopyLayoutFrom copies over them.
bool CRecordBuffer::bAllocImage(uint32_t nTotal, int32_t nColumns) {
  // An empty description still gets a one-byte block, since a null m_pBlock means "no image" to
  // the other methods.
  auto *pBlock = static_cast<uint8_t *>(platform::MemAlloc(nTotal ? nTotal : 1));
  if (!pBlock) return false;
  FreeImage();
  m_pBlock = pBlock;
  m_nTotalSize = nTotal;
  m_nColumnCount = nColumns;
  m_nBitmapSize = nBitmapBytes(nColumns);
  // The bitmap comes first and the data area right behind it, without alignment. With 10 columns
  // the bitmap takes ((10 - 1) >> 3) + 1 = 2 bytes, so column offset 0 is byte 2 of the block.
  m_pBitmap = m_pBlock;
  m_pData = m_pBlock + m_nBitmapSize;
  return true;
}

// ---- Layout ----

bool CRecordBuffer::bInitLayout(abi::IHostTableDesc *pDesc, CErrorStatus *pStatus) {
  const int32_t nColumns = std::max(pDesc->nGetItemCount(), 0);
  const int32_t nRecord = std::max(pDesc->nGetDataSize(), 0);
  // Host-built descriptions keep their own column numbers and offsets: one
  // outside the bitmap or the data area would write past the image.
  for (int32_t i = 0; i < nColumns; ++i) {
    const RefPtr<abi::IHostColumnDesc> item = RefPtr<abi::IHostColumnDesc>::Adopt(pDesc->pGetItem(i));
    abi::IHostColumnDesc *pItem = item.get();
    if (!pItem) continue;
    // A composite key gets no defaults and its offset is not looked at, so just its column number
    // is tested.
    bool bInside = pItem->nGetColumnNumber() < nColumns;
    if (bInside && !pItem->bIsCompositeKey()) {
      // Added in 64 bits, so that a huge offset plus a size cannot wrap round and pass the test. A
      // memo slot needs at least 8 bytes because the two bit setters write that many without
      // asking for its size.
      const int64_t nOffset = pItem->nGetBufferOffset(0);
      const int64_t nTotal = pItem->nGetTotalSize();
      bInside = nOffset >= 0 && nTotal >= 0 && nOffset + nTotal <= nRecord &&
                (!pItem->bIsMemo() || pItem->nGetSize() >= static_cast<int32_t>(kMemoSlotBytes));
    }
    if (!bInside) {
      CErrorStatus::AddErrorById(pStatus, 0, {kRecordUnit, kPlaceLayoutColumn}, nullptr, kRecordErrorInternal);
      return false;
    }
  }
  const uint32_t nTotal = static_cast<uint32_t>(nBitmapBytes(nColumns) + nRecord);
  if (!bAllocImage(nTotal, nColumns)) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // Zeroed bits mean that columns start as NULL, also those skipped below. Zeroed bytes keep gaps
  // between columns from upsetting bEqualImage.
  std::memset(m_pBlock, 0, nTotal);
  for (int32_t i = 0; i < nColumns; ++i) {
    const RefPtr<abi::IHostColumnDesc> item = RefPtr<abi::IHostColumnDesc>::Adopt(pDesc->pGetItem(i));
    if (item && !item->bIsCompositeKey()) StoreDefaults(item.get());
  }
  return true;
}

// Conversion errors go unreported (null status), because a column without a usable default is
// simply NULL. The bit belongs to the column, not to the element; as the elements share one
// default, they agree on it.
void CRecordBuffer::StoreDefaults(abi::IHostColumnDesc *pColumn) {
  const int32_t nDimension = std::max(pColumn->nGetDimension(), 1);
  for (int32_t i = 0; i < nDimension; ++i) {
    // One default serves every element (the description keeps one).
    auto *pDefault = static_cast<CTypedValue *>(pColumn->pGetDefaultValue());
    // A default that will not convert leaves the column NULL.
    if (!pDefault || pColumn->bIsMemo() || pDefault->bIsNull() || pDefault->bIsUntyped() ||
        !bStoreValue(pColumn, *pDefault, i, nullptr))
      SetNotNull(pColumn, false, i);
  }
}

// Index -1 asks for the whole column by its total size, an index from 0 on for one element. With
// offset 12 and element size 4, index 2 runs from 20 to 24, which must not pass the end of the
// data area. On false nOffset and nSize are left alone.
bool CRecordBuffer::bLocateElement(abi::IHostColumnDesc *pColumn, int32_t nIndex, uint32_t &nOffset,
                                   uint32_t &nSize) const {
  if (!m_pBlock || !pColumn) return false;
  const int64_t nBase = pColumn->nGetBufferOffset(0);
  const int64_t nElement = std::max(pColumn->nGetSize(), 0);
  int64_t nStart = nBase;
  int64_t nLength = std::max(pColumn->nGetTotalSize(), 0);
  if (nIndex >= 0) {
    if (nIndex >= std::max(pColumn->nGetDimension(), 1)) return false;
    nStart = nBase + nIndex * nElement;
    nLength = nElement;
  }
  if (nStart < 0 || nStart + nLength > static_cast<int64_t>(nGetDataSize())) return false;
  nOffset = static_cast<uint32_t>(nStart);
  nSize = static_cast<uint32_t>(nLength);
  return true;
}

// A negative column number falls back to bit 0. One past the last column gives -1, which callers
// must test before they touch the bitmap.
int32_t CRecordBuffer::nBitOf(abi::IHostColumnDesc *pColumn) const {
  int32_t c = pColumn ? pColumn->nGetColumnNumber() : -1;
  if (c < 0) c = 0;
  return c < m_nColumnCount ? c : -1;
}

// The address points into the block, so it holds until the image is laid out again, replaced by
// bCopyLayoutFrom or freed.
uint8_t *CRecordBuffer::pGetColumnData(abi::IHostColumnDesc *pColumn, int32_t nIndex) {
  uint32_t nOffset = 0;
  uint32_t nSize = 0;
  return bLocateElement(pColumn, nIndex, nOffset, nSize) ? m_pData + nOffset : nullptr;
}

void CRecordBuffer::GetColumnBytes(void *pDest, abi::IHostColumnDesc *pColumn, int32_t nIndex) {
  uint32_t nOffset = 0;
  uint32_t nSize = 0;
  if (bLocateElement(pColumn, nIndex, nOffset, nSize)) std::memcpy(pDest, m_pData + nOffset, nSize);
}

// ---- Stores ----

bool CRecordBuffer::bStoreBytes(abi::IHostColumnDesc *pColumn, const void *pBytes, uint32_t nCount,
                                int32_t nIndex) {
  uint32_t nOffset = 0;
  uint32_t nSize = 0;
  if (!bLocateElement(pColumn, nIndex, nOffset, nSize)) return false;
  uint8_t *pElement = m_pData + nOffset;
  const int t = pColumn->nGetType();
  // Clearing first leaves nothing of a longer old value behind a shorter new one. bEqualImage
  // compares raw bytes, so leftovers would make equal values differ.
  std::memset(pElement, 0, nSize);
  if (pColumn->bIsMemo()) return true;  // the slot says "has a value": 8 zero bytes
  if (!pBytes) return true;
  if (bIsDigitTextColumn(t)) {
    // A 6-byte element takes at most 5 bytes; the sixth stays 0 as the terminator.
    if (nSize > 0) std::memcpy(pElement, pBytes, std::min(nCount, nSize - 1));
  } else if (t == 23) {
    if (nSize < 2 || nCount == 0) return true;
    // A two-byte length goes in front of the bytes. In a 12-byte element, 20 bytes are cut to 10
    // and the prefix says 10; bLoadToValue reads the length back from there. An empty value leaves
    // the prefix 0.
    const uint16_t nLength = static_cast<uint16_t>(std::min<uint32_t>(nCount, std::min<uint32_t>(nSize - 2, 0xFFFF)));
    std::memcpy(pElement, &nLength, 2);
    std::memcpy(pElement + 2, pBytes, nLength);
  } else if (t == 29 || t == 30) {
    if (nCount < 2 || nSize < 2) return true;
    // Two bytes stay free for the terminating 0 unit, and clearing the lowest bit drops half a
    // unit: in a 10-byte element, 12 bytes are cut to 8 and 7 bytes to 6.
    std::memcpy(pElement, pBytes, std::min(nCount, nSize - 2) & ~1u);
  } else {
    std::memcpy(pElement, pBytes, std::min(nCount, nSize));
  }
  return true;
}

bool CRecordBuffer::bStoreColumn(abi::IHostColumnDesc *pColumn, const void *pBytes, uint32_t nCount,
                                 int32_t nIndex) {
  // The bit is set after the bytes are in place, so a column outside the image keeps its old
  // state.
  if (!bStoreBytes(pColumn, pBytes, nCount, nIndex)) return false;
  SetNotNull(pColumn, true, nIndex);
  return true;
}

bool CRecordBuffer::bStoreValue(abi::IHostColumnDesc *pColumn, const CTypedValue &value, int32_t nIndex,
                                CErrorStatus *pStatus) {
  // Storing NULL clears the column's bit and the element's bytes and counts as success.
  if (value.bIsNull() || value.bIsUntyped()) {
    SetNotNull(pColumn, false, nIndex);
    return true;
  }
  const int t = pColumn->nGetType();
  const int vt = value.nGetType();
  if (t == 11 && vt == kHostDateTime) {
    CPackedDateTime dateTime;
    dateTime.Clear();
    value.nGetDateTime(&dateTime);
    // One byte longer than the text and zeroed at the start. Nine bytes go to the column whatever
    // the length of the text.
    char aDigits[10] = {};
    dateTime.nGetTimeTextA(aDigits, 9);
    return bStoreColumn(pColumn, aDigits, 9, nIndex);
  }
  const int h = nHostTypeFromColumnType(t);
  // These pairs go in unconverted: the same type, or text forms treated here as interchangeable,
  // such as value type 19 for host type 18. Other pairs have to pass the conversion below.
  const bool bAsItIs = vt == h || ((t == 14 || t == 11) && bIsNarrowHostText(vt)) || (h == 18 && vt == 19) ||
                       (h == 110 && vt == 16);
  if (bAsItIs) return bStoreConvertedValue(pColumn, value, nIndex, pStatus);
  try {
    // The conversion changes a value in place, so it works on a copy; the caller's value is const
    // and is still needed for the error text.
    CTypedValue copy(value);
    // A converted value that is not of the column's type would put the wrong
    // bytes in the column (a text into an integer).
    bool bConverted = h != 0;
    // Wide text reaches type 17 in two steps, by way of 18. If the first step fails, the second is
    // not tried.
    if (bConverted && h == 17 && (vt == 16 || vt == 110)) bConverted = copy.nConvertTo(18) < abi::kHostFailureFloor;
    if (bConverted) bConverted = copy.nConvertTo(h) < abi::kHostFailureFloor && copy.nGetType() == h;
    if (!bConverted) {
      ReportConversion(pColumn, value, kPlaceStoreConversion, pStatus);
      return false;
    }
    return bStoreConvertedValue(pColumn, copy, nIndex, pStatus);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

bool CRecordBuffer::bStoreConvertedValue(abi::IHostColumnDesc *pColumn, const CTypedValue &value, int32_t nIndex,
                                         CErrorStatus *pStatus) {
  const int t = pColumn->nGetType();
  if (t == 31) {
    CTypedValue copy(value);
    abi::INumericObject *pNumeric = nullptr;
    uint8_t abBytes[abi::INumericObject::kMaxRecordBytes] = {};
    const int nScale = pColumn->nGetScale();
    int nLength = 0;
    // The precision passed is the column's precision plus its scale: 12 and 2 for a column with 10
    // and 2. bLoadToValue uses the same sum, and the two must change together or stored numbers
    // would be read back in another form.
    if (copy.nGetNumeric(&pNumeric) == 0 && pNumeric && pNumeric->bPrepare(pColumn->nGetPrecision() + nScale, nScale))
      nLength = pNumeric->nGetRecordBytes(abBytes);
    // The byte form never runs past the element: a value that needs more
    // bytes than the column has does not fit it.
    if (nLength <= 0 || nLength > pColumn->nGetSize()) {
      ReportConversion(pColumn, value, kPlaceStoreConversion, pStatus);
      return false;
    }
    return bStoreColumn(pColumn, abBytes, static_cast<uint32_t>(nLength), nIndex);
  }
  if (t == 32 || t == 33) {
    // The host converter's table offers its count only: nothing here can
    // make a converter's bytes.
    ReportConversion(pColumn, value, kPlaceConverterColumn, pStatus);
    return false;
  }
  const void *pData = nullptr;
  int nSize = 0;
  // A value that cannot give its data or size is stored as an empty one: bStoreBytes leaves the
  // element zeroed and the column is marked not NULL.
  if (value.pValue()->nGetData(&pData) != 0 || value.pValue()->nGetDataSizeNoTerm(&nSize) != 0 || nSize < 0) {
    pData = nullptr;
    nSize = 0;
  }
  return bStoreColumn(pColumn, pData, static_cast<uint32_t>(nSize), nIndex);
}

// ---- Loads ----

bool CRecordBuffer::bLoadToValue(CTypedValue &value, abi::IHostColumnDesc *pColumn, int32_t nIndex) {
  uint32_t nOffset = 0;
  uint32_t nSize = 0;
  // Index -1 means the first element here, not the whole column, as one value takes one element.
  if (!bLocateElement(pColumn, nIndex < 0 ? 0 : nIndex, nOffset, nSize)) return false;
  const uint8_t *p = m_pData + nOffset;
  const int t = pColumn->nGetType();
  uint32_t nLength = nSize;
  if (t == 23) {
    uint16_t nPrefix = 0;
    if (nSize >= 2) std::memcpy(&nPrefix, p, 2);
    // The prefix is held to the element's size: in a 12-byte element a prefix of 500 still gives
    // 10 bytes.
    nLength = std::min<uint32_t>(nPrefix, nSize >= 2 ? nSize - 2 : 0);
    p += 2;
  }
  if (t == 31) {
    value.Reset();
    value.SetType(kHostNumeric);
    abi::INumericObject *pNumeric = nullptr;
    // The type is read back to find out whether SetType took effect.
    if (value.nGetType() != kHostNumeric) throw std::bad_alloc();
    value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    if (value.nGetNumeric(&pNumeric) != 0 || !pNumeric) return false;
    const int nScale = pColumn->nGetScale();
    return pNumeric->bSetFromRecordBytes(p, static_cast<int>(nLength), pColumn->nGetPrecision() + nScale, nScale) != 0;
  }
  if (t == 32 || t == 33) {
    // Thrown rather than answered with false, which already stands for an element outside the
    // image or a number that will not load.
    _CXErrorModule74 error;
    error.SetErrorV(kRecordErrorConversion, CMessageArgs(t, t, u""));
    AppendIEStamp(error, {kRecordUnit, kPlaceConverterColumn});
    throw error;
  }
  const int h = nHostTypeFromColumnType(t);
  value.Reset();
  value.SetType(static_cast<uint16_t>(h));
  // Fixed slots are stored unterminated when full: never read past one.
  if (bIsWideHostText(h)) nLength = static_cast<uint32_t>(nWideLengthAt(p, nLength / 2) * 2);
  else if (bIsNarrowHostText(h)) nLength = static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(p), nLength));
  if (!bSetRawStored(value, p, static_cast<int>(nLength))) throw std::bad_alloc();
  value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
  return true;
}

// ---- NULL bits ----

void CRecordBuffer::SetColumnNotNullBit(abi::IHostColumnDesc *pColumn) {
  const int32_t c = nBitOf(pColumn);
  if (c < 0) return;
  // Bits run from the high end of a byte: column 10 is in byte 1 (10 >> 3) at bit 7 - 2 = 5, mask
  // 0x20. SetColumnNullBit and bIsNotNull use the same formula and must change with it.
  m_pBitmap[c >> 3] |= static_cast<uint8_t>(1u << (7 - (c & 7)));
  if (pColumn->bIsMemo()) {
    if (uint8_t *p = pGetColumnData(pColumn, 0)) std::memset(p, 0, kMemoSlotBytes);
  }
}

void CRecordBuffer::SetColumnNullBit(abi::IHostColumnDesc *pColumn, int32_t nIndex) {
  const int32_t c = nBitOf(pColumn);
  if (c < 0) return;
  // The bit stands for the whole column, so one element set to NULL makes an array column read as
  // NULL, though just that element's bytes are cleared.
  m_pBitmap[c >> 3] &= static_cast<uint8_t>(~(1u << (7 - (c & 7))));
  if (pColumn->bIsMemo()) {
    if (uint8_t *p = pGetColumnData(pColumn, 0)) std::memset(p, 0xFF, kMemoSlotBytes);
    return;
  }
  uint32_t nOffset = 0;
  uint32_t nSize = 0;
  // Cleared bytes let two NULL elements compare equal in bEqualImage whatever they held before.
  if (bLocateElement(pColumn, nIndex, nOffset, nSize)) std::memset(m_pData + nOffset, 0, nSize);
}

void CRecordBuffer::SetNotNull(abi::IHostColumnDesc *pColumn, bool bNotNull, int32_t nIndex) {
  if (bNotNull) SetColumnNotNullBit(pColumn);
  else SetColumnNullBit(pColumn, nIndex);
}

bool CRecordBuffer::bIsNotNull(abi::IHostColumnDesc *pColumn) {
  const int32_t c = nBitOf(pColumn);
  return c >= 0 && (m_pBitmap[c >> 3] & (1u << (7 - (c & 7)))) != 0;
}

// ---- Whole images ----

bool CRecordBuffer::SetRawData(const void *pBytes, uint32_t nCount) {
  if (!m_pBlock || nCount != nGetDataSize()) return false;
  std::memcpy(m_pData, pBytes, nCount);
  // The raw bytes bring no NULL information, so the columns count as having values until they are
  // marked otherwise.
  std::memset(m_pBitmap, 0xFF, static_cast<size_t>(m_nBitmapSize));
  return true;
}

bool CRecordBuffer::CopyDataFrom(const CRecordBuffer &other) {
  if (&other == this) return true;
  if (!m_pBlock || !other.m_pBlock || other.m_nTotalSize != m_nTotalSize || other.m_nBitmapSize != m_nBitmapSize)
    return false;
  std::memcpy(m_pBlock, other.m_pBlock, m_nTotalSize);
  return true;
}

bool CRecordBuffer::bEqualImage(const CRecordBuffer *pOther) const {
  if (!pOther) return false;
  // Equal sizes are checked first so that memcmp stays inside both blocks.
  if (pOther->m_nTotalSize != m_nTotalSize || pOther->m_nBitmapSize != m_nBitmapSize) return false;
  return m_nTotalSize == 0 || std::memcmp(m_pBlock, pOther->m_pBlock, m_nTotalSize) == 0;
}

bool CRecordBuffer::bCopyLayoutFrom(const CRecordBuffer &other) {
  if (&other == this) return true;
  // An empty source empties this image too, and that is a success.
  if (!other.m_pBlock) {
    FreeImage();
    return true;
  }
  if (!bAllocImage(other.m_nTotalSize, other.m_nColumnCount)) return false;
  std::memcpy(m_pBlock, other.m_pBlock, m_nTotalSize);
  return true;
}

bool CRecordBuffer::bCopyFrom(void *pCloneMap, const CRecordBuffer &source) {
  RecordClonePair(pCloneMap, &source, this);
  return bCopyLayoutFrom(source);
}

CRecordBuffer *CRecordBuffer::pCreate() { return new (std::nothrow) CRecordBuffer; }

// pCreate is virtual, so a derived class can supply a copy of its own type. pCopy may be null here
// and the lambda uses it unchecked, so pFinishClone has to test it before the call.
CRecordBuffer *CRecordBuffer::pClone(void *pCloneMap) {
  CRecordBuffer *pCopy = pCreate();
  return pFinishClone(pCopy, pCloneMap, this, [&] { return pCopy->bCopyFrom(pCloneMap, *this); });
}

}  // namespace rurir
