// White-box tests' hold on the scripted ODBC driver (tests/odbc): its export
// sets by path, and its controls reached by dlsym on the very library the
// module loads (the loader hands back the same library for the same file).
// Also the per-process temporary directory that holds the module's copy and
// the driver links beside it.
#pragma once
#include <string>
#include <vector>

namespace rurir::testing {

// The export sets of the scripted driver.
enum class EScriptedSet {
  kAll,               // all 71 entries
  kNoWide,            // no UTF-16 forms
  kNoHandle,          // no SQLAllocHandle, no SQLFreeHandle
  kConnectOnly,       // SQLConnect is the only connect form
  kErrorOnly,         // SQLError is the only diagnostics form
  kErrorWOnly,        // SQLError and SQLErrorW, no SQLGetDiagRec form
  kSetConnectOption,  // SQLSetConnectOption is the only attribute setter
  kTransact,          // SQLTransact, no SQLEndTran
  kNoMoreResults,     // no SQLMoreResults
  kNoBindCol,         // no SQLBindCol (a required entry)
};
const char *pszScriptedDriverPath(EScriptedSet eSet);
// A file named like a library that no loader accepts.
const char *pszNotALibraryPath();
// The ODBC layer's loading in a library of its own (tests/odbc/OdbcLoadProbe).
const char *pszOdbcProbePath();
// Debian's FreeTDS driver.
const char *pszFreeTdsPath();
// The pass-through driver: every call goes to the library named in the
// environment variable RURIR_PASSTHROUGH_DRIVER (set before it is loaded);
// RURIR_PASSTHROUGH_DRIVER_VER, when set, is its SQL_DRIVER_VER answer.
const char *pszPassThroughDriverPath();

// A directory of this test process's own, removed at exit.
const std::string &TestTempDir();
// A symbolic link in the temporary directory; answers its path.
std::string LinkInTempDir(const std::string &sName, const std::string &sTarget);
// Removes every link LinkInTempDir made (a fixture's end: the next test finds
// only the links it makes itself).
void RemoveTempLinks();
// A copy of the file in the temporary directory (made once per name).
std::string CopyIntoTempDir(const std::string &sSource, const std::string &sName);

class CScriptedDriver {
 public:
  // Loads the set and resets it. The library stays while anyone holds it
  // (the module's load too); once the last lets it go it is unloaded, and the
  // loader forgets the names (links) it was reached by.
  explicit CScriptedDriver(EScriptedSet eSet = EScriptedSet::kAll);
  ~CScriptedDriver();
  CScriptedDriver(const CScriptedDriver &) = delete;
  CScriptedDriver &operator=(const CScriptedDriver &) = delete;
  const char *pszPath() const { return m_pszPath; }

  void Reset();
  void SetReturn(const char *pszFunction, int nReturn, int nTimes = 1);
  void AddReturnDiag(const char *pszFunction, const char *pszState, int nNative, const char *pszMessage);
  void SetStillExecuting(const char *pszFunction, int nTimes);
  void ThrowOnCall(const char *pszFunction, int nNth = 1);
  void FailNthCall(long nNth, bool bThrow);
  bool bFailureFired();
  long nCallCount();
  void SetInfoText(int nInfoType, const char *pszText);
  void SetInfoNumber(int nInfoType, unsigned long nValue, int nBytes);
  void SetResultColumn(int nColumn, const char *pszName, int nSqlType = 12, unsigned long nColumnSize = 50,
                       int nDecimalDigits = 0, int nNullable = 1, long nAutoUnique = 0);
  void SetRowCount(long nRowCount);
  // A row count ahead of the next execution's rows (ScriptAddLeadingCount).
  void AddLeadingCount(long nCount, int nNextReturn);
  // The leading counts wait for a text holding the part ("": the next).
  void SetLeadingCountsFor(const char *pszTextPart);
  // Column data read by SQLGetData in pieces (nBytes < 0: NULL).
  void SetColumnData(int nColumn, const void *pData, long nBytes, bool bNoTotal = false);
  // One result set for bound columns, taken by the next catalog call or
  // direct execution: rows by "\n", fields by "\t", "\\N" for NULL.
  void QueueResultRows(const char *pszRows);
  void ClearQueuedRows();
  // ---- Statement layer (see tests/odbc/ScriptedDriverControls.h) ----
  void AddResultRow();
  // A row of the set that executions whose text holds the part read.
  void AddResultRowFor(const char *pszTextPart);
  void SetRowCell(int nColumn, const void *pData, long nBytes);
  // An 8-bit text cell; null: NULL.
  void SetRowCell(int nColumn, const char *pszText);
  void SetRowsNoTotal(bool bOn);
  void SetPrepareError(const char *pszTextPart, bool bDeferred);
  void SetExecuteResult(int nReturn);
  void SetLogging(bool bOn);
  // The loaded library (for calling its ODBC entries directly).
  void *pGetLibrary() const;
  struct SParamSeen {
    bool bBound = false;
    int nCType = 0;
    int nSqlType = 0;
    unsigned long nColumnSize = 0;
    int nPieces = 0;
    bool bNull = true;
    std::string bytes;
  };
  // Parameters of the last completed execution (nNumber from 1).
  int nParamCount();
  SParamSeen Param(int nNumber);

  void AddDiag(void *hHandle, const char *pszState, int nNative, const char *pszMessage);
  int nDiagCount(void *hHandle);
  void ClearDiags(void *hHandle);
  void SetDiagAlwaysTruncated(bool bOn);

  std::vector<std::string> Log();
  // The log lines of one function.
  std::vector<std::string> Log(const char *pszFunction);
  std::vector<std::string> Functions();
  // The raw bytes of text argument nText of log entry nIndex; "<null>" for null.
  std::string LogText(int nIndex, int nText);
  // The text arguments of the last call of the function, raw.
  std::string LastText(const char *pszFunction, int nText);
  void ClearLog();
  int nLiveHandles(int nHandleType = 0);
  // Calls naming a handle the driver had already freed, since the reset.
  long nFreedHandleCalls();
  std::string HandleName(void *hHandle);

  // ---- Output parameters (the SQL Server table's tests) ----
  // What the server writes into output parameter nNumber (null: NULL), at
  // the batch's final SQL_NO_DATA only.
  void SetOutputParam(int nNumber, const char *pszValue);
  // The indicator parameter nNumber held when the last execution began.
  long nParamIndicator(int nNumber, int *pnDirection = nullptr);

 private:
  template <class Fn>
  Fn Control(const char *pszName);

  const char *m_pszPath;
  void *m_hLibrary;
};

}  // namespace rurir::testing
