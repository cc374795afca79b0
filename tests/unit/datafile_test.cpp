// Data files: construction on a description and a connection, the record
// and item values with their range errors, the unsupported operations and
// record numbers with their places, saved positions and teardown with
// positions alive, clones (also under allocation failures), the lookup
// cache, every operation of the later components answering error 8 at its
// place, and open and close through the structure check on the scripted
// driver (present, missing, differing); the SQL tables
// by name (case, rename, the carried filter, item values through the current
// table, close, clone, teardown with tables held elsewhere); the record of a
// query-based file, its items named by the query's table aliases.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ErrorDef.h"
#include "foundation/ErrorStatus.h"
#include "foundation/MessageText.h"
#include "foundation/HashMap.h"
#include "sqlaccess/CacheKey.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/RowData.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/CnxSQLServer.h"
#include "support/BaseTableServices.h"
#include "support/CatalogRows.h"
#include "support/ErrorStamp.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestCnx.h"
#include "support/TestDescriptions.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {


// The return value of nGetInt4 is not looked at. n starts at -1, so a value that gives no integer
// reads as -1 and fails a comparison with the small positive numbers the tests store.
int32_t IntOf(const CTypedValue &v) {
  int32_t n = -1;
  v.nGetInt4(&n);
  return n;
}

// The module's message in the host's language.
std::u16string Message(int32_t nMessage, const CMessageArgs &args) {
  // The load itself is expected to succeed. A message that could not be loaded might leave an
  // empty text, and an empty text is found in any report, so the comparisons built on this helper
  // would pass without checking anything.
  CTString out;
  EXPECT_TRUE(bLoadMessageFormatV(&gstModuleDescriptor, nMessage, out, args));
  return Str(out.pszGet());
}

// A substring search, because a report can hold further messages and place information around the
// one looked for. An empty part matches any report.
bool bReportHas(CErrorStatus &status, const std::u16string &part) {
  return ReportOf(status).find(part) != std::u16string::npos;
}

class CTestRegistryText final : public IDataFileRegistryText {
 public:
  // The pointer goes straight into m_sText. Assigning a new text changes what the next call
  // answers and may invalidate a pointer handed out before.
  const char16_t *pszGetRegistryText() override { return m_sText.c_str(); }
  std::u16string m_sText;
};

// A data-access stand-in: holds the copies it is given.
class CTestListener final : public IDataFileListener {
 public:
  void BroadcastToDataFiles(CDataFile *, int32_t, CTableSQL *, uint32_t, CErrorStatus *) override {}
  bool bAddDataFile(CDataFile *pCopy) override {
    // The vector keeps a reference of its own, so a copy lives on after the test lets go of it.
    // Tests that expect a copy to be destroyed clear m_files first.
    m_files.push_back(DataFilePtr(pCopy));
    return true;
  }
  CTableDesc *pGetOwnerObject() override { return nullptr; }
  std::vector<DataFilePtr> m_files;
};

// The common ground of the tests without a server: a table description T with the columns ID (a
// unique key) and NAME. Item indexes 0 and 1 are therefore valid, and 2 is the first one past the
// end.
class DataFileTest : public CTestCnxFixture {
 protected:
  // The base fixture goes first because the later steps build on it. The value engine is bound
  // before the table is laid out and before a test makes or reads a value.
  void SetUp() override {
    CTestCnxFixture::SetUp();
    ResetTestHost();
    BindTestHostValueEngine();
    m_table = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"T");
  }
  // The description is released before the base fixture takes down what was set up before it, the
  // reverse of SetUp.
  void TearDown() override {
    m_table.reset();
    CTestCnxFixture::TearDown();
  }
  // The file has no record yet. Tests that need one call bEnsureRecord themselves or start from
  // FileWithRecord.
  DataFilePtr NewFile() { return DataFilePtr(new CDataFile(m_table.get(), m_pCnx.get())); }
  // A file with its record, ID set to n.
  DataFilePtr FileWithRecord(int32_t n) {
    // Failures are noted with EXPECT and not ASSERT, because gtest's ASSERT macros return without
    // a value and so cannot be used in a function that returns one. A file is handed back even
    // when a step failed.
    DataFilePtr file = NewFile();
    CErrorStatus status;
    EXPECT_TRUE(file->bEnsureRecord(0, &status)) << Narrow(ReportOf(status));
    EXPECT_TRUE(file->bSetItemValue(0, Int(n), &status));
    return file;
  }

  // Declared before m_table, so it is destroyed after it. Tests use it to count the connections
  // given back and to make the loading of table descriptions fail.
  CTestDescServices m_services;
  RefPtr<CTableDesc> m_table;
};

TEST_F(DataFileTest, ConstructionTakesTheDescriptionItsQuotedTableNameAndTheConnection) {
  RefPtr<CTableDesc> spaced = MakeLaidOutTable({{u"ID", kColInt32, 4}}, u"My Table");
  // The quote strings are set before the expected name is computed and before the file is made, so
  // both sides of the later comparison are quoted with the same brackets.
  Cnx().SetQuoteStrings(u"[", u"]");
  CTString sQuoted;
  ASSERT_TRUE(Cnx().QuoteIdentifier(nullptr, u"My Table", sQuoted));
  // A guard for the comparison below. If the connection left the name as it is, a file that does
  // no quoting would pass as well.
  ASSERT_FALSE(sQuoted.bEqual(u"My Table")) << "the connection quotes such a name";
  // The counter runs on over the fixture's life, so the test compares with its value before the
  // file exists. The inner block ends the file, and the count must then have grown by exactly one.
  const int nReleasesBefore = m_services.nCnxReleases();
  {
    DataFilePtr file(new CDataFile(spaced.get(), m_pCnx.get()));
    EXPECT_EQ(Str(file->pszGetFileName()), u"My Table");
    EXPECT_EQ(Str(file->pszGetTableName()), Str(sQuoted.pszGet()));
    EXPECT_EQ(file->pGetCnx(), m_pCnx.get());
    EXPECT_EQ(file->pGetDesc(), spaced.get());
    EXPECT_FALSE(file->bIsOpen());
    EXPECT_EQ(file->nGetRegisteredRow(), -1);
    EXPECT_EQ(file->nGetOwnerData(), 1);
    EXPECT_EQ(file->nGetIndexFlags(), 2);
    EXPECT_EQ(file->pGetRecord(), nullptr) << "made on demand";
    // Both registries exist from construction on, unlike the record, and must be two separate
    // objects: one holds rows, the other the saved positions that refer to those rows.
    ASSERT_NE(file->pGetRowRegistry(), nullptr);
    ASSERT_NE(file->pGetPositionRegistry(), nullptr);
    EXPECT_NE(file->pGetRowRegistry(), file->pGetPositionRegistry());
    EXPECT_EQ(file->nGetPositionCount(), 0);
  }
  EXPECT_EQ(m_services.nCnxReleases(), nReleasesBefore + 1) << "the connection goes back through the driver";

  // A file made without arguments must still answer its getters. The name is an empty text and the
  // connection is null, and asking for a record fails with an error in the status.
  DataFilePtr bare(new CDataFile);
  EXPECT_EQ(Str(bare->pszGetFileName()), u"");
  EXPECT_EQ(bare->pGetCnx(), nullptr);
  CErrorStatus status;
  EXPECT_FALSE(bare->bEnsureRecord(0, &status)) << "no description: no record";
  EXPECT_FALSE(status.bIsEmpty());
}

TEST_F(DataFileTest, ItemValuesGoThroughTheRecordAndReadNullWithoutOne) {
  DataFilePtr file = NewFile();
  CErrorStatus status;
  // The value starts as 5, so the null found afterwards must have been written by the call. An
  // untouched value would still read 5.
  CTypedValue value = Int(5);
  ASSERT_TRUE(file->bGetItemValue(0, value, &status));
  EXPECT_TRUE(value.bIsNull());
  // Reading without a record succeeds with null, but writing is refused. The refusal adds no
  // error: the same status runs on through the next steps and is still expected to be empty after
  // them.
  EXPECT_FALSE(file->bSetItemValue(0, Int(1), &status)) << "nothing to write into yet";
  EXPECT_EQ(file->pGetItemValueObject(0, 0, &status), nullptr);

  ASSERT_TRUE(file->bEnsureRecord(0, &status)) << Narrow(ReportOf(status));
  CRecord *pRecord = file->pGetRecord();
  ASSERT_NE(pRecord, nullptr);
  // The cast gives the address of the file's IRecordOwner part, the type the record's owner is
  // compared as. In an object with several bases this address can differ from that of the object
  // itself.
  EXPECT_EQ(pRecord->pGetOwner(), static_cast<IRecordOwner *>(file.get())) << "the data file owns its record";
  ASSERT_NE(pRecord->pGetTemplateRow()->pGetKey(), nullptr);
  EXPECT_EQ(pRecord->pGetTemplateRow()->pGetKey()->nGetKind(), kKeyKindBinary) << "rows keyed by their bytes";
  // A second call must succeed without making a new record. Otherwise pRecord and the item buffers
  // obtained from it would no longer belong to the file.
  ASSERT_TRUE(file->bEnsureRecord(0, &status));
  EXPECT_EQ(file->pGetRecord(), pRecord) << "made once";

  ASSERT_TRUE(file->bSetItemValue(0, Int(42), &status)) << Narrow(ReportOf(status));
  CTypedValue read;
  ASSERT_TRUE(file->bGetItemValue(0, read, &status));
  EXPECT_EQ(IntOf(read), 42);
  // The value object is the record's own buffer for the item and not a copy, as the equal pointers
  // show.
  EXPECT_EQ(file->pGetItemValueObject(0, 0, &status), pRecord->pFindItem(u"ID")->pGetValueBuffer());
  EXPECT_TRUE(file->bSetItemValueInTable(0, Int(1), &status)) << "no current table: nothing to do";
  EXPECT_TRUE(status.bIsEmpty());

  // The call hands out the current row's key object itself together with a reference for the
  // caller. The test gives that reference back with nRelease at the end.
  CCacheKey *pRowId = nullptr;
  ASSERT_TRUE(file->bGetCurrentRowId(0, 0, &pRowId, &status));
  ASSERT_NE(pRowId, nullptr);
  EXPECT_EQ(pRowId, pRecord->pGetCurrentRow()->pGetKey());
  pRowId->nRelease();
}

TEST_F(DataFileTest, ItemIndexesOutOfRangeFailWithError6BeforeAnyBranch) {
  using Op = std::function<bool(CDataFile &, int32_t, CErrorStatus *)>;
  // Each operation is reduced to a function that answers true on success, so one loop can check
  // them all. For the value object, a non-null pointer counts as success.
  const struct {
    const char *pszOp;
    Op op;
  } aOps[] = {
      {"get", [](CDataFile &f, int32_t n, CErrorStatus *s) {
         CTypedValue v;
         return f.bGetItemValue(n, v, s);
       }},
      {"set", [](CDataFile &f, int32_t n, CErrorStatus *s) { return f.bSetItemValue(n, Int(1), s); }},
      {"set in table", [](CDataFile &f, int32_t n, CErrorStatus *s) { return f.bSetItemValueInTable(n, Int(1), s); }},
      {"value object", [](CDataFile &f, int32_t n, CErrorStatus *s) { return f.pGetItemValueObject(n, 0, s) != nullptr; }},
  };
  // The file has a record, so a failure below comes from the index and not from a missing record,
  // which also makes writing fail.
  DataFilePtr file = FileWithRecord(3);
  CTestRegistryText registry;
  registry.m_sText = u"Customers";
  file->SetOption(&registry);
  for (const auto &o : aOps) {
    // The table has two columns, so -1 lies just below the valid range, 2 just above it, and 1000
    // far outside.
    for (int32_t nItem : {-1, 2, 1000}) {
      SCOPED_TRACE(std::string(o.pszOp) + " " + std::to_string(nItem));
      CErrorStatus status;
      EXPECT_FALSE(o.op(*file, nItem, &status));
      EXPECT_EQ(status.nGetErrorId(), kErrorItemIndex);
      EXPECT_TRUE(bHasStamp(status, kDataFileItemUnit, kPlaceItemOutOfRange)) << Narrow(ReportOf(status));
      // The text of the registry object set by SetOption takes the place of the file's own name T
      // in the error.
      EXPECT_EQ(Str(status.pszGetFileName()), u"Customers") << "named by the registry's text";
      const std::string sIndex = std::to_string(nItem);
      // The number is widened character by character, which is right for digits and the minus
      // sign. The string is a named variable, since the message arguments receive a pointer into
      // it.
      const std::u16string index(sIndex.begin(), sIndex.end());
      EXPECT_TRUE(bReportHas(status, Message(25626, CMessageArgs(index.c_str())))) << Narrow(ReportOf(status));
    }
  }
  // Without a description every index is out of range; a null status drops
  // the error.
  DataFilePtr bare(new CDataFile);
  CErrorStatus status;
  EXPECT_FALSE(bare->bSetItemValue(0, Int(1), &status));
  EXPECT_TRUE(bHasStamp(status, kDataFileItemUnit, kPlaceItemOutOfRange));
  // The same refusal without a status: the call must cope with the null pointer and still answer
  // false.
  EXPECT_FALSE(bare->bSetItemValue(0, Int(1), nullptr));
}

TEST_F(DataFileTest, UnsupportedOperationsReportError8WithTheFileNameAtTheirPlace) {
  // Each row joins a member function with the place number its error must carry. nSlot serves only
  // to name the case in the test output.
  const struct {
    int nSlot;
    bool (CDataFile::*pOp)(CErrorStatus *);
    uint32_t nPlace;
  } aCases[] = {
      {16, &CDataFile::bUnsupported16, 10}, {17, &CDataFile::bUnsupported17, 11}, {24, &CDataFile::bUnsupported24, 5},
      {26, &CDataFile::bUnsupported26, 7},  {27, &CDataFile::bUnsupported27, 29}, {40, &CDataFile::bUnsupported40, 13},
  };
  DataFilePtr file = NewFile();
  CTestRegistryText registry;
  for (const auto &c : aCases) {
    // An empty registry text counts as none, so the error then names the file T. With the text
    // Orders it names Orders.
    for (const char16_t *pszText : {u"", u"Orders"}) {
      SCOPED_TRACE("slot " + std::to_string(c.nSlot) + (*pszText ? " with a registry text" : ""));
      registry.m_sText = pszText;
      file->SetOption(&registry);
      CErrorStatus status;
      EXPECT_FALSE(((*file).*c.pOp)(&status));
      EXPECT_EQ(status.nGetCode(), 7);
      EXPECT_EQ(status.nGetErrorId(), kErrorDataFileUnsupported);
      EXPECT_TRUE(bHasStamp(status, kDataFileUnit, c.nPlace)) << Narrow(ReportOf(status));
      EXPECT_EQ(Str(status.pszGetFileName()), *pszText ? pszText : u"T");
    }
  }
}

TEST_F(DataFileTest, RecordNumbersOtherThanZeroAreRefusedWithError18) {
  // The record number comes as two 32-bit halves, and it is accepted only if both are zero. The
  // row {0, 1} shows that the high half counts: looking at the low half alone would accept it.
  const struct {
    uint32_t nLow;
    uint32_t nHigh;
    bool bAccepted;
  } aCases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}, {0xFFFFFFFFu, 0xFFFFFFFFu, false}};
  DataFilePtr file = FileWithRecord(1);
  for (const auto &c : aCases) {
    SCOPED_TRACE(std::to_string(c.nLow) + "/" + std::to_string(c.nHigh));
    // The check is run once directly and once through bGetCurrentRowId, which must refuse the same
    // numbers with the same error and place.
    for (bool bRowId : {false, true}) {
      CErrorStatus status;
      CCacheKey *pRowId = nullptr;
      const bool bDone = bRowId ? file->bGetCurrentRowId(c.nLow, c.nHigh, &pRowId, &status)
                                : file->bCheckNoRecordNumber(c.nLow, c.nHigh, &status);
      // On success the row id carries a reference for the caller and is released at once. After
      // that the pointer is compared with null only in the refused cases, where nothing may have
      // been handed out.
      if (pRowId) pRowId->nRelease();
      EXPECT_EQ(bDone, c.bAccepted);
      EXPECT_EQ(status.bIsEmpty(), c.bAccepted);
      if (c.bAccepted) continue;
      EXPECT_EQ(status.nGetErrorId(), kErrorRecordNumber);
      EXPECT_TRUE(bHasStamp(status, kDataFileUnit, kPlaceRecordNumber)) << Narrow(ReportOf(status));
      EXPECT_EQ(pRowId, nullptr);
    }
  }
}

TEST_F(DataFileTest, OperationsOfLaterComponentsAnswerError8AtTheirPlace) {
  using Op = std::function<bool(CDataFile &, CErrorStatus *)>;
  // The list of operations that answer this way. A new one gets a row here with its place number,
  // and the loop then checks its code, error and stamp.
  const struct {
    uint32_t nPlace;
    Op op;
  } aCases[] = {
      {kDataFileWaitAddProcedureParam, [](CDataFile &f, CErrorStatus *s) { return f.bAddProcedureParam(nullptr, s); }},
  };
  DataFilePtr file = FileWithRecord(1);
  for (const auto &c : aCases) {
    SCOPED_TRACE("place 230." + std::to_string(c.nPlace));
    CErrorStatus status;
    // The status is new for each operation, so the code and stamp read below belong to this call
    // alone.
    EXPECT_FALSE(c.op(*file, &status)) << "the failure value, outs cleared";
    EXPECT_EQ(status.nGetCode(), kNotAvailableCode);
    EXPECT_EQ(status.nGetErrorId(), kErrorDataFileUnsupported);
    EXPECT_TRUE(bHasStamp(status, kDataFileWaitingUnit, c.nPlace)) << Narrow(ReportOf(status));
  }
  // Those without a status answer their failure value all the same.
  EXPECT_EQ(file->pNewAutoId(), nullptr);
  EXPECT_FALSE(file->bFreePosition(0));
  // Without a result holder there is no cache to drop.
  CErrorStatus status;
  EXPECT_TRUE(file->bFlushCache(&status));
  EXPECT_TRUE(status.bIsEmpty());
}

// This fixture sets up no CBaseTableServices, unlike DataFileTables below. Each way of asking for
// a table must then answer null and leave neither an entry in the table map nor a current table.
TEST_F(DataFileTest, WithoutATableFactoryNoTableIsMadeOrRegistered) {
  DataFilePtr file = FileWithRecord(1);
  EXPECT_EQ(file->pAddTable(u"T"), nullptr);
  EXPECT_EQ(file->pGetOrAddTable(u"T"), nullptr);
  EXPECT_EQ(file->pGetDefaultTable(), nullptr);
  EXPECT_EQ(file->nGetTableCount(), 0);
  EXPECT_EQ(file->pGetCurrentTable(), nullptr);
}

TEST(ReplaceOversizedTypes, SizesAboveTheLimitTakeTheLongTypeNameAndNothingElseChanges) {
  const struct {
    const char16_t *pszText;
    const char16_t *pszType;
    // The largest size that is still kept. With 8000, VARCHAR(8000) stays and VARCHAR(8001) is
    // replaced, name and parentheses together. The wide type is measured against the same limit,
    // so NVARCHAR(5000) stays.
    int32_t nLimit;
    const char16_t *pszLong;
    const char16_t *pszExpected;  // null: nothing replaced
  } aCases[] = {
      {u"CREATE TABLE T ( A VARCHAR(9000) , B VARCHAR(20) )", u"VARCHAR", 8000, u"VARCHAR(MAX)",
       u"CREATE TABLE T ( A VARCHAR(MAX) , B VARCHAR(20) )"},
      {u"( A VARCHAR(8000) , B VARCHAR(8001) )", u"VARCHAR", 8000, u"TEXT", u"( A VARCHAR(8000) , B TEXT )"},
      {u"( A VARCHAR(9000), B VARCHAR(10000) )", u"VARCHAR", 8000, u"TEXT", u"( A TEXT, B TEXT )"},
      // The 8-bit name ending the wide one: the prefix stays in front.
      {u"( A NVARCHAR(5000) )", u"VARCHAR", 8000, u"TEXT", nullptr},
      {u"( A NVARCHAR(9000) )", u"VARCHAR", 8000, u"TEXT", u"( A NTEXT )"},
      // Case as written; no parenthesis, no digits, or a limit not passed.
      {u"( A varchar(9000) )", u"VARCHAR", 8000, u"TEXT", nullptr},
      {u"( A VARCHAR , B VARCHAR() )", u"VARCHAR", 8000, u"TEXT", nullptr},
      // Digits without end: no overflow, nothing read past the text.
      {u"( A VARCHAR(99999999999999999999999)", u"VARCHAR", 8000, u"TEXT", u"( A TEXT"},
      {u"A VARCHAR(9000", u"VARCHAR", 8000, u"TEXT", u"A TEXT"},
      {u"", u"VARCHAR", 8000, u"TEXT", nullptr},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszText));
    // The output starts with a text of its own, which shows that it is left unwritten when the
    // answer is false. A caller must go on with the original text in that case.
    CTString sOut(u"untouched");
    const bool bReplaced = bReplaceOversizedTypes(c.pszText, c.pszType, c.nLimit, c.pszLong, sOut);
    EXPECT_EQ(bReplaced, c.pszExpected != nullptr);
    EXPECT_EQ(Str(sOut.pszGet()), c.pszExpected ? c.pszExpected : u"untouched");
  }
}

TEST_F(DataFileTest, SavedPositionsGiveTheirSlotsBackOnCloseAndAtTeardown) {
  // Both ways of ending a position's life run through the same preparation, and the slot counts
  // must come out the same.
  for (bool bTeardown : {false, true}) {
    SCOPED_TRACE(bTeardown ? "teardown" : "close");
    DataFilePtr file = FileWithRecord(1);
    // The test holds its own reference to the row registry, so the slot counts can still be read
    // after the file has gone.
    RefPtr<CReusableRecordCache> registry(file->pGetRowRegistry());
    CErrorStatus status;
    // Two rows take slots 0 and 1. The slot numbers are asserted because the positions below are
    // set on them by loop index.
    ASSERT_EQ(registry->nAdd(MakeIntRow(*m_table, 7).get(), &status), 0);
    ASSERT_EQ(registry->nAdd(MakeIntRow(*m_table, 8).get(), &status), 1);
    int32_t aNumbers[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      RefPtr<CTablePosition> position(file->pNewSavedPosition());
      ASSERT_TRUE(position);
      // Setting the slot ties the position to the file and its row registry and takes one
      // reference on the slot.
      position->SetSlot(file.get(), i);
      EXPECT_EQ(position->pGetDataFile(), file.get());
      EXPECT_EQ(position->pGetRegistry(), registry.get());
      // The file now holds the position under a number. The local pointer ends with each round of
      // the loop, and the counts of 1 read after the loop show that the kept positions are still
      // alive.
      aNumbers[i] = file->nKeepPosition(position.get());
      ASSERT_GE(aNumbers[i], 0);
      EXPECT_EQ(file->pFindPosition(aNumbers[i]), position.get());
    }
    EXPECT_GT(aNumbers[1], aNumbers[0]) << "numbers run on";
    EXPECT_EQ(registry->nGetSlotCount(0), 1);
    EXPECT_EQ(registry->nGetSlotCount(1), 1);
    // The file pointer is empty after the teardown branch, so the checks on the file itself stand
    // in the other branch. What follows uses only the registry and the status.
    if (bTeardown) {
      // The positions go before the registries they give slots back to.
      file.reset();
    } else {
      file->bCloseTable(&status);
      EXPECT_EQ(file->nGetPositionCount(), 0);
      EXPECT_EQ(file->pFindPosition(aNumbers[0]), nullptr);
      EXPECT_FALSE(file->bIsOpen());
    }
    EXPECT_EQ(registry->nGetSlotCount(0), 0);
    EXPECT_EQ(registry->nGetSlotCount(1), 0);
    EXPECT_TRUE(status.bIsEmpty());
  }
}

TEST_F(DataFileTest, ACloneSharesDescriptionAndConnectionAndClonesRecordRegistriesAndPositions) {
  DataFilePtr file = FileWithRecord(7);
  CTestListener listener;
  file->SetListener(&listener);
  // 5 differs from the value 1 of a new file, so finding it in the copy shows that it was carried
  // over and not merely initialized.
  file->SetOwnerData(5);
  CErrorStatus status;
  // A row in slot 0 for the saved position to refer to. The copy needs both a row registry and a
  // position of its own for the counts below to stay apart.
  ASSERT_EQ(file->pGetRowRegistry()->nAdd(MakeIntRow(*m_table, 9).get(), &status), 0);
  RefPtr<CTablePosition> position(file->pNewSavedPosition());
  position->SetSlot(file.get(), 0);
  const int32_t nNumber = file->nKeepPosition(position.get());
  ASSERT_GE(nNumber, 0);

  // The map links each source object with its copy while cloning. Later lookups through pFindClone
  // show that the file entered itself.
  CHashMap map(17);
  DataFilePtr copy(file->pClone(0, &map, 0, 0));
  ASSERT_TRUE(copy);
  EXPECT_EQ(pFindClone(&map, file.get()), copy.get());
  EXPECT_EQ(copy->pGetDesc(), file->pGetDesc());
  EXPECT_EQ(copy->pGetCnx(), file->pGetCnx());
  EXPECT_EQ(Str(copy->pszGetTableName()), Str(file->pszGetTableName()));
  EXPECT_EQ(copy->nGetOwnerData(), 5);
  EXPECT_EQ(copy->pGetListener(), &listener);
  // An ASSERT, because the next line reads the first element, which an empty vector does not have.
  ASSERT_EQ(listener.m_files.size(), 1u) << "the copy joins the data-access object";
  EXPECT_EQ(listener.m_files[0].get(), copy.get());

  ASSERT_NE(copy->pGetRecord(), nullptr);
  EXPECT_NE(copy->pGetRecord(), file->pGetRecord());
  EXPECT_EQ(copy->pGetRecord()->pGetOwner(), static_cast<IRecordOwner *>(copy.get())) << "the copy owns its record";
  CTypedValue value;
  ASSERT_TRUE(copy->bGetItemValue(0, value, &status));
  EXPECT_EQ(IntOf(value), 7);

  EXPECT_NE(copy->pGetRowRegistry(), file->pGetRowRegistry());
  EXPECT_NE(copy->pGetPositionRegistry(), file->pGetPositionRegistry());
  // The copied position is found under the number of the original, so numbers a caller kept from
  // the source are also good for the copy.
  CTablePosition *pCopied = copy->pFindPosition(nNumber);
  ASSERT_NE(pCopied, nullptr);
  EXPECT_NE(pCopied, position.get());
  EXPECT_EQ(pCopied->pGetDataFile(), copy.get());
  // The copied position must refer to the copy's row registry. If it still pointed to the
  // source's, ending the copy would give back a slot reference the source owns.
  EXPECT_EQ(pCopied->pGetRegistry(), copy->pGetRowRegistry());
  EXPECT_EQ(pCopied->nGetSlot(), 0);
  EXPECT_EQ(copy->pGetRowRegistry()->nGetSlotCount(0), 1) << "one reference: the copied position's";
  EXPECT_EQ(file->pGetRowRegistry()->nGetSlotCount(0), 1);

  // Each gives back only its own.
  listener.m_files.clear();
  // The copy is destroyed while the source lives on, and the source's count of 1 must not move.
  copy.reset();
  EXPECT_EQ(file->pGetRowRegistry()->nGetSlotCount(0), 1);
  // The test's reference goes first, leaving the file's position registry as the last holder.
  // Closing then ends the position, and the slot count falls from 1 to 0.
  position.reset();
  file->bCloseTable(&status);
  EXPECT_EQ(file->pGetRowRegistry()->nGetSlotCount(0), 0);
}

TEST_F(DataFileTest, ACloneUnderAllocationFailuresLeavesTheSourceWholeAndNothingBehind) {
  DataFilePtr file = FileWithRecord(11);
  CTestListener listener;
  file->SetListener(&listener);
  CErrorStatus status;
  ASSERT_EQ(file->pGetRowRegistry()->nAdd(MakeIntRow(*m_table, 3).get(), &status), 0);
  RefPtr<CTablePosition> position(file->pNewSavedPosition());
  position->SetSlot(file.get(), 0);
  const int32_t nNumber = file->nKeepPosition(position.get());
  // From here on the position lives through the file alone, so finding it after a failed clone
  // proves that the file did not lose it.
  position.reset();
  // The function given to the sweep answers whether the clone came through: false for a run
  // stopped by a failed allocation, true for a complete copy. The checks on the source apply to
  // both kinds of run.
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](TFaultRun<ModuleAllocationFaults> &run) {
    // A new map for each run, so an entry found after a failure can only come from that same run.
    CHashMap map(17);
    // Only the clone runs inside Armed. The map is made before it and the checks come after it, so
    // that the injected failures are aimed at the cloning code.
    DataFilePtr copy(run.Armed([&] { return file->pClone(0, &map, 0, 0); }));
    CTypedValue value;
    EXPECT_TRUE(file->bGetItemValue(0, value, nullptr));
    EXPECT_EQ(IntOf(value), 11);
    EXPECT_NE(file->pFindPosition(nNumber), nullptr);
    EXPECT_EQ(file->pGetRowRegistry()->nGetSlotCount(0), 1) << "a failed copy gives back nothing of the source's";
    if (!copy) {
      EXPECT_EQ(pFindClone(&map, file.get()), nullptr) << "a failed copy leaves the map";
      EXPECT_TRUE(listener.m_files.empty());
      return false;
    }
    EXPECT_EQ(copy->pGetRecord()->pGetOwner(), static_cast<IRecordOwner *>(copy.get()));
    EXPECT_NE(copy->pFindPosition(nNumber), nullptr);
    // Empties the listener for the next run, which expects no files in it after a failure, and
    // lets this run's copy be destroyed.
    listener.m_files.clear();
    return true;
  });
  // Guards the sweep itself. If the clone had succeeded at once, hardly any failure point would
  // have been tried and the checks above would have proved little.
  EXPECT_GT(nRuns, 5);
}

TEST_F(DataFileTest, TheLookupCacheForgetsADataFileWhenItGoes) {
  DataFilePtr file = NewFile();
  DataFilePtr other = NewFile();
  // The cache is shared state outside the file and holds a plain pointer. Both ids are set to
  // values other than zero, so that the clearing can be seen in all three fields.
  DataFileLookup() = CDataFileLookup{4, 9, file.get()};
  other.reset();
  EXPECT_EQ(DataFileLookup().pDataFile, file.get()) << "another file leaves it";
  // The file whose pointer is cached must clear the entry as it is destroyed. Otherwise a later
  // lookup could hand out a dangling pointer.
  file.reset();
  EXPECT_EQ(DataFileLookup().pDataFile, nullptr);
  EXPECT_EQ(DataFileLookup().nFileId, 0);
  EXPECT_EQ(DataFileLookup().nContextId, 0);
}

TEST_F(DataFileTest, RecordBuffersOnlyOnAnOpenFileWithARecord) {
  DataFilePtr file = FileWithRecord(4);
  CRecordBuffer *pBuffer = nullptr;
  EXPECT_FALSE(file->bGetRecordBuffer(&pBuffer)) << "not open";
  EXPECT_EQ(pBuffer, nullptr);
  RefPtr<CRecordBuffer> given(new CRecordBuffer);
  // The count is now 2, one for the local pointer and one for the call. The refused call must
  // still use up its reference, which leaves 1. If it did not, each refusal would leak a buffer.
  given->AddRef();  // the reference the set takes over
  CErrorStatus status;
  EXPECT_FALSE(file->bSetRecordBuffer(given.get(), &status));
  EXPECT_EQ(given->nGetRefCount(), 1) << "released on refusal too";
}

TEST_F(DataFileTest, AStructureCheckWithoutADescriptionReportsError15OrPutsItsMessageFirst) {
  // Set to fail from the first request on, so the structure check gets no description of the
  // server table.
  m_services.FailTablesAfter(0);
  DataFilePtr file = NewFile();
  {
    CErrorStatus status;
    // Both outputs start at -1, a value the check does not answer, so the zeros found below must
    // have been written on the failing path too.
    int32_t bExists = -1, bMatches = -1;
    EXPECT_FALSE(file->bVerifyStructure(&bExists, &bMatches, &status));
    EXPECT_EQ(bExists, 0);
    EXPECT_EQ(bMatches, 0);
    EXPECT_EQ(status.nGetErrorId(), kErrorStructureMissing);
    EXPECT_EQ(status.nGetCode(), kStructureMissingCode);
    EXPECT_TRUE(bHasStamp(status, kDataFileUnit, kPlaceStructureMissing)) << Narrow(ReportOf(status));
    EXPECT_TRUE(bReportHas(status, Message(28541, CMessageArgs(u"T", u""))));
  }
  {
    // An error already there: the message goes in front of it, code 0
    // becomes 11.
    CErrorStatus status;
    // Prepares a status that already holds an error with code 0. The place and error id come from
    // another unit, which makes it easy to see whether they survive.
    CErrorStatus::AddErrorById(&status, 0, IEPlace{kTableDescUnit, kPlaceLoadWithoutItems}, nullptr,
                               kErrorLoadWithoutItems, CMessageArgs(u"T"));
    const int32_t nFirstError = status.nGetErrorId();
    EXPECT_FALSE(file->bOpenTable(0, 0, &status));
    // The first error keeps its id, and no stamp of the structure check is added. The open changes
    // only the code and puts the missing-table message into the report.
    EXPECT_EQ(status.nGetErrorId(), nFirstError);
    EXPECT_EQ(status.nGetCode(), kStructureMissingCode);
    EXPECT_EQ(status.nGetLevel(), 2) << "table-level failures are level 2";
    EXPECT_FALSE(bHasStamp(status, kDataFileUnit, kPlaceStructureMissing));
    EXPECT_TRUE(bReportHas(status, Message(28541, CMessageArgs(u"T", u"")))) << Narrow(ReportOf(status));
    EXPECT_FALSE(file->bIsOpen());
    EXPECT_EQ(file->pGetRecord(), nullptr);
  }
}

// ---- On the scripted driver: the server table's description ----

class DataFileOnSqlServer : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_cnx = Opened(m_desc);
    m_table = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"T");
  }
  // The description goes before the connection, and the connection is handed to Forget before the
  // base fixture takes down the driver.
  void TearDown() override {
    m_table.reset();
    Forget(m_cnx);
    CSqlServerCnxTest::TearDown();
  }
  // The catalog rows of T for one load: its columns, no index.
  void QueueServerTable(const std::vector<std::string> &columns) { testing::QueueServerTable(m_driver, columns); }
  // Counts the SQLColumnsW calls in the driver's log. The tests take one such call as one reading
  // of the server table's structure.
  long nCatalogReads() { return static_cast<long>(m_driver.Log("SQLColumnsW").size()); }

  RefPtr<CCnxSQLServer> m_cnx;
  RefPtr<CTableDesc> m_table;
};

TEST_F(DataFileOnSqlServer, OpenChecksTheServerTableOnceThenMakesTheRecord) {
  DataFilePtr file(new CDataFile(m_table.get(), m_cnx.get()));
  // Rows for one load only. The server has a column EXTRA that the file's description lacks; this
  // does not count as a difference, and the result description then has three items against the
  // file's two.
  QueueServerTable({ColumnRow("ID", "4", "int", "10", "0", "\\N"), ColumnRow("NAME", "12", "varchar", "20", "\\N", "\\N"),
                    ColumnRow("EXTRA", "4", "int", "10", "0", "\\N")});
  CErrorStatusODBC status;
  ASSERT_TRUE(file->bOpenTable(0, 0, &status)) << Narrow(ReportOf(status));
  EXPECT_TRUE(file->bIsOpen());
  EXPECT_TRUE(file->bIsStructureVerified());
  ASSERT_NE(file->pGetResultDesc(), nullptr);
  EXPECT_EQ(file->pGetResultDesc()->nGetItemCount(), 3) << "the server's description";
  ASSERT_NE(file->pGetRecord(), nullptr);
  EXPECT_NE(file->pGetRecord()->pFindItem(u"ID")->pGetSourceColumn(), nullptr) << "items take the server's columns";
  EXPECT_EQ(nCatalogReads(), 1);
  EXPECT_TRUE(file->bOpenTable(0, 0, &status)) << "already open";

  CRecordBuffer *pBuffer = nullptr;
  // The buffer comes with a reference for the caller. bSetRecordBuffer takes it over, so the test
  // does not release pBuffer itself.
  ASSERT_TRUE(file->bGetRecordBuffer(&pBuffer));
  EXPECT_EQ(pBuffer, file->pGetRecord()->pGetRecordBuffer());
  EXPECT_TRUE(file->bSetRecordBuffer(pBuffer, &status)) << "loaded back and released";

  EXPECT_TRUE(file->bCloseTable(&status));
  EXPECT_FALSE(file->bIsOpen());
  // No catalog rows are queued for this second open. It works because closing keeps the result of
  // the check, and the count of catalog reads stays at 1.
  ASSERT_TRUE(file->bOpenTable(0, 0, &status));
  EXPECT_EQ(nCatalogReads(), 1) << "the check's result is kept";
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

TEST_F(DataFileOnSqlServer, AMissingOrDifferingServerTableFailsTheOpenAtLevel2) {
  // An empty column list stands for a missing table. In the other case the server has ID but not
  // NAME, so the table exists and the message names the absent column.
  const struct {
    const char *pszWhat;
    std::vector<std::string> columns;
    int32_t bExists;
    int32_t nCode;
    std::u16string text;
  } aCases[] = {
      {"missing", {}, 0, kStructureMissingCode, Message(28541, CMessageArgs(u"T", u""))},
      {"differing", {ColumnRow("ID", "4", "int", "10", "0", "\\N")}, 1, 0, Message(28565, CMessageArgs(u"T", u"NAME"))},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    DataFilePtr file(new CDataFile(m_table.get(), m_cnx.get()));
    QueueServerTable(c.columns);
    CErrorStatusODBC status;
    int32_t bExists = -1, bMatches = -1;
    // The return value follows bExists and not bMatches. For the differing table the call answers
    // true with bMatches 0, so a caller must look at both outputs.
    EXPECT_EQ(file->bVerifyStructure(&bExists, &bMatches, &status), c.bExists != 0);
    EXPECT_EQ(bExists, c.bExists);
    EXPECT_EQ(bMatches, 0);
    // The errors of the direct check are dropped, so the level, code and report read below come
    // from the open alone.
    status.Reset();
    // Clears what the first check may have left queued, then queues the same rows again. A failed
    // check is not remembered, and the open reads the catalog anew.
    m_driver.ClearQueuedRows();
    QueueServerTable(c.columns);
    EXPECT_FALSE(file->bOpenTable(0, 0, &status));
    EXPECT_FALSE(file->bIsOpen());
    EXPECT_FALSE(file->bIsStructureVerified());
    EXPECT_EQ(file->pGetRecord(), nullptr);
    EXPECT_EQ(status.nGetLevel(), 2);
    EXPECT_EQ(status.nGetCode(), c.nCode);
    EXPECT_TRUE(bReportHas(status, c.text)) << Narrow(ReportOf(status));
    m_driver.ClearQueuedRows();
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
  }
}

TEST_F(DataFileOnSqlServer, NativeErrorClassIsTheConnectionsForTheLastServerError) {
  // Server error numbers and the class the connection gives them. 208 is an example without a
  // class of its own and answers 0, the same as a null status or a file without a connection.
  const struct {
    int32_t nNative;
    int32_t nClass;
  } aCases[] = {{2627, 3}, {1222, 1}, {18456, 5}, {208, 0}};
  DataFilePtr file(new CDataFile(m_table.get(), m_cnx.get()));
  for (const auto &c : aCases) {
    CErrorStatus status;
    // The status first gets an error and then the native number as its base code. The class is
    // taken from that number, not from the error id, which is the same in each row.
    CErrorStatus::AddErrorById(&status, 0, IEPlace{kDataFileUnit, 99}, nullptr, kErrorDataFileUnsupported);
    status.SetBaseCode(c.nNative);
    EXPECT_EQ(file->nGetNativeErrorClass(&status), c.nClass) << c.nNative;
  }
  EXPECT_EQ(file->nGetNativeErrorClass(nullptr), 0);
  DataFilePtr bare(new CDataFile);
  CErrorStatus status;
  EXPECT_EQ(bare->nGetNativeErrorClass(&status), 0) << "no connection";
}

// ---------------------------------------------------------------------------
// The record of a query-based file: items named by the query's table aliases

// A query-based file as its opening would leave it: the query description,
// the result description the source columns come from, the query options.
class CQueryDataFile final : public CDataFile {
 public:
  CQueryDataFile(CTableDesc *pDesc, CCnx *pCnx, abi::IHostQuery *pQuery, uint32_t nOptions)
      : CDataFile(pDesc, pCnx) {
    // Sets the protected members directly, since no query is opened here. Nothing is executed, and
    // bEnsureRecord finds the state it needs to name the items.
    m_bQuery = 1;
    m_nQueryOptions = nOptions;
    m_pQueryDesc.reset(new CQueryDesc(pQuery, nullptr, false));
  }
  void SetResultDesc(CTableDesc *pResult) { m_pResultDesc.reset(pResult); }
  CQueryDesc *pQuery() const { return m_pQueryDesc.get(); }
};

class DataFileQueryTest : public DataFileTest {
 protected:
  void SetUp() override {
    DataFileTest::SetUp();
    BindTestHostServices();
    Cnx().SetQuoteStrings(u"[", u"]");
    // The test connection quotes every name. The file's columns carry the
    // query's tables; CITY's table is known only from the server's answer.
    m_desc = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColInt32, 4}, {u"CITY", kColInt32, 4},
                               {u"NOTE", kColInt32, 4}, {u"EXTRA", kColInt32, 4}},
                              u"Q");
    // The names go to the columns by position: ID and EXTRA belong to orders, NAME to my
    // customers, NOTE to lines, and CITY has no table here.
    SetTables(*m_desc, {u"orders", u"my customers", u"", u"lines", u"orders"});
    // Taken before the query object is made, so TearDown can tell whether the count has returned
    // to where it was.
    m_nQueryObjectsBefore = nLiveHostQueryObjects();
    m_result = MakeLaidOutTable(
        {{u"ID", kColInt32, 4}, {u"NAME", kColInt32, 4}, {u"CITY", kColInt32, 4}, {u"NOTE", kColInt32, 4}}, u"R");
    // The result description has no EXTRA, so that item gets no source column. CITY gets its table
    // here, with a dotted name that has to be quoted in two parts.
    SetTables(*m_result, {u"orders", u"my customers", u"dbo.my places", u"lines"});
    m_query = std::make_unique<CTestQuery>(
        u"SELECT o.ID, c.NAME, CITY, NOTE, o.EXTRA FROM orders o, [my customers] [c c], dbo.[my places], lines");
    // Only two tables have an alias in the query. For the other two the lookup finds nothing, and
    // the items fall back on the table name.
    m_query->MapName(u"orders", u"o").MapName(u"my customers", u"c c");
  }
  void TearDown() override {
    // The fixture's own reference goes first. The files are local to the tests and already gone,
    // so an object still counted here would be one that a file kept.
    m_query.reset();
    EXPECT_EQ(nLiveHostQueryObjects(), m_nQueryObjectsBefore) << "the files gave the host query back";
    m_result.reset();
    m_desc.reset();
    DataFileTest::TearDown();
  }
  static void SetTables(CTableDesc &desc, std::initializer_list<const char16_t *> tables) {
    int i = 0;
    for (const char16_t *psz : tables) {
      // pGetItem answers a reference for the caller, which Adopt takes over. The index is not
      // checked, so the list may be shorter than the description but not longer.
      const ColumnRef column = ColumnRef::Adopt(desc.pGetItem(i++));
      static_cast<CColumnDesc *>(column.get())->SetTableName(psz);
    }
  }
  // For one item, the alias, the quoted qualifier as pszGetName answers it, and the complete
  // select text.
  struct Names {
    const char16_t *pszItem, *pszAlias, *pszQualifier, *pszSelect;
  };
  static void ExpectNames(CRecord &record, const std::vector<Names> &expected) {
    for (const Names &n : expected) {
      SCOPED_TRACE(Narrow(Str(n.pszItem)));
      CItemValueBase *pItem = record.pFindItem(n.pszItem);
      // A failed ASSERT leaves only this helper. The remaining names go unchecked, but the calling
      // test continues.
      ASSERT_NE(pItem, nullptr);
      EXPECT_EQ(Str(pItem->pszGetAlias()), n.pszAlias);
      EXPECT_EQ(Str(pItem->pszGetName()), n.pszQualifier);
      CErrorStatus status;
      EXPECT_EQ(Str(pItem->pszGetSelectText(false, &status)), n.pszSelect);
    }
  }

  RefPtr<CTableDesc> m_desc;
  RefPtr<CTableDesc> m_result;
  std::unique_ptr<CTestQuery> m_query;
  long m_nQueryObjectsBefore = 0;
};

TEST_F(DataFileQueryTest, QueryItemsTakeTheirTablesAliasQuotedUnlessTheQueryIsRaw) {
  // The alias, else the table itself (dotted names quoted part by part); an
  // item without a source column is left alone.
  const std::vector<Names> aMapped = {
      {u"ID", u"o", u"[o]", u"[o].[ID]"},
      {u"NAME", u"c c", u"[c c]", u"[c c].[NAME]"},
      {u"CITY", u"dbo.my places", u"[dbo].[my places]", u"[dbo].[my places].[CITY]"},
      {u"NOTE", u"lines", u"[lines]", u"[lines].[NOTE]"},
      {u"EXTRA", u"", u"", u"[orders].[EXTRA]"},
  };
  // As written: the select text qualifies by the column's own table.
  const std::vector<Names> aAsWritten = {
      {u"ID", u"", u"", u"[orders].[ID]"},
      {u"NAME", u"", u"", u"[my customers].[NAME]"},
      {u"CITY", u"", u"", u"[CITY]"},
      {u"NOTE", u"", u"", u"[lines].[NOTE]"},
  };
  // The bit 0x4 alone decides. 0x80000014 is 0x80000000 + 0x10 + 0x4 and so counts as raw, while
  // 0x10 by itself does not. Without the bit the query is asked four times, once for each item
  // with a source column.
  const struct {
    const char *pszName;
    uint32_t nOptions;
    const std::vector<Names> *pExpected;
    long nMapCalls;
  } aCases[] = {
      {"plain query", 0, &aMapped, 4},
      {"raw query", 0x4, &aAsWritten, 0},
      {"second option only", 0x10, &aMapped, 4},
      {"raw among others", 0x80000014u, &aAsWritten, 0},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    // All cases share one query object whose call counter runs on, so each case looks at the
    // difference.
    const long nCallsBefore = m_query->nCalls(33);
    RefPtr<CQueryDataFile> file(new CQueryDataFile(m_desc.get(), m_pCnx.get(), m_query->get(), c.nOptions));
    // The result description has to be in place before the record is made, as the aliases are
    // looked up through the items' source columns.
    file->SetResultDesc(m_result.get());
    CErrorStatus status;
    ASSERT_TRUE(file->bEnsureRecord(0, &status)) << Narrow(ReportOf(status));
    ASSERT_NE(file->pGetRecord(), nullptr);
    EXPECT_EQ(file->pQuery()->pGetRecord(), file->pGetRecord()) << "the query description learns the record";
    EXPECT_EQ(m_query->nCalls(33) - nCallsBefore, c.nMapCalls);
    ExpectNames(*file->pGetRecord(), *c.pExpected);
  }
}

TEST_F(DataFileQueryTest, ItemsGetTheirQueryNamesOnceTheResultGivesThemSourceColumns) {
  RefPtr<CQueryDataFile> file(new CQueryDataFile(m_desc.get(), m_pCnx.get(), m_query->get(), 0));
  CErrorStatus status;
  ASSERT_TRUE(file->bEnsureRecord(0, &status)) << Narrow(ReportOf(status));
  // This pointer is used again after the second bEnsureRecord. The existing item is completed in
  // place, so the record must not be replaced by a new one.
  CItemValueBase *pId = file->pGetRecord()->pFindItem(u"ID");
  ASSERT_NE(pId, nullptr);
  EXPECT_EQ(Str(pId->pszGetAlias()), u"") << "no source column yet";
  // Reading the select text here matters for the test: it makes the item build its text from the
  // column's table before the alias is known.
  EXPECT_EQ(Str(pId->pszGetSelectText(false, &status)), u"[orders].[ID]");
  EXPECT_EQ(m_query->nCalls(33), 0);

  file->SetResultDesc(m_result.get());
  // The call on a file that already has a record is not idle. With the result description present
  // it adds the source columns and then the query's names.
  ASSERT_TRUE(file->bEnsureRecord(0, &status)) << Narrow(ReportOf(status));
  ASSERT_NE(pId->pGetSourceColumn(), nullptr);
  EXPECT_EQ(Str(pId->pszGetAlias()), u"o");
  // Not the select text cached before the query named the item.
  EXPECT_EQ(Str(pId->pszGetSelectText(false, &status)), u"[o].[ID]");
  CItemValueBase *pCity = file->pGetRecord()->pFindItem(u"CITY");
  ASSERT_NE(pCity, nullptr);
  EXPECT_EQ(Str(pCity->pszGetName()), u"[dbo].[my places]");
}

// ---- On the scripted driver: the SQL tables by name ----

class DataFileTables : public DataFileOnSqlServer {
 protected:
  void SetUp() override {
    DataFileOnSqlServer::SetUp();
    m_pServices = new CBaseTableServices(m_pDriver);
    m_file.reset(new CDataFile(m_table.get(), m_cnx.get()));
    CErrorStatus status;
    ASSERT_TRUE(m_file->bEnsureRecord(0, &status)) << Narrow(ReportOf(status));
  }
  void TearDown() override {
    // The file and the tables it holds go while the services that made them still exist. The
    // services are a plain pointer and are deleted by hand after that.
    m_file.reset();
    delete m_pServices;
    m_pServices = nullptr;
    DataFileOnSqlServer::TearDown();
  }
  // The operations answer a reference for the caller: taken here.
  static TableSQLPtr Held(CTableSQL *pTable) { return TableSQLPtr::Adopt(pTable); }
  TableSQLPtr Find(const char16_t *pszName) { return Held(m_file->pFindTable(pszName)); }
  // Selecting makes the table if the name is not yet registered, and makes it the current one.
  // Several tests therefore choose the order of their Select calls with care.
  TableSQLPtr Select(const char16_t *pszName, uint32_t nFlags = 0) {
    return Held(m_file->pSelectTable(pszName, 0, nFlags));
  }

  CBaseTableServices *m_pServices = nullptr;
  DataFilePtr m_file;
};

TEST_F(DataFileTables, OneTablePerNameWhateverTheCaseAndTheDefaultTableIsNotMadeCurrent) {
  EXPECT_FALSE(Find(u"Orders")) << "nothing registered yet";
  TableSQLPtr orders = Held(m_file->pGetOrAddTable(u"Orders"));
  ASSERT_TRUE(orders);
  EXPECT_TRUE(orders->bIsUsable());
  EXPECT_EQ(orders->pGetDataFile(), m_file.get());
  EXPECT_EQ(Str(orders->pszGetName()), u"Orders");
  EXPECT_EQ(Str(orders->pszGetAlias()), u"Orders");
  EXPECT_EQ(m_file->pGetCurrentTable(), orders.get());
  // Comparing the pointers shows that a name in another case finds the same object and not a
  // second table of equal content.
  EXPECT_EQ(Find(u"ORDERS"), orders);
  EXPECT_EQ(Held(m_file->pGetOrAddTable(u"orders")), orders);
  EXPECT_EQ(Select(u"oRdErS"), orders);
  EXPECT_EQ(m_file->nGetTableCount(), 1);

  TableSQLPtr byDefault = Held(m_file->pGetDefaultTable());
  ASSERT_TRUE(byDefault);
  EXPECT_NE(byDefault, orders);
  // The default table is registered under the empty name, so it counts as an ordinary entry and
  // raises the number of tables to 2.
  EXPECT_EQ(Str(byDefault->pszGetName()), u"");
  EXPECT_EQ(Held(m_file->pGetDefaultTable()), byDefault);
  EXPECT_EQ(m_file->pGetCurrentTable(), orders.get()) << "the default table stays out of the record operations";
  EXPECT_EQ(Held(m_file->pGetCurrentOrNamedTable()), orders);
  EXPECT_EQ(m_file->nGetTableCount(), 2);
  // The map and this test hold each table; the answers' references were given back.
  EXPECT_EQ(orders->nGetRefCount(), 2);
  EXPECT_EQ(byDefault->nGetRefCount(), 2);
}

TEST_F(DataFileTables, WithoutACurrentTableTheAliasNamesTheTableMadeCurrent) {
  TableSQLPtr table = Held(m_file->pGetCurrentOrNamedTable());
  ASSERT_TRUE(table);
  EXPECT_EQ(Str(table->pszGetName()), u"") << "a server table's file has an empty alias";
  EXPECT_EQ(m_file->pGetCurrentTable(), table.get());
}

TEST_F(DataFileTables, RenameLeavesOneEntryUnderTheNewNameAndNoneUnderTheOld) {
  // By the old name.
  TableSQLPtr a = Select(u"A");
  // The new name comes first, then the old one. The old name is given in lower case although the
  // table was selected as A, so it is looked up without regard to case.
  ASSERT_TRUE(m_file->bRenameTable(u"B", u"a", nullptr));
  EXPECT_FALSE(Find(u"A"));
  EXPECT_EQ(Find(u"b"), a);
  EXPECT_EQ(Str(a->pszGetName()), u"B");
  EXPECT_EQ(Str(a->pszGetAlias()), u"B");
  EXPECT_EQ(m_file->pGetCurrentTable(), a.get()) << "a renamed current table stays current";
  EXPECT_EQ(m_file->nGetTableCount(), 1);

  // A table given, registered elsewhere (as the free-query table is not).
  TableSQLPtr loose(pGetDriverServices()->pNewTableSQL(m_file.get(), nullptr));
  ASSERT_TRUE(m_file->bRenameTable(u"Q2", u"Q1", loose.get()));
  EXPECT_EQ(Find(u"q2"), loose);
  EXPECT_EQ(Str(loose->pszGetAlias()), u"Q2");
  EXPECT_EQ(m_file->nGetTableCount(), 2);

  // A table under the new name gives way; the current one among them is forgotten.
  TableSQLPtr c = Select(u"C");
  ASSERT_TRUE(m_file->bRenameTable(u"c", u"B", nullptr));
  EXPECT_EQ(Find(u"C"), a);
  EXPECT_FALSE(Find(u"B"));
  EXPECT_EQ(m_file->nGetTableCount(), 2);
  EXPECT_EQ(c->nGetRefCount(), 1) << "the displaced table is released";
  EXPECT_EQ(m_file->pGetCurrentTable(), nullptr) << "no pointer to a table the map no longer holds";

  // Nothing under the old name and none given.
  EXPECT_FALSE(m_file->bRenameTable(u"D", u"none", nullptr));
  EXPECT_FALSE(Find(u"D"));
}

TEST_F(DataFileTables, SelectingWithFlag8000CarriesTheCurrentTablesFilterOver) {
  TableSQLPtr first = Select(u"first");
  const CTypedValue lower = Int(10);
  CErrorStatus status;
  ASSERT_TRUE(first->bSetFilter(u"ID", &lower, 1, nullptr, 0, nullptr, &status)) << Narrow(ReportOf(status));
  // The filter object is remembered by address, since the checks below ask whether two tables
  // share it and not whether two filters are equal.
  CFilter *pFilter = first->pGetFilter();
  ASSERT_NE(pFilter, nullptr);

  EXPECT_EQ(Select(u"plain")->pGetFilter(), nullptr) << "without the flag nothing is carried";
  TableSQLPtr plain = Find(u"plain");
  // The filter is taken from the table that is current at the moment of selecting. After plain was
  // selected, first has to be made current again before the flag can carry anything.
  Select(u"first");
  TableSQLPtr carried = Select(u"carried", kSelectKeepsFilter);
  EXPECT_EQ(carried->pGetFilter(), pFilter);
  EXPECT_EQ(m_file->pGetCurrentTable(), carried.get());
  // From a current table without a filter, or onto itself, nothing changes.
  Select(u"plain");
  EXPECT_EQ(Select(u"other", kSelectKeepsFilter)->pGetFilter(), nullptr);
  // The current table is now other, which has no filter. Selecting carried with the flag leaves
  // the filter it already has and does not clear it.
  EXPECT_EQ(Select(u"carried", kSelectKeepsFilter)->pGetFilter(), pFilter);
  // A filter set afterwards on the new table is its own.
  const CTypedValue upper = Int(20);
  ASSERT_TRUE(carried->bSetFilter(u"ID", nullptr, 0, &upper, 1, nullptr, &status));
  // Setting a filter gives the table a new object. If it changed the shared one in place, the
  // filter of first would change along with it.
  EXPECT_NE(carried->pGetFilter(), pFilter);
  EXPECT_EQ(first->pGetFilter(), pFilter);
}

TEST_F(DataFileTables, ItemValuesGoThroughTheCurrentTable) {
  CErrorStatus status;
  // A success that writes nothing: without a current table the call answers true, and the null
  // read next shows that the record stayed as it was.
  ASSERT_TRUE(m_file->bSetItemValueInTable(0, Int(4), &status)) << "no current table: nothing to write";
  CTypedValue value;
  ASSERT_TRUE(m_file->bGetItemValue(0, value, &status));
  EXPECT_TRUE(value.bIsNull()) << "the record was not written";

  // With a current table the same call reaches the record. The value is then read both through the
  // file and through the table, and both must give 42.
  TableSQLPtr table = Select(u"T");
  ASSERT_TRUE(m_file->bSetItemValueInTable(0, Int(42), &status)) << Narrow(ReportOf(status));
  ASSERT_TRUE(m_file->bGetItemValue(0, value, &status)) << Narrow(ReportOf(status));
  EXPECT_EQ(IntOf(value), 42);
  CTypedValue fromTable;
  const ColumnRef column = ColumnRef::Adopt(m_table->pGetItem(0));
  ASSERT_TRUE(table->bReadItemValue(column.get(), fromTable, &status));
  EXPECT_EQ(IntOf(fromTable), 42);
  // Index 2 is past the two columns and is refused although a table is current.
  EXPECT_FALSE(m_file->bSetItemValueInTable(2, Int(1), &status)) << "the index is checked first";
  EXPECT_EQ(status.nGetErrorId(), kErrorItemIndex);
}

TEST_F(DataFileTables, CloseAllClosesEveryTableAndResetStateReleasesThem) {
  TableSQLPtr a = Select(u"A");
  TableSQLPtr b = Held(m_file->pGetDefaultTable());
  // Gives both tables a statement text, so that closing has something to drop. The local pointer
  // ends with each round, and the table keeps its own hold on the text.
  for (CTableSQL *pTable : {a.get(), b.get()}) {
    RefPtr<CStatementText> text(pGetDriverServices()->pNewStatementText(m_cnx.get()));
    text->AppendText(u"SELECT ID FROM T");
    pTable->SetStatementText(text.get());
  }
  // A null table is accepted and does nothing that would disturb the closing of all tables after
  // it.
  m_file->CloseTableSql(nullptr);
  m_file->CloseAllTables();
  EXPECT_EQ(a->pGetStatementText(), nullptr);
  EXPECT_EQ(b->pGetStatementText(), nullptr);
  EXPECT_EQ(m_file->nGetTableCount(), 2) << "closed, still registered";

  CErrorStatus status;
  // Unlike CloseAllTables, closing the file also empties the table map and forgets the current
  // table. Each table is then held by this test alone, with a count of 1.
  ASSERT_TRUE(m_file->bCloseTable(&status));
  EXPECT_EQ(m_file->nGetTableCount(), 0);
  EXPECT_EQ(m_file->pGetCurrentTable(), nullptr);
  EXPECT_EQ(a->nGetRefCount(), 1);
  EXPECT_EQ(a->pGetDataFile(), m_file.get()) << "the file lives on: its tables keep it";
}

TEST_F(DataFileTables, ACloneHasItsOwnTablesUnderTheSameNamesAndItsOwnCurrentTable) {
  TableSQLPtr other = Select(u"Other");
  // Selected after Other, so Main is the current table. Fetching the default table next does not
  // change that, and the copy must have its own Main as current.
  TableSQLPtr main = Select(u"Main");
  TableSQLPtr byDefault = Held(m_file->pGetDefaultTable());
  CErrorStatus status;
  ASSERT_TRUE(m_file->bSetItemValue(0, Int(8), &status));

  CHashMap map(17);
  DataFilePtr copy(m_file->pClone(0, &map, 0, 0));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->nGetTableCount(), 3);
  for (const char16_t *pszName : {u"main", u"OTHER", u""}) {
    SCOPED_TRACE(Narrow(pszName));
    TableSQLPtr original = Find(pszName);
    TableSQLPtr copied = Held(copy->pFindTable(pszName));
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, original);
    // The tables are entered in the map as well as the file, so a later object that refers to a
    // table can find the copy that belongs to it.
    EXPECT_EQ(pFindClone(&map, original.get()), copied.get());
    EXPECT_EQ(Str(copied->pszGetName()), Str(original->pszGetName()));
    EXPECT_EQ(copied->pGetDataFile(), copy.get());
    EXPECT_EQ(copied->pGetRecord(), copy->pGetRecord()) << "the copy's tables read the copy's record";
  }
  TableSQLPtr copiedMain = Held(copy->pFindTable(u"Main"));
  EXPECT_EQ(copy->pGetCurrentTable(), copiedMain.get());
  CTypedValue value;
  ASSERT_TRUE(copy->bGetItemValue(0, value, &status)) << Narrow(ReportOf(status));
  EXPECT_EQ(IntOf(value), 8);

  // The source goes first; the copy's tables are not the source's.
  other.reset();
  main.reset();
  byDefault.reset();
  m_file.reset();
  // Writes through the copy's current table into the copy's record, which needs the table, the
  // record and the description to have outlived the source.
  ASSERT_TRUE(copy->bSetItemValueInTable(0, Int(9), &status));
  ASSERT_TRUE(copy->bGetItemValue(0, value, &status));
  EXPECT_EQ(IntOf(value), 9);
}

TEST_F(DataFileTables, ACloneWithTablesUnderAllocationFailuresLeavesTheSourceWhole) {
  TableSQLPtr main = Select(u"Main");
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](TFaultRun<ModuleAllocationFaults> &run) {
    CHashMap map(17);
    DataFilePtr copy(run.Armed([&] { return m_file->pClone(0, &map, 0, 0); }));
    EXPECT_EQ(m_file->nGetTableCount(), 1);
    // The source is checked in each run, failed or not: its table is still registered, still
    // current and still tied to this file.
    EXPECT_EQ(m_file->pGetCurrentTable(), main.get());
    EXPECT_EQ(main->pGetDataFile(), m_file.get());
    if (!copy) return false;
    EXPECT_EQ(copy->nGetTableCount(), 1);
    // A current table in the copy is required as well. The source has one, so a complete clone may
    // not come without it.
    EXPECT_NE(copy->pGetCurrentTable(), nullptr);
    return true;
  });
  EXPECT_GT(nRuns, 5);
}

TEST_F(DataFileTables, TablesHeldElsewhereOutliveTheFileWithoutItsRegistration) {
  TableSQLPtr held = Select(u"T");
  TableSQLPtr loose = Held(m_file->pGetDefaultTable());
  // An own reference to the row registry, so the slot count can be read once the file is gone.
  RefPtr<CReusableRecordCache> registry(m_file->pGetRowRegistry());
  CErrorStatus status;
  ASSERT_EQ(registry->nAdd(MakeIntRow(*m_table, 5).get(), &status), 0);
  // The table takes a reference on slot 0, which brings its count to 1. The file has to give this
  // back on its way out, since the table itself lives on.
  held->SetRegistration(kRegistrationKept, 0);
  ASSERT_EQ(registry->nGetSlotCount(0), 1);

  m_file.reset();
  // The tables hold a plain link back to their file, so it must be null from here on. The
  // registration is reset to -1 at the same time, and a later release finds no slot to give back a
  // second time.
  EXPECT_EQ(held->pGetDataFile(), nullptr);
  EXPECT_EQ(loose->pGetDataFile(), nullptr);
  EXPECT_EQ(held->nGetRegistrationSlot(), -1);
  EXPECT_EQ(registry->nGetSlotCount(0), 0) << "the table's reference went back before the file";
  // Still usable as far as they go without a file.
  held->Close();
  held->ReleaseRegistration();
  held.reset();
  loose.reset();
}

}  // namespace
}  // namespace rurir::testing
