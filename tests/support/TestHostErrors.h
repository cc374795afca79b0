// The test host's error cells, for tests: the wrappers tests call over the
// C controls of tests/host/TestHostErrorCells.h. The cells follow
// the host rule of abi/HostErrorStatus.h; nothing here is module code.
#pragma once
#include <cstdint>
#include <string>

#include "abi/HostErrorStatus.h"
#include "tests/host/TestHostErrorCells.h"

namespace rurir::testing {

abi::IHostErrorStatus **ppHostErrorCell(int n);
// Host-side reading of a cell (and its release after reading).
TestHostErrorReading ReadHostErrorCell(int n);
int nDiscardHostErrorCell(int n);
std::u16string Text16(const char16_t *psz);

}  // namespace rurir::testing
