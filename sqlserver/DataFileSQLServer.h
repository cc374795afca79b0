// CDataFileSQLServer, the SQL Server data file: a raw query that calls a
// stored procedure gets its parameters from the server's catalog, and every
// index a generated name. Everything else is the base data file's.
#pragma once
#include <cstdint>

#include "sqlaccess/DataFile.h"

namespace rurir {

class CCnxSQLServer;

// Places of the procedure-parameter description (unit 248, kDataFileProcUnit;
// place 1 is bAddProcedureParam's).
enum : uint32_t {
  kPlaceProcColumnsCall = 2,  // SQLProcedureColumns faulted
  kPlaceProcBind = 3,         // SQLBindCol of the result faulted (3 to 9, one per column)
  kPlaceProcFetch = 10,       // SQLFetch faulted
  kPlaceProcFetchFailed = 11, // SQLFetch failed after rows were read
};

class CDataFileSQLServer final : public CDataFile {
 public:
  CDataFileSQLServer(CTableDesc *pDesc, CCnx *pCnx);
  // For clones.
  CDataFileSQLServer();
  ~CDataFileSQLServer() override;

  CDataFile *pClone(intptr_t nContext, void *pCloneMap, intptr_t nValue1, intptr_t nValue2) override;
  // A raw query that is a procedure call: its parameters from the catalog.
  bool bDescribeProcedureParams(CStatementText *pText, CErrorStatus *pStatus, bool &bFailed) override;
  // Every key, composite or not, gets a generated name.
  bool BuildIndexName(CItemValueBase *pItem, CTString &sName, CErrorStatus *pStatus) override;
  bool bCopyFrom(intptr_t nContext, const CDataFile &source, void *pCloneMap, intptr_t nValue1,
                 intptr_t nValue2) override;

  // The catalog's parameters of the procedure (a dotted name, quoted parts
  // allowed) into the text, each through bAddProcedureParam with the owner.
  // True when at least one was added. bFailed (error in the status): a
  // parameter could not be added, the catalog's rows broke off after the
  // first, the driver faulted or no statement handle could be had.
  bool bDescribeProcedureParamsFromServer(abi::IHostTableDesc *pOwner, const char16_t *pszProcedure, CStatementText *pText,
                                          CErrorStatus *pStatus, bool &bFailed);

 private:
  CCnxSQLServer *pServerCnx() const;
};

}  // namespace rurir
