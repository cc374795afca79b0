// The exported CommandeComposante: the host registers its message callback and
// reads the module's message texts and attributes. Only the boundary: the
// commands themselves are host/ModuleEntry.cpp.
#include <cstdint>

#include "foundation/HostBoundary.h"
#include "host/ModuleEntry.h"
#include "platform/Export.h"

RURIR_EXPORT intptr_t CommandeComposante(int nCommand, intptr_t nParam) {
  return rurir::GuardExport<intptr_t>(0, [&] { return rurir::nCommandeComposante(nCommand, nParam); });
}
