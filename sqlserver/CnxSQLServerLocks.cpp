// The SQL Server connection's DDL type names (by server and driver version)
// and its locks: table hints inside a SELECT run in the current transaction.
// Not the catalog listings or the statements that run the lock texts.
#include <new>

#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "foundation/MessageFormat.h"
#include "sqlserver/CnxSQLServer.h"
#include "foundation/RefPtr.h"
#include "host/Driver.h"
#include "host/ModuleGlobals.h"
#include "host/SQLFunctions.h"
#include "sqlaccess/StatementSQL.h"

namespace rurir {

namespace {

// Which versions a type name needs: both the server's and the driver's major
// version above the bound (0: always).
enum : int32_t { kAlways = 0, kFrom9 = 8, kFrom10 = 9 };

struct SqlTypeNameRow {
  int32_t nColumnType;
  const char16_t *pszName;
  bool bFormatSizes;
  int32_t nAbove;
};

// Written in this order: a later row for the same type replaces the earlier.
constexpr SqlTypeNameRow kaSqlServerTypeNames[] = {
    {28, u"INTEGER  IDENTITY ", false, kAlways},
    {1, u"BIGINT IDENTITY", false, kAlways},
    {4, u"NUMERIC(3,0)", false, kAlways},
    {3, u"SMALLINT", false, kAlways},
    {5, u"INT", false, kAlways},
    {19, u"BIGINT", false, kAlways},
    {12, u"TINYINT", false, kAlways},
    {9, u"NUMERIC(5,0)", false, kAlways},
    {22, u"NUMERIC(10,0)", false, kAlways},
    {20, u"NUMERIC(20,0)", false, kAlways},
    {27, u"TINYINT", false, kAlways},
    {17, u"MONEY", false, kAlways},
    {18, u"IMAGE", false, kAlways},
    {16, u"IMAGE", false, kAlways},
    {11, u"DATETIME", false, kAlways},
    {10, u"DATETIME", false, kAlways},
    {14, u"DATETIME", false, kAlways},
    {24, u"DATETIME", false, kAlways},
    {15, u"VARCHAR(MAX)", false, kFrom9},
    {30, u"NVARCHAR(MAX)", false, kFrom9},
    {18, u"VARBINARY(MAX)", false, kFrom9},
    {11, u"TIME(%d)", true, kFrom10},
    {10, u"DATE", false, kFrom10},
    {14, u"DATE", false, kFrom10},
    {24, u"DATETIME2(3)", false, kFrom10},
    {34, u"UNIQUEIDENTIFIER", false, kAlways},
    {35, u"UNIQUEIDENTIFIER", false, kAlways},
    {36, u"BINARY(32)", false, kAlways},
    {37, u"BINARY(32)", false, kAlways},
    {38, u"VARCHAR(MAX)", false, kAlways},
};

bool bContains(const char16_t *pszText, char16_t ch) {
  for (const char16_t *p = pszText; *p; ++p)
    if (*p == ch) return true;
  return false;
}

}  // namespace

// ---- DDL type names ---------------------------------------------------------------

bool CCnxSQLServer::FillSqlTypeNames() {
  CSqlTypeNameMap *pMap = m_pTypeNameMap.get();
  if (pMap == nullptr) return true;
  for (const SqlTypeNameRow &row : kaSqlServerTypeNames) {
    if (row.nAbove != kAlways && (m_nServerMajor <= row.nAbove || gnOdbcDriverMajor <= row.nAbove)) continue;
    if (!pMap->AddTypeName(row.nColumnType, row.pszName, row.bFormatSizes)) return false;
  }
  return true;
}

// ---- Lock hints ---------------------------------------------------------------------

bool bIsTableHintText(const char16_t *pszText) {
  for (const char16_t *p = pszText ? pszText : u""; *p; ++p) {
    const char16_t ch = *p;
    const bool bLetter = (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z');
    const bool bDigit = ch >= u'0' && ch <= u'9';
    if (!bLetter && !bDigit && ch != u' ' && ch != u',' && ch != u'(' && ch != u')' && ch != u'=') return false;
  }
  return true;
}

void FindTableHintPosition(const char16_t *pszQuery, CTString &sHead, CTString &sTail) {
  static constexpr const char16_t *kaWords[] = {u" where ", u" group ", u" having ",
                                                u" order ", u" compute ", u" for "};
  CTString sQuery(pszQuery ? pszQuery : u"");
  CTString sLower(sQuery);
  // Only A to Z: the words searched for are ASCII, and other letters keep
  // their place so the positions match the original text.
  for (char16_t *p = sLower.pGetBuffer(); p && *p; ++p)
    if (*p >= u'A' && *p <= u'Z') *p = static_cast<char16_t>(*p + (u'a' - u'A'));
  for (const char16_t *pszWord : kaWords) {
    const int nAt = sLower.nFind(pszWord);
    if (nAt < 0) continue;
    sQuery.Mid(sHead, 0, nAt);
    sQuery.MidFrom(sTail, nAt);
    return;
  }
  sHead.MoveFrom(sQuery);
  sTail.Empty();
}

bool CCnxSQLServer::bModeLockAccepted(CErrorStatus *pStatus) const {
  if (bIsTableHintText(m_sModeLock)) return true;
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxSQLServerOwnUnit, kPlaceModeLockRefused},
                             const_cast<CCnxSQLServer *>(this), kErrorInvalidCnxParameter, CMessageArgs(u"MODELOCK"));
  return false;
}

const char16_t *CCnxSQLServer::pszGetLockHint(bool bTableLock) const {
  if (!m_sModeLock.bIsEmpty()) return m_sModeLock.pszGet();
  return bTableLock ? u"TABLOCKX" : u"UPDLOCK";
}

bool CCnxSQLServer::bBuildTableLockText(CErrorStatus *pStatus, const char16_t *pszTableName, CTString &sOut) const {
  if (!bModeLockAccepted(pStatus)) return false;
  CTString sQuoted;
  if (!QuoteIdentifier(pStatus, pszTableName, sQuoted)) return false;
  const char16_t *pszHint = pszGetLockHint(true);
  sOut = u"SELECT * FROM ";
  sOut.AppendString(sQuoted);
  sOut.AppendChar(u' ');
  if (!bContains(pszHint, u'(')) sOut.Append(u" WITH (");
  sOut.Append(pszHint);
  if (!bContains(pszHint, u')')) sOut.AppendChar(u')');
  return true;
}

bool CCnxSQLServer::bBuildRowLockText(CErrorStatus *pStatus, const char16_t *pszQueryText, CTString &sOut) const {
  if (!bModeLockAccepted(pStatus)) return false;
  CTString sHead, sTail;
  FindTableHintPosition(pszQueryText, sHead, sTail);
  sOut.MoveFrom(sHead);
  sOut.Append(u" WITH (");
  sOut.Append(pszGetLockHint(false));
  sOut.Append(u") ");
  sOut.AppendString(sTail);
  return true;
}

// ---- Locks -----------------------------------------------------------------------------

bool CCnxSQLServer::bLockTable(CErrorStatus *pStatus, const char16_t *pszTableName) {
  if (!bInTransaction()) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxSQLServerUnit, kPlaceTableLockWithoutTransaction}, this,
                               kErrorLockWithoutTransaction);
    return false;
  }
  CTString sSql;
  if (!bBuildTableLockText(pStatus, pszTableName, sSql)) return false;
  // TABLOCKX is taken before the first row: no fetch is needed.
  return pExecSql(pStatus, sSql);
}

bool CCnxSQLServer::bLockQueryRows(CErrorStatus *pStatus, const char16_t *pszQueryText) {
  if (!bInTransaction()) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxSQLServerUnit, kPlaceRowLockWithoutTransaction}, this,
                               kErrorLockWithoutTransaction);
    return false;
  }
  CTString sSql;
  if (!bBuildRowLockText(pStatus, pszQueryText, sSql)) return false;
  // Only the rows read are locked: the result is read to its end.
  return bRunToEnd(pStatus, sSql);
}

bool CCnxSQLServer::bRunToEnd(CErrorStatus *pStatus, const char16_t *pszSql) {
  CSQLFunctions *pFunctions = gpclDriver ? gpclDriver->pGetSQLFunctions() : nullptr;
  if (pFunctions == nullptr) return pExecSql(pStatus, pszSql);  // answers the missing statements
  CStatementSQL *pStatement = nullptr;
  if (!pFunctions->pRunStatement(pStatus, &pStatement, this, pszSql, nullptr, 0)) return false;
  if (pStatement == nullptr) return true;  // no result: nothing to read
  RefPtr<CStatementSQL> statement = RefPtr<CStatementSQL>::Adopt(pStatement);
  bool bOk = true;
  for (;;) {
    if (!statement->bFetch(0, pStatus)) {
      bOk = false;
      break;
    }
    if (statement->bAtEnd()) break;
  }
  const bool bClosed = statement->bClose(pStatus);
  return bOk && bClosed;
}

}  // namespace rurir
