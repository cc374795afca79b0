// Host ABI of descriptions: the tables of the column (item) description and of
// the table (file) description, which the module hands to the host and through
// which it also reads the host's own descriptions, and the value converters a
// column carries. Declarations only; the module's classes live in sqlaccess/.
#pragma once
#include <cstdint>

#include "abi/HostServices.h"
#include "abi/Values.h"

namespace rurir {
// Module classes that appear in slots; a host never looks inside them.
class CColumnDesc;
class CTableDesc;
class CTString;
class CErrorStatus;
class CStatementSQL;
}  // namespace rurir

namespace rurir::abi {

// A value converter of the host: only its first two operations are called.
struct IHostConverter {
  virtual void AddRef() = 0;
  virtual int32_t nRelease() = 0;

 protected:
  ~IHostConverter() = default;
};

// Column (item) description, 67 slots; slots 1 to 7 are the frame (version 12,
// level 1 for the module's class; the host's own items answer lower versions).
// Element arguments are 0-based; -1 means all elements where a slot says so.
struct IHostColumnDesc : IHostFacingFrame {
  virtual const char16_t *pszGetName() = 0;                 // 8
  virtual int32_t nGetDimension() = 0;                      // 9
  virtual int32_t nGetSize() = 0;                           // 10
  virtual int32_t nGetContentLength(int32_t nElement) = 0;  // 11
  virtual int32_t nGetTotalSize() = 0;                      // 12
  virtual int32_t nGetType() = 0;                           // 13
  virtual int32_t nGetColumnNumber() = 0;                   // 14
  virtual int32_t bIsKey() = 0;                             // 15
  virtual int32_t bIsMemo() = 0;                            // 16
  virtual int32_t bIsTextMemo() = 0;                        // 17
  virtual int32_t bIsBinaryMemo() = 0;                      // 18
  virtual int32_t bIsNumeric() = 0;                         // 19
  virtual int32_t bIsText() = 0;                            // 20
  virtual int32_t nGetKeyNumber() = 0;                      // 21
  virtual int32_t nGetComponentCount() = 0;                 // 22
  virtual int32_t bIsPrimaryKey() = 0;                      // 23
  virtual int32_t bIsUniqueKey() = 0;                       // 24
  virtual int32_t bIsDuplicateKey() = 0;                    // 25
  virtual int32_t bIsCompositeKey() = 0;                    // 26
  virtual int32_t bIsAscending(int32_t nComponent) = 0;     // 27
  virtual int32_t bIsDescending(int32_t nComponent) = 0;    // 28
  virtual int32_t bKeyOption80(int32_t nComponent) = 0;     // 29
  virtual int32_t bKeyOption40(int32_t nComponent) = 0;     // 30
  virtual int32_t bKeyOption20(int32_t nComponent) = 0;     // 31
  // 1-based; one interface reference added; null outside the components.
  virtual IHostColumnDesc *pGetComponent(int32_t nIndex) = 0;  // 32
  virtual int32_t nGetBufferOffset(int32_t nElement) = 0;      // 33
  virtual void Reserved34() = 0;                               // 34
  virtual TypedValueLayout *pGetDefaultValue() = 0;            // 35
  virtual const char16_t *pszGetExtraText1() = 0;              // 36
  virtual const char16_t *pszGetExtraText2() = 0;              // 37
  virtual const char16_t *pszGetSqlTypeName() = 0;             // 38
  virtual int32_t nReserved39() = 0;                           // 39: 0
  virtual int32_t nReserved40() = 0;                           // 40: 0
  virtual int32_t nGetPrecision() = 0;                         // 41
  virtual int32_t nGetScale() = 0;                             // 42
  virtual const char16_t *pszGetSqlName() = 0;                 // 43
  virtual const char16_t *pszGetTableName() = 0;               // 44
  virtual int32_t nReserved45() = 0;                           // 45: 0
  virtual int32_t nReserved46(intptr_t a) = 0;                 // 46: 0
  virtual int32_t nReserved47(intptr_t a) = 0;                 // 47: 0
  virtual int32_t nReserved48(intptr_t a, intptr_t b) = 0;     // 48: 0
  virtual int32_t bIsWritable() = 0;                           // 49
  virtual void SetWritable(int32_t bWritable) = 0;             // 50
  virtual int32_t nReserved51() = 0;                           // 51: 0
  virtual int32_t nReserved52() = 0;                           // 52: 0
  virtual int32_t nReserved53() = 0;                           // 53: 0
  virtual int32_t nReserved54() = 0;                           // 54: 0
  virtual int32_t bIsNullable() = 0;                           // 55
  virtual IHostConverter *pGetConverter1() = 0;                // 56
  virtual IHostConverter *pGetConverter2() = 0;                // 57
  // Copies a non-empty default expression into *pOut, sets *pnFlag to 0.
  virtual int32_t bGetDefaultExpression(CTString *pOut, int32_t *pnFlag) = 0;  // 58
  virtual int32_t bHasComputedExpression() = 0;                                // 59
  virtual const char16_t *pszGetComputedExpression() = 0;                      // 60
  virtual int32_t bIsPersisted() = 0;                                          // 61
  virtual int32_t nReserved62() = 0;                                           // 62: 0
  // Explicit destroy (the frame's nRelease calls it when no count is left).
  virtual void Destroy() = 0;                                                  // 63
  virtual int32_t nGetItemIndex(int32_t nElement) = 0;                         // 64
  virtual void SetPrecision(int32_t nDigits) = 0;                              // 65
  virtual void SetScale(int32_t nDecimals) = 0;                                // 66
  // A copy from the driver's factory placed into pTarget's numbering; the
  // clone map is the module's pointer-keyed hash map. Null on failure.
  virtual CColumnDesc *pClone(CTableDesc *pTarget, int32_t nOptions, void *pCloneMap) = 0;  // 67

 protected:
  ~IHostColumnDesc() = default;
};
constexpr int kHostColumnDescSlots = 67;

// Table (file) description, 53 slots; slots 1 to 7 are the frame (6 and 1).
struct IHostTableDesc : IHostFacingFrame {
  virtual const char16_t *pszGetName() = 0;           // 8
  virtual const char16_t *pszGetName2() = 0;          // 9: the name again
  virtual const char16_t *pszGetEmptyText() = 0;      // 10
  virtual int32_t nGetDataSize() = 0;                 // 11
  virtual void Reserved12() = 0;                      // 12
  virtual int32_t nGetItemCount() = 0;                // 13
  virtual int32_t nGetKeyCount() = 0;                 // 14
  virtual int32_t nGetListCount() = 0;                // 15: memo items
  virtual int32_t nGetItemCount2() = 0;               // 16
  // 0-based; one interface reference added.
  virtual IHostColumnDesc *pGetItem(int32_t nIndex) = 0;               // 17
  virtual IHostColumnDesc *pFindItem(const char16_t *pszName) = 0;     // 18
  virtual IHostColumnDesc *pGetKey(int32_t nIndex) = 0;                // 19
  virtual IHostColumnDesc *pGetListEntry(int32_t nIndex) = 0;          // 20
  virtual int32_t nReserved21() = 0;                                   // 21: 1
  virtual const char16_t *pszGetTableName() = 0;                       // 22
  // One interface reference added.
  virtual IHostColumnDesc *pGetIdentifyingItem() = 0;                  // 23
  virtual const char16_t *pszGetFurtherText1() = 0;                    // 24
  virtual const char16_t *pszGetFurtherText2() = 0;                    // 25
  virtual const char16_t *pszGetFurtherText3() = 0;                    // 26
  virtual const char16_t *pszGetDatabase() = 0;                        // 27
  virtual int32_t nReserved28() = 0;                                   // 28: 0
  virtual int32_t nReserved29() = 0;                                   // 29: 0
  virtual int32_t bNotNullOption() = 0;                                // 30: 1
  virtual void Reserved31() = 0;
  virtual void Reserved32() = 0;
  virtual void Reserved33() = 0;
  virtual void Reserved34() = 0;
  virtual void Reserved35() = 0;
  virtual void Reserved36() = 0;
  virtual void Reserved37() = 0;
  virtual void Reserved38() = 0;
  virtual void Reserved39() = 0;
  virtual void Reserved40() = 0;
  // Explicit destroy (the frame's nRelease calls it when no count is left).
  virtual void Destroy() = 0;                                           // 41
  virtual int32_t nGetTotalSize() = 0;                                  // 42
  // Mode bit 0: trailing blanks of both names are ignored. No reference added.
  virtual IHostColumnDesc *pFindItemByName(const char16_t *pszName, int32_t nMode) = 0;  // 43
  virtual int32_t bCheckItemsExist(IHostTableDesc *pOther, CErrorStatus *pStatus) = 0;    // 44
  virtual void MakeNumberedName(CTString *pOut, const char16_t *pszName, int32_t nNumber) = 0;  // 45
  virtual CTableDesc *pRebuild(int32_t nOptions, void *pCloneMap) = 0;                    // 46
  virtual int32_t bCopyFrom(intptr_t nReserved1, CTableDesc *pSource, void *pCloneMap, intptr_t nReserved2,
                            intptr_t nReserved3) = 0;                                     // 47
  virtual CTableDesc *pClone(void *pCloneMap) = 0;                                        // 48
  virtual int32_t bLoad(int32_t nLoadFlags, CErrorStatus *pStatus) = 0;                   // 49
  // The load's hooks.
  virtual int32_t bGetStructureQueryText(CTString *pOut) = 0;                             // 50
  virtual int32_t bItemsFromResult(CStatementSQL *pStatement, CErrorStatus *pStatus) = 0;  // 51
  virtual int32_t bGetKeysQueryText(CTString *pOut) = 0;                                  // 52
  virtual int32_t bKeysFromResult(CStatementSQL *pStatement, CErrorStatus *pStatus) = 0;   // 53

 protected:
  ~IHostTableDesc() = default;
};
constexpr int kHostTableDescSlots = 53;

}  // namespace rurir::abi

namespace rurir::abi {
static_assert(sizeof(IHostColumnDesc) == sizeof(void *), "a bare table: no data ahead of the host's slots");
static_assert(sizeof(IHostTableDesc) == sizeof(void *), "a bare table: no data ahead of the host's slots");
static_assert(sizeof(IHostConverter) == sizeof(void *));
}  // namespace rurir::abi
