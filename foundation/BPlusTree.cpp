// B+-tree over raw node bytes taken from block pools: keys, data slots, child
// and leaf links are read and written with memcpy (keys of any size sit at any
// offset). Not a general container: fixed-size keys and values only.
#include "foundation/BPlusTree.h"

#include <cstring>
#include <new>

#include "foundation/ModuleAllocated.h"
#include "platform/Memory.h"

namespace rurir {

namespace {
// The first four bytes of a node hold one of these kinds. A leaf keeps kKindLeaf even while it is
// the root; kKindRoot marks an inner node at the top, so whenever the top changes, the kinds of
// the nodes concerned have to be rewritten.
constexpr int32_t kKindInner = 1;
constexpr int32_t kKindLeaf = 2;
constexpr int32_t kKindRoot = 3;
// Size of the path arrays. Inner nodes have at least two children and counts stay within int32_t,
// so a tree has at most 30 inner levels: 31 would need 2^31 leaves with a value in each.
constexpr int32_t kMaxDepth = 64;
constexpr int32_t kMaxOrder = 1 << 15;
constexpr size_t kMaxItemBytes = size_t(1) << 16;
constexpr int32_t kNestedClass = 6;
// Value-list classes (the picture in BPlusTree.h): values each class holds,
// and the count at or below which a removal moves a list one class down.
constexpr int32_t kCapacity[6] = {2, 4, 8, 16, 32, 64};
// For the array classes the limit is compared with the count before the removal: a class 3 list of
// 6 values drops to 5 and moves to class 2, which holds 8. For the nested class it is compared
// with the count after it: 55 is the first count below 56. Since a nested tree starts at 65
// values, adding and removing around one size does not convert back and forth.
constexpr int32_t kShrinkAt[7] = {0, 1, 2, 6, 9, 18, 56};
// Values start right behind the 4-byte list header and are reached by memcpy and memcmp, so they
// need no alignment. A nested tree is a real object and starts at offset 8 instead.
constexpr size_t kListValuesAt = 4;
constexpr size_t kNestedAt = 8;

// Keys, slots and list bits follow this header in the same pool item. nKeys counts slots and
// nValues counts values, lists included, so nValues is the larger one as soon as a key has several
// values. pPrev and pNext chain the leaves in key order; nPad keeps the pointers aligned.
struct SLeafHeader {
  int32_t nKind;
  int32_t nPad;
  unsigned char *pPrev;
  unsigned char *pNext;
  int32_t nKeys;
  int32_t nValues;
};
// A node with nKeys keys has nKeys + 1 children. nValues is the total of the whole subtree; ranks
// are computed from it, so every change below has to be carried into it.
struct SInnerHeader {
  int32_t nKind;
  int32_t nKeys;
  int32_t nValues;
  int32_t nPad;
};
// Head of a pool item that a slot points to when its key has more than one value. nClass names the
// pool the item came from and is needed to give it back.
struct CBTreeValueList {
  int16_t nCount;  // -1: a nested tree follows
  int16_t nClass;
};
// The nested tree is built at offset 8 of an 8-aligned item, so its alignment may not exceed 8,
// and the header must not reach into the first value.
static_assert(alignof(CBTree) <= kNestedAt && sizeof(CBTreeValueList) <= kListValuesAt);

// Pool items are 8-aligned and start with one of the headers above.
SLeafHeader *Leaf(unsigned char *p) { return reinterpret_cast<SLeafHeader *>(p); }
const SLeafHeader *Leaf(const unsigned char *p) { return reinterpret_cast<const SLeafHeader *>(p); }
SInnerHeader *Inner(unsigned char *p) { return reinterpret_cast<SInnerHeader *>(p); }
const SInnerHeader *Inner(const unsigned char *p) { return reinterpret_cast<const SInnerHeader *>(p); }
CBTreeValueList *List(unsigned char *p) { return reinterpret_cast<CBTreeValueList *>(p); }

// Every node starts with its kind; read it as bytes, since the two header
// types may not be used for one another.
int32_t nKindOf(const unsigned char *p) {
  int32_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}
bool bIsLeafNode(const unsigned char *p) { return nKindOf(p) == kKindLeaf; }
int32_t nKeysOf(const unsigned char *p) { return bIsLeafNode(p) ? Leaf(p)->nKeys : Inner(p)->nKeys; }

// Child pointers sit behind the key array and may be unaligned: with 3-byte keys and an order of 5
// they start at 16 + 15 = 31. Hence memcpy and no direct load.
unsigned char *pReadPtr(const unsigned char *p) {
  unsigned char *pValue;
  std::memcpy(&pValue, p, sizeof pValue);
  return pValue;
}
void WritePtr(unsigned char *p, const void *pValue) { std::memcpy(p, &pValue, sizeof pValue); }
uint32_t nReadWord(const unsigned char *p) {
  uint32_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}
void WriteWord(unsigned char *p, uint32_t n) { std::memcpy(p, &n, sizeof n); }

// Data is ordered by its raw bytes, whatever it means: a little-endian integer 256 sorts before 1.
// The value lists search with memcmp as well, and the two orders must stay the same because a full
// list is bulk loaded into a nested tree as it stands.
int DataCompare(const void *pA, const void *pB, size_t n) { return std::memcmp(pA, pB, n); }

// Answers null without memory for the pool object, which the callers check.
std::unique_ptr<CBlockPool> pMakePool(size_t nItemSize) {
  return std::unique_ptr<CBlockPool>(new (std::nothrow)
                                         CBlockPool(CBlockPool::nItemsPerBlockFor(nItemSize), nItemSize));
}
}  // namespace

// New nodes a split cascade needs, taken before anything changes so that an
// insert either completes or leaves the tree as it was.
struct CBTree::SReserve {
  unsigned char *pLeaf = nullptr;
  // One entry for each level that can split and one for a new root above them.
  unsigned char *apInner[kMaxDepth + 1] = {};
  int32_t nInner = 0;
  // Hands out the node reserved last. Nodes are reserved as kKindInner, so the kind is set here
  // for the one that becomes the root. The count is not checked: the reservation in bInsert must
  // cover every split that follows.
  unsigned char *pTakeInner(int32_t nKind) {
    unsigned char *p = apInner[--nInner];
    Inner(p)->nKind = nKind;
    return p;
  }
};

// What every nested tree of one tree draws on: two node pools and one set of
// scratch space (one nested tree changes at a time), so that a key with many
// values costs its nodes and not pools of its own.
struct CBTree::SNestedShare : CModuleAllocated {
  // Owned by the outer tree; the nested trees hold plain pointers into it. It must therefore
  // outlive them, and a nested tree must not free these pools or buffers.
  std::unique_ptr<CBlockPool> pInnerPool;
  std::unique_ptr<CBlockPool> pLeafPool;
  MemBlockPtr<unsigned char> pScratch, pUpKey, pNewPair, pSaved;
};

CBTree::CBTree() { m_Cursor.pTree = this; }

CBTree::~CBTree() { Free(); }

bool CBTree::bSetLayout(size_t nKeySize, size_t nDataSize, PFNKeyCompare pfnKeyCompare, int32_t nOrder) {
  // An order of 0 selects 32. The order is the largest number of keys in a node, leaf or inner.
  // Nothing is stored until all arguments have passed, so a refused call leaves the object as it
  // was.
  if (nOrder == 0) nOrder = 32;
  if (nOrder < 2 || nOrder > kMaxOrder || nKeySize == 0 || nKeySize > kMaxItemBytes || nDataSize > kMaxItemBytes ||
      !pfnKeyCompare)
    return false;
  m_nOrder = nOrder;
  // Nodes other than the root keep at least this many keys. For order 2 or 3 it is 1, which still
  // gives an inner node two children.
  m_nMinFill = nOrder / 2;
  m_pfnKeyCompare = pfnKeyCompare;
  m_pfnDataCompare = DataCompare;
  m_nKeySize = nKeySize;
  // A 4-byte value gets an 8-byte slot where pointers have 8 bytes, so that the slot can later
  // hold a list pointer. Without data there are no slots at all.
  m_nDataSize = nDataSize;
  // A slot holds either the value or a pointer to its value list.
  m_nSlotSize = nDataSize == 0 ? 0 : (nDataSize < sizeof(void *) ? sizeof(void *) : nDataSize);
  const size_t nOrd = static_cast<size_t>(nOrder);
  // Fixed offsets inside a node. With 4-byte keys, 8-byte data, order 32 and 8-byte pointers, a
  // leaf has keys at 32, slots at 160, list bits at 416 and a size of 420; an inner node has keys
  // at 16, children at 144 and a size of 408.
  m_nLeafKeysAt = sizeof(SLeafHeader);
  m_nLeafSlotsAt = m_nLeafKeysAt + nOrd * nKeySize;
  m_nLeafBitsAt = m_nLeafSlotsAt + nOrd * m_nSlotSize;
  // One list bit per slot, rounded up to whole 32-bit words because the bit helpers read and write
  // words.
  m_nLeafSize = m_nLeafBitsAt + (nDataSize ? (nOrd + 31) / 32 * 4 : 0);
  m_nInnerKeysAt = sizeof(SInnerHeader);
  m_nInnerChildrenAt = m_nInnerKeysAt + nOrd * nKeySize;
  m_nInnerSize = m_nInnerChildrenAt + (nOrd + 1) * sizeof(void *);
  return true;
}

namespace {
// Room for an inner node that is one key too full, as InsertIntoInner lays it out: order + 1 keys
// followed by order + 2 child pointers.
size_t nScratchSize(size_t nKeySize, int32_t nOrder) {
  const size_t nOrd = static_cast<size_t>(nOrder);
  return (nOrd + 1) * nKeySize + (nOrd + 2) * sizeof(void *);
}
}  // namespace

// Refused on a tree that already has pools; Free has to come first. The owned pools are ordered
// inner nodes, leaves, then one for each list class, and the plain pool pointers beside them let a
// nested tree use pools it does not own.
bool CBTree::bInit(size_t nKeySize, size_t nDataSize, PFNKeyCompare pfnKeyCompare, int32_t nOrder) {
  if (m_pLeafPool || !bSetLayout(nKeySize, nDataSize, pfnKeyCompare, nOrder)) return false;
  bool bOk = (m_pInnerPool = (m_apOwnedPools[0] = pMakePool(m_nInnerSize)).get()) != nullptr;
  bOk = bOk && (m_pLeafPool = (m_apOwnedPools[1] = pMakePool(m_nLeafSize)).get()) != nullptr;
  // List pools exist only for trees with data. With 8-byte data, class 0 takes 4 + 2 * 8 = 20
  // bytes and class 5 takes 4 + 64 * 8 = 516; the last class holds a whole CBTree.
  for (int32_t c = 0; bOk && nDataSize && c <= kNestedClass; ++c) {
    size_t nItem = c < kNestedClass ? kListValuesAt + static_cast<size_t>(kCapacity[c]) * nDataSize
                                    : kNestedAt + sizeof(CBTree);
    bOk = (m_apValueListPools[c] = (m_apOwnedPools[2 + c] = pMakePool(nItem)).get()) != nullptr;
  }
  if (bOk) {
    m_pScratch = static_cast<unsigned char *>(platform::MemAlloc(nScratchSize(nKeySize, m_nOrder)));
    m_pUpKey = static_cast<unsigned char *>(platform::MemAlloc(nKeySize));
    m_pNewPair = static_cast<unsigned char *>(platform::MemAlloc(nKeySize + nDataSize));
    m_Cursor.pSaved = static_cast<unsigned char *>(platform::MemAlloc(nKeySize + nDataSize));
    bOk = m_pScratch && m_pUpKey && m_pNewPair && m_Cursor.pSaved;
  }
  // Free copes with a half-built state and resets the layout, so bInit can be called again after a
  // failure.
  if (!bOk) {
    Free();
    return false;
  }
  return true;
}

// Made when the first value list outgrows class 5, and kept until Free. Trees whose keys have few
// values do not pay for it.
CBTree::SNestedShare *CBTree::pGetNestedShare() {
  if (m_pNestedShare) return m_pNestedShare.get();
  // Serves as a calculator: it gets no pools, and its destructor finds nothing to release. The
  // order must be the one the nested trees are later opened with, or their nodes would not fit the
  // pool items.
  CBTree Layout;  // the nested trees' node sizes: the data as keys, no data
  if (!Layout.bSetLayout(m_nDataSize, 0, DataCompare, m_nOrder)) return nullptr;
  std::unique_ptr<SNestedShare> pShare(new (std::nothrow) SNestedShare);
  if (!pShare) return nullptr;
  pShare->pInnerPool = pMakePool(Layout.m_nInnerSize);
  pShare->pLeafPool = pMakePool(Layout.m_nLeafSize);
  pShare->pScratch = pAllocBlock<unsigned char>(nScratchSize(m_nDataSize, m_nOrder));
  pShare->pUpKey = pAllocBlock<unsigned char>(m_nDataSize);
  pShare->pNewPair = pAllocBlock<unsigned char>(m_nDataSize);
  pShare->pSaved = pAllocBlock<unsigned char>(m_nDataSize);
  if (!pShare->pInnerPool || !pShare->pLeafPool || !pShare->pScratch || !pShare->pUpKey || !pShare->pNewPair ||
      !pShare->pSaved)
    return nullptr;
  // Stored when complete and not before; an early return above drops the partial share and leaves
  // the next call free to try again.
  m_pNestedShare = std::move(pShare);
  return m_pNestedShare.get();
}

// Sets up a nested tree: the outer tree's data become its keys and it has no data of its own,
// hence no lists and no further nesting. Everything it works in belongs to Share, and m_bBorrowed
// makes Free give back nodes one by one.
bool CBTree::bInitBorrowing(SNestedShare &Share, size_t nKeySize, int32_t nOrder) {
  if (m_pLeafPool || !bSetLayout(nKeySize, 0, DataCompare, nOrder)) return false;
  m_bBorrowed = true;
  m_pInnerPool = Share.pInnerPool.get();
  m_pLeafPool = Share.pLeafPool.get();
  m_pScratch = Share.pScratch.get();
  m_pUpKey = Share.pUpKey.get();
  m_pNewPair = Share.pNewPair.get();
  m_Cursor.pSaved = Share.pSaved.get();
  return true;
}

// Children go before their parent, since the child pointers are read from the parent's bytes.
// Value lists are not released here; the callers use it on borrowed trees, which have none.
void CBTree::FreeSubtree(unsigned char *pNode) {
  if (bIsLeafNode(pNode)) {
    m_pLeafPool->Free(pNode);
    return;
  }
  for (int32_t j = 0; j <= Inner(pNode)->nKeys; ++j) FreeSubtree(pChild(pNode, j));
  m_pInnerPool->Free(pNode);
}

// Forgets nodes, pools and buffers without releasing anything. With m_bBorrowed cleared, the
// destructor that follows takes the owner's path in Free and finds only null members.
void CBTree::Abandon() {
  m_pRoot = nullptr;
  m_bBorrowed = false;
  m_pInnerPool = m_pLeafPool = nullptr;
  m_pScratch = m_pUpKey = m_pNewPair = nullptr;
  m_Cursor = SCursor{};
  m_Cursor.pTree = this;
}

void CBTree::Free() {
  if (m_bBorrowed) {
    // The nodes go back to the parent's pools one by one; the pools stay.
    if (m_pRoot) FreeSubtree(m_pRoot);
    Abandon();
  } else {
    // Has to run while the leaves still exist, because the nested trees are found through them.
    // The shared pools and the tree's own pools may go after that.
    if (m_pRoot) DestroyNestedTrees();
    m_pRoot = nullptr;
    m_pNestedShare.reset();
    for (auto &pPool : m_apOwnedPools) pPool.reset();
    m_pInnerPool = m_pLeafPool = nullptr;
    for (CBlockPool *&pPool : m_apValueListPools) pPool = nullptr;
    platform::MemFree(m_pScratch);
    platform::MemFree(m_pUpKey);
    platform::MemFree(m_pNewPair);
    platform::MemFree(m_Cursor.pSaved);
    m_pScratch = m_pUpKey = m_pNewPair = nullptr;
    m_Cursor = SCursor{};
    m_Cursor.pTree = this;
  }
  // With the pools gone and the layout cleared, the tree is back in the state before bInit and can
  // be set up again with other sizes.
  m_nOrder = m_nMinFill = 0;
  m_pfnKeyCompare = m_pfnDataCompare = nullptr;
  m_nKeySize = m_nDataSize = m_nSlotSize = 0;
}

// ---- node bytes ----

unsigned char *CBTree::pLeafKey(unsigned char *pLeaf, int32_t i) const {
  return pLeaf + m_nLeafKeysAt + static_cast<size_t>(i) * m_nKeySize;
}
unsigned char *CBTree::pLeafSlot(unsigned char *pLeaf, int32_t i) const {
  return pLeaf + m_nLeafSlotsAt + static_cast<size_t>(i) * m_nSlotSize;
}
// Slot 37 is bit 5 of word 1. Bits at or above nKeys may be left over from a split or a merge and
// mean nothing, so i has to be below nKeys.
bool CBTree::bIsList(const unsigned char *pLeaf, int32_t i) const {
  if (!m_nDataSize) return false;
  return (nReadWord(pLeaf + m_nLeafBitsAt + static_cast<size_t>(i / 32) * 4) >> (i % 32)) & 1u;
}
// Writes the bit for both outcomes, because a slot that is being filled may still carry an old
// bit.
void CBTree::SetListBit(unsigned char *pLeaf, int32_t i, bool bList) const {
  unsigned char *p = pLeaf + m_nLeafBitsAt + static_cast<size_t>(i / 32) * 4;
  uint32_t n = nReadWord(p);
  n = bList ? n | (1u << (i % 32)) : n & ~(1u << (i % 32));
  WriteWord(p, n);
}
// Bits [i, nCount) move up by one; bit i becomes bList.
void CBTree::InsertBit(unsigned char *pLeaf, int32_t i, int32_t nCount, bool bList) const {
  unsigned char *pBits = pLeaf + m_nLeafBitsAt;
  const int32_t nWords = (m_nOrder + 31) / 32;
  const int32_t w0 = i / 32, b0 = i % 32;
  uint32_t nWord = nReadWord(pBits + w0 * 4);
  // The top bit falls out of this word and becomes bit 0 of the next. Example within one word:
  // 01010 with a set bit inserted at 2 keeps 10 below, moves the old bit 3 to 4 and gives 10110.
  uint32_t nCarry = nWord >> 31;
  const uint32_t nLow = nWord & ((1u << b0) - 1u);
  nWord = nLow | ((nWord & ~((1u << b0) - 1u)) << 1) | (static_cast<uint32_t>(bList) << b0);
  WriteWord(pBits + w0 * 4, nWord);
  // nCount is the number of slots before the insert, so the highest bit in use afterwards is
  // nCount itself, in word nCount / 32.
  for (int32_t w = w0 + 1; w <= nCount / 32 && w < nWords; ++w) {
    nWord = nReadWord(pBits + w * 4);
    const uint32_t nNext = nWord >> 31;
    WriteWord(pBits + w * 4, (nWord << 1) | nCarry);
    nCarry = nNext;
  }
}
// Bits (i, nCount) move down by one.
void CBTree::RemoveBit(unsigned char *pLeaf, int32_t i, int32_t nCount) const {
  unsigned char *pBits = pLeaf + m_nLeafBitsAt;
  const int32_t w0 = i / 32, b0 = i % 32, wLast = (nCount - 1) / 32;
  for (int32_t w = w0; w <= wLast; ++w) {
    uint32_t nWord = nReadWord(pBits + w * 4);
    // The lowest bit of the next word moves into bit 31 of this one. It is read before that word
    // is rewritten, so the words must be handled in rising order.
    const uint32_t nNext0 = w < wLast ? (nReadWord(pBits + (w + 1) * 4) & 1u) : 0u;
    if (w == w0) {
      const uint32_t nLow = nWord & ((1u << b0) - 1u);
      // The shift is done in 64 bits because b0 + 1 reaches 32 for the last bit of a word, and
      // shifting a 32-bit value that far is undefined. Example: removing bit 2 of 10110 gives
      // 1010.
      const uint32_t nHigh = static_cast<uint32_t>((static_cast<uint64_t>(nWord) >> (b0 + 1)) << b0);
      nWord = nLow | nHigh | (nNext0 << 31);
    } else {
      nWord = (nWord >> 1) | (nNext0 << 31);
    }
    WriteWord(pBits + w * 4, nWord);
  }
}
// Valid only when bIsList holds for the slot; otherwise the same bytes are the value itself.
unsigned char *CBTree::pSlotList(unsigned char *pLeaf, int32_t i) const { return pReadPtr(pLeafSlot(pLeaf, i)); }
void CBTree::SetSlotList(unsigned char *pLeaf, int32_t i, unsigned char *pList) const {
  WritePtr(pLeafSlot(pLeaf, i), pList);
}
// Costs one read even for a nested tree, since that keeps its total in its root node.
int32_t CBTree::nSlotCount(unsigned char *pLeaf, int32_t i) const {
  return bIsList(pLeaf, i) ? nListCount(pSlotList(pLeaf, i)) : 1;
}
unsigned char *CBTree::pInnerKey(unsigned char *pNode, int32_t i) const {
  return pNode + m_nInnerKeysAt + static_cast<size_t>(i) * m_nKeySize;
}
unsigned char *CBTree::pChild(unsigned char *pNode, int32_t i) const {
  return pReadPtr(pNode + m_nInnerChildrenAt + static_cast<size_t>(i) * sizeof(void *));
}
void CBTree::SetChild(unsigned char *pNode, int32_t i, unsigned char *pChildNode) const {
  WritePtr(pNode + m_nInnerChildrenAt + static_cast<size_t>(i) * sizeof(void *), pChildNode);
}
// For an inner node this is the stored total of the whole subtree, so no descent is needed.
int32_t CBTree::nNodeCount(const unsigned char *pNode) {
  return bIsLeafNode(pNode) ? Leaf(pNode)->nValues : Inner(pNode)->nValues;
}
void CBTree::AddNodeCount(unsigned char *pNode, int32_t nDelta) {
  if (bIsLeafNode(pNode))
    Leaf(pNode)->nValues += nDelta;
  else
    Inner(pNode)->nValues += nDelta;
}

// Branchy on purpose: a branch-free halving measured slower, as it waits for
// every compare, where prediction lets the next compare start early.
int32_t CBTree::nBinarySearchKeys(const unsigned char *pKeys, int32_t nKeys, const void *pKey, bool *pbFound) const {
  const PFNKeyCompare pfnCompare = m_pfnKeyCompare;
  const size_t nKeySize = m_nKeySize;
  // Keys below nLow are smaller than pKey and keys from nHigh on are larger. On a miss nLow is the
  // place where pKey would be inserted, from 0 to nKeys.
  int32_t nLow = 0, nHigh = nKeys;
  while (nLow < nHigh) {
    const int32_t nMid = nLow + (nHigh - nLow) / 2;
    const int c = pfnCompare(pKeys + static_cast<size_t>(nMid) * nKeySize, pKey, nKeySize);
    if (c < 0) {
      nLow = nMid + 1;
    } else if (c > 0) {
      nHigh = nMid;
    } else {
      *pbFound = true;
      return nMid;
    }
  }
  *pbFound = false;
  return nLow;
}

// The child to descend into: separator i leads to child i + 1.
int32_t CBTree::nChildFor(const unsigned char *pNode, const void *pKey) const {
  // With separators 10 and 20, key 9 goes to child 0, keys 10 and 15 to child 1 and key 20 to
  // child 2. A separator is a bound and need not be a stored key: removing the first key of a leaf
  // does not touch the separator above it.
  bool bFound;
  const int32_t i = nBinarySearchKeys(pNode + m_nInnerKeysAt, Inner(pNode)->nKeys, pKey, &bFound);
  return bFound ? i + 1 : i;
}

// The leaf for pKey, with the inner nodes and children taken on the way.
unsigned char *CBTree::pDescend(const void *pKey, SPathEntry *pPath, int32_t *pnDepth) const {
  // Needs a non-empty tree. It ends at the leaf where pKey belongs, whether or not the key is
  // there. Changes pass a path, because they must adjust counts and separators on the way back up;
  // lookups pass null.
  unsigned char *pNode = m_pRoot;
  int32_t nDepth = 0;
  while (!bIsLeafNode(pNode)) {
    const int32_t i = nChildFor(pNode, pKey);
    if (pPath) pPath[nDepth] = {pNode, i};
    ++nDepth;
    pNode = pChild(pNode, i);
  }
  if (pnDepth) *pnDepth = nDepth;
  return pNode;
}

// Null for an empty tree, which the leaf walks take as nothing to do.
unsigned char *CBTree::pFirstLeaf() const {
  unsigned char *pNode = m_pRoot;
  while (pNode && !bIsLeafNode(pNode)) pNode = pChild(pNode, 0);
  return pNode;
}
unsigned char *CBTree::pLastLeaf() const {
  unsigned char *pNode = m_pRoot;
  while (pNode && !bIsLeafNode(pNode)) pNode = pChild(pNode, Inner(pNode)->nKeys);
  return pNode;
}

unsigned char *CBTree::pNewLeaf() {
  unsigned char *p = static_cast<unsigned char *>(m_pLeafPool->pAlloc());
  if (!p) return nullptr;
  // Clears links, counts, slots and list bits. bBulkLoad relies on it: it writes values without
  // touching padding or bits.
  std::memset(p, 0, m_nLeafSize);
  Leaf(p)->nKind = kKindLeaf;
  return p;
}
// Sets the header and nothing else; the caller must fill keys and children before the node is
// linked into the tree.
unsigned char *CBTree::pNewInner(int32_t nKind) {
  unsigned char *p = static_cast<unsigned char *>(m_pInnerPool->pAlloc());
  if (!p) return nullptr;
  *Inner(p) = SInnerHeader{nKind, 0, 0, 0};
  return p;
}

// The slot takes nDataBytes from pSlot, the rest of it zeroed.
void CBTree::LeafInsertRaw(unsigned char *pLeaf, int32_t i, const void *pKey, const void *pSlot, bool bList) const {
  // The leaf must have a free slot. Key and data must not lie in the bytes moved here, since they
  // are copied after the shift. nValues is left to the caller, who knows whether the slot brings
  // one value or a list.
  const int32_t n = Leaf(pLeaf)->nKeys;
  unsigned char *pK = pLeafKey(pLeaf, i);
  std::memmove(pK + m_nKeySize, pK, static_cast<size_t>(n - i) * m_nKeySize);
  std::memcpy(pK, pKey, m_nKeySize);
  if (m_nDataSize) {
    unsigned char *pS = pLeafSlot(pLeaf, i);
    std::memmove(pS + m_nSlotSize, pS, static_cast<size_t>(n - i) * m_nSlotSize);
    if (bList) {
      // pSlot is then a slot of another leaf, and the pointer in it is copied with the slot. The
      // list itself stays where it is and changes owner.
      std::memcpy(pS, pSlot, m_nSlotSize);
    } else {
      std::memcpy(pS, pSlot, m_nDataSize);
      std::memset(pS + m_nDataSize, 0, m_nSlotSize - m_nDataSize);
    }
    // Takes the old count, so it must run before nKeys is raised.
    InsertBit(pLeaf, i, n, bList);
  }
  Leaf(pLeaf)->nKeys = n + 1;
}

void CBTree::LeafRemoveRaw(unsigned char *pLeaf, int32_t i) const {
  // Closes the gap and nothing more. A list in the slot must already be freed or taken over by
  // another leaf, otherwise its pool item is lost. nValues is again the caller's.
  const int32_t n = Leaf(pLeaf)->nKeys;
  unsigned char *pK = pLeafKey(pLeaf, i);
  std::memmove(pK, pK + m_nKeySize, static_cast<size_t>(n - i - 1) * m_nKeySize);
  if (m_nDataSize) {
    unsigned char *pS = pLeafSlot(pLeaf, i);
    std::memmove(pS, pS + m_nSlotSize, static_cast<size_t>(n - i - 1) * m_nSlotSize);
    RemoveBit(pLeaf, i, n);
  }
  Leaf(pLeaf)->nKeys = n - 1;
}

// Copies n slots of another leaf into free room at nDst; counts are the caller's.
void CBTree::LeafCopySlots(unsigned char *pDst, int32_t nDst, unsigned char *pSrc, int32_t nSrc, int32_t n) const {
  if (n <= 0) return;
  std::memcpy(pLeafKey(pDst, nDst), pLeafKey(pSrc, nSrc), static_cast<size_t>(n) * m_nKeySize);
  if (m_nDataSize) {
    std::memcpy(pLeafSlot(pDst, nDst), pLeafSlot(pSrc, nSrc), static_cast<size_t>(n) * m_nSlotSize);
    // List pointers are copied with the slots, so two leaves name the same lists until the caller
    // cuts the source's nKeys or frees the source leaf.
    for (int32_t j = 0; j < n; ++j) SetListBit(pDst, nDst + j, bIsList(pSrc, nSrc + j));
  }
}

// Moves one slot between two leaves, value counts included; answers its values.
int32_t CBTree::nMoveSlot(unsigned char *pDst, int32_t nDst, unsigned char *pSrc, int32_t nSrc) const {
  // Counted first, because the slot is gone from pSrc after the removal. The separator between the
  // two leaves is wrong until the caller copies the new first key into the parent.
  const int32_t nValues = nSlotCount(pSrc, nSrc);
  LeafInsertRaw(pDst, nDst, pLeafKey(pSrc, nSrc), m_nDataSize ? pLeafSlot(pSrc, nSrc) : nullptr,
                bIsList(pSrc, nSrc));
  LeafRemoveRaw(pSrc, nSrc);
  Leaf(pDst)->nValues += nValues;
  Leaf(pSrc)->nValues -= nValues;
  return nValues;
}

void CBTree::InnerInsertRaw(unsigned char *pNode, int32_t nKey, const void *pKey, int32_t nChildAt,
                            unsigned char *pChildNode) const {
  // Keys and children are placed apart: a right child goes to nKey + 1, while a child put in front
  // of all others uses 0 for both. Of n + 1 children, n + 1 - nChildAt move up; with 3 keys and
  // nChildAt 2 that is 2. Room and nValues are the caller's.
  const int32_t n = Inner(pNode)->nKeys;
  unsigned char *pK = pInnerKey(pNode, nKey);
  std::memmove(pK + m_nKeySize, pK, static_cast<size_t>(n - nKey) * m_nKeySize);
  std::memcpy(pK, pKey, m_nKeySize);
  unsigned char *pC = pNode + m_nInnerChildrenAt + static_cast<size_t>(nChildAt) * sizeof(void *);
  std::memmove(pC + sizeof(void *), pC, static_cast<size_t>(n + 1 - nChildAt) * sizeof(void *));
  WritePtr(pC, pChildNode);
  Inner(pNode)->nKeys = n + 1;
}

void CBTree::InnerRemoveRaw(unsigned char *pNode, int32_t nKey, int32_t nChildAt) const {
  // Removing separator i with child i + 1 drops the right half of a merged pair; removing 0 and 0
  // takes the first child away. The node itself and the dropped child are not freed here.
  const int32_t n = Inner(pNode)->nKeys;
  unsigned char *pK = pInnerKey(pNode, nKey);
  std::memmove(pK, pK + m_nKeySize, static_cast<size_t>(n - nKey - 1) * m_nKeySize);
  unsigned char *pC = pNode + m_nInnerChildrenAt + static_cast<size_t>(nChildAt) * sizeof(void *);
  std::memmove(pC, pC + sizeof(void *), static_cast<size_t>(n - nChildAt) * sizeof(void *));
  Inner(pNode)->nKeys = n - 1;
}

// ---- insert ----

bool CBTree::bCanPassLeaf(const SPathEntry *pPath, int32_t nDepth) const {
  // Tells whether a neighbour under the same parent has a free slot. InsertNewSlot and
  // InsertIntoInner look at the same two neighbours; if this test and theirs disagreed, a split
  // could find no reserved node.
  if (nDepth == 0) return false;
  unsigned char *pParent = pPath[nDepth - 1].pNode;
  const int32_t c = pPath[nDepth - 1].nChild;
  if (c < Inner(pParent)->nKeys && nKeysOf(pChild(pParent, c + 1)) < m_nOrder) return true;
  return c > 0 && nKeysOf(pChild(pParent, c - 1)) < m_nOrder;
}
bool CBTree::bCanPassInner(const SPathEntry *pPath, int32_t nLevel) const {
  // The test reads key counts alone, so it serves inner nodes too: the parent of the node at
  // pPath[nLevel] is at nLevel - 1, just as a leaf's parent is at nDepth - 1. At level 0 there is
  // no parent and the answer is false.
  return bCanPassLeaf(pPath, nLevel);
}

bool CBTree::bInsert(const void *pKey, const void *pData) {
  // False stands for every refusal: a tree not set up, a missing key or data, a key a set already
  // holds, a pair already stored, a full count or no memory. Existing contents are unchanged in
  // each of these cases.
  if (!m_pLeafPool || !pKey || (m_nDataSize && !pData)) return false;
  if (!m_pRoot) {
    unsigned char *pLeaf = pNewLeaf();
    if (!pLeaf) return false;
    LeafInsertRaw(pLeaf, 0, pKey, pData, false);
    Leaf(pLeaf)->nValues = 1;
    m_pRoot = pLeaf;
    return true;
  }
  // Counts and ranks are int32_t throughout, so one more value would overflow the root's total.
  if (nGetCount() == INT32_MAX) return false;
  SPathEntry aPath[kMaxDepth];
  int32_t nDepth;
  unsigned char *pLeaf = pDescend(pKey, aPath, &nDepth);
  bool bFound;
  const int32_t nPos = nBinarySearchKeys(pLeafKey(pLeaf, 0), Leaf(pLeaf)->nKeys, pKey, &bFound);
  if (bFound) {
    if (!m_nDataSize) return false;
    // Adding a value may replace the list the cursor points into. The cursor is therefore turned
    // into a saved key and data first, and finds its place again when next used.
    SaveCursor();
    if (eAddValue(pLeaf, nPos, pData) != EAdd::kAdded) return false;
    // Raised after the value is stored, so a duplicate or a lack of memory leaves the totals
    // right. The path holds each inner node from the root down to the leaf's parent.
    for (int32_t l = 0; l < nDepth; ++l) ++Inner(aPath[l].pNode)->nValues;
    ++Leaf(pLeaf)->nValues;
    return true;
  }
  // The caller's key and data may sit in the leaves about to shift (data taken
  // from the cursor, say): work from a copy.
  std::memcpy(m_pNewPair, pKey, m_nKeySize);
  if (m_nDataSize) std::memcpy(m_pNewPair + m_nKeySize, pData, m_nDataSize);
  pKey = m_pNewPair;
  pData = m_nDataSize ? m_pNewPair + m_nKeySize : nullptr;
  // Take every node a split cascade will need before changing anything.
  SReserve Reserve;
  bool bReserved = true;
  if (Leaf(pLeaf)->nKeys >= m_nOrder && !bCanPassLeaf(aPath, nDepth)) {
    bReserved = (Reserve.pLeaf = pNewLeaf()) != nullptr;
    // Climbs from the leaf's parent and takes one node per full level that cannot pass anything
    // on, stopping at the first that can absorb the new key. Level -1 stands for a new root. With
    // two inner levels, all full and without room beside them, that makes one leaf and three inner
    // nodes.
    for (int32_t l = nDepth - 1; bReserved; --l) {
      if (l >= 0 && (Inner(aPath[l].pNode)->nKeys < m_nOrder || bCanPassInner(aPath, l))) break;
      unsigned char *p = pNewInner(kKindInner);
      if (!p) bReserved = false;
      else Reserve.apInner[Reserve.nInner++] = p;
      if (l < 0) break;
    }
  }
  if (!bReserved) {
    // The reserved nodes were never linked in, so returning them to the pools restores the old
    // state exactly.
    if (Reserve.pLeaf) m_pLeafPool->Free(Reserve.pLeaf);
    while (Reserve.nInner) m_pInnerPool->Free(Reserve.apInner[--Reserve.nInner]);
    return false;
  }
  SaveCursor();
  // From here on nothing can fail. The new value is counted along the path and in the leaf before
  // it is placed; code that puts it, or a neighbouring subtree, elsewhere corrects the nodes on
  // the two sides.
  for (int32_t l = 0; l < nDepth; ++l) ++Inner(aPath[l].pNode)->nValues;
  ++Leaf(pLeaf)->nValues;
  InsertNewSlot(pLeaf, nPos, pKey, pData, aPath, nDepth, Reserve);
  return true;
}

void CBTree::InsertNewSlot(unsigned char *pLeaf, int32_t nPos, const void *pKey, const void *pData,
                           SPathEntry *pPath, int32_t nDepth, SReserve &Reserve) {
  // Tries the leaf itself, then the right neighbour, then the left, and splits last. Using
  // neighbours under the same parent keeps the parent's total valid, since values move between two
  // of its children.
  const int32_t n = Leaf(pLeaf)->nKeys;
  if (n < m_nOrder) {
    LeafInsertRaw(pLeaf, nPos, pKey, pData, false);
    return;
  }
  if (nDepth > 0) {
    unsigned char *pParent = pPath[nDepth - 1].pNode;
    const int32_t c = pPath[nDepth - 1].nChild;
    unsigned char *pRight = c < Inner(pParent)->nKeys ? pChild(pParent, c + 1) : nullptr;
    if (pRight && Leaf(pRight)->nKeys < m_nOrder) {
      // A key beyond the last one here is smaller than all keys on the right, so it goes straight
      // to the front there, and the count given to this leaf in advance moves with it. Otherwise
      // the last slot moves over and leaves room.
      if (nPos == n) {
        LeafInsertRaw(pRight, 0, pKey, pData, false);
        ++Leaf(pRight)->nValues;
        --Leaf(pLeaf)->nValues;
      } else {
        nMoveSlot(pRight, 0, pLeaf, n - 1);
        LeafInsertRaw(pLeaf, nPos, pKey, pData, false);
      }
      // Separator c stands between children c and c + 1 and must equal the new first key on the
      // right; without this a search for the moved key would descend into the wrong leaf.
      std::memcpy(pInnerKey(pParent, c), pLeafKey(pRight, 0), m_nKeySize);
      return;
    }
    unsigned char *pLeft = c > 0 ? pChild(pParent, c - 1) : nullptr;
    if (pLeft && Leaf(pLeft)->nKeys < m_nOrder) {
      // The mirror case: a key in front of all others becomes the last one on the left. Otherwise
      // slot 0 leaves, which shifts the insert position down by one.
      if (nPos == 0) {
        LeafInsertRaw(pLeft, Leaf(pLeft)->nKeys, pKey, pData, false);
        ++Leaf(pLeft)->nValues;
        --Leaf(pLeaf)->nValues;
      } else {
        nMoveSlot(pLeft, Leaf(pLeft)->nKeys, pLeaf, 0);
        LeafInsertRaw(pLeaf, nPos - 1, pKey, pData, false);
      }
      std::memcpy(pInnerKey(pParent, c - 1), pLeafKey(pLeaf, 0), m_nKeySize);
      return;
    }
  }
  // Split: the first (n + 1 + 1) / 2 of the n + 1 keys stay.
  unsigned char *pNew = Reserve.pLeaf;
  Reserve.pLeaf = nullptr;
  // With n = 32, 17 of the 33 keys stay and 16 go. If the new key is among those that stay, 16 old
  // keys are kept and 16 copied; if not, 17 are kept and 15 copied, and the new key joins these.
  const int32_t nStay = (n + 2) / 2;
  if (nPos < nStay) {
    LeafCopySlots(pNew, 0, pLeaf, nStay - 1, n - nStay + 1);
    Leaf(pNew)->nKeys = n - nStay + 1;
    Leaf(pLeaf)->nKeys = nStay - 1;
    LeafInsertRaw(pLeaf, nPos, pKey, pData, false);
  } else {
    LeafCopySlots(pNew, 0, pLeaf, nStay, n - nStay);
    Leaf(pNew)->nKeys = n - nStay;
    Leaf(pLeaf)->nKeys = nStay;
    LeafInsertRaw(pNew, nPos - nStay, pKey, pData, false);
  }
  // Keys with lists carry several values, so the totals are summed from the slots. pLeaf already
  // counts the new value, so subtracting what moved is right wherever the new key went.
  int32_t nMoved = 0;
  for (int32_t j = 0; j < Leaf(pNew)->nKeys; ++j) nMoved += nSlotCount(pNew, j);
  Leaf(pNew)->nValues = nMoved;
  Leaf(pLeaf)->nValues -= nMoved;
  Leaf(pNew)->pPrev = pLeaf;
  // The new leaf is linked in behind pLeaf. The old successor's back link has to follow, or
  // backward steps would skip the new leaf.
  Leaf(pNew)->pNext = Leaf(pLeaf)->pNext;
  if (Leaf(pLeaf)->pNext) Leaf(Leaf(pLeaf)->pNext)->pPrev = pNew;
  Leaf(pLeaf)->pNext = pNew;
  if (nDepth == 0) {
    // The old root was a leaf: a root with one separator and two children goes above it, and the
    // leaf keeps its kind.
    unsigned char *pRoot = Reserve.pTakeInner(kKindRoot);
    std::memcpy(pInnerKey(pRoot, 0), pLeafKey(pNew, 0), m_nKeySize);
    SetChild(pRoot, 0, pLeaf);
    SetChild(pRoot, 1, pNew);
    Inner(pRoot)->nKeys = 1;
    Inner(pRoot)->nValues = Leaf(pLeaf)->nValues + nMoved;
    m_pRoot = pRoot;
    return;
  }
  // The first key of the new leaf is copied up, not moved; in the leaf level every key stays
  // stored.
  InsertIntoInner(pPath, nDepth - 1, pLeafKey(pNew, 0), pNew, Reserve);
}

// Key pKey and its right child go into the inner node at pPath[nLevel], at the
// place the descent took; an overflow passes to a sibling or splits.
void CBTree::InsertIntoInner(SPathEntry *pPath, int32_t nLevel, const void *pKey, unsigned char *pRight,
                             SReserve &Reserve) {
  // Child c was split, so the new key goes in at c and its right half at c + 1. The total of pNode
  // already includes the new value, and the children's totals are final when this is called.
  unsigned char *pNode = pPath[nLevel].pNode;
  const int32_t c = pPath[nLevel].nChild;
  const int32_t n = Inner(pNode)->nKeys;
  if (n < m_nOrder) {
    InnerInsertRaw(pNode, c, pKey, c + 1, pRight);
    return;
  }
  // The n + 1 keys and n + 2 children side by side in the scratch space.
  const size_t ks = m_nKeySize;
  // Keys first, children behind them. With keys A B C D, children 0 to 4 and a split of child 1 by
  // key X, the scratch holds A X B C D and 0 1 R 2 3 4, where R is pRight.
  unsigned char *pK = m_pScratch;
  unsigned char *pC = m_pScratch + static_cast<size_t>(m_nOrder + 1) * ks;
  auto Key = [&](int32_t i) { return pK + static_cast<size_t>(i) * ks; };
  auto ChildAt = [&](int32_t i) { return pReadPtr(pC + static_cast<size_t>(i) * sizeof(void *)); };
  std::memcpy(pK, pInnerKey(pNode, 0), static_cast<size_t>(c) * ks);
  std::memcpy(Key(c), pKey, ks);
  std::memcpy(Key(c + 1), pInnerKey(pNode, c), static_cast<size_t>(n - c) * ks);
  const unsigned char *pChildren = pNode + m_nInnerChildrenAt;
  std::memcpy(pC, pChildren, static_cast<size_t>(c + 1) * sizeof(void *));
  WritePtr(pC + static_cast<size_t>(c + 1) * sizeof(void *), pRight);
  std::memcpy(pC + static_cast<size_t>(c + 2) * sizeof(void *), pChildren + static_cast<size_t>(c + 1) * sizeof(void *),
              static_cast<size_t>(n - c) * sizeof(void *));
  const int32_t nTotal = n + 1;
  // Writes a run of keys back into pNode together with the children around them, one more than the
  // keys. Keys and children must already be in the scratch, as the node's own are overwritten.
  auto Rewrite = [&](int32_t nFirstKey, int32_t nKeys) {
    std::memcpy(pInnerKey(pNode, 0), Key(nFirstKey), static_cast<size_t>(nKeys) * ks);
    std::memcpy(pNode + m_nInnerChildrenAt, pC + static_cast<size_t>(nFirstKey) * sizeof(void *),
                static_cast<size_t>(nKeys + 1) * sizeof(void *));
    Inner(pNode)->nKeys = nKeys;
  };
  if (nLevel > 0) {
    unsigned char *pParent = pPath[nLevel - 1].pNode;
    const int32_t pc = pPath[nLevel - 1].nChild;
    unsigned char *pSibling = pc < Inner(pParent)->nKeys ? pChild(pParent, pc + 1) : nullptr;
    if (pSibling && Inner(pSibling)->nKeys < m_nOrder) {
      // Rotation to the right: the last child moves over, the parent's separator comes down in
      // front of it and the last key goes up as the new separator. Nothing is split, and the
      // parent's total is unchanged.
      unsigned char *pMoved = ChildAt(nTotal);
      const int32_t nValues = nNodeCount(pMoved);
      // The old separator is copied down before the next memcpy into the parent replaces it.
      InnerInsertRaw(pSibling, 0, pInnerKey(pParent, pc), 0, pMoved);
      Inner(pSibling)->nValues += nValues;
      std::memcpy(pInnerKey(pParent, pc), Key(nTotal - 1), ks);
      Rewrite(0, nTotal - 1);
      Inner(pNode)->nValues -= nValues;
      return;
    }
    pSibling = pc > 0 ? pChild(pParent, pc - 1) : nullptr;
    if (pSibling && Inner(pSibling)->nKeys < m_nOrder) {
      // The mirror rotation: the first child goes to the end of the left sibling, the old
      // separator comes down between, and key 0 goes up. pNode keeps the keys from 1 on.
      unsigned char *pMoved = ChildAt(0);
      const int32_t nValues = nNodeCount(pMoved);
      const int32_t ns = Inner(pSibling)->nKeys;
      InnerInsertRaw(pSibling, ns, pInnerKey(pParent, pc - 1), ns + 1, pMoved);
      Inner(pSibling)->nValues += nValues;
      std::memcpy(pInnerKey(pParent, pc - 1), Key(0), ks);
      Rewrite(1, nTotal - 1);
      Inner(pNode)->nValues -= nValues;
      return;
    }
  }
  // Split: key m goes up, the keys right of it go to a new node.
  const int32_t m = nTotal / 2;
  unsigned char *pNew = Reserve.pTakeInner(kKindInner);
  const int32_t nNewKeys = nTotal - m - 1;
  std::memcpy(pInnerKey(pNew, 0), Key(m + 1), static_cast<size_t>(nNewKeys) * ks);
  std::memcpy(pNew + m_nInnerChildrenAt, pC + static_cast<size_t>(m + 1) * sizeof(void *),
              static_cast<size_t>(nNewKeys + 1) * sizeof(void *));
  Inner(pNew)->nKeys = nNewKeys;
  int32_t nMoved = 0;
  for (int32_t j = 0; j <= nNewKeys; ++j) nMoved += nNodeCount(pChild(pNew, j));
  Inner(pNew)->nValues = nMoved;
  // The level above reuses the scratch, so the key going up needs its own buffer. On a repeated
  // call pKey is this very buffer; it has been copied into the scratch by now and may be
  // overwritten.
  std::memcpy(m_pUpKey, Key(m), ks);
  Rewrite(0, m);
  Inner(pNode)->nValues -= nMoved;
  if (nLevel == 0) {
    unsigned char *pRoot = Reserve.pTakeInner(kKindRoot);
    // The old top node becomes an ordinary inner node below the new root, and its kind must say so
    // before the new root is used.
    Inner(pNode)->nKind = kKindInner;
    std::memcpy(pInnerKey(pRoot, 0), m_pUpKey, ks);
    SetChild(pRoot, 0, pNode);
    SetChild(pRoot, 1, pNew);
    Inner(pRoot)->nKeys = 1;
    Inner(pRoot)->nValues = Inner(pNode)->nValues + nMoved;
    m_pRoot = pRoot;
    return;
  }
  InsertIntoInner(pPath, nLevel - 1, m_pUpKey, pNew, Reserve);
}

// ---- remove ----

bool CBTree::bRemove(const void *pKey, const void *pData) {
  // Without pData the key goes with all its values; with pData just that one value goes. In a tree
  // without data pData is ignored. Nothing changes when the key or the pair is not found.
  if (!m_pRoot || !pKey) return false;
  SPathEntry aPath[kMaxDepth];
  int32_t nDepth;
  unsigned char *pLeaf = pDescend(pKey, aPath, &nDepth);
  bool bFound;
  const int32_t nPos = nBinarySearchKeys(pLeafKey(pLeaf, 0), Leaf(pLeaf)->nKeys, pKey, &bFound);
  if (!bFound) return false;
  int32_t nRemoved = 1;
  bool bSlotGone = true;
  if (m_nDataSize && !pData) {
    SaveCursor();
    // The number of values must be read before the list is freed, as all totals above drop by it.
    nRemoved = nSlotCount(pLeaf, nPos);
    if (bIsList(pLeaf, nPos)) FreeList(pSlotList(pLeaf, nPos));
  } else if (m_nDataSize && !bIsList(pLeaf, nPos)) {
    if (std::memcmp(pLeafSlot(pLeaf, nPos), pData, m_nDataSize) != 0) return false;
    SaveCursor();
  } else if (m_nDataSize) {
    SaveCursor();
    // Kept because bRemoveValue may put a smaller list into the slot. When the last value goes it
    // leaves the empty list in place, and that is the one to free here.
    unsigned char *pList = pSlotList(pLeaf, nPos);
    if (!bRemoveValue(pLeaf, nPos, pData, &bSlotGone)) return false;
    if (bSlotGone) FreeList(pList);
  } else {
    SaveCursor();
  }
  // The totals are lowered before rebalancing, because merging and borrowing shift the stored
  // counts from node to node.
  for (int32_t l = 0; l < nDepth; ++l) Inner(aPath[l].pNode)->nValues -= nRemoved;
  Leaf(pLeaf)->nValues -= nRemoved;
  if (bSlotGone) {
    LeafRemoveRaw(pLeaf, nPos);
    RebalanceLeaf(pLeaf, aPath, nDepth);
  }
  if (nGetCount() == 0) {
    // Only a root leaf can run empty: every other node keeps at least one key.
    m_pLeafPool->Free(m_pRoot);
    m_pRoot = nullptr;
    // With no value left there is nothing to return to, so a position saved above is dropped as
    // well.
    m_Cursor.eState = ECursor::kNowhere;
    m_Cursor.bPending = false;
  }
  return true;
}

void CBTree::RebalanceLeaf(unsigned char *pLeaf, SPathEntry *pPath, int32_t nDepth) {
  // A root leaf may hold any number of keys. Elsewhere a leaf below the minimum either merges with
  // a neighbour or borrows one slot from it.
  const int32_t n = Leaf(pLeaf)->nKeys;
  if (nDepth == 0 || n >= m_nMinFill) return;
  unsigned char *pParent = pPath[nDepth - 1].pNode;
  const int32_t c = pPath[nDepth - 1].nChild;
  unsigned char *pLeft = c > 0 ? pChild(pParent, c - 1) : nullptr;
  unsigned char *pRight = c < Inner(pParent)->nKeys ? pChild(pParent, c + 1) : nullptr;
  // Picks the neighbour with fewer keys, the right one on a tie, since that gives a merge the best
  // chance to fit.
  const bool bUseRight = pRight && !(pLeft && Leaf(pLeft)->nKeys < Leaf(pRight)->nKeys);
  unsigned char *pOther = bUseRight ? pRight : pLeft;
  // With order 32 and a minimum of 16, a leaf of 15 keys merges with a neighbour of up to 17. If
  // it does not fit, that neighbour has at least 18 keys and can spare one, so one of the two
  // borrowing branches below applies.
  if (Leaf(pOther)->nKeys + n <= m_nOrder) {
    // pA is the left leaf of the pair and pB the right one whichever neighbour was chosen, so
    // appending keeps the keys sorted. The lists of pB pass to pA with the copied slots, and pB is
    // freed without touching them.
    unsigned char *pA = bUseRight ? pLeaf : pLeft;
    unsigned char *pB = bUseRight ? pRight : pLeaf;
    LeafCopySlots(pA, Leaf(pA)->nKeys, pB, 0, Leaf(pB)->nKeys);
    Leaf(pA)->nKeys += Leaf(pB)->nKeys;
    Leaf(pA)->nValues += Leaf(pB)->nValues;
    Leaf(pA)->pNext = Leaf(pB)->pNext;
    if (Leaf(pB)->pNext) Leaf(Leaf(pB)->pNext)->pPrev = pA;
    m_pLeafPool->Free(pB);
    const int32_t i = bUseRight ? c : c - 1;
    // Separator i stood between the pair and child i + 1 is pB. The parent loses a key by this and
    // may itself fall below the minimum.
    InnerRemoveRaw(pParent, i, i + 1);
    RebalanceInner(pPath, nDepth - 1);
  } else if (pRight && Leaf(pRight)->nKeys > m_nMinFill) {
    // The smallest key on the right becomes the last one here, so the separator must move up to
    // the right leaf's new first key.
    nMoveSlot(pLeaf, n, pRight, 0);
    std::memcpy(pInnerKey(pParent, c), pLeafKey(pRight, 0), m_nKeySize);
  } else {
    // The largest key on the left becomes the first one here, and that same key is the new
    // separator.
    nMoveSlot(pLeaf, 0, pLeft, Leaf(pLeft)->nKeys - 1);
    std::memcpy(pInnerKey(pParent, c - 1), pLeafKey(pLeaf, 0), m_nKeySize);
  }
}

void CBTree::RebalanceInner(SPathEntry *pPath, int32_t nLevel) {
  unsigned char *pNode = pPath[nLevel].pNode;
  const int32_t n = Inner(pNode)->nKeys;
  // The root has no minimum. When its last separator is gone, its one remaining child takes its
  // place and the tree gets a level shorter; an inner child then has to carry the root kind, a
  // leaf keeps its own.
  if (nLevel == 0) {
    if (n == 0) {
      unsigned char *pOnly = pChild(pNode, 0);
      m_pInnerPool->Free(pNode);
      m_pRoot = pOnly;
      if (!bIsLeafNode(pOnly)) Inner(pOnly)->nKind = kKindRoot;
    }
    return;
  }
  if (n >= m_nMinFill) return;
  unsigned char *pParent = pPath[nLevel - 1].pNode;
  const int32_t c = pPath[nLevel - 1].nChild;
  unsigned char *pLeft = c > 0 ? pChild(pParent, c - 1) : nullptr;
  unsigned char *pRight = c < Inner(pParent)->nKeys ? pChild(pParent, c + 1) : nullptr;
  const bool bUseRight = pRight && !(pLeft && Inner(pLeft)->nKeys < Inner(pRight)->nKeys);
  unsigned char *pOther = bUseRight ? pRight : pLeft;
  const size_t ks = m_nKeySize;
  // A merge also takes in the separator between the two nodes, hence the extra key in the sum: 15
  // + 16 + 1 = 32 still fits order 32.
  if (Inner(pOther)->nKeys + n + 1 <= m_nOrder) {
    unsigned char *pA = bUseRight ? pNode : pLeft;
    unsigned char *pB = bUseRight ? pRight : pNode;
    const int32_t i = bUseRight ? c : c - 1;
    const int32_t na = Inner(pA)->nKeys, nb = Inner(pB)->nKeys;
    // The separator comes down between the two key runs, where it divides the last child of pA
    // from the first child of pB.
    std::memcpy(pInnerKey(pA, na), pInnerKey(pParent, i), ks);
    std::memcpy(pInnerKey(pA, na + 1), pInnerKey(pB, 0), static_cast<size_t>(nb) * ks);
    std::memcpy(pA + m_nInnerChildrenAt + static_cast<size_t>(na + 1) * sizeof(void *), pB + m_nInnerChildrenAt,
                static_cast<size_t>(nb + 1) * sizeof(void *));
    Inner(pA)->nKeys = na + 1 + nb;
    Inner(pA)->nValues += Inner(pB)->nValues;
    m_pInnerPool->Free(pB);
    InnerRemoveRaw(pParent, i, i + 1);
    // The parent has lost one separator, so the same check goes on one level up and may reach the
    // root.
    RebalanceInner(pPath, nLevel - 1);
  } else if (pRight && Inner(pRight)->nKeys > m_nMinFill) {
    // Borrowing turns through the parent: the separator comes down behind this node's keys, the
    // sibling's first key replaces it, and the first child moves across. The subtree's total moves
    // with the child.
    unsigned char *pMoved = pChild(pRight, 0);
    const int32_t nValues = nNodeCount(pMoved);
    InnerInsertRaw(pNode, n, pInnerKey(pParent, c), n + 1, pMoved);
    std::memcpy(pInnerKey(pParent, c), pInnerKey(pRight, 0), ks);
    InnerRemoveRaw(pRight, 0, 0);
    Inner(pNode)->nValues += nValues;
    Inner(pRight)->nValues -= nValues;
  } else {
    // The same turn from the left: its last child comes to the front here, and its last key goes
    // up. The separator must be copied down before it is replaced.
    const int32_t nl = Inner(pLeft)->nKeys;
    unsigned char *pMoved = pChild(pLeft, nl);
    const int32_t nValues = nNodeCount(pMoved);
    InnerInsertRaw(pNode, 0, pInnerKey(pParent, c - 1), 0, pMoved);
    std::memcpy(pInnerKey(pParent, c - 1), pInnerKey(pLeft, nl - 1), ks);
    InnerRemoveRaw(pLeft, nl - 1, nl);
    Inner(pNode)->nValues += nValues;
    Inner(pLeft)->nValues -= nValues;
  }
}

// ---- value lists ----

unsigned char *CBTree::pNewList(int32_t nClass) {
  // Gives an empty list of the class. For the nested class the count is set to -1 as a mark, and
  // the caller still has to construct the tree behind the header.
  unsigned char *p = static_cast<unsigned char *>(m_apValueListPools[nClass]->pAlloc());
  if (!p) return nullptr;
  *List(p) = CBTreeValueList{static_cast<int16_t>(nClass == kNestedClass ? -1 : 0), static_cast<int16_t>(nClass)};
  return p;
}

void CBTree::FreeList(unsigned char *pList) {
  const int32_t nClass = List(pList)->nClass;
  if (nClass == kNestedClass) {
    // The tree was built inside the pool item, so its destructor must be called by hand. Free goes
    // first and returns its nodes to the shared pools; then the item itself can go back.
    CBTree *pTree = pNested(pList);
    pTree->Free();
    pTree->~CBTree();
  }
  m_apValueListPools[nClass]->Free(pList);
}

CBTree *CBTree::pNested(unsigned char *pList) const {
  // The object was created by placement new in raw bytes, and launder gives a valid pointer to it.
  // Usable for lists of the nested class, not for the arrays.
  return std::launder(reinterpret_cast<CBTree *>(pList + kNestedAt));
}
int32_t CBTree::nListCount(unsigned char *pList) const {
  const int32_t n = List(pList)->nCount;
  return n >= 0 ? n : pNested(pList)->nGetCount();
}
// Meaningful for classes 0 to 5, where the values lie sorted and packed without padding.
unsigned char *CBTree::pListValue(unsigned char *pList, int32_t i) const {
  return pList + kListValuesAt + static_cast<size_t>(i) * m_nDataSize;
}

// A nested tree of the values (already sorted and distinct): null without memory.
unsigned char *CBTree::pMakeNested(const unsigned char *pValues, int32_t nCount) {
  unsigned char *pList = pNewList(kNestedClass);
  if (!pList) return nullptr;
  // The tree object is constructed even if this is null, so one failure path covers all cases:
  // Free also works on a tree that was never set up, and a failed load has already returned its
  // own nodes.
  SNestedShare *pShare = pGetNestedShare();
  CBTree *pTree = new (pList + kNestedAt) CBTree();
  if (!pShare || !pTree->bInitBorrowing(*pShare, m_nDataSize, m_nOrder) || !pTree->bBulkLoad(pValues, nCount)) {
    pTree->Free();
    pTree->~CBTree();
    m_apValueListPools[kNestedClass]->Free(pList);
    return nullptr;
  }
  return pList;
}

CBTree::EAdd CBTree::eAddValue(unsigned char *pLeaf, int32_t nPos, const void *pData) {
  const size_t ds = m_nDataSize;
  // The second value of a key turns the slot into a list. The inline value is copied into the list
  // before the pointer overwrites it, and if no list can be had the slot keeps its value.
  if (!bIsList(pLeaf, nPos)) {
    unsigned char *pSlot = pLeafSlot(pLeaf, nPos);
    const int c = std::memcmp(pSlot, pData, ds);
    if (c == 0) return EAdd::kDuplicate;
    unsigned char *pList = pNewList(0);
    if (!pList) return EAdd::kNoMemory;
    // A negative c means the stored value is the smaller one and goes first, so the list starts
    // out sorted.
    std::memcpy(pListValue(pList, c < 0 ? 0 : 1), pSlot, ds);
    std::memcpy(pListValue(pList, c < 0 ? 1 : 0), pData, ds);
    List(pList)->nCount = 2;
    SetSlotList(pLeaf, nPos, pList);
    SetListBit(pLeaf, nPos, true);
    return EAdd::kAdded;
  }
  unsigned char *pList = pSlotList(pLeaf, nPos);
  const int32_t nClass = List(pList)->nClass;
  if (nClass == kNestedClass) {
    // One descent: a set refuses a key it holds (the caller answers false
    // for a duplicate and for no memory alike).
    return pNested(pList)->bInsert(pData, nullptr) ? EAdd::kAdded : EAdd::kDuplicate;
  }
  const int32_t n = List(pList)->nCount;
  // Finds the insert position in the sorted array, or a duplicate. nAt can equal n, and then the
  // tail moved below is empty.
  int32_t nLow = 0, nHigh = n;
  while (nLow < nHigh) {
    const int32_t nMid = (nLow + nHigh) / 2;
    const int c = std::memcmp(pListValue(pList, nMid), pData, ds);
    if (c == 0) return EAdd::kDuplicate;
    if (c < 0)
      nLow = nMid + 1;
    else
      nHigh = nMid;
  }
  const int32_t nAt = nLow;
  if (n < kCapacity[nClass]) {
    std::memmove(pListValue(pList, nAt + 1), pListValue(pList, nAt), static_cast<size_t>(n - nAt) * ds);
    std::memcpy(pListValue(pList, nAt), pData, ds);
    List(pList)->nCount = static_cast<int16_t>(n + 1);
    return EAdd::kAdded;
  }
  if (nClass + 1 < kNestedClass) {
    // The next class has twice the room. Values are copied around the gap for the new one, and the
    // old list is freed only after that, so a lack of memory leaves the slot as it was.
    unsigned char *pNew = pNewList(nClass + 1);
    if (!pNew) return EAdd::kNoMemory;
    std::memcpy(pListValue(pNew, 0), pListValue(pList, 0), static_cast<size_t>(nAt) * ds);
    std::memcpy(pListValue(pNew, nAt), pData, ds);
    std::memcpy(pListValue(pNew, nAt + 1), pListValue(pList, nAt), static_cast<size_t>(n - nAt) * ds);
    List(pNew)->nCount = static_cast<int16_t>(n + 1);
    m_apValueListPools[nClass]->Free(pList);
    SetSlotList(pLeaf, nPos, pNew);
    return EAdd::kAdded;
  }
  // A full class-5 list becomes a nested tree of all its values and the new one.
  const size_t nAllBytes = static_cast<size_t>(n + 1) * ds;
  unsigned char aStack[1024];
  unsigned char *pAll = nAllBytes <= sizeof aStack ? aStack : static_cast<unsigned char *>(platform::MemAlloc(nAllBytes));
  if (!pAll) return EAdd::kNoMemory;
  std::memcpy(pAll, pListValue(pList, 0), static_cast<size_t>(nAt) * ds);
  std::memcpy(pAll + static_cast<size_t>(nAt) * ds, pData, ds);
  std::memcpy(pAll + static_cast<size_t>(nAt + 1) * ds, pListValue(pList, nAt), static_cast<size_t>(n - nAt) * ds);
  // The values are handed over sorted and distinct, as the bulk load needs them. It copies them,
  // so the buffer can go whether or not it succeeded.
  unsigned char *pNew = pMakeNested(pAll, n + 1);
  if (pAll != aStack) platform::MemFree(pAll);
  if (!pNew) return EAdd::kNoMemory;
  m_apValueListPools[nClass]->Free(pList);
  SetSlotList(pLeaf, nPos, pNew);
  return EAdd::kAdded;
}

// Shrinking to a smaller class is only a saving: without memory the list stays.
bool CBTree::bRemoveValue(unsigned char *pLeaf, int32_t nPos, const void *pData, bool *pbKeyGone) {
  const size_t ds = m_nDataSize;
  unsigned char *pList = pSlotList(pLeaf, nPos);
  // Removes one value and tells through pbKeyGone when none is left; the slot and the empty list
  // are then the caller's to clear. False means that the value was not there.
  const int32_t nClass = List(pList)->nClass;
  *pbKeyGone = false;
  if (nClass == kNestedClass) {
    CBTree *pTree = pNested(pList);
    if (!pTree->bRemove(pData, nullptr)) return false;
    const int32_t n = pTree->nGetCount();
    if (n == 0) {
      *pbKeyGone = true;
    } else if (n < kShrinkAt[kNestedClass]) {
      // Looks for a class with room whose own shrink limit lies below n, so the new list is not at
      // once due to shrink again. 55 values go to class 5. Smaller counts get here when an earlier
      // attempt found no memory; 18, for one, goes to class 4.
      int32_t c = kNestedClass - 1;
      while (c > 0 && !(kCapacity[c] >= n && kShrinkAt[c] < n)) --c;
      if (kCapacity[c] >= n) {
        unsigned char *pNew = pNewList(c);
        if (pNew) {
          // The leaf walk delivers the values in sorted order, just as the array needs them. The
          // tree must still exist here, so FreeList comes after the copy.
          pTree->CopyAllKeys(pListValue(pNew, 0));
          List(pNew)->nCount = static_cast<int16_t>(n);
          FreeList(pList);
          SetSlotList(pLeaf, nPos, pNew);
        }
      }
    }
    return true;
  }
  const int32_t n = List(pList)->nCount;
  int32_t nLow = 0, nHigh = n, nAt = -1;
  while (nLow < nHigh) {
    const int32_t nMid = (nLow + nHigh) / 2;
    const int c = std::memcmp(pListValue(pList, nMid), pData, ds);
    if (c == 0) {
      nAt = nMid;
      break;
    }
    if (c < 0)
      nLow = nMid + 1;
    else
      nHigh = nMid;
  }
  if (nAt < 0) return false;
  std::memmove(pListValue(pList, nAt), pListValue(pList, nAt + 1), static_cast<size_t>(n - nAt - 1) * ds);
  List(pList)->nCount = static_cast<int16_t>(n - 1);
  if (n - 1 == 0) {
    *pbKeyGone = true;
  } else if (nClass > 0 && n <= kShrinkAt[nClass]) {
    // The smaller list is filled before the old one goes back. A list that is down to one value
    // stays a list and does not return into the slot.
    unsigned char *pNew = pNewList(nClass - 1);
    if (pNew) {
      std::memcpy(pListValue(pNew, 0), pListValue(pList, 0), static_cast<size_t>(n - 1) * ds);
      List(pNew)->nCount = static_cast<int16_t>(n - 1);
      m_apValueListPools[nClass]->Free(pList);
      SetSlotList(pLeaf, nPos, pNew);
    }
  }
  return true;
}

// ---- positions ----

CBTree::SPos CBTree::FirstOfSlot(unsigned char *pLeaf, int32_t i) const {
  // A position is a leaf, a slot, and a place among the slot's values: nSub is the index in the
  // array, or the index in the nested leaf pSubLeaf, which is null for all other slots.
  SPos Pos{pLeaf, i, 0, nullptr};
  if (bIsList(pLeaf, i)) {
    unsigned char *pList = pSlotList(pLeaf, i);
    if (List(pList)->nClass == kNestedClass) Pos.pSubLeaf = pNested(pList)->pFirstLeaf();
  }
  return Pos;
}

CBTree::SPos CBTree::LastOfSlot(unsigned char *pLeaf, int32_t i) const {
  SPos Pos{pLeaf, i, 0, nullptr};
  if (bIsList(pLeaf, i)) {
    unsigned char *pList = pSlotList(pLeaf, i);
    if (List(pList)->nClass == kNestedClass) {
      Pos.pSubLeaf = pNested(pList)->pLastLeaf();
      // Here nSub counts inside the last nested leaf and not over the whole nested tree, unlike
      // the array case below.
      Pos.nSub = Leaf(Pos.pSubLeaf)->nKeys - 1;
    } else {
      Pos.nSub = List(pList)->nCount - 1;
    }
  }
  return Pos;
}

bool CBTree::bStepForward(SPos &Pos) const {
  // Tries the nearest step first: within the nested leaf, on to the next nested leaf, within the
  // array, then the next slot and at last the next leaf. Linked leaves hold at least one key, so
  // slot 0 of the next one exists. On false Pos is unchanged.
  if (Pos.pSubLeaf) {
    if (Pos.nSub + 1 < Leaf(Pos.pSubLeaf)->nKeys) {
      ++Pos.nSub;
      return true;
    }
    if (Leaf(Pos.pSubLeaf)->pNext) {
      Pos.pSubLeaf = Leaf(Pos.pSubLeaf)->pNext;
      Pos.nSub = 0;
      return true;
    }
  } else if (bIsList(Pos.pLeaf, Pos.nIndex) && Pos.nSub + 1 < List(pSlotList(Pos.pLeaf, Pos.nIndex))->nCount) {
    ++Pos.nSub;
    return true;
  }
  if (Pos.nIndex + 1 < Leaf(Pos.pLeaf)->nKeys) {
    Pos = FirstOfSlot(Pos.pLeaf, Pos.nIndex + 1);
    return true;
  }
  if (Leaf(Pos.pLeaf)->pNext) {
    Pos = FirstOfSlot(Leaf(Pos.pLeaf)->pNext, 0);
    return true;
  }
  return false;
}

bool CBTree::bStepBack(SPos &Pos) const {
  // The mirror of bStepForward. Entering another slot or leaf from behind means landing on its
  // last value, hence LastOfSlot.
  if (Pos.pSubLeaf) {
    if (Pos.nSub > 0) {
      --Pos.nSub;
      return true;
    }
    if (Leaf(Pos.pSubLeaf)->pPrev) {
      Pos.pSubLeaf = Leaf(Pos.pSubLeaf)->pPrev;
      Pos.nSub = Leaf(Pos.pSubLeaf)->nKeys - 1;
      return true;
    }
  } else if (Pos.nSub > 0) {
    --Pos.nSub;
    return true;
  }
  if (Pos.nIndex > 0) {
    Pos = LastOfSlot(Pos.pLeaf, Pos.nIndex - 1);
    return true;
  }
  if (unsigned char *pPrev = Leaf(Pos.pLeaf)->pPrev) {
    Pos = LastOfSlot(pPrev, Leaf(pPrev)->nKeys - 1);
    return true;
  }
  return false;
}

const void *CBTree::pDataAt(const SPos &Pos) const {
  // Null in a tree without data. Otherwise the pointer leads into a slot, a list or a nested leaf
  // and is good until the tree next changes. It may be unaligned.
  if (!m_nDataSize) return nullptr;
  if (!bIsList(Pos.pLeaf, Pos.nIndex)) return pLeafSlot(Pos.pLeaf, Pos.nIndex);
  unsigned char *pList = pSlotList(Pos.pLeaf, Pos.nIndex);
  if (Pos.pSubLeaf) return pNested(pList)->pLeafKey(Pos.pSubLeaf, Pos.nSub);
  return pListValue(pList, Pos.nSub);
}

// The first key at or above pKey; false when there is none.
bool CBTree::bLowerBound(const void *pKey, unsigned char **ppLeaf, int32_t *pnIndex) const {
  if (!m_pRoot) return false;
  unsigned char *pLeaf = pDescend(pKey, nullptr, nullptr);
  bool bFound;
  int32_t i = nBinarySearchKeys(pLeafKey(pLeaf, 0), Leaf(pLeaf)->nKeys, pKey, &bFound);
  // All keys of this leaf are smaller, so the answer is the first key of the next leaf, if there
  // is one. One step is enough because linked leaves are not empty.
  if (i == Leaf(pLeaf)->nKeys) {
    pLeaf = Leaf(pLeaf)->pNext;
    i = 0;
    if (!pLeaf) return false;
  }
  *ppLeaf = pLeaf;
  *pnIndex = i;
  return true;
}

// The first value at or after the pair (key order, then data order).
bool CBTree::bLowerBoundPair(const void *pKey, const void *pData, SPos *pPos) const {
  if (!m_pRoot) return false;
  unsigned char *pLeaf = pDescend(pKey, nullptr, nullptr);
  bool bFound;
  int32_t i = nBinarySearchKeys(pLeafKey(pLeaf, 0), Leaf(pLeaf)->nKeys, pKey, &bFound);
  // Example: key 5 has values 2 and 9, key 7 has value 1. The pair 5 and 4 finds value 9; the pair
  // 5 and 10 runs past the list and finds value 1 of key 7. Without pData the first value of the
  // key is the answer.
  if (bFound && m_nDataSize && pData) {
    if (!bIsList(pLeaf, i)) {
      if (std::memcmp(pLeafSlot(pLeaf, i), pData, m_nDataSize) >= 0) {
        *pPos = FirstOfSlot(pLeaf, i);
        return true;
      }
    } else {
      unsigned char *pList = pSlotList(pLeaf, i);
      if (List(pList)->nClass == kNestedClass) {
        CBTree *pTree = pNested(pList);
        unsigned char *pSub;
        int32_t nSub;
        if (pTree->bLowerBound(pData, &pSub, &nSub)) {
          *pPos = SPos{pLeaf, i, nSub, pSub};
          return true;
        }
      } else {
        const int32_t n = List(pList)->nCount;
        int32_t nLow = 0, nHigh = n;
        while (nLow < nHigh) {
          const int32_t nMid = (nLow + nHigh) / 2;
          // Equal values do not raise nLow, so the search ends on the value itself if it is there
          // and on the next larger one if not.
          if (std::memcmp(pListValue(pList, nMid), pData, m_nDataSize) < 0)
            nLow = nMid + 1;
          else
            nHigh = nMid;
        }
        if (nLow < n) {
          *pPos = SPos{pLeaf, i, nLow, nullptr};
          return true;
        }
      }
    }
    ++i;  // every value of the key is below the pair
  }
  if (i == Leaf(pLeaf)->nKeys) {
    pLeaf = Leaf(pLeaf)->pNext;
    i = 0;
    if (!pLeaf) return false;
  }
  *pPos = FirstOfSlot(pLeaf, i);
  return true;
}

// Values stored under keys below pKey.
int32_t CBTree::nRankOfKey(const void *pKey) const {
  // At each level the totals of the children left of the path are added, then the slots left of
  // the key in the leaf. The tree must not be empty.
  int32_t nRank = 0;
  unsigned char *pNode = m_pRoot;
  while (!bIsLeafNode(pNode)) {
    const int32_t c = nChildFor(pNode, pKey);
    for (int32_t j = 0; j < c; ++j) nRank += nNodeCount(pChild(pNode, j));
    pNode = pChild(pNode, c);
  }
  bool bFound;
  const int32_t i = nBinarySearchKeys(pLeafKey(pNode, 0), Leaf(pNode)->nKeys, pKey, &bFound);
  if (!m_nDataSize) return nRank + i;
  for (int32_t j = 0; j < i; ++j) nRank += nSlotCount(pNode, j);
  return nRank;
}

int32_t CBTree::nRankOf(const SPos &Pos) const {
  // Rank of the key's first value plus the place among its values. In a nested tree that place is
  // itself a rank, since nSub counts within a single nested leaf.
  int32_t nRank = nRankOfKey(pLeafKey(Pos.pLeaf, Pos.nIndex));
  if (Pos.pSubLeaf) {
    CBTree *pTree = pNested(pSlotList(Pos.pLeaf, Pos.nIndex));
    return nRank + pTree->nRankOfKey(pTree->pLeafKey(Pos.pSubLeaf, Pos.nSub));
  }
  return nRank + Pos.nSub;
}

// Leaf and index of the key of that rank in a tree without data.
void CBTree::LocateKeyRank(int32_t nRank, unsigned char **ppLeaf, int32_t *pnIndex) const {
  // Called on nested trees, whose positions have no second part; leaf and index say everything.
  SPos Pos = LocateRank(nRank);
  *ppLeaf = Pos.pLeaf;
  *pnIndex = Pos.nIndex;
}

// nRank in [0, count): the subtree counts lead down.
CBTree::SPos CBTree::LocateRank(int32_t nRank) const {
  unsigned char *pNode = m_pRoot;
  while (!bIsLeafNode(pNode)) {
    const int32_t n = Inner(pNode)->nKeys;
    int32_t j = 0;
    // Whole subtrees in front are subtracted. With child totals 5, 4 and 6, rank 7 leaves 2 after
    // the first child and goes into the second with rank 2. The last child needs no test, as the
    // rank is known to be in range.
    for (; j < n; ++j) {
      const int32_t c = nNodeCount(pChild(pNode, j));
      if (nRank < c) break;
      nRank -= c;
    }
    pNode = pChild(pNode, j);
  }
  if (!m_nDataSize) return SPos{pNode, nRank, 0, nullptr};
  const int32_t n = Leaf(pNode)->nKeys;
  int32_t j = 0;
  // The same walk over the slots of the leaf; the last slot takes what remains, and nRank ends as
  // the index among that slot's values.
  for (; j < n - 1; ++j) {
    const int32_t c = nSlotCount(pNode, j);
    if (nRank < c) break;
    nRank -= c;
  }
  SPos Pos{pNode, j, 0, nullptr};
  if (bIsList(pNode, j)) {
    unsigned char *pList = pSlotList(pNode, j);
    if (List(pList)->nClass == kNestedClass)
      pNested(pList)->LocateKeyRank(nRank, &Pos.pSubLeaf, &Pos.nSub);
    else
      Pos.nSub = nRank;
  }
  return Pos;
}

void CBTree::SaveCursor() {
  if (m_bBorrowed) {
    // Nobody stands on a nested tree's own cursor, and its saving space is shared.
    m_Cursor.eState = ECursor::kNowhere;
    return;
  }
  // Must be called before a change that can move or free what the cursor points at. If a position
  // is already saved, that copy is still the right one, and the pointers in Pos may no longer be
  // valid.
  if (m_Cursor.eState != ECursor::kOnValue || m_Cursor.bPending) return;
  std::memcpy(m_Cursor.pSaved, pLeafKey(m_Cursor.Pos.pLeaf, m_Cursor.Pos.nIndex), m_nKeySize);
  if (m_nDataSize) std::memcpy(m_Cursor.pSaved + m_nKeySize, pDataAt(m_Cursor.Pos), m_nDataSize);
  m_Cursor.bPending = true;
}

void CBTree::ResolveCursor() {
  // Finds the saved pair again after changes. If the value was removed, the cursor lands on the
  // next one: standing on 5 among 3, 5 and 8, it goes to 8 when 5 is removed. Without a successor
  // it is at the end, or nowhere if the tree is empty.
  if (!m_Cursor.bPending) return;
  m_Cursor.bPending = false;
  if (m_Cursor.eState != ECursor::kOnValue) return;
  SPos Pos;
  if (bLowerBoundPair(m_Cursor.pSaved, m_nDataSize ? m_Cursor.pSaved + m_nKeySize : nullptr, &Pos))
    m_Cursor.Pos = Pos;
  else
    m_Cursor.eState = m_pRoot ? ECursor::kAtEnd : ECursor::kNowhere;
}

void CBTree::SetCursor(const SPos &Pos) {
  m_Cursor.eState = ECursor::kOnValue;
  m_Cursor.bPending = false;
  m_Cursor.Pos = Pos;
}

// ---- public reading and moving ----

int32_t CBTree::nGetCount() const { return m_pRoot ? nNodeCount(m_pRoot) : 0; }

// Walks all leaves, so the cost grows with the tree; nGetCount reads one stored number.
int32_t CBTree::nGetKeyCount() const {
  int32_t n = 0;
  for (unsigned char *pLeaf = pFirstLeaf(); pLeaf; pLeaf = Leaf(pLeaf)->pNext) n += Leaf(pLeaf)->nKeys;
  return n;
}

const void *CBTree::pFind(const void *pKey, uint32_t nFlags) {
  if (!pKey) return nullptr;
  // A saved position is dropped, since the cursor is set anew on every path below.
  m_Cursor.bPending = false;
  if (!m_pRoot) {
    m_Cursor.eState = ECursor::kNowhere;
    return nullptr;
  }
  unsigned char *pLeaf = pDescend(pKey, nullptr, nullptr);
  bool bFound;
  const int32_t i = nBinarySearchKeys(pLeafKey(pLeaf, 0), Leaf(pLeaf)->nKeys, pKey, &bFound);
  if (bFound) {
    // The cursor goes to the first value of the key. In a tree without data the answer is null
    // even for a hit, and pGetCurrentKey tells what was found.
    SetCursor(FirstOfSlot(pLeaf, i));
    return pDataAt(m_Cursor.Pos);
  }
  // A miss goes to the nearest key: with 10, 20 and 30 stored, 25 finds 30, or 20 with kFindBelow.
  // If that side has none, the cursor still lands on the outermost value, the first or the last,
  // and the answer is null.
  if (nFlags & kFindBelow) {
    if (i > 0) {
      SetCursor(FirstOfSlot(pLeaf, i - 1));
    } else if (unsigned char *pPrev = Leaf(pLeaf)->pPrev) {
      SetCursor(FirstOfSlot(pPrev, Leaf(pPrev)->nKeys - 1));
    } else {
      SetCursor(FirstOfSlot(pLeaf, 0));
      return nullptr;
    }
  } else {
    if (i < Leaf(pLeaf)->nKeys) {
      SetCursor(FirstOfSlot(pLeaf, i));
    } else if (unsigned char *pNext = Leaf(pLeaf)->pNext) {
      SetCursor(FirstOfSlot(pNext, 0));
    } else {
      SetCursor(LastOfSlot(pLeaf, i - 1));
      return nullptr;
    }
  }
  // With kFindExact a miss answers null, yet the cursor has moved to the neighbour.
  return (nFlags & kFindExact) ? nullptr : pDataAt(m_Cursor.Pos);
}

bool CBTree::bSeek(const void *pKey, const void *pData) {
  // Needs the exact pair and moves the cursor on success alone, unlike pFind, which moves it to a
  // neighbour too.
  if (!m_pRoot || !pKey || (m_nDataSize && !pData)) return false;
  unsigned char *pLeaf = pDescend(pKey, nullptr, nullptr);
  bool bFound;
  const int32_t i = nBinarySearchKeys(pLeafKey(pLeaf, 0), Leaf(pLeaf)->nKeys, pKey, &bFound);
  if (!bFound) return false;
  if (!m_nDataSize) {
    SetCursor(FirstOfSlot(pLeaf, i));
    return true;
  }
  SPos Pos;
  // The lower bound may lie in a later slot or on a larger value; the pair exists only if the slot
  // is the key's own and the bytes are equal.
  if (!bLowerBoundPair(pKey, pData, &Pos) || Pos.pLeaf != pLeaf || Pos.nIndex != i ||
      std::memcmp(pDataAt(Pos), pData, m_nDataSize) != 0)
    return false;
  SetCursor(Pos);
  return true;
}

void CBTree::GoFirst() {
  m_Cursor.bPending = false;
  if (!m_pRoot)
    m_Cursor.eState = ECursor::kNowhere;
  else
    SetCursor(FirstOfSlot(pFirstLeaf(), 0));
}

void CBTree::GoLast() {
  // Goes behind the last value, not onto it; a step of -1 from there reaches the last value.
  m_Cursor.bPending = false;
  m_Cursor.eState = m_pRoot ? ECursor::kAtEnd : ECursor::kNowhere;
}

void CBTree::GoTo(int32_t n) {
  // n is a rank over all values. Anything out of range, negative numbers included, puts the cursor
  // at the end.
  m_Cursor.bPending = false;
  if (!m_pRoot)
    m_Cursor.eState = ECursor::kNowhere;
  else if (n >= 0 && n < nGetCount())
    SetCursor(LocateRank(n));
  else
    m_Cursor.eState = ECursor::kAtEnd;
}

const void *CBTree::pGetCurrentData() {
  // Short cut for an inline value with no change pending. All other states go through
  // ResolveCursor, since a pending cursor's pointers may be out of date.
  if (!m_Cursor.bPending && m_Cursor.eState == ECursor::kOnValue && m_nDataSize &&
      !bIsList(m_Cursor.Pos.pLeaf, m_Cursor.Pos.nIndex))
    return pLeafSlot(m_Cursor.Pos.pLeaf, m_Cursor.Pos.nIndex);
  ResolveCursor();
  return m_Cursor.eState == ECursor::kOnValue ? pDataAt(m_Cursor.Pos) : nullptr;
}

const void *CBTree::pGetCurrentKey() {
  ResolveCursor();
  return m_Cursor.eState == ECursor::kOnValue ? pLeafKey(m_Cursor.Pos.pLeaf, m_Cursor.Pos.nIndex) : nullptr;
}

int32_t CBTree::nGetCurrentValueCount() {
  ResolveCursor();
  return m_Cursor.eState == ECursor::kOnValue ? nSlotCount(m_Cursor.Pos.pLeaf, m_Cursor.Pos.nIndex) : 0;
}

bool CBTree::bMove(int32_t n, int32_t *pnMoved, uint32_t nFlags) {
  int32_t nIgnored;
  if (!pnMoved) pnMoved = &nIgnored;
  *pnMoved = 0;
  // Fast path of ordered scans: the next inline value in the same leaf.
  if (n == 1 && !(nFlags & kMoveKeys) && !m_Cursor.bPending && m_Cursor.eState == ECursor::kOnValue &&
      !m_Cursor.Pos.pSubLeaf) {
    // Applies when neither the current slot nor the next one has a list, so nSub stays 0 and
    // pSubLeaf stays null and the position can be advanced in place. All other cases fall through
    // to the general path.
    SPos &Pos = m_Cursor.Pos;
    if (!bIsList(Pos.pLeaf, Pos.nIndex)) {
      if (Pos.nIndex + 1 < Leaf(Pos.pLeaf)->nKeys) {
        if (!bIsList(Pos.pLeaf, Pos.nIndex + 1)) {
          ++Pos.nIndex;
          *pnMoved = 1;
          return true;
        }
      } else if (unsigned char *pNext = Leaf(Pos.pLeaf)->pNext; pNext && !bIsList(pNext, 0)) {
        Pos.pLeaf = pNext;
        Pos.nIndex = 0;
        *pnMoved = 1;
        return true;
      }
    }
  }
  ResolveCursor();
  // The cursor must be resolved before its state is judged, because a removal may have left it at
  // the end or nowhere. From nowhere no move is possible.
  if (m_Cursor.eState == ECursor::kNowhere) return false;
  if (n == 0)
    return m_Cursor.eState == ECursor::kOnValue || ((nFlags & kMoveAllowEnd) && m_Cursor.eState == ECursor::kAtEnd);
  return (nFlags & kMoveKeys) ? bMoveKeys(n, pnMoved, nFlags) : bMoveValues(n, pnMoved, nFlags);
}

// Single steps walk; longer moves go by rank through the subtree counts.
bool CBTree::bMoveValues(int64_t n, int32_t *pnMoved, uint32_t nFlags) {
  const bool bAllowEnd = nFlags & kMoveAllowEnd;
  const bool bAtEnd = m_Cursor.eState == ECursor::kAtEnd;
  if (n == 1) {
    if (bAtEnd) return false;
    // Works on a copy, so a step that fails leaves the cursor where it was.
    SPos Pos = m_Cursor.Pos;
    if (bStepForward(Pos)) {
      SetCursor(Pos);
    } else if (bAllowEnd) {
      // The end position counts as one step after the last value and is reachable only if the
      // caller allows it.
      m_Cursor.eState = ECursor::kAtEnd;
    } else {
      return false;
    }
    *pnMoved = 1;
    return true;
  }
  if (n == -1) {
    SPos Pos = m_Cursor.Pos;
    if (bAtEnd) {
      unsigned char *pLast = pLastLeaf();
      Pos = LastOfSlot(pLast, Leaf(pLast)->nKeys - 1);
    } else if (!bStepBack(Pos)) {
      return false;
    }
    SetCursor(Pos);
    *pnMoved = -1;
    return true;
  }
  const int64_t nCount = nGetCount();
  const int64_t nRank = bAtEnd ? nCount : nRankOf(m_Cursor.Pos);
  // With 10 values, the cursor at rank 7 and n = 5, two steps are available, or three if the end
  // is allowed. From the end going forward without that permission the result is -1, which is cut
  // to 0.
  int64_t nAvailable = n > 0 ? (bAllowEnd ? nCount : nCount - 1) - nRank : nRank;
  if (nAvailable < 0) nAvailable = 0;
  const int64_t nWanted = n > 0 ? n : -n;
  const int64_t nSteps = nWanted < nAvailable ? nWanted : nAvailable;
  *pnMoved = static_cast<int32_t>(n > 0 ? nSteps : -nSteps);
  // A short move is made only with kMovePartial and at least one step. On a refusal pnMoved still
  // reports the steps that were available, though the cursor has not moved.
  if (nSteps < nWanted && !((nFlags & kMovePartial) && nSteps > 0)) return false;
  const int64_t nTarget = n > 0 ? nRank + nSteps : nRank - nSteps;
  if (nTarget >= nCount) {
    m_Cursor.eState = ECursor::kAtEnd;
    m_Cursor.bPending = false;
  } else {
    SetCursor(LocateRank(static_cast<int32_t>(nTarget)));
  }
  return true;
}

// Key steps walk leaf by leaf, skipping whole leaves by their key counts.
bool CBTree::bMoveKeys(int64_t n, int32_t *pnMoved, uint32_t nFlags) {
  const bool bAllowEnd = nFlags & kMoveAllowEnd;
  const bool bAtEnd = m_Cursor.eState == ECursor::kAtEnd;
  // n is 64-bit here, so negating the smallest int32_t does not overflow.
  const int64_t nWanted = n > 0 ? n : -n;
  int64_t nMade = 0;
  unsigned char *pTarget = nullptr;  // null with a full count: the end position
  int32_t nTarget = 0;
  unsigned char *pFar = nullptr;  // farthest key reached
  int32_t nFar = 0;
  bool bReached = false;
  if (n > 0) {
    if (bAtEnd) return false;
    unsigned char *pLeaf = m_Cursor.Pos.pLeaf;
    // Keys left in this leaf after the current one. Example: index 3 of 5 keys and n = 4 leave one
    // step here; three more are due in the next leaf, and index 4 - 1 - 1 = 2 is the target.
    const int64_t nHere = Leaf(pLeaf)->nKeys - 1 - m_Cursor.Pos.nIndex;
    if (nWanted <= nHere) {
      pTarget = pLeaf;
      nTarget = m_Cursor.Pos.nIndex + static_cast<int32_t>(nWanted);
      bReached = true;
    } else {
      nMade = nHere;
      pFar = pLeaf;
      nFar = Leaf(pLeaf)->nKeys - 1;
      for (pLeaf = Leaf(pLeaf)->pNext; pLeaf; pLeaf = Leaf(pLeaf)->pNext) {
        const int32_t nk = Leaf(pLeaf)->nKeys;
        if (nMade + nk >= nWanted) {
          pTarget = pLeaf;
          nTarget = static_cast<int32_t>(nWanted - nMade - 1);
          bReached = true;
          break;
        }
        nMade += nk;
        pFar = pLeaf;
        nFar = nk - 1;
      }
      // The leaves ran out. The end position counts as one more key step, and a null pFar stands
      // for it when a partial move is accepted below.
      if (!bReached && bAllowEnd) {
        ++nMade;
        pFar = nullptr;  // the end position
        if (nMade == nWanted) bReached = true;
      }
    }
  } else {
    unsigned char *pLeaf = bAtEnd ? pLastLeaf() : m_Cursor.Pos.pLeaf;
    // From the end all keys of the last leaf lie behind the cursor, so the end acts like an index
    // one past the last key.
    const int64_t nHere = bAtEnd ? Leaf(pLeaf)->nKeys : m_Cursor.Pos.nIndex;
    if (nWanted <= nHere) {
      pTarget = pLeaf;
      nTarget = static_cast<int32_t>(nHere - nWanted);
      bReached = true;
    } else {
      nMade = nHere;
      pFar = pLeaf;
      nFar = 0;
      for (pLeaf = Leaf(pLeaf)->pPrev; pLeaf; pLeaf = Leaf(pLeaf)->pPrev) {
        const int32_t nk = Leaf(pLeaf)->nKeys;
        if (nMade + nk >= nWanted) {
          pTarget = pLeaf;
          // Counts from the back of the leaf: with 4 keys, 4 steps wanted and 1 already made, 3
          // remain, which gives index 1.
          nTarget = static_cast<int32_t>(nk - (nWanted - nMade));
          bReached = true;
          break;
        }
        nMade += nk;
        pFar = pLeaf;
        nFar = 0;
      }
    }
  }
  if (bReached) nMade = nWanted;
  *pnMoved = static_cast<int32_t>(n > 0 ? nMade : -nMade);
  if (!bReached) {
    if (!(nFlags & kMovePartial) || nMade == 0) return false;
    pTarget = pFar;
    nTarget = nFar;
  }
  if (pTarget) {
    // A key move lands on the first value of its key in both directions, whatever value the cursor
    // stood on before.
    SetCursor(FirstOfSlot(pTarget, nTarget));
  } else {
    m_Cursor.eState = ECursor::kAtEnd;
    m_Cursor.bPending = false;
  }
  return true;
}

int32_t CBTree::CopyAllKeys(void *pBuffer) {
  // Copies the keys in order; pBuffer must have room for nGetKeyCount() of them. The answer is the
  // cursor's rank among the values, the count at the end position, or -1 when it stands nowhere.
  // With a null buffer only the rank is found.
  ResolveCursor();
  int32_t nRank = -1;
  if (m_Cursor.eState == ECursor::kOnValue)
    nRank = nRankOf(m_Cursor.Pos);
  else if (m_Cursor.eState == ECursor::kAtEnd)
    nRank = nGetCount();
  unsigned char *pOut = static_cast<unsigned char *>(pBuffer);
  for (unsigned char *pLeaf = pBuffer ? pFirstLeaf() : nullptr; pLeaf; pLeaf = Leaf(pLeaf)->pNext) {
    const size_t nBytes = static_cast<size_t>(Leaf(pLeaf)->nKeys) * m_nKeySize;
    std::memcpy(pOut, pLeafKey(pLeaf, 0), nBytes);
    pOut += nBytes;
  }
  return nRank;
}

// ---- bulk load ----

bool CBTree::bBulkLoad(const void *pPairs, int32_t nCount) {
  // Loads into an empty, initialised tree. Pairs must be sorted by key, with equal keys side by
  // side; the data of one key may come in any order, and repeated pairs are dropped without a
  // failure.
  if (!m_pLeafPool || m_pRoot || nCount < 0 || (nCount > 0 && !pPairs)) return false;
  m_Cursor.bPending = false;
  m_Cursor.eState = ECursor::kNowhere;
  if (nCount == 0) return true;
  const size_t nPair = m_nKeySize + m_nDataSize;
  const unsigned char *pIn = static_cast<const unsigned char *>(pPairs);
  auto KeyAt = [&](int32_t i) { return pIn + static_cast<size_t>(i) * nPair; };
  // A first pass checks the order and counts distinct keys before any node is taken, so unsorted
  // input is refused without anything to undo.
  int64_t nDistinct = 1;
  for (int32_t i = 1; i < nCount; ++i) {
    const int c = m_pfnKeyCompare(KeyAt(i - 1), KeyAt(i), m_nKeySize);
    if (c > 0) return false;
    if (c != 0) ++nDistinct;
  }
  // Rounded up, then filled evenly: 70 distinct keys at order 32 make 3 leaves of 24, 23 and 23.
  // Filling to the brim would leave a last leaf of 6, below the minimum.
  const int64_t nLeaves = (nDistinct - 1) / m_nOrder + 1;
  // A small load (a nested tree's first values) keeps its node lists on the stack.
  constexpr int64_t kStackLeaves = 16;
  unsigned char *apStackNodes[kStackLeaves];
  const unsigned char *apStackFirst[kStackLeaves];
  const bool bOnStack = nLeaves <= kStackLeaves;
  auto **ppNodes = bOnStack ? apStackNodes
                            : static_cast<unsigned char **>(platform::MemAlloc(static_cast<size_t>(nLeaves) * sizeof(void *)));
  auto **ppFirst = bOnStack ? apStackFirst
                            : static_cast<const unsigned char **>(
                                  platform::MemAlloc(static_cast<size_t>(nLeaves) * sizeof(void *)));
  unsigned char *pFirstBuilt = nullptr;
  bool bOk = ppNodes && ppFirst;
  int32_t i = 0;
  unsigned char *pPrev = nullptr;
  for (int64_t j = 0; bOk && j < nLeaves; ++j) {
    const int64_t nKeys = nDistinct / nLeaves + (j < nDistinct % nLeaves ? 1 : 0);
    unsigned char *pLeaf = pNewLeaf();
    if (!pLeaf) {
      bOk = false;
      break;
    }
    // The chain is built along with the leaves. After a failure it is also the way to find those
    // already made.
    Leaf(pLeaf)->pPrev = pPrev;
    if (pPrev)
      Leaf(pPrev)->pNext = pLeaf;
    else
      pFirstBuilt = pLeaf;
    pPrev = pLeaf;
    for (int64_t q = 0; bOk && q < nKeys; ++q) {
      // nFrom is the first pair of a run with equal keys and i ends behind the run. The first
      // value goes into the slot and the others are added one by one, which sorts them and leaves
      // out duplicates.
      const int32_t nFrom = i++;
      while (i < nCount && m_pfnKeyCompare(KeyAt(i), KeyAt(nFrom), m_nKeySize) == 0) ++i;
      // The leaf is zeroed: the slot's padding and list bit are already clear.
      const int32_t nPos = Leaf(pLeaf)->nKeys++;
      std::memcpy(pLeafKey(pLeaf, nPos), KeyAt(nFrom), m_nKeySize);
      if (m_nDataSize) std::memcpy(pLeafSlot(pLeaf, nPos), KeyAt(nFrom) + m_nKeySize, m_nDataSize);
      for (int32_t v = nFrom + 1; m_nDataSize && v < i; ++v)
        if (eAddValue(pLeaf, nPos, KeyAt(v) + m_nKeySize) == EAdd::kNoMemory) bOk = false;
      // Counted from the slot and not from the input, because dropped duplicates must not be
      // included.
      Leaf(pLeaf)->nValues += nSlotCount(pLeaf, nPos);
    }
    ppNodes[j] = pLeaf;
    ppFirst[j] = pLeafKey(pLeaf, 0);
  }
  // Upper levels: up to order + 1 children each, spread evenly, so that every
  // node keeps the minimum fill.
  int64_t nNodes = nLeaves;
  const int64_t nFanOut = m_nOrder + 1;
  // Where an upper level stopped without memory: its parents built so far,
  // then the nodes below still without a parent.
  int64_t nParentsBuilt = 0, nOrphansFrom = 0, nOrphansTo = 0;
  bool bUpperFailed = false;
  while (bOk && nNodes > 1) {
    // The same even spread as for the leaves: 70 nodes with up to 33 children each get 3 parents
    // with 24, 23 and 23. The loop ends when one node is left, which becomes the root.
    const int64_t nParents = (nNodes - 1) / nFanOut + 1;
    int64_t nFrom = 0;
    for (int64_t p = 0; p < nParents; ++p) {
      const int64_t nChildren = nNodes / nParents + (p < nNodes % nParents ? 1 : 0);
      unsigned char *pNode = pNewInner(kKindInner);
      if (!pNode) {
        bOk = false;
        bUpperFailed = true;
        // At this point entries 0 to p - 1 of ppNodes are finished parents, and those from nFrom
        // on are nodes without one. Together they cover everything built so far exactly once.
        nParentsBuilt = p;
        nOrphansFrom = nFrom;
        nOrphansTo = nNodes;
        break;
      }
      for (int64_t q = 0; q < nChildren; ++q) {
        unsigned char *pChildNode = ppNodes[nFrom + q];
        SetChild(pNode, static_cast<int32_t>(q), pChildNode);
        // The separator is the smallest key in the child's whole subtree, which ppFirst carries up
        // level by level; the first child needs none.
        if (q > 0) std::memcpy(pInnerKey(pNode, static_cast<int32_t>(q - 1)), ppFirst[nFrom + q], m_nKeySize);
        Inner(pNode)->nValues += nNodeCount(pChildNode);
      }
      Inner(pNode)->nKeys = static_cast<int32_t>(nChildren - 1);
      // The parents overwrite the list they are made from. Each parent uses at least two children,
      // so p never gets ahead of the entries still to be read.
      ppFirst[p] = ppFirst[nFrom];
      ppNodes[p] = pNode;
      nFrom += nChildren;
    }
    nNodes = nParents;
  }
  if (bOk) {
    // The root is published last; a failed load leaves the tree empty.
    m_pRoot = ppNodes[0];
    if (!bIsLeafNode(m_pRoot)) Inner(m_pRoot)->nKind = kKindRoot;
    m_Cursor.eState = ECursor::kAtEnd;
  } else if (m_bBorrowed) {
    // The pools are shared: every node built goes back by itself.
    if (!bUpperFailed) {
      for (unsigned char *pLeaf = pFirstBuilt; pLeaf;) {
        // The next link is read before the leaf goes back to the pool, since its bytes are no
        // longer ours afterwards.
        unsigned char *pNext = Leaf(pLeaf)->pNext;
        m_pLeafPool->Free(pLeaf);
        pLeaf = pNext;
      }
    } else {
      for (int64_t q = 0; q < nParentsBuilt; ++q) FreeSubtree(ppNodes[q]);
      for (int64_t q = nOrphansFrom; q < nOrphansTo; ++q) FreeSubtree(ppNodes[q]);
    }
  } else {
    // The tree was empty, so everything the pools hold is this load's.
    for (unsigned char *pLeaf = pFirstBuilt; m_nDataSize && pLeaf; pLeaf = Leaf(pLeaf)->pNext)
      for (int32_t s = 0; s < Leaf(pLeaf)->nKeys; ++s)
        if (bIsList(pLeaf, s) && List(pSlotList(pLeaf, s))->nClass == kNestedClass) {
          // The nested trees' nodes lie in the shared pools, which the FreeAll calls below do not
          // reach, so each tree has to return them first.
          CBTree *pTree = pNested(pSlotList(pLeaf, s));
          pTree->Free();
          pTree->~CBTree();
        }
    m_pInnerPool->FreeAll();
    m_pLeafPool->FreeAll();
    for (CBlockPool *pPool : m_apValueListPools)
      if (pPool) pPool->FreeAll();
  }
  if (!bOnStack) {
    platform::MemFree(ppNodes);
    platform::MemFree(ppFirst);
  }
  return bOk;
}

// ---- freeing and checking ----

// Their nodes go with the nested-node pools, freed whole right after.
void CBTree::DestroyNestedTrees() {
  if (!m_nDataSize || !m_pRoot) return;
  // Runs over the leaf chain, so the leaves must still be intact. Abandon is enough here and saves
  // returning each nested node.
  for (unsigned char *pLeaf = pFirstLeaf(); pLeaf; pLeaf = Leaf(pLeaf)->pNext)
    for (int32_t s = 0; s < Leaf(pLeaf)->nKeys; ++s)
      if (bIsList(pLeaf, s) && List(pSlotList(pLeaf, s))->nClass == kNestedClass) {
        CBTree *pTree = pNested(pSlotList(pLeaf, s));
        pTree->Abandon();
        pTree->~CBTree();
      }
}

// Answers null if everything holds, otherwise a text naming the first fault found. pStats is reset
// at the start and gets its figures only if all checks pass.
const char *CBTree::pszCheckInvariants(SBTreeStats *pStats) const {
  SBTreeStats Stats;
  if (pStats) *pStats = Stats;
  if (!m_pLeafPool) return m_pRoot ? "root without initialisation" : nullptr;
  const char *pszWhy = nullptr;
  if (m_pRoot) {
    const int32_t nKind = nKindOf(m_pRoot);
    if (nKind != kKindLeaf && nKind != kKindRoot) return "root kind wrong";
    int32_t nLeafLevel = -1;
    unsigned char *pPrevLeaf = nullptr;
    pszWhy = pszCheckNode(m_pRoot, 0, nullptr, nullptr, Stats, &nLeafLevel, &pPrevLeaf);
    if (pszWhy) return pszWhy;
    // The node walk compares each leaf with the one before it, so the open end of the chain has to
    // be checked separately.
    if (Leaf(pPrevLeaf)->pNext) return "last leaf has a next link";
    Stats.nDepth = nLeafLevel + 1;
    Stats.bRootIsLeaf = bIsLeafNode(m_pRoot);
    if (nNodeCount(m_pRoot) <= 0) return "non-empty tree counts no value";
  }
  if (!m_bBorrowed) {  // a nested tree's pools hold its siblings' nodes too
    // Comparing the items in use with the nodes reached shows nodes that were unlinked but not
    // freed, or the reverse. The same is done for the lists and for the nested nodes.
    if (m_pInnerPool->nGetItemsInUse() != Stats.nInnerNodes) return "inner pool items differ from inner nodes";
    if (m_pLeafPool->nGetItemsInUse() != Stats.nLeaves) return "leaf pool items differ from leaves";
    for (int32_t c = 0; c <= kNestedClass; ++c) {
      const int32_t nInUse = m_apValueListPools[c] ? m_apValueListPools[c]->nGetItemsInUse() : 0;
      if (nInUse != Stats.anLists[c]) return "value-list pool items differ from lists";
    }
    const SNestedShare *pShare = m_pNestedShare.get();
    if ((pShare ? pShare->pLeafPool->nGetItemsInUse() : 0) != Stats.nNestedLeaves ||
        (pShare ? pShare->pInnerPool->nGetItemsInUse() : 0) != Stats.nNestedInnerNodes)
      return "nested-node pool items differ from the nested trees' nodes";
  }
  if (pStats) *pStats = Stats;
  return nullptr;
}

const char *CBTree::pszCheckNode(unsigned char *pNode, int32_t nLevel, const unsigned char *pLow,
                                 const unsigned char *pHigh, SBTreeStats &Stats, int32_t *pnLeafLevel,
                                 unsigned char **ppPrevLeaf) const {
  // Keys must lie in the range from pLow, included, up to pHigh, excluded; null means no bound.
  // The walk visits children from left to right, so ppPrevLeaf holds the leaf before this one in
  // key order.
  const bool bLeaf = bIsLeafNode(pNode);
  const int32_t nKind = nKindOf(pNode);
  if (!bLeaf && nKind != (nLevel == 0 ? kKindRoot : kKindInner)) return "inner node kind wrong";
  const int32_t n = nKeysOf(pNode);
  if (n < 1 || n > m_nOrder) return "key count out of range";
  // The root alone may have fewer keys than the minimum.
  if (nLevel > 0 && n < m_nMinFill) return "node below the minimum fill";
  auto KeyAt = [&](int32_t i) { return bLeaf ? pLeafKey(pNode, i) : pInnerKey(pNode, i); };
  for (int32_t i = 1; i < n; ++i)
    if (m_pfnKeyCompare(KeyAt(i - 1), KeyAt(i), m_nKeySize) >= 0) return "keys out of order in a node";
  // Smaller is a fault but equal is not, because a separator leads its own key to the right. For
  // the same reason equality with the upper bound below is a fault.
  if (pLow && m_pfnKeyCompare(KeyAt(0), pLow, m_nKeySize) < 0) return "key below its separator";
  if (pHigh && m_pfnKeyCompare(KeyAt(n - 1), pHigh, m_nKeySize) >= 0) return "key at or above its separator";
  if (bLeaf) {
    if (*pnLeafLevel < 0)
      *pnLeafLevel = nLevel;
    else if (*pnLeafLevel != nLevel)
      return "leaves at different depths";
    if (Leaf(pNode)->pPrev != *ppPrevLeaf) return "previous-leaf link broken";
    if (*ppPrevLeaf && Leaf(*ppPrevLeaf)->pNext != pNode) return "next-leaf link broken";
    *ppPrevLeaf = pNode;
    int32_t nValues = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (!bIsList(pNode, i)) {
        ++nValues;
        continue;
      }
      unsigned char *pList = pSlotList(pNode, i);
      const int32_t nClass = List(pList)->nClass;
      if (nClass < 0 || nClass > kNestedClass) return "value-list class out of range";
      ++Stats.anLists[nClass];
      if (nClass == kNestedClass) {
        if (List(pList)->nCount != -1) return "nested tree not marked";
        CBTree *pTree = pNested(pList);
        SBTreeStats Sub;
        // A nested tree gets the full check for itself. Its node counts are added up here, because
        // its pools are shared and can be compared only once all nested trees have been seen.
        if (const char *pszWhy = pTree->pszCheckInvariants(&Sub)) return pszWhy;
        if (pTree->m_nKeySize != m_nDataSize || pTree->m_nDataSize != 0) return "nested tree sizes wrong";
        if (!pTree->m_bBorrowed || !m_pNestedShare || pTree->m_pLeafPool != m_pNestedShare->pLeafPool.get())
          return "nested tree not on its parent's pools";
        Stats.nNestedLeaves += Sub.nLeaves;
        Stats.nNestedInnerNodes += Sub.nInnerNodes;
        if (pTree->nGetCount() < 1) return "empty nested tree kept";
        nValues += pTree->nGetCount();
        continue;
      }
      const int32_t nCount = List(pList)->nCount;
      if (nCount < 1 || nCount > kCapacity[nClass]) return "value-list count out of range";
      for (int32_t v = 1; v < nCount; ++v)
        if (std::memcmp(pListValue(pList, v - 1), pListValue(pList, v), m_nDataSize) >= 0)
          return "values out of order in a list";
      nValues += nCount;
    }
    if (nValues != Leaf(pNode)->nValues) return "leaf value count wrong";
    ++Stats.nLeaves;
    Stats.nKeys += n;
    return nullptr;
  }
  ++Stats.nInnerNodes;
  int32_t nValues = 0;
  for (int32_t j = 0; j <= n; ++j) {
    unsigned char *pChildNode = pChild(pNode, j);
    if (!pChildNode) return "missing child";
    // The separators on both sides of a child become its bounds; the outermost children inherit
    // those of this node.
    const char *pszWhy = pszCheckNode(pChildNode, nLevel + 1, j == 0 ? pLow : pInnerKey(pNode, j - 1),
                                      j == n ? pHigh : pInnerKey(pNode, j), Stats, pnLeafLevel, ppPrevLeaf);
    if (pszWhy) return pszWhy;
    nValues += nNodeCount(pChildNode);
  }
  // LocateRank and nRankOfKey rely on these totals, so a wrong one would send moves by rank to a
  // wrong value.
  if (nValues != Inner(pNode)->nValues) return "subtree count wrong";
  return nullptr;
}

}  // namespace rurir
