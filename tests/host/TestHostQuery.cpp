// The test host's parsed queries: a small model that tests fill by hand
// (no parser): the SQL text, tables, columns with their descriptions and item
// facts, sort items, items, SET and VALUES entries, expression nodes, clause
// ranges and ends, declared parameters, mapped names and the two kept
// objects. Shares only abi/ with the module.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/HostQueryAbi.h"
#include "tests/host/TestHostControls.h"
#include "tests/host/TestHostIntegers.h"
#include "tests/host/TestHostStrings.h"

namespace rurir::testhost {
namespace {

using namespace rurir::abi;

// Keeps a parsed query as lists that the exported functions at the end fill and the abi interfaces
// read back. A test creates a CQuery, adds parts to it and passes it to the module, which walks
// the lists through CStructure and asks CQuery for descriptions, ranges, names and parameters. The
// query owns its parts and gives them up in its destructor, while gnLiveQueryObjects counts what
// is still alive. CQuery counts calls by operation number and can throw in a chosen one. Apart
// from the atomics the model has no locking, so it should be filled before it is used.
std::atomic<long> gnLiveQueryObjects{0};
std::atomic<uint32_t> gnLevelAnswer{38};
std::atomic<int32_t> gbLevelAnswers{1};
std::atomic<long> gnLevelQueries{0};
std::atomic<int32_t> gnLastLevelModule{0};
std::atomic<int32_t> gnLastLevelRequired{0};

// Answers the level question for both the condition object and the query. The request is recorded
// before a possible refusal, so refused requests are counted too; a refusal leaves *pnLevel
// untouched.
int32_t bAnswerLevel(int32_t nModule, int32_t nRequired, uint32_t *pnLevel) {
  ++gnLevelQueries;
  gnLastLevelModule.store(nModule);
  gnLastLevelRequired.store(nRequired);
  if (!gbLevelAnswers.load()) return 0;
  if (pnLevel) *pnLevel = gnLevelAnswer.load();
  return 1;
}

// Lets callers pass null for a text they do not need; it is kept as an empty text.
std::u16string Text(const char16_t *psz) { return psz ? psz : u""; }

// Interface-counted parts (operation 1 adds, 2 releases): created at 1.
template <class T>
class TPart : public T {
 public:
  TPart() { ++gnLiveQueryObjects; }
  // A plain integer is changed here, so references to a part must be added and released on one
  // thread at a time.
  void AddRef() override { ++m_nRefCount; }
  void Release() override {
    if (--m_nRefCount == 0) delete this;
  }
  int nRefCount() const { return m_nRefCount; }

 protected:
  // Protected, so outside code ends a part through Release. Virtual, so deleting from this base
  // also runs the destructor of the real part, which gives up what it holds.
  virtual ~TPart() { --gnLiveQueryObjects; }
  int m_nRefCount = 1;
};

// Counted like host values 30, 50, 65: the word right after the table.
template <class T>
class TCountedObject : public T {
 public:
  TCountedObject() { ++gnLiveQueryObjects; }
  // Does not raise the count, and neither does any other method here: a new reference is added on
  // the counter word itself. This is why the word is accessed through atomic_ref.
  void Operation1() override {}
  void Release() override {
    // fetch_sub answers the count before the subtraction, so 1 means that the last reference has
    // just gone.
    if (std::atomic_ref<uint32_t>(m_nCount).fetch_sub(1) == 1) delete this;
  }
  uint32_t nCount() { return std::atomic_ref<uint32_t>(m_nCount).load(); }

 protected:
  virtual ~TCountedObject() { --gnLiveQueryObjects; }
  // Has to stay the first member, right after the table; members of derived classes come behind
  // it.
  uint32_t m_nCount = 1;
};

class CCondition final : public TCountedObject<IHostQueryCondition> {
 public:
  int32_t bQueryLevel(int32_t nModule, int32_t nRequired, uint32_t *pnLevel) override {
    return bAnswerLevel(nModule, nRequired, pnLevel);
  }
};
using CSecondObject = TCountedObject<IHostQueryObject>;

class CNode final : public TPart<IHostExpressionNode> {
 public:
  CNode(int32_t nCode, int32_t nFunction) : m_nCode(nCode), m_nFunction(nFunction) {}
  // Takes over the caller's reference without adding one. Each entry is released once in the
  // destructor, so a node may be adopted by one parent only, unless the caller adds a reference
  // for the second.
  void Adopt(CNode *pChild) { m_children.push_back(pChild); }

  int32_t nGetCode() override { return m_nCode; }
  void Reserved4() override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  void Reserved12() override {}
  void Reserved13() override {}
  void Reserved14() override {}
  void Reserved15() override {}
  void Reserved16() override {}
  void Reserved17() override {}
  void Reserved18() override {}
  void Reserved19() override {}
  void Reserved20() override {}
  void Reserved21() override {}
  void Reserved22() override {}
  void Reserved23() override {}
  void Reserved24() override {}
  void Reserved25() override {}
  void Reserved26() override {}
  void Reserved27() override {}
  void Reserved28() override {}
  void Reserved29() override {}
  void Reserved30() override {}
  void Reserved31() override {}
  void Reserved32() override {}
  void Reserved33() override {}
  void Reserved34() override {}
  int32_t nGetFunctionCode() override { return m_nFunction; }
  void Reserved36() override {}
  void Reserved37() override {}
  IHostExpressionNode *pNextChild(intptr_t *pnCursor) override {
    // The cursor is the index of the next child and starts at 0. With two children, cursors 0 and
    // 1 give a child and move on; 2 gives null and stays. The child comes without a new reference.
    if (pnCursor == nullptr || *pnCursor < 0 || *pnCursor >= static_cast<intptr_t>(m_children.size())) {
      return nullptr;
    }
    return m_children[(*pnCursor)++];
  }
  void GetRange(int32_t *pnStart, int32_t *pnEnd) override {
    // Either output may be null. Both positions are -1 until a test sets them.
    if (pnStart) *pnStart = m_nStart;
    if (pnEnd) *pnEnd = m_nEnd;
  }
  const char16_t *pszGetTableName() override { return m_sTable.c_str(); }
  const char16_t *pszGetColumnName() override { return m_sColumn.c_str(); }
  const TypedValueLayout *pGetConstant() override { return m_pConstant; }
  int32_t bIsOuterJoinSide() override { return m_bOuter; }
  int32_t nGetEscapeChar() override { return m_nEscape; }
  IHostQuery *pGetSubQuery() override { return m_pSubQuery; }

  int32_t m_nStart = -1;
  int32_t m_nEnd = -1;
  std::u16string m_sTable;
  std::u16string m_sColumn;
  // Neither copied nor freed here, so it must live as long as the node can be asked for it.
  const TypedValueLayout *m_pConstant = nullptr;  // the test's
  int32_t m_bOuter = 0;
  int32_t m_nEscape = 0;
  // Kept without a reference: the test must hold the sub-query while the node is in use and
  // release it itself.
  IHostQuery *m_pSubQuery = nullptr;  // the test's

 private:
  ~CNode() override {
    // Releases the children from last to first. A child that someone else still holds loses just
    // this reference.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) (*it)->Release();
  }
  int32_t m_nCode;
  int32_t m_nFunction;
  std::vector<CNode *> m_children;
};

class CTable final : public TPart<IHostQueryTable> {
 public:
  // Without an alias the table answers its name as the alias, while an empty alias stays empty.
  // m_sAlias is built from m_sName, so m_sName must stay declared before it.
  CTable(const char16_t *pszName, const char16_t *pszAlias, IHostTableDesc *pDesc)
      : m_sName(Text(pszName)), m_sAlias(pszAlias ? pszAlias : m_sName), m_pDesc(pDesc) {
    // The table holds its own reference to the description, and the caller keeps the one it came
    // with.
    if (m_pDesc) m_pDesc->AddRef();
  }
  const char16_t *pszGetAlias() override { return m_sAlias.c_str(); }
  const char16_t *pszGetName() override { return m_sName.c_str(); }
  // Adds no reference; pDescOf does that for callers outside.
  IHostTableDesc *pDesc() const { return m_pDesc; }

 private:
  ~CTable() override {
    if (m_pDesc) m_pDesc->nRelease();
  }
  std::u16string m_sName;
  std::u16string m_sAlias;
  IHostTableDesc *m_pDesc;
};

class CColumn final : public TPart<IHostQueryColumn> {
 public:
  // Copies the table's name instead of keeping the table, so the column does not depend on the
  // table's lifetime. Without a table the name is empty; without a column name the item name
  // stands in for it.
  CColumn(CTable *pTable, const char16_t *pszName, const char16_t *pszColumnName, IHostColumnDesc *pDesc)
      : m_sName(Text(pszName)),
        m_sColumnName(pszColumnName ? pszColumnName : m_sName),
        m_sTableName(pTable ? pTable->pszGetName() : u""),
        m_pDesc(pDesc) {
    if (m_pDesc) m_pDesc->AddRef();
  }
  // A computed column adopts the caller's reference to its node.
  CColumn(const char16_t *pszName, const char16_t *pszExpression, CNode *pNode)
      : m_sName(Text(pszName)), m_sExpression(Text(pszExpression)), m_pNode(pNode), m_bComputed(true) {}

  void SetFacts(int32_t nItemType, int32_t nHostType, int32_t nSize, int32_t nKind, int32_t nSubKind,
                int32_t nKeyFlags, int32_t bMemo) {
    // The positions are fixed by the getters below, from nGetItemType at 0 to bIsMemo at 6. A
    // column without facts answers 0 to all of them.
    m_anFacts[0] = nItemType;
    m_anFacts[1] = nHostType;
    m_anFacts[2] = nSize;
    m_anFacts[3] = nKind;
    m_anFacts[4] = nSubKind;
    m_anFacts[5] = nKeyFlags;
    m_anFacts[6] = bMemo;
  }
  IHostColumnDesc *pDesc() const { return m_pDesc; }

  void Reserved3() override {}
  const char16_t *pszGetName() override { return m_sName.c_str(); }
  const char16_t *pszGetColumnName() override { return m_sColumnName.c_str(); }
  void Reserved6() override {}
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  int32_t bIsComputed() override { return m_bComputed ? 1 : 0; }
  void Reserved13() override {}
  void Reserved14() override {}
  void Reserved15() override {}
  void Reserved16() override {}
  void Reserved17() override {}
  void Reserved18() override {}
  void Reserved19() override {}
  // Adds a reference that the caller must release, unlike pGetExpression of an entry and
  // pGetClauseNode of the query. A plain column answers null.
  IHostExpressionNode *pGetExpression() override {
    if (m_pNode) m_pNode->AddRef();
    return m_pNode;
  }
  void Reserved21() override {}
  const char16_t *pszGetTableName() override { return m_sTableName.c_str(); }
  int32_t nGetItemType() override { return m_anFacts[0]; }
  int32_t nGetHostType() override { return m_anFacts[1]; }
  int32_t nGetSize() override { return m_anFacts[2]; }
  int32_t nGetItemKind() override { return m_anFacts[3]; }
  int32_t nGetItemSubKind() override { return m_anFacts[4]; }
  int32_t nGetKeyFlags() override { return m_anFacts[5]; }
  int32_t bIsMemo() override { return m_anFacts[6]; }
  const char16_t *pszGetExpressionText() override { return m_sExpression.c_str(); }

 private:
  // Gives up the reference taken on the description and the one adopted with the node; a column
  // made by either constructor has at most one of the two.
  ~CColumn() override {
    if (m_pDesc) m_pDesc->nRelease();
    if (m_pNode) m_pNode->Release();
  }
  std::u16string m_sName;
  std::u16string m_sColumnName;
  std::u16string m_sTableName;
  std::u16string m_sExpression;
  IHostColumnDesc *m_pDesc = nullptr;
  CNode *m_pNode = nullptr;
  // Kept apart from m_pNode because a computed column may have been added without a node.
  bool m_bComputed = false;
  int32_t m_anFacts[7] = {0, 0, 0, 0, 0, 0, 0};
};

class CSortItem final : public TPart<IHostQuerySortItem> {
 public:
  // The index is answered as given and is not checked against the query's columns.
  explicit CSortItem(int32_t nIndex) : m_nIndex(nIndex) {}
  void Reserved3() override {}
  int32_t nGetColumnIndex() override { return m_nIndex; }

 private:
  int32_t m_nIndex;
};

// Has no reference count: the query deletes it directly, so a pointer to an item is good only
// while the query lives.
class CItem final : public IHostQueryItem {
 public:
  CItem(const char16_t *pszText, int32_t nKind, const char16_t *pszName, const char16_t *pszAlias,
        const int32_t *panPositions, const char16_t *pszTable, const char16_t *pszColumn, int32_t nFlags)
      : m_sText(Text(pszText)), m_nKind(nKind), m_sName(Text(pszName)), m_sAlias(Text(pszAlias)),
        m_sTable(Text(pszTable)), m_sColumn(Text(pszColumn)), m_nFlags(nFlags) {
    // Reads exactly four positions, in the order start, end, name start, name end. Null leaves all
    // of them at -1.
    if (panPositions) std::memcpy(m_anPositions, panPositions, sizeof m_anPositions);
    ++gnLiveQueryObjects;
  }
  ~CItem() { --gnLiveQueryObjects; }
  const char16_t *pszGetText() override { return m_sText.c_str(); }
  int32_t nGetKind() override { return m_nKind; }
  const char16_t *pszGetName() override { return m_sName.c_str(); }
  const char16_t *pszGetAlias() override { return m_sAlias.c_str(); }
  // All four outputs must be given, unlike in GetRange of a node.
  void GetPositions(int32_t *pnStart, int32_t *pnEnd, int32_t *pnNameStart, int32_t *pnNameEnd) override {
    *pnStart = m_anPositions[0];
    *pnEnd = m_anPositions[1];
    *pnNameStart = m_anPositions[2];
    *pnNameEnd = m_anPositions[3];
  }
  const char16_t *pszGetTableName() override { return m_sTable.c_str(); }
  const char16_t *pszGetColumnName() override { return m_sColumn.c_str(); }
  int32_t nGetFlags() override { return m_nFlags; }

 private:
  std::u16string m_sText;
  int32_t m_nKind;
  std::u16string m_sName;
  std::u16string m_sAlias;
  int32_t m_anPositions[4] = {-1, -1, -1, -1};
  std::u16string m_sTable;
  std::u16string m_sColumn;
  int32_t m_nFlags;
};

// One column with its expression, used for both SET and VALUES lists. Like an item it is not
// counted and is deleted by the query.
class CEntry final : public IHostQueryEntry {
 public:
  CEntry(CColumn *pColumn, CNode *pNode) : m_pColumn(pColumn), m_pNode(pNode) { ++gnLiveQueryObjects; }
  ~CEntry() {
    // Just the node is released; the column belongs to the query's own list.
    if (m_pNode) m_pNode->Release();
    --gnLiveQueryObjects;
  }
  IHostQueryColumn *pGetColumn() override { return m_pColumn; }
  // No reference is added; the node stays the entry's.
  IHostExpressionNode *pGetExpression() override { return m_pNode; }

 private:
  CColumn *m_pColumn;  // one of the query's
  CNode *m_pNode;      // adopted
};

struct CDeclaredParam {
  std::u16string sName;
  int32_t nHostType;
  int32_t bOutputOnly;
  // -1 means that nothing was stored yet, which differs from 0, recorded when the module stored a
  // null value pointer.
  int32_t nStoredType = -1;
  // An integer value stored (host types 2 to 9), for the host program.
  bool bStoredInteger = false;
  // Widened to 64 signed bits, so an unsigned 8-byte value above the signed maximum comes out
  // negative: all bits set reads as -1.
  int64_t nStoredInteger = 0;
};

// The integer in a value's storage, by its host type; false for any other
// type and for NULL.
bool bIntegerOf(const TypedValueLayout &value, uint16_t nTypeWord, int64_t &nOut) {
  // Checked before the type, because bWithHostInteger ignores the flags and would read the storage
  // of a NULL as a number.
  if (nTypeWord & kValueNullFlag) return false;
  const unsigned char *p = value.abObject + kValueStorageOffset;
  // The callback receives a zero of the matching type, and its size decides how many bytes are
  // copied. The single byte FF gives 255 for type 2 and -1 for type 6. For other types the
  // callback is not run, and nOut keeps its value.
  return bWithHostInteger(nTypeWord, [&](auto n) {
    std::memcpy(&n, p, sizeof n);
    nOut = static_cast<int64_t>(n);
    return true;
  });
}

// Declared ahead because CStructure refers to the query while the query contains a CStructure. The
// methods that reach into the lists are therefore defined after both classes.
class CQuery;

// A view without data of its own: each call reads the query's lists as they are at that moment. It
// is a member of the query, so its address must not be used after the query has gone.
class CStructure final : public IHostQueryStructure {
 public:
  explicit CStructure(CQuery &query) : m_query(query) {}
  IHostQueryColumn *pNextColumn(intptr_t *pnCursor) override;
  void Reserved2() override {}
  void Reserved3() override {}
  void Reserved4() override {}
  int32_t nGetItemCount() override;
  void Reserved6() override {}
  IHostQueryTable *pNextTable(intptr_t *pnCursor) override;
  IHostQuerySortItem *pNextSortItem(intptr_t *pnCursor) override;
  IHostQueryItem *pNextItem(intptr_t *pnCursor) override;
  void Reserved10() override {}
  void Reserved11() override {}
  void Reserved12() override {}
  void Reserved13() override {}
  void Reserved14() override {}
  void Reserved15() override {}
  IHostQueryEntry *pNextAssignment(intptr_t *pnCursor) override;
  IHostQueryEntry *pNextValue(intptr_t *pnCursor) override;

 private:
  CQuery &m_query;
};

// One cursor rule for all lists of the structure: start at 0, take the part at the cursor, move on
// by one, and get null at the end. A null or negative cursor also gives null. Adding parts between
// two calls is possible, as the cursor is an index and not an iterator.
template <class T>
T *pNextOf(const std::vector<T *> &list, intptr_t *pnCursor) {
  if (pnCursor == nullptr || *pnCursor < 0 || *pnCursor >= static_cast<intptr_t>(list.size())) return nullptr;
  return list[(*pnCursor)++];
}

class CQuery final : public TCountedObject<IHostQuery> {
 public:
  // Handing out *this here is fine because the structure's constructor stores just the reference
  // and does not read the query.
  CQuery(const char16_t *pszText, int32_t nKind) : m_sText(Text(pszText)), m_nKind(nKind), m_structure(*this) {}

  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  void Reserved6() override {}
  const char16_t *pszGetSqlText() override {
    // The number is the operation's place in the interface, the same one a test passes to
    // TestHostQueryThrowIn and TestHostQueryCalls. Counting first lets a planned failure throw
    // before anything is answered.
    Count(7);
    return m_sText.c_str();
  }
  void Reserved8() override {}
  void Reserved9() override {}
  // The comma runs Count before the end is read, so these one-line getters are counted and can
  // throw like the longer ones.
  int32_t nGetWhereEnd() override { return Count(10), m_anEnds[0]; }
  void Reserved11() override {}
  // An unparsed query answers null here, even if parts were added. This getter, the statement kind
  // and the two kept objects are not counted, so a throw set for them has no effect.
  IHostQueryStructure *pGetStructure() override { return m_bParsed ? &m_structure : nullptr; }
  void Reserved13() override {}
  int32_t nGetHavingEnd() override { return Count(14), m_anEnds[1]; }
  void Reserved15() override {}
  void Reserved16() override {}
  // The query keeps its reference; a caller that holds on to the object needs one of its own.
  IHostQueryCondition *pGetCondition() override { return m_pCondition; }
  void Reserved18() override {}
  void Reserved19() override {}
  void Reserved20() override {}
  void Reserved21() override {}
  IHostColumnDesc *pGetColumnDesc(IHostQueryColumn *pColumn) override {
    Count(22);
    return pDescOf<IHostQueryColumn>(m_columns, pColumn);
  }
  IHostTableDesc *pGetOtherTableDesc(const char16_t *pszName) override {
    Count(23);
    // The first table with the same name wins. The description is answered with an added reference
    // that the caller must release.
    for (auto &[sName, pDesc] : m_otherTables) {
      if (bSameName(sName, pszName)) {
        pDesc->AddRef();
        return pDesc;
      }
    }
    return nullptr;
  }
  IHostTableDesc *pGetTableDesc(IHostQueryTable *pTable) override {
    Count(24);
    return pDescOf<IHostQueryTable>(m_tables, pTable);
  }
  void Reserved25() override {}
  int32_t nGetStatementKind() override { return m_nKind; }
  IHostQueryObject *pGetSecondObject() override { return m_pSecond; }
  int32_t nGetOrderByEnd() override { return Count(28), m_anEnds[2]; }
  void Reserved29() override {}
  int32_t nGetGroupByEnd() override { return Count(30), m_anEnds[3]; }
  void Reserved31() override {}
  void Reserved32() override {}
  int32_t nMapName(const char16_t *pszName, char16_t *pOut, int32_t nCapacity) override {
    Count(33);
    // There must be room for at least the terminator. This also keeps nCapacity - 1 below from
    // going negative and becoming a huge size.
    if (pOut == nullptr || nCapacity <= 0) return 0;
    std::u16string sMapped;
    // The first mapping that fits is used. A name without one leaves sMapped empty, so the caller
    // gets an empty text and length 0.
    for (auto &[sName, sTo] : m_mappedNames) {
      if (bSameName(sName, pszName)) {
        sMapped = sTo;
        break;
      }
    }
    // The capacity is in characters and includes the terminator. A mapped name of 9 characters
    // with capacity 5 is cut to 4, and 4 is the answer.
    const size_t n = std::min(sMapped.size(), static_cast<size_t>(nCapacity - 1));
    std::memcpy(pOut, sMapped.data(), n * sizeof(char16_t));
    pOut[n] = 0;
    return static_cast<int32_t>(n);
  }
  int32_t bGetClauseRange(int32_t nKind, int32_t nIndex, int32_t *pnStart, int32_t *pnEnd) override {
    Count(34);
    for (const auto &clause : m_clauses) {
      // nIndex counts down on clauses of the wanted kind alone, since the second test runs only
      // when the kinds match. With kinds 1, 2, 1 and a request for kind 1, index 1, the first
      // clause lowers the index to 0, the second is passed over and the third is the answer.
      if (clause[0] != nKind || nIndex-- != 0) continue;
      if (pnStart) *pnStart = clause[1];
      if (pnEnd) *pnEnd = clause[2];
      return 1;
    }
    return 0;
  }
  int32_t nGetDeclaredParamCount() override { return Count(35), static_cast<int32_t>(m_params.size()); }
  int32_t bGetDeclaredParam(int32_t nIndex, const char16_t **ppszName, int32_t *pnHostType,
                            int32_t *pbOutputOnly) override {
    Count(36);
    if (nIndex < 0 || nIndex >= static_cast<int32_t>(m_params.size())) return 0;
    const CDeclaredParam &param = m_params[nIndex];
    // The name is the parameter's own text, not a copy. Declaring another parameter may move the
    // list, so the pointer should not be kept across that.
    if (ppszName) *ppszName = param.sName.c_str();
    if (pnHostType) *pnHostType = param.nHostType;
    if (pbOutputOnly) *pbOutputOnly = param.bOutputOnly;
    return 1;
  }
  // Keeps the type word and, for host types 2 to 9, the integer; the value itself is not held. An
  // undeclared name answers 0 and nothing is recorded.
  int32_t bStoreParamValue(const char16_t *pszName, const TypedValueLayout *pValue) override {
    Count(37);
    for (CDeclaredParam &param : m_params) {
      if (!bSameName(param.sName, pszName)) continue;
      uint16_t nType = 0;
      // The word is copied out of the raw object bytes, flags included, so the type recorded for a
      // NULL still carries its null flag.
      if (pValue) std::memcpy(&nType, pValue->abObject + kValueTypeWordOffset, sizeof nType);
      param.nStoredType = nType;
      // Set again on each store, so an integer from an earlier store is no longer reported after a
      // text, a NULL or a null pointer.
      param.bStoredInteger = pValue && bIntegerOf(*pValue, nType, param.nStoredInteger);
      return 1;
    }
    return 0;
  }
  int32_t bIsDeferred() override { return Count(38), m_bDeferred; }
  int32_t bKeepsResultsApart() override { return Count(39), m_bApart; }
  IHostExpressionNode *pGetClauseNode(int32_t nKind, int32_t nIndex) override {
    Count(40);
    // The first node set for the pair of kind and index is answered, without a new reference.
    for (const auto &[key, pNode] : m_clauseNodes)
      if (key.first == nKind && key.second == nIndex) return pNode;
    return nullptr;
  }
  int32_t bQueryLevel(int32_t nModule, int32_t nRequired, uint32_t *pnLevel) override {
    // Counted for this query here and for all level requests together in bAnswerLevel.
    Count(41);
    return bAnswerLevel(nModule, nRequired, pnLevel);
  }

  // ---- The model ----
  // The description of one of the parts, with a reference; null when none.
  template <class Abi, class Part>
  static auto pDescOf(const std::vector<Part *> &parts, Abi *pPart) -> decltype(parts[0]->pDesc()) {
    // The part is compared as an interface pointer, the form in which callers received it. A
    // pointer that is not in this query's list, or a part without a description, gives null.
    for (Part *p : parts) {
      if (static_cast<Abi *>(p) != pPart || p->pDesc() == nullptr) continue;
      // The caller gets a reference of its own and must release it.
      p->pDesc()->AddRef();
      return p->pDesc();
    }
    return nullptr;
  }
  void Count(int nOperation) {
    // Counted before the throw, so a failed call shows in TestHostQueryCalls as well. The throw
    // repeats on each call of that operation until the test changes the number.
    ++m_calls[nOperation];
    if (nOperation == m_nThrowIn) throw std::runtime_error("host query operation failed");
  }
  std::u16string m_sText;
  int32_t m_nKind;
  bool m_bParsed = true;
  CStructure m_structure;
  std::vector<CTable *> m_tables;
  std::vector<CColumn *> m_columns;
  std::vector<CSortItem *> m_sortItems;
  std::vector<CItem *> m_items;
  std::vector<CEntry *> m_assignments;
  std::vector<CEntry *> m_values;
  // In the order WHERE, HAVING, ORDER BY, GROUP BY, as TestHostQuerySetClauseEnds fills it; this
  // is not the order of the clauses in a statement. -1 stands until it is set.
  int32_t m_anEnds[4] = {-1, -1, -1, -1};
  // Each entry is kind, start and end. Clauses of one kind are numbered by the order in which they
  // were added.
  std::vector<std::array<int32_t, 3>> m_clauses;
  std::vector<CDeclaredParam> m_params;
  std::vector<std::pair<std::u16string, std::u16string>> m_mappedNames;
  std::vector<std::pair<std::u16string, IHostTableDesc *>> m_otherTables;
  CCondition *m_pCondition = nullptr;
  // Like m_pCondition, a reference taken over from the test and released with the query.
  CSecondObject *m_pSecond = nullptr;
  int32_t m_bDeferred = 0;
  int32_t m_bApart = 0;
  // 0 throws nowhere, because operation numbers start at 1.
  int m_nThrowIn = 0;
  std::map<int, long> m_calls;
  std::vector<std::pair<std::pair<int32_t, int32_t>, CNode *>> m_clauseNodes;

 private:
  ~CQuery() override {
    // Entries go before the columns they point to, and each list gives up just the query's own
    // reference. A counted part that the module still holds therefore outlives the query and stays
    // in the live count, which is how a missing release shows.
    for (auto &entry : m_clauseNodes) entry.second->Release();
    for (CEntry *p : m_values) delete p;
    for (CEntry *p : m_assignments) delete p;
    for (CItem *p : m_items) delete p;
    for (CSortItem *p : m_sortItems) p->Release();
    for (CColumn *p : m_columns) p->Release();
    for (CTable *p : m_tables) p->Release();
    for (auto &other : m_otherTables) other.second->nRelease();
    if (m_pCondition) m_pCondition->Release();
    if (m_pSecond) m_pSecond->Release();
  }
};

// The structure's methods stand here because they need the complete CQuery. They answer borrowed
// parts: the query keeps the references.
IHostQueryColumn *CStructure::pNextColumn(intptr_t *pnCursor) { return pNextOf(m_query.m_columns, pnCursor); }
int32_t CStructure::nGetItemCount() { return static_cast<int32_t>(m_query.m_items.size()); }
IHostQueryTable *CStructure::pNextTable(intptr_t *pnCursor) { return pNextOf(m_query.m_tables, pnCursor); }
IHostQuerySortItem *CStructure::pNextSortItem(intptr_t *pnCursor) { return pNextOf(m_query.m_sortItems, pnCursor); }
IHostQueryItem *CStructure::pNextItem(intptr_t *pnCursor) { return pNextOf(m_query.m_items, pnCursor); }
IHostQueryEntry *CStructure::pNextAssignment(intptr_t *pnCursor) { return pNextOf(m_query.m_assignments, pnCursor); }
IHostQueryEntry *CStructure::pNextValue(intptr_t *pnCursor) { return pNextOf(m_query.m_values, pnCursor); }

// Like the two casts after it, goes back through the interface that the untyped pointer was made
// from. A pointer to another kind of object would not be noticed, so each control must get the
// kind it was written for.
CQuery *Q(void *p) { return static_cast<CQuery *>(static_cast<IHostQuery *>(p)); }
CNode *N(void *p) { return static_cast<CNode *>(static_cast<IHostExpressionNode *>(p)); }
CColumn *C(void *p) { return static_cast<CColumn *>(static_cast<IHostQueryColumn *>(p)); }

}  // namespace
}  // namespace rurir::testhost

using namespace rurir::testhost;
using rurir::abi::IHostColumnDesc;
using rurir::abi::IHostExpressionNode;
using rurir::abi::IHostQuery;
using rurir::abi::IHostQueryColumn;
using rurir::abi::IHostQueryCondition;
using rurir::abi::IHostQueryEntry;
using rurir::abi::IHostQueryItem;
using rurir::abi::IHostQueryObject;
using rurir::abi::IHostQuerySortItem;
using rurir::abi::IHostQueryTable;
using rurir::abi::IHostTableDesc;

void *TestHostNewQuery(const char16_t *pszSqlText, int32_t nKind) {
  // The new query has a count of 1, which belongs to the test; the query and its parts go when
  // that last reference is released.
  return static_cast<IHostQuery *>(new CQuery(pszSqlText, nKind));
}
long TestHostQueryRefCount(void *pQuery) { return static_cast<long>(Q(pQuery)->nCount()); }
void TestHostQuerySetUnparsed(void *pQuery) { Q(pQuery)->m_bParsed = false; }
void *TestHostQueryAddTable(void *pQuery, const char16_t *pszName, const char16_t *pszAlias, void *pDesc) {
  auto *pTable = new CTable(pszName, pszAlias, static_cast<IHostTableDesc *>(pDesc));
  // The query now owns the table's first reference. The pointer answered below is for further
  // calls and must not be released by the test unless it added a reference.
  Q(pQuery)->m_tables.push_back(pTable);
  return static_cast<IHostQueryTable *>(pTable);
}
void *TestHostQueryAddColumn(void *pQuery, void *pTable, const char16_t *pszName, const char16_t *pszColumnName,
                             void *pDesc) {
  // A column may stand without a table. The table given is read just for its name and need not be
  // in this query.
  auto *pOwner = pTable ? static_cast<CTable *>(static_cast<IHostQueryTable *>(pTable)) : nullptr;
  auto *pColumn = new CColumn(pOwner, pszName, pszColumnName, static_cast<IHostColumnDesc *>(pDesc));
  Q(pQuery)->m_columns.push_back(pColumn);
  return static_cast<IHostQueryColumn *>(pColumn);
}
void *TestHostQueryAddComputed(void *pQuery, const char16_t *pszName, const char16_t *pszExpression, void *pNode) {
  // The column takes over the test's reference to the node, so the test must not release it
  // afterwards.
  auto *pColumn = new CColumn(pszName, pszExpression, pNode ? N(pNode) : nullptr);
  Q(pQuery)->m_columns.push_back(pColumn);
  return static_cast<IHostQueryColumn *>(pColumn);
}
void TestHostColumnSetFacts(void *pColumn, int32_t nItemType, int32_t nHostType, int32_t nSize, int32_t nKind,
                            int32_t nSubKind, int32_t nKeyFlags, int32_t bMemo) {
  C(pColumn)->SetFacts(nItemType, nHostType, nSize, nKind, nSubKind, nKeyFlags, bMemo);
}
void *TestHostNewNode(int32_t nCode, int32_t nFunctionCode) {
  return static_cast<IHostExpressionNode *>(new CNode(nCode, nFunctionCode));
}
// Children are answered in the order in which they are added, and the parent takes over each
// reference.
void TestHostNodeAddChild(void *pNode, void *pChild) { N(pNode)->Adopt(N(pChild)); }
void TestHostNodeSetRange(void *pNode, int32_t nStart, int32_t nEnd) {
  N(pNode)->m_nStart = nStart;
  N(pNode)->m_nEnd = nEnd;
}
void TestHostNodeSetColumn(void *pNode, const char16_t *pszTable, const char16_t *pszColumn) {
  N(pNode)->m_sTable = Text(pszTable);
  N(pNode)->m_sColumn = Text(pszColumn);
}
void TestHostNodeSetConstant(void *pNode, const void *pValue) {
  N(pNode)->m_pConstant = static_cast<const TypedValueLayout *>(pValue);
}
void TestHostNodeSetMarks(void *pNode, int32_t bOuterJoinSide, int32_t nEscape) {
  N(pNode)->m_bOuter = bOuterJoinSide;
  N(pNode)->m_nEscape = nEscape;
}
void TestHostNodeSetSubQuery(void *pNode, void *pQuery) { N(pNode)->m_pSubQuery = static_cast<IHostQuery *>(pQuery); }
void TestHostQuerySetClauseNode(void *pQuery, int32_t nKind, int32_t nIndex, void *pNode) {
  // Takes over the node's reference. Setting the same kind and index again does not replace the
  // earlier node: pGetClauseNode goes on answering the first.
  Q(pQuery)->m_clauseNodes.push_back({{nKind, nIndex}, N(pNode)});
}
void *TestHostQueryAddSortItem(void *pQuery, int32_t nColumnIndex) {
  auto *pSort = new CSortItem(nColumnIndex);
  Q(pQuery)->m_sortItems.push_back(pSort);
  return static_cast<IHostQuerySortItem *>(pSort);
}
void *TestHostQueryAddItem(void *pQuery, const char16_t *pszText, int32_t nKind, const char16_t *pszName,
                           const char16_t *pszAlias, const int32_t *panPositions, const char16_t *pszTable,
                           const char16_t *pszColumn, int32_t nFlags) {
  auto *pItem = new CItem(pszText, nKind, pszName, pszAlias, panPositions, pszTable, pszColumn, nFlags);
  Q(pQuery)->m_items.push_back(pItem);
  return static_cast<IHostQueryItem *>(pItem);
}
void *TestHostQueryAddEntry(void *pQuery, int32_t bValue, void *pColumn, void *pNode) {
  // The node's reference passes to the entry, while the column is just pointed to and should be
  // one that was added to this query. A non-zero bValue puts the entry in the VALUES list, zero in
  // the SET list.
  auto *pEntry = new CEntry(pColumn ? C(pColumn) : nullptr, pNode ? N(pNode) : nullptr);
  (bValue ? Q(pQuery)->m_values : Q(pQuery)->m_assignments).push_back(pEntry);
  return static_cast<IHostQueryEntry *>(pEntry);
}
void TestHostQuerySetClauseEnds(void *pQuery, int32_t nWhere, int32_t nHaving, int32_t nOrderBy, int32_t nGroupBy) {
  CQuery *p = Q(pQuery);
  p->m_anEnds[0] = nWhere;
  p->m_anEnds[1] = nHaving;
  p->m_anEnds[2] = nOrderBy;
  p->m_anEnds[3] = nGroupBy;
}
void TestHostQueryAddClause(void *pQuery, int32_t nKind, int32_t nStart, int32_t nEnd) {
  Q(pQuery)->m_clauses.push_back({nKind, nStart, nEnd});
}
void TestHostQueryDeclareParam(void *pQuery, const char16_t *pszName, int32_t nHostType, int32_t bOutputOnly) {
  // Names the first three members; the stored type starts at -1 and the integer mark at false
  // through their defaults.
  Q(pQuery)->m_params.push_back(CDeclaredParam{Text(pszName), nHostType, bOutputOnly});
}
int32_t TestHostQueryStoredParamType(void *pQuery, const char16_t *pszName) {
  // -1 covers both a name that was not declared and a parameter into which nothing was stored.
  for (const CDeclaredParam &param : Q(pQuery)->m_params) {
    if (bSameName(param.sName, pszName)) return param.nStoredType;
  }
  return -1;
}
void TestHostQuerySetOptions(void *pQuery, int32_t bDeferred, int32_t bKeepsResultsApart) {
  Q(pQuery)->m_bDeferred = bDeferred;
  Q(pQuery)->m_bApart = bKeepsResultsApart;
}
void *TestHostNewQueryObject(int32_t bCondition) {
  // The two kinds are handed out as different interfaces, so the same bCondition must be given
  // again when the count is read.
  if (bCondition) return static_cast<IHostQueryCondition *>(new CCondition());
  return static_cast<IHostQueryObject *>(new CSecondObject());
}
long TestHostQueryObjectRefCount(void *pObject, int32_t bCondition) {
  if (bCondition) return static_cast<CCondition *>(static_cast<IHostQueryCondition *>(pObject))->nCount();
  return static_cast<CSecondObject *>(static_cast<IHostQueryObject *>(pObject))->nCount();
}
void TestHostQuerySetObjects(void *pQuery, void *pCondition, void *pSecond) {
  CQuery *p = Q(pQuery);
  // The query takes over the test's references without adding any. Set the objects once per query,
  // and release them from the test only if it holds further references.
  p->m_pCondition = pCondition ? static_cast<CCondition *>(static_cast<IHostQueryCondition *>(pCondition)) : nullptr;
  p->m_pSecond = pSecond ? static_cast<CSecondObject *>(static_cast<IHostQueryObject *>(pSecond)) : nullptr;
}
void TestHostQueryMapName(void *pQuery, const char16_t *pszName, const char16_t *pszMapped) {
  Q(pQuery)->m_mappedNames.emplace_back(Text(pszName), Text(pszMapped));
}
void TestHostQueryAddOtherTable(void *pQuery, const char16_t *pszName, void *pDesc) {
  auto *pTable = static_cast<IHostTableDesc *>(pDesc);
  // The query adds its own reference here, in contrast to the two kept objects, so the test still
  // has to release the one it had. A description is required.
  pTable->AddRef();
  Q(pQuery)->m_otherTables.emplace_back(Text(pszName), pTable);
}
void TestHostQueryThrowIn(void *pQuery, int32_t nOperation) { Q(pQuery)->m_nThrowIn = nOperation; }
long TestHostQueryCalls(void *pQuery, int32_t nOperation) {
  const auto &calls = Q(pQuery)->m_calls;
  // Looks the number up without adding it to the map; an operation that was not called answers 0.
  const auto it = calls.find(nOperation);
  return it == calls.end() ? 0 : it->second;
}
long TestHostQueryPartRefCount(void *pPart, int32_t nWhat) {
  // The untyped pointer does not tell its kind, so nWhat must name the one it was created as. The
  // count includes the reference held by the query or the parent node; an unknown kind answers -1.
  switch (nWhat) {
    case kTestQueryPartTable: return static_cast<CTable *>(static_cast<IHostQueryTable *>(pPart))->nRefCount();
    case kTestQueryPartColumn: return C(pPart)->nRefCount();
    case kTestQueryPartSortItem:
      return static_cast<CSortItem *>(static_cast<IHostQuerySortItem *>(pPart))->nRefCount();
    case kTestQueryPartNode: return N(pPart)->nRefCount();
    default: return -1;
  }
}
long TestHostLiveQueryObjects(void) { return gnLiveQueryObjects.load(); }
// Applies to all queries and conditions at once, as the answer is global. With bAnswer 0 the level
// is kept but not given out.
void TestHostSetLevelAnswer(uint32_t nLevel, int32_t bAnswer) {
  gnLevelAnswer.store(nLevel);
  gbLevelAnswers.store(bAnswer);
}
long TestHostLevelQueries(int32_t *pnModule, int32_t *pnRequired) {
  // The module and level of the latest request, or 0 before the first one. The count keeps growing
  // through TestHostReset, so tests should compare it before and after.
  if (pnModule) *pnModule = gnLastLevelModule.load();
  if (pnRequired) *pnRequired = gnLastLevelRequired.load();
  return gnLevelQueries.load();
}
int32_t TestHostQueryStoredParamInteger(void *pQuery, const char16_t *pszName, int64_t *pnValue) {
  for (const CDeclaredParam &param : Q(pQuery)->m_params) {
    // A parameter that holds no integer is passed over like a foreign name, so 0 does not tell the
    // two apart. In both cases *pnValue keeps its value.
    if (!bSameName(param.sName, pszName) || !param.bStoredInteger) continue;
    if (pnValue) *pnValue = param.nStoredInteger;
    return 1;
  }
  return 0;
}
