// Small counted classes the statement text, the SQL table and the data file
// share: a statement parameter (where it stands, what it carries, how it is
// bound), a saved table position with its registry slots, a value reference
// to a bound column's buffer, and a column assignment (seek values). Not the
// statement text itself.
#pragma once
#include <cstdint>

#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "sqlaccess/FilterNode.h"
#include "sqlaccess/ItemValue.h"
#include "values/TypedValue.h"

namespace rurir {

class CBoundColumn;
class CDataFile;
class CErrorStatus;
class CRecord;
class CReusableRecordCache;

// Parameter flags.
enum : uint32_t {
  kParamFileValue = 1,
  kParamFileAsText = 0x10,
  kParamNamed = 0x10000,
  kParamCursor = 0x20000,
  kParamLikePattern = 0x40000,
  // A constant of a translated host query.
  kParamQueryConstant = 0x80000,
  // A LIKE value already escaped for a literal search (bEscapeForLike):
  // its brackets are not escaped again.
  kParamLikeEscaped = 0x100000,
};
enum : int32_t { kParamInput = 1, kParamOutput = 2, kParamInputOutput = 3 };

class CStatementParam : public CRefObject, public CModuleAllocated {
 public:
  CStatementParam() = default;
  CStatementParam(CColumnValue *pBuffer, int32_t nTextPosition, uint32_t nFlags, const char16_t *pszName);
  ~CStatementParam() override;

  // A new parameter from the driver's factory with this one's buffer,
  // position, flags, name, item, column and escape character.
  virtual CStatementParam *pDuplicate();
  // Clone protocol; throws when the copy cannot be made.
  virtual void CopyFrom(void *pCloneMap, const CStatementParam &source);
  virtual CStatementParam *pClone(void *pCloneMap);

  void SetItem(CItemValueBase *pItem);
  void SetColumn(abi::IHostColumnDesc *pColumn) { m_pColumn.reset(pColumn); }
  bool bFillBindBuffer(const CTypedValue &value, CErrorStatus *pStatus);
  bool bLoadFileValue(CErrorStatus *pStatus);
  bool bGetValueType(int32_t *pnSourceType, int32_t *pnSqlType) const;
  bool bEquals(const CStatementParam &other) const;

  CColumnValue *pGetValueBuffer() const { return m_pBuffer.get(); }
  int32_t nGetTextPosition() const { return m_nTextPosition; }
  void SetTextPosition(int32_t n) { m_nTextPosition = n; }
  uint32_t nGetFlags() const { return m_nFlags; }
  CItemValueBase *pGetItem() const { return m_pItem.get(); }
  const char16_t *pszGetName() const { return m_sName.pszGet(); }
  abi::IHostColumnDesc *pGetColumn() const { return m_pColumn.get(); }
  char16_t chGetEscape() const { return m_chEscape; }
  void SetEscape(char16_t ch) { m_chEscape = ch; }
  int32_t nGetIndex() const { return m_nIndex; }
  void SetIndex(int32_t n) { m_nIndex = n; }
  int32_t nGetUnnamedMark() const { return m_nUnnamedMark; }
  void SetUnnamedMark(int32_t n) { m_nUnnamedMark = n; }
  int32_t nGetDirection() const { return m_nDirection; }
  void SetDirection(int32_t n) { m_nDirection = n; }

  // ---- The SQL Server table's output binding ----
  // The parameter's declared ODBC DATA_TYPE and COLUMN_SIZE (a procedure
  // parameter's, as the catalog lists it); 0: none declared.
  int32_t nGetDeclaredSqlType() const { return m_nDeclaredSqlType; }
  int64_t nGetDeclaredSize() const { return m_nDeclaredSize; }
  void SetDeclaredType(int32_t nSqlType, int64_t nSize) {
    m_nDeclaredSqlType = nSqlType;
    m_nDeclaredSize = nSize;
  }

 private:
  RefPtr<CColumnValue> m_pBuffer;
  int32_t m_nTextPosition = 0;
  uint32_t m_nFlags = 0;
  ItemPtr m_pItem;
  CTString m_sName;
  ColumnRef m_pColumn;
  char16_t m_chEscape = 0;
  int32_t m_nIndex = -1;
  int32_t m_nUnnamedMark = 0;
  int32_t m_nDirection = kParamInput;
  // The SQL Server table's output binding.
  int32_t m_nDeclaredSqlType = 0;
  int64_t m_nDeclaredSize = 0;
};

// A column with a value: the seek value of an SQL table, kept in positions.
class CColumnAssignment {
 public:
  enum : int32_t { kPrefixOnly = 1 };
  CColumnAssignment() = default;
  CColumnAssignment(const CColumnAssignment &) = delete;
  CColumnAssignment &operator=(const CColumnAssignment &) = delete;
  virtual ~CColumnAssignment() = default;

  void Set(abi::IHostColumnDesc *pColumn, const CTypedValue &value, int32_t nFlags);
  void Clear();
  void CopyFrom(const CColumnAssignment &other);
  // Without a column, true; else whether the record's item for the column
  // holds the value (only its beginning with flag bit 0).
  bool bApplyToRecord(CRecord &record, CErrorStatus *pStatus) const;

  const CTypedValue &GetValue() const { return m_value; }
  int32_t nGetFlags() const { return m_nFlags; }
  abi::IHostColumnDesc *pGetColumn() const { return m_pColumn.get(); }

 private:
  CTypedValue m_value;
  int32_t m_nFlags = 0;
  ColumnRef m_pColumn;
};

// A saved position of an SQL table. Each slot field that is not -1 holds
// one reference on that slot of the registry.
class CTablePosition : public CRefObject, public CModuleAllocated {
 public:
  CTablePosition() = default;
  ~CTablePosition() override;

  virtual void CopyFrom(void *pCloneMap, const CTablePosition &source);
  virtual CTablePosition *pClone(void *pCloneMap);

  void Set(int32_t nRowId, CReusableRecordCache *pRegistry, int32_t nSlot, const CColumnAssignment &seek,
           int32_t nRowsInBlock);
  void SetSlot(CReusableRecordCache *pRegistry, int32_t nSlot);
  void SetSecondSlot(CReusableRecordCache *pRegistry, int32_t nSlot);
  // The data file and a slot of its first row registry.
  void SetSlot(CDataFile *pDataFile, int32_t nSlot);
  void SetSecondSlot(CDataFile *pDataFile, int32_t nSlot);
  CDataFile *pGetDataFile() const { return m_pDataFile; }
  void Invalidate() { m_nRowId = -1; }
  void SetName(const char16_t *psz) { m_sTableName.Set(psz); }

  int32_t nGetRowId() const { return m_nRowId; }
  int32_t nGetSlot() const { return m_nSlot; }
  int32_t nGetSecondSlot() const { return m_nSecondSlot; }
  bool bIsSet() const { return m_bSet != 0; }
  int32_t nGetRowsInBlock() const { return m_nRowsInBlock; }
  const CColumnAssignment &GetSeek() const { return m_seek; }
  const char16_t *pszGetName() const { return m_sTableName.pszGet(); }
  CReusableRecordCache *pGetRegistry() const { return m_pRegistry.get(); }
  // The filter (and its active state) the position was taken under.
  CFilterRef &Filter() { return m_filter; }
  const CFilterRef &GetFilter() const { return m_filter; }

 private:
  // The slot field takes its reference on the new slot and gives back the
  // old one's.
  void HoldSlot(int32_t &nField, CReusableRecordCache *pRegistry, int32_t nSlot);
  void GiveBackSlots();

  int32_t m_nRowId = -1;
  int32_t m_nSlot = -1;
  int32_t m_nSecondSlot = -1;
  CDataFile *m_pDataFile = nullptr;  // not counted
  RefPtr<CReusableRecordCache> m_pRegistry;
  CColumnAssignment m_seek;
  CTString m_sTableName;
  int32_t m_bSet = 0;
  int32_t m_nReserved = 0;
  int32_t m_nRowsInBlock = 0;
  CFilterRef m_filter;
};

// A reference to a bound column's or parameter binding's value buffer.
class CValueRef : public CRefObject, public CModuleAllocated {
 public:
  CValueRef() = default;
  CValueRef(CBoundColumn *pSource, int32_t nNumber);
  ~CValueRef() override;

  // The after-read step of the source's buffer: a NULL read marks the
  // column NULL in the record's current image.
  virtual bool bAfterRead(CRecord *pRecord, CErrorStatus *pStatus);
  virtual int32_t nReserved(intptr_t, intptr_t) { return 1; }
  virtual void CopyFrom(void *pCloneMap, const CValueRef &source);
  virtual CValueRef *pClone(void *pCloneMap);

  CColumnValue *pGetValueBuffer() const;
  void ReleaseSource();
  CBoundColumn *pGetSource() const { return m_pSource.get(); }
  int32_t nGetNumber() const { return m_nNumber; }

 private:
  int32_t m_nNumber = -1;
  RefPtr<CBoundColumn> m_pSource;
};

}  // namespace rurir
