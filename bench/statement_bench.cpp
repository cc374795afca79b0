// Reading a whole result (rows x 10 columns: integers, texts, a national
// text, a decimal, a date) served by the scripted driver, every value handed
// over as a host text value:
//   BM_ReadStatement     the SQL Server statement: execute, fetch, a column
//                        text per value (CStatementSQL::bGetColumnText);
//   BM_ReadSQLFunctions  the SQL-function object through its host table, as a
//                        host calls it: pExecuteSql, bFetchQuery and
//                        bGetQueryColumnText per value, bFreeQuery;
//   BM_ReadHandLoop      the same irreducible work written by hand: SQLFetch,
//                        SQLGetData (UTF-16) per column, the text set into the
//                        host's value.
// Beside them the bare SQLGetData loop and the bound-column loop of the same
// driver (BM_ReadBareGetData, BM_ReadBoundColumns). The counters give the
// module's allocations and the host blocks handed out per row, and the
// resident memory after the run (flat in the number of rows).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>

#include "ScriptedSetup.h"
#include "abi/SqlFunctionsAbi.h"
#include "foundation/SharedString.h"
#include "host/ModuleGlobals.h"
#include "host/SQLFunctions.h"
#include "platform/Memory.h"
#include "sqlserver/DriverSQLServer.h"
#include "sqlserver/OdbcLibrary.h"
#include "sqlserver/StatementSQLServer.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"
#include "support/FakeCnxDesc.h"
#include "support/RecordFixtures.h"
#include "support/ScriptedDriver.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"
#include "values/TypedValue.h"

namespace {

using namespace rurir;
using namespace rurir::testing;

constexpr int kColumns = 10;
#ifdef NDEBUG
constexpr int kRows = 100000;
#else
constexpr int kRows = 10000;  // the sanitized Debug smoke run only checks that it works
#endif
const char16_t kSelect[] = u"SELECT c1, c2, c3, c4, c5, c6, c7, c8, c9, c10 FROM t";

long nResidentKiB() {
  long nPages = 0, nResident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &nPages, &nResident) != 2) nResident = 0;
    std::fclose(f);
  }
  return nResident * 4;
}

// One scripted server with the result, one open connection, for every run.
struct CWorld {
  CScriptedDriver driver;
  CFakeCnxDesc desc;
  CDriverSQLServer *pDriver = nullptr;
  CCnxSQLServer *pCnx = nullptr;
  bool bReady = false;
  FnExec pfnExec = nullptr;
  FnFetch pfnFetch = nullptr;
  FnData pfnGetData = nullptr;
  FnData pfnBindCol = nullptr;
  FnFreeStmt pfnFreeStmt = nullptr;

  CWorld() {
    if (!bLoadScriptedLibrary(driver)) return;
    auto Column = [&](int c, int nType, unsigned long nSize, int nDigits) {
      driver.SetResultColumn(c, ("c" + std::to_string(c)).c_str(), nType, nSize, nDigits);
    };
    Column(1, SQL_INTEGER, 10, 0);
    Column(2, SQL_BIGINT, 19, 0);
    for (int c = 3; c <= 7; ++c) Column(c, SQL_VARCHAR, 40, 0);
    Column(8, SQL_WVARCHAR, 40, 0);
    Column(9, SQL_DECIMAL, 12, 2);
    Column(10, SQL_TYPE_DATE, 10, 0);
    for (int r = 0; r < kRows; ++r) {
      driver.AddResultRow();
      const std::string sNumber = std::to_string(r);
      driver.SetRowCell(1, sNumber.c_str());
      driver.SetRowCell(2, std::to_string(4000000000LL + r).c_str());
      for (int c = 3; c <= 7; ++c) driver.SetRowCell(c, ("text of row " + sNumber + " col " + std::to_string(c)).c_str());
      const std::u16string wide = u"national text " + std::u16string(sNumber.begin(), sNumber.end());
      driver.SetRowCell(8, wide.data(), long(wide.size() * 2));
      driver.SetRowCell(9, (sNumber + ".25").c_str());
      driver.SetRowCell(10, "2024-01-02");
    }
    pCnx = pOpenScriptedCnx(desc, &pDriver);
    bReady = pCnx != nullptr;
    pfnExec = Entry<FnExec>("SQLExecDirectW");
    pfnFetch = Entry<FnFetch>("SQLFetch");
    pfnGetData = Entry<FnData>("SQLGetData");
    pfnBindCol = Entry<FnData>("SQLBindCol");
    pfnFreeStmt = Entry<FnFreeStmt>("SQLFreeStmt");
    if (bReady) WarmUp();
  }
  // One pass in UTF-16 first: the scripted driver converts each cell once,
  // so that no run pays for that.
  void WarmUp() {
    OdbcHandle hStmt = pCnx->pAllocStmt(nullptr, false);
    char16_t aText[512];
    pfnExec(hStmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(kSelect)), SQL_NTS);
    while (pfnFetch(hStmt) == SQL_SUCCESS)
      for (int c = 1; c <= kColumns; ++c) {
        SQLLEN nIndicator = 0;
        pfnGetData(hStmt, SQLUSMALLINT(c), SQL_C_WCHAR, aText, sizeof aText, &nIndicator);
      }
    pfnFreeStmt(hStmt, SQL_CLOSE);
    pCnx->FreeStmt(nullptr, hStmt);
  }
  template <class Fn>
  Fn Entry(const char *pszName) {
    return reinterpret_cast<Fn>(dlsym(driver.pGetLibrary(), pszName));
  }
};

CWorld &World() {
  static CWorld *p = new CWorld;  // kept: the driver library stays loaded
  return *p;
}

// Counts of one timed loop, reported per row.
class CCounts {
 public:
  void Start() {
    m_nAllocations = platform::testing::nAllocationCount();
    m_nHostBlocks = nHostBlocksHandedOut();
  }
  void Stop() {
    m_nAllocationsSum += platform::testing::nAllocationCount() - m_nAllocations;
    m_nHostBlocksSum += nHostBlocksHandedOut() - m_nHostBlocks;
    ++m_nRuns;
  }
  void Report(benchmark::State &state) const {
    const double nRows = double(kRows) * double(m_nRuns ? m_nRuns : 1);
    state.counters["rows"] = kRows;
    state.counters["allocs_per_row"] = double(m_nAllocationsSum) / nRows;
    state.counters["host_blocks_per_row"] = double(m_nHostBlocksSum) / nRows;
    state.counters["rss_kib"] = double(nResidentKiB());
  }

 private:
  unsigned long m_nAllocations = 0, m_nAllocationsSum = 0;
  long m_nHostBlocks = 0, m_nHostBlocksSum = 0;
  long m_nRuns = 0;
};

void BM_ReadStatement(benchmark::State &state) {
  CWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  CDB2StatementSQL *pStatement = new CDB2StatementSQL(w.pCnx);
  pStatement->AddRef();
  CCounts counts;
  CTypedValue values[kColumns];
  for (auto _ : state) {
    CErrorStatus status;
    if (!pStatement->bExecuteWithValues(kSelect, nullptr, 0, &status)) return state.SkipWithError("execute");
    long nCells = 0;
    counts.Start();
    while (pStatement->bFetch(0, &status) && !pStatement->bAtEnd()) {
      for (int c = 0; c < kColumns; ++c) nCells += pStatement->bGetColumnText(values[c], c, 0, &status) ? 1 : 0;
    }
    counts.Stop();
    pStatement->bClose(nullptr);
    if (nCells != long(kRows) * kColumns) return state.SkipWithError("a read failed");
  }
  counts.Report(state);
  pStatement->nRelease();
}
BENCHMARK(BM_ReadStatement)->Unit(benchmark::kMillisecond);

void BM_ReadSQLFunctions(benchmark::State &state) {
  CWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  rurir::abi::IHostSQLFunctions *pTable = w.pDriver->pGetSQLFunctions();
  rurir::abi::IHostErrorStatus **ppCell = ppHostErrorCell(0);
  int32_t nNumber = 0;
  if (pTable->bSQLConnect(&nNumber, &w.desc, ppCell) != 1) return state.SkipWithError("connect");
  CCounts counts;
  CTypedValue values[kColumns];
  for (auto _ : state) {
    int32_t nQuery = 0;
    if (pTable->pExecuteSql(&nQuery, nNumber, kSelect, nullptr, 0, ppCell) == 0) return state.SkipWithError("execute");
    long nCells = 0;
    counts.Start();
    while (pTable->bFetchQuery(0, nQuery, 0, ppCell) == 1) {
      for (int c = 1; c <= kColumns; ++c) nCells += pTable->bGetQueryColumnText(&values[c - 1], 0, nQuery, c, 0, ppCell);
    }
    counts.Stop();
    pTable->bFreeQuery(0, nQuery, 0, 0);
    if (nCells != long(kRows) * kColumns) return state.SkipWithError("a read failed");
  }
  counts.Report(state);
  pTable->bSQLDisconnect(nNumber, 0);
}
BENCHMARK(BM_ReadSQLFunctions)->Unit(benchmark::kMillisecond);

// SQLFetch and SQLGetData (UTF-16) per column; each value that was read goes
// to take(column, text, indicator).
template <class Take>
void GetDataLoop(benchmark::State &state, Take &&take) {
  CWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  OdbcHandle hStmt = w.pCnx->pAllocStmt(nullptr, false);
  char16_t aText[512];
  CCounts counts;
  for (auto _ : state) {
    w.pfnExec(hStmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(kSelect)), SQL_NTS);
    long nCells = 0;
    counts.Start();
    while (w.pfnFetch(hStmt) == SQL_SUCCESS) {
      for (int c = 1; c <= kColumns; ++c) {
        SQLLEN nIndicator = 0;
        if (w.pfnGetData(hStmt, SQLUSMALLINT(c), SQL_C_WCHAR, aText, sizeof aText, &nIndicator) != SQL_SUCCESS)
          continue;
        take(c - 1, aText, nIndicator);
        ++nCells;
      }
    }
    counts.Stop();
    w.pfnFreeStmt(hStmt, SQL_CLOSE);
    benchmark::DoNotOptimize(aText);
    if (nCells != long(kRows) * kColumns) return state.SkipWithError("a read failed");
  }
  counts.Report(state);
  w.pCnx->FreeStmt(nullptr, hStmt);
}

void BM_ReadHandLoop(benchmark::State &state) {
  CTypedValue values[kColumns];
  GetDataLoop(state, [&](int c, const char16_t *pText, SQLLEN nIndicator) {
    SetTextReadByGetData(values[c], pText, nIndicator);
  });
}
BENCHMARK(BM_ReadHandLoop)->Unit(benchmark::kMillisecond);

void BM_ReadBareGetData(benchmark::State &state) {
  GetDataLoop(state, [](int, const char16_t *, SQLLEN) {});
}
BENCHMARK(BM_ReadBareGetData)->Unit(benchmark::kMillisecond);

void BM_ReadBoundColumns(benchmark::State &state) {
  CWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  OdbcHandle hStmt = w.pCnx->pAllocStmt(nullptr, false);
  char16_t aText[kColumns][512];
  SQLLEN anIndicator[kColumns] = {};
  for (int c = 0; c < kColumns; ++c)
    w.pfnBindCol(hStmt, SQLUSMALLINT(c + 1), SQL_C_WCHAR, aText[c], sizeof aText[c], &anIndicator[c]);
  CCounts counts;
  for (auto _ : state) {
    w.pfnExec(hStmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(kSelect)), SQL_NTS);
    long nRows = 0;
    counts.Start();
    while (w.pfnFetch(hStmt) == SQL_SUCCESS) ++nRows;
    counts.Stop();
    w.pfnFreeStmt(hStmt, SQL_CLOSE);
    benchmark::DoNotOptimize(aText);
    if (nRows != kRows) return state.SkipWithError("a fetch failed");
  }
  counts.Report(state);
  w.pfnFreeStmt(hStmt, SQL_UNBIND);
  w.pCnx->FreeStmt(nullptr, hStmt);
}
BENCHMARK(BM_ReadBoundColumns)->Unit(benchmark::kMillisecond);

// ---- The same rows through the SQL table object ----
// BM_ReadTable<Order><Cache>: a data file on t with its record (the ten
// columns as items), the table object's SELECT run, then every row moved to
// (first to last, or last to first) and loaded into the record's items,
// through the statement alone or through the row cache. Paired with the
// statement's read and with the hand-written loop in the ratio table.
namespace table_bench {

struct CTableWorld {
  RefPtr<CTableDesc> desc;
  DataFilePtr file;
  bool bReady = false;

  CTableWorld() {
    CWorld &w = World();
    if (!w.bReady) return;
    desc.reset(new CTableDesc(nullptr));
    desc->SetName(u"t");
    desc->SetTableName(u"t");
    const ColumnSpec aColumns[kColumns] = {
        {u"c1", kColInt32, 4},  {u"c2", kColInt64, 8},      {u"c3", kColText, 40},         {u"c4", kColText, 40},
        {u"c5", kColText, 40},  {u"c6", kColText, 40},      {u"c7", kColText, 40},         {u"c8", kColWideText, 80},
        {u"c9", kColText, 20},  {u"c10", kColText, 10},
    };
    for (const ColumnSpec &spec : aColumns) {
      RefPtr<CColumnDesc> column(new CDeclaredColumn(spec));
      if (!desc->AddItem(column.get())) return;
    }
    desc->ComputeLayout();
    file.reset(new CDataFile(desc.get(), w.pCnx));
    CErrorStatus status;
    bReady = file->bEnsureRecord(0, &status);
  }
};

CTableWorld &TableWorld() {
  static CTableWorld *p = new CTableWorld;
  return *p;
}

void ReadThroughTable(benchmark::State &state, bool bBackwards, bool bCache) {
  CTableWorld &tw = TableWorld();
  if (!tw.bReady) return state.SkipWithError("no data file");
  CErrorStatus status;
  TableSQLPtr table(new CTableSQL(tw.file.get(), &status));
  if (!table->bIsUsable()) return state.SkipWithError("no statement");
  CCounts counts;
  for (auto _ : state) {
    // Without a cache, last to first is the read in reverse key order.
    RefPtr<CStatementText> text(new CStatementText(World().pCnx));
    text->AppendText(kSelect);
    text->SetStatementKind(1);
    text->SetReverseOrder(bBackwards && !bCache);
    if (!table->bRunText(text.get(), 0, 0, nullptr, &status)) return state.SkipWithError("execute");
    if (bCache) table->EnableRowCache(true);
    long nRows = 0;
    counts.Start();
    const int32_t nStart = bBackwards ? kMoveLast : kMoveFirst;
    const int32_t nStep = bBackwards ? kMovePrevious : kMoveNext;
    for (int32_t nMove = nStart; table->bMoveTo(nMove, 0, 1, nullptr, &status) && !table->bAtEnd(); nMove = nStep)
      ++nRows;
    counts.Stop();
    table->Close();
    if (nRows != kRows) return state.SkipWithError("a move failed");
  }
  counts.Report(state);
}

void BM_ReadTableForward(benchmark::State &state) { ReadThroughTable(state, false, false); }
BENCHMARK(BM_ReadTableForward)->Unit(benchmark::kMillisecond);
void BM_ReadTableBackward(benchmark::State &state) { ReadThroughTable(state, true, false); }
BENCHMARK(BM_ReadTableBackward)->Unit(benchmark::kMillisecond);
void BM_ReadTableForwardCached(benchmark::State &state) { ReadThroughTable(state, false, true); }
BENCHMARK(BM_ReadTableForwardCached)->Unit(benchmark::kMillisecond);
void BM_ReadTableBackwardCached(benchmark::State &state) { ReadThroughTable(state, true, true); }
BENCHMARK(BM_ReadTableBackwardCached)->Unit(benchmark::kMillisecond);

}  // namespace table_bench

}  // namespace
