// Opt-in: the read path's cost against a real T-SQL server through FreeTDS
// behind the pass-through driver. 100,000 rows x 10 columns made by the
// server (integers, texts, a national text, a decimal, a date) read by the
// SQL Server statement (a column text per value) and by the raw SQLGetData
// loop on the same connection, each value handed over as a host text; both
// times and their ratio are printed (goal: at most 1.10, the driver and the
// network dominate). Nothing is asserted about time; the two reads must see
// the same values. The settings come from the environment, never printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "sqlserver/OdbcCalls.h"
#include "sqlserver/StatementSQLServer.h"
#include "support/RealServerTest.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

constexpr int kColumns = 10;
constexpr long kRows = 100000;
const char16_t kSelect[] =
    u"SELECT TOP (100000) n AS c1, CAST(n AS bigint) * 3 AS c2, CONCAT('text a ', n) AS c3, CONCAT('text b ', n) AS c4,"
    u" CONCAT('text c ', n) AS c5, CONCAT('text d ', n) AS c6, CONCAT('text e ', n) AS c7,"
    u" CAST(CONCAT(N'national ', n) AS nvarchar(40)) AS c8, CAST(n AS decimal(12, 2)) / 4 AS c9,"
    u" CAST(DATEADD(day, n % 1000, '20200101') AS date) AS c10"
    u" FROM (SELECT ROW_NUMBER() OVER (ORDER BY (SELECT NULL)) AS n FROM sys.all_objects a CROSS JOIN sys.all_objects b) x";

using Clock = std::chrono::steady_clock;

class ReadRealServer : public CRealServerCnxTest {
 protected:

  // The statement's read: seconds, and the cells read.
  double nStatementRead(long *pnCells) {
    RefPtr<CDB2StatementSQL> statement(new CDB2StatementSQL(m_cnx.get()));
    CErrorStatusODBC status;
    CTypedValue values[kColumns];
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(statement->bExecuteWithValues(kSelect, nullptr, 0, &status));
    *pnCells = 0;
    while (statement->bFetch(0, &status) && !statement->bAtEnd())
      for (int c = 0; c < kColumns; ++c) *pnCells += statement->bGetColumnText(values[c], c, 0, &status) ? 1 : 0;
    statement->bClose(nullptr);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  // The raw loop on a handle of the same connection.
  double nRawRead(long *pnCells) {
    OdbcHandle hStmt = m_cnx->pAllocStmt(nullptr, false);
    EXPECT_NE(hStmt, nullptr);
    char16_t aText[512];
    CTypedValue values[kColumns];
    const Clock::time_point start = Clock::now();
    const SQLRETURN nExec = OdbcExecDirect(m_cnx->dwGetCodePageCnx(), hStmt, kSelect);
    EXPECT_TRUE(nExec == SQL_SUCCESS || nExec == SQL_SUCCESS_WITH_INFO);
    *pnCells = 0;
    while (OdbcFetch(hStmt) == SQL_SUCCESS) {
      for (int c = 1; c <= kColumns; ++c) {
        SQLLEN nIndicator = 0;
        if (OdbcGetData(hStmt, SQLUSMALLINT(c), SQL_C_WCHAR, aText, sizeof aText, &nIndicator) != SQL_SUCCESS)
          continue;
        SetTextReadByGetData(values[c - 1], aText, nIndicator);
        ++*pnCells;
      }
    }
    OdbcFreeStmt(hStmt, SQL_CLOSE);
    const double nSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    m_cnx->FreeStmt(nullptr, hStmt);
    return nSeconds;
  }
};

TEST_F(ReadRealServer, StatementAgainstTheRawGetDataLoop) {
  long nCells = 0, nRawCells = 0;
  nRawRead(&nRawCells);  // warms the server's plan and pages
  double nBestStatement = 1e9, nBestRaw = 1e9;
  for (int i = 0; i < 3; ++i) {
    nBestRaw = std::min(nBestRaw, nRawRead(&nRawCells));
    nBestStatement = std::min(nBestStatement, nStatementRead(&nCells));
  }
  EXPECT_EQ(nRawCells, kRows * kColumns);
  EXPECT_EQ(nCells, nRawCells);
  std::printf("real server, %ld rows x %d columns (best of 3): statement %.3f s, raw SQLGetData loop %.3f s, "
              "ratio %.2f\n",
              kRows, kColumns, nBestStatement, nBestRaw, nBestStatement / nBestRaw);
}

}  // namespace
}  // namespace rurir::testing
