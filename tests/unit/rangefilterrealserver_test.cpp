// Opt-in: composite-key continuation and range conditions against a real T-SQL server
// through FreeTDS behind the pass-through driver. The filter's condition,
// expanded by the base statement text into literals, runs as a SELECT
// through the driver's statement run on a table of the test's own holding
// the in-memory key table; the rows and their key order must be the ones
// the in-memory evaluator gives. The settings come from the environment and
// are never printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlaccess/StatementText.h"
#include "sqlserver/DriverSQLServer.h"
#include "support/KeyRangeEvaluator.h"
#include "support/RealServerTest.h"
#include "support/RecordFixtures.h"
#include "support/TestHost.h"

namespace rurir::testing {
namespace {

// Runs the conditions a CFilter builds on a server table and compares the ids returned, order
// included, with those an in-memory evaluation gives. SetUp makes the server table and its
// in-memory description, with each row's index in m_rows as its id, so the two lists can be
// compared directly. The tests loop over keys, bounds, inclusiveness and, for continuations,
// direction, and pass each filter to ExpectServerAgrees. Without a configured server SetUp stops
// early and each test skips itself, so new tests need the same bReady check.
constexpr const char16_t *kTable = u"rurir_rng.K";

// Holds the chain from table description to record to filter owner, built in that order because
// each needs the one before, and released in reverse.
class RangeFilterRealServer : public CRealServerCnxTest {
 protected:
  void SetUp() override {
    CRealServerCnxTest::SetUp();
    // Leaves the table, record and owner null, which is why a test must check bReady before it
    // touches them.
    if (!bReady()) return;
    m_table = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"b", kColInt32, 4}, {u"c", kColText, 10},
                                {u"e", kColInt32, 4}, {u"id", kColInt32, 4, kKeyUnique}});
    AddCompositeKey(*m_table, u"kab", {u"a", u"b"}, kKeyComposite | kKeyDuplicates);
    AddCompositeKey(*m_table, u"kabc", {u"a", u"b", u"c"}, kKeyComposite | kKeyDuplicates);
    AddCompositeKey(*m_table, u"keb", {u"e", u"b"}, kKeyComposite | kKeyDuplicates);
    AddCompositeKey(*m_table, u"kaeb", {u"a", u"e", u"c"}, kKeyComposite | kKeyDuplicates);
    m_record.reset(new CRecord(&m_recordOwner));
    CErrorStatus status;
    ASSERT_TRUE(m_record->bBuild(m_table.get(), nullptr, nullptr, &status)) << Narrow(ReportOf(status));
    m_owner.reset(new CTestFilterOwner(m_record.get()));
    // Clears what an interrupted run may have left behind; CREATE SCHEMA would fail on an existing
    // schema.
    DropObjects();
    // Sent on its own because T-SQL wants CREATE SCHEMA to be the first statement of its batch.
    ASSERT_TRUE(bRun(u"CREATE SCHEMA rurir_rng"));
    // The collation's case rule is the evaluator's: texts without regard to case.
    ASSERT_TRUE(bRun(std::u16string(u"CREATE TABLE ") + kTable +
                     u" (id int NOT NULL PRIMARY KEY, a int NULL, b int NULL,"
                     u" c nvarchar(10) COLLATE Latin1_General_CI_AS NULL, e int NULL)"));
    // Builds one INSERT for the whole key table. The id written is the row's index, so row 0
    // begins "(0, " and later ones ", (1, " and so on; ExpectServerAgrees relies on this
    // numbering.
    std::u16string sInsert = std::u16string(u"INSERT INTO ") + kTable + u" (id, a, b, c, e) VALUES ";
    for (size_t i = 0; i < m_rows.size(); ++i) {
      const Row &row = m_rows[i];
      // Writes a cell as a T-SQL literal: NULL for a null, bare digits for a number, N'...' for a
      // text. The null test comes first, so a null text cell does not turn into an empty string.
      auto sql = [&](const char16_t *pszName) -> std::u16string {
        const Cell &c = row.at(pszName);
        if (c.bNull) return u"NULL";
        if (!c.bText) return Widened(std::to_string(c.n));
        return u"N'" + c.s + u"'";
      };
      sInsert += (i ? u", (" : u"(") + Widened(std::to_string(i)) + u", " + sql(u"a") + u", " + sql(u"b") + u", " +
                 sql(u"c") + u", " + sql(u"e") + u")";
    }
    ASSERT_TRUE(bRun(sInsert));
  }
  void TearDown() override {
    // Needs the connection, so it comes before the base class's TearDown.
    if (m_bRun && m_cnx) DropObjects();
    m_owner.reset();
    m_record.reset();
    m_table.reset();
    CRealServerCnxTest::TearDown();
  }
  void DropObjects() {
    // The table goes first, since a schema that still holds an object cannot be dropped. Both
    // statements test for existence, so calling this on an empty database does nothing.
    bRun(std::u16string(u"IF OBJECT_ID(N'") + kTable + u"', N'U') IS NOT NULL DROP TABLE " + kTable);
    bRun(u"IF SCHEMA_ID(N'rurir_rng') IS NOT NULL DROP SCHEMA rurir_rng");
  }
  // The ids the server returns for the condition, in the key's order.
  std::vector<size_t> ServerIds(const std::u16string &sCondition, const KeySpec &key) {
    // For a key on a and b with b descending the text ends in "ORDER BY a, b DESC, id". The final
    // id settles ties, without which rows with equal keys could come back in any order. An empty
    // condition leaves out WHERE.
    std::u16string sql = std::u16string(u"SELECT id FROM ") + kTable;
    if (!sCondition.empty()) sql += u" WHERE " + sCondition;
    sql += u" ORDER BY ";
    for (size_t i = 0; i < key.parts.size(); ++i)
      sql += std::u16string(key.parts[i]) + (key.descending[i] ? u" DESC, " : u", ");
    sql += u"id";
    std::vector<size_t> out;
    for (const std::vector<std::u16string> &row : SelectedTexts(sql, 1)) out.push_back(size_t(std::stoul(Narrow(row[0]))));
    return out;
  }

  // The filter's condition selects on the server what the evaluator lets
  // through, in the key's order.
  void ExpectServerAgrees(CFilter &filter, const KeySpec &key) {
    // Expands the filter to text once and gives that same text to both sides. A failed assertion
    // leaves only this helper, so the caller's loops go on with their next case.
    CErrorStatus status;
    RefPtr<CStatementText> text(new CStatementText(m_cnx.get()));
    bool bUnconditional = false;
    ASSERT_TRUE(filter.bApplyToStatement(*text, nullptr, &bUnconditional, &status)) << Narrow(ReportOf(status));
    const char16_t *psz = text->pszGetExpandedText(&status);
    ASSERT_NE(psz, nullptr) << Narrow(ReportOf(status));
    const std::u16string sCondition(psz);
    std::vector<size_t> want;
    for (size_t i = 0; i < m_rows.size(); ++i) {
      CConditionEvaluator eval(sCondition, m_rows[i]);
      // Only kTrue lets a row through, just as WHERE drops a row whose condition is unknown
      // because of a null. An empty condition lets each row through.
      if (sCondition.empty() || eval.Evaluate() == CConditionEvaluator::kTrue) want.push_back(i);
      // A condition the evaluator cannot read would otherwise look like a row that was merely
      // filtered out.
      EXPECT_FALSE(eval.bError()) << Narrow(sCondition);
    }
    // Mirrors the server's ORDER BY: part by part, with the sign turned for a descending part,
    // then by index as the server does by id. Nulls must therefore rank in nCompareCells as on the
    // server, lowest when ascending.
    std::stable_sort(want.begin(), want.end(), [&](size_t x, size_t y) {
      for (size_t p = 0; p < key.parts.size(); ++p) {
        int c = nCompareCells(m_rows[x].at(key.parts[p]), m_rows[y].at(key.parts[p]));
        if (key.descending[p]) c = -c;
        if (c != 0) return c < 0;
      }
      return x < y;
    });
    EXPECT_EQ(ServerIds(sCondition, key), want) << Narrow(sCondition);
  }

  // Filled when the fixture is constructed, so the rows are there when SetUp writes them to the
  // server.
  const std::vector<Row> m_rows = KeyTable();
  const std::vector<KeySpec> m_keys = KeySpecs();
  RefPtr<CTableDesc> m_table;
  CPlainRecordOwner m_recordOwner;
  RecordPtr m_record;
  RefPtr<CTestFilterOwner> m_owner;
};

TEST_F(RangeFilterRealServer, ContinuationConditionsSelectTheEvaluatorsRowsInKeyOrder) {
  if (!bReady()) GTEST_SKIP() << kRealServerSkipMessage;
  // Covers a full start, nulls in the first and in later parts, and a start that gives just the
  // first part.
  const std::vector<std::vector<Cell>> aStarts = {
      {N(2), N(1), T(u"y")}, {kNullCell, N(1), T(u"x")}, {N(2), kNullCell, kNullCell}, {N(3), N(2), T(u"x")}, {N(2)},
  };
  for (const KeySpec &key : m_keys) {
    for (const std::vector<Cell> &start : aStarts) {
      const std::vector<Cell> bound = BoundFor(key, start);
      std::vector<CTypedValue> values = ValuesOf(bound);
      for (bool bInclusive : {false, true}) {
        for (int32_t nDirection : {0, 1}) {
          SCOPED_TRACE(Narrow(key.pszKey) + " from " + Describe(bound) + (nDirection ? " backward" : " forward") +
                       (bInclusive ? " inclusive" : " exclusive"));
          RefPtr<CFilter> filter(new CFilter(m_owner.get()));
          CErrorStatus status;
          ASSERT_TRUE(filter->bBuildFromParts(m_owner.get(), m_record->pFindItem(key.pszKey), values.data(),
                                              int(values.size()), nDirection, bInclusive, &status))
              << Narrow(ReportOf(status));
          // Called with the same direction the filter was built for, before its condition is
          // taken.
          filter->SwitchTree(nDirection);
          // Direction is not passed on: it changes which rows are selected, while both sides still
          // list them in the key's own order.
          ExpectServerAgrees(*filter, key);
        }
      }
    }
  }
}

TEST_F(RangeFilterRealServer, KeyRangesSelectTheEvaluatorsRowsInKeyOrder) {
  if (!bReady()) GTEST_SKIP() << kRealServerSkipMessage;
  struct Bounds {
    std::vector<Cell> lower, upper;  // empty: open
  };
  // In turn: both ends given, an open lower end, ends that differ in the text part alone, and a
  // null first part against a shorter upper end. With the case-blind collation a row with c = 'x'
  // equals the bound "X", so an exclusive lower end must drop it and an inclusive one keep it.
  const std::vector<Bounds> aBounds = {
      {{N(1), N(2)}, {N(3), N(1)}},
      {{}, {N(2), N(1), T(u"y")}},
      {{N(2), N(1), T(u"X")}, {N(2), N(1), T(u"y")}},
      {{kNullCell, N(2)}, {N(2)}},
  };
  for (const KeySpec &key : m_keys) {
    // Keys whose first part descends are left out, as these bounds are written with the lower
    // value of the first part first.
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
          // An open end is passed as a null pointer with count 0, and its inclusive flag is still
          // tried both ways.
          ASSERT_TRUE(filter->bBuildKeyRange(m_owner.get(), m_record->pFindItem(key.pszKey),
                                             lv.empty() ? nullptr : lv.data(), int(lv.size()), bLowerIn,
                                             uv.empty() ? nullptr : uv.data(), int(uv.size()), bUpperIn, nullptr,
                                             kFilterPartByPart, &status))
              << Narrow(ReportOf(status));
          ExpectServerAgrees(*filter, key);
        }
      }
    }
  }
}

}  // namespace
}  // namespace rurir::testing
