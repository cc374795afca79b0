// Range filters of a SQL table object: the key equal to a value (initial
// tree) and the rows strictly after or before it in key order (continuation
// trees, lexicographic over a composite key's parts), key ranges, switching
// between them, and applying the current one to a statement text. The
// condition form ANDs a host condition in. Not the trees' rendering
// (FilterNode.h).
#pragma once
#include <cstdint>

#include "foundation/ErrorStatus.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "sqlaccess/FilterNode.h"
#include "sqlaccess/StatementParam.h"
#include "values/TypedValue.h"

namespace rurir {

class CQueryDesc;
class CRecord;
class CStatementText;

// What a filter reads of the SQL table object it belongs to.
class IFilterOwner : public CRefObject {
 public:
  // The record whose current values are the bounds (option 8), and whose
  // identifying items are the row-identifying column (option 2).
  virtual CRecord *pGetFilterRecord() = 0;
  virtual CQueryDesc *pGetFilterQueryDesc() = 0;
};

// Build options.
enum : int32_t {
  kFilterRowId = 2,
  kFilterPartByPart = 4,
  kFilterFromCurrent = 8,
  kFilterNoContinuation = 0x10,
  kFilterLowerNodes = 0x40,
  kFilterUpperNodes = 0x80,
};

// States.
enum : int32_t { kFilterOff = 0, kFilterInitial = 1, kFilterContinuing = 2 };

class CFilter : public CRefObject, public CModuleAllocated {
 public:
  explicit CFilter(IFilterOwner *pOwner = nullptr);
  ~CFilter() override;

  virtual int32_t nReserved1() { return 0; }
  // Renders the current tree (ANDed with another active filter's initial
  // tree) into the reset text. *pbUnconditional (when given): nothing was
  // written or the tree folded to true, so the text holds no condition.
  virtual bool bApplyToStatement(CStatementText &text, CFilter *pOther, bool *pbUnconditional,
                                 CErrorStatus *pStatus);
  virtual CFilter *pCopy();
  virtual CFilterNode *pNewNode();
  // Clone protocol; throws std::bad_alloc when the copy cannot be made.
  virtual void CopyFrom(void *pCloneMap, const CFilter &source);
  virtual CFilter *pClone(void *pCloneMap);
  virtual CFilter *pCreate();

  // The key equal to the value, and the continuation trees (inclusive: ">="
  // and "<=" instead of ">" and "<"). A composite key's parts take pParts[0
  // .. nGiven-1]; the parts not given are open (filled with their type's
  // extreme).
  bool bBuildFromValue(IFilterOwner *pOwner, CItemValueBase *pKey, const CTypedValue &value, int32_t nDirection,
                       bool bInclusive, CErrorStatus *pStatus);
  bool bBuildFromParts(IFilterOwner *pOwner, CItemValueBase *pKey, const CTypedValue *pParts, int nGiven,
                       int32_t nDirection, bool bInclusive, CErrorStatus *pStatus);
  // The bounds from the owner's current record (options 26 with the
  // row-identifying column, else 10).
  bool bBuildFromCurrent(IFilterOwner *pOwner, CItemValueBase *pKey, bool bBackwards, bool bWithRowId,
                         CErrorStatus *pStatus);
  bool bBuild(IFilterOwner *pOwner, CItemValueBase *pKey, const CTypedValue *pParts, int nGiven, int32_t nDirection,
              int32_t nOptions, bool bInclusive, CErrorStatus *pStatus);
  // The rows from lower to upper in key order (either bound may be null:
  // open), a query condition node ANDed in when given.
  bool bBuildKeyRange(IFilterOwner *pOwner, CItemValueBase *pKey, const CTypedValue *pLower, int nLowerGiven,
                      bool bLowerInclusive, const CTypedValue *pUpper, int nUpperGiven, bool bUpperInclusive,
                      CFilterNode *pQueryCondition, int32_t nOptions, CErrorStatus *pStatus);

  void Enable(bool bOn) { m_nState = bOn ? kFilterInitial : kFilterOff; }
  void Disable() { m_nState = kFilterOff; }
  bool bIsActive() const { return m_nState != kFilterOff; }
  void SetExhausted() { m_bExhausted = 1; }
  bool bIsExhausted() const { return m_bExhausted != 0; }
  bool bIsAtStartOrExhausted() const { return m_nState == kFilterInitial || m_bExhausted != 0; }
  bool bNeedsSwitch(int32_t nDirection) const;
  void SwitchTree(int32_t nDirection);
  // A build that failed: applying fails until the filter is rebuilt or
  // disabled.
  bool bIsFailed() const { return m_bFailed != 0; }

  // Parameter bookkeeping of the last rendering.
  CStatementParam *pAddParam(CItemValueBase *pItem, CColumnValue *pValue, int32_t nTextPosition, uint32_t nFlags);
  void DropParamsFrom(int32_t nTextPosition);
  bool AddParamsFrom(CStatementText &text, int nIndex);
  int nGetParamCount() const { return m_params.nGetCount(); }
  CStatementParam *pGetParam(int i) const { return m_params.pPtrAt(i); }

  int32_t nGetState() const { return m_nState; }
  int32_t nGetDirection() const { return m_nDirection; }
  int32_t nGetOptions() const { return m_nOptions; }
  CFilterNode *pGetInitialTree() const { return m_pInitial.get(); }
  CFilterNode *pGetForwardTree() const { return m_pForward.get(); }
  CFilterNode *pGetBackwardTree() const { return m_pBackward.get(); }
  CFilterNode *pGetCurrentTree() const { return m_pCurrent.get(); }
  CItemValueBase *pGetKey() const { return m_pKey.get(); }
  IFilterOwner *pGetOwner() const { return m_pOwner.get(); }
  const CTypedValue &GetStartValue() const { return m_startValue; }

  // Null equals an inactive filter; active ones match in state, direction,
  // options, key and trees (kinds, items and values).
  static bool bSameFilter(const CFilter *pA, const CFilter *pB);

 protected:
  virtual bool bSameExtra(const CFilter &other) const;
  void ReleaseTrees();
  bool bApplyOrThrow(CStatementText &text, CFilter *pOther, bool *pbUnconditional, CErrorStatus *pStatus);

  int32_t m_nState = kFilterOff;
  int32_t m_nDirection = 4;
  int32_t m_bExhausted = 0;
  int32_t m_nOptions = 0;
  FilterNodePtr m_pInitial;
  FilterNodePtr m_pForward;
  FilterNodePtr m_pBackward;
  FilterNodePtr m_pCurrent;
  CRefPtrList<CStatementParam> m_params{1};
  CTypedValue m_startValue;
  ItemPtr m_pKey;
  RefPtr<IFilterOwner> m_pOwner;
  int32_t m_bFailed = 0;
};

using FilterPtr = RefPtr<CFilter>;

// A filter with a host condition ANDed in (its text identifies it).
class CFilterWithCondition : public CFilter {
 public:
  explicit CFilterWithCondition(IFilterOwner *pOwner = nullptr) : CFilter(pOwner) {}
  ~CFilterWithCondition() override = default;

  bool bApplyToStatement(CStatementText &text, CFilter *pOther, bool *pbUnconditional,
                         CErrorStatus *pStatus) override;
  CFilter *pCreate() override;
  virtual CFilterWithCondition *pCopyCondition();
  virtual void CopyConditionFrom(void *pCloneMap, const CFilterWithCondition &source);
  void CopyFrom(void *pCloneMap, const CFilter &source) override;

  bool bSetCondition(const char16_t *pszText, CFilterNode *pCondition);
  const char16_t *pszGetConditionText() const { return m_sCondition.pszGet(); }
  CFilterNode *pGetCondition() const { return m_pCondition.get(); }

 protected:
  bool bSameExtra(const CFilter &other) const override;

 private:
  CTString m_sCondition;
  FilterNodePtr m_pCondition;
};

// With a filter: whether it is active on that key (the composite key's own
// test of a record).
bool bFilterCoversKey(void *pFilter, CItemValueBase *pKey);

}  // namespace rurir
