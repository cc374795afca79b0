// Stand-ins for what a column value buffer reaches above itself in tests: a
// column description with a type, size and digits; an owner connection with
// a host code page; a record that remembers its NULL marks; a driver whose
// factory makes query-item values. Counts are kept, never acted on (the
// host's own descriptions are objects the module only counts).
#pragma once
#include <cstdint>
#include <vector>

#include "abi/DescriptionAbi.h"
#include "values/ColumnValueLinks.h"
#include "values/QueryItemValue.h"

namespace rurir::testing {

class CFakeColumnDesc final : public abi::IHostColumnDesc {
 public:
  CFakeColumnDesc(int nType, int nSize, int nPrecision = 0, int nScale = 0)
      : m_nType(nType), m_nSize(nSize), m_nPrecision(nPrecision), m_nScale(nScale) {}

  int32_t nGetInterfaceVersion() override { return 12; }
  int32_t nGetInterfaceLevel() override { return 1; }
  int32_t nReserved3() override { return -1; }
  int32_t nReserved4() override { return -1; }
  void Reserved5() override {}
  void AddRef() override { ++m_nRefs; }
  int32_t nRelease() override { return --m_nRefs; }
  const char16_t *pszGetName() override { return u"AMOUNT"; }
  int32_t nGetDimension() override { return 1; }
  int32_t nGetSize() override { return m_nSize; }
  int32_t nGetContentLength(int32_t) override { return m_nSize; }
  int32_t nGetTotalSize() override { return m_nSize; }
  int32_t nGetType() override { return m_nType; }
  int32_t nGetColumnNumber() override { return 1; }
  int32_t bIsKey() override { return 0; }
  int32_t bIsMemo() override { return 0; }
  int32_t bIsTextMemo() override { return 0; }
  int32_t bIsBinaryMemo() override { return 0; }
  int32_t bIsNumeric() override { return 0; }
  int32_t bIsText() override { return 0; }
  int32_t nGetKeyNumber() override { return 0; }
  int32_t nGetComponentCount() override { return 0; }
  int32_t bIsPrimaryKey() override { return 0; }
  int32_t bIsUniqueKey() override { return 0; }
  int32_t bIsDuplicateKey() override { return 0; }
  int32_t bIsCompositeKey() override { return 0; }
  int32_t bIsAscending(int32_t) override { return 1; }
  int32_t bIsDescending(int32_t) override { return 0; }
  int32_t bKeyOption80(int32_t) override { return 0; }
  int32_t bKeyOption40(int32_t) override { return 0; }
  int32_t bKeyOption20(int32_t) override { return 0; }
  abi::IHostColumnDesc *pGetComponent(int32_t) override { return nullptr; }
  int32_t nGetBufferOffset(int32_t) override { return 0; }
  void Reserved34() override {}
  abi::TypedValueLayout *pGetDefaultValue() override { return nullptr; }
  const char16_t *pszGetExtraText1() override { return u""; }
  const char16_t *pszGetExtraText2() override { return u""; }
  const char16_t *pszGetSqlTypeName() override { return u""; }
  int32_t nReserved39() override { return 0; }
  int32_t nReserved40() override { return 0; }
  int32_t nGetPrecision() override { return m_nPrecision; }
  int32_t nGetScale() override { return m_nScale; }
  const char16_t *pszGetSqlName() override { return u"AMOUNT"; }
  const char16_t *pszGetTableName() override { return u"ORDERS"; }
  int32_t nReserved45() override { return 0; }
  int32_t nReserved46(intptr_t) override { return 0; }
  int32_t nReserved47(intptr_t) override { return 0; }
  int32_t nReserved48(intptr_t, intptr_t) override { return 0; }
  int32_t bIsWritable() override { return 1; }
  void SetWritable(int32_t) override {}
  int32_t nReserved51() override { return 0; }
  int32_t nReserved52() override { return 0; }
  int32_t nReserved53() override { return 0; }
  int32_t nReserved54() override { return 0; }
  int32_t bIsNullable() override { return 1; }
  abi::IHostConverter *pGetConverter1() override { return nullptr; }
  abi::IHostConverter *pGetConverter2() override { return nullptr; }
  int32_t bGetDefaultExpression(CTString *, int32_t *) override { return 0; }
  int32_t bHasComputedExpression() override { return 0; }
  const char16_t *pszGetComputedExpression() override { return u""; }
  int32_t bIsPersisted() override { return 0; }
  int32_t nReserved62() override { return 0; }
  void Destroy() override {}
  int32_t nGetItemIndex(int32_t) override { return 0; }
  void SetPrecision(int32_t nDigits) override { m_nPrecision = nDigits; }
  void SetScale(int32_t nDecimals) override { m_nScale = nDecimals; }
  CColumnDesc *pClone(CTableDesc *, int32_t, void *) override { return nullptr; }

  int m_nRefs = 0;
  int m_nType;
  int m_nSize;
  int m_nPrecision;
  int m_nScale;
};

// The caller's buffer of nSize bytes (pre-filled with 0xEE) bound for a
// column, as a statement binds one.
inline void UseCallerBuffer(CColumnValue &value, CFakeColumnDesc &column, std::vector<uint8_t> &buffer,
                            size_t nSize) {
  buffer.assign(nSize, 0xEE);
  value.bUseExternalBuffer(buffer.data(), static_cast<uint32_t>(nSize));
  value.SetColumnDescs(&column, nullptr);
}

class CFakeOwner final : public IColumnValueOwner {
 public:
  explicit CFakeOwner(int32_t nCodePage = 1252, int32_t nDialect = 2) : m_nCodePage(nCodePage), m_nDialect(nDialect) {}
  void AddRefOwner() override { ++m_nRefs; }
  void ReleaseOwner() override { --m_nRefs; }
  int32_t nGetHostCodePage() override { return m_nCodePage; }
  int32_t nGetDialectCode() override { return m_nDialect; }
  CErrorOwner *pGetErrorOwner() override { return nullptr; }

  int m_nRefs = 0;
  int32_t m_nCodePage;
  int32_t m_nDialect;
};

class CFakeRecord final : public IColumnNullMarks {
 public:
  void MarkColumnNull(abi::IHostColumnDesc *pColumn, bool bNull) override { m_marks.push_back({pColumn, bNull}); }
  struct SMark {
    abi::IHostColumnDesc *pColumn;
    bool bNull;
  };
  std::vector<SMark> m_marks;
};

class CFakeValueDriver final : public IValueDriverServices {
 public:
  CFakeValueDriver() { RegisterValueDriverServices(this); }
  ~CFakeValueDriver() { UnregisterValueDriverServices(this); }
  CColumnValue *pNewQueryItemValue(CErrorStatus *pStatus, IColumnValueOwner *pOwner) override {
    ++m_nCalls;
    return CQueryItemValue::pNew(pStatus, pOwner);
  }
  int m_nCalls = 0;
};

}  // namespace rurir::testing
