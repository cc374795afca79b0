// The hash maps: CHashMap against a std::unordered_multimap model on random
// operation sequences (growth, shrinking, iteration with deletion, injected
// allocation failures) with its chains and free list checked, the counted
// levels' reference rules, and CNameMap through the test host's string service.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/HashMap.h"
#include "foundation/TextUtils.h"
#include "foundation/HostBinding.h"
#include "platform/Memory.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

using platform::testing::FailAllocationsAfter;
using platform::testing::ResetAllocationFailures;

// Drives a chained hash map and two reference-counting layers above it through random and
// hand-built sequences. Entries are named by 1-based index, with 0 meaning none; CheckInvariants
// re-derives the whole structure from the accessors, and Snapshot shows that a failed growth
// changed nothing. Allocation failures are armed just before the call under test and reset right
// after it, so that bookkeeping in between is not hit. The plain map is compared with a standard
// multimap, while the layers above store objects whose live count reveals a lost or doubled
// reference.
int nCompareWords(uintptr_t a, uintptr_t b) { return a == b ? 0 : 1; }
// Keeps the low 32 bits, so small keys choose their bucket directly: with 17 buckets, keys 2 and
// 19 meet in bucket 2.
uint32_t nHashIdentity(uintptr_t k) { return uint32_t(k); }
// At most five buckets are ever used, whatever the size, so different keys share chains and a
// lookup must compare keys, not just hashes.
uint32_t nHashCollide(uintptr_t k) { return uint32_t(k % 5); }  // long chains

// Every structural rule of the map: sizes from the prime table, each chain
// linked both ways and in its bucket, the free list exactly the free entries.
void CheckInvariants(const CHashMap &map, HashFn pfnHash) {
  // Fatal assertions leave only this function, so a caller in a loop has to ask HasFatalFailure
  // itself. pfnHash must be the hash the map uses.
  ASSERT_TRUE(map.bHasStorage());
  const int nPrimeIndex = map.nGetPrimeIndex();
  ASSERT_EQ(uint32_t(map.nGetBucketCount()), CHashMap::kaPrimes[nPrimeIndex]);
  // Rounded down: 17 buckets hold 8 entries and 53 hold 26, so there are at least twice as many
  // buckets as entries.
  ASSERT_EQ(map.nGetCapacity(), map.nGetBucketCount() / 2);
  const CHashMap::Entry *e = map.pGetEntries();
  const int nCapacity = map.nGetCapacity();
  int nUsed = 0;
  for (int i = 0; i < nCapacity; ++i) {
    // nPrevious has three meanings: -1 marks a free entry, 0 the first of a chain, and a positive
    // number is the index of the entry before.
    if (e[i].nPrevious == -1) continue;
    ++nUsed;
    // The full hash is kept, not its bucket number, so a resize can find new buckets without
    // calling the hash again.
    ASSERT_EQ(map.pGetHashes()[i], pfnHash(e[i].nKey)) << "kept hash of entry " << i + 1;
  }
  ASSERT_EQ(nUsed, map.nGetCount());
  // The buckets are private; walk the chains from entries that start one.
  std::vector<char> seen(size_t(nCapacity), 0);
  int nChained = 0;
  std::set<uint32_t> buckets;
  for (int i = 0; i < nCapacity; ++i) {
    if (e[i].nPrevious != 0) continue;
    const uint32_t nBucket = pfnHash(e[i].nKey) % uint32_t(map.nGetBucketCount());
    ASSERT_TRUE(buckets.insert(nBucket).second) << "two chains start in bucket " << nBucket;
    int nPrev = 0;
    // i counts from 0 but links count from 1, hence i + 1 here and j - 1 at each access.
    for (int j = i + 1; j; j = e[j - 1].nNext) {
      ASSERT_GE(j, 1);
      ASSERT_LE(j, nCapacity);
      // Tested before marking, so a chain that loops back fails here instead of running for ever.
      ASSERT_FALSE(seen[size_t(j - 1)]) << "entry in two chains or a cycle";
      seen[size_t(j - 1)] = 1;
      ASSERT_EQ(e[j - 1].nPrevious, nPrev);
      ASSERT_EQ(pfnHash(e[j - 1].nKey) % uint32_t(map.nGetBucketCount()), nBucket);
      nPrev = j;
      ++nChained;
    }
  }
  // The walk starts only at chain heads. An entry in use that no head leads to would go unnoticed
  // but for this comparison.
  ASSERT_EQ(nChained, nUsed);
  int nFree = 0;
  // Free entries are linked through nNext only. The shared seen marks prove that none of them is
  // also part of a chain.
  for (int j = map.nGetFreeHead(); j; j = e[j - 1].nNext) {
    ASSERT_GE(j, 1);
    ASSERT_LE(j, nCapacity);
    ASSERT_EQ(e[j - 1].nPrevious, -1);
    ASSERT_FALSE(seen[size_t(j - 1)]);
    seen[size_t(j - 1)] = 1;
    ++nFree;
  }
  ASSERT_EQ(nFree, nCapacity - nUsed);
}

// Copies the complete entry array, free entries included, so equality also covers the order of the
// free list. The kept hashes are not compared. The map must have storage.
struct Snapshot {
  int nBuckets, nCapacity, nCount, nFreeHead;
  std::vector<CHashMap::Entry> entries;
  explicit Snapshot(const CHashMap &m)
      : nBuckets(m.nGetBucketCount()), nCapacity(m.nGetCapacity()), nCount(m.nGetCount()),
        nFreeHead(m.nGetFreeHead()), entries(m.pGetEntries(), m.pGetEntries() + m.nGetCapacity()) {}
  bool operator==(const Snapshot &o) const {
    return nBuckets == o.nBuckets && nCapacity == o.nCapacity && nCount == o.nCount &&
           nFreeHead == o.nFreeHead && entries.size() == o.entries.size() &&
           std::equal(entries.begin(), entries.end(), o.entries.begin(), [](auto &a, auto &b) {
             return a.nKey == b.nKey && a.nValue == b.nValue && a.nPrevious == b.nPrevious && a.nNext == b.nNext;
           });
  }
};

using Model = std::unordered_multimap<uintptr_t, uintptr_t>;

// Values are unique and increasing, so the newest entry of a key has the
// largest value.
bool bModelNewest(const Model &model, uintptr_t nKey, uintptr_t *pnValue) {
  auto range = model.equal_range(nKey);
  // Leaves *pnValue untouched when the key is absent, so callers may read it only after a true
  // result.
  if (range.first == range.second) return false;
  // Model values start at 1, so 0 lies below each of them.
  uintptr_t n = 0;
  for (auto it = range.first; it != range.second; ++it) n = std::max(n, it->second);
  *pnValue = n;
  return true;
}

void ModelErase(Model &model, uintptr_t nKey, uintptr_t nValue) {
  auto range = model.equal_range(nKey);
  // Key and value must both match, because duplicates share the key. The loop ends right after
  // erase, which invalidates the iterator.
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == nValue) {
      model.erase(it);
      return;
    }
  FAIL() << "pair not in the model";
}

class HashMapModel : public ::testing::TestWithParam<int> {
 protected:
  // A failed ASSERT can leave a test early; the reset here keeps an armed failure from reaching
  // the next test.
  void TearDown() override { ResetAllocationFailures(); }
};

TEST_P(HashMapModel, RandomSequencesMatchTheModel) {
  const HashFn pfnHash = GetParam() == 0 ? &nHashIdentity : &nHashCollide;
  // Fixed seeds and plain modulo instead of library distributions make each run repeat the same
  // sequence.
  std::mt19937 rng(1234 + uint32_t(GetParam()));
  CHashMap map(7, &nCompareWords, pfnHash);
  Model model;
  uintptr_t nNextValue = 1;
  int nGrowFailures = 0, nShrinks = 0, nFailedShrinks = 0;
  // Phases: grow large, drain, grow small with many duplicates, drain.
  struct Phase {
    int nOps, nInsertPercent, nKeyRange;
  };
  // Finds take 15 rolls in a hundred and whole iterations the top 3; removals get the rest. That
  // is 7 in the first phase and 62 in the second, which turns growth into draining.
  const Phase aPhases[] = {{6000, 75, 4000}, {6000, 20, 4000}, {3000, 60, 30}, {3000, 15, 30}};
  for (const Phase &phase : aPhases) {
    for (int nOp = 0; nOp < phase.nOps; ++nOp) {
      const uintptr_t nKey = rng() % uint32_t(phase.nKeyRange);
      const bool bInjectFailure = rng() % 8 == 0;
      const int nRoll = int(rng() % 100);
      const int nBucketsBefore = map.nGetBucketCount();
      if (nRoll < phase.nInsertPercent) {
        // Taken before the failure is armed, since its vector allocates too.
        const Snapshot before(map);
        if (bInjectFailure) FailAllocationsAfter(0);  // growth takes one block
        const bool bOk = map.bInsert(nKey, nNextValue);
        ResetAllocationFailures();
        if (bOk) {
          model.emplace(nKey, nNextValue);
        } else {
          ASSERT_TRUE(bInjectFailure) << "insert failed without a failing allocation";
          ASSERT_EQ(before.nCount, before.nCapacity) << "only a full map needs memory";
          ASSERT_TRUE(Snapshot(map) == before) << "a failed growth changed the map";
          ++nGrowFailures;
        }
        // Advances after a failed insert as well, so a value is never used twice and the largest
        // one still marks the newest entry.
        ++nNextValue;
      } else if (nRoll < phase.nInsertPercent + 15) {
        uintptr_t nValue = 0, nFoundKey = 0, nExpected;
        const bool bFound = map.bFind(nKey, &nValue, &nFoundKey);
        ASSERT_EQ(bFound, bModelNewest(model, nKey, &nExpected));
        if (bFound) {
          ASSERT_EQ(nValue, nExpected) << "newest first";
          ASSERT_EQ(nFoundKey, nKey);
          ASSERT_EQ(*map.ppFindValue(nKey), nExpected);
        } else {
          ASSERT_EQ(map.ppFindValue(nKey), nullptr);
        }
      } else if (nRoll < 97) {
        uintptr_t nValue = 0, nRemovedKey = 0, nExpected;
        // Asked before the removal, and the model is changed only once the map has answered, so
        // both answers describe the same state.
        const bool bExpected = bModelNewest(model, nKey, &nExpected);
        // Lets zero or one allocation through first, so an armed failure is not always reached. A
        // removal that causes no shrink must not notice it.
        if (bInjectFailure) FailAllocationsAfter(rng() % 2);
        const bool bOk = map.bRemove(nKey, &nValue, &nRemovedKey);
        ResetAllocationFailures();
        ASSERT_EQ(bOk, bExpected) << "a failed shrink must not turn a removal into false";
        if (bOk) {
          ASSERT_EQ(nValue, nExpected);
          ASSERT_EQ(nRemovedKey, nKey);
          ModelErase(model, nKey, nValue);
          const int nIndex = map.nGetPrimeIndex();
          // The rule is applied to the size after the removal. At 53 buckets the prime below is
          // 17, so four entries (16 < 17) call for a shrink and five (20) do not. If it still
          // holds here, the shrink failed. The 64-bit product cannot overflow.
          const bool bShouldShrink =
              nIndex > 0 && int64_t(map.nGetCount()) * 4 < int64_t(CHashMap::kaPrimes[nIndex - 1]);
          if (map.nGetBucketCount() < nBucketsBefore) ++nShrinks;
          if (bShouldShrink) {
            ASSERT_TRUE(bInjectFailure) << "a due shrink did not happen";
            ++nFailedShrinks;
          }
        }
      } else {
        // A whole iteration, deleting about a third of the entries as they
        // are given out; every entry is given out once.
        std::vector<std::pair<uintptr_t, uintptr_t>> expected(model.begin(), model.end()), visited;
        int nPos = 0;
        uintptr_t nValue, nIterKey;
        const int nBuckets = map.nGetBucketCount();
        bool bDelete = rng() % 3 == 0;
        // The flag belongs to the entry this very call gives out, so it is drawn before the call
        // and still describes that entry in the body.
        while (map.bNext(&nPos, bDelete, &nValue, &nIterKey)) {
          ASSERT_EQ(map.nGetIterations(), 1);
          visited.emplace_back(nIterKey, nValue);
          if (bDelete) ModelErase(model, nIterKey, nValue);
          bDelete = rng() % 3 == 0;
        }
        // The call that returned false also ended the iteration, so no EndIteration is needed
        // after a complete walk.
        ASSERT_EQ(map.nGetIterations(), 0);
        ASSERT_EQ(map.nGetBucketCount(), nBuckets) << "no shrinking during an iteration";
        // The two containers give out entries in unrelated orders; sorting makes the pairs
        // comparable and still catches one given out twice.
        std::sort(expected.begin(), expected.end());
        std::sort(visited.begin(), visited.end());
        ASSERT_EQ(visited, expected);
      }
      ASSERT_EQ(size_t(map.nGetCount()), model.size());
      // The full check visits each entry, so large maps get it only at every 97th step and after a
      // change of size, where the chains are rebuilt.
      if (map.nGetCapacity() <= 400 || nOp % 97 == 0 || map.nGetBucketCount() != nBucketsBefore) {
        CheckInvariants(map, pfnHash);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    // The whole content, after each phase.
    Model content;
    int nPos = 0;
    uintptr_t nValue, nIterKey;
    while (map.bNext(&nPos, false, &nValue, &nIterKey)) content.emplace(nIterKey, nValue);
    auto sorted = [](const Model &m) {
      std::vector<std::pair<uintptr_t, uintptr_t>> v(m.begin(), m.end());
      std::sort(v.begin(), v.end());
      return v;
    };
    ASSERT_EQ(sorted(content), sorted(model));
  }
  // Guards against an empty success: if the sequence never met a failed growth, a shrink and a
  // failed shrink, the assertions for them proved nothing.
  EXPECT_GT(nGrowFailures, 0);
  EXPECT_GT(nShrinks, 0);
  EXPECT_GT(nFailedShrinks, 0);
  EXPECT_EQ(map.nGetIterations(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hashes, HashMapModel, ::testing::Values(0, 1));

// ---- Sizes, growth and shrinking -------------------------------------------------

TEST(HashMap, NewMapHas17BucketsAndGrowsAtTheNinthEntry) {
  CHashMap map(7, &nCompareWords, &nHashIdentity);
  EXPECT_EQ(map.nGetBucketCount(), 17);
  EXPECT_EQ(map.nGetCapacity(), 8);
  for (uintptr_t k = 1; k <= 8; ++k) ASSERT_TRUE(map.bInsert(k, k * 10));
  EXPECT_EQ(map.nGetBucketCount(), 17);
  ASSERT_TRUE(map.bInsert(9, 90));
  EXPECT_EQ(map.nGetBucketCount(), 53);
  EXPECT_EQ(map.nGetCapacity(), 26);
  // Growth keeps entry positions.
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(map.pGetEntries()[i - 1].nKey, uintptr_t(i));
  // Down to four entries (below a quarter of 17) it shrinks back.
  for (uintptr_t k = 9; k >= 6; --k) ASSERT_TRUE(map.bRemove(k, nullptr, nullptr));
  // Five entries are left, and 5 * 4 = 20 is not below 17, so the map keeps its 53 buckets until
  // the next removal.
  EXPECT_EQ(map.nGetBucketCount(), 53);
  ASSERT_TRUE(map.bRemove(5, nullptr, nullptr));
  EXPECT_EQ(map.nGetBucketCount(), 17);
  for (uintptr_t k = 1; k <= 4; ++k) {
    uintptr_t v;
    ASSERT_TRUE(map.bFind(k, &v, nullptr));
    EXPECT_EQ(v, k * 10);
  }
  CheckInvariants(map, &nHashIdentity);
}

TEST(HashMap, InitialSizingAndTheLastUsablePrime) {
  // The argument counts entries, not buckets: 8 fit in 17 buckets, 9 need 53, and 1000 need 3079,
  // which hold 1539.
  EXPECT_EQ(CHashMap(0).nGetBucketCount(), 17);
  EXPECT_EQ(CHashMap(8).nGetBucketCount(), 17);
  EXPECT_EQ(CHashMap(9).nGetBucketCount(), 53);
  EXPECT_EQ(CHashMap(1000).nGetBucketCount(), 3079);
  // Growth and sizing stop at the last prime whose count fits an int.
  EXPECT_EQ(CHashMap::nPrimeIndexFor(INT32_MAX), CHashMap::kLastPrimeIndex);
  // 2^40 entries are more than any size can serve. The answer is the last usable index, never one
  // past it.
  EXPECT_EQ(CHashMap::kaPrimes[CHashMap::nPrimeIndexFor(int64_t(1) << 40)], 1610612741u);
}

TEST(HashMap, ShrinkSkipsSeveralPrimesAndKeepsDuplicatesNewestFirst) {
  CHashMap map(7, &nCompareWords, &nHashCollide);
  // Key 998 gets the values 998, 1998 and 2998, in that order; key 0 gets 1000, 2000 and 3000. All
  // 3000 entries share five chains.
  for (uintptr_t v = 1; v <= 3000; ++v) ASSERT_TRUE(map.bInsert(v % 1000, v));
  const int nBig = map.nGetBucketCount();
  // Remove keys from the middle so the survivors sit high in the array.
  for (uintptr_t k = 0; k < 998; ++k)
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(map.bRemove(k, nullptr, nullptr));
  EXPECT_LT(map.nGetBucketCount(), nBig);
  EXPECT_EQ(map.nGetBucketCount(), 53);  // six entries: not below a quarter of 17
  CheckInvariants(map, &nHashCollide);
  for (uintptr_t k : {998u, 999u}) {
    // Key 998 must answer 2998, 1998, 998, although shrinking rebuilt the chains several times.
    // These removals shrink the map once more, when four entries are left.
    for (uintptr_t v : {k + 2000, k + 1000, k}) {
      uintptr_t nFound;
      ASSERT_TRUE(map.bFind(k, &nFound, nullptr));
      EXPECT_EQ(nFound, v);
      ASSERT_TRUE(map.bRemove(k, &nFound, nullptr));
      EXPECT_EQ(nFound, v);
    }
  }
  EXPECT_EQ(map.nGetCount(), 0);
}

TEST(HashMap, DuplicateKeysGiveTwoEntriesNewestFirst) {
  CHashMap map(7, &nCompareWords, &nHashIdentity);
  ASSERT_TRUE(map.bInsert(5, 1));
  ASSERT_TRUE(map.bInsert(5, 2));
  EXPECT_EQ(map.nGetCount(), 2);
  uintptr_t v;
  ASSERT_TRUE(map.bFind(5, &v, nullptr));
  EXPECT_EQ(v, 2u);
  // Removes one entry, not all with this key, and thereby uncovers the older duplicate.
  ASSERT_TRUE(map.bRemove(5, &v, nullptr));
  EXPECT_EQ(v, 2u);
  ASSERT_TRUE(map.bFind(5, &v, nullptr));
  EXPECT_EQ(v, 1u);
}

TEST(HashMap, IterationWithDeletionEmptiesWithoutShrinking) {
  CHashMap map(7, &nCompareWords, &nHashIdentity);
  for (uintptr_t k = 0; k < 100; ++k) ASSERT_TRUE(map.bInsert(k, k));
  const int nBuckets = map.nGetBucketCount();
  int nPos = 0, nSeen = 0;
  uintptr_t v, k;
  // Deletes each entry as it is given out. v and k are filled all the same, so the caller can
  // still use what was removed.
  while (map.bNext(&nPos, true, &v, &k)) {
    EXPECT_EQ(v, k);
    EXPECT_EQ(map.nGetIterations(), 1);
    ++nSeen;
  }
  EXPECT_EQ(nSeen, 100);
  EXPECT_EQ(map.nGetCount(), 0);
  EXPECT_EQ(map.nGetIterations(), 0);
  // Ending the iteration does not make up for the shrink that was held back.
  EXPECT_EQ(map.nGetBucketCount(), nBuckets);
  CheckInvariants(map, &nHashIdentity);
  // A removal during a running iteration does not shrink either.
  for (uintptr_t k2 = 0; k2 < 100; ++k2) ASSERT_TRUE(map.bInsert(k2, k2));
  // The finished walk left its end mark in nPos; only 0 starts a new one.
  nPos = 0;
  ASSERT_TRUE(map.bNext(&nPos, false, &v, &k));
  for (uintptr_t k2 = 0; k2 < 100; ++k2) ASSERT_TRUE(map.bRemove(k2, nullptr, nullptr));
  EXPECT_EQ(map.nGetBucketCount(), nBuckets);
  // An iteration given up before its end must be closed by hand, or the counter stays up and
  // blocks shrinking from then on.
  map.EndIteration();
  EXPECT_EQ(map.nGetIterations(), 0);
  // A surplus call stops at zero. A negative counter would let a later iteration run as if none
  // were active.
  map.EndIteration();
  EXPECT_EQ(map.nGetIterations(), 0);
}

TEST(HashMap, RemoveAllRestartsANonEmptyMapAndKeepsAnEmptyOne) {
  CHashMap map(1000, &nCompareWords, &nHashIdentity);
  map.RemoveAll(0);
  EXPECT_EQ(map.nGetBucketCount(), 3079) << "an empty map keeps its size";
  ASSERT_TRUE(map.bInsert(1, 1));
  map.RemoveAll(0);
  EXPECT_EQ(map.nGetBucketCount(), 17);
  EXPECT_EQ(map.nGetCount(), 0);
  for (uintptr_t k = 0; k < 20; ++k) ASSERT_TRUE(map.bInsert(k, k));
  // The argument sizes the new arrays: 389 buckets hold 194 entries, enough for 100.
  map.RemoveAll(100);
  EXPECT_EQ(map.nGetBucketCount(), 389);
  // Without memory for new arrays the old ones are kept, emptied.
  for (uintptr_t k = 0; k < 20; ++k) ASSERT_TRUE(map.bInsert(k, k));
  FailAllocationsAfter(0);
  map.RemoveAll(7);
  ResetAllocationFailures();
  EXPECT_EQ(map.nGetBucketCount(), 389);
  EXPECT_EQ(map.nGetCount(), 0);
  // The buckets must be cleared together with the count, or key 3 would still be found through its
  // old chain.
  EXPECT_FALSE(map.bFind(3, nullptr, nullptr));
  CheckInvariants(map, &nHashIdentity);
}

TEST(HashMap, SetAtRefusesIndexesOutsideAndFreeEntries) {
  CHashMap map(7, &nCompareWords, &nHashIdentity);
  ASSERT_TRUE(map.bInsert(1, 10));
  ASSERT_TRUE(map.bInsert(2, 20));
  ASSERT_TRUE(map.bRemove(1, nullptr, nullptr));  // entry 1 is free now
  uintptr_t nOld = 77;
  // 0 means no entry, 1 was just freed, 3 and 8 were never used, and 9 is the first past the
  // capacity of 8.
  for (int nIndex : {-5, -1, 0, 1, 3, 8, 9, 1000}) {
    EXPECT_FALSE(map.bSetValueAt(nIndex, 5, &nOld)) << nIndex;
    EXPECT_FALSE(map.bSetKeyAt(nIndex, 5, &nOld)) << nIndex;
  }
  EXPECT_EQ(nOld, 77u);
  EXPECT_EQ(map.nGetCount(), 1);
  ASSERT_TRUE(map.bSetValueAt(2, 21, &nOld));
  EXPECT_EQ(nOld, 20u);
  // 19 % 17 is 2, so the entry already stands in the right chain. A key of another bucket would
  // leave it where no lookup for that key searches.
  ASSERT_TRUE(map.bSetKeyAt(2, 2 + 17, &nOld));  // same bucket, not rehashed
  EXPECT_EQ(nOld, 2u);
  uintptr_t v;
  ASSERT_TRUE(map.bFind(19, &v, nullptr));
  EXPECT_EQ(v, 21u);
  // Includes the kept hash, which for this entry must now be 19 instead of 2.
  CheckInvariants(map, &nHashIdentity);
}

TEST(HashMap, MapWithoutStorageWorksOnceMemoryReturns) {
  FailAllocationsAfter(0);
  CHashMap map(7, &nCompareWords, &nHashIdentity);
  // The constructor cannot report failure by a return value, so this query is how a caller learns
  // of it.
  EXPECT_FALSE(map.bHasStorage());
  EXPECT_FALSE(map.bInsert(1, 1));
  ResetAllocationFailures();
  EXPECT_FALSE(map.bFind(1, nullptr, nullptr));
  EXPECT_FALSE(map.bRemove(1, nullptr, nullptr));
  int nPos = 0;
  EXPECT_FALSE(map.bNext(&nPos, false, nullptr, nullptr));
  // A refused start must not be counted, as no later call would end it.
  EXPECT_EQ(map.nGetIterations(), 0);
  EXPECT_FALSE(map.bSetValueAt(1, 1, nullptr));
  map.RemoveAll(0);
  EXPECT_TRUE(map.bInsert(1, 1));
  EXPECT_EQ(map.nGetBucketCount(), 17);
  CheckInvariants(map, &nHashIdentity);
}

// A newer duplicate can take a freed entry below an older one; growth must
// keep the chain's order, not the array's, or the older value is found first.
TEST(HashMap, GrowthAfterAFreedEntryIsReusedKeepsTheNewestDuplicateFirst) {
  CHashMap map(7, &nCompareWords, &nHashIdentity);
  ASSERT_TRUE(map.bInsert(100, 1));  // entry 1
  ASSERT_TRUE(map.bInsert(5, 2));    // entry 2: the older duplicate
  ASSERT_TRUE(map.bRemove(100, nullptr, nullptr));
  // The free list hands back entry 1, so the newer duplicate now lies below the older one in the
  // array.
  ASSERT_TRUE(map.bInsert(5, 3));  // entry 1 again: the newer duplicate
  for (uintptr_t k = 10; k < 16; ++k) ASSERT_TRUE(map.bInsert(k, k));
  ASSERT_EQ(map.nGetBucketCount(), 17);
  ASSERT_TRUE(map.bInsert(16, 16));  // the ninth entry grows the map
  ASSERT_EQ(map.nGetBucketCount(), 53);
  uintptr_t v;
  // A rebuild that ran up the array and put each entry at the front of its chain would place entry
  // 2 before entry 1 and answer 2.
  ASSERT_TRUE(map.bFind(5, &v, nullptr));
  EXPECT_EQ(v, 3u);
  ASSERT_TRUE(map.bRemove(5, &v, nullptr));
  EXPECT_EQ(v, 3u);
  ASSERT_TRUE(map.bFind(5, &v, nullptr));
  EXPECT_EQ(v, 2u);
  CheckInvariants(map, &nHashIdentity);
}

// Asking again after the end must not lower the counter of another running
// iteration (which would let a removal shrink the map under it).
TEST(HashMap, AnEndedIterationAskedAgainLeavesOtherIterationsCounted) {
  CHashMap map(7, &nCompareWords, &nHashIdentity);
  for (uintptr_t k = 0; k < 100; ++k) ASSERT_TRUE(map.bInsert(k, k));
  const int nBuckets = map.nGetBucketCount();
  int nOuter = 0, nInner = 0;
  uintptr_t v, k;
  ASSERT_TRUE(map.bNext(&nOuter, false, &v, &k));
  while (map.bNext(&nInner, false, &v, &k)) {
  }
  // The end mark in the caller's own position is what lets later calls return false without
  // touching the shared counter.
  EXPECT_EQ(nInner, CHashMap::kIterationEnded);
  EXPECT_EQ(map.nGetIterations(), 1);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(map.bNext(&nInner, false, &v, &k));
  EXPECT_EQ(map.nGetIterations(), 1) << "the outer iteration is still running";
  // Five entries are far below the shrink limit, so the unchanged size below proves that the outer
  // iteration is still counted.
  for (uintptr_t k2 = 0; k2 < 95; ++k2) ASSERT_TRUE(map.bRemove(k2, nullptr, nullptr));
  EXPECT_EQ(map.nGetBucketCount(), nBuckets);
  int nSeen = 0;
  while (map.bNext(&nOuter, false, &v, &k)) ++nSeen;
  // The survivors, keys 95 to 99, all lie ahead of the outer position, and each is still given
  // out.
  EXPECT_EQ(nSeen, 5);
  EXPECT_EQ(map.nGetIterations(), 0);
}

TEST(HashMap, NullCallbacksStandForIdentityHashAndEqualWords) {
  CHashMap map(0);
  EXPECT_NE(map.pGetCompare(), nullptr);
  EXPECT_NE(map.pGetHash(), nullptr);
  // These keys differ only above their low 33 bits. A compare cut to 32 bits would take all 40 for
  // the same key and find the newest, 39.
  for (uintptr_t k = 0; k < 40; ++k) ASSERT_TRUE(map.bInsert(k << 33, k));
  uintptr_t v;
  ASSERT_TRUE(map.bFind(uintptr_t(7) << 33, &v, nullptr));
  EXPECT_EQ(v, 7u);
  // Null must select the same hash as at construction: entries already stand in buckets chosen by
  // it, and another hash would search the wrong chain.
  map.SetHash(nullptr);
  map.SetCompare(nullptr);
  ASSERT_TRUE(map.bRemove(uintptr_t(7) << 33, &v, nullptr));
  EXPECT_FALSE(map.bFind(uintptr_t(7) << 33, nullptr, nullptr));
  CheckInvariants(map, map.pGetHash());
}

// ---- Counted levels -----------------------------------------------------------------

int gnLiveObjects = 0;

// The live count moves only in constructor and destructor, so it shows when an object really dies,
// whichever reference was the last.
class CCounted : public CRefObject {
 public:
  explicit CCounted(int nId) : m_nId(nId) { ++gnLiveObjects; }
  ~CCounted() override { --gnLiveObjects; }
  int m_nId;
};

// The caller receives one reference and has to release it or pass it on.
CCounted *NewCounted(int nId) { return CRefObject::pAddRef(new CCounted(nId)); }

TEST(PtrMap, HoldsOneReferencePerValueAndReleasesThem) {
  gnLiveObjects = 0;
  {
    CPtrMap map;
    // CPtrMap::bInsert takes over the caller's reference, so nothing is released here.
    // CNameMap::bInsert adds its own instead; mixing up the two rules leaks an object or frees it
    // too early.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(map.bInsert(uintptr_t(i), NewCounted(i)));
    EXPECT_EQ(gnLiveObjects, 50);
    CRefObject *p = nullptr;
    // The pointer is only borrowed and must not be released; it holds as long as the map keeps the
    // entry.
    ASSERT_TRUE(map.bFind(7, &p));
    EXPECT_EQ(static_cast<CCounted *>(p)->m_nId, 7);
    EXPECT_EQ(p->nGetRefCount(), 1) << "find adds no reference";
    ASSERT_TRUE(map.bRemove(7, &p));
    EXPECT_EQ(gnLiveObjects, 50) << "the removed reference went to the caller";
    CRefObject::Release(p);
    EXPECT_EQ(gnLiveObjects, 49);
    ASSERT_TRUE(map.bRemove(8, nullptr));
    EXPECT_EQ(gnLiveObjects, 48) << "no out pointer: released";
    // Replacing a value through its entry index.
    int nPos = 0;
    uintptr_t nKey;
    ASSERT_TRUE(map.bNext(&nPos, &p, &nKey));
    map.EndIteration();
    // After bNext the position is the index of the entry given out, which is what the set calls
    // take. EndIteration does not change it.
    ASSERT_TRUE(map.bSetValueAt(nPos, NewCounted(100), nullptr));
    // One object was created and the one it replaced was released, so the total stays at 48.
    EXPECT_EQ(gnLiveObjects, 48);
    EXPECT_FALSE(map.bSetValueAt(0, p, nullptr));
    ASSERT_TRUE(map.bFind(nKey, &p));
    EXPECT_EQ(static_cast<CCounted *>(p)->m_nId, 100);
    map.RemoveAll();
    EXPECT_EQ(gnLiveObjects, 0);
    EXPECT_EQ(map.nGetCount(), 0);
    // The keys differ only above bit 39, so the map must keep and compare them whole.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(map.bInsert(uintptr_t(i) << 40, NewCounted(i)));
    ASSERT_TRUE(map.bFind(uintptr_t(3) << 40, &p));
    EXPECT_EQ(static_cast<CCounted *>(p)->m_nId, 3);
  }
  EXPECT_EQ(gnLiveObjects, 0) << "the destructor releases every value";
}

TEST(PtrMap, TakingEntriesOutEmptiesTheMapAndHandsOverEachReference) {
  gnLiveObjects = 0;
  CPtrMap map;
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(map.bInsert(uintptr_t(i), NewCounted(i)));
  bool abSeen[30] = {};
  uintptr_t nKey = 0;
  CRefObject *p = nullptr;
  // Each call removes one entry and passes its reference out. No position is carried between
  // calls, so no iteration is left open if a caller stops early.
  while (map.bTakeFirst(&nKey, &p)) {
    // The entry is already gone when its reference is dropped.
    EXPECT_FALSE(map.bFind(nKey, nullptr));
    EXPECT_EQ(static_cast<CCounted *>(p)->m_nId, int(nKey));
    EXPECT_FALSE(abSeen[nKey]);
    abSeen[nKey] = true;
    CRefObject::Release(p);
  }
  EXPECT_EQ(gnLiveObjects, 0);
  EXPECT_EQ(map.nGetCount(), 0);
  EXPECT_EQ(map.nGetIterations(), 0) << "no iteration left counted";
  ASSERT_TRUE(map.bInsert(5, NewCounted(5)));
  EXPECT_TRUE(map.bFind(5, nullptr)) << "the map works on";
  map.RemoveAll();
}

// Binds the host string service that names are folded and compared with. The maps are locals of
// the test bodies and are gone before TearDown, so any object still alive there is a leaked
// reference.
class NameMap : public ::testing::Test {
 protected:
  void SetUp() override {
    rurir::testing::BindTestHostServices();
    gnLiveObjects = 0;
  }
  void TearDown() override {
    ResetAllocationFailures();
    EXPECT_EQ(gnLiveObjects, 0);
  }
  static int nId(CRefObject *p) { return static_cast<CCounted *>(p)->m_nId; }
  // Insert a fresh object: the map holds the only reference.
  static bool bAdd(CNameMap &map, const char16_t *psz, int nId) {
    CCounted *p = NewCounted(nId);
    const bool bOk = map.bInsert(psz, p);
    // Released whether or not the insert worked: after a failure this was the last reference and
    // the object dies here.
    CRefObject::Release(p);
    return bOk;
  }
  // Find, check and give back the reference.
  static int nFound(CNameMap &map, const char16_t *psz, bool bCache = true) {
    CRefObject *p = nullptr;
    // -1 stands for not found, so test ids must not be negative.
    if (!(bCache ? map.bFind(psz, &p) : map.bFindNoCache(psz, &p))) return -1;
    const int n = nId(p);
    CRefObject::Release(p);
    return n;
  }
};

TEST_F(NameMap, FindsIgnoringCaseAndAccents) {
  CNameMap map;
  ASSERT_TRUE(bAdd(map, u"Clients", 1));
  ASSERT_TRUE(bAdd(map, u"\u00C9l\u00E8ves", 2));  // Élèves
  ASSERT_TRUE(bAdd(map, u"Orders", 3));
  EXPECT_EQ(nFound(map, u"CLIENTS"), 1);
  EXPECT_EQ(nFound(map, u"clients"), 1);  // from the cache
  EXPECT_EQ(nFound(map, u"eleves"), 2);
  EXPECT_EQ(nFound(map, u"\u00C9L\u00C8VES"), 2);
  EXPECT_EQ(nFound(map, u"ELEVES", false), 2);
  // The whole name has to match: a missing last letter or an added blank makes it another name.
  EXPECT_EQ(nFound(map, u"Order"), -1);
  EXPECT_EQ(nFound(map, u"Orders "), -1);
  // Names that compare equal must hash alike, or a lookup would search a bucket the entry is not
  // in.
  EXPECT_EQ(CNameMap::nHashNameNoCase(uintptr_t(u"\u00C9l\u00E8ves")),
            CNameMap::nHashNameNoCase(uintptr_t(u"ELEVES")));
}

TEST_F(NameMap, DuplicatesNewestFirstAndInsertClearsTheCache) {
  CNameMap map;
  ASSERT_TRUE(bAdd(map, u"Name", 1));
  EXPECT_EQ(nFound(map, u"name"), 1);  // cached now
  ASSERT_TRUE(bAdd(map, u"NAME", 2));
  EXPECT_EQ(nFound(map, u"name"), 2) << "a newer duplicate must not hide behind the cache";
  CRefObject *p;
  ASSERT_TRUE(map.bRemove(u"nAmE", &p));
  EXPECT_EQ(nId(p), 2);
  CRefObject::Release(p);
  // The removed value had just been cached under this name; the older duplicate shows only if the
  // removal dropped it from the cache.
  EXPECT_EQ(nFound(map, u"name"), 1);
}

TEST_F(NameMap, RemovingTheCachedValueForgetsIt) {
  CNameMap map;
  ASSERT_TRUE(bAdd(map, u"Table", 1));
  ASSERT_TRUE(bAdd(map, u"Other", 2));
  EXPECT_EQ(nFound(map, u"TABLE"), 1);
  // With no out pointer the map's reference, the only one, is released and the object dies. A
  // cached pointer would now dangle.
  ASSERT_TRUE(map.bRemove(u"table", nullptr));
  EXPECT_EQ(nFound(map, u"TABLE"), -1);
  EXPECT_EQ(map.nGetCount(), 1);
}

// Without clearing, the cache would keep a released value or a freed key
// (the sanitizer build reports the use after free).
TEST_F(NameMap, SetAtClearsTheCache) {
  CNameMap map;
  ASSERT_TRUE(bAdd(map, u"Field", 1));
  EXPECT_EQ(nFound(map, u"field"), 1);
  int nPos = 0;
  CRefObject *p;
  const char16_t *pszKey;
  ASSERT_TRUE(map.bNext(&nPos, &p, &pszKey));
  // Unlike CPtrMap, bNext and bFind of this map add a reference for the caller whenever an out
  // pointer is given.
  CRefObject::Release(p);
  map.EndIteration();
  CCounted *pNew = NewCounted(2);
  ASSERT_TRUE(map.bSetValueAt(nPos, pNew, nullptr));  // old value released: freed
  CRefObject::Release(pNew);
  EXPECT_EQ(nFound(map, u"FIELD"), 2);
  char16_t *pszOld = nullptr;
  // The old key text passes to the caller, who frees it with FreeText; with a null out pointer it
  // stays the map's to free. The new name folds like the old one, so the entry remains in its
  // chain.
  ASSERT_TRUE(map.bSetKeyAt(nPos, u"FIELD", &pszOld));
  EXPECT_EQ(std::u16string(pszOld), u"Field");
  FreeText(pszOld);
  EXPECT_EQ(nFound(map, u"field"), 2);
  ASSERT_TRUE(map.bSetKeyAt(nPos, u"fi\u00EBld", nullptr));
  EXPECT_EQ(nFound(map, u"field"), 2);
  EXPECT_FALSE(map.bSetKeyAt(0, u"x", nullptr));
  EXPECT_FALSE(map.bSetValueAt(9, nullptr, nullptr));
}

TEST_F(NameMap, ReferencesThroughFindNextAndReleaseAll) {
  CNameMap map;
  CCounted *pShared = NewCounted(1);
  ASSERT_TRUE(map.bInsert(u"a", pShared));
  ASSERT_TRUE(map.bInsert(u"b", pShared));
  // One reference from creation and one from each insert; two names may share an object.
  EXPECT_EQ(pShared->nGetRefCount(), 3);
  CRefObject *p;
  ASSERT_TRUE(map.bFind(u"A", &p));
  EXPECT_EQ(pShared->nGetRefCount(), 4);
  CRefObject::Release(p);
  ASSERT_TRUE(map.bFind(u"A", nullptr));
  EXPECT_EQ(pShared->nGetRefCount(), 3) << "no out pointer, no reference";
  int nPos = 0, nSeen = 0;
  while (map.bNext(&nPos, &p, nullptr)) {
    EXPECT_EQ(pShared->nGetRefCount(), 4);
    CRefObject::Release(p);
    ++nSeen;
  }
  EXPECT_EQ(nSeen, 2);
  // Drops the map's two references and leaves the caller's own, so pShared may still be used
  // afterwards.
  map.ReleaseAll();
  EXPECT_EQ(map.nGetCount(), 0);
  EXPECT_EQ(pShared->nGetRefCount(), 1);
  EXPECT_EQ(nFound(map, u"a"), -1);
  CRefObject::Release(pShared);
  // The name is a temporary that dies with the statement, so the map needs its own copy of the
  // text.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(bAdd(map, (u"n" + std::u16string(size_t(i), u'x')).c_str(), i));
  map.RemoveAll();
  EXPECT_EQ(map.nGetCount(), 0);
  EXPECT_EQ(map.nGetBucketCount(), 17);
  ASSERT_TRUE(bAdd(map, u"kept", 1));  // freed by the destructor
}

TEST_F(NameMap, LongNamesHashAlikeOnTheHeapAndWithoutIt) {
  std::u16string sLong, sUpper;
  for (int i = 0; i < 3000; ++i) {
    sLong += char16_t(u'a' + i % 26);
    sUpper += char16_t(u'A' + i % 26);
  }
  const uint32_t h = CNameMap::nHashNameNoCase(uintptr_t(sLong.c_str()));
  EXPECT_EQ(CNameMap::nHashNameNoCase(uintptr_t(sUpper.c_str())), h);
  // A name hashed without memory must land in the same bucket as before, or entries would vanish
  // from lookups while memory is short.
  FailAllocationsAfter(0);
  EXPECT_EQ(CNameMap::nHashNameNoCase(uintptr_t(sUpper.c_str())), h) << "folded in pieces on the stack";
  ResetAllocationFailures();
  // djb2 over the folded units.
  uint32_t nExpected = 5381;
  // The range includes the literal's terminator, which the test on c skips. The first step is 5381
  // * 33 + 97 = 177670, and "abc" ends at 193485963.
  for (char16_t c : u"abc") if (c) nExpected = nExpected * 33 + c;
  EXPECT_EQ(CNameMap::nHashNameNoCase(uintptr_t(u"AbC")), nExpected);
  CNameMap map;
  ASSERT_TRUE(bAdd(map, sLong.c_str(), 1));
  EXPECT_EQ(nFound(map, sUpper.c_str(), false), 1);
}

// A host fold that answers more units than it may write (or a negative
// count): the hash reads only the buffer it gave (the sanitizer build would
// report the read past the stack buffer).
class CLyingFold final : public abi::IHostStringService {
 public:
  explicit CLyingFold(int nExtra) : m_nExtra(nExtra) {}
  int nGetCharset() override { return 0; }
  int nCompare(uint32_t, uint32_t, const char16_t *, int, const char16_t *, int) override { return 1; }
  int nFold(uint32_t, uint32_t, char16_t *pOut, int nOutSize, const char16_t *pText, int) override {
    int n = 0;
    // Stops one unit short of the buffer to leave room for the terminator. It ignores the length
    // argument and reads up to the text's own terminator.
    while (pText[n] && n + 1 < nOutSize) {
      pOut[n] = pText[n];
      ++n;
    }
    pOut[n] = 0;
    // Only the count is false, never the buffer: a positive extra claims units that were not
    // written.
    return m_nExtra < 0 ? m_nExtra : n + m_nExtra;
  }
  char16_t chMap(char16_t c, uint32_t) override { return c; }

 private:
  int m_nExtra;
};

TEST_F(NameMap, HashStaysWithinTheFoldBufferWhateverTheHostAnswers) {
  // The service is global, so it has to be put back. Only EXPECT is used up to that point, which
  // never leaves the test early.
  abi::IHostStringService *pSaved = gpHostStringService;
  std::u16string sLong(600, u'q');
  uint32_t nShort = 5381, nLongHash = 5381;
  for (char16_t c : std::u16string(u"abc")) nShort = nShort * 33 + c;
  for (char16_t c : sLong) nLongHash = nLongHash * 33 + c;
  // 0 is an honest answer, 1 would include the terminator in the hash, and 4000 points far past
  // any buffer used for "abc".
  for (int nExtra : {0, 1, 4000}) {
    CLyingFold fold(nExtra);
    gpHostStringService = &fold;
    EXPECT_EQ(CNameMap::nHashNameNoCase(uintptr_t(u"abc")), nShort) << nExtra;
    EXPECT_EQ(CNameMap::nHashNameNoCase(uintptr_t(sLong.c_str())), nLongHash) << nExtra;
  }
  CLyingFold negative(-7);
  gpHostStringService = &negative;
  // A negative count is taken as no units at all, which leaves the starting value 5381.
  EXPECT_EQ(CNameMap::nHashNameNoCase(uintptr_t(u"abc")), 5381u);
  gpHostStringService = pSaved;
}

TEST_F(NameMap, OutOfMemoryInsertLeavesNothingBehind) {
  CNameMap map;
  // Eight names fill 17 buckets, so the next insert must grow the map besides storing its name.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(bAdd(map, (u"k" + std::u16string(1, char16_t(u'a' + i))).c_str(), i));
  // Each round lets one more allocation through, moving the failure to a later step of the insert.
  // Whichever step fails, the earlier ones must be undone.
  for (long nAllowed : {0L, 1L, 2L}) {
    CCounted *p = NewCounted(99);
    FailAllocationsAfter(nAllowed);
    const bool bOk = map.bInsert(u"new", p);
    ResetAllocationFailures();
    // The map adds its reference only on success; a 2 after a failure would be a leak.
    EXPECT_EQ(p->nGetRefCount(), bOk ? 2 : 1) << nAllowed;
    CRefObject::Release(p);
    if (bOk) {
      ASSERT_TRUE(map.bRemove(u"NEW", nullptr));
    }
  }
  EXPECT_EQ(map.nGetCount(), 8);
}

// Each operation folds its name once: growth, shrinking and removal work from
// the kept hashes, and the cache check compares without folding.
TEST_F(NameMap, EachOperationFoldsItsNameOnce) {
  constexpr int kNames = 300;  // grows 17 -> 769 buckets and shrinks back
  std::vector<std::u16string> names, upper;
  // The letter and the number of x units together make each name unique: 0 gives "a" with one x,
  // 26 gives "a" with two.
  for (int i = 0; i < kNames; ++i) {
    names.push_back(u"\u00C9l\u00E8ve_" + std::u16string(1, char16_t(u'a' + i % 26)) +
                    std::u16string(size_t(1 + i / 26), u'x'));
    std::u16string s = names.back();
    // Lower-case letters lose 0x20 and the accented e becomes a plain E, so the lookup spelling
    // differs from the stored one in both case and accent.
    for (auto &c : s) c = (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c == u'\u00E8' ? u'E' : c;
    upper.push_back(s);
  }
  CNameMap map;
  struct Step {
    const char *pszWhat;
    int nCallsPerName;  // a second call in a row is a cache hit
    std::function<bool(int)> op;
  };
  // The steps share one map and depend on this order: the names go in first and leave last.
  const Step aSteps[] = {
      {"insert", 1, [&](int i) { return bAdd(map, names[size_t(i)].c_str(), i); }},
      {"find", 2, [&](int i) { return map.bFind(upper[size_t(i)].c_str(), nullptr); }},
      {"find without cache", 1, [&](int i) { return map.bFindNoCache(names[size_t(i)].c_str(), nullptr); }},
      {"remove", 1, [&](int i) { return map.bRemove(upper[size_t(i)].c_str(), nullptr); }},
  };
  for (const Step &step : aSteps) {
    // The host's counter keeps running, so each step is measured by a difference. The find step
    // makes 600 calls but may fold only 300 times.
    const long nBefore = rurir::testing::nHostFoldCalls();
    for (int i = 0; i < kNames; ++i)
      for (int nCall = 0; nCall < step.nCallsPerName; ++nCall) ASSERT_TRUE(step.op(i)) << step.pszWhat << " " << i;
    EXPECT_EQ(rurir::testing::nHostFoldCalls() - nBefore, kNames) << step.pszWhat;
    if (&step == &aSteps[0]) {
      // 300 names need 769 buckets, which hold 384; 389 would hold only 194. Several growths
      // therefore happened without an extra fold.
      EXPECT_EQ(map.nGetBucketCount(), 769);
    }
  }
  EXPECT_EQ(map.nGetCount(), 0);
  EXPECT_EQ(map.nGetBucketCount(), 17);
}

// Random names in random case and accent variants against a model keyed by
// the plain lower-case form.
TEST_F(NameMap, RandomSequencesMatchTheModel) {
  std::mt19937 rng(99);
  const char16_t *apszBase[] = {u"eleve", u"client", u"order", u"a", u"table1", u"zone"};
  // For each letter one roll in four gives upper case. Two others put an accent on an e and leave
  // other letters alone, so each variant still folds to its base.
  auto Variant = [&](int nBase) {
    std::u16string s = apszBase[nBase];
    for (auto &c : s) {
      const int r = int(rng() % 4);
      if (r == 1 && c >= u'a' && c <= u'z') c = char16_t(c - 0x20);
      if (r == 2 && c == u'e') c = u'\u00E9';
      if (r == 3 && c == u'e') c = u'\u00CA';
    }
    return s;
  };
  CNameMap map;
  std::map<int, std::vector<int>> model;  // base -> ids, oldest first
  int nNextId = 1;
  for (int nOp = 0; nOp < 4000; ++nOp) {
    const int nBase = int(rng() % 6);
    const std::u16string s = Variant(nBase);
    const int nRoll = int(rng() % 10);
    if (nRoll < 4) {
      const bool bFail = rng() % 6 == 0;
      CCounted *p = NewCounted(nNextId);
      // An armed failure may still end in success when the insert needs no more than it was
      // allowed; the model therefore follows bOk, not bFail.
      if (bFail) FailAllocationsAfter(rng() % 2);
      const bool bOk = map.bInsert(s.c_str(), p);
      ResetAllocationFailures();
      CRefObject::Release(p);
      if (bOk) model[nBase].push_back(nNextId);
      else ASSERT_TRUE(bFail);
      ++nNextId;
    } else if (nRoll < 8) {
      // The list runs from old to new, so its last id is the one the map must answer; -1 matches
      // what nFound returns for an absent name.
      const int nExpected = model[nBase].empty() ? -1 : model[nBase].back();
      // Rolls 4 to 6 go through the cache and roll 7 past it; both ways must give the same answer.
      ASSERT_EQ(nFound(map, s.c_str(), nRoll < 7), nExpected);
    } else {
      CRefObject *p = nullptr;
      const bool bOk = map.bRemove(s.c_str(), &p);
      ASSERT_EQ(bOk, !model[nBase].empty());
      if (bOk) {
        ASSERT_EQ(nId(p), model[nBase].back());
        // The removed duplicate was the newest, so the one before it becomes the expected answer
        // for this name.
        model[nBase].pop_back();
        CRefObject::Release(p);
      }
    }
    size_t nTotal = 0;
    for (auto &kv : model) nTotal += kv.second.size();
    ASSERT_EQ(size_t(map.nGetCount()), nTotal);
  }
}

}  // namespace
}  // namespace rurir
