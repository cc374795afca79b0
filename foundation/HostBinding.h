// The host's services as the module has bound them: the main, string and
// memory services, the message language, the operator functions and the
// conversion proxy. host/ writes them when the component starts; every layer
// reads them from here. Not the binding itself (host/HostComponent does that).
#pragma once
#include <atomic>
#include <cstdint>

#include "abi/HostServices.h"

namespace rurir {

extern abi::IHostMainService *gpHostMainService;
// Read by every thread that compares or folds text, rebound by the host at
// any time (command 4878): an atomic pointer, read once per use.
extern std::atomic<abi::IHostStringService *> gpHostStringService;
extern abi::IHostMemoryService *gpHostMemoryService;
// The module's own language (build tag, then the host's service 2) and the
// word the message texts read, switched to the host's word by service 18.
// Both read and written atomically: the host may change its word at any time.
extern std::atomic<int32_t> gnMessageLanguage;
extern std::atomic<std::atomic<int32_t> *> gpnMessageLanguage;

// The host's operator functions, in the order of their names.
extern abi::HostOperatorFn gtabHostOperators[abi::kHostOperatorCount];
extern const char *const gtabHostOperatorNames[abi::kHostOperatorCount];
enum : int { kOperatorComparison = 6, kOperatorEquality = 7 };

extern void *gpConversionProxy;
// The host's conversion routine and its release routine (bInitKSConvFromVM);
// null until bound.
extern abi::HostConversionFn gpfnHostConversion;
extern abi::HostConversionEndFn gpfnHostConversionEnd;

}  // namespace rurir
