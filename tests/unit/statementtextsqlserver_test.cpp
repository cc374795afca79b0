// The SQL Server statement text: parameter markers and literals by host type,
// LIKE patterns bound, procedure-call texts, the procedure-call test, clones
// holding their own bindings, and the shared host-type classes.
#include <gtest/gtest.h>

#include <string>

#include "foundation/TString.h"
#include "sqlserver/HostTypeClasses.h"
#include "sqlserver/StatementTextSQLServer.h"
#include "support/TestHost.h"

namespace rurir::testing {
namespace {

std::u16string Text(const CTString &s) { return std::u16string(s.pszGet()); }
// ASCII texts of the cases, for failure messages.
std::string Narrow(const char16_t *psz) {
  std::string s;
  for (; psz && *psz; ++psz) s.push_back(*psz < 0x80 ? static_cast<char>(*psz) : '?');
  return s;
}

// ---- The procedure-call test --------------------------------------------------------------

struct SProcedureCase {
  const char16_t *pszText;
  bool bCall;
  const char16_t *pszFirstWord;
};

TEST(ProcedureCallTest, AFirstWordThatNamesNoStatementFollowedByNothingOrAnAtIsACall) {
  BindTestHostServices();
  const SProcedureCase aCases[] = {
      {u"MyProc", true, u"MyProc"},
      {u"MyProc @a, @b", true, u"MyProc"},
      {u"dbo.MyProc @a", true, u"dbo.MyProc"},
      {u"MyProc\t@a", true, u"MyProc"},
      {u"MyProc\r\n  @a = 1", true, u"MyProc"},
      {u"  MyProc @a", true, u"MyProc"},
      {u"MyProc   ", true, u"MyProc"},
      // Bracketed and double-quoted names keep their blanks, and "]]" or ""
      // inside stand for the closing character.
      {u"[My Proc] @x", true, u"[My Proc]"},
      {u"[dbo].[My Proc]\t@x", true, u"[dbo].[My Proc]"},
      {u"[a]]b c] @x", true, u"[a]]b c]"},
      {u"\"My Proc\" @x", true, u"\"My Proc\""},
      {u"[My Proc]", true, u"[My Proc]"},
      // A reserved word in brackets is a name.
      {u"[select] @x", true, u"[select]"},
      // Not a call: something other than "@" follows the first word.
      {u"EXEC MyProc", false, u"EXEC"},
      {u"MyProc 1, 2", false, u"MyProc"},
      {u"[My Proc] 1", false, u"[My Proc]"},
      // An unclosed name.
      {u"[My Proc @x", false, u"[My Proc @x"},
      // No text at all.
      {u"", false, u""},
      {u" \t ", false, u""},
  };
  for (const auto &c : aCases) {
    CTString sWord(u"stale");
    EXPECT_EQ(bIsProcedureCall(c.pszText, sWord), c.bCall) << Narrow(c.pszText);
    EXPECT_EQ(Text(sWord), c.pszFirstWord) << Narrow(c.pszText);
  }
  CTString sWord(u"stale");
  EXPECT_FALSE(bIsProcedureCall(nullptr, sWord));
  EXPECT_EQ(Text(sWord), u"");
}

TEST(ProcedureCallTest, StatementWordsThatBeginABatchAreNeverCalls) {
  BindTestHostServices();
  // Each word followed by a variable, and alone: both forms would otherwise
  // pass as calls.
  const char16_t *apszWords[] = {
      u"select", u"INSERT", u"Update", u"delete", u"create", u"drop", u"execute", u"set", u"declare",
      u"exec", u"EXEC", u"if", u"while", u"print", u"return", u"raiserror", u"waitfor", u"with",
      u"merge", u"fetch", u"begin", u"commit", u"rollback", u"checkpoint", u"truncate", u"use",
      u"open", u"close", u"deallocate", u"goto", u"throw", u"alter", u"grant", u"revoke", u"dbcc",
  };
  for (const char16_t *psz : apszWords) {
    const std::u16string sWithVariable = std::u16string(psz) + u" @a";
    CTString sWord;
    EXPECT_FALSE(bIsProcedureCall(sWithVariable.c_str(), sWord)) << Narrow(psz);
    EXPECT_EQ(Text(sWord), psz);
    EXPECT_FALSE(bIsProcedureCall(psz, sWord));
  }
  // Words that only begin with a statement word are names.
  CTString sWord;
  EXPECT_TRUE(bIsProcedureCall(u"selection @a", sWord));
  EXPECT_TRUE(bIsProcedureCall(u"exec_report @a", sWord));
  EXPECT_TRUE(bIsProcedureCall(u"SetUp", sWord));
}

}  // namespace
}  // namespace rurir::testing
