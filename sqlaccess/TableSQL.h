// CTableSQL, the SQL table object through which a data file reads and writes
// one table or query result in one order: its statement, statement text,
// filters, seek, row cache and position; navigation through the statement
// or the cache (TableSQLNavigation.cpp) and the SQL texts it writes
// (TableSQLText.cpp). Also the owner interfaces it gives the filter and the
// memory index, and the result source its record's items fetch from.
#pragma once
#include <cstdint>

#include "foundation/HashMap.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/Filter.h"
#include "sqlaccess/FilterNode.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/MemoryIndex.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/RecordCache.h"
#include "sqlaccess/RowData.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlaccess/StatementText.h"

namespace rurir {

class CDataFile;
class CErrorStatus;
class CQueryDesc;
class CTableDesc;
class CTableSQL;
class CTextBuilder;
class CTextListBuilder;
class CTypedValue;
class CValueRef;

// Internal-error places of the table object (unit 4, the established one).
enum : uint32_t {
  kTableSqlUnit = 4,
  kPlaceTableDmlHead = 2,
  kPlaceTableDeleteAll = 3,
  kPlaceTableWhereUnique = 4,
  kPlaceTableNoStatement = 5,
  kPlaceTableQuerySelect = 6,
  kPlaceTableRegisteredRow = 8,
  kPlaceTableKeyOrder = 9,
  kPlaceTableFlaggedItem = 10,
  kPlaceTableSeekRowId = 11,
};
// Refusals the table adds (unit 236).
enum : uint32_t {
  kTableOwnUnit = 236,
  kPlaceTableNoKeyItem = 1,       // bSetFilter / bSetSeek: no key item of that name
  kPlaceTableNoStatementMade = 2,  // the statement factory gave none
  kPlaceTableNoValueRef = 3,       // the value-reference factory gave none
};
enum : int32_t {
  kErrorTableNotAvailable = 8,
  kErrorTableNoStatementText = 2,
  kErrorTableNoKeyItem = 6,
  kErrorTableRowNotFound = 13,
  kErrorTableSeekRowId = 11,
  kErrorTableFlaggedItem = 53,
  kMessageTableNotSupported = 28437,
  kMessageTableNoStatement = 25016,
  kMessageTableNoKeyItem = 25626,
  kMessageTableSeekRowId = 28538,
  kMessageTableFlaggedItem = 25621,
  kMessageTableRowNotFound = 28540,
  kMessageTableRowNotFoundDebug = 28591,
};
// Move types.
enum : int32_t { kMoveFirst = 0, kMoveLast = 1, kMoveNext = 2, kMovePrevious = 3, kMoveToRow = 4 };
// Registration modes.
enum : int32_t { kRegistrationNone = 0, kRegistrationOnce = 1, kRegistrationKept = 2 };
// Statement kinds the table builds (bBuildStatementOfKind).
enum : int32_t {
  kKindSelect = 1,
  kKindUpdate = 2,
  kKindInsert = 3,
  kKindDelete = 4,
  kKindDeleteAll = 5,
  kKindCreateTable = 6,
  kKindDropTable = 9,
};
// Read flags the counts look at.
enum : uint32_t {
  kSeekReadCount = 0x10,
  kReadByPosition = 0x2000,
  kReadCountsCache = 0x4000,
  kReadFirstColumnOnly = 0x10000,
  kSelectWithoutKeyOrder = 0x20000,
};
// A write that adds its row to the other tables' caches.
enum : uint32_t { kWriteAddsToCache = 0x40 };
// The position in thousandths of row v of n (n > 0), rounded up, and the
// row of a position (at least 1); 64-bit all through.
int64_t nPerThousandOf(int64_t nValue, int64_t nRows);
int64_t nRowOfPerThousand(int64_t nPerThousand, int64_t nRows);
// bPrepareAndExecute: the statement is prepared already.
enum : uint32_t { kPreparedAlready = 2 };
// The host type the row counts are read as.
enum : int { kHostTypeInt8 = 9 };
constexpr intptr_t kSelectRowCount = 1;
// Bits of the ORDER BY completion flags.
enum : int32_t { kCompleteAscending = 1, kCompleteDescending = 2 };

// Record writes and saved positions: column types (float, real) whose
// literals may not give back the stored value, so no condition names a row
// by them.
bool bIsInexactType(int32_t nType);
// Error 13 (28540) naming the table, with the debug message 28591 and the
// record's values, status code 9.
void RaiseRowNotFound(CErrorStatus *pStatus, IEPlace place, CErrorOwner *pOwner, const char16_t *pszFile,
                      const char16_t *pszTable, CRecord *pRecord) noexcept;

// The subclass object of a table (none in the base): owned and cloned with it.
class CTableSQLExtra : public CModuleAllocated {
 public:
  virtual ~CTableSQLExtra() = default;
  // Throws std::bad_alloc when the copy cannot be made.
  virtual CTableSQLExtra *pClone(void *pCloneMap) = 0;
};

// The filters' owner: a counted link to the table (the filters hold it, so
// it is not the table itself, which holds them); the table cuts the link
// when it goes.
class CTableFilterOwner : public IFilterOwner, public CModuleAllocated {
 public:
  explicit CTableFilterOwner(CTableSQL *pTable) : m_pTable(pTable) {}
  CRecord *pGetFilterRecord() override;
  CQueryDesc *pGetFilterQueryDesc() override;
  CTableSQL *pGetTable() const { return m_pTable; }
  void Detach() { m_pTable = nullptr; }

 private:
  CTableSQL *m_pTable;  // not counted
};

class CTableSQL : public CRefObject, public CModuleAllocated, public IMemoryIndexOwner, public IResultSource {
 public:
  // With an owner: its description and record are taken and the statement is
  // made (a failure is reported through the status, and bIsUsable is false).
  CTableSQL(CDataFile *pDataFile, CErrorStatus *pStatus);
  // Without owner (clones): no statement until bCopyFrom.
  CTableSQL();

  // ---- Virtual operations, in slot order (slot 2 is the root's nQuery) ----
  // 1
  ~CTableSQL() override;
  // 3, 4
  virtual void Close();
  virtual void ResetPosition();
  // 5 to 7. nRunFlags go to bExecute; nFlags bit 2 of bPrepareAndExecute:
  // the statement is prepared already.
  virtual bool bRequery(uint32_t nFlags, uint32_t nRunFlags, CErrorStatus *pStatus);
  virtual bool bRunText(CStatementText *pText, uint32_t nFlags, uint32_t nRunFlags, int64_t *pnCount,
                        CErrorStatus *pStatus);
  virtual bool bPrepareAndExecute(int64_t *pnCount, uint32_t nFlags, uint32_t nRunFlags, CErrorStatus *pStatus);
  // 8 to 13
  virtual bool bProcessFlaggedItems(CErrorStatus *pStatus);
  virtual bool bQueryFirstRowTexts(CTypedValue *pValues, int nCount, uint32_t nRunFlags, CErrorStatus *pStatus);
  virtual bool bQueryFirstColumnText(CTypedValue &out, CErrorStatus *pStatus);
  virtual bool bGetColumnText(CTypedValue &out, int nColumn, CErrorStatus *pStatus);
  virtual bool bReadColumnText(CTypedValue &out, int nColumn, CErrorStatus *pStatus);
  virtual bool bReadColumn(CColumnValue &value, int nColumn, CErrorStatus *pStatus);
  // 14, 15 (TableSQLText.cpp). pFilterText: the WHERE condition with its
  // parameters, or null.
  virtual bool bBuildSelect(CStatementText *pText, uint32_t nFlags, const char16_t *pszKeyName, int32_t bAscending,
                            CStatementText *pFilterText, CErrorStatus *pStatus);
  virtual bool bBuildCreateTable(CStatementText *pText, CErrorStatus *pStatus);
  // 16
  virtual bool bReserved16(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3) { return false; }
  // 17 (TableSQLText.cpp)
  virtual bool bBuildInsert(CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus);
  // 18
  virtual bool bReserved18(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3, intptr_t nValue4,
                           intptr_t nValue5) {
    return false;
  }
  // 19 (TableSQLText.cpp)
  virtual bool bBuildUpdate(CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus);
  // 20
  virtual bool bReserved20(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3, intptr_t nValue4) {
    return false;
  }
  // 21 (TableSQLText.cpp)
  virtual bool bBuildDelete(CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus);
  // 22: after a write of the data file (kinds 2 UPDATE, 3 INSERT, 4 DELETE)
  // by pWriter on the row of registry slot nSlot; pPreviousRow: the row's
  // values before an UPDATE, or null.
  virtual bool bApplyRowWrite(int32_t nKind, int32_t nSlot, CTableSQL *pWriter, uint32_t nFlags,
                              CRowData *pPreviousRow, CErrorStatus *pStatus);
  // 23, 24 (TableSQLText.cpp): the automatic identifier after an INSERT and
  // after an UPDATE.
  virtual bool bReadGeneratedKey(intptr_t nReserved, uint32_t nFlags, CErrorStatus *pStatus);
  virtual bool bCopyGeneratedKey(intptr_t nReserved, uint32_t nFlags, CErrorStatus *pStatus);
  // 25, 26
  virtual bool bSetMode(int32_t nMode) {
    m_nMode = nMode;
    return true;
  }
  virtual int32_t nReserved26() { return 0; }
  // 27, 28
  virtual bool bRunReadQuery(int64_t *pnCount, uint32_t nFlags, int32_t bKeepFilter, CErrorStatus *pStatus);
  virtual bool bGetCachedRowCount(int64_t *pnCount, uint32_t nFlags, uint32_t nFlags2);
  // 29, 30: the record's item of that description column.
  virtual bool bReadItemValue(abi::IHostColumnDesc *pColumn, CTypedValue &out, CErrorStatus *pStatus);
  virtual bool bWriteItemValue(abi::IHostColumnDesc *pColumn, const CTypedValue &value, CErrorStatus *pStatus);
  // 31, 32
  virtual bool bSavePosition(CTablePosition *pPosition, intptr_t nReserved, CErrorStatus *pStatus);
  virtual bool bRestorePosition(CTablePosition *pPosition, uint32_t nOptions, CErrorStatus *pStatus);
  // 33 to 35. The factories answer a new filter (count 0) or null.
  virtual void ResetCondition();
  virtual CFilter *pNewFilter();
  virtual CFilterWithCondition *pNewFilterWithCondition();
  // 36: whether the table may cache its rows (the SQL Server table may).
  virtual bool bMayCache() { return false; }
  // 37, 38, 39. bCopyFrom never throws (false when the copy failed); pClone
  // answers null when the copy fails.
  virtual bool bReadCachedRow(int64_t nRow, CErrorStatus *pStatus);
  virtual bool bCopyFrom(intptr_t nContext, const CTableSQL &source, void *pCloneMap, intptr_t nValue1,
                         intptr_t nValue2);
  virtual CTableSQL *pClone(intptr_t nContext, void *pCloneMap, intptr_t nValue1, intptr_t nValue2);
  // 40 to 42
  virtual bool bFillResultDesc(CTableDesc *pDesc, int32_t bSkip, CErrorStatus *pStatus);
  virtual bool bPrepare(intptr_t nReserved, CErrorStatus *pStatus);
  virtual bool bExecute(uint32_t nRunFlags, int64_t *pnCount, CErrorStatus *pStatus);
  // 43, 44
  virtual bool bGetColumnTexts(CTypedValue *pValues, int nCount, CErrorStatus *pStatus);
  virtual bool bProcessFlaggedItem(CQueryDesc *pQueryDesc, CStatementParam *pParam, CErrorStatus *pStatus);
  // 45 to 51 (TableSQLText.cpp). The clause outs are emptied first.
  virtual bool bGetColumnTypeText(CItemValueBase *pItem, CTString &sOut, CErrorStatus *pStatus);
  virtual bool bGetColumnConstraints(CItemValueBase *pItem, CTString &sOut);
  virtual bool bGetDefaultClause(CItemValueBase *pItem, CTString &sOut, CErrorStatus *pStatus);
  virtual bool bGetComputedClause(CItemValueBase *pItem, CTString &sOut, int32_t *pbTypeNeeded);
  // pbAscending in and out: the direction, inverted when the query sorts
  // the item the other way.
  virtual bool bAppendOrderByItem(CItemValueBase *pItem, CQueryDesc *pQueryDesc, intptr_t nReserved, CTString &sOut,
                                  int32_t *pbAscending, CErrorStatus *pStatus);
  // Appends to the table's statement text.
  virtual bool bAppendReturning(int32_t nKind, uint32_t nFlags, CErrorStatus *pStatus);
  virtual bool bAppendColumnValue(CStatementText *pValues, CItemValueBase *pItem, int32_t nKind, uint32_t nFlags,
                                  CErrorStatus *pStatus);
  // 52: true in the base; the SQL Server table binds.
  virtual bool bBindParameter(CValueRef *pValue, int nIndex, CErrorStatus *pStatus) { return true; }
  // 53: one forward fetch of the statement into the record's items.
  virtual bool bFetchNext(int32_t nMove, const CTypedValue *pValue, int32_t *pbEnd, int64_t nCount,
                          intptr_t nReserved, CErrorStatus *pStatus);
  // 54 (TableSQLText.cpp); with nSelect kSelectRowCount the select list is the
  // statement's count item (the counting SELECT), else the record's items.
  virtual bool bBuildSelectFromWhere(CStatementText *pText, intptr_t nSelect, int32_t bKeepFilter,
                                     CErrorStatus *pStatus);
  // 55 to 57
  virtual bool bSlot55(intptr_t nValue) { return true; }
  virtual bool bSeekRowId(int64_t nRow, CTablePosition *pPosition, CErrorStatus *pStatus);
  virtual void Slot57() {}
  // 58
  virtual bool bOpenServerCursor(CErrorStatus *pStatus);
  // Beyond the slots: after a write batch that ran and then failed while
  // its later results were read (the data file's counted write), whatever
  // the batch switched on for the session goes off again. Nothing it meets
  // is reported. The base has nothing to undo.
  virtual void AfterFailedBatch() {}

  // ---- Statement life (TableSQL.cpp) ----
  // Closes the table, then keeps the text (retained; null: none).
  void SetStatementText(CStatementText *pText);
  bool bSetStatementText(CStatementText *pText) {
    SetStatementText(pText);
    return true;
  }
  bool bBindParameters(CErrorStatus *pStatus);
  bool bExecutePrepared(uint32_t nFlags, bool bAdapt, uint32_t nRunFlags, CErrorStatus *pStatus);
  void AddStatementDump(CStatementText *pText, CErrorStatus *pStatus);
  // The text of a kind for the data file's runner: 1 SELECT, 2 UPDATE, 3
  // INSERT, 4 DELETE, 5 DELETE of all rows, 6 CREATE TABLE, 9 DROP TABLE.
  bool bBuildStatementOfKind(int32_t nKind, CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus);
  bool bReadFirstRowItems(intptr_t nReserved, int32_t *pbEnd, CTypedValue *pValues, intptr_t nReserved2,
                          CErrorStatus *pStatus);

  // ---- Filters and seeks ----
  bool bSetFilter(const char16_t *pszKeyName, const CTypedValue *pLower, int32_t bLowerInclusive,
                  const CTypedValue *pUpper, int32_t bUpperInclusive, CFilterNode *pCondition,
                  CErrorStatus *pStatus);
  CFilter *pEnableFilter();
  void DisableFilter();
  bool bIsFilterActive() const { return m_pFilter && m_pFilter->bIsActive(); }
  bool bApplyFilters(CStatementText *pText, CErrorStatus *pStatus);
  bool bSetSeek(const char16_t *pszKeyName, const CTypedValue &value, int32_t nDirection, int32_t bInclusive,
                CErrorStatus *pStatus);
  bool bApplySeek(const CColumnAssignment &assignment, CErrorStatus *pStatus);
  void ClearSeek();
  void EndSeek();
  bool bHasReadFilter() const { return m_pReadFilter != nullptr; }
  CFilter *pGetReadFilter();
  void SwitchReadFilter(int32_t nDirection);
  void EnableRowCache(bool bOn);

  // ---- Registration ----
  bool bRegisterCurrentRow(int32_t nMode, CErrorStatus *pStatus);
  void SetRegistration(int32_t nMode, int32_t nSlot);
  // The table stands on the row of registry slot nSlot again (a position
  // restored by number), the record left as it is: next and previous go on
  // from that row.
  bool bFollowRegisteredRow(int32_t nSlot, CErrorStatus *pStatus);
  void ReleaseRegistration() { SetRegistration(kRegistrationNone, -1); }
  void RememberPosition(int32_t nNumber);
  void InvalidateSavedPositions();
  // Saved positions of this table on cache row n lose their row.
  void InvalidatePositionsOnRow(int64_t nRow);

  // ---- Navigation (TableSQLNavigation.cpp) ----
  // nCount: rows to move by (1 for a plain move); pnMoved: rows moved, filled
  // only through a cached-result index.
  bool bMoveTo(int32_t nMove, int32_t bCommit, int64_t nCount, int64_t *pnMoved, CErrorStatus *pStatus);
  bool bMoveOnStatement(int32_t nMove, int64_t nCount, int32_t *pbEnd, CErrorStatus *pStatus);
  bool bMoveInCache(int32_t nMove, CRecordCache *pCache, int64_t nCount, int64_t *pnMoved, int32_t *pbEnd,
                    CErrorStatus *pStatus);
  bool bFetchIntoCache(int32_t *pbEnd, CErrorStatus *pStatus);
  bool bFetchMore(int32_t nMove, int32_t bCommit, int32_t *pbEnd, int64_t nCount, CTableSQL *pWriter,
                  CErrorStatus *pStatus);
  bool UpdateBlockRow(int32_t nMove, CErrorStatus *pStatus);
  bool bUseCachedResult(CErrorStatus *pStatus);
  bool bFillCache(CErrorStatus *pStatus);
  CRecordCache *pGetCompleteCache(CErrorStatus *pStatus);
  void CloseIndex();
  // 1 with the per-thousand position out (from 1), 0 on failure.
  int32_t nGetPosition(int32_t *pnPerThousand, intptr_t nReserved, CErrorStatus *pStatus);
  bool bSetPosition(int32_t nPerThousand, intptr_t nReserved1, intptr_t nReserved2, uint32_t nFlags,
                    CErrorStatus *pStatus);
  bool bCountRows(int64_t *pnCount, intptr_t nReserved1, intptr_t nReserved2, CErrorStatus *pStatus);

  // ---- Texts (TableSQLText.cpp) ----
  bool bBuildColumnDefinition(CItemValueBase *pItem, CTextBuilder &out, CErrorStatus *pStatus);
  bool bBuildDropTable(CStatementText *pText, CErrorStatus *pStatus);
  bool bBuildQuerySelect(CQueryDesc *pQueryDesc, uint32_t nFlags, const char16_t *pszKeyName, int32_t bAscending,
                         CStatementText *pFilterText, bool bOrder, bool bWrap, CErrorStatus *pStatus);
  bool bAppendSubqueryAlias();
  bool bAppendWrappedQueryHead(uint32_t nFlags, bool bRaw);
  bool bAppendFrom(const char16_t *pszTable, uint32_t nFlags, const char16_t *pszKeyName, int32_t bAscending,
                   CStatementText *pFilterText, bool bOrder, CErrorStatus *pStatus);
  bool bAppendKeyOrder(CQueryDesc *pQueryDesc, uint32_t nFlags, const char16_t *pszKeyName, int32_t bAscending,
                       CErrorStatus *pStatus);
  bool bAppendQueryOrder(CErrorStatus *pStatus);
  bool bAppendOrderBy(CItemValueBase *pKey, int32_t bAscending, CQueryDesc *pQueryDesc, intptr_t nReserved,
                      uint32_t nFlags, CErrorStatus *pStatus);
  bool bBuildDmlHead(CStatementText *pText, int32_t nKind, CErrorStatus *pStatus);
  bool bBuildWriteStatement(CStatementText *pText, int32_t nKind, uint32_t nFlags, CErrorStatus *pStatus);
  bool bAppendAssignments(CTextListBuilder &names, CStatementText *pValues, int32_t nKind, uint32_t nFlags,
                          CErrorStatus *pStatus);
  bool bSelectWriteColumns(CItemValueBase *pItem, int32_t nKind, uint32_t nFlags, CErrorStatus *pStatus);
  bool bAppendWhereUnique(CStatementText *pText, bool bWithWhere, intptr_t nReserved, CErrorStatus *pStatus);
  bool bAppendKeyCondition(CStatementText *pText, bool bWithWhere, intptr_t nReserved, CErrorStatus *pStatus);

  // ---- Owner interfaces ----
  // The memory index's key bound: the seek value while a seek is in force.
  bool bIsKeyBoundActive() override;
  const CTypedValue &GetKeyBound() override;
  IMemoryIndexOwner *pFindOwnerCopy(void *pCloneMap) override;
  // The result source of the record's items: the statement's read path.
  bool bReadColumn(CColumnValue &value, int nColumn, int32_t nOption, CErrorStatus *pStatus) override;
  // What the filters read (through their owner link).
  CRecord *pGetFilterRecord() const { return m_pRecord.get(); }
  CQueryDesc *pGetFilterQueryDesc() const;
  IFilterOwner *pGetFilterOwner() const { return m_pFilterOwner.get(); }

  // ---- Fields ----
  bool bIsUsable() const { return m_pStatement != nullptr; }
  CDataFile *pGetDataFile() const { return m_pDataFile; }
  void SetDataFile(CDataFile *pDataFile) { m_pDataFile = pDataFile; }
  CStatementSQL *pGetStatement() const { return m_pStatement.get(); }
  CStatementText *pGetStatementText() const { return m_pStatementText.get(); }
  CRecord *pGetRecord() const { return m_pRecord.get(); }
  CTableDesc *pGetDesc() const { return m_pDesc.get(); }
  CRowData *pGetKeyRow() const { return m_pKeyRow.get(); }
  CFilter *pGetFilter() const { return m_pFilter.get(); }
  // Shares the filter (retained); a later bSetFilter makes a filter of its own.
  void ShareFilter(CFilter *pFilter) { m_pFilter.reset(pFilter); }
  CFilter *pGetReadFilterIfAny() const { return m_pReadFilter.get(); }
  CRecordCache *pGetRowCache() const { return m_pRowCache.get(); }
  CCachedResultIndex *pGetCachedResultIndex() const { return m_pCachedIndex.get(); }
  const CColumnAssignment &GetSeek() const { return m_seek; }
  const CFilterRef &GetCacheFilter() const { return m_cacheFilter; }
  const char16_t *pszGetName() const { return m_sName.pszGet(); }
  const char16_t *pszGetAlias() const { return m_sAlias.pszGet(); }
  void SetName(const char16_t *psz) { m_sName.Set(psz); }
  void SetAlias(const char16_t *psz) { m_sAlias.Set(psz); }
  int32_t nGetMode() const { return m_nMode; }
  int32_t nGetOrderCompletion() const { return m_nOrderCompletion; }
  void SetOrderCompletion(int32_t n) { m_nOrderCompletion = n; }
  bool bAtEnd() const { return m_bEnd != 0; }
  bool bFound() const { return m_bFound != 0; }
  bool bReportedFound() const { return m_bReportedFound != 0; }
  bool bOnRow() const { return m_bOnRow != 0; }
  bool bEndOfQuery() const { return m_bEndOfQuery != 0; }
  void SetEndOfQuery(bool b) { m_bEndOfQuery = b ? 1 : 0; }
  int32_t nGetLastMove() const { return m_nLastMove; }
  int64_t nGetRowNumber() const { return m_nRowNumber; }
  int32_t nGetRegistrationSlot() const { return m_nRegistrationSlot; }
  int32_t nGetRegistrationMode() const { return m_nRegistrationMode; }
  bool bIsCompleteAnswer() const { return m_bCompleteAnswer != 0; }
  bool bIsFetchingMore() const { return m_bFetchingMore != 0; }
  int32_t nGetRowInBlock() const { return m_nRowInBlock; }
  bool bCurrentRowDeleted() const { return m_bCurrentRowDeleted != 0; }
  uint32_t nGetLastFlags() const { return m_nLastFlags; }
  void SetLastFlags(uint32_t n) { m_nLastFlags = n; }
  bool bSeekFlag() const { return m_bSeekFlag != 0; }
  bool bFoundByStatement() const { return m_bFoundByStatement != 0; }
  bool bSeekApplied() const { return m_bSeekApplied != 0; }
  int nGetBoundValueCount() const { return m_boundValues.nGetCount(); }
  int nGetSavedPositionCount() const { return m_positions.nGetCount(); }
  CPtrMap &SavedPositions() { return m_positions; }

  // ---- What the data file's queries set (DataFileQuery.cpp) ----
  // The file's record (and description) after its result was described.
  void LendRecord(CRecord *pRecord, CTableDesc *pDesc) {
    m_pRecord.reset(pRecord);
    m_pDesc.reset(pDesc);
  }
  void MarkOnRow() { m_bOnRow = 1; }

 protected:
  // The reverse-order flag of the statement text.
  bool bIsReverse() const { return m_pStatementText && m_pStatementText->bIsReverseOrder(); }
  // The key item of that name in the description, or null (error 6 at
  // 236.1 with the name).
  CItemValueBase *pFindKeyItem(const char16_t *pszKeyName, CErrorStatus *pStatus);
  // The file's report name (errors), the connection as the errors' owner.
  const char16_t *pszFileName() const;
  CErrorOwner *pErrorOwner() const;
  // Error 2 at 4.5 with the file and table names; false.
  bool bNoStatementText(CErrorStatus *pStatus);
  // After a first SELECT or raw text: the data file's result description.
  bool bAttachResultDesc(CErrorStatus *pStatus);
  // The row count of the read and the current row's number from 1, through
  // the data file's counting reads.
  bool bCountForPosition(int64_t *pnRows, int64_t *pnValue, CErrorStatus *pStatus);
  // Every item up to the first composite key fetches its column.
  bool bFetchItems(CErrorStatus *pStatus);
  // After a move: flags, commit, block position and the reported found flag.
  bool bFinishMove(bool bMoved, int32_t bEnd, int32_t bCommit, CErrorStatus *pStatus);
  void FreeBoundValues();
  void CopyOrThrow(const CTableSQL &source, void *pCloneMap, intptr_t nContext, intptr_t nValue1,
                   intptr_t nValue2);
  // The SQL Server table: pClone's work for a copy made by a subclass
  // (null: none could be made); the copy, or null when bCopyFrom failed.
  CTableSQL *pCloneInto(CTableSQL *pCopy, intptr_t nContext, void *pCloneMap, intptr_t nValue1, intptr_t nValue2);

  // ---- Saved positions and the registered row (TableSQLPosition.cpp) ----
  // The position's registry row into the record (registration mode 2),
  // then onto its cache row when the cache was filled under its filter.
  bool bRestoreRegisteredRow(CTablePosition *pPosition, CErrorStatus *pStatus);
  // How a table keeps the registration of a row restored into it.
  int32_t nRestoredRegistrationMode(const CRowData &restored) const;
  bool bPositionFilterMatches(CTablePosition *pPosition) const;
  // Before next or previous from a registered row: the row number becomes
  // the registered row's in the row cache (filled as needed).
  bool bFindRegisteredRow(CErrorStatus *pStatus);

  // ---- Paths through the data file's result holder (result holders) ----
  // The data file's result holder, or null.
  CCachedResult *pGetResultHolder() const;
  // Before a next or previous through another table's cached result: the
  // index is put on the registered row (or the record's row); *pnCount one
  // less for next when that row is gone (the index stands on the row after
  // it already).
  bool bSyncWithIndex(int32_t nMove, int64_t *pnCount, CErrorStatus *pStatus);
  // The registration and the filter state, kept across a fill.
  struct SKeptState {
    int32_t nSlot = -1;
    int32_t nMode = 0;
    FilterPtr pFilter;
    bool bFilterActive = false;
  };
  void DetachState(SKeptState &kept);
  void ReattachState(SKeptState &kept);
  // Error 12 at 238.3: no result holder to go through.
  bool bNoResultHolder(CErrorStatus *pStatus);

  CTableSQLExtra *m_pExtra = nullptr;  // owned
  RefPtr<CStatementSQL> m_pStatement;
  int32_t m_nOrderCompletion = kCompleteAscending | kCompleteDescending;
  CDataFile *m_pDataFile = nullptr;  // the owner, not counted
  TableDescPtr m_pDesc;
  CTString m_sName;
  CTString m_sAlias;
  int32_t m_anReserved[3] = {0, 0, 0};
  StatementTextPtr m_pStatementText;
  RecordPtr m_pRecord;
  RowDataPtr m_pKeyRow;
  int32_t m_nMode = 1;
  int32_t m_bEnd = 1;
  int32_t m_bFound = 0;
  int32_t m_bReportedFound = 0;
  int32_t m_bOnRow = 0;
  int32_t m_bEndOfQuery = 0;
  int32_t m_nLastMove = 0;
  int32_t m_nReserved1 = 0;
  int64_t m_nRowNumber = -1;
  int32_t m_nRegistrationSlot = -1;
  int32_t m_nRegistrationMode = kRegistrationNone;
  int32_t m_nReserved2 = -1;
  int32_t m_bCompleteAnswer = 1;
  int32_t m_bFetchingMore = 0;
  int32_t m_nCacheCountAtContinuation = 0;
  int32_t m_nRowInBlock = 0;
  int32_t m_bCurrentRowDeleted = 0;
  RefPtr<CRefObject> m_pReserved;
  uint32_t m_nLastFlags = 0;
  int32_t m_bSeekFlag = 0;
  int32_t m_bFoundByStatement = 0;
  // The row cache fill's own: a fetched row the cache could not take waits in
  // m_pHeldRow (made before the fetch, so that keeping a row needs no memory)
  // for the next fill; a row nothing could keep fails every fill until the
  // next run, rather than being skipped.
  RowDataPtr m_pHeldRow;
  int32_t m_nHeldRowState = 0;
  CRefPtrList<CValueRef> m_boundValues{50};
  FilterPtr m_pFilter;
  CFilterRef m_cacheFilter;
  CColumnAssignment m_seek;
  FilterPtr m_pReadFilter;
  int32_t m_bSeekApplied = 0;
  CPtrMap m_positions;
  RefPtr<CRecordCache> m_pRowCache;
  CachedResultIndexPtr m_pCachedIndex;
  // The filters' owner (cut when the table goes).
  RefPtr<CTableFilterOwner> m_pFilterOwner;
};

using TableSQLPtr = RefPtr<CTableSQL>;

}  // namespace rurir
