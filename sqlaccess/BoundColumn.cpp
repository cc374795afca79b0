// Select-list entries and parameter bindings: construction and copies.
#include "sqlaccess/BoundColumn.h"

#include <new>

#include "foundation/CloneMap.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/StatementParam.h"

namespace rurir {


// Builds select-list entries and parameter bindings, and deep-copies them through a clone map.
// pClone makes an empty object and leaves the filling to CopyFrom, which records source and copy
// as a pair and then takes the counted members through the same map. A parameter binding copies
// its own members first and then runs the base copy on the same source.
CBoundColumn::CBoundColumn(CItemValueBase *pItem, const char16_t *pszSelectText, CColumnValue *pBuffer)
    : m_pItem(pItem), m_pBuffer(pBuffer) {
  m_sSelectText.Set(pszSelectText);
}

CBoundColumn::~CBoundColumn() = default;

void CBoundColumn::CopyFrom(void *pCloneMap, const CBoundColumn &source) {
  RecordClonePair(pCloneMap, &source, this);
  m_pItem.reset(pTakeThroughMap(pCloneMap, source.m_pItem.get(),
                                [&](CItemValueBase *p) { return p->pClone(pCloneMap); }));
  m_pBuffer.reset(pTakeThroughMap(pCloneMap, source.m_pBuffer.get(), [&](CColumnValue *p) {
    return static_cast<CColumnValue *>(p->pClone(pCloneMap));
  }));
  m_sSelectText.SetString(source.m_sSelectText);
}

CBoundColumn *CBoundColumn::pClone(void *pCloneMap) {
  auto *pCopy = new (std::nothrow) CBoundColumn;
  return pFinishClone(pCopy, pCloneMap, this, [&] { pCopy->CopyFrom(pCloneMap, *this); });
}

// A null parameter is accepted: the base then gets a null item, text and buffer, and only the
// number is kept.
CBoundParam::CBoundParam(int32_t nNumber, CStatementParam *pParam)
    : CBoundColumn(pParam ? pParam->pGetItem() : nullptr, pParam ? pParam->pszGetName() : nullptr,
                   pParam ? pParam->pGetValueBuffer() : nullptr),
      m_pParam(pParam),
      m_nNumber(nNumber) {}

CBoundParam::CBoundParam(int32_t nNumber, CStatementParam *pParam, CColumnValue *pBuffer)
    : CBoundColumn(pParam ? pParam->pGetItem() : nullptr, pParam ? pParam->pszGetName() : nullptr, pBuffer),
      m_pParam(pParam),
      m_nNumber(nNumber) {}

CBoundParam::~CBoundParam() { m_pParam.reset(); }

bool CBoundParam::bIsCursorParam() const { return m_pParam && (m_pParam->nGetFlags() & kParamCursor) != 0; }

void CBoundParam::CopyFrom(void *pCloneMap, const CBoundColumn &source) {
  // Recorded before any member is copied, so that a member's copy that leads back to the source
  // can find this object in the map.
  RecordClonePair(pCloneMap, &source, this);
  // A source that is a plain CBoundColumn fails the cast: number and parameter keep their present
  // values and only the base part is copied.
  if (auto *pParam = dynamic_cast<const CBoundParam *>(&source)) {
    m_nNumber = pParam->m_nNumber;
    m_pParam.reset(pTakeThroughMap(pCloneMap, pParam->m_pParam.get(),
                                   [&](CStatementParam *p) { return p->pClone(pCloneMap); }));
  }
  CBoundColumn::CopyFrom(pCloneMap, source);
}

CBoundColumn *CBoundParam::pClone(void *pCloneMap) {
  auto *pCopy = new (std::nothrow) CBoundParam;
  return pFinishClone(pCopy, pCloneMap, this, [&] { pCopy->CopyFrom(pCloneMap, *this); });
}

}  // namespace rurir
