// Fixture: the composition root may name everything.
#include "sqlserver/Driver.h"
#include "host/Top.h"
