// CHashMap and CNameMap against std::unordered_map: insert, find and remove at
// 10, 1,000 and 1,000,000 entries. The name maps on both sides fold and
// compare through the same host string service (a small ASCII one here, the
// benchmark having no host). Large maps for finds are built once per run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/HashMap.h"
#include "foundation/TextUtils.h"
#include "foundation/HostBinding.h"

namespace {

using rurir::CHashMap;
using rurir::CNameMap;
using rurir::CRefObject;

// ---- A host string service for the benchmark: ASCII case folding -------------

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c; }

class CBenchStrings final : public rurir::abi::IHostStringService {
 public:
  int nGetCharset() override { return 0; }
  int nCompare(uint32_t, uint32_t, const char16_t *p1, int, const char16_t *p2, int) override {
    for (;; ++p1, ++p2) {
      const char16_t a = Fold(*p1), b = Fold(*p2);
      if (a != b) return a < b ? -1 : 1;
      if (!a) return 0;
    }
  }
  int nFold(uint32_t, uint32_t, char16_t *pOut, int nOutSize, const char16_t *pText, int) override {
    int n = 0;
    while (pText[n] && n + 1 < nOutSize) {
      pOut[n] = Fold(pText[n]);
      ++n;
    }
    pOut[n] = 0;
    return n;
  }
  char16_t chMap(char16_t c, uint32_t) override { return c; }
};

void BindStrings() {
  static CBenchStrings service;
  if (!rurir::gpHostStringService) rurir::gpHostStringService = &service;
}

// ---- Keys ------------------------------------------------------------------------

int nCompareWords(uintptr_t a, uintptr_t b) { return a == b ? 0 : 1; }
uint32_t nHashWord(uintptr_t k) { return uint32_t(k) ^ uint32_t(uint64_t(k) >> 32); }

struct WordHash {
  size_t operator()(uintptr_t k) const { return nHashWord(k); }
};

const std::vector<uintptr_t> &Keys(int64_t n) {
  static std::map<int64_t, std::vector<uintptr_t>> cache;
  auto &v = cache[n];
  if (v.empty()) {
    std::mt19937_64 rng{uint64_t(n)};
    for (int64_t i = 0; i < n; ++i) v.push_back(uintptr_t(rng()));
  }
  return v;
}

const std::vector<std::u16string> &Names(int64_t n) {
  static std::map<int64_t, std::vector<std::u16string>> cache;
  auto &v = cache[n];
  if (v.empty()) {
    std::mt19937 rng{uint32_t(n)};
    for (int64_t i = 0; i < n; ++i) {
      std::u16string s = u"Column_";
      for (char c : std::to_string(i)) s += char16_t(c);
      if (rng() % 2) s[0] = u'c';
      v.push_back(s);
    }
  }
  return v;
}

// The same fold and compare as the name map, on std::unordered_map.
struct FoldHash {
  size_t operator()(const std::u16string &s) const { return CNameMap::nHashNameNoCase(uintptr_t(s.c_str())); }
};
struct FoldEqual {
  bool operator()(const std::u16string &a, const std::u16string &b) const {
    return rurir::nHostCompareNoCase(a.c_str(), b.c_str()) == 0;
  }
};
using StdNameMap = std::unordered_map<std::u16string, CRefObject *, FoldHash, FoldEqual>;

CRefObject *SharedValue() {
  static CRefObject *p = CRefObject::pAddRef(new CRefObject);
  return p;
}

// Filled containers, built once for the finds and then handed to the removal
// benchmark (which empties them), so a run builds each large map once.
template <class Map>
std::unique_ptr<Map> &Slot(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Map>> cache;
  return cache[n];
}
template <class Map, class Fill>
std::unique_ptr<Map> &Built(int64_t n, Fill fill) {
  auto &p = Slot<Map>(n);
  if (!p) p = fill();
  return p;
}
// An insertion benchmark's filled map is kept for the finds when none is.
template <class Map>
void Keep(int64_t n, std::unique_ptr<Map> &p) {
  auto &slot = Slot<Map>(n);
  if (!slot) slot = std::move(p);
}

std::unique_ptr<CHashMap> FillHashMap(int64_t n) {
  auto p = std::make_unique<CHashMap>(7, &nCompareWords, &nHashWord);
  for (uintptr_t k : Keys(n)) p->bInsert(k, k);
  return p;
}
using StdWordMap = std::unordered_map<uintptr_t, uintptr_t, WordHash>;
std::unique_ptr<StdWordMap> FillStdMap(int64_t n) {
  auto p = std::make_unique<StdWordMap>();
  for (uintptr_t k : Keys(n)) p->emplace(k, k);
  return p;
}
std::unique_ptr<CNameMap> FillNameMap(int64_t n) {
  auto p = std::make_unique<CNameMap>();
  for (const auto &s : Names(n)) p->bInsert(s.c_str(), SharedValue());
  return p;
}
std::unique_ptr<StdNameMap> FillStdNameMap(int64_t n) {
  auto p = std::make_unique<StdNameMap>();
  for (const auto &s : Names(n)) p->emplace(s, SharedValue());
  return p;
}

// Lookups per find iteration (keys cycle through the stored ones).
constexpr int64_t kFindBatch = 1000;

// Insert: a fresh container filled with n entries per iteration.
void BM_HashMap_Insert(benchmark::State &state) {
  const auto &keys = Keys(state.range(0));
  for (auto _ : state) {
    auto p = std::make_unique<CHashMap>(7, &nCompareWords, &nHashWord);
    for (uintptr_t k : keys) p->bInsert(k, k);
    benchmark::DoNotOptimize(p->nGetCount());
    Keep(state.range(0), p);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_StdMap_Insert(benchmark::State &state) {
  const auto &keys = Keys(state.range(0));
  for (auto _ : state) {
    auto p = std::make_unique<StdWordMap>();
    for (uintptr_t k : keys) p->emplace(k, k);
    benchmark::DoNotOptimize(p->size());
    Keep(state.range(0), p);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_HashMap_Find(benchmark::State &state) {
  const auto &keys = Keys(state.range(0));
  auto &p = Built<CHashMap>(state.range(0), [&] { return FillHashMap(state.range(0)); });
  size_t i = 0;
  for (auto _ : state) {
    for (int64_t j = 0; j < kFindBatch; ++j) {
      uintptr_t v;
      benchmark::DoNotOptimize(p->bFind(keys[i], &v, nullptr));
      if (++i == keys.size()) i = 0;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFindBatch);
}
void BM_StdMap_Find(benchmark::State &state) {
  const auto &keys = Keys(state.range(0));
  auto &p = Built<StdWordMap>(state.range(0), [&] { return FillStdMap(state.range(0)); });
  size_t i = 0;
  for (auto _ : state) {
    for (int64_t j = 0; j < kFindBatch; ++j) {
      benchmark::DoNotOptimize(p->find(keys[i]));
      if (++i == keys.size()) i = 0;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFindBatch);
}

// Remove: every entry of a filled container (filling is not timed).
void BM_HashMap_Remove(benchmark::State &state) {
  const auto &keys = Keys(state.range(0));
  for (auto _ : state) {
    auto p = std::move(Built<CHashMap>(state.range(0), [&] { return FillHashMap(state.range(0)); }));
    const auto t0 = std::chrono::steady_clock::now();
    for (uintptr_t k : keys) p->bRemove(k, nullptr, nullptr);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_StdMap_Remove(benchmark::State &state) {
  const auto &keys = Keys(state.range(0));
  for (auto _ : state) {
    auto p = std::move(Built<StdWordMap>(state.range(0), [&] { return FillStdMap(state.range(0)); }));
    const auto t0 = std::chrono::steady_clock::now();
    for (uintptr_t k : keys) p->erase(k);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// ---- Names --------------------------------------------------------------------------

void BM_NameMap_Insert(benchmark::State &state) {
  BindStrings();
  const auto &names = Names(state.range(0));
  for (auto _ : state) {
    auto p = std::make_unique<CNameMap>();
    for (const auto &s : names) p->bInsert(s.c_str(), SharedValue());
    benchmark::DoNotOptimize(p->nGetCount());
    Keep(state.range(0), p);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_StdNameMap_Insert(benchmark::State &state) {
  BindStrings();
  const auto &names = Names(state.range(0));
  for (auto _ : state) {
    auto p = std::make_unique<StdNameMap>();
    for (const auto &s : names) p->emplace(s, SharedValue());
    benchmark::DoNotOptimize(p->size());
    Keep(state.range(0), p);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Finds of names in another case, cycling, so the one-entry cache rarely hits.
const std::vector<std::u16string> &Upper(int64_t n) {
  static std::map<int64_t, std::vector<std::u16string>> cache;
  auto &v = cache[n];
  if (v.empty())
    for (auto s : Names(n)) {
      for (auto &c : s)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 0x20);
      v.push_back(s);
    }
  return v;
}

void BM_NameMap_Find(benchmark::State &state) {
  BindStrings();
  const auto &upper = Upper(state.range(0));
  auto &p = Built<CNameMap>(state.range(0), [&] { return FillNameMap(state.range(0)); });
  size_t i = 0;
  for (auto _ : state) {
    for (int64_t j = 0; j < kFindBatch; ++j) {
      benchmark::DoNotOptimize(p->bFind(upper[i].c_str(), nullptr));
      if (++i == upper.size()) i = 0;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFindBatch);
}
void BM_StdNameMap_Find(benchmark::State &state) {
  BindStrings();
  const auto &upper = Upper(state.range(0));
  auto &p = Built<StdNameMap>(state.range(0), [&] { return FillStdNameMap(state.range(0)); });
  size_t i = 0;
  for (auto _ : state) {
    for (int64_t j = 0; j < kFindBatch; ++j) {
      benchmark::DoNotOptimize(p->find(upper[i]));
      if (++i == upper.size()) i = 0;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFindBatch);
}

void BM_NameMap_Remove(benchmark::State &state) {
  BindStrings();
  const auto &upper = Upper(state.range(0));
  for (auto _ : state) {
    auto p = std::move(Built<CNameMap>(state.range(0), [&] { return FillNameMap(state.range(0)); }));
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto &s : upper) p->bRemove(s.c_str(), nullptr);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_StdNameMap_Remove(benchmark::State &state) {
  BindStrings();
  const auto &upper = Upper(state.range(0));
  for (auto _ : state) {
    auto p = std::move(Built<StdNameMap>(state.range(0), [&] { return FillStdNameMap(state.range(0)); }));
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto &s : upper) p->erase(s);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// The 1,000,000 cases run one iteration each, so a short smoke run stays short.
#define RURIR_MAP_SIZES(b) \
  BENCHMARK(b)->Arg(10)->Arg(1000); \
  BENCHMARK(b)->Arg(1000000)->Iterations(1)
#define RURIR_MAP_SIZES_MANUAL(b) \
  BENCHMARK(b)->UseManualTime()->Arg(10)->Arg(1000); \
  BENCHMARK(b)->UseManualTime()->Arg(1000000)->Iterations(1)

RURIR_MAP_SIZES(BM_HashMap_Insert);
RURIR_MAP_SIZES(BM_StdMap_Insert);
RURIR_MAP_SIZES(BM_HashMap_Find);
RURIR_MAP_SIZES(BM_StdMap_Find);
RURIR_MAP_SIZES_MANUAL(BM_HashMap_Remove);
RURIR_MAP_SIZES_MANUAL(BM_StdMap_Remove);
RURIR_MAP_SIZES(BM_NameMap_Insert);
RURIR_MAP_SIZES(BM_StdNameMap_Insert);
RURIR_MAP_SIZES(BM_NameMap_Find);
RURIR_MAP_SIZES(BM_StdNameMap_Find);
RURIR_MAP_SIZES_MANUAL(BM_NameMap_Remove);
RURIR_MAP_SIZES_MANUAL(BM_StdNameMap_Remove);

}  // namespace
