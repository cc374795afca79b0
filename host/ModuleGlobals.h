// Module-wide globals shared by several subsystems: the host binding, the
// init state and the message language word. One set per process.
#pragma once
#include <atomic>
#include <cstdint>

#include "host/abi/HostServices.h"

namespace rurir {

class CHostComponent;
class CDriver;

extern void *ghModule;
extern int32_t gnInitCount;
extern int32_t gbInitDone;
extern uint32_t gnHostLevel;
extern CDriver *gpclDriver;
extern CHostComponent *gpclHostComponent;
extern int32_t gnComponentStarts;
extern abi::IHostMainService *gpHostMainService;
extern abi::IHostStringService *gpHostStringService;
extern abi::IHostMemoryService *gpHostMemoryService;
// The module's own language (build tag, then the host's service 2) and the
// word the message texts read, switched to the host's word by service 18.
// Both read and written atomically: the host may change its word at any time.
extern std::atomic<int32_t> gnMessageLanguage;
extern std::atomic<std::atomic<int32_t> *> gpnMessageLanguage;
extern abi::HostOperatorFn gtabHostOperators[abi::kHostOperatorCount];
extern void *gpConversionProxy;

}  // namespace rurir
