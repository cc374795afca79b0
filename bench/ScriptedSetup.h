// The scripted driver as the module's ODBC library and an open connection on
// it, for the benchmarks that read the rows the driver serves.
#pragma once
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "host/ModuleGlobals.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/DriverSQLServer.h"
#include "sqlserver/OdbcLibrary.h"
#include "support/FakeCnxDesc.h"
#include "support/ScriptedDriver.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"

namespace rurir::testing {

#ifdef NDEBUG
inline constexpr bool kOptimisedBuild = true;
#else
inline constexpr bool kOptimisedBuild = false;
#endif

// The driver's entries the hand-written loops call directly (dlsym).
using FnExec = SQLRETURN (*)(SQLHSTMT, SQLWCHAR *, SQLINTEGER);
using FnFetch = SQLRETURN (*)(SQLHSTMT);
using FnData = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
using FnFreeStmt = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT);
struct SHandEntries {
  FnExec pfnExec = nullptr;
  FnFetch pfnFetch = nullptr;
  FnData pfnGetData = nullptr;
  FnData pfnBindCol = nullptr;
  FnFreeStmt pfnFreeStmt = nullptr;
};
inline SHandEntries HandEntries(CScriptedDriver &driver) {
  auto entry = [&](const char *pszName) { return dlsym(driver.pGetLibrary(), pszName); };
  SHandEntries e;
  e.pfnExec = reinterpret_cast<FnExec>(entry("SQLExecDirectW"));
  e.pfnFetch = reinterpret_cast<FnFetch>(entry("SQLFetch"));
  e.pfnGetData = reinterpret_cast<FnData>(entry("SQLGetData"));
  e.pfnBindCol = reinterpret_cast<FnData>(entry("SQLBindCol"));
  e.pfnFreeStmt = reinterpret_cast<FnFreeStmt>(entry("SQLFreeStmt"));
  return e;
}

// The test host's services bound, the driver reset and loaded (once per
// process) as the ODBC library; false when it cannot be.
inline bool bLoadScriptedLibrary(CScriptedDriver &driver) {
  BindTestHostServices();
  BindTestHostValueEngine();
  driver.Reset();
  driver.SetInfoText(SQL_DRIVER_VER, kAcceptedDriverVersion);
  const std::string sPath = driver.pszPath();
  CErrorStatus status;
  if (!bIsOdbcLibraryLoaded() &&
      !(bLoadOdbcLibrary(&status, std::u16string(sPath.begin(), sPath.end()).c_str()) &&
        bCheckOdbcEntryPoints(&status)))
    return false;
  driver.SetLogging(false);
  return true;
}

// A new driver object (one reference, kept as the module's driver, in
// *ppDriver) and its connection on desc, open; null when it does not open.
inline CCnxSQLServer *pOpenScriptedCnx(CFakeCnxDesc &desc, CDriverSQLServer **ppDriver) {
  CDriverSQLServer *pDriver = new CDriverSQLServer;
  pDriver->AddRef();
  gpclDriver = pDriver;
  *ppDriver = pDriver;
  desc.extendedInfo = u"Application Name=bench";
  auto *pCnx = static_cast<CCnxSQLServer *>(pDriver->pGetCnx(&desc));
  CErrorStatus status;
  return pCnx && pCnx->bOpen(&status) ? pCnx : nullptr;
}

}  // namespace rurir::testing
