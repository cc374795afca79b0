// The column value buffer's host values: storing a value in the layout of the
// mode and the column, raw byte writes, booleans, reading a value back out of
// a buffer, conversions and the decimal digits of a column. Texts and dates
// from fetched text are in ColumnValueText.cpp.
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/ErrorStatus.h"
#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "platform/Memory.h"
#include "values/ColumnValue.h"
#include "values/ColumnValueLinks.h"
#include "values/ColumnValueTypes.h"
#include "values/ValueClasses.h"

namespace rurir {

using namespace column_value_detail;

// ---------------------------------------------------------------------------
// Storing host values

bool CColumnValue::bSetValue(const CTypedValue &value, CErrorStatus *pStatus) {
  ResetReadState(false);
  // Settled before the types are looked at, so that NULL and untyped values store NULL in a column
  // of any type.
  if (value.bIsNull() || value.bIsUntyped()) {
    SetNull();
    return true;
  }
  int vt = value.nGetType();
  int t = m_value.nGetType();
  // A value without a type takes that of the first value stored, and the store then goes the
  // same-type way.
  if (t == 0 && m_nTransferMode == kModeValue) {
    InitValueMode(vt, 0);
    t = vt;
  }
  if (vt == t) return bStoreSameType(value, pStatus);

  int nSize = 0;
  if (bIsNarrowText(vt) && bIsTextLike(t)) {
    const void *pData = pDataOf(value, &nSize, true);
    return bSetFromHostTextNarrow(static_cast<const char *>(pData), nSize, pStatus);
  }
  if (bIsWideText(vt) && bIsTextLike(t)) {
    const void *pData = pDataOf(value, &nSize, true);
    // pDataOf gives the size in bytes while bSetFromText counts UTF-16 units: 10 bytes are 5
    // units.
    return bSetFromText(static_cast<const char16_t *>(pData), nSize / 2, pStatus);
  }
  // Without a format set, a date-time falls through to the general conversion below.
  if (vt == kHostDateTime && bIsTextLike(t) && m_pszDateTimeFormat) return bSetDateTimeText(value, pStatus);
  // These would become the interface's pointer byte for byte.
  if ((t == 135 && vt == kHostInt4) || (t == 136 && vt == kHostBinary)) {
    ReportConversionError(value, pStatus);
    return false;
  }
  if (t == kHostDateTime && (vt == kHostTime || vt == kHostTimeNarrow)) {
    CPackedDateTime dateTime;
    dateTime.Clear();
    int nDigits = 0;
    const void *pDigits = pDataOf(value, &nDigits, true);
    if (vt == kHostTime) {
      char16_t aTime[10] = {};
      // The size is in bytes: at most 18 of them, 9 units, go into 10 zeroed ones, so a terminator
      // stays behind even the longest time. Only the time part is set; the date part stays as
      // Clear left it.
      std::memcpy(aTime, pDigits, std::min<size_t>(std::max(nDigits, 0), 18));
      dateTime.SetTimeFromDigitsW(aTime);
    } else {
      char aTime[10] = {};
      std::memcpy(aTime, pDigits, std::min<size_t>(std::max(nDigits, 0), 9));
      dateTime.SetTimeFromDigits(aTime);
    }
    CTypedValue asDateTime;
    asDateTime.SetDateTime(dateTime);
    return bStoreSameType(asDateTime, pStatus);
  }
  int nTarget = t;
  // A duration is reached from texts and decimals in two steps, through an 8-byte integer. The
  // text "1500" is first converted to that integer, and the call of bSetValue at the end then
  // converts the integer to the duration.
  if (t == kHostDuration && (bIsTextTarget(vt) || vt == kHostNumeric || vt == kHostCurrency)) nTarget = kHostInt8;
  // The conversion works on a copy because the caller's value is const and is still needed for the
  // error. bSetValue is then entered again, this time with the converted type.
  CTypedValue copy(value);
  if (copy.nConvertTo(nTarget) >= abi::kHostFailureFloor) {
    ReportConversionError(value, pStatus);
    return false;
  }
  return bSetValue(copy, pStatus);
}

// Expects a value of this column's type. In value mode the base class stores it; in a buffer it is
// written in the layout that bReadValue reads, which for date-times, decimals and bounded binaries
// depends on the column description as well.
bool CColumnValue::bStoreSameType(const CTypedValue &value, CErrorStatus *pStatus) {
  if (m_nTransferMode == kModeValue || m_nTransferMode == kModePending) return CRefTypedValue::bSetValue(value);
  // A void value and a kept pointer have no room of their own: nothing is stored, and the answer
  // is true.
  if (!bIsBufferMode()) return true;
  // In buffer mode m_value carries just the type and the NULL flag while the data is in m_pBuffer,
  // so the flag has to be cleared separately.
  m_value.ClearFlags(abi::kValueNullFlag);
  int t = value.nGetType();
  switch (t) {
    case kHostBoolean: {
      int32_t n = 0;
      value.nGetInt4(&n);
      // Any number other than 0 becomes 1, so a host TRUE of -1 is written as the byte 1.
      if (m_pBuffer && m_nBufferSize) m_pBuffer[0] = n != 0 ? 1 : 0;
      return true;
    }
    case kHostNumeric: {
      int nDigits = 0;
      int nScale = 0;
      CTypedValue copy(value);
      abi::INumericObject *pNumeric = nullptr;
      // bPrepare fits the number to the digits and scale of the column. One that cannot be fitted
      // is an error, reported before the buffer is written.
      if (copy.nGetNumeric(&pNumeric) != 0 || !pNumeric || !bGetPrecisionScale(&nDigits, &nScale) ||
          !pNumeric->bPrepare(nDigits, nScale)) {
        ReportConversionError(value, pStatus);
        return false;
      }
      abi::NumericBindBuffer bind{};
      pNumeric->GetBindBuffer(&bind);
      if (m_pBuffer) std::memcpy(m_pBuffer, &bind, std::min<size_t>(sizeof bind, m_nBufferSize));
      return true;
    }
    case kHostDateTime: {
      CPackedDateTime dateTime;
      dateTime.Clear();
      value.nGetDateTime(&dateTime);
      int nColumnType = nDescType(m_pSqlDesc);
      if (!m_pBuffer || m_nBufferSize == 0) return true;
      char *pText = reinterpret_cast<char *>(m_pBuffer);
      // One byte is kept back from the room and 9 is the most: a 7-byte buffer gives 6, a 20-byte
      // one 9.
      int nRoom = static_cast<int>(std::min<uint32_t>(nLess(m_nBufferSize, 1), 9));
      if (nColumnType == kColTimeDigits) {
        // Zeroed first, so that no digits of an earlier, longer text stay behind the new ones.
        ZeroFillBuffer();
        dateTime.nGetTimeTextA(pText, nRoom);
      } else if (nColumnType == kColDateDigits) {
        ZeroFillBuffer();
        dateTime.nGetDateTextA(pText, std::min(nRoom, 8));
      } else if (nColumnType == kColDateTime) {
        std::memcpy(m_pBuffer, &dateTime, std::min<size_t>(sizeof dateTime, m_nBufferSize));
      }
      return true;
    }
    default: {
      int nSize = 0;
      const void *pData = pDataOf(value, &nSize, true);
      // Written as it is read back: behind its length.
      if (t == kHostBinary && nDescType(m_pSqlDesc) == kColBoundedBinary) {
        m_value.ClearFlags(abi::kValueNullFlag);
        return bWriteLengthPrefixed(pData, static_cast<uint32_t>(nSize));
      }
      return bSetTextBytes(pData, static_cast<uint32_t>(nSize), pStatus);
    }
  }
}

// Stores raw bytes by mode: into the held value, as a kept pointer, or copied into the buffer. The
// type stays as it is, so the bytes must already be in its layout.
bool CColumnValue::bSetTextBytes(const void *pBytes, uint32_t nCount, CErrorStatus *pStatus) {
  m_value.ClearFlags(abi::kValueNullFlag);
  int t = m_value.nGetType();
  if (!pBytes) nCount = 0;
  switch (m_nTransferMode) {
    case kModeValue:
    case kModePending: {
      // Raw bytes stored under an interface type would be taken for a pointer, so they are
      // refused.
      if (bIsInterfaceType(t)) {
        ReportConversionError(m_value, pStatus);
        return false;
      }
      bool bStored = false;
      WithPaddedInput(t, pBytes, nCount,
                      [&](const void *p) { bStored = bSetRawStored(m_value, p, static_cast<int>(nCount)); });
      if (!bStored) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
      m_value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
      return true;
    }
    case kModePointer:
      // Only the address is kept: the caller's bytes must outlive their use through this value.
      // The cast is needed because the buffer modes, which do write, share this member.
      m_pBuffer = static_cast<uint8_t *>(const_cast<void *>(pBytes));
      m_nDataLength = m_nBufferSize = nCount;
      return true;
    case kModeCaller:
    case kModeOwn: {
      if (!m_pBuffer) return true;
      // Room for the type's terminator is held back: where that is 2 bytes, a 10-byte buffer takes
      // 8 bytes of text. The remainder is cut off without an error.
      uint32_t nCopy = std::min(nCount, nLess(m_nBufferSize, nTerminatorBytes(t)));
      // Only a text that was cut needs this: the cut may have fallen inside a UTF-16 character.
      if (nCopy < nCount && bIsWideText(t)) nCopy = nWholeUtf16Bytes(pBytes, nCopy);
      if (nCopy) std::memcpy(m_pBuffer, pBytes, nCopy);
      // The zeros terminate the text and wipe out the old contents; bReadValue finds the end of a
      // text by its first zero. m_nDataLength leaves them out.
      ZeroFillFrom(nCopy);
      m_nDataLength = nCopy;
      return true;
    }
    default:
      return true;
  }
}

bool CColumnValue::bWriteLengthPrefixed(const void *pBytes, uint32_t nCount) {
  // Too small even for the prefix: the buffer is zeroed, and no error is raised.
  if (!m_pBuffer || m_nBufferSize < 2) {
    ZeroFillBuffer();
    return true;
  }
  uint32_t nCopy = std::min(nCount, m_nBufferSize - 2);
  // A two-byte prefix can count no further than 65535. 300 bytes are written as 2C 01, low byte
  // first, with the data from offset 2, and m_nDataLength becomes 302 as it includes the prefix.
  if (nCopy > 0xFFFFu) nCopy = 0xFFFFu;
  m_pBuffer[0] = static_cast<uint8_t>(nCopy & 0xFF);
  m_pBuffer[1] = static_cast<uint8_t>(nCopy >> 8);
  if (nCopy) std::memcpy(m_pBuffer + 2, pBytes, nCopy);
  ZeroFillFrom(nCopy + 2);
  m_nDataLength = nCopy + 2;
  return true;
}

bool CColumnValue::bSetBytes(const void *pBytes, uint32_t nCount, CErrorStatus *pStatus) {
  // Which way the bytes go depends on the preparation, so it has to be done first.
  if (m_nPrepState == kUnprepared && !bPrepare(pStatus)) return false;
  if (!pBytes) nCount = 0;
  // The full count is kept, even if less fits: 100 bytes for a 40-byte buffer leave 100 here and
  // 40 in m_nDataLength.
  m_nBytesWritten = nCount;
  // The old contents are overwritten whole: a new block will do.
  if (m_nPrepState == kBoundLongData && nCount > m_nLongDataSize && !bAllocLongData(nCount, pStatus)) return false;
  bool bValueMode = m_nTransferMode == kModeValue || m_nTransferMode == kModePending;
  // Bound as it is in value mode, the held value itself is the target, so the bytes are stored
  // through it and replace its old contents.
  if (m_nPrepState == kBoundAsIs && bValueMode) {
    if (bIsInterfaceType(m_value.nGetType())) {
      ReportConversionError(m_value, pStatus);
      return false;
    }
    bool bStored = false;
    WithPaddedInput(m_value.nGetType(), pBytes, nCount,
                    [&](const void *p) { bStored = bSetRawStored(m_value, p, static_cast<int>(nCount)); });
    if (!bStored) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    m_value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    return true;
  }
  // The length prefix is the layout of the column, whoever owns the buffer.
  if (m_nPrepState == kBoundAsIs && bIsBufferMode() && nDescType(m_pSqlDesc) == kColBoundedBinary)
    return bWriteLengthPrefixed(pBytes, nCount);
  void *pTarget = nullptr;
  uint32_t nSize = 0;
  if (!bGetBindBuffer(&pTarget, &nSize, pStatus)) return false;
  if (!pTarget) return true;
  // Unlike bSetTextBytes this holds back no terminator: bytes may fill the target to its end.
  uint32_t nCopy = std::min(nCount, nSize);
  if (nCopy) std::memcpy(pTarget, pBytes, nCopy);
  if (nCopy < nSize) std::memset(static_cast<uint8_t *>(pTarget) + nCopy, 0, nSize - nCopy);
  // m_nDataLength describes m_pBuffer alone, so a write to the long data block leaves it
  // unchanged.
  if (pTarget == m_pBuffer) m_nDataLength = nCopy;
  return true;
}

bool CColumnValue::bSetBoolean(uint8_t nValue, CErrorStatus *pStatus) {
  if (m_value.nGetType() == kHostBoolean) {
    if (m_nTransferMode == kModeValue) {
      m_value.SetBoolean(nValue);
    } else if (bIsBufferMode()) {
      // The byte is written as given, without bStoreSameType's reduction to 0 or 1.
      if (m_pBuffer && m_nBufferSize) m_pBuffer[0] = nValue;
      m_value.ClearFlags(abi::kValueNullFlag);
    }
    return true;
  }
  CTypedValue boolean;
  boolean.SetBoolean(nValue);
  return bSetValue(boolean, pStatus);
}

// ---------------------------------------------------------------------------
// Reading back

bool CColumnValue::bGetValueReusingTarget(CTypedValue &target) {
  // A plain text (no NULL or host flag) changes places with the target's
  // text: the target gets the one just read, this value its former block.
  if (m_nTransferMode != kModeValue || m_value.nGetTypeWord() != kHostText ||
      (target.nGetTypeWord() & ~abi::kValueNullFlag) != kHostText || !bSwapSharedTexts(m_value, target))
    return bGetValue(target);
  // The check above lets a target through that was NULL before; its flag would otherwise hide the
  // text just swapped in.
  target.ClearFlags(abi::kValueNullFlag);
  return true;
}

bool CColumnValue::bGetValue(CTypedValue &target) { return bGetValue(target, nullptr); }

bool CColumnValue::bGetValue(CTypedValue &target, CErrorStatus *pStatus) {
  try {
    if (!bReadValue(target)) {
      // A pointer to bytes, or an interface value in a buffer: the value is
      // there but cannot be rebuilt.
      if (m_nTransferMode != kModeNone) ReportConversionError(m_value, pStatus);
      return false;
    }
    return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

// Rebuilds a host value from the buffer, the reverse of bStoreSameType. False means that the
// layout cannot be read, while lack of memory is thrown; bGetValue relies on that difference to
// choose its error.
bool CColumnValue::bReadValue(CTypedValue &target) {
  if (m_nTransferMode == kModeValue || m_nTransferMode == kModePending) return CRefTypedValue::bGetValue(target);
  if (!bIsBufferMode()) return false;
  int t = m_value.nGetType();
  // An interface value is never built from buffer bytes.
  if (bIsInterfaceType(t)) return false;
  target.SetType(static_cast<uint16_t>(t));
  // NULL is known from the flag in m_value alone; whatever bytes the buffer holds are not looked
  // at.
  if (m_value.bIsNull()) {
    target.SetNull();
    return true;
  }
  const uint8_t *p = m_pBuffer;
  // A missing buffer counts as one of 0 bytes.
  uint32_t nSize = p ? m_nBufferSize : 0u;
  switch (t) {
    case kHostNumeric: {
      abi::INumericObject *pNumeric = nullptr;
      // No numeric object to read into: the proxy could not make one.
      if (target.nGetType() != kHostNumeric) throw std::bad_alloc();
      if (nSize >= sizeof(abi::NumericBindBuffer) && target.nGetNumeric(&pNumeric) == 0 && pNumeric) {
        abi::NumericBindBuffer bind;
        std::memcpy(&bind, p, sizeof bind);
        // Bytes that the numeric object rejects make the value unreadable. Accepted ones are then
        // fitted to the same digits and scale as when storing.
        if (!pNumeric->bSetFromBindBuffer(&bind)) return false;
        int nDigits = 0;
        int nScale = 0;
        if (bGetPrecisionScale(&nDigits, &nScale)) pNumeric->bPrepare(nDigits, nScale);
      }
      break;
    }
    case kHostText:
    case kHostTextZ: {
      // Counts units up to the first zero or the end of the buffer, so an unterminated text is
      // read no further. The bytes 41 00 42 00 00 00 give 2 units, stored as 4 bytes.
      uint32_t nUnits = 0;
      while (nUnits < nSize / 2 && (p[2 * nUnits] | p[2 * nUnits + 1]) != 0) ++nUnits;
      if (!bSetRawStored(target, p, static_cast<int>(nUnits * 2))) throw std::bad_alloc();
      break;
    }
    case kHostTextZNarrow:
    case kHostTextNarrow:
      if (!bSetRawStored(target, p, static_cast<int>(nStrLenMax(reinterpret_cast<const char *>(p), nSize))))
        throw std::bad_alloc();
      break;
    case kHostDateTime: {
      CPackedDateTime dateTime;
      dateTime.Clear();
      int nColumnType = nDescType(m_pSqlDesc);
      char aDigits[10] = {};
      // At most 9 of the 10 zeroed bytes are filled, so the digits are terminated even if the
      // buffer's are not.
      std::memcpy(aDigits, p, std::min<uint32_t>(nSize, 9));
      if (nColumnType == kColTimeDigits) {
        dateTime.SetTimeFromDigits(aDigits);
      } else if (nColumnType == kColDateDigits) {
        // A date has 8 digits; a ninth byte from the buffer must not be read as one.
        aDigits[8] = 0;
        dateTime.SetDateFromDigits(aDigits);
      } else if (nColumnType == kColDateTime && nSize >= sizeof dateTime) {
        std::memcpy(&dateTime, p, sizeof dateTime);
      }
      target.SetDateTime(dateTime);
      break;
    }
    case kHostBinary:
      if (nDescType(m_pSqlDesc) == kColBoundedBinary) {
        uint32_t nLength = nSize >= 2 ? static_cast<uint32_t>(p[0] | (p[1] << 8)) : 0u;
        // A length prefix is data: it never reaches behind the buffer.
        nLength = std::min(nLength, nLess(nSize, 2));
        target.SetBinaryBytes(nSize >= 2 ? p + 2 : p, static_cast<int>(nLength));
      } else {
        // Without a prefix the whole buffer is the value, including the zeros behind shorter data.
        target.SetBinaryBytes(p, static_cast<int>(nSize));
      }
      break;
    default: {
      bool bStored = false;
      WithPaddedInput(t, p, nSize,
                      [&](const void *pIn) { bStored = bSetRawStored(target, pIn, static_cast<int>(nSize)); });
      if (!bStored) throw std::bad_alloc();
      break;
    }
  }
  target.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
  return true;
}

// The value is read out first because InitValueMode sets this object up anew. A failed read
// returns before that, with mode and contents unchanged. Afterwards the value is in value mode,
// whatever mode it had.
bool CColumnValue::bConvertTo(int nHostType, bool bNoPadding, CErrorStatus *pStatus) {
  CTypedValue value;
  if (!bGetValue(value, pStatus)) return false;
  if (!value.bIsNull() && bIsTextTarget(nHostType) && nDescType(m_pSqlDesc) == kColTimeDigits) {
    if (value.nConvertTo(kHostTextZ) >= abi::kHostFailureFloor) return false;
    const char16_t *pszText = nullptr;
    value.nGetTextZ(&pszText);
    CTString fitted;
    fitted.Set(pszText ? pszText : u"");
    // The text of a time column is brought to the described size less one. With a size of 7,
    // "123456789" is cut to "123456", and "1234" is filled up to "123400" unless bNoPadding is
    // set.
    int nWanted = static_cast<int>(nLess(nDescSize(m_pSqlDesc), 1));
    if (fitted.nGetLength() > nWanted) {
      fitted.SetN(fitted.pszGet(), nWanted);
    } else if (!bNoPadding) {
      while (fitted.nGetLength() < nWanted) fitted.AppendChar(u'0');
    }
    value.SetHostValueText(fitted.pszGet());
  }
  InitValueMode(nHostType, 0);
  return bSetValue(value, pStatus);
}

// Asks the nearest source first: the SQL description, then for SQL Server the source description
// and the digits of the held type, and last the base class. Storing and reading decimals both use
// it, so they agree on the scale.
bool CColumnValue::bGetPrecisionScale(int *pnDigits, int *pnScale) const {
  if (nDescType(m_pSqlDesc) == kColDecimal) {
    *pnDigits = m_pSqlDesc->nGetPrecision() + m_pSqlDesc->nGetScale();
    *pnScale = m_pSqlDesc->nGetScale();
    return true;
  }
  if (m_pOwner && m_pOwner->nGetDialectCode() == 2) {
    if (nDescType(m_pSourceDesc) == kColDecimal) {
      *pnDigits = m_pSourceDesc->nGetPrecision() + m_pSourceDesc->nGetScale();
      *pnScale = m_pSourceDesc->nGetScale();
      return true;
    }
    int t = m_value.nGetType();
    // The numeric type is left to the base class and does not take digits from its type alone.
    if (t != kHostNumeric && bGetTypeDigits(t, pnDigits, pnScale)) return true;
  }
  return CRefTypedValue::bGetPrecisionScale(pnDigits, pnScale);
}

}  // namespace rurir
