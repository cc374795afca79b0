// The dialect rewritings of finished statement text: row limits between LIMIT
// and TOP, the LIKE pattern rewriter and its switches, the ESCAPE clause, the
// literal search text, and the keyword scan they stand on.
#include <gtest/gtest.h>

#include <string>

#include "foundation/DualText.h"
#include "foundation/ErrorStatus.h"
#include "foundation/TString.h"
#include "foundation/XError.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/StatementRewrite.h"
#include "support/DialectCnxTest.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// Feeds SQL text and LIKE patterns to the rewriting functions and compares the complete result,
// mostly from tables whose rows hold an input and the expected output. The functions read the
// dialect, wildcard texts and lock text from the connection, so a test sets these before it calls
// them, and a dialect stays in force until the next Dialect call. Rewriters of whole statements
// change a CDualText in place, while the pattern rewriters fill a buffer of given room and return
// a length. This connection class opens the protected texts to the tests.
class CRewriteCnx : public CTestCnx {
 public:
  using CTestCnx::CTestCnx;
  // The caller must pass six texts: the bound in the parameter is not enforced, because an array
  // parameter is a pointer. They replace all six wildcard texts at once.
  void SetWildcards(const char16_t *const apsz[6]) {
    CTString *a[] = {&m_sWildcard1, &m_sWildcard2, &m_sWildcard3, &m_sWildcard4, &m_sWildcard5, &m_sWildcard6};
    for (int k = 0; k < 6; ++k) *a[k] = apsz[k];
  }
  void SetRecordLock(const char16_t *psz) { m_sRecordLock = psz; }
};

class StatementRewrite : public TDialectCnxTest<CRewriteCnx> {
 protected:
  // Returns a copy of the converted text, since the working text ends with this call. With bRaw
  // set the conversion leaves the statement alone.
  std::u16string LimitToTop(const char16_t *pszText, bool bRaw = false) {
    CDualText working(kDualTextWide, 1252);
    working.AppendWide(pszText, static_cast<int>(std::char_traits<char16_t>::length(pszText)));
    ConvertLimitToTop(*m_pCnx, working, bRaw);
    return working.pszGetWide();
  }
  // nRowLimit goes in and out: the conversion sets it to -1 when a TOP in the text supplied the
  // count, so callers pass a variable and check it afterwards.
  std::u16string TopToLimit(const char16_t *pszText, int64_t &nRowLimit, int64_t nRowOffset) {
    CDualText working(kDualTextWide, 1252);
    working.AppendWide(pszText, static_cast<int>(std::char_traits<char16_t>::length(pszText)));
    ConvertTopToLimit(*m_pCnx, working, false, nRowLimit, nRowOffset);
    return working.pszGetWide();
  }
  // Asks for the room first, then cuts the buffer to the length returned, which does not count the
  // reserved last unit. "it's" with quotes doubled returns 5. A negative result means refusal and
  // gives an empty string after the failed expectation.
  std::u16string Rewrite(const std::u16string &s, uint32_t nSwitches, char16_t chEscape) {
    const int64_t nCapacity = nRewritePatternCapacity(static_cast<int>(s.size()), nSwitches, chEscape);
    std::u16string out(static_cast<size_t>(nCapacity), u'#');
    const int n = RewritePatternW(s.data(), static_cast<int>(s.size()), out.data(), nCapacity, nSwitches, chEscape);
    EXPECT_GE(n, 0);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
  }

};

// The dialect is part of the row because the same LIMIT text is converted for some dialects and
// left alone for others.
struct RowLimitCase {
  const char *pszName;
  EDbmsKind eKind;
  const char16_t *pszText;
  const char16_t *pszExpected;
};

TEST_F(StatementRewrite, LimitBecomesTopOnlyForATrailingTopLevelCount) {
  // The count moves to the front: from "SELECT a FROM t LIMIT 10" the tail goes together with the
  // blank before it, and "TOP 10 " is put in after the SELECT. The blank that followed SELECT
  // stays, hence two blanks before "a". The leading keyword is written in capitals even if it came
  // as "select", while the rest keeps its case. A closing semicolon goes with the tail.
  const RowLimitCase aCases[] = {
      {"the plain case keeps the blank after SELECT", DBMS_SQLSERVER, u"SELECT a FROM t LIMIT 10",
       u"SELECT TOP 10  a FROM t"},
      {"any case", DBMS_ORACLE, u"select a from t limit 3", u"SELECT TOP 3  a from t"},
      {"count with offset 0", DBMS_SQLSERVER, u"SELECT a FROM t LIMIT 5, 0", u"SELECT TOP 5  a FROM t"},
      {"count with an offset stays", DBMS_SQLSERVER, u"SELECT a FROM t LIMIT 5, 10", u"SELECT a FROM t LIMIT 5, 10"},
      {"TOP goes after DISTINCT", DBMS_SQLSERVER, u"SELECT DISTINCT a FROM t LIMIT 2",
       u"SELECT DISTINCT TOP 2  a FROM t"},
      {"TOP goes after ALL", DBMS_KIND3, u"SELECT ALL a FROM t LIMIT 2", u"SELECT ALL TOP 2  a FROM t"},
      {"no number: a column named limit", DBMS_SQLSERVER, u"SELECT limit FROM t", u"SELECT limit FROM t"},
      {"no number at the end", DBMS_SQLSERVER, u"SELECT a FROM t ORDER BY limit", u"SELECT a FROM t ORDER BY limit"},
      {"inside a sub-query", DBMS_SQLSERVER, u"SELECT a FROM (SELECT a FROM t LIMIT 4) x",
       u"SELECT a FROM (SELECT a FROM t LIMIT 4) x"},
      {"a trailing OFFSET stays", DBMS_SQLSERVER, u"SELECT a FROM t LIMIT 5 OFFSET 10",
       u"SELECT a FROM t LIMIT 5 OFFSET 10"},
      {"inside a string", DBMS_SQLSERVER, u"SELECT a FROM t WHERE b = 'x LIMIT 5'",
       u"SELECT a FROM t WHERE b = 'x LIMIT 5'"},
      {"inside a quoted name", DBMS_SQLSERVER, u"SELECT a FROM [t LIMIT 5]", u"SELECT a FROM [t LIMIT 5]"},
      {"inside a comment", DBMS_SQLSERVER, u"SELECT a FROM t -- LIMIT 5", u"SELECT a FROM t -- LIMIT 5"},
      {"only blanks are dropped before LIMIT", DBMS_SQLSERVER, u"SELECT a FROM t WHERE (b = 1) LIMIT 3",
       u"SELECT TOP 3  a FROM t WHERE (b = 1)"},
      {"a final semicolon", DBMS_SQLSERVER, u"SELECT a FROM t LIMIT 7;", u"SELECT TOP 7  a FROM t"},
      {"a TOP already there", DBMS_SQLSERVER, u"SELECT TOP 3 a FROM t LIMIT 5", u"SELECT TOP 3 a FROM t LIMIT 5"},
      {"a count past 32 bits", DBMS_SQLSERVER, u"SELECT a FROM t LIMIT 5000000000",
       u"SELECT TOP 5000000000  a FROM t"},
      {"not a SELECT", DBMS_SQLSERVER, u"DELETE FROM t LIMIT 5", u"DELETE FROM t LIMIT 5"},
      {"dialect 5 has no TOP", DBMS_MYSQL, u"SELECT a FROM t LIMIT 5", u"SELECT a FROM t LIMIT 5"},
      {"a word that begins with LIMIT", DBMS_SQLSERVER, u"SELECT a FROM t LIMITS 5", u"SELECT a FROM t LIMITS 5"},
  };
  for (const RowLimitCase &c : aCases) {
    // Set anew for each row, as the kind from the row before would otherwise still apply.
    Dialect(c.eKind);
    EXPECT_EQ(Str(c.pszExpected), LimitToTop(c.pszText)) << c.pszName;
  }
  // Chosen explicitly so that the raw check does not depend on the last row of the table. The text
  // is that of the first row, which was converted there.
  Dialect(DBMS_SQLSERVER);
  EXPECT_EQ(u"SELECT a FROM t LIMIT 10", LimitToTop(u"SELECT a FROM t LIMIT 10", true)) << "raw mode";
}

TEST_F(StatementRewrite, TopBecomesLimitOrTheRowLimitIsAppended) {
  struct Case {
    const char *pszName;
    const char16_t *pszText;
    // -1 means none for both. An offset without a limit adds nothing, and neither does a row limit
    // of 0, whereas TOP 0 in the text does become LIMIT 0.
    int64_t nRowLimit, nRowOffset;
    const char16_t *pszExpected;
    int64_t nRowLimitAfter;
  };
  // A TOP in the text wins over the row limit: with TOP 20 and limit 7 the result ends in LIMIT 20
  // and the limit comes back as -1. With an offset of 40 the same TOP gives "LIMIT 40, 20", offset
  // first. Without a TOP the row limit is appended and keeps its value, and a LIMIT already in the
  // text suppresses that.
  const Case aCases[] = {
      {"TOP taken out", u"SELECT TOP 20 * FROM t", 7, -1, u"SELECT  * FROM t LIMIT 20", -1},
      {"TOP with an offset", u"SELECT TOP 20 * FROM t", -1, 40, u"SELECT  * FROM t LIMIT 40, 20", -1},
      {"the row limit", u"SELECT * FROM t", 15, -1, u"SELECT * FROM t LIMIT 15", 15},
      {"row limit 0 and no TOP", u"SELECT * FROM t", 0, -1, u"SELECT * FROM t", 0},
      {"no limit", u"SELECT * FROM t", -1, 5, u"SELECT * FROM t", -1},
      {"ends with limit 0", u"SELECT * FROM t limit 0  ", 9, -1, u"SELECT * FROM t limit 0  ", 9},
      {"TOP 0 stays a limit", u"SELECT TOP 0 * FROM t", -1, -1, u"SELECT  * FROM t LIMIT 0", -1},
      {"a 64-bit row limit", u"SELECT * FROM t", 6000000000LL, 7000000000LL,
       u"SELECT * FROM t LIMIT 7000000000, 6000000000", 6000000000LL},
      {"a LIMIT of its own", u"SELECT * FROM t LIMIT 3", 9, -1, u"SELECT * FROM t LIMIT 3", 9},
      {"TOP without a number", u"SELECT TOP (5) * FROM t", -1, -1, u"SELECT TOP (5) * FROM t", -1},
      {"a TOP past 63 bits is no TOP", u"SELECT TOP 99999999999999999999 * FROM t", -1, -1,
       u"SELECT TOP 99999999999999999999 * FROM t", -1},
  };
  Dialect(DBMS_MYSQL);
  for (const Case &c : aCases) {
    // A copy, because the call writes to it and the row is const.
    int64_t nRowLimit = c.nRowLimit;
    EXPECT_EQ(Str(c.pszExpected), TopToLimit(c.pszText, nRowLimit, c.nRowOffset)) << c.pszName;
    EXPECT_EQ(c.nRowLimitAfter, nRowLimit) << c.pszName;
  }
  Dialect(DBMS_SQLSERVER);
  int64_t nRowLimit = 5;
  EXPECT_EQ(u"SELECT * FROM t", TopToLimit(u"SELECT * FROM t", nRowLimit, -1)) << "dialect 2 renders neither";
}

TEST_F(StatementRewrite, KeywordScanSkipsQuotesCommentsAndNesting) {
  struct Case {
    const char16_t *pszText;
    const char16_t *pszKeyword;
    // Offset of the keyword's first unit, or -1 if it is not found at the top level.
    int nExpected;
  };
  // One blank in the keyword stands for any run of blanks or tabs in the text, and case is
  // ignored. In the nested row the inner ORDER BY at 44 lies inside the parentheses, so the answer
  // is the outer one at 56. In "SELECT FROMAGE FROM t" the longer word at 7 is passed over and the
  // keyword is found at 15.
  const Case aCases[] = {
      {u"SELECT a FROM t ORDER BY a", u"ORDER BY", 16},
      {u"SELECT a FROM t Order  By a", u"ORDER BY", 16},
      {u"SELECT a FROM t ORDER\tBY a", u"ORDER BY", 16},
      {u"SELECT 'ORDER BY' FROM t", u"ORDER BY", -1},
      {u"SELECT 'it''s ORDER BY' FROM t", u"ORDER BY", -1},
      {u"SELECT ROW_NUMBER() OVER (ORDER BY a) FROM t", u"ORDER BY", -1},
      {u"SELECT a FROM t /* ORDER BY a */", u"ORDER BY", -1},
      {u"SELECT [ORDER BY] FROM t", u"ORDER BY", -1},
      {u"SELECT \"ORDER BY\" FROM t", u"ORDER BY", -1},
      {u"SELECT a FROM t ORDER BY a -- ORDER BY b", u"ORDER BY", 16},
      {u"SELECT a FROM t WHERE x IN (SELECT b FROM u ORDER BY b) ORDER BY a", u"ORDER BY", 56},
      {u"SELECT FROMAGE FROM t", u"FROM", 15},
      {u"SELECT 'FROM'", u"FROM", -1},
      {u"", u"FROM", -1},
  };
  for (const Case &c : aCases) {
    const int n = static_cast<int>(std::char_traits<char16_t>::length(c.pszText));
    EXPECT_EQ(c.nExpected, nFindTopLevelKeyword(*m_pCnx, c.pszText, n, c.pszKeyword)) << Narrow(c.pszText);
  }
  // Blanks and tabs after the zero are passed over. LIMIT must begin a word of its own and the
  // count must be a single 0, so "tLIMIT 0" and "LIMIT 00" both fail.
  EXPECT_TRUE(bEndsWithLimitZero(u"SELECT a FROM t limit 0 \t ", 26));
  EXPECT_FALSE(bEndsWithLimitZero(u"SELECT a FROM tLIMIT 0", 22));
  EXPECT_FALSE(bEndsWithLimitZero(u"SELECT a FROM t LIMIT 00", 24));
  EXPECT_TRUE(bIsSelectWithLimit(*m_pCnx, u"select a from t limit 5"));
  // TOP counts as a limit as well, but as a whole word: TOPS further down is a column.
  EXPECT_TRUE(bIsSelectWithLimit(*m_pCnx, u"SELECT TOP 5 a FROM t"));
  EXPECT_FALSE(bIsSelectWithLimit(*m_pCnx, u"SELECT a FROM t WHERE b = 'limit'"));
  EXPECT_FALSE(bIsSelectWithLimit(*m_pCnx, u"SELECT TOPS FROM t"));
  // A column named limit is no row limit; a counted LIMIT after it still is.
  EXPECT_FALSE(bIsSelectWithLimit(*m_pCnx, u"SELECT limit FROM t"));
  EXPECT_FALSE(bIsSelectWithLimit(*m_pCnx, u"SELECT a, limit"));
  EXPECT_FALSE(bIsSelectWithLimit(*m_pCnx, u"SELECT a FROM t WHERE limit = 3"));
  // The minus sign directly after the word makes it part of an expression, not a LIMIT with a
  // count.
  EXPECT_FALSE(bIsSelectWithLimit(*m_pCnx, u"SELECT a FROM t WHERE limit-1 > 3"));
  EXPECT_TRUE(bIsSelectWithLimit(*m_pCnx, u"SELECT limit FROM t LIMIT 5"));
  // A parameter marker is accepted in place of a number.
  EXPECT_TRUE(bIsSelectWithLimit(*m_pCnx, u"SELECT a FROM t LIMIT ?"));
  // The result is where the word starts, here after two blanks, and not where it ends. A longer
  // word such as "escaped" is no match.
  EXPECT_EQ(2, nSkipBlanksAndMatch(u"  escape '!'", u"ESCAPE"));
  EXPECT_EQ(-1, nSkipBlanksAndMatch(u"  escaped", u"ESCAPE"));
}

TEST_F(StatementRewrite, PatternRewriterSwitches) {
  struct Case {
    const char *pszName;
    const char16_t *pszSource;
    // A set of bits; the case names count them from 1, so "switch 5" is the bit 1 << 4.
    uint32_t nSwitches;
    char16_t chEscape;
    const char16_t *pszExpected;
  };
  // With the switches off, an escape before a wildcard or before another escape stays as it is,
  // and a lone one is doubled. The switches add up: for "!%" switch 7 doubles the escape to "!!"
  // and switch 3 puts one more before the percent sign, giving "!!!%". If the escape is itself a
  // quote, those three are quotes and each is doubled for the literal, which makes the six in
  // "''''''%".
  const Case aCases[] = {
      {"all off keeps escaped wildcards", u"a\\%b\\_c", 0, u'\\', u"a\\%b\\_c"},
      {"all off doubles a lone escape", u"a\\b", 0, u'\\', u"a\\\\b"},
      {"all off doubles an escape at the end", u"ab\\", 0, u'\\', u"ab\\\\"},
      {"all off: wildcards and quotes as they are", u"it's 5%_", 0, u'\\', u"it's 5%_"},
      {"quotes doubled", u"it's", kPatternDoubleQuotes, u'\\', u"it''s"},
      {"backslash other than the escape", u"a\\b", kPatternDoubleBackslashes, u'!', u"a\\\\b"},
      {"backslash kept", u"a\\b", 0, u'!', u"a\\b"},
      {"percent escaped", u"5%", kPatternEscapePercent, u'!', u"5!%"},
      {"underscore escaped", u"a_b", kPatternEscapeUnderscore, u'!', u"a!_b"},
      {"escaped percent, switch 3", u"!%", kPatternEscapePercent, u'!', u"!!%"},
      {"escaped percent, switch 7", u"!%", kPatternDoubleEscapeBeforePercent, u'!', u"!!%"},
      {"escaped percent, switches 3 and 7", u"!%", kPatternEscapePercent | kPatternDoubleEscapeBeforePercent, u'!',
       u"!!!%"},
      {"escaped underscore, switches 4 and 8",
       u"!_", kPatternEscapeUnderscore | kPatternDoubleEscapeBeforeUnderscore, u'!', u"!!!_"},
      {"escaped escape", u"!!", 0, u'!', u"!!"},
      {"escaped escape, switch 9", u"!!", kPatternQuadrupleEscapes, u'!', u"!!!!"},
      {"lone escape then a quote", u"!'", kPatternDoubleQuotes, u'!', u"!!''"},
      {"every switch, the backslash", u"a'b\\c%d_e", kPatternAllSwitches, u'\\', u"a''b\\\\c\\%d\\_e"},
      {"a quote as the escape", u"'%", kPatternAllSwitches, u'\'', u"''''''%"},
      {"switches 5 and 6 not read", u"a%_'", (1u << 4) | (1u << 5), u'\\', u"a%_'"},
      {"empty", u"", kPatternAllSwitches, u'\\', u""},
  };
  for (const Case &c : aCases) {
    EXPECT_EQ(Str(c.pszExpected), Rewrite(c.pszSource, c.nSwitches, c.chEscape)) << c.pszName;
  }
  // The narrow twin follows the same rules.
  char aNarrow[32];
  // The 9 units grow to 13: the quote, the backslash, the percent sign and the underscore add one
  // each, well within the 32 available.
  const int n = RewritePatternA("a'b\\c%d_e", 9, aNarrow, sizeof aNarrow, kPatternAllSwitches, '\\');
  // Built from the returned length, so a refusal gives an empty string instead of a huge size.
  EXPECT_EQ(std::string("a''b\\\\c\\%d\\_e"), std::string(aNarrow, n > 0 ? n : 0));
  // The allocating forms take no switches and hand the buffer to the caller. As with the switches
  // off, the lone backslash is doubled and "\%" stays.
  const std::unique_ptr<char16_t[]> pW = pszRewritePatternW(u"x\\y\\%", u'\\');
  ASSERT_TRUE(pW);
  EXPECT_EQ(u"x\\\\y\\%", Str(pW.get()));
  const std::unique_ptr<char[]> pA = pszRewritePatternA("x\\y", '\\');
  ASSERT_TRUE(pA);
  EXPECT_STREQ("x\\\\y", pA.get());
}

TEST_F(StatementRewrite, PatternRewriterNeverWritesPastItsRoom) {
  // Every unit doubled: the reserved 2n + 1 is just enough, one less is refused.
  const std::u16string s = u"''%%__\\\\";
  // Eight source units give a capacity of 2 * 8 + 1 = 17, and the rewritten text fills 16 of them.
  const int64_t nCapacity = nRewritePatternCapacity(static_cast<int>(s.size()), kPatternAllSwitches, u'\\');
  EXPECT_EQ(2 * static_cast<int64_t>(s.size()) + 1, nCapacity);
  // Four units more than the function is told about, so that a write past its room would land in
  // memory the test owns.
  std::u16string out(static_cast<size_t>(nCapacity) + 4, u'#');
  EXPECT_EQ(static_cast<int>(nCapacity) - 1,
            RewritePatternW(s.data(), static_cast<int>(s.size()), out.data(), nCapacity, kPatternAllSwitches, u'\\'));
  std::u16string tight(static_cast<size_t>(nCapacity) + 4, u'#');
  EXPECT_EQ(-1, RewritePatternW(s.data(), static_cast<int>(s.size()), tight.data(), nCapacity - 1,
                                kPatternAllSwitches, u'\\'));
  // The room given was 16 units in a buffer of 21, so the last five must still be '#'. What a
  // refused call leaves inside its room is not checked.
  EXPECT_EQ(u"#####", tight.substr(static_cast<size_t>(nCapacity) - 1)) << "nothing written beyond the room";
}

TEST_F(StatementRewrite, QuotesUnescapedAndWildcardsReplaced) {
  struct Case {
    const char16_t *pszSource;
    const char16_t *pszExpected;
  };
  // A doubled quote or a backslash before a quote becomes one quote, so four quotes become two; a
  // single quote stays.
  const Case aCases[] = {
      {u"it''s", u"it's"}, {u"a\\'b", u"a'b"}, {u"''''", u"''"}, {u"'", u"'"}, {u"abc", u"abc"}, {u"", u""},
  };
  for (const Case &c : aCases) {
    std::u16string s(c.pszSource);
    // Works in place and returns the new length, which is why just that much of the string is
    // compared.
    const int n = StripTrailingQuotesW(s.data(), static_cast<int>(s.size()));
    EXPECT_EQ(Str(c.pszExpected), s.substr(0, static_cast<size_t>(n))) << Narrow(c.pszSource);
  }
  char aNarrow[] = "it''s";
  EXPECT_EQ(4, StripTrailingQuotesA(aNarrow, 5));
  // This comparison reads up to the terminator, so the shortened text has to be closed at index 4;
  // the old last character would show otherwise.
  EXPECT_STREQ("it's", aNarrow);

  // The first two texts replace percent and underscore, the next pair encloses an escaped percent
  // and the last pair an escaped underscore.
  const char16_t *apszWildcards[6] = {u"*", u"?", u"<", u">", u"{", u"}"};
  CTextBuilder out;
  pszReplaceWildcards(out, u"a\\%b\\_c\\\\d\\e%", apszWildcards, u'\\');
  // "\%" becomes "<*>" and "\_" becomes "{?}". A doubled backslash shrinks to one, a backslash
  // before an ordinary letter stays, and so does the percent sign at the end, which has no escape
  // before it.
  EXPECT_EQ(u"a<*>b{?}c\\d\\e%", Str(out.pszGet()));
}

TEST_F(StatementRewrite, EscapeClausePerDialect) {
  struct Case {
    const char *pszName;
    EDbmsKind eKind;
    // Matters for dialect 6, where the backslash in the clause is doubled before version 9 and
    // written once from 9 on.
    int nMajor;
    char16_t chEscape;
    const char16_t *pszPattern;
    // The host's text from the current position on. If it starts with an ESCAPE clause, after
    // blanks and in any case, no second one is written.
    const char16_t *pszHostRest;
    const char16_t *pszExpected;
  };
  // A clause is written if the pattern contains the escape character. Since the character stands
  // in a quoted literal, a quote used as escape turns into four: two to delimit and two for the
  // one character. Dialect 5 gets no clause for the backslash, even with no escape character
  // given.
  const Case aCases[] = {
      {"exclamation mark on SQL Server", DBMS_SQLSERVER, 12, u'!', u"'a!%'", u"", u" ESCAPE '!'"},
      {"a quote as escape is doubled", DBMS_SQLSERVER, 12, u'\'', u"'a''%'", u"", u" ESCAPE ''''"},
      {"backslash on dialect 5", DBMS_MYSQL, 8, 0, u"'a\\%'", u"", u""},
      {"backslash on dialect 2", DBMS_SQLSERVER, 12, u'\\', u"'a\\%'", u"", u" ESCAPE '\\'"},
      {"backslash on dialect 6 before 9", DBMS_KIND6, 8, u'\\', u"'a\\%'", u"", u" ESCAPE '\\\\'"},
      {"backslash on dialect 6 from 9", DBMS_KIND6, 9, u'\\', u"'a\\%'", u"", u" ESCAPE '\\'"},
      {"backslash on dialect 12", DBMS_KIND12, 1, u'\\', u"'a\\%'", u"", u" ESCAPE '\\\\'"},
      {"no escape in the pattern", DBMS_SQLSERVER, 12, u'!', u"'a%'", u"", u""},
      {"the host wrote its own", DBMS_SQLSERVER, 12, u'!', u"'a!%'", u"  escape '!'", u""},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind, c.nMajor);
    CDualText working(kDualTextWide, 1252);
    int nPosition = 0;
    AppendEscapeClause(*m_pCnx, working, c.chEscape, c.pszPattern, c.pszHostRest, nPosition);
    EXPECT_EQ(Str(c.pszExpected), Str(working.pszGetWide())) << c.pszName;
    // Appending a clause does not consume host text, and neither does leaving it out because the
    // host has its own.
    EXPECT_EQ(0, nPosition) << c.pszName;
  }
  // Dialect 3 writes nothing and steps over the host's own clause.
  Dialect(DBMS_KIND3);
  CDualText working(kDualTextWide, 1252);
  const char16_t *pszHost = u"x LIKE 'a!%' ESCAPE '!' AND y";
  // Position 12 is just behind the pattern: "x LIKE " takes 7 units and the quoted pattern 5. The
  // clause " ESCAPE '!'" is 11 units long, so the position must end at 23, in front of " AND y".
  int nPosition = 12;
  AppendEscapeClause(*m_pCnx, working, u'!', u"'a!%'", pszHost, nPosition);
  EXPECT_TRUE(working.bIsEmpty());
  EXPECT_EQ(23, nPosition);
}

TEST_F(StatementRewrite, PatternLiteralPerDialect) {
  CTypedValue value;
  value.SetText(u"a[1]!%");
  // Read for dialect 3 alone in this test. The empty enclosing texts make its escaped percent a
  // bare "*".
  const char16_t *apszWildcards[6] = {u"*", u"?", u"", u"", u"", u""};
  m_pCnx->SetWildcards(apszWildcards);
  struct Case {
    const char *pszName;
    EDbmsKind eKind;
    // False asks for the opening bracket to be written as the class "[[]", so that it matches
    // itself; true says this has been done and leaves the text alone.
    bool bBracketsEscaped;
    const char16_t *pszExpected;
  };
  // The escape is '!' throughout, so "!%" stays a pair and brings an ESCAPE clause. Dialect 3
  // instead turns the pair into its own wildcard text and needs no clause. The N prefix appears
  // for SQL Server and not for the other two.
  const Case aCases[] = {
      {"SQL Server: brackets written as classes", DBMS_SQLSERVER, false, u"N'a[[]1]!%' ESCAPE '!'"},
      {"SQL Server: brackets escaped once", DBMS_SQLSERVER, true, u"N'a[1]!%' ESCAPE '!'"},
      {"dialect 3: the wildcard texts", DBMS_KIND3, false, u"'a[1]*'"},
      {"dialect 5 as it is", DBMS_MYSQL, false, u"'a[1]!%' ESCAPE '!'"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    CDualText working(kDualTextWide, 1252);
    CErrorStatus status;
    int nPosition = 0;
    ASSERT_TRUE(bAppendPatternLiteral(*m_pCnx, &status, working, value, 0, 0, u'!', c.bBracketsEscaped, u"",
                                      nPosition))
        << c.pszName;
    EXPECT_EQ(Str(c.pszExpected), Str(working.pszGetWide())) << c.pszName;
  }
}

TEST_F(StatementRewrite, LikeValuesKeepEscapedWildcardsAndDoubleLoneEscapes) {
  struct Case {
    const char *pszName;
    EDbmsKind eKind;
    // A plain function pointer, which the captureless lambdas convert to; the value is made when
    // the row is run.
    CTypedValue (*make)();
    // 0 means that none was set, and the backslash then serves as the escape.
    char16_t chEscape;
    const char16_t *pszExpected;
  };
  // In the first row "\%" stays and the lone backslash before "c" is doubled. The narrow row for
  // dialect 5 does the same and then doubles each backslash once more for the literal, so the
  // single one becomes two and the doubled one four. The quote row first reduces '' to one quote
  // and doubles it again on writing, so it looks unchanged.
  const Case aCases[] = {
      {"wide, backslash: escaped percent stays, lone backslash doubled", DBMS_SQLSERVER,
       [] { CTypedValue v; v.SetText(u"a\\%b\\c%"); return v; }, 0, u"N'a\\%b\\\\c%' ESCAPE '\\'"},
      {"wide, quotes unescaped then written as a literal", DBMS_SQLSERVER,
       [] { CTypedValue v; v.SetText(u"it''s%"); return v; }, 0, u"N'it''s%'"},
      {"wide, own escape", DBMS_SQLSERVER, [] { CTypedValue v; v.SetText(u"5!%"); return v; }, u'!',
       u"N'5!%' ESCAPE '!'"},
      {"narrow, backslash, dialect 5: no clause", DBMS_MYSQL,
       [] { CTypedValue v; v.SetTextZNarrow("a\\%b\\c"); return v; }, 0, u"'a\\\\%b\\\\\\\\c'"},
      {"a number goes narrow", DBMS_SQLSERVER, [] { CTypedValue v; v.SetInt4(42); return v; }, 0, u"'42'"},
      {"wide, empty", DBMS_SQLSERVER, [] { CTypedValue v; v.SetText(u""); return v; }, 0, u"''"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    RefPtr<CColumnValue> buffer = MakeColumnValue(c.make());
    RefPtr<CStatementParam> param(new CStatementParam(buffer.get(), 0, 0x40000, nullptr));
    param->SetEscape(c.chEscape);
    CDualText working(kDualTextWide, 1252);
    CErrorStatus status;
    int nPosition = 0;
    ASSERT_TRUE(bAppendLikeValue(*m_pCnx, &status, working, *param, 0, 0, false, u"", nPosition))
        << c.pszName << " " << Narrow(ReportOf(status));
    EXPECT_EQ(Str(c.pszExpected), Str(working.pszGetWide())) << c.pszName;
  }
  // Rendering twice gives the same text: the parameter's value is not rewritten.
  RefPtr<CColumnValue> buffer = MakeTextValue(u"a\\b");
  RefPtr<CStatementParam> param(new CStatementParam(buffer.get(), 0, 0x40000, nullptr));
  Dialect(DBMS_SQLSERVER);
  std::u16string aTexts[2];
  for (std::u16string &sText : aTexts) {
    CDualText working(kDualTextWide, 1252);
    int nPosition = 0;
    // A null status is accepted here; the text does not depend on it.
    ASSERT_TRUE(bAppendLikeValue(*m_pCnx, nullptr, working, *param, 0, 0, false, u"", nPosition));
    sText = working.pszGetWide();
  }
  EXPECT_EQ(aTexts[0], aTexts[1]);
}

TEST_F(StatementRewrite, LiteralSearchTextEscapesEverythingAndBracketsOnSqlServer) {
  struct Case {
    EDbmsKind eKind;
    const char16_t *pszText;
    const char16_t *pszExpected;
  };
  // The escape is the backslash, and an escape already in the text is doubled: "50%_o'k\" becomes
  // "50\%\_o''k\\". The result has neither surrounding quotes nor an ESCAPE clause. The bracket
  // class is written for SQL Server and not for dialect 5.
  const Case aCases[] = {
      {DBMS_SQLSERVER, u"a[1]", u"a[[]1]"},
      {DBMS_SQLSERVER, u"50%_o'k\\", u"50\\%\\_o''k\\\\"},
      {DBMS_MYSQL, u"a[1]%", u"a[1]\\%"},
      {DBMS_SQLSERVER, u"", u""},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    CTextBuilder out;
    CErrorStatus status;
    ASSERT_TRUE(bEscapeForLike(*m_pCnx, out, c.pszText,
                               static_cast<int>(std::char_traits<char16_t>::length(c.pszText)), &status));
    EXPECT_EQ(Str(c.pszExpected), Str(out.pszGet())) << Narrow(c.pszText);
    EXPECT_TRUE(status.bIsEmpty());
  }
}

TEST_F(StatementRewrite, LiteralSearchTextTooLargeIsAnInternalError) {
  // A length whose reserve passes the builders' limit is refused before any
  // allocation.
  CTextBuilder out;
  // Old content in the builder, so that finding it empty afterwards proves the failing call
  // cleared it.
  out.Append(u"old");
  CErrorStatus status;
  static const char16_t kText[] = u"x";
  // The length claims far more than the one character behind the pointer, so this works just
  // because the call refuses before it reads the text.
  EXPECT_FALSE(bEscapeForLike(*m_pCnx, out, kText, 0x7FFFFFF0, &status));
  EXPECT_TRUE(out.bIsEmpty());
  EXPECT_EQ(12, status.nGetErrorId());
  EXPECT_NE(std::u16string::npos, ReportOf(status).find(u"10.6"));
}

TEST_F(StatementRewrite, RecordLockAndReturning) {
  CDualText working(kDualTextWide, 1252);
  working.AppendWide(u"SELECT a FROM t", 15);
  // With no lock text set nothing is added, not even the blank. That leaves the same working text
  // fit for the second call.
  AppendWithSpace(*m_pCnx, working);
  EXPECT_EQ(u"SELECT a FROM t", Str(working.pszGetWide())) << "no lock text";
  m_pCnx->SetRecordLock(u"WITH (UPDLOCK)");
  AppendWithSpace(*m_pCnx, working);
  EXPECT_EQ(u"SELECT a FROM t WITH (UPDLOCK)", Str(working.pszGetWide()));
  CDualText insert(kDualTextWide, 1252);
  insert.AppendWide(u"INSERT INTO t VALUES (1)", 24);
  // Returns true once it has added the RETURNING keyword and the name, with the blanks between
  // them.
  EXPECT_TRUE(AppendTextIf(insert, u"id"));
  EXPECT_EQ(u"INSERT INTO t VALUES (1) RETURNING id", Str(insert.pszGetWide()));
}

TEST_F(StatementRewrite, RowLimitOnEightBitStorage) {
  // The working text in UTF-8 with a character that takes two bytes.
  Dialect(DBMS_SQLSERVER);
  CDualText working(kCodePageUtf8, kCodePageUtf8);
  // LIMIT starts at character 16 but at byte 17, because the accented letter takes two bytes.
  // Positions counted in characters would cut this text one byte too early.
  const std::u16string sText = u"SELECT \u00e9 FROM t LIMIT 2";
  working.AppendWide(sText.data(), static_cast<int>(sText.size()));
  ConvertLimitToTop(*m_pCnx, working, false);
  EXPECT_EQ(u"SELECT TOP 2  \u00e9 FROM t", Str(working.pszGetWide()));
}

}  // namespace
}  // namespace rurir::testing
