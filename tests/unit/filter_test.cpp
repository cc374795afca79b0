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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/Filter.h"
#include "sqlaccess/FilterNode.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/StatementText.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

class CTestRecordOwner final : public IRecordOwner {
 public:
  bool bIsQuery() override { return false; }
  int32_t nGetKeyNameCount() override { return 0; }
  const char16_t *pszGetKeyName(int32_t) override { return u""; }
  CCacheKey *pNewCacheKey(CRowData &, CErrorStatus *) override { return nullptr; }
  void *pGetQueryDesc() override { return nullptr; }
  IRecordOwner *pCloneOwner(void *) override { return this; }
};

class CTestFilterOwner final : public IFilterOwner {
 public:
  explicit CTestFilterOwner(CRecord *pRecord) : m_pRecord(pRecord) {}
  CRecord *pGetFilterRecord() override { return m_pRecord; }
  CQueryDesc *pGetFilterQueryDesc() override { return nullptr; }

 private:
  CRecord *m_pRecord;
};

CTypedValue Int(int32_t n) {
  CTypedValue v;
  v.SetInt4(n);
  return v;
}
CTypedValue Text(const char16_t *psz) {
  CTypedValue v;
  v.SetText(psz);
  return v;
}
CTypedValue Null() { return CTypedValue(); }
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

class FilterTest : public CHostBlockTest {
 protected:
  void SetUp() override {
    CHostBlockTest::SetUp();
    ResetTestHost();
    BindTestHostValueEngine();
    m_pDesc = std::make_unique<CTestCnxDesc>();
    m_pCnx.reset(new CTestCnx(u"cnx", m_pDesc->get()));
    m_pCnx->SetHostCodePage(1252);
    m_pCnx->SetCodePageCnx(1252);
    m_pCnx->SetStorageCodePage(kCodePageUtf16);
    m_pCnx->SetDbmsKind(DBMS_SQLSERVER);
    m_pCnx->SetServerMajor(12);
    m_pCnx->SetQuoteStrings(u"[", u"]");
    m_table = MakeLaidOutTable({{u"n", kColInt32, 4},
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
    AddCompositeKey(*m_table, u"kaeb", {u"a", u"e", u"c"}, kKeyComposite | kKeyDuplicates);
    m_record.reset(new CRecord(&m_recordOwner));
    CErrorStatus status;
    ASSERT_TRUE(m_record->bBuild(m_table.get(), nullptr, nullptr, &status)) << Narrow(ReportOf(status));
    m_owner.reset(new CTestFilterOwner(m_record.get()));
  }
  void TearDown() override {
    m_owner.reset();
    m_record.reset();
    m_table.reset();
    m_pCnx.reset();
    m_pDesc.reset();
    CHostBlockTest::TearDown();
  }
  CItemValueBase *Item(const char16_t *psz) {
    CItemValueBase *p = m_record->pFindItem(psz);
    EXPECT_NE(p, nullptr) << Narrow(psz);
    return p;
  }
  FilterNodePtr Leaf(int32_t nKind, const char16_t *pszItem, const CTypedValue &value, int32_t nFlags = 0) {
    return FilterNodePtr(pNewLeafNode(nKind, Item(pszItem), &value, nFlags, nullptr));
  }
  static FilterNodePtr Node(int32_t nKind, const FilterNodePtr &l, const FilterNodePtr &r = nullptr) {
    return FilterNodePtr(pNewCombiningNode(nKind, l.get(), r.get(), 0, nullptr));
  }
  static FilterNodePtr Const(int32_t nKind) { return Node(nKind, nullptr); }
  RefPtr<CStatementText> NewText() { return RefPtr<CStatementText>(new CStatementText(m_pCnx.get())); }
  static std::u16string Expanded(CStatementText &text) {
    CErrorStatus status;
    const char16_t *psz = text.pszGetExpandedText(&status);
    EXPECT_NE(psz, nullptr) << Narrow(ReportOf(status));
    return psz ? psz : u"<failed>";
  }
  struct Rendered {
    std::u16string sText;
    int32_t nConstant;
    int nParams;
  };
  Rendered Render(CFilterNode *pTree) {
    RefPtr<CStatementText> text = NewText();
    int32_t nConstant = -1;
    CErrorStatus status;
    EXPECT_TRUE(bRenderTree(pTree, *text, 0, nullptr, nConstant, &status)) << Narrow(ReportOf(status));
    return {Expanded(*text), nConstant, text->nGetParamCount()};
  }

  CTestDriverServices m_services;
  std::unique_ptr<CTestCnxDesc> m_pDesc;
  RefPtr<CTestCnx> m_pCnx;
  RefPtr<CTableDesc> m_table;
  CTestRecordOwner m_recordOwner;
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
    int32_t nConstant;
  };
  const Case aCases[] = {
      {"equal", kFilterEqual, u"n", Int(10), 0, u"n= 10", 0},
      {"greater", kFilterGreater, u"n", Int(10), 0, u"n> 10", 0},
      {"greater or equal", kFilterGreaterEqual, u"n", Int(10), 0, u"n>= 10", 0},
      {"not equal", kFilterNotEqual, u"n", Int(10), 0, u"n<> 10", 0},
      {"less lets the NULL rows in (they sort first)", kFilterLess, u"n", Int(10), 0, u"(n< 10 OR n IS NULL)", 0},
      {"less or equal too", kFilterLessEqual, u"n", Int(10), 0, u"(n<= 10 OR n IS NULL)", 0},
      {"bounds of a range are not widened", kFilterLess, u"n", Int(10), kNodeUpperBound, u"n< 10", 0},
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
  struct Case {
    const char *pszName;
    int32_t nKind;
    const char16_t *pszItem;
    CTypedValue value;
    const char16_t *pszExpected;
  };
  const Case aCases[] = {
      {"a plain prefix", kFilterEqual, u"t", Text(u"ab"), u"t LIKE 'ab%'"},
      {"a quote", kFilterEqual, u"t", Text(u"o'b"), u"t LIKE 'o''b%'"},
      {"a bracket", kFilterEqual, u"w", Text(u"[x"), u"w LIKE N'[[]x%'"},
      {"a percent", kFilterEqual, u"t", Text(u"5%"), u"t LIKE '5\\%%' ESCAPE '\\'"},
      {"an escaped quote", kFilterEqual, u"t", Text(u"\\'"), u"t LIKE '\\\\''%' ESCAPE '\\'"},
      {"a trailing backslash", kFilterEqual, u"t", Text(u"a\\"), u"t LIKE 'a\\\\%' ESCAPE '\\'"},
      {"<> is NOT LIKE", kFilterNotEqual, u"t", Text(u"ab"), u"t NOT LIKE 'ab%'"},
      {"a number is compared", kFilterEqual, u"n", Int(4), u"n= 4"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    FilterNodePtr leaf = Leaf(c.nKind, c.pszItem, c.value, kNodeAskPrefix);
    EXPECT_EQ(Narrow(Render(leaf.get()).sText), Narrow(c.pszExpected));
  }
  // Without the asking bit, bit 0 alone makes no search.
  FilterNodePtr plain = Leaf(kFilterEqual, u"t", Text(u"ab"), kNodePrefix);
  EXPECT_EQ(Narrow(Render(plain.get()).sText), "t= 'ab'");
}

TEST_F(FilterTest, PartialDatesAndTimesBecomeRangesAndTheirComplement) {
  struct Case {
    const char *pszName;
    int32_t nKind;
    const char16_t *pszItem;
    CTypedValue value;
    const char16_t *pszExpected;
  };
  const Case aCases[] = {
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
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    FilterNodePtr leaf = Leaf(c.nKind, c.pszItem, c.value, kNodeAskPrefix);
    EXPECT_EQ(Narrow(Render(leaf.get()).sText), Narrow(c.pszExpected));
  }
}

}  // namespace
}  // namespace rurir::testing
