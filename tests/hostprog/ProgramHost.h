// The host program's side of the host contract: the test host library as its
// services, a copy of the module in a directory of its own with the ODBC
// driver linked beside it under a candidate name, the module's exports, the
// error cell, and the program's output (which never shows a secret). Sees
// abi/ and the C controls of the test host and the scripted driver only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "abi/DriverAbi.h"
#include "abi/HostErrorStatus.h"
#include "abi/SqlFunctionsAbi.h"
#include "tests/host/TestHostControls.h"
#include "tests/host/TestHostErrorCells.h"

namespace rurir::hostprog {

std::string Utf8(const char16_t *psz);
std::u16string Utf16(const std::string &s);

// Every line goes through here: texts registered as secret are masked.
class COutput {
 public:
  static void AddSecret(const std::string &s);
  static void Line(const std::string &s);
  static void Step(const std::string &s) { Line("== " + s); }
  static void Detail(const std::string &s) { Line("   " + s); }
  static std::string Masked(std::string s);
};

// A directory of the program's own, removed with everything in it.
class CProgramDir {
 public:
  CProgramDir();
  ~CProgramDir();
  CProgramDir(const CProgramDir &) = delete;
  CProgramDir &operator=(const CProgramDir &) = delete;
  bool bReady() const { return !m_sPath.empty(); }
  const std::string &sPath() const { return m_sPath; }
  bool bCopy(const std::string &sSource, const std::string &sName, std::string &sOut) const;
  bool bLink(const std::string &sName, const std::string &sTarget) const;

 private:
  std::string m_sPath;
};

// A library loaded RTLD_NOW | RTLD_LOCAL and its symbols.
class CLibrary {
 public:
  bool bLoad(const std::string &sPath);
  void *pSymbol(const char *pszName) const;
  template <class Fn>
  Fn Get(const char *pszName) const {
    return reinterpret_cast<Fn>(pSymbol(pszName));
  }
  void *hHandle() const { return m_h; }
  const std::string &sError() const { return m_sError; }

 private:
  void *m_h = nullptr;
  std::string m_sError;
};

// The test host's controls the program uses, bound by name.
struct HostControls {
  decltype(&::TestHostNewCnxDesc) NewCnxDesc = nullptr;
  decltype(&::TestHostCnxDescSetText) CnxDescSetText = nullptr;
  decltype(&::TestHostCnxDescSetNumber) CnxDescSetNumber = nullptr;
  decltype(&::TestHostNewFile) NewFile = nullptr;
  decltype(&::TestHostDeleteFile) DeleteFile = nullptr;
  decltype(&::TestHostMakeTextValue) MakeTextValue = nullptr;
  decltype(&::TestHostTextValueText) TextValueText = nullptr;
  decltype(&::TestHostNewQuery) NewQuery = nullptr;
  decltype(&::TestHostQueryDeclareParam) QueryDeclareParam = nullptr;
  decltype(&::TestHostQueryStoredParamInteger) QueryStoredParamInteger = nullptr;
  decltype(&::TestHostQuerySetOptions) QuerySetOptions = nullptr;
  decltype(&::TestHostValueEvaluator) ValueEvaluator = nullptr;
  decltype(&::TestHostErrorCell) ErrorCell = nullptr;
  decltype(&::TestHostReadErrorCell) ReadErrorCell = nullptr;
  decltype(&::TestHostDiscardErrorCell) DiscardErrorCell = nullptr;
  bool bBind(const CLibrary &host);
};

// The module's exports as a host calls them.
struct ModuleExports {
  int (*CheckVersion)(void) = nullptr;
  int (*bDLLCompatible)(int, unsigned, unsigned *) = nullptr;
  int (*bExternalInitLibrary)(void *) = nullptr;
  void (*ExternalTermLibrary)(void) = nullptr;
  intptr_t (*Execution)(int, intptr_t) = nullptr;
  int (*bInitKSCalcFromVM)(void *, int, int) = nullptr;
  int (*bInitKSConvFromVM)(void *, int, int) = nullptr;
  abi::IHostDriver *(*piQueryInterface)(void) = nullptr;
  bool bBind(const CLibrary &module);
};

// The host: loads its services and the module, starts the component, hands
// out the driver, and stops everything in the reverse order.
class CProgramHost {
 public:
  CProgramHost() = default;
  ~CProgramHost();
  CProgramHost(const CProgramHost &) = delete;
  CProgramHost &operator=(const CProgramHost &) = delete;

  // sDriverTarget: the ODBC library linked beside the module's copy as
  // sDriverName.
  bool bStart(const std::string &sTestHostPath, const std::string &sModulePath, const std::string &sDriverName,
              const std::string &sDriverTarget);
  void Stop();
  abi::IHostDriver *pDriver() const { return m_pDriver; }
  // The driver's SQL-function object (sub-interface 1), held until Stop.
  abi::IHostSQLFunctions *SqlFunctions() const { return m_pFunctions; }
  const HostControls &Host() const { return m_controls; }
  const CProgramDir &Dir() const { return m_dir; }
  abi::IHostErrorStatus **ppCell() const { return m_controls.ErrorCell(0); }
  // The module's report of the failure in the cell (read once, released).
  std::string FailureReport() const;

 private:
  CProgramDir m_dir;
  CLibrary m_host;
  CLibrary m_module;
  HostControls m_controls;
  ModuleExports m_exports;
  bool m_bInitialised = false;
  bool m_bStarted = false;
  abi::IHostDriver *m_pDriver = nullptr;
  abi::IHostSQLFunctions *m_pFunctions = nullptr;
};

}  // namespace rurir::hostprog
