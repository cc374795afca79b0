// The SQL table object on the scripted driver: moves first, last, next,
// previous and by count over a few hundred rows by a unique and by a
// composite key, in both directions, through the statement and through the
// row cache; counts; another table's write kept in the cache; filters and
// seeks; statement life and its errors; clones under allocation failures;
// a batch's next results (row counts ahead of rows) through the statement and
// through pExecuteSql.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"
#include "host/SQLFunctions.h"
#include "sqlserver/CnxSQLServer.h"
#include "support/AnnouncingFile.h"
#include "support/BaseTableServices.h"
#include "support/TestHostErrors.h"
#include "support/DriverFaultSweep.h"
#include "support/ErrorStamp.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// Row count of the larger tests. The unique-key table gets IDs 1 to 300. The composite-key table
// gets A from 0 to 29 and B from 0 to 9, so that no pair (A, B) occurs twice. Expected values are
// derived from this constant.
constexpr int kRows = 300;

// A data file whose reads the test answers: the SELECT the count runs, the
// counting reads of positions and the read a position asks for.
class CScriptedFile final : public CDataFile {
 public:
  using CDataFile::CDataFile;
  bool bBuildSelectStatement(CStatementText *pText, CTableSQL *, const char16_t *pszKeyName, int32_t, uint32_t nFlags,
                             int64_t *, CErrorStatus *) override {
    m_sKeyAsked = pszKeyName ? pszKeyName : u"<none>";
    m_nSelectFlags = nFlags;
    pText->AppendText(m_sSelect.c_str());
    pText->SetStatementKind(1);
    return true;
  }
  // Runs nothing on the driver: a read with kMovePrevious answers m_nBefore, and another move
  // answers m_nRows. A test sets m_nRows to choose the total that a position is measured against.
  bool bSeekRead(int64_t *pnCount, CErrorStatus *, uint32_t, uint32_t, CTableSQL *, int32_t nMove) override {
    *pnCount = nMove == kMovePrevious ? m_nBefore : m_nRows;
    return true;
  }
  // Records the requested read and reports success without moving a row. bSetPosition ends here,
  // so the test can check the row it computed without the scripted result having to hold that many
  // rows.
  bool bExecuteQueryByName(const char16_t *, int32_t nMove, int64_t nCount, int32_t nCommit, int32_t, intptr_t,
                           uint32_t nFlags, CErrorStatus *) override {
    m_nMoveAsked = nMove;
    m_nCountAsked = nCount;
    m_nCommitAsked = nCommit;
    m_nFlagsAsked = nFlags;
    return true;
  }
  std::u16string m_sSelect = u"SELECT ID, NAME FROM T";
  std::u16string m_sKeyAsked;
  uint32_t m_nSelectFlags = 0;
  int64_t m_nRows = 0;
  int64_t m_nBefore = 0;
  // The move, count and commit start at -1, so a field that was never written cannot pass for a
  // recorded value of 0.
  int32_t m_nMoveAsked = -1;
  int64_t m_nCountAsked = -1;
  int32_t m_nCommitAsked = -1;
  uint32_t m_nFlagsAsked = 0;
};

// If the value yields no integer and n is left untouched, the result is -1, which is not an ID or
// key part in the scripted rows.
int32_t IntOf(const CTypedValue &v) {
  int32_t n = -1;
  v.nGetInt4(&n);
  return n;
}

class TableSqlTest : public CSqlServerCnxTest {
 protected:
  // The base fixture comes first because the services are built on its m_pDriver. The services
  // must exist before a test calls MakeFile or Text, which both create their objects through
  // pGetDriverServices.
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_pServices = new CBaseTableServices(m_pDriver);
    m_cnx = Opened(m_desc);
  }
  // Releases users before what they use: the table works on the file, and the file was built from
  // raw pointers to the description and the connection. The services that made the table go after
  // it, and the base fixture is torn down last.
  void TearDown() override {
    m_table.reset();
    m_file.reset();
    m_desc2.reset();
    Forget(m_cnx);
    delete m_pServices;
    m_pServices = nullptr;
    CSqlServerCnxTest::TearDown();
  }
  // The unique-key table and its rows: ID 1..n in order, NAME "name<ID>".
  void UniqueKeyTable(int nRows = kRows) {
    // The description, the scripted SELECT and the driver's result columns must agree in order:
    // item 0 of the record is ID, which is result column 1, and item 1 is NAME, which is column 2.
    m_desc2 = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"T");
    MakeFile();
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    // SetRowCell names a column but no row, so it fills the row that AddResultRow has just
    // appended. The row has to be added before its cells are set.
    for (int i = 1; i <= nRows; ++i) {
      m_driver.AddResultRow();
      const std::string id = std::to_string(i);
      const std::string name = "name" + id;
      m_driver.SetRowCell(1, id.c_str());
      m_driver.SetRowCell(2, name.c_str());
    }
  }
  // The composite-key table (A, B, key AB over both): A = i / 10, B = i % 10.
  void CompositeKeyTable(int nRows = kRows) {
    // The key is added before MakeFile because the file and its record are built from this
    // description. A alone repeats ten times, so tests also compare B: row 120 is A 12, B 0, and
    // row 121 is A 12, B 1.
    m_desc2 = MakeLaidOutTable({{u"A", kColInt32, 4}, {u"B", kColInt32, 4}}, u"T");
    AddCompositeKey(*m_desc2, u"AB", {u"A", u"B"});
    MakeFile();
    m_file->m_sSelect = u"SELECT A, B FROM T";
    m_driver.SetResultColumn(1, "A", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "B", SQL_INTEGER, 10);
    for (int i = 0; i < nRows; ++i) {
      m_driver.AddResultRow();
      m_driver.SetRowCell(1, std::to_string(i / 10).c_str());
      m_driver.SetRowCell(2, std::to_string(i % 10).c_str());
    }
  }
  void MakeFile() {
    m_file.reset(new CScriptedFile(m_desc2.get(), m_cnx.get()));
    // The record has to exist before the table is made, since the table takes over the file's
    // record instead of creating its own. Tests rely on this when they read values through m_file
    // after moving m_table.
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    m_table.reset(pGetDriverServices()->pNewTableSQL(m_file.get(), nullptr));
    ASSERT_NE(m_table, nullptr);
    ASSERT_TRUE(m_table->bIsUsable());
  }
  // Kind 1 makes the text executable. The reverse flag does not change the SQL words or the
  // scripted rows; it tells the table that the rows arrive against the key order, which changes
  // how host moves are translated.
  RefPtr<CStatementText> Text(const char16_t *psz, bool bReverse = false) {
    RefPtr<CStatementText> text(pGetDriverServices()->pNewStatementText(m_cnx.get()));
    text->AppendText(psz);
    text->SetStatementKind(1);
    text->SetReverseOrder(bReverse);
    return text;
  }
  // Runs the table's SELECT (reversed: the server reads the key backwards).
  void Run(bool bCache, bool bReverse = false) {
    RefPtr<CStatementText> text = Text(m_file->m_sSelect.c_str(), bReverse);
    ASSERT_TRUE(m_table->bRunText(text.get(), 0, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    // The cache is switched on after the execution but before the first move, so the rows that the
    // statement hands over can go into it from the first one on.
    if (bCache) m_table->EnableRowCache(true);
  }
  // Moves; the first item's value (-1 at the end).
  int32_t Move(int32_t nMove, int64_t nCount = 1) {
    // Running off either end is a successful move that leaves the table at its end, so success is
    // checked first and the end is then returned as -1. The value comes from the file's record,
    // into which the move put the row.
    EXPECT_TRUE(m_table->bMoveTo(nMove, 0, nCount, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    if (m_table->bAtEnd()) return -1;
    CTypedValue value;
    EXPECT_TRUE(m_file->pGetRecord()->pGetItem(0)->bGetValue(value, &m_status));
    return IntOf(value);
  }
  // Reads another item of the row the last Move landed on, without moving. Composite-key tests
  // call it for B after Move has returned A.
  int32_t ItemValue(int n) {
    CTypedValue value;
    EXPECT_TRUE(m_file->pGetRecord()->pGetItem(n)->bGetValue(value, &m_status));
    return IntOf(value);
  }
  // Counts the SQLFetch calls logged since the last ClearLog, so a test clears the log before it
  // relies on absolute numbers.
  long nFetches() { return static_cast<long>(m_driver.Log("SQLFetch").size()); }

  // Owned by the fixture through a plain pointer: created in SetUp and deleted in TearDown, after
  // the objects made through it are gone.
  CBaseTableServices *m_pServices = nullptr;
  RefPtr<CCnxSQLServer> m_cnx;
  RefPtr<CTableDesc> m_desc2;
  RefPtr<CScriptedFile> m_file;
  TableSQLPtr m_table;
};

// ---- Construction and statement life ----

TEST_F(TableSqlTest, ConstructionTakesTheFilesRecordDescriptionAndAStatement) {
  UniqueKeyTable(1);
  EXPECT_EQ(m_table->pGetDataFile(), m_file.get());
  EXPECT_EQ(m_table->pGetRecord(), m_file->pGetRecord());
  EXPECT_EQ(m_table->pGetDesc(), m_file->pGetDesc());
  EXPECT_NE(m_table->pGetStatement(), nullptr);
  EXPECT_EQ(m_table->nGetMode(), 1);
  // A table that has read nothing already counts as at its end, with row number -1. Being at the
  // end therefore does not prove that a result was read through.
  EXPECT_TRUE(m_table->bAtEnd());
  EXPECT_EQ(m_table->nGetRowNumber(), -1);
  EXPECT_EQ(m_table->nGetRegistrationSlot(), -1);
  EXPECT_TRUE(m_table->bIsCompleteAnswer());
  EXPECT_EQ(m_table->nGetOrderCompletion(), 3);

  TableSQLPtr bare(new CTableSQL);
  EXPECT_EQ(bare->pGetStatement(), nullptr) << "a table made for a clone has no statement until the copy";
  EXPECT_FALSE(bare->bIsUsable());
}

TEST_F(TableSqlTest, RequeryOnAnEmptyTextRunsNothingAndCloseForgetsTheText) {
  UniqueKeyTable(1);
  // Clearing the log here keeps the calls of the setup out of the check that the requery reaches
  // neither prepare nor execute.
  m_driver.ClearLog();
  RefPtr<CStatementText> empty(pGetDriverServices()->pNewStatementText(m_cnx.get()));
  m_table->SetStatementText(empty.get());
  EXPECT_TRUE(m_table->bRequery(0, 0, &m_status));
  EXPECT_TRUE(m_driver.Log("SQLPrepareW").empty() && m_driver.Log("SQLExecute").empty()) << "no server call";
  Run(false);
  EXPECT_EQ(Move(kMoveFirst), 1);
  m_table->Close();
  EXPECT_EQ(m_table->pGetStatementText(), nullptr);
  EXPECT_FALSE(m_table->bOnRow());
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0) << "closing frees the statement's handle";
}

TEST_F(TableSqlTest, ExecutePreparedWithoutStatementTextIsError2AtPlace4_5) {
  UniqueKeyTable(1);
  m_driver.ClearLog();
  // No statement text at all, and a text of kind 0: both refused, nothing run.
  EXPECT_FALSE(m_table->bExecutePrepared(0, false, 0, &m_status));
  EXPECT_TRUE(bHasStamp(m_status, kTableSqlUnit, kPlaceTableNoStatement)) << Narrow(ReportOf(m_status));
  m_status.Reset();
  // This text has words but is never given a kind, so it stays at kind 0. The refusal must depend
  // on the kind and not on whether the text is empty.
  RefPtr<CStatementText> text(pGetDriverServices()->pNewStatementText(m_cnx.get()));
  text->AppendText(u"SELECT 1");
  m_table->SetStatementText(text.get());
  EXPECT_FALSE(m_table->bExecutePrepared(0, false, 0, &m_status));
  EXPECT_TRUE(bHasStamp(m_status, kTableSqlUnit, kPlaceTableNoStatement));
  EXPECT_TRUE(m_driver.Log("SQLExecute").empty()) << m_driver.Log("SQLExecute").size();
}

TEST_F(TableSqlTest, AFailedExecutionCarriesTheStatementDump) {
  UniqueKeyTable(1);
  m_driver.SetReturn("SQLExecute", SQL_ERROR);
  m_driver.AddReturnDiag("SQLExecute", "42S02", 208, "Invalid object name 'T'.");
  RefPtr<CStatementText> text = Text(u"SELECT ID, NAME FROM T");
  EXPECT_FALSE(m_table->bRunText(text.get(), 0, 0, nullptr, &m_status));
  // The scripted driver message names only the object T. Finding the whole SELECT in the report
  // shows that the text of the failed statement was added to what the driver said.
  EXPECT_NE(ReportOf(m_status).find(u"SELECT ID, NAME FROM T"), std::u16string::npos) << Narrow(ReportOf(m_status));
}

TEST_F(TableSqlTest, AStatementKindOutsideTheListIsRefused) {
  UniqueKeyTable(1);
  m_status.Reset();
  RefPtr<CStatementText> text(pGetDriverServices()->pNewStatementText(m_cnx.get()));
  // An unknown kind is refused by the return value alone and the status stays empty. A caller that
  // looked only at the status would miss the refusal.
  EXPECT_FALSE(m_table->bBuildStatementOfKind(7, text.get(), 0, &m_status));
  EXPECT_TRUE(m_status.bIsEmpty()) << Narrow(ReportOf(m_status));
}

// ---- Moves through the statement (no cache) ----

TEST_F(TableSqlTest, WithoutCacheEveryMoveIsForwardFetchesAndACountStepsTheCount) {
  UniqueKeyTable();
  Run(false);
  EXPECT_EQ(Move(kMoveFirst), 1);
  // The loop reads IDs 2 to 300 one fetch at a time. The move after it finds no row, which counts
  // as a success with the end flag set and the found flag cleared.
  for (int i = 2; i <= kRows; ++i) ASSERT_EQ(Move(kMoveNext), i);
  EXPECT_EQ(Move(kMoveNext), -1);
  EXPECT_FALSE(m_table->bFound());
  EXPECT_TRUE(m_table->bAtEnd());

  // A count is as many fetches; previous is a fetch forward too.
  Run(false);
  EXPECT_EQ(Move(kMoveFirst, 5), 5) << "a move by 5 lands on row 5, not row 1";
  // Row numbers count from 0 while IDs count from 1. Row 5 plus 10 is ID 15; the previous move
  // then fetches one more row, ID 16, whose row number is 15. A forward-only statement cannot step
  // back, so going back needs the row cache.
  EXPECT_EQ(Move(kMoveNext, 10), 15);
  EXPECT_EQ(Move(kMovePrevious), 16);
  EXPECT_EQ(m_table->nGetRowNumber(), 15);
  EXPECT_EQ(Move(kMoveNext, 1000), -1) << "past the end";
}

TEST_F(TableSqlTest, ReverseOrderSwapsTheMovesOnTheStatement) {
  UniqueKeyTable(3);
  Run(false, true);
  // The driver still delivers 1, 2, 3. With the reverse flag the first fetched row is the host's
  // last one, so kMoveLast needs a single fetch and kMovePrevious goes on to the second row.
  EXPECT_EQ(Move(kMoveLast), 1);
  // nGetLastMove gives the move after translation, not the one the caller asked for. Code that
  // compares it with the caller's move must allow for reversed reads.
  EXPECT_EQ(m_table->nGetLastMove(), kMoveFirst) << "last on a reversed read is first";
  EXPECT_EQ(Move(kMovePrevious), 2);
  EXPECT_EQ(m_table->nGetLastMove(), kMoveNext);
}

TEST_F(TableSqlTest, CompositeKeyRowsFetchTheirPartsBothWays) {
  CompositeKeyTable();
  for (bool bReverse : {false, true}) {
    SCOPED_TRACE(bReverse ? "reversed" : "forward");
    Run(false, bReverse);
    // Both passes expect the same ascending rows, because the script does not change with the
    // flag. Only the names of the moves swap: last and previous walk a reversed read as first and
    // next walk a forward one.
    const int32_t nStart = bReverse ? kMoveLast : kMoveFirst;
    const int32_t nStep = bReverse ? kMovePrevious : kMoveNext;
    ASSERT_EQ(Move(nStart), 0);
    for (int i = 1; i < kRows; ++i) {
      ASSERT_EQ(Move(nStep), i / 10);
      ASSERT_EQ(ItemValue(1), i % 10);
    }
    EXPECT_EQ(Move(nStep), -1);
  }
}

// ---- Moves through the cache ----

TEST_F(TableSqlTest, CacheMovesFetchOnlyWhatTheyNeedAndRevisitRowsFromMemory) {
  UniqueKeyTable();
  Run(true);
  m_driver.ClearLog();
  EXPECT_EQ(Move(kMoveFirst), 1);
  EXPECT_EQ(nFetches(), 1);
  EXPECT_EQ(Move(kMoveNext), 2);
  EXPECT_EQ(nFetches(), 2) << "next after the last cached row fetches exactly one";
  EXPECT_EQ(m_table->pGetRowCache()->nGetRowCount(), 2);
  EXPECT_EQ(Move(kMovePrevious), 1);
  EXPECT_EQ(nFetches(), 2) << "a cached row costs no fetch";
  // From row 1, 50 steps lead to row 51. Rows 1 and 2 are already cached, so 49 more are fetched
  // and the cache ends with 51 rows. The move back by 40 then lands on 51 - 40 = 11 from memory.
  EXPECT_EQ(Move(kMoveNext, 50), 51);
  EXPECT_EQ(m_table->pGetRowCache()->nGetRowCount(), 51);
  EXPECT_EQ(Move(kMovePrevious, 40), 11);
  EXPECT_EQ(Move(kMoveFirst, 7), 7) << "first by 7: the 7th row";

  EXPECT_EQ(Move(kMoveLast), kRows) << "last fetches every remaining row";
  // The end of the result is known only once the statement has no more rows, so moving to the last
  // row is what marks the cache complete. From then on the fetch count must not rise.
  EXPECT_NE(m_table->pGetRowCache()->nGetFlags() & kCacheComplete, 0);
  EXPECT_EQ(m_table->pGetRowCache()->nGetRowCount(), kRows);
  const long nAfterLast = nFetches();
  // Walks back from ID 299 to ID 1, then one step further, which reports the end. The following
  // move by 3 counts from the first row, so it gives 1 + 3 = 4 and not 3.
  for (int i = kRows - 1; i >= 1; --i) ASSERT_EQ(Move(kMovePrevious), i);
  EXPECT_EQ(Move(kMovePrevious), -1);
  EXPECT_EQ(Move(kMoveNext, 3), 4) << "a move past the first row leaves the table on it";
  EXPECT_EQ(nFetches(), nAfterLast) << "a complete cache serves every move";
  EXPECT_EQ(Move(kMoveNext, 1000), -1);
}

// On a reversed read the server's rows come backwards: the host's first is
// the statement's last row.
TEST_F(TableSqlTest, CacheMovesInBothDirectionsByAUniqueKey) {
  UniqueKeyTable();
  for (bool bReverse : {false, true}) {
    SCOPED_TRACE(bReverse ? "reversed" : "forward");
    Run(true, bReverse);
    EXPECT_EQ(Move(kMoveLast), bReverse ? 1 : kRows);
    EXPECT_EQ(Move(kMoveFirst), bReverse ? kRows : 1);
    // Forward, 25 steps from ID 1 give 26 and one step back gives 25. Reversed, the host's first
    // row is ID 300, so 25 steps give 275 and one step back gives 276.
    EXPECT_EQ(Move(kMoveNext, 25), bReverse ? kRows - 25 : 26);
    EXPECT_EQ(Move(kMovePrevious), bReverse ? kRows - 24 : 25);
  }
}

TEST_F(TableSqlTest, CacheMovesInBothDirectionsByACompositeKey) {
  CompositeKeyTable();
  for (bool bReverse : {false, true}) {
    SCOPED_TRACE(bReverse ? "reversed" : "forward");
    Run(true, bReverse);
    // The last scripted row is 299, which is A 29, B 9. A move of 25 from the host's first row
    // lands on row 25 (A 2, B 5) when forward, and on row 299 - 25 = 274 (A 27, B 4) when
    // reversed.
    const int nLast = kRows - 1;
    EXPECT_EQ(Move(kMoveLast), bReverse ? 0 : nLast / 10);
    EXPECT_EQ(ItemValue(1), bReverse ? 0 : nLast % 10);
    EXPECT_EQ(Move(kMoveFirst), bReverse ? nLast / 10 : 0);
    const int nRow = bReverse ? nLast - 25 : 25;
    EXPECT_EQ(Move(kMoveNext, 25), nRow / 10);
    EXPECT_EQ(ItemValue(1), nRow % 10);
  }
}

// ---- Counts ----

TEST_F(TableSqlTest, CountRowsMovesThroughTheUnorderedSelect) {
  UniqueKeyTable(37);
  int64_t nCount = -1;
  ASSERT_TRUE(m_table->bCountRows(&nCount, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(nCount, 37);
  // The count asks the file for a SELECT with no key and with the flag that drops the key order.
  // The number of rows does not depend on their order.
  EXPECT_EQ(m_file->m_sKeyAsked, u"<none>");
  EXPECT_NE(m_file->m_nSelectFlags & kSelectWithoutKeyOrder, 0u);

}

TEST_F(TableSqlTest, CountingAnEmptyResultGivesZeroWithoutError) {
  UniqueKeyTable(0);
  int64_t nCount = -1;
  ASSERT_TRUE(m_table->bCountRows(&nCount, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  // Zero is a real answer here and must stay distinct from -1, which a failed count stores.
  EXPECT_EQ(nCount, 0);
}

TEST_F(TableSqlTest, CountRowsFailsWithTheMovesErrorNotAShortCount) {
  UniqueKeyTable(10);
  m_driver.SetReturn("SQLFetch", SQL_ERROR, 1);
  m_driver.AddReturnDiag("SQLFetch", "08S01", 0, "link lost");
  int64_t nCount = 99;
  EXPECT_FALSE(m_table->bCountRows(&nCount, 0, 0, &m_status));
  // The count started at 99, so -1 shows that a failure overwrites the caller's variable. Neither
  // the old value nor the number of rows read before the error can be taken for a result.
  EXPECT_EQ(nCount, -1);
  EXPECT_NE(ReportOf(m_status).find(u"link lost"), std::u16string::npos) << Narrow(ReportOf(m_status));
}

TEST_F(TableSqlTest, CachedRowCountOnlyFromACompleteCacheUnderTheSameFilter) {
  UniqueKeyTable(20);
  Run(true);
  int64_t nCount = -1;
  // The cached count is given out only when the cache is complete, the caller passes
  // kReadCountsCache, and the last read carried that flag too. The steps below leave out one
  // condition at a time: first the complete cache, then the caller's flag, then the read's flag.
  m_table->SetLastFlags(kReadCountsCache);
  EXPECT_FALSE(m_table->bGetCachedRowCount(&nCount, kReadCountsCache, 0)) << "cache not complete";
  Move(kMoveLast);
  EXPECT_FALSE(m_table->bGetCachedRowCount(&nCount, 0, 0)) << "the caller did not ask for 0x4000";
  ASSERT_TRUE(m_table->bGetCachedRowCount(&nCount, kReadCountsCache, 0));
  EXPECT_EQ(nCount, 20);
  m_table->SetLastFlags(0);
  EXPECT_FALSE(m_table->bGetCachedRowCount(&nCount, kReadCountsCache, 0)) << "the read did not count";
}

TEST_F(TableSqlTest, PositionsInThousandthsRoundUpIn64Bits) {
  // The position is 1000 x value / rows, rounded up: 1 of 3 is 333.3 and becomes 334, 2 of 3 is
  // 666.7 and becomes 667, and 1 of 1001 is just under 1 and becomes 1. A row that exists thus
  // never gets position 0.
  const struct {
    int64_t nValue, nRows, nPerThousand;
  } aCases[] = {
      {1, 3, 334}, {3, 3, 1000}, {2, 3, 667}, {1, 1000, 1}, {1, 1001, 1},
      // 1000 x v past 32 bits.
      {3000000, 4000000, 750}, {4000000000LL, 4000000000LL, 1000},
  };
  for (const auto &c : aCases) EXPECT_EQ(nPerThousandOf(c.nValue, c.nRows), c.nPerThousand) << c.nValue << "/" << c.nRows;
  // The way back is per-thousand x rows / 1000: 500 of 10 rows is row 5. For 1 of 10 rows the
  // result is 0.01, which would be no row at all, so the first row is used instead.
  EXPECT_EQ(nRowOfPerThousand(500, 10), 5);
  EXPECT_EQ(nRowOfPerThousand(1, 10), 1) << "0 is raised to 1";
  EXPECT_EQ(nRowOfPerThousand(999, 4000000000LL), 3996000000LL);

  UniqueKeyTable(3);
  Run(false);
  Move(kMoveFirst);
  // The file now answers 3 rows in total. The table stands on row number 0, which counts as the
  // first row, so the position is that of 1 of 3.
  m_file->m_nRows = 3;
  int32_t nPerThousand = 0;
  ASSERT_EQ(m_table->nGetPosition(&nPerThousand, 0, &m_status), 1);
  EXPECT_EQ(nPerThousand, 334) << "row index 0 of 3";
  Move(kMoveNext);
  Move(kMoveNext);
  // Two moves on, the row number is 2, so the position is that of 3 of 3, the full 1000. m_nBefore
  // has stayed 0, so the progress comes from the table's own row number.
  ASSERT_EQ(m_table->nGetPosition(&nPerThousand, 0, &m_status), 1);
  EXPECT_EQ(nPerThousand, 1000);

  m_file->m_nRows = 10;
  // Position 500 of 10 rows becomes row 5, which is asked for as a move to the first row with
  // count 5. The caller's flag 0x8 must survive next to the added kReadByPosition.
  ASSERT_TRUE(m_table->bSetPosition(500, 0, 0, 0x8, &m_status));
  EXPECT_EQ(m_file->m_nMoveAsked, kMoveFirst);
  EXPECT_EQ(m_file->m_nCountAsked, 5);
  EXPECT_EQ(m_file->m_nCommitAsked, 1);
  EXPECT_EQ(m_file->m_nFlagsAsked, 0x8u | kReadByPosition);
  ASSERT_TRUE(m_table->bSetPosition(1, 0, 0, 0, &m_status));
  EXPECT_EQ(m_file->m_nCountAsked, 1);
}

// ---- Another table's write ----

TEST_F(TableSqlTest, AnotherTablesWriteIsKeptInTheRowCache) {
  UniqueKeyTable(10);
  Run(true);
  ASSERT_EQ(Move(kMoveLast), 10);
  ASSERT_EQ(Move(kMoveFirst), 1);
  // The writer is made on the same file, so both tables share one record. That record is how a
  // write hands its row over, and preparing it does not move m_table.
  TableSQLPtr writer(pGetDriverServices()->pNewTableSQL(m_file.get(), nullptr));
  CRecordCache *pCache = m_table->pGetRowCache();
  CRecord *pRecord = m_file->pGetRecord();

  // The writer's row 5 as the shared record holds it: deleted (the table
  // stands on row 1).
  RefPtr<CRowData> row5(pRecord->pGetCurrentRow()->pCopy(kRowAll, &m_status));
  // The copy serves as a buffer of the right layout. Cached row 4, counted from 0, is ID 5; it is
  // loaded into the buffer and restored into the shared record, while the table keeps its place on
  // row 1.
  ASSERT_TRUE(pCache->bLoadRow(*row5, 4, &m_status));
  ASSERT_TRUE(pRecord->bRestoreFrom(*row5, &m_status));
  ASSERT_TRUE(m_table->bApplyRowWrite(kKindDelete, -1, writer.get(), 0, nullptr, &m_status))
      << Narrow(ReportOf(m_status));
  EXPECT_TRUE(pCache->bIsDeleted(4));
  // The shared record still holds the writer's row, so the table is moved to put its own row back
  // before the walk. The walk then expects 2, 3, 4 and 6.
  ASSERT_EQ(Move(kMoveFirst), 1);
  for (int i : {2, 3, 4, 6}) ASSERT_EQ(Move(kMoveNext), i) << "the deleted row is skipped";

  // An insert the write asks to add: a new last row.
  const int64_t nBefore = pCache->nGetRowCount();
  ASSERT_TRUE(pRecord->pGetItem(0)->bSetValue(Int(77), &m_status));
  ASSERT_TRUE(m_table->bApplyRowWrite(kKindInsert, -1, writer.get(), kWriteAddsToCache, nullptr, &m_status));
  EXPECT_EQ(pCache->nGetRowCount(), nBefore + 1);
  // Rows count from 0, so the old row count is the number of the appended row.
  EXPECT_EQ(m_table->nGetRowNumber(), nBefore) << "a complete cache stands on the new row";
  ASSERT_EQ(Move(kMoveLast), 77);
  // Without the flag and without counted reads nothing is added.
  ASSERT_TRUE(m_table->bApplyRowWrite(kKindInsert, -1, writer.get(), 0, nullptr, &m_status));
  EXPECT_EQ(pCache->nGetRowCount(), nBefore + 1);

  // An update replaces the image the previous values identify.
  ASSERT_TRUE(m_table->bReadCachedRow(1, &m_status));
  // The copy must be taken before the item is changed. It identifies the cached row by its old ID
  // 2; taken afterwards it would carry 222, which is in no cached row.
  RefPtr<CRowData> previous(pRecord->pGetCurrentRow()->pCopy(kRowAll, &m_status));
  ASSERT_TRUE(pRecord->pGetItem(0)->bSetValue(Int(222), &m_status));
  ASSERT_TRUE(m_table->bApplyRowWrite(kKindUpdate, -1, writer.get(), 0, previous.get(), &m_status));
  ASSERT_EQ(Move(kMoveFirst), 1);
  EXPECT_EQ(Move(kMoveNext), 222);

  // The writer's own cache is the writer's business.
  writer->EnableRowCache(true);
  // Here the writing table and the told table are the same one. The call succeeds but adds
  // nothing, even with kWriteAddsToCache, so a table does not enter its own write a second time.
  EXPECT_TRUE(writer->bApplyRowWrite(kKindInsert, -1, writer.get(), kWriteAddsToCache, nullptr, &m_status));
  EXPECT_EQ(writer->pGetRowCache()->nGetRowCount(), 0);
}

// ---- Filters and seeks ----

TEST_F(TableSqlTest, FilterAndSeekWithoutAKeyItemFailWithAnError) {
  UniqueKeyTable(1);
  const CTypedValue lower = Int(1);
  EXPECT_FALSE(m_table->bSetFilter(u"NOPE", &lower, 1, nullptr, 0, nullptr, &m_status));
  EXPECT_TRUE(bHasStamp(m_status, kTableOwnUnit, kPlaceTableNoKeyItem)) << Narrow(ReportOf(m_status));
  // Cleared so that the stamp checked after the seek cannot be the one left by the filter.
  m_status.Reset();
  EXPECT_FALSE(m_table->bSetSeek(u"NOPE", lower, 0, 1, &m_status));
  EXPECT_TRUE(bHasStamp(m_status, kTableOwnUnit, kPlaceTableNoKeyItem));
  EXPECT_FALSE(m_table->bIsKeyBoundActive());
}

TEST_F(TableSqlTest, FilterRendersTheKeyRangeAndTheSeekBecomesTheKeyBound) {
  UniqueKeyTable(1);
  const CTypedValue lower = Int(10), upper = Int(20);
  ASSERT_TRUE(m_table->bSetFilter(u"ID", &lower, 1, &upper, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_TRUE(m_table->bIsFilterActive()) << "a built range is on";
  CFilter *pFilter = m_table->pGetFilter();
  // Rebuilding with only a lower bound keeps the same filter object, so a pointer to an unshared
  // filter stays valid but its content changes. The call after this restores the range from 10 to
  // 20, so that the rendered text has both bounds.
  ASSERT_TRUE(m_table->bSetFilter(u"ID", &upper, 1, nullptr, 0, nullptr, &m_status));
  EXPECT_EQ(m_table->pGetFilter(), pFilter) << "a filter nobody shares is rebuilt in place";
  ASSERT_TRUE(m_table->bSetFilter(u"ID", &lower, 1, &upper, 0, nullptr, &m_status));
  RefPtr<CStatementText> text(pGetDriverServices()->pNewStatementText(m_cnx.get()));
  ASSERT_TRUE(m_table->bApplyFilters(text.get(), &m_status)) << Narrow(ReportOf(m_status));
  const std::u16string where = text->pszGetText();
  EXPECT_NE(where.find(u">="), std::u16string::npos) << Narrow(where);
  EXPECT_NE(where.find(u"<"), std::u16string::npos) << Narrow(where);
  m_table->DisableFilter();
  EXPECT_FALSE(m_table->bIsFilterActive());

  const CTypedValue seek = Int(42);
  ASSERT_TRUE(m_table->bSetSeek(u"ID", seek, 0, 1, &m_status));
  EXPECT_TRUE(m_table->bHasReadFilter());
  EXPECT_TRUE(m_table->bIsKeyBoundActive());
  EXPECT_EQ(IntOf(m_table->GetKeyBound()), 42);
  // Setting a seek makes its value the key bound at once, but it is not marked as applied while no
  // read has run with it.
  EXPECT_FALSE(m_table->bSeekApplied());
  m_table->ClearSeek();
  EXPECT_FALSE(m_table->bIsKeyBoundActive());
}

TEST_F(TableSqlTest, TheSeekDecidesTheReportedFoundFlagOfAMove) {
  UniqueKeyTable(5);
  const CTypedValue seek = Int(1);
  // Set before the run so that the seek is in force for the moves that follow it.
  ASSERT_TRUE(m_table->bSetSeek(u"ID", seek, 0, 1, &m_status));
  Run(false);
  // The run closed nothing of the seek: it is the table's own.
  ASSERT_EQ(Move(kMoveFirst), 1);
  EXPECT_TRUE(m_table->bReportedFound());
  ASSERT_EQ(Move(kMoveNext), 2);
  // The two flags answer different questions: bFound tells whether the move reached a row, and
  // bReportedFound whether that row holds the sought value. On ID 2 with a seek for 1 they differ.
  EXPECT_FALSE(m_table->bReportedFound()) << "row 2 is not the sought value";
  EXPECT_TRUE(m_table->bFound()) << "a row was found all the same";
}

// ---- Clones ----

TEST_F(TableSqlTest, ACloneCopiesTheStateAndSurvivesEveryAllocationFailure) {
  UniqueKeyTable(20);
  Run(true);
  // The table has not moved yet, so next by 4 counts from before the first row and lands on ID 4.
  // This leaves exactly four rows in the cache for the clone to copy.
  ASSERT_EQ(Move(kMoveNext, 4), 4);
  m_table->SetName(u"ID");
  const CTypedValue lower = Int(2);
  ASSERT_TRUE(m_table->bSetFilter(u"ID", &lower, 1, nullptr, 0, nullptr, &m_status));
  // Only the clone runs inside Armed, so the checks around it are not exposed to the injected
  // failures. The body returns false for a run without a copy and true once a copy was made and
  // checked.
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](auto &run) {
    // A new map for each run keeps objects registered by a failed clone away from the next
    // attempt.
    CHashMap map(17);
    TableSQLPtr copy(run.Armed([&] { return m_table->pClone(0, &map, 0, 0); }));
    if (!copy) return false;
    EXPECT_EQ(Str(copy->pszGetName()), u"ID");
    EXPECT_EQ(copy->nGetRowNumber(), m_table->nGetRowNumber());
    EXPECT_NE(copy->pGetStatement(), nullptr);
    EXPECT_NE(copy->pGetStatement(), m_table->pGetStatement());
    EXPECT_NE(copy->pGetRowCache(), m_table->pGetRowCache());
    if (copy->pGetRowCache()) EXPECT_EQ(copy->pGetRowCache()->nGetRowCount(), 4);
    EXPECT_NE(copy->pGetFilter(), m_table->pGetFilter());
    EXPECT_EQ(copy->pGetDesc(), m_table->pGetDesc()) << "the description is shared";
    return true;
  });
  // More than one run means that at least one allocation failure was really met; a sweep with a
  // single run would have tested only the success.
  EXPECT_GT(nRuns, 1);
  EXPECT_EQ(Move(kMoveNext), 5) << "the source moves on";
}

// ---- Faults of the driver calls ----

TEST_F(TableSqlTest, EveryDriverFailureOfAMoveIsReportedAndLeavesNoHandle) {
  UniqueKeyTable(5);
  // The fixture's own table goes first, so that the handle count at the end depends only on the
  // tables made inside the sweep.
  m_table.reset();
  SetSweptDriver(&m_driver);
  auto body = [&](auto &run) {
    CErrorStatusODBC status;
    TableSQLPtr table(pGetDriverServices()->pNewTableSQL(m_file.get(), nullptr));
    RefPtr<CStatementText> text = Text(u"SELECT ID, NAME FROM T");
    // Armed covers the run and the moves, while the table, text and status are made outside it.
    // Since b stops the loop at the first failure, the status describes the call that failed and
    // not a later one.
    const bool bDone = run.Armed([&] {
      bool b = table->bRunText(text.get(), 0, 0, nullptr, &status);
      if (b) table->EnableRowCache(true);
      for (int i = 0; b && i < 3; ++i) b = table->bMoveTo(i ? kMoveNext : kMoveFirst, 0, 1, nullptr, &status);
      return b;
    });
    if (!bDone) EXPECT_FALSE(status.bIsEmpty()) << "a failure is never silent";
    // Three moves, first, next and next, end on row number 2. A finished run must have gone
    // through all of them.
    if (bDone) EXPECT_EQ(table->nGetRowNumber(), 2);
    return bDone;
  };
  EXPECT_GT(nSweepFaults<DriverCallErrors>(body), 1);
  EXPECT_GT(nSweepFaults<DriverCallFaults>(body), 1);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

// ---- A batch's next results ----

TEST_F(TableSqlTest, TheNextResultStepWalksPastCountsToTheRowsAndReportsAFailureAtItsPlace) {
  UniqueKeyTable(3);
  // The place is handed to the step and comes back as the stamp of a failure. The values need only
  // be recognisable in the check below.
  const IEPlace place{77, 5};
  const struct {
    const char *pszWhat;
    std::vector<std::pair<long, int>> leads;  // count, return of the step past it
    bool bSucceeds;
    const char16_t *pszReported;  // in the status afterwards, or null: nothing
  } aCases[] = {
      {"rows at once", {}, true, nullptr},
      {"a row count, then rows", {{1, SQL_SUCCESS}}, true, nullptr},
      {"two counts, information between", {{1, SQL_SUCCESS}, {4, SQL_SUCCESS_WITH_INFO}}, true,
       u"Information between results."},
      {"an error in the second result", {{1, SQL_ERROR}}, false, u"An error in the next result."},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    // The leads are queued on the driver before the batch is executed, and each case queues its
    // own: a row count together with the return of the step that leaves it.
    for (const auto &[nCount, nReturn] : c.leads) m_driver.AddLeadingCount(nCount, nReturn);
    CErrorStatusODBC status;
    RefPtr<CStatementSQL> statement(pGetDriverServices()->pNewStatement(m_cnx.get(), &status));
    ASSERT_TRUE(statement->bExecuteWithValues(u"UPDATE T SET NAME = 'x'; SELECT ID, NAME FROM T", nullptr, 0, &status))
        << Narrow(ReportOf(status));
    EXPECT_EQ(statement->nGetColumnCount(), c.leads.empty() ? 2u : 0u) << "a count leads: no columns yet";
    EXPECT_EQ(statement->bSkipToResultWithColumns(place, &status), c.bSucceeds);
    if (c.pszReported) {
      EXPECT_NE(ReportOf(status).find(c.pszReported), std::u16string::npos) << Narrow(ReportOf(status));
    }
    if (!c.bSucceeds) {
      EXPECT_TRUE(bHasStamp(status, place.nUnit, place.nPlace)) << Narrow(ReportOf(status));
      // After a failed step the statement has no columns, so a caller cannot go on to fetch as if
      // rows had arrived.
      EXPECT_EQ(statement->nGetColumnCount(), 0u);
      continue;
    }
    ASSERT_EQ(statement->nGetColumnCount(), 2u);
    int nRows = 0;
    while (statement->bFetch(0, &status) && !statement->bAtEnd()) ++nRows;
    EXPECT_EQ(nRows, 3);
    // Starts as true so that the false below must have been written by the call. Asking past the
    // last result is a success with nothing more, not an error.
    bool bMore = true;
    EXPECT_TRUE(statement->bNextResult(&bMore, place, &status));
    EXPECT_FALSE(bMore) << "the end of the batch is quiet";
  }
}

TEST_F(TableSqlTest, ExecuteSqlOfABatchLeadingWithACountAnswersItsSelect) {
  UniqueKeyTable(2);
  CSQLFunctions *pFunctions = m_pDriver->pGetSQLFunctions();
  int32_t nNumber = 0;
  ASSERT_EQ(pFunctions->bSQLConnect(&nNumber, &m_desc, ppHostErrorCell(0)), 1);
  for (bool bWithError : {false, true}) {
    SCOPED_TRACE(bWithError ? "the rows fail" : "rows");
    // The batch leads with a row count of 1. In the second pass the step from that count to the
    // rows fails, so the UPDATE part succeeds and the SELECT part does not.
    m_driver.AddLeadingCount(1, bWithError ? SQL_ERROR : SQL_SUCCESS);
    int32_t nQuery = 0;
    const intptr_t nAnswer = pFunctions->pExecuteSql(&nQuery, nNumber, u"UPDATE T SET NAME = 'x'; SELECT ID, NAME FROM T",
                                                     nullptr, 0, ppHostErrorCell(0));
    if (bWithError) {
      EXPECT_EQ(nAnswer, 0);
      // On failure no query number is handed out, so there is nothing to free. The error waits in
      // the host's cell and is discarded, which keeps it out of later calls.
      EXPECT_EQ(nQuery, 0);
      EXPECT_NE(Text16(ReadHostErrorCell(0).szReport).find(u"An error in the next result."), std::u16string::npos);
      nDiscardHostErrorCell(0);
      continue;
    }
    ASSERT_EQ(nAnswer, 1);
    ASSERT_NE(nQuery, 0) << "the SELECT's result is the answer, not dropped with the count";
    CTypedValue value;
    // A query starts before its first row, so it has to be fetched before a column can be read.
    // The integer ID is then returned as the text "1".
    ASSERT_EQ(pFunctions->bFetchQuery(0, nQuery, 0, ppHostErrorCell(0)), 1);
    ASSERT_EQ(pFunctions->bGetQueryColumnText(&value, 0, nQuery, 1, 0, ppHostErrorCell(0)), 1);
    EXPECT_EQ(TextOfValue(value), u"1");
    pFunctions->bFreeQuery(0, nQuery, 0, 0);
  }
  pFunctions->bSQLDisconnect(nNumber, 0);
  nDiscardHostErrorCell(0);
}

// ---- Through the data file's result holder ----

// A table read to its end feeds a holder without another read; a second
// table then goes through the held rows and gives its statement up: every
// later use of it is safe and runs nothing on the server.
TEST_F(TableSqlTest, AfterOpeningTheServerCursorEveryUseOfTheTableIsNullSafe) {
  UniqueKeyTable(10);
  Run(true);
  // The table must have read its last row before it becomes the source: the complete cache lets
  // the holder count ten rows without another read.
  ASSERT_EQ(Move(kMoveLast), 10);
  CCachedResult *pHolder = m_file->pNewResultHolder(&m_status);
  m_file->SetResultHolder(pHolder);
  pHolder->AttachSource(m_table.get());
  ASSERT_EQ(pHolder->nGetRowCount(&m_status), 10) << Narrow(ReportOf(m_status));

  TableSQLPtr reader(pGetDriverServices()->pNewTableSQL(m_file.get(), nullptr));
  reader->SetName(u"ID");
  ASSERT_TRUE(reader->bOpenServerCursor(&m_status)) << Narrow(ReportOf(m_status));
  // Opening the cursor on held rows gives the statement up, so the methods called below must cope
  // with a null statement.
  EXPECT_EQ(reader->pGetStatement(), nullptr);
  // Cleared after the cursor is open, so that the final check covers only the later use of the
  // reader.
  m_driver.ClearLog();
  EXPECT_TRUE(reader->bExecutePrepared(0, false, 0, &m_status)) << "nothing to run: the rows are held";
  EXPECT_TRUE(reader->bFillCache(&m_status)) << "the lent cache is complete";
  // The reader gets the holder's own cache, not a copy. The same pointer shows that the rows are
  // lent.
  EXPECT_EQ(reader->pGetCompleteCache(&m_status), pHolder->pGetFilledCache());
  reader->ResetPosition();
  reader->Close();
  m_status.Reset();
  // After Close the held rows no longer stand in for a statement, so executing fails with the
  // error for a missing statement. Before Close the same lack was a success with nothing to run.
  EXPECT_FALSE(reader->bExecute(0, nullptr, &m_status));
  EXPECT_TRUE(bHasStamp(m_status, kTableSqlUnit, kPlaceTableNoStatement)) << Narrow(ReportOf(m_status));
  EXPECT_TRUE(m_driver.Log("SQLExecute").empty() && m_driver.Log("SQLFetch").empty());
  m_file->DropResultHolder();
}

}  // namespace
}  // namespace rurir::testing

// ---- A write another data file announces ----

namespace rurir::testing {
namespace {

// The announcing file's record carries the written row: the table's cache
// takes that row (found by its previous values), never its own record's, and
// the table stays on its row.
TEST_F(TableSqlTest, AWriteAnnouncedByAnotherFileReachesTheCacheWithThatFilesRow) {
  UniqueKeyTable(10);
  // One of the file's own tables, which every write is told to.
  m_table = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u""));
  ASSERT_NE(m_table, nullptr);
  Run(true);
  ASSERT_EQ(Move(kMoveLast), 10);
  ASSERT_EQ(Move(kMoveFirst), 1);
  ASSERT_EQ(Move(kMoveNext), 2);
  CRecordCache *pCache = m_table->pGetRowCache();
  // Built on the same description and connection but with a record of its own. Since the layouts
  // match, a cached row of the first file can be loaded into this record.
  const RefPtr<CAnnouncingFile> other(new CAnnouncingFile(m_desc2.get(), m_cnx.get()));
  ASSERT_TRUE(other->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
  TableSQLPtr writer(pGetDriverServices()->pNewTableSQL(other.get(), nullptr));
  ASSERT_NE(writer, nullptr);
  CRecord *pTheirs = other->pGetRecord();
  // Announce returns no result here, so its errors are read from this separate status, which the
  // preparing calls do not touch.
  CErrorStatus told;
  ASSERT_NE(pTheirs, m_file->pGetRecord());
  // Their record on the cached row n (0-based).
  auto OnRow = [&](int64_t n) {
    // The current row is copied only to get a buffer of the right layout. Its content is then
    // replaced by the cached row, and neither the cache nor the table moves.
    RefPtr<CRowData> row(pTheirs->pGetCurrentRow()->pCopy(kRowAll, &m_status));
    ASSERT_TRUE(pCache->bLoadRow(*row, n, &m_status));
    ASSERT_TRUE(pTheirs->bRestoreFrom(*row, &m_status));
  };

  // UPDATE of the row this table stands on: ID 2 becomes 222.
  OnRow(1);
  // Copied before ID becomes 222, because the previous image is what finds the cached row.
  RefPtr<CRowData> previous(pTheirs->pGetCurrentRow()->pCopy(kRowAll, &m_status));
  ASSERT_TRUE(pTheirs->pGetItem(0)->bSetValue(Int(222), &m_status));
  other->Announce(*m_file, kKindUpdate, writer.get(), previous.get(), 0, &told);
  ASSERT_TRUE(told.bIsEmpty()) << Narrow(ReportOf(told));
  // Row number 1 is ID 2, counted from 0. The announced update changes the image of that row but
  // not the table's position, so the next move gives 3.
  EXPECT_EQ(m_table->nGetRowNumber(), 1) << "the table stays on the row";
  EXPECT_EQ(Move(kMoveNext), 3);

  // DELETE of row ID 5, INSERT of 77 asked into the cache.
  OnRow(4);
  // A delete passes no previous values, so the row is named by what the announcing record holds:
  // cached row 4, which is ID 5.
  other->Announce(*m_file, kKindDelete, writer.get(), nullptr, 0, &told);
  EXPECT_TRUE(pCache->bIsDeleted(4));
  EXPECT_FALSE(pCache->bIsDeleted(2)) << "the row this table stands on is another";
  ASSERT_TRUE(pTheirs->pGetItem(0)->bSetValue(Int(77), &m_status));
  other->Announce(*m_file, kKindInsert, writer.get(), nullptr, kWriteAddsToCache, &told);
  ASSERT_TRUE(told.bIsEmpty()) << Narrow(ReportOf(told));

  // Walks the whole cache once. Move returns -1 at the end, which no row has as its ID, so it can
  // end the loop. The update shows in place as 222, ID 5 is missing, and the insert comes last.
  std::vector<int32_t> ids{Move(kMoveFirst)};
  for (int32_t n = Move(kMoveNext); n != -1; n = Move(kMoveNext)) ids.push_back(n);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 222, 3, 4, 6, 7, 8, 9, 10, 77}));
}

// A file whose record is laid out otherwise (its image never equals a cached
// row's) deletes the row of ID 4: the cache finds it by its identifying
// values, and nothing else goes.
TEST_F(TableSqlTest, ADeleteAnnouncedByAFileLaidOutOtherwiseFindsTheRowByItsKey) {
  UniqueKeyTable(6);
  m_table = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u""));
  ASSERT_NE(m_table, nullptr);
  Run(true);
  ASSERT_EQ(Move(kMoveLast), 6);
  ASSERT_EQ(Move(kMoveFirst), 1);
  ASSERT_EQ(Move(kMoveNext), 2);
  SOtherLayoutFile other;
  ASSERT_TRUE(other.bOpen(m_cnx.get(), 4, u"name4", &m_status)) << Narrow(ReportOf(m_status));
  // Edited since it was read: the delete still names the row as read.
  ASSERT_TRUE(other.file->pGetRecord()->pFindItem(u"ID")->bWriteValue(Int(5), 0, &m_status));
  CErrorStatus told;
  other.file->Announce(*m_file, kKindDelete, other.writer.get(), nullptr, 0, &told);
  ASSERT_TRUE(told.bIsEmpty()) << Narrow(ReportOf(told));
  // Cached row 3 is ID 4. The other record now shows ID 5, so matching by the edited value would
  // have removed the wrong row; the list below shows that 5 is still there.
  EXPECT_TRUE(m_table->pGetRowCache()->bIsDeleted(3));
  EXPECT_EQ(Move(kMoveNext), 3) << "the table stays on its row";
  std::vector<int32_t> ids{Move(kMoveFirst)};
  for (int32_t n = Move(kMoveNext); n != -1; n = Move(kMoveNext)) ids.push_back(n);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 5, 6}));
}

}  // namespace
}  // namespace rurir::testing

// ---- Filling the row cache under allocation failures ----

namespace rurir::testing {
namespace {

// A row the forward-only statement handed over is never dropped: a fill that
// cannot keep it fails with its error, and the reads after it see every row
// once, in order, from the statement and from the cache alike.
TEST_F(TableSqlTest, AFillThatCannotKeepItsRowFailsAndLosesNoRow) {
  UniqueKeyTable(6);
  m_table.reset();
  // Reads the ID from the file's record with a status of its own, so that reading the value cannot
  // disturb the status under test.
  auto Id = [&] {
    CTypedValue value;
    CErrorStatus scratch;
    EXPECT_TRUE(m_file->pGetRecord()->pGetItem(0)->bGetValue(value, &scratch));
    return IntOf(value);
  };
  int nKept = 0;
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](auto &run) {
    CErrorStatus status;
    TableSQLPtr table(pGetDriverServices()->pNewTableSQL(m_file.get(), nullptr));
    RefPtr<CStatementText> text = Text(u"SELECT ID, NAME FROM T");
    // The run and the first move stay outside Armed, so each round starts with row 1 in hand and
    // only the fetch of row 2 meets allocation failures.
    EXPECT_TRUE(table->bRunText(text.get(), 0, 0, nullptr, &status)) << Narrow(ReportOf(status));
    table->EnableRowCache(true);
    // Chunks of one row: every row the cache takes needs memory.
    table->pGetRowCache()->SetGrowth(1, 0);
    EXPECT_TRUE(table->bMoveTo(kMoveFirst, 0, 1, nullptr, &status));
    EXPECT_EQ(Id(), 1);
    const bool bDone = run.Armed([&] { return table->bMoveTo(kMoveNext, 0, 1, nullptr, &status); });
    if (!bDone) {
      EXPECT_FALSE(status.bIsEmpty()) << "a failure is never silent";
    }
    // Read on: every row after the first once, in order; a row that could
    // not be kept at all fails the reads after it, never skipped quietly.
    std::vector<int32_t> ids;
    // If the armed move succeeded, it has already consumed row 2, which must be recorded here. If
    // it failed, row 2 is still owed and the loop below has to deliver it first.
    if (bDone && !table->bAtEnd()) ids.push_back(Id());
    bool bFailed = false;
    // Ten rounds are more than the five remaining rows need, so a complete read ends at the
    // table's end and not at this limit.
    for (int i = 0; i < 10 && !bFailed; ++i) {
      CErrorStatus next;
      bFailed = !table->bMoveTo(kMoveNext, 0, 1, nullptr, &next);
      if (bFailed) {
        EXPECT_FALSE(next.bIsEmpty()) << "a failure is never silent";
      }
      if (bFailed || table->bAtEnd()) break;
      ids.push_back(Id());
    }
    const std::vector<int32_t> all{2, 3, 4, 5, 6};
    if (bFailed) {
      // There are two outcomes. Either the unkept row is still delivered and the IDs are 2 to 6,
      // or it is gone and the very next read fails, leaving no IDs. Going on with 3 would mean
      // that a row was skipped silently.
      EXPECT_TRUE(ids.empty()) << "a lost row stops the reads at once";
    } else {
      EXPECT_EQ(ids, all) << "the rows after the first, each once";
    }
    // The cache holds the rows read so far, each once, in order.
    std::vector<int32_t> cached;
    CErrorStatus again;
    // The second walk starts again at the first row and stops at the end or at a failure. It must
    // give 1 followed by the rows read above: 1 to 6 after a full read, and just 1 when row 2 was
    // lost.
    for (int32_t nMove = kMoveFirst; table->bMoveTo(nMove, 0, 1, nullptr, &again) && !table->bAtEnd();
         nMove = kMoveNext)
      cached.push_back(Id());
    std::vector<int32_t> expected{1};
    expected.insert(expected.end(), ids.begin(), ids.end());
    EXPECT_EQ(cached, expected);
    // Counts the runs in which the armed move failed although the later reads still delivered row
    // 2. The final check needs at least one, so that the recovery is really exercised.
    if (!bFailed && !bDone) ++nKept;
    return bDone;
  });
  EXPECT_GT(nRuns, 1);
  EXPECT_GT(nKept, 0) << "some failed fills kept their row for the next";
}

}  // namespace
}  // namespace rurir::testing
