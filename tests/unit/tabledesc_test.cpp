// Table descriptions: item naming and positions, keys and memo items, the
// record layout with composite keys, lookups, the errors of missing items,
// the identifying item, builds from result columns, the base load, copies,
// clones and rebuilds (with allocation failures), the connection release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/HashMap.h"
#include "sqlaccess/ResultColumnDesc.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/TestCnx.h"
#include "support/TestDescriptions.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

using testing::CTestDescServices;
using testing::ColumnPtr;
using testing::MakeColumn;
using testing::MakeTable;
using testing::ReportOf;
using testing::Str;
using testing::TablePtr;

class TableDescTest : public testing::CHostBlockTest {
 protected:
  // Gives the names in list order, so a comparison covers both the naming and the position of
  // items.
  std::vector<std::u16string> Names(CTableDesc &table) {
    std::vector<std::u16string> names;
    for (int i = 0; i < table.nGetItemCount(); ++i) names.push_back(Str(table.pItemAt(i)->pszGetName()));
    return names;
  }
  // Stands in for the services that create columns and tables and release connections. Tests make
  // it refuse requests or read its counts. As a fixture member it outlives the descriptions held
  // in a test body.
  CTestDescServices m_services;
};

TEST_F(TableDescTest, AddItemNamesAndDeduplicates) {
  TablePtr pTable = MakeTable();
  // Names are compared without case and a taken one gets a number counted up from 2, keeping its
  // own spelling. "name" finds NAME2 taken and becomes name3, and the given "NAME2" becomes
  // NAME22. An empty name becomes Expr1000.
  for (const char16_t *psz : {u"NAME", u"NAME", u"name", u"NAME2", u""}) {
    ASSERT_TRUE(pTable->AddItem(MakeColumn(psz, kColInt32, 4).get()));
  }
  EXPECT_EQ(Names(*pTable), (std::vector<std::u16string>{u"NAME", u"NAME2", u"name3", u"NAME22", u"Expr1000"}));
  // The temporary pointer in the loop let go at the end of its statement, so AddItem must have
  // taken a reference of its own.
  EXPECT_EQ(pTable->pItemAt(0)->nGetInterfaceRefs(), 1);  // the list's reference
}

TEST_F(TableDescTest, ColumnAndKeyNumberZeroGoFirst) {
  TablePtr pTable = MakeTable();
  // The last two arguments are the key number and the column number; -1 leaves the choice to the
  // table.
  pTable->AddItem(MakeColumn(u"a", kColInt32, 4, kKeyDuplicates, -1, -1).get());
  pTable->AddItem(MakeColumn(u"b", kColInt32, 4, kKeyDuplicates, -1, -1).get());
  pTable->AddItem(MakeColumn(u"c", kColInt32, 4, 0, -1, 7).get());
  // Zero for both puts the item at the front of the items and of the keys. The rest move up, so
  // the column number 7 given to "c" becomes 3, and the keys "a" and "b" go from 0 and 1 to 1 and
  // 2.
  pTable->AddItem(MakeColumn(u"first", kColInt32, 4, kKeyUnique, 0, 0).get());
  EXPECT_EQ(Names(*pTable), (std::vector<std::u16string>{u"first", u"a", u"b", u"c"}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pTable->pItemAt(i)->nGetColumnNumber(), i);
  ASSERT_EQ(pTable->nGetKeyCount(), 3);
  const char16_t *apszKeys[] = {u"first", u"a", u"b"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Str(pTable->pKeyAt(i)->pszGetName()), apszKeys[i]);
    EXPECT_EQ(pTable->pKeyAt(i)->nGetKeyNumber(), i);
  }
  // Column number -1 takes the count, others keep theirs.
  pTable->AddItem(MakeColumn(u"d", kColInt32, 4, 0, -1, -1).get());
  // Four items were there, so the new one gets 4.
  EXPECT_EQ(pTable->pItemAt(4)->nGetColumnNumber(), 4);
  EXPECT_EQ(pTable->nGetListCount(), 0);
  // The list count covers memo items: the five plain items left it at 0.
  pTable->AddItem(MakeColumn(u"m", kColBinaryMemo, 8).get());
  EXPECT_EQ(pTable->nGetListCount(), 1);
}

// A failed add leaves every key number as it was: the new item's and those
// a number-0 key renumbers.
TEST_F(TableDescTest, FailedAddItemKeepsKeyNumbersUnderAllocationFailures) {
  // A memo item has to enter one more list than a plain one, which adds a place where the add can
  // fail halfway. The key number is either 0, to go first, or -1, to be set from the count.
  struct {
    const char *pszName;
    int nType;
    int32_t nKeyNumber;
  } aCases[] = {
      {"memo key going first", kColBinaryMemo, 0},
      {"memo key numbered by the count", kColBinaryMemo, -1},
      {"plain key numbered by the count", kColInt32, -1},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
      TablePtr pTable = MakeTable();
      pTable->AddItem(MakeColumn(u"a", kColInt32, 4, kKeyDuplicates, -1, -1).get());
      // Key number 5 leaves a gap on purpose. Had a failed add renumbered the keys and counted
      // them afresh, this one would come back as 1.
      pTable->AddItem(MakeColumn(u"b", kColInt32, 4, kKeyDuplicates, 5, -1).get());
      ColumnPtr pItem = MakeColumn(u"k", c.nType, 8, kKeyDuplicates, c.nKeyNumber, -1);
      // Faults strike inside AddItem alone; the table and its first two items are built without
      // them.
      const bool bAdded = run.Armed([&] { return pTable->AddItem(pItem.get()); });
      if (!bAdded) {
        // The caller still holds the item and may add it again, so it must carry the number it
        // came with, 0 or -1, and not one assigned on the way.
        EXPECT_EQ(pItem->nGetKeyNumber(), c.nKeyNumber) << "fault at " << run.nFailAt();
        EXPECT_EQ(pTable->nGetItemCount(), 2);
        EXPECT_EQ(pTable->nGetListCount(), 0);
        EXPECT_EQ(pTable->nGetKeyCount(), 2);
        EXPECT_EQ(pTable->pKeyAt(0)->nGetKeyNumber(), 0) << "fault at " << run.nFailAt();
        EXPECT_EQ(pTable->pKeyAt(1)->nGetKeyNumber(), 5) << "fault at " << run.nFailAt();
        // False tells the sweep that this run failed through its fault.
        return false;
      }
      EXPECT_EQ(pTable->nGetKeyCount(), 3);
      // A number of 0 is kept. With -1 the item gets the count of keys before it, 2, even though
      // "b" holds 5.
      EXPECT_EQ(pItem->nGetKeyNumber(), c.nKeyNumber == 0 ? 0 : 2);
      return true;
    });
  }
}

// Offsets move over what the record image holds: a composite key takes no
// bytes there, so a plain item after it still lands inside the data size.
TEST_F(TableDescTest, LayoutWithCompositeKeys) {
  struct Item {
    int32_t nSize;
    bool bComposite;
  };
  // In the third case the 4-byte item sits at 0, the first composite key is given offset 4 without
  // using it, the 8-byte item also starts at 4, and the second key and the 2-byte item both get
  // 12. The data size is 14, and the total adds the keys' 12 and 6 bytes to reach 32.
  struct Case {
    std::vector<Item> items;
    std::vector<int32_t> offsets;
    int32_t nDataSize, nTotalSize;
  } aCases[] = {
      {{{4, false}, {8, false}, {12, true}}, {0, 4, 12}, 12, 24},
      {{{12, true}, {4, false}, {8, false}}, {0, 0, 4}, 12, 24},
      {{{4, false}, {12, true}, {8, false}, {6, true}, {2, false}}, {0, 4, 4, 12, 12}, 14, 32},
  };
  for (const Case &c : aCases) {
    TablePtr pTable = MakeTable();
    int n = 0;
    for (const Item &item : c.items) {
      // Names run i0, i1 and so on. One digit is enough for the five items of the longest case.
      std::u16string sName = u"i" + std::u16string(1, char16_t(u'0' + n++));
      ColumnPtr p = MakeColumn(sName.c_str(), kColBinary, item.nSize, item.bComposite ? kKeyComposite | kKeyDuplicates : 0);
      pTable->AddItem(p.get());
    }
    pTable->ComputeLayout();
    EXPECT_EQ(pTable->nGetDataSize(), c.nDataSize);
    EXPECT_EQ(pTable->nGetTotalSize(), c.nTotalSize);
    EXPECT_EQ(pTable->nGetElementCount(), static_cast<int32_t>(c.items.size()));
    for (size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(pTable->pItemAt(static_cast<int>(i))->nGetBufferOffset(0), c.offsets[i]) << i;
      EXPECT_EQ(pTable->pItemAt(static_cast<int>(i))->nGetItemIndex(0), static_cast<int32_t>(i));
      // Composite keys are left out because their bytes count in the total size alone. In the
      // first case the key's offset 12 plus its size 12 would pass the data size of 12.
      if (!c.items[i].bComposite) {
        EXPECT_LE(c.offsets[i] + c.items[i].nSize, c.nDataSize) << "item " << i << " lies past the image";
      }
    }
  }
}

TEST_F(TableDescTest, LookupsWithAndWithoutTrailingBlanks) {
  TablePtr pTable = MakeTable();
  pTable->AddItem(MakeColumn(u"CODE  ", kColInt32, 4).get());
  pTable->AddItem(MakeColumn(u"Name", kColInt32, 4).get());
  // Both modes ignore case. The default mode compares blanks, so "code" does not find "CODE  ",
  // while the trimmed mode drops trailing blanks on both sides. An empty name finds nothing.
  struct Case {
    const char16_t *pszName;
    int32_t nMode;
    const char16_t *pszFound;  // null: none
  } aCases[] = {
      {u"name", kFindDefault, u"Name"},   {u"NAME", kFindTrimmed, u"Name"},
      {u"Name ", kFindDefault, nullptr},  {u"Name   ", kFindTrimmed, u"Name"},
      {u"code", kFindDefault, nullptr},   {u"code", kFindTrimmed, u"CODE  "},
      {u"CODE  ", kFindDefault, u"CODE  "}, {u"", kFindTrimmed, nullptr},
  };
  for (const Case &c : aCases) {
    abi::IHostColumnDesc *p = pTable->pFindItemByName(c.pszName, c.nMode);
    EXPECT_EQ(p ? Str(p->pszGetName()) : std::u16string(u"<none>"), c.pszFound ? c.pszFound : u"<none>")
        << testing::Narrow(c.pszName) << " mode " << c.nMode;
  }
  // Returns the stored item itself, so the pointers can be compared.
  EXPECT_EQ(pTable->pFindItem(u"NAME"), pTable->pItemAt(1));
}

// Adds a connection to the services, for the descriptions that raise errors or count references on
// it.
class TableDescErrors : public testing::CTestCnxFixture {
 protected:
  CTestDescServices m_services;
};

TEST_F(TableDescErrors, MissingItemsRaiseTheirErrorsAtTheirPlaces) {
  TablePtr pTable(new CTableDesc(&Cnx()));
  // The two names differ so that the reports show which one each error uses: the description's
  // name or the table name.
  pTable->SetName(u"ORDERS");
  pTable->SetTableName(u"dbo.ORDERS");
  pTable->AddItem(MakeColumn(u"ID", kColInt32, 4).get());
  TablePtr pOther = MakeTable(u"OTHER");
  // The blanks after ID must not make it count as absent, and the composite key below has no
  // counterpart in pTable yet raises nothing.
  pOther->AddItem(MakeColumn(u"ID  ", kColInt32, 4).get());
  pOther->AddItem(MakeColumn(u"KEYPARTS", kColBinary, 4, kKeyComposite | kKeyDuplicates).get());
  CErrorStatus okStatus;
  EXPECT_TRUE(pTable->bCheckItemsExist(pOther.get(), &okStatus));
  EXPECT_TRUE(okStatus.bIsEmpty());

  // Both items are absent from pTable, but the check names the first one, QTY.
  pOther->AddItem(MakeColumn(u"QTY", kColInt32, 4).get());
  pOther->AddItem(MakeColumn(u"PRICE", kColInt32, 4).get());
  struct Case {
    int32_t nErrorId;
    const char16_t *pszPlace, *pszText1, *pszText2;
  } aCases[] = {
      {kErrorItemMissing, u"=8.1", u"ORDERS", u"QTY"},
      {kErrorItemNotFound, u"=8.2", u"dbo.ORDERS", u"PRICE"},
  };
  for (const Case &c : aCases) {
    CErrorStatus status;
    // The two errors come from different calls: the check over a whole description, and the lookup
    // of a single name, which answers null.
    if (c.nErrorId == kErrorItemMissing) {
      EXPECT_FALSE(pTable->bCheckItemsExist(pOther.get(), &status));
    } else {
      EXPECT_EQ(pTable->pFindItemOrRaise(u"PRICE", &status), nullptr);
    }
    EXPECT_EQ(status.nGetErrorId(), c.nErrorId);
    const std::u16string sReport = ReportOf(status);
    // The report must hold the place code, the name of the description or table, and the name of
    // the item that was not found.
    EXPECT_NE(sReport.find(c.pszPlace), std::u16string::npos) << testing::Narrow(sReport);
    EXPECT_NE(sReport.find(c.pszText1), std::u16string::npos) << testing::Narrow(sReport);
    EXPECT_NE(sReport.find(c.pszText2), std::u16string::npos) << testing::Narrow(sReport);
  }
  // Without a status the error is dropped.
  EXPECT_FALSE(pTable->bCheckItemsExist(pOther.get(), nullptr));
  // A null status is allowed here too, and the null answer is then the sole sign of failure.
  EXPECT_EQ(pTable->pFindItemOrRaise(u"PRICE", nullptr), nullptr);
}

TEST_F(TableDescErrors, BaseLoadFailsWithoutTouchingTheServer) {
  TablePtr pTable(new CTableDesc(&Cnx()));
  CErrorStatus status;
  // The name is stored in both name fields and the load mode is set before the load is tried, so
  // they hold even though the call fails.
  EXPECT_FALSE(pTable->bLoadByName(u"dbo.T", 0, &status));
  EXPECT_EQ(Str(pTable->pszGetName()), u"dbo.T");
  EXPECT_EQ(Str(pTable->pszGetTableName()), u"dbo.T");
  EXPECT_EQ(pTable->nGetLoadMode(), kLoadByName);
  // No statement reached the connection, so the failure was decided locally.
  EXPECT_TRUE(Cnx().Statements().empty());
  // A subclass that gives a structure query cannot run it without the
  // driver's SQL-function object.
  class CWithQuery : public CTableDesc {
   public:
    using CTableDesc::CTableDesc;
    // Fills in the text and answers nonzero, which takes bLoad on to the step that runs the query.
    // That step is the one that must report the unsupported error.
    int32_t bGetStructureQueryText(CTString *pOut) override {
      pOut->Set(u"SELECT 1");
      return 1;
    }
  };
  TablePtr pQuerying(new CWithQuery(&Cnx()));
  CErrorStatus status2;
  EXPECT_FALSE(pQuerying->bLoad(0, &status2));
  EXPECT_EQ(status2.nGetErrorId(), kErrorUnsupported);
  EXPECT_NE(ReportOf(status2).find(u"=1.4"), std::u16string::npos);
}

TEST_F(TableDescErrors, ConnectionIsReleasedThroughTheDriver) {
  // The fixture holds references of its own, so the counts below are taken relative to this one.
  const int nBefore = Cnx().nGetRefCount();
  {
    TablePtr pTable(new CTableDesc(&Cnx()));
    EXPECT_EQ(Cnx().nGetRefCount(), nBefore + 1);
    EXPECT_EQ(pTable->pGetCnx(), &Cnx());
    // A clone shares the connection but takes its own reference, so either description can go
    // first.
    TablePtr pCopy(pTable->pClone(nullptr));
    ASSERT_TRUE(pCopy);
    EXPECT_EQ(Cnx().nGetRefCount(), nBefore + 2);
  }
  EXPECT_EQ(Cnx().nGetRefCount(), nBefore);
  // One release for the table and one for the clone, both passed through the services. The
  // reference count alone would not tell that from a direct release.
  EXPECT_EQ(m_services.nCnxReleases(), 2);
}

TEST_F(TableDescTest, IdentifyingItem) {
  struct Key {
    const char16_t *pszName;
    uint16_t nFlags;
    int32_t nOptions;
  };
  struct Case {
    // With keys present, a unique or primary key beats one that allows duplicates. Among several
    // unique keys the first with kOptionNotNull wins: u2 replaces a plain u1, but does not replace
    // a u1 that has the option too. If all keys allow duplicates, the first is taken.
    std::vector<Key> items;
    const char16_t *pszChosen;  // null: none
  } aCases[] = {
      {{}, nullptr},
      {{{u"m", 0, 0}, {u"a", 0, 0}}, u"a"},                   // no keys: first non-memo (m is a memo below)
      {{{u"m", 0, 0}}, u"m"},                                 // every item a memo: the first
      {{{u"a", 0, 0}, {u"d", kKeyDuplicates, 0}, {u"u", kKeyUnique, 0}}, u"u"},
      {{{u"d", kKeyDuplicates, 0}, {u"p", kKeyPrimary, 0}}, u"p"},
      {{{u"u1", kKeyUnique, 0}, {u"u2", kKeyUnique, kOptionNotNull}}, u"u2"},  // server-valued replaces
      {{{u"u1", kKeyUnique, kOptionNotNull}, {u"u2", kKeyUnique, kOptionNotNull}}, u"u1"},
      {{{u"u1", kKeyUnique, 0}, {u"u2", kKeyUnique, 0}}, u"u1"},
      {{{u"d1", kKeyDuplicates, 0}, {u"d2", kKeyDuplicates, 0}}, u"d1"},  // no unique key: the first
  };
  for (const Case &c : aCases) {
    TablePtr pTable = MakeTable();
    for (const Key &key : c.items) {
      // The first letter of the name decides the type, so the case table needs no column for it.
      const bool bMemo = key.pszName[0] == u'm';
      ColumnPtr p = MakeColumn(key.pszName, bMemo ? kColTextMemo : kColInt32, 4, key.nFlags, -1);
      // Set before the item joins the table, so the choice sees it.
      p->SetOptions(key.nOptions);
      pTable->AddItem(p.get());
    }
    abi::IHostColumnDesc *p = pTable->pGetIdentifyingItem();
    EXPECT_EQ(p ? Str(p->pszGetName()) : std::u16string(u"<none>"), c.pszChosen ? c.pszChosen : u"<none>");
    if (p) {
      // The second call must give the item found by the first. Each call hands out a reference,
      // hence the two releases below.
      EXPECT_EQ(p, pTable->pGetIdentifyingItem()) << "chosen once";
      p->nRelease();
      p->nRelease();
    }
  }
}

TEST_F(TableDescTest, BuildFromResultNamesUnnamedColumns) {
  // Three columns without names and one complete one, so generated values and values passed
  // through are checked in one build.
  std::vector<CResultColumnDesc> columns(4);
  const char16_t *apszNames[] = {u"", u"", u"", u"ID"};
  for (int i = 0; i < 4; ++i) {
    columns[i].m_sName = apszNames[i];
    columns[i].m_nColumnType = kColInt32;
    columns[i].m_nByteSize = 4;
    columns[i].m_nSqlType = 4;
    columns[i].m_sSqlTypeName = u"int";
  }
  columns[3].m_nKeyFlags = kKeyPrimary;
  columns[3].m_sTableName = u"dbo.T";
  columns[3].m_sSqlName = u"[ID]";
  TablePtr pTable(new CTableDesc(nullptr));
  CErrorStatus status;
  ASSERT_TRUE(pTable->bBuildFromResult(columns, &status));
  // The first unnamed column gets Expr1000. The next two would get the same name, so they take the
  // numbers 2 and 3 behind it.
  EXPECT_EQ(Names(*pTable), (std::vector<std::u16string>{u"Expr1000", u"Expr10002", u"Expr10003", u"ID"}));
  EXPECT_FALSE(CTString(pTable->pszGetName()).bIsEmpty());
  EXPECT_EQ(pTable->nGetLoadMode(), kLoadBuilt);
  CColumnDesc *pFirst = pTable->pItemAt(0);
  // A column that names no table is given the generated name of the description.
  EXPECT_EQ(Str(pFirst->pszGetTableName()), Str(pTable->pszGetName()));
  EXPECT_EQ(Str(pFirst->pszGetSqlName()), u"");  // the name it came with: empty
  // It has no key flags, so it gets no place among the keys. ID is the one key and gets number 0.
  EXPECT_EQ(pFirst->nGetKeyNumber(), -1);
  CColumnDesc *pId = pTable->pItemAt(3);
  EXPECT_EQ(Str(pId->pszGetTableName()), u"dbo.T");
  EXPECT_EQ(Str(pId->pszGetSqlName()), u"[ID]");
  EXPECT_EQ(Str(pId->pszGetSqlTypeName()), u"int");
  EXPECT_EQ(pId->nGetOdbcType(), 4);
  EXPECT_EQ(pId->nGetKeyNumber(), 0);
  EXPECT_EQ(pTable->nGetKeyCount(), 1);
  // Four items of 4 bytes each, so the last one starts at 12.
  EXPECT_EQ(pTable->nGetDataSize(), 16);
  EXPECT_EQ(pId->nGetBufferOffset(0), 12);

  // Another unnamed result gets another name.
  TablePtr pSecond(new CTableDesc(nullptr));
  ASSERT_TRUE(pSecond->bBuildFromResult(std::span<const CResultColumnDesc>(columns.data(), 1), &status));
  // Generated table names must differ between descriptions, even when both are built from the same
  // column.
  EXPECT_NE(Str(pSecond->pszGetName()), Str(pTable->pszGetName()));
}

TEST_F(TableDescTest, BuildFromResultWithoutFactoryFails) {
  std::vector<CResultColumnDesc> columns(1);
  columns[0].m_sName = u"a";
  // The first request for a column is refused. The build must then fill the status and leave no
  // half-built item list.
  m_services.FailColumnsAfter(0);
  TablePtr pTable(new CTableDesc(nullptr));
  CErrorStatus status;
  EXPECT_FALSE(pTable->bBuildFromResult(columns, &status));
  EXPECT_FALSE(status.bIsEmpty());
  EXPECT_EQ(pTable->nGetItemCount(), 0);
}

TEST_F(TableDescTest, ResultColumnCopyAndClone) {
  CResultColumnDesc source;
  source.m_sName = u"a";
  // Does not fit in 32 bits, so a copy through a narrower field would lose it.
  source.m_nColumnSize = int64_t(1) << 40;
  source.m_nByteSize = 9;
  source.m_nIntegerDigits = 3;
  source.m_nDecimals = 4;
  source.m_nSqlType = 2;
  source.m_sSqlTypeName = u"numeric";
  // The three further fields get different values, 5, 6 and 7, and are checked below by their sum
  // of 18.
  source.m_nFurther1 = 5;
  source.m_nFurther2 = 6;
  source.m_nColumnType = kColDecimal;
  source.m_nKeyFlags = kKeyUnique;
  source.m_sTableName = u"T";
  source.m_sSqlName = u"[a]";
  source.m_nFurther3 = 7;
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    CHashMap map(7);
    CResultColumnDesc *pCopy = run.Armed([&] { return source.pClone(&map); });
    if (pCopy == nullptr) {
      // The map must not keep a pair for a copy that was thrown away, or a later lookup would
      // return a dangling pointer.
      EXPECT_EQ(map.nGetCount(), 0);
      return false;
    }
    EXPECT_EQ(pFindClone(&map, &source), pCopy);
    EXPECT_EQ(Str(pCopy->m_sName), u"a");
    EXPECT_EQ(pCopy->m_nColumnSize, source.m_nColumnSize);
    EXPECT_EQ(pCopy->m_nByteSize, 9);
    EXPECT_EQ(pCopy->m_nIntegerDigits, 3);
    EXPECT_EQ(pCopy->m_nDecimals, 4);
    EXPECT_EQ(pCopy->m_nSqlType, 2);
    EXPECT_EQ(Str(pCopy->m_sSqlTypeName), u"numeric");
    EXPECT_EQ(pCopy->m_nFurther1 + pCopy->m_nFurther2 + pCopy->m_nFurther3, 18);
    EXPECT_EQ(pCopy->m_nColumnType, kColDecimal);
    EXPECT_EQ(pCopy->m_nKeyFlags, kKeyUnique);
    EXPECT_EQ(Str(pCopy->m_sTableName), u"T");
    EXPECT_EQ(Str(pCopy->m_sSqlName), u"[a]");
    // The copy is a plain object owned by the caller, without reference counting, and the map does
    // not free it.
    delete pCopy;
    return true;
  });
}

// A table of three items where the composite key is made of the other two.
TablePtr MakeTableWithCompositeKey() {
  // A name this long needs a block of its own, which gives the sweeps one more allocation to fail.
  TablePtr pTable = MakeTable(u"a table name long enough for a block");
  pTable->SetFurtherTexts(u"f1", u"f2", u"f3");
  ColumnPtr pA = MakeColumn(u"a", kColText, 11, kKeyUnique, -1);
  // Unique and not null, so "a" becomes the identifying item of the table, which the clone and
  // rebuild tests rely on.
  pA->SetOptions(kOptionNotNull);
  ColumnPtr pB = MakeColumn(u"b", kColInt32, 4);
  ColumnPtr pKey = MakeColumn(u"key of a and b", kColBinary, 0, kKeyComposite | kKeyDuplicates, -1);
  pTable->AddItem(pA.get());
  pTable->AddItem(pB.get());
  pTable->AddItem(pKey.get());
  // The parts are given by name, so the items "a" and "b" must already be in the table.
  pTable->bAddItemToKey(pKey.get(), u"a", nullptr);
  pTable->bAddItemToKey(pKey.get(), u"b", nullptr);
  // Comes last, when all items and key parts are in place, because the tests compare the sizes of
  // the copies with these.
  pTable->ComputeLayout();
  return pTable;
}

TEST_F(TableDescTest, CopyFromSharesElementsAndCloneUnderAllocationFailures) {
  TablePtr pSource = MakeTableWithCompositeKey();
  // Asked for up front so that the source has chosen its item and holds its reference before the
  // counts are taken. The reference handed out here is given back at once.
  abi::IHostColumnDesc *pId = pSource->pGetIdentifyingItem();
  ASSERT_NE(pId, nullptr);
  pId->nRelease();
  CColumnDesc *pA = pSource->pItemAt(0);
  const int32_t nRefsBefore = pA->nGetInterfaceRefs();
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    CHashMap map(7);
    CTableDesc *pCopy = run.Armed([&] { return pSource->pClone(&map); });
    if (pCopy == nullptr) {
      EXPECT_EQ(map.nGetCount(), 0);
      // A clone that fails after sharing some items must give their references back, or the
      // source's items would never be freed.
      EXPECT_EQ(pA->nGetInterfaceRefs(), nRefsBefore) << "a reference left behind";
      return false;
    }
    // Takes over the clone's first reference, so the clone goes away at the end of each run and
    // its references with it.
    TablePtr held(pCopy);
    EXPECT_EQ(pFindClone(&map, pSource.get()), pCopy);
    EXPECT_EQ(pCopy->nGetItemCount(), 3);
    EXPECT_EQ(pCopy->pItemAt(0), pA);  // shared, not copied
    EXPECT_EQ(pCopy->nGetKeyCount(), pSource->nGetKeyCount());
    EXPECT_EQ(pCopy->nGetDataSize(), pSource->nGetDataSize());
    EXPECT_EQ(Str(pCopy->pszGetFurtherText3()), u"f3");
    // The list and the identifying item of each description hold one each.
    EXPECT_EQ(pA->nGetInterfaceRefs(), 2 * nRefsBefore);
    return true;
  });
  // With every clone gone, the count must be back where it started.
  EXPECT_EQ(pA->nGetInterfaceRefs(), nRefsBefore);
}

TEST_F(TableDescTest, RebuildClonesItemsOnceUnderAllocationFailures) {
  TablePtr pSource = MakeTableWithCompositeKey();
  // Makes the source choose its item before the rebuild, so the copy has a choice to carry over to
  // its own items.
  abi::IHostColumnDesc *pId = pSource->pGetIdentifyingItem();
  pId->nRelease();
  // Without a map, with the caller's empty map, and with one that already
  // holds an earlier copy of the first item: a failed run leaves only the
  // earlier pair there, none naming a copy that went away with it.
  enum { kNoMap, kEmptyMap, kEarlierPair };
  for (const int nMap : {kNoMap, kEmptyMap, kEarlierPair}) {
    SCOPED_TRACE(nMap);
    // An independent copy of item "a", made outside the sweep. This pointer keeps it alive across
    // all runs, as each run's map refers to it.
    ColumnPtr pEarlier(pSource->pItemAt(0)->pClone(nullptr, 0, nullptr));
    testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
      CHashMap map(7);
      if (nMap == kEarlierPair) RecordClonePair(&map, pSource->pItemAt(0), pEarlier.get());
      // 1 when the earlier pair was recorded and 0 otherwise. A failed rebuild has to return to
      // this number, whatever it added in between.
      const int nPairsBefore = map.nGetCount();
      CHashMap *pMap = nMap == kNoMap ? nullptr : &map;
      CTableDesc *pCopy = run.Armed([&] { return pSource->pRebuild(0, pMap); });
      if (pCopy == nullptr) {
        EXPECT_EQ(map.nGetCount(), nPairsBefore) << "fail at " << run.nFailAt();
        if (nMap == kEarlierPair) EXPECT_EQ(pFindClone(&map, pSource->pItemAt(0)), pEarlier.get());
        return false;
      }
      TablePtr held(pCopy);
      if (pMap) {
        // One pair for each item and none for the table. With the earlier pair in the map, the
        // rebuild adds just the other two.
        EXPECT_EQ(map.nGetCount(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pFindClone(pMap, pSource->pItemAt(i)), pCopy->pItemAt(i));
      }
      // An item that already has a copy in the map is not copied again; the rebuilt table takes
      // that copy.
      if (nMap == kEarlierPair) EXPECT_EQ(pCopy->pItemAt(0), pEarlier.get());
      EXPECT_EQ(pCopy->nGetItemCount(), 3);
      for (int i = 0; i < 3; ++i) {
        // Here the items are new objects, whereas pClone shares them between the descriptions.
        EXPECT_NE(pCopy->pItemAt(i), pSource->pItemAt(i));
        EXPECT_EQ(Str(pCopy->pItemAt(i)->pszGetName()), Str(pSource->pItemAt(i)->pszGetName()));
      }
      CColumnDesc *pKeyCopy = pCopy->pItemAt(2);
      EXPECT_EQ(pKeyCopy->nGetComponentCount(), 2);
      // Keeps the component reads below within range. ASSERT_EQ cannot be used in a lambda that
      // returns a value, so the run ends by hand after the failed check.
      if (pKeyCopy->nGetComponentCount() != 2) return true;
      // A key that still pointed at the source's items would break as soon as the source went away
      // or its items changed.
      EXPECT_EQ(pKeyCopy->pComponentAt(0), pCopy->pItemAt(0)) << "the part is the copied item";
      EXPECT_EQ(pKeyCopy->pComponentAt(1), pCopy->pItemAt(1));
      EXPECT_EQ(pCopy->nGetDataSize(), pSource->nGetDataSize());
      EXPECT_EQ(pCopy->nGetTotalSize(), pSource->nGetTotalSize());
      abi::IHostColumnDesc *pCopyId = pCopy->pGetIdentifyingItem();
      // The choice must be moved to the copied item and not keep pointing at the source's.
      EXPECT_EQ(pCopyId, pCopy->pItemAt(0));
      if (pCopyId) pCopyId->nRelease();
      return true;
    });
  }
}

TEST_F(TableDescTest, RebuildWithoutFactoryAnswersNull) {
  TablePtr pSource = MakeTableWithCompositeKey();
  // Set once the source is complete, so the refused request is the one pRebuild makes for the new
  // table. Without a status parameter, null is its whole answer.
  m_services.FailTablesAfter(0);
  EXPECT_EQ(pSource->pRebuild(0, nullptr), nullptr);
}

TEST_F(TableDescTest, HostItemTypesToColumnTypes) {
  // Several host types can share one column type: 5, 33 and 42 all give 5, and 28 and 43 give 23.
  // Types without an entry of their own, such as 1 and 99, give 15.
  struct Case {
    int32_t nHostItemType, nColumnType;
  } aCases[] = {
      {0, 0},   {2, 2},   {3, 3},   {8, 3},   {4, 4},   {5, 5},   {33, 5},  {42, 5},  {6, 6},   {7, 7},
      {9, 9},   {10, 10}, {11, 11}, {12, 26}, {13, 13}, {14, 14}, {17, 17}, {18, 18}, {30, 18}, {23, 21},
      {24, 1},  {25, 19}, {26, 22}, {27, 20}, {28, 23}, {43, 23}, {34, 24}, {35, 25}, {36, 12}, {37, 27},
      {38, 28}, {39, 29}, {40, 30}, {41, 31}, {44, 34}, {45, 36}, {46, 35}, {47, 37}, {1, 15},  {99, 15},
  };
  for (const Case &c : aCases) {
    EXPECT_EQ(CTableDesc::nColumnTypeFromHostItemType(c.nHostItemType), c.nColumnType) << c.nHostItemType;
  }
}

// The host's own descriptions (an older interface version) are read through
// the same slots: checks, copies, NULL acceptance and type names.
TEST_F(TableDescTest, HostDescriptionsReadThroughTheSameSlots) {
  // Other tests may have left descriptions alive, so the balance at the end is checked against
  // this count and not against zero.
  const long nLiveBefore = testing::nLiveHostDescriptions();
  {
    abi::IHostTableDesc *pHostTable = testing::pNewHostTable(u"HOSTFILE");
    // Text sizes are in bytes and include the terminator: 31 gives VARCHAR(30), and 42 bytes are
    // 21 wide units, so NVARCHAR(20).
    struct Item {
      const char16_t *pszName;
      int32_t nType, nSize;
      uint16_t nFlags;
      bool bAcceptsNull;
      const char16_t *pszTypeName;
    } aItems[] = {
        {u"ID", kColInt32, 4, kKeyPrimary, false, u"INTEGER"},
        {u"NAME", kColText, 31, 0, true, u"VARCHAR(30)"},
        {u"NOTE", kColWideText, 42, kKeyUnique, true, u"NVARCHAR(20)"},
        {u"SEQ", kColAutoId32, 4, 0, false, u"INTEGER"},
    };
    CSqlTypeNameMap names;
    for (const Item &item : aItems) {
      abi::IHostColumnDesc *p = testing::pNewHostItem(item.pszName, item.nType, item.nSize, item.nFlags);
      EXPECT_LT(p->nGetInterfaceVersion(), 9);
      EXPECT_EQ(bAcceptsNull(p), item.bAcceptsNull) << testing::Narrow(item.pszName);
      CTString sType;
      EXPECT_TRUE(names.bFormatTypeName(p, sType));
      EXPECT_EQ(Str(sType), item.pszTypeName);
      // The table must take its own reference, since the loop drops this one right after and the
      // items are read later.
      testing::AddHostItem(pHostTable, p);
      p->nRelease();
    }
    TablePtr pTable = MakeTable();
    // Covers three of the four host items, two of them in another case, so NOTE is the one the
    // check must report.
    for (const char16_t *psz : {u"id", u"NAME", u"seq"}) pTable->AddItem(MakeColumn(psz, kColInt32, 4).get());
    CErrorStatus status;
    EXPECT_FALSE(pTable->bCheckItemsExist(pHostTable, &status));
    EXPECT_NE(ReportOf(status).find(u"NOTE"), std::u16string::npos);
    pTable->AddItem(MakeColumn(u"note  ", kColInt32, 4).get());  // trailing blanks are not read
    EXPECT_TRUE(pTable->bCheckItemsExist(pHostTable, nullptr));

    abi::IHostColumnDesc *pId = pHostTable->pGetItem(0);
    ColumnPtr pCopy(new CColumnDesc);
    // The host item was made with kKeyPrimary alone. The copy also carries the ascending and
    // unique flags, so the key flags are completed on the way.
    pCopy->bCopyFrom(pId, true, 3);
    EXPECT_EQ(pCopy->nGetType(), kColInt32);
    EXPECT_EQ(pCopy->nGetKeyFlags(), kKeyAscending | kKeyUnique | kKeyPrimary);
    EXPECT_EQ(Str(pCopy->pszGetExtraText1()), u"host extra 1");
    // The host item's table name is that of the host table it was added to.
    EXPECT_EQ(Str(pCopy->pszGetTableName()), u"HOSTFILE");
    EXPECT_TRUE(pCopy->bIsCompatibleWith(pId, false));
    // pGetItem handed out a reference, so it is given back before the table's own. An extra or
    // forgotten release would show in the count below.
    pId->nRelease();
    pHostTable->nRelease();
  }
  EXPECT_EQ(testing::nLiveHostDescriptions(), nLiveBefore);
}

}  // namespace
}  // namespace rurir
