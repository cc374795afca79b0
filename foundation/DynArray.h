// Growable arrays of fixed-size elements copied byte for byte (no element
// constructors or destructors run), and the typed levels that hold pointers,
// among them the counted-pointer arrays that release their elements.
// Not thread-safe: used under the module lock like the counts it holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "abi/DescriptionAbi.h"
#include "foundation/RefCount.h"

namespace rurir {

class CDynArray {
 public:
  CDynArray(int nElementSize, int nGrowStep);
  CDynArray(const CDynArray &) = delete;
  CDynArray &operator=(const CDynArray &) = delete;

  // Virtual slots in this order; subclasses append theirs behind.
  // Grows the capacity by one step; answers the new block, or null when the
  // growth fails (the old block, its elements and the capacity then stay).
  virtual void *pGrow();
  virtual ~CDynArray();
  // Makes the array n copies of *pElement (count = capacity = n). Any old
  // block is dropped. Answers false, leaving the array empty without
  // storage, when the block cannot be allocated.
  virtual bool InitFill(const void *pElement, int n);
  // Shrinks the block to exactly the count (frees it at count 0); when the
  // resize fails the block and capacity stay. Answers the count.
  virtual int nCompact();
  // The same as InitFill (a forwarding slot of its own).
  virtual bool InitFillForward(const void *pElement, int n);

  // Answers whether the element was stored (false only when growth failed).
  // Inline while there is room: the slow path grows the block.
  bool Append(const void *pElement) {
    const int nCount = m_nCount;
    if (nCount >= m_nCapacity || !m_pData) return bAppendGrowing(pElement);
    // The count is raised before the copy, which may alias anything and would
    // make the count be read again.
    m_nCount = nCount + 1;
    CopyElement(pGetAt(nCount), pElement);
    return true;
  }
  // nIndex from 0 to the count; answers whether the element was stored. After
  // a failed growth (or a bad index) nothing changes.
  bool InsertAt(const void *pElement, int nIndex);
  // nIndex within the array (asserted; outside it nothing changes).
  void SetAt(const void *pElement, int nIndex);
  // nIndex within the array (asserted; outside it nothing changes). Answers
  // the new count.
  int nRemoveAt(int nIndex);
  // Count - n (never below 0); frees nothing. Answers the number dropped.
  int DropTail(int n);

  int nGetCount() const { return m_nCount; }
  int nGetCapacity() const { return m_nCapacity; }
  int nGetElementSize() const { return m_nElementSize; }
  int nGetGrowStep() const { return m_nGrowStep; }
  void *pGetData() const { return m_pData; }
  void *pGetAt(int nIndex) const {
    return static_cast<char *>(m_pData) + static_cast<size_t>(nIndex) * m_nElementSize;
  }

 protected:
  // Makes room for one more element; false when growth failed.
  bool bEnsureRoom(const void *&pElement);
  bool bAppendGrowing(const void *pElement);
  // One element; the usual sizes (an int, a pointer) as single moves, not a
  // library call per element. Inlined where the element is a known object, the
  // compiler sees the branches of the other sizes too and warns of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  void CopyElement(void *pTarget, const void *pSource) const {
    switch (m_nElementSize) {
      case 4: std::memmove(pTarget, pSource, 4); break;
      case 8: std::memmove(pTarget, pSource, 8); break;
      default: std::memmove(pTarget, pSource, static_cast<size_t>(m_nElementSize)); break;
    }
  }
#pragma GCC diagnostic pop

  int m_nElementSize;
  int m_nCount = 0;
  int m_nCapacity = 0;
  int m_nGrowStep;
  void *m_pData = nullptr;
};

// One pointer per element; frees only its storage.
class CTypedArray : public CDynArray {
 public:
  explicit CTypedArray(int nGrowStep) : CDynArray(sizeof(void *), nGrowStep) {}

  bool AppendPtr(void *p) { return Append(&p); }
  bool InsertPtrAt(void *p, int nIndex) { return InsertAt(&p, nIndex); }
  void SetPtrAt(void *p, int nIndex) { SetAt(&p, nIndex); }
  void *pPtrAt(int nIndex) const { return static_cast<void **>(m_pData)[nIndex]; }
};

// Pointers to counted objects; every element is one reference held by the
// array, released when the array goes away.
class CRefPtrArray : public CDynArray {
 public:
  explicit CRefPtrArray(int nGrowStep) : CDynArray(sizeof(CRefObject *), nGrowStep) {}
  ~CRefPtrArray() override;

  // Takes over the caller's reference; answers false (the reference stays the
  // caller's) when it could not be stored.
  bool AppendPtr(CRefObject *p) { return Append(&p); }
  bool InsertPtrAt(CRefObject *p, int nIndex) { return InsertAt(&p, nIndex); }
  // Adds a reference only once the element is stored.
  bool AppendAddRef(CRefObject *p);
  CRefObject *pPtrAt(int nIndex) const { return static_cast<CRefObject **>(m_pData)[nIndex]; }

  // Releases and removes every element, from the last to the first.
  // Answers the new count (0).
  int nReleaseAll();
};

// A counted-pointer array that is itself shared through an interlocked count
// (starts at 0); the last release deletes the whole object.
class CSharedRefPtrArray : public CRefPtrArray, public CKVUnknown {
 public:
  explicit CSharedRefPtrArray(int nGrowStep) : CRefPtrArray(nGrowStep) {}
  using CKVUnknown::AddRef;
  using CKVUnknown::nRelease;
};

// The counted-pointer array for one element class (statement text, row cache).
template <class T>
class CRefPtrList : public CRefPtrArray {
 public:
  explicit CRefPtrList(int nGrowStep) : CRefPtrArray(nGrowStep) {}
  bool AppendPtr(T *p) { return CRefPtrArray::AppendPtr(p); }
  bool InsertPtrAt(T *p, int nIndex) { return CRefPtrArray::InsertPtrAt(p, nIndex); }
  bool AppendAddRef(T *p) { return CRefPtrArray::AppendAddRef(p); }
  T *pPtrAt(int nIndex) const { return static_cast<T *>(CRefPtrArray::pPtrAt(nIndex)); }
};

template <class T>
class CSharedRefPtrList : public CRefPtrList<T>, public CKVUnknown {
 public:
  explicit CSharedRefPtrList(int nGrowStep) : CRefPtrList<T>(nGrowStep) {}
  using CKVUnknown::AddRef;
  using CKVUnknown::nRelease;
};

// A shared array of column descriptions (host-visible tables), each element
// one interface reference taken and dropped through the table's own AddRef
// and nRelease. Shared through an interlocked count that starts at 0.
class CItemDescArray : public CDynArray, public CKVUnknown {
 public:
  explicit CItemDescArray(int nGrowStep) : CDynArray(sizeof(abi::IHostColumnDesc *), nGrowStep) {}
  // Releases the elements from the last to the first.
  ~CItemDescArray() override;

  using CKVUnknown::AddRef;
  using CKVUnknown::nRelease;

  // A reference is added only once the element is stored.
  bool AppendAddRef(abi::IHostColumnDesc *p);
  bool InsertAddRefAt(abi::IHostColumnDesc *p, int nIndex);
  // Removes the element and drops its reference.
  void RemoveReleaseAt(int nIndex);
  abi::IHostColumnDesc *pPtrAt(int nIndex) const { return static_cast<abi::IHostColumnDesc **>(m_pData)[nIndex]; }
  // Index of the element, or -1.
  int nFind(const abi::IHostColumnDesc *p) const;
  // Releases and removes every element, from the last to the first (0).
  int nReleaseAll();
  // Releases the own elements, then appends each of the other's with a
  // reference; answers whether every one was stored.
  bool CopyFrom(const CItemDescArray &other);
};

}  // namespace rurir
