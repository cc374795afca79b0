// Chained hash table over one entry array, and its counted and name-keyed
// levels. Growth and shrinking build the new arrays before touching the old
// ones, so an allocation failure leaves the map exactly as it was.
#include "foundation/HashMap.h"

#include <cstring>

#include "foundation/SharedString.h"
#include "foundation/TextUtils.h"
#include "platform/Memory.h"

namespace rurir {

// Bucket counts and entry indices are int32_t. The prime after the last usable one would not fit,
// so growth ends at kLastPrimeIndex.
static_assert(CHashMap::kaPrimes[CHashMap::kLastPrimeIndex] == 1610612741u);
static_assert(uint64_t(CHashMap::kaPrimes[CHashMap::kLastPrimeIndex + 1]) > uint64_t(INT32_MAX));

// ---- CHashMap ------------------------------------------------------------------

int CHashMap::nPrimeIndexFor(int64_t nRequestedSize, int nFrom) {
  // A table has half as many entries as buckets, so the search wants the first prime whose half
  // holds the request. A request too large for every prime still answers the last index.
  int nIndex = nFrom;
  while (nIndex < kLastPrimeIndex && int64_t(kaPrimes[nIndex] / 2) < nRequestedSize) ++nIndex;
  return nIndex;
}

namespace {
// Stand-ins for a callback not given: identity hash, equal words.
int nWordsDiffer(uintptr_t nKey1, uintptr_t nKey2) { return nKey1 == nKey2 ? 0 : 1; }
// Widening to 64 bits first keeps the shift by 32 defined where uintptr_t has only 32 bits.
uint32_t nHashWord(uintptr_t nKey) { return uint32_t(nKey) ^ uint32_t(uint64_t(nKey) >> 32); }
}  // namespace

// The pointer maps' callbacks are known here: their keys are compared and
// hashed without a call.
static bool bIsWordCompare(HashCompareFn pfn) { return pfn == &nWordsDiffer || pfn == &CPtrMap::bPointersDiffer; }
static bool bIsWordHash(HashFn pfn) { return pfn == &nHashWord || pfn == &CPtrMap::HashIdentity; }

void CHashMap::SetCompare(HashCompareFn pfnCompare) {
  m_pfnCompare = pfnCompare ? pfnCompare : &nWordsDiffer;
  // The short path needs both callbacks to be word functions, so either setter works the flag out
  // again.
  m_bWordKeys = bIsWordCompare(m_pfnCompare) && bIsWordHash(m_pfnHash);
}

// Must give the same result as nHashWord and HashIdentity, since stored hashes and lookups may
// come from either route.
inline uint32_t CHashMap::nHashOf(uintptr_t nKey) const {
  return m_bWordKeys ? uint32_t(nKey) ^ uint32_t(uint64_t(nKey) >> 32) : m_pfnHash(nKey);
}

void CHashMap::SetHash(HashFn pfnHash) {
  m_pfnHash = pfnHash ? pfnHash : &nHashWord;
  m_bWordKeys = bIsWordCompare(m_pfnCompare) && bIsWordHash(m_pfnHash);
  // The entries stay in their chains; the next rebuild places them by the new
  // hash, as it would by hashing every key again.
  if (!m_pEntries || m_nCount == 0) return;
  // Stored hashes follow the new function at once, while the chains still follow the old one; this
  // is why nHeadBucket cannot rely on the hash alone.
  uint32_t *pHash = pHashes(m_pEntries, m_nEntryCapacity);
  for (int32_t i = 0; i < m_nEntryCapacity; ++i)
    if (m_pEntries[i].nPrevious != -1) pHash[i] = nHashOf(m_pEntries[i].nKey);
}

// A failed allocation is not reported here: the prime index is kept, and the first bInsert finds
// no free entry and lets bGrow try that size again.
CHashMap::CHashMap(int nRequestedSize, HashCompareFn pfnCompare, HashFn pfnHash)
    : m_pfnCompare(pfnCompare ? pfnCompare : &nWordsDiffer), m_pfnHash(pfnHash ? pfnHash : &nHashWord) {
  m_bWordKeys = bIsWordCompare(m_pfnCompare) && bIsWordHash(m_pfnHash);
  m_nPrimeIndex = nPrimeIndexFor(nRequestedSize);
  Entry *pEntries;
  int32_t *pBuckets;
  if (bAllocate(m_nPrimeIndex, &pEntries, &pBuckets)) AdoptFresh(m_nPrimeIndex, pEntries, pBuckets);
}

// Hashes and buckets lie in the same block as the entries, so one free releases them all. Keys and
// values are left to the derived maps.
CHashMap::~CHashMap() { platform::MemFree(m_pEntries); }

// One block holds the entries, then one hash per entry, then the buckets. A prime of 7 gives 3
// entries, 3 hashes and 7 buckets. Only the buckets are initialised; the caller must fill the
// entries or copy into them.
bool CHashMap::bAllocate(int nPrimeIndex, Entry **ppEntries, int32_t **ppBuckets) const {
  static_assert(sizeof(Entry) % alignof(uint32_t) == 0);
  const size_t nPrime = kaPrimes[nPrimeIndex];
  const size_t nCapacity = nPrime / 2;
  const size_t nBucketsAt = nCapacity * (sizeof(Entry) + sizeof(uint32_t));
  auto *pBlock = static_cast<unsigned char *>(platform::MemAlloc(nBucketsAt + nPrime * sizeof(int32_t)));
  if (!pBlock) {
    *ppEntries = nullptr;
    *ppBuckets = nullptr;
    return false;
  }
  *ppEntries = reinterpret_cast<Entry *>(pBlock);
  *ppBuckets = reinterpret_cast<int32_t *>(pBlock + nBucketsAt);
  // Links are entry numbers counted from 1, so a zero bucket is an empty chain.
  std::memset(*ppBuckets, 0, nPrime * sizeof(int32_t));
  return true;
}

// Marks the slots from nFrom up to, but not including, nTo as free (nPrevious -1) and links them
// in order, the last to nLast. For 0, 3 and 0 the links are 2, 3, 0: slot i names its successor by
// number, which is i + 2.
void CHashMap::ChainFree(Entry *pEntries, int nFrom, int nTo, int nLast) {
  for (int i = nFrom; i < nTo; ++i) {
    pEntries[i].nKey = 0;
    pEntries[i].nValue = 0;
    pEntries[i].nPrevious = -1;
    pEntries[i].nNext = i + 1 < nTo ? i + 2 : nLast;
  }
}

// Drops the old block with its contents, so owned keys and values must have been released before.
void CHashMap::AdoptFresh(int nPrimeIndex, Entry *pEntries, int32_t *pBuckets) {
  platform::MemFree(m_pEntries);
  m_pEntries = pEntries;
  m_pBuckets = pBuckets;
  m_nPrimeIndex = nPrimeIndex;
  m_nBucketCount = int32_t(kaPrimes[nPrimeIndex]);
  m_nBucketMagic = nModuloMagic(uint32_t(m_nBucketCount));
  m_nEntryCapacity = m_nBucketCount / 2;
  ChainFree(m_pEntries, 0, m_nEntryCapacity, 0);
  m_nFreeHead = m_nEntryCapacity > 0 ? 1 : 0;
  m_nCount = 0;
}

// Does not look for an equal key. The new entry goes to the head of its chain, so it hides an
// older duplicate until it is removed. In a used entry nPrevious is 0 at the head, otherwise the
// number of the entry before it.
bool CHashMap::bInsert(uintptr_t nKey, uintptr_t nValue) {
  // Growth comes first because it replaces the entry array and the bucket count that the lines
  // below use.
  if (m_nFreeHead == 0 && !bGrow()) return false;
  const uint32_t nHash = nHashOf(nKey);
  const int32_t nIndex = m_nFreeHead;
  Entry &e = m_pEntries[nIndex - 1];
  // The free list is advanced before nNext is reused as the chain link.
  m_nFreeHead = e.nNext;
  e.nKey = nKey;
  e.nValue = nValue;
  e.nPrevious = 0;
  pHashes(m_pEntries, m_nEntryCapacity)[nIndex - 1] = nHash;
  const uint32_t nBucket = nBucketOf(nHash);
  e.nNext = m_pBuckets[nBucket];
  if (e.nNext) m_pEntries[e.nNext - 1].nPrevious = nIndex;
  m_pBuckets[nBucket] = nIndex;
  ++m_nCount;
  return true;
}

inline int CHashMap::nLocate(uintptr_t nKey, uint32_t *pnBucket) const {
  // Also covers a map without storage, which has no buckets to read. *pnBucket is then left unset,
  // so callers may use it only when an index was found.
  if (m_nCount == 0) return 0;
  if (m_bWordKeys) {
    // Equal words have equal hashes: the key alone decides.
    const uint32_t nBucket = nBucketOf(uint32_t(nKey) ^ uint32_t(uint64_t(nKey) >> 32));
    if (pnBucket) *pnBucket = nBucket;
    int32_t i = m_pBuckets[nBucket];
    while (i && m_pEntries[i - 1].nKey != nKey) i = m_pEntries[i - 1].nNext;
    return i;
  }
  return nFindIndexByCallbacks(nKey, pnBucket);
}

int CHashMap::nFindIndex(uintptr_t nKey, uint32_t *pnBucket) const { return nLocate(nKey, pnBucket); }

// Answers the entry's number counted from 1, or 0 when absent. Keys that compare equal must also
// hash equal, because a differing hash rules an entry out before the compare is called.
int CHashMap::nFindIndexByCallbacks(uintptr_t nKey, uint32_t *pnBucket) const {
  const uint32_t nHash = m_pfnHash(nKey);
  const uint32_t nBucket = nBucketOf(nHash);
  if (pnBucket) *pnBucket = nBucket;
  int32_t i = m_pBuckets[nBucket];
  const uint32_t *pHash = pHashes(m_pEntries, m_nEntryCapacity);
  while (i) {
    const Entry &e = m_pEntries[i - 1];
    // Unequal hashes never compare equal: spare the compare (a host call for names).
    if (pHash[i - 1] == nHash && m_pfnCompare(e.nKey, nKey) == 0) return i;
    i = e.nNext;
  }
  return 0;
}

// Finds the bucket that points to a chain head. The stored hash is tried first; after SetHash or
// bSetKeyAt the entry may stand in another chain, and then all buckets are searched.
// m_nBucketCount means not found.
uint32_t CHashMap::nHeadBucket(int32_t nIndex) const {
  uint32_t nBucket = nBucketOf(pHashes(m_pEntries, m_nEntryCapacity)[nIndex - 1]);
  if (m_pBuckets[nBucket] == nIndex) return nBucket;
  for (nBucket = 0; nBucket < uint32_t(m_nBucketCount) && m_pBuckets[nBucket] != nIndex; ++nBucket) {
  }
  return nBucket;
}

// Takes an entry out of its chain and puts it at the front of the free list. A negative nBucket
// means the caller does not know the bucket, which matters only for a chain head.
void CHashMap::Unlink(int nIndex, int64_t nBucket) {
  Entry &e = m_pEntries[nIndex - 1];
  if (e.nPrevious > 0) {
    m_pEntries[e.nPrevious - 1].nNext = e.nNext;
  } else {
    const uint32_t nHead = nBucket >= 0 ? uint32_t(nBucket) : nHeadBucket(nIndex);
    if (nHead < uint32_t(m_nBucketCount)) m_pBuckets[nHead] = e.nNext;
  }
  // The neighbours are joined before nNext turns into the free-list link.
  if (e.nNext) m_pEntries[e.nNext - 1].nPrevious = e.nPrevious;
  e.nPrevious = -1;
  e.nNext = m_nFreeHead;
  m_nFreeHead = nIndex;
  --m_nCount;
}

bool CHashMap::bShrinkAfterRemove() {
  // Shrinking moves entries to other slots, which would make a running iteration skip or repeat
  // some.
  if (m_nIterations != 0 || m_nPrimeIndex == 0) return true;
  // Shrinks only when fewer than about half the entries of the next smaller table are used, so
  // that a few inserts do not force growth again. With a smaller prime of 53, 13 entries (52)
  // shrink and 14 (56) do not.
  if (int64_t(m_nCount) * 4 >= int64_t(kaPrimes[m_nPrimeIndex - 1])) return true;
  return bShrink();
}

bool CHashMap::bRemove(uintptr_t nKey, uintptr_t *pnValue, uintptr_t *pnKey) {
  uint32_t nBucket;
  const int nIndex = nLocate(nKey, &nBucket);
  if (nIndex == 0) return false;
  const Entry &e = m_pEntries[nIndex - 1];
  // Value and key are copied out first: the entry goes to the free list and its array may be
  // replaced below.
  if (pnValue) *pnValue = e.nValue;
  if (pnKey) *pnKey = e.nKey;
  Unlink(nIndex, nBucket);
  // The entry is gone whether or not the smaller arrays can be had.
  bShrinkAfterRemove();
  return true;
}

// Of several entries with an equal key the newest answers, as it stands first in the chain.
bool CHashMap::bFind(uintptr_t nKey, uintptr_t *pnValue, uintptr_t *pnKey) const {
  const int nIndex = nLocate(nKey);
  if (nIndex == 0) return false;
  const Entry &e = m_pEntries[nIndex - 1];
  if (pnValue) *pnValue = e.nValue;
  if (pnKey) *pnKey = e.nKey;
  return true;
}

// The pointer leads into the entry array, so it is good only until the map grows, shrinks or is
// emptied.
uintptr_t *CHashMap::ppFindValue(uintptr_t nKey) {
  const int nIndex = nLocate(nKey);
  return nIndex ? &m_pEntries[nIndex - 1].nValue : nullptr;
}

// Walks the slots in array order, not by chain. *pnPosition starts at 0 and then holds the number
// of the entry just given, which is also the next slot to look at. Growth keeps entries in their
// slots, so a position survives it.
bool CHashMap::bNext(int *pnPosition, bool bDelete, uintptr_t *pnValue, uintptr_t *pnKey) {
  int nPos = *pnPosition;
  // An ended iteration stays ended: asking again must not lower the counter
  // of another iteration still running.
  if (nPos < 0) return false;
  // Position 0 opens an iteration, and shrinking is held off until the end is reached or
  // EndIteration is called.
  if (nPos == 0) ++m_nIterations;
  while (nPos < m_nEntryCapacity && m_pEntries[nPos].nPrevious == -1) ++nPos;
  if (nPos >= m_nEntryCapacity) {
    if (m_nIterations > 0) --m_nIterations;
    *pnPosition = kIterationEnded;
    return false;
  }
  const Entry &e = m_pEntries[nPos];
  if (pnValue) *pnValue = e.nValue;
  if (pnKey) *pnKey = e.nKey;
  // Unlinks without shrinking, so the remaining entries keep their slots for the rest of the walk.
  if (bDelete) Unlink(nPos + 1);
  *pnPosition = nPos + 1;
  return true;
}

// For a walk left before bNext answered false. After a finished walk it would lower the counter of
// another one.
void CHashMap::EndIteration() {
  if (m_nIterations > 0) --m_nIterations;
}

bool CHashMap::bGrow() {
  Entry *pEntries;
  int32_t *pBuckets;
  if (!m_pEntries) {
    // Built without storage: try the constructor's size again.
    if (!bAllocate(m_nPrimeIndex, &pEntries, &pBuckets)) return false;
    AdoptFresh(m_nPrimeIndex, pEntries, pBuckets);
    return true;
  }
  if (m_nPrimeIndex >= kLastPrimeIndex) return false;
  const int nNewIndex = m_nPrimeIndex + 1;
  if (!bAllocate(nNewIndex, &pEntries, &pBuckets)) return false;
  const int32_t nOldCapacity = m_nEntryCapacity;
  // The added slots are chained ahead of the old free list. Growing from 3 entries to 8 links 4 to
  // 8 and 8 to the old head, and the free list then starts at 4. The first 3 slots are filled by
  // the copy in AdoptResized.
  ChainFree(pEntries, nOldCapacity, int32_t(kaPrimes[nNewIndex] / 2), m_nFreeHead);
  m_nFreeHead = nOldCapacity + 1;
  AdoptResized(nNewIndex, pEntries, pBuckets, nOldCapacity);
  return true;
}

bool CHashMap::bShrink() {
  if (!m_pEntries || m_nPrimeIndex == 0) return false;
  // Goes down to the smallest prime whose half still holds the entries: 3 entries fit a prime of
  // 7, as 6 is less than 7.
  int nNewIndex = m_nPrimeIndex - 1;
  while (nNewIndex > 0 && int64_t(m_nCount) * 2 < int64_t(kaPrimes[nNewIndex - 1])) --nNewIndex;
  const int32_t nNewCapacity = int32_t(kaPrimes[nNewIndex] / 2);
  // The first step down was taken without a test, so the fit is checked here.
  if (m_nCount > nNewCapacity) return false;
  Entry *pEntries;
  int32_t *pBuckets;
  if (!bAllocate(nNewIndex, &pEntries, &pBuckets)) return false;
  // Compact changes the current arrays, so it runs only once the new block is in hand. Its free
  // list is copied along with the entries.
  Compact(nNewCapacity);
  AdoptResized(nNewIndex, pEntries, pBuckets, nNewCapacity);
  return true;
}

void CHashMap::AdoptResized(int nPrimeIndex, Entry *pEntries, int32_t *pBuckets, int nCopy) {
  const int32_t nNewCapacity = int32_t(kaPrimes[nPrimeIndex] / 2);
  std::memcpy(pEntries, m_pEntries, size_t(nCopy) * sizeof(Entry));
  // The hashes start behind the last entry, so their place depends on the capacity and they need a
  // copy of their own.
  std::memcpy(pHashes(pEntries, nNewCapacity), pHashes(m_pEntries, m_nEntryCapacity),
              size_t(nCopy) * sizeof(uint32_t));
  Entry *pOld = m_pEntries;  // holds the old buckets until the chains are moved
  // Rehash reads entries and hashes from the new block but the chains from the old buckets, so
  // m_pBuckets and m_nBucketCount must still be the old ones when it is called.
  m_pEntries = pEntries;
  m_nEntryCapacity = nNewCapacity;
  Rehash(pBuckets, int32_t(kaPrimes[nPrimeIndex]));
  platform::MemFree(pOld);
  m_nPrimeIndex = nPrimeIndex;
}

// Uses the stored hashes and calls no callback. Keeping the order within a chain matters, because
// a newer duplicate must stay ahead of the older one.
void CHashMap::Rehash(int32_t *pNewBuckets, int32_t nNewBucketCount) {
  const uint32_t *pHash = pHashes(m_pEntries, m_nEntryCapacity);
  const uint64_t nMagic = nModuloMagic(uint32_t(nNewBucketCount));
  for (int32_t nOld = 0; nOld < m_nBucketCount; ++nOld) {
    int32_t i = m_pBuckets[nOld];
    if (!i) continue;
    while (m_pEntries[i - 1].nNext) i = m_pEntries[i - 1].nNext;
    // From the tail to the head, each to the head of its new chain: the
    // order within each new chain is the old one.
    while (i) {
      Entry &e = m_pEntries[i - 1];
      // Saved before it is overwritten, as it is the only way back to the head of the old chain.
      const int32_t nPrevious = e.nPrevious;
      const uint32_t nBucket = nModulo(pHash[i - 1], nMagic, uint32_t(nNewBucketCount));
      e.nPrevious = 0;
      e.nNext = pNewBuckets[nBucket];
      if (e.nNext) m_pEntries[e.nNext - 1].nPrevious = i;
      pNewBuckets[nBucket] = i;
      i = nPrevious;
    }
  }
  m_pBuckets = pNewBuckets;
  m_nBucketCount = nNewBucketCount;
  m_nBucketMagic = nMagic;
}

// Moves the entries at or above nKeep into free slots below it and mends the links around them.
// With 8 slots, nKeep 3 and entries 2 and 7, entry 7 moves to 1 and the free list is just 3.
void CHashMap::Compact(int nKeep) {
  if (nKeep > m_nEntryCapacity) nKeep = m_nEntryCapacity;
  uint32_t *pHash = pHashes(m_pEntries, m_nEntryCapacity);
  int nLow = 0;
  for (int nHigh = m_nEntryCapacity - 1; nHigh >= nKeep; --nHigh) {
    if (m_pEntries[nHigh].nPrevious == -1) continue;
    while (nLow < nKeep && m_pEntries[nLow].nPrevious != -1) ++nLow;
    if (nLow >= nKeep) break;  // more entries than places: the caller's error
    const int32_t nOldIndex = nHigh + 1, nNewIndex = nLow + 1;
    // The head's bucket is read while the entry still stands at its old place.
    const uint32_t nHead = m_pEntries[nHigh].nPrevious == 0 ? nHeadBucket(nOldIndex) : 0;
    Entry &to = m_pEntries[nLow];
    to = m_pEntries[nHigh];
    pHash[nLow] = pHash[nHigh];
    // Whatever pointed to the old slot must now name the new one: the entry before it or, for a
    // head, its bucket.
    if (to.nPrevious > 0) m_pEntries[to.nPrevious - 1].nNext = nNewIndex;
    else if (nHead < uint32_t(m_nBucketCount)) m_pBuckets[nHead] = nNewIndex;
    if (to.nNext) m_pEntries[to.nNext - 1].nPrevious = nNewIndex;
    m_pEntries[nHigh].nPrevious = -1;
    m_pEntries[nHigh].nNext = 0;
  }
  int32_t nLast = 0;
  // The old free list ran through slots that are now filled or cut off, so it is built afresh from
  // the slots that stay.
  m_nFreeHead = 0;
  for (int i = 0; i < nKeep; ++i) {
    if (m_pEntries[i].nPrevious != -1) continue;
    if (nLast) m_pEntries[nLast - 1].nNext = i + 1;
    else m_nFreeHead = i + 1;
    nLast = i + 1;
  }
  if (nLast) m_pEntries[nLast - 1].nNext = 0;
}

void CHashMap::RemoveAll(int nSize) {
  if (m_nCount == 0) return;
  // A size of 0 asks for room for 7 entries. An empty map has already returned and keeps its
  // present size.
  const int nIndex = nPrimeIndexFor(nSize ? nSize : 7);
  Entry *pEntries;
  int32_t *pBuckets;
  if (bAllocate(nIndex, &pEntries, &pBuckets)) {
    AdoptFresh(nIndex, pEntries, pBuckets);
    return;
  }
  // Without memory for new arrays the old ones are emptied in place, so the map ends up empty
  // either way.
  ClearEntries();
}

void CHashMap::ClearEntries() {
  if (!m_pEntries) return;
  ChainFree(m_pEntries, 0, m_nEntryCapacity, 0);
  std::memset(m_pBuckets, 0, size_t(m_nBucketCount) * sizeof(int32_t));
  m_nFreeHead = m_nEntryCapacity > 0 ? 1 : 0;
  m_nCount = 0;
}

bool CHashMap::bSetValueAt(int nIndex, uintptr_t nValue, uintptr_t *pnOldValue) {
  // nIndex is a number as nFindIndex answers it, counted from 1; free slots are refused.
  if (nIndex < 1 || nIndex > m_nEntryCapacity || m_pEntries[nIndex - 1].nPrevious == -1) return false;
  Entry &e = m_pEntries[nIndex - 1];
  if (pnOldValue) *pnOldValue = e.nValue;
  e.nValue = nValue;
  return true;
}

bool CHashMap::bSetKeyAt(int nIndex, uintptr_t nKey, uintptr_t *pnOldKey) {
  if (nIndex < 1 || nIndex > m_nEntryCapacity || m_pEntries[nIndex - 1].nPrevious == -1) return false;
  Entry &e = m_pEntries[nIndex - 1];
  if (pnOldKey) *pnOldKey = e.nKey;
  e.nKey = nKey;
  // The entry stays in its present chain, and the next Rehash places it by the new hash.
  pHashes(m_pEntries, m_nEntryCapacity)[nIndex - 1] = nHashOf(nKey);
  return true;
}

// ---- CPtrMap -----------------------------------------------------------------------

namespace {
CRefObject *AsObject(uintptr_t n) { return reinterpret_cast<CRefObject *>(n); }
uintptr_t AsWord(const void *p) { return reinterpret_cast<uintptr_t>(p); }
}  // namespace

uint32_t CPtrMap::HashIdentity(uintptr_t nKey) {
  // The key itself; a 64-bit pointer folds its upper half in.
  return uint32_t(nKey) ^ uint32_t(uint64_t(nKey) >> 32);
}

// These two callbacks switch on the word-key path, so lookups run without calls.
CPtrMap::CPtrMap() : CHashMap(7, &CPtrMap::bPointersDiffer, &CPtrMap::HashIdentity) {}

CPtrMap::~CPtrMap() { ReleaseValues(); }

// Gives up the map's reference on each value but leaves the entries in place with value 0, so the
// caller has to drop them next.
void CPtrMap::ReleaseValues() {
  Entry *pEntries = const_cast<Entry *>(pGetEntries());
  for (int i = 0; i < nGetCapacity(); ++i) {
    if (pEntries[i].nPrevious == -1) continue;
    CRefObject *pValue = AsObject(pEntries[i].nValue);
    pEntries[i].nValue = 0;
    CRefObject::Release(pValue);
  }
}

// Adds no reference: on success the map takes over the caller's, on failure the caller still has
// it.
bool CPtrMap::bInsert(uintptr_t nKey, CRefObject *pValue) { return CHashMap::bInsert(nKey, AsWord(pValue)); }

bool CPtrMap::bRemove(uintptr_t nKey, CRefObject **ppValue) {
  uintptr_t nValue;
  if (!CHashMap::bRemove(nKey, &nValue, nullptr)) return false;
  // The map's reference passes to the caller, or is released when nobody asks for the value.
  if (ppValue) *ppValue = AsObject(nValue);
  else CRefObject::Release(AsObject(nValue));
  return true;
}

bool CPtrMap::bFind(uintptr_t nKey, CRefObject **ppValue) const {
  uintptr_t nValue;
  if (!CHashMap::bFind(nKey, &nValue, nullptr)) return false;
  // No reference is added here; the caller borrows the one the map holds.
  if (ppValue) *ppValue = AsObject(nValue);
  return true;
}

bool CPtrMap::bNext(int *pnPosition, CRefObject **ppValue, uintptr_t *pnKey) {
  uintptr_t nValue;
  if (!CHashMap::bNext(pnPosition, false, &nValue, pnKey)) return false;
  if (ppValue) *ppValue = AsObject(nValue);
  return true;
}

// Takes the first used slot, not the oldest entry, and hands the map's reference to the caller.
// ppValue must not be null.
bool CPtrMap::bTakeFirst(uintptr_t *pnKey, CRefObject **ppValue) {
  int nPosition = 0;
  uintptr_t nValue = 0;
  if (!CHashMap::bNext(&nPosition, true, &nValue, pnKey)) return false;
  // bNext counted an iteration for position 0, which ends here after a single step; on failure
  // bNext has already lowered the counter itself.
  CHashMap::EndIteration();
  *ppValue = AsObject(nValue);
  return true;
}

void CPtrMap::RemoveAll(int nSize) {
  // Must come first, since the base class throws the entries away without looking at the values.
  ReleaseValues();
  CHashMap::RemoveAll(nSize);
}

// Takes over the caller's reference to the new value only on success.
bool CPtrMap::bSetValueAt(int nIndex, CRefObject *pValue, CRefObject **ppOldValue) {
  uintptr_t nOld;
  if (!CHashMap::bSetValueAt(nIndex, AsWord(pValue), &nOld)) return false;
  if (ppOldValue) *ppOldValue = AsObject(nOld);
  else CRefObject::Release(AsObject(nOld));
  return true;
}

// ---- CNameMap ----------------------------------------------------------------------

namespace {
const char16_t *AsName(uintptr_t n) { return reinterpret_cast<const char16_t *>(n); }

constexpr int kStackFoldUnits = 512;  // 1024 bytes: names of up to 511 characters

// The host's fold, its answer held to the buffer (a host answering more
// than it may write must not make the hash read past it).
int nFoldInto(char16_t *pOut, int nOutSize, const char16_t *pszText) {
  const int n = HostFoldCase(pOut, nOutSize, pszText);
  // For a buffer of 512 units an answer of 600 becomes 511, and a negative one becomes 0.
  return n < 0 ? 0 : n > nOutSize - 1 ? nOutSize - 1 : n;
}

// djb2 over folded units, continued from h.
uint32_t nHashUnits(uint32_t h, const char16_t *p, int n) {
  // Going on from h makes the hash of two pieces equal to that of the whole. From 5381 the single
  // letter "a" gives 5381 x 33 + 97 = 177670; larger values wrap.
  for (int i = 0; i < n; ++i) h = h * 33 + p[i];
  return h;
}
}  // namespace

// The stack, heap and piecewise routes must all give the same hash, or a name stored by one would
// not be found by another.
uint32_t CNameMap::nHashNameNoCase(uintptr_t nName) {
  const char16_t *pszName = AsName(nName);
  uint32_t h = 5381;
  if (!pszName) return h;
  const int nLength = nTextLength(pszName);
  char16_t aStack[kStackFoldUnits];
  if (nLength + 1 <= kStackFoldUnits) {
    const int n = nFoldInto(aStack, nLength + 1, pszName);
    return nHashUnits(h, aStack, n);
  }
  auto *pHeap = static_cast<char16_t *>(platform::MemAlloc((size_t(nLength) + 1) * sizeof(char16_t)));
  if (pHeap) {
    const int n = nFoldInto(pHeap, nLength + 1, pszName);
    h = nHashUnits(h, pHeap, n);
    platform::MemFree(pHeap);
    return h;
  }
  // No heap: fold in pieces on the stack (the fold maps unit by unit; a piece
  // never ends inside a surrogate pair), which hashes alike.
  char16_t aPiece[kStackFoldUnits];
  for (int nAt = 0; nAt < nLength;) {
    int nTake = nLength - nAt < kStackFoldUnits - 1 ? nLength - nAt : kStackFoldUnits - 1;
    // When the 511th unit is a high surrogate only 510 are taken, and the pair goes whole into the
    // next piece.
    if (nAt + nTake < nLength && pszName[nAt + nTake - 1] >= 0xD800 && pszName[nAt + nTake - 1] <= 0xDBFF)
      --nTake;
    // The fold takes no input length, so each piece needs a copy with its own terminator.
    std::memcpy(aPiece, pszName + nAt, size_t(nTake) * sizeof(char16_t));
    aPiece[nTake] = 0;
    const int n = nFoldInto(aStack, nTake + 1, aPiece);
    h = nHashUnits(h, aStack, n);
    nAt += nTake;
  }
  return h;
}

int CNameMap::nCompareNameNoCase(uintptr_t nName1, uintptr_t nName2) {
  return nHostCompareNoCase(AsName(nName1), AsName(nName2));
}

// Switches the base from word keys to names. The map is still empty, so no stored hash has to be
// worked out again.
CNameMap::CNameMap() {
  SetCompare(&CNameMap::nCompareNameNoCase);
  SetHash(&CNameMap::nHashNameNoCase);
}

// The keys are freed here because the base destructor knows only the values; it then finds no used
// entries.
CNameMap::~CNameMap() { ReleaseAll(); }

void CNameMap::ReleaseAll() {
  // The cache points to a key that is about to be freed.
  ClearCache();
  Entry *pEntries = const_cast<Entry *>(pGetEntries());
  for (int i = 0; i < nGetCapacity(); ++i) {
    if (pEntries[i].nPrevious == -1) continue;
    FreeText(reinterpret_cast<void *>(pEntries[i].nKey));
    pEntries[i].nKey = 0;
  }
  ReleaseValues();
  ClearEntries();
}

void CNameMap::RemoveAll(int nSize) {
  ClearCache();
  Entry *pEntries = const_cast<Entry *>(pGetEntries());
  for (int i = 0; i < nGetCapacity(); ++i) {
    if (pEntries[i].nPrevious == -1) continue;
    FreeText(reinterpret_cast<void *>(pEntries[i].nKey));
    pEntries[i].nKey = 0;
  }
  // The base releases the values and drops the entries. It never hashes or compares a key, so the
  // keys may already be gone.
  CPtrMap::RemoveAll(nSize);
}

// Stores its own copy of the name and adds a reference to the value, unlike CPtrMap::bInsert. An
// equal name is not replaced but hidden.
bool CNameMap::bInsert(const char16_t *pszName, CRefObject *pValue) {
  if (!pszName) return false;
  ClearCache();  // a newer duplicate must not hide behind the cached older one
  char16_t *pszCopy = DupTextW(pszName);
  if (!pszCopy) return false;
  if (!CHashMap::bInsert(AsWord(pszCopy), AsWord(pValue))) {
    FreeText(pszCopy);
    return false;
  }
  // Added only after the entry stands, so a failure leaves the caller's object as it was.
  CRefObject::pAddRef(pValue);
  return true;
}

bool CNameMap::bFind(const char16_t *pszName, CRefObject **ppValue) {
  if (!pszName) return false;
  CRefObject *pValue;
  // A repeated lookup of the last name costs one compare and no hashing.
  if (m_pszCachedKey && nCompareNameNoCase(AsWord(pszName), AsWord(m_pszCachedKey)) == 0) {
    pValue = m_pCachedValue;
  } else {
    uintptr_t nValue, nKey;
    if (!CHashMap::bFind(AsWord(pszName), &nValue, &nKey)) return false;
    pValue = AsObject(nValue);
    // Caches the map's own key, not the caller's text, and holds no reference to the value. Each
    // operation that frees a key or replaces a value must therefore clear the cache.
    m_pszCachedKey = AsName(nKey);
    m_pCachedValue = pValue;
  }
  // The caller gets a reference of its own and must release it.
  if (ppValue) *ppValue = CRefObject::pAddRef(pValue);
  return true;
}

bool CNameMap::bFindNoCache(const char16_t *pszName, CRefObject **ppValue) const {
  if (!pszName) return false;
  uintptr_t nValue;
  if (!CHashMap::bFind(AsWord(pszName), &nValue, nullptr)) return false;
  if (ppValue) *ppValue = CRefObject::pAddRef(AsObject(nValue));
  return true;
}

bool CNameMap::bRemove(const char16_t *pszName, CRefObject **ppValue) {
  if (!pszName) return false;
  uintptr_t nValue, nKey;
  if (!CHashMap::bRemove(AsWord(pszName), &nValue, &nKey)) return false;
  // Done before the key is freed, as the cache may point to it.
  if (AsObject(nValue) == m_pCachedValue || AsName(nKey) == m_pszCachedKey) ClearCache();
  FreeText(reinterpret_cast<void *>(nKey));
  if (ppValue) *ppValue = AsObject(nValue);
  else CRefObject::Release(AsObject(nValue));
  return true;
}

bool CNameMap::bNext(int *pnPosition, CRefObject **ppValue, const char16_t **ppszKey) {
  uintptr_t nValue, nKey;
  if (!CHashMap::bNext(pnPosition, false, &nValue, &nKey)) return false;
  // The value comes with an added reference, while the key stays the map's and must not be freed.
  if (ppValue) *ppValue = CRefObject::pAddRef(AsObject(nValue));
  if (ppszKey) *ppszKey = AsName(nKey);
  return true;
}

bool CNameMap::bSetValueAt(int nIndex, CRefObject *pValue, CRefObject **ppOldValue) {
  uintptr_t nOld;
  if (!CHashMap::bSetValueAt(nIndex, AsWord(pValue), &nOld)) return false;
  ClearCache();
  // The new value is referenced before the old one is released, so setting the same object again
  // cannot destroy it.
  CRefObject::pAddRef(pValue);
  if (ppOldValue) *ppOldValue = AsObject(nOld);
  else CRefObject::Release(AsObject(nOld));
  return true;
}

bool CNameMap::bSetKeyAt(int nIndex, const char16_t *pszName, char16_t **ppszOldKey) {
  if (!pszName) return false;
  char16_t *pszCopy = DupTextW(pszName);
  if (!pszCopy) return false;
  uintptr_t nOld;
  // The map owns the copy only when the slot accepts it, so a refused index frees it again.
  if (!CHashMap::bSetKeyAt(nIndex, AsWord(pszCopy), &nOld)) {
    FreeText(pszCopy);
    return false;
  }
  ClearCache();
  // The old key passes to the caller, who must then free it; otherwise it is freed here.
  if (ppszOldKey) *ppszOldKey = reinterpret_cast<char16_t *>(nOld);
  else FreeText(reinterpret_cast<void *>(nOld));
  return true;
}

}  // namespace rurir
