// The data file's statement runner on the scripted driver: statements of
// every kind, the row count of single-record writes (no row, one row, two
// identical rows undone inside and outside a host transaction), the
// classification of server failures (the duplicate-key probe keeping its
// error, a lock time-out), the CREATE TABLE retry with long types, the
// generated key after an insert, the write told to the file's tables and to
// its data-access object, and the table-level operations create, drop,
// delete all and open or create; driver failures swept over a write.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/MaxValueQuery.h"
#include "sqlaccess/RowData.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/CnxSQLServer.h"
#include "support/BaseTableServices.h"
#include "support/DataFileTableTest.h"
#include "support/CatalogRows.h"
#include "support/DriverFaultSweep.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// The report carries the place "unit.place" (not a longer number).
bool bStampedAt(CErrorStatus &status, const std::string &sPlace) {
  const std::u16string report = ReportOf(status);
  const std::string sStamp = "IERURIR=" + sPlace;
  const std::u16string stamp(sStamp.begin(), sStamp.end());
  const size_t n = report.find(stamp);
  return n != std::u16string::npos &&
         (n + stamp.size() >= report.size() || report[n + stamp.size()] < u'0' || report[n + stamp.size()] > u'9');
}

bool bHas(const std::vector<std::string> &texts, const std::string &sText) {
  for (const std::string &s : texts)
    if (s == sText) return true;
  return false;
}

std::string Joined(const std::vector<std::string> &texts) {
  std::string s;
  for (const std::string &t : texts) s += t + "\n";
  return s;
}

// Writes told to the data-access object that holds the file.
class CCountingListener final : public IDataFileListener {
 public:
  void BroadcastToDataFiles(CDataFile *pSource, int32_t nKind, CTableSQL *, uint32_t, CErrorStatus *) override {
    m_kinds.push_back(nKind);
    m_pSource = pSource;
  }
  bool bAddDataFile(CDataFile *) override { return true; }
  CTableDesc *pGetOwnerObject() override { return nullptr; }
  std::vector<int32_t> m_kinds;
  CDataFile *m_pSource = nullptr;
};

class DataFileRunTest : public CDataFileTableTest {
 protected:
  void ReleaseFileObjects() override {
    m_file.reset();
    m_table.reset();
  }
  // A file over a new description of the columns.
  void MakeFile(std::initializer_list<ColumnSpec> columns, const char16_t *pszName = u"T") {
    m_table = MakeLaidOutTable(columns, pszName);
    m_file.reset(new CDataFile(m_table.get(), m_cnx.get()));
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
  }
  // The keyless table: a write names its row by every column.
  void KeylessFile(const char16_t *pszName = u"T") { MakeFile({{u"A", kColInt32, 4}, {u"B", kColText, 10}}, pszName); }
  void Set(const char16_t *pszItem, const CTypedValue &value) {
    CErrorStatus status;
    CItemValueBase *pItem = m_file->pGetRecord()->pFindItem(pszItem);
    ASSERT_NE(pItem, nullptr);
    ASSERT_TRUE(pItem->bWriteValue(value, 0, &status)) << Narrow(ReportOf(status));
  }
  // The row A=1, B='x' as read, then A edited to 3.
  void ReadThenEdit() {
    Set(u"A", Int(1));
    CTypedValue text;
    text.SetText(u"x");
    Set(u"B", text);
    CErrorStatus status;
    ASSERT_TRUE(m_file->pGetRecord()->bSaveCurrent(&status)) << Narrow(ReportOf(status));
    Set(u"A", Int(3));
  }
  // The count the batches of the named table read back.
  void RowCountOf(const char *pszTable, const char *pszCount) {
    m_driver.SetResultColumn(1, "n", SQL_INTEGER, 10);
    m_driver.AddResultRowFor(pszTable);
    m_driver.SetRowCell(1, pszCount);
  }
  // The catalog rows of T for one load: its columns, no index.
  void QueueServerTable(const std::vector<std::string> &columns) { testing::QueueServerTable(m_driver, columns); }
  void QueueKeylessTable() {
    QueueServerTable({ColumnRow("A", "4", "int", "10", "0", "\\N"), ColumnRow("B", "12", "varchar", "10", "\\N", "\\N")});
  }
  // The native error the next execution of a prepared text fails with.
  void FailNextExecute(int nNative, const char *pszState = "42000", int nTimes = 1) {
    m_driver.SetReturn("SQLExecute", SQL_ERROR, nTimes);
    m_driver.AddReturnDiag("SQLExecute", pszState, nNative, "[Scripted][SQL Server]Refused.");
  }
  bool Run(int32_t nKind, CErrorStatus &status, uint32_t nFlags = 0) {
    const TableSQLPtr table = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u""));
    return m_file->bRunStatementKind(table.get(), nKind, nFlags, nullptr, &status);
  }

  RefPtr<CTableDesc> m_table;
  DataFilePtr m_file;
};

// ---- Statements of every kind ----

TEST_F(DataFileRunTest, EveryKindReachesTheServerThroughTheRunnerAndAWriteIsTold) {
  const struct {
    int32_t nKind;
    const char *pszText;  // the statement itself, as prepared
  } aCases[] = {
      {kKindSelect, R"(SELECT "A","B" FROM "T")"},
      {kKindUpdate, R"(UPDATE "T" SET "A" = 3 WHERE "A"= 1 AND "B"= ? ; SELECT @@ROWCOUNT)"},
      {kKindInsert, R"(INSERT INTO "T" ("A","B") VALUES ( 3 , ? ))"},
      {kKindDelete, R"(DELETE FROM "T" WHERE "A"= 1 AND "B"= ? ; SELECT @@ROWCOUNT)"},
      {kKindDeleteAll, R"(DELETE FROM "T")"},
      {kKindCreateTable, R"(CREATE TABLE "T"( "A" INT, "B" VARCHAR(9) ))"},
      {kKindDropTable, R"(DROP TABLE "T")"},
  };
  KeylessFile();
  ReadThenEdit();
  RowCountOf("@@ROWCOUNT", "1");
  CCountingListener listener;
  m_file->SetListener(&listener);
  std::vector<int32_t> told;
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.nKind);
    m_driver.ClearLog();
    CErrorStatusODBC status;
    ASSERT_TRUE(Run(c.nKind, status)) << Narrow(ReportOf(status));
    EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
    EXPECT_TRUE(bHas(ExecTexts(), c.pszText)) << Joined(ExecTexts());
    if (c.nKind != kKindSelect) told.push_back(c.nKind);
    EXPECT_FALSE(m_file->bLastRunFoundNoRow());
  }
  EXPECT_EQ(listener.m_kinds, told) << "every statement but the SELECT is passed on";
  EXPECT_EQ(listener.m_pSource, m_file.get());
  m_file->ClearListener(&listener);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 1) << "only the default table's statement";
}

// ---- The row count of a single-record write ----

// One record's UPDATE or DELETE of a keyless table names its row by every
// column: the count the batch reads back decides. One row is the write; none
// is "row not found" for the caller's fallback; two identical rows would both
// change, so the write is undone, by a savepoint inside the host's
// transaction and by a transaction of its own outside it.
TEST_F(DataFileRunTest, ASingleRecordWriteTouchesExactlyOneRowOrIsRefusedAndUndone) {
  const struct {
    const char *pszCount;
    bool bHostTransaction;
    bool bDone;
    const char *pszPlace;  // the refusal's place, or null
    int32_t nErrorId;
    std::vector<std::string> guards;  // texts around the DML, in order
  } aCases[] = {
      {"1", false, true, nullptr, 0, {"BEGIN TRANSACTION", "COMMIT TRANSACTION"}},
      {"0", false, false, "237.1", kErrorTableRowNotFound, {"BEGIN TRANSACTION", "COMMIT TRANSACTION"}},
      {"2", false, false, "237.2", 80, {"BEGIN TRANSACTION", "ROLLBACK TRANSACTION"}},
      {"1", true, true, nullptr, 0, {"SAVE TRANSACTION KVROWWRITE"}},
      {"0", true, false, "237.1", kErrorTableRowNotFound, {"SAVE TRANSACTION KVROWWRITE"}},
      {"2", true, false, "237.2", 80, {"SAVE TRANSACTION KVROWWRITE", "ROLLBACK TRANSACTION KVROWWRITE"}},
  };
  int nTable = 0;
  for (int32_t nKind : {kKindUpdate, kKindDelete}) {
    for (const auto &c : aCases) {
      const std::string sName = "T" + std::to_string(++nTable);
      SCOPED_TRACE(sName + (nKind == kKindUpdate ? " UPDATE" : " DELETE") + " count " + c.pszCount +
                   (c.bHostTransaction ? " in a transaction" : ""));
      const std::u16string name(sName.begin(), sName.end());
      KeylessFile(name.c_str());
      ReadThenEdit();
      RowCountOf(("\"" + sName + "\"").c_str(), c.pszCount);
      CErrorStatusODBC status;
      if (c.bHostTransaction) {
        ASSERT_TRUE(m_cnx->bBeginTransaction(&status, nullptr)) << Narrow(ReportOf(status));
      }
      m_driver.ClearLog();
      EXPECT_EQ(Run(nKind, status), c.bDone) << Narrow(ReportOf(status));
      std::vector<std::string> texts = ExecTexts();
      ASSERT_GE(texts.size(), 2u) << Joined(texts);
      EXPECT_NE(texts[c.guards.empty() ? 0 : 1].find("SELECT @@ROWCOUNT"), std::string::npos) << Joined(texts);
      std::vector<std::string> guards;
      for (const std::string &t : texts)
        if (t.find("@@ROWCOUNT") == std::string::npos) guards.push_back(t);
      EXPECT_EQ(guards, c.guards) << Joined(texts);
      EXPECT_EQ(m_file->bLastRunFoundNoRow(), c.pszPlace && c.nErrorId == kErrorTableRowNotFound);
      if (c.pszPlace) {
        EXPECT_TRUE(bStampedAt(status, c.pszPlace)) << Narrow(ReportOf(status));
        EXPECT_EQ(status.nGetErrorId(), c.nErrorId);
      } else {
        EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
      }
      if (c.bHostTransaction) {
        CErrorStatusODBC end;
        EXPECT_TRUE(m_cnx->bRollbackTransaction(&end, nullptr)) << Narrow(ReportOf(end));
      }
    }
  }
}

// Under NOCOUNT OFF the DML's own count comes first: the count read is the
// SELECT's. A failure in the batch's second result fails the write and ends
// the write's own transaction.
TEST_F(DataFileRunTest, TheRowCountIsTheFirstResultWithColumnsAndAFailureThereUndoesTheWrite) {
  for (int nReturn : {SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_ERROR}) {
    SCOPED_TRACE(nReturn);
    KeylessFile();
    ReadThenEdit();
    RowCountOf("@@ROWCOUNT", "1");
    m_driver.SetLeadingCountsFor("@@ROWCOUNT");
    m_driver.AddLeadingCount(1, nReturn);
    m_driver.ClearLog();
    CErrorStatusODBC status;
    const bool bDone = Run(kKindUpdate, status);
    const std::vector<std::string> texts = ExecTexts();
    ASSERT_FALSE(texts.empty());
    if (nReturn != SQL_ERROR) {
      EXPECT_TRUE(bDone) << Narrow(ReportOf(status));
      EXPECT_EQ(texts.back(), "COMMIT TRANSACTION");
      continue;
    }
    EXPECT_FALSE(bDone);
    EXPECT_TRUE(bStampedAt(status, "237.4")) << Narrow(ReportOf(status));
    EXPECT_NE(ReportOf(status).find(u"An error in the next result."), std::u16string::npos);
    EXPECT_EQ(texts.back(), "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
    EXPECT_FALSE(m_file->bLastRunFoundNoRow());
  }
  m_file.reset();
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

// An UPDATE that modified nothing has no batch: no count, no transaction.
TEST_F(DataFileRunTest, AnUpdateWithNothingModifiedReachesNoServer) {
  KeylessFile();
  Set(u"A", Int(1));
  CErrorStatus saving;
  ASSERT_TRUE(m_file->pGetRecord()->bSaveCurrent(&saving));
  m_driver.ClearLog();
  CErrorStatusODBC status;
  EXPECT_TRUE(Run(kKindUpdate, status)) << Narrow(ReportOf(status));
  EXPECT_TRUE(ExecTexts().empty()) << Joined(ExecTexts());
}

// ---- Classifying a failure ----

TEST_F(DataFileRunTest, ADuplicateKeyNamesTheItemTheServerHoldsAndAFailingProbeKeepsTheError) {
  const struct {
    const char *pszWhat;
    const char *pszCount;  // the probe's answer, or null: the probe fails too
    const char16_t *pszItem;
  } aCases[] = {
      {"the value is there", "1", u"U"},
      {"no item found", "0", u""},
      {"the probe fails", nullptr, u""},
  };
  int nTable = 0;
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    const std::string sName = "D" + std::to_string(++nTable);
    const std::u16string name(sName.begin(), sName.end());
    MakeFile({{u"ID", kColInt32, 4}, {u"U", kColInt32, 4, kKeyUnique}, {u"N", kColText, 10}}, name.c_str());
    Set(u"ID", Int(1));
    Set(u"U", Int(5));
    RowCountOf(("COUNT(*) FROM \"" + sName + "\"").c_str(), c.pszCount ? c.pszCount : "0");
    FailNextExecute(2627, "23000");
    m_driver.SetPrepareError(c.pszCount ? "" : "COUNT(", false);
    m_driver.ClearLog();
    CErrorStatusODBC status;
    EXPECT_FALSE(Run(kKindInsert, status));
    EXPECT_EQ(status.nGetCode(), 3);
    EXPECT_EQ(status.nGetBaseCode(), 2627) << "the insert's error stays";
    EXPECT_NE(ReportOf(status).find(u"Refused."), std::u16string::npos) << Narrow(ReportOf(status));
    const char16_t *pszItem = status.pszGetItemName();
    EXPECT_EQ(std::u16string(pszItem ? pszItem : u""), c.pszItem);
    EXPECT_EQ(ExecTexts().size(), 2u) << "the insert and one probe per unique item: " << Joined(ExecTexts());
    EXPECT_NE(ExecTexts().back().find("\"U\""), std::string::npos) << Joined(ExecTexts());
  }
  m_file.reset();
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0) << "the probe's statement went with it";
}

TEST_F(DataFileRunTest, NativeErrorsSetTheirClassAsTheStatusCode) {
  const struct {
    int nNative;
    int32_t nCode;
  } aCases[] = {{1222, 1}, {208, 0}};
  KeylessFile();
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.nNative);
    Set(u"A", Int(1));
    FailNextExecute(c.nNative);
    CErrorStatusODBC status;
    EXPECT_FALSE(Run(kKindInsert, status));
    EXPECT_EQ(status.nGetCode(), c.nCode);
    EXPECT_EQ(status.nGetBaseCode(), c.nNative);
  }
}

// ---- CREATE TABLE ----

// SQL Server's long types are VARCHAR(MAX) and NVARCHAR(MAX) from version 9,
// TEXT and NTEXT before (a version-8 server or driver); never CLOB.
TEST_F(DataFileRunTest, ACreateRefusedForItsSizesIsRetriedWithTheServersLongTypes) {
  const struct {
    int32_t nDriverMajor;
    const char *pszRetry;
  } aCases[] = {
      {17, R"(CREATE TABLE "T"( "A" INT, "L" VARCHAR(MAX), "W" NVARCHAR(MAX), "S" VARCHAR(20) ))"},
      {8, R"(CREATE TABLE "T"( "A" INT, "L" TEXT, "W" NTEXT, "S" VARCHAR(20) ))"},
  };
  const int32_t nDriverMajor = gnOdbcDriverMajor;
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.nDriverMajor);
    m_file.reset();
    Forget(m_cnx);
    m_cnx = Opened(m_desc);
    // The connection names its types on first use, by the versions then.
    gnOdbcDriverMajor = c.nDriverMajor;
    MakeFile({{u"A", kColInt32, 4}, {u"L", kColText, 9001}, {u"W", kColWideText, 10002}, {u"S", kColText, 21}});
    FailNextExecute(131);
    m_driver.ClearLog();
    CErrorStatusODBC status;
    const bool bDone = Run(kKindCreateTable, status);
    gnOdbcDriverMajor = nDriverMajor;
    ASSERT_TRUE(bDone) << Narrow(ReportOf(status));
    EXPECT_TRUE(status.bIsEmpty()) << "the retry's success clears the first refusal";
    const std::vector<std::string> texts = ExecTexts();
    ASSERT_EQ(texts.size(), 2u) << Joined(texts);
    EXPECT_NE(texts[0].find("VARCHAR(9000)"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("NVARCHAR(5000)"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1], c.pszRetry);
  }
}

TEST_F(DataFileRunTest, ACreateRefusedForAnotherReasonIsNotRetried) {
  MakeFile({{u"A", kColInt32, 4}, {u"S", kColText, 21}});
  FailNextExecute(131);
  m_driver.ClearLog();
  CErrorStatusODBC status;
  EXPECT_FALSE(Run(kKindCreateTable, status));
  EXPECT_EQ(ExecTexts().size(), 1u) << "no oversized type: nothing to retry";
  EXPECT_EQ(status.nGetBaseCode(), 131);
}

// Drop first of a missing table, create, the unique item's index and the
// structure check: the file is open and its structure known.
TEST_F(DataFileRunTest, CreateDropsAMissingTableQuietlyThenCreatesTheTableAndItsIndexes) {
  MakeFile({{u"A", kColInt32, 4}, {u"B", kColText, 10, kKeyUnique}});
  FailNextExecute(3701);
  QueueServerTable({});  // the drop's check: no table
  QueueServerTable({ColumnRow("A", "4", "int", "10", "0", "\\N"), ColumnRow("B", "12", "varchar", "10", "\\N", "\\N")});
  m_driver.ClearLog();
  CErrorStatusODBC status;
  ASSERT_TRUE(m_file->bCreateTable(0, 1, &status)) << Narrow(ReportOf(status));
  EXPECT_TRUE(m_file->bIsOpen());
  EXPECT_TRUE(m_file->bIsStructureVerified());
  std::vector<std::string> texts;
  for (const std::string &t : ExecTexts())
    if (t.rfind("DROP", 0) == 0 || t.rfind("CREATE", 0) == 0) texts.push_back(t);
  ASSERT_EQ(texts.size(), 3u) << Joined(texts);
  EXPECT_EQ(texts[0], R"(DROP TABLE "T")");
  EXPECT_EQ(texts[1].rfind(R"(CREATE TABLE "T")", 0), 0u) << texts[1];
  EXPECT_EQ(texts[2].rfind("CREATE UNIQUE INDEX ", 0), 0u) << texts[2];
  EXPECT_NE(texts[2].find(R"( ON "T" ( "B" ))"), std::string::npos) << texts[2];
  m_file.reset();
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

TEST_F(DataFileRunTest, AFailedIndexFailsTheCreateAtLevel2) {
  MakeFile({{u"A", kColInt32, 4}, {u"B", kColText, 10, kKeyUnique}});
  m_driver.SetPrepareError("INDEX", false);
  CErrorStatusODBC status;
  EXPECT_FALSE(m_file->bCreateTable(0, 0, &status));
  EXPECT_FALSE(m_file->bIsOpen());
  EXPECT_EQ(status.nGetLevel(), 2);
  EXPECT_NE(ReportOf(status).find(u"INDEX"), std::u16string::npos) << Narrow(ReportOf(status));
}

// ---- DROP, DELETE of all rows, open or create ----

// A refused DROP fails unless the table is gone: "does not exist" and a
// missing permission look alike, the table's presence tells.
TEST_F(DataFileRunTest, ADropFailsOnlyWhenTheTableStaysOrTheLockTimedOut) {
  const struct {
    const char *pszWhat;
    int nNative;  // 0: the drop succeeds
    bool bTableStays;
    bool bDone;
    int32_t nCode;
  } aCases[] = {
      {"dropped", 0, false, true, -1},
      {"missing table", 3701, false, true, -1},
      {"refused, a foreign key refers to it", 3726, true, false, 0},
      {"lock time-out", 1222, true, false, 1},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    KeylessFile();
    m_driver.ClearQueuedRows();
    if (c.nNative) FailNextExecute(c.nNative);
    if (c.bTableStays)
      QueueKeylessTable();
    else
      QueueServerTable({});
    m_driver.ClearLog();
    CErrorStatusODBC status;
    EXPECT_EQ(m_file->bDropTable(&status), c.bDone) << Narrow(ReportOf(status));
    EXPECT_FALSE(m_file->bIsOpen());
    EXPECT_EQ(status.nGetCode(), c.nCode) << Narrow(ReportOf(status));
    if (!c.bDone) {
      EXPECT_EQ(status.nGetLevel(), 2);
      EXPECT_EQ(status.nGetBaseCode(), c.nNative) << "the drop's own error";
    }
    EXPECT_EQ(m_driver.Log("SQLColumnsW").empty(), c.nNative == 0 || c.nNative == 1222)
        << "the table is looked for after an ambiguous refusal only";
  }
}

TEST_F(DataFileRunTest, DeleteAllRemovesEveryRowAndClosesTheFile) {
  KeylessFile();
  QueueKeylessTable();
  CErrorStatusODBC status;
  ASSERT_TRUE(m_file->bOpenTable(0, 0, &status)) << Narrow(ReportOf(status));
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bDeleteAll(&status)) << Narrow(ReportOf(status));
  EXPECT_EQ(ExecTexts(), std::vector<std::string>{R"(DELETE FROM "T")"});
  EXPECT_FALSE(m_file->bIsOpen());
  FailNextExecute(229);
  EXPECT_FALSE(m_file->bDeleteAll(&status));
  EXPECT_EQ(status.nGetLevel(), 2);
}

// A query's rows are deleted by the queries.
class CQueryFile final : public CDataFile {
 public:
  CQueryFile(CTableDesc *pDesc, CCnx *pCnx) : CDataFile(pDesc, pCnx) { m_bQuery = 1; }
};

TEST_F(DataFileRunTest, DeleteAllOfAQueryNeverDeletesTheWholeTable) {
  // A query's rows go one by one (the queries' own tests show how); the
  // table form's single DELETE would also take rows outside the query.
  KeylessFile();
  DataFilePtr query(new CQueryFile(m_table.get(), m_cnx.get()));
  m_driver.ClearLog();
  CErrorStatus status;
  query->bDeleteAllSql(&status);
  EXPECT_FALSE(bStampedAt(status, "230.74")) << Narrow(ReportOf(status));
  for (const std::string &t : ExecTexts())
    EXPECT_FALSE(t.rfind("DELETE", 0) == 0 && t.find("WHERE") == std::string::npos) << t;
}

TEST_F(DataFileRunTest, OpenOrCreateOpensAnExistingTableAndCreatesAMissingOne) {
  for (bool bExists : {true, false}) {
    SCOPED_TRACE(bExists ? "exists" : "missing");
    KeylessFile();
    m_driver.ClearQueuedRows();
    if (!bExists) QueueServerTable({});
    QueueKeylessTable();
    m_driver.ClearLog();
    CErrorStatusODBC status;
    ASSERT_TRUE(m_file->bOpenOrCreate(0, 0, &status)) << Narrow(ReportOf(status));
    EXPECT_TRUE(m_file->bIsOpen());
    EXPECT_TRUE(m_file->bIsStructureVerified());
    bool bCreated = false;
    for (const std::string &t : ExecTexts()) bCreated = bCreated || t.rfind("CREATE TABLE", 0) == 0;
    EXPECT_EQ(bCreated, !bExists) << Joined(ExecTexts());
  }
}

// ---- The generated key ----

// The automatic identifier's current maximum as the test scripts it: each
// request takes the next answer (-1: the request fails).
class CScriptedMaxQuery final : public CMaxValueQuery {
 public:
  explicit CScriptedMaxQuery(std::vector<int32_t> answers) : m_answers(std::move(answers)) {}
  bool bGetMaxValue(CDataFile *, CItemValueBase *, CErrorStatus *pStatus, CTypedValue &value) override {
    const int32_t n = m_nAsked < m_answers.size() ? m_answers[m_nAsked] : -1;
    ++m_nAsked;
    if (n < 0) {
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{99, 1}, nullptr, 12);
      return false;
    }
    value = Int(n);
    return true;
  }
  std::vector<int32_t> m_answers;
  size_t m_nAsked = 0;
};

class CAutoIdFile final : public CDataFile {
 public:
  CAutoIdFile(CTableDesc *pDesc, CCnx *pCnx, std::vector<int32_t> answers)
      : CDataFile(pDesc, pCnx), m_answers(std::move(answers)) {}
  CMaxValueQuery *pNewAutoId() override { return new CScriptedMaxQuery(m_answers); }
  std::vector<int32_t> m_answers;
};

// Once autocommit stored the row a failed read-back never fails the insert
// (the host would store it twice): the fallback reads the key, else the
// item keeps the value written. Inside a transaction it fails the insert.
TEST_F(DataFileRunTest, AFailedReadBackOfTheGeneratedKeyFailsTheInsertOnlyInATransaction) {
  const struct {
    const char *pszWhat;
    std::vector<int32_t> answers;  // the read-back, then the fallback
    bool bHostTransaction;
    bool bDone;
    int32_t nId;  // the item's value afterwards
  } aCases[] = {
      {"read back", {42}, false, true, 42},
      {"read back fails, the fallback reads", {-1, 43}, false, true, 43},
      {"both fail", {-1, -1}, false, true, 7},
      {"read back fails in a transaction", {-1, 43}, true, false, 7},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    m_table = MakeLaidOutTable({{u"ID", kColAutoId32, 4}, {u"N", kColText, 10}});
    m_file.reset(new CAutoIdFile(m_table.get(), m_cnx.get(), c.answers));
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status));
    Set(u"ID", Int(7));
    CErrorStatusODBC status;
    if (c.bHostTransaction) {
      ASSERT_TRUE(m_cnx->bBeginTransaction(&status, nullptr));
    }
    EXPECT_EQ(Run(kKindInsert, status), c.bDone) << Narrow(ReportOf(status));
    EXPECT_EQ(status.bIsEmpty(), c.bDone) << Narrow(ReportOf(status));
    CTypedValue id;
    ASSERT_TRUE(m_file->pGetRecord()->pFindItem(u"ID")->bGetValue(id, nullptr));
    int32_t n = 0;
    id.nGetInt4(&n);
    EXPECT_EQ(n, c.nId);
    if (c.bHostTransaction) {
      CErrorStatusODBC end;
      EXPECT_TRUE(m_cnx->bRollbackTransaction(&end, nullptr));
    }
  }
}

// ---- The write told ----

TEST_F(DataFileRunTest, ADeleteMarksTheRegisteredRowDeletedAndEveryTableOfTheFileHearsOfIt) {
  KeylessFile();
  ReadThenEdit();
  CRowData *pRow = m_file->pGetRecord()->pGetCurrentRow();
  CErrorStatus status;
  if (!pRow->pGetKey()) pRow->SetKey(m_file->pNewCacheKey(*pRow, &status));
  ASSERT_NE(pRow->pGetKey(), nullptr);
  const int64_t nSlot = m_file->pGetRowRegistry()->nAdd(pRow, &status);
  ASSERT_GE(nSlot, 0);
  // A table held elsewhere as well outlives the file.
  const TableSQLPtr other = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u"A"));
  RowCountOf("@@ROWCOUNT", "1");
  CErrorStatusODBC run;
  ASSERT_TRUE(Run(kKindDelete, run)) << Narrow(ReportOf(run));
  EXPECT_EQ(m_file->pGetRowRegistry()->nGetState(nSlot), kRegistryRowDeleted);
  EXPECT_EQ(m_file->nGetTableCount(), 2);
  m_file.reset();
  EXPECT_EQ(other->pGetDataFile(), nullptr) << "the table forgot the file";
}

// A file whose reserved flag the test sets (bit 2: writes are not told).
class CFlaggedFile final : public CDataFile {
 public:
  CFlaggedFile(CTableDesc *pDesc, CCnx *pCnx, int32_t nFlag) : CDataFile(pDesc, pCnx) { m_nReservedFlag = nFlag; }
};

TEST_F(DataFileRunTest, AWriteToldMarksTheRegisteredRowUnlessTheReservedFlagHasBit2) {
  const struct {
    const char *pszWhat;
    int32_t nFlag;
    bool bAnnounced;  // told by another file (NotifyPosition)
    bool bMarked;
  } aCases[] = {
      {"own write", 1, false, true},
      {"bit 2 set", 3, false, false},
      {"announced by another file", 1, true, true},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    m_table = MakeLaidOutTable({{u"A", kColInt32, 4}, {u"B", kColText, 10}});
    m_file.reset(new CFlaggedFile(m_table.get(), m_cnx.get(), c.nFlag));
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status));
    ReadThenEdit();
    CErrorStatus status;
    CRowData *pRow = m_file->pGetRecord()->pGetCurrentRow();
    if (!pRow->pGetKey()) pRow->SetKey(m_file->pNewCacheKey(*pRow, &status));
    const int64_t nSlot = m_file->pGetRowRegistry()->nAdd(pRow, &status);
    ASSERT_GE(nSlot, 0);
    const TableSQLPtr table = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u""));
    if (c.bAnnounced)
      m_file->NotifyPosition(kKindDelete, table.get(), 0, &status);
    else
      m_file->OnRowsWritten(kKindDelete, table.get(), 0, 0, &status);
    EXPECT_EQ(m_file->pGetRowRegistry()->nGetState(nSlot) == kRegistryRowDeleted, c.bMarked);
    EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
  }
}

// A file whose reads move its table (the queries' own reads come later).
class CHeldRowsFile final : public CDataFile {
 public:
  using CDataFile::CDataFile;
  bool bRunQuery(CTableSQL *pTable, const char16_t *, int32_t nMove, int64_t nCount, int32_t nCommit, int32_t,
                 intptr_t, uint32_t, int32_t, CErrorStatus *pStatus) override {
    return pTable->bMoveTo(nMove, nCommit, nCount, nullptr, pStatus);
  }
  // The position around the holder's fill (the writes' saved positions come
  // later).
  bool bSavePositionByName(int32_t *pnNumber, const char16_t *, intptr_t, CErrorStatus *) override {
    *pnNumber = 1;
    return true;
  }
  bool bRestorePositionAndName(char16_t *pszName, int32_t, int32_t, intptr_t, CErrorStatus *) override {
    if (pszName) pszName[0] = 0;
    return true;
  }
  bool bFreePosition(int32_t) override { return true; }
};

// The result holder's rows follow the file's writes: an insert adds its
// row, a delete marks the row written.
TEST_F(DataFileRunTest, TheResultHoldersRowsFollowTheWritesOfTheFile) {
  m_table = MakeLaidOutTable({{u"A", kColInt32, 4, kKeyUnique}, {u"B", kColText, 10}});
  m_file.reset(new CHeldRowsFile(m_table.get(), m_cnx.get()));
  ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status));
  m_driver.SetResultColumn(1, "A", SQL_INTEGER, 10);
  m_driver.SetResultColumn(2, "B", SQL_VARCHAR, 10);
  for (const char *pszId : {"1", "2", "3"}) {
    m_driver.AddResultRowFor("SELECT A, B");
    m_driver.SetRowCell(1, pszId);
    m_driver.SetRowCell(2, "x");
  }
  const TableSQLPtr source = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u"A"));
  StatementTextPtr text(pGetDriverServices()->pNewStatementText(m_cnx.get()));
  text->AppendText(u"SELECT A, B FROM T");
  text->SetStatementKind(kStatementSelect);
  ASSERT_TRUE(source->bRunText(text.get(), 0, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
  CCachedResult *pHolder = m_file->pNewResultHolder(&m_status);
  m_file->SetResultHolder(pHolder);
  pHolder->AttachSource(source.get());
  CErrorStatusODBC filling;
  ASSERT_EQ(pHolder->nGetRowCount(&filling), 3) << Narrow(ReportOf(filling));

  Set(u"A", Int(4));
  CErrorStatusODBC status;
  ASSERT_TRUE(Run(kKindInsert, status)) << Narrow(ReportOf(status));
  EXPECT_EQ(pHolder->nGetRowCount(&status), 4) << "the inserted row is held";
  CErrorStatus saving;
  ASSERT_TRUE(m_file->pGetRecord()->bSaveCurrent(&saving));
  RowCountOf("@@ROWCOUNT", "1");
  ASSERT_TRUE(Run(kKindDelete, status)) << Narrow(ReportOf(status));
  EXPECT_EQ(pHolder->nGetRowCount(&status), 3) << "the deleted row is marked";
}

// ---- Driver failures ----

// A handle the driver refused to free is still the driver's: the statement
// keeps it and frees it at its next close, and one going with the statement
// leaves the connection no holder to call back.
TEST_F(DataFileRunTest, AStatementKeepsAHandleTheDriverWouldNotFreeUntilItsNextClose) {
  for (bool bDestroyed : {false, true}) {
    SCOPED_TRACE(bDestroyed ? "destroyed" : "closed again");
    CErrorStatusODBC status;
    RefPtr<CStatementSQL> statement(pGetDriverServices()->pNewStatement(m_cnx.get(), &status));
    ASSERT_TRUE(statement->bExecuteWithValues(u"SET NOCOUNT ON", nullptr, 0, &status)) << Narrow(ReportOf(status));
    const int nLive = m_driver.nLiveHandles(SQL_HANDLE_STMT);
    m_driver.SetReturn("SQLFreeHandle", SQL_ERROR, 1);
    if (bDestroyed) {
      statement.reset();
      EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), nLive) << "nothing more to do";
      continue;
    }
    EXPECT_FALSE(statement->bClose(&status));
    EXPECT_FALSE(status.bIsEmpty());
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), nLive) << "kept";
    CErrorStatusODBC again;
    EXPECT_TRUE(statement->bClose(&again)) << Narrow(ReportOf(again));
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), nLive - 1) << "freed by the next close";
  }
}

TEST_F(DataFileRunTest, EveryDriverFailureOfAWriteIsReportedAndLeavesNoHandle) {
  KeylessFile();
  ReadThenEdit();
  RowCountOf("@@ROWCOUNT", "1");
  SetSweptDriver(&m_driver);
  auto body = [&](auto &run) {
    CErrorStatusODBC status;
    DataFilePtr file(new CDataFile(m_table.get(), m_cnx.get()));
    file->bEnsureRecord(0, &status);
    CErrorStatus edit;
    CItemValueBase *pA = file->pGetRecord()->pFindItem(u"A");
    pA->bWriteValue(Int(1), 0, &edit);
    file->pGetRecord()->bSaveCurrent(&edit);
    pA->bWriteValue(Int(3), 0, &edit);
    const bool bDone = run.Armed([&] {
      const TableSQLPtr table = TableSQLPtr::Adopt(file->pGetOrAddTable(u""));
      return file->bRunStatementKind(table.get(), kKindUpdate, 0, nullptr, &status);
    });
    EXPECT_EQ(status.bIsEmpty(), bDone) << "a failure is never silent, a success leaves no error: "
                                        << Narrow(ReportOf(status));
    return bDone;
  };
  EXPECT_GT(nSweepFaults<DriverCallErrors>(body), 3);
  EXPECT_GT(nSweepFaults<DriverCallFaults>(body), 3);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

}  // namespace
}  // namespace rurir::testing

// ---- A fault on a file kept across writes ----

namespace rurir::testing {
namespace {

// The file and its table outlive every faulted write: the fault leaves no
// open result behind, so the next statement on the connection runs, through
// the same table and through a statement of its own.
TEST_F(DataFileRunTest, AFaultedWriteOfAKeptFileLeavesTheConnectionFreeForTheNextStatement) {
  KeylessFile();
  ReadThenEdit();
  RowCountOf("@@ROWCOUNT", "1");
  SetSweptDriver(&m_driver);
  auto body = [&](auto &run) {
    CErrorStatusODBC status;
    CErrorStatusODBC again;
    bool bAgain = true;
    bool bOther = true;
    // The module's fault mark lasts as long as the driver: the next
    // statements run while it is still set.
    const bool bDone = run.Armed([&] {
      const bool b = Run(kKindUpdate, status);
      if (!m_driver.bFailureFired()) return b;
      bAgain = Run(kKindUpdate, again);
      RefPtr<CStatementSQL> other(pGetDriverServices()->pNewStatement(m_cnx.get(), &again));
      bOther = other && other->bExecuteWithValues(u"SET NOCOUNT ON", nullptr, 0, &again);
      return b;
    });
    if (!bDone) {
      EXPECT_FALSE(status.bIsEmpty()) << "a failure is never silent";
    }
    EXPECT_TRUE(bAgain) << "the same table runs again: " << Narrow(ReportOf(again));
    EXPECT_TRUE(bOther) << "another statement runs: " << Narrow(ReportOf(again));
    return bDone;
  };
  EXPECT_GT(nSweepFaults<DriverCallFaults>(body), 3);
  EXPECT_GT(nSweepFaults<DriverCallErrors>(body), 3);
}

}  // namespace
}  // namespace rurir::testing
