// One owner per counted object: an intrusive counted pointer (add-reference
// on copy, release on reset) with a traits hook, so module objects and host
// objects released through a slot of their table are held the same way.
// Not an allocator and not thread-shared state: the count is the object's.
#pragma once
#include <cstddef>
#include <utility>

namespace rurir {

// Default traits: the object's own AddRef() and nRelease().
template <class T>
struct RefPtrTraits {
  static void AddRef(T *p) { p->AddRef(); }
  static void Release(T *p) { p->nRelease(); }
};

// Host objects that are released through their table's slots: the abi/
// header of such a table specialises RefPtrTraits for it (or passes
// HostRefTraits<T> where the slots are named AddRef and nRelease).
template <class T>
using HostRefTraits = RefPtrTraits<T>;

template <class T, class Traits = RefPtrTraits<T>>
class RefPtr {
 public:
  RefPtr() noexcept = default;
  RefPtr(std::nullptr_t) noexcept {}
  // Takes a new reference to p.
  explicit RefPtr(T *p) noexcept : m_p(p) {
    if (m_p) Traits::AddRef(m_p);
  }
  RefPtr(const RefPtr &other) noexcept : RefPtr(other.m_p) {}
  RefPtr(RefPtr &&other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ~RefPtr() { reset(); }

  RefPtr &operator=(RefPtr other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }

  // Adopts a reference the caller already holds (no add-reference).
  static RefPtr Adopt(T *p) noexcept {
    RefPtr r;
    r.m_p = p;
    return r;
  }
  // Hands the held reference to the caller (no release).
  [[nodiscard]] T *release() noexcept { return std::exchange(m_p, nullptr); }

  // The new reference is taken before the old one is dropped, so resetting to
  // the object already held never frees it.
  void reset(T *p = nullptr) noexcept {
    if (p) Traits::AddRef(p);
    T *pOld = std::exchange(m_p, p);
    if (pOld) Traits::Release(pOld);
  }

  T *get() const noexcept { return m_p; }
  T *operator->() const noexcept { return m_p; }
  T &operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  friend bool operator==(const RefPtr &a, const RefPtr &b) noexcept { return a.m_p == b.m_p; }
  friend bool operator==(const RefPtr &a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

 private:
  T *m_p = nullptr;
};

}  // namespace rurir
