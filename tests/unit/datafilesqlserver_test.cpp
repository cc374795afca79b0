// The SQL Server data file: a stored procedure's parameters from the catalog
// (its own schema and name, as patterns that match only it; only its rows
// kept; failures that stop the open), the parameters the owner's items give,
// procedure calls run through the data file with their outputs handed back,
// generated index names for every key, and the clone.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/DataFileSQLServer.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "support/DriverFaultSweep.h"
#include "support/ErrorStamp.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// One SQLProcedureColumns row as SQL Server lists it (the 19 ODBC columns,
// then SS_DATA_TYPE), the procedure named "name;1".
std::string ProcRow(const std::string &schema, const std::string &procedure, const std::string &column, int nKind,
                    int nDataType, const std::string &size, const std::string &digits = "\\N") {
  // The type code goes out twice, as DATA_TYPE (column 6) and SQL_DATA_TYPE (column 15), as ODBC
  // lays the row out. The type name "int", the buffer length 4, the ordinal 0 and the last column
  // stay the same whatever type is asked for, so no case may rest on them.
  const std::string type = std::to_string(nDataType);
  return "master\t" + schema + "\t" + procedure + ";1\t" + column + "\t" + std::to_string(nKind) + "\t" + type +
         "\tint\t" + size + "\t4\t" + digits + "\t10\t1\t\\N\t\\N\t" + type + "\t\\N\t\\N\t0\tYES\t56";
}
// Rows are joined by a newline with none at the end. No rows give an empty string, the same script
// the cases queue for a listing without rows.
std::string Rows(const std::vector<std::string> &rows) {
  std::string s;
  for (const std::string &r : rows) s += (s.empty() ? "" : "\n") + r;
  return s;
}

// Driver calls answering SQL_ERROR, the handles checked by the test itself: a
// free the driver refuses leaves its handle, which no caller can help.
struct DriverCallErrorsOfAnyHandle {
  static void Arm(long n) { DriverCallErrors::Arm(n); }
  static void Disarm() { DriverCallErrors::Disarm(); }
  static long nCalls() { return DriverCallErrors::nCalls(); }
  // The same number at every moment, so a count taken before and after a run cannot differ. The
  // sweep's own body compares the live statement handles instead.
  static long nLive() { return -1; }
};

// The data-access object's part the data file reaches: the host's owner.
class COwnerListener final : public IDataFileListener {
 public:
  void BroadcastToDataFiles(CDataFile *, int32_t, CTableSQL *, uint32_t, CErrorStatus *) override {}
  bool bAddDataFile(CDataFile *) override { return true; }
  // Handed out without ownership: the fixture's m_owner keeps the table alive, and a case may set
  // the pointer to null to play a data file without owner.
  abi::IHostTableDesc *pGetOwnerObject() override { return m_pOwner; }
  abi::IHostTableDesc *m_pOwner = nullptr;
};

// A copy of what one parameter declares, so that a case can compare the whole list in order
// without holding on to the statement text.
struct SParamSeen {
  std::u16string sName;
  int32_t nDirection;
  int32_t nSqlType;
  int64_t nSize;
};

class DataFileSqlServerTest : public CSqlServerCnxTest {
 protected:
  // Builds a connection, an owner table and a data file that gets no table description of its own,
  // so the owner reaches it through the listener. A failed assertion here ends only SetUp, and
  // TearDown still runs.
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    BindTestHostServices();
    m_cnx = Opened(m_desc);
    ASSERT_NE(m_cnx, nullptr) << Narrow(ReportOf(m_status));
    // The item names are the parameter names without their "@". There is no item "n" on purpose: a
    // parameter of that name shows what happens when the owner has no value to give.
    m_owner = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"r", kColWideText, 30}, {u"o", kColInt32, 4}}, u"P");
    m_listener.m_pOwner = m_owner.get();
    m_file.reset(m_pDriver->pNewDataFile(nullptr, m_cnx.get(), &m_status));
    ASSERT_NE(m_file, nullptr);
    m_file->SetListener(&m_listener);
  }
  void TearDown() override {
    // The file may be null when SetUp stopped early. It is reset and released before the owner and
    // the connection it works with.
    if (m_file) m_file->ResetState();
    m_file.reset();
    m_owner.reset();
    Forget(m_cnx);
    CSqlServerCnxTest::TearDown();
  }
  // The description of parameters is called on the concrete class. The cast to a reference throws
  // if the driver handed out another kind of file, so a wrong type cannot go unnoticed.
  CDataFileSQLServer &File() { return dynamic_cast<CDataFileSQLServer &>(*m_file); }
  // The value the host gives the call through its owner's item.
  void GiveOwnerValue(const char16_t *pszItem, const CTypedValue &value) {
    abi::IHostColumnDesc *pItem = m_owner->pFindItem(pszItem);
    // The assertion leaves only this helper, not the case that called it. The value is stored in
    // the item's default value, which stays set until the next call for the same item.
    ASSERT_NE(pItem, nullptr);
    *static_cast<CTypedValue *>(pItem->pGetDefaultValue()) = value;
  }
  StatementTextPtr NewText() { return StatementTextPtr(m_pDriver->pNewStatementText(m_cnx.get())); }
  // Text argument n (0 catalog, 1 schema, 2 procedure) of the last
  // SQLProcedureColumnsW; "<null>" for none.
  std::string ProcArg(int n) {
    // The two marker answers, for a null argument and for a call that was not made, are passed on
    // as they are; only real argument text goes through Ascii.
    const std::string raw = m_driver.LastText("SQLProcedureColumnsW", n);
    return raw == "<null>" || raw == "<no call>" ? raw : Ascii(raw);
  }
  static std::vector<SParamSeen> ParamsOf(CStatementText &text) {
    std::vector<SParamSeen> out;
    for (int i = 0; i < text.nGetParamCount(); ++i) {
      CStatementParam *p = text.pGetParam(i);
      out.push_back({p->pszGetName(), p->nGetDirection(), p->nGetDeclaredSqlType(), p->nGetDeclaredSize()});
    }
    return out;
  }
  static CTypedValue ValueOf(CStatementParam *p) {
    CTypedValue v;
    // A parameter that was not found, or has no buffer, gives a default-built value, so the answer
    // of pFindNamedParam can be passed in unchecked.
    if (p && p->pGetValueBuffer()) p->pGetValueBuffer()->bGetValue(v);
    return v;
  }
  // Two answers come back: the return value says whether parameters were described, bFailed
  // whether the open must stop. False with bFailed false means that there was simply nothing to
  // describe. The owner is handed in directly here, not through the listener.
  bool Describe(const char16_t *pszName, CStatementText &text, CErrorStatus &status, bool &bFailed) {
    return File().bDescribeProcedureParamsFromServer(m_owner.get(), pszName, &text, &status, bFailed);
  }

  RefPtr<CCnxSQLServer> m_cnx;
  const char16_t *m_pszName = u"dbo.P";  // the procedure a case describes
  RefPtr<CTableDesc> m_owner;
  COwnerListener m_listener;
  DataFilePtr m_file;
};

// ---- The catalog call ----

TEST_F(DataFileSqlServerTest, TheCatalogIsAskedForTheProcedureItselfInItsOwnSchemaCaseKept) {
  // ODBC takes the schema and procedure arguments as search patterns, so "_" and "%" must arrive
  // escaped: "[dbo].[My_Proc%1]" loses its brackets and becomes "My\_Proc\%1". The catalog is no
  // pattern, and is null unless the name has three parts.
  struct Case {
    const char *pszTrace;
    const char16_t *pszName;
    const char *pszLookedUpSchema;  // the server's answer for a name without schema
    const char *pszCatalog;
    const char *pszSchema;
    const char *pszProcedure;
  } const aCases[] = {
      {"dotted", u"dbo.MyProc", nullptr, "<null>", "dbo", "MyProc"},
      {"bracketed with pattern characters", u"[dbo].[My_Proc%1]", nullptr, "<null>", "dbo", "My\\_Proc\\%1"},
      {"a schema with a pattern character", u"sales_2.P", nullptr, "<null>", "sales\\_2", "P"},
      {"three parts", u"master.sales.MyProc", nullptr, "master", "sales", "MyProc"},
      {"the schema the server resolves", u"MyProc", "sales", "<null>", "sales", "MyProc"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszTrace);
    // Rows left over from the previous case would answer this one's queries, and ProcArg reads the
    // last call in the log, so both are emptied first.
    m_driver.ClearQueuedRows();
    m_driver.ClearLog();
    // Only a name without schema needs the lookup. The scripted answer "sales" to the
    // OBJECT_SCHEMA_NAME query must then turn up as the schema argument of the catalog call.
    if (c.pszLookedUpSchema) {
      m_driver.SetResultColumn(1, "schema");
      m_driver.AddResultRowFor("OBJECT_SCHEMA_NAME");
      m_driver.SetRowCell(1, c.pszLookedUpSchema);
    }
    m_driver.QueueResultRows("");
    StatementTextPtr text = NewText();
    CErrorStatusODBC status;
    // Starts as true so that the check below proves the method cleared it.
    bool bFailed = true;
    EXPECT_FALSE(Describe(c.pszName, *text, status, bFailed)) << "a procedure the catalog does not list";
    EXPECT_FALSE(bFailed);
    EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
    EXPECT_EQ(ProcArg(0), c.pszCatalog);
    EXPECT_EQ(ProcArg(1), c.pszSchema);
    EXPECT_EQ(ProcArg(2), c.pszProcedure);
    // The statement handle is freed even when the listing had no row.
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
  }
}

// Checks the scripted driver itself: the cases on refused listings mean something only if it
// refuses the same calls as the server does.
TEST_F(DataFileSqlServerTest, TheScriptedDriverRefusesWhatTheServerRefusesOfTheParameterListing) {
  struct Case {
    const char *pszTrace;
    const char16_t *pszCatalog;
    // Either a character count or SQL_NTS for text that ends in a null. SQL_NTS is -3, so -5 is a
    // negative length without meaning.
    SQLSMALLINT nSchemaLength;
    SQLRETURN nExpected;
  } const aCases[] = {
      {"the current database", u"master", SQL_NTS, SQL_SUCCESS},
      {"no catalog", nullptr, SQL_NTS, SQL_SUCCESS},
      {"another database", u"elsewhere", SQL_NTS, SQL_ERROR},
      {"a length neither a count nor SQL_NTS", nullptr, -5, SQL_ERROR},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszTrace);
    m_driver.QueueResultRows("");
    OdbcHandle hStmt = m_cnx->pAllocStmt(&m_status, false);
    ASSERT_NE(hStmt, nullptr);
    EXPECT_EQ(OdbcProcedureColumns(1252, hStmt, c.pszCatalog, c.pszCatalog ? SQL_NTS : 0, u"dbo", c.nSchemaLength,
                                   u"P", SQL_NTS),
              c.nExpected);
    // An error must leave a diagnostic record on the handle and a success none. This has to be
    // read before the free below, since the records go with the handle.
    EXPECT_EQ(m_driver.nDiagCount(hStmt) > 0, c.nExpected != SQL_SUCCESS);
    m_cnx->FreeStmt(&m_status, hStmt);
    // A refused call never takes the rows queued for it; they would otherwise be there for the
    // next case.
    m_driver.ClearQueuedRows();
  }
}

// ---- The parameters ----

TEST_F(DataFileSqlServerTest, EachParameterComesWithItsNameDirectionDeclaredTypeAndTheOwnersValue) {
  // The owner's values are set before the description, because that is when they are taken over
  // into the parameters.
  GiveOwnerValue(u"a", Int(5));
  CTypedValue text;
  text.SetText(u"ab");
  GiveOwnerValue(u"r", text);
  // One row for each kind of column: return value, input, input/output, output and result column,
  // and one input, "@n", for which the owner has no item.
  m_driver.QueueResultRows(Rows({ProcRow("dbo", "MyProc", "@RETURN_VALUE", SQL_RETURN_VALUE, SQL_INTEGER, "10"),
                                 ProcRow("dbo", "MyProc", "@a", SQL_PARAM_INPUT, SQL_INTEGER, "10"),
                                 ProcRow("dbo", "MyProc", "@r", SQL_PARAM_INPUT_OUTPUT, SQL_WVARCHAR, "30"),
                                 ProcRow("dbo", "MyProc", "@o", SQL_PARAM_OUTPUT, SQL_INTEGER, "10"),
                                 ProcRow("dbo", "MyProc", "@n", SQL_PARAM_INPUT, SQL_DECIMAL, "10", "2"),
                                 ProcRow("dbo", "MyProc", "N", SQL_RESULT_COL, SQL_INTEGER, "10")}).c_str());
  StatementTextPtr call = NewText();
  CErrorStatusODBC status;
  bool bFailed = true;
  ASSERT_TRUE(Describe(u"dbo.MyProc", *call, status, bFailed)) << Narrow(ReportOf(status));
  EXPECT_FALSE(bFailed);
  EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
  const std::vector<SParamSeen> seen = ParamsOf(*call);
  // Six rows give five parameters, in the order of the rows. The leading "@" is dropped, the
  // return value counts as an output, and the result column "N" is left out.
  const SParamSeen aExpected[] = {{u"RETURN_VALUE", kParamOutput, SQL_INTEGER, 10},
                                  {u"a", kParamInput, SQL_INTEGER, 10},
                                  {u"r", kParamInputOutput, SQL_WVARCHAR, 30},
                                  {u"o", kParamOutput, SQL_INTEGER, 10},
                                  {u"n", kParamInput, SQL_DECIMAL, 10}};
  ASSERT_EQ(seen.size(), std::size(aExpected)) << "the result column is no parameter";
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(Narrow(aExpected[i].sName));
    EXPECT_EQ(seen[i].sName, aExpected[i].sName);
    EXPECT_EQ(seen[i].nDirection, aExpected[i].nDirection);
    EXPECT_EQ(seen[i].nSqlType, aExpected[i].nSqlType);
    EXPECT_EQ(seen[i].nSize, aExpected[i].nSize);
  }
  // Starts at 0 so that a value that could not be read does not pass for the expected 5.
  int32_t n = 0;
  ValueOf(call->pFindNamedParam(u"a")).nGetInt4(&n);
  EXPECT_EQ(n, 5) << "the owner's item of that name gives the input";
  EXPECT_EQ(TextOfValue(ValueOf(call->pFindNamedParam(u"r"))), u"ab") << "an input/output keeps its input";
  EXPECT_TRUE(ValueOf(call->pFindNamedParam(u"n")).bIsNull()) << "no item of that name: NULL";
  CStatementParam *pReturn = call->pFindNamedParam(u"RETURN_VALUE");
  ASSERT_NE(pReturn, nullptr);
  // The buffer has the host type for SQL_INTEGER already now, before any call has run, though no
  // value was given for it.
  EXPECT_EQ(pReturn->pGetValueBuffer()->GetHeldValue().nGetType(), kHostInt4) << "an output holds its column's type";
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

// Each foreign row differs in one point: another schema, a longer name, or a letter more inside
// the name. The two wanted rows stand in the middle, so neither taking the first procedure listed
// nor reading to the end without a check would pass. The ";1" behind the listed name must not
// spoil the match.
TEST_F(DataFileSqlServerTest, OnlyTheRowsOfThatOneProcedureAreKept) {
  // Rows a listing by an unescaped pattern or without schema would bring.
  m_driver.QueueResultRows(Rows({ProcRow("sales", "MyProc", "@RETURN_VALUE", SQL_RETURN_VALUE, SQL_INTEGER, "10"),
                                 ProcRow("sales", "MyProc", "@x", SQL_PARAM_INPUT, SQL_INTEGER, "10"),
                                 ProcRow("dbo", "MyProc", "@RETURN_VALUE", SQL_RETURN_VALUE, SQL_INTEGER, "10"),
                                 ProcRow("dbo", "MyProc", "@a", SQL_PARAM_INPUT, SQL_INTEGER, "10"),
                                 ProcRow("dbo", "MyProcs", "@y", SQL_PARAM_INPUT, SQL_INTEGER, "10"),
                                 ProcRow("dbo", "MyXProc", "@z", SQL_PARAM_INPUT, SQL_INTEGER, "10")}).c_str());
  StatementTextPtr call = NewText();
  CErrorStatusODBC status;
  bool bFailed = true;
  ASSERT_TRUE(Describe(u"dbo.MyProc", *call, status, bFailed)) << Narrow(ReportOf(status));
  const std::vector<SParamSeen> seen = ParamsOf(*call);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].sName, u"RETURN_VALUE");
  EXPECT_EQ(seen[1].sName, u"a");
}

TEST_F(DataFileSqlServerTest, AFailureAfterTheFirstRowFailsTheDescriptionWithItsErrorAndFreesTheHandle) {
  const std::string rows = Rows({ProcRow("dbo", "P", "@RETURN_VALUE", SQL_RETURN_VALUE, SQL_INTEGER, "10"),
                                 ProcRow("dbo", "P", "@a", SQL_PARAM_INPUT, SQL_INTEGER, "10")});
  // Where the second fetch stands among the driver calls of one description.
  m_driver.ClearLog();
  // A trial run without any failure: its log shows how many driver calls come before the second
  // fetch, so the cases below need no fixed number that breaks when a call is added.
  m_driver.QueueResultRows(rows.c_str());
  {
    StatementTextPtr call = NewText();
    CErrorStatusODBC status;
    bool bFailed = true;
    ASSERT_TRUE(Describe(u"dbo.P", *call, status, bFailed)) << Narrow(ReportOf(status));
  }
  const std::vector<std::string> functions = m_driver.Functions();
  long nSecondFetch = 0;
  // Calls are counted from 1: if the second SQLFetch is at index 5 of the log, the position is 6.
  // A 0 means that it was not found, which the assertion below catches.
  for (size_t i = 0, nFetches = 0; i < functions.size() && !nSecondFetch; ++i)
    if (functions[i] == "SQLFetch" && ++nFetches == 2) nSecondFetch = long(i) + 1;
  ASSERT_GT(nSecondFetch, 0);

  // The cases draw one line: once a row has come, an error fails the description. Before that, a
  // refused call only means that nothing is described, while a fault in the driver is a failure at
  // the catalog call too.
  struct Case {
    const char *pszTrace;
    std::function<void()> arm;
    bool bFailed;
    uint32_t nPlace;  // of unit 248; 0: any error
    size_t nParams;   // described when not failed
  } const aCases[] = {
      {"the owner's value cannot take the parameter's type",
       [&] {
         // The parameter "@a" is declared SQL_INTEGER, and this text cannot be converted to it.
         CTypedValue text;
         text.SetText(u"not a number");
         GiveOwnerValue(u"a", text);
       },
       true, 0, 0},
      {"the second fetch fails", [&] { m_driver.FailNthCall(nSecondFetch, false); }, true, kPlaceProcFetchFailed, 0},
      {"the second fetch faults", [&] { m_driver.FailNthCall(nSecondFetch, true); }, true, kPlaceProcFetch, 0},
      {"the catalog call faults", [&] { m_driver.ThrowOnCall("SQLProcedureColumnsW"); }, true, kPlaceProcColumnsCall,
       0},
      {"the first fetch fails: nothing described, nothing reported",
       [&] { m_driver.SetReturn("SQLFetch", SQL_ERROR, 1); }, false, 0, 0},
      {"the catalog call is refused: nothing described, nothing reported",
       [&] { m_driver.SetReturn("SQLProcedureColumnsW", SQL_ERROR, 1); }, false, 0, 0},
      {"a catalog other than the current database: nothing described, nothing reported",
       [&] { m_pszName = u"elsewhere.dbo.P"; }, false, 0, 0},
      {"a fetch with information counts as a row",
       [&] {
         // The warning must neither cost the row nor reach the status: both parameters are
         // described and the status stays empty.
         m_driver.SetReturn("SQLFetch", SQL_SUCCESS_WITH_INFO, 1);
         m_driver.AddReturnDiag("SQLFetch", "01004", 0, "String data, right truncated");
       },
       false, 0, 2},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszTrace);
    m_driver.ClearQueuedRows();
    m_driver.ClearLog();
    // The flag is global and outlasts the case that set it. While it is set no more calls go to
    // the driver, so the next case would not get as far as its own failure.
    gbOdbcDriverFaulted = 0;
    GiveOwnerValue(u"a", Int(1));
    m_driver.QueueResultRows(rows.c_str());
    // Runs after the value and the rows are in place, since the first case overwrites the value
    // just given to "a".
    c.arm();
    StatementTextPtr call = NewText();
    CErrorStatusODBC status;
    // Starts as the opposite of what is expected, so an answer that was never written fails the
    // check.
    bool bFailed = !c.bFailed;
    const int nHandles = m_driver.nLiveHandles(SQL_HANDLE_STMT);
    const bool bDescribed = Describe(m_pszName, *call, status, bFailed);
    // One case changes the name, so it is put back for those that follow.
    m_pszName = u"dbo.P";
    // Disarms the failing call, so that it cannot strike in a later case if its position was not
    // reached.
    m_driver.FailNthCall(0, false);
    EXPECT_EQ(bFailed, c.bFailed);
    EXPECT_EQ(bDescribed, c.nParams > 0);
    EXPECT_EQ(status.bIsEmpty(), !c.bFailed) << Narrow(ReportOf(status));
    if (c.nPlace) EXPECT_TRUE(bHasStamp(status, kDataFileProcUnit, c.nPlace)) << Narrow(ReportOf(status));
    // Only compared on success: when the second fetch fails, the return value of the first row may
    // already have been added.
    if (!c.bFailed) EXPECT_EQ(size_t(call->nGetParamCount()), c.nParams);
    // After a fault nothing more is asked of the driver, its free neither.
    if (!gbOdbcDriverFaulted) EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), nHandles) << "the handle freed";
    if (gbOdbcDriverFaulted) EXPECT_TRUE(c.bFailed);
  }
  gbOdbcDriverFaulted = 0;
}

TEST_F(DataFileSqlServerTest, AProcedureParameterNeedsATextAndAName) {
  StatementTextPtr call = NewText();
  // The cast gives both entries of the list the same pointer type; a bare nullptr would leave the
  // list's type undecided.
  for (const char16_t *pszName : {static_cast<const char16_t *>(nullptr), u""}) {
    CErrorStatus status;
    EXPECT_FALSE(m_file->bAddProcedureParam(m_owner.get(), call.get(), pszName, false, kColInt32, SQL_INTEGER, 10,
                                            &status));
    EXPECT_TRUE(bHasStamp(status, kDataFileProcUnit, kPlaceProcParamArgs)) << Narrow(ReportOf(status));
  }
  CErrorStatus status;
  // A missing text is refused too. The same status is used for the next call, which must succeed
  // all the same.
  EXPECT_FALSE(m_file->bAddProcedureParam(m_owner.get(), nullptr, u"a", false, kColInt32, SQL_INTEGER, 10, &status));
  // Without an owner the parameter is added all the same, NULL.
  ASSERT_TRUE(m_file->bAddProcedureParam(nullptr, call.get(), u"a", false, kColInt32, SQL_INTEGER, 10, &status));
  EXPECT_TRUE(ValueOf(call->pFindNamedParam(u"a")).bIsNull());
}

// ---- Procedure calls through the data file ----

class DataFileSqlServerCallTest : public DataFileSqlServerTest {
 protected:
  // "dbo.MyProc @a, @r": a return value, an input a (5) and an output r.
  void QueueMyProc() {
    m_driver.QueueResultRows(Rows({ProcRow("dbo", "MyProc", "@RETURN_VALUE", SQL_RETURN_VALUE, SQL_INTEGER, "10"),
                                   ProcRow("dbo", "MyProc", "@a", SQL_PARAM_INPUT, SQL_INTEGER, "10"),
                                   ProcRow("dbo", "MyProc", "@r", SQL_PARAM_OUTPUT, SQL_INTEGER, "10")}).c_str());
    GiveOwnerValue(u"a", Int(5));
    // Outputs are numbered by the "?" markers in the call, not by the parameters: 1 is the return
    // value and 2 is "r", because "a" goes into the text as the literal 5 and has no marker.
    m_driver.SetOutputParam(1, "7");
    m_driver.SetOutputParam(2, "42");
  }
  bool Open(CTestQuery &query, CErrorStatus &status, int32_t &bFound) {
    int64_t nRows = 0;
    // Option 4 makes the text a raw query, the only kind that is looked at as a procedure call.
    // The row count is of no interest to these cases.
    return m_file->bOpenFile(&bFound, &nRows, u"Q", query.get(), 4, nullptr, &status);
  }
  // The call's text on the table that ran it: the current one once its
  // result was taken, else the free-query table.
  CStatementText *CallText() {
    if (CTableSQL *pCurrent = m_file->pGetCurrentTable(); pCurrent && pCurrent->pGetStatementText())
      return pCurrent->pGetStatementText();
    // The table is kept in m_table so that the text pointer returned here stays valid after the
    // function ends.
    m_table = TableSQLPtr::Adopt(m_file->pGetFreeQueryTable());
    return m_table ? m_table->pGetStatementText() : nullptr;
  }
  static int32_t IntOf(const CTypedValue &v) {
    int32_t n = -1;
    // The conversion changes the value it is called on, so it works on a copy. Results of 100 and
    // above count as failed and leave the -1, which no case expects as an output.
    CTypedValue copy(v);
    if (copy.nConvertTo(kHostInt4) < 100) copy.nGetInt4(&n);
    return n;
  }
  void TearDown() override {
    // Released first, while the file and the connection it belongs to still exist.
    m_table.reset();
    DataFileSqlServerTest::TearDown();
  }
  TableSQLPtr m_table;
};

TEST_F(DataFileSqlServerCallTest, ARawQueryNamingAProcedureIsCalledAndItsOutputsComeBack) {
  QueueMyProc();
  CTestQuery query(u"dbo.MyProc @a, @r");
  // Only the outputs are declared by the host. The input "a" is not, and gets its 5 from the
  // owner's item.
  query.DeclareParam(u"r", kHostInt4, true).DeclareParam(u"RETURN_VALUE", kHostInt4, true);
  m_driver.ClearLog();
  CErrorStatusODBC status;
  int32_t bFound = -1;
  ASSERT_TRUE(Open(query, status, bFound)) << Narrow(ReportOf(status));
  const std::vector<std::string> texts = ExecTexts();
  ASSERT_EQ(texts.size(), 1u);
  // "@a" has become its value, while "@r" and the return value, which the query text does not
  // mention, are bound as markers. Scripted outputs 1 and 2 therefore come back as 7 and 42 below.
  EXPECT_EQ(texts[0], "{ ? = call dbo.MyProc( 5 , ? )}");
  EXPECT_EQ(bFound, 0) << "no result set";
  CStatementText *pCall = CallText();
  ASSERT_NE(pCall, nullptr);
  EXPECT_EQ(IntOf(ValueOf(pCall->pFindNamedParam(u"RETURN_VALUE"))), 7);
  EXPECT_EQ(IntOf(ValueOf(pCall->pFindNamedParam(u"r"))), 42);
  EXPECT_EQ(query.nStoredParamType(u"r"), kHostInt4) << "the output went back to the host's parameter";
  EXPECT_EQ(query.nStoredParamType(u"RETURN_VALUE"), kHostInt4);
}

TEST_F(DataFileSqlServerCallTest, ACallsOutputsComeBackOnceItsRowsAreRead) {
  QueueMyProc();
  m_driver.SetResultColumn(1, "N", SQL_INTEGER, 10);
  // Two rows that answer only a statement containing "call dbo.MyProc", so the queries made on the
  // way to the call do not use them up.
  for (const char *psz : {"1", "2"}) {
    m_driver.AddResultRowFor("call dbo.MyProc");
    m_driver.SetRowCell(1, psz);
  }
  CTestQuery query(u"dbo.MyProc @a, @r");
  query.DeclareParam(u"r", kHostInt4, true);
  CErrorStatusODBC status;
  int32_t bFound = -1;
  ASSERT_TRUE(Open(query, status, bFound)) << Narrow(ReportOf(status));
  EXPECT_EQ(bFound, 1);
  CStatementText *pCall = CallText();
  ASSERT_NE(pCall, nullptr);
  // SQL Server sends output values behind the result rows, so right after the open the parameter
  // cannot hold 42 yet.
  EXPECT_NE(IntOf(ValueOf(pCall->pFindNamedParam(u"r"))), 42) << "not before the rows are read";
  bool bRead = m_file->bExecuteQuery(u"Q", kMoveFirst, 0, 0, 0, 0, &status);
  // The first move reads row 1, the next one row 2, and the one after that meets the end, which
  // brings in the outputs. The limit of 3 keeps a read that never reports its end from looping
  // forever.
  for (int i = 0; bRead && i < 3; ++i) bRead = m_file->bExecuteQuery(u"Q", kMoveNext, 0, 0, 0, 0, &status);
  // Running past the last row is no error. The text fetched before the reading is still the one
  // that receives the outputs.
  EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
  EXPECT_EQ(IntOf(ValueOf(pCall->pFindNamedParam(u"RETURN_VALUE"))), 7);
  EXPECT_EQ(IntOf(ValueOf(pCall->pFindNamedParam(u"r"))), 42);
  EXPECT_EQ(query.nStoredParamType(u"r"), kHostInt4);
}

TEST_F(DataFileSqlServerCallTest, AFailedDescriptionSendsNothing) {
  QueueMyProc();
  CTypedValue text;
  text.SetText(u"not a number");
  GiveOwnerValue(u"a", text);
  CTestQuery query(u"dbo.MyProc @a, @r");
  m_driver.ClearLog();
  CErrorStatusODBC status;
  int32_t bFound = -1;
  EXPECT_FALSE(Open(query, status, bFound));
  EXPECT_FALSE(status.bIsEmpty());
  // The message is built only when the check fails, and then the list has an entry, so index 0 is
  // never read from an empty list.
  EXPECT_TRUE(ExecTexts().empty()) << ExecTexts()[0];
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

TEST_F(DataFileSqlServerCallTest, EveryDriverOrMemoryFailureOfACallsOpenIsReportedAndLeavesNoHandle) {
  SetSweptDriver(&m_driver);
  // Tells the shared body which kind of failure is being swept, since the rule for handles left
  // behind differs. It is captured by reference and must be set before each sweep.
  enum { kErrors, kFaults, kAllocations } eSource = kErrors;
  // Run again for each point of failure, so it sets up everything anew: rows, owner value, query,
  // status and a data file of its own. It takes any run type because each sweep brings a different
  // one.
  auto body = [&](auto &run) {
    m_driver.ClearQueuedRows();
    QueueMyProc();
    CTestQuery query(u"dbo.MyProc @a, @r");
    query.DeclareParam(u"a", kHostInt4).DeclareParam(u"r", kHostInt4, true);
    CErrorStatusODBC status;
    DataFilePtr file(m_pDriver->pNewDataFile(nullptr, m_cnx.get(), &status));
    file->SetListener(&m_listener);
    const int nHandles = m_driver.nLiveHandles(SQL_HANDLE_STMT);
    // Emptied right before the armed part so that the position of the failed call is also its
    // index in the log.
    m_driver.ClearLog();
    const bool bDone = run.Armed([&] {
      int32_t bFound = 0;
      int64_t nRows = 0;
      return file->bOpenFile(&bFound, &nRows, u"Q", query.get(), 4, nullptr, &status);
    });
    if (!bDone) EXPECT_FALSE(status.bIsEmpty()) << "a failure is never silent";
    file->ResetState();
    file.reset();
    // A handle stays only where the driver refused to free it, or after a
    // fault (nothing more is asked of the driver then).
    const std::vector<std::string> log = m_driver.Log();
    const size_t nFailed = static_cast<size_t>(run.nFailAt());
    // After a failed allocation the driver still works, so every handle must be gone.
    if (eSource == kAllocations) EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), nHandles);
    // With driver errors one excuse counts: the call that was made to fail was itself the
    // SQLFreeHandle. A handle left after any other failed call is a leak.
    if (eSource == kErrors && m_driver.nLiveHandles(SQL_HANDLE_STMT) != nHandles)
      EXPECT_TRUE(nFailed < log.size() && log[nFailed].rfind("SQLFreeHandle", 0) == 0)
          << (nFailed < log.size() ? log[nFailed] : "past the calls");
    return bDone;
  };
  // The sweep answers how many failures it caused. Asking for more than 10 keeps a sweep that
  // hardly reached the driver from passing.
  EXPECT_GT(nSweepFaults<DriverCallErrorsOfAnyHandle>(body), 10);
  eSource = kFaults;
  EXPECT_GT(nSweepFaults<DriverCallFaults>(body), 10);
  eSource = kAllocations;
  EXPECT_GT(nSweepFaults<ModuleAllocationFaults>(body), 10);
}

TEST_F(DataFileSqlServerCallTest, OnlyARawQueryThatIsAProcedureCallWithAnOwnerIsDescribed) {
  struct Case {
    const char *pszTrace;
    const char16_t *pszText;
    // 4 stands for a raw query; 0x24 is the same with 0x20 added, which turns the description off
    // again.
    uint32_t nOptions;
    bool bOwner;
    bool bHostOption;
  } const aCases[] = {
      {"not raw", u"dbo.MyProc @a", 0, true, false},
      {"raw with 0x20", u"dbo.MyProc @a", 0x24, true, false},
      {"a statement", u"select @a", 4, true, false},
      {"no owner", u"dbo.MyProc @a", 4, false, false},
      {"the host option", u"dbo.MyProc @a", 4, true, true},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszTrace);
    m_listener.m_pOwner = c.bOwner ? m_owner.get() : nullptr;
    m_cnx->SetHostOption(c.bHostOption);
    CTestQuery query(c.pszText);
    m_driver.ClearLog();
    CErrorStatusODBC status;
    int32_t bFound = 0;
    int64_t nRows = 0;
    // Whether the open succeeds does not matter here; the case only asks whether the catalog was
    // called.
    m_file->bOpenFile(&bFound, &nRows, u"Q", query.get(), c.nOptions, nullptr, &status);
    // Done while the query of this round still exists, as the next round opens the same file with
    // another one.
    m_file->ResetState();
    EXPECT_TRUE(m_driver.Log("SQLProcedureColumnsW").empty());
    m_cnx->SetHostOption(false);
  }
}

// ---- Index names ----

TEST_F(DataFileSqlServerTest, EveryKeyCompositeTooGetsAGeneratedNameAndNamesWithinOneSecondDiffer) {
  // "V" has no key at all and "KU" spans two columns; the loop asks for a name for every item of
  // the record, these included.
  RefPtr<CTableDesc> desc = MakeLaidOutTable(
      {{u"K", kColInt32, 4, kKeyPrimary}, {u"U", kColInt32, 4, kKeyUnique}, {u"V", kColInt32, 4}}, u"T");
  AddCompositeKey(*desc, u"KU", {u"K", u"U"});
  DataFilePtr file(m_pDriver->pNewDataFile(desc.get(), m_cnx.get(), &m_status));
  ASSERT_TRUE(file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
  std::vector<std::u16string> names;
  // Shows that the composite key really was among the items; without it the test could pass on
  // single columns alone.
  bool bComposite = false;
  // The second round asks for the same items again, so a name made from the item alone would
  // repeat and fail the check for duplicates.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < file->pGetRecord()->nGetItemCount(); ++i) {
      CItemValueBase *pItem = file->pGetRecord()->pGetItem(i);
      bComposite = bComposite || pItem->bIsCompositeKey();
      CTString sName;
      ASSERT_TRUE(file->BuildIndexName(pItem, sName, &m_status));
      names.push_back(sName.pszGet());
      EXPECT_EQ(names.back().rfind(u"KVIDX", 0), 0u) << Narrow(names.back());
    }
  }
  EXPECT_TRUE(bComposite);
  std::vector<std::u16string> sorted(names);
  std::sort(sorted.begin(), sorted.end());
  // In sorted order equal names stand side by side, and unique returns the old end only if it
  // found none.
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "the counter tells them apart";
  CTString sName;
  // Without an item there is nothing to name, and the call is refused.
  EXPECT_FALSE(file->BuildIndexName(nullptr, sName, &m_status));
}

// ---- The clone ----

TEST_F(DataFileSqlServerTest, TheCloneIsASqlServerFileSharingTheConnection) {
  CHashMap map(17);
  // The clone enters itself in the map under its original, which the lookup below relies on. It is
  // declared after the map and so released before it.
  DataFilePtr copy(m_file->pClone(0, &map, 0, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(dynamic_cast<CDataFileSQLServer *>(copy.get()), nullptr);
  // The same connection object, not a copy of it; the listener is passed on in the same way.
  EXPECT_EQ(copy->pGetCnx(), m_file->pGetCnx());
  EXPECT_EQ(pFindClone(&map, m_file.get()), copy.get());
  EXPECT_EQ(copy->pGetListener(), &m_listener);
}

}  // namespace
}  // namespace rurir::testing
