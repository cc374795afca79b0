// The scripted driver's reads row after row on one statement: the calls that
// follow one another on the handle used last skip the driver's lookups, and
// must still answer an armed failure, a script, a freed handle and the
// clearing of the records exactly as any other call.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <iterator>
#include <string>

#include "sqlserver/OdbcCalls.h"
#include "support/OdbcTest.h"

namespace rurir::testing {
namespace {

class ScriptedDriverReads : public COdbcTest {
 protected:
  // Two text columns, one row, the result open and the row fetched; the
  // first column read, so that the statement is the handle used last.
  void OpenRowReadOnce() {
    Load(EScriptedSet::kAll);
    Driver().SetResultColumn(1, "A", SQL_VARCHAR, 20);
    Driver().SetResultColumn(2, "B", SQL_VARCHAR, 20);
    Driver().AddResultRow();
    Driver().SetRowCell(1, "first");
    Driver().SetRowCell(2, "second value");
    ASSERT_EQ(OdbcExecDirect(1252, m_hStmt, u"SELECT A, B FROM T"), SQL_SUCCESS);
    ASSERT_EQ(OdbcFetch(m_hStmt), SQL_SUCCESS);
    ASSERT_EQ(nRead(1), SQL_SUCCESS);
  }
  SQLRETURN nRead(int nColumn, SQLLEN nBufferLength = sizeof m_aText) {
    return OdbcGetData(m_hStmt, SQLUSMALLINT(nColumn), SQL_C_CHAR, m_aText, nBufferLength, &m_nIndicator);
  }
  std::string FirstState() {
    char16_t aState[6] = {}, aMessage[128] = {};
    SQLINTEGER nNative = 0;
    SQLSMALLINT nLength = 0;
    if (OdbcGetDiagRec(1252, SQL_HANDLE_STMT, m_hStmt, 1, aState, &nNative, aMessage, 128, &nLength) != SQL_SUCCESS)
      return "";
    return Narrow(aState) + " " + Narrow(aMessage);
  }

  char m_aText[64] = {};
  SQLLEN m_nIndicator = 0;
};

struct SArmedCase {
  const char *pszName;
  std::function<void(CScriptedDriver &)> arm;
  SQLRETURN nReturn;
  std::string diag;  // the first record after the call ("": none)
};

const SArmedCase kArmedCases[] = {
    {"NextCallFailing", [](CScriptedDriver &d) { d.FailNthCall(1, false); }, SQL_ERROR,
     "HY000 [Scripted][ODBC Driver]scripted failure of SQLGetData"},
    {"ScriptedError", [](CScriptedDriver &d) { d.SetReturn("SQLGetData", SQL_ERROR); }, SQL_ERROR,
     "HY000 [Scripted][ODBC Driver]scripted failure of SQLGetData"},
    {"StillExecuting", [](CScriptedDriver &d) { d.SetStillExecuting("SQLGetData", 1); }, SQL_STILL_EXECUTING, ""},
    {"ScriptedSuccessWithItsRecord",
     [](CScriptedDriver &d) {
       d.SetReturn("SQLGetData", SQL_SUCCESS_WITH_INFO);
       d.AddReturnDiag("SQLGetData", "01S07", 0, "scripted info");
     },
     SQL_SUCCESS_WITH_INFO, "01S07 scripted info"},
    {"ScriptOfAnotherFunction", [](CScriptedDriver &d) { d.SetReturn("SQLFetch", SQL_ERROR); }, SQL_SUCCESS, ""},
};

class ScriptedDriverArmedReads : public ScriptedDriverReads, public ::testing::WithParamInterface<size_t> {};

TEST_P(ScriptedDriverArmedReads, WhatIsArmedOrScriptedAnswersBeforeTheRead) {
  const SArmedCase &c = kArmedCases[GetParam()];
  ASSERT_NO_FATAL_FAILURE(OpenRowReadOnce());
  c.arm(Driver());
  EXPECT_EQ(nRead(2), c.nReturn);
  EXPECT_EQ(FirstState(), c.diag);
  if (c.nReturn == SQL_SUCCESS) EXPECT_STREQ(m_aText, "second value");
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedDriverArmedReads, ::testing::Range<size_t>(0, std::size(kArmedCases)),
                         [](const ::testing::TestParamInfo<size_t> &info) { return kArmedCases[info.param].pszName; });

TEST_F(ScriptedDriverReads, ACutPieceRecordIsClearedByTheNextRead) {
  ASSERT_NO_FATAL_FAILURE(OpenRowReadOnce());
  ASSERT_EQ(nRead(2, 7), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(m_aText, "second");
  EXPECT_EQ(FirstState(), "01004 [Scripted][ODBC Driver]String data, right truncated");
  ASSERT_EQ(nRead(2), SQL_SUCCESS);
  EXPECT_STREQ(m_aText, " value");
  EXPECT_EQ(Driver().nDiagCount(m_hStmt), 0);
  EXPECT_EQ(nRead(2), SQL_NO_DATA);
}

TEST_F(ScriptedDriverReads, TheStatementReadLastIsRefusedOnceFreed) {
  ASSERT_NO_FATAL_FAILURE(OpenRowReadOnce());
  const long nCalls = Driver().nCallCount();
  ASSERT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, m_hStmt), SQL_SUCCESS);
  EXPECT_EQ(nRead(2), SQL_INVALID_HANDLE);
  EXPECT_EQ(OdbcFetch(m_hStmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(Driver().nFreedHandleCalls(), 2);
  EXPECT_EQ(Driver().nCallCount(), nCalls + 3);
  m_hStmt = nullptr;
}

}  // namespace
}  // namespace rurir::testing
