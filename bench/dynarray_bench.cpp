// The module's byte-copied growable array against std::vector, appending
// ints: the price of the fixed grow step. Not a test of correctness.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/DynArray.h"

namespace {

void BM_DynArrayAppend(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    rurir::CDynArray array(sizeof(int), 64);
    for (int i = 0; i < n; ++i) array.Append(&i);
    benchmark::DoNotOptimize(array.pGetData());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DynArrayAppend)->Arg(100)->Arg(10000);

void BM_StdVectorPushBack(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<int> values;
    for (int i = 0; i < n; ++i) values.push_back(i);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StdVectorPushBack)->Arg(100)->Arg(10000);

}  // namespace
