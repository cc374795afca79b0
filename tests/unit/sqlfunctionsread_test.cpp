// Reading rows through the SQL Server SQL-function object on the scripted
// driver, as a host calls it: the values of every row, the reuse of the
// host's values from row to row, the driver's failure in the host's error
// cell with its place, and every allocation of a fetch and a column read
// failing in turn (module and host memory) with the failure in the cell,
// nothing left behind and the query still readable.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/SharedString.h"
#include "host/KeptErrorStatus.h"
#include "host/SQLFunctions.h"
#include "platform/Memory.h"
#include "sqlserver/DriverSQLServer.h"
#include "support/FaultSweep.h"
#include "support/ScriptedDriver.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

constexpr long kMiB = 1048576;

std::u16string TextOf(const CTypedValue &value) {
  if (value.bIsNull()) return u"<NULL>";
  CSharedString text;
  if (value.nGetText(text) != 0) return u"<no text>";
  return std::u16string(text.pszGet(), size_t(text.nGetLength()));
}

bool bContains(const std::u16string &text, const char16_t *pszPart) { return text.find(pszPart) != std::u16string::npos; }
std::string Show(const std::u16string &s) { return std::string(s.begin(), s.end()); }

class SqlFunctionsRead : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_pFunctions = m_pDriver->pGetSQLFunctions();
    ASSERT_EQ(m_pFunctions->bSQLConnect(&m_nNumber, &m_desc, ppHostErrorCell(0)), 1);
    m_driver.SetResultColumn(1, "id", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "name", SQL_VARCHAR, 20);
    m_driver.SetResultColumn(3, "note", SQL_WVARCHAR, 0);
    m_driver.SetResultColumn(4, "day", SQL_TYPE_DATE, 10);
    m_sLong = std::u16string(kMiB / 2 + 7, u'\u00e9');  // over the 1 MiB buffer
    AddRow("1", "Andr\xC3\xA9", u"short", "2024-01-02");
    AddRow("2", nullptr, m_sLong, nullptr);
  }
  void TearDown() override {
    if (m_nNumber) m_pFunctions->bSQLDisconnect(m_nNumber, 0);
    nDiscardHostErrorCell(0);
    CSqlServerCnxTest::TearDown();
  }
  void AddRow(const char *pszId, const char *pszName, const std::u16string &note, const char *pszDay) {
    m_driver.AddResultRow();
    m_driver.SetRowCell(1, pszId);
    m_driver.SetRowCell(2, pszName);
    m_driver.SetRowCell(3, note.data(), long(note.size() * 2));
    m_driver.SetRowCell(4, pszDay);
  }
  int32_t nQuery() {
    int32_t n = 0;
    EXPECT_NE(m_pFunctions->pExecuteSql(&n, m_nNumber, u"SELECT id, name, note, day FROM t", nullptr, 0,
                                        ppHostErrorCell(0)),
              0);
    return n;
  }
  // Fetches and reads every column of the next row; false at the first
  // failure (the cell then holds it).
  bool bReadRow(int32_t nQuery, std::vector<CTypedValue> &values) {
    if (m_pFunctions->bFetchQuery(0, nQuery, 0, ppHostErrorCell(0)) != 1) return false;
    for (int c = 1; c <= 4; ++c)
      if (m_pFunctions->bGetQueryColumnText(&values[size_t(c) - 1], 0, nQuery, c, 0, ppHostErrorCell(0)) != 1)
        return false;
    return true;
  }

  CSQLFunctions *m_pFunctions = nullptr;
  int32_t m_nNumber = 0;
  std::u16string m_sLong;
};

TEST_F(SqlFunctionsRead, RowsReachTheHostsValuesWhichKeepTheirBlocks) {
  const int32_t n = nQuery();
  ASSERT_GT(n, 0);
  std::vector<CTypedValue> values(4);
  ASSERT_TRUE(bReadRow(n, values)) << Show(Text16(ReadHostErrorCell(0).szReport));
  EXPECT_EQ(TextOf(values[0]), u"1");
  EXPECT_EQ(TextOf(values[1]), u"Andr\u00e9");
  EXPECT_EQ(TextOf(values[2]), u"short");
  EXPECT_EQ(TextOf(values[3]), u"20240102");
  const std::u16string first = TextOf(values[1]);
  ASSERT_TRUE(bReadRow(n, values)) << Show(Text16(ReadHostErrorCell(0).szReport));
  EXPECT_EQ(TextOf(values[0]), u"2");
  EXPECT_EQ(TextOf(values[1]), u"<NULL>");
  EXPECT_TRUE(TextOf(values[2]) == m_sLong);
  EXPECT_EQ(TextOf(values[3]), u"<NULL>");
  // A copy the host keeps is its own: the next read leaves it alone.
  CTypedValue kept = values[0];
  EXPECT_EQ(m_pFunctions->bFetchQuery(0, n, 0, ppHostErrorCell(0)), 0) << "the end: no row";
  EXPECT_EQ(TextOf(kept), u"2");
  EXPECT_EQ(first, u"Andr\u00e9");
  m_pFunctions->bFreeQuery(0, n, 0, 0);
}

// A value read into a host value that a copy still shares: the copy keeps
// the old text, the host value gets the new one.
TEST_F(SqlFunctionsRead, AHostValueSharedByACopyIsNotWrittenThrough) {
  const int32_t n = nQuery();
  std::vector<CTypedValue> values(4);
  ASSERT_TRUE(bReadRow(n, values));
  CTypedValue copy = values[0];
  ASSERT_TRUE(bReadRow(n, values));
  EXPECT_EQ(TextOf(copy), u"1");
  EXPECT_EQ(TextOf(values[0]), u"2");
  m_pFunctions->bFreeQuery(0, n, 0, 0);
}

// The driver's failure of a read reaches the cell with its place and the
// driver's record; the next operation starts from an empty status (nothing
// of the failure comes again), and an unknown query hands over the empty
// status's error.
TEST_F(SqlFunctionsRead, AFailedReadReachesTheCellAndTheNextOperationStartsClean) {
  const int32_t n = nQuery();
  std::vector<CTypedValue> values(4);
  ASSERT_EQ(m_pFunctions->bFetchQuery(0, n, 0, ppHostErrorCell(0)), 1);
  m_driver.SetReturn("SQLGetData", SQL_ERROR, 1);
  m_driver.AddReturnDiag("SQLGetData", "HY000", 4711, "[Scripted]read refused");
  EXPECT_EQ(m_pFunctions->bGetQueryColumnText(&values[0], 0, n, 1, 0, ppHostErrorCell(0)), 0);
  const TestHostErrorReading failed = ReadHostErrorCell(0);
  EXPECT_EQ(failed.nErrorId, 22);
  const std::u16string report = Text16(failed.szReport);
  EXPECT_TRUE(bContains(report, u"read refused")) << std::string(report.begin(), report.end());
  EXPECT_TRUE(bContains(report, u"102.29")) << std::string(report.begin(), report.end());
  nDiscardHostErrorCell(0);
  // The next column reads and hands nothing over.
  EXPECT_EQ(m_pFunctions->bGetQueryColumnText(&values[1], 0, n, 2, 0, ppHostErrorCell(0)), 1);
  EXPECT_EQ(TextOf(values[1]), u"Andr\u00e9");
  EXPECT_EQ(ReadHostErrorCell(0).bHadStatus, 0);
  // A column read again fails with its own error only.
  EXPECT_EQ(m_pFunctions->bGetQueryColumnText(&values[1], 0, n, 2, 0, ppHostErrorCell(0)), 0);
  const TestHostErrorReading again = ReadHostErrorCell(0);
  EXPECT_EQ(again.nErrorId, 59);
  EXPECT_FALSE(bContains(Text16(again.szReport), u"read refused"));
  nDiscardHostErrorCell(0);
  m_pFunctions->bFreeQuery(0, n, 0, 0);
  EXPECT_EQ(m_pFunctions->bFetchQuery(0, n, 0, ppHostErrorCell(0)), 0);
  EXPECT_EQ(ReadHostErrorCell(0).bHadStatus, 1) << "a freed query is unknown";
}

// Every allocation of a fetch and of the column reads fails in turn: the
// failure reaches the cell as the out-of-memory error (when the module has
// memory left for the hand-over), nothing is left behind, and the
// connection reads a new query once memory is back.
TEST_F(SqlFunctionsRead, EveryFailedAllocationOfAReadReachesTheCell) {
  auto Sweep = [&](auto faults, const char *pszWhat) {
    using Faults = decltype(faults);
    SCOPED_TRACE(pszWhat);
    nSweepFaults<Faults>([&](auto &run) {
      const int32_t n = nQuery();
      EXPECT_GT(n, 0);
      std::vector<CTypedValue> values(4);
      bool bOk = true;
      for (int nRow = 0; nRow < 2 && bOk; ++nRow) bOk = run.Armed([&] { return bReadRow(n, values); });
      if (!bOk) {
        // With every later module allocation failing, the hand-over itself
        // has no status to give: the cell stays empty, the answer is 0.
        const TestHostErrorReading reading = ReadHostErrorCell(0);
        if (std::is_same_v<Faults, HostBlockFaults>) EXPECT_EQ(reading.bHadStatus, 1) << run.nFailAt();
        if (reading.bHadStatus) EXPECT_EQ(reading.nErrorId, 25193) << "out of memory, fault at " << run.nFailAt();
        nDiscardHostErrorCell(0);
      } else {
        EXPECT_TRUE(TextOf(values[2]) == m_sLong);
      }
      // The query is whole: freed and a new one reads from the start.
      m_pFunctions->bFreeQuery(0, n, 0, 0);
      const int32_t nAgain = nQuery();
      std::vector<CTypedValue> fresh(4);
      EXPECT_TRUE(bReadRow(nAgain, fresh)) << "fault at " << run.nFailAt();
      EXPECT_EQ(TextOf(fresh[1]), u"Andr\u00e9");
      m_pFunctions->bFreeQuery(0, nAgain, 0, 0);
      return bOk;
    });
  };
  Sweep(ModuleAllocationFaults{}, "module allocations");
  Sweep(HostBlockFaults{}, "host blocks");
}


// The status of the query operations: the next operation reuses it, reset
// once written and with nothing built; a call from inside an operation gets
// one of its own; a body that throws gives it back (its own one is freed).
TEST_F(SqlFunctionsRead, TheKeptStatusIsReusedCleanANestedCallGetsItsOwnAndAThrowGivesItBack) {
  std::unique_ptr<CErrorStatus> kept;
  bool bHeld = false;
  CErrorStatus *pKept = nullptr;
  auto Run = [&](auto &&body) { return RunWithKeptErrorStatus(kept, bHeld, *m_pDriver, body); };
  Run([&](CErrorStatus &status) {
    pKept = &status;
    EXPECT_TRUE(bHeld);
    CErrorStatus::AddErrorById(&status, 0, {1, 1}, nullptr, 21);  // recorded, never handed over
    Run([&](CErrorStatus &inner) {
      EXPECT_NE(&inner, pKept);
      EXPECT_TRUE(inner.bHoldsNothing());
      CErrorStatus::AddErrorById(&inner, 0, {1, 1}, nullptr, 22);
      return 0;
    });
    EXPECT_TRUE(bHeld) << "the outer call still holds it";
    EXPECT_EQ(status.nGetErrorId(), 21);
    EXPECT_THROW(Run([](CErrorStatus &) -> int { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_TRUE(bHeld) << "a nested throw leaves the outer call's hold";
    return 0;
  });
  EXPECT_FALSE(bHeld);
  EXPECT_EQ(kept.get(), pKept);
  const unsigned long nAllocations = platform::testing::nAllocationCount();
  Run([&](CErrorStatus &status) {
    EXPECT_EQ(&status, pKept);
    EXPECT_TRUE(status.bHoldsNothing()) << "reset before it is reused";
    return 0;
  });
  EXPECT_EQ(platform::testing::nAllocationCount(), nAllocations) << "no status built";
  EXPECT_THROW(Run([](CErrorStatus &status) -> int {
                 status.AppendDebugInfo(u"half done");
                 throw std::bad_alloc();
               }),
               std::bad_alloc);
  EXPECT_FALSE(bHeld);
  Run([&](CErrorStatus &status) {
    EXPECT_EQ(&status, pKept) << "given back by the throw";
    EXPECT_TRUE(status.bHoldsNothing());
    return 0;
  });
}

}  // namespace
}  // namespace rurir::testing
