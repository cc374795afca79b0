// The connection's dialect services: quoting (with names built to break out
// of their identifier), unquoting, splitting, limits and type names per
// dialect code, and server versions.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "support/HostBlockTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

using testing::CTestCnx;
using testing::Narrow;
using testing::Str;

// Checks how one connection quotes, unquotes and splits names, and which limits and type names it
// reports, for different dialect codes. The fixture supplies a single connection, m_pCnx; Cnx sets
// its dialect and quote strings and returns it, so these settings carry over from one table row to
// the next until they are set again. Quoted runs a name through QuoteIdentifier, and
// ExpectQuotedStably feeds each result back in to show that a second pass leaves it alone.
class CnxDialect : public testing::CTestCnxFixture {
 protected:
  // Returns the shared connection, not a copy: a later call also changes what an earlier reference
  // sees.
  CTestCnx &Cnx(EDbmsKind eKind, const char16_t *pszPrefix = u"\"", const char16_t *pszSuffix = u"\"") {
    m_pCnx->SetDbmsKind(eKind);
    m_pCnx->SetQuoteStrings(pszPrefix, pszSuffix);
    return *m_pCnx;
  }
  // The null argument means that no error status is collected; success is checked through the
  // return value.
  std::u16string Quoted(CTestCnx &cnx, const char16_t *pszName) {
    CTString sOut;
    EXPECT_TRUE(cnx.QuoteIdentifier(nullptr, pszName, sOut));
    return Str(sOut);
  }
  struct QuoteCase {
    const char16_t *pszName, *pszExpected;
  };
  // Each result as expected, and quoting it again changes nothing (with
  // bWhole, it needs no quoting as a whole either).
  template <size_t N>
  void ExpectQuotedStably(CTestCnx &cnx, const QuoteCase (&aCases)[N], bool bWhole) {
    for (const QuoteCase &c : aCases) {
      SCOPED_TRACE(Narrow(c.pszName));
      const std::u16string sQuoted = Quoted(cnx, c.pszName);
      EXPECT_EQ(sQuoted, c.pszExpected);
      if (bWhole) EXPECT_FALSE(cnx.bNeedsQuoting(sQuoted.c_str()));
      EXPECT_EQ(Quoted(cnx, sQuoted.c_str()), sQuoted);
    }
  }
};

// Every result must itself be well quoted (quoting it again changes nothing),
// which is what keeps a hostile name inside its identifier.
TEST_F(CnxDialect, QuoteIdentifierOnSqlServer) {
  // A part is kept as it stands only if its opening quote is closed exactly at its end and quotes
  // inside are doubled. In "a"."b the first part passes; the second is never closed, so its quote
  // is doubled as plain text and the part is wrapped. [x]; DROP TABLE y closes too early, so the
  // whole text becomes one quoted name.
  const QuoteCase aCases[] = {
      {u"t", u"\"t\""},
      {u"dbo.t", u"\"dbo\".\"t\""},
      {u"\"t\"", u"\"t\""},
      {u"\"dbo\".\"t\"", u"\"dbo\".\"t\""},
      {u"\"a\"\"b\"", u"\"a\"\"b\""},
      {u"[My Table]", u"[My Table]"},
      {u"dbo.[a]]b]", u"\"dbo\".[a]]b]"},
      {u"dbo.\"a.b\"", u"\"dbo\".\"a.b\""},
      {u"db..t", u"\"db\"..\"t\""},
      {u"a\"b", u"\"a\"\"b\""},
      {u"t\"; DROP TABLE x; --", u"\"t\"\"; DROP TABLE x; --\""},
      {u"\"x\"; DROP TABLE y; --", u"\"\"\"x\"\"; DROP TABLE y; --\""},
      {u"\"x\" + \"y\"", u"\"\"\"x\"\" + \"\"y\"\"\""},
      {u"\"open", u"\"\"\"open\""},
      {u"\"a\".\"b", u"\"a\".\"\"\"b\""},
      {u"[x]; DROP TABLE y", u"\"[x]; DROP TABLE y\""},
      {u"[open", u"\"[open\""},
      {u"", u"\"\""},
  };
  ExpectQuotedStably(Cnx(DBMS_SQLSERVER), aCases, true);
}

TEST_F(CnxDialect, QuotingOnOtherDialectsAndQuoteStrings) {
  // The suffix is what gets doubled inside a name, as it is what could end it: with << and >>,
  // a>>b becomes <<a>>>>b>>. A single > ends nothing and stays as it is.
  struct Case {
    EDbmsKind eKind;
    const char16_t *pszPrefix, *pszSuffix, *pszName, *pszExpected;
  } aCases[] = {
      // No quote strings: never quoted.
      {DBMS_NONE, u"", u"", u"a b.c", u"a b.c"},
      // Brackets are SQL Server's only.
      {DBMS_NONE, u"\"", u"\"", u"[t]", u"\"[t]\""},
      {DBMS_MYSQL, u"`", u"`", u"a`b.c", u"`a``b`.`c`"},
      {DBMS_KIND6, u"<<", u">>", u"<<a>>", u"<<a>>"},
      {DBMS_KIND6, u"<<", u">>", u"a>>b", u"<<a>>>>b>>"},
      {DBMS_KIND6, u"<<", u">>", u"<<a>b>>", u"<<a>b>>"},
      {DBMS_KIND6, u"<<", u">>", u"<<a>>>>b>>.c", u"<<a>>>>b>>.<<c>>"},
      // An empty prefix with a suffix quotes every name.
      {DBMS_KIND8, u"", u"]", u"a]b", u"a]]b]"},
      // Oracle quotes only special names, and names that hold the quote.
      {DBMS_ORACLE, u"\"", u"\"", u"ORDER_DATE", u"ORDER_DATE"},
      {DBMS_ORACLE, u"\"", u"\"", u"_X", u"\"_X\""},
      {DBMS_ORACLE, u"\"", u"\"", u"A B", u"\"A B\""},
      {DBMS_ORACLE, u"\"", u"\"", u"A-B", u"\"A-B\""},
      {DBMS_ORACLE, u"\"", u"\"", u"N\u00B0", u"\"N\u00B0\""},
      {DBMS_ORACLE, u"\"", u"\"", u"group", u"\"group\""},
      {DBMS_ORACLE, u"\"", u"\"", u"GROUPS", u"GROUPS"},
      {DBMS_ORACLE, u"\"", u"\"", u"\"Q\"", u"\"Q\""},
      {DBMS_ORACLE, u"\"", u"\"", u"[Q", u"\"[Q\""},
      {DBMS_ORACLE, u"\"", u"\"", u"a\"b", u"\"a\"\"b\""},
      {DBMS_ORACLE, u"\"", u"\"", u"\"a\"b", u"\"\"\"a\"\"b\""},
      {DBMS_ORACLE, u"\"", u"\"", u"s.A B", u"s.\"A B\""},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszName));
    // Each row sets the dialect and both quote strings again, so nothing remains from the row
    // before.
    EXPECT_EQ(Quoted(Cnx(c.eKind, c.pszPrefix, c.pszSuffix), c.pszName), c.pszExpected);
  }
}

// Oracle leaves plain names bare (their case folds as the server's own);
// anything that could end the name or the statement is quoted.
TEST_F(CnxDialect, OracleNamesStayBareOnlyWhenPlain) {
  const QuoteCase aCases[] = {
      {u"ORDER_DATE", u"ORDER_DATE"},
      {u"T$1#x", u"T$1#x"},
      {u"Stra\u00DFe", u"Stra\u00DFe"},
      {u"owner.T", u"owner.T"},
      {u"\"Mixed Case\"", u"\"Mixed Case\""},
      {u"[x; DROP TABLE y", u"\"[x; DROP TABLE y\""},
      {u"[x]", u"\"[x]\""},
      {u"t;DELETE/**/FROM/**/x", u"\"t;DELETE/**/FROM/**/x\""},
      {u"t(x)", u"\"t(x)\""},
      {u"t/*", u"\"t/*\""},
      {u"t--", u"\"t--\""},
      {u"t'x", u"\"t'x\""},
      {u"a+b", u"\"a+b\""},
      {u"t\tx", u"\"t\tx\""},
      {u"t\r\nDROP", u"\"t\r\nDROP\""},
      {u"owner.t;x", u"owner.\"t;x\""},
      {u"\"a\";DROP", u"\"\"\"a\"\";DROP\""},
      {u"t\uFF07x", u"\"t\uFF07x\""},
      {u"t\u2019x", u"\"t\u2019x\""},
      {u"_X", u"\"_X\""},
      {u"Group", u"\"Group\""},
  };
  // With false the check on the result as a whole is skipped, and only the second quoting is
  // compared.
  ExpectQuotedStably(Cnx(DBMS_ORACLE), aCases, false);
}

TEST_F(CnxDialect, QuoteNameKeepsDotsInsideOnePart) {
  // QuoteName takes a.b as one name and gives "a.b", where QuoteIdentifier would quote two parts.
  // A name that is already made of well-quoted parts is still left alone.
  CTestCnx &cnx = Cnx(DBMS_SQLSERVER);
  struct Case {
    const char16_t *pszName, *pszExpected;
  } aCases[] = {
      {u"a.b", u"\"a.b\""},
      {u"\"a\".\"b\"", u"\"a\".\"b\""},
      {u"a\"b", u"\"a\"\"b\""},
  };
  for (const Case &c : aCases) {
    CTString sOut;
    EXPECT_TRUE(cnx.QuoteName(nullptr, c.pszName, sOut));
    EXPECT_EQ(Str(sOut), c.pszExpected) << Narrow(c.pszName);
  }
}

TEST_F(CnxDialect, UnquoteOnlyWholeQuotedNames) {
  // Quotes come off only if the pair encloses the whole name and inner quotes are doubled. "a"b"
  // and "dbo"."t" therefore come back unchanged, and so does the empty pair "", while [a]]b]
  // becomes a]b. Brackets count as quotes for SQL Server but not for DBMS_NONE.
  struct Case {
    EDbmsKind eKind;
    const char16_t *pszName, *pszExpected;
  } aCases[] = {
      {DBMS_SQLSERVER, u"\"ab\"", u"ab"},
      {DBMS_SQLSERVER, u"\"a\"\"b\"", u"a\"b"},
      {DBMS_SQLSERVER, u"\"ab\"c", u"\"ab\"c"},
      {DBMS_SQLSERVER, u"\"a\"b\"", u"\"a\"b\""},
      {DBMS_SQLSERVER, u"ab", u"ab"},
      {DBMS_SQLSERVER, u"[My Table]", u"My Table"},
      {DBMS_SQLSERVER, u"[a]]b]", u"a]b"},
      {DBMS_SQLSERVER, u"\"dbo\".\"t\"", u"\"dbo\".\"t\""},
      {DBMS_SQLSERVER, u"\"\"", u"\"\""},
      {DBMS_SQLSERVER, u"\"", u"\""},
      {DBMS_NONE, u"[t]", u"[t]"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszName));
    // Starts with old text, because a name that is not unquoted must still be copied to the
    // output.
    CTString sOut(u"stale");
    Cnx(c.eKind).UnquoteIdentifier(c.pszName, sOut);
    EXPECT_EQ(Str(sOut), c.pszExpected);
  }
}

TEST_F(CnxDialect, SplitDottedNameSkipsQuotedDots) {
  // At most two dots split the name: one gives owner and table, two add the catalog, and later
  // dots stay in the table, so a.b.c.d ends with c.d. A doubled quote does not close the quoted
  // part, so the dot in "a"".b" is passed over. The blank after "dbo.t " is dropped.
  struct Case {
    const char16_t *pszName, *pszCatalog, *pszOwner, *pszTable;
  } aCases[] = {
      {u"t", u"", u"", u"t"},
      {u"dbo.t ", u"", u"dbo", u"t"},
      {u"a.b.c.d", u"a", u"b", u"c.d"},
      {u"dbo.\"a.b\"", u"", u"dbo", u"\"a.b\""},
      {u"[c].[o.x].[n]", u"[c]", u"[o.x]", u"[n]"},
      {u"db..t", u"db", u"", u"t"},
      {u"\"a\"\".b\".t", u"", u"\"a\"\".b\"", u"t"},
      {u"", u"", u"", u""},
  };
  CTestCnx &cnx = Cnx(DBMS_SQLSERVER);
  for (const Case &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszName));
    // The three outputs start filled to prove that missing parts are emptied, not left over.
    CTString sCatalog(u"x"), sOwner(u"x"), sName(u"x");
    cnx.SplitDottedName(sCatalog, sOwner, sName, c.pszName);
    EXPECT_EQ(Str(sCatalog), c.pszCatalog);
    EXPECT_EQ(Str(sOwner), c.pszOwner);
    EXPECT_EQ(Str(sName), c.pszTable);
  }
}

TEST_F(CnxDialect, SplitOwnerName) {
  // A default owner that is not empty is used as given and the name is not split at all, so x.y
  // stays whole under dbo. Otherwise the first dot outside quotes decides: x.y.z gives x and y.z,
  // unlike SplitDottedName, which would split it into three.
  struct Case {
    const char16_t *pszDefault, *pszName, *pszOwner, *pszTable;
  } aCases[] = {
      {u"dbo", u"x.y", u"dbo", u"x.y"},
      {u"", u"x.y", u"x", u"y"},
      {nullptr, u"x.y.z", u"x", u"y.z"},
      {u"", u"\"a.b\".c", u"\"a.b\"", u"c"},
      {u"", u"[a.b]", u"", u"[a.b]"},
      {u"", u"t", u"", u"t"},
      // An empty name leaves the name as it was (a default owner is still taken).
      {u"", u"", u"", u"before"},
      {u"dbo", nullptr, u"dbo", u"before"},
  };
  CTestCnx &cnx = Cnx(DBMS_SQLSERVER);
  for (const Case &c : aCases) {
    SCOPED_TRACE(Narrow(Str(c.pszName)));
    CTString sOwner, sName(u"before");
    EXPECT_TRUE(cnx.SplitOwnerName(c.pszDefault, c.pszName, sOwner, sName));
    EXPECT_EQ(Str(sOwner), c.pszOwner);
    EXPECT_EQ(Str(sName), c.pszTable);
  }
}

TEST_F(CnxDialect, LimitsAndTypeNamesPerCode) {
  // A length of -1 means the dialect states no limit, and INT32_MAX leaves the ORDER BY items
  // practically unbounded. The MySQL rows differ only in the server version: major 3 gets LONGBLOB
  // for long text, major 4 LONGTEXT.
  struct Case {
    EDbmsKind eKind;
    int32_t nServerMajor;
    int32_t nVarchar, nNVarchar, nOrderBy;
    const char16_t *pszVarchar, *pszNVarchar, *pszLong, *pszLongN;
    bool bSubquery;
  } aCases[] = {
      {DBMS_NONE, -1, -1, -1, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", false},
      {DBMS_ORACLE, 9, 4000, 2000, INT32_MAX, u"VARCHAR2", u"NVARCHAR2", u"CLOB", u"NCLOB", true},
      {DBMS_SQLSERVER, 16, 8000, 4000, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", true},
      {DBMS_KIND3, -1, -1, -1, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", false},
      {DBMS_KIND4, -1, -1, -1, 31, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", true},
      {DBMS_MYSQL, 3, 255, 255, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"LONGBLOB", u"LONGBLOB", false},
      {DBMS_MYSQL, 4, 255, 255, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"LONGTEXT", u"LONGTEXT CHARACTER SET ucs2",
       false},
      {DBMS_KIND6, -1, -1, -1, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", false},
      {DBMS_DB2, -1, -1, -1, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", true},
      {DBMS_KIND8, -1, -1, -1, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", false},
      {DBMS_KIND9, -1, -1, -1, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", true},
      {DBMS_KIND10, -1, -1, -1, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", false},
      {DBMS_KIND11, -1, -1, -1, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", false},
      {DBMS_KIND12, -1, -1, -1, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", true},
      {DBMS_SQLITE, -1, -1, -1, INT32_MAX, u"VARCHAR", u"NVARCHAR", u"CLOB", u"NCLOB", true},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(static_cast<int>(c.eKind));
    CTestCnx &cnx = Cnx(c.eKind);
    // Set in every row, since the connection is shared and the MySQL type names depend on it.
    cnx.SetServerMajor(c.nServerMajor);
    EXPECT_EQ(cnx.nGetMaxVarcharLength(), c.nVarchar);
    EXPECT_EQ(cnx.nGetMaxNVarcharLength(), c.nNVarchar);
    EXPECT_EQ(cnx.nGetMaxOrderByItems(), c.nOrderBy);
    EXPECT_EQ(Str(cnx.pszGetVarcharTypeName()), c.pszVarchar);
    EXPECT_EQ(Str(cnx.pszGetNVarcharTypeName()), c.pszNVarchar);
    EXPECT_EQ(Str(cnx.pszGetLongTextTypeName()), c.pszLong);
    EXPECT_EQ(Str(cnx.pszGetLongNTextTypeName()), c.pszLongN);
    EXPECT_EQ(cnx.bSupportsSubquery(), c.bSubquery);
    EXPECT_EQ(cnx.bIsSQLServer(), c.eKind == DBMS_SQLSERVER);
  }
}

TEST_F(CnxDialect, ServerVersionNumbers) {
  // Parts are read one by one between dots, and text without a leading number counts as 0: " 8
  // .x7.3b" gives 8, 0 and 3. A fourth part is ignored. Empty text leaves the major version at -1,
  // which means unknown.
  struct Case {
    const char16_t *pszText;
    int32_t nMajor, nMinor, nBuild;
  } aCases[] = {
      {u"11.00.2100", 11, 0, 2100},
      {u"10.50.1600.1", 10, 50, 1600},
      {u"9", 9, 0, 0},
      {u"", -1, 0, 0},
      {u"abc.5", 0, 5, 0},
      {u" 8 .x7.3b", 8, 0, 3},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszText));
    // Rebuilds the connection for each row, since parts missing from the text keep their old
    // numbers: after "10.50.1600.1", the text "9" would still show 50 and 1600. The order keeps
    // the calls paired with those the test framework makes around the test.
    TearDown();
    SetUp();
    m_pCnx->SetServerVersionText(c.pszText);
    // Parsing reports success even for empty or non-numeric text, so the result does not show
    // whether a version was found.
    EXPECT_TRUE(m_pCnx->bParseServerVersion());
    EXPECT_EQ(m_pCnx->nGetServerMajor(), c.nMajor);
    EXPECT_EQ(m_pCnx->nGetServerMinor(), c.nMinor);
    EXPECT_EQ(m_pCnx->nGetServerBuild(), c.nBuild);
  }
  // Parts that are missing leave the numbers as they were.
  int32_t nMajor = 1, nMinor = 2, nBuild = 3;
  // The static form works on the caller's own variables, so they need a starting value: "7.8" has
  // no third part and the build stays 3.
  EXPECT_TRUE(CCnx::ParseVersionNumbers(u"7.8", nMajor, nMinor, nBuild));
  EXPECT_EQ(nMajor, 7);
  EXPECT_EQ(nMinor, 8);
  EXPECT_EQ(nBuild, 3);
}

}  // namespace
}  // namespace rurir
