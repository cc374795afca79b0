// The counted typed value: conversions, tests, copies and the clone protocol
// of one held CTypedValue. The file transfers are in ValueFile.cpp.
#include "values/RefTypedValue.h"

#include <new>

#include "foundation/ErrorStatus.h"
#include "foundation/CloneMap.h"
#include "foundation/TString.h"
#include "values/ColumnValueLinks.h"
#include "values/TypeCodeMaps.h"
#include "values/ValueFile.h"

namespace rurir {

namespace {

// This list and the narrow one below decide the character width bIsEmpty reads. They match
// bIsWideText and bIsNarrowText in ColumnValueTypes.h, so a type added to one place belongs in the
// other too.
bool bIsWideTextType(int nType) {
  return nType == 16 || nType == 20 || nType == 24 || nType == 25 || nType == 81 || nType == 110;
}

bool bIsNarrowTextType(int nType) {
  return (nType >= 17 && nType <= 19) || (nType >= 21 && nType <= 23) || nType == 128 || nType == 129 ||
         nType == 134;
}

}  // namespace

// ---------------------------------------------------------------------------
// Virtual operations

bool CRefTypedValue::bConvertTo(int nHostType, bool, CErrorStatus *) {
  // Any result below the floor counts as success, not just 0.
  return m_value.nConvertTo(nHostType) < abi::kHostFailureFloor;
}

bool CRefTypedValue::bGetValue(CTypedValue &target) {
  target = m_value;
  return true;
}

bool CRefTypedValue::bIsVoid() { return m_value.nGetType() == 0; }

const void *CRefTypedValue::pGetData() {
  const void *pData = nullptr;
  if (m_value.pValue()->nGetData(&pData) != 0) return nullptr;
  return pData;
}

uint32_t CRefTypedValue::nGetDataSize() {
  int nSize = 0;
  // A negative size becomes 0 here; cast to unsigned it would turn into a huge length.
  if (m_value.pValue()->nGetDataSize(&nSize) != 0 || nSize < 0) return 0;
  return static_cast<uint32_t>(nSize);
}

void CRefTypedValue::CopyWithMap(void *pCloneMap, CRefTypedValue &source) {
  // Copying onto itself must not enter the map, or the object would be recorded as its own clone.
  if (&source == this) return;
  RecordClonePair(pCloneMap, &source, this);
  m_value = source.m_value;
}

CRefTypedValue *CRefTypedValue::pClone(void *pCloneMap) {
  // An object already cloned through this map yields the same copy again, so shared references
  // stay shared. No reference is added to it here.
  if (void *pKnown = pFindClone(pCloneMap, this)) return static_cast<CRefTypedValue *>(pKnown);
  CRefTypedValue *pCopy = new (std::nothrow) CRefTypedValue;
  if (!pCopy) return nullptr;
  try {
    pCopy->CopyWithMap(pCloneMap, *this);
  } catch (...) {
    // CopyWithMap records the pair before it assigns the value, so a throwing assignment leaves
    // the pair behind. It has to go before the delete, or a later lookup would return a dangling
    // pointer.
    ForgetClonePair(pCloneMap, this, pCopy);
    delete pCopy;
    return nullptr;
  }
  return pCopy;
}

// ---------------------------------------------------------------------------
// Plain operations

bool CRefTypedValue::bConvertToColumnType(int nColumnType) {
  return m_value.nConvertTo(nHostTypeFromColumnType(nColumnType)) < abi::kHostFailureFloor;
}

int CRefTypedValue::nGetColumnType() const { return nColumnTypeFromHostType(m_value.nGetType()); }

bool CRefTypedValue::bSetValue(const CTypedValue &value) {
  m_value = value;
  return true;
}

bool CRefTypedValue::bSetFromRefValue(const CRefTypedValue *pOther) {
  if (pOther) {
    m_value = pOther->m_value;
  } else {
    m_value.SetNull();
  }
  return true;
}

// NULL and untyped both count as absent: two absent values are equal whatever their types, and an
// absent one never equals a present one. A comparison that fails counts as unequal.
bool CRefTypedValue::bEqualsValue(const CTypedValue &value) const {
  bool bThisAbsent = m_value.bIsNull() || m_value.bIsUntyped();
  bool bOtherAbsent = value.bIsNull() || value.bIsUntyped();
  if (bThisAbsent && bOtherAbsent) return true;
  if (bThisAbsent || bOtherAbsent) return false;
  int nEqual = 0;
  if (nEqualValues(m_value, value, &nEqual) != 0) return false;
  return nEqual != 0;
}

bool CRefTypedValue::bEquals(const CRefTypedValue &other) const {
  // The identity test comes first, so an object equals itself even where comparing its value would
  // fail.
  return &other == this || bEqualsValue(other.m_value);
}

// Hashes the raw data bytes. The result is 0 when there is no hash function, the data cannot be
// read or the size is not positive, so equal hashes of 0 do not show equal values.
uint32_t CRefTypedValue::nGetHash() const {
  PFN_ValueHashBytes pfnHash = pfnGetValueHashBytes();
  const void *pData = nullptr;
  int nSize = 0;
  if (!pfnHash || m_value.pValue()->nGetData(&pData) != 0 || m_value.pValue()->nGetDataSize(&nSize) != 0 ||
      nSize <= 0)
    return 0;
  return pfnHash(pData, static_cast<uint32_t>(nSize));
}

// Absent values are empty, and so is a text whose first character is the terminator or whose data
// cannot be had. Every other type is never empty: a number 0 is caught by bIsZeroNumber instead.
bool CRefTypedValue::bIsEmpty() const {
  if (m_value.bIsNull() || m_value.bIsUntyped()) return true;
  int nType = m_value.nGetType();
  const void *pData = nullptr;
  if (bIsWideTextType(nType)) {
    if (m_value.pValue()->nGetData(&pData) != 0 || !pData) return true;
    return *static_cast<const char16_t *>(pData) == 0;
  }
  if (bIsNarrowTextType(nType)) {
    if (m_value.pValue()->nGetData(&pData) != 0 || !pData) return true;
    return *static_cast<const char *>(pData) == 0;
  }
  return false;
}

bool CRefTypedValue::bIsZeroNumber() const {
  if (m_value.bIsNull() || m_value.bIsUntyped()) return true;
  int nType = m_value.nGetType();
  if (nType < 1 || nType > 14) return false;
  // The number is read as a double from a converted copy, so the test leaves the held value's type
  // and content alone. Negative zero also passes the comparison below.
  CTypedValue copy(m_value);
  if (copy.nConvertTo(12) >= abi::kHostFailureFloor) return false;
  double d = 0.0;
  if (copy.pValue()->nGetValue(&d) != 0) return true;
  return d == 0.0;
}

uint32_t CRefTypedValue::nGetDataSizeNoTerm() const {
  int nSize = 0;
  if (m_value.pValue()->nGetDataSizeNoTerm(&nSize) != 0 || nSize < 0) return 0;
  return static_cast<uint32_t>(nSize);
}

bool CRefTypedValue::bGetPrecisionScale(int *pnDigits, int *pnScale) const {
  // Declared outside the branch because pNumber may point to it and the numeric object is read
  // from it until the end. A value that is already type 13 is read in place, without a copy.
  CTypedValue copy;
  const CTypedValue *pNumber = &m_value;
  if (m_value.nGetType() != 13) {
    copy = m_value;
    if (copy.nConvertTo(13) >= abi::kHostFailureFloor) return false;
    pNumber = &copy;
  }
  abi::INumericObject *pNumeric = nullptr;
  if (pNumber->nGetNumeric(&pNumeric) != 0 || !pNumeric) return false;
  *pnDigits = pNumeric->nGetPrecision();
  *pnScale = pNumeric->nGetScale();
  return true;
}

void CRefTypedValue::GetDumpText(CTString &out, const char16_t *pszPrefix, bool bDetail) const {
  // The value's text is built in its own string first; then Set replaces what out held with the
  // prefix, and the text follows it.
  CTString dump;
  GetValueDumpText(dump, &m_value, bDetail);
  out.Set(pszPrefix);
  out.AppendString(dump);
}

bool CRefTypedValue::bLoadFromFile(const char16_t *pszPath, CErrorStatus *pStatus, bool bBinary) {
  // The load works directly on the held value and keeps no copy of the old one, so after a failure
  // m_value is whatever the loader left there.
  return bLoadFileIntoValue(pszPath, m_value, pStatus, bBinary);
}

bool CRefTypedValue::bSaveToFile(const char16_t *pszPath, CErrorStatus *pStatus) {
  return bSaveValueToFile(m_value, pszPath, pStatus);
}

}  // namespace rurir
