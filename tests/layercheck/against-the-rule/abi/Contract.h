// Fixture: below foundation, fine.
#include "platform/Low.h"
