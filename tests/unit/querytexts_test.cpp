// Query-based files on the scripted driver, which compiles texts as a T-SQL
// server does: a wrapped query's own ORDER BY goes behind its brackets,
// columns go by their table's alias inside the query and by the table in
// writes on it, moving against the key order of a query over several tables
// is error 82, and what the driver itself refuses.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "abi/HostQueryAbi.h"
#include "foundation/ErrorStatus.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/CnxSQLServer.h"
#include "support/BaseTableServices.h"
#include "support/ErrorStamp.h"
#include "support/ParsedQuery.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// Checks the SQL text a CDataFile sends for host-described and raw queries by reading it back from
// the scripted driver's log. ItemsQuery plays the host's parse of a text, OpenQuery or OpenRaw
// opens a file on it, and LastText or ExecTexts gives what was run. The fixture's driver and
// connection serve the whole of a test while m_file is replaced from case to case, so the log is
// cleared just before the call whose text is examined. An open read is closed with CloseAllTables
// before the next statement is wanted, and the file goes before the connection at the end.
constexpr uint32_t kNoKeyOrder = 0x20000;
// Joined to kNoKeyOrder in the raw query tests, where the open has already run the same text and
// the test needs a new statement in the log.
constexpr uint32_t kForgetCachedRows = 0x100000;
// The unit number that bHasStamp looks for, together with stamp 27, in the refusal of a move
// against the key order.
constexpr int32_t kDataFileQueryUnit = 3;

// Keeps its own copy of the name, so the pointer from pszGetName holds as long as the object does.
// OpenQuery makes it on the stack, which covers the bOpenFile call it is handed to.
class CReadBy final : public abi::IHostReadDesc {
 public:
  explicit CReadBy(const char16_t *pszName) : m_sName(pszName) {}
  const char16_t *pszGetName() override { return m_sName.c_str(); }
  uint32_t nGetFlags() override { return 0; }

 private:
  std::u16string m_sName;
};

// A host query over ITEMS (alias i, ID its primary key) or over ITEMS and
// KINDS; the ORDER BY, when the text has one, as the host's parse gives it:
// the clause, its item and the sort item of NAME.
struct ItemsQuery {
  // Describes the query by hand instead of parsing it, so the text and the flags must agree: bJoin
  // has to be true for a text that selects k.NAME, or NAME would be described as a column of
  // ITEMS. Columns are added in the order of the select list, ID then NAME, and the ordinals 1 and
  // 2 in the expected texts follow from that.
  explicit ItemsQuery(const char16_t *pszText, bool bParsedOrder = true, bool bJoin = false) : parsed(pszText) {
    abi::IHostQueryTable *pItems = parsed.Table(u"ITEMS", u"i");
    // ID alone carries key flags. Being column 1 and ascending, it is what turns into "ORDER BY  1
    // " when a file is read by its key.
    Column(parsed.query().Column(pItems, u"ID"), 8, 4, kKeyPrimary | kKeyAscending);
    abi::IHostQueryTable *pNames = bJoin ? parsed.Table(u"KINDS", u"k") : pItems;
    Column(parsed.query().Column(pNames, u"NAME"), 18, 20, 0);
    // Matches this one spelling. A text ending in "ORDER BY i.NAME" without DESC gets no clause
    // even with bParsedOrder true, while one with "OFFSET 1 ROWS" behind the match does get it,
    // and the clause then leaves the offset out.
    if (bParsedOrder && std::u16string(pszText).find(u"ORDER BY i.NAME DESC") != std::u16string::npos) {
      parsed.Clause(kTokenOrderBy, u"ORDER BY i.NAME DESC");
      parsed.Item(kTokenOrderBy, u"i.NAME", u"i", u"NAME", u"", 0, 1);
      parsed.query().SortItem(1);
    }
  }
  static void Column(abi::IHostQueryColumn *p, int32_t nHostType, int32_t nSize, int32_t nKeyFlags) {
    HostColumnFacts facts;
    // The item type follows from the host type: 8, used for ID, gives 5, and any other value, here
    // 18 for NAME, gives 2. A new column of another type needs a case of its own.
    facts.nItemType = nHostType == 8 ? 5 : 2;
    facts.nHostType = nHostType;
    facts.nSize = nSize;
    facts.nKeyFlags = nKeyFlags;
    SetHostColumnFacts(p, facts);
  }
  CParsed parsed;
};

// Gives each test an open connection on the scripted driver and a three-row result of ID and NAME,
// which answers statements that have no row scripted for their own text.
class QueryTextsTest : public CSqlServerCnxTest {
 protected:
  // The result columns are set in the order ID, NAME to match ItemsQuery. The rows run from 1,
  // name1 to 3, name3. A failed assertion on the connection ends the set-up here, and the test
  // body is then not run.
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    BindTestHostServices();
    m_pServices = new CBaseTableServices(m_pDriver);
    m_cnx = Opened(m_desc);
    ASSERT_NE(m_cnx, nullptr);
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    for (const char *psz : {"1", "2", "3"}) {
      m_driver.AddResultRow();
      m_driver.SetRowCell(1, psz);
      m_driver.SetRowCell(2, (std::string("name") + psz).c_str());
    }
  }
  // The file is released first, as the statement handles it holds must be gone before the count is
  // taken; a count other than 0 means a test or the file left a statement open. The connection can
  // be null after a failed set-up, because TearDown still runs then, hence the check before
  // Forget.
  void TearDown() override {
    m_file.reset();
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
    if (m_cnx) Forget(m_cnx);
    delete m_pServices;
    m_pServices = nullptr;
    CSqlServerCnxTest::TearDown();
  }
  // The query opened as file "Q", read by the name given.
  bool OpenQuery(ItemsQuery &query, const char16_t *pszRead = u"ID") {
    m_file.reset(new CDataFile(nullptr, m_cnx.get()));
    CReadBy read(pszRead);
    int32_t bFound = 0;
    int64_t nRows = -1;
    // Found flag and row count are dropped, since the tests judge by the return value, m_status
    // and the driver's log.
    return m_file->bOpenFile(&bFound, &nRows, u"Q", query.parsed.query().get(), 0, &read, &m_status);
  }
  // Passes the SQL itself where OpenQuery passes the name "Q", with neither a host query nor a
  // read description. The caller brings the status, so that an expected refusal does not end up in
  // m_status.
  bool OpenRaw(const char16_t *pszSql, CErrorStatus *pStatus) {
    m_file.reset(new CDataFile(nullptr, m_cnx.get()));
    int32_t bFound = 0;
    int64_t nRows = -1;
    return m_file->bOpenFile(&bFound, &nRows, pszSql, nullptr, 0, nullptr, pStatus);
  }
  // Empty when nothing was run since the last ClearLog, so a comparison fails with a readable
  // difference instead of reading past the end.
  std::string LastText() {
    const std::vector<std::string> texts = ExecTexts();
    return texts.empty() ? std::string() : texts.back();
  }

  CBaseTableServices *m_pServices = nullptr;
  RefPtr<CCnxSQLServer> m_cnx;
  DataFilePtr m_file;
};

// ---- The query's own order ----

TEST_F(QueryTextsTest, AWrappedQuerysOwnOrderLeavesItsBracketsAndOrdersTheRowsBehindThem) {
  ItemsQuery query(u"SELECT i.ID, i.NAME FROM ITEMS i ORDER BY i.NAME DESC");
  m_driver.ClearLog();
  ASSERT_TRUE(OpenQuery(query)) << Narrow(ReportOf(m_status));
  // Opened by ID, the file sorts by result column 1, and the query's NAME DESC is found neither
  // inside the brackets nor behind them.
  EXPECT_EQ(LastText(), "SELECT \"ID\",\"NAME\" FROM (SELECT i.ID, i.NAME FROM ITEMS i) KV_SUBQUERY\r\nORDER BY  1 ")
      << "the key's order is the read's";
  m_file->CloseAllTables();

  // Read in no key order, or by the query's own name which no item bears:
  // the host's order, by the result's ordinals, behind the brackets.
  const struct {
    const char *pszWhat;
    const char16_t *pszName;
    uint32_t nFlags;
  } aReads[] = {{"the query's own name", u"Q", 0}, {"no key order", u"ID", kNoKeyOrder}};
  // Both reads must give the same text: NAME is the second result column, so "i.NAME DESC" becomes
  // ordinal 2 with DESC. The alias i could not be used there, as it is not visible outside the
  // brackets.
  for (const auto &r : aReads) {
    SCOPED_TRACE(r.pszWhat);
    m_file->CloseAllTables();
    m_driver.ClearLog();
    ASSERT_TRUE(m_file->bExecuteQuery(r.pszName, kMoveFirst, 0, 0, 0, r.nFlags, &m_status))
        << Narrow(ReportOf(m_status));
    EXPECT_EQ(LastText(),
              "SELECT \"ID\",\"NAME\" FROM (SELECT i.ID, i.NAME FROM ITEMS i) KV_SUBQUERY\r\nORDER BY  2  DESC");
  }

  // The count needs no order at all.
  m_file->CloseAllTables();
  // The count comes back as a single column, so column 1 is renamed for it, and the row scripted
  // for COUNT(*) holds the 3 expected below.
  m_driver.SetResultColumn(1, "KVNAVELTRI_NBENR", SQL_INTEGER, 10);
  m_driver.AddResultRowFor("COUNT(*)");
  m_driver.SetRowCell(1, "3");
  m_driver.ClearLog();
  // Starts at -1 so that a call which succeeds without setting it cannot pass for a count.
  int64_t nCount = -1;
  ASSERT_TRUE(m_file->bSeekRead(&nCount, &m_status, 0x10, 0, m_file->pGetCurrentTable(), -1))
      << Narrow(ReportOf(m_status));
  EXPECT_EQ(nCount, 3);
  EXPECT_EQ(LastText(), "SELECT COUNT(*) AS KVNAVELTRI_NBENR FROM (SELECT i.ID, i.NAME FROM ITEMS i) KV_SUBQUERY");
}

TEST_F(QueryTextsTest, AnOrderThatChoosesTheRowsStaysInsideTheBrackets) {
  const struct {
    const char *pszWhat;
    const char16_t *pszText;
    bool bParsedOrder;
    const char *pszInside;  // the bracketed query as sent
  } aCases[] = {
      {"a row limit", u"SELECT TOP 2 i.ID, i.NAME FROM ITEMS i ORDER BY i.NAME DESC", true, "ORDER BY"},
      {"an offset behind it", u"SELECT i.ID, i.NAME FROM ITEMS i ORDER BY i.NAME DESC OFFSET 1 ROWS", true,
       "OFFSET 1 ROWS"},
      {"an order the parse gave no clause for, cut all the same", u"SELECT i.ID, i.NAME FROM ITEMS i ORDER BY i.NAME",
       false, "(SELECT i.ID, i.NAME FROM ITEMS i)"},
  };
  // In the first two cases the order decides which rows come out: over name1 to name3, TOP 2 by
  // NAME DESC keeps 3 and 2, and without the order any two would do. The third limits nothing, so
  // its order is cut although the parse reported none. Its expected piece includes the closing
  // bracket, which proves that nothing follows "ITEMS i".
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    ItemsQuery query(c.pszText, c.bParsedOrder);
    m_driver.ClearLog();
    ASSERT_TRUE(OpenQuery(query)) << Narrow(ReportOf(m_status));
    const std::string sText = LastText();
    const size_t nClose = sText.find(") KV_SUBQUERY");
    ASSERT_NE(nClose, std::string::npos) << sText;
    EXPECT_NE(sText.find(c.pszInside), std::string::npos) << sText;
    EXPECT_LT(sText.find(c.pszInside), nClose) << sText;
    // Compares everything from the bracket to the end of the statement, so a second order behind
    // the key's would be noticed.
    EXPECT_EQ(sText.substr(nClose), ") KV_SUBQUERY\r\nORDER BY  1 ") << "the key's order outside";
    m_file.reset();
  }
}

// ---- Columns by alias inside the query, by the table in writes ----

TEST_F(QueryTextsTest, InsideTheQueryColumnsGoByTheirTablesAliasAndAWriteNamesThemByTheTable) {
  // Both rounds expect identical texts: the alias given with the table is enough, and a name map
  // from the host must not change the outcome.
  for (const bool bHostMaps : {false, true}) {
    SCOPED_TRACE(bHostMaps ? "the host maps ITEMS to i" : "the host maps nothing");
    ItemsQuery query(u"SELECT i.ID, i.NAME FROM ITEMS i");
    if (bHostMaps) query.parsed.query().MapName(u"ITEMS", u"i");
    // Scripted for the seek's condition, so the seek finds ID 2 with the name "two" and the update
    // below has a current record to address.
    m_driver.AddResultRowFor("WHERE \"i\".\"ID\"");
    m_driver.SetRowCell(1, "2");
    m_driver.SetRowCell(2, "two");
    ASSERT_TRUE(OpenQuery(query)) << Narrow(ReportOf(m_status));
    m_driver.ClearLog();
    ASSERT_TRUE(m_file->bSeekByValueSameName(u"ID", Int(2), 1, 1, 0, 0, 1, 0, &m_status))
        << Narrow(ReportOf(m_status));
    // The condition is added before the closing bracket, where i is still a known name; behind it,
    // "i"."ID" could not be bound.
    EXPECT_NE(LastText().find("FROM ITEMS i WHERE \"i\".\"ID\"= 2 )"), std::string::npos) << LastText();

    // Without multiple active results the read must be closed first.
    m_file->CloseAllTables();
    m_driver.AddResultRowFor("UPDATE \"ITEMS\"");
    m_driver.SetRowCell(1, "1");
    CTypedValue name;
    name.SetText(u"renamed");
    // NAME is the one item changed, and so the one in the SET list expected below. Its new value
    // goes as a parameter, the key of the row read, 2, as a literal.
    ASSERT_TRUE(m_file->pGetRecord()->pFindItem(u"NAME")->bWriteValue(name, 0, &m_status));
    m_driver.ClearLog();
    ASSERT_TRUE(m_file->bModifyRecord(0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
    const std::vector<std::string> texts = ExecTexts();
    // Stops before the message below, which indexes the list: it prints the second text when there
    // are several and the first otherwise.
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(bAnyHolds(texts, "UPDATE \"ITEMS\" SET \"ITEMS\".\"NAME\" = ? WHERE \"ITEMS\".\"ID\"= 2 "))
        << texts[texts.size() > 1 ? 1 : 0];
    m_file.reset();
  }
}

// ---- Moving against the key order ----

TEST_F(QueryTextsTest, MovingAgainstTheKeyOrderOfAQueryOverSeveralTablesReadInKeyOrderIsError82) {
  // The three rows vary one condition at a time. A single table may go backwards in key order, and
  // two tables may do so once the key order is waived; two tables with flags 0 are refused.
  const struct {
    const char *pszWhat;
    const char16_t *pszText;
    bool bJoin;
    uint32_t nFlags;
    bool bRefused;
  } aCases[] = {
      {"one table", u"SELECT i.ID, i.NAME FROM ITEMS i", false, 0, false},
      {"two tables in key order", u"SELECT i.ID, k.NAME FROM ITEMS i JOIN KINDS k ON k.ID = i.ID", true, 0, true},
      {"two tables in no key order", u"SELECT i.ID, k.NAME FROM ITEMS i JOIN KINDS k ON k.ID = i.ID", true,
       kNoKeyOrder, false},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    ItemsQuery query(c.pszText, true, c.bJoin);
    ASSERT_TRUE(OpenQuery(query)) << Narrow(ReportOf(m_status));
    m_file->CloseAllTables();
    m_driver.ClearLog();
    // A table of its own for NAME, on no row yet.
    CErrorStatusODBC status;
    // The file was opened by ID but the move is asked for by NAME. In the two-table cases that
    // item belongs to KINDS.
    const bool bDone = m_file->bExecuteQueryByName(u"NAME", kMovePrevious, 1, 0, 0, 0, c.nFlags, &status);
    if (c.bRefused) {
      EXPECT_FALSE(bDone);
      // The number alone could come from elsewhere, so the stamp and the item's name in the report
      // are checked too. The empty log shows that the refusal comes before any statement reaches
      // the driver.
      EXPECT_EQ(status.nGetErrorId(), 82);
      EXPECT_TRUE(bHasStamp(status, kDataFileQueryUnit, 27)) << Narrow(ReportOf(status));
      EXPECT_NE(ReportOf(status).find(u"NAME"), std::u16string::npos) << Narrow(ReportOf(status));
      EXPECT_EQ(ExecTexts().size(), 0u) << "nothing is run";
    } else {
      EXPECT_TRUE(bDone) << Narrow(ReportOf(status));
      EXPECT_NE(status.nGetErrorId(), 82);
    }
    m_file.reset();
  }
}

// ---- What the scripted driver refuses ----

TEST_F(QueryTextsTest, TheScriptedDriverRefusesWhatATSqlServerCannotCompile) {
  // Refused texts stand beside near relatives that must pass. An ORDER BY in brackets is accepted
  // with TOP, with OFFSET or as part of OVER. An alias hides the table's name, so ITEMS.ID fails
  // behind "ITEMS i" but works behind "dbo.ITEMS". Names match without regard to case, and a
  // quoted 'ITEMS.ID' is text, not a column.
  const struct {
    const char16_t *pszText;
    const char *pszRefusal;  // null: accepted
  } aCases[] = {
      {u"SELECT ID FROM (SELECT ID FROM T ORDER BY ID) x", "ORDER BY clause is invalid"},
      {u"SELECT ID FROM T WHERE ID IN (SELECT ID FROM T ORDER BY ID)", "ORDER BY clause is invalid"},
      {u"SELECT ID FROM (SELECT TOP 5 ID FROM T ORDER BY ID) x", nullptr},
      {u"SELECT ID FROM (SELECT ID FROM T ORDER BY ID OFFSET 0 ROWS) x", nullptr},
      {u"SELECT ROW_NUMBER() OVER (ORDER BY ID) FROM T", nullptr},
      {u"SELECT ITEMS.ID FROM ITEMS i", "multi-part identifier \"ITEMS.ID\" could not be bound"},
      {u"SELECT \"ITEMS\".\"ID\" FROM \"ITEMS\" AS \"i\"", "multi-part identifier \"ITEMS.ID\""},
      {u"SELECT x.ID FROM ITEMS", "multi-part identifier \"x.ID\""},
      {u"SELECT I.ID FROM ITEMS i", nullptr},
      {u"SELECT ITEMS.ID FROM dbo.ITEMS", nullptr},
      {u"SELECT s.ID FROM (SELECT ID FROM T) s", nullptr},
      {u"SELECT ID FROM ITEMS i WHERE NAME = 'ITEMS.ID'", nullptr},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszText));
    // A new status for each case keeps the message of one refusal from satisfying the next.
    CErrorStatusODBC status;
    const bool bOpened = OpenRaw(c.pszText, &status);
    if (c.pszRefusal) {
      EXPECT_FALSE(bOpened);
      EXPECT_NE(Narrow(ReportOf(status)).find(c.pszRefusal), std::string::npos) << Narrow(ReportOf(status));
    } else {
      EXPECT_TRUE(bOpened) << Narrow(ReportOf(status));
    }
    m_file.reset();
  }
}

// ---- A raw query's own order, read in no key order ----

TEST_F(QueryTextsTest, ARawQuerysOwnOrderGoesBehindTheBracketsByTheResultsColumns) {
  // Each sort item is turned into the ordinal of its result column with its direction kept, and an
  // ordinal in the text stays as it is: "2 DESC, ID" gives 2 DESC, 1. KIND is not in the result
  // and stands first, so nothing is kept; sorting by the NAME behind it alone would be a different
  // order.
  const struct {
    const char16_t *pszText;
    const char *pszOrder;  // behind the brackets
  } aCases[] = {
      {u"SELECT ID, NAME FROM ITEMS ORDER BY NAME DESC", "\r\nORDER BY  2  DESC"},
      {u"SELECT i.ID, i.NAME FROM ITEMS i ORDER BY i.NAME, [ID] desc", "\r\nORDER BY  2 , 1  DESC"},
      {u"SELECT ID, NAME FROM ITEMS ORDER BY 2 DESC, ID", "\r\nORDER BY  2  DESC, 1 "},
      // What the result's columns cannot carry ends the order kept.
      {u"SELECT ID, NAME FROM ITEMS ORDER BY NAME, LEN(NAME)", "\r\nORDER BY  2 "},
      {u"SELECT ID, NAME FROM ITEMS ORDER BY KIND, NAME", ""},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszText));
    // No clause is reported, so the order can come from the text alone.
    ItemsQuery query(c.pszText, false);
    m_file.reset(new CDataFile(nullptr, m_cnx.get()));
    int32_t bFound = 0;
    int64_t nRows = -1;
    m_driver.ClearLog();
    ASSERT_TRUE(m_file->bOpenFile(&bFound, &nRows, u"Q", query.parsed.query().get(), 4, nullptr, &m_status))
        << Narrow(ReportOf(m_status));
    EXPECT_EQ(LastText(), Narrow(c.pszText)) << "the open reads the text as written, in its own order";
    m_file->CloseAllTables();
    m_driver.ClearLog();
    // ID names a key, yet kNoKeyOrder keeps its order out, which leaves the query's own order as
    // the one to be sent.
    ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, kNoKeyOrder | kForgetCachedRows, &m_status))
        << Narrow(ReportOf(m_status));
    const std::string sText = LastText();
    const size_t nClose = sText.rfind(") KV_SUBQUERY");
    ASSERT_NE(nClose, std::string::npos) << sText;
    // Runs to the end of the statement, so for the KIND case it must stop right at KV_SUBQUERY.
    EXPECT_EQ(sText.substr(nClose), std::string(") KV_SUBQUERY") + c.pszOrder) << sText;
    // The order has to be gone from inside the brackets even where none of it could be carried
    // outside, because the server refuses it there.
    EXPECT_EQ(sText.substr(0, nClose).find("ORDER BY"), std::string::npos) << sText;
    m_file.reset();
  }
}

// The raw counterpart of the limit and offset cases above. The text must stand between the
// brackets unchanged; what follows them is not checked.
TEST_F(QueryTextsTest, ARawQuerysOrderThatChoosesTheRowsStaysInsideTheBrackets) {
  for (const char16_t *pszText : {u"SELECT TOP 2 ID, NAME FROM ITEMS ORDER BY NAME DESC",
                                  u"SELECT ID, NAME FROM ITEMS ORDER BY NAME DESC OFFSET 1 ROWS"}) {
    SCOPED_TRACE(Narrow(pszText));
    ItemsQuery query(pszText, false);
    m_file.reset(new CDataFile(nullptr, m_cnx.get()));
    int32_t bFound = 0;
    int64_t nRows = -1;
    ASSERT_TRUE(m_file->bOpenFile(&bFound, &nRows, u"Q", query.parsed.query().get(), 4, nullptr, &m_status))
        << Narrow(ReportOf(m_status));
    m_file->CloseAllTables();
    m_driver.ClearLog();
    ASSERT_TRUE(m_file->bExecuteQuery(u"ID", kMoveFirst, 0, 0, 0, kNoKeyOrder | kForgetCachedRows, &m_status))
        << Narrow(ReportOf(m_status));
    EXPECT_NE(LastText().find("(" + Narrow(pszText) + ") KV_SUBQUERY"), std::string::npos) << LastText();
    m_file.reset();
  }
}

// ---- The re-read of a record on a query file ----

TEST_F(QueryTextsTest, TheReReadOfARecordOnAQueryFileSelectsFromTheWrappedQuery) {
  ItemsQuery query(u"SELECT i.ID, i.NAME FROM ITEMS i ORDER BY i.NAME DESC");
  ASSERT_TRUE(OpenQuery(query)) << Narrow(ReportOf(m_status));
  m_driver.AddResultRowFor("WHERE \"i\".\"ID\"");
  m_driver.SetRowCell(1, "2");
  m_driver.SetRowCell(2, "two");
  ASSERT_TRUE(m_file->bSeekByValueSameName(u"ID", Int(2), 1, 1, 0, 0, 1, 0, &m_status))
      << Narrow(ReportOf(m_status));
  m_file->CloseAllTables();
  CTypedValue name;
  // The local edit makes the last check meaningful: without a real re-read NAME would still say
  // "edited", and "two" can come only from the scripted row.
  name.SetText(u"edited");
  ASSERT_TRUE(m_file->pGetRecord()->pFindItem(u"NAME")->bWriteValue(name, 0, &m_status));
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bReadRecord(0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  const std::string sText = LastText();
  // Compared whole, so an order left inside or added behind would fail. The row is picked by its
  // key, ID 2, which leaves nothing to sort.
  EXPECT_EQ(sText,
            "SELECT \"ID\",\"NAME\" FROM (SELECT i.ID, i.NAME FROM ITEMS i WHERE \"i\".\"ID\"= 2 ) KV_SUBQUERY")
      << "the result's own columns, the row's condition inside, no order to cut";
  ASSERT_TRUE(m_file->pGetRecord()->pFindItem(u"NAME")->bReadValue(name, 0, &m_status));
  EXPECT_EQ(TextOfValue(name), u"two") << "the server's row";
}

// The same inner query fails bare and passes in brackets with an alias. This guards the other
// tests, where a wrapping that lost its brackets would otherwise go unnoticed by the driver.
TEST_F(QueryTextsTest, TheScriptedDriverRefusesASelectStraightBehindFrom) {
  CErrorStatusODBC status;
  EXPECT_FALSE(OpenRaw(u"SELECT ID FROM SELECT ID FROM T", &status));
  EXPECT_NE(Narrow(ReportOf(status)).find("Incorrect syntax near the keyword 'SELECT'"), std::string::npos)
      << Narrow(ReportOf(status));
  m_file.reset();
  EXPECT_TRUE(OpenRaw(u"SELECT ID FROM (SELECT ID FROM T) x", &status)) << Narrow(ReportOf(status));
}

}  // namespace
}  // namespace rurir::testing
