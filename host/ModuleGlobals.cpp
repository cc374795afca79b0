// Definitions of the module-wide globals and their initial values. The lock
// is not here: it lives for the process in platform/ModuleLock.
#include "host/ModuleGlobals.h"

namespace rurir {

// The host's language word is a plain 32-bit int read through this type.
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
              std::atomic<int32_t>::is_always_lock_free);

void *ghModule = nullptr;
int32_t gnInitCount = 0;
int32_t gbInitDone = 0;
uint32_t gnHostLevel = 0;
CDriver *gpclDriver = nullptr;
CHostComponent *gpclHostComponent = nullptr;
int32_t gnComponentStarts = 0;
abi::IHostMainService *gpHostMainService = nullptr;
abi::IHostStringService *gpHostStringService = nullptr;
abi::IHostMemoryService *gpHostMemoryService = nullptr;
std::atomic<int32_t> gnMessageLanguage{12};
std::atomic<std::atomic<int32_t> *> gpnMessageLanguage{&gnMessageLanguage};
abi::HostOperatorFn gtabHostOperators[abi::kHostOperatorCount] = {};
void *gpConversionProxy = nullptr;

}  // namespace rurir
