// The SQL Server connection's data transfer: long values in pieces, parameter
// binding, direct execution, the extra handles of nested levels and the
// nested level itself, and two edits of 8-bit texts read from the server.
#include <algorithm>
#include <cstring>

#include "foundation/SharedString.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcReport.h"

namespace rurir {

// bBindParameter recognises this object by its address, not by its value, so callers have to pass
// a pointer to it and not to a copy. Being global it also outlives the execution, when ODBC reads
// the length.
const int64_t gnDataAtExecLength = SQL_DATA_AT_EXEC;

namespace {

IEPlace Place(uint32_t nPlace) { return IEPlace{kCnxSQLServerUnit, nPlace}; }

bool bGrowTo(CSharedBuffer &buffer, int64_t nTarget) {
  // Without this test a target such as 2147483648 would wrap in the cast to int.
  if (nTarget > INT32_MAX) return false;
  // Bytes already read must survive this call, because bGetLongDataAfter grows the buffer between
  // two pieces.
  return buffer.nSetLength(static_cast<int>(nTarget)) == 0;
}

}  // namespace

// ---- Long data -------------------------------------------------------------------

int32_t CCnxSQLServer::nGetDataPiece(CErrorStatus *pStatus, OdbcHandle hStmt, int32_t nCType, int32_t nColumn,
                                     void *pBuffer, int64_t nRoom, int64_t *pnIndicator) {
  int32_t n;
  const auto owner = [this]() -> CErrorOwner * { return this; };
  // While an asynchronous call is still running ODBC wants the same call repeated with the same
  // arguments, so the loop polls until another code comes back.
  do n = nGuardedGetData(pStatus, owner, kGetDataPlace, kpszGetDataCall, hStmt, nCType, nColumn, pBuffer, nRoom,
                         pnIndicator);
  while (n == SQL_STILL_EXECUTING);
  return n;
}

bool CCnxSQLServer::bGetLongData(CErrorStatus *pStatus, CSharedBuffer &buffer, int64_t *pnLength, int32_t *pbIsNull,
                                 OdbcHandle hStmt, int32_t nCType, int32_t nColumn) {
  *pbIsNull = 0;
  *pnLength = 0;
  // A buffer that is already larger than one piece keeps its size; a smaller one is grown to a
  // full piece.
  const int64_t nTarget = std::max<int64_t>(buffer.nGetLength(), kLongDataPiece);
  if (buffer.nGetLength() < nTarget && !bGrowTo(buffer, nTarget)) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  int64_t nIndicator = 0;
  // The room has to be computed just as bGetLongDataAfter computes it, because that method judges
  // by it whether the value was cut.
  const int32_t nReturn = nGetDataPiece(pStatus, hStmt, nCType, nColumn, buffer.pGetBuffer(),
                                        nFirstPieceRoom(buffer.nGetLength(), nCType == SQL_C_WCHAR), &nIndicator);
  return bGetLongDataAfter(pStatus, buffer, pnLength, pbIsNull, hStmt, nCType, nColumn, nReturn, nIndicator);
}

bool CCnxSQLServer::bGetLongDataAfter(CErrorStatus *pStatus, CSharedBuffer &buffer, int64_t *pnLength,
                                      int32_t *pbIsNull, OdbcHandle hStmt, int32_t nCType, int32_t nColumn,
                                      int32_t nReturn, int64_t nIndicator) {
  *pbIsNull = 0;
  *pnLength = 0;
  // Takes over after a first read into the start of the buffer, made by bGetLongData or by a
  // caller of its own, and keeps reading until the value is complete. The buffer must still have
  // the length it had at that read.
  int64_t nTarget = buffer.nGetLength();
  const bool bWide = nCType == SQL_C_WCHAR;
  // The driver ends character data with a zero unit inside the room it was given, one byte or two;
  // binary data has none.
  const int64_t nTerminator = nCType == SQL_C_CHAR ? 1 : bWide ? 2 : 0;
  int64_t nTotal = 0;
  // A wide read gets an even room (an earlier 8-bit or binary value may
  // have left the buffer odd), so the driver's whole units and the count
  // here agree.
  int64_t nRoom = nFirstPieceRoom(nTarget, bWide);
  for (;;) {
    if (bOdbcCallFaulted(nReturn)) {
      *pnLength = nTotal;
      return false;
    }
    // Plain success means this was the last piece. The indicator counts what was left before this
    // call, so the earlier pieces in nTotal are added.
    if (nReturn == SQL_SUCCESS) {
      if (nIndicator == SQL_NULL_DATA) {
        // Two zero bytes make a NULL read as an empty text in 8-bit and in wide form alike.
        buffer.pGetBuffer()[0] = 0;
        buffer.pGetBuffer()[1] = 0;
        *pnLength = 0;
        *pbIsNull = 1;
      } else {
        *pnLength = nTotal + nIndicator;
      }
      return true;
    }
    if (nReturn != SQL_SUCCESS_WITH_INFO) {
      ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, Place(29), this);
      *pnLength = nTotal;
      return false;
    }
    // The driver wrote at most room less its terminator.
    const int64_t nUsable = nRoom > nTerminator ? nRoom - nTerminator : 0;
    // A warning need not mean truncation. With room for 100 bytes of 8-bit text 99 are usable: an
    // indicator of 99 is a complete value, one of 100 was cut.
    if (nIndicator != SQL_NO_TOTAL && nIndicator >= 0 && nIndicator <= nUsable) {
      *pnLength = nTotal + nIndicator;  // everything fitted
      return true;
    }
    // When the driver cannot tell the total, the piece is taken to have filled all the usable
    // room.
    int64_t nReceived = nIndicator == SQL_NO_TOTAL ? nUsable : std::min<int64_t>(nIndicator, nUsable);
    if (bWide) nReceived &= ~int64_t(1);  // whole UTF-16 units only
    // The terminator is not counted, so the next piece starts on top of it and the text joins
    // without a gap.
    nTotal += nReceived;
    // An unknown rest adds one more piece, a known rest is fetched in one go. Example for 8-bit
    // text with room 100 in a buffer of 100 and an indicator of 250: 99 bytes received, 151 left,
    // so the target is 100 + 151 + 4 = 255. The next room is 255 - 99 = 156, enough for 151 bytes
    // and the terminator.
    if (nIndicator == SQL_NO_TOTAL || nIndicator <= nReceived) nTarget += kLongDataPiece;
    else nTarget += (nIndicator - nReceived) + 4;
    if (nTarget < buffer.nGetLength()) nTarget = buffer.nGetLength();
    if (!bGrowTo(buffer, nTarget)) {
      CErrorStatus::AddOutOfMemory(pStatus);
      *pnLength = nTotal;
      return false;
    }
    nRoom = bWide ? (nTarget - nTotal) & ~int64_t(1) : nTarget - nTotal;
    // The buffer address is asked for again because growing may have moved it. The new indicator
    // counts only the rest, 151 in the example above.
    nReturn = nGetDataPiece(pStatus, hStmt, nCType, nColumn, buffer.pGetBuffer() + nTotal, nRoom, &nIndicator);
  }
}

// ---- Parameters and direct execution -----------------------------------------------------

bool CCnxSQLServer::bBindParameter(CErrorStatus *pStatus, OdbcHandle hStmt, int32_t nIndex, int32_t nSqlType,
                                   void *pValue, const int64_t *pnLengthOrIndicator, uint64_t nColumnSize,
                                   int64_t nBufferLength, int32_t nDirection, int32_t nDecimalDigits,
                                   int32_t nCTypeAsked) {
  int32_t nCType;
  // Derives the C type that describes pValue from the SQL type of the parameter.
  switch (nSqlType) {
    case 0:
      // Neither a SQL nor a C type (a NULL value or an undecided bind type).
      CErrorStatus::AddErrorById(pStatus, 7, IEPlace{kCnxSQLServerOwnUnit, kPlaceSqlTypeZero}, this, 8);
      if (pStatus) pStatus->SetFileAndItem(u"SQL type 0", nullptr);
      return false;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      nCType = SQL_C_CHAR;
      break;
    case SQL_INTEGER:
      nCType = SQL_C_LONG;
      break;
    case SQL_SMALLINT:
      nCType = SQL_C_SHORT;
      break;
    case SQL_REAL:
      nCType = SQL_C_FLOAT;
      break;
    case SQL_FLOAT:  // ODBC's FLOAT is double precision: an 8-byte value
    case SQL_DOUBLE:
      nCType = SQL_C_DOUBLE;
      break;
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR:
      nCType = SQL_C_WCHAR;
      break;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      nCType = SQL_C_BINARY;
      break;
    case SQL_BIGINT:
      nCType = SQL_C_SBIGINT;  // SQL_BIGINT itself is not a C type
      break;
    default:
      // Fits types whose SQL and C numbers are equal, such as SQL_TYPE_TIMESTAMP and
      // SQL_C_TYPE_TIMESTAMP, both 93. A type whose numbers differ needs its own case or an
      // explicit nCTypeAsked.
      nCType = nSqlType;
      break;
  }
  // Zero means no wish. An asked type replaces the C type only, and SQL type 0 has been refused
  // before it could count.
  if (nCTypeAsked != 0) nCType = nCTypeAsked;
  // This comes after the switch, so the C type is settled already. A size of 0 leaves
  // SQL_VARBINARY as it is, hence the next test concerns parameters that came in as
  // SQL_LONGVARBINARY.
  if (nSqlType == SQL_VARBINARY && nColumnSize >= 1) nSqlType = SQL_LONGVARBINARY;
  if (nSqlType == SQL_LONGVARBINARY && nColumnSize == 0 && pnLengthOrIndicator == &gnDataAtExecLength)
    nColumnSize = 1;
  SQLSMALLINT nOdbcDirection = SQL_PARAM_INPUT;
  // 2 and 4 are output and 3 is both ways; any other number binds as input.
  if (nDirection == 2 || nDirection == 4) nOdbcDirection = SQL_PARAM_OUTPUT;
  else if (nDirection == 3) nOdbcDirection = SQL_PARAM_INPUT_OUTPUT;
  const int32_t nReturn = nGuardOdbcCall(
      pStatus, this, Place(8),
      u"SQLBindParameter(hStmt , (SQLUSMALLINT)(nParamIndice+1) , nInputOutputType , nValueType, nParameterType, "
      u"nDataSize, (USHORT)0 , (SQLINTEGER*)pValue , nBufferSize , const_cast<SQLINTEGER*>(pnValueSize)",
      [&] {
        // nIndex counts from 0, ODBC from 1. ODBC keeps the addresses of value and length and uses
        // them at execution, so both must stay valid until then.
        return OdbcBindParameter(hStmt, static_cast<SQLUSMALLINT>(nIndex + 1), nOdbcDirection,
                                 static_cast<SQLSMALLINT>(nCType), static_cast<SQLSMALLINT>(nSqlType),
                                 static_cast<SQLULEN>(nColumnSize), pValue, static_cast<SQLLEN>(nBufferLength),
                                 const_cast<SQLLEN *>(reinterpret_cast<const SQLLEN *>(pnLengthOrIndicator)),
                                 static_cast<SQLSMALLINT>(nDecimalDigits));
      });
  if (bOdbcCallFaulted(nReturn)) return false;
  if (nReturn == SQL_SUCCESS) return true;
  ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, Place(8), this);
  // A warning is reported and still counts as bound.
  return nReturn == SQL_SUCCESS_WITH_INFO;
}

int CCnxSQLServer::nWidenHostText(const char *pText, int64_t nBytes, CSharedString &out) const {
  // Tested on the 64-bit count, before the cast to int could cut it.
  if (nBytes > kSharedMaxUnits) return kSharedTooLarge;
  return out.nSetFromCodePage(pText, static_cast<int>(nBytes), nGetHostCodePage());
}

bool CCnxSQLServer::bExecDirect(CErrorStatus *pStatus, OdbcHandle hStmt, const char16_t *pszSql, int32_t *pnReturn) {
  const int32_t nReturn =
      nGuardOdbcCall(pStatus, this, Place(31), u"SQLExecDirect( m_dwCodePageCnx, hStmt, pszQuery, (-3) )",
                     [&] { return OdbcExecDirect(m_dwCodePageCnx, hStmt, pszSql); });
  // Set before any test, so the caller has the raw code even when the answer is false.
  // SQL_NEED_DATA and SQL_NO_DATA also answer false, and this is how to tell them from an error.
  if (pnReturn) *pnReturn = nReturn;
  if (bOdbcCallFaulted(nReturn)) return false;
  if (nReturn != SQL_SUCCESS) ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, Place(31), this);
  return nReturn == SQL_SUCCESS || nReturn == SQL_SUCCESS_WITH_INFO;
}

// ---- Extra handles of nested levels ------------------------------------------------

bool CCnxSQLServer::bOpenExtraHdbc(OdbcHandle *phSaved, CErrorStatus *pStatus) {
  // Puts the current handle aside and connects a second one in its place. *phSaved is written on
  // success only, and the caller then owes a CloseExtraHdbc with it.
  const OdbcHandle hSaved = m_hdbc;
  const int32_t bSavedConnected = m_bConnected;
  m_hdbc = nullptr;
  m_bConnected = 0;
  if (bConnect(pStatus, true)) {
    *phSaved = hSaved;
    return true;
  }
  // The outer level comes out as it was: connected on its own handle.
  m_hdbc = hSaved;
  m_bConnected = bSavedConnected;
  return false;
}

void CCnxSQLServer::CloseExtraHdbc(OdbcHandle hRestore) {
  // Statements belong to their connection, so they go before it does.
  if (m_hdbc) ReleaseHeldStmts(m_hdbc);
  // After a driver fault no further ODBC call is made here. The flag is tested again below because
  // the disconnect itself can set it; the order is fixed, since ODBC refuses to free a connected
  // handle.
  if (!gbOdbcDriverFaulted) {
    nGuardOdbcCall(nullptr, this, Place(3), u"SQLDisconnect( m_hdbc )", [&] { return OdbcDisconnect(m_hdbc); });
    if (!gbOdbcDriverFaulted)
      nGuardOdbcCall(nullptr, this, Place(4), u"SQLFreeHandle( 2, m_hdbc )",
                     [&] { return OdbcFreeHandle(SQL_HANDLE_DBC, m_hdbc); });
  }
  // The outer handle comes back whatever became of the inner one.
  m_hdbc = hRestore;
}

// ---- Nested levels ------------------------------------------------------------------

bool CTransactionSQLServer::bBeginLevel(CErrorStatus *pStatus) {
  CCnxSQLServer *pCnx = pCnxSQLServer();
  // Tries the level on the current handle first and opens an extra connection if that fails.
  // m_aSaved gets one entry for each level opened: null for one on the current handle, otherwise
  // the outer handle to restore.
  if (CTransaction::bBeginLevel(pStatus)) {
    if (m_aSaved.AppendPtr(nullptr)) return true;
    // Without its entry the level could not end right: undo it.
    CErrorStatus::AddOutOfMemory(pStatus);
    pCnx->bSqlRollback(nullptr);
    return false;
  }
  OdbcHandle hSaved = nullptr;
  if (!pCnx->bOpenExtraHdbc(&hSaved, pStatus)) return false;
  // The second attempt runs on the new connection, so a failure has to close it and put the outer
  // handle back.
  if (!CTransaction::bBeginLevel(pStatus)) {
    pCnx->CloseExtraHdbc(hSaved);
    return false;
  }
  if (!m_aSaved.AppendPtr(hSaved)) {
    CErrorStatus::AddOutOfMemory(pStatus);
    pCnx->CloseExtraHdbc(hSaved);  // its work goes with its handle
    return false;
  }
  return true;
}

bool CTransactionSQLServer::bEndLevel(bool bEnded) {
  // A level that could not be ended keeps its entry and its handle, so the two stay in step.
  if (!bEnded) return false;
  const int nCount = m_aSaved.nGetCount();
  if (nCount > 0) {
    // With entries null and h1, ending the inner level closes the extra connection, makes h1
    // current again and leaves the null entry. A null entry has no connection to close.
    if (OdbcHandle hSaved = m_aSaved.pPtrAt(nCount - 1)) pCnxSQLServer()->CloseExtraHdbc(hSaved);
    m_aSaved.nRemoveAt(nCount - 1);
  }
  return true;
}

bool CTransactionSQLServer::bCommitLevel(CErrorStatus *pStatus) {
  // The argument is evaluated first, so the commit runs on the level's own handle before bEndLevel
  // closes it. The rollback below relies on the same order.
  return bEndLevel(CTransaction::bCommitLevel(pStatus));
}

bool CTransactionSQLServer::bRollbackLevel(CErrorStatus *pStatus) {
  return bEndLevel(CTransaction::bRollbackLevel(pStatus));
}

// ---- 8-bit text edits -------------------------------------------------------------------

namespace {

template <class Unit>
void ReplaceFirstComma(Unit *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] == Unit(',')) {
      // Later commas stay: 1,5 becomes 1.5, but 1,234,5 becomes 1.234,5.
      p[i] = Unit('.');
      return;
    }
}

// YYYY-MM-DD[ hh:mm:ss] -> YYYYMMDD[ hh:mm:ss]; answers the new length.
template <class Unit>
size_t nCompactDate(Unit *p, size_t n) {
  // Only the two exact lengths are taken, so a time with fractions, 23 units long, comes back
  // unchanged.
  if (n != 10 && n != 19) return n;
  if (p[4] != Unit('-') || p[7] != Unit('-')) return n;
  // For 2024-01-31 the month moves from 5 to 4, then the day and what follows from 8 to 6, giving
  // 20240131 and length 8. Source and target overlap, hence memmove; the first move ends before
  // index 8, so the second reads intact text.
  std::memmove(p + 4, p + 5, 2 * sizeof(Unit));
  std::memmove(p + 6, p + 8, (n - 8) * sizeof(Unit));
  return n - 2;
}

}  // namespace

void ReplaceFirstCommaByPoint(char *pszText) {
  if (pszText) ReplaceFirstComma(pszText, std::strlen(pszText));
}

void CompactDateText(char *pszText) {
  if (!pszText) return;
  // Ends the text at its new length; for an unchanged text this rewrites the zero already there.
  pszText[nCompactDate(pszText, std::strlen(pszText))] = 0;
}

void ReplaceFirstCommaByPoint(char16_t *pText, uint32_t nChars) {
  if (pText) ReplaceFirstComma(pText, nChars);
}

// No terminator is written and the last two units keep their old content, so the caller has to go
// by the returned length.
uint32_t nCompactDateText(char16_t *pText, uint32_t nChars) {
  return pText ? static_cast<uint32_t>(nCompactDate(pText, nChars)) : nChars;
}

}  // namespace rurir
