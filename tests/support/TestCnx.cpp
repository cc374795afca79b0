// The recording test connection and the label-answering driver stand-in.
#include "support/TestCnx.h"

#include <string>

#include "sqlaccess/Transaction.h"

namespace rurir::testing {

// A refused open adds its error and leaves m_bConnected as it was, so only a successful call turns
// bIsConnected() true.
bool CTestCnx::bOpen(CErrorStatus *pStatus) {
  if (m_bFailOpen) {
    CErrorStatus::AddErrorById(pStatus, 1, IEPlace{990, 1}, this, kErrorUnsupported);
    return false;
  }
  m_bConnected = true;
  return true;
}

CTransaction *CTestCnx::pNewTransaction() {
  // A refused level uses up one failure and returns before the count, so nLevelsMade() counts only
  // the calls passed on to the base class.
  if (m_nFailNewTransactions > 0) {
    --m_nFailNewTransactions;
    return nullptr;
  }
  ++m_nLevelsMade;
  return CCnx::pNewTransaction();
}

bool CTestCnx::pExecSql(CErrorStatus *pStatus, const char16_t *pszSql) {
  // The text is recorded before the failure check, so a failing statement shows up in Statements()
  // too; a null text is recorded as an empty one. The lookup then needs the exact same text.
  m_statements.emplace_back(pszSql ? pszSql : u"");
  auto it = m_failures.find(m_statements.back());
  if (it != m_failures.end() && it->second > 0) {
    --it->second;
    CErrorStatus::AddErrorById(pStatus, 1, IEPlace{990, 2}, this, kErrorUnsupported);
    return false;
  }
  return true;
}

const char16_t *CTestDriverServices::pszGetDumpLabel(int nLabel) {
  ++m_nLabelCalls;
  // Slot 0 stays unused, since labels run from 1 to kDumpLabelCount. Refused calls have already
  // been counted.
  if (!m_bAnswering || nLabel < 1 || nLabel >= kDumpLabelSlots) return nullptr;
  std::u16string &s = m_aLabels[nLabel];
  // Each text is built on first use and kept in its slot, so the pointer answered stays good while
  // this object lives. Label 12 gives "12: ".
  if (s.empty()) {
    for (char c : std::to_string(nLabel)) s.push_back(static_cast<char16_t>(c));
    s += u": ";
  }
  return s.c_str();
}

std::u16string ReportOf(CErrorStatus &status) {
  CTString sReport;
  status.pclGetError()->GetReport(sReport, kReportStatus);
  return std::u16string(sReport.pszGet());
}

bool bReportHasStamp(CErrorStatus &status, uint32_t nUnit, uint32_t nPlace) {
  const std::string sStamp = "IERURIR=" + std::to_string(nUnit) + "." + std::to_string(nPlace);
  const std::u16string stamp(sStamp.begin(), sStamp.end());
  const std::u16string report = ReportOf(status);
  // A match followed by a digit belongs to a longer place number: looking for 990.1 skips 990.12
  // and searches on from the next character.
  for (size_t n = report.find(stamp); n != std::u16string::npos; n = report.find(stamp, n + 1)) {
    const size_t nEnd = n + stamp.size();
    if (nEnd >= report.size() || report[nEnd] < u'0' || report[nEnd] > u'9') return true;
  }
  return false;
}

std::u16string Str(const char16_t *psz) { return psz ? std::u16string(psz) : std::u16string(u"<null>"); }
std::string Narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }

void CTestCnxFixture::SetUp() {
  CHostBlockTest::SetUp();
  m_pDesc = std::make_unique<CTestCnxDesc>();
  m_pCnx.reset(new CTestCnx(u"cnx", m_pDesc->get()));
}

void CTestCnxFixture::TearDown() {
  // The connection goes first because it was built on the description that m_pDesc holds.
  m_pCnx.reset();
  m_pDesc.reset();
  CHostBlockTest::TearDown();
}

}  // namespace rurir::testing
