// The 1-based slot a virtual member takes in its class's table, for the tests
// that hold host-visible tables to the host's order. Not a way to call slots.
#pragma once
#include <cstddef>
#include <cstring>

namespace rurir::testing {

template <class M>
int nSlotOf(M pMember) {
  // Itanium C++ ABI: a pointer to a virtual member holds 1 + its byte offset
  // in the table.
  ptrdiff_t nWord = 0;
  std::memcpy(&nWord, &pMember, sizeof(nWord));
  return static_cast<int>((nWord - 1) / static_cast<ptrdiff_t>(sizeof(void *))) + 1;
}

}  // namespace rurir::testing
