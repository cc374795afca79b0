// Records and their items: builds with plain, memo and composite items, the
// identifying items by key kind, reads and writes through the image (refused
// conversions, prefix compares, composite keys), memos (NULL, modified flag,
// round trip through the row cache), saved rows, the dump, copies, and
// builds under allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "foundation/TextBuilder.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/RecordCache.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/ValueEngineTest.h"

namespace rurir {
namespace {

using testing::AddCompositeKey;
using testing::ColumnSpec;
using testing::MakeLaidOutTable;
using testing::Str;

// A data file stand-in: keys rows by their image unless it has key names.
class CTestOwner final : public IRecordOwner {
 public:
  // Answers from a plain member, so a test can turn this owner into a query's by setting m_bQuery
  // before it calls Build.
  bool bIsQuery() override { return m_bQuery; }
  int32_t nGetKeyNameCount() override { return static_cast<int32_t>(m_keys.size()); }
  // The pointer leads into the string held by m_keys, so it stays good while that vector is
  // unchanged. The index is not checked: n must be from 0 to nGetKeyNameCount() - 1.
  const char16_t *pszGetKeyName(int32_t n) override { return m_keys[size_t(n)].c_str(); }
  CCacheKey *pNewCacheKey(CRowData &, CErrorStatus *) override { return nullptr; }
  void *pGetQueryDesc() override { return m_pQuery; }
  // Hands back the same owner, so a copied record shares it with its source. That works because
  // the fixture's m_owner outlives the copies the tests make.
  IRecordOwner *pCloneOwner(void *) override { return this; }

  bool m_bQuery = false;
  std::vector<std::u16string> m_keys;
  void *m_pQuery = nullptr;
};

// Holds the driver services, one owner and the one record a test works on. The record is declared
// last because members are destroyed in reverse order: it goes before the owner it was given a
// pointer to.
class RecordTest : public testing::CValueEngineTest {
 protected:
  // The record is released before the base class tears down, so its values are freed while the
  // base fixture's set-up still stands. The reverse order would leave them to be freed after it.
  void TearDown() override {
    m_record.reset();
    CValueEngineTest::TearDown();
  }
  // Makes a new record over m_owner and builds it from the table. The former record is destroyed,
  // so a reference from an earlier call is dead after the next one. A failed build is reported by
  // EXPECT, which does not stop the test: the caller still gets the record, without rows.
  CRecord &Build(CTableDesc &table) {
    m_record.reset(new CRecord(&m_owner));
    CErrorStatus status;
    EXPECT_TRUE(m_record->bBuild(&table, nullptr, nullptr, &status)) << testing::Narrow(testing::ReportOf(status));
    return *m_record;
  }
  // Lists the names in the record's own order, so a comparison with an expected list checks the
  // order as well as the set.
  std::vector<std::u16string> Identifying(CRecord &record) {
    std::vector<std::u16string> names;
    for (int i = 0; i < record.nGetIdentifyingCount(); ++i)
      names.push_back(Str(record.pGetIdentifyingItem(i)->pszGetColumnName()));
    return names;
  }
  // Makes a UTF-16 text. The tests hand it to 8-bit columns too, where the write has to convert
  // it.
  static CTypedValue Text(const char16_t *psz) {
    CTypedValue v;
    v.SetText(psz);
    return v;
  }
  static CTypedValue Int(int32_t n) {
    CTypedValue v;
    v.SetInt4(n);
    return v;
  }
  testing::CTestDriverServices m_services;
  CTestOwner m_owner;
  RecordPtr m_record;
};

TEST_F(RecordTest, BuildMakesOneItemPerColumnWithMemoAndCompositeLists) {
  RefPtr<CTableDesc> table = MakeLaidOutTable(
      {{u"id", kColInt32, 4}, {u"name", kColText, 10}, {u"notes", kColTextMemo, 8}, {u"n", kColInt32, 4}});
  // The key allows duplicates, so it identifies no row; the record must still keep its part list,
  // in the order name, n.
  AddCompositeKey(*table, u"k", {u"name", u"n"}, kKeyComposite | kKeyDuplicates);
  CRecord &record = Build(*table);
  // Four columns and the composite key, which has an item of its own: 4 + 1 = 5.
  ASSERT_EQ(record.nGetItemCount(), 5);
  EXPECT_EQ(record.nGetMemoCount(), 1);
  EXPECT_EQ(record.nGetCompositeCount(), 1);
  CItemValueBase *pKey = record.pFindItem(u"k");
  ASSERT_NE(pKey, nullptr);
  ASSERT_EQ(pKey->nGetPartCount(), 2) << "a non-unique composite keeps its parts";
  // The part is the record's own item for the column, compared by address. A key with private
  // copies of its parts would not see what is written to the columns.
  EXPECT_EQ(pKey->pGetPart(0), record.pFindItem(u"name"));
  EXPECT_TRUE(pKey->bContainsPart(record.pFindItem(u"n")));
  EXPECT_FALSE(pKey->bContainsPart(record.pFindItem(u"id")));
  EXPECT_EQ(record.pFindItemForColumn(table->pItemAt(3)), record.pFindItem(u"n"));
  EXPECT_EQ(record.pGetItem(1)->nGetIndex(), 1);
  // The owner is not a query here, so the select text is the bare column name, with no qualifier
  // before it.
  EXPECT_EQ(Str(record.pFindItem(u"name")->pszGetSelectText(false, nullptr)), u"name");
}

// Each case gives a set of columns, says whether a unique composite over a and b is added, and
// lists the identifying columns expected, in order.
TEST_F(RecordTest, IdentifyingItemsFollowTheStrongestKey) {
  struct {
    const char *pszName;
    std::vector<ColumnSpec> columns;
    bool bComposite;
    std::vector<std::u16string> expected;
  } aCases[] = {
      {"an identity wins over every key",
       {{u"u", kColInt32, 4, kKeyUnique}, {u"id", kColAutoId32, 4}, {u"x", kColInt32, 4}}, false, {u"id"}},
      {"a primary key alone", {{u"x", kColInt32, 4}, {u"pk", kColInt32, 4, kKeyPrimary}}, false, {u"pk"}},
      {"a nullable unique then a NOT NULL unique: the NOT NULL one alone",
       {{u"a", kColInt32, 4, kKeyUnique}, {u"b", kColInt32, 4, kKeyUnique, 0, 0, 1, kOptionNotNull}}, false,
       {u"b"}},
      {"only nullable uniques: all of them", {{u"a", kColInt32, 4, kKeyUnique}, {u"b", kColInt32, 4, kKeyUnique}},
       false, {u"a", u"b"}},
      {"no key: every column that is not a memo",
       {{u"a", kColInt32, 4}, {u"m", kColTextMemo, 8}, {u"b", kColText, 5}}, false, {u"a", u"b"}},
      {"a unique composite key: its parts", {{u"a", kColInt32, 4}, {u"b", kColText, 5}, {u"c", kColInt32, 4}}, true,
       {u"a", u"b"}},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    // Starts from an empty table so that the case's columns can be added in a loop. The layout is
    // computed once the last column is in, and the composite key comes after that.
    RefPtr<CTableDesc> table = MakeLaidOutTable({});
    for (const ColumnSpec &spec : c.columns) {
      RefPtr<CColumnDesc> column(new testing::CDeclaredColumn(spec));
      ASSERT_TRUE(table->AddItem(column.get()));
    }
    table->ComputeLayout();
    if (c.bComposite) AddCompositeKey(*table, u"k", {u"a", u"b"}, kKeyComposite | kKeyUnique);
    CRecord &record = Build(*table);
    EXPECT_EQ(Identifying(record), c.expected);
    // Holds for each case, also for the one without a key: there the record still has to offer an
    // item as the unique one.
    EXPECT_NE(record.pGetUniqueItem(nullptr), nullptr);
  }
}

// A column type the driver makes no item for fails the build with an error
// (before, a null item was attached).
TEST_F(RecordTest, ColumnWithoutAnItemFailsTheBuild) {
  // A good column stands beside the one without an item, to show that the failure costs the whole
  // record its rows and not just the one item.
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"odd", 8, 4}});
  // Built by hand because Build() expects success and would report the failure looked for here.
  m_record.reset(new CRecord(&m_owner));
  CErrorStatus status;
  EXPECT_FALSE(m_record->bBuild(table.get(), nullptr, nullptr, &status));
  EXPECT_FALSE(status.bIsEmpty());
  EXPECT_EQ(m_record->pGetRecordBuffer(), nullptr) << "a failed build leaves no rows";
  // The same record is built again after its failed build, this time from a table with no columns.
  // The fresh status makes sure that the error number comes from this second call.
  RefPtr<CTableDesc> empty = MakeLaidOutTable({});
  CErrorStatus noItems;
  EXPECT_FALSE(m_record->bBuild(empty.get(), nullptr, nullptr, &noItems));
  EXPECT_EQ(noItems.nGetCurrentErrorId(), kErrorDescriptionWithoutItems);
}

TEST_F(RecordTest, WritesGoThroughTheImageAndRefusedValuesAreFailures) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"n", kColInt32, 4}, {u"t", kColText, 8}});
  CRecord &record = Build(*table);
  CItemValueBase *pNumber = record.pGetItem(0);
  CErrorStatus status;
  ASSERT_TRUE(pNumber->bWriteValue(Int(42), 0, &status));
  EXPECT_TRUE(pNumber->bHasValue(nullptr));
  EXPECT_FALSE(pNumber->pGetValueBuffer()->GetHeldValue().bIsNull());
  // Compares addresses, not contents: a write to the item lands directly in the record's image,
  // with no step to copy it back.
  EXPECT_EQ(pNumber->pGetValueBuffer()->pGetData(), record.pGetRecordBuffer()->pGetColumnData(table->pItemAt(0), 0))
      << "the buffer lies over the image";
  EXPECT_FALSE(pNumber->bWriteValue(Text(u"forty"), 0, &status)) << "a text that is no number";
  EXPECT_EQ(status.nGetCurrentErrorId(), kRecordErrorConversion);
  CTypedValue read;
  ASSERT_TRUE(pNumber->bReadValue(read, 0, nullptr));
  // Starts at 0 because the result of nGetInt4 is not looked at; a failed read would then show as
  // 0 instead of 42.
  int32_t n = 0;
  read.nGetInt4(&n);
  EXPECT_EQ(n, 42) << "the refused write changed nothing";
  EXPECT_TRUE(pNumber->bIsModified(nullptr));
  // Saving makes the current row the reference that changes are measured against, so the item
  // counts as unmodified although it still holds 42.
  ASSERT_TRUE(record.bSaveCurrent(nullptr));
  EXPECT_FALSE(pNumber->bIsModified(nullptr));
  // After this the two rows differ: bHasValue asks the current row, now NULL, and bHadValue asks
  // the saved one, which still has 42. Restoring brings the saved state back, and the held value
  // must lose its NULL mark along with the image.
  ASSERT_TRUE(pNumber->bSetNull(nullptr));
  EXPECT_FALSE(pNumber->bHasValue(nullptr));
  EXPECT_TRUE(pNumber->bHadValue());
  ASSERT_TRUE(record.bRestoreSaved(nullptr));
  EXPECT_TRUE(pNumber->bHasValue(nullptr));
  EXPECT_FALSE(pNumber->pGetValueBuffer()->GetHeldValue().bIsNull());
}

// Texts compare without their terminators: "ab" is a prefix of "abcd" only
// with the prefix flag (before, it never matched).
TEST_F(RecordTest, PrefixCompareMatchesOnlyWithTheFlag) {
  // Item 0 is 8-bit and item 1 is UTF-16, so the loop index picks both the column and the way its
  // texts are made. Both are wide enough for "abcd": the UTF-16 one needs 8 bytes and a 2-byte
  // terminator, 10 of its 12.
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"t", kColText, 8}, {u"w", kColWideText, 12}});
  CRecord &record = Build(*table);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    CItemValueBase *pItem = record.pGetItem(i);
    // Texts of the column's own width (8-bit or UTF-16).
    auto text = [&](const char *psz) {
      CTypedValue v;
      if (i == 0) {
        v.SetTextZNarrow(psz);
      } else {
        // Widens each char to one UTF-16 unit, which is right for the plain ASCII texts used here.
        std::u16string w(psz, psz + std::strlen(psz));
        v.SetText(w.c_str());
      }
      return v;
    };
    ASSERT_TRUE(pItem->bWriteValue(text("abcd"), 0, nullptr));
    // The argument is the prefix and the stored "abcd" the longer text. If the terminator counted,
    // "ab" and its zero would be held against "abc" and fail.
    EXPECT_TRUE(pItem->bValueEquals(text("ab"), kValuePrefixMatch, nullptr));
    EXPECT_FALSE(pItem->bValueEquals(text("ab"), 0, nullptr));
    EXPECT_TRUE(pItem->bValueEquals(text("abcd"), 0, nullptr));
    // The flag forgives a shorter argument and nothing else: "abce" differs in its last character.
    EXPECT_FALSE(pItem->bValueEquals(text("abce"), kValuePrefixMatch, nullptr));
    // The match works one way. "abcde" is longer than the stored "abcd", so the stored text being
    // a prefix of the argument does not count.
    EXPECT_FALSE(pItem->bValueEquals(text("abcde"), kValuePrefixMatch, nullptr));
  }
}

// Each part takes the bytes the key's size gives it, bounded by the block
// (before, a binary part's full size went into a block sized by content).
TEST_F(RecordTest, CompositeKeyReadsPartsAtTheirKeyWidths) {
  RefPtr<CTableDesc> table =
      MakeLaidOutTable({{u"t", kColText, 10}, {u"i", kColInt32, 4}, {u"b", kColBinary, 6}});
  CColumnDesc *pKey = AddCompositeKey(*table, u"k", {u"t", u"i", u"b"});
  CRecord &record = Build(*table);
  ASSERT_TRUE(record.pFindItem(u"t")->bWriteValue(Text(u"abc"), 0, nullptr));
  // The integer is kept low byte first, as 4, 3, 2, 1. Four different bytes let the check below
  // tell where it starts and which way round it lies.
  ASSERT_TRUE(record.pFindItem(u"i")->bWriteValue(Int(0x01020304), 0, nullptr));
  CTypedValue bytes;
  // In its own column this value takes 2 bytes of length and 4 of data, the full 6. The key takes
  // the data without the length: the byte after the integer must be 7, not the 4 that a length
  // prefix would put there.
  bytes.SetBinaryBytes("\x07\x08\x09\x0A", 4);
  ASSERT_TRUE(record.pFindItem(u"b")->bWriteValue(bytes, 0, nullptr));
  CTypedValue key;
  ASSERT_TRUE(record.pFindItem(u"k")->bReadValue(key, 0, nullptr));
  std::vector<uint8_t> got = testing::BytesOfValue(key);
  // An ASSERT, since the checks below index into the bytes and would read past the end of a
  // shorter key.
  ASSERT_EQ(int(got.size()), pKey->nGetSize());
  // The text part's width comes from the helper and not from a fixed number, so the offsets of the
  // integer and the binary follow the key's layout.
  const int nText = nCompositePartBytes(table->pItemAt(0));
  EXPECT_EQ(got[0], 'a');
  EXPECT_EQ(got[3], 0);
  EXPECT_EQ(got[size_t(nText)], 4) << "the integer right after the text's width";
  EXPECT_EQ(got[size_t(nText) + 4], 7) << "the binary's bytes after the integer";
}

// A memo set to NULL is NULL in the image (before, its bit stayed set); the
// memo's buffer is the current row's entry, so the cache stores its value.
TEST_F(RecordTest, MemoValuesAreNullWhenSetNullAndRoundTripThroughTheCache) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"id", kColInt32, 4}, {u"m", kColTextMemo, 8}});
  CRecord &record = Build(*table);
  CItemValueBase *pMemo = record.pGetItem(1);
  ASSERT_TRUE(pMemo->bSetMemoValue(Text(u"long text"), nullptr));
  EXPECT_TRUE(record.pGetRecordBuffer()->bIsNotNull(table->pItemAt(1)));
  EXPECT_TRUE(pMemo->bIsModified(nullptr));
  ASSERT_TRUE(record.pGetItem(0)->bWriteValue(Int(1), 0, nullptr));
  CRecordCache cache;
  // The first row added to an empty cache gets index 0, the index bLoadRow is given below.
  ASSERT_EQ(cache.nAdd(record.pGetCurrentRow(), nullptr), 0);
  // A NULL that still carries a text type: the type and the NULL flag are set separately.
  CTypedValue null;
  null.SetType(kHostTextZNarrow);
  null.SetFlags(abi::kValueNullFlag);
  ASSERT_TRUE(pMemo->bSetMemoValue(null, nullptr));
  EXPECT_FALSE(record.pGetRecordBuffer()->bIsNotNull(table->pItemAt(1)));
  EXPECT_FALSE(pMemo->bHasValue(nullptr));
  // Two steps are needed to go back: the load puts the cached values into the current row, then
  // bRestoreFrom on that same row brings the record in line with it. The memo was NULL in between,
  // so the text read below can only come from the cache.
  ASSERT_TRUE(cache.bLoadRow(*record.pGetCurrentRow(), 0, nullptr));
  ASSERT_TRUE(record.bRestoreFrom(*record.pGetCurrentRow(), nullptr));
  CTypedValue back;
  ASSERT_TRUE(pMemo->bReadValue(back, 0, nullptr));
  EXPECT_EQ(testing::TextOfValue(back), u"long text");
  EXPECT_TRUE(record.pGetRecordBuffer()->bIsNotNull(table->pItemAt(1)));
}

TEST_F(RecordTest, MemoModifiedFlagFollowsChangesOnly) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"m", kColTextMemo, 8}});
  CRecord &record = Build(*table);
  CItemValueBase *pMemo = record.pGetItem(0);
  ASSERT_TRUE(pMemo->bWriteValue(Text(u"same"), 0, nullptr));
  // Saving clears the modified flag, so what follows starts from an unmodified "same".
  ASSERT_TRUE(record.bSaveCurrent(nullptr));
  EXPECT_FALSE(pMemo->bGetMemoModified());
  // The comparison is by content: this is a new value object with an equal text, and it does not
  // count as a change.
  ASSERT_TRUE(pMemo->bSetMemoValue(Text(u"same"), nullptr));
  EXPECT_FALSE(pMemo->bGetMemoModified()) << "the same value";
  ASSERT_TRUE(pMemo->bSetMemoValue(Text(u"other"), nullptr));
  EXPECT_TRUE(pMemo->bGetMemoModified());
  // A memo is left out of writes and updates unless the caller's flags ask for memos, even when it
  // has been modified as here.
  EXPECT_FALSE(pMemo->bCanWrite(0));
  EXPECT_TRUE(pMemo->bCanWrite(kWriteMemos));
  EXPECT_FALSE(pMemo->bCanUpdate(0));
  EXPECT_TRUE(pMemo->bCanUpdate(kUpdateMemos));
}

TEST_F(RecordTest, DumpsShowTheBitmapBytesAndEachItem) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({});
  // Ten columns need two bitmap bytes, so the dump has to show more than one group of bits. One
  // digit is enough for the names c0 to c9.
  for (int i = 0; i < 10; ++i) {
    std::u16string name = u"c" + std::u16string(1, char16_t(u'0' + i));
    RefPtr<CColumnDesc> column(new testing::CDeclaredColumn({name.c_str(), kColInt32, 4}));
    table->AddItem(column.get());
  }
  table->ComputeLayout();
  CRecord &record = Build(*table);
  // Columns 0 and 9 get values and the rest stay NULL. Column 0 is the highest bit of the first
  // byte, 10000000; column 9 is index 1 in the second byte, 01000000.
  ASSERT_TRUE(record.pGetItem(0)->bWriteValue(Int(5), 0, nullptr));
  ASSERT_TRUE(record.pGetItem(9)->bWriteValue(Int(6), 0, nullptr));
  CTextBuilder text;
  ASSERT_TRUE(record.Dump(text, nullptr));
  const std::u16string dump = text.pszGet();
  // Cuts the dump before the first item, so the comparison covers just the two heading lines.
  EXPECT_EQ(dump.substr(0, dump.find(u"\n<c0>")),
            u"<Record ID> : NULL\n<NullValuesFlags (0=NULL)> : 10000000 01000000");
  EXPECT_NE(dump.find(u"\n<c0> = <5>"), std::u16string::npos);
  EXPECT_NE(dump.find(u"\n<c1> = <NULL>"), std::u16string::npos);
  CTextBuilder item;
  // An item dumped by itself gives the bare value, without the name and brackets it has in the
  // record's dump.
  record.pGetItem(9)->Dump(item, false, nullptr);
  EXPECT_EQ(Str(item.pszGet()), u"6");
}

TEST_F(RecordTest, BuildsAreWholeOrLeaveNoRowsUnderAllocationFailures) {
  RefPtr<CTableDesc> table = MakeLaidOutTable(
      {{u"id", kColInt32, 4, kKeyPrimary}, {u"name", kColText, 10}, {u"m", kColTextMemo, 8}, {u"n", kColInt32, 4}});
  AddCompositeKey(*table, u"k", {u"name", u"n"});
  // The lambda is one run of the sweep and returns whether the armed step succeeded. The table is
  // made outside and serves each run, so a failed build must leave it fit for the next one.
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    RecordPtr record(new CRecord(&m_owner));
    CErrorStatus status;
    // Only the build is armed. The record and the status are made before it, so a failure lands
    // inside bBuild and not in the test's own allocations.
    const bool bBuilt = run.Armed([&] { return record->bBuild(table.get(), nullptr, nullptr, &status); });
    if (!bBuilt) {
      EXPECT_FALSE(status.bIsEmpty());
      EXPECT_EQ(record->pGetRecordBuffer(), nullptr);
      return false;
    }
    EXPECT_EQ(record->nGetItemCount(), 5);
    return true;
  });
}

TEST_F(RecordTest, CopiesAreWholeOrLeaveNoPairUnderAllocationFailures) {
  RefPtr<CTableDesc> table = MakeLaidOutTable(
      {{u"id", kColInt32, 4, kKeyPrimary}, {u"name", kColText, 10}, {u"m", kColTextMemo, 8}, {u"n", kColInt32, 4}});
  AddCompositeKey(*table, u"k", {u"name", u"n"});
  CRecord &record = Build(*table);
  ASSERT_TRUE(record.pGetItem(0)->bWriteValue(Int(3), 0, nullptr));
  ASSERT_TRUE(record.pGetItem(2)->bSetMemoValue(Text(u"memo"), nullptr));
  // The source record is built and filled once; each run copies it into a new map, so pairs from
  // one run cannot hide in the next.
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    CHashMap map(17);
    CRecord *pCopy = run.Armed([&] { return record.pClone(&map); });
    if (!pCopy) {
      // Neither the record nor any of its items may stay paired in the map. A pair left behind
      // would lead a later lookup to a copy that is already gone.
      EXPECT_EQ(pFindClone(&map, &record), nullptr);
      for (int i = 0; i < record.nGetItemCount(); ++i) EXPECT_EQ(pFindClone(&map, record.pGetItem(i)), nullptr);
      return false;
    }
    // pClone hands over a raw pointer; the copy belongs to the caller, and this holder frees it at
    // the end of the run.
    RecordPtr copy(pCopy);
    EXPECT_TRUE(copy->bCurrentEquals(*record.pGetCurrentRow()));
    CTypedValue memo;
    EXPECT_TRUE(copy->pGetItem(2)->bReadValue(memo, 0, nullptr));
    EXPECT_EQ(testing::TextOfValue(memo), u"memo");
    EXPECT_EQ(copy->pFindItem(u"k")->nGetPartCount(), 2);
    // The copied key must point at the copy's own items. Parts still leading to the source would
    // read the wrong row, and dangle once the source is destroyed.
    EXPECT_EQ(copy->pFindItem(u"k")->pGetPart(0), copy->pFindItem(u"name"));
    EXPECT_EQ(copy->pGetItem(0)->pGetRecord(), copy.get());
    return true;
  });
}

TEST_F(RecordTest, QueryRecordsQualifySelectTextsAndAnswerTheirQueryAndKeys) {
  // Serves as an address to recognise: it is passed through as the query and compared, and its
  // value is not read.
  int nQuery = 0;
  m_owner.m_bQuery = true;
  m_owner.m_pQuery = &nQuery;
  // The owner is filled in before Build, since the identifying items of the new record are
  // expected to follow its key names.
  m_owner.m_keys = {u"b"};
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"b", kColText, 6}, {u"c", kColInt32, 4}});
  AddCompositeKey(*table, u"k", {u"a", u"b"});
  CRecord &record = Build(*table);
  EXPECT_EQ(record.pGetQueryDesc(), &nQuery);
  EXPECT_EQ(record.pGetItem(0)->pGetQueryDesc(), &nQuery);
  EXPECT_FALSE(record.pGetItem(0)->bIsExcludedByQuery()) << "a column the host item kind does not exclude";
  EXPECT_EQ(Identifying(record), (std::vector<std::u16string>{u"b"}))
      << "the query's keys first; a composite with a part already listed is skipped";
  CItemValueBase *pA = record.pGetItem(0);
  // The qualifier goes before the column's own name, giving Q.a; the alias does not enter the
  // select text and is answered separately.
  pA->SetQueryNames(u"alias", u"Q");
  EXPECT_EQ(Str(pA->pszGetSelectText(false, nullptr)), u"Q.a");
  EXPECT_EQ(Str(pA->pszGetSelectText(false, nullptr)), u"Q.a") << "cached";
  EXPECT_EQ(Str(pA->pszGetAlias()), u"alias");
  EXPECT_EQ(Str(record.pGetItem(2)->pszGetSelectText(true, nullptr)), u"c");
  CItemValueBase *apItems[] = {record.pGetItem(0), record.pGetItem(1)};
  // Both parts of the key are in the list, yet that is not enough while neither has a value.
  EXPECT_FALSE(record.bCoversCompositeKey(apItems, 2, nullptr, nullptr)) << "no part has a value yet";
  // A value in a alone is enough; b stays NULL. The two refusals after it come from the list: a
  // alone, and a with c, both lack the part b.
  ASSERT_TRUE(record.pGetItem(0)->bWriteValue(Int(1), 0, nullptr));
  EXPECT_TRUE(record.bCoversCompositeKey(apItems, 2, nullptr, nullptr));
  EXPECT_FALSE(record.bCoversCompositeKey(apItems, 1, nullptr, nullptr));
  CItemValueBase *apOther[] = {record.pGetItem(0), record.pGetItem(2)};
  EXPECT_FALSE(record.bCoversCompositeKey(apOther, 2, nullptr, nullptr));
}

// Memo values are shared host texts: a failed host block leaves the memo,
// the cached row and the loaded row whole, and gives every block back.
TEST_F(RecordTest, MemoValuesThroughTheCacheGiveBackHostBlocksUnderFailures) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"id", kColInt32, 4}, {u"m", kColTextMemo, 8}});
  CRecord &record = Build(*table);
  CItemValueBase *pMemo = record.pGetItem(1);
  testing::nSweepFaults<testing::HostBlockFaults>([&](auto &run) {
    CRecordCache cache;
    // A row apart from the record's own, so a failed load can be looked at without touching the
    // record.
    RowDataPtr loaded(new CRowData);
    CTypedValue text;
    text.SetText(u"a memo text long enough for a block of its own");
    // The three steps run in order and && stops at the first that fails, so a later step does not
    // work on a half-done earlier one.
    const bool bDone = run.Armed([&] {
      return pMemo->bSetMemoValue(text, nullptr) && cache.nAdd(record.pGetCurrentRow(), nullptr) == 0 &&
             cache.bLoadRow(*loaded, 0, nullptr);
    });
    // The memo is column 1 of the table but value 0 of the row: values kept beside the image are
    // counted on their own.
    if (bDone) {
      CTypedValue back;
      EXPECT_TRUE(loaded->bLoadValueAt(back, 0));
      EXPECT_EQ(testing::TextOfValue(back), u"a memo text long enough for a block of its own");
    }
    // The record outlives the run, so its memo is set to NULL to let go of the text before the
    // next one. The cache and the loaded row are local and go at the end of the lambda.
    CTypedValue null;
    null.SetType(kHostTextZNarrow);
    null.SetFlags(abi::kValueNullFlag);
    EXPECT_TRUE(pMemo->bWriteValue(null, 0, nullptr));
    return bDone;
  });
}

}  // namespace
}  // namespace rurir
