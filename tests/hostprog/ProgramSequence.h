// The host program's sequence over the driver's host table and, once a table
// is open, its data-access object. Every step prints what it does; the first
// failure ends the run with the module's report. The table and procedure are
// the program's own: made first, dropped at the end whatever happened.
#pragma once
#include <string>

#include "abi/HostCnxDesc.h"
#include "tests/hostprog/ProgramHost.h"

namespace rurir::hostprog {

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
  bool bExecute(const std::u16string &sql, bool bReportFailure);

  CProgramHost &m_host;
  abi::IHostCnxDesc *m_pDesc;
  SequenceNames m_names;
  int32_t m_nSqlCnx = 0;  // the SQL-function object's numbered connection
  bool m_bCreated = false;
};

}  // namespace rurir::hostprog
