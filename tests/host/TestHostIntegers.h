// Host types 2 to 9 (unsigned and signed integers of 1 to 8 bytes) as C++
// types, for the test host and the host program built on it. Sees only abi/.
#pragma once
#include <cstdint>

#include "abi/Values.h"

namespace rurir::testhost {

// Calls fn with a zero of the type's C++ integer type and answers what it
// answers; false for any other type (the flags of the type word ignored).
template <class Fn>
bool bWithHostInteger(uint16_t nTypeWord, Fn &&fn) {
  switch (nTypeWord & abi::kValueTypeMask) {
    case 2: return fn(uint8_t{});
    case 3: return fn(uint16_t{});
    case 4: return fn(uint32_t{});
    case 5: return fn(uint64_t{});
    case 6: return fn(int8_t{});
    case 7: return fn(int16_t{});
    case 8: return fn(int32_t{});
    case 9: return fn(int64_t{});
    default: return false;
  }
}

}  // namespace rurir::testhost
