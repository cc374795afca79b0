/*
 * Gives each test a numbered connection made through the driver's SQL-function object, and clears
 * the test's objects at both ends of it. Connecting reports into error cell 0 and statements into
 * cell 1; TearDown reads and discards both before the base fixture is torn down.
 */
#include "support/RealServerFunctionsTest.h"

#include "support/RealServerTest.h"
#include "support/TestHostErrors.h"

namespace rurir::testing {

void CRealServerFunctionsTest::SetUp() {
  CRealServerCnxTest::SetUp();
  if (!bReady()) return;
  m_pFunctions = m_pDriver->pGetSQLFunctions();
  ASSERT_NE(m_pFunctions, nullptr);
  ASSERT_EQ(m_pFunctions->bSQLConnect(&m_nNumber, &m_desc, ppHostErrorCell(0)), 1);  // names the server
  DropObjects();
}

void CRealServerFunctionsTest::TearDown() {
  if (!m_bRun) return;
  // The number is still 0 when SetUp stopped before connecting; then there is nothing to drop or
  // disconnect.
  if (m_pFunctions && m_nNumber > 0) {
    DropObjects();
    EXPECT_EQ(m_pFunctions->bSQLDisconnect(m_nNumber, 0), 1);
  }
  for (int i = 0; i < 2; ++i) {
    ReadHostErrorCell(i);
    nDiscardHostErrorCell(i);
  }
  CRealServerCnxTest::TearDown();
}

bool CRealServerFunctionsTest::bRun(const std::u16string &sql) {
  int32_t nQuery = 0;
  const bool bOk = m_pFunctions->pExecuteSql(&nQuery, m_nNumber, sql.c_str(), nullptr, 0, ppHostErrorCell(1)) != 0;
  if (nQuery) m_pFunctions->bFreeQuery(0, nQuery, 0, 0);
  return bOk;
}

}  // namespace rurir::testing
