// Hand-parsed queries of the test host's query model, and table
// descriptions for them, shared by the translation tests and their
// real-server counterpart.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {

// One hand-parsed query: parts are placed by finding their text in the host
// text (the nth occurrence), as the host's parser would report them.
class CParsed {
 public:
  CParsed(const char16_t *pszText, int32_t nKind = abi::kHostQuerySelect) : m_sText(pszText), m_query(pszText, nKind) {}

  int At(const char16_t *pszPart, int nth = 0) const {
    size_t n = m_sText.find(pszPart);
    while (nth-- > 0 && n != std::u16string::npos) n = m_sText.find(pszPart, n + 1);
    EXPECT_NE(n, std::u16string::npos) << Narrow(pszPart);
    return static_cast<int>(n);
  }
  int End(const char16_t *pszPart, int nth = 0) const {
    return At(pszPart, nth) + static_cast<int>(std::char_traits<char16_t>::length(pszPart));
  }
  CParsed &Clause(int32_t nKind, const char16_t *pszPart, int nth = 0) {
    m_query.Clause(nKind, At(pszPart, nth), End(pszPart, nth));
    return *this;
  }
  // A clause's root node, owned by the query.
  CParsed &Root(int32_t nKind, int32_t nIndex, abi::IHostExpressionNode *pNode) {
    SetHostClauseNode(m_query.get(), nKind, nIndex, pNode);
    return *this;
  }
  abi::IHostQueryTable *Table(const char16_t *pszName, const char16_t *pszAlias, abi::IHostTableDesc *pDesc = nullptr) {
    return m_query.Table(pszName, pszAlias, pDesc);
  }
  // An item of a clause at its text; flags 1: an expression.
  void Item(int32_t nKind, const char16_t *pszPart, const char16_t *pszTable, const char16_t *pszColumn,
            const char16_t *pszAlias = u"", int32_t nFlags = 0, int nth = 0) {
    HostQueryItemFields f;
    f.pszText = pszPart;
    f.nKind = nKind;
    f.pszName = nFlags ? pszAlias : pszColumn;
    f.pszAlias = pszAlias;
    f.anPositions[0] = At(pszPart, nth);
    f.anPositions[1] = End(pszPart, nth);
    f.pszTableName = pszTable;
    f.pszColumnName = pszColumn;
    f.nFlags = nFlags;
    m_query.Item(f);
  }
  abi::IHostExpressionNode *Col(const char16_t *pszPart, const char16_t *pszTable, const char16_t *pszColumn,
                                int nth = 0) {
    abi::IHostExpressionNode *p = pNewHostNode(abi::kNodeColumn);
    SetHostNodeRange(p, At(pszPart, nth), End(pszPart, nth));
    SetHostNodeColumn(p, pszTable, pszColumn);
    return p;
  }
  abi::IHostExpressionNode *Const(const char16_t *pszPart, const CTypedValue *pValue, int nth = 0) {
    abi::IHostExpressionNode *p = pNewHostNode(abi::kNodeConstant);
    SetHostNodeRange(p, At(pszPart, nth), End(pszPart, nth));
    SetHostNodeConstant(p, pValue);
    return p;
  }
  abi::IHostExpressionNode *Op(int32_t nCode, const char16_t *pszPart, std::vector<abi::IHostExpressionNode *> children,
                               int nth = 0) {
    abi::IHostExpressionNode *p = pNewHostNode(nCode);
    SetHostNodeRange(p, At(pszPart, nth), End(pszPart, nth));
    for (abi::IHostExpressionNode *c : children) AddHostNodeChild(p, c);
    return p;
  }
  CTestQuery &query() { return m_query; }

 private:
  std::u16string m_sText;
  CTestQuery m_query;
};

// A column of a table description: its host type, and its own size where
// not the table's.
struct HostColumn {
  const char16_t *pszName;
  int32_t nType;
  int32_t nSize = 0;
};

// A table description of columns, each of the given size unless its own.
struct HostTable {
  HostTable(const char16_t *pszName, std::vector<HostColumn> columns, int32_t nSize = 8) {
    p = pNewHostTable(pszName);
    for (const HostColumn &c : columns) {
      abi::IHostColumnDesc *pItem = pNewHostItem(c.pszName, c.nType, c.nSize ? c.nSize : nSize);
      AddHostItem(p, pItem);
      pItem->nRelease();
    }
  }
  ~HostTable() { p->nRelease(); }
  HostTable(const HostTable &) = delete;
  HostTable &operator=(const HostTable &) = delete;
  abi::IHostTableDesc *p;
};

}  // namespace rurir::testing
