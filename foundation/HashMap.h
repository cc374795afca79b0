// The module's one hash table (CHashMap: pointer-sized keys and values, one
// entry array chained by 1-based indexes, prime-sized) and its typed levels:
// CPtrMap (counted values), CNameMap (owned names compared through the host)
// and CSqlTypeNameMap (defined in SqlTypeNameMap.cpp). Not thread-safe: maps
// are used under the module lock.
//
// Storage is one block per size: the entries, then each entry's hash (kept so
// that growth, shrinking and removal never call the hash again, which for a
// CNameMap is a host fold), then the buckets.
//   [ Entry x capacity | uint32 hash x capacity | int32 bucket x prime ]
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/TString.h"

namespace rurir {

// 0 when both keys are equal.
using HashCompareFn = int (*)(uintptr_t nKey1, uintptr_t nKey2);
// Taken as unsigned.
using HashFn = uint32_t (*)(uintptr_t nKey);

class CHashMap {
 public:
  struct Entry {
    uintptr_t nKey;
    uintptr_t nValue;
    int32_t nPrevious;  // 1-based index in the chain, 0 first of its chain, -1 free
    int32_t nNext;      // 1-based next of the chain (0 at its end), or next free
  };
  static constexpr int kPrimeCount = 29;
  static constexpr uint32_t kaPrimes[kPrimeCount] = {
      17,        53,        97,        193,       389,       769,         1543,       3079,
      6151,      12289,     24593,     49157,     98317,     196613,      393241,     786433,
      1572869,   3145739,   6291469,   12582917,  25165843,  50331653,    100663319,  201326611,
      402653189, 805306457, 1610612741, 3221225473u, 4294967291u};
  // The last prime whose count fits an int bucket count (1610612741).
  static constexpr int kLastPrimeIndex = 26;
  static constexpr int kIterationEnded = -1;

  // The smallest prime (from the first) whose half reaches nRequestedSize,
  // at most the last usable one. When the storage cannot be had the map is
  // empty without storage; the first insertion tries again.
  explicit CHashMap(int nRequestedSize, HashCompareFn pfnCompare = nullptr, HashFn pfnHash = nullptr);
  CHashMap(const CHashMap &) = delete;
  CHashMap &operator=(const CHashMap &) = delete;
  // Frees the arrays only (keys and values are the typed levels' business).
  virtual ~CHashMap();

  // A null callback stands for the identity hash and equal words.
  virtual void SetCompare(HashCompareFn pfnCompare);
  virtual void SetHash(HashFn pfnHash);
  virtual int nGetCount() const { return m_nCount; }
  // A new entry at the head of its chain (duplicates allowed; the newest is
  // found first). False when no storage can be had.
  virtual bool bInsert(uintptr_t nKey, uintptr_t nValue);
  // Removes the first equal entry of the chain and hands back its value and
  // key (either out pointer may be null). A shrink that fails keeps the
  // larger arrays: the entry is gone all the same, so the answer is true.
  virtual bool bRemove(uintptr_t nKey, uintptr_t *pnValue, uintptr_t *pnKey);
  virtual bool bFind(uintptr_t nKey, uintptr_t *pnValue, uintptr_t *pnKey) const;
  // Iteration in entry order. *pnPosition 0 starts one; after a true answer
  // it is the 1-based index of the entry given out. With bDelete the entry is
  // removed (never a shrink while an iteration runs). False at the end, where
  // the position becomes kIterationEnded (asking again changes nothing).
  virtual bool bNext(int *pnPosition, bool bDelete, uintptr_t *pnValue, uintptr_t *pnKey);
  // For an iteration left before its end.
  virtual void EndIteration();
  virtual uintptr_t *ppFindValue(uintptr_t nKey);
  // Next prime; entry positions are kept. False (nothing changed) when the
  // arrays cannot be had or the last usable prime is reached.
  virtual bool bGrow();
  // Smaller prime for the count; positions change. False (nothing changed)
  // when the arrays cannot be had.
  virtual bool bShrink();
  // Moves every chain into pNewBuckets (zeroed, nNewBucketCount ints) by the
  // entries' kept hashes, keeping the order of each chain, so equal keys stay
  // newest first. The caller owns both bucket arrays (they live in the
  // storage blocks).
  virtual void Rehash(int32_t *pNewBuckets, int32_t nNewBucketCount);
  // Moves the used entries at positions nKeep and beyond into free places
  // below nKeep (links corrected), then chains the free places below nKeep
  // as the free list. nKeep must be at least the count.
  virtual void Compact(int nKeep);
  virtual HashCompareFn pGetCompare() const { return m_pfnCompare; }
  virtual HashFn pGetHash() const { return m_pfnHash; }
  // A non-empty map starts again at that size (0 means 7; from the first
  // prime). When new arrays cannot be had the old ones are kept, emptied.
  virtual void RemoveAll(int nSize);
  // Replace the value or key of a used entry (1-based; the entry stays in its
  // chain, and the new key's hash is kept for the next rebuild). False for an
  // index outside 1..capacity or a free entry.
  virtual bool bSetValueAt(int nIndex, uintptr_t nValue, uintptr_t *pnOldValue);
  virtual bool bSetKeyAt(int nIndex, uintptr_t nKey, uintptr_t *pnOldKey);

  // Observers (tests, benchmarks).
  int nGetBucketCount() const { return m_nBucketCount; }
  int nGetCapacity() const { return m_nEntryCapacity; }
  int nGetPrimeIndex() const { return m_nPrimeIndex; }
  int nGetIterations() const { return m_nIterations; }
  int nGetFreeHead() const { return m_nFreeHead; }
  bool bHasStorage() const { return m_pEntries != nullptr; }
  const Entry *pGetEntries() const { return m_pEntries; }
  // The kept hash of each entry (meaningful for used entries).
  const uint32_t *pGetHashes() const { return pHashes(m_pEntries, m_nEntryCapacity); }
  // The prime index that the constructor picks for a requested size.
  static int nPrimeIndexFor(int64_t nRequestedSize, int nFrom = 0);

 protected:
  // 1-based, 0 when none; *pnBucket receives the key's bucket either way.
  int nFindIndex(uintptr_t nKey, uint32_t *pnBucket = nullptr) const;
  // nFindIndex inline within the map's own operations; the callback path is
  // kept out of line, so the word-key path stays small.
  int nLocate(uintptr_t nKey, uint32_t *pnBucket = nullptr) const;
  __attribute__((noinline)) int nFindIndexByCallbacks(uintptr_t nKey, uint32_t *pnBucket) const;
  // From its chain onto the free list. nBucket: the chain's bucket when the
  // caller knows it (a find just walked it), else -1.
  void Unlink(int nIndex, int64_t nBucket = -1);
  bool bShrinkAfterRemove();
  // Every entry free, every chain empty, count 0; the arrays are kept.
  void ClearEntries();

 private:
  static uint32_t *pHashes(Entry *pEntries, int32_t nCapacity) {
    return reinterpret_cast<uint32_t *>(pEntries + nCapacity);
  }
  static const uint32_t *pHashes(const Entry *pEntries, int32_t nCapacity) {
    return reinterpret_cast<const uint32_t *>(pEntries + nCapacity);
  }
  // The bucket of a chain head whose kept hash may not be the one it was
  // chained by (a key replaced by bSetKeyAt, a hash callback replaced).
  uint32_t nHeadBucket(int32_t nIndex) const;
  // One storage block for the prime: entries, hashes, zeroed buckets.
  bool bAllocate(int nPrimeIndex, Entry **ppEntries, int32_t **ppBuckets) const;
  void AdoptFresh(int nPrimeIndex, Entry *pEntries, int32_t *pBuckets);
  // Moves the first nCopy entries into the new arrays, frees the old entries
  // and rehashes into the new buckets: the common end of growth and shrink.
  void AdoptResized(int nPrimeIndex, Entry *pEntries, int32_t *pBuckets, int nCopy);
  static void ChainFree(Entry *pEntries, int nFrom, int nTo, int nLast);
  uint32_t nHashOf(uintptr_t nKey) const;
  // hash % bucket count by multiplication (the divisor's inverse, kept).
  static uint64_t nModuloMagic(uint32_t nDivisor) { return ~uint64_t{0} / nDivisor + 1; }
  static uint32_t nModulo(uint32_t nHash, uint64_t nMagic, uint32_t nDivisor) {
    return uint32_t((static_cast<unsigned __int128>(nMagic * nHash) * nDivisor) >> 64);
  }
  uint32_t nBucketOf(uint32_t nHash) const { return nModulo(nHash, m_nBucketMagic, uint32_t(m_nBucketCount)); }

  Entry *m_pEntries = nullptr;
  int32_t m_nEntryCapacity = 0;
  int32_t m_nFreeHead = 0;
  int32_t *m_pBuckets = nullptr;
  int32_t m_nBucketCount = 0;
  int32_t m_nCount = 0;
  int32_t m_nIterations = 0;
  HashCompareFn m_pfnCompare = nullptr;
  HashFn m_pfnHash = nullptr;
  int32_t m_nPrimeIndex = 0;
  uint64_t m_nBucketMagic = 0;  // nModuloMagic(m_nBucketCount)
  bool m_bWordKeys = false;     // the word callbacks: compared and hashed inline
};

// Keys are pointers or numbers; values are counted objects, one reference
// each held by the map. Callers add a reference before inserting and take
// over the reference of a removed value. Iteration does not delete here, and
// emptying releases the values.
class CPtrMap : protected CHashMap {
 public:
  CPtrMap();
  ~CPtrMap() override;

  using CHashMap::EndIteration;
  using CHashMap::nGetBucketCount;
  using CHashMap::nGetCapacity;
  using CHashMap::nGetCount;
  using CHashMap::nGetIterations;

  // Takes over the caller's reference (false: the caller keeps it).
  bool bInsert(uintptr_t nKey, CRefObject *pValue);
  // The map's reference goes to the caller through ppValue, or is released.
  bool bRemove(uintptr_t nKey, CRefObject **ppValue);
  // No reference added.
  bool bFind(uintptr_t nKey, CRefObject **ppValue) const;
  // No reference added.
  bool bNext(int *pnPosition, CRefObject **ppValue, uintptr_t *pnKey);
  // Releases every value, then starts again at that size.
  void RemoveAll(int nSize = 0) override;
  // Takes one entry out (the first in entry order) and hands its key and the
  // map's reference to the caller, so that the caller releases it with the
  // map already consistent. False when the map is empty.
  bool bTakeFirst(uintptr_t *pnKey, CRefObject **ppValue);
  // Takes over the caller's reference to pValue; the old value's reference
  // goes to the caller through ppOldValue, or is released.
  bool bSetValueAt(int nIndex, CRefObject *pValue, CRefObject **ppOldValue);
  bool bSetKeyAt(int nIndex, uintptr_t nKey, uintptr_t *pnOldKey) {
    return CHashMap::bSetKeyAt(nIndex, nKey, pnOldKey);
  }

  static uint32_t HashIdentity(uintptr_t nKey);
  static int bPointersDiffer(uintptr_t nKey1, uintptr_t nKey2) { return nKey1 == nKey2 ? 0 : 1; }

 protected:
  void ReleaseValues();
};

// Names compared without regard to case and accents through the host's
// string service; the map owns a copy of each name and adds a reference to
// each value. Remembers its last hit.
class CNameMap : protected CPtrMap {
 public:
  CNameMap();
  ~CNameMap() override;

  using CPtrMap::EndIteration;
  using CPtrMap::nGetBucketCount;
  using CPtrMap::nGetCapacity;
  using CPtrMap::nGetCount;
  using CPtrMap::nGetIterations;

  // Copies the name and adds a reference to the value; duplicates are not
  // checked (the newest is found first). False when out of memory.
  bool bInsert(const char16_t *pszName, CRefObject *pValue);
  // The value with one reference added (none when ppValue is null).
  bool bFind(const char16_t *pszName, CRefObject **ppValue);
  bool bFindNoCache(const char16_t *pszName, CRefObject **ppValue) const;
  // The map's reference goes to the caller through ppValue, or is released.
  bool bRemove(const char16_t *pszName, CRefObject **ppValue);
  // The value with one reference added; the key is the map's own copy.
  bool bNext(int *pnPosition, CRefObject **ppValue, const char16_t **ppszKey);
  // Removes every entry, releasing its value and freeing its name.
  void ReleaseAll();
  void RemoveAll(int nSize = 0) override;
  // Adds a reference to the new value; the old one's goes to the caller
  // through ppOldValue, or is released.
  bool bSetValueAt(int nIndex, CRefObject *pValue, CRefObject **ppOldValue);
  // Stores a copy of the name (the entry is not rehashed: it must compare
  // equal to the old one's hash). The old copy goes to the caller through
  // ppszOldKey (free it with FreeText), or is freed.
  bool bSetKeyAt(int nIndex, const char16_t *pszName, char16_t **ppszOldKey);

  static uint32_t nHashNameNoCase(uintptr_t nName);
  static int nCompareNameNoCase(uintptr_t nName1, uintptr_t nName2);

 private:
  void ClearCache() {
    m_pszCachedKey = nullptr;
    m_pCachedValue = nullptr;
  }
  const char16_t *m_pszCachedKey = nullptr;  // the map's own copy
  CRefObject *m_pCachedValue = nullptr;      // no reference of its own
};

// ---- SQL type names (column type code -> name or format) ----

namespace abi {
struct IHostColumnDesc;
}

// One SQL type name: the text, or with bFormatSizes a format that takes the
// column's sizes. The map holds one reference.
class CSqlTypeNameEntry : public CRefObject, public CModuleAllocated {
 public:
  CSqlTypeNameEntry(int32_t nColumnType, const char16_t *pszText, bool bFormatSizes);
  ~CSqlTypeNameEntry() override = default;

  // The text, or the format with the column's sizes: type 11 max(size - 7, 0),
  // type 31 (integer digits + decimals, decimals), any other its content
  // length. Read through the column's host-visible slots. True.
  bool bFormat(abi::IHostColumnDesc *pColumn, CTString &sOut) const;

  int32_t nGetColumnType() const { return m_nColumnType; }
  const char16_t *pszGetText() const { return m_sText.pszGet(); }
  bool bFormatsSizes() const { return m_bFormatSizes != 0; }

 private:
  int32_t m_nColumnType;
  CTString m_sText;
  int32_t m_bFormatSizes;
};

// The SQL type names of a connection, keyed by column type code. Counted (the
// connection retains it): created at 0, deleted by the release that brings it
// back to 0. The constructor enters the defaults; dialects replace entries.
class CSqlTypeNameMap : public CPtrMap, public CModuleAllocated {
 public:
  // Throws std::bad_alloc when the defaults cannot be entered.
  CSqlTypeNameMap();
  ~CSqlTypeNameMap() override;

  // The twentieth operation: the framework's default names.
  virtual void FillDefaults();

  // Replaces any entry of that type. False when out of memory (the old entry
  // then stays).
  bool AddTypeName(int32_t nColumnType, const char16_t *pszText, bool bFormatSizes);
  // The entry of the column's type formatted into sOut; false without one.
  bool bFormatTypeName(abi::IHostColumnDesc *pColumn, CTString &sOut) const;
  // No reference added; null without an entry.
  CSqlTypeNameEntry *pFindEntry(int32_t nColumnType) const;

  void AddRef() { ++m_nRefCount; }
  int32_t nRelease();
  int32_t nGetRefCount() const { return m_nRefCount; }

 protected:
  void *m_pExtra = nullptr;
  int32_t m_nRefCount = 0;
};

}  // namespace rurir
