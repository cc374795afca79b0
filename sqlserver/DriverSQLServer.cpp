// The SQL Server driver object: factories, the environment handle and its
// release after the registries.
#include "sqlserver/DriverSQLServer.h"

#include <new>

#include "host/ModuleGlobals.h"
#include "sqlaccess/DataFile.h"
#include "platform/ModuleLock.h"
#include "sqlserver/DataFileSQLServer.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcReport.h"
#include "sqlserver/SQLFunctionsSQLServer.h"
#include "sqlserver/StatementTextSQLServer.h"
#include "sqlserver/TableDescSQLServer.h"
#include "sqlserver/TableSQLServer.h"

namespace rurir {

CDriverSQLServer::~CDriverSQLServer() {
  platform::CModuleLockGuard lock;
  // Connections first: they disconnect on the environment.
  ClearRegistries();
  if (m_hEnv && !gbOdbcDriverFaulted) {
    nGuardOdbcCall(nullptr, nullptr, IEPlace{kDriverSQLServerUnit, 2}, u"SQLFreeHandle( SQL_HANDLE_ENV, m_hEnv )",
                   [&] { return OdbcFreeHandle(SQL_HANDLE_ENV, m_hEnv); });
  }
  m_hEnv = nullptr;
}

CCnx *CDriverSQLServer::pNewCnx(const char16_t *pszKey, abi::IHostCnxDesc *pDesc) {
  return new CCnxSQLServer(pszKey, pDesc);
}

CErrorStatus *CDriverSQLServer::pNewErrorStatus() { return new CErrorStatusODBC; }

CSQLFunctions *CDriverSQLServer::pNewSQLFunctions() { return new CSQLFunctionsSQLServer(this); }
// Their callers take null for an object that cannot be made (memory
// included): no exception leaves these factories.
CTableDesc *CDriverSQLServer::pNewTableDesc(CCnx *pCnx) {
  try {
    return new CTableDescSQLServer(pCnx);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

CStatementText *CDriverSQLServer::pNewStatementText(CCnx *pCnx) {
  try {
    return new CStatementTextSQLServer(pCnx);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

CTableSQL *CDriverSQLServer::pNewTableSQL(CDataFile *pDataFile, void *) {
  // The owner the host names is the data file's connection: taken from the
  // file, never from an untyped pointer.
  auto *pCnx = pDataFile ? dynamic_cast<CCnxSQLServer *>(pDataFile->pGetCnx()) : nullptr;
  if (!pCnx) return nullptr;
  // Its callers take null for a table that cannot be made (memory
  // included): no exception leaves the factory.
  CTableSQLServer *pTable = nullptr;
  try {
    pTable = new CTableSQLServer(pCnx, pDataFile, nullptr);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  if (pTable->bIsUsable()) return pTable;
  delete pTable;
  return nullptr;
}

CDataFile *CDriverSQLServer::pNewDataFile(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus) {
  try {
    return new CDataFileSQLServer(pTableDesc, pCnx);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
}

CDriverSQLServer *CDriverSQLServer::pGetModuleDriver() { return dynamic_cast<CDriverSQLServer *>(gpclDriver); }

OdbcHandle CDriverSQLServer::hGetModuleEnv() {
  CDriverSQLServer *pDriver = pGetModuleDriver();
  return pDriver ? pDriver->m_hEnv : nullptr;
}

bool CDriverSQLServer::bAllocEnv(CErrorStatus *pStatus) {
  CDriverSQLServer *pDriver = pGetModuleDriver();
  if (!pDriver) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxSQLServerOwnUnit, kPlaceNoSqlServerDriver}, nullptr, 8);
    return false;
  }
  SQLHANDLE hEnv = nullptr;
  const int32_t nReturn =
      nGuardOdbcCall(pStatus, nullptr, IEPlace{kDriverSQLServerUnit, 1}, u"SQLAllocHandle( 1, 0L, &m_hEnv )",
                     [&] { return OdbcAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &hEnv); });
  if (bOdbcCallFaulted(nReturn)) return false;
  if (nReturn == SQL_SUCCESS || nReturn == SQL_SUCCESS_WITH_INFO) pDriver->m_hEnv = hEnv;
  if (nReturn != SQL_SUCCESS) {
    ReportOdbc(pStatus, SQL_HANDLE_ENV, hEnv, nReturn, IEPlace{kDriverSQLServerUnit, 1}, nullptr);
  }
  return nReturn == SQL_SUCCESS || nReturn == SQL_SUCCESS_WITH_INFO;
}

}  // namespace rurir
