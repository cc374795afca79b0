// The SQL Server connection's data transfer on the scripted driver: long
// values in pieces, parameter binding, direct execution, and the small text
// helpers of the connection.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/SharedString.h"
#include "sqlserver/OdbcGuard.h"
#include "support/SqlServerCnxTest.h"

namespace rurir::testing {
namespace {

bool bContains(const std::u16string &text, const char16_t *pszPart) { return text.find(pszPart) != std::u16string::npos; }

constexpr long kMiB = 1048576;

// Fills a text with letters that depend on their position, so a lost, doubled or misplaced piece
// no longer compares equal. The i / 251 part breaks the short cycle of 26: byte 251 is 'q' (1757 +
// 1 = 1758, rest 16), not 'p'. The whole repeats after 26 * 251 = 6526 bytes, of which 1 MiB is no
// multiple, so a piece written 1 MiB off shows as well.
std::string Pattern(long n) {
  std::string s(size_t(n), '\0');
  for (long i = 0; i < n; ++i) s[size_t(i)] = char('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Gives each test an open connection and one statement handle, with the driver's log emptied after
// the setup, so the tests can count driver calls exactly. A test scripts the answers on m_driver
// first and then makes the call through m_cnx.
class SqlServerData : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    m_cnx = Opened(m_desc);
    m_hStmt = m_cnx->pAllocStmt(&m_status, false);
    ASSERT_NE(m_hStmt, nullptr);
    m_driver.ClearLog();
  }
  void TearDown() override {
    // The statement is freed while the connection it came from is still held. The test that makes
    // the driver fault sets m_hStmt to null to skip this step.
    if (m_hStmt) m_cnx->FreeStmt(nullptr, m_hStmt);
    m_cnx.reset();
    CSqlServerCnxTest::TearDown();
  }
  RefPtr<CCnxSQLServer> m_cnx;
  void *m_hStmt = nullptr;
};

TEST_F(SqlServerData, LongValuesComeBackWhole) {
  struct Case {
    const char *pszWhat;
    long nBytes;
    int nCType;
    bool bNoTotal;
    size_t nCalls;
  };
  // The call counts follow from a first room of 1 MiB. Text needs a terminator in that room, so of
  // exactly 1048576 bytes only 1048575 fit and a second call is due; wide text is short by one
  // character in the same way. Binary has no terminator and fits in one call. A known total lets 3
  // MiB arrive in two calls, while 2 MiB of text without a total takes three.
  const Case kCases[] = {
      {"short text", 1000, SQL_C_CHAR, false, 1},
      {"text of exactly 1 MiB", kMiB, SQL_C_CHAR, false, 2},
      {"3 MiB text, known total", 3 * kMiB, SQL_C_CHAR, false, 2},
      {"wide text of exactly 1 MiB", kMiB, SQL_C_WCHAR, false, 2},
      {"binary of exactly 1 MiB", kMiB, SQL_C_BINARY, false, 1},
      {"binary of 2.5 MiB, no total", 5 * kMiB / 2, SQL_C_BINARY, true, 3},
      {"text of 2 MiB, no total", 2 * kMiB, SQL_C_CHAR, true, 3},
  };
  for (const Case &c : kCases) {
    const std::string value = Pattern(c.nBytes);
    m_driver.SetColumnData(1, value.data(), c.nBytes, c.bNoTotal);
    m_driver.ClearLog();
    CSharedBuffer buffer;
    int64_t nLength = -1;
    int32_t bNull = -1;
    // The last argument counts columns from 0, while SetColumnData and the driver count from 1:
    // index 0 reads column 1.
    ASSERT_TRUE(m_cnx->bGetLongData(&m_status, buffer, &nLength, &bNull, m_hStmt, c.nCType, 0)) << c.pszWhat;
    EXPECT_EQ(nLength, c.nBytes) << c.pszWhat;
    EXPECT_EQ(bNull, 0) << c.pszWhat;
    ASSERT_GE(buffer.nGetLength(), c.nBytes) << c.pszWhat;
    EXPECT_TRUE(std::string(buffer.pszGet(), size_t(c.nBytes)) == value) << c.pszWhat;
    EXPECT_EQ(m_driver.Log("SQLGetData").size(), c.nCalls) << c.pszWhat;
  }
}

TEST_F(SqlServerData, KnownTotalGrowsTheBufferToTheRemainderPlusFour) {
  // 3145728 bytes minus the 1048575 of the first piece leave 2097153; with 4 and 1 more the second
  // room is 2097158.
  const std::string value = Pattern(3 * kMiB);
  m_driver.SetColumnData(3, value.data(), long(value.size()), false);
  CSharedBuffer buffer;
  int64_t nLength = 0;
  int32_t bNull = 0;
  ASSERT_TRUE(m_cnx->bGetLongData(&m_status, buffer, &nLength, &bNull, m_hStmt, SQL_C_CHAR, 2));
  const std::vector<std::string> calls = m_driver.Log("SQLGetData");
  ASSERT_EQ(calls.size(), 2u);
  // Column 3 (index 2 + 1); the first room 1 MiB, of which the text took all
  // but the terminator; the second the remaining 2097153 bytes plus 4, plus
  // the room's own last byte that the terminator took.
  EXPECT_NE(calls[0].find(", 3, 1, ptr, 1048576, ptr"), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find(", 3, 1, ptr, 2097158, ptr"), std::string::npos) << calls[1];
}

// An 8-bit or binary value over 1 MiB leaves the buffer an odd length; a
// wide value read after it in the same buffer must still land whole.
TEST_F(SqlServerData, WideValueAfterAnOddGrowthComesBackWhole) {
  struct Case {
    const char *pszWhat;
    long nBytes;
    int nCType;
  };
  // By the growth rule tested above, the 8-bit text has 1048586 - 1048575 = 11 bytes left, so its
  // second room is 11 + 4 + 1 = 16 bytes and ends at the odd offset 1048591. The binary value
  // loses no byte to a terminator: 1 byte is left, the room is 5 and ends at 1048581.
  const Case kCases[] = {
      {"8-bit text of 1048586 bytes", 1048586, SQL_C_CHAR},
      {"binary of 1048577 bytes", 1048577, SQL_C_BINARY},
  };
  std::string wide(1200000, '\0');
  for (size_t i = 0; i < wide.size(); i += 2) {
    const char16_t c = char16_t(0x4e00 + (i / 2) % 5000);
    std::memcpy(&wide[i], &c, 2);
  }
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    CSharedBuffer buffer;
    int64_t nLength = 0;
    int32_t bNull = 0;
    const std::string first = Pattern(c.nBytes);
    m_driver.SetColumnData(1, first.data(), c.nBytes, false);
    ASSERT_TRUE(m_cnx->bGetLongData(&m_status, buffer, &nLength, &bNull, m_hStmt, c.nCType, 0));
    ASSERT_EQ(nLength, c.nBytes);
    ASSERT_EQ(buffer.nGetLength() % 2, 1) << "the case must leave an odd buffer";
    m_driver.SetColumnData(2, wide.data(), long(wide.size()), false);
    ASSERT_TRUE(m_cnx->bGetLongData(&m_status, buffer, &nLength, &bNull, m_hStmt, SQL_C_WCHAR, 1));
    ASSERT_EQ(nLength, long(wide.size()));
    const std::string got(buffer.pszGet(), wide.size());
    EXPECT_TRUE(got == wide) << "first difference at byte "
                             << std::mismatch(got.begin(), got.end(), wide.begin()).first - got.begin();
    for (const std::string &line : m_driver.Log("SQLGetData")) {
      // Keeps only the reads of column 2 as SQL_C_WCHAR (-8), since the log also holds those of
      // the first value.
      if (line.find(", 2, -8, ptr, ") == std::string::npos) continue;
      const long nRoom = std::stol(line.substr(line.find(", 2, -8, ptr, ") + 14));
      // An odd room would cut a two-byte character in half at the end of a piece.
      EXPECT_EQ(nRoom % 2, 0) << "a wide read's room is even: " << line;
    }
    m_driver.ClearLog();
  }
}

TEST_F(SqlServerData, NullValue) {
  m_driver.SetColumnData(1, nullptr, -1, false);
  CSharedBuffer buffer;
  int64_t nLength = -1;
  int32_t bNull = 0;
  ASSERT_TRUE(m_cnx->bGetLongData(&m_status, buffer, &nLength, &bNull, m_hStmt, SQL_C_WCHAR, 0));
  EXPECT_EQ(bNull, 1);
  EXPECT_EQ(nLength, 0);
  // A null still leaves a terminator of two bytes, so the buffer can be read as an empty wide
  // text.
  EXPECT_EQ(buffer.pGetBytes()[0], 0);
  EXPECT_EQ(buffer.pGetBytes()[1], 0);
}

TEST_F(SqlServerData, InformationalAnswerWhoseIndicatorFitsIsComplete) {
  const std::string value = Pattern(100);
  m_driver.SetColumnData(1, value.data(), 100, false);
  // SQL_SUCCESS_WITH_INFO usually means a truncated piece. Here the indicator says 100 bytes,
  // which fit in the first room with their terminator, so the reader must stop instead of asking
  // for more.
  m_driver.SetReturn("SQLGetData", SQL_SUCCESS_WITH_INFO, 1);
  CSharedBuffer buffer;
  int64_t nLength = 0;
  int32_t bNull = 0;
  ASSERT_TRUE(m_cnx->bGetLongData(&m_status, buffer, &nLength, &bNull, m_hStmt, SQL_C_CHAR, 0));
  EXPECT_EQ(nLength, 100);
  EXPECT_EQ(m_driver.Log("SQLGetData").size(), 1u);
}

TEST_F(SqlServerData, LongDataFailures) {
  const std::string value = Pattern(2 * kMiB);
  m_driver.SetColumnData(1, value.data(), long(value.size()), false);
  {
    m_driver.SetStillExecuting("SQLGetData", 2);
    CSharedBuffer buffer;
    int64_t nLength = 0;
    int32_t bNull = 0;
    ASSERT_TRUE(m_cnx->bGetLongData(&m_status, buffer, &nLength, &bNull, m_hStmt, SQL_C_CHAR, 0));
    EXPECT_EQ(nLength, 2 * kMiB);  // still-executing answers are asked again
  }
  {
    m_driver.SetColumnData(1, value.data(), long(value.size()), false);
    m_driver.SetReturn("SQLGetData", SQL_SUCCESS_WITH_INFO, 1);  // the first piece goes through
    // Scripted returns are used up in the order they were set, one call each, so the error meets
    // the second piece.
    m_driver.SetReturn("SQLGetData", SQL_ERROR, 1);
    CSharedBuffer buffer;
    int64_t nLength = 0;
    int32_t bNull = 0;
    CErrorStatusODBC status;
    EXPECT_FALSE(m_cnx->bGetLongData(&status, buffer, &nLength, &bNull, m_hStmt, SQL_C_CHAR, 0));
    // On failure the length tells what had arrived: the first room of 1048576 bytes less its
    // terminator.
    EXPECT_EQ(nLength, kMiB - 1);
    EXPECT_EQ(status.nGetErrorId(), 22);
    EXPECT_TRUE(bContains(status.pszGetReport(), u"IERURIR=102.29"));
  }
  {
    m_driver.ThrowOnCall("SQLGetData", 1);
    CSharedBuffer buffer;
    int64_t nLength = 0;
    int32_t bNull = 0;
    CErrorStatusODBC status;
    EXPECT_FALSE(m_cnx->bGetLongData(&status, buffer, &nLength, &bNull, m_hStmt, SQL_C_CHAR, 0));
    EXPECT_EQ(status.nGetErrorId(), 740101);
    EXPECT_TRUE(bContains(status.pszGetReport(), u"IERURIR=102.28"));
    m_hStmt = nullptr;  // nothing is freed after a fault
    m_driver.Reset();
  }
}

TEST_F(SqlServerData, ParametersAreBoundWithTheirCTypeAndDirection) {
  struct Case {
    int nSqlType;
    uint64_t nSize;
    // Directions 0 and 1 bind as input (1 for ODBC), 2 and 4 as output (4), and 3 as input and
    // output (2).
    int nDirection;
    bool bAtExec;
    const char *pszExpected;  // number, direction, C type, SQL type, size
  };
  // The C type is derived from the SQL type, and two binary types also change with the other
  // arguments: SQL_VARBINARY of size 10 goes out as the long type -4 but with size 0 stays -3, and
  // SQL_LONGVARBINARY gets size 1 instead of 0 when its data comes at execution.
  const Case kCases[] = {
      {SQL_VARCHAR, 10, 0, false, "1, 1, 1, 12, 10"},
      {SQL_LONGVARCHAR, 0, 1, false, "1, 1, 1, -1, 0"},
      {SQL_INTEGER, 0, 0, false, "1, 1, 4, 4, 0"},
      {SQL_SMALLINT, 0, 0, false, "1, 1, 5, 5, 0"},
      {SQL_FLOAT, 0, 0, false, "1, 1, 8, 6, 0"},  // double precision
      {SQL_REAL, 0, 0, false, "1, 1, 7, 7, 0"},
      {SQL_DOUBLE, 0, 0, false, "1, 1, 8, 8, 0"},
      {SQL_WVARCHAR, 20, 0, false, "1, 1, -8, -9, 20"},
      {SQL_BINARY, 4, 0, false, "1, 1, -2, -2, 4"},
      {SQL_VARBINARY, 0, 0, false, "1, 1, -2, -3, 0"},
      {SQL_VARBINARY, 10, 0, false, "1, 1, -2, -4, 10"},
      {SQL_LONGVARBINARY, 0, 0, true, "1, 1, -2, -4, 1"},
      {SQL_LONGVARBINARY, 0, 0, false, "1, 1, -2, -4, 0"},
      {SQL_BIGINT, 0, 0, false, "1, 1, -25, -5, 0"},
      {SQL_TYPE_TIMESTAMP, 23, 0, false, "1, 1, 93, 93, 23"},
      {SQL_INTEGER, 0, 2, false, "1, 4, 4, 4, 0"},
      {SQL_INTEGER, 0, 4, false, "1, 4, 4, 4, 0"},
      {SQL_INTEGER, 0, 3, false, "1, 2, 4, 4, 0"},
  };
  for (const Case &c : kCases) {
    m_driver.ClearLog();
    char aValue[16] = {};
    int64_t nIndicator = 0;
    const int64_t *pnIndicator = c.bAtExec ? &gnDataAtExecLength : &nIndicator;
    ASSERT_TRUE(m_cnx->bBindParameter(&m_status, m_hStmt, 0, c.nSqlType, aValue, pnIndicator, c.nSize, 16,
                                      c.nDirection))
        << c.pszExpected;
    const std::vector<std::string> lines = m_driver.Log("SQLBindParameter");
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected = "SQLBindParameter(" + m_driver.HandleName(m_hStmt) + ", " + c.pszExpected +
                                 ", 0, ptr, 16, ptr)";
    EXPECT_EQ(lines[0], expected);
  }
}

// The scripted driver answers as FreeTDS: data at execution only for a
// character, wide or binary C type sent as a long SQL type; anything else
// fails at the execution with HY090 before the server sees it.
TEST_F(SqlServerData, DriverTakesDataAtExecutionOnlyForLongTypes) {
  struct Case {
    int nSqlType;
    bool bTaken;
  };
  const Case kCases[] = {
      {SQL_WLONGVARCHAR, true},  {SQL_LONGVARCHAR, true}, {SQL_LONGVARBINARY, true},
      {SQL_WVARCHAR, false},     {SQL_VARCHAR, false},    {SQL_INTEGER, false},
      {SQL_TYPE_TIMESTAMP, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.nSqlType);
    char aValue[16] = {};
    ASSERT_TRUE(m_cnx->bBindParameter(&m_status, m_hStmt, 0, c.nSqlType, aValue, &gnDataAtExecLength, 0, 0, 1));
    CErrorStatusODBC status;
    int32_t nReturn = -7;
    const bool bDone = m_cnx->bExecDirect(&status, m_hStmt, u"INSERT INTO t VALUES (?)", &nReturn);
    EXPECT_EQ(bDone, c.bTaken);
    if (c.bTaken) {
      EXPECT_NE(nReturn, SQL_ERROR);
    } else {
      EXPECT_EQ(nReturn, SQL_ERROR);
      const std::u16string report = status.pszGetReport();
      EXPECT_TRUE(bContains(report, u"HY090")) << std::string(report.begin(), report.end());
      EXPECT_TRUE(bContains(status.pszGetReport(), u"Invalid string or buffer length"));
    }
  }
  // Bound with their own buffers, the same types go through.
  int32_t nValue = 0;
  // The driver reads a bound value and its indicator only at the execution, so both locals must
  // live until bExecDirect returns. SQL_NULL_DATA sends a null instead of the value.
  int64_t nNull = SQL_NULL_DATA;
  ASSERT_TRUE(m_cnx->bBindParameter(&m_status, m_hStmt, 0, SQL_INTEGER, &nValue, &nNull, 0, 0, 1));
  int32_t nReturn = -7;
  EXPECT_TRUE(m_cnx->bExecDirect(&m_status, m_hStmt, u"INSERT INTO t VALUES (?)", &nReturn));
}

TEST_F(SqlServerData, ParameterFailures) {
  char aValue[4] = {};
  int64_t nIndicator = 0;
  CErrorStatusODBC status;
  // SQL type 0 is refused before the driver is called, which the empty log shows.
  EXPECT_FALSE(m_cnx->bBindParameter(&status, m_hStmt, 0, 0, aValue, &nIndicator, 0, 4, 1));
  EXPECT_EQ(status.nGetErrorId(), 8);
  EXPECT_TRUE(bContains(status.pszGetReport(), u"IERURIR=102.66"));
  EXPECT_TRUE(m_driver.Log("SQLBindParameter").empty());

  m_driver.SetReturn("SQLBindParameter", SQL_ERROR, 1);
  CErrorStatusODBC failed;
  EXPECT_FALSE(m_cnx->bBindParameter(&failed, m_hStmt, 1, SQL_INTEGER, aValue, &nIndicator, 0, 4, 1));
  EXPECT_EQ(failed.nGetErrorId(), 22);
  EXPECT_TRUE(bContains(failed.pszGetReport(), u"IERURIR=102.8"));
  m_driver.SetReturn("SQLBindParameter", SQL_SUCCESS_WITH_INFO, 1);
  EXPECT_TRUE(m_cnx->bBindParameter(&failed, m_hStmt, 1, SQL_INTEGER, aValue, &nIndicator, 0, 4, 1));
}

TEST_F(SqlServerData, DirectExecutionHandsBackTheReturnCode) {
  int32_t nReturn = -7;
  EXPECT_TRUE(m_cnx->bExecDirect(&m_status, m_hStmt, u"SELECT 1", &nReturn));
  EXPECT_EQ(nReturn, SQL_SUCCESS);
  m_driver.SetReturn("SQLExecDirectW", SQL_ERROR, 1);
  CErrorStatusODBC status;
  EXPECT_FALSE(m_cnx->bExecDirect(&status, m_hStmt, u"SELECT 1", &nReturn));
  EXPECT_EQ(nReturn, SQL_ERROR);
  EXPECT_TRUE(bContains(status.pszGetReport(), u"IERURIR=102.31"));
}

TEST(SqlServerTexts, EightBitEditsOfServerValues) {
  struct Case {
    void (*edit)(char *);
    const char *pszIn;
    const char *pszOut;
  };
  // The date edit goes by the form of the whole text: 10 characters (a date) and 19 (date and time
  // to the second) lose their two dashes, while 23 with milliseconds, or a two-digit year, stay as
  // they are.
  const Case kCases[] = {
      {ReplaceFirstCommaByPoint, "1,5", "1.5"},
      {ReplaceFirstCommaByPoint, "1,5,6", "1.5,6"},
      {ReplaceFirstCommaByPoint, "15", "15"},
      {CompactDateText, "2024-01-31", "20240131"},
      {CompactDateText, "2024-01-31 12:34:56", "20240131 12:34:56"},
      {CompactDateText, "2024-01-31 12:34:56.789", "2024-01-31 12:34:56.789"},
      {CompactDateText, "24-01-31", "24-01-31"},
      {CompactDateText, "", ""},
  };
  for (const Case &c : kCases) {
    std::string s = c.pszIn;
    c.edit(s.data());
    // The string keeps its old size after the edit; c_str() cuts it at the new terminator, as for
    // 20240131, which is 8 characters in a string of 10.
    EXPECT_EQ(std::string(s.c_str()), c.pszOut) << c.pszIn;
  }
}

TEST(SqlServerTexts, ConnectionTextHelpers) {
  CTString text(u"a;b=c;d");
  EXPECT_EQ(ReplaceCharWithUnderscore(text, u';'), 2);
  EXPECT_EQ(std::u16string(text.pszGet()), u"a_b=c_d");
  // The text holds two underscores by now, yet replacing an underscore by itself counts as
  // nothing.
  EXPECT_EQ(ReplaceCharWithUnderscore(text, u'_'), 0);
  CTString empty;
  EXPECT_EQ(ReplaceCharWithUnderscore(empty, u';'), 0);
  EXPECT_FALSE(bCnxStringEndsWithSemicolon(empty));
  EXPECT_TRUE(bCnxStringEndsWithSemicolon(CTString(u"x;")));
  EXPECT_FALSE(bCnxStringEndsWithSemicolon(CTString(u"x")));
  // The result is the zero-based position of the keyword, found without regard to case: the text
  // before it takes positions 0 to 3. The short word MARS alone is not found and gives -1, as does
  // an empty text.
  EXPECT_EQ(nCnxStringFindMars(CTString(u"A=1;mars_connection=no")), 4);
  EXPECT_EQ(nCnxStringFindMars(CTString(u"A=1;MARS=no")), -1);
  EXPECT_EQ(nCnxStringFindMars(empty), -1);
}

}  // namespace
}  // namespace rurir::testing
