// Query descriptions built from the test host's hand-built queries: the
// identifying, unique, key and row-identifying columns, the shared walks, the
// table, sort-item and memo lookups, name mapping and the row-limit cache,
// the item copies that stand in for host items, copies and clones, builds
// under allocation failures; and table descriptions built from a query.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/HashMap.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/TableDesc.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/SlotOf.h"
#include "support/TestCnx.h"
#include "support/TestDescriptions.h"
#include "support/TestHost.h"
#include "values/TypeCodeMaps.h"

namespace rurir::testing {
namespace {

using abi::IHostQueryColumn;
using abi::IHostQueryTable;

// Each flag set joins one kind of key with the ascending bit, so tests that use them differ only
// in the kind of key. None of them is negative, which leaves -1 and -2 free to mean something else
// where key flags are passed as an int.
constexpr uint16_t kPrimary = kKeyPrimary | kKeyAscending;
constexpr uint16_t kUnique = kKeyUnique | kKeyAscending;
constexpr uint16_t kDuplicates = kKeyDuplicates | kKeyAscending;

// Fixture that counts the host objects alive before and after each test, so a reference a
// description forgets to give back fails the test even if its own expectations pass. Queries and
// descriptions must therefore be locals of the test body: those are destroyed before TearDown
// counts.
class QueryDescTest : public CHostBlockTest {
 protected:
  void SetUp() override {
    CHostBlockTest::SetUp();
    m_nQueryObjectsBefore = nLiveHostQueryObjects();
    m_nDescriptionsBefore = nLiveHostDescriptions();
  }
  // The counts are compared before the base class tears down, so that nothing it does there can
  // hide or add a leftover object.
  void TearDown() override {
    EXPECT_EQ(nLiveHostQueryObjects(), m_nQueryObjectsBefore) << "host query objects left";
    EXPECT_EQ(nLiveHostDescriptions(), m_nDescriptionsBefore) << "host descriptions left";
    CHostBlockTest::TearDown();
  }
  // A column of the table described by a host item with those key flags
  // (none: no description at all when nKeyFlags is -1).
  static IHostQueryColumn *Column(CTestQuery &query, IHostQueryTable *pTable, const char16_t *pszName,
                                  int nKeyFlags = 0, int32_t nType = kColInt32) {
    // Flags of 0 and of -1 differ: 0 still builds a description, one that names no key, while -1
    // leaves the column without any description to ask.
    if (nKeyFlags < 0) return query.Column(pTable, pszName);
    abi::IHostColumnDesc *pItem = pNewHostItem(pszName, nType, 4, static_cast<uint16_t>(nKeyFlags));
    IHostQueryColumn *p = query.Column(pTable, pszName, pItem);
    // The helper gives up its own reference to the new item. The query's column holds one of its
    // own, so the description lives as long as the query needs it and is gone when TearDown
    // counts.
    pItem->nRelease();
    return p;
  }
  // Turns a column pointer into its position so that expectations can be written as numbers. The
  // two failures stay apart: -1 means the description chose no column, -2 means it answered with a
  // pointer that is not among its own columns, which no test expects.
  static int nIndexOf(CQueryDesc &desc, IHostQueryColumn *p) {
    if (p == nullptr) return -1;
    for (int i = 0; i < desc.nGetColumnCount(); ++i) {
      if (desc.pGetColumn(i) == p) return i;
    }
    return -2;
  }
  long m_nQueryObjectsBefore = 0;
  long m_nDescriptionsBefore = 0;
};

// ---------------------------------------------------------------------------
// Columns that identify rows

TEST_F(QueryDescTest, OneTableQueryChoosesIdentifyingUniqueAndKeyColumnsInColumnOrder) {
  // Expected positions, plus how often operation 22, the request for a column's description,
  // reaches the host. For "duplicates, then unique" column 0 is first taken as the key, then
  // column 1 becomes both unique and key, so the roles read -1, 1, 1 and two descriptions were
  // asked for. With no key at all the row identifier falls back to column 0.
  struct Case {
    const char *pszName;
    std::vector<int> keys;  // key flags per column; -1 no description, -2 computed
    int nIdentifying, nUnique, nKey, nRowId;
    long nDescriptionsAsked;
  } aCases[] = {
      // A unique key that accepts NULL cannot identify rows; the primary key
      // after it takes all three roles.
      {"nullable unique, then primary", {kUnique, kPrimary}, 1, 1, 1, 1, 2},
      // Once a column identifies rows no later column is looked at.
      {"primary, then unique", {kPrimary, kUnique}, 0, 0, 0, 0, 1},
      {"duplicates, then unique", {kDuplicates, kUnique}, -1, 1, 1, 1, 2},
      {"unique, then duplicates", {kUnique, kDuplicates}, -1, 0, 0, 0, 2},
      {"plain, then duplicates", {0, kDuplicates}, -1, -1, 1, 1, 2},
      {"no keys", {0, 0}, -1, -1, -1, 0, 2},
      {"composite primary is passed over", {kPrimary | kKeyComposite, kDuplicates}, -1, -1, 1, 1, 2},
      {"undescribed, then primary", {-1, kPrimary}, 1, 1, 1, 1, 2},
      {"computed, then primary", {-2, kPrimary}, 1, 1, 1, 1, 1},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    CTestQuery query(u"SELECT a, b FROM t");
    IHostQueryTable *pTable = query.Table(u"t");
    for (size_t i = 0; i < c.keys.size(); ++i) {
      const char16_t *pszName = i == 0 ? u"a" : u"b";
      // A computed column belongs to no table, so its description is not requested. That is why
      // the last case expects one request for two columns, while the undescribed column before it
      // still costs one.
      if (c.keys[i] == -2) {
        query.Computed(pszName, u"1+1", pNewHostNode(20));
      } else {
        Column(query, pTable, pszName, c.keys[i]);
      }
    }
    QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
    EXPECT_EQ(nIndexOf(*desc, desc->pGetIdentifyingColumn()), c.nIdentifying);
    EXPECT_EQ(nIndexOf(*desc, desc->pGetUniqueColumn()), c.nUnique);
    EXPECT_EQ(nIndexOf(*desc, desc->pGetKeyColumn()), c.nKey);
    EXPECT_EQ(nIndexOf(*desc, desc->pGetRowIdColumn()), c.nRowId);
    // Counted after the four getters above, so the number covers them as well as the build: a
    // getter that went back to the host would raise it.
    EXPECT_EQ(query.nCalls(22), c.nDescriptionsAsked);
  }
}

// The sort items are added as columns 1 and 0. The primary key at 0 still gives the identifying
// column, but the row identifier follows the first sort item and becomes 1. The two answers are
// separate and must not be merged.
TEST_F(QueryDescTest, FirstSortItemIsTheRowIdentifyingColumnWhateverTheKeys) {
  CTestQuery query(u"SELECT id, name FROM t ORDER BY name");
  IHostQueryTable *pTable = query.Table(u"t");
  Column(query, pTable, u"id", kPrimary);
  Column(query, pTable, u"name");
  query.SortItem(1);
  query.SortItem(0);
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  EXPECT_EQ(nIndexOf(*desc, desc->pGetIdentifyingColumn()), 0);
  EXPECT_EQ(nIndexOf(*desc, desc->pGetRowIdColumn()), 1);
  EXPECT_EQ(nIndexOf(*desc, desc->pGetFirstSortColumn()), 1);
  EXPECT_EQ(Str(desc->pszGetFirstSortColumnName()), u"name");
  EXPECT_EQ(desc->nGetSortItemCount(), 2);
}

// Both columns are primary keys, so the missing roles can only come from the second table. A key
// of one table does not identify a row of a join, since that row may repeat for several rows of
// the other table.
TEST_F(QueryDescTest, TwoTablesNeverHaveKeyColumnsAndIdentifyRowsByTheFirstColumn) {
  CTestQuery query(u"SELECT o.id, c.id FROM o, c");
  IHostQueryTable *pOrders = query.Table(u"o");
  IHostQueryTable *pCustomers = query.Table(u"c");
  Column(query, pOrders, u"id", kPrimary);
  Column(query, pCustomers, u"cid", kPrimary);
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  EXPECT_EQ(desc->pGetIdentifyingColumn(), nullptr);
  EXPECT_EQ(desc->pGetUniqueColumn(), nullptr);
  EXPECT_EQ(desc->pGetKeyColumn(), nullptr);
  EXPECT_EQ(nIndexOf(*desc, desc->pGetRowIdColumn()), 0);
  // Checked before bIsIdentifyingColumn is called, so the zero speaks for the build and the
  // getters: with two tables they do not ask the host for descriptions.
  EXPECT_EQ(query.nCalls(22), 0);
  EXPECT_FALSE(desc->bIsIdentifyingColumn(desc->pGetColumn(0)));
}

// These tests look at the column passed in, not at the choice made during the build. Column c
// comes after the primary key b, where the choice stops, yet it still answers as unique. Columns a
// and c are unique without being identifying, and d and the computed column have no description
// and answer no to both.
TEST_F(QueryDescTest, IdentifyingAndUniqueTestsAskTheColumnsDescription) {
  CTestQuery query(u"SELECT a, b, c, d FROM t");
  IHostQueryTable *pTable = query.Table(u"t");
  Column(query, pTable, u"a", kUnique);
  Column(query, pTable, u"b", kPrimary);
  Column(query, pTable, u"c", kUnique);
  Column(query, pTable, u"d", -1);
  IHostQueryColumn *pComputed = query.Computed(u"e", u"a+1", pNewHostNode(20));
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  ASSERT_EQ(nIndexOf(*desc, desc->pGetIdentifyingColumn()), 1);
  struct {
    int nColumn;
    bool bIdentifying, bUnique;
  } aCases[] = {{0, false, true}, {1, true, true}, {2, false, true}, {3, false, false}, {4, false, false}};
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.nColumn);
    IHostQueryColumn *p = c.nColumn == 4 ? pComputed : desc->pGetColumn(c.nColumn);
    EXPECT_EQ(desc->bIsIdentifyingColumn(p), c.bIdentifying);
    EXPECT_EQ(desc->bIsUniqueColumn(p), c.bUnique);
  }
  // Descriptions are given back after each test (the fixture counts them).
  EXPECT_EQ(desc->pGetColumnDesc(pComputed), nullptr);
  // The returned description carries a reference for the caller, which the release below gives
  // back. Without that release the description would outlive the query and TearDown would report
  // it.
  abi::IHostColumnDesc *pDesc = desc->pGetColumnDesc(desc->pGetColumn(1));
  ASSERT_NE(pDesc, nullptr);
  EXPECT_EQ(Str(pDesc->pszGetName()), u"b");
  pDesc->nRelease();
}

TEST_F(QueryDescTest, ColumnDescriptionsThatThrowCountAsAbsent) {
  CTestQuery query(u"SELECT a FROM t");
  Column(query, query.Table(u"t"), u"a", kPrimary);
  // Set before the description exists, so the failure strikes the build itself. The build must
  // still succeed and treat the column as having no key, which leaves column 0 as row identifier
  // only through the fallback.
  query.ThrowIn(22);
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  EXPECT_TRUE(desc->bIsBuilt());
  EXPECT_EQ(desc->pGetIdentifyingColumn(), nullptr);
  EXPECT_EQ(nIndexOf(*desc, desc->pGetRowIdColumn()), 0);
  EXPECT_EQ(desc->pGetColumnDesc(desc->pGetColumn(0)), nullptr);
}

// ---------------------------------------------------------------------------
// Lists and walks

TEST_F(QueryDescTest, WalksNeedTheFirstFlagAndShareOneCursorPerList) {
  // The walks hand out the host's own pointers in the order the query lists them. Each list has
  // its own cursor, the First call starts it, and running one list to its end does not disturb the
  // others.
  CTestQuery query(u"UPDATE t SET a = 1, b = 2", abi::kHostQueryUpdate);
  IHostQueryTable *pT = query.Table(u"t");
  IHostQueryTable *pU = query.Table(u"u");
  IHostQueryColumn *pA = Column(query, pT, u"a");
  IHostQueryColumn *pB = Column(query, pT, u"b");
  abi::IHostQueryEntry *pSetA = query.Assignment(pA, pNewHostNode(20));
  // An assignment without an expression is still an entry: it is listed second, after the one that
  // has a node.
  abi::IHostQueryEntry *pSetB = query.Assignment(pB, nullptr);
  query.Value(pA, nullptr);  // not an INSERT: not listed
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  EXPECT_EQ(desc->nGetQueryKind(), abi::kHostQueryUpdate);

  // A fresh description walks nothing without the first flag.
  EXPECT_EQ(desc->pNextTable(), nullptr);
  EXPECT_EQ(desc->pNextColumn(), nullptr);
  EXPECT_EQ(desc->pNextAssignment(), nullptr);
  EXPECT_EQ(desc->pNextValue(), nullptr);
  EXPECT_EQ(desc->pNextItem(), nullptr);
  EXPECT_EQ(desc->pNextSortItem(), nullptr);

  EXPECT_EQ(desc->pFirstTable(), pT);
  EXPECT_EQ(desc->pNextTable(), pU);
  EXPECT_EQ(desc->pNextTable(), nullptr);
  // A second call past the end answers null again. The cursor stays at the end and does not wrap
  // round to the first table.
  EXPECT_EQ(desc->pNextTable(), nullptr);
  EXPECT_EQ(desc->pFirstColumn(), pA);
  EXPECT_EQ(desc->pNextColumn(), pB);
  EXPECT_EQ(desc->pNextColumn(), nullptr);
  EXPECT_EQ(desc->pFirstAssignment(), pSetA);
  EXPECT_EQ(desc->pNextAssignment(), pSetB);
  EXPECT_EQ(desc->pNextAssignment(), nullptr);
  EXPECT_EQ(desc->pFirstValue(), nullptr);
  EXPECT_EQ(desc->pFirstItem(), nullptr);
  // Two columns make 0 and 1 the valid positions. The first position past them and a negative one
  // both answer null, so callers may probe without checking the count.
  EXPECT_EQ(desc->pGetColumn(2), nullptr);
  EXPECT_EQ(desc->pGetColumn(-1), nullptr);
  // Column names are compared without regard to case: B finds the column added as b.
  EXPECT_EQ(desc->pFindColumn(u"B"), pB);
  EXPECT_EQ(desc->pFindColumn(u"c"), nullptr);
}

// The query kind decides which entry list is filled: an INSERT lists its values and leaves out the
// assignment added here, the reverse of an UPDATE. The third constructor argument asks for a build
// that only serves the condition.
TEST_F(QueryDescTest, InsertListsItsValuesAndConditionOnlyBuildsSkipItemsSortsAndTheSecondObject) {
  CTestQuery query(u"INSERT INTO t (a) VALUES (1)", abi::kHostQueryInsert);
  IHostQueryColumn *pA = Column(query, query.Table(u"t"), u"a");
  query.Assignment(pA, nullptr);
  abi::IHostQueryEntry *pValue = query.Value(pA, pNewHostNode(48));
  query.Item(HostQueryItemFields{});
  query.SortItem(0);
  abi::IHostQueryCondition *pCondition = pNewHostCondition();
  abi::IHostQueryObject *pSecond = pNewHostQueryObject();
  query.Objects(pCondition, pSecond);

  QueryDescPtr full(new CQueryDesc(query.get(), nullptr, false));
  EXPECT_EQ(full->pFirstValue(), pValue);
  EXPECT_EQ(full->pFirstAssignment(), nullptr);
  EXPECT_EQ(full->nGetItemCount(), 1);
  EXPECT_EQ(full->nGetSortItemCount(), 1);
  EXPECT_EQ(full->pGetCondition(), pCondition);
  EXPECT_EQ(full->pGetSecondObject(), pSecond);
  // One reference belongs to the query and one to the full description. The condition-only build
  // below raises the condition to 3 but leaves the second object at 2, since it does not take that
  // object at all.
  EXPECT_EQ(nHostConditionRefCount(pCondition), 2);
  EXPECT_EQ(nHostQueryObjectRefCount(pSecond), 2);

  QueryDescPtr condition(new CQueryDesc(query.get(), nullptr, true));
  EXPECT_EQ(condition->nGetItemCount(), 0);
  EXPECT_EQ(condition->nGetSortItemCount(), 0);
  EXPECT_EQ(condition->pGetFirstSortColumn(), nullptr);
  EXPECT_EQ(condition->pFirstValue(), pValue);
  EXPECT_EQ(condition->pGetCondition(), pCondition);
  EXPECT_EQ(condition->pGetSecondObject(), nullptr);
  EXPECT_EQ(nHostConditionRefCount(pCondition), 3);
  EXPECT_EQ(nHostQueryObjectRefCount(pSecond), 2);
  // With both descriptions gone the counts must be back at 1, the query's own reference. A higher
  // number would mean a description kept one, a lower one that it gave back more than it took.
  full.reset();
  condition.reset();
  EXPECT_EQ(nHostConditionRefCount(pCondition), 1);
  EXPECT_EQ(nHostQueryObjectRefCount(pSecond), 1);
}

// A query the host has not parsed is no error. The description holds it, so the count is 2, and
// passes on its kind and text, but lists nothing even though the query has a table and a column;
// the row identifier is then null too.
TEST_F(QueryDescTest, UnparsedQueryIsHeldWithEmptyLists) {
  CTestQuery query(u"EXEC p", 7);
  Column(query, query.Table(u"t"), u"a");
  query.Unparsed();
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  EXPECT_TRUE(desc->bIsBuilt());
  EXPECT_EQ(query.nRefCount(), 2);
  EXPECT_EQ(desc->nGetQueryKind(), 7);
  EXPECT_EQ(desc->nGetColumnCount(), 0);
  EXPECT_EQ(desc->pGetRowIdColumn(), nullptr);
  EXPECT_EQ(Str(desc->pszGetSqlText()), u"EXEC p");
  desc.reset();
  EXPECT_EQ(query.nRefCount(), 1);
}

// ---------------------------------------------------------------------------
// Lookups

// A caller walking the tables asks for each one whether it is aliased: the
// lookup must not move the walk (it used to end it after the first table).
TEST_F(QueryDescTest, AliasedTableLookupLeavesTheCallersWalkWhereItWas) {
  // Orders and lines have aliases, items has none, and customers is known to the host without
  // being part of this query. These are the cases the lookup has to tell apart.
  CTestQuery query(u"SELECT * FROM orders o, items, lines l");
  abi::IHostTableDesc *pItemsDesc = pNewHostTable(u"items");
  abi::IHostTableDesc *pOtherDesc = pNewHostTable(u"customers");
  query.Table(u"orders", u"o");
  query.Table(u"items", nullptr, pItemsDesc);
  query.Table(u"lines", u"l");
  query.OtherTable(u"customers", pOtherDesc);
  pItemsDesc->nRelease();
  pOtherDesc->nRelease();
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));

  std::vector<std::u16string> walked;
  std::vector<bool> aliased;
  for (IHostQueryTable *p = desc->pFirstTable(); p; p = desc->pNextTable()) {
    walked.push_back(p->pszGetName());
    abi::IHostTableDesc *pDesc = nullptr;
    aliased.push_back(desc->bIsAliasedTable(p->pszGetName(), &pDesc));
    // A description comes back with a reference for the caller. In this walk only items yields
    // one, since the aliased tables answer with null.
    if (pDesc) pDesc->nRelease();
    // Another table's lookup walks past this one, to the end.
    EXPECT_TRUE(desc->bIsAliasedTable(u"lines", nullptr));
    EXPECT_FALSE(desc->bIsAliasedTable(u"nowhere", nullptr));
  }
  EXPECT_EQ(walked, (std::vector<std::u16string>{u"orders", u"items", u"lines"}));
  EXPECT_EQ(aliased, (std::vector<bool>{true, false, true}));

  // A table name is compared without regard to case. An aliased table gives true and no
  // description; otherwise the answer is false, with a description if either the query or the host
  // knows the table.
  struct {
    const char16_t *pszName;
    bool bAliased;
    const char16_t *pszDesc;  // null: none
  } aCases[] = {
      {u"ORDERS", true, nullptr},        // aliased: no description
      {u"Items", false, u"items"},       // the query's table (operation 24)
      {u"customers", false, u"customers"},  // not in the query (operation 23)
      {u"nowhere", false, nullptr},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(Narrow(Str(c.pszName)));
    // The pointer starts with a value that is not null and is never followed. A lookup that left
    // it untouched when there is no description would fail the null check instead of passing by
    // luck.
    abi::IHostTableDesc *pDesc = reinterpret_cast<abi::IHostTableDesc *>(uintptr_t{1});  // overwritten
    EXPECT_EQ(desc->bIsAliasedTable(c.pszName, &pDesc), c.bAliased);
    if (c.pszDesc == nullptr) {
      EXPECT_EQ(pDesc, nullptr);
    } else {
      ASSERT_NE(pDesc, nullptr);
      EXPECT_EQ(Str(pDesc->pszGetName()), c.pszDesc);
      pDesc->nRelease();
    }
    // The second argument may be null, and the answer must be the same. No description may then be
    // left referenced, since nobody could release it and TearDown would count it.
    EXPECT_EQ(desc->bIsAliasedTable(c.pszName, nullptr), c.bAliased);
  }
}

TEST_F(QueryDescTest, MappedNamesAskTheHostOnlyForNonEmptyNames) {
  CTestQuery query(u"SELECT o.id FROM orders o");
  // A mapped name longer than the buffer comes back cut short rather than failing. One place is
  // kept for the terminating zero, so at most kMappedNameCapacity minus one characters arrive.
  const std::u16string sLong(700, u'x');
  query.MapName(u"orders", u"o").MapName(u"long", sLong.c_str());
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  EXPECT_EQ(desc->pszMapName(nullptr), nullptr);
  EXPECT_EQ(desc->pszMapName(u""), nullptr);
  EXPECT_EQ(query.nCalls(33), 0);
  EXPECT_EQ(Str(desc->pszMapName(u"ORDERS")), u"o");
  EXPECT_EQ(desc->pszMapName(u"unknown"), nullptr);
  // The buffer's capacity bounds what the host writes.
  EXPECT_EQ(Str(desc->pszMapName(u"long")), sLong.substr(0, CQueryDesc::kMappedNameCapacity - 1));
  query.ThrowIn(33);
  EXPECT_EQ(desc->pszMapName(u"orders"), nullptr);
  // Four requests: ORDERS, unknown, long and the one that throws. The null and empty names were
  // answered without the host, and the failing request still counts while it reads as no mapping.
  EXPECT_EQ(query.nCalls(33), 4);
}

// The SQL text alone decides, so LIMIT counts on the SQL Server connection and TOP on the MySQL
// one. The third statement matters for the cache: an answer of false must also be remembered, or
// the second connection would cause another read.
TEST_F(QueryDescTest, RowLimitTestReadsTheTextOnceWhateverTheConnection) {
  CTestCnxDesc cnxDesc;
  RefPtr<CTestCnx> pCnx(new CTestCnx(u"one", cnxDesc.get()));
  RefPtr<CTestCnx> pOther(new CTestCnx(u"two", cnxDesc.get()));
  pCnx->SetDbmsKind(DBMS_SQLSERVER);
  pOther->SetDbmsKind(DBMS_MYSQL);
  for (const auto &[pszText, bLimit] : {std::pair{u"SELECT a FROM t LIMIT 5", true},
                                        std::pair{u"SELECT TOP 3 a FROM t", true},
                                        std::pair{u"SELECT a FROM t", false}}) {
    SCOPED_TRACE(Narrow(Str(pszText)));
    CTestQuery query(pszText);
    QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
    EXPECT_EQ(desc->bHasRowLimit(*pCnx), bLimit);
    EXPECT_EQ(desc->bHasRowLimit(*pOther), bLimit);
    // Operation 7 is the read of the SQL text. One call after two questions shows that the second
    // was answered from the cached result.
    EXPECT_EQ(query.nCalls(7), 1);
    // The clone takes the cached answer with it, so asking the clone leaves the count at 1.
    QueryDescPtr copy(desc->pClone(nullptr));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bHasRowLimit(*pOther), bLimit);
    EXPECT_EQ(query.nCalls(7), 1);
  }
}

TEST_F(QueryDescTest, SortItemsAreFoundByColumnNameOrByLabelAndMappedTable) {
  CTestQuery query(u"SELECT o.id AS oid, o.total FROM orders o ORDER BY 1, 2");
  IHostQueryTable *pTable = query.Table(u"orders", u"o");
  // The column is called oid in the result and id in the table, which gives the lookup two
  // different names to match. The column after it is added without a second name and answers to
  // total either way.
  query.Column(pTable, u"oid", nullptr, u"id");
  query.Column(pTable, u"total");
  abi::IHostQuerySortItem *pFirst = query.SortItem(0);
  abi::IHostQuerySortItem *pSecond = query.SortItem(1);
  query.SortItem(9);  // outside the columns: never matches
  query.MapName(u"orders", u"o");
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));

  // An item matches by its column name or, failing that, by label and alias together. For x/id/o
  // no column is called x, but id is the label of column 0 and its table orders maps to o, so the
  // first sort item is found. With an empty alias the label alone is not enough.
  struct {
    const char16_t *pszItemName;   // the item's column name
    const char16_t *pszSqlName;    // its label when not empty
    const char16_t *pszAlias;
    abi::IHostQuerySortItem *pExpected;
  } aCases[] = {
      {u"OID", u"", u"", pFirst},              // the column's name
      {u"x", u"id", u"o", pFirst},             // label and the mapped table
      {u"x", u"id", u"orders", nullptr},       // the table's own name is not its alias
      {u"x", u"total", u"O", pSecond},
      {u"total", u"", u"", pSecond},
      {u"x", u"id", u"", nullptr},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(Narrow(Str(c.pszItemName) + u"/" + Str(c.pszSqlName) + u"/" + Str(c.pszAlias)));
    ColumnPtr pColumn = MakeColumn(c.pszItemName, kColInt32, 4);
    pColumn->SetSqlName(c.pszSqlName);
    RefPtr<CItemValueBase> item(new CItemValueBase(pColumn.get()));
    item->SetQueryNames(c.pszAlias, u"");
    EXPECT_EQ(desc->pFindSortItem(*item), c.pExpected);
  }
}

TEST_F(QueryDescTest, MemoItemsByColumnOrByMemoFunctionsInTheExpression) {
  // upper(substring(memo)) calls function 29 two levels down; concat(48)
  // stops the search below it; abs(a) calls function 3.
  auto Tree = [](int32_t nOuterFunction, int32_t nInnerCode, int32_t nInnerFunction) {
    // Builds a root with two children, a plain leaf and then the inner node, which has a leaf of
    // its own. The node under test comes second, so a search that looked only at first children
    // would miss it.
    abi::IHostExpressionNode *pRoot = pNewHostNode(abi::kNodeFunction, nOuterFunction);
    abi::IHostExpressionNode *pInner = pNewHostNode(nInnerCode, nInnerFunction);
    AddHostNodeChild(pInner, pNewHostNode(20));
    AddHostNodeChild(pRoot, pNewHostNode(20));
    AddHostNodeChild(pRoot, pInner);
    return pRoot;
  };
  CTestQuery query(u"SELECT memo, n, e1, e2, e3, e4 FROM t");
  IHostQueryTable *pTable = query.Table(u"t");
  Column(query, pTable, u"memo", 0, kColTextMemo);
  Column(query, pTable, u"n");
  query.Computed(u"e1", u"", Tree(5, abi::kNodeFunction, 29));
  query.Computed(u"e2", u"", Tree(5, 48, 29));
  query.Computed(u"e3", u"", Tree(40, 20, 0));
  query.Computed(u"e4", u"", nullptr);
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  // Column e1 has root 5, which does not count, but its inner function 29 does. In e2 the same 29
  // sits on a node of code 48, so it is not taken as a call, and e3 counts through its root 40.
  // The item none has a memo type but no column in the query, and so is no memo item here.
  struct {
    const char16_t *pszName;
    int32_t nItemType;
    bool bMemo;
  } aCases[] = {
      {u"memo", kColTextMemo, true}, {u"n", kColInt32, false},   {u"e1", kColInt32, true},
      {u"e2", kColInt32, false},     {u"e3", kColInt32, true},   {u"e4", kColInt32, false},
      {u"none", kColTextMemo, false},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(Narrow(Str(c.pszName)));
    ColumnPtr pColumn = MakeColumn(c.pszName, c.nItemType, 8);
    RefPtr<CItemValueBase> item(new CItemValueBase(pColumn.get()));
    EXPECT_EQ(desc->bIsMemoItem(*item), c.bMemo);
  }
  // The search can be used without a description, and a missing expression answers false, which is
  // also what column e4 relies on.
  EXPECT_FALSE(CQueryDesc::bExpressionCallsMemoFunction(nullptr));
}

TEST_F(QueryDescTest, AggregateFlagComesFromTheFirstAggregateComputedColumn) {
  // The codes lie on both sides of each edge: 27 and 31 are aggregates, their neighbours 26 and 32
  // are not. Moving either limit by one would fail a case.
  for (const auto &[nCode, bAggregate] : {std::pair{26, false}, std::pair{27, true}, std::pair{31, true},
                                          std::pair{32, false}}) {
    SCOPED_TRACE(nCode);
    CTestQuery query(u"SELECT f(a) FROM t");
    query.Table(u"t");
    query.Computed(u"e", u"f(a)", pNewHostNode(nCode));
    QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
    EXPECT_EQ(desc->bHasAggregate(), bAggregate);
  }
  // Function codes form several separate ranges, so the cases probe edges and gaps: 5 is outside
  // and 6 inside, 8 inside and 9 outside. The test is static and needs no query.
  for (const auto &[nCode, bFunction] :
       {std::pair{5, false}, std::pair{6, true}, std::pair{8, true}, std::pair{9, false}, std::pair{47, false},
        std::pair{58, false}, std::pair{67, false}, std::pair{96, false}, std::pair{108, true},
        std::pair{149, false}, std::pair{151, true}, std::pair{171, false}, std::pair{188, false},
        std::pair{199, true}, std::pair{200, false}}) {
    EXPECT_EQ(CQueryDesc::bIsFunctionNodeCode(nCode), bFunction) << nCode;
  }
}

TEST_F(QueryDescTest, ClauseEndsDeclaredParametersAndOptionsComeFromTheHostQuery) {
  // The end is chosen by clause, not by size. With WHERE 30, HAVING 40 and GROUP BY 45 the answer
  // is 40, although 45 is larger; with ORDER BY at 50 it is 50. GROUP BY counts only ahead of
  // WHERE. Zero is a real position, and -1 alone means there is no such clause.
  struct {
    int32_t nWhere, nHaving, nOrderBy, nGroupBy, nExpected;
  } aEnds[] = {
      {-1, -1, -1, -1, -1}, {30, -1, -1, -1, 30}, {30, -1, 50, 45, 50},
      {30, 40, -1, 45, 40}, {30, -1, -1, 45, 45}, {0, -1, -1, -1, 0},
  };
  for (const auto &c : aEnds) {
    SCOPED_TRACE(c.nExpected);
    CTestQuery query(u"SELECT a FROM t WHERE a = 1 GROUP BY a HAVING a > 0 ORDER BY a");
    query.ClauseEnds(c.nWhere, c.nHaving, c.nOrderBy, c.nGroupBy);
    QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
    EXPECT_EQ(desc->nGetClauseEnd(), c.nExpected);
  }

  CTestQuery query(u"SELECT a FROM t WHERE a = @p");
  // Two ranges of the same clause kind are added so that the index has something to choose: 1
  // picks the second, 20 to 22.
  query.Clause(abi::kClauseTable, 14, 15).Clause(abi::kClauseTable, 20, 22).Clause(abi::kClauseWhere, 23, 29);
  query.DeclareParam(u"p", 8).DeclareParam(u"out", 16, true).Options(true, false).ClauseEnds(29, -1, -1, -1);
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  int32_t nStart = 0, nEnd = 0;
  EXPECT_TRUE(desc->bGetClauseRange(abi::kClauseTable, 1, nStart, nEnd));
  EXPECT_EQ(std::pair(nStart, nEnd), std::pair(20, 22));
  EXPECT_FALSE(desc->bGetClauseRange(abi::kClauseTable, 2, nStart, nEnd));
  // A failed request overwrites both positions with -1. The 20 and 22 of the call before must not
  // survive, or a caller that ignored the result would use the wrong part of the text.
  EXPECT_EQ(std::pair(nStart, nEnd), std::pair(-1, -1));
  ASSERT_EQ(desc->nGetDeclaredParamCount(), 2);
  const char16_t *pszName = nullptr;
  int32_t nType = 0;
  bool bOutput = false;
  ASSERT_TRUE(desc->bGetDeclaredParam(1, pszName, nType, bOutput));
  EXPECT_EQ(Str(pszName), u"out");
  EXPECT_EQ(nType, 16);
  EXPECT_TRUE(bOutput);
  EXPECT_FALSE(desc->bGetDeclaredParam(2, pszName, nType, bOutput));
  abi::TypedValueLayout value{};
  const uint16_t nTypeWord = 8;
  // The type word is written as bytes at its offset, because the value is a raw byte array with no
  // member for it. The host query reads this word when the value is stored, which the stored type
  // of 8 shows further down.
  std::memcpy(value.abObject + abi::kValueTypeWordOffset, &nTypeWord, sizeof nTypeWord);
  // Parameter names are matched without regard to case, so P reaches the declared p. An undeclared
  // name is refused and not added.
  EXPECT_TRUE(desc->bStoreParamValue(u"P", value));
  EXPECT_FALSE(desc->bStoreParamValue(u"q", value));
  EXPECT_EQ(query.nStoredParamType(u"p"), 8);
  EXPECT_TRUE(desc->bIsDeferred());
  EXPECT_FALSE(desc->bKeepsResultsApart());

  // A host that fails answers as one that has nothing; without a query too.
  for (int32_t nOperation : {28, 34, 35, 36, 37, 38}) {
    // Each call replaces the operation that throws, so in a given round just one of the answers
    // below fails and the others must keep working. In the round for 34, for example, the clause
    // range is refused while the clause end is still 29.
    query.ThrowIn(nOperation);
    EXPECT_EQ(desc->nGetClauseEnd() == -1, nOperation == 28) << nOperation;
    EXPECT_EQ(desc->bGetClauseRange(abi::kClauseWhere, 0, nStart, nEnd), nOperation != 34) << nOperation;
    EXPECT_EQ(desc->nGetDeclaredParamCount() == 0, nOperation == 35) << nOperation;
    EXPECT_EQ(desc->bGetDeclaredParam(0, pszName, nType, bOutput), nOperation != 36) << nOperation;
    EXPECT_EQ(desc->bStoreParamValue(u"p", value), nOperation != 37) << nOperation;
    EXPECT_EQ(desc->bIsDeferred(), nOperation != 38) << nOperation;
  }
  // A description built without a query holds nothing to ask. Its getters answer with neutral
  // values, and the text is an empty string rather than null, so callers can read it directly.
  QueryDescPtr empty(new CQueryDesc());
  EXPECT_EQ(empty->nGetClauseEnd(), -1);
  EXPECT_EQ(empty->nGetDeclaredParamCount(), 0);
  EXPECT_FALSE(empty->bIsDeferred());
  EXPECT_EQ(Str(empty->pszGetSqlText()), u"");
}

// ---------------------------------------------------------------------------
// Item copies

TEST_F(QueryDescTest, ItemCopiesAnswerThroughTheHostItemsSlots) {
  CTestQuery query(u"SELECT a AS x FROM t");
  query.Table(u"t");
  HostQueryItemFields fields;
  fields.pszText = u"a AS x";
  fields.nKind = 3;
  fields.pszName = u"a";
  fields.pszAlias = u"x";
  // The order 7, 13, 7, 8 shows a mix-up: exchanging the second or fourth position with another
  // one changes the result.
  const int32_t anPositions[4] = {7, 13, 7, 8};
  std::copy(std::begin(anPositions), std::end(anPositions), fields.anPositions);
  fields.pszTableName = u"t";
  fields.pszColumnName = u"a";
  fields.nFlags = 0x41;
  query.Item(fields);
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  ASSERT_EQ(desc->nGetItemCount(), 1);
  CQueryDescItem *pCopy = desc->pFirstItem();
  ASSERT_NE(pCopy, nullptr);
  // The calls go through the host's item interface, so they take the same virtual slots the host
  // would use, rather than the members of the copy class.
  abi::IHostQueryItem *pAsHost = pCopy;
  EXPECT_EQ(Str(pAsHost->pszGetText()), u"a AS x");
  EXPECT_EQ(pAsHost->nGetKind(), 3);
  EXPECT_EQ(Str(pAsHost->pszGetName()), u"a");
  EXPECT_EQ(Str(pAsHost->pszGetAlias()), u"x");
  int32_t an[4] = {};
  pAsHost->GetPositions(&an[0], &an[1], &an[2], &an[3]);
  EXPECT_EQ(std::vector<int32_t>(an, an + 4), std::vector<int32_t>(anPositions, anPositions + 4));
  EXPECT_EQ(Str(pAsHost->pszGetTableName()), u"t");
  EXPECT_EQ(Str(pAsHost->pszGetColumnName()), u"a");
  EXPECT_EQ(pAsHost->nGetFlags(), 0x41);
  // The host's slot order, the destroy ninth, the count right behind the table.
  EXPECT_EQ(nSlotOf(&abi::IHostQueryItem::pszGetText), 1);
  // Slots are counted from 1, which makes the flags the eighth and Destroy the ninth. Callers
  // reach these methods by position in the table, so adding, removing or reordering a virtual
  // method breaks them even though everything still compiles.
  EXPECT_EQ(nSlotOf(&abi::IHostQueryItem::GetPositions), 5);
  EXPECT_EQ(nSlotOf(&abi::IHostQueryItem::nGetFlags), 8);
  EXPECT_EQ(nSlotOf(&abi::IQueryItemCopy::Destroy), 9);
  EXPECT_EQ(nSlotOf(&abi::IHostQuery::nMapName), abi::kHostQueryMapNameSlot);
  EXPECT_EQ(nSlotOf(&abi::IHostQuery::pGetClauseNode), abi::kHostQueryClauseNodeSlot);
  EXPECT_EQ(nSlotOf(&abi::IHostExpressionNode::nGetEscapeChar), 44);
  EXPECT_EQ(nSlotOf(&abi::IHostExpressionNode::pGetSubQuery), abi::kHostExpressionNodeSlots);
  EXPECT_EQ(nSlotOf(&abi::IHostQueryColumn::pszGetExpressionText), abi::kHostQueryColumnSlots);
  EXPECT_EQ(nSlotOf(&abi::IHostQueryStructure::pNextValue), abi::kHostQueryStructureSlots);
  uint32_t nCount = 0;
  // Reads the count straight from memory, one pointer past the start of the object. A new member
  // or base class placed before the count would move it and be caught here. The value 1 also shows
  // that pFirstItem lends its item without adding a reference.
  std::memcpy(&nCount, reinterpret_cast<const char *>(pCopy) + sizeof(void *), sizeof nCount);
  EXPECT_EQ(nCount, 1u);
  // A copy outlives the description while someone holds it.
  pCopy->AddRef();
  // The extra reference took the count to 2, and the description gives its own back here. The item
  // keeps its own texts, so the alias can still be read until the last release ends it.
  desc.reset();
  EXPECT_EQ(pCopy->nGetCount(), 1u);
  EXPECT_EQ(Str(pCopy->pszGetAlias()), u"x");
  EXPECT_EQ(pCopy->nRelease(), 0u);
}

// ---------------------------------------------------------------------------
// Life, copies, the record and the owner

class CTestRecordOwner : public IRecordOwner {
 public:
  bool bIsQuery() override { return true; }
  int32_t nGetKeyNameCount() override { return 0; }
  const char16_t *pszGetKeyName(int32_t) override { return u""; }
  CCacheKey *pNewCacheKey(CRowData &, CErrorStatus *) override { return nullptr; }
  void *pGetQueryDesc() override { return m_pDesc; }
  IRecordOwner *pCloneOwner(void *) override { return this; }
  void *m_pDesc = nullptr;
};

TEST_F(QueryDescTest, RebuildGivesBackTheOldQueryAndChoosesItsColumnsAfresh) {
  CTestQuery first(u"SELECT id FROM t");
  IHostQueryColumn *pId = Column(first, first.Table(u"t"), u"id", kPrimary);
  CTestQuery second(u"SELECT code FROM u");
  Column(second, second.Table(u"u"), u"code", kUnique);
  TablePtr pOwner = MakeTable(u"owner");
  TablePtr pOtherOwner = MakeTable(u"other");
  // The pointers hold one reference each.
  const int32_t nBase = pOwner->nGetInterfaceRefs();
  QueryDescPtr desc(new CQueryDesc(first.get(), pOwner.get(), false));
  ASSERT_EQ(desc->pGetIdentifyingColumn(), pId);
  // One reference from the query and one from the description. Columns are held one by one, not
  // merely through the query.
  EXPECT_EQ(nHostPartRefCount(pId), 2);
  EXPECT_EQ(pOwner->nGetInterfaceRefs(), nBase + 1);
  // The owner is handed out with a reference for the caller, which makes the count two above the
  // base until it is released below.
  abi::IHostFacingFrame *pAnswered = desc->pGetOwnerObject();
  EXPECT_EQ(pAnswered, static_cast<abi::IHostFacingFrame *>(pOwner.get()));
  EXPECT_EQ(pOwner->nGetInterfaceRefs(), nBase + 2);
  pAnswered->nRelease();

  // Building again on the same object must first let go of everything from the first build: query,
  // column and owner fall back to their earlier counts while the new ones rise. The new column is
  // only a unique key, so an identifying column here could only be a leftover.
  ASSERT_TRUE(desc->Build(second.get(), pOtherOwner.get(), false));
  EXPECT_EQ(first.nRefCount(), 1);
  EXPECT_EQ(nHostPartRefCount(pId), 1);
  EXPECT_EQ(pOwner->nGetInterfaceRefs(), nBase + 0);
  EXPECT_EQ(pOtherOwner->nGetInterfaceRefs(), nBase + 1);
  // No column of the old query is left behind as identifying.
  EXPECT_EQ(desc->pGetIdentifyingColumn(), nullptr);
  EXPECT_EQ(nIndexOf(*desc, desc->pGetUniqueColumn()), 0);
  // The new build does not start a walk: Next still needs First, as on a fresh description.
  EXPECT_EQ(desc->pNextColumn(), nullptr);
  desc.reset();
  EXPECT_EQ(second.nRefCount(), 1);
  EXPECT_EQ(pOtherOwner->nGetInterfaceRefs(), nBase + 0);
}

TEST_F(QueryDescTest, CloneSharesTheHostPartsAndLeavesEntriesAndOwnerBehindUnderAllocationFailures) {
  CTestQuery query(u"UPDATE t SET a = 1 LIMIT 2", abi::kHostQueryUpdate);
  IHostQueryTable *pTable = query.Table(u"t");
  IHostQueryColumn *pA = Column(query, pTable, u"a", kPrimary);
  IHostQueryColumn *pB = Column(query, pTable, u"b");
  query.Assignment(pA, nullptr);
  query.Item(HostQueryItemFields{});
  abi::IHostQuerySortItem *pSort = query.SortItem(1);
  abi::IHostQueryCondition *pCondition = pNewHostCondition();
  abi::IHostQueryObject *pSecond = pNewHostQueryObject();
  query.Objects(pCondition, pSecond);
  TablePtr pOwner = MakeTable(u"owner");
  CTestRecordOwner recordOwner;
  RefPtr<CRecord> pRecord(new CRecord(&recordOwner));

  const int32_t nBase = pOwner->nGetInterfaceRefs();
  QueryDescPtr desc(new CQueryDesc(query.get(), pOwner.get(), false));
  // Set before the record is attached, because the description's file query is looked up through
  // the record and its owner. The owner would answer null until this pointer is filled.
  recordOwner.m_pDesc = desc.get();
  desc->SetRecord(pRecord.get());
  EXPECT_EQ(desc->pGetFileQueryDesc(), desc.get());
  desc->SetProcedureCall(true);
  // Moves the column cursor to the first column, so the clone can show that it takes over the
  // position and not only the list.
  desc->pFirstColumn();
  CTestCnxDesc cnxDesc;
  RefPtr<CTestCnx> pCnx(new CTestCnx(u"cnx", cnxDesc.get()));
  // Fills the row-limit cache before cloning. The answer for this UPDATE is false despite its
  // LIMIT 2, and the clone below must repeat it without another read of the text.
  desc->bHasRowLimit(*pCnx);
  ASSERT_EQ(query.nCalls(7), 1);
  // Fetching the item puts the item cursor on the only one there is, which is why the clone's next
  // item is null.
  CQueryDescItem *pItem = desc->pFirstItem();

  // Only the call inside Armed is exposed to allocation failures; the checks around it run
  // normally. The callback answers false for a run in which cloning failed and true once a clone
  // was made.
  nSweepFaults<ModuleAllocationFaults>([&](auto &run) {
    CHashMap map(7);
    CQueryDesc *pCopy = run.Armed([&] { return desc->pClone(&map); });
    if (pCopy == nullptr) {
      // A failed clone must take its entry out of the map again, or a later lookup would return a
      // pointer to a destroyed description. The counts after it show that every part already taken
      // was given back.
      EXPECT_EQ(map.nGetCount(), 0);
      EXPECT_EQ(query.nRefCount(), 2);
      EXPECT_EQ(nHostPartRefCount(pA), 2);
      EXPECT_EQ(nHostPartRefCount(pSort), 2);
      EXPECT_EQ(nHostConditionRefCount(pCondition), 2);
      EXPECT_EQ(pItem->nGetCount(), 1u);
      EXPECT_EQ(pRecord->nGetRefCount(), 2);
      return false;
    }
    QueryDescPtr copy(pCopy);
    EXPECT_EQ(pFindClone(&map, desc.get()), pCopy);
    EXPECT_EQ(query.nRefCount(), 3);
    EXPECT_EQ(nHostPartRefCount(pTable), 3);
    EXPECT_EQ(nHostPartRefCount(pA), 3);
    EXPECT_EQ(nHostPartRefCount(pSort), 3);
    EXPECT_EQ(nHostConditionRefCount(pCondition), 3);
    EXPECT_EQ(nHostQueryObjectRefCount(pSecond), 3);
    // The item is shared, not copied: its count rises from 1 to 2, just as the host parts gain one
    // reference for the clone.
    EXPECT_EQ(pItem->nGetCount(), 2u);
    EXPECT_EQ(copy->pGetIdentifyingColumn(), pA);
    EXPECT_EQ(copy->pGetRowIdColumn(), pB);
    EXPECT_EQ(copy->pGetFirstSortColumn(), pB);
    EXPECT_EQ(copy->nGetQueryKind(), abi::kHostQueryUpdate);
    EXPECT_TRUE(copy->bIsProcedureCall());
    // The cursors go with the copy: the column walk goes on from the second.
    EXPECT_EQ(copy->pNextColumn(), pB);
    EXPECT_EQ(copy->pNextItem(), nullptr);
    // The row-limit answer is copied, not asked again.
    EXPECT_FALSE(copy->bHasRowLimit(*pCnx));
    EXPECT_EQ(query.nCalls(7), 1);
    // Assignments do not go along, although the query kind is still UPDATE. Code that needs them
    // must use the original or build again from the query.
    EXPECT_EQ(copy->pFirstAssignment(), nullptr);
    EXPECT_EQ(copy->pGetOwnerObject(), nullptr);
    // The record is cloned as well, not shared, and entered in the map, so that another object
    // cloned with the same map finds this copy instead of making a second one.
    EXPECT_NE(copy->pGetRecord(), nullptr);
    EXPECT_NE(copy->pGetRecord(), pRecord.get());
    EXPECT_EQ(pFindClone(&map, pRecord.get()), copy->pGetRecord());
    return true;
  });
  // The successful clone is gone too by now, so only the query's own references and those of the
  // first description may remain.
  EXPECT_EQ(query.nRefCount(), 2);
  EXPECT_EQ(nHostPartRefCount(pA), 2);
  EXPECT_EQ(pOwner->nGetInterfaceRefs(), nBase + 1);

  // A record the map already copied is taken, not cloned again.
  CHashMap map(7);
  RefPtr<CRecord> pKnown(new CRecord(&recordOwner));
  // Enters a finished copy of the record before cloning. The clone must look in the map first;
  // otherwise two copies of one record would exist within the same set of clones.
  RecordClonePair(&map, pRecord.get(), pKnown.get());
  QueryDescPtr copy(desc->pClone(&map));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->pGetRecord(), pKnown.get());
}

TEST_F(QueryDescTest, BuildUnderAllocationFailuresHoldsNothingAfterAFailure) {
  CTestQuery query(u"SELECT a, b FROM t ORDER BY b");
  IHostQueryTable *pTable = query.Table(u"t");
  IHostQueryColumn *pA = Column(query, pTable, u"a", kPrimary);
  Column(query, pTable, u"b");
  // Twelve items with long texts give many points at which an allocation can fail, including some
  // where part of the items has already been copied and must be released.
  for (int i = 0; i < 12; ++i) {
    HostQueryItemFields fields;
    fields.pszText = u"a long enough item text to need a block of its own";
    query.Item(fields);
  }
  abi::IHostQuerySortItem *pSort = query.SortItem(1);
  abi::IHostQueryCondition *pCondition = pNewHostCondition();
  query.Objects(pCondition, nullptr);
  TablePtr pOwner = MakeTable(u"owner");
  const int32_t nBase = pOwner->nGetInterfaceRefs();
  auto Sweep = [&](auto &run) {
    // pCreate reports a failed build as null, so the test can look at the counts without a
    // half-built object around.
    CQueryDesc *pDesc = run.Armed([&] { return CQueryDesc::pCreate(query.get(), pOwner.get(), false); });
    if (pDesc == nullptr) {
      // After a failure only the query's references remain. The tables, columns, sort items,
      // condition and owner are checked one by one because each is taken at a different point of
      // the build.
      EXPECT_EQ(query.nRefCount(), 1);
      EXPECT_EQ(nHostPartRefCount(pTable), 1);
      EXPECT_EQ(nHostPartRefCount(pA), 1);
      EXPECT_EQ(nHostPartRefCount(pSort), 1);
      EXPECT_EQ(nHostConditionRefCount(pCondition), 1);
      EXPECT_EQ(pOwner->nGetInterfaceRefs(), nBase);
      return false;
    }
    QueryDescPtr desc(pDesc);
    EXPECT_EQ(desc->nGetItemCount(), 12);
    EXPECT_EQ(nIndexOf(*desc, desc->pGetRowIdColumn()), 1);
    EXPECT_EQ(desc->pGetIdentifyingColumn(), pA);
    EXPECT_EQ(pOwner->nGetInterfaceRefs(), nBase + 1);
    return true;
  };
  // More than one is demanded so that the sweep cannot pass without meeting a failure: a build
  // that met none would succeed at once. The second sweep runs the same checks on failing host
  // blocks and sets no such minimum.
  EXPECT_GT(nSweepFaults<ModuleAllocationFaults>(Sweep), 1);
  nSweepFaults<HostBlockFaults>(Sweep);
}

// ---------------------------------------------------------------------------
// Table descriptions from a query

class TableDescFromQueryTest : public QueryDescTest {
 protected:
  // Sets what the host column reports about itself. A table description built from a query works
  // from these facts and not from a host description, which is why the columns in these tests are
  // added without one.
  static void Facts(IHostQueryColumn *p, int32_t nItemType, int32_t nHostType, int32_t nSize, int32_t nKeyFlags = 0,
                    bool bMemo = false, int32_t nKind = 0, int32_t nSubKind = 0) {
    HostColumnFacts facts;
    facts.nItemType = nItemType;
    facts.nHostType = nHostType;
    facts.nSize = nSize;
    facts.nKind = nKind;
    facts.nSubKind = nSubKind;
    facts.nKeyFlags = nKeyFlags;
    facts.bMemo = bMemo ? 1 : 0;
    SetHostColumnFacts(p, facts);
  }
  // Lists the names in key order, so one comparison checks which columns are keys as well as their
  // sequence.
  static std::vector<std::u16string> KeyNames(CTableDesc &table) {
    std::vector<std::u16string> names;
    for (int i = 0; i < table.nGetKeyCount(); ++i) names.push_back(Str(table.pKeyAt(i)->pszGetName()));
    return names;
  }
};

TEST_F(TableDescFromQueryTest, NewItemsTakeTheColumnsFactsAndTheFirstKeyIdentifies) {
  CTestDescServices services;
  CTestQuery query(u"SELECT o.code, o.id, o.notes, o.qty + 1 AS next FROM orders o");
  IHostQueryTable *pTable = query.Table(u"orders", u"o");
  IHostQueryColumn *pCode = query.Column(pTable, u"code");
  IHostQueryColumn *pId = query.Column(pTable, u"id");
  IHostQueryColumn *pNotes = query.Column(pTable, u"notes");
  IHostQueryColumn *pNext = query.Computed(u"next", u"o.qty + 1", pNewHostNode(20));
  Facts(pCode, 2, 18, 11, kDuplicates);
  Facts(pId, 5, 8, 4, kPrimary);
  Facts(pNotes, 18, 28, 0, 0, true);
  Facts(pNext, 25, 4, 8);
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  TablePtr pDesc = MakeTable(u"Q");
  CErrorStatus status;
  ASSERT_TRUE(pDesc->bBuildFromHostQuery(*desc, &status));
  EXPECT_EQ(pDesc->nGetLoadMode(), kLoadBuilt);
  // A table column keeps its own name as SQL name and carries its table's real name, not the alias
  // o. The computed column has the expression as SQL name and an empty table name. The memo
  // reports size 0 but takes 8 in the record.
  struct {
    const char16_t *pszName, *pszSqlName, *pszTable;
    int32_t nType, nSize;
  } aExpected[] = {
      {u"code", u"code", u"orders", kColText, 11},
      {u"id", u"id", u"orders", kColInt32, 4},
      {u"notes", u"notes", u"orders", kColBinaryMemo, 8},
      {u"next", u"o.qty + 1", u"", kColInt64, 8},
  };
  ASSERT_EQ(pDesc->nGetItemCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    CColumnDesc *pItem = pDesc->pItemAt(i);
    EXPECT_EQ(Str(pItem->pszGetName()), aExpected[i].pszName);
    EXPECT_EQ(Str(pItem->pszGetSqlName()), aExpected[i].pszSqlName);
    EXPECT_EQ(Str(pItem->pszGetTableName()), aExpected[i].pszTable);
    EXPECT_EQ(pItem->nGetType(), aExpected[i].nType);
    EXPECT_EQ(pItem->nGetSize(), aExpected[i].nSize);
    EXPECT_EQ(pItem->nGetColumnNumber(), i);
  }
  EXPECT_EQ(KeyNames(*pDesc), (std::vector<std::u16string>{u"code", u"id"}));
  EXPECT_EQ(pDesc->pKeyAt(0)->nGetKeyNumber(), 0);
  EXPECT_EQ(pDesc->pKeyAt(1)->nGetKeyNumber(), 1);
  EXPECT_TRUE(pDesc->pKeyAt(1)->bIsPrimaryKey());
  // The first key in column order identifies, even before a primary key.
  abi::IHostColumnDesc *pIdentifying = pDesc->pGetIdentifyingItem();
  EXPECT_EQ(pIdentifying, pDesc->pItemAt(0));
  if (pIdentifying) pIdentifying->nRelease();
  // Only the memo column enters this list, and as the item itself rather than a copy.
  ASSERT_EQ(pDesc->nGetListCount(), 1);
  EXPECT_EQ(pDesc->pGetListEntry(0), pDesc->pItemAt(2));
  EXPECT_EQ(pDesc->nGetDataSize(), 11 + 4 + 8 + 8);
  // The items follow each other without gaps: 11 for code, 4 for id and 8 for notes put the last
  // one at 23, and its own 8 bring the total to 31.
  EXPECT_EQ(pDesc->pItemAt(3)->nGetRecordOffset(), 23);
}

TEST_F(TableDescFromQueryTest, ItemsAlreadyThereAreAdaptedAndFollowTheColumnsRoles) {
  CTestDescServices services;
  TablePtr pDesc = MakeTable(u"Q");
  // As the server described the result: a wide text key, a wide memo, an
  // integer and a wide text.
  pDesc->AddItem(MakeColumn(u"name", kColWideText, 22, kUnique, -1, -1).get());
  pDesc->AddItem(MakeColumn(u"notes", kColWideMemo, 8, 0, -1, -1).get());
  pDesc->AddItem(MakeColumn(u"n", kColInt32, 4, 0, -1, -1).get());
  pDesc->AddItem(MakeColumn(u"label", kColWideText, 42, 0, -1, -1).get());
  // The description starts with one key and one memo entry. Both belong to columns that lose that
  // role below, so the build has to remove entries and not just add them.
  ASSERT_EQ(pDesc->nGetKeyCount(), 1);
  ASSERT_EQ(pDesc->nGetListCount(), 1);

  CTestQuery query(u"SELECT name, notes, n, label FROM t");
  IHostQueryTable *pTable = query.Table(u"t");
  IHostQueryColumn *apColumns[] = {query.Column(pTable, u"name", nullptr, u"nm"), query.Column(pTable, u"notes"),
                                   query.Column(pTable, u"n"), query.Column(pTable, u"label")};
  Facts(apColumns[0], 0, 16, 99, 0, false, 7);            // item type 0 keeps the type; no longer a key
  Facts(apColumns[1], 40, 16, 8, 0, false, 7, 95);        // an 8-bit host item: text memo, not a memo here
  Facts(apColumns[2], 19, 17, 8, kDuplicates, true, 7);   // now a key and a memo; takes the host type's column type
  Facts(apColumns[3], 40, 16, 8, 0, false, 7);            // (wide text, item type 40) keeps its type
  QueryDescPtr query_desc(new CQueryDesc(query.get(), nullptr, false));
  CErrorStatus status;
  ASSERT_TRUE(pDesc->bBuildFromHostQuery(*query_desc, &status));
  // No column was created, so the four items present before the build are the ones adapted. Anyone
  // who holds a pointer to one of them sees the new values.
  EXPECT_EQ(services.nColumnsMade(), 0);
  // Where the type is kept, so is the size: name stays at 22 although the host says 99, and label
  // at 42 although it says 8. Item n changes its type and takes the reported size 8 with it. The
  // SQL name follows the query in any case, as nm shows.
  struct {
    int32_t nType, nSize;
    const char16_t *pszSqlName;
  } aExpected[] = {
      {kColWideText, 22, u"nm"},
      {kColTextMemo, 8, u"notes"},
      {nColumnTypeFromHostType(17), 8, u"n"},
      {kColWideText, 42, u"label"},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    CColumnDesc *pItem = pDesc->pItemAt(i);
    EXPECT_EQ(pItem->nGetType(), aExpected[i].nType);
    EXPECT_EQ(pItem->nGetSize(), aExpected[i].nSize);
    EXPECT_EQ(Str(pItem->pszGetSqlName()), aExpected[i].pszSqlName);
    EXPECT_EQ(Str(pItem->pszGetTableName()), u"t");
    EXPECT_EQ(pItem->nGetHostItemKind(), 7);
  }
  // Guards the expectation for n: if host type 17 mapped to the type the item already had, that
  // row would pass without any change.
  ASSERT_NE(nColumnTypeFromHostType(17), kColInt32);
  // Key and memo entries follow the query's columns: name is no longer a key, so n moves up to
  // number 0 and now identifies, and n replaces notes in the memo list.
  EXPECT_EQ(KeyNames(*pDesc), (std::vector<std::u16string>{u"n"}));
  EXPECT_FALSE(pDesc->pItemAt(0)->bIsKey());
  EXPECT_EQ(pDesc->pItemAt(2)->nGetKeyNumber(), 0);
  ASSERT_EQ(pDesc->nGetListCount(), 1);
  EXPECT_EQ(pDesc->pGetListEntry(0), pDesc->pItemAt(2));
  abi::IHostColumnDesc *pIdentifying = pDesc->pGetIdentifyingItem();
  EXPECT_EQ(pIdentifying, pDesc->pItemAt(2));
  if (pIdentifying) pIdentifying->nRelease();
}

// Here no item exists to adapt, so one has to be created, which fails without a driver. The build
// must answer false, report the reason through the status and leave the description empty, with no
// half-made item in it.
TEST_F(TableDescFromQueryTest, WithoutADriverANewItemFailsAsAResultBuildDoes) {
  CTestQuery query(u"SELECT a FROM t");
  Facts(query.Column(query.Table(u"t"), u"a"), 5, 8, 4);
  QueryDescPtr desc(new CQueryDesc(query.get(), nullptr, false));
  CTestCnxDesc cnxDesc;
  RefPtr<CTestCnx> pCnx(new CTestCnx(u"cnx", cnxDesc.get()));
  TablePtr pDesc(new CTableDesc(pCnx.get()));
  CErrorStatus status;
  EXPECT_FALSE(pDesc->bBuildFromHostQuery(*desc, &status));
  EXPECT_EQ(status.nGetErrorId(), kErrorUnsupported);
  EXPECT_NE(ReportOf(status).find(u"8.5"), std::u16string::npos) << Narrow(ReportOf(status));
  EXPECT_EQ(pDesc->nGetItemCount(), 0);
  // Released while the connection it was built on is still held, so the fixture also checks that a
  // description can be destroyed after a failed build.
  pDesc.reset();
}

}  // namespace
}  // namespace rurir::testing
