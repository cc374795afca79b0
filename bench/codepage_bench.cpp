// Code-page conversion both ways against iconv called directly on a descriptor
// kept open (its best case): mostly-ASCII SQL text through 1252, 1250 and
// UTF-8, and dense non-ASCII text (accented Latin through 1252, Cyrillic
// through 1251, Japanese through 932, Chinese through GB18030). Target: not slower.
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

// The same sentence as Sample1252, 72 characters long, so both directions convert the same
// characters; the euro sign U+20AC is byte 0x80 there. Whole copies are appended until 4096 is
// reached: 57 of them, 4104 units or 8208 bytes.
std::u16string SampleWide() {
  std::u16string s;
  while (s.size() < 4096) s += u"SELECT nom, pr\u00E9nom, ville FROM clients WHERE caf\u00E9 = '\u00C9t\u00E9 \u20AC' AND n > 10; ";
  return s;
}

std::string SampleUtf8() {
  const std::u16string w = SampleWide();
  // Room for the worst case: a UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair
  // takes four for its two units. The conversion's result then cuts the string to the bytes
  // written, here 78 per 72-unit sentence, as four letters take two bytes and the euro sign three.
  std::string out(w.size() * 3, '\0');
  out.resize(static_cast<size_t>(nWideToMultiByte(kCodePageUtf8, 0, w.data(), static_cast<int64_t>(w.size()),
                                                  out.data(), static_cast<int64_t>(out.size()))));
  return out;
}

// Dense texts, about 4 KB of UTF-16 each.
std::u16string Repeat(const char16_t *psz) {
  // The size counts UTF-16 units, so 2048 is 4096 bytes; the last copy stays whole and may run
  // past that. psz must not be empty, or the loop would never end.
  std::u16string s;
  while (s.size() < 2048) s += psz;
  return s;
}
// Built on the first call and kept, so the reference stays valid for the whole run. 16 of its 68
// characters are non-ASCII, against 5 of 72 in the SQL sample, and each has a 1252 byte.
const std::u16string &DenseLatin() {
  static const std::u16string s = Repeat(u"\u00C9t\u00E9 \u00E0 l'\u00E9cole, \u00E7a \u00E9tait g\u00E9nial: "
                                         u"\u00FCber \u00C4rger, Stra\u00DFe \u00F1and\u00FA \u00EEle \u00F4t\u00E9 \u20AC. ");
  return s;
}
const std::u16string &DenseCyrillic() {
  static const std::u16string s = Repeat(u"\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451 "
                                         u"\u044D\u0442\u0438\u0445 \u043C\u044F\u0433\u043A\u0438\u0445 "
                                         u"\u0444\u0440\u0430\u043D\u0446\u0443\u0437\u0441\u043A\u0438\u0445 "
                                         u"\u0431\u0443\u043B\u043E\u043A. ");
  return s;
}
// Kanji, hiragana, katakana and full-width punctuation with no ASCII, so every character takes two
// bytes in 932: 76 copies of 27 units make 4104 bytes.
const std::u16string &DenseJapanese() {
  static const std::u16string s = Repeat(u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3092\u5909\u63DB\u3057\u307E"
                                         u"\u3059\u3002\u30C7\u30FC\u30BF\u30D9\u30FC\u30B9\u3001\u9867\u5BA2"
                                         u"\u540D\u3068\u4F4F\u6240\u3002");
  return s;
}
// Mostly two-byte characters in GB18030, but U+3400 needs the four-byte form, so both lengths are
// exercised: 25 units become 52 bytes.
const std::u16string &DenseChinese() {
  static const std::u16string s = Repeat(u"\u4E2D\u6587\u6587\u672C\u7684\u7F16\u7801\u8F6C\u6362\uFF0C\u6570"
                                         u"\u636E\u5E93\u5BA2\u6237\u540D\u79F0\u548C\u5730\u5740\u3002\u9F98"
                                         u"\u4E96\u3400\u20AC");
  return s;
}
// Prepares the input of the dense to-wide benchmarks. Four bytes per unit covers the longest
// GB18030 form; the string is then cut to the length the conversion returns.
std::string Bytes(int32_t nCodePage, const std::u16string &w) {
  std::string out(w.size() * 4 + 8, '\0');
  out.resize(static_cast<size_t>(nWideToMultiByte(nCodePage, 0, w.data(), static_cast<int64_t>(w.size()),
                                                  out.data(), static_cast<int64_t>(out.size()))));
  return out;
}

void ToWideOwn(benchmark::State &state, int32_t nCodePage, const std::string &in) {
  // One unit per input byte is enough: no character in these encodings yields more UTF-16 units
  // than it has bytes.
  std::vector<char16_t> out(in.size() + 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(nMultiByteToWide(nCodePage, 0, in.data(), static_cast<int64_t>(in.size()), out.data(),
                                              static_cast<int64_t>(out.size())));
    // Together with DoNotOptimize on the result, this makes the compiler treat the output buffer
    // as read, so the writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  // Throughput counts input bytes, here encoded text; the from-wide runs count UTF-16 bytes, so
  // compare rates only within one direction.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void ToWideIconv(benchmark::State &state, const char *pszFrom, const std::string &in) {
  // Opened before the timed loop, so only conversion is measured. The explicit LE form matches
  // char16_t in little-endian memory and adds no byte order mark.
  iconv_t cd = iconv_open("UTF-16LE", pszFrom);
  std::vector<char16_t> out(in.size() + 8);
  for (auto _ : state) {
    // Puts the descriptor back in its initial state, so each pass starts like the first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances both pointers and lowers both counts, so all four are set afresh for each
    // pass; otherwise the second would find no input left. The cast only suits iconv's signature,
    // as the input is not written.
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
  // Three bytes per unit is enough for these texts, UTF-8 included; the Chinese one averages just
  // over two. A text made mainly of four-byte GB18030 characters would need more, as in Bytes.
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
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *pIn = reinterpret_cast<char *>(const_cast<char16_t *>(in.data()));
    // iconv counts bytes, not units, hence the doubling.
    size_t nIn = in.size() * 2;
    char *pOut = out.data();
    size_t nOut = out.size();
    benchmark::DoNotOptimize(iconv(cd, &pIn, &nIn, &pOut, &nOut));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * 2));
}

// The temporary text is built before the timed loop and lives until the call returns, so the
// reference parameter stays valid throughout.
void BM_CodePage_1252ToWide(benchmark::State &s) { ToWideOwn(s, 1252, Sample1252()); }
void BM_Iconv_1252ToWide(benchmark::State &s) { ToWideIconv(s, "CP1252", Sample1252()); }
void BM_CodePage_Utf8ToWide(benchmark::State &s) { ToWideOwn(s, kCodePageUtf8, SampleUtf8()); }
void BM_Iconv_Utf8ToWide(benchmark::State &s) { ToWideIconv(s, "UTF-8", SampleUtf8()); }
void BM_CodePage_WideTo1252(benchmark::State &s) { FromWideOwn(s, 1252, SampleWide()); }
void BM_Iconv_WideTo1252(benchmark::State &s) { FromWideIconv(s, "CP1252", SampleWide()); }
void BM_CodePage_WideToUtf8(benchmark::State &s) { FromWideOwn(s, kCodePageUtf8, SampleWide()); }
void BM_Iconv_WideToUtf8(benchmark::State &s) { FromWideIconv(s, "UTF-8", SampleWide()); }
// The 1252 sample serves here too: its bytes 0x80, 0xC9 and 0xE9 stand for the same characters in
// 1250.
void BM_CodePage_1250ToWide(benchmark::State &s) { ToWideOwn(s, 1250, Sample1252()); }
void BM_Iconv_1250ToWide(benchmark::State &s) { ToWideIconv(s, "CP1250", Sample1252()); }

void BM_CodePage_DenseLatin1252ToWide(benchmark::State &s) { ToWideOwn(s, 1252, Bytes(1252, DenseLatin())); }
// Both sides of each dense pair read bytes made by nWideToMultiByte, so their inputs are
// identical.
void BM_Iconv_DenseLatin1252ToWide(benchmark::State &s) { ToWideIconv(s, "CP1252", Bytes(1252, DenseLatin())); }
void BM_CodePage_WideToDenseLatin1252(benchmark::State &s) { FromWideOwn(s, 1252, DenseLatin()); }
void BM_Iconv_WideToDenseLatin1252(benchmark::State &s) { FromWideIconv(s, "CP1252", DenseLatin()); }
void BM_CodePage_Cyrillic1251ToWide(benchmark::State &s) { ToWideOwn(s, 1251, Bytes(1251, DenseCyrillic())); }
void BM_Iconv_Cyrillic1251ToWide(benchmark::State &s) { ToWideIconv(s, "CP1251", Bytes(1251, DenseCyrillic())); }
void BM_CodePage_WideToCyrillic1251(benchmark::State &s) { FromWideOwn(s, 1251, DenseCyrillic()); }
void BM_Iconv_WideToCyrillic1251(benchmark::State &s) { FromWideIconv(s, "CP1251", DenseCyrillic()); }
void BM_CodePage_Japanese932ToWide(benchmark::State &s) { ToWideOwn(s, 932, Bytes(932, DenseJapanese())); }
void BM_Iconv_Japanese932ToWide(benchmark::State &s) { ToWideIconv(s, "CP932", Bytes(932, DenseJapanese())); }
void BM_CodePage_WideToJapanese932(benchmark::State &s) { FromWideOwn(s, 932, DenseJapanese()); }
void BM_Iconv_WideToJapanese932(benchmark::State &s) { FromWideIconv(s, "CP932", DenseJapanese()); }
// 54936 is the Windows code page number of GB18030, which iconv knows by name.
void BM_CodePage_ChineseGb18030ToWide(benchmark::State &s) { ToWideOwn(s, 54936, Bytes(54936, DenseChinese())); }
void BM_Iconv_ChineseGb18030ToWide(benchmark::State &s) {
  ToWideIconv(s, "GB18030", Bytes(54936, DenseChinese()));
}
void BM_CodePage_WideToChineseGb18030(benchmark::State &s) { FromWideOwn(s, 54936, DenseChinese()); }
void BM_Iconv_WideToChineseGb18030(benchmark::State &s) { FromWideIconv(s, "GB18030", DenseChinese()); }

// Benchmarks run in registration order, so each conversion is reported right before its iconv
// counterpart.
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
BENCHMARK(BM_CodePage_DenseLatin1252ToWide);
BENCHMARK(BM_Iconv_DenseLatin1252ToWide);
BENCHMARK(BM_CodePage_WideToDenseLatin1252);
BENCHMARK(BM_Iconv_WideToDenseLatin1252);
BENCHMARK(BM_CodePage_Cyrillic1251ToWide);
BENCHMARK(BM_Iconv_Cyrillic1251ToWide);
BENCHMARK(BM_CodePage_WideToCyrillic1251);
BENCHMARK(BM_Iconv_WideToCyrillic1251);
BENCHMARK(BM_CodePage_Japanese932ToWide);
BENCHMARK(BM_Iconv_Japanese932ToWide);
BENCHMARK(BM_CodePage_WideToJapanese932);
BENCHMARK(BM_Iconv_WideToJapanese932);
BENCHMARK(BM_CodePage_ChineseGb18030ToWide);
BENCHMARK(BM_Iconv_ChineseGb18030ToWide);
BENCHMARK(BM_CodePage_WideToChineseGb18030);
BENCHMARK(BM_Iconv_WideToChineseGb18030);

}  // namespace
