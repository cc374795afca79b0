// The one registered driver object the framework calls up to.
#include "sqlaccess/DriverServices.h"

#include <atomic>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/BoundColumn.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/StatementParam.h"

#include "values/QueryItemValue.h"

namespace rurir {

namespace {
// Holds no reference: the driver must unregister before it is destroyed, or later calls would
// reach a dead object. The release store pairs with the acquire load, so a thread that sees the
// pointer also sees what was written before registration.
std::atomic<CDriverServices *> gpDriverServices{nullptr};
}

int32_t CDriverServices::nReleaseCnx(CCnx *pCnx) { return CRefObject::nReleaseSafe(pCnx); }

CColumnValue *CDriverServices::pNewQueryItemValue(CErrorStatus *pStatus, IColumnValueOwner *pOwner) {
  return CQueryItemValue::pNew(pStatus, pOwner);
}

CItemValue *CDriverServices::pNewItemValue(intptr_t, CColumnDesc *pColumn) {
  if (!pColumn || !bIsItemColumnType(pColumn->nGetType())) return nullptr;
  return new (std::nothrow) CItemValue(pColumn);
}

// pValue is a number carried in a pointer argument; it is cast back and never dereferenced.
CValueRef *CDriverServices::pNewValueRef(void *pObject, void *pValue) {
  return new (std::nothrow)
      CValueRef(static_cast<CBoundColumn *>(pObject), static_cast<int32_t>(reinterpret_cast<intptr_t>(pValue)));
}

CStatementParam *CDriverServices::pNewQueryNode(void *pObject, intptr_t nValueA, intptr_t nValueB,
                                                const char16_t *pszText) {
  // The cast from void is unchecked, so pObject must have been passed as a CColumnValue pointer,
  // not as a pointer to another base of the same object.
  return new (std::nothrow) CStatementParam(static_cast<CColumnValue *>(pObject), static_cast<int32_t>(nValueA),
                                            static_cast<uint32_t>(nValueB), pszText);
}

CColumnValue *pNewTypedColumnValue(CErrorStatus *pStatus, IColumnValueOwner *pOwner, CItemValueBase *pItem,
                                   int nHostType) {
  CDriverServices *pServices = pGetDriverServices();
  if (!pServices) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  // Count 0, as the factory made it: the caller takes the first reference.
  CColumnValue *pValue = pServices->pNewQueryItemValue(pStatus, pOwner);
  if (!pValue) return nullptr;
  if (!pItem) {
    pValue->InitValueMode(nHostType, 0);
  } else if (!pItem->SetupBuffer(*pValue, nHostType)) {
    // Deleted directly, not released, because the count is still 0 and nobody else holds the
    // value.
    delete pValue;
    return nullptr;
  }
  return pValue;
}

CColumnValue *pNewColumnValueFromHost(CErrorStatus *pStatus, IColumnValueOwner *pOwner, CItemValueBase *pItem,
                                      const CTypedValue &value) {
  // Only the low byte of the type word is the host type: 0x0123 gives 0x23.
  CColumnValue *pMade = pNewTypedColumnValue(pStatus, pOwner, pItem, value.nGetTypeWord() & 0xFF);
  if (pMade && !pMade->bSetValue(value, pStatus)) {
    delete pMade;
    return nullptr;
  }
  return pMade;
}

CStatementParam *pCreateQueryNode(CItemValueBase *pOwner, void *pObject, intptr_t nValueA, intptr_t nValueB,
                                  const char16_t *) {
  CDriverServices *pServices = pGetDriverServices();
  // The new parameter gets a null name whatever text the caller passed. Without a registered
  // driver the result is null, as it is when memory runs out.
  CStatementParam *pParam = pServices ? pServices->pNewQueryNode(pObject, nValueA, nValueB, nullptr) : nullptr;
  if (pParam) pParam->SetItem(pOwner);
  return pParam;
}

bool CDriverServices::bRunStatement(CErrorStatus *pStatus, CStatementSQL **ppStatement, CCnx *pCnx,
                                    const char16_t *) {
  *ppStatement = nullptr;
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxUnit, kPlaceExecWithoutStatements}, pCnx, kErrorUnsupported);
  return false;
}

void ReleaseCnxThroughDriver(CCnx *pCnx) {
  if (pCnx == nullptr) return;
  if (CDriverServices *pServices = pGetDriverServices()) {
    // The connection may be gone after this call, so the caller must not use the pointer again
    // unless it holds another reference.
    pServices->nReleaseCnx(pCnx);
  } else {
    pCnx->nRelease();
  }
}

// Taking a reference needs no driver; only the release is routed, since only a release can make
// the last user go.
void CnxThroughDriverTraits::AddRef(CCnx *pCnx) { pCnx->AddRef(); }

CDriverServices *pGetDriverServices() { return gpDriverServices.load(std::memory_order_acquire); }

void RegisterDriverServices(CDriverServices *pServices) {
  gpDriverServices.store(pServices, std::memory_order_release);
  // The value layer copies values through the same driver.
  RegisterValueDriverServices(pServices);
}

// Clears the pointer only while it still names this driver: if B registered after A, unregistering
// A leaves B in force. The local copy is needed because a failed exchange overwrites the expected
// value, and pServices is used again below.
void UnregisterDriverServices(CDriverServices *pServices) {
  CDriverServices *pExpected = pServices;
  gpDriverServices.compare_exchange_strong(pExpected, nullptr, std::memory_order_acq_rel);
  UnregisterValueDriverServices(pServices);
}

}  // namespace rurir
