// Whether a status's report carries the internal-error stamp
// "IERURIR=unit.place" (not as the start of a longer place).
#pragma once
#include <cstdint>
#include <string>

#include "foundation/ErrorStatus.h"
#include "support/TestCnx.h"

namespace rurir::testing {

inline bool bHasStamp(CErrorStatus &status, uint32_t nUnit, uint32_t nPlace) {
  const std::string sStamp = "IERURIR=" + std::to_string(nUnit) + "." + std::to_string(nPlace);
  const std::u16string report = ReportOf(status);
  const std::u16string stamp(sStamp.begin(), sStamp.end());
  for (size_t n = report.find(stamp); n != std::u16string::npos; n = report.find(stamp, n + 1)) {
    const size_t nEnd = n + stamp.size();
    if (nEnd >= report.size() || report[nEnd] < u'0' || report[nEnd] > u'9') return true;
  }
  return false;
}

}  // namespace rurir::testing
