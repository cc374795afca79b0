// The test host's error side, as its main service calls it: fill a host error
// object from three host values. Test host only; the module never includes it.
#pragma once
#include <cstdint>

#include "abi/HostServices.h"

namespace rurir::testhost {
void TestHostFillError(abi::IHostError *pError, uintptr_t v1, uintptr_t v2, uintptr_t v3);
}  // namespace rurir::testhost
