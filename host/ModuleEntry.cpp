// Initialisation counting, the component protocol of Execution and the
// binding of the host's operator functions.
#include "host/ModuleEntry.h"

#include "foundation/ErrorStatus.h"
#include "foundation/MessageText.h"
#include "host/HostComponent.h"
#include "host/ModuleGlobals.h"
#include "platform/DynLib.h"
#include "platform/ModuleLock.h"

#include <atomic>

namespace rurir {

// Answers 25 without touching any state, so it can be called before the first initialisation.
int CheckVersion() { return kModuleVersion; }

// Kinds other than 7 and 28 answer 0 and leave both the output and the globals as they were. For
// these two kinds the module's level is written even when the host is refused, so the caller can
// see what was needed: host level 38 answers 1, level 37 answers 0 with 38 in pnModuleLevel.
int bDLLCompatible(int nKind, uint32_t nHostLevel, uint32_t *pnModuleLevel) {
  if (nKind != kCompatibleKindPlain && nKind != kCompatibleKindRecordLevel) return 0;
  if (pnModuleLevel) *pnModuleLevel = kModuleLevel;
  // Kept before the comparison, so a host level that is too low is recorded as well. It lasts
  // until InitModule sets it back to 0.
  if (nKind == kCompatibleKindRecordLevel) gnHostLevel = nHostLevel;
  return nHostLevel >= static_cast<uint32_t>(kModuleLevel) ? 1 : 0;
}

// Run by bExternalInitLibrary under the module lock when the count goes from 0 to 1; later
// initialisations leave ghModule at the first handle.
void InitModule(void *hModule) {
  ghModule = hModule;
  gbInitDone = 1;
  gnHostLevel = 0;
  // The module lock lives as long as the process: nothing to create.
}

namespace {
std::atomic<TerminationHook> gpfnTerminationHook{nullptr};
}

// A later call replaces the hook and null removes it. The store is atomic because the module lock
// is not taken here.
void SetTerminationHook(TerminationHook pfnHook) { gpfnTerminationHook.store(pfnHook); }

void TermModule() {
  platform::CModuleLockGuard guard;
  // The hook is loaded once into a local, so the pointer tested is the pointer called even if
  // SetTerminationHook runs in between.
  if (TerminationHook pfnHook = gpfnTerminationHook.load()) pfnHook();
  // The module lock outlives termination (objects may still be released).
  if (gbInitDone) {
    gbInitDone = 0;
    DestroyHostComponent();
    // The starts of the destroyed component must not count against the
    // next initialisation's component.
    gnComponentStarts = 0;
  }
}

// The count and the work it starts change together under the module lock: a
// termination reaching 0 cannot undo an initialisation that raced past it.
int bExternalInitLibrary(void *hModule) {
  platform::CModuleLockGuard guard;
  if (++gnInitCount == 1) InitModule(hModule);
  return 1;
}

void ExternalTermLibrary() {
  platform::CModuleLockGuard guard;
  // An unmatched termination must not push the count below 0: the next
  // initialisation would then never run.
  const int32_t nCount = gnInitCount.load();
  if (nCount <= 0) return;
  // Only the step from 1 to 0 ends the module: with two initialisations, the first termination
  // leaves 1 and the component stays.
  gnInitCount.store(nCount - 1);
  if (nCount == 1) TermModule();
}

namespace {

// A null record reads as 0 in every word, so a start without a record goes on with version 0, a
// null host handle and both start values 0.
uintptr_t nStartWord(intptr_t nParam, int nWord) {
  const auto *pRecord = reinterpret_cast<const uintptr_t *>(nParam);
  return pRecord ? pRecord[nWord] : 0;
}

// The component is made by the first start only. Later starts read just the two start values of
// their record and add one to the count that nStop takes down.
intptr_t nStart(intptr_t nParam) {
  using abi::StartRecord;
  if (!gpclHostComponent) {
    CHostComponent *pComponent = new (std::nothrow) CHostComponent;
    if (!pComponent) return 0;
    gpclHostComponent = pComponent;
    uintptr_t nVersion = nStartWord(nParam, StartRecord::kVersion);
    // The version is tested first, so the skip word of a record below version 12 is not read at
    // all.
    int bSkip7 = nVersion >= kStartRecordSkipVersion && nStartWord(nParam, StartRecord::kSkipService7) != 0;
    void *hHost = reinterpret_cast<void *>(nStartWord(nParam, StartRecord::kHostModule));
    // The global is already set at this point, so a failed start has to destroy the component
    // through it. The next start then finds null and tries again from the beginning.
    if (!pComponent->bStartComponent(hHost, bSkip7)) {
      DestroyHostComponent();
      return 0;
    }
  }
  gpclHostComponent->OnStart(nStartWord(nParam, StartRecord::kStartA),
                             nStartWord(nParam, StartRecord::kStartB));
  ++gnComponentStarts;
  return 1;
}

intptr_t nStop() {
  // Balances nStart: with 2 starts the first stop leaves 1 and returns here, the second reaches 0
  // and goes on to destroy the component. At 0 the count is not lowered, so an extra stop cannot
  // make it negative.
  if (gnComponentStarts > 0 && --gnComponentStarts > 0) return 1;
  if (gpclHostComponent) {
    gpclHostComponent->OnStop();
    DestroyHostComponent();
  }
  return 1;
}

}  // namespace

intptr_t Execution(int nCommand, intptr_t nParam) {
  switch (nCommand) {
    case kCommandStart: return nStart(nParam);
    case kCommandStop: return nStop();
    case kCommandStringService:
      gpHostStringService = reinterpret_cast<abi::IHostStringService *>(nParam);
      return 1;
    case kCommand4879:
      if (gpclHostComponent) gpclHostComponent->OnCommand4879();
      return 1;
    case kCommand5684:
      if (gpclHostComponent) gpclHostComponent->OnCommand5684();
      return 1;
    case kCommand5864:
      if (gpclHostComponent) gpclHostComponent->OnCommand5864();
      return 1;
    case kCommand4963:
      // The answer is 2 only when the bound main service has version 2 or higher and the component
      // is absent or refuses. Without such a service the component is not asked.
      if (gpHostMainService && gpHostMainService->nGetVersion() >= 2 &&
          (!gpclHostComponent || !gpclHostComponent->bAcceptCommand4963(nParam)))
        return 2;
      return 1;
    case kCommand5238:
      return gpclHostComponent && gpclHostComponent->bAcceptCommand5238(nParam) ? 1 : 0;
    default: return 0;
  }
}

intptr_t nCommandeComposante(int nCommand, intptr_t nParam) {
  switch (nCommand) {
    case abi::kComponentSetMessageCallback:
      SetHostMessageCallback(reinterpret_cast<abi::HostMessageCallback>(nParam));
      return 1;
    case abi::kComponentGetMessageText: {
      auto *pRequest = reinterpret_cast<abi::MessageTextRequest *>(nParam);
      if (!pRequest) return 0;
      int32_t n = nGetMessageText(pRequest->nMessage, pRequest->pBuffer, pRequest->nSize);
      // The result goes both into the request and into the return value.
      pRequest->nResult = n;
      return n;
    }
    case abi::kComponentGetMessageAttribute:
      return nGetMessageAttribute(static_cast<int32_t>(nParam));
    default:
      return 0;
  }
}

int bInitKSCalcFromVM(void *hHostModule, int a, int b) {
  // Both values are tested against 2: a = 3 with b = 1 passes, while a = 1 or b = 3 is refused
  // before anything is looked up.
  if (a < 2 || b > 2) return 0;
  for (int i = 0; i < abi::kHostOperatorCount; ++i) {
    void *p = platform::GetProcAddress(hHostModule, gtabHostOperatorNames[i]);
    if (!p) return 0;  // the entries found before stay set
    gtabHostOperators[i] = reinterpret_cast<abi::HostOperatorFn>(p);
  }
  return 1;
}

int bInitKSConvFromVM(void *hHostModule, int a, int b) {
  if (a < 2 || b > 2) return 0;
  void *pConvert = platform::GetProcAddress(hHostModule, "nConversionDepassementExt");
  if (!pConvert) return 0;
  gpfnHostConversion = reinterpret_cast<abi::HostConversionFn>(pConvert);
  void *pEnd = platform::GetProcAddress(hHostModule, "FinConversion");
  if (!pEnd) return 0;  // the routine found first stays kept
  gpfnHostConversionEnd = reinterpret_cast<abi::HostConversionEndFn>(pEnd);
  return bBindQueryProxy(hHostModule);
}

int bBindQueryProxy(void *hHostModule) {
  auto pfn = reinterpret_cast<abi::HostQueryProxyFn>(platform::GetProcAddress(hHostModule, "pQueryProxy"));
  if (!pfn) return 0;
  // Kept for the module as the call gives it; the answer 1 reports that the export was found.
  gpConversionProxy = pfn(kQueryProxyRequest);
  return 1;
}

}  // namespace rurir
