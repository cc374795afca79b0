// The UTF-16 printf: the conversions our format texts use, the grammar around
// them, the bounded and growable outputs, and the estimate never falling short
// (checked on every case here and on random formats).
#include "platform/WideFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <random>
#include <string>
#include <vector>
#include <cmath>
#include <cstring>

#include "foundation/TextUtils.h"
#include "platform/Memory.h"

namespace rurir::platform {
namespace {

std::string Narrow(const std::u16string &s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

int64_t EstimateV(const char16_t *pszFormat, va_list args) { return nFormatLength(pszFormat, args); }

// Formats through the bounded API and checks the estimate and the length-only
// pass against the real output.
std::u16string Fmt(const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  const int64_t nEstimate = EstimateV(pszFormat, args);
  const int64_t nLength = nFormattedLengthV(pszFormat, args);
  std::u16string out(static_cast<size_t>(nEstimate) + 1, u'#');
  const int64_t n = nFormatWideV(out.data(), out.size(), pszFormat, args);
  va_end(args);
  EXPECT_EQ(n, nLength);
  EXPECT_GE(nEstimate, n) << "estimate short for " << Narrow(pszFormat);
  out.resize(static_cast<size_t>(n < 0 ? 0 : n));
  return out;
}

TEST(WideFormat, FormatTextsOfTheModule) {
  EXPECT_EQ(Fmt(u"IE%s=%u.%u\r\nModule=<%s>\r\nVersion=<%s>", u"70F", 26u, 3u, u"rurir", u"1.2"),
            u"IE70F=26.3\r\nModule=<rurir>\r\nVersion=<1.2>");
  EXPECT_EQ(Fmt(u"KVIDX%u%d", 4u, -2), u"KVIDX4-2");
  EXPECT_EQ(Fmt(u"NUMERIC(%d,%d)", 18, 4), u"NUMERIC(18,4)");
  EXPECT_EQ(Fmt(u"%02X", 0xA), u"0A");
  EXPECT_EQ(Fmt(u"%02X", 0xFF), u"FF");
  EXPECT_EQ(Fmt(u"%03d", 7), u"007");
  EXPECT_EQ(Fmt(u"%03d", -7), u"-07");
  EXPECT_EQ(Fmt(u"%03d", 12345), u"12345");
  EXPECT_EQ(Fmt(u"EIT_RECNUM : <%I64d>", static_cast<long long>(-9000000000LL)), u"EIT_RECNUM : <-9000000000>");
  EXPECT_EQ(Fmt(u"EIT_HLOCKTIME : <%I64d>", 123456789012345LL), u"EIT_HLOCKTIME : <123456789012345>");
  EXPECT_EQ(Fmt(u"EIT_DATAACCESS : <%p>", reinterpret_cast<void *>(0x12FF7C)),
            u"EIT_DATAACCESS : <000000000012FF7C>");
  EXPECT_EQ(Fmt(u"EIT_PILEC :\r\n%s", u"a\r\nb"), u"EIT_PILEC :\r\na\r\nb");
  EXPECT_EQ(Fmt(u"SERVER=%s;UID=%s;PWD=%s;DATABASE=%s", u"srv", u"sa", u"p%w", u"db"),
            u"SERVER=srv;UID=sa;PWD=p%w;DATABASE=db");
  EXPECT_EQ(Fmt(u" LIMIT %d, %d", 10, 20), u" LIMIT 10, 20");
  EXPECT_EQ(Fmt(u"%s%d", u"SQLConnecte", 3), u"SQLConnecte3");
  EXPECT_EQ(Fmt(u"CTX=%u;Table=%s;%s", 4000000000u, u"T", u""), u"CTX=4000000000;Table=T;");
  EXPECT_EQ(Fmt(u"record values (%d bytes)", 0), u"record values (0 bytes)");
}

TEST(WideFormat, EstimateCountsAsDocumentedAndCoversWidthBeyondPrecision) {
  int n = 0;
  EXPECT_EQ(nEstimateFormatLength(u"ab%d", 5), 4 + 32);
  EXPECT_EQ(nEstimateFormatLength(u"%%"), 2);
  EXPECT_EQ(nEstimateFormatLength(u"%s", u"abc"), 3);
  EXPECT_EQ(nEstimateFormatLength(u"%s", static_cast<const char16_t *>(nullptr)), 6);
  EXPECT_EQ(nEstimateFormatLength(u"%s", u""), 1);
  EXPECT_EQ(nEstimateFormatLength(u"%S", "abcd"), 4);
  EXPECT_EQ(nEstimateFormatLength(u"%#x", 1), 2 + 32);
  EXPECT_EQ(nEstimateFormatLength(u"%c", u'a'), 2);
  EXPECT_EQ(nEstimateFormatLength(u"%f", 1.0), 512);
  EXPECT_EQ(nEstimateFormatLength(u"%n", &n), 0);
  EXPECT_EQ(nEstimateFormatLength(u"%I64d", 1LL), 32);
  EXPECT_EQ(nEstimateFormatLength(u"%40d", 1), 42);
  // Where the counting rule alone would fall short: a width beyond the
  // precision of a text, a width on a character, a sign beside precision digits.
  EXPECT_GE(nEstimateFormatLength(u"%10.3s", u"abcdef"), 10);
  EXPECT_GE(nEstimateFormatLength(u"%10c", u'a'), 10);
  EXPECT_GE(nEstimateFormatLength(u"%+.40d", 1), 41);
  EXPECT_GE(nEstimateFormatLength(u"%.600f", 1e308), 910);
}

struct IntCase {
  const char16_t *pszFormat;
  long long nValue;
  const char16_t *pszExpected;
};

TEST(WideFormat, IntegerConversionsFlagsWidthPrecision) {
  const IntCase cases[] = {
      {u"%d", 0, u"0"},           {u"%i", -2147483647 - 1, u"-2147483648"},
      {u"%u", -1, u"4294967295"}, {u"%x", 255, u"ff"},
      {u"%X", 255, u"FF"},        {u"%o", 8, u"10"},
      {u"%#o", 8, u"010"},        {u"%#o", 0, u"0"},
      {u"%#x", 255, u"0xff"},     {u"%#X", 255, u"0XFF"},
      {u"%#x", 0, u"0"},          {u"%+d", 5, u"+5"},
      {u"% d", 5, u" 5"},         {u"%+d", -5, u"-5"},
      {u"%5d", 42, u"   42"},     {u"%-5d|", 42, u"42   |"},
      {u"%05d", -42, u"-0042"},   {u"%-05d|", 42, u"42   |"},
      {u"%.3d", 7, u"007"},       {u"%6.3d", 7, u"   007"},
      {u"%06.3d", 7, u"   007"},  {u"%.0d", 0, u""},
      {u"%5.0d|", 0, u"     |"},  {u"%hd", 65535, u"-1"},
      {u"%hu", 65536 + 5, u"5"},  {u"%hhd", 255, u"-1"},
      {u"%ld", -1, u"-1"},        {u"%lu", 0xFFFFFFFFLL, u"4294967295"},
      {u"%I32d", -3, u"-3"},      {u"%#08x", 255, u"0x0000ff"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Fmt(c.pszFormat, static_cast<int>(c.nValue)), c.pszExpected) << Narrow(c.pszFormat);
}

TEST(WideFormat, SixtyFourBitAndPointerSizedPrefixes) {
  EXPECT_EQ(Fmt(u"%I64d", -9223372036854775807LL - 1), u"-9223372036854775808");
  EXPECT_EQ(Fmt(u"%I64u", 18446744073709551615ULL), u"18446744073709551615");
  EXPECT_EQ(Fmt(u"%lld", 1LL << 40), u"1099511627776");
  EXPECT_EQ(Fmt(u"%I64X", 0xDEADBEEFCAFEULL), u"DEADBEEFCAFE");
  EXPECT_EQ(Fmt(u"%Iu", static_cast<size_t>(1) << 33), u"8589934592");
  EXPECT_EQ(Fmt(u"%Id", static_cast<intptr_t>(-5)), u"-5");
  EXPECT_EQ(Fmt(u"%zu", static_cast<size_t>(77)), u"77");
  EXPECT_EQ(Fmt(u"%p", nullptr), u"0000000000000000");
  EXPECT_EQ(Fmt(u"%20p|", reinterpret_cast<void *>(0xABC)), u"    0000000000000ABC|");
  // "l" is 32-bit: the next argument is read behind a 32-bit one.
  EXPECT_EQ(Fmt(u"%lx %d", 0xFFFFFFFFu, 7), u"ffffffff 7");
}

TEST(WideFormat, TextsAndCharacters) {
  EXPECT_EQ(Fmt(u"<%s>", u"wide"), u"<wide>");
  EXPECT_EQ(Fmt(u"<%ls|%lS|%ws>", u"a", u"b", u"c"), u"<a|b|c>");
  EXPECT_EQ(Fmt(u"<%hs|%S|%hS>", "x", "y", "z"), u"<x|y|z>");
  EXPECT_EQ(Fmt(u"<%S>", "\x80\x81\xE9"), u"<\u20AC\u0081\u00E9>");  // through the 1252 table
  EXPECT_EQ(Fmt(u"<%s>", static_cast<const char16_t *>(nullptr)), u"<(null)>");
  EXPECT_EQ(Fmt(u"<%S>", static_cast<const char *>(nullptr)), u"<(null)>");
  EXPECT_EQ(Fmt(u"<%.3s>", static_cast<const char16_t *>(nullptr)), u"<(nu>");
  EXPECT_EQ(Fmt(u"<%6s|%-6s>", u"ab", u"cd"), u"<    ab|cd    >");
  EXPECT_EQ(Fmt(u"<%.2s|%.9s>", u"abcdef", u"ab"), u"<ab|ab>");
  EXPECT_EQ(Fmt(u"<%10.3s>", u"abcdef"), u"<       abc>");
  EXPECT_EQ(Fmt(u"<%05s>", u"ab"), u"<000ab>");
  EXPECT_EQ(Fmt(u"<%*s|%-*s>", 4, u"a", 3, u"b"), u"<   a|b  >");
  EXPECT_EQ(Fmt(u"<%*s>", -4, u"a"), u"<a   >");
  EXPECT_EQ(Fmt(u"<%.*s>", 2, u"abc"), u"<ab>");
  EXPECT_EQ(Fmt(u"<%.*s>", -1, u"abc"), u"<abc>");
  EXPECT_EQ(Fmt(u"<%c%c>", u'A', 0x20AC), u"<A\u20AC>");
  EXPECT_EQ(Fmt(u"<%C%hc>", 0x80, 'b'), u"<\u20ACb>");
  EXPECT_EQ(Fmt(u"<%lc%wc%lC>", u'x', u'y', u'z'), u"<xyz>");
  EXPECT_EQ(Fmt(u"<%3c|%-3c>", u'x', u'y'), u"<  x|y  >");
  // A text with a precision is read no further than that.
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(Fmt(u"%.3s", unterminated), u"abc");
  const char unterminatedNarrow[2] = {'q', 'r'};
  EXPECT_EQ(Fmt(u"%.2hs", unterminatedNarrow), u"qr");
}

TEST(WideFormat, CharacterZeroIsWritten) {
  char16_t out[8];
  EXPECT_EQ(nFormatWide(out, 8, u"a%cb", 0), 3);
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], u'b');
}

TEST(WideFormat, PercentUnknownAndUnimplementedConversions) {
  EXPECT_EQ(Fmt(u"LIKE '%%' 100%%"), u"LIKE '%' 100%");
  int n = 99;
  EXPECT_EQ(Fmt(u"a%nb%d", &n, 5), u"ab5");  // %n consumes its pointer, writes nothing
  EXPECT_EQ(n, 99);
  EXPECT_EQ(Fmt(u"%y|"), u"y|");
  EXPECT_EQ(Fmt(u"end%"), u"end");
  EXPECT_EQ(Fmt(nullptr), u"");
}

struct DoubleCase {
  const char16_t *pszFormat;
  double d;
  const char16_t *pszExpected;
};

TEST(WideFormat, FloatingConversions) {
  const DoubleCase cases[] = {
      {u"%f", 1.5, u"1.500000"},          {u"%.2f", 2.675, u"2.67"},  // the double below 2.675
      {u"%.0f", 2.5, u"2"},               {u"%#.0f", 2.0, u"2."},
      {u"%e", 1500.0, u"1.500000e+03"},   {u"%E", 1e-300, u"1.000000E-300"},
      {u"%.3e", 0.0, u"0.000e+00"},       {u"%g", 100000.0, u"100000"},
      {u"%g", 1e6, u"1e+06"},             {u"%g", 0.0001, u"0.0001"},
      {u"%g", 0.00001, u"1e-05"},         {u"%G", 1e-10, u"1E-10"},
      {u"%#g", 1.0, u"1.00000"},          {u"%#.3g", 1e10, u"1.00e+10"},
      {u"%+.1f", 3.0, u"+3.0"},           {u"% .1f", 3.0, u" 3.0"},
      {u"%08.2f", -3.14159, u"-0003.14"}, {u"%-8.2f|", 3.14159, u"3.14    |"},
      {u"%.1f", -0.0, u"-0.0"},           {u"%f", 1e308, nullptr},
      {u"%a", 1.0, u"0x1p+0"},            {u"%.2A", 3.0, u"0X1.80P+1"},
      {u"%f", HUGE_VAL, u"inf"},          {u"%5F", -HUGE_VAL, u" -INF"},
      {u"%05f", HUGE_VAL, u"  inf"},
  };
  for (const auto &c : cases) {
    if (!c.pszExpected) continue;
    EXPECT_EQ(Fmt(c.pszFormat, c.d), c.pszExpected) << Narrow(c.pszFormat);
  }
  // 309 digits in front of the point fit within the estimate.
  EXPECT_EQ(Fmt(u"%f", 1e308).size(), 309u + 7u);
  EXPECT_EQ(Fmt(u"%.600f", 1e308).size(), 309u + 601u);
  EXPECT_EQ(Fmt(u"%Lf", 2.0), u"2.000000");  // L reads a double, as on the original platform
}

TEST(WideFormat, NumbersIgnoreTheProcessLocale) {
  const char *pszOld = std::setlocale(LC_NUMERIC, nullptr);
  std::string sOld = pszOld ? pszOld : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    EXPECT_EQ(Fmt(u"%.2f|%g", 1.25, 0.5), u"1.25|0.5");
  }
  std::setlocale(LC_NUMERIC, sOld.c_str());
  EXPECT_EQ(Fmt(u"%.2f", 1.25), u"1.25");
}

TEST(WideFormat, BoundedOutputCutsAndTerminates) {
  char16_t out[6];
  for (auto &c : out) c = u'#';
  EXPECT_EQ(nFormatWide(out, 6, u"%s-%d", u"abcd", 1234), 9);  // the whole length, like snprintf
  EXPECT_EQ(std::u16string(out), u"abcd-");
  EXPECT_EQ(nFormatWide(out, 1, u"xyz"), 3);
  EXPECT_EQ(out[0], 0);
  out[0] = u'#';
  EXPECT_EQ(nFormatWide(out, 0, u"xyz"), 3);
  EXPECT_EQ(out[0], u'#');  // nothing written at all
  EXPECT_EQ(nFormatWide(out, 6, u"%10d", 1), 10);
  EXPECT_EQ(std::u16string(out), u"     ");
}

TEST(WideFormat, ArgumentListCanBeReusedAfterEachCall) {
  auto run = [](const char16_t *pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    char16_t a[32], b[32];
    const int64_t nEstimate = nEstimateFormatLengthV(pszFormat, args);
    nFormatWideV(a, 32, pszFormat, args);
    nFormatWideV(b, 32, pszFormat, args);
    va_end(args);
    EXPECT_GE(nEstimate, 5);
    EXPECT_EQ(std::u16string(a), std::u16string(b));
    return std::u16string(a);
  };
  EXPECT_EQ(run(u"%s=%d", u"k", 42), u"k=42");
}

TEST(WideFormat, GrowableBufferAppendsAndSurvivesOutOfMemory) {
  CWideFormatBuffer buffer;
  EXPECT_STREQ(reinterpret_cast<const char *>(buffer.pszGet()), "");
  ASSERT_TRUE(buffer.bAppendFormat(u"%s=%d;", u"A", 1));
  ASSERT_TRUE(buffer.bAppendFormat(u"%s=%d;", u"B", 2));
  EXPECT_EQ(std::u16string(buffer.pszGet()), u"A=1;B=2;");
  std::u16string big(5000, u'x');
  testing::FailAllocationsAfter(0);
  EXPECT_FALSE(buffer.bAppendFormat(u"%s", big.c_str()));
  testing::ResetAllocationFailures();
  EXPECT_EQ(std::u16string(buffer.pszGet()), u"A=1;B=2;");  // the earlier text stays
  ASSERT_TRUE(buffer.bAppendFormat(u"%s", big.c_str()));
  EXPECT_EQ(buffer.nLength(), 8u + 5000u);
  char16_t *p = buffer.pDetach();
  EXPECT_EQ(p[8], u'x');
  MemFree(p);
  EXPECT_EQ(buffer.nLength(), 0u);
}

TEST(WideFormat, HugePrecisionFailsCleanlyWithoutMemory) {
  CWideFormatBuffer buffer;
  ASSERT_TRUE(buffer.bAppendFormat(u"x"));
  testing::FailAllocationsAfter(0);
  EXPECT_FALSE(buffer.bAppendFormat(u"%.5000f", 1.0));
  testing::ResetAllocationFailures();
  EXPECT_EQ(std::u16string(buffer.pszGet()), u"x");
}

// ---- Random formats: against snprintf where the conventions agree, and the
// estimate against the real length always -------------------------------------

struct RandomSpec {
  std::u16string wide;
  std::string narrow;
};

RandomSpec RandomConversion(std::mt19937 &rng, const char *pszConvs, const char *pszWidePrefix,
                            const char *pszNarrowPrefix, bool bStars) {
  RandomSpec s;
  const char *flags = "-+ #0";
  std::string spec = "%";
  for (int i = 0; i < 5; ++i)
    if (rng() % 4 == 0) spec += flags[i];
  if (bStars) {
    spec += "*.*";
  } else {
    if (rng() % 2) spec += std::to_string(rng() % 40);
    if (rng() % 2) spec += "." + std::to_string(rng() % 30);
  }
  const size_t nConvs = std::strlen(pszConvs);
  const char conv = pszConvs[rng() % nConvs];
  std::string wide = spec + pszWidePrefix + conv;
  s.narrow = spec + pszNarrowPrefix + conv;
  s.wide.assign(wide.begin(), wide.end());
  return s;
}

std::u16string Widen(const char *p) {
  std::u16string s;
  for (; *p; ++p) s += static_cast<unsigned char>(*p);
  return s;
}

TEST(WideFormat, RandomIntegerFormatsMatchSnprintfAndTheEstimateHolds) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 4000; ++i) {
    const bool b64 = rng() % 2;
    const bool bStars = rng() % 3 == 0;
    RandomSpec a = RandomConversion(rng, "diouxX", b64 ? "I64" : "", b64 ? "ll" : "", bStars);
    RandomSpec b = RandomConversion(rng, "diouxX", b64 ? "I64" : "", b64 ? "ll" : "", bStars);
    std::u16string wideFormat = u"<" + a.wide + u"|" + b.wide + u">";
    std::string narrowFormat = "<" + a.narrow + "|" + b.narrow + ">";
    const int w1 = static_cast<int>(rng() % 50) - 25, p1 = static_cast<int>(rng() % 40) - 5;
    const int w2 = static_cast<int>(rng() % 50) - 25, p2 = static_cast<int>(rng() % 40) - 5;
    long long v1 = static_cast<long long>(rng()) << (rng() % 40);
    long long v2 = -static_cast<long long>(rng() % 100000);
    if (rng() % 8 == 0) v1 = 0;
    char expected[512];
    std::u16string got;
    if (b64) {
      if (bStars) {
        std::snprintf(expected, sizeof expected, narrowFormat.c_str(), w1, p1, v1, w2, p2, v2);
        got = Fmt(wideFormat.c_str(), w1, p1, v1, w2, p2, v2);
      } else {
        std::snprintf(expected, sizeof expected, narrowFormat.c_str(), v1, v2);
        got = Fmt(wideFormat.c_str(), v1, v2);
      }
    } else {
      const int i1 = static_cast<int>(v1), i2 = static_cast<int>(v2);
      if (bStars) {
        std::snprintf(expected, sizeof expected, narrowFormat.c_str(), w1, p1, i1, w2, p2, i2);
        got = Fmt(wideFormat.c_str(), w1, p1, i1, w2, p2, i2);
      } else {
        std::snprintf(expected, sizeof expected, narrowFormat.c_str(), i1, i2);
        got = Fmt(wideFormat.c_str(), i1, i2);
      }
    }
    ASSERT_EQ(got, Widen(expected)) << narrowFormat;
  }
}

TEST(WideFormat, RandomFloatingFormatsMatchSnprintfAndTheEstimateHolds) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  for (int i = 0; i < 4000; ++i) {
    const bool bStars = rng() % 3 == 0;
    RandomSpec a = RandomConversion(rng, "eEfFgGaA", "", "", bStars);
    std::u16string wideFormat = u"[" + a.wide + u"]";
    std::string narrowFormat = "[" + a.narrow + "]";
    double d = mantissa(rng) * std::pow(10.0, static_cast<int>(rng() % 80) - 40);
    if (rng() % 10 == 0) d = std::pow(10.0, static_cast<int>(rng() % 600) - 300);
    if (rng() % 20 == 0) d = 0.0;
    const int w = static_cast<int>(rng() % 50) - 25, p = static_cast<int>(rng() % 40) - 5;
    char expected[2048];
    std::u16string got;
    if (bStars) {
      std::snprintf(expected, sizeof expected, narrowFormat.c_str(), w, p, d);
      got = Fmt(wideFormat.c_str(), w, p, d);
    } else {
      std::snprintf(expected, sizeof expected, narrowFormat.c_str(), d);
      got = Fmt(wideFormat.c_str(), d);
    }
    ASSERT_EQ(got, Widen(expected)) << narrowFormat << " " << Narrow(wideFormat) << " " << d;
  }
}

TEST(WideFormat, RandomTextCharacterAndPointerFormatsNeverExceedTheEstimate) {
  std::mt19937 rng(7);
  const char16_t *texts[] = {u"", u"a", u"abcdef", u"\u00E9t\u00E9 \u20AC", nullptr};
  const char *narrowTexts[] = {"", "b", "ghijkl", "\x80\xFF", nullptr};
  // Per call one kind of value, so that every argument has the type its
  // conversion reads: wide texts, 8-bit texts, ints, pointers.
  const std::vector<std::vector<const char16_t *>> kinds = {
      {u"s", u"ls", u"lS", u"ws"}, {u"S", u"hs", u"hS"}, {u"c", u"C", u"hc", u"lc", u"d", u"u", u"x", u"o"},
      {u"p", u"n"}};
  for (int i = 0; i < 3000; ++i) {
    const size_t nKind = rng() % kinds.size();
    std::u16string format;
    for (int k = 0; k < 3; ++k) {
      format += (rng() % 2) ? u"..%" : u"%";
      const char *flags = "-+ #0";
      for (int f = 0; f < 5; ++f)
        if (rng() % 4 == 0) format += static_cast<char16_t>(flags[f]);
      format += u"*.*";
      format += kinds[nKind][rng() % kinds[nKind].size()];
      if (rng() % 4 == 0) format += u"%%";
    }
    const int w[3] = {static_cast<int>(rng() % 30) - 15, static_cast<int>(rng() % 30) - 15,
                      static_cast<int>(rng() % 30) - 15};
    const int p[3] = {static_cast<int>(rng() % 12) - 3, static_cast<int>(rng() % 12) - 3,
                      static_cast<int>(rng() % 12) - 3};
    int n = 0;
    switch (nKind) {
      case 0:
        Fmt(format.c_str(), w[0], p[0], texts[rng() % 5], w[1], p[1], texts[rng() % 5], w[2], p[2],
            texts[rng() % 5]);
        break;
      case 1:
        Fmt(format.c_str(), w[0], p[0], narrowTexts[rng() % 5], w[1], p[1], narrowTexts[rng() % 5], w[2],
            p[2], narrowTexts[rng() % 5]);
        break;
      case 2:
        Fmt(format.c_str(), w[0], p[0], static_cast<int>(rng()), w[1], p[1], static_cast<int>(rng()), w[2],
            p[2], 0x20AC);
        break;
      default:
        Fmt(format.c_str(), w[0], p[0], static_cast<void *>(&n), w[1], p[1], static_cast<void *>(&n), w[2],
            p[2], static_cast<void *>(nullptr));
        break;
    }
    EXPECT_EQ(n, 0);
  }
}

}  // namespace
}  // namespace rurir::platform
