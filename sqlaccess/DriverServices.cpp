// The one registered driver object the framework calls up to.
#include "sqlaccess/DriverServices.h"

#include <atomic>

#include "sqlaccess/Cnx.h"

namespace rurir {

namespace {
std::atomic<CDriverServices *> gpDriverServices{nullptr};
}

int32_t CDriverServices::nReleaseCnx(CCnx *pCnx) { return CRefObject::nReleaseSafe(pCnx); }

CDriverServices *pGetDriverServices() { return gpDriverServices.load(std::memory_order_acquire); }

void RegisterDriverServices(CDriverServices *pServices) {
  gpDriverServices.store(pServices, std::memory_order_release);
}

void UnregisterDriverServices(CDriverServices *pServices) {
  CDriverServices *pExpected = pServices;
  gpDriverServices.compare_exchange_strong(pExpected, nullptr, std::memory_order_acq_rel);
}

}  // namespace rurir
