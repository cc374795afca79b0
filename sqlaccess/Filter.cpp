/*
 * Builds condition trees for a position or a range in key order and renders the current one into a
 * statement text. A build collects the key's parts with their values, lets CTreeBuilder make the
 * nodes and stores the trees only when all of them are made, so an early return leaves the filter
 * marked as failed. bBuild gives an equality tree and up to two continuation trees, bBuildKeyRange
 * one tree for the whole range; SwitchTree chooses between them. Applying renders that tree,
 * joined with another filter's initial tree, and keeps the rendering's parameters in m_params.
 */
#include "sqlaccess/Filter.h"

#include <new>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/HashMap.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/StatementText.h"
#include "values/ColumnValueTypes.h"

namespace rurir {

// ---- CFilterRef ----

CFilterRef::CFilterRef(const CFilterRef &other) : m_pFilter(other.m_pFilter), m_bActive(other.m_bActive) {
  if (m_pFilter) m_pFilter->AddRef();
}

CFilterRef &CFilterRef::operator=(const CFilterRef &other) {
  if (this != &other) {
    Set(other.m_pFilter);
    // Set has just taken the flag from the filter's present state; the copy must keep the state
    // remembered by the source, which may differ by now.
    m_bActive = other.m_bActive;
  }
  return *this;
}

CFilterRef::~CFilterRef() { CRefObject::Release(m_pFilter); }

// The new filter gets its reference before the old one is released, so setting the same filter
// again cannot destroy it in between. The active flag is a snapshot: enabling or disabling the
// filter later does not change it.
void CFilterRef::Set(CFilter *pFilter) {
  if (pFilter) pFilter->AddRef();
  CRefObject::Release(m_pFilter);
  m_pFilter = pFilter;
  m_bActive = pFilter && pFilter->bIsActive() ? 1 : 0;
}

// Two inactive sides match whatever filters they hold. With both active, bSameFilter looks at the
// live states again, so a remembered filter that was disabled since then no longer matches an
// active one.
bool CFilterRef::bMatches(CFilter *pFilter) const {
  const bool bOtherActive = pFilter && pFilter->bIsActive();
  if (!m_bActive && !bOtherActive) return true;
  return m_bActive && bOtherActive && CFilter::bSameFilter(m_pFilter, pFilter);
}

namespace {

// A key part and its value: the caller's (never copied, so that a copy
// that cannot get its storage never becomes a NULL bound) or one read from
// the record.
struct KeyPart {
  CItemValueBase *pItem;
  bool bDescending;
  CTypedValue read;
  const CTypedValue *pValue = nullptr;
  const CTypedValue &Value() const {
    static const CTypedValue kNull;
    return pValue ? *pValue : kNull;
  }
};

// The key's parts in order with their direction; with the row-identifying
// option, a key that is not unique continues with the record's identifying
// items. Throws std::bad_alloc.
void CollectParts(IFilterOwner *pOwner, CItemValueBase *pKey, int32_t nOptions, std::vector<KeyPart> &parts) {
  // A composite key without parts is treated as a plain item. Direction numbers start at 1 for
  // parts, 0 asks for the key itself. Either way the list ends up with at least one entry, which
  // bBuildKeyRange relies on when it reads base[0].
  if (pKey->bIsCompositeKey() && pKey->nGetPartCount() > 0) {
    for (int i = 0; i < pKey->nGetPartCount(); ++i)
      parts.push_back({pKey->pGetPart(i), pKey->bIsDescending(i + 1), CTypedValue(), nullptr});
  } else {
    parts.push_back({pKey, pKey->bIsDescending(0), CTypedValue(), nullptr});
  }
  CRecord *pRecord = pOwner ? pOwner->pGetFilterRecord() : nullptr;
  if ((nOptions & kFilterRowId) && pRecord && !pKey->bIsUniqueKey()) {
    for (int i = 0; i < pRecord->nGetIdentifyingCount(); ++i) {
      CItemValueBase *pId = pRecord->pGetIdentifyingItem(i);
      bool bThere = false;
      // An identifying item that is already a key part is not added again; a second entry would
      // only repeat its comparison. Added items count as ascending.
      for (const KeyPart &part : parts) bThere = bThere || part.pItem == pId;
      if (!bThere && pId) parts.push_back({pId, false, CTypedValue(), nullptr});
    }
  }
}

bool bValuesEqual(const CTypedValue &a, const CTypedValue &b) {
  // NULL equals NULL here, unlike in SQL, so that two open or NULL bounds compare as the same. A
  // comparison that reports 100 or more counts as unequal.
  if (a.bIsNull() || b.bIsNull()) return a.bIsNull() && b.bIsNull();
  int n = 1;
  return nCompareValues(a, b, &n) < 100 && n == 0;
}

// Makes trees over the first nUsed parts; the parts behind them do not appear in any tree. It
// keeps a reference to the caller's vector, which must outlive it and must not be resized
// meanwhile.
class CTreeBuilder {
 public:
  CTreeBuilder(std::vector<KeyPart> &parts, int nUsed, CErrorStatus *pStatus)
      : m_parts(parts), m_nUsed(nUsed), m_pStatus(pStatus) {}

  // The AND of each used part equal to its value; null (no failure) when no
  // part is used.
  bool bEquality(int32_t nFlags, FilterNodePtr &out) {
    out.reset();
    // Going from the last part to the first nests to the right, so the text names the parts in key
    // order: three parts give a AND (b AND c), written without the parentheses because parent and
    // child are both ANDs.
    for (int i = m_nUsed - 1; i >= 0; --i) {
      FilterNodePtr leaf;
      if (!bLeaf(i, kFilterEqual, nFlags, leaf)) return false;
      if (!out) {
        out = leaf;
        continue;
      }
      if (!bCombine(kFilterAnd, leaf, out, 0)) return false;
      out = leaf;
    }
    return true;
  }
  // The lexicographic form for the comparison c.
  bool bLexicographic(int32_t c, int32_t nFlags, FilterNodePtr &out) {
    out.reset();
    if (m_nUsed == 0) return true;
    // Only the last part may keep the "or equal". For (a, b) >= (1, 2) the result is a > 1 OR (a =
    // 1 AND b >= 2); with a >= 1 in front, rows such as (1, 0) would get in.
    const int32_t nStrict = c == kFilterGreaterEqual ? kFilterGreater : c == kFilterLessEqual ? kFilterLess : c;
    const int nLast = m_nUsed - 1;
    // The tree grows from the last part outwards, each round wrapping what exists as the "equal so
    // far" branch. Directed mirrors the comparison part by part, so with b descending the example
    // ends in b <= 2.
    if (!bLeaf(nLast, Directed(nLast, c), nFlags | kNodeLastPart, out)) return false;
    for (int i = nLast - 1; i >= 0; --i) {
      FilterNodePtr before, equal;
      if (!bLeaf(i, Directed(i, nStrict), nFlags, before) || !bLeaf(i, kFilterEqual, nFlags, equal)) return false;
      if (!bCombine(kFilterAnd, equal, out, 0)) return false;
      if (!bCombine(kFilterOr, before, equal, 0)) return false;
      out = before;
    }
    return true;
  }
  // Whether every row passes the inclusive bound c on the used parts.
  bool bEveryRowPasses(int32_t c) const {
    if (m_nUsed == 0) return true;
    // One part whose bound can exclude a value is enough to need the condition. Strict comparisons
    // fail this test as soon as a part is used, since bEveryValuePasses accepts inclusive kinds
    // only.
    for (int i = 0; i < m_nUsed; ++i)
      if (!bEveryValuePasses(Directed(i, c), m_parts[i].pItem, m_parts[i].Value())) return false;
    return true;
  }

  // The joined node replaces left. It holds its own reference to the old left side before left is
  // pointed at it, so the subtree stays alive; on failure left is unchanged.
  bool bCombine(int32_t nKind, FilterNodePtr &left, FilterNodePtr &right, int32_t nFlags) {
    CFilterNode *p = pNewCombiningNode(nKind, left.get(), right.get(), nFlags, m_pStatus);
    if (p == nullptr) return false;
    left.reset(p);
    return true;
  }

 private:
  // Key order runs against value order in a descending part: coming after 5 there means being less
  // than 5.
  int32_t Directed(int i, int32_t c) const { return m_parts[i].bDescending ? nMirrorFilterKind(c) : c; }
  bool bLeaf(int i, int32_t nKind, int32_t nFlags, FilterNodePtr &out) {
    CFilterNode *p = pNewLeafNode(nKind, m_parts[i].pItem, &m_parts[i].Value(), nFlags, m_pStatus);
    if (p == nullptr) return false;
    out.reset(p);
    return true;
  }

  std::vector<KeyPart> &m_parts;
  int m_nUsed;
  CErrorStatus *m_pStatus;
};

void RaiseFailed(CErrorStatus *pStatus) {
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kFilterUnit, kPlaceFilterFailed}, nullptr, kErrorFilterInternal);
}

// Compares structure, not meaning: the same condition nested differently is a different tree.
// Items and query descriptions must be the same objects, while values are compared by content.
bool bSameTree(const CFilterNode *a, const CFilterNode *b) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (a->nGetKind() != b->nGetKind() || a->nGetFlags() != b->nGetFlags() || a->pGetItem() != b->pGetItem() ||
      a->pGetQueryDesc() != b->pGetQueryDesc())
    return false;
  const CRefTypedValue *va = a->pGetValue();
  const CRefTypedValue *vb = b->pGetValue();
  if ((va == nullptr) != (vb == nullptr)) return false;
  if (va && !bValuesEqual(va->GetHeldValue(), vb->GetHeldValue())) return false;
  // Equal content is not enough: values of different host types keep the trees apart.
  if (va && va->GetHeldValue().nGetType() != vb->GetHeldValue().nGetType()) return false;
  return bSameTree(a->pGetLeft(), b->pGetLeft()) && bSameTree(a->pGetRight(), b->pGetRight());
}

}  // namespace

// ---- CFilter ----

CFilter::CFilter(IFilterOwner *pOwner) : m_pOwner(pOwner) {}

CFilter::~CFilter() = default;

void CFilter::ReleaseTrees() {
  m_pInitial.reset();
  m_pForward.reset();
  m_pBackward.reset();
  m_pCurrent.reset();
}

CFilterNode *CFilter::pNewNode() { return new (std::nothrow) CFilterNode(); }

CFilter *CFilter::pCreate() { return new (std::nothrow) CFilter(m_pOwner.get()); }

CFilter *CFilter::pCopy() { return pClone(nullptr); }

// The last rendering's parameters are not taken over; the copy collects its own when it is
// applied. Key and owner are shared with the source, only the trees are copied.
void CFilter::CopyFrom(void *pCloneMap, const CFilter &source) {
  RecordClonePair(pCloneMap, &source, this);
  m_nState = source.m_nState;
  m_nDirection = source.m_nDirection;
  m_bExhausted = source.m_bExhausted;
  m_nOptions = source.m_nOptions;
  m_bFailed = source.m_bFailed;
  m_startValue = source.m_startValue;
  m_pKey = source.m_pKey;
  m_pOwner = source.m_pOwner;
  // m_pCurrent is usually the very node of one of the other trees. Looking in the map first makes
  // the copy's current tree that same copied node instead of a second copy.
  auto copyTree = [pCloneMap](const FilterNodePtr &from, FilterNodePtr &to) {
    to.reset();
    if (!from) return;
    if (auto *pDone = static_cast<CFilterNode *>(pFindClone(pCloneMap, from.get()))) {
      to.reset(pDone);
      return;
    }
    CFilterNode *pCopy = from->pClone(pCloneMap);
    if (pCopy == nullptr) throw std::bad_alloc();
    to.reset(pCopy);
  };
  copyTree(source.m_pInitial, m_pInitial);
  copyTree(source.m_pForward, m_pForward);
  copyTree(source.m_pBackward, m_pBackward);
  copyTree(source.m_pCurrent, m_pCurrent);
}

CFilter *CFilter::pClone(void *pCloneMap) {
  CFilter *pCopy = pCreate();
  if (pCopy == nullptr) return nullptr;
  try {
    if (pCloneMap == nullptr) {
      // Shared nodes of the trees stay shared in the copy.
      CHashMap map(17);
      pCopy->CopyFrom(&map, *this);
    } else {
      pCopy->CopyFrom(pCloneMap, *this);
    }
  } catch (const std::bad_alloc &) {
    // The pair must leave the caller's map before the copy is deleted, or a later lookup would
    // hand out a dead object.
    ForgetClonePair(pCloneMap, this, pCopy);
    delete pCopy;
    return nullptr;
  }
  return pCopy;
}

// A composite key gets only its first part bound this way. The options differ from those of
// bBuildFromParts, so bSameFilter tells the two apart even when both give one part and the same
// value.
bool CFilter::bBuildFromValue(IFilterOwner *pOwner, CItemValueBase *pKey, const CTypedValue &value,
                              int32_t nDirection, bool bInclusive, CErrorStatus *pStatus) {
  return bBuild(pOwner, pKey, &value, 1, nDirection, 0, bInclusive, pStatus);
}

bool CFilter::bBuildFromParts(IFilterOwner *pOwner, CItemValueBase *pKey, const CTypedValue *pParts, int nGiven,
                              int32_t nDirection, bool bInclusive, CErrorStatus *pStatus) {
  return bBuild(pOwner, pKey, pParts, nGiven, nDirection, kFilterPartByPart, bInclusive, pStatus);
}

bool CFilter::bBuildFromCurrent(IFilterOwner *pOwner, CItemValueBase *pKey, bool bBackwards, bool bWithRowId,
                                CErrorStatus *pStatus) {
  // 10 is kFilterFromCurrent with kFilterRowId (8 + 2); 26 adds kFilterNoContinuation (16), so
  // that form has the equality tree alone and its forward and backward trees stay empty.
  return bBuild(pOwner, pKey, nullptr, 0, bBackwards ? 1 : 0, bWithRowId ? 26 : 10, false, pStatus);
}

bool CFilter::bBuild(IFilterOwner *pOwner, CItemValueBase *pKey, const CTypedValue *pParts, int nGiven,
                     int32_t nDirection, int32_t nOptions, bool bInclusive, CErrorStatus *pStatus) {
  ReleaseTrees();
  // Set up front so that each early return leaves the filter failed. As the state is already
  // kFilterInitial, applying it then raises an error instead of quietly selecting all rows.
  m_bFailed = 1;
  m_bExhausted = 0;
  m_nDirection = nDirection;
  m_nState = kFilterInitial;
  m_nOptions = nOptions;
  m_pKey.reset(pKey);
  // A null owner keeps the one from construction or an earlier build.
  if (pOwner) m_pOwner.reset(pOwner);
  m_startValue = nGiven > 0 && pParts ? pParts[0] : CTypedValue();
  if (pKey == nullptr) {
    RaiseFailed(pStatus);
    return false;
  }
  try {
    std::vector<KeyPart> parts;
    CollectParts(m_pOwner.get(), pKey, nOptions, parts);
    int nUsed = 0;
    const bool bFromRecord = (nOptions & (kFilterFromCurrent | kFilterRowId)) != 0;
    if (nOptions & kFilterFromCurrent) {
      for (KeyPart &part : parts) {
        if (!part.pItem->bReadValue(part.read, 0, pStatus)) return false;
        // The pointer goes into the vector's own element, so nothing may be added to parts from
        // here on: growing would move the elements and leave it dangling.
        part.pValue = &part.read;
      }
      nUsed = static_cast<int>(parts.size());
    } else {
      // The parts not given are open: they are left out of every tree
      // (whatever value a given part has, an extreme included).
      nUsed = std::min(std::max(nGiven, 0), static_cast<int>(parts.size()));
      for (int i = 0; i < nUsed; ++i) parts[i].pValue = &pParts[i];
    }
    const int32_t nFlags = nOptions & (kFilterLowerNodes | kFilterUpperNodes);
    CTreeBuilder builder(parts, nUsed, pStatus);
    FilterNodePtr initial, forward, backward;
    if (!builder.bEquality(nFlags, initial)) return false;
    if (!(nOptions & kFilterNoContinuation)) {
      const int32_t nForward = bInclusive ? kFilterGreaterEqual : kFilterGreater;
      const int32_t nBackward = bInclusive ? kFilterLessEqual : kFilterLess;
      // An inclusive bound that cannot exclude a row, such as an empty text for >=, leaves its
      // tree empty, which renders as no condition. Bounds read from the record are written out in
      // any case.
      if ((bFromRecord || !bInclusive || !builder.bEveryRowPasses(nForward)) &&
          !builder.bLexicographic(nForward, nFlags, forward))
        return false;
      if ((bFromRecord || !bInclusive || !builder.bEveryRowPasses(nBackward)) &&
          !builder.bLexicographic(nBackward, nFlags, backward))
        return false;
    }
    // Assigned together once all three are made; a failure before this point leaves the filter
    // without trees.
    m_pInitial = initial;
    m_pForward = forward;
    m_pBackward = backward;
    m_pCurrent = m_pInitial;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  m_bFailed = 0;
  return true;
}

// The whole range becomes the initial tree, and the continuation trees stay empty. Without bounds
// and without a query condition there is no tree at all, and the build succeeds as an
// unconditional filter.
bool CFilter::bBuildKeyRange(IFilterOwner *pOwner, CItemValueBase *pKey, const CTypedValue *pLower, int nLowerGiven,
                             bool bLowerInclusive, const CTypedValue *pUpper, int nUpperGiven, bool bUpperInclusive,
                             CFilterNode *pQueryCondition, int32_t nOptions, CErrorStatus *pStatus) {
  ReleaseTrees();
  m_bFailed = 1;
  m_bExhausted = 0;
  m_nState = kFilterInitial;
  m_nOptions = nOptions;
  m_pKey.reset(pKey);
  if (pOwner) m_pOwner.reset(pOwner);
  if (pKey == nullptr) {
    RaiseFailed(pStatus);
    return false;
  }
  try {
    std::vector<KeyPart> base;
    CollectParts(m_pOwner.get(), pKey, nOptions, base);
    // The host gives the bounds in value order; in the key's order a
    // descending key starts at the upper one.
    if (base[0].bDescending) {
      // The first part's direction decides for the whole key. For 10 to 20 on a descending key the
      // lower bound becomes 20 and the upper 10; mirrored again in the builder this gives <= 20
      // and >= 10. Count and inclusiveness must move along with the values.
      std::swap(pLower, pUpper);
      std::swap(nLowerGiven, nUpperGiven);
      std::swap(bLowerInclusive, bUpperInclusive);
    }
    if (!pLower) nLowerGiven = 0;
    if (!pUpper) nUpperGiven = 0;
    const int nParts = static_cast<int>(base.size());
    nLowerGiven = std::min(std::max(nLowerGiven, 0), nParts);
    nUpperGiven = std::min(std::max(nUpperGiven, 0), nParts);
    m_startValue = nLowerGiven > 0 ? pLower[0] : CTypedValue();
    std::vector<KeyPart> lower(base), upper(base);
    for (int i = 0; i < nLowerGiven; ++i) lower[i].pValue = &pLower[i];
    for (int i = 0; i < nUpperGiven; ++i) upper[i].pValue = &pUpper[i];
    // Both bounds must give the same number of parts, each pair equal. Such a range is one key
    // value if both ends are inclusive; with either end open, as in 5 < key <= 5, nothing can
    // match and the tree is a constant false.
    bool bEqual = nLowerGiven > 0 && nLowerGiven == nUpperGiven;
    for (int i = 0; bEqual && i < nLowerGiven; ++i) bEqual = bValuesEqual(pLower[i], pUpper[i]);
    CTreeBuilder lowerBuilder(lower, nLowerGiven, pStatus);
    CTreeBuilder upperBuilder(upper, nUpperGiven, pStatus);
    // Masked to the two node bits, 0x44 leaves 0x40 for the lower bound and 0x84 leaves 0x80 for
    // the upper. Node bits already in the options go to both sides.
    const int32_t nLowerFlags = (nOptions | 0x44) & (kFilterLowerNodes | kFilterUpperNodes);
    const int32_t nUpperFlags = (nOptions | 0x84) & (kFilterLowerNodes | kFilterUpperNodes);
    FilterNodePtr tree;
    if (bEqual && bLowerInclusive && bUpperInclusive) {
      if (!lowerBuilder.bEquality(0, tree)) return false;
    } else if (bEqual) {
      CFilterNode *p = pNewCombiningNode(kFilterFalse, nullptr, nullptr, 0, pStatus);
      if (p == nullptr) return false;
      tree.reset(p);
    } else {
      const int32_t nLowerKind = bLowerInclusive ? kFilterGreaterEqual : kFilterGreater;
      const int32_t nUpperKind = bUpperInclusive ? kFilterLessEqual : kFilterLess;
      FilterNodePtr lowerTree, upperTree;
      if (nLowerGiven > 0 && !(bLowerInclusive && lowerBuilder.bEveryRowPasses(nLowerKind)) &&
          !lowerBuilder.bLexicographic(nLowerKind, nLowerFlags, lowerTree))
        return false;
      if (nUpperGiven > 0 && !(bUpperInclusive && upperBuilder.bEveryRowPasses(nUpperKind)) &&
          !upperBuilder.bLexicographic(nUpperKind, nUpperFlags, upperTree))
        return false;
      // A bound that was not given or excludes no row has left its tree empty, so the AND is made
      // only if both are there.
      if (lowerTree && upperTree) {
        if (!lowerBuilder.bCombine(kFilterAnd, lowerTree, upperTree, 0)) return false;
        tree = lowerTree;
      } else {
        tree = lowerTree ? lowerTree : upperTree;
      }
    }
    if (pQueryCondition) {
      FilterNodePtr condition(pQueryCondition);
      if (tree) {
        if (!lowerBuilder.bCombine(kFilterAnd, tree, condition, 0)) return false;
      } else {
        tree = condition;
      }
    }
    m_pInitial = tree;
    m_pCurrent = tree;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  m_bFailed = 0;
  return true;
}

bool CFilter::bNeedsSwitch(int32_t nDirection) const {
  if (m_nState == kFilterInitial) return true;
  return m_nState == kFilterContinuing && (nDirection != 0) != (m_nDirection != 0);
}

// A turn while continuing goes by way of the initial tree. Going forward, SwitchTree(1) returns to
// the initial tree; bNeedsSwitch(1) is then still true, and a second call reaches the backward
// tree. A filter that is off also lands on the initial tree and becomes active.
void CFilter::SwitchTree(int32_t nDirection) {
  if (m_nState == kFilterInitial) {
    m_nState = kFilterContinuing;
    m_pCurrent = nDirection != 0 ? m_pBackward : m_pForward;
  } else {
    m_nState = kFilterInitial;
    m_pCurrent = m_pInitial;
  }
  m_nDirection = nDirection;
}

CStatementParam *CFilter::pAddParam(CItemValueBase *pItem, CColumnValue *pValue, int32_t nTextPosition,
                                    uint32_t nFlags) {
  CStatementParam *p = pCreateQueryNode(pItem, pValue, nTextPosition, nFlags, nullptr);
  if (p == nullptr) return nullptr;
  if (!bKeepNewEntry(m_params, p)) return nullptr;
  return p;
}

void CFilter::DropParamsFrom(int32_t nTextPosition) {
  // Walked from the end because removing an entry shifts those behind it. The list's reference is
  // given up after the removal.
  for (int i = m_params.nGetCount() - 1; i >= 0; --i) {
    CStatementParam *p = m_params.pPtrAt(i);
    if (p->nGetTextPosition() < nTextPosition) continue;
    m_params.nRemoveAt(i);
    CRefObject::Release(p);
  }
}

bool CFilter::AddParamsFrom(CStatementText &text, int nIndex) {
  for (int i = std::max(nIndex, 0); i < text.nGetParamCount(); ++i)
    if (!m_params.AppendAddRef(text.pGetParam(i))) return false;
  return true;
}

bool CFilter::bApplyToStatement(CStatementText &text, CFilter *pOther, bool *pbUnconditional,
                                CErrorStatus *pStatus) {
  try {
    if (bApplyOrThrow(text, pOther, pbUnconditional, pStatus)) return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  // Nothing of a failed rendering stays recorded.
  m_params.nReleaseAll();
  return false;
}

bool CFilter::bApplyOrThrow(CStatementText &text, CFilter *pOther, bool *pbUnconditional, CErrorStatus *pStatus) {
  if (pbUnconditional) *pbUnconditional = true;
  text.nReset(false);
  if (text.pGetItemFlagMap()) text.pGetItemFlagMap()->Clear();
  m_params.nReleaseAll();
  if (m_bFailed && bIsActive()) {
    RaiseFailed(pStatus);
    return false;
  }
  CFilterNode *pMine = bIsActive() ? m_pCurrent.get() : nullptr;
  // The other filter always joins with its initial tree, even while it is continuing. It stands
  // left of this one in the AND, so its parameters come first.
  CFilterNode *pTheirs = pOther && pOther != this && pOther->bIsActive() ? pOther->m_pInitial.get() : nullptr;
  if (pOther && pOther != this && pOther->bIsActive() && pOther->m_bFailed) {
    RaiseFailed(pStatus);
    return false;
  }
  FilterNodePtr tree(pMine ? pMine : pTheirs);
  if (pMine && pTheirs) {
    const int32_t nFlags = (m_nOptions & kFilterRowId) ? kNodeAskPrefix : 0;
    CFilterNode *pAnd = pNewCombiningNode(kFilterAnd, pTheirs, pMine, nFlags, pStatus);
    if (pAnd == nullptr) return false;
    tree.reset(pAnd);
  }
  if (!tree) return true;
  const int nFirst = text.nGetParamCount();
  int32_t nConstant = 0;
  if (!bRenderTree(tree.get(), text, 0, this, nConstant, pStatus)) return false;
  // A tree folded to a constant tests no column, so there are no item flags to hand on.
  if (nConstant == 0 && tree->pGetItemFlagMap()) {
    if (!text.bCreateItemFlagMap(pStatus)) return false;
    if (!text.pGetItemFlagMap()->Merge(tree->pGetItemFlagMap(), false)) {
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kFilterUnit, kPlaceFlagMapAlloc}, nullptr, kErrorFilterInternal);
      return false;
    }
  }
  if (!AddParamsFrom(text, nFirst)) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // Only a constant true counts as unconditional. A constant false leaves 0=1 in the text, which
  // must stay in the statement.
  if (pbUnconditional) *pbUnconditional = nConstant == kFilterTrue;
  return true;
}

bool CFilter::bSameExtra(const CFilter &) const { return true; }

bool CFilter::bSameFilter(const CFilter *pA, const CFilter *pB) {
  const bool bA = pA && pA->bIsActive();
  const bool bB = pB && pB->bIsActive();
  if (!bA || !bB) return bA == bB;
  if (pA == pB) return true;
  if (pA->m_nState != pB->m_nState || pA->m_nDirection != pB->m_nDirection || pA->m_nOptions != pB->m_nOptions ||
      pA->m_pKey.get() != pB->m_pKey.get() || pA->m_bFailed != pB->m_bFailed)
    return false;
  // Both sides are asked, since a plain filter accepts any partner: only the side holding a
  // condition can notice that the other lacks it.
  return bSameTree(pA->m_pCurrent.get(), pB->m_pCurrent.get()) && pA->bSameExtra(*pB) && pB->bSameExtra(*pA);
}

// ---- CFilterWithCondition ----

CFilter *CFilterWithCondition::pCreate() { return new (std::nothrow) CFilterWithCondition(m_pOwner.get()); }

CFilterWithCondition *CFilterWithCondition::pCopyCondition() {
  return static_cast<CFilterWithCondition *>(pClone(nullptr));
}

void CFilterWithCondition::CopyConditionFrom(void *pCloneMap, const CFilterWithCondition &source) {
  m_sCondition.Set(source.m_sCondition.pszGet());
  m_pCondition.reset();
  if (!source.m_pCondition) return;
  CFilterNode *p = source.m_pCondition->pClone(pCloneMap);
  if (p == nullptr) throw std::bad_alloc();
  m_pCondition.reset(p);
}

void CFilterWithCondition::CopyFrom(void *pCloneMap, const CFilter &source) {
  CFilter::CopyFrom(pCloneMap, source);
  // Copying from a plain filter leaves this object's own condition as it was.
  if (auto *p = dynamic_cast<const CFilterWithCondition *>(&source)) CopyConditionFrom(pCloneMap, *p);
}

bool CFilterWithCondition::bSetCondition(const char16_t *pszText, CFilterNode *pCondition) {
  try {
    // The text is set first because it can throw; on failure the old condition node is still in
    // place.
    m_sCondition.Set(pszText ? pszText : u"");
  } catch (const std::bad_alloc &) {
    return false;
  }
  m_pCondition.reset(pCondition);
  return true;
}

bool CFilterWithCondition::bSameExtra(const CFilter &other) const {
  auto *p = dynamic_cast<const CFilterWithCondition *>(&other);
  if (p == nullptr) return m_sCondition.bIsEmpty();
  // Conditions are told apart by their text alone, so two different nodes under the same text
  // count as the same.
  return std::u16string_view(m_sCondition.pszGet()) == std::u16string_view(p->m_sCondition.pszGet());
}

bool CFilterWithCondition::bApplyToStatement(CStatementText &text, CFilter *pOther, bool *pbUnconditional,
                                             CErrorStatus *pStatus) {
  if (!m_pCondition || !bIsActive()) return CFilter::bApplyToStatement(text, pOther, pbUnconditional, pStatus);
  // The condition joins the current tree for this rendering only.
  FilterNodePtr saved = m_pCurrent;
  if (saved) {
    CFilterNode *pAnd = pNewCombiningNode(kFilterAnd, saved.get(), m_pCondition.get(), 0, pStatus);
    if (pAnd == nullptr) return false;
    m_pCurrent.reset(pAnd);
  } else {
    m_pCurrent = m_pCondition;
  }
  const bool b = CFilter::bApplyToStatement(text, pOther, pbUnconditional, pStatus);
  // Put back after success and failure alike; otherwise each further rendering would add the
  // condition once more.
  m_pCurrent = saved;
  return b;
}

bool bFilterCoversKey(void *pFilter, CItemValueBase *pKey) {
  // The pointer must have been a CFilter * when it was turned into void *, since the cast back
  // adjusts nothing. Keys are compared as objects, not by column.
  auto *p = static_cast<CFilter *>(pFilter);
  return p && p->bIsActive() && !p->bIsFailed() && p->pGetKey() == pKey;
}

}  // namespace rurir
