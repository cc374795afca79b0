// The module's component object: what the host's component commands reach,
// and the binding of the host's services at the component start. Internal to
// the module (the host talks to it only through the Execution export).
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "abi/HostServices.h"
#include "foundation/ModuleAllocated.h"

namespace rurir {

// Taken from the module's allocator, so tests can make creation fail.
class CHostComponent : public CModuleAllocated {
 public:
  CHostComponent() = default;
  CHostComponent(const CHostComponent &) = delete;
  CHostComponent &operator=(const CHostComponent &) = delete;

  // The component's operations, in the host protocol's order.
  virtual int bInitialize() { return 1; }
  virtual void OnStart(uintptr_t nValueA, uintptr_t nValueB) {}
  virtual void OnStop() {}
  virtual void OnCommand4879() {}
  virtual void OnCommand5684() {}
  virtual void OnCommand5864() {}
  virtual int bAcceptCommand4963(intptr_t nParam) { return 1; }
  virtual int bAcceptCommand5238(intptr_t nParam) { return 0; }
  // Releases nothing: the bound services are the host's.
  virtual ~CHostComponent() = default;

  // Binds the host's services through the host module's "Execution" (none
  // when the handle is null) and answers bInitialize; 0 when the host module
  // has no "Execution".
  int bStartComponent(void *hHostModule, int bSkipService7);
  // Looks up "Execution" and asks the host for its services in the order it
  // expects; false when the export is missing.
  bool bBindHostServices();

  void *hGetHostModule() const { return m_hHostModule; }
  abi::HostExecutionFn pfnGetHostExecution() const { return m_pfnHostExecution; }


 private:
  void *m_hHostModule = nullptr;
  abi::HostExecutionFn m_pfnHostExecution = nullptr;
};

// Deletes gpclHostComponent when there is one and clears it.
void DestroyHostComponent();

}  // namespace rurir
