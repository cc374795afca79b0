// A connection on the scripted driver with the base SQL table object as the
// driver's table factory: the fixture of the data file's writes and saved
// positions through its SQL tables.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "sqlserver/CnxSQLServer.h"
#include "support/BaseTableServices.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {

class CDataFileTableTest : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_pServices = new CBaseTableServices(m_pDriver);
    m_cnx = Opened(m_desc);
  }
  void TearDown() override {
    ReleaseFileObjects();
    Forget(m_cnx);
    delete m_pServices;
    m_pServices = nullptr;
    CSqlServerCnxTest::TearDown();
  }
  // The test's files and tables go before the connection.
  virtual void ReleaseFileObjects() = 0;
  // Rows ID 1..n and NAME "name<ID>" for the executions in rows mode.
  void ServeKeyedRows(int nRows) {
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    for (int i = 1; i <= nRows; ++i) {
      m_driver.AddResultRow();
      m_driver.SetRowCell(1, std::to_string(i).c_str());
      m_driver.SetRowCell(2, ("name" + std::to_string(i)).c_str());
    }
  }
  static int32_t IntOf(const CTypedValue &v) {
    int32_t n = -1;
    v.nGetInt4(&n);
    return n;
  }

  CBaseTableServices *m_pServices = nullptr;
  RefPtr<CCnxSQLServer> m_cnx;
};

}  // namespace rurir::testing
