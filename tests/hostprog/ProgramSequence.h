// The host program's sequence over the driver's host table and, once a table
// is open, its data-access object. Every step prints what it does; the first
// failure ends the run with the module's report. The table and procedure are
// the program's own: made first, dropped at the end whatever happened.
#pragma once
#include <string>

#include "abi/DataAccessAbi.h"
#include "abi/DriverAbi.h"
#include "abi/HostCnxDesc.h"
#include "abi/Values.h"
#include "tests/hostprog/ProgramHost.h"

namespace rurir::hostprog {

// A host value in a typed value's bytes: made as a host text value by the
// test host; the module sets it through its table or builds its own value
// object in its place; destroyed through whichever table it holds.
class CHostValue {
 public:
  CHostValue(const HostControls &host, const char16_t *pszText = u"");
  ~CHostValue();
  CHostValue(const CHostValue &) = delete;
  CHostValue &operator=(const CHostValue &) = delete;
  CTypedValue *get() { return reinterpret_cast<CTypedValue *>(&m_value); }
  // Its value as text, whichever type it holds.
  std::string Text() const;
  // An integer into a value that holds an integer type (one the module
  // built, read from an item): through the value's own table.
  bool bSetInteger(int64_t n);
  void SetText(const char16_t *psz) { pValue()->SetTextZ(psz); }

 private:
  abi::IValue *pValue() const;
  uint16_t nTypeWord() const;

  const HostControls &m_host;
  abi::TypedValueLayout m_value;
};

struct SequenceNames {
  std::string sTable;
  std::string sProcedure;
};

class CSequence {
 public:
  CSequence(CProgramHost &host, abi::IHostCnxDesc *pDesc, const SequenceNames &names)
      : m_host(host), m_pDesc(pDesc), m_names(names) {}
  // The whole road; false after the first failure (already reported).
  bool bRun();
  // Blocks the terminating signals; the run checks for them between steps.
  static void HoldInterruptions();

 private:
  static bool bInterrupted();
  bool bFail(const std::string &sWhat);
  bool bConnect();
  bool bCreateOwnObjects();
  void DropOwnObjects();
  bool bListTables();
  bool bImportDescription();
  bool bNestedTransaction();
  bool bClose();
  // The data-access steps (ProgramDataAccess.cpp).
  abi::IHostDataAccess *pAccess() const;
  bool bOpenTable();
  bool bReads();
  bool bRead(int32_t nMove, const char *pszWhat);
  bool bSeek(int32_t nKey);
  bool bSeekStep();
  bool bFilter();
  bool bSetItems(int32_t nId, const char16_t *pszName, int32_t nQty);
  bool bIntegerValue(CHostValue &value, int32_t nItem, int64_t n);
  bool bCloseRead();
  bool bAdd();
  bool bModify();
  bool bDelete();
  bool bProcedure();
  bool bCloseTable();
  void ReleaseTable();
  bool bRecordText(std::string &sOut);
  bool bShowRecord(const std::string &sWhat);
  bool bExecute(const std::u16string &sql, bool bReportFailure);

  CProgramHost &m_host;
  abi::IHostCnxDesc *m_pDesc;
  SequenceNames m_names;
  int32_t m_nSqlCnx = 0;  // the SQL-function object's numbered connection
  bool m_bCreated = false;
  CTableDesc *m_pTableDesc = nullptr;  // imported, one host reference
  abi::IHostFileObject *m_pFile = nullptr;
  CDataAccess *m_pAccess = nullptr;  // one host reference
};

}  // namespace rurir::hostprog
