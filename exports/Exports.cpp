// The module's exported entry points: each forwards to host/ModuleEntry and
// is the outermost boundary (nothing thrown inside ever reaches the host).
// Only this directory goes into librurir.so beside the internal library.
#include <cstdint>

#include "host/ModuleEntry.h"
#include "host/ModuleGlobals.h"
#include "sqlserver/DriverSQLServer.h"
#include "foundation/HostBoundary.h"
#include "platform/Export.h"

RURIR_EXPORT int CheckVersion(void) {
  return rurir::GuardExport(0, [] { return rurir::CheckVersion(); });
}

RURIR_EXPORT int bDLLCompatible(int nKind, unsigned nHostLevel, unsigned *pnModuleLevel) {
  return rurir::GuardExport(0, [&] { return rurir::bDLLCompatible(nKind, nHostLevel, pnModuleLevel); });
}

RURIR_EXPORT int bExternalInitLibrary(void *hModule) {
  return rurir::GuardExport(0, [&] { return rurir::bExternalInitLibrary(hModule); });
}

RURIR_EXPORT void ExternalTermLibrary(void) {
  rurir::GuardExportVoid([] { rurir::ExternalTermLibrary(); });
}

RURIR_EXPORT intptr_t Execution(int nCommand, intptr_t nParam) {
  return rurir::GuardExport<intptr_t>(0, [&] { return rurir::Execution(nCommand, nParam); });
}

RURIR_EXPORT int bInitKSCalcFromVM(void *hHostModule, int a, int b) {
  return rurir::GuardExport(0, [&] { return rurir::bInitKSCalcFromVM(hHostModule, a, b); });
}

RURIR_EXPORT int bInitKSConvFromVM(void *hHostModule, int a, int b) {
  return rurir::GuardExport(0, [&] { return rurir::bInitKSConvFromVM(hHostModule, a, b); });
}

// Each call makes a new driver, the module's from then on, with one host
// reference; null when it cannot be made.
RURIR_EXPORT rurir::abi::IHostDriver *piQueryInterface(void) {
  return rurir::GuardExport<rurir::abi::IHostDriver *>(nullptr, []() -> rurir::abi::IHostDriver * {
    auto *pDriver = new rurir::CDriverSQLServer;
    rurir::gpclDriver = pDriver;
    pDriver->AddRef();
    return pDriver;
  });
}
