// The opt-in real-server setup.
#include "support/RealServerTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlserver/OdbcLibrary.h"
#include "support/ScriptedDriver.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {

void CRealServerCnxTest::SetUp() {
  // The skip returns with m_bRun still false, which tells TearDown that the base fixture was not
  // set up.
  if (!bRealServerConfigured()) GTEST_SKIP() << kRealServerSkipMessage;
  m_bRun = true;
  CSqlServerCnxTest::SetUp();
  BindTestHostValueEngine();
  PrepareRealServer(m_desc);
  // A failed ASSERT in PrepareRealServer returns only from that function, so it is checked here.
  // Fixtures that connect in their own way clear m_bOpenCnx and get just the filled description.
  if (HasFatalFailure() || !m_bOpenCnx) return;
  m_cnx = Cnx(m_desc);
  ASSERT_TRUE(m_cnx->bOpen(&m_status));  // the report names the server: not printed
}

void CRealServerCnxTest::TearDown() {
  if (!m_bRun) return;
  // Null when SetUp stopped early or m_bOpenCnx is false.
  if (m_cnx) m_cnx->bClose(nullptr);
  m_cnx.reset();
  CSqlServerCnxTest::TearDown();
}

// A null pCnx means the fixture's own connection. With ppStatement the caller takes over the
// statement and must release it, as SelectedTexts does; without it the statement is released here.
// A failure is recorded with the SQL text and the report, and the test goes on.
bool CRealServerCnxTest::bRun(const std::u16string &sql, CStatementSQL **ppStatement, CCnxSQLServer *pCnx) {
  CErrorStatus status;
  CStatementSQL *pStatement = nullptr;
  const bool b = m_pDriver->bRunStatement(&status, &pStatement, pCnx ? pCnx : m_cnx.get(), sql.c_str());
  EXPECT_TRUE(b) << Narrow(sql) << ": " << Narrow(ReportOf(status));
  if (ppStatement) *ppStatement = pStatement;
  else if (pStatement) pStatement->nRelease();
  return b;
}

// Each row holds the first nColumns columns as text, so a row of 1 and NULL comes back as "1" and
// "NULL"; a stored text NULL looks the same as a real one. If a fetch fails, the rows read so far
// are returned and the failure is recorded.
std::vector<std::vector<std::u16string>> CRealServerCnxTest::SelectedTexts(const std::u16string &sql, int nColumns) {
  std::vector<std::vector<std::u16string>> rows;
  CStatementSQL *pStatement = nullptr;
  if (!bRun(sql, &pStatement) || !pStatement) return rows;
  CErrorStatus status;
  for (;;) {
    const bool bFetched = pStatement->bFetch(0, &status);
    EXPECT_TRUE(bFetched) << Narrow(ReportOf(status));
    // The end shows only after a fetch that succeeds, so an empty result leaves here on the first
    // pass with no rows.
    if (!bFetched || pStatement->bAtEnd()) break;
    std::vector<std::u16string> row;
    for (int i = 0; i < nColumns; ++i) {
      CTypedValue v;
      EXPECT_TRUE(pStatement->bGetColumnText(v, i, 0, &status)) << Narrow(ReportOf(status));
      CSharedString s;
      v.nGetAsText(s);
      row.push_back(v.bIsNull() ? u"NULL" : std::u16string(s.pszGet() ? s.pszGet() : u""));
    }
    rows.push_back(std::move(row));
  }
  pStatement->bClose(nullptr);
  pStatement->nRelease();
  return rows;
}

bool bRealServerConfigured() {
  // A variable set to an empty text counts as configured.
  return std::getenv("RURIR_TEST_SERVER") && std::getenv("RURIR_TEST_USER") && std::getenv("RURIR_TEST_PASSWORD");
}

void PrepareRealServer(CFakeCnxDesc &desc) {
  // The final 1 replaces a value already in the environment, and the setting outlasts this test.
  setenv("RURIR_PASSTHROUGH_DRIVER", pszFreeTdsPath(), 1);
  setenv("RURIR_PASSTHROUGH_DRIVER_VER", kAcceptedDriverVersion, 1);
  const std::string sPath = pszPassThroughDriverPath();
  CErrorStatus status;
  ASSERT_TRUE(bLoadOdbcLibrary(&status, std::u16string(sPath.begin(), sPath.end()).c_str()) &&
              bCheckOdbcEntryPoints(&status));
  auto wide = [](const char *psz) { return std::u16string(psz, psz + std::strlen(psz)); };
  // The three required variables must exist, since strlen cannot take null; SetUp makes sure by
  // asking bRealServerConfigured first. Database and port may be missing.
  desc.dataSource = wide(std::getenv("RURIR_TEST_SERVER"));
  desc.user = wide(std::getenv("RURIR_TEST_USER"));
  desc.password = wide(std::getenv("RURIR_TEST_PASSWORD"));
  if (const char *psz = std::getenv("RURIR_TEST_DATABASE")) desc.database = wide(psz);
  const char *pszPort = std::getenv("RURIR_TEST_PORT");
  desc.extendedInfo = u"Application Name=rurir tests;PORT=" + wide(pszPort ? pszPort : "1433");
}

}  // namespace rurir::testing
