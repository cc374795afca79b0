// Catalog text: the relation line and its rule codes, the table-type filter,
// the composite-key names of column lists, and the CREATE TABLE foreign-key
// reader (shapes it reads, shapes it skips, names with quotes, composite
// keys of both tables, the referenced descriptions released).
#include <gtest/gtest.h>

#include <string>

#include "host/CatalogText.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/TableDesc.h"
#include "support/HostBlockTest.h"
#include "support/TestDescriptions.h"

namespace rurir::testing {
namespace {

// Copying into an owning string makes EXPECT_EQ compare characters, not pointers. The cases that
// expect empty text also need pszGet to give a non-null, terminated string for a builder that
// nothing was written to.
std::u16string Text(const CTextBuilder &b) { return b.pszGet(); }

using CatalogText = CHostBlockTest;

TEST_F(CatalogText, RelationLines) {
  struct Case {
    // Only bit 0x20 adds the two rule fields at the end of the line: 0x20 and 0x3F give them,
    // while 0 and 0x1F stop after "0,1".
    int32_t nOptions;
    const char16_t *pszS1, *pszT1, *pszC1, *pszS2, *pszT2, *pszC2;
    int32_t nUpdate, nDelete;
    const char16_t *pszLine;
  };
  // A schema is prefixed with a dot only when it is neither null nor empty, and each side is
  // judged alone: S.A with plain B gives "S.A_B". The update code comes before the delete code,
  // mapped as 0 to 2022, 1 to 2021, 2 and 4 to 2023, and 3 to 2020. So update 2 with delete 3 ends
  // in 2023, 2020. Values outside that range, here 5 and -1, leave their field empty but keep its
  // tab, so the field positions hold. Quotes and brackets in names are copied without escaping.
  const Case kCases[] = {
      {0, nullptr, u"A", u"ID", nullptr, u"B", u"A_ID", 0, 0, u"A_B\tA\tID\t0,N\tB\tA_ID\t0,1"},
      {0, u"", u"A", u"ID", u"", u"B", u"A_ID", 0, 0, u"A_B\tA\tID\t0,N\tB\tA_ID\t0,1"},
      {0, u"S", u"A", u"ID", u"S", u"B", u"A_ID", 0, 0, u"S.A_S.B\tS.A\tID\t0,N\tS.B\tA_ID\t0,1"},
      {0, u"S", u"A", u"K1,K2", nullptr, u"B", u"F1,F2", 0, 0, u"S.A_B\tS.A\tK1,K2\t0,N\tB\tF1,F2\t0,1"},
      {0x20, nullptr, u"A", u"ID", nullptr, u"B", u"X", 0, 1, u"A_B\tA\tID\t0,N\tB\tX\t0,1\t2022\t2021"},
      {0x20, nullptr, u"A", u"ID", nullptr, u"B", u"X", 2, 3, u"A_B\tA\tID\t0,N\tB\tX\t0,1\t2023\t2020"},
      {0x20, nullptr, u"A", u"ID", nullptr, u"B", u"X", 4, 5, u"A_B\tA\tID\t0,N\tB\tX\t0,1\t2023\t"},
      {0x3F, nullptr, u"A", u"ID", nullptr, u"B", u"X", -1, 1, u"A_B\tA\tID\t0,N\tB\tX\t0,1\t\t2021"},
      {0x1F, nullptr, u"A", u"ID", nullptr, u"B", u"X", 0, 0, u"A_B\tA\tID\t0,N\tB\tX\t0,1"},
      {0, u"o'x", u"t\"1", u"c]1", nullptr, u"u", u"c", 0, 0, u"o'x.t\"1_u\to'x.t\"1\tc]1\t0,N\tu\tc\t0,1"},
  };
  for (const Case &c : kCases) {
    CTextBuilder b;
    AppendRelationLine(b, c.nOptions, c.pszS1, c.pszT1, c.pszC1, c.pszS2, c.pszT2, c.pszC2, c.nUpdate, c.nDelete);
    EXPECT_EQ(Text(b), c.pszLine);
  }
  // One "\r\n" between lines, none before the first or after the last.
  CTextBuilder b;
  // Both calls share one builder, so the separator has to come from AppendRelationLine itself when
  // text is already there.
  AppendRelationLine(b, 0, nullptr, u"A", u"1", nullptr, u"B", u"2", 0, 0);
  AppendRelationLine(b, 0, nullptr, u"C", u"3", nullptr, u"D", u"4", 0, 0);
  EXPECT_EQ(Text(b), u"A_B\tA\t1\t0,N\tB\t2\t0,1\r\nC_D\tC\t3\t0,N\tD\t4\t0,1");
}

TEST_F(CatalogText, TableTypeFilter) {
  struct Case {
    int32_t nFlags;
    const char16_t *pszFilter;
    const char16_t *pszOut;
  };
  // The types come out in the fixed order base, system, view, not in bit order, as 0x07 shows. A
  // filter brings its own AND and is joined by one space. The parentheses are needed because AND
  // binds tighter than OR in SQL; without them the schema condition in the 0x03 case would apply
  // to VIEW alone. With no type bit set the parentheses go but the space stays, giving " x=1", and
  // bits such as 0x38 add nothing.
  const Case kCases[] = {
      {0x01, nullptr, u"TABLE_TYPE='BASE TABLE'"},
      {0x02, nullptr, u"TABLE_TYPE='VIEW'"},
      {0x04, u"", u"TABLE_TYPE='SYSTEM TABLE'"},
      {0x07, nullptr, u"TABLE_TYPE='BASE TABLE' OR TABLE_TYPE='SYSTEM TABLE' OR TABLE_TYPE='VIEW'"},
      {0x03, u"AND TABLE_SCHEMA='dbo'", u"(TABLE_TYPE='BASE TABLE' OR TABLE_TYPE='VIEW') AND TABLE_SCHEMA='dbo'"},
      {0x01, u"AND x=1", u"(TABLE_TYPE='BASE TABLE') AND x=1"},
      {0x00, u"x=1", u" x=1"},
      {0x38, nullptr, u""},
  };
  for (const Case &c : kCases) {
    CTextBuilder b;
    // Text already in the builder must be replaced; if the function appended instead, every
    // expected string would fail on the leading "old".
    b.Append(u"old");
    BuildTableTypeFilter(b, c.pszFilter, c.nFlags);
    EXPECT_EQ(Text(b), c.pszOut) << c.nFlags;
  }
}

// A table description with the items and one composite key over parts.
TablePtr TableWithKey(const char16_t *pszTable, const char16_t *pszKey, std::initializer_list<const char16_t *> parts) {
  TablePtr table = MakeTable(pszTable);
  // Keeps the column objects at hand so that the second loop can add the same ones to the key, in
  // the order of the parts list. That order is what a column list is later matched against.
  std::vector<ColumnPtr> columns;
  for (const char16_t *pszPart : parts) {
    columns.push_back(MakeColumn(pszPart, kColText, 10));
    table->AddItem(columns.back().get());
  }
  ColumnPtr key = MakeColumn(pszKey, kColBinary, 0, kKeyComposite | kKeyDuplicates, 0);
  for (ColumnPtr &c : columns) key->bAddComponent(c.get());
  table->AddItem(key.get());
  return table;
}

// The list must name exactly the key's columns in key order, ignoring case. "a,b" becomes K_AB,
// while the reversed "B,A", the longer "A,B,C" and the single "A" stay as they were.
TEST_F(CatalogText, CompositeKeyNames) {
  TablePtr table = TableWithKey(u"T", u"K_AB", {u"A", u"B"});
  struct Case {
    const char16_t *pszList;
    int nCount;
    const char16_t *pszOut;
  };
  const Case kCases[] = {
      {u"A,B", 2, u"K_AB"}, {u"a,b", 2, u"K_AB"}, {u"B,A", 2, u"B,A"}, {u"A,B,C", 3, u"A,B,C"}, {u"A", 1, u"A"},
  };
  for (const Case &c : kCases) {
    // The call rewrites its argument in place, so each case starts from a fresh string.
    CTString s(c.pszList);
    ResolveCompositeKeyName(table.get(), s, c.nCount);
    EXPECT_EQ(std::u16string(s.pszGet()), c.pszOut);
  }
  // Without a table description there is no key to look up, and the list must come back unchanged.
  CTString s(u"A,B");
  ResolveCompositeKeyName(nullptr, s, 2);
  EXPECT_EQ(std::u16string(s.pszGet()), u"A,B");
}

TEST_F(CatalogText, ForeignKeysOfCreateTableText) {
  // The key here covers the referencing columns and the one in customers covers the referenced
  // columns, so a two-column constraint needs both descriptions to turn its lists into K_CUST and
  // PK_CUST.
  TablePtr self = TableWithKey(u"orders", u"K_CUST", {u"c1", u"c2"});
  TablePtr customers = TableWithKey(u"customers", u"PK_CUST", {u"id1", u"id2"});
  int nLoads = 0, nReleases = 0;
  // Hands out a borrowed pointer for customers and null for any other name, which stands for a
  // failed load. Ownership stays with the local TablePtr, so release only has to count.
  auto load = [&](const char16_t *pszName) -> CTableDesc * {
    ++nLoads;
    return std::u16string(pszName) == u"customers" ? customers.get() : nullptr;
  };
  auto release = [&](CTableDesc *) { ++nReleases; };
  struct Case {
    const char *pszWhat;
    const char16_t *pszText;
    int32_t nOptions;
    const char16_t *pszOut;
  };
  // The line starts with the constraint name, then the referenced table, then orders. An absent or
  // unrecognised rule gives 2021, and the update code comes first whatever the clause order: "ON
  // DELETE SET NULL ON UPDATE NO ACTION" ends in 2020, 2023. The unquoted (a) makes f1 unreadable,
  // yet f2 after it must still be found. Without bit 0x20 the parser writes nothing at all, unlike
  // AppendRelationLine, which still writes the shorter line.
  const Case kCases[] = {
      {"one column, no rules", u"  CONSTRAINT `fk1` FOREIGN KEY (`cust`) REFERENCES `cust` (`id`)\n", 0x20,
       u"fk1\tcust\tid\t0,N\torders\tcust\t0,1\t2021\t2021"},
      {"delete cascade, no update", u"CONSTRAINT `fk1` FOREIGN KEY (`a`) REFERENCES `p` (`id`) ON DELETE CASCADE", 0x20,
       u"fk1\tp\tid\t0,N\torders\ta\t0,1\t2021\t2022"},
      {"both rules", u"CONSTRAINT `f` FOREIGN KEY (`a`) REFERENCES `p` (`id`) ON DELETE SET NULL ON UPDATE NO ACTION",
       0x20, u"f\tp\tid\t0,N\torders\ta\t0,1\t2020\t2023"},
      {"unknown rule word", u"CONSTRAINT `f` FOREIGN KEY (`a`) REFERENCES `p` (`id`) ON DELETE RESTRICT", 0x20,
       u"f\tp\tid\t0,N\torders\ta\t0,1\t2021\t2021"},
      {"composite keys on both sides",
       u"CONSTRAINT `fk2` FOREIGN KEY (`c1`, `c2`) REFERENCES `customers` (`id1`,\t`id2`) ON UPDATE CASCADE", 0x20,
       u"fk2\tcustomers\tPK_CUST\t0,N\torders\tK_CUST\t0,1\t2022\t2021"},
      {"referenced table that cannot be loaded",
       u"CONSTRAINT `fk3` FOREIGN KEY (`c1`,`c2`) REFERENCES `nowhere` (`x`,`y`)", 0x20, u""},
      {"two constraints and a plain key between",
       u"PRIMARY KEY (`id`),\n  KEY `ix` (`a`),\n  CONSTRAINT `f1` FOREIGN KEY (`a`) REFERENCES `p` (`id`),\n"
       u"  CONSTRAINT `f2` FOREIGN KEY (`b`) REFERENCES `q` (`id`) ON DELETE CASCADE\n",
       0x20, u"f1\tp\tid\t0,N\torders\ta\t0,1\t2021\t2021\r\nf2\tq\tid\t0,N\torders\tb\t0,1\t2021\t2022"},
      {"a broken constraint does not stop the next",
       u"CONSTRAINT `f1` FOREIGN KEY (a) REFERENCES `p` (`id`), CONSTRAINT `f2` FOREIGN KEY (`b`) REFERENCES `q` (`id`)",
       0x20, u"f2\tq\tid\t0,N\torders\tb\t0,1\t2021\t2021"},
      {"a CHECK constraint gives no line", u"CONSTRAINT `c1` CHECK (`a` > 0)", 0x20, u""},
      {"names with quotes", u"CONSTRAINT `f'1` FOREIGN KEY (`a\"b`) REFERENCES `p]q` (`i'd`)", 0x20,
       u"f'1\tp]q\ti'd\t0,N\torders\ta\"b\t0,1\t2021\t2021"},
      {"lower-case keywords", u"CONSTRAINT `f` foreign key (`a`) references `p` (`id`) on delete cascade", 0x20,
       u"f\tp\tid\t0,N\torders\ta\t0,1\t2021\t2022"},
      {"an unterminated name", u"CONSTRAINT `f FOREIGN KEY", 0x20, u""},
      {"the text ends inside a word", u"CONSTRAINT `f` FOREIGN KE", 0x20, u""},
      {"without detailed lines nothing is written", u"CONSTRAINT `f` FOREIGN KEY (`a`) REFERENCES `p` (`id`)", 0x1F,
       u""},
      {"empty text", u"", 0x20, u""},
  };
  for (const Case &c : kCases) {
    CTextBuilder b;
    // The lambdas capture the counters by reference, so counts from one case would otherwise run
    // into the next.
    nLoads = nReleases = 0;
    ParseCreateTableForeignKeys(b, c.pszText, u"orders", self.get(), c.nOptions, load, release);
    EXPECT_EQ(Text(b), c.pszOut) << c.pszWhat;
    // Only the case that names customers gets a description from load, so it alone expects one
    // release. For `nowhere` the load yields null, and null must not be passed to release.
    EXPECT_EQ(nReleases, std::u16string(c.pszText).find(u"customers") != std::u16string::npos ? 1 : 0) << c.pszWhat;
  }
  // Single-column references load nothing.
  CTextBuilder b;
  nLoads = 0;
  // A single column name goes into the line as it stands, with no key name to look up, so the
  // referenced table's description is not needed.
  ParseCreateTableForeignKeys(b, u"CONSTRAINT `f` FOREIGN KEY (`a`) REFERENCES `p` (`id`)", u"orders", self.get(), 0x20,
                              load, release);
  EXPECT_EQ(nLoads, 0);
}

}  // namespace
}  // namespace rurir::testing
