// CTypedValue, the holder of one host value (type word and a value object built
// in place, in the host's layout), and CValue, the base of the per-type value
// classes (values/ValueClasses.h). Conversions and comparisons go through the
// host's functions; the module converts nothing itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "abi/Values.h"
#include "foundation/DateTime.h"
#include "foundation/FixedDecimal.h"
#include "foundation/SharedString.h"

namespace rurir {

class CTypedValue;
class CTString;

// Host type codes the module names.
enum : int {
  kHostBoolean = 1,
  kHostUInt1 = 2,
  kHostUInt2 = 3,
  kHostUInt4 = 4,
  kHostUInt8 = 5,
  kHostInt1 = 6,
  kHostInt2 = 7,
  kHostInt4 = 8,
  kHostInt8 = 9,
  kHostCurrency = 10,
  kHostReal4 = 11,
  kHostReal8 = 12,
  kHostNumeric = 13,
  kHostUInt4Alt = 14,
  kHostInt4Alias = 15,  // never stored: becomes 8
  kHostText = 16,
  kHostCharNarrow = 17,
  kHostTextZNarrow = 18,
  kHostTextNarrow = 19,
  kHostDate = 24,
  kHostTime = 25,
  kHostDateTime = 26,
  kHostDuration = 27,
  kHostBinary = 28,
  kHostMemRef = 29,
  kHostObject30 = 30,
  kHostObject50 = 50,
  kHostObject65 = 65,
  kHostChar = 81,
  kHostComObject = 83,
  kHostInterface108 = 108,
  kHostTextZ = 110,
  kHostInterface111 = 111,
  kHostDateNarrow = 128,
  kHostTimeNarrow = 129,
  kHostInterface135 = 135,
  kHostInterface136 = 136,
  kHostInterface141 = 141,
  kHostInterface142 = 142,
  kHostInterface143 = 143,
  kHostText148 = 148,
  kHostText149 = 149,
  kHostBytes8 = 150,
  kHostBytes16 = 151,
  kHostGuid = 154,
  kHostBinary32 = 155,
};

// The base value object: the object of an untyped value, and the defaults the
// per-type classes inherit. Built in place inside a CTypedValue; no state but
// the type word and the storage.
class CValue : public abi::IValue {
 public:
  CValue() = default;
  CValue(const CValue &) = delete;
  CValue &operator=(const CValue &) = delete;

  void Destroy() override {}
  int nCopyTo(abi::TypedValueLayout *pTarget) const override;
  int nGetSize(int *pnSize) const override;
  int nGetPtr(void **ppOut) const override;
  int nGetValue(void *pOut) const override;
  int nGetDataSize(int *pnSize) const override;
  int nGetData(const void **ppData) const override;
  int nCopyData(void *pDest) const override;
  void SetRaw(const void *p, int nBytes) override;
  void SetValue(const void *p) override {}
  int nGetTextPtrNarrow(const char **ppsz) const override;
  int nGetTextPtr(const char16_t **ppsz) const override;
  int nGetTextLength(int *pnLength) const override;
  int bIsNotNegative() const override { return 1; }
  int nGetDataSizeNoTerm(int *pnSize) const override { return nGetDataSize(pnSize); }
  int nCopyDataNoTerm(void *pDest) const override { return nCopyData(pDest); }
  int bIncrement() override { return abi::kValueWrongType; }
  int bDecrement() override { return abi::kValueWrongType; }
  void SetTextNarrow(const char *pText, int nBytes) override { SetRaw(pText, nBytes); }
  void SetTextNarrowZ(const char *pszText) override { SetValue(pszText); }
  void SetText(const char16_t *pText, int nLength) override { SetRaw(pText, nLength); }
  void SetTextZ(const char16_t *pszText) override { SetValue(pszText); }
  void SetTextNarrowCp(int, const char *pText, int nBytes) override { SetTextNarrow(pText, nBytes); }
  void SetTextNarrowZCp(int, const char *pszText) override { SetTextNarrowZ(pszText); }
  void SetTextCp(int, const char16_t *pText, int nLength) override { SetText(pText, nLength); }
  void SetTextZCp(int, const char16_t *pszText) override { SetTextZ(pszText); }
  void SetRawEx(const void *p, int nCount, int) override { SetRaw(p, nCount); }

  uint16_t nGetTypeWord() const { return m_nType; }
  int nGetType() const { return m_nType & abi::kValueTypeMask; }
  void *pStorage() { return m_abStorage; }
  const void *pStorage() const { return m_abStorage; }

 protected:
  friend class CTypedValue;
  ~CValue() = default;  // trivial: Destroy releases, the holder owns the memory

  template <class T>
  T &Stored() { return *std::launder(reinterpret_cast<T *>(m_abStorage)); }
  template <class T>
  const T &Stored() const { return *std::launder(reinterpret_cast<const T *>(m_abStorage)); }
  // Carries 0x100 and 0x400 of this object's type word onto the target.
  void CarryFlags(CTypedValue &target) const;
  friend void RelocateValueObject(void *pTo, void *pFrom);

  uint16_t m_nType = 0;
  alignas(8) unsigned char m_abStorage[abi::kValueStorageBytes] = {};
};
static_assert(sizeof(CValue) == abi::kValueObjectBytes);

// Moves a module-made value object from pFrom to pTo (raw object bytes, pTo
// holding no object): the same class is built at pTo and takes the type word
// and the storage; pFrom keeps its object with a storage that owns nothing.
void RelocateValueObject(void *pTo, void *pFrom);

class CTypedValue : public abi::TypedValueLayout {
 public:
  CTypedValue();
  CTypedValue(const CTypedValue &other);
  CTypedValue &operator=(const CTypedValue &other);
  ~CTypedValue();

  // The value object, never null, through the host's table only: the host
  // hands in values whose object it made itself, which are no CValue.
  abi::IValue *pValue() { return std::launder(reinterpret_cast<abi::IValue *>(abObject)); }
  const abi::IValue *pValue() const { return std::launder(reinterpret_cast<const abi::IValue *>(abObject)); }
  abi::IValue *operator->() { return pValue(); }
  const abi::IValue *operator->() const { return pValue(); }

  // The type word and the storage are read at their places in the layout,
  // whoever made the object.
  uint16_t nGetTypeWord() const {
    uint16_t nWord;
    std::memcpy(&nWord, abObject + abi::kValueTypeWordOffset, sizeof nWord);
    return nWord;
  }
  int nGetType() const { return nGetTypeWord() & abi::kValueTypeMask; }
  bool bIsNull() const { return (nGetTypeWord() & abi::kValueNullFlag) != 0; }
  bool bIsUntyped() const { return nGetType() == 0; }
  // What the host's functions receive.
  void *pGetStorage() { return abObject + abi::kValueStorageOffset; }
  const void *pGetStorage() const { return abObject + abi::kValueStorageOffset; }
  void SetFlags(uint16_t nFlags) { SetTypeWord(nGetTypeWord() | nFlags); }
  void ClearFlags(uint16_t nFlags) { SetTypeWord(nGetTypeWord() & static_cast<uint16_t>(~nFlags)); }

  void Reset();
  void SetType(uint16_t nType);
  // NULL of the type it has (the type's empty value).
  void SetNull();

  // Typed setters: the value afterwards is of that type and never NULL.
  void SetBoolean(int bValue);
  void SetUInt1(uint8_t n);
  void SetUInt2(uint16_t n);
  void SetUInt4(uint32_t n);
  void SetUInt8(uint64_t n);
  void SetInt1(int8_t n);
  void SetInt2(int16_t n);
  void SetInt4(int32_t n);
  void SetInt8(int64_t n);
  void SetCurrency(const CFixedDecimal80 &value);
  void SetReal4(float f);
  void SetReal8(double d);
  void SetText(const char16_t *pszText);
  void SetTextShared(const CSharedString &text);
  void SetTextZNarrow(const char *pszText);
  void SetTextNarrowShared(const CSharedBuffer &buffer);
  void SetDate(const char16_t *pszDigits);
  void SetTime(const char16_t *pszDigits);
  void SetDateTime(const CPackedDateTime &dateTime);
  void SetBinary(const CSharedBuffer &buffer);
  void SetBinaryBytes(const void *pBytes, int nLength);
  void SetHostValueText(const char16_t *pszText);
  void SetDateNarrow(const char *pszDigits);
  void SetTimeNarrow(const char *pszDigits);

  // Typed getters: 0, 103 for NULL, 105 for another type word.
  int nGetInt4(int32_t *pn) const;
  int nGetInt8(int64_t *pn) const;
  int nGetNumeric(abi::INumericObject **ppNumeric) const;
  int nGetText(CSharedString &out) const;
  int nGetDateTime(CPackedDateTime *pOut) const;
  int nGetTextZ(const char16_t **ppsz) const;
  int nGetGuid(uint8_t *p16) const;
  int nGetBinary32(CSharedBuffer &out) const;

  // Extremes of the value's own type (open parts of composite keys).
  void SetMinValue();
  void SetMaxValue();
  // 1 at the type's minimum, 2 at its maximum, else 0 (NULL: 0).
  int nGetMinMaxState() const;

  // Conversions through the host (below 100 success, else the host's code).
  int nConvertTo(int nType, intptr_t nExtra = 0);
  int nGetTextPtrNarrow(const char **ppsz);
  int nGetTextPtr(const char16_t **ppsz);
  int nGetAsTextNarrow(CSharedBuffer &out) const;
  int nGetAsText(CSharedString &out) const;

 private:
  template <class T>
  void SetTyped(uint16_t nType, const T &value);
  void SetTypeWord(uint16_t nWord) { std::memcpy(abObject + abi::kValueTypeWordOffset, &nWord, sizeof nWord); }
  // Destroys this object and moves the source's into its place; the source
  // is left untyped.
  void TakeValueObject(CTypedValue &source);
};
static_assert(sizeof(CTypedValue) == sizeof(abi::TypedValueLayout));
static_assert(alignof(CTypedValue) == 8);

// Comparisons through the host: 103 when either is NULL, 100 or more when the
// host function is not bound or fails.
int nCompareValues(const CTypedValue &a, const CTypedValue &b, int *pnOut);
int nEqualValues(const CTypedValue &a, const CTypedValue &b, int *pnOut);
int nValuesDiffer(const CTypedValue &a, const CTypedValue &b, int *pnOut);

// The host's conversion of a UTF-16 text (as type 110) into raw storage of a type.
int nConvertTextToType(void *pDest, const char16_t *pszText, int nType);

// "Type=.., Len=.., Value=..." or the plain text of a value, for dumps and errors.
void GetValueDumpText(CTString &out, const CTypedValue *pValue, bool bDetail);

// Result when a host function is not bound.
constexpr int kValueHostUnbound = 199;

// A host-table setter that cannot allocate leaves the value empty and NULL
// rather than throw: these clear NULL first, so false (NULL afterwards) means
// out of memory.
bool bSetRawStored(CTypedValue &value, const void *p, int nBytes);
bool bSetTextNarrowStored(CTypedValue &value, const char *pText, int nBytes);

}  // namespace rurir
