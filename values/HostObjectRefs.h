// Reference operations of the host object kinds that values and the query
// description hold: the counted kind (a 32-bit count right after the table,
// interlocked add, operation 2 releases) and the interface kind (operation 1
// adds, operation 2 releases), with the RefPtr traits built on them.
#pragma once
#include <atomic>
#include <cstdint>

#include "abi/Values.h"

namespace rurir {

struct CountedRefs {
  static void AddRef(void *p) {
    auto *pCount = reinterpret_cast<uint32_t *>(static_cast<char *>(p) + abi::kHostCountedObjectCountOffset);
    std::atomic_ref<uint32_t>(*pCount).fetch_add(1);
  }
  static void Release(void *p) { static_cast<abi::IHostCountedObject *>(p)->Release(); }
};
struct InterfaceRefs {
  static void AddRef(void *p) { static_cast<abi::IHostInterfaceObject *>(p)->AddRef(); }
  static void Release(void *p) { static_cast<abi::IHostInterfaceObject *>(p)->Release(); }
};

// RefPtr traits for a host table T of either kind.
template <class T>
struct CountedRefTraits {
  static void AddRef(T *p) { CountedRefs::AddRef(static_cast<abi::IHostCountedObject *>(p)); }
  static void Release(T *p) { CountedRefs::Release(static_cast<abi::IHostCountedObject *>(p)); }
};
template <class T>
struct InterfaceRefTraits {
  static void AddRef(T *p) { InterfaceRefs::AddRef(static_cast<abi::IHostInterfaceObject *>(p)); }
  static void Release(T *p) { InterfaceRefs::Release(static_cast<abi::IHostInterfaceObject *>(p)); }
};

}  // namespace rurir
