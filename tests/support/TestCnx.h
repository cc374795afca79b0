// A connection for white-box tests: it records every statement it is asked to
// run instead of reaching a server, and fails statements, opens and new
// transaction levels on demand. Also a driver stand-in that answers dump
// labels of its own. Not a model of any real dialect.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sqlaccess/Cnx.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/DumpLabels.h"
#include "support/HostBlockTest.h"
#include "support/TestHost.h"

namespace rurir::testing {

class CTestCnx : public CCnx {
 public:
  CTestCnx(const char16_t *pszName, abi::IHostCnxDesc *pDesc) : CCnx(pszName, pDesc) {}

  bool bOpen(CErrorStatus *pStatus) override;
  bool bIsConnected() override { return m_bConnected; }
  bool bClose(CErrorStatus *) override {
    m_bConnected = false;
    return true;
  }
  bool FillSqlTypeNames() override { return true; }
  CTransaction *pNewTransaction() override;
  // Records the text; fails it (error 8 into the status, status code 1) while
  // it has failures left.
  bool pExecSql(CErrorStatus *pStatus, const char16_t *pszSql) override;
  void OnTransactionEnd(CTransaction *) override { ++m_nTransactionEnds; }

  // The next n runs of this exact text fail.
  void FailStatement(const char16_t *pszSql, int nTimes = 1) { m_failures[pszSql] += nTimes; }
  void FailOpen(bool bFail) { m_bFailOpen = bFail; }
  // The next n level allocations answer null.
  void FailNewTransactions(int nTimes) { m_nFailNewTransactions = nTimes; }
  const std::vector<std::u16string> &Statements() const { return m_statements; }
  void ClearStatements() { m_statements.clear(); }
  int nLevelsMade() const { return m_nLevelsMade; }
  int nTransactionEnds() const { return m_nTransactionEnds; }

  // What a dialect subclass would set.
  void SetDbmsKind(EDbmsKind eKind) { m_eDbmsKind = eKind; }
  void SetServerVersionText(const char16_t *pszText) { m_sServerVersion = pszText; }
  void SetServerMajor(int32_t n) { m_nServerMajor = n; }
  void SetCodePageCnx(uint32_t n) { m_dwCodePageCnx = n; }
  void SetHostCodePage(int32_t n) { m_nHostCodePage = n; }
  void SetCursorLocation(int32_t n) { m_nCursorLocation = n; }
  // The record lock text a SELECT's tables take.
  void SetRecordLock(const char16_t *pszLock) { m_sRecordLock.Set(pszLock); }

 private:
  bool m_bConnected = false;
  bool m_bFailOpen = false;
  int m_nFailNewTransactions = 0;
  int m_nLevelsMade = 0;
  int m_nTransactionEnds = 0;
  std::map<std::u16string, int> m_failures;
  std::vector<std::u16string> m_statements;
};

// Registers itself for its lifetime; answers "<n>: " for label n, or null
// (the built-in text) when answering is switched off.
class CTestDriverServices : public CDriverServices {
 public:
  CTestDriverServices() { RegisterDriverServices(this); }
  ~CTestDriverServices() { UnregisterDriverServices(this); }
  const char16_t *pszGetDumpLabel(int nLabel) override;
  void SetAnswering(bool b) { m_bAnswering = b; }
  int nLabelCalls() const { return m_nLabelCalls; }

 private:
  static constexpr int kDumpLabelSlots = kDumpLabelCount + 1;
  bool m_bAnswering = true;
  int m_nLabelCalls = 0;
  std::u16string m_aLabels[kDumpLabelSlots];
};

// The full report of a status's main error (every part, sub-errors too).
std::u16string ReportOf(CErrorStatus &status);
// Whether the report carries the stamp "IERURIR=unit.place" (the place not
// followed by another digit).
bool bReportHasStamp(CErrorStatus &status, uint32_t nUnit, uint32_t nPlace);
// A text for comparing ("<null>" for null), and its ASCII form for traces.
std::u16string Str(const char16_t *psz);
std::string Narrow(const std::u16string &s);

// One description (version 4) and one recording connection on it, made again
// by each SetUp (a table's rows may TearDown and SetUp between them).
class CTestCnxFixture : public CHostBlockTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  CTestCnx &Cnx() { return *m_pCnx; }

  std::unique_ptr<CTestCnxDesc> m_pDesc;
  RefPtr<CTestCnx> m_pCnx;
};

}  // namespace rurir::testing
