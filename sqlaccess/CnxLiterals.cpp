// The connection's SQL literals per dialect (values written into SQL text),
// the coercion of a value to a column's host type, and the text expressions
// that compare date and time columns as digits. Not the statement texts.
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "foundation/DateTime.h"
#include "foundation/DualText.h"
#include "foundation/TString.h"
#include "platform/WideLength.h"
#include "sqlaccess/Cnx.h"
#include "values/TypeCodeMaps.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

IEPlace Place(uint32_t nPlace) { return IEPlace{kCnxUnit, nPlace}; }

// Tells bFormatTextLiteral how to read the raw bytes: the types listed here hold 16-bit units, so
// their byte count is halved, and all other types are read as bytes in the host code page. A wide
// type left out of this list would be cut at its first zero byte.
bool bIsWideTextType(int nType) {
  return nType == kHostText || nType == 20 || nType == kHostChar || nType == kHostTextZ || nType == kHostText148 ||
         nType == kHostText149;
}

// The range test relies on the type codes from kHostUInt1 to kHostInt8 being consecutive. A code
// inserted between them would count as an integer, and bFormatLiteral would then write its text
// without quotes.
bool bIsIntegerType(int nType) {
  return (nType >= kHostUInt1 && nType <= kHostInt8) || nType == kHostUInt4Alt || nType == kHostDuration;
}

// The raw bytes of a value (texts without terminator); null without data.
const void *pRawData(const CTypedValue &value, int *pnBytes) {
  // The two queries fail independently: a failed data query leaves null, a failed or negative size
  // leaves 0. Callers therefore have to look at both the pointer and the count before they decide
  // between NULL and an empty value.
  const void *p = nullptr;
  int n = 0;
  if (value->nGetData(&p) != 0) p = nullptr;
  if (value->nGetDataSizeNoTerm(&n) != 0) n = 0;
  *pnBytes = n < 0 ? 0 : n;
  return p;
}

void AppendBuilder(CDualText &out, const CTextBuilder &tb) { out.AppendWide(tb.pszGet(), tb.nGetLength()); }

// Zero-filled to nWidth digits, 0 included (a negative value keeps its sign).
void AppendPadded(CTextBuilder &out, int n, int nWidth) {
  if (n < 0) {
    out.AppendInt(n, -1);
    return;
  }
  // Filled from the end, since the lowest digit comes first; an int has at most ten digits, so 16
  // units suffice. With n = 7 and nWidth = 3 one digit is produced, two zeros are appended ahead
  // of it and the result is "007". A number wider than nWidth is written in full, not cut.
  char16_t digits[16];
  int i = 16;
  do {
    digits[--i] = static_cast<char16_t>(u'0' + n % 10);
    n /= 10;
  } while (n > 0 && i > 0);
  for (int nDigits = 16 - i; nDigits < nWidth; ++nDigits) out.AppendN(u"0", 1);
  out.AppendN(digits + i, 16 - i);
}

void AppendTwo(CTextBuilder &out, int n) { AppendPadded(out, n, 2); }

// The compact digit texts (a blank may part date and time); the calendar
// parse itself takes anything.
bool bIsDigitText(const char16_t *p, int n) {
  // Position 8 is the one place where a blank passes, as in "20240131 101500"; an empty text
  // passes too. The Oracle branches of bFormatDateTimeLiteral copy such a text between quotes
  // without doubling anything, so this test is what keeps a quote out of the statement there.
  for (int i = 0; i < n; ++i)
    if ((p[i] < u'0' || p[i] > u'9') && !(i == 8 && p[i] == u' ')) return false;
  return true;
}

// A real that has a number's text form (not NaN, not an infinity); every
// other type is finite.
bool bIsFiniteReal(const CTypedValue &value) {
  // The storage is copied out with memcpy, which needs neither the alignment nor the declared type
  // of a float or double. Currency and numeric values fall through to the final return.
  if (value.nGetType() == kHostReal4) {
    float f;
    std::memcpy(&f, value.pGetStorage(), sizeof f);
    return std::isfinite(f);
  }
  if (value.nGetType() == kHostReal8) {
    double d;
    std::memcpy(&d, value.pGetStorage(), sizeof d);
    return std::isfinite(d);
  }
  return true;
}

bool bAppendNull(CDualText &out) {
  out.AppendWide(u"NULL", 4);
  return true;
}

// "'" + text with every quote doubled + "'".
bool bQuoteWide(CDualText &out, const char16_t *p, int n) {
  // The doubling starts at position 1, behind the opening quote, and the closing quote is added
  // afterwards, so the two delimiters stay single. For example, it's becomes 'it''s'.
  CTextBuilder tb;
  tb.AppendN(u"'", 1);
  tb.AppendN(p, n);
  tb.ReplaceAll(u"'", 1, u"''", 2, 1);
  tb.AppendN(u"'", 1);
  AppendBuilder(out, tb);
  return true;
}

}  // namespace

// ---- Literals ----------------------------------------------------------------------

bool CCnx::bBackslashEscapesInLiterals() const {
  // Depends on m_nServerMajor for DBMS_KIND6, so the server version has to be parsed before text
  // literals are written on that connection.
  return (m_eDbmsKind == DBMS_KIND6 && m_nServerMajor < 9) || m_eDbmsKind == DBMS_KIND12 ||
         m_eDbmsKind == DBMS_MYSQL;
}

// Writes one value as SQL text. Null, binary for a binary column, GUIDs and 32-byte binaries are
// handled first; everything else goes through bCoerceValueForColumn and is then written according
// to the type it has afterwards. When the result is false, out is empty and an error has been
// added to pStatus, so a partial literal is not left for the caller to use.
bool CCnx::bFormatLiteral(CErrorStatus *pStatus, CDualText &out, const CTypedValue &source, int32_t nColumnType,
                          int32_t nSize, bool bRawBinary) {
  out.Truncate(0);
  if (source.bIsNull()) {
    out.AppendWide(u"NULL", 4);
    return true;
  }
  const int nType = source.nGetType();
  // A column type of 0 or less means that no column is known: the value keeps its own type and the
  // coercion further down is skipped.
  const int nTarget = nColumnType > 0 ? nHostTypeFromColumnType(nColumnType) : nType;
  CTString sPrefix(m_sBinaryPrefix.pszGet());
  CTString sSuffix(m_sBinarySuffix.pszGet());
  // Replaces the connection's own binary marks for this call only, so the bytes 0A FF become
  // X'0AFF'. It has to come before bHasPrefix is computed, because that flag selects the hex path
  // in all the binary branches below.
  if (m_eDbmsKind == DBMS_MYSQL && bRawBinary) {
    sPrefix = u"X'";
    sSuffix = u"'";
  }
  const bool bHasPrefix = !sPrefix.bIsEmpty();
  // The host gave no text form: its conversion error, nothing written.
  auto bNoTextForm = [&](int nFrom) {
    out.Truncate(0);
    CErrorStatus::AddHostError(pStatus, abi::kValueWrongType, static_cast<uintptr_t>(nFrom), kHostText,
                               Place(kPlaceCoerceNumber), this, nullptr, nullptr);
    return false;
  };
  // Writes opening mark, hex digits and closing mark. Empty data still succeeds and leaves the two
  // marks side by side, such as X''. If the digits do not fit, the opening mark already written is
  // removed again.
  auto hex = [&](const void *p, size_t n, const char16_t *pszBefore, const char16_t *pszAfter) {
    out.AppendWide(pszBefore, static_cast<int>(platform::nWideLength(pszBefore)));
    if (!bAppendHexBytes(pStatus, p, n, out)) {
      out.Truncate(0);
      return false;
    }
    out.AppendWide(pszAfter, static_cast<int>(platform::nWideLength(pszAfter)));
    return true;
  };

  // Binary for a binary column needs no coercion, so the source is read directly. An empty value
  // becomes '' on DBMS_KIND4, while the other dialects with a prefix get the two marks with
  // nothing between them.
  if (nType == kHostBinary && nTarget == kHostBinary && bHasPrefix) {
    int n = 0;
    const void *p = pRawData(source, &n);
    if (n == 0 && m_eDbmsKind == DBMS_KIND4) {
      out.AppendWide(u"''", 2);
      return true;
    }
    return hex(p, static_cast<size_t>(n), sPrefix.pszGet(), sSuffix.pszGet());
  }

  CTypedValue value(source);
  // These targets are converted here and not by bCoerceValueForColumn, because their literal
  // differs by dialect. The order of the tests matters: SQL Server and DBMS_KIND6 take a GUID as
  // quoted text, Oracle casts hex to RAW, and only then does the connection's binary prefix count.
  // A GUID's 16 bytes give 32 hex digits, which is what RAW(16) holds. The conversion works on the
  // copy, so the caller's source stays as it was.
  if (nTarget == kHostGuid || nTarget == kHostBinary32) {
    const int r = value.nConvertTo(nTarget);
    if (r >= abi::kHostFailureFloor) {
      CErrorStatus::AddHostError(pStatus, static_cast<uintptr_t>(r), static_cast<uintptr_t>(nType),
                                 static_cast<uintptr_t>(nTarget), Place(kPlaceCoerceNumber), this, nullptr, nullptr);
      return false;
    }
    int n = 0;
    const void *p = pRawData(value, &n);
    if (nTarget == kHostGuid && (m_eDbmsKind == DBMS_SQLSERVER || m_eDbmsKind == DBMS_KIND6)) {
      CSharedString sText;
      if (value.nGetAsText(sText) >= abi::kHostFailureFloor) return bNoTextForm(nTarget);
      // The GUID's text form as a plain (not N) text literal.
      return bQuoteWide(out, sText.pszGet(), sText.nGetLength());
    }
    const char16_t *pszRaw = nTarget == kHostGuid ? u"' as RAW(16) )" : u"' as RAW(32) )";
    if (m_eDbmsKind == DBMS_ORACLE) return hex(p, static_cast<size_t>(n), u"CAST( '", pszRaw);
    if (bHasPrefix) return hex(p, static_cast<size_t>(n), sPrefix.pszGet(), sSuffix.pszGet());
    // No hex form in the dialect: the bytes as a quoted text.
    return bFormatTextLiteral(pStatus, out, kHostTextNarrow, p, n);
  }

  if (nColumnType > 0 && !bCoerceValueForColumn(pStatus, value, nColumnType, nSize, false)) {
    out.Truncate(0);
    return false;
  }
  // The type is read again because a successful coercion may leave the value in a type other than
  // nTarget: an integer too large for its column, a date-time for a date column and binary data
  // all come back unchanged. Switching on nTarget would read their storage as the wrong type.
  const int nNow = value.nGetType();
  switch (nNow) {
    case 0:
    case kHostObject30:  // a host object without data
      out.AppendWide(u"NULL", 4);
      return true;
    case kHostBoolean:
      return bFormatBooleanLiteral(pStatus, out, value);
    case kHostCurrency:
    case kHostReal4:
    case kHostReal8:
    case kHostNumeric: {
      if (!bIsFiniteReal(value)) {
        // Written out, NaN and the infinities are words a server reads as names.
        CErrorStatus::AddHostError(pStatus, abi::kValueWrongType, static_cast<uintptr_t>(nNow), kHostText,
                                   Place(kPlaceNoLiteralForm), this, nullptr, nullptr);
        return false;
      }
      CTextBuilder tb;
      if (nNow == kHostReal4 && !bRawBinary) tb.AppendN(u"CAST(", 5);
      // Marks where the number begins, 5 behind "CAST(" and 0 otherwise, so the change from
      // decimal comma to point touches the number alone. A host text of 1,5 in a kHostReal4 value
      // ends as CAST(1.5 AS REAL), or as plain 1.5 when bRawBinary is set.
      const int nStart = tb.nGetLength();
      if (!FormatValueAsText(tb, value)) return bNoTextForm(nNow);
      tb.ReplaceAll(u",", 1, u".", 1, nStart);
      if (nNow == kHostReal4 && !bRawBinary) tb.AppendN(u" AS REAL)", 9);
      AppendBuilder(out, tb);
      return true;
    }
    case kHostBinary:
    case kHostMemRef:
    case kHostBytes8:
    case kHostBytes16: {
      int n = 0;
      const void *p = pRawData(value, &n);
      // Missing data means different things by type. For kHostBytes8 and kHostBytes16 it is NULL;
      // for kHostBinary and kHostMemRef it is an empty value, written as an empty hex literal
      // where the dialect has a prefix and as NULL where it has none.
      if (!p && n == 0 && nNow != kHostBinary && nNow != kHostMemRef) return bAppendNull(out);
      // Hex keeps every byte; the text path would end at the first zero.
      if (bHasPrefix) return hex(p, static_cast<size_t>(n), sPrefix.pszGet(), sSuffix.pszGet());
      if (!p) return bAppendNull(out);
      return bFormatTextLiteral(pStatus, out, kHostTextNarrow, p, n);
    }
    case kHostText:
    case kHostCharNarrow:
    case kHostTextZNarrow:
    case kHostTextNarrow:
    case kHostChar:
    case kHostTextZ:
    case kHostText148:
    case kHostText149:
    case kHostGuid:
    case kHostBinary32: {
      int n = 0;
      const void *p = pRawData(value, &n);
      // For the four text types named here missing data is an empty text, which bFormatTextLiteral
      // writes as a pair of quotes. For the remaining types of this group it is NULL.
      if (!p && n == 0 && nNow != kHostText && nNow != kHostTextZ && nNow != kHostTextZNarrow &&
          nNow != kHostTextNarrow) return bAppendNull(out);
      return bFormatTextLiteral(pStatus, out, nNow, p, n);
    }
    case kHostDate:
    case kHostTime:
    case kHostDateTime:
    case kHostDateNarrow:
    case kHostTimeNarrow:
      return bFormatDateTimeLiteral(pStatus, out, value, nColumnType, false);
    default:
      break;
  }
  // Integers are written bare. They are tested after the switch because they are recognised by a
  // range of codes and not by single cases; whatever is left after this test is refused.
  if (bIsIntegerType(nNow)) {
    CTextBuilder tb;
    if (!FormatValueAsText(tb, value)) return bNoTextForm(nNow);
    AppendBuilder(out, tb);
    return true;
  }
  // Written unquoted, any other type's text could end the literal early.
  CErrorStatus::AddHostError(pStatus, abi::kValueWrongType, static_cast<uintptr_t>(nNow), kHostText,
                             Place(kPlaceNoLiteralForm), this, nullptr, nullptr);
  return false;
}

// Expects nBytes in bytes for wide types too, and accepts a null pData as an empty text. The text
// is gathered and escaped in tb first and reaches out only when that has succeeded, so running out
// of memory there leaves out empty.
bool CCnx::bFormatTextLiteral(CErrorStatus *pStatus, CDualText &out, int nHostType, const void *pData,
                              int64_t nBytes) {
  out.Truncate(0);
  const bool bWide = bIsWideTextType(nHostType);
  CTextBuilder tb;
  try {
    if (bWide) {
      const char16_t *p = static_cast<const char16_t *>(pData);
      // Ten bytes give five units; if the last three are zero, two remain. Only zeros at the end
      // are dropped, so a zero inside a wide text stays in it, unlike in the narrow branch below.
      int64_t n = pData ? nBytes / 2 : 0;
      while (n > 0 && p[n - 1] == 0) --n;
      if (n > 0) tb.AppendN(p, static_cast<int>(n));
    } else if (pData && nBytes > 0) {
      const char *p = static_cast<const char *>(pData);
      // A narrow text ends at its first zero byte or, if there is none, at nBytes; memchr is
      // bounded by nBytes, so the data needs no terminator.
      const void *pZero = std::memchr(p, 0, static_cast<size_t>(nBytes));
      const int64_t n = pZero ? static_cast<const char *>(pZero) - p : nBytes;
      if (n > 0) tb.AppendFromCodePage(p, static_cast<int>(n), m_nHostCodePage);
    }
    if (tb.bIsEmpty()) {
      if (bWide && m_eDbmsKind == DBMS_ORACLE && m_nServerMajor <= 8) out.AppendWide(u"N''", 3);
      else out.AppendWide(u"''", 2);
      return true;
    }
    // Doubled in UTF-16, before any code-page step, so that no character can
    // turn into a quote behind the doubling.
    tb.ReplaceAll(u"'", 1, u"''", 2, 0);
    // Where the server reads a backslash in a literal as an escape, a lone
    // one would take the closing quote with it.
    if (bBackslashEscapesInLiterals()) tb.ReplaceAll(u"\\", 1, u"\\\\", 2, 0);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // The N mark makes the literal national text; without it SQL Server converts the literal to the
  // database's code page and loses characters that page lacks. Narrow types get a plain quote even
  // though their content was widened on the way. The delimiters go directly into out, after the
  // doubling in tb, and so are not doubled themselves.
  if (bWide && (m_eDbmsKind == DBMS_ORACLE || m_eDbmsKind == DBMS_SQLSERVER)) out.AppendWide(u"N'", 2);
  else out.AppendWide(u"'", 1);
  AppendBuilder(out, tb);
  out.AppendWide(u"'", 1);
  return true;
}

bool CCnx::bFormatBooleanLiteral(CErrorStatus *pStatus, CDualText &out, const CTypedValue &value) {
  out.Truncate(0);
  // A boolean is stored as 32 bits, and any non-zero pattern, -1 included, is written as 1. Other
  // types are converted on a copy, which leaves the caller's value untouched.
  int32_t b = 0;
  if (value.nGetType() == kHostBoolean) {
    std::memcpy(&b, value.pGetStorage(), sizeof b);
  } else {
    CTypedValue copy(value);
    const int r = copy.nConvertTo(kHostBoolean);
    if (r >= abi::kHostFailureFloor) {
      CErrorStatus::AddHostError(pStatus, static_cast<uintptr_t>(r), static_cast<uintptr_t>(value.nGetType()),
                                 kHostBoolean, Place(kPlaceCoerceNumber), this, nullptr, nullptr);
      return false;
    }
    std::memcpy(&b, copy.pGetStorage(), sizeof b);
  }
  out.AppendWide(b ? u"1" : u"0", 1);
  return true;
}

// ---- Date and time literals ----------------------------------------------------------

bool CCnx::bFormatDateTimeLiteral(CErrorStatus *pStatus, CDualText &out, const CTypedValue &source,
                                  int32_t nColumnType, bool bNoEscape) {
  // Works in three stages: get the value as text, decide whether it is a date, a time or a
  // date-time, then check, parse and format it in tb. Nothing is copied to out before the literal
  // is finished, so each error return leaves it empty.
  out.Truncate(0);
  const int nType = source.nGetType();
  // Decides whether the literal is put into the ODBC escape form, such as {d '2024-01-31'}.
  // bNoEscape switches this off for SQL Server and DBMS_KIND8 but has no effect on DB2.
  const bool bEscape =
      m_eDbmsKind == DBMS_DB2 || (!bNoEscape && (m_eDbmsKind == DBMS_SQLSERVER || m_eDbmsKind == DBMS_KIND8));
  CTypedValue value(source);
  CTextBuilder tbText;
  if (nType == kHostDate || nType == kHostTime) {
    // Dates and times hold their digits: read as they are, so that an
    // invalid text reaches the parse below.
    const char16_t *psz = nullptr;
    if (value->nGetTextPtr(&psz) == 0 && psz) tbText.Append(psz);
  } else if (nType == kHostDateNarrow || nType == kHostTimeNarrow) {
    const char *psz = nullptr;
    if (value->nGetTextPtrNarrow(&psz) == 0 && psz) tbText.AppendFromCodePage(psz, static_cast<int>(std::strlen(psz)), 1252);
  } else {
    CSharedString sText;
    const int r = value.nConvertTo(kHostTextZ);
    if (r >= abi::kHostFailureFloor || value.nGetAsText(sText) >= abi::kHostFailureFloor) {
      CErrorStatus::AddHostError(pStatus, static_cast<uintptr_t>(r), static_cast<uintptr_t>(nType), kHostTextZ,
                                 Place(kPlaceCoerceDate), this, nullptr, nullptr);
      return false;
    }
    tbText.AppendN(sText.pszGet(), sText.nGetLength());
  }
  const char16_t *pszText = tbText.pszGet();
  const int nTextLength = tbText.nGetLength();
  const bool bDate = nType == kHostDate || nType == kHostDateNarrow;
  // Column type 11 turns a date-time into a time of day here. This is needed because
  // bCoerceValueForColumn passes date-times through unchanged, even for a time column.
  const bool bTime = nType == kHostTime || nType == kHostTimeNarrow || (nType == kHostDateTime && nColumnType == 11);
  // An empty date or date-time becomes NULL. An empty time goes on instead: it skips the parse
  // below and, outside Oracle, is written from the fields a fresh CCalendarTime has.
  if (nTextLength == 0 && !bTime) {
    out.AppendWide(u"NULL", 4);
    return true;
  }
  // Compares 16 bytes, which are eight UTF-16 units; the length test before it keeps memcmp inside
  // the text. Only the date digits are looked at, so 00000000101500, a time on the empty date,
  // counts as a zero date as well.
  const bool bZeroDate = nTextLength >= 8 && std::memcmp(pszText, u"00000000", 16) == 0;
  CTextBuilder tb;
  auto quoted = [&](const char16_t *pszFunction, const char16_t *pszFormat) {
    tb.Append(pszFunction);
    tb.AppendN(pszText, nTextLength);
    tb.Append(pszFormat);
  };
  // Has to run once the quoted text is complete, since it puts the opening part before everything
  // in tb and the brace behind it. Where bEscape is false it does nothing, so callers need not
  // test the dialect.
  auto wrap = [&](const char16_t *pszOpen) {
    if (!bEscape) return;
    tb.Prepend(pszOpen, static_cast<int>(platform::nWideLength(pszOpen)));
    tb.AppendN(u"}", 1);
  };
  CCalendarTime time;
  // bCut leaves out the milliseconds: 10:15:30.250 becomes 10:15:30. The call to wrap is included,
  // so callers must not wrap the result again.
  auto timeOfDay = [&](bool bCut) {
    tb.AppendN(u"'", 1);
    AppendTwo(tb, time.m_nHour);
    tb.AppendN(u":", 1);
    AppendTwo(tb, time.m_nMinute);
    tb.AppendN(u":", 1);
    AppendTwo(tb, time.m_nSecond);
    if (!bCut) {
      tb.AppendN(u".", 1);
      AppendPadded(tb, time.m_nMilliseconds, 3);
    }
    tb.AppendN(u"'", 1);
    wrap(u"{t ");
  };
  auto datePart = [&](int nYear, int nMonth, int nDay) {
    AppendPadded(tb, nYear, 4);
    tb.AppendN(u"-", 1);
    AppendTwo(tb, nMonth);
    tb.AppendN(u"-", 1);
    AppendTwo(tb, nDay);
  };

  if (bDate) {
    // The zero dates are dealt with before the parse: MySQL has a literal for them, while SQL
    // Server gets NULL, as its date types have no year 0.
    if (m_eDbmsKind == DBMS_MYSQL && bZeroDate) {
      tb.Append(u"'0000-00-00'");
      wrap(u"{d ");
    } else if (m_eDbmsKind == DBMS_SQLSERVER && nTextLength == 8 && bZeroDate) {
      tb.Append(u"NULL");
    } else {
      if (!bIsDigitText(pszText, nTextLength) || !time.bParseDateTime(pszText)) {
        CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceDateLiteralText), this, kErrorBadDateText);
        return false;
      }
      // The parsed year counts from 1900 and the month from 0, so 20240131 arrives as year 124,
      // month 0, day 31. Each use below adds 1900 and 1 back; DBMS_KIND11 then writes
      // MDY(01,31,2024) and the general form is '2024-01-31'.
      const int nYear = time.m_nYear + 1900;
      if (m_eDbmsKind == DBMS_ORACLE) {
        // The digits as they were given, read by the server's own format.
        quoted(u"TO_DATE( '", u"', 'YYYYMMDD')");
        AppendBuilder(out, tb);
        return true;
      }
      if (m_eDbmsKind == DBMS_KIND11) {
        tb.Append(u"MDY(");
        AppendTwo(tb, time.m_nMonth + 1);
        tb.AppendN(u",", 1);
        AppendTwo(tb, time.m_nDay);
        tb.AppendN(u",", 1);
        AppendPadded(tb, nYear, 4);
        tb.AppendN(u")", 1);
      } else {
        tb.AppendN(u"'", 1);
        datePart(nYear, time.m_nMonth + 1, time.m_nDay);
        tb.AppendN(u"'", 1);
        wrap(u"{d ");
      }
    }
    AppendBuilder(out, tb);
    return true;
  }

  if (bTime) {
    // A date-time for a time column keeps only its time of day.
    const char16_t *pszTime = nType == kHostDateTime && nTextLength >= 8 ? pszText + 8 : pszText;
    // For a date-time, pszTime already stands behind the eight date digits, so 20240131101530 is
    // checked and parsed as 101530. The length is measured again because nTextLength still counts
    // the date.
    if (*pszTime && (!bIsDigitText(pszTime, static_cast<int>(platform::nWideLength(pszTime))) ||
                     !time.bParseTime(pszTime))) {
      CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceTimeLiteralText), this, kErrorBadDateText);
      return false;
    }
    if (m_eDbmsKind == DBMS_ORACLE) {
      tb.Append(u"TO_TIMESTAMP( '");
      tb.Append(pszTime);
      tb.Append(u"', 'HH24MISSFF3')");
    } else {
      // DBMS_KIND11 gets hours and minutes only, so 10:15:30 becomes DATETIME(10:15) HOUR TO
      // MINUTE. The others go through timeOfDay, which drops the milliseconds for DB2 and
      // DBMS_KIND8.
      if (m_eDbmsKind == DBMS_KIND11) {
        tb.Append(u"DATETIME(");
        AppendTwo(tb, time.m_nHour);
        tb.AppendN(u":", 1);
        AppendTwo(tb, time.m_nMinute);
        tb.Append(u") HOUR TO MINUTE");
      } else {
        timeOfDay(m_eDbmsKind == DBMS_DB2 || m_eDbmsKind == DBMS_KIND8);
      }
    }
    AppendBuilder(out, tb);
    return true;
  }

  // Date-time.
  if (!bIsDigitText(pszText, nTextLength) || !time.bParseDateTime(pszText)) {
    CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceDateLiteralText), this, kErrorBadDateText);
    return false;
  }
  if (m_eDbmsKind == DBMS_ORACLE) {
    quoted(u"TO_TIMESTAMP( '", u"', 'YYYYMMDDHH24MISSFF3')");
    AppendBuilder(out, tb);
    return true;
  }
  int nYear = time.m_nYear + 1900;
  int nMonth = time.m_nMonth + 1;
  int nDay = time.m_nDay;
  auto clock = [&] {
    AppendTwo(tb, time.m_nHour);
    tb.AppendN(u":", 1);
    AppendTwo(tb, time.m_nMinute);
    tb.AppendN(u":", 1);
    AppendTwo(tb, time.m_nSecond);
    tb.AppendN(u".", 1);
    AppendPadded(tb, time.m_nMilliseconds, 3);
  };
  if (m_eDbmsKind == DBMS_MYSQL && bZeroDate) {
    tb.Append(u"'0000-00-00 ");
    clock();
    tb.AppendN(u"'", 1);
  } else if (m_eDbmsKind == DBMS_KIND11) {
    tb.Append(u"DATETIME(");
    datePart(nYear, nMonth, nDay);
    tb.AppendN(u" ", 1);
    clock();
    tb.Append(u") YEAR TO FRACTION");
  } else {
    // With the text 00000000101530 and a parsed year of 0, the date is moved to 1900-01-01 and the
    // literal becomes {ts '1900-01-01 10:15:30.000'}, or the quoted part alone under bNoEscape.
    // Month and day are raised only if they are below 1.
    if (m_eDbmsKind == DBMS_SQLSERVER && nYear == 0) {
      // The empty date of a time of day: the server's own base date.
      nYear = 1900;
      if (nMonth < 1) nMonth = 1;
      if (nDay < 1) nDay = 1;
    }
    tb.AppendN(u"'", 1);
    datePart(nYear, nMonth, nDay);
    tb.AppendN(u" ", 1);
    clock();
    tb.AppendN(u"'", 1);
    wrap(u"{ts ");
  }
  AppendBuilder(out, tb);
  return true;
}

// ---- Coercion ----------------------------------------------------------------------

bool CCnx::bCoerceValueForColumn(CErrorStatus *pStatus, CTypedValue &value, int32_t nColumnType, int32_t nSize,
                                 bool bStrict) {
  // Changes the value in place. True means that the value may be written for this column, not that
  // it now has the column's host type; callers have to ask for the type again. False comes with a
  // host error in pStatus.
  const int nTarget = nHostTypeFromColumnType(nColumnType);
  const int nType = value.nGetType();
  // The text types with and without Z count as equal within the same width, so no conversion is
  // made between them. Narrow and wide are not equal here and do get converted.
  if (nType == nTarget || (nType == kHostTextZNarrow && nTarget == kHostTextNarrow) ||
      (nType == kHostTextZ && nTarget == kHostText))
    return true;
  auto fail = [&](int r, int nTo, uint32_t nPlace) {
    CErrorStatus::AddHostError(pStatus, static_cast<uintptr_t>(r), static_cast<uintptr_t>(nType),
                               static_cast<uintptr_t>(nTo), Place(nPlace), this, nullptr, nullptr);
    return false;
  };
  if (nTarget == kHostDateTime || nTarget == kHostDateNarrow || nTarget == kHostTimeNarrow) {
    const bool bTimeValue = nType == kHostTime || nType == kHostTimeNarrow;
    if (bTimeValue && nTarget != kHostTimeNarrow) {
      // The time of day on the empty date.
      CSharedString sTime;
      if (value.nGetAsText(sTime) >= abi::kHostFailureFloor) return fail(abi::kValueWrongType, nTarget, kPlaceCoerceDate);
      CTextBuilder tb;
      // A time alone cannot become a date-time, so eight zeros stand in for the date: 101530 turns
      // into 00000000101530. The conversion runs on a separate value, and the caller's value is
      // replaced only once it has succeeded.
      tb.Append(u"00000000");
      tb.AppendN(sTime.pszGet(), sTime.nGetLength());
      CTypedValue text;
      text.SetText(tb.pszGet());
      const int r = text.nConvertTo(nTarget);
      if (r >= abi::kHostFailureFloor) return fail(r, nTarget, kPlaceCoerceDate);
      value = text;
      return true;
    }
    // Left whole even for a time or date column; bFormatDateTimeLiteral cuts it to the time of day
    // for column type 11 and writes a full date-time otherwise.
    if (nType == kHostDateTime) return true;
    // Other types take the way through narrow text, so an integer 20240131 is read as the digits
    // of a date. The text step and the date step report their failures separately, each with the
    // type it was converting to.
    if (nType != kHostTextZNarrow && nType != kHostTextNarrow) {
      const int r = value.nConvertTo(kHostTextZNarrow);
      if (r >= abi::kHostFailureFloor) return fail(r, kHostTextZNarrow, nColumnType == 11 ? kPlaceCoerceTime : kPlaceCoerceDate);
    }
    if (nColumnType == 11) {
      const char *psz = nullptr;
      value.nGetTextPtrNarrow(&psz);
      // The text is copied before SetTextZNarrow writes to the value it was read from. Short texts
      // are filled with zeros on the right up to four digits, so "10" becomes "1000", ten o'clock,
      // and an empty or missing text becomes "0000".
      std::string s = psz ? psz : "";
      if (s.size() < 4) s.append(4 - s.size(), '0');
      value.SetTextZNarrow(s.c_str());
      const int r = value.nConvertTo(kHostTimeNarrow);
      if (r >= abi::kHostFailureFloor) return fail(r, kHostTimeNarrow, kPlaceCoerceTime);
      return true;
    }
    const int r = value.nConvertTo(nTarget);
    if (r >= abi::kHostFailureFloor) return fail(r, nTarget, kPlaceCoerceDate);
    return true;
  }
  // Binary data and host objects are accepted as they are, in strict mode too, and a column type
  // without a host type (0) leaves any other value alone.
  if (nType == kHostBinary || nType == kHostMemRef || nType == kHostObject30) return true;
  if (nTarget == 0) return true;
  // The narrowing is tried on a copy, so a failed attempt cannot disturb the value: 300 for a
  // one-byte column stays 300 and is written that way. With bStrict the same value goes to the
  // conversion below and is refused with an error.
  if (!bStrict && bIsIntegerType(nType) && bIsIntegerType(nTarget)) {
    CTypedValue narrowed(value);
    const int r = narrowed.nConvertTo(nTarget);
    // Out of range: the server reports it against its own column.
    if (r >= abi::kHostFailureFloor) return true;
    value = narrowed;
    return true;
  }
  const int r = value.nConvertTo(nTarget);
  if (r >= abi::kHostFailureFloor) return fail(r, nTarget, kPlaceCoerceNumber);
  (void)nSize;
  return true;
}

// ---- Text forms and hex ----------------------------------------------------------------

bool CCnx::FormatValueAsText(CTextBuilder &out, const CTypedValue &value) {
  // The text is appended bare, without quotes or doubling, so this suits only values whose text
  // cannot contain a quote; bFormatLiteral calls it for numbers alone. On failure out is
  // unchanged.
  CSharedString sText;
  if (value.nGetAsText(sText) >= abi::kHostFailureFloor) return false;
  out.AppendN(sText.pszGet(), sText.nGetLength());
  return true;
}

void CCnx::HexEncodeBytes(CTextBuilder &out, const uint8_t *pBytes, size_t nCount) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  // Works in blocks of 256 bytes, each giving 512 digits, so 600 bytes are appended as blocks of
  // 256, 256 and 88. The high half of a byte comes first: 0xA7 gives "A7".
  out.Grow(static_cast<int64_t>(out.nGetLength()) + static_cast<int64_t>(nCount) * 2);
  char16_t chunk[512];
  size_t nDone = 0;
  while (nDone < nCount) {
    const size_t n = nCount - nDone < 256 ? nCount - nDone : 256;
    for (size_t i = 0; i < n; ++i) {
      chunk[2 * i] = kDigits[pBytes[nDone + i] >> 4];
      chunk[2 * i + 1] = kDigits[pBytes[nDone + i] & 15];
    }
    out.AppendN(chunk, static_cast<int>(2 * n));
    nDone += n;
  }
}

bool CCnx::bAppendHexBytes(CErrorStatus *pStatus, const void *pBytes, size_t nCount, CDualText &out) {
  // No bytes or a null pointer count as success with nothing written. In the limit test below,
  // nCount is compared with half the maximum first, so that doubling it in the second comparison
  // cannot overflow. A text that is too long is reported in the same way as missing memory.
  if (nCount == 0 || !pBytes) return true;
  // Two characters a byte, within what one text may hold.
  if (nCount > static_cast<size_t>(kTextBuilderMaxUnits) / 2 ||
      static_cast<size_t>(out.nGetLength()) + nCount * 2 > static_cast<size_t>(kTextBuilderMaxUnits)) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  try {
    CTextBuilder tb;
    HexEncodeBytes(tb, static_cast<const uint8_t *>(pBytes), nCount);
    AppendBuilder(out, tb);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// ---- Date and time columns as text ------------------------------------------------------

void CCnx::FormatDateAsText(CTextBuilder &out, const char16_t *x) const {
  // The expressions aim at eight digits, year first, so that comparing them as text follows the
  // order of the dates. On SQL Server style 20 gives 2024-01-31 10:15:30, varchar(10) keeps the
  // date and REPLACE removes the dashes: 20240131. The column text x goes in unchanged here and in
  // the functions below, so it must already be quoted as the dialect needs.
  switch (m_eDbmsKind) {
    case DBMS_SQLSERVER:
      out.Append(u"REPLACE(CONVERT(varchar(10),"), out.Append(x), out.Append(u",20),'-','')");
      break;
    case DBMS_KIND3: out.Append(u"FORMAT("), out.Append(x), out.Append(u",'YYYYMMdd')"); break;
    case DBMS_KIND4: out.Append(u"CONVERT(VARCHAR(8),"), out.Append(x), out.Append(u",112)"); break;
    case DBMS_MYSQL: out.Append(u"DATE_FORMAT("), out.Append(x), out.Append(u",'%Y%m%d')"); break;
    case DBMS_DB2: out.Append(u"REPLACE(CHAR(DATE("), out.Append(x), out.Append(u")), '-', '')"); break;
    case DBMS_KIND11: out.Append(u"TO_CHAR("), out.Append(x), out.Append(u",'%Y%m%d')"); break;
    case DBMS_SQLITE: out.Append(u"strftime('%Y%m%d',"), out.Append(x), out.Append(u")"); break;
    default: out.Append(u"TO_CHAR("), out.Append(x), out.Append(u",'YYYYMMDD')"); break;
  }
}

void CCnx::FormatTimeAsHHMM(CTextBuilder &out, const char16_t *x) const {
  switch (m_eDbmsKind) {
    case DBMS_SQLSERVER: FormatTimeAsHHMMSS(out, x, 4); break;
    case DBMS_KIND3: out.Append(u"FORMAT("), out.Append(x), out.Append(u",'HHmm')"); break;
    // Style 108 cut to five characters gives 10:15; STUFF then deletes one character at position
    // 3, which leaves 1015.
    case DBMS_KIND4:
      out.Append(u"STUFF(CONVERT(VARCHAR(5),"), out.Append(x), out.Append(u",108), 3, 1, NULL)");
      break;
    case DBMS_MYSQL: out.Append(u"TIME_FORMAT("), out.Append(x), out.Append(u",'%H%i')"); break;
    case DBMS_DB2:
      out.Append(u"SUBSTR(REPLACE(CHAR(TIME("), out.Append(x), out.Append(u")), '.', ''), 1, 4)");
      break;
    case DBMS_KIND11: out.Append(u"TO_CHAR("), out.Append(x), out.Append(u",'%H%M')"); break;
    case DBMS_SQLITE: out.Append(u"strftime('%H%M',"), out.Append(x), out.Append(u")"); break;
    default: out.Append(u"TO_CHAR("), out.Append(x), out.Append(u",'HH24MI')"); break;
  }
}

void CCnx::FormatTimeAsHHMMSS(CTextBuilder &out, const char16_t *x, int nCut) const {
  // Only a cut from 1 to 5 shortens the result; 0, or 6 and more, leaves all six digits. The same
  // flag opens the substring call before the switch and closes it after, so it must not change in
  // between.
  const bool bCut = nCut > 0 && nCut < 6;
  // Relies on the numeric order of the kinds: every kind from DBMS_SQLSERVER to DBMS_KIND4 gets
  // SUBSTRING, the others SUBSTR. A new kind placed inside that range would get SUBSTRING too.
  const bool bSubstring = m_eDbmsKind >= DBMS_SQLSERVER && m_eDbmsKind <= DBMS_KIND4;
  if (bCut) out.Append(bSubstring ? u"SUBSTRING(" : u"SUBSTR(");
  switch (m_eDbmsKind) {
    case DBMS_SQLSERVER:
      out.Append(u"REPLACE(CONVERT(varchar(8),"), out.Append(x), out.Append(u",108),':','')");
      break;
    case DBMS_KIND3: out.Append(u"FORMAT("), out.Append(x), out.Append(u",'HHmmss')"); break;
    // The inner STUFF turns 10:15:30 into 1015:30, and the outer one then deletes position 5 of
    // that shortened text, giving 101530. Swapping the two positions would delete the wrong
    // characters.
    case DBMS_KIND4:
      out.Append(u"STUFF(STUFF(CONVERT(VARCHAR(8),"), out.Append(x), out.Append(u",108), 3, 1, NULL), 5, 1, NULL)");
      break;
    case DBMS_MYSQL: out.Append(u"TIME_FORMAT("), out.Append(x), out.Append(u",'%H%i%S')"); break;
    case DBMS_DB2: out.Append(u"REPLACE(CHAR(TIME("), out.Append(x), out.Append(u")), '.', '')"); break;
    case DBMS_KIND11: out.Append(u"TO_CHAR("), out.Append(x), out.Append(u",'%H%M%S')"); break;
    case DBMS_SQLITE: out.Append(u"strftime('%H%M%S',"), out.Append(x), out.Append(u")"); break;
    default: out.Append(u"TO_CHAR("), out.Append(x), out.Append(u",'HH24MISS')"); break;
  }
  if (bCut) {
    out.Append(u", 1, ");
    out.AppendInt(nCut, 0);
    out.AppendN(u")", 1);
  }
}

void CCnx::FormatTimeAsHHMMSSFraction(CTextBuilder &out, const char16_t *x, int n) const {
  // n counts all digits, six for the time and the rest for the fraction; bFormatDateExpression
  // passes 7 to 9. The expression is built apart in e because a branch of the switch may still
  // change bCut, so the substring call cannot be opened beforehand.
  bool bCut = n < 9;
  CTextBuilder e;
  switch (m_eDbmsKind) {
    case DBMS_SQLSERVER:
      e.Append(u"REPLACE(REPLACE(CONVERT(varchar(12),"), e.Append(x), e.Append(u",114),':',''),'.','')");
      break;
    // The format has no fraction, so zeros bring the text to the wanted length directly, "101530"
    // plus '00' for n = 8, and no cut is needed.
    case DBMS_KIND3:
      e.Append(u"(FORMAT("), e.Append(x), e.Append(u",'HHmmss')");
      e.Append(n == 7 ? u" + '0'" : n == 8 ? u" + '00'" : u" + '000'");
      e.AppendN(u")", 1);
      bCut = false;
      break;
    // Adding 1000 keeps the leading zeros of the milliseconds: 7 becomes 1007, and the characters
    // from the second on are 007.
    case DBMS_KIND4:
      e.Append(u"STUFF(STUFF(CONVERT(VARCHAR(8),"), e.Append(x);
      e.Append(u",108), 3, 1, NULL), 5, 1, NULL)+SUBSTRING(CONVERT(CHAR(4), 1000+DATEPART(ms,"), e.Append(x);
      e.Append(u")),2,4)");
      break;
    // %f prints six fraction digits, twelve digits in all, so the result is cut even for n = 9.
    case DBMS_MYSQL:
      e.Append(u"TIME_FORMAT("), e.Append(x), e.Append(u",'%H%i%S%f')");
      bCut = true;
      break;
    case DBMS_KIND6: e.Append(u"TO_CHAR("), e.Append(x), e.Append(u",'HH24MISSMS')"); break;
    // Without dashes and dots the ISO timestamp is 20240131101530250000; nine characters from
    // position 9 skip the date and keep 101530250.
    case DBMS_DB2:
      e.Append(u"SUBSTR(REPLACE(REPLACE(CHAR(TIMESTAMP_ISO("), e.Append(x), e.Append(u")), '-', ''), '.', ''),9,9)");
      break;
    case DBMS_KIND8: e.Append(u"TO_CHAR("), e.Append(x), e.Append(u",'HH24MISSMLS')"); break;
    case DBMS_KIND11:
      e.Append(u"TO_CHAR("), e.Append(x), e.Append(u",'%H%M%S%F");
      e.AppendInt(n - 6, 0);
      e.Append(u"')");
      break;
    case DBMS_SQLITE: e.Append(u"REPLACE(strftime('%H%M%f',"), e.Append(x), e.Append(u"),'.','')"); break;
    default:
      if (m_nServerMajor <= 8) e.Append(u"(TO_CHAR("), e.Append(x), e.Append(u",'HH24MISS')+'000')");
      else e.Append(u"TO_CHAR( CAST("), e.Append(x), e.Append(u" AS TIMESTAMP),'HH24MISSFF3')");
      break;
  }
  if (bCut) {
    const bool bSubstring = m_eDbmsKind == DBMS_SQLSERVER || m_eDbmsKind == DBMS_KIND4;
    out.Append(bSubstring ? u"SUBSTRING(" : u"SUBSTR(");
    out.AppendBuilder(e);
    out.Append(u", 1, ");
    out.AppendInt(n, 0);
    out.AppendN(u")", 1);
  } else {
    out.AppendBuilder(e);
  }
}

void CCnx::FormatDateTimeAsText(CTextBuilder &out, const char16_t *x) const {
  switch (m_eDbmsKind) {
    case DBMS_SQLSERVER:
      // Style 121 carries the milliseconds (style 20 has none); datetime2 of
      // fewer fraction digits prints fewer, so the digits are padded to 17.
      out.Append(u"LEFT(REPLACE(REPLACE(REPLACE(REPLACE(CONVERT(varchar(23),"), out.Append(x);
      // A value without fraction gives 14 digits, and the added zeros make exactly 17. One with
      // milliseconds already has 17, so LEFT drops the zeros again; a single fraction digit 2 ends
      // as 200.
      out.Append(u",121),'-',''),' ',''),':',''),'.','')+'000',17)");
      break;
    case DBMS_KIND3: out.Append(u"(FORMAT("), out.Append(x), out.Append(u",'YYYYMMddHHmmss') + '000')"); break;
    // Joins eight date digits, six time digits and three millisecond digits to 17. The column text
    // appears three times, so it has to be an expression that may be evaluated repeatedly with the
    // same result.
    case DBMS_KIND4:
      out.Append(u"(CONVERT(VARCHAR(8),"), out.Append(x), out.Append(u",112)+STUFF(STUFF(CONVERT(VARCHAR(8),");
      out.Append(x), out.Append(u",108), 3, 1, NULL), 5, 1, NULL)+SUBSTRING(CONVERT(CHAR(4), 1000+DATEPART(ms,");
      out.Append(x), out.Append(u")),2,4))");
      break;
    case DBMS_MYSQL:
      out.Append(u"SUBSTR(DATE_FORMAT("), out.Append(x), out.Append(u",'%Y%m%d%H%i%S%f'), 1, 17)");
      break;
    case DBMS_KIND6: out.Append(u"TO_CHAR("), out.Append(x), out.Append(u",'YYYYMMDDHH24MISSMS')"); break;
    case DBMS_DB2:
      out.Append(u"SUBSTR(REPLACE(REPLACE(CHAR(TIMESTAMP_ISO("), out.Append(x);
      out.Append(u")), '-', ''), '.', ''),1,17)");
      break;
    case DBMS_KIND8: out.Append(u"TO_CHAR("), out.Append(x), out.Append(u",'YYYYMMDDHH24MISSMLS')"); break;
    case DBMS_KIND11: out.Append(u"TO_CHAR("), out.Append(x), out.Append(u",'%Y%m%d%H%M%S%F3')"); break;
    // SQLite's %f prints seconds together with their fraction, as in 30.250, so the format names
    // no separate seconds; removing the point leaves 30250.
    case DBMS_SQLITE: out.Append(u"REPLACE(strftime('%Y%m%d%H%M%f',"), out.Append(x), out.Append(u"),'.','')"); break;
    default:
      if (m_nServerMajor <= 8) out.Append(u"(TO_CHAR("), out.Append(x), out.Append(u",'YYYYMMDDHH24MISS')+'000')");
      else out.Append(u"TO_CHAR( CAST("), out.Append(x), out.Append(u" AS TIMESTAMP),'YYYYMMDDHH24MISSFF3')");
      break;
  }
}

bool CCnx::bFormatDateExpression(CErrorStatus *pStatus, CDualText &out, const char16_t *pszColumn,
                                 int32_t nColumnType, int32_t nColumnSize) {
  // False has two meanings. For a column type without a text form, out holds the column text
  // unchanged and no error is added; when memory runs out, out is empty and pStatus has the error.
  // A null column is treated as an empty text.
  out.Truncate(0);
  const char16_t *x = pszColumn ? pszColumn : u"";
  CTextBuilder tb;
  try {
    if (nColumnType == 11) {
      // The size is one more than the number of digits wanted: 5 gives HHMM, 6 cuts to five
      // digits, 7 gives all six, and 9 calls the fraction form with 8, that is, two fraction
      // digits. Other sizes leave the column as it is, yet still count as success.
      switch (nColumnSize) {
        case 5: FormatTimeAsHHMM(tb, x); break;
        case 6: FormatTimeAsHHMMSS(tb, x, 5); break;
        case 7: FormatTimeAsHHMMSS(tb, x, 0); break;
        case 8:
        case 9:
        case 10: FormatTimeAsHHMMSSFraction(tb, x, nColumnSize - 1); break;
        default: tb.Append(x); break;
      }
    } else if (nColumnType == 14) {
      FormatDateAsText(tb, x);
    } else if (nColumnType == 24) {
      FormatDateTimeAsText(tb, x);
    } else {
      out.AppendWide(x, static_cast<int>(platform::nWideLength(x)));
      return false;
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  AppendBuilder(out, tb);
  return true;
}

}  // namespace rurir
