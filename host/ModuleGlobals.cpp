// Definitions of the module-wide globals and their initial values. The lock
// is not here: it lives for the process in platform/ModuleLock.
#include "host/ModuleGlobals.h"

namespace rurir {

void *ghModule = nullptr;
std::atomic<int32_t> gnInitCount{0};
int32_t gbInitDone = 0;
uint32_t gnHostLevel = 0;
CDriver *gpclDriver = nullptr;
CHostComponent *gpclHostComponent = nullptr;
int32_t gnComponentStarts = 0;

}  // namespace rurir
