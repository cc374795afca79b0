// Host ABI: the data-access object's table as the host sees it (81 slots, the
// frame first): the data files of one table on one connection, named by the
// host's file object. Shared by the module and the test host. Module classes
// named in it are incomplete here: the host only passes back what the module
// gave it. Not the module's data-access class (host/DataAccess.h).
#pragma once
#include <cstdint>

#include "abi/HostErrorStatus.h"
#include "abi/HostQueryAbi.h"
#include "abi/HostServices.h"

namespace rurir {
class CCacheKey;
class CColumnValue;
class CErrorStatus;
class CRecordBuffer;
class CTableDesc;
class CTypedValue;
}  // namespace rurir

namespace rurir::abi {

// Slots 8 to 81 behind the frame, in the host's order. "file": the host's
// file object naming the data file; "cell": the host's error cell
// (abi/HostErrorStatus.h). Record numbers come as low and high word.
// Reserved and unnamed arguments are pointer-sized (our choice).
struct IHostDataAccess : IHostFacingFrame {
  // 8, 9
  virtual int32_t bIsDataFileOpen(IHostFileObject *pFile) = 0;
  // With a host reference; null without a description.
  virtual CTableDesc *pGetTableDescription(intptr_t nReserved) = 0;
  // 10 to 12
  virtual int32_t bGetFlagSet(IHostFileObject *pFile, int32_t *pnOut, intptr_t nReserved,
                              IHostErrorStatus **ppCell) = 0;
  virtual void Reserved11(intptr_t nValue1, intptr_t nValue2) = 0;
  virtual int32_t bPrepareDataFile(IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2,
                                   IHostErrorStatus **ppCell) = 0;
  // 13 to 17: the open family, options, close.
  virtual int32_t bOpenOrCreateDataFile(IHostFileObject *pFile, intptr_t nReserved1, intptr_t nReserved2,
                                        IHostErrorStatus **ppCell) = 0;
  virtual int32_t bCreateDataFile(IHostFileObject *pFile, intptr_t nReserved, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bOpenDataFile(IHostFileObject *pFile, intptr_t nReserved1, intptr_t nReserved2,
                                IHostErrorStatus **ppCell) = 0;
  virtual int32_t bSetFileOption(IHostFileObject *pFile, int32_t nValue, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bCloseDataFileEx(IHostFileObject *pFile, IHostErrorStatus **ppCell) = 0;
  // 18 to 22: writes.
  virtual int32_t bAddRecord(IHostFileObject *pFile, int32_t nFlags, int32_t nMode, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bModifyRecord(IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nFlags,
                                int32_t nMode, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bNotSupported310(IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2, intptr_t nValue3,
                                   IHostErrorStatus **ppCell) = 0;
  virtual int32_t bDeleteRecord(IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nMode,
                                IHostErrorStatus **ppCell) = 0;
  virtual int32_t bModifyRecordAt(IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nFlags,
                                  int32_t nMode, IHostErrorStatus **ppCell) = 0;
  // 23 to 27: seeks and reads.
  virtual int32_t bSeekByValueSameName(IHostFileObject *pFile, const char16_t *pszName, const CTypedValue *pKey,
                                       int32_t bInclusive, int32_t nCommit, int32_t nMode, intptr_t nReserved,
                                       int32_t bForward, uint32_t nFlags, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bNotSupported311(IHostFileObject *pFile, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bReadRecord(IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nMode,
                              intptr_t nReserved, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bExecuteQuery(IHostFileObject *pFile, const char16_t *pszName, int32_t nMove, int32_t nCommit,
                                int32_t nMode, intptr_t nReserved, uint32_t nFlags, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bExecuteQueryByName(IHostFileObject *pFile, const char16_t *pszName, int32_t nMove,
                                      int64_t nCount, int32_t nCommit, int32_t nMode, intptr_t nReserved,
                                      uint32_t nFlags, IHostErrorStatus **ppCell) = 0;
  // 28 to 31
  virtual int32_t bNotSupported35(IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2,
                                  IHostErrorStatus **ppCell) = 0;
  virtual int32_t bAcknowledge(IHostFileObject *pFile, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bNotSupported37(IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2, intptr_t nValue3,
                                  intptr_t nValue4, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bNotSupported329(IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2,
                                   IHostErrorStatus **ppCell) = 0;
  // 32 to 36
  virtual int32_t bGetFoundFlagByName(IHostFileObject *pFile, const char16_t *pszName, int32_t *pbFound,
                                      IHostErrorStatus **ppCell) = 0;
  virtual int32_t bGetTableInfoByName(IHostFileObject *pFile, const char16_t *pszName, int32_t *pbFound,
                                      int32_t *pbRow, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bSetAccessMode(IHostFileObject *pFile, int32_t nMode, IHostErrorStatus **ppCell) = 0;
  virtual int64_t qwGetReserved(IHostFileObject *pFile) = 0;
  // One reference of the row id for the caller.
  virtual int32_t bGetCurrentRowId(IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh,
                                   CCacheKey **ppRowId, IHostErrorStatus **ppCell) = 0;
  // 37 to 40: filters. The host objects are asked their level first.
  virtual int32_t bSetQueryFilter(IHostFileObject *pFile, const char16_t *pszName, const CTypedValue *pLower,
                                  int32_t bLowerInclusive, const CTypedValue *pUpper, int32_t bUpperInclusive,
                                  IHostQuery *pCondition, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bResetFilter(IHostFileObject *pFile, IHostFilterArgs *pFilterArgs, intptr_t nValue2,
                               IHostErrorStatus **ppCell) = 0;
  virtual int32_t bCloseQueryByName(IHostFileObject *pFile, const char16_t *pszName, intptr_t nReserved,
                                    IHostErrorStatus **ppCell) = 0;
  virtual int32_t bDeactivateFilterByName(IHostFileObject *pFile, const char16_t *pszName, intptr_t nReserved1,
                                          intptr_t nReserved2) = 0;
  // 41 to 47: saved positions. The name out holds 255 characters and the terminator.
  virtual int32_t bRestorePositionAndName(IHostFileObject *pFile, char16_t *pszNameOut, int32_t nNumber,
                                          int32_t bKeep, intptr_t nReserved, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bFreePosition(IHostFileObject *pFile, int32_t nNumber, intptr_t nReserved) = 0;
  virtual int32_t bSavePositionByName(IHostFileObject *pFile, const char16_t *pszName, int32_t *pnNumber,
                                      intptr_t nReserved, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bGetFlagClear(IHostFileObject *pFile, int32_t *pnOut, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bReadCurrentQuery(IHostFileObject *pFile, int64_t *pnCount, uint32_t nFlags, uint32_t nFlags2,
                                    IHostErrorStatus **ppCell) = 0;
  virtual int32_t bGetPositionByName(IHostFileObject *pFile, const char16_t *pszName, int32_t *pnPerThousand,
                                     intptr_t nReserved1, intptr_t nReserved2, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bSetPositionByName(IHostFileObject *pFile, const char16_t *pszName, int32_t nPerThousand,
                                     intptr_t nReserved, uint32_t nFlags, IHostErrorStatus **ppCell) = 0;
  // 48 to 56: item values, the record buffer, queries by name.
  virtual int32_t bGetItemValue(IHostFileObject *pFile, int32_t nItem, CTypedValue *pValue,
                                IHostErrorStatus **ppCell) = 0;
  virtual int32_t bSetItemValue(IHostFileObject *pFile, int32_t nItem, const CTypedValue *pValue,
                                IHostErrorStatus **ppCell) = 0;
  virtual int32_t bGetRecordBuffer(IHostFileObject *pFile, CRecordBuffer **ppBuffer, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bSetRecordBuffer(IHostFileObject *pFile, CRecordBuffer *pBuffer, IHostErrorStatus **ppCell) = 0;
  // Borrowed; null is a failure.
  virtual CColumnValue *pGetItemValueObject(IHostFileObject *pFile, int32_t nItem, intptr_t nReserved,
                                            IHostErrorStatus **ppCell) = 0;
  virtual int32_t bSetItemValueInTable(IHostFileObject *pFile, int32_t nItem, const CTypedValue *pValue,
                                       IHostErrorStatus **ppCell) = 0;
  virtual int32_t bFreeQuery(IHostFileObject *pFile, const char16_t *pszName, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bSelectQueryByName(IHostFileObject *pFile, const char16_t *pszName, uint32_t nFlags,
                                     IHostErrorStatus **ppCell) = 0;
  virtual int32_t bNotSupported313(IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2, intptr_t nValue3,
                                   intptr_t nValue4, IHostErrorStatus **ppCell) = 0;
  // 57 to 59: unsupported (error 8 into the cell).
  virtual int32_t bUnsupported63(intptr_t nValue, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bUnsupported64(intptr_t nValue, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bUnsupported65(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3, intptr_t nValue4,
                                 intptr_t nValue5, intptr_t nValue6, intptr_t nValue7,
                                 IHostErrorStatus **ppCell) = 0;
  // 60 to 66
  virtual int32_t bFlushCache(IHostFileObject *pFile, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bCompareNamedPositions(IHostFileObject *pFile, int32_t nFirst, int32_t nSecond, int32_t *pbEqual,
                                         IHostErrorStatus **ppCell) = 0;
  virtual int32_t nReserved62() = 0;  // answers 0
  virtual int32_t nReserved63(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3, intptr_t nValue4,
                              intptr_t nValue5, intptr_t nValue6) = 0;  // answers 0
  virtual int32_t bDeleteAll(IHostFileObject *pFile, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bSavePosition(IHostFileObject *pFile, int32_t *pnNumber, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bRestorePosition(IHostFileObject *pFile, int32_t nNumber, int32_t bKeep,
                                   IHostErrorStatus **ppCell) = 0;
  // 67 to 78: nothing.
  virtual void Reserved67() = 0;
  virtual void Reserved68() = 0;
  virtual void Reserved69() = 0;
  virtual void Reserved70() = 0;
  virtual void Reserved71() = 0;
  virtual void Reserved72() = 0;
  virtual void Reserved73() = 0;
  virtual void Reserved74() = 0;
  virtual void Reserved75() = 0;
  virtual void Reserved76() = 0;
  virtual void Reserved77() = 0;
  virtual void Reserved78() = 0;
  // 79, 80: drop and close; 80 keeps its errors in the module's status
  // (may be null), for the driver.
  virtual int32_t bDropDataFileEx(IHostFileObject *pFile, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bCloseDataFile(IHostFileObject *pFile, CErrorStatus *pStatus) = 0;
  // 81: the deleting destructor's slot, as an explicit operation.
  virtual void DeleteThis() = 0;

 protected:
  ~IHostDataAccess() = default;  // destroyed only through DeleteThis
};
constexpr int kHostDataAccessSlots = 81;

}  // namespace rurir::abi
