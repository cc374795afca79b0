// Allocation primitive with a failure switch for tests (a count of
// allocations still allowed). No interposition of malloc itself.
#include "platform/Memory.h"

#include <atomic>
#include <cstdlib>

namespace rurir::platform {
namespace {
// Unarmed (the default and every production run), an allocation reads one
// flag and writes nothing shared: no cache line bounces between threads.
std::atomic<bool> gbArmed{false};
std::atomic<bool> gbCounting{false};
std::atomic<long> gnAllowed{-1};
std::atomic<unsigned long> gnCount{0};

void UpdateArmed() { gbArmed.store(gbCounting.load() || gnAllowed.load() >= 0); }

bool bShouldFail() {
  if (!gbArmed.load(std::memory_order_relaxed)) return false;
  gnCount.fetch_add(1, std::memory_order_relaxed);
  long n = gnAllowed.load(std::memory_order_relaxed);
  while (n >= 0) {
    if (n == 0) return true;
    if (gnAllowed.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return false;
  }
  return false;
}
}  // namespace

void *MemAlloc(size_t nBytes) {
  if (bShouldFail()) return nullptr;
  return std::malloc(nBytes ? nBytes : 1);
}

void *MemRealloc(void *pBlock, size_t nBytes) {
  if (bShouldFail()) return nullptr;
  return std::realloc(pBlock, nBytes ? nBytes : 1);
}

void MemFree(void *pBlock) {
  if (pBlock) std::free(pBlock);  // a reset of an empty error or value frees nothing
}

namespace testing {
void FailAllocationsAfter(long nAllowed) {
  gnAllowed.store(nAllowed);
  UpdateArmed();
}
void ResetAllocationFailures() {
  gnAllowed.store(-1);
  UpdateArmed();
}
unsigned long nAllocationCount() {
  gbCounting.store(true);
  UpdateArmed();
  return gnCount.load();
}
}  // namespace testing

}  // namespace rurir::platform
