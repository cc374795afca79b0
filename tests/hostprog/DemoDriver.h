// The demo mode's ODBC driver: the scripted driver (tests/odbc) in strict
// mode, set up for exactly the statements and catalog calls of the host
// program's sequence with the abilities it has (queued catalog rows, rows
// chosen by the executed text, leading counts of a batch, output
// parameters). It has no SQL engine: anything else fails loudly.
#pragma once
#include <string>
#include <vector>

#include "tests/hostprog/ProgramHost.h"
#include "tests/odbc/ScriptedDriverControls.h"

namespace rurir::hostprog {

// Names of the demo's table and procedure (a real server gets unique ones).
struct DemoNames {
  std::string sTable;
  std::string sProcedure;
};

class CDemoDriver {
 public:
  // Binds the controls of the scripted driver library at sPath (the very
  // library the module loads through the link).
  bool bLoad(const std::string &sPath);
  // Strict mode, an accepted driver version, and the script of every step.
  void Script(const DemoNames &names);

 private:
  // One result set of text fields ("\t" between fields, "\\N" NULL).
  void Queue(const std::vector<std::string> &rows);
  // One row of the set that executions whose text holds the part read
  // (cells from column 1; null: NULL).
  void RowFor(const std::string &sTextPart, const std::vector<const char *> &cells);
  // The catalog sets of one description import: SQLColumns, SQLStatistics.
  void QueueDescription(const std::string &sTable);

  CLibrary m_library;
  decltype(&::ScriptReset) m_Reset = nullptr;
  decltype(&::ScriptSetStrict) m_SetStrict = nullptr;
  decltype(&::ScriptAcceptText) m_AcceptText = nullptr;
  decltype(&::ScriptSetInfoText) m_SetInfoText = nullptr;
  decltype(&::ScriptQueueResultRows) m_QueueRows = nullptr;
  decltype(&::ScriptSetResultColumn) m_SetColumn = nullptr;
  decltype(&::ScriptAddResultRowFor) m_AddRowFor = nullptr;
  decltype(&::ScriptSetRowCell) m_SetCell = nullptr;
  decltype(&::ScriptSetOutputParam) m_SetOutput = nullptr;
  decltype(&::ScriptAddLeadingCount) m_AddLeadingCount = nullptr;
  decltype(&::ScriptSetLeadingCountsFor) m_SetLeadingCountsFor = nullptr;
};

}  // namespace rurir::hostprog
