// Growth, insertion and removal of the byte-copied arrays, and the release
// rules of the counted-pointer levels. Blocks only from platform/Memory.
#include "foundation/DynArray.h"

#include <cassert>
#include <climits>
#include <cstring>

#include "platform/Memory.h"

namespace rurir {

CDynArray::CDynArray(int nElementSize, int nGrowStep)
    : m_nElementSize(nElementSize), m_nGrowStep(nGrowStep) {}

CDynArray::~CDynArray() {
  platform::MemFree(m_pData);
  m_pData = nullptr;
  m_nCount = 0;
  m_nCapacity = 0;
}

void *CDynArray::pGrow() {
  int nStep = m_nGrowStep;
  if (nStep == 1 && m_nCapacity > 100 && m_nElementSize <= 256) nStep = 20;
  if (nStep < 1) nStep = 1;  // a zero step would never make room
  if (m_nElementSize <= 0) return nullptr;
  size_t nNewCapacity = static_cast<size_t>(m_nCapacity) + static_cast<size_t>(nStep);
  if (nNewCapacity > static_cast<size_t>(INT_MAX)) return nullptr;
  if (nNewCapacity > SIZE_MAX / static_cast<size_t>(m_nElementSize)) return nullptr;
  void *pNew = platform::MemRealloc(m_pData, nNewCapacity * static_cast<size_t>(m_nElementSize));
  if (!pNew) return nullptr;  // the old block and its elements stay
  m_pData = pNew;
  m_nCapacity = static_cast<int>(nNewCapacity);
  return pNew;
}

bool CDynArray::bEnsureRoom(const void *&pElement) {
  if (m_nCount < m_nCapacity) return true;
  // An element taken from this very array must survive the block moving.
  const char *pBegin = static_cast<const char *>(m_pData);
  const char *p = static_cast<const char *>(pElement);
  bool bInside = pBegin && p >= pBegin &&
                 p < pBegin + static_cast<size_t>(m_nCount) * m_nElementSize;
  size_t nOffset = bInside ? static_cast<size_t>(p - pBegin) : 0;
  if (!pGrow()) return false;
  if (bInside) pElement = static_cast<const char *>(m_pData) + nOffset;
  return true;
}

bool CDynArray::bAppendGrowing(const void *pElement) {
  if (!bEnsureRoom(pElement) || !m_pData) return false;
  CopyElement(pGetAt(m_nCount), pElement);
  ++m_nCount;
  return true;
}

bool CDynArray::InsertAt(const void *pElement, int nIndex) {
  if (nIndex < 0 || nIndex > m_nCount) return false;
  if (!bEnsureRoom(pElement) || !m_pData) return false;
  char *pSlot = static_cast<char *>(pGetAt(nIndex));
  size_t nTail = static_cast<size_t>(m_nCount - nIndex) * m_nElementSize;
  const char *pSource = static_cast<const char *>(pElement);
  // The move shifts an element of our own that lies behind the slot.
  if (pSource >= pSlot && pSource < pSlot + nTail) pSource += m_nElementSize;
  std::memmove(pSlot + m_nElementSize, pSlot, nTail);
  CopyElement(pSlot, pSource);
  ++m_nCount;
  return true;
}

void CDynArray::SetAt(const void *pElement, int nIndex) {
  assert(nIndex >= 0 && nIndex < m_nCount);
  if (nIndex < 0 || nIndex >= m_nCount) return;  // a caller's fault: never write outside
  CopyElement(pGetAt(nIndex), pElement);
}

int CDynArray::nRemoveAt(int nIndex) {
  assert(nIndex >= 0 && nIndex < m_nCount);
  if (nIndex < 0 || nIndex >= m_nCount) return m_nCount;
  char *pSlot = static_cast<char *>(pGetAt(nIndex));
  size_t nTail = static_cast<size_t>(m_nCount - nIndex - 1) * m_nElementSize;
  std::memmove(pSlot, pSlot + m_nElementSize, nTail);
  return --m_nCount;
}

int CDynArray::DropTail(int n) {
  if (n < 0) n = 0;
  if (n > m_nCount) n = m_nCount;
  m_nCount -= n;
  return n;
}

int CDynArray::nCompact() {
  if (m_nCount == 0) {
    platform::MemFree(m_pData);
    m_pData = nullptr;
    m_nCapacity = 0;
    return 0;
  }
  if (m_nCapacity == m_nCount) return m_nCount;
  void *pNew = platform::MemRealloc(m_pData, static_cast<size_t>(m_nCount) * m_nElementSize);
  if (!pNew) return m_nCount;  // the larger block still holds everything
  m_pData = pNew;
  m_nCapacity = m_nCount;
  return m_nCount;
}

bool CDynArray::InitFill(const void *pElement, int n) {
  void *pNew = nullptr;
  if (n > 0 && m_nElementSize > 0) {
    if (static_cast<size_t>(n) > SIZE_MAX / static_cast<size_t>(m_nElementSize)) {
      pNew = nullptr;
    } else {
      pNew = platform::MemAlloc(static_cast<size_t>(n) * m_nElementSize);
    }
    if (pNew) {
      // Filled before the old block goes: the element may live in it.
      for (int i = 0; i < n; ++i)
        std::memcpy(static_cast<char *>(pNew) + static_cast<size_t>(i) * m_nElementSize,
                    pElement, m_nElementSize);
    }
  }
  platform::MemFree(m_pData);
  m_pData = pNew;
  bool bDone = pNew != nullptr || n <= 0;
  m_nCount = m_nCapacity = pNew ? n : 0;
  return bDone;
}

bool CDynArray::InitFillForward(const void *pElement, int n) { return InitFill(pElement, n); }

CRefPtrArray::~CRefPtrArray() { nReleaseAll(); }

bool CRefPtrArray::AppendAddRef(CRefObject *p) {
  if (!AppendPtr(p)) return false;
  if (p) p->AddRef();
  return true;
}

int CRefPtrArray::nReleaseAll() {
  while (m_nCount > 0) {
    // Removed before the release, so that a destructor it runs sees the
    // array without the element.
    CRefObject *p = pPtrAt(m_nCount - 1);
    --m_nCount;
    CRefObject::Release(p);
  }
  return m_nCount;
}

// ---------------------------------------------------------------------------
// CItemDescArray

CItemDescArray::~CItemDescArray() { nReleaseAll(); }

bool CItemDescArray::AppendAddRef(abi::IHostColumnDesc *p) {
  if (!Append(&p)) return false;
  if (p) p->AddRef();
  return true;
}

bool CItemDescArray::InsertAddRefAt(abi::IHostColumnDesc *p, int nIndex) {
  if (!InsertAt(&p, nIndex)) return false;
  if (p) p->AddRef();
  return true;
}

void CItemDescArray::RemoveReleaseAt(int nIndex) {
  if (nIndex < 0 || nIndex >= m_nCount) return;
  abi::IHostColumnDesc *p = pPtrAt(nIndex);
  nRemoveAt(nIndex);
  if (p) p->nRelease();
}

int CItemDescArray::nFind(const abi::IHostColumnDesc *p) const {
  for (int i = 0; i < m_nCount; ++i) {
    if (pPtrAt(i) == p) return i;
  }
  return -1;
}

int CItemDescArray::nReleaseAll() {
  while (m_nCount > 0) {
    // Removed before the release, as in CRefPtrArray::nReleaseAll.
    abi::IHostColumnDesc *p = pPtrAt(m_nCount - 1);
    --m_nCount;
    if (p) p->nRelease();
  }
  return m_nCount;
}

bool CItemDescArray::CopyFrom(const CItemDescArray &other) {
  if (&other == this) return true;
  nReleaseAll();
  // Stops at the first element that cannot be stored, so the order holds.
  for (int i = 0; i < other.nGetCount(); ++i) {
    if (!AppendAddRef(other.pPtrAt(i))) return false;
  }
  return true;
}

}  // namespace rurir
