// Fixture: a host program that reaches into module code and test support.
#include "abi/DriverAbi.h"
#include "tests/host/TestHostControls.h"
#include "tests/hostprog/Own.h"
#include "host/Driver.h"
#include "tests/support/TestHost.h"
