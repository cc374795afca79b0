// The driver object handed to the host: its 65-slot table, the connection,
// data-access and file registries with their operations, the factories that
// subclasses replace, and the dump labels. Not the SQL Server subclass
// (sqlserver/DriverSQLServer.h).
#pragma once
#include <cstdint>
#include <utility>

#include "abi/DriverAbi.h"
#include "foundation/HashMap.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/TString.h"
#include "host/CnxRegistry.h"
#include "host/DataAccessRegistry.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/DumpLabels.h"

namespace rurir {

class CErrorStatus;
struct IEPlace;

// Stamps of the driver's own raise sites: the operation's place number in
// unit 5, and places of our own in unit 247 (docs/ARCHITECTURE.md).
enum : uint32_t {
  kDriverUnit = 5,
  kPlaceLockTable = 1,
  kPlaceLockRows = 2,
  kPlaceExtendedOp = 3,
  kPlaceCommit = 4,
  kPlaceRollback = 5,
  kPlaceUnsupportedOp23 = 6,
  kPlaceUnsupportedOp29 = 7,
  kDriverOwnUnit = 247,
  kPlaceBaseLoadTableDesc = 1,
};

// The table does not exist (a table-exists query answers "no" for it).
enum : int32_t { kErrorTableDoesNotExist = 30 };

class CDriver : public abi::IHostDriver, public CDriverServices, public CModuleAllocated {
 public:
  CDriver();
  CDriver(const CDriver &) = delete;
  CDriver &operator=(const CDriver &) = delete;
  // Behind the host's 65 slots (the host destroys through DeleteThis).
  virtual ~CDriver();

  // ---- Frame (1 to 7) ----
  int32_t nGetInterfaceVersion() override { return abi::kDriverInterfaceVersion; }
  int32_t nGetInterfaceLevel() override { return abi::kDriverInterfaceLevel; }
  int32_t nReserved3() override { return -1; }
  int32_t nReserved4() override { return -1; }
  void Reserved5() override {}
  void AddRef() override;
  int32_t nRelease() override;

  // ---- Host operations (8 to 37) ----
  abi::IHostFacingFrame *pGetSubInterface(int32_t nId) override;
  int32_t bOpenConnection(abi::IHostCnxDesc *pDesc, abi::IHostErrorStatus **ppCell) override;
  int32_t bCloseConnection(abi::IHostCnxDesc *pDesc, intptr_t nReserved) override;
  int32_t bCloneFileRegistry(abi::IHostCloneTranslator *pTranslator, abi::IHostFileObject *pSource,
                             abi::IHostFileObject *pTarget, intptr_t nContext, intptr_t nReserved) override;
  int32_t bSetFileOptionAll(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3) override;
  CDataAccess *pOpenDataAccessEx(abi::IHostCnxDesc *pDesc, CTableDesc *pTableDesc,
                                 abi::IHostErrorStatus **ppCell) override;
  int32_t bListTables(CTypedValue *pList, abi::IHostCnxDesc *pDesc, int32_t nFlags,
                      abi::IHostErrorStatus **ppCell) override;
  CTableDesc *pGetTableDesc(const char16_t *pszTable, abi::IHostCnxDesc *pDesc,
                            abi::IHostErrorStatus **ppCell) override;
  int32_t bCloseDataFiles(abi::IHostFileObject *pFile, intptr_t nReserved) override;
  int32_t bBeginTransaction(abi::IHostCnxDesc *pDesc, const char16_t *pszName,
                            abi::IHostErrorStatus **ppCell) override;
  int32_t bCommitTransaction(abi::IHostCnxDesc *pDesc, const char16_t *pszName,
                             abi::IHostErrorStatus **ppCell) override;
  int32_t bRollbackTransaction(abi::IHostCnxDesc *pDesc, const char16_t *pszName,
                               abi::IHostErrorStatus **ppCell) override;
  int32_t bLockTable(abi::IHostCnxDesc *pDesc, const char16_t *pszTable, abi::IHostErrorStatus **ppCell) override;
  int32_t bLockRows(abi::IHostCnxDesc *pDesc, const char16_t *pszQuery, abi::IHostErrorStatus **ppCell) override;
  int32_t bGetSqlTypeList(abi::IHostCnxDesc *pDesc, CTypedValue *pList, intptr_t nOptions) override;
  int32_t bCnxExtendedOp(intptr_t nValueA, abi::IHostCnxDesc *pDesc, const char16_t *pszValueB, intptr_t nValueC,
                         abi::IHostErrorStatus **ppCell) override;
  int32_t bUnsupportedOp23(intptr_t nValue, abi::IHostErrorStatus **ppCell) override;
  int32_t bTableExists(int32_t *pbExists, const char16_t *pszTable, abi::IHostCnxDesc *pDesc,
                       abi::IHostErrorStatus **ppCell) override;
  int32_t bListRelations(CTypedValue *pList, const char16_t *pszTable, CTableDesc *pTableDesc,
                         abi::IHostCnxDesc *pDesc, intptr_t nOptions, abi::IHostErrorStatus **ppCell) override;
  int32_t bGetEmptyList(CTypedValue *pList, intptr_t nReserved1, intptr_t nReserved2) override;
  int32_t bSetDataAccessOwner(abi::IHostFileObject *pFile, abi::IHostCnxDesc *pDesc, CTableDesc *pOwner,
                              intptr_t nReserved) override;
  int32_t bSetOptionPair(int32_t nValue1, int32_t nValue2) override;
  int32_t bUnsupportedOp29(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3, const char16_t *pszValue4,
                           intptr_t nValue5, intptr_t nValue6, intptr_t nValue7,
                           abi::IHostErrorStatus **ppCell) override;
  int32_t bSetFileText(abi::IHostFileObject *pFile, const char16_t *pszText, abi::IHostErrorStatus **ppCell) override;
  int32_t bCloseDataFile(abi::IHostFileObject *pFile, const char16_t *pszTable, abi::IHostCnxDesc *pDesc,
                         abi::IHostErrorStatus **ppCell) override;
  int32_t nReserved33(intptr_t) override { return 1; }
  int32_t bSetHostHandle(abi::IHostValueEvaluator *pValueEvaluator) override;
  int32_t bDropTable(abi::IHostFileObject *pFile, abi::IHostCnxDesc *pDesc, const char16_t *pszTable,
                     CTableDesc *pTableDesc, abi::IHostErrorStatus **ppCell) override;
  int32_t bListSchemasAndTables(CTypedValue *pList, abi::IHostCnxDesc *pDesc, int32_t nFlags,
                                abi::IHostErrorStatus **ppCell) override;
  int32_t bOpenDataFile(CDataAccess **ppOut, abi::IHostFileObject *pFile, const char16_t *pszTable,
                        abi::IHostCnxDesc *pDesc, abi::IHostQuery *pHostQuery, int32_t nOptions,
                        abi::IHostReadDesc *pReadDesc, int64_t *pnRowCount, abi::IHostErrorStatus **ppCell) override;
  void DeleteThis() override;

  // ---- Module operations (39 to 65) ----
  CDataAccess *pOpenDataAccess(abi::IHostCnxDesc *pDesc, CTableDesc *pTableDesc, CErrorStatus *pStatus) override;
  int32_t bBuildCnxKey(CTString *pOut, abi::IHostCnxDesc *pDesc) override;
  CSQLFunctions *pGetSQLFunctions() override;
  // The owner is the value's IColumnValueOwner (a connection).
  CQueryItemValue *pNewQueryItemValue(CErrorStatus *pStatus, void *pOwner) override;
  using CDriverServices::pNewQueryItemValue;
  int32_t nReserved43(intptr_t, intptr_t) override { return 0; }
  CValueRef *pNewValueRef(void *pObject, void *pValue) override;
  CTableDesc *pNewTableDesc(CCnx *pCnx) override;
  CDataFileRegistry *pNewFileRegistry() override;
  CDataFile *pNewDataFile(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus) override;
  CTableSQL *pNewTableSQL(CDataFile *pDataFile, void *pOwner) override = 0;
  CItemValue *pNewItemValue(intptr_t nReserved, CColumnDesc *pColumn) override;
  CStatementText *pNewStatementText(CCnx *pCnx) override;
  CErrorStatus *pNewErrorStatus() override;
  CMaxValueQuery *pNewMaxValueQuery() override;
  CTableDesc *pLoadTableDesc(const char16_t *pszTable, CCnx *pCnx, CErrorStatus *pStatus) override;
  CStatementParam *pNewQueryNode(void *pObject, intptr_t nValueA, intptr_t nValueB, const char16_t *pszText) override;
  void NotifyAllDataAccess(void *pHostDesc, intptr_t nValue) override;
  CColumnDesc *pNewColumnDesc() override;
  void Reserved57(intptr_t, intptr_t) override {}
  CCnx *pNewCnx(const char16_t *pszKey, abi::IHostCnxDesc *pDesc) override = 0;
  CDataAccess *pNewDataAccess(const char16_t *pszKey, CTableDesc *pTableDesc, CCnx *pCnx,
                              CErrorStatus *pStatus) override;
  CSQLFunctions *pNewSQLFunctions() override { return nullptr; }
  int32_t bDoListSchemasAndTables(CTypedValue *pList, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus) override;
  int32_t bDoListTables(CTypedValue *pList, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus) override;
  int32_t bDoTableExists(int32_t *pbExists, const char16_t *pszTable, CCnx *pCnx, CErrorStatus *pStatus) override;
  int32_t bDoListRelations(CCnx *pCnx, const char16_t *pszTable, CTableDesc *pTableDesc, CTypedValue *pList,
                           intptr_t nOptions, CErrorStatus *pStatus) override;
  void ClearRegistriesHook() override {}

  // ---- Statements for the framework (through the SQL-function object) ----
  CStatementSQL *pNewStatement(CCnx *pCnx, CErrorStatus *pStatus) override;
  bool bRunStatement(CErrorStatus *pStatus, CStatementSQL **ppStatement, CCnx *pCnx, const char16_t *pszSql) override;

  // ---- Connection registry ----
  // The connection with one reference for the caller, made and registered
  // when its key is unknown. Throws std::bad_alloc when it cannot be made.
  CCnx *pGetCnx(abi::IHostCnxDesc *pDesc);
  // The registered connection with one reference, or null.
  CCnx *pFindCnx(abi::IHostCnxDesc *pDesc);
  CCnx *pFindCnxByNumber(int32_t nInstance);
  // Opens; on success the driver holds one open reference for the host; on
  // failure the connection leaves the registry and the error gets level 2.
  bool bConnectCnx(CCnx *pCnx, CErrorStatus *pStatus);
  // Drops one reference; a connection that only the registry holds and that
  // may close is disconnected and removed (answer 0). Else the count left.
  int32_t nReleaseCnx(CCnx *pCnx);
  // The host's close: marks the connection closing and drops the open
  // reference the driver holds for it, when it holds one.
  void CloseCnx(CCnx *pCnx);
  void CloseCnxByNumber(int32_t nInstance);
  // Every file registry released (their data files with them), every
  // data-access object detached and released (one the host still holds lives
  // on without the driver), every connection closed and released, the
  // SQL-function object released, then the hook. Safe to call again.
  void ClearRegistries();
  CCnxRegistry &GetCnxRegistry() { return m_cnxRegistry; }

  // ---- Data-access registry ----
  // The object of the description's table on the connection with one
  // internal reference for the caller, made and registered when unknown;
  // null (the error in the status) when it cannot be made.
  CDataAccess *pGetDataAccess(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus);
  // The registered object with one internal reference, or null.
  CDataAccess *pFindDataAccess(CTableDesc *pTableDesc, CCnx *pCnx);
  CDataAccess *pLookupDataAccess(const char16_t *pszKey, CCnx *pCnx);
  // The context object of the host file and table with one internal
  // reference; when unknown and bCreate, a new one without description that
  // is not registered (an open or an owner registers it); else null.
  CDataAccess *pGetContextDataAccess(abi::IHostFileObject *pFile, const char16_t *pszTable, CCnx *pCnx,
                                     CErrorStatus *pStatus, int32_t bCreate);
  // Registered with one internal reference unless its key is present.
  // Throws std::bad_alloc when the entry cannot be made.
  void RegisterDataAccess(CDataAccess *pObject);
  // Drops one internal reference; an object left to the registry alone, and
  // no longer held by the host, leaves it (answer 0). Else the count left.
  int32_t nReleaseDataAccess(CDataAccess *pObject);
  // False when it is not registered.
  bool bRemoveDataAccess(CDataAccess *pObject);
  // Its data file of the host file closed, then out of the registry; the
  // answer of the removal.
  int32_t nCloseAndRemoveDataAccess(abi::IHostFileObject *pFile, CDataAccess *pObject);
  // Every registered object of the connection closes all its data files.
  void CloseDataFilesOfCnx(CCnx *pCnx);
  CDataAccessRegistry &GetDataAccessRegistry() { return m_dataAccessRegistry; }

  // ---- SQL-function object ----
  // pNewSQLFunctions, kept with one internal reference (nothing when one is held).
  void CreateSQLFunctions();
  void ReleaseSQLFunctions();

  // ---- File-registry map (one data-file registry per host file identifier) ----
  // The file's registry with one reference added, or null.
  CDataFileRegistry *pFindFileRegistry(abi::IHostFileObject *pFile);
  // A new registry, registered under the file, with one reference for the
  // caller; null with the out-of-memory error in the status when none can be
  // had. The file must have none yet.
  CDataFileRegistry *pCreateFileRegistry(abi::IHostFileObject *pFile, CErrorStatus *pStatus);
  // The registry records the file's identifier; the map takes one reference.
  // Throws std::bad_alloc when the map cannot take it.
  void RegisterFileRegistry(abi::IHostFileObject *pFile, CDataFileRegistry *pRegistry);
  // Found, else created (*pbCreated 1 only then).
  CDataFileRegistry *pGetFileRegistry(abi::IHostFileObject *pFile, int32_t *pbCreated, CErrorStatus *pStatus);
  // Drops the caller's reference; a registered registry left without data
  // files leaves the map (answer 0). Else the count left.
  int32_t nReleaseFileRegistry(abi::IHostFileObject *pFile, CDataFileRegistry *pRegistry);
  int nGetFileRegistryCount() const { return m_fileRegistries.nGetCount(); }

  // ---- Table descriptions ----
  // pLoadTableDesc; a description found gets a host reference in place of
  // the internal one.
  CTableDesc *pGetTableDescFor(const char16_t *pszTable, CCnx *pCnx, CErrorStatus *pStatus);

  // ---- Dump labels (1 to 28) ----
  const CTString &sGetLabel(int nLabel) const;
  void LoadLabels();
  // Loads them first; null outside 1 to 28.
  const char16_t *pszGetDumpLabel(int nLabel) override;

  // ---- Observers ----
  int32_t nGetHostCount() const { return m_nHostCount; }
  abi::IHostValueEvaluator *pGetValueEvaluator() const { return m_pValueEvaluator; }
  int32_t nGetOptionValue(int n) const { return m_anOptionPair[n & 1]; }
  int64_t nGetDefaultFetchRows() const { return m_nDefaultFetchRows; }
  bool bGetComponentChecked() const { return m_bComponentChecked != 0; }
  void SetComponentChecked() { m_bComponentChecked = 1; }

 protected:
  // The empty text (host type 110, NULL and host flags cleared).
  static void SetEmptyList(CTypedValue *pList);
  // Error 14 naming the description's connection name.
  static void RaiseUnknownCnx(CErrorStatus *pStatus, abi::IHostCnxDesc *pDesc, uint32_t nPlace);

 private:
  // The registered connection with the lookup's reference; unknown: error 14
  // at the place, null.
  CCnx *pFindOrRaise(abi::IHostCnxDesc *pDesc, CErrorStatus &status, uint32_t nPlace);
  int32_t nEndTransaction(abi::IHostCnxDesc *pDesc, const char16_t *pszName, abi::IHostErrorStatus **ppCell,
                          bool bCommit);
  int32_t nLockOperation(abi::IHostCnxDesc *pDesc, const char16_t *pszText, abi::IHostErrorStatus **ppCell,
                         bool bTable);

  CTString m_asLabels[kDumpLabelCount];
  int32_t m_nHostCount = 0;
  int32_t m_bComponentChecked = 0;
  CCnxRegistry m_cnxRegistry;
  CDataAccessRegistry m_dataAccessRegistry;
  CPtrMap m_fileRegistries;  // file identifier -> CDataFileRegistry, one reference each
  CSQLFunctions *m_pSQLFunctions = nullptr;  // one internal reference
  int64_t m_nDefaultFetchRows = -1;
  int32_t m_anOptionPair[2] = {0, 0};
  abi::IHostValueEvaluator *m_pValueEvaluator = nullptr;
};

// The reference a connection lookup answered (pGetCnx, pFindCnx, by number),
// given back through the driver's nReleaseCnx on every path, an exception's
// too, so that the automatic close sees it go. Empty when nothing was found.
class CCnxLookupRef {
 public:
  CCnxLookupRef(CDriver &driver, CCnx *pCnx) noexcept : m_pDriver(&driver), m_pCnx(pCnx) {}
  ~CCnxLookupRef() {
    // Errors of the automatic disconnect are dropped, as the release drops them.
    try {
      reset();
    } catch (...) {
    }
  }
  CCnxLookupRef(const CCnxLookupRef &) = delete;
  CCnxLookupRef &operator=(const CCnxLookupRef &) = delete;

  CCnx *get() const noexcept { return m_pCnx; }
  CCnx *operator->() const noexcept { return m_pCnx; }
  CCnx &operator*() const noexcept { return *m_pCnx; }
  explicit operator bool() const noexcept { return m_pCnx != nullptr; }
  void reset() {
    if (CCnx *pCnx = std::exchange(m_pCnx, nullptr)) m_pDriver->nReleaseCnx(pCnx);
  }

 private:
  CDriver *m_pDriver;
  CCnx *m_pCnx;
};

// The labels of gpclDriver, loaded once (nothing without a driver).
void LoadDumpLabels();

// "Expr" followed by n + 1000.
void BuildExprName(CTString &out, int n);

}  // namespace rurir
