// The UTF-16 printf: the conversions our format texts use, the grammar around
// them, the bounded and growable outputs, and the estimate never falling short
// (checked on every case here and on random formats).
#include "platform/WideFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "foundation/TextUtils.h"
#include "platform/Memory.h"

namespace rurir::platform {
namespace {

// For failure messages only: a unit from 0x80 up becomes '?', so a surrogate pair shows as two of
// them.
std::string Narrow(const std::u16string &s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string Widen(const char *p) {
  std::u16string s;
  // Going through unsigned char keeps 0x80 to 0xFF at their own value; a signed char would turn
  // 0x80 into 0xFF80.
  for (; *p; ++p) s += static_cast<unsigned char>(*p);
  return s;
}

// Goes through nFormatLength, while later tests call nEstimateFormatLength directly, so both
// entries are held to the real length.
int64_t EstimateV(const char16_t *pszFormat, va_list args) { return nFormatLength(pszFormat, args); }

// Formats through the bounded API and checks the estimate and the length-only
// pass against the real output.
std::u16string Fmt(const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  // The same args serve three calls without va_copy. That works only as long as each callee leaves
  // the caller's list where it was, the contract that ArgumentListCanBeReusedAfterEachCall checks.
  const int64_t nEstimate = EstimateV(pszFormat, args);
  const int64_t nLength = nFormattedLengthV(pszFormat, args);
  // Sized to the estimate plus the terminator, as a caller relying on the estimate would do, so a
  // short estimate also cuts the text.
  std::u16string out(static_cast<size_t>(nEstimate) + 1, u'#');
  const int64_t n = nFormatWideV(out.data(), out.size(), pszFormat, args);
  va_end(args);
  EXPECT_EQ(n, nLength);
  EXPECT_GE(nEstimate, n) << "estimate short for " << Narrow(pszFormat);
  // Cuts at the returned length and not at the first 0, so characters of value 0 inside the text
  // survive. A negative result gives an empty text.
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
  // The sign counts towards the width: 3 places leave two digits for -7, while 12345 below exceeds
  // the width and is written in full.
  EXPECT_EQ(Fmt(u"%03d", -7), u"-07");
  EXPECT_EQ(Fmt(u"%03d", 12345), u"12345");
  EXPECT_EQ(Fmt(u"EIT_RECNUM : <%I64d>", static_cast<long long>(-9000000000LL)), u"EIT_RECNUM : <-9000000000>");
  EXPECT_EQ(Fmt(u"EIT_HLOCKTIME : <%I64d>", 123456789012345LL), u"EIT_HLOCKTIME : <123456789012345>");
  // A pointer is 16 upper-case hex digits without "0x", whatever its value.
  EXPECT_EQ(Fmt(u"EIT_DATAACCESS : <%p>", reinterpret_cast<void *>(0x12FF7C)),
            u"EIT_DATAACCESS : <000000000012FF7C>");
  EXPECT_EQ(Fmt(u"EIT_PILEC :\r\n%s", u"a\r\nb"), u"EIT_PILEC :\r\na\r\nb");
  // The '%' inside the password argument is plain text; arguments are not scanned for conversions.
  EXPECT_EQ(Fmt(u"SERVER=%s;UID=%s;PWD=%s;DATABASE=%s", u"srv", u"sa", u"p%w", u"db"),
            u"SERVER=srv;UID=sa;PWD=p%w;DATABASE=db");
  EXPECT_EQ(Fmt(u" LIMIT %d, %d", 10, 20), u" LIMIT 10, 20");
  EXPECT_EQ(Fmt(u"%s%d", u"SQLConnecte", 3), u"SQLConnecte3");
  EXPECT_EQ(Fmt(u"CTX=%u;Table=%s;%s", 4000000000u, u"T", u""), u"CTX=4000000000;Table=T;");
  EXPECT_EQ(Fmt(u"record values (%d bytes)", 0), u"record values (0 bytes)");
}

// The EXPECT_EQ lines pin the counting rule to exact figures, so a changed rule shows even if it
// still covers the output. The EXPECT_GE lines only set a floor, where the output needs more than
// the simple count.
TEST(WideFormat, EstimateCounts32PerNumber512PerDoubleAndCoversWidthBeyondPrecision) {
  int n = 0;
  EXPECT_EQ(nEstimateFormatLength(u"ab%d", 5), 4 + 32);
  EXPECT_EQ(nEstimateFormatLength(u"%%"), 2);
  EXPECT_EQ(nEstimateFormatLength(u"%s", u"abc"), 3);
  // A null text is counted as the 6 units of "(null)".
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
  // One sign and 40 precision digits make 41 units.
  EXPECT_GE(nEstimateFormatLength(u"%+.40d", 1), 41);
  // 1e308 has 309 digits before the point, then the point and 600 decimals: 910 units, well beyond
  // the flat 512.
  EXPECT_GE(nEstimateFormatLength(u"%.600f", 1e308), 910);
}

struct IntCase {
  const char16_t *pszFormat;
  // Wide enough to write 0xFFFFFFFF as a positive number in the table; the loop narrows it to int
  // before the call.
  long long nValue;
  const char16_t *pszExpected;
};

TEST(WideFormat, IntegerConversionsFlagsWidthPrecision) {
  // Short prefixes keep the low bits: 65535 under %hd has all 16 bits set and reads as -1, 65541
  // under %hu leaves 5. A precision switches the 0 flag off, so %06.3d pads 007 with blanks. With
  // %#08x the "0x" counts towards the width, leaving six digits.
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
  // Each conversion in the table reads 32 bits or fewer, so a single int argument fits all of
  // them. A 64-bit prefix would need a call of its own, as in the next test.
  for (const auto &c : cases)
    EXPECT_EQ(Fmt(c.pszFormat, static_cast<int>(c.nValue)), c.pszExpected) << Narrow(c.pszFormat);
}

TEST(WideFormat, SixtyFourBitAndPointerSizedPrefixes) {
  EXPECT_EQ(Fmt(u"%I64d", -9223372036854775807LL - 1), u"-9223372036854775808");
  EXPECT_EQ(Fmt(u"%I64u", 18446744073709551615ULL), u"18446744073709551615");
  EXPECT_EQ(Fmt(u"%lld", 1LL << 40), u"1099511627776");
  EXPECT_EQ(Fmt(u"%I64X", 0xDEADBEEFCAFEULL), u"DEADBEEFCAFE");
  // 2^33 has only zeros in its low 32 bits, so reading this argument at 32 bits would print 0.
  EXPECT_EQ(Fmt(u"%Iu", static_cast<size_t>(1) << 33), u"8589934592");
  EXPECT_EQ(Fmt(u"%Id", static_cast<intptr_t>(-5)), u"-5");
  EXPECT_EQ(Fmt(u"%zu", static_cast<size_t>(77)), u"77");
  EXPECT_EQ(Fmt(u"%p", nullptr), u"0000000000000000");
  // The width is applied around the fixed 16 digits: 4 blanks make 20.
  EXPECT_EQ(Fmt(u"%20p|", reinterpret_cast<void *>(0xABC)), u"    0000000000000ABC|");
  // "l" is 32-bit: the next argument is read behind a 32-bit one.
  EXPECT_EQ(Fmt(u"%lx %d", 0xFFFFFFFFu, 7), u"ffffffff 7");
}

TEST(WideFormat, TextsAndCharacters) {
  EXPECT_EQ(Fmt(u"<%s>", u"wide"), u"<wide>");
  // Plain s is wide and plain S is narrow; an l or w prefix selects wide and h selects narrow for
  // either letter.
  EXPECT_EQ(Fmt(u"<%ls|%lS|%ws>", u"a", u"b", u"c"), u"<a|b|c>");
  EXPECT_EQ(Fmt(u"<%hs|%S|%hS>", "x", "y", "z"), u"<x|y|z>");
  EXPECT_EQ(Fmt(u"<%S>", "\x80\x81\xE9"), u"<\u20AC\u0081\u00E9>");  // through the 1252 table
  EXPECT_EQ(Fmt(u"<%s>", static_cast<const char16_t *>(nullptr)), u"<(null)>");
  EXPECT_EQ(Fmt(u"<%S>", static_cast<const char *>(nullptr)), u"<(null)>");
  // The precision applies to the replacement text too, cutting "(null)" to its first three units.
  EXPECT_EQ(Fmt(u"<%.3s>", static_cast<const char16_t *>(nullptr)), u"<(nu>");
  EXPECT_EQ(Fmt(u"<%6s|%-6s>", u"ab", u"cd"), u"<    ab|cd    >");
  EXPECT_EQ(Fmt(u"<%.2s|%.9s>", u"abcdef", u"ab"), u"<ab|ab>");
  EXPECT_EQ(Fmt(u"<%10.3s>", u"abcdef"), u"<       abc>");
  // Here the 0 flag pads a text with zeros, which standard printf leaves undefined.
  EXPECT_EQ(Fmt(u"<%05s>", u"ab"), u"<000ab>");
  EXPECT_EQ(Fmt(u"<%*s|%-*s>", 4, u"a", 3, u"b"), u"<   a|b  >");
  // A negative width from '*' means left-aligned with its magnitude, while a negative precision,
  // two lines below, counts as no precision at all.
  EXPECT_EQ(Fmt(u"<%*s>", -4, u"a"), u"<a   >");
  EXPECT_EQ(Fmt(u"<%.*s>", 2, u"abc"), u"<ab>");
  EXPECT_EQ(Fmt(u"<%.*s>", -1, u"abc"), u"<abc>");
  EXPECT_EQ(Fmt(u"<%c%c>", u'A', 0x20AC), u"<A\u20AC>");
  // %C takes an 8-bit character and maps it through the code page, so 0x80 becomes the euro sign;
  // %c above takes 0x20AC as it is.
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
  // The zero is an ordinary unit of the output and is counted, so the result is 3. The units are
  // compared one by one because a string built from the pointer would end after 'a'.
  EXPECT_EQ(nFormatWide(out, 8, u"a%cb", 0), 3);
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], u'b');
}

TEST(WideFormat, PercentUnknownAndUnimplementedConversions) {
  EXPECT_EQ(Fmt(u"LIKE '%%' 100%%"), u"LIKE '%' 100%");
  int n = 99;
  // The 5 coming out behind %n shows that the pointer was taken from the list; if it were skipped,
  // %d would read the pointer instead.
  EXPECT_EQ(Fmt(u"a%nb%d", &n, 5), u"ab5");  // %n consumes its pointer, writes nothing
  EXPECT_EQ(n, 99);
  // An unknown conversion loses its '%' and writes the character itself. A lone '%' at the end
  // writes nothing, and a null format counts as an empty one.
  EXPECT_EQ(Fmt(u"%y|"), u"y|");
  EXPECT_EQ(Fmt(u"end%"), u"end");
  EXPECT_EQ(Fmt(nullptr), u"");
}

struct DoubleCase {
  const char16_t *pszFormat;
  double d;
  // Null where no literal text is given; the loop passes over such a case.
  const char16_t *pszExpected;
};

TEST(WideFormat, FloatingConversions) {
  // Ties round to even, so 2.5 gives "2". Infinity ignores the 0 flag and is padded with blanks,
  // since leading zeros would make no number of it. The # flag keeps the trailing zeros that g
  // otherwise drops.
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
  // 309 digits, then the point and 600 decimals.
  EXPECT_EQ(Fmt(u"%.600f", 1e308).size(), 309u + 601u);
  EXPECT_EQ(Fmt(u"%Lf", 2.0), u"2.000000");  // L reads a double, as on Windows
}

TEST(WideFormat, NumbersIgnoreTheProcessLocale) {
  const char *pszOld = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale may overwrite the string it returned earlier, so the name is copied before
  // the locale is changed.
  std::string sOld = pszOld ? pszOld : "C";
  // Both locales use a decimal comma. Where neither is installed, this part is passed over and
  // only the check under the old locale runs.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    EXPECT_EQ(Fmt(u"%.2f|%g", 1.25, 0.5), u"1.25|0.5");
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, sOld.c_str());
  EXPECT_EQ(Fmt(u"%.2f", 1.25), u"1.25");
}

TEST(WideFormat, BoundedOutputCutsAndTerminates) {
  char16_t out[6];
  for (auto &c : out) c = u'#';
  // "abcd-1234" has 9 units; 5 fit beside the terminator. A result at or above the size therefore
  // tells the caller that the text was cut.
  EXPECT_EQ(nFormatWide(out, 6, u"%s-%d", u"abcd", 1234), 9);  // the whole length, like snprintf
  EXPECT_EQ(std::u16string(out), u"abcd-");
  // With room for one unit only the terminator is written; with size 0 not even that, so the mark
  // placed before the call stays.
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
    // Formats twice from one list. If the first call moved the caller's list on, which can happen
    // where va_list is an array type, the second would read past the arguments and the texts would
    // differ.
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
  // A fresh buffer answers with an empty text and not with null. Seen as char, the terminating
  // unit starts with a zero byte, so comparing with "" is enough.
  EXPECT_STREQ(reinterpret_cast<const char *>(buffer.pszGet()), "");
  ASSERT_TRUE(buffer.bAppendFormat(u"%s=%d;", u"A", 1));
  ASSERT_TRUE(buffer.bAppendFormat(u"%s=%d;", u"B", 2));
  EXPECT_EQ(std::u16string(buffer.pszGet()), u"A=1;B=2;");
  // Long enough that the append has to ask for memory; one that fitted the present block would not
  // meet the failure.
  std::u16string big(5000, u'x');
  testing::FailAllocationsAfter(0);
  EXPECT_FALSE(buffer.bAppendFormat(u"%s", big.c_str()));
  testing::ResetAllocationFailures();
  EXPECT_EQ(std::u16string(buffer.pszGet()), u"A=1;B=2;");  // the earlier text stays
  // The same append succeeds once memory is back, so a failed one leaves the buffer fit for use.
  ASSERT_TRUE(buffer.bAppendFormat(u"%s", big.c_str()));
  EXPECT_EQ(buffer.nLength(), 8u + 5000u);
  // The block passes to the caller, who frees it with MemFree, and the buffer starts again at
  // length 0. Index 8 is the first unit behind "A=1;B=2;".
  char16_t *p = buffer.pDetach();
  EXPECT_EQ(p[8], u'x');
  MemFree(p);
  EXPECT_EQ(buffer.nLength(), 0u);
}

TEST(WideFormat, HugePrecisionFailsCleanlyWithoutMemory) {
  CWideFormatBuffer buffer;
  ASSERT_TRUE(buffer.bAppendFormat(u"x"));
  testing::FailAllocationsAfter(0);
  // The text would take 5002 units: "1." and 5000 decimals. The append must fail as a whole,
  // without leaving some of the digits behind the "x".
  EXPECT_FALSE(buffer.bAppendFormat(u"%.5000f", 1.0));
  testing::ResetAllocationFailures();
  EXPECT_EQ(std::u16string(buffer.pszGet()), u"x");
}

TEST(WideFormat, EveryFormatTextOfTheModuleGivesItsText) {
  // The format texts the module passes to the formatter, with typical arguments.
  struct Case {
    // Holds finished texts: Fmt has already run, with its own checks on length and estimate, while
    // the table is being built.
    std::u16string got, expected;
  };
  // A width is a minimum, so %04d prints the year 12345 with all five digits and the fields behind
  // it move along.
  const Case cases[] = {
      {Fmt(u"Type=%d, Len=%d, Value=", 4, -1), u"Type=4, Len=-1, Value="},
      {Fmt(u"SET IDENTITY_INSERT %s ON ", u"[dbo].[T]"), u"SET IDENTITY_INSERT [dbo].[T] ON "},
      {Fmt(u"SET IDENTITY_INSERT %s OFF ", u"T"), u"SET IDENTITY_INSERT T OFF "},
      {Fmt(u"VARCHAR(%d)", 8000), u"VARCHAR(8000)"},
      {Fmt(u"NVARCHAR(%d)", 4000), u"NVARCHAR(4000)"},
      {Fmt(u"VARBINARY(%d)", 1), u"VARBINARY(1)"},
      {Fmt(u"CHARACTER(%d)", 10), u"CHARACTER(10)"},
      {Fmt(u"TIME(%d)", 7), u"TIME(7)"},
      {Fmt(u" LIMIT %d", 1), u" LIMIT 1"},
      {Fmt(u"),%d", 3), u"),3"},
      {Fmt(u" %d ", -12), u" -12 "},
      {Fmt(u"%d", 2147483647), u"2147483647"},
      {Fmt(u"%02d", 5), u"05"},
      {Fmt(u";SQLConnecte%d", 1), u";SQLConnecte1"},
      {Fmt(u"Table=%s;%s", u"T", u"K=1"), u"Table=T;K=1"},
      {Fmt(u"SERVER=%s;UID=%s;PWD=%s", u"s", u"u", u"p"), u"SERVER=s;UID=u;PWD=p"},
      {Fmt(u"Connection=%s;Provider=%s;ExtendedInformation=%s;Data source=%s;user id=%s;password=%s;access=%s",
           u"c", u"p", u"e", u"d", u"u", u"w", u"a"),
       u"Connection=c;Provider=p;ExtendedInformation=e;Data source=d;user id=u;password=w;access=a"},
      {Fmt(u"'%04d-%02d-%02d'", 2024, 2, 9), u"'2024-02-09'"},
      {Fmt(u"'%04d-%02d-%02d %02d:%02d:%02d.%03d'", 1, 12, 31, 23, 5, 0, 7), u"'0001-12-31 23:05:00.007'"},
      {Fmt(u"'%02d:%02d:%02d.%03d'", 9, 8, 7, 60), u"'09:08:07.060'"},
      {Fmt(u"'0000-00-00 %02d:%02d:%02d.%03d'", 0, 0, 0, 0), u"'0000-00-00 00:00:00.000'"},
      {Fmt(u"%02d-%02d-%04d %02d:%02d:%02d", 1, 2, 33, 4, 5, 6), u"01-02-0033 04:05:06"},
      {Fmt(u"%04d%02d%02d %02d:%02d:%02d.%03d", 2000, 1, 1, 0, 0, 0, 999), u"20000101 00:00:00.999"},
      {Fmt(u"%04d%02d%02d%02d:%02d:%02d", 2000, 1, 1, 1, 2, 3), u"2000010101:02:03"},
      {Fmt(u"%04d%02d%02d %02d%02d%02d", 2000, 1, 1, 1, 2, 3), u"20000101 010203"},
      {Fmt(u"%04d%02d%02d %02d:%02d:%02d", 12345, 1, 1, 1, 2, 3), u"123450101 01:02:03"},
      {Fmt(u"%04d%02d%02d%02d%02d%02d%02d", 2000, 1, 1, 1, 2, 3, 4), u"2000010101020304"},
      {Fmt(u"%04d%02d%02d%02d%02d%02d%03d", 2000, 1, 1, 1, 2, 3, 4), u"20000101010203004"},
      {Fmt(u"%04d-%02d-%02d %02d:%02d:%02d.%03d", 2000, 1, 1, 1, 2, 3, 4), u"2000-01-01 01:02:03.004"},
      {Fmt(u"EIT_LOCKINFO : %s", u"x"), u"EIT_LOCKINFO : x"},
      {Fmt(u"EIT_NATIVECODE : <%d>", -104), u"EIT_NATIVECODE : <-104>"},
      {Fmt(u"##(IXStream)-bExact=<%d>##", 1), u"##(IXStream)-bExact=<1>##"},
      {Fmt(u"##(IXStream)-Offset=<%I64u>##", 18446744073709551615ULL), u"##(IXStream)-Offset=<18446744073709551615>##"},
      {Fmt(u"##(IXStream)-Handle=<%p>##", reinterpret_cast<void *>(0x7F0000001234)),
       u"##(IXStream)-Handle=<00007F0000001234>##"},
      {Fmt(u"##(IXStream)-Access=<%x>##", 0xC0000000u), u"##(IXStream)-Access=<c0000000>##"},
      {Fmt(u"##(IXStream)-A lire=<%u>, lu=<%u>##", 10u, 4u), u"##(IXStream)-A lire=<10>, lu=<4>##"},
      {Fmt(u"##(CXError)-Ressource <%u> non charg\u00E9e##", 7u), u"##(CXError)-Ressource <7> non charg\u00E9e##"},
      {Fmt(u"##(CXError)-Ressource <%u> vide. LastError = <%u>##", 1u, 2u),
       u"##(CXError)-Ressource <1> vide. LastError = <2>##"},
      {Fmt(u"##(CXError)-Pas de definition d'erreur dans gstErrorDef pour l'identifiant <%u>##", 3000000000u),
       u"##(CXError)-Pas de definition d'erreur dans gstErrorDef pour l'identifiant <3000000000>##"},
      {Fmt(u"EIT_PILEKS :\r\n%s", u""), u"EIT_PILEKS :\r\n"},
      {Fmt(u"%s", u"\U0001F600\u00E9"), u"\U0001F600\u00E9"},  // a pair and a literal pass unchanged
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.expected) << Narrow(c.expected);
}

// Formats into a 16-unit window of a larger, marked array and checks that
// nothing behind the window was touched.
template <typename... Args>
std::u16string Windowed(int64_t *pnResult, const char16_t *pszFormat, Args... args) {
  // The window is 16 units, 15 of text and the terminator; the other 32 keep their mark and reveal
  // a write beyond it.
  char16_t out[48];
  for (auto &c : out) c = u'#';
  *pnResult = nFormatWide(out, 16, pszFormat, args...);
  for (int i = 16; i < 48; ++i) EXPECT_EQ(out[i], u'#') << i;
  // Even when the text is cut, the estimate has to cover the whole length and not just the part
  // that fitted.
  EXPECT_GE(nEstimateFormatLength(pszFormat, args...), *pnResult) << Narrow(pszFormat);
  return std::u16string(out);
}

TEST(WideFormat, ExtremeWidthsAndPrecisionsStayWithinTheBufferAndAreCountedInFull) {
  // 2^31 - 1, the largest width or precision taken. Lengths built on it exceed an int, hence the
  // 64-bit results.
  const int64_t kMax = 2147483647;
  int64_t n = 0;
  EXPECT_EQ(Windowed(&n, u"%2147483647d", 1), std::u16string(15, u' '));
  EXPECT_EQ(n, kMax);
  EXPECT_EQ(Windowed(&n, u"%99999999999999999999d", 1), std::u16string(15, u' '));
  EXPECT_EQ(n, kMax);  // widths are taken up to 2^31 - 1
  EXPECT_EQ(Windowed(&n, u"%.2147483647d", 1), std::u16string(15, u'0'));
  EXPECT_EQ(n, kMax);
  // The magnitude of INT_MIN is 2^31, which no int holds. It is taken as 2^31 - 1, and the bar
  // behind it makes the total kMax + 1.
  EXPECT_EQ(Windowed(&n, u"%-*d|", -2147483647 - 1, 5), u"5" + std::u16string(14, u' '));
  EXPECT_EQ(n, kMax + 1);
  EXPECT_EQ(Windowed(&n, u"%.*d", -2147483647 - 1, 5), u"5");  // a negative precision is none
  EXPECT_EQ(Windowed(&n, u"%.*s", -5, u"abc"), u"abc");
  EXPECT_EQ(Windowed(&n, u"%2147483647s", u"abc"), std::u16string(15, u' '));
  EXPECT_EQ(n, kMax);
  EXPECT_EQ(Windowed(&n, u"%2147483647c", u'x'), std::u16string(15, u' '));
  EXPECT_EQ(n, kMax);
  // Huge precisions of doubles: the digits behind the exact ones are zeros,
  // counted in full, and no buffer of that size is ever needed (no memory at all).
  testing::FailAllocationsAfter(0);
  EXPECT_EQ(Windowed(&n, u"%.2147483647f", 1.0), u"1." + std::u16string(13, u'0'));
  // "1." and kMax decimals.
  EXPECT_EQ(n, kMax + 2);
  EXPECT_EQ(Windowed(&n, u"%.2147483647e", 1.0), u"1." + std::u16string(13, u'0'));
  EXPECT_EQ(n, kMax + 6);  // "1." digits "e+00"
  // Without # the trailing zeros of g are dropped, however large the precision; with # on the next
  // line they are all kept and counted.
  EXPECT_EQ(Windowed(&n, u"%.2147483647g", 0.5), u"0.5");
  EXPECT_EQ(Windowed(&n, u"%#.2147483647g", 0.5), u"0.5" + std::u16string(12, u'0'));
  EXPECT_EQ(n, kMax + 2);  // 2^31 - 1 significant digits behind "0."
  EXPECT_EQ(Windowed(&n, u"%.2147483647a", 1.0), u"0x1." + std::u16string(11, u'0'));
  // "0x1." is 4 units and "p+0" is 3, around kMax hex digits.
  EXPECT_EQ(n, kMax + 7);
  EXPECT_EQ(Windowed(&n, u"%-2147483647.3f|", -1.0), u"-1.000" + std::u16string(9, u' '));
  EXPECT_EQ(n, kMax + 1);
  testing::ResetAllocationFailures();
  // INT_MIN and the 64-bit minimum under every integer form.
  EXPECT_EQ(Windowed(&n, u"%d", -2147483647 - 1), u"-2147483648");
  // The precision counts digits only, so the sign comes on top: 13 units. In the next line the
  // width of 14 includes the sign and leaves 13 digits.
  EXPECT_EQ(Windowed(&n, u"%+.12d", -2147483647 - 1), u"-002147483648");
  EXPECT_EQ(Windowed(&n, u"%014d", -2147483647 - 1), u"-0002147483648");
  EXPECT_EQ(Windowed(&n, u"%x", -2147483647 - 1), u"80000000");
  EXPECT_EQ(Windowed(&n, u"%I64d", static_cast<long long>(INT64_MIN)), u"-92233720368547");
  // The sign and 19 digits; the window shows the first 15 units.
  EXPECT_EQ(n, 20);
  EXPECT_EQ(Windowed(&n, u"%I64o", static_cast<long long>(INT64_MIN)), u"100000000000000");
  // 2^63 in octal is a 1 and 21 zeros.
  EXPECT_EQ(n, 22);
}

TEST(WideFormat, TextsWithAPrecisionAreNeverReadBeyondIt) {
  // Exactly sized heap blocks without a terminator: the sanitizer sees any read behind them.
  auto *pWide = static_cast<char16_t *>(MemAlloc(3 * sizeof(char16_t)));
  auto *pNarrow = static_cast<char *>(MemAlloc(3));
  ASSERT_TRUE(pWide && pNarrow);
  // Copies the three units without the literal's terminator.
  std::memcpy(pWide, u"xyz", 3 * sizeof(char16_t));
  std::memcpy(pNarrow, "\x80qr", 3);
  EXPECT_EQ(Fmt(u"<%.3s|%.2ls|%10.3s>", pWide, pWide, pWide), u"<xyz|xy|       xyz>");
  // The byte 0x80 becomes one unit, the euro sign, so a precision of 3 both reads three bytes and
  // writes three units.
  EXPECT_EQ(Fmt(u"<%.3S|%.1hs|%-5.3hS>", pNarrow, pNarrow, pNarrow), u"<\u20ACqr|\u20AC|\u20ACqr  >");
  EXPECT_EQ(Fmt(u"<%.*s>", 3, pWide), u"<xyz>");
  // A precision of 0 writes nothing of the text.
  EXPECT_EQ(Fmt(u"<%.0s>", pWide), u"<>");
  MemFree(pWide);
  MemFree(pNarrow);
}

// %s as it must come out: the first nPrecision units (all when negative),
// padded to the width (a negative width pads on the right).
std::u16string PaddedText(const std::u16string &text, int nWidth, int nPrecision, bool bZero) {
  // substr stops at the end of the text by itself, so a precision beyond the length needs no case
  // of its own.
  std::u16string body = nPrecision < 0 ? text : text.substr(0, static_cast<size_t>(nPrecision));
  // Negating is fine for the small widths the tests pass; INT_MIN could not be negated.
  const size_t nWanted = static_cast<size_t>(nWidth < 0 ? -nWidth : nWidth);
  const size_t nPad = nWanted > body.size() ? nWanted - body.size() : 0;
  // Padding on the right is blank even with bZero set, as zeros behind a text would read as part
  // of it.
  if (nWidth < 0) return body + std::u16string(nPad, u' ');
  return std::u16string(nPad, bZero ? u'0' : u' ') + body;
}

TEST(WideFormat, LongTextsAtEveryAlignmentKeepTheirWidthAndPrecision) {
  // Long texts are measured in aligned blocks: every length around a block or
  // line edge, started at every unit of a 256-byte line, cut by precisions in
  // front of (also within the block of the 0), at and behind the end, padded
  // on either side.
  // Zeros in front of the text share its first block; letters behind its 0.
  alignas(256) static char16_t aText[4096 + 2 * 128 + 1];
  // The furthest terminator lies at 127 + 4096 = 4223, inside the 4353 units.
  constexpr size_t kUnits = sizeof aText / sizeof aText[0];
  for (const size_t nLength : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 300, 4096}) {
    // 128 units of 2 bytes are one 256-byte line, so every start within it is tried.
    for (size_t nOffset = 0; nOffset < 128; ++nOffset) {
      // Filled afresh each round, because the round before left its terminator among the letters.
      for (size_t i = 0; i < kUnits; ++i) aText[i] = i < nOffset ? 0 : static_cast<char16_t>(u'A' + i % 26);
      char16_t *pText = aText + nOffset;
      pText[nLength] = 0;
      const std::u16string text(pText, nLength);
      struct Case { int nWidth, nPrecision; bool bZero; };
      const int n = static_cast<int>(nLength);
      // For short texts n - 1 and n - 5 turn negative and then mean no precision; PaddedText
      // follows the same rule, so the expectation still holds.
      const Case aCases[] = {
          {0, -1, false},    {0, n / 2, false},  {0, n - 1, false},   {0, n - 5, false},   {0, n, false},
          {0, n + 1, false}, {0, n + 300, false},
          {n + 5, -1, false}, {n / 2, -1, false}, {-(n + 5), -1, false}, {n + 3, -1, true},  {n + 7, n / 3, false},
          {-(n + 2), n / 2, false}, {n, n + 40, true},
      };
      for (const Case &c : aCases) {
        // ASSERT and not EXPECT: thousands of combinations run here, and one broken rule would
        // otherwise flood the report.
        ASSERT_EQ(Fmt(c.bZero ? u"<%0*.*s>" : u"<%*.*s>", c.nWidth, c.nPrecision, pText),
                  u"<" + PaddedText(text, c.nWidth, c.nPrecision, c.bZero) + u">")
            << "length " << nLength << " offset " << nOffset << " width " << c.nWidth << " precision "
            << c.nPrecision;
      }
      // Cut by the output: the units that fit, the whole length counted.
      char16_t out[40];
      ASSERT_EQ(nFormatWide(out, 40, u"%s|", pText), n + 1);
      // 39 units fit beside the terminator. substr takes the shorter of that and the whole text,
      // so short and long lengths share the check.
      ASSERT_EQ(std::u16string(out), (text + u"|").substr(0, 39));
    }
  }
  // The same text through the growable buffer.
  for (size_t i = 0; i < kUnits; ++i) aText[i] = static_cast<char16_t>(u'A' + i % 26);
  aText[4096] = 0;
  CWideFormatBuffer buffer;
  ASSERT_TRUE(buffer.bAppendFormat(u"(%s)", aText + 1));
  // From aText + 1 up to the 0 at index 4096 there are 4095 units; the brackets add two.
  EXPECT_EQ(buffer.nLength(), 4097u);
  EXPECT_EQ(std::u16string(buffer.pszGet()), u"(" + std::u16string(aText + 1, 4095) + u")");
}

TEST(WideFormat, LongTextsCutByTheOutputFillItsRoomExactlyAndCountTheRest) {
  // A text copied as it is measured: every room size around block and line
  // edges, from every start within a line, with and without a precision. The
  // units that fit are written, the terminator behind them, nothing further;
  // the answer is the whole length.
  alignas(256) static char16_t aText[600];
  constexpr size_t kLength = 300;
  for (size_t i = 0; i < 600; ++i) aText[i] = static_cast<char16_t>(u'a' + i % 26);
  // A little more than the 128 starts of one line, so the last two repeat the first two positions
  // in the next line.
  for (size_t nOffset = 0; nOffset < 130; ++nOffset) {
    char16_t *pText = aText + nOffset;
    // The terminator overwrites a unit that belongs to the text of the next offset, so it is put
    // back at the end of the round.
    const char16_t cSaved = pText[kLength];
    pText[kLength] = 0;
    const std::u16string text(pText, kLength);
    for (const size_t nSize : {1, 2, 16, 17, 18, 33, 64, 65, 66, 129, 130, 200, 257, 299, 300, 301, 302, 400}) {
      for (const int nPrecision : {-1, 100, 299, 300, 1000}) {
        const size_t nText = nPrecision < 0 ? kLength : std::min<size_t>(kLength, static_cast<size_t>(nPrecision));
        // The extra 64 units keep their mark and show any write behind the room given.
        std::u16string out(nSize + 64, u'#');
        const int64_t n = nFormatWide(out.data(), nSize, u"%.*s", nPrecision, pText);
        ASSERT_EQ(n, static_cast<int64_t>(nText)) << "offset " << nOffset << " size " << nSize;
        // One unit of the room goes to the terminator. With size 17 and precision 100, 16 units
        // are written, the 0 stands at index 16 and the answer is still 100.
        const size_t nWritten = std::min(nText, nSize - 1);
        ASSERT_EQ(out.substr(0, nWritten), text.substr(0, nWritten)) << "offset " << nOffset << " size " << nSize;
        ASSERT_EQ(out[nWritten], u'\0') << "offset " << nOffset << " size " << nSize;
        // Of nSize + 64 units, nWritten and the terminator are used; the other nSize + 63 -
        // nWritten must be untouched, including unused room inside the size.
        ASSERT_EQ(out.substr(nWritten + 1), std::u16string(nSize + 63 - nWritten, u'#'))
            << "offset " << nOffset << " size " << nSize << " precision " << nPrecision;
      }
    }
    pText[kLength] = cSaved;
  }
}

TEST(WideFormat, TextsAtTheEdgeOfAPageNeverTouchTheNextOne) {
  // A text ending at the last unit of a page, with an unreadable page behind
  // it (and one in front): measuring it must not read past its own page.
  const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Three pages in a row; only the middle one stays accessible, so a read outside it ends the
  // process instead of passing unnoticed.
  void *pMap = mmap(nullptr, 3 * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pMap, MAP_FAILED);
  char *pPages = static_cast<char *>(pMap);
  ASSERT_EQ(mprotect(pPages, nPage, PROT_NONE), 0);
  ASSERT_EQ(mprotect(pPages + 2 * nPage, nPage, PROT_NONE), 0);
  auto *pFirst = reinterpret_cast<char16_t *>(pPages + nPage);
  char16_t *pEnd = reinterpret_cast<char16_t *>(pPages + 2 * nPage);
  for (char16_t *p = pFirst; p < pEnd; ++p) *p = u'x';
  for (const size_t nLength : {0, 1, 7, 15, 16, 17, 100, 127, 128, 129, 300, 1000}) {
    // Terminated on the last unit.
    pEnd[-1] = 0;
    // Places the text so that its terminator is the last readable unit.
    const char16_t *pText = pEnd - 1 - nLength;
    EXPECT_EQ(Fmt(u"%s", pText), std::u16string(nLength, u'x'));
    // The precision allows 500 units more than there are; the terminator has to stop the read
    // before the page ends.
    EXPECT_EQ(Fmt(u"%.*s", static_cast<int>(nLength) + 500, pText), std::u16string(nLength, u'x'));
    // Unterminated, its precision ending on the last unit.
    pEnd[-1] = u'x';
    // No terminator now, so only the precision ends the read. With length 0 the pointer is already
    // on the unreadable page, and not even one unit may be looked at.
    pText = pEnd - nLength;
    EXPECT_EQ(Fmt(u"%.*s", static_cast<int>(nLength), pText), std::u16string(nLength, u'x'));
    // Left-aligned in 3 places: lengths 0 and 1 get blanks, longer texts none.
    EXPECT_EQ(Fmt(u"%-*.*s|", 3, static_cast<int>(nLength), pText),
              PaddedText(std::u16string(nLength, u'x'), -3, -1, false) + u"|");
  }
  // A text beginning on the first unit of the page.
  pFirst[200] = 0;
  // The other edge: rounding the start down to a block boundary must not reach the unreadable page
  // in front.
  EXPECT_EQ(Fmt(u"%s", pFirst), std::u16string(200, u'x'));
  EXPECT_EQ(Fmt(u"%.5s", pFirst), u"xxxxx");
  munmap(pMap, 3 * nPage);
}

TEST(WideFormat, PrecisionCountsUnitsEvenInsideASurrogatePair) {
  // As on Windows, a precision counts UTF-16 units: a cut between the halves
  // of a pair keeps the high half, widths count both halves.
  const std::u16string text = std::u16string(40, u'a') + u"\U0001F600" + std::u16string(40, u'b');
  // Unit 41 is the high half of the pair, which comes out alone; a precision of 42 takes both
  // halves.
  EXPECT_EQ(Fmt(u"%.41s", text.c_str()), std::u16string(40, u'a') + u"\xD83D");
  EXPECT_EQ(Fmt(u"%.42s", text.c_str()), std::u16string(40, u'a') + u"\U0001F600");
  // The text has 40 + 2 + 40 = 82 units, so a width of 84 adds two blanks.
  EXPECT_EQ(Fmt(u"%84s", text.c_str()), u"  " + text);
  EXPECT_EQ(Fmt(u"%-3.2s|%3.1s", u"\U0001F600", u"\U0001F600"), u"\U0001F600 |  \xD83D");
  // A null text is "(null)" under every width and precision.
  const char16_t *pNull = nullptr;
  // Cut to "(n", the text gets 6 blanks in 8 places; with the 0 flag the 6 units of "(null)" get
  // two zeros.
  EXPECT_EQ(Fmt(u"<%-8s|%8.2s|%08s|%.0s>", pNull, pNull, pNull, pNull), u"<(null)  |      (n|00(null)|>");
}

TEST(WideFormat, PrecisionsBeyondTheExactDigitsMatchSnprintf) {
  // 5e-324 is 2^-1074, whose exact decimal form ends at the 1074th place. The formats ask for
  // exactly that many and for more, where only zeros can follow.
  const double values[] = {1.0, 0.1, 1.0 / 3.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                           -123.456, 0.0};
  const char *formats[] = {"%.1074f", "%.1100f", "%.1300f", "%.766e", "%.800e", "%.1300e",
                           "%.1300g", "%#.1300g", "%#.1200G", "%+.1150E", "%1400.1150f"};
  // The largest double under %.1300f takes 309 + 1 + 1300 = 1610 characters, so there is ample
  // room; the check after snprintf makes sure nothing was cut.
  std::vector<char> expected(8192);
  for (double d : values) {
    for (const char *pszFormat : formats) {
      // The C library's result is the reference, and the same format text, widened, goes to Fmt.
      const int n = std::snprintf(expected.data(), expected.size(), pszFormat, d);
      ASSERT_GT(n, 0);
      ASSERT_LT(static_cast<size_t>(n), expected.size());
      ASSERT_EQ(Fmt(Widen(pszFormat).c_str(), d), Widen(expected.data())) << pszFormat << " " << d;
    }
  }
  // Hex beyond its 13 digits (normal values: the subnormal form differs between printfs).
  for (double d : {1.0, 0.1, -123.456, 1.7976931348623157e308}) {
    std::snprintf(expected.data(), expected.size(), "%.1200a", d);
    ASSERT_EQ(Fmt(u"%.1200a", d), Widen(expected.data())) << d;
  }
}

// ---- Random formats: against snprintf where the conventions agree, and the
// estimate against the real length always -------------------------------------

struct RandomSpec {
  // One conversion in two spellings, for Fmt and for snprintf. They differ only in the size
  // prefix, such as I64 against ll.
  std::u16string wide;
  std::string narrow;
};

// Builds one conversion with each flag present one time in four. With bStars it takes exactly two
// ints, width and precision, in front of its value; without it just the value. The caller has to
// pass arguments to match.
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
    // A width of 0 comes out as the digit "0", which both sides read as the flag.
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

TEST(WideFormat, RandomIntegerFormatsMatchSnprintfAndTheEstimateHolds) {
  // A fixed seed, so a failing format comes up again on the next run.
  std::mt19937 rng(1234);
  for (int i = 0; i < 4000; ++i) {
    const bool b64 = rng() % 2;
    const bool bStars = rng() % 3 == 0;
    RandomSpec a = RandomConversion(rng, "diouxX", b64 ? "I64" : "", b64 ? "ll" : "", bStars);
    // Both conversions share the size and the star form, so the four calls below cover every mix
    // of arguments.
    RandomSpec b = RandomConversion(rng, "diouxX", b64 ? "I64" : "", b64 ? "ll" : "", bStars);
    std::u16string wideFormat = u"<" + a.wide + u"|" + b.wide + u">";
    std::string narrowFormat = "<" + a.narrow + "|" + b.narrow + ">";
    // Cast before subtracting, because rng() is unsigned. Widths run from -25 to 24 and precisions
    // from -5 to 34, so left alignment and "no precision" through '*' both occur.
    const int w1 = static_cast<int>(rng() % 50) - 25, p1 = static_cast<int>(rng() % 40) - 5;
    const int w2 = static_cast<int>(rng() % 50) - 25, p2 = static_cast<int>(rng() % 40) - 5;
    long long v1 = static_cast<long long>(rng()) << (rng() % 40);
    long long v2 = -static_cast<long long>(rng() % 100000);
    // Zero has rules of its own, such as an empty text under precision 0 and no "0x" under #, and
    // would hardly come up by chance.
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
      // Without a 64-bit prefix both printfs read an int, so the value must be passed as one.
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
    // Exponents from -40 to 39; one draw in ten is then replaced by a bare power of ten between
    // -300 and 299, for very long and very small outputs.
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
    // The types in the calls below are fixed when compiling, so a format mixes conversions of one
    // kind only.
    const size_t nKind = rng() % kinds.size();
    std::u16string format;
    for (int k = 0; k < 3; ++k) {
      format += (rng() % 2) ? u"..%" : u"%";
      const char *flags = "-+ #0";
      for (int f = 0; f < 5; ++f)
        if (rng() % 4 == 0) format += static_cast<char16_t>(flags[f]);
      // With stars in every conversion, each takes two ints and a value: nine arguments for three
      // conversions. The "%%" that may follow takes none.
      format += u"*.*";
      format += kinds[nKind][rng() % kinds[nKind].size()];
      if (rng() % 4 == 0) format += u"%%";
    }
    const int w[3] = {static_cast<int>(rng() % 30) - 15, static_cast<int>(rng() % 30) - 15,
                      static_cast<int>(rng() % 30) - 15};
    // From -3 to 8, so texts are cut, left whole by a long precision, or left whole by a negative
    // one.
    const int p[3] = {static_cast<int>(rng() % 12) - 3, static_cast<int>(rng() % 12) - 3,
                      static_cast<int>(rng() % 12) - 3};
    int n = 0;
    switch (nKind) {
      case 0:
        // The returned text is dropped; what counts are the checks inside Fmt on the length and
        // the estimate.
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
        // %p prints the address and %n takes it without writing through it, which the check on n
        // below confirms.
        Fmt(format.c_str(), w[0], p[0], static_cast<void *>(&n), w[1], p[1], static_cast<void *>(&n), w[2],
            p[2], static_cast<void *>(nullptr));
        break;
    }
    EXPECT_EQ(n, 0);
  }
}


// Random formats over the whole grammar: every flag, width and precision form
// (digits up to beyond 2^31, '*' from INT_MIN to INT_MAX), every prefix, every
// conversion character (unknown ones too), literals around. The estimate is
// compared with the length-only pass, so even widths of 2^31 need no buffer;
// shorter results are also formatted into a buffer of the estimate's size.
template <typename... Args>
void CheckEstimate(const std::u16string &format, Args... args) {
  const int64_t nEstimate = nEstimateFormatLength(format.c_str(), args...);
  // Turns the arguments into a va_list for the length-only pass, which writes no text.
  auto length = [](const char16_t *pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    const int64_t n = nFormattedLengthV(pszFormat, ap);
    va_end(ap);
    return n;
  };
  const int64_t nLength = length(format.c_str(), args...);
  ASSERT_GE(nEstimate, nLength) << Narrow(format);
  // Caps the buffer at about 100000 units; a width of 2^31 would otherwise ask for gigabytes.
  if (nEstimate <= 100000) {
    std::u16string out(static_cast<size_t>(nEstimate) + 1, u'#');
    ASSERT_EQ(nFormatWide(out.data(), out.size(), format.c_str(), args...), nLength);
    // The terminator stands directly behind the counted length, so the count and the text written
    // agree.
    ASSERT_EQ(out[static_cast<size_t>(nLength)], 0);
  }
}

TEST(WideFormat, RandomFormatsOfTheWholeGrammarNeverExceedTheEstimate) {
  std::mt19937 rng(20261219);
  // The empty prefix is listed twice to make plain conversions more frequent.
  const char16_t *prefixes[] = {u"", u"", u"h", u"hh", u"l", u"ll", u"L", u"w", u"I", u"I32", u"I64",
                                u"j", u"z", u"t", u"F", u"N"};
  const char16_t convs[] = u"diouxXpcCsSeEfFgGaAn%yZkbq";
  const char16_t *literals[] = {u"", u"a", u"SELECT ", u"\u00E9\u20AC", u"\U0001F600", u"%%", u"\r\n"};
  const int stars[] = {-2147483647 - 1, -100000, -1, 0, 1, 7, 300, 100000, 2147483647};
  const char16_t *texts[] = {u"", u"abc", u"\u00E9t\u00E9", nullptr};
  const char *narrowTexts[] = {"", "abc", "\x80\xFF", nullptr};
  const double doubles[] = {0.0, -0.0, 1.5, -1e-300, 5e-324, 1.7976931348623157e308, 1.0 / 3.0,
                            HUGE_VAL, std::nan("")};
  int nWritten = 0;
  for (int i = 0; i < 20000; ++i) {
    std::u16string format = literals[rng() % 7];
    format += u'%';
    for (char16_t flag : std::u16string(u"-+ #0"))
      if (rng() % 4 == 0) format += flag;
    int nStars = 0;
    // Filled in the order the formatter reads them: the width first, then the precision. With only
    // one star, that value stands in aStar[0].
    int aStar[2] = {0, 0};
    // Returns digits for a width or precision: 2^31 - 1, a number beyond it, a single digit, or,
    // half the time, something from 0 to 699.
    auto number = [&rng]() -> std::u16string {
      switch (rng() % 6) {
        case 0: return u"2147483647";
        case 1: return u"99999999999";
        case 2: return std::u16string(1, static_cast<char16_t>(u'0' + rng() % 10));
        default: {
          std::string d = std::to_string(rng() % 700);
          return std::u16string(d.begin(), d.end());
        }
      }
    };
    const unsigned nWidth = rng() % 3;
    if (nWidth == 1) format += number();
    if (nWidth == 2) { format += u'*'; aStar[nStars++] = stars[rng() % 9]; }
    const unsigned nPrecision = rng() % 4;
    if (nPrecision == 1) format += u"." + number();
    if (nPrecision == 2) { format += u".*"; aStar[nStars++] = stars[rng() % 9]; }
    // A point without digits is a form of its own and is tried too.
    if (nPrecision == 3) format += u'.';
    const char16_t *pszPrefix = prefixes[rng() % 16];
    format += pszPrefix;
    // The - 1 leaves out the array's terminator, which would end the format early.
    char16_t conv = convs[rng() % (sizeof convs / sizeof convs[0] - 1)];
    // Behind "F" or "N" a '%' would begin the next conversion.
    if (conv == u'%' && (pszPrefix[0] == u'F' || pszPrefix[0] == u'N')) conv = u'y';
    format += conv;
    // "F" and "N" are prefixes in front of a conversion letter: keep a literal
    // behind them from being read as one.
    const std::u16string tail = literals[rng() % 7];
    if (!(conv == u'F' || conv == u'N' || pszPrefix[0] == u'F' || pszPrefix[0] == u'N') || tail.empty() ||
        std::u16string(u"sSpncCdiouxX").find(tail[0]) == std::u16string::npos)
      format += tail;
    const std::u16string head = format;
    // Puts the star values in front of the argument; a missing or extra one would shift everything
    // the formatter reads.
    auto call = [&](auto arg) {
      if (nStars == 0) CheckEstimate(head, arg);
      else if (nStars == 1) CheckEstimate(head, aStar[0], arg);
      else CheckEstimate(head, aStar[0], aStar[1], arg);
    };
    // Pass exactly the type the formatter reads: the prefix decides between
    // 32 and 64 bits and between wide and 8-bit texts; "F" and "N" are prefixes
    // only in front of a conversion letter, "%F" alone is a double.
    const std::u16string prefix = pszPrefix;
    const bool bLetter = std::u16string(u"sSpncCdiouxX").find(conv) != std::u16string::npos;
    char16_t kind = conv;
    // With "%Fe" the F is itself the conversion and the e is literal text, so a double has to be
    // passed whatever conv is.
    if ((prefix == u"F" || prefix == u"N") && !bLetter) kind = prefix[0];
    // These prefixes make an integer conversion read 64 bits. The others, among them l, L and I32,
    // leave it at 32, so an int is passed.
    const bool b64 = prefix == u"ll" || prefix == u"I" || prefix == u"I64" || prefix == u"j" || prefix == u"z" ||
                     prefix == u"t";
    const long long nValue = static_cast<long long>(static_cast<int64_t>(rng()) << (rng() % 33)) * (rng() % 2 ? -1 : 1);
    switch (kind) {
      case u'd': case u'i': case u'o': case u'u': case u'x': case u'X':
        if (b64) call(nValue);
        else call(static_cast<int>(nValue));
        break;
      case u'p': case u'n': call(static_cast<void *>(&nWritten)); break;
      case u'c': case u'C': call(static_cast<int>(rng() % 0x10000)); break;
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
        call(doubles[rng() % 9]);
        break;
      case u's': case u'S': {
        // s is wide unless the prefix is h; S is narrow unless the prefix is l or w.
        const bool bNarrow = conv == u's' ? prefix == u"h" : !(prefix == u"l" || prefix == u"w");
        if (bNarrow) call(narrowTexts[rng() % 4]);
        else call(texts[rng() % 4]);
        break;
      }
      default: call(0); break;  // '%', N, unknown characters: nothing is read
    }
    // An ASSERT in CheckEstimate leaves only that function, so the loop has to look for the
    // failure itself.
    if (HasFatalFailure()) return;
  }
  // Its address went to every %n and %p; 0 shows that nothing was stored through it.
  EXPECT_EQ(nWritten, 0);
}

// Host threads format texts at once. Each text ends inside the aligned block
// its last read covers, next to heap blocks just freed: those bytes are read
// but never used, which neither sanitizer may take for a fault.
TEST(WideFormat, ThreadsFormatHeapTextsEndingBesideFreedBlocks) {
  constexpr int kThreads = 4, kTexts = 64;
  // The threads only count their failures; the one check on the count is made after they have
  // ended.
  std::atomic<int> nWrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&nWrong, t] {
      // With the terminator these are 18, 22, 41 and 78 units, none a multiple of 16, so the last
      // block is only partly the text's own.
      for (size_t nLength : {17, 21, 40, 77}) {
        std::vector<char16_t *> texts;
        for (int i = 0; i < kTexts; ++i) {
          char16_t *p = new char16_t[nLength + 1];
          for (size_t u = 0; u < nLength; ++u) p[u] = static_cast<char16_t>(u'a' + t);
          p[nLength] = 0;
          texts.push_back(p);
        }
        // Frees every second text, so that the remaining ones are likely to have freed memory
        // beside them while they are formatted.
        for (int i = 1; i < kTexts; i += 2) delete[] texts[i];
        for (int i = 0; i < kTexts; i += 2) {
          CWideFormatBuffer buffer;
          if (!buffer.bAppendFormat(u"%s", texts[i]) || buffer.nLength() != nLength) ++nWrong;
          delete[] texts[i];
        }
      }
    });
  }
  // Joined before the count is read, and before nWrong, which the threads hold by reference, goes
  // out of scope.
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(nWrong.load(), 0);
}

}  // namespace
}  // namespace rurir::platform
