// The connection's literals per dialect (value type x dialect -> text), the
// coercion to a column's host type, the date and time column expressions, and
// the hex writer's limits, on the test host's value engine.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/DualText.h"
#include "foundation/TString.h"
#include "support/DialectCnxTest.h"
#include "support/TempLocale.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// A recording connection with the dialect fields a subclass would set.
class CLiteralCnx : public CTestCnx {
 public:
  using CTestCnx::CTestCnx;
  // The pair stands around the hex digits of a binary literal: with 0x and an empty suffix the
  // bytes 01 AB are written as 0x01AB.
  void SetBinaryAffixes(const char16_t *pszPrefix, const char16_t *pszSuffix) {
    m_sBinaryPrefix = pszPrefix;
    m_sBinarySuffix = pszSuffix;
  }
};

// Each test starts as SQL Server, major version 12, with 0x as the binary prefix, and may switch
// the dialect of the same connection as often as it likes. Literal() folds text and failure into
// one string, so a table can expect a refusal in the same column as a literal.
class CnxLiterals : public TDialectCnxTest<CLiteralCnx> {
 protected:
  // Nothing in this class creates m_pCnx, so the base set-up runs before Dialect() writes through
  // it.
  void SetUp() override {
    TDialectCnxTest::SetUp();
    Dialect(DBMS_SQLSERVER, u"0x", u"");
  }
  // The dialect with the binary literal's prefix and suffix.
  void Dialect(EDbmsKind e, const char16_t *pszPrefix, const char16_t *pszSuffix, int nMajor = 12) {
    // The affixes are set after the base call, so the pair given here is the one in force when the
    // test formats its next literal.
    TDialectCnxTest::Dialect(e, nMajor);
    m_pCnx->SetBinaryAffixes(pszPrefix, pszSuffix);
  }
  // The literal, or "!" + the error identifier when it fails.
  std::u16string Literal(const CTypedValue &v, int nColumnType = 0, bool bRaw = false) {
    // Text and status are new for each call, so nothing from an earlier literal can make this one
    // pass or fail.
    CDualText out(kDualTextWide, 1252);
    CErrorStatus status;
    // A refusal has to leave the text empty, so that half a literal can never end up in a
    // statement. Error 43 comes back as "!43", which no literal expected in this file could be
    // mistaken for.
    if (!m_pCnx->bFormatLiteral(&status, out, v, nColumnType, 0, bRaw)) {
      EXPECT_TRUE(out.bIsEmpty());
      { const std::string s = "!" + std::to_string(status.nGetErrorId()); return std::u16string(s.begin(), s.end()); }
    }
    // A literal written with an error left in the status would look like a success to one caller
    // and like a failure to another, so both signs have to agree.
    EXPECT_TRUE(status.bIsEmpty());
    return out.pszGetWide();
  }
  // A result of 100 or more from nConvertTo() is reported with the text and the type. The value is
  // still returned, so the literal comparison runs as well and may add a second failure to the
  // first.
  static CTypedValue Converted(const char16_t *pszText, int nType) {
    CTypedValue v;
    v.SetText(pszText);
    EXPECT_LT(v.nConvertTo(nType), 100) << Narrow(pszText) << " to " << nType;
    return v;
  }
};

// make is a plain function pointer, so the lambdas in the table can't capture anything. The table
// is static but holds no values: each one is built when its row runs.
struct LiteralCase {
  const char *pszName;
  CTypedValue (*make)();
  EDbmsKind eKind;
  const char16_t *pszExpected;
};

// Serves types 148 and 149, which get their type and their text in separate steps. The null flag
// is cleared last, because a value that still counted as null would be written as NULL and its
// quoting would never be tested.
CTypedValue Typed(int nType, const char16_t *pszText) {
  CTypedValue v;
  v.SetType(static_cast<uint16_t>(nType));
  v->SetTextZ(pszText);
  v.ClearFlags(abi::kValueNullFlag);
  return v;
}

CTypedValue Int4(int32_t n) {
  CTypedValue v;
  v.SetInt4(n);
  return v;
}

// Null wins over content: an int 5 and a text x that were set to null both give NULL. Wide text
// gets the N prefix on SQL Server and Oracle but not on MySQL, and loses it on SQL Server when
// empty. The date 00000000 is NULL for SQL Server but stays a real literal, '0000-00-00', for
// MySQL.
TEST_F(CnxLiterals, ValueTypeByDialect) {
  // The time 030405006 is hour, minute, second and three digits of milliseconds. SQL Server writes
  // all of it as 03:04:05.006, DB2 stops at 03:04:05 and DBMS_KIND11 at 03:04. The date-time rows
  // keep the milliseconds in each dialect, DB2 and DBMS_KIND11 included. The smallest int8 checks
  // that the sign and all 19 digits survive.
  static const LiteralCase kCases[] = {
      {"null int", [] { CTypedValue v = Int4(5); v.SetNull(); return v; }, DBMS_SQLSERVER, u"NULL"},
      {"null text", [] { CTypedValue v; v.SetText(u"x"); v.SetNull(); return v; }, DBMS_SQLSERVER, u"NULL"},
      {"int", [] { return Int4(-42); }, DBMS_SQLSERVER, u"-42"},
      {"int8", [] { CTypedValue v; v.SetInt8(INT64_MIN); return v; }, DBMS_SQLSERVER, u"-9223372036854775808"},
      {"uint1", [] { CTypedValue v; v.SetUInt1(200); return v; }, DBMS_ORACLE, u"200"},
      {"boolean", [] { CTypedValue v; v.SetBoolean(1); return v; }, DBMS_SQLSERVER, u"1"},
      {"false", [] { CTypedValue v; v.SetBoolean(0); return v; }, DBMS_MYSQL, u"0"},
      {"wide text quote", [] { CTypedValue v; v.SetText(u"O'Neil é"); return v; }, DBMS_SQLSERVER, u"N'O''Neil é'"},
      {"wide text other", [] { CTypedValue v; v.SetText(u"a'b"); return v; }, DBMS_MYSQL, u"'a''b'"},
      {"wide text oracle", [] { CTypedValue v; v.SetText(u"a"); return v; }, DBMS_ORACLE, u"N'a'"},
      {"empty wide", [] { CTypedValue v; v.SetText(u""); return v; }, DBMS_SQLSERVER, u"''"},
      {"narrow text", [] { CTypedValue v; v.SetTextZNarrow("it's"); return v; }, DBMS_SQLSERVER, u"'it''s'"},
      {"narrow 1252", [] { CTypedValue v; v.SetTextZNarrow("caf\xE9"); return v; }, DBMS_SQLSERVER, u"'café'"},
      {"binary", [] { CTypedValue v; v.SetBinaryBytes("\x01\xAB", 2); return v; }, DBMS_SQLSERVER, u"0x01AB"},
      {"binary zero byte", [] { CTypedValue v; v.SetBinaryBytes("\x00\x27", 2); return v; }, DBMS_SQLSERVER,
       u"0x0027"},
      {"empty binary", [] { CTypedValue v; v.SetBinaryBytes("", 0); return v; }, DBMS_SQLSERVER, u"0x"},
      {"date", [] { CTypedValue v; v.SetDate(u"20240229"); return v; }, DBMS_SQLSERVER, u"{d '2024-02-29'}"},
      {"zero date sql server", [] { CTypedValue v; v.SetDate(u"00000000"); return v; }, DBMS_SQLSERVER, u"NULL"},
      {"zero date mysql", [] { CTypedValue v; v.SetDate(u"00000000"); return v; }, DBMS_MYSQL, u"'0000-00-00'"},
      {"empty date", [] { CTypedValue v; v.SetDate(u""); return v; }, DBMS_SQLSERVER, u"NULL"},
      {"date oracle", [] { CTypedValue v; v.SetDate(u"20240102"); return v; }, DBMS_ORACLE,
       u"TO_DATE( '20240102', 'YYYYMMDD')"},
      {"date kind11", [] { CTypedValue v; v.SetDate(u"20240102"); return v; }, DBMS_KIND11, u"MDY(01,02,2024)"},
      {"date db2", [] { CTypedValue v; v.SetDate(u"20240102"); return v; }, DBMS_DB2, u"{d '2024-01-02'}"},
      {"date mysql", [] { CTypedValue v; v.SetDate(u"20240102"); return v; }, DBMS_MYSQL, u"'2024-01-02'"},
      {"time", [] { CTypedValue v; v.SetTime(u"030405006"); return v; }, DBMS_SQLSERVER, u"{t '03:04:05.006'}"},
      {"midnight", [] { CTypedValue v; v.SetTime(u"000000000"); return v; }, DBMS_SQLSERVER, u"{t '00:00:00.000'}"},
      {"time db2", [] { CTypedValue v; v.SetTime(u"030405006"); return v; }, DBMS_DB2, u"{t '03:04:05'}"},
      {"time oracle", [] { CTypedValue v; v.SetTime(u"030405006"); return v; }, DBMS_ORACLE,
       u"TO_TIMESTAMP( '030405006', 'HH24MISSFF3')"},
      {"time kind11", [] { CTypedValue v; v.SetTime(u"030405006"); return v; }, DBMS_KIND11,
       u"DATETIME(03:04) HOUR TO MINUTE"},
      {"date-time", [] { return Converted(u"20240102030405123", kHostDateTime); }, DBMS_SQLSERVER,
       u"{ts '2024-01-02 03:04:05.123'}"},
      {"date-time db2", [] { return Converted(u"20240102030405123", kHostDateTime); }, DBMS_DB2,
       u"{ts '2024-01-02 03:04:05.123'}"},
      {"date-time mysql", [] { return Converted(u"20240102030405123", kHostDateTime); }, DBMS_MYSQL,
       u"'2024-01-02 03:04:05.123'"},
      {"date-time kind11", [] { return Converted(u"20240102030405123", kHostDateTime); }, DBMS_KIND11,
       u"DATETIME(2024-01-02 03:04:05.123) YEAR TO FRACTION"},
      {"date-time oracle", [] { return Converted(u"20240102030405123", kHostDateTime); }, DBMS_ORACLE,
       u"TO_TIMESTAMP( '20240102030405123', 'YYYYMMDDHH24MISSFF3')"},
      {"real4", [] { CTypedValue v; v.SetReal4(1.5f); return v; }, DBMS_SQLSERVER, u"CAST(1.5 AS REAL)"},
      {"real8", [] { CTypedValue v; v.SetReal8(-2.25); return v; }, DBMS_SQLSERVER, u"-2.25"},
      {"numeric", [] { return Converted(u"12.50", kHostNumeric); }, DBMS_SQLSERVER, u"12.50"},
      {"guid", [] { return Converted(u"00112233-4455-6677-8899-AABBCCDDEEFF", kHostGuid); }, DBMS_SQLSERVER,
       u"'00112233-4455-6677-8899-AABBCCDDEEFF'"},
      // Types 148 and 149 hold wide texts: quoted like any text, never bare.
      {"text 148", [] { return Typed(kHostText148, u"x' OR 1=1 --"); }, DBMS_SQLSERVER, u"N'x'' OR 1=1 --'"},
      {"text 149", [] { return Typed(kHostText149, u"a'"); }, DBMS_SQLSERVER, u"N'a'''"},
  };
  for (const LiteralCase &c : kCases) {
    SCOPED_TRACE(c.pszName);
    // The binary rows of the table are all SQL Server, so the empty affixes of the other dialects
    // have no effect on what they expect. The X' form needs a closing quote as its suffix, which
    // the next line supplies.
    Dialect(c.eKind, c.eKind == DBMS_SQLSERVER ? u"0x" : c.eKind == DBMS_MYSQL ? u"X'" : u"", u"");
    if (c.eKind == DBMS_MYSQL) m_pCnx->SetBinaryAffixes(u"X'", u"'");
    EXPECT_EQ(Literal(c.make()), std::u16string(c.pszExpected)) << c.pszName;
  }
}

// The stamp in the report tells the refusals apart: 1.17 for a value without a literal form, as
// here, 1.16 for a failed coercion to the column type, 1.8 for an unreadable date and 1.9 for an
// unreadable time.
TEST_F(CnxLiterals, TypesWithoutALiteralFormAreRefused) {
  // A host interface value (no text form that could be written safely).
  CTypedValue v;
  v.SetType(kHostInterface108);
  // Without this the value could pass as null and be written as NULL, and the type would never be
  // judged.
  v.ClearFlags(abi::kValueNullFlag);
  CDualText out(kDualTextWide, 1252);
  CErrorStatus status;
  EXPECT_FALSE(m_pCnx->bFormatLiteral(&status, out, v, 0, 0, false));
  EXPECT_TRUE(out.bIsEmpty());
  EXPECT_FALSE(status.bIsEmpty());
  EXPECT_NE(ReportOf(status).find(u"1.17"), std::u16string::npos) << Narrow(ReportOf(status));
}

// Only the major version changes between the two calls. 8 and 9 are neighbours, so together they
// fix the limit from both sides: the N prefix on an empty text is there at 8 and gone at 9.
TEST_F(CnxLiterals, OracleEmptyWideTextUpToVersion8) {
  CTypedValue v;
  v.SetText(u"");
  Dialect(DBMS_ORACLE, u"", u"", 8);
  EXPECT_EQ(Literal(v), u"N''");
  Dialect(DBMS_ORACLE, u"", u"", 9);
  EXPECT_EQ(Literal(v), u"''");
}

TEST_F(CnxLiterals, RealsAndDecimalsKeepADecimalPointInACommaLocale) {
  // Under a decimal comma the C library would print 1.5 as 1,5, which a statement reads as two
  // items of a list. The object comes first and lives to the end of the test, so every value below
  // is made and written under that locale.
  CDecimalCommaLocale locale;
  CTypedValue real;
  real.SetReal4(1.5f);
  EXPECT_EQ(Literal(real), u"CAST(1.5 AS REAL)");
  EXPECT_EQ(Literal(real, 0, true), u"1.5") << "the raw flag drops the cast";
  // The conversion from text runs under the comma locale too, so this row covers reading the
  // decimal point as well as writing it.
  EXPECT_EQ(Literal(Converted(u"-0.125", kHostNumeric)), u"-0.125");
  CTypedValue d;
  d.SetReal8(2.5);
  EXPECT_EQ(Literal(d), u"2.5");
}

// The raw flag makes MySQL write X'FF00' although the connection's prefix is 0x; without the flag
// the same bytes follow the prefix. An empty binary is '' for DBMS_KIND4, where SQL Server writes
// a bare 0x.
TEST_F(CnxLiterals, MySqlRawBinaryAndOtherHexForms) {
  CTypedValue bin;
  bin.SetBinaryBytes("\xFF\x00", 2);
  Dialect(DBMS_MYSQL, u"0x", u"");
  EXPECT_EQ(Literal(bin, 0, true), u"X'FF00'");
  EXPECT_EQ(Literal(bin), u"0xFF00");
  Dialect(DBMS_KIND4, u"0x", u"");
  CTypedValue empty;
  empty.SetBinaryBytes("", 0);
  EXPECT_EQ(Literal(empty), u"''");
  CTypedValue guid = Converted(u"00112233-4455-6677-8899-AABBCCDDEEFF", kHostGuid);
  Dialect(DBMS_ORACLE, u"", u"");
  const std::u16string s = Literal(guid);
  EXPECT_EQ(s.substr(0, 7), u"CAST( '");
  // 7 characters of opening, 32 hex digits for the 16 bytes and 14 characters of closing make 53,
  // so the closing part starts at 7 + 32 = 39. The digits themselves are not compared.
  EXPECT_EQ(s.size(), 7u + 32u + 14u);
  EXPECT_EQ(s.substr(39), u"' as RAW(16) )");
}

// With a column type the value is converted before it is written, so the form of the literal
// follows the column: the text 17 comes out bare, without quotes.
TEST_F(CnxLiterals, ColumnTypeCoercesACopy) {
  // A text for an int column (column type 5, host 8): the literal is the
  // number and the caller's value keeps its text.
  CTypedValue text;
  text.SetText(u"17");
  EXPECT_EQ(Literal(text, 5), u"17");
  // A conversion in place would have left a number's type here, and a caller that uses the value
  // again would find it changed.
  EXPECT_EQ(text.nGetType(), kHostText);
  // A date-time for a time column keeps only the time.
  EXPECT_EQ(Literal(Converted(u"20240102030405123", kHostDateTime), 11), u"{t '03:04:05.123'}");
  // A date text for a date column (14, host 128).
  CTypedValue date;
  date.SetText(u"20240315");
  EXPECT_EQ(Literal(date, 14), u"{d '2024-03-15'}");
  // An unreadable number fails with the host's conversion error at 1.16.
  CTypedValue bad;
  bad.SetText(u"abc");
  CDualText out(kDualTextWide, 1252);
  CErrorStatus status;
  EXPECT_FALSE(m_pCnx->bFormatLiteral(&status, out, bad, 5, 0, false));
  EXPECT_NE(ReportOf(status).find(u"1.16"), std::u16string::npos) << Narrow(ReportOf(status));
}

// Called directly, the coercion changes the value it is given; only the literal path works on a
// copy. The last argument is the strict mode. 100000 is above 32767, the largest 2-byte integer:
// outside strict mode the call succeeds and the value stays an int8, in strict mode it fails with
// 1.16.
TEST_F(CnxLiterals, CoercionKeepsOutOfRangeIntegersOutsideStrictMode) {
  CTypedValue big;
  big.SetInt8(100000);
  CErrorStatus status;
  // Column type 3 is a 2-byte integer: left for the server to refuse.
  EXPECT_TRUE(m_pCnx->bCoerceValueForColumn(&status, big, 3, 0, false));
  EXPECT_EQ(big.nGetType(), kHostInt8);
  EXPECT_FALSE(m_pCnx->bCoerceValueForColumn(&status, big, 3, 0, true));
  EXPECT_NE(ReportOf(status).find(u"1.16"), std::u16string::npos);
  CTypedValue small;
  small.SetInt8(12);
  // 12 fits into two bytes, so the same column type does convert this value. The call also shows
  // that a null status is accepted when nothing goes wrong.
  EXPECT_TRUE(m_pCnx->bCoerceValueForColumn(nullptr, small, 3, 0, false));
  EXPECT_EQ(small.nGetType(), kHostInt2);
  // A short text for a time column is padded to HHMM.
  CTypedValue t;
  t.SetText(u"12");
  EXPECT_TRUE(m_pCnx->bCoerceValueForColumn(nullptr, t, 11, 0, false));
  EXPECT_EQ(t.nGetType(), kHostTimeNarrow);
  // The text 12 was padded to 1200, which is 12:00; the seconds and milliseconds it doesn't have
  // are written as zeros.
  EXPECT_EQ(Literal(t), u"{t '12:00:00.000'}");
}

// The setters take any text, so bad content comes to light only when the literal is written.
// 2024XX01 has the length of a date but letters for the month, and 12:00 has a colon among the
// digits.
TEST_F(CnxLiterals, UnreadableDateTextIsError43) {
  CTypedValue v;
  v.SetDateNarrow("2024XX01");
  CDualText out(kDualTextWide, 1252);
  CErrorStatus status;
  EXPECT_FALSE(m_pCnx->bFormatLiteral(&status, out, v, 0, 0, false));
  EXPECT_EQ(status.nGetErrorId(), 43);
  EXPECT_NE(ReportOf(status).find(u"1.8"), std::u16string::npos) << Narrow(ReportOf(status));
  CTypedValue t;
  t.SetTimeNarrow("12:00");
  // A status of its own, so that the identifier and the stamp checked below can't be left over
  // from the date.
  CErrorStatus status2;
  EXPECT_FALSE(m_pCnx->bFormatLiteral(&status2, out, t, 0, 0, false));
  EXPECT_EQ(status2.nGetErrorId(), 43);
  EXPECT_NE(ReportOf(status2).find(u"1.9"), std::u16string::npos) << Narrow(ReportOf(status2));
}

// Every dialect reads date and time texts as digits before writing them,
// Oracle's TO_DATE and TO_TIMESTAMP forms included.
TEST_F(CnxLiterals, DateAndTimeTextsAreDigitsInEveryDialect) {
  struct Case {
    EDbmsKind eKind;
    int nType;  // 24 date, 25 time
    const char16_t *pszText;
    const char16_t *pszExpected;  // "!43": refused
  };
  // 03O405006 has the letter O in place of a zero: right length, wrong character. The texts with
  // an apostrophe would end the quoted string inside TO_DATE or TO_TIMESTAMP early if they were
  // copied as they are. The two valid Oracle rows show that the check doesn't refuse everything.
  const Case kCases[] = {
      {DBMS_ORACLE, kHostDate, u"2024'--x", u"!43"},
      {DBMS_ORACLE, kHostDate, u"2024AB01", u"!43"},
      {DBMS_ORACLE, kHostDate, u"20240102", u"TO_DATE( '20240102', 'YYYYMMDD')"},
      {DBMS_ORACLE, kHostTime, u"0304'--x", u"!43"},
      {DBMS_ORACLE, kHostTime, u"03O405006", u"!43"},
      {DBMS_ORACLE, kHostTime, u"030405006", u"TO_TIMESTAMP( '030405006', 'HH24MISSFF3')"},
      {DBMS_SQLSERVER, kHostDate, u"2024'--x", u"!43"},
      {DBMS_MYSQL, kHostTime, u"0304'--x", u"!43"},
      {DBMS_KIND11, kHostDate, u"2024AB01", u"!43"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(Narrow(c.pszText));
    Dialect(c.eKind, u"", u"");
    CTypedValue v;
    // The table holds dates and times only, so whatever is not a date goes to the time setter.
    if (c.nType == kHostDate)
      v.SetDate(c.pszText);
    else
      v.SetTime(c.pszText);
    EXPECT_EQ(Literal(v), std::u16string(c.pszExpected)) << c.eKind;
  }
}

// Where a backslash in a literal escapes the next character, a lone one
// would take the closing quote with it: doubled there, left alone elsewhere.
TEST_F(CnxLiterals, BackslashesAreDoubledWhereTheyEscape) {
  struct Case {
    EDbmsKind eKind;
    int nMajor;
    const char16_t *pszWide;
    const char16_t *pszNarrow;
  };
  // The input is x, one backslash, an apostrophe and more text. If only the apostrophe were
  // doubled where a backslash escapes, the backslash would take the first of the two and the
  // second would end the literal. With both doubled the text stays whole. DBMS_KIND6 is in both
  // groups: doubled at major version 8, left alone at 9.
  const Case kCases[] = {
      {DBMS_KIND6, 8, u"'x\\\\''; DROP TABLE t; --'", u"'x\\\\''; DROP TABLE t; --'"},
      {DBMS_KIND12, 12, u"'x\\\\''; DROP TABLE t; --'", u"'x\\\\''; DROP TABLE t; --'"},
      {DBMS_MYSQL, 8, u"'x\\\\''; DROP TABLE t; --'", u"'x\\\\''; DROP TABLE t; --'"},
      {DBMS_KIND6, 9, u"'x\\''; DROP TABLE t; --'", u"'x\\''; DROP TABLE t; --'"},
      {DBMS_SQLSERVER, 12, u"N'x\\''; DROP TABLE t; --'", u"'x\\''; DROP TABLE t; --'"},
      {DBMS_ORACLE, 12, u"N'x\\''; DROP TABLE t; --'", u"'x\\''; DROP TABLE t; --'"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.eKind);
    Dialect(c.eKind, u"", u"", c.nMajor);
    CTypedValue wide;
    wide.SetText(u"x\\'; DROP TABLE t; --");
    EXPECT_EQ(Literal(wide), std::u16string(c.pszWide));
    CTypedValue narrow;
    narrow.SetTextZNarrow("x\\'; DROP TABLE t; --");
    EXPECT_EQ(Literal(narrow), std::u16string(c.pszNarrow));
  }
}

// The library's usual texts for these values, such as nan or inf, would stand in a statement as
// bare words and not as numbers, so the value is refused before anything is written.
TEST_F(CnxLiterals, NaNAndInfinitiesHaveNoLiteral) {
  const float fInf = std::numeric_limits<float>::infinity();
  const double dInf = std::numeric_limits<double>::infinity();
  std::vector<CTypedValue> values(6);
  values[0].SetReal4(std::numeric_limits<float>::quiet_NaN());
  values[1].SetReal4(fInf);
  values[2].SetReal4(-fInf);
  values[3].SetReal8(std::numeric_limits<double>::quiet_NaN());
  values[4].SetReal8(dInf);
  values[5].SetReal8(-dInf);
  for (size_t i = 0; i < values.size(); ++i) {
    // The raw flag drops the cast around a real4, so both forms are tried: the refusal must not
    // depend on the cast being written.
    for (bool bRaw : {false, true}) {
      // Numbers the twelve runs from 0 to 11; value 4 with the raw flag is run 9.
      SCOPED_TRACE(i * 2 + bRaw);
      CDualText out(kDualTextWide, 1252);
      CErrorStatus status;
      EXPECT_FALSE(m_pCnx->bFormatLiteral(&status, out, values[i], 0, 0, bRaw));
      EXPECT_TRUE(out.bIsEmpty());
      EXPECT_NE(ReportOf(status).find(u"1.17"), std::u16string::npos) << Narrow(ReportOf(status));
    }
  }
  // The largest finite values are still numbers.
  CTypedValue big;
  big.SetReal8(std::numeric_limits<double>::max());
  // Literal() marks a failure with "!", so its absence is the whole check; the digits are not
  // compared.
  EXPECT_EQ(Literal(big).find(u"!"), std::u16string::npos);
}

// For the time rows, type 11, nSize is one more than the number of digits wanted: 5 gives the four
// of HHMM, 7 the six of HHMMSS and 10 all nine with milliseconds. The rows of types 14 and 24 pass
// 0.
struct ExpressionCase {
  EDbmsKind eKind;
  int nColumnType;
  int nSize;
  const char16_t *pszExpected;
};

// The expressions turn a column into the digit form that the date and time values use. On SQL
// Server, 03:04:05 loses its colons and becomes 030405, and size 5 then keeps 0304. Where the
// format ends at the seconds, as for DBMS_KIND3 at size 8, a zero is appended. Size 3 leaves the
// column as it is and still counts as success.
TEST_F(CnxLiterals, DateExpressionsPerDialect) {
  static const ExpressionCase kCases[] = {
      {DBMS_SQLSERVER, 14, 0, u"REPLACE(CONVERT(varchar(10),c,20),'-','')"},
      {DBMS_SQLSERVER, 11, 5, u"SUBSTRING(REPLACE(CONVERT(varchar(8),c,108),':',''), 1, 4)"},
      {DBMS_SQLSERVER, 11, 6, u"SUBSTRING(REPLACE(CONVERT(varchar(8),c,108),':',''), 1, 5)"},
      {DBMS_SQLSERVER, 11, 7, u"REPLACE(CONVERT(varchar(8),c,108),':','')"},
      {DBMS_SQLSERVER, 11, 8, u"SUBSTRING(REPLACE(REPLACE(CONVERT(varchar(12),c,114),':',''),'.',''), 1, 7)"},
      {DBMS_SQLSERVER, 11, 10, u"REPLACE(REPLACE(CONVERT(varchar(12),c,114),':',''),'.','')"},
      // 17 digits: style 121 has the milliseconds, padded for datetime2(0..2).
      {DBMS_SQLSERVER, 24, 0,
       u"LEFT(REPLACE(REPLACE(REPLACE(REPLACE(CONVERT(varchar(23),c,121),'-',''),' ',''),':',''),'.','')+'000',17)"},
      {DBMS_SQLSERVER, 11, 3, u"c"},
      {DBMS_KIND3, 11, 6, u"SUBSTRING(FORMAT(c,'HHmmss'), 1, 5)"},
      {DBMS_KIND3, 11, 8, u"(FORMAT(c,'HHmmss') + '0')"},
      {DBMS_KIND4, 11, 5, u"STUFF(CONVERT(VARCHAR(5),c,108), 3, 1, NULL)"},
      {DBMS_MYSQL, 11, 10, u"SUBSTR(TIME_FORMAT(c,'%H%i%S%f'), 1, 9)"},
      {DBMS_MYSQL, 24, 0, u"SUBSTR(DATE_FORMAT(c,'%Y%m%d%H%i%S%f'), 1, 17)"},
      {DBMS_DB2, 14, 0, u"REPLACE(CHAR(DATE(c)), '-', '')"},
      {DBMS_DB2, 11, 6, u"SUBSTR(REPLACE(CHAR(TIME(c)), '.', ''), 1, 5)"},
      {DBMS_KIND11, 11, 9, u"SUBSTR(TO_CHAR(c,'%H%M%S%F2'), 1, 8)"},
      {DBMS_SQLITE, 24, 0, u"REPLACE(strftime('%Y%m%d%H%M%f',c),'.','')"},
      {DBMS_ORACLE, 24, 0, u"TO_CHAR( CAST(c AS TIMESTAMP),'YYYYMMDDHH24MISSFF3')"},
      {DBMS_ORACLE, 11, 5, u"TO_CHAR(c,'HH24MI')"},
  };
  for (const ExpressionCase &c : kCases) {
    Dialect(c.eKind, u"", u"");
    CDualText out(kDualTextWide, 1252);
    const bool b = m_pCnx->bFormatDateExpression(nullptr, out, u"c", c.nColumnType, c.nSize);
    EXPECT_EQ(std::u16string(out.pszGetWide()), std::u16string(c.pszExpected))
        << "dialect " << c.eKind << " type " << c.nColumnType << " size " << c.nSize;
    EXPECT_TRUE(b);
  }
  CDualText out(kDualTextWide, 1252);
  // Type 5 is an int column, so the result is false, yet the text holds the bare column and can
  // still be used in a select list.
  EXPECT_FALSE(m_pCnx->bFormatDateExpression(nullptr, out, u"c", 5, 4));
  EXPECT_EQ(std::u16string(out.pszGetWide()), u"c");
  Dialect(DBMS_NONE, u"", u"", 8);
  // The text still holds c from the call before, and the expected result has nothing in front of
  // it: the expression replaces the text and is not appended. The format ends at the seconds with
  // 14 digits, and '000' fills it up to 17.
  m_pCnx->bFormatDateExpression(nullptr, out, u"c", 24, 0);
  EXPECT_EQ(std::u16string(out.pszGetWide()), u"(TO_CHAR(c,'YYYYMMDDHH24MISS')+'000')");
}

// The digits are added to what the text holds, two for each byte, so 0F keeps its leading zero. A
// count of 0 succeeds and adds nothing, which leaves the length at 8.
TEST_F(CnxLiterals, HexBytesAndTheirLimit) {
  CDualText out(kDualTextWide, 1252);
  const uint8_t ab[] = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_TRUE(CCnx::bAppendHexBytes(nullptr, ab, 4, out));
  EXPECT_EQ(std::u16string(out.pszGetWide()), u"000FA0FF");
  EXPECT_TRUE(CCnx::bAppendHexBytes(nullptr, ab, 0, out));
  EXPECT_EQ(out.nGetLength(), 8);
  // A count whose doubled size would wrap 32 bits is refused, not cut.
  CErrorStatus status;
  // 2^31 bytes need 2^32 digits, which is 0 in 32 bits. The array has four bytes only, so the
  // refusal has to come before the first one is read.
  EXPECT_FALSE(CCnx::bAppendHexBytes(&status, ab, size_t(1) << 31, out));
  EXPECT_EQ(status.nGetErrorId(), 25193);
  EXPECT_EQ(out.nGetLength(), 8);
}

TEST_F(CnxLiterals, NarrowFormNeverTurnsAFullWidthApostropheIntoAQuote) {
  // The text literal doubles quotes in UTF-16; the code-page step afterwards
  // writes a character it lacks as "?" (no best fit to a bare quote).
  CTypedValue v;
  v.SetText(u"a\uFF07 OR 1=1");
  CDualText out(kDualTextWide, 1252);
  // U+FF07 is not an apostrophe, so the doubling passes it by. If the later step to the code page
  // made it one, the literal would end right after the a.
  ASSERT_TRUE(m_pCnx->bFormatLiteral(nullptr, out, v, 0, 0, false));
  EXPECT_EQ(std::string(out.pszGetNarrow()), "N'a? OR 1=1'");
}

}  // namespace
}  // namespace rurir::testing
