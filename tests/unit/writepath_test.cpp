// The write path of a data file whose tables are the SQL Server table object
// (the driver's own factory) on the scripted driver: memo changes reaching the
// UPDATE with their value bound, the counted write wrapped in the identity
// switch, the identity kept when the server gives none back, and adds,
// modifies and deletes with identity, GUID and random columns seen by another
// SQL table of the file.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/RowData.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/TableSQLServer.h"
#include "support/DriverFaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"

namespace rurir::testing {
namespace {

// Write flag: the host gives the identity column's value.
constexpr int32_t kHostIdentity = 0x100;
// Write flag: the identifier takes the next value (MAX + 1).
constexpr int32_t kNextValue = 0x200;

class WritePath : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_cnx = Opened(m_desc);
    ASSERT_TRUE(m_cnx) << Narrow(ReportOf(m_status));
  }
  void TearDown() override {
    m_reader.reset();
    m_file.reset();
    m_tableDesc.reset();
    Forget(m_cnx);
    CSqlServerCnxTest::TearDown();
  }
  void Make(std::initializer_list<ColumnSpec> columns) {
    m_reader.reset();
    m_file.reset();
    m_tableDesc = MakeLaidOutTable(columns, u"T");
    m_file.reset(new CDataFile(m_tableDesc.get(), m_cnx.get()));
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    m_reader = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u"ID"));
    ASSERT_NE(dynamic_cast<CTableSQLServer *>(m_reader.get()), nullptr) << "the driver's own table object";
  }
  CItemValueBase *ItemAt(int n) { return m_file->pGetRecord()->pGetItem(n); }
  void Set(int n, const CTypedValue &value) {
    ASSERT_TRUE(ItemAt(n)->bWriteValue(value, 0, &m_status)) << Narrow(ReportOf(m_status));
  }
  // What the counted UPDATE or DELETE batch finds: its row count.
  void RowCountFor(const char *pszStatement, const char *pszCount) {
    m_driver.AddResultRowFor(pszStatement);
    m_driver.SetRowCell(1, pszCount);
  }
    RefPtr<CCnxSQLServer> m_cnx;
  RefPtr<CTableDesc> m_tableDesc;
  DataFilePtr m_file;
  TableSQLPtr m_reader;
};

// ---- Memos ----

// A memo the host writes after the row was saved must reach the UPDATE with
// its value, whichever way the host writes it and whatever the memo's family
// (before, the write left it unmodified and the UPDATE was an empty text that
// answered success).
TEST_F(WritePath, AMemoTheHostChangesIsWrittenByTheUpdate) {
  const struct {
    const char *pszName;
    int32_t nType;
  } families[] = {{"8-bit", kColTextMemo}, {"wide", kColWideMemo}, {"binary", kColBinaryMemo}};
  const struct {
    const char *pszName;
    bool (*write)(CDataFile &, const CTypedValue &, CErrorStatus *);
  } paths[] = {
      {"host value set", [](CDataFile &f, const CTypedValue &v, CErrorStatus *s) { return f.bSetItemValue(1, v, s); }},
      {"set by table",
       [](CDataFile &f, const CTypedValue &v, CErrorStatus *s) { return f.bSetItemValueInTable(1, v, s); }},
  };
  m_driver.SetResultColumn(1, "", SQL_INTEGER, 10);
  for (const auto &family : families) {
    const auto value = [&](const std::string &s) {
      CTypedValue v;
      if (family.nType == kColBinaryMemo) {
        v.SetBinaryBytes(s.data(), static_cast<int>(s.size()));
      } else {
        v.SetText(std::u16string(s.begin(), s.end()).c_str());
      }
      return v;
    };
    for (const auto &path : paths) {
      SCOPED_TRACE(std::string(family.pszName) + ", " + path.pszName);
      Make({{u"ID", kColInt32, 4, kKeyUnique}, {u"M", family.nType, 8}});
      Set(0, Int(1));
      Set(1, value("first text"));
      ASSERT_TRUE(m_file->bAddRecord(0, 0, &m_status)) << Narrow(ReportOf(m_status));
      ASSERT_TRUE(m_file->pGetRecord()->bIsSaved());
      RowCountFor("UPDATE \"T\"", "1");
      ASSERT_TRUE(path.write(*m_file, value("second text"), &m_status)) << Narrow(ReportOf(m_status));
      EXPECT_TRUE(ItemAt(1)->bIsModified(&m_status));
      m_driver.ClearLog();
      ASSERT_TRUE(m_file->bModifyRecord(0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
      const std::vector<std::string> texts = ExecTexts();
      ASSERT_TRUE(bAnyHolds(texts, "UPDATE \"T\" SET \"M\" = ?")) << (texts.empty() ? "" : texts.front());
      const std::vector<std::string> binds = m_driver.Log("SQLBindParameter");
      ASSERT_EQ(binds.size(), 1u) << "the memo alone is bound";
      EXPECT_NE(binds[0].find(", 11, 0, ptr, "), std::string::npos) << "the new value's 11 units: " << binds[0];
    }
  }
}

// ---- The counted write wrapped in the identity switch ----

// With the host's identity (0x100) the UPDATE's batch reads its count before
// the switch goes off: the count is still checked (no row, several rows), and
// the batch is read to its end so that the switch runs.
TEST_F(WritePath, AWrappedUpdateChecksItsCountAndIsReadToItsEnd) {
  const struct {
    int32_t nId;
    const char *pszCount;
    bool bDone;
    int32_t nError;
    uint32_t nPlace;
  } cases[] = {
      {1, "1", true, 0, 0},
      {2, "0", false, kErrorTableRowNotFound, kPlaceRunRowNotFound},
      {3, "2", false, 80, kPlaceRunSeveralRows},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pszCount);
    Make({{u"ID", kColAutoId32, 4, kKeyPrimary}, {u"NAME", kColText, 20}});
    m_driver.SetResultColumn(1, "", SQL_INTEGER, 10);
    Set(0, Int(c.nId));
    CTypedValue name;
    name.SetText(u"first");
    Set(1, name);
    ASSERT_TRUE(m_file->bAddRecord(kHostIdentity, 0, &m_status)) << Narrow(ReportOf(m_status));
    const std::string sWhere = "\"ID\"= " + std::to_string(c.nId) + " ;";
    RowCountFor(sWhere.c_str(), c.pszCount);
    name.SetText(u"second");
    Set(1, name);
    m_driver.ClearLog();
    CErrorStatusODBC status;
    EXPECT_EQ(m_file->bModifyRecord(0, 0, kHostIdentity, 0, &status), c.bDone) << Narrow(ReportOf(status));
    const std::vector<std::string> texts = ExecTexts();
    ASSERT_TRUE(bAnyHolds(texts, "SELECT @@ROWCOUNT SET IDENTITY_INSERT \"T\" OFF")) << texts.front();
    if (!c.bDone) {
      EXPECT_EQ(status.nGetErrorId(), c.nError);
      EXPECT_TRUE(bReportHasStamp(status, kDataFileRunUnit, c.nPlace)) << Narrow(ReportOf(status));
      if (c.nError == 80) EXPECT_TRUE(bAnyHolds(texts, "ROLLBACK TRANSACTION"));
      continue;
    }
    EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
    // On the UPDATE's handle: the count read, then the later results, then the close.
    const std::vector<std::string> log = m_driver.Log();
    size_t nRead = log.size();
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].rfind("SQLGetData(", 0) == 0) nRead = i;
    ASSERT_LT(nRead, log.size());
    const std::string sHandle = log[nRead].substr(11, log[nRead].find(',') - 11);
    bool bMore = false;
    for (size_t i = nRead + 1; i < log.size() && log[i].find("SQLFreeStmt(" + sHandle) != 0; ++i)
      bMore = bMore || log[i].rfind("SQLMoreResults(" + sHandle, 0) == 0;
    EXPECT_TRUE(bMore) << "the switch off runs only as the batch is read";
  }
}

// ---- The next value kept ----

// 0x200 on an item the host numbers over a column the server does not (a
// plain INT): MAX + 1 is asked and written, and when the batch's
// SCOPE_IDENTITY() gives NULL the value written stays the row's.
TEST_F(WritePath, AnAddNumberedByTheNextValueKeepsItWhenTheServerGivesNoIdentity) {
  Make({{u"ID", kColAutoId32, 4, kKeyPrimary}, {u"NAME", kColText, 20}});
  const RefPtr<CTableDesc> server = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyPrimary}}, u"T");
  ASSERT_TRUE(ItemAt(0)->SetSourceColumn(server->pItemAt(0)));
  m_driver.SetResultColumn(1, "", SQL_BIGINT, 19);
  m_driver.AddResultRowFor("MAX(\"ID\")+1");
  m_driver.SetRowCell(1, "42");
  m_driver.AddResultRowFor("SCOPE_IDENTITY");
  m_driver.SetRowCell(1, nullptr);
  CTypedValue name;
  name.SetText(u"numbered");
  Set(1, name);
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bAddRecord(kNextValue, 0, &m_status)) << Narrow(ReportOf(m_status));
  const std::vector<std::string> texts = ExecTexts();
  ASSERT_TRUE(bAnyHolds(texts, "SELECT MAX(\"ID\")+1 FROM")) << (texts.empty() ? "" : texts.front());
  EXPECT_TRUE(bAnyHolds(texts, "INSERT INTO \"T\" (\"ID\",\"NAME\") VALUES ( 42 , ? ); SELECT CAST(SCOPE_IDENTITY()"))
      << texts.back();
  CTypedValue id;
  ASSERT_TRUE(ItemAt(0)->bGetValue(id, &m_status));
  int32_t nId = 0;
  id.nGetInt4(&nId);
  EXPECT_EQ(nId, 42) << "the value written, not NULL nor a second MAX read afterwards";
  size_t nMax = 0;
  for (const std::string &s : texts) nMax += s.find("MAX(") != std::string::npos;
  EXPECT_EQ(nMax, 1u);
}

// ---- Adds, modifies and deletes seen by another table ----

class WritesSeenByTheReader : public WritePath {
 protected:
  // T (ID identity, G GUID, R random, NAME) with rows ID 1..3 read by the
  // table "ID" with its row cache, complete.
  void SetUp() override {
    WritePath::SetUp();
    Make({{u"ID", kColAutoId32, 4, kKeyPrimary},
          {u"G", kColGeneratedGuid, 16},
          {u"R", kColGeneratedRandom, 32},
          {u"NAME", kColText, 20}});
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "G", SQL_BINARY, 16);
    m_driver.SetResultColumn(3, "R", SQL_BINARY, 32);
    m_driver.SetResultColumn(4, "NAME", SQL_VARCHAR, 20);
    for (int i = 1; i <= 3; ++i) {
      m_driver.AddResultRowFor("SELECT \"ID\"");
      m_driver.SetRowCell(1, std::to_string(i).c_str());
      m_driver.SetRowCell(2, nullptr);
      m_driver.SetRowCell(3, nullptr);
      m_driver.SetRowCell(4, ("name" + std::to_string(i)).c_str());
    }
    RefPtr<CStatementText> text(m_pDriver->pNewStatementText(m_cnx.get()));
    text->AppendText(u"SELECT \"ID\", \"G\", \"R\", \"NAME\" FROM T");
    text->SetStatementKind(1);
    ASSERT_TRUE(m_reader->bRunText(text.get(), 0, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    m_reader->EnableRowCache(true);
    ASSERT_TRUE(m_reader->bMoveTo(kMoveLast, 0, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    ASSERT_TRUE(m_reader->bMoveTo(kMoveFirst, 1, 1, nullptr, &m_status));
  }
  int32_t Id() {
    CTypedValue value;
    EXPECT_TRUE(ItemAt(0)->bGetValue(value, &m_status));
    int32_t n = -1;
    if (!value.bIsNull()) value.nGetInt4(&n);
    return n;
  }
  std::u16string Name() {
    CTypedValue value;
    EXPECT_TRUE(ItemAt(3)->bGetValue(value, &m_status));
    return value.bIsNull() ? u"<null>" : TextOfValue(value);
  }
  std::vector<uint8_t> Bytes(int n) {
    CTypedValue value;
    EXPECT_TRUE(ItemAt(n)->bGetValue(value, &m_status));
    return value.bIsNull() ? std::vector<uint8_t>() : BytesOfValue(value);
  }
  void ReaderTo(int32_t nId) {
    ASSERT_TRUE(m_reader->bMoveTo(kMoveFirst, 1, 1, nullptr, &m_status));
    while (Id() != nId && !m_reader->bAtEnd())
      ASSERT_TRUE(m_reader->bMoveTo(kMoveNext, 1, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    ASSERT_EQ(Id(), nId);
  }
  std::vector<int32_t> ReaderIds() {
    std::vector<int32_t> ids;
    EXPECT_TRUE(m_reader->bMoveTo(kMoveFirst, 0, 1, nullptr, &m_status));
    while (!m_reader->bAtEnd()) {
      ids.push_back(Id());
      EXPECT_TRUE(m_reader->bMoveTo(kMoveNext, 0, 1, nullptr, &m_status));
    }
    return ids;
  }
  static constexpr int32_t kColGeneratedGuid = 35;
  static constexpr int32_t kColGeneratedRandom = 37;
};

TEST_F(WritesSeenByTheReader, AnAddTakesTheServersIdentityAndItsGeneratedKeysAndTheReaderShowsIt) {
  m_driver.AddResultRowFor("SCOPE_IDENTITY");
  m_driver.SetRowCell(1, "42");
  CTypedValue name;
  name.SetText(u"new");
  Set(3, name);
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bAddRecord(kWriteAddsToCache, 0, &m_status)) << Narrow(ReportOf(m_status));
  const std::vector<std::string> texts = ExecTexts();
  ASSERT_TRUE(bAnyHolds(texts, "INSERT INTO \"T\" (\"G\",\"R\",\"NAME\") VALUES")) << texts.front();
  EXPECT_EQ(Id(), 42);
  const std::vector<uint8_t> guid = Bytes(1);
  const std::vector<uint8_t> random = Bytes(2);
  ASSERT_EQ(guid.size(), 16u);
  ASSERT_EQ(random.size(), 32u);
  const std::vector<std::string> binds = m_driver.Log("SQLBindParameter");
  EXPECT_EQ(binds.size(), 2u) << "the random key and the name; the GUID goes as its literal: " << texts.front();
  EXPECT_EQ(ReaderIds(), (std::vector<int32_t>{1, 2, 3, 42}));
  ReaderTo(42);
  EXPECT_EQ(Name(), u"new");
  EXPECT_EQ(Bytes(1), guid) << "the reader's row holds the key the INSERT sent";
  EXPECT_EQ(Bytes(2), random);
}

TEST_F(WritesSeenByTheReader, AModifyAndADeleteThroughTheServerTableAreSeenByTheReader) {
  ReaderTo(2);
  RowCountFor("UPDATE \"T\"", "1");
  CTypedValue name;
  name.SetText(u"changed");
  Set(3, name);
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bModifyRecord(0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  std::vector<std::string> texts = ExecTexts();
  ASSERT_TRUE(bAnyHolds(texts, "UPDATE \"T\" SET \"NAME\" = ? WHERE \"ID\"= 2 ; SELECT @@ROWCOUNT")) << texts.front();
  EXPECT_FALSE(bAnyHolds(texts, "IDENTITY_INSERT")) << "the server's identity is left alone";
  ReaderTo(1);
  ReaderTo(2);
  EXPECT_EQ(Name(), u"changed") << "the reader's cache holds the new image";

  RowCountFor("DELETE FROM \"T\"", "1");
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bDeleteRecord(0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  texts = ExecTexts();
  EXPECT_TRUE(bAnyHolds(texts, "DELETE FROM \"T\" WHERE \"ID\"= 2 ; SELECT @@ROWCOUNT")) << texts.front();
  EXPECT_EQ(m_file->pGetRecord()->pGetCurrentRow()->nGetState(), kRowDeleted);
  EXPECT_EQ(ReaderIds(), (std::vector<int32_t>{1, 3})) << "the reader skips the deleted row";
}


// ---- The identity switch after a failed count ----

// Whatever fails once the wrapped UPDATE has run (its count, or the switch's
// own result), "SET IDENTITY_INSERT t OFF" goes on its own after the batch is
// closed, before the undo, and the failure's error is the one reported.
TEST_F(WritePath, AWrappedWriteWhoseCountCannotBeReadSwitchesTheIdentityOffOnItsOwn) {
  const struct {
    const char *pszCase;
    const char *pszFunction;  // the call that fails (null: the count is no number)
    const char *pszCount;
    const char16_t *pszExpected;  // in the report
  } cases[] = {
      {"the count's fetch fails", "SQLFetch", "1", u"Fetch refused."},
      {"the count's read fails", "SQLGetData", "1", u"Read refused."},
      {"the count is no number", nullptr, "x", u"IERURIR=237.4"},
      {"the switch's result fails", "SQLMoreResults", "1", u"Switch refused."},
  };
  int32_t nId = 10;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pszCase);
    Make({{u"ID", kColAutoId32, 4, kKeyPrimary}, {u"NAME", kColText, 20}});
    m_driver.SetResultColumn(1, "", SQL_INTEGER, 10);
    // A row of its own: the counts of the cases before stay with theirs.
    ++nId;
    Set(0, Int(nId));
    CTypedValue name;
    name.SetText(u"first");
    Set(1, name);
    ASSERT_TRUE(m_file->bAddRecord(kHostIdentity, 0, &m_status)) << Narrow(ReportOf(m_status));
    const std::string sWhere = "\"ID\"= " + std::to_string(nId) + " ;";
    RowCountFor(sWhere.c_str(), c.pszCount);
    name.SetText(u"second");
    Set(1, name);
    if (c.pszFunction) {
      m_driver.SetReturn(c.pszFunction, SQL_ERROR, 1);
      const std::u16string sMessage(c.pszExpected);
      m_driver.AddReturnDiag(c.pszFunction, "HY000", 50000, std::string(sMessage.begin(), sMessage.end()).c_str());
    }
    m_driver.ClearLog();
    CErrorStatusODBC status;
    EXPECT_FALSE(m_file->bModifyRecord(0, 0, kHostIdentity, 0, &status));
    EXPECT_NE(ReportOf(status).find(c.pszExpected), std::u16string::npos) << Narrow(ReportOf(status));
    const std::vector<std::string> texts = ExecTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_TRUE(bAnyHolds(texts, "SELECT @@ROWCOUNT SET IDENTITY_INSERT \"T\" OFF"));
    const auto itOff = std::find(texts.begin(), texts.end(), "SET IDENTITY_INSERT \"T\" OFF");
    ASSERT_NE(itOff, texts.end()) << "the switch on its own";
    const auto itUndo = std::find(texts.begin(), texts.end(), "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
    EXPECT_LT(itOff, itUndo) << "before the undo";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "SET IDENTITY_INSERT \"T\" OFF"), 1);
    // The batch's handle was closed before the switch was sent.
    const std::vector<std::string> functions = m_driver.Functions();
    const auto itFirstClose = std::find(functions.begin(), functions.end(), "SQLFreeStmt");
    const auto itDirect = std::find(functions.begin(), functions.end(), "SQLExecDirectW");
    EXPECT_LT(itFirstClose, itDirect);
  }
}

// Every driver failure of the counted UPDATE wrapped in the switch: the
// failure is reported, no handle stays, the switch is sent on its own once
// at most after an SQL_ERROR, and after a fault inside the driver no driver
// call follows.
TEST_F(WritePath, EveryDriverFailureOfAWrappedCountedWriteSwitchesOffOnceAndLeavesNothing) {
  Make({{u"ID", kColAutoId32, 4, kKeyPrimary}, {u"NAME", kColText, 20}});
  m_driver.SetResultColumn(1, "", SQL_INTEGER, 10);
  Set(0, Int(21));
  CTypedValue name;
  name.SetText(u"first");
  Set(1, name);
  ASSERT_TRUE(m_file->bAddRecord(kHostIdentity, 0, &m_status)) << Narrow(ReportOf(m_status));
  RowCountFor("\"ID\"= 21 ;", "1");
  // Once unarmed: the handles the file keeps are made before the sweep counts.
  name.SetText(u"again");
  Set(1, name);
  ASSERT_TRUE(m_file->bModifyRecord(0, 0, kHostIdentity, 0, &m_status)) << Narrow(ReportOf(m_status));
  SetSweptDriver(&m_driver);
  const std::string sOff = "SET IDENTITY_INSERT \"T\" OFF";
  bool bFaults = false;
  int nRun = 0;
  long nSwitchedOff = 0;
  auto body = [&](auto &run) {
    // A value of its own each run: an unchanged record writes nothing.
    const std::string sName = "name" + std::to_string(++nRun);
    name.SetText(std::u16string(sName.begin(), sName.end()).c_str());
    CErrorStatusODBC setup;
    ItemAt(1)->bWriteValue(name, 0, &setup);
    m_driver.ClearLog();
    CErrorStatusODBC status;
    long nCallsAtFailure = -1;
    const bool bDone = run.Armed([&] {
      const bool b = m_file->bModifyRecord(0, 0, kHostIdentity, 0, &status);
      if (!b) nCallsAtFailure = static_cast<long>(m_driver.Log().size());
      return b;
    });
    const std::vector<std::string> texts = ExecTexts();
    const long nOff = static_cast<long>(std::count(texts.begin(), texts.end(), sOff));
    if (bDone) {
      EXPECT_EQ(nOff, 0) << "the batch switched itself off";
      return true;
    }
    EXPECT_FALSE(status.bIsEmpty()) << "a failure is never silent";
    if (bFaults) {
      EXPECT_EQ(static_cast<long>(m_driver.Log().size()), nCallsAtFailure) << "no call after a fault";
      EXPECT_EQ(nOff, 0);
    } else {
      EXPECT_LE(nOff, 1) << "once at most";
      nSwitchedOff += nOff;
    }
    return false;
  };
  EXPECT_GT(nSweepFaults<DriverCallErrors>(body), 5);
  // The execution, the count's fetch and read, and the switch's own result.
  EXPECT_GE(nSwitchedOff, 4);
  bFaults = true;
  EXPECT_GT(nSweepFaults<DriverCallFaults>(body), 5);
}

}  // namespace
}  // namespace rurir::testing
