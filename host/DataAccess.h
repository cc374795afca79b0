// CDataAccess, the data-access object handed to the host: the data files of
// one table (or one host context) on one connection, named by the host's file
// objects, every operation of its 81-slot table forwarded to the data file
// under the module lock, the open family and the host level check. Not the
// driver's data-access registry (host/Driver.h).
#pragma once
#include <cstdint>
#include <memory>

#include "abi/DataAccessAbi.h"
#include "foundation/HashMap.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/DriverServices.h"

namespace rurir {

class CCnx;
class CDataAccess;
class CDataFile;
class CDataFileRegistry;
class CDriver;
class CErrorStatus;
class CTableDesc;

// Stamps of the object's raise sites: its own unit 6 (places 1 to 7), and
// unit 246 for the places of our own (docs/ARCHITECTURE.md).
enum : uint32_t {
  kDataAccessUnit = 6,
  kPlaceLevelQueryFailed = 1,
  kPlaceLevelTooLow = 2,
  kPlaceUnsupported63 = 3,
  kPlaceUnsupported64 = 4,
  kPlaceUnsupported65 = 5,
  kPlaceNoDataFile = 7,
  kDataAccessOwnUnit = 246,
  kPlaceDataAccessDetached = 1,  // an operation after the driver let the object go
};

// Error identifiers raised here.
enum : int32_t {
  kErrorHostLevel = 16,
  kErrorNoDataFile = 19,
};

// What the object asks of the registry that holds it (the driver's
// data-access registry, which sets itself through SetRegistry when it keeps
// the object and clears it when it lets the object go).
class IDataAccessRegistry {
 public:
  // Drops one internal reference the caller added; an object left with only
  // the registry's reference leaves the registry, which drops that one too.
  // Answers the internal count left.
  virtual int32_t nReleaseDataAccess(CDataAccess *pDataAccess) = 0;

 protected:
  ~IDataAccessRegistry() = default;
};

class CDataAccess : public abi::IHostDataAccess, public CModuleAllocated, public IDataFileListener {
 public:
  // Both counts 0; the connection retained; the description (may be null)
  // kept with a host reference. The driver is the module's driver object.
  CDataAccess(const char16_t *pszKey, CTableDesc *pTableDesc, CCnx *pCnx);
  CDataAccess(const CDataAccess &) = delete;
  CDataAccess &operator=(const CDataAccess &) = delete;

  // ---- Frame (1 to 7) ----
  int32_t nGetInterfaceVersion() override { return abi::kDataAccessInterfaceVersion; }
  int32_t nGetInterfaceLevel() override { return abi::kDataAccessInterfaceLevel; }
  int32_t nReserved3() override { return -1; }
  int32_t nReserved4() override { return -1; }
  void Reserved5() override {}
  void AddRef() override;
  int32_t nRelease() override;

  // ---- Host operations (8 to 80) ----
  int32_t bIsDataFileOpen(abi::IHostFileObject *pFile) override;
  CTableDesc *pGetTableDescription(intptr_t nReserved) override;
  int32_t bGetFlagSet(abi::IHostFileObject *pFile, int32_t *pnOut, intptr_t nReserved,
                      abi::IHostErrorStatus **ppCell) override;
  void Reserved11(intptr_t, intptr_t) override {}
  int32_t bPrepareDataFile(abi::IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2,
                           abi::IHostErrorStatus **ppCell) override;
  int32_t bOpenOrCreateDataFile(abi::IHostFileObject *pFile, intptr_t nReserved1, intptr_t nReserved2,
                                abi::IHostErrorStatus **ppCell) override;
  int32_t bCreateDataFile(abi::IHostFileObject *pFile, intptr_t nReserved, abi::IHostErrorStatus **ppCell) override;
  int32_t bOpenDataFile(abi::IHostFileObject *pFile, intptr_t nReserved1, intptr_t nReserved2,
                        abi::IHostErrorStatus **ppCell) override;
  int32_t bSetFileOption(abi::IHostFileObject *pFile, int32_t nValue, abi::IHostErrorStatus **ppCell) override;
  int32_t bCloseDataFileEx(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) override;
  int32_t bAddRecord(abi::IHostFileObject *pFile, int32_t nFlags, int32_t nMode,
                     abi::IHostErrorStatus **ppCell) override;
  int32_t bModifyRecord(abi::IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nFlags,
                        int32_t nMode, abi::IHostErrorStatus **ppCell) override;
  int32_t bNotSupported310(abi::IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2, intptr_t nValue3,
                           abi::IHostErrorStatus **ppCell) override;
  int32_t bDeleteRecord(abi::IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nMode,
                        abi::IHostErrorStatus **ppCell) override;
  int32_t bModifyRecordAt(abi::IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nFlags,
                          int32_t nMode, abi::IHostErrorStatus **ppCell) override;
  int32_t bSeekByValueSameName(abi::IHostFileObject *pFile, const char16_t *pszName, const CTypedValue *pKey,
                               int32_t bInclusive, int32_t nCommit, int32_t nMode, intptr_t nReserved,
                               int32_t bForward, uint32_t nFlags, abi::IHostErrorStatus **ppCell) override;
  int32_t bNotSupported311(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) override;
  int32_t bReadRecord(abi::IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nMode,
                      intptr_t nReserved, abi::IHostErrorStatus **ppCell) override;
  int32_t bExecuteQuery(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t nMove, int32_t nCommit,
                        int32_t nMode, intptr_t nReserved, uint32_t nFlags, abi::IHostErrorStatus **ppCell) override;
  int32_t bExecuteQueryByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t nMove, int64_t nCount,
                              int32_t nCommit, int32_t nMode, intptr_t nReserved, uint32_t nFlags,
                              abi::IHostErrorStatus **ppCell) override;
  int32_t bNotSupported35(abi::IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2,
                          abi::IHostErrorStatus **ppCell) override;
  int32_t bAcknowledge(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) override;
  int32_t bNotSupported37(abi::IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2, intptr_t nValue3,
                          intptr_t nValue4, abi::IHostErrorStatus **ppCell) override;
  int32_t bNotSupported329(abi::IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2,
                           abi::IHostErrorStatus **ppCell) override;
  int32_t bGetFoundFlagByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t *pbFound,
                              abi::IHostErrorStatus **ppCell) override;
  int32_t bGetTableInfoByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t *pbFound,
                              int32_t *pbRow, abi::IHostErrorStatus **ppCell) override;
  int32_t bSetAccessMode(abi::IHostFileObject *pFile, int32_t nMode, abi::IHostErrorStatus **ppCell) override;
  int64_t qwGetReserved(abi::IHostFileObject *pFile) override;
  int32_t bGetCurrentRowId(abi::IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, CCacheKey **ppRowId,
                           abi::IHostErrorStatus **ppCell) override;
  int32_t bSetQueryFilter(abi::IHostFileObject *pFile, const char16_t *pszName, const CTypedValue *pLower,
                          int32_t bLowerInclusive, const CTypedValue *pUpper, int32_t bUpperInclusive,
                          abi::IHostQuery *pCondition, abi::IHostErrorStatus **ppCell) override;
  int32_t bResetFilter(abi::IHostFileObject *pFile, abi::IHostFilterArgs *pFilterArgs, intptr_t nValue2,
                       abi::IHostErrorStatus **ppCell) override;
  int32_t bCloseQueryByName(abi::IHostFileObject *pFile, const char16_t *pszName, intptr_t nReserved,
                            abi::IHostErrorStatus **ppCell) override;
  int32_t bDeactivateFilterByName(abi::IHostFileObject *pFile, const char16_t *pszName, intptr_t nReserved1,
                                  intptr_t nReserved2) override;
  int32_t bRestorePositionAndName(abi::IHostFileObject *pFile, char16_t *pszNameOut, int32_t nNumber, int32_t bKeep,
                                  intptr_t nReserved, abi::IHostErrorStatus **ppCell) override;
  int32_t bFreePosition(abi::IHostFileObject *pFile, int32_t nNumber, intptr_t nReserved) override;
  int32_t bSavePositionByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t *pnNumber,
                              intptr_t nReserved, abi::IHostErrorStatus **ppCell) override;
  int32_t bGetFlagClear(abi::IHostFileObject *pFile, int32_t *pnOut, abi::IHostErrorStatus **ppCell) override;
  int32_t bReadCurrentQuery(abi::IHostFileObject *pFile, int64_t *pnCount, uint32_t nFlags, uint32_t nFlags2,
                            abi::IHostErrorStatus **ppCell) override;
  int32_t bGetPositionByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t *pnPerThousand,
                             intptr_t nReserved1, intptr_t nReserved2, abi::IHostErrorStatus **ppCell) override;
  int32_t bSetPositionByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t nPerThousand,
                             intptr_t nReserved, uint32_t nFlags, abi::IHostErrorStatus **ppCell) override;
  int32_t bGetItemValue(abi::IHostFileObject *pFile, int32_t nItem, CTypedValue *pValue,
                        abi::IHostErrorStatus **ppCell) override;
  int32_t bSetItemValue(abi::IHostFileObject *pFile, int32_t nItem, const CTypedValue *pValue,
                        abi::IHostErrorStatus **ppCell) override;
  int32_t bGetRecordBuffer(abi::IHostFileObject *pFile, CRecordBuffer **ppBuffer,
                           abi::IHostErrorStatus **ppCell) override;
  int32_t bSetRecordBuffer(abi::IHostFileObject *pFile, CRecordBuffer *pBuffer,
                           abi::IHostErrorStatus **ppCell) override;
  CColumnValue *pGetItemValueObject(abi::IHostFileObject *pFile, int32_t nItem, intptr_t nReserved,
                                    abi::IHostErrorStatus **ppCell) override;
  int32_t bSetItemValueInTable(abi::IHostFileObject *pFile, int32_t nItem, const CTypedValue *pValue,
                               abi::IHostErrorStatus **ppCell) override;
  int32_t bFreeQuery(abi::IHostFileObject *pFile, const char16_t *pszName, abi::IHostErrorStatus **ppCell) override;
  int32_t bSelectQueryByName(abi::IHostFileObject *pFile, const char16_t *pszName, uint32_t nFlags,
                             abi::IHostErrorStatus **ppCell) override;
  int32_t bNotSupported313(abi::IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2, intptr_t nValue3,
                           intptr_t nValue4, abi::IHostErrorStatus **ppCell) override;
  int32_t bUnsupported63(intptr_t nValue, abi::IHostErrorStatus **ppCell) override;
  int32_t bUnsupported64(intptr_t nValue, abi::IHostErrorStatus **ppCell) override;
  int32_t bUnsupported65(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3, intptr_t nValue4, intptr_t nValue5,
                         intptr_t nValue6, intptr_t nValue7, abi::IHostErrorStatus **ppCell) override;
  int32_t bFlushCache(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) override;
  int32_t bCompareNamedPositions(abi::IHostFileObject *pFile, int32_t nFirst, int32_t nSecond, int32_t *pbEqual,
                                 abi::IHostErrorStatus **ppCell) override;
  int32_t nReserved62() override { return 0; }
  int32_t nReserved63(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
  int32_t bDeleteAll(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) override;
  int32_t bSavePosition(abi::IHostFileObject *pFile, int32_t *pnNumber, abi::IHostErrorStatus **ppCell) override;
  int32_t bRestorePosition(abi::IHostFileObject *pFile, int32_t nNumber, int32_t bKeep,
                           abi::IHostErrorStatus **ppCell) override;
#define RURIR_DATA_ACCESS_RESERVED(n) \
  void Reserved##n() override {}
  RURIR_DATA_ACCESS_RESERVED(67) RURIR_DATA_ACCESS_RESERVED(68) RURIR_DATA_ACCESS_RESERVED(69)
  RURIR_DATA_ACCESS_RESERVED(70) RURIR_DATA_ACCESS_RESERVED(71) RURIR_DATA_ACCESS_RESERVED(72)
  RURIR_DATA_ACCESS_RESERVED(73) RURIR_DATA_ACCESS_RESERVED(74) RURIR_DATA_ACCESS_RESERVED(75)
  RURIR_DATA_ACCESS_RESERVED(76) RURIR_DATA_ACCESS_RESERVED(77) RURIR_DATA_ACCESS_RESERVED(78)
#undef RURIR_DATA_ACCESS_RESERVED
  int32_t bDropDataFileEx(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) override;
  // Slot 80: the close the driver calls; errors stay in the status (may be
  // null). True when there is no data file.
  int32_t bCloseDataFile(abi::IHostFileObject *pFile, CErrorStatus *pStatus) override;
  void DeleteThis() override;

  // ---- The data file's listener ----
  void BroadcastToDataFiles(CDataFile *pSource, int32_t nKind, CTableSQL *pTable, uint32_t nFlags,
                            CErrorStatus *pStatus) override;
  bool bAddDataFile(CDataFile *pCopy) override;
  CTableDesc *pGetOwnerObject() override { return m_pOwner.get(); }
  CTableDesc *pGetOwnerObject() const { return m_pOwner.get(); }

  // ---- Counts (the driver's registry and lookups hold internal ones) ----
  void AddRefSafe();
  int32_t nReleaseInternal();
  int32_t nGetInternalCount() const { return m_nInternalRefs; }
  int32_t nGetHostCount() const { return m_nHostRefs; }

  // ---- What the driver uses ----
  const CTString &sGetKey() const { return m_sKey; }
  CCnx *pGetCnx() const { return m_pCnx.get(); }
  CTableDesc *pGetTableDesc() const { return m_pTableDesc.get(); }  // no reference added
  // The open of driver slot 37: the level check, then the data file found or
  // made and opened; errors stay in the status (may be null).
  bool bOpenDataFileChecked(int32_t *pbOpened, int64_t *pnRowCount, abi::IHostFileObject *pFile,
                            const char16_t *pszTable, abi::IHostQuery *pHostQuery, int32_t nOptions,
                            abi::IHostReadDesc *pReadDesc, CErrorStatus *pStatus);
  // The connection connected, the table dropped, the data file let go
  // whatever the drop answered. Errors stay in the status (may be null).
  bool bDropDataFile(abi::IHostFileObject *pFile, CErrorStatus *pStatus);
  // Every attached data file closes its SQL tables.
  void CloseAllDataFiles();
  // Every attached data file whose connection has this host description
  // hears the value.
  void NotifyDataFiles(void *pHostDesc, intptr_t nValue);
  // Driver slot 12 for this object: see the definition.
  int32_t bSetFileOptionValue(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3);
  // Keeps the owner with a host reference and lets the previous one go.
  void SetOwnerObject(CTableDesc *pOwner);
  // The registry that holds the object (null: none).
  void SetRegistry(IDataAccessRegistry *pRegistry) { m_pRegistry = pRegistry; }
  IDataAccessRegistry *pGetRegistry() const { return m_pRegistry; }
  // The driver let the object go (its registries are cleared): every later
  // operation fails, and the destruction needs no driver.
  void Detach();
  bool bIsDetached() const { return m_pDriver == nullptr; }

  // ---- Data files ----
  // The data file of the file (one reference for the caller), made through
  // the file's registry when it has none (*pbCreated 1 only then; may be
  // null); a file made or found is attached. Null with the reason in the
  // status.
  CDataFile *pGetDataFile(abi::IHostFileObject *pFile, int32_t *pbCreated, CErrorStatus *pStatus);
  // Through the lookup cache, else the file's registry (one reference for
  // the caller); null when there is none.
  CDataFile *pFindDataFile(abi::IHostFileObject *pFile);
  // The data file leaves this object and the cache; the registry entry of
  // the file goes only when it is this data file. Answers 1 when the
  // attached map held it.
  int32_t nRemoveDataFile(abi::IHostFileObject *pFile, CDataFile *pDataFile);
  int nGetAttachedCount() const { return m_dataFiles.nGetCount(); }
  bool bIsAttached(const CDataFile *pDataFile) const;
  // The table description's name, the empty text without one.
  const char16_t *pszGetDescriptionName() const;

 protected:
  virtual ~CDataAccess();

 private:
  // The locked forwarder. Op(CDataFile &, CErrorStatus *)
  // answers the data file's answer (bool, or a pointer where null fails).
  // bRename: a pending rename of the free query takes pszName first.
  template <class Op>
  auto Forward(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell, bool bRename, const char16_t *pszName,
               Op &&op);
  // Guarded and locked with the kept status: Op(CErrorStatus *) answers
  // true, else its failure is handed over.
  template <class Op>
  int32_t nWithStatus(abi::IHostErrorStatus **ppCell, Op &&op);
  // The open family: the connect step, the data file found or made, the
  // operation, a file made now removed again when it fails.
  enum class EConnect { kNone, kConnect, kOpen };
  template <class Op>
  int32_t nOpenFamily(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell, EConnect connect, Op &&op);
  // The level check on the host object (null: nothing to check): true when the
  // operation may go on, else the error in the status (null: dropped).
  template <class HostObject>
  bool bCheckHostLevel(HostObject *pObject, CErrorStatus *pStatus);
  // The same for the filter operations: a failure handed over.
  template <class HostObject>
  bool bLevelChecked(HostObject *pObject, abi::IHostErrorStatus **ppCell);
  int32_t nUnsupported(uint32_t nPlace, abi::IHostErrorStatus **ppCell);
  // Error 19 naming the description (6.7).
  void RaiseNoDataFile(CErrorStatus *pStatus);
  // The driver let the object go: error 19 at 246.1.
  void RaiseDetached(CErrorStatus *pStatus);
  // A detached object's failure handed over; 0.
  int32_t nFailDetached(abi::IHostErrorStatus **ppCell);
  // A raw query file's free query takes the first name a query operation
  // gives after an open.
  void ApplyPendingRename(CDataFile &file, const char16_t *pszName);
  // Attaches a data file (one reference), listener set when it has none.
  void Attach(CDataFile *pDataFile);
  int32_t nDropReference(int32_t &nCount);

  int32_t m_nInternalRefs = 0;
  int32_t m_nHostRefs = 0;
  CDriver *m_pDriver;  // not counted; null once detached
  IDataAccessRegistry *m_pRegistry = nullptr;  // not counted
  CnxThroughDriverPtr m_pCnx;
  RefPtr<CTableDesc> m_pTableDesc;  // host count
  CTString m_sKey;
  CPtrMap m_dataFiles;  // data file -> data file, one reference each
  int32_t m_bPendingRename = 0;
  RefPtr<CTableDesc> m_pOwner;  // host count
  // The forwarders' status, reset and reused while none holds it.
  std::unique_ptr<CErrorStatus> m_pKeptStatus;
  bool m_bKeptStatusHeld = false;
};

// The host's references to a data-access object (AddRef and nRelease).
using DataAccessPtr = RefPtr<CDataAccess, HostRefTraits<CDataAccess>>;

}  // namespace rurir
