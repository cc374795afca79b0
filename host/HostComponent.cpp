// Component start: the binding of the host's service objects in the order the
// host expects to be asked.
#include "host/HostComponent.h"

#include <initializer_list>

#include "host/ModuleGlobals.h"
#include "platform/DynLib.h"
#include "platform/Memory.h"
#include "platform/ModuleLock.h"

namespace rurir {

// Binds the host's services when a host module is given, then runs the overridable bInitialize,
// whose answer becomes the result. The handle is stored first because bBindHostServices looks up
// the export in it and leaves the function pointer that the later requests call through. A failed
// binding answers 0 without reaching bInitialize.
int CHostComponent::bStartComponent(void *hHostModule, int bSkipService7) {
  if (hHostModule) {
    m_hHostModule = hHostModule;
    if (!bBindHostServices()) return 0;
    auto ask = [this](int nService) { return m_pfnHostExecution(abi::kHostServiceCommand, nService); };
    if (!bSkipService7) ask(7);
    // These answers are discarded; with bSkipService7 zero the host sees 7, 1, 5, 3, 4, 8.
    for (int nService : {1, 5, 3, 4, 8}) ask(nService);
  }
  return bInitialize();
}

bool CHostComponent::bBindHostServices() {
  auto pfn = reinterpret_cast<abi::HostExecutionFn>(platform::GetProcAddress(m_hHostModule, "Execution"));
  // Leaves before any global is written, so earlier bindings survive a missing export.
  if (!pfn) return false;
  m_pfnHostExecution = pfn;
  auto ask = [pfn](int nService) { return pfn(abi::kHostServiceCommand, nService); };
  gpHostMainService = reinterpret_cast<abi::IHostMainService *>(ask(abi::kServiceMain));
  ask(10);
  gpHostStringService = reinterpret_cast<abi::IHostStringService *>(ask(abi::kServiceString));
  gpHostMemoryService = reinterpret_cast<abi::IHostMemoryService *>(ask(abi::kServiceMemory));
  gnMessageLanguage.store(static_cast<int32_t>(ask(abi::kServiceMessageLanguage)));
  // A zero answer keeps the previous pointer.
  if (intptr_t nWord = ask(abi::kServiceLanguageWord))
    gpnMessageLanguage.store(reinterpret_cast<std::atomic<int32_t> *>(nWord));
  for (int nService : {15, 14, 17}) ask(nService);
  return true;
}

void DestroyHostComponent() {
  // Held across delete and clear, so other holders of this lock never see a dangling pointer.
  platform::CModuleLockGuard guard;
  delete gpclHostComponent;
  gpclHostComponent = nullptr;
}

}  // namespace rurir
