// The SQL-function object: host operations under the module lock, the
// statement runs the module makes through it, and the INFORMATION_SCHEMA
// listings.
#include "host/SQLFunctions.h"

#include <atomic>
#include <memory>
#include <new>

#include "abi/HostCnxDesc.h"
#include "foundation/DualText.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HostBoundary.h"
#include "foundation/RefPtr.h"
#include "foundation/SharedString.h"
#include "foundation/StringList.h"
#include "foundation/TextBuilder.h"
#include "host/CatalogText.h"
#include "host/Driver.h"
#include "host/KeptErrorStatus.h"
#include "platform/ModuleLock.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlaccess/TableDesc.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

using platform::CModuleLockGuard;
using StatusPtr = std::unique_ptr<CErrorStatus>;
using StatementPtr = RefPtr<CStatementSQL>;

// A description held by the module's count (what a load answers).
struct InternalRefTraits {
  static void AddRef(CTableDesc *p) { p->AddRefInternal(); }
  static void Release(CTableDesc *p) { p->nReleaseInternal(); }
};
using LoadedDescPtr = RefPtr<CTableDesc, InternalRefTraits>;

// Numbered connections of the process; the first one made gets 1.
std::atomic<int32_t> gnNumberedCnxCounter{0};

// The text of a host value, or empty.
CTString TextOf(const CTypedValue &value) {
  CSharedString text;
  if (value.nGetText(text) != 0) return CTString();
  return CTString(text.pszGet());
}

}  // namespace

CSQLFunctions::CSQLFunctions(CDriver *pDriver) : m_pDriver(pDriver) {}

CSQLFunctions::~CSQLFunctions() = default;  // the map releases every statement

// ---- Counts ---------------------------------------------------------------------------

void CSQLFunctions::AddRef() {
  CModuleLockGuard lock;
  ++m_nHostRefs;
}

int32_t CSQLFunctions::nRelease() { return nDropReference(m_nHostRefs); }

int32_t CSQLFunctions::nReleaseInternal() { return nDropReference(m_nInternalRefs); }

// Serves both counts, and the object goes only when both are 0. With one host and one internal
// reference, nRelease answers 0 but the object stays; the nReleaseInternal that follows deletes
// it. A release with its count already at 0 changes nothing, so it cannot delete a second time.
int32_t CSQLFunctions::nDropReference(int32_t &nCount) {
  CModuleLockGuard lock;
  if (nCount <= 0) return 0;
  // Copied before the possible deletion, since nCount refers to a member of this object.
  const int32_t nLeft = --nCount;
  if (m_nHostRefs == 0 && m_nInternalRefs == 0) DeleteThis();
  return nLeft;
}

void CSQLFunctions::DeleteThis() {
  // nDropReference already holds the lock here, so the module lock has to be re-entrant for the
  // same thread.
  CModuleLockGuard lock;
  delete this;
}

// ---- Connections ------------------------------------------------------------------------

CCnx *CSQLFunctions::pNewNumberedCnx(abi::IHostCnxDesc *pDesc) {
  CModuleLockGuard lock;
  CCnxKey key;
  key.BuildFrom(pDesc);
  // The counter makes each key different, such as ;SQLConnecte1 and then ;SQLConnecte2. Two
  // connections made from the same description therefore get separate registry entries.
  const CTString sSuffix(kFormatted, u";SQLConnecte%d", static_cast<int>(++gnNumberedCnxCounter));
  key.SetField(CCnxKey::kSuffix, sSuffix);
  CTString sName;
  // Formatted after the suffix is set, so the connection's name carries it too.
  key.FormatText(sName);
  RefPtr<CCnx> cnx(m_pDriver->pNewCnx(sName.pszGet(), pDesc));
  // A missing connection and a refused insertion both leave by exception, so callers need no null
  // test.
  if (!cnx || !m_pDriver->GetCnxRegistry().bInsert(key, cnx.get())) throw std::bad_alloc();
  return cnx.get();  // the registry's reference stays
}

CCnx *CSQLFunctions::pFindCnx(int32_t nNumber) {
  CModuleLockGuard lock;
  return m_pDriver->pFindCnxByNumber(nNumber);
}

int32_t CSQLFunctions::bSQLConnect(int32_t *pnNumber, abi::IHostCnxDesc *pDesc, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    // Cleared before the first step that can fail; the number is written again only after the
    // connection has succeeded.
    if (pnNumber) *pnNumber = 0;
    StatusPtr status(m_pDriver->pNewErrorStatus());
    // Held while it connects: the statements of the set-up give their
    // references back through the driver, which would close a connection
    // only the registry holds.
    const RefPtr<CCnx> cnx(pNewNumberedCnx(pDesc));
    cnx->SetHostOption(true);
    // The host's number is the connection's own instance number, not the counter used in the
    // registry key.
    const int32_t nInstance = cnx->nGetInstance();
    if (!m_pDriver->bConnectCnx(cnx.get(), status.get())) {
      HandOverErrorStatus(*status, ppCell);
      return 0;
    }
    if (pnNumber) *pnNumber = nInstance;
    return 1;
  });
}

// Answers 1 whatever the number, as the result of the closing is not looked at.
int32_t CSQLFunctions::bSQLDisconnect(int32_t nNumber, intptr_t) {
  return GuardExport<int32_t>(1, [&]() -> int32_t {
    CModuleLockGuard lock;
    m_pDriver->CloseCnxByNumber(nNumber);
    return 1;
  });
}

// ---- Listings through a numbered connection ------------------------------------------------

int32_t CSQLFunctions::bListTablesOfCnx(CTypedValue *pList, int32_t nNumber, const char16_t *pszFilter,
                                        int32_t nFlags, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(m_pDriver->pNewErrorStatus());
    CCnxLookupRef cnx(*m_pDriver, pFindCnx(nNumber));
    // An unknown number hands over the empty status, as every operation by number.
    const bool bOk = cnx && bListTables(pList, cnx.get(), pszFilter, nFlags, status.get()) != 0;
    cnx.reset();
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

// The lookup, the lock and the error hand-over come from nRunOnCnx; only the listing itself is
// given here.
int32_t CSQLFunctions::bListColumnsOfCnx(CTypedValue *pList, int32_t nNumber, const char16_t *pszTable,
                                         int32_t nOptions, abi::IHostErrorStatus **ppCell) {
  return nRunOnCnx(nNumber, ppCell, [&](CCnx &c, CErrorStatus *pStatus) {
    return bListColumns(pList, &c, pszTable, nOptions, pStatus) != 0;
  });
}

CTableDesc *CSQLFunctions::pGetQueryDesc(intptr_t, int32_t nQuery, intptr_t, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<CTableDesc *>(nullptr, ppCell, [&]() -> CTableDesc * {
    CModuleLockGuard lock;
    StatusPtr status(m_pDriver->pNewErrorStatus());
    StatementPtr statement = StatementPtr::Adopt(pFindQuery(nQuery));
    CTableDesc *pDesc = nullptr;
    if (statement) {
      pDesc = m_pDriver->pNewTableDesc(statement->pGetCnx());
      if (pDesc == nullptr) {
        CErrorStatus::AddOutOfMemory(status.get());
      } else {
        // The internal reference holds the new description while it is being built. On failure,
        // giving it back is all the cleaning up that is needed.
        pDesc->AddRefInternal();
        // The first column is asked for before the build, so a result that cannot give one yields
        // no description and the error goes to the host.
        if (statement->pGetColumn(0, status.get()) && pDesc->bBuildFromResult(statement->GetColumns(), status.get())) {
          // The host's reference is taken before the internal one is dropped, so the description
          // is held by at least one count throughout.
          pDesc->AddRef();
          pDesc->nReleaseInternal();
        } else {
          pDesc->nReleaseInternal();
          pDesc = nullptr;
        }
      }
    }
    if (pDesc == nullptr) HandOverErrorStatus(*status, ppCell);
    return pDesc;
  });
}

CTableDesc *CSQLFunctions::pGetTableDescOfCnx(int32_t nNumber, const char16_t *pszTable, intptr_t,
                                              abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<CTableDesc *>(nullptr, ppCell, [&]() -> CTableDesc * {
    CModuleLockGuard lock;
    CCnxLookupRef cnx(*m_pDriver, pFindCnx(nNumber));
    if (!cnx) return nullptr;
    StatusPtr status(m_pDriver->pNewErrorStatus());
    CTableDesc *pDesc = m_pDriver->pLoadTableDesc(pszTable, cnx.get(), status.get());
    if (pDesc) {
      // The host's reference replaces the load's.
      pDesc->AddRef();
      pDesc->nReleaseInternal();
    }
    cnx.reset();
    if (!pDesc) HandOverErrorStatus(*status, ppCell);
    return pDesc;
  });
}

// The list is an empty text and the answer is 1; the other arguments are not read.
int32_t CSQLFunctions::bGetSqlTypeList(CTypedValue *pList, int32_t, intptr_t, intptr_t) {
  return GuardExport<int32_t>(0, [&]() -> int32_t {
    CModuleLockGuard lock;
    if (pList) pList->SetText(u"");
    return 1;
  });
}

// ---- Statements ---------------------------------------------------------------------------

bool CSQLFunctions::pRunStatement(CErrorStatus *pStatus, CStatementSQL **ppStatement, CCnx *pCnx,
                                  const char16_t *pszSql, const abi::HostParameterList *pParameters,
                                  int32_t nOptions) {
  *ppStatement = nullptr;
  // Two answers come back: the return value says whether the run succeeded, and *ppStatement is
  // set only when there is a result set to read. A successful UPDATE thus answers true with a null
  // statement, so callers have to test both. After a failure the statement is null.
  StatementPtr statement(pNewStatement(pCnx, pStatus));
  if (!statement) return false;
  // A batch may lead with results without columns (row counts, SET): its
  // answer is the first result set.
  const bool bOk = statement->bExecuteWithValues(pszSql, pParameters, nOptions, pStatus) &&
                   statement->bSkipToResultWithColumns(IEPlace{kSQLFunctionsUnit, kPlaceNextResult}, pStatus);
  // The reference passes to the caller, who has to adopt or release it. In the other cases the
  // local pointer gives it back on return.
  if (bOk && statement->nGetColumnCount() > 0) *ppStatement = statement.release();
  return bOk;
}

intptr_t CSQLFunctions::pExecuteSql(int32_t *pnQuery, int32_t nNumber, const char16_t *pszSql,
                                    const abi::HostParameterList *pParameters, int32_t nOptions,
                                    abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<intptr_t>(0, ppCell, [&]() -> intptr_t {
    CModuleLockGuard lock;
    // Stays 0 when the SQL ran but has no columns: an answer of 1 with query 0 means success with
    // nothing to fetch or free.
    if (pnQuery) *pnQuery = 0;
    StatusPtr status(m_pDriver->pNewErrorStatus());
    CCnxLookupRef cnx(*m_pDriver, pFindCnx(nNumber));
    if (!cnx) {
      HandOverErrorStatus(*status, ppCell);
      return 0;
    }
    CStatementSQL *pStatement = nullptr;
    const bool bOk = pRunStatement(status.get(), &pStatement, cnx.get(), pszSql, pParameters, nOptions);
    if (pStatement) {
      StatementPtr statement = StatementPtr::Adopt(pStatement);  // the run's reference
      // The query number given to the host is the statement's instance number, which is also its
      // key in m_queries.
      const int32_t nQuery = statement->nGetInstance();
      // This second reference belongs to the map and keeps the statement alive between host calls
      // until bFreeQuery removes it.
      statement->AddRef();
      if (!m_queries.bInsert(static_cast<uintptr_t>(nQuery), statement.get())) {
        // Gives back the reference meant for the map; the run's own is dropped as the exception
        // leaves the block.
        statement->nRelease();
        throw std::bad_alloc();
      }
      if (pnQuery) *pnQuery = nQuery;
    }
    cnx.reset();
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

// Answers with a reference added, which callers take over with Adopt. The last query found is kept
// aside so that repeated calls on it, such as a fetch followed by its column reads, skip the map.
// The module lock has to be held, as the kept pair is changed without any other protection.
inline CStatementSQL *CSQLFunctions::pFindQuery(int32_t nQuery) {
  // No query is numbered 0, and m_pLastQuery is null while m_nLastQuery is.
  if (nQuery == m_nLastQuery && m_pLastQuery) {
    m_pLastQuery->AddRef();
    return m_pLastQuery;
  }
  return pFindQueryInMap(nQuery);
}

CStatementSQL *CSQLFunctions::pFindQueryInMap(int32_t nQuery) {
  if (nQuery == 0) return nullptr;
  CRefObject *pValue = nullptr;
  // A miss leaves the kept pair alone, so the query found before it is still answered quickly.
  if (!m_queries.bFind(static_cast<uintptr_t>(nQuery), &pValue) || pValue == nullptr) return nullptr;
  auto *pStatement = static_cast<CStatementSQL *>(pValue);
  m_nLastQuery = nQuery;
  // Kept without a reference of its own: it stays valid because the map holds one, and bFreeQuery
  // clears it before removing the entry.
  m_pLastQuery = pStatement;
  pStatement->AddRef();
  return pStatement;
}

int32_t CSQLFunctions::bFreeQuery(intptr_t, int32_t nQuery, intptr_t, intptr_t) {
  return GuardExport<int32_t>(1, [&]() -> int32_t {
    CModuleLockGuard lock;
    // Forgotten before the removal, because the map's reference may be the last one and
    // m_pLastQuery would then point to a destroyed statement.
    if (nQuery == m_nLastQuery) {
      m_nLastQuery = 0;
      m_pLastQuery = nullptr;
    }
    // Whether the number was in the map is not looked at: freeing a query twice answers 1 both
    // times.
    m_queries.bRemove(static_cast<uintptr_t>(nQuery), nullptr);
    return 1;
  });
}

int32_t CSQLFunctions::nGetQueryColumnCount(int32_t *pnCount, intptr_t, int32_t nQuery, intptr_t, intptr_t) {
  return GuardExport<int32_t>(1, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatementPtr statement = StatementPtr::Adopt(pFindQuery(nQuery));
    // An unknown query reports 0 columns, and the answer is 1 as for a known one.
    if (pnCount) *pnCount = statement ? static_cast<int32_t>(statement->nGetColumnCount()) : 0;
    return 1;
  });
}

// Common frame of the operations on a query: lock, status, lookup, then op. The operation answers
// a negative value for an error, which becomes 0 with the status handed to the host; 0 and
// positive values go back unchanged. This lets an operation answer 0 as a plain result without
// raising an error.
template <class Op>
int32_t CSQLFunctions::nRunQueryOp(int32_t nQuery, abi::IHostErrorStatus **ppCell, Op &&op) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    // The status comes from the pair of members kept for queries, where the operations on
    // connections ask the driver for a new one on each call.
    return RunWithKeptErrorStatus(m_pQueryStatus, m_bQueryStatusHeld, *m_pDriver, [&](CErrorStatus &status) {
      CStatementSQL *pStatement = pFindQuery(nQuery);
      // An unknown query also answers 0, with the status handed over as it was received.
      if (!pStatement) {
        HandOverErrorStatus(status, ppCell);
        return int32_t(0);
      }
      // Takes over the reference added by pFindQuery, so the statement is held while op works on
      // it.
      StatementPtr statement = StatementPtr::Adopt(pStatement);
      const int32_t nAnswer = op(*statement, &status);
      if (nAnswer < 0) {
        HandOverErrorStatus(status, ppCell);
        return int32_t(0);
      }
      return nAnswer;
    });
  });
}

int32_t CSQLFunctions::bGetQueryColumnName(CTypedValue *pValue, intptr_t, int32_t nQuery, int32_t nColumn, intptr_t,
                                           abi::IHostErrorStatus **ppCell) {
  return nRunQueryOp(nQuery, ppCell, [&](CStatementSQL &s, CErrorStatus *pStatus) {
    // The host numbers columns from 1 and the statement from 0: the host's column 1 is read as 0.
    // The text and binary reads below shift the number in the same way.
    return s.bGetColumnName(*pValue, nColumn - 1, 0, pStatus) ? 1 : -1;
  });
}

int32_t CSQLFunctions::bFetchQuery(intptr_t, int32_t nQuery, int32_t nOption, abi::IHostErrorStatus **ppCell) {
  return nRunQueryOp(nQuery, ppCell, [&](CStatementSQL &s, CErrorStatus *pStatus) {
    // Three outcomes share two answers: a row gives 1, the end gives 0, and an error gives 0 with
    // the status handed over. Without -1 here an error would look like the end of the rows.
    if (!s.bFetch(nOption, pStatus)) return -1;
    return s.bAtEnd() ? 0 : 1;
  });
}

int32_t CSQLFunctions::bGetQueryRowText(CTypedValue *pValue, intptr_t, int32_t nQuery, intptr_t nValue4,
                                        intptr_t nValue5, intptr_t nValue6, abi::IHostErrorStatus **ppCell) {
  return nRunQueryOp(nQuery, ppCell, [&](CStatementSQL &s, CErrorStatus *pStatus) {
    // The fourth value carries a text pointer as an integer; bAppendQueryRows passes a tab in the
    // same position.
    return s.bGetRowText(*pValue, reinterpret_cast<const char16_t *>(nValue4), static_cast<int>(nValue5),
                         static_cast<int32_t>(nValue6), pStatus)
               ? 1
               : -1;
  });
}

int32_t CSQLFunctions::bGetQueryColumnText(CTypedValue *pValue, intptr_t, int32_t nQuery, int32_t nColumn,
                                           int32_t nOption, abi::IHostErrorStatus **ppCell) {
  return nRunQueryOp(nQuery, ppCell, [&](CStatementSQL &s, CErrorStatus *pStatus) {
    return s.bGetColumnText(*pValue, nColumn - 1, nOption, pStatus) ? 1 : -1;
  });
}

int32_t CSQLFunctions::bGetQueryColumnBinary(CTypedValue *pValue, intptr_t, int32_t nQuery, int32_t nColumn,
                                             int32_t nOption, abi::IHostErrorStatus **ppCell) {
  return nRunQueryOp(nQuery, ppCell, [&](CStatementSQL &s, CErrorStatus *pStatus) {
    return s.bGetColumnBinary(*pValue, nColumn - 1, nOption, pStatus) ? 1 : -1;
  });
}

// ---- Transactions and locks --------------------------------------------------------------

template <class Op>
int32_t CSQLFunctions::nRunOnCnx(int32_t nNumber, abi::IHostErrorStatus **ppCell, Op &&op) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(m_pDriver->pNewErrorStatus());
    CCnxLookupRef cnx(*m_pDriver, pFindCnx(nNumber));
    bool bOk = false;
    if (cnx) {
      bOk = op(*cnx, status.get());
      cnx.reset();
    }
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

int32_t CSQLFunctions::bTransactionBegin(intptr_t, int32_t nNumber, intptr_t, abi::IHostErrorStatus **ppCell) {
  return nRunOnCnx(nNumber, ppCell, [](CCnx &c, CErrorStatus *pStatus) {
    // Begin, commit and rollback all pass the same transaction name, so they have to be changed
    // together.
    return c.bBeginTransaction(pStatus, kSqlTransactionName);
  });
}

int32_t CSQLFunctions::bTransactionCommit(int32_t nNumber, intptr_t, intptr_t, abi::IHostErrorStatus **ppCell) {
  return nRunOnCnx(nNumber, ppCell, [](CCnx &c, CErrorStatus *pStatus) {
    return c.bCommitTransaction(pStatus, kSqlTransactionName);
  });
}

int32_t CSQLFunctions::bTransactionRollback(int32_t nNumber, intptr_t, intptr_t, abi::IHostErrorStatus **ppCell) {
  return nRunOnCnx(nNumber, ppCell, [](CCnx &c, CErrorStatus *pStatus) {
    return c.bRollbackTransaction(pStatus, kSqlTransactionName);
  });
}

// Like nRunOnCnx, but the operation also needs an open transaction: a row or table lock is
// normally held until its transaction ends, so without one it would protect nothing afterwards.
// The caller gives its own place number, which tells in the error which kind of lock was refused.
template <class Op>
int32_t CSQLFunctions::nRunLock(int32_t nNumber, const char16_t *pszFile, uint32_t nPlace,
                                abi::IHostErrorStatus **ppCell, Op &&op) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(m_pDriver->pNewErrorStatus());
    CCnxLookupRef cnx(*m_pDriver, pFindCnx(nNumber));
    bool bOk = false;
    if (!cnx) {
      // Unknown: the empty status, as every operation by number.
    } else if (cnx->bInTransaction()) {
      bOk = op(*cnx, status.get());
    } else {
      CErrorStatus::AddErrorById(status.get(), 0, IEPlace{kSQLFunctionsUnit, nPlace}, cnx.get(), 29);
      // Only the table lock names a file. bLockRecords passes null here and its error carries no
      // file.
      if (pszFile) status->SetFileAndItem(pszFile, nullptr);
    }
    cnx.reset();
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

int32_t CSQLFunctions::bLockTable(int32_t nNumber, const char16_t *pszTable, int32_t nOption,
                                  abi::IHostErrorStatus **ppCell) {
  // A null table name becomes an empty text for the error only; the lock itself receives pszTable
  // unchanged.
  return nRunLock(nNumber, pszTable ? pszTable : u"", kPlaceLockTableWithoutTransaction, ppCell,
                  [&](CCnx &c, CErrorStatus *pStatus) { return bDoLockTable(pStatus, &c, pszTable, nOption) != 0; });
}

int32_t CSQLFunctions::bLockRecords(int32_t nNumber, const char16_t *pszSql, int32_t nOption,
                                    abi::IHostErrorStatus **ppCell) {
  return nRunLock(nNumber, nullptr, kPlaceLockRecordsWithoutTransaction, ppCell,
                  [&](CCnx &c, CErrorStatus *pStatus) { return bDoLockRecords(&c, pszSql, nOption, pStatus) != 0; });
}

int32_t CSQLFunctions::bDoLockTable(CErrorStatus *pStatus, CCnx *pCnx, const char16_t *pszTable, int32_t) {
  // The connection is opened first and the lock is tried only if that succeeds; either failure
  // leaves its error in pStatus. The option value is not used.
  return pCnx->bOpen(pStatus) && pCnx->bLockTable(pStatus, pszTable) ? 1 : 0;
}

int32_t CSQLFunctions::bDoLockRecords(CCnx *pCnx, const char16_t *pszSql, int32_t, CErrorStatus *pStatus) {
  // The row lock of a dialect with table hints (FOR UPDATE is a cursor's).
  return pCnx->bOpen(pStatus) && pCnx->bLockQueryRows(pStatus, pszSql) ? 1 : 0;
}

int32_t CSQLFunctions::bSetOptionPair(int32_t nValue1, int32_t nValue2) {
  return m_pDriver->bSetOptionPair(nValue1, nValue2);
}

// ---- INFORMATION_SCHEMA listings -----------------------------------------------------------

void CSQLFunctions::BuildTableTypeFilter(CTextBuilder *pOut, const char16_t *pszFilter, int32_t nFlags) {
  // The qualifier is needed: inside the class the bare name finds this member, which takes a
  // pointer, and hides the free function.
  rurir::BuildTableTypeFilter(*pOut, pszFilter, nFlags);
}

int32_t CSQLFunctions::bListTables(CTypedValue *pList, CCnx *pCnx, const char16_t *pszFilter, int32_t nFlags,
                                   CErrorStatus *pStatus) {
  // With no table type asked for, the answer is an empty list and success, and no query is sent.
  if ((nFlags & kListTableTypes) == 0) {
    pList->SetText(u"");
    return 1;
  }
  CTextBuilder filter;
  BuildTableTypeFilter(&filter, pszFilter, nFlags);
  // The result is kept rather than returned at once, so that a list cut short by an error is still
  // sorted below.
  const bool bOk = bQueryTableList(pList, pCnx, filter.pszGet(), nFlags, pStatus) != 0;
  if (nFlags & kListSorted) {
    // The sorted text is built apart and then put in place of the list. This comes on top of the
    // query's own order by schema and name.
    CTString sSorted;
    SortLines(sSorted, TextOf(*pList));
    pList->SetText(sSorted);
  }
  return bOk ? 1 : 0;
}

int32_t CSQLFunctions::bQueryTableList(CTypedValue *pList, CCnx *pCnx, const char16_t *pszFilter, int32_t nFlags,
                                       CErrorStatus *pStatus) {
  CTString sSql(u"SELECT TABLE_NAME, TABLE_SCHEMA, TABLE_TYPE FROM INFORMATION_SCHEMA.TABLES WHERE ");
  // The filter follows WHERE directly, so it has to be a complete condition. bListTables comes
  // here only when at least one table type is asked for.
  sSql.Append(pszFilter);
  sSql.Append(u" ORDER BY TABLE_SCHEMA, TABLE_NAME");
  CStatementSQL *pStatement = nullptr;
  const bool bRan = pRunStatement(pStatus, &pStatement, pCnx, sSql, nullptr, 0);
  // Without a result set pList is not written, and the answer is that of the run.
  if (!pStatement) return bRan ? 1 : 0;
  StatementPtr statement = StatementPtr::Adopt(pStatement);
  CTextBuilder out;
  CTypedValue name, schema, type;
  bool bOk = true;
  for (;;) {
    // A failed fetch and the end of the rows both leave the loop, but only the failure clears bOk.
    if (!statement->bFetch(0, pStatus)) {
      bOk = false;
      break;
    }
    if (statement->bAtEnd()) break;
    // Columns are numbered from 0 in the order of the SELECT: name, schema, type. The output uses
    // another order, so a change to the SELECT has to be followed here.
    if (!statement->bGetColumnText(name, 0, 0, pStatus) || !statement->bGetColumnText(schema, 1, 0, pStatus)) {
      bOk = false;
      break;
    }
    // An empty builder marks the first line. This works because every line holds at least a point
    // or tabs, even when the names are empty.
    if (!out.bIsEmpty()) out.Append(u"\r\n");
    // For the table Orders of the schema dbo, the detailed line is Orders, tab, dbo, two tabs,
    // TABLE; the plain line is dbo.Orders.
    if (nFlags & kListDetailed) {
      if (!statement->bGetColumnText(type, 2, 0, pStatus)) {
        bOk = false;
        break;
      }
      const CTString sType = TextOf(type);
      out.AppendString(TextOf(name));
      out.Append(u"\t");
      out.AppendString(TextOf(schema));
      out.Append(u"\t\t");
      // Only BASE TABLE is renamed, whatever its case; other types, such as VIEW, are written as
      // the server gives them.
      out.Append(sType.bEqualNoCase(u"BASE TABLE") ? u"TABLE" : sType.pszGet());
    } else {
      out.AppendString(TextOf(schema));
      out.Append(u".");
      out.AppendString(TextOf(name));
    }
  }
  // Also done after an error, so the caller finds the lines completed before it.
  pList->SetText(out.pszGet());
  return bOk && bRan ? 1 : 0;
}

int32_t CSQLFunctions::bListColumns(CTypedValue *pList, CCnx *pCnx, const char16_t *pszTable, int32_t,
                                    CErrorStatus *pStatus) {
  // The load's reference, given back also when memory runs out below.
  const LoadedDescPtr desc = LoadedDescPtr::Adopt(m_pDriver->pLoadTableDesc(pszTable, pCnx, pStatus));
  if (!desc) {
    // A failed load gives a null value, which differs from the empty text of a description without
    // columns.
    pList->SetNull();
    return 0;
  }
  CTextBuilder out;
  for (int i = 0; i < desc->nGetItemCount(); ++i) {
    CColumnDesc *pItem = desc->pItemAt(i);
    // The list ends at the first composite key instead of skipping it, so a column placed after
    // one would not be listed. Because nothing is skipped, i > 0 is enough to know that a name
    // comes before.
    if (pItem == nullptr || pItem->bIsCompositeKey()) break;
    if (i > 0) out.Append(u"\r\n");
    out.Append(pItem->pszGetName());
  }
  pList->SetText(out.pszGet());
  return 1;
}

int32_t CSQLFunctions::bListRelations(CTypedValue *pList, CCnx *pCnx, const char16_t *pszTable,
                                      CTableDesc *pTableDesc, int32_t nOptions, CErrorStatus *pStatus) {
  // For other databases the answer is 1 and pList is left as it was.
  if (pCnx->eGetDbmsKind() != DBMS_MYSQL) return 1;
  // When a description is given, its table name is used and pszTable is ignored.
  const char16_t *pszName = pTableDesc ? pTableDesc->pszGetTableName() : pszTable;
  CTString sQuoted;
  if (!pCnx->QuoteIdentifier(pStatus, pszName, sQuoted)) return 0;
  CTString sSql(u"SHOW CREATE TABLE ");
  sSql.AppendString(sQuoted);
  CStatementSQL *pStatement = nullptr;
  pRunStatement(pStatus, &pStatement, pCnx, sSql, nullptr, 0);
  // The outcome is read from the statement alone: without a result set the answer is 1 and pList
  // is unchanged.
  if (!pStatement) return 1;
  StatementPtr statement = StatementPtr::Adopt(pStatement);
  if (!statement->bFetch(0, pStatus) || statement->bAtEnd()) return 1;
  const char16_t *pszColumn = statement->nGetColumnCount() >= 2 ? statement->pszGetColumnName(1, pStatus) : nullptr;
  CTypedValue text;
  // The second column is checked by name because MySQL answers the same command for a view with a
  // column called Create View, whose text has no foreign keys to parse.
  if (!pszColumn || !CTString(pszColumn).bEqualNoCase(u"Create Table") ||
      !statement->bGetColumnText(text, 1, 0, pStatus)) {
    return 1;
  }
  // Without a description the table's own is loaded by name.
  CTableDesc *pOwnDesc = pTableDesc;
  if (pOwnDesc == nullptr) {
    pOwnDesc = m_pDriver->pLoadTableDesc(pszName, pCnx, pStatus);
    if (pOwnDesc == nullptr) return 0;
  }
  CTextBuilder out;
  // The parser loads each referenced table through the first function and gives it back through
  // the second, which drops the load's internal reference. The null status means that a referenced
  // table that cannot be loaded adds no error to pStatus.
  ParseCreateTableForeignKeys(
      out, TextOf(text), pszName, pOwnDesc, nOptions,
      [&](const char16_t *pszReferenced) { return m_pDriver->pLoadTableDesc(pszReferenced, pCnx, nullptr); },
      [](CTableDesc *pDesc) { pDesc->nReleaseInternal(); });
  // Only a description loaded here is given back; the caller's own is left alone.
  if (pOwnDesc != pTableDesc) pOwnDesc->nReleaseInternal();
  pList->SetText(out.pszGet());
  return 1;
}

bool CSQLFunctions::bAppendQueryRows(CTextBuilder &out, CCnx *pCnx, const char16_t *pszSql, int32_t nFetchOption,
                                     const char16_t *pszRowSeparator, CErrorStatus *pStatus) {
  // The text starts afresh on each call, which lets bListSchemasAndTables use one builder for all
  // its schemas.
  out.Truncate(0);
  CStatementSQL *pStatement = nullptr;
  // A failed run answers false, while a run without a result set answers true with an empty text.
  if (!pRunStatement(pStatus, &pStatement, pCnx, pszSql, nullptr, 0)) return false;
  if (!pStatement) return true;
  StatementPtr statement = StatementPtr::Adopt(pStatement);
  CTypedValue row;
  // A flag is used rather than a test for an empty builder, because a first row may itself be an
  // empty text and still needs a separator after it.
  bool bFirst = true;
  for (;;) {
    // On this failure, as on that of the row text, the rows already added stay in the builder.
    if (!statement->bFetch(nFetchOption, pStatus)) return false;
    if (statement->bAtEnd()) return true;
    if (!statement->bGetRowText(row, u"\t", 0, 0, pStatus)) return false;
    if (!bFirst) out.Append(pszRowSeparator);
    bFirst = false;
    out.AppendString(TextOf(row));
  }
}

bool CSQLFunctions::bTableListSql(CTString &sOut, const char16_t *pszSchema, CCnx *pCnx, int32_t nFlags,
                                  CErrorStatus *pStatus) {
  CDualText literal(kDualTextWide, static_cast<int32_t>(pCnx->dwGetCodePageCnx()));
  const CTString sSchema(pszSchema);
  // The connection writes the schema name as a literal of its own dialect instead of the name
  // being pasted between quotes. The length is given in bytes, two for each UTF-16 unit: dbo gives
  // 6. On failure sOut has not been touched yet.
  if (!pCnx->bFormatTextLiteral(pStatus, literal, 110, sSchema.pszGet(), int64_t(sSchema.nGetLength()) * 2))
    return false;
  CTextBuilder filter;
  rurir::BuildTableTypeFilter(filter, nullptr, nFlags);
  sOut = u"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE ";
  // The parentheses keep the filter together: AND binds tighter than OR, so a filter holding an OR
  // would otherwise let tables of other schemas through. An empty filter is left out altogether,
  // as empty parentheses are not valid SQL.
  if (!filter.bIsEmpty()) {
    sOut.AppendChar(u'(');
    sOut.Append(filter.pszGet());
    sOut.Append(u") AND ");
  }
  sOut.Append(u"TABLE_SCHEMA = ");
  sOut.Append(literal.pszGetWide());
  sOut.Append(u" ORDER BY TABLE_NAME");
  return true;
}

int32_t CSQLFunctions::bBuildTableListSql(CStatementText *, const char16_t *, CCnx *, int32_t, CErrorStatus *) {
  // The listing builds its text with bTableListSql; no statement-text object
  // is made for it.
  return 0;
}

int32_t CSQLFunctions::bListSchemasAndTables(CTextBuilder *pOut, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus) {
  CTextBuilder &out = *pOut;
  // The schema names are joined by tabs. When no table type is asked for, this single line is
  // already the answer.
  if (!bAppendQueryRows(out, pCnx, u"SELECT SCHEMA_NAME FROM INFORMATION_SCHEMA.SCHEMATA ORDER BY SCHEMA_NAME", 0,
                        u"\t", pStatus)) {
    return 0;
  }
  if ((nFlags & kListTableTypes) == 0) return 1;
  CStringList schemas;
  // The names are copied into the list before the builder is emptied for the final text; the split
  // relies on the tab used as separator above.
  schemas.SplitString(CTString(out.pszGet()), u"\t");
  if (nFlags & kListSorted) schemas.SortNoCase();
  out.Truncate(0);
  CTextBuilder tables;
  for (int i = 0; i < schemas.nGetCount(); ++i) {
    const CTString &sSchema = schemas.GetAt(i);
    CTString sSql;
    // One query is sent for each schema. A failure stops the listing and leaves in pOut the lines
    // of the schemas already done.
    if (!bTableListSql(sSql, sSchema, pCnx, nFlags, pStatus)) return 0;
    if (!bAppendQueryRows(tables, pCnx, sSql, 0, u"\r\n", pStatus)) return 0;
    // The table names arrive separated by line ends and are joined by tabs instead, because a line
    // end separates schemas in the result. The schema dbo with tables A and B gives dbo, tab, A,
    // tab, B.
    tables.ReplaceAll(u"\r\n", 2, u"\t", 1, 0);
    if (i > 0) out.Append(u"\r\n");
    out.AppendString(sSchema);
    // Added even when the schema has no table, so such a line is the schema name followed by a
    // single tab.
    out.Append(u"\t");
    out.AppendBuilder(tables);
  }
  return 1;
}

bool CSQLFunctions::bListSchemasAndTablesText(CTypedValue *pList, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus) {
  CTextBuilder out;
  const bool bOk = bListSchemasAndTables(&out, pCnx, nFlags, pStatus) != 0;
  // Set on failure too, so pList may hold a partial listing when the answer is false.
  pList->SetText(out.pszGet());
  return bOk;
}

}  // namespace rurir
