// The SQL Server driver object without a driver library: its factories, the
// module's driver pointer, and a destruction that calls no driver.
#include <gtest/gtest.h>

#include "foundation/ErrorStatus.h"
#include "host/ModuleGlobals.h"
#include "sqlserver/DriverSQLServer.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcLibrary.h"
#include "sqlserver/StatementTextSQLServer.h"
#include "support/FakeCnxDesc.h"
#include "support/HostBlockTest.h"

namespace rurir::testing {
namespace {

constexpr int32_t kSqlIntegerCode = 4;

class DriverSQLServerTest : public CHostBlockTest {};

TEST_F(DriverSQLServerTest, FactoriesMakeTheSqlServerClasses) {
  CDriverSQLServer driver;
  std::unique_ptr<CErrorStatus> status(driver.pNewErrorStatus());
  EXPECT_NE(dynamic_cast<CErrorStatusODBC *>(status.get()), nullptr);
  CFakeCnxDesc desc;
  RefPtr<CCnx> cnx(driver.pNewCnx(u"key", &desc));
  auto *pCnx = dynamic_cast<CCnxSQLServer *>(cnx.get());
  ASSERT_NE(pCnx, nullptr);
  EXPECT_EQ(pCnx->eGetDbmsKind(), DBMS_SQLSERVER);
  EXPECT_EQ(std::u16string(pCnx->pszGetQuotePrefix()), u"\"");
  EXPECT_EQ(std::u16string(pCnx->pszGetBinaryPrefix()), u"0x");
  EXPECT_FALSE(pCnx->bGetUnicodeSupport());
  EXPECT_EQ(pCnx->dwGetCodePageCnx(), static_cast<uint32_t>(pCnx->nGetHostCodePage()));
  EXPECT_FALSE(pCnx->bIsConnected());
  CTString sName;
  EXPECT_TRUE(pCnx->GetSqlTypeName(sName, kSqlIntegerCode));
  EXPECT_EQ(std::u16string(sName.pszGet()), u"SQL_INTEGER");
  EXPECT_TRUE(pCnx->GetSqlTypeName(sName, -9));
  EXPECT_EQ(std::u16string(sName.pszGet()), u"UNKNOWN");
  // Slot 50 makes the statement text with parameter markers on the connection.
  abi::IHostDriver *pHost = &driver;
  RefPtr<CStatementText> text(pHost->pNewStatementText(pCnx));
  auto *pText = dynamic_cast<CStatementTextSQLServer *>(text.get());
  ASSERT_NE(pText, nullptr);
  EXPECT_EQ(pText->pGetCnx(), pCnx);
  char16_t szPrefix[4] = {};
  pText->GetParamPrefix(szPrefix, 4);
  EXPECT_EQ(std::u16string(szPrefix), u"@");
  // The framework's own factory is the same slot.
  CDriverServices &services = driver;
  RefPtr<CStatementText> fromServices(services.pNewStatementText(pCnx));
  EXPECT_NE(dynamic_cast<CStatementTextSQLServer *>(fromServices.get()), nullptr);
  fromServices.reset();
  text.reset();
  // Closing a connection never opened makes no driver call.
  EXPECT_TRUE(pCnx->bClose(status.get()));
  EXPECT_EQ(gbOdbcDriverFaulted, 0);
}

TEST_F(DriverSQLServerTest, OnlyTheModulesOwnDriverClearsTheModulePointer) {
  auto *pOld = new CDriverSQLServer;
  pOld->AddRef();
  gpclDriver = pOld;
  auto *pNew = new CDriverSQLServer;
  pNew->AddRef();
  gpclDriver = pNew;
  EXPECT_EQ(CDriverSQLServer::pGetModuleDriver(), pNew);
  EXPECT_EQ(pOld->nRelease(), 0);
  EXPECT_EQ(gpclDriver, pNew);
  EXPECT_EQ(pNew->nRelease(), 0);
  EXPECT_EQ(gpclDriver, nullptr);
  EXPECT_EQ(CDriverSQLServer::hGetModuleEnv(), nullptr);
}

TEST_F(DriverSQLServerTest, DestructionWithoutEnvironmentCallsNoDriver) {
  ASSERT_FALSE(bIsOdbcLibraryLoaded());
  auto *pDriver = new CDriverSQLServer;
  pDriver->AddRef();
  EXPECT_EQ(pDriver->hGetEnv(), nullptr);
  EXPECT_EQ(pDriver->nRelease(), 0);
  // Any call would have reached a throwing fallback and set the flag.
  EXPECT_EQ(gbOdbcDriverFaulted, 0);
}

}  // namespace
}  // namespace rurir::testing
