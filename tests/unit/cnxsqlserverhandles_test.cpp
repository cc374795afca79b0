// Statement handles against their connection handles on the scripted driver:
// every statement lets its handle go before the connection handle it came
// from is disconnected (driver destruction, the host's disconnect, the end of
// a nested level's extra handle), the last release of a connection the host
// closed disconnects it, and the driver refuses a call on a freed handle.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <vector>

#include "host/SQLFunctions.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlserver/OdbcCalls.h"
#include "support/OdbcTest.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHostErrors.h"

namespace rurir::testing {
namespace {

class SqlServerHandles : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    ScriptRows();
  }
  // Every query answers one ID column with one row.
  void ScriptRows() {
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.AddResultRow();
    m_driver.SetRowCell(1, "1");
  }
  void TearDown() override {
    nDiscardHostErrorCell(0);
    CSqlServerCnxTest::TearDown();
  }
  CSQLFunctions &Functions() { return *m_pDriver->pGetSQLFunctions(); }
  // A numbered connection with one query open on it.
  int32_t nConnectWithQuery(int32_t *pnQuery) {
    int32_t nNumber = 0;
    EXPECT_EQ(Functions().bSQLConnect(&nNumber, &m_desc, ppHostErrorCell(0)), 1);
    EXPECT_NE(Functions().pExecuteSql(pnQuery, nNumber, u"SELECT ID FROM T", nullptr, 0, ppHostErrorCell(0)), 0);
    EXPECT_GT(*pnQuery, 0);
    return nNumber;
  }
  // Position of the first log line that begins with the text (-1: none).
  static int nFind(const std::vector<std::string> &log, const std::string &sBegin) {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].rfind(sBegin, 0) == 0) return static_cast<int>(i);
    return -1;
  }
};

// The log from the action on: the statement's handle is freed before the
// disconnect of its connection handle, and no call names a freed handle.
TEST_F(SqlServerHandles, StatementsGoBeforeTheirConnectionHandleIsDisconnected) {
  struct Case {
    const char *pszWhat;
    // Sets up, clears the log, acts; answers the connection handle whose
    // disconnect is checked.
    std::function<std::string()> act;
  };
  const Case kCases[] = {
      {"driver destruction with a query open",
       [&] {
         int32_t nQuery = 0;
         nConnectWithQuery(&nQuery);
         m_driver.ClearLog();
         m_pDriver->nRelease();
         m_pDriver = nullptr;
         return std::string("dbc1");
       }},
      {"the host's disconnect, then the query freed",
       [&] {
         int32_t nQuery = 0;
         const int32_t nNumber = nConnectWithQuery(&nQuery);
         m_driver.ClearLog();
         EXPECT_EQ(Functions().bSQLDisconnect(nNumber, 0), 1);
         EXPECT_EQ(Functions().bFreeQuery(0, nQuery, 0, 0), 1);
         return std::string("dbc1");
       }},
      {"a nested level's extra handle ends with a statement open on it",
       [&] {
         RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
         EXPECT_TRUE(cnx->bBeginTransaction(&m_status, u"outer"));
         m_driver.SetReturn("SQLSetConnectAttrW", SQL_ERROR, 1);  // the outer handle is busy
         EXPECT_TRUE(cnx->bBeginTransaction(&m_status, u"inner"));
         const std::string sExtra = m_driver.HandleName(cnx->hGetDbc());
         CStatementSQL *pStatement = nullptr;
         EXPECT_TRUE(Functions().pRunStatement(&m_status, &pStatement, cnx.get(), u"SELECT ID FROM T", nullptr, 0));
         EXPECT_NE(pStatement, nullptr);
         m_driver.ClearLog();
         EXPECT_TRUE(cnx->bCommitTransaction(&m_status, u"inner"));
         if (pStatement) pStatement->nRelease();
         EXPECT_TRUE(cnx->bCommitTransaction(&m_status, u"outer"));
         Forget(cnx);
         return sExtra;
       }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    const std::string sDbc = c.act();
    const std::vector<std::string> log = m_driver.Log();
    const int nStatementFree = nFind(log, "SQLFreeHandle(3, stmt");
    const int nDisconnect = nFind(log, "SQLDisconnect(" + sDbc + ")");
    EXPECT_GE(nStatementFree, 0);
    EXPECT_GE(nDisconnect, 0);
    EXPECT_LT(nStatementFree, nDisconnect);
    for (const std::string &line : log) EXPECT_EQ(line.find("freed "), std::string::npos) << line;
    EXPECT_EQ(m_driver.nFreedHandleCalls(), 0);
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
    RestartDriver();
    ScriptRows();
  }
}

// The host disconnects while a query is open: the query still reads; its
// release is the connection's last, which disconnects it and takes it out of
// the registry, so the number is gone.
TEST_F(SqlServerHandles, LastReleaseOfAClosedConnectionDisconnectsIt) {
  int32_t nQuery = 0;
  const int32_t nNumber = nConnectWithQuery(&nQuery);
  EXPECT_EQ(Functions().bSQLDisconnect(nNumber, 0), 1);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 1);
  EXPECT_EQ(Functions().bFetchQuery(0, nQuery, 0, ppHostErrorCell(0)), 1);
  m_driver.ClearLog();
  EXPECT_EQ(Functions().bFreeQuery(0, nQuery, 0, 0), 1);
  EXPECT_GE(nFind(m_driver.Log(), "SQLDisconnect(dbc1)"), 0);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 0);
  EXPECT_EQ(m_pDriver->GetCnxRegistry().nGetCount(), 0);
  int32_t nLater = -1;
  EXPECT_EQ(Functions().pExecuteSql(&nLater, nNumber, u"SELECT ID FROM T", nullptr, 0, ppHostErrorCell(0)), 0);
  EXPECT_EQ(nLater, 0);
  EXPECT_EQ(ReadHostErrorCell(0).bHadStatus, 1);
}

// A real driver is handed freed memory when a handle is used after its
// connection's disconnect freed it; the scripted one refuses the call, names
// the handle as freed in its log and counts the call.
using ScriptedDriverHandles = COdbcTest;

TEST_F(ScriptedDriverHandles, CallsOnAFreedHandleAreRefused) {
  Load(EScriptedSet::kAll);
  ASSERT_EQ(OdbcDisconnect(m_hDbc), SQL_SUCCESS);
  EXPECT_EQ(OdbcFreeStmt(m_hStmt, SQL_CLOSE), SQL_INVALID_HANDLE);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, m_hStmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(Driver().nFreedHandleCalls(), 2);
  EXPECT_EQ(Driver().Log().back(), "SQLFreeHandle(3, freed stmt1)");
  // A new statement never takes the freed one's place.
  SQLHANDLE hDbc = nullptr, hStmt = nullptr;
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_DBC, m_hEnv, &hDbc), SQL_SUCCESS);
  ASSERT_EQ(OdbcDriverConnect(1252, hDbc, u"SERVER=s"), SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_STMT, hDbc, &hStmt), SQL_SUCCESS);
  EXPECT_NE(hStmt, m_hStmt);
  EXPECT_EQ(OdbcFreeStmt(m_hStmt, SQL_CLOSE), SQL_INVALID_HANDLE);
  EXPECT_EQ(Driver().nFreedHandleCalls(), 3);
  // Even across a reset.
  Driver().Reset();
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, hStmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(Driver().nFreedHandleCalls(), 1);
}

}  // namespace
}  // namespace rurir::testing
