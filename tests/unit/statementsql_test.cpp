// The statement base on a recording connection: column records and their
// index errors, the row join, parameter values written in as literals in
// marker order, the base's wide execution, failure texts and their cut.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "foundation/DualText.h"
#include "sqlaccess/StatementSQL.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/ColumnValue.h"
#include "values/QueryItemValue.h"

namespace rurir::testing {
namespace {

// A result held in memory: texts by row and column (null: NULL). Records
// what it is asked to execute.
class CMemoryStatement : public CStatementSQL {
 public:
  using CStatementSQL::CStatementSQL;
  // Indexed rows[row][column]. The first row's size gives the column count, so the rows of one
  // result need the same width. The pointers are borrowed: the tests pass literals, which outlive
  // the statement.
  std::vector<std::vector<const char16_t *>> rows;
  std::vector<std::u16string> executedWide;
  std::vector<std::string> executedNarrow;
  int nDescribes = 0;
  bool bFailRead = false;

  bool bExecuteValue(const CDualText &text, const abi::HostParameterList *, int32_t, CErrorStatus *) override {
    executedWide.push_back(text.pszGetWide());
    return Opened();
  }
  bool bExecuteWide(const char16_t *pszText, const abi::HostParameterList *, int32_t, CErrorStatus *) override {
    executedWide.push_back(pszText ? pszText : u"");
    return Opened();
  }
  bool bExecuteNarrow(const char *pszText, const abi::HostParameterList *, int32_t, int64_t *,
                      CErrorStatus *) override {
    // There is no null check here: when the base turns a null wide text into a narrow call, it has
    // to hand over an empty string, which the base execution test expects.
    executedNarrow.push_back(pszText);
    return Opened();
  }
  // Reaching the end is a success with m_bEnd set, not a failure. With one row, the first fetch
  // goes from -1 to row 0; the second finds 0 + 1 >= 1, sets the end and leaves the row at 0.
  bool bFetch(int32_t, CErrorStatus *) override {
    if (m_nCurrentRow + 1 >= static_cast<int64_t>(rows.size())) {
      m_bEnd = 1;
      return true;
    }
    ++m_nCurrentRow;
    m_bEnd = 0;
    return true;
  }
  bool bReadColumn(CColumnValue &value, int nColumn, int32_t, CErrorStatus *pStatus) override {
    // m_bEnd is tested first because the row is still -1 before the first fetch and would index
    // outside rows. pGetColumn comes last; it checks the index and puts its own error in the
    // status.
    if (m_bEnd || bFailRead || !pGetColumn(nColumn, pStatus)) return false;
    const char16_t *psz = rows[size_t(m_nCurrentRow)][size_t(nColumn)];
    if (!psz) {
      value.SetNull();
      return true;
    }
    // Binary targets get the UTF-16 code units as raw bytes without a terminator: u"ab" is 4
    // bytes.
    if (value.GetHeldValue().nGetType() == kHostBinary)
      return value.bSetBytes(psz, static_cast<uint32_t>(std::char_traits<char16_t>::length(psz) * 2), pStatus);
    return value.bSetFromText(psz, -1, pStatus);
  }
  // Names are made with one digit, c0, c1 and so on, which holds for up to ten columns. The call
  // count lets a test prove that describing happens on demand and once.
  bool bDescribeColumns(CErrorStatus *) override {
    ++nDescribes;
    if (!bAllocColumns(m_nColumnCount)) return false;
    for (uint32_t i = 0; i < m_nColumnCount; ++i) m_pColumns[i].m_sName.Set((u"c" + std::u16string(1, char16_t(u'0' + i))).c_str());
    return true;
  }
  CStatementSQL *pClone(intptr_t, void *, intptr_t, intptr_t) override { return nullptr; }

 private:
  // Sets what an open result needs but leaves the columns undescribed and the row position alone.
  // A second execution therefore starts at row 0 only if the position went back to -1 in between.
  bool Opened() {
    m_bResultsOpen = 1;
    m_nColumnCount = rows.empty() ? 0 : static_cast<uint32_t>(rows[0].size());
    return true;
  }
};

// The registered driver: query-item values for the statements.
class CValueServices : public CDriverServices {
 public:
  CValueServices() { RegisterDriverServices(this); }
  ~CValueServices() { UnregisterDriverServices(this); }
};

class StatementBase : public CTestCnxFixture {
 protected:
  void SetUp() override {
    CTestCnxFixture::SetUp();
    BindTestHostValueEngine();
    Cnx().SetDbmsKind(DBMS_SQLSERVER);
    Cnx().SetHostCodePage(1252);
    Cnx().SetCodePageCnx(1252);
    Cnx().SetStorageCodePage(kCodePageUtf16);
    m_pStatement = new CMemoryStatement(&Cnx());
    // The fixture takes a reference of its own. TearDown gives it back before the base fixture
    // goes, since the statement holds the connection.
    m_pStatement->AddRef();
  }
  void TearDown() override {
    m_pStatement->nRelease();
    CTestCnxFixture::TearDown();
  }
  CMemoryStatement &St() { return *m_pStatement; }
  static std::u16string TextOf(const CTypedValue &v) {
    CSharedString s;
    v.nGetAsText(s);
    return s.pszGet();
  }

  // Built with the fixture, before SetUp, and destroyed after TearDown, so the registration covers
  // the statement's whole life.
  CValueServices m_services;
  CMemoryStatement *m_pStatement = nullptr;
};

TEST_F(StatementBase, ConstructionAndCloseState) {
  EXPECT_TRUE(St().bAtEnd());
  EXPECT_EQ(St().nGetCurrentRow(), -1);
  EXPECT_EQ(St().nGetColumnCount(), 0u);
  EXPECT_FALSE(St().bResultsOpen());
  RefPtr<CMemoryStatement> other(new CMemoryStatement(&Cnx()));
  // Instance numbers are consecutive, so no statement may be made between the fixture's and this
  // one.
  EXPECT_EQ(other->nGetInstance(), St().nGetInstance() + 1);
  EXPECT_GE(Cnx().nGetRefCount(), 3) << "each statement holds the connection";
}

TEST_F(StatementBase, ColumnIndexErrorsAndDescribeOnDemand) {
  St().rows = {{u"a", u"b"}};
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT a, b FROM t", nullptr, 0, nullptr));
  struct Case {
    int nIndex;
    int nError;
    const char16_t *pszPlace;
  };
  // The row has two columns, so 0 and 1 are valid: -1 lies below and 2 is the first index past the
  // end, and the two sides give different errors.
  for (const Case &c : {Case{-1, 51, u"50.2"}, Case{2, 50, u"50.1"}}) {
    CErrorStatus status;
    EXPECT_EQ(St().pGetColumn(c.nIndex, &status), nullptr);
    EXPECT_EQ(status.nGetErrorId(), c.nError);
    EXPECT_NE(ReportOf(status).find(c.pszPlace), std::u16string::npos) << Narrow(ReportOf(status));
  }
  // Refused indexes are judged by the column count alone and cause no describe; the first name
  // asked for does.
  EXPECT_EQ(St().nDescribes, 0);
  EXPECT_EQ(Str(St().pszGetColumnName(1, nullptr)), u"c1");
  EXPECT_EQ(St().nDescribes, 1);
  St().pGetColumn(0, nullptr);
  EXPECT_EQ(St().nDescribes, 1) << "described once";
  CTypedValue name;
  EXPECT_TRUE(St().bGetColumnName(name, 0, 0, nullptr));
  EXPECT_EQ(TextOf(name), u"c0");
}

TEST_F(StatementBase, RowTextJoinsWithEmptyFieldsForNulls) {
  St().rows = {{u"x", nullptr, u"z"}};
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT", nullptr, 0, nullptr));
  ASSERT_TRUE(St().bFetch(0, nullptr));
  struct Case {
    int nLimit;
    const char16_t *pszExpected;
  };
  // The limit counts characters of the joined text: 2 cuts "x;;z" to "x;", 5 exceeds its 4
  // characters and changes nothing, and zero or less means no limit.
  for (const Case &c : {Case{0, u"x;;z"}, Case{-3, u"x;;z"}, Case{2, u"x;"}, Case{5, u"x;;z"}}) {
    CTypedValue out;
    EXPECT_TRUE(St().bGetRowText(out, u";", c.nLimit, 0, nullptr));
    EXPECT_EQ(TextOf(out), std::u16string(c.pszExpected)) << c.nLimit;
  }
  // A failed read stops the join; the separator after it still comes.
  St().bFailRead = true;
  CTypedValue partial;
  EXPECT_FALSE(St().bGetRowText(partial, u";", 0, 0, nullptr));
  EXPECT_EQ(TextOf(partial), u"");
  St().bFailRead = false;
  ASSERT_TRUE(St().bClose(nullptr));
  CErrorStatus status;
  CTypedValue after;
  after.SetText(u"old");
  EXPECT_FALSE(St().bGetRowText(after, u";", 0, 0, &status));
  EXPECT_EQ(status.nGetErrorId(), 7);
  EXPECT_NE(ReportOf(status).find(u"50.3"), std::u16string::npos);
  EXPECT_EQ(TextOf(after), u"") << "the out value is set to the empty text";
}

// Builds a host parameter list by hand. The vector knows an entry's value only by its plain host
// type, so each CTypedValue is constructed in place by Add and destroyed explicitly.
class CEntries {
 public:
  // The reserve keeps entries from moving for up to eight values; a reallocation would invalidate
  // the references Add returned.
  CEntries() { m_entries.reserve(8); }
  ~CEntries() {
    for (auto &e : m_entries) static_cast<CTypedValue &>(e.value).~CTypedValue();
  }
  CTypedValue &Add(int nPosition, int nLength) {
    m_entries.emplace_back();
    new (&m_entries.back().value) CTypedValue();
    m_entries.back().nMarkerPosition = nPosition;
    m_entries.back().nMarkerLength = nLength;
    m_entries.back().nFlags = 0;
    return static_cast<CTypedValue &>(m_entries.back().value);
  }
  const abi::HostParameterList *List() {
    m_list = {static_cast<int32_t>(m_entries.size()), m_entries.data()};
    return &m_list;
  }

 private:
  std::vector<abi::HostParameterEntry> m_entries;
  abi::HostParameterList m_list{};
};

TEST_F(StatementBase, ValuesAreWrittenAsLiteralsInMarkerOrder) {
  CEntries params;
  const char16_t *pszSql = u"SELECT * FROM t WHERE a = :p1 AND b = :p2 ORDER BY 1";
  // Positions count from 0 to the marker's first character: ":p1" covers 26 to 28 and ":p2" 38 to
  // 40. The quote in the text value has to come out doubled, inside an N'...' literal.
  params.Add(26, 3).SetInt4(42);
  params.Add(38, 3).SetText(u"O'Neil");
  ASSERT_TRUE(St().bExecuteWithValues(pszSql, params.List(), 0, nullptr));
  ASSERT_EQ(St().executedWide.size(), 1u);
  EXPECT_EQ(St().executedWide[0], u"SELECT * FROM t WHERE a = 42 AND b = N'O''Neil' ORDER BY 1");
  // A marker that overlaps the one before it is refused.
  CEntries overlapping;
  // Covers 26 to 30, so the next marker at 28 starts inside it.
  overlapping.Add(26, 5).SetInt4(1);
  overlapping.Add(28, 3).SetInt4(2);
  CErrorStatus status;
  EXPECT_FALSE(St().bExecuteWithValues(pszSql, overlapping.List(), 0, &status));
  EXPECT_EQ(status.nGetErrorId(), 12);
  EXPECT_NE(ReportOf(status).find(u"50.4"), std::u16string::npos);
  // Still the one text from before: the refusal comes before anything is executed.
  EXPECT_EQ(St().executedWide.size(), 1u);
}

// The qualified calls bypass the overrides of CMemoryStatement and run the base code, which then
// reaches the recorder through the virtual bExecuteNarrow.
TEST_F(StatementBase, BaseWideExecutionOnlyInAnEightBitCodePage) {
  // UTF-16 storage: the base has no wide execution.
  EXPECT_FALSE(St().CStatementSQL::bExecuteWide(u"SELECT 1", nullptr, 0, nullptr));
  EXPECT_TRUE(St().executedNarrow.empty());
  Cnx().SetStorageCodePage(1252);
  EXPECT_TRUE(St().CStatementSQL::bExecuteWide(u"SELECT 'caf\u00e9'", nullptr, 0, nullptr));
  ASSERT_EQ(St().executedNarrow.size(), 1u);
  EXPECT_EQ(St().executedNarrow[0], "SELECT 'caf\xE9'");
  EXPECT_TRUE(St().CStatementSQL::bExecuteWide(nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(St().executedNarrow.back(), "");
  // A text object in that code page goes the narrow way too.
  CDualText text(1252, 1252);
  text.AppendWide(u"SELECT 2", 8);
  EXPECT_TRUE(St().CStatementSQL::bExecuteValue(text, nullptr, 0, nullptr));
  EXPECT_EQ(St().executedNarrow.back(), "SELECT 2");
}

TEST_F(StatementBase, FailureTextsAreCutWithoutSplittingACharacter) {
  m_pDesc->Text(kTestCnxDescDataSource, u"srv-7");
  struct Case {
    const char *pszWhat;
    std::u16string text;
    size_t nKept;
  };
  // With 4999 letters before it, the pair takes units 4999 and 5000. A cut at 5000 would keep its
  // first half alone, so the text has to end at 4999.
  std::u16string sPair(4999, u'a');
  sPair += u"\U0001F600";  // a surrogate pair across the cut
  sPair += u"tail";
  const Case kCases[] = {
      {"6000 characters", std::u16string(6000, u'x'), 5000},
      {"exactly 5000", std::u16string(5000, u'y'), 5000},
      {"pair at the cut", sPair, 4999},
  };
  for (const Case &c : kCases) {
    CErrorStatus status;
    CErrorStatus::AddErrorById(&status, 0, IEPlace{50, 9}, nullptr, 12);
    St().AppendFailureText(c.text.c_str(), static_cast<int>(c.text.size()), 0, &status);
    const std::u16string report = ReportOf(status);
    EXPECT_NE(report.find(c.text.substr(0, c.nKept)), std::u16string::npos) << c.pszWhat;
    if (c.nKept < c.text.size()) {
      EXPECT_EQ(report.find(c.text.substr(0, c.nKept + 1)), std::u16string::npos) << c.pszWhat;
    }
    EXPECT_NE(report.find(u"srv-7"), std::u16string::npos) << "the data source: " << Narrow(report);
  }
  // 8-bit texts: whole UTF-8 sequences.
  Cnx().SetCodePageCnx(65001);
  std::string sUtf8(4999, 'b');
  sUtf8 += "\xC3\xA9";  // é across the cut
  sUtf8 += "end";
  CErrorStatus status;
  CErrorStatus::AddErrorById(&status, 0, IEPlace{50, 9}, nullptr, 12);
  St().AppendFailureTextA(sUtf8.c_str(), static_cast<int>(sUtf8.size()), 0, &status);
  const std::u16string report = ReportOf(status);
  EXPECT_NE(report.find(std::u16string(4999, u'b')), std::u16string::npos);
  EXPECT_EQ(report.find(std::u16string(4999, u'b') + u"\u00e9"), std::u16string::npos);
  EXPECT_EQ(report.find(u"\uFFFD"), std::u16string::npos) << "no half character";
}

TEST_F(StatementBase, ReadsThroughTheConversionValue) {
  St().rows = {{u"12", u"ab"}};
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT", nullptr, 0, nullptr));
  CTypedValue out;
  EXPECT_FALSE(St().bGetColumnText(out, 0, 0, nullptr)) << "no current row";
  ASSERT_TRUE(St().bFetch(0, nullptr));
  ASSERT_TRUE(St().bGetColumnText(out, 0, 0, nullptr));
  EXPECT_EQ(out.nGetType(), kHostText);
  EXPECT_EQ(TextOf(out), u"12");
  CColumnValue *pFirst = St().pGetConversionValue(nullptr);
  EXPECT_EQ(St().pGetConversionValue(nullptr), pFirst) << "made once";
  CTypedValue bin;
  ASSERT_TRUE(St().bGetColumnBinary(bin, 1, 0, nullptr));
  EXPECT_EQ(bin.nGetType(), kHostBinary);
  // The query of one column closes the statement whatever happens.
  CTypedValue one;
  // Runs on a statement that still stands on row 0, and must execute, fetch and read afresh before
  // closing.
  EXPECT_TRUE(St().bQueryColumnText(one, 1, u"SELECT b", nullptr));
  EXPECT_EQ(TextOf(one), u"ab");
  EXPECT_TRUE(St().bAtEnd());
  EXPECT_EQ(St().nGetColumnCount(), 0u);
  // With no rows the column count is 0 and the first fetch is already at the end, so no column is
  // read and the out value stays as it was.
  St().rows.clear();
  CTypedValue none;
  none.SetText(u"kept");
  EXPECT_TRUE(St().bQueryColumnText(none, 0, u"SELECT nothing", nullptr)) << "no row is no failure";
  EXPECT_EQ(TextOf(none), u"kept");
}

}  // namespace
}  // namespace rurir::testing
