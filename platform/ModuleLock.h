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
//
// The first thread to take it (in practice the host's one working thread)
// is favoured: it enters and leaves with plain stores, no locked
// instruction. Another thread that takes it ends the favour for good: it
// makes the favoured thread's stores visible with one process-wide barrier
// (membarrier), then waits until that thread is out. Without membarrier no
// thread is favoured.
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
    if (m_nFavoured.load(std::memory_order_relaxed) == nSelf && bEnterFavoured(nSelf)) return;
    int32_t nFree = kFree;
    if (!m_nState.compare_exchange_strong(nFree, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      WaitForIt(nFree);
    if (m_nFavoured.load(std::memory_order_relaxed) != kNoFavour) SettleFavour(nSelf, true);
    m_nOwner.store(nSelf, std::memory_order_relaxed);
    m_nDepth = 1;
  }
  bool bTryEnter() noexcept {
    const uintptr_t nSelf = nThisThread();
    if (m_nOwner.load(std::memory_order_relaxed) == nSelf) {
      ++m_nDepth;
      return true;
    }
    if (m_nFavoured.load(std::memory_order_relaxed) == nSelf && bEnterFavoured(nSelf)) return true;
    int32_t nFree = kFree;
    if (!m_nState.compare_exchange_strong(nFree, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return false;
    if (m_nFavoured.load(std::memory_order_relaxed) != kNoFavour && !SettleFavour(nSelf, false)) {
      LeaveShared();
      return false;
    }
    m_nOwner.store(nSelf, std::memory_order_relaxed);
    m_nDepth = 1;
    return true;
  }
  // Only by the thread that holds it.
  void Leave() noexcept {
    if (--m_nDepth != 0) return;
    m_nOwner.store(0, std::memory_order_relaxed);
    if (m_bHeldFavoured) {
      m_bHeldFavoured = false;
      m_nFavouredInside.store(0, std::memory_order_release);
      // Ordered against an ender's barrier (see bEnterFavoured).
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (m_bFavourEnded.load(std::memory_order_relaxed)) WakeFavourWaiter();
      return;
    }
    LeaveShared();
  }

 private:
  enum : int32_t { kFree = 0, kHeld = 1, kWaitedFor = 2 };
  // m_nFavoured before the first entry, and after the favour ended or could
  // not be given (thread ids are pointers, never 1).
  static constexpr uintptr_t kNotYet = 0, kNoFavour = 1;
  // Unique among the live threads; never 0.
  static uintptr_t nThisThread() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    return nThreadIdSlow();
#endif
  }
  static uintptr_t nThreadIdSlow() noexcept;
  // The favoured thread's entry: marked inside, then the end of the favour
  // checked. Only compiler ordering here: a thread ending the favour sets
  // m_bFavourEnded and then runs a barrier on every CPU, so either this
  // thread sees the end or that one sees it inside.
  bool bEnterFavoured(uintptr_t nSelf) noexcept {
    m_nFavouredInside.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!m_bFavourEnded.load(std::memory_order_relaxed)) {
      m_bHeldFavoured = true;
      m_nOwner.store(nSelf, std::memory_order_relaxed);
      m_nDepth = 1;
      return true;
    }
    BackOffFavoured();
    return false;
  }
  void LeaveShared() noexcept {
    if (m_nState.exchange(kFree, std::memory_order_release) == kWaitedFor) WakeOne();
  }
  // With the shared lock held: gives the favour to the first thread, or
  // ends another thread's favour and waits until it is out (bWait false:
  // answers false at once if it is inside).
  bool SettleFavour(uintptr_t nSelf, bool bWait) noexcept;
  void BackOffFavoured() noexcept;
  void WakeFavourWaiter() noexcept;
  // nSeen: the state the failed swap met.
  void WaitForIt(int32_t nSeen) noexcept;
  void WakeOne() noexcept;

  std::atomic<int32_t> m_nState{kFree};
  uint32_t m_nDepth = 0;  // the owner's alone
  bool m_bHeldFavoured = false;  // the owner's alone
  std::atomic<uintptr_t> m_nOwner{0};
  std::atomic<uintptr_t> m_nFavoured{kNotYet};
  std::atomic<int32_t> m_nFavouredInside{0};  // futex word of a thread waiting to end the favour
  std::atomic<int32_t> m_bFavourEnded{0};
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
