// Definitions of the module-wide globals.
#include "host/ModuleGlobals.h"

namespace rurir {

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
