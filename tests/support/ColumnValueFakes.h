// Stand-ins for what a column value buffer reaches above itself in tests: a
// host item as its column description; an owner connection with a host code
// page; a record that remembers its NULL marks; a driver whose factory makes
// query-item values. The owner's counts are kept, never acted on.
#pragma once
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "abi/DescriptionAbi.h"
#include "support/TestHost.h"
#include "values/ColumnValueLinks.h"
#include "values/QueryItemValue.h"

namespace rurir::testing {

// One of the test host's own items of that type and size (integer digits and
// decimals for type 31), holding the reference it was made with.
class CHostColumn {
 public:
  CHostColumn(int nType, int nSize, int nPrecision = 0, int nScale = 0)
      : m_p(pNewHostItem(u"AMOUNT", nType, nSize)) {
    m_p->SetPrecision(nPrecision);
    m_p->SetScale(nScale);
  }
  ~CHostColumn() { m_p->nRelease(); }
  CHostColumn(const CHostColumn &) = delete;
  CHostColumn &operator=(const CHostColumn &) = delete;
  abi::IHostColumnDesc *get() const { return m_p; }
  // The references others hold besides this one.
  int nOtherRefs() const {
    m_p->AddRef();
    return m_p->nRelease() - 1;
  }

 private:
  abi::IHostColumnDesc *m_p;
};

// The caller's buffer of nSize bytes (pre-filled with 0xEE) bound for a
// column, as a statement binds one.
inline void UseCallerBuffer(CColumnValue &value, const CHostColumn &column, std::vector<uint8_t> &buffer,
                            size_t nSize) {
  buffer.assign(nSize, 0xEE);
  value.bUseExternalBuffer(buffer.data(), static_cast<uint32_t>(nSize));
  value.SetColumnDescs(column.get(), nullptr);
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

// The fixture of column value tests over a host-block fixture: an owner, a
// caller's buffer, and a check that every description taken is given back.
template <class TBase>
class TColumnValueTest : public TBase {
 protected:
  void SetUp() override {
    TBase::SetUp();
    m_nDescriptionsBefore = nLiveHostDescriptions();
  }
  void TearDown() override {
    EXPECT_EQ(nLiveHostDescriptions(), m_nDescriptionsBefore) << "a description is still held";
    TBase::TearDown();
  }
  // A caller's buffer of nSize bytes (pre-filled with 0xEE) for a column.
  void UseBuffer(CColumnValue &value, const CHostColumn &column, size_t nSize) {
    UseCallerBuffer(value, column, m_buffer, nSize);
  }
  std::vector<uint8_t> m_buffer;
  CFakeOwner m_owner;
  long m_nDescriptionsBefore = 0;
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
