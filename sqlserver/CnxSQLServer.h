// CCnxSQLServer, the module's connection: choosing and loading the driver
// library, the ODBC connection text, connect with its retry, the settings after
// connect, transactions, long data, parameter binding, statement handles and
// the extra handles of nested levels. Not the statements or catalog listings.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/DynArray.h"
#include "foundation/TString.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/Transaction.h"

namespace rurir {

class CSharedBuffer;
class CSharedString;
class CTextBuilder;
struct SBoundText;

// Units of a name a catalog listing keeps: SQL Server's 128 of an
// identifier, and a procedure's ";" and number behind it.
inline constexpr int kCatalogNameUnits = 134;

// ODBC handles as the module passes them around (SQLHANDLE is a pointer).
using OdbcHandle = void *;

// Internal-error unit of the connection's ODBC call sites; the places of our
// own take numbers the unit's own sites do not use (docs/ARCHITECTURE.md).
enum : uint32_t {
  kCnxSQLServerUnit = 102,
  kCnxSQLServerOwnUnit = 102,
  kPlaceQueryTimeout = 64,
  kPlaceUnknownClientVersion = 65,
  kPlaceSqlTypeZero = 66,
  kPlaceNoSqlServerDriver = 67,
  kPlaceTableLockWithoutTransaction = 53,
  kPlaceRowLockWithoutTransaction = 55,
  kPlaceModeLockRefused = 68,
  kPlaceRowLockNoHintPosition = 75,
};

// Error identifiers of the locks: no active transaction, a MODELOCK text
// outside the table-hint grammar (with the keyword as its argument), a query
// with no place for the row lock's hint (with the query as its argument).
enum : int32_t { kErrorLockWithoutTransaction = 29, kErrorInvalidCnxParameter = 75, kErrorInvalidSqlText = 58 };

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

// An object that keeps a statement handle of a connection past one call (a
// statement): told to free it before the connection handle it was taken from
// is disconnected, since a disconnect frees every statement of the handle in
// the driver and a later free would hand the driver freed memory.
class IStmtHandleHolder {
 public:
  // Frees the handle (its errors dropped); the holder then holds none.
  virtual void ReleaseStmtHandle() = 0;

 protected:
  ~IStmtHandleHolder() = default;
};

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
  // The DDL type names by server and driver version.
  bool FillSqlTypeNames() override;

  // ---- Locks (table hints inside a SELECT, inside the transaction) ----
  bool bLockTable(CErrorStatus *pStatus, const char16_t *pszTableName) override;
  bool bLockQueryRows(CErrorStatus *pStatus, const char16_t *pszQueryText) override;
  // The row lock of a default result set takes the same table-hint form.
  bool bLockRecords(CErrorStatus *pStatus, const char16_t *pszQueryText) {
    return bLockQueryRows(pStatus, pszQueryText);
  }
  // MODELOCK when given, else TABLOCKX (table lock) or UPDLOCK (rows).
  const char16_t *pszGetLockHint(bool bTableLock) const;
  // The lock statements; false (error in the status) when the transaction
  // or the MODELOCK text refuses them.
  bool bBuildTableLockText(CErrorStatus *pStatus, const char16_t *pszTableName, CTString &sOut) const;
  bool bBuildRowLockText(CErrorStatus *pStatus, const char16_t *pszQueryText, CTString &sOut) const;
  // The ODBC name of the SQL type ("UNKNOWN" for codes without one). True.
  bool GetSqlTypeName(CTString &sOut, int32_t nSqlType) override;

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

  // ---- Catalog listings (rows by "\r\n", fields by "\t") ----
  bool bListTables(CErrorStatus *pStatus, CTypedValue *pValue, intptr_t nReserved, int32_t nOptions);
  bool bListColumns(CErrorStatus *pStatus, CTypedValue *pValue, const char16_t *pszOwner, const char16_t *pszTable,
                    int32_t nOptions);
  bool bListForeignKeys(CErrorStatus *pStatus, CTypedValue *pValue, const char16_t *pszOwner,
                        const char16_t *pszTable, int32_t nOptions);
  bool bCallSQLTables(CErrorStatus *pStatus, OdbcHandle hStmt, int32_t nOptions);
  bool bFetchTableList(CErrorStatus *pStatus, CTypedValue *pValue, OdbcHandle hStmt, int32_t nOptions);
  bool bAppendProcedureList(CErrorStatus *pStatus, CTypedValue *pValue, int32_t nOptions);
  bool bFetchTextList(CErrorStatus *pStatus, CTypedValue *pValue, OdbcHandle hStmt, int32_t nOptions,
                      const SBoundText &bound);
  bool bCallSQLColumns(CErrorStatus *pStatus, OdbcHandle hStmt, const char16_t *pszOwner, const char16_t *pszTable);
  // nDirection 1: keys that reference the table; 0: keys the table holds.
  bool bCallSQLForeignKeys(CErrorStatus *pStatus, OdbcHandle hStmt, const char16_t *pszOwner,
                           const char16_t *pszTable, int nDirection);
  bool bFetchForeignKeys(CErrorStatus *pStatus, CTextBuilder &out, OdbcHandle hStmt, int32_t nOptions);
  // Owner and table for a catalog call: the split, and without an owner the
  // schema the server gives for the name (the login name when it gives none).
  void SplitOwnerTable(const char16_t *pszDefaultOwner, const char16_t *pszName, CTString &sOwner, CTString &sTable,
                       CErrorStatus *pStatus);
  // The schema of the object of that name, when the server knows one; none of
  // its own failures reaches the caller's status.
  void bGetTableSchema(const char16_t *pszName, CTString &sOwner, CErrorStatus *pStatus);

  // ---- Statement handles ----
  // pbFaulted: the time-out setting faulted (the handle is answered anyway).
  OdbcHandle pAllocStmt(CErrorStatus *pStatus, bool bWithTimeout, bool *pbFaulted = nullptr);
  // pAllocStmt for a holder that keeps the handle: the holder is told to free
  // it before its connection handle goes (out of memory: freed, null).
  OdbcHandle pAllocHeldStmt(IStmtHandleHolder *pHolder, CErrorStatus *pStatus, bool bWithTimeout,
                            bool *pbFaulted = nullptr);
  // The holder freed its handle itself.
  void ForgetStmtHolder(IStmtHandleHolder *pHolder);
  bool FreeStmt(CErrorStatus *pStatus, OdbcHandle hStmt);
  bool bResetStmt(CErrorStatus *pStatus, OdbcHandle hStmt);
  // The same closing steps whatever an earlier driver fault: closing a
  // cursor and unbinding release nothing, and a handle left with its results
  // keeps the whole connection busy.
  bool bResetStmtAfterFault(CErrorStatus *pStatus, OdbcHandle hStmt);

  // ---- Data transfer ----
  bool bGetLongData(CErrorStatus *pStatus, CSharedBuffer &buffer, int64_t *pnLength, int32_t *pbIsNull,
                    OdbcHandle hStmt, int32_t nCType, int32_t nColumn);
  // The buffer's first piece, and each further one's step.
  static constexpr int64_t kLongDataPiece = 1048576;  // 1 MiB
  // The room a first piece is read with into a buffer of nBytes, at least
  // one piece (a wide read: even, so the driver's whole units and the count
  // agree).
  static int64_t nFirstPieceRoom(int64_t nBytes, bool bWide) { return bWide ? nBytes & ~int64_t(1) : nBytes; }
  // One guarded SQLGetData into pBuffer (the answer, or kOdbcCallFaulted),
  // at this place and with this call text; the statement's read of a value
  // makes its first call inline (nGuardedGetData) and goes on here while the
  // driver is still executing.
  static constexpr IEPlace kGetDataPlace{kCnxSQLServerUnit, 28};
  static constexpr const char16_t *kpszGetDataCall =
      u"SQLGetData(hStmt, (SQLUSMALLINT)(nColId+1),nDataType, pBuffer, nCanReadSize, &nWantReadSize )";
  int32_t nGetDataPiece(CErrorStatus *pStatus, OdbcHandle hStmt, int32_t nCType, int32_t nColumn, void *pBuffer,
                        int64_t nRoom, int64_t *pnIndicator);
  // bGetLongData after its first piece, read by the caller at the start of a
  // buffer of at least kLongDataPiece with nFirstPieceRoom: nReturn and
  // nIndicator are that call's answers.
  bool bGetLongDataAfter(CErrorStatus *pStatus, CSharedBuffer &buffer, int64_t *pnLength, int32_t *pbIsNull,
                         OdbcHandle hStmt, int32_t nCType, int32_t nColumn, int32_t nReturn, int64_t nIndicator);
  // Character SQL types take SQL_C_CHAR: kept for the texts the module
  // writes itself (digits); host texts are widened first (nWidenHostText).
  // nCType 0: the C type the SQL type takes; another: that C type (an
  // output the server converts into a text buffer of the module's own).
  bool bBindParameter(CErrorStatus *pStatus, OdbcHandle hStmt, int32_t nIndex, int32_t nSqlType, void *pValue,
                      const int64_t *pnLengthOrIndicator, uint64_t nColumnSize, int64_t nBufferLength,
                      int32_t nDirection, int32_t nDecimalDigits = 0, int32_t nCType = 0);
  bool bExecDirect(CErrorStatus *pStatus, OdbcHandle hStmt, const char16_t *pszSql, int32_t *pnReturn);
  // An 8-bit host text in UTF-16, from the host's code page (not the driver's
  // own 8-bit set): kSharedOk, kSharedConversionFailed, or a memory failure.
  int nWidenHostText(const char *pText, int64_t nBytes, CSharedString &out) const;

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
  // MODELOCK within the table-hint grammar; else error 75 naming it.
  bool bModeLockAccepted(CErrorStatus *pStatus) const;
  // Runs a query through the SQL-function object's statements and reads its
  // result to the end (a row lock holds only the rows read).
  bool bRunToEnd(CErrorStatus *pStatus, const char16_t *pszSql);
  // Disconnects (when connected) and frees the handle of a failed connect.
  void DropFailedHandle(bool bConnected);
  // Every holder of a statement taken from that connection handle (null:
  // from any) frees its handle.
  void ReleaseHeldStmts(OdbcHandle hDbc);

  struct SHeldStmt {
    IStmtHandleHolder *pHolder;
    OdbcHandle hDbc;  // the connection handle it was taken from
  };
  std::vector<SHeldStmt> m_aHeldStmts;
};

// Where a table hint goes in a query: head is the text before the blank that
// opens the first of " where ", " group ", " having ", " order ", " compute ",
// " for " found (in that order of trial, ASCII case ignored) outside text
// literals, quoted and bracketed names and comments, tail the rest from that
// blank; none found: the whole text and an empty tail. False when that end
// lies inside a literal, a name or a comment (no place for the hint).
bool FindTableHintPosition(const char16_t *pszQuery, CTString &sHead, CTString &sTail);
// A comma-separated list of known table hints (INDEX(...) and INDEX = n
// among them), bare, in parentheses or after WITH: MODELOCK is spliced into
// SQL, so nothing else is let through. Empty or null: true (no hint given).
bool bIsTableHintText(const char16_t *pszText);

// The shared length value the statements pass for parameters sent at
// execution (SQL_DATA_AT_EXEC).
extern const int64_t gnDataAtExecLength;

// The library code loaded for the process (-1 none), kept by the open.
int32_t nGetLoadedClientVersion();

// Connection-text helpers.
int ReplaceCharWithUnderscore(CTString &sText, char16_t ch);
bool bCnxStringEndsWithSemicolon(const CTString &sText);
int nCnxStringFindMars(const CTString &sText);
// Appends "KEY=" and the value, braced when it holds ";" or "{" or begins
// with a blank or a tab (inner "}" doubled).
void AppendCnxKeyValue(CTString &sCnx, const char16_t *pszKey, const char16_t *pszValue);
// 8-bit text edits of values read from the server.
void ReplaceFirstCommaByPoint(char *pszText);
void CompactDateText(char *pszText);
// The same edits on UTF-16 texts of a given length; the date's answers the
// new length.
void ReplaceFirstCommaByPoint(char16_t *pText, uint32_t nChars);
uint32_t nCompactDateText(char16_t *pText, uint32_t nChars);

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
