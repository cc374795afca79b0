// CFixedDecimal80: parsing, shortest text, double conversions and sort keys,
// at the limits of the 80-bit range. Not the per-type value class.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "foundation/FixedDecimal.h"
#include "support/TempLocale.h"

namespace rurir {
namespace {

using testing::CDecimalCommaLocale;

// Checks an 80-bit two's complement count of millionths, held in five 16-bit words with the lowest
// first. Expected values are built from raw words or from a 64-bit count, so tests also reach
// patterns that no text parses to, and results come back through TextOf as narrow strings. Tests
// of refusal start from a known non-zero value, because a null result must leave the target as it
// was. The others pin carries in negation, the last digit before the limit, and a byte order that
// memcmp can sort.
std::string Narrow(const char16_t *p) {
  std::string s;
  // Keeps the low byte of each unit, enough for digits, sign and point. A full-width minus,
  // U+FF0D, becomes 0x0D, which touches only a trace label.
  for (; *p; ++p) s += static_cast<char>(*p);
  return s;
}

std::string TextOf(const CFixedDecimal80 &value) {
  char16_t aText[CFixedDecimal80::kTextUnits];
  return Narrow(value.pszToText(aText));
}

// Lowest word first: FromWords(0, 1, 0, 0, 0) is 65536 millionths, or 0.065536. The sign is the
// top bit of w4.
CFixedDecimal80 FromWords(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4) {
  CFixedDecimal80 v;
  v.m_anWords[0] = w0;
  v.m_anWords[1] = w1;
  v.m_anWords[2] = w2;
  v.m_anWords[3] = w3;
  v.m_anWords[4] = w4;
  return v;
}

// n as a signed 64-bit number, sign-extended into the top word.
CFixedDecimal80 FromInt64(int64_t n) {
  uint64_t u = static_cast<uint64_t>(n);
  // Without this extension -1 would read as 2^64 - 1, a large positive value.
  uint16_t wTop = n < 0 ? 0xFFFF : 0;
  return FromWords(static_cast<uint16_t>(u), static_cast<uint16_t>(u >> 16),
                   static_cast<uint16_t>(u >> 32), static_cast<uint16_t>(u >> 48), wTop);
}

// 2^79 - 1 millionths.
const CFixedDecimal80 kMax = FromWords(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF);
// -2^79, one step further from zero than kMax, so it has no positive counterpart and its text is
// refused by pParse.
const CFixedDecimal80 kMin = FromWords(0, 0, 0, 0, 0x8000);

TEST(FixedDecimal, LayoutIsTenBytesOfLittleEndianWords) {
  EXPECT_EQ(sizeof(CFixedDecimal80), 10u);
  CFixedDecimal80 v;
  ASSERT_NE(v.pParse(u"0.065536"), nullptr);  // n = 65536
  EXPECT_EQ(v, FromWords(0, 1, 0, 0, 0));
}

struct ParseCase {
  const char16_t *pszText;
  const char *pszExpected;  // null: overflow
};

TEST(FixedDecimal, ParseTakesSignDigitsAndSixDecimalsOrFailsOnOverflow) {
  const ParseCase aCases[] = {
      {u"12.3456789", "12.345678"},        // seventh decimal dropped, no rounding
      {u"12.9999999", "12.999999"},
      {u"\xFF0D" u"1.5", "-1.5"},          // full-width minus
      {u"\xFF0B" u"2", "2"},               // full-width plus
      {u"-2.5", "-2.5"},
      {u"+7", "7"},
      {u"   -0.000001", "-0.000001"},      // leading blanks
      {u"604462909807314587.353087", "604462909807314587.353087"},
      {u"-604462909807314587.353087", "-604462909807314587.353087"},
      {u"604462909807314587.353088", nullptr},
      {u"-604462909807314587.353088", nullptr},  // positive magnitude first
      {u"604462909807314588", nullptr},    // fits as digits, not times 10^6
      {u"604462909807314587", "604462909807314587"},
      {u"1000000000000000000000000000000", nullptr},
      {u"abc", "0"},
      {u"", "0"},
      {u"-", "0"},
      {u"1.5xyz", "1.5"},
      {u"1.", "1"},
      {u"1.x5", "1"},
      {u".5", "0.5"},
      {u"0.5", "0.5"},
      {u"100", "100"},
      {u"007.250", "7.25"},
      {u"+ 3", "0"},                       // blanks only before the sign
      {u"3 4", "3"},
      {u"1.2.3", "1.2"},
      {u"0.0000009", "0"},
  };
  for (const ParseCase &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszText));
    // A non-zero start tells the two outcomes apart: "abc" must overwrite it with 0, an overflow
    // must leave it.
    CFixedDecimal80 v = FromInt64(424242);
    CFixedDecimal80 *p = v.pParse(c.pszText);
    if (!c.pszExpected) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(v, FromInt64(424242)) << "a failed parse changes nothing";
    } else {
      EXPECT_EQ(p, &v);
      EXPECT_EQ(TextOf(v), c.pszExpected);
    }
  }
  CFixedDecimal80 v = FromInt64(5);
  EXPECT_EQ(v.pParse(nullptr), &v);
  EXPECT_TRUE(v.bIsZero());
}

TEST(FixedDecimal, LimitsParseToTheirWords) {
  CFixedDecimal80 v;
  ASSERT_NE(v.pParse(u"604462909807314587.353087"), nullptr);
  EXPECT_EQ(v, kMax);
  ASSERT_NE(v.pParse(u"-604462909807314587.353087"), nullptr);
  // Inverting kMax gives 0, 0, 0, 0, 0x8000 and adding one sets the lowest word to 1. That is one
  // above kMin, the lowest value text can reach.
  CFixedDecimal80 expected = kMax;
  expected.Negate();
  EXPECT_EQ(v, expected);
  EXPECT_EQ(v, FromWords(1, 0, 0, 0, 0x8000));
}

TEST(FixedDecimal, TextIsShortestWithoutTrailingZeros) {
  struct {
    CFixedDecimal80 value;
    const char *pszText;
  } aCases[] = {
      {FromInt64(1500000), "1.5"},
      {FromInt64(5), "0.000005"},
      {FromInt64(0), "0"},
      {FromInt64(-2500000), "-2.5"},
      {FromInt64(-5), "-0.000005"},
      {FromInt64(500000), "0.5"},
      {FromInt64(100000000), "100"},
      {FromInt64(1000001), "1.000001"},
      {FromInt64(10), "0.00001"},
      {kMax, "604462909807314587.353087"},
      {kMin, "-604462909807314587.353088"},  // 26 characters, the longest
  };
  for (const auto &c : aCases) EXPECT_EQ(TextOf(c.value), c.pszText);
  char16_t aText[CFixedDecimal80::kTextUnits];
  // One sign, 18 digits, the point and six decimals make 26; the terminator comes on top.
  EXPECT_EQ(std::char_traits<char16_t>::length(kMin.pszToText(aText)), 26u);
}

TEST(FixedDecimal, NegateIsTwosComplementWithCarry) {
  CFixedDecimal80 v = FromInt64(1);
  EXPECT_EQ(v.nNegate(), 1);
  EXPECT_EQ(v, FromWords(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF));
  EXPECT_EQ(v.nNegate(), 0);
  EXPECT_EQ(v, FromInt64(1));
  // Zero inverts to all ones, and adding one carries out of all five words; that last carry must
  // be dropped.
  CFixedDecimal80 zero;
  zero.Negate();
  EXPECT_TRUE(zero.bIsZero());
  CFixedDecimal80 carry = FromWords(0, 0, 1, 0, 0);  // carry runs through two words
  carry.Negate();
  EXPECT_EQ(carry, FromWords(0, 0, 0xFFFF, 0xFFFF, 0xFFFF));
  // Inverted, kMin is kMax, and adding one leads back to kMin. Code that negates to get a
  // magnitude must expect a value that is still negative.
  CFixedDecimal80 min = kMin;
  min.Negate();
  EXPECT_EQ(min, kMin);
}

TEST(FixedDecimal, MulAddDigitRefusesOverflowAndKeepsTheValue) {
  CFixedDecimal80 v = FromInt64(12);
  EXPECT_TRUE(v.bMulAddDigit(u'3'));
  EXPECT_EQ(v, FromInt64(123));
  EXPECT_FALSE(v.bMulAddDigit(u'x'));
  EXPECT_EQ(v, FromInt64(123));
  // (2^79 - 1) / 10 = 60446290980731458735308, remainder 7.
  CFixedDecimal80 w;
  ASSERT_NE(w.pParse(u"60446290980731458.735308"), nullptr);
  CFixedDecimal80 before = w;
  // Ten times w is 604462909807314587353080, which still fits. Only adding 8 reaches 2^79, so the
  // limit must be checked after the addition as well.
  EXPECT_FALSE(w.bMulAddDigit(u'8')) << "would set the sign bit";
  EXPECT_EQ(w, before);
  EXPECT_TRUE(w.bMulAddDigit(u'7'));
  EXPECT_EQ(w, kMax);
  // 0x7000 times 10 is 0x46000. The low 16 bits, 0x6000, have a clear sign bit, so a test of the
  // sign alone would miss this overflow.
  CFixedDecimal80 big = FromWords(0, 0, 0, 0, 0x7000);
  EXPECT_FALSE(big.bMulAddDigit(u'0')) << "carry out of the top word";
}

TEST(FixedDecimal, SetDoubleRoundsToSixDecimalsAndRefusesWhatDoesNotFit) {
  // 1e-7 is a tenth of a millionth and rounds to 0. The negative case prints no minus, as the
  // integer has no negative zero.
  struct {
    double d;
    const char *pszText;  // null: does not fit
  } aCases[] = {
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {1e-7, "0"},
      {-1e-7, "0"},
      {0.0000015, "0.000002"},  // the binary value lies just above the half
      {-0.0, "0"},
      {6e17, "600000000000000000"},
      {-6e17, "-600000000000000000"},
      // The doubles on either side of the limits (128 apart up here).
      {604462909807314560.0, "604462909807314560"},
      {-604462909807314560.0, "-604462909807314560"},
      {604462909807314688.0, nullptr},
      {-604462909807314688.0, nullptr},
      {1e18, nullptr},
      {-1e18, nullptr},
      {1e300, nullptr},
      {std::numeric_limits<double>::max(), nullptr},
      {std::numeric_limits<double>::denorm_min(), "0"},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.d);
    CFixedDecimal80 v = FromInt64(77);
    CFixedDecimal80 *p = v.pSetDouble(c.d);
    if (c.pszText) {
      EXPECT_EQ(p, &v);
      EXPECT_EQ(TextOf(v), c.pszText);
    } else {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(v, FromInt64(77));
    }
  }
}

TEST(FixedDecimal, SetDoubleRefusesNanAndInfinity) {
  // A check of the form d > limit is false for NaN, so NaN needs its own case beside the
  // infinities.
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    CFixedDecimal80 v = FromInt64(3000000);
    EXPECT_EQ(v.pSetDouble(d), nullptr);
    EXPECT_EQ(v, FromInt64(3000000));
  }
}

TEST(FixedDecimal, DoubleRoundTripsThroughText) {
  const char16_t *apszTexts[] = {u"1.5", u"-2.5", u"12.345678", u"0.000001", u"-0.000005",
                                 u"123456789.123456", u"0"};
  for (const char16_t *pszText : apszTexts) {
    CFixedDecimal80 v;
    ASSERT_NE(v.pParse(pszText), nullptr);
    std::string s = Narrow(pszText);
    // Compared without tolerance: the result must be the very double that the decimal text rounds
    // to. std::stod follows the C locale, so this relies on a decimal point being in force.
    EXPECT_EQ(v.dGetDouble(), std::stod(s)) << s;
  }
  // Doubles are 128 apart here, so the literal rounds to 604462909807314560.
  EXPECT_EQ(kMax.dGetDouble(), 604462909807314587.353087);
  EXPECT_EQ(kMin.dGetDouble(), -604462909807314587.353088);
}

TEST(FixedDecimal, DoubleIgnoresTheProcessLocale) {
  CDecimalCommaLocale locale;
  if (!locale.bActive()) GTEST_SKIP() << "no locale with a decimal comma, none could be built";
  char aCheck[16];
  std::snprintf(aCheck, sizeof aCheck, "%.2f", 2.75);
  // Proves the locale is really in force; otherwise the checks below would pass without testing
  // anything.
  ASSERT_STREQ(aCheck, "2,75") << "the process locale writes a decimal comma";
  struct {
    double d;
    const char *pszText;
  } aCases[] = {{2.75, "2.75"}, {-0.5, "-0.5"}, {1234567.125, "1234567.125"}, {0.000001, "0.000001"}};
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszText);
    CFixedDecimal80 v;
    ASSERT_NE(v.pSetDouble(c.d), nullptr);
    EXPECT_EQ(TextOf(v), c.pszText);
    // 0.000001 has no exact binary form, so equality also demands correct rounding on the way
    // back.
    EXPECT_EQ(v.dGetDouble(), c.d);
  }
  CFixedDecimal80 v;
  ASSERT_NE(v.pParse(u"1,5"), nullptr);
  EXPECT_EQ(TextOf(v), "1") << "a comma is no decimal point here";
}

TEST(FixedDecimal, SortKeysCompareInNumericOrder) {
  const char16_t *apszOrdered[] = {u"-604462909807314587.353087", u"-1000.5", u"-1", u"-0.000001",
                                   u"0", u"0.000001", u"1", u"256", u"65536.000001",
                                   u"604462909807314587.353087"};
  // The smallest value is only reachable through its words.
  uint8_t aPrevious[10];
  kMin.GetSortKey(aPrevious);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(aPrevious[i], 0x00);
  for (const char16_t *pszText : apszOrdered) {
    CFixedDecimal80 v;
    ASSERT_NE(v.pParse(pszText), nullptr);
    uint8_t aKey[10];
    v.GetSortKey(aKey);
    // Strictly less, so neighbours may not share a key. From the low end, 1 is stored as 40 42 0F
    // and 256 as 00 40 42 0F; keys in that order would put 256 first.
    EXPECT_LT(std::memcmp(aPrevious, aKey, 10), 0) << Narrow(pszText);
    std::memcpy(aPrevious, aKey, 10);
  }
}

TEST(FixedDecimal, SortKeyBytesAreBigEndianWithTheTopBitInverted) {
  // Ten different bytes, so any swap shows. Only the top one changes: 0x0A with its high bit
  // inverted is 0x8A.
  CFixedDecimal80 v = FromWords(0x0201, 0x0403, 0x0605, 0x0807, 0x0A09);
  uint8_t aKey[10];
  v.GetSortKey(aKey);
  const uint8_t aExpected[10] = {0x8A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(aKey, aExpected, 10), 0);
  // All bits are set, so the key starts with 7F, just below the key of zero, which starts with 80.
  CFixedDecimal80 minusOne = FromInt64(-1);
  minusOne.GetSortKey(aKey);
  EXPECT_EQ(aKey[0], 0x7F);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(aKey[i], 0xFF);
}

}  // namespace
}  // namespace rurir
