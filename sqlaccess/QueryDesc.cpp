// The query description: the build from the host's parse (lists, the
// identifying, unique and key columns, the row-identifying column), walks,
// lookups by name, the memo and aggregate tests, the row-limit cache, copies;
// and the module's copy of a host item.
#include "sqlaccess/QueryDesc.h"

#include <new>

#include "foundation/CloneMap.h"
#include "foundation/TextUtils.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/StatementRewrite.h"

namespace rurir {

namespace {

// A null name is the same as an empty one, so two missing names compare equal.
bool bSameName(const char16_t *pszA, const char16_t *pszB) {
  return nHostCompareNoCase(pszA ? pszA : u"", pszB ? pszB : u"") == 0;
}

// The module-wide buffer of pszMapName (used under the module lock).
char16_t gszMappedName[CQueryDesc::kMappedNameCapacity];

// An expression node held for one test: released through its operation 2.
using NodePtr = RefPtr<abi::IHostExpressionNode, InterfaceRefTraits<abi::IHostExpressionNode>>;

}  // namespace

// ---------------------------------------------------------------------------
// CQueryDescItem

CQueryDescItem::CQueryDescItem(abi::IHostQueryItem &source) {
  m_sText.Set(source.pszGetText());
  m_nKind = source.nGetKind();
  m_sName.Set(source.pszGetName());
  m_sAlias.Set(source.pszGetAlias());
  // The array order is start, end, name start, name end; GetPositions below hands them out by the
  // same indexes.
  source.GetPositions(&m_anPositions[0], &m_anPositions[1], &m_anPositions[2], &m_anPositions[3]);
  m_sTableName.Set(source.pszGetTableName());
  m_sColumnName.Set(source.pszGetColumnName());
  m_nFlags = source.nGetFlags();
}

// Each output may be null when the caller does not need it.
void CQueryDescItem::GetPositions(int32_t *pnStart, int32_t *pnEnd, int32_t *pnNameStart,
                                  int32_t *pnNameEnd) noexcept {
  if (pnStart) *pnStart = m_anPositions[0];
  if (pnEnd) *pnEnd = m_anPositions[1];
  if (pnNameStart) *pnNameStart = m_anPositions[2];
  if (pnNameEnd) *pnNameEnd = m_anPositions[3];
}

// The last release destroys the item and returns a literal 0, since the members may not be read
// afterwards. A call at count 0 neither destroys nor wraps the count below zero.
uint32_t CQueryDescItem::nRelease() noexcept {
  if (m_nCount == 1) {
    m_nCount = 0;
    Destroy();
    return 0;
  }
  if (m_nCount > 0) --m_nCount;
  return m_nCount;
}

// ---------------------------------------------------------------------------
// Life

CQueryDesc::CQueryDesc(abi::IHostQuery *pQuery, abi::IHostFacingFrame *pOwner, bool bConditionOnly)
    : m_tables(10), m_columns(10), m_items(10), m_sortItems(10), m_assignments(10), m_values(10) {
  // The result of Build is lost here; a caller that must know about a failure goes through
  // pCreate.
  Build(pQuery, pOwner, bConditionOnly);
}

CQueryDesc::CQueryDesc()
    : m_tables(1), m_columns(1), m_items(1), m_sortItems(1), m_assignments(1), m_values(1) {}

// Building from no query is the common reset: it empties the lists and releases the owner. The
// record is not touched by Build and is let go separately.
CQueryDesc::~CQueryDesc() {
  Build(nullptr, nullptr, false);
  SetRecord(nullptr);
}

CQueryDesc *CQueryDesc::pCreate(abi::IHostQuery *pQuery, abi::IHostFacingFrame *pOwner, bool bConditionOnly) {
  // Constructed empty first, then built in a second step, because only a direct call of Build can
  // report failure.
  CQueryDesc *pDesc = new (std::nothrow) CQueryDesc(nullptr, nullptr, false);
  if (pDesc == nullptr) return nullptr;
  if (!pDesc->Build(pQuery, pOwner, bConditionOnly)) {
    delete pDesc;
    return nullptr;
  }
  return pDesc;
}

// The new owner is counted before the old one is released, so setting the same owner again cannot
// drop its last reference in between.
void CQueryDesc::SetOwner(abi::IHostFacingFrame *pOwner) {
  if (pOwner) pOwner->AddRef();
  abi::IHostFacingFrame *pOld = m_pOwner;
  m_pOwner = pOwner;
  if (pOld) pOld->nRelease();
}

void CQueryDesc::Empty() {
  m_items.ReleaseAll();
  m_sortItems.ReleaseAll();
  m_columns.ReleaseAll();
  m_tables.ReleaseAll();
  // These two lists hold plain pointers that were appended without AddRef, so they are cut and not
  // released.
  m_assignments.DropTail(m_assignments.nGetCount());
  m_values.DropTail(m_values.nGetCount());
  // The column pointers and cursors name entries of the lists just emptied;
  // the row-limit answer was the old text's.
  m_pRowIdColumn = m_pIdentifyingColumn = m_pUniqueColumn = m_pKeyColumn = m_pFirstSortColumn = nullptr;
  m_nTableCursor = m_nColumnCursor = m_nItemCursor = m_nSortCursor = -1;
  m_nAssignmentCursor = m_nValueCursor = -1;
  m_nRowLimit = -1;
  if (m_pQuery) {
    m_pQuery.reset();
    m_nQueryKind = 0;
    m_bAggregate = 0;
    m_pCondition.reset();
    m_pSecondObject.reset();
  }
}

// Replaces whatever was described before, even when the new build fails. A null query succeeds and
// leaves an empty description, which the destructor and CopyOrThrow rely on. No exception leaves
// this method; a failure shows only in the result.
bool CQueryDesc::Build(abi::IHostQuery *pQuery, abi::IHostFacingFrame *pOwner, bool bConditionOnly) {
  Empty();
  bool bDone = true;
  if (pQuery) {
    try {
      BuildOrThrow(pQuery, bConditionOnly);
    } catch (...) {
      // The build may have stopped halfway, so the entries already taken are released and no
      // partial description remains.
      Empty();
      bDone = false;
    }
  }
  SetOwner(bDone ? pOwner : nullptr);
  return bDone;
}

// Takes one column into the list and updates what can be learned from it: a computed one may make
// the query an aggregate, a plain one may become the identifying, unique or key column. Needs
// m_tables to be complete and m_pQuery to be set.
void CQueryDesc::AddColumnOrThrow(abi::IHostQueryColumn *pColumn) {
  if (!m_columns.bAppendAddRef(pColumn)) throw std::bad_alloc();
  if (pColumn->bIsComputed()) {
    if (m_bAggregate == 0) {
      // The node comes with a reference of its own, which NodePtr takes over and gives back at the
      // end of the block.
      NodePtr node = NodePtr::Adopt(pColumn->pGetExpression());
      if (node && bIsAggregateCode(node->nGetCode())) m_bAggregate = 1;
    }
    return;
  }
  // With several tables, or none, no single column is chosen to stand for the row. Once an
  // identifying column is found the later ones cannot change the choice.
  if (m_tables.nGetCount() != 1 || m_pIdentifyingColumn != nullptr) return;
  abi::IHostColumnDesc *pDesc = pGetColumnDesc(pColumn);
  if (pDesc == nullptr) return;
  if (!pDesc->bIsCompositeKey()) {
    // A stronger column replaces a weaker one, and among equals the first stays. With a
    // duplicate-key, a unique and a server-valued column in that order, the key column is the
    // first, then the second; the third finally takes all three roles. Parts of a composite key
    // are passed over.
    if (bIsServerValued(pDesc)) {
      m_pIdentifyingColumn = m_pUniqueColumn = m_pKeyColumn = pColumn;
    } else if (pDesc->bIsUniqueKey()) {
      if (m_pUniqueColumn == nullptr) m_pUniqueColumn = m_pKeyColumn = pColumn;
    } else if (pDesc->bIsDuplicateKey()) {
      if (m_pKeyColumn == nullptr) m_pKeyColumn = pColumn;
    }
  }
  pDesc->nRelease();
}

// Fills the description and throws on lack of memory or on a host failure; Build does the cleaning
// up. The order matters: query, tables, columns, then the choices that depend on them.
void CQueryDesc::BuildOrThrow(abi::IHostQuery *pQuery, bool bConditionOnly) {
  // Must come first: pGetColumnDesc answers null without a query, and then no identifying, unique
  // or key column would be found. Empty also clears the query's fields only when it is set.
  m_pQuery.reset(pQuery);
  const int32_t nKind = pQuery->nGetStatementKind();
  if (abi::IHostQueryStructure *pParse = pQuery->pGetStructure()) {
    intptr_t nCursor = 0;
    while (abi::IHostQueryTable *pTable = pParse->pNextTable(&nCursor)) {
      if (!m_tables.bAppendAddRef(pTable)) throw std::bad_alloc();
    }
    // Each walk starts again from a cursor of 0. The tables are complete by now, as the column
    // step tests their count.
    nCursor = 0;
    while (abi::IHostQueryColumn *pColumn = pParse->pNextColumn(&nCursor)) AddColumnOrThrow(pColumn);
    // A condition-only build still takes tables, columns and the condition, but no items, no sort
    // list and no second object. Its row-identifying column therefore never comes from the sort
    // order.
    if (!bConditionOnly) {
      if (pParse->nGetItemCount() > 0) {
        nCursor = 0;
        while (abi::IHostQueryItem *pItem = pParse->pNextItem(&nCursor)) {
          // The list holds the module's own copy of each item, whereas tables, columns and sort
          // items are the host's objects with a reference added.
          CQueryDescItem *pCopy = new CQueryDescItem(*pItem);
          if (!m_items.bAppendAddRef(pCopy)) {
            // The list did not take the copy, so nobody holds a count that a release could bring
            // down; it is destroyed directly.
            pCopy->Destroy();
            throw std::bad_alloc();
          }
        }
      }
      nCursor = 0;
      while (abi::IHostQuerySortItem *pSort = pParse->pNextSortItem(&nCursor)) {
        if (!m_sortItems.bAppendAddRef(pSort)) throw std::bad_alloc();
      }
      // The first sort column has priority as the row-identifying column. When its index yields no
      // column, both pointers stay null and the choice below decides.
      if (abi::IHostQuerySortItem *pFirst = m_sortItems.pAt(0)) {
        m_pFirstSortColumn = m_pRowIdColumn = m_columns.pAt(pFirst->nGetColumnIndex());
      }
    }
    // Without a sort column the strongest kind of column wins. A table with a unique column but no
    // server-valued one gives the unique column; a query with no such column at all falls back to
    // its first column.
    if (m_pRowIdColumn == nullptr && m_columns.nGetCount() > 0) {
      m_pRowIdColumn = m_pIdentifyingColumn ? m_pIdentifyingColumn
                       : m_pUniqueColumn    ? m_pUniqueColumn
                       : m_pKeyColumn       ? m_pKeyColumn
                                            : m_columns.pAt(0);
    }
    // Only one of the two lists is filled, by the kind of statement; for any other kind both stay
    // empty.
    if (nKind == abi::kHostQueryUpdate || nKind == abi::kHostQueryInsert) {
      CTypedArray &list = nKind == abi::kHostQueryUpdate ? m_assignments : m_values;
      nCursor = 0;
      while (abi::IHostQueryEntry *pEntry = nKind == abi::kHostQueryUpdate ? pParse->pNextAssignment(&nCursor)
                                                                           : pParse->pNextValue(&nCursor)) {
        if (!list.AppendPtr(pEntry)) throw std::bad_alloc();
      }
    }
  }
  m_nQueryKind = nKind;
  m_pCondition.reset(pQuery->pGetCondition());
  if (!bConditionOnly) m_pSecondObject.reset(pQuery->pGetSecondObject());
}

// ---------------------------------------------------------------------------
// Lookups

abi::IHostQueryColumn *CQueryDesc::pFindColumn(const char16_t *pszName) const {
  // The first match in list order wins when several columns share a name.
  for (int i = 0; i < m_columns.nGetCount(); ++i) {
    abi::IHostQueryColumn *p = m_columns.pAt(i);
    if (bSameName(p->pszGetName(), pszName)) return p;
  }
  return nullptr;
}

// True only for a table of this query whose alias differs from its name. *ppDesc then stays null;
// it is set for a table listed without a separate alias, or for a name that is not listed at all,
// which the host is asked about.
bool CQueryDesc::bIsAliasedTable(const char16_t *pszName, abi::IHostTableDesc **ppDesc) {
  if (ppDesc) *ppDesc = nullptr;
  // Callers ask this while they walk the tables themselves.
  const int32_t nSaved = m_nTableCursor;
  bool bAliased = false;
  bool bFound = false;
  try {
    for (abi::IHostQueryTable *p = pFirstTable(); p; p = pNextTable()) {
      if (!bSameName(p->pszGetName(), pszName)) continue;
      bFound = true;
      bAliased = !bSameName(p->pszGetAlias(), p->pszGetName());
      if (!bAliased && ppDesc) *ppDesc = m_pQuery->pGetTableDesc(p);
      break;
    }
    if (!bFound && ppDesc && m_pQuery) *ppDesc = m_pQuery->pGetOtherTableDesc(pszName ? pszName : u"");
  } catch (...) {
    // The exception ends here, so the caller's table cursor is restored below on this path as
    // well.
    bAliased = false;
  }
  m_nTableCursor = nSaved;
  return bAliased;
}

void CQueryDesc::GetTableAlias(const char16_t *pszTable, CTString &sOut) const {
  // The host's own mapping comes first, then the alias of a listed table, and at last the name
  // itself. A mapped name lies in the module-wide buffer, so it must reach sOut before another
  // name is mapped.
  const char16_t *pszFound = pszMapName(pszTable);
  if (!pszFound) {
    pszFound = pszTable;
    try {
      for (int i = 0; i < m_tables.nGetCount(); ++i) {
        abi::IHostQueryTable *p = m_tables.pAt(i);
        // An empty alias is passed over, so the result does not become an empty name.
        const char16_t *pszAlias = p ? p->pszGetAlias() : nullptr;
        if (pszAlias && *pszAlias && bSameName(p->pszGetName(), pszTable)) {
          pszFound = pszAlias;
          break;
        }
      }
    } catch (...) {
      pszFound = pszTable;
    }
  }
  sOut.Set(pszFound);
}

// A sort item matches in one of two ways: its column's result name is the item's column name, or
// its base column is the item's label and its table, mapped by the host where possible, is the
// item's alias. The first match in sort order is returned.
abi::IHostQuerySortItem *CQueryDesc::pFindSortItem(CItemValueBase &item) {
  for (int i = 0; i < m_sortItems.nGetCount(); ++i) {
    abi::IHostQuerySortItem *pSort = m_sortItems.pAt(i);
    abi::IHostQueryColumn *pColumn = m_columns.pAt(pSort->nGetColumnIndex());
    if (pColumn == nullptr) continue;
    if (bSameName(pColumn->pszGetName(), item.pszGetColumnName())) return pSort;
    if (!bSameName(pColumn->pszGetColumnName(), item.pszGetLabel())) continue;
    const char16_t *pszTable = pColumn->pszGetTableName();
    // The mapped name is in the shared buffer and is used up by the comparison just below.
    if (const char16_t *pszMapped = pszMapName(pszTable)) pszTable = pszMapped;
    if (bSameName(pszTable, item.pszGetAlias())) return pSort;
  }
  return nullptr;
}

// For a computed column the item's own type does not decide; the expression is searched for a memo
// function. An item whose column is not in the query is no memo here.
bool CQueryDesc::bIsMemoItem(CItemValueBase &item) {
  abi::IHostQueryColumn *pColumn = pFindColumn(item.pszGetColumnName());
  if (pColumn == nullptr) return false;
  if (!pColumn->bIsComputed()) return item.bIsMemo();
  const NodePtr node = NodePtr::Adopt(pColumn->pGetExpression());
  return bExpressionCallsMemoFunction(node.get());
}

// Searches the tree depth first and stops at the first hit. A function outside the listed codes
// does not end the search: its arguments are still visited, so such a call around function 15
// answers true.
bool CQueryDesc::bExpressionCallsMemoFunction(abi::IHostExpressionNode *pNode) {
  if (pNode == nullptr) return false;
  const int32_t nCode = pNode->nGetCode();
  if (nCode == abi::kNodeFunction) {
    switch (pNode->nGetFunctionCode()) {
      case 15: case 16: case 29: case 30: case 40: return true;
      default: break;
    }
  }
  // Nothing below nodes of these two codes is searched, so a memo function under them does not
  // count.
  if (nCode == 48 || nCode == 49) return false;
  intptr_t nCursor = 0;
  while (abi::IHostExpressionNode *pChild = pNode->pNextChild(&nCursor)) {
    if (bExpressionCallsMemoFunction(pChild)) return true;
  }
  return false;
}

// Both ends of a range belong to it: 46 is in, 47 falls into the gap before 50 and is not.
bool CQueryDesc::bIsFunctionNodeCode(int32_t nCode) {
  static constexpr int32_t kaRanges[][2] = {
      {6, 8},     {27, 31},   {34, 39},   {42, 46},   {50, 57},   {59, 66},   {68, 72},
      {74, 95},   {97, 103},  {108, 108}, {136, 148}, {150, 150}, {151, 151}, {155, 162},
      {170, 170}, {172, 187}, {189, 199},
  };
  for (const auto &range : kaRanges) {
    if (nCode >= range[0] && nCode <= range[1]) return true;
  }
  return false;
}

// The statement text is examined once, as -1 means not asked yet, and Empty sets it back for the
// next text. cnx matters only to the call that fills the answer.
bool CQueryDesc::bHasRowLimit(const CCnx &cnx) {
  if (m_nRowLimit < 0) m_nRowLimit = bIsSelectWithLimit(cnx, pszGetSqlText()) ? 1 : 0;
  return m_nRowLimit != 0;
}



// Null means no mapped name: no name given, no query, a host failure or an empty answer. A result
// points into a buffer shared by all descriptions, so it holds only until the next call on any of
// them.
const char16_t *CQueryDesc::pszMapName(const char16_t *pszName) const {
  if (pszName == nullptr || *pszName == 0 || !m_pQuery) return nullptr;
  // The answer is read from the buffer and not from the call's result, so a host that writes
  // nothing must leave an empty string and not the previous name.
  gszMappedName[0] = 0;
  try {
    m_pQuery->nMapName(pszName, gszMappedName, kMappedNameCapacity);
  } catch (...) {
    gszMappedName[0] = 0;
    return nullptr;
  }
  // Guarantees a terminator even when the host has filled the whole buffer.
  gszMappedName[kMappedNameCapacity - 1] = 0;
  return gszMappedName[0] ? gszMappedName : nullptr;
}

const char16_t *CQueryDesc::pszGetFirstSortColumnName() const {
  return m_pFirstSortColumn ? m_pFirstSortColumn->pszGetName() : nullptr;
}

// The caller gets a reference of its own and must release it; null when there is no owner.
abi::IHostFacingFrame *CQueryDesc::pGetOwnerObject() const {
  if (m_pOwner) m_pOwner->AddRef();
  return m_pOwner;
}

// Null for a computed column, without a query or when the host fails. Any other result carries a
// reference that the caller releases, as AddColumnOrThrow and bColumnPasses do.
abi::IHostColumnDesc *CQueryDesc::pGetColumnDesc(abi::IHostQueryColumn *pColumn) const {
  if (pColumn == nullptr || !m_pQuery) return nullptr;
  try {
    if (pColumn->bIsComputed()) return nullptr;
    return m_pQuery->pGetColumnDesc(pColumn);
  } catch (...) {
    return nullptr;
  }
}

// Without a chosen column nothing passes. The chosen one passes without asking the host, and
// another column passes on its own description: with unique column A chosen, a second unique
// column B is accepted too.
bool CQueryDesc::bColumnPasses(abi::IHostQueryColumn *pChosen, abi::IHostQueryColumn *pColumn, bool bUnique) const {
  if (pChosen == nullptr) return false;
  if (pColumn == pChosen) return true;
  abi::IHostColumnDesc *pDesc = pGetColumnDesc(pColumn);
  if (pDesc == nullptr) return false;
  const bool bPasses = bUnique ? pDesc->bIsUniqueKey() != 0 : bIsServerValued(pDesc);
  pDesc->nRelease();
  return bPasses;
}

bool CQueryDesc::bIsIdentifyingColumn(abi::IHostQueryColumn *pColumn) const {
  return bColumnPasses(m_pIdentifyingColumn, pColumn, false);
}

bool CQueryDesc::bIsUniqueColumn(abi::IHostQueryColumn *pColumn) const {
  return bColumnPasses(m_pUniqueColumn, pColumn, true);
}

// ---------------------------------------------------------------------------
// The host query's other answers

namespace {

// fn() of the host query, or the answer for "none" without a query or when
// the host fails.
template <class R, class Fn>
R Ask(const HostQueryPtr &query, R none, Fn &&fn) {
  if (!query) return none;
  try {
    return fn(*query);
  } catch (...) {
    return none;
  }
}

}  // namespace

// Asks from the clause that stands last in a SELECT back to the first and takes the first end that
// exists. With WHERE ending at 40, GROUP BY at 60 and neither HAVING nor ORDER BY, the answers -1,
// -1, 60 give 60.
int32_t CQueryDesc::nGetClauseEnd() const {
  return Ask(m_pQuery, -1, [](abi::IHostQuery &q) {
    for (int32_t (abi::IHostQuery::*pEnd)() : {&abi::IHostQuery::nGetOrderByEnd, &abi::IHostQuery::nGetHavingEnd,
                                               &abi::IHostQuery::nGetGroupByEnd, &abi::IHostQuery::nGetWhereEnd}) {
      const int32_t n = (q.*pEnd)();
      if (n != -1) return n;
    }
    return -1;
  });
}

bool CQueryDesc::bGetClauseRange(int32_t nClauseKind, int32_t nIndex, int32_t &nStart, int32_t &nEnd) const {
  nStart = nEnd = -1;
  return Ask(m_pQuery, false, [&](abi::IHostQuery &q) {
    // The host writes into locals, so the caller's range stays -1, -1 on a false answer or a
    // failure, whatever was written before.
    int32_t nFrom = -1, nTo = -1;
    if (!q.bGetClauseRange(nClauseKind, nIndex, &nFrom, &nTo)) return false;
    nStart = nFrom;
    nEnd = nTo;
    return true;
  });
}

abi::IHostExpressionNode *CQueryDesc::pGetClauseNode(int32_t nClauseKind, int32_t nIndex) const {
  return Ask(m_pQuery, static_cast<abi::IHostExpressionNode *>(nullptr),
             [&](abi::IHostQuery &q) { return q.pGetClauseNode(nClauseKind, nIndex); });
}

int32_t CQueryDesc::nGetDeclaredParamCount() const {
  return Ask(m_pQuery, 0, [](abi::IHostQuery &q) { return q.nGetDeclaredParamCount(); });
}

bool CQueryDesc::bGetDeclaredParam(int32_t nIndex, const char16_t *&pszName, int32_t &nHostType,
                                   bool &bOutputOnly) const {
  // The outputs get their defaults before the host is asked, so they are usable even when the
  // answer is false; the name is never null.
  pszName = u"";
  nHostType = 0;
  bOutputOnly = false;
  return Ask(m_pQuery, false, [&](abi::IHostQuery &q) {
    const char16_t *psz = nullptr;
    int32_t nType = 0, bOutput = 0;
    if (!q.bGetDeclaredParam(nIndex, &psz, &nType, &bOutput)) return false;
    pszName = psz ? psz : u"";
    nHostType = nType;
    bOutputOnly = bOutput != 0;
    return true;
  });
}

// False covers three cases alike: no query, a host failure and a value the host did not take.
bool CQueryDesc::bStoreParamValue(const char16_t *pszName, const abi::TypedValueLayout &value) const {
  return Ask(m_pQuery, false, [&](abi::IHostQuery &q) { return q.bStoreParamValue(pszName, &value) != 0; });
}

const char16_t *CQueryDesc::pszGetSqlText() const {
  // A null text from the host becomes an empty string, so callers such as bHasRowLimit need no
  // null test.
  return Ask(m_pQuery, u"", [](abi::IHostQuery &q) -> const char16_t * {
    const char16_t *psz = q.pszGetSqlText();
    return psz ? psz : u"";
  });
}

bool CQueryDesc::bIsDeferred() const {
  return Ask(m_pQuery, false, [](abi::IHostQuery &q) { return q.bIsDeferred() != 0; });
}

bool CQueryDesc::bKeepsResultsApart() const {
  return Ask(m_pQuery, false, [](abi::IHostQuery &q) { return q.bKeepsResultsApart() != 0; });
}

// ---------------------------------------------------------------------------
// The record

void CQueryDesc::SetRecord(CRecord *pRecord) { m_pRecord.reset(pRecord); }

// The cast relies on the record's description being a CQueryDesc; without a record the answer is
// null.
CQueryDesc *CQueryDesc::pGetFileQueryDesc() const {
  return m_pRecord ? static_cast<CQueryDesc *>(m_pRecord->pGetQueryDesc()) : nullptr;
}

// ---------------------------------------------------------------------------
// Copies

void CQueryDesc::CopyOrThrow(void *pCloneMap, const CQueryDesc &source) {
  // The pair is recorded before anything is copied, so that when the record is cloned through the
  // same map, a reference back to the source can be resolved to this copy instead of starting
  // another.
  RecordClonePair(pCloneMap, &source, this);
  // Clears earlier contents and leaves the copy without an owner; the source's owner is not
  // carried over.
  Build(nullptr, nullptr, false);
  m_pQuery = source.m_pQuery;
  for (int i = 0; i < source.m_tables.nGetCount(); ++i) {
    if (!m_tables.bAppendAddRef(source.m_tables.pAt(i))) throw std::bad_alloc();
  }
  for (int i = 0; i < source.m_columns.nGetCount(); ++i) {
    if (!m_columns.bAppendAddRef(source.m_columns.pAt(i))) throw std::bad_alloc();
  }
  // The items are shared between source and copy by reference count, not duplicated.
  for (int i = 0; i < source.m_items.nGetCount(); ++i) {
    if (!m_items.bAppendAddRef(source.m_items.pAt(i))) throw std::bad_alloc();
  }
  for (int i = 0; i < source.m_sortItems.nGetCount(); ++i) {
    if (!m_sortItems.bAppendAddRef(source.m_sortItems.pAt(i))) throw std::bad_alloc();
  }
  m_nTableCursor = source.m_nTableCursor;
  m_nColumnCursor = source.m_nColumnCursor;
  m_nItemCursor = source.m_nItemCursor;
  m_nSortCursor = source.m_nSortCursor;
  m_nAssignmentCursor = source.m_nAssignmentCursor;
  m_nValueCursor = source.m_nValueCursor;
  // The copy holds the same host columns.
  m_pRowIdColumn = source.m_pRowIdColumn;
  m_pIdentifyingColumn = source.m_pIdentifyingColumn;
  m_pUniqueColumn = source.m_pUniqueColumn;
  m_pKeyColumn = source.m_pKeyColumn;
  m_pFirstSortColumn = source.m_pFirstSortColumn;
  m_nQueryKind = source.m_nQueryKind;
  m_bAggregate = source.m_bAggregate;
  m_nRowLimit = source.m_nRowLimit;
  m_pCondition = source.m_pCondition;
  m_pSecondObject = source.m_pSecondObject;
  m_nReserved = source.m_nReserved;
  // The record goes through the clone map, so one that is already copied in this operation is
  // taken from there and not cloned again.
  CRecord *pRecord = pTakeThroughMap(pCloneMap, source.m_pRecord.get(),
                                     [&](CRecord *p) { return p->pClone(pCloneMap); });
  SetRecord(pRecord);
}

bool CQueryDesc::bCopyFrom(void *pCloneMap, const CQueryDesc &source) {
  // A copy onto itself must stop here, since CopyOrThrow empties the target before it reads the
  // source.
  if (&source == this) return true;
  try {
    CopyOrThrow(pCloneMap, source);
  } catch (...) {
    // What was copied before the failure stays in this object until the next Build or its
    // destruction.
    return false;
  }
  return true;
}

CQueryDesc *CQueryDesc::pClone(void *pCloneMap) const {
  CQueryDesc *pCopy = new (std::nothrow) CQueryDesc();
  // The lambda is the filling step, and its false answer tells pFinishClone that the copy did not
  // succeed.
  return pFinishClone(pCopy, pCloneMap, this, [&] { return pCopy->bCopyFrom(pCloneMap, *this); });
}

}  // namespace rurir
