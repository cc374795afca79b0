// Shared strings and buffers over host memory blocks: allocation through the
// host's memory service, copy-on-write, and the text operations on them.
// Not the host's allocator itself (the service does that).
#include "foundation/SharedString.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <string_view>
#include <utility>

#include "foundation/HostBinding.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/TextUtils.h"
#include "platform/CodePage.h"
#include "platform/WideFormat.h"
#include "platform/WideLength.h"

namespace rurir {

namespace {

// The text pointer held by the string classes points just behind this header, so every access to
// count, length, capacity or flags steps back by this many bytes.
constexpr uint64_t kHeaderBytes = sizeof(abi::SharedTextHeader);
// The service's answer when it claims success but hands back no block, and
// ours when a working block of the module cannot be had (out of memory).
constexpr int kNoBlockAnswer = 14;
// What pszGet returns when there is no block, so callers get a terminated text instead of null.
const char16_t kEmptyWide[1] = {0};
const uint8_t kEmptyBytes[2] = {0, 0};

// pText must be the start of a block's text and not null; a pointer into the middle of the text
// would find a wrong header.
abi::SharedTextHeader *HeaderOf(void *pText) {
  return reinterpret_cast<abi::SharedTextHeader *>(static_cast<uint8_t *>(pText) - kHeaderBytes);
}

// The count is a plain integer in the block's header, so atomic access is put on top of it here.
// Code that changes the count should go through this view, or the updates would race.
std::atomic_ref<uint32_t> CountOf(void *pText) {
  return std::atomic_ref<uint32_t>(HeaderOf(pText)->nRefCount);
}

// The assertion disappears in builds with NDEBUG, which is why the callers test the result for
// null as well.
abi::IHostMemoryService *Service() {
  assert(gpHostMemoryService != nullptr && "host memory service not bound");
  return gpHostMemoryService;
}

// A fresh block of nCapacity bytes into *ppText (null on failure).
int nHostAllocate(void **ppText, uint64_t nCapacity) {
  *ppText = nullptr;
  abi::IHostMemoryService *pService = Service();
  if (pService == nullptr) return kNoBlockAnswer;
  void *pText = nullptr;
  // The capacity is narrowed to 32 bits here, so callers have to check their sizes first; those in
  // this file do so through kSharedMaxUnits or a fixed size.
  const int nResult = pService->nAllocate(&pText, static_cast<uint32_t>(nCapacity));
  if (nResult != 0) return nResult;
  if (pText == nullptr) return kNoBlockAnswer;
  // The service hands out length 0; keep the text terminated from the start.
  std::memset(pText, 0, 2);
  *ppText = pText;
  return 0;
}

// Whether [p, p + nBytes) touches the block of pText (capacity and spare bytes).
bool bInsideBlock(const void *pText, const void *p) {
  if (pText == nullptr || p == nullptr) return false;
  const auto *pBegin = static_cast<const uint8_t *>(pText);
  // The two bytes behind the capacity hold the terminator of a full block, so a pointer to them
  // counts as inside as well.
  const auto *pEnd = pBegin + HeaderOf(const_cast<void *>(pText))->nCapacity + 2;
  const auto *pAt = static_cast<const uint8_t *>(p);
  return pAt >= pBegin && pAt < pEnd;
}

// The negative test matters because sizes are later cast to unsigned types, where -1 would become
// a huge value.
bool bUnitsTooLarge(int64_t n) { return n < 0 || n > kSharedMaxUnits; }

}  // namespace

// Gives up one reference, and the holder that takes the count from 1 to 0 frees the block. The
// acquire-release order makes the other holders' earlier writes visible before the memory goes
// back to the service.
void ReleaseSharedText(void *pText) {
  if (pText == nullptr) return;
  const uint32_t nBefore = CountOf(pText).fetch_sub(1, std::memory_order_acq_rel);
  if (nBefore <= 1) {
    // Without a service the block is left allocated, since it can only go back to the service it
    // came from.
    abi::IHostMemoryService *pService = Service();
    if (pService != nullptr) pService->nFree(pText);
  }
}

int nTextLength(const char16_t *pszText) {
  // Lengths are int throughout, so a longer text is reported as INT32_MAX instead of wrapping to a
  // negative number.
  return static_cast<int>(std::min<size_t>(platform::nWideLength(pszText), size_t(INT32_MAX)));
}

// ---------------------------------------------------------------------------
// Common block handling

CSharedTextBase::CSharedTextBase(const CSharedTextBase &other) : m_pText(other.m_pText) {
  // Copying shares the block and adds one reference; no text is copied until one of the holders
  // changes it.
  if (m_pText != nullptr) CountOf(m_pText).fetch_add(1, std::memory_order_relaxed);
}

CSharedTextBase::CSharedTextBase(CSharedTextBase &&other) noexcept
    : m_pText(std::exchange(other.m_pText, nullptr)) {}

CSharedTextBase &CSharedTextBase::operator=(const CSharedTextBase &other) {
  ShareBlock(other);
  return *this;
}

CSharedTextBase &CSharedTextBase::operator=(CSharedTextBase &&other) noexcept {
  // Without this test a self-move would release the block and then read back a null pointer.
  if (this != &other) {
    ReleaseBlock();
    m_pText = std::exchange(other.m_pText, nullptr);
  }
  return *this;
}

CSharedTextBase::~CSharedTextBase() { ReleaseBlock(); }

abi::SharedTextHeader *CSharedTextBase::pHeader() const { return HeaderOf(m_pText); }

uint32_t CSharedTextBase::nGetFlagsRaw() const { return m_pText ? pHeader()->nFlags : 0; }
uint32_t CSharedTextBase::nGetRefCount() const {
  return m_pText ? CountOf(m_pText).load(std::memory_order_acquire) : 0;
}
uint32_t CSharedTextBase::nGetCapacityBytes() const { return m_pText ? pHeader()->nCapacity : 0; }

// Decides whether a write may happen in place. With a count of 1 this object is the only holder,
// so no one else can see the change.
bool CSharedTextBase::bIsShared() const {
  return m_pText != nullptr && CountOf(m_pText).load(std::memory_order_acquire) >= 2;
}

void CSharedTextBase::ReleaseBlock() {
  void *pText = m_pText;
  // Cleared before the release, so the object does not point at a block that may already be freed.
  m_pText = nullptr;
  ReleaseSharedText(pText);
}

void CSharedTextBase::ShareBlock(const CSharedTextBase &other) {
  // Covers self-assignment and two objects that already share one block; the count is right as it
  // stands.
  if (other.m_pText == m_pText) return;
  void *pOther = other.m_pText;
  // The new reference is taken before the old block is dropped.
  if (pOther != nullptr) CountOf(pOther).fetch_add(1, std::memory_order_relaxed);
  ReleaseBlock();
  m_pText = pOther;
}

// Stores the length and writes two zero bytes behind it. This works even at full capacity because
// a block has two spare bytes beyond nCapacity. It needs a block that is not shared.
void CSharedTextBase::SetLengthBytes(uint32_t nBytes) {
  pHeader()->nLength = nBytes;
  std::memset(static_cast<uint8_t *>(m_pText) + nBytes, 0, 2);
}

// Replaces the block with a new one without carrying the text over. The old block is released only
// after the allocation succeeded, so a failure leaves the object as it was.
int CSharedTextBase::nAllocateBytes(uint64_t nCapacity) {
  void *pNew = nullptr;
  const int nResult = nHostAllocate(&pNew, nCapacity);
  if (nResult != 0) return nResult;
  ReleaseBlock();
  m_pText = pNew;
  return 0;
}

// Resizes the block through the service, which may move it, so pointers into the old text must be
// worked out again. m_pText changes only on success. Call it only for a block that is not shared,
// because other holders would keep the old address.
int CSharedTextBase::nReallocateBytes(uint64_t nCapacity) {
  abi::IHostMemoryService *pService = Service();
  if (pService == nullptr) return kNoBlockAnswer;
  void *pText = m_pText;
  const int nResult = pService->nReallocate(&pText, static_cast<uint32_t>(nCapacity));
  if (nResult != 0) return nResult;
  if (pText == nullptr) return kNoBlockAnswer;
  m_pText = pText;
  return 0;
}

// Ensures a private block of at least nCapacity bytes. Without a block it allocates, an unshared
// one is kept or grown, and a shared one is copied. bKeepFlags matters only in the shared case,
// where the header is new.
int CSharedTextBase::nReserveBytes(uint64_t nCapacity, bool bKeepFlags) {
  if (m_pText == nullptr) return nCapacity == 0 ? 0 : nAllocateBytes(nCapacity);
  if (!bIsShared()) {
    if (pHeader()->nCapacity >= nCapacity) return 0;
    return nReallocateBytes(nCapacity);
  }
  void *pNew = nullptr;
  const int nResult = nHostAllocate(&pNew, nCapacity);
  if (nResult != 0) return nResult;
  // A request below the current length cuts the text: sharing 10 bytes and asking for 4 keeps the
  // first 4. An unshared block is not cut, since its capacity is already enough.
  const uint64_t nKeep = std::min<uint64_t>(nCapacity, pHeader()->nLength);
  std::memcpy(pNew, m_pText, nKeep);
  abi::SharedTextHeader *pNewHeader = HeaderOf(pNew);
  if (bKeepFlags) pNewHeader->nFlags = pHeader()->nFlags;
  // The old block is needed up to here for its text, length and flags.
  ReleaseBlock();
  m_pText = pNew;
  SetLengthBytes(static_cast<uint32_t>(nKeep));
  (void)pNewHeader;
  return 0;
}

// ---------------------------------------------------------------------------
// CSharedString

CSharedString::CSharedString(const char16_t *pszText) { nSetN(pszText, -1); }

CSharedString::CSharedString(const char16_t *pText, int n) { nSetN(pText, n); }

const char16_t *CSharedString::pszGet() const {
  return m_pText ? static_cast<const char16_t *>(m_pText) : kEmptyWide;
}

// Puts the string on a new block with room for n units and copies at most nCount of them from
// pSource. For n = 0 the present text stays; to clear the string, callers use Empty.
int CSharedString::nAllocate(int n, const char16_t *pSource, int nCount) {
  if (n == 0) return 0;
  if (bUnitsTooLarge(n)) return kSharedTooLarge;
  // The source may lie in the own block: fill the new block before the old
  // one goes.
  CSharedString fresh;
  const int nResult = fresh.nAllocateBytes(uint64_t(n) * 2);
  if (nResult != 0) return nResult;
  // A null source leaves an empty text with the capacity reserved.
  const int nCopy = (pSource == nullptr || nCount <= 0) ? 0 : std::min(nCount, n);
  if (nCopy > 0) std::memcpy(fresh.m_pText, pSource, size_t(nCopy) * 2);
  fresh.SetLengthBytes(uint32_t(nCopy) * 2);
  *this = std::move(fresh);
  return 0;
}

// Only n = -1 measures the text; other negative counts clear the string, as 0 does. An unshared
// block is overwritten in place, otherwise nAllocate makes a new one.
int CSharedString::nSetN(const char16_t *pText, int n) {
  if (n == -1) n = nTextLength(pText);
  if (n <= 0 || pText == nullptr) {
    Empty();
    return 0;
  }
  if (bUnitsTooLarge(n)) return kSharedTooLarge;
  const uint64_t nBytes = uint64_t(n) * 2;
  if (m_pText != nullptr && !bIsShared()) {
    // A source inside the block fits its capacity, so no reallocation moves it.
    if (pHeader()->nCapacity < nBytes) {
      const int nResult = nReallocateBytes(nBytes);
      if (nResult != 0) return nResult;
    }
    // Source and target may overlap: setting "abcdef" from its own offset 2 with n = 3 moves "cde"
    // to the front.
    std::memmove(m_pText, pText, nBytes);
    SetLengthBytes(uint32_t(nBytes));
    return 0;
  }
  return nAllocate(n, pText, n);
}

// Stricter than nSetN: there is no measuring with -1, a missing or empty source is reported as a
// failed conversion, and the result always goes to a new block.
int CSharedString::nSetChars(const char16_t *pText, int n) {
  if (n < 0 || bUnitsTooLarge(n)) return kSharedTooLarge;
  if (pText == nullptr || n == 0) {
    Empty();
    return kSharedConversionFailed;
  }
  return nAllocate(n, pText, n);
}

// Grows the block and copies the new units behind the old text, with special care for a source
// that lies in this very block.
int CSharedString::nAppend(const char16_t *pText, int n) {
  if (n <= 0 || pText == nullptr) return 0;
  if (bIsEmpty()) return nSetN(pText, n);
  const int nLength = nGetLength();
  // Added in 64 bits, as two large int lengths could overflow before the limit is checked.
  const int64_t nTotal = int64_t(nLength) + n;
  if (nTotal > kSharedMaxUnits) return kSharedTooLarge;
  // A source in the own block moves with it when the block is reallocated or
  // unshared: keep its offset when it lies in the text, else copy it aside.
  CSharedString aside;
  int64_t nOffset = -1;
  if (bInsideBlock(m_pText, pText)) {
    const int64_t nAt = pText - static_cast<const char16_t *>(m_pText);
    // Unsharing copies only the first nLength units, so an offset is of use only when the whole
    // source lies within them. Appending 2 units from offset 1 of "abcd" gives "abcdbc".
    if (nAt + n <= nLength) {
      nOffset = nAt;
    } else {
      const int nResult = aside.nAllocate(n, pText, n);
      if (nResult != 0) return nResult;
      pText = aside.pszGet();
    }
  }
  // From here on the old buffer address and a pText pointing into it may be stale.
  const int nResult = nReserveShared(int(nTotal));
  if (nResult != 0) return nResult;
  char16_t *pBuffer = pszGetBuffer();
  if (nOffset >= 0) pText = pBuffer + nOffset;
  // Done after the reserve, because unsharing copies the flags over. Bit 0 does not carry across
  // an append of raw text.
  pHeader()->nFlags &= ~1u;
  // The ranges cannot overlap: a source in this block ends at or before nLength, where the target
  // starts.
  std::memcpy(pBuffer + nLength, pText, size_t(n) * 2);
  SetLengthBytes(uint32_t(nTotal) * 2);
  return 0;
}

int CSharedString::nAppendText(const char16_t *pszText) {
  return nAppend(pszText, nTextLength(pszText));
}

int CSharedString::nAppendNonEmpty(const char16_t *pszText) {
  return nAppend(pszText, nTextLength(pszText));
}

int CSharedString::nAppendString(const CSharedString &other) {
  const int n = other.nGetLength();
  if (n == 0) return 0;
  // An empty string just takes a reference to the other's block, so nothing is copied.
  if (bIsEmpty()) {
    Share(other);
    return 0;
  }
  const int nLength = nGetLength();
  const int64_t nTotal = int64_t(nLength) + n;
  if (nTotal > kSharedMaxUnits) return kSharedTooLarge;
  // Read before the reserve, so that it is the value from before this string's own header changes.
  // The result takes bit 0 from the appended string.
  const uint32_t nOtherFlag = other.nGetFlagsRaw() & 1u;
  const int nResult = nReserveShared(int(nTotal));
  if (nResult != 0) return nResult;
  // Read the other's text only now: when it is this string, it moved with us
  // (its first nLength characters are the ones to copy).
  pHeader()->nFlags = (pHeader()->nFlags & ~1u) | nOtherFlag;
  // For "ab" appended to itself n is still 2, and pszGet now answers the moved buffer, so its
  // first 2 units go to offset 2 and give "abab".
  std::memmove(pszGetBuffer() + nLength, other.pszGet(), size_t(n) * 2);
  SetLengthBytes(uint32_t(nTotal) * 2);
  return 0;
}

int CSharedString::nSetConcat(int nCount, ...) {
  va_list args;
  va_start(args, nCount);
  const int nResult = nSetConcatV(nCount, args);
  va_end(args);
  return nResult;
}

// Walks the arguments twice: once to add up the lengths, once to copy into a block of the exact
// size. Each walk uses its own va_copy, since a va_list cannot be read again from the start.
int CSharedString::nSetConcatV(int nCount, va_list args) {
  constexpr int kInline = 16;
  const char16_t *apInline[kInline];
  int anInline[kInline];
  // Texts beyond the inline slots are measured in a second pass.
  int64_t nSum = 0;
  bool bAliased = false;
  va_list walk;
  va_copy(walk, args);
  for (int i = 0; i < nCount; ++i) {
    const char16_t *p = va_arg(walk, const char16_t *);
    const int n = nTextLength(p);
    // The first 16 pointers and lengths are remembered. With 18 texts the last two are measured
    // again in the copying pass.
    if (i < kInline) {
      apInline[i] = p;
      anInline[i] = n;
    }
    nSum += n;
    // This also catches a text from another string that shares the block. Empty texts are left out
    // because nothing will be copied from them.
    if (n > 0 && bInsideBlock(m_pText, p)) bAliased = true;
  }
  va_end(walk);
  if (nSum == 0) {
    Empty();
    return 0;
  }
  if (nSum > kSharedMaxUnits) {
    Empty();
    return kSharedTooLarge;
  }
  // A text taken from the own block must survive until it is copied: build in
  // a fresh block then. Otherwise the own block is reused.
  CSharedString fresh;
  CSharedString &target = bAliased ? fresh : *this;
  // nReserve leaves this string with a private block, so writing through target does not alter
  // other holders of the old one. On this path no source lies in the block, so a move does no
  // harm.
  int nResult = bAliased ? fresh.nAllocateBytes(uint64_t(nSum) * 2) : nReserve(int(nSum));
  if (nResult != 0) {
    // A failed concatenation clears the string instead of leaving the previous text in place.
    Empty();
    return nResult;
  }
  char16_t *pOut = target.pszGetBuffer();
  va_copy(walk, args);
  for (int i = 0; i < nCount; ++i) {
    const char16_t *p = va_arg(walk, const char16_t *);
    // Must give the same lengths as the first pass, because the block was sized from their sum.
    const int n = i < kInline ? anInline[i] : nTextLength(p);
    if (n > 0) {
      std::memcpy(pOut, i < kInline ? apInline[i] : p, size_t(n) * 2);
      pOut += n;
    }
  }
  va_end(walk);
  target.SetLengthBytes(uint32_t(nSum) * 2);
  if (bAliased) *this = std::move(fresh);
  return 0;
}

// Differs from nReserveShared only when there is no block: then it allocates even for n = 0, while
// the other does nothing.
int CSharedString::nReserve(int n) {
  if (bUnitsTooLarge(n)) return kSharedTooLarge;
  if (m_pText == nullptr) return nAllocateBytes(uint64_t(n) * 2);
  return nReserveShared(n);
}

int CSharedString::nReserveShared(int n) {
  if (bUnitsTooLarge(n)) return kSharedTooLarge;
  return nReserveBytes(uint64_t(n) * 2, true);
}

// Asks for the current length, which an unshared block already has room for, so only a shared one
// is copied. Without a block it does nothing.
int CSharedString::nMakeUnique() { return nReserveShared(nGetLength()); }

// Overwrites at nIndex and ends the text right after the copied units. Writing 2 units "XY" at
// index 1 of "abcdef" leaves "aXY". The caller must have made the block private and large enough.
void CSharedString::CopyAt(const char16_t *pText, int n, int nIndex) {
  assert(m_pText != nullptr && !bIsShared() && "CopyAt on a shared or missing block");
  assert(n >= 0 && nIndex >= 0 && uint64_t(nIndex + int64_t(n)) * 2 <= pHeader()->nCapacity);
  // Release builds refuse a write past the block rather than corrupt the heap.
  if (m_pText == nullptr || n < 0 || nIndex < 0 ||
      (uint64_t(nIndex) + uint64_t(n)) * 2 > pHeader()->nCapacity)
    return;
  std::memmove(pszGetBuffer() + nIndex, pText, size_t(n) * 2);
  SetLengthBytes(uint32_t(nIndex + n) * 2);
}

// Sets the length after the caller has filled the buffer itself. The units up to n are not
// initialised here.
void CSharedString::SetLength(int n) {
  if (n == 0) {
    Empty();
    return;
  }
  assert(m_pText != nullptr && !bIsShared() && "SetLength on a shared or missing block");
  assert(n > 0 && uint64_t(n) * 2 <= pHeader()->nCapacity);
  if (m_pText == nullptr || n < 0 || uint64_t(n) * 2 > pHeader()->nCapacity) return;
  SetLengthBytes(uint32_t(n) * 2);
}

// Only shortens; a count at or above the length changes nothing.
void CSharedString::Truncate(int n) {
  if (m_pText == nullptr || n < 0 || n >= nGetLength()) return;
  if (n == 0) {
    Empty();
    return;
  }
  if (bIsShared()) {
    CSharedString fresh;
    // Other holders keep the full text while this one gets its own copy of the first n units. If
    // the allocation fails, this string stays as it was.
    if (fresh.nAllocate(n, pszGet(), n) == 0) *this = std::move(fresh);
    return;
  }
  pHeader()->nFlags &= ~1u;
  SetLengthBytes(uint32_t(n) * 2);
}

// Only the space character counts; tabs and line ends stay.
void CSharedString::TrimRight() {
  const char16_t *p = pszGet();
  int nEnd = nGetLength();
  while (nEnd > 0 && p[nEnd - 1] == u' ') --nEnd;
  if (nEnd == 0) {
    Empty();
    return;
  }
  // Does the actual cut, including the private copy when the block is shared.
  Truncate(nEnd);
}

void CSharedString::Trim() {
  const char16_t *p = pszGet();
  const int nLength = nGetLength();
  int nStart = 0;
  while (nStart < nLength && p[nStart] == u' ') ++nStart;
  if (nStart == nLength) {
    Empty();
    return;
  }
  int nEnd = nLength;
  while (nEnd > nStart && p[nEnd - 1] == u' ') --nEnd;
  // With nothing to remove in front the text can keep its place, so shortening is enough.
  if (nStart == 0) {
    Truncate(nEnd);
    return;
  }
  CSharedString fresh;
  // For "  ab " nStart is 2 and nEnd is 4, so 2 units go to a new block. p stays valid because the
  // old block is replaced only after the copy.
  if (fresh.nAllocate(nEnd - nStart, p + nStart, nEnd - nStart) == 0) *this = std::move(fresh);
}

int CSharedString::nMid(CSharedString &out, int nStart) const {
  const int nLength = nGetLength();
  // A start outside the text leaves out unchanged, although the result is still 0.
  if (nStart < 0 || nStart >= nLength) return 0;
  // From "hello", a start of 2 puts "llo" into out. out may be this string too, since nSetN copes
  // with a source in its own block.
  return out.nSetN(pszGet() + nStart, nLength - nStart);
}

// Writes to the header without unsharing, so all holders of the block see the change.
void CSharedString::SetFlag(bool bSet) {
  if (m_pText == nullptr) return;
  if (bSet)
    pHeader()->nFlags |= 1u;
  else
    pHeader()->nFlags &= ~1u;
}

int CSharedString::nFormat(const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  const int nResult = nFormatV(pszFormat, args);
  va_end(args);
  return nResult;
}

int CSharedString::nFormatV(const char16_t *pszFormat, va_list args) {
  // An argument may be this very text: the old block stays alive until the
  // formatting is done.
  CSharedString keep(*this);
  Empty();
  va_list estimate;
  va_copy(estimate, args);
  const int64_t nEstimate = nFormatLength(pszFormat, estimate);
  va_end(estimate);
  // The limit is tested with the terminator counted in, because the block below is allocated with
  // that extra unit.
  if (nEstimate < 0 || nEstimate + 1 > kSharedMaxUnits) return kSharedTooLarge;
  const int nResult = nAllocateBytes(uint64_t(nEstimate + 1) * 2);
  if (nResult != 0) return nResult;
  va_list format;
  va_copy(format, args);
  const int64_t nWritten =
      platform::nFormatWideV(pszGetBuffer(), size_t(nEstimate + 1), pszFormat, format);
  va_end(format);
  // The estimate is an upper bound for the length that is kept, not the length itself: an estimate
  // of 12 with 5 units written gives 5, and a negative answer gives 0.
  const int64_t nLength = std::clamp<int64_t>(nWritten, 0, nEstimate);
  if (nLength == 0) {
    Empty();
    return 0;
  }
  SetLengthBytes(uint32_t(nLength) * 2);
  return 0;
}

int CSharedString::nFind(const char16_t *pszText) const {
  return nFindN(pszText, nTextLength(pszText), 0);
}

// Answers the index of the first match at or after nStart, or -1. An empty search text is not
// found anywhere. Searching "banana" for "an" from 2 gives 3.
int CSharedString::nFindN(const char16_t *pText, int n, int nStart) const {
  const int nLength = nGetLength();
  // The sum is taken in 64 bits so that a large nStart cannot wrap past the check.
  if (n <= 0 || pText == nullptr || nStart < 0 || int64_t(nStart) + n > nLength) return -1;
  const std::u16string_view text(pszGet(), size_t(nLength));
  const size_t nAt = text.find(std::u16string_view(pText, size_t(n)), size_t(nStart));
  return nAt == std::u16string_view::npos ? -1 : int(nAt);
}

// The early return also keeps an empty find text from being measured against the replacement. A
// code of 0 therefore means no error, not that something was replaced.
int CSharedString::ReplaceAll(const char16_t *pszFind, const char16_t *pszReplacement) {
  const int n = nTextLength(pszFind);
  if (n == 0) return 0;
  return ReplaceAllN(pszFind, n, pszReplacement, nTextLength(pszReplacement));
}

// The first pass computes the exact result length, the second builds the text. Both continue
// behind the whole match, so matches do not overlap: replacing "aa" by "b" in "aaa" finds one
// match, gives length 3 + (1 - 2) = 2 and the text "ba".
int CSharedString::ReplaceAllN(const char16_t *pFind, int n, const char16_t *pReplacement,
                               int m) {
  const int nLength = nGetLength();
  if (nLength < 1 || n <= 0 || pFind == nullptr) return 0;
  // A missing replacement deletes the matches.
  if (pReplacement == nullptr || m < 0) m = 0;
  const std::u16string_view text(pszGet(), size_t(nLength));
  const std::u16string_view find(pFind, size_t(n));
  int64_t nResultLength = nLength;
  size_t nAt = text.find(find);
  // Without a match the block is left alone and may stay shared.
  if (nAt == std::u16string_view::npos) return 0;
  for (; nAt != std::u16string_view::npos; nAt = text.find(find, nAt + size_t(n)))
    nResultLength += int64_t(m) - n;
  if (nResultLength > kSharedMaxUnits) return kSharedTooLarge;
  if (nResultLength == 0) {
    Empty();
    return 0;
  }
  // Built aside: the find text and the replacement may lie in this block.
  CSharedString fresh;
  const int nResult = fresh.nAllocateBytes(uint64_t(nResultLength) * 2);
  if (nResult != 0) return nResult;
  char16_t *pOut = fresh.pszGetBuffer();
  size_t nFrom = 0;
  for (nAt = text.find(find); nAt != std::u16string_view::npos;
       nAt = text.find(find, nAt + size_t(n))) {
    // Copies the stretch between the previous match and this one.
    std::memcpy(pOut, text.data() + nFrom, (nAt - nFrom) * 2);
    pOut += nAt - nFrom;
    if (m > 0) std::memcpy(pOut, pReplacement, size_t(m) * 2);
    pOut += m;
    nFrom = nAt + size_t(n);
  }
  // Copies what follows the last match, which may be nothing.
  std::memcpy(pOut, text.data() + nFrom, (text.size() - nFrom) * 2);
  fresh.SetLengthBytes(uint32_t(nResultLength) * 2);
  *this = std::move(fresh);
  return 0;
}

int CSharedString::MakeLowerAscii() {
  // The letters are changed in place, so a shared block has to be copied first or the other
  // holders would see lowercase too.
  const int nResult = nMakeUnique();
  if (nResult != 0) return nResult;
  char16_t *p = pszGetBuffer();
  const int nLength = nGetLength();
  for (int i = 0; i < nLength; ++i)
    if (p[i] >= u'A' && p[i] <= u'Z') p[i] = char16_t(p[i] + (u'a' - u'A'));
  return 0;
}

int CSharedString::nSetFromCodePage(const char *pText, int nBytes, int nCodePage) {
  CSharedString keep(*this);  // the source could lie in the released block
  Empty();
  // Only -1 measures the source, and then it must be zero-terminated.
  if (nBytes == -1) nBytes = pText ? int(std::min<size_t>(std::strlen(pText), size_t(INT32_MAX))) : 0;
  if (pText == nullptr || nBytes == 0) return 0;
  if (nBytes < 0 || int64_t(nBytes) + 1 > kSharedMaxUnits) return kSharedTooLarge;
  int64_t nUnits = 0;
  // In this code page one byte becomes one unit, so the byte count already gives the size and no
  // query is needed.
  if (nCodePage == platform::kCodePage1252) {
    const int nResult = nAllocateBytes(uint64_t(nBytes + 1) * 2);
    if (nResult != 0) return nResult;
    nUnits = nCp1252ToWide(pText, nBytes, pszGetBuffer(), int64_t(nBytes) + 1);
  } else {
    // With no output buffer the call answers the number of units needed, which sizes the block for
    // the real conversion below.
    const int64_t nNeeded = platform::nMultiByteToWide(nCodePage, 0, pText, nBytes, nullptr, 0);
    if (nNeeded <= 0) return kSharedConversionFailed;
    if (nNeeded + 1 > kSharedMaxUnits) return kSharedTooLarge;
    const int nResult = nAllocateBytes(uint64_t(nNeeded + 1) * 2);
    if (nResult != 0) return nResult;
    nUnits = platform::nMultiByteToWide(nCodePage, 0, pText, nBytes, pszGetBuffer(), nNeeded + 1);
  }
  if (nUnits <= 0) {
    Empty();
    return kSharedConversionFailed;
  }
  // The length comes from what was really written, not from the size estimate.
  SetLengthBytes(uint32_t(nUnits) * 2);
  return 0;
}

// ---------------------------------------------------------------------------
// CSharedBuffer

CSharedBuffer::CSharedBuffer() {
  assert(gpHostMemoryService != nullptr && "host memory service not bound");
  // A default-made buffer is not empty but holds 32 zero bytes. Code that wants no block passes
  // nullptr instead.
  nFill32(nullptr);
}

CSharedBuffer::CSharedBuffer(const char *pszText) { nSetText(pszText, -1); }

const uint8_t *CSharedBuffer::pGetBytes() const {
  return m_pText ? static_cast<const uint8_t *>(m_pText) : kEmptyBytes;
}

// The byte version of CSharedString::nAllocate: n is in bytes, and the source is copied before the
// old block is released, so it may lie in it.
int CSharedBuffer::nAllocate(int n, const void *pSource, int nCount) {
  if (n == 0) return 0;
  if (bUnitsTooLarge(n)) return kSharedTooLarge;
  // Using nullptr avoids the default constructor, which would allocate 32 bytes only to throw them
  // away.
  CSharedBuffer fresh(nullptr);
  const int nResult = fresh.nAllocateBytes(uint64_t(n));
  if (nResult != 0) return nResult;
  const int nCopy = (pSource == nullptr || nCount <= 0) ? 0 : std::min(nCount, n);
  if (nCopy > 0) std::memcpy(fresh.m_pText, pSource, size_t(nCopy));
  fresh.SetLengthBytes(uint32_t(nCopy));
  *this = std::move(fresh);
  return 0;
}

// Unlike nAllocate it gets a block even for n = 0.
int CSharedBuffer::_nAllocateCopy(int n, const void *pSource, int nLength) {
  if (bUnitsTooLarge(n)) return kSharedTooLarge;
  CSharedBuffer fresh(nullptr);
  const int nResult = fresh.nAllocateBytes(uint64_t(n));
  if (nResult != 0) return nResult;
  const int nCopy = (pSource == nullptr || nLength <= 0) ? 0 : std::min(nLength, n);
  if (nCopy > 0) std::memcpy(fresh.m_pText, pSource, size_t(nCopy));
  // Only the length field is set; SetLengthBytes would also write two zero bytes behind the data.
  HeaderOf(fresh.m_pText)->nLength = uint32_t(nCopy);
  *this = std::move(fresh);
  return 0;
}

// Replaces the content with n bytes. The size is checked before the null test, so an oversized n
// is refused and the old content stays, while a null source clears the buffer.
int CSharedBuffer::nSet(const void *pBytes, int n) {
  if (n == 0) {
    Empty();
    return 0;
  }
  if (bUnitsTooLarge(n)) return kSharedTooLarge;
  if (pBytes == nullptr) {
    Empty();
    return 0;
  }
  if (m_pText != nullptr && !bIsShared()) {
    // A source inside the block fits its capacity: no reallocation moves it.
    if (pHeader()->nCapacity < uint32_t(n)) {
      const int nResult = nReallocateBytes(uint64_t(n));
      if (nResult != 0) return nResult;
    }
    // The source may overlap the target when it lies in this block.
    std::memmove(m_pText, pBytes, size_t(n));
    SetLengthBytes(uint32_t(n));
    return 0;
  }
  return nAllocate(n, pBytes, n);
}

int CSharedBuffer::nSetText(const char *pText, int n) {
  if (n == -1) n = pText ? int(std::min<size_t>(std::strlen(pText), size_t(INT32_MAX))) : 0;
  if (n <= 0 || pText == nullptr) {
    Empty();
    return 0;
  }
  return nSet(pText, n);
}

// Copies to the start of the block and makes n the new length, so older bytes behind it no longer
// count. The caller must have reserved a private block first.
void CSharedBuffer::CopyBytes(const void *pBytes, int n) {
  assert(m_pText != nullptr && !bIsShared() && "CopyBytes on a shared or missing block");
  assert(n >= 0 && uint32_t(n) <= pHeader()->nCapacity);
  if (m_pText == nullptr || n < 0 || uint32_t(n) > pHeader()->nCapacity) return;
  std::memmove(m_pText, pBytes, size_t(n));
  SetLengthBytes(uint32_t(n));
}

int CSharedBuffer::nFill32(const uint8_t *pByte) {
  // nullptr is essential here: the default constructor calls this method, so a default-made local
  // would recurse without end.
  CSharedBuffer fresh(nullptr);
  const int nResult = fresh.nAllocateBytes(32);
  if (nResult != 0) return nResult;
  // The byte is read while the old block still exists, so pByte may point into it.
  std::memset(fresh.m_pText, pByte ? *pByte : 0, 32);
  fresh.SetLengthBytes(32);
  *this = std::move(fresh);
  return 0;
}

int CSharedBuffer::nReserve(int n) {
  if (bUnitsTooLarge(n)) return kSharedTooLarge;
  if (m_pText == nullptr) return nAllocateBytes(uint64_t(n));
  return nReserveShared(n);
}

int CSharedBuffer::nReserveShared(int n) {
  if (bUnitsTooLarge(n)) return kSharedTooLarge;
  return nReserveBytes(uint64_t(n), true);
}

// Makes the block private with room for n bytes. In contrast to nReserveShared, the flags are not
// carried over when a shared block is copied.
int CSharedBuffer::_nUnshare(int n) {
  if (n < 0 || n >= 0x7FFFFF00) return kSharedTooLarge;
  return nReserveBytes(uint64_t(n), false);
}

int CSharedBuffer::nReserveInPlace(int n) {
  if (m_pText == nullptr) return nReserve(n);
  if (n < 0) return kSharedTooLarge;
  // The capacity is checked before any sharing, so a shared block with enough room is returned as
  // it is.
  if (pHeader()->nCapacity >= uint32_t(n)) return 0;
  return _nUnshare(n);
}

int CSharedBuffer::nSetLength(int n) {
  if (bUnitsTooLarge(n)) return kSharedTooLarge;
  // The block is private afterwards, so the length can be set without affecting other holders.
  // Bytes gained by growing are not cleared here.
  const int nResult = m_pText == nullptr ? nAllocateBytes(uint64_t(n)) : _nUnshare(n);
  if (nResult != 0) return nResult;
  if (m_pText == nullptr) return 0;  // n = 0 on a buffer without a block
  SetLengthBytes(uint32_t(n));
  return 0;
}

void CSharedBuffer::SetLengthRaw(int n) {
  assert(m_pText != nullptr && !bIsShared() && "SetLengthRaw on a shared or missing block");
  assert(n >= 0 && uint32_t(n) <= pHeader()->nCapacity);
  if (m_pText == nullptr || n < 0 || uint32_t(n) > pHeader()->nCapacity) return;
  // Writes the length field alone, so the bytes behind it stay as the caller left them.
  pHeader()->nLength = uint32_t(n);
}

// Converts in two calls: one to ask for the size, one to write into a block of that size plus one
// byte. A text that cannot be converted leaves the buffer empty.
int CSharedBuffer::nSetFromWide(const char16_t *pText, int n, int nCodePage) {
  CSharedBuffer keep(*this);  // the source could lie in the released block
  Empty();
  if (n == -1) n = nTextLength(pText);
  if (pText == nullptr || n == 0) return 0;
  if (n < 0 || n > kSharedMaxUnits) return kSharedTooLarge;
  const int64_t nNeeded = platform::nWideToMultiByte(nCodePage, 0, pText, n, nullptr, 0);
  if (nNeeded <= 0) return kSharedConversionFailed;
  if (nNeeded + 1 > kSharedMaxUnits) return kSharedTooLarge;
  const int nResult = nAllocateBytes(uint64_t(nNeeded + 1));
  if (nResult != 0) return nResult;
  const int64_t nWritten = platform::nWideToMultiByte(
      nCodePage, 0, pText, n, reinterpret_cast<char *>(pGetBuffer()), nNeeded + 1);
  if (nWritten <= 0) {
    Empty();
    return kSharedConversionFailed;
  }
  // Uses the count from the second call; the extra byte is not part of the length.
  SetLengthBytes(uint32_t(nWritten));
  return 0;
}

// n must be the real byte count, as -1 is not measured here and clears the buffer like any n of 0
// or less.
int CSharedBuffer::nSetFromUtf8(const char *pText, int n, int nCodePage) {
  CSharedBuffer keep(*this);  // the source could lie in the released block
  Empty();
  if (pText == nullptr || n <= 0) return 0;
  if (n > kSharedMaxUnits - 1) return kSharedTooLarge;
  // Source and target encoding are the same, so the bytes are copied without being checked or
  // converted.
  if (nCodePage == platform::kCodePageUtf8) return nAllocate(n, pText, n);
  // Through UTF-16, so that the block is sized by the conversion's own size
  // query: a code page may need more bytes than UTF-8 (54936 takes 4 for Thai).
  const int64_t nUnits = platform::nMultiByteToWide(platform::kCodePageUtf8, 0, pText, n, nullptr, 0);
  if (nUnits <= 0) return kSharedConversionFailed;
  // The temporary block is owned by the smart pointer, so every return below gives it back.
  MemBlockPtr<char16_t> wide = pAllocBlock<char16_t>(size_t(nUnits));
  if (!wide) return kNoBlockAnswer;
  // A result other than the queried size means the block does not hold the whole text, so it is
  // not passed on.
  if (platform::nMultiByteToWide(platform::kCodePageUtf8, 0, pText, n, wide.get(), nUnits) != nUnits)
    return kSharedConversionFailed;
  // The cast to int fits, since UTF-8 yields at most one UTF-16 unit per byte and n is itself an
  // int.
  return nSetFromWide(wide.get(), int(nUnits), nCodePage);
}

}  // namespace rurir
