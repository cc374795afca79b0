// The SQL Server connection's DDL type names (by server and driver version)
// and its locks: table hints inside a SELECT run in the current transaction.
// Not the catalog listings or the statements that run the lock texts.
#include <new>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "foundation/MessageFormat.h"
#include "sqlserver/CnxSQLServer.h"
#include "foundation/RefPtr.h"
#include "host/Driver.h"
#include "host/ModuleGlobals.h"
#include "host/SQLFunctions.h"
#include "platform/WideLength.h"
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

namespace {

bool bIsBlank(char16_t ch) { return ch == u' ' || ch == u'\t'; }
bool bIsAsciiLetter(char16_t ch) { return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z'); }
bool bIsAsciiDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }
char16_t LowerAscii(char16_t ch) { return ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + (u'a' - u'A')) : ch; }

// The table hints a SELECT takes (INDEX apart: it has arguments).
constexpr const char16_t *kaTableHints[] = {
    u"FORCESCAN", u"FORCESEEK", u"HOLDLOCK",        u"NOEXPAND",       u"NOLOCK",   u"NOWAIT",   u"PAGLOCK",
    u"READCOMMITTED", u"READCOMMITTEDLOCK", u"READPAST", u"READUNCOMMITTED", u"REPEATABLEREAD", u"ROWLOCK",
    u"SERIALIZABLE", u"SNAPSHOT", u"TABLOCK", u"TABLOCKX", u"UPDLOCK", u"XLOCK",
};

// A reader of the hint grammar:
//   text  := [WITH] "(" list ")" | list
//   list  := hint { "," hint }
//   hint  := keyword | INDEX "(" value { "," value } ")" | INDEX "=" ( digits | "(" value ")" )
//   value := digits | name | "[" name with "]]" for "]" "]"
// with blanks and tabs between the parts.
class CHintReader {
 public:
  explicit CHintReader(const char16_t *p) : m_p(p) {}

  bool bText() {
    SkipBlanks();
    const char16_t *pStart = m_p;
    if (bWordIs(u"WITH")) {
      SkipBlanks();
      if (!bParenthesisedList()) return false;
    } else {
      m_p = pStart;
      if (*m_p == u'(') {
        if (!bParenthesisedList()) return false;
      } else if (!bList()) {
        return false;
      }
    }
    SkipBlanks();
    return *m_p == 0;
  }

 private:
  void SkipBlanks() {
    while (bIsBlank(*m_p)) ++m_p;
  }
  bool bTake(char16_t ch) {
    SkipBlanks();
    if (*m_p != ch) return false;
    ++m_p;
    return true;
  }
  // The letters and "_" at the reader, compared with pszWord without regard to case.
  bool bWordIs(const char16_t *pszWord) {
    const char16_t *p = m_p;
    while (bIsAsciiLetter(*p) || *p == u'_') ++p;
    const int64_t n = p - m_p;
    int64_t i = 0;
    for (; i < n && pszWord[i]; ++i)
      if (LowerAscii(m_p[i]) != LowerAscii(pszWord[i])) return false;
    if (i != n || pszWord[i] != 0) return false;
    m_p = p;
    return true;
  }
  bool bParenthesisedList() { return bTake(u'(') && bList() && bTake(u')'); }
  bool bList() {
    do {
      SkipBlanks();
      if (!bHint()) return false;
    } while (bTake(u','));
    return true;
  }
  bool bHint() {
    if (bWordIs(u"INDEX")) {
      if (bTake(u'(')) {
        do {
          if (!bValue()) return false;
        } while (bTake(u','));
        return bTake(u')');
      }
      if (!bTake(u'=')) return false;
      if (bTake(u'(')) return bValue() && bTake(u')');
      SkipBlanks();
      return bDigits();
    }
    for (const char16_t *pszHint : kaTableHints)
      if (bWordIs(pszHint)) return true;
    return false;
  }
  bool bDigits() {
    const char16_t *p = m_p;
    while (bIsAsciiDigit(*m_p)) ++m_p;
    return m_p != p && !bIsAsciiLetter(*m_p) && *m_p != u'_';
  }
  bool bValue() {
    SkipBlanks();
    if (bIsAsciiDigit(*m_p)) return bDigits();
    if (*m_p == u'[') {
      for (++m_p; *m_p; ++m_p) {
        if (*m_p < u' ') return false;
        if (*m_p != u']') continue;
        if (m_p[1] != u']') {
          ++m_p;
          return true;
        }
        ++m_p;  // "]]" is a "]" of the name
      }
      return false;
    }
    const char16_t *p = m_p;
    while (bIsAsciiLetter(*m_p) || bIsAsciiDigit(*m_p) || *m_p == u'_' || *m_p == u'#' || *m_p == u'@' ||
           *m_p == u'$')
      ++m_p;
    return m_p != p;
  }

  const char16_t *m_p;
};

}  // namespace

bool bIsTableHintText(const char16_t *pszText) {
  if (pszText == nullptr || *pszText == 0) return true;  // none given: the default hint
  return CHintReader(pszText).bText();
}

namespace {

// Marks the units of a query that are SQL itself, not inside a text literal,
// a double-quoted or bracketed name or a comment (block comments nest, as
// the server reads them). Answers whether the text ends outside all of them.
bool bMarkCode(const char16_t *p, int64_t n, std::vector<char> &abCode) {
  abCode.assign(static_cast<size_t>(n), 0);
  int64_t i = 0;
  while (i < n) {
    const char16_t ch = p[i];
    if (ch == u'\'' || ch == u'"' || ch == u'[') {
      const char16_t close = ch == u'[' ? u']' : ch;
      for (++i;; ++i) {
        if (i >= n) return false;
        if (p[i] != close) continue;
        if (i + 1 < n && p[i + 1] == close) {
          ++i;  // doubled: part of the text
          continue;
        }
        break;
      }
      ++i;
    } else if (ch == u'-' && i + 1 < n && p[i + 1] == u'-') {
      while (i < n && p[i] != u'\n' && p[i] != u'\r') ++i;
      if (i >= n) return false;
    } else if (ch == u'/' && i + 1 < n && p[i + 1] == u'*') {
      int nDepth = 1;
      for (i += 2; nDepth > 0; ) {
        if (i + 1 >= n) return false;
        if (p[i] == u'/' && p[i + 1] == u'*') {
          ++nDepth;
          i += 2;
        } else if (p[i] == u'*' && p[i + 1] == u'/') {
          --nDepth;
          i += 2;
        } else {
          ++i;
        }
      }
    } else {
      abCode[static_cast<size_t>(i)] = 1;
      ++i;
    }
  }
  return true;
}

}  // namespace

bool FindTableHintPosition(const char16_t *pszQuery, CTString &sHead, CTString &sTail) {
  static constexpr const char16_t *kaWords[] = {u" where ", u" group ", u" having ",
                                                u" order ", u" compute ", u" for "};
  CTString sQuery(pszQuery ? pszQuery : u"");
  const char16_t *p = sQuery.pszGet();
  const int64_t n = sQuery.nGetLength();
  std::vector<char> abCode;
  const bool bEndsInCode = bMarkCode(p, n, abCode);
  for (const char16_t *pszWord : kaWords) {
    const int64_t nWord = int64_t(platform::nWideLength(pszWord));
    for (int64_t nAt = 0; nAt + nWord <= n; ++nAt) {
      int64_t i = 0;
      // Only A to Z are lowered: the words are ASCII, other letters keep
      // their place.
      while (i < nWord && abCode[static_cast<size_t>(nAt + i)] && LowerAscii(p[nAt + i]) == pszWord[i]) ++i;
      if (i < nWord) continue;
      sQuery.Mid(sHead, 0, static_cast<int>(nAt));
      sQuery.MidFrom(sTail, static_cast<int>(nAt));
      return true;
    }
  }
  sHead.MoveFrom(sQuery);
  sTail.Empty();
  // At the end the hint would land in a literal or a comment.
  return bEndsInCode;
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
  if (!FindTableHintPosition(pszQueryText, sHead, sTail)) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxSQLServerOwnUnit, kPlaceRowLockNoHintPosition},
                               const_cast<CCnxSQLServer *>(this), kErrorInvalidSqlText,
                               CMessageArgs(pszQueryText ? pszQueryText : u""));
    return false;
  }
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
