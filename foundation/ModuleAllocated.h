// Blocks and objects from the module's own allocator (platform/Memory), so
// that allocation-failure tests reach them: a unique owner of a raw block,
// and a mixin giving a class the allocator's operator new/delete set.
#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/Memory.h"

namespace rurir {

struct MemFreeDeleter {
  void operator()(void *p) const noexcept { platform::MemFree(p); }
};

// A block from platform::MemAlloc, freed on every path.
template <class T = void>
using MemBlockPtr = std::unique_ptr<T, MemFreeDeleter>;

// Null on failure, like MemAlloc.
template <class T>
MemBlockPtr<T> pAllocBlock(size_t nCount) {
  if (nCount > static_cast<size_t>(-1) / sizeof(T)) return MemBlockPtr<T>();
  return MemBlockPtr<T>(static_cast<T *>(platform::MemAlloc(nCount * sizeof(T))));
}

// Derive from this to allocate instances from the module allocator: plain new
// throws std::bad_alloc on failure, new (std::nothrow) answers null. Empty, so
// as a second base it leaves a host table first in the object.
class CModuleAllocated {
 public:
  static void *operator new(size_t nBytes) {
    void *p = platform::MemAlloc(nBytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void *operator new(size_t nBytes, const std::nothrow_t &) noexcept { return platform::MemAlloc(nBytes); }
  static void operator delete(void *p) noexcept { platform::MemFree(p); }
  static void operator delete(void *p, const std::nothrow_t &) noexcept { platform::MemFree(p); }
};
static_assert(std::is_empty_v<CModuleAllocated>);

}  // namespace rurir
