// Record writes of a data file on the scripted driver through the statement
// runner: adds with generated UUID and random keys and with an identity
// column, modifies (a row that has gone stays "row not found", a row seen
// deleted is inserted again), deletes, each seen by another SQL table of the
// file; re-reads of the record's row; the record-number check.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"
#include "support/DataFileTableTest.h"
#include "support/DriverFaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"

namespace rurir::testing {
namespace {

// The expected ID lists rest on this count: {1, 2, 3, 5} after ID 4 is deleted, and 6 as the next
// free ID for an add.
constexpr int kRows = 5;
// Column types whose values an INSERT generates.
constexpr int32_t kColGeneratedGuid = 35;
constexpr int32_t kColGeneratedRandom = 37;

// The file and its reader share one record. A reader move loads a row into that record, Item and
// Text read it from there, and a write takes its values from it. So a test positions the reader
// first, then scripts the driver's answers, then edits the record and writes.
class DataFileWrites : public CDataFileTableTest {
 protected:
  // The order matters: the reader comes from the file, and the file was built on a plain pointer
  // to the description, so each goes before the object it came from.
  void ReleaseFileObjects() override {
    m_reader.reset();
    m_file.reset();
    m_desc2.reset();
  }
  // T (ID unique, NAME) with rows ID 1..n, NAME "name<ID>", read by a table
  // "ID" with its row cache, complete.
  void KeyedFile(int nRows = kRows) {
    // The unique key on ID is what later statements name their row by, as in WHERE "ID"= 3.
    m_desc2 = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"T");
    MakeFile();
    ServeKeyedRows(nRows);
    ReadAll();
  }
  void MakeFile() {
    m_file.reset(new CDataFile(m_desc2.get(), m_cnx.get()));
    // A failed ASSERT in a helper leaves just the helper, and the test itself goes on, so the
    // first failure reported is the one to look at.
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    m_reader = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u"ID"));
    ASSERT_NE(m_reader, nullptr);
    // Tests check that the status is empty after a write, so nothing from the setup may stay in
    // it.
    m_status.Reset();
  }
  // The reader runs its SELECT and fills its cache (last, then first).
  void ReadAll() {
    RefPtr<CStatementText> text(pGetDriverServices()->pNewStatementText(m_cnx.get()));
    text->AppendText(u"SELECT ID, NAME FROM T");
    text->SetStatementKind(1);
    ASSERT_TRUE(m_reader->bRunText(text.get(), 0, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    // This has to come before the two moves, since they are what fills the cache.
    m_reader->EnableRowCache(true);
    ASSERT_TRUE(m_reader->bMoveTo(kMoveLast, 0, 1, nullptr, &m_status));
    ASSERT_TRUE(m_reader->bMoveTo(kMoveFirst, 1, 1, nullptr, &m_status));
  }
  // The reader moves to the row with that ID (committing the record).
  void ReaderTo(int32_t nId) {
    ASSERT_TRUE(m_reader->bMoveTo(kMoveFirst, 1, 1, nullptr, &m_status));
    // The row is recognised by the record's own ID item. The end test stops the loop when no row
    // has that ID, and the comparison after it then fails the test.
    while (Item(0) != nId && !m_reader->bAtEnd())
      ASSERT_TRUE(m_reader->bMoveTo(kMoveNext, 1, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    ASSERT_EQ(Item(0), nId);
  }
  // The IDs the reader passes first to last.
  std::vector<int32_t> ReaderIds() {
    // Collected with EXPECT because a function that returns a value cannot use gtest's ASSERT
    // macros. Rows the reader skips leave a gap in the list, which is how the tests see a delete.
    std::vector<int32_t> ids;
    EXPECT_TRUE(m_reader->bMoveTo(kMoveFirst, 0, 1, nullptr, &m_status));
    while (!m_reader->bAtEnd()) {
      ids.push_back(Item(0));
      EXPECT_TRUE(m_reader->bMoveTo(kMoveNext, 0, 1, nullptr, &m_status));
    }
    return ids;
  }
  // n counts from 0 in the order of the table's layout, so 0 is ID and 1 is NAME in a keyed file.
  CItemValueBase *ItemAt(int n) { return m_file->pGetRecord()->pGetItem(n); }
  // A null reads as -1, which cannot be mistaken for an ID because the tests use positive ones.
  int32_t Item(int n) {
    CTypedValue value;
    EXPECT_TRUE(ItemAt(n)->bGetValue(value, &m_status));
    return value.bIsNull() ? -1 : IntOf(value);
  }
  std::u16string Text(int n) {
    CTypedValue value;
    EXPECT_TRUE(ItemAt(n)->bGetValue(value, &m_status));
    return value.bIsNull() ? u"<null>" : TextOfValue(value);
  }
  void Set(int n, const CTypedValue &value) { ASSERT_TRUE(ItemAt(n)->bWriteValue(value, 0, &m_status)); }
  void SetText(int n, const char16_t *psz) {
    CTypedValue value;
    value.SetText(psz);
    Set(n, value);
  }
  // What the single-record UPDATE or DELETE batches find: their row count.
  void RowCountFor(const char *pszStatement, const char *pszCount) {
    m_driver.AddResultRowFor(pszStatement);
    m_driver.SetRowCell(1, pszCount);
  }
  // The length is passed on explicitly, as generated bytes may contain zeros that would end a C
  // string.
  std::string Bytes(int n) {
    CTypedValue value;
    EXPECT_TRUE(ItemAt(n)->bGetValue(value, &m_status));
    const void *p = nullptr;
    int nLength = 0;
    // The null test stands first so that pValue is used just for a value that exists. Null and
    // unreadable values both give an empty string, which the size checks of 16 and 32 then catch.
    if (value.bIsNull() || value.pValue()->nGetData(&p) != 0 || value.pValue()->nGetDataSize(&nLength) != 0 || !p)
      return std::string();
    return std::string(static_cast<const char *>(p), size_t(nLength));
  }

  // Members are destroyed in reverse order of declaration, so keeping the description first and
  // the reader last gives the same order as ReleaseFileObjects.
  RefPtr<CTableDesc> m_desc2;
  DataFilePtr m_file;
  TableSQLPtr m_reader;
};

// ---- Adds ----

TEST_F(DataFileWrites, AddsGenerateAFreshUuidAndRandomKeyUnlessTheClientGivesThem) {
  m_desc2 = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique},
                              {u"G", kColGeneratedGuid, 16},
                              {u"R", kColGeneratedRandom, 32}},
                             u"T");
  MakeFile();
  // A repeated value would collapse in the set, so a size of 2 after two adds proves that the
  // values differ.
  std::set<std::string> guids;
  std::set<std::string> randoms;
  // Both adds go through the same record, so the second one starts with the first row's generated
  // values in it and has to replace them.
  for (int32_t nId : {1, 2}) {
    Set(0, Int(nId));
    ASSERT_TRUE(m_file->bAddRecord(0, 0, &m_status)) << Narrow(ReportOf(m_status));
    const std::string guid = Bytes(1);
    ASSERT_EQ(guid.size(), 16u);
    // The bytes are in RFC order. A layout with little-endian leading fields would have the
    // version digit in byte 7 instead.
    EXPECT_EQ(static_cast<uint8_t>(guid[6]) >> 4, 4) << "version 4";
    // The two top bits must be 10, so 0x80 to 0xBF pass: 0xA7 & 0xC0 is 0x80, for instance.
    EXPECT_EQ(static_cast<uint8_t>(guid[8]) & 0xC0, 0x80) << "the RFC 4122 variant";
    EXPECT_EQ(Bytes(2).size(), 32u);
    guids.insert(guid);
    randoms.insert(Bytes(2));
  }
  EXPECT_EQ(guids.size(), 2u) << "two adds, two values";
  EXPECT_EQ(randoms.size(), 2u);
  EXPECT_TRUE(bAnyHolds(ExecTexts(), "INSERT INTO \"T\""));

  // With 0x100 or 0x400 the client's values stand.
  for (int32_t nFlags : {0x100, 0x400}) {
    // Taken before the add, since the add works on these same items and would overwrite them if it
    // generated values.
    const std::string before = Bytes(1);
    const std::string randomBefore = Bytes(2);
    // Gives the IDs 266 and 1034, which clash neither with each other nor with the rows 1 and 2
    // added before.
    Set(0, Int(10 + nFlags));
    ASSERT_TRUE(m_file->bAddRecord(nFlags, 0, &m_status)) << Narrow(ReportOf(m_status));
    EXPECT_EQ(Bytes(1), before) << nFlags;
    EXPECT_EQ(Bytes(2), randomBefore) << nFlags;
  }
}

TEST_F(DataFileWrites, AnAddBecomesTheRegisteredRowUnlessKeptAsIsAndTheOtherTableMayTakeIt) {
  KeyedFile();
  Set(0, Int(6));
  SetText(1, u"six");
  // 0x40: the record is committed, nothing registered, and the reader's
  // complete cache takes the new row.
  ASSERT_TRUE(m_file->bAddRecord(kWriteAddsToCache, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(m_file->nGetRegisteredRow(), -1);
  EXPECT_TRUE(m_file->pGetRecord()->bIsSaved());
  EXPECT_EQ(ReaderIds(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));

  Set(0, Int(7));
  SetText(1, u"seven");
  ASSERT_TRUE(m_file->bAddRecord(0, 0, &m_status)) << Narrow(ReportOf(m_status));
  // Without the flag the file keeps hold of the new row through a slot of its registry. A count of
  // 1 means one reference, with none left over from the write.
  const int32_t nSlot = m_file->nGetRegisteredRow();
  ASSERT_GE(nSlot, 0) << "the row just written is the registered current row";
  EXPECT_EQ(m_file->pGetRowRegistry()->nGetSlotCount(nSlot), 1);
  EXPECT_TRUE(m_status.bIsEmpty()) << Narrow(ReportOf(m_status));
}

TEST_F(DataFileWrites, AnIdentityAddLeavesTheColumnToTheServer) {
  m_desc2 = MakeLaidOutTable({{u"N", kColAutoId32, 4}, {u"NAME", kColText, 20}}, u"T");
  MakeFile();
  SetText(1, u"new");
  ASSERT_TRUE(m_file->bAddRecord(0, 0, &m_status)) << Narrow(ReportOf(m_status));
  // Without this flag the loop would also pass if no INSERT had been sent at all.
  bool bInsert = false;
  for (const std::string &s : ExecTexts()) {
    if (s.find("INSERT") == std::string::npos) continue;
    bInsert = true;
    // The quotes belong to the search: "NAME" does not contain "N" with its closing quote, so the
    // other column cannot trigger a false match.
    EXPECT_EQ(s.find("\"N\""), std::string::npos) << s;
  }
  EXPECT_TRUE(bInsert);
}

// ---- Modifies ----

TEST_F(DataFileWrites, AModifyUpdatesTheRowByItsKeyAndTheOtherTableShowsTheNewValues) {
  KeyedFile();
  // Loads row 3 into the record, which gives the UPDATE its key value.
  ReaderTo(3);
  RowCountFor("UPDATE \"T\"", "1");
  SetText(1, u"changed");
  // Drops the reader's SELECT from the log, so the texts checked below are those of the modify
  // alone.
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bModifyRecord(0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  const std::vector<std::string> texts = ExecTexts();
  ASSERT_TRUE(bAnyHolds(texts, "UPDATE \"T\" SET")) << (texts.empty() ? "" : texts.front());
  EXPECT_TRUE(bAnyHolds(texts, "WHERE \"ID\"= 3")) << texts.front();
  EXPECT_FALSE(bAnyHolds(texts, "INSERT"));
  EXPECT_EQ(Text(1), u"changed");
  EXPECT_EQ(m_file->pGetRecord()->pGetCurrentRow()->nGetState(), 0) << "committed";
  // Moving away and back loads the row anew, so the text now comes from the reader and is not just
  // what the write left in the record.
  ReaderTo(3);
  EXPECT_EQ(Text(1), u"changed") << "the reader's cache holds the new image";
}

TEST_F(DataFileWrites, ModifyingARowThatHasGoneIsRowNotFoundAndInsertsNothing) {
  KeyedFile();
  ReaderTo(2);
  // A count of 0 is an ordinary answer and no driver error; the write itself has to turn it into
  // "row not found". The record's row was not seen deleted, so no insert follows, unlike in the
  // next test.
  RowCountFor("UPDATE \"T\"", "0");
  SetText(1, u"late");
  m_driver.ClearLog();
  EXPECT_FALSE(m_file->bModifyRecord(0, 0, 0, 0, &m_status));
  EXPECT_EQ(m_status.nGetErrorId(), kErrorTableRowNotFound);
  EXPECT_TRUE(bReportHasStamp(m_status, kDataFileRunUnit, kPlaceRunRowNotFound)) << Narrow(ReportOf(m_status));
  EXPECT_FALSE(bAnyHolds(ExecTexts(), "INSERT")) << "another connection's delete is not undone";
  EXPECT_EQ(Text(1), u"late") << "the record is left as it was";
}

TEST_F(DataFileWrites, ARowThisModuleDeletedIsInsertedAgainByAModify) {
  KeyedFile();
  ReaderTo(4);
  RowCountFor("DELETE FROM \"T\"", "1");
  RowCountFor("UPDATE \"T\"", "0");
  ASSERT_TRUE(m_file->bDeleteRecord(0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  // This state decides the outcome below: the same zero-row UPDATE that fails for a live row leads
  // to an INSERT for a row the record knows as deleted.
  ASSERT_EQ(m_file->pGetRecord()->pGetCurrentRow()->nGetState(), kRowDeleted);
  SetText(1, u"back");
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bModifyRecord(0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  const std::vector<std::string> texts = ExecTexts();
  EXPECT_TRUE(bAnyHolds(texts, "UPDATE \"T\""));
  EXPECT_TRUE(bAnyHolds(texts, "INSERT INTO \"T\""));
  EXPECT_TRUE(m_status.bIsEmpty()) << "the UPDATE's row-not-found gives way to the insert: "
                                   << Narrow(ReportOf(m_status));
  EXPECT_EQ(m_file->pGetRecord()->pGetCurrentRow()->nGetState(), 0);
  EXPECT_EQ(Text(1), u"back");
}

// ---- Deletes ----

TEST_F(DataFileWrites, ADeleteMarksTheRecordDeletedAndTheOtherTableSkipsTheRow) {
  KeyedFile();
  // The key values tell the two deletes apart: the one for ID 4 finds a row, the one for ID 1
  // finds none.
  RowCountFor("\"ID\"= 4 ;", "1");
  RowCountFor("\"ID\"= 1 ;", "0");
  ReaderTo(4);
  ASSERT_TRUE(m_file->bDeleteRecord(0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(m_file->pGetRecord()->pGetCurrentRow()->nGetState(), kRowDeleted);
  EXPECT_TRUE(bAnyHolds(ExecTexts(), "DELETE FROM \"T\" WHERE \"ID\"= 4"));
  EXPECT_EQ(ReaderIds(), (std::vector<int32_t>{1, 2, 3, 5})) << "the reader skips the deleted row";

  // A delete that finds no row fails and leaves the record as it was.
  ReaderTo(1);
  EXPECT_FALSE(m_file->bDeleteRecord(0, 0, 0, &m_status));
  EXPECT_EQ(m_status.nGetErrorId(), kErrorTableRowNotFound);
  EXPECT_EQ(m_file->pGetRecord()->pGetCurrentRow()->nGetState(), 0);
  // The failed delete took nothing from the reader's rows: 1 is still there, and 4 stays gone from
  // the first delete.
  EXPECT_EQ(ReaderIds(), (std::vector<int32_t>{1, 2, 3, 5}));
}

// ---- Re-reads ----

TEST_F(DataFileWrites, AReReadTakesTheServersRowOrMarksTheRecordDeletedWhenItHasGone) {
  KeyedFile();
  ReaderTo(2);
  // The setup's SELECT has no WHERE, so this answer goes to the re-read.
  m_driver.AddResultRowFor("WHERE");
  m_driver.SetRowCell(1, "2");
  m_driver.SetRowCell(2, "fresh");
  // An unsaved edit, which the server's "fresh" must replace.
  SetText(1, u"edited");
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bReadRecord(0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  const std::vector<std::string> texts = ExecTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("SELECT"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("WHERE \"ID\"= 2"), std::string::npos) << texts[0];
  EXPECT_EQ(Text(1), u"fresh");

  // Gone: the record shows the row as last read, deleted.
  m_driver.SetReturn("SQLFetch", SQL_NO_DATA);
  SetText(1, u"edited again");
  ASSERT_TRUE(m_file->bLoadCurrentRecord(0, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
  // Neither the edit nor "fresh" remains: the text is the one the setup served for ID 2.
  EXPECT_EQ(Text(1), u"name2");
  EXPECT_EQ(m_file->pGetRecord()->pGetCurrentRow()->nGetState(), kRowDeleted);
}

TEST_F(DataFileWrites, AReReadPutsTheRegistrationInForceBackAfterwards) {
  KeyedFile();
  ReaderTo(5);
  const int32_t nSlot = m_file->nRegisterRow(nullptr, &m_status);
  // Puts the slot in force by hand. The re-read must hand back this very slot, and a reference
  // leaked on the way would show as a count of 2.
  m_file->ReplaceRegisteredRow(nSlot);
  m_driver.AddResultRowFor("WHERE");
  m_driver.SetRowCell(1, "5");
  m_driver.SetRowCell(2, "name5");
  ASSERT_TRUE(m_file->bReadRecord(0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(m_file->nGetRegisteredRow(), nSlot);
  EXPECT_EQ(m_file->pGetRowRegistry()->nGetSlotCount(nSlot), 1) << "no reference gained or lost";
}

// ---- Faults of the driver calls ----

TEST_F(DataFileWrites, EveryDriverFailureOfAModifyIsReportedAndLeavesTheRecordAsItWas) {
  KeyedFile();
  ReaderTo(3);
  RowCountFor("UPDATE \"T\"", "1");
  // The reader is released first, so the swept modifies run without a second table that takes part
  // in them.
  m_reader.reset();
  SetSweptDriver(&m_driver);
  // Live handles are not compared: a refused SQLFreeHandle of the runner's
  // own transaction statements leaves the driver's handle behind.
  long nCall = 0;
  int nFailed = 0;
  for (bool bFired = true; bFired && nCall < 200; ++nCall) {
    DriverCallErrors::Arm(nCall);
    // A new status per pass, so an error from an earlier pass cannot stand in for one that was not
    // reported.
    CErrorStatusODBC status;
    // The letter changes from pass to pass (call 0 gives "errorsa", call 27 "errorsb"), so a text
    // left from the pass before cannot satisfy the check below.
    const std::u16string sName = u"errors" + std::u16string(1, char16_t(u'a' + nCall % 26));
    SetText(1, sName.c_str());
    const bool bDone = m_file->bModifyRecord(0, 0, 0, 0, &status);
    bFired = m_driver.bFailureFired();
    // Disarmed before the checks, so that reading the record cannot set off the failure.
    DriverCallErrors::Disarm();
    // A fired failure need not make the modify fail, so failed writes are counted apart from fired
    // failures.
    if (!bDone) {
      ++nFailed;
      EXPECT_FALSE(status.bIsEmpty()) << "call " << nCall;
      EXPECT_EQ(Text(1), sName) << "call " << nCall;
    }
  }
  // The last pass, in which nothing fires, is counted too, so more than 10 passes mean at least 10
  // failures were met.
  EXPECT_GT(nCall, 10);
  EXPECT_GT(nFailed, 3) << "failures of the write itself were met";
}

// ---- Record numbers ----

TEST_F(DataFileWrites, EveryRecordWriteRefusesARecordNumberBeforeAnyStatement) {
  KeyedFile();
  ReaderTo(1);
  m_driver.ClearLog();
  // The record number is the first argument in three of the calls and the second in
  // bModifyRecordAt. The lambdas capture nothing, so they convert to the plain function pointer.
  const struct {
    const char *pszWhat;
    bool (*run)(CDataFile &, CErrorStatus *);
  } cases[] = {
      {"modify", [](CDataFile &f, CErrorStatus *s) { return f.bModifyRecord(1, 0, 0, 0, s); }},
      {"modify at", [](CDataFile &f, CErrorStatus *s) { return f.bModifyRecordAt(0, 1, 0, 0, s); }},
      {"delete", [](CDataFile &f, CErrorStatus *s) { return f.bDeleteRecord(2, 0, 0, s); }},
      {"read", [](CDataFile &f, CErrorStatus *s) { return f.bReadRecord(3, 0, 0, 0, s); }},
  };
  for (const auto &c : cases) {
    CErrorStatusODBC status;
    EXPECT_FALSE(c.run(*m_file, &status)) << c.pszWhat;
    EXPECT_EQ(status.nGetErrorId(), 18) << c.pszWhat;
    EXPECT_TRUE(bReportHasStamp(status, kDataFileUnit, kPlaceRecordNumber)) << c.pszWhat;
  }
  // Checked after the four calls together; the log was cleared after the reader's move, so one
  // statement from any of them would show.
  EXPECT_TRUE(ExecTexts().empty());
}

}  // namespace
}  // namespace rurir::testing
