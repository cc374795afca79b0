// Fixture: the host contract and the platform, fine; host/ is above.
#include "abi/Contract.h"
#include "platform/Low.h"
#include "host/Top.h"
