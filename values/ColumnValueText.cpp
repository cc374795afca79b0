// The column value buffer's texts: fetched 8-bit and UTF-16 texts into every
// held type, code-page recoding into values and buffers, the date and time
// texts a server sends and the date-time layouts written from a value.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/ErrorStatus.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/SharedString.h"
#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "platform/CodePage.h"
#include "platform/WideLength.h"
#include "values/ColumnValue.h"
#include "values/ColumnValueLinks.h"
#include "values/ColumnValueTypes.h"

namespace rurir {

using namespace column_value_detail;

namespace {

// A server's date and time text, read by its separators.
struct CServerDateTime {
  // Tells whether the three date fields may be used. A time-only text leaves it false, and
  // PackedOf then keeps the cleared date.
  bool bDate = false;
  bool bTime = false;
  int nYear = 0;
  int nMonth = 0;
  int nDay = 0;
  // Milliseconds since midnight: 12:34:56.789 is held as 45296789.
  uint32_t nMilliseconds = 0;
};

// The n digits at p, or -1 when one is not a digit.
int nDigitsAt(const char *p, int n) {
  // Digits fold in from the left, so "2024" runs through 2, 20, 202 and 2024. A digit run is never
  // negative, which leaves -1 free as the failure mark. Callers ask for 2 or 4 digits, far from
  // int overflow.
  int nValue = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return -1;
    nValue = nValue * 10 + (p[i] - '0');
  }
  return nValue;
}

// The text is counted, not terminated, so the scan relies on n alone.
bool bAllDigits(const char *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  // An empty run is refused, so an empty text is never taken for one of the compact digit forms.
  return n > 0;
}

// Fields must not be negative, because the casts would turn -1 into a huge count. Two-digit fields
// cannot overflow: even 99:99:99.999 gives 362439999, well inside 32 bits.
uint32_t nTimeMs(int nHours, int nMinutes, int nSeconds, uint32_t nFraction) {
  return static_cast<uint32_t>(nHours) * 3600000u + static_cast<uint32_t>(nMinutes) * 60000u +
         static_cast<uint32_t>(nSeconds) * 1000u + nFraction;
}

// HH:MM:SS, then nothing or '.' and 0 to 7 digits (cut to milliseconds).
bool bReadColonTime(const char *p, uint32_t n, CServerDateTime &out) {
  // The length is tested first, as the fixed offsets up to p[7] are read without any other bound.
  if (n < 8 || p[2] != ':' || p[5] != ':') return false;
  int nHours = nDigitsAt(p, 2);
  int nMinutes = nDigitsAt(p + 3, 2);
  int nSeconds = nDigitsAt(p + 6, 2);
  if (nHours < 0 || nMinutes < 0 || nSeconds < 0) return false;
  uint32_t nFraction = 0;
  if (n > 8) {
    // Here n is at least 9, so the subtraction cannot wrap. "12:34:56." gives 0 digits and is
    // accepted; a seven-digit fraction makes n 16.
    uint32_t nDigits = n - 9;
    if (p[8] != '.' || nDigits > 7 || (nDigits > 0 && !bAllDigits(p + 9, nDigits))) return false;
    // Reads exactly three places and counts a missing digit as 0, so ".5" becomes 500. Later
    // digits are dropped without rounding: ".1234567" becomes 123.
    for (uint32_t i = 0; i < 3; ++i) nFraction = nFraction * 10u + (i < nDigits ? uint32_t(p[9 + i] - '0') : 0u);
  }
  // The output is touched only after every check has passed, so a refused time leaves it as it
  // was.
  out.bTime = true;
  out.nMilliseconds = nTimeMs(nHours, nMinutes, nSeconds, nFraction);
  return true;
}

// Needs 8 readable characters at p; "20240131" gives 2024, 1 and 31. The fields are written even
// when a part is no digit run and is then -1, so bDate must be tested before they are used.
bool bReadCompactDate(const char *p, CServerDateTime &out) {
  out.nYear = nDigitsAt(p, 4);
  out.nMonth = nDigitsAt(p + 4, 2);
  out.nDay = nDigitsAt(p + 6, 2);
  out.bDate = out.nYear >= 0 && out.nMonth >= 0 && out.nDay >= 0;
  return out.bDate;
}

// Every form a server sends for date, time, datetime, datetime2(n), time(n)
// and smalldatetime, and the compact digit forms. False for anything else.
bool bReadServerDateTime(const char *p, uint32_t n, CServerDateTime &out) {
  // With nothing but digits, the length alone picks the form, so "235959" is a time of day and not
  // a short date. nDigitsAt cannot return -1 in these cases, which is why its results go straight
  // into nTimeMs.
  if (bAllDigits(p, n)) {
    switch (n) {
      case 4:
        out.bTime = true;
        out.nMilliseconds = nTimeMs(nDigitsAt(p, 2), nDigitsAt(p + 2, 2), 0, 0);
        return true;
      case 6:
        out.bTime = true;
        out.nMilliseconds = nTimeMs(nDigitsAt(p, 2), nDigitsAt(p + 2, 2), nDigitsAt(p + 4, 2), 0);
        return true;
      case 8:
        return bReadCompactDate(p, out);
      // Date and time without a separator: in "20240131235959" the time starts at offset 8.
      case 14:
        out.bTime = true;
        out.nMilliseconds = nTimeMs(nDigitsAt(p + 8, 2), nDigitsAt(p + 10, 2), nDigitsAt(p + 12, 2), 0);
        return bReadCompactDate(p, out);
      default:
        return false;
    }
  }
  // HH:MM without seconds. It is handled apart because bReadColonTime wants at least 8 characters.
  if (n == 5 && p[2] == ':') {
    int nHours = nDigitsAt(p, 2);
    int nMinutes = nDigitsAt(p + 3, 2);
    if (nHours < 0 || nMinutes < 0) return false;
    out.bTime = true;
    out.nMilliseconds = nTimeMs(nHours, nMinutes, 0, 0);
    return true;
  }
  // A colon at offset 2 means the text starts with the time. The length test comes first so that
  // p[2] is known to exist.
  if (n >= 8 && p[2] == ':') return bReadColonTime(p, n, out);
  if (n >= 10 && p[4] == '-' && p[7] == '-') {
    out.nYear = nDigitsAt(p, 4);
    out.nMonth = nDigitsAt(p + 5, 2);
    out.nDay = nDigitsAt(p + 8, 2);
    if (out.nYear < 0 || out.nMonth < 0 || out.nDay < 0) return false;
    out.bDate = true;
    if (n == 10) return true;
    // The time part starts at offset 11, after the blank or 'T'. A tail shorter than HH:MM:SS is
    // refused by bReadColonTime, so a dashed text is valid with 10 characters or with at least 19.
    return (p[10] == ' ' || p[10] == 'T') && bReadColonTime(p + 11, n - 11, out);
  }
  // Compact date, blank, colon time: 8 + 1 + 8 characters make the minimum of 17, as in "20240131
  // 12:34:56".
  if (n >= 17 && p[8] == ' ' && bAllDigits(p, 8)) return bReadCompactDate(p, out) && bReadColonTime(p + 9, n - 9, out);
  return false;
}

// Clearing first gives defined date fields to a text that had only a time, and to an empty text
// that was never parsed. The narrowing casts lose nothing: four digits fit int16_t and two digits
// fit uint8_t.
CPackedDateTime PackedOf(const CServerDateTime &parsed) {
  CPackedDateTime dateTime;
  dateTime.Clear();
  if (parsed.bDate) {
    dateTime.m_nYear = static_cast<int16_t>(parsed.nYear);
    dateTime.m_nMonth = static_cast<uint8_t>(parsed.nMonth);
    dateTime.m_nDay = static_cast<uint8_t>(parsed.nDay);
  }
  dateTime.m_nMilliseconds = parsed.nMilliseconds;
  return dateTime;
}

// The 8-bit text of a UTF-16 text in a code page (null when it cannot be
// made); *pnBytes its length.
MemBlockPtr<char> pNarrowOf(const char16_t *pText, uint32_t nChars, int32_t nCodePage, int64_t *pnBytes) {
  *pnBytes = 0;
  // An empty text still gets a block, so a null result is left to mean failure only.
  if (nChars == 0) return pAllocBlock<char>(1);
  // The first call has no output and only measures; the second one writes into a block of that
  // size.
  int64_t nNeeded = platform::nWideToMultiByte(nCodePage, 0, pText, nChars, nullptr, 0);
  if (nNeeded <= 0) return MemBlockPtr<char>();
  MemBlockPtr<char> pOut = pAllocBlock<char>(static_cast<size_t>(nNeeded) + 1);
  if (!pOut) return pOut;
  int64_t n = platform::nWideToMultiByte(nCodePage, 0, pText, nChars, pOut.get(), nNeeded);
  if (n <= 0) return MemBlockPtr<char>();
  // The block was made one byte longer for this terminator, which *pnBytes does not count.
  pOut.get()[n] = 0;
  *pnBytes = n;
  return pOut;
}

// A value that shows the text in an error's dump.
void NarrowTextValue(CTypedValue &value, const char *pText, uint32_t nBytes) {
  value.SetType(kHostTextZNarrow);
  value.pValue()->SetRaw(pText, static_cast<int>(nBytes));
}

}  // namespace

// ---------------------------------------------------------------------------
// Fetched texts

bool CColumnValue::bSetFromTextNarrow(const char *pText, uint32_t nBytes, int32_t nCodePage, CErrorStatus *pStatus) {
  // Preparation comes first because the type and transfer mode read below decide every later
  // branch.
  if (m_nPrepState == kUnprepared && !bPrepare(pStatus)) return false;
  // The empty length is tested before the pointer, so a null pointer with length 0 is an empty
  // text. A null pointer with a length above 0 changes nothing and still succeeds.
  if (nBytes == 0) return bSetTextBytes(nullptr, 0, pStatus);
  if (!pText) return true;
  // The null flag is dropped before the conversion, so its old state is kept to put back if the
  // conversion fails.
  bool bWasNull = m_value.bIsNull();
  m_value.ClearFlags(abi::kValueNullFlag);
  bool bDone = true;
  int t = m_value.nGetType();
  bool bValueMode = m_nTransferMode == kModeValue || m_nTransferMode == kModePending;
  if ((t >= 16 && t <= 23) || t == 81 || t == 110 || t == 134) {
    bDone = bSetTextWithCodePage(pText, nBytes, nCodePage, pStatus);
  } else if (t == kHostBoolean) {
    uint8_t b = bTextToBooleanA(pText, nBytes) ? 1 : 0;
    if (bValueMode) m_value.SetBoolean(b);
    else if (m_pBuffer && m_nBufferSize) m_pBuffer[0] = b;
  } else if (bIsNumberType(t)) {
    // bStoreNumberText reads UTF-16, so the text is widened with its own code page first. A text
    // that cannot be converted is reported with its bytes; any other failure is reported as lack
    // of memory.
    CSharedString wide;
    int nWide = wide.nSetFromCodePage(pText, static_cast<int>(nBytes), nCodePage);
    if (nWide == kSharedConversionFailed) {
      CTypedValue shown;
      NarrowTextValue(shown, pText, nBytes);
      ReportConversionError(shown, pStatus);
      bDone = false;
    } else if (nWide != kSharedOk) {
      CErrorStatus::AddOutOfMemory(pStatus);
      bDone = false;
    } else {
      bDone = bStoreNumberText(wide.pszGet(), pStatus);
    }
  } else if (bIsDateTimeFamily(t)) {
    bDone = bSetDateTimeFromText(pText, nBytes, pStatus);
  } else if (t == kHostBinary || t == kHostGuid || t == kHostBinary32) {
    // Binary types take the bytes as they are, without any code page.
    if (bValueMode) {
      m_value.SetBinaryBytes(pText, static_cast<int>(nBytes));
    } else if (t == kHostBinary && nDescType(m_pSqlDesc) == kColBoundedBinary) {
      bWriteLengthPrefixed(pText, nBytes);
    } else if (m_pBuffer) {
      // Longer input is cut to the buffer: 20 bytes into a 16-byte buffer store 16, and the data
      // length says 16. The rest of a larger buffer is zero filled so that no earlier bytes stay.
      uint32_t nCopy = std::min(nBytes, m_nBufferSize);
      std::memcpy(m_pBuffer, pText, nCopy);
      ZeroFillFrom(nCopy);
      m_nDataLength = nCopy;
    }
  } else {
    // For the remaining types the text is wrapped in a typed value and bSetValue does the
    // conversion to the held type.
    CTypedValue text;
    text.SetType(kHostTextZNarrow);
    if (bSetRawStored(text, pText, static_cast<int>(nBytes))) {
      bDone = bSetValue(text, pStatus);
    } else {
      CErrorStatus::AddOutOfMemory(pStatus);
      bDone = false;
    }
  }
  // A value that was null stays null after a failure, instead of showing its old contents as if
  // they had been fetched.
  if (!bDone && bWasNull) m_value.SetFlags(abi::kValueNullFlag);
  return bDone;
}

// Converts into a local block first and stores only on success, so a text that is no number leaves
// the held value and the buffer unchanged. The text must be terminated, as no length is passed.
bool CColumnValue::bStoreNumberText(const char16_t *pszText, CErrorStatus *pStatus) {
  int t = m_value.nGetType();
  // Aligned and zeroed, since the same block serves every number type the text may be converted
  // to.
  alignas(8) uint8_t aRaw[32] = {};
  int nResult = nConvertTextToType(aRaw, pszText, t);
  if (nResult >= abi::kHostFailureFloor) {
    CTypedValue shown;
    shown.SetHostValueText(pszText);
    ReportConversionError(shown, pStatus);
    return false;
  }
  if (m_nTransferMode == kModeValue || m_nTransferMode == kModePending) {
    m_value.pValue()->SetValue(aRaw);
    m_value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
  } else if (bIsBufferMode() && m_pBuffer) {
    int nSize = 0;
    m_value.pValue()->nGetSize(&nSize);
    // A negative size is raised to 0 before the cast, because -1 as size_t would be enormous. The
    // buffer size then caps the copy.
    std::memcpy(m_pBuffer, aRaw, std::min<size_t>(static_cast<size_t>(std::max(nSize, 0)), m_nBufferSize));
    m_value.ClearFlags(abi::kValueNullFlag);
  }
  return true;
}

// Entry for a value that may not be prepared yet; bSetFromTextW does not prepare by itself.
bool CColumnValue::bSetFromBuffer(const char16_t *pText, uint32_t nChars, CErrorStatus *pStatus) {
  if (m_nPrepState == kUnprepared && !bPrepare(pStatus)) return false;
  return bSetFromTextW(pText, nChars, pStatus);
}

// A null pointer makes the value null here, while a non-null pointer with count 0 is an empty
// text. Each type group has its own route, and what is left over goes through bSetValue.
bool CColumnValue::bSetFromTextW(const char16_t *pText, uint32_t nChars, CErrorStatus *pStatus) {
  if (!pText) {
    SetNull();
    return true;
  }
  int t = m_value.nGetType();
  bool bValueMode = m_nTransferMode == kModeValue || m_nTransferMode == kModePending;
  if (t == kHostBoolean) {
    uint8_t b = bTextToBooleanW(pText, nChars) ? 1 : 0;
    if (bValueMode) {
      m_value.SetBoolean(b);
    } else if (bIsBufferMode()) {
      if (m_pBuffer && m_nBufferSize) m_pBuffer[0] = b;
      m_value.ClearFlags(abi::kValueNullFlag);
    }
    return true;
  }
  if (bIsNumberType(t)) {
    // pText is counted and may lack a terminator, so a terminated copy is made for the number
    // conversion.
    CTString text;
    text.SetN(pText, static_cast<int>(nChars));
    return bStoreNumberText(text.pszGet(), pStatus);
  }
  if ((t >= 16 && t <= 19) || (t >= 21 && t <= 23) || t == 81 || t == 110)
    return bSetFromText(pText, static_cast<int32_t>(nChars), pStatus);
  if (t == kHostBinary) {
    // The count is taken as the byte count here.
    m_value.ClearFlags(abi::kValueNullFlag);
    // With nChars 8, eight bytes are taken, which are the first four UTF-16 units.
    if (bValueMode) {
      m_value.SetBinaryBytes(pText, static_cast<int>(nChars));
    } else if (nDescType(m_pSqlDesc) == kColBoundedBinary) {
      bWriteLengthPrefixed(pText, nChars);
    } else if (m_pBuffer) {
      uint32_t nCopy = std::min(nChars, m_nBufferSize);
      std::memcpy(m_pBuffer, pText, nCopy);
      ZeroFillFrom(nCopy);
      m_nDataLength = nCopy;
    }
    return true;
  }
  if (bIsDateTimeFamily(t)) {
    // An empty text needs no narrowing and is no error: it becomes the cleared date and time.
    if (nChars == 0) return bSetDateTimeFromText("", 0, pStatus);
    int64_t nBytes = 0;
    // The date reader works on byte offsets. Digits, separators and 'T' are one byte each in this
    // code page, so the offsets match those of the UTF-16 text.
    MemBlockPtr<char> pNarrow = pNarrowOf(pText, nChars, platform::kCodePage1252, &nBytes);
    if (!pNarrow) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    return bSetDateTimeFromText(pNarrow.get(), static_cast<uint32_t>(nBytes), pStatus);
  }
  CTypedValue text;
  text.SetType(kHostTextZ);
  // The raw store counts bytes, two for each unit. An empty text skips it and passes on a value
  // with only its type set.
  if (nChars && !bSetRawStored(text, pText, static_cast<int>(nChars * 2))) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return bSetValue(text, pStatus);
}

// A negative nChars means a terminated text that is measured here, and a null pointer counts as
// empty. Text types are written directly into the value or the buffer; other types go through
// bSetValue.
bool CColumnValue::bSetFromText(const char16_t *pText, int32_t nChars, CErrorStatus *pStatus) {
  ResetReadState(true);
  uint32_t nLength = !pText ? 0u : nChars < 0 ? static_cast<uint32_t>(platform::nWideLength(pText)) : uint32_t(nChars);
  int t = m_value.nGetType();
  if (m_nTransferMode == kModeValue) {
    if (bIsWideText(t)) {
      // The stored text takes the length given: no terminated copy first.
      if (!bSetRawStored(m_value, pText ? pText : u"", static_cast<int>(nLength * 2))) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
      m_value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
      return true;
    }
    if (bIsNarrowText(t)) {
      int64_t nBytes = 0;
      // Held 8-bit text is kept in the host code page, so the UTF-16 text is converted before it
      // is stored.
      MemBlockPtr<char> pNarrow = pNarrowOf(pText, nLength, nHostCodePage(), &nBytes);
      if (!pNarrow) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
      if (!bSetTextNarrowStored(m_value, pNarrow.get(), static_cast<int>(nBytes))) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
      m_value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
      return true;
    }
  } else if (bIsBufferMode() && (bIsWideText(t) || bIsNarrowText(t))) {
    // Without a bound buffer there is nowhere to write, which counts as success.
    if (!m_pBuffer) return true;
    if (nLength == 0) {
      ZeroFillBuffer();
      m_nDataLength = 0;
      return true;
    }
    uint32_t nUsed = 0;
    if (t == kHostChar) {
      // A single UTF-16 unit takes two bytes; a smaller buffer gets no part of it and the length
      // stays 0.
      if (m_nBufferSize >= 2) {
        std::memcpy(m_pBuffer, pText, 2);
        nUsed = 2;
      }
    } else if (bIsWideText(t)) {
      // Two bytes are held back for the terminating unit and the count is kept even. Ten units
      // into a 12-byte buffer give min(20, 10), so five units are copied and the last two bytes
      // become zero.
      nUsed = std::min(nLength * 2, nLess(m_nBufferSize, 2)) & ~1u;
      // Only a cut text needs this step, as the cut may fall between the two halves of a surrogate
      // pair.
      if (nUsed < nLength * 2) nUsed = nWholeUtf16Bytes(pText, nUsed);
      std::memcpy(m_pBuffer, pText, nUsed);
    } else if (t == kHostCharNarrow) {
      // Only the first unit is converted. The byte starts at 0, so a conversion that writes
      // nothing stores 0.
      char ch = 0;
      platform::nWideToMultiByte(nHostCodePage(), 0, pText, 1, &ch, 1);
      m_pBuffer[0] = static_cast<uint8_t>(ch);
      nUsed = 1;
    } else {
      uint32_t nRoom = nLess(m_nBufferSize, 1);
      if (nRoom) {
        // Cleared first: a text longer than the room writes the whole
        // characters that fit, and nothing of the previous text may stay.
        std::memset(m_pBuffer, 0, nRoom);
        int64_t n = platform::nWideToMultiByte(nHostCodePage(), 0, pText, nLength, reinterpret_cast<char *>(m_pBuffer),
                                               nRoom);
        // When the text does not fit, the call gives no count, and the length is found from what
        // was written. That works only because the room was zeroed beforehand.
        nUsed = n > 0 ? static_cast<uint32_t>(n) : nWrittenLength(m_pBuffer, nRoom);
      }
    }
    // Clearing the tail also terminates the text; the data length leaves the terminator out.
    ZeroFillFrom(nUsed);
    m_nDataLength = nUsed;
    return true;
  }
  // Modes without a place for the text write nothing, as storing does.
  if (bIsTextLike(t) && m_nTransferMode != kModeValue && !bIsBufferMode()) return true;
  CTString copy;
  copy.SetN(pText ? pText : u"", static_cast<int>(nLength));
  CTypedValue text;
  text.SetText(copy.pszGet());
  return bSetValue(text, pStatus);
}

// A negative nBytes means a terminated text. Text types are passed on with the host code page as
// the source, so 8-bit targets get the bytes without recoding; other types are converted by
// bSetValue.
bool CColumnValue::bSetFromHostTextNarrow(const char *pText, int32_t nBytes, CErrorStatus *pStatus) {
  m_value.ClearFlags(abi::kValueNullFlag);
  uint32_t nLength = !pText ? 0u : nBytes < 0 ? static_cast<uint32_t>(std::strlen(pText)) : uint32_t(nBytes);
  if (bIsTextLike(m_value.nGetType())) return bSetTextWithCodePage(pText, nLength, nHostCodePage(), pStatus);
  CTypedValue text;
  text.SetType(kHostTextNarrow);
  if (!bSetRawStored(text, pText, static_cast<int>(nLength))) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return bSetValue(text, pStatus);
}

// Stores 8-bit text in a text type, as a value or in the bound buffer. 8-bit targets are recoded
// only from UTF-8 to a different host code page and otherwise take the bytes unchanged; the other
// targets are widened from nCodePage.
bool CColumnValue::bSetTextWithCodePage(const char *pText, uint32_t nBytes, int32_t nCodePage,
                                        CErrorStatus *pStatus) {
  // From here on the length alone marks an empty text, so a null pointer with a stray length is
  // not read.
  if (!pText) nBytes = 0;
  int t = m_value.nGetType();
  int32_t nHost = nHostCodePage();
  bool bRecode = nCodePage == platform::kCodePageUtf8 && nHost != platform::kCodePageUtf8;
  // Reports the source bytes and returns false, so a branch can return its result directly. Lack
  // of memory is reported separately.
  auto ConversionFailed = [&]() {
    CTypedValue shown;
    NarrowTextValue(shown, pText, nBytes);
    ReportConversionError(shown, pStatus);
    return false;
  };
  if (m_nTransferMode == kModeValue || m_nTransferMode == kModePending) {
    bool bStored = true;
    if (bIsNarrowText(t)) {
      if (!bRecode || nBytes == 0) {
        // The store must read from p, the pointer handed to the callback, and not from pText. Its
        // result comes out through bStored.
        WithPaddedInput(t, pText, nBytes, [&](const void *p) {
          bStored = bSetTextNarrowStored(m_value, static_cast<const char *>(p), static_cast<int>(nBytes));
        });
      } else {
        // UTF-8 never grows in an 8-bit code page.
        MemBlockPtr<char> pOut = pAllocBlock<char>(size_t(nBytes) + 1);
        if (!pOut) {
          CErrorStatus::AddOutOfMemory(pStatus);
          return false;
        }
        // Fewer bytes may come out than went in: an e with acute accent takes two bytes in UTF-8
        // and one in code page 1252. Only n counts afterwards, and the extra byte of the block
        // takes the terminator.
        int64_t n = nUtf8ToCodePage(nHost, pText, nBytes, pOut.get(), nBytes);
        if (n <= 0) return ConversionFailed();
        pOut.get()[n] = 0;
        if (t == kHostTextNarrow) {
          CSharedBuffer shared(static_cast<const char *>(nullptr));
          if (shared.nSet(pOut.get(), static_cast<int>(n)) != 0) {
            CErrorStatus::AddOutOfMemory(pStatus);
            return false;
          }
          m_value.SetTextNarrowShared(shared);
        } else {
          WithPaddedInput(t, pOut.get(), static_cast<uint32_t>(n), [&](const void *p) {
            bStored = bSetTextNarrowStored(m_value, static_cast<const char *>(p), static_cast<int>(n));
          });
        }
      }
    } else {
      CSharedString wide;
      // An empty text skips the conversion and stores the still empty string.
      int nWide = nBytes ? wide.nSetFromCodePage(pText, static_cast<int>(nBytes), nCodePage) : kSharedOk;
      if (nWide == kSharedConversionFailed) return ConversionFailed();
      if (nWide != kSharedOk) bStored = false;
      else if (t == kHostText) m_value.SetTextShared(wide);
      else bStored = bSetRawStored(m_value, wide.pszGet(), wide.nGetLength() * 2);
    }
    // Conversion failures have already returned, so a false bStored is reported as lack of memory.
    if (!bStored) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    m_value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    return true;
  }
  if (!bIsBufferMode()) return true;
  // The value stops being null even when no buffer is bound.
  m_value.ClearFlags(abi::kValueNullFlag);
  if (!m_pBuffer) return true;
  if (nBytes == 0) {
    ZeroFillBuffer();
    m_nDataLength = 0;
    return true;
  }
  uint32_t nUsed = 0;
  if (bIsNarrowText(t)) {
    uint32_t nRoom = nLess(m_nBufferSize, 1);
    if (bRecode) {
      int64_t n = nRoom ? nUtf8ToCodePage(nHost, pText, nBytes, reinterpret_cast<char *>(m_pBuffer), nRoom) : 0;
      if (n <= 0) {
        // The conversion writes straight into the bound buffer, so a failed one is wiped and
        // leaves no partial text behind.
        ZeroFillBuffer();
        return ConversionFailed();
      }
      nUsed = static_cast<uint32_t>(n);
    } else if (t == kHostCharNarrow) {
      m_pBuffer[0] = static_cast<uint8_t>(pText[0]);
      nUsed = 1;
    } else {
      // One byte is kept for the terminator: 10 bytes into an 8-byte buffer copy 7, and the fill
      // below clears the last one.
      nUsed = std::min(nBytes, nRoom);
      std::memcpy(m_pBuffer, pText, nUsed);
    }
  } else {
    // Whole units only, less one for the terminator: an 11-byte buffer holds 5 units, so 4 are
    // usable.
    uint32_t nUnits = nLess(m_nBufferSize / 2, 1);
    if (nUnits) {
      // Converting in a separate block means a failed conversion leaves the bound buffer
      // untouched. It also gives the units proper alignment, which a byte buffer does not promise.
      MemBlockPtr<char16_t> pWide = pAllocBlock<char16_t>(nUnits);
      if (!pWide) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
      std::memset(pWide.get(), 0, nUnits * sizeof(char16_t));
      platform::CodePageStatus status;
      int64_t n = platform::nMultiByteToWide(nCodePage, 0, pText, nBytes, pWide.get(), nUnits, &status);
      // A result of 0 because the output was too short is a cut text, not a bad one, so it goes on
      // with what was written.
      if (n == 0 && status.nError != platform::kCodePageErrorInsufficientBuffer) return ConversionFailed();
      // A short buffer holds the whole characters that fit (a pair that did
      // not fit left its units 0).
      nUsed = n > 0 ? static_cast<uint32_t>(n) * 2
                    : ((nWrittenLength(reinterpret_cast<const uint8_t *>(pWide.get()), nUnits * 2) + 1u) & ~1u);
      // For a cut text the byte length was rounded up to even, because the last unit may end in a
      // zero byte: "ABC" could be measured as 5 bytes but occupies 6.
      std::memcpy(m_pBuffer, pWide.get(), nUsed);
    }
  }
  ZeroFillFrom(nUsed);
  m_nDataLength = nUsed;
  return true;
}

// ---------------------------------------------------------------------------
// Dates and times

bool CColumnValue::bSetDateTimeFromText(const char *pText, uint32_t nLength, CErrorStatus *pStatus) {
  CServerDateTime parsed;
  // An empty text passes without being parsed and yields the cleared date and time. A null pointer
  // with a length is refused like an unreadable text.
  if (nLength > 0 && (!pText || !bReadServerDateTime(pText, nLength, parsed))) {
    CTypedValue shown;
    NarrowTextValue(shown, pText ? pText : "", pText ? nLength : 0);
    ReportConversionError(shown, pStatus);
    return false;
  }
  CPackedDateTime dateTime = PackedOf(parsed);
  // Nine time digits and eight date digits, each with one more place for a terminator.
  char aTime[10];
  char aDate[9];
  dateTime.nGetTimeTextA(aTime, 9);
  dateTime.nGetDateTextA(aDate, 8);
  int t = m_value.nGetType();
  if (m_nTransferMode == kModeValue || m_nTransferMode == kModePending) {
    // The held value's own type decides: its storage is what the driver sees.
    m_value.SetType(0);
    m_value.SetType(static_cast<uint16_t>(t));
    char16_t aWide[10] = {};
    switch (t) {
      case kHostDateTime:
        m_value.SetDateTime(dateTime);
        break;
      case kHostDateNarrow:
        // A text without a date stores none here; the value stays as SetType left it.
        if (parsed.bDate) m_value.SetDateNarrow(aDate);
        break;
      case kHostTimeNarrow:
        m_value.SetTimeNarrow(aTime);
        break;
      case kHostDate:
        // aWide starts zeroed and has 10 units, so at least one zero follows the 8 or 9 units
        // asked for.
        dateTime.nGetDateTextW(aWide, 8);
        if (parsed.bDate) m_value.SetDate(aWide);
        break;
      case kHostTime:
        dateTime.nGetTimeTextW(aWide, 9);
        m_value.SetTime(aWide);
        break;
      default:
        break;
    }
    m_value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
    return true;
  }
  if (!bIsBufferMode() || !m_pBuffer) return true;
  // Cleared first because the copies below add no terminator and no fill. A date column given a
  // time-only text therefore ends up all zero.
  ZeroFillBuffer();
  m_value.ClearFlags(abi::kValueNullFlag);
  // Digit layouts stop at the buffer: n bytes take at most n - 1 digits.
  int nRoom = static_cast<int>(std::min<uint32_t>(nLess(m_nBufferSize, 1), 9));
  // In a buffer the column's description picks the layout, not the held type as in the value
  // modes.
  switch (nDescType(m_pSqlDesc)) {
    case kColTimeDigits:
      std::memcpy(m_pBuffer, aTime, static_cast<size_t>(nRoom));
      break;
    case kColDateDigits:
      // The time takes up to 9 digits but the date has only 8, hence the second limit.
      if (parsed.bDate) std::memcpy(m_pBuffer, aDate, static_cast<size_t>(std::min(nRoom, 8)));
      break;
    case kColDateTime:
      // The packed structure itself is copied, not a text, and is cut if the buffer is smaller.
      std::memcpy(m_pBuffer, &dateTime, std::min<size_t>(sizeof dateTime, m_nBufferSize));
      break;
    default:
      break;
  }
  return true;
}

// Writes a value as text in the layout named by m_pszDateTimeFormat and stores it through
// bSetFromText. A value of another type is first converted in a copy, so the caller's value is not
// changed.
bool CColumnValue::bSetDateTimeText(const CTypedValue &value, CErrorStatus *pStatus) {
  CTypedValue converted;
  const CTypedValue *pValue = &value;
  if (value.nGetType() != kHostDateTime) {
    converted = value;
    int nResult = converted.nConvertTo(kHostDateTime);
    // Results from this floor upwards are failures; the error carries both the source and the
    // target type.
    if (nResult >= abi::kHostFailureFloor) {
      CErrorStatus::AddHostError(pStatus, static_cast<uintptr_t>(nResult), static_cast<uintptr_t>(value.nGetType()),
                                 kHostDateTime, {kColumnValueUnit, kPlaceDateTimeText}, pErrorOwner(),
                                 pszGetTableName(), pszGetColumnName());
      return false;
    }
    pValue = &converted;
  }
  CPackedDateTime dateTime;
  dateTime.Clear();
  // A null value is not read, so it is written out as the cleared date and time.
  if (!pValue->bIsNull()) pValue->nGetDateTime(&dateTime);
  int nDay = dateTime.m_nDay;
  int nMonth = dateTime.m_nMonth;
  int nYear = dateTime.m_nYear;
  int nHours = dateTime.nGetHour();
  int nMinutes = dateTime.nGetMinute();
  int nSeconds = dateTime.nGetSecond();
  int nMilliseconds = dateTime.nGetMillisecond();
  // Cut, not rounded: 789 milliseconds give 78.
  int nCentiseconds = nMilliseconds / 10;
  char aText[96];
  auto bIs = [&](const char16_t *pszName) {
    // The name must match exactly, including case. With no format, or one not listed, the last
    // branch writes 17 digits down to the millisecond, such as 20240131123456789.
    return m_pszDateTimeFormat && std::u16string_view(m_pszDateTimeFormat) == pszName;
  };
  if (bIs(u"DD-MM-YYYY HH24:MI:SS"))
    std::snprintf(aText, sizeof aText, "%02d-%02d-%04d %02d:%02d:%02d", nDay, nMonth, nYear, nHours, nMinutes,
                  nSeconds);
  else if (bIs(u"AAAA-MM-JJ HH:MM:SS.CCC"))
    std::snprintf(aText, sizeof aText, "%04d-%02d-%02d %02d:%02d:%02d.%03d", nYear, nMonth, nDay, nHours, nMinutes,
                  nSeconds, nMilliseconds);
  else if (bIs(u"AAAAMMJJ HH:MM:SS.CCC"))
    std::snprintf(aText, sizeof aText, "%04d%02d%02d %02d:%02d:%02d.%03d", nYear, nMonth, nDay, nHours, nMinutes,
                  nSeconds, nMilliseconds);
  else if (bIs(u"YYYYMMDDHH24MISS"))
    std::snprintf(aText, sizeof aText, "%04d%02d%02d%02d:%02d:%02d", nYear, nMonth, nDay, nHours, nMinutes, nSeconds);
  else if (bIs(u"YYYYMMDD HH24MISS"))
    std::snprintf(aText, sizeof aText, "%04d%02d%02d %02d%02d%02d", nYear, nMonth, nDay, nHours, nMinutes, nSeconds);
  else if (bIs(u"YYYYMMDD HH24:MI:SS"))
    std::snprintf(aText, sizeof aText, "%04d%02d%02d %02d:%02d:%02d", nYear, nMonth, nDay, nHours, nMinutes,
                  nSeconds);
  else if (bIs(u"YYYYMMDDHH24MISSFF"))
    std::snprintf(aText, sizeof aText, "%04d%02d%02d%02d%02d%02d%02d", nYear, nMonth, nDay, nHours, nMinutes, nSeconds,
                  nCentiseconds);
  else
    std::snprintf(aText, sizeof aText, "%04d%02d%02d%02d%02d%02d%03d", nYear, nMonth, nDay, nHours, nMinutes, nSeconds,
                  nMilliseconds);
  char16_t aWide[96];
  size_t n = 0;
  // The layouts hold only ASCII characters, so a plain cast widens them. The bound keeps one unit
  // free for the terminator.
  for (; aText[n] && n + 1 < sizeof aWide / sizeof aWide[0]; ++n) aWide[n] = static_cast<char16_t>(aText[n]);
  aWide[n] = 0;
  // Passing on through bSetFromText lets the transfer mode and the held type decide where the text
  // goes and how it is cut.
  return bSetFromText(aWide, static_cast<int32_t>(n), pStatus);
}

}  // namespace rurir
