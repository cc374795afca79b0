#include "sqlserver/StatementTextSQLServer.h"

#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "platform/WideLength.h"
#include "sqlaccess/StatementRewrite.h"

namespace rurir {

namespace {

// Words that begin a T-SQL statement or batch, never a procedure's name
// (T-SQL reserves them, so a procedure of that name is always bracketed).
constexpr const char16_t *kapszStatementWords[] = {
    u"select",     u"insert",     u"update",   u"delete",     u"create",   u"drop",     u"execute",
    u"set",        u"declare",    u"exec",     u"if",         u"while",    u"print",    u"return",
    u"raiserror",  u"waitfor",    u"with",     u"merge",      u"fetch",    u"alter",    u"begin",
    u"break",      u"checkpoint", u"close",    u"commit",     u"continue", u"dbcc",     u"deallocate",
    u"deny",       u"else",       u"end",      u"goto",       u"grant",    u"kill",     u"open",
    u"readtext",   u"reconfigure", u"backup",  u"restore",    u"revert",   u"revoke",   u"rollback",
    u"save",       u"setuser",    u"shutdown", u"truncate",   u"updatetext", u"use",    u"writetext",
    u"bulk",       u"throw",
};

bool bIsStatementWord(const CTString &sWord) {
  for (const char16_t *psz : kapszStatementWords)
    if (nCompareWordNoCase(sWord, psz)) return true;
  return false;
}

// From an opening "[" or '"' at i: the index behind its closing one (a
// doubled closing character stands for itself); -1 when it is not closed.
int nSkipQuotedName(const char16_t *p, int n, int i) {
  const char16_t chClose = p[i] == u'[' ? u']' : u'"';
  for (++i; i < n; ++i) {
    if (p[i] != chClose) continue;
    if (i + 1 < n && p[i + 1] == chClose) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return -1;
}

}  // namespace

bool bIsProcedureCall(const char16_t *pszText, CTString &sFirstWord) {
  sFirstWord.Set(nullptr);
  const char16_t *p = pszText ? pszText : u"";
  const int n = static_cast<int>(platform::nWideLength(p));
  int i = 0;
  while (i < n && bIsSqlBlank(p[i])) ++i;
  const int nStart = i;
  while (i < n && !bIsSqlBlank(p[i])) {
    if (p[i] == u'[' || p[i] == u'"') {
      i = nSkipQuotedName(p, n, i);
      if (i < 0) {
        // An unclosed name is no call.
        sFirstWord.SetN(p + nStart, n - nStart);
        return false;
      }
      continue;
    }
    ++i;
  }
  sFirstWord.SetN(p + nStart, i - nStart);
  if (i == nStart) return false;
  while (i < n && bIsSqlBlank(p[i])) ++i;
  if (i < n && p[i] != u'@') return false;
  return !bIsStatementWord(sFirstWord);
}

}  // namespace rurir
