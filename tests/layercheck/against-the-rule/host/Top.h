// Fixture: host/ reaches neither the driver layer nor the composition root.
#include "foundation/Up.h"
#include "sqlserver/Driver.h"
#include "exports/Root.h"
