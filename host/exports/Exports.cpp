// The module's exported entry points (filled in with the module entry).
#include "platform/Export.h"
RURIR_EXPORT int CheckVersion(void) { return 25; }
