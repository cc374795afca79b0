// Filter condition trees: AND, OR and NOT over comparisons of a record item
// with a value, IS NULL tests, constants and sub-query conditions, rendered
// into a statement text as a WHERE condition with the values as parameters
// (constants folded, NULL-first forms, prefix searches, partial dates); and
// the item flag map saying per item whether NULL values pass. Not the range
// filters built from keys (Filter.h).
#pragma once
#include <cstdint>

#include "foundation/DynArray.h"
#include "foundation/ErrorStatus.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/QueryDesc.h"
#include "values/RefTypedValue.h"
#include "values/TypedValue.h"

namespace rurir {

class CStatementText;
class CFilter;

// Internal-error unit of the filters.
enum : uint32_t {
  kFilterUnit = 14,
  kPlaceFlagMapAlloc = 1,
  kPlaceSubQueryWaits = 2,  // no longer raised: sub-query conditions are translated
  kPlaceFilterFailed = 3,
  kPlaceNodeAlloc = 4,
};
enum : int32_t { kErrorFilterInternal = 12 };

// Node kinds.
enum : int32_t {
  kFilterOr = 1,
  kFilterAnd = 2,
  kFilterNot = 3,
  kFilterEqual = 4,
  kFilterGreater = 5,
  kFilterLess = 6,
  kFilterGreaterEqual = 7,
  kFilterLessEqual = 8,
  kFilterSubQuery = 9,
  kFilterFalse = 10,
  kFilterTrue = 11,
  kFilterNotEqual = 12,
  kFilterIsNull = 13,
  kFilterIsNotNull = 14,
};

// Node flags.
enum : int32_t {
  kNodePrefix = 1,
  kNodeLastPart = 8,
  kNodeLowerBound = 0x40,
  kNodeUpperBound = 0x80,
  kNodeAskPrefix = 0x100,
};

// The value layer's operator code of a comparison kind, else -1.
int32_t nFilterKindToOperator(int32_t nKind);
// The kind with its operands swapped.
int32_t nMirrorFilterKind(int32_t nKind);
// The comparison text of a kind ("=", ">", ...; "" for others).
const char16_t *pszFilterKindText(int32_t nKind);

// The fixed test replacing a whole comparison with the zero date on dialect
// 2 (where the zero date is NULL): " IS NULL" or " IS NOT NULL" after the
// column (bWithColumn true), or a constant "0=1" / "1=1" alone. Shared by the
// filter trees and the translated queries' constants.
const char16_t *pszZeroDateTest(int32_t nKind, bool *pbWithColumn);
// Whether the value is the zero date "00000000" (a date value).
bool bIsZeroDate(const CTypedValue &value);

// Whether a leaf of the kind over the item with the value lets every row
// pass (">=" an empty value or false, "<=" a value beginning with the
// highest character or true, NULL compared by ">=" or "<=").
bool bEveryValuePasses(int32_t nKind, CItemValueBase *pItem, const CTypedValue &value);

// Per item: whether NULL values of the item pass the condition (1) or not (0).
// An item that is not in the map counts as 1.
class CItemFlagMap : public CModuleAllocated {
 public:
  CItemFlagMap();
  ~CItemFlagMap() = default;
  CItemFlagMap(const CItemFlagMap &) = delete;
  CItemFlagMap &operator=(const CItemFlagMap &) = delete;

  // False when the pair cannot be stored (nothing changed then).
  bool Set(CItemValueBase *pItem, int32_t nFlag);
  bool Merge(const CItemFlagMap *pOther, bool bInvert);
  // Mode 1: OR of both flags; mode 2: AND (items only in the other map with
  // flag 0 are added). Without another map, mode 1 clears this map.
  bool CombineAnd(int32_t nMode, const CItemFlagMap *pOther);
  bool CombineOr(int32_t nMode, const CItemFlagMap *pA, const CItemFlagMap *pB);
  bool bGetFlag(const CItemValueBase *pItem) const;
  bool bGetFlag(const char16_t *pszName) const;
  int nFind(const CItemValueBase *pItem) const;
  int nFind(const char16_t *pszName) const;
  void Clear();
  int nGetCount() const { return m_items.nGetCount(); }
  CItemValueBase *pGetItem(int i) const;
  int32_t nGetFlagAt(int i) const;

 private:
  CDynArray m_items;  // CItemValueBase *, pointer-sized elements
  CDynArray m_flags;  // int32_t
};

class CFilterNode;
using FilterNodePtr = RefPtr<CFilterNode>;

class CFilterNode : public CRefObject, public CModuleAllocated {
 public:
  CFilterNode() = default;
  // A combining node (AND, OR; NOT with left only), or a constant.
  CFilterNode(int32_t nKind, CFilterNode *pLeft, CFilterNode *pRight, int32_t nFlags);
  // A leaf: the item compared with the value (copied; null: NULL).
  CFilterNode(int32_t nKind, CItemValueBase *pItem, CRefTypedValue *pValue, int32_t nFlags);
  ~CFilterNode() override;

  virtual int32_t nReserved1() { return 0; }
  virtual CFilterNode *pNewNode();
  // Clone protocol; throws std::bad_alloc when the copy cannot be made.
  virtual void CopyFrom(void *pCloneMap, const CFilterNode &source);
  virtual CFilterNode *pClone(void *pCloneMap);
  // Renders this leaf. nConstant receives kFilterTrue or kFilterFalse when
  // the leaf turned out constant (its constant is written), else 0.
  virtual bool bRender(CStatementText &text, CFilter *pFilter, int32_t &nConstant, CErrorStatus *pStatus);

  int32_t nGetKind() const { return m_nKind; }
  int32_t nGetFlags() const { return m_nFlags; }
  void SetFlags(int32_t n) { m_nFlags = n; }
  CFilterNode *pGetLeft() const { return m_pLeft.get(); }
  CFilterNode *pGetRight() const { return m_pRight.get(); }
  CItemValueBase *pGetItem() const { return m_pItem.get(); }
  CRefTypedValue *pGetValue() const { return m_pValue.get(); }
  CQueryDesc *pGetQueryDesc() const { return m_pQueryDesc.get(); }
  void SetQueryDesc(CQueryDesc *p) { m_pQueryDesc.reset(p); }
  CItemFlagMap *pGetItemFlagMap() const { return m_pFlagMap; }
  // Makes the map on demand (error 12 at 14.1 when it cannot).
  bool bEnsureItemFlagMap(CErrorStatus *pStatus);
  bool bIsLeaf() const { return m_nKind >= kFilterEqual && m_nKind != kFilterSubQuery && m_nKind != kFilterFalse &&
                                m_nKind != kFilterTrue; }

 private:
  friend bool bRenderTreeOrThrow(CFilterNode *, CStatementText &, int32_t, CFilter *, int32_t &, CErrorStatus *);
  bool bRenderLeaf(CStatementText &text, int32_t &nConstant, CErrorStatus *pStatus);
  bool bWriteColumn(CStatementText &text, int32_t nKind, CErrorStatus *pStatus);
  bool bSetFlag(int32_t nFlag, CErrorStatus *pStatus);
  bool bAddValue(CStatementText &text, const CTypedValue &value, uint32_t nParamFlags, CErrorStatus *pStatus);
  bool bWriteComparison(CStatementText &text, int32_t nKind, const CTypedValue &value, CErrorStatus *pStatus);
  // Rule 5: a partial date, time or date-time under the prefix search; false
  // in bHandled when the leaf goes to the plain comparison.
  bool bRenderPartialDate(CStatementText &text, int32_t nKind, bool &bHandled, CErrorStatus *pStatus);
  // The compared value in the form the column is written in (time columns
  // as text expressions take text of the same digits).
  bool bComparedForm(CStatementText &text, const CTypedValue &in, CTypedValue &out);

  int32_t m_nKind = 0;
  FilterNodePtr m_pLeft;
  FilterNodePtr m_pRight;
  ItemPtr m_pItem;
  RefPtr<CRefTypedValue> m_pValue;
  int32_t m_nFlags = 0;
  QueryDescPtr m_pQueryDesc;
  CItemFlagMap *m_pFlagMap = nullptr;  // owned
};

// Renders a tree into the statement text. nParentKind: the kind of the node
// above (0 at the top). nConstant: kFilterTrue or kFilterFalse when the tree
// folded to a constant (that constant is what was written), else 0. A
// failure leaves what was written; the caller resets the text.
bool bRenderTree(CFilterNode *pNode, CStatementText &text, int32_t nParentKind, CFilter *pFilter, int32_t &nConstant,
                 CErrorStatus *pStatus);

// The same; throws std::bad_alloc when a text cannot grow.
bool bRenderTreeOrThrow(CFilterNode *pNode, CStatementText &text, int32_t nParentKind, CFilter *pFilter,
                        int32_t &nConstant, CErrorStatus *pStatus);

// The copy of a tree through the clone map (a node met before is shared);
// throws std::bad_alloc when a copy cannot be made.
void CloneTreeInto(void *pCloneMap, const FilterNodePtr &from, FilterNodePtr &to);

// New nodes; null (status: out of memory) when the node cannot be made.
CFilterNode *pNewCombiningNode(int32_t nKind, CFilterNode *pLeft, CFilterNode *pRight, int32_t nFlags,
                               CErrorStatus *pStatus);
CFilterNode *pNewLeafNode(int32_t nKind, CItemValueBase *pItem, const CTypedValue *pValue, int32_t nFlags,
                          CErrorStatus *pStatus);

// Which filter, in which active state, a cached result belongs to (the
// filter counted).
class CFilterRef {
 public:
  CFilterRef() = default;
  CFilterRef(const CFilterRef &other);
  CFilterRef &operator=(const CFilterRef &other);
  ~CFilterRef();

  // Takes the filter (null: none) and its active state.
  void Set(CFilter *pFilter);
  // Both inactive, or both active and the same filter (bSameFilter).
  bool bMatches(CFilter *pFilter) const;
  CFilter *pGet() const { return m_pFilter; }
  bool bIsActive() const { return m_bActive != 0; }

 private:
  CFilter *m_pFilter = nullptr;
  int32_t m_bActive = 0;
};

}  // namespace rurir
