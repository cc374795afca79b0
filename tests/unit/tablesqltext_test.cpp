// The SQL texts of the table object, as golden texts: CREATE TABLE with
// every clause, DROP TABLE, SELECT with record lock, WHERE and the key's
// ORDER BY (simple and composite keys, both directions, completion with the
// identifying items), INSERT, UPDATE and DELETE with NULL-aware conditions,
// the keyless write's condition and the refusal of a write without one; the
// forms that differ on SQL Server; the automatic-identifier object's texts,
// its failure report and the driver's slot that makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/MessageText.h"
#include "host/Driver.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/MaxValueQuery.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestDescriptions.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

CTypedValue Text(const char16_t *psz) {
  CTypedValue v;
  v.SetText(psz);
  return v;
}
CTypedValue Date(const char16_t *psz) {
  CTypedValue v;
  v.SetDate(psz);
  return v;
}
// SetNull comes after SetInt4 so that the value ends as NULL and not as 0. The keyless write test
// depends on this: it expects A IS NULL where a plain 0 would be compared as a number.
CTypedValue Null() {
  CTypedValue v;
  v.SetInt4(0);
  v.SetNull();
  return v;
}

// The stamp "IERURIR=unit.place" stands in the report.
bool bHasStamp(CErrorStatus &status, uint32_t nUnit, uint32_t nPlace) {
  return bReportHasStamp(status, nUnit, nPlace);
}

// A recording connection whose ORDER BY may or may not name items by ordinal.
class COrdinalCnx final : public CTestCnx {
 public:
  using CTestCnx::CTestCnx;
  // The fixture installs this connection for every test, with ordinals on. A test that switches
  // them off reaches the flag by casting Cnx() back to this class.
  bool bOrderByOrdinal() override { return m_bOrdinals; }
  bool m_bOrdinals = true;
};

// A query-based data file over a host query (options 4: raw).
class CQueryFile final : public CDataFile {
 public:
  // The three fields set here turn a plain data file into one that reads from a query. The query
  // description goes straight into the member's smart pointer, so each file must be handed one of
  // its own; Table() creates a new one per call.
  CQueryFile(CTableDesc *pDesc, CCnx *pCnx, CQueryDesc *pQuery, uint32_t nOptions) : CDataFile(pDesc, pCnx) {
    m_bQuery = 1;
    m_nQueryOptions = nOptions;
    m_pQueryDesc.reset(pQuery);
  }
};

// The description services with the automatic-identifier factory and the
// data files of internal queries, counted.
class CMaxValueServices final : public CTestDescServices {
 public:
  // The counter shows whether a data file asks the factory again or keeps the object it got first.
  // With std::nothrow a failed allocation gives null instead of an exception, so a caller has to
  // expect null.
  CMaxValueQuery *pNewMaxValueQuery() override {
    ++m_nQueries;
    return new (std::nothrow) CMaxValueQuery;
  }
  // An internal query needs a data file from here, so the count serves as the number of next-value
  // requests a build made. The files that Table() creates with new do not pass through this
  // factory and are not counted.
  CDataFile *pNewDataFile(CTableDesc *pDesc, CCnx *pCnx, CErrorStatus *) override {
    ++m_nDataFiles;
    return new (std::nothrow) CDataFile(pDesc, pCnx);
  }
  // Both counters run on for the whole life of the fixture. A test sets the one it reads back to 0
  // just before the calls it measures.
  int m_nQueries = 0;
  int m_nDataFiles = 0;
};

class TableSqlTextTest : public CTestCnxFixture {
 protected:
  // The base SetUp runs first because the lines after it use its description and replace its
  // connection. Dialect comes last and makes Oracle the starting dialect, so a test that never
  // calls Dialect expects the Oracle forms, such as T and not [T].
  void SetUp() override {
    CTestCnxFixture::SetUp();
    m_pCnx.reset(new COrdinalCnx(u"cnx", m_pDesc->get()));
    ResetTestHost();
    BindTestHostValueEngine();
    Cnx().SetHostCodePage(1252);
    Cnx().SetCodePageCnx(1252);
    Cnx().SetStorageCodePage(kCodePageUtf16);
    Dialect(DBMS_ORACLE);
  }
  // The order follows who points to whom. Each table was built on the bare pointer of its file,
  // and each file on the bare pointer of the connection, so tables are released first, then files,
  // and the base fixture is torn down last.
  void TearDown() override {
    m_tables.clear();
    m_files.clear();
    CTestCnxFixture::TearDown();
  }
  // The quote strings have to change together with the kind, since the expected texts depend on
  // both. With brackets the SQL Server texts quote every table and column name, as in [T]; with
  // double quotes the Oracle texts quote only a name that needs it, as in "Qty Col" beside a bare
  // ID. Kinds other than SQL Server, MySQL included, get the double quotes.
  void Dialect(EDbmsKind eKind) {
    Cnx().SetDbmsKind(eKind);
    Cnx().SetServerMajor(12);
    if (eKind == DBMS_SQLSERVER) {
      Cnx().SetQuoteStrings(u"[", u"]");
    } else {
      Cnx().SetQuoteStrings(u"\"", u"\"");
    }
  }
  // A table object over a new data file of the description (over the host
  // query when one is given), with its record.
  CTableSQL &Table(CTableDesc &desc, CTestQuery *pQuery = nullptr, uint32_t nQueryOptions = 4) {
    // Without a query the result is a plain data file and nQueryOptions has no effect. With one,
    // the default of 4 gives the raw form, and a test of the described form has to pass 0 itself.
    DataFilePtr file(pQuery ? new CQueryFile(&desc, m_pCnx.get(), CQueryDesc::pCreate(pQuery->get(), nullptr, false),
                                             nQueryOptions)
                            : new CDataFile(&desc, m_pCnx.get()));
    CErrorStatus status;
    // This is an EXPECT because the ASSERT macros return without a value and so compile only in
    // void functions. After a failure here the function goes on and still returns a table.
    EXPECT_TRUE(file->bEnsureRecord(0, &status)) << Narrow(ReportOf(status));
    CErrorStatus made;
    TableSQLPtr table(new CTableSQL(file.get(), &made));
    // The two vectors keep the file and the table alive until TearDown, which is what lets the
    // function return a reference. A test may call it several times, in a loop for instance, and
    // earlier references stay valid even when the vectors grow, since the vectors hold pointers
    // and not the objects.
    m_files.push_back(file);
    m_tables.push_back(table);
    return *table;
  }
  // The name must be one of the description's items and the item must be a column description: the
  // result of the search is cast and dereferenced without a check.
  static CColumnDesc &Column(CTableDesc &desc, const char16_t *pszName) {
    return *static_cast<CColumnDesc *>(desc.pFindItem(pszName));
  }
  // The value goes into the current record only, as an edit, until Save is called. A failed ASSERT
  // leaves this helper but not the test that called it, so the test continues and may report
  // further failures.
  static void Set(CTableSQL &table, const char16_t *pszItem, const CTypedValue &value) {
    CErrorStatus status;
    CItemValueBase *pItem = table.pGetRecord()->pFindItem(pszItem);
    ASSERT_NE(pItem, nullptr) << Narrow(pszItem);
    ASSERT_TRUE(pItem->bWriteValue(value, 0, &status)) << Narrow(ReportOf(status));
  }
  // Saving makes the current values count as the row read. Later calls of Set are then
  // modifications: UPDATE writes just those columns, while the WHERE of UPDATE and DELETE keeps
  // using the values saved here.
  static void Save(CTableSQL &table) {
    CErrorStatus status;
    ASSERT_TRUE(table.pGetRecord()->bSaveCurrent(&status)) << Narrow(ReportOf(status));
  }
  // The row N=1, A=2, B='x', E=4 of KeyedTable as read, then A edited to 3.
  static void ReadThenEdit(CTableSQL &table) {
    Set(table, u"N", Int(1));
    Set(table, u"A", Int(2));
    Set(table, u"B", Text(u"x"));
    Set(table, u"E", Int(4));
    // The place of this call decides the expected texts. N=1, A=2, B='x', E=4 become the row read,
    // and the edit after it leaves A as the one modified column. UPDATE therefore gives SET A = 3
    // WHERE N= 1, while INSERT writes the current values 1, 3, 'x', 4.
    Save(table);
    Set(table, u"A", Int(3));
  }
  StatementTextPtr NewText() { return StatementTextPtr(new CStatementText(m_pCnx.get())); }
  // "<column> > 7" with 7 as a parameter; empty when not wanted.
  StatementTextPtr GreaterThanSeven(const char16_t *pszColumn, bool bWanted) {
    StatementTextPtr filter = NewText();
    // The unwanted filter is an empty text and not null, so callers can pass it on without a test
    // of their own. The cases without a filter thereby also check that an empty filter writes no
    // WHERE.
    if (!bWanted) return filter;
    filter->AppendText(pszColumn);
    filter->AppendText(u" > ");
    CTypedValue seven;
    seven.SetInt4(7);
    EXPECT_NE(filter->pAddValueParam(seven, -1, 0, nullptr, 1, nullptr), nullptr);
    return filter;
  }
  // The expanded text has the parameters' values written in, so a filter with 7 as a parameter
  // compares as "A > 7". The marker for a null result avoids building a string from a null pointer
  // and can equal none of the expected texts.
  static std::string Expanded(CStatementText &text) {
    CErrorStatus status;
    const char16_t *psz = text.pszGetExpandedText(&status);
    EXPECT_NE(psz, nullptr) << Narrow(ReportOf(status));
    return psz ? Narrow(psz) : "<failed>";
  }
  // The text of a kind built by the table, "<false>" when the build failed.
  std::string Built(CTableSQL &table, int32_t nKind, uint32_t nFlags = 0, CErrorStatus *pStatus = nullptr) {
    // Each call builds into a new text, so a test can ask for UPDATE and then DELETE of the same
    // record without the second being appended to the first. A caller that wants to look at the
    // error passes its own status; otherwise the error goes into the local one and is dropped. The
    // marker differs from that of Expanded, which tells a failed build from a failed expansion.
    StatementTextPtr text = NewText();
    CErrorStatus own;
    if (!table.bBuildStatementOfKind(nKind, text.get(), nFlags, pStatus ? pStatus : &own)) return "<false>";
    return Expanded(*text);
  }

  CMaxValueServices m_services;
  std::vector<DataFilePtr> m_files;
  std::vector<TableSQLPtr> m_tables;
};

// ---- CREATE TABLE and DROP TABLE ----

// Every clause of a column definition: the identifier's PRIMARY KEY, a
// unique NOT NULL text, a quoted name with a default value, a date default
// that names no real day (none) and one that does, a persisted computed
// column (no type on SQL Server), and a composite key that writes nothing.
RefPtr<CTableDesc> EveryClauseTable() {
  // The defaults and the computed expression are not set here; the test adds them before it makes
  // the table. The declared size of a text is one more than the length in the SQL: NAME with 20
  // appears as VARCHAR(19).
  RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"ID", kColAutoId, 4},
                                              {u"NAME", kColText, 20, kKeyUnique, 0, 0, 1, kOptionNotNull},
                                              {u"Qty Col", kColInt32, 4},
                                              {u"D", kColDate, 8},
                                              {u"D2", kColDate, 8},
                                              {u"AMT", kColInt32, 4}},
                                             u"T");
  // This key has to stay invisible in CREATE TABLE. The expected texts end with the last column
  // and hold no constraint for it.
  AddCompositeKey(*desc, u"KNI", {u"NAME", u"ID"});
  return desc;
}

TEST_F(TableSqlTextTest, CreateTableWritesQuotedColumnsTypesDefaultsComputedClausesAndConstraints) {
  struct Case {
    EDbmsKind eKind;
    const char *pszExpected;
  } const aCases[] = {
      {DBMS_ORACLE,
       "CREATE TABLE T( ID NUMERIC(19,0) PRIMARY KEY , NAME VARCHAR(19) UNIQUE  NOT NULL , \"Qty Col\" INTEGER "
       "DEFAULT 5, D DATE, D2 DATE DEFAULT TO_DATE( '20240229', 'YYYYMMDD'), AMT INTEGER AS (ID*2) STORED )"},
      {DBMS_SQLSERVER,
       "CREATE TABLE [T]( [ID] NUMERIC(19,0) PRIMARY KEY , [NAME] VARCHAR(19) UNIQUE  NOT NULL , [Qty Col] INTEGER "
       "DEFAULT 5, [D] DATE, [D2] DATE DEFAULT {d '2024-02-29'}, [AMT] AS (ID*2) PERSISTED )"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    RefPtr<CTableDesc> desc = EveryClauseTable();
    CTypedValue five;
    five.SetInt4(5);
    Column(*desc, u"Qty Col").SetDefaultValue(five);
    // February 2024 has 29 days, so 20240231 yields "D DATE" with no DEFAULT, while 20240229 on
    // the next column is accepted and written in the dialect's own date form, TO_DATE for Oracle
    // and {d '2024-02-29'} for SQL Server.
    Column(*desc, u"D").SetDefaultValue(Date(u"20240231"));
    Column(*desc, u"D2").SetDefaultValue(Date(u"20240229"));
    // The second argument asks for a persisted column. Oracle writes it as INTEGER AS (ID*2)
    // STORED, and SQL Server as AS (ID*2) PERSISTED without the type.
    ASSERT_TRUE(Column(*desc, u"AMT").bSetComputedExpression(u"ID*2", true));
    CTableSQL &table = Table(*desc);
    EXPECT_EQ(Built(table, kKindCreateTable), c.pszExpected) << c.eKind;
  }
}

// Every column type an item is made for gets a definition with its type.
TEST_F(TableSqlTextTest, CreateTableDefinesEveryItemColumnType) {
  for (EDbmsKind eKind : {DBMS_ORACLE, DBMS_SQLSERVER}) {
    Dialect(eKind);
    RefPtr<CTableDesc> desc(new CTableDesc(nullptr));
    desc->SetName(u"T");
    desc->SetTableName(u"T");
    std::vector<std::string> names;
    for (int32_t nType = 1; nType <= 37; ++nType) {
      // The base connection's map names no binary memo, GUID or generated type.
      if (!bIsItemColumnType(nType) || nType == 16 || nType == 18 || nType >= 34) continue;
      // The number of the type becomes the column's name, C1, C2 and so on, so a failure message
      // names the type that went wrong.
      names.push_back("C" + std::to_string(nType));
      const std::u16string name(names.back().begin(), names.back().end());
      const bool bDecimal = nType == kColDecimal;
      RefPtr<CColumnDesc> column(
          new CDeclaredColumn({name.c_str(), nType, bDecimal ? 9 : nType == kColGuid ? 16 : 8, 0, bDecimal ? 10 : 0,
                               bDecimal ? 2 : 0}));
      ASSERT_TRUE(desc->AddItem(column.get()));
    }
    // This description is put together by hand, so the layout has to be computed here, once the
    // last item is in and before a record is made from it.
    desc->ComputeLayout();
    CErrorStatus status;
    const std::string sText = Built(Table(*desc), kKindCreateTable, 0, &status);
    // A failed build stops the test at this point. Otherwise every column would be searched for in
    // the text "<false>" and the real error would be buried.
    ASSERT_NE(sText, "<false>") << eKind << " " << Narrow(ReportOf(status));
    for (const std::string &sName : names) {
      // The space after the name is part of the search. It keeps "C1 " from matching inside "C10
      // INTEGER", and it puts the character checked next exactly where the type has to begin.
      const std::string sWritten = eKind == DBMS_SQLSERVER ? "[" + sName + "] " : sName + " ";
      const size_t n = sText.find(sWritten);
      ASSERT_NE(n, std::string::npos) << sName << " in " << sText;
      // A type follows the name: never a comma or the end.
      EXPECT_NE(sText[n + sWritten.size()], ',') << sName;
      EXPECT_NE(sText[n + sWritten.size()], ')') << sName;
    }
  }
}

TEST_F(TableSqlTextTest, ACreateTableWithATypeTheConnectionCannotNameFailsWithAnError) {
  // The first column has a type the connection can name and the second has not. The whole build
  // must fail even so, and not return a statement with the GUID column missing or without a type.
  RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"A", kColInt32, 4}, {u"G", kColGuid, 16}}, u"T");
  CErrorStatus status;
  EXPECT_EQ(Built(Table(*desc), kKindCreateTable, 0, &status), "<false>");
  EXPECT_EQ(status.nGetErrorId(), kErrorTableNotCreated);
  EXPECT_TRUE(bHasStamp(status, kTableTextUnit, kPlaceNoTypeName)) << Narrow(ReportOf(status));
}

TEST_F(TableSqlTextTest, CreateTableTakesADefaultExpressionAsWrittenAndAComputedColumnThatIsNotPersisted) {
  // The two columns cover the other branch of each clause. The expression getdate() is written
  // after DEFAULT without quotes, unlike a text value, and the computed column that is not
  // persisted keeps its type and gets no STORED.
  RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"A", kColInt32, 4}, {u"B", kColInt32, 4}}, u"T");
  Column(*desc, u"A").SetDefaultExpression(u"getdate()");
  ASSERT_TRUE(Column(*desc, u"B").bSetComputedExpression(u"A+1", false));
  EXPECT_EQ(Built(Table(*desc), kKindCreateTable), "CREATE TABLE T( A INTEGER DEFAULT getdate(), B INTEGER AS (A+1) )");
}

// Both cases drop the same one-column table, so the texts differ only by the dialect's quoting and
// by the CASCADE CONSTRAINT clause, which is expected from Oracle and not from SQL Server.
TEST_F(TableSqlTextTest, DropTableCascadesOnDialectOneOnly) {
  struct Case {
    EDbmsKind eKind;
    const char *pszExpected;
  } const aCases[] = {
      {DBMS_ORACLE, "DROP TABLE T CASCADE CONSTRAINT"},
      {DBMS_SQLSERVER, "DROP TABLE [T]"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"A", kColInt32, 4}}, u"T");
    EXPECT_EQ(Built(Table(*desc), kKindDropTable), c.pszExpected) << c.eKind;
  }
}

// ---- SELECT and ORDER BY ----

RefPtr<CTableDesc> KeyedTable() {
  // The keys are chosen for the ORDER BY tests. N is primary and orders rows completely by itself.
  // KAB and E allow duplicates, so an order by either leaves ties, and N has to be added to fix
  // the sequence of equal rows. E is also declared descending, which separates the key's own
  // direction from the one asked for.
  RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"N", kColInt32, 4, kKeyPrimary},
                                              {u"A", kColInt32, 4},
                                              {u"B", kColText, 10},
                                              {u"E", kColInt32, 4, kKeyDuplicates | kKeyDescending}},
                                             u"T");
  AddCompositeKey(*desc, u"KAB", {u"A", u"B"}, kKeyComposite | kKeyDuplicates);
  return desc;
}

TEST_F(TableSqlTextTest, SelectOrdersByTheKeyInTheAskedDirectionAndCompletesWithTheIdentifyingItems) {
  struct Case {
    const char *pszName;
    const char16_t *pszKey;
    int32_t bAscending;
    uint32_t nFlags;
    const char *pszExpected;
    bool bReverse;
  } const aCases[] = {
      {"no key", nullptr, 1, 0, "SELECT N,A,B,E FROM T", false},
      {"unique key ascending", u"N", 1, 0, "SELECT N,A,B,E FROM T\r\nORDER BY N", false},
      {"unique key descending", u"N", 0, 0, "SELECT N,A,B,E FROM T\r\nORDER BY N DESC", true},
      {"composite ascending", u"KAB", 1, 0, "SELECT N,A,B,E FROM T\r\nORDER BY A,B,N", false},
      {"composite descending", u"KAB", 0, 0, "SELECT N,A,B,E FROM T\r\nORDER BY A DESC,B DESC,N DESC", true},
      {"no completion", u"KAB", 1, 0x100000, "SELECT N,A,B,E FROM T\r\nORDER BY A,B", false},
      {"descending key forwards", u"E", 1, 0, "SELECT N,A,B,E FROM T\r\nORDER BY E DESC,N DESC", false},
      {"descending key backwards", u"E", 0, 0, "SELECT N,A,B,E FROM T\r\nORDER BY E,N", true},
      {"no key order asked", u"N", 1, 0x20000, "SELECT N,A,B,E FROM T", false},
  };
  RefPtr<CTableDesc> desc = KeyedTable();
  CTableSQL &table = Table(*desc);
  for (const Case &c : aCases) {
    StatementTextPtr text = NewText();
    // The flag starts as the opposite of what is expected, so the later check passes only if the
    // build itself wrote it, also in the cases that expect false.
    text->SetReverseOrder(!c.bReverse);
    CErrorStatus status;
    // The direction asked for is combined with that of the key. E is declared descending, so
    // reading forwards gives E DESC and the completing N follows it as N DESC; reading backwards
    // turns both round to E,N. The reverse flag follows the direction asked for and not the word
    // DESC: it is false for E DESC,N DESC and true for E,N.
    ASSERT_TRUE(table.bBuildSelect(text.get(), c.nFlags, c.pszKey, c.bAscending, nullptr, &status))
        << c.pszName << ": " << Narrow(ReportOf(status));
    EXPECT_EQ(Expanded(*text), c.pszExpected) << c.pszName;
    EXPECT_EQ(text->bIsReverseOrder(), c.bReverse) << c.pszName;
    EXPECT_EQ(text->nGetStatementKind(), kStatementSelect) << c.pszName;
  }
}

TEST_F(TableSqlTextTest, SelectWritesTheRecordLockAndTheFilterWithItsParameters) {
  RefPtr<CTableDesc> desc = KeyedTable();
  CTableSQL &table = Table(*desc);
  // The lock text is written between the table name and WHERE, so a build that appended it at the
  // end of the statement would fail here.
  Cnx().SetRecordLock(u"FOR UPDATE");
  StatementTextPtr filter = NewText();
  filter->AppendText(u"A > ");
  CTypedValue seven;
  seven.SetInt4(7);
  CErrorStatus status;
  ASSERT_NE(filter->pAddValueParam(seven, -1, 0, nullptr, 1, &status), nullptr) << Narrow(ReportOf(status));
  StatementTextPtr text = NewText();
  ASSERT_TRUE(table.bBuildSelect(text.get(), 0, u"N", 1, filter.get(), &status)) << Narrow(ReportOf(status));
  EXPECT_EQ(Expanded(*text), "SELECT N,A,B,E FROM T FOR UPDATE WHERE A > 7\r\nORDER BY N");
  // The 7 in the expected text comes from the expansion. The count proves that the filter's
  // parameter was carried over to the SELECT with its text; copying the text alone would leave it
  // without a value.
  EXPECT_EQ(text->nGetParamCount(), 1);
}

TEST_F(TableSqlTextTest, DistinctIsAskedOnlyWhereNoKeyNamesOneRow) {
  struct Case {
    bool bKeyless;
    const char *pszExpected;
  } const aCases[] = {
      {true, "SELECT DISTINCT A,B FROM T"},
      {false, "SELECT N,A,B,E FROM T"},
  };
  for (const Case &c : aCases) {
    RefPtr<CTableDesc> desc =
        c.bKeyless ? MakeLaidOutTable({{u"A", kColInt32, 4}, {u"B", kColText, 10}}, u"T") : KeyedTable();
    StatementTextPtr text = NewText();
    CErrorStatus status;
    // The flag 0x800 asks for DISTINCT in both cases. With the primary key N in the select list no
    // two rows can be equal, so the word is left out there and appears only for the table without
    // keys.
    ASSERT_TRUE(Table(*desc).bBuildSelect(text.get(), 0x800, nullptr, 1, nullptr, &status));
    EXPECT_EQ(Expanded(*text), c.pszExpected);
  }
}

TEST_F(TableSqlTextTest, TheReadFilterSelectHasTheSeekConditionAndNoOrder) {
  RefPtr<CTableDesc> desc = KeyedTable();
  CTableSQL &table = Table(*desc);
  CErrorStatus status;
  // The seek on N with the value 5 stays set on the table for both builds below. The third
  // argument of bBuildSelectFromWhere makes the difference: 0 writes the condition, 1 leaves it
  // out although the seek is still there.
  ASSERT_TRUE(table.bSetSeek(u"N", Int(5), 4, 1, &status)) << Narrow(ReportOf(status));
  StatementTextPtr text = NewText();
  ASSERT_TRUE(table.bBuildSelectFromWhere(text.get(), 0, 0, &status)) << Narrow(ReportOf(status));
  EXPECT_EQ(Expanded(*text), "SELECT N,A,B,E FROM T WHERE N= 5");
  StatementTextPtr kept = NewText();
  ASSERT_TRUE(table.bBuildSelectFromWhere(kept.get(), 0, 1, &status)) << Narrow(ReportOf(status));
  EXPECT_EQ(Expanded(*kept), "SELECT N,A,B,E FROM T");
}

TEST_F(TableSqlTextTest, SelectByAnUnknownKeyFailsWithErrorSixAtItsPlace) {
  RefPtr<CTableDesc> desc = KeyedTable();
  CTableSQL &table = Table(*desc);
  StatementTextPtr text = NewText();
  CErrorStatus status;
  // A key name that the description does not hold must fail the build and not quietly give an
  // unordered SELECT, which would return rows in a sequence the caller did not ask for.
  EXPECT_FALSE(table.bBuildSelect(text.get(), 0, u"NOPE", 1, nullptr, &status));
  EXPECT_EQ(status.nGetErrorId(), 6);
  EXPECT_TRUE(bHasStamp(status, kTableSqlUnit, kPlaceTableKeyOrder)) << Narrow(ReportOf(status));
}

// ---- SELECT over a host query ----

TEST_F(TableSqlTextTest, ARawQueryWithAFilterIsWrappedAndAliasedWhereTheDialectNeedsIt) {
  struct Case {
    EDbmsKind eKind;
    bool bFilter;
    const char *pszExpected;
  } const aCases[] = {
      {DBMS_SQLSERVER, true, "SELECT * FROM (SELECT a FROM t) KV_SUBQUERY WHERE a > 7"},
      {DBMS_ORACLE, true, "SELECT * FROM (SELECT a FROM t) WHERE a > 7"},
      {DBMS_SQLSERVER, false, "SELECT * FROM (SELECT a FROM t) KV_SUBQUERY"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"a", kColInt32, 4}}, u"Q");
    CTestQuery query(u"SELECT a FROM t");
    // The default options make the query raw, so its text is taken whole and put in brackets. SQL
    // Server requires a name for a subquery in FROM, hence KV_SUBQUERY; Oracle does without. The
    // third case shows that the wrapping does not depend on the filter.
    CTableSQL &table = Table(*desc, &query);
    StatementTextPtr filter = GreaterThanSeven(u"a", c.bFilter);
    StatementTextPtr text = NewText();
    CErrorStatus status;
    ASSERT_TRUE(table.bBuildSelect(text.get(), 0, nullptr, 1, filter.get(), &status)) << Narrow(ReportOf(status));
    EXPECT_EQ(Expanded(*text), c.pszExpected) << c.eKind;
    // The head is only an asterisk, yet the text still needs one entry for the column, so that the
    // result can be bound to the item.
    EXPECT_EQ(text->nGetSelectCount(), 1);
  }
}

TEST_F(TableSqlTextTest, ARawQueryCannotBeFilteredWithoutSubQueriesErrorFortyOne) {
  Dialect(DBMS_MYSQL);
  RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"a", kColInt32, 4}}, u"Q");
  CTestQuery query(u"SELECT a FROM t");
  CTableSQL &table = Table(*desc, &query);
  StatementTextPtr filter = NewText();
  filter->AppendText(u"a = 1");
  StatementTextPtr text = NewText();
  CErrorStatus status;
  // A raw query is filtered from outside its brackets. For this dialect the code does not wrap it,
  // so the filter has no place to go. The build must then fail, since dropping the condition would
  // return rows that the caller excluded.
  EXPECT_FALSE(table.bBuildSelect(text.get(), 0, nullptr, 1, filter.get(), &status));
  EXPECT_EQ(status.nGetErrorId(), 41);
  EXPECT_TRUE(bHasStamp(status, kTableSqlUnit, kPlaceTableQuerySelect)) << Narrow(ReportOf(status));
}

// Items read from a raw result have no column to name: by ordinal where the
// connection writes ordinals, else no ORDER BY at all (and no reverse flag).
TEST_F(TableSqlTextTest, ARawResultIsOrderedByOrdinalsOrNotAtAll) {
  struct Case {
    bool bOrdinals;
    int32_t bAscending;
    const char *pszExpected;
    bool bReverse;
  } const aCases[] = {
      {true, 1, "x\r\nORDER BY  2 ", false},
      {true, 0, "x\r\nORDER BY  2  DESC", true},
      {false, 0, "x", false},
  };
  for (const Case &c : aCases) {
    // The cast holds because SetUp put a COrdinalCnx behind Cnx(). The value is set again in each
    // case, so no case depends on the one before it.
    static_cast<COrdinalCnx &>(Cnx()).m_bOrdinals = c.bOrdinals;
    RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"k", kColInt32, 4, kKeyPrimary}}, u"Q");
    CTestQuery query(u"SELECT a, k FROM t");
    CTableSQL &table = Table(*desc, &query);
    StatementTextPtr text = NewText();
    // bAppendKeyOrder is called below without a text, so the text has to be attached to the table
    // first; this is where the ORDER BY ends up.
    table.bSetStatementText(text.get());
    // The entries are added in the record's order, and the ordinal is the position among them: a
    // is 1 and k is 2, which gives ORDER BY 2 for the key k.
    for (int i = 0; i < table.pGetRecord()->nGetItemCount(); ++i)
      ASSERT_TRUE(text->bAddSelectEntry(table.pGetRecord()->pGetItem(i)));
    text->AppendText(u"x");
    // Starting from true makes the last case meaningful. It asks for descending order but can
    // write no ORDER BY, and the flag must then be cleared, or the rows would be taken as reversed
    // when they are not.
    text->SetReverseOrder(true);
    CErrorStatus status;
    ASSERT_TRUE(table.bAppendKeyOrder(nullptr, 0, u"k", c.bAscending, &status)) << Narrow(ReportOf(status));
    EXPECT_EQ(Expanded(*text), c.pszExpected) << c.bOrdinals << c.bAscending;
    EXPECT_EQ(text->bIsReverseOrder(), c.bReverse) << c.bOrdinals << c.bAscending;
  }
}

// ---- INSERT, UPDATE, DELETE ----

TEST_F(TableSqlTextTest, WritesNameTheRowByTheValuesReadAndEndWithTheRowCountOnSqlServer) {
  struct Case {
    EDbmsKind eKind;
    int32_t nKind;
    const char *pszExpected;
  } const aCases[] = {
      {DBMS_ORACLE, kKindInsert, "INSERT INTO T (N,A,B,E) VALUES ( 1 , 3 , 'x' , 4 )"},
      {DBMS_ORACLE, kKindUpdate, "UPDATE T SET A = 3 WHERE N= 1"},
      {DBMS_ORACLE, kKindDelete, "DELETE FROM T WHERE N= 1"},
      {DBMS_SQLSERVER, kKindInsert, "INSERT INTO [T] ([N],[A],[B],[E]) VALUES ( 1 , 3 , 'x' , 4 )"},
      {DBMS_SQLSERVER, kKindUpdate, "UPDATE [T] SET [A] = 3 WHERE [N]= 1 ; SELECT @@ROWCOUNT"},
      {DBMS_SQLSERVER, kKindDelete, "DELETE FROM [T] WHERE [N]= 1 ; SELECT @@ROWCOUNT"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    RefPtr<CTableDesc> desc = KeyedTable();
    CTableSQL &table = Table(*desc);
    // Every case starts from a new record with the same edit, so the three kinds show their
    // sources side by side: INSERT takes all current values, UPDATE the modified column with the
    // key as read, and DELETE just the key as read. On SQL Server, UPDATE and DELETE also return
    // the number of rows they reached; INSERT does not.
    ReadThenEdit(table);
    EXPECT_EQ(Built(table, c.nKind), c.pszExpected) << c.eKind << " kind " << c.nKind;
  }
}

// Under allocation faults every text either comes whole or the build fails
// with an error, and the record keeps the values the host edited.
TEST_F(TableSqlTextTest, TextsUnderModuleAllocationFaultsComeWholeOrFailWithAnError) {
  struct Case {
    int32_t nKind;
    const char *pszExpected;
  } const aCases[] = {
      {kKindCreateTable, "CREATE TABLE T( N INTEGER PRIMARY KEY , A INTEGER, B VARCHAR(9), E INTEGER )"},
      {kKindSelect, "SELECT N,A,B,E FROM T\r\nORDER BY N"},
      {kKindInsert, "INSERT INTO T (N,A,B,E) VALUES ( 1 , 3 , 'x' , 4 )"},
      {kKindUpdate, "UPDATE T SET A = 3 WHERE N= 1"},
      {kKindDelete, "DELETE FROM T WHERE N= 1"},
  };
  RefPtr<CTableDesc> desc = KeyedTable();
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.nKind);
    const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](TFaultRun<ModuleAllocationFaults> &run) {
      // The table and its row are made anew in every run, so a build that a fault broke off
      // halfway cannot affect the next run.
      CTableSQL &table = Table(*desc);
      // bBuildStatementOfKind takes no key argument. The key for the ORDER BY N expected from the
      // SELECT is therefore named on the table object beforehand.
      table.SetName(u"N");
      ReadThenEdit(table);
      StatementTextPtr text = NewText();
      CErrorStatus status;
      // Only the build runs inside Armed. The preparation before it and the expansion and
      // comparison after it stay outside, so a failure in this test points to the build.
      const bool bBuilt = run.Armed([&] { return table.bBuildStatementOfKind(c.nKind, text.get(), 0, &status); });
      // The value is read back before the result is looked at, because it must hold after success
      // and failure alike. The WHERE is made from the row as read, where A is 2, so a build that
      // broke off without restoring the record could leave 2 here in place of the edited 3.
      CTypedValue a;
      EXPECT_TRUE(table.pGetRecord()->pFindItem(u"A")->bReadValue(a, 0, nullptr));
      int32_t n = 0;
      a.nGetInt4(&n);
      EXPECT_EQ(n, 3) << "the edited value is kept";
      if (!bBuilt) {
        EXPECT_FALSE(status.bIsEmpty()) << "a failure without an error";
        return false;
      }
      EXPECT_EQ(Expanded(*text), c.pszExpected);
      return true;
    });
    // A single run would mean that the first attempt succeeded and that the failure branch above
    // was never tried.
    EXPECT_GT(nRuns, 1);
  }
}

TEST_F(TableSqlTextTest, ACompositePrimaryKeyNamesTheRowByEveryPartAsRead) {
  RefPtr<CTableDesc> desc =
      MakeLaidOutTable({{u"A", kColInt32, 4}, {u"B", kColText, 10}, {u"C", kColInt32, 4}}, u"T");
  AddCompositeKey(*desc, u"KAB", {u"A", u"B"}, kKeyComposite | kKeyPrimary);
  CTableSQL &table = Table(*desc);
  Set(table, u"A", Int(1));
  Set(table, u"B", Text(u"x"));
  Set(table, u"C", Int(2));
  Save(table);
  // The edit touches a part of the key. The new value 'y' belongs in SET and the old 'x' in WHERE,
  // since the row in the database still carries 'x'. C was saved and not changed, so it appears in
  // neither place.
  Set(table, u"B", Text(u"y"));
  EXPECT_EQ(Built(table, kKindUpdate), "UPDATE T SET B = 'y' WHERE A= 1 AND B= 'x'");
  EXPECT_EQ(Built(table, kKindDelete), "DELETE FROM T WHERE A= 1 AND B= 'x'");
}

TEST_F(TableSqlTextTest, AnUpdateOfNothingModifiedIsAnEmptyTextAndSucceeds) {
  RefPtr<CTableDesc> desc = KeyedTable();
  CTableSQL &table = Table(*desc);
  Set(table, u"N", Int(1));
  Save(table);
  StatementTextPtr text = NewText();
  CErrorStatus status;
  // Success with an empty text means that there is nothing to run, so a caller has to test the
  // text before executing it. N was saved after it was set and therefore does not count as
  // modified.
  ASSERT_TRUE(table.bBuildStatementOfKind(kKindUpdate, text.get(), 0, &status)) << Narrow(ReportOf(status));
  EXPECT_TRUE(text->bIsEmpty());
}

TEST_F(TableSqlTextTest, AnInsertWithoutAColumnToWriteTakesTheDialectsDefaultRow) {
  struct Case {
    EDbmsKind eKind;
    const char *pszExpected;
  } const aCases[] = {
      {DBMS_ORACLE, "INSERT INTO T VALUES ( DEFAULT )"},
      {DBMS_SQLSERVER, "INSERT INTO [T] DEFAULT VALUES"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    // The identifier is the only column and is left out of an INSERT without flags, so no column
    // list remains. An empty pair of brackets would not be valid SQL, hence the special forms.
    RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"ID", kColAutoId, 4}}, u"T");
    EXPECT_EQ(Built(Table(*desc), kKindInsert), c.pszExpected) << c.eKind;
  }
}

TEST_F(TableSqlTextTest, TheIdentifierColumnIsWrittenOnlyWhenTheHostGivesItsValue) {
  struct Case {
    uint32_t nFlags;
    const char *pszExpected;
  } const aCases[] = {
      {0, "INSERT INTO T (A) VALUES ( 2 )"},
      {0x400, "INSERT INTO T (ID,A) VALUES ( 7 , 2 )"},
      {0x100, "INSERT INTO T (ID,A) VALUES ( 7 , 2 )"},
  };
  for (const Case &c : aCases) {
    RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"ID", kColAutoId, 4}, {u"A", kColInt32, 4}}, u"T");
    CTableSQL &table = Table(*desc);
    // The record holds 7 for the identifier in every case, so the flags alone decide. With 0 the
    // value is ignored and the column left out; with 0x400 or 0x100 it is written as given.
    Set(table, u"ID", Int(7));
    Set(table, u"A", Int(2));
    EXPECT_EQ(Built(table, kKindInsert, c.nFlags), c.pszExpected) << c.nFlags;
  }
}

TEST_F(TableSqlTextTest, AComputedColumnIsNeverWritten) {
  RefPtr<CTableDesc> desc =
      MakeLaidOutTable({{u"N", kColInt32, 4, kKeyPrimary}, {u"A", kColInt32, 4}, {u"C", kColInt32, 4}}, u"T");
  ASSERT_TRUE(Column(*desc, u"C").bSetComputedExpression(u"A*2", false));
  CTableSQL &table = Table(*desc);
  Set(table, u"N", Int(1));
  Set(table, u"A", Int(2));
  Set(table, u"C", Int(4));
  EXPECT_EQ(Built(table, kKindInsert), "INSERT INTO T (N,A) VALUES ( 1 , 2 )");
  Save(table);
  Set(table, u"A", Int(3));
  // C changes from 4 to 6 after the save, so it is truly modified. Its absence from the UPDATE is
  // thus due to being computed and not to being unchanged.
  Set(table, u"C", Int(6));
  EXPECT_EQ(Built(table, kKindUpdate), "UPDATE T SET A = 3 WHERE N= 1");
}

// A table without a key that names one row: the condition takes the
// record's identifying items, NULL values as IS NULL, float columns left out.
TEST_F(TableSqlTextTest, AKeylessWriteNamesTheRowByEveryIdentifyingItemWithNullAwareTests) {
  struct Case {
    const char *pszName;
    bool bNullA;
    int32_t nKind;
    const char *pszExpected;
  } const aCases[] = {
      {"update", false, kKindUpdate, "UPDATE T SET B = 'y' WHERE A= 2 AND B= 'x'"},
      {"update, NULL read", true, kKindUpdate, "UPDATE T SET B = 'y' WHERE A IS NULL AND B= 'x'"},
      {"delete", false, kKindDelete, "DELETE FROM T WHERE A= 2 AND B= 'x'"},
  };
  for (const Case &c : aCases) {
    RefPtr<CTableDesc> desc =
        MakeLaidOutTable({{u"A", kColInt32, 4}, {u"B", kColText, 10}, {u"F", kColDouble, 8}}, u"T");
    CTableSQL &table = Table(*desc);
    // In SQL a comparison with NULL is never true, so a condition such as A= NULL would find no
    // row and the write would miss it. The test therefore has to become IS NULL when the value
    // read was NULL.
    Set(table, u"A", c.bNullA ? Null() : Int(2));
    Set(table, u"B", Text(u"x"));
    CTypedValue f;
    // A value such as 0.1 has no exact binary form, and its decimal text may not compare equal to
    // the stored number. With F in the condition the write could miss its own row.
    f.SetReal8(0.1);
    Set(table, u"F", f);
    Save(table);
    Set(table, u"B", Text(u"y"));
    EXPECT_EQ(Built(table, c.nKind), c.pszExpected) << c.pszName;
  }
}

TEST_F(TableSqlTextTest, AWriteWhoseConditionWouldBeEmptyFailsInsteadOfReachingEveryRow) {
  RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"F", kColDouble, 8}, {u"G", kColDouble, 8}}, u"T");
  CTableSQL &table = Table(*desc);
  CTypedValue f;
  f.SetReal8(0.5);
  Set(table, u"F", f);
  Save(table);
  // The change from 0.5 to 1.5 is needed for the UPDATE case. Without a modified column the build
  // would succeed with an empty text before the missing condition mattered. Both columns are
  // floats, so neither can go into the condition.
  f.SetReal8(1.5);
  Set(table, u"F", f);
  for (int32_t nKind : {kKindUpdate, kKindDelete}) {
    CErrorStatus status;
    EXPECT_EQ(Built(table, nKind, 0, &status), "<false>") << nKind;
    EXPECT_EQ(status.nGetErrorId(), kErrorNoKeyCondition) << nKind;
    EXPECT_TRUE(bHasStamp(status, kTableTextUnit, kPlaceNoKeyCondition)) << Narrow(ReportOf(status));
  }
}

TEST_F(TableSqlTextTest, AWriteOfARecordNeverReadFailsWithErrorSevenAtItsPlace) {
  RefPtr<CTableDesc> desc = KeyedTable();
  CTableSQL &table = Table(*desc);
  // No Save follows, so the record has edited values but no row as read, and there is nothing to
  // build the condition from. Setting A in the loop gives the UPDATE something to write, so that
  // the missing row is what stops it.
  Set(table, u"N", Int(1));
  for (int32_t nKind : {kKindUpdate, kKindDelete}) {
    Set(table, u"A", Int(nKind));
    CErrorStatus status;
    EXPECT_EQ(Built(table, nKind, 0, &status), "<false>") << nKind;
    EXPECT_EQ(status.nGetErrorId(), 7) << nKind;
    EXPECT_TRUE(bHasStamp(status, kTableSqlUnit, kPlaceTableWhereUnique)) << Narrow(ReportOf(status));
  }
}

TEST_F(TableSqlTextTest, TheConditionIsBuiltFromTheRowReadAndTheEditedValuesComeBack) {
  RefPtr<CTableDesc> desc = KeyedTable();
  CTableSQL &table = Table(*desc);
  Set(table, u"N", Int(1));
  Save(table);
  // The key itself is edited, which makes the old and the new value visible in one text: SET N = 9
  // with WHERE N= 1. Reading N afterwards must give 9, as the user's edit may not be lost when the
  // condition is made from the old row.
  Set(table, u"N", Int(9));
  EXPECT_EQ(Built(table, kKindUpdate), "UPDATE T SET N = 9 WHERE N= 1");
  CTypedValue value;
  CErrorStatus status;
  ASSERT_TRUE(table.pGetRecord()->pFindItem(u"N")->bReadValue(value, 0, &status));
  int32_t n = 0;
  value.nGetInt4(&n);
  EXPECT_EQ(n, 9);
}

// ---- Indexes of a new table ----

// A table object that keeps the texts it is asked to run.
class CRecordingTable final : public CTableSQL {
 public:
  using CTableSQL::CTableSQL;
  bool bRunText(CStatementText *pText, uint32_t, uint32_t, int64_t *, CErrorStatus *pStatus) override {
    // The text is recorded before the failure is decided, so an attempt that fails is counted too.
    // A null text leaves a marker and the kind -1, which keeps the two vectors the same length.
    m_texts.push_back(pText ? Narrow(pText->pszGetText()) : "<none>");
    m_kinds.push_back(pText ? pText->nGetStatementKind() : -1);
    // The counter holds how many calls succeed before the one that fails. With 0 the first call
    // fails and, as the counter is then -1, the later ones succeed; with 2 the third call fails.
    // The initial -1 only moves further from 0, so by default no call fails.
    if (m_nFailAt-- == 0) {
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{99, 1}, nullptr, 8);
      return false;
    }
    return true;
  }
  std::vector<std::string> m_texts;
  std::vector<int32_t> m_kinds;
  int m_nFailAt = -1;
};

// The generated names with their digits replaced by "#".
std::string Masked(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 5, "KVIDX") == 0) {
      out += "KVIDX#";
      i += 5;
      while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-')) ++i;
      // The inner loop stops on the first character after the digits, and the outer loop adds one
      // more step. In "KVIDX12 ON" the index is then 7, at the space; going back to 6 lets the
      // outer step return to 7, and the space is copied and not lost.
      --i;
      continue;
    }
    out += s[i];
  }
  return out;
}

TEST_F(TableSqlTextTest, CreateIndexesWritesOneQuotedIndexPerKeyTheFlagsAsk) {
  struct Case {
    EDbmsKind eKind;
    int32_t nFlags;
    std::vector<std::string> expected;
  } const aCases[] = {
      {DBMS_ORACLE,
       2,
       {"CREATE UNIQUE INDEX KVIDX# ON T ( N ) ", "CREATE  INDEX KVIDX# ON T ( \"Dup Col\" ) ",
        "CREATE UNIQUE INDEX KVIDX# ON T ( B ) ", "CREATE  INDEX \"My Key\" ON T ( \"Dup Col\",B ) "}},
      {DBMS_ORACLE, 1, {"CREATE UNIQUE INDEX KVIDX# ON T ( N ) ", "CREATE UNIQUE INDEX KVIDX# ON T ( B ) "}},
      {DBMS_SQLSERVER,
       2,
       {"CREATE UNIQUE INDEX KVIDX# ON [T] ( [N] ) ", "CREATE  INDEX KVIDX# ON [T] ( [Dup Col] ) ",
        "CREATE UNIQUE INDEX KVIDX# ON [T] ( [B] ) ", "CREATE  INDEX [My Key] ON [T] ( [Dup Col],[B] ) "}},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    RefPtr<CTableDesc> desc = MakeLaidOutTable(
        {{u"N", kColInt32, 4, kKeyPrimary}, {u"Dup Col", kColInt32, 4, kKeyDuplicates}, {u"B", kColText, 10, kKeyUnique}},
        u"T");
    // The composite key has a name of its own, which is used and quoted because of its space; the
    // keys of single items get generated names. Flag 2 asks for an index on all four keys, flag 1
    // only for those on the unique keys N and B.
    AddCompositeKey(*desc, u"My Key", {u"Dup Col", u"B"}, kKeyComposite | kKeyDuplicates);
    DataFilePtr file(new CDataFile(desc.get(), m_pCnx.get()));
    CErrorStatus status;
    ASSERT_TRUE(file->bEnsureRecord(0, &status)) << Narrow(ReportOf(status));
    // The recording table is made here and not by Table(), since it has to be of the derived class
    // whose bRunText stores the statements.
    RefPtr<CRecordingTable> table(new CRecordingTable(file.get(), &status));
    CErrorStatus runStatus;
    ASSERT_TRUE(file->bCreateIndexes(table.get(), c.nFlags, &runStatus)) << Narrow(ReportOf(runStatus));
    std::vector<std::string> masked;
    for (const std::string &s : table->m_texts) masked.push_back(Masked(s));
    EXPECT_EQ(masked, c.expected) << c.eKind << " flags " << c.nFlags;
    for (int32_t nKind : table->m_kinds) EXPECT_EQ(nKind, kStatementKind6);
  }
}

TEST_F(TableSqlTextTest, EveryIndexIsAttemptedAndOneFailureFailsTheWhole) {
  RefPtr<CTableDesc> desc = MakeLaidOutTable(
      {{u"N", kColInt32, 4, kKeyPrimary}, {u"A", kColInt32, 4, kKeyDuplicates}, {u"B", kColText, 10, kKeyUnique}},
      u"T");
  DataFilePtr file(new CDataFile(desc.get(), m_pCnx.get()));
  CErrorStatus status;
  ASSERT_TRUE(file->bEnsureRecord(0, &status)) << Narrow(ReportOf(status));
  RefPtr<CRecordingTable> table(new CRecordingTable(file.get(), &status));
  // The first of the three indexes fails and the other two succeed. All three texts must be there
  // nevertheless, and the later successes may neither turn the result to true nor clear the error
  // of the first.
  table->m_nFailAt = 0;
  CErrorStatus runStatus;
  EXPECT_FALSE(file->bCreateIndexes(table.get(), 2, &runStatus));
  EXPECT_EQ(table->m_texts.size(), 3u);
  EXPECT_FALSE(runStatus.bIsEmpty());
}

TEST_F(TableSqlTextTest, GeneratedIndexNamesMadeWithinOneSecondDiffer) {
  RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"N", kColInt32, 4, kKeyPrimary}}, u"T");
  DataFilePtr file(new CDataFile(desc.get(), m_pCnx.get()));
  CErrorStatus status;
  ASSERT_TRUE(file->bEnsureRecord(0, &status));
  CItemValueBase *pItem = file->pGetRecord()->pGetItem(0);
  std::vector<std::u16string> names;
  // Fifty names made one after the other normally fall within the same second, so a name taken
  // from the time in seconds alone would repeat.
  for (int i = 0; i < 50; ++i) {
    CTString sName;
    ASSERT_TRUE(file->BuildIndexName(pItem, sName, &status));
    names.push_back(sName.pszGet());
    EXPECT_EQ(names.back().rfind(u"KVIDX", 0), 0u);
    // The index statements write generated names without quotes, and a minus sign is not allowed
    // in an unquoted SQL name. Masked replaces such a sign together with the digits, so the text
    // tests would not notice it.
    EXPECT_EQ(names.back().find(u'-'), std::u16string::npos);
  }
  std::vector<std::u16string> sorted(names);
  // std::unique finds only equal neighbours, so the names are sorted first; without that, two
  // equal names further apart would go unnoticed.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

// ---- The automatic-identifier object ----

TEST_F(TableSqlTextTest, MaxValueQueriesNameTheQuotedColumnAndTheTable) {
  struct Case {
    EDbmsKind eKind;
    bool bPlusOne;
    const char *pszExpected;
  } const aCases[] = {
      {DBMS_ORACLE, true, "SELECT MAX(\"My Id\")+1 FROM T"},
      {DBMS_ORACLE, false, "SELECT MAX(\"My Id\") FROM T"},
      {DBMS_SQLSERVER, true, "SELECT MAX([My Id])+1 FROM [T]"},
  };
  for (const Case &c : aCases) {
    Dialect(c.eKind);
    RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"My Id", kColAutoId, 4}}, u"T");
    CTableSQL &table = Table(*desc);
    MaxValueQueryPtr query(new CMaxValueQuery);
    CTextBuilder text;
    CErrorStatus status;
    CItemValueBase *pItem = table.pGetRecord()->pGetItem(0);
    // The two builders differ only in the +1 after MAX. The column's name contains a space, so an
    // unquoted name would show at once in every case.
    ASSERT_TRUE(c.bPlusOne ? query->bBuildNextValueQuery(text, table.pGetDataFile(), pItem, &status)
                           : query->bBuildMaxValueQuery(text, table.pGetDataFile(), pItem, &status));
    EXPECT_EQ(Narrow(text.pszGet()), c.pszExpected);
  }
}

TEST_F(TableSqlTextTest, AFailedNextValueRequestPutsItsMessageInFrontAndHoldsNoStatement) {
  RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"ID", kColAutoId, 4}}, u"T");
  CTableSQL &table = Table(*desc);
  MaxValueQueryPtr query(new CMaxValueQuery);
  CTypedValue value;
  CErrorStatus status;
  EXPECT_FALSE(query->bGetNextValue(table.pGetDataFile(), table.pGetRecord()->pGetItem(0), &status, value));
  CTString expected;
  ASSERT_TRUE(bLoadMessageFormatV(&gstModuleDescriptor, kMessageNextValueFailed, expected, CMessageArgs(u"T", u"ID")));
  EXPECT_NE(ReportOf(status).find(expected.pszGet()), std::u16string::npos) << Narrow(ReportOf(status));
  EXPECT_EQ(query->pGetNextValueStatement(), nullptr);
  // The second request gets a status of its own. Reusing the first would leave its error in place,
  // and the check for an error from bGetMaxValue would pass whatever that call did.
  CErrorStatus maxStatus;
  EXPECT_FALSE(query->bGetMaxValue(table.pGetDataFile(), table.pGetRecord()->pGetItem(0), &maxStatus, value));
  EXPECT_FALSE(maxStatus.bIsEmpty());
  EXPECT_EQ(query->pGetMaxStatement(), nullptr);
}

// The next value is asked once per INSERT with 0x200, never in an UPDATE;
// its internal query waits for the data file's internal open (230.92).
TEST_F(TableSqlTextTest, TheNextValueIsAskedOnlyByAnInsertThatWritesItAndItsFailureIsReported) {
  struct Case {
    int32_t nKind;
    uint32_t nFlags;
    int nRequests;
  } const aCases[] = {
      {kKindInsert, 0, 0},
      {kKindInsert, 0x200, 1},
      {kKindInsert, 0x600, 0},
      {kKindUpdate, 0x200, 0},
  };
  for (const Case &c : aCases) {
    RefPtr<CTableDesc> desc =
        MakeLaidOutTable({{u"ID", kColAutoId, 4}, {u"A", kColInt32, 4}, {u"B", kColInt32, 4}}, u"T");
    CTableSQL &table = Table(*desc);
    Set(table, u"ID", Int(7));
    Set(table, u"A", Int(2));
    Save(table);
    // The edit after the save gives the UPDATE case a column to write, so it goes through a full
    // build and still makes no request.
    Set(table, u"A", Int(3));
    // Earlier cases of the loop have already raised the counter, so it is cleared right before the
    // build. The flags then decide: 0x200 asks for the next value, while 0x600 is 0x200 with 0x400
    // added, which writes the host's own 7 and leaves nothing to ask for.
    m_services.m_nDataFiles = 0;
    CErrorStatus status;
    const std::string sText = Built(table, c.nKind, c.nFlags, &status);
    EXPECT_EQ(m_services.m_nDataFiles, c.nRequests) << c.nKind << " " << c.nFlags;
    if (c.nRequests == 0) {
      EXPECT_NE(sText, "<false>") << Narrow(ReportOf(status));
      continue;
    }
    // A next value that could not be obtained fails the INSERT as a whole. The statement must not
    // come out without its identifier or with the 7 left in the record.
    EXPECT_EQ(sText, "<false>");
    CTString expected;
    ASSERT_TRUE(
        bLoadMessageFormatV(&gstModuleDescriptor, kMessageNextValueFailed, expected, CMessageArgs(u"T", u"ID")));
    EXPECT_NE(ReportOf(status).find(expected.pszGet()), std::u16string::npos) << Narrow(ReportOf(status));
    // The internal open's own error stays under the message (these services
    // make no SQL table for it).
    EXPECT_EQ(status.nGetErrorId(), 25193) << Narrow(ReportOf(status));
  }
}

TEST_F(TableSqlTextTest, TheDataFileKeepsItsAutomaticIdentifierObject) {
  RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"ID", kColAutoId, 4}}, u"T");
  CTableSQL &table = Table(*desc);
  // The count starts here so that it covers just the two requests below. One creation for two
  // requests, together with equal pointers, shows that the data file keeps the object and does not
  // make another.
  m_services.m_nQueries = 0;
  MaxValueQueryPtr first = MaxValueQueryPtr::Adopt(table.pGetDataFile()->pGetAutoIdQuery(nullptr));
  MaxValueQueryPtr second = MaxValueQueryPtr::Adopt(table.pGetDataFile()->pGetAutoIdQuery(nullptr));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(m_services.m_nQueries, 1);
}

TEST_F(TableSqlTextTest, AMaxValueReadWithoutATableFailsWithAnError) {
  // The statement is given a connection and nothing else, so there is no table to read from. The
  // read must report this as an error and not as the end of the result, which a caller could take
  // for an empty table.
  RefPtr<CMaxValueStatement> statement(new CMaxValueStatement(m_pCnx.get()));
  int32_t bEnd = 0;
  CTypedValue value;
  CErrorStatus status;
  EXPECT_FALSE(statement->bReadMaxRow(0, &bEnd, &value, 0, &status));
  EXPECT_EQ(status.nGetErrorId(), kErrorMaxWithoutRow);
  EXPECT_TRUE(bHasStamp(status, kTableTextUnit, kPlaceMaxWithoutTable)) << Narrow(ReportOf(status));
}

// pNewMaxValueQuery is not overridden here, so the test below exercises the one that CDriver
// itself provides. The other two slots are filled only to complete the class for the test.
class CMaxValueTestDriver final : public CDriver {
 public:
  CCnx *pNewCnx(const char16_t *pszKey, abi::IHostCnxDesc *pDesc) override { return new CTestCnx(pszKey, pDesc); }
  CTableSQL *pNewTableSQL(CDataFile *, void *) override { return nullptr; }
};

TEST_F(TableSqlTextTest, TheDriverSlotMakesANewMaxValueQueryEachTime) {
  RefPtr<CMaxValueTestDriver> driver(new CMaxValueTestDriver);
  // The driver gives a separate object for each call and keeps none; keeping one per file is the
  // data file's part. A new object holds no statement until a request has been made.
  MaxValueQueryPtr first(driver->pNewMaxValueQuery());
  MaxValueQueryPtr second(driver->pNewMaxValueQuery());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->pGetNextValueStatement(), nullptr);
  EXPECT_EQ(first->pGetMaxStatement(), nullptr);
}

// ---- The SELECT of a query-based file and the counting SELECT ----

// The host query goes inside brackets; outside them only the result's own
// column names are known: the head lists them and the order names them by
// ordinal. The filter, written with the query's names, joins the query's
// WHERE; only a raw text is filtered outside. Dialect 1 takes no alias.
TEST_F(TableSqlTextTest, AQueryFilesSelectWrapsTheQueryUnderAHeadOfItsColumnsAndOrdersByTheKey) {
  struct Case {
    EDbmsKind eKind;
    uint32_t nOptions;
    int32_t bAscending;
    bool bFilter;
    const char *pszExpected;
  } const aCases[] = {
      {DBMS_SQLSERVER, 0, 1, false, "SELECT [a],[k] FROM (SELECT t.a, t.k FROM t) KV_SUBQUERY\r\nORDER BY  2 "},
      {DBMS_SQLSERVER, 0, 0, true,
       "SELECT [a],[k] FROM (SELECT t.a, t.k FROM t WHERE k > 7 ) KV_SUBQUERY\r\nORDER BY  2  DESC"},
      {DBMS_ORACLE, 0, 1, true, "SELECT a,k FROM (SELECT t.a, t.k FROM t WHERE k > 7 )\r\nORDER BY  2 "},
      {DBMS_SQLSERVER, 4, 1, false, "SELECT * FROM (SELECT t.a, t.k FROM t) KV_SUBQUERY\r\nORDER BY  2 "},
      {DBMS_ORACLE, 4, 1, true, "SELECT * FROM (SELECT t.a, t.k FROM t) WHERE k > 7\r\nORDER BY  2 "},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(::testing::Message() << "dialect " << c.eKind << " options " << c.nOptions << " asc " << c.bAscending);
    Dialect(c.eKind);
    RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"k", kColInt32, 4, kKeyPrimary}}, u"Q");
    CTestQuery query(u"SELECT t.a, t.k FROM t");
    // Besides its text the query is described by its table and columns, in the order of the text.
    // The form with options 0 lists these columns in its head, and k as the second of them becomes
    // ORDER BY 2.
    abi::IHostQueryTable *pTable = query.Table(u"t", u"t");
    query.Column(pTable, u"a");
    query.Column(pTable, u"k");
    // Options 0 and 4 place the filter differently. With 0 it goes inside the brackets and becomes
    // the query's WHERE; with 4 the text is not opened and the condition follows the closing
    // bracket.
    CTableSQL &table = Table(*desc, &query, c.nOptions);
    StatementTextPtr filter = GreaterThanSeven(u"k", c.bFilter);
    StatementTextPtr text = NewText();
    CErrorStatus status;
    ASSERT_TRUE(table.bBuildSelect(text.get(), 0, u"k", c.bAscending, filter.get(), &status))
        << Narrow(ReportOf(status));
    EXPECT_EQ(Expanded(*text), c.pszExpected);
    EXPECT_EQ(text->nGetSelectCount(), 2) << "one entry per column, bound in the head's order";
    EXPECT_EQ(text->bIsReverseOrder(), c.bAscending == 0);
  }
}

// The count is over the same FROM and WHERE as the read: a table's own, or
// the whole query wrapped; the select list is the count item alone.
TEST_F(TableSqlTextTest, TheCountingSelectCountsOverTheReadsFromAndWhere) {
  for (EDbmsKind eKind : {DBMS_SQLSERVER, DBMS_ORACLE}) {
    SCOPED_TRACE(eKind);
    Dialect(eKind);
    const bool bAlias = eKind == DBMS_SQLSERVER;
    RefPtr<CTableDesc> keyed = KeyedTable();
    CTableSQL &plain = Table(*keyed);
    CErrorStatus status;
    // The seek supplies the condition that the count must share with the read. Without it the
    // number would cover the whole table and not the rows that the read returns.
    ASSERT_TRUE(plain.bSetSeek(u"N", Int(5), 4, 1, &status)) << Narrow(ReportOf(status));
    StatementTextPtr text = NewText();
    ASSERT_TRUE(plain.bBuildSelectFromWhere(text.get(), kSelectRowCount, 0, &status)) << Narrow(ReportOf(status));
    EXPECT_EQ(Expanded(*text), bAlias ? "SELECT COUNT(*) AS KVNAVELTRI_NBENR FROM [T] WHERE [N]= 5"
                                      : "SELECT COUNT(*) AS KVNAVELTRI_NBENR FROM T WHERE N= 5");
    ASSERT_EQ(text->nGetSelectCount(), 1);
    // The number belongs to no column of the record, so the single entry has no item, and code
    // that walks the entries has to allow for null.
    EXPECT_EQ(text->pGetSelectEntry(0)->pGetItem(), nullptr) << "the count entry, no item";

    RefPtr<CTableDesc> desc = MakeLaidOutTable({{u"a", kColInt32, 4}}, u"Q");
    CTestQuery query(u"SELECT t.a FROM t WHERE t.a > 0");
    query.Column(query.Table(u"t", u"t"), u"a");
    CTableSQL &table = Table(*desc, &query, 0);
    StatementTextPtr counted = NewText();
    // The last argument leaves out a condition outside the brackets. The query's own WHERE t.a > 0
    // stays inside, so the count still covers only the rows that the query returns.
    ASSERT_TRUE(table.bBuildSelectFromWhere(counted.get(), kSelectRowCount, 1, &status)) << Narrow(ReportOf(status));
    EXPECT_EQ(Expanded(*counted), std::string("SELECT COUNT(*) AS KVNAVELTRI_NBENR FROM (SELECT t.a FROM t WHERE t.a > 0") +
                                      (bAlias ? ") KV_SUBQUERY" : ")"));
  }
}

}  // namespace
}  // namespace rurir::testing
