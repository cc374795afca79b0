// The SQL Server connection: driver choice, connection text, connect with its
// retry, settings after connect, close, statement handles, transactions.
// Long data, parameters and nested levels: CnxSQLServerData.cpp.
#include "sqlserver/CnxSQLServer.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <new>

#include "foundation/KeyValueList.h"
#include "sqlserver/DriverSQLServer.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcDiagnostics.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcLibrary.h"
#include "sqlserver/OdbcReport.h"
#include "sqlserver/OdbcTypeMaps.h"

namespace rurir {

// Process-wide, not per connection: bCheckVersionsAndSetOptions zeroes and refills all three at
// each connection set-up, so they describe the driver seen by the latest one.
int32_t gnOdbcDriverMajor = 0;
int32_t gnOdbcDriverMinor = 0;
int32_t gnOdbcDriverBuild = 0;

// A default of 0 means "send nothing", not "send OFF": BuildOdbcCnxString puts an option in the
// OFF list only when the extended information gives it a zero value. NOCOUNT alone is turned on
// without being asked for.
const SqlServerOption kaSqlServerOptions[8] = {
    {u"ANSI_NULLS", 0},         {u"ANSI_WARNINGS", 0},      {u"ANSI_PADDING", 0}, {u"CONCAT_NULL_YIELDS_NULL", 0},
    {u"NUMERIC_ROUNDABORT", 0}, {u"NOCOUNT", 1},            {u"ARITHABORT", 0},   {u"QUOTED_IDENTIFIER", 0},
};

namespace {

// The library code loaded for the process; -1 while none is.
int32_t gnLoadedClientVersion = -1;

// nCode is what a request is matched by and what gnLoadedClientVersion keeps; pszVersionText is
// the text a host writes to ask for that library.
struct DriverLibrary {
  int32_t nCode;
  const char16_t *pszName;
  const char16_t *pszVersionText;
};

// In the order they are tried.
constexpr DriverLibrary kLibraries[] = {
    {13, u"msodbcsql13.dll", u"2016"}, {12, u"msodbcsql11.dll", u"2014"}, {11, u"sqlncli11.dll", u"2012"},
    {10, u"sqlncli10.dll", u"2008"},   {9, u"sqlncli.dll", u"2005"},      {8, u"sqlsrv32.dll", u"2000"},
};

// Null for a code outside the table, such as 14, so the caller must test the answer before it
// reads a name from it.
const DriverLibrary *pLibraryOf(int32_t nCode) {
  for (const DriverLibrary &lib : kLibraries)
    if (lib.nCode == nCode) return &lib;
  return nullptr;
}

IEPlace Place(uint32_t nPlace) { return IEPlace{kCnxSQLServerUnit, nPlace}; }

// SQL_NO_DATA does not count as success here; a call for which it is a good answer must test for
// it before bCheckReturn, as the lock time-out step does.
bool bSucceeded(int32_t nReturn) { return nReturn == SQL_SUCCESS || nReturn == SQL_SUCCESS_WITH_INFO; }

}  // namespace

// The remembered code is dropped as soon as the library is no longer loaded, so an old code cannot
// be compared with a new request.
int32_t nGetLoadedClientVersion() {
  if (!bIsOdbcLibraryLoaded()) gnLoadedClientVersion = -1;
  return gnLoadedClientVersion;
}

// ---- Construction ----------------------------------------------------------------

CCnxSQLServer::CCnxSQLServer(const char16_t *pszCnxName, abi::IHostCnxDesc *pHostDesc) : CCnx(pszCnxName, pHostDesc) {
  m_eDbmsKind = DBMS_SQLSERVER;
  SetQuoteStrings(u"\"", u"\"");
  m_sBinaryPrefix.Set(u"0x");
  m_bUnicode = 0;
  m_dwCodePageCnx = static_cast<uint32_t>(m_nHostCodePage);
}

// A virtual call made in a destructor runs this class's own bClose. It gets no status, since
// nobody is left to read the errors, and it does nothing if the connection was closed before.
CCnxSQLServer::~CCnxSQLServer() { bClose(nullptr); }

// ---- Checked calls ---------------------------------------------------------------

// A return other than SQL_SUCCESS is reported; only the informational one
// still succeeds. A faulted call was recorded by the guard.
static bool bCheckReturn(CErrorStatus *pStatus, SQLSMALLINT nType, SQLHANDLE h, int32_t nReturn, uint32_t nPlace,
                         CCnx *pOwner) {
  if (bOdbcCallFaulted(nReturn)) return false;
  if (nReturn != SQL_SUCCESS) ReportOdbc(pStatus, nType, h, nReturn, Place(nPlace), pOwner);
  return bSucceeded(nReturn);
}

// ---- Open --------------------------------------------------------------------------

int32_t CCnxSQLServer::nGetRequestedServerVersion() const {
  // The comparison takes the whole text: "2012" gives 11, while a longer text around it gives -1.
  // An empty text gives 0, which lets bOpen try the whole table.
  const CTString sText(pszGetClientVersion());
  if (sText.bIsEmpty()) return 0;
  for (const DriverLibrary &lib : kLibraries)
    if (sText.bEqual(lib.pszVersionText)) return lib.nCode;
  return -1;
}

// A library that loads but fails the entry-point check counts as a failure too, so bOpen goes on
// to the next candidate.
bool CCnxSQLServer::bTryLoadDriverLibrary(CErrorStatus *pStatus, const char16_t *pszLibrary) {
  return bLoadOdbcLibrary(pStatus, pszLibrary) && bCheckOdbcEntryPoints(pStatus);
}

// The steps build on each other: driver library, then the environment taken from it, then the
// storage code page, then bConnect. The library is shared by the process, so the first connection
// to load one settles it for those that follow.
bool CCnxSQLServer::bOpen(CErrorStatus *pStatus) {
  // Done ahead of the connected test, so a second open of a live connection still takes up the
  // option.
  if (m_pHostDesc->nGetOptionQuery() == 1) SetHostOption(true);
  if (m_bConnected) return true;
  const int32_t nRequested = nGetRequestedServerVersion();
  if (!bIsOdbcLibraryLoaded()) {
    if (nRequested < 0) {
      // A text naming no known client: nothing is loaded, no driver called.
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxSQLServerOwnUnit, kPlaceUnknownClientVersion}, this,
                                 kErrorOdbcLibraryNotLoaded,
                                 CMessageArgs(u"SQL Server", pszGetClientVersion(), kProcessBits));
      return false;
    }
    bool bLoaded = false;
    for (const DriverLibrary &lib : kLibraries) {
      // With no request (0) the table is walked until one library loads. With a request, say 11,
      // only sqlncli11.dll is tried and there is no fallback to a neighbour.
      if (nRequested != 0 && lib.nCode != nRequested) continue;
      if (bTryLoadDriverLibrary(pStatus, lib.pszName)) {
        // Set here only by the connection that does the loading; the code that holds for the
        // process is the one nGetLoadedClientVersion answers.
        m_nClientVersion = lib.nCode;
        gnLoadedClientVersion = lib.nCode;
        bLoaded = true;
        break;
      }
    }
    if (!bLoaded) return false;
  } else if (nRequested > 0 && nRequested != nGetLoadedClientVersion()) {
    // A library already loaded is not exchanged for the one requested: the mismatch is recorded
    // with the path of the loaded library, and the open goes on with that one.
    const DriverLibrary *pServer = pLibraryOf(m_nServerMajor);
    CErrorStatus::AddErrorById(pStatus, 0, Place(17), this, 74,
                               CMessageArgs(u"SQL Server", gsOdbcLibraryPath.pszGet(),
                                            pServer ? pServer->pszVersionText : u""));
  }
  // Whoever loaded the library, the driver object needs its environment.
  if (!CDriverSQLServer::hGetModuleEnv() && !CDriverSQLServer::bAllocEnv(pStatus)) return false;
  // Statement texts travel in UTF-16 whenever the driver takes them so: no
  // character outside the host code page is lost on the way.
  SetStorageCodePage(bHasOdbcEntry(kOdbc_SQLPrepareW) ? kCodePageUtf16 : static_cast<int32_t>(m_dwCodePageCnx));
  if (bConnect(pStatus, false)) return m_bConnected != 0;
  // Native errors that nGetNativeErrorClass puts in class 5 are folded into the single code 5, so
  // a caller can test one value instead of a list of native ones.
  if (pStatus && nGetNativeErrorClass(pStatus->nGetBaseCode()) == 5) pStatus->SetCode(5);
  return false;
}

// Makes a new connection handle and takes it through connect, defaults, version check and SET
// options; a failure after the allocation frees the handle again. With bKeepEnvironment, used for
// a nested level's extra handle, m_hEnv stays as it is and a failure leaves the transaction chain
// alone.
bool CCnxSQLServer::bConnect(CErrorStatus *pStatus, bool bKeepEnvironment) {
  if (!bKeepEnvironment) m_hEnv = CDriverSQLServer::hGetModuleEnv();
  const CTString sServer(pszGetDataSource());
  const CTString sUser(pszGetUser());
  const CTString sPassword(pszGetPassword());
  const CTString sDatabase(pszGetDatabase());

  // Allocated into a local first: if the allocation fails, m_hdbc still holds whatever handle it
  // held before the call.
  SQLHANDLE hDbc = nullptr;
  const int32_t nAlloc = nGuardOdbcCall(pStatus, this, Place(1), u"SQLAllocHandle( 2, m_hEnv, &m_hdbc )",
                                        [&] { return OdbcAllocHandle(SQL_HANDLE_DBC, m_hEnv, &hDbc); });
  if (!bCheckReturn(pStatus, SQL_HANDLE_ENV, m_hEnv, nAlloc, 1, this)) return false;
  // Must be set before BuildOdbcCnxString, which applies the login time-out to m_hdbc.
  m_hdbc = hDbc;

  CTString sCnx, sOnList, sOffList;
  BuildOdbcCnxString(sCnx, sServer, sUser, sPassword, sDatabase, sOnList, sOffList);
  // One key is taken out per turn until none is found, so repeated "Initial Catalog" entries all
  // go. The database travels under the DATABASE key instead.
  for (bool bFound = true; bFound;) {
    CTString sIgnored;
    ExtractKeyValue(sIgnored, &bFound, m_sExtInfo, u"Initial Catalog", true);
  }
  // By now BuildOdbcCnxString has taken its own options out of m_sExtInfo, and the rest is meant
  // for the driver. "SERVER=a" with "Encrypt=yes" becomes "SERVER=a;Encrypt=yes;".
  if (!m_sExtInfo.bIsEmpty()) {
    if (!sCnx.bIsEmpty() && !bCnxStringEndsWithSemicolon(sCnx)) sCnx.AppendChar(u';');
    sCnx.AppendString(m_sExtInfo);
    if (!sCnx.bIsEmpty() && !bCnxStringEndsWithSemicolon(sCnx)) sCnx.AppendChar(u';');
  }
  // Kept for the second attempt, for a driver or server that refuses MARS. If the extended
  // information already names MARS_Connection, its value is respected, nothing is added and both
  // texts are equal.
  const CTString sWithoutMars(sCnx);
  if (nCnxStringFindMars(sCnx) < 0)
    sCnx.Append(bCnxStringEndsWithSemicolon(sWithoutMars) ? u"MARS_Connection=yes;" : u";MARS_Connection=yes;");

  // False can come back with m_bConnected set: the connect worked and the version query after it
  // faulted. That is why the retry tests m_bConnected as well as the result.
  bool bOk = bDriverConnect(sCnx, sServer, sUser, sPassword, pStatus);
  // A connect that succeeded is never made again on the same handle.
  if (!bOk && !m_bConnected && !gbOdbcDriverFaulted)
    bOk = bDriverConnect(sWithoutMars, sServer, sUser, sPassword, pStatus);
  if (!bOk) {
    // m_bConnected tells whether the handle still needs a disconnect before it can be freed.
    DropFailedHandle(m_bConnected != 0);
    return false;
  }
  if (!bSetConnectionDefaults(pStatus) || !bCheckVersionsAndSetOptions(pStatus, sOnList, sOffList)) {
    // An extra handle of a nested level goes alone: the chain is the outer one's.
    if (bKeepEnvironment) DropFailedHandle(true);
    else bClose(nullptr);
    return false;
  }
  return true;
}

// ODBC wants a connected handle disconnected before it is freed. Errors are dropped through the
// null status, so the status keeps the error that made the connect fail. After a driver fault no
// call is made and the handle is merely forgotten.
void CCnxSQLServer::DropFailedHandle(bool bConnected) {
  if (m_hdbc && !gbOdbcDriverFaulted) {
    if (bConnected)
      nGuardOdbcCall(nullptr, this, Place(3), u"SQLDisconnect( m_hdbc )", [&] { return OdbcDisconnect(m_hdbc); });
    // Tested again because the disconnect just above may itself have faulted.
    if (!gbOdbcDriverFaulted)
      nGuardOdbcCall(nullptr, this, Place(4), u"SQLFreeHandle( 2, m_hdbc )",
                     [&] { return OdbcFreeHandle(SQL_HANDLE_DBC, m_hdbc); });
  }
  m_hdbc = nullptr;
  m_bConnected = 0;
}

void CCnxSQLServer::BuildOdbcCnxString(CTString &sCnx, const char16_t *pszServer, const char16_t *pszUser,
                                       const char16_t *pszPassword, const char16_t *pszDatabase, CTString &sOnList,
                                       CTString &sOffList) {
  // A key the extended information gives is left to it (not written here).
  struct Part {
    const char16_t *pszKey;
    const char16_t *pszValue;
  };
  const Part aParts[] = {{u"SERVER", pszServer}, {u"UID", pszUser}, {u"PWD", pszPassword}, {u"DATABASE", pszDatabase}};
  sCnx.Empty();
  for (const Part &part : aParts) {
    // The pointer comparison picks out the DATABASE row: only that key is left out when its value
    // is empty. SERVER, UID and PWD are written even then, as in "UID=".
    if (part.pszKey == aParts[3].pszKey && (!part.pszValue || !*part.pszValue)) continue;
    if (bHasKey(m_sExtInfo, part.pszKey)) continue;
    if (!sCnx.bIsEmpty()) sCnx.AppendChar(u';');
    AppendCnxKeyValue(sCnx, part.pszKey, part.pszValue);
  }
  CTString sApp(pszGetApplicationName());
  // Both characters have a meaning in the connection text, so an application name such as
  // "My;App=1" goes out as "My_App_1".
  ReplaceCharWithUnderscore(sApp, u';');
  ReplaceCharWithUnderscore(sApp, u'=');
  if (!sApp.bIsEmpty()) {
    if (!sCnx.bIsEmpty()) sCnx.AppendChar(u';');
    AppendCnxKeyValue(sCnx, u"APP", sApp);
  }

  sOnList.Empty();
  sOffList.Empty();
  // Each option ends in one of three states. ANSI_NULLS=1 joins the ON list, ANSI_NULLS=0 the OFF
  // list, and without a value it joins neither, leaving the server's setting. An empty value
  // counts as not given, so the default holds.
  for (const SqlServerOption &option : kaSqlServerOptions) {
    bool bOn = option.bDefaultOn != 0;
    bool bOff = false;
    CTString sValue;
    bool bFound = false;
    bGetExtInfoValue(sValue, &bFound, option.pszName, true);
    if (bFound && !sValue.bIsEmpty()) {
      bOn = nParseInt32(sValue) != 0;
      bOff = !bOn;
    }
    CTString &list = bOn ? sOnList : sOffList;
    if (!bOn && !bOff) continue;
    if (!list.bIsEmpty()) list.AppendChar(u',');
    list.Append(option.pszName);
  }
  // SET takes several options at once: ANSI_NULLS=1 beside the default NOCOUNT gives "SET
  // ANSI_NULLS,NOCOUNT ON". An empty list stays empty, and bCheckVersionsAndSetOptions then sends
  // nothing for it.
  if (!sOnList.bIsEmpty()) {
    sOnList = CTString(kFormatted, u"SET %s ON", sOnList.pszGet());
  }
  if (!sOffList.bIsEmpty()) {
    sOffList = CTString(kFormatted, u"SET %s OFF", sOffList.pszGet());
  }
  bGetExtInfo(m_sModeLock, u"MODELOCK", true);
  // The login time-out has to be on the handle before the connect to have any effect. A negative
  // value leaves the driver's own, and a refusal is ignored because the connect can go on without
  // it.
  if (m_nCnxTimeout >= 0 && m_hdbc) {
    nGuardOdbcCall(nullptr, this, Place(1), u"SQLSetConnectAttr( m_hdbc, SQL_ATTR_LOGIN_TIMEOUT )", [&] {
      return OdbcSetConnectAttr(m_hdbc, SQL_ATTR_LOGIN_TIMEOUT,
                                reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(m_nCnxTimeout)), SQL_IS_UINTEGER);
    });
  }
}

bool CCnxSQLServer::bDriverConnect(const char16_t *pszCnx, const char16_t *pszServer, const char16_t *pszUser,
                                   const char16_t *pszPassword, CErrorStatus *pStatus) {
  bool bResult;
  // Without SQLDriverConnect the call falls back to SQLConnect, which takes just server, user and
  // password; pszCnx is not used on that path.
  if (bHasOdbcDriverConnect()) {
    const int32_t nReturn =
        nGuardOdbcCall(pStatus, this, Place(2),
                       u"SQLDriverConnect(m_dwCodePageCnx, m_hdbc, (SQLHWND) 0, pszCnxString, (-3), 0, 0, 0, 0)",
                       [&] { return OdbcDriverConnect(m_dwCodePageCnx, m_hdbc, pszCnx); });
    bResult = bCheckReturn(pStatus, SQL_HANDLE_DBC, m_hdbc, nReturn, 2, this);
  } else {
    const int32_t nReturn = nGuardOdbcCall(
        pStatus, this, Place(21), u"SQLConnect(m_dwCodePageCnx, m_hdbc, pszHost,(-3), pszUser,(-3), pszPswd,(-3))",
        [&] { return OdbcConnect(m_dwCodePageCnx, m_hdbc, pszServer, pszUser, pszPassword); });
    bResult = bCheckReturn(pStatus, SQL_HANDLE_DBC, m_hdbc, nReturn, 21, this);
  }
  // Recorded before the version query, so that a fault in the query still leaves the caller
  // knowing that this handle must be disconnected.
  m_bConnected = bResult ? 1 : 0;
  if (!bResult) return false;
  char16_t aVersion[261] = {};
  SQLSMALLINT nSize = 0;
  const int32_t nInfo = nGuardOdbcCall(
      pStatus, this, Place(13),
      u"SQLGetInfo (m_dwCodePageCnx, m_hdbc,SQL_DBMS_VER,szServerVersion,sizeof(szServerVersion),&nSize)", [&] {
        // The size is passed in bytes: 261 units of two bytes make 522.
        return OdbcGetInfo(m_dwCodePageCnx, m_hdbc, SQL_DBMS_VER, aVersion, sizeof aVersion, &nSize);
      });
  if (bOdbcCallFaulted(nInfo)) return false;
  // A version query refused without a fault does not undo the connect; m_sServerVersion is just
  // not set from it.
  if (bSucceeded(nInfo)) {
    aVersion[260] = 0;
    m_sServerVersion.Set(aVersion);
    bParseServerVersion();
  }
  return true;
}

// ---- Settings after connect -----------------------------------------------------------

bool CCnxSQLServer::bSetConnectionDefaults(CErrorStatus *pStatus) {
  // In autocommit mode each statement commits by itself until bSqlBegin turns the mode off.
  int32_t nReturn = nGuardOdbcCall(pStatus, this, Place(15), u"SQLSetConnectAttr( m_hdbc, 102, (SQLPOINTER)1UL, (-6) )",
                                   [&] {
                                     return OdbcSetConnectAttr(m_hdbc, SQL_ATTR_AUTOCOMMIT,
                                                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                                                               SQL_IS_INTEGER);
                                   });
  if (!bCheckReturn(pStatus, SQL_HANDLE_DBC, m_hdbc, nReturn, 15, this)) return false;
  // A level named in the extended information stands; otherwise the connection is set to READ
  // COMMITTED.
  if (bHasKey(m_sExtInfo, u"DefaultIsolationLevel")) return true;
  nReturn = nGuardOdbcCall(pStatus, this, Place(15),
                           u"SQLSetConnectAttr( m_hdbc, 108, (SQLPOINTER)0x00000002L, (-6) )", [&] {
                             return OdbcSetConnectAttr(m_hdbc, SQL_ATTR_TXN_ISOLATION,
                                                       reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED),
                                                       SQL_IS_INTEGER);
                           });
  return bCheckReturn(pStatus, SQL_HANDLE_DBC, m_hdbc, nReturn, 15, this);
}

bool CCnxSQLServer::bCheckVersionsAndSetOptions(CErrorStatus *pStatus, const CTString &sOnList,
                                                const CTString &sOffList) {
  char16_t aDriverVersion[1024] = {};
  // Its return is not examined: a failed query leaves the text empty.
  const int32_t nInfo = nGuardOdbcCall(pStatus, this, Place(13), u"SQLGetInfo( m_hdbc, SQL_DRIVER_VER )", [&] {
    return OdbcGetInfo(m_dwCodePageCnx, m_hdbc, SQL_DRIVER_VER, aDriverVersion, sizeof aDriverVersion, nullptr);
  });
  if (!bSucceeded(nInfo)) aDriverVersion[0] = 0;
  aDriverVersion[1023] = 0;
  gsOdbcDriverVersion.Set(aDriverVersion);
  // Cleared before parsing, so numbers of an earlier connection cannot pass for this driver's.
  gnOdbcDriverMajor = gnOdbcDriverMinor = gnOdbcDriverBuild = 0;
  ParseVersionNumbers(aDriverVersion, gnOdbcDriverMajor, gnOdbcDriverMinor, gnOdbcDriverBuild);
  // Major version 9 is the lowest accepted on either side: a server or driver at 8 is refused, and
  // so is a driver whose version stayed 0 because the query failed.
  if (m_nServerMajor <= 8 || gnOdbcDriverMajor <= 8) {
    // What was gathered before is cleared, so the caller sees the version error alone.
    if (pStatus) pStatus->Reset();
    CErrorStatus::AddErrorById(pStatus, 0, Place(52), nullptr, 740103, CMessageArgs(u"SQL Server"));
    return false;
  }
  // Fixes the order in which the server reads date texts as year, month, day; otherwise it would
  // follow the login's language.
  if (!pExecSql(pStatus, u"set dateformat ymd")) return false;
  if (!sOnList.bIsEmpty() && !pExecSql(pStatus, sOnList)) return false;
  if (!sOffList.bIsEmpty() && !pExecSql(pStatus, sOffList)) return false;

  // In seconds, with -1 for "not set": that becomes 60 under the host option and 1 without it. 0
  // sends no SET at all, so the server's own lock time-out stays.
  int64_t nTimeout = m_nLockTimeout;
  if (nTimeout == -1) nTimeout = m_bHostOption ? 60 : 1;
  if (nTimeout == 0) return true;
  // Multiplied in 64 bits and then clamped: 60 gives 60000, while 3000000 seconds would give
  // 3000000000 and is cut to 2147483647, the most a 32-bit %d can carry.
  int64_t nMilliseconds = nTimeout * 1000;
  if (nMilliseconds > INT32_MAX) nMilliseconds = INT32_MAX;
  if (nMilliseconds < INT32_MIN) nMilliseconds = INT32_MIN;
  const CTString sQuery(kFormatted, u"SET LOCK_TIMEOUT %d", static_cast<int>(nMilliseconds));
  OdbcHandle hStmt = pAllocStmt(pStatus, false);
  if (!hStmt) return false;
  const int32_t nReturn =
      nGuardOdbcCall(pStatus, this, Place(54), u"SQLExecDirect( m_dwCodePageCnx, hStmt, csQuery.pszGet(), (-3) )",
                     [&] { return OdbcExecDirect(m_dwCodePageCnx, hStmt, sQuery); });
  // A driver that answers SET with SQL_NO_DATA has run it.
  const bool bOk =
      nReturn == SQL_NO_DATA || bCheckReturn(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, 54, this);
  // Freed only after bCheckReturn, which needs the live handle for the error report, and on
  // success and failure alike.
  FreeStmt(pStatus, hStmt);
  return bOk;
}

// ---- Close and statement handles -----------------------------------------------------

bool CCnxSQLServer::bClose(CErrorStatus *pStatus) {
  // With nothing to close this is a success, so closing twice does no harm. After a driver fault
  // it returns before any driver call, and the handle members keep their values.
  if (!m_bConnected || gbOdbcDriverFaulted) return true;
  // Statements first, those of nested levels' handles too: the disconnects
  // below free them in the driver.
  ReleaseHeldStmts(nullptr);
  // Has to come before the disconnect: ODBC refuses to disconnect a handle while a transaction is
  // open on it.
  if (CTransaction *pChain = pGetTransactionChain()) pChain->RollbackAll(pStatus);
  int32_t nReturn =
      nGuardOdbcCall(pStatus, this, Place(3), u"SQLDisconnect( m_hdbc )", [&] { return OdbcDisconnect(m_hdbc); });
  bool bResult = bCheckReturn(pStatus, SQL_HANDLE_DBC, m_hdbc, nReturn, 3, this);
  // The handle is freed even if the disconnect failed, but then the result of freeing is not
  // reported: the first failure decides the answer.
  if (!gbOdbcDriverFaulted) {
    nReturn = nGuardOdbcCall(pStatus, this, Place(4), u"SQLFreeHandle( 2, m_hdbc )",
                             [&] { return OdbcFreeHandle(SQL_HANDLE_DBC, m_hdbc); });
    if (bResult) bResult = bCheckReturn(pStatus, SQL_HANDLE_DBC, m_hdbc, nReturn, 4, this);
  }
  m_hdbc = nullptr;
  m_bConnected = 0;
  return bResult;
}

OdbcHandle CCnxSQLServer::pAllocStmt(CErrorStatus *pStatus, bool bWithTimeout, bool *pbFaulted) {
  if (pbFaulted) *pbFaulted = false;
  SQLHANDLE hStmt = nullptr;
  const int32_t nReturn = nGuardOdbcCall(pStatus, this, Place(5), u"SQLAllocHandle( 3, m_hdbc, &hStmt )",
                                         [&] { return OdbcAllocHandle(SQL_HANDLE_STMT, m_hdbc, &hStmt); });
  if (!bCheckReturn(pStatus, SQL_HANDLE_DBC, m_hdbc, nReturn, 5, this)) return nullptr;
  if (bWithTimeout) {
    // Seconds; -1 means "not set". The host option uses the lock time-out, 60 when not set;
    // otherwise the command time-out counts, 30 when not set. Other negative values become 0,
    // which is ODBC's "no limit".
    int32_t nSeconds = m_bHostOption ? (m_nLockTimeout == -1 ? 60 : m_nLockTimeout)
                                     : (m_nCmdTimeout == -1 ? 30 : m_nCmdTimeout);
    if (nSeconds < 0) nSeconds = 0;
    const int32_t nTimeout = nGuardOdbcCall(pStatus, this, IEPlace{kCnxSQLServerOwnUnit, kPlaceQueryTimeout},
                                            u"SQLSetStmtAttr( hStmt, SQL_ATTR_QUERY_TIMEOUT )",
                                            [&] { return OdbcSetStmtAttr(hStmt, static_cast<SQLULEN>(nSeconds)); });
    // A refused time-out leaves the server's; a fault makes the handle unfit
    // for use, but it is still answered so that its holder frees it later.
    if (pbFaulted) *pbFaulted = bOdbcCallFaulted(nTimeout);
  }
  return hStmt;
}

OdbcHandle CCnxSQLServer::pAllocHeldStmt(IStmtHandleHolder *pHolder, CErrorStatus *pStatus, bool bWithTimeout,
                                         bool *pbFaulted) {
  OdbcHandle hStmt = pAllocStmt(pStatus, bWithTimeout, pbFaulted);
  if (!hStmt) return nullptr;
  try {
    // m_hdbc is stored as it is now, since a nested level may put another handle there.
    // ReleaseHeldStmts can then pick out the statements of one connection handle.
    m_aHeldStmts.push_back(SHeldStmt{pHolder, m_hdbc});
  } catch (const std::bad_alloc &) {
    // A handle that could not be listed must not be handed out: a later disconnect would free it
    // in the driver without its holder being told.
    FreeStmt(nullptr, hStmt);
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  return hStmt;
}

// Removes each entry of that holder and does nothing if there is none, so it may be called after
// ReleaseHeldStmts has already dropped the entry.
void CCnxSQLServer::ForgetStmtHolder(IStmtHandleHolder *pHolder) {
  std::erase_if(m_aHeldStmts, [&](const SHeldStmt &held) { return held.pHolder == pHolder; });
}

void CCnxSQLServer::ReleaseHeldStmts(OdbcHandle hDbc) {
  // Each release forgets its holder: take them one at a time.
  for (;;) {
    // Searched afresh each turn, because the holder's release may call ForgetStmtHolder and change
    // the vector, which would leave an old iterator invalid.
    auto it = std::find_if(m_aHeldStmts.begin(), m_aHeldStmts.end(),
                           [&](const SHeldStmt &held) { return hDbc == nullptr || held.hDbc == hDbc; });
    if (it == m_aHeldStmts.end()) return;
    IStmtHandleHolder *pHolder = it->pHolder;
    // Erased before the holder is called, so the list shrinks on each turn and the loop ends
    // whether or not the holder calls back. The pointer was copied first because the entry is gone
    // afterwards.
    m_aHeldStmts.erase(it);
    pHolder->ReleaseStmtHandle();
  }
}

// After a driver fault the answer is false and the handle is left as it is, since no further call
// into the driver is made here.
bool CCnxSQLServer::FreeStmt(CErrorStatus *pStatus, OdbcHandle hStmt) {
  if (gbOdbcDriverFaulted) return false;
  const int32_t nReturn = nGuardOdbcCall(pStatus, this, Place(6), u"SQLFreeHandle( 3, hStmt )",
                                         [&] { return OdbcFreeHandle(SQL_HANDLE_STMT, hStmt); });
  return bCheckReturn(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, 6, this);
}

// The guarded form for ordinary use: it does nothing once the driver has faulted, whereas
// bResetStmtAfterFault still makes the calls.
bool CCnxSQLServer::bResetStmt(CErrorStatus *pStatus, OdbcHandle hStmt) {
  if (gbOdbcDriverFaulted) return false;
  return bResetStmtAfterFault(pStatus, hStmt);
}

bool CCnxSQLServer::bResetStmtAfterFault(CErrorStatus *pStatus, OdbcHandle hStmt) {
  struct Step {
    SQLUSMALLINT nOption;
    uint32_t nPlace;
    const char16_t *pszCall;
  };
  static constexpr Step kSteps[] = {{SQL_CLOSE, 48, u"SQLFreeStmt(hStmt, 0)"},
                                    {SQL_UNBIND, 50, u"SQLFreeStmt(hStmt, 2)"},
                                    {SQL_RESET_PARAMS, 51, u"SQLFreeStmt(hStmt, 3)"}};
  bool bResult = true;
  // All three steps run even if one fails, so bindings are dropped although the cursor would not
  // close. Once a step has failed, later returns go unreported, and an informational return is
  // reported without failing the reset.
  for (const Step &step : kSteps) {
    const int32_t nReturn = nGuardOdbcCall(pStatus, this, Place(step.nPlace), step.pszCall,
                                           [&] { return OdbcFreeStmt(hStmt, step.nOption); });
    if (bOdbcCallFaulted(nReturn)) {
      bResult = false;
    } else if (nReturn != SQL_SUCCESS) {
      if (bResult) ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, Place(step.nPlace), this);
      if (!bSucceeded(nReturn)) bResult = false;
    }
  }
  return bResult;
}

// ---- Transaction statements --------------------------------------------------------

bool CCnxSQLServer::bSqlBegin(CErrorStatus *pStatus) {
  // No BEGIN statement is sent: with autocommit off, the next statement opens the transaction, and
  // bEndTransaction ends it and turns autocommit on again.
  const int32_t nReturn = nGuardOdbcCall(pStatus, this, Place(16),
                                         u"SQLSetConnectAttr(m_hdbc,102, (SQLPOINTER)0UL, (-3) )", [&] {
                                           return OdbcSetConnectAttr(m_hdbc, SQL_ATTR_AUTOCOMMIT,
                                                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                                                     SQL_NTS);
                                         });
  return bCheckReturn(pStatus, SQL_HANDLE_DBC, m_hdbc, nReturn, 16, this);
}

static bool bEndTransaction(CCnxSQLServer *pCnx, CErrorStatus *pStatus, SQLSMALLINT nCompletion) {
  const bool bCommit = nCompletion == SQL_COMMIT;
  // Each ending uses two neighbouring places: 17 and 18 for a commit, 19 and 20 for a rollback,
  // the second being the return to autocommit.
  const uint32_t nEndPlace = bCommit ? 17 : 19;
  SQLHDBC hDbc = pCnx->hGetDbc();
  int32_t nReturn = nGuardOdbcCall(pStatus, pCnx, Place(nEndPlace),
                                   bCommit ? u"SQLEndTran(2,m_hdbc, 0)" : u"SQLEndTran(2,m_hdbc, 1)",
                                   [&] { return OdbcEndTran(hDbc, nCompletion); });
  // Autocommit must stay off if the ending failed: in ODBC, turning it on commits the open
  // transaction, so a failed rollback would end as a commit.
  if (!bCheckReturn(pStatus, SQL_HANDLE_DBC, hDbc, nReturn, nEndPlace, pCnx)) return false;
  nReturn = nGuardOdbcCall(pStatus, pCnx, Place(nEndPlace + 1), u"SQLSetConnectAttr(m_hdbc,102, (SQLPOINTER)1UL, (-3) )",
                           [&] {
                             return OdbcSetConnectAttr(hDbc, SQL_ATTR_AUTOCOMMIT,
                                                       reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_NTS);
                           });
  return bCheckReturn(pStatus, SQL_HANDLE_DBC, hDbc, nReturn, nEndPlace + 1, pCnx);
}

bool CCnxSQLServer::bSqlCommit(CErrorStatus *pStatus) { return bEndTransaction(this, pStatus, SQL_COMMIT); }
bool CCnxSQLServer::bSqlRollback(CErrorStatus *pStatus) { return bEndTransaction(this, pStatus, SQL_ROLLBACK); }

// Null when memory runs out, as no exception is thrown; the caller has to test for it.
CTransaction *CCnxSQLServer::pNewTransaction() { return new (std::nothrow) CTransactionSQLServer(this); }

int32_t CCnxSQLServer::nGetNativeErrorClass(int32_t nNativeError) { return nSqlServerNativeErrorClass(nNativeError); }

bool CCnxSQLServer::GetSqlTypeName(CTString &sOut, int32_t nSqlType) { return GetOdbcSqlTypeName(sOut, nSqlType); }

// ---- Connection-text helpers -----------------------------------------------------------

int ReplaceCharWithUnderscore(CTString &sText, char16_t ch) {
  // Replacing "_" by itself would change nothing, and an empty text needs no buffer.
  if (ch == u'_' || sText.bIsEmpty()) return 0;
  int nReplaced = 0;
  // Edited in place, one unit for one unit, so the length stays the same.
  char16_t *p = sText.pGetBuffer();
  for (; *p; ++p) {
    if (*p == ch) {
      *p = u'_';
      ++nReplaced;
    }
  }
  return nReplaced;
}

bool bCnxStringEndsWithSemicolon(const CTString &sText) {
  const int n = sText.nGetLength();
  return n > 0 && sText.GetAt(n - 1) == u';';
}

// Answers the index of the first match in any letter case, or -1. "SERVER=a;Mars_Connection=no"
// gives 9, so bConnect leaves an explicit "no" alone.
int nCnxStringFindMars(const CTString &sText) {
  static const char16_t kMars[] = u"MARS_CONNECTION";
  const int nLength = sText.nGetLength();
  // The array size includes the closing zero; without it 15 units are compared.
  const int nMars = static_cast<int>(sizeof kMars / sizeof kMars[0]) - 1;
  for (int i = 0; i + nMars <= nLength; ++i) {
    int j = 0;
    while (j < nMars && static_cast<char16_t>(std::towupper(sText.GetAt(i + j))) == kMars[j]) ++j;
    if (j == nMars) return i;
  }
  return -1;
}

void AppendCnxKeyValue(CTString &sCnx, const char16_t *pszKey, const char16_t *pszValue) {
  sCnx.Append(pszKey);
  sCnx.AppendChar(u'=');
  const CTString sValue(pszValue);
  // A "}" alone ends nothing in a bare value, and FreeTDS would keep the
  // doubled "}}" of a braced one: such values stay bare.
  const char16_t chFirst = sValue.GetAt(0);
  // The usual value goes out bare. A ";" would end it early, a "{" could be taken for an opening
  // brace, and a leading blank or tab could be lost.
  if (sValue.nFindChar(u';') < 0 && sValue.nFindChar(u'{') < 0 && chFirst != u' ' && chFirst != u'\t') {
    sCnx.AppendString(sValue);
    return;
  }
  sCnx.AppendChar(u'{');
  // Inside braces a single "}" would end the value, so it is doubled: "a;b}c" becomes "{a;b}}c}".
  for (const char16_t *p = sValue.pszGet(); *p; ++p) {
    sCnx.AppendChar(*p);
    if (*p == u'}') sCnx.AppendChar(u'}');
  }
  sCnx.AppendChar(u'}');
}

}  // namespace rurir
