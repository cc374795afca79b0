// CHashMap and CNameMap against std::unordered_map: insert (the fill alone),
// find (every stored key, shuffled) and remove (every key, shuffled) at 10,
// 1,000 and 1,000,000 entries. Both name maps fold and compare through the
// test host's string service (case and accents, a call into another library),
// so the cost of the host calls shows on both sides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/HashMap.h"
#include "foundation/HostBinding.h"
#include "foundation/TextUtils.h"
#include "tests/host/TestHostControls.h"

namespace {

using rurir::CHashMap;
using rurir::CNameMap;
using rurir::CRefObject;

void BindStrings() {
  if (!rurir::gpHostStringService)
    rurir::gpHostStringService = static_cast<rurir::abi::IHostStringService *>(TestHostService(12));
}

// ---- Keys ------------------------------------------------------------------------

// The word map takes the pointer maps' callbacks, as CPtrMap does.
struct WordHash {
  size_t operator()(uintptr_t k) const { return rurir::CPtrMap::HashIdentity(k); }
};

template <class T>
const std::vector<T> &Cached(int64_t n, std::vector<T> (*make)(int64_t)) {
  static std::map<int64_t, std::vector<T>> cache;
  auto &v = cache[n];
  if (v.empty()) v = make(n);
  return v;
}

std::vector<uintptr_t> MakeKeys(int64_t n) {
  std::mt19937_64 rng{uint64_t(n)};
  std::vector<uintptr_t> v;
  for (int64_t i = 0; i < n; ++i) v.push_back(uintptr_t(rng()));
  return v;
}
const std::vector<uintptr_t> &Keys(int64_t n) { return Cached<uintptr_t>(n, MakeKeys); }
// The stored keys in another order, for finds and removals.
const std::vector<uintptr_t> &Probes(int64_t n) {
  return Cached<uintptr_t>(n, [](int64_t m) {
    auto v = Keys(m);
    std::shuffle(v.begin(), v.end(), std::mt19937_64{7});
    return v;
  });
}

// Column-like names with accented letters in mixed case.
std::vector<std::u16string> MakeNames(int64_t n) {
  static const char16_t *const apszStem[] = {u"Pr\u00E9nom_", u"\u00C9l\u00E8ve_", u"Soci\u00E9t\u00E9_",
                                              u"Ann\u00E9e_", u"Client_", u"Montant_HT_"};
  std::mt19937 rng{uint32_t(n)};
  std::vector<std::u16string> v;
  for (int64_t i = 0; i < n; ++i) {
    std::u16string s = apszStem[i % 6];
    for (char c : std::to_string(i)) s += char16_t(c);
    if (rng() % 2) s[0] = s[0] == u'\u00C9' ? u'\u00E9' : char16_t(s[0] | 0x20);
    v.push_back(s);
  }
  return v;
}
const std::vector<std::u16string> &Names(int64_t n) { return Cached<std::u16string>(n, MakeNames); }
// The names shuffled, in capitals without accents: found through the fold.
const std::vector<std::u16string> &NameProbes(int64_t n) {
  return Cached<std::u16string>(n, [](int64_t m) {
    std::vector<std::u16string> v;
    for (auto s : Names(m)) {
      for (auto &c : s) {
        if (c == u'\u00E9' || c == u'\u00E8' || c == u'\u00C9') c = u'E';
        else if (c >= u'a' && c <= u'z') c = char16_t(c - 0x20);
      }
      v.push_back(s);
    }
    std::shuffle(v.begin(), v.end(), std::mt19937_64{7});
    return v;
  });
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
using StdWordMap = std::unordered_map<uintptr_t, uintptr_t, WordHash>;

CRefObject *SharedValue() {
  static CRefObject *p = CRefObject::pAddRef(new CRefObject);
  return p;
}

// ---- The four containers behind one face ---------------------------------------------

struct WordModule {
  using Map = CHashMap;
  static std::unique_ptr<Map> pNew() { return std::make_unique<Map>(7, &rurir::CPtrMap::bPointersDiffer, &rurir::CPtrMap::HashIdentity); }
  static void Fill(Map &m, int64_t n) {
    for (uintptr_t k : Keys(n)) m.bInsert(k, k);
  }
  static int64_t nFindAll(Map &m, int64_t n) {
    int64_t nHits = 0;
    for (uintptr_t k : Probes(n)) {
      uintptr_t v;
      nHits += m.bFind(k, &v, nullptr);
    }
    return nHits;
  }
  static void RemoveAll(Map &m, int64_t n) {
    for (uintptr_t k : Probes(n)) m.bRemove(k, nullptr, nullptr);
  }
};
struct WordStd {
  using Map = StdWordMap;
  static std::unique_ptr<Map> pNew() { return std::make_unique<Map>(); }
  static void Fill(Map &m, int64_t n) {
    for (uintptr_t k : Keys(n)) m.emplace(k, k);
  }
  static int64_t nFindAll(Map &m, int64_t n) {
    int64_t nHits = 0;
    for (uintptr_t k : Probes(n)) nHits += m.find(k) != m.end();
    return nHits;
  }
  static void RemoveAll(Map &m, int64_t n) {
    for (uintptr_t k : Probes(n)) m.erase(k);
  }
};
struct NameModule {
  using Map = CNameMap;
  static std::unique_ptr<Map> pNew() { return std::make_unique<Map>(); }
  static void Fill(Map &m, int64_t n) {
    for (const auto &s : Names(n)) m.bInsert(s.c_str(), SharedValue());
  }
  static int64_t nFindAll(Map &m, int64_t n) {
    int64_t nHits = 0;
    for (const auto &s : NameProbes(n)) nHits += m.bFind(s.c_str(), nullptr);
    return nHits;
  }
  static void RemoveAll(Map &m, int64_t n) {
    for (const auto &s : NameProbes(n)) m.bRemove(s.c_str(), nullptr);
  }
};
struct NameStd {
  using Map = StdNameMap;
  static std::unique_ptr<Map> pNew() { return std::make_unique<Map>(); }
  static void Fill(Map &m, int64_t n) {
    for (const auto &s : Names(n)) m.emplace(s, SharedValue());
  }
  static int64_t nFindAll(Map &m, int64_t n) {
    int64_t nHits = 0;
    for (const auto &s : NameProbes(n)) nHits += m.find(s) != m.end();
    return nHits;
  }
  static void RemoveAll(Map &m, int64_t n) {
    for (const auto &s : NameProbes(n)) m.erase(s);
  }
};

// Small maps are timed in batches (many maps per timed stretch), so that the
// clock's own cost stays out of the figure.
int64_t nMapsPerBatch(int64_t n) { return n >= 1000 ? 1 : 1000 / n; }

double dSeconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The fill alone: building the empty maps and destroying the full ones is not timed.
template <class Side>
void Insert(benchmark::State &state) {
  BindStrings();
  const int64_t n = state.range(0), nMaps = nMapsPerBatch(n);
  for (auto _ : state) {
    std::vector<std::unique_ptr<typename Side::Map>> maps;
    for (int64_t i = 0; i < nMaps; ++i) maps.push_back(Side::pNew());
    const auto t0 = std::chrono::steady_clock::now();
    for (auto &p : maps) Side::Fill(*p, n);
    state.SetIterationTime(dSeconds(t0));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n * nMaps);
}

// Every stored key once per iteration, in shuffled order, on one map built per run.
template <class Side>
void Find(benchmark::State &state) {
  BindStrings();
  const int64_t n = state.range(0);
  static std::map<int64_t, std::unique_ptr<typename Side::Map>> built;
  auto &p = built[n];
  if (!p) {
    p = Side::pNew();
    Side::Fill(*p, n);
  }
  const int64_t nRounds = n >= 1000 ? 1 : 1000 / n;
  for (auto _ : state)
    for (int64_t r = 0; r < nRounds; ++r) benchmark::DoNotOptimize(Side::nFindAll(*p, n));
  state.SetItemsProcessed(int64_t(state.iterations()) * n * nRounds);
}

// Every key removed, in shuffled order; filling is not timed.
template <class Side>
void Remove(benchmark::State &state) {
  BindStrings();
  const int64_t n = state.range(0), nMaps = nMapsPerBatch(n);
  for (auto _ : state) {
    std::vector<std::unique_ptr<typename Side::Map>> maps;
    for (int64_t i = 0; i < nMaps; ++i) {
      maps.push_back(Side::pNew());
      Side::Fill(*maps.back(), n);
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto &p : maps) Side::RemoveAll(*p, n);
    state.SetIterationTime(dSeconds(t0));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n * nMaps);
}

void BM_HashMap_Insert(benchmark::State &s) { Insert<WordModule>(s); }
void BM_StdMap_Insert(benchmark::State &s) { Insert<WordStd>(s); }
void BM_HashMap_Find(benchmark::State &s) { Find<WordModule>(s); }
void BM_StdMap_Find(benchmark::State &s) { Find<WordStd>(s); }
void BM_HashMap_Remove(benchmark::State &s) { Remove<WordModule>(s); }
void BM_StdMap_Remove(benchmark::State &s) { Remove<WordStd>(s); }
void BM_NameMap_Insert(benchmark::State &s) { Insert<NameModule>(s); }
void BM_StdNameMap_Insert(benchmark::State &s) { Insert<NameStd>(s); }
void BM_NameMap_Find(benchmark::State &s) { Find<NameModule>(s); }
void BM_StdNameMap_Find(benchmark::State &s) { Find<NameStd>(s); }
void BM_NameMap_Remove(benchmark::State &s) { Remove<NameModule>(s); }
void BM_StdNameMap_Remove(benchmark::State &s) { Remove<NameStd>(s); }

#define RURIR_MAP_SIZES(b) BENCHMARK(b)->Arg(10)->Arg(1000)->Arg(1000000)
#define RURIR_MAP_SIZES_MANUAL(b) RURIR_MAP_SIZES(b)->UseManualTime()

RURIR_MAP_SIZES_MANUAL(BM_HashMap_Insert);
RURIR_MAP_SIZES_MANUAL(BM_StdMap_Insert);
RURIR_MAP_SIZES(BM_HashMap_Find);
RURIR_MAP_SIZES(BM_StdMap_Find);
RURIR_MAP_SIZES_MANUAL(BM_HashMap_Remove);
RURIR_MAP_SIZES_MANUAL(BM_StdMap_Remove);
RURIR_MAP_SIZES_MANUAL(BM_NameMap_Insert);
RURIR_MAP_SIZES_MANUAL(BM_StdNameMap_Insert);
RURIR_MAP_SIZES(BM_NameMap_Find);
RURIR_MAP_SIZES(BM_StdNameMap_Find);
RURIR_MAP_SIZES_MANUAL(BM_NameMap_Remove);
RURIR_MAP_SIZES_MANUAL(BM_StdNameMap_Remove);

}  // namespace
