// In-memory B+-tree multimap of fixed-size keys, each holding one or more
// fixed-size data values, with subtree value counts and one cursor. Backs the
// in-memory indexes of cached results; not thread-safe, never handed to the host.
//
// Node bytes (every node is one pool item; K = key size, D = data size,
// S = slot size = max(D, pointer size), or 0 for a tree without data; n = order):
//
//   inner node (kind 1, or 3 for the root)
//   +------+------+--------+-----+--------------------+---------------------------+
//   | kind | keys | values | pad | key[0] .. key[n-1] | child[0] .. child[n]      |
//   +------+------+--------+-----+--------------------+---------------------------+
//    4      4      4        4     n x K                 (n + 1) x pointer
//   child[i] holds the keys below key[i]; child[i + 1] those from key[i] on.
//   "values" counts every value of the subtree (GoTo descends by it).
//
//   leaf (kind 2)
//   +------+-----+------+------+------+--------+------------------+------------------+-------------+
//   | kind | pad | prev | next | keys | values | key[0]..key[n-1] | slot[0]..slot[n-1] | list bits   |
//   +------+-----+------+------+------+--------+------------------+------------------+-------------+
//    4      4     ptr    ptr    4      4        n x K              n x S               n bits, whole
//                                                                                      32-bit words
//   slot[i] is key[i]'s one value inline, or (list bit i set) a pointer to its
//   value list. A tree without data has no slots and no bits.
//
//   value list (one pool per class)
//   +-------+-------+----------------------------------+
//   | count | class | value[0] .. value[capacity - 1]  |   classes 0-5: capacity 2, 4, 8, 16, 32, 64
//   +-------+-------+----------------------------------+   (kCapacity), values in memcmp order
//    int16   int16   capacity x D
//   class 6: count -1, then (at byte 8) a nested CBTree whose keys are the
//   values (no data). Every nested tree of one tree takes its nodes from two
//   pools and one scratch set that tree keeps for them, made at the first one.
//
// Inserting (k, d): the descent binary-searches each inner node for the child,
// then the leaf for k.
// - k is new: it goes in at its place (keys, slots and list bits move up one).
//   A full leaf first passes its last key to the right sibling or its first to
//   the left one (same parent, separator updated); only when both are full is
//   it split, half and half, the new right leaf's first key going up into the
//   parent, which does the same when full. Every node the cascade needs is
//   taken before anything changes, so a failed insert changes nothing.
// - k is there: an inline value and d make a class-0 list; a list takes d in
//   order; a full list moves to the next class (a new item, values copied
//   around d); a full class-5 list (64 values) becomes a nested tree of 65.
//   The value counts on the path go up by one.
// Removing a value moves its list down a class when the count before the
// removal is at most kShrinkAt[class] (0, 1, 2, 6, 9, 18; 56 for a nested
// tree, which becomes the largest class that holds the values and whose
// threshold lies below their count), so that a list never shrinks and grows
// back on every other change.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/BlockPool.h"

namespace rurir {

// Counts gathered by CBTree::pszCheckInvariants, for tests and diagnostics.
struct SBTreeStats {
  int32_t nDepth = 0;       // levels, 1 for a root leaf, 0 for an empty tree
  int32_t nLeaves = 0;
  int32_t nInnerNodes = 0;
  int32_t nKeys = 0;
  bool bRootIsLeaf = false;
  int32_t anLists[7] = {};  // value lists per class (class 6: nested trees)
  int32_t nNestedLeaves = 0;      // nodes of the nested trees (drawn from the
  int32_t nNestedInnerNodes = 0;  // pools the tree keeps for them)
};

// How the loose ends behave:
// - Cursor after bInsert/bRemove: the cursor remembers its (key, data) pair and
//   is re-sought lazily on its next use, landing on the first pair at or after
//   the remembered one. So when its own pair was removed it stands on the
//   following value, or on the end position when none follows. The end position
//   stays the end; a tree whose last value goes leaves the cursor nowhere.
// - pFind: a key found (exactly, or the nearest by the flags) puts the cursor on
//   its first value. Above the greatest key (no flag bit 1) the position found
//   is the end: the cursor stands on the last value and null is answered. With
//   flag bit 1 and no smaller key, the cursor stands on the first value and null
//   is answered. With flag bit 0 and no exact match null is answered and the
//   cursor goes where it would have gone without bit 0. An empty tree leaves the
//   cursor nowhere.
// - Removal merges or borrows only with siblings under the same parent; an inner
//   root left without keys is replaced by its only child, a leaf included.
// - bBulkLoad refuses (false, nothing changed) on a non-empty tree and when the
//   pairs are not sorted by key; the values of a key are put in data order and a
//   repeated pair is stored once (as if every pair had been inserted). Count 0
//   leaves the tree empty. Every node keeps the minimum fill; a single leaf stays
//   a leaf root.
// - Key moves (bMove flag bit 0) land on the first value of the key reached.
class CBTree {
public:
  using PFNKeyCompare = int (*)(const void *pKeyA, const void *pKeyB, size_t nKeySize);

  enum : uint32_t {
    kFindExact = 1,       // pFind: only an exact match counts
    kFindBelow = 2,       // pFind: the greatest key below when no exact match
    kMoveKeys = 1,        // bMove: steps count keys, not values
    kMovePartial = 2,     // bMove: move as far as possible
    kMoveAllowEnd = 4,    // bMove: the end position is a place to stand
  };

  CBTree();
  ~CBTree();
  CBTree(const CBTree &) = delete;
  CBTree &operator=(const CBTree &) = delete;

  // Order 0 means 32; orders below 2 and key size 0 are refused. False also when
  // a pool cannot be made or the tree is already initialised.
  bool bInit(size_t nKeySize, size_t nDataSize, PFNKeyCompare pfnKeyCompare, int32_t nOrder = 0);
  void Free();

  int32_t nGetCount() const;
  // Distinct keys (walks the leaves): what CopyAllKeys writes.
  int32_t nGetKeyCount() const;

  // False when the pair is already stored or memory runs out (tree unchanged).
  // Key and data may point into the tree itself (its cursor's data, say).
  bool bInsert(const void *pKey, const void *pData);
  // False when the pair is not stored; null data removes every value of the key.
  bool bRemove(const void *pKey, const void *pData);
  const void *pFind(const void *pKey, uint32_t nFlags);
  bool bSeek(const void *pKey, const void *pData);

  // Keys and data are handed out where they sit in the node bytes, at any byte
  // offset (read them with memcpy), valid until the tree next changes. The key
  // compare likewise receives keys at any offset.
  void GoFirst();
  void GoLast();
  void GoTo(int32_t n);
  const void *pGetCurrentData();
  const void *pGetCurrentKey();
  int32_t nGetCurrentValueCount();
  bool bMove(int32_t n, int32_t *pnMoved, uint32_t nFlags);

  // Pairs of key size + data size bytes each, sorted by key.
  bool bBulkLoad(const void *pPairs, int32_t nCount);
  // Every key in order (nGetKeyCount x key size bytes); answers the rank of the
  // cursor's value, the count at the end position, -1 when it stands nowhere.
  int32_t CopyAllKeys(void *pBuffer);

  // Null when order, fill, separators, subtree counts, leaf links, value lists
  // and pool usage all hold; otherwise the rule found broken.
  const char *pszCheckInvariants(SBTreeStats *pStats = nullptr) const;

private:
  struct SPos {
    unsigned char *pLeaf = nullptr;
    int32_t nIndex = 0;
    int32_t nSub = 0;                   // value index in a list, or index in a nested leaf
    unsigned char *pSubLeaf = nullptr;  // leaf of a nested tree, else null
  };
  enum class ECursor : uint8_t { kNowhere, kOnValue, kAtEnd };
  struct SCursor {
    CBTree *pTree = nullptr;
    ECursor eState = ECursor::kNowhere;
    bool bPending = false;       // re-seek the remembered pair before use
    SPos Pos;
    unsigned char *pSaved = nullptr;  // remembered key then data
  };
  struct SPathEntry {
    unsigned char *pNode;
    int32_t nChild;
  };
  struct SReserve;
  struct SNestedShare;
  enum class EAdd { kAdded, kDuplicate, kNoMemory };

  // Node layout from the sizes and order; false when they cannot be used.
  bool bSetLayout(size_t nKeySize, size_t nDataSize, PFNKeyCompare pfnKeyCompare, int32_t nOrder);
  // A nested tree: the parent's nested-node pools and scratch space.
  bool bInitBorrowing(SNestedShare &Share, size_t nKeySize, int32_t nOrder);
  SNestedShare *pGetNestedShare();  // made at the first nested tree
  void FreeSubtree(unsigned char *pNode);
  // Forgets every node without freeing it (its pool goes as a whole).
  void Abandon();

  // node bytes
  unsigned char *pLeafKey(unsigned char *pLeaf, int32_t i) const;
  unsigned char *pLeafSlot(unsigned char *pLeaf, int32_t i) const;
  bool bIsList(const unsigned char *pLeaf, int32_t i) const;
  void SetListBit(unsigned char *pLeaf, int32_t i, bool bList) const;
  void InsertBit(unsigned char *pLeaf, int32_t i, int32_t nCount, bool bList) const;
  void RemoveBit(unsigned char *pLeaf, int32_t i, int32_t nCount) const;
  unsigned char *pSlotList(unsigned char *pLeaf, int32_t i) const;
  void SetSlotList(unsigned char *pLeaf, int32_t i, unsigned char *pList) const;
  int32_t nSlotCount(unsigned char *pLeaf, int32_t i) const;
  unsigned char *pInnerKey(unsigned char *pNode, int32_t i) const;
  unsigned char *pChild(unsigned char *pNode, int32_t i) const;
  void SetChild(unsigned char *pNode, int32_t i, unsigned char *pChildNode) const;
  static int32_t nNodeCount(const unsigned char *pNode);
  static void AddNodeCount(unsigned char *pNode, int32_t nDelta);

  int32_t nBinarySearchKeys(const unsigned char *pKeys, int32_t nKeys, const void *pKey, bool *pbFound) const;
  int32_t nChildFor(const unsigned char *pNode, const void *pKey) const;
  unsigned char *pDescend(const void *pKey, SPathEntry *pPath, int32_t *pnDepth) const;
  unsigned char *pFirstLeaf() const;
  unsigned char *pLastLeaf() const;
  unsigned char *pNewLeaf();
  unsigned char *pNewInner(int32_t nKind);

  void LeafInsertRaw(unsigned char *pLeaf, int32_t i, const void *pKey, const void *pSlot, bool bList) const;
  void LeafRemoveRaw(unsigned char *pLeaf, int32_t i) const;
  void LeafCopySlots(unsigned char *pDst, int32_t nDst, unsigned char *pSrc, int32_t nSrc, int32_t n) const;
  int32_t nMoveSlot(unsigned char *pDst, int32_t nDst, unsigned char *pSrc, int32_t nSrc) const;
  void InnerInsertRaw(unsigned char *pNode, int32_t nKey, const void *pKey, int32_t nChildAt,
                      unsigned char *pChildNode) const;
  void InnerRemoveRaw(unsigned char *pNode, int32_t nKey, int32_t nChildAt) const;

  bool bCanPassLeaf(const SPathEntry *pPath, int32_t nDepth) const;
  bool bCanPassInner(const SPathEntry *pPath, int32_t nLevel) const;
  void InsertNewSlot(unsigned char *pLeaf, int32_t nPos, const void *pKey, const void *pSlot, SPathEntry *pPath,
                     int32_t nDepth, SReserve &Reserve);
  void InsertIntoInner(SPathEntry *pPath, int32_t nLevel, const void *pKey, unsigned char *pRight,
                       SReserve &Reserve);
  void RebalanceLeaf(unsigned char *pLeaf, SPathEntry *pPath, int32_t nDepth);
  void RebalanceInner(SPathEntry *pPath, int32_t nLevel);

  // value lists
  unsigned char *pNewList(int32_t nClass);
  void FreeList(unsigned char *pList);
  CBTree *pNested(unsigned char *pList) const;
  int32_t nListCount(unsigned char *pList) const;
  unsigned char *pListValue(unsigned char *pList, int32_t i) const;
  EAdd eAddValue(unsigned char *pLeaf, int32_t nPos, const void *pData);
  bool bRemoveValue(unsigned char *pLeaf, int32_t nPos, const void *pData, bool *pbKeyGone);
  unsigned char *pMakeNested(const unsigned char *pValues, int32_t nCount);

  // positions
  SPos FirstOfSlot(unsigned char *pLeaf, int32_t i) const;
  SPos LastOfSlot(unsigned char *pLeaf, int32_t i) const;
  bool bStepForward(SPos &Pos) const;
  bool bStepBack(SPos &Pos) const;
  const void *pDataAt(const SPos &Pos) const;
  bool bLowerBound(const void *pKey, unsigned char **ppLeaf, int32_t *pnIndex) const;
  bool bLowerBoundPair(const void *pKey, const void *pData, SPos *pPos) const;
  int32_t nRankOf(const SPos &Pos) const;
  int32_t nRankOfKey(const void *pKey) const;
  SPos LocateRank(int32_t nRank) const;
  void LocateKeyRank(int32_t nRank, unsigned char **ppLeaf, int32_t *pnIndex) const;
  void SaveCursor();
  void ResolveCursor();
  void SetCursor(const SPos &Pos);
  bool bMoveKeys(int64_t n, int32_t *pnMoved, uint32_t nFlags);
  bool bMoveValues(int64_t n, int32_t *pnMoved, uint32_t nFlags);

  void DestroyNestedTrees();
  const char *pszCheckNode(unsigned char *pNode, int32_t nLevel, const unsigned char *pLow,
                           const unsigned char *pHigh, SBTreeStats &Stats, int32_t *pnLeafLevel,
                           unsigned char **ppPrevLeaf) const;

  CBlockPool *m_pInnerPool = nullptr;
  CBlockPool *m_pLeafPool = nullptr;
  int32_t m_nOrder = 0;
  int32_t m_nMinFill = 0;
  PFNKeyCompare m_pfnKeyCompare = nullptr;
  PFNKeyCompare m_pfnDataCompare = nullptr;
  size_t m_nKeySize = 0;
  size_t m_nDataSize = 0;
  size_t m_nSlotSize = 0;
  CBlockPool *m_apValueListPools[7] = {};
  unsigned char *m_pRoot = nullptr;
  SCursor m_Cursor;
  // derived layout and scratch space
  size_t m_nLeafKeysAt = 0, m_nLeafSlotsAt = 0, m_nLeafBitsAt = 0, m_nLeafSize = 0;
  size_t m_nInnerKeysAt = 0, m_nInnerChildrenAt = 0, m_nInnerSize = 0;
  unsigned char *m_pScratch = nullptr;  // combined keys and children of an overflowing inner node
  unsigned char *m_pUpKey = nullptr;    // separator on its way up
  unsigned char *m_pNewPair = nullptr;  // copy of the pair being inserted
  // The pools above are views: a tree owns its own here (inner, leaf, then
  // the value-list classes); a nested tree's are its parent's nested pools.
  std::unique_ptr<CBlockPool> m_apOwnedPools[9];
  std::unique_ptr<SNestedShare> m_pNestedShare;  // pools and scratch of this tree's nested trees
  bool m_bBorrowed = false;                      // a nested tree: pools and scratch are the parent's
};

}  // namespace rurir
