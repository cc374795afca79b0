// Block pool: items, block lists and counts, release of wholly free blocks,
// FreeAll releasing full blocks too, and allocation failure.
#include "foundation/BlockPool.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "platform/Memory.h"

using rurir::CBlockPool;
namespace pt = rurir::platform::testing;

TEST(BlockPool, ItemsPerBlockFillAboutFourKilobytesAndAtLeastTwo) {
  const int32_t n = CBlockPool::nItemsPerBlockFor(100);
  EXPECT_EQ(n, static_cast<int32_t>(4096 / (104 + sizeof(void *))));
  EXPECT_EQ(CBlockPool::nItemsPerBlockFor(10000), 2);
}

TEST(BlockPool, HandsOutDistinctAlignedWritableItemsAcrossBlocks) {
  CBlockPool Pool(4, 13);
  EXPECT_EQ(Pool.nGetItemSize(), 16u);
  std::set<void *> Seen;
  std::vector<void *> Items;
  for (int i = 0; i < 10; ++i) {
    void *p = Pool.pAlloc();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, 0xAB, 13);
    EXPECT_TRUE(Seen.insert(p).second);
    Items.push_back(p);
  }
  EXPECT_EQ(Pool.nGetBlockCount(), 3);
  EXPECT_EQ(Pool.nGetItemsInUse(), 10);
  for (void *p : Items) Pool.Free(p);
  EXPECT_EQ(Pool.nGetItemsInUse(), 0);
  // Only the last partial block stays.
  EXPECT_EQ(Pool.nGetBlockCount(), 1);
}

TEST(BlockPool, FreedItemOfFullBlockIsReusedBeforeANewBlock) {
  CBlockPool Pool(2, 8);
  void *a = Pool.pAlloc();
  void *b = Pool.pAlloc();
  ASSERT_EQ(Pool.nGetBlockCount(), 1);
  Pool.Free(a);
  void *c = Pool.pAlloc();
  EXPECT_EQ(c, a);
  EXPECT_EQ(Pool.nGetBlockCount(), 1);
  Pool.Free(b);
  Pool.Free(c);
}

TEST(BlockPool, WhollyFreeBlockIsReleasedOnlyWhenAnotherPartialBlockRemains) {
  CBlockPool Pool(2, 8);
  void *a1 = Pool.pAlloc(), *a2 = Pool.pAlloc();  // block A full
  void *b1 = Pool.pAlloc();                       // block B partial
  ASSERT_EQ(Pool.nGetBlockCount(), 2);
  Pool.Free(a1);  // A partial again
  Pool.Free(a2);  // A wholly free, B still partial: A goes
  EXPECT_EQ(Pool.nGetBlockCount(), 1);
  Pool.Free(b1);  // B wholly free but the last partial block: kept
  EXPECT_EQ(Pool.nGetBlockCount(), 1);
  EXPECT_EQ(Pool.nGetItemsInUse(), 0);
  EXPECT_NE(Pool.pAlloc(), nullptr);
  EXPECT_EQ(Pool.nGetBlockCount(), 1);
}

TEST(BlockPool, FreeAllReleasesFullBlocksToo) {
  // Blocks above the malloc thread cache, which would count freed small blocks
  // as in use; no test-framework calls between the snapshots (they allocate).
  CBlockPool Pool(2, 2048);
  const size_t nBefore = mallinfo2().uordblks;
  int nMade = 0;
  for (int i = 0; i < 6; ++i) nMade += Pool.pAlloc() != nullptr;  // three full blocks, no partial one
  const size_t nHeld = mallinfo2().uordblks;
  Pool.FreeAll();
  const size_t nAfter = mallinfo2().uordblks;
  ASSERT_EQ(nMade, 6);
  // Nothing of the pool is left allocated. The sanitizer's allocator reports
  // nothing through mallinfo; there its leak checker fails the run instead.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_GT(nHeld, nBefore);
  EXPECT_EQ(nAfter, nBefore);
#else
  (void)nBefore;
  (void)nHeld;
  (void)nAfter;
#endif
  EXPECT_EQ(Pool.nGetBlockCount(), 0);
  EXPECT_EQ(Pool.nGetItemsInUse(), 0);
  void *p = Pool.pAlloc();
  ASSERT_NE(p, nullptr);
  Pool.Free(p);
}

TEST(BlockPool, FailedBlockAllocationAnswersNullAndChangesNothing) {
  CBlockPool Pool(2, 8);
  void *a = Pool.pAlloc(), *b = Pool.pAlloc();
  pt::FailAllocationsAfter(0);
  EXPECT_EQ(Pool.pAlloc(), nullptr);
  pt::ResetAllocationFailures();
  EXPECT_EQ(Pool.nGetBlockCount(), 1);
  EXPECT_EQ(Pool.nGetItemsInUse(), 2);
  void *c = Pool.pAlloc();
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(Pool.nGetBlockCount(), 2);
  Pool.Free(a);
  Pool.Free(b);
  Pool.Free(c);
}

TEST(BlockPool, ItemOfAnotherPoolIsIgnored) {
  CBlockPool Pool(2, 8), Other(2, 8);
  void *p = Other.pAlloc();
  Pool.Free(p);
  EXPECT_EQ(Other.nGetItemsInUse(), 1);
  EXPECT_EQ(Pool.nGetItemsInUse(), 0);
  Other.Free(p);
}

TEST(BlockPool, ItemFreedTwiceIsIgnored) {
  CBlockPool Pool(3, 8);
  void *a = Pool.pAlloc(), *b = Pool.pAlloc();
  Pool.Free(a);
  Pool.Free(a);
  EXPECT_EQ(Pool.nGetItemsInUse(), 1);
  // The free list holds a once: two allocations give two distinct items.
  void *c = Pool.pAlloc(), *d = Pool.pAlloc();
  EXPECT_EQ(c, a);
  EXPECT_NE(d, a);
  EXPECT_NE(d, b);
  EXPECT_EQ(Pool.nGetItemsInUse(), 3);
  Pool.Free(b);
  Pool.Free(c);
  Pool.Free(d);
  Pool.Free(d);
  EXPECT_EQ(Pool.nGetItemsInUse(), 0);
}
