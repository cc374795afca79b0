// B+-tree against std::multimap with the same keys (memcmp order) and 4-byte
// values: bulk insert, random insert, find, ordered scan and removal at 1,000
// and 1,000,000 8-byte keys, finds and scans also against a multimap built in
// random order (its nodes scattered as in real use); then 1,000,000 pairs with
// 1, 10, 100 and 1,000 values a key, and 24-byte keys, built in random order,
// with the memory each container takes per stored pair beside the time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <malloc.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "foundation/BPlusTree.h"

namespace {

using rurir::CBTree;

// Times the same work on CBTree and on std::multimap, fed with identical keys and 4-byte row
// numbers. The first half takes unique 8-byte keys from Data, which builds the containers once per
// size and shares them between benchmarks, so whatever a benchmark inserts or removes must be
// undone before its iteration ends. The second half runs templates over two adapters with the same
// methods, varying values per key and key width. Setup happens before the timed loops, and undo
// work is done with the timer paused. The names pair up by prefix in the ratio table of the
// benchmark's main program.
struct SKey {
  std::array<unsigned char, 8> a;
  bool operator<(const SKey &o) const { return std::memcmp(a.data(), o.a.data(), 8) < 0; }
};
// One bulk-load record: the key, directly followed by its row number.
struct SPair {
  SKey Key;
  int32_t nRow;
};
// The bulk load receives only a pointer and a count, and the tree is told 8 key bytes and 4 data
// bytes, so records must lie 12 bytes apart. Padding, for instance from a 64-bit row number, would
// break that match.
static_assert(sizeof(SPair) == 12);

// Compares bytes as unsigned values, the same order as operator< of the key structs. Both
// containers must agree on it, and Sorted must follow it for the bulk load.
int KeyCompare(const void *pA, const void *pB, size_t n) { return std::memcmp(pA, pB, n); }

// Stores the most significant byte first, so memcmp order equals numeric order. For example 255
// ends in 00 FF and 256 in 01 00, which sorts after it; with the low byte first the two would be
// reversed.
SKey MakeKey(uint64_t n) {
  SKey k;
  for (int i = 0; i < 8; ++i) k.a[static_cast<size_t>(i)] = static_cast<unsigned char>(n >> (56 - 8 * i));
  return k;
}

// Serves both as the number of spare keys and as the number of operations per timed iteration, so
// that pausing the timer happens once per thousand operations and not once per operation.
constexpr int64_t kBatch = 1000;

// N stored keys, the same in both containers, plus keys not stored for inserts.
struct SData {
  // Sorted by key, while nRow still holds the key's index in Lookups.
  std::vector<SPair> Sorted;    // the stored pairs in order
  // The position of a key here is its row number, which lets the removal benchmarks rebuild a
  // removed pair from the index alone.
  std::vector<SKey> Lookups;    // stored keys, shuffled
  std::vector<SKey> Fresh;      // keys not stored, shuffled
  // Changed in place by the insert and remove benchmarks, as is Map; ShuffledMap is only read
  // after it is built.
  CBTree Tree;
  std::multimap<SKey, int32_t> Map;
  std::multimap<SKey, int32_t> ShuffledMap;  // the same pairs, inserted in random order
};

// Builds the data for n on first use and answers the cached set afterwards, so all benchmarks of
// one size work on the same objects. The fixed seed makes the keys repeat from run to run.
SData &Data(int64_t n) {
  static std::map<int64_t, std::unique_ptr<SData>> Cache;
  auto &p = Cache[n];
  if (p) return *p;
  p = std::make_unique<SData>();
  std::mt19937_64 Random(12345);
  // Draws n + 1000 numbers: for n = 1000 that is 2000, of which 1000 become Fresh and the rest are
  // stored.
  std::vector<uint64_t> Values(static_cast<size_t>(n + kBatch));
  for (auto &v : Values) v = Random();
  std::sort(Values.begin(), Values.end());
  // Removing duplicates guarantees that no fresh key is also stored. Should any be dropped,
  // slightly fewer than n keys are stored, which is why item counts use Sorted.size() and not n.
  Values.erase(std::unique(Values.begin(), Values.end()), Values.end());
  // Sorting was needed only for unique; without this shuffle Fresh would hold the 1000 smallest
  // keys and every insert would hit the same end of the containers.
  std::shuffle(Values.begin(), Values.end(), Random);
  for (int64_t i = 0; i < kBatch; ++i) p->Fresh.push_back(MakeKey(Values[static_cast<size_t>(i)]));
  for (size_t i = kBatch; i < Values.size(); ++i) p->Lookups.push_back(MakeKey(Values[i]));
  for (size_t i = 0; i < p->Lookups.size(); ++i) p->Sorted.push_back({p->Lookups[i], static_cast<int32_t>(i)});
  std::sort(p->Sorted.begin(), p->Sorted.end(), [](const SPair &a, const SPair &b) { return a.Key < b.Key; });
  p->Tree.bInit(8, 4, KeyCompare, 0);
  p->Tree.bBulkLoad(p->Sorted.data(), static_cast<int32_t>(p->Sorted.size()));
  // The pairs arrive in ascending order, so the end hint is right each time and spares the search
  // from the root.
  for (const SPair &Pair : p->Sorted) p->Map.emplace_hint(p->Map.end(), Pair.Key, Pair.nRow);
  // Same contents as Map, but nodes are allocated in random key order, so neighbours in key order
  // tend to lie apart in memory.
  for (size_t i = 0; i < p->Lookups.size(); ++i) p->ShuffledMap.emplace(p->Lookups[i], static_cast<int32_t>(i));
  return *p;
}

// A new tree is built in each iteration, and its destruction at the end of the loop body is timed
// too. The multimap version does the same, which keeps the two comparable.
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
// Uses the end hint on sorted input, the multimap's nearest equivalent to a bulk load.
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
  // Stored rows are indexes from 0 up, so -1 never matches one of them.
  const int32_t nRow = -1;
  for (auto _ : State) {
    for (const SKey &k : D.Fresh) D.Tree.bInsert(k.a.data(), &nRow);
    State.PauseTiming();
    // Takes the batch out again so that every iteration starts with the same stored pairs;
    // otherwise the tree would grow by 1000 keys per iteration.
    for (const SKey &k : D.Fresh) D.Tree.bRemove(k.a.data(), &nRow);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kBatch);
}
void BM_Multimap_RandomInsert(benchmark::State &State) {
  SData &D = Data(State.range(0));
  // Inserting into a multimap leaves existing iterators valid, so they can be collected during the
  // timed part and used to erase exactly the added nodes without a search.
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
  // At most half of the stored keys go at once: 500 for 1,000 keys, 1,000 for 1,000,000. The
  // container never empties, and a batch cannot meet the same key twice when it wraps round.
  const int64_t nBatch = std::min<int64_t>(kBatch, static_cast<int64_t>(D.Lookups.size()) / 2);
  size_t nAt = 0;
  for (auto _ : State) {
    // Remembers where the batch began, since nAt has moved on by the time the keys are put back.
    // With 1,000 keys the batches cover indexes 0 to 499, then 500 to 999, then start over.
    const size_t nFrom = nAt;
    for (int64_t i = 0; i < nBatch; ++i, nAt = (nAt + 1) % D.Lookups.size())
      benchmark::DoNotOptimize(D.Tree.bRemove(D.Lookups[nAt].a.data(), nullptr));
    State.PauseTiming();
    for (int64_t i = 0; i < nBatch; ++i) {
      const size_t j = (nFrom + static_cast<size_t>(i)) % D.Lookups.size();
      // The index in Lookups is the original row number, so the pair put back equals the one
      // removed.
      const int32_t nRow = static_cast<int32_t>(j);
      D.Tree.bInsert(D.Lookups[j].a.data(), &nRow);
    }
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * nBatch);
}
// Erases by key, not by iterator, so the search is part of the measured time as it is for the
// tree. Keys are unique here, so each call removes one pair.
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

// Every lookup hits, because the keys come from the stored set. Their shuffled order keeps
// successive searches from following neighbouring entries.
void BM_BTree_Find(benchmark::State &State) {
  SData &D = Data(State.range(0));
  size_t nAt = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(D.Tree.pFind(D.Lookups[nAt].a.data(), CBTree::kFindExact));
    // Wraps with a comparison instead of a division, keeping the loop's own cost small beside the
    // lookup.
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

// The same lookups as on Map, so a difference between the two shows the effect of node placement.
void BM_MultimapShuffled_Find(benchmark::State &State) {
  SData &D = Data(State.range(0));
  size_t nAt = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(D.ShuffledMap.find(D.Lookups[nAt]));
    if (++nAt == D.Lookups.size()) nAt = 0;
  }
  State.SetItemsProcessed(State.iterations());
}
void BM_MultimapShuffled_Scan(benchmark::State &State) {
  SData &D = Data(State.range(0));
  for (auto _ : State) {
    int64_t nSum = 0;
    for (const auto &Entry : D.ShuffledMap) nSum += Entry.second;
    benchmark::DoNotOptimize(nSum);
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(D.Sorted.size()));
}

// Walks with the tree's own cursor. The body reads before it moves, so the tree must hold at least
// one pair; the sum gives the compiler a result it cannot discard.
void BM_BTree_Scan(benchmark::State &State) {
  SData &D = Data(State.range(0));
  for (auto _ : State) {
    int64_t nSum = 0;
    int32_t nMoved;
    D.Tree.GoFirst();
    do {
      int32_t nRow;
      // Copies the bytes out, so the read does not depend on the data being aligned for an
      // int32_t.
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

// ---- 1,000,000 pairs: values per key, key size, memory -------------------------

constexpr int64_t kPairs = 1000000;

// Counts heap use beyond any single container, so only the difference between two readings means
// something.
size_t nHeapInUse() { return mallinfo2().uordblks; }

// K is the key width in bytes, used here with 8 and 24. The order is again memcmp over the whole
// key.
template <size_t K>
struct SWideKey {
  std::array<unsigned char, K> a;
  bool operator<(const SWideKey &o) const { return std::memcmp(a.data(), o.a.data(), K) < 0; }
};

// kPairs pairs, nPerKey values a key, in random order; lookups of stored keys.
template <size_t K>
struct SDupData {
  std::vector<std::pair<SWideKey<K>, int32_t>> Pairs;
  // Holds each key once, however many values it has.
  std::vector<SWideKey<K>> Lookups;
};
// Builds kPairs / nPerKey keys with nPerKey values each: 1000 values a key gives 1000 keys. The
// division must come out even for the total to stay at kPairs, which DupScan reports as its item
// count.
template <size_t K>
const SDupData<K> &DupData(int64_t nPerKey) {
  static std::map<int64_t, SDupData<K>> Cache;
  SDupData<K> &D = Cache[nPerKey];
  if (!D.Pairs.empty()) return D;
  std::mt19937_64 Random(777);
  const int64_t nKeys = kPairs / nPerKey;
  for (int64_t k = 0; k < nKeys; ++k) {
    SWideKey<K> Key{};
    const uint64_t n = Random();
    // Byte i takes one of the eight random bytes, chosen by i % 8, and mixes in i * 31 so that
    // repeated groups differ. With a lowest random byte of 5, byte 0 is 5, byte 8 is 5 ^ 248 = 253
    // and byte 16 is 245. Keys from different random numbers already differ within their first 8
    // bytes.
    for (size_t i = 0; i < K; ++i) Key.a[i] = static_cast<unsigned char>(n >> (8 * (i % 8)) ^ (i * 31));
    // Rows run through k * nPerKey + v, so each pair has its own row even under a shared key.
    for (int64_t v = 0; v < nPerKey; ++v) D.Pairs.emplace_back(Key, static_cast<int32_t>(k * nPerKey + v));
    D.Lookups.push_back(Key);
  }
  // Mixes the values of one key among those of the others, so equal keys do not arrive as a run.
  std::shuffle(D.Pairs.begin(), D.Pairs.end(), Random);
  std::shuffle(D.Lookups.begin(), D.Lookups.end(), Random);
  return D;
}

// Gives the tree the methods that DupInsert, DupFind and DupScan expect; SMapSide must keep the
// same names and results.
template <size_t K>
struct STreeSide {
  CBTree Tree;
  STreeSide() { Tree.bInit(K, 4, KeyCompare, 0); }
  // Passes the address of a parameter, which is valid only during the call.
  void Insert(const SWideKey<K> &Key, int32_t nRow) { Tree.bInsert(Key.a.data(), &nRow); }
  const void *pFind(const SWideKey<K> &Key) { return Tree.pFind(Key.a.data(), CBTree::kFindExact); }
  int64_t nScan() {
    int64_t nSum = 0;
    int32_t nMoved;
    Tree.GoFirst();
    do {
      int32_t nRow;
      std::memcpy(&nRow, Tree.pGetCurrentData(), sizeof nRow);
      nSum += nRow;
    } while (Tree.bMove(1, &nMoved, 0));
    return nSum;
  }
};
template <size_t K>
struct SMapSide {
  std::multimap<SWideKey<K>, int32_t> Map;
  void Insert(const SWideKey<K> &Key, int32_t nRow) { Map.emplace(Key, nRow); }
  // Answers a pointer or null to match the tree's adapter. With several values under a key, find
  // may stop at any one of them.
  const void *pFind(const SWideKey<K> &Key) {
    auto it = Map.find(Key);
    return it == Map.end() ? nullptr : &it->second;
  }
  int64_t nScan() {
    int64_t nSum = 0;
    for (const auto &Entry : Map) nSum += Entry.second;
    return nSum;
  }
};

// Built in random order each iteration; the heap it holds once built, per pair.
template <class Side, size_t K>
void DupInsert(benchmark::State &State) {
  const SDupData<K> &D = DupData<K>(State.range(0));
  double dBytesPerPair = 0;
  for (auto _ : State) {
    const size_t nBefore = nHeapInUse();
    auto pSide = std::make_unique<Side>();
    for (const auto &[Key, nRow] : D.Pairs) pSide->Insert(Key, nRow);
    State.PauseTiming();
    // Read while the container is still alive and with the timer stopped. A growth of 48,000,000
    // bytes over 1,000,000 pairs would give 48; the adapter object itself is included, as it too
    // is on the heap.
    dBytesPerPair = double(nHeapInUse() - nBefore) / double(D.Pairs.size());
    // Freed before the timer resumes, so unlike in the bulk insert benchmarks destruction is not
    // measured.
    pSide.reset();
    State.ResumeTiming();
  }
  State.counters["bytes_per_pair"] = dBytesPerPair;
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(D.Pairs.size()));
}

// Keeps one filled container per adapter type, key width and values per key. Find and scan only
// read it, so they can share it without restoring anything.
template <class Side, size_t K>
Side &BuiltSide(int64_t nPerKey) {
  static std::map<int64_t, std::unique_ptr<Side>> Cache;
  auto &p = Cache[nPerKey];
  if (!p) {
    p = std::make_unique<Side>();
    for (const auto &[Key, nRow] : DupData<K>(nPerKey).Pairs) p->Insert(Key, nRow);
  }
  return *p;
}

template <class Side, size_t K>
void DupFind(benchmark::State &State) {
  const SDupData<K> &D = DupData<K>(State.range(0));
  // Fetched before the loop, so a first build never falls into the timed part.
  Side &S = BuiltSide<Side, K>(State.range(0));
  size_t nAt = 0;
  for (auto _ : State) {
    // One iteration makes 1000 lookups, so the reported time is for the batch and the item rate is
    // per lookup.
    for (int64_t i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(S.pFind(D.Lookups[nAt]));
      if (++nAt == D.Lookups.size()) nAt = 0;
    }
  }
  State.SetItemsProcessed(State.iterations() * kBatch);
}

// Always visits all pairs, whatever the number of values per key, so the results for different
// arguments compare directly.
template <class Side, size_t K>
void DupScan(benchmark::State &State) {
  Side &S = BuiltSide<Side, K>(State.range(0));
  for (auto _ : State) benchmark::DoNotOptimize(S.nScan());
  State.SetItemsProcessed(State.iterations() * kPairs);
}

// Plain functions give the benchmarks their names. The ratio table matches whatever follows the
// BM_BTree_ and BM_Multimap_ prefixes, so a rename must be made on both sides.
void BM_BTree_DupInsert(benchmark::State &s) { DupInsert<STreeSide<8>, 8>(s); }
void BM_Multimap_DupInsert(benchmark::State &s) { DupInsert<SMapSide<8>, 8>(s); }
void BM_BTree_DupFind(benchmark::State &s) { DupFind<STreeSide<8>, 8>(s); }
void BM_Multimap_DupFind(benchmark::State &s) { DupFind<SMapSide<8>, 8>(s); }
void BM_BTree_DupScan(benchmark::State &s) { DupScan<STreeSide<8>, 8>(s); }
void BM_Multimap_DupScan(benchmark::State &s) { DupScan<SMapSide<8>, 8>(s); }
void BM_BTree_Key24Insert(benchmark::State &s) { DupInsert<STreeSide<24>, 24>(s); }
void BM_Multimap_Key24Insert(benchmark::State &s) { DupInsert<SMapSide<24>, 24>(s); }
void BM_BTree_Key24Find(benchmark::State &s) { DupFind<STreeSide<24>, 24>(s); }
void BM_Multimap_Key24Find(benchmark::State &s) { DupFind<SMapSide<24>, 24>(s); }
void BM_BTree_Key24Scan(benchmark::State &s) { DupScan<STreeSide<24>, 24>(s); }
void BM_Multimap_Key24Scan(benchmark::State &s) { DupScan<SMapSide<24>, 24>(s); }

}  // namespace

// Fixes a single iteration, as each one is a complete build of a million pairs. Arguments and
// iteration count become part of the benchmark's name, so both containers need the same settings
// to be paired.
#define RURIR_DUP_BENCH(name) \
  BENCHMARK(name)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)
RURIR_DUP_BENCH(BM_BTree_DupInsert);
RURIR_DUP_BENCH(BM_Multimap_DupInsert);
BENCHMARK(BM_BTree_DupFind)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_Multimap_DupFind)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_BTree_DupScan)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multimap_DupScan)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
// The wide keys run with one value each, so key width is the only change against the 8-byte runs
// with argument 1.
BENCHMARK(BM_BTree_Key24Insert)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Multimap_Key24Insert)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BTree_Key24Find)->Arg(1);
BENCHMARK(BM_Multimap_Key24Find)->Arg(1);
BENCHMARK(BM_BTree_Key24Scan)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multimap_Key24Scan)->Arg(1)->Unit(benchmark::kMillisecond);

// Runs each benchmark at both sizes on the shared sets of Data. In registration order the finds
// and scans come after the random inserts, and so work on a tree that has already taken in and
// given back those batches.
#define RURIR_TREE_BENCH(name) BENCHMARK(name)->Arg(1000)->Arg(1000000)->Unit(benchmark::kNanosecond)
RURIR_TREE_BENCH(BM_BTree_BulkInsert);
RURIR_TREE_BENCH(BM_Multimap_BulkInsert);
RURIR_TREE_BENCH(BM_BTree_RandomInsert);
RURIR_TREE_BENCH(BM_Multimap_RandomInsert);
RURIR_TREE_BENCH(BM_BTree_Find);
RURIR_TREE_BENCH(BM_Multimap_Find);
RURIR_TREE_BENCH(BM_MultimapShuffled_Find);
RURIR_TREE_BENCH(BM_BTree_Scan);
RURIR_TREE_BENCH(BM_Multimap_Scan);
RURIR_TREE_BENCH(BM_MultimapShuffled_Scan);
// Registered last, so in a full run the finds and scans are done before removal starts rearranging
// the shared containers.
RURIR_TREE_BENCH(BM_BTree_Remove);
RURIR_TREE_BENCH(BM_Multimap_Remove);
