// CColumnValue: the buffer between one host value and one SQL parameter or
// result column (transfer modes, preparation for binding, the byte layouts of
// numbers, texts, dates and binaries, NULLs, copies and comparisons).
// Internal; the statements bind and fetch through it, records keep one per
// column. Not the ODBC calls themselves.
#pragma once
#include <cstdint>

#include "values/RefTypedValue.h"

namespace rurir {

class CErrorOwner;
class CErrorStatus;
class IColumnNullMarks;
class IColumnValueOwner;

namespace abi {
struct IHostColumnDesc;
}

class CColumnValue : public CRefTypedValue {
 public:
  enum ETransferMode : int32_t {
    kModeNone = 0,     // void
    kModeValue = 1,    // the driver works on the held value's own storage
    kModePending = 2,  // value with data pending (becomes 1 on the next access)
    kModeCaller = 3,   // the caller's buffer
    kModePointer = 4,  // a pointer to the caller's bytes, kept without copying
    kModeOwn = 5,      // an own buffer
  };
  enum EPrepState : int32_t { kUnprepared = 0, kBoundAsIs = 1, kBoundLongData = 2 };

  explicit CColumnValue(IColumnValueOwner *pOwner);
  CColumnValue();
  ~CColumnValue() override;

  // ---- Virtual operations ----
  bool bConvertTo(int nHostType, bool bNoPadding = false, CErrorStatus *pStatus = nullptr) override;
  bool bGetValue(CTypedValue &target) override;
  // The same, telling why a value that is there cannot be read (out of
  // memory, or a layout it cannot be rebuilt from); a void value (mode 0)
  // answers false with nothing told.
  bool bGetValue(CTypedValue &target, CErrorStatus *pStatus);
  // bGetValue for a text read in value mode into a target that holds a text
  // of the module's own class already: the two change blocks, so that the
  // target gets the text without a copy and the next read fills the target's
  // former block (an assignment would share this value's block, and the next
  // read had to allocate another).
  bool bGetValueReusingTarget(CTypedValue &target);
  bool bIsVoid() override;
  const void *pGetData() override;
  uint32_t nGetDataSize() override;
  virtual IColumnValueOwner *pGetOwner();
  void CopyWithMap(void *pCloneMap, CRefTypedValue &source) override;
  CRefTypedValue *pClone(void *pCloneMap) override;
  // The hooks a subclass fills for values that travel in another form.
  virtual bool bAfterReadHook(CErrorStatus *pStatus);
  virtual void BeforeWriteHook(CErrorStatus *pStatus);
  virtual bool CopyColumnWithMap(void *pCloneMap, CColumnValue &source, CErrorStatus *pStatus);
  virtual bool bPrepareBuffered();
  virtual bool bPrepareDirect(CErrorStatus *pStatus);
  virtual bool bPrepareType();

  // ---- Modes and lifetime ----
  void SetTransferMode(int32_t nMode);
  void ReleaseBuffers() { SetTransferMode(kModeNone); }
  void InitValueMode(int nHostType, uint32_t nSize);
  bool bUseExternalBuffer(void *pBuffer, uint32_t nSize, CErrorStatus *pStatus = nullptr);
  bool bAllocBuffer(int nHostType, uint32_t nSize, CErrorStatus *pStatus = nullptr);
  bool AttachBuffer(void *pBuffer, uint32_t nSize, CErrorStatus *pStatus);
  void SetColumnDescs(abi::IHostColumnDesc *pSqlDesc, abi::IHostColumnDesc *pSourceDesc);
  abi::IHostColumnDesc *pGetSqlDesc() const { return m_pSqlDesc; }
  abi::IHostColumnDesc *pGetSourceDesc() const { return m_pSourceDesc; }
  int nGetColumnType() const;
  const char16_t *pszGetTableName() const;
  const char16_t *pszGetColumnName() const;
  // The date-time layout of texts written from date-times; null for the
  // compact default.
  bool bSetDateTimeFormat(const char16_t *pszFormatName);
  const char16_t *pszGetDateTimeFormat() const { return m_pszDateTimeFormat; }

  int32_t nGetTransferMode() const { return m_nTransferMode; }
  int32_t nGetPrepState() const { return m_nPrepState; }
  uint32_t nGetDataLength() const { return m_nDataLength; }
  uint32_t nGetBufferSize() const { return m_nBufferSize; }
  uint32_t nGetBytesWritten() const { return m_nBytesWritten; }
  const uint8_t *pGetLongData() const { return m_pLongData; }
  uint32_t nGetLongDataSize() const { return m_nLongDataSize; }

  // ---- Preparation for binding ----
  bool bPrepare(CErrorStatus *pStatus);
  int32_t nGetBindSqlType() const { return m_nBindSqlType; }
  bool bGetBindBuffer(void **ppBuffer, uint32_t *pnSize, CErrorStatus *pStatus);
  bool bAfterRead(IColumnNullMarks *pRecord, CErrorStatus *pStatus);
  void BeforeWrite(CErrorStatus *pStatus);
  bool bAllocLongData(uint32_t nSize, CErrorStatus *pStatus);

  // ---- Reading and writing ----
  bool bSetValue(const CTypedValue &value, CErrorStatus *pStatus);
  bool bSetFromTextNarrow(const char *pText, uint32_t nBytes, int32_t nCodePage, CErrorStatus *pStatus);
  bool bSetFromBuffer(const char16_t *pText, uint32_t nChars, CErrorStatus *pStatus);
  bool bSetFromTextW(const char16_t *pText, uint32_t nChars, CErrorStatus *pStatus);
  bool bSetFromText(const char16_t *pText, int32_t nChars, CErrorStatus *pStatus);
  bool bSetFromHostTextNarrow(const char *pText, int32_t nBytes, CErrorStatus *pStatus);
  bool bSetTextWithCodePage(const char *pText, uint32_t nBytes, int32_t nCodePage, CErrorStatus *pStatus);
  bool bSetDateTimeFromText(const char *pText, uint32_t nLength, CErrorStatus *pStatus);
  bool bSetDateTimeText(const CTypedValue &value, CErrorStatus *pStatus);
  bool bSetBytes(const void *pBytes, uint32_t nCount, CErrorStatus *pStatus);
  bool bSetTextBytes(const void *pBytes, uint32_t nCount, CErrorStatus *pStatus = nullptr);
  bool bSetBoolean(uint8_t nValue, CErrorStatus *pStatus);
  void SetNull();
  void ResetReadState(bool bClearNull);
  uint32_t nGetTextLength() const;
  bool bGetPrecisionScale(int *pnDigits, int *pnScale) const;

  // ---- Comparisons and copies ----
  bool bIsEqual(CColumnValue &other);
  int nCompare(CColumnValue &other);
  bool bCopyFrom(CColumnValue *pSource, CErrorStatus *pStatus);
  CColumnValue *pCloneThroughDriver(CErrorStatus *pStatus);

  bool bLoadFromFile(const char16_t *pszPath, CErrorStatus *pStatus, bool bBinary);

 protected:
  // Error 53 for a value this column cannot take.
  void ReportConversionError(const CTypedValue &value, CErrorStatus *pStatus);
  // The bytes of a buffer mode (3 to 5), or the held value's storage in mode 1.
  uint8_t *pGetWritableBytes(uint32_t *pnSize);
  void ZeroFillBuffer();
  // Zero-fills the buffer behind the first nUsed bytes.
  void ZeroFillFrom(uint32_t nUsed);
  bool bIsBufferMode() const { return m_nTransferMode == kModeCaller || m_nTransferMode == kModeOwn; }
  void FreeLongData();
  void FreeOwnBuffer();
  void SetOwner(IColumnValueOwner *pOwner);
  int32_t nHostCodePage() const;
  CErrorOwner *pErrorOwner() const;
  bool bStoreSameType(const CTypedValue &value, CErrorStatus *pStatus);
  // bGetValue's work: false for a value it cannot rebuild, bad_alloc when
  // out of memory.
  bool bReadValue(CTypedValue &target);
  bool bCopyFromSource(CColumnValue &source, CErrorStatus *pStatus);
  bool bStoreNumberText(const char16_t *pszText, CErrorStatus *pStatus);
  bool bWriteLengthPrefixed(const void *pBytes, uint32_t nCount);

  IColumnValueOwner *m_pOwner = nullptr;
  abi::IHostColumnDesc *m_pSourceDesc = nullptr;
  abi::IHostColumnDesc *m_pSqlDesc = nullptr;
  int32_t m_nTransferMode = kModeNone;
  uint8_t *m_pBuffer = nullptr;
  uint32_t m_nDataLength = 0;
  uint32_t m_nBufferSize = 0;
  uint8_t *m_pLongData = nullptr;
  uint32_t m_nLongDataSize = 0;
  uint32_t m_nBytesWritten = 0;
  int32_t m_nBindSqlType = 0;
  int32_t m_nPrepState = kUnprepared;
  char16_t *m_pszDateTimeFormat = nullptr;
};

// Either may be null (counting as NULL).
bool bColumnValuesEqual(CColumnValue *pA, CColumnValue *pB);

}  // namespace rurir
