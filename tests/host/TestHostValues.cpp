// The test host's value engine: every conversion the module asks of the host
// ("nConversionDepassementExt", "FinConversion"), value comparison and
// equality, and the conversion proxy's numeric objects (a 128-bit integer with
// precision and scale). Works on storage addresses and type words only; code
// pages through iconv. Not a model of every host rule: what the module uses.
#include "tests/host/TestHostValues.h"

#include <iconv.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace rurir::testhost {
namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// The largest count of decimal digits for which each value fits a signed 128-bit integer: 10^38 -
// 1 lies below 2^127, about 1.7 * 10^38, and 10^39 - 1 does not.
constexpr int kMaxDigits = 38;

// n must stay within 0..38. 10^38 fits both the signed and the unsigned type, while 10^39 would
// wrap without notice; a negative n gives 1.
UInt128 nPow10(int n) {
  UInt128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// Negates in the unsigned type, so that the lowest Int128, whose magnitude 2^127 has no signed
// form, still comes out right.
UInt128 nMagnitude(Int128 n) { return n < 0 ? UInt128(0) - UInt128(n) : UInt128(n); }

// ---- Shared text blocks of the host's memory service ----------------------------

abi::SharedTextHeader *pHeaderOf(void *pText) { return static_cast<abi::SharedTextHeader *>(pText) - 1; }

// The header lies directly before the text, so the text pointer is all a holder keeps. The holder
// whose decrement sees 1 was the last and frees the block; a null pointer stands for an empty text
// and has no count.
void ReleaseBlock(void *pText) {
  if (!pText) return;
  if (std::atomic_ref<uint32_t>(pHeaderOf(pText)->nRefCount).fetch_sub(1) == 1) pHostMemory()->nFree(pText);
}

// A new block (count 1) holding the bytes; null for an empty text.
int nNewBlock(const void *pBytes, size_t nBytes, void **ppText) {
  *ppText = nullptr;
  if (nBytes == 0) return kConvertOk;
  void *pText = nullptr;
  // On failure *ppText stays null, so callers can return the code without cleaning up.
  if (pHostMemory()->nAllocate(&pText, uint32_t(nBytes)) != 0) return kConvertNoMemory;
  std::memcpy(pText, pBytes, nBytes);
  // The length is in bytes for wide texts as well; bDecode halves it for UTF-16. No terminator is
  // added, so readers of a block must go by this length.
  pHeaderOf(pText)->nLength = uint32_t(nBytes);
  *ppText = pText;
  return kConvertOk;
}

// ---- Code pages -----------------------------------------------------------------

constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Page 0 is treated as 1252, so a conversion without a code page goes through the table and needs
// no iconv.
bool bIs1252(intptr_t nCodePage) { return nCodePage == 0 || nCodePage == 1252; }

std::string IconvName(intptr_t nCodePage) {
  if (nCodePage == 65001) return "UTF-8";
  return "CP" + std::to_string(nCodePage);
}

bool bIconv(const char *pszTo, const char *pszFrom, const std::string &in, std::string &out) {
  iconv_t cd = iconv_open(pszTo, pszFrom);
  if (cd == iconv_t(-1)) return false;
  // Four output bytes per input byte, plus a little for short inputs. If that were ever too small,
  // iconv would report an error and the conversion would fail rather than be cut.
  out.assign(in.size() * 4 + 8, '\0');
  char *pIn = const_cast<char *>(in.data());
  size_t nIn = in.size();
  char *pOut = out.data();
  size_t nOut = out.size();
  // iconv moves the pointers and lowers nOut by what it wrote, so nOut ends as the unused tail
  // that the resize below cuts off. The descriptor is closed before the result is tested, so that
  // a failure does not leak it.
  const size_t r = iconv(cd, &pIn, &nIn, &pOut, &nOut);
  iconv_close(cd);
  if (r == size_t(-1)) return false;
  out.resize(out.size() - nOut);
  return true;
}

bool bNarrowToWide(const std::string &bytes, intptr_t nCodePage, std::u16string &out) {
  out.clear();
  if (bIs1252(nCodePage)) {
    // Bytes outside 0x80..0x9F have the same number in Unicode; those inside go through the table,
    // so 0x80 gives U+20AC. This path cannot fail, unlike the iconv one.
    for (unsigned char b : bytes) out.push_back(b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : char16_t(b));
    return true;
  }
  std::string wide;
  // The byte order is named explicitly, so that no byte-order mark ends up in the text and the
  // bytes can be taken as units directly.
  if (!bIconv("UTF-16LE", IconvName(nCodePage).c_str(), bytes, wide)) return false;
  out.assign(reinterpret_cast<const char16_t *>(wide.data()), wide.size() / 2);
  return true;
}

bool bWideToNarrow(const std::u16string &text, intptr_t nCodePage, std::string &out) {
  out.clear();
  if (bIs1252(nCodePage)) {
    for (char16_t ch : text) {
      // Units 0x80..0x9F are kept out of the direct copy because those bytes mean other characters
      // in 1252. They go through the table search: U+0081 is found and becomes byte 0x81, U+0080
      // is not and becomes '?'.
      if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        out.push_back(char(ch));
        continue;
      }
      int i = 0;
      while (i < 32 && k1252High[i] != ch) ++i;
      out.push_back(i < 32 ? char(0x80 + i) : '?');
    }
    return true;
  }
  std::string in(reinterpret_cast<const char *>(text.data()), text.size() * 2);
  return bIconv(IconvName(nCodePage).c_str(), "UTF-16LE", in, out);
}

// Widens char by char without decoding, so the input must be ASCII; the number, date and GUID
// texts built here are.
std::u16string Widen(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// ---- The numeric object -----------------------------------------------------------

std::atomic<long> gnLiveNumerics{0};
// How many of the next pCreateNumeric calls return null, so that tests can reach the out-of-memory
// path.
std::atomic<int> gnFailCreations{0};

// The smallest signed byte count that holds nPrecision digits. For 4 digits the maximum is 9999:
// one byte ends below 128, two end below 32768, so the result is 2. Precision 0 means no declared
// precision and takes the full packed form.
int nRecordBytesFor(int nPrecision) {
  if (nPrecision <= 0) return abi::INumericObject::kDataBytes;
  const UInt128 nMax = nPow10(nPrecision) - 1;
  for (int b = 1; b < 16; ++b)
    if (nMax < (UInt128(1) << (8 * b - 1))) return b;
  return 16;
}

// Rounds half away from zero when the scale drops; false on overflow.
bool bRescale(Int128 &n, int nFrom, int nTo) {
  // Raising the scale is exact or fails: 12.3 as 123 at scale 1 becomes 12300 at scale 3. n is
  // written after the overflow check, so a failure leaves it as it was.
  if (nTo > nFrom) {
    const UInt128 nFactor = nPow10(nTo - nFrom);
    Int128 r;
    if (__builtin_mul_overflow(n, Int128(nFactor), &r)) return false;
    n = r;
  } else if (nTo < nFrom) {
    const Int128 nFactor = Int128(nPow10(nFrom - nTo));
    Int128 q = n / nFactor, rem = n % nFactor;
    // Division truncates toward zero and the remainder takes the sign of n, so the test uses the
    // magnitude and the step goes away from zero. -1.25 to scale 1: -125 / 10 gives -12, remainder
    // -5; 5 * 2 reaches 10, so the result is -13.
    if (nMagnitude(rem) * 2 >= UInt128(nFactor)) q += n < 0 ? -1 : 1;
    n = q;
  }
  return true;
}

class CTestNumeric final : public abi::INumericObject {
 public:
  // The value is m_n / 10^m_nScale: 12.34 is 1234 at scale 2. Precision 0 means none was declared;
  // limits are then taken at 38 digits.
  Int128 m_n = 0;
  int m_nPrecision = 0;
  int m_nScale = 0;

  // The packed form: the integer in bytes 0..15, precision at 16, scale at 17. SetData and bDecode
  // read the same offsets, so they must change together.
  void CopyData(void *pOut) const override {
    auto *p = static_cast<uint8_t *>(pOut);
    std::memcpy(p, &m_n, 16);
    p[16] = uint8_t(m_nPrecision);
    p[17] = uint8_t(m_nScale);
  }
  void SetData(const void *pData) override {
    const auto *p = static_cast<const uint8_t *>(pData);
    std::memcpy(&m_n, p, 16);
    // Capped because both numbers later serve as exponents for nPow10, which wraps above 38.
    m_nPrecision = p[16] <= kMaxDigits ? p[16] : kMaxDigits;
    m_nScale = p[17] <= kMaxDigits ? p[17] : kMaxDigits;
  }
  // Goes through the packed form instead of a cast, so the other object may be of another
  // implementation of the interface.
  void SetFrom(const INumericObject *pOther) override {
    uint8_t ab[kDataBytes];
    pOther->CopyData(ab);
    SetData(ab);
  }
  int nGetPrecision() const override { return m_nPrecision; }
  int nGetScale() const override { return m_nScale; }
  int bIsNegative() const override { return m_n < 0 ? 1 : 0; }
  // The limit is set by the digit count and the scale stays: with precision 4 and scale 2 the
  // integer -9999 stands for -99.99.
  void SetMinimum() override { m_n = -Int128(nPow10(nDigits()) - 1); }
  void SetMaximum() override { m_n = Int128(nPow10(nDigits()) - 1); }
  int bPrepare(int nDigitsWanted, int nScale) override {
    if (nDigitsWanted < 0 || nDigitsWanted > kMaxDigits || nScale < 0 || nScale > kMaxDigits) return 0;
    // Works on a copy, so a refused request leaves value, precision and scale alone. 12.345 asked
    // for 4 digits at scale 2 is rounded to 1235 and accepted; asked for 3 digits it exceeds 999
    // and is refused. Zero digits means no limit.
    Int128 n = m_n;
    if (!bRescale(n, m_nScale, nScale)) return 0;
    if (nDigitsWanted > 0 && nMagnitude(n) > nPow10(nDigitsWanted) - 1) return 0;
    m_n = n;
    m_nPrecision = nDigitsWanted;
    m_nScale = nScale;
    return 1;
  }
  int nGetRecordBytes(void *pOut) const override {
    // Without a precision the whole packed form is written. Otherwise just the low bytes of the
    // integer go out, so whoever reads them back must supply precision and scale, as
    // bSetFromRecordBytes expects.
    if (m_nPrecision == 0) {
      CopyData(pOut);
      return kDataBytes;
    }
    const int n = nRecordBytesFor(m_nPrecision);
    std::memcpy(pOut, &m_n, size_t(n));
    return n;
  }
  int bSetFromRecordBytes(const void *pBytes, int nLength, int nDigitsGiven, int nScale) override {
    if (!pBytes) return 0;
    // The packed form carries its own precision and scale, so the nScale argument is ignored here.
    if (nDigitsGiven == 0 && nLength == kDataBytes) {
      SetData(pBytes);
      return 1;
    }
    if (nLength <= 0 || nLength > 16) return 0;
    const auto *p = static_cast<const uint8_t *>(pBytes);
    UInt128 u = 0;
    for (int i = nLength - 1; i >= 0; --i) u = (u << 8) | p[i];
    // Extends the sign of a short integer. The two bytes FE FF give 0xFFFE; the top bit is set, so
    // the bits from 16 upward are filled and the value is -2. The length test also avoids a shift
    // by 128, which is undefined.
    if (nLength < 16 && (p[nLength - 1] & 0x80)) u |= ~UInt128(0) << (8 * nLength);
    m_n = Int128(u);
    m_nPrecision = nDigitsGiven;
    m_nScale = nScale;
    return 1;
  }
  // The bind form is sign and magnitude, with sign 1 for zero and above. An undeclared precision
  // is reported as 38.
  void GetBindBuffer(abi::NumericBindBuffer *pOut) const override {
    pOut->nPrecision = uint8_t(m_nPrecision ? m_nPrecision : kMaxDigits);
    pOut->nScale = int8_t(m_nScale);
    pOut->nSign = m_n < 0 ? 0 : 1;
    const UInt128 u = nMagnitude(m_n);
    std::memcpy(pOut->abValue, &u, 16);
  }
  int bSetFromBindBuffer(const abi::NumericBindBuffer *pIn) override {
    UInt128 u;
    std::memcpy(&u, pIn->abValue, 16);
    // A magnitude of 2^127 or more has no signed counterpart here. The check comes before the
    // fields are touched, so a refusal keeps the old value.
    if (u > UInt128(std::numeric_limits<Int128>::max())) return 0;
    m_n = pIn->nSign ? Int128(u) : -Int128(u);
    m_nPrecision = pIn->nPrecision <= kMaxDigits ? pIn->nPrecision : kMaxDigits;
    m_nScale = pIn->nScale < 0 ? 0 : pIn->nScale;
    return 1;
  }
  // The value times 10^(38 - scale) as a 256-bit integer, big-endian, sign
  // bit flipped: one order for every scale.
  void GetSortKey(uint8_t *pOut) const override {
    // Brings every value to scale 38, so 1.5 (15 * 10^37) and 1.50 (150 * 10^36) get the same key.
    // The product stays below 2^254, which leaves the top bit free for the sign.
    const UInt128 nFactor = nPow10(kMaxDigits - (m_nScale < kMaxDigits ? m_nScale : kMaxDigits));
    const UInt128 a = nMagnitude(m_n);
    // Long multiplication on 64-bit halves, lowest first, since the product needs 256 bits.
    uint64_t aa[2] = {uint64_t(a), uint64_t(a >> 64)}, bb[2] = {uint64_t(nFactor), uint64_t(nFactor >> 64)};
    uint64_t limbs[4] = {};
    for (int i = 0; i < 2; ++i) {
      UInt128 carry = 0;
      for (int j = 0; j < 2; ++j) {
        // Cannot overflow: the largest product plus two 64-bit addends is exactly 2^128 - 1.
        const UInt128 t = UInt128(aa[i]) * bb[j] + limbs[i + j] + carry;
        limbs[i + j] = uint64_t(t);
        carry = t >> 64;
      }
      limbs[i + 2] += uint64_t(carry);
    }
    if (m_n < 0) {
      // Two's complement negation of the 256-bit product.
      bool bCarry = true;
      for (uint64_t &limb : limbs) {
        limb = ~limb;
        // The added 1 moves on to the next limb just while the current one wraps to zero.
        if (bCarry) bCarry = ++limb == 0;
      }
    }
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 8; ++k) pOut[i * 8 + k] = uint8_t(limbs[3 - i] >> (56 - 8 * k));
    // Negative values have the top bit set and would sort last as plain bytes. Flipped, they start
    // below 0x80 and the others at 0x80 or above, so a byte comparison gives numeric order.
    pOut[0] ^= 0x80;
  }

 private:
  int nDigits() const { return m_nPrecision ? m_nPrecision : kMaxDigits; }
};

class CTestProxy final : public abi::IConversionProxy {
 public:
  abi::INumericObject *pCreateNumeric(int) override {
    // A failed exchange reloads n, so concurrent callers use up one requested failure each and the
    // count does not fall below zero.
    int n = gnFailCreations.load();
    while (n > 0)
      if (gnFailCreations.compare_exchange_weak(n, n - 1)) return nullptr;
    ++gnLiveNumerics;
    return new CTestNumeric;
  }
  void ReleaseNumeric(abi::INumericObject *p) override {
    if (!p) return;
    --gnLiveNumerics;
    // The cast holds for objects made by pCreateNumeric; another implementation of the interface
    // must not be passed here.
    delete static_cast<CTestNumeric *>(p);
  }
};
CTestProxy gProxy;

// ---- The engine's view of a value ----------------------------------------------------

struct Value {
  // Tells which of the fields below carry the value. A default Value is the integer zero, and the
  // parsers rely on that for empty texts and for "false".
  enum Kind { kInt, kDec, kReal, kText, kBytes, kDate, kGuid } kind = kInt;
  Int128 n = 0;     // kInt; kDec: unscaled
  int nScale = 0;   // kDec
  // Set for type 10, which has six fixed decimals; bTextOf then drops trailing zeros.
  bool bCurrency = false;
  bool bBool = false;
  // Makes bTextOf format at single precision, so a stored 0.1f reads "0.1" and not the longer
  // digits of its double.
  bool bFloat = false;
  double d = 0;
  std::u16string text;  // kText
  // Kept beside the decoded text, so that nEncode can pass narrow texts on byte for byte.
  std::string bytes;    // kBytes; the 8-bit form of narrow texts
  bool bNarrow = false;
  // kDate: either part may be absent; an empty date text has neither.
  bool bHasDate = false, bHasTime = false;
  int nYear = 0, nMonth = 0, nDay = 0;
  uint32_t nMs = 0;
  uint8_t guid[16] = {};
};

// Copies the bytes out, so the storage need not be aligned for T.
template <class T>
T Load(const void *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::u16string WideOf(const char16_t *p, size_t nMax) {
  std::u16string s;
  for (size_t i = 0; p && i < nMax && p[i]; ++i) s.push_back(p[i]);
  return s;
}

// On failure nOut may hold part of a number, so callers must use it after a true result alone.
bool bDigitsAt(const std::u16string &s, size_t nPos, size_t nCount, int &nOut) {
  if (nPos + nCount > s.size()) return false;
  nOut = 0;
  for (size_t i = nPos; i < nPos + nCount; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    nOut = nOut * 10 + (s[i] - u'0');
  }
  return true;
}

bool bLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int nMonthDays(int m, int y) {
  static constexpr int k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && bLeap(y) ? 29 : k[m - 1];
}

// The month is checked before nMonthDays uses it as an index. 29 February passes for 2000 and
// fails for 1900.
bool bValidDate(int y, int m, int d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= nMonthDays(m, y); }

// "HHMMSS[mmm]" digits or "HH:MM[:SS[.fraction]]".
bool bParseTime(const std::u16string &s, uint32_t &nMs) {
  int h = 0, mi = 0, sec = 0, ms = 0;
  if (s.find(u':') == std::u16string::npos) {
    // The length picks the form: 4 digits HHMM, 6 with seconds, 9 with milliseconds. "093015250"
    // is 09:30:15.250, stored as 34215250 ms.
    if ((s.size() != 4 && s.size() != 6 && s.size() != 9) || !bDigitsAt(s, 0, 2, h) || !bDigitsAt(s, 2, 2, mi) ||
        (s.size() > 4 && !bDigitsAt(s, 4, 2, sec)) || (s.size() == 9 && !bDigitsAt(s, 6, 3, ms)))
      return false;
  } else {
    if (!bDigitsAt(s, 0, 2, h) || s.size() < 5 || s[2] != u':' || !bDigitsAt(s, 3, 2, mi)) return false;
    size_t nPos = 5;
    if (nPos < s.size()) {
      if (s[nPos] != u':' || !bDigitsAt(s, nPos + 1, 2, sec)) return false;
      nPos += 3;
      if (nPos < s.size()) {
        if (s[nPos] != u'.') return false;
        int nDigitsRead = 0;
        for (size_t i = nPos + 1; i < s.size(); ++i) {
          if (s[i] < u'0' || s[i] > u'9') return false;
          // Digits past the third are checked but dropped, not rounded: ".12345" gives 123. The
          // loop below fills up short fractions, so ".5" gives 500.
          if (nDigitsRead < 3) ms = ms * 10 + (s[i] - u'0');
          ++nDigitsRead;
        }
        for (; nDigitsRead < 3; ++nDigitsRead) ms *= 10;
      }
    }
  }
  if (h > 23 || mi > 59 || sec > 59) return false;
  nMs = uint32_t(((h * 60 + mi) * 60 + sec) * 1000 + ms);
  return true;
}

std::u16string Trimmed(const std::u16string &s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
  while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
  return s.substr(a, b - a);
}

// Compact digits (8 date, 6 or 9 time, 14 or 17 date-time) or server forms
// ("YYYY-MM-DD[ or T time]", "HH:MM:SS[.f]"); the empty text is the empty value.
bool bParseDateText(const std::u16string &raw, Value &v) {
  // Must be copied before v is reset: bDecode passes v.text as the input and v as the output, so
  // raw is cleared by the next line.
  const std::u16string s = Trimmed(raw);
  v = Value{};
  v.kind = Value::kDate;
  if (s.empty()) return true;
  // Takes "20240305" or "2024-03-05". The size is tested before the dashes are indexed, and v is
  // filled after the calendar check, so a bad date leaves no date parts behind.
  auto bDate = [&](const std::u16string &t) {
    int y, m, d;
    if (t.size() == 8 && bDigitsAt(t, 0, 4, y) && bDigitsAt(t, 4, 2, m) && bDigitsAt(t, 6, 2, d)) {
    } else if (t.size() == 10 && t[4] == u'-' && t[7] == u'-' && bDigitsAt(t, 0, 4, y) && bDigitsAt(t, 5, 2, m) &&
               bDigitsAt(t, 8, 2, d)) {
    } else {
      return false;
    }
    if (!bValidDate(y, m, d)) return false;
    v.nYear = y, v.nMonth = m, v.nDay = d, v.bHasDate = true;
    return true;
  };
  // Tested before the colon, because a dashed date may be followed by a time with colons.
  // "2024-03-05T09:30" splits at index 10; without a separator it is a date alone.
  if (s.size() > 4 && s[4] == u'-') {
    const size_t nSep = s.find_first_of(u" T");
    if (!bDate(s.substr(0, nSep))) return false;
    if (nSep == std::u16string::npos) return true;
    v.bHasTime = true;
    return bParseTime(Trimmed(s.substr(nSep + 1)), v.nMs);
  }
  if (s.find(u':') != std::u16string::npos) return v.bHasTime = true, bParseTime(s, v.nMs);
  // Plain digits are told apart by length alone, so 8 digits are read as a date; 14 and 17 are
  // those 8 followed by a time of 6 or 9.
  switch (s.size()) {
    case 8: return bDate(s);
    case 4: case 6: case 9: return v.bHasTime = true, bParseTime(s, v.nMs);
    case 14: case 17: return bDate(s.substr(0, 8)) && (v.bHasTime = true, bParseTime(s.substr(8), v.nMs));
    default: return false;
  }
}

// [blanks][sign]digits[.digits][e[sign]digits][blanks]: exact while it fits
// 38 digits without exponent, else a double.
bool bParseNumber(const std::u16string &raw, Value &v) {
  const std::u16string s = Trimmed(raw);
  v = Value{};
  if (s.empty()) return true;  // the empty text is zero
  std::string ascii;
  for (char16_t ch : s) {
    if (ch > 0x7F) return false;
    ascii.push_back(char(ch));
  }
  size_t i = 0;
  bool bNegative = false;
  if (ascii[i] == '+' || ascii[i] == '-') bNegative = ascii[i++] == '-';
  UInt128 u = 0;
  int nDigits = 0, nScale = 0;
  bool bPoint = false, bAny = false, bExact = true;
  for (; i < ascii.size(); ++i) {
    const char ch = ascii[i];
    if (ch >= '0' && ch <= '9') {
      bAny = true;
      // Leading zeros do not use up the digit limit, but zeros after the point still count for the
      // scale: "0.001" has one digit, scale 3 and the integer 1.
      if (nDigits > 0 || ch != '0') ++nDigits;
      if (nDigits > kMaxDigits) bExact = false;
      if (bExact) u = u * 10 + UInt128(ch - '0');
      if (bPoint && bExact) ++nScale;
    } else if (ch == '.' && !bPoint) {
      bPoint = true;
    } else {
      break;
    }
  }
  if (!bAny) return false;
  if (i < ascii.size()) {
    // After the digits just an exponent may follow, with at least one digit of its own; "12x" and
    // "1e" are refused. An exponent makes the result a double, so "1e3" is the real 1000.
    if (ascii[i] != 'e' && ascii[i] != 'E') return false;
    size_t j = i + 1;
    if (j < ascii.size() && (ascii[j] == '+' || ascii[j] == '-')) ++j;
    if (j == ascii.size()) return false;
    for (; j < ascii.size(); ++j)
      if (ascii[j] < '0' || ascii[j] > '9') return false;
    bExact = false;
  }
  if (!bExact) {
    v.kind = Value::kReal;
    v.d = std::strtod(ascii.c_str(), nullptr);
    return true;
  }
  // "12.50" becomes 1250 at scale 2 and keeps its zero; "5." has scale 0 and is an integer.
  v.kind = nScale ? Value::kDec : Value::kInt;
  v.n = bNegative ? -Int128(u) : Int128(u);
  v.nScale = nScale;
  return true;
}

bool bIsNumeric(const Value &v) { return v.kind == Value::kInt || v.kind == Value::kDec || v.kind == Value::kReal; }

// Expects a numeric kind; callers go through bNumberOf or bIsNumeric first.
double dOf(const Value &v) {
  if (v.kind == Value::kReal) return v.d;
  return double(v.n) / std::pow(10.0, v.kind == Value::kDec ? v.nScale : 0);
}

// A numeric view of any value: numbers as they are, texts parsed, booleans'
// words. False when there is none (the result code in *pnCode).
bool bNumberOf(const Value &v, Value &out, int *pnCode) {
  if (bIsNumeric(v)) return out = v, true;
  if (v.kind == Value::kText) {
    const std::u16string t = Trimmed(v.text);
    std::u16string lower;
    for (char16_t ch : t) lower.push_back(ch >= u'A' && ch <= u'Z' ? ch + 32 : ch);
    // The fresh Value is already integer zero, so "false" needs no number and "true" just sets 1.
    // Letter case and outer blanks do not matter.
    if (lower == u"true" || lower == u"vrai") return out = Value{}, out.n = 1, true;
    if (lower == u"false" || lower == u"faux") return out = Value{}, true;
    if (bParseNumber(v.text, out)) return true;
    *pnCode = kConvertUnreadable;
    return false;
  }
  // Empty bytes count as zero. Other bytes, dates and GUIDs have no number and are unsupported,
  // whereas a text that does not parse is unreadable.
  if (v.kind == Value::kBytes && v.bytes.empty()) return out = Value{}, true;
  *pnCode = kConvertUnsupported;
  return false;
}

// The integer (truncated toward zero) of a numeric view; false when it does not fit 127 bits.
bool bIntegerOf(const Value &v, Int128 &n) {
  if (v.kind == Value::kInt) return n = v.n, true;
  // Integer division drops the fraction: -12.9, held as -129 at scale 1, gives -12.
  if (v.kind == Value::kDec) return n = v.n / Int128(nPow10(v.nScale)), true;
  // The bound lies just under 2^127, so the cast below is defined; NaN and the infinities are
  // refused first.
  if (!std::isfinite(v.d) || std::fabs(v.d) >= 1.7e38) return false;
  n = Int128(std::trunc(v.d));
  return true;
}

// The unscaled value at nScale (rounded); false on overflow.
bool bScaledOf(const Value &v, int nScale, Int128 &n) {
  if (v.kind == Value::kReal) {
    if (!std::isfinite(v.d)) return false;
    // Works in long double to lose less in the scaling, and rounds halves away from zero as
    // bRescale does: 1.25 at scale 1 is 12.5 and gives 13.
    const long double x = std::round(static_cast<long double>(v.d) * std::pow(10.0L, nScale));
    if (std::fabs(x) >= 1.7e38L) return false;
    n = Int128(x);
    return true;
  }
  n = v.n;
  return bRescale(n, v.kind == Value::kDec ? v.nScale : 0, nScale);
}

std::string DecimalText(Int128 n, int nScale, bool bTrimZeros) {
  std::string digits;
  UInt128 u = nMagnitude(n);
  // Runs at least once, so zero gives "0". The padding after it leaves a digit before the point:
  // -5 at scale 2 becomes "005", split into "0" and "05", and the result is "-0.05".
  do {
    digits.insert(digits.begin(), char('0' + int(u % 10)));
    u /= 10;
  } while (u);
  while (int(digits.size()) <= nScale) digits.insert(digits.begin(), '0');
  std::string out = n < 0 ? "-" : "";
  out += digits.substr(0, digits.size() - size_t(nScale));
  std::string fraction = digits.substr(digits.size() - size_t(nScale));
  if (bTrimZeros)
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

// Pads with zeros on the left and does not cut a longer number.
std::string Digits(long v, int nWidth) {
  std::string s = std::to_string(v);
  while (int(s.size()) < nWidth) s.insert(s.begin(), '0');
  return s;
}
std::string DateDigits(const Value &v) { return Digits(v.nYear, 4) + Digits(v.nMonth, 2) + Digits(v.nDay, 2); }
// The reverse of bParseTime, with nine digits: 34215250 gives "093015250".
std::string TimeDigits(uint32_t nMs) {
  return Digits(nMs / 3600000, 2) + Digits(nMs / 60000 % 60, 2) + Digits(nMs / 1000 % 60, 2) + Digits(nMs % 1000, 3);
}

constexpr char kHexUpper[] = "0123456789ABCDEF";
std::string GuidText(const uint8_t *g) {
  // Windows GUID layout: three little-endian fields, then eight bytes.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string s;
  for (int i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which yields groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHexUpper[g[kOrder[i]] >> 4]);
    s.push_back(kHexUpper[g[kOrder[i]] & 15]);
  }
  return s;
}
bool bParseGuid(const std::u16string &raw, uint8_t *g) {
  std::u16string s = Trimmed(raw);
  if (s.empty()) return std::memset(g, 0, 16), true;
  if (s.size() == 38 && s.front() == u'{' && s.back() == u'}') s = s.substr(1, 36);
  // 32 hex digits and 4 dashes. With the length fixed here, the reads below stay inside the text
  // without further checks.
  if (s.size() != 36) return false;
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  size_t nPos = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (s[nPos++] != u'-') return false;
    }
    int nByte = 0;
    for (int k = 0; k < 2; ++k) {
      const char16_t ch = s[nPos++];
      int h = ch >= u'0' && ch <= u'9' ? ch - u'0' : ch >= u'a' && ch <= u'f' ? ch - u'a' + 10
                                                   : ch >= u'A' && ch <= u'F' ? ch - u'A' + 10 : -1;
      if (h < 0) return false;
      nByte = nByte * 16 + h;
    }
    // The same byte order as in GuidText, so a text survives the way there and back. g may be
    // partly written when a later digit fails, which is why nEncode parses into a local buffer.
    g[kOrder[i]] = uint8_t(nByte);
  }
  return true;
}

// The text form of a value; false when it has none.
bool bTextOf(const Value &v, std::u16string &out, int *pnCode) {
  switch (v.kind) {
    case Value::kText: out = v.text; return true;
    case Value::kInt: out = Widen(DecimalText(v.n, 0, false)); return true;
    case Value::kDec: out = Widen(DecimalText(v.n, v.nScale, v.bCurrency)); return true;
    case Value::kReal: {
      char ach[64];
      // Without a format to_chars writes the shortest text that reads back as the same number, at
      // the precision of the type passed.
      const auto r = v.bFloat ? std::to_chars(ach, ach + sizeof ach, float(v.d))
                              : std::to_chars(ach, ach + sizeof ach, v.d);
      out = Widen(std::string(ach, r.ptr));
      return true;
    }
    case Value::kDate: {
      std::string s;
      // Gives 8, 9 or 17 digits depending on the parts present, forms that bParseDateText accepts
      // again; with neither part the text is empty.
      if (v.bHasDate) s += DateDigits(v);
      if (v.bHasTime) s += TimeDigits(v.nMs);
      out = Widen(s);
      return true;
    }
    case Value::kGuid: out = Widen(GuidText(v.guid)); return true;
    case Value::kBytes:
      if (v.bytes.empty()) return out.clear(), true;
      *pnCode = kConvertUnsupported;
      return false;
  }
  return false;
}

// Date-time view: dates, and texts parsed.
bool bDateOf(const Value &v, Value &out, int *pnCode) {
  if (v.kind == Value::kDate) return out = v, true;
  if (v.kind == Value::kText && bParseDateText(v.text, out)) return true;
  *pnCode = v.kind == Value::kText ? kConvertUnreadable : kConvertUnsupported;
  return false;
}

// ---- Reading storage ---------------------------------------------------------------

bool bDecode(const void *p, int nType, intptr_t nCodePage, Value &v) {
  v = Value{};
  switch (nType) {
    case 1: v.n = Load<int32_t>(p) != 0; v.bBool = true; return true;
    case 2: v.n = Load<uint8_t>(p); return true;
    case 3: v.n = Load<uint16_t>(p); return true;
    case 4: case 14: v.n = Load<uint32_t>(p); return true;
    case 5: v.n = Load<uint64_t>(p); return true;
    case 6: v.n = Load<int8_t>(p); return true;
    case 7: v.n = Load<int16_t>(p); return true;
    case 8: case 15: v.n = Load<int32_t>(p); return true;
    case 9: case 27: v.n = Load<int64_t>(p); return true;
    // Currency is a signed 80-bit little-endian integer with six decimals: 1.5 is stored as
    // 1500000. Bit 79 is carried into the upper 48 bits, or negative amounts would read as large
    // positive ones.
    case 10: {
      const auto *b = static_cast<const uint8_t *>(p);
      UInt128 u = 0;
      for (int i = 9; i >= 0; --i) u = (u << 8) | b[i];
      if (b[9] & 0x80) u |= ~UInt128(0) << 80;
      v.kind = Value::kDec, v.n = Int128(u), v.nScale = 6, v.bCurrency = true;
      return true;
    }
    case 11: v.kind = Value::kReal, v.d = Load<float>(p), v.bFloat = true; return true;
    case 12: v.kind = Value::kReal, v.d = Load<double>(p); return true;
    case 13: {
      // The storage holds a pointer to the object, which stays with its owner; the value is copied
      // out in packed form. A null pointer has no value and fails.
      const auto *pNumeric = Load<const abi::INumericObject *>(p);
      if (!pNumeric) return false;
      uint8_t ab[abi::INumericObject::kDataBytes];
      pNumeric->CopyData(ab);
      v.kind = Value::kDec;
      std::memcpy(&v.n, ab, 16);
      v.nScale = ab[17];
      return true;
    }
    case 16: case 148: case 149: {
      const auto *pText = Load<const char16_t *>(p);
      v.kind = Value::kText;
      // The length comes from the block header, so zero units inside the text survive. A null
      // pointer is the empty text.
      if (pText) v.text.assign(pText, pHeaderOf(const_cast<char16_t *>(pText))->nLength / 2);
      return true;
    }
    case 17: case 18: case 19: case 128: case 129: {
      // Types 17, 128 and 129 hold their characters in the storage itself; 18 and 19 hold a
      // pointer, which may be null for an empty text.
      const char *pText = nType == 17 || nType >= 128 ? static_cast<const char *>(p) : Load<const char *>(p);
      if (nType == 17) v.bytes.assign(pText, pText[0] ? 1 : 0);
      else if (nType == 19) v.bytes.assign(pText ? pText : "", pText ? pHeaderOf(const_cast<char *>(pText))->nLength : 0);
      else if (pText) v.bytes.assign(pText, strnlen(pText, nType == 128 ? 8 : nType == 129 ? 9 : SIZE_MAX));
      v.kind = Value::kText, v.bNarrow = true;
      if (!bNarrowToWide(v.bytes, nCodePage, v.text)) return false;
      // The parse replaces v with a date, so the narrow text is gone afterwards. Type 129 must
      // then have a time or be empty: "20240305" in it parses as a date and is refused.
      if (nType >= 128) return bParseDateText(v.text, v) && (nType == 128 || v.bHasTime || !v.bHasDate);
      return true;
    }
    case 24: case 25: {
      v.text = WideOf(static_cast<const char16_t *>(p), nType == 24 ? 8 : 9);
      return bParseDateText(v.text, v);
    }
    case 26: {
      const auto *b = static_cast<const uint8_t *>(p);
      v.kind = Value::kDate;
      // Packed as day, month, a 16-bit year and the milliseconds of the day. Eight zero bytes are
      // the empty value; anything else counts as having both parts.
      v.nDay = b[0], v.nMonth = b[1], v.nYear = Load<int16_t>(b + 2), v.nMs = Load<uint32_t>(b + 4);
      v.bHasDate = v.bHasTime = !(v.nDay == 0 && v.nMonth == 0 && v.nYear == 0 && v.nMs == 0);
      return true;
    }
    case 28: case 155: {
      const auto *pBytes = Load<const char *>(p);
      v.kind = Value::kBytes;
      if (pBytes) v.bytes.assign(pBytes, pHeaderOf(const_cast<char *>(pBytes))->nLength);
      // This type has a fixed size, so a null pointer or a shorter block reads as 32 zero bytes.
      if (nType == 155 && v.bytes.size() < 32) v.bytes.assign(32, '\0');
      return true;
    }
    case 29: {
      const auto *pBytes = Load<const char *>(p);
      // The length follows the pointer in the storage here, as these bytes have no block header.
      // nEncode does not write this type.
      const uint32_t n = Load<uint32_t>(static_cast<const char *>(p) + sizeof(void *));
      v.kind = Value::kBytes;
      if (pBytes) v.bytes.assign(pBytes, n);
      return true;
    }
    case 81: v.kind = Value::kText, v.text = WideOf(static_cast<const char16_t *>(p), 1); return true;
    case 110: {
      const auto *pText = Load<const char16_t *>(p);
      v.kind = Value::kText;
      if (pText) v.text = WideOf(pText, SIZE_MAX);
      return true;
    }
    case 150: case 151:
      v.kind = Value::kBytes, v.bytes.assign(static_cast<const char *>(p), nType == 150 ? 8 : 16);
      return true;
    case 154: v.kind = Value::kGuid, std::memcpy(v.guid, p, 16); return true;
    default: return false;
  }
}

// ---- Writing storage --------------------------------------------------------------------

template <class T>
int nStore(void *pDest, Int128 n, Int128 nMin, Int128 nMax) {
  // The range is checked in 128 bits before narrowing, so 256 for a one-byte type is an overflow
  // and not 0, and the destination keeps its bytes.
  if (n < nMin || n > nMax) return kConvertOverflow;
  const T v = static_cast<T>(n);
  std::memcpy(pDest, &v, sizeof v);
  return kConvertOk;
}

int nStoreInteger(const Value &source, int nType, void *pDest) {
  Value number;
  int nCode = kConvertOk;
  if (!bNumberOf(source, number, &nCode)) return nCode;
  Int128 n;
  if (!bIntegerOf(number, n)) return kConvertOverflow;
  switch (nType) {
    case 1: {
      // Tests the number itself, not the truncated integer, so 0.5 is true although n is 0.
      const int32_t b = (number.kind == Value::kReal ? number.d != 0 : number.n != 0) ? 1 : 0;
      std::memcpy(pDest, &b, 4);
      return kConvertOk;
    }
    case 2: return nStore<uint8_t>(pDest, n, 0, UINT8_MAX);
    case 3: return nStore<uint16_t>(pDest, n, 0, UINT16_MAX);
    case 4: case 14: return nStore<uint32_t>(pDest, n, 0, UINT32_MAX);
    case 5: return nStore<uint64_t>(pDest, n, 0, UINT64_MAX);
    case 6: return nStore<int8_t>(pDest, n, INT8_MIN, INT8_MAX);
    case 7: return nStore<int16_t>(pDest, n, INT16_MIN, INT16_MAX);
    case 8: case 15: return nStore<int32_t>(pDest, n, INT32_MIN, INT32_MAX);
    default: return nStore<int64_t>(pDest, n, INT64_MIN, INT64_MAX);  // 9, 27
  }
}

int nStoreWideText(const std::u16string &text, int nType, void *pDest, int nMode) {
  switch (nType) {
    case 16: {
      void *pBlock = nullptr;
      if (int r = nNewBlock(text.data(), text.size() * 2, &pBlock)) return r;
      // In shared mode pDest must hold a valid text pointer or null, and that text is released. In
      // other modes the old bytes are overwritten unread. The new block is made first, so running
      // out of memory leaves the old text in place.
      if (nMode == abi::kConversionModeShared) ReleaseBlock(Load<void *>(pDest));
      std::memcpy(pDest, &pBlock, sizeof pBlock);
      return kConvertOk;
    }
    case 110: {
      // Taken from malloc because EndConversion gives types 18 and 110 back with free; the two
      // must stay in step.
      auto *p = static_cast<char16_t *>(std::malloc((text.size() + 1) * 2));
      if (!p) return kConvertNoMemory;
      std::memcpy(p, text.data(), text.size() * 2);
      p[text.size()] = 0;
      std::memcpy(pDest, &p, sizeof p);
      return kConvertOk;
    }
    case 81: {
      // Keeps the first unit and a terminator; the rest of the text is dropped without an error.
      const char16_t ach[2] = {text.empty() ? char16_t(0) : text[0], 0};
      std::memcpy(pDest, ach, 4);
      return kConvertOk;
    }
    default: return kConvertUnsupported;
  }
}

int nStoreNarrowText(const std::string &bytes, int nType, void *pDest, int nMode) {
  switch (nType) {
    case 19: case 28: {
      // Bytes and narrow texts share one storage form, a counted block without terminator, so one
      // branch serves both.
      void *pBlock = nullptr;
      if (int r = nNewBlock(bytes.data(), bytes.size(), &pBlock)) return r;
      if (nMode == abi::kConversionModeShared) ReleaseBlock(Load<void *>(pDest));
      std::memcpy(pDest, &pBlock, sizeof pBlock);
      return kConvertOk;
    }
    case 18: {
      auto *p = static_cast<char *>(std::malloc(bytes.size() + 1));
      if (!p) return kConvertNoMemory;
      std::memcpy(p, bytes.data(), bytes.size());
      p[bytes.size()] = 0;
      std::memcpy(pDest, &p, sizeof p);
      return kConvertOk;
    }
    case 17: {
      const char ach[2] = {bytes.empty() ? '\0' : bytes[0], 0};
      std::memcpy(pDest, ach, 2);
      return kConvertOk;
    }
    default: return kConvertUnsupported;
  }
}

int nStoreDate(const Value &source, int nType, void *pDest) {
  Value date;
  int nCode = kConvertOk;
  if (!bDateOf(source, date, &nCode)) return nCode;
  std::string digits;
  switch (nType) {
    case 24: case 128:
      if (date.bHasDate) digits = DateDigits(date);
      break;
    // A time is written even when the source has none: a plain date or an empty value gives nine
    // zeros. A date type, by contrast, becomes an empty text when the date is missing.
    case 25: case 129: digits = TimeDigits(date.bHasTime ? date.nMs : 0); break;
    default: {  // 26
      uint8_t ab[8] = {};
      if (date.bHasDate || date.bHasTime) {
        ab[0] = uint8_t(date.nDay), ab[1] = uint8_t(date.nMonth);
        const int16_t nYear = int16_t(date.nYear);
        std::memcpy(ab + 2, &nYear, 2);
        std::memcpy(ab + 4, &date.nMs, 4);
      }
      std::memcpy(pDest, ab, 8);
      return kConvertOk;
    }
  }
  // Digits plus terminator: 8 + 1 for the date types, 9 + 1 for the time types. The whole width is
  // copied, so an empty date clears the field.
  const size_t nUnits = nType == 24 || nType == 128 ? 9 : 10;
  if (nType < 128) {
    char16_t ach[10] = {};
    for (size_t i = 0; i < digits.size(); ++i) ach[i] = char16_t(digits[i]);
    std::memcpy(pDest, ach, nUnits * 2);
  } else {
    char ach[10] = {};
    std::memcpy(ach, digits.data(), digits.size());
    std::memcpy(pDest, ach, nUnits);
  }
  return kConvertOk;
}

int nEncode(const Value &source, void *pDest, int nType, int nMode, intptr_t nCodePage) {
  int nCode = kConvertOk;
  switch (nType) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 14: case 15: case 27:
      if (source.kind == Value::kDate) return kConvertUnsupported;
      return nStoreInteger(source, nType, pDest);
    case 10: {
      Value number;
      Int128 n;
      if (!bNumberOf(source, number, &nCode)) return nCode;
      // The scaled integer must fit 80 signed bits, since just 10 bytes are copied. Extra decimals
      // are rounded: 1.2345678 is 12345678 at scale 7 and is stored as 1234568.
      if (!bScaledOf(number, 6, n) || n < -(Int128(1) << 79) || n >= (Int128(1) << 79)) return kConvertOverflow;
      std::memcpy(pDest, &n, 10);  // little-endian: the low 80 bits
      return kConvertOk;
    }
    case 11: case 12: {
      Value number;
      if (!bNumberOf(source, number, &nCode)) return nCode;
      const double d = dOf(number);
      if (nType == 12) return std::memcpy(pDest, &d, 8), kConvertOk;
      // A finite number beyond the float range is an overflow; NaN and the infinities have a float
      // form and pass.
      if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) return kConvertOverflow;
      const float f = float(d);
      std::memcpy(pDest, &f, 4);
      return kConvertOk;
    }
    case 13: {
      Value number;
      if (!bNumberOf(source, number, &nCode)) return nCode;
      // The new object belongs to whoever holds pDest, who gives it back through EndConversion.
      // Its precision stays 0, so no digit limit applies.
      auto *pNumeric = static_cast<CTestNumeric *>(gProxy.pCreateNumeric(0));
      if (!pNumeric) return kConvertNoMemory;
      if (number.kind == Value::kReal) {
        int nScale = 0;
        Int128 n = 0;
        // Looks for the smallest scale, up to 15, at which the double is within 1e-9 of a whole
        // number. 0.25 gives 0.25, 2.5, then 25, so it is stored as 25 at scale 2.
        while (nScale < 15 && std::fabs(number.d * std::pow(10.0, nScale) - std::round(number.d * std::pow(10.0, nScale))) > 1e-9)
          ++nScale;
        if (!bScaledOf(number, nScale, n)) {
          // Released here because pDest has not received the pointer yet, and the object would
          // otherwise stay in the live count.
          gProxy.ReleaseNumeric(pNumeric);
          return kConvertOverflow;
        }
        pNumeric->m_n = n, pNumeric->m_nScale = nScale;
      } else {
        pNumeric->m_n = number.n, pNumeric->m_nScale = number.kind == Value::kDec ? number.nScale : 0;
      }
      std::memcpy(pDest, &pNumeric, sizeof pNumeric);
      return kConvertOk;
    }
    case 16: case 110: case 81: {
      std::u16string text;
      if (!bTextOf(source, text, &nCode)) return nCode;
      return nStoreWideText(text, nType, pDest, nMode);
    }
    case 17: case 18: case 19: {
      std::string bytes;
      // The original bytes are copied for page 1252. Other pages go from the decoded text and can
      // fail where a character cannot be written.
      if (source.bNarrow && (bIs1252(nCodePage) || nCodePage == 0)) {
        bytes = source.bytes;
      } else {
        std::u16string text;
        if (!bTextOf(source, text, &nCode)) return nCode;
        if (!bWideToNarrow(text, nCodePage, bytes)) return kConvertUnreadable;
      }
      return nStoreNarrowText(bytes, nType, pDest, nMode);
    }
    case 24: case 25: case 26: case 128: case 129: return nStoreDate(source, nType, pDest);
    case 28: {
      // A narrow text gives its bytes as stored, with no code page applied. A wide text has no
      // agreed byte form and is refused unless empty.
      if (source.kind == Value::kBytes || source.bNarrow) return nStoreNarrowText(source.bytes, 28, pDest, nMode);
      if (source.kind == Value::kGuid)
        return nStoreNarrowText(std::string(reinterpret_cast<const char *>(source.guid), 16), 28, pDest, nMode);
      if (source.kind == Value::kText && source.text.empty()) return nStoreNarrowText("", 28, pDest, nMode);
      return kConvertUnsupported;
    }
    case 155: {
      std::string bytes(32, '\0');
      if (source.kind == Value::kBytes) {
        if (source.bytes.size() != 32) return kConvertOverflow;
        bytes = source.bytes;
      } else if (!(source.kind == Value::kText && source.text.empty())) {
        return kConvertUnsupported;
      }
      // Passed on as type 28 because the storage is the same counted block; the fixed length of 32
      // has been ensured above.
      return nStoreNarrowText(bytes, 28, pDest, nMode);
    }
    case 154: {
      // Filled first and copied at the end, so a bad text leaves the destination unchanged.
      // Sixteen raw bytes are taken in storage order, without the reordering that GUID texts need.
      uint8_t g[16] = {};
      if (source.kind == Value::kGuid) {
        std::memcpy(g, source.guid, 16);
      } else if (source.kind == Value::kText) {
        if (!bParseGuid(source.text, g)) return kConvertUnreadable;
      } else if (source.kind == Value::kBytes && source.bytes.size() == 16) {
        std::memcpy(g, source.bytes.data(), 16);
      } else {
        return kConvertUnsupported;
      }
      std::memcpy(pDest, g, 16);
      return kConvertOk;
    }
    case 150: case 151: {
      const size_t n = nType == 150 ? 8 : 16;
      if (source.kind == Value::kText && source.text.empty()) return std::memset(pDest, 0, n), kConvertOk;
      if (source.kind != Value::kBytes || source.bytes.size() != n) return kConvertUnsupported;
      std::memcpy(pDest, source.bytes.data(), n);
      return kConvertOk;
    }
    default: return kConvertUnsupported;
  }
}

// ---- Comparison ------------------------------------------------------------------------

int nSign(Int128 a, Int128 b) { return a < b ? -1 : a > b ? 1 : 0; }

int nCompareNumbers(const Value &a, const Value &b) {
  if (a.kind == Value::kReal || b.kind == Value::kReal) {
    const double x = dOf(a), y = dOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const int sa = a.kind == Value::kDec ? a.nScale : 0, sb = b.kind == Value::kDec ? b.nScale : 0;
  // Both go to the larger scale, where no digit is lost: 1.5 and 1.49 become 150 and 149.
  const int s = sa > sb ? sa : sb;
  Int128 x = a.n, y = b.n;
  if (bRescale(x, sa, s) && bRescale(y, sb, s)) return nSign(x, y);
  // Reached when scaling up overflows. It starts again from a.n and b.n, because x may already
  // have been rescaled.
  const long double lx = static_cast<long double>(a.n) / std::pow(10.0L, sa);
  const long double ly = static_cast<long double>(b.n) / std::pow(10.0L, sb);
  return lx < ly ? -1 : lx > ly ? 1 : 0;
}

int nCompareSame(const Value &a, const Value &b) {
  if (bIsNumeric(a) && bIsNumeric(b)) return nCompareNumbers(a, b);
  // -2 says the kinds have no common order and tells nCompareAny to convert; it must stay distinct
  // from the results -1, 0 and 1.
  if (a.kind != b.kind) return -2;
  switch (a.kind) {
    case Value::kText: {
      // Compares by code unit, so letter case and accents count here, unlike in the string
      // service's folded comparison.
      const int c = a.text.compare(b.text);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case Value::kBytes: {
      const int c = a.bytes.compare(b.bytes);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case Value::kGuid: {
      const int c = std::memcmp(a.guid, b.guid, 16);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case Value::kDate: {
      // Date digits and milliseconds in one number: a day has at most 86399999 ms, below the
      // factor 10^8, so the time cannot reach the date. A missing part counts as zero, which makes
      // a plain date equal to its midnight.
      const int64_t x = (int64_t(a.nYear) * 10000 + a.nMonth * 100 + a.nDay) * 100000000LL + a.nMs;
      const int64_t y = (int64_t(b.nYear) * 10000 + b.nMonth * 100 + b.nDay) * 100000000LL + b.nMs;
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default: return -2;
  }
}

// Mixed kinds: the second value is converted to the first one's type.
int nCompareAny(const void *pA, int nTypeA, const void *pB, int nTypeB, int *pnOut) {
  // The flag bits are removed, since the type switches know plain type numbers.
  nTypeA &= abi::kValueTypeMask, nTypeB &= abi::kValueTypeMask;
  Value a, b;
  if (!bDecode(pA, nTypeA, 0, a) || !bDecode(pB, nTypeB, 0, b)) return kConvertUnsupported;
  int c = nCompareSame(a, b);
  if (c == -2) {
    alignas(8) unsigned char abTemp[abi::kValueStorageBytes] = {};
    // The order of the arguments matters: the number 12 against the text "012" compares as numbers
    // and gives 0, while the text first compares "012" with "12" and gives -1. Raw mode, as the
    // buffer holds nothing to release.
    const int r = nConvert(pB, nTypeB, abTemp, nTypeA, abi::kConversionModeRaw, 0);
    if (r >= abi::kHostFailureFloor) return r;
    Value converted;
    const bool bRead = bDecode(abTemp, nTypeA, 0, converted);
    // The decoded value owns copies, so the temporary text or numeric object can go before the
    // comparison, and on the failing path too.
    EndConversion(abTemp, nTypeA);
    if (!bRead) return kConvertUnsupported;
    c = nCompareSame(a, converted);
    if (c == -2) return kConvertUnsupported;
  }
  *pnOut = c;
  return kConvertOk;
}

}  // namespace

int nConvert(const void *pSource, int nSourceType, void *pDest, int nDestType, int nMode, intptr_t nExtra) {
  if (!pSource || !pDest) return kConvertUnsupported;
  Value v;
  const int nSource = nSourceType & abi::kValueTypeMask;
  // Storage that holds a date as text fails because its content does not parse, hence unreadable;
  // for the other types it is reported as unsupported. nExtra is the code page for both reading
  // and writing.
  if (!bDecode(pSource, nSource, nExtra, v)) return nSource >= 128 || nSource == 24 || nSource == 25
                                                          ? kConvertUnreadable : kConvertUnsupported;
  return nEncode(v, pDest, nDestType & abi::kValueTypeMask, nMode, nExtra);
}

void EndConversion(void *pDest, int nType) {
  if (!pDest) return;
  // Read before the type is known, so pDest must span at least a pointer's bytes, whatever the
  // type.
  void *p = Load<void *>(pDest);
  switch (nType & abi::kValueTypeMask) {
    // Each group goes back the way nEncode obtained it: counted blocks, malloc memory, numeric
    // objects. Types without memory of their own return with their bytes unchanged.
    case 16: case 19: case 28: case 155: ReleaseBlock(p); break;
    case 18: case 110: std::free(p); break;
    case 13: gProxy.ReleaseNumeric(static_cast<abi::INumericObject *>(p)); break;
    default: return;
  }
  // Cleared so that a second call finds null, which the three release paths accept, and does
  // nothing.
  std::memset(pDest, 0, sizeof p);
}

int nCompare(const void *pA, int nTypeA, const void *pB, int nTypeB, int *pnOut) {
  if (!pA || !pB || !pnOut) return kConvertUnsupported;
  return nCompareAny(pA, nTypeA, pB, nTypeB, pnOut);
}

int nEqual(const void *pA, int nTypeA, const void *pB, int nTypeB, int *pnOut) {
  int c = 0;
  const int r = nCompare(pA, nTypeA, pB, nTypeB, &c);
  // On a failure *pnOut is left as it was, so callers must look at the returned code first.
  if (r < abi::kHostFailureFloor) *pnOut = c == 0 ? 1 : 0;
  return r;
}

abi::IConversionProxy *pConversionProxy() { return &gProxy; }
long nLiveNumerics() { return gnLiveNumerics.load(); }
// Replaces the remaining count and does not add to it.
void FailNumericCreations(int nCount) { gnFailCreations.store(nCount); }
// Clears pending failures alone; the live count stays, since objects handed out earlier may still
// be in use.
void ResetValueEngine() { gnFailCreations.store(0); }

}  // namespace rurir::testhost
