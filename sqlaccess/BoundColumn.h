// One entry of a statement's select list (CBoundColumn: the item it feeds,
// its select text, the value buffer the fetched value lands in) and one
// parameter binding (CBoundParam: the bound statement parameter and its
// 1-based number). Not the statement text that lists them.
#pragma once
#include <cstdint>

#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "sqlaccess/ItemValue.h"

namespace rurir {

class CStatementParam;

class CBoundColumn : public CRefObject, public CModuleAllocated {
 public:
  CBoundColumn() = default;
  // The item's own buffer for an item column.
  CBoundColumn(CItemValueBase *pItem, const char16_t *pszSelectText, CColumnValue *pBuffer);
  ~CBoundColumn() override;

  // Clone protocol; throws when the copy cannot be made.
  virtual void CopyFrom(void *pCloneMap, const CBoundColumn &source);
  virtual CBoundColumn *pClone(void *pCloneMap);

  CItemValueBase *pGetItem() const { return m_pItem.get(); }
  const char16_t *pszGetSelectText() const { return m_sSelectText.pszGet(); }
  CColumnValue *pGetValueBuffer() const { return m_pBuffer.get(); }

 protected:
  ItemPtr m_pItem;
  CTString m_sSelectText;
  RefPtr<CColumnValue> m_pBuffer;
};

class CBoundParam : public CBoundColumn {
 public:
  CBoundParam() = default;
  CBoundParam(int32_t nNumber, CStatementParam *pParam);
  // Bound with a value buffer of its own instead of the parameter's (a value
  // made from the parameter's, such as a rewritten LIKE pattern).
  CBoundParam(int32_t nNumber, CStatementParam *pParam, CColumnValue *pBuffer);
  ~CBoundParam() override;

  bool bIsCursorParam() const;
  void CopyFrom(void *pCloneMap, const CBoundColumn &source) override;
  CBoundColumn *pClone(void *pCloneMap) override;

  int32_t nGetNumber() const { return m_nNumber; }
  CStatementParam *pGetParam() const { return m_pParam.get(); }

 private:
  RefPtr<CStatementParam> m_pParam;
  int32_t m_nNumber = -1;
};

}  // namespace rurir
