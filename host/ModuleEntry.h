// The module's entry points as the host calls them (compatibility, version,
// initialisation, termination, component commands, operator binding). The C
// exports in exports/ only forward here, through foundation/HostBoundary.
#pragma once
#include <cstdint>

namespace rurir {

enum : int {
  kModuleVersion = 25,
  kModuleLevel = 38,
  kCompatibleKindPlain = 7,
  kCompatibleKindRecordLevel = 28,
  kCommandStart = 3985,
  kCommandStop = 4875,
  kCommandStringService = 4878,
  kCommand4879 = 4879,
  kCommand4963 = 4963,
  kCommand5238 = 5238,
  kCommand5684 = 5684,
  kCommand5864 = 5864,
  kStartRecordSkipVersion = 12,
  kQueryProxyRequest = 102,
};

int CheckVersion();
int bDLLCompatible(int nKind, uint32_t nHostLevel, uint32_t *pnModuleLevel);
int bExternalInitLibrary(void *hModule);
void ExternalTermLibrary();
void InitModule(void *hModule);
void TermModule();
intptr_t Execution(int nCommand, intptr_t nParam);
// The host's messages commands of CommandeComposante (callback, text,
// attribute); the export guards it at the boundary.
intptr_t nCommandeComposante(int nCommand, intptr_t nParam);
int bInitKSCalcFromVM(void *hHostModule, int a, int b);
// Last step of the conversion binding: keeps the host's conversion proxy.
int bBindQueryProxy(void *hHostModule);
// The host's conversion routine and its release routine, then the proxy.
int bInitKSConvFromVM(void *hHostModule, int a, int b);

// A higher layer's work at the last termination (the ODBC layer unloads its
// driver library): registered by that layer, run once at count 0 under the
// module lock before the component is destroyed, whatever the init state.
using TerminationHook = void (*)();
void SetTerminationHook(TerminationHook pfnHook);

}  // namespace rurir
