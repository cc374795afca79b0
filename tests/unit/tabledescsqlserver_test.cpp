// The SQL Server table description on the scripted driver, with catalog rows
// in the layouts FreeTDS answers (SQLColumns 19 columns, SQLStatistics 13)
// and the computed columns as rows of the executed query: types, identity,
// GUIDs, defaults through the host's evaluator, names up to 128 characters,
// indexes and composite keys, computed columns of this schema only, the
// failures with their places, the driver and SQL-function slots that reach
// the load, fault sweeps, and the rules (hexadecimal, identity names).
//
// Values assumed, not measured on a server: nvarchar(max) has COLUMN_SIZE 0;
// COLUMN_DEF comes as "((0))", "(newid())", "(0x0A0B)", "('2020-01-31')",
// "(getdate())"; an identity column's TYPE_NAME is "int identity".
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <new>
#include <string>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/HashMap.h"
#include "foundation/SharedString.h"
#include "host/SQLFunctions.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/TableDescSQLServer.h"
#include "support/CatalogRows.h"
#include "support/DriverFaultSweep.h"
#include "support/FaultSweep.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

bool bContains(const std::u16string &text, const char16_t *pszPart) { return text.find(pszPart) != std::u16string::npos; }
// Widens byte by byte, which is right for ASCII names only.
std::u16string U16(const std::string &s) { return std::u16string(s.begin(), s.end()); }
// Narrows text for failure messages. Null reads as empty and each unit from 128 up becomes a
// question mark, so the result is for reading, not for comparing.
std::string Text8(const char16_t *psz) {
  std::string s;
  for (const char16_t *p = psz ? psz : u""; *p; ++p) s += *p < 128 ? char(*p) : '?';
  return s;
}

// Each load takes its catalog answers from a queue: the first queued result serves SQLColumns, the
// second SQLStatistics. Executed statements are answered by rows matched on a part of their text
// instead, so these may be added in any order relative to the queue.
class SqlServerTableImport : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_cnx = Opened(m_desc);
    ScriptLoadStatements();
  }
  // The statements the load runs read three columns: the schema lookup its
  // first (the owner dbo), the computed-column query all three.
  void ScriptLoadStatements() {
    // These result columns hold for every executed statement, not just the two named above, which
    // is why an unrelated SELECT later describes three columns as well.
    m_driver.SetResultColumn(1, "name");
    m_driver.SetResultColumn(2, "definition");
    m_driver.SetResultColumn(3, "is_persisted", SQL_INTEGER, 10);
    m_driver.AddResultRowFor("OBJECT_SCHEMA_NAME");
    // A cell goes into the row added last, so this line has to follow its AddResultRowFor.
    m_driver.SetRowCell(1, "dbo");
  }
  void TearDown() override {
    // The evaluator and the fixture's connection are let go while the driver is still there; the
    // base tear-down comes last.
    m_pDriver->bSetHostHandle(nullptr);
    Forget(m_cnx);
    CSqlServerCnxTest::TearDown();
  }
  // The computed column of the query's rows for this table.
  void AddComputed(const char *pszName, const char *pszDefinition, const char *pszPersisted) {
    // A null pointer for the definition scripts a NULL cell. Rows gather across calls, so one load
    // can see several computed columns.
    m_driver.AddResultRowFor("sys.computed_columns");
    m_driver.SetRowCell(1, pszName);
    m_driver.SetRowCell(2, pszDefinition);
    m_driver.SetRowCell(3, pszPersisted);
  }
  // Loads through the driver's factory and load (slots 45 and 53).
  CTableDesc *pLoad(const char16_t *pszName, CErrorStatus *pStatus) {
    // Runs with default flags. The caller owns a reference to the result and gives it back with
    // nReleaseInternal; a failed load answers null and fills the status.
    return m_pDriver->pLoadTableDesc(pszName, m_cnx.get(), pStatus);
  }
  static CColumnDesc *pItem(CTableDesc *pDesc, const char16_t *pszName) {
    return static_cast<CColumnDesc *>(pDesc->pFindItemByName(pszName, kFindDefault));
  }
  static std::u16string DefaultText(CColumnDesc *pItem) {
    CSharedString text;
    if (pItem->GetDefault().bIsNull() || pItem->GetDefault().nGetAsText(text) != 0) return u"<none>";
    return text.pszGet();
  }

  RefPtr<CCnxSQLServer> m_cnx;
  // Live statements counted at the end of the previous sweep run, so that a run is charged only
  // with what it left behind itself.
  int m_nStatementsBefore = 0;
};

// Column rows give name, ODBC type, type name, size, digits and default, with \N standing for
// NULL. ODD follows a row with type 93 and has a NULL type, so a value left over from the row
// before would show.
TEST_F(SqlServerTableImport, ColumnsGetTypesDigitsIdentityAndTheirSqlTypeNames) {
  m_driver.QueueResultRows(Lines({ColumnRow("ID", "4", "int identity", "10", "0", "\\N"),
                                  ColumnRow("NAME", "-9", "nvarchar", "50", "\\N", "\\N"),
                                  ColumnRow("AMOUNT", "2", "numeric", "10", "2", "\\N"),
                                  ColumnRow("NOTE", "-10", "nvarchar", "0", "\\N", "\\N"),
                                  ColumnRow("STAMP", "93", "datetime2", "27", "7", "\\N"),
                                  ColumnRow("ODD", "\\N", "sql_variant", "8000", "\\N", "\\N"),
                                  ColumnRow("LAST", "4", "int identity", "10", "0", "\\N")})
                                .c_str());
  // A row with an empty index name is the table's own statistics row, which SQLStatistics puts
  // ahead of the indexes. It must create no key.
  m_driver.QueueResultRows(IndexRow("", 0, "", "").c_str());
  CErrorStatusODBC status;
  CTableDesc *pDesc = pLoad(u"T", &status);
  ASSERT_NE(pDesc, nullptr) << std::u16string(status.pszGetReport()).size();
  ASSERT_EQ(pDesc->nGetItemCount(), 7);
  CColumnDesc *pId = pItem(pDesc, u"ID");
  EXPECT_EQ(pId->nGetType(), kColAutoId32);
  EXPECT_EQ(pId->nGetSize(), 4);
  // No index is reported here, yet the identity column counts as the table's one key: it is marked
  // unique and takes key number 0.
  EXPECT_EQ(pId->nGetKeyFlags(), kKeyUnique);
  EXPECT_EQ(pId->nGetKeyNumber(), 0);
  EXPECT_EQ(pDesc->nGetKeyCount(), 1);
  EXPECT_EQ(std::u16string(pId->pszGetSqlTypeName()), u"int identity");
  EXPECT_EQ(pId->nGetOdbcType(), SQL_INTEGER);
  CColumnDesc *pAmount = pItem(pDesc, u"AMOUNT");
  // Precision counts the digits before the point: numeric(10,2) gives 10 - 2 = 8, with the scale
  // of 2 kept apart.
  EXPECT_EQ(pAmount->nGetPrecision(), 8);
  EXPECT_EQ(pAmount->nGetScale(), 2);
  EXPECT_EQ(pAmount->nGetColumnNumber(), 2);
  EXPECT_EQ(pAmount->nGetKeyNumber(), -1);
  // A NULL DATA_TYPE reads as 0, never as the row before's type.
  EXPECT_EQ(pItem(pDesc, u"ODD")->nGetOdbcType(), 0);
  EXPECT_EQ(pItem(pDesc, u"STAMP")->nGetOdbcType(), 93);
  EXPECT_TRUE(pItem(pDesc, u"NOTE")->bIsTextMemo()) << "nvarchar(max) answers COLUMN_SIZE 0";
  EXPECT_EQ(std::u16string(pItem(pDesc, u"STAMP")->pszGetSqlTypeName()), u"datetime2");
  // Only the first identity column of an import is one.
  EXPECT_EQ(pItem(pDesc, u"LAST")->nGetKeyFlags(), 0);
  // LAST has the same type name as ID but comes second, so it is imported as a plain integer
  // without key flags.
  EXPECT_NE(pItem(pDesc, u"LAST")->nGetType(), kColAutoId32);
  EXPECT_GT(pDesc->nGetDataSize(), 0) << "the layout is computed";
  // Every statement the load allocated must be closed by the time it answers, not when the
  // description is released.
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
  pDesc->nReleaseInternal();
}

// Checks what makes a column an identity column and which type it gets. Nothing else in the row
// differs, so the data type, the type name and the connection's option decide alone.
TEST_F(SqlServerTableImport, IdentityKindsAndTheHostOption) {
  struct Case {
    const char *pszDataType;
    const char *pszTypeName;
    bool bHostOption;
    int32_t nType;  // 0: the mapped type
    int32_t nSize;
    uint16_t nFlags;
  };
  // Only the int identity becomes the 4-byte kColAutoId32; bigint and smallint both become the
  // 8-byte kColAutoId. The name is compared without regard to case and needs a blank before
  // "identity", so "intidentity" and a bare "identity" stay ordinary. The host option turns the
  // recognition off even for a proper name.
  const Case kCases[] = {
      {"-5", "bigint identity", false, kColAutoId, 8, kKeyUnique},
      {"5", "smallint identity", false, kColAutoId, 8, kKeyUnique},
      {"4", "INT IDENTITY", false, kColAutoId32, 4, kKeyUnique},
      {"4", "int identity", true, 0, 0, 0},
      {"4", "identity", false, 0, 0, 0},
      {"4", "intidentity", false, 0, 0, 0},
  };
  for (const Case &c : kCases) {
    // The option is kept on the connection, which all cases share, so each case sets it explicitly
    // and the test puts it back at the end.
    m_cnx->SetHostOption(c.bHostOption);
    m_driver.QueueResultRows(ColumnRow("ID", c.pszDataType, c.pszTypeName, "10", "0", "\\N").c_str());
    // An empty second result means no indexes, so key flags found on the column can come only from
    // the identity rule.
    m_driver.QueueResultRows("");
    CErrorStatusODBC status;
    CTableDesc *pDesc = pLoad(u"T", &status);
    ASSERT_NE(pDesc, nullptr) << c.pszTypeName;
    CColumnDesc *pId = pItem(pDesc, u"ID");
    if (c.nType != 0) {
      EXPECT_EQ(pId->nGetType(), c.nType) << c.pszTypeName;
      EXPECT_EQ(pId->nGetSize(), c.nSize) << c.pszTypeName;
    } else {
      // The mapped type is not pinned here; it is enough that the column did not become a 32-bit
      // identity. The flags checked below must be 0 as well.
      EXPECT_NE(pId->nGetType(), kColAutoId32) << c.pszTypeName;
    }
    EXPECT_EQ(pId->nGetKeyFlags(), c.nFlags) << c.pszTypeName;
    pDesc->nReleaseInternal();
  }
  m_cnx->SetHostOption(false);
}

TEST_F(SqlServerTableImport, DefaultsThroughTheHostsEvaluator) {
  // Without this the constants would stay expression text, and the value checks for N, D and
  // LONGDEF would find no default.
  m_pDriver->bSetHostHandle(pHostValueEvaluator());
  // Two characters in front, 196 letters and two behind make 200. The evaluator strips the
  // parentheses and quotes, so 196 letters are expected back.
  const std::string long200 = "('" + std::string(196, 'd') + "')";
  m_driver.QueueResultRows(Lines({ColumnRow("G1", "-11", "uniqueidentifier", "36", "\\N", "(newid())"),
                                  ColumnRow("G2", "-11", "uniqueidentifier", "36", "\\N", "\\N"),
                                  ColumnRow("G3", "-11", "uniqueidentifier", "36", "\\N", "(newsequentialid())"),
                                  ColumnRow("BIN", "-3", "varbinary", "16", "\\N", "(0x0A0B)"),
                                  ColumnRow("ODDBIN", "-3", "varbinary", "16", "\\N", "(0x0A0)"),
                                  ColumnRow("BADBIN", "-3", "varbinary", "16", "\\N", "(0xZZ)"),
                                  ColumnRow("N", "4", "int", "10", "0", "((0))"),
                                  ColumnRow("D", "91", "date", "10", "\\N", "('2020-01-31')"),
                                  ColumnRow("TS", "93", "datetime", "23", "3", "(getdate())"),
                                  ColumnRow("LONGDEF", "-9", "nvarchar", "300", "\\N", long200)})
                                .c_str());
  m_driver.QueueResultRows("");
  CErrorStatusODBC status;
  CTableDesc *pDesc = pLoad(u"T", &status);
  ASSERT_NE(pDesc, nullptr);
  // Among the GUID columns only newid() switches to type 35. G2 stands right after G1 to show that
  // the switch does not carry over, and newsequentialid() in G3 leaves kColGuid.
  EXPECT_EQ(pItem(pDesc, u"G1")->nGetType(), 35);
  EXPECT_EQ(pItem(pDesc, u"G2")->nGetType(), kColGuid) << "a GUID after a generated one stays one";
  EXPECT_EQ(pItem(pDesc, u"G3")->nGetType(), kColGuid);
  // Binary defaults need no evaluator.
  CSharedBuffer bytes;
  // The digits after 0x are turned into raw bytes, so (0x0A0B) becomes the two bytes 0A and 0B.
  ASSERT_EQ(pItem(pDesc, u"BIN")->GetDefault().nGetType(), kHostBinary);
  EXPECT_EQ(pItem(pDesc, u"BIN")->GetDefault()->nGetValue(&bytes), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes.pGetBytes()), bytes.nGetLength()), "\x0A\x0B");
  // Three digits make one whole byte and a stray half. The byte 0A is kept and the half dropped,
  // hence a length of 1.
  EXPECT_EQ(pItem(pDesc, u"ODDBIN")->GetDefault()->nGetValue(&bytes), 0);
  EXPECT_EQ(bytes.nGetLength(), 1);
  // Digits that are not hexadecimal leave the column without a default, and the load still
  // succeeds.
  EXPECT_TRUE(pItem(pDesc, u"BADBIN")->GetDefault().bIsNull());
  // A constant is a value of the column's type; an expression stays text.
  EXPECT_EQ(pItem(pDesc, u"N")->GetDefault().nGetType(), pItem(pDesc, u"N")->nGetHostType());
  // Both pairs of parentheses are gone after evaluation: ((0)) reads as 0.
  EXPECT_EQ(DefaultText(pItem(pDesc, u"N")), u"0");
  CColumnDesc *pDate = pItem(pDesc, u"D");
  EXPECT_EQ(pDate->GetDefault().nGetType(), pDate->nGetHostType());
  // The order of the date's parts depends on the formatting, so only the year and the day are
  // looked for.
  EXPECT_TRUE(bContains(DefaultText(pDate), u"2020")) << Text8(DefaultText(pDate).c_str());
  EXPECT_TRUE(bContains(DefaultText(pDate), u"31")) << Text8(DefaultText(pDate).c_str());
  EXPECT_EQ(std::u16string(pItem(pDesc, u"TS")->pszGetDefaultExpression()), u"(getdate())");
  // 200 characters of default arrive whole (the evaluator got all of them).
  EXPECT_EQ(DefaultText(pItem(pDesc, u"LONGDEF")), std::u16string(196, u'd'));
  pDesc->nReleaseInternal();
  // Counted after the release on purpose: the defaults belong to the description and must go with
  // it.
  EXPECT_EQ(nLiveHostEvaluatedValues(), 0);
}

// Loads the same three columns under different evaluator settings and flags. N shows what becomes
// of an expression, G and BIN what is recognized without the evaluator's help.
TEST_F(SqlServerTableImport, WithoutAnEvaluatorOrWithDefaultsOffOrRefused) {
  const std::string rows = Lines({ColumnRow("N", "4", "int", "10", "0", "((0))"),
                                  ColumnRow("G", "-11", "uniqueidentifier", "36", "\\N", "(newid())"),
                                  ColumnRow("BIN", "-3", "varbinary", "16", "\\N", "(0x0A0B)")});
  struct Case {
    const char *pszWhat;
    bool bEvaluator;
    const char16_t *pszRefused;
    int32_t nFlags;
    const char16_t *pszExpression;  // N's
    bool bGenerated;
    bool bBinary;
  };
  // A refused evaluation leaves N with neither value nor expression, while a missing evaluator
  // keeps ((0)) as text. Flag 1 stops the defaults from being read, so G stays kColGuid and BIN
  // gets no value. In the first two cases G and BIN come out alike, because their defaults are
  // recognized from the text.
  const Case kCases[] = {
      {"no evaluator: the text is the expression", false, nullptr, 0, u"((0))", true, true},
      {"refused: no default", true, u"((0))", 0, u"", true, true},
      {"defaults off: none read", true, nullptr, 1, u"", false, false},
  };
  for (const Case &c : kCases) {
    m_pDriver->bSetHostHandle(c.bEvaluator ? pHostValueEvaluator() : nullptr);
    // A null pointer refuses nothing, so this also clears what the previous case had set.
    RefuseHostEvaluations(c.pszRefused);
    m_driver.QueueResultRows(rows.c_str());
    m_driver.QueueResultRows("");
    CErrorStatusODBC status;
    // The factory and the load are called separately here because pLoadTableDesc takes no flags.
    // The reference taken next is the one that nReleaseInternal gives back at the end of the case.
    CTableDesc *pDesc = m_pDriver->pNewTableDesc(m_cnx.get());
    pDesc->AddRefInternal();
    ASSERT_TRUE(pDesc->bLoadByName(u"T", c.nFlags, &status)) << c.pszWhat;
    EXPECT_EQ(std::u16string(pItem(pDesc, u"N")->pszGetDefaultExpression()), c.pszExpression) << c.pszWhat;
    // In all three cases N has no value, even where its expression text was kept.
    EXPECT_TRUE(pItem(pDesc, u"N")->GetDefault().bIsNull()) << c.pszWhat;
    EXPECT_EQ(pItem(pDesc, u"G")->nGetType(), c.bGenerated ? 35 : kColGuid) << c.pszWhat;
    EXPECT_EQ(!pItem(pDesc, u"BIN")->GetDefault().bIsNull(), c.bBinary) << c.pszWhat;
    // A default that could not be evaluated is no error of the load, so nothing is reported.
    EXPECT_TRUE(status.bIsEmpty()) << c.pszWhat;
    pDesc->nReleaseInternal();
  }
  // The refusal is set outside the fixture's driver and would otherwise reach later tests.
  RefuseHostEvaluations(nullptr);
}

// Uses names up to SQL Server's limit of 128 characters. Anything cut on the way would lose a
// column's last letter or merge two indexes.
TEST_F(SqlServerTableImport, LongNamesAreKeptAndIndexedWhole) {
  std::vector<std::string> columns, indexes = {IndexRow("", 0, "", "")};
  for (size_t n : {29u, 30u, 64u, 127u, 128u}) {
    // The last letter varies with the length: 29 % 26 = 3 gives D, 30 gives E, 64 gives M, 127
    // gives X and 128 gives Y. The names differ in their final character, after a run of the same
    // letter.
    const std::string name = std::string(n - 1, 'c') + char('A' + n % 26);
    columns.push_back(ColumnRow(name, "4", "int", "10", "0", "\\N"));
    indexes.push_back(IndexRow(std::string(n, 'i'), 1, name, "A"));
  }
  // Two indexes whose names share their first 127 characters stay two.
  const std::string twin = std::string(127, 'j');
  // The first twin covers the columns of 29 and 30 characters, the second those of 64 and 127. Cut
  // to 127 characters the index names would be equal, and the rows would run together as one key
  // of four parts.
  indexes.push_back(IndexRow(twin + "1", 1, columns.size() ? std::string(28, 'c') + char('A' + 29 % 26) : "", "A"));
  indexes.push_back(IndexRow(twin + "1", 1, std::string(29, 'c') + char('A' + 30 % 26), "A"));
  indexes.push_back(IndexRow(twin + "2", 1, std::string(63, 'c') + char('A' + 64 % 26), "D"));
  indexes.push_back(IndexRow(twin + "2", 1, std::string(126, 'c') + char('A' + 127 % 26), "D"));
  m_driver.QueueResultRows(Lines(columns).c_str());
  m_driver.QueueResultRows(Lines(indexes).c_str());
  CErrorStatusODBC status;
  CTableDesc *pDesc = pLoad(u"T", &status);
  ASSERT_NE(pDesc, nullptr);
  // Five columns and two composite keys. The five single-column indexes add no items; they show up
  // as flags on their columns.
  ASSERT_EQ(pDesc->nGetItemCount(), 5 + 2);
  for (int i = 0; i < 5; ++i) {
    CColumnDesc *p = pDesc->pItemAt(i);
    // Each column keeps the flags of its own ascending index. The twins, two of whose rows are
    // descending, change nothing on the columns they cover.
    EXPECT_EQ(p->nGetKeyFlags(), kKeyDuplicates | kKeyAscending) << i;
    EXPECT_EQ(std::u16string(p->pszGetSqlName()), std::u16string(p->pszGetName()));
  }
  EXPECT_EQ(std::u16string(pDesc->pItemAt(4)->pszGetName()).size(), 128u);
  EXPECT_EQ(pItem(pDesc, U16(twin + "1").c_str())->nGetComponentCount(), 2);
  EXPECT_EQ(pItem(pDesc, U16(twin + "2").c_str())->nGetComponentCount(), 2);
  pDesc->nReleaseInternal();
}

// Index rows give the index name, 0 for unique or 1 for non-unique, the column and the direction.
// One-column indexes turn into flags, and rows sharing a name become one composite item. The
// blanks after UQ_CODE must not disturb this.
TEST_F(SqlServerTableImport, IndexesBecomeKeyFlagsAndCompositeKeys) {
  m_driver.QueueResultRows(Lines({ColumnRow("ID", "4", "int identity", "10", "0", "\\N"),
                                  ColumnRow("CODE", "-9", "nvarchar", "10", "\\N", "\\N"),
                                  ColumnRow("NAME", "-9", "nvarchar", "50", "\\N", "\\N"),
                                  ColumnRow("A", "4", "int", "10", "0", "\\N"),
                                  ColumnRow("B", "4", "int", "10", "0", "\\N"),
                                  ColumnRow("F", "4", "int", "10", "0", "\\N")})
                                .c_str());
  // Unique indexes first, as SQL Server orders them.
  m_driver.QueueResultRows(Lines({IndexRow("", 0, "", ""), IndexRow("PK_T", 0, "ID", "A"),
                                  IndexRow("UQ_CODE  ", 0, "CODE", "D"), IndexRow("UQ_F_FILTERED", 0, "F", "A"),
                                  IndexRow("IX_AB", 1, "A", "A"), IndexRow("IX_AB", 1, "B", "D"),
                                  IndexRow("IX_CODE", 1, "CODE", "A"), IndexRow("IX_NAME", 1, "NAME", "D")})
                                .c_str());
  CErrorStatusODBC status;
  CTableDesc *pDesc = pLoad(u"T", &status);
  ASSERT_NE(pDesc, nullptr);
  CColumnDesc *pId = pItem(pDesc, u"ID");
  // The primary key adds the direction to the unique flag the identity already had, and the column
  // stays key number 0 instead of being counted twice.
  EXPECT_EQ(pId->nGetKeyFlags(), kKeyUnique | kKeyAscending);
  EXPECT_EQ(pId->nGetKeyNumber(), 0);
  // A later non-unique index keeps the unique constraint's flags, direction included.
  EXPECT_EQ(pItem(pDesc, u"CODE")->nGetKeyFlags(), kKeyUnique | kKeyDescending);
  // A filtered unique index is reported as unique and kept so.
  EXPECT_EQ(pItem(pDesc, u"F")->nGetKeyFlags(), kKeyUnique | kKeyAscending);
  EXPECT_EQ(pItem(pDesc, u"NAME")->nGetKeyFlags(), kKeyDuplicates | kKeyDescending);
  CColumnDesc *pAb = pItem(pDesc, u"IX_AB");
  ASSERT_NE(pAb, nullptr);
  EXPECT_EQ(pAb->nGetType(), 23);
  // The key is marked ascending although its second part B is descending; its first part A is
  // ascending.
  EXPECT_EQ(pAb->nGetKeyFlags(), kKeyComposite | kKeyDuplicates | kKeyAscending);
  // Composite keys are numbered on after the columns: six columns use 0 to 5, so the first key
  // gets 6.
  EXPECT_EQ(pAb->nGetColumnNumber(), 6);
  ASSERT_EQ(pAb->nGetComponentCount(), 2);
  EXPECT_EQ(std::u16string(pAb->pComponentAt(0)->pszGetName()), u"A");
  EXPECT_EQ(std::u16string(pAb->pComponentAt(1)->pszGetName()), u"B");
  EXPECT_EQ(pItem(pDesc, u"A")->nGetKeyFlags(), 0) << "a part keeps its own key information";
  // ID, CODE, F, NAME and IX_AB make five. A and B are not counted, as they take part only in the
  // composite key.
  EXPECT_EQ(pDesc->nGetKeyCount(), 5);
  pDesc->nReleaseInternal();
}

// IX_ABC names a column B that the table description does not have. The rows before and after it
// are valid, which shows what is kept once a row has failed.
TEST_F(SqlServerTableImport, AFailedIndexRowAppliesNothingMore) {
  m_driver.QueueResultRows(Lines({ColumnRow("A", "4", "int", "10", "0", "\\N"),
                                  ColumnRow("C", "4", "int", "10", "0", "\\N"),
                                  ColumnRow("D", "4", "int", "10", "0", "\\N")})
                                .c_str());
  m_driver.QueueResultRows(Lines({IndexRow("IX_ABC", 0, "A", "A"), IndexRow("IX_ABC", 0, "B", "A"),
                                  IndexRow("IX_ABC", 0, "C", "A"), IndexRow("IX_D", 1, "D", "A")})
                                .c_str());
  CErrorStatusODBC status;
  CTableDesc *pDesc = pLoad(u"T", &status);
  ASSERT_NE(pDesc, nullptr) << "index failures never fail the load";
  EXPECT_TRUE(status.bIsEmpty());
  EXPECT_EQ(pDesc->nGetItemCount(), 3) << "no key (A, C) made of IX_ABC";
  // A was read before the failing row, yet it gets no key either. An index counts only when its
  // rows were all accepted.
  EXPECT_EQ(pDesc->nGetKeyCount(), 0);
  // IX_D is a good index, but it comes after the failure and is no longer applied.
  EXPECT_EQ(pItem(pDesc, u"D")->nGetKeyFlags(), 0);
  pDesc->nReleaseInternal();
}

// The column rows say nothing about being computed; that comes from a separate query whose rows
// are matched to the columns by name.
TEST_F(SqlServerTableImport, ComputedColumnsOfThisSchemaOnly) {
  m_driver.QueueResultRows(Lines({ColumnRow("QTY", "4", "int", "10", "0", "\\N"),
                                  ColumnRow("TOTAL", "4", "int", "10", "0", "\\N"),
                                  ColumnRow("HALF", "4", "int", "10", "0", "\\N"),
                                  ColumnRow("NODEF", "4", "int", "10", "0", "\\N")})
                                .c_str());
  m_driver.QueueResultRows("");
  AddComputed("TOTAL", "([QTY]*(2))", "1");
  AddComputed("HALF", "([QTY]/(2))", "0");
  AddComputed("NODEF", nullptr, "0");
  // No column is called GONE, so this row has nothing to mark and must not make the load fail.
  AddComputed("GONE", "(1)", "0");
  // Drops the statements logged so far, so that the texts examined below belong to this load.
  m_driver.ClearLog();
  CErrorStatusODBC status;
  // The quote in the name must be doubled inside the SQL literal but stay single in the stored
  // table name; both are checked below.
  CTableDesc *pDesc = pLoad(u"sales.O'Brien", &status);
  ASSERT_NE(pDesc, nullptr);
  CColumnDesc *pTotal = pItem(pDesc, u"TOTAL");
  EXPECT_EQ(std::u16string(pTotal->pszGetComputedExpression()), u"([QTY]*(2))");
  // The third cell decides persistence, 1 for TOTAL and 0 for HALF. Neither column is writable, so
  // persistence has no bearing on that.
  EXPECT_TRUE(pTotal->bIsPersisted());
  EXPECT_FALSE(pTotal->bIsWritable());
  EXPECT_FALSE(pItem(pDesc, u"HALF")->bIsPersisted());
  EXPECT_FALSE(pItem(pDesc, u"HALF")->bIsWritable());
  EXPECT_FALSE(pItem(pDesc, u"NODEF")->bIsWritable()) << "a NULL definition is still computed";
  EXPECT_TRUE(pItem(pDesc, u"QTY")->bIsWritable());
  // Filtered on name and schema, both as literals.
  bool bSeen = false;
  for (const std::string &text : ExecTexts()) {
    if (text.find("sys.computed_columns") == std::string::npos) continue;
    bSeen = true;
    EXPECT_NE(text.find("WHERE t.name = N'O''Brien' AND t.schema_id = SCHEMA_ID(N'sales')"), std::string::npos)
        << text;
  }
  // Without this the loop would pass silently if the query were not run at all.
  EXPECT_TRUE(bSeen);
  // The qualified name is split into owner and table, and the description keeps both parts.
  EXPECT_EQ(std::u16string(static_cast<CTableDescSQLServer *>(pDesc)->pszGetOwner()), u"sales");
  EXPECT_EQ(std::u16string(static_cast<CTableDescSQLServer *>(pDesc)->pszGetTable()), u"O'Brien");
  pDesc->nReleaseInternal();
}

// The name has no owner and contains an underscore, which is a wildcard in a pattern argument.
// Unescaped, it could bring in the columns of other tables such as myXtable.
TEST_F(SqlServerTableImport, CatalogCallsTakeTheNamesTheirWay) {
  m_driver.QueueResultRows(ColumnRow("A", "4", "int", "10", "0", "\\N").c_str());
  m_driver.QueueResultRows("");
  m_driver.ClearLog();
  CErrorStatusODBC status;
  CTableDesc *pDesc = pLoad(u"my_table", &status);
  ASSERT_NE(pDesc, nullptr);
  // SQLColumns takes patterns (the "_" escaped), SQLStatistics plain names;
  // the owner comes from the one schema lookup.
  const std::vector<std::string> columns = m_driver.Log("SQLColumnsW");
  const std::vector<std::string> statistics = m_driver.Log("SQLStatisticsW");
  ASSERT_EQ(columns.size(), 1u);
  ASSERT_EQ(statistics.size(), 1u);
  // Both calls get the dbo scripted for the lookup, since the name itself gives no owner.
  EXPECT_NE(columns[0].find("W\"dbo\""), std::string::npos) << columns[0];
  // The log writes the escaping backslash as \x5C, so the text sought is my, a backslash and
  // _table.
  EXPECT_NE(columns[0].find("W\"my\\x5C_table\""), std::string::npos) << columns[0];
  EXPECT_NE(statistics[0].find("W\"dbo\""), std::string::npos) << statistics[0];
  EXPECT_NE(statistics[0].find("W\"my_table\""), std::string::npos) << statistics[0];
  int nLookups = 0;
  for (const std::string &text : ExecTexts()) nLookups += text.find("OBJECT_SCHEMA_NAME") != std::string::npos;
  // A single lookup serves both catalog calls; a second one would cost another round trip per
  // load.
  EXPECT_EQ(nLookups, 1);
  pDesc->nReleaseInternal();
}

// The catalog takes names, not identifiers: a bracketed or quoted table name
// reaches the index and computed-column reads without its quotes, as it
// reaches SQLColumns (with them they would find nothing, and the load would
// answer a description without its keys).
TEST_F(SqlServerTableImport, QuotedTableNamesReachEveryCatalogReadUnquoted) {
  struct Case {
    const char16_t *pszName;
    const char *pszOwner;
    const char *pszTable;  // as the call log writes it
    const char *pszLiterals;
  };
  // Two quoting rules meet here. The doubled quote inside "Odd""Name" is reduced to one when the
  // identifier is read, which the log shows as \x22. The apostrophe in [It's] is plain there, but
  // doubled again when the name is written into a literal.
  const Case aCases[] = {
      {u"[sales].[Order Details]", "sales", "Order Details", "t.name = N'Order Details' AND t.schema_id = SCHEMA_ID(N'sales')"},
      {u"sales.\"Odd\"\"Name\"", "sales", "Odd\\x22Name", "t.name = N'Odd\"Name' AND t.schema_id = SCHEMA_ID(N'sales')"},
      {u"sales.[It's]", "sales", "It's", "t.name = N'It''s' AND t.schema_id = SCHEMA_ID(N'sales')"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(Text8(c.pszName));
    m_driver.QueueResultRows(ColumnRow("A", "4", "int", "10", "0", "\\N").c_str());
    m_driver.QueueResultRows(Lines({IndexRow("", 0, "", ""), IndexRow("PK_T", 0, "A", "A")}).c_str());
    // Cleared in every round, otherwise the count of one SQLStatistics call would fail from the
    // second case on.
    m_driver.ClearLog();
    CErrorStatusODBC status;
    CTableDesc *pDesc = pLoad(c.pszName, &status);
    ASSERT_NE(pDesc, nullptr);
    const std::vector<std::string> statistics = m_driver.Log("SQLStatisticsW");
    ASSERT_EQ(statistics.size(), 1u);
    EXPECT_NE(statistics[0].find(std::string("W\"") + c.pszOwner + "\""), std::string::npos) << statistics[0];
    EXPECT_NE(statistics[0].find(std::string("W\"") + c.pszTable + "\""), std::string::npos) << statistics[0];
    bool bSeen = false;
    for (const std::string &text : ExecTexts()) {
      if (text.find("sys.computed_columns") == std::string::npos) continue;
      bSeen = true;
      EXPECT_NE(text.find(c.pszLiterals), std::string::npos) << text;
    }
    EXPECT_TRUE(bSeen);
    pDesc->nReleaseInternal();
  }
}

// Each failing load must answer null, report its error number and place, and leave no statement
// open. Where the driver gave an SQLSTATE, the report has to carry it too.
TEST_F(SqlServerTableImport, FailuresOfTheColumnImport) {
  struct Case {
    const char *pszWhat;
    const char *pszRows;  // null: the fetch fails
    int32_t nError;
    const char16_t *pszPlace;
    const char16_t *pszState;
  };
  // Long enough to come back cut with state 01004. That is normally a warning, but here it fails
  // the load, as half a default would be a wrong one.
  const std::string longDefault = ColumnRow("A", "-9", "nvarchar", "10", "\\N", std::string(4100, 'x'));
  const std::string rows = Lines({ColumnRow("A", "4", "int", "10", "0", "\\N"), ColumnRow("B", "4", "int", "10", "0", "\\N")});
  // SQLColumns reports no error for an unknown table; it just returns no rows, so that case has an
  // error number and place of its own and no SQLSTATE. The other two fail while reading and share
  // both.
  const Case kCases[] = {
      {"an unknown table", "", 30, u"IERURIR=105.13", nullptr},
      {"a failed fetch", nullptr, 22, u"IERURIR=105.15", u"HY000"},
      {"a cut default", longDefault.c_str(), 22, u"IERURIR=105.15", u"01004"},
  };
  for (const Case &c : kCases) {
    if (c.pszRows) {
      m_driver.QueueResultRows(c.pszRows);
    } else {
      m_driver.QueueResultRows(rows.c_str());
      // One fetch goes through and the next fails, so the failure comes after reading has begun
      // and not at the very first call.
      m_driver.SetReturn("SQLFetch", SQL_SUCCESS, 1);
      m_driver.SetReturn("SQLFetch", SQL_ERROR, 1);
    }
    CErrorStatusODBC status;
    EXPECT_EQ(pLoad(u"T", &status), nullptr) << c.pszWhat;
    EXPECT_EQ(status.nGetCurrentErrorId(), c.nError) << c.pszWhat;
    const std::u16string report = Report(status);
    EXPECT_TRUE(bContains(report, c.pszPlace)) << c.pszWhat << Text8(report.c_str());
    if (c.pszState) EXPECT_TRUE(bContains(report, c.pszState)) << c.pszWhat;
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0) << c.pszWhat;
    // A load that stops early may leave rows queued, which the next case would take for its own.
    m_driver.ClearQueuedRows();
  }
}

TEST_F(SqlServerTableImport, DriverAndSqlFunctionSlotsReachTheLoad) {
  // The smallest answer a load can use: one column and no indexes. It has to be queued before each
  // call that reads a table.
  auto Queue = [&] {
    m_driver.QueueResultRows(ColumnRow("A", "4", "int", "10", "0", "\\N").c_str());
    m_driver.QueueResultRows("");
  };
  abi::IHostErrorStatus **ppCell = ppHostErrorCell(0);
  for (bool bEvaluator : {false, true}) {
    m_pDriver->bSetHostHandle(bEvaluator ? pHostValueEvaluator() : nullptr);
    Queue();
    // This slot takes the connection description instead of an open connection. What it returns is
    // given back with nRelease, unlike the nReleaseInternal used after pLoad.
    CTableDesc *pDesc = m_pDriver->pGetTableDesc(u"T", &m_desc, ppCell);
    ASSERT_NE(pDesc, nullptr);
    EXPECT_EQ(pDesc->nGetItemCount(), 1);
    pDesc->nRelease();
    // Starts at a value that is neither answer, so an output left unwritten would be noticed.
    int32_t bExists = -1;
    Queue();
    EXPECT_EQ(m_pDriver->bTableExists(&bExists, u"T", &m_desc, ppCell), 1);
    EXPECT_EQ(bExists, 1);
    // One result is enough here: with no columns the load ends before it asks for indexes. The
    // slot turns that error into a successful call with the answer 0.
    m_driver.QueueResultRows("");
    EXPECT_EQ(m_pDriver->bTableExists(&bExists, u"MISSING", &m_desc, ppCell), 1);
    EXPECT_EQ(bExists, 0);
    // Another load error is a failure, not an answer.
    m_driver.SetReturn("SQLColumnsW", SQL_ERROR, 1);
    // The return value tells whether the question could be answered, and bExists holds the answer.
    // A failing catalog call must not look like a missing table.
    EXPECT_EQ(m_pDriver->bTableExists(&bExists, u"T", &m_desc, ppCell), 0);
    const TestHostErrorReading failed = ReadHostErrorCell(0);
    EXPECT_TRUE(bContains(failed.szReport, u"IERURIR=102.23")) << Text8(failed.szReport);
    EXPECT_FALSE(bContains(failed.szReport, u"IERURIR=247.1"));
    nDiscardHostErrorCell(0);
    // The cell is fetched anew after the discard, so the next round starts without the old error.
    ppCell = ppHostErrorCell(0);
  }
  CSQLFunctions *pFunctions = m_pDriver->pGetSQLFunctions();
  int32_t nNumber = 0;
  // The SQL functions know connections and queries by number; these calls fill in the numbers used
  // from here on.
  ASSERT_EQ(pFunctions->bSQLConnect(&nNumber, &m_desc, ppCell), 1);
  Queue();
  CTableDesc *pDesc = pFunctions->pGetTableDescOfCnx(nNumber, u"T", 0, ppCell);
  ASSERT_NE(pDesc, nullptr);
  EXPECT_NE(dynamic_cast<CTableDescSQLServer *>(pDesc), nullptr);
  pDesc->nRelease();
  m_driver.AddResultRowFor("SELECT A FROM T");
  m_driver.SetRowCell(1, "1");
  int32_t nQuery = 0;
  m_driver.ClearLog();
  ASSERT_NE(pFunctions->pExecuteSql(&nQuery, nNumber, u"SELECT A FROM T", nullptr, 0, ppCell), 0);
  pDesc = pFunctions->pGetQueryDesc(0, nQuery, 0, ppCell);
  ASSERT_NE(pDesc, nullptr);
  // Describing a query also has to give the SQL Server class, though no catalog load by table name
  // is involved.
  EXPECT_NE(dynamic_cast<CTableDescSQLServer *>(pDesc), nullptr);
  // Three and not one, since the scripted driver describes its three fixed result columns whatever
  // the statement selects.
  EXPECT_EQ(pDesc->nGetItemCount(), 3);
  pDesc->nRelease();
  // A load on the connection while that result is open fails with the
  // driver's 24000.
  Queue();
  EXPECT_EQ(pFunctions->pGetTableDescOfCnx(nNumber, u"T", 0, ppCell), nullptr);
  EXPECT_TRUE(bContains(ReadHostErrorCell(0).szReport, u"24000"));
  // The refused load did not use up what was queued for it, so that is removed before the driver
  // is used again.
  m_driver.ClearQueuedRows();
  // The query is freed before its connection is closed, as its statement belongs to that
  // connection.
  EXPECT_EQ(pFunctions->bFreeQuery(0, nQuery, 0, 0), 1);
  EXPECT_EQ(pFunctions->bSQLDisconnect(nNumber, 0), 1);
  nDiscardHostErrorCell(0);
}

TEST_F(SqlServerTableImport, ClonesCarryOwnerAndTable) {
  m_driver.QueueResultRows(ColumnRow("A", "4", "int", "10", "0", "\\N").c_str());
  m_driver.QueueResultRows("");
  CErrorStatusODBC status;
  CTableDesc *pDesc = pLoad(u"sales.T", &status);
  ASSERT_NE(pDesc, nullptr);
  // The map links each original to its copy, which lets shared or circular references be resolved
  // to one clone.
  CHashMap map(7);
  CTableDesc *pCopy = pDesc->pClone(&map);
  ASSERT_NE(pCopy, nullptr);
  auto *pSqlCopy = dynamic_cast<CTableDescSQLServer *>(pCopy);
  ASSERT_NE(pSqlCopy, nullptr);
  EXPECT_EQ(std::u16string(pSqlCopy->pszGetOwner()), u"sales");
  EXPECT_EQ(std::u16string(pSqlCopy->pszGetTable()), u"T");
  EXPECT_EQ(pFindClone(&map, pDesc), pCopy);
  EXPECT_EQ(pCopy->nGetItemCount(), 1);
  // The clone arrives without a reference for this caller. Taking one and giving it back releases
  // the copy.
  pCopy->AddRefInternal();
  pCopy->nReleaseInternal();
  // A copy that cannot be made answers null and leaves nothing behind.
  const long nSweeps = nSweepFaults<ModuleAllocationFaults>([&](auto &run) -> bool {
    // A new map per run, so that an entry from an earlier attempt cannot hide a failure.
    CHashMap local(7);
    CTableDesc *p = run.Armed([&] { return pDesc->pClone(&local); });
    if (p == nullptr) {
      // A failed clone must not stay in the map, or a later lookup would hand out a pointer to
      // something already freed.
      EXPECT_EQ(pFindClone(&local, pDesc), nullptr);
      return false;
    }
    p->AddRefInternal();
    p->nReleaseInternal();
    return true;
  });
  // More than one run means that at least one attempt failed on an allocation before the final one
  // succeeded.
  EXPECT_GT(nSweeps, 1);
  pDesc->nReleaseInternal();
}

TEST_F(SqlServerTableImport, MemoryRunningOutDuringALoadFreesEveryStatement) {
  m_pDriver->bSetHostHandle(pHostValueEvaluator());
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](auto &run) -> bool {
    // Two indexed columns and a constant default take the sweep through the evaluator and the
    // building of a composite key as well as the columns.
    m_driver.QueueResultRows(Lines({ColumnRow("ID", "4", "int identity", "10", "0", "\\N"),
                                    ColumnRow("N", "4", "int", "10", "0", "((0))"),
                                    ColumnRow("A", "4", "int", "10", "0", "\\N")})
                                  .c_str());
    m_driver.QueueResultRows(Lines({IndexRow("IX", 1, "N", "A"), IndexRow("IX", 1, "A", "A")}).c_str());
    // The factory throws when it cannot make the description (the host
    // slots' guards catch it); the load itself answers.
    CErrorStatusODBC status;
    bool bThrew = false;
    // Only the load itself runs armed; queuing the rows and making the status also allocate and
    // must not fail.
    CTableDesc *pDesc = run.Armed([&]() -> CTableDesc * {
      try {
        return pLoad(u"T", &status);
      } catch (const std::bad_alloc &) {
        bThrew = true;
        return nullptr;
      }
    });
    if (pDesc) {
      // An index the memory ran out for is left out; the columns stand.
      EXPECT_GE(pDesc->nGetItemCount(), 3);
      // Three columns, and a fourth item when the key IX over N and A could be made.
      EXPECT_LE(pDesc->nGetItemCount(), 4);
      pDesc->nReleaseInternal();
    } else if (!bThrew) {
      // A null answer without an exception is a failure the load handled, so it has to say why.
      EXPECT_FALSE(status.bIsEmpty());
    }
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
    m_driver.ClearQueuedRows();
    return pDesc != nullptr;
  });
  EXPECT_GT(nRuns, 5);
}

// A free the driver refuses keeps its handle there: the sweep counts the
// statements itself, one run at a time.
struct DriverCallErrorsFreesCounted : DriverCallErrors {
  // A fixed number takes the handle count out of the sweep's own check, which would otherwise
  // object to the handle of a refused free.
  static long nLive() { return -1; }
};

TEST_F(SqlServerTableImport, FaultSweepsOverALoadLeaveNothingBehind) {
  m_pDriver->bSetHostHandle(pHostValueEvaluator());
  // The sweep injects its errors into this driver, so it has to be named before the first run.
  SetSweptDriver(&m_driver);
  const bool bCountStatements = true;
  auto Body = [&](auto &run) -> bool {
    m_driver.QueueResultRows(Lines({ColumnRow("ID", "4", "int identity", "10", "0", "\\N"),
                                    ColumnRow("N", "4", "int", "10", "0", "((0))")})
                                  .c_str());
    m_driver.QueueResultRows(Lines({IndexRow("", 0, "", ""), IndexRow("PK", 0, "ID", "A")}).c_str());
    // Every run starts with an empty cell, so an error found there belongs to this call.
    abi::IHostErrorStatus *pCell = nullptr;
    CTableDesc *pDesc = run.Armed([&] { return m_pDriver->pGetTableDesc(u"T", &m_desc, &pCell); });
    if (pDesc) pDesc->nRelease();
    // Compares the cell with the outcome, so that a failure is handed to the host and does not get
    // lost.
    nCheckHandedOver(pCell, pDesc != nullptr);
    // At most the one statement whose free the driver refused (after a
    // fault the module frees no handle any more: not counted then).
    const int nLive = m_driver.nLiveHandles(SQL_HANDLE_STMT);
    // Refused handles pile up over the runs, so the difference is tested and not the total: going
    // from 3 to 4 is accepted, from 3 to 5 is not.
    if (bCountStatements) EXPECT_LE(nLive - m_nStatementsBefore, 1);
    m_nStatementsBefore = nLive;
    // What a failed call left queued is not the next run's.
    m_driver.ClearQueuedRows();
    return pDesc != nullptr;
  };
  EXPECT_GT(nSweepFaults<DriverCallErrorsFreesCounted>(Body), 5);
}

TEST_F(SqlServerTableImport, AFaultInsideTheDriverDuringALoadIsHandedOver) {
  // After a fault the module frees nothing more: each run gets a fresh
  // driver, and the connection of the fixture goes first.
  Forget(m_cnx);
  SetSweptDriver(&m_driver);
  const long nRuns = nSweepFaults<DriverCallFaults>([&](auto &run) -> bool {
    // A restart loses the evaluator and the scripted rows, so both are set up again before each
    // armed call.
    RestartDriver();
    m_pDriver->bSetHostHandle(pHostValueEvaluator());
    ScriptLoadStatements();
    // Adds a row to the computed-column query, so that faults can also strike while its cells are
    // being read.
    AddComputed("N", "(1)", "0");
    m_driver.QueueResultRows(Lines({ColumnRow("ID", "4", "int identity", "10", "0", "\\N"),
                                    ColumnRow("N", "4", "int", "10", "0", "((0))")})
                                  .c_str());
    m_driver.QueueResultRows(Lines({IndexRow("", 0, "", ""), IndexRow("PK", 0, "ID", "A")}).c_str());
    abi::IHostErrorStatus *pCell = nullptr;
    CTableDesc *pDesc = run.Armed([&] { return m_pDriver->pGetTableDesc(u"T", &m_desc, &pCell); });
    if (pDesc) {
      // Two columns and no further item, as PK covers one column and ends up as flags on ID.
      EXPECT_EQ(pDesc->nGetItemCount(), 2);
      pDesc->nRelease();
    }
    nCheckHandedOver(pCell, pDesc != nullptr);
    return pDesc != nullptr;
  });
  EXPECT_GT(nRuns, 5);
  // The last run leaves a used driver behind. Tear-down works on the driver and the connection, so
  // both are made new.
  RestartDriver();
  m_cnx = Opened(m_desc);
}

using SqlServerImportRules = CHostBlockTest;

TEST_F(SqlServerImportRules, HexadecimalTextsToBytes) {
  struct Case {
    const char16_t *pszText;
    int nAnswer;
    std::string bytes;
  };
  // An odd digit count answers 2 and keeps the whole bytes before it, which is what the (0x0A0)
  // default relies on. ZZ answers 106 with a zero byte already written, so the buffer has no
  // meaning after that answer. The last text mixes fullwidth 0, A and a with a plain f: its four
  // digits give 0A and AF.
  const Case kCases[] = {
      {u"0A0B", 0, "\x0A\x0B"},      {u"0a0", 2, "\x0A"},      {u"", 0, ""},
      {u"ZZ", 106, std::string(1, '\0')}, {u"\uFF10\uFF21\uFF41f", 0, "\x0A\xAF"},
  };
  for (const Case &c : kCases) {
    CSharedBuffer out;
    // The length of -1 has the text read up to its terminator.
    EXPECT_EQ(nHexTextToBytes(out, c.pszText, -1), c.nAnswer) << Text8(c.pszText);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.pGetBytes()), out.nGetLength()), c.bytes);
  }
  // The value -1 marks a character that is no digit; it cannot be mistaken for one, as digits give
  // 0 to 15.
  EXPECT_EQ(nHexDigitValue(u'g'), -1);
  EXPECT_EQ(nHexDigitValue(u'F'), 15);
}

TEST_F(SqlServerImportRules, IdentityTypeNamesEndWithABlankAndIdentity) {
  // Whatever precedes the last word is not examined, so even empty parentheses pass, and upper
  // case counts as well.
  for (const char16_t *psz : {u"int identity", u"bigint IDENTITY", u"numeric() identity"})
    EXPECT_TRUE(bIsIdentityTypeName(psz)) << Text8(psz);
  // A bare "identity" fails for want of the blank before it, and null is answered like an empty
  // name.
  for (const char16_t *psz : {u"identity", u"intidentity", u"int", u"", static_cast<const char16_t *>(nullptr)})
    EXPECT_FALSE(bIsIdentityTypeName(psz)) << Text8(psz);
}

}  // namespace
}  // namespace rurir::testing
