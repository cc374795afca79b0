// Host ABI of the host's parsed query: the query object, its parse (the
// structure), the tables, columns, sort items, items, expression nodes and
// entries it lists, the condition object, and the table of the module's copy
// of an item, which stands in for the host's. Shared by the module and the
// test host; declarations only. Operations are numbered from 1 in each table,
// as the host counts them; slots the module never calls are ReservedN.
//
// References: answers are borrowed unless a slot says "with a reference"; the
// caller that keeps an object takes its own reference. Host text positions
// are 0-based UTF-16 units of the query's SQL text (operation 7); -1 means
// none.
#pragma once
#include <cstdint>

#include "abi/DescriptionAbi.h"
#include "abi/Values.h"

namespace rurir::abi {

struct IHostQueryStructure;
struct IHostQueryTable;
struct IHostQueryColumn;
struct IHostQuerySortItem;
struct IHostQueryItem;
struct IHostExpressionNode;
struct IHostQueryEntry;

// The level check the module puts to the host query, condition and filter
// arguments it is given (the data-access opens and filters), once per driver:
// the module's number and the level it needs; the host writes its own level
// into *pnLevel and answers 1, or answers 0 when it cannot say. The slot is
// one none of the object's other operations uses: 41 of the query, 3 of the
// condition, 4 of the filter arguments.
enum : int32_t { kHostLevelModule = 74, kHostLevelRequired = 38 };
constexpr int kHostQueryLevelSlot = 41;
constexpr int kHostConditionLevelSlot = 3;
constexpr int kHostFilterArgsLevelSlot = 4;

// The condition object (host query operation 17) and the second object
// (operation 27): counted like the host's values 30, 50 and 65 (a 32-bit
// count right after the table, interlocked add, operation 2 releases). Their
// other operations are the host's.
struct IHostQueryCondition : IHostCountedObject {
  // 3: the level check (kHostConditionLevelSlot).
  virtual int32_t bQueryLevel(int32_t nModule, int32_t nRequired, uint32_t *pnLevel) = 0;

 protected:
  ~IHostQueryCondition() = default;
};
struct IHostQueryObject : IHostCountedObject {
 protected:
  ~IHostQueryObject() = default;
};

// Statement kinds of operation 26.
enum : int32_t {
  kHostQuerySelect = 1,
  kHostQuerySelect2 = 2,
  kHostQueryUpdate = 3,
  kHostQueryInsert = 4,
  kHostQueryDelete = 5,
};

// Clause kinds of operation 34; equal to the statement text's token kinds.
enum : int32_t {
  kClauseSelectList = 1,
  kClauseTable = 2,
  kClauseWhere = 3,
  kClauseGroupBy = 4,
  kClauseHaving = 5,
  kClauseOrderBy = 6,
  kClauseValues = 7,
  kClauseJoin = 8,
  kClauseTarget = 10,
};

// The parsed query. Counted: the count is the 32-bit word right after the
// table (kHostCountedObjectCountOffset), added by an interlocked increment;
// operation 2 releases.
struct IHostQuery : IHostCountedObject {
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual const char16_t *pszGetSqlText() = 0;  // 7: the query's SQL text, never null
  virtual void Reserved8() = 0;
  virtual void Reserved9() = 0;
  // 10, 14, 28, 30: ends of clauses (the position just behind the clause) or
  // -1; the rest of the text behind the last translated clause starts at the
  // first of 28, 14, 30, 10 that is not -1.
  virtual int32_t nGetWhereEnd() = 0;  // 10
  virtual void Reserved11() = 0;
  virtual IHostQueryStructure *pGetStructure() = 0;  // 12: null when not parsed
  virtual void Reserved13() = 0;
  virtual int32_t nGetHavingEnd() = 0;  // 14
  virtual void Reserved15() = 0;
  virtual void Reserved16() = 0;
  virtual IHostQueryCondition *pGetCondition() = 0;  // 17: or null
  virtual void Reserved18() = 0;
  virtual void Reserved19() = 0;
  virtual void Reserved20() = 0;
  virtual void Reserved21() = 0;
  // 22: with a reference (released through the frame's nRelease).
  virtual IHostColumnDesc *pGetColumnDesc(IHostQueryColumn *pColumn) = 0;
  // 23: the description of a table that is not in the query, with a reference; or null.
  virtual IHostTableDesc *pGetOtherTableDesc(const char16_t *pszName) = 0;
  // 24: the description of a table of the query, with a reference; or null.
  virtual IHostTableDesc *pGetTableDesc(IHostQueryTable *pTable) = 0;
  virtual void Reserved25() = 0;
  virtual int32_t nGetStatementKind() = 0;             // 26
  virtual IHostQueryObject *pGetSecondObject() = 0;    // 27: or null
  virtual int32_t nGetOrderByEnd() = 0;                // 28
  virtual void Reserved29() = 0;
  virtual int32_t nGetGroupByEnd() = 0;                // 30
  virtual void Reserved31() = 0;
  virtual void Reserved32() = 0;
  // 33: writes the name as the query maps it (a table's alias or a column's
  // name) into pOut, terminated, at most nCapacity units with the terminator;
  // an unknown name writes the empty text. Answers the units written without
  // the terminator.
  virtual int32_t nMapName(const char16_t *pszName, char16_t *pOut, int32_t nCapacity) = 0;
  // ---- 34 on: what the framework's other operations ask of the query ----
  // 34: the host-text range of the nIndex-th (0-based) clause of a kind;
  // 0 when the query has no such clause.
  virtual int32_t bGetClauseRange(int32_t nClauseKind, int32_t nIndex, int32_t *pnStart, int32_t *pnEnd) = 0;
  // 35, 36: the parameters the host declared for the query: name (without
  // prefix), host type, output only.
  virtual int32_t nGetDeclaredParamCount() = 0;
  virtual int32_t bGetDeclaredParam(int32_t nIndex, const char16_t **ppszName, int32_t *pnHostType,
                                    int32_t *pbOutputOnly) = 0;
  // 37: gives a value back to the declared parameter of that name (the host
  // compares names its own way); 0 when there is none.
  virtual int32_t bStoreParamValue(const char16_t *pszName, const TypedValueLayout *pValue) = 0;
  // 38: the open is deferred until the host asks for rows.
  virtual int32_t bIsDeferred() = 0;
  // 39: the query's results are kept apart from the data file's free query.
  virtual int32_t bKeepsResultsApart() = 0;
  // 40: the root expression node of the nIndex-th (0-based) clause of a kind
  // (WHERE, HAVING, a join condition), borrowed; null when none.
  virtual IHostExpressionNode *pGetClauseNode(int32_t nClauseKind, int32_t nIndex) = 0;
  // 41: the level check (kHostQueryLevelSlot).
  virtual int32_t bQueryLevel(int32_t nModule, int32_t nRequired, uint32_t *pnLevel) = 0;

 protected:
  ~IHostQuery() = default;
};
constexpr int kHostQuerySlots = 41;
constexpr int kHostQueryClauseNodeSlot = 40;
constexpr int kHostQueryMapNameSlot = 33;

// The parse. Cursors start at 0 and are advanced by each call; the answer is
// null at the end. Owned by the query.
struct IHostQueryStructure {
  virtual IHostQueryColumn *pNextColumn(intptr_t *pnCursor) = 0;  // 1
  virtual void Reserved2() = 0;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual int32_t nGetItemCount() = 0;  // 5
  virtual void Reserved6() = 0;
  virtual IHostQueryTable *pNextTable(intptr_t *pnCursor) = 0;        // 7
  virtual IHostQuerySortItem *pNextSortItem(intptr_t *pnCursor) = 0;  // 8
  virtual IHostQueryItem *pNextItem(intptr_t *pnCursor) = 0;          // 9
  virtual void Reserved10() = 0;
  virtual void Reserved11() = 0;
  virtual void Reserved12() = 0;
  virtual void Reserved13() = 0;
  virtual void Reserved14() = 0;
  virtual void Reserved15() = 0;
  virtual IHostQueryEntry *pNextAssignment(intptr_t *pnCursor) = 0;  // 16: UPDATE
  virtual IHostQueryEntry *pNextValue(intptr_t *pnCursor) = 0;       // 17: INSERT

 protected:
  ~IHostQueryStructure() = default;
};
constexpr int kHostQueryStructureSlots = 17;

// A table of the query: operation 1 adds a reference, 2 releases.
struct IHostQueryTable : IHostInterfaceObject {
  virtual const char16_t *pszGetAlias() = 0;  // 3: the second name; the name when none
  virtual const char16_t *pszGetName() = 0;   // 4

 protected:
  ~IHostQueryTable() = default;
};
constexpr int kHostQueryTableSlots = 4;

// Column facts a table description built from the query takes (operations
// 23 on): key flags are those of a column description (0: not a key).
// A select column: operation 1 adds a reference, 2 releases.
struct IHostQueryColumn : IHostInterfaceObject {
  virtual void Reserved3() = 0;
  virtual const char16_t *pszGetName() = 0;        // 4: as written in the query (alias or name)
  virtual const char16_t *pszGetColumnName() = 0;  // 5: the column's own name; empty for an expression
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  virtual void Reserved9() = 0;
  virtual void Reserved10() = 0;
  virtual void Reserved11() = 0;
  virtual int32_t bIsComputed() = 0;  // 12: an expression
  virtual void Reserved13() = 0;
  virtual void Reserved14() = 0;
  virtual void Reserved15() = 0;
  virtual void Reserved16() = 0;
  virtual void Reserved17() = 0;
  virtual void Reserved18() = 0;
  virtual void Reserved19() = 0;
  // 20: the expression node with a reference (released through its operation 2); or null.
  virtual IHostExpressionNode *pGetExpression() = 0;
  virtual void Reserved21() = 0;
  virtual const char16_t *pszGetTableName() = 0;  // 22: empty for an expression
  // ---- 23 on: the item facts ----
  virtual int32_t nGetItemType() = 0;         // 23: the host item type
  virtual int32_t nGetHostType() = 0;         // 24
  virtual int32_t nGetSize() = 0;             // 25
  virtual int32_t nGetItemKind() = 0;         // 26
  virtual int32_t nGetItemSubKind() = 0;      // 27: the kind code of the item's sub-object
  virtual int32_t nGetKeyFlags() = 0;         // 28: column-description key flags, 0 when not a key
  virtual int32_t bIsMemo() = 0;              // 29
  virtual const char16_t *pszGetExpressionText() = 0;  // 30: empty for a plain column

 protected:
  ~IHostQueryColumn() = default;
};
constexpr int kHostQueryColumnSlots = 30;

// An ORDER BY item: operation 1 adds a reference, 2 releases.
struct IHostQuerySortItem : IHostInterfaceObject {
  virtual void Reserved3() = 0;
  virtual int32_t nGetColumnIndex() = 0;  // 4: 0-based among the select columns

 protected:
  ~IHostQuerySortItem() = default;
};
constexpr int kHostQuerySortItemSlots = 4;

// A query item as the host lists it; the module's copy answers the same eight
// operations in the same order. Texts are never null.
struct IHostQueryItem {
  virtual const char16_t *pszGetText() = 0;   // 1
  virtual int32_t nGetKind() = 0;             // 2
  virtual const char16_t *pszGetName() = 0;   // 3
  virtual const char16_t *pszGetAlias() = 0;  // 4
  // 5: the item's positions in the host's query text.
  virtual void GetPositions(int32_t *pnStart, int32_t *pnEnd, int32_t *pnNameStart, int32_t *pnNameEnd) = 0;
  virtual const char16_t *pszGetTableName() = 0;   // 6
  virtual const char16_t *pszGetColumnName() = 0;  // 7
  virtual int32_t nGetFlags() = 0;                 // 8

 protected:
  ~IHostQueryItem() = default;
};
constexpr int kHostQueryItemSlots = 8;

// The module's copy of an item: the host's eight operations, then its deleting
// destructor. Its count is the 32-bit word right after the table, changed
// without interlocking (the copies live under the module lock).
struct IQueryItemCopy : IHostQueryItem {
  virtual void Destroy() = 0;  // 9

 protected:
  ~IQueryItemCopy() = default;
};
constexpr int kQueryItemCopySlots = 9;

// Node codes the framework reads. The translation's codes are characters:
// "/" column reference, "0" constant, ":" sub-query, "I" not supported.
enum : int32_t {
  kNodeColumn = u'/',
  kNodeConstant = u'0',
  kNodeSubQuery = u':',
  kNodeUnsupported = u'I',
  kNodeEqual = 9,
  kNodeNotEqual = 10,
  kNodeLess = 11,
  kNodeLessEqual = 12,
  kNodeGreater = 13,
  kNodeGreaterEqual = 14,
  kNodeLike = 32,
  kNodeFunction = 47,
  kNodeAggregateFirst = 27,
  kNodeAggregateLast = 31,
};

// An expression node: operation 1 adds a reference, 2 releases.
struct IHostExpressionNode : IHostInterfaceObject {
  virtual int32_t nGetCode() = 0;  // 3
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  virtual void Reserved9() = 0;
  virtual void Reserved10() = 0;
  virtual void Reserved11() = 0;
  virtual void Reserved12() = 0;
  virtual void Reserved13() = 0;
  virtual void Reserved14() = 0;
  virtual void Reserved15() = 0;
  virtual void Reserved16() = 0;
  virtual void Reserved17() = 0;
  virtual void Reserved18() = 0;
  virtual void Reserved19() = 0;
  virtual void Reserved20() = 0;
  virtual void Reserved21() = 0;
  virtual void Reserved22() = 0;
  virtual void Reserved23() = 0;
  virtual void Reserved24() = 0;
  virtual void Reserved25() = 0;
  virtual void Reserved26() = 0;
  virtual void Reserved27() = 0;
  virtual void Reserved28() = 0;
  virtual void Reserved29() = 0;
  virtual void Reserved30() = 0;
  virtual void Reserved31() = 0;
  virtual void Reserved32() = 0;
  virtual void Reserved33() = 0;
  virtual void Reserved34() = 0;
  virtual int32_t nGetFunctionCode() = 0;  // 35: of a function node (code 47)
  virtual void Reserved36() = 0;
  virtual void Reserved37() = 0;
  // 38: the next child node, borrowed; null at the end. The cursor starts at 0.
  virtual IHostExpressionNode *pNextChild(intptr_t *pnCursor) = 0;
  // ---- 39 on: what the translation reads ----
  // 39: the node's range in the host text ([start, end)); -1 when none.
  virtual void GetRange(int32_t *pnStart, int32_t *pnEnd) = 0;
  // 40, 41: of a column reference: the table as written (an alias where the
  // query declared one; empty when none written) and the column's name.
  virtual const char16_t *pszGetTableName() = 0;
  virtual const char16_t *pszGetColumnName() = 0;
  // 42: of a constant: its value, borrowed; null for a constant NULL.
  virtual const TypedValueLayout *pGetConstant() = 0;
  // 43: a column reference on the outer side of an outer join.
  virtual int32_t bIsOuterJoinSide() = 0;
  // 44: of a LIKE node: its escape character, 0 when none.
  virtual int32_t nGetEscapeChar() = 0;
  // 45: of a sub-query node: the sub-query, borrowed; null when none. The
  // node's range (39) is the sub-query's own text, inside its parentheses.
  virtual IHostQuery *pGetSubQuery() = 0;

 protected:
  ~IHostExpressionNode() = default;
};
constexpr int kHostExpressionNodeSlots = 45;

// An entry of an UPDATE's SET list (the assigned column and its expression) or
// of an INSERT's values (a column reference or a constant). Not counted: the
// structure owns it.
struct IHostQueryEntry {
  virtual IHostQueryColumn *pGetColumn() = 0;        // 1: or null
  virtual IHostExpressionNode *pGetExpression() = 0;  // 2: borrowed; or null

 protected:
  ~IHostQueryEntry() = default;
};

// ---- The read description and the filter arguments (the data file's queries) ----
// The host names no operations of these two objects; the slots below are our
// choice. Borrowed for the call; the data file keeps nothing of them.

// The read description handed to a query open: the query table to read (its
// alias) and the read's flags.
struct IHostReadDesc {
  virtual const char16_t *pszGetName() = 0;  // 1: the query table's alias, never null
  virtual uint32_t nGetFlags() = 0;          // 2

 protected:
  ~IHostReadDesc() = default;
};
constexpr int kHostReadDescSlots = 2;

// The arguments of a filter reset: the columns the filter may stand on (as
// the host writes them, possibly qualified "table.column"), and the item's
// name the data file copies back.
struct IHostFilterArgs {
  virtual int32_t nGetColumnCount() = 0;                   // 1
  virtual const char16_t *pszGetColumn(int32_t nIndex) = 0;  // 2: 0-based, never null
  // 3: takes a copy of the name of the item the filter stands on.
  virtual void SetName(const char16_t *pszName) = 0;
  // 4: the level check (kHostFilterArgsLevelSlot).
  virtual int32_t bQueryLevel(int32_t nModule, int32_t nRequired, uint32_t *pnLevel) = 0;

 protected:
  ~IHostFilterArgs() = default;
};
constexpr int kHostFilterArgsSlots = 4;

}  // namespace rurir::abi

namespace rurir::abi {
static_assert(sizeof(IHostQuery) == sizeof(void *), "a bare table: the count follows the table");
static_assert(sizeof(IQueryItemCopy) == sizeof(void *));
static_assert(sizeof(IHostExpressionNode) == sizeof(void *));
}  // namespace rurir::abi
