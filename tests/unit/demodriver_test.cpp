// The scripted driver's strict mode, as the host program's demo uses it: an
// execution or catalog call nobody scripted fails loudly with HY000 "no SQL
// engine", scripted ones run as before, and accepted texts run without a
// result set. Through the driver's own ODBC entries.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "support/ScriptedDriver.h"
#include "tests/odbc/ScriptedDriverControls.h"

namespace rurir::testing {
namespace {

// Fixture that gives each test its own scripted driver with one connected statement handle. The
// calls go to the addresses found by Entry in the driver's library, so the test sees the return
// codes and diagnostics of the driver itself.
class DemoDriverTest : public ::testing::Test {
 protected:
  // Environment, connection and statement come in this order because each handle is the parent of
  // the next, and a statement needs a connected parent. The ASSERTs stop at the first failure;
  // GoogleTest then skips the test body but still runs TearDown.
  void SetUp() override {
    ASSERT_EQ(Entry<decltype(&::SQLAllocHandle)>("SQLAllocHandle")(SQL_HANDLE_ENV, nullptr, &m_hEnv), SQL_SUCCESS);
    ASSERT_EQ(Entry<decltype(&::SQLAllocHandle)>("SQLAllocHandle")(SQL_HANDLE_DBC, m_hEnv, &m_hDbc), SQL_SUCCESS);
    SQLCHAR szIn[] = "DRIVER=x";
    ASSERT_TRUE(SQL_SUCCEEDED(Entry<decltype(&::SQLDriverConnect)>("SQLDriverConnect")(
        m_hDbc, nullptr, szIn, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(Entry<decltype(&::SQLAllocHandle)>("SQLAllocHandle")(SQL_HANDLE_STMT, m_hDbc, &m_hStmt), SQL_SUCCESS);
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
  }
  // Undoes SetUp in reverse: ODBC wants the statement gone and the connection disconnected before
  // the connection handle is freed, and the environment last. The live handle count then shows a
  // leak in either the test or the driver.
  void TearDown() override {
    auto Free = Entry<decltype(&::SQLFreeHandle)>("SQLFreeHandle");
    Free(SQL_HANDLE_STMT, m_hStmt);
    Entry<decltype(&::SQLDisconnect)>("SQLDisconnect")(m_hDbc);
    Free(SQL_HANDLE_DBC, m_hDbc);
    Free(SQL_HANDLE_ENV, m_hEnv);
    EXPECT_EQ(m_driver.nLiveHandles(), 0);
  }
  // Fn must be the type of the function named by pszName: dlsym returns an untyped address, so a
  // mismatch between the two is not noticed by the compiler.
  template <class Fn>
  Fn Entry(const char *pszName) {
    void *p = dlsym(m_driver.pGetLibrary(), pszName);
    EXPECT_NE(p, nullptr) << pszName;
    return reinterpret_cast<Fn>(p);
  }
  void Strict() { Entry<decltype(&::ScriptSetStrict)>("ScriptSetStrict")(1); }
  void Accept(const char *pszPart) { Entry<decltype(&::ScriptAcceptText)>("ScriptAcceptText")(pszPart); }
  SQLRETURN Exec(const std::string &sql) {
    // Closing the previous cursor lets one test run several texts on the same statement; with no
    // cursor open, SQL_CLOSE has no effect.
    Entry<decltype(&::SQLFreeStmt)>("SQLFreeStmt")(m_hStmt, SQL_CLOSE);
    // SQLExecDirect takes a pointer to non-const characters, so it gets a local copy.
    std::string text = sql;
    return Entry<decltype(&::SQLExecDirect)>("SQLExecDirect")(m_hStmt, reinterpret_cast<SQLCHAR *>(text.data()),
                                                              SQL_NTS);
  }
  SQLRETURN Tables() {
    Entry<decltype(&::SQLFreeStmt)>("SQLFreeStmt")(m_hStmt, SQL_CLOSE);
    return Entry<decltype(&::SQLTables)>("SQLTables")(m_hStmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
  }
  // The statement's first diagnostic: state and message.
  std::string Diag() {
    // Five characters of SQLSTATE plus the terminator.
    SQLCHAR szState[6] = {};
    SQLCHAR szMessage[512] = {};
    SQLINTEGER nNative = 0;
    SQLSMALLINT nLength = 0;
    // Only a plain SQL_SUCCESS counts. No record gives the empty string, and so does a message too
    // long for the buffer, which ODBC answers with SQL_SUCCESS_WITH_INFO.
    if (Entry<decltype(&::SQLGetDiagRec)>("SQLGetDiagRec")(SQL_HANDLE_STMT, m_hStmt, 1, szState, &nNative,
                                                            szMessage, sizeof szMessage, &nLength) != SQL_SUCCESS)
      return "";
    return std::string(reinterpret_cast<char *>(szState)) + " " + reinterpret_cast<char *>(szMessage);
  }
  SQLSMALLINT nColumns() {
    // Starts at -1 so that a failed call cannot pass for a statement with 0 columns.
    SQLSMALLINT n = -1;
    Entry<decltype(&::SQLNumResultCols)>("SQLNumResultCols")(m_hStmt, &n);
    return n;
  }

  CScriptedDriver m_driver;
  SQLHANDLE m_hEnv = nullptr, m_hDbc = nullptr, m_hStmt = nullptr;
};

TEST_F(DemoDriverTest, StrictModeRefusesEveryUnscriptedExecutionAndCatalogCallNamingIt) {
  // Without the switch nothing changes: unscripted texts and catalog calls run.
  EXPECT_TRUE(SQL_SUCCEEDED(Exec("SELECT 1")));
  EXPECT_TRUE(SQL_SUCCEEDED(Tables()));
  Strict();
  EXPECT_EQ(Exec("SELECT 1 FROM T"), SQL_ERROR);
  const std::string sDiag = Diag();
  // rfind with start 0 matches only at the front, so the state itself must be HY000; the blank is
  // the one Diag puts between state and message.
  EXPECT_EQ(sDiag.rfind("HY000 ", 0), 0u) << sDiag;
  EXPECT_NE(sDiag.find("no SQL engine"), std::string::npos) << sDiag;
  EXPECT_NE(sDiag.find("SELECT 1 FROM T"), std::string::npos) << "the statement is named: " << sDiag;
  EXPECT_EQ(Tables(), SQL_ERROR);
  EXPECT_NE(Diag().find("no catalog rows were scripted for SQLTables"), std::string::npos) << Diag();
  // A prepared text is refused at its execution.
  SQLCHAR szText[] = "DELETE FROM T";
  // Preparing succeeds even in strict mode, so the refusal has to come from SQLExecute.
  ASSERT_EQ(Entry<decltype(&::SQLPrepare)>("SQLPrepare")(m_hStmt, szText, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Entry<decltype(&::SQLExecute)>("SQLExecute")(m_hStmt), SQL_ERROR);
  EXPECT_NE(Diag().find("DELETE FROM T"), std::string::npos) << Diag();
}

TEST_F(DemoDriverTest, ScriptedTextsAndQueuedCatalogSetsRunInStrictModeAcceptedOnesWithoutAResult) {
  Strict();
  // The part is matched inside the whole text: "FROM T WHERE" selects this row for "SELECT ID FROM
  // T WHERE ID = 7" below.
  m_driver.AddResultRowFor("FROM T WHERE");
  m_driver.SetRowCell(1, "7");
  Accept("UPDATE T SET");
  // One catalog row with tabs between the five SQLTables columns: catalog, schema, name, type and
  // an empty remark.
  m_driver.QueueResultRows("db\tdbo\tT\tTABLE\t");
  EXPECT_TRUE(SQL_SUCCEEDED(Tables()));
  EXPECT_EQ(Tables(), SQL_ERROR) << "the queued set was taken";
  ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT ID FROM T WHERE ID = 7")));
  EXPECT_EQ(nColumns(), 1);
  SQLINTEGER nId = 0;
  SQLLEN nIndicator = 0;
  // The cell was scripted as the text "7"; binding it as SQL_C_LONG has the fetch deliver the
  // number 7.
  ASSERT_EQ(Entry<decltype(&::SQLBindCol)>("SQLBindCol")(m_hStmt, 1, SQL_C_LONG, &nId, sizeof nId, &nIndicator),
            SQL_SUCCESS);
  ASSERT_EQ(Entry<decltype(&::SQLFetch)>("SQLFetch")(m_hStmt), SQL_SUCCESS);
  EXPECT_EQ(nId, 7);
  EXPECT_TRUE(SQL_SUCCEEDED(Exec("UPDATE T SET ID = 8")));
  EXPECT_EQ(nColumns(), 0) << "an accepted text has no result set, whatever the columns set";
  EXPECT_EQ(Entry<decltype(&::SQLFetch)>("SQLFetch")(m_hStmt), SQL_ERROR) << "nothing to fetch";
  // "UPDATE U SET" does not contain the accepted "UPDATE T SET", so this text is still unscripted.
  EXPECT_EQ(Exec("UPDATE U SET ID = 8"), SQL_ERROR) << "only the part accepted";
}

}  // namespace
}  // namespace rurir::testing
