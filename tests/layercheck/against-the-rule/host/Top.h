// Fixture: host/exports is a layer above host.
#include "foundation/Up.h"
#include "host/exports/Root.h"
