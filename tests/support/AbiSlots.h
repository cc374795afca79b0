// The slot a virtual member function takes in its table, read from the
// compiler's own member-function pointer (Itanium C++ ABI: a virtual one
// holds 1 + the slot's byte offset). For tests of the abi/ tables.
#pragma once
#include <cstdint>
#include <cstring>

namespace rurir::testing {

// Slots counted from 1.
template <class F>
int nSlotOf(F pfn) {
  static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
  uintptr_t aWords[2];
  std::memcpy(aWords, &pfn, sizeof aWords);
  return int((aWords[0] - 1) / sizeof(void *)) + 1;
}

}  // namespace rurir::testing
