// Memory indexes over one row cache of 100,000 rows (id, an integer key with
// duplicates, a UTF-16 memo key), in random key order: building the index,
// then 10,000 seeks to a bound each followed by 10 steps. The tree against a
// std::multimap from the key to the row, the sorted array against a
// std::vector of row numbers kept with std::upper_bound; both counterparts
// read the same keys from the same cache, the memo keys on demand.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sqlaccess/CachedResult.h"
#include "sqlaccess/MemoryIndex.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/RecordCache.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"

namespace {

using namespace rurir;

constexpr int kRows = 100000;
constexpr int kSeeks = 10000;
constexpr int kSteps = 10;

class CBenchOwner final : public IMemoryIndexOwner {
 public:
  bool bIsKeyBoundActive() override { return m_bActive; }
  const CTypedValue &GetKeyBound() override { return m_bound; }
  IMemoryIndexOwner *pFindOwnerCopy(void *) override { return nullptr; }
  bool m_bActive = false;
  CTypedValue m_bound;
};

std::u16string MemoText(int32_t n) {
  std::u16string s = u"key ";
  for (int i = 0; i < 6; ++i, n /= 10) s.insert(s.begin() + 4, char16_t(u'0' + n % 10));
  return s;
}

struct Rows {
  RefPtr<CTableDesc> table;
  RecordPtr record;
  RefPtr<CRecordCache> cache;
  std::vector<int32_t> seekKeys;
};

Rows &GetRows() {
  static Rows rows = [] {
    static rurir::testing::CTestDriverServices services;
    static rurir::testing::CPlainRecordOwner owner;
    rurir::testing::ResetTestHost();
    rurir::testing::BindTestHostValueEngine();
    Rows r;
    r.table = rurir::testing::MakeLaidOutTable({{u"id", kColInt32, 4}, {u"k", kColInt32, 4}, {u"m", kColWideMemo, 8}});
    r.record.reset(new CRecord(&owner));
    r.record->bBuild(r.table.get(), nullptr, nullptr, nullptr);
    r.cache.reset(new CRecordCache);
    std::mt19937 random(7);
    CTypedValue value;
    for (int i = 0; i < kRows; ++i) {
      const int32_t nKey = int32_t(random() % (kRows / 2));
      value.SetInt4(i);
      r.record->pGetItem(0)->bWriteValue(value, 0, nullptr);
      value.SetInt4(nKey);
      r.record->pGetItem(1)->bWriteValue(value, 0, nullptr);
      value.SetText(MemoText(nKey).c_str());
      r.record->pGetItem(2)->bSetMemoValue(value, nullptr);
      r.cache->nAdd(r.record->pGetCurrentRow(), nullptr);
    }
    for (int i = 0; i < kSeeks; ++i) r.seekKeys.push_back(int32_t(random() % (kRows / 2)));
    return r;
  }();
  return rows;
}

// ---- Reading keys from the cache, as the counterparts do ----

struct CKeyReader {
  CKeyReader() : row(new CRowData), cache(*GetRows().cache) {}
  int32_t nIntKey(int32_t n) {
    cache.bLoadRow(*row, n, nullptr);
    row->bLoadColumn(value, GetRows().table->pItemAt(1), nullptr);
    int32_t nKey = 0;
    value.nGetInt4(&nKey);
    return nKey;
  }
  // The memo's UTF-16 units.
  std::u16string MemoKey(int32_t n) {
    cache.bLoadRow(*row, n, nullptr);
    row->bLoadValueAt(value, 0);
    const void *pData = nullptr;
    int nBytes = 0;
    if (value.bIsNull() || value->nGetData(&pData) != 0 || value->nGetDataSizeNoTerm(&nBytes) != 0 || !pData)
      return std::u16string();
    return std::u16string(static_cast<const char16_t *>(pData), size_t(nBytes) / 2);
  }
  RowDataPtr row;
  CRecordCache &cache;
  CTypedValue value;
};

CachedResultIndexPtr BuildIndex(int nItem, CBenchOwner &owner) {
  Rows &r = GetRows();
  CachedResultIndexPtr index(new CCachedResultIndex(r.cache.get(), r.record->pGetItem(nItem), &owner));
  index->bCreateIndex(nullptr);
  return index;
}

void SetBound(CBenchOwner &owner, int nItem, int32_t nKey) {
  owner.m_bActive = true;
  if (nItem == 1)
    owner.m_bound.SetInt4(nKey);
  else
    owner.m_bound.SetText(MemoText(nKey).c_str());
}

// 10,000 seeks to the first key at or above a bound, 10 steps after each.
int64_t nSeekAndStep(CCachedResultIndex &index, CBenchOwner &owner, int nItem) {
  int64_t nSum = 0;
  for (int32_t nKey : GetRows().seekKeys) {
    SetBound(owner, nItem, nKey);
    int32_t nRow = -1;
    index.nSeek(kSeekFirst, 1, &nRow, nullptr, nullptr);
    for (int i = 0; i < kSteps && nRow >= 0; ++i) {
      nSum += nRow;
      index.nSeek(kSeekForward, 1, &nRow, nullptr, nullptr);
    }
  }
  owner.m_bActive = false;
  return nSum;
}

// The module's side: building the index of the item, or seeking in the one
// the build left (built here when the build did not run), so that the
// 100,000-row build runs once a side for both.
CBenchOwner &OwnerOf(int nItem) {
  static CBenchOwner aOwners[3];
  return aOwners[nItem];
}

CachedResultIndexPtr &BuiltIndex(int nItem) {
  static CachedResultIndexPtr aBuilt[3];
  return aBuilt[nItem];
}

void BuildBench(benchmark::State &state, int nItem) {
  GetRows();
  for (auto _ : state) {
    CachedResultIndexPtr index = BuildIndex(nItem, OwnerOf(nItem));
    benchmark::DoNotOptimize(index->pGetIndex()->nGetCount());
    BuiltIndex(nItem) = index;
  }
}

void SeekStepBench(benchmark::State &state, int nItem) {
  GetRows();
  CachedResultIndexPtr &index = BuiltIndex(nItem);
  if (!index) index = BuildIndex(nItem, OwnerOf(nItem));
  int64_t nSum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(nSum = nSeekAndStep(*index, OwnerOf(nItem), nItem));
  state.counters["row_sum"] = double(nSum);
}

// The counterpart's seeks: first at or above each key, then the steps.
template <class Container, class LowerBound, class RowOf>
void CounterpartSeekStep(benchmark::State &state, const Container &index, LowerBound &&lowerBound, RowOf &&rowOf) {
  int64_t nSum = 0;
  for (auto _ : state) {
    nSum = 0;
    for (int32_t nKey : GetRows().seekKeys) {
      auto it = lowerBound(nKey);
      for (int i = 0; i < kSteps && it != index.end(); ++i, ++it) nSum += rowOf(it);
    }
    benchmark::DoNotOptimize(nSum);
  }
  state.counters["row_sum"] = double(nSum);
}

// ---- The tree and std::multimap ----

void BM_MemIndexTree_Build(benchmark::State &state) { BuildBench(state, 1); }
BENCHMARK(BM_MemIndexTree_Build)->Unit(benchmark::kMillisecond);

void BM_MemIndexMultimap_Build(benchmark::State &state) {
  Rows &r = GetRows();
  CKeyReader reader;
  for (auto _ : state) {
    std::multimap<int32_t, int32_t> index;
    for (int32_t n = 0; n < int32_t(r.cache->nGetRowCount()); ++n)
      if (r.cache->nGetState(n) == 0) index.emplace(reader.nIntKey(n), n);
    benchmark::DoNotOptimize(index.size());
  }
}
BENCHMARK(BM_MemIndexMultimap_Build)->Unit(benchmark::kMillisecond);

void BM_MemIndexTree_SeekStep(benchmark::State &state) { SeekStepBench(state, 1); }
BENCHMARK(BM_MemIndexTree_SeekStep)->Unit(benchmark::kMillisecond);

// The multimap's sum differs from the tree's where the steps cut a run of
// equal keys: it keeps them in arrival order, the tree by row-number bytes.
void BM_MemIndexMultimap_SeekStep(benchmark::State &state) {
  Rows &r = GetRows();
  CKeyReader reader;
  std::multimap<int32_t, int32_t> index;
  for (int32_t n = 0; n < int32_t(r.cache->nGetRowCount()); ++n) index.emplace(reader.nIntKey(n), n);
  CounterpartSeekStep(
      state, index, [&](int32_t nKey) { return index.lower_bound(nKey); }, [](auto it) { return it->second; });
}
BENCHMARK(BM_MemIndexMultimap_SeekStep)->Unit(benchmark::kMillisecond);

// ---- The sorted array and std::vector with std::upper_bound ----

void BM_MemIndexSorted_Build(benchmark::State &state) { BuildBench(state, 2); }
BENCHMARK(BM_MemIndexSorted_Build)->Unit(benchmark::kMillisecond);

// Row numbers in memo-key order, each key read from the cache when compared.
std::vector<int32_t> BuildVector(CKeyReader &reader) {
  Rows &r = GetRows();
  std::vector<int32_t> rows;
  for (int32_t n = 0; n < int32_t(r.cache->nGetRowCount()); ++n) {
    if (r.cache->nGetState(n) != 0) continue;
    const std::u16string key = reader.MemoKey(n);
    auto it = std::upper_bound(rows.begin(), rows.end(), key,
                               [&](const std::u16string &k, int32_t nRow) { return k < reader.MemoKey(nRow); });
    rows.insert(it, n);
  }
  return rows;
}

std::vector<int32_t> &BuiltVector() {
  static std::vector<int32_t> rows;
  return rows;
}

void BM_MemIndexVector_Build(benchmark::State &state) {
  GetRows();
  CKeyReader reader;
  for (auto _ : state) {
    std::vector<int32_t> rows = BuildVector(reader);
    benchmark::DoNotOptimize(rows.size());
    BuiltVector() = std::move(rows);
  }
}
BENCHMARK(BM_MemIndexVector_Build)->Unit(benchmark::kMillisecond);

void BM_MemIndexSorted_SeekStep(benchmark::State &state) { SeekStepBench(state, 2); }
BENCHMARK(BM_MemIndexSorted_SeekStep)->Unit(benchmark::kMillisecond);

void BM_MemIndexVector_SeekStep(benchmark::State &state) {
  CKeyReader reader;
  if (BuiltVector().empty()) BuiltVector() = BuildVector(reader);
  const std::vector<int32_t> &rows = BuiltVector();
  CounterpartSeekStep(state, rows, [&](int32_t nKey) {
    return std::lower_bound(rows.begin(), rows.end(), MemoText(nKey),
                            [&](int32_t nRow, const std::u16string &k) { return reader.MemoKey(nRow) < k; });
  }, [](auto it) { return *it; });
}
BENCHMARK(BM_MemIndexVector_SeekStep)->Unit(benchmark::kMillisecond);

}  // namespace
