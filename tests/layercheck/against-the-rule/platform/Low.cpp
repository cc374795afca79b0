// Fixture: may include only itself.
#include <cstddef>
#include "tests/support/TestHost.h"
