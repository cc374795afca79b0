// Component start: the binding of the host's service objects in the order the
// host expects to be asked.
#include "host/HostComponent.h"

#include <initializer_list>

#include "host/ModuleGlobals.h"
#include "platform/DynLib.h"
#include "platform/Memory.h"

namespace rurir {

void *CHostComponent::operator new(size_t nBytes) {
  void *p = platform::MemAlloc(nBytes);
  if (!p) throw std::bad_alloc();
  return p;
}

void *CHostComponent::operator new(size_t nBytes, const std::nothrow_t &) noexcept {
  return platform::MemAlloc(nBytes);
}

void CHostComponent::operator delete(void *p) noexcept { platform::MemFree(p); }

int CHostComponent::bStartComponent(void *hHostModule, int bSkipService7) {
  if (hHostModule) {
    m_hHostModule = hHostModule;
    if (!BindHostServices()) return 0;
    auto ask = [this](int nService) { return m_pfnHostExecution(abi::kHostServiceCommand, nService); };
    if (!bSkipService7) ask(7);
    for (int nService : {1, 5, 3, 4, 8}) ask(nService);
  }
  return bInitialize();
}

int CHostComponent::BindHostServices() {
  auto pfn = reinterpret_cast<abi::HostExecutionFn>(platform::GetProcAddress(m_hHostModule, "Execution"));
  if (!pfn) return 0;
  m_pfnHostExecution = pfn;
  auto ask = [pfn](int nService) { return pfn(abi::kHostServiceCommand, nService); };
  gpHostMainService = reinterpret_cast<abi::IHostMainService *>(ask(abi::kServiceMain));
  ask(10);
  gpHostStringService = reinterpret_cast<abi::IHostStringService *>(ask(abi::kServiceString));
  gpHostMemoryService = reinterpret_cast<abi::IHostMemoryService *>(ask(abi::kServiceMemory));
  gnMessageLanguage.store(static_cast<int32_t>(ask(abi::kServiceMessageLanguage)));
  if (intptr_t nWord = ask(abi::kServiceLanguageWord))
    gpnMessageLanguage.store(reinterpret_cast<std::atomic<int32_t> *>(nWord));
  for (int nService : {15, 14, 17}) ask(nService);
  return 1;
}

void DestroyHostComponent() {
  delete gpclHostComponent;
  gpclHostComponent = nullptr;
}

}  // namespace rurir
