// The ODBC tests' fixture.
#include "support/OdbcTest.h"

#include "foundation/HostBinding.h"
#include "foundation/MessageText.h"
#include "platform/Memory.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcLibrary.h"

namespace rurir::testing {

namespace {
constexpr int32_t kEnglish = 9;
}

void COdbcTest::SetUp() {
  CHostBlockTest::SetUp();
  // The message language is process-wide, so the old value is kept for TearDown to put back.
  m_nLanguage = gnMessageLanguage.load();
  gnMessageLanguage.store(kEnglish);
}

void COdbcTest::TearDown() {
  UnloadOdbcLibrary();
  gbOdbcDriverFaulted = 0;
  RemoveTempLinks();
  platform::testing::ResetAllocationFailures();
  gnMessageLanguage.store(m_nLanguage);
  // Last, so that the block counts are compared after the unloading above.
  CHostBlockTest::TearDown();
}

// A failed ASSERT here returns from Load only; the calling test runs on unless it checks for a
// fatal failure.
void COdbcTest::Load(EScriptedSet eSet) {
  m_pDriver = std::make_unique<CScriptedDriver>(eSet);
  CErrorStatus status;
  ASSERT_TRUE(bLoadOdbcLibrary(&status, Wide(m_pDriver->pszPath()).c_str()));
  ASSERT_TRUE(bCheckOdbcEntryPoints(&status));
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_ENV, nullptr, &m_hEnv), SQL_SUCCESS);
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_DBC, m_hEnv, &m_hDbc), SQL_SUCCESS);
  // A set without the driver-connect entry point connects by server, user and password instead.
  SQLRETURN nRet = bHasOdbcDriverConnect() ? OdbcDriverConnect(1252, m_hDbc, u"SERVER=s")
                                           : OdbcConnect(1252, m_hDbc, u"s", u"u", u"p");
  // Both ways must answer with info; a plain SQL_SUCCESS fails here too.
  ASSERT_EQ(nRet, SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_STMT, m_hDbc, &m_hStmt), SQL_SUCCESS);
  m_pDriver->ClearLog();
}

std::string COdbcTest::Narrow(const char16_t *psz) {
  std::string s;
  // Null gives an empty string; a surrogate pair becomes two question marks.
  for (; psz && *psz; ++psz) s += *psz < 0x80 ? static_cast<char>(*psz) : '?';
  return s;
}

}  // namespace rurir::testing
