// CPackedDateTime and CCalendarTime: checked setters and clamping, leap-year
// rules, compact digit texts, ISO and digit parsing, the prefix upper bounds
// and stamps. Not the per-type value classes that hold these values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/DateTime.h"
#include "foundation/TString.h"
#include "support/TempLocale.h"

namespace rurir {
namespace {

using testing::CDecimalCommaLocale;

// Keeps the low byte of each unit, which is exact for ASCII alone: U+FF0D would become 0x0D. Tests
// with other characters therefore compare UTF-16 strings and use this just for messages. The
// pointer must not be null.
std::string Narrow(const char16_t *p) {
  std::string s;
  for (; *p; ++p) s += static_cast<char>(*p);
  return s;
}

// Fills the fields directly and not through the setters, so tests can build values the setters
// refuse, such as month 13, day 99 or year -1.
CPackedDateTime Packed(int nYear, int nMonth, int nDay, uint32_t nMs = 0) {
  CPackedDateTime v;
  v.m_nYear = static_cast<int16_t>(nYear);
  v.m_nMonth = static_cast<uint8_t>(nMonth);
  v.m_nDay = static_cast<uint8_t>(nDay);
  v.m_nMilliseconds = nMs;
  return v;
}

// Milliseconds since midnight: 13:45:10.005 is ((13 * 60 + 45) * 60 + 10) * 1000 + 5 = 49510005.
// Nothing is limited, so Ms(25, 0, 0, 0) gives 90000000, more than a day.
uint32_t Ms(int h, int m, int s, int ms) {
  return static_cast<uint32_t>(((h * 60 + m) * 60 + s) * 1000 + ms);
}

// "YYYY-MM-DD HH:MM:SS.mmm" of a calendar record, from its fields.
std::string Stamp(const CCalendarTime &t) {
  char a[64];
  // The record counts years from 1900 and months from 0, as std::tm does. With fields in range the
  // text has 23 characters, the date in the first 10 and the time from position 11, which other
  // tests rely on when they cut it.
  std::snprintf(a, sizeof a, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.m_nYear + 1900, t.m_nMonth + 1,
                t.m_nDay, t.m_nHour, t.m_nMinute, t.m_nSecond, t.m_nMilliseconds);
  return a;
}

// ---------------------------------------------------------------------------
// CPackedDateTime

TEST(PackedDateTime, HostLayoutIsDayMonthYearMilliseconds) {
  CPackedDateTime v = Packed(2024, 2, 29, Ms(13, 45, 10, 5));
  uint8_t a[8];
  // The copies below take exactly 8 bytes, so padding or a wider field must stop the build.
  static_assert(sizeof v == 8);
  std::memcpy(a, &v, 8);
  const uint32_t nMs = Ms(13, 45, 10, 5);
  // The numbers are stored low byte first: 2024 is 0x07E8 and gives E8 07, and 49510005 is
  // 0x02F37675 and gives 75 76 F3 02. The expected bytes hold on a little-endian host.
  const uint8_t aExpected[8] = {29, 2, 0xE8, 0x07, static_cast<uint8_t>(nMs), static_cast<uint8_t>(nMs >> 8),
                                static_cast<uint8_t>(nMs >> 16), static_cast<uint8_t>(nMs >> 24)};
  EXPECT_EQ(std::memcmp(a, aExpected, 8), 0);
  v.Clear();
  std::memcpy(a, &v, 8);
  for (uint8_t b : a) EXPECT_EQ(b, 0);
}

TEST(PackedDateTime, LeapYearsJulianBefore1583GregorianAfter) {
  // 1500 and 1100 divide by 4 and by 100 but not by 400, so the two rules part there: leap by the
  // Julian rule, common by the Gregorian one. From 1584 on the columns agree. The negative years
  // make sure that the remainder of a negative number is handled: -4 is a leap year, -1 is not.
  struct {
    int nYear;
    bool bPacked, bGregorian;
  } aCases[] = {{1500, true, false}, {1100, true, false}, {1580, true, true},  {1582, false, false},
                {1584, true, true},  {1600, true, true},  {1700, false, false}, {1900, false, false},
                {2000, true, true},  {2023, false, false}, {2024, true, true},  {0, true, true},
                {-4, true, true},    {-1, false, false}};
  for (const auto &c : aCases) {
    EXPECT_EQ(bIsLeapYear(c.nYear), c.bPacked) << c.nYear;
    EXPECT_EQ(bIsLeapYearGregorian(c.nYear), c.bGregorian) << c.nYear;
  }
  // The month length follows the rule with the Julian years, hence 29 days for February 1500. A
  // month that does not exist has 0 days.
  EXPECT_EQ(nDaysInMonth(2, 1500), 29);
  EXPECT_EQ(nDaysInMonth(2, 1700), 28);
  EXPECT_EQ(nDaysInMonth(4, 2024), 30);
  EXPECT_EQ(nDaysInMonth(13, 2024), 0);
}

TEST(PackedDateTime, DateSettersClampTheDayToTheMonth) {
  CPackedDateTime v = Packed(2024, 4, 1);
  EXPECT_TRUE(v.bSetDay(31));
  EXPECT_EQ(v, Packed(2024, 4, 30));

  // The new month is accepted and the day gives way, down to the length that February has in the
  // year already stored.
  v = Packed(2023, 3, 31);
  EXPECT_TRUE(v.bSetMonth(2));
  EXPECT_EQ(v, Packed(2023, 2, 28));
  v = Packed(2024, 3, 31);
  EXPECT_TRUE(v.bSetMonth(2));
  EXPECT_EQ(v, Packed(2024, 2, 29));
  v = Packed(1500, 3, 31);  // Julian leap year
  EXPECT_TRUE(v.bSetMonth(2));
  EXPECT_EQ(v, Packed(1500, 2, 29));

  // A change of year can shorten the month as well, so this setter has to clamp too.
  v = Packed(2024, 2, 29);
  EXPECT_TRUE(v.bSetYear(2023));
  EXPECT_EQ(v, Packed(2023, 2, 28));

  // No clamping while a part of the date is still 0.
  v.Clear();
  EXPECT_TRUE(v.bSetDay(31));
  EXPECT_TRUE(v.bSetMonth(2));
  // Day 31 outlives the change to February because the year is still 0. Setting the year completes
  // the date, and the day drops to 28 then. This lets the parts be set in any order.
  EXPECT_EQ(v, Packed(0, 2, 31));
  EXPECT_TRUE(v.bSetYear(2023));
  EXPECT_EQ(v, Packed(2023, 2, 28));
}

TEST(PackedDateTime, SettersRefuseValuesOutOfRangeAndChangeNothing) {
  const CPackedDateTime start = Packed(2024, 2, 29, Ms(13, 45, 10, 5));
  // The setters share one signature, so a pointer to member can drive them from one table. The
  // values lie just outside each range, and the parameter is an int, so -1 arrives as -1 and is
  // not wrapped into a large number.
  struct {
    const char *pszName;
    bool (CPackedDateTime::*pSetter)(int);
    int nValue;
  } aCases[] = {{"year 0", &CPackedDateTime::bSetYear, 0},
                {"year 10000", &CPackedDateTime::bSetYear, 10000},
                {"year -1", &CPackedDateTime::bSetYear, -1},
                {"month 0", &CPackedDateTime::bSetMonth, 0},
                {"month 13", &CPackedDateTime::bSetMonth, 13},
                {"day 0", &CPackedDateTime::bSetDay, 0},
                {"day 32", &CPackedDateTime::bSetDay, 32},
                {"hour 24", &CPackedDateTime::bSetHour, 24},
                {"hour -1", &CPackedDateTime::bSetHour, -1},
                {"minute 60", &CPackedDateTime::bSetMinute, 60},
                {"second 60", &CPackedDateTime::bSetSecond, 60},
                {"millisecond 1000", &CPackedDateTime::bSetMillisecond, 1000},
                {"millisecond -1", &CPackedDateTime::bSetMillisecond, -1}};
  for (const auto &c : aCases) {
    CPackedDateTime v = start;
    EXPECT_FALSE((v.*c.pSetter)(c.nValue)) << c.pszName;
    // The whole value is compared, so a refused setter that had already clamped the day or touched
    // the time would be noticed.
    EXPECT_EQ(v, start) << c.pszName;
  }
  CPackedDateTime v = start;
  // Both ends of the range are valid, next to the refused 0 and 10000 above.
  EXPECT_TRUE(v.bSetYear(1));
  EXPECT_TRUE(v.bSetYear(9999));
}

TEST(PackedDateTime, TimeSettersReplaceOnlyTheirPart) {
  // The four time parts live in one number, so a setter has to take it apart and put it together
  // again. Hour 7 in place of 13 must leave 45:10.005 as it was.
  CPackedDateTime v = Packed(2024, 2, 29, Ms(13, 45, 10, 5));
  EXPECT_TRUE(v.bSetHour(7));
  EXPECT_EQ(v.m_nMilliseconds, Ms(7, 45, 10, 5));
  EXPECT_TRUE(v.bSetMinute(0));
  EXPECT_EQ(v.m_nMilliseconds, Ms(7, 0, 10, 5));
  EXPECT_TRUE(v.bSetSecond(59));
  EXPECT_EQ(v.m_nMilliseconds, Ms(7, 0, 59, 5));
  EXPECT_TRUE(v.bSetMillisecond(999));
  EXPECT_EQ(v.m_nMilliseconds, Ms(7, 0, 59, 999));
  // The getters take the number apart again, here from 23:00:59.999.
  EXPECT_TRUE(v.bSetHour(23));
  EXPECT_EQ(v.nGetHour(), 23);
  EXPECT_EQ(v.nGetMinute(), 0);
  EXPECT_EQ(v.nGetSecond(), 59);
  EXPECT_EQ(v.nGetMillisecond(), 999);
  EXPECT_EQ(v.m_nYear, 2024);
}

TEST(PackedDateTime, FromSystemTimeSetsEveryField) {
  CPackedDateTime v;
  v.Clear();
  // The third number is the day of the week and the fourth the day of the month, so this is
  // Thursday the 29th and not the 4th.
  CSystemTime st{2024, 2, 4, 29, 13, 45, 10, 5};
  EXPECT_TRUE(v.bSetFromSystemTime(st));
  EXPECT_EQ(v, Packed(2024, 2, 29, Ms(13, 45, 10, 5)));
  // The day of a month that is too short is clamped, as by the setter.
  CSystemTime stFeb{2023, 2, 0, 31, 0, 0, 0, 0};
  EXPECT_TRUE(v.bSetFromSystemTime(stFeb));
  EXPECT_EQ(v, Packed(2023, 2, 28));
}

TEST(PackedDateTime, FromSystemTimeWithABadFieldFailsAndChangesNothing) {
  // Differs from the good time in every field, so storing some fields before the bad one is found
  // would show.
  const CPackedDateTime start = Packed(2020, 6, 15, Ms(1, 2, 3, 4));
  const CSystemTime good{2024, 2, 4, 29, 13, 45, 10, 5};
  struct {
    const char *pszName;
    uint16_t CSystemTime::*pField;
    uint16_t nValue;
  } aCases[] = {{"year 0", &CSystemTime::wYear, 0},           {"year 10000", &CSystemTime::wYear, 10000},
                {"month 0", &CSystemTime::wMonth, 0},         {"month 13", &CSystemTime::wMonth, 13},
                {"day 0", &CSystemTime::wDay, 0},             {"day 32", &CSystemTime::wDay, 32},
                {"hour 24", &CSystemTime::wHour, 24},         {"minute 60", &CSystemTime::wMinute, 60},
                {"second 60", &CSystemTime::wSecond, 60},     {"ms 1000", &CSystemTime::wMilliseconds, 1000}};
  for (const auto &c : aCases) {
    CSystemTime st = good;
    // One field at a time is spoiled while the others stay valid. The last case spoils the
    // milliseconds, where an early store of the date would be easiest to miss.
    st.*c.pField = c.nValue;
    CPackedDateTime v = start;
    EXPECT_FALSE(v.bSetFromSystemTime(st)) << c.pszName;
    EXPECT_EQ(v, start) << c.pszName;
  }
}

TEST(PackedDateTime, DateTextGivesTheFirstNDigits) {
  CPackedDateTime v = Packed(2024, 2, 9);
  // The count is limited at both ends: 0 and less give an empty text, and 20 gives the 8 digits
  // there are, so 9 characters are enough room for any count.
  struct {
    int n;
    const char *psz;
  } aCases[] = {{8, "20240209"}, {6, "202402"}, {4, "2024"}, {1, "2"}, {0, ""}, {-3, ""}, {20, "20240209"}};
  for (const auto &c : aCases) {
    char16_t a[12];
    // The filler would appear in the text if a digit or the terminator were not written.
    std::fill(std::begin(a), std::end(a), u'#');
    EXPECT_EQ(v.nGetDateTextW(a, c.n), 0);
    EXPECT_EQ(Narrow(a), c.psz) << c.n;
  }
}

TEST(PackedDateTime, DigitTextsKeepTheirWidthWhateverTheBytesHold) {
  // Values beyond their width keep their last digits and lose the sign: year 32767 gives 2767,
  // month 255 gives 55, day 200 gives 00, and year -1 gives 0001. The largest time is 1193 hours,
  // 2 minutes, 47 seconds and 295 milliseconds, so it reads 930247295. The fixed width keeps the
  // writers within the small buffers below.
  struct {
    CPackedDateTime v;
    const char *pszDate;
    const char *pszTime;
  } aCases[] = {
      {Packed(2024, 2, 29, Ms(13, 45, 10, 5)), "20240229", "134510005"},
      {Packed(5, 1, 1, 0), "00050101", "000000000"},
      {Packed(-1, 0, 0, 86399999), "00010000", "235959999"},
      {Packed(32767, 255, 200, 4294967295u), "27675500", "930247295"},  // hour 1193
      {Packed(-32768, 99, 31, Ms(100, 0, 0, 0)), "27689931", "000000000"},
  };
  for (const auto &c : aCases) {
    char16_t aDate[9];
    c.v.nGetDateTextW(aDate, 8);
    EXPECT_EQ(Narrow(aDate), c.pszDate);
    // One byte more than the nine digits and the terminator, to notice a write past the end.
    char aTime[11];
    std::memset(aTime, '#', sizeof aTime);
    EXPECT_EQ(c.v.nGetTimeTextA(aTime, 9), 0);
    EXPECT_STREQ(aTime, c.pszTime);
    EXPECT_EQ(aTime[10], '#') << "writes exactly ten bytes";
    char aNarrowDate[10];
    c.v.nGetDateTextA(aNarrowDate, 8);
    EXPECT_STREQ(aNarrowDate, c.pszDate);
    char16_t aWide[11];
    c.v.nGetTimeTextW(aWide, 9);
    EXPECT_EQ(Narrow(aWide), c.pszTime);
  }
  char16_t a[11];
  // A smaller count cuts from the right, so 4 leaves hours and minutes.
  Packed(2024, 2, 29, Ms(13, 45, 10, 5)).nGetTimeTextW(a, 4);
  EXPECT_EQ(Narrow(a), "1345");
}

TEST(PackedDateTime, FieldsReadShortDigitsAsMissingZeros) {
  // The arguments are start, width and whether a short field is filled up. "12" read with width 4
  // is 1200 when filled, as if zeros followed, and 0 when not. A text that is empty, null or ends
  // before the start gives 0.
  EXPECT_EQ(nParseFieldA("12", 0, 4, true), 1200);
  EXPECT_EQ(nParseFieldA("12", 0, 4, false), 0);
  EXPECT_EQ(nParseFieldA("12", 2, 2, true), 0) << "the position lies behind the text";
  EXPECT_EQ(nParseFieldA("", 0, 2, true), 0);
  EXPECT_EQ(nParseFieldA(nullptr, 0, 2, true), 0);
  EXPECT_EQ(nParseFieldA("20240229", 4, 2, false), 2);
  EXPECT_EQ(nParseFieldW(u"20240229", 6, 2, false), 29);
  // One digit is left at position 6, so "2" is filled up to 20; the same rule makes a lone "1" in
  // an hour mean 10.
  EXPECT_EQ(nParseFieldW(u"2024022", 6, 2, true), 20);
}

TEST(PackedDateTime, DigitsAreStoredWithoutChecks) {
  CPackedDateTime v;
  v.Clear();
  // The digits go in as they are, without the range checks and the clamping of the setters.
  v.SetDateFromDigits("20241399");
  EXPECT_EQ(v, Packed(2024, 13, 99));
  v.SetDateFromDigitsW(u"19991231");
  EXPECT_EQ(v, Packed(1999, 12, 31));
  // Parts the text does not reach become 0; they do not keep the 12 and 31 of the date before.
  v.SetDateFromDigits("2024");
  EXPECT_EQ(v, Packed(2024, 0, 0));

  // Short parts are filled with zeros on the right, so "1" is 10 o'clock and a single 5 behind the
  // seconds is 500 milliseconds. "2500" shows that hour 25 is stored as well.
  struct {
    const char *psz;
    uint32_t nMs;
  } aTimes[] = {{"134510", Ms(13, 45, 10, 0)},   {"1345105", Ms(13, 45, 10, 500)},
                {"13451050", Ms(13, 45, 10, 500)}, {"134510005", Ms(13, 45, 10, 5)},
                {"2500", Ms(25, 0, 0, 0)},        {"1", Ms(10, 0, 0, 0)}};
  for (const auto &c : aTimes) {
    v.SetTimeFromDigits(c.psz);
    EXPECT_EQ(v.m_nMilliseconds, c.nMs) << c.psz;
  }
}

TEST(PackedDateTime, IsoTextReadsDateTimeAndFractionElseDigits) {
  // An offset such as +01:00 or -05:00 is accepted but not applied: the hour stays 13. Fractions
  // are read from the left, so .5 is 500 and .12 is 120 milliseconds. A fraction that is not
  // understood costs just the milliseconds, while a broken time costs the whole time of day.
  struct {
    const char *psz;
    CPackedDateTime expected;
  } aCases[] = {
      {"2024-02-29T13:45:10.5Z", Packed(2024, 2, 29, Ms(13, 45, 10, 500))},
      {"2024-02-29", Packed(2024, 2, 29, 0)},
      {"2024-02-29T13:45:10", Packed(2024, 2, 29, Ms(13, 45, 10, 0))},
      {"2024-02-29T13:45:10.12+01:00", Packed(2024, 2, 29, Ms(13, 45, 10, 120))},
      {"2024-02-29T13:45:10.123-05:00", Packed(2024, 2, 29, Ms(13, 45, 10, 123))},
      {"2024-02-29T13:45:10.123", Packed(2024, 2, 29, Ms(13, 45, 10, 123))},
      // Four to seven digits are cut to milliseconds; eight are no fraction.
      {"2024-02-29T13:45:10.1234", Packed(2024, 2, 29, Ms(13, 45, 10, 123))},
      {"2024-02-29 13:45:10.9876543", Packed(2024, 2, 29, Ms(13, 45, 10, 987))},
      {"2024-02-29 13:45:10.12345678", Packed(2024, 2, 29, Ms(13, 45, 10, 0))},
      {"2024-02-29 13:45:10.12x", Packed(2024, 2, 29, Ms(13, 45, 10, 0))},
      {"2024-02-29T13:45:10.", Packed(2024, 2, 29, Ms(13, 45, 10, 0))},
      // A server's blank between date and time.
      {"2024-02-29 13:45:10.250", Packed(2024, 2, 29, Ms(13, 45, 10, 250))},
      {"1999-12-31 23:59:59", Packed(1999, 12, 31, Ms(23, 59, 59, 0))},
      // An ISO date with a tail that is no time keeps the date alone.
      {"2024-02-29X", Packed(2024, 2, 29, 0)},
      {"2024-02-29T13", Packed(2024, 2, 29, 0)},
      {"2024-02-29T13-45-10", Packed(2024, 2, 29, 0)},
      // Compact digits.
      {"20240229134510005", Packed(2024, 2, 29, Ms(13, 45, 10, 5))},
      {"20240229", Packed(2024, 2, 29, 0)},
      {"202402291345", Packed(2024, 2, 29, Ms(13, 45, 0, 0))},
  };
  for (const auto &c : aCases) {
    // Starts from a date and time that match none of the cases, so a part the reader leaves
    // untouched shows. A date alone must set the 12345 milliseconds to 0.
    CPackedDateTime v = Packed(1, 1, 1, 12345);
    v.SetFromIsoText(c.psz);
    EXPECT_EQ(v, c.expected) << c.psz;
  }
}

TEST(PackedDateTime, NarrowDigitWritersStopAtTheirCount) {
  CPackedDateTime v = Packed(2024, 2, 9, Ms(13, 45, 10, 5));
  // The count is applied to both texts, so 9 gives the full time but no more than the 8 digits of
  // the date. With 8 the time ends inside the milliseconds: 005 is cut to 00.
  struct {
    int n;
    const char *pszDate;
    const char *pszTime;
  } aCases[] = {{9, "20240209", "134510005"}, {8, "20240209", "13451000"}, {6, "202402", "134510"},
                {1, "2", "1"},                {0, "", ""},                 {-4, "", ""},
                {40, "20240209", "134510005"}};
  for (const auto &c : aCases) {
    char aDate[12];
    char aTime[12];
    std::memset(aDate, '#', sizeof aDate);
    std::memset(aTime, '#', sizeof aTime);
    EXPECT_EQ(v.nGetDateTextA(aDate, c.n), 0);
    EXPECT_EQ(v.nGetTimeTextA(aTime, c.n), 0);
    EXPECT_STREQ(aDate, c.pszDate) << c.n;
    EXPECT_STREQ(aTime, c.pszTime) << c.n;
    size_t nDate = std::strlen(c.pszDate);
    size_t nTime = std::strlen(c.pszTime);
    // The terminator sits at the text's length, so the next byte must still hold the filler. The
    // longest text has 9 digits, which puts that byte at index 10 of 12.
    EXPECT_EQ(aDate[nDate + 1], '#') << "nothing behind the terminator";
    EXPECT_EQ(aTime[nTime + 1], '#') << "nothing behind the terminator";
  }
}

TEST(PackedDateTime, WideTextReadsIsoWithFullWidthSeparatorsElseDigits) {
  struct {
    const char16_t *psz;
    CPackedDateTime expected;
  } aCases[] = {
      {u"2024-02-29", Packed(2024, 2, 29, 0)},
      {u"2024-02-29T13:45:10", Packed(2024, 2, 29, Ms(13, 45, 10, 0))},
      {u"2024-02-29 13:45:10.5", Packed(2024, 2, 29, Ms(13, 45, 10, 500))},
      {u"2024-02-29 13:45:10.25Z", Packed(2024, 2, 29, Ms(13, 45, 10, 250))},
      {u"2024-02-29 13:45:10.1234567", Packed(2024, 2, 29, Ms(13, 45, 10, 123))},
      {u"2024-02-29 13:45:10.12345678", Packed(2024, 2, 29, Ms(13, 45, 10, 0))},
      {u"2024\uFF0D02\uFF0D29T13\uFF1A45\uFF1A10\uFF0E075\uFF0B09", Packed(2024, 2, 29, Ms(13, 45, 10, 75))},
      {u"2024-02-29T13:45:10\u30021\uFF0D05", Packed(2024, 2, 29, Ms(13, 45, 10, 100))},
      {u"2024-02-29T13:45:10.", Packed(2024, 2, 29, Ms(13, 45, 10, 0))},
      {u"2024-02-29X13:45:10", Packed(2024, 2, 29, 0)},
      {u"2024-02-29T13", Packed(2024, 2, 29, 0)},
      {u"20240229134510005", Packed(2024, 2, 29, Ms(13, 45, 10, 5))},
      {u"2024022913451", Packed(2024, 2, 29, Ms(13, 45, 10, 0))},
      {u"20240229", Packed(2024, 2, 29, 0)},
      {u"", Packed(0, 0, 0, 0)},
  };
  for (const auto &c : aCases) {
    CPackedDateTime v = Packed(1, 1, 1, 12345);
    v.SetFromTextW(c.psz);
    EXPECT_EQ(v, c.expected) << Narrow(c.psz);
  }
  struct {
    const char16_t *psz;
    uint32_t nMs;
  } aTimes[] = {{u"134510", Ms(13, 45, 10, 0)}, {u"1345105", Ms(13, 45, 10, 500)},
                {u"13451050", Ms(13, 45, 10, 500)}, {u"134510005", Ms(13, 45, 10, 5)}, {u"1", Ms(10, 0, 0, 0)}};
  for (const auto &c : aTimes) {
    // The 7 milliseconds must be replaced while the date stays, as digits for a time touch nothing
    // else.
    CPackedDateTime v = Packed(2024, 2, 29, 7);
    v.SetTimeFromDigitsW(c.psz);
    EXPECT_EQ(v, Packed(2024, 2, 29, c.nMs)) << Narrow(c.psz);
  }
}

// ---------------------------------------------------------------------------
// CCalendarTime

TEST(CalendarTime, ResetAndDefault) {
  CCalendarTime t;
  // Years count from 1900, so this is year 0. It marks a fresh record as holding no usable date,
  // which the conversion to a packed value relies on.
  EXPECT_EQ(t.m_nYear, -1900);
  EXPECT_EQ(t.m_nMonth, 0);
  EXPECT_EQ(t.m_nDay, 1);
  EXPECT_EQ(t.m_nHour + t.m_nMinute + t.m_nSecond + t.m_nMilliseconds, 0);
  // -1 stands for a day of the week or year that is not known; 0 would be a real day in both.
  EXPECT_EQ(t.m_nDayOfWeek, -1);
  EXPECT_EQ(t.m_nDayOfYear, -1);
  // The seven arguments leave no trace: the result is the first of January 1900 whatever they are.
  EXPECT_EQ(t.nSetDefault(1, 2, 3, 4, 5, 6, 7), 0);
  EXPECT_EQ(Stamp(t), "1900-01-01 00:00:00.000");
  EXPECT_EQ(t.m_nDaylight, -1);
  EXPECT_EQ(t.m_nDayOfWeek, -1);
}

TEST(CalendarTime, DaysInMonthOfTextUsesTheGregorianRule) {
  // A text without a month, or with month 00, counts as 31 days, while month 13 gives -1. February
  // 1500 has 28 days here and 29 in nDaysInMonth, because this function uses the Gregorian rule
  // for early years too.
  struct {
    const char16_t *psz;
    int n;
  } aCases[] = {{u"202402", 29}, {u"190002", 28}, {u"150002", 28}, {u"200002", 29}, {u"2024", 31},
                {u"202400", 31}, {u"202404", 30}, {u"202413", -1}, {u"", 31},      {u"20241", 31}};
  for (const auto &c : aCases) EXPECT_EQ(nGetDaysInMonthOfText(c.psz), c.n) << Narrow(c.psz);
}

TEST(CalendarTime, ParseDateTimeReadsMissingDigitsAsZeros) {
  // Digits are filled with zeros on the right before a field is read: "202" is 2020 and "20241" is
  // October. A month or day that comes out as 0 becomes 1, since the record starts at the first of
  // January. One blank between date and time is skipped.
  struct {
    const char16_t *psz;
    const char *pszStamp;
  } aCases[] = {
      {u"2024", "2024-01-01 00:00:00.000"},
      {u"202", "2020-01-01 00:00:00.000"},
      {u"202412", "2024-12-01 00:00:00.000"},
      {u"20240", "2024-01-01 00:00:00.000"},
      {u"20241", "2024-10-01 00:00:00.000"},
      {u"20240200", "2024-02-01 00:00:00.000"},
      {u"20240229134510005", "2024-02-29 13:45:10.005"},
      {u"20240229 134510005", "2024-02-29 13:45:10.005"},
      {u"2024022913451", "2024-02-29 13:45:10.000"},
      {u"202402291345101", "2024-02-29 13:45:10.100"},
      {u"", "0000-01-01 00:00:00.000"},
  };
  for (const auto &c : aCases) {
    CCalendarTime t;
    // A value from before the call, which must be gone even when the text ends before the minutes.
    t.m_nMinute = 33;
    EXPECT_TRUE(t.bParseDateTime(c.psz));
    EXPECT_EQ(Stamp(t), c.pszStamp) << Narrow(c.psz);
  }
  CCalendarTime t;
  t.m_nHour = 5;
  // Null counts as an empty text and succeeds, so the record is reset and the hour 5 does not
  // survive.
  EXPECT_TRUE(t.bParseDateTime(nullptr));
  EXPECT_EQ(Stamp(t), "0000-01-01 00:00:00.000");
}

TEST(CalendarTime, ParseTimeChangesOnlyTheFieldsItReaches) {
  CCalendarTime t;
  t.m_nMinute = 30;
  t.m_nSecond = 15;
  t.m_nMilliseconds = 500;
  t.m_nDaylight = 1;
  // Unlike bParseDateTime, this leaves fields behind the end of the text alone: "13" sets the hour
  // and keeps 30 minutes and 15 seconds. The daylight mark goes back to unknown.
  EXPECT_TRUE(t.bParseTime(u"13"));
  EXPECT_EQ(t.m_nHour, 13);
  EXPECT_EQ(t.m_nMinute, 30);
  EXPECT_EQ(t.m_nSecond, 15);
  EXPECT_EQ(t.m_nDaylight, -1);
  // Split as 25, 61, 99 and 9, where the last digit is filled up to 900 milliseconds.
  EXPECT_TRUE(t.bParseTime(u"2561999"));  // no range checks
  EXPECT_EQ(t.m_nHour, 25);
  EXPECT_EQ(t.m_nMinute, 61);
  EXPECT_EQ(t.m_nSecond, 99);
  EXPECT_EQ(t.m_nMilliseconds, 900);
}

// Used by both prefix tests. The date test expects a full stamp here, the time test just the time
// of day.
struct PrefixCase {
  const char16_t *psz;
  const char *pszStamp;  // null: false
};

TEST(CalendarTime, AfterDatePrefixIsTheFirstInstantAfterEveryMatchingStamp) {
  // A prefix covers every stamp that begins with it, and the result is the exclusive end of that
  // range. "2024021" covers the 10th to the 19th, so the 20th follows. "2024022" would run to the
  // 29th, where this February ends, so March follows, while "2024042" still leaves April 30.
  // "202402292" covers hours 20 to 23 and ends with the day. A range that reaches year 10000 has
  // no end and fails.
  const PrefixCase aCases[] = {
      // The examples of the rule.
      {u"2024", "2025-01-01 00:00:00.000"},
      {u"20240", "2024-10-01 00:00:00.000"},
      {u"2024021", "2024-02-20 00:00:00.000"},
      {u"20240229", "2024-03-01 00:00:00.000"},
      {u"202402291", "2024-02-29 20:00:00.000"},
      {u"2024022905", "2024-02-29 06:00:00.000"},
      {u"20240229 05", "2024-02-29 06:00:00.000"},
      {u"9", nullptr},
      {u"9999", nullptr},
      // Year carries.
      {u"2", "3000-01-01 00:00:00.000"},
      {u"2999", "3000-01-01 00:00:00.000"},
      {u"0", "1000-01-01 00:00:00.000"},
      // Months.
      {u"20241", "2025-01-01 00:00:00.000"},
      {u"202409", "2024-10-01 00:00:00.000"},
      {u"202411", "2024-12-01 00:00:00.000"},
      {u"202412", "2025-01-01 00:00:00.000"},
      {u"202400", "2024-01-01 00:00:00.000"},
      // Days against the month's length (Gregorian rule here).
      {u"20231231", "2024-01-01 00:00:00.000"},
      {u"20230228", "2023-03-01 00:00:00.000"},
      {u"20240228", "2024-02-29 00:00:00.000"},
      {u"2023022", "2023-03-01 00:00:00.000"},
      {u"2024022", "2024-03-01 00:00:00.000"},
      {u"2024042", "2024-04-30 00:00:00.000"},
      {u"2024010", "2024-01-10 00:00:00.000"},
      {u"15000228", "1500-03-01 00:00:00.000"},
      {u"16000228", "1600-02-29 00:00:00.000"},
      {u"99991231", nullptr},
      // Hours, minutes, seconds, milliseconds.
      {u"202402292", "2024-03-01 00:00:00.000"},
      {u"2024022923", "2024-03-01 00:00:00.000"},
      {u"2024022919", "2024-02-29 20:00:00.000"},
      {u"202402291359", "2024-02-29 14:00:00.000"},
      {u"2024022913455", "2024-02-29 13:46:00.000"},
      {u"20240229134510", "2024-02-29 13:45:11.000"},
      {u"20240229135959999", "2024-02-29 14:00:00.000"},
      {u"20240229134510005", "2024-02-29 13:45:10.006"},
      // Cut to 17 digits.
      {u"202402291234567890", "2024-02-29 12:34:56.790"},
      // Not digits.
      {u"", nullptr},
      {u"2024a", nullptr},
      {u"20240229  05", nullptr},
      {u" 2024", nullptr},
  };
  for (const PrefixCase &c : aCases) {
    CCalendarTime t;
    // A known stamp at noon, for two checks: a failed call must leave it as it is, and a
    // successful one must not let its hour slip into the result.
    t.bParseDateTime(u"20000101120000000");
    std::string sBefore = Stamp(t);
    bool b = t.bSetAfterDatePrefix(c.psz);
    if (c.pszStamp) {
      EXPECT_TRUE(b) << Narrow(c.psz);
      EXPECT_EQ(Stamp(t), c.pszStamp) << Narrow(c.psz);
    } else {
      EXPECT_FALSE(b) << Narrow(c.psz);
      EXPECT_EQ(Stamp(t), sBefore) << Narrow(c.psz);
    }
  }
  CCalendarTime t;
  EXPECT_FALSE(t.bSetAfterDatePrefix(nullptr));
}

TEST(CalendarTime, AfterTimePrefixIsTheNextTimeOfTheSameDay) {
  // The rule is that of the date prefixes, within one day: "1" covers hours 10 to 19 and gives
  // 20:00, "123" covers 12:30 to 12:39 and gives 12:40. "2" and "23" run up to midnight, which
  // would be the next day, so they fail. Digits beyond nine are dropped: "1234567890" is read as
  // 12:34:56.789.
  const PrefixCase aCases[] = {
      {u"0", "10:00:00.000"},        {u"09", "10:00:00.000"},      {u"05", "06:00:00.000"},
      {u"1359", "14:00:00.000"},     {u"1", "20:00:00.000"},       {u"19", "20:00:00.000"},
      {u"20", "21:00:00.000"},       {u"22", "23:00:00.000"},      {u"0959", "10:00:00.000"},
      {u"123", "12:40:00.000"},      {u"12345", "12:35:00.000"},   {u"123459", "12:35:00.000"},
      {u"12345678", "12:34:56.790"}, {u"1234567890", "12:34:56.790"},
      {u"2", nullptr},               {u"23", nullptr},             {u"235959999", nullptr},
      {u"", nullptr},                {u"12a", nullptr},
  };
  for (const PrefixCase &c : aCases) {
    CCalendarTime t;
    // Both the date and the time are set beforehand, so the checks can tell that success keeps the
    // date and that failure keeps the time.
    t.bParseDateTime(u"20240229073015500");
    bool b = t.bSetAfterTimePrefix(c.psz);
    std::string sTime = Stamp(t).substr(11);
    if (c.pszStamp) {
      EXPECT_TRUE(b) << Narrow(c.psz);
      EXPECT_EQ(sTime, c.pszStamp) << Narrow(c.psz);
      EXPECT_EQ(Stamp(t).substr(0, 10), "2024-02-29") << "the date stays";
    } else {
      EXPECT_FALSE(b) << Narrow(c.psz);
      EXPECT_EQ(sTime, "07:30:15.500") << Narrow(c.psz);
    }
  }
}

TEST(CalendarTime, ValidityChecksTheRangeOfEveryField) {
  // Apart from the two valid ends of the range, each case spoils one field. Months run from 0 to
  // 11 here. Second 60 is allowed, as std::tm allows it for leap seconds, although the packed
  // value's setter refuses it.
  struct {
    int nSec, nMin, nHour, nDay, nMonth;
    bool bValid;
  } aCases[] = {{0, 0, 0, 1, 0, true},     {60, 59, 23, 31, 11, true}, {61, 0, 0, 1, 0, false},
                {0, 60, 0, 1, 0, false},   {0, 0, 24, 1, 0, false},    {0, 0, 0, 32, 0, false},
                {0, 0, 0, 1, 12, false},   {-1, 0, 0, 1, 0, false},    {0, 0, -1, 1, 0, false},
                {0, 0, 0, 0, 0, false},    {0, 0, 0, 1, -1, false}};
  for (const auto &c : aCases) {
    CCalendarTime t;
    t.m_nSecond = c.nSec;
    t.m_nMinute = c.nMin;
    t.m_nHour = c.nHour;
    t.m_nDay = c.nDay;
    t.m_nMonth = c.nMonth;
    EXPECT_EQ(t.bIsValid(), c.bValid) << c.nSec << " " << c.nMin << " " << c.nHour << " " << c.nDay
                                      << " " << c.nMonth;
  }
}

TEST(CalendarTime, SystemTimeAndPackedValue) {
  CCalendarTime t;
  t.bParseDateTime(u"20240229134510005");
  // Set by hand to a value that can be recognised, to see that the conversion passes the day of
  // the week on.
  t.m_nDayOfWeek = 4;
  CSystemTime st;
  EXPECT_TRUE(t.bGetSystemTime(st));
  EXPECT_EQ(st.wYear, 2024);
  // The calendar record holds month 1 for February; the system time counts from 1, so the
  // conversion has to add one, as it adds 1900 to the year.
  EXPECT_EQ(st.wMonth, 2);
  EXPECT_EQ(st.wDayOfWeek, 4);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wHour, 13);
  EXPECT_EQ(st.wMinute, 45);
  EXPECT_EQ(st.wSecond, 10);
  EXPECT_EQ(st.wMilliseconds, 5);
  CPackedDateTime v;
  v.Clear();
  EXPECT_TRUE(t.ToPackedDateTime(v));
  EXPECT_EQ(v, Packed(2024, 2, 29, Ms(13, 45, 10, 5)));
}

TEST(CalendarTime, ToPackedWithABadFieldFailsAndChangesNothing) {
  const CPackedDateTime start = Packed(2020, 6, 15, Ms(1, 2, 3, 4));
  // The values are in the record's own counting: month 12 is a thirteenth month, year -1900 is
  // year 0, and 8100 is year 10000. 65537 would turn into 1 if it were cut to 16 bits before the
  // range check, so the check has to see the full number.
  struct {
    const char *pszName;
    int CCalendarTime::*pField;
    int nValue;
  } aCases[] = {{"month 12", &CCalendarTime::m_nMonth, 12},     {"year 0", &CCalendarTime::m_nYear, -1900},
                {"year 10000", &CCalendarTime::m_nYear, 8100},  {"year -100000", &CCalendarTime::m_nYear, -100000},
                {"hour 24", &CCalendarTime::m_nHour, 24},       {"ms 1000", &CCalendarTime::m_nMilliseconds, 1000},
                {"ms 65537", &CCalendarTime::m_nMilliseconds, 65537},
                {"day 0", &CCalendarTime::m_nDay, 0}};
  for (const auto &c : aCases) {
    CCalendarTime t;
    t.bParseDateTime(u"20240229134510005");
    t.*c.pField = c.nValue;
    CPackedDateTime v = start;
    EXPECT_FALSE(t.ToPackedDateTime(v)) << c.pszName;
    // The conversion must not write the date before it has found a bad time, and the other way
    // round.
    EXPECT_EQ(v, start) << c.pszName;
  }
  // A fresh record is year 0, which the packed value refuses.
  CCalendarTime fresh;
  CPackedDateTime v = start;
  EXPECT_FALSE(fresh.ToPackedDateTime(v));
}

TEST(CalendarTime, CompactTextsKeepTheirDigitCounts) {
  CCalendarTime t;
  t.bParseDateTime(u"20240229134510005");
  CTString s;
  // The text is the 8 digits of the date followed by the 9 of the time, with nothing between them,
  // so bParseDateTime can read it back.
  t.GetDateTimeText(s);
  EXPECT_EQ(Narrow(s.pszGet()), "20240229134510005");
  t.GetDateText(s);
  EXPECT_EQ(Narrow(s.pszGet()), "20240229");
  t.GetTimeText(s);
  EXPECT_EQ(Narrow(s.pszGet()), "134510005");
  // Years below 1000 keep four digits, so the text stays compact.
  ASSERT_TRUE(t.bSetAfterDatePrefix(u"05"));
  t.GetDateText(s);
  EXPECT_EQ(Narrow(s.pszGet()), "06000101");
}

TEST(CalendarTime, FormatUsesTheCLocale) {
  CCalendarTime t;
  t.bParseDateTime(u"20240229134510005");
  // The format takes both days from the record and does not work them out from the date, so they
  // are set here. The day of the year counts from 0: February 29 is the 60th day, stored as 59 and
  // printed as 060.
  t.m_nDayOfWeek = 4;
  t.m_nDayOfYear = 59;
  CTString s;
  t.Format(u"%Y-%m-%d %H:%M:%S", s);
  EXPECT_EQ(Narrow(s.pszGet()), "2024-02-29 13:45:10");
  t.Format(u"%A %B %j %p", s);
  EXPECT_EQ(Narrow(s.pszGet()), "Thursday February 060 PM");
  // Characters outside ASCII pass through unchanged.
  t.Format(u"\x00E9t\x00E9 \x20AC %d \xD83D\xDE00", s);
  // Compared in UTF-16, since Narrow would cut these characters to a byte. The last one is a
  // surrogate pair, which must come out with both halves in order.
  EXPECT_EQ(std::u16string(s.pszGet()), u"\x00E9t\x00E9 \x20AC 29 \xD83D\xDE00");
}

TEST(CalendarTime, TextsKeepEveryDigitOfAFieldBeyondItsWidth) {
  // The widths are minimums here, unlike in the packed value's writers: hour 123 and 1000
  // milliseconds appear in full. A sign takes up part of the width, so year -5 is -005 and minute
  // -1 is -1. Such texts are longer than 17 digits or hold a sign, and no longer split at fixed
  // positions.
  struct {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond, nMs;
    const char *pszDateTime;
  } aCases[] = {
      {2024, 2, 29, 13, 45, 10, 5, "20240229134510005"},
      {600, 1, 1, 0, 0, 0, 0, "06000101000000000"},
      {1, 12, 31, 23, 59, 59, 999, "00011231235959999"},
      {10000, 1, 1, 0, 0, 0, 0, "100000101000000000"},
      {2024, 2, 29, 123, 0, 0, 1000, "2024022912300001000"},
      {-5, 1, 1, 0, 0, 0, 0, "-0050101000000000"},
      {2024, 0, 0, 0, -1, 0, 0, "2024000000-100000"},
  };
  for (const auto &c : aCases) {
    CCalendarTime t;
    // The table holds calendar years and months, so they are moved to the record's counting. Month
    // 0 becomes -1 and prints as 00 again.
    t.m_nYear = c.nYear - 1900;
    t.m_nMonth = c.nMonth - 1;
    t.m_nDay = c.nDay;
    t.m_nHour = c.nHour;
    t.m_nMinute = c.nMinute;
    t.m_nSecond = c.nSecond;
    t.m_nMilliseconds = c.nMs;
    CTString s;
    t.GetDateTimeText(s);
    EXPECT_EQ(Narrow(s.pszGet()), c.pszDateTime);
    CTString sTime;
    t.GetTimeText(sTime);
    t.GetDateText(s);
    // The date and time texts must join to the combined text even for fields that are too wide,
    // where cutting at position 8 would not find the border.
    EXPECT_EQ(Narrow(s.pszGet()) + Narrow(sTime.pszGet()), c.pszDateTime);
  }
}

TEST(CalendarTime, FormatIgnoresTheProcessLocale) {
  CDecimalCommaLocale locale;
  if (!locale.bActive()) GTEST_SKIP() << "no locale of another language, none could be built";
  std::tm tmCheck{};
  // Day 4 is Thursday, the same day as in the record formatted below.
  tmCheck.tm_wday = 4;
  char aCheck[32];
  ASSERT_GT(std::strftime(aCheck, sizeof aCheck, "%A", &tmCheck), 0u);
  // Makes sure that the process locale really gives other names. If it gave "Thursday" too, the
  // test would pass without proving anything.
  ASSERT_STRNE(aCheck, "Thursday") << "the process locale names the days in its language";
  CCalendarTime t;
  t.bParseDateTime(u"20240229134510005");
  t.m_nDayOfWeek = 4;
  t.m_nDayOfYear = 59;
  CTString s;
  // %x and %X depend on the locale as well, in the order of the date parts and in the separators,
  // so they are checked along with the names.
  t.Format(u"%A %B %x %X %p", s);
  EXPECT_EQ(Narrow(s.pszGet()), "Thursday February 02/29/24 13:45:10 PM");
}

TEST(CalendarTime, FormatTooLongOrEmptyGivesEmpty) {
  CCalendarTime t;
  t.bParseDateTime(u"20240229");
  CTString s;
  std::u16string sFormat;
  // The text has to be built up by its formatted length and not by that of the format: each %Y
  // takes two characters and yields four.
  for (int i = 0; i < 63; ++i) sFormat += u"%Y";  // 252 characters
  sFormat += u"abc";                              // 255
  t.Format(sFormat.c_str(), s);
  EXPECT_EQ(std::u16string(s.pszGet()).size(), 255u);
  sFormat += u"d";  // 256: no room for the terminator
  // An old text tells a result that was emptied from one that was never written.
  s.Set(u"old");
  t.Format(sFormat.c_str(), s);
  EXPECT_EQ(std::u16string(s.pszGet()), u"");
  s.Set(u"old");
  t.Format(u"", s);
  EXPECT_EQ(std::u16string(s.pszGet()), u"");
}

}  // namespace
}  // namespace rurir
