// The set-up shared by the statement-text, translation, rewriting and literal
// tests: the test host reset with its value engine bound, one connection of
// the test's class on a fresh description, host and connection code page
// 1252, and the dialect as a subclass would set it (SQL Server, major 12, by
// default).
#pragma once

#include <memory>

#include "foundation/RefPtr.h"
#include "sqlaccess/Cnx.h"
#include "support/HostBlockTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"

namespace rurir::testing {

template <class TCnx = CTestCnx>
class TDialectCnxTest : public CHostBlockTest {
 protected:
  void SetUp() override {
    CHostBlockTest::SetUp();
    ResetTestHost();
    BindTestHostValueEngine();
    m_pDesc = std::make_unique<CTestCnxDesc>();
    m_pCnx.reset(new TCnx(u"cnx", m_pDesc->get()));
    m_pCnx->SetHostCodePage(1252);
    m_pCnx->SetCodePageCnx(1252);
    Dialect(DBMS_SQLSERVER);
  }
  void TearDown() override {
    m_pCnx.reset();
    m_pDesc.reset();
    CHostBlockTest::TearDown();
  }
  // The dialect, its server's major version and its identifier quotes
  // (brackets on SQL Server, double quotes elsewhere).
  void Dialect(EDbmsKind e, int nMajor = 12) {
    m_pCnx->SetDbmsKind(e);
    m_pCnx->SetServerMajor(nMajor);
    if (e == DBMS_SQLSERVER) m_pCnx->SetQuoteStrings(u"[", u"]");
    else m_pCnx->SetQuoteStrings(u"\"", u"\"");
  }

  std::unique_ptr<CTestCnxDesc> m_pDesc;
  RefPtr<TCnx> m_pCnx;
};

}  // namespace rurir::testing
