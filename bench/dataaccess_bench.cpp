// Reading a table next by next (ID, NAME; 100,000 rows served by the scripted
// driver), every row's ID read back as a host value:
//   BM_DataAccessNext  through the data-access object's table as the host
//                      calls it: operation 26 (bExecuteQuery) per row and
//                      operation 48 (bGetItemValue), each through the
//                      forwarder (the module lock, the lookup of the host
//                      file's data file, the kept status);
//   BM_DataFileNext    the same reads on the data file directly.
// The ratio is what the forwarder costs on the host's hot path.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "ScriptedSetup.h"
#include "abi/DataAccessAbi.h"
#include "host/DataAccess.h"
#include "host/ModuleGlobals.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"
#include "support/RecordFixtures.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace {

using namespace rurir;
using namespace rurir::testing;

#ifdef NDEBUG
constexpr int kRows = 100000;
#else
constexpr int kRows = 5000;  // the sanitized Debug smoke run only checks that it works
#endif

struct CAccessWorld {
  CScriptedDriver driver;
  CFakeCnxDesc desc;
  CDriverSQLServer *pDriver = nullptr;
  CCnxSQLServer *pCnx = nullptr;
  RefPtr<CTableDesc> tableDesc;
  DataAccessPtr access;
  CTestHostFile hostFile{1, 1};
  DataFilePtr file;
  bool bReady = false;

  CAccessWorld() {
    if (!bLoadScriptedLibrary(driver)) return;
    driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    for (int i = 1; i <= kRows; ++i) {
      driver.AddResultRow();
      const std::string sId = std::to_string(i);
      driver.SetRowCell(1, sId.c_str());
      driver.SetRowCell(2, ("name" + sId).c_str());
    }
    pCnx = pOpenScriptedCnx(desc, &pDriver);
    if (!pCnx) return;
    tableDesc = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"dab");
    access.reset(new CDataAccess(u"dab", tableDesc.get(), pCnx));
    CErrorStatus status;
    file = DataFilePtr::Adopt(access->pGetDataFile(hostFile.get(), nullptr, &status));
    bReady = file && file->bEnsureRecord(0, &status) && bWarmUp();
  }
  // One whole read first: the scripted driver converts each cell once and
  // the file's registries grow to the result, so that no run pays for that.
  bool bWarmUp();
};

CAccessWorld &World() {
  static CAccessWorld *p = new CAccessWorld;  // kept: the driver library stays loaded
  return *p;
}

int32_t IdOf(const CTypedValue &value) {
  int32_t n = -1;
  value.nGetInt4(&n);
  return n;
}

// kRows reads (first, then next) and each row's ID; false when one fails or
// the last ID is not the last row's.
template <class Read, class Item>
bool bReadAll(Read &&read, Item &&item) {
  CTypedValue value;
  int32_t nLast = -1;
  for (int i = 0; i < kRows; ++i) {
    if (!read(i == 0 ? kMoveFirst : kMoveNext) || !item(value)) return false;
    nLast = IdOf(value);
  }
  return nLast == kRows;
}

bool CAccessWorld::bWarmUp() {
  CErrorStatus status;
  const bool bDone = bReadAll([&](int32_t nMove) { return file->bExecuteQuery(u"ID", nMove, 0, 0, 0, 0, &status); },
                              [&](CTypedValue &value) { return file->bGetItemValue(0, value, &status); });
  file->bCloseQueryByName(u"ID", &status);
  return bDone;
}

void BM_DataAccessNext(benchmark::State &state) {
  CAccessWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  gpclDriver = w.pDriver;
  rurir::abi::IHostDataAccess *pHost = w.access.get();
  rurir::abi::IHostFileObject *pFile = w.hostFile.get();
  rurir::abi::IHostErrorStatus *pCell = nullptr;
  for (auto _ : state) {
    const bool bDone = bReadAll(
        [&](int32_t nMove) { return pHost->bExecuteQuery(pFile, u"ID", nMove, 0, 0, 0, 0, &pCell) == 1; },
        [&](CTypedValue &value) { return pHost->bGetItemValue(pFile, 0, &value, &pCell) == 1; });
    pHost->bCloseQueryByName(pFile, u"ID", 0, &pCell);
    if (!bDone) return state.SkipWithError("a read failed");
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_DataAccessNext)->Unit(benchmark::kMillisecond);

void BM_DataFileNext(benchmark::State &state) {
  CAccessWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  gpclDriver = w.pDriver;
  CDataFile &file = *w.file;
  CErrorStatus status;
  for (auto _ : state) {
    const bool bDone =
        bReadAll([&](int32_t nMove) { return file.bExecuteQuery(u"ID", nMove, 0, 0, 0, 0, &status); },
                 [&](CTypedValue &value) { return file.bGetItemValue(0, value, &status); });
    file.bCloseQueryByName(u"ID", &status);
    if (!bDone) return state.SkipWithError("a read failed");
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_DataFileNext)->Unit(benchmark::kMillisecond);

}  // namespace
