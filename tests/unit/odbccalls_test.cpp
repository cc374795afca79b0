// The call wrappers on the scripted driver: what each passes on the UTF-16
// and on the 8-bit path, conversions around the stack buffer's size and in
// multi-byte code pages, texts coming back (information, column names,
// diagnostics), the ODBC 2 fallbacks, and the fault guard.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DualText.h"
#include "platform/CodePage.h"
#include "platform/Memory.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcLibrary.h"
#include "support/OdbcTest.h"
#include "support/ScriptedDriver.h"

namespace rurir {
namespace {

using testing::CScriptedDriver;
using testing::EScriptedSet;

// Converts UTF-16 to the bytes of a code page, as the expected value for what the driver receives.
// Four bytes for each UTF-16 unit and one spare are room enough for the code pages used here. The
// result is cut to the count the converter returns, so the code page must be one the platform
// supports: a negative count would turn into a huge size in resize. Callers ask
// bIsCodePageSupported first.
std::string Bytes(uint32_t dwCodePage, const std::u16string &s) {
  std::string out(s.size() * 4 + 1, '\0');
  int64_t n = platform::nWideToMultiByte(static_cast<int32_t>(dwCodePage), 0, s.c_str(), int64_t(s.size()), out.data(),
                                         int64_t(out.size()));
  out.resize(size_t(n));
  return out;
}

// The raw bytes of the text in memory order, two for each unit and without a terminator, to
// compare with what LastText gives for a wide argument.
std::string Utf16Bytes(const std::u16string &s) {
  return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2);
}

// One wrapper call and the driver call it must make.
struct CallCase {
  const char *pszWhat;
  // Gets both handles so that one table can serve connection and statement calls. The lambdas
  // capture locals by reference, so those locals must outlive the ExpectCalls run.
  std::function<SQLRETURN(SQLHANDLE hDbc, SQLHANDLE hStmt)> call;
  // The driver's log line in full: handles by kind and number, W"..." for UTF-16 text, A"..." for
  // 8-bit text with bytes beyond ASCII written as \xNN, and ptr or null for other pointers. The -3
  // after a text is SQL_NTS.
  std::string sLine;
};

class OdbcCallsTest : public testing::COdbcTest {
 protected:
  // Runs the cases in order on the same handles, so whatever state one case leaves is there for
  // the next. The log is cleared before each call and compared as a whole: a second driver call
  // fails the case just as a wrong argument does. The return code is only held against
  // SQL_INVALID_HANDLE, because calls such as a fetch or a parameter request may rightly answer
  // something other than success.
  void ExpectCalls(const std::vector<CallCase> &cases, SQLHANDLE hDbc, SQLHANDLE hStmt) {
    for (const CallCase &c : cases) {
      SCOPED_TRACE(c.pszWhat);
      m_pDriver->ClearLog();
      EXPECT_NE(c.call(hDbc, hStmt), SQL_INVALID_HANDLE);
      EXPECT_EQ(m_pDriver->Log(), std::vector<std::string>{c.sLine});
    }
  }
  std::vector<std::string> Log() { return m_pDriver->Log(); }
  // Gives a placeholder for an empty log, since back() on an empty vector is undefined. A wrapper
  // that never reached the driver then shows up as a readable mismatch.
  std::string LastLine() {
    auto log = Log();
    return log.empty() ? std::string("<no call>") : log.back();
  }

};

// ---------------------------------------------------------------------------
// Texts on the way in

TEST_F(OdbcCallsTest, WideEntriesGetUtf16AndNoCodePage) {
  Load(EScriptedSet::kAll);
  // Code page -1 converts nothing: the wide path must not need it.
  const uint32_t kNone = static_cast<uint32_t>(-1);
  // OdbcPrepare takes no code page argument; the dual text brings its own. The 8 is the length of
  // SELECT 2 in characters.
  CDualText dual(kDualTextWide, 1252);
  dual.AppendWide(u"SELECT 2", 8);
  // The narrow prepare is the one case with a real code page: its input is 8-bit, so it must be
  // converted to reach the wide function, and byte E9 in 1252 becomes U+00E9. The other cases
  // already hold UTF-16 and have to work with kNone.
  const std::vector<CallCase> cases = {
      {"exec", [&](auto, auto s) { return OdbcExecDirect(kNone, s, u"SELECT N'\u00e9\u20ac'"); },
       "SQLExecDirectW(stmt1, W\"SELECT N'\u00e9\u20ac'\", -3)"},
      {"tables", [&](auto, auto s) { return OdbcTables(kNone, s, u"'TABLE','VIEW'", SQL_NTS); },
       "SQLTablesW(stmt1, null, 0, null, 0, null, 0, W\"'TABLE','VIEW'\", -3)"},
      {"columns", [&](auto, auto s) { return OdbcColumns(kNone, s, u"dbo", SQL_NTS, u"t\u00e9", SQL_NTS); },
       "SQLColumnsW(stmt1, null, 0, W\"dbo\", -3, W\"t\u00e9\", -3, null, 0)"},
      {"statistics", [&](auto, auto s) { return OdbcStatistics(kNone, s, u"dbo", SQL_NTS, u"t", SQL_NTS); },
       "SQLStatisticsW(stmt1, null, 0, W\"dbo\", -3, W\"t\", -3, 1, 0)"},
      {"foreign keys",
       [&](auto, auto s) { return OdbcForeignKeys(kNone, s, u"a", SQL_NTS, u"b", SQL_NTS, nullptr, 0, u"d", SQL_NTS); },
       "SQLForeignKeysW(stmt1, null, 0, W\"a\", -3, W\"b\", -3, null, 0, null, 0, W\"d\", -3)"},
      {"procedures", [&](auto, auto s) { return OdbcProcedures(s); },
       "SQLProceduresW(stmt1, null, 0, null, 0, null, 0)"},
      {"procedure columns", [&](auto, auto s) { return OdbcProcedureColumns(kNone, s, nullptr, 0, nullptr, 0, u"p\u00e9", SQL_NTS); },
       "SQLProcedureColumnsW(stmt1, null, 0, null, 0, W\"p\u00e9\", -3, null, 0)"},
      {"procedure columns with catalog and schema",
       [&](auto, auto s) { return OdbcProcedureColumns(kNone, s, u"db", SQL_NTS, u"s_1", SQL_NTS, u"p", SQL_NTS); },
       "SQLProcedureColumnsW(stmt1, W\"db\", -3, W\"s_1\", -3, W\"p\", -3, null, 0)"},
      {"prepare", [&](auto, auto s) { return OdbcPrepareWide(s, u"SELECT 1", kNone); },
       "SQLPrepareW(stmt1, W\"SELECT 1\", -3)"},
      {"prepare dual", [&](auto, auto s) { return OdbcPrepare(s, dual); }, "SQLPrepareW(stmt1, W\"SELECT 2\", -3)"},
      {"prepare narrow", [&](auto, auto s) { return OdbcPrepareNarrow(s, "SELECT '\xE9'", 1252); },
       "SQLPrepareW(stmt1, W\"SELECT '\u00e9'\", -3)"},
  };
  ExpectCalls(cases, m_hDbc, m_hStmt);
  // The log line shows the text in readable form; this checks the very bytes. It relies on the
  // narrow prepare being the last case, so that its text is the latest one SQLPrepareW received.
  EXPECT_EQ(Driver().LastText("SQLPrepareW", 0), Utf16Bytes(u"SELECT '\u00e9'"));

  // Connecting, on a connection of its own.
  SQLHANDLE hDbc = nullptr;
  // The fixture's connection is dbc1, so this one is logged as dbc2.
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_DBC, m_hEnv, &hDbc), SQL_SUCCESS);
  Driver().ClearLog();
  EXPECT_EQ(OdbcDriverConnect(kNone, hDbc, u"SERVER=s\u00e9;UID=u"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(LastLine(), "SQLDriverConnectW(dbc2, null, W\"SERVER=s\u00e9;UID=u\", -3, null, 0, null, 0)");
  // Both ways of connecting are tried on one handle, so it has to be disconnected between them.
  EXPECT_EQ(OdbcDisconnect(hDbc), SQL_SUCCESS);
  EXPECT_EQ(OdbcConnect(kNone, hDbc, u"s", u"u\u00e9", u"p"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(LastLine(), "SQLConnectW(dbc2, W\"s\", -3, W\"u\u00e9\", -3, W\"p\", -3)");
}

TEST_F(OdbcCallsTest, NarrowEntriesGetTextInTheConnectionsCodePage) {
  Load(EScriptedSet::kNoWide);
  // The text is added as UTF-16, and the expected byte E9 shows that the dual text converts it
  // with its own code page, 1252. The 10 counts the characters including both quotes.
  CDualText dual(kDualTextWide, 1252);
  dual.AppendWide(u"SELECT '\u00e9'", 10);
  const std::vector<CallCase> cases = {
      {"exec", [&](auto, auto s) { return OdbcExecDirect(1252, s, u"SELECT '\u00e9\u20ac'"); },
       "SQLExecDirect(stmt1, A\"SELECT '\\xE9\\x80'\", -3)"},
      {"exec utf-8", [&](auto, auto s) { return OdbcExecDirect(65001, s, u"SELECT '\u00e9'"); },
       "SQLExecDirect(stmt1, A\"SELECT '\\xC3\\xA9'\", -3)"},
      {"tables", [&](auto, auto s) { return OdbcTables(1252, s, u"'TABLE'", SQL_NTS); },
       "SQLTables(stmt1, null, 0, null, 0, null, 0, A\"'TABLE'\", -3)"},
      // A length in characters becomes the converted length in bytes.
      {"columns", [&](auto, auto s) { return OdbcColumns(65001, s, u"dbo", 3, u"t\u00e9x", 2); },
       "SQLColumns(stmt1, null, 0, A\"dbo\", 3, A\"t\\xC3\\xA9\", 3, null, 0)"},
      {"statistics", [&](auto, auto s) { return OdbcStatistics(1252, s, nullptr, 0, u"t\u00e9", SQL_NTS); },
       "SQLStatistics(stmt1, null, 0, null, 0, A\"t\\xE9\", -3, 1, 0)"},
      {"foreign keys",
       [&](auto, auto s) { return OdbcForeignKeys(1252, s, u"a", SQL_NTS, u"\u00e9", SQL_NTS, u"c", SQL_NTS, u"d", 1); },
       "SQLForeignKeys(stmt1, null, 0, A\"a\", -3, A\"\\xE9\", -3, null, 0, A\"c\", -3, A\"d\", 1)"},
      {"procedures", [&](auto, auto s) { return OdbcProcedures(s); },
       "SQLProcedures(stmt1, null, 0, null, 0, null, 0)"},
      // The connection's code page, not always 1252.
      {"procedure columns", [&](auto, auto s) { return OdbcProcedureColumns(65001, s, nullptr, 0, nullptr, 0, u"p\u00e9", SQL_NTS); },
       "SQLProcedureColumns(stmt1, null, 0, null, 0, A\"p\\xC3\\xA9\", -3, null, 0)"},
      {"procedure columns with catalog and schema",
       [&](auto, auto s) { return OdbcProcedureColumns(65001, s, u"d\u00e9", SQL_NTS, u"dbo", SQL_NTS, u"p", SQL_NTS); },
       "SQLProcedureColumns(stmt1, A\"d\\xC3\\xA9\", -3, A\"dbo\", -3, A\"p\", -3, null, 0)"},
      {"prepare", [&](auto, auto s) { return OdbcPrepareWide(s, u"SELECT '\u00e9'", 1252); },
       "SQLPrepare(stmt1, A\"SELECT '\\xE9'\", -3)"},
      {"prepare dual", [&](auto, auto s) { return OdbcPrepare(s, dual); },
       "SQLPrepare(stmt1, A\"SELECT '\\xE9'\", -3)"},
      {"prepare narrow", [&](auto, auto s) { return OdbcPrepareNarrow(s, "SELECT '\xC3\xA9'", 1252); },
       "SQLPrepare(stmt1, A\"SELECT '\\xC3\\xA9'\", -3)"},
  };
  ExpectCalls(cases, m_hDbc, m_hStmt);

  SQLHANDLE hDbc = nullptr;
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_DBC, m_hEnv, &hDbc), SQL_SUCCESS);
  Driver().ClearLog();
  EXPECT_EQ(OdbcDriverConnect(1252, hDbc, u"PWD=\u00e9"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(LastLine(), "SQLDriverConnect(dbc2, null, A\"PWD=\\xE9\", -3, null, 0, null, 0)");
  EXPECT_EQ(OdbcDisconnect(hDbc), SQL_SUCCESS);
  // A null user name has no text to convert and reaches the driver as a null pointer, with its
  // length still SQL_NTS.
  EXPECT_EQ(OdbcConnect(1252, hDbc, u"s", nullptr, u"\u00e9"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(LastLine(), "SQLConnect(dbc2, A\"s\", -3, null, -3, A\"\\xE9\", -3)");
}

// Conversions up to 1023 bytes take the stack buffer, longer ones the heap:
// every text around that size must arrive whole, in single- and multi-byte
// code pages.
TEST_F(OdbcCallsTest, NarrowTextsAroundTheStackBufferArriveWhole) {
  Load(EScriptedSet::kNoWide);
  struct Case {
    uint32_t dwCodePage;
    char16_t chWide;  // a character of more than one byte in that code page
  } aCases[] = {{1252, u'\u00e9'}, {65001, u'\u20ac'}, {932, u'\u3042'}};
  for (const Case &c : aCases) {
    // A platform may lack a code page, 932 for instance. Without this check Bytes could not work
    // out the expected text.
    if (!platform::bIsCodePageSupported(static_cast<int32_t>(c.dwCodePage))) continue;
    // The range runs from five bytes below to five above the 1023 named above, so both buffers and
    // the step between them are covered.
    for (int nBytes = 1018; nBytes <= 1028; ++nBytes) {
      SCOPED_TRACE(::testing::Message() << "code page " << c.dwCodePage << ", " << nBytes << " bytes");
      // Wide characters up front, ASCII to fill the length exactly.
      const std::string sWideChar = Bytes(c.dwCodePage, std::u16string(1, c.chWide));
      std::u16string sText;
      size_t nHave = 0;
      // Five characters take at most 15 bytes, so the ASCII fill below can always reach the length
      // exactly. For 1018 bytes in UTF-8 that is 15 bytes and 1003 fillers, or 1008 characters. A
      // buffer measured in characters instead of bytes would be too small for that text.
      for (int i = 0; i < 5; ++i) {
        sText += c.chWide;
        nHave += sWideChar.size();
      }
      while (nHave < size_t(nBytes)) {
        sText += u'x';
        ++nHave;
      }
      Driver().ClearLog();
      ASSERT_EQ(OdbcExecDirect(c.dwCodePage, m_hStmt, sText.c_str()), SQL_SUCCESS);
      const std::string sSent = Driver().LastText("SQLExecDirect", 0);
      // The size is compared on its own first, so that a cut text is reported as two numbers
      // beside the long dump of the contents.
      EXPECT_EQ(sSent.size(), nHave);
      EXPECT_EQ(sSent, Bytes(c.dwCodePage, sText));
    }
  }
}

TEST_F(OdbcCallsTest, OnlyTextsBeyondTheStackBufferNeedMemory) {
  Load(EScriptedSet::kNoWide);
  // The buffer is the converted size with its terminator, plus one.
  const std::u16string sShort(500, u'a'), sEdge(1021, u'b'), sOver(1022, u'd'), sLong(2000, u'c');
  // From here every allocation through the platform layer fails. The texts are built before this
  // point and the results are checked after the reset, so that the failures meet the wrappers and
  // not the test's own work.
  platform::testing::FailAllocationsAfter(0);
  const SQLRETURN nShort = OdbcExecDirect(1252, m_hStmt, sShort.c_str());
  // By the rule above, 1021 characters need 1022 bytes with the terminator and 1023 with the one
  // added, which still fits. One character more needs 1024 and goes to the heap, which is why
  // sOver fails.
  const SQLRETURN nEdge = OdbcExecDirect(1252, m_hStmt, sEdge.c_str());
  const SQLRETURN nOver = OdbcExecDirect(1252, m_hStmt, sOver.c_str());
  const SQLRETURN nLong = OdbcExecDirect(1252, m_hStmt, sLong.c_str());
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(nShort, SQL_SUCCESS);
  EXPECT_EQ(nEdge, SQL_SUCCESS);
  EXPECT_EQ(nOver, SQL_ERROR);
  // No memory for the long text: no driver call, the driver's failure code.
  EXPECT_EQ(nLong, SQL_ERROR);
  // The two calls are those for sShort and sEdge; the other two ended before the driver was
  // reached.
  EXPECT_EQ(Driver().Log("SQLExecDirect").size(), 2u);
  // The same long text goes through once memory is back, which shows that the earlier error came
  // from the allocation and left nothing behind.
  ASSERT_EQ(OdbcExecDirect(1252, m_hStmt, sLong.c_str()), SQL_SUCCESS);
  EXPECT_EQ(Driver().LastText("SQLExecDirect", 0), std::string(2000, 'c'));
}

TEST_F(OdbcCallsTest, FailedConversionMakesNoDriverCall) {
  Load(EScriptedSet::kNoWide);
  // Must stay a code page the platform cannot convert to, or the calls below would reach the
  // driver.
  const uint32_t kUnsupported = 12345;
  std::vector<std::function<SQLRETURN()>> calls = {
      [&] { return OdbcExecDirect(kUnsupported, m_hStmt, u"SELECT 1"); },
      [&] { return OdbcPrepareWide(m_hStmt, u"SELECT 1", kUnsupported); },
      [&] { return OdbcTables(kUnsupported, m_hStmt, u"'TABLE'", SQL_NTS); },
      [&] { return OdbcColumns(kUnsupported, m_hStmt, u"dbo", SQL_NTS, u"t", SQL_NTS); },
      [&] { return OdbcProcedureColumns(kUnsupported, m_hStmt, nullptr, 0, u"dbo", SQL_NTS, u"p", SQL_NTS); },
      [&] { return OdbcDriverConnect(kUnsupported, m_hDbc, u"SERVER=s"); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    // A conversion that fails has a result of its own here, where the test without memory expects
    // SQL_ERROR. A caller can therefore tell that no diagnostic record of the driver belongs to
    // it.
    EXPECT_EQ(calls[i](), kOdbcConversionFailed);
  }
  // Nothing in this test clears the log, so the check counts on Load leaving it empty.
  EXPECT_TRUE(Log().empty());
}

// ---------------------------------------------------------------------------
// Texts on the way out

TEST(OdbcInfoTypes, TextValuedTypesAreTheListedOnes) {
  // To add a type, put its number here once and keep it below the 20000 the loop covers. A number
  // listed twice would upset the count.
  const int aText[] = {2, 6, 7, 10, 11, 13, 14, 16, 17, 18, 19, 20, 21, 25, 27, 29, 36, 37, 38, 39, 40,
                       41, 42, 45, 47, 73, 77, 87, 89, 90, 94, 103, 111, 113, 10000, 10002, 10003, 10004};
  int nText = 0;
  for (int n = 0; n < 20000; ++n) nText += bIsTextInfoType(static_cast<SQLUSMALLINT>(n)) ? 1 : 0;
  // The count and the loop below work together: if every listed number is a text type and there
  // are as many text types as list entries, no unlisted number in the range can be one.
  EXPECT_EQ(nText, int(std::size(aText)));
  for (int n : aText) EXPECT_TRUE(bIsTextInfoType(static_cast<SQLUSMALLINT>(n))) << n;
}

TEST_F(OdbcCallsTest, GetInfoOnTheWidePathIsPassedThrough) {
  Load(EScriptedSet::kAll);
  char16_t aBuffer[64] = {};
  SQLSMALLINT nLength = 0;
  ASSERT_EQ(OdbcGetInfo(1252, m_hDbc, SQL_DBMS_VER, aBuffer, sizeof aBuffer, &nLength), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(aBuffer), u"12.00.2000");
  // The length is in bytes, as is the buffer size: 10 characters of two bytes each. The log line
  // shows the size 128 unhalved for the 64 characters of aBuffer.
  EXPECT_EQ(nLength, 20);
  EXPECT_EQ(LastLine(), "SQLGetInfoW(dbc1, 18, ptr, 128, ptr)");
  SQLUSMALLINT nNameLength = 0;
  // A number goes through the same wrapper, and the length pointer may be null.
  ASSERT_EQ(OdbcGetInfo(1252, m_hDbc, SQL_MAX_COLUMN_NAME_LEN, &nNameLength, sizeof nNameLength, nullptr), SQL_SUCCESS);
  EXPECT_EQ(nNameLength, 128);
}

TEST_F(OdbcCallsTest, GetInfoOnTheNarrowPathHalvesAndDoubles) {
  Load(EScriptedSet::kNoWide);
  // Answers are split as "\xE9" "es" because a hex escape takes in every hex digit that follows,
  // and e is one. Both spellings of the name give length 14: it counts the 7 characters in UTF-16,
  // not the 7 or 8 bytes the driver sent.
  struct Case {
    uint32_t dwCodePage;
    const char *pszAnswer;  // the driver's bytes
    SQLSMALLINT nBufferBytes;
    std::u16string sExpected;
    SQLSMALLINT nExpectedLength;
    SQLRETURN nExpectedReturn;
  } aCases[] = {
      {1252, "12.00.2000", 64, u"12.00.2000", 20, SQL_SUCCESS},
      {1252, "Donn\xE9" "es", 64, u"Donn\u00e9es", 14, SQL_SUCCESS},
      {65001, "Donn\xC3\xA9" "es", 64, u"Donn\u00e9es", 14, SQL_SUCCESS},
      // 10 bytes hold 5 characters: the driver is told 5 bytes, 4 and a
      // terminator come back; the length is the full answer's, doubled.
      {1252, "12.00.2000", 10, u"12.0", 20, SQL_SUCCESS_WITH_INFO},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszAnswer);
    Driver().SetInfoText(SQL_DBMS_VER, c.pszAnswer);
    Driver().ClearLog();
    char16_t aBuffer[40];
    // The marker shows where writing stopped. The array must be longer than half of the largest
    // nBufferBytes: 64 bytes are 32 characters, so index 32 has to exist and still hold the
    // marker.
    for (char16_t &ch : aBuffer) ch = u'#';
    SQLSMALLINT nLength = 0;
    EXPECT_EQ(OdbcGetInfo(c.dwCodePage, m_hDbc, SQL_DBMS_VER, aBuffer, c.nBufferBytes, &nLength), c.nExpectedReturn);
    EXPECT_EQ(std::u16string(aBuffer), c.sExpected);
    EXPECT_EQ(nLength, c.nExpectedLength);
    // The driver writes one byte or more for each character that will take two in the caller's
    // buffer, so it is told half the size: 32 for 64, and 5 for 10.
    EXPECT_EQ(LastLine(), "SQLGetInfo(dbc1, 18, ptr, " + std::to_string(c.nBufferBytes / 2) + ", ptr)");
    EXPECT_EQ(aBuffer[c.nBufferBytes / 2], u'#') << "written past the caller's buffer";
  }
  // A number is not converted: the caller's buffer and length go through.
  Driver().SetInfoNumber(8, 0x12345678, 4);
  Driver().ClearLog();
  SQLUINTEGER nValue = 0;
  SQLSMALLINT nLength = 0;
  EXPECT_EQ(OdbcGetInfo(1252, m_hDbc, 8, &nValue, sizeof nValue, &nLength), SQL_SUCCESS);
  EXPECT_EQ(nValue, 0x12345678u);
  EXPECT_EQ(nLength, 4);
  // Type 8 is not among the text types, so the size 4 arrives whole. Halving it would tell the
  // driver of room for half the number.
  EXPECT_EQ(LastLine(), "SQLGetInfo(dbc1, 8, ptr, 4, ptr)");
  // A failed call leaves the caller's buffer alone.
  Driver().SetReturn("SQLGetInfo", SQL_ERROR);
  // The old content is short and terminated, so it can be compared as a text after the failed
  // call.
  char16_t aBuffer[8] = {u'k', 0};
  EXPECT_EQ(OdbcGetInfo(1252, m_hDbc, SQL_DBMS_VER, aBuffer, sizeof aBuffer, &nLength), SQL_ERROR);
  EXPECT_EQ(std::u16string(aBuffer), u"k");
}

// Column names of 128 characters came back cut to 30 on the 8-bit path: 30
// is the information type of the maximum, not a length.
TEST_F(OdbcCallsTest, DescribeColReturnsWholeNamesOnBothPaths) {
  const std::string sAscii(128, 'n');
  std::string sUtf8;
  std::u16string sWideName;
  for (int i = 0; i < 128; ++i) {
    sUtf8 += "\xC3\xA9";
    sWideName += u'\u00e9';
  }
  struct Case {
    EScriptedSet eSet;
    uint32_t dwCodePage;
    // What the scripted driver is given as the column's name: UTF-8 when the wide functions are
    // loaded, otherwise the bytes as they are to be sent.
    std::string sDriverName;
    std::u16string sExpected;
    // The wide function is told the caller's 129 characters. The 8-bit one is told 516, four bytes
    // for each of them, so the 256 bytes of the UTF-8 name fit with their terminator.
    std::string sLine;
  } aCases[] = {
      {EScriptedSet::kAll, 1252, sUtf8, sWideName, "SQLDescribeColW(stmt1, 1, ptr, 129)"},
      {EScriptedSet::kNoWide, 1252, sAscii, Wide(sAscii), "SQLDescribeCol(stmt1, 1, ptr, 516)"},
      {EScriptedSet::kNoWide, 65001, sUtf8, sWideName, "SQLDescribeCol(stmt1, 1, ptr, 516)"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.sLine + " " + std::to_string(c.dwCodePage));
    Load(c.eSet);
    Driver().SetResultColumn(1, c.sDriverName.c_str(), SQL_WVARCHAR, 40, 0, SQL_NO_NULLS);
    // One element more than the capacity passed, to hold the marker that must survive.
    char16_t aName[129 + 1];
    aName[129] = u'#';
    // Digits and nullability start at -1 because 0 is the expected answer for both; starting at 0
    // would hide a value never written.
    SQLSMALLINT nNameLength = 0, nType = 0, nDigits = -1, nNullable = -1;
    SQLULEN nSize = 0;
    EXPECT_EQ(OdbcDescribeCol(c.dwCodePage, m_hStmt, 1, aName, 129, &nNameLength, &nType, &nSize, &nDigits,
                              &nNullable),
              SQL_SUCCESS);
    EXPECT_EQ(std::u16string(aName), c.sExpected);
    EXPECT_EQ(nNameLength, 128);
    EXPECT_EQ(nType, SQL_WVARCHAR);
    EXPECT_EQ(nSize, 40u);
    EXPECT_EQ(nDigits, 0);
    EXPECT_EQ(nNullable, SQL_NO_NULLS);
    EXPECT_EQ(aName[129], u'#');
    EXPECT_EQ(LastLine(), c.sLine);
    // The library has to be unloaded before the next pass can load another set of functions. Load
    // then provides a new driver and handles, so names and records are scripted after it.
    UnloadOdbcLibrary();
  }
}

TEST_F(OdbcCallsTest, DescribeColCutsANameAtTheCallersCapacity) {
  for (EScriptedSet eSet : {EScriptedSet::kAll, EScriptedSet::kNoWide}) {
    Load(eSet);
    Driver().SetResultColumn(1, "abcdefghijklmnopqrst");
    char16_t aName[11];
    aName[10] = u'#';
    SQLSMALLINT nNameLength = 0;
    const SQLRETURN nRet = OdbcDescribeCol(1252, m_hStmt, 1, aName, 10, &nNameLength, nullptr, nullptr, nullptr, nullptr);
    // Either code is accepted because the two paths may cut in different places. On the wide path
    // the driver sees the small capacity itself. On the 8-bit path it is offered more room than
    // the caller has, so it may deliver the whole name and leave the cut to the wrapper.
    EXPECT_TRUE(nRet == SQL_SUCCESS || nRet == SQL_SUCCESS_WITH_INFO);
    // A capacity of 10 includes the terminator, which leaves nine characters of the twenty.
    EXPECT_EQ(std::u16string(aName), u"abcdefghi");
    EXPECT_EQ(nNameLength, 20) << "the length tells that the name was cut";
    EXPECT_EQ(aName[10], u'#');
    UnloadOdbcLibrary();
  }
}

TEST_F(OdbcCallsTest, DiagRecordsComeBackInUtf16OnEveryPath) {
  struct Case {
    EScriptedSet eSet;
    uint32_t dwCodePage;
    const char *pszMessage;  // the driver's bytes
    // The one function the driver must see. The sets differ in what they offer, and the wrapper
    // has to choose by that.
    const char *pszFunction;
  } aCases[] = {
      {EScriptedSet::kAll, 1252, "Cl\xC3\xA9 dupliqu\xC3\xA9" "e", "SQLGetDiagRecW"},
      {EScriptedSet::kNoWide, 1252, "Cl\xE9 dupliqu\xE9" "e", "SQLGetDiagRec"},
      {EScriptedSet::kNoWide, 65001, "Cl\xC3\xA9 dupliqu\xC3\xA9" "e", "SQLGetDiagRec"},
      {EScriptedSet::kErrorOnly, 1252, "Cl\xE9 dupliqu\xE9" "e", "SQLError"},
      {EScriptedSet::kErrorWOnly, 1252, "Cl\xC3\xA9 dupliqu\xC3\xA9" "e", "SQLErrorW"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszFunction);
    Load(c.eSet);
    Driver().AddDiag(m_hStmt, "23000", 2627, c.pszMessage);
    // Five characters of SQLSTATE and the terminator.
    char16_t aState[6];
    char16_t aMessage[64];
    SQLINTEGER nNative = 0;
    SQLSMALLINT nLength = 0;
    // The capacity of the message is given in characters here, while OdbcGetInfo takes bytes.
    ASSERT_EQ(OdbcGetDiagRec(c.dwCodePage, SQL_HANDLE_STMT, m_hStmt, 1, aState, &nNative, aMessage, 64, &nLength),
              SQL_SUCCESS);
    EXPECT_EQ(std::u16string(aState), u"23000");
    EXPECT_EQ(nNative, 2627);
    EXPECT_EQ(std::u16string(aMessage), u"Cl\u00e9 dupliqu\u00e9e");
    // The list must hold this function alone, so a wrapper that first tried another one would
    // fail.
    EXPECT_EQ(Driver().Functions(), std::vector<std::string>{c.pszFunction});
    UnloadOdbcLibrary();
  }
}

// A text that cannot be converted back leaves an empty, terminated text
// rather than the buffer's old bytes.
TEST_F(OdbcCallsTest, TextsThatCannotComeBackAreEmpty) {
  Load(EScriptedSet::kNoWide);
  const uint32_t kUnsupported = 12345;
  Driver().AddDiag(m_hStmt, "42000", 102, "message");
  Driver().SetResultColumn(1, "name");
  // Old content in every buffer, so that an empty text at the end proves a terminator was written.
  char16_t aState[6] = {u'#', u'#', 0}, aMessage[16] = {u'#', u'#', 0}, aName[16] = {u'#', u'#', 0};
  char16_t aInfo[64] = {u'#', u'#', 0};
  SQLINTEGER nNative = 0;
  SQLSMALLINT nLength = 0;
  // A text lost on the way back does not fail the call: the driver's success is returned, unlike
  // on the way in, where a failed conversion is the result.
  EXPECT_EQ(OdbcGetDiagRec(kUnsupported, SQL_HANDLE_STMT, m_hStmt, 1, aState, &nNative, aMessage, 16, &nLength),
            SQL_SUCCESS);
  EXPECT_EQ(OdbcDescribeCol(kUnsupported, m_hStmt, 1, aName, 16, &nLength, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(OdbcGetInfo(kUnsupported, m_hDbc, SQL_DBMS_NAME, aInfo, sizeof aInfo, &nLength), SQL_SUCCESS);
  for (const char16_t *psz : {aState, aMessage, aName, aInfo}) EXPECT_EQ(std::u16string(psz), u"");
  // All three calls share nLength, so this speaks for the last one, OdbcGetInfo.
  EXPECT_EQ(nLength, 0);
}

// With SQLError only, every call answers the handle's next record: the
// record number is not passed, and the handle goes by its type.
TEST_F(OdbcCallsTest, SqlErrorAnswersRecordsInTurnWhateverTheNumber) {
  Load(EScriptedSet::kErrorOnly);
  // Callers can ask this to learn that raising the record number selects nothing and that reading
  // a record uses it up.
  EXPECT_TRUE(bOdbcDiagnosticsAreSequential());
  Driver().AddDiag(m_hStmt, "42000", 102, "first");
  Driver().AddDiag(m_hStmt, "01000", 0, "second");
  char16_t aState[6], aMessage[32];
  SQLINTEGER nNative = 0;
  SQLSMALLINT nLength = 0;
  for (const char16_t *pszExpected : {u"first", u"second"}) {
    // Number 1 is asked for both times, yet the second pass gets the second record.
    ASSERT_EQ(OdbcGetDiagRec(1252, SQL_HANDLE_STMT, m_hStmt, 1, aState, &nNative, aMessage, 32, &nLength),
              SQL_SUCCESS);
    EXPECT_EQ(std::u16string(aMessage), pszExpected);
  }
  EXPECT_EQ(OdbcGetDiagRec(1252, SQL_HANDLE_STMT, m_hStmt, 3, aState, &nNative, aMessage, 32, &nLength), SQL_NO_DATA);
  Driver().ClearLog();
  OdbcGetDiagRec(1252, SQL_HANDLE_ENV, m_hEnv, 1, aState, &nNative, aMessage, 32, &nLength);
  OdbcGetDiagRec(1252, SQL_HANDLE_DBC, m_hDbc, 1, aState, &nNative, aMessage, 32, &nLength);
  // SQLError has places for an environment, a connection and a statement only. A descriptor is
  // refused by the wrapper, which is why the log below has two lines for three calls.
  EXPECT_EQ(OdbcGetDiagRec(1252, SQL_HANDLE_DESC, m_hStmt, 1, aState, &nNative, aMessage, 32, &nLength), SQL_ERROR);
  EXPECT_EQ(Log(), (std::vector<std::string>{"SQLError(env1, null, null, ptr, ptr, ptr, 32, ptr)",
                                             "SQLError(null, dbc1, null, ptr, ptr, ptr, 32, ptr)"}));
}

// ---------------------------------------------------------------------------
// Handles, options and transactions

TEST_F(OdbcCallsTest, HandlesWithoutAllocHandleUseTheOdbc2Functions) {
  Load(EScriptedSet::kNoHandle);
  // Drops the handles and log lines left by the fixture, so that numbering starts again at env1
  // and the count of live handles starts from none.
  Driver().Reset();
  SQLHANDLE hEnv = nullptr, hDbc = nullptr, hStmt = nullptr;
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_ENV, nullptr, &hEnv), SQL_SUCCESS);
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_DBC, hEnv, &hDbc), SQL_SUCCESS);
  // ODBC allocates statements only on an open connection, so connecting comes first. The log shows
  // this call still taking the wide function: only the handle functions are absent from this set.
  ASSERT_EQ(OdbcConnect(1252, hDbc, u"s", u"u", u"p"), SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_STMT, hDbc, &hStmt), SQL_SUCCESS);
  SQLHANDLE hDesc = nullptr;
  // ODBC 2 has no function for descriptors. The wrapper answers by itself, so neither the log nor
  // the count of three live handles changes.
  EXPECT_EQ(OdbcAllocHandle(SQL_HANDLE_DESC, hDbc, &hDesc), SQL_ERROR);
  EXPECT_EQ(Driver().nLiveHandles(), 3);
  // Handles go in reverse order of their making, with the disconnect before the connection is
  // freed. The 1 logged for SQLFreeStmt is SQL_DROP, which frees the handle; SQL_CLOSE would only
  // close its cursor.
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, hStmt), SQL_SUCCESS);
  EXPECT_EQ(OdbcDisconnect(hDbc), SQL_SUCCESS);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_DBC, hDbc), SQL_SUCCESS);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_ENV, hEnv), SQL_SUCCESS);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_DESC, hEnv), SQL_ERROR);
  EXPECT_EQ(Driver().nLiveHandles(), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "SQLAllocEnv(ptr)", "SQLAllocConnect(env1, ptr)",
                       "SQLConnectW(dbc1, W\"s\", -3, W\"u\", -3, W\"p\", -3)", "SQLAllocStmt(dbc1, ptr)",
                       "SQLFreeStmt(stmt1, 1)", "SQLDisconnect(dbc1)", "SQLFreeConnect(dbc1)", "SQLFreeEnv(env1)"}));
}

TEST_F(OdbcCallsTest, HandlesWithAllocHandleUseIt) {
  Load(EScriptedSet::kAll);
  Driver().Reset();
  SQLHANDLE hEnv = nullptr;
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_ENV, nullptr, &hEnv), SQL_SUCCESS);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_ENV, hEnv), SQL_SUCCESS);
  EXPECT_EQ(Log(), (std::vector<std::string>{"SQLAllocHandle(1, null, ptr)", "SQLFreeHandle(1, env1)"}));
}

TEST_F(OdbcCallsTest, ConnectAttributesWithoutAttrFunctionsBecomeOptions) {
  Load(EScriptedSet::kSetConnectOption);
  // ODBC passes integer attributes by value in the pointer argument, so the number itself is made
  // into a pointer that nothing may follow.
  const auto V = [](uintptr_t n) { return reinterpret_cast<SQLPOINTER>(n); };
  EXPECT_EQ(OdbcSetConnectAttr(m_hDbc, SQL_ATTR_LOGIN_TIMEOUT, V(30), 0), SQL_SUCCESS);
  EXPECT_EQ(OdbcSetConnectAttr(m_hDbc, SQL_ATTR_AUTOCOMMIT, V(0), SQL_IS_UINTEGER), SQL_SUCCESS);
  EXPECT_EQ(OdbcSetConnectAttr(m_hDbc, SQL_ATTR_TXN_ISOLATION, V(2), 0), SQL_SUCCESS);
  // This attribute and 113 are refused before the driver is called, as the log below shows. Being
  // below 0x10000 is therefore not enough to be passed on, though 20000 is.
  EXPECT_EQ(OdbcSetConnectAttr(m_hDbc, 1224, V(1), 0), SQL_ERROR);
  EXPECT_EQ(OdbcSetConnectAttr(m_hDbc, 113, V(1), 0), SQL_ERROR);
  EXPECT_EQ(OdbcSetConnectAttr(m_hDbc, 20000, V(5), 0), SQL_SUCCESS);
  // SQLSetConnectOption takes a 16-bit option number. Cut to 16 bits, 0x10000 would arrive as 0
  // and set a different option.
  EXPECT_EQ(OdbcSetConnectAttr(m_hDbc, 0x10000, V(5), 0), SQL_ERROR) << "no 16-bit option";
  EXPECT_EQ(Log(), (std::vector<std::string>{"SQLSetConnectOption(dbc1, 103, 30)", "SQLSetConnectOption(dbc1, 102, 0)",
                                             "SQLSetConnectOption(dbc1, 108, 2)",
                                             "SQLSetConnectOption(dbc1, 20000, 5)"}));
  UnloadOdbcLibrary();
  Load(EScriptedSet::kAll);
  // With the attribute function present, 113 goes through, along with the length code,
  // SQL_IS_UINTEGER, logged as -5.
  EXPECT_EQ(OdbcSetConnectAttr(m_hDbc, 113, V(1), SQL_IS_UINTEGER), SQL_SUCCESS);
  EXPECT_EQ(LastLine(), "SQLSetConnectAttrW(dbc1, 113, 1, -5)");
}

TEST_F(OdbcCallsTest, EndTranFallsBackToTransactWithANullEnvironment) {
  Load(EScriptedSet::kAll);
  EXPECT_EQ(OdbcEndTran(m_hDbc, SQL_COMMIT), SQL_SUCCESS);
  // The 2 is SQL_HANDLE_DBC and the 0 SQL_COMMIT: the transaction is ended on this connection, not
  // on the whole environment.
  EXPECT_EQ(LastLine(), "SQLEndTran(2, dbc1, 0)");
  UnloadOdbcLibrary();
  Load(EScriptedSet::kTransact);
  EXPECT_EQ(OdbcEndTran(m_hDbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(OdbcEndTran(m_hDbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(Log(), (std::vector<std::string>{"SQLTransact(null, dbc1, 0)", "SQLTransact(null, dbc1, 1)"}));
}

TEST_F(OdbcCallsTest, PlainCallsPassTheirArgumentsAsTheyAre) {
  Load(EScriptedSet::kAll);
  // The last argument marks the column as an identity; the identity case reads it back through
  // OdbcColAttribute.
  Driver().SetResultColumn(1, "id", SQL_INTEGER, 10, 0, SQL_NO_NULLS, SQL_TRUE);
  Driver().SetRowCount(7);
  // The start values differ from the answers checked at the end, so an output that is never
  // written is noticed.
  SQLLEN nIndicator = 0, nNumber = -1, nRows = 0;
  SQLSMALLINT nColumns = 0;
  char aBuffer[16];
  SQLPOINTER pToken = nullptr;
  // The column size of 4000000000 is more than a signed 32-bit number holds and must arrive
  // unchanged. The pointers are logged only as ptr, so that they reach the right variables is
  // checked after the run.
  const std::vector<CallCase> cases = {
      {"bind col", [&](auto, auto s) { return OdbcBindCol(s, 1, SQL_C_CHAR, aBuffer, 16, &nIndicator); },
       "SQLBindCol(stmt1, 1, 1, ptr, 16, ptr)"},
      {"bind parameter",
       [&](auto, auto s) {
         return OdbcBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 4000000000ULL, aBuffer, 16,
                                  &nIndicator);
       },
       "SQLBindParameter(stmt1, 2, 1, -8, -9, 4000000000, 0, ptr, 16, ptr)"},
      {"param data", [&](auto, auto s) { return OdbcParamData(s, &pToken); }, "SQLParamData(stmt1, ptr)"},
      {"put data", [&](auto, auto s) { return OdbcPutData(s, aBuffer, SQL_NULL_DATA); }, "SQLPutData(stmt1, ptr, -1)"},
      {"execute", [&](auto, auto s) { return OdbcExecute(s); }, "SQLExecute(stmt1)"},
      {"fetch", [&](auto, auto s) { return OdbcFetch(s); }, "SQLFetch(stmt1)"},
      {"more results", [&](auto, auto s) { return OdbcMoreResults(s); }, "SQLMoreResults(stmt1)"},
      {"get data", [&](auto, auto s) { return OdbcGetData(s, 1, SQL_C_BINARY, aBuffer, 16, &nIndicator); },
       "SQLGetData(stmt1, 1, -2, ptr, 16, ptr)"},
      {"columns", [&](auto, auto s) { return OdbcNumResultCols(s, &nColumns); }, "SQLNumResultCols(stmt1, ptr)"},
      {"rows", [&](auto, auto s) { return OdbcRowCount(s, &nRows); }, "SQLRowCount(stmt1, ptr)"},
      {"identity", [&](auto, auto s) { return OdbcColAttribute(s, 1, &nNumber); },
       "SQLColAttributeW(stmt1, 1, 11, null, 0, null, ptr)"},
      {"time-out", [&](auto, auto s) { return OdbcSetStmtAttr(s, 30); }, "SQLSetStmtAttrW(stmt1, 0, 30, -5)"},
      {"free stmt", [&](auto, auto s) { return OdbcFreeStmt(s, SQL_CLOSE); }, "SQLFreeStmt(stmt1, 0)"},
  };
  ExpectCalls(cases, m_hDbc, m_hStmt);
  EXPECT_EQ(nColumns, 1);
  EXPECT_EQ(nRows, 7);
  EXPECT_EQ(nNumber, SQL_TRUE);
}

// What later callers loop on: SQL_STILL_EXECUTING first, then the scripted
// answer with its record, then the driver's own answer again.
TEST_F(OdbcCallsTest, ScriptedAnswersComeInTurn) {
  Load(EScriptedSet::kAll);
  Driver().SetStillExecuting("SQLTablesW", 2);
  Driver().SetReturn("SQLTablesW", SQL_SUCCESS_WITH_INFO);
  Driver().AddReturnDiag("SQLTablesW", "01S02", 0, "Option value changed.");
  std::vector<SQLRETURN> answers;
  // Four calls use up the script: two answers of still executing, the scripted code, and then the
  // driver's own success.
  for (int i = 0; i < 4; ++i) answers.push_back(OdbcTables(1252, m_hStmt, u"'TABLE'", SQL_NTS));
  EXPECT_EQ(answers, (std::vector<SQLRETURN>{SQL_STILL_EXECUTING, SQL_STILL_EXECUTING, SQL_SUCCESS_WITH_INFO,
                                             SQL_SUCCESS}));
  Driver().SetReturn("SQLTablesW", SQL_SUCCESS_WITH_INFO);
  Driver().AddReturnDiag("SQLTablesW", "01S02", 0, "Option value changed.");
  ASSERT_EQ(OdbcTables(1252, m_hStmt, u"'TABLE'", SQL_NTS), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Driver().nDiagCount(m_hStmt), 1);
  // With -1 the answer stays in force for every later call, where the answers set above without a
  // count served once.
  Driver().SetReturn("SQLExecDirectW", SQL_ERROR, -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OdbcExecDirect(1252, m_hStmt, u"SELECT 1"), SQL_ERROR);
  EXPECT_EQ(Driver().nDiagCount(m_hStmt), 1) << "each call clears the handle's records first";
}

// ---------------------------------------------------------------------------
// The guard

TEST_F(OdbcCallsTest, GuardPassesCodesAndTurnsThrowsIntoTheFaultError) {
  Load(EScriptedSet::kAll);
  CErrorStatus status;
  Driver().SetReturn("SQLExecDirectW", SQL_ERROR);
  EXPECT_EQ(nGuardOdbcCall(&status, nullptr, {140, 1}, u"SQLExecDirect",
                           [&] { return OdbcExecDirect(1252, m_hStmt, u"x"); }),
            SQL_ERROR);
  // An ordinary SQL_ERROR is the driver's answer and no fault: the guard hands it on and leaves
  // both the status and the flag alone.
  EXPECT_TRUE(status.bIsEmpty());
  EXPECT_EQ(gbOdbcDriverFaulted, 0);
  Driver().ThrowOnCall("SQLExecDirectW");
  // The result is kept in 32 bits, wider than SQLRETURN, so the fault value can lie outside what a
  // driver is able to return.
  const int32_t nResult = nGuardOdbcCall(&status, nullptr, {140, 2}, u"SQLExecDirect( m_hStmt, pszSql, SQL_NTS )",
                                         [&] { return OdbcExecDirect(1252, m_hStmt, u"x"); });
  EXPECT_TRUE(bOdbcCallFaulted(nResult));
  // The usual codes and both ends of the 16-bit range must count as no fault, or a driver's answer
  // could be mistaken for a crash.
  for (int nCode : {SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA, SQL_ERROR, SQL_INVALID_HANDLE, SQL_STILL_EXECUTING,
                    SQL_NEED_DATA, -32768, 32767})
    EXPECT_FALSE(bOdbcCallFaulted(nCode));
  EXPECT_EQ(gbOdbcDriverFaulted, 1);
  EXPECT_EQ(status.nGetErrorId(), kErrorOdbcDriverFault);
  // The pair given to the guard comes back in the debug text as 140.2, and the call's text word
  // for word, so a report can be traced to the place of the call.
  EXPECT_NE(DebugInfo(status).find("=140.2"), std::string::npos);
  EXPECT_NE(DebugInfo(status).find("Call: SQLExecDirect( m_hStmt, pszSql, SQL_NTS )"), std::string::npos);
  // Without a status only the flag is left.
  gbOdbcDriverFaulted = 0;
  // The flag was set back just above because a fault leaves it at 1; otherwise the last check
  // would pass without this throw.
  Driver().ThrowOnCall("SQLFetch");
  EXPECT_TRUE(bOdbcCallFaulted(nGuardOdbcCall(nullptr, nullptr, {140, 3}, u"SQLFetch", [&] { return OdbcFetch(m_hStmt); })));
  EXPECT_EQ(gbOdbcDriverFaulted, 1);
}

}  // namespace
}  // namespace rurir
