// CTableSQL: construction, statement life, filters and seeks, positions,
// registration, the owner interfaces, clone and teardown. Navigation is in
// TableSQLNavigation.cpp, the SQL texts in TableSQLText.cpp.
#include "sqlaccess/TableSQL.h"

#include <new>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/XError.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/TableDesc.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// The statement text takes the host's statement codes: the code of a kind.
int32_t nHostCodeOfKind(int32_t nKind) {
  // Both delete kinds map to code 5, so a text's stored code cannot tell a delete of chosen rows
  // from a delete of all rows. A kind not listed gives 8.
  switch (nKind) {
    case kKindSelect: return 1;
    case kKindUpdate: return 3;
    case kKindInsert: return 4;
    case kKindDelete:
    case kKindDeleteAll: return 5;
    case kKindCreateTable: return 6;
    case kKindDropTable: return 7;
    default: return 8;
  }
}

}  // namespace

// ---- The filters' owner ----

CRecord *CTableFilterOwner::pGetFilterRecord() { return m_pTable ? m_pTable->pGetFilterRecord() : nullptr; }

CQueryDesc *CTableFilterOwner::pGetFilterQueryDesc() {
  return m_pTable ? m_pTable->pGetFilterQueryDesc() : nullptr;
}

// ---- Construction and teardown ----

CTableSQL::CTableSQL() { m_pFilterOwner.reset(new CTableFilterOwner(this)); }

// Delegates first, so the filter owner exists even when this returns early. A null data file gives
// a table without description, record or statement. A failed statement shows only in pStatus; the
// table stays usable as an object and bPrepare tries again to make one.
CTableSQL::CTableSQL(CDataFile *pDataFile, CErrorStatus *pStatus) : CTableSQL() {
  m_pDataFile = pDataFile;
  if (!pDataFile) return;
  m_pDesc.reset(pDataFile->pGetDesc());
  m_pRecord.reset(pDataFile->pGetRecord());
  CDriverServices *pServices = pGetDriverServices();
  CStatementSQL *pStatement = pServices ? pServices->pNewStatement(pDataFile->pGetCnx(), pStatus) : nullptr;
  if (!pStatement) {
    // An error the services already reported is kept; the out-of-memory error is added when the
    // status is empty or absent.
    if (!pStatus || pStatus->bIsEmpty()) CErrorStatus::AddOutOfMemory(pStatus);
    return;
  }
  m_pStatement.reset(pStatement);
}

// The registration goes first, while the statement and the data file pointer that SetRegistration
// works with are still in place. The data file itself is not released here, as the table keeps
// just a plain pointer to it.
CTableSQL::~CTableSQL() {
  ReleaseRegistration();
  m_pCachedIndex.reset();
  m_pRowCache.reset();
  m_pFilter.reset();
  m_pReadFilter.reset();
  FreeBoundValues();
  m_pStatement.reset();
  m_pStatementText.reset();
  delete m_pExtra;
  m_pExtra = nullptr;
  m_pKeyRow.reset();
  m_pHeldRow.reset();
  m_pRecord.reset();
  m_pDesc.reset();
  m_positions.RemoveAll();
  m_seek.Clear();
  // Filters are created with this owner, so it is detached after the table has let go of its own
  // filters and record.
  if (m_pFilterOwner) m_pFilterOwner->Detach();
}

// Gives an empty text rather than null without a data file, so callers can pass it straight into
// message arguments.
const char16_t *CTableSQL::pszFileName() const {
  return m_pDataFile ? m_pDataFile->pszGetReportName() : u"";
}

CErrorOwner *CTableSQL::pErrorOwner() const { return m_pDataFile ? m_pDataFile->pGetCnx() : nullptr; }

// ---- Statement life ----

void CTableSQL::FreeBoundValues() { m_boundValues.nReleaseAll(); }

// Ends the current query but keeps the statement object for reuse; bPrepare closes that one before
// it prepares again. The text is dropped, so bExecute fails with the missing-text error until
// SetStatementText has run.
void CTableSQL::Close() {
  ResetPosition();
  FreeBoundValues();
  m_bFound = 0;
  m_pStatementText.reset();
}

// Replacing the text also clears the position, the bound values and the found state, so nothing of
// the former query stays with the new text. Null leaves the table closed and without a text.
void CTableSQL::SetStatementText(CStatementText *pText) {
  RefPtr<CStatementText> keep(pText);  // the text may be the one held
  Close();
  m_pStatementText = std::move(keep);
}

bool CTableSQL::bRequery(uint32_t nFlags, uint32_t nRunFlags, CErrorStatus *pStatus) {
  if (m_bOnRow) ResetPosition();
  // A fresh run drops the key row, while a run that fetches more rows of the same answer keeps it.
  if (!m_bFetchingMore) m_pKeyRow.reset();
  // A missing or empty text counts as success, so true does not prove that a statement was run.
  if (!m_pStatementText || m_pStatementText->bIsEmpty()) return true;
  if (!bPrepareAndExecute(nullptr, nFlags, nRunFlags, pStatus)) return false;
  const int32_t nKind = m_pStatementText->nGetStatementKind();
  if (m_pDataFile && !m_pDataFile->pGetResultDesc() && (nKind == kKindSelect || m_pStatementText->bIsRawMode()))
    return bAttachResultDesc(pStatus);
  return true;
}

bool CTableSQL::bAttachResultDesc(CErrorStatus *pStatus) {
  // The data file builds its result description from this statement when
  // its queries arrive; until then the file keeps its own description.
  (void)pStatus;
  return true;
}

bool CTableSQL::bRunText(CStatementText *pText, uint32_t nFlags, uint32_t nRunFlags, int64_t *pnCount,
                         CErrorStatus *pStatus) {
  SetStatementText(pText);
  return bPrepareAndExecute(pnCount, nFlags, nRunFlags, pStatus);
}

// With kPreparedAlready the caller vouches that the held text is prepared in the statement, and
// preparing is skipped. The parameters are still bound anew, because bExecute does that itself.
bool CTableSQL::bPrepareAndExecute(int64_t *pnCount, uint32_t nFlags, uint32_t nRunFlags, CErrorStatus *pStatus) {
  if (!(nFlags & kPreparedAlready) && !bPrepare(0, pStatus)) return false;
  return bExecute(nRunFlags, pnCount, pStatus);
}

// Makes the statement on demand, so a table whose constructor could not get one, or that was built
// without a data file, can still get it here.
bool CTableSQL::bPrepare(intptr_t, CErrorStatus *pStatus) {
  if (!m_pStatement) {
    CDriverServices *pServices = pGetDriverServices();
    CCnx *pCnx = m_pDataFile ? m_pDataFile->pGetCnx() : nullptr;
    CStatementSQL *pStatement = pServices ? pServices->pNewStatement(pCnx, pStatus) : nullptr;
    if (!pStatement) {
      if (!pStatus || pStatus->bIsEmpty())
        RaiseFileError(pStatus, 0, IEPlace{kTableOwnUnit, kPlaceTableNoStatementMade}, pErrorOwner(),
                        kErrorInternal, CMessageArgs(), pszFileName());
      return false;
    }
    m_pStatement.reset(pStatement);
  }
  // Whatever an earlier run left open is closed before the new text goes in. This comes before the
  // test for a text, so the old result is closed even when preparing then fails for want of one.
  if (!m_pStatement->bClose(pStatus)) return false;
  if (!m_pStatementText) return bNoStatementText(pStatus);
  // What gets prepared is the expanded form of the text, not the text as it was built; null from
  // the expansion ends the call.
  const CDualText *pText = m_pStatementText->pGetExpanded(0, pStatus);
  if (!pText) return false;
  return m_pStatement->bPrepare(*pText, pStatus);
}

bool CTableSQL::bExecute(uint32_t nRunFlags, int64_t *pnCount, CErrorStatus *pStatus) {
  if (!m_pStatement || !m_pStatementText) return bNoStatementText(pStatus);
  // Binding comes before the count is reset, so a failed binding leaves the caller's *pnCount as
  // it was.
  if (!bBindParameters(pStatus)) return false;
  if (pnCount) *pnCount = 0;
  if (m_pStatement->bExecute(static_cast<int32_t>(nRunFlags), 0, pStatus)) return true;
  // Runs after the failed execution because AddStatementDump does nothing while the status is
  // empty.
  AddStatementDump(m_pStatementText.get(), pStatus);
  return false;
}

// The result is always false, so a caller can report the missing text and leave with one return
// statement.
bool CTableSQL::bNoStatementText(CErrorStatus *pStatus) {
  RaiseFileError(pStatus, 0, IEPlace{kTableSqlUnit, kPlaceTableNoStatement}, pErrorOwner(),
                  kErrorTableNoStatementText, CMessageArgs(pszFileName(), m_sName.pszGet()), pszFileName());
  return false;
}

bool CTableSQL::bBindParameters(CErrorStatus *pStatus) {
  if (!m_pStatementText) return true;
  CDriverServices *pServices = pGetDriverServices();
  const int nBindings = m_pStatementText->nGetBindingCount();
  for (int i = 0; i < nBindings; ++i) {
    CBoundParam *pBinding = m_pStatementText->pGetBinding(i);
    CValueRef *pRef = pServices ? pServices->pNewValueRef(pBinding, nullptr) : nullptr;
    // The reference is stored before it is bound, so if bBindParameter fails it is already in
    // m_boundValues and FreeBoundValues will release it. If storing fails the array has not taken
    // it, and it is deleted here; deleting null does nothing.
    if (!pRef || !m_boundValues.AppendAddRef(pRef)) {
      delete pRef;
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    if (!bBindParameter(pRef, i, pStatus)) return false;
  }
  return true;
}

bool CTableSQL::bExecutePrepared(uint32_t nFlags, bool bAdapt, uint32_t nRunFlags, CErrorStatus *pStatus) {
  (void)nFlags;
  // Named parameters are adapted before anything runs, since bExecute binds from the text as it
  // then stands. A failure here stops the call even when the rows are held for the index and
  // nothing would be run.
  if (bAdapt && m_pStatementText && !m_pStatementText->bAdaptNamedParams(pStatus)) return false;
  // Rows held for the index: the statement went with bOpenServerCursor.
  if (m_pCachedIndex && !m_pStatement) return true;
  // Without a statement text there is nothing prepared to run.
  if (m_pStatementText && (m_pCachedIndex || m_pStatementText->nGetStatementKind() != 0))
    return bExecute(nRunFlags, nullptr, pStatus);
  return bNoStatementText(pStatus);
}

void CTableSQL::AddStatementDump(CStatementText *pText, CErrorStatus *pStatus) {
  // Without an error in the status there is nothing to explain, so the dump is not even built.
  if (!pText || !pStatus || pStatus->bIsEmpty()) return;
  try {
    const CDualText &dump = pText->Dump();
    CTString sText;
    sText.Set(dump.pszGetWide());
    sText.Append(u"\r\n");
    // The statement is put in front of debug information already gathered, with a line break to
    // part them. Running out of memory while building the text adds a second error and does not
    // reach the caller as an exception.
    pStatus->PrependDebugInfo(sText.pszGet());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
}

// Makes the table hold pText and fills it, but neither prepares nor runs it. With a null text the
// result is false and the table is left closed, without a statement text.
bool CTableSQL::bBuildStatementOfKind(int32_t nKind, CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus) {
  Close();
  SetStatementText(pText);
  if (!pText) return false;
  // The code is set before the builders run, so they find it in the text. For example, kKindInsert
  // is stored as 4; an unknown kind stores 8 and then ends in false.
  pText->SetStatementKind(nHostCodeOfKind(nKind));
  switch (nKind) {
    case kKindSelect:
      return bBuildSelect(pText, nFlags, m_sName.pszGet(), 1, nullptr, pStatus);
    case kKindUpdate:
      return bBuildUpdate(pText, nFlags, pStatus);
    case kKindInsert:
      return bBuildInsert(pText, nFlags, pStatus);
    case kKindDelete:
      return bBuildDelete(pText, nFlags, pStatus);
    case kKindDeleteAll:
      // Deleting all rows is refused with an error when the data file is a query. Otherwise the
      // head of a delete is the whole statement, as no step here adds a condition.
      if (m_pDataFile && m_pDataFile->bIsQuery()) {
        RaiseFileError(pStatus, kNotAvailableCode, IEPlace{kTableSqlUnit, kPlaceTableDeleteAll}, pErrorOwner(),
                        kErrorTableNotAvailable, CMessageArgs(m_sName.pszGet()), pszFileName(), m_sName.pszGet());
        return false;
      }
      return bBuildDmlHead(pText, kKindDelete, pStatus);
    case kKindCreateTable:
      return bBuildCreateTable(pText, pStatus);
    case kKindDropTable:
      return bBuildDropTable(pText, pStatus);
    default:
      return false;
  }
}

bool CTableSQL::bProcessFlaggedItems(CErrorStatus *pStatus) {
  // Applies to a query whose text is in raw mode; in any other case there is nothing to do, which
  // counts as success.
  if (!m_pDataFile || !m_pDataFile->bIsQuery() || !m_pStatementText || !m_pStatementText->bIsRawMode()) return true;
  CQueryDesc *pQueryDesc = pGetFilterQueryDesc();
  const int nCount = m_pStatementText->nGetParamCount();
  for (int i = 0; i < nCount; ++i) {
    CStatementParam *pParam = m_pStatementText->pGetParam(i);
    if (!pParam) continue;
    const uint32_t nFlags = pParam->nGetFlags();
    // Three tests must hold: the parameter is named, it is not a cursor, and it has no item yet.
    // One that already has an item is left as it is.
    if (!(nFlags & kParamNamed) || (nFlags & kParamCursor) || pParam->pGetItem()) continue;
    if (!bProcessFlaggedItem(pQueryDesc, pParam, pStatus)) return false;
  }
  return true;
}


bool CTableSQL::bQueryFirstRowTexts(CTypedValue *pValues, int nCount, uint32_t nRunFlags, CErrorStatus *pStatus) {
  bool bDone = bRequery(0, nRunFlags, pStatus) && bMoveTo(kMoveFirst, 0, 1, nullptr, pStatus) &&
               bGetColumnTexts(pValues, nCount, pStatus);
  // The position is reset on failure as well, so the table does not stay on the row that was read
  // here.
  ResetPosition();
  return bDone;
}

// Leaves the statement text and the position in place after reading; bRunReadQuery, for one, calls
// Close afterwards.
bool CTableSQL::bQueryFirstColumnText(CTypedValue &out, CErrorStatus *pStatus) {
  return bRequery(kReadFirstColumnOnly, 0, pStatus) && bGetColumnText(out, 0, pStatus);
}

bool CTableSQL::bGetColumnText(CTypedValue &out, int nColumn, CErrorStatus *pStatus) {
  if (!m_pStatement || !m_pStatement->bFetch(0, pStatus)) return false;
  if (m_pStatement->bAtEnd()) {
    // An empty result is a success with a null value, so false is kept for real failures.
    out.SetNull();
    return true;
  }
  return bReadColumnText(out, nColumn, pStatus);
}

bool CTableSQL::bReadColumnText(CTypedValue &out, int nColumn, CErrorStatus *pStatus) {
  return m_pStatement && m_pStatement->bGetColumnText(out, nColumn, 0, pStatus);
}

bool CTableSQL::bReadColumn(CColumnValue &value, int nColumn, CErrorStatus *pStatus) {
  return m_pStatement && m_pStatement->bReadColumn(value, nColumn, 0, pStatus);
}

bool CTableSQL::bReadColumn(CColumnValue &value, int nColumn, int32_t nOption, CErrorStatus *pStatus) {
  return m_pStatement && m_pStatement->bReadColumn(value, nColumn, nOption, pStatus);
}

bool CTableSQL::bGetColumnTexts(CTypedValue *pValues, int nCount, CErrorStatus *pStatus) {
  if (!m_pStatement || !m_pStatement->bFetch(0, pStatus)) return false;
  // Unlike bGetColumnText, an empty result leaves pValues untouched and still returns true. A
  // caller that must tell the cases apart has to preset the values.
  if (m_pStatement->bAtEnd()) return true;
  // Column i goes to pValues[i], so the array needs at least nCount places. A failure at column 2
  // leaves 0 and 1 already filled.
  for (int i = 0; i < nCount; ++i) {
    if (!m_pStatement->bGetColumnText(pValues[i], i, 0, pStatus)) return false;
  }
  return true;
}

bool CTableSQL::bFillResultDesc(CTableDesc *pDesc, int32_t bSkip, CErrorStatus *pStatus) {
  // A skipped or absent description is a success, not an error.
  if (bSkip || !pDesc) return true;
  if (!m_pStatement) return bNoStatementText(pStatus);
  // CTableDesc makes one item per result column and then computes the layout, describing the open
  // result first if that has not happened yet.
  return pDesc->bBuildFromResult(*m_pStatement, pStatus);
}

bool CTableSQL::bReadFirstRowItems(intptr_t, int32_t *pbEnd, CTypedValue *pValues, intptr_t, CErrorStatus *pStatus) {
  bool bDone = bMoveTo(kMoveFirst, 0, 1, nullptr, pStatus);
  // Only item 0 is read, so one value is enough in pValues. When no row was found the result is
  // still true and the value stays unchanged; the caller learns of the end through pbEnd, which is
  // set on failure too.
  if (bDone && m_bReportedFound && m_pRecord && m_pRecord->nGetItemCount() > 0 && pValues) {
    CItemValueBase *pItem = m_pRecord->pGetItem(0);
    bDone = pItem && pItem->bGetValue(pValues[0], pStatus);
  }
  if (pbEnd) *pbEnd = m_bEnd;
  return bDone;
}

// ---- Item values ----

bool CTableSQL::bReadItemValue(abi::IHostColumnDesc *pColumn, CTypedValue &out, CErrorStatus *pStatus) {
  CItemValueBase *pItem = m_pRecord && pColumn ? m_pRecord->pFindItemForColumn(pColumn) : nullptr;
  return pItem && pItem->bGetValue(out, pStatus);
}

bool CTableSQL::bWriteItemValue(abi::IHostColumnDesc *pColumn, const CTypedValue &value, CErrorStatus *pStatus) {
  CItemValueBase *pItem = m_pRecord && pColumn ? m_pRecord->pFindItemForColumn(pColumn) : nullptr;
  // Without a record, a column or a matching item the result is false and no error is added here,
  // so an empty status is possible.
  return pItem && pItem->bAssignHostValue(value, pStatus);
}

// ---- Filters and seeks ----

CItemValueBase *CTableSQL::pFindKeyItem(const char16_t *pszKeyName, CErrorStatus *pStatus) {
  CItemValueBase *pItem = m_pRecord && pszKeyName ? m_pRecord->pFindItem(pszKeyName) : nullptr;
  // Past this point the lookup has failed. A null name takes the same path as an unknown one, with
  // an empty text in the message.
  if (pItem) return pItem;
  RaiseFileError(pStatus, 0, IEPlace{kTableOwnUnit, kPlaceTableNoKeyItem}, pErrorOwner(), kErrorTableNoKeyItem,
                  CMessageArgs(pszKeyName ? pszKeyName : u""), pszFileName(), pszKeyName);
  return nullptr;
}

CFilter *CTableSQL::pNewFilter() {
  try {
    return new CFilter(m_pFilterOwner.get());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

CFilterWithCondition *CTableSQL::pNewFilterWithCondition() {
  try {
    return new CFilterWithCondition(m_pFilterOwner.get());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

bool CTableSQL::bSetFilter(const char16_t *pszKeyName, const CTypedValue *pLower, int32_t bLowerInclusive,
                           const CTypedValue *pUpper, int32_t bUpperInclusive, CFilterNode *pCondition,
                           CErrorStatus *pStatus) {
  // The key is looked up first, so an unknown name leaves the present filter as it was.
  CItemValueBase *pKey = pFindKeyItem(pszKeyName, pStatus);
  if (!pKey) return false;
  // A filter that others also hold is replaced rather than rebuilt, so their range does not
  // change. With a count of 1 it is rebuilt in place; with 2 this table takes a new one.
  if (!m_pFilter || m_pFilter->nGetRefCount() > 1) {
    CFilterWithCondition *pFilter = pNewFilterWithCondition();
    if (!pFilter) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    m_pFilter.reset(pFilter);
  }
  // A null bound leaves that side open. For example, a lower value with no upper one passes the
  // flags 1 and 0, which asks for the keys from the lower value on.
  return m_pFilter->bBuildKeyRange(m_pFilterOwner.get(), pKey, pLower, pLower ? 1 : 0, bLowerInclusive != 0, pUpper,
                                   pUpper ? 1 : 0, bUpperInclusive != 0, pCondition, 0, pStatus);
}

// Makes a filter without a range when there is none yet. Null means that it could not be created,
// and no status reports this.
CFilter *CTableSQL::pEnableFilter() {
  if (!m_pFilter) {
    m_pFilter.reset(pNewFilterWithCondition());
    if (!m_pFilter) return nullptr;
  }
  m_pFilter->Enable(true);
  return m_pFilter.get();
}

void CTableSQL::DisableFilter() {
  if (m_pFilter && m_pFilter->bIsActive()) m_pFilter->Disable();
}

bool CTableSQL::bApplyFilters(CStatementText *pText, CErrorStatus *pStatus) {
  if (!pText) return false;
  const bool bFilterOn = bIsFilterActive();
  if (!bFilterOn && !m_pReadFilter) return true;
  // When a read filter exists it is applied once and takes the active table filter along as an
  // argument, so the two are not applied one after the other. The table filter is applied by
  // itself when there is no read filter.
  if (m_pReadFilter) return m_pReadFilter->bApplyToStatement(*pText, bFilterOn ? m_pFilter.get() : nullptr, nullptr,
                                                             pStatus);
  return m_pFilter->bApplyToStatement(*pText, nullptr, nullptr, pStatus);
}

bool CTableSQL::bSetSeek(const char16_t *pszKeyName, const CTypedValue &value, int32_t nDirection, int32_t bInclusive,
                         CErrorStatus *pStatus) {
  CItemValueBase *pKey = pFindKeyItem(pszKeyName, pStatus);
  if (!pKey) return false;
  // The third argument turns the flag round: an inclusive seek stores 0, an exclusive one 1. The
  // bound is stored before the read filter is built, so it stays set if that build fails.
  m_seek.Set(pKey->pGetColumn(), value, bInclusive ? 0 : 1);
  m_bSeekApplied = 0;
  CFilter *pReadFilter = pGetReadFilter();
  if (!pReadFilter) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (!pReadFilter->bBuildFromValue(m_pFilterOwner.get(), pKey, value, nDirection, bInclusive != 0, pStatus))
    return false;
  // The registration of the former row is given up after the new read filter has been built; a
  // failed build leaves it standing.
  ReleaseRegistration();
  return true;
}

bool CTableSQL::bApplySeek(const CColumnAssignment &assignment, CErrorStatus *pStatus) {
  // The caller may pass m_seek itself, and the test keeps it from being copied onto itself.
  if (&assignment != &m_seek) m_seek.CopyFrom(assignment);
  const bool bMatch = !m_pRecord || m_seek.bApplyToRecord(*m_pRecord, pStatus);
  // A mismatch is an answer and not a failure: it lands in m_bReportedFound while the method
  // returns true. Without a record there is nothing to compare, which counts as a match.
  m_bReportedFound = bMatch ? 1 : 0;
  m_bSeekApplied = 1;
  m_bEnd = 0;
  return true;
}

// Abandons the seek and switches the read filter off, whereas EndSeek leaves the filter on and
// marks it exhausted if the seek was not applied.
void CTableSQL::ClearSeek() {
  m_seek.Clear();
  if (m_pReadFilter) m_pReadFilter->Disable();
  m_bSeekApplied = 0;
}

void CTableSQL::EndSeek() {
  if (!m_bSeekApplied && m_pReadFilter) m_pReadFilter->SetExhausted();
  m_seek.Clear();
}

// Switches off the read filter but keeps the bound in m_seek, so bIsKeyBoundActive can still be
// true afterwards.
void CTableSQL::ResetCondition() {
  if (m_pReadFilter) m_pReadFilter->Disable();
}

CFilter *CTableSQL::pGetReadFilter() {
  if (!m_pReadFilter) m_pReadFilter.reset(pNewFilter());
  return m_pReadFilter.get();
}

void CTableSQL::SwitchReadFilter(int32_t nDirection) {
  if (CFilter *pFilter = pGetReadFilter()) pFilter->SwitchTree(nDirection);
}

void CTableSQL::EnableRowCache(bool bOn) {
  if (!bOn) {
    // Shared or not, this table is done with it (an unshared one goes).
    m_pRowCache.reset();
    return;
  }
  // An existing cache is kept with its rows, so switching on twice loses nothing. To start empty,
  // switch off first.
  if (m_pRowCache) return;
  // When memory runs out the table simply has no cache and no error is reported, so users of
  // m_pRowCache test it for null.
  m_pRowCache.reset(new (std::nothrow) CRecordCache(kCacheDecidesFetch));
}

// ---- Registration and positions ----

bool CTableSQL::bRegisterCurrentRow(int32_t nMode, CErrorStatus *pStatus) {
  if (!m_pDataFile) return false;
  const int32_t nSlot = m_pDataFile->nRegisterRow(this, pStatus);
  // Slot -1 with no error means that the row was not registered, and this counts as success.
  if (nSlot == -1) return pStatus == nullptr || pStatus->bIsEmpty();
  // The table takes its own reference before the one made by nRegisterRow is given back. A new
  // slot's count so goes 1, 2, 1; the other order would let it reach 0 in between. For a slot
  // already held, SetRegistration adds none and the surplus one is dropped.
  SetRegistration(nMode, nSlot);
  // The registry holds the reference the registration made.
  if (CReusableRecordCache *pRegistry = m_pDataFile->pGetRowRegistry()) pRegistry->ReleaseSlotRef(nSlot);
  return true;
}

void CTableSQL::SetRegistration(int32_t nMode, int32_t nSlot) {
  // A registration made once is not turned into a kept one by a later call; other changes of mode
  // go through.
  if (!(m_nRegistrationMode == kRegistrationOnce && nMode == kRegistrationKept)) m_nRegistrationMode = nMode;
  // References move when the slot changes: the old slot loses one and the new slot gains one. With
  // slot 4 held, a call with -1 releases 4, stores -1 and sets the mode to none below.
  if (nSlot != m_nRegistrationSlot) {
    CReusableRecordCache *pRegistry = m_pDataFile ? m_pDataFile->pGetRowRegistry() : nullptr;
    if (pRegistry && m_nRegistrationSlot >= 0) pRegistry->ReleaseSlotRef(m_nRegistrationSlot);
    if (pRegistry && nSlot >= 0) pRegistry->AddSlotRef(nSlot);
    m_nRegistrationSlot = pRegistry ? nSlot : -1;
  }
  if (nSlot < 0) m_nRegistrationMode = kRegistrationNone;
  // A registration made once also closes the statement, and an error from that is dropped.
  if (m_nRegistrationMode == kRegistrationOnce && m_pStatement) m_pStatement->bClose(nullptr);
}

void CTableSQL::RememberPosition(int32_t nNumber) {
  CRefObject *pKnown = nullptr;
  // The map serves as a set: the number is the key and the value stays null, so a number already
  // known is not entered twice.
  if (!m_positions.bFind(static_cast<uintptr_t>(nNumber), &pKnown)) m_positions.bInsert(nNumber, nullptr);
}

void CTableSQL::InvalidateSavedPositions() {
  if (!m_pDataFile) return;
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  uintptr_t nKey = 0;
  while (m_positions.bNext(&nPosition, &pValue, &nKey)) {
    // The numbers stay in the map, and one whose position the data file no longer finds is passed
    // over.
    if (CTablePosition *pPosition = m_pDataFile->pFindPosition(static_cast<int32_t>(nKey))) pPosition->Invalidate();
  }
}

bool CTableSQL::bSeekRowId(int64_t nRow, CTablePosition *pPosition, CErrorStatus *pStatus) {
  CRowData *pTemplate = m_pRecord ? m_pRecord->pGetTemplateRow() : nullptr;
  // The row must come from the cache: no cache, no template row, a number out of range and a
  // failed load share one exit. The general error is raised there if the load left none of its
  // own.
  if (!m_pRowCache || !pTemplate || m_pRowCache->bIsOutOfRange(nRow) ||
      !m_pRowCache->bLoadRow(*pTemplate, nRow, pStatus)) {
    if (!pStatus || pStatus->bIsEmpty())
      RaiseFileError(pStatus, 0, IEPlace{kTableSqlUnit, kPlaceTableSeekRowId}, pErrorOwner(),
                      kErrorTableSeekRowId, CMessageArgs(pszFileName(), m_pDesc ? m_pDesc->pszGetName() : u""),
                      pszFileName());
    return false;
  }
  if (!m_pRecord->bRestoreSaved(pStatus)) return false;
  if (pPosition) m_nRowInBlock = pPosition->nGetRowsInBlock();
  // With an index over held rows the slot is taken from the saved position. Otherwise the
  // registration is given up and UpdateBlockRow sets the place in the block, after m_nRowInBlock
  // was loaded from the position.
  if (m_pCachedIndex && pPosition) {
    SetRegistration(kRegistrationKept, pPosition->nGetSlot());
  } else {
    ReleaseRegistration();
    if (!UpdateBlockRow(kMoveToRow, pStatus)) return false;
  }
  m_bSeekFlag = 1;
  m_nRowNumber = nRow;
  return true;
}

// ---- Counting ----

bool CTableSQL::bRunReadQuery(int64_t *pnCount, uint32_t, int32_t bKeepFilter, CErrorStatus *pStatus) {
  // The caller sees -1 until the count has been read and converted, so a failure cannot pass for
  // zero rows.
  if (pnCount) *pnCount = -1;
  CCnx *pCnx = m_pDataFile ? m_pDataFile->pGetCnx() : nullptr;
  // Counting a query this way needs a subquery; a connection without them has its rows counted by
  // bCountRows instead.
  if (m_pDataFile && m_pDataFile->bIsQuery() && pCnx && !pCnx->bSupportsSubquery())
    return bCountRows(pnCount, 0, 0, pStatus);
  Close();
  EnableRowCache(false);
  CDriverServices *pServices = pGetDriverServices();
  RefPtr<CStatementText> pText(pServices ? pServices->pNewStatementText(pCnx) : nullptr);
  if (!pText) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  CTypedValue count;
  // The steps depend on each other and stop at the first failure: build the count statement, make
  // it the table's text, run it and read its first column.
  bool bDone = bBuildSelectFromWhere(pText.get(), kSelectRowCount, bKeepFilter, pStatus) &&
               bSetStatementText(pText.get()) && bQueryFirstColumnText(count, pStatus);
  int64_t nCount = -1;
  if (bDone) bDone = count.nConvertTo(kHostTypeInt8) < 100 && count.nGetInt8(&nCount) == 0;
  // Closes after success and failure alike, so the counting text does not stay behind as the
  // table's own. The former text, position and row cache are gone after this call.
  Close();
  if (bDone && pnCount) *pnCount = nCount;
  return bDone;
}

// False means that the cache cannot answer, not an error, and *pnCount is then untouched. The
// cache must be complete, no read filter may exist, and the filter must match the one the cache
// was filled under.
bool CTableSQL::bGetCachedRowCount(int64_t *pnCount, uint32_t nFlags, uint32_t) {
  if (!m_pRowCache || !(m_pRowCache->nGetFlags() & kCacheComplete) || m_pReadFilter) return false;
  if (!m_cacheFilter.bMatches(m_pFilter.get())) return false;
  if (!(nFlags & kReadCountsCache) || !(m_nLastFlags & kReadCountsCache)) return false;
  // Deleted rows still count as cached rows, so 10 rows with 2 deleted give 8.
  if (pnCount) *pnCount = m_pRowCache->nGetRowCount() - m_pRowCache->nGetDeletedCount();
  return true;
}

// ---- Owner interfaces ----

bool CTableSQL::bIsKeyBoundActive() { return m_seek.pGetColumn() != nullptr; }

// Refers into m_seek, so a later bSetSeek or ClearSeek changes what the caller sees.
const CTypedValue &CTableSQL::GetKeyBound() { return m_seek.GetValue(); }

IMemoryIndexOwner *CTableSQL::pFindOwnerCopy(void *pCloneMap) {
  auto *pCopy = static_cast<CTableSQL *>(pFindClone(pCloneMap, this));
  return pCopy ? static_cast<IMemoryIndexOwner *>(pCopy) : nullptr;
}

CQueryDesc *CTableSQL::pGetFilterQueryDesc() const {
  return m_pDataFile ? static_cast<CQueryDesc *>(m_pDataFile->pGetQueryDesc()) : nullptr;
}

// ---- Copy ----

void CTableSQL::CopyOrThrow(const CTableSQL &source, void *pCloneMap, intptr_t nContext, intptr_t nValue1,
                            intptr_t nValue2) {
  // The pairs are recorded before any member is cloned, so a member that points back to this table
  // finds the copy in the map. The interface pair is separate because its address can differ from
  // that of the object.
  RecordClonePair(pCloneMap, &source, this);
  RecordClonePair(pCloneMap, static_cast<const IMemoryIndexOwner *>(&source),
                  static_cast<IMemoryIndexOwner *>(this));
  RecordClonePair(pCloneMap, source.m_pFilterOwner.get(), m_pFilterOwner.get());
  if (source.m_pExtra) m_pExtra = source.m_pExtra->pClone(pCloneMap);
  m_pStatement.reset(pTakeThroughMap(pCloneMap, source.m_pStatement.get(), [&](CStatementSQL *p) {
    return p->pClone(nContext, pCloneMap, nValue1, nValue2);
  }));
  if (source.m_pDataFile) {
    auto *pFile = static_cast<CDataFile *>(pFindClone(pCloneMap, source.m_pDataFile));
    // A data file cloned earlier with the same map is used; otherwise the copy shares the
    // source's. The registration step at the end depends on which of the two happened.
    m_pDataFile = pFile ? pFile : source.m_pDataFile;
  }
  m_pStatementText.reset(pTakeThroughMap(pCloneMap, source.m_pStatementText.get(),
                                         [&](CStatementText *p) { return p->pClone(pCloneMap); }));
  m_pRecord.reset(pTakeThroughMap(pCloneMap, source.m_pRecord.get(), [&](CRecord *p) { return p->pClone(pCloneMap); }));
  m_pKeyRow.reset(pTakeThroughMap(pCloneMap, source.m_pKeyRow.get(), [&](CRowData *p) { return p->pClone(pCloneMap); }));
  m_pFilter.reset(pTakeThroughMap(pCloneMap, source.m_pFilter.get(), [&](CFilter *p) { return p->pClone(pCloneMap); }));
  m_pReadFilter.reset(
      pTakeThroughMap(pCloneMap, source.m_pReadFilter.get(), [&](CFilter *p) { return p->pClone(pCloneMap); }));
  m_positions.RemoveAll();
  {
    int nPosition = 0;
    CRefObject *pValue = nullptr;
    uintptr_t nKey = 0;
    while (const_cast<CPtrMap &>(source.m_positions).bNext(&nPosition, &pValue, &nKey)) {
      if (!m_positions.bInsert(nKey, nullptr)) throw std::bad_alloc();
    }
  }
  m_pRowCache.reset(
      pTakeThroughMap(pCloneMap, source.m_pRowCache.get(), [&](CRecordCache *p) { return p->pClone(pCloneMap); }));
  m_pCachedIndex.reset(pTakeThroughMap(pCloneMap, source.m_pCachedIndex.get(),
                                       [&](CCachedResultIndex *p) { return p->pClone(pCloneMap); }));
  // The description is shared with the source, not cloned.
  m_pDesc = source.m_pDesc;
  m_nOrderCompletion = source.m_nOrderCompletion;
  m_sName.Set(source.m_sName.pszGet());
  m_sAlias.Set(source.m_sAlias.pszGet());
  m_nMode = source.m_nMode;
  m_bEnd = source.m_bEnd;
  m_bFound = source.m_bFound;
  m_bReportedFound = source.m_bReportedFound;
  m_bOnRow = source.m_bOnRow;
  m_bEndOfQuery = source.m_bEndOfQuery;
  m_nLastMove = source.m_nLastMove;
  m_nRowNumber = source.m_nRowNumber;
  m_bCompleteAnswer = source.m_bCompleteAnswer;
  m_bFetchingMore = source.m_bFetchingMore;
  m_nCacheCountAtContinuation = source.m_nCacheCountAtContinuation;
  m_nRowInBlock = source.m_nRowInBlock;
  m_bCurrentRowDeleted = source.m_bCurrentRowDeleted;
  m_nLastFlags = source.m_nLastFlags;
  m_bSeekFlag = source.m_bSeekFlag;
  m_bFoundByStatement = source.m_bFoundByStatement;
  m_bSeekApplied = source.m_bSeekApplied;
  m_seek.CopyFrom(source.m_seek);
  m_cacheFilter = source.m_cacheFilter;
  // The remembered cache filter is pointed at the clone of the filter, if the map has one. This
  // must follow the cloning of m_pFilter, or bGetCachedRowCount would compare the copy's filter
  // with that of the source.
  if (CFilter *pCopy = static_cast<CFilter *>(pFindClone(pCloneMap, source.m_cacheFilter.pGet()))) {
    m_cacheFilter.Set(pCopy);
  }
  // The registration: a copied data file's registry copied its slot counts
  // with this table's reference in them; on a shared data file the copy
  // takes a reference of its own.
  m_nRegistrationSlot = -1;
  // With the slot at -1, SetRegistration below sees a change and adds the copy's own reference; an
  // equal slot would add none.
  m_nRegistrationMode = kRegistrationNone;
  if (source.m_nRegistrationSlot >= 0) {
    if (m_pDataFile != source.m_pDataFile) {
      m_nRegistrationSlot = source.m_nRegistrationSlot;
      m_nRegistrationMode = source.m_nRegistrationMode;
    } else {
      SetRegistration(source.m_nRegistrationMode, source.m_nRegistrationSlot);
    }
  }
}

// Turns any exception into false. The target may then be half filled and should be discarded, as
// pClone's route through pCloneInto does.
bool CTableSQL::bCopyFrom(intptr_t nContext, const CTableSQL &source, void *pCloneMap, intptr_t nValue1,
                          intptr_t nValue2) {
  try {
    CopyOrThrow(source, pCloneMap, nContext, nValue1, nValue2);
    return true;
  } catch (...) {
    return false;
  }
}

CTableSQL *CTableSQL::pClone(intptr_t nContext, void *pCloneMap, intptr_t nValue1, intptr_t nValue2) {
  CTableSQL *pCopy = nullptr;
  try {
    pCopy = new CTableSQL;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return pCloneInto(pCopy, nContext, pCloneMap, nValue1, nValue2);
}

CTableSQL *CTableSQL::pCloneInto(CTableSQL *pCopy, intptr_t nContext, void *pCloneMap, intptr_t nValue1,
                                 intptr_t nValue2) {
  // The second callback removes the two extra pairs that CopyOrThrow recorded, for the index owner
  // interface and the filter owner. Left in the map, they would lead later lookups to a copy that
  // no longer exists.
  return pFinishClone(pCopy, pCloneMap, this,
                      [&] { return pCopy->bCopyFrom(nContext, *this, pCloneMap, nValue1, nValue2); },
                      [&] {
                        ForgetClonePair(pCloneMap, static_cast<const IMemoryIndexOwner *>(this),
                                        static_cast<IMemoryIndexOwner *>(pCopy));
                        ForgetClonePair(pCloneMap, m_pFilterOwner.get(), pCopy->m_pFilterOwner.get());
                      });
}

}  // namespace rurir
