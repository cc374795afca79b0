// The opt-in setup shared by the real-server tests: whether the environment
// names a server, and the pass-through driver over FreeTDS with a description
// of that server. The settings are never printed; no connection is made here.
#pragma once

#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "support/FakeCnxDesc.h"
#include "support/SqlServerCnxTest.h"

namespace rurir::testing {

inline constexpr const char *kRealServerSkipMessage =
    "set RURIR_TEST_SERVER, RURIR_TEST_PORT, RURIR_TEST_USER, RURIR_TEST_PASSWORD and "
    "RURIR_TEST_DATABASE to run against a real server";

// A server, a user and a password are all set.
bool bRealServerConfigured();
// Loads the pass-through driver over FreeTDS as the module's ODBC library
// (a fatal test failure otherwise) and describes the server in desc.
void PrepareRealServer(CFakeCnxDesc &desc);

// A test on that server, with one open connection unless m_bOpenCnx is
// cleared before SetUp; skipped without a server.
class CRealServerCnxTest : public CSqlServerCnxTest {
 protected:
  CRealServerCnxTest() { m_bPreload = false; }
  void SetUp() override;
  void TearDown() override;
  // Whether SetUp went through (to the open connection when one is asked).
  bool bReady() const { return m_bRun && (m_cnx || !m_bOpenCnx) && !HasFatalFailure(); }
  // Runs the text on the connection (another one if given) through the
  // driver's statement run (a failure fails the test); the statement, if
  // asked and it has columns.
  bool bRun(const std::u16string &sql, CStatementSQL **ppStatement = nullptr, CCnxSQLServer *pCnx = nullptr);
  // The texts of the first nColumns columns of each row the text selects,
  // in the server's order ("NULL" for NULL).
  std::vector<std::vector<std::u16string>> SelectedTexts(const std::u16string &sql, int nColumns);
  static std::u16string Widened(const std::string &s) { return std::u16string(s.begin(), s.end()); }

  bool m_bRun = false;
  bool m_bOpenCnx = true;
  RefPtr<CCnxSQLServer> m_cnx;
};

}  // namespace rurir::testing
