// Code-page conversion of 1252 and UTF-8 text, both ways, against iconv called
// directly on an open descriptor (its best case). Target: not slower.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace {

using namespace rurir::platform;

// A SQL-like text with some accented letters (every byte defined in 1252).
std::string Sample1252() {
  std::string s;
  while (s.size() < 4096) s += "SELECT nom, pr\xE9nom, ville FROM clients WHERE caf\xE9 = '\xC9t\xE9 \x80' AND n > 10; ";
  return s;
}

std::u16string SampleWide() {
  std::u16string s;
  while (s.size() < 4096) s += u"SELECT nom, pr\u00E9nom, ville FROM clients WHERE caf\u00E9 = '\u00C9t\u00E9 \u20AC' AND n > 10; ";
  return s;
}

std::string SampleUtf8() {
  const std::u16string w = SampleWide();
  std::string out(w.size() * 3, '\0');
  out.resize(static_cast<size_t>(nWideToMultiByte(kCodePageUtf8, 0, w.data(), static_cast<int64_t>(w.size()),
                                                  out.data(), static_cast<int64_t>(out.size()))));
  return out;
}

void ToWideOwn(benchmark::State &state, int32_t nCodePage, const std::string &in) {
  std::vector<char16_t> out(in.size() + 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(nMultiByteToWide(nCodePage, 0, in.data(), static_cast<int64_t>(in.size()), out.data(),
                                              static_cast<int64_t>(out.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void ToWideIconv(benchmark::State &state, const char *pszFrom, const std::string &in) {
  iconv_t cd = iconv_open("UTF-16LE", pszFrom);
  std::vector<char16_t> out(in.size() + 8);
  for (auto _ : state) {
    char *pIn = const_cast<char *>(in.data());
    size_t nIn = in.size();
    char *pOut = reinterpret_cast<char *>(out.data());
    size_t nOut = out.size() * 2;
    benchmark::DoNotOptimize(iconv(cd, &pIn, &nIn, &pOut, &nOut));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void FromWideOwn(benchmark::State &state, int32_t nCodePage, const std::u16string &in) {
  std::vector<char> out(in.size() * 3 + 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(nWideToMultiByte(nCodePage, 0, in.data(), static_cast<int64_t>(in.size()), out.data(),
                                              static_cast<int64_t>(out.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * 2));
}

void FromWideIconv(benchmark::State &state, const char *pszTo, const std::u16string &in) {
  iconv_t cd = iconv_open(pszTo, "UTF-16LE");
  std::vector<char> out(in.size() * 3 + 8);
  for (auto _ : state) {
    char *pIn = reinterpret_cast<char *>(const_cast<char16_t *>(in.data()));
    size_t nIn = in.size() * 2;
    char *pOut = out.data();
    size_t nOut = out.size();
    benchmark::DoNotOptimize(iconv(cd, &pIn, &nIn, &pOut, &nOut));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * 2));
}

void BM_CodePage_1252ToWide(benchmark::State &s) { ToWideOwn(s, 1252, Sample1252()); }
void BM_Iconv_1252ToWide(benchmark::State &s) { ToWideIconv(s, "CP1252", Sample1252()); }
void BM_CodePage_Utf8ToWide(benchmark::State &s) { ToWideOwn(s, kCodePageUtf8, SampleUtf8()); }
void BM_Iconv_Utf8ToWide(benchmark::State &s) { ToWideIconv(s, "UTF-8", SampleUtf8()); }
void BM_CodePage_WideTo1252(benchmark::State &s) { FromWideOwn(s, 1252, SampleWide()); }
void BM_Iconv_WideTo1252(benchmark::State &s) { FromWideIconv(s, "CP1252", SampleWide()); }
void BM_CodePage_WideToUtf8(benchmark::State &s) { FromWideOwn(s, kCodePageUtf8, SampleWide()); }
void BM_Iconv_WideToUtf8(benchmark::State &s) { FromWideIconv(s, "UTF-8", SampleWide()); }
void BM_CodePage_1250ToWide(benchmark::State &s) { ToWideOwn(s, 1250, Sample1252()); }
void BM_Iconv_1250ToWide(benchmark::State &s) { ToWideIconv(s, "CP1250", Sample1252()); }

BENCHMARK(BM_CodePage_1252ToWide);
BENCHMARK(BM_Iconv_1252ToWide);
BENCHMARK(BM_CodePage_Utf8ToWide);
BENCHMARK(BM_Iconv_Utf8ToWide);
BENCHMARK(BM_CodePage_WideTo1252);
BENCHMARK(BM_Iconv_WideTo1252);
BENCHMARK(BM_CodePage_WideToUtf8);
BENCHMARK(BM_Iconv_WideToUtf8);
BENCHMARK(BM_CodePage_1250ToWide);
BENCHMARK(BM_Iconv_1250ToWide);

}  // namespace
