// The typed value holder: lifetime, typed setters and getters, the extremes of
// each type, conversions through the host's routine and comparisons through
// its functions, and the dump text. The per-type storage rules are in
// values/ValueClasses.cpp.
#include "values/TypedValue.h"

#include <cfloat>
#include <cstring>

#include "foundation/HostBinding.h"
#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "values/ValueClasses.h"

namespace rurir {

// ---- CValue defaults ------------------------------------------------------------

int CValue::nCopyTo(abi::TypedValueLayout *pTarget) const {
  // The caller has already given the target its type, and an object without content has only its
  // flags to hand over. The cast holds because CTypedValue adds no members to the layout.
  CarryFlags(*static_cast<CTypedValue *>(pTarget));
  return 0;
}
int CValue::nGetSize(int *pnSize) const {
  *pnSize = 0;
  // The output is cleared although the call fails, so a caller that ignores the result, as
  // GetValueDumpText does with the data size, reads 0 and not an unset variable.
  return abi::kValueNoValue;
}
int CValue::nGetPtr(void **ppOut) const {
  *ppOut = nullptr;
  return abi::kValueNoValue;
}
int CValue::nGetValue(void *) const { return abi::kValueNoValue; }
int CValue::nGetDataSize(int *pnSize) const {
  *pnSize = 0;
  return abi::kValueNoValue;
}
int CValue::nGetData(const void **ppData) const {
  *ppData = nullptr;
  return abi::kValueNoValue;
}
int CValue::nCopyData(void *) const { return abi::kValueNoValue; }
void CValue::SetRaw(const void *p, int) { SetValue(p); }
int CValue::nGetTextPtrNarrow(const char **ppsz) const {
  *ppsz = nullptr;
  // This answer is what makes the holder's nGetTextPtr and nGetTextPtrNarrow turn to the host for
  // a conversion.
  return abi::kValueWrongType;
}
int CValue::nGetTextPtr(const char16_t **ppsz) const {
  *ppsz = nullptr;
  return abi::kValueWrongType;
}
int CValue::nGetTextLength(int *pnLength) const {
  *pnLength = 0;
  return abi::kValueWrongType;
}

void CValue::CarryFlags(CTypedValue &target) const {
  // SetFlags only ORs bits in, so flags the target already has stay. Copying relies on the target
  // having been rebuilt without flags first.
  target.SetFlags(m_nType & (abi::kValueNullFlag | abi::kValueHostFlag));
}

// ---- Lifetime -----------------------------------------------------------------

CTypedValue::CTypedValue() { new (abObject) CValue(); }

// Delegating to the default constructor completes the object before the assignment starts, so its
// destructor runs if the assignment throws.
CTypedValue::CTypedValue(const CTypedValue &other) : CTypedValue() { *this = other; }

CTypedValue &CTypedValue::operator=(const CTypedValue &other) {
  if (this == &other) return *this;
  // SetType alone would return early for an equal type word and leave the old content under the
  // copy. Resetting first makes the target a fresh object; this is also why self-assignment must
  // leave before this point, as it would destroy its own source.
  Reset();
  SetType(other.nGetType());
  // A copy whose content could not be stored leaves this NULL: out of memory.
  if (other.pValue()->nCopyTo(this) >= abi::kHostFailureFloor && bIsNull() && !other.bIsNull())
    throw std::bad_alloc();
  return *this;
}

// Destroy goes through the object's own table, so an object the host built is released by the
// host's code. The memory itself is part of the holder and is not freed.
CTypedValue::~CTypedValue() { pValue()->Destroy(); }

void CTypedValue::Reset() {
  pValue()->Destroy();
  new (abObject) CValue();
}

void CTypedValue::SetType(uint16_t nType) {
  // The whole word is compared, flags included. An int4 that is not NULL keeps its object and
  // content when set to type 8 again, while a NULL int4 has a flag in its word, differs from 8 and
  // is rebuilt empty.
  if (nGetTypeWord() == nType) return;
  Reset();
  uint16_t nCode = nType & abi::kValueTypeMask;
  if (nCode == kHostInt4Alias) nCode = kHostInt4;
  // Untyped stays in place when building throws or names no type.
  if (bBuildValueObject(abObject, nCode)) SetTypeWord(nCode);
}

void CTypedValue::SetNull() {
  // The code is taken before the reset wipes it. The detour over type 0 forces a new object,
  // because SetType would return early for a value that already has this type without flags, and
  // the old content would stay under the NULL flag.
  const uint16_t nCode = static_cast<uint16_t>(nGetType());
  SetType(0);
  SetType(nCode);
  SetFlags(abi::kValueNullFlag);
}

// ---- Typed setters ----------------------------------------------------------------

template <class T>
void CTypedValue::SetTyped(uint16_t nType, const T &value) {
  SetType(nType);
  // The object gets the address of the value, so T must be exactly what the type's SetValue reads.
  // SetType has just rebuilt an object that was NULL, so a NULL flag found after this call comes
  // from this call.
  pValue()->SetValue(&value);
  // A fresh value turns NULL only when its content could not be stored.
  if (bIsNull()) throw std::bad_alloc();
  // Must follow the test above, since clearing the flags first would hide the failed store.
  ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
}

// Any non-zero input is stored as 1 in a full 32-bit integer, the width nGetInt4 and
// nGetMinMaxState read back.
void CTypedValue::SetBoolean(int bValue) { SetTyped<int32_t>(kHostBoolean, bValue ? 1 : 0); }
void CTypedValue::SetUInt1(uint8_t n) { SetTyped(kHostUInt1, n); }
void CTypedValue::SetUInt2(uint16_t n) { SetTyped(kHostUInt2, n); }
void CTypedValue::SetUInt4(uint32_t n) { SetTyped(kHostUInt4, n); }
void CTypedValue::SetUInt8(uint64_t n) { SetTyped(kHostUInt8, n); }
void CTypedValue::SetInt1(int8_t n) { SetTyped(kHostInt1, n); }
void CTypedValue::SetInt2(int16_t n) { SetTyped(kHostInt2, n); }
void CTypedValue::SetInt4(int32_t n) { SetTyped(kHostInt4, n); }
void CTypedValue::SetInt8(int64_t n) { SetTyped(kHostInt8, n); }
void CTypedValue::SetCurrency(const CFixedDecimal80 &value) { SetTyped(kHostCurrency, value); }
void CTypedValue::SetReal4(float f) { SetTyped(kHostReal4, f); }
void CTypedValue::SetReal8(double d) { SetTyped(kHostReal8, d); }
void CTypedValue::SetDateTime(const CPackedDateTime &dateTime) { SetTyped(kHostDateTime, dateTime); }
void CTypedValue::SetTextShared(const CSharedString &text) { SetTyped(kHostText, text); }
void CTypedValue::SetTextNarrowShared(const CSharedBuffer &buffer) { SetTyped(kHostTextNarrow, buffer); }
void CTypedValue::SetBinary(const CSharedBuffer &buffer) { SetTyped(kHostBinary, buffer); }

namespace {
// The counterpart of SetTyped for content that is itself a pointer: the callback hands on the text
// or bytes directly, where SetTyped would pass the address of the pointer variable. The NULL test
// and the clearing of flags keep the same order.
template <class F>
void SetThrough(CTypedValue &value, uint16_t nType, F fnSet) {
  value.SetType(nType);
  fnSet(*value.pValue());
  if (value.bIsNull()) throw std::bad_alloc();
  value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
}
}  // namespace

void CTypedValue::SetText(const char16_t *pszText) {
  // SetTextZ and not SetValue, because SetValue of this type is given a CSharedString by
  // SetTextShared.
  SetThrough(*this, kHostText, [&](abi::IValue &v) { v.SetTextZ(pszText); });
}
void CTypedValue::SetTextZNarrow(const char *pszText) {
  SetThrough(*this, kHostTextZNarrow, [&](abi::IValue &v) { v.SetValue(pszText); });
}
void CTypedValue::SetDate(const char16_t *pszDigits) {
  SetThrough(*this, kHostDate, [&](abi::IValue &v) { v.SetValue(pszDigits); });
}
void CTypedValue::SetTime(const char16_t *pszDigits) {
  SetThrough(*this, kHostTime, [&](abi::IValue &v) { v.SetValue(pszDigits); });
}
void CTypedValue::SetBinaryBytes(const void *pBytes, int nLength) {
  SetThrough(*this, kHostBinary, [&](abi::IValue &v) { v.SetRaw(pBytes, nLength); });
}
void CTypedValue::SetHostValueText(const char16_t *pszText) {
  // Type 110 takes the character pointer through SetValue, unlike type 16 in SetText.
  SetThrough(*this, kHostTextZ, [&](abi::IValue &v) { v.SetValue(pszText); });
}
void CTypedValue::SetDateNarrow(const char *pszDigits) {
  SetThrough(*this, kHostDateNarrow, [&](abi::IValue &v) { v.SetValue(pszDigits); });
}
void CTypedValue::SetTimeNarrow(const char *pszDigits) {
  SetThrough(*this, kHostTimeNarrow, [&](abi::IValue &v) { v.SetValue(pszDigits); });
}

// ---- Typed getters ------------------------------------------------------------------

namespace {
// The order decides the answer: a wrong type is reported before NULL, so a NULL of another type
// gives kValueWrongType. The last test catches words that have the right type but still contain
// another flag, such as kValueHostFlag.
int nCheckExact(const CTypedValue &value, int nType) {
  if (value.nGetType() != nType) return abi::kValueWrongType;
  if (value.bIsNull()) return abi::kValueIsNull;
  if (value.nGetTypeWord() != nType) return abi::kValueWrongType;
  return 0;
}
}  // namespace

int CTypedValue::nGetInt4(int32_t *pn) const {
  const uint16_t nWord = nGetTypeWord();
  // Whole words are compared, so a value with any flag, NULL included, gives kValueWrongType here,
  // while the getters built on nCheckExact tell NULL apart.
  if (nWord != kHostBoolean && nWord != kHostUInt4 && nWord != kHostInt4) return abi::kValueWrongType;
  // The three accepted types share a 32-bit storage that is copied bit for bit: an unsigned
  // 4294967295 arrives as -1.
  std::memcpy(pn, pGetStorage(), sizeof *pn);
  return 0;
}

int CTypedValue::nGetInt8(int64_t *pn) const {
  if (int r = nCheckExact(*this, kHostInt8)) return r;
  return pValue()->nGetValue(pn);
}

int CTypedValue::nGetNumeric(abi::INumericObject **ppNumeric) const {
  if (int r = nCheckExact(*this, kHostNumeric)) return r;
  return pValue()->nGetValue(ppNumeric);
}

int CTypedValue::nGetText(CSharedString &out) const {
  if (int r = nCheckExact(*this, kHostText)) return r;
  return pValue()->nGetValue(&out);
}

int CTypedValue::nGetDateTime(CPackedDateTime *pOut) const {
  if (int r = nCheckExact(*this, kHostDateTime)) return r;
  return pValue()->nGetValue(pOut);
}

int CTypedValue::nGetTextZ(const char16_t **ppsz) const {
  if (int r = nCheckExact(*this, kHostTextZ)) return r;
  return pValue()->nGetTextPtr(ppsz);
}

int CTypedValue::nGetGuid(uint8_t *p16) const {
  if (int r = nCheckExact(*this, kHostGuid)) return r;
  return pValue()->nGetValue(p16);
}

int CTypedValue::nGetBinary32(CSharedBuffer &out) const {
  if (int r = nCheckExact(*this, kHostBinary32)) return r;
  return pValue()->nGetValue(&out);
}

// ---- Extremes -------------------------------------------------------------------

namespace {

// Currency: the 80-bit integer's extremes, -2^79 and 2^79 - 1 (the parser
// cannot write the first one).
constexpr CFixedDecimal80 kCurrencyMin{{0, 0, 0, 0, 0x8000}};
// The words run from least to most significant. 0x7FFF in the last one sets all bits but the sign,
// while 0x8000 in kCurrencyMin sets the sign alone.
constexpr CFixedDecimal80 kCurrencyMax{{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF}};

// 24 * 60 * 60 * 1000 - 1, the last millisecond of a day, 23:59:59.999.
constexpr uint32_t kMaxDayMilliseconds = 86399999u;
constexpr uint32_t nDateWord(uint32_t nYear, uint32_t nMonth, uint32_t nDay) {
  // Year above month above day, so that comparing two of these numbers compares the dates.
  // 9999-12-30 becomes 0x270F0C1E and the next day 0x270F0C1F.
  return nYear * 65536u + nMonth * 256u + nDay;
}
CPackedDateTime MaxDateTime() {
  CPackedDateTime dt{};
  dt.m_nDay = 31;
  dt.m_nMonth = 12;
  dt.m_nYear = 9999;
  dt.m_nMilliseconds = kMaxDayMilliseconds;
  return dt;
}

// Copies the storage bytes instead of casting, which avoids alignment and aliasing trouble. The
// type is not checked here: T has to match the case of the switch it is used in.
template <class T>
T Read(const CTypedValue &value) {
  T v;
  std::memcpy(&v, value.pGetStorage(), sizeof v);
  return v;
}

bool bAllBytes(const uint8_t *p, int n, uint8_t b) {
  for (int i = 0; i < n; ++i)
    if (p[i] != b) return false;
  return true;
}

// 2 when the last unit of the text is 0xFFFF (an empty text: 0).
int nLastUnitState(const char16_t *psz) {
  const int n = nTextLength(psz);
  return n > 0 && psz[n - 1] == 0xFFFF ? 2 : 0;
}
int nLastByteState(const char *psz) {
  // A null text counts as empty and gives 0. There is no test for a minimum, so for the
  // zero-terminated text types an empty text is no extreme either.
  const size_t n = psz ? std::strlen(psz) : 0;
  return n > 0 && static_cast<uint8_t>(psz[n - 1]) == 0xFF ? 2 : 0;
}

template <class TChar>
bool bTextIs(const TChar *psz, const char *pszExpected) {
  size_t i = 0;
  // A text shorter than the expected one fails at its own terminator, so nothing behind that is
  // read. The final return then demands that the text ends here too: "00001" is not "0000". A null
  // text equals only the empty one.
  for (; pszExpected[i]; ++i)
    if (!psz || psz[i] != TChar(static_cast<unsigned char>(pszExpected[i]))) return false;
  return psz ? psz[i] == 0 : pszExpected[0] == 0;
}

constexpr char kDateMax[] = "99991231";
constexpr char kTimeMin[] = "0000";
constexpr char kTimeMax[] = "235959999";

// Equal through the host's equality, to a copy of the value set to an extreme.
int nNumericState(const CTypedValue &value) {
  // The extremes of a numeric come from its own object, so there is no constant to compare with. A
  // comparison that fails or is not bound counts as unequal, which makes the answer 0 rather than
  // an error.
  for (int nState = 1; nState <= 2; ++nState) {
    CTypedValue extreme(value);
    if (nState == 1)
      extreme.SetMinValue();
    else
      extreme.SetMaxValue();
    int bEqual = 0;
    if (nEqualValues(value, extreme, &bEqual) < abi::kHostFailureFloor && bEqual) return nState;
  }
  return 0;
}

}  // namespace

void CTypedValue::SetMinValue() {
  // The type is read without flags, so a NULL value receives the minimum of its type and stops
  // being NULL. Types not listed, such as the texts and binary, are left as they are, NULL flag
  // included.
  switch (nGetType()) {
    case kHostBoolean: return SetBoolean(0);
    case kHostUInt1: return SetUInt1(0);
    case kHostUInt2: return SetUInt2(0);
    // Both codes end as kHostUInt4, because SetUInt4 sets that type: a value of type 14 changes
    // its type here.
    case kHostUInt4: case kHostUInt4Alt: return SetUInt4(0);
    case kHostUInt8: return SetUInt8(0);
    case kHostInt1: return SetInt1(INT8_MIN);
    case kHostInt2: return SetInt2(INT16_MIN);
    case kHostInt4: return SetInt4(INT32_MIN);
    case kHostInt8: return SetInt8(INT64_MIN);
    case kHostCurrency: return SetCurrency(kCurrencyMin);
    case kHostReal4: return SetReal4(-FLT_MAX);
    case kHostReal8: return SetReal8(-DBL_MAX);
    case kHostNumeric: {
      // Numerics are changed in place. Going through SetType would rebuild a NULL value and
      // replace the numeric object that is to supply its own minimum.
      abi::INumericObject *pNumeric = nullptr;
      pValue()->nGetValue(&pNumeric);
      if (pNumeric) pNumeric->SetMinimum();
      ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
      return;
    }
    // An empty digit string is the minimum of a date, whereas a time starts at "0000".
    // nGetMinMaxState tests for the same texts, so both places must change together.
    case kHostDateNarrow: return SetDateNarrow("");
    case kHostTimeNarrow: return SetTimeNarrow(kTimeMin);
    case kHostDate: return SetDate(u"");
    case kHostTime: return SetTime(u"0000");
    case kHostDateTime: return SetDateTime(CPackedDateTime{});
    case kHostDuration: {
      // A duration has no setter of its own, so the steps of SetTyped are spelled out. SetType
      // receives the bare code, which rebuilds a value that was NULL before it is filled.
      SetType(kHostDuration);
      const int64_t n = INT64_MIN;
      pValue()->SetValue(&n);
      return ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    }
    case kHostGuid: case kHostBinary32: {
      const uint8_t ab[32] = {};
      const int nType = nGetType();
      SetType(static_cast<uint16_t>(nType));
      // The buffer serves both types: a GUID uses its first 16 bytes, the other type all 32.
      pValue()->SetRaw(ab, nType == kHostGuid ? 16 : 32);
      return ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    }
    default: return;
  }
}

void CTypedValue::SetMaxValue() {
  // Follows SetMinValue in how it treats NULL, type 14 and the types without extremes. What is
  // stored here has to be recognised by nGetMinMaxState as 2.
  switch (nGetType()) {
    case kHostBoolean: return SetBoolean(1);
    case kHostUInt1: return SetUInt1(UINT8_MAX);
    case kHostUInt2: return SetUInt2(UINT16_MAX);
    case kHostUInt4: case kHostUInt4Alt: return SetUInt4(UINT32_MAX);
    case kHostUInt8: return SetUInt8(UINT64_MAX);
    case kHostInt1: return SetInt1(INT8_MAX);
    case kHostInt2: return SetInt2(INT16_MAX);
    case kHostInt4: return SetInt4(INT32_MAX);
    case kHostInt8: return SetInt8(INT64_MAX);
    case kHostCurrency: return SetCurrency(kCurrencyMax);
    case kHostReal4: return SetReal4(FLT_MAX);
    case kHostReal8: return SetReal8(DBL_MAX);
    case kHostNumeric: {
      abi::INumericObject *pNumeric = nullptr;
      pValue()->nGetValue(&pNumeric);
      if (pNumeric) pNumeric->SetMaximum();
      ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
      return;
    }
    case kHostDateNarrow: return SetDateNarrow(kDateMax);
    case kHostTimeNarrow: return SetTimeNarrow(kTimeMax);
    case kHostDate: return SetDate(u"99991231");
    case kHostTime: return SetTime(u"235959999");
    case kHostDateTime: return SetDateTime(MaxDateTime());
    case kHostDuration: {
      SetType(kHostDuration);
      const int64_t n = INT64_MAX;
      pValue()->SetValue(&n);
      return ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    }
    case kHostGuid: case kHostBinary32: {
      uint8_t ab[32];
      std::memset(ab, 0xFF, sizeof ab);
      const int nType = nGetType();
      SetType(static_cast<uint16_t>(nType));
      pValue()->SetRaw(ab, nType == kHostGuid ? 16 : 32);
      return ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    }
    default: return;
  }
}

int CTypedValue::nGetMinMaxState() const {
  // Has to come first: a NULL holds the empty content of its type, and a zeroed unsigned integer
  // would otherwise pass for the minimum.
  if (bIsNull()) return 0;
  const void *pData = nullptr;
  switch (nGetType()) {
    // A filled boolean key part is open: false is its minimum, true (any
    // non-zero storage) its maximum.
    case kHostBoolean: return Read<int32_t>(*this) == 0 ? 1 : 2;
    case kHostUInt1: return Read<uint8_t>(*this) == 0 ? 1 : Read<uint8_t>(*this) == UINT8_MAX ? 2 : 0;
    case kHostUInt2: return Read<uint16_t>(*this) == 0 ? 1 : Read<uint16_t>(*this) == UINT16_MAX ? 2 : 0;
    case kHostUInt4: case kHostUInt4Alt:
      return Read<uint32_t>(*this) == 0 ? 1 : Read<uint32_t>(*this) == UINT32_MAX ? 2 : 0;
    case kHostUInt8: return Read<uint64_t>(*this) == 0 ? 1 : Read<uint64_t>(*this) == UINT64_MAX ? 2 : 0;
    case kHostInt1: return Read<int8_t>(*this) == INT8_MIN ? 1 : Read<int8_t>(*this) == INT8_MAX ? 2 : 0;
    case kHostInt2: return Read<int16_t>(*this) == INT16_MIN ? 1 : Read<int16_t>(*this) == INT16_MAX ? 2 : 0;
    case kHostInt4: return Read<int32_t>(*this) == INT32_MIN ? 1 : Read<int32_t>(*this) == INT32_MAX ? 2 : 0;
    case kHostInt8: case kHostDuration:
      return Read<int64_t>(*this) == INT64_MIN ? 1 : Read<int64_t>(*this) == INT64_MAX ? 2 : 0;
    case kHostCurrency: {
      const auto v = Read<CFixedDecimal80>(*this);
      return v == kCurrencyMin ? 1 : v == kCurrencyMax ? 2 : 0;
    }
    // The largest finite numbers are the extremes, matched exactly. Infinities and NaN equal
    // neither and give 0.
    case kHostReal4: return Read<float>(*this) == -FLT_MAX ? 1 : Read<float>(*this) == FLT_MAX ? 2 : 0;
    case kHostReal8: return Read<double>(*this) == -DBL_MAX ? 1 : Read<double>(*this) == DBL_MAX ? 2 : 0;
    case kHostNumeric: return nNumericState(*this);
    case kHostText: case kHostTextNarrow:
      // The shared block's header flag (bit 0).
      return (reinterpret_cast<const CSharedTextBase *>(pGetStorage())->nGetFlagsRaw() & 1u) ? 2 : 0;
    case kHostCharNarrow: return Read<uint8_t>(*this) == 0xFF ? 2 : 0;
    case kHostChar: return Read<char16_t>(*this) == 0xFFFF ? 2 : 0;
    case kHostTextZNarrow: {
      const char *psz = nullptr;
      // When the object has no narrow pointer to give, psz is null and the answer is 0.
      pValue()->nGetTextPtrNarrow(&psz);
      return nLastByteState(psz);
    }
    case kHostDateNarrow: case kHostTimeNarrow: {
      const char *psz = static_cast<const char *>(pGetStorage());
      const bool bDate = nGetType() == kHostDateNarrow;
      // The digits lie in the storage itself, so its address is the text. Exact extremes are
      // tested first, then a last byte of 0xFF counts as the maximum whatever precedes it: "" as a
      // date gives 1, "99991231" gives 2, and "2024" followed by 0xFF gives 2.
      if (bTextIs(psz, bDate ? "" : kTimeMin)) return 1;
      if (bTextIs(psz, bDate ? kDateMax : kTimeMax)) return 2;
      return nLastByteState(psz);
    }
    case kHostDate: case kHostTime: {
      const char16_t *psz = static_cast<const char16_t *>(pGetStorage());
      const bool bDate = nGetType() == kHostDate;
      if (bTextIs(psz, bDate ? "" : kTimeMin)) return 1;
      if (bTextIs(psz, bDate ? kDateMax : kTimeMax)) return 2;
      return nLastUnitState(psz);
    }
    case kHostTextZ: {
      const char16_t *psz = nullptr;
      pValue()->nGetTextPtr(&psz);
      return nLastUnitState(psz);
    }
    case kHostDateTime: {
      const auto dt = Read<CPackedDateTime>(*this);
      if (dt == CPackedDateTime{}) return 1;
      const uint32_t nDate = nDateWord(uint16_t(dt.m_nYear), dt.m_nMonth, dt.m_nDay);
      // A time beyond the last millisecond counts as the maximum on any date. At exactly 86399999
      // the date must be 9999-12-30 or later, so 9999-12-31 with 86399999 gives 2 but with
      // 86399998 gives 0.
      if (dt.m_nMilliseconds > kMaxDayMilliseconds ||
          (dt.m_nMilliseconds == kMaxDayMilliseconds && nDate >= nDateWord(9999, 12, 30)))
        return 2;
      return 0;
    }
    case kHostGuid: case kHostBinary32: {
      const int n = nGetType() == kHostGuid ? 16 : 32;
      pValue()->nGetData(&pData);
      const auto *p = static_cast<const uint8_t *>(pData);
      return bAllBytes(p, n, 0) ? 1 : bAllBytes(p, n, 0xFF) ? 2 : 0;
    }
    default: return 0;
  }
}

// ---- Conversions through the host ----------------------------------------------

namespace {

// The destination types whose raw storage the host fills with a pointer the
// new value copies from or references (not a shared object).
bool bTakesPointer(int nType) {
  switch (nType) {
    case kHostNumeric: case kHostTextZNarrow: case kHostTextZ: case kHostObject30: case kHostObject50:
    case kHostObject65: case kHostComObject: case kHostInterface108: case kHostInterface111:
    case kHostInterface135: case kHostInterface136: case kHostInterface141: case kHostInterface142:
    case kHostInterface143:
      return true;
    default: return false;
  }
}

}  // namespace

int CTypedValue::nConvertTo(int nType, intptr_t nExtra) {
  // Nothing happens for an equal type, even when the value is NULL or nExtra is given.
  if (nGetType() == nType) return 0;
  const abi::HostConversionFn pfnConvert = gpfnHostConversion;
  const abi::HostConversionEndFn pfnEnd = gpfnHostConversionEnd;
  // What the host leaves in the temporary is only given back through the end routine.
  if (!pfnConvert || !pfnEnd) return kValueHostUnbound;
  // Large enough for the largest raw storage (20 bytes of time digits).
  alignas(8) unsigned char abTemp[abi::kValueStorageBytes] = {};
  // The host sees the type without flags, so a NULL is converted as the empty content it holds and
  // gets its flag back further down. On failure the value is untouched and the end routine is not
  // called.
  const int r = pfnConvert(pGetStorage(), nGetType(), abTemp, nType, abi::kConversionModeRaw, nExtra);
  if (r >= abi::kHostFailureFloor) return r;
  // Built aside: a content that cannot be stored leaves this value as it was.
  CTypedValue converted;
  converted.SetType(static_cast<uint16_t>(nType));
  // A type the module cannot build (13 without a numeric object) is a failure.
  int nResult = converted.nGetType() == (nType == kHostInt4Alias ? kHostInt4 : nType) ? r : kValueHostUnbound;
  // r is below the failure floor and kValueHostUnbound is not, so equality means that the type was
  // built.
  if (nResult == r) {
    abi::IValue *pConverted = converted.pValue();
    if (nType == kHostMemRef) {
      // The block's address and length, not the temporary's own address.
      void *p;
      uint32_t nLength;
      std::memcpy(&p, abTemp, sizeof p);
      // For this type the temporary holds an address followed directly by a 32-bit length, hence
      // the offset of one pointer size.
      std::memcpy(&nLength, abTemp + sizeof p, sizeof nLength);
      pConverted->SetRaw(p, static_cast<int>(nLength));
    } else if (bTakesPointer(nType)) {
      void *p;
      // For type 110 the temporary contains a character pointer, and SetValue wants that pointer.
      // For type 8 it contains the number, and SetValue wants the number's address, which is the
      // last branch.
      std::memcpy(&p, abTemp, sizeof p);
      pConverted->SetValue(p);
    } else {
      pConverted->SetValue(abTemp);
    }
    // Out of memory for the content.
    if (converted.bIsNull()) nResult = abi::kValueNoValue;
  }
  // The host's temporary goes back whatever became of the content.
  pfnEnd(abTemp, nType);
  // Leaving is possible only from here on, after the end routine has run. Until now just the
  // separate value was changed, so this one still has its old type and content.
  if (nResult >= abi::kHostFailureFloor) return nResult;
  converted.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
  // NULL stays NULL across a conversion: a NULL int4 becomes a NULL text. The line above is needed
  // because SetFlags cannot take bits away.
  converted.SetFlags(nGetTypeWord() & (abi::kValueNullFlag | abi::kValueHostFlag));
  TakeValueObject(converted);
  return nResult;
}

// The old object is destroyed through its table, whoever made it, but the source must be one the
// module built, as RelocateValueObject requires. After the move the source's storage owns nothing,
// so it is overwritten without Destroy and its destructor has nothing left to release twice.
void CTypedValue::TakeValueObject(CTypedValue &source) {
  pValue()->Destroy();
  RelocateValueObject(abObject, source.abObject);
  new (source.abObject) CValue();
}

int CTypedValue::nGetTextPtrNarrow(const char **ppsz) {
  const char *psz = nullptr;
  // The object is asked first, and only if it has no narrow text is the value itself converted to
  // type 19. That replaces the object, so pointers obtained from this value earlier are no longer
  // valid afterwards.
  if (pValue()->nGetTextPtrNarrow(&psz) != 0) {
    const int r = nConvertTo(kHostTextNarrow, 0);
    if (r >= abi::kHostFailureFloor) return r;
    pValue()->nGetTextPtrNarrow(&psz);
  }
  // The caller may pass null when only the conversion is wanted.
  if (ppsz) *ppsz = psz;
  return 0;
}

int CTypedValue::nGetTextPtr(const char16_t **ppsz) {
  const char16_t *psz = nullptr;
  if (pValue()->nGetTextPtr(&psz) != 0) {
    // Changes the value to type 16 in place, with the same effect on earlier pointers as in
    // nGetTextPtrNarrow. Use nGetAsText where the value has to keep its type.
    const int r = nConvertTo(kHostText, 0);
    if (r >= abi::kHostFailureFloor) return r;
    pValue()->nGetTextPtr(&psz);
  }
  if (ppsz) *ppsz = psz;
  return 0;
}

int CTypedValue::nGetAsTextNarrow(CSharedBuffer &out) const {
  // Three ways, cheapest first: the value's own shared buffer, a copy of the zero-terminated text,
  // then the host's conversion. The value keeps its type in each of them.
  if (nGetTypeWord() == kHostTextNarrow) return pValue()->nGetValue(&out);
  const char *psz = nullptr;
  if (pValue()->nGetTextPtrNarrow(&psz) == 0) {
    if (!psz || !*psz) {
      out.Empty();
      return 0;
    }
    return out.nSetText(psz, -1);
  }
  const abi::HostConversionFn pfnConvert = gpfnHostConversion;
  if (!pfnConvert) return kValueHostUnbound;
  CSharedBuffer temp(static_cast<const char *>(nullptr));
  // In shared mode the host fills a shared buffer object instead of raw storage. It works on a
  // temporary, so out keeps its content when the conversion fails.
  const int r = pfnConvert(pGetStorage(), nGetType(), &temp, kHostTextNarrow, abi::kConversionModeShared, 0);
  if (r < abi::kHostFailureFloor) out.Share(temp);
  return r;
}

int CTypedValue::nGetAsText(CSharedString &out) const {
  const uint16_t nWord = nGetTypeWord();
  // The word is compared with flags, so a flagged value of these types takes the routes below.
  if (nWord == kHostText || nWord == kHostText148 || nWord == kHostText149) return pValue()->nGetValue(&out);
  const char16_t *psz = nullptr;
  if (pValue()->nGetTextPtr(&psz) == 0) {
    int nLength = 0;
    // The object's own length is preferred; counting up to the terminator is the fallback for
    // objects that do not report one.
    if (pValue()->nGetTextLength(&nLength) != 0) nLength = nTextLength(psz);
    return out.nSetN(psz, nLength);
  }
  const abi::HostConversionFn pfnConvert = gpfnHostConversion;
  if (!pfnConvert) return kValueHostUnbound;
  CSharedString temp;
  const int r = pfnConvert(pGetStorage(), nGetType(), &temp, kHostText, abi::kConversionModeShared, 0);
  if (r < abi::kHostFailureFloor) out.Share(temp);
  return r;
}

int nConvertTextToType(void *pDest, const char16_t *pszText, int nType) {
  const abi::HostConversionFn pfnConvert = gpfnHostConversion;
  if (!pfnConvert) return kValueHostUnbound;
  const char16_t *pStorage = pszText;  // the raw storage of a type 110 value
  // The host expects the address of the storage, and the storage of a type 110 value is a pointer,
  // hence the address of pStorage. pDest must have room for the raw form of nType. No end routine
  // is called here, so what the host leaves in pDest stays with the caller.
  return pfnConvert(&pStorage, kHostTextZ, pDest, nType, abi::kConversionModeRaw, 0);
}

// ---- Comparisons through the host ------------------------------------------------

namespace {
int nCallOperator(int nIndex, const CTypedValue &a, const CTypedValue &b, int *pnOut) {
  // NULL is answered before the binding is looked at, so two NULLs are never equal and give
  // kValueIsNull even without a host. *pnOut is not written on either early return; callers that
  // read it regardless must set it beforehand, as nNumericState does.
  if (a.bIsNull() || b.bIsNull()) return abi::kValueIsNull;
  const abi::HostOperatorFn pfn = gtabHostOperators[nIndex];
  if (!pfn) return kValueHostUnbound;
  return pfn(a.pGetStorage(), a.nGetTypeWord(), b.pGetStorage(), b.nGetTypeWord(), pnOut, 0, 0);
}
}  // namespace

int nCompareValues(const CTypedValue &a, const CTypedValue &b, int *pnOut) {
  return nCallOperator(kOperatorComparison, a, b, pnOut);
}

int nEqualValues(const CTypedValue &a, const CTypedValue &b, int *pnOut) {
  return nCallOperator(kOperatorEquality, a, b, pnOut);
}

int nValuesDiffer(const CTypedValue &a, const CTypedValue &b, int *pnOut) {
  int bEqual = 0;
  const int r = nCallOperator(kOperatorEquality, a, b, &bEqual);
  // Built on the equality function and inverted, so any non-zero answer of the host becomes 0. On
  // failure or NULL *pnOut keeps its value, and the result must be checked first.
  if (r < abi::kHostFailureFloor) *pnOut = bEqual ? 0 : 1;
  return r;
}

// ---- Dump text -----------------------------------------------------------------------

void GetValueDumpText(CTString &out, const CTypedValue *pValue, bool bDetail) {
  out.Empty();
  // A missing value and a NULL one both print as <NULL>, but only the latter can have the type and
  // length in front.
  if (!pValue) return out.Set(u"<NULL>");
  if (pValue->bIsUntyped()) return out.Set(u"<Empty>");
  int nSize = 0;
  (*pValue)->nGetDataSize(&nSize);
  if (bDetail) out.Format(u"Type=%d, Len=%d, Value=", pValue->nGetType(), nSize);
  if (pValue->bIsNull()) return out.Append(u"<NULL>");
  // The conversion replaces a value's content, so it runs on a copy and the dumped value stays as
  // it is.
  CTypedValue text(*pValue);
  const char16_t *psz = nullptr;
  if (text.nConvertTo(kHostTextZ, 0) >= abi::kHostFailureFloor || text.nGetTextZ(&psz) != 0)
    out.Append(u"<ERROR>");
  else
    out.Append(psz);
  const void *pData = nullptr;
  // The bytes are those of the original value, not of its text form. They are shown even after
  // <ERROR>, as long as the object gives out its data.
  if (!bDetail || (*pValue)->nGetData(&pData) != 0 || !pData) return;
  out.Append(u", Value(binary)=");
  constexpr int kMaxDumpBytes = 500;
  // The cap also bounds the loop below: at two digits a byte, at most 1000 hex digits are written.
  if (nSize > kMaxDumpBytes) {
    out.Append(u"(first 500 bytes only) ");
    nSize = kMaxDumpBytes;
  }
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  const auto *p = static_cast<const uint8_t *>(pData);
  for (int i = 0; i < nSize; ++i) {
    // High half first: the byte 0x2F is written as "2F".
    out.AppendChar(kHex[p[i] >> 4]);
    out.AppendChar(kHex[p[i] & 15]);
  }
}

bool bSetRawStored(CTypedValue &value, const void *p, int nBytes) {
  // Only the NULL flag goes. The type must have been set before and a host flag stays, unlike with
  // the typed setters, which clear both.
  value.ClearFlags(abi::kValueNullFlag);
  value.pValue()->SetRaw(p, nBytes);
  return !value.bIsNull();
}

bool bSetTextNarrowStored(CTypedValue &value, const char *pText, int nBytes) {
  value.ClearFlags(abi::kValueNullFlag);
  // Uses the narrow text entry of the table instead of SetRaw, so a class that overrides it can
  // treat the bytes as text; the base class just forwards to SetRaw.
  value.pValue()->SetTextNarrow(pText, nBytes);
  return !value.bIsNull();
}

}  // namespace rurir
