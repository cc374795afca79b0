// The module's entry points as the host calls them (compatibility, version,
// initialisation, termination, component commands, operator binding), and the
// boundary that keeps every exception inside the module. The C exports in
// host/exports/ only forward here.
#pragma once
#include <cstdint>
#include <new>

namespace rurir {

namespace abi {
struct IHostErrorStatus;
}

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

// Names looked up by bInitKSCalcFromVM, in the order of gtabHostOperators.
extern const char *const gtabHostOperatorNames[30];
enum : int { kOperatorComparison = 6, kOperatorEquality = 7 };

int CheckVersion();
int bDLLCompatible(int nKind, uint32_t nHostLevel, uint32_t *pnModuleLevel);
int bExternalInitLibrary(void *hModule);
void ExternalTermLibrary();
void InitModule(void *hModule);
void TermModule();
intptr_t Execution(int nCommand, intptr_t nParam);
int bInitKSCalcFromVM(void *hHostModule, int a, int b);
// Last step of the conversion binding: keeps the host's conversion proxy.
int bBindQueryProxy(void *hHostModule);

// The outermost boundary of an export without an error cell: whatever is
// thrown (an allocation failure or anything else) ends here and the export
// answers nFailure.
template <class R, class Fn>
R GuardExport(R nFailure, Fn &&fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return nFailure;
  }
}

template <class Fn>
void GuardExportVoid(Fn &&fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

// Stamp of a failure caught at a host-facing boundary (unit and place are our
// choice: 101 is the module entry).
enum : uint32_t { kModuleEntryUnit = 101, kPlaceBoundaryException = 1 };

// Hands a failure caught at the boundary over to the host's error cell: the
// out-of-memory error, or an internal error for anything else. Null cell:
// nothing. Never throws.
void HandOverBoundaryFailure(abi::IHostErrorStatus **ppCell, bool bOutOfMemory) noexcept;

// The outermost boundary of a host-facing operation with an error cell:
// whatever is thrown is handed over to the cell and the operation answers
// nFailure. The operation's own failures go through the cell as it records
// them; this catches only what escaped it.
template <class R, class Fn>
R GuardHostOperation(R nFailure, abi::IHostErrorStatus **ppCell, Fn &&fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc &) {
    HandOverBoundaryFailure(ppCell, true);
  } catch (...) {
    HandOverBoundaryFailure(ppCell, false);
  }
  return nFailure;
}

}  // namespace rurir
