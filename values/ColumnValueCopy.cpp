// The column value buffer's comparisons, copies and clones, and its file
// load. The copies keep the source's owner and descriptions (references
// taken), never the source's buffer.
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/ErrorStatus.h"
#include "foundation/CloneMap.h"
#include "values/ColumnValue.h"
#include "values/ColumnValueLinks.h"
#include "values/ColumnValueTypes.h"

namespace rurir {

using namespace column_value_detail;

namespace {

// memcmp only promises the sign of its answer, so nCompare brings it down to -1, 0 or 1 before
// handing it on.
int nSign(int n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

// Unsigned unit-wise comparison up to the first 0 unit, never past either
// length (in units).
template <class Unit>
int nCompareUnits(const void *pA, uint32_t nA, const void *pB, uint32_t nB) {
  // A side that has run out of units reads as 0, so the loop ends at the latest one unit behind
  // the longer text and a missing terminator does no harm. "ab" with 2 units equals "ab", 0, "x"
  // with 4, because both show 0 at index 2. The units are copied out with memcpy since a buffer
  // need not be aligned for char16_t.
  for (uint32_t i = 0;; ++i) {
    Unit a = 0;
    Unit b = 0;
    if (i < nA) std::memcpy(&a, static_cast<const uint8_t *>(pA) + i * sizeof(Unit), sizeof(Unit));
    if (i < nB) std::memcpy(&b, static_cast<const uint8_t *>(pB) + i * sizeof(Unit), sizeof(Unit));
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

bool bIsWideTextForCompare(int t) { return t == 16 || t == 20 || t == 24 || t == 25 || t == 81 || t == 110; }

}  // namespace

// ---------------------------------------------------------------------------
// Comparisons

bool CColumnValue::bIsEqual(CColumnValue &other) {
  if (&other == this) return true;
  if (m_nTransferMode == kModeNone && other.m_nTransferMode == kModeNone) return true;
  if (m_value.bIsNull() && other.m_value.bIsNull()) return true;
  // Two pending values that are not both NULL count as different; their data is not read to find
  // out.
  if (m_nTransferMode == other.m_nTransferMode &&
      (m_nTransferMode == kModeNone || m_nTransferMode == kModePending))
    return false;
  // Only two values in value mode can be left to the base class, which knows nothing of buffers.
  // Every other pairing is decided by nCompare on the bytes or the values rebuilt from them.
  if (m_nTransferMode == kModeValue && other.m_nTransferMode == kModeValue) return bEquals(other);
  return nCompare(other) == 0;
}

bool bColumnValuesEqual(CColumnValue *pA, CColumnValue *pB) {
  bool bNullA = !pA || pA->GetHeldValue().bIsNull();
  bool bNullB = !pB || pB->GetHeldValue().bIsNull();
  if (bNullA && bNullB) return true;
  // A NULL on one side has to be settled here: bIsEqual tests only for NULL on both sides and
  // would go on to compare contents.
  if (bNullA || bNullB) return false;
  return pA->bIsEqual(*pB);
}

// Tries the cheap ways first: bytes of one type and size, then text units, and only then values
// rebuilt by bGetValue and ordered by the host. The last two lines give an order even where the
// host has none, and exchanging the sides turns its sign.
int CColumnValue::nCompare(CColumnValue &other) {
  if (&other == this) return 0;
  int tA = m_value.nGetType();
  int tB = other.m_value.nGetType();
  uint32_t nA = nGetDataSize();
  uint32_t nB = other.nGetDataSize();
  const void *pA = pGetData();
  const void *pB = other.pGetData();
  // Without data the size must be 0 too, or the comparisons below would read through a null
  // pointer.
  if (!pA) nA = 0;
  if (!pB) nB = 0;
  if (tA == tB && nA == nB) return nA ? nSign(std::memcmp(pA, pB, nA)) : 0;
  if (bIsNarrowText(tA) && bIsNarrowText(tB)) return nCompareUnits<uint8_t>(pA, nA, pB, nB);
  if (bIsWideTextForCompare(tA) && bIsWideTextForCompare(tB)) return nCompareUnits<char16_t>(pA, nA / 2, pB, nB / 2);
  CTypedValue a;
  CTypedValue b;
  bool bReadA = bGetValue(a);
  bool bReadB = other.bGetValue(b);
  int nOut = 0;
  if (bReadA && bReadB && nCompareValues(a, b, &nOut) < abi::kHostFailureFloor && !a.bIsNull() && !b.bIsNull())
    return nSign(nOut);
  // What the host cannot order: NULL and unreadable first, then by type.
  bool bAbsentA = !bReadA || a.bIsNull();
  bool bAbsentB = !bReadB || b.bIsNull();
  // An absent value sorts before a present one. If both are absent or both present, the type
  // number decides: type 3 against type 8 gives -1, and equal types give 0.
  if (bAbsentA != bAbsentB) return bAbsentA ? -1 : 1;
  return tA == tB ? 0 : (tA < tB ? -1 : 1);
}

// ---------------------------------------------------------------------------
// Copies

bool CColumnValue::bCopyFrom(CColumnValue *pSource, CErrorStatus *pStatus) {
  if (!pSource) {
    SetNull();
    return true;
  }
  if (pSource == this) return true;
  // Copying host values can throw when memory runs out; callers of bCopyFrom get false and a
  // status entry instead.
  try {
    return bCopyFromSource(*pSource, pStatus);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

// Takes one of three ways. A prepared target of the source's type keeps its preparation and takes
// only the value; a source with an own buffer gets a buffer of the same size here; any other
// source is read into value mode. Owner, descriptions and byte count follow the source each time.
bool CColumnValue::bCopyFromSource(CColumnValue &source, CErrorStatus *pStatus) {
  CColumnValue *pSource = &source;
  // Only a void source has no value: one that cannot be read fails the copy
  // and leaves this one as it was.
  const bool bVoidSource = pSource->m_nTransferMode == kModeNone;
  bool bDone = true;
  if (m_nPrepState != kUnprepared && m_value.nGetType() == pSource->m_value.nGetType()) {
    if (pSource->m_nTransferMode == kModePending) {
      SetOwner(pSource->m_pOwner);
      m_nTransferMode = kModePending;
      m_value.SetNull();
    } else if ((m_nTransferMode == kModeValue || m_nTransferMode == kModePending) &&
               pSource->m_nTransferMode == kModeValue) {
      CTypedValue value(pSource->m_value);
      SetOwner(pSource->m_pOwner);
      m_nTransferMode = kModeValue;
      m_value = value;
    } else {
      CTypedValue value;
      // The source is read before SetOwner, so a failed read returns with owner and value
      // untouched. A void source also answers false but goes on, and becomes NULL below.
      if (!pSource->bGetValue(value, pStatus) && !bVoidSource) return false;
      SetOwner(pSource->m_pOwner);
      bDone = bVoidSource ? (SetNull(), true) : bSetValue(value, pStatus);
    }
  } else if (pSource->m_nTransferMode == kModeOwn) {
    SetOwner(pSource->m_pOwner);
    if (!bAllocBuffer(pSource->m_value.nGetType(), pSource->m_nBufferSize, pStatus)) return false;
    const uint8_t *pBytes = pSource->m_pBuffer;
    uint32_t nCount = pBytes ? pSource->m_nDataLength : 0u;
    if (pBytes && nDescType(pSource->m_pSqlDesc) == kColBoundedBinary) {
      uint32_t nSize = pSource->m_nBufferSize;
      // The first two bytes are the length, low byte first, and it is held to what lies behind
      // them: 2C 01 means 300, but in a 12-byte buffer only 10 bytes are taken. The prefix itself
      // is skipped, as bWriteLengthPrefixed writes a new one.
      uint32_t nLength = nSize >= 2 ? static_cast<uint32_t>(pBytes[0] | (pBytes[1] << 8)) : 0u;
      nCount = std::min(nLength, nLess(nSize, 2));
      pBytes += nSize >= 2 ? 2 : 0;
    }
    // Written in the source's layout, so that the copy reads back the same.
    bool bPrefixed = pBytes && nDescType(pSource->m_pSqlDesc) == kColBoundedBinary;
    bDone = bPrefixed ? bWriteLengthPrefixed(pBytes, nCount) : bSetTextBytes(pBytes, nCount, pStatus);
    // Must follow the write, because bSetTextBytes clears the NULL flag.
    if (pSource->m_value.bIsNull()) m_value.SetNull();
  } else {
    CTypedValue value;
    bool bRead = pSource->bGetValue(value, pStatus);
    if (!bRead && !bVoidSource) return false;
    SetOwner(pSource->m_pOwner);
    InitValueMode(bRead ? value.nGetType() : pSource->m_value.nGetType(), 0);
    if (bRead) m_value = value;
    // The data of a pending source has yet to come, so the copy turns pending as well and the
    // value just assigned gives way to NULL.
    if (pSource->m_nTransferMode == kModePending) {
      m_nTransferMode = kModePending;
      m_value.SetNull();
    }
  }
  // The descriptions are the source's, without a retyping of the value.
  if (pSource->m_pSqlDesc != m_pSqlDesc) {
    // The new description is retained before the old one is released. An unchanged pointer needs
    // neither, as this value already holds its reference.
    RetainDesc(pSource->m_pSqlDesc);
    ReleaseDesc(m_pSqlDesc);
    m_pSqlDesc = pSource->m_pSqlDesc;
  }
  if (pSource->m_pSourceDesc != m_pSourceDesc) {
    RetainDesc(pSource->m_pSourceDesc);
    ReleaseDesc(m_pSourceDesc);
    m_pSourceDesc = pSource->m_pSourceDesc;
  }
  m_nBytesWritten = pSource->m_nBytesWritten;
  // A failed store also gets here: false is answered, yet descriptions and byte count are already
  // the source's.
  return bDone;
}

void CColumnValue::CopyWithMap(void *pCloneMap, CRefTypedValue &source) {
  if (&source == this) return;
  if (auto *pColumn = dynamic_cast<CColumnValue *>(&source)) {
    // There is no return value to report through, so a failure for whatever reason leaves as
    // bad_alloc.
    if (!CopyColumnWithMap(pCloneMap, *pColumn, nullptr)) throw std::bad_alloc();
    return;
  }
  RecordClonePair(pCloneMap, &source, this);
  CTypedValue value;
  source.bGetValue(value);
  if (!bSetValue(value, nullptr)) throw std::bad_alloc();
}

bool CColumnValue::CopyColumnWithMap(void *pCloneMap, CColumnValue &source, CErrorStatus *pStatus) {
  // Recorded before the copying starts, so that a pClone of the source under the same map
  // meanwhile finds this object rather than making a second one.
  RecordClonePair(pCloneMap, &source, this);
  return bCopyFrom(&source, pStatus);
}

CRefTypedValue *CColumnValue::pClone(void *pCloneMap) {
  // A value reached twice under one map is cloned once, so shared references stay shared among the
  // clones.
  if (void *pKnown = pFindClone(pCloneMap, this)) return static_cast<CRefTypedValue *>(pKnown);
  CColumnValue *pCopy = new (std::nothrow) CColumnValue;
  if (!pCopy) return nullptr;
  bool bDone = false;
  try {
    bDone = pCopy->CopyColumnWithMap(pCloneMap, *this, nullptr);
  } catch (...) {
    bDone = false;
  }
  if (!bDone) {
    // The pair has to leave the map before the delete, or a later pClone of this value would
    // return the deleted object.
    ForgetClonePair(pCloneMap, this, pCopy);
    delete pCopy;
    return nullptr;
  }
  return pCopy;
}

// The driver makes the object and bCopyFrom fills it. The caller owns the result; null means that
// no driver is registered, or that making or filling the object failed, and a copy that could not
// be filled is deleted here.
CColumnValue *CColumnValue::pCloneThroughDriver(CErrorStatus *pStatus) {
  IValueDriverServices *pDriver = pGetValueDriverServices();
  if (!pDriver) {
    CErrorStatus::AddErrorById(pStatus, 0, {kColumnValueUnit, kPlaceNoDriver}, pErrorOwner(), kErrorInternal);
    return nullptr;
  }
  CColumnValue *pCopy = pDriver->pNewQueryItemValue(pStatus, m_pOwner);
  if (!pCopy) return nullptr;
  if (!pCopy->bCopyFrom(this, pStatus)) {
    delete pCopy;
    return nullptr;
  }
  return pCopy;
}

bool CColumnValue::bLoadFromFile(const char16_t *pszPath, CErrorStatus *pStatus, bool bBinary) {
  if (!CRefTypedValue::bLoadFromFile(pszPath, pStatus, bBinary)) return false;
  // The loaded contents replace the data that was awaited. A failed load returns earlier and
  // leaves the value pending.
  if (m_nTransferMode == kModePending) m_nTransferMode = kModeValue;
  return true;
}

}  // namespace rurir
