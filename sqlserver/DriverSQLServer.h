// CDriverSQLServer, the driver object the module hands to the host: the
// driver with the SQL Server factories and the ODBC environment handle every
// connection uses. Not the connection (sqlserver/CnxSQLServer.h).
#pragma once

#include "host/Driver.h"
#include "sqlserver/CnxSQLServer.h"

namespace rurir {

// Internal-error unit of the environment's call sites.
enum : uint32_t { kDriverSQLServerUnit = 100 };

class CDriverSQLServer final : public CDriver {
 public:
  CDriverSQLServer() = default;
  ~CDriverSQLServer() override;

  CCnx *pNewCnx(const char16_t *pszKey, abi::IHostCnxDesc *pDesc) override;
  CErrorStatus *pNewErrorStatus() override;
  CSQLFunctions *pNewSQLFunctions() override;
  // The description that loads from the catalog (slot 45).
  CTableDesc *pNewTableDesc(CCnx *pCnx) override;
  // The statement text with parameter markers (slot 50).
  CStatementText *pNewStatementText(CCnx *pCnx) override;
  // The SQL Server table object on the data file's connection (slot 48);
  // null when it cannot be made.
  CTableSQL *pNewTableSQL(CDataFile *pDataFile, void *pOwner) override;
  // The SQL Server data file (slot 47); null (out of memory in the status)
  // when it cannot be made.
  CDataFile *pNewDataFile(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus) override;

  // Allocates the environment of the module's driver (gpclDriver).
  static bool bAllocEnv(CErrorStatus *pStatus);
  // The module driver's environment, or null (no SQL Server driver, or none
  // allocated yet).
  static OdbcHandle hGetModuleEnv();
  static CDriverSQLServer *pGetModuleDriver();

  OdbcHandle hGetEnv() const { return m_hEnv; }

 private:
  OdbcHandle m_hEnv = nullptr;
};

}  // namespace rurir
