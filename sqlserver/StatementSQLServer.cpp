// The SQL Server statement: prepare, parameter binding with data at
// execution, execution, result columns, fetch, column reads, copies.
#include "sqlserver/StatementSQLServer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/CloneMap.h"
#include "foundation/DateTime.h"
#include "foundation/DualText.h"
#include "platform/WideLength.h"
#include "sqlserver/HostTypeClasses.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcReport.h"
#include "sqlserver/OdbcTypeMaps.h"
#include "values/ColumnValue.h"
#include "values/ValueClasses.h"

namespace rurir {

namespace {

IEPlace Place(uint32_t nPlace) { return IEPlace{kStatementSQLServerUnit, nPlace}; }

// Both answers mean the call did its work. SQL_NO_DATA is not among them, so callers for which it
// is no failure test for it themselves.
bool bOk(int32_t n) { return n == SQL_SUCCESS || n == SQL_SUCCESS_WITH_INFO; }

// A value's bytes (texts without terminator); null without data.
const void *pDataOf(const CTypedValue &value, int64_t *pnBytes) {
  const void *p = nullptr;
  int n = 0;
  // A refused call counts as no data, and a refused or negative size as 0, so callers see only a
  // null pointer or a zero length and need no error path.
  if (value->nGetData(&p) != 0) p = nullptr;
  if (value->nGetDataSizeNoTerm(&n) != 0 || n < 0) n = 0;
  *pnBytes = n;
  return p;
}

// Digits of a date or time value (wide or 8-bit storage) as UTF-16.
bool bDigitsOf(const CTypedValue &value, CTextBuilder &out) {
  const int n = value.nGetType();
  if (n == kHostDate || n == kHostTime) {
    const char16_t *psz = nullptr;
    if (value->nGetTextPtr(&psz) != 0 || !psz) return false;
    out.Append(psz);
    return true;
  }
  if (n == kHostDateNarrow || n == kHostTimeNarrow) {
    const char *psz = nullptr;
    if (value->nGetTextPtrNarrow(&psz) != 0 || !psz) return false;
    for (; *psz; ++psz) {
      // The step through unsigned char keeps a byte above 127 from being sign-extended: 0xE9
      // becomes 0x00E9, not 0xFFE9.
      const char16_t c = static_cast<unsigned char>(*psz);
      out.AppendN(&c, 1);
    }
    return true;
  }
  // Other types, the date-time among them, are converted to text first. That works on a copy
  // because nConvertTo changes the value it is called on, and the caller's parameter must stay as
  // it is.
  CTypedValue copy(value);
  CSharedString s;
  if (copy.nConvertTo(kHostTextZ) >= abi::kHostFailureFloor || copy.nGetAsText(s) >= abi::kHostFailureFloor)
    return false;
  out.AppendN(s.pszGet(), s.nGetLength());
  return true;
}

// Reverses the first three GUID fields (4, 2 and 2 bytes) and leaves the last eight bytes alone:
// 33 22 11 00 becomes 00 11 22 33. Running it twice restores the input. The buffer must hold at
// least eight bytes; bReadColumn checks for 16.
void SwapGuidToByteOrder(uint8_t *p) {
  std::reverse(p, p + 4);
  std::reverse(p + 4, p + 6);
  std::reverse(p + 6, p + 8);
}

// How a text of the SQL type is read: the decimal comma of the numbers, the
// compact date or time, else as it comes.
constexpr uint8_t nTextReadOfSqlType(int32_t nSqlType) {
  switch (nSqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return kTextReadDecimalComma;
    case 9:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      return kTextReadCompactDate;
    default:
      return kTextReadPlain;
  }
}

bool bIsBinaryColumnType(int32_t nColumnType) { return nColumnType >= 34 && nColumnType <= 37; }

// A binary column is read in bytes, through the full path.
uint8_t nTextReadOfColumn(const CResultColumnDesc &column) {
  // The undecided mark is what keeps bGetColumnText off its short path for this column.
  // bDescribeColumns stores the answer in the column, so a read does not have to go through the
  // type switch again.
  if (bIsBinaryColumnType(column.m_nColumnType)) return kTextReadUndecided;
  return nTextReadOfSqlType(column.m_nSqlType);
}

// The text fix-up of a read kind; the text's new length in units.
[[gnu::always_inline]] inline uint32_t nFixUpTextAs(uint8_t nTextRead, char16_t *pText, uint32_t nChars) {
  // Swapping a comma keeps the length, but compacting a date can change it. Callers must therefore
  // go on with the returned count, not the one they passed in.
  if (nTextRead == kTextReadDecimalComma) {
    ReplaceFirstCommaByPoint(pText, nChars);
    return nChars;
  }
  return nTextRead == kTextReadCompactDate ? nCompactDateText(pText, nChars) : nChars;
}

// For bReadCell, which works from the SQL type. The short read path uses the kind stored in the
// column and calls nFixUpTextAs directly.
[[gnu::always_inline]] inline uint32_t nFixUpText(int32_t nSqlType, char16_t *pText, uint32_t nChars) {
  return nFixUpTextAs(nTextReadOfSqlType(nSqlType), pText, nChars);
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------

CDB2StatementSQL::CDB2StatementSQL(CCnxSQLServer *pCnx) : CStatementSQL(pCnx) {}

// Used by pClone, which fills the new object through bCopyFromStatement. Until that has run, the
// object has no connection of its own to work with.
CDB2StatementSQL::CDB2StatementSQL() = default;

CDB2StatementSQL::~CDB2StatementSQL() {
  // If the driver will not free the handle, the link is dropped all the same: the connection must
  // not keep this object as a holder once it is gone. Errors have no status to go to here.
  if (m_hStmt && !bFreeHandle(nullptr)) DropHandle();
  FreeLengthCells();
}

// Pointers handed out by pNewLengthCell end here. bReadyHandle calls this before each prepare, so
// a cell lives for one statement text at most.
void CDB2StatementSQL::FreeLengthCells() { m_aLengthCells.clear(); }

int64_t *CDB2StatementSQL::pNewLengthCell() {
  try {
    // Every cell is its own allocation, so its address stays the same while the list grows. A null
    // answer means memory ran out.
    m_aLengthCells.emplace_back(new int64_t(0));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return m_aLengthCells.back().get();
}

bool CDB2StatementSQL::bFreeHandle(CErrorStatus *pStatus) {
  CCnxSQLServer *pCnx = pCnxSqlServer();
  // The reset comes first, so results and bindings are gone before the handle itself is freed.
  // m_hStmt must not be null; the callers test it.
  pCnx->bResetStmt(pStatus, m_hStmt);
  const bool bFreed = pCnx->FreeStmt(pStatus, m_hStmt);
  // A handle the driver refused to free (or that no call may reach after a
  // driver fault) is still the driver's: kept for the next close.
  if (!bFreed) return false;
  DropHandle();
  return bFreed;
}

// Clears this object's side only and makes no driver call. It must run after the handle was really
// freed, or when the object is going away, since the handle's value is lost here.
void CDB2StatementSQL::DropHandle() {
  pCnxSqlServer()->ForgetStmtHolder(this);
  m_hStmt = nullptr;
  m_bResultsOpen = 0;
  m_nReservedCount = 0;
  m_nColumnCount = 0;
}

bool CDB2StatementSQL::bClose(CErrorStatus *pStatus) {
  if (m_hStmt && !bFreeHandle(pStatus)) {
    // After a driver fault the handle is kept, never freed, but its results
    // are closed and its buffers unbound so that the connection runs on.
    if (!gbOdbcDriverFaulted || !pCnxSqlServer()->bResetStmtAfterFault(pStatus, m_hStmt)) return false;
    // DropHandle did not run on this path and m_hStmt is still set, so the open-results mark has
    // to be cleared by hand.
    m_bResultsOpen = 0;
  }
  // The buffers go only now that the handle is freed or unbound. Freed earlier, they would leave
  // the driver with bindings into released memory.
  m_pBound.reset();
  m_nBound = 0;
  m_nLastColumnRead = -1;
  return CStatementSQL::bClose(pStatus);
}

// A parameter appears in the statement text as a bare marker whatever its value. The value itself
// travels through bBindParameters, so the order of markers must match the order of the list.
bool CDB2StatementSQL::bGetParameterText(CDualText &text, int, const CTypedValue &, CErrorStatus *) {
  text.AppendWide(u"?", 1);
  return true;
}

// ---- Prepare --------------------------------------------------------------------------------

bool CDB2StatementSQL::bReadyHandle(CErrorStatus *pStatus) {
  FreeLengthCells();
  if (m_hStmt && m_nBound > 0) {
    // The last execution's bindings point into buffers the next one replaces.
    pCnxSqlServer()->bResetStmt(pStatus, m_hStmt);
    // The array is released after the reset above, not before it, because the driver's bindings
    // point into its elements.
    m_pBound.reset();
    m_nBound = 0;
  }
  bool bFaulted = false;
  // An existing handle is used again for the next text. The fault flag is tested beside the handle
  // below, so a handle that came with a fault is not prepared on.
  if (!m_hStmt) m_hStmt = pCnxSqlServer()->pAllocHeldStmt(this, pStatus, true, &bFaulted);
  return m_hStmt != nullptr && !bFaulted;
}

// Readies the handle, prepares under the fault guard and reports any answer but plain success. A
// success with information is reported and still counts as prepared. The statement's text is added
// to the status only on failure, so it follows the driver's own message.
bool CDB2StatementSQL::bPrepare(const CDualText &text, CErrorStatus *pStatus) {
  if (!bReadyHandle(pStatus)) return false;
  const int32_t n = nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlacePrepare),
                                   u"SQLPrepare( m_hStmt, pszQuery, (-3) )", [&] { return OdbcPrepare(m_hStmt, text); });
  if (n != SQL_SUCCESS && !bOdbcCallFaulted(n))
    ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlacePrepare), m_pclCnx.get());
  if (bOk(n)) return true;
  AppendFailureInfo(text, 0, pStatus);
  return false;
}

// The same steps for UTF-16 text. A null text is prepared as an empty one and is given length 0 in
// the failure message, so it never reaches the length count.
bool CDB2StatementSQL::bPrepareWide(CErrorStatus *pStatus, const char16_t *pszText, uint32_t dwCodePage) {
  if (!bReadyHandle(pStatus)) return false;
  const int32_t n =
      nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlacePrepare), u"SQLPrepare( m_hStmt, pszQuery, (-3) )",
                     [&] { return OdbcPrepareWide(m_hStmt, pszText ? pszText : u"", dwCodePage); });
  if (n != SQL_SUCCESS && !bOdbcCallFaulted(n))
    ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlacePrepare), m_pclCnx.get());
  if (bOk(n)) return true;
  AppendFailureText(pszText, pszText ? static_cast<int>(platform::nWideLength(pszText)) : 0, 0, pStatus);
  return false;
}

// The same steps for 8-bit text, with the code page passed along so the call can interpret the
// bytes. Null is again treated as empty.
bool CDB2StatementSQL::bPrepareNarrow(CErrorStatus *pStatus, const char *pszText, uint32_t dwCodePage) {
  if (!bReadyHandle(pStatus)) return false;
  const int32_t n =
      nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlacePrepare), u"SQLPrepare( m_hStmt, pszQuery, (-3) )",
                     [&] { return OdbcPrepareNarrow(m_hStmt, pszText ? pszText : "", dwCodePage); });
  if (n != SQL_SUCCESS && !bOdbcCallFaulted(n))
    ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlacePrepare), m_pclCnx.get());
  if (bOk(n)) return true;
  AppendFailureTextA(pszText, pszText ? static_cast<int>(std::strlen(pszText)) : 0, 0, pStatus);
  return false;
}

// ---- Binding ----------------------------------------------------------------------------------

bool CDB2StatementSQL::bBindParameters(const abi::HostParameterList &list, CErrorStatus *pStatus) {
  // An empty list binds nothing and succeeds; m_nBound then stays 0, which bExecuteAndLoad later
  // relies on when the driver asks for data.
  if (list.nCount <= 0) return true;
  // All elements are allocated at once and never moved: the driver keeps the addresses of their
  // buffers and lengths and reads them only at execution. m_nBound follows the allocation, so it
  // is 0 whenever there is no array.
  m_pBound.reset(new (std::nothrow) SBoundParameter[list.nCount]);
  m_nBound = m_pBound ? list.nCount : 0;
  if (!m_pBound) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // The first failure stops the loop with some parameters bound. m_nBound already holds the full
  // count, so the next bReadyHandle still resets the handle.
  for (int i = 0; i < list.nCount; ++i)
    if (!bBindOne(list, i, pStatus)) return false;
  return true;
}

bool CDB2StatementSQL::bBindOne(const abi::HostParameterList &list, int i, CErrorStatus *pStatus) {
  CCnxSQLServer *pCnx = pCnxSqlServer();
  const abi::HostParameterEntry &entry = list.pEntries[i];
  SBoundParameter &bound = m_pBound[i];
  // The token SQLParamData hands back: the index plus one (never null).
  void *pToken = reinterpret_cast<void *>(static_cast<intptr_t>(i) + 1);
  // Gives the driver a token in place of a data address, with the shared data-at-execution length.
  // SQLExecute then answers SQL_NEED_DATA, and bSetParametersValues uses the token to find the
  // value to send.
  auto atExecution = [&](int32_t nSqlType, uint64_t nColumnSize) {
    bound.bAtExecution = true;
    return pCnx->bBindParameter(pStatus, m_hStmt, i, nSqlType, pToken, &gnDataAtExecLength, nColumnSize, 0, 1);
  };
  // A value with no form here: the host's conversion error, nothing bound.
  auto refuse = [&](int nType, int nTarget) {
    CErrorStatus::AddHostError(pStatus, abi::kValueWrongType, static_cast<uintptr_t>(nType),
                               static_cast<uintptr_t>(nTarget), Place(kPlaceParameterType), m_pclCnx.get(), nullptr,
                               nullptr);
    return false;
  };
  // Binds memory the driver reads later, at SQLExecute. pData must therefore outlive this call: it
  // points into the bound element or the caller's list, never to a local. The length is kept in
  // the element for the same reason.
  auto direct = [&](int32_t nSqlType, void *pData, int64_t nBytes, uint64_t nColumnSize, int32_t nDigits) {
    bound.nLength = nBytes;
    return pCnx->bBindParameter(pStatus, m_hStmt, i, nSqlType, pData, &bound.nLength, nColumnSize, nBytes, 1,
                                nDigits);
  };
  // Every text goes as UTF-16, so none depends on the driver's own 8-bit
  // set: with its buffer up to the nvarchar limit, longer at execution
  // (drivers take data at execution only for long types).
  auto text = [&](const char16_t *pText, int64_t nUnits) {
    // Only the pointer is kept here, so the text has to live until bSetParametersValues has sent
    // it. The size is counted in bytes there and in UTF-16 units for the column: 10000 units are
    // 20000 bytes.
    if (nUnits > kLongTextUnits) {
      bound.pAtExecution = pText;
      bound.nAtExecutionBytes = nUnits * 2;
      return atExecution(SQL_WLONGVARCHAR, static_cast<uint64_t>(nUnits));
    }
    // An empty text must not look like a missing one: the driver gets a real address with length
    // 0, and a column size of 1 in place of 0.
    static char16_t kEmpty[1] = {0};
    return direct(SQL_WVARCHAR, pText ? const_cast<char16_t *>(pText) : kEmpty, nUnits * 2,
                  static_cast<uint64_t>(std::max<int64_t>(nUnits, 1)), 0);
  };
  // 8-bit host text: widened from the host's code page first.
  auto narrowText = [&](const void *pBytes, int64_t nBytes, int nType) {
    // The widened text is stored in the bound element because the binding, or the later sending,
    // points straight into it.
    switch (pCnx->nWidenHostText(static_cast<const char *>(pBytes), nBytes, bound.wide)) {
      case kSharedOk: break;
      case kSharedConversionFailed: return refuse(nType, kHostText);
      default: CErrorStatus::AddOutOfMemory(pStatus); return false;
    }
    return text(bound.wide.pszGet(), bound.wide.nGetLength());
  };

  if ((entry.nFlags & abi::kParameterIsFile) != 0) {
    // A binary file is not loaded here. Its value is fetched through pGetParameterValue when the
    // driver asks for this parameter, so binding it costs nothing.
    if ((entry.nFlags & abi::kParameterFileIsText) == 0) return atExecution(SQL_LONGVARBINARY, 0);
    // A text file is host text: all of it, by its byte length (a zero byte
    // inside would end an SQL_NTS text).
    const CTypedValue *pLoaded = pGetParameterValue(list, i, pStatus);
    if (!pLoaded) return false;
    int64_t nBytes = 0;
    const void *p = pDataOf(*pLoaded, &nBytes);
    return narrowText(p, nBytes, pLoaded->nGetType());
  }

  const CTypedValue &value = static_cast<const CTypedValue &>(entry.value);
  const int nType = value.nGetType();
  int32_t nSqlType = nHostTypeToSqlType(nType, 0);
  // NULL is settled before any storage is read. The type is adjusted first: a date-time would
  // otherwise go as SQL_TYPE_TIME, and decimals, times and types without an SQL form go as
  // SQL_VARCHAR.
  if (value.bIsNull()) {
    // Bound as SQL_NULL_DATA under the type the value would have been bound
    // as (texts are UTF-16 whatever their host form).
    if (nType == kHostDateTime) nSqlType = SQL_TYPE_TIMESTAMP;
    else if (bIsNarrowText(nType)) nSqlType = SQL_WVARCHAR;
    else if (nSqlType == 0 || nSqlType == SQL_TYPE_TIME || nSqlType == SQL_DECIMAL) nSqlType = SQL_VARCHAR;
    // The length marks the value as NULL, so the driver does not read abValue; it only serves as a
    // valid address.
    bound.nLength = SQL_NULL_DATA;
    return pCnx->bBindParameter(pStatus, m_hStmt, i, nSqlType, bound.abValue, &bound.nLength, 1, 0, 1);
  }
  int64_t nInteger = 0;
  bool bUnsignedBig = false;
  if (bIntegerOf(value, &nInteger, &bUnsignedBig)) {
    // Such a value does not fit a signed BIGINT, so it goes as decimal text. nInteger carries its
    // bits: -1 read as unsigned is 18446744073709551615.
    if (bUnsignedBig) {
      bound.text = std::to_string(static_cast<uint64_t>(nInteger));
      return direct(SQL_VARCHAR, bound.text.data(), static_cast<int64_t>(bound.text.size()), bound.text.size(), 0);
    }
    // Widened when the value needs it (an unsigned 2-byte value above 32767).
    if (nSqlType == SQL_SMALLINT && (nInteger < INT16_MIN || nInteger > INT16_MAX)) nSqlType = SQL_INTEGER;
    // The tests run in this order so that a value can climb step by step: 40000 has just become an
    // INTEGER and stays one, while an unsigned 3000000000 starts as INTEGER and becomes BIGINT
    // here.
    if (nSqlType == SQL_INTEGER && (nInteger < INT32_MIN || nInteger > INT32_MAX)) nSqlType = SQL_BIGINT;
    if (nSqlType == SQL_SMALLINT) {
      const int16_t v = static_cast<int16_t>(nInteger);
      // The number is copied into the element's own buffer because v ends with this block, before
      // the driver reads it. The column size of 5 below is the digit count of 32767; INTEGER and
      // BIGINT pass 10 and 19 in the same way.
      std::memcpy(bound.abValue, &v, 2);
      return direct(SQL_SMALLINT, bound.abValue, 2, 5, 0);
    }
    if (nSqlType == SQL_INTEGER) {
      const int32_t v = static_cast<int32_t>(nInteger);
      std::memcpy(bound.abValue, &v, 4);
      return direct(SQL_INTEGER, bound.abValue, 4, 10, 0);
    }
    std::memcpy(bound.abValue, &nInteger, 8);
    return direct(SQL_BIGINT, bound.abValue, 8, 19, 0);
  }
  switch (nType) {
    case kHostReal4:
      std::memcpy(bound.abValue, value.pGetStorage(), 4);
      return direct(SQL_REAL, bound.abValue, 4, 7, 0);
    case kHostReal8:
      std::memcpy(bound.abValue, value.pGetStorage(), 8);
      return direct(SQL_DOUBLE, bound.abValue, 8, 15, 0);
    case kHostCurrency:
    case kHostNumeric: {
      // Exact decimals travel as their text (a decimal point always); the
      // server converts it to the column's precision.
      CSharedString s;
      CTypedValue copy(value);
      if (copy.nGetAsText(s) >= abi::kHostFailureFloor) return refuse(nType, kHostText);
      bound.text.clear();
      for (int k = 0; k < s.nGetLength(); ++k) {
        const char16_t c = s.pszGet()[k];
        // The host's text may carry a decimal comma, which the server would not take as a decimal:
        // "12,50" is sent as "12.50".
        bound.text.push_back(c == u',' ? '.' : static_cast<char>(c));
      }
      return direct(SQL_VARCHAR, bound.text.data(), static_cast<int64_t>(bound.text.size()),
                    std::max<size_t>(bound.text.size(), 1), 0);
    }
    case kHostDate:
    case kHostDateNarrow:
    case kHostDateTime: {
      CTextBuilder digits;
      if (!bDigitsOf(value, digits)) return refuse(nType, kHostTextZ);
      CCalendarTime time;
      time.bParseDateTime(digits.pszGet());
      if (nType == kHostDateTime) {
        SQL_TIMESTAMP_STRUCT ts{};
        // The parsed year counts from 1900 and the month from 0, while ODBC wants both as written:
        // 5 March 2024 arrives as year 124 and month 2 and leaves as 2024 and 3.
        ts.year = static_cast<SQLSMALLINT>(time.m_nYear + 1900);
        ts.month = static_cast<SQLUSMALLINT>(time.m_nMonth + 1);
        ts.day = static_cast<SQLUSMALLINT>(time.m_nDay);
        ts.hour = static_cast<SQLUSMALLINT>(time.m_nHour);
        ts.minute = static_cast<SQLUSMALLINT>(time.m_nMinute);
        ts.second = static_cast<SQLUSMALLINT>(time.m_nSecond);
        // ODBC counts the fraction in nanoseconds: 250 milliseconds become 250000000.
        ts.fraction = static_cast<SQLUINTEGER>(time.m_nMilliseconds) * 1000000u;
        static_assert(sizeof ts <= sizeof bound.abValue);
        std::memcpy(bound.abValue, &ts, sizeof ts);
        // 23 is the length of "2024-03-05 10:20:30.250", and 3 the number of decimals in it.
        return direct(SQL_TYPE_TIMESTAMP, bound.abValue, sizeof ts, 23, 3);
      }
      // Only dates get this far, as a date-time has returned above. The test must come before the
      // struct is filled, because parsing an empty text gives no usable date.
      if (digits.bIsEmpty()) {
        // The empty date is no date: NULL, as its literal is.
        bound.nLength = SQL_NULL_DATA;
        return pCnx->bBindParameter(pStatus, m_hStmt, i, SQL_TYPE_DATE, bound.abValue, &bound.nLength, 10, 0, 1);
      }
      SQL_DATE_STRUCT d{};
      d.year = static_cast<SQLSMALLINT>(time.m_nYear + 1900);
      d.month = static_cast<SQLUSMALLINT>(time.m_nMonth + 1);
      d.day = static_cast<SQLUSMALLINT>(time.m_nDay);
      std::memcpy(bound.abValue, &d, sizeof d);
      return direct(SQL_TYPE_DATE, bound.abValue, sizeof d, 10, 0);
    }
    case kHostTime:
    case kHostTimeNarrow: {
      // TIME_STRUCT has no fraction: the text keeps the milliseconds.
      CTextBuilder digits;
      if (!bDigitsOf(value, digits)) return refuse(nType, kHostTextZ);
      CCalendarTime time;
      time.bParseTime(digits.pszGet());
      char sz[16];
      std::snprintf(sz, sizeof sz, "%02d:%02d:%02d.%03d", time.m_nHour, time.m_nMinute, time.m_nSecond,
                    time.m_nMilliseconds);
      // The text moves into the bound element because sz is gone once this block ends. A time such
      // as "23:59:59.999" takes 12 characters, so 16 leaves room for the terminator.
      bound.text = sz;
      return direct(SQL_VARCHAR, bound.text.data(), static_cast<int64_t>(bound.text.size()), bound.text.size(), 0);
    }
    case kHostGuid:
      // The host's GUID is the driver's SQLGUID layout.
      std::memcpy(bound.abValue, value.pGetStorage(), 16);
      // 36 is the length of a GUID written as text with its hyphens; the data itself is 16 bytes.
      return direct(SQL_GUID, bound.abValue, 16, 36, 0);
    default:
      break;
  }
  int64_t nBytes = 0;
  const void *pData = pDataOf(value, &nBytes);
  // Sizes come in bytes, texts are measured in units, hence the halving. Only types that none of
  // the cases above took reach these tests.
  if (bIsWideText(nType)) return text(static_cast<const char16_t *>(pData), nBytes / 2);
  if (bIsNarrowText(nType)) return narrowText(pData, nBytes, nType);
  // Binary values go at execution whatever their size, even empty ones, so bPutValueBytes must
  // cope with length 0.
  if (bIsBytes(nType)) return atExecution(SQL_LONGVARBINARY, 0);
  // No SQL form (a host object, an interface): refused, never sent as bytes.
  return refuse(nType, kHostBinary);
}

// ---- Data at execution ---------------------------------------------------------------------------

bool CDB2StatementSQL::bSetParametersValues(const abi::HostParameterList &list, CErrorStatus *pStatus) {
  // The start value gives index -2, which fails the range check below should the driver answer
  // SQL_NEED_DATA without setting a token.
  SQLPOINTER pToken = reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(-1));
  auto paramData = [&] {
    return nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlaceParamDataFault), u"bSetParametersValues",
                          [&] { return OdbcParamData(m_hStmt, &pToken); });
  };
  // The first call names the first parameter that wants data. Each later call ends the value just
  // sent and names the next, and the last one runs the statement, so its answer is that of the
  // execution.
  int32_t n = paramData();
  bool bStep = !bOdbcCallFaulted(n);
  while (n == SQL_NEED_DATA && bStep) {
    const intptr_t nIndex = reinterpret_cast<intptr_t>(pToken) - 1;
    // The tests run from left to right, and the element is read only once the index is known to
    // lie within both the list and the bound array. Anything else is an internal error and ends
    // the execution.
    if (nIndex < 0 || nIndex >= list.nCount || nIndex >= m_nBound || !m_pBound[nIndex].bAtExecution) {
      CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceTokenOutOfRange), m_pclCnx.get(), kErrorInternal);
      return false;
    }
    const SBoundParameter &bound = m_pBound[nIndex];
    // Long texts were already converted when bound and are sent from the kept pointer. Everything
    // else is taken from the list now, which is when a binary file gets loaded.
    if (bound.pAtExecution) {
      bStep = bPutValueBytes(bound.pAtExecution, bound.nAtExecutionBytes, pStatus);
    } else {
      const CTypedValue *pValue = pGetParameterValue(list, static_cast<int>(nIndex), pStatus);
      bStep = pValue && _bSetParameterValue(*pValue, pStatus);
    }
    if (!bStep) break;
    n = paramData();
    bStep = !bOdbcCallFaulted(n);
  }
  if (!bStep) return false;
  // SQL_NO_DATA (nothing touched) is a success here as at SQLExecute.
  if (n == SQL_SUCCESS || n == SQL_NO_DATA) return true;
  ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlaceParamData), m_pclCnx.get());
  // Success with information still counts as executed; its messages have been reported just above.
  // Every other answer left here is a failure.
  return n == SQL_SUCCESS_WITH_INFO;
}

// Returns the raw answer, so each caller decides what to report and must test for a fault first.
// The const is cast away only because SQLPutData takes a plain pointer; it reads the data and does
// not write it.
int32_t CDB2StatementSQL::nPutData(const void *p, int64_t nLength, CErrorStatus *pStatus) {
  return nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlacePutDataFault), u"_bSetParameterValue",
                        [&] { return OdbcPutData(m_hStmt, const_cast<void *>(p), static_cast<SQLLEN>(nLength)); });
}

bool CDB2StatementSQL::_bSetParameterValue(const CTypedValue &value, CErrorStatus *pStatus) {
  int64_t nBytes = 0;
  const void *pData = pDataOf(value, &nBytes);
  // A NULL is sent as a length mark without data. A value of type 0 with no bytes is treated the
  // same; an empty value of a real type goes on below as empty data.
  if (value.bIsNull() || (!pData && nBytes == 0 && value.nGetType() == 0)) {
    const int32_t n = nPutData(nullptr, SQL_NULL_DATA, pStatus);
    if (bOdbcCallFaulted(n)) return false;
    if (n != SQL_SUCCESS) ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlacePutNull), m_pclCnx.get());
    return bOk(n);
  }
  return bPutValueBytes(pData, pData ? nBytes : 0, pStatus);
}

bool CDB2StatementSQL::bPutValueBytes(const void *pData, int64_t nBytes, CErrorStatus *pStatus) {
  const auto *p = static_cast<const uint8_t *>(pData);
  int64_t nSent = 0;
  int32_t n;
  // The body runs at least once, so an empty value still gets one call with length 0; without it
  // the parameter would be left without data. A value two and a half pieces long takes three
  // calls, the last one half full.
  do {
    const int64_t nPiece = std::min<int64_t>(nBytes - nSent, kPutDataPiece);
    static const uint8_t kNothing = 0;
    n = nPutData(nPiece > 0 ? p + nSent : &kNothing, nPiece, pStatus);
    if (bOdbcCallFaulted(n)) return false;
    if (n != SQL_SUCCESS) {
      ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlacePutData), m_pclCnx.get());
      // An informational answer ends nothing: the rest of the value follows.
      if (n != SQL_SUCCESS_WITH_INFO) return false;
    }
    nSent += nPiece;
  } while (nSent < nBytes);
  return true;
}

// ---- Execution -------------------------------------------------------------------------------------

bool CDB2StatementSQL::bLoadResultColumns(CErrorStatus *pStatus) {
  SQLSMALLINT nCount = 0;
  const int32_t n = nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlaceNumResultCols),
                                   u"SQLNumResultCols(m_hStmt, &nNbCol)", [&] {
                                     SQLRETURN r;
                                     // An asynchronous driver answers SQL_STILL_EXECUTING until it
                                     // is done, and the same call is repeated until a final answer
                                     // comes. The loop sits inside the guard, so a fault in any
                                     // round is caught. The other calls with this loop work alike.
                                     do r = OdbcNumResultCols(m_hStmt, &nCount);
                                     while (r == SQL_STILL_EXECUTING);
                                     return r;
                                   });
  if (bOdbcCallFaulted(n)) return false;
  if (n != SQL_SUCCESS) {
    ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlaceNumResultCols), m_pclCnx.get());
    if (n != SQL_SUCCESS_WITH_INFO) return false;
  }
  // The count passes through 16 unsigned bits first, so a count above 32767 that arrives negative
  // is not blown up: -1 becomes 65535, not 4294967295.
  m_nColumnCount = static_cast<uint32_t>(static_cast<uint16_t>(nCount));
  // No columns is a success: the statement, an UPDATE for example, simply has no rows to read.
  if (m_nColumnCount == 0) return true;
  return bDescribeColumns(pStatus);
}

bool CDB2StatementSQL::bExecuteAndLoad(const abi::HostParameterList *pList, int64_t *pnRowCount,
                                       CErrorStatus *pStatus) {
  // Binds, executes, sends data the driver asks for, describes the result and only then reads the
  // row count. The handle must already be prepared. Resetting the last column read keeps an
  // earlier row's reads from blocking column 0 of the new result.
  m_nLastColumnRead = -1;
  if (pList && pList->nCount > 0 && !bBindParameters(*pList, pStatus)) return false;
  const int32_t n = nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlaceExecuteFault), u"SQLExecute( m_hStmt )",
                                   [&] { return OdbcExecute(m_hStmt); });
  if (bOdbcCallFaulted(n)) return false;
  bool bDone;
  switch (n) {
    case SQL_SUCCESS:
    case SQL_SUCCESS_WITH_INFO:
    case SQL_STILL_EXECUTING:
    // An UPDATE or DELETE that touches no row answers SQL_NO_DATA, which is a normal end and not
    // an error.
    case SQL_NO_DATA:
      bDone = true;
      break;
    case SQL_NEED_DATA:
      if (!pList || m_nBound == 0) {
        // Asked for data that nothing of ours was bound for.
        CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceTokenOutOfRange), m_pclCnx.get(), kErrorInternal);
        bDone = false;
        break;
      }
      bDone = bSetParametersValues(*pList, pStatus);
      break;
    default:
      ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlaceExecute), m_pclCnx.get());
      bDone = false;
      break;
  }
  if (!bDone || !bLoadResultColumns(pStatus)) return false;
  if (pnRowCount) {
    SQLLEN nCount = 0;
    const int32_t r = nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlaceRowCountFault),
                                     u"SQLRowCount(m_hStmt, &nCount)", [&] { return OdbcRowCount(m_hStmt, &nCount); });
    // A row count that cannot be had does not fail the execution. *pnRowCount then keeps what the
    // caller put there, so the caller must set it beforehand.
    if (r == SQL_SUCCESS) *pnRowCount = static_cast<int64_t>(nCount);
  }
  // Set only once every step has succeeded, so a failed execution does not mark results as open by
  // itself.
  m_bResultsOpen = 1;
  return true;
}

bool CDB2StatementSQL::bExecute(int32_t, int32_t, CErrorStatus *pStatus) {
  if (!m_hStmt) {
    CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceExecute), m_pclCnx.get(), kErrorInternal);
    return false;
  }
  // Runs what was prepared, without a parameter list. A driver that asks for data here gets the
  // internal error instead of values.
  return bExecuteAndLoad(nullptr, nullptr, pStatus);
}

bool CDB2StatementSQL::bNextResult(bool *pbMore, IEPlace place, CErrorStatus *pStatus) {
  *pbMore = false;
  // Without a handle there is simply no further result: the answer is true, with *pbMore false.
  // Callers have to look at both.
  if (!m_hStmt) return true;
  m_nLastColumnRead = -1;
  const int32_t n = nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlaceMoreResultsFault), u"SQLMoreResults(m_hStmt)",
                                   [&] {
                                     SQLRETURN r;
                                     do r = OdbcMoreResults(m_hStmt);
                                     while (r == SQL_STILL_EXECUTING);
                                     return r;
                                   });
  if (bOdbcCallFaulted(n)) return false;
  switch (n) {
    case SQL_NO_DATA:
      // After the last result the count and the descriptions are cleared together, since
      // bGetColumnText compares the two before it trusts a column.
      m_nColumnCount = 0;
      FreeColumns();
      return true;
    case SQL_SUCCESS_WITH_INFO:
      ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, place, m_pclCnx.get());
      [[fallthrough]];
    case SQL_SUCCESS:
      *pbMore = true;
      // The new result stands before its first row: reads are refused until bFetch clears the end
      // mark, and its increment turns -1 into row 0. The old descriptions are freed before the new
      // ones are loaded.
      m_bEnd = 1;
      m_nCurrentRow = -1;
      FreeColumns();
      return bLoadResultColumns(pStatus);
    default:
      ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, place, m_pclCnx.get());
      m_nColumnCount = 0;
      FreeColumns();
      return false;
  }
}

bool CDB2StatementSQL::bRunValue(const CDualText &text, const abi::HostParameterList *pList, CErrorStatus *pStatus) {
  // A failed prepare has already added the statement's text to the status, so it returns at once;
  // only a failed execution adds the text here. The wide and narrow runs follow the same rule.
  if (!bPrepare(text, pStatus)) return false;
  if (bExecuteAndLoad(pList, nullptr, pStatus)) return true;
  AppendFailureInfo(text, 0, pStatus);
  return false;
}

bool CDB2StatementSQL::bRunWide(const char16_t *pszText, const abi::HostParameterList *pList, uint32_t dwCodePage,
                                CErrorStatus *pStatus) {
  if (!bPrepareWide(pStatus, pszText, dwCodePage)) return false;
  if (bExecuteAndLoad(pList, nullptr, pStatus)) return true;
  AppendFailureText(pszText, pszText ? static_cast<int>(platform::nWideLength(pszText)) : 0, 0, pStatus);
  return false;
}

bool CDB2StatementSQL::bRunNarrow(const char *pszText, const abi::HostParameterList *pList, uint32_t dwCodePage,
                                  int64_t *pnRowCount, CErrorStatus *pStatus) {
  if (!bPrepareNarrow(pStatus, pszText, dwCodePage)) return false;
  // Of the three runs, only this one passes the row count on; the others hand null to
  // bExecuteAndLoad, which then skips SQLRowCount.
  if (bExecuteAndLoad(pList, pnRowCount, pStatus)) return true;
  AppendFailureTextA(pszText, pszText ? static_cast<int>(std::strlen(pszText)) : 0, 0, pStatus);
  return false;
}

bool CDB2StatementSQL::bExecuteNarrow(const char *pszText, const abi::HostParameterList *pList, int32_t,
                                      int64_t *pnRowCount, CErrorStatus *pStatus) {
  // The 8-bit text is taken to be in the connection's code page. The option argument has no
  // effect, here and in the two methods below.
  return bRunNarrow(pszText, pList, m_pclCnx->dwGetCodePageCnx(), pnRowCount, pStatus);
}

bool CDB2StatementSQL::bExecuteWide(const char16_t *pszText, const abi::HostParameterList *pList, int32_t,
                                    CErrorStatus *pStatus) {
  return bRunWide(pszText, pList, m_pclCnx->dwGetCodePageCnx(), pStatus);
}

bool CDB2StatementSQL::bExecuteValue(const CDualText &text, const abi::HostParameterList *pList, int32_t,
                                     CErrorStatus *pStatus) {
  return bRunValue(text, pList, pStatus);
}

// ---- Describe ------------------------------------------------------------------------------------------

bool CDB2StatementSQL::bDescribeColumns(CErrorStatus *pStatus) {
  if (!bAllocColumns(m_nColumnCount)) {
    CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceColumnsAlloc), m_pclCnx.get(), kErrorInternal);
    return false;
  }
  const uint32_t dwCodePage = m_pclCnx->dwGetCodePageCnx();
  // Once an identity column is found, the extra driver call for the remaining columns is saved.
  bool bIdentityFound = false;
  for (uint32_t i = 0; i < m_nColumnCount; ++i) {
    CResultColumnDesc &column = m_pColumns[i];
    char16_t szName[kMaxColumnName + 1] = {};
    SQLSMALLINT nNameLength = 0, nSqlType = 0, nDigits = 0, nNullable = 0;
    SQLULEN nSize = 0;
    // ODBC numbers result columns from 1, the array here from 0.
    const auto nColumn = static_cast<SQLUSMALLINT>(i + 1);
    int32_t n = nGuardOdbcCall(
        pStatus, m_pclCnx.get(), Place(kPlaceDescribeFault),
        u"SQLDescribeCol(m_pclCnx->dwGetCodePageCnx(), m_hStmt,(SQLSMALLINT)(nColId+1) ,szColName, "
        u"(SQLSMALLINT)SQL_MAX_COLUMN_NAME_LEN, &nColNameLen ,&nColType,&nColSize,&nColDecimalDigits,&nColNullable)",
        [&] {
          SQLRETURN r;
          do r = OdbcDescribeCol(dwCodePage, m_hStmt, nColumn, szName, kMaxColumnName + 1, &nNameLength, &nSqlType,
                                 &nSize, &nDigits, &nNullable);
          while (r == SQL_STILL_EXECUTING);
          return r;
        });
    if (bOdbcCallFaulted(n)) return false;
    if (n != SQL_SUCCESS) {
      ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlaceDescribeCol), m_pclCnx.get());
      if (n != SQL_SUCCESS_WITH_INFO) return false;
    }
    // Written after the call so that the name is terminated even when the driver filled the whole
    // array.
    szName[kMaxColumnName] = 0;
    column.m_sName.Set(szName);
    column.m_nSqlType = nSqlType;
    column.m_nColumnSize = static_cast<int64_t>(nSize);
    column.m_nDecimals = nDigits;
    if (nSqlType == SQL_DECIMAL || nSqlType == SQL_NUMERIC)
      column.m_nIntegerDigits = static_cast<int32_t>(static_cast<int64_t>(nSize) - nDigits);
    bSqlTypeToColumnType(column.m_nColumnType, column.m_nByteSize, nSqlType, static_cast<int64_t>(nSize), nDigits);
    // Must follow the type mapping, because the kind of read depends on the column type set there.
    // The digits before the point were worked out above: size 10 with 2 decimals gives 8.
    column.m_nTextRead = nTextReadOfColumn(column);
    // Only whole-number and exact decimal columns can be identities, so the attribute is asked for
    // these alone.
    const bool bInteger = nSqlType == SQL_TINYINT || nSqlType == SQL_SMALLINT || nSqlType == SQL_INTEGER ||
                          nSqlType == SQL_BIGINT || nSqlType == SQL_DECIMAL || nSqlType == SQL_NUMERIC;
    if (!bInteger || bIdentityFound) continue;
    SQLLEN nAuto = 0;
    n = nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlaceDescribeFault),
                       u"SQLColAttribute(m_pclCnx->dwGetCodePageCnx(), m_hStmt, (SQLUSMALLINT)(nColId+1), "
                       u"SQL_DESC_AUTO_UNIQUE_VALUE, NULL, 0, NULL, &nValue)",
                       [&] {
                         SQLRETURN r;
                         do r = OdbcColAttribute(m_hStmt, nColumn, &nAuto);
                         while (r == SQL_STILL_EXECUTING);
                         return r;
                       });
    if (bOdbcCallFaulted(n)) return false;
    if (n != SQL_SUCCESS) {
      ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlaceColAttribute), m_pclCnx.get());
      if (n != SQL_SUCCESS_WITH_INFO) return false;
    }
    // With the host option set, an identity keeps its ordinary type. Otherwise a 4-byte column
    // becomes type 28, and any other size becomes type 1 with 8 bytes, so a 2-byte SMALLINT is
    // described as 8 bytes wide.
    if (nAuto == 1 && !m_pclCnx->bGetHostOption()) {
      bIdentityFound = true;
      if (column.m_nByteSize == 4) {
        column.m_nColumnType = 28;
      } else {
        column.m_nColumnType = 1;
        column.m_nByteSize = 8;
      }
    }
  }
  return true;
}

// ---- Fetch and read -------------------------------------------------------------------------------------

bool CDB2StatementSQL::bFetch(int32_t, CErrorStatus *pStatus) {
  const int32_t n = nGuardOdbcCall(pStatus, m_pclCnx.get(), Place(kPlaceFetchFault), u"SQLFetch(m_hStmt)", [&] {
    SQLRETURN r;
    do r = OdbcFetch(m_hStmt);
    while (r == SQL_STILL_EXECUTING);
    return r;
  });
  // Done before the answer is looked at, because a new row makes every column readable again, and
  // after a failure the end mark stops reads anyway.
  m_nLastColumnRead = -1;
  if (bOdbcCallFaulted(n)) {
    m_bEnd = 1;
    return false;
  }
  switch (n) {
    case SQL_SUCCESS_WITH_INFO:
      ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlaceFetchInfo), m_pclCnx.get());
      [[fallthrough]];
    case SQL_SUCCESS:
      m_bEnd = 0;
      // Counts only rows that really arrived; the end of the data and errors leave the number on
      // the last row.
      ++m_nCurrentRow;
      return true;
    case SQL_NO_DATA:
      // Running out of rows is a success. Callers tell it from a fetched row by m_bEnd, not by the
      // return value.
      m_bEnd = 1;
      return true;
    default:
      ReportOdbc(pStatus, SQL_HANDLE_STMT, m_hStmt, n, Place(kPlaceFetch), m_pclCnx.get());
      m_bEnd = 1;
      return false;
  }
}

namespace {

// The read text into a text of the module's own (bIsOwnSharedText).
[[gnu::always_inline]] inline bool bSetOwnTextOrReport(CTypedValue &out, const char16_t *pText, uint32_t nChars,
                                                       CErrorStatus *pStatus) {
  if (bSetOwnSharedText(out, pText, static_cast<int>(nChars))) return true;
  CErrorStatus::AddOutOfMemory(pStatus);
  return false;
}

}  // namespace

// Out of the read's way: the read itself keeps a small frame.
[[gnu::noinline, gnu::cold]] bool CDB2StatementSQL::bReportColumnReadAgain(const CResultColumnDesc &column,
                                                                          int nColumn, CErrorStatus *pStatus) {
  // The message names the column and counts it from 1, as users do.
  CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceColumnReadAgain), m_pclCnx.get(), kErrorNoValueRead,
                             CMessageArgs(column.m_sName.pszGet(), nColumn + 1));
  return false;
}

// Inline in both reads: the steady state is a handful of checks around one
// driver call.
[[gnu::always_inline]] inline bool CDB2StatementSQL::bReadCell(CResultColumnDesc &column, int nColumn, int32_t nCType,
                                                             int64_t *pnLength, int32_t *pbNull,
                                                             CErrorStatus *pStatus) {
  // A column already read, or one before it, has no data left in the row
  // (the driver answers SQL_NO_DATA): said plainly, with the column's name.
  if (nColumn <= m_nLastColumnRead) return bReportColumnReadAgain(column, nColumn, pStatus);
  // Noted before the driver is called, so a read that fails partway also uses the column up: part
  // of its data may already be gone.
  m_nLastColumnRead = nColumn;
  CCnxSQLServer *pCnx = pCnxSqlServer();
  const int64_t nBytes = m_fetchBuffer.nGetLength();
  // A buffer still below one piece takes the general read, which is handed the buffer itself. Once
  // it is large enough, the single-call path below serves, and so does the short path of
  // bGetColumnText.
  if (nBytes < CCnxSQLServer::kLongDataPiece) {
    if (!pCnx->bGetLongData(pStatus, m_fetchBuffer, pnLength, pbNull, m_hStmt, nCType, nColumn)) return false;
  } else {
    // The buffer is ready: a value that fits whole in the first piece is the
    // steady state and needs nothing of the piece loop.
    int64_t nIndicator = 0;
    const int32_t nReturn =
        pCnx->nGetDataPiece(pStatus, m_hStmt, nCType, nColumn, m_fetchBuffer.pGetBuffer(),
                            CCnxSQLServer::nFirstPieceRoom(nBytes, nCType == SQL_C_WCHAR), &nIndicator);
    // Only plain success with a real length means the whole value is in the buffer. NULL, an
    // unknown total and a cut piece carry other answers or a negative indicator and go on to the
    // piece loop.
    if (nReturn == SQL_SUCCESS && nIndicator >= 0) {
      *pnLength = nIndicator;
      *pbNull = 0;
    } else if (!pCnx->bGetLongDataAfter(pStatus, m_fetchBuffer, pnLength, pbNull, m_hStmt, nCType, nColumn, nReturn,
                                         nIndicator)) {
      return false;
    }
  }
  // The length changes its unit here: binary data keeps it in bytes, text returns it in UTF-16
  // units, so 20 bytes become 10. A NULL has nothing to fix up.
  if (*pbNull || nCType == SQL_C_BINARY) return true;
  *pnLength = nFixUpText(column.m_nSqlType, reinterpret_cast<char16_t *>(m_fetchBuffer.pGetBuffer()),
                         static_cast<uint32_t>(*pnLength / 2));
  return true;
}

bool CDB2StatementSQL::bGetColumnText(CTypedValue &out, int nColumn, int32_t nOption, CErrorStatus *pStatus) {
  // The steady state in one test: a row to read, a described text column
  // after the last one read, the fetch buffer grown, a text of the module's
  // own. It makes the first piece's driver call inline; whatever else the
  // read meets goes on out of line, and every other read takes the full
  // path, with the same calls and answers.
  if (m_bEnd == 0 && nColumn > m_nLastColumnRead && static_cast<uint32_t>(nColumn) < m_nColumnsBuilt &&
      m_nColumnsBuilt == m_nColumnCount && m_fetchBuffer.nGetLength() >= CCnxSQLServer::kLongDataPiece &&
      bIsOwnSharedText(out)) {
    const uint8_t nTextRead = m_pColumns[nColumn].m_nTextRead;
    if (nTextRead != kTextReadUndecided) {
      // This path does without bReadCell, so it has to record the column itself. The column must
      // then not be sent to the checked path, which would refuse it as already read.
      m_nLastColumnRead = nColumn;
      auto *pText = reinterpret_cast<char16_t *>(m_fetchBuffer.pGetBuffer());
      const int64_t nRoom = CCnxSQLServer::nFirstPieceRoom(m_fetchBuffer.nGetLength(), true);
      int64_t nIndicator = 0;
      const int32_t nReturn = nGuardedGetData(
          pStatus, [this]() -> CErrorOwner * { return m_pclCnx.get(); }, CCnxSQLServer::kGetDataPlace,
          CCnxSQLServer::kpszGetDataCall, m_hStmt, SQL_C_WCHAR, nColumn, pText, nRoom, &nIndicator);
      if (nReturn != SQL_SUCCESS || nIndicator < 0) [[unlikely]]
        return bGetColumnTextAfter(out, nColumn, nReturn, nIndicator, pStatus);
      auto nChars = static_cast<uint32_t>(nIndicator / 2);
      // Plain text, which needs no change, skips the fix-up altogether.
      if (nTextRead != kTextReadPlain) nChars = nFixUpTextAs(nTextRead, pText, nChars);
      return bSetOwnTextOrReport(out, pText, nChars, pStatus);
    }
  }
  // Nothing has been recorded or read on the way here, so the checked path can still apply its own
  // test for columns read before.
  return bGetColumnTextChecked(out, nColumn, nOption, pStatus);
}

// The steady-state read after a first piece that was no whole value: the
// driver still executing, NULL, a cut piece, SQL_NO_TOTAL, a refusal or a
// fault.
[[gnu::noinline]] bool CDB2StatementSQL::bGetColumnTextAfter(CTypedValue &out, int nColumn, int32_t nReturn,
                                                            int64_t nIndicator, CErrorStatus *pStatus) {
  auto *pText = reinterpret_cast<char16_t *>(m_fetchBuffer.pGetBuffer());
  // The same piece is asked for again, with the same buffer and room, before the answer is judged;
  // the first call has delivered nothing yet.
  if (nReturn == SQL_STILL_EXECUTING)
    nReturn = pCnxSqlServer()->nGetDataPiece(pStatus, m_hStmt, SQL_C_WCHAR, nColumn, pText,
                                             CCnxSQLServer::nFirstPieceRoom(m_fetchBuffer.nGetLength(), true),
                                             &nIndicator);
  int64_t nBytes = 0;
  int32_t bNull = 0;
  if (!pCnxSqlServer()->bGetLongDataAfter(pStatus, m_fetchBuffer, &nBytes, &bNull, m_hStmt, SQL_C_WCHAR, nColumn,
                                          nReturn, nIndicator))
    return false;
  if (bNull) {
    out.SetNull();
    return true;
  }
  // The pointer is taken anew, since the piece loop may have enlarged the buffer and moved it.
  pText = reinterpret_cast<char16_t *>(m_fetchBuffer.pGetBuffer());
  return bSetOwnTextOrReport(
      out, pText, nFixUpTextAs(m_pColumns[nColumn].m_nTextRead, pText, static_cast<uint32_t>(nBytes / 2)), pStatus);
}

[[gnu::noinline]] bool CDB2StatementSQL::bGetColumnTextChecked(CTypedValue &out, int nColumn, int32_t nOption,
                                                              CErrorStatus *pStatus) {
  // Into a text of the module's own the fetched text goes straight from the
  // fetch buffer: the same text a column value would have handed over, one
  // copy, no value between.
  if (m_bEnd || !bIsOwnSharedText(out)) return CStatementSQL::bGetColumnText(out, nColumn, nOption, pStatus);
  CResultColumnDesc *pColumn = pGetColumn(nColumn, pStatus);
  if (!pColumn) return false;
  if (bIsBinaryColumnType(pColumn->m_nColumnType)) return CStatementSQL::bGetColumnText(out, nColumn, nOption, pStatus);
  int64_t nChars = 0;
  int32_t bNull = 0;
  if (!bReadCell(*pColumn, nColumn, SQL_C_WCHAR, &nChars, &bNull, pStatus)) return false;
  if (bNull) {
    out.SetNull();
    return true;
  }
  // The length is already in units and the text already fixed up by bReadCell, so no second fix-up
  // may be applied.
  return bSetOwnTextOrReport(out, reinterpret_cast<const char16_t *>(m_fetchBuffer.pGetBuffer()),
                             static_cast<uint32_t>(nChars), pStatus);
}

bool CDB2StatementSQL::bReadColumn(CColumnValue &value, int nColumn, int32_t, CErrorStatus *pStatus) {
  // Without a current row the read fails and adds no error, so callers should check for the end
  // first.
  if (m_bEnd) return false;
  CResultColumnDesc *pColumn = pGetColumn(nColumn, pStatus);
  if (!pColumn) return false;
  const int32_t nColumnType = pColumn->m_nColumnType;
  const int nValueType = value.GetHeldValue().nGetType();
  // Every other column arrives as UTF-16, so that no text depends on the
  // driver's own narrow character set (FreeTDS: UTF-8); a narrow value is
  // converted once, from UTF-16 to the host's code page, when it is stored.
  int32_t nCType = SQL_C_WCHAR;
  // Bytes are asked for when either side is binary: the column, or the value that is to receive
  // the data. A text column read into a binary value therefore arrives unconverted, without a
  // fix-up.
  if (bIsBinaryColumnType(nColumnType) || nValueType == kHostBinary32 || nValueType == kHostBinary)
    nCType = SQL_C_BINARY;
  int64_t nLength = 0;
  int32_t bNull = 0;
  if (!bReadCell(*pColumn, nColumn, nCType, &nLength, &bNull, pStatus)) return false;
  if (bNull) {
    value.SetNull();
    return true;
  }
  uint8_t *p = m_fetchBuffer.pGetBuffer();
  if (nCType == SQL_C_BINARY) {
    // Columns of these two types holding exactly 16 bytes are put in byte order in place, in the
    // fetch buffer, before the value takes them. Other lengths pass unchanged.
    if ((nColumnType == 34 || nColumnType == 35) && nLength == 16) SwapGuidToByteOrder(p);
    return value.bSetBytes(p, static_cast<uint32_t>(nLength), pStatus);
  }
  // nLength counts UTF-16 units on this path, whereas bSetBytes above received bytes.
  return value.bSetFromBuffer(reinterpret_cast<char16_t *>(p), static_cast<uint32_t>(nLength), pStatus);
}

// ---- Copies --------------------------------------------------------------------------------------------

bool CDB2StatementSQL::bCopyFromStatement(intptr_t nReserved, CDB2StatementSQL &source, void *pCloneMap,
                                          intptr_t nReserved2, intptr_t nReserved3) {
  // The pair is recorded before the base copies anything, so a lookup of the source during that
  // copy finds this object. A pair already in the map is left alone. No ODBC handle or bound
  // buffer is taken over here.
  if (!pFindClone(pCloneMap, &source)) RecordClonePair(pCloneMap, &source, this);
  return CStatementSQL::bCopyFrom(nReserved, source, pCloneMap, nReserved2, nReserved3);
}

CStatementSQL *CDB2StatementSQL::pClone(intptr_t nReserved, void *pCloneMap, intptr_t nReserved2,
                                        intptr_t nReserved3) {
  CDB2StatementSQL *pCopy = nullptr;
  try {
    pCopy = new CDB2StatementSQL();
    pCopy->bCopyFromStatement(nReserved, *this, pCloneMap, nReserved2, nReserved3);
  } catch (...) {
    // The pair has to leave the map before the copy is deleted, or later lookups would return a
    // dead object. Exceptions end here: the caller sees null for any of them, and owns the copy
    // otherwise.
    if (pCopy) ForgetClonePair(pCloneMap, this, pCopy);
    delete pCopy;
    return nullptr;
  }
  return pCopy;
}

}  // namespace rurir
