// The module lock: one process-wide re-entrant lock that lives as long as the
// process (initialisation does not create it, termination does not delete it,
// so objects the host releases after termination still find it).
// Not a general-purpose lock: only the host-interface operations take it.
#pragma once
#include <atomic>
#include <cstdint>

namespace rurir::platform {

// Every host operation takes it once or more, so entering and leaving
// without contention stay inline: one compare-and-swap in, one exchange out,
// the depth counted by the owning thread alone. A waiter sleeps on a futex.
class CModuleLock {
 public:
  constexpr CModuleLock() = default;
  CModuleLock(const CModuleLock &) = delete;
  CModuleLock &operator=(const CModuleLock &) = delete;

  void Enter() noexcept {
    const uintptr_t nSelf = nThisThread();
    if (m_nOwner.load(std::memory_order_relaxed) == nSelf) {
      ++m_nDepth;
      return;
    }
    int32_t nFree = kFree;
    if (!m_nState.compare_exchange_strong(nFree, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      WaitForIt(nFree);
    m_nOwner.store(nSelf, std::memory_order_relaxed);
    m_nDepth = 1;
  }
  bool bTryEnter() noexcept {
    const uintptr_t nSelf = nThisThread();
    if (m_nOwner.load(std::memory_order_relaxed) == nSelf) {
      ++m_nDepth;
      return true;
    }
    int32_t nFree = kFree;
    if (!m_nState.compare_exchange_strong(nFree, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return false;
    m_nOwner.store(nSelf, std::memory_order_relaxed);
    m_nDepth = 1;
    return true;
  }
  // Only by the thread that holds it.
  void Leave() noexcept {
    if (--m_nDepth != 0) return;
    m_nOwner.store(0, std::memory_order_relaxed);
    if (m_nState.exchange(kFree, std::memory_order_release) == kWaitedFor) WakeOne();
  }

 private:
  enum : int32_t { kFree = 0, kHeld = 1, kWaitedFor = 2 };
  // Unique among the live threads; never 0.
  static uintptr_t nThisThread() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    return nThreadIdSlow();
#endif
  }
  static uintptr_t nThreadIdSlow() noexcept;
  // nSeen: the state the failed swap met.
  void WaitForIt(int32_t nSeen) noexcept;
  void WakeOne() noexcept;

  std::atomic<int32_t> m_nState{kFree};
  uint32_t m_nDepth = 0;  // the owner's alone
  std::atomic<uintptr_t> m_nOwner{0};
};

// The lock itself (never destroyed: it has nothing to destroy).
extern CModuleLock gModuleLock;

inline void EnterModuleLock() noexcept { gModuleLock.Enter(); }
inline bool bTryEnterModuleLock() noexcept { return gModuleLock.bTryEnter(); }
inline void LeaveModuleLock() noexcept { gModuleLock.Leave(); }

// Holds the lock for a scope; an exception passing through releases it and
// goes on unchanged.
class CModuleLockGuard {
 public:
  CModuleLockGuard() noexcept { EnterModuleLock(); }
  ~CModuleLockGuard() { LeaveModuleLock(); }
  CModuleLockGuard(const CModuleLockGuard &) = delete;
  CModuleLockGuard &operator=(const CModuleLockGuard &) = delete;
};

}  // namespace rurir::platform
