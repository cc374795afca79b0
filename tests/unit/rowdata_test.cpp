// Row value sets: copies by part mask, value lists with missing entries,
// list equality, loads of NULL columns, images of another layout, keys
// hashing by content, clones under allocation failures.
#include <gtest/gtest.h>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "sqlaccess/CacheKey.h"
#include "sqlaccess/RowData.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/ValueEngineTest.h"
#include "values/ColumnValue.h"

namespace rurir {
namespace {

using testing::MakeIntValue;
using testing::MakeLaidOutTable;
using testing::MakeTextValue;

// Fixture for rows whose int column holds a given number while the text column stays NULL; values
// apart and keys are added by the tests themselves.
class RowDataTest : public testing::CValueEngineTest {
 protected:
  void SetUp() override {
    CValueEngineTest::SetUp();
    m_table = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"t", kColText, 8}});
  }
  void TearDown() override {
    // Released before the base teardown, in reverse of SetUp.
    m_table.reset();
    CValueEngineTest::TearDown();
  }
  RowDataPtr MakeRow(int32_t nA) {
    RowDataPtr row = testing::MakeIntRow(*m_table, nA);
    return row;
  }
  // Calls straight through p, so a list entry must be known to be present before it is passed in.
  static int32_t nIntOf(CColumnValue *p) {
    CTypedValue value;
    p->bGetValue(value);
    int32_t n = 0;
    value.nGetInt4(&n);
    return n;
  }
  testing::CTestDriverServices m_services;
  RefPtr<CTableDesc> m_table;
};

TEST_F(RowDataTest, MaskFiveTakesImageAndKeyAndLeavesTheValueListButAlwaysTheState) {
  RowDataPtr source = MakeRow(1);
  source->SetState(kRowDeleted);
  ASSERT_TRUE(source->bSetValueAt(0, MakeIntValue(10).get(), nullptr));
  RefPtr<CColumnValue> keyValue = MakeIntValue(77);
  source->SetKey(CacheKeyPtr(new CValueCacheKey(keyValue.get())).get());
  // Image, value list and state all differ from the source's, so each part that is copied or left
  // alone shows in the checks.
  RowDataPtr target = MakeRow(2);
  ASSERT_TRUE(target->bSetValueAt(0, MakeIntValue(20).get(), nullptr));
  ASSERT_TRUE(target->bCopyParts(*source, kRowImageAndKey, nullptr));
  EXPECT_EQ(target->nGetState(), kRowDeleted);
  // With false the value lists are left out of the comparison; with true the 20 against 10 makes
  // the rows differ.
  EXPECT_TRUE(target->bEquals(*source, false));
  EXPECT_FALSE(target->bEquals(*source, true));
  EXPECT_EQ(nIntOf(target->pGetValueList()->pGetAt(0)), 20);
  ASSERT_NE(target->pGetKey(), nullptr);
  EXPECT_TRUE(target->pGetKey()->bEquals(*source->pGetKey()));
  EXPECT_NE(target->pGetKey(), source->pGetKey()) << "a key of its own";
  ASSERT_TRUE(target->bCopyParts(*source, kRowAll, nullptr));
  EXPECT_TRUE(target->bEquals(*source, true));
}

TEST_F(RowDataTest, SettingPastTheEndGrowsWithNullEntries) {
  CRowValueList list;
  // Setting index 3 in an empty list gives a count of 4, with entries 0 to 2 null.
  ASSERT_TRUE(list.bSetAt(3, MakeIntValue(4).get(), nullptr));
  ASSERT_EQ(list.nGetCount(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.pGetAt(i), nullptr);
  EXPECT_EQ(nIntOf(list.pGetAt(3)), 4);
}

// A null own entry is absent and a null source entry is NULL: neither is
// called through (before, both crashed).
TEST_F(RowDataTest, MissingEntriesOnEitherSideAreCopiedWithoutCallingThroughThem) {
  CRowValueList own;
  ASSERT_TRUE(own.bSetAt(2, MakeIntValue(5).get(), nullptr));  // entries 0 and 1 null
  ASSERT_TRUE(own.bSetAt(1, MakeIntValue(6).get(), nullptr)) << "a null own entry takes a copy";
  EXPECT_EQ(nIntOf(own.pGetAt(1)), 6);
  // A null entry already reads as NULL, so no value object is made for it.
  ASSERT_TRUE(own.bSetAt(0, nullptr, nullptr)) << "setting a missing entry NULL is nothing";
  EXPECT_EQ(own.pGetAt(0), nullptr);
  CRowValueList source;
  // Setting nothing still grows the list: entry 1 is null and the count becomes 2.
  ASSERT_TRUE(source.bSetAt(1, nullptr, nullptr));
  ASSERT_EQ(source.nGetCount(), 2);
  ASSERT_TRUE(source.bSetAt(0, MakeIntValue(9).get(), nullptr));
  // Own entries are null, 6, 5 and the source's are 9, null. Entry 0 takes a copy of 9; entries 1
  // and 2 keep their value objects but are set NULL.
  ASSERT_TRUE(own.bCopyValues(&source, nullptr));
  EXPECT_EQ(nIntOf(own.pGetAt(0)), 9);
  EXPECT_TRUE(own.pGetAt(1)->GetHeldValue().bIsNull()) << "a null source entry sets the own one NULL";
  EXPECT_TRUE(own.pGetAt(2)->GetHeldValue().bIsNull()) << "beyond the source's count";
  // Equal although the counts are 3 and 2: a value set NULL, a null entry and an index past the
  // end compare alike.
  EXPECT_TRUE(bRowValueListsEqual(&own, &source));
}

TEST_F(RowDataTest, ListsDifferingOnlyByTrailingNullsAreEqual) {
  CRowValueList shortList;
  CRowValueList longList;
  ASSERT_TRUE(shortList.bSetAt(0, MakeTextValue(u"x").get(), nullptr));
  ASSERT_TRUE(longList.bSetAt(0, MakeTextValue(u"x").get(), nullptr));
  ASSERT_TRUE(longList.bSetAt(2, nullptr, nullptr));
  // Gives the long list both forms of NULL: a value object set NULL at 1 and a null entry at 2.
  RefPtr<CColumnValue> null = MakeIntValue(0);
  null->SetNull();
  ASSERT_TRUE(longList.bSetAt(1, null.get(), nullptr));
  EXPECT_TRUE(bRowValueListsEqual(&shortList, &longList));
  EXPECT_TRUE(bRowValueListsEqual(nullptr, nullptr));
  // A real value past the end of the shorter list does make them differ.
  ASSERT_TRUE(longList.bSetAt(2, MakeIntValue(1).get(), nullptr));
  EXPECT_FALSE(bRowValueListsEqual(&shortList, &longList));
}

TEST_F(RowDataTest, NullColumnSetsTheNullFlagAndKeepsTheType) {
  RowDataPtr row = MakeRow(3);
  CTypedValue value;
  // Starts as non-NULL text, so the check shows that the load sets the flag and leaves the type.
  value.SetText(u"keep");
  ASSERT_TRUE(row->bLoadColumn(value, m_table->pItemAt(1), nullptr));
  EXPECT_TRUE(value.bIsNull());
  EXPECT_EQ(value.nGetType(), kHostText);
  // The same value object then takes the int column, so the NULL flag from the load before must
  // not stick.
  ASSERT_TRUE(row->bLoadColumn(value, m_table->pItemAt(0), nullptr));
  int32_t n = 0;
  EXPECT_EQ(value.nGetInt4(&n), 0);
  EXPECT_EQ(n, 3);
  CTypedValue missing;
  missing.SetInt4(1);
  // An index without an entry is no failure: the load succeeds and gives NULL in place of the 1.
  ASSERT_TRUE(row->bLoadValueAt(missing, 4));
  EXPECT_TRUE(missing.bIsNull());
}

// A host-held image may come from another data file: its bytes never go into
// a row of another layout.
TEST_F(RowDataTest, ImageOfAnotherLayoutIsRefused) {
  RowDataPtr row = MakeRow(3);
  RefPtr<CTableDesc> other = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"t", kColText, 200}});
  CRecordBuffer foreign;
  ASSERT_TRUE(foreign.bInitLayout(other.get(), nullptr));
  CErrorStatus status;
  EXPECT_FALSE(row->bSetBuffer(&foreign, &status));
  EXPECT_EQ(status.nGetCurrentErrorId(), kRecordErrorInternal);
  // The refused row keeps its own buffer, sized for 4 + 8 column bytes and one more.
  EXPECT_EQ(row->pGetBuffer()->nGetTotalSize(), 1u + 12u);
}

TEST_F(RowDataTest, ByteHashSumsLittleEndianWordsAndTheRest) {
  const uint8_t ab[6] = {1, 0, 0, 0, 2, 3};
  // The first four bytes form the word 1, and the remaining 2 and 3 are added one by one: 1 + 2 +
  // 3 = 6.
  EXPECT_EQ(nHashBytes(ab, 6), 6u);
  const uint8_t abWrap[8] = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0};
  // 0xFFFFFFFF + 2 wraps around in 32 bits to 1.
  EXPECT_EQ(nHashBytes(abWrap, 8), 1u);
}

TEST_F(RowDataTest, ValueKeysHashByContentOnceTheCacheHashIsRegistered) {
  // The hash function is registered globally, so it is cleared first; otherwise the result would
  // depend on which tests ran before.
  RegisterValueHashBytes(nullptr);
  EXPECT_EQ(MakeTextValue(u"abc")->nGetHash(), 0u);
  RegisterRowCacheHash();
  RefPtr<CColumnValue> a = MakeTextValue(u"abc");
  RefPtr<CColumnValue> b = MakeTextValue(u"abc");
  RefPtr<CColumnValue> c = MakeTextValue(u"abd");
  EXPECT_NE(a->nGetHash(), 0u);
  EXPECT_EQ(a->nGetHash(), b->nGetHash());
  EXPECT_NE(a->nGetHash(), c->nGetHash());
  CValueCacheKey keyA(a.get());
  CValueCacheKey keyB(b.get());
  // The key passes on its value's hash, so keys with equal contents hash alike even when made from
  // separate values.
  EXPECT_EQ(keyA.nGetHash(), a->nGetHash());
  EXPECT_TRUE(keyA.bEquals(keyB));
  // WriteStored gets no length, so the buffer must have nGetStoredSize bytes beforehand.
  std::vector<uint8_t> storedA(keyA.nGetStoredSize());
  std::vector<uint8_t> storedB(keyB.nGetStoredSize());
  keyA.WriteStored(storedA.data());
  keyB.WriteStored(storedB.data());
  EXPECT_EQ(nCompareStoredValueKeys(storedA.data(), storedB.data()), 0);
}

TEST_F(RowDataTest, ClonesAreWholeOrLeaveNoPairUnderAllocationFailures) {
  RowDataPtr source = MakeRow(8);
  // Setting index 1 leaves entry 0 null, so the copies below also have to carry a missing entry.
  ASSERT_TRUE(source->bSetValueAt(1, MakeTextValue(u"memo text").get(), nullptr));
  source->SetState(kRowDeleted);
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    // A new map for each run, so that a pair from an earlier run cannot be found in place of a new
    // clone.
    CHashMap map(17);
    CRowData *pCopy = run.Armed([&] { return source->pClone(&map); });
    if (!pCopy) {
      // Row, buffer and value list are looked up one by one: a clone failing halfway has to
      // withdraw the parts it had already recorded, or the map would lead to destroyed objects.
      EXPECT_EQ(pFindClone(&map, source.get()), nullptr);
      EXPECT_EQ(pFindClone(&map, source->pGetBuffer()), nullptr);
      EXPECT_EQ(pFindClone(&map, source->pGetValueList()), nullptr);
      return false;
    }
    // Takes over the raw pointer so that the copy is released when the run ends.
    RowDataPtr held(pCopy);
    EXPECT_TRUE(pCopy->bEquals(*source, true));
    EXPECT_EQ(pCopy->nGetState(), kRowDeleted);
    return true;
  });
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    CErrorStatus status;
    // Unlike pClone, pCopy takes no map; a failure is a null result with the error in the status.
    CRowData *pCopy = run.Armed([&] { return source->pCopy(kRowAll, &status); });
    if (!pCopy) {
      EXPECT_EQ(status.nGetCurrentErrorId(), 25193);
      return false;
    }
    RowDataPtr held(pCopy);
    EXPECT_TRUE(pCopy->bEquals(*source, true));
    return true;
  });
}

}  // namespace
}  // namespace rurir
