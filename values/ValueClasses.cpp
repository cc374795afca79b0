// The per-type value classes: how each host type lives in the 24-byte storage,
// its data and text, its copy into another holder and its counting. Values are
// built in place by bBuildValueObject; nothing here converts between types.
#include "values/ValueClasses.h"

#include <atomic>
#include <cfloat>
#include <cstring>
#include <new>

#include "foundation/HostBinding.h"
#include "foundation/TextUtils.h"
#include "platform/CodePage.h"
#include "platform/Memory.h"
#include "platform/WideLength.h"
#include "values/HostObjectRefs.h"

namespace rurir {
namespace {

// This code page stands in wherever a text setter gets code page 0.
constexpr int kCp1252 = platform::kCodePage1252;
constexpr char16_t kEmptyWide[1] = {0};
constexpr char kEmptyNarrow[1] = {0};
constexpr uint8_t kZero32[32] = {};

// The cast checks nothing, so a layout passed as a copy target has to be a CTypedValue already.
CTypedValue &Holder(abi::TypedValueLayout *p) { return *static_cast<CTypedValue *>(p); }

// Stores the answer and returns 0, the success result of the slots, so a size or length getter
// fits in one line.
int nOut(int *pn, int n) {
  *pn = n;
  return 0;
}

// Shared-text results other than success and "not convertible" are out of memory.
void CheckShared(int nResult) {
  // A failed conversion passes without a throw. SetOrEmpty therefore does not mark the value NULL
  // for it, and the value keeps what the shared setter left behind.
  if (nResult != kSharedOk && nResult != kSharedConversionFailed) throw std::bad_alloc();
}

// The slots the host calls never let an exception out. A value that cannot
// take its new content is left empty and NULL of its type; a copy whose target
// cannot take it answers no value, the target NULL of its type. The holder's
// own setters turn that NULL back into std::bad_alloc.
template <class TValue, class F>
void SetOrEmpty(TValue &value, F &&fnSet) noexcept {
  // Being noexcept, this would end the process if EmptyAsNull threw, so EmptyAsNull must do no
  // work that can fail. It sets the flag beside the type code, which stays as it was.
  try {
    fnSet();
  } catch (...) {
    value.EmptyAsNull();
  }
}

template <class F>
int nCopyOrNull(abi::TypedValueLayout *pTarget, F &&fnCopy) noexcept {
  // The flags are carried inside fnCopy as well, so a failure part way through leaves the target
  // NULL and not half copied.
  try {
    fnCopy();
    return 0;
  } catch (...) {
    Holder(pTarget).SetNull();
    return abi::kValueNoValue;
  }
}

// The charset is asked for only when the host's string service is bound. Without it the answer is
// 0, which the callers' setters turn into 1252.
int nHostCodePage() { return gpHostStringService ? CharsetToCodePage(nGetHostCharset()) : 0; }

// One 8-bit character of a code page as one UTF-16 unit (0 for none).
char16_t chWideOfByte(const char *pText, int nCodePage) {
  if (!pText || !*pText) return 0;
  char16_t ach[4] = {};
  // The cast keeps bytes from 0x80 up positive where char is signed: 0x80 goes in as 128, not as
  // -128.
  if (nCodePage == 0 || nCodePage == kCp1252) return Cp1252ToUnicode(static_cast<uint8_t>(*pText));
  // One byte is converted on its own, so the lead byte of a two-byte character is not joined with
  // the byte after it. A failed conversion gives 0.
  int64_t n = platform::nMultiByteToWide(nCodePage, 0, pText, 1, ach, 4);
  return n > 0 ? ach[0] : 0;
}

// ---- Fixed-width inline values --------------------------------------------------

template <class T, uint16_t kType>
class CValueFixed : public CValue {
 public:
  CValueFixed() { m_nType = kType; }
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    CTypedValue &target = Holder(pTarget);
    // The type has to be set before the value: SetValue runs on the object the holder has after
    // SetType, and that object's class decides how many bytes are read.
    target.SetType(kType);
    target->SetValue(m_abStorage);
    // The flags are cleared before CarryFlags runs, so the clearing cannot undo what this value
    // passes on.
    target.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    CarryFlags(target);
    return 0;
  }
  int nGetSize(int *pn) const override { return nOut(pn, int(sizeof(T))); }
  int nGetPtr(void **pp) const override {
    *pp = const_cast<unsigned char *>(m_abStorage);
    return 0;
  }
  int nGetValue(void *pOut) const override {
    // The output needs room for sizeof(T) bytes but no particular alignment, because the bytes are
    // copied and not assigned as a T.
    std::memcpy(pOut, m_abStorage, sizeof(T));
    return 0;
  }
  int nGetDataSize(int *pn) const override { return nOut(pn, int(sizeof(T))); }
  int nGetData(const void **pp) const override {
    *pp = m_abStorage;
    return 0;
  }
  int nCopyData(void *pDest) const override { return nGetValue(pDest); }
  // A short source is not read beyond its end.
  void SetRaw(const void *p, int nBytes) override {
    if (!p) return;
    // Zeroing first gives the bytes beyond a short source a known value. Two bytes 34 12 put into
    // a 4-byte counter read as 0x1234 on a little-endian machine, with nothing left of the old
    // upper half. The source must not be this value's own storage, which is already cleared when
    // the copy starts.
    std::memset(m_abStorage, 0, sizeof(T));
    // A negative count is taken as 0 and leaves the value all zero; a source longer than T is cut
    // to sizeof(T).
    std::memcpy(m_abStorage, p, nBytes < int(sizeof(T)) ? size_t(nBytes < 0 ? 0 : nBytes) : sizeof(T));
  }
  // There is no length here, so the source must hold sizeof(T) bytes. Null keeps the old value.
  void SetValue(const void *p) override {
    if (p) std::memcpy(m_abStorage, p, sizeof(T));
  }

 protected:
  T &Val() { return Stored<T>(); }
  const T &Val() const { return Stored<T>(); }
};

// Stored as four bytes and copied as they are; a nonzero value is not normalised to 1.
class CValueBoolean final : public CValueFixed<int32_t, kHostBoolean> {};

// Unsigned counters: wrap, and report at the end they leave.
template <class T, uint16_t kType>
class CValueUnsigned final : public CValueFixed<T, kType> {
 public:
  // Reaching 0 after adding means the counter wrapped: an 8-bit 255 becomes 256, is cut to 0 and
  // answers 1.
  int bIncrement() override {
    T &v = this->Val();
    v = T(v + 1);
    return v == 0 ? 1 : 0;
  }
  int bDecrement() override {
    T &v = this->Val();
    v = T(v - 1);
    // The outer cast matters for the narrow types. The complement of T(0) is promoted to int and
    // gives -1, which would not equal an 8-bit 255; cast back to T it is 255, the value that 0
    // wraps down to.
    return v == T(~T(0)) ? 1 : 0;
  }
};

// Signed counters: report a result outside the type's range (the stored value wraps).
template <class T, uint16_t kType>
class CValueSigned final : public CValueFixed<T, kType> {
 public:
  int bIncrement() override { return bStep(1); }
  int bDecrement() override { return bStep(-1); }
  int bIsNotNegative() const override { return this->Val() >= 0 ? 1 : 0; }

 private:
  // The sum is formed in 64 bits, where a T of up to 32 bits cannot overflow, then cut to T and
  // compared with the full sum. For an 8-bit 127 the sum is 128, the stored value is -128, and the
  // difference answers 1.
  int bStep(int nStep) {
    T &v = this->Val();
    const int64_t n = int64_t(v) + nStep;
    v = static_cast<T>(static_cast<std::make_unsigned_t<T>>(n));
    return int64_t(v) != n ? 1 : 0;
  }
};

class CValueUInt8 final : public CValueFixed<uint64_t, kHostUInt8> {
 public:
  // The answer is the top bit of the result, unlike CValueUnsigned, which reports the wrap itself.
  // Counting 0x7FFFFFFFFFFFFFFF up answers 1, and so does counting 0 down to all ones.
  int bIncrement() override { return (++Val() >> 63) != 0 ? 1 : 0; }
  int bDecrement() override { return (--Val() >> 63) != 0 ? 1 : 0; }
};

// Unsigned storage counted by the signed 32-bit rule.
class CValueUInt4Alt final : public CValueFixed<uint32_t, kHostUInt4Alt> {
 public:
  int bIncrement() override { return bStep(1); }
  int bDecrement() override { return bStep(-1); }

 private:
  int bStep(int nStep) {
    // The stored bits are read as signed before stepping. 0x7FFFFFFF plus 1 stores 0x80000000 and
    // answers 1, while 0xFFFFFFFF counts as -1, becomes 0 and answers 0.
    const int64_t n = int64_t(int32_t(Val())) + nStep;
    Val() = uint32_t(n);
    return (n > INT32_MAX || n < INT32_MIN) ? 1 : 0;
  }
};

// 64-bit carry only: never reports.
class CValueInt8 final : public CValueFixed<int64_t, kHostInt8> {
 public:
  int bIncrement() override {
    // The addition is done unsigned because signed overflow is undefined in C++. The largest value
    // thus wraps to the smallest.
    Val() = int64_t(uint64_t(Val()) + 1u);
    return 0;
  }
  int bDecrement() override {
    Val() = int64_t(uint64_t(Val()) - 1u);
    return 0;
  }
  int bIsNotNegative() const override { return Val() >= 0 ? 1 : 0; }
};

// The 80-bit integer counts in millionths: one unit is 1,000,000.
class CValueCurrency final : public CValueFixed<CFixedDecimal80, kHostCurrency> {
 public:
  int bIncrement() override { return bAdd(false); }
  int bDecrement() override { return bAdd(true); }
  int bIsNotNegative() const override { return Val().bIsNegative() ? 0 : 1; }

 private:
  // Adds or subtracts one unit across five 16-bit words, lowest word first, carrying by hand.
  // Returns 1 when the 80-bit result overflowed.
  int bAdd(bool bSubtract) {
    CFixedDecimal80 &v = Val();
    // The old sign must be taken before the loop, which overwrites the words in place.
    const bool bWasNegative = v.bIsNegative();
    uint32_t nAdd = 1000000u;
    uint32_t nCarry = 0;
    // Two's complement: adding -1,000,000 is adding its 80-bit pattern.
    const uint64_t nLow = bSubtract ? uint64_t(0) - nAdd : nAdd;
    // The top word extends the sign of the 64-bit step: all ones for a subtraction, 0 for an
    // addition.
    const uint16_t nHighFill = bSubtract ? 0xFFFF : 0;
    // Taking one unit from 2,000,000 (words 0x8480, 0x001E) adds 0xBDC0 and 0xFFF0 to the two low
    // words. The first sum is 0x14240, which stores 0x4240 and carries 1; the second is 0x1000F,
    // which stores 0x000F and carries 1. The three upper words add 0xFFFF and the carry and become
    // 0, so 1,000,000 remains.
    for (int i = 0; i < 5; ++i) {
      const uint32_t nPart = i < 4 ? uint32_t((nLow >> (16 * i)) & 0xFFFF) : nHighFill;
      const uint32_t nSum = uint32_t(v.m_anWords[i]) + nPart + nCarry;
      v.m_anWords[i] = uint16_t(nSum);
      // The largest sum is 0xFFFF + 0xFFFF + 1 = 0x1FFFF, so the carry is 0 or 1. The one out of
      // the fifth word is dropped, as two's complement requires.
      nCarry = nSum >> 16;
    }
    // Overflow: the sign changed in the direction the step cannot reach.
    const bool bIsNegative = v.bIsNegative();
    // Crossing zero is not an overflow: -500,000 plus one unit gives 500,000 and answers 0. Only a
    // sum that turns negative, or a difference that turns positive or zero, left the range.
    return (!bSubtract && !bWasNegative && bIsNegative) || (bSubtract && bWasNegative && !bIsNegative) ? 1 : 0;
  }
};

class CValueReal4 final : public CValueFixed<float, kHostReal4> {
 public:
  int bIncrement() override { return bStep(1.0); }
  int bDecrement() override { return bStep(-1.0); }
  // Negative zero and NaN are not below 0, so both count as not negative.
  int bIsNotNegative() const override { return Val() < 0 ? 0 : 1; }

 private:
  int bStep(double dStep) {
    // The sum is taken in double and rounded when stored as float. From 16,777,216 up this can
    // lose the step: 16,777,217 has no float of its own and rounds back to 16,777,216, with 0
    // answered.
    const double d = double(Val()) + dStep;
    Val() = float(d);
    // The limits are the largest finite float and its negative. An infinite value lies outside
    // them and answers 1; NaN fails both comparisons and answers 0.
    return (d > 3.4028234663852886e38 || d < -3.4028234663852886e38) ? 1 : 0;
  }
};

class CValueReal8 final : public CValueFixed<double, kHostReal8> {
 public:
  // Reports nothing, even where the step is lost: 2^53 plus 1 rounds back to 2^53.
  int bIncrement() override {
    Val() += 1.0;
    return 0;
  }
  int bDecrement() override {
    Val() -= 1.0;
    return 0;
  }
  int bIsNotNegative() const override { return Val() < 0 ? 0 : 1; }
};

class CValueDateTime final : public CValueFixed<CPackedDateTime, kHostDateTime> {};
class CValueDuration final : public CValueFixed<int64_t, kHostDuration> {};

// The type code is not used inside the struct. It makes a separate type for each value code, so
// two 16-byte codes do not share one struct.
template <uint16_t kType, size_t kBytes>
struct Bytes {
  uint8_t ab[kBytes];
};
class CValueBytes8 final : public CValueFixed<Bytes<150, 8>, kHostBytes8> {};
class CValueBytes16 final : public CValueFixed<Bytes<151, 16>, kHostBytes16> {};

// Exactly 16 bytes or nothing.
class CValueGuid final : public CValueFixed<Bytes<154, 16>, kHostGuid> {
 public:
  // The base version would pad a short source with zeros; here another length leaves the old value
  // in place.
  void SetRaw(const void *p, int nBytes) override {
    if (p && nBytes == 16) std::memcpy(m_abStorage, p, 16);
  }
};

// ---- One character ----------------------------------------------------------------

class CValueCharNarrow final : public CValueFixed<char, kHostCharNarrow> {
 public:
  // The text is the storage itself, one character with the 0 that the setters put behind it. The
  // pointer holds good only while this value stays in place.
  int nGetTextPtrNarrow(const char **pp) const override {
    *pp = reinterpret_cast<const char *>(m_abStorage);
    return 0;
  }
  // The length is 1 even when the character is 0.
  int nGetTextLength(int *pn) const override { return nOut(pn, 1); }
  void SetValue(const void *p) override {
    if (p) m_abStorage[0] = *static_cast<const unsigned char *>(p);
    // The terminator is written even for a null source, which keeps the old character.
    m_abStorage[1] = 0;
  }
  void SetText(const char16_t *pText, int nLength) override { SetTextCp(kCp1252, pText, nLength); }
  // A length of 1 is enough because only the first character is used; an empty text is caught by
  // the test for a 0 character.
  void SetTextZ(const char16_t *psz) override { SetTextCp(kCp1252, psz, 1); }
  void SetTextCp(int nCodePage, const char16_t *pText, int nLength) override {
    // A negative length counts as present and takes the first character. Null, a length of 0 and
    // an empty text all store 0.
    m_abStorage[0] = (pText && nLength != 0 && *pText) ? uint8_t(WideCharToByte(*pText, nCodePage)) : 0;
    m_abStorage[1] = 0;
  }
  void SetTextZCp(int nCodePage, const char16_t *psz) override { SetTextCp(nCodePage, psz, 1); }
};

class CValueChar final : public CValueFixed<char16_t, kHostChar> {
 public:
  int nGetTextPtr(const char16_t **pp) const override {
    *pp = &Val();
    return 0;
  }
  int nGetTextLength(int *pn) const override { return nOut(pn, 1); }
  void SetValue(const void *p) override {
    // Only two bytes are read from the source. The second unit is then set to 0 so that
    // nGetTextPtr gives terminated text.
    if (p) std::memcpy(m_abStorage, p, 2);
    Stored<char16_t[2]>()[1] = 0;
  }
  void SetTextNarrow(const char *pText, int nBytes) override { SetTextNarrowCp(kCp1252, pText, nBytes); }
  void SetTextNarrowZ(const char *psz) override { SetTextNarrowCp(kCp1252, psz, 1); }
  void SetTextNarrowCp(int nCodePage, const char *pText, int nBytes) override {
    // Only the first byte is used, whatever the count, and a negative count is treated like a
    // positive one. The unit behind the character is not touched here.
    Val() = nBytes != 0 ? chWideOfByte(pText, nCodePage) : 0;
  }
  void SetTextNarrowZCp(int nCodePage, const char *psz) override { SetTextNarrowCp(nCodePage, psz, 1); }
};

// ---- Date and time digits ---------------------------------------------------------

// kDigits digits (UTF-16 or 8-bit) and a terminator, inline.
template <class TChar, uint16_t kType, int kDigits>
class CValueDigits : public CValue {
 public:
  // Sizes are computed in bytes from this unit. The largest case, nine UTF-16 digits and a
  // terminator, takes (9 + 1) * 2 = 20 bytes and so fits the 24-byte storage.
  static constexpr int kUnit = int(sizeof(TChar));
  CValueDigits() {
    m_nType = kType;
    // The time types start at midnight.
    if (kType == kHostTime || kType == kHostTimeNarrow) {
      // Nine zeros match the nine digits of both time types. The date types get no digits from
      // this constructor.
      const TChar aZeros[] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', 0};
      SetDigits(aZeros, kDigits);
    }
  }
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    CTypedValue &target = Holder(pTarget);
    target.SetType(kType);
    // SetValue stops at the first 0, so a text shorter than kDigits arrives in the target at the
    // same length.
    target->SetValue(Text());
    target.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    CarryFlags(target);
    return 0;
  }
  // The size of the value leaves out the terminator, and nGetDataSize includes it: for UTF-16 time
  // 18 bytes against 20.
  int nGetSize(int *pn) const override { return nOut(pn, kDigits * kUnit); }
  int nGetPtr(void **pp) const override {
    *pp = const_cast<unsigned char *>(m_abStorage);
    return 0;
  }
  int nGetValue(void *pOut) const override {
    // No terminator is copied, so the output is not a terminated string by itself.
    std::memcpy(pOut, m_abStorage, kDigits * kUnit);
    return 0;
  }
  int nGetDataSize(int *pn) const override { return nOut(pn, (kDigits + 1) * kUnit); }
  int nGetData(const void **pp) const override {
    *pp = m_abStorage;
    return 0;
  }
  int nCopyData(void *pDest) const override {
    std::memcpy(pDest, m_abStorage, (kDigits + 1) * kUnit);
    return 0;
  }
  int nGetDataSizeNoTerm(int *pn) const override { return nOut(pn, kDigits * kUnit); }
  // The digits, and still the terminator.
  int nCopyDataNoTerm(void *pDest) const override { return nCopyData(pDest); }
  // Null clears the digits here, unlike in CValueFixed, where null keeps the old value.
  void SetValue(const void *p) override { SetDigits(static_cast<const TChar *>(p), kDigits); }

 protected:
  const TChar *Text() const { return reinterpret_cast<const TChar *>(m_abStorage); }
  // Callers must keep nMax at or below kDigits, since the loop checks no other bound.
  void SetDigits(const TChar *p, int nMax) {
    auto *pOut = reinterpret_cast<TChar *>(m_abStorage);
    // Clearing the whole text first supplies the terminator and removes digits left over from a
    // longer text. The source must not point into this storage, because it would be read after the
    // clearing.
    std::memset(m_abStorage, 0, (kDigits + 1) * kUnit);
    // Copies up to the first 0 without checking that the characters are digits. "2024" in an
    // 8-digit date is kept as four characters followed by zeros, not padded with spaces.
    for (int i = 0; p && i < nMax && p[i]; ++i) pOut[i] = p[i];
  }
};

template <uint16_t kType, int kDigits>
class CValueDigitsW final : public CValueDigits<char16_t, kType, kDigits> {
  using Base = CValueDigits<char16_t, kType, kDigits>;

 public:
  int nGetTextPtr(const char16_t **pp) const override {
    *pp = this->Text();
    return 0;
  }
  void SetText(const char16_t *pText, int nLength) override {
    // A negative length means up to the terminator, and a longer text is cut at kDigits.
    this->SetDigits(pText, nLength < 0 || nLength > kDigits ? kDigits : nLength);
  }
  void SetTextNarrow(const char *pText, int nBytes) override { SetTextNarrowCp(kCp1252, pText, nBytes); }
  void SetTextNarrowZ(const char *psz) override { SetTextNarrowCp(kCp1252, psz, -1); }
  void SetTextNarrowCp(int nCodePage, const char *pText, int nBytes) override {
    // The conversion may write kDigits + 1 units, so the one after them stays 0 from the
    // initialiser and ends the text.
    char16_t ach[kDigits + 2] = {};
    if (pText) {
      // The search for the terminator stops after kDigits + 1 bytes, so for an 8-digit date no
      // more than 9 bytes are looked at. A smaller count given by the caller then wins.
      int64_t n = nStrLenMax(pText, kDigits + 1);
      if (nBytes >= 0 && nBytes < n) n = nBytes;
      if (n > 0) platform::nMultiByteToWide(nCodePage == 0 ? kCp1252 : nCodePage, 0, pText, n, ach, kDigits + 1);
    }
    this->SetDigits(ach, kDigits);
  }
  void SetTextNarrowZCp(int nCodePage, const char *psz) override { SetTextNarrowCp(nCodePage, psz, -1); }
};
using CValueDate = CValueDigitsW<kHostDate, 8>;
using CValueTime = CValueDigitsW<kHostTime, 9>;

template <uint16_t kType, int kDigits>
class CValueDigitsA final : public CValueDigits<char, kType, kDigits> {
 public:
  int nGetTextPtrNarrow(const char **pp) const override {
    *pp = this->Text();
    return 0;
  }
  void SetTextNarrow(const char *pText, int nBytes) override {
    // The same clamping as in the UTF-16 class: a negative count means up to the terminator, with
    // kDigits as the limit.
    this->SetDigits(pText, nBytes < 0 || nBytes > kDigits ? kDigits : nBytes);
  }
  void SetText(const char16_t *pText, int nLength) override { SetTextCp(kCp1252, pText, nLength); }
  void SetTextZ(const char16_t *psz) override { SetTextCp(kCp1252, psz, -1); }
  void SetTextCp(int nCodePage, const char16_t *pText, int nLength) override {
    char ach[kDigits + 1] = {};
    // The count is tested before the character is read, so a counted source needs no terminator.
    // The last element of ach is not written and stays 0.
    for (int i = 0; pText && i < kDigits && (nLength < 0 || i < nLength) && pText[i]; ++i)
      ach[i] = WideCharToByte(pText[i], nCodePage == 0 ? kCp1252 : nCodePage);
    this->SetDigits(ach, kDigits);
  }
  void SetTextZCp(int nCodePage, const char16_t *psz) override { SetTextCp(nCodePage, psz, -1); }
};
using CValueDateNarrow = CValueDigitsA<kHostDateNarrow, 8>;
using CValueTimeNarrow = CValueDigitsA<kHostTimeNarrow, 9>;

// ---- Shared texts and buffers -------------------------------------------------------

class CValueText final : public CValue {
 public:
  // The code is a parameter because one class serves 16, 148 and 149, which differ here only in
  // the type they report.
  explicit CValueText(uint16_t nType) {
    m_nType = nType;
    // The string object is built inside the raw storage, where no automatic destructor reaches it.
    // Destroy must be called to give up its block.
    new (m_abStorage) CSharedString();
  }
  void Destroy() override { Str().~CSharedString(); }
  // Codes 148 and 149 are copied as 16.
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    // The copy runs under nCopyOrNull, so an exception becomes a return value and does not pass
    // into the host.
    return nCopyOrNull(pTarget, [&] {
      CTypedValue &target = Holder(pTarget);
      target.SetTextShared(Str());
      CarryFlags(target);
    });
  }
  // This is the size of the pointer the value consists of. The characters are measured by
  // nGetDataSize: a text of 3 characters gives 8 bytes, or 6 without the terminator.
  int nGetSize(int *pn) const override { return nOut(pn, int(sizeof(void *))); }
  int nGetPtr(void **pp) const override {
    *pp = Str().pGetRaw();
    return 0;
  }
  int nGetValue(void *pOut) const override {
    // The output must be a constructed CSharedString and not raw memory, because Share is called
    // on it.
    static_cast<CSharedString *>(pOut)->Share(Str());
    return 0;
  }
  int nGetDataSize(int *pn) const override { return nOut(pn, Str().nGetLength() * 2 + 2); }
  int nGetData(const void **pp) const override {
    *pp = Str().pszGet();
    return 0;
  }
  int nCopyData(void *pDest) const override {
    std::memcpy(pDest, Str().pszGet(), size_t(Str().nGetLength()) * 2 + 2);
    return 0;
  }
  int nGetDataSizeNoTerm(int *pn) const override { return nOut(pn, Str().nGetLength() * 2); }
  int nCopyDataNoTerm(void *pDest) const override {
    std::memcpy(pDest, Str().pszGet(), size_t(Str().nGetLength()) * 2);
    return 0;
  }
  int nGetTextPtr(const char16_t **pp) const override {
    *pp = Str().pszGet();
    return 0;
  }
  int nGetTextLength(int *pn) const override { return nOut(pn, Str().nGetLength()); }
  void SetRaw(const void *p, int nBytes) override {
    // The count is in bytes, and an odd last byte is dropped: 7 bytes give 3 characters. A
    // negative count gives an empty text.
    SetOrEmpty(*this, [&] { CheckShared(Str().nSetN(static_cast<const char16_t *>(p), nBytes < 0 ? 0 : nBytes / 2)); });
  }
  void SetValue(const void *p) override {
    // Null keeps the current text; in SetTextNarrowZCp it empties it.
    if (p) Str().Share(*static_cast<const CSharedString *>(p));
  }
  void SetText(const char16_t *pText, int nLength) override {
    SetOrEmpty(*this, [&] { CheckShared(Str().nSetN(pText, nLength)); });
  }
  void SetTextZ(const char16_t *psz) override { SetText(psz, -1); }
  void SetTextNarrow(const char *pText, int nBytes) override {
    SetTextNarrowCp(nHostCodePage(), pText, nBytes);
  }
  // The terminator is passed too, so the stored length counts it.
  void SetTextNarrowZ(const char *psz) override { SetTextNarrowZCp(nHostCodePage(), psz); }
  void SetTextNarrowCp(int nCodePage, const char *pText, int nBytes) override {
    const int nCp = nCodePage == 0 ? kCp1252 : nCodePage;
    SetOrEmpty(*this, [&] { CheckShared(Str().nSetFromCodePage(pText, nBytes, nCp)); });
  }
  void SetTextNarrowZCp(int nCodePage, const char *psz) override {
    // Null empties the text without setting the NULL flag, so an empty text and a NULL one stay
    // distinct.
    if (!psz) return Str().Empty();
    // "abc" goes in as 4 bytes, where SetTextNarrow with a count of 3 would pass only the letters.
    SetTextNarrowCp(nCodePage, psz, int(std::strlen(psz)) + 1);
  }
  void EmptyAsNull() {
    Str().Empty();
    // The flag is added to the type word, so the value keeps its type code while it is NULL.
    m_nType |= abi::kValueNullFlag;
  }
  // Exchanges only the text blocks. The type words with their flags stay where they are, so the
  // caller has to deal with those.
  void SwapText(CValueText &other) noexcept { Str().SwapBlock(other.Str()); }

 private:
  CSharedString &Str() { return Stored<CSharedString>(); }
  const CSharedString &Str() const { return Stored<CSharedString>(); }
};

// Types 19, 28 and 155 hold a shared buffer.
template <uint16_t kType>
class CValueBuffer : public CValue {
 public:
  // The common part of the buffer types: it holds the buffer and shares it. Copying to a target
  // and giving out the data are left to the derived classes, which differ in terminator and length
  // rules.
  CValueBuffer() {
    m_nType = kType;
    // The cast selects the constructor that takes a const char pointer. As with the shared string,
    // Destroy has to end this object's life.
    new (m_abStorage) CSharedBuffer(static_cast<const char *>(nullptr));
  }
  void Destroy() override { Buf().~CSharedBuffer(); }
  int nGetSize(int *pn) const override { return nOut(pn, int(sizeof(void *))); }
  int nGetPtr(void **pp) const override {
    *pp = Buf().pGetRaw();
    return 0;
  }
  int nGetValue(void *pOut) const override {
    // The output must be a constructed CSharedBuffer, on which Share can be called.
    static_cast<CSharedBuffer *>(pOut)->Share(Buf());
    return 0;
  }
  void SetValue(const void *p) override {
    if (p) Buf().Share(*static_cast<const CSharedBuffer *>(p));
  }
  void EmptyAsNull() {
    Buf().Empty();
    m_nType |= abi::kValueNullFlag;
  }

 protected:
  CSharedBuffer &Buf() { return Stored<CSharedBuffer>(); }
  const CSharedBuffer &Buf() const { return Stored<CSharedBuffer>(); }
};

class CValueTextNarrow final : public CValueBuffer<kHostTextNarrow> {
 public:
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    return nCopyOrNull(pTarget, [&] {
      CTypedValue &target = Holder(pTarget);
      target.SetTextNarrowShared(Buf());
      CarryFlags(target);
    });
  }
  // One byte more than the length, for the terminator: "abc" gives 4 here and 3 from
  // nGetDataSizeNoTerm.
  int nGetDataSize(int *pn) const override { return nOut(pn, Buf().nGetLength() + 1); }
  int nGetData(const void **pp) const override {
    *pp = Buf().pszGet();
    return 0;
  }
  int nCopyData(void *pDest) const override {
    std::memcpy(pDest, Buf().pszGet(), size_t(Buf().nGetLength()) + 1);
    return 0;
  }
  int nGetDataSizeNoTerm(int *pn) const override { return nOut(pn, Buf().nGetLength()); }
  int nCopyDataNoTerm(void *pDest) const override {
    std::memcpy(pDest, Buf().pszGet(), size_t(Buf().nGetLength()));
    return 0;
  }
  int nGetTextPtrNarrow(const char **pp) const override {
    *pp = Buf().pszGet();
    return 0;
  }
  int nGetTextLength(int *pn) const override { return nOut(pn, Buf().nGetLength()); }
  void SetRaw(const void *p, int nBytes) override {
    // The bytes are taken as they stand, with no code page involved.
    SetOrEmpty(*this, [&] { CheckShared(Buf().nSet(p, nBytes < 0 ? 0 : nBytes)); });
  }
  void SetTextNarrowZ(const char *psz) override {
    SetOrEmpty(*this, [&] { CheckShared(Buf().nSetText(psz, -1)); });
  }
  void SetText(const char16_t *pText, int nLength) override { SetTextCp(0, pText, nLength); }
  void SetTextZ(const char16_t *psz) override { SetTextCp(0, psz, -1); }
  void SetTextCp(int nCodePage, const char16_t *pText, int nLength) override {
    if (nLength < 0) nLength = nTextLength(pText);
    // A negative length has been measured by now, so an empty terminated text ends here too. The
    // value becomes empty but is not marked NULL.
    if (!pText || nLength == 0) return Buf().Empty();
    SetOrEmpty(*this, [&] { CheckShared(Buf().nSetFromWide(pText, nLength, nCodePage == 0 ? kCp1252 : nCodePage)); });
  }
  void SetTextZCp(int nCodePage, const char16_t *psz) override { SetTextCp(nCodePage, psz, -1); }
};

class CValueBinary final : public CValueBuffer<kHostBinary> {
 public:
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    return nCopyOrNull(pTarget, [&] {
      CTypedValue &target = Holder(pTarget);
      target.SetBinary(Buf());
      CarryFlags(target);
    });
  }
  // Binary data has no terminator, so the size is exactly the stored length.
  int nGetDataSize(int *pn) const override { return nOut(pn, Buf().nGetLength()); }
  int nGetData(const void **pp) const override {
    *pp = Buf().pGetBytes();
    return 0;
  }
  int nCopyData(void *pDest) const override {
    std::memcpy(pDest, Buf().pGetBytes(), size_t(Buf().nGetLength()));
    return 0;
  }
  void SetRaw(const void *p, int nBytes) override {
    SetOrEmpty(*this, [&] { CheckShared(Buf().nSet(p, nBytes < 0 ? 0 : nBytes)); });
  }
};

// Its empty value is an empty buffer (the host's), read as 32 zero bytes.
class CValueBinary32 final : public CValueBuffer<kHostBinary32> {
 public:
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    CTypedValue &target = Holder(pTarget);
    target.SetType(kHostBinary32);
    // The target's SetValue expects a CSharedBuffer and shares it, which is why the buffer's
    // address is passed and not its bytes. SetRaw would make the target take the bytes instead.
    target->SetValue(&Buf());
    target.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    CarryFlags(target);
    return 0;
  }
  // Stays 32 even for an empty buffer, in step with pBytes, which then supplies zeros.
  int nGetDataSize(int *pn) const override { return nOut(pn, 32); }
  int nGetData(const void **pp) const override {
    *pp = pBytes();
    return 0;
  }
  int nCopyData(void *pDest) const override {
    std::memcpy(pDest, pBytes(), 32);
    return 0;
  }
  void SetRaw(const void *p, int nBytes) override {
    // Another length is ignored and keeps the old value; nothing is padded or cut.
    if (p && nBytes == 32) SetOrEmpty(*this, [&] { CheckShared(Buf().nSet(p, 32)); });
  }

 private:
  // A buffer shorter than 32 bytes is not read at all, so callers can copy 32 bytes from either
  // result.
  const uint8_t *pBytes() const { return Buf().nGetLength() >= 32 ? Buf().pGetBytes() : kZero32; }
};

// ---- Owned heap texts -----------------------------------------------------------

// A heap text the value owns (null for the empty text), in units of TChar.
template <class TChar, uint16_t kType>
class COwnedText : public COwnedTextValue {
 public:
  static constexpr int kUnit = int(sizeof(TChar));
  COwnedText() { m_nType = kType; }
  // Freeing also sets the pointer to null, so the block is not given back twice.
  void Destroy() override { FreeText(); }
  int nGetSize(int *pn) const override { return nOut(pn, int(sizeof(void *))); }
  int nGetPtr(void **pp) const override {
    *pp = Ptr();
    return 0;
  }
  int nGetValue(void *pOut) const override {
    *static_cast<const TChar **>(pOut) = Ptr();
    return 0;
  }
  // The length is not stored but counted at each call. A text set with a 0 inside it therefore
  // reads as ending there, although the block behind it is larger.
  int nGetDataSize(int *pn) const override { return nOut(pn, (nLen() + 1) * kUnit); }
  int nGetData(const void **pp) const override {
    *pp = Text();
    return 0;
  }
  int nCopyData(void *pDest) const override {
    std::memcpy(pDest, Text(), (size_t(nLen()) + 1) * kUnit);
    return 0;
  }
  int nGetDataSizeNoTerm(int *pn) const override { return nOut(pn, nLen() * kUnit); }
  int nCopyDataNoTerm(void *pDest) const override {
    std::memcpy(pDest, Text(), size_t(nLen()) * kUnit);
    return 0;
  }
  int nGetTextLength(int *pn) const override { return nOut(pn, nLen()); }
  void SetValue(const void *p) override { SetOwnTextZ(p); }
  // Flag bit 0: a zero-filled block of nCount units, at most nCount copied
  // (up to a 0); without it, SetOwnText.
  void SetRawEx(const void *p, int nCount, int nFlags) override {
    // The plain path turns a count of 0 into a null pointer, while the zero-filled path below
    // still allocates a block for the terminator alone.
    if (!(nFlags & 1)) return SetOwnText(p, nCount);
    const int n = nCount < 0 ? 0 : nCount;
    TChar *pNew = pAlloc(n);
    if (!pNew) return EmptyAsNull();
    // The whole block is cleared, terminator included. With nCount 10 and the source "abc", seven
    // units of padding and the terminator follow the three letters.
    std::memset(pNew, 0, (size_t(n) + 1) * kUnit);
    const auto *pSource = static_cast<const TChar *>(p);
    for (int i = 0; pSource && i < n && pSource[i]; ++i) pNew[i] = pSource[i];
    Replace(pNew);
  }
  void SetOwnText(const void *pText, int nCount) override {
    // Null or a count of 0 or less gives the empty text, held as a null pointer and not marked
    // NULL.
    if (!pText || nCount <= 0) return FreeText();
    TChar *pNew = pAlloc(nCount);
    // On failure the old text is freed as well, so a reader meets a NULL value and not stale
    // content.
    if (!pNew) return EmptyAsNull();
    std::memcpy(pNew, pText, size_t(nCount) * kUnit);
    // The source is counted and need not be terminated, so the terminator is written here.
    pNew[nCount] = 0;
    Replace(pNew);
  }
  // The length is measured in units of TChar, so the same code serves both widths.
  void SetOwnTextZ(const void *psz) override { SetOwnText(psz, nLenOf(static_cast<const TChar *>(psz))); }
  void FreeText() override { Replace(nullptr); }
  void EmptyAsNull() {
    FreeText();
    m_nType |= abi::kValueNullFlag;
  }

 protected:
  static int nLenOf(const TChar *p) {
    if constexpr (sizeof(TChar) == 1) return p ? int(std::strlen(p)) : 0;
    else return int(platform::nWideLength(p));
  }
  // Null when out of memory.
  static TChar *pAlloc(int nUnits) {
    // Adds the unit for the terminator. Blocks stored in the value have to come from here, because
    // Replace gives them back with MemFree.
    return static_cast<TChar *>(platform::MemAlloc((size_t(nUnits) + 1) * kUnit));
  }
  TChar *Ptr() const { return Stored<TChar *>(); }
  const TChar *Text() const {
    static constexpr TChar kEmpty[1] = {0};
    // Readers get a valid empty text for a null pointer. nGetPtr and nGetValue give out the null
    // itself.
    return Ptr() ? Ptr() : kEmpty;
  }
  int nLen() const { return nLenOf(Ptr()); }
  // The new block first: the old one may be its source.
  void Replace(TChar *pNew) {
    TChar *pOld = Ptr();
    Stored<TChar *>() = pNew;
    platform::MemFree(pOld);
  }
};

class CValueTextZNarrow final : public COwnedText<char, kHostTextZNarrow> {
 public:
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    return nCopyOrNull(pTarget, [&] {
      CTypedValue &target = Holder(pTarget);
      // The raw pointer is passed, so an empty text reaches the target's setter as null.
      target.SetTextZNarrow(Ptr());
      CarryFlags(target);
    });
  }
  int nGetTextPtrNarrow(const char **pp) const override {
    *pp = Text();
    return 0;
  }
  void SetRaw(const void *p, int nBytes) override { SetOwnText(p, nBytes); }
  void SetTextNarrow(const char *pText, int nBytes) override { SetOwnText(pText, nBytes); }
  void SetTextNarrowZ(const char *psz) override { SetOwnTextZ(psz); }
  void SetText(const char16_t *pText, int nLength) override { SetTextCp(kCp1252, pText, nLength); }
  void SetTextZ(const char16_t *psz) override { SetTextCp(kCp1252, psz, -1); }
  void SetTextCp(int nCodePage, const char16_t *pText, int nLength) override {
    if (nLength < 0) nLength = nTextLength(pText);
    // An empty source frees the text here, before the conversion is called with a length of 0.
    if (!pText || nLength == 0) return FreeText();
    const int nCp = nCodePage == 0 ? kCp1252 : nCodePage;
    // The first call has no output buffer and only asks for the size needed. The length is
    // explicit, so the result includes no terminator.
    const int64_t nNeeded = platform::nWideToMultiByte(nCp, 0, pText, nLength, nullptr, 0);
    // If the conversion finds nothing to write, a block with room for the terminator alone is
    // allocated and the value becomes an empty text.
    char *pNew = pAlloc(nNeeded > 0 ? int(nNeeded) : 0);
    if (!pNew) return EmptyAsNull();
    const int64_t nWritten = nNeeded > 0 ? platform::nWideToMultiByte(nCp, 0, pText, nLength, pNew, nNeeded) : 0;
    // The terminator goes behind what the second call really wrote, or to the start if that call
    // failed.
    pNew[nWritten > 0 ? nWritten : 0] = 0;
    Replace(pNew);
  }
  void SetTextZCp(int nCodePage, const char16_t *psz) override { SetTextCp(nCodePage, psz, -1); }
};

class CValueTextZ final : public COwnedText<char16_t, kHostTextZ> {
 public:
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    return nCopyOrNull(pTarget, [&] {
      CTypedValue &target = Holder(pTarget);
      target.SetHostValueText(Ptr());
      CarryFlags(target);
    });
  }
  int nGetTextPtr(const char16_t **pp) const override {
    *pp = Text();
    return 0;
  }
  // A byte count: count / 2 characters.
  void SetRaw(const void *p, int nBytes) override { SetOwnText(p, nBytes < 0 ? 0 : nBytes / 2); }
  void SetText(const char16_t *pText, int nLength) override {
    // A negative length is measured first, because SetOwnText would take it as an empty text.
    SetOwnText(pText, nLength < 0 ? nTextLength(pText) : nLength);
  }
  void SetTextZ(const char16_t *psz) override { SetOwnTextZ(psz); }
  void SetTextNarrow(const char *pText, int nBytes) override { SetTextNarrowCp(kCp1252, pText, nBytes); }
  void SetTextNarrowZ(const char *psz) override { SetTextNarrowCp(kCp1252, psz, -1); }
  void SetTextNarrowCp(int nCodePage, const char *pText, int nBytes) override {
    if (nBytes < 0) nBytes = pText ? int(std::strlen(pText)) : 0;
    if (!pText || nBytes == 0) return FreeText();
    const int nCp = nCodePage == 0 ? kCp1252 : nCodePage;
    // The same two steps as in the narrow class: ask for the number of units, then convert into a
    // block of that size and terminate it by hand.
    const int64_t nNeeded = platform::nMultiByteToWide(nCp, 0, pText, nBytes, nullptr, 0);
    char16_t *pNew = pAlloc(nNeeded > 0 ? int(nNeeded) : 0);
    if (!pNew) return EmptyAsNull();
    const int64_t nWritten = nNeeded > 0 ? platform::nMultiByteToWide(nCp, 0, pText, nBytes, pNew, nNeeded) : 0;
    pNew[nWritten > 0 ? nWritten : 0] = 0;
    Replace(pNew);
  }
  void SetTextNarrowZCp(int nCodePage, const char *psz) override { SetTextNarrowCp(nCodePage, psz, -1); }
};

// ---- Pointers: memory blocks, host objects, numeric objects -----------------------

// Copied as the same code through SetType and SetValue.
template <uint16_t kType>
class CValuePointer : public CValue {
 public:
  // The constructor takes the code so that one class can stand for several codes, as
  // CValueHostObject does with a template code of 0.
  explicit CValuePointer(uint16_t nType = kType) { m_nType = nType; }
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    CTypedValue &target = Holder(pTarget);
    // The object's own code is used and not kType, which is 0 for the host objects.
    target.SetType(nGetType());
    // Who owns what is decided by the target's SetValue. For a host object it adds a reference, so
    // source and target end up holding one each.
    target->SetValue(Ptr());
    target.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    CarryFlags(target);
    return 0;
  }
  int nGetSize(int *pn) const override {
    *pn = int(sizeof(void *));
    return 0;
  }
  // The pointer is lent: neither this nor nGetValue adds a reference, so a caller that keeps it
  // must see to its lifetime.
  int nGetPtr(void **pp) const override {
    *pp = Ptr();
    return 0;
  }
  int nGetValue(void *pOut) const override {
    *static_cast<void **>(pOut) = Ptr();
    return 0;
  }

 protected:
  void *Ptr() const { return Stored<void *>(); }
};

// A block the value does not own: pointer and 32-bit length.
class CValueMemRef final : public CValuePointer<kHostMemRef> {
 public:
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    CTypedValue &target = Holder(pTarget);
    target.SetType(kHostMemRef);
    // SetRaw carries the length along; SetValue would set it to 0. Both values then refer to the
    // same block, which neither frees.
    target->SetRaw(Ptr(), int(nLen()));
    target.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    CarryFlags(target);
    return 0;
  }
  // Pointer and length together, 8 + 4 = 12 bytes on a 64-bit platform.
  int nGetSize(int *pn) const override {
    *pn = int(sizeof(void *) + sizeof(uint32_t));
    return 0;
  }
  int nGetDataSize(int *pn) const override {
    *pn = int(nLen());
    return 0;
  }
  int nGetData(const void **pp) const override {
    *pp = Ptr();
    return 0;
  }
  int nCopyData(void *pDest) const override {
    if (Ptr()) std::memcpy(pDest, Ptr(), nLen());
    return 0;
  }
  void SetRaw(const void *p, int nBytes) override {
    Stored<void *>() = const_cast<void *>(p);
    // The length lies directly behind the pointer in the storage. It is copied as bytes here and
    // in nLen, so no typed access to that place is needed.
    std::memcpy(m_abStorage + sizeof(void *), &nBytes, sizeof(uint32_t));
  }
  // A bare pointer says nothing about its size, so the length becomes 0 and nCopyData copies
  // nothing until SetRaw supplies one.
  void SetValue(const void *p) override { SetRaw(p, 0); }

 private:
  uint32_t nLen() const {
    uint32_t n;
    std::memcpy(&n, m_abStorage + sizeof(void *), sizeof n);
    return n;
  }
};

// Reference operations of the host object kinds (CountedRefs and
// InterfaceRefs in values/HostObjectRefs.h). Each setter adds the new
// reference before dropping the old one: the two may be the same object.
struct ComRefs {
  static void AddRef(void *p) { static_cast<abi::IHostComObject *>(p)->AddRef(); }
  static void Release(void *p) { static_cast<abi::IHostComObject *>(p)->Release(); }
};

template <class Refs>
class CValueHostObject final : public CValuePointer<0> {
 public:
  explicit CValueHostObject(uint16_t nType) : CValuePointer<0>(nType) {}
  // Gives up the one reference the value holds and clears the pointer, so a second call releases
  // nothing.
  void Destroy() override {
    if (void *p = Ptr()) Refs::Release(p);
    Stored<void *>() = nullptr;
  }
  void SetValue(const void *p) override {
    void *pNew = const_cast<void *>(p);
    if (pNew) Refs::AddRef(pNew);
    void *pOld = Ptr();
    // The new pointer is in place before the old object is released, so the value does not refer
    // to an object it has given up. Null clears the value.
    Stored<void *>() = pNew;
    if (pOld) Refs::Release(pOld);
  }
};

abi::IConversionProxy *pProxy() { return static_cast<abi::IConversionProxy *>(gpConversionProxy); }

// A numeric object of the conversion proxy; data 18 bytes through the object.
// The proxy that made it is kept behind the pointer the host reads: a later
// rebinding must not decide where the object goes back to.
class CValueNumeric final : public CValuePointer<kHostNumeric> {
 public:
  // Takes over the object without adding a reference. It goes back through ReleaseNumeric in
  // Destroy.
  CValueNumeric(abi::INumericObject *pNumeric, abi::IConversionProxy *pMadeBy) {
    Stored<abi::INumericObject *>() = pNumeric;
    MadeBy() = pMadeBy;
  }
  void Destroy() override {
    // The proxy is used only when there is an object, so the null pair that RelocateValueObject
    // builds is harmless.
    if (abi::INumericObject *p = Num()) MadeBy()->ReleaseNumeric(p);
    Stored<abi::INumericObject *>() = nullptr;
  }
  // A target that could not be built as a number holds no value.
  int nCopyTo(abi::TypedValueLayout *pTarget) const override {
    // The base copy ends in the target's SetValue, which copies the number into the target's own
    // object. The two values do not share one.
    const int r = CValuePointer<kHostNumeric>::nCopyTo(pTarget);
    return Holder(pTarget).nGetType() == kHostNumeric ? r : abi::kValueNoValue;
  }
  int nGetDataSize(int *pn) const override {
    *pn = abi::INumericObject::kDataBytes;
    return 0;
  }
  // The number's bytes are not given out by pointer; a caller has to fetch them with nCopyData.
  int nGetData(const void **pp) const override {
    *pp = nullptr;
    return abi::kValueWrongType;
  }
  int nCopyData(void *pDest) const override {
    Num()->CopyData(pDest);
    return 0;
  }
  void SetRaw(const void *p, int nBytes) override {
    // A source shorter than the data size is ignored, and of a longer one only the pointer is
    // passed on.
    if (p && nBytes >= abi::INumericObject::kDataBytes) Num()->SetData(p);
  }
  // Copies from the given object: the host may release its own afterwards.
  void SetValue(const void *p) override {
    // Setting the value from its own object would change nothing and is skipped.
    if (p && p != Num()) Num()->SetFrom(static_cast<const abi::INumericObject *>(p));
  }
  int bIsNotNegative() const override { return Num()->bIsNegative() ? 0 : 1; }

 private:
  abi::INumericObject *Num() const { return Stored<abi::INumericObject *>(); }
  abi::IConversionProxy *&MadeBy() {
    // The second pointer sits behind the first in the storage. nGetSize still reports one pointer,
    // so a caller sees only the object.
    return *std::launder(reinterpret_cast<abi::IConversionProxy **>(m_abStorage + sizeof(void *)));
  }
};

template <class T, class... Args>
bool bBuild(void *pObject, Args... args) {
  // Each class must fill exactly the fixed object size. A class that gained a data member beyond
  // the type word and storage would stop compiling here.
  static_assert(sizeof(T) == abi::kValueObjectBytes);
  // Builds over whatever is in the memory without destroying it, so an older value must have been
  // destroyed first.
  new (pObject) T(args...);
  return true;
}

}  // namespace

// When the answer is false nothing has been built at pObject, and the caller has to put some
// object there itself, as RelocateValueObject does.
bool bBuildValueObject(void *pObject, uint16_t nType) {
  // The flags are masked off for the choice and are not passed on, so a NULL type word gives an
  // object of the plain type.
  switch (nType & abi::kValueTypeMask) {
    case 1: return bBuild<CValueBoolean>(pObject);
    case 2: return bBuild<CValueUnsigned<uint8_t, 2>>(pObject);
    case 3: return bBuild<CValueUnsigned<uint16_t, 3>>(pObject);
    case 4: return bBuild<CValueUnsigned<uint32_t, 4>>(pObject);
    case 5: return bBuild<CValueUInt8>(pObject);
    case 6: return bBuild<CValueSigned<int8_t, 6>>(pObject);
    case 7: return bBuild<CValueSigned<int16_t, 7>>(pObject);
    // Code 15 is built as an 8 and reports 8 from then on.
    case 8: case 15: return bBuild<CValueSigned<int32_t, 8>>(pObject);
    case 9: return bBuild<CValueInt8>(pObject);
    case 10: return bBuild<CValueCurrency>(pObject);
    case 11: return bBuild<CValueReal4>(pObject);
    case 12: return bBuild<CValueReal8>(pObject);
    case 13: {
      abi::IConversionProxy *pConversionProxy = pProxy();
      abi::INumericObject *pNumeric = pConversionProxy ? pConversionProxy->pCreateNumeric(0) : nullptr;
      // Without a proxy or a number object the build stops before the constructor, so no numeric
      // value comes out of here without its object.
      if (!pNumeric) return false;
      return bBuild<CValueNumeric>(pObject, pNumeric, pConversionProxy);
    }
    case 14: return bBuild<CValueUInt4Alt>(pObject);
    // The code is passed on because the object has to report which of the three it is.
    case 16: case 148: case 149: return bBuild<CValueText>(pObject, uint16_t(nType & abi::kValueTypeMask));
    case 17: return bBuild<CValueCharNarrow>(pObject);
    case 18: return bBuild<CValueTextZNarrow>(pObject);
    case 19: return bBuild<CValueTextNarrow>(pObject);
    case 24: return bBuild<CValueDate>(pObject);
    case 25: return bBuild<CValueTime>(pObject);
    case 26: return bBuild<CValueDateTime>(pObject);
    case 27: return bBuild<CValueDuration>(pObject);
    case 28: return bBuild<CValueBinary>(pObject);
    case 29: return bBuild<CValueMemRef>(pObject);
    case 30: case 50: case 65:
      return bBuild<CValueHostObject<CountedRefs>>(pObject, uint16_t(nType & abi::kValueTypeMask));
    case 81: return bBuild<CValueChar>(pObject);
    case 83: return bBuild<CValueHostObject<ComRefs>>(pObject, uint16_t(83));
    case 108: case 111: case 135: case 136: case 141: case 142: case 143:
      return bBuild<CValueHostObject<InterfaceRefs>>(pObject, uint16_t(nType & abi::kValueTypeMask));
    case 110: return bBuild<CValueTextZ>(pObject);
    case 128: return bBuild<CValueDateNarrow>(pObject);
    case 129: return bBuild<CValueTimeNarrow>(pObject);
    case 150: return bBuild<CValueBytes8>(pObject);
    case 151: return bBuild<CValueBytes16>(pObject);
    case 154: return bBuild<CValueGuid>(pObject);
    case 155: return bBuild<CValueBinary32>(pObject);
    // Codes without a class of their own are refused and not replaced by a default.
    default: return false;
  }
}

// Moves a value to new memory by building an empty object of the same class and carrying the bytes
// over, since a class's table pointer must come from a constructor. The memory at pTo must hold no
// live object.
void RelocateValueObject(void *pTo, void *pFrom) {
  CValue &from = *std::launder(reinterpret_cast<CValue *>(pFrom));
  const uint16_t nType = static_cast<uint16_t>(from.nGetType());
  // The empty object of the same class, made without asking the proxy.
  if (nType == kHostNumeric)
    new (pTo) CValueNumeric(nullptr, nullptr);
  else if (!bBuildValueObject(pTo, nType))
    new (pTo) CValue();
  CValue &to = *std::launder(reinterpret_cast<CValue *>(pTo));
  // Every class keeps its whole state in the type word and the storage; the
  // zeroed storage left behind owns nothing, so its destruction is harmless.
  std::memcpy(to.m_abStorage, from.m_abStorage, sizeof to.m_abStorage);
  // The whole type word is copied, flags included, which the build had left out.
  to.m_nType = from.m_nType;
  // This hands over ownership. Without it both objects would hold the same block or reference and
  // give it up twice. It must follow the copy above.
  std::memset(from.m_abStorage, 0, sizeof from.m_abStorage);
}

namespace {
// Class T's table, read once from a probe object built from kArgs.
template <class T, auto... kArgs>
const void *pTableOf() {
  // A static local is initialised once for each combination of T and kArgs, and C++ makes that
  // first run thread-safe.
  static const void *const pTable = [] {
    alignas(T) unsigned char abProbe[sizeof(T)];
    T *pProbe = new (abProbe) T(kArgs...);
    const void *p = nullptr;
    // Relies on the table pointer being the first thing in the object, as it is in the common C++
    // ABIs. bIsOfClass reads it from the same place.
    std::memcpy(&p, abProbe, sizeof p);
    // The probe's storage may hold a shared string from its constructor, so it is given up before
    // the bytes go out of scope.
    pProbe->Destroy();
    return p;
  }();
  return pTable;
}
// Whether the object at pObject is one of class T (its table is T's).
template <class T, auto... kArgs>
bool bIsOfClass(const void *pObject) {
  const void *p = nullptr;
  // Only the first pointer's worth of bytes is read and no method is called, so the class can be
  // tested before the object is used as a T.
  std::memcpy(&p, pObject, sizeof p);
  return p == pTableOf<T, kArgs...>();
}
}  // namespace

bool bSwapSharedTexts(CTypedValue &own, CTypedValue &other) {
  // The other's class is compared by its table's address before anything of
  // it is used: a value the host made is never taken for one of ours.
  const void *pOwnTable = nullptr;
  const void *pOtherTable = nullptr;
  std::memcpy(&pOwnTable, static_cast<const void *>(own.pValue()), sizeof pOwnTable);
  std::memcpy(&pOtherTable, static_cast<const void *>(other.pValue()), sizeof pOtherTable);
  // Different tables mean different classes. Nothing has been changed when the answer is false, so
  // the caller can still copy the text.
  if (pOwnTable != pOtherTable) return false;
  // Both may be host-made texts of one class: only ours swap.
  if (own.nGetType() != kHostText || other.nGetType() != kHostText || !bIsOfClass<CValueText, uint16_t(kHostText)>(own.pValue()))
    return false;
  // Checking the class of one side was enough, because the tables were found equal before. That
  // makes both casts valid.
  static_cast<CValueText *>(own.pValue())->SwapText(*static_cast<CValueText *>(other.pValue()));
  return true;
}

// Filled in while this unit's static objects are initialised, so a static initialiser elsewhere
// may still find it null.
const void *const gpOwnSharedTextTable = pTableOf<CValueText, uint16_t(kHostText)>();

COwnedTextValue *pOwnedText(CTypedValue &value) {
  const int nType = value.nGetType();
  // A host-made text object has no owned-text slots of ours.
  if (nType == kHostTextZNarrow && bIsOfClass<CValueTextZNarrow>(value.abObject))
    return std::launder(reinterpret_cast<CValueTextZNarrow *>(value.abObject));
  if (nType == kHostTextZ && bIsOfClass<CValueTextZ>(value.abObject))
    return std::launder(reinterpret_cast<CValueTextZ *>(value.abObject));
  // Null means there is no owned text to work on, whatever the type code says, so callers must
  // test the result. A pointer returned above stays the property of the holder.
  return nullptr;
}

}  // namespace rurir
