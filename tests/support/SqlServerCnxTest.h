// A fixture for white-box tests of the SQL Server connection on the scripted
// driver: the driver loaded by path, a SQL Server driver object as the
// module's driver, descriptions of the test's own, and a leak check of the
// driver's handles. Not for tests through the exports.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>

#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/RefPtr.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/DriverSQLServer.h"
#include "support/FakeCnxDesc.h"
#include "support/HostBlockTest.h"
#include "support/ScriptedDriver.h"
#include "values/TypedValue.h"

namespace rurir::testing {

// A driver version the module accepts (the scripted default is FreeTDS's).
inline constexpr const char *kAcceptedDriverVersion = "17.10.0001";

// What a host's own loop does with a UTF-16 value SQLGetData read whole:
// NULL, or the text set into the host's value.
void SetTextReadByGetData(CTypedValue &value, const char16_t *pText, SQLLEN nIndicator);

// Whether any of the texts (ExecTexts, say) holds the part.
inline bool bAnyHolds(const std::vector<std::string> &texts, const std::string &part) {
  for (const std::string &s : texts)
    if (s.find(part) != std::string::npos) return true;
  return false;
}

class CSqlServerCnxTest : public CHostBlockTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh scripted driver and driver object (the old one's handles go).
  void RestartDriver();
  // The connection of the description, registered, one reference for the test.
  RefPtr<CCnxSQLServer> Cnx(CFakeCnxDesc &desc);
  // Gives the test's reference back through the driver: a connection only the
  // registry holds then leaves it (its description may go after this).
  void Forget(RefPtr<CCnxSQLServer> &cnx) { m_pDriver->nReleaseCnx(cnx.release()); }
  // Cnx, then bOpen into m_status.
  RefPtr<CCnxSQLServer> Opened(CFakeCnxDesc &desc);

  // The ASCII text of a call's UTF-16 argument (raw bytes from the log).
  static std::string Ascii(const std::string &sRawUtf16);
  // The last connection text given to SQLDriverConnectW.
  std::string LastCnxText() { return Ascii(m_driver.LastText("SQLDriverConnectW", 0)); }
  // Texts run through SQLExecDirectW or prepared by SQLPrepareW since the
  // last ClearLog, in order.
  std::vector<std::string> ExecTexts();
  // The report of the status's main error.
  std::u16string Report(CErrorStatus &status) { return status.pszGetReport(); }

  CScriptedDriver m_driver;
  CDriverSQLServer *m_pDriver = nullptr;
  CErrorStatusODBC m_status;
  CFakeCnxDesc m_desc;
  bool m_bPreload = true;  // a test of the library choice clears it before SetUp
  bool m_bLibraryWasLoaded = false;
};

}  // namespace rurir::testing
