// The module lock's storage, constant-initialised and trivially destroyed,
// so no exit-time destructor races a thread that still holds it, and its
// futex wait for the contended case.
#include "platform/ModuleLock.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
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

bool CModuleLock::SettleFavour(uintptr_t nSelf, bool bWait) noexcept {
  const uintptr_t nFavoured = m_nFavoured.load(std::memory_order_relaxed);
  if (nFavoured == kNoFavour || nFavoured == nSelf) return true;
  if (nFavoured == kNotYet) {
    // The barrier of a later ender needs the process registered first.
    const bool bBarrier = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    m_nFavoured.store(bBarrier ? nSelf : kNoFavour, std::memory_order_relaxed);
    return true;
  }
  if (!m_bFavourEnded.load(std::memory_order_relaxed)) {
    m_bFavourEnded.store(1, std::memory_order_relaxed);
    // Every CPU passes a full barrier: the favoured thread's mark of being
    // inside is visible here, or its next check sees the end. A child of
    // fork may have lost the registration: registered again, else the
    // slower barrier that needs none.
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0 &&
        (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0 ||
         syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0))
      syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0);
  }
  while (m_nFavouredInside.load(std::memory_order_acquire) != 0) {
    if (!bWait) return false;
    syscall(SYS_futex, reinterpret_cast<int32_t *>(&m_nFavouredInside), FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // Out, and it cannot come in again that way: later takers need no check.
  m_nFavoured.store(kNoFavour, std::memory_order_relaxed);
  return true;
}

void CModuleLock::BackOffFavoured() noexcept {
  m_nFavouredInside.store(0, std::memory_order_release);
  WakeFavourWaiter();
}

void CModuleLock::WakeFavourWaiter() noexcept {
  syscall(SYS_futex, reinterpret_cast<int32_t *>(&m_nFavouredInside), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace rurir::platform
