// Loading and resolving the driver library, publishing its table, the entry
// check and unloading at termination.
#include "sqlserver/OdbcLibrary.h"

#include <new>

#include "foundation/PathUtils.h"
#include "host/ModuleEntry.h"
#include "platform/LastError.h"
#include "sqlaccess/Cnx.h"
#include "sqlserver/OdbcGuard.h"

namespace rurir {

// Finds the driver library, resolves its functions and makes them the table that the call wrappers
// use. bLoadOdbcLibrary creates the one CODBCLibrary when needed and runs bLoad, which fills a
// local table and publishes it only when no required function is missing. bCheckOdbcEntryPoints
// works on the published table, so it belongs after a load; it unloads the driver when a needed
// function has no substitute either. UnloadOdbcLibrary, set as the termination hook, frees the
// module and deletes the object, after which a new load can start over.
CODBCLibrary *gpclOdbcLibrary = nullptr;

namespace {

constexpr char16_t kDefaultLibraryName[] = u"msodbcsql13.dll";

// Frees a loaded handle that never got published, on every path.
struct CPendingModule {
  platform::ModuleHandle h = nullptr;
  ~CPendingModule() {
    if (h) platform::FreeLibrary(h);
  }
  // Gives up ownership: with the handle cleared, the destructor frees nothing.
  platform::ModuleHandle hRelease() {
    platform::ModuleHandle hOut = h;
    h = nullptr;
    return hOut;
  }
};

void RaiseLoadFailure(CErrorStatus *pStatus, const char16_t *pszName, uint32_t nLastError) {
  if (!pStatus) return;
  CErrorStatus::AddErrorById(pStatus, 0, {kOdbcLoadUnit, kPlaceLoadFailed}, nullptr, kErrorOdbcLibraryNotLoaded,
                             CMessageArgs(u"SQL Server", pszName, kProcessBits));
  CXError &error = pStatus->pclGetCurrentError();
  // The system's text for this code has a place for the file name, so the name goes along.
  if (nLastError == platform::kErrorBadExeFormat) error.SetSystemMessage(nLastError, pszName);
  else error.SetSystemError(nLastError);
  // The loader's own reason (a missing dependency, say) is the one clue a
  // reader has on this system.
  if (const char *pszDetail = platform::pszLastErrorDetail()) {
    CTString sDetail;
    sDetail.SetFromAnsi(pszDetail);
    error.AppendDebugInfo(sDetail.pszGet());
  }
}

void RaiseMissingEntry(CErrorStatus *pStatus, IEPlace place, const char *pszFunction) {
  CErrorStatus::AddErrorById(pStatus, 0, place, nullptr, kErrorOdbcEntryMissing, CMessageArgs(pszFunction));
}

}  // namespace

// Does not free the module: FreeLibrary has to run before the object is deleted, as in
// UnloadOdbcLibrary.
CODBCLibrary::~CODBCLibrary() = default;

// Without a module this returns at once and leaves the entry table as it is.
void CODBCLibrary::FreeLibrary() {
  if (!m_hModule) return;
  // Nothing may call into the library once it is gone.
  ResetOdbcEntryTable(gOdbcEntryTable);
  gsOdbcLibraryPath.Empty();
  m_sDirectory.Empty();
  // The qualifier matters: the bare name would call this method again.
  platform::FreeLibrary(m_hModule);
  m_hModule = nullptr;
}

const char16_t *CODBCLibrary::pszGetDefaultLibraryName() { return kDefaultLibraryName; }

void CODBCLibrary::GetDefaultLibraryName(CTString &sName) { sName = kDefaultLibraryName; }

// A null or empty name means the default library. When loading fails, a driver published earlier
// stays in use, because the global table is touched only in Publish.
bool CODBCLibrary::bLoad(CErrorStatus *pStatus, const char16_t *pszName) {
  try {
    if (!pszName || !*pszName) pszName = pszGetDefaultLibraryName();
    uint32_t nLastError = 0;
    SLoaded loaded;
    if (!bLoadLibrary(&nLastError, pszName, &loaded)) {
      RaiseLoadFailure(pStatus, pszName, nLastError);
      return false;
    }
    // From here on, each early return or exception frees the new module.
    CPendingModule pending{loaded.hModule};
    // Starting from the fallbacks, an optional function the driver lacks keeps an entry that
    // throws its name when called.
    COdbcEntryTable table = OdbcFallbackTable();
    for (int nEntry = 0; nEntry < kOdbcEntryCount; ++nEntry) {
      const SOdbcEntryInfo &info = OdbcEntryInfo(nEntry);
      void *pAddress = platform::GetProcAddress(loaded.hModule, info.pszName);
      if (pAddress) {
        SetOdbcEntry(table, nEntry, pAddress);
      } else if (info.bRequired) {
        RaiseMissingEntry(pStatus, {kOdbcLoadUnit, kPlaceRequiredEntryMissing}, info.pszName);
        return false;
      }
    }
    Publish(table, loaded);
    // The object owns the module now; without this line the destructor would free a library in
    // use. If Publish throws, the line is not reached and the module is freed.
    pending.hRelease();
    return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

void CODBCLibrary::Publish(const COdbcEntryTable &table, SLoaded &loaded) {
  // What may throw comes first: a failure changes nothing.
  CTString sPath;
  const bool bPath = bGetModuleFileName(loaded.hModule, sPath);
  platform::ModuleHandle hPrevious = m_hModule;
  // Replaced before the previous module is freed below, so that the table does not keep addresses
  // in a library that is gone.
  gOdbcEntryTable = table;
  m_hModule = loaded.hModule;
  m_sDirectory.MoveFrom(loaded.sDirectory);
  if (bPath) gsOdbcLibraryPath.MoveFrom(sPath);
  else gsOdbcLibraryPath.Empty();
  // The loader counts its loads: the same file loaded again is the same
  // handle, freed once here.
  if (hPrevious) platform::FreeLibrary(hPrevious);
}

// A name with a directory is tried there only. A bare name is tried beside this module first, then
// through the loader's own search. The error code left after a failure is that of the last
// attempt.
bool CODBCLibrary::bLoadLibrary(uint32_t *pnLastError, const char16_t *pszPath, SLoaded *pLoaded) {
  CTString sDirectory, sFile;
  SplitPathDirName(pszPath, &sDirectory, &sFile);
  if (!sDirectory.bIsEmpty()) return bLoadLibraryFrom(pnLastError, sFile, sDirectory, pLoaded);
  // The module's own file, not the handle the host passed in: that handle
  // need not be this module's.
  CTString sOwnPath, sOwnDirectory;
  if (bGetOwnModuleFileName(sOwnPath)) {
    SplitPathDirName(sOwnPath, &sOwnDirectory, nullptr);
    if (!sOwnDirectory.bIsEmpty() && bLoadLibraryFrom(pnLastError, sFile, sOwnDirectory, pLoaded)) return true;
  }
  return bLoadLibraryFrom(pnLastError, sFile, nullptr, pLoaded);
}

bool CODBCLibrary::bLoadLibraryFrom(uint32_t *pnLastError, const char16_t *pszFile, const char16_t *pszDirectory,
                                    SLoaded *pLoaded) {
  const bool bDirectory = pszDirectory && *pszDirectory;
  CTString sPath;
  if (bDirectory) {
    sPath = pszDirectory;
    // No separator is put in between, so the directory must end with one: "/opt/odbc/" and "x.so"
    // give "/opt/odbc/x.so".
    sPath.Append(pszFile);
  } else {
    sPath = pszFile;
  }
  platform::ModuleHandle h = platform::LoadLibraryW(sPath.pszGet());
  if (!h) {
    // Read at once, before another system call can replace it.
    if (pnLastError) *pnLastError = platform::nGetLastErrorCode();
    return false;
  }
  pLoaded->hModule = h;
  // The directory stays empty when the loader's search found the file, as its place is not known
  // here.
  if (bDirectory) pLoaded->sDirectory = pszDirectory;
  else pLoaded->sDirectory.Empty();
  return true;
}

// ---------------------------------------------------------------------------

bool bIsOdbcLibraryLoaded() { return gpclOdbcLibrary && gpclOdbcLibrary->hGetModule(); }

bool bCreateOdbcLibrary(CErrorStatus *pStatus) {
  // An existing object counts as success even when it holds no module.
  if (gpclOdbcLibrary) return true;
  gpclOdbcLibrary = new (std::nothrow) CODBCLibrary;
  if (!gpclOdbcLibrary) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  SetTerminationHook(&UnloadOdbcLibrary);
  return true;
}

// Also replaces a driver already loaded; the previous module is freed once the new one is
// published.
bool bLoadOdbcLibrary(CErrorStatus *pStatus, const char16_t *pszName) {
  if (!bCreateOdbcLibrary(pStatus)) return false;
  return gpclOdbcLibrary->bLoad(pStatus, pszName);
}

namespace {

// One row of the entry check: it fails when every entry of the first group
// is missing and, when the second group is not empty, at least one of it.
struct SEntryCheck {
  const char *pszName;
  // kNone ends a group shorter than the array; a group of four fills it and needs no end mark.
  int aAllMissing[4];
  int aAnyMissing[3];
};

// Not 0, which is the number of SQLAllocHandle. The language fills the rest of a short group with
// zeros, so {kOdbc_SQLFreeStmt, kNone} is 7, -1, 0, 0, and the loops must stop at -1 before
// reaching them.
constexpr int kNone = -1;

// The order matters for the report: only the first failing row is named.
constexpr SEntryCheck kEntryChecks[] = {
    {"SQLFreeStmt", {kOdbc_SQLFreeStmt, kNone}, {kNone}},
    {"SQLNumResultCols", {kOdbc_SQLNumResultCols, kNone}, {kNone}},
    {"SQLDriverConnect",
     {kOdbc_SQLDriverConnect, kOdbc_SQLDriverConnectW, kOdbc_SQLConnect, kOdbc_SQLConnectW},
     {kNone}},
    {"SQLExecDirect", {kOdbc_SQLExecDirect, kOdbc_SQLExecDirectW, kNone}, {kNone}},
    {"SQLExecute", {kOdbc_SQLExecute, kNone}, {kNone}},
    {"SQLPrepare", {kOdbc_SQLPrepare, kOdbc_SQLPrepareW, kNone}, {kNone}},
    {"SQLFetch", {kOdbc_SQLFetch, kNone}, {kNone}},
    {"SQLGetData", {kOdbc_SQLGetData, kNone}, {kNone}},
    {"SQLAllocHandle", {kOdbc_SQLAllocHandle, kNone}, {kOdbc_SQLAllocEnv, kOdbc_SQLAllocConnect, kOdbc_SQLAllocStmt}},
    {"SQLFreeHandle", {kOdbc_SQLFreeHandle, kNone}, {kOdbc_SQLFreeEnv, kOdbc_SQLFreeConnect, kNone}},
    {"SQLDisconnect", {kOdbc_SQLDisconnect, kNone}, {kNone}},
    {"SQLBindCol", {kOdbc_SQLBindCol, kNone}, {kNone}},
    {"SQLBindParameter", {kOdbc_SQLBindParameter, kNone}, {kNone}},
    {"SQLParamData", {kOdbc_SQLParamData, kNone}, {kNone}},
    {"SQLPutData", {kOdbc_SQLPutData, kNone}, {kNone}},
    {"SQLEndTran", {kOdbc_SQLEndTran, kOdbc_SQLTransact, kNone}, {kNone}},
    {"SQLTables", {kOdbc_SQLTables, kOdbc_SQLTablesW, kNone}, {kNone}},
    {"SQLColumns", {kOdbc_SQLColumns, kOdbc_SQLColumnsW, kNone}, {kNone}},
    {"SQLProcedures", {kOdbc_SQLProcedures, kOdbc_SQLProceduresW, kNone}, {kNone}},
    {"SQLForeignKeys", {kOdbc_SQLForeignKeys, kOdbc_SQLForeignKeysW, kNone}, {kNone}},
    {"SQLStatistics", {kOdbc_SQLStatistics, kOdbc_SQLStatisticsW, kNone}, {kNone}},
    {"SQLGetConnectAttr",
     {kOdbc_SQLGetConnectAttr, kOdbc_SQLGetConnectAttrW, kOdbc_SQLGetConnectOption, kOdbc_SQLGetConnectOptionW},
     {kNone}},
    {"SQLSetConnectAttr",
     {kOdbc_SQLSetConnectAttr, kOdbc_SQLSetConnectAttrW, kOdbc_SQLSetConnectOption, kOdbc_SQLSetConnectOptionW},
     {kNone}},
    {"SQLGetInfo", {kOdbc_SQLGetInfo, kOdbc_SQLGetInfoW, kNone}, {kNone}},
    {"SQLColAttribute",
     {kOdbc_SQLColAttribute, kOdbc_SQLColAttributeW, kOdbc_SQLColAttributes, kOdbc_SQLColAttributesW},
     {kNone}},
    {"SQLDescribeCol", {kOdbc_SQLDescribeCol, kOdbc_SQLDescribeColW, kNone}, {kNone}},
    {"SQLGetDiagRec", {kOdbc_SQLGetDiagRec, kOdbc_SQLGetDiagRecW, kOdbc_SQLError, kOdbc_SQLErrorW}, {kNone}},
};

// Without SQLAllocHandle, a driver passes that row if it has SQLAllocEnv, SQLAllocConnect and
// SQLAllocStmt; lacking just one of them, it fails.
bool bRowFails(const SEntryCheck &row) {
  for (int nEntry : row.aAllMissing) {
    if (nEntry == kNone) break;
    if (bHasOdbcEntry(nEntry)) return false;
  }
  // No substitutes exist for the first group, so its absence decides.
  if (row.aAnyMissing[0] == kNone) return true;
  for (int nEntry : row.aAnyMissing) {
    if (nEntry == kNone) break;
    if (!bHasOdbcEntry(nEntry)) return true;
  }
  return false;
}

}  // namespace

bool bCheckOdbcEntryPoints(CErrorStatus *pStatus) {
  for (const SEntryCheck &row : kEntryChecks) {
    if (!bRowFails(row)) continue;
    try {
      RaiseMissingEntry(pStatus, {kOdbcCheckUnit, kPlaceEntryCheckFailed}, row.pszName);
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
    }
    // Reset here too, since FreeLibrary skips the table when no module is loaded.
    ResetOdbcEntryTable(gOdbcEntryTable);
    // The object itself stays, so bLoadOdbcLibrary can try another library.
    if (gpclOdbcLibrary) gpclOdbcLibrary->FreeLibrary();
    return false;
  }
  return true;
}

void UnloadOdbcLibrary() {
  // The fault belonged to the library that goes now: a later load starts
  // with a driver that releases its handles again.
  gbOdbcDriverFaulted = 0;
  // The flag above is cleared even when no library object exists.
  if (!gpclOdbcLibrary) return;
  gpclOdbcLibrary->FreeLibrary();
  delete gpclOdbcLibrary;
  gpclOdbcLibrary = nullptr;
}

}  // namespace rurir
