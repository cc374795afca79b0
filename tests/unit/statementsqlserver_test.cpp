// The SQL Server statement on the scripted driver: prepare in both forms,
// binding of every parameter kind with its SQL and C type (texts as UTF-16,
// long values at execution in pieces, as FreeTDS takes them), NULL and file
// parameters, fault sweeps over the execution, row counts, describe, fetch, reads of
// every column family, a table description from a result, and the failures
// with their errors and places. Each test checks that no handle is left.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "foundation/DualText.h"
#include "sqlaccess/TableDesc.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/StatementSQLServer.h"
#include "support/DriverFaultSweep.h"
#include "support/FaultSweep.h"
#include "support/ScriptedDriver.h"
#include "support/SqlServerCnxTest.h"
#include "support/TempLocale.h"
#include "support/TestDescriptions.h"
#include "support/TestHost.h"
#include "values/ColumnValue.h"

namespace rurir::testing {
namespace {

constexpr long kMiB = 1048576;

bool bContains(const std::u16string &text, const char16_t *pszPart) { return text.find(pszPart) != std::u16string::npos; }
// Cuts each UTF-16 unit to its low byte, so characters beyond Latin-1 come out garbled. It serves
// failure messages and comparisons of ASCII texts.
std::string Show(const std::u16string &s) { return std::string(s.begin(), s.end()); }

// A host parameter list built from the module's own values.
class CParameterList {
 public:
  // The capacity of 16 keeps entries where they are. Add returns references into the vector, and a
  // CTypedValue built in place must not be moved by a reallocation that knows only the host's
  // plain entry type.
  CParameterList() { m_entries.reserve(16); }
  // The vector destroys entries as plain host structures, so the values built in place by Add are
  // destroyed here first.
  ~CParameterList() {
    for (abi::HostParameterEntry &e : m_entries) static_cast<CTypedValue &>(e.value).~CTypedValue();
  }
  // nPosition is the zero-based place of the marker in the SQL text and nLength the number of
  // characters it covers there, not the length of the value. With the file flags, the value is a
  // path whose file is loaded at execution.
  CTypedValue &Add(int nPosition, int nLength = 1, int nFlags = 0) {
    m_entries.emplace_back();
    abi::HostParameterEntry &e = m_entries.back();
    new (&e.value) CTypedValue();
    e.nMarkerPosition = nPosition;
    e.nMarkerLength = nLength;
    e.nFlags = nFlags;
    return static_cast<CTypedValue &>(e.value);
  }
  // Yields the host's list instead of the object's own address, so a test can pass &list. The
  // count and pointer are taken anew at each use and thus include everything added before it.
  const abi::HostParameterList *operator&() {
    m_list.nCount = static_cast<int32_t>(m_entries.size());
    m_list.pEntries = m_entries.data();
    return &m_list;
  }

 private:
  std::vector<abi::HostParameterEntry> m_entries;
  abi::HostParameterList m_list{};
};

class StatementSqlServer : public CSqlServerCnxTest {
 protected:
  // The connection is opened before the statement that is built on it. The status is reset and the
  // log cleared afterwards, so that tests can expect an empty status and count driver calls from
  // zero.
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_cnx = Opened(m_desc);
    m_status.Reset();
    m_pStatement = new CDB2StatementSQL(m_cnx.get());
    m_pStatement->AddRef();
    m_driver.ClearLog();
  }
  // The statement goes first, then the connection, and the base comes last because its leak check
  // counts the handles still alive. The null check covers a SetUp that stopped before the
  // statement was made.
  void TearDown() override {
    if (m_pStatement) m_pStatement->nRelease();
    m_cnx.reset();
    CSqlServerCnxTest::TearDown();
  }
  CDB2StatementSQL &St() { return *m_pStatement; }
  // A result of the given columns (name, SQL type, size, digits).
  void Columns(std::initializer_list<std::tuple<const char *, int, unsigned long, int>> columns) {
    // The scripted driver numbers columns from 1, as ODBC does, while the statement's methods
    // count them from 0: column 1 here is Text(0).
    int n = 0;
    for (const auto &[pszName, nType, nSize, nDigits] : columns)
      m_driver.SetResultColumn(++n, pszName, nType, nSize, nDigits);
  }
  // Reads through a fresh, untyped value. It consumes the column: asking for the same one twice on
  // one row fails, so tests call it once for a column and row. NULL gets a text of its own to tell
  // it from an empty string.
  std::u16string Text(int nColumn) {
    CTypedValue v;
    EXPECT_TRUE(St().bGetColumnText(v, nColumn, 0, &m_status)) << Show(Report(m_status));
    if (v.bIsNull()) return u"<NULL>";
    CSharedString s;
    v.nGetAsText(s);
    return s.pszGet();
  }
  size_t nCalls(const char *pszFunction) { return m_driver.Log(pszFunction).size(); }
  std::string TempFile(const std::string &sName, const std::string &sContent) {
    const std::string sPath = TestTempDir() + "/" + sName;
    // Binary mode writes zero bytes and line ends unchanged. The temporary stream is closed at the
    // end of the statement, so the file is complete when its path is returned.
    std::ofstream(sPath, std::ios::binary) << sContent;
    return sPath;
  }

  RefPtr<CCnxSQLServer> m_cnx;
  CDB2StatementSQL *m_pStatement = nullptr;
};

TEST_F(StatementSqlServer, SelectWithoutParametersDescribesFetchesAndReads) {
  Columns({{"id", SQL_INTEGER, 10, 0}, {"name", SQL_WVARCHAR, 20, 0}, {"price", SQL_DECIMAL, 10, 3}});
  m_driver.AddResultRow();
  const char16_t kName[] = u"Zo\u00eb";  // nvarchar comes as UTF-16
  m_driver.SetRowCell(1, "7");
  // Three UTF-16 units make 6 bytes; the terminator is not part of the cell.
  m_driver.SetRowCell(2, kName, 6);
  // The driver answers with a decimal comma; the read below has to give 12.500, trailing zeros
  // kept.
  m_driver.SetRowCell(3, "12,500");
  m_driver.AddResultRow();
  m_driver.SetRowCell(1, "8");
  m_driver.SetRowCell(2, nullptr);
  m_driver.SetRowCell(3, nullptr);

  EXPECT_EQ(m_cnx->nGetStorageCodePage(), kCodePageUtf16) << "the driver takes UTF-16 texts";
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT id, name, price FROM t", nullptr, 0, &m_status)) << Show(Report(m_status));
  EXPECT_EQ(nCalls("SQLBindParameter"), 0u);
  // The log holds the text as bytes, two for each UTF-16 unit.
  EXPECT_EQ(m_driver.LastText("SQLPrepareW", 0).size(), std::string("SELECT id, name, price FROM t").size() * 2);
  ASSERT_EQ(St().nGetColumnCount(), 3u);
  EXPECT_TRUE(St().bResultsOpen());
  EXPECT_TRUE(St().bAtEnd());
  EXPECT_EQ(std::u16string(St().pszGetColumnName(1, &m_status)), u"name");
  const CResultColumnDesc *pPrice = St().pGetColumn(2, &m_status);
  ASSERT_NE(pPrice, nullptr);
  EXPECT_EQ(pPrice->m_nColumnSize, 10);
  EXPECT_EQ(pPrice->m_nDecimals, 3);
  // The column size less the decimals: 10 - 3 = 7.
  EXPECT_EQ(pPrice->m_nIntegerDigits, 7);

  CColumnValue *pValue = St().pGetConversionValue(&m_status);
  ASSERT_NE(pValue, nullptr);
  m_driver.ClearLog();
  EXPECT_FALSE(St().bReadColumn(*pValue, 0, 0, &m_status)) << "no current row";
  EXPECT_EQ(nCalls("SQLGetData"), 0u);

  ASSERT_TRUE(St().bFetch(0, &m_status));
  EXPECT_FALSE(St().bAtEnd());
  EXPECT_EQ(St().nGetCurrentRow(), 0);
  EXPECT_EQ(Text(0), u"7");
  EXPECT_EQ(Text(1), u"Zo\u00eb");
  EXPECT_EQ(Text(2), u"12.500");
  ASSERT_TRUE(St().bFetch(0, &m_status));
  EXPECT_EQ(Text(0), u"8");
  EXPECT_EQ(Text(2), u"<NULL>");
  CTypedValue row;
  // The third fetch finds no row. That is a success with the end set, and the current row stays at
  // 1, the last one read.
  ASSERT_TRUE(St().bFetch(0, &m_status));
  EXPECT_TRUE(St().bAtEnd());
  EXPECT_EQ(St().nGetCurrentRow(), 1);
  const size_t nFetches = nCalls("SQLFetch");
  EXPECT_TRUE(St().bFetch(0, &m_status));
  EXPECT_EQ(nCalls("SQLFetch"), nFetches + 1) << "fetching past the end asks the driver again";
  EXPECT_TRUE(m_status.bIsEmpty()) << Show(Report(m_status));
  EXPECT_TRUE(St().bClose(&m_status));
  EXPECT_EQ(St().hGetStmt(), nullptr);
  EXPECT_EQ(St().nGetColumnCount(), 0u);
}

TEST_F(StatementSqlServer, RowTextJoinsColumnsAndQueryColumnText) {
  Columns({{"a", SQL_VARCHAR, 10, 0}, {"b", SQL_VARCHAR, 10, 0}, {"c", SQL_VARCHAR, 10, 0}});
  m_driver.AddResultRow();
  m_driver.SetRowCell(1, "x");
  m_driver.SetRowCell(2, nullptr);
  m_driver.SetRowCell(3, "z");
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT a, b, c FROM t", nullptr, 0, &m_status));
  ASSERT_TRUE(St().bFetch(0, &m_status));
  CTypedValue text;
  ASSERT_TRUE(St().bGetRowText(text, u"|", 0, 0, &m_status)) << Show(Report(m_status));
  CSharedString s;
  text.nGetAsText(s);
  EXPECT_EQ(std::u16string(s.pszGet()), u"x||z");
  CTypedValue one;
  // The row join has consumed the columns of the open result, so reading on from there would fail.
  // The query works because it executes and fetches anew on the same statement, then closes it.
  ASSERT_TRUE(St().bQueryColumnText(one, 2, u"SELECT a, b, c FROM t", &m_status)) << Show(Report(m_status));
  one.nGetAsText(s);
  EXPECT_EQ(std::u16string(s.pszGet()), u"z");
  EXPECT_EQ(St().hGetStmt(), nullptr) << "closed after the query";
}

// fill is a plain function pointer, so the cases use lambdas without captures. bytes is compared
// only for values that are not NULL.
struct BindCase {
  const char *pszWhat;
  void (*fill)(CTypedValue &);
  int nSqlType;
  int nCType;
  std::string bytes;  // what the driver receives
  bool bNull;
};

// Gives the number's bytes as they lie in memory, which is what a buffer of type SQL_C_LONG
// contains.
std::string LE32(int32_t n) { return std::string(reinterpret_cast<const char *>(&n), 4); }
std::string LE64(int64_t n) { return std::string(reinterpret_cast<const char *>(&n), 8); }

TEST_F(StatementSqlServer, EachParameterKindIsBoundWithItsOwnTypes) {
  // The fraction of an ODBC timestamp counts nanoseconds, so 123 milliseconds are 123000000.
  SQL_TIMESTAMP_STRUCT ts{2024, 1, 2, 3, 4, 5, 123000000};
  SQL_DATE_STRUCT d{2024, 2, 29};
  // The length is given because the text has zero bytes in it. The quote is not doubled: a bound
  // value is data, not part of the SQL text.
  const std::string sWide("a\0'\0", 4);
  // Some choices are not obvious. 60000 exceeds the 32767 of a 16-bit integer and goes as
  // SQL_INTEGER; a boolean goes as a two-byte number; a time goes as text because the ODBC time
  // structure has no fraction for the 6 milliseconds. A NULL keeps the SQL and C type of its kind,
  // and an empty date arrives as NULL.
  const std::vector<BindCase> kCases = {
      {"int", [](CTypedValue &v) { v.SetInt4(-2); }, SQL_INTEGER, SQL_C_LONG, LE32(-2), false},
      {"bigint", [](CTypedValue &v) { v.SetInt8(1LL << 40); }, SQL_BIGINT, SQL_C_SBIGINT, LE64(1LL << 40), false},
      {"uint2 above int16", [](CTypedValue &v) { v.SetUInt2(60000); }, SQL_INTEGER, SQL_C_LONG, LE32(60000), false},
      {"boolean", [](CTypedValue &v) { v.SetBoolean(1); }, SQL_SMALLINT, SQL_C_SHORT, std::string("\x01\x00", 2),
       false},
      {"real8", [](CTypedValue &v) { v.SetReal8(0.5); }, SQL_DOUBLE, SQL_C_DOUBLE, [] { double x = 0.5; return std::string(reinterpret_cast<const char *>(&x), 8); }(), false},
      {"decimal", [](CTypedValue &v) { v.SetText(u"12.50"); v.nConvertTo(kHostNumeric); }, SQL_VARCHAR, SQL_C_CHAR,
       "12.50", false},
      {"wide text", [](CTypedValue &v) { v.SetText(u"a'"); }, SQL_WVARCHAR, SQL_C_WCHAR, sWide, false},
      // 8-bit host texts go as UTF-16, widened from the host's code page
      // (1252 here), never in the driver's own 8-bit set.
      {"narrow text", [](CTypedValue &v) { v.SetTextZNarrow("b'c"); }, SQL_WVARCHAR, SQL_C_WCHAR,
       std::string("b\0'\0c\0", 6), false},
      {"narrow text beyond ASCII", [](CTypedValue &v) { v.SetTextZNarrow("caf\xE9"); }, SQL_WVARCHAR, SQL_C_WCHAR,
       std::string("c\0a\0f\0\xE9\0", 8), false},
      {"empty text", [](CTypedValue &v) { v.SetText(u""); }, SQL_WVARCHAR, SQL_C_WCHAR, "", false},
      {"binary", [](CTypedValue &v) { v.SetBinaryBytes("\x00\x01\x02", 3); }, SQL_LONGVARBINARY, SQL_C_BINARY,
       std::string("\x00\x01\x02", 3), false},
      {"date-time", [](CTypedValue &v) { v.SetText(u"20240102030405123"); v.nConvertTo(kHostDateTime); },
       SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, std::string(reinterpret_cast<const char *>(&ts), sizeof ts), false},
      {"date", [](CTypedValue &v) { v.SetDate(u"20240229"); }, SQL_TYPE_DATE, SQL_C_TYPE_DATE,
       std::string(reinterpret_cast<const char *>(&d), sizeof d), false},
      {"time keeps its milliseconds", [](CTypedValue &v) { v.SetTime(u"030405006"); }, SQL_VARCHAR, SQL_C_CHAR,
       "03:04:05.006", false},
      {"NULL int", [](CTypedValue &v) { v.SetInt4(5); v.SetNull(); }, SQL_INTEGER, SQL_C_LONG, "", true},
      {"NULL text", [](CTypedValue &v) { v.SetText(u"x"); v.SetNull(); }, SQL_WVARCHAR, SQL_C_WCHAR, "", true},
      {"NULL narrow text", [](CTypedValue &v) { v.SetTextZNarrow("x"); v.SetNull(); }, SQL_WVARCHAR, SQL_C_WCHAR, "",
       true},
      {"NULL binary", [](CTypedValue &v) { v.SetBinaryBytes("x", 1); v.SetNull(); }, SQL_LONGVARBINARY, SQL_C_BINARY,
       "", true},
      {"NULL date-time", [](CTypedValue &v) { v.SetText(u"20240102"); v.nConvertTo(kHostDateTime); v.SetNull(); },
       SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, "", true},
      {"empty date is no date", [](CTypedValue &v) { v.SetDate(u""); }, SQL_TYPE_DATE, SQL_C_TYPE_DATE, "", true},
      {"NULL date", [](CTypedValue &v) { v.SetDate(u"20240101"); v.SetNull(); }, SQL_TYPE_DATE, SQL_C_TYPE_DATE, "",
       true},
  };
  // The cases share one statement and run without a close in between, so each execution also has
  // to drop the binding of the case before it.
  for (const BindCase &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    CParameterList list;
    c.fill(list.Add(29));
    ASSERT_TRUE(St().bExecuteWithValues(u"UPDATE t SET a = 1 WHERE b = @", &list, 0, &m_status))
        << c.pszWhat << ": " << Show(Report(m_status));
    // The driver gets ? in place of the host's marker, 30 characters in 60 bytes. In the literal,
    // \0001 is a zero byte followed by the digit 1, since an octal escape ends after three digits.
    EXPECT_EQ(m_driver.LastText("SQLPrepareW", 0), std::string("U\0P\0D\0A\0T\0E\0 \0t\0 \0S\0E\0T\0 \0a\0 \0=\0 \0001\0 \0W\0H\0E\0R\0E\0 \0b\0 \0=\0 \0?\0", 60));
    const CScriptedDriver::SParamSeen seen = m_driver.Param(1);
    ASSERT_TRUE(seen.bBound);
    EXPECT_EQ(seen.nSqlType, c.nSqlType);
    EXPECT_EQ(seen.nCType, c.nCType);
    EXPECT_EQ(seen.bNull, c.bNull);
    if (!c.bNull) {
      EXPECT_EQ(seen.bytes, c.bytes);
    }
    // NULLs and short values go with their own buffer (a driver like
    // FreeTDS takes data at execution for long types only).
    EXPECT_EQ(seen.nPieces, c.nSqlType == SQL_LONGVARBINARY && !c.bNull ? 1 : 0);
    EXPECT_TRUE(m_status.bIsEmpty()) << Show(Report(m_status));
  }
}

TEST_F(StatementSqlServer, LongValuesGoAtExecutionInPiecesOfOneMiB) {
  CParameterList list;
  // Three full pieces and one of 5 bytes. Together with the single piece of the empty value this
  // gives the five SQLPutData calls expected below; the integer between them adds none.
  const std::string sBig(3 * kMiB + 5, 'q');
  list.Add(29).SetBinaryBytes(sBig.data(), static_cast<int>(sBig.size()));
  list.Add(33).SetInt4(9);
  CTypedValue &empty = list.Add(37);
  empty.SetBinaryBytes("", 0);
  ASSERT_TRUE(St().bExecuteWithValues(u"UPDATE t SET a = 1 WHERE b = @ , @ , @", &list, 0, &m_status))
      << Show(Report(m_status));
  const auto puts = m_driver.Log("SQLPutData");
  ASSERT_EQ(puts.size(), 5u);
  EXPECT_NE(puts[0].find(", 1048576"), std::string::npos) << puts[0];
  EXPECT_NE(puts[3].find(", 5"), std::string::npos) << puts[3];
  EXPECT_NE(puts[4].find(", 0"), std::string::npos) << "an empty value is one piece of length 0: " << puts[4];
  EXPECT_EQ(m_driver.Param(1).bytes, sBig);
  EXPECT_EQ(m_driver.Param(1).nPieces, 4);
  EXPECT_EQ(m_driver.Param(2).bytes, LE32(9));
  EXPECT_EQ(m_driver.Param(2).nPieces, 0) << "a number is bound with its own buffer";
  EXPECT_TRUE(m_driver.Param(3).bytes.empty());
  // A value of length 0 must stay distinct from NULL.
  EXPECT_FALSE(m_driver.Param(3).bNull);
}

// An informational answer to one piece is no end of the value: the rest
// still goes, or the server would store it cut.
TEST_F(StatementSqlServer, APieceAnsweredWithInformationStillSendsTheRest) {
  CParameterList list;
  const std::string sBig(3 * kMiB + 5, 'q');
  list.Add(29).SetBinaryBytes(sBig.data(), static_cast<int>(sBig.size()));
  // SQL_SUCCESS_WITH_INFO is a success with a message attached, so the sending loop has to go on:
  // 3 MiB and 5 bytes still take four calls.
  m_driver.SetReturn("SQLPutData", SQL_SUCCESS_WITH_INFO, 1);
  ASSERT_TRUE(St().bExecuteWithValues(u"UPDATE t SET a = 1 WHERE b = @ ", &list, 0, &m_status)) << Show(Report(m_status));
  EXPECT_EQ(m_driver.Log("SQLPutData").size(), 4u);
  EXPECT_EQ(m_driver.Param(1).bytes.size(), sBig.size());
  EXPECT_EQ(m_driver.Param(1).bytes, sBig);
}

// The UTF-16 bytes of an 8-bit text of Latin-1 characters.
std::string Widened(const std::string &s) {
  std::string out;
  // A byte of Latin-1 equals its code point, so a zero byte after it gives the UTF-16 unit in
  // little-endian order. The braces make a string of two characters; parentheses would read c as a
  // repeat count.
  for (char c : s) out += std::string{c, '\0'};
  return out;
}

TEST_F(StatementSqlServer, TextsUpToTheLongLimitGoWithTheirBufferLongerOnesAtExecution) {
  struct Case {
    const char *pszWhat;
    bool bNarrow;
    size_t nUnits;
    int nSqlType;
    unsigned long nColumnSize;
    int nPieces;
  };
  // The limit is counted in UTF-16 units for both kinds. 4001 units are 8002 bytes and fit in one
  // piece, while 600000 units are 1200000 bytes, more than 1048576, and need two. The column size
  // is in characters throughout.
  const Case kCases[] = {
      {"wide, at the limit", false, 4000, SQL_WVARCHAR, 4000, 0},
      {"wide, one past", false, 4001, SQL_WLONGVARCHAR, 4001, 1},
      {"wide, 1.2 MB", false, 600000, SQL_WLONGVARCHAR, 600000, 2},
      {"8-bit, at the limit", true, 4000, SQL_WVARCHAR, 4000, 0},
      {"8-bit, one past, sent widened", true, 4001, SQL_WLONGVARCHAR, 4001, 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    std::string sNarrow(c.nUnits, 'x');
    // A character beyond ASCII at the start shows a wrong conversion, and a z at the end shows a
    // lost last unit.
    sNarrow[0] = '\xE9';
    sNarrow[c.nUnits - 1] = 'z';
    const std::string sWide = Widened(sNarrow);
    CParameterList list;
    if (c.bNarrow) {
      list.Add(29).SetTextZNarrow(sNarrow.c_str());
    } else {
      list.Add(29).SetText(std::u16string(reinterpret_cast<const char16_t *>(sWide.data()), c.nUnits).c_str());
    }
    ASSERT_TRUE(St().bExecuteWithValues(u"UPDATE t SET a = 1 WHERE b = @", &list, 0, &m_status))
        << Show(Report(m_status));
    const CScriptedDriver::SParamSeen seen = m_driver.Param(1);
    EXPECT_EQ(seen.nCType, SQL_C_WCHAR);
    EXPECT_EQ(seen.nSqlType, c.nSqlType);
    EXPECT_EQ(seen.nColumnSize, c.nColumnSize);
    EXPECT_EQ(seen.nPieces, c.nPieces);
    EXPECT_TRUE(seen.bytes == sWide) << "the text arrives whole";
  }
}

// The host's code page is the connection's, whatever the driver's own 8-bit set.
class StatementSqlServerShiftJis : public StatementSqlServer {
 protected:
  void SetUp() override {
    // The charset has to be set before the base opens the connection, which takes its host code
    // page from it; with 128 the test below expects 932.
    SetHostCharset(128);
    StatementSqlServer::SetUp();
  }
  void TearDown() override {
    StatementSqlServer::TearDown();
    // Put back after the connection is gone, so that later tests in the process start from charset
    // 0.
    SetHostCharset(0);
  }
};

TEST_F(StatementSqlServerShiftJis, EightBitTextIsWidenedFromTheHostCodePage) {
  ASSERT_EQ(m_cnx->nGetHostCodePage(), 932);
  CParameterList list;
  // Two double-byte characters, a space and a letter: 6 bytes in code page 932 become 4 UTF-16
  // units, or 8 bytes.
  list.Add(29).SetTextZNarrow("\x93\xFA\x96\x7B a");  // "日本 a"
  ASSERT_TRUE(St().bExecuteWithValues(u"UPDATE t SET a = 1 WHERE b = @", &list, 0, &m_status))
      << Show(Report(m_status));
  const CScriptedDriver::SParamSeen seen = m_driver.Param(1);
  EXPECT_EQ(seen.nCType, SQL_C_WCHAR);
  EXPECT_EQ(seen.nSqlType, SQL_WVARCHAR);
  const char16_t kExpected[] = u"\u65e5\u672c a";
  EXPECT_EQ(seen.bytes, std::string(reinterpret_cast<const char *>(kExpected), 8));
  EXPECT_EQ(seen.nColumnSize, 4u) << "in characters, not bytes";
}

// Every failure on the way through binding, execution and data at
// execution (memory, host blocks, each driver call answering an error or
// throwing) fails the execution with an error and leaves no handle; the run
// that meets none sends every value whole.
class StatementSqlServerSweep : public StatementSqlServer {
 protected:
  // Repeats one execution of six parameters under the given kind of fault until a run gets
  // through. The parameters take different ways to the driver: a number, a NULL, short wide and
  // 8-bit texts with their own buffers, and a long text and a binary sent at execution.
  template <class Faults>
  void SweepExecution() {
    // The driver-call kinds of fault need to know which driver to act on. The pointer is taken
    // back at the end, before the fixture's driver goes away.
    SetSweptDriver(&m_driver);
    // 5000 units lie above the limit of 4000 for a text bound with its buffer, so this one goes at
    // execution as 10000 bytes.
    const std::u16string sLong(5000, u'\u4e2d');
    const std::string sBinary(3000, '\x01');
    // The values are built outside the armed part, so faults strike the execution and not the
    // test's own setup.
    CParameterList list;
    list.Add(29).SetInt4(7);
    CTypedValue &null = list.Add(31);
    null.SetInt4(1);
    null.SetNull();
    list.Add(33).SetText(u"short");
    list.Add(35).SetTextZNarrow("caf\xE9");
    list.Add(37).SetText(sLong.c_str());
    list.Add(39).SetBinaryBytes(sBinary.data(), static_cast<int>(sBinary.size()));
    const long nRuns = nSweepFaults<Faults>([&](TFaultRun<Faults> &run) {
      CErrorStatusODBC status;
      const bool bDone = run.Armed([&] {
        return St().bExecuteWithValues(u"UPDATE t SET a = @ WHERE b = @ AND c = @ AND d = @ AND e = @ AND f = @", &list,
                                       0, &status);
      });
      if (bDone) {
        EXPECT_EQ(m_driver.Param(1).bytes, LE32(7));
        EXPECT_TRUE(m_driver.Param(2).bNull);
        EXPECT_EQ(m_driver.Param(3).bytes, std::string("s\0h\0o\0r\0t\0", 10));
        EXPECT_EQ(m_driver.Param(4).bytes, std::string("c\0a\0f\0\xE9\0", 8));
        EXPECT_EQ(m_driver.Param(5).bytes, std::string(reinterpret_cast<const char *>(sLong.data()), 10000));
        EXPECT_EQ(m_driver.Param(6).bytes, sBinary);
      } else {
        EXPECT_NE(status.nGetErrorId(), 0) << "a failure without an error";
      }
      // Closing happens after the armed part, and the handle count then has to be 0 whether the
      // run succeeded or not.
      St().bClose(nullptr);
      EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
      return bDone;
    });
    SetSweptDriver(nullptr);
    // One run alone would mean that no fault was ever met and the sweep proved nothing.
    EXPECT_GT(nRuns, 1);
  }
};

TEST_F(StatementSqlServerSweep, EveryFailedAllocationFailsTheExecutionWithAnError) {
  SweepExecution<ModuleAllocationFaults>();
  SweepExecution<HostBlockFaults>();
}

TEST_F(StatementSqlServerSweep, EveryFailedDriverCallFailsTheExecutionWithAnError) {
  SweepExecution<DriverCallErrors>();
}

TEST_F(StatementSqlServerSweep, EveryFaultInsideTheDriverFailsTheExecutionWithAnError) {
  SweepExecution<DriverCallFaults>();
}

TEST_F(StatementSqlServer, FileParametersAreLoadedOnceAndLeaveTheHostEntryAlone) {
  // The explicit length keeps the zero byte and what follows it in the file.
  const std::string sText = TempFile("t.txt", std::string("ab\0cd", 5));
  const std::string sEmpty = TempFile("empty.txt", "");
  const std::string sBinary = TempFile("b.bin", std::string("\x01\x00\x02", 3));
  // 4100 characters are over the limit of 4000, so this file's text goes at execution. The first
  // one is not ASCII, and sLongWide holds the UTF-16 bytes expected from it.
  std::string sLongText(4100, 'x'), sLongWide;
  sLongText[0] = '\xE9';
  for (char c : sLongText) sLongWide += c == 'x' ? std::string("x\0", 2) : std::string("\xE9\0", 2);
  const std::string sLong = TempFile("long.txt", sLongText);
  CParameterList list;
  // The value is the path; the flags say that it names a file and that the content is text to be
  // widened. Without the text flag, as for the third parameter, the bytes go unchanged as
  // SQL_LONGVARBINARY.
  list.Add(29, 1, abi::kParameterIsFile | abi::kParameterFileIsText).SetTextZNarrow(sText.c_str());
  list.Add(33, 1, abi::kParameterIsFile | abi::kParameterFileIsText).SetTextZNarrow(sEmpty.c_str());
  list.Add(37, 1, abi::kParameterIsFile).SetTextZNarrow(sBinary.c_str());
  list.Add(41, 1, abi::kParameterIsFile | abi::kParameterFileIsText).SetTextZNarrow(sLong.c_str());
  // The same list is executed twice. If the first run put the content in place of the path, the
  // second would look for a file named after the content and fail.
  for (int nRun = 0; nRun < 2; ++nRun) {
    SCOPED_TRACE(nRun);
    ASSERT_TRUE(St().bExecuteWithValues(u"UPDATE t SET a = 1 WHERE b = @ , @ , @ , @", &list, 0, &m_status))
        << Show(Report(m_status));
    const auto text = m_driver.Param(1);
    EXPECT_EQ(text.nSqlType, SQL_WVARCHAR);
    EXPECT_EQ(text.nCType, SQL_C_WCHAR);
    EXPECT_EQ(text.bytes, std::string("a\0b\0\0\0c\0d\0", 10)) << "all of it, widened, past the zero";
    EXPECT_EQ(text.nPieces, 0) << "a short text file is bound with its buffer";
    EXPECT_EQ(m_driver.Param(2).bytes, "");
    EXPECT_FALSE(m_driver.Param(2).bNull);
    EXPECT_EQ(m_driver.Param(3).nSqlType, SQL_LONGVARBINARY);
    EXPECT_EQ(m_driver.Param(3).bytes, std::string("\x01\x00\x02", 3));
    // A long one goes at execution, from the widened text.
    EXPECT_EQ(m_driver.Param(4).nSqlType, SQL_WLONGVARCHAR);
    EXPECT_EQ(m_driver.Param(4).nCType, SQL_C_WCHAR);
    EXPECT_EQ(m_driver.Param(4).nPieces, 1);
    EXPECT_EQ(m_driver.Param(4).bytes, sLongWide);
  }
  CParameterList missing;
  missing.Add(29, 1, abi::kParameterIsFile).SetTextZNarrow((TestTempDir() + "/none.bin").c_str());
  EXPECT_FALSE(St().bExecuteWithValues(u"UPDATE t SET a = 1 WHERE b = @", &missing, 0, &m_status));
  EXPECT_EQ(m_status.nGetErrorId(), 15) << Show(Report(m_status));
}

TEST_F(StatementSqlServer, RowCountsAndNoDataAnswers) {
  m_driver.SetRowCount(42);
  int64_t nCount = -1;
  ASSERT_TRUE(St().bExecuteNarrow("UPDATE t SET a = 1", nullptr, 0, &nCount, &m_status));
  EXPECT_EQ(nCount, 42);
  // The 8-bit text reaches the wide entry converted from the code page.
  EXPECT_EQ(Ascii(m_driver.LastText("SQLPrepareW", 0)), "UPDATE t SET a = 1");
  // Nothing touched: SQL_NO_DATA from SQLExecute and from the last
  // SQLParamData both succeed.
  m_driver.SetExecuteResult(SQL_NO_DATA);
  EXPECT_TRUE(St().bExecuteWithValues(u"UPDATE t SET a = 1", nullptr, 0, &m_status));
  CParameterList list;
  list.Add(29).SetText(u"x");
  EXPECT_TRUE(St().bExecuteWithValues(u"UPDATE t SET a = 1 WHERE b = @", &list, 0, &m_status))
      << Show(Report(m_status));
  m_driver.SetRowCount(-1);
  m_driver.SetReturn("SQLRowCount", SQL_ERROR);
  // A preset 5 tells an untouched variable from one overwritten with the driver's -1 or with 0.
  nCount = 5;
  EXPECT_TRUE(St().bExecuteNarrow("UPDATE t SET a = 1", nullptr, 0, &nCount, &m_status)) << Show(Report(m_status));
  EXPECT_EQ(nCount, 5) << "a failed row count stores nothing and fails nothing";
}

TEST_F(StatementSqlServer, DescribeNamesIdentityAndHostOption) {
  // 128 characters is the longest identifier SQL Server allows; the name has to come back uncut.
  const std::string sLong(128, 'n');
  m_driver.SetResultColumn(1, sLong.c_str(), SQL_VARCHAR, 10, 0, 1, 0);
  // The last argument marks an identity column. Two are marked, but the statement takes the first
  // it finds and leaves "big" as an ordinary column.
  m_driver.SetResultColumn(2, "id", SQL_INTEGER, 10, 0, 0, 1);
  m_driver.SetResultColumn(3, "big", SQL_BIGINT, 19, 0, 0, 1);
  m_driver.AddResultRow();
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT * FROM t", nullptr, 0, &m_status)) << Show(Report(m_status));
  EXPECT_EQ(Show(St().pszGetColumnName(0, &m_status)), sLong);
  EXPECT_EQ(St().pGetColumn(1, &m_status)->m_nColumnType, 28);
  EXPECT_EQ(St().pGetColumn(1, &m_status)->m_nByteSize, 4);
  EXPECT_NE(St().pGetColumn(2, &m_status)->m_nColumnType, 1) << "only the first identity column";
  // Three columns cost one attribute call: the varchar is not asked, the int answers yes, and
  // after that the search is over.
  EXPECT_EQ(m_driver.Log("SQLColAttributeW").size() + m_driver.Log("SQLColAttribute").size(), 1u);
  // The table description of the result.
  {
    // The driver object makes no column descriptions yet: plain ones here.
    CTestDescServices services;
    TablePtr desc(new CTableDesc(m_cnx.get()));
    EXPECT_TRUE(desc->bBuildFromResult(St(), &m_status)) << Show(Report(m_status));
    ASSERT_EQ(desc->nGetItemCount(), 3);
    abi::IHostColumnDesc *pItem = desc->pGetItem(1);  // one reference for us
    EXPECT_EQ(pItem->nGetType(), 28) << "the identity column's type";
    pItem->nRelease();
  }
  // The services object made for the block stood in as the registered driver, so the fixture's own
  // is registered again before the statement is used further.
  RegisterDriverServices(m_pDriver);
  ASSERT_TRUE(St().bClose(&m_status));

  // Redefines the second column as a bigint for the next execution, which has to describe the
  // columns anew and not reuse the earlier types.
  m_driver.SetResultColumn(2, "id", SQL_BIGINT, 19, 0, 0, 1);
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT * FROM t", nullptr, 0, &m_status));
  EXPECT_EQ(St().pGetColumn(1, &m_status)->m_nColumnType, 1);
  EXPECT_EQ(St().pGetColumn(1, &m_status)->m_nByteSize, 8);
  m_cnx->SetHostOption(true);
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT * FROM t", nullptr, 0, &m_status));
  EXPECT_NE(St().pGetColumn(1, &m_status)->m_nColumnType, 1) << "the host option marks no identity";
  m_cnx->SetHostOption(false);
}

// A text value the module made (type 16, reused row after row, as hosts and
// the records read) takes the fetched text in place; a fresh value goes
// through the column value. Both must hand over the same text and NULLs.
TEST_F(StatementSqlServer, ColumnTextsIntoAReusedTextEqualThoseIntoAFreshValue) {
  // A GUID as the driver holds it in memory: the first three groups are little-endian, and the
  // last eight bytes stand in reading order.
  const uint8_t kGuid[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  Columns({{"i", SQL_INTEGER, 10, 0},
           {"big", SQL_BIGINT, 19, 0},
           {"txt", SQL_VARCHAR, 20, 0},
           {"empty", SQL_VARCHAR, 20, 0},
           {"none", SQL_VARCHAR, 20, 0},
           {"w", SQL_WVARCHAR, 20, 0},
           {"dec", SQL_DECIMAL, 10, 2},
           {"f", SQL_DOUBLE, 15, 0},
           {"d", SQL_TYPE_DATE, 10, 0},
           {"ts", SQL_TYPE_TIMESTAMP, 27, 7},
           {"g", SQL_GUID, 36, 0},
           {"bin", SQL_VARBINARY, 32, 0}});
  const std::u16string sWide = u"\u00e9t\u00e9";
  // Two equal rows, because a column can be read once per row: the first serves the fresh values,
  // the second the reused one.
  for (int r = 0; r < 2; ++r) {
    m_driver.AddResultRow();
    m_driver.SetRowCell(1, "-42");
    m_driver.SetRowCell(2, "4000000001");
    m_driver.SetRowCell(3, "caf\xC3\xA9");
    m_driver.SetRowCell(4, "");
    m_driver.SetRowCell(5, nullptr);
    m_driver.SetRowCell(6, sWide.data(), long(sWide.size() * 2));
    m_driver.SetRowCell(7, "12,25");
    m_driver.SetRowCell(8, "1,5");
    m_driver.SetRowCell(9, "2024-01-02");
    m_driver.SetRowCell(10, "2024-01-02 03:04:05.1234567");
    m_driver.SetRowCell(11, kGuid, 16);
    m_driver.SetRowCell(12, "\x00\x01", 2);
  }
  constexpr int kColumnCount = 12;
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT * FROM t", nullptr, 0, &m_status)) << Show(Report(m_status));
  ASSERT_TRUE(St().bFetch(0, &m_status));
  std::u16string asFresh[kColumnCount];
  for (int c = 0; c < kColumnCount; ++c) asFresh[c] = Text(c);
  ASSERT_TRUE(St().bFetch(0, &m_status));
  CTypedValue reused;
  // Longer than the first column's -42, so a stale length or a tail of the old content would show
  // in the comparison.
  reused.SetText(u"an earlier value of another length");
  for (int c = 0; c < kColumnCount; ++c) {
    ASSERT_TRUE(St().bGetColumnText(reused, c, 0, &m_status)) << c << Show(Report(m_status));
    EXPECT_EQ(reused.nGetType(), kHostText) << c;
    // The value may have been NULL for the column before, and the next text has to clear that
    // state: column 4 is NULL and column 5 is not.
    std::u16string sText = u"<NULL>";
    if (!reused.bIsNull()) {
      CSharedString s;
      reused.nGetAsText(s);
      sText = s.pszGet();
    }
    EXPECT_EQ(sText, asFresh[c]) << "column " << c;
  }
  // The loop compares the two ways with each other and would pass if both were wrong alike; fixed
  // values settle that for a NULL and a decimal comma.
  EXPECT_EQ(asFresh[4], u"<NULL>");
  EXPECT_EQ(asFresh[6], u"12.25");
  CTypedValue again;
  again.SetText(u"x");
  EXPECT_FALSE(St().bGetColumnText(again, 0, 0, &m_status)) << "a column read twice has no data left";
  EXPECT_TRUE(bContains(Report(m_status), u"i")) << Show(Report(m_status));
}

// The statement's one conversion value serves every read; whatever form the
// read before left in it (text, bytes, NULL), each value equals the one read
// alone as the first of its row.
TEST_F(StatementSqlServer, ReadsThroughTheConversionValueDependOnNoEarlierRead) {
  Columns({{"txt", SQL_VARCHAR, 20, 0},
           {"none", SQL_VARCHAR, 20, 0},
           {"bin", SQL_VARBINARY, 32, 0},
           {"i", SQL_INTEGER, 10, 0},
           {"none2", SQL_INTEGER, 10, 0},
           {"dec", SQL_DECIMAL, 10, 2},
           {"bin2", SQL_VARBINARY, 32, 0},
           {"w", SQL_WVARCHAR, 20, 0}});
  constexpr int kColumnCount = 8;
  const std::u16string sWide = u"\u00e9t\u00e9";
  // One row more than there are columns: rows 0 to 7 each serve one column read alone, and row 8
  // serves all eight in sequence.
  for (int r = 0; r <= kColumnCount; ++r) {
    m_driver.AddResultRow();
    m_driver.SetRowCell(1, "caf\xC3\xA9");
    m_driver.SetRowCell(2, nullptr);
    m_driver.SetRowCell(3, "\x00\x01\x02", 3);
    m_driver.SetRowCell(4, "-42");
    m_driver.SetRowCell(5, nullptr);
    m_driver.SetRowCell(6, "12,25");
    m_driver.SetRowCell(7, "\xFF", 1);
    m_driver.SetRowCell(8, sWide.data(), long(sWide.size() * 2));
  }
  // Text reads, except that the byte columns are read as bytes too.
  auto Read = [&](int c, bool bBytes) {
    CTypedValue v;
    const bool bOk = bBytes ? St().bGetColumnBinary(v, c, 0, &m_status) : St().bGetColumnText(v, c, 0, &m_status);
    EXPECT_TRUE(bOk) << c << Show(Report(m_status));
    if (v.bIsNull()) return std::u16string(u"<NULL>");
    if (bBytes) {
      const void *p = nullptr;
      int n = 0;
      v->nGetData(&p);
      v->nGetDataSizeNoTerm(&n);
      std::u16string sHex;
      // Each byte becomes one letter, so both length and content enter the comparison: 00 01 02
      // gives abc, and FF, 255 % 26 = 21, gives v.
      for (int i = 0; i < n; ++i) sHex += char16_t(u'a' + static_cast<const uint8_t *>(p)[i] % 26);
      return u"bytes:" + sHex;
    }
    CSharedString s;
    v.nGetAsText(s);
    return std::u16string(s.pszGet());
  };
  // The byte columns stand between text and NULL columns, so the shared conversion value has to
  // change its form back and forth within the last row.
  const bool abBytes[kColumnCount] = {false, false, true, false, false, false, true, false};
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT * FROM t", nullptr, 0, &m_status)) << Show(Report(m_status));
  std::u16string asAlone[kColumnCount];
  for (int c = 0; c < kColumnCount; ++c) {
    // A fetch before each read makes the column the first one read in its row.
    ASSERT_TRUE(St().bFetch(0, &m_status));
    asAlone[c] = Read(c, abBytes[c]);
  }
  ASSERT_TRUE(St().bFetch(0, &m_status));
  for (int c = 0; c < kColumnCount; ++c) EXPECT_EQ(Read(c, abBytes[c]), asAlone[c]) << "column " << c;
  EXPECT_EQ(asAlone[0], u"caf\u00e9");
  EXPECT_EQ(asAlone[1], u"<NULL>");
  EXPECT_EQ(asAlone[3], u"-42");
  EXPECT_EQ(asAlone[4], u"<NULL>");
  EXPECT_EQ(asAlone[5], u"12.25");
  EXPECT_EQ(asAlone[7], sWide);
}

TEST_F(StatementSqlServer, ReadsOfEveryColumnFamily) {
  const uint8_t kGuid[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  Columns({{"g", SQL_GUID, 36, 0},
           {"bin", SQL_VARBINARY, 32, 0},
           {"d", SQL_TYPE_DATE, 10, 0},
           {"ts", SQL_TYPE_TIMESTAMP, 27, 7},
           {"f", SQL_DOUBLE, 15, 0},
           {"txt", SQL_VARCHAR, 20, 0}});
  m_driver.AddResultRow();
  m_driver.SetRowCell(1, kGuid, 16);
  m_driver.SetRowCell(2, "\x00\x01", 2);
  m_driver.SetRowCell(3, "2024-01-02");
  m_driver.SetRowCell(4, "2024-01-02 03:04:05.1234567");
  m_driver.SetRowCell(5, "1,5");
  m_driver.SetRowCell(6, "caf\xC3\xA9");  // the driver's narrow set is UTF-8
  CDecimalCommaLocale locale;  // the process locale changes nothing
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT * FROM t", nullptr, 0, &m_status)) << Show(Report(m_status));
  ASSERT_TRUE(St().bFetch(0, &m_status));
  CTypedValue guid;
  ASSERT_TRUE(St().bGetColumnBinary(guid, 0, 0, &m_status)) << Show(Report(m_status));
  int64_t nBytes = 0;
  const void *p = nullptr;
  guid->nGetData(&p);
  int nSize = 0;
  guid->nGetDataSizeNoTerm(&nSize);
  ASSERT_EQ(nSize, 16);
  // The binary read gives the GUID in the order it is written: 33 22 11 00 becomes 00 11 22 33,
  // the next two pairs are swapped, and the last eight bytes stay.
  const uint8_t kOrdered[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(p, kOrdered, 16), 0);
  (void)nBytes;
  CTypedValue bin;
  ASSERT_TRUE(St().bGetColumnBinary(bin, 1, 0, &m_status));
  bin->nGetDataSizeNoTerm(&nSize);
  // The value starts with a zero byte, which must not end it.
  EXPECT_EQ(nSize, 2);
  // A date comes without separators, while a timestamp keeps its form and its seven fraction
  // digits.
  EXPECT_EQ(Text(2), u"20240102");
  EXPECT_EQ(Text(3), u"2024-01-02 03:04:05.1234567");
  EXPECT_EQ(Text(4), u"1.5");
  EXPECT_EQ(Text(5), u"café");
}

// The C type of each SQLGetData call of the log ("SQLGetData(stmt1, 2, -8,
// ...)": the third argument), with its buffer length.
std::vector<std::pair<int, long>> GetDataCalls(const std::vector<std::string> &lines) {
  std::vector<std::pair<int, long>> calls;
  for (const std::string &line : lines) {
    int nColumn = 0, nCType = 0;
    long nBuffer = 0;
    char szStmt[32];
    // The width 31 leaves room for the terminator in szStmt. A line is kept if all four fields
    // match; others are dropped silently, so callers check the number of calls as well as their
    // types. The column is scanned just to get past it.
    if (std::sscanf(line.c_str(), "SQLGetData(%31[^,], %d, %d, ptr, %ld", szStmt, &nColumn, &nCType, &nBuffer) == 4)
      calls.emplace_back(nCType, nBuffer);
  }
  return calls;
}

// No text depends on the driver's own narrow set (FreeTDS: UTF-8): every
// character column is asked as SQL_C_WCHAR, so "André" held as UTF-8 by the
// driver is read right, as a wide value and, converted once from UTF-16, as a
// value in the host's code page (1252).
TEST_F(StatementSqlServer, CharacterColumnsOfEveryKindAreReadAsUtf16) {
  struct SCase {
    const char *pszName;
    int nSqlType;
    unsigned long nSize;
  };
  const SCase kCases[] = {{"c", SQL_CHAR, 10},          {"vc", SQL_VARCHAR, 20},     {"vcmax", SQL_VARCHAR, 0},
                          {"txt", SQL_LONGVARCHAR, 0},  {"nc", SQL_WCHAR, 10},       {"nvc", SQL_WVARCHAR, 20},
                          {"ntxt", SQL_WLONGVARCHAR, 0}};
  const int nColumns = int(std::size(kCases));
  for (int i = 0; i < nColumns; ++i)
    m_driver.SetResultColumn(i + 1, kCases[i].pszName, kCases[i].nSqlType, kCases[i].nSize, 0);
  // Says which cells the scripted driver holds as UTF-16; the others it holds as UTF-8 bytes.
  // Either way the statement asks for SQL_C_WCHAR.
  const bool abWide[] = {false, false, false, false, true, true, true};
  // One row for the wide reads and one for the 8-bit reads, as a column is read once per row.
  for (int nRow = 0; nRow < 2; ++nRow) {
    m_driver.AddResultRow();
    for (int i = 0; i < nColumns; ++i) {
      if (abWide[i]) m_driver.SetRowCell(i + 1, u"Andr\u00e9", 10);
      else m_driver.SetRowCell(i + 1, "Andr\xC3\xA9");
    }
  }
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT * FROM t", nullptr, 0, &m_status)) << Show(Report(m_status));
  ASSERT_TRUE(St().bFetch(0, &m_status));
  m_driver.ClearLog();
  for (int i = 0; i < nColumns; ++i) EXPECT_EQ(Text(i), u"Andr\u00e9") << kCases[i].pszName;
  // The loop alone would pass on an empty list; the size check after it makes sure that each
  // column was read, with one call.
  for (const auto &[nCType, nBuffer] : GetDataCalls(m_driver.Log("SQLGetData"))) EXPECT_EQ(nCType, SQL_C_WCHAR);
  EXPECT_EQ(GetDataCalls(m_driver.Log("SQLGetData")).size(), size_t(nColumns));

  ASSERT_TRUE(St().bFetch(0, &m_status));
  CColumnValue *pValue = St().pGetConversionValue(&m_status);
  ASSERT_NE(pValue, nullptr);
  for (int i = 0; i < nColumns; ++i) {
    // Sets the conversion value to deliver 8-bit host text before each read. The driver is still
    // read in UTF-16, and the é, C3 A9 in the driver's UTF-8, has to end as the single byte E9 of
    // code page 1252.
    pValue->InitValueMode(kHostTextNarrow, 0);
    ASSERT_TRUE(St().bReadColumn(*pValue, i, 0, &m_status)) << Show(Report(m_status));
    CTypedValue narrow;
    ASSERT_TRUE(pValue->bGetValue(narrow));
    const void *p = nullptr;
    int nBytes = 0;
    narrow->nGetData(&p);
    narrow->nGetDataSizeNoTerm(&nBytes);
    EXPECT_EQ(std::string(static_cast<const char *>(p), size_t(nBytes)), "Andr\xE9") << kCases[i].pszName;
  }
  EXPECT_TRUE(m_status.bIsEmpty()) << Show(Report(m_status));
}

// Which C type each column family is asked in, and how a long value comes:
// binaries and GUIDs as SQL_C_BINARY, everything else as SQL_C_WCHAR with
// its numeric and date edits made in UTF-16; a value over the 1 MiB buffer
// in pieces, the second one asked for the rest the first piece announced,
// or for one more MiB when the driver answers SQL_NO_TOTAL.
TEST_F(StatementSqlServer, EachColumnFamilyIsAskedInItsCTypeAndLongValuesInPieces) {
  struct SCase {
    const char *pszName;
    int nSqlType;
    unsigned long nSize;
    int nDigits;
    std::string cell;  // in the column's own form
    int nCType;
    std::u16string text;  // as the host reads it (binaries: their size)
  };
  // The 8-bit long text arrives as UTF-16: 1 MiB and 600 bytes.
  const std::string sLong(kMiB / 2 + 300, 'x');
  // Some numbers would not survive a smaller type: 9007199254740993 is 2^53 + 1 and has no exact
  // double, and the 38 digits of the numeric fit no 64-bit integer. For binaries, text holds the
  // size in bytes as decimal digits.
  const std::vector<SCase> kCases = {
      {"i", SQL_INTEGER, 10, 0, "-42", SQL_C_WCHAR, u"-42"},
      {"bi", SQL_BIGINT, 19, 0, "9007199254740993", SQL_C_WCHAR, u"9007199254740993"},
      {"ti", SQL_TINYINT, 3, 0, "255", SQL_C_WCHAR, u"255"},
      {"b", SQL_BIT, 1, 0, "1", SQL_C_WCHAR, u"1"},
      {"dec", SQL_DECIMAL, 10, 3, "12,345", SQL_C_WCHAR, u"12.345"},
      {"num", SQL_NUMERIC, 38, 0, "-99999999999999999999999999999999999999", SQL_C_WCHAR,
       u"-99999999999999999999999999999999999999"},
      {"flt", SQL_FLOAT, 53, 0, "1,5E+300", SQL_C_WCHAR, u"1.5E+300"},
      {"d", SQL_TYPE_DATE, 10, 0, "2024-02-29", SQL_C_WCHAR, u"20240229"},
      {"dt", SQL_TYPE_TIMESTAMP, 23, 3, "2024-02-29 23:59:59.997", SQL_C_WCHAR, u"2024-02-29 23:59:59.997"},
      {"t", SQL_TYPE_TIME, 8, 0, "23:59:59", SQL_C_WCHAR, u"23:59:59"},
      {"g", SQL_GUID, 36, 0, std::string(16, '\x01'), SQL_C_BINARY, u"16"},
      {"vb", SQL_VARBINARY, 8, 0, std::string("\x00\xFF\x10", 3), SQL_C_BINARY, u"3"},
      {"nvcmax", SQL_WVARCHAR, 0, 0, std::string("\xE9\x00", 2), SQL_C_WCHAR, u"\u00e9"},
      {"vcmax", SQL_VARCHAR, 0, 0, sLong, SQL_C_WCHAR, std::u16string(sLong.begin(), sLong.end())},
  };
  for (size_t i = 0; i < kCases.size(); ++i)
    m_driver.SetResultColumn(int(i) + 1, kCases[i].pszName, kCases[i].nSqlType, kCases[i].nSize, kCases[i].nDigits);
  m_driver.AddResultRow();
  for (size_t i = 0; i < kCases.size(); ++i)
    m_driver.SetRowCell(int(i) + 1, kCases[i].cell.data(), long(kCases[i].cell.size()));
  for (bool bNoTotal : {false, true}) {
    SCOPED_TRACE(bNoTotal ? "SQL_NO_TOTAL" : "lengths announced");
    m_driver.SetRowsNoTotal(bNoTotal);
    // A statement of its own: its buffer starts at 1 MiB.
    RefPtr<CDB2StatementSQL> statement(new CDB2StatementSQL(m_cnx.get()));
    ASSERT_TRUE(statement->bExecuteWithValues(u"SELECT * FROM t", nullptr, 0, &m_status)) << Show(Report(m_status));
    ASSERT_TRUE(statement->bFetch(0, &m_status));
    for (size_t i = 0; i < kCases.size(); ++i) {
      const SCase &c = kCases[i];
      m_driver.ClearLog();
      CTypedValue v;
      if (c.nCType == SQL_C_BINARY) {
        ASSERT_TRUE(statement->bGetColumnBinary(v, int(i), 0, &m_status)) << c.pszName;
        int nSize = 0;
        v->nGetDataSizeNoTerm(&nSize);
        EXPECT_EQ(std::to_string(nSize), std::string(c.text.begin(), c.text.end())) << c.pszName;
      } else {
        ASSERT_TRUE(statement->bGetColumnText(v, int(i), 0, &m_status)) << c.pszName;
        CSharedString text;
        v.nGetAsText(text);
        EXPECT_TRUE(std::u16string(text.pszGet(), size_t(text.nGetLength())) == c.text) << c.pszName;
      }
      const auto calls = GetDataCalls(m_driver.Log("SQLGetData"));
      ASSERT_FALSE(calls.empty()) << c.pszName;
      for (const auto &[nCType, nBuffer] : calls) EXPECT_EQ(nCType, c.nCType) << c.pszName;
      // True for the last case alone: 524588 units are 1049176 bytes, 600 over 1 MiB. The others
      // must come in a single call.
      const bool bLong = c.text.size() * 2 > size_t(kMiB);
      ASSERT_EQ(calls.size(), bLong ? 2u : 1u) << c.pszName;
      EXPECT_EQ(calls[0].second, kMiB) << c.pszName << ": the first piece fills the buffer";
      if (bLong) {
        // The first piece holds 1 MiB less the terminator; the second asks
        // for the rest announced (4 bytes more, and its terminator) or for
        // one more MiB.
        const long nRest = long(c.text.size() * 2) - (kMiB - 2);
        // With 1049176 bytes in all and 1048574 delivered, 602 are left, so the second call asks
        // for 602 + 4 + 2 = 608.
        EXPECT_EQ(calls[1].second, bNoTotal ? kMiB + 2 : nRest + 4 + 2) << c.pszName;
      }
    }
    statement->bClose(&m_status);
  }
  m_driver.SetRowsNoTotal(false);
  EXPECT_TRUE(m_status.bIsEmpty()) << Show(Report(m_status));
}

// A column read once the fetch buffer is ready (not the statement's first
// read) takes its first piece without the piece loop: every outcome must be
// the one the first read of a fresh statement gives, text, NULL, pieces,
// the driver's refusal and a fault inside the driver alike.
TEST_F(StatementSqlServer, ALaterReadAnswersAsTheFirstReadOfAFreshStatement) {
  const std::string sLong(kMiB + 300, 'y');  // UTF-16: two MiB and more, three pieces
  struct SCase {
    const char *pszWhat;
    int nSqlType;
    const char *pszCell;  // null: NULL
    enum { kNone, kRefused, kThrown, kWaited } eFailure;  // kWaited: SQL_STILL_EXECUTING twice first
  };
  const SCase kCases[] = {
      {"text", SQL_VARCHAR, "caf\xC3\xA9", SCase::kNone},
      {"empty", SQL_VARCHAR, "", SCase::kNone},
      {"NULL", SQL_VARCHAR, nullptr, SCase::kNone},
      {"decimal comma", SQL_DECIMAL, "12,50", SCase::kNone},
      {"date", SQL_TYPE_DATE, "2024-02-29", SCase::kNone},
      {"long text", SQL_VARCHAR, sLong.c_str(), SCase::kNone},
      {"refused", SQL_VARCHAR, "x", SCase::kRefused},
      {"thrown", SQL_VARCHAR, "x", SCase::kThrown},
      {"still executing", SQL_VARCHAR, "late", SCase::kWaited},
  };
  struct SOutcome {
    bool bOk = false;
    bool bNull = false;
    std::u16string text;
    int32_t nErrorId = 0;
    std::u16string report;
    std::vector<std::pair<int, long>> calls;  // the read's SQLGetData calls: C type, room
  };
  // Column 0 is there to be read first and ready the fetch buffer; the cases follow from column 1,
  // which is driver column 2.
  m_driver.SetResultColumn(1, "warm", SQL_VARCHAR, 10, 0);
  for (size_t i = 0; i < std::size(kCases); ++i)
    m_driver.SetResultColumn(int(i) + 2, kCases[i].pszWhat, kCases[i].nSqlType, 0, 2);
  m_driver.AddResultRow();
  m_driver.SetRowCell(1, "w");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const SCase &c = kCases[i];
    if (c.pszCell)
      m_driver.SetRowCell(int(i) + 2, c.pszCell, long(std::strlen(c.pszCell)));
    else
      m_driver.SetRowCell(int(i) + 2, nullptr);
  }
  for (bool bNoTotal : {false, true}) {
    m_driver.SetRowsNoTotal(bNoTotal);
    for (size_t i = 0; i < std::size(kCases); ++i) {
      const SCase &c = kCases[i];
      const int nColumn = int(i) + 1;
      SCOPED_TRACE(std::string(c.pszWhat) + (bNoTotal ? ", SQL_NO_TOTAL" : ""));
      // bOwnText: into a text of the module's own (set directly), else into
      // an untyped value (through the conversion value).
      auto Read = [&](bool bWarmFirst, bool bOwnText) {
        SOutcome out;
        CErrorStatus status;
        // Each read gets a statement of its own, so nothing is left over from the read before,
        // above all no fetch buffer.
        RefPtr<CDB2StatementSQL> statement(new CDB2StatementSQL(m_cnx.get()));
        EXPECT_TRUE(statement->bExecuteWithValues(u"SELECT * FROM t", nullptr, 0, &status));
        EXPECT_TRUE(statement->bFetch(0, &status));
        if (bWarmFirst) {
          CTypedValue warm;
          EXPECT_TRUE(statement->bGetColumnText(warm, 0, 0, &status));
        }
        // Confirms that the two ways really differ: the buffer has its 1 MiB only after a first
        // read.
        EXPECT_EQ(statement->GetFetchBuffer().nGetLength() >= kMiB, bWarmFirst);
        // The failure is scripted after the warming read, or that read would meet it in place of
        // the one under test.
        if (c.eFailure == SCase::kRefused) {
          m_driver.SetReturn("SQLGetData", SQL_ERROR, 1);
          m_driver.AddReturnDiag("SQLGetData", "HY000", 4711, "[Scripted]read refused");
        } else if (c.eFailure == SCase::kThrown) {
          m_driver.ThrowOnCall("SQLGetData");
        } else if (c.eFailure == SCase::kWaited) {
          m_driver.SetStillExecuting("SQLGetData", 2);
        }
        CTypedValue v;
        if (bOwnText) v.SetText(u"old");
        m_driver.ClearLog();
        out.bOk = statement->bGetColumnText(v, nColumn, 0, &status);
        out.calls = GetDataCalls(m_driver.Log("SQLGetData"));
        gbOdbcDriverFaulted = 0;  // the handle is still given back
        out.bNull = v.bIsNull();
        CSharedString text;
        if (out.bOk && !out.bNull) v.nGetAsText(text);
        out.text.assign(text.pszGet(), size_t(text.nGetLength()));
        out.nErrorId = status.nGetErrorId();
        out.report = status.pszGetReport();
        statement->bClose(nullptr);
        return out;
      };
      // The reference: an own text read first on a fresh statement. The loops below skip that
      // combination and compare the other three with it.
      const SOutcome first = Read(false, true);
      for (bool bOwnText : {true, false}) {
        for (bool bWarmFirst : {false, true}) {
          if (bOwnText && !bWarmFirst) continue;
          SCOPED_TRACE(std::string(bOwnText ? "own text" : "untyped") + (bWarmFirst ? ", later read" : ", first read"));
          const SOutcome other = Read(bWarmFirst, bOwnText);
          EXPECT_EQ(other.bOk, first.bOk);
          EXPECT_EQ(other.bNull, first.bNull);
          EXPECT_TRUE(other.text == first.text) << other.text.size() << " against " << first.text.size();
          EXPECT_EQ(other.nErrorId, first.nErrorId);
          EXPECT_EQ(Show(other.report), Show(first.report));
          EXPECT_EQ(other.calls, first.calls);
        }
      }
      // Comparing the ways with each other would not notice a shared mistake, so the reference
      // itself is checked here: waiting still succeeds, a refusal and a fault do not.
      EXPECT_EQ(first.bOk, c.eFailure == SCase::kNone || c.eFailure == SCase::kWaited);
      if (c.eFailure == SCase::kRefused) EXPECT_TRUE(bContains(first.report, u"102.29")) << Show(first.report);
      if (c.eFailure == SCase::kThrown) EXPECT_EQ(first.nErrorId, kErrorOdbcDriverFault);
      // Compares pointers, which picks out the long case because its cell points into this very
      // string.
      if (c.pszCell == sLong.c_str()) EXPECT_EQ(first.text.size(), sLong.size());
      if (c.eFailure == SCase::kWaited) {
        EXPECT_EQ(first.text, u"late");
        // Two answers of SQL_STILL_EXECUTING and the one that delivers.
        EXPECT_EQ(first.calls.size(), 3u);
      }
    }
  }
  m_driver.SetRowsNoTotal(false);
}

TEST_F(StatementSqlServer, AColumnReadAgainIsAClearError) {
  Columns({{"a", SQL_VARCHAR, 10, 0}, {"b", SQL_VARCHAR, 10, 0}});
  m_driver.AddResultRow();
  m_driver.SetRowCell(1, "x");
  m_driver.SetRowCell(2, "y");
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT a, b FROM t", nullptr, 0, &m_status));
  ASSERT_TRUE(St().bFetch(0, &m_status));
  // Column 1 is read first, and column 0 is then refused although it was never read itself: within
  // a row, the reads must go forward. The statement notices this without asking the driver, as the
  // call count of 0 shows.
  EXPECT_EQ(Text(1), u"y");
  CTypedValue v;
  m_driver.ClearLog();
  EXPECT_FALSE(St().bGetColumnText(v, 0, 0, &m_status));
  EXPECT_EQ(m_status.nGetErrorId(), 59);
  EXPECT_TRUE(bContains(Report(m_status), u"a")) << Show(Report(m_status));
  EXPECT_TRUE(bContains(Report(m_status), u"103.31")) << Show(Report(m_status));
  EXPECT_EQ(nCalls("SQLGetData"), 0u);
}

TEST_F(StatementSqlServer, FailuresCarryTheirPlaceAndTheText) {
  struct Case {
    const char *pszWhat;
    void (*script)(CScriptedDriver &);
    const char16_t *pszPlace;
  };
  // Each case makes one driver call fail and names the place the report must show. A deferred
  // prepare error passes SQLPrepareW and appears at SQLExecute, so its place is another one.
  const Case kCases[] = {
      {"prepare", [](CScriptedDriver &d) { d.SetPrepareError("FROM", false); }, u"103.7"},
      {"deferred prepare error at SQLExecute", [](CScriptedDriver &d) { d.SetPrepareError("FROM", true); }, u"103.2"},
      {"fetch", [](CScriptedDriver &d) { d.SetReturn("SQLFetch", SQL_ERROR); }, u"103.5"},
      {"describe", [](CScriptedDriver &d) { d.SetReturn("SQLDescribeColW", SQL_ERROR); }, u"103.6"},
      {"num result cols", [](CScriptedDriver &d) { d.SetReturn("SQLNumResultCols", SQL_ERROR); }, u"103.4"},
      {"put data", [](CScriptedDriver &d) { d.SetReturn("SQLPutData", SQL_ERROR); }, u"103.10"},
      {"param data", [](CScriptedDriver &d) { d.SetReturn("SQLParamData", SQL_ERROR); }, u"103.9"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    // Takes back the prepare error of the case before, which would otherwise hide the failure of
    // this one.
    m_driver.SetPrepareError("", false);
    m_driver.SetResultColumn(1, "a", SQL_VARCHAR, 10, 0, 1, 0);
    m_driver.AddResultRow();
    c.script(m_driver);
    CErrorStatusODBC status;
    CParameterList list;
    list.Add(22).SetBinaryBytes("v", 1);  // sent at execution
    bool b = St().bExecuteWithValues(u"SELECT a FROM t WHERE @ = 1", &list, 0, &status);
    // The fetch is reached if the execution succeeds, as it does in the fetch case.
    if (b) b = St().bFetch(0, &status);
    EXPECT_FALSE(b);
    const std::u16string report = Report(status);
    EXPECT_EQ(status.nGetErrorId(), 22) << Show(report);
    EXPECT_TRUE(bContains(report, c.pszPlace)) << Show(report);
    // The execution failures quote the SQL text as it was sent, with ? for the marker; for the
    // fetch case this is not required.
    if (std::string(c.pszWhat) != "fetch") {
      EXPECT_TRUE(bContains(report, u"SELECT a FROM t WHERE ? = 1")) << Show(report);
    }
    St().bClose(nullptr);
    m_driver.SetReturn("SQLFetch", SQL_SUCCESS, 0);
  }
}

TEST_F(StatementSqlServer, FailureTextIsCutTo5000Characters) {
  m_driver.SetPrepareError("FROM", false);
  std::u16string sLong = u"SELECT a FROM t WHERE x = '";
  // Fills up to 6000 characters in all, the closing quote included. The text begins with SELECT,
  // so the prefix of 5001 can match at no other place among the equal letters.
  sLong.append(6000 - sLong.size() - 1, u'y');
  sLong += u"'";
  EXPECT_FALSE(St().bExecuteWithValues(sLong.c_str(), nullptr, 0, &m_status));
  const std::u16string report = Report(m_status);
  EXPECT_TRUE(bContains(report, sLong.substr(0, 5000).c_str()));
  EXPECT_FALSE(bContains(report, sLong.substr(0, 5001).c_str()));
}

TEST_F(StatementSqlServer, ASecondActiveResultOnTheConnectionFails) {
  m_driver.SetResultColumn(1, "a", SQL_VARCHAR, 10, 0, 1, 0);
  m_driver.AddResultRow();
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT a FROM t", nullptr, 0, &m_status));
  // The first statement still has its result open on this connection. The second shares the
  // connection, and the driver's refusal, SQLSTATE 24000, has to reach the status.
  RefPtr<CDB2StatementSQL> second(new CDB2StatementSQL(m_cnx.get()));
  EXPECT_FALSE(second->bExecuteWithValues(u"SELECT a FROM t", nullptr, 0, &m_status));
  EXPECT_TRUE(bContains(Report(m_status), u"24000")) << Show(Report(m_status));
  second->bClose(nullptr);
}

TEST_F(StatementSqlServer, MarkersOutsideTheTextAreRefused) {
  struct Case {
    int nPosition, nLength;
  };
  // The text has 15 characters. Position 100 lies behind it, -1 before it, 5 with length 40 starts
  // inside and ends at 45, and the last case has a negative length.
  for (const Case &c : {Case{100, 1}, Case{-1, 1}, Case{5, 40}, Case{3, -2}}) {
    CParameterList list;
    list.Add(c.nPosition, c.nLength).SetInt4(1);
    CErrorStatusODBC status;
    m_driver.ClearLog();
    EXPECT_FALSE(St().bExecuteWithValues(u"SELECT @ FROM t", &list, 0, &status));
    EXPECT_EQ(status.nGetErrorId(), 12) << c.nPosition << "," << c.nLength;
    EXPECT_TRUE(bContains(Report(status), u"50.4"));
    EXPECT_EQ(nCalls("SQLPrepareW"), 0u);
  }
  CParameterList backwards;
  // Both places are valid markers, but 7 comes after 10 in the list; entries have to follow the
  // order of the text.
  backwards.Add(10).SetInt4(1);
  backwards.Add(7).SetInt4(2);
  EXPECT_FALSE(St().bExecuteWithValues(u"SELECT @, @ FROM t", &backwards, 0, &m_status));
}

TEST_F(StatementSqlServer, PrepareReusesTheHandleAndInformationIsKept) {
  CDualText text(kDualTextWide, 1252);
  text.AppendWide(u"SELECT 1", 8);
  ASSERT_TRUE(St().bPrepare(text, &m_status));
  void *hFirst = St().hGetStmt();
  // A cell belongs to the statement and is counted with it until the next prepare; the pointer
  // must not be used after that.
  int64_t *pCell = St().pNewLengthCell();
  ASSERT_NE(pCell, nullptr);
  EXPECT_EQ(*pCell, 0);
  EXPECT_EQ(St().nGetLengthCellCount(), 1);
  // A success with information is still a success, but its message and place have to stay in the
  // status.
  m_driver.SetReturn("SQLPrepareW", SQL_SUCCESS_WITH_INFO);
  m_driver.AddReturnDiag("SQLPrepareW", "01000", 0, "[Scripted]note");
  ASSERT_TRUE(St().bPrepare(text, &m_status));
  EXPECT_EQ(St().hGetStmt(), hFirst) << "one handle across prepares";
  EXPECT_EQ(St().nGetLengthCellCount(), 0) << "the cells go at the next prepare";
  EXPECT_TRUE(bContains(Report(m_status), u"103.7")) << Show(Report(m_status));
  EXPECT_EQ(nCalls("SQLAllocHandle"), 1u);
  ASSERT_TRUE(St().bClose(&m_status));
  ASSERT_TRUE(St().bPrepare(text, &m_status));
  EXPECT_EQ(nCalls("SQLAllocHandle"), 2u) << "a new handle after the close";
}

TEST_F(StatementSqlServer, AValueWithoutAnSqlFormIsNotSent) {
  CParameterList list;
  CTypedValue &v = list.Add(29);
  v.SetType(kHostInterface108);
  // The NULL flag is cleared so that the statement has to deal with a real value of this type, not
  // with a NULL, which carries no content to convert.
  v.ClearFlags(abi::kValueNullFlag);
  EXPECT_FALSE(St().bExecuteWithValues(u"UPDATE t SET a = 1 WHERE b = @", &list, 0, &m_status));
  EXPECT_TRUE(bContains(Report(m_status), u"103.32")) << Show(Report(m_status));
  EXPECT_EQ(nCalls("SQLExecute"), 0u);
}

TEST_F(StatementSqlServer, DriverFaultInExecuteStopsLaterFrees) {
  // A fault thrown inside the driver is caught, reported as an error and remembered in
  // gbOdbcDriverFaulted. While that flag is set, closing the statement makes no SQLFreeHandle
  // call.
  m_driver.ThrowOnCall("SQLExecute");
  EXPECT_FALSE(St().bExecuteWithValues(u"SELECT 1", nullptr, 0, &m_status));
  EXPECT_EQ(m_status.nGetErrorId(), kErrorOdbcDriverFault);
  EXPECT_TRUE(bContains(Report(m_status), u"103.14"));
  EXPECT_NE(gbOdbcDriverFaulted, 0);
  m_driver.ClearLog();
  St().bClose(nullptr);
  EXPECT_EQ(nCalls("SQLFreeHandle"), 0u);
  // The scripted driver's handles are gone with the fault: the fixture's
  // leak check would count the statement handle the module may not free.
  gbOdbcDriverFaulted = 0;
  RestartDriver();
}

TEST_F(StatementSqlServer, CloneHasNoHandleAndNoColumns) {
  m_driver.SetResultColumn(1, "a", SQL_VARCHAR, 10, 0, 1, 0);
  ASSERT_TRUE(St().bExecuteWithValues(u"SELECT a FROM t", nullptr, 0, &m_status));
  // Cloned while the original has an open result. The connection is shared, but the copy gets its
  // own instance number and must not take over the handle, which two statements would then both
  // free.
  CStatementSQL *pCopy = St().pClone(0, nullptr, 0, 0);
  ASSERT_NE(pCopy, nullptr);
  auto *pSqlServer = static_cast<CDB2StatementSQL *>(pCopy);
  EXPECT_EQ(pSqlServer->hGetStmt(), nullptr);
  EXPECT_EQ(pCopy->nGetColumnCount(), 0u);
  EXPECT_EQ(pCopy->pGetCnx(), m_cnx.get());
  EXPECT_NE(pCopy->nGetInstance(), St().nGetInstance());
  // No reference was ever taken on the copy, so it is deleted directly and not released.
  delete pCopy;
}

}  // namespace
}  // namespace rurir::testing
