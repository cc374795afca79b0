// The data file's queries: opening on a free SQL text, reads by name on the
// SQL tables (reusing a produced result, continuing past a block through the
// key-range filter), seeks by key value, filters by name, counts, the SELECT
// of a read with its row block, the free-query table, and the query form of
// the delete-all.
#include <new>

#include "foundation/ErrorStatus.h"
#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "foundation/XError.h"
#include "abi/HostQueryAbi.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/Filter.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementParam.h"
#include "values/ColumnValue.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// Query options.
constexpr uint32_t kOptionRaw = 0x4;
// With this bit bOpenQuery stops after bPrepare and keeps the table in m_pFreeQueryTable. A later
// open without it, on the same host query while its description says it is deferred, runs that
// prepared statement.
constexpr uint32_t kOptionPrepareOnly = 0x10;
// Makes the open pass kReadUncached to bRunText instead of 0.
constexpr uint32_t kOptionRunFlags = 0x80;
// Added by bSetupQuery rather than taken from the text's sender: for a query with a description it
// keeps bBuildSelectStatement from putting a row limit on the SELECT.
constexpr uint32_t kOptionJoin = 0x80000000u;
// 132 is 0x84, that is kOptionRunFlags (0x80) plus kOptionRaw (0x4): the internal text is sent as
// written and run with kReadUncached.
constexpr uint32_t kInternalOptions = 132;

// Read flags.
constexpr uint32_t kReadReuse = 0x2000;
// Lets bExecuteQuery go on with the current table when a result is pending and the table's alias
// matches the name read. It also makes bUsesResultHolder answer true.
constexpr uint32_t kReadKeepTable = 0x4000;
// Tested alone only while the connection's host option is on: a first or last read that neither
// reuses a result nor goes through the holder then turns the table's row cache off.
constexpr uint32_t kReadDropRowCache = 0x10000;
// The SELECT is built with a null key name, which also rules out the row block, and the table is
// named after m_sAlias instead of the name read.
constexpr uint32_t kReadNoKeyOrder = 0x20000;
// Keeps bRunQuery from switching the filter to its continuation tree at the end of a block. It is
// looked for both in the call's flags and in the table's last flags, so either one is enough.
constexpr uint32_t kReadNoContinuation = 0x40000;
// Gives up a pending result and its holder in bExecuteQuery. A table last read with this bit
// cannot be repositioned by key: bRepositionByKey raises an error for it.
constexpr uint32_t kReadForget = 0x100000;
// The sum of kReadForget (0x100000) and kReadDropRowCache (0x10000). A test with & is true when
// either of the two bits is set, so each one alone also counts as uncached.
constexpr uint32_t kReadUncached = 0x110000;

// The name a raw text's table carries while it runs. Once the result has rows to offer,
// bMakeResultCurrent gives the table the file's name, which is why RenameFreeQuery looks under
// both.
constexpr char16_t kFreeQueryName[] = u"__SQL";
constexpr char16_t kInternalName[] = u"$KVInternal";

// Places of our own (unit 239): the next-result step of a free SQL batch.
enum : uint32_t { kQueriesUnit = 239, kPlaceBatchRows = 1 };
// Places of our own (unit 250): a free SQL text counted without held rows.
enum : uint32_t { kQueriesCountUnit = 250, kPlaceFreeSqlCountWithoutRows = 1 };

// Errors of the queries (unit 3, the data file's).
enum : uint32_t {
  kPlaceFilterNoItem = 9,
  kPlaceFoundFlagNoTable = 17,
  kPlaceTableInfoNoTable = 18,
  kPlaceCodePageLoss = 26,
  kPlaceRepositionNoRow = 23,
  kPlaceCannotRerun = 27,
  kPlaceRepositionNoRerun = 28,
};
enum : int32_t {
  kErrorNoTableOfName = 5,
  kErrorFilterNoItem = 17,
  kErrorCodePageLoss = 77,
  kErrorCannotRerun = 82,
  kErrorRepositionNoRerun = 83,
  kMessageNoTableOfName = 25017,
  kMessageFilterNoItem = 28544,
  kMessageCodePageLoss = 25873,
  kMessageCannotRerun = 25880,
};

// Null counts as the empty string, so null and "" are the same name, and letter case is ignored.
bool bSameName(const char16_t *pszA, const char16_t *pszB) {
  return CTString(pszA ? pszA : u"").bEqualNoCase(pszB ? pszB : u"");
}

// These two moves may start a read from scratch, with the condition reset and the SELECT run. The
// other moves go on from where the table stands.
bool bIsFirstOrLast(int32_t nMove) { return nMove == kMoveFirst || nMove == kMoveLast; }

// Whether the dialect renders a row offset for a row limit.
bool bRendersRowOffset(const CCnx *pCnx) {
  // On a false answer bBuildSelectStatement leaves the offset at -1 and the caller's move count as
  // it was, so the whole distance is left to bMoveTo.
  if (!pCnx) return false;
  const int32_t nDialect = pCnx->eGetDbmsKind();
  return nDialect == DBMS_MYSQL || nDialect == DBMS_KIND6;
}

// The search runs on an upper-case copy, so "a left join b" matches as well. The blanks on both
// sides are part of the match, which keeps names such as JOINED from counting.
bool bHasUpperJoin(const char16_t *psz) {
  if (!psz) return false;
  CTString sUpper(psz);
  sUpper.MakeUpper();
  return sUpper.nFind(u" JOIN ") >= 0;
}

}  // namespace

// ---- Setting up and opening ----

bool CDataFile::bSetupQuery(const char16_t *pszName, abi::IHostQuery *pQuery, const char16_t *pszSql,
                            uint32_t nOptions, CErrorStatus *pStatus) {
  // All that an earlier query left behind goes first, so a failure further down leaves no record,
  // description or active filter of the old query in place. m_pQueryDesc is spared here because it
  // may be kept below.
  m_bQuery = 1;
  ResetState();
  m_pActiveFilter.reset();
  if (m_pRegistry1) m_pRegistry1->Clear();
  if (m_pRegistry2) m_pRegistry2->Clear();
  m_pRecord.reset();
  m_pResultDesc.reset();
  m_pQueryDescCopy.reset();
  m_pDesc.reset();
  // Free SQL has no host query: it is sent as written.
  if (!pQuery) nOptions |= kOptionRaw;
  // A text sent as written must reach the server whole: an 8-bit code page
  // would turn what it cannot carry into other characters.
  const int32_t nCodePage = m_pCnx ? m_pCnx->nGetStorageCodePage() : kCodePageUtf16;
  // Only raw texts are checked. Without a connection the code page is taken as UTF-16, which
  // passes without a test, like UTF-8.
  if ((nOptions & kOptionRaw) && nCodePage != kCodePageUtf8 && nCodePage != kCodePageUtf16 &&
      !bCanConvertToCodePage(pszSql, nCodePage)) {
    // Building the message allocates strings, so reporting the error can itself run out of memory.
    // The status then gets the out-of-memory error instead, and the set-up fails either way.
    try {
      const CTString sCodePage(kFormatted, u"%d", static_cast<int>(nCodePage));
      const char16_t *pszCnxValue = m_pCnx && m_pCnx->pGetHostDesc() ? m_pCnx->pszGetHostDatabase() : u"";
      RaiseFileError(pStatus, 0, IEPlace{kDataFileUnit, kPlaceCodePageLoss}, m_pCnx.get(), kErrorCodePageLoss,
                     CMessageArgs(pszName ? pszName : u"", sCodePage.pszGet(), pszCnxValue ? pszCnxValue : u""),
                     pszName);
      if (pStatus) pStatus->AppendDebugInfo(pszSql ? pszSql : u"");
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
    }
    return false;
  }
  // Free SQL is recognised later by the raw bit together with a null m_pQueryDesc, so a
  // description of an earlier query must not survive here. For a host query the description is
  // rebuilt only when it wraps another object.
  if (!pQuery) {
    m_pQueryDesc.reset();
  } else if (!m_pQueryDesc || m_pQueryDesc->pGetHostQuery() != pQuery) {
    m_pQueryDesc.reset(CQueryDesc::pCreate(pQuery, nullptr, false));
    if (!m_pQueryDesc) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
  }
  // The stored options differ from those passed in: the raw bit is added when there is no host
  // query, the join bit when a text that is not raw contains a join. Later tests must read
  // m_nQueryOptions, not the caller's value.
  m_nQueryOptions = nOptions;
  if (!(nOptions & kOptionRaw) && bHasUpperJoin(pszSql)) m_nQueryOptions |= kOptionJoin;
  // Releasing the held table makes pGetFreeQueryTable fall back to the table named "__SQL", so the
  // new text does not run on the table of the previous query.
  m_pFreeQueryTable.reset();
  return true;
}

// Takes the items from the host query, not from a result, then runs a first read under an alias.
// With a read description the alias is its name and the table is kept; without one it is the
// file's name and the read has no key order.
bool CDataFile::bRunFileQueryRead(abi::IHostReadDesc *pReadDesc, CTString &sResultName, CErrorStatus *pStatus) {
  if (!m_pDesc->bBuildFromHostQuery(*m_pQueryDesc, pStatus) || !bEnsureRecord(0, pStatus)) return false;
  uint32_t nFlags;
  try {
    if (pReadDesc) {
      m_bResultTable = 1;
      nFlags = pReadDesc->nGetFlags() | kReadKeepTable;
      m_sAlias.Set(pReadDesc->pszGetName());
    } else {
      nFlags = kReadNoKeyOrder;
      m_sAlias.Set(pszGetFileName());
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  m_bOpen = 1;
  // The name is handed on from a copy, so a change to m_sAlias during the read cannot alter it,
  // and the same copy becomes the result name.
  const CTString sAlias(m_sAlias.pszGet());
  if (!bExecuteQuery(sAlias.pszGet(), kMoveFirst, 0, 0, 0, nFlags, pStatus)) return false;
  sResultName = sAlias;
  // Must follow the read, since bExecuteQuery clears this flag. Set now, it lets the next
  // bExecuteQuery take over the rows just produced instead of running the SELECT again.
  m_bPendingResult = 1;
  return true;
}

// Opens in one of three ways: it runs a statement prepared by an earlier open, reads a SELECT
// through bRunFileQueryRead, or builds a statement text and runs or prepares it on a table. A
// statement without result columns still succeeds, with *pbFound left at 0.
bool CDataFile::bOpenQuery(int32_t *pbFound, int64_t *pnRows, const char16_t *pszName, uint32_t nOptions,
                           const char16_t *pszSql, abi::IHostQuery *pQuery, abi::IHostReadDesc *pReadDesc,
                           CErrorStatus *pStatus) {
  if (pbFound) *pbFound = 0;
  if (pnRows) *pnRows = 0;
  if (!m_pCnx) return false;
  // Has to be worked out before bSetupQuery, which releases m_pFreeQueryTable and with it the
  // prepared statement this branch needs.
  const bool bDeferred = !(nOptions & kOptionPrepareOnly) && pQuery && m_pQueryDesc &&
                         m_pQueryDesc->pGetHostQuery() == pQuery && m_pQueryDesc->bIsDeferred() && m_pFreeQueryTable;
  if (!m_pCnx->bIsConnected() && !m_pCnx->bOpen(pStatus)) return false;
  if (bDeferred) {
    // The open that prepared the statement runs it now.
    const TableSQLPtr table = TableSQLPtr::Adopt(pGetFreeQueryTable());
    if (!table || !table->bExecutePrepared(0, true, 0, pStatus)) return false;
    if (pbFound) *pbFound = m_pDesc && m_pDesc->nGetItemCount() > 0 ? 1 : 0;
    // A result without items is a success that does not become current. When the caller passes no
    // pbFound, that test is skipped and the table is made current in either case.
    return (pbFound && !*pbFound) || bMakeResultCurrent(table.get(), pStatus);
  }
  if (!bSetupQuery(pszName, pQuery, pszSql, nOptions, pStatus)) return false;
  CDriverServices *pServices = pGetDriverServices();
  {
    TableDescPtr desc(pNewTableDesc());
    if (!desc) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    try {
      desc->SetName(pszName ? pszName : u"");
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    m_pDesc = desc;
    const bool bRaw = (m_nQueryOptions & kOptionRaw) != 0;
    // Free SQL has no description and gets kind 0 here. Its raw bit already keeps it off the
    // SELECT branch, and the text below is given kKindSelect for it.
    const int32_t nKind = m_pQueryDesc ? m_pQueryDesc->nGetQueryKind() : 0;
    if (!bRaw && (nKind == abi::kHostQuerySelect || nKind == abi::kHostQuerySelect2)) {
      // A SELECT the module builds itself: read by the table of its alias.
      CTString sResultName;
      if (!bRunFileQueryRead(pReadDesc, sResultName, pStatus)) return false;
      if (pbFound) *pbFound = m_pDesc->nGetItemCount() > 0 ? 1 : 0;
      return true;
    }
    StatementTextPtr text(pServices ? pServices->pNewStatementText(m_pCnx.get()) : nullptr);
    if (!text) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    bool bText;
    try {
      text->SetStatementKind(m_pQueryDesc ? nKind : kKindSelect);
      if (m_pQueryDesc) {
        // The answer marks the query as a call, which the text is then built as.
        bool bDescribeFailed = false;
        m_pQueryDesc->SetProcedureCall(bDescribeProcedureParams(text.get(), pStatus, bDescribeFailed));
        // The returned bool only says whether the query is a call, so false is a normal answer. A
        // failure comes back through the separate flag and ends the open.
        if (bDescribeFailed) return false;
        bText = text->bSetRawText(m_pQueryDesc.get(), nullptr, bRaw ? kRawModeOption : 0, nullptr, pStatus);
        // The open reads in no key order: a raw text's own order, which the
        // text left to the framework, is written back as it was.
        if (bText && bRaw && *text->pszGetHostOrderBy()) {
          text->AppendText(u" ");
          text->AppendText(text->pszGetHostOrderBy());
        }
      } else {
        text->AppendText(pszSql ? pszSql : u"");
        bText = true;
      }
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    if (!bText) return false;
    // Raw texts use the held table or "__SQL"; other statements use the table with the empty name.
    // Both calls hand over a reference, which the smart pointer adopts and releases.
    const TableSQLPtr table = TableSQLPtr::Adopt(bRaw ? pGetFreeQueryTable() : pGetOrAddTable(u""));
    if (!table) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    // Holding the table here has a second effect: bMakeResultCurrent then sets the name and alias
    // directly on it instead of going through bRenameTable.
    if (bRaw && pQuery && m_pQueryDesc->bKeepsResultsApart()) m_pFreeQueryTable.reset(table.get());
    bool bDone;
    // Preparing only attaches the text and calls bPrepare. There is no result to describe yet, so
    // bTakeResult is skipped further down and the caller's *pbFound stays 0.
    if (m_nQueryOptions & kOptionPrepareOnly) {
      table->SetStatementText(text.get());
      bDone = table->bPrepare(0, pStatus);
    } else {
      // The order matters: the text runs first, then results without columns are skipped, and only
      // after that are flagged items given back, and only for raw texts. The first step that fails
      // stops the chain.
      bDone = table->bRunText(text.get(), 0, (m_nQueryOptions & kOptionRunFlags) ? kReadUncached : 0, nullptr,
                              pStatus) &&
              bSkipToRows(table.get(), pStatus) && (!bRaw || table->bProcessFlaggedItems(pStatus));
    }
    if (bDone && !(m_nQueryOptions & kOptionPrepareOnly)) bDone = bTakeResult(pbFound, table.get(), pStatus);
    // A failed table is closed and taken out of the file, so that a later open or read by name
    // does not pick up its half-finished state. The local reference keeps it alive through both
    // calls.
    if (!bDone) {
      table->Close();
      ForgetTable(table.get());
      return false;
    }
    if (m_nQueryOptions & kOptionPrepareOnly) {
      // The held reference is what a later open finds when it computes bDeferred; without it the
      // statement would be set up and built anew.
      m_pFreeQueryTable.reset(table.get());
      return true;
    }
    // Only a raw result with items becomes the current table here. When it has none, or the caller
    // passed no pbFound, the table's position is reset instead.
    if (bRaw && pbFound && *pbFound) return bMakeResultCurrent(table.get(), pStatus);
    table->ResetPosition();
  }
  return true;
}

bool CDataFile::bSkipToRows(CTableSQL *pTable, CErrorStatus *pStatus) {
  // A batch may lead with statements that give counts only (SET, UPDATE).
  CStatementSQL *pStatement = pTable->pGetStatement();
  // A table without a statement, or one whose present result already has columns, is left where it
  // is, so the call does no harm to an ordinary SELECT.
  if (!pStatement || pStatement->nGetColumnCount() > 0) return true;
  return pStatement->bSkipToResultWithColumns(IEPlace{kQueriesUnit, kPlaceBatchRows}, pStatus);
}

// Describes the table's result into m_pDesc and, if it has items, builds the record on it and
// lends it to the table. With no items it succeeds early: *pbFound is 0 and neither m_pResultDesc
// nor the record is set.
bool CDataFile::bTakeResult(int32_t *pbFound, CTableSQL *pTable, CErrorStatus *pStatus) {
  if (!pTable->bFillResultDesc(m_pDesc.get(), 0, pStatus)) return false;
  const bool bFound = m_pDesc->nGetItemCount() > 0;
  if (pbFound) *pbFound = bFound ? 1 : 0;
  if (!bFound) return true;
  // The items take the result's columns as their sources.
  m_pResultDesc = m_pDesc;
  if (!bEnsureRecord(0, pStatus)) return false;
  pTable->LendRecord(m_pRecord.get(), m_pDesc.get());
  m_bStructureVerified = 1;
  CStatementText *pText = pTable->pGetStatementText();
  if (pText) {
    // The statement text gets one select entry for each item of the record, composite keys left
    // out. These texts were not built by bBuildSelect, so the entries are added after the run.
    for (int i = 0; i < m_pRecord->nGetItemCount(); ++i) {
      CItemValueBase *pItem = m_pRecord->pGetItem(i);
      if (pItem->bIsCompositeKey()) continue;
      if (!pText->bAddSelectEntry(pItem)) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
    }
  }
  return true;
}

// Gives the table the file's name, makes it the current one and attaches a new holder fed by it.
// The caller must have produced a result already, because the table is marked as standing on a row
// at once.
bool CDataFile::bMakeResultCurrent(CTableSQL *pTable, CErrorStatus *pStatus) {
  pTable->MarkOnRow();
  const char16_t *pszName = pszGetFileName();
  if (!bSameName(pTable->pszGetName(), pszName)) {
    // Copied first, since the rename replaces the string that pszGetName points to.
    const CTString sOld(pTable->pszGetName());
    if (m_pFreeQueryTable.get() == pTable) {
      try {
        pTable->SetName(pszName);
        pTable->SetAlias(pszName);
      } catch (const std::bad_alloc &) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
    } else if (!bRenameTable(pszName, sOld.pszGet(), pTable)) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
  }
  // m_pCurrentTable is used without taking a reference, so the table has to stay alive through
  // m_tables or m_pFreeQueryTable. ForgetTable clears the pointer when it removes the table.
  m_pCurrentTable = pTable;
  pTable->EnableRowCache(true);
  // The rows of a free SQL text are held for every table of the file.
  const CachedResultPtr holder(pNewResultHolder(pStatus));
  if (!holder) return false;
  SetResultHolder(holder.get());
  holder->SetSource(pTable);
  // Tells the next bExecuteQuery that rows are ready, so the text that produced them is not sent a
  // second time.
  m_bPendingResult = 1;
  m_bOpen = 1;
  return true;
}

// Drops each link the file has to the table. The caller must hold its own reference, because the
// table's name is still read after m_pFreeQueryTable may have released it.
void CDataFile::ForgetTable(CTableSQL *pTable) {
  if (!pTable) return;
  if (m_pCurrentTable == pTable) m_pCurrentTable = nullptr;
  if (m_pFreeQueryTable.get() == pTable) m_pFreeQueryTable.reset();
  CRefObject *pGone = nullptr;
  if (m_tables.bFind(pTable->pszGetName(), &pGone)) {
    const RefPtr<CRefObject> found = RefPtr<CRefObject>::Adopt(pGone);
    // Another table can stand under the same name, so the entry is removed only when it is this
    // very object.
    if (pGone == pTable) {
      CRefObject *pRemoved = nullptr;
      m_tables.bRemove(pTable->pszGetName(), &pRemoved);
      const RefPtr<CRefObject> removed = RefPtr<CRefObject>::Adopt(pRemoved);
    }
  }
}

bool CDataFile::bOpenFile(int32_t *pbFound, int64_t *pnRows, const char16_t *pszName, abi::IHostQuery *pQuery,
                          uint32_t nOptions, abi::IHostReadDesc *pReadDesc, CErrorStatus *pStatus) {
  if (pbFound) *pbFound = 0;
  if (pnRows) *pnRows = 0;
  // Without a host query object the name is the free SQL text itself.
  if (!pQuery) return bOpenQuery(pbFound, pnRows, pszName, nOptions | kOptionRaw, pszName, nullptr, nullptr, pStatus);
  return bOpenQuery(pbFound, pnRows, pszName, nOptions, pQuery->pszGetSqlText(), pQuery, pReadDesc, pStatus);
}

// On success *ppTable is either null, when the text gave no items, or a table with an added
// reference that the caller must release. A true return alone therefore does not promise a table.
bool CDataFile::bOpenInternal(CTableSQL **ppTable, intptr_t, const char16_t *pszSql, CErrorStatus *pStatus) {
  if (ppTable) *ppTable = nullptr;
  int32_t bFound = 0;
  int64_t nRows = 0;
  if (!bOpenQuery(&bFound, &nRows, kInternalName, kInternalOptions, pszSql, nullptr, nullptr, pStatus)) return false;
  if (bFound && m_pCurrentTable && ppTable) {
    m_pCurrentTable->AddRef();
    *ppTable = m_pCurrentTable;
  }
  return true;
}

// ---- The free-query table ----

CTableSQL *CDataFile::pGetFreeQueryTable() {
  // Both ways out give the caller a reference to release: it is added by hand for the held table,
  // and callers adopt the one from pGetOrAddTable in the same way.
  if (m_pFreeQueryTable) {
    m_pFreeQueryTable->AddRef();
    return static_cast<CTableSQL *>(m_pFreeQueryTable.get());
  }
  return pGetOrAddTable(kFreeQueryName);
}

void CDataFile::RenameFreeQuery(const char16_t *pszNewName) {
  if (!pszNewName) return;
  // When the current table already carries the new name there is nothing to move, and the call
  // ends before looking up "__SQL".
  if (m_pCurrentTable && bSameName(m_pCurrentTable->pszGetName(), pszNewName)) return;
  const char16_t *pszOld = kFreeQueryName;
  TableSQLPtr table = TableSQLPtr::Adopt(pFindTable(pszOld));
  // A raw query's open moves its result from "__SQL" to the file's name.
  if (!table && (m_nQueryOptions & kOptionRaw)) {
    pszOld = pszGetFileName();
    table = TableSQLPtr::Adopt(pFindTable(pszOld));
  }
  if (!table) return;
  const CTString sOld(pszOld);
  bRenameTable(pszNewName, sOld.pszGet(), table.get());
}

// ---- Reads by name ----

bool CDataFile::bExecuteQuery(const char16_t *pszName, int32_t nMove, int32_t nCommit, int32_t nMode,
                              intptr_t nReserved, uint32_t nFlags, CErrorStatus *pStatus) {
  // First picks the table, from a pending result or through pSelectTable, then for a first or last
  // move settles condition, flags, name and holder, and finally lets bRunQuery do the move.
  // Success does not mean that a row was found; the table's own state tells that.
  if (!pszName) pszName = u"";
  CTableSQL *pCandidate = nullptr;
  // An active filter rules out the pending result, whose rows were produced without regard to it.
  if (m_bPendingResult && !m_pActiveFilter && m_pCurrentTable) {
    pCandidate = m_pCurrentTable;
    // The pending rows fit when the text is raw, when no key order is asked for, or when the name
    // is the same and both reads agree on key order. The XOR leaves 0x20000 set only if one read
    // had that bit and the other did not.
    if ((m_nQueryOptions & kOptionRaw) || (nFlags & kReadNoKeyOrder) ||
        (bSameName(pCandidate->pszGetName(), pszName) &&
         ((pCandidate->nGetLastFlags() ^ nFlags) & kReadNoKeyOrder) == 0))
      nFlags |= kReadReuse;
    // Clearing the candidate sends the choice of table to pSelectTable even though kReadReuse may
    // just have been set.
    if (nFlags & kReadForget) {
      pCandidate->EnableRowCache(false);
      DropResultHolder();
      pCandidate = nullptr;
    }
  }
  TableSQLPtr table;
  if (!m_bPendingResult || !(nFlags & kReadKeepTable) || !m_pCurrentTable) {
    // A raw query's result stands under the file's name, whatever name reads it.
    if (pCandidate && (nFlags & kReadReuse)) {
      pCandidate->AddRef();
      table = TableSQLPtr::Adopt(pCandidate);
      m_pCurrentTable = pCandidate;
    } else {
      table = TableSQLPtr::Adopt(pSelectTable(pszName, 0, nFlags));
    }
  } else if (!bSameName(m_pCurrentTable->pszGetAlias(), pszName)) {
    table = TableSQLPtr::Adopt(pSelectTable(pszName, 0, nFlags));
  } else {
    m_pCurrentTable->AddRef();
    table = TableSQLPtr::Adopt(m_pCurrentTable);
    // The kept table goes on as one that stands on a row, and for that reason the naming step
    // below leaves its name alone.
    table->MarkOnRow();
  }
  // A pending result can be taken once. The flag is cleared before any step that can fail, so a
  // failed read does not offer the same result again.
  m_bPendingResult = 0;
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // Next, previous and row-number moves skip this block, so they keep the condition, flags, name
  // and holder set by the read that started them.
  if (bIsFirstOrLast(nMove)) {
    const bool bReuse = (nFlags & kReadReuse) != 0;
    if (!bReuse) table->ResetCondition();
    table->SetLastFlags(nFlags);
    if (!(nFlags & kReadReuse)) {
      try {
        const char16_t *pszTableName = (nFlags & kReadNoKeyOrder) ? m_sAlias.pszGet() : pszName;
        // A table on a row keeps its name: it may be the kept table, whose name need not equal the
        // alias it was matched by.
        if (!table->bOnRow()) table->SetName(pszTableName);
      } catch (const std::bad_alloc &) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
    }
    // The held rows belong to the previous run. A fresh read would otherwise be answered from
    // them.
    if (!bReuse && m_pResultHolder) DropResultHolder();
    if (bUsesResultHolder(nFlags) && !(nFlags & kReadUncached)) {
      if (!bReuse || !m_pResultHolder) {
        const CachedResultPtr holder(pNewResultHolder(pStatus));
        if (!holder) return false;
        SetResultHolder(holder.get());
        // The table's complete rows feed the holder only when the read reuses
        // them: a read run again resets the table, which would drop a holder
        // it feeds, and the run's own rows feed the new one.
        CRecordCache *pCache = table->pGetRowCache();
        if (bReuse && pCache && (pCache->nGetFlags() & kCacheComplete) &&
            table->GetCacheFilter().bMatches(table->pGetFilter()))
          holder->SetSource(table.get());
      } else if (!m_pResultHolder->bIsSource(table.get()) &&
                 // The table that filled the holder reads on through the rows it lent.
                 !(table->pGetRowCache() && m_pResultHolder->bOwnsCache(table->pGetRowCache())) &&
                 (m_pResultHolder->bIsComplete() || m_pResultHolder->pGetSource()) &&
                 ((nFlags & kReadNoKeyOrder) || m_pResultHolder->bIsComplete()) && !m_pCnx->bGetHostOption()) {
        // Reached when a reusing read comes through a table that neither feeds the holder nor
        // reads its cache, the holder is complete or (in no key order) still has a source, and the
        // host option is off. That table then gets a server cursor of its own.
        if (!table->bOpenServerCursor(pStatus)) return false;
      }
    } else if (m_pCnx && m_pCnx->bGetHostOption() && (nFlags & kReadDropRowCache) && !bReuse) {
      table->EnableRowCache(false);
    }
  }
  if (bRunQuery(table.get(), pszName, nMove, 1, nCommit, nMode, nReserved, nFlags, 0, pStatus)) {
    // A free SQL text read in no key order reads once more through the
    // result it has just produced.
    if ((m_nQueryOptions & kOptionRaw) && (nFlags & kReadNoKeyOrder) && bIsFirstOrLast(nMove) &&
        !(nFlags & kReadReuse))
      return bRunQuery(table.get(), pszName, nMove, 1, nCommit, nMode, nReserved, nFlags | kReadReuse, 0, pStatus);
    return true;
  }
  bRunQueryFallback(0, 0, 0, 0, 0, 0, 0);
  // A holder that is empty or fed by the failed table must go, or a later reusing read would be
  // served from a broken run. Rows held from another table stay.
  if (m_pResultHolder && (m_pResultHolder->bIsEmpty() || m_pResultHolder->bIsSource(table.get()))) DropResultHolder();
  return false;
}

// Says whether reads share one set of held rows: not for a file that is no query, yes for raw
// texts and kept tables, and otherwise only for a query whose description reports a row limit on
// this connection.
bool CDataFile::bUsesResultHolder(uint32_t nFlags) {
  if (!m_bQuery) return false;
  if ((m_nQueryOptions & kOptionRaw) || (nFlags & kReadKeepTable)) return true;
  return m_pQueryDesc && m_pCnx && m_pQueryDesc->bHasRowLimit(*m_pCnx);
}

// A plainer way in than bExecuteQuery: it ignores pending results, leaves the holder and the
// table's last flags alone, and passes the caller's nCount on where bExecuteQuery uses 1.
bool CDataFile::bExecuteQueryByName(const char16_t *pszName, int32_t nMove, int64_t nCount, int32_t nCommit,
                                    int32_t nMode, intptr_t nReserved, uint32_t nFlags, CErrorStatus *pStatus) {
  const TableSQLPtr table = TableSQLPtr::Adopt(pSelectTable(pszName, 0, nFlags));
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (bRunQuery(table.get(), pszName, nMove, nCount, nCommit, nMode, nReserved, nFlags, 0, pStatus)) return true;
  bRunQueryFallback(0, 0, 0, 0, 0, 0, 0);
  return false;
}

// Produces a new result on the table, either by running free SQL's own text again or by building a
// SELECT. *pnMoveCount may come back smaller, when the SELECT skips rows on the server, so the
// caller has to move by the new value.
bool CDataFile::bRunSelectOnTable(CTableSQL *pTable, const char16_t *pszName, int32_t nMove, uint32_t nFlags,
                                  int64_t *pnMoveCount, CErrorStatus *pStatus) {
  CDriverServices *pServices = pGetDriverServices();
  const StatementTextPtr text(pServices ? pServices->pNewStatementText(m_pCnx.get()) : nullptr);
  if (!text) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // Last and previous moves read in descending order, so that the row wanted comes first in the
  // result instead of at its far end.
  const bool bAscending = nMove != kMoveLast && nMove != kMovePrevious;
  const char16_t *pszKey = (nFlags & kReadNoKeyOrder) ? nullptr : pszName;
  // Free SQL has no SELECT of the module's to build: its own text runs again.
  const StatementTextPtr own((m_nQueryOptions & kOptionRaw) && !m_pQueryDesc ? pTable->pGetStatementText() : nullptr);
  if (own) {
    if (!pTable->bRunText(own.get(), 0, 0, nullptr, pStatus) || !bSkipToRows(pTable, pStatus)) return false;
  } else {
    if (!bBuildSelectStatement(text.get(), pTable, pszKey, bAscending ? 1 : 0, nFlags, pnMoveCount, pStatus))
      return false;
    if (!pTable->bRunText(text.get(), 0, 0, nullptr, pStatus)) return false;
  }
  // One of three places takes the rows: none at all when either uncached bit is set, the file's
  // holder when a query has one, or else the table's own cache if it may have one.
  if (nFlags & kReadUncached)
    pTable->EnableRowCache(false);
  else if (m_bQuery && m_pResultHolder)
    m_pResultHolder->AttachSource(pTable);
  else if (pTable->bMayCache())
    pTable->EnableRowCache(true);
  pTable->MarkOnRow();
  return true;
}

// Decides whether the rows at hand can serve the move, runs the SELECT again if not, moves, and at
// the end of a block may continue once through the filter. It returns true at the end of the rows
// too; callers check bReportedFound and bAtEnd.
bool CDataFile::bRunQuery(CTableSQL *pTable, const char16_t *pszName, int32_t nMove, int64_t nCount,
                          int32_t nCommit, int32_t nMode, intptr_t nReserved, uint32_t nFlags, int32_t bRebuilt,
                          CErrorStatus *pStatus) {
  if (!pTable) return false;
  pTable->bSetMode(nMode);
  bool bRebuild = false;
  int64_t nMoveCount = nCount;
  if (bIsFirstOrLast(nMove)) {
    if ((nFlags & kReadReuse) && m_pResultHolder) {
      // The held rows serve the move: its source reads on, another table
      // positions through them.
      // The source that filled the holder reads on through the rows it lent.
      CRecordCache *pOwn = pTable->pGetRowCache();
      // A table that is neither the holder's source nor a reader of its cache needs an index into
      // the held rows. It is created on the first such move and kept for the next ones.
      if (!m_pResultHolder->bIsSource(pTable) && !(pOwn && m_pResultHolder->bOwnsCache(pOwn))) {
        if (!m_pResultHolder->bCanFill(pStatus)) return false;
        if (!pTable->pGetCachedResultIndex() && !pTable->bUseCachedResult(pStatus)) return false;
      }
    } else {
      // A produced result serves the move while the table still stands on it.
      const bool bCovers = pTable->bOnRow() && pTable->pGetStatement() &&
                           (pTable->pGetRowCache() || (nMove == kMoveFirst && pTable->nGetLastMove() == 0));
      // Without a row cache only a first move on a result whose last move is still 0 can be
      // served; anything else would need rows that may have been passed already. A read without
      // the reuse flag runs again in any case.
      bRebuild = !(nFlags & kReadReuse) || !bCovers;
    }
  } else {
    // Once the end is recorded, further moves succeed without doing anything. The mark is cleared
    // below when the SELECT is run again.
    if (pTable->bEndOfQuery()) return true;
    // A registration that closed the statement leaves the key row to go on from.
    CRecordCache *pCache = pTable->pGetRowCache();
    // Four things must hold: no holder, a table on a row, a row registered once with a valid slot,
    // and no complete cache. A complete cache still has the rows themselves, so the detour through
    // the key is not needed.
    if (!m_pResultHolder && pTable->bOnRow() && pTable->nGetRegistrationMode() == kRegistrationOnce &&
        pTable->nGetRegistrationSlot() >= 0 && !(pCache && (pCache->nGetFlags() & kCacheComplete)))
      return bRepositionByKey(pTable, pszName, nMove, nCount, nCommit, nMode, nReserved, nFlags, pStatus);
    if (!pTable->bOnRow()) {
      // Against the order a table may only be read again when its text can be.
      const CStatementText *pRead = pTable->pGetStatementText();
      // In a text with normal order the previous row lies against the order; in one with reverse
      // order it is the next row.
      const bool bAgainst = pRead && pRead->bIsReverseOrder() ? nMove == kMoveNext : nMove == kMovePrevious;
      if (bAgainst && !bCanRerun(pTable, nFlags)) {
        try {
          RaiseFileError(pStatus, 0, IEPlace{kDataFileUnit, kPlaceCannotRerun}, m_pCnx.get(), kErrorCannotRerun,
                         CMessageArgs(pszGetReportName(), pszName ? pszName : u""), pszGetReportName());
        } catch (const std::bad_alloc &) {
          CErrorStatus::AddOutOfMemory(pStatus);
        }
        return false;
      }
      // From the row another table left in the record the read goes on in
      // this table's key order.
      if (!m_pResultHolder && bRecordOnOtherTablesRow(pTable)) {
        if (!pTable->bRegisterCurrentRow(kRegistrationKept, pStatus)) return false;
        // A slot that is still negative means no row could be registered. The read then starts
        // over from the end that fits the move.
        if (pTable->nGetRegistrationSlot() >= 0)
          return bRepositionByKey(pTable, pszName, nMove, nCount, nCommit, nMode, nReserved, nFlags, pStatus);
      }
      bRebuild = true;
      // Moving back starts at the last row and any other move at the first. This also changes
      // nMove for the rest of the method, so the continuation further down does not apply to a
      // restarted read.
      nMove = nMove == kMovePrevious ? kMoveLast : kMoveFirst;
    }
  }
  if (bRebuild) {
    pTable->SetEndOfQuery(false);
    // A slot kept from the old result would later send a next or previous move through
    // bRepositionByKey, from a row that is no longer the current one.
    pTable->ReleaseRegistration();
    if (!bRunSelectOnTable(pTable, pszName, nMove, nFlags, &nMoveCount, pStatus)) return false;
  }
  // Uses nMoveCount rather than nCount, because the SELECT may have skipped rows on the server and
  // lowered the distance left to go.
  if (!pTable->bMoveTo(nMove, nCommit, nMoveCount, nullptr, pStatus)) return false;
  if (pTable->bReportedFound() && !pTable->bAtEnd())
    return bRowHookBefore(pTable, 1, nMode, 0, 0, pStatus);
  // Past the block: the seek's or the key range's filter continues the read.
  CFilter *pFilter = pTable->pGetReadFilterIfAny() ? pTable->pGetReadFilterIfAny() : pTable->pGetFilter();
  if (!pFilter || !pFilter->bIsActive() || (nFlags & kReadNoContinuation) ||
      (pTable->nGetLastFlags() & kReadNoContinuation) || bRebuilt)
    return true;
  // Only a relative move goes on past the block: next restarts at the first row of the
  // continuation, previous at the last. For other moves the end of the result is the answer.
  const int32_t nNewMove = nMove == kMoveNext ? kMoveFirst : nMove == kMovePrevious ? kMoveLast : -1;
  if (nNewMove < 0) return true;
  const int32_t nDirection = nNewMove == kMoveLast ? 1 : 0;
  // The state is no longer kFilterInitial once a tree has been switched to, so each built filter
  // gives one continuation.
  if (!pFilter->bNeedsSwitch(nDirection) || pFilter->nGetState() != kFilterInitial) return true;
  pFilter->SwitchTree(nDirection);
  // The recursive call drops kReadReuse to force a new SELECT and passes 1 for bRebuilt, which
  // limits the continuation to one level. If no table can be had, the read simply ends as at the
  // last row.
  const TableSQLPtr again = TableSQLPtr::Adopt(pSelectTable(pszName, 0, 0));
  if (!again) return true;
  // The filter stays on its continuation tree: a second end ends the read
  // instead of running the same continuation again.
  return bRunQuery(again.get(), pszName, nNewMove, nCount, nCommit, nMode, nReserved, nFlags & ~kReadReuse, 1,
                   pStatus);
}

// A raw text is never run again; a query's only when it reads a single table
// or reads in no key order.
bool CDataFile::bCanRerun(CTableSQL *pTable, uint32_t nFlags) const {
  if (m_nQueryOptions & kOptionRaw) return false;
  if (!m_bQuery || !m_pQueryDesc) return true;
  if (m_pQueryDesc->nGetTableCount() <= 1) return true;
  // Either the present flags or those of the table's last read may carry the bit: a query on three
  // tables can be run again if one of them asked for no key order.
  return ((nFlags | pTable->nGetLastFlags()) & kReadNoKeyOrder) != 0;
}

// ---- Key repositioning ----

bool CDataFile::bRecordOnOtherTablesRow(CTableSQL *pTable) {
  // Looks for a table other than pTable that is on a row, has found it and is not at its end.
  // bNext hands out a referenced value, so each pass adopts it, whether or not the table matches.
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  bool bFound = false;
  while (m_tables.bNext(&nPosition, &pValue, nullptr)) {
    const RefPtr<CRefObject> held = RefPtr<CRefObject>::Adopt(pValue);
    const auto *pOther = static_cast<CTableSQL *>(pValue);
    if (pOther != pTable && pOther->bOnRow() && pOther->bReportedFound() && !pOther->bAtEnd()) bFound = true;
  }
  return bFound;
}

// Puts the registered row back into the record, builds a filter for the rows on one side of its
// key, and reads nCount rows into that side. This stands in for a move on a result that is no
// longer open.
bool CDataFile::bRepositionByKey(CTableSQL *pTable, const char16_t *pszName, int32_t nMove, int64_t nCount,
                                 int32_t nCommit, int32_t nMode, intptr_t nReserved, uint32_t nFlags,
                                 CErrorStatus *pStatus) {
  if (pTable->nGetLastFlags() & kReadForget) {
    try {
      RaiseFileError(pStatus, 0, IEPlace{kDataFileUnit, kPlaceRepositionNoRerun}, m_pCnx.get(), kErrorRepositionNoRerun,
                     CMessageArgs(pszGetReportName(), pTable->pszGetName()), pszGetReportName());
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
    }
    return false;
  }
  CRowData *pCurrent = m_pRecord ? m_pRecord->pGetCurrentRow() : nullptr;
  // What the record showed comes back when no row is found.
  const RowDataPtr saved(pCurrent ? pCurrent->pCopy(kRowAll, pStatus) : nullptr);
  if (!saved) {
    if (!pStatus || pStatus->bIsEmpty()) CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // A scratch status takes any error from putting the row back, so the error that led here stays
  // the one the caller sees. The row is registered again, so that a later move can still start
  // from it.
  const auto restore = [&]() {
    CErrorStatus scratch;
    m_pRecord->bRestoreFrom(*saved, &scratch);
    pTable->bRegisterCurrentRow(kRegistrationKept, &scratch);
  };
  if (!bLoadRegisteredRow(pTable->nGetRegistrationSlot(), pStatus) || !m_pRecord->bRestoreSaved(pStatus)) {
    restore();
    return false;
  }
  CItemValueBase *pKey = m_pRecord->pFindItem(pTable->pszGetName());
  // The table's name doubles as the name of its key item. Without such an item there is no key to
  // go on from, and the call ends as a success with the registered row in the record.
  if (!pKey) return true;
  CFilter *pFilter = pTable->pGetReadFilter();
  if (!pFilter) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  bool bBackwards = nMove == kMovePrevious;
  if (nMove == kMoveToRow) {
    // The row number counts from the query's first row: the rows before the
    // key row give its own number, the difference the way to go.
    if (nCount < 1) nCount = 1;
    // With 4 rows before the key row its own number is 5. Asked for row 8, the read goes forward 8
    // - 5 = 3 rows; asked for row 2, it goes back 5 - 2 = 3; asked for row 5, it is there already.
    int64_t nBefore = 0;
    if (!bSeekRead(&nBefore, pStatus, kSeekReadCount, 0, pTable, kMovePrevious)) {
      restore();
      return false;
    }
    const int64_t nHere = nBefore + 1;
    if (nCount == nHere) return true;
    bBackwards = nCount < nHere;
    nCount = bBackwards ? nHere - nCount : nCount - nHere;
  } else if (nCount < 1) {
    nCount = 1;
  }
  if (!pFilter->bBuildFromCurrent(pTable->pGetFilterOwner(), pKey, bBackwards, false, pStatus)) {
    restore();
    return false;
  }
  pFilter->SwitchTree(bBackwards ? 1 : 0);
  // The name is copied because the caller may have passed a pointer into the table, whose name can
  // change while the SELECT is run again.
  const CTString sName(pszName ? pszName : u"");
  // The added flag and the 1 for bRebuilt keep bRunQuery from continuing by itself, since the
  // filter built here already is the continuation.
  const bool bRead = bRunQuery(pTable, sName.pszGet(), bBackwards ? kMoveLast : kMoveFirst, nCount, nCommit, nMode,
                               nReserved, nFlags | kReadNoContinuation, 1, pStatus);
  // Rows of a continuation tree are read, not found as the key sought.
  const bool bFound = bRead && !pTable->bAtEnd();
  if (!bFound) restore();
  // Only a move to a row number reports a missing row as an error. A next or previous move that
  // finds none is an ordinary end and returns true with the old row shown again.
  if (bRead && !bFound && nMove == kMoveToRow) {
    RaiseRowNotFound(pStatus, IEPlace{kDataFileUnit, kPlaceRepositionNoRow}, m_pCnx.get(), pszGetReportName(),
                     sName.pszGet(), m_pRecord.get());
    return false;
  }
  return bRead;
}

// ---- Seeks by key value ----

bool CDataFile::bSeekByValue(const char16_t *pszName, const char16_t *pszKeyName, const CTypedValue &key,
                             int32_t bInclusive, int32_t nCommit, int32_t nMode, intptr_t nReserved, int32_t bForward,
                             uint32_t nFlags, CErrorStatus *pStatus) {
  // Where the connection has no subqueries, a raw text cannot be wrapped in a condition. It is run
  // whole first, and the seek then works on its held rows through the reuse flag.
  if ((m_nQueryOptions & kOptionRaw) && m_bQuery && m_pCnx && !m_pCnx->bSupportsSubquery()) {
    if (!bExecuteQuery(pszKeyName, kMoveFirst, nCommit, nMode, nReserved, nFlags, pStatus)) return false;
    nFlags |= kReadReuse;
  }
  // Reuse has no meaning without held rows, so the flag goes. In the opposite case, rows held
  // while the seek wants a fresh read, the holder goes.
  if (!m_pResultHolder)
    nFlags &= ~kReadReuse;
  else if (!(nFlags & kReadReuse))
    DropResultHolder();
  const TableSQLPtr table = TableSQLPtr::Adopt(pSelectTable(pszName, 0, nFlags));
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  table->SetLastFlags(nFlags);
  // The direction is passed as 0 for forward and 1 for backward. It must agree with the move
  // below, which lands on the first row forward and on the last one backward.
  if (!table->bSetSeek(pszKeyName, key, bForward ? 0 : 1, bInclusive, pStatus)) return false;
  return bRunQuery(table.get(), pszName, bForward ? kMoveFirst : kMoveLast, 1, nCommit, nMode, nReserved, nFlags, 0,
                   pStatus);
}

bool CDataFile::bSeekByValueSameName(const char16_t *pszName, const CTypedValue &key, int32_t bInclusive,
                                     int32_t nCommit, int32_t nMode, intptr_t nReserved, int32_t bForward,
                                     uint32_t nFlags, CErrorStatus *pStatus) {
  return bSeekByValue(pszName, pszName, key, bInclusive, nCommit, nMode, nReserved, bForward, nFlags, pStatus);
}

// ---- Tables and filters by name ----

bool CDataFile::bFreeQuery(const char16_t *pszName) {
  // A null name stands for the current table. The lookup does not create one, and a name that is
  // not found is no error: the answer is true in each case.
  TableSQLPtr table;
  if (pszName) {
    table = TableSQLPtr::Adopt(pFindTable(pszName));
  } else if (m_pCurrentTable) {
    m_pCurrentTable->AddRef();
    table = TableSQLPtr::Adopt(m_pCurrentTable);
  }
  if (table) {
    table->ResetCondition();
    table->EnableRowCache(false);
  }
  return true;
}

// Called for what pSelectTable does to the file; the reference it returns is released again on the
// way out. Failure means that no table could be had.
bool CDataFile::bSelectQueryByName(const char16_t *pszName, uint32_t nFlags, CErrorStatus *pStatus) {
  const TableSQLPtr table = TableSQLPtr::Adopt(pSelectTable(pszName, 0, nFlags));
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// Sets a key range, a host condition or both on the table of that name, and leaves it as the
// file's only enabled filter. Null bounds are passed through unchanged.
bool CDataFile::bSetQueryFilter(const char16_t *pszName, const CTypedValue *pLower, int32_t bLowerInclusive,
                                const CTypedValue *pUpper, int32_t bUpperInclusive,
                                abi::IHostQuery *pCondition, CErrorStatus *pStatus) {
  const TableSQLPtr table = TableSQLPtr::Adopt(pSelectTable(pszName, 0, 0));
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // The host's condition is the WHERE of a query it parsed: translated when
  // the filter is applied, ANDed with the key range.
  FilterNodePtr condition;
  if (pCondition) {
    const QueryDescPtr desc(CQueryDesc::pCreate(pCondition, nullptr, true));
    if (!desc) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    condition.reset(pNewCombiningNode(kFilterSubQuery, nullptr, nullptr, 0, pStatus));
    // No error is added here because the node's constructor function was given pStatus itself,
    // unlike the failed description above.
    if (!condition) return false;
    condition->SetQueryDesc(desc.get());
  }
  // Runs before other filters are touched, so if the new one cannot be set, the filter active
  // until now stays in force.
  if (!table->bSetFilter(pszName, pLower, bLowerInclusive, pUpper, bUpperInclusive, condition.get(), pStatus))
    return false;
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  // Every table's filter is disabled, this one's included, before the new one is enabled, which
  // keeps at most one filter active in the file.
  while (m_tables.bNext(&nPosition, &pValue, nullptr)) {
    const RefPtr<CRefObject> held = RefPtr<CRefObject>::Adopt(pValue);
    static_cast<CTableSQL *>(pValue)->DisableFilter();
  }
  m_pActiveFilter.reset(table->pEnableFilter());
  return true;
}

bool CDataFile::bCloseQueryByName(const char16_t *pszName, CErrorStatus *pStatus) {
  // The active filter is switched off whatever name is passed, even when no table of that name
  // exists.
  if (m_pActiveFilter) {
    m_pActiveFilter->Disable();
    m_pActiveFilter.reset();
  }
  const TableSQLPtr table = TableSQLPtr::Adopt(pFindTable(pszName));
  // Nothing needs registering when there is no table, no current row, the end is reached or a slot
  // is held already. Otherwise the row is registered once, and that is the state in which
  // bRunQuery carries on by key.
  if (!table || !table->bOnRow() || table->bAtEnd() || table->nGetRegistrationSlot() >= 0) return true;
  return table->bRegisterCurrentRow(kRegistrationOnce, pStatus);
}

bool CDataFile::bDeactivateFilterByName(const char16_t *pszName) {
  const TableSQLPtr table = TableSQLPtr::Adopt(pFindTable(pszName));
  if (table && table->bIsFilterActive()) {
    // The file's link is cleared only if it points to this table's filter; another table's active
    // filter is not affected.
    if (m_pActiveFilter.get() == table->pGetFilter()) m_pActiveFilter.reset();
    table->DisableFilter();
  }
  return true;
}

// Returns false in every case, so a lookup can report the missing table and fail in a single
// return statement.
bool CDataFile::bRaiseNoTableOfName(const char16_t *pszName, uint32_t nPlace, CErrorStatus *pStatus) {
  try {
    RaiseFileError(pStatus, 0, IEPlace{kDataFileUnit, nPlace}, m_pCnx.get(), kErrorNoTableOfName,
                   CMessageArgs(pszName ? pszName : u""), pszGetReportName());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return false;
}

bool CDataFile::bGetFoundFlagByName(const char16_t *pszName, int32_t *pbFound, CErrorStatus *pStatus) {
  if (pbFound) *pbFound = 0;
  const TableSQLPtr table = TableSQLPtr::Adopt(pFindTable(pszName));
  if (!table) return bRaiseNoTableOfName(pszName, kPlaceFoundFlagNoTable, pStatus);
  // The value is 1 when the table stands at its end and 0 while it is on a row.
  // bGetTableInfoByName gives its row value the other way round.
  if (pbFound) *pbFound = table->bAtEnd() ? 1 : 0;
  return true;
}

bool CDataFile::bGetTableInfoByName(const char16_t *pszName, int32_t *pbFound, int32_t *pbRow, CErrorStatus *pStatus) {
  if (pbFound) *pbFound = 0;
  if (pbRow) *pbRow = 0;
  const TableSQLPtr table = TableSQLPtr::Adopt(pFindTable(pszName));
  if (!table) return bRaiseNoTableOfName(pszName, kPlaceTableInfoNoTable, pStatus);
  // The two answers are independent: whether the last move reported a row, and whether the table
  // has not reached its end.
  if (pbFound) *pbFound = table->bReportedFound() ? 1 : 0;
  if (pbRow) *pbRow = table->bAtEnd() ? 0 : 1;
  return true;
}

bool CDataFile::bResetFilter(abi::IHostFilterArgs *pFilterArgs, CErrorStatus *pStatus) {
  // The first key among the columns, else the first unique item, else the first item.
  abi::IHostColumnDesc *apFound[3] = {nullptr, nullptr, nullptr};
  // Missing arguments or a file without a description count as zero columns, which leads to the
  // same error as columns that match no item.
  const int32_t nColumns = pFilterArgs && m_pDesc ? pFilterArgs->nGetColumnCount() : 0;
  for (int32_t i = 0; i < nColumns; ++i) {
    const char16_t *pszColumn = pFilterArgs->pszGetColumn(i);
    if (!pszColumn) continue;
    // Keeps what follows the last dot, since the loop goes on after each one: "A.B.ID" becomes
    // "B.ID" and then "ID".
    for (const char16_t *p = pszColumn; *p; ++p)
      if (*p == u'.') pszColumn = p + 1;
    for (int32_t n = 0; n < m_pDesc->nGetItemCount(); ++n) {
      const ColumnRef column = ColumnRef::Adopt(m_pDesc->pGetItem(n));
      if (!column || !CTString(column->pszGetName()).bEqualNoCase(pszColumn)) continue;
      // A lower rank wins over position. For the columns NAME (no key) and ID (key), NAME takes
      // slot 2 and ID slot 0, so ID is chosen although it comes second. Within one rank the first
      // column stays.
      const int nRank = column->bIsKey() ? 0 : column->bIsUniqueKey() ? 1 : 2;
      if (!apFound[nRank]) apFound[nRank] = column.get();
      break;
    }
  }
  abi::IHostColumnDesc *pItem = apFound[0] ? apFound[0] : apFound[1] ? apFound[1] : apFound[2];
  if (!pItem) {
    try {
      RaiseFileError(pStatus, 0, IEPlace{kDataFileUnit, kPlaceFilterNoItem}, m_pCnx.get(), kErrorFilterNoItem,
                     CMessageArgs(pszGetReportName()), pszGetReportName());
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
    }
    return false;
  }
  // The description holds the item: its name outlives the references above.
  const CTString sName(pItem->pszGetName());
  pFilterArgs->SetName(sName.pszGet());
  // No bounds and no condition are given, so the filter on the chosen item restricts nothing by
  // itself; the call replaces whichever filter was active.
  return bSetQueryFilter(sName.pszGet(), nullptr, 0, nullptr, 0, nullptr, pStatus);
}

// ---- Counting and the SELECT of a read ----

bool CDataFile::bReadCurrentQuery(int64_t *pnCount, CErrorStatus *pStatus, uint32_t nFlags, uint32_t nFlags2) {
  // The move -1 asks for a count in no direction, which is the only case that complete held rows
  // can answer.
  return bSeekRead(pnCount, pStatus, nFlags, nFlags2, m_pCurrentTable, -1);
}

// Counts rows from the cheapest source that can answer: complete held rows, then the table's
// cache, then a query on the server. For a next or previous move it counts only the rows on that
// side of the record's key.
bool CDataFile::bSeekRead(int64_t *pnCount, CErrorStatus *pStatus, uint32_t nFlags, uint32_t nFlags2,
                          CTableSQL *pTable, int32_t nMove) {
  if (pnCount) *pnCount = 0;
  // Without the count bit nothing is read, and the caller gets true with a count of 0.
  if (!(nFlags & kSeekReadCount)) return true;
  if (m_bQuery && (m_nQueryOptions & kOptionRaw) && m_pResultHolder && !m_pResultHolder->bCanFill(pStatus))
    return false;
  // Complete held rows give the count unless the table has an active filter of its own, which they
  // would not reflect. With kReadKeepTable in nFlags2 they are used even then.
  if (nMove == -1 && m_pResultHolder && m_pResultHolder->bIsComplete() &&
      !(pTable && pTable->bIsFilterActive() && !(nFlags2 & kReadKeepTable))) {
    if (!m_pResultHolder->bCanFill(pStatus)) return false;
    if (pnCount) *pnCount = m_pResultHolder->nGetRowCount(nullptr);
    return true;
  }
  // A cached total says nothing about the rows on one side of a key, so directional counts do not
  // ask for it.
  if (pTable && nMove != kMoveNext && nMove != kMovePrevious && pTable->bGetCachedRowCount(pnCount, nFlags, nFlags2))
    return true;
  // Free SQL has no SELECT of the module's to count over: without held rows
  // (a read that keeps none) there is nothing to count with.
  if (m_bQuery && (m_nQueryOptions & kOptionRaw) && !m_pQueryDesc && !m_pResultHolder) {
    RaiseFileError(pStatus, 0, IEPlace{kQueriesCountUnit, kPlaceFreeSqlCountWithoutRows}, m_pCnx.get(),
                   kErrorInternal, CMessageArgs(), pszGetReportName());
    return false;
  }
  TableSQLPtr table;
  if (pTable) {
    pTable->AddRef();
    table = TableSQLPtr::Adopt(pTable);
  } else {
    table = TableSQLPtr::Adopt(pGetDefaultTable());
  }
  if (!table) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // Through the key: the rows after (2) or before (3) the record's key value.
  bool bThroughKey = false;
  // If the record has no item named after the table, no key filter is built, and the query below
  // counts without a direction.
  if ((nMove == kMoveNext || nMove == kMovePrevious) && m_pRecord) {
    CItemValueBase *pKey = m_pRecord->pFindItem(table->pszGetName());
    CFilter *pFilter = pKey ? table->pGetReadFilter() : nullptr;
    if (pKey && !pFilter) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    if (pFilter) {
      const bool bBackwards = nMove == kMovePrevious;
      if (!pFilter->bBuildFromCurrent(table->pGetFilterOwner(), pKey, bBackwards, false, pStatus)) return false;
      pFilter->SwitchTree(bBackwards ? 1 : 0);
      bThroughKey = true;
    }
  }
  int64_t nCount = 0;
  if (!table->bRunReadQuery(&nCount, nFlags, bThroughKey ? 0 : 1, pStatus)) return false;
  if (pnCount) *pnCount = nCount;
  return true;
}

bool CDataFile::bBuildSelectStatement(CStatementText *pText, CTableSQL *pTable, const char16_t *pszKeyName,
                                      int32_t bAscending, uint32_t nFlags, int64_t *pnMoveCount,
                                      CErrorStatus *pStatus) {
  if (!pText || !pTable) return false;
  pText->SetStatementKind(kKindSelect);
  // The table's earlier result is closed before its filters and SELECT are built anew.
  pTable->Close();
  CDriverServices *pServices = pGetDriverServices();
  const StatementTextPtr filter(pServices ? pServices->pNewStatementText(m_pCnx.get()) : nullptr);
  if (!filter) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // The filters are rendered into a text of their own first, because bBuildSelect takes that
  // finished text as an argument.
  if ((pTable->bIsFilterActive() || pTable->bHasReadFilter()) && !pTable->bApplyFilters(filter.get(), pStatus))
    return false;
  if (!pTable->bBuildSelect(pText, nFlags, pszKeyName, bAscending, filter.get(), pStatus)) return false;
  // The row block: only where the read's key orders the rows uniquely.
  const bool bQueryAllows = !m_pQueryDesc || (!(m_nQueryOptions & kOptionRaw) && !(m_nQueryOptions & kOptionJoin));
  if (!bQueryAllows || !m_pCnx) return true;
  bool bUsableKey = false;
  if (pszKeyName && *pszKeyName && m_pRecord) {
    CItemValueBase *pKey = m_pRecord->pFindItem(pszKeyName);
    abi::IHostColumnDesc *pColumn = pKey ? pKey->pGetColumn() : nullptr;
    bUsableKey = pColumn && pColumn->bIsUniqueKey() && pColumn->nGetType() != 6 && pColumn->nGetType() != 7;
  }
  // From here on, leaving without a row limit is a success: the SELECT is complete and only
  // returns its rows unblocked.
  if (!bUsableKey) return true;
  const int64_t nCacheSize = m_pCnx->nGetCacheSize();
  // A cache size of -2 becomes -1; other values are passed as they are. Only a size above 0 can
  // lead to an offset.
  const int64_t nBlock = nCacheSize == -2 ? -1 : nCacheSize;
  int64_t nOffset = -1;
  // A first request smaller than the move only lands right where the server
  // skips the rows before it.
  if (nBlock > 0 && pnMoveCount && *pnMoveCount >= nBlock && bRendersRowOffset(m_pCnx.get())) {
    // With a block of 100 and a move of 250, nFirst is 10 and the offset 240, so the 10th row
    // received is row 250. With a block of 12 it is 12 / 3 + 1 = 5. The result does not exceed the
    // block, so the row wanted lies inside it.
    const int64_t nFirst = nBlock > 20 ? 10 : nBlock / 3 + 1;
    nOffset = *pnMoveCount - nFirst;
    *pnMoveCount = nFirst;
  }
  pText->SetRowLimit(nBlock, nOffset);
  return true;
}

// ---- Continuing after the block ----

bool CTableSQL::bFetchMore(int32_t nMove, int32_t bCommit, int32_t *pbEnd, int64_t nCount, CTableSQL *,
                           CErrorStatus *pStatus) {
  // Marks the table for as long as the continuation runs. Each way out of the method has to clear
  // it again.
  m_bFetchingMore = 1;
  // A first or last move that ran off the end of the block has already begun, so it goes on as
  // next or previous. A reverse table then swaps the two: last becomes previous and finally next.
  if (nMove == kMoveFirst) nMove = kMoveNext;
  if (nMove == kMoveLast) nMove = kMovePrevious;
  if (bIsReverse()) nMove = nMove == kMoveNext ? kMovePrevious : nMove == kMovePrevious ? kMoveNext : nMove;
  // Through the cache the read goes on from its last row.
  RowDataPtr saved;
  const bool bCached = m_pRowCache && m_pKeyRow && m_pRowCache->nGetRowCount() > 0;
  if (bCached) {
    // The key row is about to be overwritten with the last cached row, at index row count - 1. The
    // copy allows it to be put back.
    saved.reset(m_pKeyRow->pCopy(kRowAll, pStatus));
    if (!saved || !m_pRowCache->bLoadRow(*m_pKeyRow, m_pRowCache->nGetRowCount() - 1, pStatus)) {
      m_bFetchingMore = 0;
      if (pbEnd) *pbEnd = 1;
      return false;
    }
  }
  const bool bDone = m_pDataFile && m_pDataFile->bContinueFromKeyRow(this, nMove, bCommit, nCount, pStatus);
  m_bFetchingMore = 0;
  if (pbEnd) *pbEnd = m_bEnd;
  m_bCompleteAnswer = 0;
  // When the continuation failed or found no more rows, the key row gets back what it showed
  // before, so the caller does not end up on the last cached row.
  if ((!bDone || m_bEnd) && saved) m_pKeyRow->bCopyParts(*saved, kRowAll, nullptr);
  return bDone;
}

// Builds the key filter from the table's key row and runs the SELECT again on the same table, in
// the direction of nMove. A table whose name matches no item of the record has no key to continue
// from and returns true without reading.
bool CDataFile::bContinueFromKeyRow(CTableSQL *pTable, int32_t nMove, int32_t nCommit, int64_t nCount,
                                    CErrorStatus *pStatus) {
  if (!pTable || !m_pRecord) return false;
  CItemValueBase *pKey = m_pRecord->pFindItem(pTable->pszGetName());
  if (!pKey) return true;
  // The key values come from the last row read.
  CRowData *pKeyRow = pTable->pGetKeyRow();
  if (pKeyRow && !m_pRecord->bRestoreFrom(*pKeyRow, pStatus)) return false;
  CFilter *pFilter = pTable->pGetReadFilter();
  if (!pFilter) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  const bool bBackwards = nMove == kMovePrevious;
  if (!pFilter->bBuildFromCurrent(pTable->pGetFilterOwner(), pKey, bBackwards, false, pStatus)) return false;
  // Switches only from the initial state, so a filter that is already on a continuation tree stays
  // there.
  if (pFilter->nGetState() == kFilterInitial) pFilter->SwitchTree(bBackwards ? 1 : 0);
  const CTString sName(pTable->pszGetName());
  // The table's own last flags and mode are used again. The no-continuation flag and the 1 for
  // bRebuilt stop this run from starting another continuation at its own end.
  return bRunQuery(pTable, sName.pszGet(), bBackwards ? kMoveLast : kMoveFirst, nCount, nCommit, pTable->nGetMode(),
                   0, pTable->nGetLastFlags() | kReadNoContinuation, 1, pStatus);
}

// ---- A value given back to the host query ----

bool CTableSQL::bProcessFlaggedItem(CQueryDesc *pQueryDesc, CStatementParam *pParam, CErrorStatus *pStatus) {
  CColumnValue *pBuffer = pParam ? pParam->pGetValueBuffer() : nullptr;
  // A parameter without a value buffer, or a call without a query description, has nothing to give
  // back and counts as done.
  if (!pBuffer || !pQueryDesc) return true;
  CTypedValue value;
  // A value that cannot be read from the buffer is an error, reported with the buffer's data size
  // and column type.
  if (!pBuffer->bGetValue(value)) {
    try {
      const CTString sSize(kFormatted, u"%u", static_cast<unsigned>(pBuffer->nGetDataSize()));
      const CTString sType(kFormatted, u"%d", static_cast<int>(pBuffer->nGetColumnType()));
      RaiseFileError(pStatus, 0, IEPlace{kTableSqlUnit, kPlaceTableFlaggedItem}, pErrorOwner(),
                     kErrorTableFlaggedItem, CMessageArgs(sSize.pszGet(), sType.pszGet(), u""), pszFileName());
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
    }
    return false;
  }
  // A name the host did not declare takes nothing: the host's answer.
  pQueryDesc->bStoreParamValue(pParam->pszGetName(), value);
  return true;
}

// ---- The query form of the delete-all ----

bool CDataFile::bDeleteAllQueryRows(CErrorStatus *pStatus) {
  // Reads all rows of the query into memory first, then restores each into the record and runs one
  // DELETE for it. Memory use therefore grows with the number of rows.
  const TableSQLPtr table = TableSQLPtr::Adopt(pGetCurrentOrNamedTable());
  if (!table || !m_pRecord) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  const CTString sName(table->pszGetName());
  // The rows are read to the end before the first DELETE: without multiple
  // active results an open SELECT would block the connection.
  CRefPtrList<CRowData> rows{50};
  bool bDone = bExecuteQuery(sName.pszGet(), kMoveFirst, 0, 0, 0, 0, pStatus);
  while (bDone && table->bReportedFound() && !table->bAtEnd()) {
    CRowData *pCurrent = m_pRecord->pGetCurrentRow();
    // A copy is needed because the record's current row takes new values with each move.
    CRowData *pCopy = pCurrent ? pCurrent->pCopy(kRowAll, pStatus) : nullptr;
    if (!pCopy || !rows.AppendAddRef(pCopy)) {
      if (pCopy) delete pCopy;
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    bDone = bExecuteQuery(sName.pszGet(), kMoveNext, 0, 0, 0, 0, pStatus);
  }
  // Ends the SELECT after a failed read as well; in that case bDone is false and the loop below
  // runs no DELETE.
  table->Close();
  // Each row becomes the record's saved row: the DELETE's key condition is
  // built from it.
  for (int i = 0; bDone && i < rows.nGetCount(); ++i)
    bDone = m_pRecord->bRestoreFrom(*rows.pPtrAt(i), pStatus) && m_pRecord->bSaveCurrent(pStatus) &&
            bRunStatementKind(table.get(), kKindDelete, 0, nullptr, pStatus);
  // The loop stops at the first row that fails, and this method does not itself undo the DELETEs
  // that came before it.
  return bDone;
}

}  // namespace rurir
