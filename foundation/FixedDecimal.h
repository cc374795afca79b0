// CFixedDecimal80, the host's 10-byte decimal: an 80-bit two's-complement
// integer holding the value times one million. Parsing, text, double and the
// byte-comparable sort key; no arithmetic beyond what these need.
#pragma once
#include <cstdint>

namespace rurir {

struct CFixedDecimal80 {
  // Least significant word first.
  uint16_t m_anWords[5] = {0, 0, 0, 0, 0};

  // Characters of the longest text (sign, 24 digits, point, "0") and its
  // terminator.
  static constexpr int kTextUnits = 27;
  static constexpr int kSortKeyBytes = 10;

  void SetZero();
  bool bIsNegative() const { return (m_anWords[4] & 0x8000u) != 0; }
  bool bIsZero() const;

  // Two's-complement negation in place; answers 1 when the result is negative.
  int nNegate();
  void Negate() { nNegate(); }
  // n = n x 10 + digit ('0' to '9'); false (n unchanged) when the result
  // does not stay a positive 80-bit number.
  bool bMulAddDigit(char16_t chDigit);

  // [blanks][sign]digits[.up to six decimals]; this, or null on overflow
  // (the value then stays as it was). A text without digits gives 0.
  CFixedDecimal80 *pParse(const char16_t *pszText);
  // The double rounded to six decimals; null (value unchanged) when it is
  // not finite or does not fit.
  CFixedDecimal80 *pSetDouble(double dValue);
  // Shortest text (no trailing decimal zeros) into kTextUnits units; pOut.
  char16_t *pszToText(char16_t *pOut) const;
  double dGetDouble() const;
  void GetSortKey(uint8_t *pKey) const;

  bool operator==(const CFixedDecimal80 &) const = default;
};
static_assert(sizeof(CFixedDecimal80) == 10);
static_assert(alignof(CFixedDecimal80) == 2);

}  // namespace rurir
