// CStatementText: construction, the token, and the parts that need no host
// query. Bodies follow in the next commits.
#include "sqlaccess/StatementText.h"

#include "sqlaccess/Cnx.h"

namespace rurir {

CStatementToken::CStatementToken(int32_t nKind, int32_t nStart, int32_t nEnd, const char16_t *pszText)
    : m_nKind(nKind), m_nStart(nStart), m_nEnd(nEnd) {
  if (pszText) m_sText.Set(pszText);
}

CStatementToken::~CStatementToken() = default;

CStatementText::CStatementText(CCnx *pCnx)
    : m_pclCnx(pCnx),
      m_text(pCnx ? pCnx->nGetStorageCodePage() : kDualTextWide, pCnx ? pCnx->nGetHostCodePage() : -1),
      m_extraSelect(m_text.nGetStorageCodePage(), m_text.nGetOutputCodePage()),
      m_working(m_text.nGetStorageCodePage(), m_text.nGetOutputCodePage()),
      m_dump(kDualTextWide, m_text.nGetOutputCodePage()) {
  if (pCnx && pCnx->eGetDbmsKind() == DBMS_MYSQL) m_nOptions |= 1;
}

CStatementText::CStatementText()
    : m_text(kDualTextWide, -1), m_extraSelect(kDualTextWide, -1), m_working(kDualTextWide, -1),
      m_dump(kDualTextWide, -1) {}

CStatementText::~CStatementText() = default;

}  // namespace rurir

// ---- Placeholder bodies, replaced by the full operations ----
namespace rurir {
bool CStatementText::bIsEmpty() { return m_text.bIsEmpty(); }
int CStatementText::nGetParamCount() { return m_params.nGetCount(); }
int32_t CStatementText::nReset(bool) { return -1; }
bool CStatementText::bAppendStatement(CStatementText &, bool, CErrorStatus *) { return false; }
bool CStatementText::bAddParam(CColumnValue *, int32_t, uint32_t, CItemValueBase *, const char16_t *, int32_t,
                               char16_t, CErrorStatus *) {
  return false;
}
bool CStatementText::bAddSelectItems(CRecord &, bool, CErrorStatus *) { return false; }
bool CStatementText::bAddSelectItem(CItemValueBase *, bool, CErrorStatus *) { return false; }
bool CStatementText::bAppendDateExpression(abi::IHostColumnDesc *, const char16_t *, const char16_t *, CDualText &,
                                           CErrorStatus *) {
  return false;
}
bool CStatementText::bNeedsDateExpression(int32_t, int32_t, int32_t, void *) { return false; }
bool CStatementText::bAppendValue(CStatementParam &, int32_t, int32_t, CErrorStatus *) { return false; }
bool CStatementText::bAppendParamValue(CStatementParam &, int32_t, CErrorStatus *) { return false; }
bool CStatementText::bAppendLikeValue(CStatementParam &, int32_t, int32_t, int &, CErrorStatus *) { return false; }
bool CStatementText::bBuildProcedureCall(CQueryDesc *, const CStatementTokenList &, CErrorStatus *) {
  return false;
}
bool CStatementText::bAppendPattern(CStatementParam &, const CTypedValue &, int32_t, int32_t, int &,
                                    CErrorStatus *) {
  return false;
}
bool CStatementText::bAppendEscapeClause(CStatementParam &, const char16_t *, int &) { return false; }
bool CStatementText::bCopyFrom(const CStatementText &, void *) { return false; }
CStatementText *CStatementText::pClone(void *) { return nullptr; }
void CStatementText::AppendColumn(CQueryDesc *, void *, const char16_t *, int32_t, CDualText &) {}
void CStatementText::BuildColumnName(int32_t, const char16_t *, CQueryDesc *, void *, CDualText &, bool) {}
bool CStatementText::bAppendExpression(CQueryDesc *, void *, int32_t, int &, CDualText &, CErrorStatus *) {
  return false;
}
bool CStatementText::bAppendComparedValue(CQueryDesc *, void *, void *, int32_t, CStatementParam *, int32_t,
                                          CErrorStatus *) {
  return false;
}
int32_t CStatementText::nMapFunctionName(CQueryDesc *, void *, CTString &) { return 0; }
void CStatementText::GetParamPrefix(char16_t *pBuffer, int nSize) {
  if (nSize > 0) pBuffer[0] = 0;
}
void CStatementText::GetParamSuffix(char16_t *pBuffer, int nSize) {
  if (nSize > 0) pBuffer[0] = 0;
}
void CStatementText::MapName(const char16_t *pszName, CTString &sOut) { sOut.Set(pszName); }
bool CStatementText::bIsValueCheckEnabled(CQueryDesc *, void *, void *, int32_t) { return m_bValueCheck != 0; }
void QueryDescRefTraits::AddRef(CQueryDesc *) {}
void QueryDescRefTraits::Release(CQueryDesc *) {}
}  // namespace rurir
