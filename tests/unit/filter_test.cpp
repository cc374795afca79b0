// Filter condition trees and range filters over composite keys: leaves of
// each kind with NULL-first forms, booleans, prefix searches, partial dates
// and the zero date; folding of constants with the parameters it drops; the
// item flag map; continuation trees and key ranges over 2- and 3-part keys
// checked by evaluating the rendered conditions over an in-memory table;
// switching, applying, failed builds, the same-filter test and its holder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/Filter.h"
#include "sqlaccess/FilterNode.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/RecordCache.h"
#include "sqlaccess/StatementText.h"
#include "support/DialectCnxTest.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/KeyRangeEvaluator.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

CTypedValue Text(const char16_t *psz) {
  CTypedValue v;
  v.SetText(psz);
  return v;
}
// The value is written as the integer 0 first and marked NULL second, so this differs from Int(0).
// The leaf tests depend on that difference: "< NULL" must fold to 0=1, while an ordinary zero is a
// value that is compared.
CTypedValue NullInt() {
  CTypedValue v;
  v.SetInt4(0);
  v.SetNull();
  return v;
}
CTypedValue Bool(bool b) {
  CTypedValue v;
  v.SetBoolean(b ? 1 : 0);
  return v;
}
CTypedValue Date(const char16_t *psz) {
  CTypedValue v;
  v.SetDate(psz);
  return v;
}
CTypedValue Time(const char16_t *psz) {
  CTypedValue v;
  v.SetTime(psz);
  return v;
}

// Fixture with one table, a record built on it and a filter owner built on the record. Tests make
// trees by hand from Leaf, Node and Const, or let a CFilter build them, and then compare the text,
// the folded constant and the parameter count that Render returns.
class FilterTest : public TDialectCnxTest<> {
 protected:
  void SetUp() override {
    TDialectCnxTest::SetUp();
    m_pCnx->SetStorageCodePage(kCodePageUtf16);
    // Column n carries the unique key, which makes it the record's identifying column in the last
    // test, and e is the one column with a descending key. Columns a, b, c and e serve as parts of
    // the composite keys added below.
    m_table = MakeLaidOutTable({{u"n", kColInt32, 4, kKeyUnique},
                                {u"t", kColText, 10},
                                {u"w", kColWideText, 10},
                                {u"f", kColBoolean, 1},
                                {u"d", kColDate, 8},
                                {u"tm", kColTime, 7},
                                {u"dt", kColDateTime, 17},
                                {u"a", kColInt32, 4},
                                {u"b", kColInt32, 4},
                                {u"c", kColText, 10},
                                {u"e", kColInt32, 4, kKeyDescending}});
    AddCompositeKey(*m_table, u"kab", {u"a", u"b"}, kKeyComposite | kKeyDuplicates);
    AddCompositeKey(*m_table, u"kabc", {u"a", u"b", u"c"}, kKeyComposite | kKeyDuplicates);
    AddCompositeKey(*m_table, u"keb", {u"e", u"b"}, kKeyComposite | kKeyDuplicates);
    // Despite its name this key consists of a, e and c. Its descending part e sits in the middle,
    // whereas in keb the descending part comes first, so the two keys exercise the reversed
    // comparison at different depths.
    AddCompositeKey(*m_table, u"kaeb", {u"a", u"e", u"c"}, kKeyComposite | kKeyDuplicates);
    m_record.reset(new CRecord(&m_recordOwner));
    CErrorStatus status;
    ASSERT_TRUE(m_record->bBuild(m_table.get(), nullptr, nullptr, &status)) << Narrow(ReportOf(status));
    m_owner.reset(new CTestFilterOwner(m_record.get()));
  }
  // Releases run in the reverse order of SetUp: the owner was given the raw record pointer and the
  // record the raw table pointer, so each object goes before the one it was built on. The base
  // class, set up first, is torn down last.
  void TearDown() override {
    m_owner.reset();
    m_record.reset();
    m_table.reset();
    TDialectCnxTest::TearDown();
  }
  // An unknown name marks the test as failed but still returns null, because the fatal ASSERT
  // macros cannot be used in a function that returns a value. The caller therefore carries on with
  // a null item.
  CItemValueBase *Item(const char16_t *psz) {
    CItemValueBase *p = m_record->pFindItem(psz);
    EXPECT_NE(p, nullptr) << Narrow(psz);
    return p;
  }
  FilterNodePtr Leaf(int32_t nKind, const char16_t *pszItem, const CTypedValue &value, int32_t nFlags = 0) {
    return FilterNodePtr(pNewLeafNode(nKind, Item(pszItem), &value, nFlags, nullptr));
  }
  // Children go in as raw pointers, and callers often pass temporaries that are gone once the tree
  // expression ends. The trees therefore rely on the combining node holding its own references to
  // its children.
  static FilterNodePtr Node(int32_t nKind, const FilterNodePtr &l, const FilterNodePtr &r = nullptr) {
    return FilterNodePtr(pNewCombiningNode(nKind, l.get(), r.get(), 0, nullptr));
  }
  // A constant is a combining node without children, so Node is called with null for both sides.
  // Used with kFilterTrue and kFilterFalse, it gives the trees below something to fold.
  static FilterNodePtr Const(int32_t nKind) { return Node(nKind, nullptr); }
  RefPtr<CStatementText> NewText() { return RefPtr<CStatementText>(new CStatementText(m_pCnx.get())); }
  static std::u16string Expanded(CStatementText &text) {
    CErrorStatus status;
    const char16_t *psz = text.pszGetExpandedText(&status);
    EXPECT_NE(psz, nullptr) << Narrow(ReportOf(status));
    // A failed expansion yields a visible placeholder instead of a null pointer, so the comparison
    // in the caller fails with a readable text and nothing is built from null.
    return psz ? psz : u"<failed>";
  }
  struct Rendered {
    std::u16string sText;
    int32_t nConstant;
    int nParams;
  };
  // Each call renders into a new statement text, so the parameter count belongs to this tree
  // alone. The constant starts at -1, which no case expecting 0 would accept, so a renderer that
  // left the output unwritten would be noticed.
  Rendered Render(CFilterNode *pTree) {
    RefPtr<CStatementText> text = NewText();
    int32_t nConstant = -1;
    CErrorStatus status;
    EXPECT_TRUE(bRenderTree(pTree, *text, 0, nullptr, nConstant, &status)) << Narrow(ReportOf(status));
    return {Expanded(*text), nConstant, text->nGetParamCount()};
  }

  // Leaves of one flag word and the texts they render.
  struct LeafCase {
    const char *pszName;
    int32_t nKind;
    const char16_t *pszItem;
    CTypedValue value;
    const char16_t *pszExpected;
  };
  // The array size is deduced, so a test can pass its table as it stands and add rows without
  // keeping a count. The flag word applies to the whole table, which is why the cases have no
  // flags of their own.
  template <size_t N>
  void ExpectLeaves(const LeafCase (&aCases)[N], int32_t nFlags) {
    for (const LeafCase &c : aCases) {
      SCOPED_TRACE(c.pszName);
      FilterNodePtr leaf = Leaf(c.nKind, c.pszItem, c.value, nFlags);
      EXPECT_EQ(Narrow(Render(leaf.get()).sText), Narrow(c.pszExpected));
    }
  }

  CTestDriverServices m_services;
  RefPtr<CTableDesc> m_table;
  CPlainRecordOwner m_recordOwner;
  RecordPtr m_record;
  RefPtr<CTestFilterOwner> m_owner;
};

// ---- Leaves ----

TEST_F(FilterTest, LeavesRenderTheirKindWithNullFirstFormsAndNullAwareLowerSides) {
  struct Case {
    const char *pszName;
    int32_t nKind;
    const char16_t *pszItem;
    CTypedValue value;
    int32_t nFlags;
    const char16_t *pszExpected;
    // Is 0 when a real condition was written, and kFilterTrue or kFilterFalse when the leaf
    // folded. It is checked beside the text because a parent node has to know that a side is
    // constant in order to drop it.
    int32_t nConstant;
  };
  // The NULL rows sort before every value, and the NULL operands follow from that. Nothing lies
  // below NULL, so "<" folds to 0=1; every row lies at or after it, so ">=" folds to 1=1; and ">"
  // leaves exactly the rows with a value. For a real value, "n< 10" alone would be unknown for a
  // NULL row and lose it, hence the added IS NULL. The empty prefix folds to 1=1 because LIKE '%'
  // would also lose the NULL rows.
  const Case aCases[] = {
      {"equal", kFilterEqual, u"n", Int(10), 0, u"n= 10", 0},
      {"greater", kFilterGreater, u"n", Int(10), 0, u"n> 10", 0},
      {"greater or equal", kFilterGreaterEqual, u"n", Int(10), 0, u"n>= 10", 0},
      {"not equal", kFilterNotEqual, u"n", Int(10), 0, u"n<> 10", 0},
      {"less lets the NULL rows in (they sort first)", kFilterLess, u"n", Int(10), 0, u"(n< 10 OR n IS NULL)", 0},
      {"less or equal too", kFilterLessEqual, u"n", Int(10), 0, u"(n<= 10 OR n IS NULL)", 0},
      {"an upper bound keeps the NULL rows before it", kFilterLess, u"n", Int(10), kNodeUpperBound,
       u"(n< 10 OR n IS NULL)", 0},
      {"a lower bound leaves them out", kFilterGreater, u"n", Int(10), kNodeLowerBound, u"n> 10", 0},
      {"a lower bound at zero takes NULL", kFilterGreaterEqual, u"n", Int(0), kNodeLowerBound,
       u"(n>= 0 OR n IS NULL)", 0},
      {"= NULL is IS NULL", kFilterEqual, u"n", NullInt(), 0, u"n IS NULL", 0},
      {"<> NULL is IS NOT NULL", kFilterNotEqual, u"n", NullInt(), 0, u"n IS NOT NULL", 0},
      {"> NULL: every value", kFilterGreater, u"n", NullInt(), 0, u"n IS NOT NULL", 0},
      {"< NULL: nothing", kFilterLess, u"n", NullInt(), 0, u"0=1", kFilterFalse},
      {">= NULL: everything", kFilterGreaterEqual, u"n", NullInt(), 0, u"1=1", kFilterTrue},
      {"IS NULL", kFilterIsNull, u"n", Int(3), 0, u"n IS NULL", 0},
      {"IS NOT NULL", kFilterIsNotNull, u"n", Int(3), 0, u"n IS NOT NULL", 0},
      {"a text >= empty: every row", kFilterGreaterEqual, u"t", Text(u""), 0, u"1=1", kFilterTrue},
      {"a text <= the highest character: every row", kFilterLessEqual, u"w", Text(u"\xFFFF" u"a"), 0, u"1=1",
       kFilterTrue},
      {"a text = empty", kFilterEqual, u"t", Text(u""), 0, u"t=''", 0},
      {"a prefix search for nothing lets every row pass", kFilterEqual, u"t", Text(u""), kNodeAskPrefix, u"1=1",
       kFilterTrue},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    FilterNodePtr leaf = Leaf(c.nKind, c.pszItem, c.value, c.nFlags);
    const Rendered r = Render(leaf.get());
    EXPECT_EQ(Narrow(r.sText), Narrow(c.pszExpected));
    EXPECT_EQ(r.nConstant, c.nConstant);
  }
}

TEST_F(FilterTest, BooleansFoldAgainstTrueAndFalseAndABackwardReadKeepsTheNullRows) {
  struct Case {
    const char *pszName;
    int32_t nKind;
    bool bValue;
    const char16_t *pszExpected;
  };
  // With the order NULL, false, true, each comparison reduces to a short list of values. Below
  // true lie false and NULL, and since "f<> 1" is unknown for a NULL row, IS NULL has to be added.
  // Above false lies only true, and there "f<> 0" is enough because it already leaves the NULL
  // rows out.
  const Case aCases[] = {
      {"> true: nothing", kFilterGreater, true, u"0=1"},
      {"< true: false and the NULL rows", kFilterLess, true, u"(f<> 1 OR f IS NULL)"},
      {">= true: = true", kFilterGreaterEqual, true, u"f= 1"},
      {"<= true: every row", kFilterLessEqual, true, u"1=1"},
      {"> false: <> false", kFilterGreater, false, u"f<> 0"},
      {"< false: only the NULL rows", kFilterLess, false, u"f IS NULL"},
      {">= false: every row", kFilterGreaterEqual, false, u"1=1"},
      {"<= false: = false and the NULL rows", kFilterLessEqual, false, u"(f= 0 OR f IS NULL)"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    FilterNodePtr leaf = Leaf(c.nKind, u"f", Bool(c.bValue));
    EXPECT_EQ(Narrow(Render(leaf.get()).sText), Narrow(c.pszExpected));
  }
}

TEST_F(FilterTest, PrefixSearchesEscapeTheValueForLikeAndOnlyTextItemsSearch) {
  const LeafCase aCases[] = {
      {"a plain prefix", kFilterEqual, u"t", Text(u"ab"), u"t LIKE 'ab%'"},
      {"a quote", kFilterEqual, u"t", Text(u"o'b"), u"t LIKE 'o''b%'"},
      {"a bracket", kFilterEqual, u"w", Text(u"[x"), u"w LIKE N'[[]x%'"},
      {"a percent", kFilterEqual, u"t", Text(u"5%"), u"t LIKE '5\\%%' ESCAPE '\\'"},
      {"an escaped quote", kFilterEqual, u"t", Text(u"\\'"), u"t LIKE '\\\\''%' ESCAPE '\\'"},
      {"a trailing backslash", kFilterEqual, u"t", Text(u"a\\"), u"t LIKE 'a\\\\%' ESCAPE '\\'"},
      {"<> is NOT LIKE", kFilterNotEqual, u"t", Text(u"ab"), u"t NOT LIKE 'ab%'"},
      {"a number is compared", kFilterEqual, u"n", Int(4), u"n= 4"},
  };
  ExpectLeaves(aCases, kNodeAskPrefix);
  // Without the asking bit, bit 0 alone makes no search.
  FilterNodePtr plain = Leaf(kFilterEqual, u"t", Text(u"ab"), kNodePrefix);
  EXPECT_EQ(Narrow(Render(plain.get()).sText), "t= 'ab'");
}

TEST_F(FilterTest, PartialDatesAndTimesBecomeRangesAndTheirComplement) {
  // A partial value becomes a half-open range from its first moment up to the first moment of the
  // next unit, so the length of a month never matters: 202402 runs from February 1 to before March
  // 1, and 202412 carries over into January 2025. The complement joins the outer sides with OR
  // and, unlike a plain "<", has no IS NULL arm. Time columns are compared as six digits, so hour
  // 12 spans 120000 to 130000 and the value 123000000 is cut to 123000.
  const LeafCase aCases[] = {
      {"a month", kFilterEqual, u"d", Text(u"202402"), u"d>= {d '2024-02-01'} AND d< {d '2024-03-01'}"},
      {"a year", kFilterEqual, u"d", Text(u"2024"), u"d>= {d '2024-01-01'} AND d< {d '2025-01-01'}"},
      {"the rows outside a month", kFilterNotEqual, u"d", Text(u"202412"),
       u"(d< {d '2024-12-01'} OR d>= {d '2025-01-01'} )"},
      {"a whole date is compared", kFilterEqual, u"d", Date(u"20240215"), u"d= {d '2024-02-15'}"},
      // A time column is compared as its digits: the value is text of the
      // same digits, not a time literal.
      {"an hour", kFilterEqual, u"tm", Text(u"12"),
       u"REPLACE(CONVERT(varchar(8),tm,108),':','')>= N'120000' AND "
       u"REPLACE(CONVERT(varchar(8),tm,108),':','')< N'130000'"},
      {"a time", kFilterGreater, u"tm", Time(u"123000000"), u"REPLACE(CONVERT(varchar(8),tm,108),':','')> N'123000'"},
      {"a partial date-time", kFilterEqual, u"dt", Text(u"2024021510"),
       u"dt>= {ts '2024-02-15 10:00:00.000'} AND dt< {ts '2024-02-15 11:00:00.000'}"},
      {"the last year has no next value: the lower bound alone", kFilterEqual, u"d", Text(u"9999"),
       u"d>= {d '9999-01-01'}"},
  };
  ExpectLeaves(aCases, kNodeAskPrefix);
}

// A tree, what it renders, the constant it folds to and its parameters.
struct TreeCase {
  const char *pszName;
  FilterNodePtr tree;
  const char16_t *pszExpected;
  int32_t nConstant;
  // Parameters that must remain in the statement after folding. A count that is too high means a
  // dropped side left its parameter behind, with no marker in the text to go with it.
  int nParams;
};

TEST_F(FilterTest, ConstantsFoldAwayWithTheParametersTheirSidesWrote) {
  // Each leaf made here compares n with a real value and so brings one parameter. The expected
  // parameter count of a case is thus the number of these leaves that survive folding.
  auto n = [&](int32_t nKind, int32_t v) { return Leaf(nKind, u"n", Int(v)); };
  // A constant side either disappears or decides the whole node. "n= 1 AND true" keeps the leaf
  // and its one parameter, while "n= 1 AND false" must end as 0=1 with none, although the leaf by
  // itself would have written text and a parameter. Parentheses follow what is left: an OR below
  // an AND gets them, but once its false side is folded away a single comparison remains and they
  // must go as well.
  const TreeCase aCases[] = {
      {"AND with true is the other side", Node(kFilterAnd, n(kFilterEqual, 1), Const(kFilterTrue)), u"n= 1", 0, 1},
      {"true AND the other side", Node(kFilterAnd, Const(kFilterTrue), n(kFilterEqual, 1)), u"n= 1", 0, 1},
      {"AND with false is false", Node(kFilterAnd, n(kFilterEqual, 1), Const(kFilterFalse)), u"0=1", kFilterFalse,
       0},
      {"OR with true is true", Node(kFilterOr, n(kFilterEqual, 1), Const(kFilterTrue)), u"1=1", kFilterTrue, 0},
      {"OR with false is the other side", Node(kFilterOr, Const(kFilterFalse), n(kFilterGreater, 2)), u"n> 2", 0, 1},
      {"NOT of a constant", Node(kFilterNot, Const(kFilterFalse)), u"1=1", kFilterTrue, 0},
      {"every leaf false", Node(kFilterOr, Leaf(kFilterLess, u"n", NullInt()), Leaf(kFilterLess, u"a", NullInt())),
       u"0=1", kFilterFalse, 0},
      {"an OR below an AND is parenthesised",
       Node(kFilterAnd, n(kFilterEqual, 1), Node(kFilterOr, n(kFilterGreater, 5), n(kFilterEqual, 3))),
       u"n= 1 AND (n> 5 OR n= 3 )", 0, 3},
      {"a folded side inside a group keeps the group's parentheses right",
       Node(kFilterAnd, n(kFilterEqual, 1), Node(kFilterOr, Const(kFilterFalse), n(kFilterEqual, 3))),
       u"n= 1 AND n= 3", 0, 2},
      {"NOT writes its group", Node(kFilterNot, Node(kFilterOr, n(kFilterEqual, 1), n(kFilterEqual, 2))),
       u" NOT (n= 1 OR n= 2 )", 0, 2},
  };
  for (const TreeCase &c : aCases) {
    SCOPED_TRACE(c.pszName);
    const Rendered r = Render(c.tree.get());
    EXPECT_EQ(Narrow(r.sText), Narrow(c.pszExpected));
    EXPECT_EQ(r.nConstant, c.nConstant);
    EXPECT_EQ(r.nParams, c.nParams) << "the folded sides' parameters are gone";
  }
}

TEST_F(FilterTest, TheZeroDateOnDialectTwoTakesTheFixedTests) {
  struct Case {
    int32_t nKind;
    const char16_t *pszExpected;
  };
  // The zero date behaves as the lowest value and stands for the NULL rows. Nothing is below it,
  // everything is at or above it, equality and "<=" both come down to IS NULL, and "<>" and ">"
  // both come down to IS NOT NULL.
  const Case aCases[] = {
      {kFilterEqual, u"d IS NULL"},       {kFilterLessEqual, u"d IS NULL"}, {kFilterNotEqual, u"d IS NOT NULL"},
      {kFilterGreater, u"d IS NOT NULL"}, {kFilterLess, u"0=1"},            {kFilterGreaterEqual, u"1=1"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.nKind);
    FilterNodePtr leaf = Leaf(c.nKind, u"d", Date(u"00000000"));
    EXPECT_EQ(Narrow(Render(leaf.get()).sText), Narrow(c.pszExpected));
  }
  // Elsewhere the zero date is a value like another.
  m_pCnx->SetDbmsKind(DBMS_ORACLE);
  FilterNodePtr leaf = Leaf(kFilterEqual, u"d", Date(u"00000000"));
  // An IS NULL test has no place for a value, so a count of 1 shows that the zero date was
  // compared as a parameter here and did not take the fixed form.
  EXPECT_EQ(Render(leaf.get()).nParams, 1);
}

TEST_F(FilterTest, TheItemFlagMapSaysWhetherNullRowsPass) {
  CItemValueBase *pN = Item(u"n");
  CItemValueBase *pA = Item(u"a");
  struct Case {
    const char *pszName;
    FilterNodePtr tree;
    int nFlagN;  // -1: not in the map
    int nFlagA;
  };
  // The flag answers whether a row with NULL in that item can pass. NOT inverts it, AND needs both
  // sides to let the row pass, and OR needs one. With n< 9, which admits NULL, and n> 1, which
  // does not, the flags are 1 and 0, so AND gives 0 and OR gives 1.
  const Case aCases[] = {
      {"IS NULL lets them pass", Leaf(kFilterIsNull, u"n", Int(0)), 1, -1},
      {"NOT (n IS NULL) excludes them", Node(kFilterNot, Leaf(kFilterIsNull, u"n", Int(0))), 0, -1},
      {"a comparison excludes them", Leaf(kFilterGreater, u"n", Int(3)), 0, -1},
      {"a NULL-aware comparison lets them pass", Leaf(kFilterLess, u"n", Int(3)), 1, -1},
      {"AND: excluded by either side",
       Node(kFilterAnd, Leaf(kFilterIsNull, u"n", Int(0)), Leaf(kFilterGreater, u"a", Int(1))), 1, 0},
      {"AND of two flags on one item", Node(kFilterAnd, Leaf(kFilterLess, u"n", Int(9)), Leaf(kFilterGreater, u"n", Int(1))),
       0, -1},
      {"OR: passes by either side", Node(kFilterOr, Leaf(kFilterLess, u"n", Int(9)), Leaf(kFilterGreater, u"n", Int(1))),
       1, -1},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    // The rendered text is thrown away. The tree is rendered for its effect on the nodes, since
    // the item flag map is read from the root right after.
    Render(c.tree.get());
    CItemFlagMap *pMap = c.tree->pGetItemFlagMap();
    ASSERT_NE(pMap, nullptr);
    // Presence is tested before the flag because bGetFlag answers true for an item that is not in
    // the map. The flag alone could not tell an unknown item from one whose NULL rows are known to
    // pass.
    EXPECT_EQ(pMap->nFind(pN) >= 0 ? (pMap->bGetFlag(pN) ? 1 : 0) : -1, c.nFlagN);
    EXPECT_EQ(pMap->nFind(pA) >= 0 ? (pMap->bGetFlag(pA) ? 1 : 0) : -1, c.nFlagA);
    EXPECT_EQ(pMap->bGetFlag(u"N"), pMap->bGetFlag(pN)) << "by name without regard to case";
  }
}

TEST_F(FilterTest, ItemFlagMapsCombineAndMerge) {
  CItemValueBase *pN = Item(u"n");
  CItemValueBase *pA = Item(u"a");
  CItemValueBase *pB = Item(u"b");
  CItemFlagMap x, y;
  ASSERT_TRUE(x.Set(pN, 1));
  ASSERT_TRUE(x.Set(pA, 1));
  // The third call overwrites the first, so x ends as n excluded and a passing. Together with y,
  // where a and b are excluded, this gives one item known to x alone, one known to both with
  // different flags, and one known to y alone.
  ASSERT_TRUE(x.Set(pN, 0));
  EXPECT_EQ(x.nGetCount(), 2) << "Set replaces a present item";
  ASSERT_TRUE(y.Set(pA, 0));
  ASSERT_TRUE(y.Set(pB, 0));
  CItemFlagMap and2;
  // Mode 2 combines as AND does: a is 1 in x and 0 in y and becomes 0, and b, which only y
  // excludes, is taken over, because a row refused by one side of an AND is refused altogether.
  ASSERT_TRUE(and2.CombineOr(2, &x, &y));
  EXPECT_FALSE(and2.bGetFlag(pN));
  EXPECT_FALSE(and2.bGetFlag(pA));
  EXPECT_FALSE(and2.bGetFlag(pB)) << "mode 2 adds the other's excluded items";
  CItemFlagMap or1;
  // Mode 1 combines as OR does: a passes because one side lets it pass. Item b must not be taken
  // over from y alone, since x says nothing about it and a NULL row might still get in through
  // that side.
  ASSERT_TRUE(or1.CombineOr(1, &x, &y));
  EXPECT_TRUE(or1.bGetFlag(pA)) << "1 OR 0";
  EXPECT_EQ(or1.nFind(pB), -1) << "mode 1 adds nothing";
  CItemFlagMap one;
  ASSERT_TRUE(one.CombineOr(1, &x, nullptr));
  EXPECT_EQ(one.nGetCount(), 0) << "an OR with one side unknown knows nothing";
  CItemFlagMap inverted;
  // Merging with inversion is what a NOT needs: n goes from 0 to 1 and a from 1 to 0.
  ASSERT_TRUE(inverted.Merge(&x, true));
  EXPECT_TRUE(inverted.bGetFlag(pN));
  EXPECT_FALSE(inverted.bGetFlag(pA));
  // Combining with an unknown other side in mode 1 empties the map in place, so the excluded flag
  // of n is lost and the next lookup falls back to the default for absent items.
  ASSERT_TRUE(x.CombineAnd(1, nullptr));
  EXPECT_EQ(x.nGetCount(), 0);
  EXPECT_TRUE(x.bGetFlag(pN)) << "an item not in the map counts as passing";
}

// A parsed query "SELECT n FROM t WHERE n = 5" (or without its WHERE) and
// its description, for sub-query conditions.
struct SubQuery {
  explicit SubQuery(bool bWhere) : query(bWhere ? u"SELECT n FROM t WHERE n = 5" : u"SELECT n FROM t") {
    query.Table(u"t", nullptr);
    if (bWhere) {
      // Positions are half-open character offsets into the query text: WHERE starts at 16 and the
      // text ends at 27, the column n is 22 to 23 and the constant 5 is 26 to 27. The equality
      // spans both operands, 22 to 27. A change to the query string has to be followed by a change
      // to these numbers.
      query.Clause(kTokenWhere, 16, 27);
      abi::IHostExpressionNode *pColumn = pNewHostNode(abi::kNodeColumn);
      SetHostNodeRange(pColumn, 22, 23);
      SetHostNodeColumn(pColumn, u"", u"n");
      abi::IHostExpressionNode *pConstant = pNewHostNode(abi::kNodeConstant);
      SetHostNodeRange(pConstant, 26, 27);
      five.SetInt4(5);
      SetHostNodeConstant(pConstant, &five);
      abi::IHostExpressionNode *pEqual = pNewHostNode(abi::kNodeEqual);
      SetHostNodeRange(pEqual, 22, 27);
      AddHostNodeChild(pEqual, pColumn);
      AddHostNodeChild(pEqual, pConstant);
      SetHostClauseNode(query.get(), kTokenWhere, 0, pEqual);
    }
    // The description is created after the WHERE nodes are attached to the query. Without a WHERE
    // there is no clause to describe, and the node made below then folds to true, as the tests
    // show.
    desc.reset(CQueryDesc::pCreate(query.get(), nullptr, false));
    // A sub-query node has no children. Its condition comes from the query description set on it,
    // yet it can be placed under AND and OR like a leaf.
    node.reset(pNewCombiningNode(kFilterSubQuery, nullptr, nullptr, 0, nullptr));
    node->SetQueryDesc(desc.get());
  }
  // Members are destroyed in reverse order of declaration: first the node, then the description it
  // was given, then the query the description was created from, and last this value, whose address
  // was passed to the constant's host node. Keep that order when adding members.
  CTypedValue five;
  CTestQuery query;
  RefPtr<CQueryDesc> desc;
  FilterNodePtr node;
};

TEST_F(FilterTest, ASubQueryConditionIsItsQuerysTranslatedWhereAndFoldsLikeAnyNode) {
  SubQuery where(true);
  SubQuery all(false);
  // The sub-query brings one parameter, its constant 5, so the leaf beside it makes two. The same
  // node also appears twice under one OR, where it must write its text and its parameter each
  // time, giving three with the leaf. The query without a WHERE has no condition, counts as true,
  // and takes the whole OR with it, including the parameter of the other side.
  const TreeCase aCases[] = {
      {"alone", where.node, u"([t].[n] = 5 )", 0, 1},
      {"beside a leaf", Node(kFilterAnd, Leaf(kFilterEqual, u"a", Int(1)), where.node), u"a= 1 AND ([t].[n] = 5 )", 0,
       2},
      {"under OR below AND", Node(kFilterAnd, Leaf(kFilterEqual, u"a", Int(1)), Node(kFilterOr, where.node, where.node)),
       u"a= 1 AND (([t].[n] = 5 ) OR ([t].[n] = 5 ))", 0, 3},
      {"ANDed with false", Node(kFilterAnd, where.node, Const(kFilterFalse)), u"0=1", kFilterFalse, 0},
      {"no condition: every row", all.node, u"1=1", kFilterTrue, 0},
      {"no condition in an OR", Node(kFilterOr, where.node, all.node), u"1=1", kFilterTrue, 0},
  };
  for (const TreeCase &c : aCases) {
    SCOPED_TRACE(c.pszName);
    const Rendered r = Render(c.tree.get());
    EXPECT_EQ(Narrow(r.sText), Narrow(c.pszExpected));
    EXPECT_EQ(r.nConstant, c.nConstant);
    EXPECT_EQ(r.nParams, c.nParams);
  }
}

TEST_F(FilterTest, ASubQueryConditionInAKeyRangeGivesItsParametersToTheFilter) {
  SubQuery where(true);
  RefPtr<CFilter> range(new CFilter(m_owner.get()));
  CTypedValue one = Int(1);
  CErrorStatus status;
  // The range has a lower bound of 1 on n, no upper bound (a null pointer with count 0) and the
  // sub-query as its extra condition. The bound brings one parameter and the sub-query's 5 the
  // other, which explains both counts of 2 below.
  ASSERT_TRUE(range->bBuildKeyRange(m_owner.get(), Item(u"n"), &one, 1, true, nullptr, 0, false, where.node.get(),
                                    kFilterPartByPart, &status))
      << Narrow(ReportOf(status));
  RefPtr<CStatementText> text = NewText();
  bool bUnconditional = true;
  ASSERT_TRUE(range->bApplyToStatement(*text, nullptr, &bUnconditional, &status)) << Narrow(ReportOf(status));
  EXPECT_FALSE(bUnconditional);
  EXPECT_NE(Expanded(*text).find(u"([t].[n] = 5 )"), std::u16string::npos) << Narrow(Expanded(*text));
  EXPECT_EQ(text->nGetParamCount(), 2);
  EXPECT_EQ(range->nGetParamCount(), 2) << "the sub-query's parameter is the filter's too";
}

// A parsed query's WHERE joined with a filter takes the filter's item flags
// into the statement's map in AND mode: a known flag is ANDed, an item
// excluded by the filter only is added excluded, one that passes is not added.
TEST_F(FilterTest, AFilterJoinedToAQuerysWhereAndsItsItemFlagsIntoTheStatements) {
  SubQuery where(true);
  RefPtr<CStatementText> filter = NewText();
  filter->AppendText(u"a = 1");
  ASSERT_TRUE(filter->bCreateItemFlagMap(nullptr));
  CItemFlagMap &given = *filter->pGetItemFlagMap();
  // Together with the two flags set on the statement below, these cover the combinations: a is
  // known to both sides (1 and 0, so 0), b is excluded by the filter alone and gets added, c is
  // known to the statement alone and keeps its 1, and e merely passes in the filter and stays out
  // of the result.
  given.Set(Item(u"a"), 1);
  given.Set(Item(u"b"), 0);
  given.Set(Item(u"e"), 1);
  RefPtr<CStatementText> text = NewText();
  ASSERT_TRUE(text->bCreateItemFlagMap(nullptr));
  text->pGetItemFlagMap()->Set(Item(u"a"), 0);
  text->pGetItemFlagMap()->Set(Item(u"c"), 1);
  CErrorStatus status;
  ASSERT_TRUE(text->bSetRawText(where.desc.get(), filter.get(), 0, nullptr, &status)) << Narrow(ReportOf(status));
  EXPECT_EQ(Narrow(Expanded(*text)), "SELECT n FROM t WHERE ([t].[n] = 5 ) AND (a = 1)");
  const CItemFlagMap &map = *text->pGetItemFlagMap();
  struct Case {
    const char16_t *pszItem;
    bool bPresent;
    bool bFlag;
  };
  // For e the flag is expected to be true although the item is absent, because a missing item
  // reads as passing. The presence column is what separates it from c.
  const Case aCases[] = {{u"a", true, false}, {u"b", true, false}, {u"c", true, true}, {u"e", false, true}};
  for (const Case &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszItem));
    EXPECT_EQ(map.nFind(Item(c.pszItem)) >= 0, c.bPresent);
    EXPECT_EQ(map.bGetFlag(Item(c.pszItem)), c.bFlag);
  }
}

TEST_F(FilterTest, KindsMapToOperatorsAndMirror) {
  // The three arrays are read with the same index. Mirroring swaps 5 with 6 and 7 with 8 and
  // leaves the other kinds alone, so mirroring twice returns the original kind. Kinds 1 and 9 have
  // no operator and give -1.
  const int32_t aKinds[] = {4, 5, 6, 7, 8, 12, 13, 1, 9};
  const int32_t aOperators[] = {9, 13, 11, 14, 12, 10, 33, -1, -1};
  const int32_t aMirrors[] = {4, 6, 5, 8, 7, 12, 13, 1, 9};
  for (size_t i = 0; i < std::size(aKinds); ++i) {
    EXPECT_EQ(nFilterKindToOperator(aKinds[i]), aOperators[i]) << aKinds[i];
    EXPECT_EQ(nMirrorFilterKind(aKinds[i]), aMirrors[i]) << aKinds[i];
  }
}

// ---- Range filters, checked over an in-memory table ----

class RangeFilterTest : public FilterTest {
 protected:
  // The rows the filter's rendering lets through, by index.
  std::vector<size_t> Passing(CFilter &filter, const std::vector<Row> &rows, std::u16string *pText = nullptr) {
    // The filter is applied the way a statement would use it, the parameters are expanded into the
    // text, and that text is then evaluated against each row. The tests thus compare which rows
    // are selected and do not depend on how the condition is phrased.
    RefPtr<CStatementText> text = NewText();
    CErrorStatus status;
    bool bUnconditional = false;
    EXPECT_TRUE(filter.bApplyToStatement(*text, nullptr, &bUnconditional, &status)) << Narrow(ReportOf(status));
    const std::u16string s = Expanded(*text);
    if (pText) *pText = s;
    std::vector<size_t> out;
    for (size_t i = 0; i < rows.size(); ++i) {
      CConditionEvaluator eval(s, rows[i]);
      // An empty text means that no condition was written, so the row passes without running the
      // evaluator. Otherwise a row counts only when the result is true; an unknown result, as from
      // a comparison with NULL, drops it, just as a WHERE clause would.
      const auto t = s.empty() ? CConditionEvaluator::kTrue : eval.Evaluate();
      EXPECT_FALSE(eval.bError()) << Narrow(s);
      if (t == CConditionEvaluator::kTrue) out.push_back(i);
    }
    return out;
  }
  // Computes the answer from a predicate on the row, without any SQL. Both this and Passing
  // collect indexes in ascending order, so the two vectors can be compared directly.
  static std::vector<size_t> Expected(const std::vector<Row> &rows, const std::function<bool(const Row &)> &f) {
    std::vector<size_t> out;
    for (size_t i = 0; i < rows.size(); ++i)
      if (f(rows[i])) out.push_back(i);
    return out;
  }
  const std::vector<KeySpec> m_keys = KeySpecs();
};

TEST_F(RangeFilterTest, ContinuationTreesTakeTheRowsAfterAndBeforeInKeyOrder) {
  const std::vector<Row> rows = KeyTable();
  // Starts with fewer cells than the key has parts leave the later parts open, and the NULL cells
  // test positions at the very front of the order. A start longer than the key is cut to the key's
  // length in the loop below, so the three-cell starts also serve the two-part keys.
  const std::vector<std::vector<Cell>> aStarts = {
      {N(2), N(1), T(u"y")}, {N(1), N(2), T(u"z")}, {kNullCell, N(1), T(u"x")}, {N(2), kNullCell, kNullCell},
      {N(3), N(2), T(u"x")}, {N(2)},                {N(2), N(1)},              {kNullCell},
  };
  int nChecked = 0;
  for (const KeySpec &key : m_keys) {
    for (const std::vector<Cell> &start : aStarts) {
      const size_t nGiven = std::min(start.size(), key.parts.size());
      std::vector<Cell> bound(start.begin(), start.begin() + nGiven);
      std::vector<CTypedValue> values;
      for (size_t i = 0; i < nGiven; ++i) {
        // The second key's first part reads the start's a as e.
        values.push_back(ValueOf(bound[i]));
      }
      for (bool bInclusive : {false, true}) {
        for (int32_t nDirection : {0, 1}) {
          SCOPED_TRACE(Narrow(key.pszKey) + " from " + Describe(bound) + (nDirection ? " backward" : " forward") +
                       (bInclusive ? " inclusive" : " exclusive"));
          RefPtr<CFilter> filter(new CFilter(m_owner.get()));
          CErrorStatus status;
          ASSERT_TRUE(filter->bBuildFromParts(m_owner.get(), Item(key.pszKey), values.data(),
                                              static_cast<int>(values.size()), nDirection, bInclusive, &status))
              << Narrow(ReportOf(status));
          // A newly built filter stands on its initial tree, which selects the rows equal to the
          // start. It has to be switched once in the wanted direction before its condition
          // describes the rows that follow or precede.
          ASSERT_TRUE(filter->bNeedsSwitch(nDirection));
          filter->SwitchTree(nDirection);
          std::u16string sText;
          const std::vector<size_t> got = Passing(*filter, rows, &sText);
          // "<=" NULL lets every value pass (NULL compared by ">=" or "<="
          // is true): a NULL last part of an inclusive bound that ends up
          // as "<=" (backward, or forward on a descending part) is open.
          std::vector<Cell> order(bound);
          // The last comparison points toward lower values when reading backward on an ascending
          // part or forward on a descending one. For the start (2, NULL, NULL) read backward and
          // inclusive on an ascending three-part key, the test on the last part is met by every
          // value, so the expected rows are judged by (2, NULL) alone.
          const bool bUpward = (nDirection != 0) != bool(key.descending[order.size() - 1]);
          if (bInclusive && bUpward && order.back().bNull) order.pop_back();
          const std::vector<size_t> want = Expected(rows, [&](const Row &row) {
            // The comparison covers only the parts in order, so a row that agrees on all of them
            // gives 0 whatever its remaining parts hold. Such rows belong to the result exactly
            // when the bound is inclusive.
            const int c = nKeyOrder(key, row, order);
            return nDirection == 0 ? (bInclusive ? c >= 0 : c > 0) : (bInclusive ? c <= 0 : c < 0);
          });
          EXPECT_EQ(got, want) << Narrow(sText);
          ++nChecked;
        }
      }
    }
  }
  // Guards against loops that silently check less than intended: 4 keys, 8 starts, and 2
  // directions times 2 kinds of bound make 128 comparisons.
  EXPECT_EQ(nChecked, 4 * 8 * 4);
}

TEST_F(RangeFilterTest, KeyRangesTakeTheRowsBetweenTheirBoundsInKeyOrder) {
  const std::vector<Row> rows = KeyTable();
  struct Bounds {
    std::vector<Cell> lower, upper;  // empty: open
  };
  // No lower bound at zero or empty: the host's "from the start" value
  // takes the NULL rows too (checked on its own below).
  const std::vector<Bounds> aBounds = {
      {{N(1), N(2)}, {N(3), N(1)}}, {{N(2)}, {N(2)}},          {{N(1)}, {}},
      {{}, {N(2), N(1), T(u"y")}},  {{N(2), N(1), T(u"X")}, {N(2), N(1), T(u"y")}},
      {{kNullCell, N(2)}, {N(2)}},  {{N(2), N(1)}, {N(2), N(1)}},
  };
  int nChecked = 0;
  for (const KeySpec &key : m_keys) {
    // A key whose first part is descending takes no part in this test, which is why the final
    // count has 3 keys and not the 4 of the continuation test.
    if (key.descending[0]) continue;
    for (const Bounds &b : aBounds) {
      const std::vector<Cell> lower = BoundFor(key, b.lower), upper = BoundFor(key, b.upper);
      std::vector<CTypedValue> lv = ValuesOf(lower), uv = ValuesOf(upper);
      for (bool bLowerIn : {false, true}) {
        for (bool bUpperIn : {false, true}) {
          SCOPED_TRACE(Narrow(key.pszKey) + " " + Describe(lower) + (bLowerIn ? "[" : "(") + " to " + Describe(upper) +
                       (bUpperIn ? "]" : ")"));
          RefPtr<CFilter> filter(new CFilter(m_owner.get()));
          CErrorStatus status;
          // An open side is passed explicitly as null with a count of 0, since the data pointer of
          // an empty vector need not be null.
          ASSERT_TRUE(filter->bBuildKeyRange(m_owner.get(), Item(key.pszKey), lv.empty() ? nullptr : lv.data(),
                                             int(lv.size()), bLowerIn, uv.empty() ? nullptr : uv.data(),
                                             int(uv.size()), bUpperIn, nullptr, kFilterPartByPart, &status))
              << Narrow(ReportOf(status));
          std::u16string sText;
          const std::vector<size_t> got = Passing(*filter, rows, &sText);
          // Two equal bounds with either end left out describe an empty range: from 2 exclusive to
          // 2 inclusive there is no row. The cells are compared by value, with equal lengths
          // required first so that the second vector is not read past its end.
          const bool bSame = !lower.empty() && lower.size() == upper.size() &&
                             std::equal(lower.begin(), lower.end(), upper.begin(), [](const Cell &x, const Cell &y) {
                               return nCompareCells(x, y) == 0;
                             });
          std::vector<Cell> top(upper);
          if (bUpperIn && !top.empty() && top.back().bNull != key.descending[top.size() - 1]) top.pop_back();
          const std::vector<size_t> want = Expected(rows, [&](const Row &row) {
            if (bSame && !(bLowerIn && bUpperIn)) return false;
            const int cl = nKeyOrder(key, row, lower);
            const int cu = nKeyOrder(key, row, top);
            const bool bAbove = lower.empty() || (bLowerIn ? cl >= 0 : cl > 0);
            const bool bBelow = upper.empty() || top.empty() || (bUpperIn ? cu <= 0 : cu < 0);
            return bAbove && bBelow;
          });
          EXPECT_EQ(got, want) << Narrow(sText);
          ++nChecked;
        }
      }
    }
  }
  // 3 keys, 7 pairs of bounds and 4 combinations of inclusive and exclusive ends make 84
  // comparisons.
  EXPECT_EQ(nChecked, 3 * 7 * 4);
}

TEST_F(RangeFilterTest, TreesOfOneAndTwoPartKeysReadAsWritten) {
  auto built = [&](const char16_t *pszKey, std::vector<CTypedValue> values, bool bInclusive) {
    RefPtr<CFilter> filter(new CFilter(m_owner.get()));
    EXPECT_TRUE(filter->bBuildFromParts(m_owner.get(), Item(pszKey), values.data(), int(values.size()), 0, bInclusive,
                                        nullptr));
    return filter;
  };
  RefPtr<CFilter> single = built(u"n", {Int(10)}, false);
  EXPECT_EQ(Narrow(Render(single->pGetInitialTree()).sText), "n= 10");
  EXPECT_EQ(Narrow(Render(single->pGetForwardTree()).sText), "n> 10");
  EXPECT_EQ(Narrow(Render(single->pGetBackwardTree()).sText), "(n< 10 OR n IS NULL)");
  RefPtr<CFilter> two = built(u"kab", {Int(1), Int(2)}, false);
  EXPECT_EQ(Narrow(Render(two->pGetInitialTree()).sText), "a= 1 AND b= 2");
  // The order of a composite key is spelled out part by part: a row follows (1, 2) if its a is
  // greater, or if a is equal and b is greater. So (2, 0) and (1, 3) pass, while (1, 2) and (1, 1)
  // do not.
  EXPECT_EQ(Narrow(Render(two->pGetForwardTree()).sText), "a> 1 OR (a= 1 AND b> 2 )");
  RefPtr<CFilter> descending = built(u"keb", {Int(1), Int(2)}, false);
  // On a descending part, moving forward means smaller values. NULL sorts lowest, so in descending
  // order it comes last and the NULL rows still lie ahead, hence the IS NULL on e.
  EXPECT_EQ(Narrow(Render(descending->pGetForwardTree()).sText), "(e< 1 OR e IS NULL) OR (e= 1 AND b> 2 )");
  RefPtr<CFilter> inclusive = built(u"kab", {Int(1), Int(2)}, true);
  // Inclusiveness changes only the comparison of the last part. If a were compared with ">=" as
  // well, the row (1, 0) would get in although it lies before (1, 2).
  EXPECT_EQ(Narrow(Render(inclusive->pGetForwardTree()).sText), "a> 1 OR (a= 1 AND b>= 2 )");
  RefPtr<CFilter> range(new CFilter(m_owner.get()));
  CTypedValue five = Int(5);
  ASSERT_TRUE(range->bBuildKeyRange(m_owner.get(), Item(u"n"), &five, 1, true, &five, 1, true, nullptr,
                                    kFilterPartByPart, nullptr));
  EXPECT_EQ(Narrow(Render(range->pGetCurrentTree()).sText), "n= 5") << "equal bounds are an equality";
}

TEST_F(RangeFilterTest, AGivenExtremeIsAValueAndOnlyPartsNotGivenAreOpen) {
  const std::vector<Row> rows = {
      Row{{u"a", N(1)}, {u"b", N(2147483647)}, {u"c", kNullCell}, {u"e", kNullCell}},
      Row{{u"a", N(1)}, {u"b", N(5)}, {u"c", kNullCell}, {u"e", kNullCell}},
      Row{{u"a", N(2)}, {u"b", N(1)}, {u"c", kNullCell}, {u"e", kNullCell}},
  };
  // (1, largest int) forward: only a = 2 follows; the given maximum is no
  // open part.
  CTypedValue aValues[] = {Int(1), Int(2147483647)};
  // Rows are numbered from 0. Going backward from (1, 2147483647), row 0 equals the start and is
  // left out, row 1 with b = 5 comes before it, and row 2 with a = 2 comes after it.
  RefPtr<CFilter> filter(new CFilter(m_owner.get()));
  ASSERT_TRUE(filter->bBuildFromParts(m_owner.get(), Item(u"kab"), aValues, 2, 0, false, nullptr));
  filter->SwitchTree(0);
  EXPECT_EQ(Passing(*filter, rows), (std::vector<size_t>{2}));
  // Switching away from a continuation tree leads back to the initial tree and not to the opposite
  // direction. Getting from forward to backward therefore takes two calls, and the second one
  // picks the direction.
  filter->SwitchTree(0);
  filter->SwitchTree(1);
  EXPECT_EQ(Passing(*filter, rows), (std::vector<size_t>{1}));
  // The same key with b not given: every a = 1 row is at the start value.
  RefPtr<CFilter> open(new CFilter(m_owner.get()));
  // The count of 1 is what makes b not given, even though the array still holds a second value.
  // The initial tree then tests a alone, and the forward tree moves on to the next a.
  ASSERT_TRUE(open->bBuildFromParts(m_owner.get(), Item(u"kab"), aValues, 1, 0, false, nullptr));
  EXPECT_EQ(Passing(*open, rows), (std::vector<size_t>{0, 1}));
  open->SwitchTree(0);
  EXPECT_EQ(Passing(*open, rows), (std::vector<size_t>{2}));
  // The common date sentinel as an upper bound is a value too.
  CTypedValue last = Date(u"99991231");
  // The bound stays an ordinary "<" comparison: it is neither folded away nor treated as an open
  // end, and the NULL rows before it are kept as with any upper bound.
  RefPtr<CFilter> dates(new CFilter(m_owner.get()));
  ASSERT_TRUE(dates->bBuildKeyRange(m_owner.get(), Item(u"d"), nullptr, 0, false, &last, 1, false, nullptr,
                                    kFilterPartByPart, nullptr));
  EXPECT_EQ(Narrow(Render(dates->pGetCurrentTree()).sText), "(d< {d '9999-12-31'} OR d IS NULL)");
}

TEST_F(RangeFilterTest, ALowerBoundAtTheHostsEmptyValueTakesTheNullRows) {
  CTypedValue zero = Int(0), two = Int(2);
  RefPtr<CFilter> filter(new CFilter(m_owner.get()));
  ASSERT_TRUE(filter->bBuildKeyRange(m_owner.get(), Item(u"n"), &zero, 1, true, &two, 1, false, nullptr,
                                     kFilterPartByPart, nullptr));
  EXPECT_EQ(Narrow(Render(filter->pGetCurrentTree()).sText), "(n>= 0 OR n IS NULL) AND (n< 2 OR n IS NULL)");
  CTypedValue empty = Text(u"");
  RefPtr<CFilter> texts(new CFilter(m_owner.get()));
  ASSERT_TRUE(texts->bBuildKeyRange(m_owner.get(), Item(u"t"), &empty, 1, true, nullptr, 0, false, nullptr,
                                    kFilterPartByPart, nullptr));
  // Callers must be prepared for a successful build that has no current tree. Here the lower bound
  // folds to true and there is no upper bound, so nothing remains to be tested.
  EXPECT_EQ(texts->pGetCurrentTree(), nullptr) << "a bound every value satisfies gives no tree";
}

// ---- Lifecycle, applying, identity ----

TEST_F(RangeFilterTest, SwitchingMovesBetweenTheInitialAndTheContinuationTrees) {
  CTypedValue ten = Int(10);
  RefPtr<CFilter> filter(new CFilter(m_owner.get()));
  EXPECT_FALSE(filter->bIsActive());
  // The value 4 is the direction of a filter that has not been built. It is distinct from both
  // reading directions, 0 for forward and 1 for backward.
  EXPECT_EQ(filter->nGetDirection(), 4);
  ASSERT_TRUE(filter->bBuildFromValue(m_owner.get(), Item(u"n"), ten, 0, false, nullptr));
  EXPECT_EQ(filter->nGetState(), kFilterInitial);
  EXPECT_EQ(filter->pGetCurrentTree(), filter->pGetInitialTree());
  EXPECT_TRUE(filter->bIsAtStartOrExhausted());
  EXPECT_TRUE(filter->bNeedsSwitch(0));
  filter->SwitchTree(0);
  EXPECT_EQ(filter->pGetCurrentTree(), filter->pGetForwardTree());
  EXPECT_FALSE(filter->bNeedsSwitch(0));
  EXPECT_TRUE(filter->bNeedsSwitch(1)) << "the other direction";
  EXPECT_FALSE(filter->bIsAtStartOrExhausted());
  // Exhaustion is a mark on top of the current tree. The filter was already on its forward tree
  // and not at the start; after the mark the same query answers true.
  filter->SetExhausted();
  EXPECT_TRUE(filter->bIsAtStartOrExhausted());
  filter->SwitchTree(1);
  EXPECT_EQ(filter->nGetState(), kFilterInitial) << "from a continuation back to the start";
  filter->SwitchTree(1);
  EXPECT_EQ(filter->pGetCurrentTree(), filter->pGetBackwardTree());
  filter->Disable();
  EXPECT_FALSE(filter->bIsActive());
  filter->Enable(true);
  EXPECT_TRUE(filter->bIsActive());

  RefPtr<CFilter> initialOnly(new CFilter(m_owner.get()));
  // When no continuation is requested, neither direction gets a tree and both getters return null,
  // so code that steps onward has to check for that.
  ASSERT_TRUE(initialOnly->bBuild(m_owner.get(), Item(u"n"), &ten, 1, 0, kFilterNoContinuation, false, nullptr));
  EXPECT_EQ(initialOnly->pGetForwardTree(), nullptr);
  EXPECT_EQ(initialOnly->pGetBackwardTree(), nullptr);
}

TEST_F(RangeFilterTest, ApplyingWritesTheConditionRecordsItsParametersAndSaysWhenThereIsNone) {
  CTypedValue ten = Int(10), three = Int(3);
  RefPtr<CFilter> filter(new CFilter(m_owner.get()));
  ASSERT_TRUE(filter->bBuildFromValue(m_owner.get(), Item(u"n"), ten, 0, false, nullptr));
  filter->SwitchTree(1);
  RefPtr<CStatementText> text = NewText();
  // Text left in the statement beforehand must not end up in front of the condition. The
  // comparison below would show it if applying merely appended.
  text->AppendText(u"left over");
  bool bUnconditional = true;
  CErrorStatus status;
  ASSERT_TRUE(filter->bApplyToStatement(*text, nullptr, &bUnconditional, &status)) << Narrow(ReportOf(status));
  EXPECT_EQ(Narrow(Expanded(*text)), "(n< 10 OR n IS NULL)") << "the text was reset first";
  EXPECT_FALSE(bUnconditional);
  ASSERT_EQ(filter->nGetParamCount(), 1);
  // The filter records the very parameter the statement holds, not a second one, so the two lists
  // agree entry by entry after applying.
  EXPECT_EQ(filter->pGetParam(0), text->pGetParam(0));
  ASSERT_NE(text->pGetItemFlagMap(), nullptr);
  EXPECT_TRUE(text->pGetItemFlagMap()->bGetFlag(Item(u"n")));

  // Another active filter's initial tree is ANDed in.
  RefPtr<CFilter> other(new CFilter(m_owner.get()));
  ASSERT_TRUE(other->bBuildFromValue(m_owner.get(), Item(u"a"), three, 0, false, nullptr));
  // The other filter takes part with its initial tree, here a= 3, while this one contributes its
  // current, backward tree. The other condition is written first, and its parameter is counted
  // among those of the filter being applied, which makes two.
  ASSERT_TRUE(filter->bApplyToStatement(*text, other.get(), &bUnconditional, &status));
  EXPECT_EQ(Narrow(Expanded(*text)), "a= 3 AND (n< 10 OR n IS NULL)");
  EXPECT_EQ(filter->nGetParamCount(), 2);
  other->Disable();
  ASSERT_TRUE(filter->bApplyToStatement(*text, other.get(), &bUnconditional, &status));
  EXPECT_EQ(Narrow(Expanded(*text)), "(n< 10 OR n IS NULL)");

  // A range every row satisfies: nothing written, and the caller is told.
  CTypedValue empty = Text(u"");
  RefPtr<CFilter> open(new CFilter(m_owner.get()));
  ASSERT_TRUE(open->bBuildKeyRange(m_owner.get(), Item(u"t"), &empty, 1, true, nullptr, 0, false, nullptr,
                                   kFilterPartByPart, nullptr));
  ASSERT_TRUE(open->bApplyToStatement(*text, nullptr, &bUnconditional, &status));
  EXPECT_TRUE(text->GetText().bIsEmpty());
  EXPECT_TRUE(bUnconditional);
  // One that folds to true writes "1=1" and says so too.
  RefPtr<CFilterWithCondition> folded(new CFilterWithCondition(m_owner.get()));
  ASSERT_TRUE(folded->bBuildKeyRange(m_owner.get(), Item(u"t"), &empty, 1, true, nullptr, 0, false, nullptr,
                                     kFilterPartByPart, nullptr));
  // The tree passed in is a temporary that ends with this statement, yet it is rendered two lines
  // later, so the filter must hold its own reference to it. The range itself yields no tree, which
  // leaves the condition alone to decide the outcome.
  ASSERT_TRUE(folded->bSetCondition(u"n = 1 OR 1=1", Node(kFilterOr, Leaf(kFilterEqual, u"n", Int(1)),
                                                           Const(kFilterTrue)).get()));
  ASSERT_TRUE(folded->bApplyToStatement(*text, nullptr, &bUnconditional, &status));
  EXPECT_EQ(Narrow(Expanded(*text)), "1=1");
  EXPECT_TRUE(bUnconditional);
  EXPECT_EQ(text->nGetParamCount(), 0);
  EXPECT_EQ(folded->nGetParamCount(), 0) << "folding dropped the recorded parameters too";
}

TEST_F(RangeFilterTest, SameFiltersCompareTheirValuesAndConditions) {
  CTypedValue ten = Int(10), eleven = Int(11);
  auto make = [&](const CTypedValue &v) {
    RefPtr<CFilter> f(new CFilter(m_owner.get()));
    EXPECT_TRUE(f->bBuildFromValue(m_owner.get(), Item(u"n"), v, 0, false, nullptr));
    return f;
  };
  RefPtr<CFilter> a = make(ten), b = make(ten), c = make(eleven);
  EXPECT_TRUE(CFilter::bSameFilter(a.get(), b.get()));
  // The two filters have the same shape and would render to the same text before the values are
  // filled in. Comparing texts alone would take a result cached for 10 as the answer for 11.
  EXPECT_FALSE(CFilter::bSameFilter(a.get(), c.get())) << "the same markers, other values";
  b->SwitchTree(0);
  EXPECT_FALSE(CFilter::bSameFilter(a.get(), b.get())) << "another state";
  EXPECT_TRUE(CFilter::bSameFilter(nullptr, nullptr));
  c->Disable();
  EXPECT_TRUE(CFilter::bSameFilter(nullptr, c.get())) << "null is an inactive filter";
  EXPECT_FALSE(CFilter::bSameFilter(nullptr, a.get()));

  RefPtr<CFilterWithCondition> x(new CFilterWithCondition(m_owner.get()));
  RefPtr<CFilterWithCondition> y(new CFilterWithCondition(m_owner.get()));
  ASSERT_TRUE(x->bBuildFromValue(m_owner.get(), Item(u"n"), ten, 0, false, nullptr));
  ASSERT_TRUE(y->bBuildFromValue(m_owner.get(), Item(u"n"), ten, 0, false, nullptr));
  // The condition text passed with the tree takes part in the comparison. While the texts differ
  // the filters differ, even though their key values are the same; once y is given the same
  // condition they match.
  x->bSetCondition(u"a = 1", Leaf(kFilterEqual, u"a", Int(1)).get());
  y->bSetCondition(u"a = 2", Leaf(kFilterEqual, u"a", Int(2)).get());
  EXPECT_FALSE(CFilter::bSameFilter(x.get(), y.get())) << "other condition texts";
  y->bSetCondition(u"a = 1", Leaf(kFilterEqual, u"a", Int(1)).get());
  EXPECT_TRUE(CFilter::bSameFilter(x.get(), y.get()));
  RefPtr<CStatementText> text = NewText();
  ASSERT_TRUE(x->bApplyToStatement(*text, nullptr, nullptr, nullptr));
  EXPECT_EQ(Narrow(Expanded(*text)), "n= 10 AND a= 1");

  // The holder of a cached result's filter.
  CFilterRef ref;
  EXPECT_TRUE(ref.bMatches(nullptr));
  ref.Set(a.get());
  // The match is by content: a newly built filter with the same value is accepted although it is a
  // different object. This works because the held filter has not been switched since it was built;
  // b, which was, no longer equals it.
  EXPECT_TRUE(ref.bMatches(make(ten).get()));
  EXPECT_FALSE(ref.bMatches(make(eleven).get()));
  EXPECT_FALSE(ref.bMatches(nullptr));
  CTablePosition position;
  position.Filter().Set(a.get());
  RefPtr<CTablePosition> copy(position.pClone(nullptr));
  ASSERT_NE(copy.get(), nullptr);
  // The same filter object is expected in both positions, so copying a position shares the filter
  // and does not clone it.
  EXPECT_EQ(copy->GetFilter().pGet(), a.get()) << "a copied position keeps its filter";
}

TEST_F(RangeFilterTest, ClonesRenderAsTheirSource) {
  CTypedValue aValues[] = {Int(1), Int(2), Text(u"x")};
  RefPtr<CFilter> filter(new CFilter(m_owner.get()));
  ASSERT_TRUE(filter->bBuildFromParts(m_owner.get(), Item(u"kabc"), aValues, 3, 0, false, nullptr));
  filter->SwitchTree(0);
  RefPtr<CFilter> copy(filter->pClone(nullptr));
  ASSERT_NE(copy.get(), nullptr);
  // The copy must have nodes of its own, and its current tree must be its own forward tree. A
  // separate copy for the current tree would break the comparisons that tell which tree a filter
  // stands on.
  EXPECT_NE(copy->pGetCurrentTree(), filter->pGetCurrentTree());
  EXPECT_EQ(copy->pGetCurrentTree(), copy->pGetForwardTree()) << "shared trees stay shared";
  EXPECT_TRUE(CFilter::bSameFilter(filter.get(), copy.get()));
  EXPECT_EQ(Render(copy->pGetCurrentTree()).sText, Render(filter->pGetCurrentTree()).sText);
}

TEST_F(RangeFilterTest, ARecordsCompositeKeyIsCoveredByAFilterActiveOnIt) {
  CItemValueBase *apItems[] = {Item(u"a"), Item(u"b")};
  CTypedValue aValues[] = {Int(1), Int(2)};
  RefPtr<CFilter> filter(new CFilter(m_owner.get()));
  ASSERT_TRUE(filter->bBuildFromParts(m_owner.get(), Item(u"kab"), aValues, 2, 0, false, nullptr));
  // Coverage takes two conditions: the filter is built on a key with these items as its parts, and
  // it is active. The checks below remove one condition at a time.
  EXPECT_TRUE(m_record->bCoversCompositeKey(apItems, 2, filter.get(), nullptr));
  filter->Disable();
  EXPECT_FALSE(m_record->bCoversCompositeKey(apItems, 2, filter.get(), nullptr));
  RefPtr<CFilter> other(new CFilter(m_owner.get()));
  ASSERT_TRUE(other->bBuildFromValue(m_owner.get(), Item(u"n"), aValues[0], 0, false, nullptr));
  EXPECT_FALSE(m_record->bCoversCompositeKey(apItems, 2, other.get(), nullptr));
}

// ---- Failures ----

template <class Faults>
void SweepRangeBuild(RangeFilterTest &t, CItemValueBase *pKey, RefPtr<IFilterOwner> owner,
                     std::function<RefPtr<CStatementText>()> newText) {
  // Both bounds give all three key parts and differ already in the first, from (1, 2, abc) to (3,
  // 1, xyz), so the build has to create nodes for every part on both sides and offers many points
  // at which an allocation can fail.
  CTypedValue aLower[] = {Int(1), Int(2), Text(u"abc")};
  CTypedValue aUpper[] = {Int(3), Int(1), Text(u"xyz")};
  RefPtr<CFilter> filter(new CFilter(owner.get()));
  std::u16string sGood;
  {
    // A first run without faults supplies the reference text that a run reaching the end under the
    // sweep must reproduce exactly.
    ASSERT_TRUE(filter->bBuildKeyRange(owner.get(), pKey, aLower, 3, true, aUpper, 3, false, nullptr, 4, nullptr));
    RefPtr<CStatementText> text = newText();
    ASSERT_TRUE(filter->bApplyToStatement(*text, nullptr, nullptr, nullptr));
    sGood = text->pszGetExpandedText(nullptr);
  }
  filter.reset();
  // The callback returns false for a run in which the build or the rendering failed and true for
  // one that got through both. Every run starts from a new filter, so nothing carries over from an
  // earlier failure.
  const long nRuns = nSweepFaults<Faults>([&](TFaultRun<Faults> &run) {
    // A filter built before: the failed rebuild must not leave it reading
    // its old slice, nor all rows.
    RefPtr<CFilter> filter(new CFilter(owner.get()));
    EXPECT_TRUE(filter->bBuildKeyRange(owner.get(), pKey, aUpper, 2, true, nullptr, 0, false, nullptr, 4, nullptr));
    CErrorStatus status;
    // Faults can strike only inside the armed call. The earlier build and the creation of the
    // statement text stay outside it, so a failure seen here belongs to the rebuild under test.
    const bool bBuilt = run.Armed([&] {
      return filter->bBuildKeyRange(owner.get(), pKey, aLower, 3, true, aUpper, 3, false, nullptr, 4, &status);
    });
    RefPtr<CStatementText> text = newText();
    if (!bBuilt) {
      EXPECT_TRUE(filter->bIsFailed());
      EXPECT_FALSE(status.bIsEmpty());
      CErrorStatus applied;
      EXPECT_FALSE(filter->bApplyToStatement(*text, nullptr, nullptr, &applied)) << "a failed filter never reads all rows";
      EXPECT_NE(ReportOf(applied).find(u"IERURIR=14.3"), std::u16string::npos);
      return false;
    }
    // Rendering under the same faults: a failure says so and leaves no
    // parameter recorded; a success writes the whole condition.
    CErrorStatus rendered;
    const bool bApplied = run.Armed([&] { return filter->bApplyToStatement(*text, nullptr, nullptr, &rendered); });
    if (!bApplied) {
      EXPECT_FALSE(rendered.bIsEmpty());
      return false;
    }
    const char16_t *psz = text->pszGetExpandedText(nullptr);
    // A swallowed failure would show up here as a shortened condition, which would select more
    // rows than asked for while reporting success.
    EXPECT_EQ(Narrow(psz ? psz : u"<none>"), Narrow(sGood));
    return true;
  });
  // A sweep that got through on its first run would have passed without testing any failure path.
  EXPECT_GT(nRuns, 1);
}

TEST_F(RangeFilterTest, AFailedBuildOrRenderingUnderAllocationFaultsIsReportedAndLeaksNothing) {
  // NewText, Item and m_owner are protected members of the fixture, out of reach for the free
  // function above, so the test hands over what that function needs. The owner is wrapped in a
  // reference of its own for the length of the call.
  auto newText = [this] { return NewText(); };
  SweepRangeBuild<ModuleAllocationFaults>(*this, Item(u"kabc"), RefPtr<IFilterOwner>(m_owner.get()), newText);
  SweepRangeBuild<HostBlockFaults>(*this, Item(u"kabc"), RefPtr<IFilterOwner>(m_owner.get()), newText);
}

TEST_F(RangeFilterTest, AFailedFilterRecoversWhenRebuiltOrDisabled) {
  RefPtr<CFilter> filter(new CFilter(m_owner.get()));
  CErrorStatus status;
  // A null key item makes the build fail without any injected fault, which gives a failed filter
  // to recover from.
  EXPECT_FALSE(filter->bBuildFromValue(m_owner.get(), nullptr, Int(1), 0, false, &status));
  EXPECT_TRUE(filter->bIsFailed());
  RefPtr<CStatementText> text = NewText();
  EXPECT_FALSE(filter->bApplyToStatement(*text, nullptr, nullptr, nullptr));
  filter->Disable();
  EXPECT_TRUE(filter->bApplyToStatement(*text, nullptr, nullptr, nullptr)) << "a disabled filter writes nothing";
  // Rebuilding works on the same object, even after it was disabled: a successful build clears the
  // failure and the filter can be applied again.
  ASSERT_TRUE(filter->bBuildFromValue(m_owner.get(), Item(u"n"), Int(1), 0, false, nullptr));
  EXPECT_FALSE(filter->bIsFailed());
  EXPECT_TRUE(filter->bApplyToStatement(*text, nullptr, nullptr, nullptr));
}

TEST_F(RangeFilterTest, BoundsFromTheCurrentRecordAndTheRowIdentifyingColumn) {
  // The bounds are taken from the record's present values, so these have to be written before the
  // build. They make the start (a, b, n) = (4, 7, 3).
  ASSERT_TRUE(Item(u"a")->bWriteValue(Int(4), 0, nullptr));
  ASSERT_TRUE(Item(u"b")->bWriteValue(Int(7), 0, nullptr));
  ASSERT_TRUE(Item(u"n")->bWriteValue(Int(3), 0, nullptr));
  ASSERT_EQ(m_record->nGetIdentifyingCount(), 1);
  ASSERT_EQ(m_record->pGetIdentifyingItem(0), Item(u"n"));
  RefPtr<CFilter> filter(new CFilter(m_owner.get()));
  CErrorStatus status;
  ASSERT_TRUE(filter->bBuildFromCurrent(m_owner.get(), Item(u"kab"), false, false, &status))
      << Narrow(ReportOf(status));
  EXPECT_EQ(filter->nGetOptions(), 10);
  // The key allows duplicates: the row-identifying column follows its
  // parts, so that equal keys are stepped through one by one.
  EXPECT_EQ(Narrow(Render(filter->pGetInitialTree()).sText), "a= 4 AND b= 7 AND n= 3");
  // With n as the last step, a row (4, 7, 5) follows the start (4, 7, 3) and is read next. If the
  // tree ended at b, the strict comparison would jump over all further rows sharing (4, 7).
  EXPECT_EQ(Narrow(Render(filter->pGetForwardTree()).sText), "a> 4 OR (a= 4 AND (b> 7 OR (b= 7 AND n> 3 )))");
  // The same filter object is built again in place. With both switches on, it is set to read
  // backward from the beginning and has no separate backward tree to switch to.
  ASSERT_TRUE(filter->bBuildFromCurrent(m_owner.get(), Item(u"kab"), true, true, &status));
  EXPECT_EQ(filter->nGetOptions(), 26);
  EXPECT_EQ(filter->nGetDirection(), 1);
  EXPECT_EQ(filter->pGetBackwardTree(), nullptr);
  // A unique key needs no row-identifying column.
  ASSERT_TRUE(filter->bBuildFromCurrent(m_owner.get(), Item(u"n"), false, false, &status));
  EXPECT_EQ(Narrow(Render(filter->pGetForwardTree()).sText), "n> 3");
}

}  // namespace
}  // namespace rurir::testing
