// Lifetime roots of the module's objects: CRefObject (plain count plus a hold
// count, used under the module lock) and CKVUnknown (interlocked count).
// Not host-facing: the host-visible frames live in abi/.
#pragma once
#include <atomic>
#include <cstdint>

namespace rurir {

// Created with count 0; each holder adds a reference and releases it. The last
// release destroys the object unless an owner still holds it.
class CRefObject {
 public:
  CRefObject() = default;
  CRefObject(const CRefObject &) = delete;
  CRefObject &operator=(const CRefObject &) = delete;

  // Slot 0 (with its complete-object twin): deleting destructor.
  virtual ~CRefObject() = default;
  // Slot 1: answers 0 in every class (final, so no subclass can change it).
  virtual intptr_t nQuery(int nWhat) final { return 0; }

  // Null-safe; count + 1; answers the object.
  template <class T>
  static T *pAddRef(T *pObject) {
    if (pObject) static_cast<CRefObject *>(pObject)->AddRef();
    return pObject;
  }
  void AddRef() { ++m_nRefCount; }

  // At count 0 nothing happens (answers 0). Otherwise count - 1; at 0 with
  // no hold the object destroys itself. Answers the new count.
  int nRelease() {
    // Only the last reference has anything to decide.
    if (m_nRefCount > 1) return --m_nRefCount;
    return nReleaseLast();
  }
  static void Release(CRefObject *pObject) {
    if (pObject) pObject->nRelease();
  }
  static int nReleaseSafe(CRefObject *pObject) { return pObject ? pObject->nRelease() : 0; }

  // The hold count of an owner that keeps the object alive beside the count.
  void AddHold() { ++m_nHoldCount; }
  // Hold - 1; when it reaches 0 while the count is 0 the object is destroyed.
  // Answers the new hold count.
  int nDropHold();

  int nGetRefCount() const { return m_nRefCount; }
  int nGetHoldCount() const { return m_nHoldCount; }

 private:
  int nReleaseLast();

 protected:
  int m_nRefCount = 0;
  int m_nHoldCount = 0;
};

// Interlocked count; starts at 0. At 0 after a release the object deletes
// itself.
class CKVUnknown {
 public:
  CKVUnknown() = default;
  CKVUnknown(const CKVUnknown &) = delete;
  CKVUnknown &operator=(const CKVUnknown &) = delete;

  // Slot 0: deleting destructor; slot 1: the release.
  virtual ~CKVUnknown() = default;
  virtual int32_t nRelease();

  void AddRef() { m_nKVRefCount.fetch_add(1, std::memory_order_relaxed); }
  // The add-reference that also tells the new count (one interlocked step).
  int32_t nAddRefKV() { return m_nKVRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t nGetKVRefCount() const { return m_nKVRefCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> m_nKVRefCount{0};
};

// What a holder of one CKVUnknown pointer does when it goes away: release the
// object when set.
void ReleaseHeldObject(CKVUnknown *pHeld);

}  // namespace rurir
