// Reports of failed ODBC calls and the reading of diagnostic records.
#include "sqlserver/OdbcDiagnostics.h"

#include <new>

#include "foundation/TString.h"
#include "sqlaccess/Cnx.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"

namespace rurir {

// One failed driver call becomes one error in the caller's status. nReportOdbcError resets the
// status, adds the error with its debugging lines and, when the code calls for it, starts
// bReadDiagRecords. That loop asks the driver for one record at a time and passes the answer to
// nAppendDiagRecord, which either appends the text and moves the record number on, or grows the
// buffer and leaves the number, so that the same record is read again. Both work on the diagnostic
// buffer kept in the status.
int32_t nSqlServerNativeErrorClass(int32_t nNativeError) {
  switch (nNativeError) {
    case 1222: case 10024: return kNativeClassLockTimeout;
    case 2601: case 2627: return kNativeClassDuplicateKey;
    case 10003: case 18450: case 18451:
    case 18456: case 18457: case 18458: case 18459: case 18460: case 18461: return kNativeClassLoginRefused;
    default: return kNativeClassOther;
  }
}

// Null for a code not listed, so that nReportOdbcError writes the number instead: 7 gives
// "SQLRETURN = 7".
const char16_t *pszOdbcReturnName(SQLRETURN nReturn) {
  switch (nReturn) {
    case SQL_SUCCESS: return u"SQLRETURN = SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return u"SQLRETURN = SQL_SUCCESS_WITH_INFO";
    case SQL_STILL_EXECUTING: return u"SQLRETURN = SQL_STILL_EXECUTING";
    case SQL_NEED_DATA: return u"SQLRETURN = SQL_NEED_DATA";
    case SQL_NO_DATA: return u"SQLRETURN = SQL_NO_DATA_FOUND";
    case SQL_INVALID_HANDLE: return u"SQLRETURN = SQL_INVALID_HANDLE";
    case SQL_ERROR: return u"SQLRETURN = SQL_ERROR";
    default: return nullptr;
  }
}

namespace {

// SQL_ERROR, SQL_SUCCESS_WITH_INFO and codes not listed lead to a read of the handle's records.
bool bReadsRecords(SQLRETURN nReturn) {
  switch (nReturn) {
    case SQL_SUCCESS: case SQL_STILL_EXECUTING: case SQL_NEED_DATA: case SQL_NO_DATA: case SQL_INVALID_HANDLE:
      return false;
    default:
      return true;
  }
}

uint32_t dwCodePageOf(CCnx *pOwner) { return pOwner ? pOwner->dwGetCodePageCnx() : kOdbcDefaultCodePage; }

}  // namespace

// With a null status nothing is recorded and the handle's records stay unread.
int nReportOdbcError(CErrorStatusODBC *pStatus, SQLSMALLINT nHandleType, SQLHANDLE hHandle, SQLRETURN nReturn,
                     IEPlace place, CCnx *pOwner) {
  if (!pStatus) return 0;
  try {
    pStatus->Reset();
    const char16_t *pszDataSource = pOwner ? pOwner->pszGetDataSource() : nullptr;
    // The error is added first: the debugging lines and the record texts below attach to it.
    CErrorStatus::AddErrorById(pStatus, 0, place, pOwner, kErrorOdbcCallFailed,
                               CMessageArgs(pszDataSource ? pszDataSource : u"", static_cast<int>(nReturn)));
    CTString sLine;
    if (const char16_t *pszName = pszOdbcReturnName(nReturn)) sLine = pszName;
    else sLine.Format(u"SQLRETURN = %d", static_cast<int>(nReturn));
    CTString sHandle(kFormatted, u"\r\nHANDLE VALUE = %lld\r\nHANDLE TYPE = %d",
                     static_cast<long long>(reinterpret_cast<intptr_t>(hHandle)), static_cast<int>(nHandleType));
    sLine.AppendString(sHandle);
    pStatus->AppendDebugInfo(sLine.pszGet());
    if (bReadsRecords(nReturn)) bReadDiagRecords(*pStatus, pOwner, nHandleType, hHandle);
  } catch (const std::bad_alloc &) {
    pStatus->AddOutOfMemory();
  }
  return 0;
}

bool bReadDiagRecords(CErrorStatusODBC &status, CCnx *pOwner, SQLSMALLINT nHandleType, SQLHANDLE hHandle) {
  if (!status.bGrowDiagBuffer(kDiagBufferMinimum)) return false;
  const uint32_t dwCodePage = dwCodePageOf(pOwner);
  SQLSMALLINT nRecord = 1;
  int nRereads = 0;
  for (;;) {
    char16_t aState[6] = {0};
    SQLINTEGER nNative = 0;
    SQLSMALLINT nLength = 0;
    // Fetched anew each round, since nAppendDiagRecord may have grown the buffer.
    char16_t *pBuffer = status.pGetDiagBuffer();
    const int nCapacity = status.nGetDiagCapacity();
    const auto nAnnounced = static_cast<SQLSMALLINT>(nCapacity < kDiagBufferMaximum ? nCapacity : kDiagBufferMaximum);
    // Emptied so that a record without a text does not repeat the message of the one before.
    pBuffer[0] = 0;
    const int32_t nResult = nGuardOdbcCall(&status, nullptr, {kOdbcDiagnosticsUnit, kPlaceDiagRecordFault},
                                           u"SQLGetDiagRec", [&] {
                                             return OdbcGetDiagRec(dwCodePage, nHandleType, hHandle, nRecord, aState,
                                                                   &nNative, pBuffer, nAnnounced, &nLength);
                                           });
    // A faulted answer is no SQLRETURN and must not reach the cast below.
    if (bOdbcCallFaulted(nResult)) return false;
    if (!nAppendDiagRecord(status, static_cast<SQLRETURN>(nResult), &nRecord, &nRereads, aState, nNative, nLength,
                           pOwner))
      return true;
  }
}

bool nAppendDiagRecord(CErrorStatusODBC &status, SQLRETURN nReturn, SQLSMALLINT *pnRecord, int *pnRereads,
                       const char16_t *pszState, SQLINTEGER nNativeError, SQLSMALLINT nMessageLength, CCnx *pOwner) {
  // The usual end of the loop: SQL_NO_DATA after the last record.
  if (nReturn != SQL_SUCCESS && nReturn != SQL_SUCCESS_WITH_INFO) return false;
  // The length leaves out the terminator: with a capacity of 513, a text of 512 fits and one of
  // 600 does not, so the buffer grows to 601. After two re-reads the text is taken as it came,
  // which keeps a driver that always reports a longer one from looping forever.
  if (nReturn == SQL_SUCCESS_WITH_INFO && !bOdbcDiagnosticsAreSequential() &&
      nMessageLength >= status.nGetDiagCapacity() && status.nGetDiagCapacity() < kDiagBufferMaximum &&
      *pnRereads < kDiagRereadLimit) {
    // The message did not fit: the same record again, into a buffer that
    // holds it (as far as an SQLSMALLINT reaches).
    const int nWanted = int(nMessageLength) + 1 < kDiagBufferMaximum ? int(nMessageLength) + 1 : kDiagBufferMaximum;
    if (!status.bGrowDiagBuffer(nWanted)) return false;
    ++*pnRereads;
    return true;
  }
  // A cut text stays as it is when it cannot be read again.
  CTString sText;
  // The first record has no heading; the second starts with "Error 2" after a blank line.
  if (*pnRecord > 1) sText.Format(u"\r\n\r\nError %d", static_cast<int>(*pnRecord));
  const char16_t *pszMessage = status.pGetDiagBuffer();
  if (pszMessage && *pszMessage) {
    sText.Append(u"\r\nDescription = ");
    sText.Append(pszMessage);
  }
  sText.Append(u"\r\nSQL State = ");
  sText.Append(pszState ? pszState : u"");
  // Later records leave the codes alone. For a SQL Server owner, 2627 as the first native error
  // gives status code 3.
  if (!status.pclGetCurrentError().bHasBaseCode()) {
    status.SetBaseCode(nNativeError);
    if (pOwner) status.SetCode(pOwner->nGetNativeErrorClass(nNativeError));
  }
  CTString sNative(kFormatted, u"\r\nNative Error Code = %d", static_cast<int>(nNativeError));
  sText.AppendString(sNative);
  status.AppendUserText(sText.pszGet());
  *pnRereads = 0;
  // One more would not fit an SQLSMALLINT.
  if (*pnRecord == INT16_MAX) return false;
  ++*pnRecord;
  return true;
}

}  // namespace rurir
