// Paths of the scripted driver's sets, the per-process temporary directory,
// and the dlsym wrappers of the driver's controls.
#include "support/ScriptedDriver.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "tests/odbc/ScriptedDriverControls.h"

namespace rurir::testing {
namespace {

// Ends the whole test process instead of failing one test, for setup without which no later result
// would mean anything. The detail may be null, as dlerror's answer can be.
[[noreturn]] void Fail(const char *pszWhat, const char *pszDetail) {
  std::fprintf(stderr, "scripted driver support: %s: %s\n", pszWhat, pszDetail ? pszDetail : "");
  std::abort();
}

// Ties the directory's life to an object: made in the constructor, removed with its contents in
// the destructor.
struct CTempDir {
  std::string sPath;
  CTempDir() {
    const char *pszBase = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, giving "/tmp/rurir-test-XXXXXX". mkdtemp overwrites the six
    // X's in place, so it needs the string's own writable buffer, and the path is taken from there
    // afterwards.
    std::string sTemplate = std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/rurir-test-XXXXXX";
    if (!mkdtemp(sTemplate.data())) Fail("cannot make a temporary directory", sTemplate.c_str());
    sPath = sTemplate;
  }
  ~CTempDir() {
    std::error_code error;
    // The error_code form reports failure without throwing a filesystem error out of a destructor
    // during exit; what cannot be removed is left behind.
    std::filesystem::remove_all(sPath, error);
  }
};

}  // namespace

const char *pszScriptedDriverPath(EScriptedSet eSet) {
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a newly added set. The return after it serves values outside the enumeration.
  switch (eSet) {
    case EScriptedSet::kAll: return RURIR_SCRIPTED_DRIVER_ALL_PATH;
    case EScriptedSet::kNoWide: return RURIR_SCRIPTED_DRIVER_NOWIDE_PATH;
    case EScriptedSet::kNoHandle: return RURIR_SCRIPTED_DRIVER_NOHANDLE_PATH;
    case EScriptedSet::kConnectOnly: return RURIR_SCRIPTED_DRIVER_CONNECTONLY_PATH;
    case EScriptedSet::kErrorOnly: return RURIR_SCRIPTED_DRIVER_ERRORONLY_PATH;
    case EScriptedSet::kErrorWOnly: return RURIR_SCRIPTED_DRIVER_ERRORWONLY_PATH;
    case EScriptedSet::kSetConnectOption: return RURIR_SCRIPTED_DRIVER_SETCONNECTOPTION_PATH;
    case EScriptedSet::kTransact: return RURIR_SCRIPTED_DRIVER_TRANSACT_PATH;
    case EScriptedSet::kNoMoreResults: return RURIR_SCRIPTED_DRIVER_NOMORERESULTS_PATH;
    case EScriptedSet::kNoBindCol: return RURIR_SCRIPTED_DRIVER_NOBINDCOL_PATH;
  }
  return RURIR_SCRIPTED_DRIVER_ALL_PATH;
}

const char *pszNotALibraryPath() { return RURIR_NOT_A_LIBRARY_PATH; }
const char *pszOdbcProbePath() { return RURIR_ODBC_PROBE_PATH; }
// An absolute path in the x86-64 library directory; it is not checked here, so a missing driver
// shows up when it is loaded.
const char *pszFreeTdsPath() { return "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"; }
const char *pszPassThroughDriverPath() { return RURIR_PASSTHROUGH_DRIVER_PATH; }

const std::string &TestTempDir() {
  // Made on the first call and kept until the process exits, so the returned reference stays valid
  // between tests.
  static CTempDir dir;
  return dir.sPath;
}

namespace {
// The list sits in a function so that it is constructed on first use, whatever the order of static
// initialisation.
std::vector<std::string> &LinksMade() {
  static std::vector<std::string> links;
  return links;
}
}  // namespace

std::string LinkInTempDir(const std::string &sName, const std::string &sTarget) {
  std::string sLink = TestTempDir() + "/" + sName;
  std::error_code error;
  // create_symlink fails on a name that exists, so an older link goes first. Removing a link
  // leaves its target alone. The error variable is then set anew by create_symlink, so the check
  // below judges the linking alone.
  std::filesystem::remove(sLink, error);
  std::filesystem::create_symlink(sTarget, sLink, error);
  if (error) Fail("cannot link", sLink.c_str());
  LinksMade().push_back(sLink);
  return sLink;
}

void RemoveTempLinks() {
  std::error_code error;
  // A path can be listed twice when a name was linked again; removing one that is already gone is
  // no error.
  for (const std::string &sLink : LinksMade()) std::filesystem::remove(sLink, error);
  LinksMade().clear();
}

std::string CopyIntoTempDir(const std::string &sSource, const std::string &sName) {
  std::string sCopy = TestTempDir() + "/" + sName;
  std::error_code error;
  // The first source wins: a later call with the same name and another source gets the earlier
  // copy. When the copying is skipped, error stays clear and the check below passes.
  if (!std::filesystem::exists(sCopy)) std::filesystem::copy_file(sSource, sCopy, error);
  if (error) Fail("cannot copy", sSource.c_str());
  return sCopy;
}

// ---------------------------------------------------------------------------

CScriptedDriver::CScriptedDriver(EScriptedSet eSet) : m_pszPath(pszScriptedDriverPath(eSet)) {
  // RTLD_NOW resolves the symbols at load, so an unresolved function fails here and not in
  // mid-test. RTLD_LOCAL keeps the driver's entry names from serving libraries loaded later. If
  // the file was loaded already, its state is still there, hence the Reset that follows.
  m_hLibrary = dlopen(m_pszPath, RTLD_NOW | RTLD_LOCAL);
  if (!m_hLibrary) Fail("cannot load", dlerror());
  Reset();
}

// The handle cannot be null here, because the constructor aborts when loading fails.
CScriptedDriver::~CScriptedDriver() { dlclose(m_hLibrary); }

// Looks the control up at each call and caches nothing. A missing name aborts with that name
// instead of calling through a null pointer.
template <class Fn>
Fn CScriptedDriver::Control(const char *pszName) {
  void *p = dlsym(m_hLibrary, pszName);
  if (!p) Fail("missing control", pszName);
  return reinterpret_cast<Fn>(p);
}

// Takes the pointer type from the control's declaration, so the arguments are checked at compile
// time, while the address comes from the loaded library. RURIR_SCRIPT(ScriptReset) becomes
// Control<decltype(&::ScriptReset)>("ScriptReset"). decltype does not evaluate its operand, so the
// test binary need not link the control.
#define RURIR_SCRIPT(name) Control<decltype(&::name)>(#name)

void CScriptedDriver::Reset() { RURIR_SCRIPT(ScriptReset)(); }
void CScriptedDriver::SetReturn(const char *pszFunction, int nReturn, int nTimes) {
  RURIR_SCRIPT(ScriptSetReturn)(pszFunction, nReturn, nTimes);
}
void CScriptedDriver::AddReturnDiag(const char *pszFunction, const char *pszState, int nNative,
                                    const char *pszMessage) {
  RURIR_SCRIPT(ScriptAddReturnDiag)(pszFunction, pszState, nNative, pszMessage);
}
void CScriptedDriver::SetStillExecuting(const char *pszFunction, int nTimes) {
  RURIR_SCRIPT(ScriptSetStillExecuting)(pszFunction, nTimes);
}
void CScriptedDriver::ThrowOnCall(const char *pszFunction, int nNth) {
  RURIR_SCRIPT(ScriptThrowOnCall)(pszFunction, nNth);
}
void CScriptedDriver::FailNthCall(long nNth, bool bThrow) { RURIR_SCRIPT(ScriptFailNthCall)(nNth, bThrow ? 1 : 0); }
bool CScriptedDriver::bFailureFired() { return RURIR_SCRIPT(ScriptFailureFired)() != 0; }
long CScriptedDriver::nCallCount() { return RURIR_SCRIPT(ScriptCallCount)(); }
void CScriptedDriver::SetInfoText(int nInfoType, const char *pszText) {
  RURIR_SCRIPT(ScriptSetInfoText)(nInfoType, pszText);
}
void CScriptedDriver::SetInfoNumber(int nInfoType, unsigned long nValue, int nBytes) {
  RURIR_SCRIPT(ScriptSetInfoNumber)(nInfoType, nValue, nBytes);
}
void CScriptedDriver::SetResultColumn(int nColumn, const char *pszName, int nSqlType, unsigned long nColumnSize,
                                      int nDecimalDigits, int nNullable, long nAutoUnique) {
  RURIR_SCRIPT(ScriptSetResultColumn)(nColumn, pszName, nSqlType, nColumnSize, nDecimalDigits, nNullable, nAutoUnique);
}
void CScriptedDriver::SetRowCount(long nRowCount) { RURIR_SCRIPT(ScriptSetRowCount)(nRowCount); }
void CScriptedDriver::AddLeadingCount(long nCount, int nNextReturn) {
  RURIR_SCRIPT(ScriptAddLeadingCount)(nCount, nNextReturn);
}

void CScriptedDriver::SetLeadingCountsFor(const char *pszTextPart) {
  RURIR_SCRIPT(ScriptSetLeadingCountsFor)(pszTextPart);
}
void CScriptedDriver::QueueResultRows(const char *pszRows) { RURIR_SCRIPT(ScriptQueueResultRows)(pszRows); }

void CScriptedDriver::SetColumnData(int nColumn, const void *pData, long nBytes, bool bNoTotal) {
  RURIR_SCRIPT(ScriptSetColumnData)(nColumn, pData, nBytes, bNoTotal ? 1 : 0);
}
// ---- Statement layer ----
void CScriptedDriver::ClearQueuedRows() { RURIR_SCRIPT(ScriptClearQueuedRows)(); }
void CScriptedDriver::AddResultRow() { RURIR_SCRIPT(ScriptAddResultRow)(); }
void CScriptedDriver::AddResultRowFor(const char *pszTextPart) { RURIR_SCRIPT(ScriptAddResultRowFor)(pszTextPart); }
void CScriptedDriver::SetRowCell(int nColumn, const void *pData, long nBytes) {
  RURIR_SCRIPT(ScriptSetRowCell)(nColumn, pData, nBytes);
}
void CScriptedDriver::SetRowCell(int nColumn, const char *pszText) {
  // The length leaves out the terminator: "abc" passes 3 and "" passes 0, an empty text, while a
  // null pointer passes -1 for NULL.
  SetRowCell(nColumn, pszText, pszText ? long(std::strlen(pszText)) : -1);
}
void CScriptedDriver::SetRowsNoTotal(bool bOn) { RURIR_SCRIPT(ScriptSetRowsNoTotal)(bOn ? 1 : 0); }
void CScriptedDriver::SetPrepareError(const char *pszTextPart, bool bDeferred) {
  RURIR_SCRIPT(ScriptSetPrepareError)(pszTextPart, bDeferred ? 1 : 0);
}
void CScriptedDriver::SetExecuteResult(int nReturn) { RURIR_SCRIPT(ScriptSetExecuteResult)(nReturn); }
void CScriptedDriver::SetLogging(bool bOn) { RURIR_SCRIPT(ScriptSetLogging)(bOn ? 1 : 0); }
// The handle stays this object's; a caller must not close it.
void *CScriptedDriver::pGetLibrary() const { return m_hLibrary; }
int CScriptedDriver::nParamCount() { return RURIR_SCRIPT(ScriptParamCount)(); }
CScriptedDriver::SParamSeen CScriptedDriver::Param(int nNumber) {
  SParamSeen seen;
  seen.bBound = RURIR_SCRIPT(ScriptParamInfo)(nNumber, &seen.nCType, &seen.nSqlType, &seen.nColumnSize,
                                              &seen.nPieces) != 0;
  long nBytes = -1;
  const void *p = RURIR_SCRIPT(ScriptParamData)(nNumber, &nBytes);
  // NULL is judged by the data pointer and not by the length: a non-null pointer with 0 bytes
  // gives bNull false and empty bytes, which keeps an empty value apart from NULL.
  seen.bNull = p == nullptr;
  if (p && nBytes > 0) seen.bytes.assign(static_cast<const char *>(p), size_t(nBytes));
  return seen;
}
void CScriptedDriver::AddDiag(void *hHandle, const char *pszState, int nNative, const char *pszMessage) {
  RURIR_SCRIPT(ScriptAddDiag)(hHandle, pszState, nNative, pszMessage);
}
int CScriptedDriver::nDiagCount(void *hHandle) { return RURIR_SCRIPT(ScriptDiagCount)(hHandle); }
void CScriptedDriver::ClearDiags(void *hHandle) { RURIR_SCRIPT(ScriptClearDiags)(hHandle); }
void CScriptedDriver::SetDiagAlwaysTruncated(bool bOn) { RURIR_SCRIPT(ScriptSetDiagAlwaysTruncated)(bOn ? 1 : 0); }

// Copies the lines, so the result survives a later ClearLog.
std::vector<std::string> CScriptedDriver::Log() {
  std::vector<std::string> lines;
  int n = RURIR_SCRIPT(ScriptLogCount)();
  for (int i = 0; i < n; ++i) lines.emplace_back(RURIR_SCRIPT(ScriptLogLine)(i));
  return lines;
}

// Names must match exactly: "SQLPrepare" does not find entries of "SQLPrepareW".
std::vector<std::string> CScriptedDriver::Log(const char *pszFunction) {
  std::vector<std::string> lines;
  int n = RURIR_SCRIPT(ScriptLogCount)();
  for (int i = 0; i < n; ++i)
    if (std::string(RURIR_SCRIPT(ScriptLogFunction)(i)) == pszFunction)
      lines.emplace_back(RURIR_SCRIPT(ScriptLogLine)(i));
  return lines;
}

// Gives one name per log entry in log order, so a position in the result is also the nIndex that
// LogText takes.
std::vector<std::string> CScriptedDriver::Functions() {
  std::vector<std::string> names;
  int n = RURIR_SCRIPT(ScriptLogCount)();
  for (int i = 0; i < n; ++i) names.emplace_back(RURIR_SCRIPT(ScriptLogFunction)(i));
  return names;
}

std::string CScriptedDriver::LogText(int nIndex, int nText) {
  int nBytes = 0;
  const void *p = RURIR_SCRIPT(ScriptLogText)(nIndex, nText, &nBytes);
  if (!p) return "<null>";
  // Built from the reported byte count, since UTF-16 text holds zero bytes that would end a C
  // string early.
  return std::string(static_cast<const char *>(p), size_t(nBytes));
}

std::string CScriptedDriver::LastText(const char *pszFunction, int nText) {
  int n = RURIR_SCRIPT(ScriptLogCount)();
  // Searches from the newest entry back. "<no call>" means the function was not logged, while
  // "<null>" from LogText means it was called with a null text.
  for (int i = n - 1; i >= 0; --i)
    if (std::string(RURIR_SCRIPT(ScriptLogFunction)(i)) == pszFunction) return LogText(i, nText);
  return "<no call>";
}

void CScriptedDriver::ClearLog() { RURIR_SCRIPT(ScriptClearLog)(); }
int CScriptedDriver::nLiveHandles(int nHandleType) { return RURIR_SCRIPT(ScriptLiveHandles)(nHandleType); }
long CScriptedDriver::nFreedHandleCalls() { return RURIR_SCRIPT(ScriptFreedHandleCalls)(); }
std::string CScriptedDriver::HandleName(void *hHandle) { return RURIR_SCRIPT(ScriptHandleName)(hHandle); }

// ---- Output parameters (the SQL Server table's tests) ----
void CScriptedDriver::SetOutputParam(int nNumber, const char *pszValue) {
  RURIR_SCRIPT(ScriptSetOutputParam)(nNumber, pszValue);
}
long CScriptedDriver::nParamIndicator(int nNumber, int *pnDirection) {
  return RURIR_SCRIPT(ScriptParamIndicator)(nNumber, pnDirection);
}

}  // namespace rurir::testing
