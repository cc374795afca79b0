// Failed ODBC calls turned into errors: error 22 naming the owner
// connection's data source and the return code, a debugging line with the
// code and the handle, and the text of every diagnostic record of the handle;
// the first record's native error becomes the base code and, through the
// owner, the status code. Not the fault guard (OdbcGuard.h).
#pragma once
#include <cstdint>

#include "foundation/ErrorStatus.h"
#include "sqlserver/OdbcEntryTable.h"

namespace rurir {

class CCnx;

// Error 22: "%1" data source, "%2" the return code. Reading the records
// faults at place 106.1.
enum : int32_t { kErrorOdbcCallFailed = 22 };
enum : uint32_t { kOdbcDiagnosticsUnit = 106, kPlaceDiagRecordFault = 1 };

// The diagnostic buffer's first size, and what an SQLSMALLINT can announce.
inline constexpr int kDiagBufferMinimum = 513;
inline constexpr int kDiagBufferMaximum = 0x7FFF;
// Re-reads of one record that answered it did not fit.
inline constexpr int kDiagRereadLimit = 2;

// Native error classes (the status code of a report with an owner).
enum : int32_t {
  kNativeClassOther = 0,
  kNativeClassLockTimeout = 1,
  kNativeClassDuplicateKey = 3,
  kNativeClassLoginRefused = 5,
};
// SQL Server's classes of its native error numbers (the SQL Server
// connection answers them as its native error class).
int32_t nSqlServerNativeErrorClass(int32_t nNativeError);

// Records one failed call in a status reset first. Without an owner the data
// source is empty, the code page 1252 and the status code stays 0. Never
// throws. Answers 0, so a caller can answer it as its failure.
int nReportOdbcError(CErrorStatusODBC *pStatus, SQLSMALLINT nHandleType, SQLHANDLE hHandle, SQLRETURN nReturn,
                     IEPlace place, CCnx *pOwner);
// Reads every record of the handle into the status's current error; false
// when it stopped early (no buffer, a fault inside the driver).
bool bReadDiagRecords(CErrorStatusODBC &status, CCnx *pOwner, SQLSMALLINT nHandleType, SQLHANDLE hHandle);
// One record's answer (its text in the status's diagnostic buffer); true
// means read on. A record that did not fit is read again, into a buffer
// grown to its length, at most twice; never with SQLError, whose read
// consumes the record.
bool nAppendDiagRecord(CErrorStatusODBC &status, SQLRETURN nReturn, SQLSMALLINT *pnRecord, int *pnRereads,
                       const char16_t *pszState, SQLINTEGER nNativeError, SQLSMALLINT nMessageLength, CCnx *pOwner);
// "SQLRETURN = SQL_ERROR" and the others.
const char16_t *pszOdbcReturnName(SQLRETURN nReturn);

}  // namespace rurir
