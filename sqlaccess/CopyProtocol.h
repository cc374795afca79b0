// The copy protocol's common steps for the record classes: a clone made,
// copied and deleted again (its pair out of the map) when the copy fails or
// throws; a part taken through the map or cloned; exact name comparison.
#pragma once
#include <new>
#include <type_traits>

#include "foundation/CloneMap.h"

namespace rurir {

// pCopy (fresh, count 0) filled by copy(); copy answers bool or nothing (and
// throws on failure). On failure onFailure() runs first, then the pair
// source -> copy leaves the map and the copy is deleted: null.
template <class T, class Copy, class OnFailure>
T *pFinishClone(T *pCopy, void *pCloneMap, const void *pSource, Copy &&copy, OnFailure &&onFailure) {
  if (!pCopy) return nullptr;
  bool bDone = false;
  try {
    if constexpr (std::is_void_v<decltype(copy())>) {
      copy();
      bDone = true;
    } else {
      bDone = copy();
    }
  } catch (...) {
    bDone = false;
  }
  if (bDone) return pCopy;
  onFailure();
  ForgetClonePair(pCloneMap, pSource, pCopy);
  delete pCopy;
  return nullptr;
}

template <class T, class Copy>
T *pFinishClone(T *pCopy, void *pCloneMap, const void *pSource, Copy &&copy) {
  return pFinishClone(pCopy, pCloneMap, pSource, copy, [] {});
}

// The map's copy of the part, else clone(part); throws when none can be had.
template <class T, class Clone>
T *pTakeThroughMap(void *pCloneMap, T *pSource, Clone &&clone) {
  if (!pSource) return nullptr;
  if (void *pKnown = pFindClone(pCloneMap, pSource)) return static_cast<T *>(pKnown);
  T *pCopy = clone(pSource);
  if (!pCopy) throw std::bad_alloc();
  return pCopy;
}

// Exact comparison; null counts as empty.
inline bool bSameText(const char16_t *a, const char16_t *b) {
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace rurir
