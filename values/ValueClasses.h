// The per-type value classes built in place inside a CTypedValue: one class
// per host type code, found by the holder through bBuildValueObject. The
// classes stay inside ValueClasses.cpp; callers use CValue's table.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>

#include "values/TypedValue.h"

namespace rurir {

// Builds the value object of nType (flags ignored) with its empty value at
// pObject (abi::kValueObjectBytes, 8-byte aligned). False, with nothing built,
// for a code that names no type, and for type 13 when the conversion proxy is
// not bound or gives no numeric object.
bool bBuildValueObject(void *pObject, uint16_t nType);

// The two owned-text classes (18: bytes, 110: UTF-16 units) add three slots
// behind the 27 of abi::IValue, at abi::kValueSlotSetOwnText and on.
class COwnedTextValue : public CValue {
 public:
  // nCount units copied into a new owned block (terminated); empty: null.
  virtual void SetOwnText(const void *pText, int nCount) = 0;
  virtual void SetOwnTextZ(const void *pszText) = 0;
  virtual void FreeText() = 0;

 protected:
  ~COwnedTextValue() = default;
};

// The owned-text view of a value of type 18 or 110, else null.
COwnedTextValue *pOwnedText(CTypedValue &value);

// Exchanges the texts of two values of type 16 (shared UTF-16 texts), blocks
// and all, when the other is of the module's own class as well (own must be
// the module's); false, with nothing changed, for any other pair.
bool bSwapSharedTexts(CTypedValue &own, CTypedValue &other);

// The table of the module's own class of shared UTF-16 texts, set while the
// module loads (null before: no value is then taken for one of ours).
extern const void *const gpOwnSharedTextTable;

// Whether the value is a shared UTF-16 text (type 16, NULL or not, no other
// flag) of the module's own class: one whose text may be set in place.
// Inline, with no guard: every column read into such a text asks it.
inline bool bIsOwnSharedText(const CTypedValue &value) {
  const void *pTable = nullptr;
  std::memcpy(&pTable, value.abObject, sizeof pTable);
  return (value.nGetTypeWord() & ~abi::kValueNullFlag) == kHostText && pTable == gpOwnSharedTextTable;
}
// Sets the text of such a value (bIsOwnSharedText) as the value's own
// SetText would, and clears its NULL and host flags; false when memory runs
// out (the value then empty and NULL, its host flag kept). Inline on the
// class's storage, its shared string: the read of every such value ends here.
inline bool bSetOwnSharedText(CTypedValue &value, const char16_t *pText, int nUnits) {
  CSharedString &text = *std::launder(reinterpret_cast<CSharedString *>(value.pGetStorage()));
  const int nResult = text.nSetN(pText, nUnits);
  if (nResult != kSharedOk && nResult != kSharedConversionFailed) [[unlikely]] {
    text.Empty();
    value.SetFlags(abi::kValueNullFlag);
    return false;
  }
  value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
  return true;
}

}  // namespace rurir
