// Statement parameters (file values, duplicates, equality), saved positions
// and their registry slots, value references marking a fetched NULL in the
// record, column assignments with prefix seeks, bindings, and the driver's
// record factories (slots 44, 49, 54 and the free functions) through the
// driver object and through a registration of the driver services.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "abi/DriverAbi.h"
#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "host/Driver.h"
#include "sqlaccess/BoundColumn.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/RecordCache.h"
#include "sqlaccess/StatementParam.h"
#include "support/RecordFixtures.h"
#include "support/ScriptedDriver.h"
#include "support/TestCnx.h"
#include "support/ValueEngineTest.h"

namespace rurir {
namespace {

using testing::MakeLaidOutTable;
using testing::Str;

// Puts small value objects into a known state, acts on them once or twice and reads the result
// back through their getters, their buffers or the registry's slot counts. Tests that need a row
// lay out a one-column table and call Build, which leaves the record in the fixture; the others
// work on free-standing value buffers. TearDown drops that record before the base fixture shuts
// down, because members would otherwise live until the fixture object itself is destroyed. The
// driver test runs its body twice, and its first pass leaves behind the services registration that
// the second pass works through.
class StatementParamTest : public testing::CValueEngineTest {
 protected:
  void TearDown() override {
    m_record.reset();
    CValueEngineTest::TearDown();
  }
  static CTypedValue Text(const char16_t *psz) {
    CTypedValue v;
    v.SetText(psz);
    return v;
  }
  std::string TempFile(const char *pszContent) {
    // A directory of this process: the whole-binary run goes alongside the per-case ones.
    std::string path = testing::TestTempDir() + "/rurir_param_" + std::to_string(m_nFiles++) + ".txt";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned. Binary mode keeps the byte count equal to the
    // length of the content.
    std::ofstream(path, std::ios::binary) << pszContent;
    return path;
  }
  // Puts a new record in m_record, so a reference from an earlier call is dead after the next one.
  // A failed build is reported but does not stop the test, since a function that returns a value
  // cannot use ASSERT_TRUE.
  CRecord &Build(CTableDesc &table) {
    m_record.reset(new CRecord(&m_owner));
    EXPECT_TRUE(m_record->bBuild(&table, nullptr, nullptr, nullptr));
    return *m_record;
  }
  testing::CTestDriverServices m_services;
  // Declared before m_record: members are destroyed in reverse order, so the owner outlives a
  // record that is still held.
  testing::CNoRecordOwner m_owner;
  RecordPtr m_record;
  // Numbers the files of one test; googletest makes a new fixture for each test, so the count
  // starts again at 0.
  int m_nFiles = 0;
};

TEST_F(StatementParamTest, FileValuesLoadAsTextOrBinaryAndDropTheFileFlag) {
  const std::string path = TempFile("file content");
  // Widens the path unit by unit, which is right for ASCII paths.
  const std::u16string path16(path.begin(), path.end());
  for (uint32_t nFlags : {kParamFileValue | kParamFileAsText, uint32_t(kParamFileValue)}) {
    SCOPED_TRACE(nFlags);
    // The buffer first holds the path. Loading reads the file of that name and puts its content
    // into the same buffer, so the checks below look at the buffer and not at the parameter.
    RefPtr<CColumnValue> buffer = testing::MakeTextValue(path16.c_str());
    RefPtr<CStatementParam> param(new CStatementParam(buffer.get(), 3, nFlags, nullptr));
    CErrorStatus status;
    ASSERT_TRUE(param->bLoadFileValue(&status)) << testing::Narrow(testing::ReportOf(status));
    // The file flag alone is cleared: the second pass, which had nothing else set, ends with 0,
    // and the first keeps its as-text flag.
    EXPECT_EQ(param->nGetFlags(), nFlags & ~kParamFileValue);
    const int nType = buffer->GetHeldValue().nGetType();
    if (nFlags & kParamFileAsText) {
      EXPECT_NE(nType, kHostBinary);
      EXPECT_EQ(testing::TextOfValue(buffer->GetHeldValue()), u"file content");
    } else {
      EXPECT_EQ(nType, kHostBinary);
      // "file content" is 4 + 1 + 7 = 12 bytes, so neither a terminator nor a byte order mark is
      // counted.
      EXPECT_EQ(testing::BytesOfValue(buffer->GetHeldValue()).size(), 12u);
    }
  }
  std::remove(path.c_str());
}

TEST_F(StatementParamTest, DuplicatesAreInputsWithDefaultIndexAndEqualityWeighsTheEscape) {
  RefPtr<CColumnValue> buffer = testing::MakeTextValue(u"a%");
  RefPtr<CStatementParam> param(new CStatementParam(buffer.get(), 7, kParamLikePattern, u"p"));
  param->SetDirection(kParamOutput);
  param->SetIndex(4);
  param->SetEscape(u'\\');
  // A duplicate shares the value buffer and keeps escape and name, but starts again as an input
  // with index -1, whatever the source had.
  RefPtr<CStatementParam> copy(param->pDuplicate());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->nGetDirection(), kParamInput);
  EXPECT_EQ(copy->nGetIndex(), -1);
  EXPECT_EQ(copy->chGetEscape(), u'\\');
  EXPECT_EQ(copy->pGetValueBuffer(), buffer.get());
  EXPECT_EQ(Str(copy->pszGetName()), u"p");
  // With the direction set back, the index still differs (-1 against 4), so the equality below
  // shows that the index does not take part in the comparison.
  copy->SetDirection(kParamOutput);
  EXPECT_TRUE(copy->bEquals(*param));
  // The RefPtr around the new buffer is gone at the end of this statement; the parameter's own
  // reference keeps the buffer alive for the comparisons.
  RefPtr<CStatementParam> other(new CStatementParam(testing::MakeTextValue(u"a%").get(), 7, kParamLikePattern, u"p"));
  other->SetDirection(kParamOutput);
  other->SetEscape(u'!');
  EXPECT_FALSE(other->bEquals(*param)) << "another escape character";
  other->SetEscape(u'\\');
  EXPECT_TRUE(other->bEquals(*param)) << "equal buffers, not the same one";
  CHashMap map(17);
  // Unlike pDuplicate, pClone keeps the index: 4 here, where the duplicate had -1.
  RefPtr<CStatementParam> clone(param->pClone(&map));
  ASSERT_TRUE(clone);
  EXPECT_TRUE(clone->bEquals(*param));
  EXPECT_EQ(clone->nGetIndex(), 4);
}

TEST_F(StatementParamTest, PositionsHoldOneRegistryReferencePerSlot) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"id", kColInt32, 4}});
  RefPtr<CReusableRecordCache> registry(new CReusableRecordCache);
  // Slots are handed out in order from 0. Adding a row does not count as a reference to its slot,
  // as the zero counts below show.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(registry->nAdd(testing::MakeIntRow(*table, i).get(), nullptr), i);
  }
  {
    RefPtr<CTablePosition> unset(new CTablePosition);
    // Slot -1 stands for no slot. Neither setting it nor destroying the position may touch a
    // count.
    unset->SetSlot(registry.get(), -1);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(registry->nGetSlotCount(i), 0) << "slots -1 give nothing back";
  CColumnAssignment seek;
  CTypedValue value = Text(u"k");
  seek.Set(table->pItemAt(0), value, CColumnAssignment::kPrefixOnly);
  {
    RefPtr<CTablePosition> position(new CTablePosition);
    // Row id 12, slot 5 and 3 rows in the block, as the getters of the copy confirm further down.
    position->Set(12, registry.get(), 5, seek, 3);
    position->SetSecondSlot(registry.get(), 2);
    EXPECT_EQ(registry->nGetSlotCount(5), 1);
    EXPECT_EQ(registry->nGetSlotCount(2), 1);
    CHashMap map(17);
    RefPtr<CTablePosition> copy(position->pClone(&map));
    ASSERT_TRUE(copy);
    EXPECT_EQ(registry->nGetSlotCount(5), 2) << "the copy holds its own reference";
    EXPECT_EQ(copy->nGetRowId(), 12);
    EXPECT_EQ(copy->nGetRowsInBlock(), 3);
    EXPECT_EQ(copy->GetSeek().nGetFlags(), CColumnAssignment::kPrefixOnly);
    EXPECT_TRUE(copy->bIsSet());
    // Moving to another slot gives back the old one and takes the new one: slot 5 falls from 2 to
    // 1, the copy's reference, and slot 4 rises from 0 to 1.
    position->SetSlot(registry.get(), 4);
    EXPECT_EQ(registry->nGetSlotCount(5), 1);
    EXPECT_EQ(registry->nGetSlotCount(4), 1);
  }
  // Both positions ended with the block above, so first slots, second slots and the copy's
  // references must all have been given back by now.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(registry->nGetSlotCount(i), 0) << i;
}

TEST_F(StatementParamTest, AssignmentsMatchWholeValuesOrTheirBeginning) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"w", kColWideText, 20}});
  CRecord &record = Build(*table);
  ASSERT_TRUE(record.pGetItem(0)->bWriteValue(Text(u"abcd"), 0, nullptr));
  // An assignment without a column sets no condition and matches any record.
  CColumnAssignment none;
  EXPECT_TRUE(none.bApplyToRecord(record, nullptr));
  CColumnAssignment prefix;
  prefix.Set(table->pItemAt(0), Text(u"ab"), CColumnAssignment::kPrefixOnly);
  EXPECT_TRUE(prefix.bApplyToRecord(record, nullptr));
  CColumnAssignment whole;
  // Same text "ab" against the stored "abcd", but without the prefix flag the whole value has to
  // agree. The false result also shows that the prefix call before it compared and did not write
  // "ab" into the record.
  whole.Set(table->pItemAt(0), Text(u"ab"), 0);
  EXPECT_FALSE(whole.bApplyToRecord(record, nullptr));
  // Copying an empty assignment clears the column too, so the object that just failed now matches.
  whole.CopyFrom(none);
  EXPECT_EQ(whole.pGetColumn(), nullptr);
  EXPECT_TRUE(whole.bApplyToRecord(record, nullptr));
}

// A value fetched as NULL marks its column NULL in the record's current
// image, and a value marks it back.
TEST_F(StatementParamTest, AfterReadMarksTheFetchedNullInTheRecord) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"n", kColInt32, 4}});
  CRecord &record = Build(*table);
  CItemValueBase *pItem = record.pGetItem(0);
  CTypedValue seven;
  seven.SetInt4(7);
  // Writing 7 first gives the column a real value, so the NULL mark checked later comes from the
  // read.
  ASSERT_TRUE(pItem->bWriteValue(seven, 0, nullptr));
  RefPtr<CBoundColumn> bound(new CBoundColumn(pItem, nullptr, pItem->pGetValueBuffer()));
  RefPtr<CValueRef> ref(new CValueRef(bound.get(), 1));
  EXPECT_EQ(ref->pGetValueBuffer(), pItem->pGetValueBuffer());
  // Changes the value buffer that item, bound column and reference share; bAfterRead then carries
  // that state into the record's image.
  pItem->pGetValueBuffer()->SetNull();
  ASSERT_TRUE(ref->bAfterRead(&record, nullptr));
  EXPECT_FALSE(record.pGetRecordBuffer()->bIsNotNull(table->pItemAt(0)));
  // Takes the flag off the value without writing a new one: the mark in the record follows the
  // flag, not a write.
  pItem->pGetValueBuffer()->pGetValuePtr()->ClearFlags(abi::kValueNullFlag);
  ASSERT_TRUE(ref->bAfterRead(&record, nullptr));
  EXPECT_TRUE(record.pGetRecordBuffer()->bIsNotNull(table->pItemAt(0)));
  CHashMap map(17);
  RefPtr<CValueRef> copy(ref->pClone(&map));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->nGetNumber(), 1);
  // The map filled by pClone leads from an original to its copy, so the copied source must point
  // at the entry for pItem.
  EXPECT_EQ(copy->pGetSource()->pGetItem(), pFindClone(&map, pItem));
  // Without a source the reference has no buffer to offer and answers null.
  ref->ReleaseSource();
  EXPECT_EQ(ref->pGetValueBuffer(), nullptr);
}

TEST_F(StatementParamTest, BindingsTakeTheParametersItemNameAndBuffer) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"n", kColInt32, 4}});
  CRecord &record = Build(*table);
  RefPtr<CColumnValue> buffer = testing::MakeIntValue(1);
  RefPtr<CStatementParam> param(new CStatementParam(buffer.get(), 0, kParamCursor | kParamNamed, u"cur"));
  param->SetItem(record.pGetItem(0));
  EXPECT_EQ(param->pGetColumn(), table->pItemAt(0));
  // The binding gets nothing but a number and the parameter; item, select text and buffer are
  // taken from the parameter.
  RefPtr<CBoundParam> binding(new CBoundParam(2, param.get()));
  EXPECT_TRUE(binding->bIsCursorParam());
  EXPECT_EQ(binding->nGetNumber(), 2);
  EXPECT_EQ(binding->pGetItem(), record.pGetItem(0));
  EXPECT_EQ(Str(binding->pszGetSelectText()), u"cur");
  EXPECT_EQ(binding->pGetValueBuffer(), buffer.get());
  EXPECT_FALSE(CBoundParam().bIsCursorParam());
  EXPECT_EQ(CBoundParam().nGetNumber(), -1);
  CHashMap map(17);
  RefPtr<CBoundColumn> copy(binding->pClone(&map));
  ASSERT_TRUE(copy);
  // pClone is declared to return the base type. The cast is valid because the object cloned was a
  // CBoundParam.
  auto *pCopy = static_cast<CBoundParam *>(copy.get());
  EXPECT_EQ(pCopy->nGetNumber(), 2);
  EXPECT_TRUE(pCopy->bIsCursorParam());
  // The copy has a parameter object of its own, still marked as a cursor.
  EXPECT_NE(pCopy->pGetParam(), param.get());
}

// ---- The driver's factories ----

class CRecordTestDriver final : public CDriver {
 public:
  // The factories under test need neither a connection nor a table object, so both hooks return
  // null.
  CCnx *pNewCnx(const char16_t *pszKey, abi::IHostCnxDesc *pDesc) override { return nullptr; }
  CTableSQL *pNewTableSQL(CDataFile *, void *) override { return nullptr; }
};

TEST_F(StatementParamTest, DriverMakesItemsValueReferencesAndParametersThroughItsSlots) {
  // The order matters: the driver object comes first, and the end of that pass registers the
  // services the second pass uses.
  for (bool bDriverObject : {true, false}) {
    SCOPED_TRACE(bDriverObject ? "the driver object" : "a registration of the driver services");
    // The driver is reference counted, so the deleter releases it. The AddRef below supplies the
    // reference given back there.
    std::unique_ptr<CRecordTestDriver, void (*)(CRecordTestDriver *)> driver(
        bDriverObject ? new CRecordTestDriver : nullptr, [](CRecordTestDriver *p) {
          if (p) p->nRelease();
        });
    if (driver) driver->AddRef();
    CDriverServices *pServices = pGetDriverServices();
    ASSERT_NE(pServices, nullptr);
    abi::IHostDriver *pHost = driver.get();
    for (int32_t nType = 0; nType <= 38; ++nType) {
      RefPtr<testing::CDeclaredColumn> column(new testing::CDeclaredColumn({u"c", nType, 4}));
      column->SetColumnNumberAndType(0, nType);
      ItemPtr item(pHost ? pHost->pNewItemValue(0, column.get()) : pServices->pNewItemValue(0, column.get()));
      // Of the types 0 to 38 this leaves out 0, 8, 32, 33 and 38, for which the factory must
      // return null.
      const bool bAccepted = (nType >= 1 && nType <= 7) || (nType >= 9 && nType <= 31) || (nType >= 34 && nType <= 37);
      EXPECT_EQ(item != nullptr, bAccepted) << "type " << nType;
    }
    RefPtr<CColumnValue> buffer = testing::MakeIntValue(3);
    RefPtr<CStatementParam> param(pHost ? pHost->pNewQueryNode(buffer.get(), 5, kParamNamed, u"p")
                                        : pServices->pNewQueryNode(buffer.get(), 5, kParamNamed, u"p"));
    ASSERT_TRUE(param);
    EXPECT_EQ(param->nGetTextPosition(), 5);
    EXPECT_EQ(param->nGetFlags(), kParamNamed);
    EXPECT_EQ(param->pGetValueBuffer(), buffer.get());
    RefPtr<CBoundColumn> bound(new CBoundColumn(nullptr, u"x", buffer.get()));
    // The slot takes the number in a pointer-sized argument; it is never followed as an address.
    void *pNumber = reinterpret_cast<void *>(intptr_t(9));
    RefPtr<CValueRef> ref(pHost ? pHost->pNewValueRef(bound.get(), pNumber) : pServices->pNewValueRef(bound.get(), pNumber));
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->nGetNumber(), 9);
    EXPECT_EQ(ref->pGetValueBuffer(), buffer.get());

    RefPtr<CTableDesc> table = MakeLaidOutTable({{u"t", kColText, 6}});
    Build(*table);
    CItemValueBase *pItem = m_record->pGetItem(0);
    RefPtr<CColumnValue> typed(pNewTypedColumnValue(nullptr, nullptr, nullptr, kHostInt8));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->GetHeldValue().nGetType(), kHostInt8);
    // With an item and host type 0, both the column description and the host type come from the
    // item.
    RefPtr<CColumnValue> forItem(pNewTypedColumnValue(nullptr, nullptr, pItem, 0));
    ASSERT_TRUE(forItem);
    EXPECT_EQ(forItem->pGetSqlDesc(), table->pItemAt(0));
    EXPECT_EQ(forItem->GetHeldValue().nGetType(), pItem->nGetHostType());
    RefPtr<CColumnValue> fromHost(pNewColumnValueFromHost(nullptr, nullptr, nullptr, Text(u"host")));
    ASSERT_TRUE(fromHost);
    EXPECT_EQ(testing::TextOfValue(fromHost->GetHeldValue()), u"host");
    RefPtr<CStatementParam> node(pCreateQueryNode(pItem, buffer.get(), 1, 0, u"ignored"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->pGetItem(), pItem);
    // The name passed in is not kept: it reads back as empty.
    EXPECT_EQ(Str(node->pszGetName()), u"");
    // The record goes before the driver and before the table, which is local to this pass.
    m_record.reset();
    driver.reset();
    RegisterDriverServices(&m_services);
  }
}

}  // namespace
}  // namespace rurir
