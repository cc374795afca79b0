// Counting rules of the two lifetime roots: plain count with hold count, and
// interlocked count. No locking here: callers hold the module lock.
#include "foundation/RefCount.h"

namespace rurir {

int CRefObject::nReleaseLast() {
  if (m_nRefCount == 0) return 0;
  int nNew = --m_nRefCount;
  if (nNew == 0 && m_nHoldCount == 0) delete this;
  return nNew;
}

int CRefObject::nDropHold() {
  if (m_nHoldCount == 0) return 0;
  int nNew = --m_nHoldCount;
  if (nNew == 0 && m_nRefCount == 0) delete this;
  return nNew;
}

int32_t CKVUnknown::nRelease() {
  int32_t nNew = m_nKVRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (nNew == 0) delete this;
  return nNew;
}

void ReleaseHeldObject(CKVUnknown *pHeld) {
  if (pHeld) pHeld->nRelease();
}

}  // namespace rurir
