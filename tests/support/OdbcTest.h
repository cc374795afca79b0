// The fixture of the ODBC layer's white-box tests: host services bound and
// host blocks checked, messages in English, a scripted driver loaded on
// request with a connected statement, and after each test the driver library
// unloaded, the driver-faulted flag and the allocation switch reset.
#pragma once
#include <memory>
#include <string>

#include "foundation/ErrorStatus.h"
#include "sqlserver/OdbcEntryTable.h"
#include "support/HostBlockTest.h"
#include "support/ScriptedDriver.h"

namespace rurir::testing {

class COdbcTest : public CHostBlockTest {
 public:
  static std::string Narrow(const char16_t *psz);

 protected:
  void SetUp() override;
  void TearDown() override;

  static std::u16string Wide(const std::string &sAscii) { return std::u16string(sAscii.begin(), sAscii.end()); }
  static std::string UserMessage(CErrorStatus &status) { return Narrow(status.pclGetError()->pszGetUserMessage()); }
  static std::string DebugInfo(CErrorStatus &status) { return Narrow(status.pclGetError()->pszGetDebugInfo()); }

  // Loads the set (the module's library too), connects and allocates a
  // statement; the driver's log is empty afterwards.
  void Load(EScriptedSet eSet);
  CScriptedDriver &Driver() { return *m_pDriver; }

  std::unique_ptr<CScriptedDriver> m_pDriver;
  SQLHANDLE m_hEnv = nullptr, m_hDbc = nullptr, m_hStmt = nullptr;

 private:
  int32_t m_nLanguage = 0;
};

}  // namespace rurir::testing
