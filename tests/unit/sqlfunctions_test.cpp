// The SQL-function object's own paths through a test subclass whose
// statements answer from a script in memory: numbered connections and
// queries, transactions by number, locks inside and outside a transaction,
// the INFORMATION_SCHEMA listings, relations from CREATE TABLE, the driver's
// sub-interface and the connection's one-shot runs. Every failure is read
// through the test host's error cells.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/SharedString.h"
#include "foundation/StringList.h"
#include "host/CatalogText.h"
#include "host/Driver.h"
#include "host/ModuleGlobals.h"
#include "host/SQLFunctions.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/StatementSQL.h"
#include "support/FakeCnxDesc.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/TestDescriptions.h"
#include "support/TestHostErrors.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

bool bContains(const std::u16string &text, const char16_t *pszPart) { return text.find(pszPart) != std::u16string::npos; }

// A value without a text form comes back as a marker instead of an empty string, so a comparison
// with an expected empty list cannot pass by accident.
std::u16string TextOf(const CTypedValue &value) {
  CSharedString text;
  if (value.nGetText(text) != 0) return u"<no text>";
  return text.pszGet();
}

// What the statements answer: per SQL text its columns and rows; a text
// that is not scripted runs with no result columns.
struct SResult {
  // Without column names a run opens no results, which is how an UPDATE or any unscripted text
  // behaves here. Each row needs one value per column name, because the column read checks its
  // index against the columns only and then indexes straight into the row.
  std::vector<std::u16string> columns;
  std::vector<std::vector<std::u16string>> rows;
  bool bFailRun = false;
  int nFailFetchAt = -1;  // the fetch (from 0) that fails
};
// The log takes each text as it is run, failed runs included, so a test can prove both the order
// of the statements and that nothing was run at all.
struct SScript {
  std::map<std::u16string, SResult> results;
  std::vector<std::u16string> log;
  // Counted up and down by the statement's constructor and destructor. Replacing the whole script
  // sets it back to 0, so do that only while no statement is alive; within a test, change the
  // results or clear the log instead.
  int nLive = 0;
};
// Global because the statements are created deep inside the code under test, where a test has no
// way to pass them anything.
SScript gScript;

// The single source of scripted failures: error 22 with place 99.2 for a run, 99.3 for a fetch and
// 99.4 for a column read. Tests that expect 22 thereby know that the script's error arrived and
// not one raised on the way.
void Fail(CErrorStatus *pStatus, uint32_t nPlace) {
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{99, nPlace}, nullptr, 22, CMessageArgs(u"srv", -1));
}

// Stands in for a server's statement by setting the same base-class members the callers read:
// column count, open results, end flag and current row. Order matters as with a real one: run,
// then fetch, then read columns.
class CScriptStatement final : public CStatementSQL {
 public:
  explicit CScriptStatement(CCnx *pCnx) : CStatementSQL(pCnx) { ++gScript.nLive; }
  ~CScriptStatement() override { --gScript.nLive; }

  bool bExecuteWithValues(const char16_t *pszText, const abi::HostParameterList *, int32_t,
                          CErrorStatus *pStatus) override {
    gScript.log.push_back(pszText ? pszText : u"");
    auto it = gScript.results.find(gScript.log.back());
    // The result is copied, so a later change to the script does not alter a query that is already
    // open. It shows only from the next run on.
    m_result = it != gScript.results.end() ? it->second : SResult();
    if (m_result.bFailRun) {
      Fail(pStatus, 2);
      return false;
    }
    m_nColumnCount = static_cast<uint32_t>(m_result.columns.size());
    m_bResultsOpen = m_nColumnCount > 0;
    // The end flag is set until a fetch finds a row. A column read straight after the run
    // therefore fails, which the "read before a fetch" case depends on.
    m_bEnd = 1;
    m_nRow = -1;
    return true;
  }
  bool bFetch(int32_t, CErrorStatus *pStatus) override {
    // The subtraction makes the count start at 0: with a value of 1 the first fetch passes and the
    // second fails, while the default of -1 never matches. The row position does not move on a
    // failed fetch, and the count goes on across runs of the same statement.
    if (++m_nFetches - 1 == m_result.nFailFetchAt) {
      Fail(pStatus, 3);
      return false;
    }
    ++m_nRow;
    // Running past the last row is a successful fetch with the end flag set, so callers must test
    // both. With two rows the fetches give row 0, row 1 and then the end, where the current row
    // becomes -1.
    m_bEnd = m_nRow >= static_cast<int>(m_result.rows.size()) ? 1 : 0;
    m_nCurrentRow = m_bEnd ? -1 : m_nRow;
    return true;
  }
  bool bGetColumnText(CTypedValue &out, int nColumn, int32_t, CErrorStatus *pStatus) override {
    // Columns count from 0 at this level, while the functions object takes them from 1: the host's
    // column 2 arrives here as 1.
    if (m_bEnd || nColumn < 0 || nColumn >= static_cast<int>(m_nColumnCount)) {
      Fail(pStatus, 4);
      return false;
    }
    out.SetText(m_result.rows[m_nRow][nColumn].c_str());
    return true;
  }
  bool bGetColumnBinary(CTypedValue &out, int nColumn, int32_t nOption, CErrorStatus *pStatus) override {
    if (!bGetColumnText(out, nColumn, nOption, pStatus)) return false;
    // The copy is needed because the same value is the source and the target; its bytes must
    // outlive the overwriting. The binary form is the UTF-16 text itself, two bytes per unit, so
    // "x" becomes 2 bytes.
    const std::u16string s = TextOf(out);
    out.SetBinaryBytes(s.data(), static_cast<int>(s.size() * 2));
    return true;
  }
  bool bReadColumn(CColumnValue &value, int nColumn, int32_t nOption, CErrorStatus *pStatus) override {
    CTypedValue text;
    // The conversion runs only after a successful read, so a failed read leaves the column value
    // as it was and keeps its own error.
    return bGetColumnText(text, nColumn, nOption, pStatus) && value.bSetValue(text, pStatus);
  }
  bool bDescribeColumns(CErrorStatus *) override {
    if (!bAllocColumns(m_nColumnCount)) return false;
    for (uint32_t i = 0; i < m_nColumnCount; ++i) m_pColumns[i].m_sName = m_result.columns[i].c_str();
    return true;
  }
  CStatementSQL *pClone(intptr_t, void *, intptr_t, intptr_t) override { return nullptr; }

 private:
  SResult m_result;
  int m_nRow = -1;
  int m_nFetches = 0;
};

// Replaces just the statement factory. Everything else the tests call on it is the real functions
// object, which is what they are about.
class CTestSQLFunctions final : public CSQLFunctions {
 public:
  using CSQLFunctions::CSQLFunctions;
  CStatementSQL *pNewStatement(CCnx *pCnx, CErrorStatus *) override { return new CScriptStatement(pCnx); }
};

// A connection whose open and close only flip a flag. The live count lets the fixture see whether
// every reference to a connection was given back.
class CScriptCnx final : public CCnx {
 public:
  static inline int nLive = 0;
  // Read once, in the constructor. A test that wants another dialect must set it before it
  // connects; connections that already exist keep the kind they were built with.
  static inline int32_t eKind = DBMS_NONE;
  CScriptCnx(const char16_t *pszName, abi::IHostCnxDesc *pDesc) : CCnx(pszName, pDesc) {
    ++nLive;
    m_eDbmsKind = eKind;
  }
  ~CScriptCnx() override { --nLive; }
  bool bOpen(CErrorStatus *) override { return m_bConnected = true; }
  bool bIsConnected() override { return m_bConnected; }
  bool bClose(CErrorStatus *) override {
    m_bConnected = false;
    return true;
  }
  // Sends the row lock through the normal one-shot run with a prefix, so that it appears in the
  // script's log in its place among the other statements.
  bool bLockQueryRows(CErrorStatus *pStatus, const char16_t *pszQuery) override {
    return pExecSql(pStatus, (std::u16string(u"ROWLOCK ") + pszQuery).c_str());
  }
  bool FillSqlTypeNames() override { return true; }
  bool m_bConnected = false;
};

// Hands out the scripted connections, functions object and table descriptions, and keeps the key
// of every connection it builds, for tests that compare them.
class CScriptDriver final : public CDriver {
 public:
  CCnx *pNewCnx(const char16_t *pszKey, abi::IHostCnxDesc *pDesc) override {
    keys.push_back(pszKey);
    return new CScriptCnx(pszKey, pDesc);
  }
  CTableSQL *pNewTableSQL(CDataFile *, void *) override { return nullptr; }
  CSQLFunctions *pNewSQLFunctions() override { return new CTestSQLFunctions(this); }
  // Descriptions by name, one internal reference for the caller.
  CTableDesc *pLoadTableDesc(const char16_t *pszTable, CCnx *, CErrorStatus *pStatus) override {
    // A null name is looked up as the empty name. An unknown one fails with error 30 at place 8.3,
    // the same error and place the base class reports when a structure query yields no items.
    auto it = tables.find(pszTable ? pszTable : u"");
    if (it == tables.end()) {
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{8, 3}, nullptr, 30, CMessageArgs(pszTable));
      return nullptr;
    }
    // The map keeps its own reference, so the caller needs one more to release. Without it a
    // listing that releases what it loaded would take the reference count below what the test
    // holds.
    it->second->AddRefInternal();
    ++nLoads;
    return it->second.get();
  }
  std::vector<std::u16string> keys;
  std::map<std::u16string, TablePtr> tables;
  int nLoads = 0;
};

// Every test gets a fresh driver and script. The functions pointer is borrowed from the driver, so
// it is good only as long as the driver or a host reference keeps the object alive.
class SQLFunctionsTest : public CHostBlockTest {
 protected:
  void SetUp() override {
    CHostBlockTest::SetUp();
    gScript = SScript();
    // Static, so a dialect chosen by one test would otherwise leak into the next.
    CScriptCnx::eKind = DBMS_NONE;
    m_pDriver = new CScriptDriver;
    m_pDriver->AddRef();
    // The code under test finds its driver through this module global, so it has to be set before
    // the functions object is used.
    gpclDriver = m_pDriver;
    m_pFunctions = m_pDriver->pGetSQLFunctions();
  }
  void TearDown() override {
    m_pDriver->tables.clear();
    if (m_pDriver) m_pDriver->nRelease();
    for (int i = 0; i < 3; ++i) nDiscardHostErrorCell(i);
    // Both counts are checked only after the driver is released. Numbered connections that a test
    // left open are held by the registry until then and would be reported as leaks if this came
    // earlier.
    EXPECT_EQ(CScriptCnx::nLive, 0) << "connections left alive";
    EXPECT_EQ(gScript.nLive, 0) << "statements left alive";
    CHostBlockTest::TearDown();
  }
  // A numbered connection of the test's description.
  int32_t nConnect() {
    // The number stays -1 if the connect fails. The expectation only records the failure, so the
    // test goes on and its later lookups fail too.
    int32_t nNumber = -1;
    EXPECT_EQ(m_pFunctions->bSQLConnect(&nNumber, &m_desc, Cell()), 1);
    return nNumber;
  }
  abi::IHostErrorStatus **Cell(int n = 0) { return ppHostErrorCell(n); }
  // Returns a borrowed pointer: the lookup adds a reference and this gives it straight back. Use
  // it only until the number is disconnected; for an unknown number it is null.
  CCnx *pCnxOf(int32_t nNumber) {
    CCnx *p = m_pFunctions->pFindCnx(nNumber);
    if (p) p->nRelease();  // the registry still holds it
    return p;
  }

  CScriptDriver *m_pDriver = nullptr;
  CSQLFunctions *m_pFunctions = nullptr;
  CFakeCnxDesc m_desc;
};

TEST_F(SQLFunctionsTest, FrameAndSubInterface) {
  EXPECT_EQ(m_pFunctions->nGetInterfaceVersion(), 4);
  EXPECT_EQ(m_pFunctions->nGetInterfaceLevel(), 2);
  EXPECT_EQ(m_pFunctions->nReserved3(), -1);
  EXPECT_EQ(m_pFunctions->nReserved8(), 0);
  EXPECT_EQ(m_pFunctions->nReserved15(0, 0), 1);
  // Sub-interface 1 is the same object twice, each time with a host reference.
  EXPECT_EQ(m_pDriver->pGetSubInterface(1), static_cast<abi::IHostFacingFrame *>(m_pFunctions));
  EXPECT_EQ(m_pDriver->pGetSubInterface(1), static_cast<abi::IHostFacingFrame *>(m_pFunctions));
  EXPECT_EQ(m_pFunctions->nGetHostRefs(), 2);
  EXPECT_EQ(m_pFunctions->nGetInternalRefs(), 1);
  EXPECT_EQ(m_pDriver->pGetSubInterface(2), nullptr);
  // The host's references outlive the driver's clearing.
  m_pDriver->ClearRegistries();
  // Clearing took the one internal reference, and the two host references now carry the object
  // alone. The releases count down 1, then 0, after which nothing may use the functions pointer
  // any more.
  EXPECT_EQ(m_pFunctions->nGetInternalRefs(), 0);
  EXPECT_EQ(m_pFunctions->nRelease(), 1);
  EXPECT_EQ(m_pFunctions->nRelease(), 0);
}

TEST_F(SQLFunctionsTest, NumberedConnectionsAreDistinctAndCloseByNumber) {
  const int32_t n1 = nConnect();
  const int32_t n2 = nConnect();
  EXPECT_NE(n1, n2);
  ASSERT_EQ(m_pDriver->keys.size(), 2u);
  // The suffixes count up by one per connection of the process.
  const std::u16string &k1 = m_pDriver->keys[0], &k2 = m_pDriver->keys[1];
  // The name is followed by the counter, so 12, the length of the searched text, skips to its
  // digits. Only the difference between the two numbers is checked, since the absolute value
  // depends on how many connections earlier tests made in the same process.
  const size_t p1 = k1.rfind(u";SQLConnecte"), p2 = k2.rfind(u";SQLConnecte");
  ASSERT_NE(p1, std::u16string::npos);
  ASSERT_NE(p2, std::u16string::npos);
  EXPECT_EQ(std::stoi(std::string(k2.begin() + p2 + 12, k2.end())),
            std::stoi(std::string(k1.begin() + p1 + 12, k1.end())) + 1);
  CCnx *pCnx = pCnxOf(n1);
  ASSERT_NE(pCnx, nullptr);
  EXPECT_TRUE(pCnx->bGetHostOption());
  EXPECT_TRUE(pCnx->bIsConnected());
  // Disconnect twice, and an unknown number: 1, and no reference is dropped
  // that is not held.
  EXPECT_EQ(m_pFunctions->bSQLDisconnect(n1, 0), 1);
  // The lookup misses as soon as the number is disconnected; the pointer taken above must not be
  // used from here on.
  EXPECT_EQ(pCnxOf(n1), nullptr);
  EXPECT_EQ(m_pFunctions->bSQLDisconnect(n1, 0), 1);
  EXPECT_EQ(m_pFunctions->bSQLDisconnect(99999, 0), 1);
  EXPECT_NE(pCnxOf(n2), nullptr);
  // The repeated and unknown disconnects also answered 1, so only this count proves that the first
  // connection is gone and the second was left alone.
  EXPECT_EQ(CScriptCnx::nLive, 1);
}

TEST_F(SQLFunctionsTest, QueriesByNumber) {
  const int32_t nCnx = nConnect();
  gScript.results[u"SELECT a, b FROM t"] = SResult{{u"a", u"b"}, {{u"1", u"x"}, {u"2", u"y"}}};
  int32_t nQuery = -1;
  // An UPDATE runs and gets no query.
  EXPECT_NE(m_pFunctions->pExecuteSql(&nQuery, nCnx, u"UPDATE t SET a = 1", nullptr, 0, Cell()), 0);
  // Starting from -1 shows that 0 is written on purpose. The host can tell "ran, but nothing to
  // fetch" from a failed run by the call's own answer, since both leave the number at 0.
  EXPECT_EQ(nQuery, 0);
  EXPECT_EQ(m_pFunctions->nGetQueryCount(), 0);
  // With no result columns there is nothing to keep open, so the statement is destroyed before the
  // call returns.
  EXPECT_EQ(gScript.nLive, 0);
  // A SELECT gets its statement's number.
  EXPECT_NE(m_pFunctions->pExecuteSql(&nQuery, nCnx, u"SELECT a, b FROM t", nullptr, 0, Cell()), 0);
  ASSERT_GT(nQuery, 0);
  int32_t nCount = -1;
  EXPECT_EQ(m_pFunctions->nGetQueryColumnCount(&nCount, 0, nQuery, 0, 0), 1);
  EXPECT_EQ(nCount, 2);
  // Query 0 is what an UPDATE hands back, so asking for its column count succeeds with 0 columns
  // instead of failing.
  EXPECT_EQ(m_pFunctions->nGetQueryColumnCount(&nCount, 0, 0, 0, 0), 1);
  EXPECT_EQ(nCount, 0);
  CTypedValue value;
  ASSERT_EQ(m_pFunctions->bGetQueryColumnName(&value, 0, nQuery, 2, 0, Cell()), 1);
  EXPECT_EQ(TextOf(value), u"b");
  std::vector<std::u16string> rows;
  // The loop ends on an answer other than 1, which covers the end and a failed fetch alike. The
  // error cell checked afterwards is what tells them apart.
  while (m_pFunctions->bFetchQuery(0, nQuery, 0, Cell()) == 1) {
    ASSERT_EQ(m_pFunctions->bGetQueryColumnText(&value, 0, nQuery, 1, 0, Cell()), 1);
    // Saved now because the two reads below write into the same value.
    std::u16string row = TextOf(value);
    ASSERT_EQ(m_pFunctions->bGetQueryColumnBinary(&value, 0, nQuery, 2, 0, Cell()), 1);
    EXPECT_EQ(value.nGetType() & 0xFF, 28);
    ASSERT_EQ(m_pFunctions->bGetQueryColumnText(&value, 0, nQuery, 2, 0, Cell()), 1);
    rows.push_back(row + u"|" + TextOf(value));
  }
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"1|x", u"2|y"}));
  // The end is no failure.
  EXPECT_EQ(ReadHostErrorCell(0).bHadStatus, 0);
  // A second query on the same connection while the first is open.
  int32_t nSecond = 0;
  EXPECT_NE(m_pFunctions->pExecuteSql(&nSecond, nCnx, u"SELECT a, b FROM t", nullptr, 0, Cell()), 0);
  EXPECT_NE(nSecond, nQuery);
  // Both statements are registered side by side, so opening the second neither closed nor
  // renumbered the first.
  EXPECT_EQ(m_pFunctions->nGetQueryCount(), 2);
  EXPECT_EQ(m_pFunctions->bFreeQuery(0, nQuery, 0, 0), 1);
  EXPECT_EQ(m_pFunctions->bFreeQuery(0, nQuery, 0, 0), 1);
  // Freeing the same number twice answers 1 both times, but it must lower the count once only: 2
  // becomes 1, not 0.
  EXPECT_EQ(m_pFunctions->nGetQueryCount(), 1);
  EXPECT_EQ(gScript.nLive, 1);
  // Disconnecting while a query is open keeps the connection for it.
  EXPECT_EQ(m_pFunctions->bSQLDisconnect(nCnx, 0), 1);
  // The open query holds its own reference to the connection, so removing the number from the
  // registry does not destroy it under the statement.
  EXPECT_EQ(CScriptCnx::nLive, 1);
  EXPECT_EQ(m_pFunctions->bFreeQuery(0, nSecond, 0, 0), 1);
  EXPECT_EQ(gScript.nLive, 0);
}

TEST_F(SQLFunctionsTest, QueryFailuresAreHandedOver) {
  const int32_t nCnx = nConnect();
  gScript.results[u"SELECT bad"] = SResult{{u"a"}, {}, true};
  // One row and a failure at fetch 1: the first fetch delivers the row, and the second, which
  // would have reported the end, fails.
  gScript.results[u"SELECT a FROM t"] = SResult{{u"a"}, {{u"1"}}, false, 1};
  int32_t nQuery = -1;
  struct Case {
    const char *pszWhat;
    std::function<int32_t()> call;
    // Whether the failing call itself put an error into the status. If not, the handover must
    // still give the host something to show.
    bool bHadError;
  };
  // Uses cell 1, so that cell 0 holds nothing but what the cases below put there.
  EXPECT_NE(m_pFunctions->pExecuteSql(&nQuery, nCnx, u"SELECT a FROM t", nullptr, 0, Cell(1)), 0);
  // Kept separately because failing runs in the cases write 0 into the shared number.
  const int32_t nGood = nQuery;
  CTypedValue value;
  // The order counts: the read without a row must come before the last case, which moves the good
  // query. That last case answers -1 if its first fetch fails, so it passes only when the second
  // fetch is the one that fails.
  const Case kCases[] = {
      {"unknown connection", [&] { return int32_t(m_pFunctions->pExecuteSql(&nQuery, 4711, u"SELECT 1", nullptr, 0, Cell())); },
       false},
      {"failed run", [&] { return int32_t(m_pFunctions->pExecuteSql(&nQuery, nCnx, u"SELECT bad", nullptr, 0, Cell())); },
       true},
      {"query 0", [&] { return m_pFunctions->bFetchQuery(0, 0, 0, Cell()); }, false},
      {"unknown query", [&] { return m_pFunctions->bGetQueryColumnText(&value, 0, 4711, 1, 0, Cell()); }, false},
      {"column 0", [&] { return m_pFunctions->bGetQueryColumnName(&value, 0, nGood, 0, 0, Cell()); }, true},
      {"read before a fetch", [&] { return m_pFunctions->bGetQueryColumnText(&value, 0, nGood, 1, 0, Cell()); }, true},
      {"fetch", [&] { return m_pFunctions->bFetchQuery(0, nGood, 0, Cell()) == 1 ? m_pFunctions->bFetchQuery(0, nGood, 0, Cell()) : -1; },
       true},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.call(), 0) << c.pszWhat;
    const TestHostErrorReading reading = ReadHostErrorCell(0);
    EXPECT_EQ(reading.bHadStatus, 1) << c.pszWhat;
    // An empty status reaches the host as error 23 of our own place.
    EXPECT_EQ(bContains(reading.szReport, u"IERURIR=201.1"), !c.bHadError) << c.pszWhat;
  }
  // A failed run resets the number, so a host that ignores the answer cannot go on with the query
  // it had before.
  EXPECT_EQ(nQuery, 0);
  m_pFunctions->bFreeQuery(0, nGood, 0, 0);
}

TEST_F(SQLFunctionsTest, TransactionsByNumber) {
  const int32_t nCnx = nConnect();
  CCnx *pCnx = pCnxOf(nCnx);
  // Begin takes the connection number as its second argument, while commit and rollback take it as
  // their first.
  EXPECT_EQ(m_pFunctions->bTransactionBegin(0, nCnx, 0, Cell()), 1);
  EXPECT_TRUE(pCnx->bInTransaction());
  EXPECT_EQ(m_pFunctions->bTransactionCommit(nCnx, 0, 0, Cell()), 1);
  EXPECT_FALSE(pCnx->bInTransaction());
  EXPECT_EQ(m_pFunctions->bTransactionBegin(0, nCnx, 0, Cell()), 1);
  EXPECT_EQ(m_pFunctions->bTransactionRollback(nCnx, 0, 0, Cell()), 1);
  EXPECT_FALSE(pCnx->bInTransaction());
  // Each call runs exactly one statement, and none of them repeats or skips one when a transaction
  // follows another on the same connection.
  EXPECT_EQ(gScript.log, (std::vector<std::u16string>{u"BEGIN", u"COMMIT", u"BEGIN", u"ROLLBACK"}));
  // An unknown number fails with an empty status.
  for (auto call : {&CSQLFunctions::bTransactionCommit, &CSQLFunctions::bTransactionRollback}) {
    EXPECT_EQ((m_pFunctions->*call)(4711, 0, 0, Cell()), 0);
    EXPECT_TRUE(bContains(ReadHostErrorCell(0).szReport, u"IERURIR=201.1"));
  }
  EXPECT_EQ(m_pFunctions->bTransactionBegin(0, 4711, 0, Cell()), 0);
  EXPECT_EQ(ReadHostErrorCell(0).bHadStatus, 1);
}

TEST_F(SQLFunctionsTest, LocksOnlyInsideATransaction) {
  const int32_t nCnx = nConnect();
  struct Case {
    bool bTable;
    const char16_t *pszPlace;
    const char16_t *pszFile;
  };
  // Only the table lock can name a file in its error; the row lock gets a query and leaves the
  // file name empty. The places 51.3 and 51.2 tell the two refusals apart.
  for (const Case &c : {Case{true, u"IERURIR=51.3", u"ORDERS"}, Case{false, u"IERURIR=51.2", u""}}) {
    const int32_t nAnswer = c.bTable ? m_pFunctions->bLockTable(nCnx, u"ORDERS", 0, Cell())
                                     : m_pFunctions->bLockRecords(nCnx, u"SELECT a FROM t", 0, Cell());
    EXPECT_EQ(nAnswer, 0);
    const TestHostErrorReading reading = ReadHostErrorCell(0);
    EXPECT_EQ(reading.nErrorId, 29);
    EXPECT_TRUE(bContains(reading.szReport, c.pszPlace));
    EXPECT_EQ(Text16(reading.szFileName), c.pszFile);
  }
  // The refusal happens before any SQL is run, so a lock outside a transaction never reaches the
  // server.
  EXPECT_TRUE(gScript.log.empty());
  ASSERT_EQ(m_pFunctions->bTransactionBegin(0, nCnx, 0, Cell()), 1);
  EXPECT_EQ(m_pFunctions->bLockTable(nCnx, u"ORDERS", 0, Cell()), 1);
  EXPECT_EQ(m_pFunctions->bLockRecords(nCnx, u"SELECT a FROM t", 0, Cell()), 1);
  // The table lock uses the base class's SQL, while the row lock goes through the scripted
  // connection's override, which explains its prefix.
  EXPECT_EQ(gScript.log, (std::vector<std::u16string>{u"BEGIN", u"LOCK TABLE ORDERS", u"ROWLOCK SELECT a FROM t"}));
  // Unknown numbers answer 0 and hand over the empty status.
  EXPECT_EQ(m_pFunctions->bLockTable(4711, u"T", 0, Cell()), 0);
  EXPECT_TRUE(bContains(ReadHostErrorCell(0).szReport, u"IERURIR=201.1"));
  EXPECT_EQ(m_pFunctions->bLockRecords(4711, u"SELECT 1", 0, Cell()), 0);
  EXPECT_TRUE(bContains(ReadHostErrorCell(0).szReport, u"IERURIR=201.1"));
  m_pFunctions->bTransactionRollback(nCnx, 0, 0, Cell());
}

// Serves as a key into the script, so it must match the generated SQL character by character. If
// the generator changes and this does not, the run finds no result and the listings come back
// empty.
const char16_t *kTableListSql =
    u"SELECT TABLE_NAME, TABLE_SCHEMA, TABLE_TYPE FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE'"
    u" OR TABLE_TYPE='VIEW' ORDER BY TABLE_SCHEMA, TABLE_NAME";

TEST_F(SQLFunctionsTest, TableListings) {
  const int32_t nCnx = nConnect();
  // The rows are deliberately out of order and mixed in case. "base table" in small letters must
  // still count as a table, and "Alpha" after "zeta" shows whether sorting took place.
  gScript.results[kTableListSql] =
      SResult{{u"TABLE_NAME", u"TABLE_SCHEMA", u"TABLE_TYPE"},
              {{u"zeta", u"dbo", u"BASE TABLE"}, {u"Alpha", u"dbo", u"VIEW"}, {u"T", u"S", u"base table"}}};
  struct Case {
    int32_t nFlags;
    const char16_t *pszList;
  };
  // Flag 0x20 gives tab-separated fields with an empty third one, and 0x10 sorts. The sort ignores
  // case: by plain code units "S.T" would come before "dbo.Alpha", because S is 0x53 and d is
  // 0x64. With neither of the two lowest bits set no type is asked for, and the empty list is a
  // success.
  const Case kCases[] = {
      {0x03, u"dbo.zeta\r\ndbo.Alpha\r\nS.T"},
      {0x23, u"zeta\tdbo\t\tTABLE\r\nAlpha\tdbo\t\tVIEW\r\nT\tS\t\tTABLE"},
      {0x13, u"dbo.Alpha\r\ndbo.zeta\r\nS.T"},
      {0x10, u""},
      {0x08, u""},
  };
  for (const Case &c : kCases) {
    CTypedValue list;
    EXPECT_EQ(m_pFunctions->bListTablesOfCnx(&list, nCnx, nullptr, c.nFlags, Cell()), 1) << c.nFlags;
    EXPECT_EQ(TextOf(list), c.pszList) << c.nFlags;
  }
  // The host's filter follows the parenthesised types.
  gScript.log.clear();
  CTypedValue list;
  EXPECT_EQ(m_pFunctions->bListTablesOfCnx(&list, nCnx, u"AND TABLE_SCHEMA='dbo'", 0x03, Cell()), 1);
  ASSERT_EQ(gScript.log.size(), 1u);
  // The parentheses matter because AND binds tighter than OR. Without them the filter would apply
  // to the views alone and base tables of all schemas would be listed.
  EXPECT_TRUE(bContains(gScript.log[0], u"WHERE (TABLE_TYPE='BASE TABLE' OR TABLE_TYPE='VIEW') AND TABLE_SCHEMA='dbo' "));
  // A failing fetch fails the listing; the rows read so far stay.
  gScript.results[kTableListSql].nFailFetchAt = 1;
  EXPECT_EQ(m_pFunctions->bListTablesOfCnx(&list, nCnx, nullptr, 0x03, Cell()), 0);
  // Row 0 was read before fetch 1 failed, so the caller gets a partial list together with the
  // answer 0 and must not take it for complete.
  EXPECT_EQ(TextOf(list), u"dbo.zeta");
  EXPECT_EQ(ReadHostErrorCell(0).nErrorId, 22);
  // An unknown number answers 0 and hands over the empty status.
  EXPECT_EQ(m_pFunctions->bListTablesOfCnx(&list, 4711, nullptr, 0x03, Cell()), 0);
  EXPECT_TRUE(bContains(ReadHostErrorCell(0).szReport, u"IERURIR=201.1"));
  // Through the driver, with the connection of a description.
  gScript.results[kTableListSql].nFailFetchAt = -1;
  EXPECT_EQ(m_pDriver->bListTables(&list, &m_desc, 0x03, Cell()), 1);
  EXPECT_EQ(TextOf(list), u"dbo.zeta\r\ndbo.Alpha\r\nS.T");
}

TEST_F(SQLFunctionsTest, SchemasWithTheirTables) {
  const int32_t nCnx = nConnect();
  // The schemas are scripted unsorted although the query asks for an order, so the sorted case
  // below can be told from the plain one.
  gScript.results[u"SELECT SCHEMA_NAME FROM INFORMATION_SCHEMA.SCHEMATA ORDER BY SCHEMA_NAME"] =
      SResult{{u"SCHEMA_NAME"}, {{u"sales"}, {u"dbo"}, {u"empty"}}};
  CCnx *pCnx = pCnxOf(nCnx);
  // Asks the functions object for the text of each schema's query instead of spelling it out, so
  // the script's keys follow the generator.
  auto tablesOf = [&](const char16_t *pszSchema, std::vector<std::vector<std::u16string>> rows) {
    CTString sSql;
    CErrorStatus status;
    ASSERT_TRUE(m_pFunctions->bTableListSql(sSql, pszSchema, pCnx, 0x03, &status));
    gScript.results[sSql.pszGet()] = SResult{{u"TABLE_NAME"}, std::move(rows)};
  };
  tablesOf(u"sales", {{u"Orders"}, {u"Lines"}});
  tablesOf(u"dbo", {{u"T"}});
  tablesOf(u"empty", {});
  CTString sSql;
  CErrorStatus status;
  ASSERT_TRUE(m_pFunctions->bTableListSql(sSql, u"o'x", pCnx, 0x03, &status));
  EXPECT_TRUE(bContains(sSql.pszGet(),
                        u"WHERE (TABLE_TYPE='BASE TABLE' OR TABLE_TYPE='VIEW') AND TABLE_SCHEMA = "));
  // The quote inside the name is doubled, so o'x stays one string literal and cannot end it early.
  EXPECT_TRUE(bContains(sSql.pszGet(), u"'o''x' ORDER BY TABLE_NAME"));
  struct Case {
    int32_t nFlags;
    const char16_t *pszList;
  };
  // Without type bits only the schema names come back, on one line. With them each schema gets a
  // line of its own, and one without tables keeps its trailing tab. Sorting moves whole lines:
  // "Orders" stays ahead of "Lines".
  const Case kCases[] = {
      {0x00, u"sales\tdbo\tempty"},
      {0x03, u"sales\tOrders\tLines\r\ndbo\tT\r\nempty\t"},
      {0x13, u"dbo\tT\r\nempty\t\r\nsales\tOrders\tLines"},
  };
  for (const Case &c : kCases) {
    CTypedValue list;
    EXPECT_EQ(m_pDriver->bListSchemasAndTables(&list, &m_desc, c.nFlags, Cell()), 1) << c.nFlags;
    EXPECT_EQ(TextOf(list), c.pszList) << c.nFlags;
  }
}

TEST_F(SQLFunctionsTest, ColumnsOfALoadedDescription) {
  const int32_t nCnx = nConnect();
  TablePtr table = MakeTable(u"T");
  ColumnPtr a = MakeColumn(u"ID", kColText, 10), b = MakeColumn(u"NAME", kColText, 10);
  table->AddItem(a.get());
  table->AddItem(b.get());
  // A composite key is an item of the description like the columns, but it must not show up in the
  // column list.
  ColumnPtr key = MakeColumn(u"K", kColBinary, 0, kKeyComposite | kKeyDuplicates, 0);
  key->bAddComponent(a.get());
  key->bAddComponent(b.get());
  table->AddItem(key.get());
  m_pDriver->tables[u"T"] = table;
  CTypedValue list;
  EXPECT_EQ(m_pFunctions->bListColumnsOfCnx(&list, nCnx, u"T", 0, Cell()), 1);
  EXPECT_EQ(TextOf(list), u"ID\r\nNAME");
  EXPECT_EQ(table->nGetInternalRefs(), 0) << "the loaded description is released";
  // No description: NULL and the loading error.
  EXPECT_EQ(m_pFunctions->bListColumnsOfCnx(&list, nCnx, u"missing", 0, Cell()), 0);
  // The value still held the previous list, so this shows that a failed load clears it.
  EXPECT_TRUE(list.bIsNull());
  EXPECT_EQ(ReadHostErrorCell(0).nErrorId, 30);
  EXPECT_EQ(m_pFunctions->bListColumnsOfCnx(&list, 4711, u"T", 0, Cell()), 0);
  EXPECT_EQ(ReadHostErrorCell(0).bHadStatus, 1);
}

TEST_F(SQLFunctionsTest, RelationsFromCreateTableOnlyForItsDialect) {
  TablePtr orders = MakeTable(u"orders");
  orders->SetTableName(u"orders");
  m_pDriver->tables[u"orders"] = orders;
  // The statement answers two columns, and the text to be parsed is in the second one.
  gScript.results[u"SHOW CREATE TABLE orders"] =
      SResult{{u"Table", u"Create Table"},
              {{u"orders", u"CREATE TABLE `orders` (\n  CONSTRAINT `fk` FOREIGN KEY (`c`) REFERENCES `cust` (`id`) "
                           u"ON DELETE CASCADE\n)"}}};
  // Another dialect: 1, the value untouched, nothing run.
  {
    const int32_t nCnx = nConnect();
    CTypedValue list;
    list.SetText(u"untouched");
    EXPECT_EQ(m_pFunctions->bListRelations(&list, pCnxOf(nCnx), u"orders", nullptr, 0x20, nullptr), 1);
    EXPECT_EQ(TextOf(list), u"untouched");
    EXPECT_TRUE(gScript.log.empty());
  }
  // Must precede the connect below, since a connection takes its kind in its constructor. The one
  // made above stays without a dialect.
  CScriptCnx::eKind = DBMS_MYSQL;
  m_desc.user = u"other";
  const int32_t nCnx = nConnect();
  CTypedValue list;
  CErrorStatus status;
  // A given description wins over the name: only the statement for "orders" is scripted, so using
  // "ignored" would find no relation.
  EXPECT_EQ(m_pFunctions->bListRelations(&list, pCnxOf(nCnx), u"ignored", orders.get(), 0x20, &status), 1);
  // The constraint and the referenced table and column come first, then the table being listed
  // with its own column. The backquotes around the names are gone.
  EXPECT_EQ(TextOf(list), u"fk\tcust\tid\t0,N\torders\tc\t0,1\t2021\t2022");
  // Without a description the table's own is loaded and released.
  EXPECT_EQ(m_pDriver->bListRelations(&list, u"orders", nullptr, &m_desc, 0x20, Cell()), 1);
  EXPECT_EQ(TextOf(list), u"fk\tcust\tid\t0,N\torders\tc\t0,1\t2021\t2022");
  // The second call loaded the description itself, and 0 internal references show that it also
  // gave it back.
  EXPECT_EQ(orders->nGetInternalRefs(), 0);
}

TEST_F(SQLFunctionsTest, ConnectionsRunSqlThroughTheStatements) {
  const int32_t nCnx = nConnect();
  CCnx *pCnx = pCnxOf(nCnx);
  gScript.results[u"SELECT @@VERSION, 'x'"] = SResult{{u"v", u"x"}, {{u"16.0", u"x"}}};
  CErrorStatus status;
  EXPECT_TRUE(pCnx->pExecSql(&status, u"SET LANGUAGE us_english"));
  CTString sValue(u"old");
  EXPECT_TRUE(pCnx->pExecSqlEx(&status, 1, sValue, u"SELECT @@VERSION, 'x'"));
  // Only the first column of the first row is handed out; the second column is there to show that
  // it is left aside.
  EXPECT_EQ(std::u16string(sValue.pszGet()), u"16.0");
  // No row: an empty value, still a success.
  EXPECT_TRUE(pCnx->pExecSqlEx(&status, 1, sValue, u"SELECT nothing"));
  // The old value must not survive a run without rows, or a caller would take the previous answer
  // for the new one.
  EXPECT_TRUE(sValue.bIsEmpty());
  gScript.results[u"BAD"] = SResult{{}, {}, true};
  EXPECT_FALSE(pCnx->pExecSql(&status, u"BAD"));
  // One-shot runs own their statements and destroy them on every path, the failed one included.
  EXPECT_EQ(gScript.nLive, 0);
  EXPECT_EQ(gScript.log, (std::vector<std::u16string>{u"SET LANGUAGE us_english", u"SELECT @@VERSION, 'x'",
                                                       u"SELECT nothing", u"BAD"}));
}

// A description whose hooks give the queries and read their results.
class CQueryDesc final : public CTableDesc {
 public:
  using CTableDesc::CTableDesc;
  int32_t bGetStructureQueryText(CTString *pOut) override {
    pOut->Set(u"STRUCTURE");
    return 1;
  }
  int32_t bItemsFromResult(CStatementSQL *pStatement, CErrorStatus *pStatus) override {
    CTypedValue name;
    // The end has to be tested between the fetch and the read: the fetch past the last row
    // succeeds, and a read there would raise an error.
    while (pStatement->bFetch(0, pStatus) && !pStatement->bAtEnd() && pStatement->bGetColumnText(name, 0, 0, pStatus)) {
      // Checked before the item is added: with a limit of 1 the first row becomes an item and the
      // second fails. The default of -1 never equals a count.
      if (nItemsBeforeFailure == nGetItemCount()) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return 0;
      }
      ColumnPtr column = MakeColumn(TextOf(name).c_str(), kColText, 10);
      AddItem(column.get());
    }
    return 1;
  }
  int32_t bGetKeysQueryText(CTString *pOut) override {
    pOut->Set(u"KEYS");
    return 1;
  }
  int32_t bKeysFromResult(CStatementSQL *pStatement, CErrorStatus *) override {
    nKeyColumns = static_cast<int>(pStatement->nGetColumnCount());
    return 1;
  }
  // Stays -1 until the keys hook runs, so it also tells whether the load got as far as the keys.
  int nKeyColumns = -1;
  int nItemsBeforeFailure = -1;  // the item hook fails after this many items
};

TEST_F(SQLFunctionsTest, BaseLoadRunsItsQueriesThroughTheStatements) {
  const int32_t nCnx = nConnect();
  CCnx *pCnx = pCnxOf(nCnx);
  gScript.results[u"KEYS"] = SResult{{u"k1", u"k2"}, {}};
  // No item from the structure query: error 30 naming the table, place 8.3.
  {
    // STRUCTURE is not scripted yet, so the query runs without results and the hook adds nothing
    // although it reports success.
    RefPtr<CQueryDesc> desc(new CQueryDesc(pCnx));
    CErrorStatus status;
    EXPECT_FALSE(desc->bLoadByName(u"dbo.T", 0, &status));
    EXPECT_EQ(status.nGetErrorId(), 30);
    const std::u16string report = status.pszGetReport();
    EXPECT_TRUE(bContains(report, u"IERURIR=8.3"));
    EXPECT_TRUE(bContains(report, u"dbo.T"));
  }
  gScript.results[u"STRUCTURE"] = SResult{{u"COLUMN_NAME"}, {{u"ID"}, {u"NAME"}}};
  RefPtr<CQueryDesc> desc(new CQueryDesc(pCnx));
  CErrorStatus status;
  EXPECT_TRUE(desc->bLoadByName(u"dbo.T", 0, &status));
  EXPECT_EQ(desc->nGetItemCount(), 2);
  EXPECT_EQ(desc->nKeyColumns, 2);
  // The first STRUCTURE belongs to the load without items. No KEYS follows it, so the load stopped
  // there; the second load ran both, in this order.
  EXPECT_EQ(gScript.log, (std::vector<std::u16string>{u"STRUCTURE", u"STRUCTURE", u"KEYS"}));
  // An item hook that fails halfway fails the load: a description with some
  // of its items is no loaded description, and the keys are not read.
  {
    RefPtr<CQueryDesc> halfway(new CQueryDesc(pCnx));
    halfway->nItemsBeforeFailure = 1;
    CErrorStatus failed;
    gScript.log.clear();
    EXPECT_FALSE(halfway->bLoadByName(u"dbo.T", 0, &failed));
    EXPECT_EQ(failed.nGetErrorId(), kOutOfMemoryErrorId);
    // The keys hook was never called, in line with the log below.
    EXPECT_EQ(halfway->nKeyColumns, -1);
    EXPECT_EQ(gScript.log, (std::vector<std::u16string>{u"STRUCTURE"}));
  }
  // A structure query that fails to run fails the load with its error.
  gScript.results[u"STRUCTURE"].bFailRun = true;
  RefPtr<CQueryDesc> failing(new CQueryDesc(pCnx));
  CErrorStatus failed;
  EXPECT_FALSE(failing->bLoadByName(u"dbo.T", 0, &failed));
  // The error is the script's own, not 30: a query that could not run is not reported as a table
  // without items.
  EXPECT_EQ(failed.nGetErrorId(), 22);
  EXPECT_EQ(gScript.nLive, 0);
}

// Every operation by number hands an unknown number over as a failure with
// the empty status, the listing and the locks too.
TEST_F(SQLFunctionsTest, UnknownNumbersAreHandedOverByEveryOperation) {
  struct Case {
    const char *pszWhat;
    std::function<int32_t()> call;
  };
  CTypedValue list;
  int32_t nQuery = -1;
  // This test opens no connection, so no number can be known and each call has to fail at its
  // lookup.
  const Case kCases[] = {
      {"table list", [&] { return m_pFunctions->bListTablesOfCnx(&list, 4711, nullptr, kListTableTypes, Cell()); }},
      {"table lock", [&] { return m_pFunctions->bLockTable(4711, u"T", 0, Cell()); }},
      {"row lock", [&] { return m_pFunctions->bLockRecords(4711, u"SELECT 1", 0, Cell()); }},
      {"column list", [&] { return m_pFunctions->bListColumnsOfCnx(&list, 4711, u"T", 0, Cell()); }},
      {"commit", [&] { return m_pFunctions->bTransactionCommit(4711, 0, 0, Cell()); }},
      {"query", [&] { return int32_t(m_pFunctions->pExecuteSql(&nQuery, 4711, u"SELECT 1", nullptr, 0, Cell())); }},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.call(), 0) << c.pszWhat;
    const TestHostErrorReading reading = ReadHostErrorCell(0);
    EXPECT_EQ(reading.bHadStatus, 1) << c.pszWhat;
    EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=201.1")) << c.pszWhat;
  }
}

// Every operation that looks a connection up gives the lookup's reference
// back on every path, when memory runs out anywhere too: after each run of the
// sweep the connection holds what it held before, and so does the table
// description a listing loaded.
TEST_F(SQLFunctionsTest, LookupsGiveTheirReferenceBackOnEveryPath) {
  const int32_t nCnx = nConnect();
  // Opened ahead of the sweep so that the calls through the driver find an existing connection.
  // Its reference count can then be compared before and after each run.
  ASSERT_EQ(m_pDriver->bOpenConnection(&m_desc, Cell()), 1);
  CCnx *pNumbered = pCnxOf(nCnx);
  // The lookup's reference is taken over here, unlike the borrowed pointer for the numbered
  // connection. It belongs to the count held before each sweep and does not disturb the
  // comparison.
  RefPtr<CCnx> described = RefPtr<CCnx>::Adopt(m_pDriver->pFindCnx(&m_desc));
  ASSERT_NE(pNumbered, nullptr);
  ASSERT_TRUE(described);
  gScript.results[u"SELECT a FROM t"] = SResult{{u"a"}, {{u"1"}}};
  gScript.results[kTableListSql] = SResult{{u"TABLE_NAME", u"TABLE_SCHEMA", u"TABLE_TYPE"}, {{u"T", u"dbo", u"VIEW"}}};
  TablePtr table = MakeTable(u"T");
  ColumnPtr column = MakeColumn(u"ID", kColText, 10);
  table->AddItem(column.get());
  m_pDriver->tables[u"T"] = table;
  CTypedValue list;
  struct Case {
    const char *pszWhat;
    CCnx *pCnx;
    bool bInTransaction;  // run inside a transaction begun (and ended) outside the sweep
    std::function<int32_t()> call;
  };
  int32_t nQuery = 0;
  // Calls that leave something behind on success undo it themselves: descriptions are released and
  // transactions rolled back, but only if the call got that far. What remains in the count is then
  // the lookup's doing alone.
  const Case kCases[] = {
      {"query", pNumbered, false,
       [&] { return int32_t(m_pFunctions->pExecuteSql(&nQuery, nCnx, u"SELECT a FROM t", nullptr, 0, Cell())); }},
      {"table list by number", pNumbered, false,
       [&] { return m_pFunctions->bListTablesOfCnx(&list, nCnx, nullptr, kListTableTypes, Cell()); }},
      {"column list by number", pNumbered, false,
       [&] { return m_pFunctions->bListColumnsOfCnx(&list, nCnx, u"T", 0, Cell()); }},
      {"description by number", pNumbered, false,
       [&] {
         CTableDesc *pDesc = m_pFunctions->pGetTableDescOfCnx(nCnx, u"T", 0, Cell());
         if (pDesc) pDesc->nRelease();
         return int32_t(pDesc != nullptr);
       }},
      {"begin by number", pNumbered, false,
       [&] {
         const int32_t n = m_pFunctions->bTransactionBegin(0, nCnx, 0, Cell());
         if (n) m_pFunctions->bTransactionRollback(nCnx, 0, 0, Cell());
         return n;
       }},
      {"table lock by number", pNumbered, true, [&] { return m_pFunctions->bLockTable(nCnx, u"T", 0, Cell()); }},
      {"row lock by number", pNumbered, true,
       [&] { return m_pFunctions->bLockRecords(nCnx, u"SELECT a FROM t", 0, Cell()); }},
      {"begin", described.get(), false,
       [&] {
         const int32_t n = m_pDriver->bBeginTransaction(&m_desc, u"t", Cell());
         if (n) m_pDriver->bRollbackTransaction(&m_desc, u"t", Cell());
         return n;
       }},
      {"table exists", described.get(), false,
       [&] {
         int32_t bExists = 0;
         return m_pDriver->bTableExists(&bExists, u"T", &m_desc, Cell());
       }},
      {"table list", described.get(), false, [&] { return m_pDriver->bListTables(&list, &m_desc, kListTableTypes, Cell()); }},
      {"description", described.get(), false,
       [&] {
         CTableDesc *pDesc = m_pDriver->pGetTableDesc(u"T", &m_desc, Cell());
         if (pDesc) pDesc->nRelease();
         return int32_t(pDesc != nullptr);
       }},
      {"relations", described.get(), false,
       [&] { return m_pDriver->bListRelations(&list, u"T", nullptr, &m_desc, 0, Cell()); }},
      {"schemas", described.get(), false,
       [&] { return m_pDriver->bListSchemasAndTables(&list, &m_desc, 0, Cell()); }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    // Begun outside the sweep, so that the allocation faults strike the lock itself and not the
    // begin it needs.
    if (c.pCnx == pNumbered && c.bInTransaction) ASSERT_EQ(m_pFunctions->bTransactionBegin(0, nCnx, 0, Cell()), 1);
    // Taken after the begin, so whatever an open transaction may hold is part of the starting
    // point.
    const int nHeld = c.pCnx->nGetRefCount();
    const int32_t nTableHeld = table->nGetInternalRefs();
    testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
      // Cleared for each run, or the number freed by an earlier run would be taken for a new query
      // when this one fails.
      nQuery = 0;
      // Only the call itself runs with faults armed; the cleanup and the checks that follow can
      // allocate normally.
      const int32_t nAnswer = run.Armed([&] { return c.call(); });
      // An open query holds a reference to its connection, so it has to go before the counts are
      // compared.
      if (nQuery > 0) m_pFunctions->bFreeQuery(0, nQuery, 0, 0);
      nDiscardHostErrorCell(0);
      EXPECT_EQ(c.pCnx->nGetRefCount(), nHeld) << "fault at " << run.nFailAt();
      EXPECT_EQ(table->nGetInternalRefs(), nTableHeld) << "fault at " << run.nFailAt();
      return nAnswer != 0;
    });
    // Ends the transaction begun before the sweep, so the next case starts with a connection
    // outside any transaction.
    if (c.bInTransaction) m_pFunctions->bTransactionRollback(nCnx, 0, 0, Cell());
  }
  EXPECT_EQ(gScript.nLive, 0);
}

TEST_F(SQLFunctionsTest, TypeListOfTheBaseIsEmpty) {
  CTypedValue list;
  list.SetText(u"old");
  EXPECT_EQ(m_pFunctions->bGetSqlTypeList(&list, 0, 0, 0), 1);
  EXPECT_EQ(TextOf(list), u"");
  // The second number of the pair is stored in the driver, where it can be read back as option 1.
  EXPECT_EQ(m_pFunctions->bSetOptionPair(3, 4), 1);
  EXPECT_EQ(m_pDriver->nGetOptionValue(1), 4);
}

}  // namespace
}  // namespace rurir::testing
