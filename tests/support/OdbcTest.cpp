// The ODBC tests' fixture.
#include "support/OdbcTest.h"

#include "foundation/HostBinding.h"
#include "foundation/MessageText.h"
#include "platform/Memory.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcLibrary.h"

namespace rurir::testing {

namespace {
constexpr int32_t kEnglish = 9;
}

void COdbcTest::SetUp() {
  CHostBlockTest::SetUp();
  m_nLanguage = gnMessageLanguage.load();
  gnMessageLanguage.store(kEnglish);
}

void COdbcTest::TearDown() {
  UnloadOdbcLibrary();
  gbOdbcDriverFaulted = 0;
  platform::testing::ResetAllocationFailures();
  gnMessageLanguage.store(m_nLanguage);
  CHostBlockTest::TearDown();
}

std::string COdbcTest::Narrow(const char16_t *psz) {
  std::string s;
  for (; psz && *psz; ++psz) s += *psz < 0x80 ? static_cast<char>(*psz) : '?';
  return s;
}

}  // namespace rurir::testing
