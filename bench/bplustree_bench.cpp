// B+-tree against std::multimap with the same 8-byte keys (memcmp order) and
// 4-byte values: bulk insert, random insert, find, ordered scan and removal at
// 1,000 and 1,000,000 keys. The large containers are built once per run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "foundation/BPlusTree.h"

namespace {

using rurir::CBTree;

struct SKey {
  std::array<unsigned char, 8> a;
  bool operator<(const SKey &o) const { return std::memcmp(a.data(), o.a.data(), 8) < 0; }
};
struct SPair {
  SKey Key;
  int32_t nRow;
};
static_assert(sizeof(SPair) == 12);

int KeyCompare(const void *pA, const void *pB, size_t n) { return std::memcmp(pA, pB, n); }

SKey MakeKey(uint64_t n) {
  SKey k;
  for (int i = 0; i < 8; ++i) k.a[static_cast<size_t>(i)] = static_cast<unsigned char>(n >> (56 - 8 * i));
  return k;
}

constexpr int64_t kBatch = 1000;

// N stored keys, the same in both containers, plus keys not stored for inserts.
struct SData {
  std::vector<SPair> Sorted;    // the stored pairs in order
  std::vector<SKey> Lookups;    // stored keys, shuffled
  std::vector<SKey> Fresh;      // keys not stored, shuffled
  CBTree Tree;
  std::multimap<SKey, int32_t> Map;
};

SData &Data(int64_t n) {
  static std::map<int64_t, std::unique_ptr<SData>> Cache;
  auto &p = Cache[n];
  if (p) return *p;
  p = std::make_unique<SData>();
  std::mt19937_64 Random(12345);
  std::vector<uint64_t> Values(static_cast<size_t>(n + kBatch));
  for (auto &v : Values) v = Random();
  std::sort(Values.begin(), Values.end());
  Values.erase(std::unique(Values.begin(), Values.end()), Values.end());
  std::shuffle(Values.begin(), Values.end(), Random);
  for (int64_t i = 0; i < kBatch; ++i) p->Fresh.push_back(MakeKey(Values[static_cast<size_t>(i)]));
  for (size_t i = kBatch; i < Values.size(); ++i) p->Lookups.push_back(MakeKey(Values[i]));
  for (size_t i = 0; i < p->Lookups.size(); ++i) p->Sorted.push_back({p->Lookups[i], static_cast<int32_t>(i)});
  std::sort(p->Sorted.begin(), p->Sorted.end(), [](const SPair &a, const SPair &b) { return a.Key < b.Key; });
  p->Tree.bInit(8, 4, KeyCompare, 0);
  p->Tree.bBulkLoad(p->Sorted.data(), static_cast<int32_t>(p->Sorted.size()));
  for (const SPair &Pair : p->Sorted) p->Map.emplace_hint(p->Map.end(), Pair.Key, Pair.nRow);
  return *p;
}

void BM_BTree_BulkInsert(benchmark::State &State) {
  SData &D = Data(State.range(0));
  for (auto _ : State) {
    CBTree Tree;
    Tree.bInit(8, 4, KeyCompare, 0);
    Tree.bBulkLoad(D.Sorted.data(), static_cast<int32_t>(D.Sorted.size()));
    benchmark::DoNotOptimize(Tree.nGetCount());
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(D.Sorted.size()));
}
void BM_Multimap_BulkInsert(benchmark::State &State) {
  SData &D = Data(State.range(0));
  for (auto _ : State) {
    std::multimap<SKey, int32_t> Map;
    for (const SPair &Pair : D.Sorted) Map.emplace_hint(Map.end(), Pair.Key, Pair.nRow);
    benchmark::DoNotOptimize(Map.size());
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(D.Sorted.size()));
}

// A batch of new keys goes into the tree of N keys, then out again untimed.
void BM_BTree_RandomInsert(benchmark::State &State) {
  SData &D = Data(State.range(0));
  const int32_t nRow = -1;
  for (auto _ : State) {
    for (const SKey &k : D.Fresh) D.Tree.bInsert(k.a.data(), &nRow);
    State.PauseTiming();
    for (const SKey &k : D.Fresh) D.Tree.bRemove(k.a.data(), &nRow);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kBatch);
}
void BM_Multimap_RandomInsert(benchmark::State &State) {
  SData &D = Data(State.range(0));
  std::vector<std::multimap<SKey, int32_t>::iterator> Added(D.Fresh.size());
  for (auto _ : State) {
    for (size_t i = 0; i < D.Fresh.size(); ++i) Added[i] = D.Map.emplace(D.Fresh[i], -1);
    State.PauseTiming();
    for (auto it : Added) D.Map.erase(it);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kBatch);
}

// A batch of stored keys is removed, then put back untimed.
void BM_BTree_Remove(benchmark::State &State) {
  SData &D = Data(State.range(0));
  const int64_t nBatch = std::min<int64_t>(kBatch, static_cast<int64_t>(D.Lookups.size()) / 2);
  size_t nAt = 0;
  for (auto _ : State) {
    const size_t nFrom = nAt;
    for (int64_t i = 0; i < nBatch; ++i, nAt = (nAt + 1) % D.Lookups.size())
      benchmark::DoNotOptimize(D.Tree.bRemove(D.Lookups[nAt].a.data(), nullptr));
    State.PauseTiming();
    for (int64_t i = 0; i < nBatch; ++i) {
      const size_t j = (nFrom + static_cast<size_t>(i)) % D.Lookups.size();
      const int32_t nRow = static_cast<int32_t>(j);
      D.Tree.bInsert(D.Lookups[j].a.data(), &nRow);
    }
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * nBatch);
}
void BM_Multimap_Remove(benchmark::State &State) {
  SData &D = Data(State.range(0));
  const int64_t nBatch = std::min<int64_t>(kBatch, static_cast<int64_t>(D.Lookups.size()) / 2);
  size_t nAt = 0;
  for (auto _ : State) {
    const size_t nFrom = nAt;
    for (int64_t i = 0; i < nBatch; ++i, nAt = (nAt + 1) % D.Lookups.size())
      benchmark::DoNotOptimize(D.Map.erase(D.Lookups[nAt]));
    State.PauseTiming();
    for (int64_t i = 0; i < nBatch; ++i) {
      const size_t j = (nFrom + static_cast<size_t>(i)) % D.Lookups.size();
      D.Map.emplace(D.Lookups[j], static_cast<int32_t>(j));
    }
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * nBatch);
}

void BM_BTree_Find(benchmark::State &State) {
  SData &D = Data(State.range(0));
  size_t nAt = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(D.Tree.pFind(D.Lookups[nAt].a.data(), CBTree::kFindExact));
    if (++nAt == D.Lookups.size()) nAt = 0;
  }
  State.SetItemsProcessed(State.iterations());
}
void BM_Multimap_Find(benchmark::State &State) {
  SData &D = Data(State.range(0));
  size_t nAt = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(D.Map.find(D.Lookups[nAt]));
    if (++nAt == D.Lookups.size()) nAt = 0;
  }
  State.SetItemsProcessed(State.iterations());
}

void BM_BTree_Scan(benchmark::State &State) {
  SData &D = Data(State.range(0));
  for (auto _ : State) {
    int64_t nSum = 0;
    int32_t nMoved;
    D.Tree.GoFirst();
    do {
      int32_t nRow;
      std::memcpy(&nRow, D.Tree.pGetCurrentData(), sizeof nRow);
      nSum += nRow;
    } while (D.Tree.bMove(1, &nMoved, 0));
    benchmark::DoNotOptimize(nSum);
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(D.Sorted.size()));
}
void BM_Multimap_Scan(benchmark::State &State) {
  SData &D = Data(State.range(0));
  for (auto _ : State) {
    int64_t nSum = 0;
    for (const auto &Entry : D.Map) nSum += Entry.second;
    benchmark::DoNotOptimize(nSum);
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(D.Sorted.size()));
}

}  // namespace

#define RURIR_TREE_BENCH(name) BENCHMARK(name)->Arg(1000)->Arg(1000000)->Unit(benchmark::kNanosecond)
RURIR_TREE_BENCH(BM_BTree_BulkInsert);
RURIR_TREE_BENCH(BM_Multimap_BulkInsert);
RURIR_TREE_BENCH(BM_BTree_RandomInsert);
RURIR_TREE_BENCH(BM_Multimap_RandomInsert);
RURIR_TREE_BENCH(BM_BTree_Find);
RURIR_TREE_BENCH(BM_Multimap_Find);
RURIR_TREE_BENCH(BM_BTree_Scan);
RURIR_TREE_BENCH(BM_Multimap_Scan);
RURIR_TREE_BENCH(BM_BTree_Remove);
RURIR_TREE_BENCH(BM_Multimap_Remove);
