// What every catalog reader of the SQL Server connection shares: the bound
// text buffer with its cut test, the catalog call retried while the driver is
// still executing, the bind sequence and the row fetch with their reports.
// Not the catalog calls themselves (CnxSQLServerCatalog.cpp, TableDescSQLServer.cpp).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <initializer_list>

#include "foundation/ErrorStatus.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcReport.h"

namespace rurir {

// One bound text column: a buffer for the longest SQL Server name and its
// terminator, with its indicator.
struct SBoundText {
  char16_t aText[kCatalogNameUnits + 1] = {};
  SQLLEN nIndicator = 0;
  // Whether the driver had to cut the value to fit.
  bool bCut() const {
    return nIndicator != SQL_NULL_DATA && (nIndicator == SQL_NO_TOTAL || nIndicator > SQLLEN(sizeof aText) - 2);
  }
  const char16_t *psz() const { return nIndicator == SQL_NULL_DATA ? u"" : aText; }
};

// A bound text column of its own size (nUnits with the terminator).
template <int nUnits>
struct SBoundWideText {
  char16_t aText[nUnits] = {};
  SQLLEN nIndicator = 0;
  bool bCut() const {
    return nIndicator != SQL_NULL_DATA && (nIndicator == SQL_NO_TOTAL || nIndicator > SQLLEN(sizeof aText) - 2);
  }
  bool bIsNull() const { return nIndicator == SQL_NULL_DATA; }
  const char16_t *psz() const { return bIsNull() ? u"" : aText; }
};

// A search pattern that matches the name only: "_", "%" and the escape "\"
// itself escaped with "\" (the driver's search-pattern escape). Throws
// std::bad_alloc.
CTString EscapeSearchPattern(const char16_t *pszName);

inline bool bCatalogSucceeded(int32_t nReturn) { return nReturn == SQL_SUCCESS || nReturn == SQL_SUCCESS_WITH_INFO; }

// A catalog function called again at once while the driver is still at it.
template <class Call>
int32_t nCatalogCall(CErrorStatus *pStatus, CCnxSQLServer *pCnx, uint32_t nFaultPlace, const char16_t *pszCallText,
                     Call &&call, uint32_t nUnit = kCnxSQLServerUnit) {
  int32_t nReturn;
  do {
    nReturn = nGuardOdbcCall(pStatus, pCnx, IEPlace{nUnit, nFaultPlace}, pszCallText, call);
  } while (nReturn == SQL_STILL_EXECUTING);
  return nReturn;
}

// The bind sequence of a listing: a failure is reported only while no earlier
// bind of the sequence has failed; an informational answer is reported and
// counts as success.
class CBindSequence {
 public:
  CBindSequence(CErrorStatus *pStatus, CCnxSQLServer *pCnx, OdbcHandle hStmt, uint32_t nUnit = kCnxSQLServerUnit)
      : m_pStatus(pStatus), m_pCnx(pCnx), m_hStmt(hStmt), m_nUnit(nUnit) {}
  void Text(int nColumn, SBoundText &bound, uint32_t nPlace, const char16_t *pszCallText) {
    Wide(nColumn, bound.aText, sizeof bound.aText, bound.nIndicator, nPlace, pszCallText);
  }
  template <int nUnits>
  void Text(int nColumn, SBoundWideText<nUnits> &bound, uint32_t nPlace, const char16_t *pszCallText) {
    Wide(nColumn, bound.aText, sizeof bound.aText, bound.nIndicator, nPlace, pszCallText);
  }
  // A wide text into the caller's buffer of nBytes.
  void Wide(int nColumn, char16_t *pBuffer, SQLLEN nBytes, SQLLEN &nIndicator, uint32_t nPlace,
            const char16_t *pszCallText) {
    Bind(nPlace, pszCallText, [&] {
      return OdbcBindCol(m_hStmt, static_cast<SQLUSMALLINT>(nColumn), SQL_C_WCHAR, pBuffer, nBytes, &nIndicator);
    });
  }
  // An 8-bit text into the caller's buffer of nBytes.
  void Narrow(int nColumn, char *pBuffer, SQLLEN nBytes, SQLLEN &nIndicator, uint32_t nPlace,
              const char16_t *pszCallText) {
    Bind(nPlace, pszCallText, [&] {
      return OdbcBindCol(m_hStmt, static_cast<SQLUSMALLINT>(nColumn), SQL_C_CHAR, pBuffer, nBytes, &nIndicator);
    });
  }
  // Without an indicator: only for columns that are never NULL.
  void Short(int nColumn, SQLSMALLINT &nValue, uint32_t nPlace, const char16_t *pszCallText) {
    Bind(nPlace, pszCallText, [&] {
      return OdbcBindCol(m_hStmt, static_cast<SQLUSMALLINT>(nColumn), SQL_C_SSHORT, &nValue, 0, nullptr);
    });
  }
  // With an indicator: a NULL value reaches it instead of failing the row.
  void Short(int nColumn, SQLSMALLINT &nValue, SQLLEN &nIndicator, uint32_t nPlace, const char16_t *pszCallText) {
    Bind(nPlace, pszCallText, [&] {
      return OdbcBindCol(m_hStmt, static_cast<SQLUSMALLINT>(nColumn), SQL_C_SSHORT, &nValue, sizeof nValue,
                         &nIndicator);
    });
  }
  void Long(int nColumn, SQLINTEGER &nValue, SQLLEN &nIndicator, uint32_t nPlace, const char16_t *pszCallText) {
    Bind(nPlace, pszCallText, [&] {
      return OdbcBindCol(m_hStmt, static_cast<SQLUSMALLINT>(nColumn), SQL_C_SLONG, &nValue, 0, &nIndicator);
    });
  }
  bool bOk() const { return m_bOk; }

 private:
  template <class Call>
  void Bind(uint32_t nPlace, const char16_t *pszCallText, Call &&call) {
    const IEPlace place{m_nUnit, nPlace};
    const int32_t nReturn = nGuardOdbcCall(m_pStatus, m_pCnx, place, pszCallText, call);
    if (bOdbcCallFaulted(nReturn)) {
      m_bOk = false;
      return;
    }
    if (nReturn == SQL_SUCCESS) return;
    if (m_bOk) ReportOdbc(m_pStatus, SQL_HANDLE_STMT, m_hStmt, nReturn, place, m_pCnx);
    if (nReturn != SQL_SUCCESS_WITH_INFO) m_bOk = false;
  }
  CErrorStatus *m_pStatus;
  CCnxSQLServer *m_pCnx;
  OdbcHandle m_hStmt;
  uint32_t m_nUnit;
  bool m_bOk = true;
};

// SQLFetch retried while the driver is still at it; a fault reported at the
// fault place.
inline int32_t nFetchCall(CErrorStatus *pStatus, CCnxSQLServer *pCnx, OdbcHandle hStmt, IEPlace fault,
                          const char16_t *pszCallText = u"SQLFetch(hStmt)") {
  int32_t nReturn;
  do {
    nReturn = nGuardOdbcCall(pStatus, pCnx, fault, pszCallText, [&] { return OdbcFetch(hStmt); });
  } while (nReturn == SQL_STILL_EXECUTING);
  return nReturn;
}

// What a fetch's answer means for the row: 1 a row, 0 the end, -1 a failure
// (a fault already reported; an error or a cut text reported with the
// statement's records at the failure place).
inline int nFetchAnswer(CErrorStatus *pStatus, CCnxSQLServer *pCnx, OdbcHandle hStmt, int32_t nReturn, bool bCut,
                        IEPlace failure) {
  if (bOdbcCallFaulted(nReturn)) return -1;
  if (nReturn == SQL_NO_DATA) return 0;
  if (bCatalogSucceeded(nReturn) && !bCut) return 1;
  ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nReturn == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : nReturn, failure,
             pCnx);
  return -1;
}

// The next row of a listing: 1 a row, 0 the end, -1 a failure (reported: a
// driver fault by the guard, an error or a cut name with the statement's
// records at the place).
inline int nFetchRow(CErrorStatus *pStatus, CCnxSQLServer *pCnx, OdbcHandle hStmt, uint32_t nPlace,
                     std::initializer_list<const SBoundText *> texts) {
  const IEPlace place{kCnxSQLServerUnit, nPlace};
  const int32_t nReturn = nFetchCall(pStatus, pCnx, hStmt, place);
  bool bCut = false;
  for (const SBoundText *p : texts) bCut = bCut || p->bCut();
  return nFetchAnswer(pStatus, pCnx, hStmt, nReturn, bCut, place);
}

// The same with separate failure and fault places and the fault's call text,
// over any bound texts.
template <class... Texts>
int nFetchRowAt(CErrorStatus *pStatus, CCnxSQLServer *pCnx, OdbcHandle hStmt, IEPlace failure, IEPlace fault,
                const char16_t *pszCallText, const Texts &...texts) {
  const int32_t nReturn = nFetchCall(pStatus, pCnx, hStmt, fault, pszCallText);
  return nFetchAnswer(pStatus, pCnx, hStmt, nReturn, (false || ... || texts.bCut()), failure);
}

}  // namespace rurir
