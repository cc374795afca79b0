// CQueryDesc, the snapshot of a query the host parsed itself: its tables,
// select columns, items, sort items and SET or VALUES entries with a shared
// cursor per list, the columns that can identify a row, lookups by name, and
// the row-limit test. CQueryDescItem is the module's copy of a host item,
// standing in for it through the same table. Not the translation of the
// query into a dialect (the statement text).
#pragma once
#include <cstdint>

#include "abi/HostQueryAbi.h"
#include "foundation/DynArray.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "values/HostObjectRefs.h"

namespace rurir {

class CCnx;
class CItemValueBase;
class CRecord;

// The host query and the two objects it hands over are counted like host
// values 30, 50 and 65.
template <>
struct RefPtrTraits<abi::IHostQuery> : CountedRefTraits<abi::IHostQuery> {};
template <>
struct RefPtrTraits<abi::IHostQueryCondition> : CountedRefTraits<abi::IHostQueryCondition> {};
template <>
struct RefPtrTraits<abi::IHostQueryObject> : CountedRefTraits<abi::IHostQueryObject> {};
using HostQueryPtr = RefPtr<abi::IHostQuery>;

// The copy of one host item: read through the item's operations 1 to 8 and
// answered through the same eight; slot 9 deletes it. The count is a plain
// word right after the table (used under the module lock); slots never throw.
class CQueryDescItem final : public abi::IQueryItemCopy, public CModuleAllocated {
 public:
  // Count 0. Throws std::bad_alloc when a text cannot be copied; a host item
  // whose operations throw passes that on.
  explicit CQueryDescItem(abi::IHostQueryItem &source);
  CQueryDescItem(const CQueryDescItem &) = delete;
  CQueryDescItem &operator=(const CQueryDescItem &) = delete;

  const char16_t *pszGetText() noexcept override { return m_sText.pszGet(); }
  int32_t nGetKind() noexcept override { return m_nKind; }
  const char16_t *pszGetName() noexcept override { return m_sName.pszGet(); }
  const char16_t *pszGetAlias() noexcept override { return m_sAlias.pszGet(); }
  void GetPositions(int32_t *pnStart, int32_t *pnEnd, int32_t *pnNameStart, int32_t *pnNameEnd) noexcept override;
  const char16_t *pszGetTableName() noexcept override { return m_sTableName.pszGet(); }
  const char16_t *pszGetColumnName() noexcept override { return m_sColumnName.pszGet(); }
  int32_t nGetFlags() noexcept override { return m_nFlags; }
  void Destroy() noexcept override { delete this; }

  void AddRef() noexcept { ++m_nCount; }
  // Deletes the copy when the count falls from 1; answers the new count.
  uint32_t nRelease() noexcept;
  uint32_t nGetCount() const { return m_nCount; }

 private:
  ~CQueryDescItem() = default;

  uint32_t m_nCount = 0;  // first behind the table
  CTString m_sText;
  int32_t m_nKind = 0;
  CTString m_sName;
  CTString m_sAlias;
  int32_t m_anPositions[4] = {-1, -1, -1, -1};
  CTString m_sTableName;
  CTString m_sColumnName;
  int32_t m_nFlags = 0;
};

// Counted host pointers in a growable array: each element one reference,
// added through Traits and given back when removed.
template <class T, class Traits>
class THostPtrArray : public CTypedArray {
 public:
  explicit THostPtrArray(int nGrowStep) : CTypedArray(nGrowStep) {}
  ~THostPtrArray() { ReleaseAll(); }
  THostPtrArray(const THostPtrArray &) = delete;
  THostPtrArray &operator=(const THostPtrArray &) = delete;
  // The reference is added only once the element is stored.
  bool bAppendAddRef(T *p) {
    if (!AppendPtr(p)) return false;
    Traits::AddRef(p);
    return true;
  }
  T *pAt(int n) const { return n >= 0 && n < nGetCount() ? static_cast<T *>(pPtrAt(n)) : nullptr; }
  // From the last to the first.
  void ReleaseAll() {
    while (nGetCount() > 0) {
      T *p = static_cast<T *>(pPtrAt(nGetCount() - 1));
      this->DropTail(1);
      Traits::Release(p);
    }
  }
};

template <class T>
struct QueryItemRefTraits {
  static void AddRef(T *p) { p->AddRef(); }
  static void Release(T *p) { p->nRelease(); }
};

class CQueryDesc : public CRefObject, public CModuleAllocated {
 public:
  // Capacity (with the terminator) of the module-wide buffer of pszMapName.
  static constexpr int32_t kMappedNameCapacity = 512;

  // Every list empty (growth 10), every cursor -1; then Build. When memory
  // runs out the description stays empty (bIsBuilt false).
  CQueryDesc(abi::IHostQuery *pQuery, abi::IHostFacingFrame *pOwner, bool bConditionOnly);
  // For clones: lists of growth 1, nothing built.
  CQueryDesc();
  ~CQueryDesc() override;

  // A built description, or null (nothing held) when the build ran out of
  // memory. Count 0.
  static CQueryDesc *pCreate(abi::IHostQuery *pQuery, abi::IHostFacingFrame *pOwner, bool bConditionOnly);

  // Empties the description (every held object given back), then, with a
  // query, lists its parse again. False when memory ran out: the description
  // is then empty, as after Build(nullptr, ...).
  bool Build(abi::IHostQuery *pQuery, abi::IHostFacingFrame *pOwner, bool bConditionOnly);
  bool bIsBuilt() const { return m_pQuery != nullptr; }

  // ---- Walks (shared cursors; see pWalk) ----
  abi::IHostQueryTable *pFirstTable() { return pWalk(m_tables, m_nTableCursor, true); }
  abi::IHostQueryTable *pNextTable() { return pWalk(m_tables, m_nTableCursor, false); }
  abi::IHostQueryColumn *pFirstColumn() { return pWalk(m_columns, m_nColumnCursor, true); }
  abi::IHostQueryColumn *pNextColumn() { return pWalk(m_columns, m_nColumnCursor, false); }
  CQueryDescItem *pFirstItem() { return pWalk(m_items, m_nItemCursor, true); }
  CQueryDescItem *pNextItem() { return pWalk(m_items, m_nItemCursor, false); }
  abi::IHostQuerySortItem *pFirstSortItem() { return pWalk(m_sortItems, m_nSortCursor, true); }
  abi::IHostQuerySortItem *pNextSortItem() { return pWalk(m_sortItems, m_nSortCursor, false); }
  abi::IHostQueryEntry *pFirstAssignment() { return pWalk(m_assignments, m_nAssignmentCursor, true); }
  abi::IHostQueryEntry *pNextAssignment() { return pWalk(m_assignments, m_nAssignmentCursor, false); }
  abi::IHostQueryEntry *pFirstValue() { return pWalk(m_values, m_nValueCursor, true); }
  abi::IHostQueryEntry *pNextValue() { return pWalk(m_values, m_nValueCursor, false); }

  // ---- Lookups ----
  int nGetTableCount() const { return m_tables.nGetCount(); }
  int nGetColumnCount() const { return m_columns.nGetCount(); }
  int nGetItemCount() const { return m_items.nGetCount(); }
  int nGetSortItemCount() const { return m_sortItems.nGetCount(); }
  abi::IHostQueryColumn *pGetColumn(int nIndex) const { return m_columns.pAt(nIndex); }
  abi::IHostQueryColumn *pFindColumn(const char16_t *pszName) const;
  // Walks the tables with the shared cursor, which it gives back as it was.
  // *ppDesc (when given) receives a description with a reference, or null.
  bool bIsAliasedTable(const char16_t *pszName, abi::IHostTableDesc **ppDesc);
  // The name the query knows the table by: the host's mapping, else the alias
  // its FROM gave the table, else the table's own name. Copied into sOut
  // (std::bad_alloc as CTString throws it).
  void GetTableAlias(const char16_t *pszTable, CTString &sOut) const;
  abi::IHostQuerySortItem *pFindSortItem(CItemValueBase &item);
  bool bIsMemoItem(CItemValueBase &item);
  static bool bExpressionCallsMemoFunction(abi::IHostExpressionNode *pNode);
  static bool bIsAggregateCode(int32_t nCode) { return nCode >= 27 && nCode <= 31; }
  static bool bIsFunctionNodeCode(int32_t nCode);
  // The host text's row-limit test, made once and kept whatever the
  // connection of later calls.
  bool bHasRowLimit(const CCnx &cnx);
  // Null for a null or empty name, an unmapped one, or a host failure. The
  // module-wide buffer answered is overwritten by the next call.
  const char16_t *pszMapName(const char16_t *pszName) const;
  const char16_t *pszGetFirstSortColumnName() const;
  // With a reference (the frame's nRelease gives it back); null when none.
  abi::IHostFacingFrame *pGetOwnerObject() const;
  // With a reference; null for a computed column or a host failure.
  abi::IHostColumnDesc *pGetColumnDesc(abi::IHostQueryColumn *pColumn) const;
  bool bIsIdentifyingColumn(abi::IHostQueryColumn *pColumn) const;
  bool bIsUniqueColumn(abi::IHostQueryColumn *pColumn) const;

  // ---- The data file's record ----
  void SetRecord(CRecord *pRecord);
  CRecord *pGetRecord() const { return m_pRecord.get(); }
  CQueryDesc *pGetFileQueryDesc() const;

  // ---- Fields ----
  abi::IHostQuery *pGetHostQuery() const { return m_pQuery.get(); }
  const char16_t *pszGetSqlText() const;
  int32_t nGetQueryKind() const { return m_nQueryKind; }
  bool bHasAggregate() const { return m_bAggregate != 0; }
  abi::IHostQueryCondition *pGetCondition() const { return m_pCondition.get(); }
  abi::IHostQueryObject *pGetSecondObject() const { return m_pSecondObject.get(); }
  abi::IHostQueryColumn *pGetRowIdColumn() const { return m_pRowIdColumn; }
  abi::IHostQueryColumn *pGetIdentifyingColumn() const { return m_pIdentifyingColumn; }
  abi::IHostQueryColumn *pGetUniqueColumn() const { return m_pUniqueColumn; }
  abi::IHostQueryColumn *pGetKeyColumn() const { return m_pKeyColumn; }
  abi::IHostQueryColumn *pGetFirstSortColumn() const { return m_pFirstSortColumn; }
  // The reserved word: set once the procedure the query calls was described
  // (the statement text builds a call only then).
  bool bIsProcedureCall() const { return m_nReserved != 0; }
  void SetProcedureCall(bool bCall) { m_nReserved = bCall ? 1 : 0; }

  // ---- The host query's other answers (a host failure answers "none") ----
  // Where the text behind the last translated clause starts: the first
  // answer other than -1 of the query's operations 28, 14, 30 and 10; -1.
  int32_t nGetClauseEnd() const;
  bool bGetClauseRange(int32_t nClauseKind, int32_t nIndex, int32_t &nStart, int32_t &nEnd) const;
  // The clause's root expression node (borrowed), or null.
  abi::IHostExpressionNode *pGetClauseNode(int32_t nClauseKind, int32_t nIndex) const;
  int32_t nGetDeclaredParamCount() const;
  // The name stays the host's; false outside the declarations.
  bool bGetDeclaredParam(int32_t nIndex, const char16_t *&pszName, int32_t &nHostType, bool &bOutputOnly) const;
  bool bStoreParamValue(const char16_t *pszName, const abi::TypedValueLayout &value) const;
  bool bIsDeferred() const;
  bool bKeepsResultsApart() const;

  // ---- Copies ----
  // Never throw: false (or null) when the copy cannot be made.
  bool bCopyFrom(void *pCloneMap, const CQueryDesc &source);
  CQueryDesc *pClone(void *pCloneMap) const;

 private:
  using TableArray = THostPtrArray<abi::IHostQueryTable, InterfaceRefTraits<abi::IHostQueryTable>>;
  using ColumnArray = THostPtrArray<abi::IHostQueryColumn, InterfaceRefTraits<abi::IHostQueryColumn>>;
  using ItemArray = THostPtrArray<CQueryDescItem, QueryItemRefTraits<CQueryDescItem>>;
  using SortArray = THostPtrArray<abi::IHostQuerySortItem, InterfaceRefTraits<abi::IHostQuerySortItem>>;

  // With bFirst the cursor goes to 0; a cursor below 0 answers null; at or
  // past the end null; else the entry at the cursor, which then advances.
  template <class Array>
  static auto pWalk(const Array &list, int32_t &nCursor, bool bFirst) -> decltype(list.pAt(0)) {
    if (bFirst) nCursor = 0;
    if (nCursor < 0 || nCursor >= list.nGetCount()) return nullptr;
    return list.pAt(nCursor++);
  }
  static abi::IHostQueryEntry *pWalk(const CTypedArray &list, int32_t &nCursor, bool bFirst) {
    if (bFirst) nCursor = 0;
    if (nCursor < 0 || nCursor >= list.nGetCount()) return nullptr;
    return static_cast<abi::IHostQueryEntry *>(list.pPtrAt(nCursor++));
  }

  void Empty();
  void BuildOrThrow(abi::IHostQuery *pQuery, bool bConditionOnly);
  void AddColumnOrThrow(abi::IHostQueryColumn *pColumn);
  void CopyOrThrow(void *pCloneMap, const CQueryDesc &source);
  void SetOwner(abi::IHostFacingFrame *pOwner);
  // The description's own test of a column by one of its key roles.
  bool bColumnPasses(abi::IHostQueryColumn *pChosen, abi::IHostQueryColumn *pColumn, bool bUnique) const;

  HostQueryPtr m_pQuery;
  int32_t m_nQueryKind = 0;
  int32_t m_nReserved = 0;
  abi::IHostFacingFrame *m_pOwner = nullptr;  // one reference
  abi::IHostQueryColumn *m_pRowIdColumn = nullptr;
  abi::IHostQueryColumn *m_pIdentifyingColumn = nullptr;
  abi::IHostQueryColumn *m_pUniqueColumn = nullptr;
  abi::IHostQueryColumn *m_pKeyColumn = nullptr;
  abi::IHostQueryColumn *m_pFirstSortColumn = nullptr;
  TableArray m_tables;
  int32_t m_nTableCursor = -1;
  ColumnArray m_columns;
  int32_t m_nColumnCursor = -1;
  int32_t m_bAggregate = 0;
  ItemArray m_items;
  int32_t m_nItemCursor = -1;
  SortArray m_sortItems;
  int32_t m_nSortCursor = -1;
  CTypedArray m_assignments;  // entries not counted
  int32_t m_nAssignmentCursor = -1;
  CTypedArray m_values;
  int32_t m_nValueCursor = -1;
  RefPtr<abi::IHostQueryCondition> m_pCondition;
  RefPtr<abi::IHostQueryObject> m_pSecondObject;
  RefPtr<CRecord> m_pRecord;
  int32_t m_nRowLimit = -1;
};

using QueryDescPtr = RefPtr<CQueryDesc>;

}  // namespace rurir
