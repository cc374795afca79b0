// CStringList: owned CTString entries (each a heap object of the list) on a
// dynamic array of pointers, and the line sort of catalog texts.
// Not a general container: entries are created and destroyed only here.
#include "foundation/StringList.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/TextUtils.h"
#include "platform/Memory.h"
#include "platform/WideLength.h"

namespace rurir {

namespace {

constexpr int kStringListGrowStep = 20;

// Entries come from the module allocator like the array itself. Throws
// std::bad_alloc when the text copy fails; null when the object cannot be had.
CTString *pNewEntry() {
  void *p = platform::MemAlloc(sizeof(CTString));
  if (p == nullptr) return nullptr;
  return new (p) CTString();
}

void DeleteEntry(CTString *pEntry) {
  if (pEntry == nullptr) return;
  pEntry->~CTString();
  platform::MemFree(pEntry);
}

// Owns a new entry until the array has taken it.
struct EntryDeleter {
  void operator()(CTString *pEntry) const noexcept { DeleteEntry(pEntry); }
};
using EntryPtr = std::unique_ptr<CTString, EntryDeleter>;

bool bOrdinalLess(const CTString *pA, const CTString *pB) {
  const char16_t *a = pA->pszGet();
  const char16_t *b = pB->pszGet();
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a < *b;  // char16_t: unsigned code units
}

}  // namespace

CStringList::CStringList() : CDynArray(sizeof(CTString *), kStringListGrowStep) {}

CStringList::~CStringList() { RemoveAll(); }

bool CStringList::bAppendEntry(CTString *pEntry) { return Append(&pEntry); }

bool CStringList::bInsertEntry(CTString *pEntry, int nIndex) { return InsertAt(&pEntry, nIndex); }

bool CStringList::AddList(const CStringList &other) {
  // By index and up to the count at the start: other may be this list.
  const int nCount = other.nGetCount();
  for (int i = 0; i < nCount; ++i)
    if (!AddString(*other.pEntryAt(i))) return false;
  return true;
}

bool CStringList::Add(const char16_t *pszText) {
  EntryPtr entry(pNewEntry());
  if (entry == nullptr) return false;
  entry->Set(pszText);
  if (!bAppendEntry(entry.get())) return false;
  (void)entry.release();
  return true;
}

bool CStringList::AddString(const CTString &sText) { return Add(sText.pszGet()); }

bool CStringList::Insert(const char16_t *pszText, int nIndex) {
  if (nIndex < 0 || nIndex > m_nCount) return false;
  EntryPtr entry(pNewEntry());
  if (entry == nullptr) return false;
  entry->Set(pszText);
  if (!bInsertEntry(entry.get(), nIndex)) return false;
  (void)entry.release();
  return true;
}

bool CStringList::InsertString(const CTString &sText, int nIndex) {
  return Insert(sText.pszGet(), nIndex);
}

void CStringList::SetAt(const char16_t *pszText, int nIndex) {
  assert(nIndex >= 0 && nIndex < m_nCount);
  if (nIndex < 0 || nIndex >= m_nCount) return;
  // The new entry first: the text may be the old entry's own.
  EntryPtr entry(pNewEntry());
  if (entry == nullptr) throw std::bad_alloc();
  entry->Set(pszText);
  CTString *pOld = pEntryAt(nIndex);
  CTString *pNew = entry.release();
  CDynArray::SetAt(&pNew, nIndex);
  DeleteEntry(pOld);
}

void CStringList::SetAtString(const CTString &sText, int nIndex) { SetAt(sText.pszGet(), nIndex); }

void CStringList::RemoveAt(int nIndex) {
  assert(nIndex >= 0 && nIndex < m_nCount);
  if (nIndex < 0 || nIndex >= m_nCount) return;
  CTString *pOld = pEntryAt(nIndex);
  nRemoveAt(nIndex);
  DeleteEntry(pOld);
}

void CStringList::RemoveAll() { RemoveLast(m_nCount); }

void CStringList::RemoveLast(int n) {
  if (n > m_nCount) n = m_nCount;
  for (; n > 0; --n) {
    CTString *pOld = pEntryAt(m_nCount - 1);
    DropTail(1);
    DeleteEntry(pOld);
  }
}

CTString &CStringList::GetAt(int nIndex) const {
  assert(nIndex >= 0 && nIndex < m_nCount);
  if (nIndex < 0 || nIndex >= m_nCount) {
    // Release builds answer an empty text of the calling thread, emptied on
    // every such call, instead of reading past the array.
    thread_local CTString tlsOutside;
    tlsOutside.Empty();
    return tlsOutside;
  }
  return *pEntryAt(nIndex);
}

int CStringList::nFind(const char16_t *pszText, bool bExact, int nStart) const {
  if (nStart < 0) return -1;
  const char16_t *pszWanted = pszText ? pszText : CTString::kEmptyText;
  for (int i = nStart; i < m_nCount; ++i) {
    const CTString &sEntry = *pEntryAt(i);
    if (bExact ? sEntry.bEqual(pszWanted) : sEntry.bEqualNoCase(pszWanted)) return i;
  }
  return -1;
}

void CStringList::SortOrdinal() {
  auto **ppBegin = static_cast<CTString **>(m_pData);
  if (m_nCount < 2) return;
  std::sort(ppBegin, ppBegin + m_nCount, bOrdinalLess);
}

void CStringList::SortNoCase() {
  auto **ppBegin = static_cast<CTString **>(m_pData);
  if (m_nCount < 2) return;
  std::sort(ppBegin, ppBegin + m_nCount, [](const CTString *pA, const CTString *pB) {
    return nCompareNoCaseAZ(pA->pszGet(), pB->pszGet()) < 0;
  });
}

void CStringList::SortOrdinalDescending() {
  auto **ppBegin = static_cast<CTString **>(m_pData);
  if (m_nCount < 2) return;
  std::sort(ppBegin, ppBegin + m_nCount,
            [](const CTString *pA, const CTString *pB) { return bOrdinalLess(pB, pA); });
}

bool CStringList::bJoin(CTString &out, const char16_t *pszSeparator) const {
  if (m_nCount == 0) return true;
  const int64_t nSeparator = pszSeparator ? int64_t(platform::nWideLength(pszSeparator)) : 0;
  int64_t nTotal = nSeparator * (m_nCount - 1);
  for (int i = 0; i < m_nCount; ++i) {
    nTotal += pEntryAt(i)->nGetLength();
    if (nTotal > kTStringMaxLength) return false;
  }
  if (nTotal > kTStringMaxLength) return false;
  // Built aside and moved in at the end: out may be one of the entries.
  CTString sJoined;
  if (nTotal > 0) {
    if (!sJoined.bTryReserve(nTotal)) return false;
    char16_t *pAt = sJoined.pGetBuffer();
    for (int i = 0; i < m_nCount; ++i) {
      if (i > 0 && nSeparator > 0) {
        std::memcpy(pAt, pszSeparator, static_cast<size_t>(nSeparator) * sizeof(char16_t));
        pAt += nSeparator;
      }
      const CTString &sEntry = *pEntryAt(i);
      const int nLength = sEntry.nGetLength();
      std::memcpy(pAt, sEntry.pszGet(), static_cast<size_t>(nLength) * sizeof(char16_t));
      pAt += nLength;
    }
    *pAt = 0;
  }
  out.MoveFrom(sJoined);
  return true;
}

void CStringList::Split(const char16_t *pszText, const char16_t *pszSeparator) {
  CTString sText(pszText);
  SplitString(sText, pszSeparator);
}

void CStringList::SplitString(const CTString &sText, const char16_t *pszSeparator) {
  assert(pszSeparator != nullptr && pszSeparator[0] != 0 && "empty separator");
  for (int i = 0; i < m_nCount; ++i) {
    if (pEntryAt(i) == &sText) {
      // The text is about to be destroyed with the list's entries.
      CTString sCopy(sText);
      SplitString(sCopy, pszSeparator);
      return;
    }
  }
  // The separator too may be an entry's text.
  const CTString sSeparator(pszSeparator);
  RemoveAll();
  // A null string has no field; an empty text in a block has one.
  if (!sText.bHasBlock()) return;
  SplitUnits(sText.pszGet(), sText.nGetLength(), sSeparator.pszGet());
}

void CStringList::SplitUnits(const char16_t *pText, int64_t nLength, const char16_t *pszSeparator) {
  const int64_t nSeparator = pszSeparator ? int64_t(platform::nWideLength(pszSeparator)) : 0;
  const size_t nSeparatorBytes = static_cast<size_t>(nSeparator) * sizeof(char16_t);
  // One pass: each field ends at the next separator after the previous one.
  int64_t nFieldStart = 0;
  int64_t i = 0;
  while (true) {
    int64_t nFieldEnd = nLength;
    if (nSeparator > 0) {
      for (; i + nSeparator <= nLength; ++i) {
        if (pText[i] == pszSeparator[0] &&
            (nSeparator == 1 || std::memcmp(pText + i, pszSeparator, nSeparatorBytes) == 0)) {
          nFieldEnd = i;
          break;
        }
      }
    }
    CTString sField;
    sField.SetN(pText + nFieldStart, static_cast<int>(nFieldEnd - nFieldStart));
    if (!AddTaking(sField)) return;
    if (nFieldEnd >= nLength) return;  // no separator: that was the last field
    nFieldStart = nFieldEnd + nSeparator;
    i = nFieldStart;
  }
}

bool CStringList::AddCopies(const char16_t *pszText, int n) {
  for (int i = 0; i < n; ++i)
    if (!Add(pszText)) return false;
  return true;
}

bool CStringList::AddN(const char16_t *pText, int n) {
  EntryPtr entry(pNewEntry());
  if (entry == nullptr) return false;
  entry->SetMax(pText, n);
  if (!bAppendEntry(entry.get())) return false;
  (void)entry.release();
  return true;
}

bool CStringList::AddTaking(CTString &sText) {
  EntryPtr entry(pNewEntry());
  if (entry == nullptr) return false;
  entry->Swap(sText);
  if (!bAppendEntry(entry.get())) {
    sText.Swap(*entry);  // the caller keeps its text
    return false;
  }
  (void)entry.release();
  return true;
}

void SortLines(CTString &out, const char16_t *pszText) {
  CStringList lines;
  lines.Split(pszText, u"\r\n");
  lines.SortNoCase();
  lines.bJoin(out, u"\r\n");
}

}  // namespace rurir
