// Reading a whole result (rows x 10 columns: integers, texts, a date) served
// by the scripted driver: through the SQL Server statement (execute, fetch,
// every column as a host text), against a hand-written loop of the same ODBC
// calls (SQLExecDirectW, SQLFetch, SQLGetData per column) and a bound-column
// loop. The resident-set growth per run shows that memory stays flat.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>

#include "host/ModuleGlobals.h"
#include "sqlserver/DriverSQLServer.h"
#include "sqlserver/OdbcLibrary.h"
#include "sqlserver/StatementSQLServer.h"
#include "support/FakeCnxDesc.h"
#include "support/ScriptedDriver.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"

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

  CWorld() {
    BindTestHostServices();
    BindTestHostValueEngine();
    driver.Reset();
    driver.SetInfoText(SQL_DRIVER_VER, kAcceptedDriverVersion);
    const std::string sPath = driver.pszPath();
    CErrorStatus status;
    if (!bIsOdbcLibraryLoaded() &&
        !(bLoadOdbcLibrary(&status, std::u16string(sPath.begin(), sPath.end()).c_str()) &&
          bCheckOdbcEntryPoints(&status)))
      return;
    driver.SetLogging(false);
    for (int c = 1; c <= kColumns; ++c) {
      const std::string sName = "c" + std::to_string(c);
      const int nType = c == 10 ? SQL_TYPE_DATE : (c == 1 || c == 9) ? SQL_INTEGER : SQL_VARCHAR;
      driver.SetResultColumn(c, sName.c_str(), nType, nType == SQL_VARCHAR ? 40 : 10);
    }
    for (int r = 0; r < kRows; ++r) {
      driver.AddResultRow();
      const std::string sNumber = std::to_string(r);
      for (int c = 1; c <= kColumns; ++c) {
        if (c == 1 || c == 9) driver.SetRowCell(c, sNumber.c_str());
        else if (c == 10) driver.SetRowCell(c, "2024-01-02");
        else driver.SetRowCell(c, ("text of row " + sNumber + " col " + std::to_string(c)).c_str());
      }
    }
    pDriver = new CDriverSQLServer;
    pDriver->AddRef();
    gpclDriver = pDriver;
    desc.extendedInfo = u"Application Name=bench";
    pCnx = static_cast<CCnxSQLServer *>(pDriver->pGetCnx(&desc));
    bReady = pCnx && pCnx->bOpen(&status);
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

void Finish(benchmark::State &state, long nBefore) {
  state.counters["rows"] = kRows;
  state.counters["rss_growth_kib"] = static_cast<double>(nResidentKiB() - nBefore);
}

void BM_StatementReadAll(benchmark::State &state) {
  CWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  CDB2StatementSQL *pStatement = new CDB2StatementSQL(w.pCnx);
  pStatement->AddRef();
  long nBefore = 0;
  bool bFirst = true;
  for (auto _ : state) {
    CErrorStatus status;
    if (!pStatement->bExecuteWithValues(kSelect, nullptr, 0, &status)) return state.SkipWithError("execute");
    long nCells = 0;
    while (pStatement->bFetch(0, &status) && !pStatement->bAtEnd()) {
      for (int c = 0; c < kColumns; ++c) {
        CTypedValue v;
        nCells += pStatement->bGetColumnText(v, c, 0, &status) ? 1 : 0;
      }
    }
    pStatement->bClose(nullptr);
    benchmark::DoNotOptimize(nCells);
    if (bFirst) nBefore = nResidentKiB(), bFirst = false;  // after the buffers' first growth
  }
  Finish(state, nBefore);
  pStatement->nRelease();
}
BENCHMARK(BM_StatementReadAll)->Unit(benchmark::kMillisecond);

void BM_HandWrittenGetDataLoop(benchmark::State &state) {
  CWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  auto pfnExec = w.Entry<SQLRETURN (*)(SQLHSTMT, SQLWCHAR *, SQLINTEGER)>("SQLExecDirectW");
  auto pfnFetch = w.Entry<SQLRETURN (*)(SQLHSTMT)>("SQLFetch");
  auto pfnGetData = w.Entry<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *)>("SQLGetData");
  auto pfnFreeStmt = w.Entry<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT)>("SQLFreeStmt");
  OdbcHandle hStmt = w.pCnx->pAllocStmt(nullptr, false);
  char ab[256];
  long nBefore = 0;
  bool bFirst = true;
  for (auto _ : state) {
    pfnExec(hStmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(kSelect)), SQL_NTS);
    long nCells = 0;
    while (pfnFetch(hStmt) == SQL_SUCCESS) {
      for (int c = 1; c <= kColumns; ++c) {
        SQLLEN nIndicator = 0;
        nCells += pfnGetData(hStmt, SQLUSMALLINT(c), SQL_C_CHAR, ab, sizeof ab, &nIndicator) == SQL_SUCCESS;
      }
    }
    pfnFreeStmt(hStmt, SQL_CLOSE);
    benchmark::DoNotOptimize(nCells);
    if (bFirst) nBefore = nResidentKiB(), bFirst = false;
  }
  Finish(state, nBefore);
  w.pCnx->FreeStmt(nullptr, hStmt);
}
BENCHMARK(BM_HandWrittenGetDataLoop)->Unit(benchmark::kMillisecond);

void BM_BoundColumnLoop(benchmark::State &state) {
  CWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  auto pfnExec = w.Entry<SQLRETURN (*)(SQLHSTMT, SQLWCHAR *, SQLINTEGER)>("SQLExecDirectW");
  auto pfnFetch = w.Entry<SQLRETURN (*)(SQLHSTMT)>("SQLFetch");
  auto pfnBindCol = w.Entry<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *)>("SQLBindCol");
  auto pfnFreeStmt = w.Entry<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT)>("SQLFreeStmt");
  OdbcHandle hStmt = w.pCnx->pAllocStmt(nullptr, false);
  char ab[kColumns][256];
  SQLLEN anIndicator[kColumns] = {};
  for (int c = 0; c < kColumns; ++c) pfnBindCol(hStmt, SQLUSMALLINT(c + 1), SQL_C_CHAR, ab[c], 256, &anIndicator[c]);
  long nBefore = 0;
  bool bFirst = true;
  for (auto _ : state) {
    pfnExec(hStmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(kSelect)), SQL_NTS);
    long nRows = 0;
    while (pfnFetch(hStmt) == SQL_SUCCESS) ++nRows;
    pfnFreeStmt(hStmt, SQL_CLOSE);
    benchmark::DoNotOptimize(nRows);
    benchmark::DoNotOptimize(ab);
    if (bFirst) nBefore = nResidentKiB(), bFirst = false;
  }
  Finish(state, nBefore);
  w.pCnx->FreeStmt(nullptr, hStmt);
}
BENCHMARK(BM_BoundColumnLoop)->Unit(benchmark::kMillisecond);

}  // namespace
