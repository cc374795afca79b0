// CRecordBuffer: one record image, the fixed-layout bytes of every column of a
// table description behind a bitmap of the columns that have a value, and
// how each column type is stored into it and loaded out of it. Not the row
// around it (RowData.h) nor the record's items.
#pragma once
#include <cstdint>

#include "abi/DescriptionAbi.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"

namespace rurir {

class CErrorStatus;
class CTypedValue;

// Internal-error places of the record image and the rows around it (a unit
// of our own; docs/ARCHITECTURE.md lists them).
enum : uint32_t {
  kRecordUnit = 223,
  kPlaceStoreConversion = 1,   // a value the column cannot take (error 53)
  kPlaceLayoutColumn = 2,      // a column outside the description's image (error 12)
  kPlaceImageMismatch = 3,     // an image of another layout (error 12)
  kPlaceConverterColumn = 4,   // a converter column (types 32, 33) read or written (error 53)
};
enum : int32_t { kRecordErrorInternal = 12, kRecordErrorConversion = 53 };

class CRecordBuffer : public CRefObject, public CModuleAllocated {
 public:
  CRecordBuffer() = default;
  ~CRecordBuffer() override;

  // ---- Virtual operations ----
  // A copy (same layout and bytes); null when memory runs out.
  virtual CRecordBuffer *pClone(void *pCloneMap);
  // Copies nCount bytes into the data area and marks every column not NULL.
  // False (nothing changed) when nCount is not the record length.
  virtual bool SetRawData(const void *pBytes, uint32_t nCount);
  // The element's address (index -1: the column); null for a column or
  // element outside the image.
  virtual uint8_t *pGetColumnData(abi::IHostColumnDesc *pColumn, int32_t nIndex);
  // Stores by the column's type; a failed conversion answers false with
  // error 53 in the status and leaves the element as it was.
  virtual bool bStoreValue(abi::IHostColumnDesc *pColumn, const CTypedValue &value, int32_t nIndex,
                           CErrorStatus *pStatus);
  // The stored form of the bytes, then the column marked not NULL.
  virtual bool bStoreColumn(abi::IHostColumnDesc *pColumn, const void *pBytes, uint32_t nCount, int32_t nIndex);
  // Copies the element out (pDest takes the element's size).
  virtual void GetColumnBytes(void *pDest, abi::IHostColumnDesc *pColumn, int32_t nIndex);
  // The element into the value (the NULL bit is not read). Throws the
  // module's error object for a converter column.
  virtual bool bLoadToValue(CTypedValue &value, abi::IHostColumnDesc *pColumn, int32_t nIndex);
  virtual void SetNotNull(abi::IHostColumnDesc *pColumn, bool bNotNull, int32_t nIndex);
  virtual bool bIsNotNull(abi::IHostColumnDesc *pColumn);
  virtual bool bCopyFrom(void *pCloneMap, const CRecordBuffer &source);
  virtual CRecordBuffer *pCreate();

  // ---- Layout ----
  // Lays the image out for the description and stores the defaults. False
  // (error in the status) when memory runs out or a column lies outside the
  // image.
  bool bInitLayout(abi::IHostTableDesc *pDesc, CErrorStatus *pStatus);
  void StoreDefaults(abi::IHostColumnDesc *pColumn);
  bool bStoreBytes(abi::IHostColumnDesc *pColumn, const void *pBytes, uint32_t nCount, int32_t nIndex);
  // The other's whole image; false (nothing copied) for another layout.
  bool CopyDataFrom(const CRecordBuffer &other);
  bool bEqualImage(const CRecordBuffer *pOther) const;
  bool bCopyLayoutFrom(const CRecordBuffer &other);

  uint32_t nGetTotalSize() const { return m_nTotalSize; }
  int32_t nGetColumnCount() const { return m_nColumnCount; }
  int32_t nGetBitmapSize() const { return m_nBitmapSize; }
  uint32_t nGetDataSize() const { return m_nTotalSize - static_cast<uint32_t>(m_nBitmapSize); }
  const uint8_t *pGetImage() const { return m_pBlock; }
  uint8_t *pGetImage() { return m_pBlock; }
  const uint8_t *pGetDataArea() const { return m_pData; }
  const uint8_t *pGetBitmap() const { return m_pBitmap; }

  static int32_t nBitmapBytes(int32_t nColumns) { return nColumns > 0 ? ((nColumns - 1) >> 3) + 1 : 0; }

 protected:
  // Offset in the data area and size of the element; false outside the image.
  bool bLocateElement(abi::IHostColumnDesc *pColumn, int32_t nIndex, uint32_t &nOffset, uint32_t &nSize) const;
  // The column's bit position; -1 outside the bitmap.
  int32_t nBitOf(abi::IHostColumnDesc *pColumn) const;
  void SetColumnNotNullBit(abi::IHostColumnDesc *pColumn);
  void SetColumnNullBit(abi::IHostColumnDesc *pColumn, int32_t nIndex);
  bool bStoreConvertedValue(abi::IHostColumnDesc *pColumn, const CTypedValue &value, int32_t nIndex,
                            CErrorStatus *pStatus);
  bool bAllocImage(uint32_t nTotal, int32_t nColumns);
  void FreeImage();

  uint32_t m_nTotalSize = 0;
  uint8_t *m_pBlock = nullptr;  // module block, owned
  int32_t m_nColumnCount = 0;
  uint8_t *m_pData = nullptr;
  int32_t m_nBitmapSize = 0;
  uint8_t *m_pBitmap = nullptr;
};

}  // namespace rurir
