// The clone map's three operations over the module's pointer-keyed hash map.
// Not the copy operations (each class has its own).
#include "foundation/CloneMap.h"

#include <cstdint>

namespace rurir {

void RecordClonePair(void *pCloneMap, const void *pSource, void *pCopy) {
  auto *pMap = static_cast<CHashMap *>(pCloneMap);
  if (pMap == nullptr || pMap->bFind(uintptr_t(pSource), nullptr, nullptr)) return;
  if (!pMap->bInsert(uintptr_t(pSource), uintptr_t(pCopy))) throw std::bad_alloc();
}

void ForgetClonePair(void *pCloneMap, const void *pSource, void *pCopy) {
  auto *pMap = static_cast<CHashMap *>(pCloneMap);
  uintptr_t nValue = 0;
  if (pMap == nullptr || !pMap->bFind(uintptr_t(pSource), &nValue, nullptr)) return;
  if (nValue == uintptr_t(pCopy)) pMap->bRemove(uintptr_t(pSource), nullptr, nullptr);
}

void *pFindClone(void *pCloneMap, const void *pSource) {
  auto *pMap = static_cast<CHashMap *>(pCloneMap);
  uintptr_t nValue = 0;
  if (pMap == nullptr || !pMap->bFind(uintptr_t(pSource), &nValue, nullptr)) return nullptr;
  return reinterpret_cast<void *>(nValue);
}

}  // namespace rurir
