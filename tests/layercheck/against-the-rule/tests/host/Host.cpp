// Fixture: the test host sees abi/ and its own headers only.
#include "abi/Contract.h"
#include "tests/host/Own.h"
#include "platform/Low.h"
