// The data-access steps of the host program's sequence: open a table, read,
// seek, filter, add, modify, delete, a procedure with an output parameter,
// close. Part of CSequence.
#include "tests/hostprog/ProgramSequence.h"

#include "abi/DataAccessAbi.h"
#include "abi/DescriptionAbi.h"

namespace rurir::hostprog {
namespace {

enum : int32_t { kMoveFirst = 0, kMoveLast = 1, kMoveNext = 2, kMovePrevious = 3 };
enum : int32_t { kItemId = 0, kItemName = 1, kItemQty = 2, kItemCount = 3 };
// The host type of a 4-byte integer, and the open of a query sent as written.
enum : int32_t { kHostInt4 = 8, kOpenRaw = 0x4 };

}  // namespace

// The module's data-access object is the host's table (abi/DataAccessAbi.h).
abi::IHostDataAccess *CSequence::pAccess() const { return reinterpret_cast<abi::IHostDataAccess *>(m_pAccess); }

// "ID=2 NAME=bolt QTY=10": the record as the host reads its items.
bool CSequence::bRecordText(std::string &sOut) {
  sOut.clear();
  static const char *const kapszNames[] = {"ID", "NAME", "QTY"};
  for (int32_t i = 0; i < kItemCount; ++i) {
    CHostValue value(m_host.Host());
    if (!pAccess()->bGetItemValue(m_pFile, i, value.get(), m_host.ppCell())) return false;
    sOut += std::string(i ? " " : "") + kapszNames[i] + "=" + value.Text();
  }
  return true;
}

bool CSequence::bShowRecord(const std::string &sWhat) {
  std::string s;
  if (!bRecordText(s)) return bFail("the record's items could not be read");
  COutput::Detail(sWhat + ": " + s);
  return true;
}

bool CSequence::bOpenTable() {
  COutput::Step("open table " + m_names.sTable);
  m_pFile = static_cast<abi::IHostFileObject *>(m_host.Host().NewFile(1, 1));
  m_pAccess = m_host.pDriver()->pOpenDataAccessEx(m_pDesc, m_pTableDesc, m_host.ppCell());
  if (!m_pAccess) return bFail("no data-access object for the table");
  if (!pAccess()->bOpenDataFile(m_pFile, 0, 0, m_host.ppCell())) return bFail("the table did not open");
  COutput::Detail("open, data-access interface " + std::to_string(pAccess()->nGetInterfaceVersion()) + " level " +
                  std::to_string(pAccess()->nGetInterfaceLevel()));
  return true;
}

bool CSequence::bRead(int32_t nMove, const char *pszWhat) {
  if (!pAccess()->bExecuteQuery(m_pFile, u"ID", nMove, 1, 0, 0, 0, m_host.ppCell()))
    return bFail(std::string("the read failed: ") + pszWhat);
  return bShowRecord(pszWhat);
}

bool CSequence::bReads() {
  COutput::Step("read by ID: first, next, last, previous");
  return bRead(kMoveFirst, "first") && bRead(kMoveNext, "next") && bRead(kMoveLast, "last") &&
         bRead(kMovePrevious, "previous");
}

// The host's values to give are those the module made: an item's value read,
// then set through the value's own table (the test host's own text value
// carries no storage the module reads).
bool CSequence::bIntegerValue(CHostValue &value, int32_t nItem, int64_t n) {
  if (!pAccess()->bGetItemValue(m_pFile, nItem, value.get(), m_host.ppCell()))
    return bFail("the item's value could not be read");
  if (!value.bSetInteger(n)) {
    COutput::Line("FAILED: the item's value is not an integer: " + value.Text());
    return false;
  }
  return true;
}

bool CSequence::bSeek(int32_t nKey) {
  CHostValue key(m_host.Host());
  if (!bIntegerValue(key, kItemId, nKey)) return false;
  if (!pAccess()->bSeekByValueSameName(m_pFile, u"ID", key.get(), 1, 1, 0, 0, 1, 0, m_host.ppCell()))
    return bFail("the seek failed: ID " + std::to_string(nKey));
  return true;
}

bool CSequence::bSeekStep() {
  COutput::Step("seek ID = 2");
  return bSeek(2) && bShowRecord("found");
}

// A host object of our own for the filter reset: the columns the filter may
// stand on, and the item name the data file gives back.
class CFilterArgs final : public abi::IHostFilterArgs {
 public:
  explicit CFilterArgs(std::u16string column) : m_column(std::move(column)) {}
  int32_t nGetColumnCount() override { return 1; }
  const char16_t *pszGetColumn(int32_t) override { return m_column.c_str(); }
  void SetName(const char16_t *pszName) override { m_name = pszName ? pszName : u""; }
  // This host is at level 38, the level the module asks for.
  int32_t bQueryLevel(int32_t, int32_t, uint32_t *pnLevel) override {
    if (pnLevel) *pnLevel = 38;
    return 1;
  }
  const std::u16string &Name() const { return m_name; }

 private:
  std::u16string m_column;
  std::u16string m_name;
};

bool CSequence::bFilter() {
  COutput::Step("filter ID from 2 to 3, read it through, switch it off, reset");
  CHostValue lower(m_host.Host());
  CHostValue upper(m_host.Host());
  if (!bIntegerValue(lower, kItemId, 2) || !bIntegerValue(upper, kItemId, 3)) return false;
  if (!pAccess()->bSetQueryFilter(m_pFile, u"ID", lower.get(), 1, upper.get(), 1, nullptr, m_host.ppCell()))
    return bFail("the filter was refused");
  int nRows = 0;
  for (int32_t nMove = kMoveFirst;; nMove = kMoveNext) {
    if (!pAccess()->bExecuteQuery(m_pFile, u"ID", nMove, 1, 0, 0, 0, m_host.ppCell()))
      return bFail("the filtered read failed");
    int32_t bEnd = 0;
    if (!pAccess()->bGetFoundFlagByName(m_pFile, u"ID", &bEnd, m_host.ppCell())) return bFail("no end flag");
    if (bEnd) break;
    if (!bShowRecord("in the filter")) return false;
    if (++nRows > 10) return bFail("the filter does not end");
  }
  COutput::Detail(std::to_string(nRows) + " rows in the filter");
  pAccess()->bDeactivateFilterByName(m_pFile, u"ID", 0, 0);
  if (!bRead(kMoveFirst, "first without the filter")) return false;
  CFilterArgs args(Utf16(m_names.sTable) + u".ID");
  if (!pAccess()->bResetFilter(m_pFile, &args, 0, m_host.ppCell())) return bFail("the filter was not reset");
  COutput::Detail("reset: the filter stands on " + Utf8(args.Name().c_str()));
  return true;
}

bool CSequence::bSetItems(int32_t nId, const char16_t *pszName, int32_t nQty) {
  CHostValue id(m_host.Host());
  CHostValue name(m_host.Host());
  CHostValue qty(m_host.Host());
  if (!bIntegerValue(id, kItemId, nId) || !bIntegerValue(qty, kItemQty, nQty)) return false;
  if (!pAccess()->bGetItemValue(m_pFile, kItemName, name.get(), m_host.ppCell()))
    return bFail("the item's value could not be read");
  name.SetText(pszName);
  CHostValue *apValues[] = {&id, &name, &qty};
  for (int32_t i = 0; i < kItemCount; ++i)
    if (!pAccess()->bSetItemValue(m_pFile, i, apValues[i]->get(), m_host.ppCell())) return bFail("an item was refused");
  return true;
}

// Without multiple active results (FreeTDS) a read left open keeps the
// connection busy: the read by ID is closed before a write.
bool CSequence::bCloseRead() {
  if (!pAccess()->bCloseQueryByName(m_pFile, u"ID", 0, m_host.ppCell())) return bFail("the read was not closed");
  return true;
}

bool CSequence::bAdd() {
  COutput::Step("add ID 4, NAME drum, QTY 3");
  if (!bCloseRead() || !bSetItems(4, u"drum", 3)) return false;
  if (!pAccess()->bAddRecord(m_pFile, 0, 0, m_host.ppCell())) return bFail("the record was not added");
  return bSeek(4) && bShowRecord("read back");
}

bool CSequence::bModify() {
  COutput::Step("modify ID 4: QTY 5");
  if (!bSeek(4) || !bCloseRead() || !bSetItems(4, u"drum", 5)) return false;
  if (!pAccess()->bModifyRecord(m_pFile, 0, 0, 0, 0, m_host.ppCell())) return bFail("the record was not modified");
  return bShowRecord("written");
}

bool CSequence::bDelete() {
  COutput::Step("delete ID 4");
  if (!bSeek(4) || !bCloseRead()) return false;
  if (!pAccess()->bDeleteRecord(m_pFile, 0, 0, 0, m_host.ppCell())) return bFail("the record was not deleted");
  COutput::Detail("deleted");
  return true;
}

// A raw query that runs the program's procedure: its output parameter is
// declared on the host query, which receives the value at the batch's end.
bool CSequence::bProcedure() {
  COutput::Step("run procedure " + m_names.sProcedure + " with output parameter @TOTAL");
  const std::u16string sql = u"EXEC " + Utf16(m_names.sProcedure) + u" 'b', @TOTAL OUTPUT";
  auto *pQuery = static_cast<abi::IHostQuery *>(m_host.Host().NewQuery(sql.c_str(), abi::kHostQuerySelect));
  m_host.Host().QueryDeclareParam(pQuery, u"TOTAL", kHostInt4, 1);
  auto *pFile = static_cast<abi::IHostFileObject *>(m_host.Host().NewFile(2, 1));
  CDataAccess *pCall = nullptr;
  int64_t nRows = 0;
  const bool bRan = m_host.pDriver()->bOpenDataFile(&pCall, pFile, Utf16(m_names.sProcedure).c_str(), m_pDesc, pQuery,
                                                    kOpenRaw, nullptr, &nRows, m_host.ppCell()) != 0;
  int64_t nTotal = 0;
  const bool bTotal = bRan && m_host.Host().QueryStoredParamInteger(pQuery, u"TOTAL", &nTotal);
  if (pCall) {
    auto *pAccessCall = reinterpret_cast<abi::IHostDataAccess *>(pCall);
    pAccessCall->bCloseDataFileEx(pFile, m_host.ppCell());
    pAccessCall->nRelease();
  }
  m_host.Host().DeleteFile(pFile);
  pQuery->Release();
  if (!bRan) return bFail("the procedure did not run");
  if (!bTotal) {
    COutput::Line("FAILED: the procedure gave no value back to @TOTAL");
    return false;
  }
  COutput::Detail("@TOTAL = " + std::to_string(nTotal));
  return true;
}

bool CSequence::bCloseTable() {
  COutput::Step("close table " + m_names.sTable);
  if (!pAccess()->bCloseDataFileEx(m_pFile, m_host.ppCell())) return bFail("the table did not close");
  COutput::Detail(pAccess()->bIsDataFileOpen(m_pFile) ? "still open" : "closed");
  ReleaseTable();
  return true;
}

// The data-access object, the file object and the description, in that order.
void CSequence::ReleaseTable() {
  if (m_pAccess) {
    if (pAccess()->bIsDataFileOpen(m_pFile)) pAccess()->bCloseDataFileEx(m_pFile, m_host.ppCell());
    pAccess()->nRelease();
    m_pAccess = nullptr;
  }
  if (m_pFile) {
    m_host.Host().DeleteFile(m_pFile);
    m_pFile = nullptr;
  }
  if (m_pTableDesc) {
    reinterpret_cast<abi::IHostTableDesc *>(m_pTableDesc)->nRelease();
    m_pTableDesc = nullptr;
  }
}

}  // namespace rurir::hostprog
