// Fixed-size items carved out of blocks of about 4096 bytes, for the B+-tree's
// nodes and value lists. Not a general allocator: one pool, one item size, no
// locking (each pool belongs to one tree).
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/ModuleAllocated.h"

namespace rurir {

// Pool objects themselves come from the module allocator too.
class CBlockPool : public CModuleAllocated {
public:
  // Items are handed out with at least 8-byte alignment; their size is rounded
  // up to 8 so that every item of a block stays aligned.
  CBlockPool(int32_t nItemsPerBlock, size_t nItemSize);
  ~CBlockPool();
  CBlockPool(const CBlockPool &) = delete;
  CBlockPool &operator=(const CBlockPool &) = delete;

  // max(2, 4096 / (item size + link word)): the items a block of about 4 KB holds.
  static int32_t nItemsPerBlockFor(size_t nItemSize);

  // Null when a new block is needed and cannot be allocated.
  void *pAlloc();
  // The item goes back to its block; a wholly free block is released unless it
  // is the only partial block left. Null, an item already free and an item of
  // another pool are ignored.
  void Free(void *pItem);
  // Releases every block, the full ones too; the pool can be used again.
  void FreeAll();

  int32_t nGetItemsPerBlock() const { return m_nItemsPerBlock; }
  int32_t nGetBlockCount() const { return m_nBlockCount; }
  int32_t nGetItemsInUse() const { return m_nItemsInUse; }
  size_t nGetItemSize() const { return m_nItemSize; }

private:
  struct SBlock;
  static void Unlink(SBlock *&pList, SBlock *pBlock);
  static void PushFront(SBlock *&pList, SBlock *pBlock);
  size_t nStride() const;

  int32_t m_nItemsPerBlock;
  SBlock *m_pFullList = nullptr;
  SBlock *m_pPartialList = nullptr;
  int32_t m_nBlockCount = 0;
  int32_t m_nItemsInUse = 0;
  size_t m_nItemSize;
};

}  // namespace rurir
