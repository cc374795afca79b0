// The SQL Server connection on the scripted driver: connection texts, the
// settings after connect, version refusal, lock time-out, transactions and
// nested levels, close, statement handles and failures. Long data and
// parameters: cnxsqlserverdata_test.cpp.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <type_traits>

#include "sqlaccess/Transaction.h"
#include "sqlserver/OdbcGuard.h"
#include "support/DriverFaultSweep.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHostErrors.h"

namespace rurir::testing {
namespace {

bool bContains(const std::u16string &text, const char16_t *pszPart) { return text.find(pszPart) != std::u16string::npos; }

// A text for a failure message, with no unit beyond ASCII.
std::string Text8(const std::u16string &text) {
  std::string s;
  for (char16_t ch : text) s += ch < 0x80 ? char(ch) : '?';
  return s;
}

using SqlServerCnx = CSqlServerCnxTest;

// The fields of the description come first, then the keywords of the extended information that are
// not used up on the way, such as PORT=1433. MARS_Connection=yes is added at the end unless the
// extended information has its own. A UID or PWD given there takes the place of the field, so no
// keyword appears twice.
TEST_F(SqlServerCnx, ConnectionTexts) {
  using Setup = std::function<void(CFakeCnxDesc &)>;
  struct Case {
    const char *pszWhat;
    Setup setup;
    const char *pszText;
  };
  // A value is put in braces when it holds ; or { or begins with a blank or a tab, and a } inside
  // the braces is doubled: p;w}x becomes {p;w}}x}. A } or = alone needs no braces, so a}b=c stays
  // as it is. In the application name an = is replaced: My=App 1 becomes My_App 1.
  const Case kCases[] = {
      {"plain, no database", [](CFakeCnxDesc &) {}, "SERVER=srv;UID=u;PWD=pw;APP=App;MARS_Connection=yes;"},
      {"database", [](CFakeCnxDesc &d) { d.database = u"db"; },
       "SERVER=srv;UID=u;PWD=pw;DATABASE=db;APP=App;MARS_Connection=yes;"},
      {"application name with ; and =", [](CFakeCnxDesc &d) { d.extendedInfo = u"Application Name=My=App 1"; },
       "SERVER=srv;UID=u;PWD=pw;APP=My_App 1;MARS_Connection=yes;"},
      {"UID and MARS from the extended information",
       [](CFakeCnxDesc &d) { d.extendedInfo = u"Application Name=App;UID=other;MARS_Connection=no"; },
       "SERVER=srv;PWD=pw;APP=App;UID=other;MARS_Connection=no;"},
      {"SET options leave the text",
       [](CFakeCnxDesc &d) { d.extendedInfo = u"Application Name=App;ANSI_NULLS=1;NOCOUNT=0;ARITHABORT=1"; },
       "SERVER=srv;UID=u;PWD=pw;APP=App;MARS_Connection=yes;"},
      {"MODELOCK and Initial Catalog leave the text",
       [](CFakeCnxDesc &d) {
         // Initial Catalog is turned into the DATABASE part, and the MODELOCK text is kept on the
         // connection, where pszGetModeLock() returns it. PORT is passed on unchanged.
         d.extendedInfo = u"Application Name=App;MODELOCK=WITH (UPDLOCK);Initial Catalog=cat;PORT=1433";
       },
       "SERVER=srv;UID=u;PWD=pw;DATABASE=cat;APP=App;PORT=1433;MARS_Connection=yes;"},
      {"password with ; and }", [](CFakeCnxDesc &d) { d.password = u"p;w}x"; },
       "SERVER=srv;UID=u;PWD={p;w}}x};APP=App;MARS_Connection=yes;"},
      {"user that would add a keyword", [](CFakeCnxDesc &d) { d.user = u"x;Trusted_Connection=yes"; },
       "SERVER=srv;UID={x;Trusted_Connection=yes};PWD=pw;APP=App;MARS_Connection=yes;"},
      {"server beginning with {", [](CFakeCnxDesc &d) { d.dataSource = u"{srv"; },
       "SERVER={{srv};UID=u;PWD=pw;APP=App;MARS_Connection=yes;"},
      {"values with } alone stay as they are", [](CFakeCnxDesc &d) { d.password = u"a}b=c"; },
       "SERVER=srv;UID=u;PWD=a}b=c;APP=App;MARS_Connection=yes;"},
      // An application name that begins with "{" would take the keywords behind it.
      {"application name beginning with {",
       [](CFakeCnxDesc &d) { d.extendedInfo = u"Application Name={App"; d.database = u"db"; },
       "SERVER=srv;UID=u;PWD=pw;DATABASE=db;APP={{App};MARS_Connection=yes;"},
      {"application name with braces", [](CFakeCnxDesc &d) { d.extendedInfo = u"Application Name={x}y"; },
       "SERVER=srv;UID=u;PWD=pw;APP={{x}}y};MARS_Connection=yes;"},
      {"application name beginning with a blank", [](CFakeCnxDesc &d) { d.extendedInfo = u"Application Name=\t{x"; },
       "SERVER=srv;UID=u;PWD=pw;APP={\t{x};MARS_Connection=yes;"},
      {"password holding {", [](CFakeCnxDesc &d) { d.password = u"a{b"; },
       "SERVER=srv;UID=u;PWD={a{b};APP=App;MARS_Connection=yes;"},
      {"password beginning with a blank", [](CFakeCnxDesc &d) { d.password = u" {pw"; },
       "SERVER=srv;UID=u;PWD={ {pw};APP=App;MARS_Connection=yes;"},
      {"user beginning with a tab", [](CFakeCnxDesc &d) { d.user = u"\tu"; },
       "SERVER=srv;UID={\tu};PWD=pw;APP=App;MARS_Connection=yes;"},
      {"a braced PWD of the extended information is not re-parsed",
       [](CFakeCnxDesc &d) { d.extendedInfo = u"Application Name=App;PWD={x;UID=y}"; },
       "SERVER=srv;UID=u;APP=App;PWD={x;UID=y};MARS_Connection=yes;"},
  };
  for (const Case &c : kCases) {
    CFakeCnxDesc desc;
    // Set before the row's own change, so a row that assigns the extended information replaces
    // this and has to repeat the application name.
    desc.extendedInfo = u"Application Name=App";
    c.setup(desc);
    m_driver.ClearLog();
    RefPtr<CCnxSQLServer> cnx = Opened(desc);
    EXPECT_EQ(LastCnxText(), c.pszText) << c.pszWhat;
    EXPECT_TRUE(cnx->bClose(&m_status)) << c.pszWhat;
    Forget(cnx);
  }
}

TEST_F(SqlServerCnx, RetryWithoutTheMarsAdditionAfterAFailedConnect) {
  // Only the first connect fails. The second text is the one from before the addition, without
  // MARS_Connection and without the semicolon that separated it.
  m_driver.SetReturn("SQLDriverConnectW", SQL_ERROR, 1);
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  const std::vector<std::string> lines = m_driver.Log("SQLDriverConnectW");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("MARS_Connection=yes;"), std::string::npos);
  EXPECT_EQ(LastCnxText(), "SERVER=srv;UID=u;PWD=pw;APP=App");
  EXPECT_TRUE(cnx->bIsConnected());
}

// The order counts as much as the content. The date format comes first of the statements: it makes
// the server read dates as year, month, day whatever the language of the login. The lock time-out
// is in milliseconds, so the default is one second.
TEST_F(SqlServerCnx, SettingsAfterConnect) {
  m_driver.ClearLog();
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  const std::vector<std::string> attrs = m_driver.Log("SQLSetConnectAttrW");
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0], "SQLSetConnectAttrW(dbc1, 102, 1, -6)");
  EXPECT_EQ(attrs[1], "SQLSetConnectAttrW(dbc1, 108, 2, -6)");
  EXPECT_EQ(ExecTexts(), (std::vector<std::string>{"set dateformat ymd", "SET NOCOUNT ON", "SET LOCK_TIMEOUT 1000"}));
  // The driver's version is held in globals and so belongs to the process, while the server's
  // version belongs to the connection.
  EXPECT_EQ(std::u16string(gsOdbcDriverVersion.pszGet()), u"17.10.0001");
  EXPECT_EQ(gnOdbcDriverMajor, 17);
  EXPECT_EQ(cnx->nGetServerMajor(), 12);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);  // each setting's handle went back
}

TEST_F(SqlServerCnx, SetListsAndIsolationFromTheExtendedInformation) {
  // Options set to 1 are joined into one SET statement in the order given. NOCOUNT=0 turns the
  // usual ON into OFF and doesn't add a second statement. The empty DefaultIsolationLevel drops
  // the second of the two attribute calls that a default open makes.
  m_desc.extendedInfo = u"Application Name=App;ANSI_NULLS=1;NOCOUNT=0;ARITHABORT=1;DefaultIsolationLevel=";
  m_driver.ClearLog();
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  EXPECT_EQ(ExecTexts(), (std::vector<std::string>{"set dateformat ymd", "SET ANSI_NULLS,ARITHABORT ON",
                                                   "SET NOCOUNT OFF", "SET LOCK_TIMEOUT 1000"}));
  EXPECT_EQ(m_driver.Log("SQLSetConnectAttrW").size(), 1u);  // autocommit only
}

TEST_F(SqlServerCnx, LockTimeoutStatement) {
  struct Case {
    const char16_t *pszKeyword;  // null: not given
    int32_t nOptionQuery;
    const char *pszExpected;  // null: no statement
  };
  // The keyword is in seconds and the statement in milliseconds: 5 becomes 5000. 3000000 seconds
  // would be 3000000000, beyond the 32-bit limit, so the value stops at 2147483647, and a negative
  // one at the lower limit. 0 sends no statement. Without the keyword, nOptionQuery chooses
  // between one second and sixty.
  const Case kCases[] = {
      {nullptr, 0, "SET LOCK_TIMEOUT 1000"},  {nullptr, 1, "SET LOCK_TIMEOUT 60000"},
      {u"0", 0, nullptr},                     {u"5", 0, "SET LOCK_TIMEOUT 5000"},
      {u"3000000", 0, "SET LOCK_TIMEOUT 2147483647"},
      {u"-3000000", 0, "SET LOCK_TIMEOUT -2147483648"},
  };
  for (const Case &c : kCases) {
    CFakeCnxDesc desc;
    desc.extendedInfo = u"Application Name=App";
    if (c.pszKeyword) *desc.extendedInfo += std::u16string(u";KV Lock Timeout=") + c.pszKeyword;
    desc.nOptionQuery = c.nOptionQuery;
    m_driver.ClearLog();
    RefPtr<CCnxSQLServer> cnx = Opened(desc);
    const std::vector<std::string> texts = ExecTexts();
    if (c.pszExpected) {
      // The date format and NOCOUNT always go first, so the lock time-out can only be the third
      // text. The assertion protects the index below.
      ASSERT_EQ(texts.size(), 3u);
      EXPECT_EQ(texts[2], c.pszExpected);
    } else {
      EXPECT_EQ(texts.size(), 2u);
    }
    Forget(cnx);
  }
}

TEST_F(SqlServerCnx, OldDriversAndServersAreRefused) {
  struct Case {
    const char *pszDriver;
    const char *pszServer;
  };
  // Each row has one version that is too old, the driver in the first two and the server in the
  // last; the other version is one that the tests above connect with.
  const Case kCases[] = {{"01.03.0017", "12.00.2000"}, {"08.00.0001", "12.00.2000"}, {"17.10.0001", "08.00.2039"}};
  for (const Case &c : kCases) {
    m_driver.SetInfoText(SQL_DRIVER_VER, c.pszDriver);
    m_driver.SetInfoText(SQL_DBMS_VER, c.pszServer);
    RefPtr<CCnxSQLServer> cnx = Cnx(m_desc);
    CErrorStatusODBC status;
    EXPECT_FALSE(cnx->bOpen(&status)) << c.pszDriver;
    EXPECT_EQ(status.nGetErrorId(), 740103) << c.pszDriver;
    EXPECT_TRUE(bContains(Report(status), u"IERURIR=102.52")) << c.pszDriver;
    EXPECT_FALSE(cnx->bIsConnected());
    // The driver reports these versions only once it is connected, so the refusal comes with a
    // live handle that has to be given back.
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 0) << c.pszDriver;
  }
}

// The extended information is not applied a second time: ANSI_NULLS is not sent again and the lock
// hint is empty after the reopen. The catalog does last, because it has become the database of the
// connection.
TEST_F(SqlServerCnx, ReopenAfterCloseSendsOnlyTheDefaults) {
  m_desc.extendedInfo = u"Application Name=App;ANSI_NULLS=1;MODELOCK=WITH (UPDLOCK);Initial Catalog=cat";
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  EXPECT_EQ(std::u16string(cnx->pszGetModeLock()), u"WITH (UPDLOCK)");
  EXPECT_TRUE(cnx->bClose(&m_status));
  EXPECT_FALSE(cnx->bIsConnected());
  EXPECT_EQ(cnx->hGetDbc(), nullptr);
  m_driver.ClearLog();
  ASSERT_TRUE(cnx->bOpen(&m_status));
  EXPECT_EQ(LastCnxText(), "SERVER=srv;UID=u;PWD=pw;DATABASE=cat;APP=App;MARS_Connection=yes;");
  EXPECT_EQ(ExecTexts(), (std::vector<std::string>{"set dateformat ymd", "SET NOCOUNT ON", "SET LOCK_TIMEOUT 1000"}));
  EXPECT_EQ(std::u16string(cnx->pszGetModeLock()), u"");
}

// No transaction statement is sent to the server. Begin turns autocommit off, SQLEndTran ends the
// work with 0 for commit or 1 for rollback, and autocommit goes back on. That order is needed: in
// ODBC, turning autocommit on commits whatever is still open, so a rollback would come too late.
TEST_F(SqlServerCnx, TransactionStatementsSwitchAutocommit) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  m_driver.ClearLog();
  ASSERT_TRUE(cnx->bBeginTransaction(&m_status, u"t1"));
  ASSERT_TRUE(cnx->bCommitTransaction(&m_status, u"t1"));
  ASSERT_TRUE(cnx->bBeginTransaction(&m_status, u"t2"));
  ASSERT_TRUE(cnx->bRollbackTransaction(&m_status, u"t2"));
  EXPECT_EQ(m_driver.Log(), (std::vector<std::string>{
                                "SQLSetConnectAttrW(dbc1, 102, 0, -3)", "SQLEndTran(2, dbc1, 0)",
                                "SQLSetConnectAttrW(dbc1, 102, 1, -3)", "SQLSetConnectAttrW(dbc1, 102, 0, -3)",
                                "SQLEndTran(2, dbc1, 1)", "SQLSetConnectAttrW(dbc1, 102, 1, -3)"}));
}

TEST_F(SqlServerCnx, FailedCommitKeepsAutocommitOff) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  ASSERT_TRUE(cnx->bBeginTransaction(&m_status, u"t1"));
  // Scripted after the begin, so the next SQLEndTran, the one of the commit, is the call that
  // fails.
  m_driver.SetReturn("SQLEndTran", SQL_ERROR, 1);
  m_driver.ClearLog();
  EXPECT_FALSE(cnx->bCommitTransaction(&m_status, u"t1"));
  EXPECT_EQ(m_status.nGetErrorId(), 22);
  EXPECT_TRUE(bContains(Report(m_status), u"IERURIR=102.17"));
  // The work is still open after the failed commit. Turning autocommit on now would commit it
  // although the caller was told it had failed, so the connection stays in the transaction and can
  // still roll back.
  EXPECT_TRUE(m_driver.Log("SQLSetConnectAttrW").empty());
  EXPECT_TRUE(cnx->bInTransaction());
}

// Levels end in the reverse order of their begin. A level that shares the handle adds no
// connection, and one with its own connection gives it back when it ends.
TEST_F(SqlServerCnx, NestedLevelsShareTheHandleUnlessItIsBusy) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  ASSERT_TRUE(cnx->bBeginTransaction(&m_status, u"outer"));
  ASSERT_TRUE(cnx->bBeginTransaction(&m_status, u"same"));
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 1);
  // Kept to show both changes: the extra level puts another handle in its place, and its commit
  // brings this one back.
  void *hOuter = cnx->hGetDbc();
  // A busy handle refuses the next begin: that level gets a connection of its own.
  m_driver.SetReturn("SQLSetConnectAttrW", SQL_ERROR, 1);
  m_driver.AddReturnDiag("SQLSetConnectAttrW", "HY000", 0, "Connection is busy with results for another command");
  ASSERT_TRUE(cnx->bBeginTransaction(&m_status, u"extra"));
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 2);
  EXPECT_NE(cnx->hGetDbc(), hOuter);
  ASSERT_TRUE(cnx->bCommitTransaction(&m_status, u"extra"));
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 1);
  EXPECT_EQ(cnx->hGetDbc(), hOuter);
  ASSERT_TRUE(cnx->bCommitTransaction(&m_status, u"same"));
  ASSERT_TRUE(cnx->bCommitTransaction(&m_status, u"outer"));
  EXPECT_FALSE(cnx->bInTransaction());
}

TEST_F(SqlServerCnx, FailedExtraConnectionLeavesTheOuterLevelAsItWas) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  ASSERT_TRUE(cnx->bBeginTransaction(&m_status, u"outer"));
  void *hOuter = cnx->hGetDbc();
  m_driver.SetReturn("SQLSetConnectAttrW", SQL_ERROR, 1);   // the nested begin
  // The outer connection sent its date format when it was opened, so the next SQLExecDirectW
  // belongs to the extra handle. That connection is therefore open already when it fails and has
  // to be released again.
  m_driver.SetReturn("SQLExecDirectW", SQL_ERROR, 1);       // the extra handle's date format
  m_driver.ClearLog();
  EXPECT_FALSE(cnx->bBeginTransaction(&m_status, u"inner"));
  EXPECT_TRUE(cnx->bIsConnected());
  EXPECT_EQ(cnx->hGetDbc(), hOuter);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 1);
  EXPECT_TRUE(cnx->bInTransaction());
  // Any SQLEndTran here could end the outer level's work, which the caller still counts on. The
  // commit below shows that the level can still be used.
  for (const std::string &line : m_driver.Log()) EXPECT_EQ(line.find("SQLEndTran"), std::string::npos) << line;
  ASSERT_TRUE(cnx->bCommitTransaction(&m_status, u"outer"));
}

// The order is fixed by ODBC: SQLDisconnect is refused while a transaction is open, and a
// connection handle can be freed only after the disconnect. The rollback therefore comes first and
// the free last.
TEST_F(SqlServerCnx, CloseRollsBackAndReleasesEverything) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  ASSERT_TRUE(cnx->bBeginTransaction(&m_status, u"t"));
  m_driver.ClearLog();
  EXPECT_TRUE(cnx->bClose(&m_status));
  EXPECT_EQ(m_driver.Log(), (std::vector<std::string>{"SQLEndTran(2, dbc1, 1)", "SQLSetConnectAttrW(dbc1, 102, 1, -3)",
                                                      "SQLDisconnect(dbc1)", "SQLFreeHandle(2, dbc1)"}));
  EXPECT_FALSE(cnx->bInTransaction());
  m_driver.ClearLog();
  EXPECT_TRUE(cnx->bClose(&m_status));  // closed already: no call
  EXPECT_TRUE(m_driver.Log().empty());
}

TEST_F(SqlServerCnx, StatementHandleHelpers) {
  m_desc.extendedInfo = u"Application Name=App;KV Command Timeout=7";
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  m_driver.ClearLog();
  void *hStmt = cnx->pAllocStmt(&m_status, true);
  ASSERT_NE(hStmt, nullptr);
  EXPECT_TRUE(cnx->bResetStmt(&m_status, hStmt));
  // The name is taken while the handle is still live, since the expected log below is built from
  // it.
  const std::string s = m_driver.HandleName(hStmt);
  EXPECT_TRUE(cnx->FreeStmt(&m_status, hStmt));
  // The time-out of 7 from the extended information is set as soon as the handle is allocated. The
  // reset takes three SQLFreeStmt calls, which close the cursor, unbind the columns and clear the
  // parameters; the handle itself stays usable until SQLFreeHandle.
  EXPECT_EQ(m_driver.Log(), (std::vector<std::string>{"SQLAllocHandle(3, dbc1, ptr)", "SQLSetStmtAttrW(" + s + ", 0, 7, -5)",
                                                      "SQLFreeStmt(" + s + ", 0)", "SQLFreeStmt(" + s + ", 2)",
                                                      "SQLFreeStmt(" + s + ", 3)", "SQLFreeHandle(3, " + s + ")"}));
}

// The rows fail one step after another: environment, connection handle, connect, attribute, first
// statement. Whatever was allocated up to that step has to be gone afterwards, and the stamp shows
// which step it was.
TEST_F(SqlServerCnx, ConnectFailuresReleaseTheHandle) {
  struct Case {
    const char *pszWhat;
    std::function<void(CScriptedDriver &)> script;
    int32_t nErrorId;
    const char16_t *pszStamp;
    int32_t nCode;
  };
  const Case kCases[] = {
      {"environment refused",
       [](CScriptedDriver &d) { d.SetReturn("SQLAllocHandle", SQL_ERROR, 1); }, 22, u"IERURIR=100.1", 0},
      {"connection handle refused",
       [](CScriptedDriver &d) {
         // Scripted results are used up in order, so one success lets the environment through and
         // the error meets the connection handle.
         d.SetReturn("SQLAllocHandle", SQL_SUCCESS, 1);  // the environment
         d.SetReturn("SQLAllocHandle", SQL_ERROR, 1);
       },
       22, u"IERURIR=102.1", 0},
      {"both connects fail",
       [](CScriptedDriver &d) {
         // Two failures are needed, because a failed connect is tried once more without the MARS
         // addition; with one the open would succeed.
         d.SetReturn("SQLDriverConnectW", SQL_ERROR, 2);
         d.AddReturnDiag("SQLDriverConnectW", "08001", 0, "Unable to connect");
       },
       22, u"IERURIR=102.2", 0},
      {"login refused",
       [](CScriptedDriver &d) {
         d.SetReturn("SQLDriverConnectW", SQL_ERROR, 2);
         // The identifier and the stamp are the same as for a server that can't be reached. Only
         // the code, 5 in place of 0, lets a caller see that the login was refused.
         d.AddReturnDiag("SQLDriverConnectW", "28000", 18456, "Login failed for user 'u'.");
       },
       22, u"IERURIR=102.2", 5},
      {"autocommit refused",
       [](CScriptedDriver &d) { d.SetReturn("SQLSetConnectAttrW", SQL_ERROR, 1); }, 22, u"IERURIR=102.15", 0},
      {"date format refused",
       [](CScriptedDriver &d) { d.SetReturn("SQLPrepareW", SQL_ERROR, 1); }, 22, u"IERURIR=103.7", 0},
  };
  for (const Case &c : kCases) {
    // The environment is made once and then kept, so without a restart the rows that count
    // SQLAllocHandle calls would hit a different handle.
    RestartDriver();
    c.script(m_driver);
    CFakeCnxDesc desc;
    desc.password = u"Sesame-17";
    RefPtr<CCnxSQLServer> cnx = Cnx(desc);
    CErrorStatusODBC status;
    EXPECT_FALSE(cnx->bOpen(&status)) << c.pszWhat;
    EXPECT_FALSE(cnx->bIsConnected()) << c.pszWhat;
    EXPECT_EQ(status.nGetErrorId(), c.nErrorId) << c.pszWhat;
    EXPECT_EQ(status.nGetCode(), c.nCode) << c.pszWhat;
    const std::u16string report = Report(status);
    EXPECT_TRUE(bContains(report, c.pszStamp)) << c.pszWhat;
    EXPECT_FALSE(bContains(report, u"Sesame-17")) << c.pszWhat;
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 0) << c.pszWhat;
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0) << c.pszWhat;
    Forget(cnx);
  }
}

// Passwords reach the module in the password field, the provider text and
// the extended information, written in every form a reader takes: none of
// them shows in an error, the connection details of a dump, the connection's
// name or its key.
TEST_F(SqlServerCnx, NoPasswordInAnyErrorDumpOrKey) {
  struct Case {
    const char *pszWhat;
    const char16_t *pszProvider;
    const char16_t *pszExtendedInfo;
    const char16_t *pszSecret;
  };
  // The secret is the part of the password that a careless reader would leave behind. In
  // "s3;cr3tPw" a reader that stops at the semicolon inside the quotes hides s3 and shows cr3tPw.
  // One row has Password= inside the quoted value of another key, and that must not show either.
  const Case kCases[] = {
      {"provider, double-quoted with ;", u"Provider=SQLOLEDB;Password=\"s3;cr3tPw\";Data Source=srv1", nullptr,
       u"cr3tPw"},
      {"provider, single-quoted with ;", u"Provider=SQLOLEDB;Password='s3;cr3tPw';Data Source=srv1", nullptr,
       u"cr3tPw"},
      {"provider, key after a tab", u"User ID=u;\tPWD=Tab5ecret;Data Source=srv1", nullptr, u"Tab5ecret"},
      {"provider, blanks and tabs around", u"Provider=x; \tpwd \t= Sp4ced ;X=1", nullptr, u"Sp4ced"},
      {"provider, braced", u"Provider=x;PWD={Br4;ce}}d};X=1", nullptr, u"ce}}d"},
      {"provider, quote inside a value", u"Data Source=\"x;Password=Inner9\";X=1", nullptr, u"Inner9"},
      {"extended information", nullptr, u"Application Name=App;PWD=Ext5ecret", u"Ext5ecret"},
      {"extended information, quoted", nullptr, u"Application Name=App;Password=\"Q;uoted9\"", u"uoted9"},
      {"extended information, after a tab", nullptr, u"Application Name=App;\tpwd=T4bbed", u"T4bbed"},
      {"password field", nullptr, u"Application Name=App", u"Sesame-17"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    RestartDriver();
    // Both connects fail, so there is an error whose report carries the details of the connection.
    m_driver.SetReturn("SQLDriverConnectW", SQL_ERROR, 2);
    m_driver.AddReturnDiag("SQLDriverConnectW", "28000", 18456, "Login failed for user 'u'.");
    CFakeCnxDesc desc;
    desc.password = u"Sesame-17";
    if (c.pszProvider) desc.provider = c.pszProvider;
    if (c.pszExtendedInfo) desc.extendedInfo = c.pszExtendedInfo;
    RefPtr<CCnxSQLServer> cnx = Cnx(desc);
    CErrorStatusODBC status;
    EXPECT_FALSE(cnx->bOpen(&status));
    const std::u16string report = Report(status);
    // Proves that the provider text did get into the report; otherwise the search for the secret
    // below would pass just because the text was left out.
    if (c.pszProvider) EXPECT_TRUE(bContains(report, u"Provider : ")) << Text8(report);
    _CXErrorModule74 details;
    // The details are taken from a connection that never opened, the state in which a failed
    // connect would be reported.
    cnx->AddInfoToError(details);
    CTString key;
    m_pDriver->bBuildCnxKey(&key, &desc);
    for (const std::u16string &text : {report, std::u16string(details.pszGetDebugInfo()),
                                       std::u16string(cnx->pszGetCnxName()), std::u16string(key.pszGet())})
      EXPECT_FALSE(bContains(text, c.pszSecret)) << Text8(text);
    Forget(cnx);
  }
}

// Descriptions that differ only in a password inside the provider text or
// the extended information keep apart: in the registry and in the key text.
TEST_F(SqlServerCnx, PasswordsInsideTextsStillTellConnectionsApart) {
  // Provider texts of equal length that differ only in the quoted password; the extended
  // information is the same for both.
  CFakeCnxDesc a, b;
  a.provider = u"Provider=x;Password=\"one\"";
  b.provider = u"Provider=x;Password=\"two\"";
  a.extendedInfo = b.extendedInfo = u"Application Name=App";
  RefPtr<CCnxSQLServer> ca = Cnx(a), cb = Cnx(b);
  EXPECT_NE(ca.get(), cb.get());
  EXPECT_NE(std::u16string(ca->pszGetCnxName()), std::u16string(cb->pszGetCnxName()));
  CTString ka, ka2;
  m_pDriver->bBuildCnxKey(&ka, &a);
  m_pDriver->bBuildCnxKey(&ka2, &a);
  // The same description has to give the same key text each time. If the part that stands for the
  // password changed from call to call, the different names above would prove nothing.
  EXPECT_EQ(std::u16string(ka.pszGet()), std::u16string(ka2.pszGet()));
  Forget(ca);
  Forget(cb);
}

TEST_F(SqlServerCnx, FaultAfterASuccessfulConnectIsNotRetried) {
  // The connect itself has succeeded by then; the fault comes from the first question about the
  // versions. Only a failed connect is tried again, so SQLDriverConnectW stays at one call.
  m_driver.ThrowOnCall("SQLGetInfoW", 1);
  RefPtr<CCnxSQLServer> cnx = Cnx(m_desc);
  CErrorStatusODBC status;
  EXPECT_FALSE(cnx->bOpen(&status));
  // The connect's informational answer was reported first; the fault follows.
  EXPECT_EQ(status.nGetCurrentErrorId(), 740101);
  EXPECT_TRUE(bContains(Report(status), u"IERURIR=102.13"));
  EXPECT_EQ(m_driver.Log("SQLDriverConnectW").size(), 1u);
  EXPECT_FALSE(cnx->bIsConnected());
  EXPECT_EQ(gbOdbcDriverFaulted, 1);
  // After a fault nothing is released any more; the scripted driver is reset.
  m_driver.Reset();
}

// The two descriptions differ in the user, so they get a connection each, but both hang on one
// environment.
TEST_F(SqlServerCnx, DriverDestructionReleasesConnectionsAndEnvironment) {
  ASSERT_EQ(m_pDriver->bOpenConnection(&m_desc, nullptr), 1);
  CFakeCnxDesc other = m_desc;
  other.user = u"v";
  ASSERT_EQ(m_pDriver->bOpenConnection(&other, nullptr), 1);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 2);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_ENV), 1);
  m_driver.ClearLog();
  EXPECT_EQ(m_pDriver->nRelease(), 0);
  // The last reference is gone, so the pointer is cleared to keep it from being used or released
  // again.
  m_pDriver = nullptr;
  EXPECT_EQ(m_driver.nLiveHandles(0), 0);
  // ODBC frees an environment only when its connections are gone, so it has to be the last handle
  // in the log.
  EXPECT_EQ(m_driver.Log("SQLFreeHandle").back(), "SQLFreeHandle(1, env1)");
}

// Every driver call of an open through the driver object made to fail in
// turn: each failure reaches the host's cell and leaves nothing registered;
// a success is closed again. After a fault inside the driver the module
// releases nothing, so the driver and the driver object start again.
class SqlServerCnxSweep : public CSqlServerCnxTest {
 protected:
  // Faults selects the kind of failure, an error result or a fault thrown inside the driver. The
  // result is the number of runs, which lets the caller see that the sweep really went through the
  // open.
  template <class Faults>
  long nSweepOpen() {
    SetSweptDriver(&m_driver);
    const bool bThrow = std::is_same_v<Faults, DriverCallFaults>;
    const long nRuns = nSweepFaults<Faults>([&](TFaultRun<Faults> &run) {
      abi::IHostErrorStatus *pCell = nullptr;
      // Only the open runs armed; the checks, the close and the restart stand outside it.
      const bool bOk = run.Armed([&] { return m_pDriver->bOpenConnection(&m_desc, &pCell) != 0; });
      const int32_t nError = nCheckHandedOver(pCell, bOk);
      if (!bOk) {
        EXPECT_NE(nError, 0);
      }
      // A failing call doesn't always fail the open: a refused first connect is made good by the
      // retry without the MARS addition. The count expected therefore follows the result.
      EXPECT_EQ(m_pDriver->GetCnxRegistry().nGetCount(), bOk ? 1 : 0);
      // A statement the driver failed to free goes with its connection (after
      // a fault nothing is released).
      if (bOk) m_pDriver->bCloseConnection(&m_desc, 0);
      if (!bThrow) {
        EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
      }
      if (bThrow) RestartDriver();
      return bOk;
    });
    // The sweep was given a pointer to this fixture's driver, so it is cleared before the fixture
    // goes away.
    SetSweptDriver(nullptr);
    return nRuns;
  }
};

TEST_F(SqlServerCnxSweep, EveryFailedDriverCallOfTheOpenIsHandedOverAndReleased) {
  m_desc.extendedInfo = u"Application Name=App;ANSI_NULLS=0;KV Connection Timeout=5";
  // The environment stays for the driver's life: made before the sweep counts.
  ASSERT_EQ(m_pDriver->bOpenConnection(&m_desc, nullptr), 1);
  m_pDriver->bCloseConnection(&m_desc, 0);
  // The lower limit guards against a sweep that stops after a few calls and passes without having
  // tested much.
  EXPECT_GT(nSweepOpen<DriverCallErrors>(), 10);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 0);
}

TEST_F(SqlServerCnxSweep, EveryFaultInsideTheDriverDuringTheOpenIsHandedOver) {
  // No open comes first here, unlike in the test above: each run ends with a restart, so the
  // environment is made anew and its calls are part of the sweep.
  EXPECT_GT(nSweepOpen<DriverCallFaults>(), 10);
}

}  // namespace
}  // namespace rurir::testing
