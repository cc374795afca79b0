// The value items of a record: one per column, through which every other
// part reads, writes, tests and names the column's value in the record's
// current row (plain columns laid over the record image, memos in their own
// buffer, composite keys read from their parts), and the fetch from a result
// source. Not the record (Record.h) nor the statement's bindings.
#pragma once
#include <cstdint>

#include "abi/DescriptionAbi.h"
#include "foundation/DynArray.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "values/ColumnValue.h"

namespace rurir {

class CCnx;
class CErrorStatus;
class CRecord;
class CRecordBuffer;
class CTextBuilder;
class CTypedValue;

using ColumnRef = RefPtr<abi::IHostColumnDesc>;

// What a fetch reads from: column n of the current row into a value buffer
// (the statement's read path answers it; no status is built per value).
class IResultSource {
 public:
  virtual bool bReadColumn(CColumnValue &value, int nColumn, int32_t nOption, CErrorStatus *pStatus) = 0;

 protected:
  ~IResultSource() = default;
};

enum : uint32_t { kValuePrefixMatch = 0x1000 };
enum : int32_t { kWriteMemos = 2, kUpdateMemos = 1 };

class CItemValueBase : public CRefObject, public CModuleAllocated {
 public:
  explicit CItemValueBase(abi::IHostColumnDesc *pColumn);
  ~CItemValueBase() override;

  // ---- Virtual operations ----
  virtual bool bPrepareBuffer(CRecord *pRecord, CErrorStatus *pStatus);
  virtual bool SetSourceColumn(abi::IHostColumnDesc *pColumn);
  virtual bool bQuoteNames(CErrorStatus *pStatus);
  virtual bool bIsSourceAutoId();
  virtual const char16_t *pszGetAlias() { return m_sAlias.pszGet(); }
  virtual const char16_t *pszGetName() { return m_sQualifier.pszGet(); }
  virtual bool bReadValue(CTypedValue &out, int32_t nElement, CErrorStatus *pStatus);
  virtual bool bReadSavedValue(CTypedValue &out, int32_t nElement);
  virtual bool Dump(CTextBuilder &builder, bool bWithName, CErrorStatus *pStatus);
  virtual bool bWriteValue(const CTypedValue &value, int32_t nElement, CErrorStatus *pStatus);
  virtual bool bIsModified(CErrorStatus *pStatus);
  virtual bool bHasValue(CErrorStatus *pStatus);
  virtual bool bHadValue();
  virtual bool bSyncNull(CErrorStatus *pStatus);
  virtual bool bFetch(IResultSource &source, int32_t nElement, CErrorStatus *pStatus) { return false; }
  virtual bool SetValueText(const char16_t *pszPath);
  virtual bool bSaveValueToFile(const char16_t *pszPath, CErrorStatus *pStatus);
  virtual bool bGetValue(CTypedValue &out, CErrorStatus *pStatus) { return bReadValue(out, 0, pStatus); }
  virtual bool bCanWrite(int32_t nFlags);
  virtual bool bCanUpdate(int32_t nFlags);
  virtual bool bSetFromBuffer(CColumnValue *pBuffer, CErrorStatus *pStatus);
  // Clone protocol; throws when the copy cannot be made.
  virtual void CopyFrom(void *pCloneMap, const CItemValueBase &source);
  virtual CItemValueBase *pClone(void *pCloneMap);

  // ---- Attachment and names ----
  bool bAttachToRecord(CRecord *pRecord, abi::IHostColumnDesc *pSourceColumn, CErrorStatus *pStatus);
  void DetachFromRecord() { m_pRecord = nullptr; }
  abi::IHostColumnDesc *pGetColumn() const { return m_pColumn.get(); }
  abi::IHostColumnDesc *pGetSourceColumn() const { return m_pSource.get(); }
  const char16_t *pszGetColumnName() const { return m_pColumn->pszGetName(); }
  const char16_t *pszGetLabel() const;
  const char16_t *pszGetTableName() const { return m_pColumn->pszGetTableName(); }
  int32_t nGetColumnNumber() const { return m_pColumn->nGetColumnNumber(); }
  int nGetIndex() const;
  bool bContainsPart(const CItemValueBase *pItem) const;
  bool bIsUniqueKey() const;
  bool bIsAutoIdentifier() const;
  bool bAcceptsNull() const;
  bool bIsSourceWritable() const { return m_pSource && m_pSource->bIsWritable(); }
  bool bIsMemo() const { return m_pColumn->bIsMemo() != 0; }
  bool bIsSourceMemo() const { return (m_pSource ? m_pSource : m_pColumn)->bIsMemo() != 0; }
  bool bIsCompositeKey() const { return m_pColumn->bIsCompositeKey() != 0; }
  bool bIsBoundedBinary() const { return m_pColumn->nGetType() == 23; }
  int32_t nGetContentLength() const { return m_pColumn->nGetContentLength(0); }
  int nGetHostType() const;
  int32_t nGetTypeCode() const { return m_pColumn->nGetType(); }
  int32_t nGetSourceTypeCode() const;
  int32_t nGetPrecision() const { return m_pColumn->nGetPrecision(); }
  int32_t nGetScale() const { return m_pColumn->nGetScale(); }
  int32_t nGetSize() const { return m_pColumn->nGetSize(); }
  bool bIsDescending(int32_t nComponent) const { return m_pColumn->bIsDescending(nComponent) != 0; }
  bool bIsServerValued() const;
  const char16_t *pszGetQuotedName() const { return m_sQuotedName.pszGet(); }
  const char16_t *pszGetQuotedColumnName() const { return m_sQuotedColumnName.pszGet(); }
  const char16_t *pszGetSelectText(bool bUnqualified, CErrorStatus *pStatus);
  // The column qualified by its own table's name, for a statement on that
  // table alone (a query file's writes); else the qualified select text.
  const char16_t *pszGetTableSelectText(CErrorStatus *pStatus);
  void SetQueryNames(const char16_t *pszAlias, const char16_t *pszQualifier);
  bool AddPart(CItemValueBase *pPart);
  int nGetPartCount() const { return m_parts.nGetCount(); }
  CItemValueBase *pGetPart(int n) const { return m_parts.pPtrAt(n); }
  CCnx *pGetConnection() const;
  CRecord *pGetRecord() const { return m_pRecord; }
  CColumnValue *pGetValueBuffer() const { return m_pBuffer.get(); }
  bool bIsUnread() const { return m_pBuffer && m_pBuffer->nGetTransferMode() == CColumnValue::kModePending; }
  void *pGetQueryDesc() const;
  bool bIsEmptyBuffer(CColumnValue *pBuffer);
  bool bIsExcludedByQuery() const;
  void ClearMemoState();
  bool bGetMemoModified() const { return m_bMemoModified != 0; }
  const char16_t *pszGetMemoFile() const { return m_sMemoFile.pszGet(); }

  // ---- Values ----
  bool bSetNull(CErrorStatus *pStatus);
  bool bSetValue(const CTypedValue &value, CErrorStatus *pStatus);
  bool bSetMemoValue(const CTypedValue &value, CErrorStatus *pStatus);
  // A value the host gives: a memo goes through bSetMemoValue so that a
  // change reaches the next UPDATE (bWriteValue leaves it unmodified); any
  // other column through bWriteValue.
  bool bAssignHostValue(const CTypedValue &value, CErrorStatus *pStatus);
  bool SetupBuffer(CColumnValue &buffer, int nHostType);
  void SetNotNull(bool bNotNull, int32_t nElement);
  bool bIsEmptyValue(const CTypedValue &value);
  bool bValueEquals(const CTypedValue &value, uint32_t nFlags, CErrorStatus *pStatus);

 protected:
  CItemValueBase() = default;
  CRecordBuffer *pCurrentImage() const;
  CRecordBuffer *pSavedImage() const;
  bool bReadComposite(CTypedValue &out, CErrorStatus *pStatus);
  bool bReadPlain(CRecordBuffer *pImage, CTypedValue &out, int32_t nElement, CErrorStatus *pStatus);
  void AppendQuoted(CTString &sOut, const char16_t *pszName, CErrorStatus *pStatus) const;
  void ForgetSelectTexts();

  ColumnRef m_pColumn;
  ColumnRef m_pSource;
  CTString m_sQuotedName;
  CRecord *m_pRecord = nullptr;  // not counted
  CRefPtrList<CItemValueBase> m_parts{1};
  CTString m_sAlias;
  CTString m_sQualifier;
  CTString m_sQuotedColumnName;
  CTString m_sSelectText;       // qualified form
  CTString m_sTableSelectText;  // qualified by the table's own name
  RefPtr<CColumnValue> m_pBuffer;
  int32_t m_bMemoModified = 0;
  CTString m_sMemoFile;
};

class CItemValue : public CItemValueBase {
 public:
  explicit CItemValue(abi::IHostColumnDesc *pColumn) : CItemValueBase(pColumn) {}
  ~CItemValue() override = default;

  bool bFetch(IResultSource &source, int32_t nElement, CErrorStatus *pStatus) override;
  CItemValueBase *pClone(void *pCloneMap) override;
  void CopyFrom(void *pCloneMap, const CItemValueBase &source) override;

 protected:
  CItemValue() = default;
};

using ItemPtr = RefPtr<CItemValueBase>;

// Column types for which the driver makes an item (1 to 7, 9 to 31, 34 to 37).
bool bIsItemColumnType(int32_t nType);

}  // namespace rurir
