// The SQL Server catalog listings on the scripted driver, with rows in the
// layouts FreeTDS answers: the type filter, row texts with and without
// details, the catalog filter, procedures, full-length names, escaped search
// patterns, the owner split, both foreign-key passes with their rule codes,
// and every failure with its place. Also the SQL Server SQL-function object:
// its type list and its listings by connection number.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "foundation/SharedString.h"
#include "host/SQLFunctions.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/SQLFunctionsSQLServer.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

bool bContains(const std::u16string &text, const char16_t *pszPart) { return text.find(pszPart) != std::u16string::npos; }
bool bHas(const std::string &text, const char *pszPart) { return text.find(pszPart) != std::string::npos; }

std::u16string TextOf(const CTypedValue &value) {
  CSharedString text;
  if (value.nGetText(text) != 0) return u"<no text>";
  return text.pszGet();
}

using SqlServerCatalog = CSqlServerCnxTest;

TEST_F(SqlServerCatalog, TableListsByTypeWithAndWithoutDetails) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  // TABLE_CAT, TABLE_SCHEM, TABLE_NAME, TABLE_TYPE, REMARKS
  const char *pszRows = "db\tdbo\tA\tTABLE\t\\N\ndb\tsales\tB\tVIEW\t\\N";
  struct Case {
    int32_t nOptions;
    const char *pszFilterArgument;  // as the log shows it
    const char16_t *pszList;
  };
  const Case kCases[] = {
      {0x01, "W\"'TABLE'\", -3)", u"dbo.A\r\nsales.B"},
      {0x07, "W\"'TABLE','VIEW','SYSTEM TABLE'\", -3)", u"dbo.A\r\nsales.B"},
      {0x21, "W\"'TABLE'\", -3)", u"dbo.A\t\tdbo\tTABLE\r\nsales.B\t\tsales\tVIEW"},
      {0x00, "null, 0)", u"dbo.A\r\nsales.B"},
      {0x10, "null, 0)", u"dbo.A\r\nsales.B"},
  };
  for (const Case &c : kCases) {
    m_driver.ClearLog();
    m_driver.QueueResultRows(pszRows);
    CTypedValue list;
    CErrorStatusODBC status;
    EXPECT_TRUE(cnx->bListTables(&status, &list, 0, c.nOptions)) << c.nOptions;
    EXPECT_EQ(TextOf(list), c.pszList) << c.nOptions;
    const std::vector<std::string> calls = m_driver.Log("SQLTablesW");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(bHas(calls[0], c.pszFilterArgument)) << calls[0];
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
  }
  Forget(cnx);
}

TEST_F(SqlServerCatalog, RowsOfAnotherDatabaseAreLeftOut) {
  m_desc.database = u"Sales";
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  ASSERT_EQ(std::u16string(cnx->pszGetDatabase()), u"Sales");
  m_driver.QueueResultRows("sales\tdbo\tA\tTABLE\t\nother\tdbo\tB\tTABLE\t\nSALES\tdbo\tC\tTABLE\t");
  CTypedValue list;
  EXPECT_TRUE(cnx->bListTables(&m_status, &list, 0, 0x01));
  EXPECT_EQ(TextOf(list), u"dbo.A\r\ndbo.C");
  Forget(cnx);
}

TEST_F(SqlServerCatalog, ProceduresFollowTheTables) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  struct Case {
    const char *pszTables;
    const char *pszProcedures;  // PROCEDURE_CAT, _SCHEM, _NAME, 3 counts, REMARKS, PROCEDURE_TYPE
    int32_t nOptions;
    const char16_t *pszList;
  };
  const Case kCases[] = {
      {"db\tdbo\tA\tTABLE\t", "db\tdbo\tP1;1\t-1\t-1\t-1\t\t2\ndb\tdbo\tP2;1\t-1\t-1\t-1\t\t2", 0x09,
       u"dbo.A\r\nP1;1\r\nP2;1"},
      {"", "db\tdbo\tP1;1\t-1\t-1\t-1\t\t2", 0x09, u"P1;1"},
      {"db\tdbo\tA\tTABLE\t", "", 0x09, u"dbo.A"},
      {"db\tdbo\tA\tTABLE\t", "db\tdbo\tP1;1\t-1\t-1\t-1\t\t2", 0x29, u"dbo.A\t\tdbo\tTABLE\r\nP1;1\t\t\t"},
  };
  for (const Case &c : kCases) {
    m_driver.QueueResultRows(c.pszTables);
    m_driver.QueueResultRows(c.pszProcedures);
    CTypedValue list;
    EXPECT_TRUE(cnx->bListTables(&m_status, &list, 0, c.nOptions));
    EXPECT_EQ(TextOf(list), c.pszList);
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
  }
  Forget(cnx);
}

TEST_F(SqlServerCatalog, NamesAreKeptWholeAndACutNameFails) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  const std::string long128(128, 'n');
  const std::string db40(40, 'd');
  // A database name of 40 characters no longer empties the list.
  CFakeCnxDesc desc = m_desc;
  desc.database = std::u16string(db40.begin(), db40.end());
  desc.user = u"other";
  RefPtr<CCnxSQLServer> longDb = Opened(desc);
  m_driver.QueueResultRows((db40 + "\tdbo\t" + long128 + "\tTABLE\t").c_str());
  CTypedValue list;
  EXPECT_TRUE(longDb->bListTables(&m_status, &list, 0, 0x01));
  EXPECT_EQ(TextOf(list), u"dbo." + std::u16string(long128.begin(), long128.end()));
  // A name beyond what SQL Server allows is cut by the driver: the listing
  // fails with the rows before it.
  m_driver.QueueResultRows(("db\tdbo\tA\tTABLE\t\ndb\tdbo\t" + std::string(140, 'x') + "\tTABLE\t").c_str());
  CErrorStatusODBC status;
  EXPECT_FALSE(cnx->bListTables(&status, &list, 0, 0x01));
  EXPECT_EQ(TextOf(list), u"dbo.A");
  EXPECT_EQ(status.nGetCurrentErrorId(), 22);
  EXPECT_TRUE(bContains(Report(status), u"IERURIR=102.27"));
  EXPECT_TRUE(bContains(Report(status), u"01004"));
  Forget(longDb);
  Forget(cnx);
}

TEST_F(SqlServerCatalog, TableListFailuresCarryTheirPlaces) {
  struct Case {
    const char *pszWhat;
    const char *pszFunction;
    bool bThrow;
    int nNth;  // for SQLBindCol: which bind
    int32_t nError;
    const char16_t *pszPlace;
    const char16_t *pszList;
  };
  // Driver faults last: after one nothing is released any more.
  const Case kCases[] = {
      {"SQLTables fails", "SQLTablesW", false, 1, 22, u"IERURIR=102.9", u"untouched"},
      {"bind of TABLE_SCHEM fails", "SQLBindCol", false, 2, 22, u"IERURIR=102.11", u"untouched"},
      {"bind of TABLE_TYPE fails", "SQLBindCol", false, 4, 22, u"IERURIR=102.12", u"untouched"},
      {"a fetch fails", "SQLFetch", false, 2, 22, u"IERURIR=102.27", u"dbo.A"},
      {"SQLProcedures fails", "SQLProceduresW", false, 1, 22, u"IERURIR=102.35", u"dbo.A\r\ndbo.B"},
      {"bind of PROCEDURE_NAME fails", "SQLBindCol", false, 5, 22, u"IERURIR=102.12", u"dbo.A\r\ndbo.B"},
      {"a fetch faults", "SQLFetch", true, 2, 740101, u"IERURIR=102.27", u"dbo.A"},
      {"SQLTables faults", "SQLTablesW", true, 1, 740101, u"IERURIR=102.10", u"untouched"},
  };
  for (const Case &c : kCases) {
    RestartDriver();
    RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
    m_driver.QueueResultRows("db\tdbo\tA\tTABLE\t\ndb\tdbo\tB\tTABLE\t");
    m_driver.QueueResultRows("db\tdbo\tP;1\t-1\t-1\t-1\t\t2");
    if (c.bThrow) {
      m_driver.ThrowOnCall(c.pszFunction, c.nNth);
    } else {
      if (c.nNth > 1) m_driver.SetReturn(c.pszFunction, SQL_SUCCESS, c.nNth - 1);
      m_driver.SetReturn(c.pszFunction, SQL_ERROR, 1);
    }
    CTypedValue list;
    list.SetText(u"untouched");
    CErrorStatusODBC status;
    EXPECT_FALSE(cnx->bListTables(&status, &list, 0, 0x09)) << c.pszWhat;
    EXPECT_EQ(status.nGetCurrentErrorId(), c.nError) << c.pszWhat;
    EXPECT_TRUE(bContains(Report(status), c.pszPlace)) << c.pszWhat;
    EXPECT_EQ(TextOf(list), c.pszList) << c.pszWhat;
    if (!c.bThrow) EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0) << c.pszWhat;
    Forget(cnx);
    if (c.bThrow) m_driver.Reset();  // after a fault nothing is released any more
  }
}

// An owner and a table given to a catalog listing, and their arguments as
// the driver's log shows them.
struct NameCase {
  const char16_t *pszOwner;
  const char16_t *pszTable;
  const char *pszOwnerArgument;
  const char *pszTableArgument;
};

TEST_F(SqlServerCatalog, ColumnsOfOneTable) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  const NameCase kCases[] = {
      {u"sales", u"T.X", "W\"sales\", -3", "W\"T.X\", -3"},
      {nullptr, u"sales.T", "W\"sales\", -3", "W\"T\", -3"},
      {u"dbo", u"my_table", "W\"dbo\", -3", "W\"my\\x5C_table\", -3"},
      {u"o%1", u"100%", "W\"o\\x5C%1\", -3", "W\"100\\x5C%\", -3"},
      // No owner and none from the server: the login name.
      {nullptr, u"T", "W\"u\", -3", "W\"T\", -3"},
      // The catalog functions take names: quoted or bracketed parts reach
      // them without their quotes (else they list nothing, answered as
      // success).
      {u"[sales]", u"[Order Lines]", "W\"sales\", -3", "W\"Order Lines\", -3"},
      {u"\"sales\"", u"\"T x\"", "W\"sales\", -3", "W\"T x\", -3"},
      {u"[a]]b]", u"T", "W\"a]b\", -3", "W\"T\", -3"},
      {nullptr, u"[my.schema].[T]", "W\"my.schema\", -3", "W\"T\", -3"},
      {nullptr, u"\"sales\".[T_1]", "W\"sales\", -3", "W\"T\\x5C_1\", -3"},
      {u"dbo", u"[a]b", "W\"dbo\", -3", "W\"[a]b\", -3"},  // not one whole quoted form
      // "a\_b" must not match "a\xb": the escape is escaped as well.
      {u"dbo", u"a\\_b", "W\"dbo\", -3", "W\"a\\x5C\\x5C\\x5C_b\", -3"},
      {u"o\\1", u"t\\", "W\"o\\x5C\\x5C1\", -3", "W\"t\\x5C\\x5C\", -3"},
  };
  for (const NameCase &c : kCases) {
    m_driver.ClearLog();
    // 19 columns, COLUMN_NAME the fourth.
    m_driver.QueueResultRows("db\tdbo\tT\tID\t4\tint\t10\t4\t0\t10\t0\t\\N\t\\N\t4\t\\N\t\\N\t1\tNO\t56\n"
                             "db\tdbo\tT\tNAME\t12\tvarchar\t20\t20\t\\N\t\\N\t1\t\\N\t\\N\t12\t\\N\t20\t2\tYES\t39");
    CTypedValue list;
    EXPECT_TRUE(cnx->bListColumns(&m_status, &list, c.pszOwner, c.pszTable, 0));
    EXPECT_EQ(TextOf(list), u"ID\r\nNAME");
    const std::vector<std::string> calls = m_driver.Log("SQLColumnsW");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(bHas(calls[0], c.pszOwnerArgument)) << calls[0];
    EXPECT_TRUE(bHas(calls[0], c.pszTableArgument)) << calls[0];
  }
  m_driver.QueueResultRows("db\tdbo\tT\tID\t4\tint\n");
  CTypedValue list;
  EXPECT_TRUE(cnx->bListColumns(&m_status, &list, u"dbo", u"T", 0x20));
  EXPECT_EQ(TextOf(list), u"ID\t\t\t");
  // Failures: the call and the bind.
  for (const char *pszFunction : {"SQLColumnsW", "SQLBindCol"}) {
    m_driver.SetReturn(pszFunction, SQL_ERROR, 1);
    CErrorStatusODBC status;
    EXPECT_FALSE(cnx->bListColumns(&status, &list, u"dbo", u"T", 0));
    EXPECT_TRUE(bContains(Report(status), std::string(pszFunction) == "SQLBindCol" ? u"IERURIR=102.26"
                                                                                   : u"IERURIR=102.23"));
  }
  Forget(cnx);
}

// Foreign keys take plain names (no pattern): a quoted or bracketed owner or
// table reaches SQLForeignKeys unquoted, nothing escaped; through the
// SQL-function object the owner ends at the first dot outside brackets.
TEST_F(SqlServerCatalog, ForeignKeyCallsTakeUnquotedNames) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  const NameCase kKeyCases[] = {
      {u"[dbo]", u"[ORDERS]", "W\"dbo\", -3", "W\"ORDERS\", -3"},
      {u"\"dbo\"", u"\"a_b\"", "W\"dbo\", -3", "W\"a_b\", -3"},
  };
  for (const NameCase &c : kKeyCases) {
    m_driver.ClearLog();
    m_driver.QueueResultRows("");
    m_driver.QueueResultRows("");
    CTypedValue list;
    EXPECT_TRUE(cnx->bListForeignKeys(&m_status, &list, c.pszOwner, c.pszTable, 0));
    const std::vector<std::string> calls = m_driver.Log("SQLForeignKeysW");
    ASSERT_EQ(calls.size(), 2u);
    for (const std::string &call : calls) {
      EXPECT_TRUE(bHas(call, c.pszOwnerArgument)) << call;
      EXPECT_TRUE(bHas(call, c.pszTableArgument)) << call;
    }
  }
  CSQLFunctions *pFunctions = m_pDriver->pGetSQLFunctions();
  ASSERT_NE(pFunctions, nullptr);
  m_driver.ClearLog();
  m_driver.QueueResultRows("");
  m_driver.QueueResultRows("");
  CTypedValue list;
  EXPECT_EQ(pFunctions->bListRelations(&list, cnx.get(), u"[my.schema].[T]", nullptr, 0, &m_status), 1);
  for (const std::string &call : m_driver.Log("SQLForeignKeysW")) {
    EXPECT_TRUE(bHas(call, "W\"my.schema\", -3")) << call;
    EXPECT_TRUE(bHas(call, "W\"T\", -3")) << call;
  }
  Forget(cnx);
}

TEST_F(SqlServerCatalog, TheOwnerOfANameWithoutOneComesFromTheServer) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  // The server knows the object (a view as well as a table): its schema.
  m_driver.SetResultColumn(1, "schema_name");
  m_driver.AddResultRow();
  m_driver.SetRowCell(1, "sales");
  m_driver.ClearLog();
  m_driver.QueueResultRows("db\tsales\tv'w\tID\t4");
  CTypedValue list;
  EXPECT_TRUE(cnx->bListColumns(&m_status, &list, nullptr, u"v'w", 0));
  EXPECT_EQ(TextOf(list), u"ID");
  bool bLookedUp = false;
  for (const std::string &text : ExecTexts())
    bLookedUp = bLookedUp ||
                text == "SELECT OBJECT_SCHEMA_NAME(object_id) FROM sys.objects WHERE object_id = OBJECT_ID(N'v''w')";
  EXPECT_TRUE(bLookedUp);
  const std::vector<std::string> calls = m_driver.Log("SQLColumnsW");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(bHas(calls[0], "W\"sales\", -3, W\"v'w\", -3")) << calls[0];
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
  Forget(cnx);
}

// The schema lookup's own fetch or read failing leaves the listing's status
// alone: the listing goes on with the login name as owner and succeeds clean.
TEST_F(SqlServerCatalog, AFailedSchemaLookupLeavesTheListingsStatusAlone) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  for (const char *pszFailing : {"SQLFetch", "SQLGetData"}) {
    SCOPED_TRACE(pszFailing);
    m_driver.SetResultColumn(1, "schema_name");
    m_driver.AddResultRow();
    m_driver.SetRowCell(1, "sales");
    m_driver.SetReturn(pszFailing, SQL_ERROR, 1);
    m_driver.ClearLog();
    m_driver.QueueResultRows("db\tu\tT\tID\t4");
    CErrorStatusODBC status;
    CTypedValue list;
    EXPECT_TRUE(cnx->bListColumns(&status, &list, nullptr, u"T", 0));
    EXPECT_EQ(TextOf(list), u"ID");
    const std::u16string report = Report(status);
    EXPECT_TRUE(status.bIsEmpty()) << std::string(report.begin(), report.end());
    const std::vector<std::string> calls = m_driver.Log("SQLColumnsW");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(bHas(calls[0], "W\"u\", -3, W\"T\", -3")) << calls[0];
  }
  Forget(cnx);
}

// PKTABLE_CAT, PKTABLE_SCHEM, PKTABLE_NAME, PKCOLUMN_NAME, FKTABLE_CAT,
// FKTABLE_SCHEM, FKTABLE_NAME, FKCOLUMN_NAME, KEY_SEQ, UPDATE_RULE,
// DELETE_RULE, FK_NAME, PK_NAME, DEFERRABILITY
std::string KeyRow(const char *pszPk, const char *pszPkColumn, const char *pszFk, const char *pszFkColumn,
                   int nUpdate, int nDelete) {
  return std::string("db\tdbo\t") + pszPk + "\t" + pszPkColumn + "\tdb\tdbo\t" + pszFk + "\t" + pszFkColumn + "\t1\t" +
         std::to_string(nUpdate) + "\t" + std::to_string(nDelete) + "\tFK\tPK\t7";
}

TEST_F(SqlServerCatalog, ForeignKeysInBothDirections) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  struct Case {
    int32_t nOptions;
    const char16_t *pszList;
  };
  const Case kCases[] = {
      {0x00, u"dbo.ORDERS_dbo.ORDER_LINES\tdbo.ORDERS\tORDER_ID\t0,N\tdbo.ORDER_LINES\tORDER_ID\t0,1\r\n"
             u"dbo.CUSTOMERS_dbo.ORDERS\tdbo.CUSTOMERS\tCUST_ID\t0,N\tdbo.ORDERS\tCUST_ID\t0,1"},
      // SQL Server's 3 is set default; 0 cascade, 1 no action, 2 set null.
      {0x20, u"dbo.ORDERS_dbo.ORDER_LINES\tdbo.ORDERS\tORDER_ID\t0,N\tdbo.ORDER_LINES\tORDER_ID\t0,1\t2022\t2023\r\n"
             u"dbo.CUSTOMERS_dbo.ORDERS\tdbo.CUSTOMERS\tCUST_ID\t0,N\tdbo.ORDERS\tCUST_ID\t0,1\t2021\t2023"},
  };
  for (const Case &c : kCases) {
    m_driver.ClearLog();
    m_driver.QueueResultRows(KeyRow("ORDERS", "ORDER_ID", "ORDER_LINES", "ORDER_ID", 0, 3).c_str());
    m_driver.QueueResultRows(KeyRow("CUSTOMERS", "CUST_ID", "ORDERS", "CUST_ID", 1, 2).c_str());
    CTypedValue list;
    EXPECT_TRUE(cnx->bListForeignKeys(&m_status, &list, nullptr, u"ORDERS", c.nOptions));
    EXPECT_EQ(TextOf(list), c.pszList);
    const std::vector<std::string> calls = m_driver.Log("SQLForeignKeysW");
    ASSERT_EQ(calls.size(), 2u);
    // Referenced first (as primary-key table), then referencing; no owner.
    EXPECT_TRUE(bHas(calls[0], "null, 0, null, 0, W\"ORDERS\", -3, null, 0, null, 0, null, 0)")) << calls[0];
    EXPECT_TRUE(bHas(calls[1], "null, 0, null, 0, null, 0, null, 0, W\"ORDERS\", -3)")) << calls[1];
  }
  // A table without relations.
  m_driver.QueueResultRows("");
  m_driver.QueueResultRows("");
  CTypedValue list;
  EXPECT_TRUE(cnx->bListForeignKeys(&m_status, &list, u"dbo", u"T", 0x20));
  EXPECT_EQ(TextOf(list), u"");
  Forget(cnx);
}

TEST_F(SqlServerCatalog, AFailedForeignKeyPassFailsTheListing) {
  struct Case {
    const char *pszWhat;
    const char *pszFunction;
    int nSkip;  // successful calls before the failing one
    const char16_t *pszPlace;
    const char16_t *pszList;
  };
  const Case kCases[] = {
      {"first pass call", "SQLForeignKeysW", 0, u"IERURIR=102.37",
       u"dbo.CUSTOMERS_dbo.ORDERS\tdbo.CUSTOMERS\tCUST_ID\t0,N\tdbo.ORDERS\tCUST_ID\t0,1"},
      {"second pass fetch", "SQLFetch", 2, u"IERURIR=102.46",
       u"dbo.ORDERS_dbo.ORDER_LINES\tdbo.ORDERS\tORDER_ID\t0,N\tdbo.ORDER_LINES\tORDER_ID\t0,1"},
      {"bind of KEY_SEQ", "SQLBindCol", 6, u"IERURIR=102.43",
       u"dbo.CUSTOMERS_dbo.ORDERS\tdbo.CUSTOMERS\tCUST_ID\t0,N\tdbo.ORDERS\tCUST_ID\t0,1"},
  };
  for (const Case &c : kCases) {
    RestartDriver();
    RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
    const std::string first = KeyRow("ORDERS", "ORDER_ID", "ORDER_LINES", "ORDER_ID", 1, 1);
    // A failed call takes no rows: the second pass gets the second set.
    if (std::string(c.pszFunction) != "SQLForeignKeysW") m_driver.QueueResultRows(first.c_str());
    m_driver.QueueResultRows(KeyRow("CUSTOMERS", "CUST_ID", "ORDERS", "CUST_ID", 1, 1).c_str());
    if (c.nSkip > 0) m_driver.SetReturn(c.pszFunction, SQL_SUCCESS, c.nSkip);
    m_driver.SetReturn(c.pszFunction, SQL_ERROR, 1);
    CTypedValue list;
    CErrorStatusODBC status;
    EXPECT_FALSE(cnx->bListForeignKeys(&status, &list, nullptr, u"ORDERS", 0)) << c.pszWhat;
    EXPECT_EQ(status.nGetCurrentErrorId(), 22) << c.pszWhat;
    EXPECT_TRUE(bContains(Report(status), c.pszPlace)) << c.pszWhat;
    EXPECT_EQ(TextOf(list), c.pszList) << c.pszWhat;
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0) << c.pszWhat;
    Forget(cnx);
  }
}

TEST_F(SqlServerCatalog, SqlFunctionObjectOfSqlServer) {
  CSQLFunctions *pFunctions = m_pDriver->pGetSQLFunctions();
  ASSERT_NE(pFunctions, nullptr);
  CTypedValue list;
  EXPECT_EQ(pFunctions->bGetSqlTypeList(&list, 0, 0, 0), 1);
  const std::u16string types = TextOf(list);
  EXPECT_EQ(types.substr(0, 9), u"binary\t6\r");
  EXPECT_EQ(types.substr(types.size() - 10), u"varchar\t20");
  int nLines = 1;
  for (char16_t ch : types) nLines += ch == u'\n';
  EXPECT_EQ(nLines, 20);
  EXPECT_EQ(m_pDriver->bGetSqlTypeList(&m_desc, &list, 0), 1);
  EXPECT_EQ(TextOf(list), types);
  // Listings by number.
  int32_t nNumber = 0;
  ASSERT_EQ(pFunctions->bSQLConnect(&nNumber, &m_desc, ppHostErrorCell(0)), 1);
  m_driver.ClearLog();
  m_driver.QueueResultRows("db\tdbo\tT\tID\t4\n");
  EXPECT_EQ(pFunctions->bListColumnsOfCnx(&list, nNumber, u"dbo.T", 0, ppHostErrorCell(0)), 1);
  EXPECT_EQ(TextOf(list), u"ID");
  m_driver.QueueResultRows(KeyRow("T", "ID", "U", "T_ID", 0, 0).c_str());
  m_driver.QueueResultRows("");
  CCnx *pCnx = pFunctions->pFindCnx(nNumber);
  EXPECT_EQ(pFunctions->bListRelations(&list, pCnx, u"dbo.T", nullptr, 0, &m_status), 1);
  EXPECT_EQ(TextOf(list), u"dbo.T_dbo.U\tdbo.T\tID\t0,N\tdbo.U\tT_ID\t0,1");
  // Neither a name nor a description: the empty list, no call.
  m_driver.ClearLog();
  list.SetText(u"old");
  EXPECT_EQ(pFunctions->bListRelations(&list, pCnx, u"", nullptr, 0, &m_status), 1);
  EXPECT_EQ(TextOf(list), u"");
  EXPECT_TRUE(m_driver.Log("SQLForeignKeysW").empty());
  m_pDriver->nReleaseCnx(pCnx);
  EXPECT_EQ(pFunctions->bSQLDisconnect(nNumber, 0), 1);
  nDiscardHostErrorCell(0);
}

// The sanitizer tree checks dynamic types: the module reads a host-made value
// object through the host's table only, never as its own value class.
TEST_F(SqlServerCatalog, ValuesTheHostMadeAreSetThroughTheirOwnTable) {
  const long nLiveBefore = nLiveHostTextValues();
  CSQLFunctions *pFunctions = m_pDriver->pGetSQLFunctions();
  // The type list into a host text value: the host's object takes the text.
  {
    abi::TypedValueLayout list;
    MakeHostTextValue(&list, u"from the host");
    const long nSets = nHostTextValueSets();
    EXPECT_EQ(pFunctions->bGetSqlTypeList(reinterpret_cast<CTypedValue *>(&list), 0, 0, 0), 1);
    ASSERT_NE(pszHostTextValue(&list), nullptr);
    EXPECT_EQ(std::u16string(pszHostTextValue(&list)), kSqlServerTypeList);
    EXPECT_EQ(nHostTextValueSets(), nSets + 1);
    reinterpret_cast<CTypedValue *>(&list)->~CTypedValue();
  }
  // A table listing into a host text value.
  {
    RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
    abi::TypedValueLayout list;
    MakeHostTextValue(&list, u"");
    m_driver.QueueResultRows("db\tdbo\tA\tTABLE\t");
    EXPECT_TRUE(cnx->bListTables(&m_status, reinterpret_cast<CTypedValue *>(&list), 0, 0x01));
    ASSERT_NE(pszHostTextValue(&list), nullptr);
    EXPECT_EQ(std::u16string(pszHostTextValue(&list)), u"dbo.A");
    reinterpret_cast<CTypedValue *>(&list)->~CTypedValue();
    Forget(cnx);
  }
  // Every host value was destroyed through its own table.
  EXPECT_EQ(nLiveHostTextValues(), nLiveBefore);
}

TEST_F(SqlServerCatalog, NumberedQueriesOnTheScriptedDriver) {
  CSQLFunctions *pFunctions = m_pDriver->pGetSQLFunctions();
  abi::IHostErrorStatus **ppCell = ppHostErrorCell(0);
  int32_t nNumber = 0;
  ASSERT_EQ(pFunctions->bSQLConnect(&nNumber, &m_desc, ppCell), 1);
  m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
  m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
  for (const char *pszRow : {"1", "2"}) {
    m_driver.AddResultRow();
    m_driver.SetRowCell(1, pszRow);
    m_driver.SetRowCell(2, (std::string("n") + pszRow).c_str());
  }
  int32_t nQuery = 0;
  ASSERT_NE(pFunctions->pExecuteSql(&nQuery, nNumber, u"SELECT ID, NAME FROM T", nullptr, 0, ppCell), 0);
  ASSERT_GT(nQuery, 0);
  int32_t nCount = 0;
  EXPECT_EQ(pFunctions->nGetQueryColumnCount(&nCount, 0, nQuery, 0, 0), 1);
  EXPECT_EQ(nCount, 2);
  CTypedValue value;
  ASSERT_EQ(pFunctions->bGetQueryColumnName(&value, 0, nQuery, 2, 0, ppCell), 1);
  EXPECT_EQ(TextOf(value), u"NAME");
  // While the first result is open the connection is busy: the second query
  // fails with the driver's 24000 and gets no number.
  int32_t nSecond = -1;
  EXPECT_EQ(pFunctions->pExecuteSql(&nSecond, nNumber, u"SELECT ID, NAME FROM T", nullptr, 0, ppCell), 0);
  EXPECT_EQ(nSecond, 0);
  const TestHostErrorReading busy = ReadHostErrorCell(0);
  EXPECT_EQ(busy.nErrorId, 22);
  EXPECT_TRUE(bContains(busy.szReport, u"24000"));
  // The rows, with a cell of their own.
  abi::IHostErrorStatus **ppRows = ppHostErrorCell(1);
  std::vector<std::u16string> rows;
  while (pFunctions->bFetchQuery(0, nQuery, 0, ppRows) == 1) {
    ASSERT_EQ(pFunctions->bGetQueryColumnText(&value, 0, nQuery, 1, 0, ppRows), 1);
    std::u16string row = TextOf(value);
    ASSERT_EQ(pFunctions->bGetQueryColumnText(&value, 0, nQuery, 2, 0, ppRows), 1);
    rows.push_back(row + u"|" + TextOf(value));
  }
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"1|n1", u"2|n2"}));
  EXPECT_EQ(ReadHostErrorCell(1).bHadStatus, 0) << "the end is no failure";
  EXPECT_EQ(pFunctions->bFreeQuery(0, nQuery, 0, 0), 1);
  EXPECT_EQ(pFunctions->bSQLDisconnect(nNumber, 0), 1);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
  nDiscardHostErrorCell(0);
}

TEST_F(SqlServerCatalog, SplitAtTheFirstDotOutsideQuotes) {
  RefPtr<CCnxSQLServer> cnx = Cnx(m_desc);
  struct Case {
    const char16_t *pszName;
    bool bHasOwner;
    const char16_t *pszOwner;
    const char16_t *pszTable;
  };
  const Case kCases[] = {
      {u"dbo.ORDERS", true, u"dbo", u"ORDERS"}, {u"ORDERS", false, u"", u"ORDERS"},
      {u"a.b.c", true, u"a", u"b.c"},         {u"", false, u"", u""},
      {nullptr, false, u"", u""},              {u".T", true, u"", u"T"},
      {u"[a.b].[c.d]", true, u"[a.b]", u"[c.d]"}, {u"\"a.b\".T", true, u"\"a.b\"", u"T"},
      {u"[a.b]", false, u"", u"[a.b]"},
  };
  for (const Case &c : kCases) {
    CTString sOwner(u"x"), sTable(u"y");
    bool bHasOwner = !c.bHasOwner;
    SplitAtFirstDot(*cnx, c.pszName, sOwner, sTable, bHasOwner);
    EXPECT_EQ(bHasOwner, c.bHasOwner);
    EXPECT_EQ(std::u16string(sOwner.pszGet()), c.pszOwner);
    EXPECT_EQ(std::u16string(sTable.pszGet()), c.pszTable);
  }
  Forget(cnx);
}

}  // namespace
}  // namespace rurir::testing
