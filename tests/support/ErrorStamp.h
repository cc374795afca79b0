// Whether a status's report carries the internal-error stamp
// "IERURIR=unit.place" (not as the start of a longer place).
#pragma once
#include <cstdint>

#include "foundation/ErrorStatus.h"
#include "support/TestCnx.h"

namespace rurir::testing {

// The tests' short name for the shared check in TestCnx.
inline bool bHasStamp(CErrorStatus &status, uint32_t nUnit, uint32_t nPlace) {
  return bReportHasStamp(status, nUnit, nPlace);
}

}  // namespace rurir::testing
