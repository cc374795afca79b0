// The module lock as every host operation takes it (uncontended, by the
// process's working thread, once and nested once) against std::recursive_mutex
// doing the same.
#include <benchmark/benchmark.h>

#include <mutex>

#include "platform/ModuleLock.h"

namespace {

using namespace rurir::platform;

void BM_ModuleLock_EnterLeave(benchmark::State &state) {
  for (auto _ : state) {
    CModuleLockGuard outer;
    {
      CModuleLockGuard inner;
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_ModuleLock_EnterLeave);

void BM_StdRecursiveMutex_EnterLeave(benchmark::State &state) {
  static std::recursive_mutex mutex;
  for (auto _ : state) {
    std::lock_guard<std::recursive_mutex> outer(mutex);
    {
      std::lock_guard<std::recursive_mutex> inner(mutex);
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_StdRecursiveMutex_EnterLeave);

}  // namespace
