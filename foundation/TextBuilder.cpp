// The text builders: fixed-step growth, appends, prepends, replacement and the
// code-page conversions straight into the block. Sizes are computed in 64 bits
// and refused past the limit; no operation reads from a block it has moved.
#include "foundation/TextBuilder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/ModuleAllocated.h"
#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "platform/CodePage.h"
#include "platform/Memory.h"
#include "platform/WideLength.h"

namespace rurir {

namespace {

// Keeps one growable block of units behind all the builders and writes text, numbers and converted
// bytes into it. Appends that need space ask pMakeRoom, which grows the block, then write behind
// the text and let Commit move the length and set the terminator. Growth may move the block, so a
// source lying inside it is found again by offset or copied beforehand. Searches and replacements
// share nNextMatch, and a replacement of a different length is built in a second builder and
// swapped in.
[[noreturn]] void ThrowNoMemory() { throw std::bad_alloc(); }

// Lengths stay in 64 bits here; callers compare them with a limit before they narrow them to int.
template <class TUnit>
int64_t nUnitsLength(const TUnit *p) {
  if constexpr (sizeof(TUnit) == sizeof(char16_t)) {
    return static_cast<int64_t>(platform::nWideLength(p));
  } else {
    return static_cast<int64_t>(std::strlen(p));
  }
}

// A private copy of units that lie in a block about to change (none for n <= 0).
template <class TUnit>
MemBlockPtr<TUnit> pCopyUnits(const TUnit *p, int64_t n) {
  if (n <= 0) return MemBlockPtr<TUnit>();
  MemBlockPtr<TUnit> copy = pAllocBlock<TUnit>(static_cast<size_t>(n));
  if (copy == nullptr) ThrowNoMemory();
  std::memcpy(copy.get(), p, static_cast<size_t>(n) * sizeof(TUnit));
  return copy;
}

// Decimal digits of v (with '-' when negative) into pOut, answers the count.
template <class TUnit>
int nDecimal(int64_t v, TUnit *pOut) {
  TUnit digits[24];
  int n = 0;
  // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude 2^63 does not fit
  // int64_t.
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    digits[n++] = static_cast<TUnit>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // The digits were produced lowest first, so they are read backwards: -305 is stored as 5, 0, 3
  // and comes out as "-305" with the answer 4. No terminator is written.
  int nOut = 0;
  if (v < 0) pOut[nOut++] = static_cast<TUnit>('-');
  while (n > 0) pOut[nOut++] = digits[--n];
  return nOut;
}

}  // namespace

template <class TUnit>
const TUnit TTextBuilder<TUnit>::kEmpty[1] = {0};

template <class TUnit>
TTextBuilder<TUnit>::TTextBuilder(int nGrowStep) : m_nGrowStep(nGrowStep < 1 ? 1 : nGrowStep) {}

// The builder is the sole owner of its block. Copying is deleted in the class, so two builders
// never free the same one.
template <class TUnit>
TTextBuilder<TUnit>::~TTextBuilder() {
  platform::MemFree(m_pData);
}

// Ownership of the blocks changes hands without copying text; a pointer taken earlier stays with
// its block, which now belongs to the other builder.
template <class TUnit>
void TTextBuilder<TUnit>::Swap(TTextBuilder &other) noexcept {
  std::swap(m_pData, other.m_pData);
  std::swap(m_nLength, other.m_nLength);
  std::swap(m_nCapacity, other.m_nCapacity);
  std::swap(m_nGrowStep, other.m_nGrowStep);
}

template <class TUnit>
bool TTextBuilder<TUnit>::bInBlock(const TUnit *p) const {
  if (m_pData == nullptr || p == nullptr) return false;
  // Compared as integers, because ordering pointers into unrelated objects has no defined result.
  const auto nAt = reinterpret_cast<uintptr_t>(p);
  const auto nBegin = reinterpret_cast<uintptr_t>(m_pData);
  // The range includes the terminator unit and the unused capacity, since all of it moves when the
  // block grows.
  const auto nEnd = reinterpret_cast<uintptr_t>(m_pData + m_nCapacity + 1);
  return nAt >= nBegin && nAt < nEnd;
}

template <class TUnit>
void TTextBuilder<TUnit>::Grow(int64_t n) {
  // A request below the length, even a negative one, would cut the text, so the length is the
  // least that is taken.
  if (n < m_nLength) n = m_nLength;
  if (n > kTextBuilderMaxUnits) ThrowNoMemory();
  // With a step of 1024, 1000 gives 1024 but 1024 gives 2048: an exact multiple moves on to the
  // next one.
  int64_t nCapacity = n + m_nGrowStep - (n % m_nGrowStep);
  // Near the limit the step is cut short; the need itself always fits.
  if (nCapacity > kTextBuilderMaxUnits) nCapacity = kTextBuilderMaxUnits;
  // The extra unit is for the terminator, which nCapacity does not count.
  void *p = platform::MemRealloc(m_pData, static_cast<size_t>(nCapacity + 1) * sizeof(TUnit));
  // Members are changed only after this test, so a failed growth leaves pointer, length and
  // capacity as they were.
  if (p == nullptr) ThrowNoMemory();
  m_pData = static_cast<TUnit *>(p);
  m_nCapacity = static_cast<int>(nCapacity);
  // Gives a first block its empty text, and puts back the terminator that Truncate to 0 leaves
  // out.
  m_pData[m_nLength] = 0;
}

// The answered pointer holds until the next growth. The length is unchanged until the caller
// reports through Commit how many units it really wrote.
template <class TUnit>
TUnit *TTextBuilder<TUnit>::pMakeRoom(int64_t nMore) {
  const int64_t nNeed = int64_t(m_nLength) + nMore;
  if (nMore < 0 || nNeed > kTextBuilderMaxUnits) ThrowNoMemory();
  // A missing block forces growth even for a need of 0, so the answer always points into a block.
  if (nNeed > m_nCapacity || m_pData == nullptr) Grow(nNeed);
  return m_pData + m_nLength;
}

// Relies on pMakeRoom having reserved at least n units; the terminator still fits when the text
// fills the capacity exactly.
template <class TUnit>
void TTextBuilder<TUnit>::Commit(int64_t n) {
  m_nLength += static_cast<int>(n);
  m_pData[m_nLength] = 0;
}

// The slow path of AppendN, taken when there is no block yet or too little room in it.
template <class TUnit>
void TTextBuilder<TUnit>::AppendGrowing(const TUnit *pText, int n) {
  // A source in the own block is found again at its offset after growth.
  const bool bOwn = bInBlock(pText);
  // Must be taken before pMakeRoom, after which the old address may be gone. Appending the two
  // units at offset 1 of "abc" reads them again at offset 1 of the new block and gives "abcbc".
  const ptrdiff_t nOffset = bOwn ? pText - m_pData : 0;
  TUnit *pTo = pMakeRoom(n);
  const TUnit *pFrom = bOwn ? m_pData + nOffset : pText;
  std::memmove(pTo, pFrom, static_cast<size_t>(n) * sizeof(TUnit));
  Commit(n);
}

template <class TUnit>
void TTextBuilder<TUnit>::Append(const TUnit *pszText) {
  // An empty source returns before any block is allocated.
  if (pszText == nullptr || pszText[0] == 0) return;
  const int64_t n = nUnitsLength(pszText);
  // Checked before the cast, so the length handed to AppendN fits an int.
  if (n > kTextBuilderMaxUnits) ThrowNoMemory();
  AppendN(pszText, static_cast<int>(n));
}

// When other is this builder, the length is passed by value before anything is written, so the
// text is doubled exactly once.
template <class TUnit>
void TTextBuilder<TUnit>::AppendBuilder(const TTextBuilder &other) {
  if (other.m_nLength == 0) return;
  AppendN(other.m_pData, other.m_nLength);
}

template <class TUnit>
void TTextBuilder<TUnit>::Truncate(int n) {
  if (n < 1) {
    // Only the length: the old characters stay, readers see the empty text.
    m_nLength = 0;
    return;
  }
  // A length above n proves that the block exists. A larger n never extends the text: length 5 and
  // n 7 stay at 5.
  if (n < m_nLength) {
    m_nLength = n;
    m_pData[n] = 0;
  }
}

template <class TUnit>
void TTextBuilder<TUnit>::Prepend(const TUnit *pText, int n) {
  if (pText == nullptr || n <= 0) return;
  // An empty builder may have no block, or one without a terminator after Truncate to 0, so the
  // shift below would have nothing valid to move.
  if (m_nLength == 0) {
    AppendN(pText, n);
    return;
  }
  // Moving the text up would overwrite a source taken from the block.
  const bool bOwn = bInBlock(pText);
  MemBlockPtr<TUnit> copy = pCopyUnits(pText, bOwn ? n : 0);
  const TUnit *pFrom = bOwn ? copy.get() : pText;
  // Called for the limit check and the growth only; the text goes to the front, so the answered
  // address is not used.
  pMakeRoom(n);
  // The terminator moves along. Putting "ab" before "cd" shifts 3 units from 0 to 2, then fills 0
  // and 1, giving "abcd".
  std::memmove(m_pData + n, m_pData, static_cast<size_t>(m_nLength + 1) * sizeof(TUnit));
  std::memcpy(m_pData, pFrom, static_cast<size_t>(n) * sizeof(TUnit));
  m_nLength += n;
}

template <class TUnit>
int64_t TTextBuilder<TUnit>::nNextMatch(const TUnit *pFind, int64_t nFind, int64_t nFrom,
                                        int32_t nCodePage, int64_t &nWalk) const {
  if (nFind <= 0 || nFrom < 0) return -1;
  const size_t nBytes = static_cast<size_t>(nFind) * sizeof(TUnit);
  bool bCharStarts = false;
  // Only 8-bit units can be halves of a double-byte character, so char16_t text takes the plain
  // scan.
  if constexpr (sizeof(TUnit) == 1) bCharStarts = platform::bIsDoubleByteCodePage(nCodePage);
  if (!bCharStarts) {
    // The whole find text must fit before the end: in 5 units a find text of 2 is last tried at 3.
    for (int64_t i = nFrom; i + nFind <= m_nLength; ++i)
      if (m_pData[i] == pFind[0] && std::memcmp(m_pData + i, pFind, nBytes) == 0) return i;
    return -1;
  }
  // Walk character by character from a known character start.
  int64_t i = nWalk <= nFrom ? nWalk : 0;
  while (i + nFind <= m_nLength) {
    // Characters before nFrom are stepped over to keep the character boundaries, but do not count
    // as matches.
    if (i >= nFrom && m_pData[i] == pFind[0] && std::memcmp(m_pData + i, pFind, nBytes) == 0) {
      nWalk = i;
      return i;
    }
    const bool bLead = platform::bIsLeadByte(nCodePage, static_cast<uint8_t>(m_pData[i]));
    // A lead byte skips its trail byte. In code page 932 the bytes 83 5C are one character, so a
    // search for 5C does not match at the second. A lead byte that ends the text counts as one.
    i += (bLead && i + 1 < m_nLength) ? 2 : 1;
  }
  nWalk = i;
  return -1;
}

template <class TUnit>
int TTextBuilder<TUnit>::nFindN(const TUnit *pText, int n, int nStart) const {
  // A start equal to the length is allowed; nothing fits there, so the search answers -1.
  if (m_nLength == 0 || pText == nullptr || n <= 0 || nStart < 0 || nStart > m_nLength) return -1;
  int64_t nWalk = 0;
  return static_cast<int>(nNextMatch(pText, n, nStart, 0, nWalk));
}

template <class TUnit>
int TTextBuilder<TUnit>::nFind(const TUnit *pszText, int nStart) const {
  // The empty builder is tested before the empty find text, so it answers -1 for that too.
  if (pszText == nullptr || m_nLength == 0 || nStart < 0 || nStart > m_nLength) return -1;
  // The empty text occurs at every place: first at the start.
  if (pszText[0] == 0) return nStart;
  const int64_t n = nUnitsLength(pszText);
  // Besides saving the search, this keeps the length within int for the cast.
  if (n > m_nLength) return -1;
  return nFindN(pszText, static_cast<int>(n), nStart);
}

template <class TUnit>
int TTextBuilder<TUnit>::nFindChar(TUnit ch, int nStart) const {
  if (m_nLength == 0 || nStart < 0 || nStart > m_nLength) return -1;
  for (int i = nStart; i < m_nLength; ++i)
    if (m_pData[i] == ch) return i;
  return -1;
}

template <class TUnit>
void TTextBuilder<TUnit>::ReplaceAll(const TUnit *pFind, int nFind, const TUnit *pReplacement,
                                     int nReplacement, int nStart) {
  ReplaceAllIn(pFind, nFind, pReplacement, nReplacement, nStart, 0);
}

template <class TUnit>
void TTextBuilder<TUnit>::ReplaceAllIn(const TUnit *pFind, int nFind, const TUnit *pReplacement,
                                       int nReplacement, int nStart, int32_t nCodePage) {
  if (pFind == nullptr || nFind <= 0 || m_nLength == 0 || nFind > m_nLength) return;
  if (nStart < 0 || nStart > m_nLength) return;
  // Without a replacement text the occurrences are simply removed.
  if (pReplacement == nullptr || nReplacement < 0) nReplacement = 0;
  // Find and replacement texts taken from the block are copied first.
  MemBlockPtr<TUnit> findCopy = pCopyUnits(pFind, bInBlock(pFind) ? nFind : 0);
  // The copies live until the method returns, so both texts stay unchanged while the block is
  // overwritten or exchanged.
  if (bInBlock(pFind)) pFind = findCopy.get();
  MemBlockPtr<TUnit> replacementCopy = pCopyUnits(pReplacement, bInBlock(pReplacement) ? nReplacement : 0);
  if (bInBlock(pReplacement)) pReplacement = replacementCopy.get();

  int64_t nWalk = 0;
  int64_t nAt = nNextMatch(pFind, nFind, nStart, nCodePage, nWalk);
  if (nAt < 0) return;
  const size_t nReplacementBytes = static_cast<size_t>(nReplacement) * sizeof(TUnit);
  // Equal lengths move nothing, so the text is overwritten in place without a new block. The
  // search goes on behind each replacement.
  if (nFind == nReplacement) {
    for (; nAt >= 0; nAt = nNextMatch(pFind, nFind, nAt + nFind, nCodePage, nWalk))
      std::memcpy(m_pData + nAt, pReplacement, nReplacementBytes);
    return;
  }
  // Counted first (in 64 bits), then built in one pass into a new block:
  // searching the original behind each occurrence gives the same occurrences
  // as searching the changed text behind each replacement.
  int64_t nResult = m_nLength;
  const int64_t nFirst = nAt;
  int64_t nWalkCount = nWalk;
  // Replacing "," by ", " in "a,b,c" finds two occurrences and raises the length from 5 to 7. The
  // separate walk position leaves nWalk at the first occurrence for the building pass.
  for (int64_t n = nAt; n >= 0; n = nNextMatch(pFind, nFind, n + nFind, nCodePage, nWalkCount)) {
    nResult += int64_t(nReplacement) - nFind;
    if (nResult > kTextBuilderMaxUnits) ThrowNoMemory();
  }
  TTextBuilder result(m_nGrowStep);
  // One growth to the final size, so the appends below need no other. If nothing remains, no block
  // is made and readers get kEmpty.
  if (nResult > 0) result.Grow(nResult);
  int64_t nCopied = 0;
  for (int64_t n = nFirst; n >= 0; n = nNextMatch(pFind, nFind, n + nFind, nCodePage, nWalk)) {
    // The stretch between two occurrences; for adjacent ones its length is 0 and AppendN ignores
    // it.
    result.AppendN(m_pData + nCopied, static_cast<int>(n - nCopied));
    result.AppendN(pReplacement, nReplacement);
    nCopied = n + nFind;
  }
  result.AppendN(m_pData + nCopied, static_cast<int>(m_nLength - nCopied));
  const int nStep = m_nGrowStep;
  // The old block goes to result and is freed with it. An exception thrown before this point
  // leaves the text unchanged.
  Swap(result);
  m_nGrowStep = nStep;
  if (m_nLength == 0 && m_pData != nullptr) m_pData[0] = 0;
}

template <class TUnit>
void TTextBuilder<TUnit>::AppendInt(int nValue, int nWidth) {
  TUnit digits[16];
  const int nDigits = nDecimal<TUnit>(nValue, digits);
  // Width 3 turns 7 into "007", while 1234 and -5 stay as they are.
  if (nWidth == -1 || nValue <= 0 || nWidth <= nDigits) {
    AppendN(digits, nDigits);
    return;
  }
  TUnit *pTo = pMakeRoom(nWidth);
  const int nZeros = nWidth - nDigits;
  for (int i = 0; i < nZeros; ++i) pTo[i] = static_cast<TUnit>('0');
  std::memcpy(pTo + nZeros, digits, static_cast<size_t>(nDigits) * sizeof(TUnit));
  Commit(nWidth);
}

template <class TUnit>
void TTextBuilder<TUnit>::Delete(int nPos, int nCount) {
  // Also returns for an empty builder, which may have no block to move in.
  if (nPos < 0 || nCount <= 0 || nPos >= m_nLength) return;
  const int64_t nTake = std::min<int64_t>(nCount, int64_t(m_nLength) - nPos);
  // The tail moves down with its terminator: removing 2 at position 2 of "abcdef" moves "ef" and
  // the terminator, leaving "abef".
  std::memmove(m_pData + nPos, m_pData + nPos + nTake,
               static_cast<size_t>(m_nLength - nPos - nTake + 1) * sizeof(TUnit));
  m_nLength -= static_cast<int>(nTake);
}

// The template bodies are visible only here and the header declares these instances extern, so a
// further unit type needs its own line.
template class TTextBuilder<char16_t>;
template class TTextBuilder<char>;

// ---- CTextBuilder ------------------------------------------------------------------

void CTextBuilder::AppendString(const CTString &sText) {
  // Copied by length, so a zero unit inside the string does not end it.
  AppendN(sText.pszGet(), sText.nGetLength());
}

void CTextBuilder::AppendFromCodePage(const char *pText, int n, int32_t nCodePage) {
  if (pText == nullptr || n <= 0) return;
  // The worst case (4 units a byte) once; past the limit, the exact need.
  int64_t nRoom = 4 * int64_t(n);
  if (int64_t(m_nLength) + nRoom > kTextBuilderMaxUnits) {
    // A size query without output; it is made only when the generous estimate would pass the
    // limit, which pMakeRoom answers with an exception.
    nRoom = platform::nMultiByteToWide(nCodePage, 0, pText, n, nullptr, 0);
    if (nRoom <= 0) return;
  }
  char16_t *pTo = pMakeRoom(nRoom);
  const int64_t nMade = platform::nMultiByteToWide(nCodePage, 0, pText, n, pTo, nRoom);
  if (nMade <= 0) {
    // The failed conversion may have written into the room, so the terminator is put back and the
    // length stays.
    m_pData[m_nLength] = 0;
    return;
  }
  Commit(nMade);
}

// The longest value has 19 digits and a sign, and Int64ToText adds a terminator: 21 units.
void CTextBuilder::AppendInt64(int64_t nValue) {
  char16_t digits[24];
  const int n = Int64ToText(nValue, digits);
  AppendN(digits, n);
}

void CTextBuilder::AppendBinaryByte(uint8_t byte) {
  char16_t bits[8];
  // The mask runs from 0x80 down to 0x01, so 5 gives "00000101".
  for (int i = 0; i < 8; ++i) bits[i] = (byte & (0x80u >> i)) ? u'1' : u'0';
  AppendN(bits, 8);
}

// ---- CNarrowTextBuilder -----------------------------------------------------------------

void CNarrowTextBuilder::AppendWide(const char16_t *pText, int n, int32_t nCodePage) {
  if (pText == nullptr || n <= 0) return;
  // Four bytes a unit hold every table and UTF-8 page; pages converted by
  // the system (stateful ones add shift sequences) and long texts are sized
  // by the conversion's own size query.
  const int nMaxBytes = platform::nMaxCharBytes(nCodePage);
  int64_t nRoom = 4 * int64_t(n);
  if (nMaxBytes == 0 || nMaxBytes > 4 || int64_t(m_nLength) + nRoom > kTextBuilderMaxUnits) {
    nRoom = platform::nWideToMultiByte(nCodePage, 0, pText, n, nullptr, 0);
    if (nRoom <= 0) return;
  }
  char *pTo = pMakeRoom(nRoom);
  const int64_t nMade = platform::nWideToMultiByte(nCodePage, 0, pText, n, pTo, nRoom);
  if (nMade <= 0) {
    // As in AppendFromCodePage, restores the end of the text after a conversion that produced
    // nothing.
    m_pData[m_nLength] = 0;
    return;
  }
  Commit(nMade);
}

void CNarrowTextBuilder::AppendAsUtf8(const char *pText, int n, int32_t nSourceCodePage) {
  if (pText == nullptr || n <= 0) return;
  // A source in the own block must not move under the conversion.
  const bool bOwn = bInBlock(pText);
  MemBlockPtr<char> copy = pCopyUnits(pText, bOwn ? n : 0);
  if (bOwn) pText = copy.get();
  const int64_t nRoom = 4 * int64_t(n);
  char *pTo = pMakeRoom(nRoom);
  // The output size counts the terminator the conversion may write.
  const int64_t nMade = nCodePageToUtf8(nSourceCodePage, pText, n, pTo, nRoom + 1);
  if (nMade <= 0) {
    m_pData[m_nLength] = 0;
    return;
  }
  // The conversion may fill that extra byte with text as well; the clip keeps the length within
  // the reserved room.
  Commit(std::min(nMade, nRoom));
}

int CNarrowTextBuilder::nFindInCodePage(const char *pFind, int nFind, int nStart,
                                        int32_t nCodePage) const {
  if (m_nLength == 0 || pFind == nullptr || nFind <= 0 || nStart < 0 || nStart > m_nLength)
    return -1;
  // The walk begins at 0, a sure character start, since nStart itself may lie in the middle of a
  // character.
  int64_t nWalk = 0;
  return static_cast<int>(nNextMatch(pFind, nFind, nStart, nCodePage, nWalk));
}

void CNarrowTextBuilder::ReplaceAllInCodePage(const char *pFind, int nFind, const char *pReplacement,
                                              int nReplacement, int nStart, int32_t nCodePage) {
  ReplaceAllIn(pFind, nFind, pReplacement, nReplacement, nStart, nCodePage);
}

// ---- CTextListBuilder ------------------------------------------------------------------------

void CTextListBuilder::AppendItem(const char16_t *pszText) {
  // The count decides, not the text length, so null or empty items keep their place: "a", null,
  // "b" give "a,,b".
  if (m_nItemCount != 0) Append(u",");
  Append(pszText);
  ++m_nItemCount;
}

}  // namespace rurir
