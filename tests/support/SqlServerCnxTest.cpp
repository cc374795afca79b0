// The SQL Server connection fixture.
#include "support/SqlServerCnxTest.h"

#include <sql.h>
#include <sqlext.h>

#include "host/ModuleGlobals.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcLibrary.h"

namespace rurir::testing {

void SetTextReadByGetData(CTypedValue &value, const char16_t *pText, SQLLEN nIndicator) {
  // Must come before the division: SQL_NULL_DATA is -1, and -1 / 2 is 0, which would turn NULL
  // into an empty text.
  if (nIndicator == SQL_NULL_DATA) {
    value.SetNull();
    return;
  }
  value.SetType(kHostText);
  // The indicator counts bytes and SetText is given UTF-16 units, so 10 bytes become 5.
  value->SetText(pText, int(nIndicator / 2));
}

void CSqlServerCnxTest::SetUp() {
  CHostBlockTest::SetUp();
  gbOdbcDriverFaulted = 0;
  // Noted before any loading, so that TearDown leaves a library that was there before this test.
  m_bLibraryWasLoaded = bIsOdbcLibraryLoaded();
  m_driver.Reset();
  // Has to follow Reset, which would discard the scripted version.
  m_driver.SetInfoText(SQL_DRIVER_VER, kAcceptedDriverVersion);
  if (m_bPreload && !bIsOdbcLibraryLoaded()) {
    const std::string sPath = m_driver.pszPath();
    const std::u16string sWidePath(sPath.begin(), sPath.end());
    CErrorStatus status;
    // A failure leaves SetUp at once with m_pDriver still null, which is why TearDown tests it.
    ASSERT_TRUE(bLoadOdbcLibrary(&status, sWidePath.c_str()) && bCheckOdbcEntryPoints(&status));
  }
  m_pDriver = new CDriverSQLServer;
  m_pDriver->AddRef();
  gpclDriver = m_pDriver;
  m_desc.extendedInfo = u"Application Name=App";
}

void CSqlServerCnxTest::TearDown() {
  // Released before the handle checks, so that handles the driver object still holds are not
  // counted as leaks. A reference kept by the test shows up as a gpclDriver that is not null.
  if (m_pDriver) m_pDriver->nRelease();
  EXPECT_EQ(gpclDriver, nullptr);
  EXPECT_EQ(m_driver.nLiveHandles(0), 0) << "driver handles left";
  EXPECT_EQ(m_driver.nFreedHandleCalls(), 0) << "calls naming a freed handle";
  // The next test finds the process as this one did: a fault's flag cleared,
  // the library the fixture loaded unloaded, the links gone. (A library the
  // test chose itself may be a real driver that must stay mapped.)
  gbOdbcDriverFaulted = 0;
  if (m_bPreload && !m_bLibraryWasLoaded) UnloadOdbcLibrary();
  RemoveTempLinks();
  CHostBlockTest::TearDown();
}

void CSqlServerCnxTest::RestartDriver() {
  // The old object goes before the reset, so its closing calls still reach the script they were
  // made under.
  if (m_pDriver) m_pDriver->nRelease();
  m_driver.Reset();
  m_driver.SetInfoText(SQL_DRIVER_VER, kAcceptedDriverVersion);
  m_pDriver = new CDriverSQLServer;
  m_pDriver->AddRef();
  gpclDriver = m_pDriver;
}

RefPtr<CCnxSQLServer> CSqlServerCnxTest::Cnx(CFakeCnxDesc &desc) {
  CCnx *pCnx = m_pDriver->pGetCnx(&desc);
  // Adopt takes over the reference that pGetCnx hands out, without adding another.
  return RefPtr<CCnxSQLServer>::Adopt(static_cast<CCnxSQLServer *>(pCnx));
}

RefPtr<CCnxSQLServer> CSqlServerCnxTest::Opened(CFakeCnxDesc &desc) {
  RefPtr<CCnxSQLServer> cnx = Cnx(desc);
  const bool bOpened = cnx->bOpen(&m_status);
  const std::u16string report = Report(m_status);
  EXPECT_TRUE(bOpened) << std::string(report.begin(), report.end());
  // The connection is returned even if opening failed; the test is marked failed but goes on.
  return cnx;
}

std::string CSqlServerCnxTest::Ascii(const std::string &sRawUtf16) {
  std::string out;
  // Keeps the low byte of each little-endian pair: 41 00 42 00 gives "AB". A trailing odd byte is
  // dropped.
  for (size_t i = 0; i + 1 < sRawUtf16.size(); i += 2) out += sRawUtf16[i];
  return out;
}

std::vector<std::string> CSqlServerCnxTest::ExecTexts() {
  std::vector<std::string> texts;
  const std::vector<std::string> functions = m_driver.Functions();
  for (size_t i = 0; i < functions.size(); ++i)
    if (functions[i] == "SQLExecDirectW" || functions[i] == "SQLPrepareW")
      texts.push_back(Ascii(m_driver.LogText(int(i), 0)));
  return texts;
}

}  // namespace rurir::testing
