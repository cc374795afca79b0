// CDataFile, one data file the host opened on a connection: a server table
// or a query-based file, with its description, current record, SQL tables by
// name, row registries and saved positions. Also the narrow interfaces it
// reaches above it (the data-access object that holds it, its registry's
// text) and the module-wide lookup cache entry. Not the SQL table objects.
#pragma once
#include <cstdint>

#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/RecordCache.h"
#include "sqlaccess/TableDesc.h"

namespace rurir {

namespace abi {
struct IHostQueryCondition;
struct IHostQueryObject;
struct IHostQuery;
struct IHostReadDesc;
struct IHostFilterArgs;
}  // namespace abi

class CCachedResult;
class CCacheKey;
class CCnx;
class CColumnValue;
class CDataFile;
class CErrorStatus;
class CFilter;
class CItemValueBase;
class CMaxValueQuery;
class CQueryDesc;
class CRowData;
class CStatementText;
class CTableSQL;
class CTablePosition;
class CTypedValue;

// Internal-error places of the data file. Unit 3 is the data file's own
// established unit (its places come from the table in DataFile.cpp); unit 230
// marks an operation that comes with a later component (error 8, status code
// 7); unit 231 the host item index out of range (error 6).
enum : uint32_t {
  kDataFileUnit = 3,
  kPlaceFileUnsupported5 = 5,
  kPlaceFileUnsupported7 = 7,
  kPlaceFileUnsupported10 = 10,
  kPlaceFileUnsupported11 = 11,
  kPlaceStructureMissing = 12,
  kPlaceFileUnsupported13 = 13,
  kPlaceRecordNumber = 14,
  kPlaceFileUnsupported29 = 29,
  kDataFileWaitingUnit = 230,
  kDataFileItemUnit = 231,
  kPlaceItemOutOfRange = 1,
};
// Waiting place of the one operation still to come (unit 230).
enum : uint32_t {
  kDataFileWaitAddProcedureParam = 109,
};
// Places of our own of the record writes and saved positions (unit 240).
enum : uint32_t {
  kDataFileWriteUnit = 240,
  kPlaceSavePositionNoRow = 1,      // bSavePosition: the record has no row to register
  kPlaceComparePositionUnknown = 2,  // bComparePositions: a position without row or slot
  kPlaceTableSavePositionNoRow = 3,  // CTableSQL::bSavePosition: nothing to register
};
// The statement runner's places (unit 237, DataFileRun.cpp).
enum : uint32_t {
  kDataFileRunUnit = 237,
  kPlaceRunRowNotFound = 1,    // a single-record UPDATE or DELETE touched no row (error 13)
  kPlaceRunSeveralRows = 2,    // it would have touched more than one row: undone (error 80)
  kPlaceRunNoStatement = 3,    // no table, or a table without a statement (error 12)
  kPlaceRunRowCount = 4,       // the batch's row count could not be read (error 12)
  kPlaceRunBatchEnd = 5,       // a result after the count (the identity switch) failed
};
// Error identifiers raised here.
enum : int32_t {
  kErrorItemIndex = 6,
  kErrorDataFileUnsupported = 8,
  kErrorStructureMissing = 15,
  kErrorRecordNumber = 18,
  kStructureMissingCode = 11,
  kNotAvailableCode = 7,
};
// pSelectTable: the filter of the table current before is carried over.
enum : uint32_t { kSelectKeepsFilter = 0x8000 };
// The first row registry's state of a row deleted after it was registered.
enum : int32_t { kRegistryRowDeleted = 128 };
// Growth step of both row registries.
inline constexpr int32_t kRegistryGrowth = 50;

// What a data file reaches of the data-access object that holds it. Not
// counted: the data-access object sets and clears it (SetListener).
class IDataFileListener {
 public:
  // After a write: the other data files it holds are told of it
  // (NotifyPosition on each except pSource).
  virtual void BroadcastToDataFiles(CDataFile *pSource, int32_t nKind, CTableSQL *pTable, uint32_t nFlags,
                                    CErrorStatus *pStatus) = 0;
  // A copy of one of its data files joins it (one reference taken); false
  // when it cannot be held.
  virtual bool bAddDataFile(CDataFile *pCopy) = 0;
  // The host's owner description of the data-access object (no reference
  // added), or null.
  virtual CTableDesc *pGetOwnerObject() = 0;

 protected:
  ~IDataFileListener() = default;
};

// The text of the registry that holds a data file (its report name when not
// empty). Not counted: the registry outlives the data files it holds.
class IDataFileRegistryText {
 public:
  virtual const char16_t *pszGetRegistryText() = 0;

 protected:
  ~IDataFileRegistryText() = default;
};

// The module-wide one-entry lookup cache of the data-access objects: the
// identifiers of the last host file object looked up and its data file (not
// counted). Read and written under the module lock only.
struct CDataFileLookup {
  int32_t nFileId = 0;
  int32_t nContextId = 0;
  CDataFile *pDataFile = nullptr;
};
CDataFileLookup &DataFileLookup();
// Empties the cache when it holds this data file.
void ForgetDataFileLookup(const CDataFile *pDataFile);

// One pass of the CREATE TABLE retry over pszText: each "type(n)" whose n
// is above the limit becomes the long type name (the character after the
// digits, the closing parenthesis, goes with it; a type name ending a longer
// one keeps its prefix). True with sOut the new text when anything was
// replaced; false, sOut untouched, otherwise. Throws std::bad_alloc.
bool bReplaceOversizedTypes(const char16_t *pszText, const char16_t *pszType, int32_t nLimit,
                            const char16_t *pszLongType, CTString &sOut);

// Descriptions held with the framework's count.
struct TableDescInternalRefs {
  static void AddRef(CTableDesc *p) { p->AddRefInternal(); }
  static void Release(CTableDesc *p) { p->nReleaseInternal(); }
};
using TableDescPtr = RefPtr<CTableDesc, TableDescInternalRefs>;

class CDataFile : public CRefObject, public CModuleAllocated, public IRecordOwner {
 public:
  // The description (may be null) is attached and its table name, quoted by
  // the connection, becomes the table name; the connection is retained.
  CDataFile(CTableDesc *pDesc, CCnx *pCnx);
  // Without description and connection (clones). Both throw std::bad_alloc
  // when the row registries cannot be made.
  CDataFile();

  // ---- Virtual operations, in slot order behind the root's two ----
  // 1: the destructor.
  ~CDataFile() override;
  // 3 to 5: host item values (index out of range: error 6).
  virtual bool bGetItemValue(int32_t nItem, CTypedValue &value, CErrorStatus *pStatus);
  virtual bool bSetItemValue(int32_t nItem, const CTypedValue &value, CErrorStatus *pStatus);
  virtual bool bSetItemValueInTable(int32_t nItem, const CTypedValue &value, CErrorStatus *pStatus);
  // 6 to 11: table-level operations.
  virtual bool bCreateTable(intptr_t nReserved, int32_t bDropFirst, CErrorStatus *pStatus);
  virtual bool bDropTable(CErrorStatus *pStatus);
  virtual bool bDeleteAll(CErrorStatus *pStatus);
  virtual bool bOpenOrCreate(intptr_t nReserved1, intptr_t nReserved2, CErrorStatus *pStatus);
  virtual bool bOpenTable(intptr_t nReserved1, intptr_t nReserved2, CErrorStatus *pStatus);
  virtual bool bCloseTable(CErrorStatus *pStatus);
  // 12 to 15: writes. Record numbers come as low and high word.
  virtual bool bAddRecord(int32_t nFlags, int32_t nMode, CErrorStatus *pStatus);
  virtual bool bModifyRecord(uint32_t nRecord, uint32_t nRecordHigh, int32_t nFlags, int32_t nMode,
                             CErrorStatus *pStatus);
  virtual bool bDeleteRecord(uint32_t nRecord, uint32_t nRecordHigh, int32_t nMode, CErrorStatus *pStatus);
  virtual bool bModifyRecordAt(uint32_t nRecord, uint32_t nRecordHigh, int32_t nFlags, int32_t nMode,
                               CErrorStatus *pStatus);
  // 16, 17: unsupported.
  virtual bool bUnsupported16(CErrorStatus *pStatus);
  virtual bool bUnsupported17(CErrorStatus *pStatus);
  // 18: re-reads the current row.
  virtual bool bReadRecord(uint32_t nRecord, uint32_t nRecordHigh, int32_t nMode, intptr_t nReserved,
                           CErrorStatus *pStatus);
  // 19 to 23: reads by name.
  virtual bool bExecuteQuery(const char16_t *pszName, int32_t nMove, int32_t nCommit, int32_t nMode,
                             intptr_t nReserved, uint32_t nFlags, CErrorStatus *pStatus);
  virtual bool bExecuteQueryByName(const char16_t *pszName, int32_t nMove, int64_t nCount, int32_t nCommit,
                                   int32_t nMode, intptr_t nReserved, uint32_t nFlags, CErrorStatus *pStatus);
  virtual bool bSeekByValue(const char16_t *pszName, const char16_t *pszKeyName, const CTypedValue &key,
                            int32_t bInclusive, int32_t nCommit, int32_t nMode, intptr_t nReserved, int32_t bForward,
                            uint32_t nFlags, CErrorStatus *pStatus);
  virtual bool bSeekByValueSameName(const char16_t *pszName, const CTypedValue &key, int32_t bInclusive,
                                    int32_t nCommit, int32_t nMode, intptr_t nReserved, int32_t bForward,
                                    uint32_t nFlags, CErrorStatus *pStatus);
  virtual bool bFreeQuery(const char16_t *pszName);
  // 24: unsupported.
  virtual bool bUnsupported24(CErrorStatus *pStatus);
  // 25: answers true.
  virtual bool bSlot25(intptr_t nValue) { return true; }
  // 26, 27: unsupported.
  virtual bool bUnsupported26(CErrorStatus *pStatus);
  virtual bool bUnsupported27(CErrorStatus *pStatus);
  // 28: a key range on the named SQL table, the WHERE of a host query
  // (condition, or null) ANDed in.
  virtual bool bSetQueryFilter(const char16_t *pszName, const CTypedValue *pLower, int32_t bLowerInclusive,
                               const CTypedValue *pUpper, int32_t bUpperInclusive,
                               abi::IHostQuery *pCondition, CErrorStatus *pStatus);
  // 29 to 33: saved positions.
  virtual bool bSavePositionByName(int32_t *pnNumber, const char16_t *pszTable, intptr_t nReserved,
                                   CErrorStatus *pStatus);
  virtual bool bSavePosition(int32_t *pnNumber, CErrorStatus *pStatus);
  // The name out holds at most 255 characters and the terminator.
  virtual bool bRestorePositionAndName(char16_t *pszNameOut, int32_t nNumber, int32_t bKeep, intptr_t nReserved,
                                       CErrorStatus *pStatus);
  virtual bool bRestorePosition(int32_t nNumber, int32_t bKeep, CErrorStatus *pStatus);
  virtual bool bFreePosition(int32_t nNumber);
  // 34: the out value 0, true.
  virtual bool bSlot34(int32_t *pnOut);
  // 35, 36: counting and seeking.
  virtual bool bReadCurrentQuery(int64_t *pnCount, CErrorStatus *pStatus, uint32_t nFlags, uint32_t nFlags2);
  virtual bool bSeekRead(int64_t *pnCount, CErrorStatus *pStatus, uint32_t nFlags, uint32_t nFlags2,
                         CTableSQL *pTable, int32_t nMove);
  // 37: the out value 1, true. 38: 0.
  virtual bool bSlot37(int32_t *pnOut, intptr_t nReserved);
  virtual int32_t nSlot38() { return 0; }
  // 39: the record's row id (one reference for the caller; null without a
  // record or row id).
  virtual bool bGetCurrentRowId(uint32_t nRecord, uint32_t nRecordHigh, CCacheKey **ppRowId, CErrorStatus *pStatus);
  // 40: unsupported.
  virtual bool bUnsupported40(CErrorStatus *pStatus);
  // 41, 42: opening on a query or table; the SELECT of a read.
  virtual bool bOpenFile(int32_t *pbFound, int64_t *pnRows, const char16_t *pszName,
                         abi::IHostQuery *pQuery, uint32_t nOptions, abi::IHostReadDesc *pReadDesc,
                         CErrorStatus *pStatus);
  virtual bool bBuildSelectStatement(CStatementText *pText, CTableSQL *pTable, const char16_t *pszKeyName,
                                     int32_t bAscending, uint32_t nFlags, int64_t *pnMoveCount,
                                     CErrorStatus *pStatus);
  // 43 to 45: row-operation hooks (43 before a read, delete or update and
  // after an insert; 44 after a delete or update). All answer true.
  virtual bool bRowHookBefore(CTableSQL *pTable, int32_t nKind, int32_t nMode, intptr_t nValue1, intptr_t nValue2,
                              CErrorStatus *pStatus) {
    return true;
  }
  virtual bool bRowHookAfter(CTableSQL *pTable, int32_t nKind, int32_t nMode, intptr_t nValue1, intptr_t nValue2,
                             CErrorStatus *pStatus) {
    return true;
  }
  virtual bool bRowHook45(CTableSQL *pTable, int32_t nKind, int32_t nMode, intptr_t nValue1, intptr_t nValue2,
                          CErrorStatus *pStatus) {
    return true;
  }
  // 46: true.
  virtual bool bSlot46(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3) { return true; }
  // 47: a new description loaded from the server by name, with one
  // framework reference (TableDescPtr::Adopt) for the caller, or null.
  virtual CTableDesc *pNewTableDescByName(const char16_t *pszName, int32_t nLoadFlags, CErrorStatus *pStatus);
  // 48: rows of this file are keyed in row caches by their bytes.
  virtual int32_t nGetCacheKeyKind() { return 1; }
  // 49, 50.
  virtual bool bSelectQueryByName(const char16_t *pszName, uint32_t nFlags, CErrorStatus *pStatus);
  virtual bool bResetRecord(int32_t bKeepRegistration, CErrorStatus *pStatus);
  // 51: the structure check against the server table.
  virtual bool bVerifyStructure(int32_t *pbExists, int32_t *pbMatches, CErrorStatus *pStatus);
  // 52: a new saved position (count 0), or null.
  virtual CTablePosition *pNewSavedPosition();
  // 53: the connection's class of the status's last server error.
  virtual int32_t nGetNativeErrorClass(CErrorStatus *pStatus);
  // 54: the registry that holds this data file (its text names the file in
  // error reports).
  virtual void SetOption(IDataFileRegistryText *pRegistry) { m_pRegistry = pRegistry; }
  // 55 to 57.
  virtual void Slot55(intptr_t nValue1, intptr_t nValue2) {}
  virtual bool bSlot56(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3, intptr_t nValue4, intptr_t nValue5) {
    return true;
  }
  virtual void Slot57(intptr_t nValue) {}
  // 58, 59: the copy protocol (foundation/CloneMap.h). bCopyFrom never
  // throws; pClone answers null when the copy fails.
  virtual bool bCopyFrom(intptr_t nContext, const CDataFile &source, void *pCloneMap, intptr_t nValue1,
                         intptr_t nValue2);
  virtual CDataFile *pClone(intptr_t nContext, void *pCloneMap, intptr_t nValue1, intptr_t nValue2);
  // 60 to 62: factories (count 0, or null).
  virtual CTableDesc *pNewTableDesc();
  virtual CRecord *pNewRecord(CErrorStatus *pStatus);
  virtual CMaxValueQuery *pNewAutoId();
  // 63: re-reads the record's row from the server.
  virtual bool bLoadCurrentRecord(intptr_t nReserved1, intptr_t nReserved2, const CTypedValue *pValue,
                                  CErrorStatus *pStatus);
  // 64, 65: the record's item of a description item.
  virtual bool bSetRecordItemValue(abi::IHostColumnDesc *pItem, const CTypedValue &value, CErrorStatus *pStatus);
  virtual CColumnValue *pGetRecordItemValue(abi::IHostColumnDesc *pItem, int32_t nIndex);
  // 66: closes one SQL table object (null: nothing).
  virtual void CloseTableSql(CTableSQL *pTable);
  // 67: makes the record when there is none (and maps its source columns).
  virtual bool bEnsureRecord(intptr_t nReserved, CErrorStatus *pStatus);
  // 68: back to a closed file (positions, tables, result holder freed).
  virtual void ResetState();
  // 69: the statement runner every write goes through.
  virtual bool bRunStatementKind(CTableSQL *pTable, int32_t nKind, uint32_t nFlags, CRowData *pPreviousRow,
                                 CErrorStatus *pStatus);
  // 70: the base describes no parameters (false).
  virtual bool bDescribeProcedureParams(CStatementText *pText, CErrorStatus *pStatus) { return false; }
  // 71: this file has no record numbers: any but 0 is refused.
  virtual bool bCheckNoRecordNumber(uint32_t nRecord, uint32_t nRecordHigh, CErrorStatus *pStatus);
  // 72: one read on one SQL table.
  virtual bool bRunQuery(CTableSQL *pTable, const char16_t *pszName, int32_t nMove, int64_t nCount, int32_t nCommit,
                         int32_t nMode, intptr_t nReserved, uint32_t nFlags, int32_t bRebuilt,
                         CErrorStatus *pStatus);
  // 73, 74: the table-level SQL.
  virtual bool bCreateTableSql(int32_t bDrop, int32_t bCreate, CErrorStatus *pStatus);
  virtual bool bDeleteAllSql(CErrorStatus *pStatus);
  // 75.
  virtual void Slot75(intptr_t nValue1, intptr_t nValue2) {}
  // 76: the name of an index for the item.
  virtual bool BuildIndexName(CItemValueBase *pItem, CTString &sName, CErrorStatus *pStatus);
  // 77.
  virtual int32_t nSlot77(intptr_t nValue1, intptr_t nValue2) { return 0; }
  // 78, 79: UPDATE (with the INSERT fallback) and INSERT.
  virtual bool bUpdateRecordSql(intptr_t nReserved1, intptr_t nReserved2, uint32_t nFlags, int32_t nMode,
                                CRowData *pPreviousRow, CErrorStatus *pStatus);
  virtual bool bInsertRecordSql(uint32_t nFlags, int32_t nMode, CErrorStatus *pStatus);
  // 80: no fallback in this system.
  virtual bool bRunQueryFallback(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3, intptr_t nValue4,
                                 intptr_t nValue5, intptr_t nValue6, intptr_t nValue7) {
    return false;
  }
  // 81: whether two positions stand on the same row.
  virtual bool bComparePositions(CTablePosition *pFirst, CTablePosition *pSecond, int32_t *pbEqual,
                                 CErrorStatus *pStatus);
  // 82.
  virtual int32_t nSlot82(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3) { return 0; }
  // 83: a new result holder for a query-based file (count 0), or null.
  virtual CCachedResult *pNewResultHolder(CErrorStatus *pStatus);

  // ---- The record's owner (IRecordOwner) ----
  bool bIsQuery() override { return m_bQuery != 0; }
  int32_t nGetKeyNameCount() override;
  const char16_t *pszGetKeyName(int32_t n) override;
  // Kind 1: a binary key over the row's image; any other kind: null.
  CCacheKey *pNewCacheKey(CRowData &row, CErrorStatus *pStatus) override;
  void *pGetQueryDesc() override { return m_pQueryDesc.get(); }
  // The clone of this data file in the map (records copy their owner).
  IRecordOwner *pCloneOwner(void *pCloneMap) override;

  // ---- SQL tables by name (case-insensitive) ----
  // Each table answered comes with one reference for the caller; null when
  // none is registered or none can be made.
  CTableSQL *pFindTable(const char16_t *pszName);
  // A new table from the driver's factory under the name (its name and
  // alias both the name).
  CTableSQL *pAddTable(const char16_t *pszName);
  // Found or added, and made current.
  CTableSQL *pGetOrAddTable(const char16_t *pszName);
  // The table of the empty name (table-level statements), not made current.
  CTableSQL *pGetDefaultTable();
  // pGetOrAddTable; with kSelectKeepsFilter the table current before hands
  // its filter on.
  CTableSQL *pSelectTable(const char16_t *pszName, intptr_t nReserved, uint32_t nFlags);
  // The given table, else the one under the old name, takes the new name
  // (in the map and as its name and alias); false when none is there.
  bool bRenameTable(const char16_t *pszNewName, const char16_t *pszOldName, CTableSQL *pTable);
  // The current table, else pGetOrAddTable of the alias text.
  CTableSQL *pGetCurrentOrNamedTable();
  void CloseAllTables();
  int32_t nGetTableCount() const { return m_tables.nGetCount(); }
  CTableSQL *pGetCurrentTable() const { return m_pCurrentTable; }

  // ---- Queries, filters, writes and positions of the later components ----
  bool bOpenInternal(CTableSQL **ppTable, intptr_t nReserved, const char16_t *pszSql, CErrorStatus *pStatus);
  bool bResetFilter(abi::IHostFilterArgs *pFilterArgs, CErrorStatus *pStatus);
  bool bCloseQueryByName(const char16_t *pszName, CErrorStatus *pStatus);
  bool bDeactivateFilterByName(const char16_t *pszName);
  bool bGetFoundFlagByName(const char16_t *pszName, int32_t *pbFound, CErrorStatus *pStatus);
  bool bGetTableInfoByName(const char16_t *pszName, int32_t *pbFound, int32_t *pbRow, CErrorStatus *pStatus);
  CTableSQL *pGetFreeQueryTable();
  void RenameFreeQuery(const char16_t *pszNewName);
  int32_t nRegisterRow(CTableSQL *pTable, CErrorStatus *pStatus);
  bool bCreateIndexes(CTableSQL *pTable, int32_t nFlags, CErrorStatus *pStatus);
  void OnRowsWritten(int32_t nKind, CTableSQL *pTable, uint32_t nFlags, uint32_t nOptions, CErrorStatus *pStatus);
  // A write made through another data file of the same data-access object.
  void NotifyPosition(int32_t nKind, CTableSQL *pTable, uint32_t nFlags, CErrorStatus *pStatus);
  bool bCompareNamedPositions(int32_t nFirst, int32_t nSecond, int32_t *pbEqual, CErrorStatus *pStatus);
  bool bGetPositionByName(int32_t *pnPerThousand, const char16_t *pszTable, intptr_t nReserved,
                          CErrorStatus *pStatus);
  bool bSetPositionByName(const char16_t *pszTable, int32_t nPerThousand, intptr_t nReserved, uint32_t nFlags,
                          CErrorStatus *pStatus);
  bool bSetAccessMode(int32_t nMode, CErrorStatus *pStatus);
  bool bFlushCache(CErrorStatus *pStatus);
  bool bAddProcedureParam(CStatementText *pText, CErrorStatus *pStatus);

  // ---- The statement runner's outcome (DataFileRun.cpp) ----
  // After bRunStatementKind answered false: whether a single-record UPDATE
  // or DELETE found no row to write (error 13 at 237.1), the
  // case the UPDATE's re-insert fallback takes. Every run sets it again.
  bool bLastRunFoundNoRow() const { return m_bLastRunFoundNoRow != 0; }
  // ---- Queries (DataFileQuery.cpp) ----
  // The query form of bDeleteAllSql: every row of the query deleted one by one.
  bool bDeleteAllQueryRows(CErrorStatus *pStatus);
  // The open of a free SQL text (free-query table, result described into
  // the file's description, made current).
  bool bOpenQuery(int32_t *pbFound, int64_t *pnRows, const char16_t *pszName, uint32_t nOptions,
                  const char16_t *pszSql, abi::IHostQuery *pQuery, abi::IHostReadDesc *pReadDesc,
                  CErrorStatus *pStatus);
  // A SELECT of the host query the module builds: the file description from
  // the query, the first read by the alias the read description names.
  bool bRunFileQueryRead(abi::IHostReadDesc *pReadDesc, CTString &sResultName, CErrorStatus *pStatus);
  // Clears the file for a query open; the lossless check of the text in an
  // 8-bit code page (error 77).
  bool bSetupQuery(const char16_t *pszName, abi::IHostQuery *pQuery, const char16_t *pszSql, uint32_t nOptions,
                   CErrorStatus *pStatus);
  bool bTakeResult(int32_t *pbFound, CTableSQL *pTable, CErrorStatus *pStatus);
  // Past the leading results without columns of a batch (a failing step at 239.1).
  bool bSkipToRows(CTableSQL *pTable, CErrorStatus *pStatus);
  bool bMakeResultCurrent(CTableSQL *pTable, CErrorStatus *pStatus);
  // The table leaves the map and the current and free-query places.
  void ForgetTable(CTableSQL *pTable);
  // The read's SELECT built and run on the table.
  bool bRunSelectOnTable(CTableSQL *pTable, const char16_t *pszName, int32_t nMove, uint32_t nFlags,
                         int64_t *pnMoveCount, CErrorStatus *pStatus);
  // The table's read goes on after its key row, in the move's direction,
  // through its read filter's continuation tree.
  bool bContinueFromKeyRow(CTableSQL *pTable, int32_t nMove, int32_t nCommit, int64_t nCount, CErrorStatus *pStatus);
  // Whether another table of the file stands on the row the record shows.
  bool bRecordOnOtherTablesRow(CTableSQL *pTable);
  // A table on no row moves from its registered row in its own key order:
  // the rows after (or before) the key value, a row number turned into a
  // count from the key row; error 83 at 3.28 for a read that cannot be run
  // again, 13 at 3.23 for a row number past the rows.
  bool bRepositionByKey(CTableSQL *pTable, const char16_t *pszName, int32_t nMove, int64_t nCount, int32_t nCommit,
                        int32_t nMode, intptr_t nReserved, uint32_t nFlags, CErrorStatus *pStatus);
  // Whether a read by name goes through a result holder: a raw query, a read
  // that keeps its table (0x4000), a query with a row limit.
  bool bUsesResultHolder(uint32_t nFlags);
  // Error 5 (25017) with the name at 3.nPlace; false.
  bool bRaiseNoTableOfName(const char16_t *pszName, uint32_t nPlace, CErrorStatus *pStatus);

  // ---- The automatic-identifier object (DataFileSql.cpp) ----
  // The object, made by pNewAutoId on first use and kept; one reference for
  // the caller. Null (out of memory into the status) when none is made.
  CMaxValueQuery *pGetAutoIdQuery(CErrorStatus *pStatus);
  // The record's automatic identifier item takes the next value of its
  // column; true at once without such an item.
  bool bAssignNextAutoId(CErrorStatus *pStatus);

  // ---- Names, description, record buffer ----
  // The description's name, the empty text when there is none.
  const char16_t *pszGetFileName() const;
  // The report name: the registry's text when it has one, else the file name.
  const char16_t *pszGetReportName();
  // The description (one reference for the caller); for a query-based file
  // its private copy, made once.
  CTableDesc *pGetTableDesc();
  bool bGetRecordBuffer(CRecordBuffer **ppBuffer);
  bool bSetRecordBuffer(CRecordBuffer *pBuffer, CErrorStatus *pStatus);
  CColumnValue *pGetItemValueObject(int32_t nItem, intptr_t nReserved, CErrorStatus *pStatus);

  // ---- Setters ----
  void SetOwnerData(int32_t nValue) { m_nOwnerData = nValue; }
  void SetListener(IDataFileListener *pListener) { m_pListener = pListener; }
  void ClearListener(IDataFileListener *pListener) {
    if (m_pListener == pListener) m_pListener = nullptr;
  }

  // ---- Fields read by the components around it ----
  bool bIsOpen() const { return m_bOpen != 0; }
  bool bIsQueryFlag16() const { return (m_nQueryOptions & 0x10) != 0; }
  uint32_t nGetQueryOptions() const { return m_nQueryOptions; }
  int32_t nGetOwnerData() const { return m_nOwnerData; }
  IDataFileListener *pGetListener() const { return m_pListener; }
  IDataFileRegistryText *pGetRegistry() const { return m_pRegistry; }
  CCnx *pGetCnx() const { return m_pCnx.get(); }
  CTableDesc *pGetDesc() const { return m_pDesc.get(); }
  CTableDesc *pGetResultDesc() const { return m_pResultDesc.get(); }
  CRecord *pGetRecord() const { return m_pRecord.get(); }
  const char16_t *pszGetTableName() const { return m_sTableName.pszGet(); }
  bool bIsStructureVerified() const { return m_bStructureVerified != 0; }
  int32_t nGetIndexFlags() const { return m_nIndexFlags; }
  int32_t nGetRegisteredRow() const { return m_nRegisteredRow; }
  CReusableRecordCache *pGetRowRegistry() const { return m_pRegistry1.get(); }
  CReusableRecordCache *pGetPositionRegistry() const { return m_pRegistry2.get(); }
  int32_t nGetPositionCount() const { return m_positions.nGetCount(); }
  // The saved position under the number (no reference added), or null.
  CTablePosition *pFindPosition(int32_t nNumber) const;
  // Keeps the position (one reference taken) under the next running number,
  // answered; -1 when the map cannot take it.
  int32_t nKeepPosition(CTablePosition *pPosition);

  // ---- The result holder (result holders) ----
  CCachedResult *pGetResultHolder() const { return m_pResultHolder.get(); }
  // Keeps the holder (retained; null: none). The tables close their indexes
  // over the one dropped first.
  void SetResultHolder(CCachedResult *pHolder);
  void DropResultHolder() { SetResultHolder(nullptr); }

 protected:
  // Error 8 "not available yet" at 230.nPlace (status code 7); false.
  static bool bNotAvailable(CErrorStatus *pStatus, uint32_t nPlace);
  // Error 8 (28437) with the file name, status code 7, at 3.nPlace; false.
  bool bRaiseUnsupported(CErrorStatus *pStatus, uint32_t nPlace);
  // Error 6 at 231.1 unless 0 <= nItem < the description's item count.
  bool bCheckItemIndex(int32_t nItem, CErrorStatus *pStatus);
  // The record's item for the description's item n, or null.
  CItemValueBase *pRecordItemAt(int32_t nItem) const;
  void RefreshReportName();
  void FreeSavedPositions();
  void CopyOrThrow(const CDataFile &source, void *pCloneMap, intptr_t nContext, intptr_t nValue1, intptr_t nValue2);
  // The SQL tables under the same names, the current and free-query tables
  // through the clone map.
  void CopyTablesOrThrow(const CDataFile &source, void *pCloneMap, intptr_t nContext, intptr_t nValue1,
                         intptr_t nValue2);
  // Before the teardown: every table forgets this file (one held elsewhere
  // may outlive it).
  void DetachTables();

  // ---- Record writes, re-reads and saved positions (DataFileWrite.cpp,
  // DataFilePosition.cpp) ----
 public:
  // The filter the file's reads are under (no reference added), or null.
  CFilter *pGetActiveFilter() const { return m_pActiveFilter.get(); }
  void SetActiveFilter(CFilter *pFilter);
  // The row nRegisterRow would register for the table (its record's current
  // row), or null: there is none, and registering answers -1 without error.
  CRowData *pRowToRegister(CTableSQL *pTable) const;
  // The registered current row becomes nSlot, whose reference the caller
  // hands over (-1: none); the old one's reference is given back.
  void ReplaceRegisteredRow(int32_t nSlot);
  // Slot nSlot of the first row registry into the record's template row.
  bool bLoadRegisteredRow(int32_t nSlot, CErrorStatus *pStatus);
  // Whether the rows of two registry slots are one row: the items that
  // identify it (as a single-record write's key condition picks them) hold
  // equal values, two NULLs counting as equal.
  bool bSameRegisteredRow(int32_t nFirst, int32_t nSecond, int32_t *pbEqual, CErrorStatus *pStatus);

 protected:
  // The generated UUID (column type 35) and random (37) values of an INSERT.
  bool bFillGeneratedKeys(CErrorStatus *pStatus);
  // Both positions were saved on one SQL table of this file.
  bool bSameTable(const CTablePosition *pFirst, const CTablePosition *pSecond);
  bool bIsRawQuery() const { return m_bQuery != 0 && (m_nQueryOptions & 0x4) != 0; }
  // Error 7 (28432) with the report name (and an item) at 240.nPlace or
  // 3.nPlace; false.
  bool bRaiseFileNotReady(CErrorStatus *pStatus, IEPlace place, const char16_t *pszItem = nullptr);
  // Error 11 (28538) with the report name at 3.nPlace; false.
  bool bRaiseUnknownPosition(CErrorStatus *pStatus, uint32_t nPlace);
  // ---- The statement runner (DataFileRun.cpp) ----
  // A new statement text of the driver's factory (count 0), or null.
  CStatementText *pNewStatementText();
  // A single-record write whose batch reads back its row count (last, or
  // followed by results still to be read): 1 written, 0 the server failed
  // (classify), -1 refused (no row, or several undone).
  int nRunCountedWrite(CTableSQL &table, CStatementText &dml, uint32_t nFlags, bool bResultsAfterCount,
                       CErrorStatus *pStatus);
  // One step of making that write undoable (a savepoint or a transaction
  // of its own), sent on the table's statement.
  bool bRunGuard(CTableSQL &table, bool bSavepoint, int nStep, CErrorStatus *pStatus);
  // False with the status classified; true when the CREATE TABLE retry ran.
  bool bClassifyFailure(CTableSQL &table, int32_t nKind, CErrorStatus *pStatus);
  bool bRetryCreateWithLongTypes(CTableSQL &table, CErrorStatus *pStatus);
  // The first unique item whose value the server holds already, or null.
  CItemValueBase *pFindDuplicateItem(int32_t nKind);
  bool bReadKeyAfterInsert(CTableSQL &table, uint32_t nFlags, CErrorStatus *pStatus);
  // Steps 2 to 5 of telling a write: the registries, the result holder and
  // every table of the file.
  void ApplyWrite(int32_t nKind, CTableSQL *pTable, uint32_t nFlags, CErrorStatus *pStatus);
  // A failed DROP that leaves no table behind is no failure.
  bool bDropFailed(CErrorStatus *pStatus);

  RecordPtr m_pRecord;
  CnxThroughDriverPtr m_pCnx;
  TableDescPtr m_pDesc;
  TableDescPtr m_pQueryDescCopy;
  TableDescPtr m_pResultDesc;
  int32_t m_bOpen = 0;
  CNameMap m_tables;
  int32_t m_nAccessMode = 0;
  RefPtr<CRefObject> m_pAutoId;  // the CMaxValueQuery, once made
  CTableSQL *m_pCurrentTable = nullptr;  // not counted separately
  RefPtr<CQueryDesc> m_pQueryDesc;
  uint32_t m_nQueryOptions = 0;
  CTString m_sAlias;
  int32_t m_bQuery = 0;
  int32_t m_bStructureVerified = 0;
  int32_t m_nReservedFlag = 1;
  int32_t m_nIndexFlags = 2;
  CTString m_sTableName;
  int32_t m_nOwnerData = 1;
  IDataFileListener *m_pListener = nullptr;    // not counted
  IDataFileRegistryText *m_pRegistry = nullptr;  // not counted
  RefPtr<CFilter> m_pActiveFilter;
  CPtrMap m_positions;
  RefPtr<CReusableRecordCache> m_pRegistry1;
  RefPtr<CReusableRecordCache> m_pRegistry2;
  int32_t m_nReportFlag = 1;
  int32_t m_nRegisteredRow = -1;
  RefPtr<CCachedResult> m_pResultHolder;
  RefPtr<CRefObject> m_pFreeQueryTable;  // a CTableSQL
  int32_t m_bPendingResult = 0;
  CTString m_sReportName;
  int32_t m_bResultTable = 0;
  // The statement runner's (DataFileRun.cpp).
  int32_t m_bLastRunFoundNoRow = 0;
  CRowData *m_pWritePrevious = nullptr;  // the row before an UPDATE, during its run
};

using DataFilePtr = RefPtr<CDataFile>;

// Record writes and saved positions: the scratch status's error goes into
// pStatus, else out of memory, so that a failure that came back without a
// reason still says one; false.
bool bPassOnFailure(CErrorStatus &scratch, CErrorStatus *pStatus);

// An error naming a data file (and an item), stamped with its place unless the
// status is in context mode; the first error wins. Running out of memory while
// making it leaves the out-of-memory error instead.
void RaiseFileError(CErrorStatus *pStatus, int nCode, IEPlace place, CErrorOwner *pOwner, int32_t nErrorId,
                    const CMessageArgs &args, const char16_t *pszFile, const char16_t *pszItem = nullptr) noexcept;

}  // namespace rurir
