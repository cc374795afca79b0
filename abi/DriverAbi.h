// Host ABI: the driver object's table as the host sees it (65 slots, the frame
// first). Shared by the module and the test host. Module classes named in it
// are incomplete here: the host only passes back what the module gave it.
// Not the module's driver class (host/Driver.h).
#pragma once
#include <cstdint>

#include "abi/HostErrorStatus.h"
#include "abi/HostQueryAbi.h"
#include "abi/HostServices.h"
#include "abi/ValueEvaluatorAbi.h"

namespace rurir {
class CCnx;
class CColumnDesc;
class CDataAccess;
class CDataFile;
class CDataFileRegistry;
class CErrorStatus;
class CItemValue;
class CMaxValueQuery;
class CQueryItemValue;
class CSQLFunctions;
class CStatementParam;
class CStatementText;
class CTableDesc;
class CTableSQL;
class CTString;
class CTypedValue;
class CValueRef;
}  // namespace rurir

namespace rurir::abi {

struct IHostCnxDesc;  // the host connection description

// Slots 8 to 65 behind the frame, in the host's order. "Error cell": the
// host's cell of abi/HostErrorStatus.h. The open takes the host's query
// (abi/HostQueryAbi.h) and read description. Reserved arguments are
// pointer-sized (our choice). Slots 39 to 65 are the module's own (the host
// never calls them).
struct IHostDriver : IHostFacingFrame {
  // 8: id 1 the SQL-function object with a host reference, else null.
  virtual IHostFacingFrame *pGetSubInterface(int32_t nId) = 0;
  // 9, 10
  virtual int32_t bOpenConnection(IHostCnxDesc *pDesc, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bCloseConnection(IHostCnxDesc *pDesc, intptr_t nReserved) = 0;
  // 11, 12
  virtual int32_t bCloneFileRegistry(IHostCloneTranslator *pTranslator, IHostFileObject *pSource,
                                     IHostFileObject *pTarget, intptr_t nContext, intptr_t nReserved) = 0;
  virtual int32_t bSetFileOptionAll(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3) = 0;
  // 13 to 16
  virtual CDataAccess *pOpenDataAccessEx(IHostCnxDesc *pDesc, CTableDesc *pTableDesc,
                                         IHostErrorStatus **ppCell) = 0;
  virtual int32_t bListTables(CTypedValue *pList, IHostCnxDesc *pDesc, int32_t nFlags,
                              IHostErrorStatus **ppCell) = 0;
  virtual CTableDesc *pGetTableDesc(const char16_t *pszTable, IHostCnxDesc *pDesc, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bCloseDataFiles(IHostFileObject *pFile, intptr_t nReserved) = 0;
  // 17 to 19
  virtual int32_t bBeginTransaction(IHostCnxDesc *pDesc, const char16_t *pszName, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bCommitTransaction(IHostCnxDesc *pDesc, const char16_t *pszName, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bRollbackTransaction(IHostCnxDesc *pDesc, const char16_t *pszName,
                                       IHostErrorStatus **ppCell) = 0;
  // 20 to 22
  virtual int32_t bLockTable(IHostCnxDesc *pDesc, const char16_t *pszTable, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bLockRows(IHostCnxDesc *pDesc, const char16_t *pszQuery, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bGetSqlTypeList(IHostCnxDesc *pDesc, CTypedValue *pList, intptr_t nOptions) = 0;
  // 23, 24
  virtual int32_t bCnxExtendedOp(intptr_t nValueA, IHostCnxDesc *pDesc, const char16_t *pszValueB,
                                 intptr_t nValueC, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bUnsupportedOp23(intptr_t nValue, IHostErrorStatus **ppCell) = 0;
  // 25 to 27
  virtual int32_t bTableExists(int32_t *pbExists, const char16_t *pszTable, IHostCnxDesc *pDesc,
                               IHostErrorStatus **ppCell) = 0;
  virtual int32_t bListRelations(CTypedValue *pList, const char16_t *pszTable, CTableDesc *pTableDesc,
                                 IHostCnxDesc *pDesc, intptr_t nOptions, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bGetEmptyList(CTypedValue *pList, intptr_t nReserved1, intptr_t nReserved2) = 0;
  // 28 to 30
  virtual int32_t bSetDataAccessOwner(IHostFileObject *pFile, IHostCnxDesc *pDesc, CTableDesc *pOwner,
                                      intptr_t nReserved) = 0;
  virtual int32_t bSetOptionPair(int32_t nValue1, int32_t nValue2) = 0;
  // The fourth value is a text (the error's file name).
  virtual int32_t bUnsupportedOp29(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3, const char16_t *pszValue4,
                                   intptr_t nValue5, intptr_t nValue6, intptr_t nValue7,
                                   IHostErrorStatus **ppCell) = 0;
  // 31 to 34
  virtual int32_t bSetFileText(IHostFileObject *pFile, const char16_t *pszText, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bCloseDataFile(IHostFileObject *pFile, const char16_t *pszTable, IHostCnxDesc *pDesc,
                                 IHostErrorStatus **ppCell) = 0;
  virtual int32_t nReserved33(intptr_t nValue) = 0;  // answers 1
  virtual int32_t bSetHostHandle(IHostValueEvaluator *pValueEvaluator) = 0;
  // 35 to 37
  virtual int32_t bDropTable(IHostFileObject *pFile, IHostCnxDesc *pDesc, const char16_t *pszTable,
                             CTableDesc *pTableDesc, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bListSchemasAndTables(CTypedValue *pList, IHostCnxDesc *pDesc, int32_t nFlags,
                                        IHostErrorStatus **ppCell) = 0;
  virtual int32_t bOpenDataFile(CDataAccess **ppOut, IHostFileObject *pFile, const char16_t *pszTable,
                                IHostCnxDesc *pDesc, IHostQuery *pHostQuery, int32_t nOptions, IHostReadDesc *pReadDesc,
                                int64_t *pnRowCount, IHostErrorStatus **ppCell) = 0;
  // 38: the deleting destructor's slot, as an explicit operation.
  virtual void DeleteThis() = 0;
  // 39 to 41
  virtual CDataAccess *pOpenDataAccess(IHostCnxDesc *pDesc, CTableDesc *pTableDesc, CErrorStatus *pStatus) = 0;
  virtual int32_t bBuildCnxKey(CTString *pOut, IHostCnxDesc *pDesc) = 0;
  virtual CSQLFunctions *pGetSQLFunctions() = 0;
  // 42 to 44 (factories)
  virtual CQueryItemValue *pNewQueryItemValue(CErrorStatus *pStatus, void *pOwner) = 0;
  virtual int32_t nReserved43(intptr_t nValue1, intptr_t nValue2) = 0;  // answers 0
  virtual CValueRef *pNewValueRef(void *pObject, void *pValue) = 0;
  // 45 to 52
  virtual CTableDesc *pNewTableDesc(CCnx *pCnx) = 0;
  virtual CDataFileRegistry *pNewFileRegistry() = 0;
  virtual CDataFile *pNewDataFile(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus) = 0;
  virtual CTableSQL *pNewTableSQL(CDataFile *pDataFile, void *pOwner) = 0;
  virtual CItemValue *pNewItemValue(intptr_t nReserved, CColumnDesc *pColumn) = 0;
  virtual CStatementText *pNewStatementText(CCnx *pCnx) = 0;
  virtual CErrorStatus *pNewErrorStatus() = 0;
  virtual CMaxValueQuery *pNewMaxValueQuery() = 0;
  // 53 to 57
  virtual CTableDesc *pLoadTableDesc(const char16_t *pszTable, CCnx *pCnx, CErrorStatus *pStatus) = 0;
  virtual CStatementParam *pNewQueryNode(void *pObject, intptr_t nValueA, intptr_t nValueB,
                                         const char16_t *pszText) = 0;
  virtual void NotifyAllDataAccess(void *pHostDesc, intptr_t nValue) = 0;
  virtual CColumnDesc *pNewColumnDesc() = 0;
  virtual void Reserved57(intptr_t nValue1, intptr_t nValue2) = 0;  // nothing
  // 58 to 60
  virtual CCnx *pNewCnx(const char16_t *pszKey, IHostCnxDesc *pDesc) = 0;
  virtual CDataAccess *pNewDataAccess(const char16_t *pszKey, CTableDesc *pTableDesc, CCnx *pCnx,
                                      CErrorStatus *pStatus) = 0;
  virtual CSQLFunctions *pNewSQLFunctions() = 0;
  // 61 to 64
  virtual int32_t bDoListSchemasAndTables(CTypedValue *pList, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus) = 0;
  virtual int32_t bDoListTables(CTypedValue *pList, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus) = 0;
  virtual int32_t bDoTableExists(int32_t *pbExists, const char16_t *pszTable, CCnx *pCnx,
                                 CErrorStatus *pStatus) = 0;
  virtual int32_t bDoListRelations(CCnx *pCnx, const char16_t *pszTable, CTableDesc *pTableDesc,
                                   CTypedValue *pList, intptr_t nOptions, CErrorStatus *pStatus) = 0;
  // 65: called last when the registries are cleared.
  virtual void ClearRegistriesHook() = 0;

 protected:
  ~IHostDriver() = default;  // destroyed only through DeleteThis
};
constexpr int kHostDriverSlots = 65;

}  // namespace rurir::abi
