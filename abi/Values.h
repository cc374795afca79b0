// Host ABI of values: the typed-value layout the host hands in and reads, the
// slot list of the value object's table, the host's numeric object and its
// conversion proxy, and the host object kinds values hold references on.
// Declarations only; the value classes themselves live in values/.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rurir::abi {

// Type word: low byte the host type code, then two flags.
enum : uint16_t {
  kValueTypeMask = 0x00FF,
  kValueNullFlag = 0x0100,
  kValueHostFlag = 0x0400,
};

// Result codes of value operations and of the host's conversions.
enum : int {
  kValueOk = 0,
  kValueNoValue = 102,
  kValueIsNull = 103,
  kValueWrongType = 105,
  kHostFailureFloor = 100,  // host results from here on are failures
};

// Storage of a value: the Windows host's 22 bytes rounded up, 8-byte aligned
// so that statements can bind driver buffers straight into it.
constexpr size_t kValueStorageBytes = 24;

// A value object: table pointer, type word, storage. The host reads the type
// word and the storage by these offsets.
constexpr size_t kValueTypeWordOffset = sizeof(void *);
constexpr size_t kValueStorageOffset = 16;
constexpr size_t kValueObjectBytes = kValueStorageOffset + kValueStorageBytes;

// A typed value as the host lays it out: a reserved word (0), then the value
// object built in place.
struct TypedValueLayout {
  uint32_t nReserved = 0;
  alignas(8) unsigned char abObject[kValueObjectBytes];
};
constexpr size_t kTypedValueObjectOffset = 8;
static_assert(offsetof(TypedValueLayout, abObject) == kTypedValueObjectOffset);
static_assert(sizeof(TypedValueLayout) == 48 && alignof(TypedValueLayout) == 8);

// The value object's table, in slot order. Slot 0 destroys in place (never a
// C++ virtual destructor: it takes two slots); the object's memory belongs to
// the holder. Results: 0 done, 102 no value, 105 not for this type.
struct IValue {
  virtual void Destroy() = 0;
  virtual int nCopyTo(TypedValueLayout *pTarget) const = 0;
  virtual int nGetSize(int *pnSize) const = 0;
  virtual int nGetPtr(void **ppOut) const = 0;
  virtual int nGetValue(void *pOut) const = 0;
  virtual int nGetDataSize(int *pnSize) const = 0;
  virtual int nGetData(const void **ppData) const = 0;
  virtual int nCopyData(void *pDest) const = 0;
  virtual void SetRaw(const void *p, int nBytes) = 0;
  virtual void SetValue(const void *p) = 0;
  virtual int nGetTextPtrNarrow(const char **ppsz) const = 0;
  virtual int nGetTextPtr(const char16_t **ppsz) const = 0;
  virtual int nGetTextLength(int *pnLength) const = 0;
  virtual int bIsNotNegative() const = 0;
  virtual int nGetDataSizeNoTerm(int *pnSize) const = 0;
  virtual int nCopyDataNoTerm(void *pDest) const = 0;
  virtual int bIncrement() = 0;
  virtual int bDecrement() = 0;
  virtual void SetTextNarrow(const char *pText, int nBytes) = 0;
  virtual void SetTextNarrowZ(const char *pszText) = 0;
  virtual void SetText(const char16_t *pText, int nLength) = 0;
  virtual void SetTextZ(const char16_t *pszText) = 0;
  virtual void SetTextNarrowCp(int nCodePage, const char *pText, int nBytes) = 0;
  virtual void SetTextNarrowZCp(int nCodePage, const char *pszText) = 0;
  virtual void SetTextCp(int nCodePage, const char16_t *pText, int nLength) = 0;
  virtual void SetTextZCp(int nCodePage, const char16_t *pszText) = 0;
  virtual void SetRawEx(const void *p, int nCount, int nFlags) = 0;

 protected:
  ~IValue() = default;
};
constexpr int kValueSlots = 27;

// The two classes owning a heap text (types 18 and 110) add three slots
// behind these, in this order (1-based slot numbers):
enum : int {
  kValueSlotSetOwnText = 28,   // void (const void *pText, int nCount): nCount units copied, terminated
  kValueSlotSetOwnTextZ = 29,  // void (const void *pszText)
  kValueSlotFreeText = 30,     // void ()
};
constexpr int kOwnedTextValueSlots = kValueSlotFreeText;

// The driver's NUMERIC bind buffer: precision, scale, sign (1 positive,
// 0 negative), the magnitude as 16 little-endian bytes.
struct NumericBindBuffer {
  uint8_t nPrecision;
  int8_t nScale;
  uint8_t nSign;
  uint8_t abValue[16];
};
static_assert(sizeof(NumericBindBuffer) == 19);

// The host's decimal number (type 13). Its 18 data bytes are the host's own;
// the module only moves them. Digits are the total digit count (precision).
struct INumericObject {
  enum : int { kDataBytes = 18, kSortKeyBytes = 32, kMaxRecordBytes = 18 };
  virtual void CopyData(void *pOut) const = 0;        // the 18 data bytes
  virtual void SetData(const void *pData) = 0;        // from 18 data bytes
  virtual void SetFrom(const INumericObject *pOther) = 0;
  virtual int nGetPrecision() const = 0;
  virtual int nGetScale() const = 0;
  virtual int bIsNegative() const = 0;
  virtual void SetMinimum() = 0;  // of its own precision and scale
  virtual void SetMaximum() = 0;
  // Rescales to nDigits digits with nScale of them decimals; 0 when the value
  // does not fit (it is then left as it was).
  virtual int bPrepare(int nDigits, int nScale) = 0;
  // Record-image form for the current precision: little-endian two's
  // complement in the fewest bytes that hold every value of that precision
  // (the 18 data bytes for precision 0). Answers the length written.
  virtual int nGetRecordBytes(void *pOut) const = 0;
  virtual int bSetFromRecordBytes(const void *pBytes, int nLength, int nDigits, int nScale) = 0;
  virtual void GetBindBuffer(NumericBindBuffer *pOut) const = 0;
  virtual int bSetFromBindBuffer(const NumericBindBuffer *pIn) = 0;
  // 32 bytes whose memcmp order is the numeric order, whatever the scale.
  virtual void GetSortKey(uint8_t *pOut) const = 0;

 protected:
  ~INumericObject() = default;  // released through the conversion proxy
};

// The conversion proxy ("pQueryProxy" with 102).
struct IConversionProxy {
  virtual INumericObject *pCreateNumeric(int nArgument) = 0;
  virtual void ReleaseNumeric(INumericObject *pNumeric) = 0;

 protected:
  ~IConversionProxy() = default;
};

// Host objects held by values. Operations are 1-based ordinals as the host
// counts them.
// Types 30, 50, 65: a 32-bit count right after the table pointer (the second
// 32-bit word on 32-bit Windows), operation 2 releases.
struct IHostCountedObject {
  virtual void Operation1() = 0;
  virtual void Release() = 0;  // operation 2

 protected:
  ~IHostCountedObject() = default;
};
constexpr size_t kHostCountedObjectCountOffset = sizeof(void *);
// Type 83: COM style, operation 2 adds a reference, operation 3 releases.
struct IHostComObject {
  virtual void Operation1() = 0;
  virtual void AddRef() = 0;
  virtual void Release() = 0;

 protected:
  ~IHostComObject() = default;
};
// Types 108, 111, 135, 136, 141, 142, 143: operation 1 adds, operation 2 releases.
struct IHostInterfaceObject {
  virtual void AddRef() = 0;
  virtual void Release() = 0;

 protected:
  ~IHostInterfaceObject() = default;
};

// Conversion modes: 0 fills a shared string or buffer object (types 16 and
// 19, 28), 1 writes the destination type's raw storage (then FinConversion).
enum : int { kConversionModeShared = 0, kConversionModeRaw = 1 };

}  // namespace rurir::abi
