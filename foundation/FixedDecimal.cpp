// The 80-bit fixed decimal: parse, shortest text, double conversions (never
// through the process locale, which may use a decimal comma) and sort key.
#include "foundation/FixedDecimal.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "foundation/TextUtils.h"

namespace rurir {

namespace {

// The magnitude's decimal digits, least significant first; answers the count.
int nMagnitudeDigits(const uint16_t *pWords, char *pDigits) {
  // Long division by ten from the top word down: the rest stays below 10, so nPart is at most 9 x
  // 65536 + 65535 and each quotient fits its word. A zero magnitude gives no digits and the count
  // 0.
  uint16_t aWords[5];
  for (int i = 0; i < 5; ++i) aWords[i] = pWords[i];
  int n = 0;
  for (;;) {
    bool bZero = true;
    for (int i = 0; i < 5; ++i) bZero = bZero && aWords[i] == 0;
    if (bZero) break;
    uint32_t nRest = 0;
    for (int i = 4; i >= 0; --i) {
      uint32_t nPart = (nRest << 16) | aWords[i];
      aWords[i] = static_cast<uint16_t>(nPart / 10u);
      nRest = nPart % 10u;
    }
    pDigits[n++] = static_cast<char>('0' + nRest);
  }
  return n;
}

// The shortest text in 8 bits; answers its length (at most 26).
int nBuildText(const CFixedDecimal80 &value, char *pOut) {
  CFixedDecimal80 magnitude = value;
  bool bNegative = value.bIsNegative();
  if (bNegative) magnitude.nNegate();  // -2^79 stays itself: read as unsigned
  char aDigits[32];
  // Padding to seven digits keeps one digit before the six decimals: a stored 5 becomes 0.000005,
  // and 1500000 becomes 1.500000, then 1.5 once the zeros are cut.
  int nDigits = nMagnitudeDigits(magnitude.m_anWords, aDigits);
  while (nDigits < 7) aDigits[nDigits++] = '0';
  int n = 0;
  if (bNegative) pOut[n++] = '-';
  for (int i = nDigits - 1; i >= 6; --i) pOut[n++] = aDigits[i];
  int nPoint = n;
  pOut[n++] = '.';
  for (int i = 5; i >= 0; --i) pOut[n++] = aDigits[i];
  while (n > nPoint + 1 && pOut[n - 1] == '0') --n;
  // With all decimals cut the point goes too, so zero reads "0" and not "0.".
  if (n == nPoint + 1) --n;
  pOut[n] = 0;
  return n;
}

}  // namespace

void CFixedDecimal80::SetZero() {
  for (uint16_t &w : m_anWords) w = 0;
}

bool CFixedDecimal80::bIsZero() const {
  for (uint16_t w : m_anWords)
    if (w) return false;
  return true;
}

int CFixedDecimal80::nNegate() {
  uint32_t nCarry = 1;
  for (uint16_t &w : m_anWords) {
    // Inverting promotes to int; the cast back to 16 bits keeps the upper ones out of the carry.
    // For 1 the words become FFFF throughout (-1); for 0 the carry runs out of the top and 0
    // remains.
    uint32_t nSum = static_cast<uint32_t>(static_cast<uint16_t>(~w)) + nCarry;
    w = static_cast<uint16_t>(nSum);
    nCarry = nSum >> 16;
  }
  return bIsNegative() ? 1 : 0;
}

bool CFixedDecimal80::bMulAddDigit(char16_t chDigit) {
  if (chDigit < u'0' || chDigit > u'9') return false;
  // The product is built aside, so a refused digit leaves the number as it was.
  uint16_t aWords[5];
  uint32_t nCarry = static_cast<uint32_t>(chDigit - u'0');
  for (int i = 0; i < 5; ++i) {
    uint32_t nPart = static_cast<uint32_t>(m_anWords[i]) * 10u + nCarry;
    aWords[i] = static_cast<uint16_t>(nPart);
    nCarry = nPart >> 16;
  }
  // The top bit is the sign, so the largest magnitude accepted is 2^79 - 1.
  if (nCarry != 0 || (aWords[4] & 0x8000u) != 0) return false;
  for (int i = 0; i < 5; ++i) m_anWords[i] = aWords[i];
  return true;
}

CFixedDecimal80 *CFixedDecimal80::pParse(const char16_t *pszText) {
  // Digits gather in a local value and *this is written only at the end, which keeps it intact on
  // overflow.
  CFixedDecimal80 result;
  const char16_t *p = pszText ? pszText : u"";
  while (*p == u' ') ++p;
  bool bNegative = false;
  if (*p == u'+' || *p == u'\xFF0B') {
    ++p;
  } else if (*p == u'-' || *p == u'\xFF0D') {
    bNegative = true;
    ++p;
  }
  auto bDigit = [](char16_t ch) { return ch >= u'0' && ch <= u'9'; };
  for (; bDigit(*p); ++p)
    if (!result.bMulAddDigit(*p)) return nullptr;
  int nDecimals = 0;
  if (*p == u'.' && bDigit(p[1])) {
    // Digits after the sixth decimal are cut, not rounded: 1.2345678 is stored as 1234567.
    for (++p; bDigit(*p) && nDecimals < 6; ++p, ++nDecimals)
      if (!result.bMulAddDigit(*p)) return nullptr;
  }
  // Missing decimals are filled with zeros to reach the scale of one million: "1.5" gathers 15,
  // then five zeros make 1500000.
  for (; nDecimals < 6; ++nDecimals)
    if (!result.bMulAddDigit(u'0')) return nullptr;
  if (bNegative) result.nNegate();
  *this = result;
  return this;
}

CFixedDecimal80 *CFixedDecimal80::pSetDouble(double dValue) {
  // A NaN or infinity has no digits: the runtime's letters would be read.
  if (!std::isfinite(dValue)) return nullptr;
  // Every finite double fits in fixed form with six decimals (309 digits).
  char aText[400];
  // The rounding happens here; pParse then sees exactly six decimals and cuts nothing.
  std::to_chars_result r = std::to_chars(aText, aText + sizeof aText - 1, dValue,
                                         std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return nullptr;
  char16_t aWide[400];
  size_t n = static_cast<size_t>(r.ptr - aText);
  for (size_t i = 0; i < n; ++i) aWide[i] = static_cast<unsigned char>(aText[i]);
  aWide[n] = 0;
  return pParse(aWide);
}

char16_t *CFixedDecimal80::pszToText(char16_t *pOut) const {
  char aText[kTextUnits + 4];
  int n = nBuildText(*this, aText);
  for (int i = 0; i <= n; ++i) pOut[i] = static_cast<unsigned char>(aText[i]);
  return pOut;
}

double CFixedDecimal80::dGetDouble() const {
  char16_t aText[kTextUnits];
  return dParseNumber(pszToText(aText));
}

// Most significant byte first, with the sign bit flipped, so that a bytewise compare orders by
// value: -1 starts with 7F, 0 and 1 with 80.
void CFixedDecimal80::GetSortKey(uint8_t *pKey) const {
  for (int i = 0; i < 5; ++i) {
    uint16_t w = m_anWords[4 - i];
    pKey[2 * i] = static_cast<uint8_t>(w >> 8);
    pKey[2 * i + 1] = static_cast<uint8_t>(w);
  }
  pKey[0] = static_cast<uint8_t>(pKey[0] ^ 0x80u);
}

}  // namespace rurir
