/*
 * Serves item values, row ids, saved positions and SQL tables for one table or query, and can copy
 * itself with all of them. Opening verifies the table against the driver's description, which
 * fills m_pResultDesc, and then builds m_pRecord from that and m_pDesc, so the order matters. An
 * item index is checked, turned into its column through m_pDesc, and the column finds the value in
 * the current SQL table or in the record. m_tables holds the SQL tables by name, while
 * m_pCurrentTable points into it without a count and is cleared when its table leaves the map.
 * Failures come back as false or null, usually with the reason in the CErrorStatus.
 */
#include "sqlaccess/DataFile.h"

#include <new>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/XError.h"
#include "sqlaccess/CacheKey.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/Filter.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/RecordBuffer.h"
#include "sqlaccess/RowData.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/TableSQL.h"
#include "values/ColumnValue.h"
#include "values/TypeCodeMaps.h"
#include "values/TypedValue.h"

namespace rurir {

// ---- The module-wide lookup cache ----

namespace {
CDataFileLookup gLookup;
}  // namespace

CDataFileLookup &DataFileLookup() { return gLookup; }

// The cache remembers a file by its bare address. Emptying it here keeps a later file allocated at
// the same address from matching an entry that belonged to this one; an entry of another file
// stays.
void ForgetDataFileLookup(const CDataFile *pDataFile) {
  if (pDataFile && gLookup.pDataFile == pDataFile) gLookup = CDataFileLookup();
}

// ---- Construction and teardown ----

CDataFile::CDataFile() : CDataFile(nullptr, nullptr) {}

// Without a description only the two registries are made. That is the state of a fresh clone,
// whose description and table name arrive in CopyOrThrow. With a connection the table name is kept
// quoted, ready for SQL text; without one it is kept as the description gives it.
CDataFile::CDataFile(CTableDesc *pDesc, CCnx *pCnx) : m_pCnx(pCnx) {
  m_pRegistry1.reset(new CReusableRecordCache);
  m_pRegistry1->SetGrowth(kRegistryGrowth, 0);
  m_pRegistry2.reset(new CReusableRecordCache);
  m_pRegistry2->SetGrowth(kRegistryGrowth, 0);
  if (pDesc) {
    m_pDesc.reset(pDesc);
    if (m_pCnx)
      m_pCnx->QuoteIdentifier(nullptr, pDesc->pszGetTableName(), m_sTableName);
    else
      m_sTableName.Set(pDesc->pszGetTableName());
  }
}

// The resets are written out so that the release order does not depend on the order in which the
// members are declared. The connection goes last, after the record, the descriptions and the query
// that were built with it.
CDataFile::~CDataFile() {
  ForgetDataFileLookup(this);
  // Tables someone else still holds outlive this file: they give their
  // registration back now and forget the file.
  DetachTables();
  // Positions (and tables) give their slots back to the registries first.
  ResetState();
  m_pRegistry1.reset();
  m_pRegistry2.reset();
  m_pActiveFilter.reset();
  m_pQueryDesc.reset();
  m_pRecord.reset();
  m_pResultDesc.reset();
  m_pQueryDescCopy.reset();
  m_pDesc.reset();
  m_pCnx.reset();
}

// ---- Errors ----

void RaiseFileError(CErrorStatus *pStatus, int nCode, IEPlace place, CErrorOwner *pOwner, int32_t nErrorId,
                    const CMessageArgs &args, const char16_t *pszFile, const char16_t *pszItem) noexcept {
  // Without a status there is nowhere to report to, so no error is built. Memory failure below
  // becomes the out-of-memory entry instead of an exception; as the function is noexcept, an
  // exception of another type would end the process.
  if (!pStatus) return;
  try {
    _CXErrorModule74 error;
    error.SetErrorV(nErrorId, args);
    SetErrorFileAndItem(pszFile, error, pszItem);
    // The place is stamped on the error only while the status does not have its context flag set.
    if (!pStatus->bGetContextFlag()) AppendIEStamp(error, place);
    pStatus->AddError(nCode, error, pOwner);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
}

// The result is false in every case, so a caller can report and leave in one return statement.
// nPlace is what tells one refused operation from another.
bool CDataFile::bRaiseUnsupported(CErrorStatus *pStatus, uint32_t nPlace) {
  // The message arguments are built here, before RaiseFileError enters its own try block, so a
  // bad_alloc from them has to be caught on this side.
  try {
    RaiseFileError(pStatus, kNotAvailableCode, IEPlace{kDataFileUnit, nPlace}, m_pCnx.get(), kErrorDataFileUnsupported,
               CMessageArgs(), pszGetReportName());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return false;
}

// Valid indexes run from 0 to count - 1: with three items 0 to 2 pass, while -1 and 3 are
// reported. Without a description the count is 0 and every index is refused, which is why callers
// may use m_pDesc unchecked after a true answer.
bool CDataFile::bCheckItemIndex(int32_t nItem, CErrorStatus *pStatus) {
  const int32_t nCount = m_pDesc ? m_pDesc->nGetItemCount() : 0;
  if (nItem >= 0 && nItem < nCount) return true;
  try {
    const CTString sIndex(kFormatted, u"%d", static_cast<int>(nItem));
    RaiseFileError(pStatus, 0, IEPlace{kDataFileItemUnit, kPlaceItemOutOfRange}, m_pCnx.get(), kErrorItemIndex,
               CMessageArgs(sIndex.pszGet()), pszGetReportName());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return false;
}

// Both halves of the record number must be 0, because rows are not addressed by number here. A
// non-zero half is reported and refused instead of being ignored, which would silently answer for
// the wrong row.
bool CDataFile::bCheckNoRecordNumber(uint32_t nRecord, uint32_t nRecordHigh, CErrorStatus *pStatus) {
  if (nRecord == 0 && nRecordHigh == 0) return true;
  try {
    RaiseFileError(pStatus, 0, IEPlace{kDataFileUnit, kPlaceRecordNumber}, m_pCnx.get(), kErrorRecordNumber,
               CMessageArgs(), pszGetReportName());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return false;
}

// These operations are refused with the same error and differ only in the place they report.
bool CDataFile::bUnsupported16(CErrorStatus *pStatus) { return bRaiseUnsupported(pStatus, kPlaceFileUnsupported10); }
bool CDataFile::bUnsupported17(CErrorStatus *pStatus) { return bRaiseUnsupported(pStatus, kPlaceFileUnsupported11); }
bool CDataFile::bUnsupported24(CErrorStatus *pStatus) { return bRaiseUnsupported(pStatus, kPlaceFileUnsupported5); }
bool CDataFile::bUnsupported26(CErrorStatus *pStatus) { return bRaiseUnsupported(pStatus, kPlaceFileUnsupported7); }
bool CDataFile::bUnsupported27(CErrorStatus *pStatus) { return bRaiseUnsupported(pStatus, kPlaceFileUnsupported29); }
bool CDataFile::bUnsupported40(CErrorStatus *pStatus) { return bRaiseUnsupported(pStatus, kPlaceFileUnsupported13); }

// ---- Names ----

const char16_t *CDataFile::pszGetFileName() const {
  return m_pDesc ? m_pDesc->pszGetName() : CTString::kEmptyText;
}

void CDataFile::RefreshReportName() {
  // The registry's text is preferred and the file name stands in when that text is null or empty.
  const char16_t *pszText = m_pRegistry ? m_pRegistry->pszGetRegistryText() : nullptr;
  try {
    m_sReportName.Set(pszText && *pszText ? pszText : pszGetFileName());
  } catch (const std::bad_alloc &) {
    // The name of the last refresh stays.
  }
}

// Refreshes first, so the answer follows a changed registry text. The pointer usually leads into
// m_sReportName, which the next call sets again, so it is not one to keep.
const char16_t *CDataFile::pszGetReportName() {
  RefreshReportName();
  return m_sReportName.bIsEmpty() ? pszGetFileName() : m_sReportName.pszGet();
}

// The caller receives one framework reference, whichever description is handed out. For a query
// that is a rebuilt copy, made on the first call and kept for later ones; if the rebuild yields
// nothing, the query's own description is given instead.
CTableDesc *CDataFile::pGetTableDesc() {
  if (!m_pDesc) return nullptr;
  if (m_bQuery) {
    if (!m_pQueryDescCopy) m_pQueryDescCopy.reset(m_pDesc->pRebuild(0, nullptr));
    if (m_pQueryDescCopy) {
      m_pQueryDescCopy->AddRefInternal();
      return m_pQueryDescCopy.get();
    }
  }
  m_pDesc->AddRefInternal();
  return m_pDesc.get();
}

// ---- The record ----

CRecord *CDataFile::pNewRecord(CErrorStatus *pStatus) {
  auto *pRecord = new (std::nothrow) CRecord(this);
  // The record is returned with no reference taken; the RecordPtr in bEnsureRecord takes the first
  // one and deletes the record again if building it fails.
  if (!pRecord) CErrorStatus::AddOutOfMemory(pStatus);
  return pRecord;
}

namespace {

// Query option: the query text is sent as written.
constexpr uint32_t kQueryRaw = 0x4;

// Folds null and empty into null, so that a chain of fallbacks needs to test only the pointer.
const char16_t *pszNonEmpty(const char16_t *psz) { return psz && *psz ? psz : nullptr; }

// Each item of a table is named by that table as the query knows it (the
// host's mapping or the FROM's alias, else the table itself) and by that name
// quoted, so that select texts qualify columns the way the query wrote them:
// inside the query an aliased table is known by its alias alone. The table is
// the item's own, else its source column's.
bool bNameItemsByQuery(CRecord &record, const CQueryDesc &query, CCnx *pCnx, CErrorStatus *pStatus) {
  // For a query on Orders under the alias O, an item whose column names the table Orders gets O as
  // its query name and the quoted form of O as its qualifier. Composite keys are passed over, and
  // an item with no known table keeps the names it had.
  for (int i = 0; i < record.nGetItemCount(); ++i) {
    CItemValueBase *pItem = record.pGetItem(i);
    abi::IHostColumnDesc *pSource = pItem->pGetSourceColumn();
    if (pItem->bIsCompositeKey()) continue;
    const char16_t *pszTable = pszNonEmpty(pItem->pGetColumn()->pszGetTableName());
    if (!pszTable && pSource) pszTable = pszNonEmpty(pSource->pszGetTableName());
    if (!pszTable) continue;
    CTString sAlias;
    query.GetTableAlias(pszTable, sAlias);
    CTString sQualifier;
    // Without a connection there are no quoting rules to apply, so the alias itself serves as the
    // qualifier.
    if (!pCnx)
      sQualifier.Set(sAlias.pszGet());
    else if (!pCnx->QuoteIdentifier(pStatus, sAlias.pszGet(), sQualifier))
      return false;
    pItem->SetQueryNames(sAlias.pszGet(), sQualifier.pszGet());
  }
  return true;
}

}  // namespace

// May be called repeatedly. The record is built once; a later call only adds source columns that
// were not known when it was built, and for a query it ties the record to the query description
// again. The first parameter is not used.
bool CDataFile::bEnsureRecord(intptr_t, CErrorStatus *pStatus) {
  if (!m_pRecord) {
    if (!m_pDesc) {
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kRecordBuildUnit, kPlaceNoItems}, m_pCnx.get(),
                                 kErrorDescriptionWithoutItems, CMessageArgs(pszGetFileName()));
      return false;
    }
    RecordPtr record(pNewRecord(pStatus));
    if (!record) return false;
    // The member is set only after the build has succeeded. A failed build therefore leaves no
    // half-filled record behind, and the next call starts afresh.
    if (!record->bBuild(m_pDesc.get(), m_pResultDesc.get(), m_pCnx.get(), pStatus)) return false;
    m_pRecord = record;
  } else if (m_pResultDesc) {
    // A record built before m_pResultDesc was loaded has no source columns. The first item stands
    // for the rest: if it already has one, the pass is skipped. Otherwise the items are matched by
    // column name, and those without a match stay as they are.
    CItemValueBase *pFirst = m_pRecord->pGetItem(0);
    if (pFirst && !pFirst->pGetSourceColumn()) {
      for (int i = 0; i < m_pRecord->nGetItemCount(); ++i) {
        CItemValueBase *pItem = m_pRecord->pGetItem(i);
        if (pItem->bIsCompositeKey()) continue;
        // The description lends its answer; the item takes its own count.
        if (abi::IHostColumnDesc *pSource = m_pResultDesc->pFindItem(pItem->pszGetColumnName()))
          pItem->SetSourceColumn(pSource);
      }
    }
  }
  if (m_bQuery && m_pQueryDesc) {
    m_pQueryDesc->SetRecord(m_pRecord.get());
    // With the raw option the query text goes out as written, so no qualifiers are prepared for
    // its items.
    if (!(m_nQueryOptions & kQueryRaw) && !bNameItemsByQuery(*m_pRecord, *m_pQueryDesc, m_pCnx.get(), pStatus))
      return false;
  }
  return true;
}

CItemValueBase *CDataFile::pRecordItemAt(int32_t nItem) const {
  // The index counts the items of m_pDesc, not those of the record, so the way leads through the
  // column. The column's reference is given back on return, and the item found remains the
  // record's.
  if (!m_pRecord || !m_pDesc) return nullptr;
  const ColumnRef column = ColumnRef::Adopt(m_pDesc->pGetItem(nItem));
  return column ? m_pRecord->pFindItemForColumn(column.get()) : nullptr;
}

bool CDataFile::bGetItemValue(int32_t nItem, CTypedValue &value, CErrorStatus *pStatus) {
  if (!bCheckItemIndex(nItem, pStatus)) return false;
  // A current SQL table takes precedence over the record. With neither a table nor a record, or
  // with no record item for the column, the value is NULL and the call still succeeds, so NULL
  // alone does not prove that a row was read.
  if (m_pCurrentTable) {
    const ColumnRef column = ColumnRef::Adopt(m_pDesc->pGetItem(nItem));
    return m_pCurrentTable->bReadItemValue(column.get(), value, pStatus);
  }
  if (!m_pRecord) {
    value.SetNull();
    return true;
  }
  CItemValueBase *pItem = pRecordItemAt(nItem);
  if (!pItem) {
    value.SetNull();
    return true;
  }
  return pItem->bGetValue(value, pStatus);
}

// Writes to the record even when there is a current table, unlike bGetItemValue, which would then
// read from the table. The table's side is written by bSetItemValueInTable.
bool CDataFile::bSetItemValue(int32_t nItem, const CTypedValue &value, CErrorStatus *pStatus) {
  if (!bCheckItemIndex(nItem, pStatus)) return false;
  const ColumnRef column = ColumnRef::Adopt(m_pDesc->pGetItem(nItem));
  return bSetRecordItemValue(column.get(), value, pStatus);
}

bool CDataFile::bSetItemValueInTable(int32_t nItem, const CTypedValue &value, CErrorStatus *pStatus) {
  if (!bCheckItemIndex(nItem, pStatus)) return false;
  // No current table means there is nothing to bring up to date, which counts as success.
  if (!m_pCurrentTable) return true;
  const ColumnRef column = ColumnRef::Adopt(m_pDesc->pGetItem(nItem));
  return m_pCurrentTable->bWriteItemValue(column.get(), value, pStatus);
}

bool CDataFile::bSetRecordItemValue(abi::IHostColumnDesc *pColumn, const CTypedValue &value, CErrorStatus *pStatus) {
  CItemValueBase *pItem = m_pRecord && pColumn ? m_pRecord->pFindItemForColumn(pColumn) : nullptr;
  // A missing record or an unmatched column answers false without adding anything to the status;
  // only the assignment itself is given the status to report to.
  if (!pItem) return false;
  return pItem->bAssignHostValue(value, pStatus);
}

CColumnValue *CDataFile::pGetRecordItemValue(abi::IHostColumnDesc *pColumn, int32_t) {
  CItemValueBase *pItem = m_pRecord && pColumn ? m_pRecord->pFindItemForColumn(pColumn) : nullptr;
  return pItem ? pItem->pGetValueBuffer() : nullptr;
}

CColumnValue *CDataFile::pGetItemValueObject(int32_t nItem, intptr_t, CErrorStatus *pStatus) {
  if (!bCheckItemIndex(nItem, pStatus)) return nullptr;
  const ColumnRef column = ColumnRef::Adopt(m_pDesc->pGetItem(nItem));
  return pGetRecordItemValue(column.get(), nItem);
}

bool CDataFile::bGetRecordBuffer(CRecordBuffer **ppBuffer) {
  if (!ppBuffer) return false;
  *ppBuffer = nullptr;
  // The open flag is tested as well as the record, because ResetState leaves m_pRecord in place:
  // after closing, the record still exists but its buffer is no longer handed out.
  CRecordBuffer *pBuffer = m_bOpen && m_pRecord ? m_pRecord->pGetRecordBuffer() : nullptr;
  if (!pBuffer) return false;
  *ppBuffer = CRefObject::pAddRef(pBuffer);
  return true;
}

bool CDataFile::bSetRecordBuffer(CRecordBuffer *pBuffer, CErrorStatus *pStatus) {
  // The buffer's reference is the caller's gift: released in every case.
  const RefPtr<CRecordBuffer> buffer = RefPtr<CRecordBuffer>::Adopt(pBuffer);
  if (!m_bOpen || !m_pRecord || !buffer) return false;
  return m_pRecord->bLoadBuffer(*buffer, pStatus);
}

// True does not mean that an id was found. With no current row, or a row without a key, the call
// succeeds and *ppRowId stays null. A key that is returned carries a reference for the caller to
// release.
bool CDataFile::bGetCurrentRowId(uint32_t nRecord, uint32_t nRecordHigh, CCacheKey **ppRowId, CErrorStatus *pStatus) {
  if (ppRowId) *ppRowId = nullptr;
  if (!bCheckNoRecordNumber(nRecord, nRecordHigh, pStatus)) return false;
  CRowData *pRow = m_pRecord ? m_pRecord->pGetCurrentRow() : nullptr;
  if (ppRowId && pRow && pRow->pGetKey()) {
    pRow->pGetKey()->AddRef();
    *ppRowId = pRow->pGetKey();
  }
  return true;
}

// ---- The record's owner ----

int32_t CDataFile::nGetKeyNameCount() { return 0; }

const char16_t *CDataFile::pszGetKeyName(int32_t) { return nullptr; }

CCacheKey *CDataFile::pNewCacheKey(CRowData &row, CErrorStatus *pStatus) {
  // Kinds other than 1 get no key and no error. Null is thus a failure only when the status has
  // received the out-of-memory entry.
  if (nGetCacheKeyKind() != 1) return nullptr;
  CCacheKey *pKey = CBinaryCacheKey::pNewForRow(row);
  if (!pKey) CErrorStatus::AddOutOfMemory(pStatus);
  return pKey;
}

IRecordOwner *CDataFile::pCloneOwner(void *pCloneMap) {
  // Looks up and never clones. CopyOrThrow records the file's pair before it clones any part, so a
  // part that asks for its owner during that copy finds the new file here; outside such a copy the
  // answer is null.
  auto *pCopy = static_cast<CDataFile *>(pFindClone(pCloneMap, this));
  return pCopy ? static_cast<IRecordOwner *>(pCopy) : nullptr;
}

// ---- Table-level operations ----

bool CDataFile::bOpenTable(intptr_t, intptr_t, CErrorStatus *pStatus) {
  // Opening an open table changes nothing. Otherwise verification must precede bEnsureRecord,
  // because it loads the m_pResultDesc from which the record takes its source columns.
  if (m_bOpen) return true;
  RefreshReportName();
  bool bDone = true;
  if (!m_bStructureVerified) {
    int32_t bExists = 0;
    int32_t bMatches = 0;
    // The result of bVerifyStructure alone is not enough. For a table that exists but lacks an
    // item it returns true with bExists 1 and bMatches 0, and the open has to fail. Success is
    // remembered in a flag that closing does not clear, so reopening skips this step.
    bDone = bVerifyStructure(&bExists, &bMatches, pStatus) && bExists && bMatches;
    if (bDone) m_bStructureVerified = 1;
  }
  if (bDone) bDone = bEnsureRecord(0, pStatus);
  if (bDone) {
    m_bOpen = 1;
    return true;
  }
  if (pStatus) pStatus->nSetLevel2();
  return false;
}

bool CDataFile::bCloseTable(CErrorStatus *) {
  // The record, the descriptions and the verified flag survive, which makes a later bOpenTable
  // cheap.
  ResetState();
  return true;
}

bool CDataFile::bVerifyStructure(int32_t *pbExists, int32_t *pbMatches, CErrorStatus *pStatus) {
  int32_t bExists = 0;
  int32_t bMatches = 0;
  bool bDone = false;
  {
    // The result tells whether the description could be loaded, while *pbMatches tells whether it
    // has the items expected. Without an expected description there is nothing to compare and any
    // loaded table matches.
    const TableDescPtr loaded = TableDescPtr::Adopt(
        pNewTableDescByName(m_pDesc ? m_pDesc->pszGetTableName() : u"", kLoadByName, pStatus));
    if (loaded) {
      // Replaces the previous result description even if the item check below finds something
      // missing.
      m_pResultDesc = loaded;
      bExists = 1;
      // A missing item is reported in the status as well.
      bMatches = !m_pDesc || loaded->bCheckItemsExist(m_pDesc.get(), pStatus) ? 1 : 0;
      bDone = true;
    }
  }
  if (pbExists) *pbExists = bExists;
  if (pbMatches) *pbMatches = bMatches;
  if (bDone || !pStatus) return bDone;
  // A code that the load has already set is more specific and is left alone. At level 1 a full
  // error is then added; at other levels the message is put in front of what the status already
  // says.
  if (pStatus->nGetCode() == 0) pStatus->SetCode(kStructureMissingCode);
  try {
    const CMessageArgs args(pszGetReportName(), u"");
    if (pStatus->nGetLevel() == 1) {
      RaiseFileError(pStatus, kStructureMissingCode, IEPlace{kDataFileUnit, kPlaceStructureMissing}, m_pCnx.get(),
                 kErrorStructureMissing, args, pszGetReportName());
    } else {
      CErrorStatus::PrependMessage(pStatus, 28541, args);
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return false;
}

CTableDesc *CDataFile::pNewTableDesc() {
  CDriverServices *pServices = pGetDriverServices();
  // The drivers' factories throw when memory runs out; every caller here
  // takes null for that.
  try {
    return pServices ? pServices->pNewTableDesc(m_pCnx.get()) : nullptr;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

CTableDesc *CDataFile::pNewTableDescByName(const char16_t *pszName, int32_t nLoadFlags, CErrorStatus *pStatus) {
  TableDescPtr desc(pNewTableDesc());
  // A description that fails to load is dropped by the smart pointer. On success release() passes
  // its reference to the caller, which has to adopt it, as bVerifyStructure does.
  if (!desc || !desc->bLoadByName(pszName, nLoadFlags, pStatus)) return nullptr;
  return desc.release();
}

int32_t CDataFile::nGetNativeErrorClass(CErrorStatus *pStatus) {
  return m_pCnx && pStatus ? m_pCnx->nGetNativeErrorClass(pStatus->nGetBaseCode()) : 0;
}

// ---- Saved positions ----

CTablePosition *CDataFile::pNewSavedPosition() { return new (std::nothrow) CTablePosition; }

CTablePosition *CDataFile::pFindPosition(int32_t nNumber) const {
  CRefObject *pValue = nullptr;
  // The cast through uint32_t keeps a negative number from being sign-extended on 64-bit
  // platforms: -1 looks up 0xFFFFFFFF. nKeepPosition builds its key the same way, and the two must
  // agree.
  if (!m_positions.bFind(static_cast<uintptr_t>(static_cast<uint32_t>(nNumber)), &pValue)) return nullptr;
  return static_cast<CTablePosition *>(pValue);
}

namespace {
// Numbers are never reused within a process.
int32_t gnNextPosition = 0;
}  // namespace

// Returns the number under which pFindPosition finds the position again: 0 for the first in the
// process, then 1, and -1 on failure. The counter is shared by all files, so two files never hand
// out the same number independently.
int32_t CDataFile::nKeepPosition(CTablePosition *pPosition) {
  if (!pPosition) return -1;
  const int32_t nNumber = gnNextPosition;
  // This map takes over the reference it is given instead of adding one, so it is taken beforehand
  // and given back if the insertion is refused.
  pPosition->AddRef();
  if (!m_positions.bInsert(static_cast<uintptr_t>(static_cast<uint32_t>(nNumber)), pPosition)) {
    pPosition->nRelease();
    return -1;
  }
  // Advanced only after the insertion, so a failed attempt uses up no number.
  ++gnNextPosition;
  return nNumber;
}

void CDataFile::FreeSavedPositions() { m_positions.RemoveAll(); }

// ---- State ----

void CDataFile::ResetState() {
  // Shared by closing and the destructor, and harmless when repeated. The record, the descriptions
  // and the registries are left alone; the destructor releases those afterwards.
  m_pResultHolder.reset();
  FreeSavedPositions();
  ReplaceRegisteredRow(-1);
  m_tables.ReleaseAll();
  // The pointer has no count of its own and would dangle once the map has let its tables go.
  m_pCurrentTable = nullptr;
  m_pAutoId.reset();
  m_pFreeQueryTable.reset();
  m_bOpen = 0;
}

// ---- Copies ----

void CDataFile::CopyTablesOrThrow(const CDataFile &source, void *pCloneMap, intptr_t nContext, intptr_t nValue1,
                                  intptr_t nValue2) {
  auto cloneTable = [&](CTableSQL *pTable) {
    return pTakeThroughMap(pCloneMap, pTable,
                           [&](CTableSQL *p) { return p->pClone(nContext, pCloneMap, nValue1, nValue2); });
  };
  m_tables.ReleaseAll();
  m_pCurrentTable = nullptr;
  // Iterating changes the map's own state, hence the cast on a source that is otherwise only read.
  auto &tables = const_cast<CNameMap &>(source.m_tables);
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  const char16_t *pszName = nullptr;
  try {
    while (tables.bNext(&nPosition, &pValue, &pszName)) {
      // The name map's iteration hands out a counted reference, which is given back at the end of
      // each round. Inserting adds the map's own reference, so the local pointer to the copy may
      // drop its one as well.
      const RefPtr<CRefObject> held = RefPtr<CRefObject>::Adopt(pValue);
      const TableSQLPtr copy(cloneTable(static_cast<CTableSQL *>(pValue)));
      if (!m_tables.bInsert(pszName, copy.get())) throw std::bad_alloc();
    }
  } catch (...) {
    // Leaving the loop early skips the end of the iteration that a full run reaches by itself, so
    // it is closed here before the exception goes on.
    tables.EndIteration();
    throw;
  }
  // The current table is one of the map's, so its copy is known by now.
  if (source.m_pCurrentTable) m_pCurrentTable = static_cast<CTableSQL *>(pFindClone(pCloneMap, source.m_pCurrentTable));
  // The free query table is not in the name map and needs its own copy. If it was already cloned
  // under this clone map, that copy is used.
  m_pFreeQueryTable.reset(cloneTable(static_cast<CTableSQL *>(source.m_pFreeQueryTable.get())));
}


void CDataFile::CopyOrThrow(const CDataFile &source, void *pCloneMap, intptr_t nContext, intptr_t nValue1,
                             intptr_t nValue2) {
  // Recorded before any part is cloned, so that parts referring back to the file find this copy
  // instead of cloning the file again without end. The second pair is needed because the
  // IRecordOwner base may lie at another address than the CDataFile itself.
  RecordClonePair(pCloneMap, &source, this);
  RecordClonePair(pCloneMap, static_cast<const IRecordOwner *>(&source), static_cast<IRecordOwner *>(this));
  // Shared.
  m_pListener = source.m_pListener;
  m_pCnx = source.m_pCnx;
  m_pDesc = source.m_pDesc;
  m_pQueryDescCopy = source.m_pQueryDescCopy;
  // Cloned through the map. The registries come first: the positions and
  // the record's rows refer to their slots.
  auto cloneRegistry = [&](const RefPtr<CReusableRecordCache> &from) {
    return static_cast<CReusableRecordCache *>(pTakeThroughMap(
        pCloneMap, static_cast<CRecordCache *>(from.get()), [&](CRecordCache *p) { return p->pClone(pCloneMap); }));
  };
  m_pRegistry1.reset(cloneRegistry(source.m_pRegistry1));
  m_pRegistry2.reset(cloneRegistry(source.m_pRegistry2));
  m_pResultDesc.reset(pTakeThroughMap(pCloneMap, source.m_pResultDesc.get(),
                                      [&](CTableDesc *p) { return p->pClone(pCloneMap); }));
  m_pQueryDesc.reset(pTakeThroughMap(pCloneMap, source.m_pQueryDesc.get(),
                                     [&](CQueryDesc *p) { return p->pClone(pCloneMap); }));
  m_pRecord.reset(pTakeThroughMap(pCloneMap, source.m_pRecord.get(), [&](CRecord *p) { return p->pClone(pCloneMap); }));
  m_pActiveFilter.reset(pTakeThroughMap(pCloneMap, source.m_pActiveFilter.get(),
                                        [&](CFilter *p) { return p->pClone(pCloneMap); }));
  // Before the tables: their indexes share the holder's rows.
  m_pResultHolder.reset(pTakeThroughMap(pCloneMap, source.m_pResultHolder.get(),
                                        [&](CCachedResult *p) { return p->pClone(pCloneMap); }));
  CopyTablesOrThrow(source, pCloneMap, nContext, nValue1, nValue2);
  m_positions.RemoveAll();
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  uintptr_t nKey = 0;
  // Positions keep their numbers, so a number obtained from the source finds the corresponding
  // position in the copy. Unlike the name map, this one lends its values while iterating, so
  // nothing is adopted here.
  while (const_cast<CPtrMap &>(source.m_positions).bNext(&nPosition, &pValue, &nKey)) {
    auto *pPosition = static_cast<CTablePosition *>(pValue);
    RefPtr<CTablePosition> copy(pTakeThroughMap(pCloneMap, pPosition, [&](CTablePosition *p) { return p->pClone(pCloneMap); }));
    // If the insertion fails, the local pointer still owns the copy and frees it. After success
    // its reference is handed over to the map.
    if (!m_positions.bInsert(nKey, copy.get())) throw std::bad_alloc();
    (void)copy.release();
  }
  // Copied.
  m_bOpen = source.m_bOpen;
  m_nAccessMode = source.m_nAccessMode;
  m_nQueryOptions = source.m_nQueryOptions;
  m_sAlias.SetString(source.m_sAlias);
  m_bQuery = source.m_bQuery;
  m_bStructureVerified = source.m_bStructureVerified;
  m_nReservedFlag = source.m_nReservedFlag;
  m_nIndexFlags = source.m_nIndexFlags;
  m_sTableName.SetString(source.m_sTableName);
  m_nOwnerData = source.m_nOwnerData;
  m_nReportFlag = source.m_nReportFlag;
  m_nRegisteredRow = source.m_nRegisteredRow;
  m_bPendingResult = source.m_bPendingResult;
  m_bResultTable = source.m_bResultTable;
  m_sReportName.SetString(source.m_sReportName);
  // Comes last, so that a copy which failed in an earlier step has never been registered with the
  // listener.
  if (m_pListener && !m_pListener->bAddDataFile(this)) throw std::bad_alloc();
}

bool CDataFile::bCopyFrom(intptr_t nContext, const CDataFile &source, void *pCloneMap, intptr_t nValue1,
                          intptr_t nValue2) {
  try {
    // On false the target is only partly filled and fit for nothing but deletion, which
    // pFinishCopy takes care of.
    CopyOrThrow(source, pCloneMap, nContext, nValue1, nValue2);
    return true;
  } catch (...) {
    return false;
  }
}

CDataFile *CDataFile::pClone(intptr_t nContext, void *pCloneMap, intptr_t nValue1, intptr_t nValue2) {
  CDataFile *pCopy = nullptr;
  try {
    pCopy = new CDataFile;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return pFinishCopy(pCopy, nContext, pCloneMap, nValue1, nValue2);
}

CDataFile *CDataFile::pFinishCopy(CDataFile *pCopy, intptr_t nContext, void *pCloneMap, intptr_t nValue1,
                                  intptr_t nValue2) {
  // Two pairs point at the copy, and both must leave the map before it is deleted, or a later
  // lookup would return a dead object. pFinishClone removes the CDataFile pair, and the failure
  // callback removes the one recorded for the IRecordOwner base.
  return pFinishClone(pCopy, pCloneMap, this, [&] { return pCopy->bCopyFrom(nContext, *this, pCloneMap, nValue1, nValue2); },
                      [&] {
                        ForgetClonePair(pCloneMap, static_cast<const IRecordOwner *>(this),
                                        static_cast<IRecordOwner *>(pCopy));
                      });
}

// ---- Operations of the later components ----

bool CDataFile::bModifyRecord(uint32_t nRecord, uint32_t nRecordHigh, int32_t nFlags, int32_t nMode,
                              CErrorStatus *pStatus) {
  return bModifyRecordAt(nRecord, nRecordHigh, nFlags, nMode, pStatus);
}
bool CDataFile::bSlot34(int32_t *pnOut) {
  // The answer is a fixed 0, as it is a fixed 1 in bSlot37; a caller not interested in it may pass
  // null.
  if (pnOut) *pnOut = 0;
  return true;
}
bool CDataFile::bSlot37(int32_t *pnOut, intptr_t) {
  if (pnOut) *pnOut = 1;
  return true;
}
CMaxValueQuery *CDataFile::pNewAutoId() {
  CDriverServices *pServices = pGetDriverServices();
  return pServices ? pServices->pNewMaxValueQuery() : nullptr;
}

// ---- SQL tables by name ----

CTableSQL *CDataFile::pFindTable(const char16_t *pszName) {
  CRefObject *pValue = nullptr;
  // A null name means the entry under the empty name, which is also the one pGetDefaultTable uses.
  if (!m_tables.bFind(pszName ? pszName : u"", &pValue)) return nullptr;
  return static_cast<CTableSQL *>(pValue);
}

CTableSQL *CDataFile::pAddTable(const char16_t *pszName) {
  if (!pszName) pszName = u"";
  CDriverServices *pServices = pGetDriverServices();
  const TableSQLPtr table(pServices ? pServices->pNewTableSQL(this, nullptr) : nullptr);
  if (!table) return nullptr;
  try {
    // Name and alias start out equal. They are set before the insertion, so a table that could not
    // be named never enters the map.
    table->SetName(pszName);
    table->SetAlias(pszName);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  if (!m_tables.bInsert(pszName, table.get())) return nullptr;
  // The map has its own reference and the local pointer gives its one back on return; this one
  // goes to the caller.
  table->AddRef();
  return table.get();
}

CTableSQL *CDataFile::pGetOrAddTable(const char16_t *pszName) {
  CTableSQL *pTable = pFindTable(pszName);
  if (!pTable) pTable = pAddTable(pszName);
  // Finding or adding a table here also makes it current, which pFindTable, pAddTable and
  // pGetDefaultTable do not do.
  if (pTable) m_pCurrentTable = pTable;
  return pTable;
}

CTableSQL *CDataFile::pGetDefaultTable() {
  CTableSQL *pTable = pFindTable(u"");
  return pTable ? pTable : pAddTable(u"");
}

CTableSQL *CDataFile::pSelectTable(const char16_t *pszName, intptr_t, uint32_t nFlags) {
  // Read before pGetOrAddTable switches the current table. With A current and filtered, selecting
  // B with kSelectKeepsFilter lets B share A's filter; selecting A again, or coming from a table
  // without a filter, shares nothing.
  CTableSQL *pPrevious = m_pCurrentTable;
  CTableSQL *pTable = pGetOrAddTable(pszName);
  if (pTable && (nFlags & kSelectKeepsFilter) && pPrevious && pPrevious != pTable && pPrevious->pGetFilter())
    pTable->ShareFilter(pPrevious->pGetFilter());
  return pTable;
}

bool CDataFile::bRenameTable(const char16_t *pszNewName, const char16_t *pszOldName, CTableSQL *pTable) {
  if (!pszNewName) return false;
  CRefObject *pOld = nullptr;
  // The old entry leaves the map even when pTable names a different table to register. The
  // reference it gives back is held until the function ends, so the table can still be inserted
  // and compared below.
  m_tables.bRemove(pszOldName ? pszOldName : u"", &pOld);
  const RefPtr<CRefObject> old = RefPtr<CRefObject>::Adopt(pOld);
  CTableSQL *pTarget = pTable ? pTable : static_cast<CTableSQL *>(pOld);
  // One entry under the new name: a table registered there before gives way.
  CRefObject *pDisplaced = nullptr;
  // Renaming A to B while a B exists takes out both and puts A back under B. With no table to
  // rename, B is left untouched and the result is false.
  if (pTarget) m_tables.bRemove(pszNewName, &pDisplaced);
  const RefPtr<CRefObject> displaced = RefPtr<CRefObject>::Adopt(pDisplaced);
  bool bDone = false;
  if (pTarget) {
    try {
      pTarget->SetName(pszNewName);
      pTarget->SetAlias(pszNewName);
      bDone = m_tables.bInsert(pszNewName, pTarget);
    } catch (const std::bad_alloc &) {
    }
  }
  // The current table is held by the map only.
  for (CRefObject *pGone : {pOld, pDisplaced}) {
    // A table that left the map must not remain current. In the example a current B is cleared and
    // a current A stays, unless inserting it failed.
    if (pGone && pGone == m_pCurrentTable && !(bDone && pGone == pTarget)) m_pCurrentTable = nullptr;
  }
  return bDone;
}

CTableSQL *CDataFile::pGetCurrentOrNamedTable() {
  if (m_pCurrentTable) {
    // The map's reference is not enough for the caller, who gets one of its own. Without a current
    // table, the one named by m_sAlias is found or added and becomes current.
    m_pCurrentTable->AddRef();
    return m_pCurrentTable;
  }
  return pGetOrAddTable(m_sAlias.pszGet());
}

void CDataFile::CloseTableSql(CTableSQL *pTable) {
  if (pTable) pTable->Close();
}

void CDataFile::CloseAllTables() {
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  while (m_tables.bNext(&nPosition, &pValue, nullptr)) {
    // Keeps the table alive while it is being closed. Closed tables stay in the map and can still
    // be found by name.
    const RefPtr<CRefObject> held = RefPtr<CRefObject>::Adopt(pValue);
    CloseTableSql(static_cast<CTableSQL *>(pValue));
  }
}

void CDataFile::DetachTables() {
  auto detach = [](CTableSQL *pTable) {
    if (!pTable) return;
    // The registration is given back while the table still knows its file; afterwards the file
    // pointer is cleared so that a surviving table cannot reach a destroyed file. The free query
    // table lies outside the map and is treated separately below.
    pTable->ReleaseRegistration();
    pTable->SetDataFile(nullptr);
  };
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  while (m_tables.bNext(&nPosition, &pValue, nullptr)) {
    const RefPtr<CRefObject> held = RefPtr<CRefObject>::Adopt(pValue);
    detach(static_cast<CTableSQL *>(pValue));
  }
  detach(static_cast<CTableSQL *>(m_pFreeQueryTable.get()));
}

// ---- Stored-procedure parameters ----

bool CDataFile::bAddProcedureParam(abi::IHostTableDesc *pOwner, CStatementText *pText, const char16_t *pszName, bool bOutput,
                                   int32_t nColumnType, int32_t nSqlType, int64_t nColumnSize,
                                   CErrorStatus *pStatus) {
  // The parameter is bound by name, so an empty name is as unusable as a null one.
  if (!pText || !pszName || !*pszName) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kDataFileProcUnit, kPlaceProcParamArgs}, m_pCnx.get(),
                               kErrorInternal);
    return false;
  }
  // The host gives the call's values as the items of its owner description,
  // named as the parameters: the item's value is the input.
  CTypedValue input;
  if (pOwner) {
    if (abi::IHostColumnDesc *pItem = pOwner->pFindItem(pszName)) {
      // The value is copied out of the owner's item. If there is no owner or no item of that name,
      // input keeps its initial state.
      if (abi::TypedValueLayout *pLayout = pItem->pGetDefaultValue()) input = *static_cast<CTypedValue *>(pLayout);
    }
  }
  // The buffer takes its host type from the declared column type, not from the input, so bSetValue
  // has to bring the input to that type and may fail. An untyped or NULL input becomes NULL of the
  // declared type.
  CColumnValue *pBuffer = pNewTypedColumnValue(pStatus, m_pCnx.get(), nullptr, nHostTypeFromColumnType(nColumnType));
  if (!pBuffer) return false;
  // Holds the buffer across the calls below. After the matching nRelease, only references taken
  // elsewhere, such as by the parameter, keep it alive.
  pBuffer->AddRef();
  bool bDone = true;
  if (input.bIsUntyped() || input.bIsNull())
    pBuffer->SetNull();
  else
    bDone = pBuffer->bSetValue(input, pStatus);
  if (bDone) {
    // The parameter is expected at the end of the list, where the declared type is then set on it:
    // after a third parameter that is index 2.
    bDone = pText->bAddParam(pBuffer, -1, kParamNamed, nullptr, pszName, bOutput ? kParamOutput : kParamInput, 0,
                             pStatus);
  }
  pBuffer->nRelease();
  if (!bDone) return false;
  // The catalog's declaration: outputs are bound by it.
  if (CStatementParam *pParam = pText->pGetParam(pText->nGetParamCount() - 1))
    pParam->SetDeclaredType(nSqlType, nColumnSize);
  return true;
}

}  // namespace rurir
