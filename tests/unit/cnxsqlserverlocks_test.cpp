// The SQL Server connection's DDL type names by server and driver version,
// the table-hint position and lock hints, the lock texts, the MODELOCK
// grammar, and the locks on the scripted driver (transaction check, the row
// lock read to its end, failures with their places).
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "foundation/HashMap.h"
#include "sqlserver/CnxSQLServer.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestDescriptions.h"
#include "support/TestHostErrors.h"

namespace rurir::testing {
namespace {

bool bContains(const std::u16string &text, const char16_t *pszPart) { return text.find(pszPart) != std::u16string::npos; }

// Reaches the fields the versions and the hint come from.
class CVersionedCnx final : public CCnxSQLServer {
 public:
  explicit CVersionedCnx(abi::IHostCnxDesc *pDesc) : CCnxSQLServer(u"cnx", pDesc) {}
  void SetServerMajor(int32_t n) { m_nServerMajor = n; }
  void SetModeLock(const char16_t *psz) { m_sModeLock.Set(psz); }
  // A fresh map with the defaults, then this dialect's names.
  CSqlTypeNameMap *pFreshTypeNames() {
    // The new map starts with the default names and FillSqlTypeNames writes this dialect's over
    // them, by the versions set at that moment. The connection keeps the map, so the returned
    // pointer is good only while the connection lives and until the next call.
    m_pTypeNameMap.reset(new CSqlTypeNameMap);
    FillSqlTypeNames();
    return m_pTypeNameMap.get();
  }
};

// The tests here write the global gnOdbcDriverMajor, which outlives them; the member initializer
// saves it before the test body runs and TearDown puts it back.
class SqlServerTypeNames : public CHostBlockTest {
 protected:
  void TearDown() override {
    gnOdbcDriverMajor = m_nSavedDriverMajor;
    CHostBlockTest::TearDown();
  }
  const int32_t m_nSavedDriverMajor = gnOdbcDriverMajor;
  CFakeCnxDesc m_desc;
};

TEST_F(SqlServerTypeNames, NamesFollowTheServerAndDriverVersions) {
  struct Case {
    int32_t nServer;
    int32_t nDriver;
    int32_t nType;
    const char16_t *pszName;  // null: the default name stays
    // True for a name with a placeholder for a size, as in TIME(%d); the other names are used as
    // they stand.
    bool bFormatSizes;
  };
  // The lower of the two versions decides. With one of them at 8 the names of 8 hold. From 9 on
  // both sides type 18 is VARBINARY(MAX) and types 15 and 30 get names of their own. From 10 on
  // both sides type 11 becomes TIME(%d) and type 24 DATETIME2(3), so server 10 with driver 9 still
  // gives DATETIME for type 24.
  const Case kCases[] = {
      {8, 8, 28, u"INTEGER  IDENTITY ", false},
      {8, 8, 1, u"BIGINT IDENTITY", false},
      {8, 8, 4, u"NUMERIC(3,0)", false},
      {8, 8, 9, u"NUMERIC(5,0)", false},
      {8, 8, 17, u"MONEY", false},
      {8, 8, 18, u"IMAGE", false},
      {8, 8, 11, u"DATETIME", false},
      {8, 8, 24, u"DATETIME", false},
      {8, 8, 34, u"UNIQUEIDENTIFIER", false},
      {8, 8, 36, u"BINARY(32)", false},
      {8, 8, 38, u"VARCHAR(MAX)", false},
      {8, 8, 15, nullptr, false},
      {8, 8, 30, nullptr, false},
      // One of the two at 8 keeps the names of 8.
      {9, 8, 18, u"IMAGE", false},
      {8, 9, 15, nullptr, false},
      {9, 9, 15, u"VARCHAR(MAX)", false},
      {9, 9, 30, u"NVARCHAR(MAX)", false},
      {9, 9, 18, u"VARBINARY(MAX)", false},
      {9, 9, 16, u"IMAGE", false},
      {9, 9, 11, u"DATETIME", false},
      // Server 10 with a driver of 9: the date types stay DATETIME.
      {10, 9, 10, u"DATETIME", false},
      {10, 9, 11, u"DATETIME", false},
      {10, 9, 14, u"DATETIME", false},
      {10, 9, 24, u"DATETIME", false},
      {10, 9, 15, u"VARCHAR(MAX)", false},
      {10, 10, 11, u"TIME(%d)", true},
      {10, 10, 10, u"DATE", false},
      {10, 10, 14, u"DATE", false},
      {10, 10, 24, u"DATETIME2(3)", false},
      {10, 10, 38, u"VARCHAR(MAX)", false},
      {16, 18, 18, u"VARBINARY(MAX)", false},
  };
  for (const Case &c : kCases) {
    // Must come before pFreshTypeNames, which fills the map by both versions; a later change would
    // not alter names already written.
    gnOdbcDriverMajor = c.nDriver;
    RefPtr<CVersionedCnx> cnx(new CVersionedCnx(&m_desc));
    cnx->SetServerMajor(c.nServer);
    CSqlTypeNameMap *pMap = cnx->pFreshTypeNames();
    CSqlTypeNameEntry *pEntry = pMap->pFindEntry(c.nType);
    const std::string what = "server " + std::to_string(c.nServer) + " driver " + std::to_string(c.nDriver) +
                             " type " + std::to_string(c.nType);
    // A null name is checked against a map straight from its constructor: the type must be missing
    // in both maps or carry the same text in both.
    if (c.pszName == nullptr) {
      CSqlTypeNameMap defaults;
      CSqlTypeNameEntry *pDefault = defaults.pFindEntry(c.nType);
      ASSERT_EQ(pEntry == nullptr, pDefault == nullptr) << what;
      if (pEntry) EXPECT_EQ(std::u16string(pEntry->pszGetText()), pDefault->pszGetText()) << what;
      continue;
    }
    ASSERT_NE(pEntry, nullptr) << what;
    EXPECT_EQ(std::u16string(pEntry->pszGetText()), c.pszName) << what;
    EXPECT_EQ(pEntry->bFormatsSizes(), c.bFormatSizes) << what;
  }
}

// Type 24 is rowversion on this server under its default name: a map that
// kept the default after a failed fill would make the wrong column type.
TEST_F(SqlServerTypeNames, MapThatCannotBeFilledIsDroppedWithTheOutOfMemoryError) {
  gnOdbcDriverMajor = 10;
  ColumnPtr pColumn = MakeColumn(u"c", 24, 8);
  // The body answers true when the call got through and false after a failed one, which tells the
  // sweep whether to go on.
  nSweepFaults<ModuleAllocationFaults>([&](auto &run) {
    // A new connection in each run has no filled map yet, so the armed call has to make it from
    // nothing.
    RefPtr<CVersionedCnx> cnx(new CVersionedCnx(&m_desc));
    cnx->SetServerMajor(10);
    CErrorStatus status;
    CTString sOut;
    // Only this call runs with the fault armed; setting up the connection and the repeat below
    // must not fail.
    const bool bDone = run.Armed([&] { return cnx->bGetColumnSqlType(&status, pColumn.get(), sOut); });
    if (bDone) {
      EXPECT_EQ(std::u16string(sOut.pszGet()), u"DATETIME2(3)");
      return true;
    }
    EXPECT_EQ(status.nGetErrorId(), 25193);
    // Either dropped, or kept whole (the formatting failed).
    if (CSqlTypeNameMap *pMap = cnx->pGetTypeNameMap()) {
      CSqlTypeNameEntry *pEntry = pMap->pFindEntry(24);
      EXPECT_TRUE(pEntry && std::u16string(pEntry->pszGetText()) == u"DATETIME2(3)");
    }
    // Made again whole on the next use.
    CTString sAgain;
    EXPECT_TRUE(cnx->bGetColumnSqlType(nullptr, pColumn.get(), sAgain));
    EXPECT_EQ(std::u16string(sAgain.pszGet()), u"DATETIME2(3)");
    return false;
  });
}

TEST(TableHints, PositionOfTheHintInAQuery) {
  struct Case {
    const char16_t *pszQuery;
    const char16_t *pszHead;
    const char16_t *pszTail;
  };
  // The head ends before the blank in front of the keyword and the tail begins with that blank, so
  // head, hint and tail in a row give the changed query. Keywords match in any letter case.
  // Without a match the whole query is the head, and the hint goes to its end.
  const Case kCases[] = {
      {u"SELECT a FROM t ORDER BY a", u"SELECT a FROM t", u" ORDER BY a"},
      {u"SELECT a FROM t WHERE a=1", u"SELECT a FROM t", u" WHERE a=1"},
      // WHERE is tried first, even when ORDER stands earlier.
      {u"SELECT a FROM (SELECT TOP 1 a FROM u ORDER BY a) x WHERE a=1", u"SELECT a FROM (SELECT TOP 1 a FROM u ORDER BY a) x",
       u" WHERE a=1"},
      {u"select a from t group by a having count(*)>1", u"select a from t", u" group by a having count(*)>1"},
      {u"SELECT a FROM t HAVING 1=1", u"SELECT a FROM t", u" HAVING 1=1"},
      {u"SELECT a FROM t COMPUTE SUM(a)", u"SELECT a FROM t", u" COMPUTE SUM(a)"},
      {u"SELECT a FROM t FOR XML AUTO", u"SELECT a FROM t", u" FOR XML AUTO"},
      {u"SELECT a FROM t WhErE a=1", u"SELECT a FROM t", u" WhErE a=1"},
      // Keywords need a blank on both sides.
      {u"SELECT a FROM t\r\nWHERE a=1", u"SELECT a FROM t\r\nWHERE a=1", u""},
      {u"SELECT a FROM t WHERE\ta=1", u"SELECT a FROM t WHERE\ta=1", u""},
      {u"SELECT nowhere FROM t", u"SELECT nowhere FROM t", u""},
      // Non-ASCII letters keep their place.
      {u"SELECT \u00C9t\u00C9 FROM t WHERE 1=1", u"SELECT \u00C9t\u00C9 FROM t", u" WHERE 1=1"},
      {u"", u"", u""},
  };
  for (const Case &c : kCases) {
    CTString sHead(u"old"), sTail(u"old");
    EXPECT_TRUE(FindTableHintPosition(c.pszQuery, sHead, sTail));
    EXPECT_EQ(std::u16string(sHead.pszGet()), c.pszHead) << std::u16string(c.pszQuery).size();
    EXPECT_EQ(std::u16string(sTail.pszGet()), c.pszTail) << std::u16string(c.pszQuery).size();
  }
  CTString sHead, sTail;
  // A null query counts as an empty one: success, with both parts empty.
  EXPECT_TRUE(FindTableHintPosition(nullptr, sHead, sTail));
  EXPECT_TRUE(sHead.bIsEmpty());
  EXPECT_TRUE(sTail.bIsEmpty());
}

// A keyword inside a literal, a name or a comment is no clause of the query.
TEST(TableHints, KeywordsInsideLiteralsNamesAndCommentsAreSkipped) {
  struct Case {
    const char16_t *pszQuery;
    const char16_t *pszHead;  // null: no place for the hint
  };
  const Case kCases[] = {
      {u"SELECT 'a WITH (UPDLOCK)  where b' AS c, d FROM t", u"SELECT 'a WITH (UPDLOCK)  where b' AS c, d FROM t"},
      {u"SELECT 'it''s where x' AS c FROM t WHERE a=1", u"SELECT 'it''s where x' AS c FROM t"},
      {u"SELECT N' order by ' FROM t ORDER BY 1", u"SELECT N' order by ' FROM t"},
      {u"SELECT [a where b] FROM t", u"SELECT [a where b] FROM t"},
      {u"SELECT [a]] where b] FROM t WHERE 1=1", u"SELECT [a]] where b] FROM t"},
      {u"SELECT \"x group y\" FROM t GROUP BY x", u"SELECT \"x group y\" FROM t"},
      {u"SELECT a /* where */ FROM t", u"SELECT a /* where */ FROM t"},
      {u"SELECT a /* /* where */ where */ FROM t WHERE a=1", u"SELECT a /* /* where */ where */ FROM t"},
      {u"SELECT a -- where x\nFROM t", u"SELECT a -- where x\nFROM t"},
      {u"SELECT a FROM t -- note\r\n", u"SELECT a FROM t -- note\r\n"},
      {u"SELECT a-1 FROM t WHERE a=1", u"SELECT a-1 FROM t"},
      // At the end the hint would be commented out or inside a text.
      {u"SELECT a FROM t -- where a=1", nullptr},
      {u"SELECT a FROM t /* open", nullptr},
      {u"SELECT a FROM t /* /* */ still open", nullptr},
      {u"SELECT 'open FROM t WHERE a=1", nullptr},
      {u"SELECT a FROM [open", nullptr},
      {u"SELECT a FROM \"open", nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.pszQuery, c.pszQuery + std::u16string(c.pszQuery).size()));
    CTString sHead, sTail;
    const bool bFound = FindTableHintPosition(c.pszQuery, sHead, sTail);
    EXPECT_EQ(bFound, c.pszHead != nullptr);
    if (!c.pszHead) continue;
    // Head and tail together must give the query unchanged, so that the hint is the one thing
    // added.
    EXPECT_EQ(std::u16string(sHead.pszGet()) + sTail.pszGet(), c.pszQuery);
    EXPECT_EQ(std::u16string(sHead.pszGet()), c.pszHead);
  }
}

TEST_F(SqlServerTypeNames, LockHintsAndLockTexts) {
  struct Case {
    const char16_t *pszModeLock;
    const char16_t *pszTable;
    const char16_t *pszTableLock;
    const char16_t *pszQuery;
    const char16_t *pszRowLock;
  };
  // The row lock is the head, a blank, WITH and the hint in parentheses, a blank, and the tail. As
  // the tail brings its own blank, two stand before ORDER BY. The table lock quotes each part of
  // the name by itself and wraps the hint in WITH and parentheses unless it has parentheses
  // already: INDEX(ix) goes in bare, INDEX=1 is wrapped.
  const Case kCases[] = {
      {u"", u"Orders", u"SELECT * FROM \"Orders\"  WITH (TABLOCKX)", u"SELECT a FROM t ORDER BY a",
       u"SELECT a FROM t WITH (UPDLOCK)  ORDER BY a"},
      {u"", u"dbo.Orders", u"SELECT * FROM \"dbo\".\"Orders\"  WITH (TABLOCKX)", u"SELECT a FROM t",
       u"SELECT a FROM t WITH (UPDLOCK) "},
      {u"", u"my table", u"SELECT * FROM \"my table\"  WITH (TABLOCKX)", u"SELECT a FROM t\r\nWHERE a=1",
       u"SELECT a FROM t\r\nWHERE a=1 WITH (UPDLOCK) "},
      // A name with the delimiter inside stays one identifier.
      {u"", u"a\"b", u"SELECT * FROM \"a\"\"b\"  WITH (TABLOCKX)", u"SELECT a FROM t", u"SELECT a FROM t WITH (UPDLOCK) "},
      // A hint with both parentheses goes in unchanged; the row lock always
      // wraps it.
      {u"WITH (NOLOCK)", u"T", u"SELECT * FROM \"T\" WITH (NOLOCK)", u"SELECT a FROM T WHERE a=1",
       u"SELECT a FROM T WITH (WITH (NOLOCK))  WHERE a=1"},
      {u"HOLDLOCK", u"T", u"SELECT * FROM \"T\"  WITH (HOLDLOCK)", u"SELECT a FROM T", u"SELECT a FROM T WITH (HOLDLOCK) "},
      {u"ROWLOCK, XLOCK", u"T", u"SELECT * FROM \"T\"  WITH (ROWLOCK, XLOCK)", u"SELECT a FROM T",
       u"SELECT a FROM T WITH (ROWLOCK, XLOCK) "},
      {u"INDEX(ix)", u"T", u"SELECT * FROM \"T\" INDEX(ix)", u"SELECT a FROM T", u"SELECT a FROM T WITH (INDEX(ix)) "},
      {u"INDEX=1", u"T", u"SELECT * FROM \"T\"  WITH (INDEX=1)", u"SELECT a FROM T", u"SELECT a FROM T WITH (INDEX=1) "},
  };
  for (const Case &c : kCases) {
    RefPtr<CVersionedCnx> cnx(new CVersionedCnx(&m_desc));
    cnx->SetModeLock(c.pszModeLock);
    // An empty MODELOCK means the defaults, TABLOCKX for a table and UPDLOCK for rows; a given one
    // replaces both.
    const bool bGiven = c.pszModeLock[0] != 0;
    EXPECT_EQ(std::u16string(cnx->pszGetLockHint(true)), bGiven ? c.pszModeLock : u"TABLOCKX");
    EXPECT_EQ(std::u16string(cnx->pszGetLockHint(false)), bGiven ? c.pszModeLock : u"UPDLOCK");
    CErrorStatus status;
    CTString sText;
    ASSERT_TRUE(cnx->bBuildTableLockText(&status, c.pszTable, sText));
    EXPECT_EQ(std::u16string(sText.pszGet()), c.pszTableLock);
    ASSERT_TRUE(cnx->bBuildRowLockText(&status, c.pszQuery, sText));
    EXPECT_EQ(std::u16string(sText.pszGet()), c.pszRowLock);
  }
}

TEST_F(SqlServerTypeNames, ModeLockOutsideTheHintGrammarIsRefused) {
  // The builders can put the value between WITH ( and ), so it must be a hint list and nothing
  // else. NOLOCK) DELETE FROM t WHERE (1=1 would come out with its parentheses balanced, as a hint
  // followed by a second statement. Therefore the words must be known hints, and the commas,
  // parentheses and INDEX arguments must follow the grammar; looking for odd characters alone
  // would let plain words through.
  const char16_t *kaRefused[] = {u"NOLOCK); DROP TABLE x; --", u"NOLOCK'", u"NOLOCK\r\n", u"UPD-LOCK", u"[x]",
                                 u"NOLOCK;",
                                 // Only hint words and their grammar: a statement of plain words is no hint.
                                 u"WITH (TABLOCKX) DELETE FROM VICTIM WHERE (1=1)", u"NOLOCK) DELETE FROM t WHERE (1=1",
                                 u"TABLOCKX DELETE FROM VICTIM", u"NOLOCK, DROP", u"NOLOCK,", u",NOLOCK", u"()",
                                 u"WITH", u"WITH NOLOCK", u"WITH ((NOLOCK))", u"(NOLOCK", u"NOLOCK)", u"(NOLOCK))",
                                 u"INDEX", u"INDEX()", u"INDEX(ix", u"INDEX(ix) x", u"INDEX=", u"INDEX=1x",
                                 u"INDEX=(a,b)", u"INDEX([open)", u"INDEX(a b)", u"NOLOCKS", u"NO LOCK",
                                 u"READCOMMITTED LOCK", u"UPDLOCK2"};
  for (const char16_t *pszModeLock : kaRefused) {
    RefPtr<CVersionedCnx> cnx(new CVersionedCnx(&m_desc));
    cnx->SetModeLock(pszModeLock);
    for (bool bTable : {true, false}) {
      CErrorStatus status;
      // On refusal the output keeps its former text, so a caller must go by the return value.
      CTString sText(u"untouched");
      const bool bBuilt = bTable ? cnx->bBuildTableLockText(&status, u"T", sText)
                                 : cnx->bBuildRowLockText(&status, u"SELECT a FROM T", sText);
      EXPECT_FALSE(bBuilt);
      EXPECT_EQ(std::u16string(sText.pszGet()), u"untouched");
      EXPECT_EQ(status.nGetCurrentErrorId(), kErrorInvalidCnxParameter);
      const std::u16string report = status.pszGetReport();
      EXPECT_TRUE(bContains(report, u"MODELOCK")) << std::string(report.begin(), report.end());
      EXPECT_TRUE(bContains(report, u"IERURIR=102.68"));
    }
  }
  // No MODELOCK at all is valid: the lock then uses its default hint.
  EXPECT_TRUE(bIsTableHintText(nullptr));
  EXPECT_TRUE(bIsTableHintText(u""));
}

TEST(TableHints, ModeLockTakesListsOfKnownHints) {
  // The accepted forms are a bare list, a list in parentheses, and one with WITH before them, in
  // any letter case and with blanks or tabs around the parts. INDEX takes a list of names, numbers
  // and bracketed names in parentheses, or one argument after the equals sign; in [a]]b] the
  // doubled bracket is part of the name.
  for (const char16_t *psz :
       {u"NOLOCK", u"nolock", u"WITH (NOLOCK, INDEX=2)", u"with(nolock)", u"(UPDLOCK, ROWLOCK)", u"ROWLOCK,XLOCK",
        u" \tHOLDLOCK\t ", u"INDEX(ix_a, 2, [my index], [a]]b])", u"INDEX = (ix)", u"INDEX (ix), NOLOCK",
        u"WITH ( TABLOCK , HOLDLOCK )", u"READCOMMITTEDLOCK", u"READPAST, UPDLOCK", u"SERIALIZABLE", u"NOWAIT",
        u"PAGLOCK", u"TABLOCKX", u"SNAPSHOT", u"FORCESEEK", u"FORCESCAN", u"NOEXPAND", u"REPEATABLEREAD",
        u"READUNCOMMITTED", u"READCOMMITTED"}) {
    EXPECT_TRUE(bIsTableHintText(psz)) << std::string(psz, psz + std::u16string(psz).size());
  }
}

TEST_F(SqlServerTypeNames, RowLockWithNoPlaceForItsHintIsRefused) {
  RefPtr<CVersionedCnx> cnx(new CVersionedCnx(&m_desc));
  // Both queries end inside a comment, so a hint put at the end would be commented out and the
  // SELECT would run without its lock. The text is not built at all then, and the report carries
  // the query itself.
  for (const char16_t *pszQuery : {u"SELECT a FROM T -- all", u"SELECT a FROM T /* open"}) {
    CErrorStatus status;
    CTString sText(u"untouched");
    EXPECT_FALSE(cnx->bBuildRowLockText(&status, pszQuery, sText));
    EXPECT_EQ(std::u16string(sText.pszGet()), u"untouched");
    EXPECT_EQ(status.nGetCurrentErrorId(), kErrorInvalidSqlText);
    const std::u16string report = status.pszGetReport();
    EXPECT_TRUE(bContains(report, pszQuery)) << std::string(report.begin(), report.end());
    EXPECT_TRUE(bContains(report, u"IERURIR=102.75"));
  }
}

// ---- On the scripted driver -------------------------------------------------------

using SqlServerLocks = CSqlServerCnxTest;

TEST_F(SqlServerLocks, LocksNeedAnActiveTransaction) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  ASSERT_TRUE(cnx->bIsConnected());
  m_driver.ClearLog();
  struct Case {
    bool bTable;
    const char16_t *pszPlace;
  };
  // Table and row locks report the same error from different places, so the place tells which of
  // the two was refused.
  for (const Case &c : {Case{true, u"IERURIR=102.53"}, Case{false, u"IERURIR=102.55"}}) {
    CErrorStatusODBC status;
    const bool bLocked = c.bTable ? cnx->bLockTable(&status, u"T") : cnx->bLockQueryRows(&status, u"SELECT a FROM T");
    EXPECT_FALSE(bLocked);
    EXPECT_EQ(status.nGetCurrentErrorId(), kErrorLockWithoutTransaction);
    EXPECT_TRUE(bContains(Report(status), c.pszPlace));
  }
  // The transaction is checked before any statement is sent; outside one, SQL Server would drop
  // the lock when the statement ends.
  EXPECT_TRUE(ExecTexts().empty());
  Forget(cnx);
}

TEST_F(SqlServerLocks, RowLockReadsItsResultToTheEndInsideTheTransaction) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  ASSERT_TRUE(cnx->bBeginTransaction(&m_status, u"t"));
  m_driver.ClearLog();
  m_driver.SetResultColumn(1, "a", SQL_INTEGER, 10);
  for (const char *pszValue : {"1", "2"}) {
    m_driver.AddResultRow();
    m_driver.SetRowCell(1, pszValue);
  }
  EXPECT_TRUE(cnx->bLockRecords(&m_status, u"SELECT a FROM t WHERE a > 1 ORDER BY a"));
  EXPECT_EQ(ExecTexts(), std::vector<std::string>{"SELECT a FROM t WITH (UPDLOCK)  WHERE a > 1 ORDER BY a"});
  // Two rows and the end: the lock covers every row of the query.
  EXPECT_EQ(m_driver.Log("SQLFetch").size(), 3u);
  // The statement is freed while the transaction stays open: the locks belong to the transaction,
  // not to the statement that took them.
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
  ASSERT_TRUE(cnx->bRollbackTransaction(&m_status, u"t"));
  Forget(cnx);
}

TEST_F(SqlServerLocks, TableLockRunsItsHintInsideTheTransaction) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  ASSERT_TRUE(cnx->bBeginTransaction(&m_status, u"t"));
  m_driver.ClearLog();
  EXPECT_TRUE(cnx->bLockTable(&m_status, u"dbo.Orders"));
  // The name is split at the point and each part quoted by itself; quoted as a whole it would name
  // one table called dbo.Orders.
  EXPECT_EQ(ExecTexts(), std::vector<std::string>{"SELECT * FROM \"dbo\".\"Orders\"  WITH (TABLOCKX)"});
  // The lock is taken before the first row: nothing is fetched.
  EXPECT_TRUE(m_driver.Log("SQLFetch").empty());
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
  ASSERT_TRUE(cnx->bRollbackTransaction(&m_status, u"t"));
  Forget(cnx);
}

TEST_F(SqlServerLocks, RowLockFailuresCarryTheirPlaces) {
  struct Case {
    const char *pszWhat;
    const char *pszFunction;
    // True makes the driver throw in the call instead of answering SQL_ERROR; the lock must turn
    // that into a false result with an error of its own.
    bool bThrow;
    int32_t nError;
    const char16_t *pszPlace;
  };
  const Case kCases[] = {
      {"the SELECT fails", "SQLExecute", false, 22, u"IERURIR=103.2"},
      {"a fetch fails", "SQLFetch", false, 22, u"IERURIR=103.5"},
      {"the driver faults in the fetch", "SQLFetch", true, 740101, u"IERURIR=103.16"},
  };
  for (const Case &c : kCases) {
    // Each case starts from a driver without the scripted answers, handles or faults of the one
    // before.
    RestartDriver();
    RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
    CErrorStatusODBC status;
    // The transaction begins before the failure is armed, so the failure can hit only the lock;
    // without a transaction the lock would be refused before it reached the driver.
    ASSERT_TRUE(cnx->bBeginTransaction(&status, u"t")) << c.pszWhat;
    m_driver.SetResultColumn(1, "a", SQL_INTEGER, 10);
    m_driver.AddResultRow();
    m_driver.SetRowCell(1, "1");
    if (c.bThrow)
      m_driver.ThrowOnCall(c.pszFunction, 1);
    else
      m_driver.SetReturn(c.pszFunction, SQL_ERROR, 1);
    EXPECT_FALSE(cnx->bLockQueryRows(&status, u"SELECT a FROM T")) << c.pszWhat;
    EXPECT_EQ(status.nGetCurrentErrorId(), c.nError) << c.pszWhat;
    EXPECT_TRUE(bContains(Report(status), c.pszPlace)) << c.pszWhat;
    // An ordinary failure must still free the statement. After a fault it is left allocated, so
    // the count is not checked then.
    if (!c.bThrow) EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0) << c.pszWhat;
    // Only a driver that did not fault is called again, here to end the transaction.
    if (!c.bThrow) cnx->bRollbackTransaction(&m_status, u"t");
    Forget(cnx);
    // After a fault nothing is released any more; the scripted driver is reset.
    if (c.bThrow) m_driver.Reset();
  }
}

}  // namespace
}  // namespace rurir::testing
