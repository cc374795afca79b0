// Translation of the test host's parsed queries into a dialect: select list
// with aliases and the star, tables with aliases and record locks, WHERE with
// constants becoming parameters and an extra filter, select aliases
// substituted, joins and self-joins, GROUP BY on aliases, ORDER BY kept and
// reversed (with COLLATE), fixed tests for dates, time columns compared as
// text, function names and arguments per dialect, UPDATE and INSERT lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/StatementText.h"
#include "support/DialectCnxTest.h"
#include "support/FaultSweep.h"
#include "support/ParsedQuery.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "support/TranslatedJoin.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// Each test builds a parse by hand: the query text, its tables, the ranges of its clauses, and
// items or expression nodes inside those ranges. The translator rewrites what is described and
// copies the rest, so a test that gives no kTokenTable clause expects FROM t unquoted, while one
// that gives it expects FROM [t]. The helpers are public because free functions such as
// nSweepTranslation call them on the fixture.
class StatementTranslateTest : public TDialectCnxTest<> {
 public:
  // UTF-16 storage is the starting point for the tests; the LIKE test sets other code pages, since
  // the type of a pattern's value depends on it.
  void SetUp() override {
    TDialectCnxTest::SetUp();
    m_pCnx->SetStorageCodePage(kCodePageUtf16);
  }
  // The text is tied to the fixture's connection, so tests choose the dialect with Dialect()
  // before they call this.
  RefPtr<CStatementText> NewText() { return RefPtr<CStatementText>(new CStatementText(m_pCnx.get())); }
  // The translated text (parameters as markers in the text), or "<failed>".
  std::u16string Translate(CParsed &parsed, CStatementText *pText = nullptr, CStatementText *pFilter = nullptr,
                           CErrorStatus *pStatus = nullptr) {
    // Holds the text when the caller passes none. The returned string is copied from the text's
    // buffer before this reference is released, so the result does not depend on it.
    RefPtr<CStatementText> own;
    if (pText == nullptr) {
      own = NewText();
      pText = own.get();
    }
    // The description lives just for this call, yet callers go on reading the text and its
    // parameters afterwards, so a translated text must not need its description any more.
    RefPtr<CQueryDesc> desc(CQueryDesc::pCreate(parsed.query().get(), nullptr, false));
    CErrorStatus status;
    // A caller that passes pStatus expects the failure and checks the status itself; without it a
    // failure is reported here with its message. A description that could not be created also ends
    // as "<failed>", but with an empty status.
    if (!desc || !pText->bSetRawText(desc.get(), pFilter, 0, nullptr, pStatus ? pStatus : &status)) {
      if (!pStatus) ADD_FAILURE() << Narrow(ReportOf(status));
      return u"<failed>";
    }
    return pText->pszGetText();
  }
  // The statement with parameter values written in place of the markers, which lets a test compare
  // constants as readable text. A null result is recorded as a failure and turned into "<failed>",
  // because a string must not be built from a null pointer.
  static std::u16string Expanded(CStatementText &text) {
    CErrorStatus status;
    const char16_t *psz = text.pszGetExpandedText(&status);
    EXPECT_NE(psz, nullptr) << Narrow(ReportOf(status));
    // EXPECT_NE does not stop the function, so null has to be handled once more here.
    return psz ? psz : u"<failed>";
  }

  CTestDriverServices m_services;
};

TEST_F(StatementTranslateTest, SelectListAliasesAndTableAliasesPerDialect) {
  struct Case {
    EDbmsKind eKind;
    const char16_t *pszExpected;
  };
  // The aliases are unquoted and then quoted again for the dialect: "q""r" stands for q"r and
  // becomes [q"r] in brackets, while [s]]t] stands for s]t, which keeps its doubled bracket in
  // brackets but needs no doubling in double quotes. Oracle writes plain names bare and still
  // quotes these aliases.
  const Case aCases[] = {
      {DBMS_SQLSERVER, u"SELECT [a].[x] AS [q\"r], [a].[y] AS [s]]t] FROM [tab] AS [a]"},
      {DBMS_NONE, u"SELECT \"a\".\"x\" AS \"q\"\"r\", \"a\".\"y\" AS \"s]t\" FROM \"tab\" AS \"a\""},
      // The dialect refuses AS before a table alias.
      {DBMS_ORACLE, u"SELECT a.x AS \"q\"\"r\", a.y AS \"s]t\" FROM tab a"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    CParsed q(u"SELECT a.x AS \"q\"\"r\", a.y AS [s]]t] FROM tab AS a");
    q.Table(u"tab", u"a");
    q.Clause(kTokenSelectList, u"a.x AS \"q\"\"r\", a.y AS [s]]t]").Clause(kTokenTable, u"tab AS a");
    // The item covers a.x alone and carries no alias, so the alias in the result has to come from
    // the clause text that follows the item.
    q.Item(kTokenSelectList, u"a.x", u"a", u"x");
    q.Item(kTokenSelectList, u"a.y", u"a", u"y");
    EXPECT_EQ(Narrow(Translate(q)), Narrow(c.pszExpected)) << c.eKind;
  }
}

// Dialect 1 drops a table alias that repeats the dotted name written for the
// table (the name comes from the table's description); other aliases stay.
TEST_F(StatementTranslateTest, DialectOneDropsAnAliasEqualToTheDottedTableName) {
  struct Case {
    EDbmsKind eKind;
    const char16_t *pszTable;
    const char16_t *pszAlias;
    const char16_t *pszExpected;
  };
  // Two things must hold for the alias to go: the dialect and a dot in the name. With tab AS tab
  // the alias repeats the name but has no dot, so it is written. SQL Server keeps the alias and
  // quotes it as one name, [sch.tab], whereas the table name is quoted part by part.
  const Case aCases[] = {
      {DBMS_ORACLE, u"sch.tab", u"sch.tab", u"SELECT x FROM sch.tab"},
      {DBMS_ORACLE, u"sch.tab", u"s", u"SELECT x FROM sch.tab s"},
      {DBMS_ORACLE, u"tab", u"tab", u"SELECT x FROM tab tab"},
      {DBMS_SQLSERVER, u"sch.tab", u"sch.tab", u"SELECT x FROM [sch].[tab] AS [sch.tab]"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    // Declared before the parse that refers to it, so it is destroyed after it.
    HostTable table(c.pszTable, {{u"x", 2}});
    const std::u16string sFrom = std::u16string(c.pszTable) + u" AS " + c.pszAlias;
    const std::u16string sText = u"SELECT x FROM " + sFrom;
    CParsed q(sText.c_str());
    // The name is left empty here so that the one written can come from nowhere but the
    // description.
    q.Table(u"", c.pszAlias, table.p);
    q.Clause(kTokenTable, sFrom.c_str());
    EXPECT_EQ(Narrow(Translate(q)), Narrow(c.pszExpected)) << c.eKind << " " << Narrow(c.pszAlias);
  }
}

// The star is replaced by the columns registered on the query, in their order and each qualified
// by its table. The extra text follows after a comma, and the lower-case keywords of the source
// are kept as they were.
TEST_F(StatementTranslateTest, ALoneStarBecomesTheColumnsFollowedByTheExtraSelectText) {
  CParsed q(u"select * from tab");
  abi::IHostQueryTable *pTable = q.Table(u"tab", nullptr);
  q.query().Column(pTable, u"x");
  q.query().Column(pTable, u"y");
  q.Clause(kTokenSelectList, u"*").Clause(kTokenTable, u"tab");
  RefPtr<CStatementText> text = NewText();
  // Has to be added before the translation, which writes it at the end of the select list.
  text->AppendExtraSelect(u"COUNT(*)");
  EXPECT_EQ(Narrow(Translate(q, text.get())), "select [tab].[x],[tab].[y],COUNT(*) from [tab]");
}

// The lock comes after the alias where there is one and after the table name otherwise. The WHERE
// has no clause entry here, so a.x=1 is copied unquoted.
TEST_F(StatementTranslateTest, TheRecordLockFollowsEachTableOfASelect) {
  m_pCnx->SetRecordLock(u"WITH (UPDLOCK)");
  CParsed q(u"SELECT x FROM t1 AS a, t2 WHERE a.x=1");
  q.Table(u"t1", u"a");
  q.Table(u"t2", nullptr);
  // One clause entry for each table, in the order of the text; the comma between the two ranges is
  // copied.
  q.Clause(kTokenTable, u"t1 AS a").Clause(kTokenTable, u"t2");
  EXPECT_EQ(Narrow(Translate(q)), "SELECT x FROM [t1] AS [a] WITH (UPDLOCK), [t2] WITH (UPDLOCK) WHERE a.x=1");
}

TEST_F(StatementTranslateTest, WhereConstantsBecomeParametersAndAFilterIsJoinedByAnd) {
  CTypedValue five;
  five.SetInt4(5);
  struct Case {
    const char16_t *pszText;
    bool bWhere;
    const char16_t *pszExpected;
  };
  // An existing condition is put in parentheses before AND and the filter, so that an OR inside it
  // could not bind wrongly. Without a condition the filter gets its own WHERE, placed before ORDER
  // BY or, when there is none, at the end of the statement.
  const Case aCases[] = {
      {u"SELECT x FROM t WHERE x = 5 ORDER BY x", true, u"SELECT x FROM t WHERE ([t].[x] = 5 ) AND (y = 2) ORDER BY x"},
      {u"SELECT x FROM t ORDER BY x", false, u"SELECT x FROM t WHERE y = 2 ORDER BY x"},
      {u"SELECT x FROM t", false, u"SELECT x FROM t WHERE y = 2"},
  };
  for (const Case &c : aCases) {
    CParsed q(c.pszText);
    q.Table(u"t", nullptr);
    if (c.bWhere) {
      q.Clause(kTokenWhere, u"WHERE x = 5");
      // The last argument of Col counts occurrences of the text from zero: in "SELECT x FROM t
      // WHERE x = 5" number 0 is the selected x and number 1 the compared one. A wrong count would
      // make the translator replace another piece of the statement.
      q.Root(kTokenWhere, 0, q.Op(abi::kNodeEqual, u"x = 5", {q.Col(u"x", u"", u"x", 1), q.Const(u"5", &five)}));
    }
    // The clause entry tells the translator where ORDER BY starts, which is the point before which
    // a new WHERE has to be inserted.
    if (std::u16string_view(c.pszText).find(u"ORDER") != std::u16string_view::npos) {
      q.Clause(kTokenOrderBy, u"ORDER BY x");
    }
    RefPtr<CStatementText> filter = NewText();
    // The filter is plain text without parameters, so it adds nothing to the parameter count
    // checked below.
    filter->AppendText(u"y = 2");
    RefPtr<CStatementText> text = NewText();
    Translate(q, text.get(), filter.get());
    EXPECT_EQ(Narrow(Expanded(*text)), Narrow(c.pszExpected));
    // The constant is a parameter, not text.
    EXPECT_EQ(text->nGetParamCount(), c.bWhere ? 1 : 0);
    if (c.bWhere) {
      EXPECT_EQ(text->pGetParam(0)->nGetFlags() & kParamQueryConstant, kParamQueryConstant);
    }
  }
}

// The parentheses keep the meaning of the alias. With a = 1, (a+1)*2 is 4 and passes the test > 3,
// while a+1*2 would be 3 and fail it.
TEST_F(StatementTranslateTest, ASelectAliasInWhereIsSubstitutedInParentheses) {
  CTypedValue three;
  three.SetInt4(3);
  CParsed q(u"SELECT a+1 AS s FROM t WHERE s*2 > 3");
  q.Table(u"t", nullptr);
  // Gives the select item s both its text and its expression tree. The tree is what replaces s in
  // the WHERE, with a qualified as [t].[a]; the select list itself has no clause entry and is
  // copied.
  q.query().Computed(u"s", u"a+1", q.Op(40, u"a+1", {q.Col(u"a", u"", u"a")}));
  q.Clause(kTokenWhere, u"WHERE s*2 > 3");
  // The operands of a node are rewritten and the text between them is kept, which is how one code,
  // 40, can serve for a+1 here and for an AND in SubQueryParse.
  q.Root(kTokenWhere, 0,
         q.Op(abi::kNodeGreater, u"s*2 > 3", {q.Op(41, u"s*2", {q.Col(u"s", u"", u"s", 1)}), q.Const(u"3", &three)}));
  RefPtr<CStatementText> text = NewText();
  Translate(q, text.get());
  EXPECT_EQ(Narrow(Expanded(*text)), "SELECT a+1 AS s FROM t WHERE ([t].[a]+1)*2 > 3");
}

// Both failures are expected, so each passes its own status to Translate and checks the error id
// as well as a part of the report.
TEST_F(StatementTranslateTest, AnAliasThatRefersToItsOwnItemAndAnUnsupportedNodeFail) {
  {
    CParsed q(u"SELECT s+1 AS s FROM t");
    q.Table(u"t", nullptr);
    // The expression of s contains s again. Replacing the alias by its expression would bring the
    // alias back each time, so the translation has to stop with kErrorSelfAlias.
    q.query().Computed(u"s", u"s+1", q.Op(40, u"s+1", {q.Col(u"s", u"", u"s")}));
    q.Clause(kTokenSelectList, u"s+1 AS s");
    q.Item(kTokenSelectList, u"s+1", u"", u"", u"s", 1);
    CErrorStatus status;
    EXPECT_EQ(Translate(q, nullptr, nullptr, &status), u"<failed>");
    EXPECT_EQ(status.nGetErrorId(), kErrorSelfAlias);
    EXPECT_NE(ReportOf(status).find(u"=10.1"), std::u16string::npos) << Narrow(ReportOf(status));
  }
  {
    CParsed q(u"SELECT x FROM t WHERE x IN (1)");
    q.Table(u"t", nullptr);
    q.Clause(kTokenWhere, u"WHERE x IN (1)");
    // The node has no operands and a code the translator refuses, so the whole translation fails
    // and does not copy the text of the IN unchanged.
    q.Root(kTokenWhere, 0, q.Op(abi::kNodeUnsupported, u"x IN (1)", {}));
    CErrorStatus status;
    EXPECT_EQ(Translate(q, nullptr, nullptr, &status), u"<failed>");
    EXPECT_EQ(status.nGetErrorId(), kErrorUnsupportedNode);
    // The report names the database product of the connection, here the fixture's starting
    // dialect, as no Dialect() call comes before.
    EXPECT_NE(ReportOf(status).find(u"SQL Server"), std::u16string::npos) << Narrow(ReportOf(status));
  }
}

// An outer query with a correlated sub-query and constants on both sides:
// "x IN (SELECT y FROM u AS v WHERE v.y > 5 AND v.g = t.g) AND x < 9".
struct SubQueryParse {
  // Builds the inner parse first, because the outer one takes a pointer to the inner query. The
  // constants are set before the nodes that point at them.
  SubQueryParse()
      : sub(u"SELECT y FROM u AS v WHERE v.y > 5 AND v.g = t.g"),
        q(u"SELECT x FROM t WHERE x IN (SELECT y FROM u AS v WHERE v.y > 5 AND v.g = t.g) AND x < 9 ORDER BY x") {
    five.SetInt4(5);
    nine.SetInt4(9);
    sub.Table(u"u", u"v");
    sub.Clause(kTokenTable, u"u AS v").Clause(kTokenWhere, u"WHERE v.y > 5 AND v.g = t.g");
    // The inner query registers u alone, so t.g refers to a table of the outer query. It must
    // still come out qualified, as [t].[g], or the correlation would be lost.
    sub.Root(kTokenWhere, 0,
             sub.Op(40, u"v.y > 5 AND v.g = t.g",
                    {sub.Op(abi::kNodeGreater, u"v.y > 5", {sub.Col(u"v.y", u"v", u"y"), sub.Const(u"5", &five)}),
                     sub.Op(abi::kNodeEqual, u"v.g = t.g", {sub.Col(u"v.g", u"v", u"g"), sub.Col(u"t.g", u"t", u"g")})}));
    q.Table(u"t", nullptr);
    q.Clause(kTokenTable, u"t").Clause(kTokenWhere, u"WHERE x IN (SELECT y FROM u AS v WHERE v.y > 5 AND v.g = t.g) AND x < 9");
    abi::IHostExpressionNode *pSub = pNewHostNode(abi::kNodeSubQuery);
    // The range runs from SELECT y to the end of t.g and leaves out the parentheses, which are
    // therefore copied from the outer text around the translated sub-query.
    SetHostNodeRange(pSub, q.At(u"SELECT y"), q.End(u"t.g"));
    SetHostNodeSubQuery(pSub, sub.query().get());
    // The outer x occurs three times: in the select list, before IN and before < 9. The last two
    // are the ones with nodes, hence the counts 1 and 2. The code for IN differs from
    // kNodeUnsupported itself, so its text is kept and its operands are translated.
    q.Root(kTokenWhere, 0,
           q.Op(40, u"x IN (SELECT y FROM u AS v WHERE v.y > 5 AND v.g = t.g) AND x < 9",
                {q.Op(abi::kNodeUnsupported + 1000, u"x IN (SELECT y FROM u AS v WHERE v.y > 5 AND v.g = t.g)",
                      {q.Col(u"x", u"", u"x", 1), pSub}),
                 q.Op(abi::kNodeLess, u"x < 9", {q.Col(u"x", u"", u"x", 2), q.Const(u"9", &nine)})}));
  }
  // The order matters. Members are destroyed in reverse, so q goes before sub, whose query it
  // points to, and both go before the values their constant nodes were given by address.
  CTypedValue five, nine;
  CParsed sub;
  CParsed q;
};

// A sub-query node: its query is translated in place (tables, aliases,
// constants as parameters in text order) and the outer translation goes on
// where it left off.
TEST_F(StatementTranslateTest, SubQueriesAreTranslatedInPlaceAndTheOuterQueryGoesOn) {
  struct Case {
    EDbmsKind eKind;
    const char16_t *pszExpected;
  };
  const Case aCases[] = {
      {DBMS_SQLSERVER,
       u"SELECT x FROM [t] WHERE [t].[x] IN (SELECT y FROM [u] AS [v] WHERE [v].[y] > 5 AND [v].[g] = [t].[g]) "
       u"AND [t].[x] < 9 ORDER BY x"},
      {DBMS_ORACLE,
       u"SELECT x FROM t WHERE t.x IN (SELECT y FROM u v WHERE v.y > 5 AND v.g = t.g) AND t.x < 9 ORDER BY x"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    SubQueryParse parse;
    RefPtr<CStatementText> text = NewText();
    Translate(parse.q, text.get());
    EXPECT_EQ(Narrow(Expanded(*text)), Narrow(c.pszExpected)) << c.eKind;
    // Both constants are parameters, in the order of the text.
    ASSERT_EQ(text->nGetParamCount(), 2) << c.eKind;
    // Parameter 0 is the inner 5 and parameter 1 the outer 9. Values are matched to markers by
    // position, so an order other than that of the text would swap them.
    EXPECT_LT(text->pGetParam(0)->nGetTextPosition(), text->pGetParam(1)->nGetTextPosition());
  }
}

// Under allocation faults a translation (sub-query, parameters, an extra
// filter) either writes the whole statement or fails leaving the text and
// its parameters as they were.
template <class Faults>
long nSweepTranslation(StatementTranslateTest &t) {
  SubQueryParse parse;
  // Description and filter are built once, before faults are armed, and used by each run; a
  // translation, even a failed one, must therefore leave both as it found them.
  RefPtr<CQueryDesc> desc(CQueryDesc::pCreate(parse.q.query().get(), nullptr, false));
  EXPECT_TRUE(desc);
  // Zero runs also fails the caller's check on the count, so the sweep cannot pass unnoticed
  // without having run.
  if (!desc) return 0;
  RefPtr<CStatementText> filter = t.NewText();
  filter->AppendText(u"z = 2");
  std::u16string sGood;
  {
    // Scoped so that the reference text is released before the sweep starts.
    RefPtr<CStatementText> text = t.NewText();
    EXPECT_TRUE(text->bSetRawText(desc.get(), filter.get(), 0, nullptr, nullptr));
    sGood = t.Expanded(*text);
  }
  const long nRuns = nSweepFaults<Faults>([&](TFaultRun<Faults> &run) {
    // A new text for each run, created outside the armed part, so that a fault hits the
    // translation and not the set-up, and so that "as it was" means empty.
    RefPtr<CStatementText> text = t.NewText();
    CErrorStatus status;
    // A failed run has three duties: a filled status, no text, and no parameters. A parameter left
    // behind without its marker would shift the values of the next statement built in the same
    // text.
    if (!run.Armed([&] { return text->bSetRawText(desc.get(), filter.get(), 0, nullptr, &status); })) {
      EXPECT_FALSE(status.bIsEmpty());
      EXPECT_EQ(Narrow(text->pszGetText()), "") << "nothing half-built";
      EXPECT_EQ(text->nGetParamCount(), 0);
      return false;
    }
    // A run that reports success must have written the complete statement; an allocation failure
    // that was swallowed would show here as a difference from the reference.
    EXPECT_EQ(Narrow(t.Expanded(*text)), Narrow(sGood));
    return true;
  });
  return nRuns;
}

TEST_F(StatementTranslateTest, ATranslationFailedUnderAllocationFaultsLeavesNothingHalfBuiltAndLeaksNothing) {
  EXPECT_GT(nSweepTranslation<ModuleAllocationFaults>(*this), 1);
  // Host blocks: every run (each failing all of them) gives back what it took.
  EXPECT_GE(nSweepTranslation<HostBlockFaults>(*this), 1);
}

// Two failures that look alike from outside are told apart by the place in the report: =10.13 when
// the node has no query attached, =10.7 when the inner query is there but holds an unsupported
// node.
TEST_F(StatementTranslateTest, ASubQueryWithoutItsQueryOrThatCannotBeTranslatedFails) {
  struct Case {
    bool bWithQuery;
    const char16_t *pszPlace;
  };
  const Case aCases[] = {{false, u"=10.13"}, {true, u"=10.7"}};
  for (const Case &c : aCases) {
    CParsed sub(u"SELECT y FROM u WHERE y IN (1)");
    sub.Table(u"u", nullptr);
    sub.Clause(kTokenWhere, u"WHERE y IN (1)");
    sub.Root(kTokenWhere, 0, sub.Op(abi::kNodeUnsupported, u"y IN (1)", {}));
    CParsed q(u"SELECT x FROM t WHERE x = (SELECT y FROM u WHERE y IN (1))");
    q.Table(u"t", nullptr);
    q.Clause(kTokenWhere, u"WHERE x = (SELECT y FROM u WHERE y IN (1))");
    abi::IHostExpressionNode *pSub = pNewHostNode(abi::kNodeSubQuery);
    // The node's range is set in both cases, so the missing query is the one difference between
    // them.
    SetHostNodeRange(pSub, q.At(u"SELECT y"), q.End(u"IN (1)"));
    if (c.bWithQuery) SetHostNodeSubQuery(pSub, sub.query().get());
    q.Root(kTokenWhere, 0, q.Op(abi::kNodeEqual, u"x = (SELECT y FROM u WHERE y IN (1))", {q.Col(u"x", u"", u"x", 1), pSub}));
    CErrorStatus status;
    EXPECT_EQ(Translate(q, nullptr, nullptr, &status), u"<failed>");
    EXPECT_NE(ReportOf(status).find(c.pszPlace), std::u16string::npos) << Narrow(ReportOf(status));
  }
}

// The same table is joined to itself, so its name cannot tell the two sides apart and each column
// has to be written with the alias p or m. Oracle again gets no AS before the alias.
TEST_F(StatementTranslateTest, JoinsAndSelfJoinsAreQualifiedByTheirAliases) {
  struct Case {
    EDbmsKind eKind;
    const char16_t *pszExpected;
  };
  const Case aCases[] = {
      {DBMS_SQLSERVER, u"SELECT p.n FROM [emp] AS [p] JOIN [emp] AS [m] ON [p].[boss] = [m].[id](+)"},
      {DBMS_ORACLE, u"SELECT p.n FROM emp p JOIN emp m ON p.boss = m.id(+)"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    CParsed q(u"SELECT p.n FROM emp AS p JOIN emp AS m ON p.boss = m.id");
    q.Table(u"emp", u"p");
    q.Table(u"emp", u"m");
    // The join clause covers the condition alone; JOIN and ON lie between the ranges and are
    // copied.
    q.Clause(kTokenTable, u"emp AS p").Clause(kTokenTable, u"emp AS m").Clause(kTokenJoin, u"p.boss = m.id");
    abi::IHostExpressionNode *pOuter = q.Col(u"m.id", u"m", u"id");
    // The mark on the column node is what makes the translator write (+) after m.id; the source
    // text does not contain it.
    SetHostNodeMarks(pOuter, true, 0);
    q.Root(kTokenJoin, 0, q.Op(abi::kNodeEqual, u"p.boss = m.id", {q.Col(u"p.boss", u"p", u"boss"), pOuter}));
    EXPECT_EQ(Narrow(Translate(q)), Narrow(c.pszExpected)) << c.eKind;
  }
}

// GROUP BY s becomes the expression behind s, [t].[a]+1. No parentheses are added here, unlike in
// a WHERE, because the item stands alone between commas. COUNT(*) has no item and is copied.
TEST_F(StatementTranslateTest, GroupByOnAliasesWritesTheSelectItems) {
  CParsed q(u"SELECT a+1 AS s, t.b, COUNT(*) FROM t GROUP BY s, b, t.c");
  q.Table(u"t", nullptr);
  q.query().Computed(u"s", u"a+1", q.Op(40, u"a+1", {q.Col(u"a", u"", u"a")}));
  q.Clause(kTokenSelectList, u"a+1 AS s, t.b, COUNT(*)").Clause(kTokenGroupBy, u"GROUP BY s, b, t.c");
  q.Item(kTokenSelectList, u"a+1", u"", u"", u"s", 1);
  q.Item(kTokenSelectList, u"t.b", u"t", u"b");
  // Named s with no table, the item can be resolved through the computed select item of that name.
  // The final 1 picks the second s in the text, the one after GROUP BY.
  q.Item(kTokenGroupBy, u"s", u"", u"s", u"", 0, 1);
  // The text says b, but the item names table t, so the result is qualified. Number 1 skips the b
  // inside t.b.
  q.Item(kTokenGroupBy, u"b", u"t", u"b", u"", 0, 1);
  q.Item(kTokenGroupBy, u"t.c", u"t", u"c");
  EXPECT_EQ(Narrow(Translate(q)), "SELECT [t].[a]+1 AS [s], [t].[b], COUNT(*) FROM t GROUP BY [t].[a]+1, [t].[b], [t].[c]");
}

TEST_F(StatementTranslateTest, OrderByKeptOrReversedAroundCollateClauses) {
  struct Case {
    bool bReverse;
    const char16_t *pszExpected;
  };
  // Reversing turns DESC into ASC and the other way round, and an item without a direction counts
  // as ascending, so w becomes [w] DESC. The direction goes after COLLATE, where the grammar wants
  // it. Without reversal a missing direction stays missing.
  const Case aCases[] = {
      {false, u"SELECT x FROM t ORDER BY [x] COLLATE Latin1_CI, [y] DESC, [z] ASC, [w]"},
      {true, u"SELECT x FROM t ORDER BY [x] COLLATE Latin1_CI DESC, [y] ASC, [z] DESC, [w] DESC"},
  };
  for (const Case &c : aCases) {
    CParsed q(u"SELECT x FROM t ORDER BY x COLLATE Latin1_CI, y DESC, z ASC, w");
    q.Table(u"t", nullptr);
    q.Clause(kTokenOrderBy, u"ORDER BY x COLLATE Latin1_CI, y DESC, z ASC, w");
    // The items cover the bare names; COLLATE and the direction are not part of them and have to
    // be read from the clause text that follows.
    q.Item(kTokenOrderBy, u"x", u"", u"x", u"", 0, 1);
    q.Item(kTokenOrderBy, u"y", u"", u"y");
    q.Item(kTokenOrderBy, u"z", u"", u"z");
    q.Item(kTokenOrderBy, u"w", u"", u"w");
    RefPtr<CStatementText> text = NewText();
    // Must be set before the translation, since the direction is written along with each item.
    text->SetReverseOrder(c.bReverse);
    EXPECT_EQ(Narrow(Translate(q, text.get())), Narrow(c.pszExpected));
  }
  // A reversed item already written DESC COLLATE order: the direction after.
  CParsed q(u"SELECT x FROM t ORDER BY x COLLATE c DESC");
  // The direction has to be found behind the collation name and replaced there: adding a second
  // one would give "COLLATE c DESC ASC".
  q.Table(u"t", nullptr);
  q.Clause(kTokenOrderBy, u"ORDER BY x COLLATE c DESC");
  q.Item(kTokenOrderBy, u"x", u"", u"x", u"", 0, 1);
  RefPtr<CStatementText> text = NewText();
  text->SetReverseOrder(true);
  EXPECT_EQ(Narrow(Translate(q, text.get())), "SELECT x FROM t ORDER BY [x] COLLATE c ASC");
}

// A computed item is written as its position in the select list: a+1 is the first item, so it
// becomes 1, while the plain column k is written by name. Both directions are reversed, k from the
// implied ascending to DESC and a+1 from DESC to ASC.
TEST_F(StatementTranslateTest, OrderByExpressionsGoByOrdinalAndTheRowIdColumnEndsTheOrderUniquely) {
  CParsed q(u"SELECT a+1 AS s, k FROM t ORDER BY k, a+1 DESC");
  abi::IHostQueryTable *pTable = q.Table(u"t", nullptr);
  q.query().Computed(u"s", u"a+1", q.Op(40, u"a+1", {q.Col(u"a", u"", u"a")}));
  q.query().Column(pTable, u"k");
  // Sort items are indexes from zero into the columns registered above, in ORDER BY order: k is
  // column 1 and s is column 0. The ordinal written into the statement counts from one.
  q.query().SortItem(1);
  q.query().SortItem(0);
  q.Clause(kTokenOrderBy, u"ORDER BY k, a+1 DESC");
  q.Item(kTokenOrderBy, u"k", u"t", u"k", u"", 0, 1);
  // Carries the alias s and the ordinal 1; the final 1 picks the a+1 after ORDER BY and not the
  // one in the select list.
  q.Item(kTokenOrderBy, u"a+1", u"", u"", u"s", 1, 1);
  RefPtr<CStatementText> text = NewText();
  text->SetReverseOrder(true);
  EXPECT_EQ(Narrow(Translate(q, text.get())), "SELECT a+1 AS s, k FROM t ORDER BY [t].[k] DESC,  1  ASC");
  // The first sort column of a one-table query identifies its rows.
  EXPECT_TRUE(text->bOrderEndsOnUniqueColumn());
}

TEST_F(StatementTranslateTest, HavingQualifiesByAliasExceptOnTheDialectThatWantsTheTableName) {
  struct Case {
    EDbmsKind eKind;
    const char16_t *pszQualified;
  };
  // MySQL gets the table's name in HAVING although the table has an alias; SQL Server gets the
  // alias. The rest of the statement has no clause entries and is copied.
  const Case aCases[] = {{DBMS_SQLSERVER, u"[a].[x]"}, {DBMS_MYSQL, u"\"tab\".\"x\""}};
  CTypedValue one;
  one.SetInt4(1);
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    CParsed q(u"SELECT a.x FROM tab a GROUP BY a.x HAVING a.x > 1");
    q.Table(u"tab", u"a");
    q.Clause(kTokenHaving, u"HAVING a.x > 1");
    // a.x occurs in the select list, in GROUP BY and in HAVING, so number 2 is the one to
    // translate.
    q.Root(kTokenHaving, 0, q.Op(abi::kNodeGreater, u"a.x > 1", {q.Col(u"a.x", u"a", u"x", 2), q.Const(u"1", &one)}));
    RefPtr<CStatementText> text = NewText();
    Translate(q, text.get());
    EXPECT_EQ(Narrow(Expanded(*text)),
              "SELECT a.x FROM tab a GROUP BY a.x HAVING " + Narrow(c.pszQualified) + " > 1") << c.eKind;
  }
}

TEST_F(StatementTranslateTest, ADateComparedWithAnEmptyOrZeroValueIsAFixedTest) {
  HostTable table(u"t", {{u"d", 14}});
  CTypedValue empty;
  empty.SetText(u"");
  CTypedValue zero;
  zero.SetDate(u"00000000");
  struct Case {
    int32_t nCode;
    const CTypedValue *pValue;
    bool bConstantFirst;
    EDbmsKind eKind;
    const char16_t *pszTest;
  };
  // An empty date is taken as null and as the lowest value. Equal and less-or-equal can then match
  // empty dates alone, not-equal and greater match the filled ones, less matches nothing (0=1) and
  // greater-or-equal matches everything (1=1). A null value pointer counts as empty too.
  const Case aCases[] = {
      {abi::kNodeEqual, &empty, false, DBMS_SQLSERVER, u"[t].[d] IS NULL "},
      {abi::kNodeLessEqual, nullptr, false, DBMS_SQLSERVER, u"[t].[d] IS NULL "},
      {abi::kNodeNotEqual, &empty, false, DBMS_SQLSERVER, u"[t].[d] IS NOT NULL "},
      {abi::kNodeGreater, &zero, false, DBMS_SQLSERVER, u"[t].[d] IS NOT NULL "},
      {abi::kNodeLess, &zero, false, DBMS_SQLSERVER, u"0=1 "},
      {abi::kNodeGreaterEqual, &empty, false, DBMS_SQLSERVER, u"1=1 "},
      // The constant on the left: the operator mirrored ('' < d is d > '').
      {abi::kNodeLess, &empty, true, DBMS_SQLSERVER, u"[t].[d] IS NOT NULL "},
      {abi::kNodeGreaterEqual, &empty, true, DBMS_SQLSERVER, u"[t].[d] IS NULL "},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    // The question mark stands where an operator would be. The operator comes from the node's
    // code, and the whole comparison is replaced, so the mark must not appear in the result.
    CParsed q(c.bConstantFirst ? u"SELECT d FROM t WHERE '' ? d" : u"SELECT d FROM t WHERE d ? ''");
    q.Table(u"t", nullptr, table.p);
    q.Clause(kTokenWhere, c.bConstantFirst ? u"WHERE '' ? d" : u"WHERE d ? ''");
    abi::IHostExpressionNode *pColumn = q.Col(u"d", u"", u"d", 1);
    abi::IHostExpressionNode *pConstant = q.Const(u"''", c.pValue);
    // The operand order follows the text. The translator has to see which side the constant is on,
    // or '' >= d would be taken for d >= '' and give 1=1 where IS NULL is right.
    q.Root(kTokenWhere, 0,
           q.Op(c.nCode, c.bConstantFirst ? u"'' ? d" : u"d ? ''",
                c.bConstantFirst ? std::vector{pConstant, pColumn} : std::vector{pColumn, pConstant}));
    EXPECT_EQ(Narrow(Translate(q)), "SELECT d FROM t WHERE " + Narrow(c.pszTest)) << c.nCode;
  }
  // The zero date is a date like any other for the default forms.
  Dialect(DBMS_NONE);
  CParsed q(u"SELECT d FROM t WHERE d > '0'");
  q.Table(u"t", nullptr, table.p);
  q.Clause(kTokenWhere, u"WHERE d > '0'");
  q.Root(kTokenWhere, 0, q.Op(abi::kNodeGreater, u"d > '0'", {q.Col(u"d", u"", u"d", 1), q.Const(u"'0'", &zero)}));
  RefPtr<CStatementText> text = NewText();
  Translate(q, text.get());
  // One parameter shows that the comparison was kept and not replaced by a fixed test.
  EXPECT_EQ(text->nGetParamCount(), 1);
}

// "SELECT tm FROM t WHERE tm >= '12:30:00'" over a time column of the size,
// the constant the host's time of those digits, translated into text.
std::u16string TranslateTimeComparison(StatementTranslateTest &t, CStatementText &text, int32_t nSize,
                                       const char16_t *pszDigits) {
  HostTable table(u"t", {{u"tm", 11}}, nSize);
  CTypedValue time;
  time.SetTime(pszDigits);
  CParsed q(u"SELECT tm FROM t WHERE tm >= '12:30:00'");
  q.Table(u"t", nullptr, table.p);
  q.Clause(kTokenWhere, u"WHERE tm >= '12:30:00'");
  q.Root(kTokenWhere, 0,
         q.Op(abi::kNodeGreaterEqual, u"tm >= '12:30:00'", {q.Col(u"tm", u"", u"tm", 1), q.Const(u"'12:30:00'", &time)}));
  return t.Translate(q, &text);
}

// The column is wrapped in an expression that turns it into digits, and the value must follow it
// as text. A time literal, starting with {t, would compare two different forms.
TEST_F(StatementTranslateTest, ATimeColumnIsComparedAsTextWithATextValue) {
  RefPtr<CStatementText> text = NewText();
  // Size 7 means six digits, so the time passes through at its full length.
  const std::u16string sText = TranslateTimeComparison(*this, *text, 7, u"123000");
  EXPECT_NE(sText.find(u"REPLACE("), std::u16string::npos) << Narrow(sText);
  ASSERT_EQ(text->nGetParamCount(), 1);
  const int nType = text->pGetParam(0)->pGetValueBuffer()->GetHeldValue().nGetType();
  EXPECT_EQ(nType, kHostText);
  const std::u16string sExpanded = Expanded(*text);
  EXPECT_NE(sExpanded.find(u"'123000"), std::u16string::npos) << Narrow(sExpanded);
  EXPECT_EQ(sExpanded.find(u"{t"), std::u16string::npos) << Narrow(sExpanded);
}

// The time column's text has size - 1 digits (HHMM to HHMMSSCCC): the
// host's time, six or nine digits, is cut or padded with zeros to as many,
// else "=" never matches and the other comparisons go wrong at the boundary.
TEST_F(StatementTranslateTest, ATimeComparedAsTextTakesAsManyDigitsAsTheColumnsText) {
  struct Case {
    int32_t nSize;
    const char16_t *pszHost;
    const char16_t *pszCompared;
  };
  // Size 5 leaves four digits, so 123000500 is cut to 1230. Size 8 needs seven, so 123000 is
  // padded to 1230000, and size 10 needs nine, giving 123000000. Where the lengths already agree,
  // as with size 7 and 123000, nothing changes.
  const Case aCases[] = {
      {5, u"123000500", u"1230"},    {6, u"123000", u"12300"},        {7, u"123000500", u"123000"},
      {7, u"123000", u"123000"},     {8, u"123000", u"1230000"},      {10, u"123000", u"123000000"},
      {10, u"123000500", u"123000500"},
  };
  for (const Case &c : aCases) {
    RefPtr<CStatementText> text = NewText();
    TranslateTimeComparison(*this, *text, c.nSize, c.pszHost);
    ASSERT_EQ(text->nGetParamCount(), 1) << c.nSize;
    const CTypedValue &held = text->pGetParam(0)->pGetValueBuffer()->GetHeldValue();
    EXPECT_EQ(held.nGetType(), kHostText) << c.nSize;
    // The held value is read back directly, without the quotes and spacing of the expanded
    // statement, so the digit count is compared exactly.
    CSharedString compared;
    held.nGetAsText(compared);
    EXPECT_EQ(Narrow(compared.pszGet()), Narrow(c.pszCompared)) << c.nSize << " " << Narrow(c.pszHost);
  }
}

TEST_F(StatementTranslateTest, LikeConstantsAreTypedByDialectAndStorageAndMarkedAsPatterns) {
  HostTable table(u"t", {{u"n", 2}, {u"w", 29}, {u"d", 14}});
  CTypedValue pattern;
  pattern.SetTextZNarrow("ab%");
  struct Case {
    EDbmsKind eKind;
    int32_t nMajor;
    int32_t nStorage;
    const char16_t *pszColumn;
    int nType;        // the parameter's value type
    bool bPattern;    // a LIKE pattern with the node's escape
  };
  // The constant starts as narrow text. With UTF-16 storage SQL Server gets it as kHostText, with
  // UTF-8 storage it stays narrow, and Oracle at server version 9 keeps it narrow even with UTF-16
  // storage. The date column's value becomes kHostText but is not marked as a pattern.
  const Case aCases[] = {
      {DBMS_SQLSERVER, 12, kCodePageUtf16, u"n", kHostText, true},
      {DBMS_SQLSERVER, 12, kCodePageUtf8, u"w", kHostTextZNarrow, true},
      {DBMS_ORACLE, 9, kCodePageUtf16, u"n", kHostTextZNarrow, true},
      // A date column is written as its text expression; the value stays.
      {DBMS_SQLSERVER, 12, kCodePageUtf16, u"d", kHostText, false},
  };
  for (const Case &c : aCases) {
    // Dialect, server version and code page are all set again for each case, so that no case
    // depends on the one before it.
    Dialect(c.eKind);
    m_pCnx->SetServerMajor(c.nMajor);
    m_pCnx->SetStorageCodePage(c.nStorage);
    const std::u16string sText = u"SELECT x FROM t WHERE " + std::u16string(c.pszColumn) + u" LIKE 'ab%'";
    CParsed q(sText.c_str());
    q.Table(u"t", nullptr, table.p);
    q.Clause(kTokenWhere, (u"WHERE " + std::u16string(c.pszColumn) + u" LIKE 'ab%'").c_str());
    abi::IHostExpressionNode *pLike = q.Op(abi::kNodeLike, (std::u16string(c.pszColumn) + u" LIKE 'ab%'").c_str(),
                                           {q.Col(c.pszColumn, u"", c.pszColumn), q.Const(u"'ab%'", &pattern)});
    // The escape character travels on the LIKE node and not in the text; it must reach the
    // parameter, which is checked below for the marked patterns.
    SetHostNodeMarks(pLike, false, u'!');
    q.Root(kTokenWhere, 0, pLike);
    RefPtr<CStatementText> text = NewText();
    const std::u16string sOut = Translate(q, text.get());
    ASSERT_EQ(text->nGetParamCount(), 1) << Narrow(sOut);
    CStatementParam *pParam = text->pGetParam(0);
    EXPECT_EQ(pParam->pGetValueBuffer()->GetHeldValue().nGetType(), c.nType) << c.eKind << Narrow(c.pszColumn);
    EXPECT_EQ((pParam->nGetFlags() & kParamLikePattern) != 0, c.bPattern) << Narrow(c.pszColumn);
    if (c.bPattern) {
      EXPECT_EQ(pParam->chGetEscape(), u'!');
    }
    // The text must contain a conversion exactly when the column is d: missing on the date it
    // would be an error, and present on a text column too.
    EXPECT_EQ(sOut.find(u"REPLACE(") != std::u16string::npos || sOut.find(u"CONVERT(") != std::u16string::npos,
              *c.pszColumn == u'd')
        << Narrow(sOut);
  }
}

TEST_F(StatementTranslateTest, FunctionNamesAndArgumentsFollowTheDialect) {
  struct Case {
    EDbmsKind eKind;
    int32_t nCode;
    const char16_t *pszExpected;
  };
  // The node's code decides, not the name in the query, which is LENGTHX in each case. Where the
  // dialect has another name for the code it is replaced, as LEN for 54 on SQL Server; otherwise
  // LENGTHX stays. Some forms also change the arguments: 42 on Oracle gets a start position of 1,
  // and 52 puts LEADING FROM before the column.
  const Case aCases[] = {
      {DBMS_SQLSERVER, 54, u"SELECT x FROM t WHERE LEN([t].[x]) = 0"},
      {DBMS_ORACLE, 54, u"SELECT x FROM t WHERE LENGTHX(t.x) = 0"},
      {DBMS_KIND4, 54, u"SELECT x FROM t WHERE CHAR_LENGTH(\"t\".\"x\") = 0"},
      {DBMS_ORACLE, 55, u"SELECT x FROM t WHERE LENGTH(t.x) = 0"},
      {DBMS_ORACLE, 42, u"SELECT x FROM t WHERE SUBSTR(t.x,1) = 0"},
      {DBMS_SQLSERVER, 42, u"SELECT x FROM t WHERE LENGTHX([t].[x]) = 0"},
      {DBMS_KIND11, 52, u"SELECT x FROM t WHERE TRIM(LEADING FROM \"t\".\"x\") = 0"},
  };
  CTypedValue zero;
  zero.SetInt4(0);
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    CParsed q(u"SELECT x FROM t WHERE LENGTHX(x) = 0");
    q.Table(u"t", nullptr);
    q.Clause(kTokenWhere, u"WHERE LENGTHX(x) = 0");
    q.Root(kTokenWhere, 0,
           q.Op(abi::kNodeEqual, u"LENGTHX(x) = 0",
                {q.Op(c.nCode, u"LENGTHX(x)", {q.Col(u"x", u"", u"x", 1)}), q.Const(u"0", &zero)}));
    RefPtr<CStatementText> text = NewText();
    Translate(q, text.get());
    EXPECT_EQ(Narrow(Expanded(*text)), Narrow(c.pszExpected)) << c.eKind << " " << c.nCode;
  }
  // Two arguments: the last-characters function (43) writes its count
  // where the dialect wants it; a plain number is written as text.
  struct TwoCase {
    EDbmsKind eKind;
    const char16_t *pszCount;
    const char16_t *pszExpected;
  };
  // On Oracle the start is counted back from the end and limited by the length: for 'ab' and a
  // count of 3, LEAST(2,3) is 2, so the start is -2 and both characters are returned. A negative
  // count must give a length of 0: for the number -2 the 0 is written at once, for the column k it
  // is left to GREATEST(0, t.k).
  const TwoCase aTwo[] = {
      {DBMS_ORACLE, u"3", u"SELECT x FROM t WHERE SUBSTR(t.x,-LEAST(LENGTH(t.x),3),3) = 0"},
      {DBMS_ORACLE, u"-2", u"SELECT x FROM t WHERE SUBSTR(t.x,-LEAST(LENGTH(t.x),-2),0) = 0"},
      {DBMS_ORACLE, u"k", u"SELECT x FROM t WHERE SUBSTR(t.x,-LEAST(LENGTH(t.x),t.k), GREATEST(0, t.k)) = 0"},
      {DBMS_KIND6, u"k", u"SELECT x FROM t WHERE SUBSTRING(\"t\".\"x\",-(\"t\".\"k\")) = 0"},
      {DBMS_SQLSERVER, u"3", u"SELECT x FROM t WHERE RIGHTX([t].[x], 3 ) = 0"},
  };
  // Outside the loop because the constant node is given its address; it is set again for each case
  // that uses a number.
  CTypedValue count;
  for (const TwoCase &c : aTwo) {
    Dialect(c.eKind);
    const std::u16string sCall = u"RIGHTX(x, " + std::u16string(c.pszCount) + u")";
    const std::u16string sText = u"SELECT x FROM t WHERE " + sCall + u" = 0";
    CParsed q(sText.c_str());
    q.Table(u"t", nullptr);
    q.Clause(kTokenWhere, (u"WHERE " + sCall + u" = 0").c_str());
    abi::IHostExpressionNode *pCount;
    // A count of k is a column and cannot be worked out during translation; the others are
    // constants.
    if (c.pszCount[0] == u'k') {
      pCount = q.Col(u"k", u"", u"k");
    } else {
      // The value has to agree with the digits in pszCount, so a new number in the table needs a
      // change here as well.
      count.SetInt4(c.pszCount[0] == u'-' ? -2 : 3);
      pCount = q.Const(c.pszCount, &count);
    }
    q.Root(kTokenWhere, 0,
           q.Op(abi::kNodeEqual, (sCall + u" = 0").c_str(),
                {q.Op(43, sCall.c_str(), {q.Col(u"x", u"", u"x", 1), pCount}), q.Const(u"0", &zero)}));
    RefPtr<CStatementText> text = NewText();
    Translate(q, text.get());
    EXPECT_EQ(Narrow(Expanded(*text)), Narrow(c.pszExpected)) << c.eKind << " " << Narrow(c.pszCount);
  }
}

TEST_F(StatementTranslateTest, UpdateAssignmentsAndInsertValues) {
  CTypedValue seven;
  seven.SetInt4(7);
  struct Case {
    EDbmsKind eKind;
    const char16_t *pszExpected;
  };
  // On SQLite the column being assigned is written without its table, while a column on the
  // right-hand side is still qualified. The clause covers the assignments alone, so UPDATE t SET
  // and the WHERE are copied.
  const Case aCases[] = {
      {DBMS_SQLSERVER, u"UPDATE t SET [t].[a]= 7 , [t].[b]=[t].[c] WHERE t.a=1"},
      {DBMS_SQLITE, u"UPDATE t SET \"a\"= 7 , \"b\"=\"t\".\"c\" WHERE t.a=1"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    CParsed q(u"UPDATE t SET a = 7, b = c WHERE t.a=1", abi::kHostQueryUpdate);
    abi::IHostQueryTable *pTable = q.Table(u"t", nullptr);
    abi::IHostQueryColumn *pA = q.query().Column(pTable, u"a");
    abi::IHostQueryColumn *pB = q.query().Column(pTable, u"b");
    q.Clause(kTokenTarget, u"a = 7, b = c");
    // Each assignment pairs a target column with the node of its value, and they are written in
    // the order they were added, which has to be that of the text.
    q.query().Assignment(pA, q.Const(u"7", &seven));
    q.query().Assignment(pB, q.Col(u"c", u"", u"c"));
    RefPtr<CStatementText> text = NewText();
    Translate(q, text.get());
    EXPECT_EQ(Narrow(Expanded(*text)), Narrow(c.pszExpected)) << c.eKind;
  }
  // Runs in the dialect the loop ended with, SQLite, hence the double quotes around t and c.
  // Reordering the cases above would change what is expected here.
  CParsed q(u"INSERT INTO t (a, b) VALUES (7, t.c)", abi::kHostQueryInsert);
  abi::IHostQueryTable *pTable = q.Table(u"t", nullptr);
  abi::IHostQueryColumn *pC = q.query().Column(pTable, u"c");
  q.Clause(kTokenValues, u"7, t.c");
  // A value comes either as a node without a column, like this constant, or as a column without a
  // node, like t.c below. The constant becomes the one parameter; the column is written as a name.
  q.query().Value(nullptr, q.Const(u"7", &seven));
  q.query().Value(pC, nullptr);
  RefPtr<CStatementText> text = NewText();
  Translate(q, text.get());
  EXPECT_EQ(Narrow(Expanded(*text)), "INSERT INTO t (a, b) VALUES ( 7 ,\"t\".\"c\")");
  EXPECT_EQ(text->nGetParamCount(), 1);
}


// A self-join through aliases filtered on a time column: the translation's
// join and WHERE conditions, read by the in-memory evaluator, select the
// pairs the time's digits give, in the translated order.
TEST_F(StatementTranslateTest, ASelfJoinFilteredOnATimeColumnSelectsThePairsOfItsDigitsInOrder) {
  const std::vector<Row> rows = JoinTable();
  // Brackets, and the double quotes the SQL Server connection itself writes.
  for (const char16_t *pszQuotes : {u"[]", u"\"\""}) {
    const std::u16string sOpen(1, pszQuotes[0]), sClose(1, pszQuotes[1]);
    // Set before the text is created and translated, so that each pass writes the quotes the
    // expected head is built with.
    m_pCnx->SetQuoteStrings(sOpen.c_str(), sClose.c_str());
    auto q = [&](const char16_t *pszName) { return sOpen + pszName + sClose; };
    const std::u16string sHead = u"SELECT " + q(u"p") + u"." + q(u"id") + u", " + q(u"m") + u"." + q(u"id") +
                                 u" FROM " + q(u"sch") + u"." + q(u"E") + u" AS " + q(u"p") + u" JOIN " + q(u"sch") +
                                 u"." + q(u"E") + u" AS " + q(u"m") + u" ON " + q(u"p") + u"." + q(u"boss") +
                                 u" = " + q(u"m") + u"." + q(u"id") + u" WHERE ";
    for (const JoinCase &c : JoinCases()) {
      CTranslatedJoin join(u"sch.E", c);
      RefPtr<CStatementText> text = NewText();
      const std::u16string sText = join.Translated(*text);
      SCOPED_TRACE(Narrow(sText));
      // Taking the prefix cannot fail when the text is shorter than the head, as with "<failed>";
      // the comparison then shows the whole text.
      EXPECT_EQ(Narrow(sText.substr(0, sHead.size())), Narrow(sHead));
      // The evaluator reads the translated text itself, so a condition that is quoted or converted
      // wrongly shows up as wrong pairs.
      EXPECT_EQ(join.Evaluated(sText, rows), c.expected);
    }
  }
}

}  // namespace
}  // namespace rurir::testing
