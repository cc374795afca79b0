// The registrations through which the layers above reach the column value
// buffer's needs: the driver's factory and the row cache's byte hash.
#include "values/ColumnValueLinks.h"

#include <atomic>

namespace rurir {

namespace {
std::atomic<IValueDriverServices *> gpValueDriverServices{nullptr};
std::atomic<PFN_ValueHashBytes> gpfnValueHashBytes{nullptr};
}  // namespace

IValueDriverServices *pGetValueDriverServices() { return gpValueDriverServices.load(std::memory_order_acquire); }

void RegisterValueDriverServices(IValueDriverServices *pServices) {
  gpValueDriverServices.store(pServices, std::memory_order_release);
}

void UnregisterValueDriverServices(IValueDriverServices *pServices) {
  IValueDriverServices *pExpected = pServices;
  gpValueDriverServices.compare_exchange_strong(pExpected, nullptr, std::memory_order_acq_rel);
}

void RegisterValueHashBytes(PFN_ValueHashBytes pfnHash) { gpfnValueHashBytes.store(pfnHash, std::memory_order_release); }

PFN_ValueHashBytes pfnGetValueHashBytes() { return gpfnValueHashBytes.load(std::memory_order_acquire); }

}  // namespace rurir
