// The driver's services with the base SQL table object as its table factory
// (the SQL Server driver makes its own), for tests of the base table and of
// the data file's operations that run through it; registered in the driver's
// place while it lives. A test can make it answer no table at all.
#pragma once
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/DriverSQLServer.h"

namespace rurir::testing {

class CBaseTableServices final : public CDriverServices {
 public:
  explicit CBaseTableServices(CDriverSQLServer *pDriver) : m_pDriver(pDriver) { RegisterDriverServices(this); }
  ~CBaseTableServices() {
    UnregisterDriverServices(this);
    RegisterDriverServices(m_pDriver);
  }
  const char16_t *pszGetDumpLabel(int n) override { return D()->pszGetDumpLabel(n); }
  CColumnDesc *pNewColumnDesc() override { return D()->pNewColumnDesc(); }
  CTableDesc *pNewTableDesc(CCnx *pCnx) override { return D()->pNewTableDesc(pCnx); }
  CStatementText *pNewStatementText(CCnx *pCnx) override { return D()->pNewStatementText(pCnx); }
  int32_t nReleaseCnx(CCnx *pCnx) override { return D()->nReleaseCnx(pCnx); }
  CDataFile *pNewDataFile(CTableDesc *pDesc, CCnx *pCnx, CErrorStatus *pStatus) override {
    return D()->pNewDataFile(pDesc, pCnx, pStatus);
  }
  void SetMakesNoTable(bool b) { m_bMakesNoTable = b; }
  CTableSQL *pNewTableSQL(CDataFile *pDataFile, void *) override {
    if (m_bMakesNoTable) return nullptr;
    try {
      return new CTableSQL(pDataFile, nullptr);
    } catch (...) {
      return nullptr;
    }
  }
  CMaxValueQuery *pNewMaxValueQuery() override { return D()->pNewMaxValueQuery(); }
  CStatementSQL *pNewStatement(CCnx *pCnx, CErrorStatus *pStatus) override { return D()->pNewStatement(pCnx, pStatus); }
  bool bRunStatement(CErrorStatus *pStatus, CStatementSQL **pp, CCnx *pCnx, const char16_t *pszSql) override {
    return D()->bRunStatement(pStatus, pp, pCnx, pszSql);
  }
  CColumnValue *pNewQueryItemValue(CErrorStatus *pStatus, IColumnValueOwner *pOwner) override {
    return D()->pNewQueryItemValue(pStatus, pOwner);
  }
  CItemValue *pNewItemValue(intptr_t n, CColumnDesc *pColumn) override { return D()->pNewItemValue(n, pColumn); }
  CValueRef *pNewValueRef(void *pObject, void *pValue) override { return D()->pNewValueRef(pObject, pValue); }
  CStatementParam *pNewQueryNode(void *pObject, intptr_t a, intptr_t b, const char16_t *psz) override {
    return D()->pNewQueryNode(pObject, a, b, psz);
  }

 private:
  CDriverServices *D() const { return m_pDriver; }
  CDriverSQLServer *m_pDriver;
  bool m_bMakesNoTable = false;
};

}  // namespace rurir::testing
