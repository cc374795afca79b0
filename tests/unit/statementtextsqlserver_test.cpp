// The SQL Server statement text: parameter markers and literals by host type,
// LIKE patterns bound, procedure-call texts, the procedure-call test, clones
// holding their own bindings, and the shared host-type classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "foundation/TString.h"
#include "sqlaccess/BoundColumn.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementParam.h"
#include "sqlserver/HostTypeClasses.h"
#include "sqlserver/StatementTextSQLServer.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "support/ValueEngineTest.h"
#include "values/ColumnValue.h"

namespace rurir::testing {
namespace {

// Copies the characters out, so the result stays valid after the string it came from changes or
// goes.
std::u16string Text(const CTString &s) { return std::u16string(s.pszGet()); }
// ASCII texts of the cases, for failure messages.
std::string Ascii(const char16_t *psz) {
  std::string s;
  // A null pointer gives an empty string, since the pointer is tested before it is read. Units
  // from 0x80 up become '?', so a failure message holds plain ASCII whatever the case text; a
  // surrogate pair gives two of them.
  for (; psz && *psz; ++psz) s.push_back(*psz < 0x80 ? static_cast<char>(*psz) : '?');
  return s;
}

// A value of the type holding the text (types without a setter of their own).
CTypedValue Typed(int nType, const char16_t *pszText) {
  // The type is set before the text, so the text is written into a value that already has its
  // type. Clearing the null flag comes last: a value still marked null would be expected to render
  // as NULL and the case would test nothing about its type.
  CTypedValue v;
  v.SetType(static_cast<uint16_t>(nType));
  v->SetTextZ(pszText);
  v.ClearFlags(abi::kValueNullFlag);
  return v;
}
CTypedValue TypedBytes(int nType, const void *p, int n) {
  // Same order as in Typed, with the length given by the caller, so the bytes need no terminator
  // and may contain zeros.
  CTypedValue v;
  v.SetType(static_cast<uint16_t>(nType));
  v->SetRaw(p, n);
  v.ClearFlags(abi::kValueNullFlag);
  return v;
}
CTypedValue Converted(const char16_t *pszText, int nType) {
  // Starts as a wide text and is converted in place to the wanted type. A result of 100 or more
  // fails the test but does not end it; the value is returned all the same, so a later mismatch in
  // the rendered text can follow from this one failure.
  CTypedValue v;
  v.SetText(pszText);
  EXPECT_LT(v.nConvertTo(nType), 100) << Ascii(pszText) << " to " << nType;
  return v;
}

// Gives each test a fresh statement text over a connection set up as SQL Server. A test appends
// text pieces and parameters in the order they are to appear, asks for the expansion, then
// inspects the bindings that the expansion left behind.
class SqlServerStatementText : public CValueEngineTest {
 protected:
  void SetUp() override {
    CValueEngineTest::SetUp();
    // The connection is built on the raw pointer of the descriptor, and the statement text on that
    // of the connection, so they are created in this order. All connection settings are in place
    // before the text is built; a test that changes one of them builds a new text afterwards.
    m_pDesc = std::make_unique<CTestCnxDesc>();
    m_pCnx.reset(new CTestCnx(u"cnx", m_pDesc->get()));
    m_pCnx->SetDbmsKind(DBMS_SQLSERVER);
    m_pCnx->SetServerMajor(12);
    m_pCnx->SetQuoteStrings(u"[", u"]");
    m_pCnx->SetHostCodePage(1252);
    m_pCnx->SetCodePageCnx(1252);
    m_pCnx->SetStorageCodePage(kDualTextWide);
    m_pText.reset(new CStatementTextSQLServer(m_pCnx.get()));
  }
  void TearDown() override {
    // Released in the reverse order of creation, the user before what it uses, and all of it
    // before the base class takes down its own set-up.
    m_pText.reset();
    m_pCnx.reset();
    m_pDesc.reset();
    CValueEngineTest::TearDown();
  }
  // Adds the value at the current end of the text: a parameter added between two AppendText calls
  // is rendered between their pieces. The check for null does not stop the test, so callers that
  // use the returned pointer assert on it themselves.
  CStatementParam *AddValue(const CTypedValue &v, int32_t nDirection = kParamInput, uint32_t nFlags = 0) {
    CErrorStatus status;
    CStatementParam *p = m_pText->pAddValueParam(v, -1, nFlags, nullptr, nDirection, &status);
    EXPECT_NE(p, nullptr) << Narrow(ReportOf(status));
    return p;
  }
  // The expanded text, or "!" and the error report.
  std::u16string Expanded() {
    CErrorStatus status;
    // A failure is turned into a text instead of a failed check, so a test that expects a refusal
    // can examine the report. In all other tests the leading "!" makes the comparison fail and
    // shows the report in the message.
    const char16_t *psz = m_pText->pszGetExpandedText(&status);
    if (!psz) return u"!" + ReportOf(status);
    // Returning a text while also reporting an error counts as a failure, though the text itself
    // may be right.
    EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
    return psz;
  }
  // The text of the value buffer a binding binds.
  static std::u16string BoundText(CBoundParam *pBinding) {
    CTypedValue v;
    if (!pBinding || !pBinding->pGetValueBuffer() || !pBinding->pGetValueBuffer()->bGetValue(v)) return u"<none>";
    return TextOfValue(v);
  }

  CTestDriverServices m_services;
  // Declared ahead of the connection that points to it. Members are destroyed in reverse order, so
  // the descriptor would still go last if TearDown had not already released them.
  std::unique_ptr<CTestCnxDesc> m_pDesc;
  RefPtr<CTestCnx> m_pCnx;
  RefPtr<CStatementText> m_pText;
};

// ---- Markers and literals ------------------------------------------------------------------

struct SValueCase {
  const char *pszName;
  // A function and not a stored value: the tables of cases are static, while each value is made
  // when its case runs, with the fixture set up, and is gone before the fixture is taken down.
  CTypedValue (*make)();
  int32_t nDirection;
  // Holds just what follows the "=" of the statement. A lone "?" also tells the test to expect one
  // binding; any other text means there must be none.
  const char16_t *pszRendered;
};

// Two things decide the form. A direction in which the server writes gives a marker first of all,
// even for an integer or a NULL. For pure input the value decides: texts and bytes are bound, NULL
// is written as the word, and the other types listed become literals. So the integer 5 is "5" as
// input and "?" as output, and a null text is NULL, with no binding.
TEST_F(SqlServerStatementText, TextsBinariesAndOutputsAreBoundMarkersEverythingElseALiteral) {
  static const SValueCase kCases[] = {
      {"wide text", [] { CTypedValue v; v.SetText(u"O'Neil"); return v; }, kParamInput, u"?"},
      {"wide text 110", [] { return Typed(kHostTextZ, u"x"); }, kParamInput, u"?"},
      // Wide types the ODBC map has no type for: still texts, never NULL.
      {"char 81", [] { return Typed(kHostChar, u"x"); }, kParamInput, u"?"},
      {"text 148", [] { return Typed(kHostText148, u"x' OR 1=1 --"); }, kParamInput, u"?"},
      {"text 149", [] { return Typed(kHostText149, u"y"); }, kParamInput, u"?"},
      {"narrow text", [] { CTypedValue v; v.SetTextZNarrow("it's"); return v; }, kParamInput, u"?"},
      {"binary", [] { CTypedValue v; v.SetBinaryBytes("\x01\xAB", 2); return v; }, kParamInput, u"?"},
      {"bytes 150", [] { return TypedBytes(kHostBytes8, "\x01\x02", 2); }, kParamInput, u"?"},
      {"bytes 151", [] { return TypedBytes(kHostBytes16, "\x03\x04", 2); }, kParamInput, u"?"},
      {"int4", [] { CTypedValue v; v.SetInt4(42); return v; }, kParamInput, u"42"},
      // 14 has no ODBC type in the map: an integer literal, not NULL.
      {"uint4 14", [] { uint32_t n = 4000000000u; CTypedValue v; v.SetType(kHostUInt4Alt); v->SetValue(&n);
                        v.ClearFlags(abi::kValueNullFlag); return v; }, kParamInput, u"4000000000"},
      {"negative int8", [] { CTypedValue v; v.SetInt8(-5); return v; }, kParamInput, u"-5"},
      {"real8", [] { CTypedValue v; v.SetReal8(-2.25); return v; }, kParamInput, u"-2.25"},
      {"boolean", [] { CTypedValue v; v.SetBoolean(1); return v; }, kParamInput, u"1"},
      {"date-time", [] { return Converted(u"20240102030405123", kHostDateTime); }, kParamInput,
       u"{ts '2024-01-02 03:04:05.123'}"},
      {"date", [] { CTypedValue v; v.SetDate(u"20240229"); return v; }, kParamInput, u"{d '2024-02-29'}"},
      {"guid", [] { return Converted(u"00112233-4455-6677-8899-AABBCCDDEEFF", kHostGuid); }, kParamInput,
       u"'00112233-4455-6677-8899-AABBCCDDEEFF'"},
      {"null text", [] { CTypedValue v; v.SetText(u"x"); v.SetNull(); return v; }, kParamInput, u"NULL"},
      {"null int", [] { CTypedValue v; v.SetInt4(5); v.SetNull(); return v; }, kParamInput, u"NULL"},
      // Written by the server: a marker whatever the type, NULL included.
      {"output int", [] { CTypedValue v; v.SetInt4(5); return v; }, kParamOutput, u"?"},
      {"input-output date", [] { CTypedValue v; v.SetDate(u"20240229"); return v; }, kParamInputOutput, u"?"},
      {"output null", [] { CTypedValue v; v.SetInt4(0); v.SetNull(); return v; }, kParamOutput, u"?"},
  };
  for (const SValueCase &c : kCases) {
    SCOPED_TRACE(c.pszName);
    // Drops the text, parameters and bindings of the case before, so the expected statement and
    // the binding count belong to this case alone.
    m_pText->nReset(false);
    m_pText->AppendText(u"SELECT a FROM t WHERE a = ");
    CStatementParam *pParam = AddValue(c.make(), c.nDirection);
    ASSERT_NE(pParam, nullptr);
    EXPECT_EQ(Expanded(), std::u16string(u"SELECT a FROM t WHERE a = ") + c.pszRendered);
    const bool bMarker = std::u16string(c.pszRendered) == u"?";
    ASSERT_EQ(m_pText->nGetBindingCount(), bMarker ? 1 : 0);
    if (bMarker) {
      CBoundParam *pBinding = m_pText->pGetBinding(0);
      // Numbers start at 1 while the index starts at 0. The binding uses the parameter's own value
      // buffer, not a copy; LIKE patterns differ in this, as their test below shows.
      EXPECT_EQ(pBinding->nGetNumber(), 1);
      EXPECT_EQ(pBinding->pGetParam(), pParam);
      EXPECT_EQ(pBinding->pGetValueBuffer(), pParam->pGetValueBuffer());
    }
  }
}

TEST_F(SqlServerStatementText, MarkersAreNumberedInTextOrderAndLiteralsTakeNone) {
  CTypedValue text;
  text.SetText(u"x");
  CTypedValue number;
  number.SetInt4(7);
  m_pText->AppendText(u"UPDATE t SET a = ");
  CStatementParam *pFirst = AddValue(text);
  m_pText->AppendText(u", b = ");
  AddValue(number);
  m_pText->AppendText(u" WHERE c = ");
  CStatementParam *pThird = AddValue(text);
  // The expansion's blank goes before a piece that does not begin with one.
  EXPECT_EQ(Expanded(), u"UPDATE t SET a = ? , b = 7 WHERE c = ?");
  // Three parameters but two markers: the integer 7 went into the text as a literal. The third
  // parameter is therefore the binding at index 1 with number 2. Taking a parameter's index for
  // its marker number would bind the wrong value as soon as a literal stands in between.
  ASSERT_EQ(m_pText->nGetBindingCount(), 2);
  EXPECT_EQ(m_pText->pGetBinding(0)->pGetParam(), pFirst);
  EXPECT_EQ(m_pText->pGetBinding(1)->pGetParam(), pThird);
  EXPECT_EQ(m_pText->pGetBinding(1)->nGetNumber(), 2);
}

TEST_F(SqlServerStatementText, ValuesWithNoSqlFormAreRefusedNotWrittenAsNull) {
  for (int nType : {int(kHostInterface108)}) {
    SCOPED_TRACE(nType);
    m_pText->nReset(false);
    m_pText->AppendText(u"SELECT a FROM t WHERE a = ");
    CTypedValue v;
    v.SetType(static_cast<uint16_t>(nType));
    // The flag must be off here. A null value has a valid form, the word NULL, so the refusal
    // would not be reached and the type would go untested.
    v.ClearFlags(abi::kValueNullFlag);
    ASSERT_NE(AddValue(v), nullptr);
    const std::u16string sResult = Expanded();
    EXPECT_EQ(sResult.substr(0, 1), u"!");
    EXPECT_NE(sResult.find(u"10.30"), std::u16string::npos) << Narrow(sResult);
    // A refused value must leave nothing half done: no binding, and no working text that ends
    // after the "=" and could be taken for a finished statement.
    EXPECT_EQ(m_pText->nGetBindingCount(), 0);
    EXPECT_TRUE(m_pText->GetWorkingText().bIsEmpty());
  }
}

TEST_F(SqlServerStatementText, ANegativeLiteralAfterAMinusIsNeverAComment) {
  CTypedValue v;
  v.SetInt4(-5);
  // Joined directly, the pieces would read "1--5", and "--" starts a comment that runs to the end
  // of the line. The line break matters: "AND c = 2" would survive and the statement would still
  // parse, only with a different condition. The blank put between them gives "1- -5".
  m_pText->AppendText(u"SELECT a FROM t WHERE b = 1-");
  AddValue(v);
  m_pText->AppendText(u"\nAND c = 2");
  EXPECT_EQ(Expanded(), u"SELECT a FROM t WHERE b = 1- -5\nAND c = 2");
}

TEST_F(SqlServerStatementText, NamedParametersTakeTheTypeAndDirectionTheHostDeclared) {
  struct SCase {
    const char *pszName;
    // The value is the integer 5 and is added as input in each case; the declaration alone varies.
    // Declared as text it is bound, although an undeclared integer would be a literal, and
    // declared as output only it gets a marker in spite of the input direction.
    int32_t nDeclaredType;
    bool bOutputOnly;
    const char16_t *pszRendered;
    int nBindings;
  };
  const SCase aCases[] = {
      {"declared as the value is", kHostInt4, false, u"5", 0},
      {"declared as text", kHostText, false, u"?", 1},
      {"declared output only", kHostInt4, true, u"?", 1},
  };
  for (const SCase &c : aCases) {
    SCOPED_TRACE(c.pszName);
    CTestQuery query(u"SELECT a FROM t WHERE a = @x");
    query.DeclareParam(u"x", c.nDeclaredType, c.bOutputOnly);
    RefPtr<CQueryDesc> desc(CQueryDesc::pCreate(query.get(), nullptr, false));
    ASSERT_TRUE(desc);
    // A new text for each case, since the one before already holds a parameter named x.
    m_pText.reset(new CStatementTextSQLServer(m_pCnx.get()));
    CTypedValue v;
    v.SetInt4(5);
    RefPtr<CColumnValue> buffer = MakeColumnValue(v);
    CErrorStatus status;
    // The parameter goes in before the raw text is set, so that there is one by the name x when
    // "@x" is met in it. The name is given without the "@".
    ASSERT_TRUE(m_pText->bAddParam(buffer.get(), -1, kParamNamed, nullptr, u"x", kParamInput, 0, &status));
    ASSERT_TRUE(m_pText->bSetRawText(desc.get(), nullptr, kRawModeOption, nullptr, &status))
        << Narrow(ReportOf(status));
    EXPECT_EQ(Expanded(), std::u16string(u"SELECT a FROM t WHERE a = ") + c.pszRendered);
    EXPECT_EQ(m_pText->nGetBindingCount(), c.nBindings);
  }
}

// ---- Date-times by the column's SQL type name ----------------------------------------------------

TEST_F(SqlServerStatementText, DateTimesForDatetime2ColumnsGoWithoutTheOdbcEscape) {
  struct SCase {
    // The name alone selects the form. Case and a precision in brackets make no difference:
    // "datetime2(7)" and "DATETIME2" both give the plain quoted literal, while "datetime" keeps
    // the {ts ...} escape.
    const char16_t *pszSqlTypeName;
    int32_t nSourceType;
    const char16_t *pszRendered;
  };
  const SCase aCases[] = {
      {u"datetime2(7)", kColDateTime, u"'2024-01-02 03:04:05.123'"},
      {u"DATETIME2", kColDateTime, u"'2024-01-02 03:04:05.123'"},
      {u"datetime", kColDateTime, u"{ts '2024-01-02 03:04:05.123'}"},
      {u"smalldatetime", kColDateTime, u"{ts '2024-01-02 03:04:05.123'}"},
      // A date-time column read from an 8-bit text column: still a date-time.
      {u"varchar", kColText, u"{ts '2024-01-02 03:04:05.123'}"},
  };
  for (const SCase &c : aCases) {
    SCOPED_TRACE(Ascii(c.pszSqlTypeName));
    // The column itself is a date-time in each case; what varies is the source column behind it,
    // which carries the SQL type name. In the last case the source is a text column, and the value
    // must still be written as a date-time.
    RefPtr<CDeclaredColumn> column(new CDeclaredColumn({u"d", kColDateTime, 8}));
    RefPtr<CDeclaredColumn> source(new CDeclaredColumn({u"d", c.nSourceType, 8}));
    source->SetSqlTypeName(c.pszSqlTypeName);
    ItemPtr item(m_services.pNewItemValue(0, column.get()));
    ASSERT_TRUE(item);
    // This is the way the type name reaches the expansion: the parameter is added with the item,
    // and the item leads to its source column. The value passed beside it is a plain date-time and
    // knows nothing of the column.
    item->SetSourceColumn(source.get());
    RefPtr<CColumnValue> buffer = MakeColumnValue(Converted(u"20240102030405123", kHostDateTime));
    m_pText->nReset(false);
    m_pText->AppendText(u"SELECT a FROM t WHERE d = ");
    CErrorStatus status;
    ASSERT_TRUE(m_pText->bAddParam(buffer.get(), -1, 0, item.get(), nullptr, kParamInput, 0, &status))
        << Narrow(ReportOf(status));
    EXPECT_EQ(Expanded(), std::u16string(u"SELECT a FROM t WHERE d = ") + c.pszRendered);
    EXPECT_EQ(m_pText->nGetBindingCount(), 0);
  }
}

// ---- LIKE patterns ------------------------------------------------------------------------------

TEST_F(SqlServerStatementText, TextPatternsAreBoundAsCopiesWithTheirEscapeClause) {
  struct SCase {
    const char *pszName;
    CTypedValue (*make)();
    // Zero leaves the choice of the escape character to the text, which then uses the backslash.
    // The ESCAPE clause appears where the pattern really contains the escape character: "ab%" has
    // none and is bound without the clause.
    char16_t chEscape;
    const char16_t *pszRendered;
    // The pattern after its escapes are put in order. In [a-c]\%x\y the backslash before "%" stays
    // as it is, while the one before "y" escapes nothing and is doubled, which gives [a-c]\%x\\y.
    // The 8-bit case comes out as wide text, its byte E9 read in code page 1252.
    const char16_t *pszBound;
  };
  static const SCase kCases[] = {
      // A lone escape is doubled, an escaped wildcard kept; the class
      // semantics of "[" stay.
      {"wide", [] { CTypedValue v; v.SetText(u"[a-c]\\%x\\y"); return v; }, 0, u"? ESCAPE '\\'",
       u"[a-c]\\%x\\\\y"},
      {"wide 110", [] { return Typed(kHostTextZ, u"ab%"); }, 0, u"?", u"ab%"},
      {"wide, other escape", [] { CTypedValue v; v.SetText(u"a!%"); return v; }, u'!', u"? ESCAPE '!'", u"a!%"},
      {"narrow", [] { CTypedValue v; v.SetTextZNarrow("caf\xE9\\_"); return v; }, 0, u"? ESCAPE '\\'",
       u"caf\u00E9\\_"},
  };
  for (const SCase &c : kCases) {
    SCOPED_TRACE(c.pszName);
    m_pText->nReset(false);
    m_pText->AppendText(u"SELECT a FROM t WHERE a LIKE ");
    CStatementParam *pParam = AddValue(c.make(), kParamInput, kParamLikePattern);
    ASSERT_NE(pParam, nullptr);
    // Set before the first expansion, since both the bound copy and the clause depend on it.
    pParam->SetEscape(c.chEscape);
    CTypedValue before;
    // Taken before any expansion, to show afterwards that the parameter still has the pattern as
    // it was given.
    ASSERT_TRUE(pParam->pGetValueBuffer()->bGetValue(before));
    const std::u16string sExpected = std::u16string(u"SELECT a FROM t WHERE a LIKE ") + c.pszRendered;
    // An expansion repeated binds the same pattern: the parameter's own value
    // is never rewritten.
    for (int nRound = 0; nRound < 2; ++nRound) {
      SCOPED_TRACE(nRound);
      // Throws away the expansion of the previous round, so the second round really builds the
      // pattern again and does not just return the text it already has.
      m_pText->Invalidate();
      EXPECT_EQ(Expanded(), sExpected);
      ASSERT_EQ(m_pText->nGetBindingCount(), 1);
      CBoundParam *pBinding = m_pText->pGetBinding(0);
      EXPECT_EQ(pBinding->pGetParam(), pParam);
      // The reverse of the plain value case: the adjusted pattern lives in a buffer of the
      // binding's own. Written back into the parameter, it would be the input of the next
      // expansion.
      EXPECT_NE(pBinding->pGetValueBuffer(), pParam->pGetValueBuffer());
      EXPECT_EQ(BoundText(pBinding), c.pszBound);
      CTypedValue after;
      ASSERT_TRUE(pParam->pGetValueBuffer()->bGetValue(after));
      EXPECT_EQ(TextOfValue(after), TextOfValue(before));
    }
  }
}

TEST_F(SqlServerStatementText, PatternsOfOtherTypesAreTheBasesLiterals) {
  // The LIKE operand's value goes to text first: an integer is bound as its
  // text.
  CTypedValue number;
  number.SetInt4(12);
  m_pText->AppendText(u"SELECT a FROM t WHERE a LIKE ");
  // This parameter serves both halves of the test. First it is expanded in the usual way; then it
  // is passed to bAppendPattern together with a value made by the case.
  CStatementParam *pParam = AddValue(number, kParamInput, kParamLikePattern);
  ASSERT_NE(pParam, nullptr);
  EXPECT_EQ(Expanded(), u"SELECT a FROM t WHERE a LIKE ?");
  ASSERT_EQ(m_pText->nGetBindingCount(), 1);
  EXPECT_EQ(BoundText(m_pText->pGetBinding(0)), u"12");
  // A pattern of any other type than the UTF-16 and 8-bit texts is the
  // base's literal, with no binding.
  struct SCase {
    const char *pszName;
    CTypedValue (*make)();
    const char16_t *pszLiteral;
  };
  static const SCase kCases[] = {
      {"integer", [] { CTypedValue v; v.SetInt4(12); return v; }, u"12"},
      {"fixed char 17", [] { CTypedValue v; v.SetType(kHostCharNarrow); v->SetTextNarrow("a", 1);
                             v.ClearFlags(abi::kValueNullFlag); return v; }, u"'a'"},
  };
  for (const SCase &c : kCases) {
    SCOPED_TRACE(c.pszName);
    // Empties the working text and the bindings, so what is compared below is the literal alone,
    // with no part of the statement or of the case before.
    m_pText->Invalidate();
    CErrorStatus status;
    int nPosition = -1;
    // Called directly because the usual expansion turns the value into text first, as seen above
    // with 12, and so would not reach the literal form. The same integer is "?" there and "12"
    // here.
    ASSERT_TRUE(m_pText->bAppendPattern(*pParam, c.make(), 0, 0, nPosition, &status)) << Narrow(ReportOf(status));
    EXPECT_EQ(std::u16string(m_pText->GetWorkingText().pszGetWide()), c.pszLiteral);
    EXPECT_EQ(m_pText->nGetBindingCount(), 0);
  }
}

// ---- Named-parameter marker ends -----------------------------------------------------------------

TEST_F(SqlServerStatementText, NamedParametersArePrefixedWithAnAtAndHaveNoSuffix) {
  // Filled with other characters beforehand, so an equal result proves that the terminator was
  // written too. The suffix call then has to cut the "@" left by the prefix call down to an empty
  // string.
  char16_t buffer[8] = {u'x', u'x', u'x', 0};
  m_pText->GetParamPrefix(buffer, 8);
  EXPECT_EQ(std::u16string(buffer), u"@");
  m_pText->GetParamSuffix(buffer, 8);
  EXPECT_EQ(std::u16string(buffer), u"");
  // Room for the terminator and nothing else: the "@" is dropped, and writing both would go past
  // the end of the array.
  char16_t one[1] = {u'x'};
  m_pText->GetParamPrefix(one, 1);
  EXPECT_EQ(one[0], 0) << "cut to the buffer, terminator included";
}

// ---- Clones -----------------------------------------------------------------------------------

TEST_F(SqlServerStatementText, AClonedExpandedTextHoldsBindingsOfItsOwnParameters) {
  CTypedValue text;
  text.SetText(u"abc");
  CTypedValue pattern;
  pattern.SetText(u"a\\b%");
  m_pText->AppendText(u"SELECT a FROM t WHERE a = ");
  AddValue(text);
  m_pText->AppendText(u" AND b LIKE ");
  AddValue(pattern, kParamInput, kParamLikePattern);
  // Expanded before the copy is made, so that the source has bindings to be copied. One is a plain
  // value and one a pattern with its own buffer, the two kinds of buffer a binding can have.
  const std::u16string sExpanded = Expanded();
  ASSERT_EQ(m_pText->nGetBindingCount(), 2);
  CHashMap map(17);
  RefPtr<CStatementText> clone(m_pText->pClone(&map));
  ASSERT_TRUE(clone);
  // The pointer is of the base class, so only the cast shows that the copy kept the SQL Server
  // behaviour.
  EXPECT_NE(dynamic_cast<CStatementTextSQLServer *>(clone.get()), nullptr);
  // Read from the working text without asking for an expansion, which shows that the expanded
  // state itself was copied and not built anew.
  EXPECT_EQ(std::u16string(clone->GetWorkingText().pszGetWide()), sExpanded);
  ASSERT_EQ(clone->nGetBindingCount(), 2);
  ASSERT_EQ(clone->nGetParamCount(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    CBoundParam *pOwn = clone->pGetBinding(i);
    CBoundParam *pSource = m_pText->pGetBinding(i);
    EXPECT_NE(pOwn, pSource);
    EXPECT_EQ(pOwn->nGetNumber(), i + 1);
    // Binding i can be compared with parameter i because both parameters are bound here; a literal
    // among them would shift the two sequences. A binding that still pointed at the source's
    // parameter would break when the source is released or changed.
    EXPECT_EQ(pOwn->pGetParam(), clone->pGetParam(i)) << "the clone's own parameter";
    EXPECT_NE(pOwn->pGetParam(), m_pText->pGetParam(i));
    EXPECT_NE(pOwn->pGetValueBuffer(), pSource->pGetValueBuffer());
    EXPECT_EQ(BoundText(pOwn), BoundText(pSource));
  }
  // The copy is the clone's alone: the source's expansion goes on unchanged.
  clone->Invalidate();
  EXPECT_EQ(Expanded(), sExpanded);
}

// ---- Failures on the way ----------------------------------------------------------------------

// Every run starts from an unexpanded text and leaves one: the bound copies
// of a successful run are given back before the sweep counts.
template <class Faults>
void SweepExpansion(CStatementText &text, const std::u16string &sExpected) {
  // An expansion that is already there would be returned without any allocation, and no fault
  // could hit it.
  text.Invalidate();
  nSweepFaults<Faults>([&](TFaultRun<Faults> &run) {
    CErrorStatus status;
    // Only the expansion runs with faults armed. The checks below build strings of their own and
    // must not be struck by a fault meant for the code under test.
    const char16_t *psz = run.Armed([&] { return text.pszGetExpandedText(&status); });
    const bool bDone = psz != nullptr;
    if (!bDone) {
      EXPECT_FALSE(status.bIsEmpty()) << "a failure reported as success";
      // After a failure the text is as if never expanded: neither the pieces appended before the
      // fault nor the bindings made so far remain.
      EXPECT_TRUE(text.GetWorkingText().bIsEmpty());
      EXPECT_EQ(text.nGetBindingCount(), 0);
    } else {
      EXPECT_EQ(std::u16string(psz), sExpected);
      // Fits the one statement used by the caller, where the text and the pattern are bound and
      // the integer is a literal. A statement with another number of markers needs this count
      // changed.
      EXPECT_EQ(text.nGetBindingCount(), 2);
    }
    text.Invalidate();
    return bDone;
  });
}

TEST_F(SqlServerStatementText, AnExpansionThatRunsOutOfMemoryKeepsNoPartOfItsTextOrBindings) {
  CTypedValue text;
  text.SetText(u"abc");
  CTypedValue number;
  number.SetInt4(-3);
  CTypedValue pattern;
  pattern.SetText(u"a\\b%");
  m_pText->AppendText(u"SELECT a FROM t WHERE a = ");
  AddValue(text);
  m_pText->AppendText(u" AND b = -");
  AddValue(number);
  m_pText->AppendText(u" AND c LIKE ");
  AddValue(pattern, kParamInput, kParamLikePattern);
  // Three paths in one statement: a bound text, a negative literal that needs the blank after the
  // minus, and a pattern with its copy and ESCAPE clause. A fault can so fall in the middle of
  // each of them.
  const std::u16string sExpected = u"SELECT a FROM t WHERE a = ? AND b = - -3 AND c LIKE ? ESCAPE '\\'";
  // Checked once without faults, so a wrong expectation shows up here and not as a failure of each
  // run that completes. The test stops at this point if it does not match.
  ASSERT_EQ(Expanded(), sExpected);
  // The same expansion is swept twice, once for each kind of allocation it can fail on.
  SweepExpansion<ModuleAllocationFaults>(*m_pText, sExpected);
  SweepExpansion<HostBlockFaults>(*m_pText, sExpected);
}

// ---- Procedure calls -----------------------------------------------------------------------

struct SCallParam {
  const char16_t *pszName;
  int32_t nDirection;
  bool bText;  // a text value, else the integer 5
};
// One procedure call: the host's text, the parameters in order, the names the text mentions and
// the result. The initializer lists refer to arrays that live as long as the table initialised
// with them, so a case must not be copied out to outlive its table.
struct SCallCase {
  const char *pszName;
  const char16_t *pszHostText;
  std::initializer_list<SCallParam> params;
  std::initializer_list<const char16_t *> namedInText;
  const char16_t *pszExpanded;
  // Indexes from 0 into params, the return value included: with RETURN_VALUE, a and b, the entry 2
  // means b.
  std::initializer_list<int> unnamed;  // the parameters marked for their default
};

TEST_F(SqlServerStatementText, ProcedureCallsTakeTheFirstWordAsTheNameAndTheOdbcCallEscape) {
  const SCallCase aCases[] = {
      {"return value and two arguments", u"MyProc @a, @b",
       {{u"RETURN_VALUE", kParamOutput, false}, {u"a", kParamInput, true}, {u"b", kParamInput, false}},
       {u"a", u"b"}, u"{ ? = call MyProc( ? , 5 )}", {}},
      {"bracketed name with a blank", u"[My Proc] @x",
       {{u"RETURN_VALUE", kParamOutput, false}, {u"x", kParamInput, true}}, {u"x"},
       u"{ ? = call [My Proc]( ? )}", {}},
      {"owner and tab", u"[dbo].[My Proc]\t@x = 1",
       {{u"RETURN_VALUE", kParamOutput, false}, {u"x", kParamInput, false}}, {u"x"},
       u"{ ? = call [dbo].[My Proc]( 5 )}", {}},
      {"return value only", u"MyProc", {{u"RETURN_VALUE", kParamOutput, false}}, {},
       u"{ ? = call MyProc()}", {}},
      {"no parameters", u"MyProc", {}, {}, u"{ call MyProc()}", {}},
      // An input parameter 0 is the first argument, not a return value.
      {"no return value", u"MyProc @a", {{u"a", kParamInput, false}}, {u"a"}, u"{ call MyProc( 5 )}", {}},
      // Names the text does not give take the procedure's default: a bound
      // marker whatever the value. Names compare without case.
      {"default for b", u"MyProc @A",
       {{u"RETURN_VALUE", kParamOutput, false}, {u"a", kParamInput, false}, {u"b", kParamInput, false}},
       {u"A"}, u"{ ? = call MyProc( 5 , ? )}", {2}},
      {"output argument", u"MyProc @a, @r",
       {{u"RETURN_VALUE", kParamOutput, false}, {u"a", kParamInput, false}, {u"r", kParamOutput, false}},
       {u"@a", u"@r"}, u"{ ? = call MyProc( 5 , ? )}", {}},
  };
  for (const SCallCase &c : aCases) {
    SCOPED_TRACE(c.pszName);
    CTestQuery query(c.pszHostText);
    RefPtr<CQueryDesc> desc(CQueryDesc::pCreate(query.get(), nullptr, false));
    ASSERT_TRUE(desc);
    // Marks the description as a call, though this test asks for the call to be built by itself;
    // the way through the raw text is tested further down.
    desc->SetProcedureCall(true);
    m_pText->nReset(false);
    std::vector<CStatementParam *> params;
    for (const SCallParam &p : c.params) {
      CTypedValue v;
      if (p.bText) v.SetText(u"t");
      else v.SetInt4(5);
      RefPtr<CColumnValue> buffer = MakeColumnValue(v);
      CErrorStatus status;
      ASSERT_TRUE(m_pText->bAddParam(buffer.get(), -1, kParamNamed, nullptr, p.pszName, p.nDirection, 0, &status))
          << Narrow(ReportOf(status));
      // The parameter just added is the last one. The pointers are used only within this case,
      // before the next nReset.
      params.push_back(m_pText->pGetParam(m_pText->nGetParamCount() - 1));
    }
    CStatementTokenList tokens(10);
    // Stands in for the scan of the host's text: one token for each name found there. The cases
    // give names with and without the "@" and in another case than the parameter, and all of them
    // must match.
    for (const char16_t *pszName : c.namedInText)
      tokens.AppendAddRef(new CStatementToken(kTokenNamedParam, 0, 0, pszName));
    CErrorStatus status;
    // Only the first word of the host's text goes into the call; the arguments come from the
    // parameters. That is why "@x = 1" gives 5, the parameter's value, and not 1. An output
    // parameter at index 0 becomes the "? =" in front and is not repeated between the brackets.
    EXPECT_TRUE(m_pText->bBuildProcedureCall(desc.get(), tokens, &status));
    EXPECT_EQ(Expanded(), c.pszExpanded);
    // Checks each parameter, not just the ones left out. RETURN_VALUE is missing from the text as
    // well, yet it must not be marked for a default.
    for (size_t i = 0; i < params.size(); ++i) {
      const bool bUnnamed = std::find(c.unnamed.begin(), c.unnamed.end(), static_cast<int>(i)) != c.unnamed.end();
      EXPECT_EQ(params[i]->nGetUnnamedMark(), bUnnamed ? 1 : 0) << "parameter " << i;
    }
  }
}

TEST_F(SqlServerStatementText, ACallWithANonAsciiNameKeepsItsMarkersInEitherStorage) {
  for (int32_t nStorage : {int32_t(kDualTextWide), int32_t(65001)}) {
    SCOPED_TRACE(nStorage);
    // Set before the new text is built on the connection. In UTF-8, code page 65001, the two
    // accented letters take two bytes each and the last character of the name three, so a marker
    // position counted in the units of one storage would point elsewhere in the other.
    m_pCnx->SetStorageCodePage(nStorage);
    m_pText.reset(new CStatementTextSQLServer(m_pCnx.get()));
    CTestQuery query(u"[Gr\u00F6\u00DFe \u4E2D] @x");
    RefPtr<CQueryDesc> desc(CQueryDesc::pCreate(query.get(), nullptr, false));
    ASSERT_TRUE(desc);
    // The output comes first because only an output at index 0 is taken as the return value; the
    // other way round, x would hold that place.
    for (int32_t nDirection : {kParamOutput, kParamInput}) {
      CTypedValue v;
      v.SetInt4(5);
      RefPtr<CColumnValue> buffer = MakeColumnValue(v);
      CErrorStatus status;
      ASSERT_TRUE(m_pText->bAddParam(buffer.get(), -1, kParamNamed, nullptr,
                                     nDirection == kParamOutput ? u"RETURN_VALUE" : u"x", nDirection, 0, &status));
    }
    CStatementTokenList tokens(10);
    tokens.AppendAddRef(new CStatementToken(kTokenNamedParam, 12, 14, u"x"));
    CErrorStatus status;
    ASSERT_TRUE(m_pText->bBuildProcedureCall(desc.get(), tokens, &status));
    EXPECT_EQ(Expanded(), u"{ ? = call [Gr\u00F6\u00DFe \u4E2D]( 5 )}");
  }
}

TEST_F(SqlServerStatementText, ARebuiltCallMarksOnlyTheParametersItsTextLeavesOut) {
  CTestQuery query(u"MyProc @a, @b");
  RefPtr<CQueryDesc> desc(CQueryDesc::pCreate(query.get(), nullptr, false));
  ASSERT_TRUE(desc);
  // Without a return value, the input a stands at index 0 and is the first argument, so the call
  // has no "? =".
  for (const char16_t *pszName : {u"a", u"b"}) {
    CTypedValue v;
    v.SetInt4(5);
    RefPtr<CColumnValue> buffer = MakeColumnValue(v);
    CErrorStatus status;
    ASSERT_TRUE(m_pText->bAddParam(buffer.get(), -1, kParamNamed, nullptr, pszName, kParamInput, 0, &status));
  }
  CStatementTokenList onlyA(10);
  // The positions cover "@a" in the host's text, the end not included: "MyProc " takes 0 to 6, "@"
  // is at 7 and "a" at 8. Only this name is reported, as if b were not in the text.
  onlyA.AppendAddRef(new CStatementToken(kTokenNamedParam, 7, 9, u"a"));
  CErrorStatus status;
  ASSERT_TRUE(m_pText->bBuildProcedureCall(desc.get(), onlyA, &status));
  EXPECT_EQ(Expanded(), u"{ call MyProc( 5 , ? )}");
  EXPECT_EQ(m_pText->pGetParam(1)->nGetUnnamedMark(), 1);
  CStatementTokenList both(10);
  both.AppendAddRef(new CStatementToken(kTokenNamedParam, 7, 9, u"a"));
  both.AppendAddRef(new CStatementToken(kTokenNamedParam, 11, 13, u"b"));
  // Built again over the same parameters, now with both names. The mark set on b by the first
  // build has to be taken off, or b would still be a marker for its default and its value 5 would
  // not be sent.
  ASSERT_TRUE(m_pText->bBuildProcedureCall(desc.get(), both, &status));
  EXPECT_EQ(Expanded(), u"{ call MyProc( 5 , 5 )}");
  EXPECT_EQ(m_pText->pGetParam(1)->nGetUnnamedMark(), 0);
  EXPECT_EQ(m_pText->nGetBindingCount(), 0);
}

TEST_F(SqlServerStatementText, ARawTextBecomesACallOnlyWhenItsProcedureWasDescribed) {
  for (bool bDescribed : {true, false}) {
    SCOPED_TRACE(bDescribed);
    // b is declared by the host but left out of the text: the procedure's
    // default, not error 40.
    CTestQuery query(u"MyProc @a");
    query.DeclareParam(u"a", kHostInt4).DeclareParam(u"b", kHostInt4);
    RefPtr<CQueryDesc> desc(CQueryDesc::pCreate(query.get(), nullptr, false));
    ASSERT_TRUE(desc);
    desc->SetProcedureCall(bDescribed);
    m_pText.reset(new CStatementTextSQLServer(m_pCnx.get()));
    struct SParam {
      const char16_t *pszName;
      int32_t nDirection;
    };
    const SParam aParams[] = {{u"RETURN_VALUE", kParamOutput}, {u"a", kParamInput}, {u"b", kParamInput}};
    for (const SParam &p : aParams) {
      // The return value belongs to a described procedure, so the round without a description adds
      // only a and b.
      if (!bDescribed && p.nDirection == kParamOutput) continue;
      CTypedValue v;
      v.SetInt4(5);
      RefPtr<CColumnValue> buffer = MakeColumnValue(v);
      CErrorStatus status;
      ASSERT_TRUE(m_pText->bAddParam(buffer.get(), -1, kParamNamed, nullptr, p.pszName, p.nDirection, 0, &status));
    }
    CErrorStatus status;
    // This call chooses between the two readings of the same text. With the description marked as
    // a call it builds the ODBC form; otherwise it treats the text as a batch, in which each
    // declared parameter has to occur.
    const bool bSet = m_pText->bSetRawText(desc.get(), nullptr, kRawModeOption, nullptr, &status);
    if (!bDescribed) {
      // Not described: a batch of the host's own, whatever the procedure-call
      // test says of it, so the declared b missing from it is error 40.
      EXPECT_FALSE(bSet);
      EXPECT_EQ(status.nGetErrorId(), kErrorDeclaredParamMissing) << Narrow(ReportOf(status));
      continue;
    }
    ASSERT_TRUE(bSet) << Narrow(ReportOf(status));
    EXPECT_EQ(Expanded(), u"{ ? = call MyProc( 5 , ? )}");
    EXPECT_EQ(m_pText->pGetParam(2)->nGetUnnamedMark(), 1);
    // The return value and the default for b. The argument a is an integer literal and takes no
    // marker.
    EXPECT_EQ(m_pText->nGetBindingCount(), 2);
  }
}

// ---- The procedure-call test --------------------------------------------------------------

struct SProcedureCase {
  const char16_t *pszText;
  bool bCall;
  // Given for texts that are not calls as well: "EXEC MyProc" is refused but still reports "EXEC".
  // An unclosed bracket makes the word run to the end of the text.
  const char16_t *pszFirstWord;
};

TEST(ProcedureCallTest, AFirstWordThatNamesNoStatementFollowedByNothingOrAnAtIsACall) {
  // These tests run without the fixture, so the host services are bound here, before the first
  // string is made.
  BindTestHostServices();
  const SProcedureCase aCases[] = {
      {u"MyProc", true, u"MyProc"},
      {u"MyProc @a, @b", true, u"MyProc"},
      {u"dbo.MyProc @a", true, u"dbo.MyProc"},
      {u"MyProc\t@a", true, u"MyProc"},
      {u"MyProc\r\n  @a = 1", true, u"MyProc"},
      {u"  MyProc @a", true, u"MyProc"},
      {u"MyProc   ", true, u"MyProc"},
      // Bracketed and double-quoted names keep their blanks, and "]]" or ""
      // inside stand for the closing character.
      {u"[My Proc] @x", true, u"[My Proc]"},
      {u"[dbo].[My Proc]\t@x", true, u"[dbo].[My Proc]"},
      {u"[a]]b c] @x", true, u"[a]]b c]"},
      {u"\"My Proc\" @x", true, u"\"My Proc\""},
      {u"[My Proc]", true, u"[My Proc]"},
      // A reserved word in brackets is a name.
      {u"[select] @x", true, u"[select]"},
      // Not a call: something other than "@" follows the first word.
      {u"EXEC MyProc", false, u"EXEC"},
      {u"MyProc 1, 2", false, u"MyProc"},
      {u"[My Proc] 1", false, u"[My Proc]"},
      // An unclosed name.
      {u"[My Proc @x", false, u"[My Proc @x"},
      // No text at all.
      {u"", false, u""},
      {u" \t ", false, u""},
  };
  for (const auto &c : aCases) {
    // Filled beforehand, so a text with no word in it must actively empty the string. Left alone,
    // it would hand the caller the word of an earlier test.
    CTString sWord(u"stale");
    EXPECT_EQ(bIsProcedureCall(c.pszText, sWord), c.bCall) << Narrow(c.pszText);
    EXPECT_EQ(Text(sWord), c.pszFirstWord) << Narrow(c.pszText);
  }
  CTString sWord(u"stale");
  // Null is treated like an empty text: no call, and the word is emptied.
  EXPECT_FALSE(bIsProcedureCall(nullptr, sWord));
  EXPECT_EQ(Text(sWord), u"");
}

TEST(ProcedureCallTest, StatementWordsThatBeginABatchAreNeverCalls) {
  BindTestHostServices();
  // Each word followed by a variable, and alone: both forms would otherwise
  // pass as calls.
  const char16_t *apszWords[] = {
      u"select", u"INSERT", u"Update", u"delete", u"create", u"drop", u"execute", u"set", u"declare",
      u"exec", u"EXEC", u"if", u"while", u"print", u"return", u"raiserror", u"waitfor", u"with",
      u"merge", u"fetch", u"begin", u"commit", u"rollback", u"checkpoint", u"truncate", u"use",
      u"open", u"close", u"deallocate", u"goto", u"throw", u"alter", u"grant", u"revoke", u"dbcc",
  };
  for (const char16_t *psz : apszWords) {
    const std::u16string sWithVariable = std::u16string(psz) + u" @a";
    CTString sWord;
    EXPECT_FALSE(bIsProcedureCall(sWithVariable.c_str(), sWord)) << Narrow(psz);
    // The word comes back as it was written, capitals included, although the comparison with the
    // statement words ignores case.
    EXPECT_EQ(Text(sWord), psz);
    EXPECT_FALSE(bIsProcedureCall(psz, sWord));
  }
  // Words that only begin with a statement word are names.
  CTString sWord;
  // The whole word is compared, not its beginning: "selection" starts with "select" and "SetUp"
  // with "set", and both are procedure names. The last one has no argument, so it is the word
  // alone that decides.
  EXPECT_TRUE(bIsProcedureCall(u"selection @a", sWord));
  EXPECT_TRUE(bIsProcedureCall(u"exec_report @a", sWord));
  EXPECT_TRUE(bIsProcedureCall(u"SetUp", sWord));
}

}  // namespace
}  // namespace rurir::testing
