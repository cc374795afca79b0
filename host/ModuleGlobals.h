// The module entry's own globals: the init state, the host component and
// the driver object. The bound host services are in foundation/HostBinding.
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/HostBinding.h"

namespace rurir {

class CHostComponent;
class CDriver;

extern void *ghModule;
// Changed by initialisations and terminations on any thread.
extern std::atomic<int32_t> gnInitCount;
extern int32_t gbInitDone;
extern uint32_t gnHostLevel;
extern CDriver *gpclDriver;
extern CHostComponent *gpclHostComponent;
extern int32_t gnComponentStarts;

}  // namespace rurir
