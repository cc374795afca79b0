// Row caches: pooled chunks and their growth, finding rows by binary and
// value keys while rows are inserted, removed, emptied and overwritten,
// stepping over deleted rows, values kept apart round-tripping, copies with
// deleted rows and free registry slots, allocation failures.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "sqlaccess/RecordCache.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/ValueEngineTest.h"

namespace rurir {
namespace {

using testing::MakeIntValue;
using testing::MakeLaidOutTable;
using testing::MakeTextValue;

// Fixture for caches of rows with the id in column 0. Rows go in through MakeRow; nFind builds its
// probe through MakeRow too, so bValueKey has to match the way the stored rows were keyed, or the
// search compares unlike keys. nIdOf checks the other direction, from a row number back to the id.
class RecordCacheTest : public testing::CValueEngineTest {
 protected:
  void SetUp() override {
    CValueEngineTest::SetUp();
    m_table = MakeLaidOutTable({{u"id", kColInt32, 4}, {u"name", kColText, 12}});
  }
  void TearDown() override {
    // The table goes before the base teardown, the reverse of the order in SetUp.
    m_table.reset();
    CValueEngineTest::TearDown();
  }
  // A row with id n; bValueKey gives it a value key holding n, else it has
  // no key (the cache keys it by its image); bMemo adds a value apart.
  RowDataPtr MakeRow(int32_t n, bool bValueKey = false, bool bMemo = false) {
    RowDataPtr row = testing::MakeIntRow(*m_table, n);
    // Value and key are temporaries that end with this statement, yet tests read the key back
    // through pGetKey, so it must outlive them inside the row.
    if (bValueKey) row->SetKey(CacheKeyPtr(new CValueCacheKey(MakeIntValue(n).get())).get());
    if (bMemo) {
      // The text carries just the last digit: id 23 gives "memo 3", and ids ten apart share a
      // text.
      std::u16string text = u"memo " + std::u16string(1, char16_t(u'0' + n % 10));
      // An EXPECT, since ASSERT cannot be used in a function that returns a value.
      EXPECT_TRUE(row->bSetValueAt(0, MakeTextValue(text.c_str()).get(), nullptr));
    }
    return row;
  }
  int32_t nIdOf(CRecordCache &cache, int64_t n) {
    RowDataPtr row(new CRowData);
    // No test here uses -999 as an id, so a failed load shows as a wrong id instead of passing for
    // row 0.
    if (!cache.bLoadRow(*row, n, nullptr)) return -999;
    CTypedValue value;
    EXPECT_TRUE(row->bLoadColumn(value, m_table->pItemAt(0), nullptr));
    int32_t nId = 0;
    value.nGetInt4(&nId);
    return nId;
  }
  int64_t nFind(CRecordCache &cache, int32_t nId, bool bValueKey) {
    RowDataPtr probe = MakeRow(nId, bValueKey);
    if (bValueKey) return cache.nFindRow(probe->pGetKey());
    // The binary key spans the whole image, not just the id, so it matches a row built with the
    // same column contents. probe keeps the image alive until the search is over.
    CBinaryCacheKey key(probe->pGetBuffer()->pGetImage(), probe->pGetBuffer()->nGetTotalSize(), nullptr);
    return cache.nFindRow(&key);
  }
  testing::CTestDriverServices m_services;
  RefPtr<CTableDesc> m_table;
};

TEST_F(RecordCacheTest, ChunksHoldFactorItemsAndDoubleOnceAtTheSixth) {
  CBlobPool pool;
  std::vector<uint8_t> image(196, 1);
  for (int i = 0; i < 5 * 500; ++i) ASSERT_GE(pool.nAppend(image.data(), 196), 0);
  ASSERT_EQ(pool.nGetChunkCount(), 5);
  // 500 items of 196 bytes fill 100000 bytes, so each item takes 200: its own bytes and four more.
  EXPECT_EQ(pool.GetChunk(0).nSize, 100000u);
  ASSERT_GE(pool.nAppend(image.data(), 196), 0);
  ASSERT_EQ(pool.nGetChunkCount(), 6);
  // The 2501st item opens the sixth chunk, and by then the factor has doubled from 500 to 1000:
  // 1000 * 200 bytes.
  EXPECT_EQ(pool.GetChunk(5).nSize, 200000u);
  EXPECT_EQ(pool.nGetGrowth(), 1000);
  EXPECT_EQ(pool.nGetCap(), 0x400000);
  uint32_t nSize = 0;
  // Items are numbered from 0 across chunks, so 2500 is the first item of the sixth chunk.
  ASSERT_NE(pool.pItem(2500, &nSize), nullptr);
  EXPECT_EQ(nSize, 196u);

  CBlobPool small;
  // With a cap of 1000 a 3000-byte item cannot fit an ordinary chunk; its chunk is sized 3000 + 4.
  small.SetGrowth(0, 1000);
  std::vector<uint8_t> big(3000, 2);
  ASSERT_GE(small.nAppend(big.data(), 3000), 0);
  EXPECT_EQ(small.GetChunk(0).nSize, 3004u) << "an item past the cap gets a chunk of its own size";
}

TEST_F(RecordCacheTest, StepsSkipDeletedRowsInEveryDirection) {
  CRecordCache cache;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(cache.nAdd(MakeRow(i).get(), nullptr), i);
  EXPECT_EQ(cache.nStep(0, kStepForward, 3), 3) << "no deleted rows: plain arithmetic";
  cache.SetState(2, kRowDeleted);
  EXPECT_EQ(cache.nGetDeletedCount(), 1);
  // With row 2 deleted, three steps from 0 land on 1, 3 and 4.
  EXPECT_EQ(cache.nStep(0, kStepForward, 3), 4);
  // Two steps back from 4 land on 3 and then 1.
  EXPECT_EQ(cache.nStep(4, kStepBackward, 2), 1);
  // Steps from either end count from 1, so one step from the end is the last row itself. The
  // starting row plays no part there: the next check passes 99, which is out of range.
  EXPECT_EQ(cache.nStep(0, kStepFromEnd, 1), 5);
  EXPECT_EQ(cache.nStep(99, kStepFromStart, 1), 0);
  // Running off the front answers -1 and does not stop at row 0.
  EXPECT_EQ(cache.nStep(1, kStepBackward, 5), -1);
  cache.SetState(2, 0);
  EXPECT_EQ(cache.nGetDeletedCount(), 0);
}

TEST_F(RecordCacheTest, EmptyCacheFindsNothingAndNullRowsAreDeletedHoles) {
  CRecordCache cache;
  RowDataPtr probe = MakeRow(1, true);
  EXPECT_EQ(cache.nFindRow(probe->pGetKey()), -1);
  // A null row still takes a row number and counts as deleted, so later rows keep their places; it
  // has nothing to load and asks to be fetched.
  EXPECT_EQ(cache.nAdd(nullptr, nullptr), 0);
  EXPECT_TRUE(cache.bIsDeleted(0));
  EXPECT_EQ(cache.nGetDeletedCount(), 1);
  RowDataPtr row(new CRowData);
  EXPECT_FALSE(cache.bLoadRow(*row, 0, nullptr));
  EXPECT_TRUE(cache.bNeedsFetch(0));
}

// The key index follows every change of the rows: inserts shift it, removes
// and emptied rows leave it (before, stale keys kept answering), rows
// written over emptied entries get new room.
TEST_F(RecordCacheTest, KeyIndexStaysInStepWithTheRows) {
  for (bool bValueKey : {false, true}) {
    SCOPED_TRACE(bValueKey ? "value keys" : "binary keys");
    CRecordCache cache;
    // Ids 10 to 13 at rows 0 to 3; the checks below follow this order through each change.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(cache.nAdd(MakeRow(10 + i, bValueKey).get(), nullptr), i);
    // The ids are now 10, 99, 11, 12, 13, so the entries from row 1 on have to move up by one.
    ASSERT_TRUE(cache.bInsertAt(MakeRow(99, bValueKey).get(), 1, nullptr));
    EXPECT_EQ(nFind(cache, 99, bValueKey), 1);
    EXPECT_EQ(nFind(cache, 11, bValueKey), 2);
    EXPECT_EQ(nFind(cache, 13, bValueKey), 4);
    // Takes out id 11 and leaves 10, 99, 12, 13; the entries behind it move down again.
    cache.RemoveAt(2);
    EXPECT_EQ(nFind(cache, 11, bValueKey), -1) << "a removed row is not found";
    EXPECT_EQ(nFind(cache, 12, bValueKey), 2);
    EXPECT_EQ(cache.nGetIndexCount(), 4);
    // Setting a null row empties the place but keeps it: the row count stays 4 while key 10 leaves
    // the index.
    ASSERT_TRUE(cache.bSetRowAt(0, nullptr, nullptr));
    EXPECT_EQ(nFind(cache, 10, bValueKey), -1);
    EXPECT_TRUE(cache.bIsDeleted(0));
    ASSERT_TRUE(cache.bSetRowAt(0, MakeRow(50, bValueKey).get(), nullptr)) << "an emptied row takes new room";
    EXPECT_EQ(nFind(cache, 50, bValueKey), 0);
    EXPECT_EQ(nIdOf(cache, 0), 50);
    EXPECT_FALSE(cache.bIsDeleted(0));
    // Writing over a filled row must drop the old key 13 as well as add 60, or both would answer
    // row 3.
    ASSERT_TRUE(cache.bSetRowAt(3, MakeRow(60, bValueKey).get(), nullptr));
    EXPECT_EQ(nFind(cache, 13, bValueKey), -1);
    EXPECT_EQ(nFind(cache, 60, bValueKey), 3);
    EXPECT_EQ(cache.nGetIndexCount(), 4);
    // The cache ends as 50, 99, 12, 60. Looking up each loaded id must lead back to its own row,
    // which ties images and index together.
    for (int64_t n = 0; n < cache.nGetRowCount(); ++n) EXPECT_EQ(nFind(cache, nIdOf(cache, n), bValueKey), n);
  }
}

// Value keys of one table differ in size: the scratch for a searched key is
// sized per search (before, by the first search only).
TEST_F(RecordCacheTest, SearchedKeysLongerThanTheFirstAreFound) {
  CRecordCache cache;
  // The short key is first in both loops, so the first search needs less scratch than the second.
  const char16_t *apszKeys[] = {u"a", u"a much longer key than the first one searched"};
  for (int i = 0; i < 2; ++i) {
    RowDataPtr row = MakeRow(i);
    row->SetKey(CacheKeyPtr(new CValueCacheKey(MakeTextValue(apszKeys[i]).get())).get());
    ASSERT_EQ(cache.nAdd(row.get(), nullptr), i);
  }
  for (int i = 0; i < 2; ++i) {
    CValueCacheKey key(MakeTextValue(apszKeys[i]).get());
    EXPECT_EQ(cache.nFindRow(&key), i) << i;
  }
  // The long key without its last letter: a matching beginning is not a match.
  CValueCacheKey other(MakeTextValue(u"a much longer key than the first one searche").get());
  EXPECT_EQ(cache.nFindRow(&other), -1);
}

// Two rows with equal images are equal binary keys: removing one leaves the
// other found.
TEST_F(RecordCacheTest, RemovingOneOfTwoEqualRowsKeepsTheOther) {
  CRecordCache cache;
  ASSERT_EQ(cache.nAdd(MakeRow(7).get(), nullptr), 0);
  ASSERT_EQ(cache.nAdd(MakeRow(7).get(), nullptr), 1);
  // Both index entries have the same key, so removal has to pick the one for row 1; dropping the
  // first equal entry could leave a key answering a row that is gone.
  cache.RemoveAt(1);
  EXPECT_EQ(nFind(cache, 7, false), 0);
  ASSERT_EQ(cache.nAdd(MakeRow(7).get(), nullptr), 1);
  // Now the earlier twin goes, and the survivor's entry must also move down from row 1 to row 0.
  cache.RemoveAt(0);
  EXPECT_EQ(nFind(cache, 7, false), 0);
  EXPECT_EQ(cache.nGetIndexCount(), 1);
}

// Rows without values apart keep a null entry, so each row's values stay
// its own; a memo value comes back with its row.
TEST_F(RecordCacheTest, ValuesApartRoundTripWithTheirOwnRows) {
  CRecordCache cache;
  ASSERT_EQ(cache.nAdd(MakeRow(1, true, true).get(), nullptr), 0);
  ASSERT_EQ(cache.nAdd(MakeRow(2, true, false).get(), nullptr), 1);
  ASSERT_EQ(cache.nAdd(MakeRow(3, true, true).get(), nullptr), 2);
  RowDataPtr loaded(new CRowData);
  // The same row object takes a row with a memo first and one without next, so values left over
  // from the first load would fail the second comparison.
  ASSERT_TRUE(cache.bLoadRow(*loaded, 2, nullptr));
  EXPECT_TRUE(loaded->bEquals(*MakeRow(3, true, true), true));
  ASSERT_TRUE(cache.bLoadRow(*loaded, 1, nullptr));
  EXPECT_TRUE(loaded->bEquals(*MakeRow(2, true, false), true)) << "row 1 has no values apart";
  EXPECT_TRUE(cache.bRowEquals(0, *MakeRow(1, true, true), nullptr));
  EXPECT_FALSE(cache.bRowEquals(0, *MakeRow(1, true, false), nullptr));
  // Same id and key as row 2 but another value apart, so the event finds the row by key and
  // replaces its contents.
  RowDataPtr changed = MakeRow(3, true, false);
  ASSERT_TRUE(changed->bSetValueAt(0, MakeTextValue(u"changed").get(), nullptr));
  EXPECT_EQ(cache.nApplyRowEvent(kRowEventModified, changed.get(), changed.get(), false, nullptr), 2);
  EXPECT_TRUE(cache.bRowEquals(2, *changed, nullptr));
  // Deleting needs just the row that carries the key; the cached row keeps its number and is
  // marked deleted.
  EXPECT_EQ(cache.nApplyRowEvent(kRowEventDeleted, nullptr, changed.get(), false, nullptr), 2);
  EXPECT_TRUE(cache.bIsDeleted(2));
  // With true the added row goes in at the front, which pushes id 1 from row 0 to row 1.
  EXPECT_EQ(cache.nApplyRowEvent(kRowEventAdded, MakeRow(0, true).get(), nullptr, true, nullptr), 0);
  EXPECT_EQ(nFind(cache, 1, true), 1);
}

// A copy keeps each row's state and the deleted count (before, every row
// took the first row's state), keys over its own images, and leaves
// released registry slots out of its index.
TEST_F(RecordCacheTest, ClonesKeepStatesOwnImagesAndFreeSlotsOutOfTheIndex) {
  CRecordCache cache;
  for (int i = 0; i < 4; ++i) ASSERT_GE(cache.nAdd(MakeRow(i).get(), nullptr), 0);
  // Two kinds of deleted row: row 1 is marked but keeps its image and key, so the copy still finds
  // it, while row 3 is emptied and has neither.
  cache.SetState(1, kRowDeleted);
  ASSERT_TRUE(cache.bSetRowAt(3, nullptr, nullptr));
  CHashMap map(17);
  RefPtr<CRecordCache> copy(cache.pClone(&map));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->nGetDeletedCount(), 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(copy->nGetState(i), cache.nGetState(i)) << i;
  EXPECT_EQ(nFind(*copy, 2, false), 2);
  EXPECT_EQ(nFind(*copy, 1, false), 1);
  // The source loses its row and is then cleared before the copy is searched again; keys still
  // pointing at the source's images would not survive this.
  cache.RemoveAt(2);
  cache.Clear();
  EXPECT_EQ(nFind(*copy, 2, false), 2) << "the copy's keys point at its own images";
  EXPECT_EQ(nIdOf(*copy, 2), 2);

  CReusableRecordCache registry;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(registry.nStoreRow(MakeRow(i, true).get(), nullptr), i);
    registry.AddSlotRef(i);
  }
  EXPECT_EQ(registry.nStoreRow(MakeRow(1, true).get(), nullptr), 1) << "the same key answers its slot";
  // One release frees slot 1 although its row was stored twice: nStoreRow adds no reference,
  // AddSlotRef does.
  registry.ReleaseSlot(1);
  EXPECT_EQ(nFind(registry, 1, true), -1);
  RefPtr<CRecordCache> registryCopy(registry.pClone(&map));
  ASSERT_TRUE(registryCopy);
  // The cast relies on a registry's pClone making another registry, not a plain cache.
  auto *pReusable = static_cast<CReusableRecordCache *>(registryCopy.get());
  EXPECT_EQ(nFind(*pReusable, 1, true), -1) << "a free slot stays out of the copy's index";
  EXPECT_EQ(nFind(*pReusable, 2, true), 2);
  EXPECT_EQ(pReusable->nGetSlotCount(0), 1);
  // The free list is copied too, so the next new key goes to slot 1 instead of the end.
  EXPECT_EQ(pReusable->nGetFirstFree(), 1);
  EXPECT_EQ(pReusable->nStoreRow(MakeRow(8, true).get(), nullptr), 1) << "the free slot is used again";
  EXPECT_EQ(nIdOf(*pReusable, 1), 8);
  // A registry refuses nAppend with -1; its rows go in through nStoreRow, which looks for an equal
  // key first.
  EXPECT_EQ(pReusable->nAppend(MakeRow(9, true).get(), nullptr), -1);
}

TEST_F(RecordCacheTest, AddsAndClonesAreWholeUnderAllocationFailures) {
  CRecordCache cache;
  // A small growth makes five rows need further chunks, which gives the clone more allocations
  // that can fail.
  cache.SetGrowth(2, 0);
  for (int i = 0; i < 5; ++i) ASSERT_GE(cache.nAdd(MakeRow(i, true, i % 2 == 0).get(), nullptr), 0);
  cache.SetState(3, kRowDeleted);
  // Built ahead of the sweep so that their own allocations are not among those made to fail.
  std::vector<RowDataPtr> rows;
  for (int i = 0; i < 4; ++i) rows.push_back(MakeRow(20 + i, true, true));
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    CRecordCache grown;
    grown.SetGrowth(1, 0);
    // Armed wraps just the adds; the checks after it allocate probe rows of their own and must
    // stay outside. The first failed add ends the run.
    bool bAll = run.Armed([&] {
      for (auto &row : rows)
        if (grown.nAdd(row.get(), nullptr) < 0) return false;
      return true;
    });
    // Whatever was added is whole and found; nothing half-added remains.
    for (int64_t n = 0; n < grown.nGetRowCount(); ++n) EXPECT_EQ(nFind(grown, nIdOf(grown, n), true), n);
    // Rows, index entries and images must agree in number even after a failed add, so an add that
    // fails late has to take back its earlier steps.
    EXPECT_EQ(grown.nGetIndexCount(), grown.nGetRowCount());
    EXPECT_EQ(grown.GetImagePool().nGetCount(), grown.nGetRowCount());
    return bAll;
  });
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    CHashMap map(17);
    CRecordCache *pCopy = run.Armed([&] { return cache.pClone(&map); });
    if (!pCopy) {
      // A failed clone must not stay in the map, where a later lookup would hand out a destroyed
      // copy.
      EXPECT_EQ(pFindClone(&map, &cache), nullptr);
      return false;
    }
    RefPtr<CRecordCache> copy(pCopy);
    EXPECT_EQ(copy->nGetRowCount(), 5);
    EXPECT_EQ(copy->nGetDeletedCount(), 1);
    // Odd rows were added without a memo, so the expected row is built by the same even-or-odd
    // rule.
    for (int64_t n = 0; n < 5; ++n) EXPECT_TRUE(copy->bRowEquals(n, *MakeRow(int32_t(n), true, n % 2 == 0), nullptr));
    return true;
  });
}

}  // namespace
}  // namespace rurir
