// The data file's queries on the scripted driver: a free SQL text opened and
// read by name (one SELECT reused), the refusal of a
// text its 8-bit code page cannot carry, reads by key name, seeks by value,
// key-range filters set and reset by name, counts through bSeekRead, the row
// block of a read's SELECT, the next value and maximum of a column through
// the internal open, the free-query table's rename, errors with their places
// and every driver failure of a read by name.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <vector>

#include "abi/HostQueryAbi.h"
#include "foundation/ErrorStatus.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/MaxValueQuery.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/CnxSQLServer.h"
#include "support/BaseTableServices.h"
#include "support/DriverFaultSweep.h"
#include "support/ErrorStamp.h"
#include "support/FaultSweep.h"
#include "support/ParsedQuery.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// Starts from -1 and drops the result of nGetInt4, so a value that writes no integer comes back as
// -1. The row IDs the tests script start at 1, so -1 cannot pass for one of them.
int32_t IntOf(const CTypedValue &v) {
  int32_t n = -1;
  v.nGetInt4(&n);
  return n;
}

// The host's filter arguments: the columns it names, the name copied back.
class CTestFilterArgs final : public abi::IHostFilterArgs {
 public:
  // Answers level 38 to every request, and skips the write when the caller passes a null pointer.
  int32_t bQueryLevel(int32_t, int32_t, uint32_t *pnLevel) override {
    if (pnLevel) *pnLevel = 38;
    return 1;
  }
  // Takes the list by value and moves it in, so a test can hand over a braced list that ends with
  // the statement.
  explicit CTestFilterArgs(std::vector<std::u16string> columns) : m_columns(std::move(columns)) {}
  int32_t nGetColumnCount() override { return static_cast<int32_t>(m_columns.size()); }
  // The pointer leads into m_columns, so it holds for as long as this object lives and the vector
  // is unchanged. The index is not checked: callers stay below nGetColumnCount.
  const char16_t *pszGetColumn(int32_t n) override { return m_columns[static_cast<size_t>(n)].c_str(); }
  // Keeps a copy, so the test can compare the name after the call that set it has returned.
  void SetName(const char16_t *psz) override { m_sName = psz; }
  std::vector<std::u16string> m_columns;
  std::u16string m_sName;
};

// Holds one connection, one table description and one data file for a test. SetUp opens nothing: a
// test calls Open itself, which leaves it room to change m_desc first, as the row block tests do
// with the cache size. The tests then script rows, clear the driver's log, act, and compare the
// statements logged since.
class DataFileQueryTest : public CSqlServerCnxTest {
 protected:
  // The base runs first because the table services are built on m_pDriver. They belong to this
  // fixture and are deleted in TearDown.
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_pServices = new CBaseTableServices(m_pDriver);
  }
  // Takes things down in the reverse of their dependence: the file was built on raw pointers to
  // the table and the connection, so it goes first, then the table, then the connection. The null
  // check covers a test that stopped before Open succeeded.
  void TearDown() override {
    m_file.reset();
    m_table.reset();
    if (m_cnx) Forget(m_cnx);
    delete m_pServices;
    m_pServices = nullptr;
    CSqlServerCnxTest::TearDown();
  }
  // Returns void because the ASSERT macros leave the function with a bare return. The same holds
  // for the other helpers here that assert.
  void Open() {
    m_cnx = Opened(m_desc);
    ASSERT_NE(m_cnx, nullptr);
  }
  // ID 1..n, NAME "name<ID>", the answer of every statement.
  void Rows(int nRows) {
    // Columns count from 1, as in ODBC. The rows are tied to no statement text, so the driver does
    // not evaluate a WHERE: a test of a condition has to look at the text sent, not at the rows
    // that come back.
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    for (int i = 1; i <= nRows; ++i) {
      m_driver.AddResultRow();
      const std::string id = std::to_string(i);
      m_driver.SetRowCell(1, id.c_str());
      m_driver.SetRowCell(2, ("name" + id).c_str());
    }
  }
  // A table file on T (ID unique key, NAME) with its record.
  void TableFile() {
    // ID is the one key of this layout, so reads by name in the tests on this file use "ID". The
    // tests that need a second key lay out their own table.
    m_table = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"T");
    m_file.reset(new CDataFile(m_table.get(), m_cnx.get()));
    // The record has to exist before a test reads values: Id and ExpectNextAndMax both take item 0
    // of it.
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
  }
  // A raw query file opened on the text.
  bool OpenRaw(const char16_t *pszSql, int32_t *pbFound = nullptr) {
    // No table description is given, so the file has to take its columns from the result. The SQL
    // text goes in the place of the file name and the host query is null, which is what makes the
    // text a free one.
    m_file.reset(new CDataFile(nullptr, m_cnx.get()));
    int32_t bFound = 0;
    int64_t nRows = -1;
    const bool b = m_file->bOpenFile(&bFound, &nRows, pszSql, nullptr, 0, nullptr, &m_status);
    // Handed out on failure as well, with the 0 it started from unless the open wrote another
    // value.
    if (pbFound) *pbFound = bFound;
    return b;
  }
  // Reads item 0 of the record, the ID column in each layout used here. A failed read is reported
  // as a test failure and the function still returns a number, so it can stand inside an
  // EXPECT_EQ.
  int32_t Id() {
    CTypedValue value;
    EXPECT_TRUE(m_file->bGetItemValue(0, value, &m_status)) << Narrow(ReportOf(m_status));
    return IntOf(value);
  }
  // Counts the statements logged since the last ClearLog. A test has to clear the log just before
  // the step it measures, or the statements of its preparation are counted too.
  long nExecutions() { return static_cast<long>(ExecTexts().size()); }
  // The first item's next value and (nMax >= 0) its maximum, each read
  // through an internal file of its own that is gone afterwards.
  void ExpectNextAndMax(int64_t nNext, int32_t nMax) {
    CItemValueBase *pItem = m_file->pGetRecord()->pGetItem(0);
    MaxValueQueryPtr query = MaxValueQueryPtr::Adopt(m_file->pGetAutoIdQuery(&m_status));
    ASSERT_NE(query, nullptr);
    // Cleared here so that the count below covers the next value's statement and nothing from the
    // set-up.
    m_driver.ClearLog();
    CTypedValue value;
    ASSERT_TRUE(query->bGetNextValue(m_file.get(), pItem, &m_status, value)) << Narrow(ReportOf(m_status));
    int64_t n = -1;
    // nGetInt8 answers 0 when it could read the value. Any other answer sends the value through
    // the 32-bit read, so the helper does not depend on the integer width the query returns.
    if (value.nGetInt8(&n) != 0) n = IntOf(value);
    EXPECT_EQ(n, nNext);
    // Checked before the maximum is read, because that read sends a further statement.
    ASSERT_EQ(nExecutions(), 1);
    EXPECT_NE(ExecTexts()[0].find("MAX("), std::string::npos) << ExecTexts()[0];
    // A negative nMax leaves the maximum out. The empty table's test passes -1, since it scripts
    // an answer for the next value alone.
    if (nMax >= 0) {
      CTypedValue max;
      ASSERT_TRUE(query->bGetMaxValue(m_file.get(), pItem, &m_status, max)) << Narrow(ReportOf(m_status));
      EXPECT_EQ(IntOf(max), nMax);
    }
    // m_file is still open at this point, so a count of 0 shows that the statements were freed
    // with the internal files and not by the release of the file itself.
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0) << "the internal files are gone";
  }
  // What a dialect subclass sets, on the SQL Server connection.
  static void SetDialect(CCnx &cnx, int32_t nKind) {
    // m_eDbmsKind is not accessible from outside, but a derived class may name it. The expression
    // &Access::m_eDbmsKind has the type of a pointer to a member of CCnx, so it can be applied to
    // a connection that is no Access at all, and no Access object is ever made.
    struct Access : CCnx {
      static int32_t CCnx::*Member() { return &Access::m_eDbmsKind; }
    };
    cnx.*Access::Member() = nKind;
  }

  // Owned by the fixture through a plain pointer: made in SetUp, deleted and nulled in TearDown.
  CBaseTableServices *m_pServices = nullptr;
  RefPtr<CCnxSQLServer> m_cnx;
  RefPtr<CTableDesc> m_table;
  DataFilePtr m_file;
};

// ---- Free SQL ----

TEST_F(DataFileQueryTest, ARawQueryOpensIntoItsResultAndTwoReadsByNameShareOneSelect) {
  Open();
  Rows(3);
  // The open is part of what is measured: its SELECT is the single statement that the counts
  // further down expect.
  m_driver.ClearLog();
  int32_t bFound = 0;
  ASSERT_TRUE(OpenRaw(u"SELECT ID, NAME FROM T", &bFound)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(bFound, 1);
  EXPECT_TRUE(m_file->bIsOpen());
  EXPECT_TRUE(m_file->bIsQuery());
  ASSERT_NE(m_file->pGetDesc(), nullptr);
  EXPECT_EQ(m_file->pGetDesc()->nGetItemCount(), 2) << "the result's columns describe the file";
  ASSERT_NE(m_file->pGetRecord(), nullptr);
  EXPECT_EQ(nExecutions(), 1);

  // A free SQL text has no key to read by, so the reads below use the file's own name.
  const char16_t *pszName = m_file->pszGetFileName();
  ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 1);
  ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveNext, 0, 0, 0, 0, &m_status));
  EXPECT_EQ(Id(), 2);
  // The second read by the same name takes the rows already produced.
  ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveFirst, 0, 0, 0, 0x2000, &m_status)) << Narrow(ReportOf(m_status));
  // The reads before had moved on to row 2. Row 1 is back and no statement was added, so the rows
  // were taken from the result already held.
  EXPECT_EQ(Id(), 1);
  ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveLast, 0, 0, 0, 0x2000, &m_status));
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(nExecutions(), 1) << "one SELECT for both reads";
  // Starts at -1, a value that neither expectation accepts, so a flag the call leaves unwritten
  // fails the test.
  int32_t bEnd = -1;
  ASSERT_TRUE(m_file->bGetFoundFlagByName(pszName, &bEnd, &m_status));
  // Row 3 is the last row and the end is not reported yet. It takes one more move to set the flag.
  EXPECT_EQ(bEnd, 0);
  // Moving past the last row succeeds. The end is told by the flag and not by an error, so a
  // caller that looks only at the result would loop on.
  ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveNext, 0, 0, 0, 0x2000, &m_status));
  ASSERT_TRUE(m_file->bGetFoundFlagByName(pszName, &bEnd, &m_status));
  EXPECT_EQ(bEnd, 1) << "past the last row";
  // The count of a free SQL text is the held rows': no counting statement.
  int64_t nCount = -1;
  ASSERT_TRUE(m_file->bSeekRead(&nCount, &m_status, 0x10, 0, nullptr, -1)) << Narrow(ReportOf(m_status));
  // Three rows are scripted and held, and the unchanged statement count below shows that the 3 was
  // not asked of the server.
  EXPECT_EQ(nCount, 3);
  EXPECT_EQ(nExecutions(), 1);
  // The statement lives as long as the file that reads it, so the file is released before the
  // handles are counted.
  m_file.reset();
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

// The read description the host hands to an open.
class CTestReadDesc final : public abi::IHostReadDesc {
 public:
  // Copies the name, so the pointer that pszGetName returns holds for the life of the description.
  CTestReadDesc(const char16_t *pszName, uint32_t nFlags) : m_sName(pszName), m_nFlags(nFlags) {}
  const char16_t *pszGetName() override { return m_sName.c_str(); }
  uint32_t nGetFlags() override { return m_nFlags; }
  std::u16string m_sName;
  uint32_t m_nFlags;
};

// The facts are passed by position: item type, host type, size, key flags. The remaining fields
// keep the values HostColumnFacts starts with.
void Facts(abi::IHostQueryColumn *p, int32_t nItemType, int32_t nHostType, int32_t nSize, int32_t nKeyFlags) {
  HostColumnFacts facts;
  facts.nItemType = nItemType;
  facts.nHostType = nHostType;
  facts.nSize = nSize;
  facts.nKeyFlags = nKeyFlags;
  SetHostColumnFacts(p, facts);
}

// "SELECT t.ID, t.NAME FROM T t" (ID the primary key) opened as file "Q" by
// the read of the alias ID.
bool bOpenIdNameQuery(DataFilePtr &file, CCnx *pCnx, CTestQuery &query, CErrorStatus *pStatus,
                      int32_t *pbFound = nullptr, int64_t *pnRows = nullptr) {
  // The table and its columns are declared before the open, because the file is described from
  // these facts. The key flags on ID are what lets the file be read by that alias; NAME carries
  // none.
  abi::IHostQueryTable *pTable = query.Table(u"T", u"t");
  Facts(query.Column(pTable, u"ID"), 5, 8, 4, kKeyPrimary | kKeyAscending);
  Facts(query.Column(pTable, u"NAME"), 2, 18, 20, 0);
  file.reset(new CDataFile(nullptr, pCnx));
  // A local is enough for the read description here, since it outlives the call to bOpenFile that
  // uses it.
  CTestReadDesc read(u"ID", 0);
  int32_t bFound = 0;
  int64_t nRows = -1;
  const bool bDone = file->bOpenFile(&bFound, &nRows, u"Q", query.get(), 0, &read, pStatus);
  // Both outputs are handed on whether the open succeeded or not, so a caller can check them after
  // a failure too.
  if (pbFound) *pbFound = bFound;
  if (pnRows) *pnRows = nRows;
  return bDone;
}

TEST_F(DataFileQueryTest, AHostQuerysSelectIsBuiltByTheModuleAndReadByTheReadDescriptionsAlias) {
  BindTestHostServices();
  Open();
  Rows(2);
  {
    CTestQuery query(u"SELECT t.ID, t.NAME FROM T t");
    int32_t bFound = 0;
    int64_t nRows = -1;
    m_driver.ClearLog();
    ASSERT_TRUE(bOpenIdNameQuery(m_file, m_cnx.get(), query, &m_status, &bFound, &nRows)) << Narrow(ReportOf(m_status));
    EXPECT_EQ(bFound, 1);
    // nRows went in as -1, so the 0 was written by the open: no counting was asked for, and the
    // two scripted rows are not reported.
    EXPECT_EQ(nRows, 0);
    ASSERT_EQ(m_file->pGetDesc()->nGetItemCount(), 2) << "the description comes from the query";
    // No read has been made since the open. The read description made the open itself fetch a row,
    // unlike the free SQL text, where the test asks for the first row.
    EXPECT_EQ(Id(), 1) << "the open read the first row";
    ASSERT_EQ(nExecutions(), 1);
    EXPECT_NE(ExecTexts()[0].find("SELECT t.ID, t.NAME FROM T t"), std::string::npos) << ExecTexts()[0];
    ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
    EXPECT_EQ(Id(), 2);
    // The file goes before the block ends, because the query it was opened on is destroyed there.
    m_file.reset();
  }
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

TEST_F(DataFileQueryTest, ARawHostQueryIsSentAsWrittenAndItsCodePageIsChecked) {
  BindTestHostServices();
  Open();
  Rows(2);
  CTestQuery query(u"SELECT ID, NAME FROM T");
  m_file.reset(new CDataFile(nullptr, m_cnx.get()));
  int32_t bFound = 0;
  int64_t nRows = -1;
  m_driver.ClearLog();
  // No read description goes with this open, so the file is read by its name "Q" below and not by
  // a column's alias.
  ASSERT_TRUE(m_file->bOpenFile(&bFound, &nRows, u"Q", query.get(), 4, nullptr, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(bFound, 1);
  ASSERT_EQ(nExecutions(), 1);
  // Compared whole and not searched for a part: nothing may be put before, around or after the
  // host's text.
  EXPECT_EQ(ExecTexts()[0], "SELECT ID, NAME FROM T");
  ASSERT_TRUE(m_file->bExecuteQuery(u"Q", kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 1);

  // U+0416 is a Cyrillic letter and has no code in Windows-1252, the page set on the next line.
  CTestQuery lossy(u"SELECT ID FROM T WHERE NAME = '\u0416'");
  m_cnx->SetStorageCodePage(1252);
  m_driver.ClearLog();
  // A status of its own, so the error expected here does not mix with what m_status holds from the
  // steps that had to succeed.
  CErrorStatusODBC status;
  EXPECT_FALSE(m_file->bOpenFile(&bFound, &nRows, u"Q", lossy.get(), 4, nullptr, &status));
  EXPECT_EQ(status.nGetErrorId(), 77);
  EXPECT_EQ(nExecutions(), 0);
  m_file.reset();
}

TEST_F(DataFileQueryTest, ATextItsEightBitCodePageCannotCarryFailsWithError77BeforeAnyStatement) {
  const struct {
    const char *pszWhat;
    int32_t nCodePage;
    bool bRefused;
  } aCases[] = {
      {"Windows-1252", 1252, true},
      {"UTF-8 is not checked", kCodePageUtf8, false},
      {"UTF-16 is not checked", kCodePageUtf16, false},
  };
  Open();
  Rows(1);
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    // One connection serves the three cases: the page is taken from the connection at each open,
    // so no reconnect is needed.
    m_cnx->SetStorageCodePage(c.nCodePage);
    m_driver.ClearLog();
    // m_status is shared by the passes. Without the reset the error of the first case would still
    // stand in it during the later ones.
    m_status.Reset();
    const bool bDone = OpenRaw(u"SELECT ID, NAME FROM T WHERE NAME = '\u0416'");
    EXPECT_EQ(bDone, !c.bRefused) << Narrow(ReportOf(m_status));
    // The rest describes a refusal. The two Unicode pages end here, having shown only that the
    // open succeeds with the same text.
    if (!c.bRefused) continue;
    EXPECT_EQ(m_status.nGetErrorId(), 77);
    EXPECT_TRUE(bHasStamp(m_status, kDataFileUnit, 26)) << Narrow(ReportOf(m_status));
    EXPECT_EQ(nExecutions(), 0) << "nothing reached the server";
    EXPECT_FALSE(m_file->bIsOpen());
  }
}

// ---- Next value and maximum through the internal open ----

TEST_F(DataFileQueryTest, NextValueOfAnEmptyTableIsOne) {
  // MAX over no rows is NULL in SQL, and NULL plus one is NULL again. The null cell scripts that
  // answer, and the query has to turn it into 1.
  Open();
  TableFile();
  m_driver.SetResultColumn(1, "", SQL_INTEGER, 10);
  m_driver.AddResultRowFor(")+1");
  m_driver.SetRowCell(1, nullptr);
  ExpectNextAndMax(1, -1);
}

TEST_F(DataFileQueryTest, NextValueAndMaximumOfATableWithMax41) {
  Open();
  TableFile();
  // The two statements are told apart by their text: the next value's holds ")+1", the maximum's
  // holds ") FROM". The 42 is scripted as the server's own result, so the module must return it as
  // it comes; adding one more would give 43.
  m_driver.SetResultColumn(1, "", SQL_INTEGER, 10);
  m_driver.AddResultRowFor(")+1");
  m_driver.SetRowCell(1, "42");
  m_driver.AddResultRowFor(") FROM");
  m_driver.SetRowCell(1, "41");
  ExpectNextAndMax(42, 41);
}

// ---- Reads by key name, seeks, filters ----

TEST_F(DataFileQueryTest, AReadByAKeyNameOrdersByThatKeyAndMovesThroughTheRows) {
  Open();
  TableFile();
  Rows(5);
  // With the log cleared, the single statement expected after the first move must also serve the
  // four moves of the loop.
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 1);
  ASSERT_EQ(nExecutions(), 1);
  EXPECT_NE(ExecTexts()[0].find("ORDER BY"), std::string::npos) << ExecTexts()[0];
  for (int i = 2; i <= 5; ++i) {
    ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &m_status));
    EXPECT_EQ(Id(), i);
  }
  EXPECT_EQ(nExecutions(), 1) << "next reads on the same SELECT";
  int32_t bFound = -1, bRow = -1;
  ASSERT_TRUE(m_file->bGetTableInfoByName(u"ID", &bFound, &bRow, &m_status));
  EXPECT_EQ(bFound, 1);
  EXPECT_EQ(bRow, 1);
  // The count includes the first row: from the first row a count of 3 lands on ID 3, not on ID 4.
  ASSERT_TRUE(m_file->bExecuteQueryByName(u"ID", kMoveFirst, 3, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 3) << "a move by count lands on that row";
}

TEST_F(DataFileQueryTest, ASeekByValueSendsTheKeyConditionAndReadsTheRow) {
  Open();
  TableFile();
  Rows(1);
  m_driver.ClearLog();
  // The value is the ID of the only scripted row. The driver would return that row for other
  // values too, so the WHERE looked for below is what shows that a condition was sent.
  ASSERT_TRUE(m_file->bSeekByValueSameName(u"ID", Int(1), 1, 0, 0, 0, 1, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 1);
  ASSERT_EQ(nExecutions(), 1);
  EXPECT_NE(ExecTexts()[0].find("WHERE"), std::string::npos) << ExecTexts()[0];
  CErrorStatusODBC status;
  // Here the read's name and the key's name are given apart. "ID" is known and "NOPE" is no key of
  // the table, which has to end in an error with the status filled in.
  EXPECT_FALSE(m_file->bSeekByValue(u"ID", u"NOPE", Int(1), 1, 0, 0, 0, 1, 0, &status)) << "no key of that name";
  EXPECT_FALSE(status.bIsEmpty());
}

TEST_F(DataFileQueryTest, ASeekReadsOnPastItsValueThroughTheContinuationTree) {
  Open();
  TableFile();
  m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
  m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
  // Each row is bound to a piece of statement text, so the ID that comes back tells which
  // statement produced it: 2 from the seek, 3 and 4 from the continuation.
  m_driver.AddResultRowFor("\"ID\"= 2");
  m_driver.SetRowCell(1, "2");
  m_driver.SetRowCell(2, "two");
  for (const char *psz : {"3", "4"}) {
    m_driver.AddResultRowFor("\"ID\"> 2");
    m_driver.SetRowCell(1, psz);
    m_driver.SetRowCell(2, "more");
  }
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bSeekByValueSameName(u"ID", Int(2), 0, 0, 0, 0, 1, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 2);
  // The seek's statement had a single row, so this move finds its result used up and has to send
  // the second statement.
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 3) << "the rows after the value";
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &m_status));
  EXPECT_EQ(Id(), 4);
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &m_status));
  int32_t bEnd = 0;
  ASSERT_TRUE(m_file->bGetFoundFlagByName(u"ID", &bEnd, &m_status));
  EXPECT_EQ(bEnd, 1) << "the end of the continuation ends the read";
  const std::vector<std::string> texts = ExecTexts();
  // Four calls, two statements: the seek for ID 2, then one continuation that yields 3, 4 and the
  // end.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("\"ID\"= 2"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("\"ID\"> 2"), std::string::npos) << "exclusive: the row sought is not read twice " << texts[1];
  m_file.reset();
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

TEST_F(DataFileQueryTest, AContinuationReadsOnFromTheLastRowReadInTheMovesDirection) {
  Open();
  TableFile();
  m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
  m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
  // The continuation's rows first: its text holds the plain read's part too.
  m_driver.AddResultRowFor("\"ID\"> 2");
  m_driver.SetRowCell(1, "3");
  m_driver.SetRowCell(2, "after");
  // Two rows for the plain read, so the third move further down runs past its end.
  for (const char *psz : {"1", "2"}) {
    m_driver.AddResultRowFor("ORDER BY \"ID\"");
    m_driver.SetRowCell(1, psz);
    m_driver.SetRowCell(2, "first");
  }
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &m_status));
  ASSERT_EQ(Id(), 2);
  TableSQLPtr table = TableSQLPtr::Adopt(m_file->pFindTable(u"ID"));
  ASSERT_NE(table, nullptr);
  // Read the first statement to its end before the next one runs.
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &m_status));
  // bFetchMore is called by hand below, so the test first makes sure that the plain read has no
  // row left.
  ASSERT_TRUE(table->bAtEnd());
  m_driver.ClearLog();
  int32_t bEnd = -1;
  // Called on the table itself, so the continuation can be observed alone and the flags it leaves
  // behind can be checked.
  ASSERT_TRUE(table->bFetchMore(kMoveNext, 0, &bEnd, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(bEnd, 0);
  // The row comes from the second statement, yet it is seen through the file's record: the table
  // fetches into the record that Id reads.
  EXPECT_EQ(Id(), 3);
  EXPECT_FALSE(table->bIsCompleteAnswer()) << "a continuation ran";
  EXPECT_FALSE(table->bIsFetchingMore());
  ASSERT_EQ(nExecutions(), 1);
  // The boundary is 2, the last row read, although the cursor had already moved past it to the
  // end.
  EXPECT_NE(ExecTexts()[0].find("\"ID\"> 2"), std::string::npos) << ExecTexts()[0];
}

TEST_F(DataFileQueryTest, AKeyRangeFilterByNameBoundsTheNextSelectAndResetFindsTheKeyColumn) {
  Open();
  TableFile();
  Rows(2);
  // The range 3 to 7 excludes both scripted rows, which are 1 and 2. That does no harm, since the
  // driver applies no condition and the test looks only at the text.
  const CTypedValue lower = Int(3), upper = Int(7);
  ASSERT_TRUE(m_file->bSetQueryFilter(u"ID", &lower, 1, &upper, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  ASSERT_EQ(nExecutions(), 1);
  EXPECT_NE(ExecTexts()[0].find("WHERE"), std::string::npos) << ExecTexts()[0];
  // Switching the filter off by name takes effect at the next kMoveFirst, which builds a new
  // SELECT without the WHERE.
  ASSERT_TRUE(m_file->bDeactivateFilterByName(u"ID"));
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, 0, &m_status));
  ASSERT_EQ(nExecutions(), 1);
  EXPECT_EQ(ExecTexts()[0].find("WHERE"), std::string::npos) << "switched off: " << ExecTexts()[0];

  // The reset takes the key among the columns the host names, qualified or not.
  CTestFilterArgs args({u"t.NAME", u"dbo.T.id"});
  // "t.NAME" is passed over because NAME is no key. "dbo.T.id" matches by its last part and
  // without regard to case, and the name given back is the file's spelling, "ID".
  ASSERT_TRUE(m_file->bResetFilter(&args, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(args.m_sName, u"ID");
  CTestFilterArgs none({u"OTHER"});
  CErrorStatusODBC status;
  // With no key among the columns named there is nothing to reset, and the call fails with error
  // 17.
  EXPECT_FALSE(m_file->bResetFilter(&none, &status));
  EXPECT_EQ(status.nGetErrorId(), 17);
  EXPECT_TRUE(bHasStamp(status, kDataFileUnit, 9)) << Narrow(ReportOf(status));
}

TEST_F(DataFileQueryTest, CountsComeFromACountingSelectOnlyWhenAsked) {
  Open();
  TableFile();
  // The scripted row answers whatever statement is sent, so the count of 12 depends on the flag
  // that asks for it and not on the wording of the SELECT.
  m_driver.SetResultColumn(1, "", SQL_INTEGER, 10);
  m_driver.AddResultRow();
  m_driver.SetRowCell(1, "12");
  int64_t nCount = -1;
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bSeekRead(&nCount, &m_status, 0, 0, nullptr, -1));
  // The count went in as -1 and comes back as 0: it is written even when no counting was asked
  // for, so 0 here does not mean an empty table.
  EXPECT_EQ(nCount, 0);
  EXPECT_EQ(nExecutions(), 0) << "without 0x10 nothing is counted";
  ASSERT_TRUE(m_file->bSeekRead(&nCount, &m_status, 0x10, 0, nullptr, -1)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(nCount, 12);
  ASSERT_EQ(nExecutions(), 1);
}

TEST_F(DataFileQueryTest, UnknownNamesAreErrorsAtTheirPlaces) {
  Open();
  TableFile();
  const struct {
    const char *pszWhat;
    uint32_t nPlace;
    // Each case returns true if the call succeeds or if one of its flags stays set. The flags
    // start at 1, so the single EXPECT_FALSE in the loop checks two things: the call failed, and
    // it cleared its outputs to 0.
    std::function<bool(CDataFile &, CErrorStatus *)> op;
  } aCases[] = {
      {"found flag", 17, [](CDataFile &f, CErrorStatus *s) {
         int32_t b = 1;
         return f.bGetFoundFlagByName(u"NOPE", &b, s) || b;
       }},
      {"table info", 18, [](CDataFile &f, CErrorStatus *s) {
         int32_t b = 1, r = 1;
         return f.bGetTableInfoByName(u"NOPE", &b, &r, s) || b || r;
       }},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    CErrorStatusODBC status;
    EXPECT_FALSE(c.op(*m_file, &status));
    EXPECT_EQ(status.nGetErrorId(), 5);
    EXPECT_TRUE(bHasStamp(status, kDataFileUnit, c.nPlace)) << Narrow(ReportOf(status));
  }
}

TEST_F(DataFileQueryTest, MovingAgainstTheOrderOfAFreeSqlTextThatIsNotOnARowIsError82) {
  Open();
  Rows(2);
  ASSERT_TRUE(OpenRaw(u"SELECT ID, NAME FROM T")) << Narrow(ReportOf(m_status));
  m_driver.ClearLog();
  CErrorStatusODBC status;
  // "OTHER" is not the name the file was opened under, so this read stands on no row from which it
  // could step back.
  EXPECT_FALSE(m_file->bExecuteQueryByName(u"OTHER", kMovePrevious, 1, 0, 0, 0, 0, &status));
  EXPECT_EQ(status.nGetErrorId(), 82);
  EXPECT_TRUE(bHasStamp(status, kDataFileUnit, 27)) << Narrow(ReportOf(status));
  EXPECT_EQ(nExecutions(), 0) << "a free SQL text is not run again";
}

// ---- The row block ----

TEST_F(DataFileQueryTest, TheRowBlockTakesTheCacheSizeAndShrinksAMoveOnlyWhereTheOffsetIsRendered) {
  // In the offset cases nOffset plus nMoveAfter gives the move asked for. With a block of 50 and a
  // move of 100 the server skips 90 rows and sends rows 91 to 140, of which the 10th is row 100.
  // With 9 and 30 it skips 26 and the 4th row sent is row 30. A limit or offset of -1 means that
  // none is set.
  const struct {
    const char *pszWhat;
    int64_t nCacheSize;
    int64_t nMove;
    bool bOffsetDialect;
    int64_t nLimit, nOffset, nMoveAfter;
  } aCases[] = {
      {"unset", -2, 100, false, -1, -1, 100},
      {"a move inside the block", 1000, 500, false, 1000, -1, 500},
      {"SQL Server renders no offset: the move keeps its count", 50, 100, false, 50, -1, 100},
      {"a dialect with an offset", 50, 100, true, 50, 90, 10},
      {"a small block", 9, 30, true, 9, 26, 4},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    // The cache size is given in the description that opens the connection, so each case needs a
    // new connection and the old one is forgotten first.
    m_desc.nCacheSize = c.nCacheSize;
    m_desc.nVersion = 99;
    if (m_cnx) Forget(m_cnx);
    Open();
    // Set before the table, the statement text and the SELECT are made, so that they are built
    // under the dialect of the case.
    if (c.bOffsetDialect) SetDialect(*m_cnx, DBMS_MYSQL);
    TableFile();
    TableSQLPtr table(pGetDriverServices()->pNewTableSQL(m_file.get(), nullptr));
    RefPtr<CStatementText> text(pGetDriverServices()->pNewStatementText(m_cnx.get()));
    // Goes in as the rows to move and comes back as the rows still to move inside the result, so
    // each pass works on a copy of its own.
    int64_t nMove = c.nMove;
    ASSERT_TRUE(m_file->bBuildSelectStatement(text.get(), table.get(), u"ID", 1, 0, &nMove, &m_status))
        << Narrow(ReportOf(m_status));
    EXPECT_EQ(text->nGetRowLimit(), c.nLimit);
    EXPECT_EQ(text->nGetRowOffset(), c.nOffset);
    EXPECT_EQ(nMove, c.nMoveAfter);
    // The next pass forgets the connection this file was built on, so the file must be gone by
    // then.
    m_file.reset();
  }
}

TEST_F(DataFileQueryTest, AMoveByCountWithACacheSizeSetLandsOnTheRightRow) {
  // A block of 50 is smaller than the move of 100 below. SQL Server renders no offset, so the
  // whole count has to be moved through the rows. Had the move been cut short without an offset,
  // the read would stop on an earlier row.
  m_desc.nCacheSize = 50;
  m_desc.nVersion = 99;
  Open();
  TableFile();
  Rows(120);
  ASSERT_TRUE(m_file->bExecuteQueryByName(u"ID", kMoveFirst, 100, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 100);
}

// ---- The free-query table ----

TEST_F(DataFileQueryTest, TheFreeQueryTableTakesANewNameUnlessTheCurrentTableHasItAlready) {
  Open();
  TableFile();
  // Asking for the table makes it if it is not there yet, under the name "__SQL". The second
  // request below returns the same object.
  TableSQLPtr free = TableSQLPtr::Adopt(m_file->pGetFreeQueryTable());
  ASSERT_NE(free, nullptr);
  EXPECT_EQ(Str(free->pszGetName()), u"__SQL");
  TableSQLPtr again = TableSQLPtr::Adopt(m_file->pGetFreeQueryTable());
  EXPECT_EQ(again.get(), free.get()) << "found, not made twice";
  m_file->RenameFreeQuery(u"Q1");
  EXPECT_EQ(Str(free->pszGetName()), u"Q1");
  EXPECT_EQ(Str(free->pszGetAlias()), u"Q1");
  // The table was renamed and not copied, so a search by the old name finds nothing.
  TableSQLPtr gone = TableSQLPtr::Adopt(m_file->pFindTable(u"__SQL"));
  EXPECT_EQ(gone, nullptr);
  const int nTables = m_file->nGetTableCount();
  // Names are compared without regard to case: "q1" is the "Q1" already in use, so no table is
  // added.
  m_file->RenameFreeQuery(u"q1");
  EXPECT_EQ(m_file->nGetTableCount(), nTables) << "the current table has that name already";
}

// ---- Deleting every row of a query ----

// The statement runner stands in for the server's DELETE: it notes the row
// each DELETE would remove.
class CDeleteRecorder final : public CDataFile {
 public:
  using CDataFile::CDataFile;
  bool bRunStatementKind(CTableSQL *pTable, int32_t nKind, uint32_t, CRowData *, CErrorStatus *pStatus) override {
    CTypedValue value;
    // The row is taken from the record as it stands at the time of the call. If the caller did not
    // bring the row into the record before its DELETE, the list would show the wrong ID.
    if (!bGetItemValue(0, value, pStatus)) return false;
    // A statement of another kind is noted as -1, which makes the comparison with 1, 2, 3 fail.
    m_deleted.push_back(nKind == kKindDelete ? IntOf(value) : -1);
    // Once true it stays true, so a single DELETE run under an open result is enough to be
    // noticed. A table with no statement counts as closed.
    m_bStatementOpen = m_bStatementOpen || (pTable->pGetStatement() && pTable->pGetStatement()->bResultsOpen());
    return true;
  }
  std::vector<int32_t> m_deleted;
  bool m_bStatementOpen = false;
};

TEST_F(DataFileQueryTest, DeletingAllRowsOfAQueryReadsThemToTheEndThenDeletesEachOne) {
  Open();
  Rows(3);
  // Held under its own type and not in m_file, because the test reads the recorder's fields
  // afterwards.
  RefPtr<CDeleteRecorder> file(new CDeleteRecorder(nullptr, m_cnx.get()));
  int32_t bFound = 0;
  int64_t nRows = 0;
  ASSERT_TRUE(file->bOpenFile(&bFound, &nRows, u"SELECT ID, NAME FROM T", nullptr, 0, nullptr, &m_status))
      << Narrow(ReportOf(m_status));
  ASSERT_TRUE(file->bDeleteAllQueryRows(&m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(file->m_deleted, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_FALSE(file->m_bStatementOpen) << "no SELECT left open under the DELETEs";
}

// ---- Values given back to the host query ----

TEST_F(DataFileQueryTest, AFlaggedItemGivesItsValueBackToTheHostQuerysParameterOfThatName) {
  BindTestHostServices();
  Open();
  TableFile();
  CTestQuery query(u"SELECT @total = COUNT(*) FROM T");
  // Two parameters are declared, so the test can show that the value goes to the one named and
  // leaves the other alone.
  query.DeclareParam(u"total", kHostTypeInt8).DeclareParam(u"other", kHostTypeInt8);
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  TableSQLPtr table(pGetDriverServices()->pNewTableSQL(m_file.get(), nullptr));
  const RefPtr<CColumnValue> value = MakeIntValue(5);
  CErrorStatus status;
  // "TOTAL" differs from the declared "total" only in case and must find it. "undeclared" matches
  // nothing, which is no error: the item is passed over and the call still succeeds.
  for (const char16_t *pszName : {u"TOTAL", u"undeclared"}) {
    RefPtr<CStatementParam> param(new CStatementParam(value.get(), 0, kParamNamed, pszName));
    EXPECT_TRUE(table->bProcessFlaggedItem(desc.get(), param.get(), &status)) << Narrow(ReportOf(status));
  }
  CTypedValue expected;
  // The type word is taken from the value itself, so the expectation does not repeat the type that
  // MakeIntValue chose.
  ASSERT_TRUE(value->bGetValue(expected));
  EXPECT_EQ(query.nStoredParamType(u"total"), expected.nGetTypeWord()) << "stored under the host's name";
  // -1 stands for a parameter in which nothing was stored.
  EXPECT_EQ(query.nStoredParamType(u"other"), -1) << "nothing for a parameter not named";
  EXPECT_TRUE(status.bIsEmpty());
}

// ---- Driver failures ----

TEST_F(DataFileQueryTest, EveryDriverFailureOfAReadByNameIsReportedAndLeavesNoHandle) {
  Open();
  TableFile();
  Rows(3);
  SetSweptDriver(&m_driver);
  // The sweep calls this once for each fault it places. The status and the file are made anew in
  // each call, so nothing left by one failure can hide or cause the next.
  auto body = [&](auto &run) {
    CErrorStatusODBC status;
    DataFilePtr file(new CDataFile(m_table.get(), m_cnx.get()));
    // Done before the armed part, so that the faults fall on the read and not on its preparation.
    if (!file->bEnsureRecord(0, &status)) return false;
    const bool bDone = run.Armed([&] {
      // One read of the first row and two moves on cover the three scripted rows. The loop stops
      // at the first failure, which leaves the status as that failure set it.
      bool b = file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, 0, &status);
      for (int i = 0; b && i < 2; ++i) b = file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &status);
      return b;
    });
    if (!bDone) EXPECT_FALSE(status.bIsEmpty()) << "a failure is never silent";
    return bDone;
  };
  // Guards the test itself: a sweep that found hardly a driver call to fail would otherwise pass
  // without proving anything.
  EXPECT_GT(nSweepFaults<DriverCallErrors>(body), 1);
  // m_file is still there but has run no statement, so a handle left over could only come from the
  // files of the sweep.
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

// ---- Moving on from another key's row ----

// A table file on T with two unique keys (ID, NAME), read by ID up to row 2.
class DataFileRepositionTest : public DataFileQueryTest {
 protected:
  // Unlike its base, this fixture opens the connection and the file itself, so its tests do not
  // call Open. NAME is made a unique key too, because the tests go on reading by that name in its
  // own order.
  void SetUp() override {
    DataFileQueryTest::SetUp();
    Open();
    m_table = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20, kKeyUnique}}, u"T");
    m_file.reset(new CDataFile(m_table.get(), m_cnx.get()));
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
  }
  // Adds a row for the statements whose text holds pszPart. A continuation's text can also hold
  // the part of the plain read, so a test scripts its special rows before ReadByIdToRowTwo adds
  // the general ones.
  void Row(const char *pszPart, const char *pszId, const char *pszName) {
    m_driver.AddResultRowFor(pszPart);
    m_driver.SetRowCell(1, pszId);
    m_driver.SetRowCell(2, pszName);
  }
  // The rows in ID order, then two reads by ID: the record shows ID 2, "b2".
  void ReadByIdToRowTwo() {
    for (const char *psz : {"1", "2", "3"}) Row("ORDER BY \"ID\"", psz, (std::string("b") + psz).c_str());
    ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
    ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
    ASSERT_EQ(Id(), 2);
    // What the host does before reading by another name: the statement
    // closes (one active result per connection), the row is registered.
    ASSERT_TRUE(m_file->bCloseQueryByName(u"ID", &m_status)) << Narrow(ReportOf(m_status));
    // What follows is measured from here: the SELECT by ID is left out of the counts.
    m_driver.ClearLog();
  }
  // A free function has no access to the fixture's protected members, so it is made a friend. It
  // serves both directions of the move.
  friend void ExpectRepositioned(DataFileRepositionTest &t, int32_t nMove, const char *pszCondition,
                                 const char *pszOrder);
};

void ExpectRepositioned(DataFileRepositionTest &t, int32_t nMove, const char *pszCondition, const char *pszOrder) {
  ASSERT_TRUE(t.m_file->bExecuteQuery(u"NAME", nMove, 0, 0, 0, 0, &t.m_status)) << Narrow(ReportOf(t.m_status));
  // ID 7 occurs only in the rows bound to the condition, so it cannot come from the earlier read
  // by ID.
  EXPECT_EQ(t.Id(), 7) << "the first row of the repositioned read";
  const std::vector<std::string> texts = t.ExecTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(pszCondition), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find(pszOrder), std::string::npos) << texts[0];
  // The same move once more. The log was not cleared, so the single text expected below covers
  // both moves.
  ASSERT_TRUE(t.m_file->bExecuteQuery(u"NAME", nMove, 0, 0, 0, 0, &t.m_status));
  EXPECT_EQ(t.Id(), 8) << "then on through the same SELECT";
  EXPECT_EQ(t.ExecTexts().size(), 1u);
}

// From ID 2 ("b2") the read by NAME goes on from "b2" in NAME's order.

TEST_F(DataFileRepositionTest, NextByAnotherKeyGoesOnAfterTheRecordsRowInThatKeysOrder) {
  // The text key goes as a bound parameter, which is why the condition ends in a question mark.
  // The integer key's value is written into the statement, as in "ID"> 2.
  Row("\"NAME\"> ?", "7", "x7");
  Row("\"NAME\"> ?", "8", "x8");
  ReadByIdToRowTwo();
  ExpectRepositioned(*this, kMoveNext, "\"NAME\"> ?", "ORDER BY \"NAME\"");
}

TEST_F(DataFileRepositionTest, PreviousByAnotherKeyGoesOnBeforeTheRecordsRowInThatKeysOrder) {
  // Backwards the condition is "less than" and the order is descending, so the first row of the
  // result is the nearest one before "b2" and a forward fetch walks back through the key.
  Row("\"NAME\"< ?", "7", "x7");
  Row("\"NAME\"< ?", "8", "x8");
  ReadByIdToRowTwo();
  ExpectRepositioned(*this, kMovePrevious, "\"NAME\"< ?", "ORDER BY \"NAME\" DESC");
}

TEST_F(DataFileRepositionTest, AMoveToARowNumberCountsTheRowsBeforeTheKeyRowAndMovesTheDifference) {
  // b2 is row 4 of the NAME order: the count of the rows before it says 3.
  m_driver.AddResultRowFor("\"NAME\"< ?");
  // The count is read from the first column. The second cell only fills the layout of two columns
  // that SetUp gave to every result.
  m_driver.SetRowCell(1, "3");
  m_driver.SetRowCell(2, "x");
  // Three rows before "b2" make it row 4, so row 6 is 6 - 4 = 2 moves further: past ID 5 to ID 6.
  // The third row shows that the read does not run on to the end.
  for (const char *psz : {"5", "6", "9"}) Row("\"NAME\"> ?", psz, "after");
  ReadByIdToRowTwo();
  ASSERT_TRUE(m_file->bExecuteQueryByName(u"NAME", kMoveToRow, 6, 0, 0, 0, 0, &m_status))
      << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 6) << "row 6 is the second after row 4";
  const std::vector<std::string> texts = ExecTexts();
  // One statement counts the rows before the key and one reads the rows after it. The count needs
  // no order and carries none.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("\"NAME\"< ?"), std::string::npos) << "the count " << texts[0];
  EXPECT_EQ(texts[0].find("ORDER BY"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("\"NAME\"> ?"), std::string::npos) << texts[1];
}

TEST_F(DataFileRepositionTest, ARowNumberPastTheRowsIsError13AndTheRecordKeepsItsRow) {
  m_driver.AddResultRowFor("\"NAME\"< ?");
  // No row before "b2" makes it row 1. Row 9 would be 8 moves further and only one row follows, so
  // the move runs out of rows.
  m_driver.SetRowCell(1, "0");
  m_driver.SetRowCell(2, "x");
  Row("\"NAME\"> ?", "5", "after");
  ReadByIdToRowTwo();
  CErrorStatusODBC status;
  EXPECT_FALSE(m_file->bExecuteQueryByName(u"NAME", kMoveToRow, 9, 0, 0, 0, 0, &status));
  EXPECT_EQ(status.nGetErrorId(), 13);
  EXPECT_TRUE(bHasStamp(status, kDataFileUnit, 23)) << Narrow(ReportOf(status));
  // The failed move had already fetched another row. The record has to show ID 2 again, or the
  // caller would go on from a row it never asked for.
  EXPECT_EQ(Id(), 2) << "the row the record showed";
  TableSQLPtr table = TableSQLPtr::Adopt(m_file->pFindTable(u"NAME"));
  ASSERT_NE(table, nullptr);
  EXPECT_GE(table->nGetRegistrationSlot(), 0) << "registered again";
}

TEST_F(DataFileRepositionTest, RepositioningAReadThatForgetsItsRowsIsError83BeforeAnyStatement) {
  ReadByIdToRowTwo();
  // The read by NAME has not run yet, so its table is made here in order to carry the flag before
  // the move.
  TableSQLPtr table = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u"NAME"));
  ASSERT_NE(table, nullptr);
  table->SetLastFlags(0x100000);
  CErrorStatusODBC status;
  EXPECT_FALSE(m_file->bExecuteQueryByName(u"NAME", kMoveNext, 1, 0, 0, 0, 0, &status));
  EXPECT_EQ(status.nGetErrorId(), 83);
  EXPECT_TRUE(bHasStamp(status, kDataFileUnit, 28)) << Narrow(ReportOf(status));
  // The refusal comes before the repositioning SELECT is built or sent, so the server sees nothing
  // of the move.
  EXPECT_EQ(nExecutions(), 0);
}

TEST_F(DataFileRepositionTest, ClosingAQueryByNameRegistersItsRowAndSwitchesTheFilterOff) {
  // Only a lower bound is set. The upper one is null, with its flag at 0.
  const CTypedValue lower = Int(1);
  ASSERT_TRUE(m_file->bSetQueryFilter(u"ID", &lower, 1, nullptr, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
  // The continuation's rows first: its text holds the plain read's part too.
  Row("\"ID\"> ", "3", "b");
  // The part scripted above ends in a space after the ">", so the filter's own condition "ID">= 1
  // does not match it and the first read gets these rows.
  for (const char *psz : {"1", "2", "3"}) Row("ORDER BY \"ID\"", psz, "b");
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  TableSQLPtr table = TableSQLPtr::Adopt(m_file->pFindTable(u"ID"));
  ASSERT_NE(table, nullptr);
  // A slot below 0 means that no row is registered. After the close it must be 0 or more.
  ASSERT_LT(table->nGetRegistrationSlot(), 0);
  ASSERT_TRUE(m_file->pGetActiveFilter() != nullptr);
  ASSERT_TRUE(m_file->bCloseQueryByName(u"ID", &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_GE(table->nGetRegistrationSlot(), 0) << "the row it stands on is registered";
  EXPECT_FALSE(table->bIsFilterActive());
  EXPECT_EQ(m_file->pGetActiveFilter(), nullptr);
  const int32_t nSlot = table->nGetRegistrationSlot();
  // Closing a second time succeeds and changes nothing: the slot must be the same one, or the row
  // would hold two registrations.
  ASSERT_TRUE(m_file->bCloseQueryByName(u"ID", &m_status));
  EXPECT_EQ(table->nGetRegistrationSlot(), nSlot) << "a registered row is not registered twice";
  EXPECT_TRUE(m_file->bCloseQueryByName(u"UNKNOWN", &m_status)) << "no table of that name";
  // The statement is closed: the read goes on after the registered row.
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveNext, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  // The closed statement could not supply this row. A new SELECT starts after ID 2, the row
  // registered at the close.
  EXPECT_EQ(Id(), 3);
  ASSERT_EQ(nExecutions(), 1);
  EXPECT_NE(ExecTexts()[0].find("\"ID\"> 2"), std::string::npos) << ExecTexts()[0];
}

// ---- A host condition in a filter by name ----

TEST_F(DataFileQueryTest, AHostConditionIsTranslatedAndAndedWithTheKeyRangeOfAFilterByName) {
  BindTestHostServices();
  Open();
  TableFile();
  Rows(1);
  // The constant is passed to the condition by address, so it is declared before the query and
  // outlives it.
  CTypedValue five;
  five.SetInt4(5);
  // The parsed form is put together by hand beside the text: a WHERE clause whose root is an
  // equality between the column NAME and the constant 5. The filter is translated from this tree.
  CParsed query(u"SELECT NAME FROM T WHERE NAME = 5");
  query.Table(u"T", nullptr);
  query.Clause(kTokenWhere, u"WHERE NAME = 5")
      .Root(kTokenWhere, 0, query.Op(abi::kNodeEqual, u"NAME = 5", {query.Col(u"NAME", u"", u"NAME", 1),
                                                                    query.Const(u"5", &five)}));
  const CTypedValue lower = Int(3);
  ASSERT_TRUE(m_file->bSetQueryFilter(u"ID", &lower, 1, nullptr, 0, query.query().get(), &m_status))
      << Narrow(ReportOf(m_status));
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  ASSERT_EQ(nExecutions(), 1);
  const std::string text = ExecTexts()[0];
  // The host wrote NAME without a table, and the translation qualifies it as "T"."NAME". The
  // brackets keep the condition one operand of the AND, whatever operators it holds.
  EXPECT_NE(text.find("WHERE \"ID\">= 3 AND (\"T\".\"NAME\" = 5 )"), std::string::npos)
      << "the range, the condition ANDed in: " << text;
  // Without a condition the range stands alone.
  ASSERT_TRUE(m_file->bSetQueryFilter(u"ID", &lower, 1, nullptr, 0, nullptr, &m_status));
  // Setting the filter again replaced the earlier one as a whole, so the log is cleared to look at
  // the new SELECT alone.
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  ASSERT_EQ(nExecutions(), 1);
  EXPECT_EQ(ExecTexts()[0].find(" AND ("), std::string::npos) << ExecTexts()[0];
  // Released while the query the first filter was made from still exists.
  m_file.reset();
}

// ---- A free SQL text read in no key order ----

TEST_F(DataFileQueryTest, AFreeSqlReadInNoKeyOrderRunsOnceAndReadsOnThroughItsResult) {
  Open();
  Rows(3);
  ASSERT_TRUE(OpenRaw(u"SELECT ID, NAME FROM T")) << Narrow(ReportOf(m_status));
  const char16_t *pszName = m_file->pszGetFileName();
  ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  // The first read took the rows the open had produced. Clearing the log here leaves only the
  // reads made with 0x20000 in the counts.
  m_driver.ClearLog();
  // The produced result is used up: this read runs the text again, then
  // once more through the result it produced, without a statement or a move.
  ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveFirst, 0, 0, 0, 0x20000, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 1);
  ASSERT_EQ(nExecutions(), 1);
  EXPECT_NE(ExecTexts()[0].find("SELECT ID, NAME FROM T"), std::string::npos) << "its own text " << ExecTexts()[0];
  ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveNext, 0, 0, 0, 0x20000, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 2) << "the second pass stood on the first row";
  ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveLast, 0, 0, 0, 0x20000, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 3);
  // Three moves, two statements: the count was 1 after the move to the first row, so the moves to
  // the next and the last row add just one between them.
  EXPECT_EQ(nExecutions(), 2) << "one statement a read";
  m_file.reset();
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

// ---- The SELECT of a query-based file, the count, SET ahead of a SELECT ----

// The read is a SELECT of the result's columns over the wrapped query; a
// seek's condition joins the query's WHERE, the order is the key's ordinal.
TEST_F(DataFileQueryTest, AQueryFilesReadWrapsTheQueryWithItsSeekInsideAndOrdersOutsideIt) {
  BindTestHostServices();
  Open();
  m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
  m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
  for (const char *psz : {"1", "2"}) {
    m_driver.AddResultRow();
    m_driver.SetRowCell(1, psz);
    m_driver.SetRowCell(2, "any");
  }
  // Bound to "WHERE", so these cells answer the seek and not the open. The general rows begin with
  // ID 1, so ID 2 after the seek shows that the condition was sent.
  m_driver.AddResultRowFor("WHERE");
  m_driver.SetRowCell(1, "2");
  m_driver.SetRowCell(2, "two");
  {
    CTestQuery query(u"SELECT t.ID, t.NAME FROM T t");
    m_driver.ClearLog();
    ASSERT_TRUE(bOpenIdNameQuery(m_file, m_cnx.get(), query, &m_status)) << Narrow(ReportOf(m_status));
    ASSERT_EQ(nExecutions(), 1);
    // The order is given by position because it stands outside the wrapped query: ID is the first
    // column of the outer SELECT, so it is 1.
    EXPECT_EQ(ExecTexts()[0], "SELECT \"ID\",\"NAME\" FROM (SELECT t.ID, t.NAME FROM T t) KV_SUBQUERY\r\nORDER BY  1 ");
    EXPECT_EQ(Id(), 1);
    m_driver.ClearLog();
    ASSERT_TRUE(m_file->bSeekByValueSameName(u"ID", Int(2), 1, 0, 0, 0, 1, 0, &m_status))
        << Narrow(ReportOf(m_status));
    ASSERT_EQ(nExecutions(), 1);
    const std::string sSeek = ExecTexts()[0];
    // The condition goes inside the brackets, where the table T is still visible. Outside them
    // only the columns of the wrapped query could be named.
    EXPECT_EQ(sSeek, "SELECT \"ID\",\"NAME\" FROM (SELECT t.ID, t.NAME FROM T t WHERE \"T\".\"ID\"= 2 ) KV_SUBQUERY\r\n"
                     "ORDER BY  1 ");
    EXPECT_EQ(Id(), 2);
    m_file.reset();
  }
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

// The count reads the server's COUNT(*), of a table or of the wrapped query;
// a count the server refuses fails with the count -1 and no handle left.
TEST_F(DataFileQueryTest, TheCountOfAReadIsTheServersCountOverTheSameFrom) {
  BindTestHostServices();
  Open();
  m_driver.SetResultColumn(1, "KVNAVELTRI_NBENR", SQL_INTEGER, 10);
  // Bound to COUNT(*), so the same answer serves both counts of this test, over the table and over
  // the wrapped query.
  m_driver.AddResultRowFor("COUNT(*)");
  m_driver.SetRowCell(1, "7");
  TableFile();
  m_driver.ClearLog();
  int64_t nCount = -1;
  ASSERT_TRUE(m_file->bSeekRead(&nCount, &m_status, kSeekReadCount, 0, nullptr, -1)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(nCount, 7);
  // Comparing the whole list also fixes the number of statements: one count and nothing else.
  EXPECT_EQ(ExecTexts(), std::vector<std::string>{"SELECT COUNT(*) AS KVNAVELTRI_NBENR FROM \"T\""});

  // A single failing fetch. The open and the count later in the test fetch through the same driver
  // and have to succeed.
  m_driver.SetReturn("SQLFetch", SQL_ERROR, 1);
  m_driver.AddReturnDiag("SQLFetch", "42000", 102, "Incorrect syntax");
  CErrorStatusODBC status;
  nCount = 0;
  EXPECT_FALSE(m_file->bSeekRead(&nCount, &status, kSeekReadCount, 0, nullptr, -1));
  EXPECT_FALSE(status.bIsEmpty());
  m_file.reset();
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);

  // The rows of the open come back in a layout of two columns, so the columns are set anew before
  // the query is read.
  m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
  m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
  m_driver.AddResultRow();
  m_driver.SetRowCell(1, "1");
  m_driver.SetRowCell(2, "one");
  CTestQuery query(u"SELECT t.ID, t.NAME FROM T t");
  ASSERT_TRUE(bOpenIdNameQuery(m_file, m_cnx.get(), query, &m_status)) << Narrow(ReportOf(m_status));
  // Counted through the table that reads it: its open rows are closed first.
  CTableSQL *pReading = m_file->pGetCurrentTable();
  ASSERT_NE(pReading, nullptr);
  m_driver.ClearLog();
  nCount = -1;
  // The table passed in still has the open's rows. The count runs over its wrapped query without
  // the order, since an order has no bearing on a number of rows.
  ASSERT_TRUE(m_file->bSeekRead(&nCount, &m_status, kSeekReadCount, 0, pReading, -1)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(nCount, 7);
  EXPECT_EQ(ExecTexts(), std::vector<std::string>{
                             "SELECT COUNT(*) AS KVNAVELTRI_NBENR FROM (SELECT t.ID, t.NAME FROM T t) KV_SUBQUERY"});
  m_file.reset();
}

// A batch may set options before its SELECT: each leading SET is a result
// without columns the open moves past, the SELECT's rows are the file's.
TEST_F(DataFileQueryTest, ARawBatchThatSetsOptionsFirstOpensOnItsSelectsRows) {
  // nSets is the number of SET statements ahead of the SELECT, and so the number of steps to a
  // further result that the open must make. One case parts the statements by a semicolon, the
  // other by line breaks alone.
  const struct {
    const char16_t *pszSql;
    size_t nSets;
  } aCases[] = {
      {u"SET NOCOUNT ON; SELECT ID, NAME FROM T", 1},
      {u"SET NOCOUNT ON\r\nSET ANSI_WARNINGS OFF\r\nSELECT ID, NAME FROM T", 2},
  };
  Open();
  Rows(2);
  for (const auto &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszSql));
    m_driver.ClearLog();
    int32_t bFound = 0;
    ASSERT_TRUE(OpenRaw(c.pszSql, &bFound)) << Narrow(ReportOf(m_status));
    EXPECT_EQ(bFound, 1);
    ASSERT_EQ(m_file->pGetDesc()->nGetItemCount(), 2) << "the SELECT's columns describe the file";
    // Exactly one step for each SET. One more would leave the SELECT's rows behind; one fewer
    // would stop on a result that has no columns.
    EXPECT_EQ(m_driver.Log("SQLMoreResults").size(), c.nSets);
    const char16_t *pszName = m_file->pszGetFileName();
    ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
    EXPECT_EQ(Id(), 1);
    ASSERT_TRUE(m_file->bExecuteQuery(pszName, kMoveNext, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
    EXPECT_EQ(Id(), 2);
    m_file.reset();
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
  }
}

TEST_F(DataFileQueryTest, AFailingStepPastALeadingSetFailsTheOpenAtTheBatchPlace) {
  Open();
  Rows(2);
  // The SET itself succeeds and the step from it to the SELECT fails. The open must report that
  // error and not take the batch for one without rows.
  m_driver.SetReturn("SQLMoreResults", SQL_ERROR, 1);
  m_driver.AddReturnDiag("SQLMoreResults", "42000", 50000, "An error in the next result.");
  EXPECT_FALSE(OpenRaw(u"SET NOCOUNT ON; SELECT ID, NAME FROM T"));
  EXPECT_TRUE(bHasStamp(m_status, 239, 1)) << Narrow(ReportOf(m_status));
  // The failed open leaves the file object in m_file, so it is released before the handles are
  // counted.
  m_file.reset();
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

}  // namespace
}  // namespace rurir::testing
