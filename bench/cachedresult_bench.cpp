// Result holders over rows the scripted driver serves (ID, NAME, a UTF-16
// memo NOTE; the IDs and notes in shuffled order):
//   BM_HolderFill          a source table's SELECT run, a new holder filled
//                          with the whole result (the module's fill through
//                          the table, its row cache and the record's items);
//   BM_HandFillVector      the same rows by hand: SQLFetch, SQLGetData per
//                          column, each row pushed into a std::vector;
//   BM_HolderWalk_<key>    a table positioned through the holder's index of
//                          the key (ID: tree; NOTE: memo), every row moved to
//                          first to last and back, each loaded into the record;
//   BM_MultimapWalk_<key>  a std::multimap from the same keys to the row
//                          numbers walked both ways, each row loaded from the
//                          same cache into the same record.
// The file sorts before the statement benchmarks on purpose: their world
// resets the scripted driver when it is first made, after these ran.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ScriptedSetup.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"
#include "support/RecordFixtures.h"
#include "values/TypedValue.h"

namespace {

using namespace rurir;
using namespace rurir::testing;

// The sanitized Debug smoke run only checks that it works.
constexpr int kRows = kOptimisedBuild ? 100000 : 5000;
const char16_t kSelect[] = u"SELECT ID, NAME, NOTE FROM holder_t";

std::u16string NoteOf(int32_t n) {
  std::u16string s = u"note ";
  for (int i = 0; i < 7; ++i, n /= 10) s.insert(s.begin() + 5, char16_t(u'0' + n % 10));
  return s;
}

// Reads by name move the table given; saved positions are not the point.
class CBenchFile final : public CDataFile {
 public:
  using CDataFile::CDataFile;
  bool bRunQuery(CTableSQL *pTable, const char16_t *, int32_t nMove, int64_t nCount, int32_t nCommit, int32_t,
                 intptr_t, uint32_t, int32_t, CErrorStatus *pStatus) override {
    return pTable->bMoveTo(nMove, nCommit, nCount, nullptr, pStatus);
  }
  bool bSavePositionByName(int32_t *pnNumber, const char16_t *, intptr_t, CErrorStatus *) override {
    *pnNumber = 1;
    return true;
  }
  bool bRestorePositionAndName(char16_t *, int32_t, int32_t, intptr_t, CErrorStatus *) override { return true; }
  bool bFreePosition(int32_t) override { return true; }
};

struct CHolderWorld {
  CScriptedDriver driver;
  CFakeCnxDesc desc;
  CDriverSQLServer *pDriver = nullptr;
  CCnxSQLServer *pCnx = nullptr;
  RefPtr<CTableDesc> tableDesc;
  RefPtr<CBenchFile> file;
  bool bReady = false;
  SHandEntries hand;

  CHolderWorld() {
    if (!bLoadScriptedLibrary(driver)) return;
    driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    driver.SetResultColumn(3, "NOTE", SQL_WLONGVARCHAR, 0);
    std::vector<int32_t> ids(kRows);
    for (int i = 0; i < kRows; ++i) ids[i] = i + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(11));
    for (int i = 0; i < kRows; ++i) {
      driver.AddResultRow();
      const std::string sId = std::to_string(ids[i]);
      driver.SetRowCell(1, sId.c_str());
      driver.SetRowCell(2, ("name" + sId).c_str());
      const std::u16string note = NoteOf(ids[(i + kRows / 2) % kRows]);
      driver.SetRowCell(3, note.data(), long(note.size() * 2));
    }
    pCnx = pOpenScriptedCnx(desc, &pDriver);
    if (!pCnx) return;
    hand = HandEntries(driver);
    tableDesc = MakeLaidOutTable(
        {{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}, {u"NOTE", kColWideMemo, 8}}, u"holder_t");
    file.reset(new CBenchFile(tableDesc.get(), pCnx));
    CErrorStatus status;
    bReady = file->bEnsureRecord(0, &status);
  }
  // The source table's SELECT run and a new holder of the file fed by it.
  CCachedResult *pStartHolder(CErrorStatus *pStatus) {
    TableSQLPtr source(new CTableSQL(file.get(), pStatus));
    source->SetName(u"ID");
    source->SetAlias(u"ID");
    RefPtr<CStatementText> text(new CStatementText(pCnx));
    text->AppendText(kSelect);
    text->SetStatementKind(1);
    if (!source || !source->bRunText(text.get(), 0, 0, nullptr, pStatus)) return nullptr;
    CCachedResult *pHolder = file->pNewResultHolder(pStatus);
    file->SetResultHolder(pHolder);
    if (pHolder) pHolder->AttachSource(source.get());
    return pHolder;
  }
};

CHolderWorld &World() {
  static CHolderWorld *p = new CHolderWorld;  // kept: the driver library stays loaded
  return *p;
}

void BM_HolderFill(benchmark::State &state) {
  CHolderWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  for (auto _ : state) {
    state.PauseTiming();
    w.file->ResetState();
    CErrorStatus status;
    CCachedResult *pHolder = w.pStartHolder(&status);
    if (!pHolder) return state.SkipWithError("no holder");
    state.ResumeTiming();
    if (pHolder->nGetRowCount(&status) != kRows) return state.SkipWithError("the fill failed");
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_HolderFill)->Unit(benchmark::kMillisecond);

struct SHandRow {
  int32_t nId;
  std::u16string name;
  std::u16string note;
};

void BM_HandFillVector(benchmark::State &state) {
  CHolderWorld &w = World();
  if (!w.bReady) return state.SkipWithError("no scripted connection");
  OdbcHandle hStmt = w.pCnx->pAllocStmt(nullptr, false);
  char16_t aText[512];
  for (auto _ : state) {
    std::vector<SHandRow> rows;
    w.hand.pfnExec(hStmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(kSelect)), SQL_NTS);
    while (w.hand.pfnFetch(hStmt) == SQL_SUCCESS) {
      SHandRow row;
      SQLLEN nIndicator = 0;
      w.hand.pfnGetData(hStmt, 1, SQL_C_LONG, &row.nId, sizeof row.nId, &nIndicator);
      if (w.hand.pfnGetData(hStmt, 2, SQL_C_WCHAR, aText, sizeof aText, &nIndicator) == SQL_SUCCESS && nIndicator >= 0)
        row.name.assign(aText, size_t(nIndicator) / 2);
      if (w.hand.pfnGetData(hStmt, 3, SQL_C_WCHAR, aText, sizeof aText, &nIndicator) == SQL_SUCCESS && nIndicator >= 0)
        row.note.assign(aText, size_t(nIndicator) / 2);
      rows.push_back(std::move(row));
    }
    w.hand.pfnFreeStmt(hStmt, SQL_CLOSE);
    if (rows.size() != size_t(kRows)) return state.SkipWithError("a read failed");
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows"] = kRows;
  w.pCnx->FreeStmt(nullptr, hStmt);
}
BENCHMARK(BM_HandFillVector)->Unit(benchmark::kMillisecond);

// One filled holder for the walks, made once.
CCachedResult *pFilledHolder() {
  static CCachedResult *pHolder = [] {
    CHolderWorld &w = World();
    if (!w.bReady) return static_cast<CCachedResult *>(nullptr);
    w.file->ResetState();
    CErrorStatus status;
    CCachedResult *p = w.pStartHolder(&status);
    return p && p->pGetCache(&status) ? p : nullptr;
  }();
  return pHolder;
}

void HolderWalk(benchmark::State &state, const char16_t *pszKey) {
  CHolderWorld &w = World();
  if (!pFilledHolder()) return state.SkipWithError("no filled holder");
  CErrorStatus status;
  TableSQLPtr table(new CTableSQL(w.file.get(), &status));
  table->SetName(pszKey);
  table->SetAlias(pszKey);
  if (!table->bUseCachedResult(&status)) return state.SkipWithError("no index");
  for (auto _ : state) {
    long nRows = 0;
    for (int32_t nMove = kMoveFirst; table->bMoveTo(nMove, 0, 1, nullptr, &status) && !table->bAtEnd();
         nMove = kMoveNext)
      ++nRows;
    for (int32_t nMove = kMoveLast; table->bMoveTo(nMove, 0, 1, nullptr, &status) && !table->bAtEnd();
         nMove = kMovePrevious)
      ++nRows;
    if (nRows != 2L * kRows) return state.SkipWithError("a move failed");
  }
  state.counters["rows"] = kRows;
}

// The same keys in a std::multimap, each row loaded as the table loads it.
template <class Key>
void MultimapWalk(benchmark::State &state, int nItem) {
  CHolderWorld &w = World();
  CCachedResult *pHolder = pFilledHolder();
  if (!pHolder) return state.SkipWithError("no filled holder");
  CRecordCache *pCache = pHolder->pGetFilledCache();
  CRecord *pRecord = w.file->pGetRecord();
  CRowData *pTemplate = pRecord->pGetTemplateRow();
  std::multimap<Key, int32_t> index;
  CErrorStatus status;
  for (int32_t n = 0; n < pCache->nGetRowCount(); ++n) {
    CTypedValue value;
    if (!pCache->bLoadRow(*pTemplate, n, &status) || !pRecord->bRestoreSaved(&status) ||
        !pRecord->pGetItem(nItem)->bGetValue(value, &status))
      return state.SkipWithError("a row cannot be read");
    if constexpr (std::is_same_v<Key, int32_t>) {
      int32_t nKey = 0;
      value.nGetInt4(&nKey);
      index.emplace(nKey, n);
    } else {
      index.emplace(TextOfValue(value), n);
    }
  }
  auto load = [&](int32_t n) { return pCache->bLoadRow(*pTemplate, n, &status) && pRecord->bRestoreSaved(&status); };
  for (auto _ : state) {
    long nRows = 0;
    for (auto it = index.begin(); it != index.end(); ++it) nRows += load(it->second) ? 1 : 0;
    for (auto it = index.rbegin(); it != index.rend(); ++it) nRows += load(it->second) ? 1 : 0;
    if (nRows != 2L * kRows) return state.SkipWithError("a load failed");
  }
  state.counters["rows"] = kRows;
}

void BM_HolderWalk_Tree(benchmark::State &state) { HolderWalk(state, u"ID"); }
BENCHMARK(BM_HolderWalk_Tree)->Unit(benchmark::kMillisecond);
void BM_MultimapWalk_Tree(benchmark::State &state) { MultimapWalk<int32_t>(state, 0); }
BENCHMARK(BM_MultimapWalk_Tree)->Unit(benchmark::kMillisecond);
void BM_HolderWalk_Memo(benchmark::State &state) { HolderWalk(state, u"NOTE"); }
BENCHMARK(BM_HolderWalk_Memo)->Unit(benchmark::kMillisecond);
void BM_MultimapWalk_Memo(benchmark::State &state) { MultimapWalk<std::u16string>(state, 2); }
BENCHMARK(BM_MultimapWalk_Memo)->Unit(benchmark::kMillisecond);

}  // namespace
