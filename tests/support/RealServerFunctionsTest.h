// The fixture of the opt-in real-server tests that work through the SQL
// Server SQL-function object: skipped unless a server is configured, one
// numbered connection to it, and the test's own objects dropped before and
// after (what a broken earlier run left too). Settings are never printed.
#pragma once

#include <string>

#include "host/SQLFunctions.h"
#include "support/RealServerTest.h"

namespace rurir::testing {

class CRealServerFunctionsTest : public CRealServerCnxTest {
 protected:
  CRealServerFunctionsTest() { m_bOpenCnx = false; }
  void SetUp() override;
  void TearDown() override;
  // The statement on the numbered connection, its query freed at once.
  bool bRun(const std::u16string &sql);
  // Drops what the test makes; runs before and after it.
  virtual void DropObjects() = 0;

  CSQLFunctions *m_pFunctions = nullptr;
  int32_t m_nNumber = 0;
};

}  // namespace rurir::testing
