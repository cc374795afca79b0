// CTString: owned UTF-16 text in an exactly sized block from the module allocator.
// Any source may point into the string's own text: such copies go through a new
// block, never through the block being resized. Not thread-safe.
#include "foundation/TString.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "platform/Memory.h"
#include "platform/WideFormat.h"
#include "platform/WideLength.h"

namespace rurir {

const char16_t CTString::kEmptyText[1] = {0};

namespace {

int64_t nUnitsLength(const char16_t *p) { return static_cast<int64_t>(platform::nWideLength(p)); }

// Length of at most nMax units, stopping at a 0.
int64_t nUnitsLengthMax(const char16_t *p, int64_t nMax) {
  int64_t n = 0;
  while (n < nMax && p[n] != 0) ++n;
  return n;
}

[[noreturn]] void ThrowNoMemory() { throw std::bad_alloc(); }

// A block for n characters and the terminator, resized from pOld (null: new).
// On failure pOld stays valid and std::bad_alloc is thrown.
char16_t *pResizeBlock(char16_t *pOld, int64_t n) {
  if (n < 0 || n > kTStringMaxLength) ThrowNoMemory();
  void *p = platform::MemRealloc(pOld, static_cast<size_t>(n + 1) * sizeof(char16_t));
  if (p == nullptr) ThrowNoMemory();
  return static_cast<char16_t *>(p);
}

char16_t *pNewBlock(int64_t n) { return pResizeBlock(nullptr, n); }

}  // namespace

// ---- construction and assignment ----------------------------------------------

CTString::CTString(const char16_t *pszText) { Set(pszText); }

CTString::CTString(const CTString &other) { Set(other.m_pText); }

CTString::CTString(const char16_t *pText, int n) { SetMax(pText, n); }

CTString::CTString(CFormatTag, const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  try {
    FormatV(pszFormat, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

CTString::~CTString() { platform::MemFree(m_pText); }

CTString &CTString::operator=(CTString &&other) noexcept {
  MoveFrom(other);
  return *this;
}

bool CTString::bPointsIntoText(const char16_t *p) const {
  if (m_pText == nullptr || p == nullptr) return false;
  // Compared as addresses: p may belong to any other object.
  const auto nAt = reinterpret_cast<uintptr_t>(p);
  const auto nBegin = reinterpret_cast<uintptr_t>(m_pText);
  const auto nEnd = reinterpret_cast<uintptr_t>(m_pText + nUnitsLength(m_pText) + 1);
  return nAt >= nBegin && nAt < nEnd;
}

void CTString::AssignUnits(const char16_t *pText, int64_t n) {
  if (n > kTStringMaxLength) ThrowNoMemory();
  if (bPointsIntoText(pText)) {
    // The source lives in the block about to change: copy out first.
    char16_t *pNew = pNewBlock(n);
    std::memcpy(pNew, pText, static_cast<size_t>(n) * sizeof(char16_t));
    pNew[n] = 0;
    platform::MemFree(m_pText);
    m_pText = pNew;
    return;
  }
  m_pText = pResizeBlock(m_pText, n);
  if (n > 0) std::memcpy(m_pText, pText, static_cast<size_t>(n) * sizeof(char16_t));
  m_pText[n] = 0;
}

void CTString::Set(const char16_t *pszText) {
  if (pszText == nullptr || pszText[0] == 0) {
    Empty();
    return;
  }
  if (pszText == m_pText) return;
  const int64_t n = nUnitsLength(pszText);
  if (m_pText != nullptr && !bPointsIntoText(pszText) && nUnitsLength(m_pText) == n) {
    std::memcpy(m_pText, pszText, static_cast<size_t>(n) * sizeof(char16_t));
    return;
  }
  AssignUnits(pszText, n);
}

void CTString::SetString(const CTString &other) {
  if (&other == this) return;
  Set(other.m_pText);
}

void CTString::SetChar(char16_t ch) {
  if (ch == 0) {
    Empty();
    return;
  }
  AssignUnits(&ch, 1);
}

void CTString::SetN(const char16_t *pText, int n) {
  if (pText == nullptr) {
    Empty();
    return;
  }
  AssignUnits(pText, n < 0 ? 0 : n);
}

void CTString::SetMax(const char16_t *pText, int n) {
  if (pText == nullptr) {
    Empty();
    return;
  }
  AssignUnits(pText, n <= 0 ? 0 : nUnitsLengthMax(pText, n));
}

void CTString::SetFromAnsi(const char *pszText) {
  if (pszText == nullptr || pszText[0] == 0) {
    Empty();
    return;
  }
  const int64_t n = static_cast<int64_t>(std::strlen(pszText));
  if (n > kTStringMaxLength) ThrowNoMemory();
  char16_t *pNew = pNewBlock(n);
  for (int64_t i = 0; i < n; ++i) pNew[i] = Cp1252ToUnicode(static_cast<uint8_t>(pszText[i]));
  pNew[n] = 0;
  platform::MemFree(m_pText);
  m_pText = pNew;
}

bool CTString::bTryReserve(int64_t n) {
  if (n < 0 || n > kTStringMaxLength) return false;
  const int64_t nOld = m_pText ? nUnitsLength(m_pText) : 0;
  void *p = platform::MemRealloc(m_pText, static_cast<size_t>(n + 1) * sizeof(char16_t));
  if (p == nullptr) return false;
  m_pText = static_cast<char16_t *>(p);
  m_pText[nOld < n ? nOld : n] = 0;
  return true;
}

void CTString::Reserve(int n) {
  if (!bTryReserve(n)) ThrowNoMemory();
}

void CTString::Empty() {
  platform::MemFree(m_pText);
  m_pText = nullptr;
}

void CTString::MoveFrom(CTString &other) noexcept {
  if (&other == this) return;
  platform::MemFree(m_pText);
  m_pText = other.m_pText;
  other.m_pText = nullptr;
}

void CTString::Swap(CTString &other) noexcept {
  char16_t *p = m_pText;
  m_pText = other.m_pText;
  other.m_pText = p;
}

// ---- appending ---------------------------------------------------------------------

void CTString::AppendUnits(const char16_t *pText, int64_t n) {
  if (n <= 0) return;
  const int64_t nOld = m_pText ? nUnitsLength(m_pText) : 0;
  if (nOld + n > kTStringMaxLength) ThrowNoMemory();
  // A source in the own text is found again at its offset after the resize
  // (realloc keeps the content).
  const bool bOwn = bPointsIntoText(pText);
  const ptrdiff_t nOffset = bOwn ? pText - m_pText : 0;
  m_pText = pResizeBlock(m_pText, nOld + n);
  const char16_t *pSource = bOwn ? m_pText + nOffset : pText;
  std::memmove(m_pText + nOld, pSource, static_cast<size_t>(n) * sizeof(char16_t));
  m_pText[nOld + n] = 0;
}

void CTString::Append(const char16_t *pszText) {
  if (pszText == nullptr || pszText[0] == 0) return;
  AppendUnits(pszText, nUnitsLength(pszText));
}

void CTString::AppendN(const char16_t *pText, int n) {
  if (pText == nullptr || n <= 0) return;
  int64_t nCount = n;
  if (pText[nCount - 1] == 0) --nCount;
  if (bIsEmpty()) {
    SetN(pText, static_cast<int>(nCount));
    return;
  }
  AppendUnits(pText, nCount);
}

void CTString::AppendChar(char16_t ch) {
  if (bIsEmpty()) {
    SetChar(ch);
    return;
  }
  if (ch == 0) return;
  AppendUnits(&ch, 1);
}

void CTString::AppendString(const CTString &other) {
  if (other.bIsEmpty()) return;
  AppendUnits(other.m_pText, nUnitsLength(other.m_pText));
}

// ---- queries ---------------------------------------------------------------------

int CTString::nGetLength() const {
  return m_pText ? static_cast<int>(nUnitsLength(m_pText)) : 0;
}

char16_t CTString::GetAt(int nIndex) const {
  if (m_pText == nullptr || nIndex < 0 || nIndex >= nGetLength()) return 0;
  return m_pText[nIndex];
}

bool CTString::bEqual(const char16_t *pszText) const {
  const char16_t *p = pszGet();
  const char16_t *q = pszText ? pszText : kEmptyText;
  while (*p != 0 && *p == *q) {
    ++p;
    ++q;
  }
  return *p == *q;
}

bool CTString::bEqualNoCase(const char16_t *pszText) const {
  const bool bOtherEmpty = pszText == nullptr || pszText[0] == 0;
  if (bIsEmpty() || bOtherEmpty) return bIsEmpty() && bOtherEmpty;
  return nHostCompareNoCase(m_pText, pszText) == 0;
}

int CTString::nFindChar(char16_t ch, int nStart) const {
  if (m_pText == nullptr || nStart < 0) return -1;
  const int64_t nLength = nUnitsLength(m_pText);
  for (int64_t i = nStart; i < nLength; ++i)
    if (m_pText[i] == ch) return static_cast<int>(i);
  return -1;
}

int CTString::nFindN(const char16_t *pText, int n, int nStart) const {
  if (m_pText == nullptr || pText == nullptr || n <= 0 || nStart < 0) return -1;
  const int64_t nLength = nUnitsLength(m_pText);
  if (int64_t(nStart) + n > nLength) return -1;
  const size_t nBytes = static_cast<size_t>(n) * sizeof(char16_t);
  for (int64_t i = nStart; i + n <= nLength; ++i)
    if (m_pText[i] == pText[0] && std::memcmp(m_pText + i, pText, nBytes) == 0)
      return static_cast<int>(i);
  return -1;
}

int CTString::nFind(const char16_t *pszText, int nStart) const {
  if (pszText == nullptr || bIsEmpty() || nStart < 0) return -1;
  // The empty text occurs at every place: first at the start.
  if (pszText[0] == 0) return nStart <= nGetLength() ? nStart : -1;
  const int64_t n = nUnitsLength(pszText);
  if (n > kTStringMaxLength) return -1;
  return nFindN(pszText, static_cast<int>(n), nStart);
}

int CTString::nCountDots() const {
  int n = 0;
  for (const char16_t *p = pszGet(); *p != 0; ++p)
    if (*p == u'.') ++n;
  return n;
}

void CTString::Mid(CTString &out, int nStart, int nCount) const {
  const int nLength = nGetLength();
  if (nLength == 0 || nStart < 0 || nStart >= nLength || nCount <= 0) {
    out.Empty();
    return;
  }
  const int64_t nTake = std::min<int64_t>(nCount, int64_t(nLength) - nStart);
  out.AssignUnits(m_pText + nStart, nTake);
}

void CTString::MidFrom(CTString &out, int nStart) const {
  const int nLength = nGetLength();
  if (nStart < 0 || nStart >= nLength) {
    out.Empty();
    return;
  }
  out.AssignUnits(m_pText + nStart, int64_t(nLength) - nStart);
}

void CTString::Left(CTString &out) const {
  if (bIsEmpty()) {
    out.Empty();
    return;
  }
  out.AssignUnits(m_pText, nUnitsLengthMax(m_pText, 10));
}

// ---- changes in place ----------------------------------------------------------------

void CTString::Truncate(int n) {
  if (m_pText == nullptr || n < 0 || n > nGetLength()) return;
  m_pText[n] = 0;
}

void CTString::TrimRight() {
  if (m_pText == nullptr) return;
  int64_t n = nUnitsLength(m_pText);
  while (n > 0 && m_pText[n - 1] == u' ') --n;
  m_pText[n] = 0;
}

void CTString::Delete(int nIndex, int nCount) {
  if (m_pText == nullptr || nIndex < 0 || nCount <= 0) return;
  const int64_t nLength = nUnitsLength(m_pText);
  if (nIndex >= nLength) return;
  const int64_t nTake = std::min<int64_t>(nCount, nLength - nIndex);
  // The tail with its terminator moves down.
  std::memmove(m_pText + nIndex, m_pText + nIndex + nTake,
               static_cast<size_t>(nLength - nIndex - nTake + 1) * sizeof(char16_t));
}

void CTString::MakeUpper() {
  if (bIsEmpty()) return;
  HostMakeUpper(m_pText);
}

void CTString::MakeLower() {
  if (bIsEmpty()) return;
  HostMakeLower(m_pText);
}

void CTString::Format(const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  try {
    FormatV(pszFormat, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void CTString::FormatV(const char16_t *pszFormat, va_list args) {
  // Into a new block: an argument may be this string's own text.
  va_list estimate;
  va_copy(estimate, args);
  const int64_t nEstimate = nFormatLength(pszFormat, estimate);
  va_end(estimate);
  if (nEstimate < 0 || nEstimate > kTStringMaxLength) ThrowNoMemory();
  char16_t *pNew = pNewBlock(nEstimate);
  va_list format;
  va_copy(format, args);
  const int64_t nWritten = platform::nFormatWideV(pNew, static_cast<size_t>(nEstimate) + 1,
                                                  pszFormat, format);
  va_end(format);
  int64_t nLength = nWritten < 0 ? 0 : std::min(nWritten, nEstimate);
  pNew[nLength] = 0;
  platform::MemFree(m_pText);
  m_pText = nullptr;
  if (nLength == 0) {
    platform::MemFree(pNew);
    return;
  }
  // Fit the block to the text (the estimate is generous).
  void *pFit = platform::MemRealloc(pNew, static_cast<size_t>(nLength + 1) * sizeof(char16_t));
  m_pText = pFit ? static_cast<char16_t *>(pFit) : pNew;
}

// ---- fields -------------------------------------------------------------------------

bool CTString::bFindToken(int n, const char16_t *pszSeparator, int &nStart, int &nLength) const {
  nStart = 0;
  nLength = 0;
  if (m_pText == nullptr || n < 0) return false;
  const int64_t nSep = pszSeparator ? nUnitsLength(pszSeparator) : 0;
  const int64_t nText = nUnitsLength(m_pText);
  // Finds the next separator at or after nFrom; nText when none. An empty
  // separator (a caller's error) is never found: the whole text is one field.
  auto nNextSeparator = [&](int64_t nFrom) -> int64_t {
    if (nSep == 0) return nText;
    for (int64_t i = nFrom; i + nSep <= nText; ++i)
      if (m_pText[i] == pszSeparator[0] &&
          std::memcmp(m_pText + i, pszSeparator, static_cast<size_t>(nSep) * 2) == 0)
        return i;
    return nText;
  };
  int64_t nPlace = 0;
  for (int nField = 0; nField < n; ++nField) {
    const int64_t nAt = nNextSeparator(nPlace);
    if (nAt >= nText) return false;
    nPlace = nAt + nSep;
  }
  const int64_t nEnd = nNextSeparator(nPlace);
  nStart = static_cast<int>(nPlace);
  nLength = static_cast<int>(nEnd - nPlace);
  return true;
}

bool CTString::bGetToken(int n, const char16_t *pszSeparator, CTString &out) const {
  int nStart = 0;
  int nLength = 0;
  if (!bFindToken(n, pszSeparator, nStart, nLength)) return false;
  out.SetMax(m_pText + nStart, nLength);
  return true;
}

bool CTString::bFindDotPart(int n, int &nStart, int &nLength) const {
  if (bIsEmpty()) {
    nStart = 0;
    nLength = 0;
    return false;
  }
  return bFindToken(n, u".", nStart, nLength);
}

bool CTString::bGetDotPart(int n, CTString &out) const {
  int nStart = 0;
  int nLength = 0;
  if (!bFindDotPart(n, nStart, nLength)) return false;
  out.SetMax(m_pText + nStart, nLength);
  return true;
}

bool CTString::bSetToHostExeName() { return bGetHostExeName(*this); }

}  // namespace rurir
