// Block pool: each block is a header followed by items, each item preceded by a
// word that names its block while in use and links the free list while free.
// Blocks come from the module allocator, so tests can make them fail.
#include "foundation/BlockPool.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "platform/Memory.h"

namespace rurir {

struct CBlockPool::SBlock {
  int32_t nFree;
  unsigned char *pFreeHead;  // link word of the first free item
  SBlock *pNext;
  SBlock *pPrev;
  CBlockPool *pPool;
};

namespace {
constexpr size_t kLinkSize = sizeof(void *);
constexpr size_t kHeaderSize = (sizeof(void *) * 4 + 8 + 7) & ~size_t(7);

size_t nRound8(size_t n) { return (n + 7) & ~size_t(7); }

unsigned char *pReadWord(const unsigned char *p) {
  unsigned char *pValue;
  std::memcpy(&pValue, p, sizeof pValue);
  return pValue;
}
void WriteWord(unsigned char *p, const void *pValue) { std::memcpy(p, &pValue, sizeof pValue); }

// A free item's link word holds the next free link with its low bit set (links
// are 8-aligned), so that an item freed twice is told from one in use.
constexpr uintptr_t kFreeTag = 1;
unsigned char *pReadFreeLink(const unsigned char *p) {
  return reinterpret_cast<unsigned char *>(reinterpret_cast<uintptr_t>(pReadWord(p)) & ~kFreeTag);
}
void WriteFreeLink(unsigned char *p, const unsigned char *pNext) {
  WriteWord(p, reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(pNext) | kFreeTag));
}
}  // namespace

CBlockPool::CBlockPool(int32_t nItemsPerBlock, size_t nItemSize)
    : m_nItemsPerBlock(nItemsPerBlock < 1 ? 1 : nItemsPerBlock), m_nItemSize(nRound8(nItemSize ? nItemSize : 1)) {}

CBlockPool::~CBlockPool() { FreeAll(); }

int32_t CBlockPool::nItemsPerBlockFor(size_t nItemSize) {
  size_t n = 4096 / (nRound8(nItemSize ? nItemSize : 1) + kLinkSize);
  return n < 2 ? 2 : static_cast<int32_t>(n);
}

size_t CBlockPool::nStride() const { return kLinkSize + m_nItemSize; }

void CBlockPool::Unlink(SBlock *&pList, SBlock *pBlock) {
  if (pBlock->pPrev)
    pBlock->pPrev->pNext = pBlock->pNext;
  else
    pList = pBlock->pNext;
  if (pBlock->pNext) pBlock->pNext->pPrev = pBlock->pPrev;
  pBlock->pNext = pBlock->pPrev = nullptr;
}

void CBlockPool::PushFront(SBlock *&pList, SBlock *pBlock) {
  pBlock->pPrev = nullptr;
  pBlock->pNext = pList;
  if (pList) pList->pPrev = pBlock;
  pList = pBlock;
}

void *CBlockPool::pAlloc() {
  static_assert(sizeof(SBlock) <= kHeaderSize && alignof(SBlock) <= 8);
  if (!m_pPartialList) {
    const size_t nStrideBytes = nStride();
    void *pMemory = platform::MemAlloc(kHeaderSize + nStrideBytes * static_cast<size_t>(m_nItemsPerBlock));
    if (!pMemory) return nullptr;
    SBlock *pBlock = new (pMemory) SBlock{m_nItemsPerBlock, nullptr, nullptr, nullptr, this};
    unsigned char *pItems = static_cast<unsigned char *>(pMemory) + kHeaderSize;
    // Free list in address order, so the first items handed out sit together.
    for (int32_t i = m_nItemsPerBlock - 1; i >= 0; --i) {
      unsigned char *pLink = pItems + nStrideBytes * static_cast<size_t>(i);
      WriteFreeLink(pLink, pBlock->pFreeHead);
      pBlock->pFreeHead = pLink;
    }
    PushFront(m_pPartialList, pBlock);
    ++m_nBlockCount;
  }
  SBlock *pBlock = m_pPartialList;
  unsigned char *pLink = pBlock->pFreeHead;
  pBlock->pFreeHead = pReadFreeLink(pLink);
  WriteWord(pLink, pBlock);
  if (--pBlock->nFree == 0) {
    Unlink(m_pPartialList, pBlock);
    PushFront(m_pFullList, pBlock);
  }
  ++m_nItemsInUse;
  return pLink + kLinkSize;
}

void CBlockPool::Free(void *pItem) {
  if (!pItem) return;
  unsigned char *pLink = static_cast<unsigned char *>(pItem) - kLinkSize;
  unsigned char *pWord = pReadWord(pLink);
  if (!pWord || (reinterpret_cast<uintptr_t>(pWord) & kFreeTag)) return;  // already free
  SBlock *pBlock = reinterpret_cast<SBlock *>(pWord);
  if (pBlock->pPool != this) return;  // not one of ours: leave it alone
  const bool bWasFull = pBlock->nFree == 0;
  WriteFreeLink(pLink, pBlock->pFreeHead);
  pBlock->pFreeHead = pLink;
  ++pBlock->nFree;
  --m_nItemsInUse;
  if (bWasFull) {
    Unlink(m_pFullList, pBlock);
    PushFront(m_pPartialList, pBlock);
  }
  if (pBlock->nFree == m_nItemsPerBlock && (pBlock->pPrev || pBlock->pNext)) {
    Unlink(m_pPartialList, pBlock);
    platform::MemFree(pBlock);
    --m_nBlockCount;
  }
}

void CBlockPool::FreeAll() {
  for (SBlock **ppList : {&m_pPartialList, &m_pFullList}) {
    SBlock *pBlock = *ppList;
    while (pBlock) {
      SBlock *pNext = pBlock->pNext;
      platform::MemFree(pBlock);
      pBlock = pNext;
    }
    *ppList = nullptr;
  }
  m_nBlockCount = 0;
  m_nItemsInUse = 0;
}

}  // namespace rurir
