// The module's own allocation primitive. Every container of the module takes its
// blocks here, so that tests can make any allocation fail (the switch is not
// exported: only white-box tests, linked with the internal library, reach it).
// Not for shared strings and buffers: their blocks come from the host.
#pragma once
#include <cstddef>

namespace rurir::platform {

// malloc-like: null on failure (or when the test switch says so).
void *MemAlloc(size_t nBytes);
// realloc-like: null on failure, the old block then stays valid and untouched.
void *MemRealloc(void *pBlock, size_t nBytes);
void MemFree(void *pBlock);

namespace testing {
// From now on, let nAllowed more allocations succeed, then fail every one until
// Reset. A negative count fails nothing (the default).
void FailAllocationsAfter(long nAllowed);
void ResetAllocationFailures();
// Allocations (including reallocations) counted so far. Counting starts with
// the first call (or the first armed failure switch): until then an
// allocation only reads one flag, so threads share no written cache line.
unsigned long nAllocationCount();
}  // namespace testing

}  // namespace rurir::platform
