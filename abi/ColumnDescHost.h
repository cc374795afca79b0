// The leading operations of the host-visible column description (the host's
// item-description layout), as far as a column value buffer calls them.
// Stands in until the full description interface lands; slots in order.
#pragma once
#include <cstdint>

#include "abi/HostServices.h"

namespace rurir::abi {

// Gives a column value buffer typed calls into a column description through its virtual table,
// with no data or code of its own. Each call is bound by position: the inherited frame fills slots
// 1 to 7, and the declarations here continue from 8 to 44 in the same order as IHostColumnDesc.
// Inserting, removing or reordering one would send every later call to the wrong host function.
struct IColumnDescHost : IHostFacingFrame {
  virtual const char16_t *pszGetName() = 0;               // 8
  virtual int32_t nGetDimension() = 0;                    // 9
  virtual int32_t nGetSize() = 0;                         // 10
  // nElement is 0-based.
  virtual int32_t nGetContentLength(int32_t nElement) = 0;  // 11
  virtual int32_t nGetTotalSize() = 0;                    // 12
  virtual int32_t nGetType() = 0;                         // 13
  virtual int32_t nGetColumnNumber() = 0;                 // 14
  virtual int32_t bIsKey() = 0;                           // 15
  virtual int32_t bIsMemo() = 0;                          // 16
  virtual int32_t bIsTextMemo() = 0;                      // 17
  virtual int32_t bIsBinaryMemo() = 0;                    // 18
  virtual int32_t bIsNumeric() = 0;                       // 19
  virtual int32_t bIsText() = 0;                          // 20
  virtual int32_t nGetKeyNumber() = 0;                    // 21
  virtual int32_t nGetComponentCount() = 0;               // 22
  virtual int32_t bIsPrimaryKey() = 0;                    // 23
  virtual int32_t bIsUniqueKey() = 0;                     // 24
  virtual int32_t bIsDuplicateKey() = 0;                  // 25
  virtual int32_t bIsCompositeKey() = 0;                  // 26
  virtual int32_t bIsAscending(int32_t nComponent) = 0;   // 27
  virtual int32_t bIsDescending(int32_t nComponent) = 0;  // 28
  virtual int32_t bKeyOption80(int32_t nComponent) = 0;   // 29
  virtual int32_t bKeyOption40(int32_t nComponent) = 0;   // 30
  virtual int32_t bKeyOption20(int32_t nComponent) = 0;   // 31
  // nIndex is 1-based, unlike the element arguments: with two components, 1 and 2 are valid, while
  // 0 and 3 give null. The result carries an added interface reference, which the caller has to
  // release.
  virtual IColumnDescHost *pGetComponent(int32_t nIndex) = 0;  // 32
  virtual int32_t nGetBufferOffset(int32_t nElement) = 0;  // 33
  // Holds its place in the table so that pGetDefaultValue stays at slot 35.
  virtual void Reserved34() = 0;                          // 34
  // Untyped here; IHostColumnDesc declares the same slot as TypedValueLayout *.
  virtual void *pGetDefaultValue() = 0;                   // 35
  virtual const char16_t *pszGetExtraText1() = 0;         // 36
  virtual const char16_t *pszGetExtraText2() = 0;         // 37
  virtual const char16_t *pszGetSqlTypeName() = 0;        // 38
  virtual int32_t nReserved39() = 0;                      // 39
  virtual int32_t nReserved40() = 0;                      // 40
  virtual int32_t nGetPrecision() = 0;                    // 41
  virtual int32_t nGetScale() = 0;                        // 42
  virtual const char16_t *pszGetSqlName() = 0;            // 43
  virtual const char16_t *pszGetTableName() = 0;          // 44

 protected:
  // Protected, so deleting through this interface does not compile; non-virtual, so it adds no
  // table entry after slot 44.
  ~IColumnDescHost() = default;
};

}  // namespace rurir::abi
