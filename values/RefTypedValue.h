// CRefTypedValue: a counted holder of one CTypedValue, with the tests, copies
// and file transfers that the column value buffer and the statement layer
// share. Internal: never handed to the host as such.
#pragma once
#include <cstdint>

#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "values/TypedValue.h"

namespace rurir {

class CErrorStatus;
class CTString;

class CRefTypedValue : public CRefObject, public CModuleAllocated {
 public:
  CRefTypedValue() = default;
  ~CRefTypedValue() override = default;

  // ---- Virtual operations ----
  // The base converts the held value in place (the flag and the status are
  // the column value's); true when the host's result is below 100.
  virtual bool bConvertTo(int nHostType, bool bNoPadding = false, CErrorStatus *pStatus = nullptr);
  virtual bool bGetValue(CTypedValue &target);
  virtual bool bIsVoid();
  virtual const void *pGetData();
  virtual uint32_t nGetDataSize();
  // Clone protocol: the pair source -> this goes into the map, then the copy.
  virtual void CopyWithMap(void *pCloneMap, CRefTypedValue &source);
  // A new object copied from this one; null when the copy fails.
  virtual CRefTypedValue *pClone(void *pCloneMap);

  // ---- Plain operations ----
  bool bConvertToColumnType(int nColumnType);
  int nGetColumnType() const;
  bool bSetValue(const CTypedValue &value);
  CTypedValue *pGetValuePtr() { return &m_value; }
  const CTypedValue &GetHeldValue() const { return m_value; }
  // A copy of the other's value, or NULL of the held type without one.
  bool bSetFromRefValue(const CRefTypedValue *pOther);

  bool bEqualsValue(const CTypedValue &value) const;
  bool bEquals(const CRefTypedValue &other) const;
  uint32_t nGetHash() const;

  bool bIsEmpty() const;
  bool bIsZeroNumber() const;
  bool bIsEmptyOrZero() const { return bIsEmpty() || bIsZeroNumber(); }

  uint32_t nGetDataSizeNoTerm() const;
  // Digits and scale of the value as a decimal number; false when it cannot
  // be one.
  bool bGetPrecisionScale(int *pnDigits, int *pnScale) const;
  void GetDumpText(CTString &out, const char16_t *pszPrefix, bool bDetail) const;

  // File transfers of the held value (binary or 8-bit text on load).
  bool bLoadFromFile(const char16_t *pszPath, CErrorStatus *pStatus, bool bBinary);
  bool bSaveToFile(const char16_t *pszPath, CErrorStatus *pStatus);

 protected:
  CTypedValue m_value;
};

}  // namespace rurir
