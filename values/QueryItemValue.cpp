// The query-item value: decimals bound as character data through a long-data
// buffer, read back by the host's conversion of the fetched text.
#include "values/QueryItemValue.h"

#include <cstring>
#include <new>

#include "foundation/ErrorStatus.h"
#include "foundation/SharedString.h"
#include "foundation/TextUtils.h"

namespace rurir {

namespace {
constexpr int32_t kSqlCharacter = 12;
}

CQueryItemValue *CQueryItemValue::pNew(CErrorStatus *pStatus, IColumnValueOwner *pOwner) {
  auto *pValue = new (std::nothrow) CQueryItemValue(pOwner);
  if (!pValue) CErrorStatus::AddOutOfMemory(pStatus);
  return pValue;
}

// Only a decimal asks for the character bind type. Any other type sets the field back to 0, so a
// character binding chosen earlier does not outlive a change of the value's type.
bool CQueryItemValue::bPrepareType() {
  m_nBindSqlType = m_value.nGetType() == kHostNumeric ? kSqlCharacter : 0;
  return true;
}

bool CQueryItemValue::bPrepareDirect(CErrorStatus *pStatus) {
  if (m_value.nGetType() != kHostNumeric) return CColumnValue::bPrepareDirect(pStatus);
  if (!bAllocLongData(kDecimalTextBytes, pStatus)) return false;
  // Reached only once the buffer exists; a failed allocation returns first, with this state not
  // set here.
  m_nPrepState = kBoundLongData;
  return true;
}

// False has two meanings: for a type other than decimal nothing is done or reported, while a
// failed copy or conversion also adds an error. A NULL succeeds without the buffer being read.
bool CQueryItemValue::bNumericFromText(CErrorStatus *pStatus) {
  if (m_value.nGetType() != kHostNumeric) return false;
  if (m_value.bIsNull()) return true;
  // The driver's text ends at its terminator, or at the buffer's end.
  const char *pszText = reinterpret_cast<const char *>(m_pLongData);
  int nLength = pszText ? static_cast<int>(nStrLenMax(pszText, m_nLongDataSize)) : 0;
  CTypedValue text;
  text.SetType(kHostTextNarrow);
  if (!bSetRawStored(text, pszText, nLength)) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // The conversion runs on a copy, so the error report still has the original text, and m_value is
  // replaced only after success.
  CTypedValue number(text);
  if (number.nConvertTo(kHostNumeric) >= abi::kHostFailureFloor) {
    ReportConversionError(text, pStatus);
    return false;
  }
  m_value = number;
  return true;
}

bool CQueryItemValue::bNumericToText(CErrorStatus *pStatus) {
  if (m_value.nGetType() != kHostNumeric) return false;
  if (!m_pLongData) return false;
  // These zeros also supply the terminator, since the copy below moves the characters alone. A
  // NULL leaves the buffer all zeros.
  std::memset(m_pLongData, 0, m_nLongDataSize);
  if (m_value.bIsNull()) return true;
  CSharedBuffer text(static_cast<const char *>(nullptr));
  // The length must stay below the buffer size to keep one zero byte: in 42 bytes a text of 41
  // characters fits and one of 42 is refused.
  if (m_value.nGetAsTextNarrow(text) >= abi::kHostFailureFloor ||
      static_cast<uint32_t>(text.nGetLength()) >= m_nLongDataSize) {
    ReportConversionError(m_value, pStatus);
    return false;
  }
  std::memcpy(m_pLongData, text.pGetBytes(), static_cast<size_t>(text.nGetLength()));
  return true;
}

}  // namespace rurir
