// CSQLFunctionsSQLServer, the SQL-function object of SQL Server: its
// statements, its type list, and the listings through the ODBC catalog
// functions of the connection. Numbered connections, queries, transactions
// and locks are the base's (host/SQLFunctions.h).
#pragma once

#include "host/SQLFunctions.h"

namespace rurir {

// The SQL Server type names with their ODBC type codes plus 8.
extern const char16_t *const kSqlServerTypeList;

class CSQLFunctionsSQLServer final : public CSQLFunctions {
 public:
  explicit CSQLFunctionsSQLServer(CDriver *pDriver) : CSQLFunctions(pDriver) {}

  int32_t bGetSqlTypeList(CTypedValue *pList, int32_t nNumber, intptr_t nValue1, intptr_t nValue2) override;
  int32_t bListTables(CTypedValue *pList, CCnx *pCnx, const char16_t *pszFilter, int32_t nFlags,
                      CErrorStatus *pStatus) override;
  int32_t bListColumns(CTypedValue *pList, CCnx *pCnx, const char16_t *pszTable, int32_t nOptions,
                       CErrorStatus *pStatus) override;
  int32_t bListRelations(CTypedValue *pList, CCnx *pCnx, const char16_t *pszTable, CTableDesc *pTableDesc,
                         int32_t nOptions, CErrorStatus *pStatus) override;
  CStatementSQL *pNewStatement(CCnx *pCnx, CErrorStatus *pStatus) override;

 protected:
  ~CSQLFunctionsSQLServer() override = default;
};

// Owner before the first "." outside quoted and bracketed parts (the
// connection's rule), table after it; without such a ".", no owner and the
// whole name; a null or empty name gives neither.
void SplitAtFirstDot(const CCnx &cnx, const char16_t *pszName, CTString &sOwner, CTString &sTable, bool &bHasOwner);

}  // namespace rurir
