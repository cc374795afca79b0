// The module lock's storage: made on first use and deliberately never
// destroyed, so no exit-time destructor races a thread that still holds it.
#include "platform/ModuleLock.h"

namespace rurir::platform {

std::recursive_mutex &gcsModuleLock() {
  static std::recursive_mutex *pLock = new std::recursive_mutex;
  return *pLock;
}

void EnterModuleLock() { gcsModuleLock().lock(); }
bool bTryEnterModuleLock() { return gcsModuleLock().try_lock(); }
void LeaveModuleLock() { gcsModuleLock().unlock(); }

}  // namespace rurir::platform
