// Time and tick counters of the platform: the wall clock with milliseconds,
// its calendar breakdown, and monotonic ticks. Not the host's date-time types.
#pragma once
#include <cstdint>
#include <ctime>

namespace rurir::platform {

struct WallClock {
  int64_t nSeconds;       // since 1970-01-01 00:00:00 UTC
  int32_t nMilliseconds;  // 0..999
};
WallClock Now();

// Calendar breakdown of a wall-clock second (struct tm conventions: year
// since 1900, month 0..11). False when the system cannot convert it.
bool bToLocalTime(int64_t nSeconds, std::tm *pOut);
bool bToUniversalTime(int64_t nSeconds, std::tm *pOut);

// Milliseconds of a monotonic clock; the 32-bit form wraps after 49.7 days.
uint32_t nGetTickCount();
uint64_t nGetTickCount64();
// Nanoseconds of the same clock, for fine measurements.
uint64_t nMonotonicNanoseconds();

}  // namespace rurir::platform
