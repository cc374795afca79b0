// The UTF-16 printf against snprintf on the same formats (the narrow twin of
// each format, same arguments), and the estimate + format pair the string
// classes run. Target: at most twice snprintf's time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "foundation/TextUtils.h"
#include "platform/WideFormat.h"

namespace {

using rurir::platform::nFormatWide;

// A typical short text: three strings and two unsigned numbers, 49 characters in all, so the 256
// units of out never cut it. DoNotOptimize keeps the returned length alive and ClobberMemory makes
// the buffer count as read; without them the compiler could drop the work being timed.
void BM_WideFormat_Module(benchmark::State &state) {
  char16_t out[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(nFormatWide(out, 256, u"IE%s=%u.%u\r\nModule=<%s>\r\nVersion=<%s>", u"70F", 26u, 3u,
                                         u"librurir", u"26.3.0.1"));
    benchmark::ClobberMemory();
  }
}
void BM_Snprintf_Module(benchmark::State &state) {
  char out[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(out, 256, "IE%s=%u.%u\r\nModule=<%s>\r\nVersion=<%s>", "70F", 26u, 3u,
                                           "librurir", "26.3.0.1"));
    benchmark::ClobberMemory();
  }
}

// The I64 size prefix marks a 64-bit argument here; the narrow twin has to spell it %lld. The text
// is NUMERIC(18,4) AB 007 <1234567890123>, which covers plain, hexadecimal, zero-padded and 64-bit
// conversions.
void BM_WideFormat_Integers(benchmark::State &state) {
  char16_t out[128];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        nFormatWide(out, 128, u"NUMERIC(%d,%d) %02X %03d <%I64d>", 18, 4, 0xAB, 7, 1234567890123LL));
    benchmark::ClobberMemory();
  }
}
void BM_Snprintf_Integers(benchmark::State &state) {
  char out[128];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::snprintf(out, 128, "NUMERIC(%d,%d) %02X %03d <%lld>", 18, 4, 0xAB, 7, 1234567890123LL));
    benchmark::ClobberMemory();
  }
}

// One value for each floating style. The narrow twin writes 3.142, then 0.0001234 (an exponent of
// -4 still prints without one under %g), then 6.020000e+23.
void BM_WideFormat_Floating(benchmark::State &state) {
  char16_t out[128];
  for (auto _ : state) {
    benchmark::DoNotOptimize(nFormatWide(out, 128, u"%.3f %g %e", 3.14159, 0.0001234, 6.02e23));
    benchmark::ClobberMemory();
  }
}
void BM_Snprintf_Floating(benchmark::State &state) {
  char out[128];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(out, 128, "%.3f %g %e", 3.14159, 0.0001234, 6.02e23));
    benchmark::ClobberMemory();
  }
}

// Measures first, then formats with room for exactly the estimate and a terminator, so pOut must
// hold nEstimate + 1 units. The callers' text has 53 characters, well inside their 512.
int64_t EstimateAndFormat(char16_t *pOut, const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  const int64_t nEstimate = rurir::nFormatLength(pszFormat, args);
  const int64_t n = rurir::platform::nFormatWideV(pOut, static_cast<size_t>(nEstimate) + 1, pszFormat, args);
  va_end(args);
  return n;
}

void BM_WideFormat_EstimateThenFormat(benchmark::State &state) {
  char16_t out[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(EstimateAndFormat(out, u"SERVER=%s;UID=%s;PWD=%s;DATABASE=%s", u"dbhost\\inst", u"sa",
                                               u"secret", u"catalog"));
    benchmark::ClobberMemory();
  }
}
// The narrow counterpart of measuring first: snprintf with a null buffer and size 0 writes nothing
// and answers the length, 53 here, and the second call gets 54 to fit the terminator.
void BM_Snprintf_SizeThenFormat(benchmark::State &state) {
  char out[512];
  for (auto _ : state) {
    const int n = std::snprintf(nullptr, 0, "SERVER=%s;UID=%s;PWD=%s;DATABASE=%s", "dbhost\\inst", "sa", "secret",
                                "catalog");
    benchmark::DoNotOptimize(std::snprintf(out, static_cast<size_t>(n) + 1, "SERVER=%s;UID=%s;PWD=%s;DATABASE=%s",
                                           "dbhost\\inst", "sa", "secret", "catalog"));
    benchmark::ClobberMemory();
  }
}

// A statement of about 4 KB through %s (the module formats whole SQL texts).
const std::u16string &LongStatementW() {
  // Built once, on first use. The sentence has 72 characters, so the loop stops after 57 rounds at
  // 4104, the first multiple of 72 that reaches 4096.
  static const std::u16string s = [] {
    std::u16string t;
    while (t.size() < 4096) t += u"SELECT nom, prenom, ville FROM clients WHERE id > 10 AND ville = 'Lyon' ";
    return t;
  }();
  return s;
}
// Narrows unit by unit, which is lossless because the statement is plain ASCII; both twins
// therefore format the same number of characters.
const std::string &LongStatement() {
  static const std::string s(LongStatementW().begin(), LongStatementW().end());
  return s;
}
void BM_WideFormat_LongString(benchmark::State &state) {
  static char16_t out[8192];
  // Fetched before the loop so that building the statement is not timed. The result is 4104 + 7
  // characters and fits the 8192 units of out.
  const char16_t *psz = LongStatementW().c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(nFormatWide(out, 8192, u"EXEC(%s);", psz));
    benchmark::ClobberMemory();
  }
}
void BM_Snprintf_LongString(benchmark::State &state) {
  static char out[8192];
  const char *psz = LongStatement().c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(out, 8192, "EXEC(%s);", psz));
    benchmark::ClobberMemory();
  }
}

// Padding and precision cases: left and right alignment, a width taken from the arguments (12 for
// 345), a string cut to tru and padded to 8, 00003.14, and a forced plus sign.
void BM_WideFormat_Widths(benchmark::State &state) {
  char16_t out[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(nFormatWide(out, 256, u"[%-20s|%20s|%*d|%-8.3s|%08.2f|%+6d]", u"left", u"right", 12, 345,
                                         u"truncated", 3.14159, 42));
    benchmark::ClobberMemory();
  }
}
void BM_Snprintf_Widths(benchmark::State &state) {
  char out[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(out, 256, "[%-20s|%20s|%*d|%-8.3s|%08.2f|%+6d]", "left", "right", 12, 345,
                                           "truncated", 3.14159, 42));
    benchmark::ClobberMemory();
  }
}

// Each wide benchmark is registered next to its narrow twin, so the two times to compare stand on
// neighbouring lines of the report.
BENCHMARK(BM_WideFormat_LongString);
BENCHMARK(BM_Snprintf_LongString);
BENCHMARK(BM_WideFormat_Widths);
BENCHMARK(BM_Snprintf_Widths);
BENCHMARK(BM_WideFormat_Module);
BENCHMARK(BM_Snprintf_Module);
BENCHMARK(BM_WideFormat_Integers);
BENCHMARK(BM_Snprintf_Integers);
BENCHMARK(BM_WideFormat_Floating);
BENCHMARK(BM_Snprintf_Floating);
BENCHMARK(BM_WideFormat_EstimateThenFormat);
BENCHMARK(BM_Snprintf_SizeThenFormat);

}  // namespace
