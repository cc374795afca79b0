// The memory indexes: the tree of (sort key, row number) pairs and the array
// of row numbers sorted by memo keys, their builds, changes, seeks and
// locates over one row cache.
#include "sqlaccess/MemoryIndex.h"

#include <climits>
#include <cstring>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/RecordBuffer.h"
#include "sqlaccess/RecordCache.h"
#include "values/SortKey.h"

namespace rurir {

namespace {

// Keys are ordered purely by their bytes, so nBuildSortKey has to produce bytes whose unsigned
// order is the order of the values.
int nCompareBytes(const void *pA, const void *pB, size_t nSize) { return std::memcmp(pA, pB, nSize); }

// Row numbers are stored as their little-endian bytes (the tree orders the
// rows of one key by them).
void PutRow(uint8_t (&ab)[4], int32_t nRow) {
  // The shifts work on the unsigned number: row 258 becomes the bytes 2, 1, 0, 0.
  const uint32_t n = static_cast<uint32_t>(nRow);
  for (int i = 0; i < 4; ++i) ab[i] = uint8_t(n >> (8 * i));
}

// Assembles the number byte by byte, so the tree's data pointer needs no alignment and the
// machine's byte order does not matter.
int32_t nReadRow(const void *p) {
  const auto *pb = static_cast<const uint8_t *>(p);
  return static_cast<int32_t>(uint32_t(pb[0]) | uint32_t(pb[1]) << 8 | uint32_t(pb[2]) << 16 | uint32_t(pb[3]) << 24);
}

bool bIsWideHostType(int nType) { return nType == kHostText || nType == kHostTextZ; }

// A value that gives no key of the key item's type (error 53, like a value
// the column cannot take).
bool bNoKey(CErrorStatus *pStatus) {
  CErrorStatus::AddErrorById(pStatus, 0, {kRecordUnit, kPlaceStoreConversion}, nullptr, kRecordErrorConversion);
  return false;
}

}  // namespace

// Finds the item by identity among its record's memo items; the position is the index
// bReadKeyOfRow needs to load the memo from a row. A null item, an item without a record and an
// item not in the list all end in -1 with an internal error.
int nMemoValueIndex(const CItemValueBase *pItem, CErrorStatus *pStatus) {
  const CRecord *pRecord = pItem ? pItem->pGetRecord() : nullptr;
  for (int i = 0; pRecord && i < pRecord->nGetMemoCount(); ++i)
    if (pRecord->pGetMemoItem(i) == pItem) return i;
  CErrorStatus::AddErrorById(pStatus, 0, {kMemoryIndexUnit, kPlaceMemoKeyNotInRecord}, nullptr, kRecordErrorInternal);
  return -1;
}

// A memo key is loaded by its position among the memos, any other key through its column. The memo
// index is ignored for other keys, and a negative one for a memo fails without a status entry.
bool bReadKeyOfRow(const CRowData &row, CItemValueBase *pItem, int nMemoIndex, CTypedValue &out,
                   CErrorStatus *pStatus) {
  if (pItem->bIsMemo()) {
    if (nMemoIndex < 0) return false;
    // Not reset first: a text already held takes the next one in its block.
    out.ClearFlags(abi::kValueNullFlag);
    if (!row.bLoadValueAt(out, nMemoIndex)) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    return true;
  }
  out.Reset();
  out.SetType(static_cast<uint16_t>(pItem->nGetHostType()));
  return row.bLoadColumn(out, pItem->pGetColumn(), pStatus);
}

// NULL and untyped values form one group: two of them are equal, and one never equals a real
// value. A comparison that fails counts as unequal.
bool bKeyValuesEqual(const CTypedValue &a, const CTypedValue &b) {
  const bool bNullA = a.bIsNull() || a.bIsUntyped();
  const bool bNullB = b.bIsNull() || b.bIsUntyped();
  if (bNullA || bNullB) return bNullA == bNullB;
  int nEqual = 0;
  return nEqualValues(a, b, &nEqual) < abi::kHostFailureFloor && nEqual != 0;
}

// ---- CMemoryIndex ----

CMemoryIndex::CMemoryIndex(CRecordCache *pCache, CItemValueBase *pKeyItem, IMemoryIndexOwner *pOwner)
    : m_pCache(pCache), m_pKeyItem(pKeyItem), m_pOwner(pOwner) {}

CMemoryIndex::~CMemoryIndex() = default;

// The row buffer is made on first use and then reused, so each call overwrites the row loaded
// before. Code that needs a row beyond the next load must copy it.
bool CMemoryIndex::bLoadRow(int32_t nRow, CErrorStatus *pStatus) {
  if (!m_pRow) {
    m_pRow.reset(new (std::nothrow) CRowData);
    if (!m_pRow) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
  }
  return m_pCache && m_pCache->bLoadRow(*m_pRow, nRow, pStatus);
}

template <class Add>
bool CMemoryIndex::bAddLiveRows(Add &&add) {
  const int64_t nRows = m_pCache ? m_pCache->nGetRowCount() : 0;
  // Row numbers are kept in 32 bits, so the walk stops at INT32_MAX even when the cache counts
  // further. Only rows in state 0 are offered, and the first failed add ends the walk.
  for (int64_t n = 0; n < nRows && n <= INT32_MAX; ++n)
    if (m_pCache->nGetState(n) == 0 && !add(static_cast<int32_t>(n))) return false;
  return true;
}

// ---- CMemoryIndexTree ----

CMemoryIndexTree::~CMemoryIndexTree() = default;

bool CMemoryIndexTree::bKeyOfValue(const CTypedValue &value, CErrorStatus *pStatus) {
  // The key is built from a copy: the value is the caller's (a bound, a
  // written value), and a NULL one would be turned into an empty text.
  CTypedValue copy(value);
  return bKeyOfOwnValue(copy, pStatus);
}

// Leaves the key in the first m_nKeySize bytes of m_pKey, where the tree calls pick it up; the
// next key built overwrites it. The value may be changed on the way, so it must belong to the
// calling method.
bool CMemoryIndexTree::bKeyOfOwnValue(CTypedValue &value, CErrorStatus *pStatus) {
  uint8_t *pKey = m_pKey.get();
  if (nBuildSortKey(value, &pKey, m_nKeySize, m_pKeyItem->nGetHostType(), m_pKeyItem->nGetPrecision(),
                    m_pKeyItem->nGetScale()) < 0)
    return bNoKey(pStatus);
  return true;
}

bool CMemoryIndexTree::bKeyOfRow(int32_t nRow, CErrorStatus *pStatus) {
  if (!bLoadRow(nRow, pStatus)) return false;
  CTypedValue value;
  // The index -1 makes a memo key item fail here: this tree takes only keys loaded through a
  // column.
  return bReadKeyOfRow(*m_pRow, m_pKeyItem.get(), -1, value, pStatus) && bKeyOfOwnValue(value, pStatus);
}

bool CMemoryIndexTree::bBuild(CErrorStatus *pStatus) {
  if (!m_pKeyItem || !m_pCache) return false;
  m_tree.Free();
  // Stays false until both the key block and the tree exist, so that adds, removals, seeks and
  // locates refuse to touch a half-made index.
  m_bInitialised = false;
  m_bPositioned = false;
  m_nKeySize = nSortKeySize(m_pKeyItem->nGetHostType(), m_pKeyItem->nGetSize());
  // The working key, then the one a seek keeps while it looks around.
  m_pKey = pAllocBlock<uint8_t>(2 * size_t(m_nKeySize));
  // The 4 is the size of a stored row number, the data kept beside each key.
  if (!m_pKey || !m_tree.bInit(size_t(m_nKeySize), 4, nCompareBytes, 32)) {
    m_pKey.reset();
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  m_bInitialised = true;
  return bAddLiveRows([&](int32_t n) { return bAddRow(n, nullptr, pStatus); });
}

// The row number goes in as data beside the key, so rows sharing a key remain separate entries
// that can be removed one by one.
bool CMemoryIndexTree::bAddRow(int32_t nRow, const CTypedValue *pValue, CErrorStatus *pStatus) {
  if (!m_bInitialised || !bKeyOf(nRow, pValue, pStatus)) return false;
  uint8_t abRow[4];
  PutRow(abRow, nRow);
  if (m_tree.bInsert(m_pKey.get(), abRow)) return true;
  CErrorStatus::AddOutOfMemory(pStatus);
  return false;
}

// The entry is sought by key and row number together, so the key must be the one the row was added
// under. A row whose value has changed must be removed with its old value, or the old entry stays
// behind.
bool CMemoryIndexTree::bRemoveRow(int32_t nRow, const CTypedValue *pValue, CErrorStatus *pStatus) {
  if (!m_bInitialised || !bKeyOf(nRow, pValue, pStatus)) return false;
  uint8_t abRow[4];
  PutRow(abRow, nRow);
  // An entry that is not there is no failure: nothing to take out.
  m_tree.bRemove(m_pKey.get(), abRow);
  return true;
}

// Puts the tree's cursor on the entry from which a first or last seek counts. Returns 1 on an
// entry, 0 when there is none and -1 when the bound gives no key.
int CMemoryIndexTree::nGoToEnd(bool bLast, CErrorStatus *pStatus) {
  if (!bHasBound()) {
    if (!bLast) {
      m_tree.GoFirst();
    } else {
      // GoLast stands at the end, behind the last value.
      m_tree.GoLast();
      m_tree.bMove(-1, nullptr, 0);
    }
    return m_tree.pGetCurrentData() ? 1 : 0;
  }
  if (!bKeyOfValue(m_pOwner->GetKeyBound(), pStatus)) return -1;
  if (!bLast) return m_tree.pFind(m_pKey.get(), 0) ? 1 : 0;
  if (!m_tree.pFind(m_pKey.get(), CBTree::kFindBelow)) return 0;
  // On the last row of the key found.
  const int32_t nMore = m_tree.nGetCurrentValueCount() - 1;
  if (nMore > 0) m_tree.bMove(nMore, nullptr, 0);
  return 1;
}

// The key is copied into the second half of m_pKey, so only one saved cursor can be in use at a
// time; a second save would overwrite the first one's key. Positioned without a value means the
// cursor stood at the end.
void CMemoryIndexTree::SaveCursor(SSavedCursor &saved) {
  saved.bPositioned = m_bPositioned;
  saved.bOnValue = false;
  if (!m_bPositioned) return;
  const void *pData = m_tree.pGetCurrentData();
  const void *pKey = m_tree.pGetCurrentKey();
  if (pData && pKey) {
    saved.bOnValue = true;
    saved.nRow = nReadRow(pData);
    std::memcpy(m_pKey.get() + m_nKeySize, pKey, size_t(m_nKeySize));
  }
}

// Goes back by searching for the saved key and row, so that entry must still be in the tree. An
// index that had no position only gets its flag back, since the tree's own cursor then means
// nothing.
void CMemoryIndexTree::RestoreCursor(const SSavedCursor &saved) {
  m_bPositioned = saved.bPositioned;
  if (!saved.bPositioned) return;
  if (saved.bOnValue) {
    uint8_t abRow[4];
    PutRow(abRow, saved.nRow);
    m_tree.bSeek(m_pKey.get() + m_nKeySize, abRow);
  } else {
    m_tree.GoLast();  // it stood at the end
  }
}

// Returns 0 only for an error. A seek that finds no row returns 1 with *pnRow at -1, so callers
// must look at both.
int32_t CMemoryIndexTree::nSeek(int32_t nKind, int32_t nCount, int32_t *pnRow, int32_t *pnEqual,
                                CErrorStatus *pStatus) {
  int32_t nIgnored = 0;
  if (!pnRow) pnRow = &nIgnored;
  *pnRow = -1;
  if (pnEqual) *pnEqual = 0;
  if (!m_bInitialised || m_tree.nGetCount() == 0) return 1;
  if (nKind == kSeekFirst || nKind == kSeekLast) {
    const bool bLast = nKind == kSeekLast;
    // Going to an end moves the tree's cursor before it is known whether the count can be met, so
    // the old place is kept for the way back.
    SSavedCursor saved;
    SaveCursor(saved);
    const int nEnd = nGoToEnd(bLast, pStatus);
    // The count starts at 1 on the end entry itself: count 3 moves two steps forward from the
    // first entry or two back from the last. The 64-bit arithmetic keeps extreme counts from
    // overflowing before the range check.
    const int64_t nSteps = bLast ? -(int64_t(nCount) - 1) : int64_t(nCount) - 1;
    const bool bMoved = nEnd == 1 && nSteps >= INT32_MIN && nSteps <= INT32_MAX &&
                        m_tree.bMove(static_cast<int32_t>(nSteps), nullptr, 0);
    if (!bMoved) {
      // A move that cannot be made leaves the position as it was.
      RestoreCursor(saved);
      return nEnd < 0 ? 0 : 1;
    }
    m_bPositioned = true;
  } else if (nKind == kSeekForward || nKind == kSeekBackward) {
    // The direction comes from the kind alone, so a negative count is refused; this also keeps
    // -nCount from overflowing. Without a position there is nothing to move from.
    if (!m_bPositioned || nCount < 0) return 1;
    if (!m_tree.bMove(nKind == kSeekForward ? nCount : -nCount, nullptr, 0)) return 1;
  } else {
    *pnRow = nGetCurrentRow();
    return 1;
  }
  const void *pData = m_tree.pGetCurrentData();
  if (!pData) return 1;
  *pnRow = nReadRow(pData);
  if (pnEqual) {
    // If this count fails, the result is 0 but the new position and *pnRow stand.
    const int32_t nEqual = nCountEqualBefore(*pnRow, pStatus);
    if (nEqual < 0) return 0;
    *pnEqual = nEqual;
  }
  return 1;
}

// Counts the entries before the cursor that share its key and whose rows have equal contents. It
// expects the cursor to stand on nRow. With rows 4, 7 and 9 under one key, 4 equal to 9 and the
// cursor on 9, row 7 is passed over and row 4 counted, giving 1.
int32_t CMemoryIndexTree::nCountEqualBefore(int32_t nRow, CErrorStatus *pStatus) {
  SSavedCursor saved;
  SaveCursor(saved);
  // Nothing has moved yet, so this exit needs no restore.
  if (!bLoadRow(nRow, pStatus)) return -1;
  // The key SaveCursor has just put aside serves as the one to compare with as well.
  const uint8_t *pKeyOfRow = m_pKey.get() + m_nKeySize;
  int32_t nEqual = 0;
  bool bRead = true;
  while (m_tree.bMove(-1, nullptr, 0)) {
    const void *pKey = m_tree.pGetCurrentKey();
    const void *pData = m_tree.pGetCurrentData();
    if (!pKey || !pData || std::memcmp(pKey, pKeyOfRow, size_t(m_nKeySize)) != 0) break;
    // A status of its own for each comparison tells rows that merely differ from a comparison that
    // failed.
    CErrorStatus status;
    if (m_pCache->bRowEquals(nReadRow(pData), *m_pRow, &status)) {
      ++nEqual;
    } else if (!status.bIsEmpty()) {
      if (pStatus) pStatus->TakeFrom(status);
      bRead = false;
      break;
    }
  }
  RestoreCursor(saved);
  return bRead ? nEqual : -1;
}

int32_t CMemoryIndexTree::nGetCurrentRow() {
  if (!m_bPositioned) return -1;
  const void *pData = m_tree.pGetCurrentData();
  return pData ? nReadRow(pData) : -1;
}

int32_t CMemoryIndexTree::nGetPosition() {
  if (!m_bPositioned) return 0;
  // A move that cannot be made tells the steps there are, and stays.
  int32_t nMoved = 0;
  // The count of steps is negative when moving back: on the third entry it is -2, and the position
  // is 2.
  m_tree.bMove(-INT32_MAX, &nMoved, 0);
  return -nMoved;
}

// With a row number it goes to that row's entry, otherwise to the key item's current value. False
// means an error; a key that is not there returns true with *pbFound false.
bool CMemoryIndexTree::bLocateRow(int32_t nRow, int32_t nCount, bool *pbFound, CErrorStatus *pStatus) {
  bool bIgnored = false;
  if (!pbFound) pbFound = &bIgnored;
  *pbFound = false;
  if (!m_bInitialised) return false;
  if (nRow >= 0) {
    if (!bKeyOfRow(nRow, pStatus)) return false;
    uint8_t abRow[4];
    PutRow(abRow, nRow);
    if (m_tree.bSeek(m_pKey.get(), abRow)) {
      *pbFound = true;
      m_bPositioned = true;
    }
    return true;
  }
  CTypedValue value;
  if (!m_pKeyItem->bGetValue(value, pStatus) || !bKeyOfValue(value, pStatus)) return false;
  if (m_tree.nGetCount() == 0) return true;
  // The position counts even when the key is missing, so that later relative seeks start from its
  // neighbour.
  m_bPositioned = true;
  if (!m_tree.pFind(m_pKey.get(), CBTree::kFindExact)) {
    // The nearest key above, or the end when there is none.
    const void *pKey = m_tree.pGetCurrentKey();
    // The failed search may have stopped on a smaller key; one step up gives the nearest larger
    // one, and the flag lets that step run onto the end.
    if (pKey && std::memcmp(pKey, m_pKey.get(), size_t(m_nKeySize)) < 0)
      m_tree.bMove(1, nullptr, CBTree::kMoveAllowEnd);
    return true;
  }
  *pbFound = true;
  const int32_t nValues = m_tree.nGetCurrentValueCount();
  CRecord *pRecord = m_pKeyItem->pGetRecord();
  const CRowData *pCurrent = pRecord ? pRecord->pGetCurrentRow() : nullptr;
  if (nValues <= 1 || !pCurrent) return true;
  // Among the key's rows the one the record holds, within count steps.
  const int32_t nSteps = nCount < nValues - 1 ? nCount : nValues - 1;
  for (int32_t i = 0; i <= nSteps; ++i) {
    const void *pData = m_tree.pGetCurrentData();
    if (!pData) break;
    CErrorStatus status;
    // Returning here leaves the cursor on the matching row.
    if (m_pCache->bRowEquals(nReadRow(pData), *pCurrent, &status)) return true;
    if (!status.bIsEmpty()) {
      if (pStatus) pStatus->TakeFrom(status);
      return false;
    }
    if (i == nSteps || !m_tree.bMove(1, nullptr, 0)) break;
  }
  // None of them: the key's first row.
  m_tree.pFind(m_pKey.get(), CBTree::kFindExact);
  return true;
}

// ---- CMemoryIndexSorted ----

CMemoryIndexSorted::~CMemoryIndexSorted() = default;

// Compares the common length first and puts the shorter key in front when that part is equal, so
// "ab" comes before "abc".
int CMemoryIndexSorted::nCompareKeys(const SKey &a, const SKey &b) {
  const int32_t nShorter = a.nLength < b.nLength ? a.nLength : b.nLength;
  // Wide text is compared by 16-bit units, because on a little-endian machine the byte order would
  // put 0x0100 before 0x0061. The copies avoid relying on the alignment of the buffers.
  if (a.bWide && b.bWide) {
    for (int32_t i = 0; i + 1 < nShorter; i += 2) {
      uint16_t nA, nB;
      std::memcpy(&nA, a.pBytes + i, 2);
      std::memcpy(&nB, b.pBytes + i, 2);
      if (nA != nB) return nA < nB ? -1 : 1;
    }
  } else if (nShorter > 0) {
    const int n = std::memcmp(a.pBytes, b.pBytes, size_t(nShorter));
    if (n != 0) return n < 0 ? -1 : 1;
  }
  return a.nLength == b.nLength ? 0 : (a.nLength < b.nLength ? -1 : 1);
}

// The key only points into the held value, which must stay alive and unchanged while the key is
// used. NULL, untyped and empty values all give length 0 and so form one group.
bool CMemoryIndexSorted::bKeyBytes(const CTypedValue &held, SKey &key) {
  key = SKey();
  if (held.bIsNull() || held.bIsUntyped()) return true;
  const void *pData = nullptr;
  int nLength = 0;
  if (held.pValue()->nGetData(&pData) != 0 || held.pValue()->nGetDataSizeNoTerm(&nLength) != 0 || nLength < 0)
    return false;
  key.pBytes = static_cast<const uint8_t *>(pData);
  key.nLength = pData ? nLength : 0;
  key.bWide = bIsWideHostType(held.nGetType());
  return true;
}

// Works on a copy in held, converted to the key item's type when needed, so that it compares with
// the keys read from rows and the caller's value stays as it was.
bool CMemoryIndexSorted::bKeyOfValue(const CTypedValue &value, CTypedValue &held, SKey &key,
                                     CErrorStatus *pStatus) {
  held = value;
  const int nType = m_pKeyItem->nGetHostType();
  const bool bNull = held.bIsNull() || held.bIsUntyped();
  if (!bNull && held.nGetType() != nType && held.nConvertTo(nType) >= abi::kHostFailureFloor) return bNoKey(pStatus);
  return bKeyBytes(held, key) || bNoKey(pStatus);
}

bool CMemoryIndexSorted::bKeyOfRow(int32_t nRow, CTypedValue &held, SKey &key, CErrorStatus *pStatus) {
  // The memo's index is looked up on first need and kept for later rows.
  if (m_nValueIndex < 0) {
    m_nValueIndex = nMemoValueIndex(m_pKeyItem.get(), pStatus);
    if (m_nValueIndex < 0) return false;
  }
  if (!bLoadRow(nRow, pStatus) || !bReadKeyOfRow(*m_pRow, m_pKeyItem.get(), m_nValueIndex, held, pStatus))
    return false;
  return bKeyBytes(held, key) || bNoKey(pStatus);
}

// Binary search for the first entry not below the key or, with bUpper, the first one above it; -1
// on failure. With keys empty, empty, b, b, d m_nEmptyEnd is 1: b gives 2 as lower and 4 as upper
// bound, while an empty key gives 0 and 2 without reading a row.
int32_t CMemoryIndexSorted::nBound(const SKey &key, bool bUpper, CErrorStatus *pStatus) {
  if (key.nLength == 0) return bUpper ? m_nEmptyEnd + 1 : 0;
  int32_t nLow = m_nEmptyEnd + 1;
  int32_t nHigh = m_rows.nGetCount();
  while (nLow < nHigh) {
    const int32_t nMid = nLow + (nHigh - nLow) / 2;
    SKey probe;
    // Each probe overwrites m_probe and m_pRow, so the key passed in must not point into m_probe.
    if (!bKeyOfRow(nRowAt(nMid), m_probe, probe, pStatus)) return -1;
    const int nOrder = nCompareKeys(probe, key);
    if (nOrder < 0 || (bUpper && nOrder == 0)) {
      nLow = nMid + 1;
    } else {
      nHigh = nMid;
    }
  }
  return nLow;
}

// A plain walk by row number, which finds the row even when its value no longer matches the place
// where it was sorted in.
int32_t CMemoryIndexSorted::nFindRow(int32_t nRow) const {
  for (int32_t i = 0; i < m_rows.nGetCount(); ++i)
    if (nRowAt(i) == nRow) return i;
  return -1;
}

bool CMemoryIndexSorted::bBuild(CErrorStatus *pStatus) {
  if (!m_pKeyItem || !m_pCache) return false;
  m_rows.DropTail(m_rows.nGetCount());
  m_nCurrent = -1;
  // This is the position of the last empty key, so -1 means there are none.
  m_nEmptyEnd = -1;
  m_bCurrentRemoved = false;
  return bAddLiveRows([&](int32_t n) { return bAddRow(n, nullptr, pStatus); });
}

bool CMemoryIndexSorted::bAddRow(int32_t nRow, const CTypedValue *pValue, CErrorStatus *pStatus) {
  CTypedValue held;
  SKey key;
  if (!(pValue ? bKeyOfValue(*pValue, held, key, pStatus) : bKeyOfRow(nRow, held, key, pStatus))) return false;
  // The upper bound puts a new row behind those with the same key, so equal keys keep the order in
  // which they were added.
  const int32_t nAt = nBound(key, true, pStatus);
  if (nAt < 0) return false;
  if (!m_rows.InsertAt(&nRow, nAt)) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (key.nLength == 0) ++m_nEmptyEnd;
  // An insertion at or before the current position pushes the current row down: current 3 with an
  // insertion at 3 becomes 4.
  if (m_nCurrent >= 0 && nAt <= m_nCurrent) ++m_nCurrent;
  return true;
}

bool CMemoryIndexSorted::bRemoveRow(int32_t nRow, const CTypedValue *, CErrorStatus *) {
  const int32_t nAt = nFindRow(nRow);
  if (nAt < 0) return true;
  m_rows.nRemoveAt(nAt);
  // The empty keys lead: one fewer of them when an empty-key row goes.
  if (nAt <= m_nEmptyEnd) --m_nEmptyEnd;
  if (nAt < m_nCurrent) {
    --m_nCurrent;
  } else if (nAt == m_nCurrent) {
    // The slot number is kept as a starting point for relative seeks, while the flag makes
    // nGetCurrentRow answer -1 instead of the row that slid into the slot.
    m_bCurrentRemoved = true;
  }
  return true;
}

// Walks back from nAt through the rows with the same key and counts those with equal contents. Its
// own key lives in a local value, since the probes overwrite m_probe.
int32_t CMemoryIndexSorted::nCountEqualBefore(int32_t nAt, CErrorStatus *pStatus) {
  CTypedValue held;
  SKey key;
  if (!bKeyOfRow(nRowAt(nAt), held, key, pStatus)) return -1;
  // The row itself, kept apart from the probes that reload m_pRow.
  RowDataPtr row(m_pRow ? m_pRow->pCopy(kRowAll, pStatus) : nullptr);
  if (!row) return -1;
  int32_t nEqual = 0;
  for (int32_t i = nAt - 1; i >= 0; --i) {
    SKey probe;
    if (!bKeyOfRow(nRowAt(i), m_probe, probe, pStatus)) return -1;
    // Equal keys lie side by side, so the first different one ends the count.
    if (nCompareKeys(probe, key) != 0) break;
    CErrorStatus status;
    if (m_pCache->bRowEquals(nRowAt(i), *row, &status)) {
      ++nEqual;
    } else if (!status.bIsEmpty()) {
      if (pStatus) pStatus->TakeFrom(status);
      return -1;
    }
  }
  return nEqual;
}

// The target is computed in 64 bits and checked against the row count before m_nCurrent changes,
// so a seek that cannot be made keeps the old position.
int32_t CMemoryIndexSorted::nSeek(int32_t nKind, int32_t nCount, int32_t *pnRow, int32_t *pnEqual,
                                  CErrorStatus *pStatus) {
  int32_t nIgnored = 0;
  if (!pnRow) pnRow = &nIgnored;
  *pnRow = -1;
  if (pnEqual) *pnEqual = 0;
  const int32_t nRows = m_rows.nGetCount();
  if (nRows == 0) return 1;
  int64_t nTarget = -1;
  if (nKind == kSeekFirst || nKind == kSeekLast) {
    int32_t nStart = nKind == kSeekFirst ? 0 : nRows - 1;
    if (bHasBound()) {
      CTypedValue held;
      SKey key;
      if (!bKeyOfValue(m_pOwner->GetKeyBound(), held, key, pStatus)) return 0;
      // The first entry at or above the bound, or the last at or below it.
      nStart = nBound(key, nKind == kSeekLast, pStatus);
      if (nStart < 0) return 0;
      // The upper bound is one past the last entry at or below the key. If there is no such entry
      // the start becomes -1, and a count of 1 then falls out of range.
      if (nKind == kSeekLast) --nStart;
    }
    // Count 1 is the start entry itself: in five rows without a bound, a last seek with count 2
    // gives 4 - 2 + 1 = 3.
    nTarget = nKind == kSeekFirst ? int64_t(nStart) + nCount - 1 : int64_t(nStart) - nCount + 1;
  } else if (nKind == kSeekForward || nKind == kSeekBackward) {
    if (m_nCurrent < 0 || nCount < 0) return 1;
    nTarget = nKind == kSeekForward ? int64_t(m_nCurrent) + nCount : int64_t(m_nCurrent) - nCount;
  } else {
    *pnRow = nGetCurrentRow();
    return 1;
  }
  if (nTarget < 0 || nTarget >= nRows) return 1;
  m_nCurrent = static_cast<int32_t>(nTarget);
  m_bCurrentRemoved = false;
  *pnRow = nRowAt(m_nCurrent);
  if (pnEqual) {
    const int32_t nEqual = nCountEqualBefore(m_nCurrent, pStatus);
    if (nEqual < 0) return 0;
    *pnEqual = nEqual;
  }
  return 1;
}

int32_t CMemoryIndexSorted::nGetCurrentRow() {
  // The position can equal the row count after bLocateRow has stopped at the end, and then there
  // is no current row.
  if (m_bCurrentRemoved || m_nCurrent < 0 || m_nCurrent >= m_rows.nGetCount()) return -1;
  return nRowAt(m_nCurrent);
}

bool CMemoryIndexSorted::bLocateRow(int32_t nRow, int32_t, bool *pbFound, CErrorStatus *pStatus) {
  bool bIgnored = false;
  if (!pbFound) pbFound = &bIgnored;
  *pbFound = false;
  if (nRow >= 0) {
    // A row that is not in the index leaves the position untouched.
    const int32_t nAt = nFindRow(nRow);
    if (nAt >= 0) {
      m_nCurrent = nAt;
      m_bCurrentRemoved = false;
      *pbFound = true;
    }
    return true;
  }
  CTypedValue value;
  CTypedValue held;
  SKey key;
  if (!m_pKeyItem->bGetValue(value, pStatus) || !bKeyOfValue(value, held, key, pStatus)) return false;
  // One search serves both outcomes, since an equal entry can only stand just before the upper
  // bound. With keys b, b, d the bound is 2 for b and for c: b is found at 1, while c is not found
  // and the position becomes 2, on d.
  const int32_t nAbove = nBound(key, true, pStatus);
  if (nAbove < 0) return false;
  // The last equal entry, else the insertion point (the end when none).
  int32_t nAt = nAbove;
  if (nAbove > 0) {
    SKey probe;
    if (!bKeyOfRow(nRowAt(nAbove - 1), m_probe, probe, pStatus)) return false;
    if (nCompareKeys(probe, key) == 0) {
      nAt = nAbove - 1;
      *pbFound = true;
    }
  }
  m_nCurrent = nAt;
  m_bCurrentRemoved = false;
  return true;
}

}  // namespace rurir
