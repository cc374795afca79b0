// Clock readings over clock_gettime and the thread-safe time conversions.
// No calendar arithmetic: that is the foundation's date and time.
#include "platform/Clock.h"

#include <time.h>

namespace rurir::platform {

WallClock Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return WallClock{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec / 1000000)};
}

bool bToLocalTime(int64_t nSeconds, std::tm *pOut) {
  time_t t = static_cast<time_t>(nSeconds);
  return localtime_r(&t, pOut) != nullptr;
}

bool bToUniversalTime(int64_t nSeconds, std::tm *pOut) {
  time_t t = static_cast<time_t>(nSeconds);
  return gmtime_r(&t, pOut) != nullptr;
}

uint64_t nMonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t nGetTickCount64() { return nMonotonicNanoseconds() / 1000000u; }

uint32_t nGetTickCount() { return static_cast<uint32_t>(nGetTickCount64()); }

}  // namespace rurir::platform
