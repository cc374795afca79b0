// The host program's sequence (see ProgramSequence.h).
#include "tests/hostprog/ProgramSequence.h"

#include <csignal>

#include "abi/DescriptionAbi.h"
#include "abi/SqlFunctionsAbi.h"
#include "abi/Values.h"
#include "tests/host/TestHostIntegers.h"

#include <cstring>

namespace rurir::hostprog {
namespace {

}  // namespace

// ---- Host values ----

CHostValue::CHostValue(const HostControls &host, const char16_t *pszText) : m_host(host) {
  m_host.MakeTextValue(&m_value, pszText ? pszText : u"");
}

CHostValue::~CHostValue() { pValue()->Destroy(); }

abi::IValue *CHostValue::pValue() const {
  // The cast drops const so that Text can call the value's table; the same bytes serve whichever
  // value object stands in them at the time.
  return reinterpret_cast<abi::IValue *>(const_cast<unsigned char *>(m_value.abObject));
}

uint16_t CHostValue::nTypeWord() const {
  uint16_t nType = 0;
  std::memcpy(&nType, m_value.abObject + abi::kValueTypeWordOffset, sizeof nType);
  return nType;
}

std::string CHostValue::Text() const {
  // The null flag is tested first, since a null value has no content to read. Host text, integers,
  // wide text and narrow text are then tried in turn, and a type none of them covers is shown by
  // its number.
  const uint16_t nType = nTypeWord();
  if (nType & abi::kValueNullFlag) return "NULL";
  if (const char16_t *psz = m_host.TextValueText(&m_value)) return Utf8(psz);
  std::string sInteger;
  // The lambda's parameter has the integer type that matches the type word, so sizeof n copies
  // just that value's bytes.
  if (testhost::bWithHostInteger(nType, [&](auto n) {
        std::memcpy(&n, m_value.abObject + abi::kValueStorageOffset, sizeof n);
        sInteger = std::to_string(n);
        return true;
      }))
    return sInteger;
  const char16_t *pszText = nullptr;
  if (pValue()->nGetTextPtr(&pszText) == abi::kValueOk && pszText) return Utf8(pszText);
  const char *pszNarrow = nullptr;
  if (pValue()->nGetTextPtrNarrow(&pszNarrow) == abi::kValueOk && pszNarrow) return pszNarrow;
  return "(a value of host type " + std::to_string(nType & abi::kValueTypeMask) + ")";
}

bool CHostValue::bSetInteger(int64_t n) {
  return testhost::bWithHostInteger(nTypeWord(), [&](auto v) {
    // The number is narrowed to the type the value already holds; the value's type does not
    // change.
    v = static_cast<decltype(v)>(n);
    pValue()->SetValue(&v);
    return true;
  });
}

namespace {

// The lines of a listing (the module separates them by CR LF).
std::vector<std::string> Lines(const std::string &s) {
  std::vector<std::string> lines;
  size_t nStart = 0;
  // "a\r\nb\r\n" gives "a" and "b": after the second separator nStart equals the size, so a
  // closing CR LF adds no empty line.
  while (nStart < s.size()) {
    size_t nEnd = s.find("\r\n", nStart);
    if (nEnd == std::string::npos) nEnd = s.size();
    lines.push_back(s.substr(nStart, nEnd - nStart));
    nStart = nEnd + 2;
  }
  return lines;
}

abi::IHostTableDesc *pHostTable(CTableDesc *p) { return reinterpret_cast<abi::IHostTableDesc *>(p); }

}  // namespace

// Prints the step that failed, then the module's report, which also takes the error out of the
// cell. The constant false lets a step end with "return bFail(...)".
bool CSequence::bFail(const std::string &sWhat) {
  COutput::Line("FAILED: " + sWhat);
  COutput::Line(m_host.FailureReport());
  return false;
}

// Interruptions wait, blocked, until the step running ends: the program's
// own table and procedure are dropped on the way out.
void CSequence::HoldInterruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (int n : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, n);
  // A blocked signal that arrives stays pending, which is where bInterrupted finds it.
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

// Only looks at the pending signals and does not consume them, so the answer stays true once one
// has come. A failing sigpending counts as no interruption.
bool CSequence::bInterrupted() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  for (int n : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (sigismember(&pending, n)) {
      COutput::Line("FAILED: interrupted (signal " + std::to_string(n) + ")");
      return true;
    }
  return false;
}

bool CSequence::bRun() {
  using Step = bool (CSequence::*)();
  // The order matters: the table must exist before it is listed, imported and opened, the record
  // steps need it open, and bClose drops it after bCloseTable.
  const Step aSteps[] = {&CSequence::bConnect,  &CSequence::bCreateOwnObjects, &CSequence::bListTables,
                         &CSequence::bImportDescription, &CSequence::bOpenTable, &CSequence::bReads,
                         &CSequence::bSeekStep, &CSequence::bFilter, &CSequence::bAdd,
                         &CSequence::bModify, &CSequence::bDelete, &CSequence::bProcedure, &CSequence::bNestedTransaction,
                         &CSequence::bCloseTable, &CSequence::bClose};
  bool bDone = true;
  for (Step step : aSteps) {
    bDone = !bInterrupted() && (this->*step)();
    if (!bDone) break;
  }
  // Cleanup after a failure in any step: the open table is let go before it is dropped, the drops
  // run while the SQL connection is still there, and the driver's connection closes last. The
  // answers are ignored because the failure is already reported.
  if (!bDone) {
    ReleaseTable();
    DropOwnObjects();
    if (m_nSqlCnx) m_host.SqlFunctions()->bSQLDisconnect(m_nSqlCnx, 0);
    m_host.pDriver()->bCloseConnection(m_pDesc, 0);
  }
  return bDone;
}

bool CSequence::bConnect() {
  COutput::Step("connect");
  if (!m_host.pDriver()->bOpenConnection(m_pDesc, m_host.ppCell())) return bFail("the connection did not open");
  COutput::Detail("connected");
  if (!m_host.SqlFunctions()->bSQLConnect(&m_nSqlCnx, m_pDesc, m_host.ppCell()))
    return bFail("the SQL-function object's connection did not open");
  COutput::Detail("SQL functions on connection number " + std::to_string(m_nSqlCnx));
  return true;
}

bool CSequence::bExecute(const std::u16string &sql, bool bReportFailure) {
  int32_t nQuery = 0;
  const intptr_t nAnswer =
      m_host.SqlFunctions()->pExecuteSql(&nQuery, m_nSqlCnx, sql.c_str(), nullptr, 0, m_host.ppCell());
  if (!nAnswer) {
    if (bReportFailure) return bFail("the statement failed: " + Utf8(sql.c_str()));
    // The report is read and thrown away, which empties the cell so that a later failure does not
    // show this one's error.
    m_host.FailureReport();
    return false;
  }
  // The statements sent through here are run for their effect, so the query is given back at once
  // and no rows are read.
  m_host.SqlFunctions()->bFreeQuery(0, nQuery, 0, 0);
  return true;
}

bool CSequence::bCreateOwnObjects() {
  COutput::Step("create the program's own table " + m_names.sTable + " and procedure " + m_names.sProcedure);
  const std::u16string table = Utf16(m_names.sTable);
  if (!bExecute(u"CREATE TABLE " + table + u" (ID INT NOT NULL PRIMARY KEY, NAME VARCHAR(40) NOT NULL, QTY INT NULL)",
                true))
    return false;
  // Set as soon as the table exists, before the rows and the procedure, so that a failure in
  // either of those still drops the table.
  m_bCreated = true;
  if (!bExecute(u"INSERT INTO " + table + u" (ID, NAME, QTY) VALUES (1, 'anchor', 4), (2, 'bolt', 10), (3, 'chain', 7)",
                true))
    return false;
  // With the three rows above, @NAME = 'bolt' selects bolt and chain, and @TOTAL becomes 10 + 7 =
  // 17.
  if (!bExecute(u"CREATE PROCEDURE " + Utf16(m_names.sProcedure) + u" @NAME VARCHAR(40), @TOTAL INT OUTPUT AS " +
                    u"SELECT @TOTAL = SUM(QTY) FROM " + table + u" WHERE NAME >= @NAME",
                true))
    return false;
  COutput::Detail("created, with three rows");
  return true;
}

void CSequence::DropOwnObjects() {
  if (!m_bCreated || !m_nSqlCnx) return;
  // Cleared before the drops, so a second call, as when bClose fails after dropping and bRun
  // cleans up, does nothing.
  m_bCreated = false;
  COutput::Step("drop the program's own table and procedure");
  // Each drop runs in its own statement; a procedure that was never created does not keep the
  // table from being dropped.
  const bool bProcedure = bExecute(u"DROP PROCEDURE " + Utf16(m_names.sProcedure), false);
  const bool bTable = bExecute(u"DROP TABLE " + Utf16(m_names.sTable), false);
  COutput::Detail(bProcedure && bTable ? "dropped" : "could not drop everything (see the server)");
}

bool CSequence::bListTables() {
  COutput::Step("list tables");
  CHostValue list(m_host.Host());
  if (!m_host.pDriver()->bListTables(list.get(), m_pDesc, 0x01, m_host.ppCell())) return bFail("the listing failed");
  // A server's database may hold many: the count, the first few, and ours.
  const std::vector<std::string> lines = Lines(list.Text());
  bool bOwn = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The name is accepted bare or with the dbo schema in front.
    const bool bThis = lines[i] == m_names.sTable || lines[i] == "dbo." + m_names.sTable;
    if (bThis || i < 5) COutput::Detail(lines[i]);
    bOwn = bOwn || bThis;
  }
  COutput::Detail(std::to_string(lines.size()) + " table(s)");
  if (!bOwn) {
    COutput::Line("FAILED: the listing lacks " + m_names.sTable);
    return false;
  }
  return true;
}

bool CSequence::bImportDescription() {
  COutput::Step("import the description of " + m_names.sTable);
  CTableDesc *pDesc = m_host.pDriver()->pGetTableDesc(Utf16(m_names.sTable).c_str(), m_pDesc, m_host.ppCell());
  if (!pDesc) return bFail("the description was not imported");
  abi::IHostTableDesc *pTable = pHostTable(pDesc);
  const int32_t nItems = pTable->nGetItemCount();
  for (int32_t i = 0; i < nItems; ++i) {
    abi::IHostColumnDesc *pItem = pTable->pGetItem(i);
    if (!pItem) continue;
    std::string s = Utf8(pItem->pszGetName()) + ": host type " + std::to_string(pItem->nGetType()) + ", SQL type " +
                    Utf8(pItem->pszGetSqlTypeName());
    if (pItem->bIsKey()) s += ", key";
    COutput::Detail(s);
    // The item is given back after its name and type texts were copied into s.
    pItem->nRelease();
  }
  // Kept for the later table steps; ReleaseTable is what bRun calls when one of them fails.
  m_pTableDesc = pDesc;
  return true;
}

// Nested levels share their outer level's connection handle: a write in the
// inner level ends with whichever level ends first, so the inner level is
// rolled back.
bool CSequence::bNestedTransaction() {
  COutput::Step("nested transaction: begin outer, begin inner, add ID 5, roll back inner, roll back outer");
  abi::IHostDriver *pDriver = m_host.pDriver();
  if (!pDriver->bBeginTransaction(m_pDesc, u"outer", m_host.ppCell())) return bFail("the outer level did not begin");
  if (!pDriver->bBeginTransaction(m_pDesc, u"inner", m_host.ppCell())) return bFail("the inner level did not begin");
  if (!bSetItems(5, u"eel", 1)) return false;
  if (!pAccess()->bAddRecord(m_pFile, 0, 0, m_host.ppCell())) return bFail("the record was not added in the transaction");
  COutput::Detail("added in the inner level");
  if (!pDriver->bRollbackTransaction(m_pDesc, u"inner", m_host.ppCell()))
    return bFail("the inner level did not roll back");
  if (!pDriver->bRollbackTransaction(m_pDesc, u"outer", m_host.ppCell()))
    return bFail("the outer level did not roll back");
  COutput::Detail("both levels rolled back");
  return true;
}

bool CSequence::bClose() {
  // The drops go through the SQL connection, so they come before its disconnect. The number is
  // then zeroed, which keeps the cleanup in bRun from disconnecting it again if closing the
  // driver's connection fails.
  DropOwnObjects();
  COutput::Step("close");
  if (m_nSqlCnx) m_host.SqlFunctions()->bSQLDisconnect(m_nSqlCnx, 0);
  m_nSqlCnx = 0;
  if (!m_host.pDriver()->bCloseConnection(m_pDesc, 0)) return bFail("the connection did not close");
  COutput::Detail("closed");
  return true;
}

}  // namespace rurir::hostprog
