// Packed date-time setters and digit texts, calendar-time parsing, prefix
// upper bounds and stamps. Clock reading and time zones are not done here.
#include "foundation/DateTime.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "foundation/ModuleAllocated.h"
#include "foundation/TString.h"
#include "platform/CodePage.h"
#include "platform/Memory.h"

namespace rurir {

namespace {

// Lengths for a common year, indexed by month - 1. Callers answer 29 for a leap February before
// they get here and must keep the month within 1 to 12.
const int kanMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A null text counts as empty, so the parsers built on this take null without a check of their
// own.
template <class Ch>
int nLengthOf(const Ch *pszText) {
  if (!pszText) return 0;
  int n = 0;
  while (pszText[n]) ++n;
  return n;
}

// The shared field reader for both character widths. With "20241", position 4 and length 2, one
// digit is present, so 1 is read and scaled to 10: the prefix means October, not January.
template <class Ch>
int nParseField(const Ch *pszText, int nPos, int nLength, bool bAllowShort) {
  int nTextLength = nLengthOf(pszText);
  if (nTextLength == 0 || nPos < 0 || nLength <= 0) return 0;
  int nPresent = nLength;
  if (nTextLength < nPos + nLength) {
    // A field that starts at or behind the terminator has no digit to scale, so it is 0 even when
    // short fields are allowed.
    if (!bAllowShort || nPos >= nTextLength) return 0;
    nPresent = nTextLength - nPos;
  }
  int nValue = 0;
  int i = 0;
  for (; i < nPresent; ++i) {
    Ch ch = pszText[nPos + i];
    if (ch < '0' || ch > '9') break;
    nValue = nValue * 10 + (ch - '0');
  }
  // The scaling counts from nPresent, not from where the digit loop stopped. A two-digit field cut
  // off by the end of the text, "1", gives 10, while "1x" gives 1.
  for (int j = nPresent; j < nLength; ++j) nValue *= 10;
  return nValue;
}

// The low nCount decimal digits of nValue, most significant first.
template <class Ch>
void WriteDigits(Ch *pOut, uint32_t nValue, int nCount) {
  for (int i = nCount - 1; i >= 0; --i) {
    pOut[i] = static_cast<Ch>('0' + nValue % 10u);
    nValue /= 10u;
  }
}

// The negation is done in unsigned arithmetic because negating the lowest int would overflow.
uint32_t nMagnitude(int nValue) {
  return nValue < 0 ? 0u - static_cast<uint32_t>(nValue) : static_cast<uint32_t>(nValue);
}

// YYYYMMDD into a 9-unit buffer.
template <class Ch>
void BuildDateDigits(Ch *pOut, int nYear, int nMonth, int nDay) {
  // The sign is lost and only the low digits stay: year 12024 is written as 2024 and year -5 as
  // 0005. The fixed widths keep each field at its offset.
  WriteDigits(pOut, nMagnitude(nYear), 4);
  WriteDigits(pOut + 4, nMagnitude(nMonth), 2);
  WriteDigits(pOut + 6, nMagnitude(nDay), 2);
  pOut[8] = 0;
}

// A calendar field as printf's "%0*d" writes it: at least nWidth characters
// and never cut (the record's fields are plain ints, unlike the packed bytes).
char16_t *pAppendField(char16_t *p, long long nValue, int nWidth) {
  // A 64-bit magnitude has at most 20 decimal digits, so 24 units are enough.
  char16_t aDigits[24];
  int n = 0;
  unsigned long long u = nValue < 0 ? 0ull - static_cast<unsigned long long>(nValue)
                                    : static_cast<unsigned long long>(nValue);
  // The body runs at least once so that zero still yields a digit. The digits come out lowest
  // first and are copied back in reverse below.
  do {
    aDigits[n++] = static_cast<char16_t>(u'0' + u % 10u);
    u /= 10u;
  } while (u != 0);
  if (nValue < 0) {
    *p++ = u'-';
    // The sign takes up one place of the width, as in printf: -5 at width 4 becomes "-005".
    --nWidth;
  }
  for (int i = n; i < nWidth; ++i) *p++ = u'0';
  while (n > 0) *p++ = aDigits[--n];
  *p = 0;
  // Points at the terminator, so the next append overwrites it and the fields join into one text.
  return p;
}

// Room for every calendar field at its widest.
constexpr int kCalendarTextUnits = 7 * 21 + 1;

// The fields are widened before the offsets are added, since an int near its maximum would
// overflow. Year field 124, month field 0 and day 5 give "20240105".
char16_t *pAppendCalendarDate(char16_t *p, const CCalendarTime &t) {
  p = pAppendField(p, static_cast<long long>(t.m_nYear) + 1900, 4);
  p = pAppendField(p, static_cast<long long>(t.m_nMonth) + 1, 2);
  return pAppendField(p, t.m_nDay, 2);
}

char16_t *pAppendCalendarTime(char16_t *p, const CCalendarTime &t) {
  p = pAppendField(p, t.m_nHour, 2);
  p = pAppendField(p, t.m_nMinute, 2);
  p = pAppendField(p, t.m_nSecond, 2);
  return pAppendField(p, t.m_nMilliseconds, 3);
}

// Splits milliseconds since midnight: 45296789 becomes "123456789", that is 12:34:56.789. The
// hours are not reduced modulo 24; WriteDigits just keeps their low two digits. pOut needs ten
// units.
void BuildPackedTimeDigits(char16_t *pOut, uint32_t nMs) {
  WriteDigits(pOut, nMs / 3600000u, 2);
  WriteDigits(pOut + 2, nMs / 60000u % 60u, 2);
  WriteDigits(pOut + 4, nMs / 1000u % 60u, 2);
  WriteDigits(pOut + 6, nMs % 1000u, 3);
  pOut[9] = 0;
}

// The first n (clamped to 0..nMax) of the digits and a terminator.
void CopyNarrowDigits(char *pOut, const char16_t *pDigits, int n, int nMax) {
  if (n < 0) n = 0;
  if (n > nMax) n = nMax;
  for (int i = 0; i < n; ++i) pOut[i] = static_cast<char>(pDigits[i]);
  pOut[n] = 0;
}

// Fields the text does not reach count as 0 and a cut one is scaled: "123" is 12 hours and 30
// minutes, 45000000 ms. Ranges are not checked, so "99" gives 99 hours.
template <class Ch>
uint32_t nTimeFromDigits(const Ch *pszDigits) {
  uint32_t nHours = static_cast<uint32_t>(nParseField(pszDigits, 0, 2, true));
  uint32_t nMinutes = static_cast<uint32_t>(nParseField(pszDigits, 2, 2, true));
  uint32_t nSeconds = static_cast<uint32_t>(nParseField(pszDigits, 4, 2, true));
  uint32_t nFraction = static_cast<uint32_t>(nParseField(pszDigits, 6, 3, true));
  return nHours * 3600000u + nMinutes * 60000u + nSeconds * 1000u + nFraction;
}

// The separators of an ISO text; the UTF-16 form also takes the full-width
// forms an East Asian input method types.
bool bIsDash(char ch) { return ch == '-'; }
bool bIsDash(char16_t ch) { return ch == u'-' || ch == u'\uFF0D'; }
bool bIsColon(char ch) { return ch == ':'; }
bool bIsColon(char16_t ch) { return ch == u':' || ch == u'\uFF1A'; }
bool bIsPoint(char ch) { return ch == '.'; }
// Besides the full-width point this accepts U+3002, the ideographic full stop.
bool bIsPoint(char16_t ch) { return ch == u'.' || ch == u'\u3002' || ch == u'\uFF0E'; }
bool bEndsFraction(char ch) { return ch == 0 || ch == '+' || ch == '-' || ch == 'Z'; }
bool bEndsFraction(char16_t ch) { return ch == 0 || ch == u'+' || bIsDash(ch) || ch == u'Z' || ch == u'\uFF0B'; }

// 1 to 7 fraction digits ending the time, cut to milliseconds; any other
// fraction counts as none.
template <class Ch>
uint32_t nFractionMs(const Ch *pszFraction) {
  int nDigits = 0;
  while (nDigits < 8 && pszFraction[nDigits] >= '0' && pszFraction[nDigits] <= '9') ++nDigits;
  // The count above stops at eight, which is enough to know that there are too many digits. The
  // character after the digits must end the fraction, so "12x" yields 0 rather than 120.
  if (nDigits == 0 || nDigits > 7 || !bEndsFraction(pszFraction[nDigits])) return 0;
  uint32_t nMs = 0;
  // Missing places are filled with zeros and surplus digits are cut, not rounded: "5" gives 500
  // and "1239" gives 123.
  for (int i = 0; i < 3; ++i) nMs = nMs * 10u + (i < nDigits ? static_cast<uint32_t>(pszFraction[i] - '0') : 0u);
  return nMs;
}

// ISO date [T or blank time[.fraction]], else compact digits. The fraction
// reading is bounded by the terminator: no read passes it.
template <class Ch>
void SetFromText(CPackedDateTime &v, const Ch *pszText) {
  // Cleared first, so every path that finds no time leaves midnight instead of the previous time
  // of day.
  v.m_nMilliseconds = 0;
  int n = nLengthOf(pszText);
  // The length test comes first because it makes positions 4 and 7 readable.
  if (n > 9 && bIsDash(pszText[4]) && bIsDash(pszText[7])) {
    v.m_nYear = static_cast<int16_t>(nParseField(pszText, 0, 4, true));
    v.m_nMonth = static_cast<uint8_t>(nParseField(pszText, 5, 2, true));
    v.m_nDay = static_cast<uint8_t>(nParseField(pszText, 8, 2, true));
    if (n == 10) return;
    // A 'T' time, or a blank time as a server prints it; any other tail is
    // not a time and leaves the date alone.
    if ((pszText[10] == 'T' || pszText[10] == ' ') && n > 18 && bIsColon(pszText[13]) &&
        bIsColon(pszText[16])) {
      // More than 18 characters means HH:MM:SS is wholly present at positions 11 to 18, so none of
      // these fields is scaled as a short one.
      uint32_t nHours = static_cast<uint32_t>(nParseField(pszText, 11, 2, true));
      uint32_t nMinutes = static_cast<uint32_t>(nParseField(pszText, 14, 2, true));
      uint32_t nSeconds = static_cast<uint32_t>(nParseField(pszText, 17, 2, true));
      // Position 19 is read only when it lies inside the text. "2024-05-06T07:08:09.25" ends up as
      // 25689250 ms, the .25 counting as 250.
      uint32_t nFraction = n > 19 && bIsPoint(pszText[19]) ? nFractionMs(pszText + 20) : 0u;
      v.m_nMilliseconds = nHours * 3600000u + nMinutes * 60000u + nSeconds * 1000u + nFraction;
    }
    return;
  }
  // Four digits reach 9999 at most and two digits 99, so the narrowing casts lose nothing. The
  // values are not checked against the calendar: month 13 is stored as it is.
  v.m_nYear = static_cast<int16_t>(nParseField(pszText, 0, 4, true));
  v.m_nMonth = static_cast<uint8_t>(nParseField(pszText, 4, 2, true));
  v.m_nDay = static_cast<uint8_t>(nParseField(pszText, 6, 2, true));
  if (n > 8) v.m_nMilliseconds = nTimeFromDigits(pszText + 8);
}

// What each position of a compact text is, for the prefix carry rule.
enum class EDigit { kYear, kMonth1, kMonth2, kDay1, kDay2, kHour1, kHour2, kTens, kUnits };

// Eight date digits, two for the hour, tens and units for minute and second, then three free
// millisecond digits. The 17 entries match the most digits bSetAfterDatePrefix collects.
const EDigit kaeDateDigits[17] = {EDigit::kYear,  EDigit::kYear,  EDigit::kYear,   EDigit::kYear,
                                  EDigit::kMonth1, EDigit::kMonth2, EDigit::kDay1,  EDigit::kDay2,
                                  EDigit::kHour1, EDigit::kHour2, EDigit::kTens,   EDigit::kUnits,
                                  EDigit::kTens,  EDigit::kUnits, EDigit::kUnits,  EDigit::kUnits,
                                  EDigit::kUnits};
// A time-only prefix starts at the hour entry, which leaves nine kinds for HHMMSSCCC.
const EDigit *const kpeTimeDigits = kaeDateDigits + 8;

int nDigit(char16_t ch) { return ch - u'0'; }

// Whether the digit at i can be raised by one without leaving its field.
bool bCanRaise(const char16_t *pDigits, int i, EDigit eKind) {
  // The kinds that look at pDigits[i - 1] are second digits of a field, and neither table starts
  // with one, so i is at least 1 there.
  char16_t ch = pDigits[i];
  switch (eKind) {
    case EDigit::kYear:
    case EDigit::kUnits:
      return ch < u'9';
    case EDigit::kMonth1:
      return ch == u'0';  // 0x becomes 1 (October); 1x carries to the year
    case EDigit::kMonth2:
      // "09" cannot become "010", so the 9 is refused and the carry turns the leading 0 into 1,
      // leaving "1" for October onwards. "12" is refused too and ends up carrying into the year.
      return ch < u'9' && nDigit(pDigits[i - 1]) * 10 + nDigit(ch) + 1 <= 12;
    case EDigit::kDay1:
      // The raised tens digit must still start a real day: in February 2024 a 1 may become 2 (20
      // <= 29), but a 2 may not become 3 (30 > 29). The month digits lie to the left and are still
      // intact here. A month above 12 gives -1, which refuses every raise.
      return (nDigit(ch) + 1) * 10 <= nGetDaysInMonthOfText(pDigits);
    case EDigit::kDay2:
      return ch < u'9' && nDigit(pDigits[i - 1]) * 10 + nDigit(ch) + 1 <= nGetDaysInMonthOfText(pDigits);
    case EDigit::kHour1:
      return ch < u'2';
    case EDigit::kHour2:
      // After a leading 2 the hour ends at 23, otherwise its second digit runs to 9.
      if (pDigits[i - 1] == u'2') return ch < u'3';
      return pDigits[i - 1] < u'2' && ch < u'9';
    case EDigit::kTens:
      return ch < u'5';
  }
  return false;
}

// Raises the last digit, carrying leftwards; the digits behind the raised one
// are dropped. Answers the new length, or 0 when the first digit overflows.
int nRaisePrefix(char16_t *pDigits, int n, const EDigit *peKinds) {
  // For "20240229" the 9 and then the 2 of the day cannot be raised and are dropped; the month's 2
  // becomes 3, so the result is "202403" with length 6. That is the shortest prefix of the first
  // instant after the day.
  for (int i = n - 1; i >= 0; --i) {
    if (bCanRaise(pDigits, i, peKinds[i])) {
      ++pDigits[i];
      // Cutting here makes the later parse fill in the lowest values. The write stays in bounds
      // because the buffers have room for the digits and a terminator.
      pDigits[i + 1] = 0;
      return i + 1;
    }
    pDigits[i] = 0;
  }
  // Every digit was at its limit, as in "9999" or the time "23", so no later value exists.
  return 0;
}

// Copies up to nMax digits (after taking out the blank at nBlankAt, when
// >= 0) into pOut (nMax + 1 units); answers the count, 0 for an empty text
// or one holding a non-digit.
int nCollectDigits(const char16_t *pszText, int nMax, int nBlankAt, char16_t *pOut) {
  // pOut is not written on this path, so callers must test for 0 before they use the buffer.
  if (!pszText) return 0;
  int n = 0;
  // i walks the source and n counts the digits kept, so a skipped blank takes no room. Reading
  // stops at nMax digits, and what follows them is not examined.
  for (int i = 0; pszText[i] && n < nMax; ++i) {
    char16_t ch = pszText[i];
    // Only a blank at exactly this position is dropped; one anywhere else fails the digit test
    // below and rejects the whole text.
    if (i == nBlankAt && ch == u' ') continue;
    if (ch < u'0' || ch > u'9') return 0;
    pOut[n++] = ch;
  }
  pOut[n] = 0;
  return n;
}

}  // namespace

// The bit test finds multiples of 4 for negative years as well. 1500 is a leap year here by the
// Julian rule, 1900 is not and 2000 is.
bool bIsLeapYear(int nYear) {
  if ((nYear & 3) != 0) return false;
  if (nYear < 1583) return true;
  return nYear % 100 != 0 || nYear % 400 == 0;
}

// Applies the Gregorian rule to every year, so it differs from bIsLeapYear for years such as 1500.
// The prefix carry depends on this one, through nGetDaysInMonthOfText.
bool bIsLeapYearGregorian(int nYear) {
  return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

int nDaysInMonth(int nMonth, int nYear) {
  if (nMonth < 1 || nMonth > 12) return 0;
  if (nMonth == 2 && bIsLeapYear(nYear)) return 29;
  return kanMonthLengths[nMonth - 1];
}

int nParseFieldA(const char *pszText, int nPos, int nLength, bool bAllowShort) {
  return nParseField(pszText, nPos, nLength, bAllowShort);
}

int nParseFieldW(const char16_t *pszText, int nPos, int nLength, bool bAllowShort) {
  return nParseField(pszText, nPos, nLength, bAllowShort);
}

int nGetDaysInMonthOfText(const char16_t *pszText) {
  char16_t aDigits[6];
  // Once the end is seen, the remaining positions become '0' without touching the text again, so a
  // short or null text is never read past its end. "20241" is thus taken as month 10.
  bool bEnded = !pszText;
  for (int i = 0; i < 6; ++i) {
    if (!bEnded && !pszText[i]) bEnded = true;
    aDigits[i] = bEnded ? u'0' : pszText[i];
  }
  int nYear = 0;
  for (int i = 0; i < 4; ++i) nYear = nYear * 10 + nDigit(aDigits[i]);
  int nMonth = nDigit(aDigits[4]) * 10 + nDigit(aDigits[5]);
  if (nMonth == 0) nMonth = 1;
  // The characters are not checked to be digits, so the month can come out negative or too large;
  // both must be refused before the table is indexed.
  if (nMonth > 12 || nMonth < 0) return -1;
  if (nMonth == 2 && bIsLeapYearGregorian(nYear)) return 29;
  return kanMonthLengths[nMonth - 1];
}

// ---------------------------------------------------------------------------
// CPackedDateTime

void CPackedDateTime::Clear() {
  m_nDay = 0;
  m_nMonth = 0;
  m_nYear = 0;
  m_nMilliseconds = 0;
}

// Zero in any of the three fields means the date is still incomplete, and the day is left alone
// until the last one is set. This lets the setters run in any order: day 31, month 2, then year
// 2023 ends as day 28.
int CPackedDateTime::nClampDay() {
  if (m_nDay != 0 && m_nMonth != 0 && m_nYear != 0) {
    int nLength = nDaysInMonth(m_nMonth, m_nYear);
    // nDaysInMonth answers 0 for a month above 12, which the unchecked digit setters can store;
    // clamping to that would wipe out the day.
    if (nLength != 0 && m_nDay > nLength) m_nDay = static_cast<uint8_t>(nLength);
  }
  return m_nDay;
}

bool CPackedDateTime::bSetYear(int nYear) {
  if (nYear < 1 || nYear > 9999) return false;
  m_nYear = static_cast<int16_t>(nYear);
  // A change of year can shorten February: 2024-02-29 set to 2023 becomes 2023-02-28.
  nClampDay();
  return true;
}

bool CPackedDateTime::bSetMonth(int nMonth) {
  if (nMonth < 1 || nMonth > 12) return false;
  m_nMonth = static_cast<uint8_t>(nMonth);
  nClampDay();
  return true;
}

// True means the argument was within 1 to 31, not that it was stored unchanged: day 31 in a
// complete April date is stored as 30.
bool CPackedDateTime::bSetDay(int nDay) {
  if (nDay < 1 || nDay > 31) return false;
  m_nDay = static_cast<uint8_t>(nDay);
  nClampDay();
  return true;
}

bool CPackedDateTime::bSetHour(int nHour) {
  if (nHour < 0 || nHour > 23) return false;
  // The remainder below a full hour carries minutes, seconds and milliseconds over unchanged.
  m_nMilliseconds = static_cast<uint32_t>(nHour) * 3600000u + m_nMilliseconds % 3600000u;
  return true;
}

bool CPackedDateTime::bSetMinute(int nMinute) {
  if (nMinute < 0 || nMinute >= 60) return false;
  // Dividing and multiplying back keeps the whole hours, and the remainder keeps seconds and
  // milliseconds; only the old minutes drop out. Setting minute 5 in 45296789 (12:34:56.789) gives
  // 43556789 (12:05:56.789).
  m_nMilliseconds = m_nMilliseconds / 3600000u * 3600000u + static_cast<uint32_t>(nMinute) * 60000u +
                    m_nMilliseconds % 60000u;
  return true;
}

bool CPackedDateTime::bSetSecond(int nSecond) {
  if (nSecond < 0 || nSecond >= 60) return false;
  m_nMilliseconds = m_nMilliseconds / 60000u * 60000u + static_cast<uint32_t>(nSecond) * 1000u +
                    m_nMilliseconds % 1000u;
  return true;
}

bool CPackedDateTime::bSetMillisecond(int nMillisecond) {
  if (nMillisecond < 0 || nMillisecond >= 1000) return false;
  m_nMilliseconds = m_nMilliseconds / 1000u * 1000u + static_cast<uint32_t>(nMillisecond);
  return true;
}

bool CPackedDateTime::bSetFromSystemTime(const CSystemTime &st) {
  // All fields first: a half-set value reported as success is worse than none.
  if (st.wYear < 1 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > 31 || st.wHour > 23 || st.wMinute >= 60 || st.wSecond >= 60 ||
      st.wMilliseconds >= 1000)
    return false;
  // None of these calls can fail after the check above, so their results are ignored. The day
  // comes after year and month, so it is clamped against the new month: 31 February is accepted
  // and stored as the 28th or 29th. wDayOfWeek plays no part.
  bSetYear(st.wYear);
  bSetMonth(st.wMonth);
  bSetDay(st.wDay);
  bSetHour(st.wHour);
  bSetMinute(st.wMinute);
  bSetSecond(st.wSecond);
  bSetMillisecond(st.wMilliseconds);
  return true;
}

int CPackedDateTime::nGetDateTextW(char16_t *pOut, int n) const {
  char16_t aDigits[9];
  BuildDateDigits(aDigits, m_nYear, m_nMonth, m_nDay);
  // A smaller n cuts the text from the right, so 6 gives YYYYMM and 4 just the year.
  if (n < 0) n = 0;
  if (n > 8) n = 8;
  std::memcpy(pOut, aDigits, static_cast<size_t>(n) * sizeof(char16_t));
  pOut[n] = 0;
  return 0;
}

int CPackedDateTime::nGetDateTextA(char *pOut, int n) const {
  char16_t aDigits[9];
  BuildDateDigits(aDigits, m_nYear, m_nMonth, m_nDay);
  CopyNarrowDigits(pOut, aDigits, n, 8);
  return 0;
}

int CPackedDateTime::nGetTimeTextA(char *pOut, int n) const {
  char16_t aDigits[10];
  BuildPackedTimeDigits(aDigits, m_nMilliseconds);
  CopyNarrowDigits(pOut, aDigits, n, 9);
  return 0;
}

int CPackedDateTime::nGetTimeTextW(char16_t *pOut, int n) const {
  char16_t aDigits[10];
  BuildPackedTimeDigits(aDigits, m_nMilliseconds);
  if (n < 0) n = 0;
  if (n > 9) n = 9;
  std::memcpy(pOut, aDigits, static_cast<size_t>(n) * sizeof(char16_t));
  pOut[n] = 0;
  return 0;
}

// Only the date changes; the time of day stays. Nothing is validated or clamped, and "2024" leaves
// month and day at 0.
void CPackedDateTime::SetDateFromDigits(const char *pszDigits) {
  m_nYear = static_cast<int16_t>(nParseFieldA(pszDigits, 0, 4, true));
  m_nMonth = static_cast<uint8_t>(nParseFieldA(pszDigits, 4, 2, true));
  m_nDay = static_cast<uint8_t>(nParseFieldA(pszDigits, 6, 2, true));
}

void CPackedDateTime::SetDateFromDigitsW(const char16_t *pszDigits) {
  m_nYear = static_cast<int16_t>(nParseFieldW(pszDigits, 0, 4, true));
  m_nMonth = static_cast<uint8_t>(nParseFieldW(pszDigits, 4, 2, true));
  m_nDay = static_cast<uint8_t>(nParseFieldW(pszDigits, 6, 2, true));
}

// Replaces the whole time of day and leaves the date alone; a null or empty text means midnight.
void CPackedDateTime::SetTimeFromDigits(const char *pszDigits) {
  m_nMilliseconds = nTimeFromDigits(pszDigits);
}

void CPackedDateTime::SetTimeFromDigitsW(const char16_t *pszDigits) {
  m_nMilliseconds = nTimeFromDigits(pszDigits);
}

void CPackedDateTime::SetFromIsoText(const char *pszText) { SetFromText(*this, pszText); }

void CPackedDateTime::SetFromTextW(const char16_t *pszText) { SetFromText(*this, pszText); }

// ---------------------------------------------------------------------------
// CCalendarTime

void CCalendarTime::Reset() {
  m_nSecond = 0;
  m_nMinute = 0;
  m_nHour = 0;
  m_nDay = 1;
  m_nMonth = 0;
  m_nYear = -1900;
  m_nDayOfWeek = -1;
  m_nDayOfYear = -1;
  m_nDaylight = 0;
  m_nMilliseconds = 0;
}

// The arguments are ignored. The year field 0 stands for 1900, and a negative daylight flag tells
// the C library that it is not known whether daylight time applies.
int CCalendarTime::nSetDefault(int, int, int, int, int, int, int) {
  Reset();
  m_nYear = 0;
  m_nDaylight = -1;
  return 0;
}

// The casts wrap values that do not fit, and the answer is true regardless: the day of week -1
// becomes 65535. ToPackedDateTime therefore tests the ranges before it calls this.
bool CCalendarTime::bGetSystemTime(CSystemTime &st) const {
  st.wYear = static_cast<uint16_t>(m_nYear + 1900);
  st.wMonth = static_cast<uint16_t>(m_nMonth + 1);
  st.wDayOfWeek = static_cast<uint16_t>(m_nDayOfWeek);
  st.wDay = static_cast<uint16_t>(m_nDay);
  st.wHour = static_cast<uint16_t>(m_nHour);
  st.wMinute = static_cast<uint16_t>(m_nMinute);
  st.wSecond = static_cast<uint16_t>(m_nSecond);
  st.wMilliseconds = static_cast<uint16_t>(m_nMilliseconds);
  return true;
}

bool CCalendarTime::ToPackedDateTime(CPackedDateTime &out) const {
  // Fields that do not fit the record's 16 bits are refused, not wrapped.
  auto bFits = [](long long v) { return v >= 0 && v <= 0xFFFF; };
  // The offsets are added in 64 bits so that the test itself cannot overflow. The day of week is
  // left out because the packed value does not use it, and its usual -1 would fail.
  if (!bFits(static_cast<long long>(m_nYear) + 1900) || !bFits(static_cast<long long>(m_nMonth) + 1) ||
      !bFits(m_nDay) || !bFits(m_nHour) || !bFits(m_nMinute) || !bFits(m_nSecond) ||
      !bFits(m_nMilliseconds))
    return false;
  CSystemTime st;
  bGetSystemTime(st);
  return out.bSetFromSystemTime(st);
}

bool CCalendarTime::bParseDateTime(const char16_t *pszText) {
  Reset();
  int n = nLengthOf(pszText);
  // An empty or null text is a success and leaves the state that Reset set up.
  if (n == 0) return true;
  m_nYear = nParseFieldW(pszText, 0, 4, true) - 1900;
  if (n > 4) {
    int nMonth = nParseFieldW(pszText, 4, 2, true);
    // A month of 00 is read as January, and a day of 00 below as the 1st, so a cut prefix still
    // names a real date.
    m_nMonth = nMonth > 0 ? nMonth - 1 : 0;
  }
  if (n > 6) {
    int nDay = nParseFieldW(pszText, 6, 2, true);
    m_nDay = nDay > 0 ? nDay : 1;
  }
  // With more than 8 characters, skipping the blank lands on the terminator at worst. Only this
  // path sets the daylight flag to -1; a text with just a date keeps Reset's 0.
  if (n > 8) bParseTime(pszText + (pszText[8] == u' ' ? 9 : 8));
  return true;
}

// The values are stored without a range check; bIsValid is the separate test for that.
bool CCalendarTime::bParseTime(const char16_t *pszText) {
  m_nDaylight = -1;
  int n = nLengthOf(pszText);
  if (n > 0) m_nHour = nParseFieldW(pszText, 0, 2, true);
  if (n > 2) m_nMinute = nParseFieldW(pszText, 2, 2, true);
  if (n > 4) m_nSecond = nParseFieldW(pszText, 4, 2, true);
  if (n > 6) m_nMilliseconds = nParseFieldW(pszText, 6, 3, true);
  return true;
}

bool CCalendarTime::bSetAfterDatePrefix(const char16_t *pszDigits) {
  char16_t aDigits[18];
  // Position 8 is where a blank may part date and time. It is removed here so that the digits line
  // up with kaeDateDigits.
  int n = nCollectDigits(pszDigits, 17, 8, aDigits);
  if (n == 0) return false;
  n = nRaisePrefix(aDigits, n, kaeDateDigits);
  if (n == 0) return false;
  // The object is first changed here, so a false answer above leaves it as it was. "202402" is
  // raised to "202403" and parsed as 1 March 2024, 00:00:00.000.
  return bParseDateTime(aDigits);
}

bool CCalendarTime::bSetAfterTimePrefix(const char16_t *pszDigits) {
  char16_t aDigits[10];
  int n = nCollectDigits(pszDigits, 9, -1, aDigits);
  if (n == 0) return false;
  // "0959" carries through minute and hour and leaves "1", which bParseTime scales to hour 10. The
  // date fields are not touched.
  n = nRaisePrefix(aDigits, n, kpeTimeDigits);
  if (n == 0) return false;
  // The fields behind the raised digit belong to the bound too: they are 0.
  m_nHour = m_nMinute = m_nSecond = m_nMilliseconds = 0;
  return bParseTime(aDigits);
}

bool CCalendarTime::bIsValid() const {
  // Second 60 is let through for a leap second. The day is not compared with the month's length,
  // so 31 February passes, and the year is not looked at.
  return m_nSecond >= 0 && m_nSecond <= 60 && m_nMinute >= 0 && m_nMinute < 60 && m_nHour >= 0 &&
         m_nHour <= 23 && m_nDay >= 1 && m_nDay < 32 && m_nMonth >= 0 && m_nMonth <= 11;
}

void CCalendarTime::Format(const char16_t *pszFormat, CTString &out) const {
  constexpr int64_t kMaxUnits = 256;  // with the terminator
  // Emptied first, so each early return below leaves an empty result rather than the old text.
  out.Empty();
  if (!pszFormat || !*pszFormat) return;
  // With length -1 the terminator is included in the count, so the block sized from it holds a
  // complete C string for strftime_l.
  int64_t nFormatBytes = platform::nWideToMultiByte(platform::kCodePageUtf8, 0, pszFormat, -1, nullptr, 0);
  if (nFormatBytes <= 0) return;
  MemBlockPtr<char> utf8Format = pAllocBlock<char>(static_cast<size_t>(nFormatBytes));
  if (!utf8Format) return;
  platform::nWideToMultiByte(platform::kCodePageUtf8, 0, pszFormat, -1, utf8Format.get(), nFormatBytes);
  std::tm tmValue{};
  tmValue.tm_sec = m_nSecond;
  tmValue.tm_min = m_nMinute;
  tmValue.tm_hour = m_nHour;
  tmValue.tm_mday = m_nDay;
  tmValue.tm_mon = m_nMonth;
  tmValue.tm_year = m_nYear;
  tmValue.tm_wday = m_nDayOfWeek;
  tmValue.tm_yday = m_nDayOfYear;
  tmValue.tm_isdst = m_nDaylight;
  // Value-initialisation left this pointer null, and %Z reads the text it points to.
  tmValue.tm_zone = "";
  // Whatever locale the host process set, the stamps are the C locale's.
  char aBuffer[kMaxUnits * 4];
  // Stays 0 when the locale cannot be created, which then ends in the empty result like a text
  // that does not fit.
  size_t nBytes = 0;
  locale_t hLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (hLocale) {
    nBytes = strftime_l(aBuffer, sizeof aBuffer, utf8Format.get(), &tmValue, hLocale);
    freelocale(hLocale);
  }
  if (nBytes == 0) return;
  // More than 255 units would not have fitted the 256-unit buffer: empty.
  char16_t aText[kMaxUnits];
  // One unit is held back for the terminator, which is added by hand because an explicit byte
  // count converts only the text itself.
  int64_t nUnits = platform::nMultiByteToWide(platform::kCodePageUtf8, 0, aBuffer,
                                              static_cast<int64_t>(nBytes), aText, kMaxUnits - 1);
  if (nUnits <= 0) return;
  aText[nUnits] = 0;
  out.Set(aText);
}

void CCalendarTime::GetDateText(CTString &out) const {
  char16_t aText[kCalendarTextUnits];
  pAppendCalendarDate(aText, *this);
  out.Set(aText);
}

void CCalendarTime::GetDateTimeText(CTString &out) const {
  char16_t aText[kCalendarTextUnits];
  // The inner call returns the end of the date, and the time is appended from there without a
  // separator.
  pAppendCalendarTime(pAppendCalendarDate(aText, *this), *this);
  out.Set(aText);
}

void CCalendarTime::GetTimeText(CTString &out) const {
  char16_t aText[kCalendarTextUnits];
  pAppendCalendarTime(aText, *this);
  out.Set(aText);
}

}  // namespace rurir
