// The module lock's storage, constant-initialised and trivially destroyed,
// so no exit-time destructor races a thread that still holds it, and its
// futex wait for the contended case.
#include "platform/ModuleLock.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <type_traits>

namespace rurir::platform {

static_assert(std::is_trivially_destructible_v<CModuleLock>);
constinit CModuleLock gModuleLock;

uintptr_t CModuleLock::nThreadIdSlow() noexcept { return static_cast<uintptr_t>(pthread_self()); }

void CModuleLock::WaitForIt(int32_t nSeen) noexcept {
  // Marked as waited for before sleeping, so the holder's leave wakes one.
  if (nSeen != kWaitedFor) nSeen = m_nState.exchange(kWaitedFor, std::memory_order_acquire);
  while (nSeen != kFree) {
    syscall(SYS_futex, reinterpret_cast<int32_t *>(&m_nState), FUTEX_WAIT_PRIVATE, kWaitedFor, nullptr, nullptr, 0);
    nSeen = m_nState.exchange(kWaitedFor, std::memory_order_acquire);
  }
}

void CModuleLock::WakeOne() noexcept {
  syscall(SYS_futex, reinterpret_cast<int32_t *>(&m_nState), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace rurir::platform
