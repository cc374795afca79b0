// The one registered driver object the framework calls up to.
#include "sqlaccess/DriverServices.h"

#include <atomic>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/ItemValue.h"

#include "values/QueryItemValue.h"

namespace rurir {

namespace {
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

bool CDriverServices::bRunStatement(CErrorStatus *pStatus, CStatementSQL **ppStatement, CCnx *pCnx,
                                    const char16_t *) {
  *ppStatement = nullptr;
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxUnit, kPlaceExecWithoutStatements}, pCnx, kErrorUnsupported);
  return false;
}

CDriverServices *pGetDriverServices() { return gpDriverServices.load(std::memory_order_acquire); }

void RegisterDriverServices(CDriverServices *pServices) {
  gpDriverServices.store(pServices, std::memory_order_release);
  // The value layer copies values through the same driver.
  RegisterValueDriverServices(pServices);
}

void UnregisterDriverServices(CDriverServices *pServices) {
  CDriverServices *pExpected = pServices;
  gpDriverServices.compare_exchange_strong(pExpected, nullptr, std::memory_order_acq_rel);
  UnregisterValueDriverServices(pServices);
}

}  // namespace rurir
