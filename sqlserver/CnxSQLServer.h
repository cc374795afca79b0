// CCnxSQLServer, the module's connection: choosing and loading the driver
// library, the ODBC connection text, connect with its retry, the settings after
// connect, transactions, long data, parameter binding, statement handles and
// the extra handles of nested levels. Not the statements or catalog listings.
#pragma once
#include <cstdint>

#include "foundation/DynArray.h"
#include "foundation/TString.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/Transaction.h"

namespace rurir {

class CSharedBuffer;

// ODBC handles as the module passes them around (SQLHANDLE is a pointer).
using OdbcHandle = void *;

// Internal-error unit of the connection's ODBC call sites; the places of our
// own take numbers the unit's own sites do not use (docs/ARCHITECTURE.md).
enum : uint32_t {
  kCnxSQLServerUnit = 102,
  kCnxSQLServerOwnUnit = 102,
  kPlaceDateFormat = 61,
  kPlaceOnList = 62,
  kPlaceOffList = 63,
  kPlaceQueryTimeout = 64,
  kPlaceUnknownClientVersion = 65,
  kPlaceSqlTypeZero = 66,
  kPlaceNoSqlServerDriver = 67,
};

// The loaded driver's version numbers (the text is gsOdbcDriverVersion), set
// at every connection set-up.
extern int32_t gnOdbcDriverMajor;
extern int32_t gnOdbcDriverMinor;
extern int32_t gnOdbcDriverBuild;

// The SQL Server options of the connection text: name and default.
struct SqlServerOption {
  const char16_t *pszName;
  int32_t bDefaultOn;
};
extern const SqlServerOption kaSqlServerOptions[8];

class CCnxSQLServer : public CCnx {
 public:
  CCnxSQLServer(const char16_t *pszCnxName, abi::IHostCnxDesc *pHostDesc);
  ~CCnxSQLServer() override;

  // ---- Overrides ----
  bool bOpen(CErrorStatus *pStatus) override;
  bool bIsConnected() override { return m_bConnected != 0; }
  bool bClose(CErrorStatus *pStatus) override;
  bool bSqlBegin(CErrorStatus *pStatus) override;
  bool bSqlCommit(CErrorStatus *pStatus) override;
  bool bSqlRollback(CErrorStatus *pStatus) override;
  CTransaction *pNewTransaction() override;
  int32_t nGetNativeErrorClass(int32_t nNativeError) override;
  // The ODBC name of the SQL type ("UNKNOWN" for codes without one). True.
  bool GetSqlTypeName(CTString &sOut, int32_t nSqlType) override;
  void FillSqlTypeNames() override {}

  // ---- Open ----
  // 0 none, 8 to 13 the six known texts, -1 any other text.
  int32_t nGetRequestedServerVersion() const;
  static bool bTryLoadDriverLibrary(CErrorStatus *pStatus, const char16_t *pszLibrary);
  bool bConnect(CErrorStatus *pStatus, bool bKeepEnvironment);
  // The connection text and the SET lists; takes the SET options and
  // MODELOCK out of the extended information and applies the login time-out.
  void BuildOdbcCnxString(CTString &sCnx, const char16_t *pszServer, const char16_t *pszUser,
                          const char16_t *pszPassword, const char16_t *pszDatabase, CTString &sOnList,
                          CTString &sOffList);
  bool bDriverConnect(const char16_t *pszCnx, const char16_t *pszServer, const char16_t *pszUser,
                      const char16_t *pszPassword, CErrorStatus *pStatus);

  // ---- Settings after connect ----
  bool bSetConnectionDefaults(CErrorStatus *pStatus);
  bool bCheckVersionsAndSetOptions(CErrorStatus *pStatus, const CTString &sOnList, const CTString &sOffList);
  // Until statements run through the SQL-function object: one text on a
  // handle of its own; SQL_NO_DATA and the informational answers succeed.
  bool bExecSetting(CErrorStatus *pStatus, const char16_t *pszSql, uint32_t nPlace);

  // ---- Statement handles ----
  OdbcHandle pAllocStmt(CErrorStatus *pStatus, bool bWithTimeout);
  bool FreeStmt(CErrorStatus *pStatus, OdbcHandle hStmt);
  bool bResetStmt(CErrorStatus *pStatus, OdbcHandle hStmt);

  // ---- Data transfer ----
  bool bGetLongData(CErrorStatus *pStatus, CSharedBuffer &buffer, int64_t *pnLength, int32_t *pbIsNull,
                    OdbcHandle hStmt, int32_t nCType, int32_t nColumn);
  bool bBindParameter(CErrorStatus *pStatus, OdbcHandle hStmt, int32_t nIndex, int32_t nSqlType, void *pValue,
                      const int64_t *pnLengthOrIndicator, uint64_t nColumnSize, int64_t nBufferLength,
                      int32_t nDirection, int32_t nDecimalDigits = 0);
  bool bExecDirect(CErrorStatus *pStatus, OdbcHandle hStmt, const char16_t *pszSql, int32_t *pnReturn);

  // ---- Extra handles of nested levels ----
  bool bOpenExtraHdbc(OdbcHandle *phSaved, CErrorStatus *pStatus);
  void CloseExtraHdbc(OdbcHandle hRestore);

  // ---- Reading ----
  OdbcHandle hGetEnv() const { return m_hEnv; }
  OdbcHandle hGetDbc() const { return m_hdbc; }
  const char16_t *pszGetModeLock() const { return m_sModeLock.pszGet(); }
  int32_t nGetClientVersion() const { return m_nClientVersion; }

 protected:
  OdbcHandle m_hEnv = nullptr;
  OdbcHandle m_hdbc = nullptr;
  int32_t m_bConnected = 0;
  CTString m_sModeLock;
  int32_t m_nClientVersion = -1;

 private:
  // Disconnects (when connected) and frees the handle of a failed connect.
  void DropFailedHandle(bool bConnected);
};

// The shared length value the statements pass for parameters sent at
// execution (SQL_DATA_AT_EXEC).
extern const int64_t gnDataAtExecLength;

// The library code loaded for the process (-1 none), kept by the open.
int32_t nGetLoadedClientVersion();

// Connection-text helpers.
int ReplaceCharWithUnderscore(CTString &sText, char16_t ch);
bool bCnxStringEndsWithSemicolon(const CTString &sText);
int nCnxStringFindMars(const CTString &sText);
// Appends "KEY=" and the value, braced when it holds ";" or begins with "{"
// (inner "}" doubled).
void AppendCnxKeyValue(CTString &sCnx, const char16_t *pszKey, const char16_t *pszValue);
// 8-bit text edits of values read from the server.
void ReplaceFirstCommaByPoint(char *pszText);
void CompactDateText(char *pszText);

class CTransactionSQLServer : public CTransaction {
 public:
  explicit CTransactionSQLServer(CCnxSQLServer *pCnx) : CTransaction(pCnx) {}
  ~CTransactionSQLServer() override = default;

  bool bBeginLevel(CErrorStatus *pStatus) override;
  bool bCommitLevel(CErrorStatus *pStatus) override;
  bool bRollbackLevel(CErrorStatus *pStatus) override;

  int nGetSavedCount() const { return m_aSaved.nGetCount(); }

 private:
  CCnxSQLServer *pCnxSQLServer() const { return static_cast<CCnxSQLServer *>(m_pCnx); }
  bool bEndLevel(bool bCommitted);
  CTypedArray m_aSaved{4};  // OdbcHandle entries
};

}  // namespace rurir
