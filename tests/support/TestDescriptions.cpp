// The description factories and builders of the white-box tests.
#include "support/TestDescriptions.h"

#include <new>

namespace rurir::testing {

CColumnDesc *CTestDescServices::pNewColumnDesc() {
  // Zero refuses, a positive count goes down by one, and a negative one is left alone and never
  // refuses. After FailColumnsAfter(2) the count goes 2, 1, 0 and the third call answers null.
  if (m_nColumnsLeft == 0) return nullptr;
  if (m_nColumnsLeft > 0) --m_nColumnsLeft;
  CColumnDesc *p = new (std::nothrow) CColumnDesc;
  if (p) ++m_nColumnsMade;
  return p;
}

CTableDesc *CTestDescServices::pNewTableDesc(CCnx *pCnx) {
  if (m_nTablesLeft == 0) return nullptr;
  if (m_nTablesLeft > 0) --m_nTablesLeft;
  return new (std::nothrow) CTableDesc(pCnx);
}

int32_t CTestDescServices::nReleaseCnx(CCnx *pCnx) {
  // The release is counted and still passed to the base class, whose answer the caller gets.
  ++m_nCnxReleases;
  return CDriverServices::nReleaseCnx(pCnx);
}

ColumnPtr MakeColumn(const char16_t *pszName, int32_t nType, int32_t nSize, uint16_t nKeyFlags, int32_t nKeyNumber,
                     int32_t nColumnNumber, int32_t nDigits, int32_t nDecimals) {
  ColumnPtr p(new CColumnDesc);
  // The name is given twice, as first and third argument, and the table name is the fixed text
  // "T".
  p->bInitFromDefinition(pszName, u"T", pszName, 1, nSize, nType, nColumnNumber, nKeyNumber, nKeyFlags, nDigits,
                         nDecimals, nullptr, nullptr);
  return p;
}

TablePtr MakeTable(const char16_t *pszName) {
  TablePtr p(new CTableDesc(nullptr));
  p->SetName(pszName);
  p->SetTableName(pszName);
  return p;
}

}  // namespace rurir::testing
