// Points in time: CPackedDateTime, the host's 8-byte date-time value, and
// CCalendarTime, the broken-down calendar record that parses and prints the
// compact YYYYMMDD / HHMMSSCCC texts. No time zones, no clock reading here.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rurir {

class CTString;

// The system's time record (field order of the platform's own record).
struct CSystemTime {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// Julian rule before 1583, Gregorian from 1583 on (negative years: bit test).
bool bIsLeapYear(int nYear);
bool bIsLeapYearGregorian(int nYear);
// Length of the month under bIsLeapYear; 0 for a month outside 1 to 12.
int nDaysInMonth(int nMonth, int nYear);

// Reads the field of nLength digits at nPos (stopping at a non-digit). When
// the text ends inside the field: with bAllowShort and nPos inside the text,
// the digits present times 10 per missing digit; otherwise 0.
int nParseFieldA(const char *pszText, int nPos, int nLength, bool bAllowShort);
int nParseFieldW(const char16_t *pszText, int nPos, int nLength, bool bAllowShort);

// Month length named by the first six digits of YYYYMM... (missing digits
// '0', month 0 read as 1, Gregorian leap years); -1 for a month above 12.
int nGetDaysInMonthOfText(const char16_t *pszText);

// Host layout: day, month, year, milliseconds since midnight.
struct CPackedDateTime {
  uint8_t m_nDay;
  uint8_t m_nMonth;
  int16_t m_nYear;
  uint32_t m_nMilliseconds;

  void Clear();

  // The checked setters: false (nothing changed) outside their range.
  bool bSetYear(int nYear);
  bool bSetMonth(int nMonth);
  bool bSetDay(int nDay);
  bool bSetHour(int nHour);
  bool bSetMinute(int nMinute);
  bool bSetSecond(int nSecond);
  bool bSetMillisecond(int nMillisecond);
  // Every field is checked first; on failure nothing changes and the answer
  // is false.
  bool bSetFromSystemTime(const CSystemTime &st);

  // Day clamped to the month's length when day, month and year are set.
  int nClampDay();

  // Compact digit texts (exactly 4/2/2 and 2/2/2/3 digits, the low digits of
  // whatever the fields hold). pOut takes the first n digits (n clamped to
  // 0..8 or 0..9) and a terminator, so it needs n + 1 units.
  int nGetDateTextW(char16_t *pOut, int n) const;
  int nGetDateTextA(char *pOut, int n) const;
  int nGetTimeTextA(char *pOut, int n) const;
  int nGetTimeTextW(char16_t *pOut, int n) const;

  // Unchecked: YYYYMMDD / HHMMSS[fff] (short fields scaled as missing '0's).
  void SetDateFromDigits(const char *pszDigits);
  void SetDateFromDigitsW(const char16_t *pszDigits);
  void SetTimeFromDigits(const char *pszDigits);
  void SetTimeFromDigitsW(const char16_t *pszDigits);
  // ISO 8601 date [T or blank time[.fraction of 1 to 7 digits, cut to
  // milliseconds]], else compact digits. The UTF-16 form also takes the
  // full-width dash, colon, point and plus.
  void SetFromIsoText(const char *pszText);
  void SetFromTextW(const char16_t *pszText);

  int nGetHour() const { return static_cast<int>(m_nMilliseconds / 3600000u); }
  int nGetMinute() const { return static_cast<int>(m_nMilliseconds / 60000u % 60u); }
  int nGetSecond() const { return static_cast<int>(m_nMilliseconds / 1000u % 60u); }
  int nGetMillisecond() const { return static_cast<int>(m_nMilliseconds % 1000u); }

  bool operator==(const CPackedDateTime &) const = default;
};
static_assert(sizeof(CPackedDateTime) == 8);
static_assert(alignof(CPackedDateTime) == 4);
static_assert(offsetof(CPackedDateTime, m_nDay) == 0 && offsetof(CPackedDateTime, m_nMonth) == 1 &&
              offsetof(CPackedDateTime, m_nYear) == 2 && offsetof(CPackedDateTime, m_nMilliseconds) == 4);

// The runtime's broken-down time (year since 1900, month 0 to 11) plus
// milliseconds.
class CCalendarTime {
 public:
  CCalendarTime() { Reset(); }
  virtual ~CCalendarTime() = default;

  // Year 0, January 1st, 00:00:00.000; day of week and of year -1.
  void Reset();
  // 1900-01-01 00:00:00.000, day of week, day of year and daylight flag -1.
  int nSetDefault(int, int, int, int, int, int, int);

  bool bGetSystemTime(CSystemTime &st) const;
  // Answers bSetFromSystemTime's result (false leaves out unchanged).
  bool ToPackedDateTime(CPackedDateTime &out) const;

  // Partial YYYYMMDD[[ ]HHMMSSCCC], missing digits read as '0'.
  bool bParseDateTime(const char16_t *pszText);
  // Partial HHMMSSCCC; only the fields the text reaches change.
  bool bParseTime(const char16_t *pszText);
  // The first instant after every date-time (or time of day) whose compact
  // text begins with the digits; false when there is none or the text is not
  // 1 to 17 (9) digits. Longer texts are cut.
  bool bSetAfterDatePrefix(const char16_t *pszDigits);
  bool bSetAfterTimePrefix(const char16_t *pszDigits);

  bool bIsValid() const;

  // strftime in the C locale (at most 255 characters, else empty).
  void Format(const char16_t *pszFormat, CTString &out) const;
  // YYYYMMDD, YYYYMMDDHHMMSSCCC and HHMMSSCCC: each field at least that
  // wide (a year below 1000 too), none cut; a negative field gets a '-'.
  void GetDateText(CTString &out) const;
  void GetDateTimeText(CTString &out) const;
  void GetTimeText(CTString &out) const;

  int m_nSecond = 0;
  int m_nMinute = 0;
  int m_nHour = 0;
  int m_nDay = 1;
  int m_nMonth = 0;        // 0 to 11
  int m_nYear = -1900;     // year - 1900
  int m_nDayOfWeek = -1;
  int m_nDayOfYear = -1;
  int m_nDaylight = 0;
  int m_nMilliseconds = 0;
};

}  // namespace rurir
