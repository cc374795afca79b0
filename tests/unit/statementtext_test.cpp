// The statement text: expansion of pieces and parameters into the working
// text (blanks, literals, row limits, LIKE operands), what a change or a
// failure leaves behind, appending and cloning whole texts, the dump, the
// select count, raw host text with named markers and its ORDER BY, and the
// named-marker scan with its name index.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/DualText.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "foundation/SharedString.h"
#include "foundation/XError.h"
#include "sqlaccess/NamedMarkers.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/StatementText.h"
#include "support/DialectCnxTest.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/ScriptedDriver.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// A driver's form that binds text values as "?" (as a marker-writing
// subclass does), so that bindings can be watched.
class CBindingText : public CStatementText {
 public:
  using CStatementText::CStatementText;
  // Only a value held as kHostText or kHostTextZ becomes a marker. Other types, and a parameter
  // without a value buffer (type 0), go to the base class, so an integer 5 is still written as a
  // literal and adds no binding. That is why the tests below can expect one binding in a text with
  // two parameters.
  bool bAppendValue(CStatementParam &param, int32_t nSourceType, int32_t nSqlType, CErrorStatus *pStatus) override {
    CColumnValue *pBuffer = param.pGetValueBuffer();
    const int nType = pBuffer ? pBuffer->GetHeldValue().nGetType() : 0;
    if (nType != kHostText && nType != kHostTextZ)
      return CStatementText::bAppendValue(param, nSourceType, nSqlType, pStatus);
    // The binding is recorded before its marker is written. If the recording fails, no "?" has
    // gone into the working text, so there is no marker without a parameter behind it.
    if (nAddParamBinding(&param) < 0) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    AppendSplicedWide(WorkingText(), u"?", 1);
    return true;
  }
  // A clone has to be a CBindingText as well, or expanding it again would no longer go through the
  // marker-writing bAppendValue. The copy starts without a connection and bCopyFrom fills it in. A
  // failed allocation or a failed copy gives null, and the half-filled copy is deleted here.
  CStatementText *pClone(void *pCloneMap) override {
    CBindingText *pCopy = new (std::nothrow) CBindingText();
    if (pCopy && !pCopy->bCopyFrom(*this, pCloneMap)) {
      delete pCopy;
      return nullptr;
    }
    return pCopy;
  }
};

// Fixture for the tests on statement texts. Each test gets a connection from the base class, and
// texts made by NewText are built on that connection, so a code page or dialect set on it
// beforehand applies to them.
class StatementTextTest : public TDialectCnxTest<> {
 protected:
  // The base SetUp has to run first, since m_pCnx is used right after it. UTF-16 storage is the
  // default for these tests; the marker test sets its own storage per round.
  void SetUp() override {
    TDialectCnxTest::SetUp();
    m_pCnx->SetStorageCodePage(kCodePageUtf16);
  }
  template <class T = CStatementText>
  RefPtr<T> NewText() {
    return RefPtr<T>(new T(m_pCnx.get()));
  }
  // The position -1 puts the parameter at the present end of the text, so the order of AppendText
  // and Add calls decides where each value lands. The ASSERT leaves this helper, not the calling
  // test, which goes on after a failure. The RefPtr passed in ends with the call, so the parameter
  // has to keep the value alive by itself.
  static void Add(CStatementText &text, RefPtr<CColumnValue> value, uint32_t nFlags = 0,
                  const char16_t *pszName = nullptr) {
    ASSERT_TRUE(text.bAddParam(value.get(), -1, nFlags, nullptr, pszName, kParamInput, 0, nullptr));
  }
  // Returns a copy, so a later change of the text cannot alter a result already taken. A failed
  // expansion is reported with its status and gives "<failed>", so the caller's comparison fails
  // too instead of reading a null pointer.
  static std::u16string Expanded(CStatementText &text) {
    CErrorStatus status;
    const char16_t *psz = text.pszGetExpandedText(&status);
    EXPECT_NE(psz, nullptr) << Narrow(ReportOf(status));
    return psz ? psz : u"<failed>";
  }
  // The stream is a temporary that closes at the end of its statement, so the content is on disk
  // before the path is returned. The counter belongs to the fixture and starts at 0 for each test;
  // a leftover file of the same name is overwritten. The caller removes the file.
  std::string TempFile(const char *pszContent) {
    std::string path = TestTempDir() + "/rurir_stmttext_" + std::to_string(m_nFiles++) + ".txt";
    std::ofstream(path, std::ios::binary) << pszContent;
    return path;
  }

  // Supplies the driver services while a test runs. The dump test turns its answers off so that
  // the dump falls back on the built-in labels.
  CTestDriverServices m_services;
  int m_nFiles = 0;
};

// ---- Expansion ----

TEST_F(StatementTextTest, PiecesAndLiteralsJoinWithOneBlankAndRowLimitsFollowTheDialect) {
  struct Piece {
    const char16_t *pszText;  // null: an integer parameter of value n
    int32_t n;
  };
  struct Case {
    const char *pszName;
    EDbmsKind eKind;
    std::vector<Piece> pieces;
    int64_t nRowLimit, nRowOffset;
    const char16_t *pszExpected;
  };
  // In the LIMIT case the clause and its value leave the end and " TOP 10 " goes in after SELECT,
  // before the blank already there, hence two blanks in front of "a". Taking "TOP 3" out on
  // dialect 6 likewise leaves the blanks of both sides. Dialect 5 writes the offset before the
  // limit: 20 rows from 40 give "LIMIT 40, 20". The value 5000000000 is above 4294967295 and would
  // come out as 705032704 if cut to 32 bits.
  const Case aCases[] = {
      {"no parameter", DBMS_SQLSERVER, {{u"SELECT a FROM t", 0}}, -1, -1, u"SELECT a FROM t"},
      {"blank added on both sides", DBMS_SQLSERVER,
       {{u"SELECT a FROM t WHERE x=", 0}, {nullptr, 5}, {u"AND y=1", 0}}, -1, -1,
       u"SELECT a FROM t WHERE x= 5 AND y=1"},
      {"blanks already there are not doubled", DBMS_SQLSERVER,
       {{u"SELECT a FROM t WHERE x = ", 0}, {nullptr, 5}, {u" AND y=1", 0}}, -1, -1,
       u"SELECT a FROM t WHERE x = 5 AND y=1"},
      {"two parameters side by side", DBMS_SQLSERVER, {{u"SELECT ", 0}, {nullptr, 1}, {nullptr, 2}}, -1, -1,
       u"SELECT 1 2"},
      {"a parameter first", DBMS_SQLSERVER, {{nullptr, 7}, {u"=a", 0}}, -1, -1, u"7 =a"},
      {"a negative number after a minus is no comment", DBMS_SQLSERVER, {{u"SELECT 3-", 0}, {nullptr, -5}}, -1, -1,
       u"SELECT 3- -5"},
      {"LIMIT becomes TOP on dialect 2", DBMS_SQLSERVER, {{u"SELECT a FROM t LIMIT ", 0}, {nullptr, 10}}, -1, -1,
       u"SELECT TOP 10  a FROM t"},
      {"dialect 2 renders neither the row limit nor the offset", DBMS_SQLSERVER, {{u"SELECT a FROM t", 0}}, 20, 40,
       u"SELECT a FROM t"},
      {"dialect 5 renders the row limit and offset", DBMS_MYSQL, {{u"SELECT a FROM t", 0}}, 20, 40,
       u"SELECT a FROM t LIMIT 40, 20"},
      {"dialect 6 takes TOP out", DBMS_KIND6, {{u"SELECT TOP 3 a FROM t WHERE b=", 0}, {nullptr, 1}}, -1, -1,
       u"SELECT  a FROM t WHERE b= 1 LIMIT 3"},
      {"a 64-bit row limit", DBMS_MYSQL, {{u"SELECT a FROM t", 0}}, 5000000000LL, -1,
       u"SELECT a FROM t LIMIT 5000000000"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    Dialect(c.eKind);
    RefPtr<CStatementText> text = NewText();
    for (const Piece &piece : c.pieces) {
      if (piece.pszText) text->AppendText(piece.pszText);
      else Add(*text, MakeIntValue(piece.n));
    }
    // A value of -1 means not set: with -1, -1 no clause is added, and with 5000000000, -1 the
    // limit stands without an offset.
    text->SetRowLimit(c.nRowLimit, c.nRowOffset);
    EXPECT_EQ(Expanded(*text), Str(c.pszExpected));
    // The cache is the same text, and so is a new expansion of it.
    EXPECT_EQ(Expanded(*text), Str(c.pszExpected));
    // Dropping the cache makes the next call start from the stored pieces. An expansion that had
    // moved LIMIT or taken TOP out of those pieces, rather than out of the working text, would
    // give a different result here.
    text->Invalidate();
    EXPECT_EQ(Expanded(*text), Str(c.pszExpected)) << "expanded again";
  }
}

// Two minuses in a row start a comment in SQL and would swallow the rest of the line. The blank
// goes in only where both sides meet with a minus: "a-" and "-1" give "a- -1", while "a-" and "1"
// give "a-1". An empty text before the value needs no blank.
TEST_F(StatementTextTest, SplicingAMinusNeverWritesTwoMinusesTogether) {
  struct Case {
    const char16_t *pszBefore, *pszValue, *pszExpected;
  };
  const Case aCases[] = {
      {u"a-", u"-1", u"a- -1"},
      {u"a-", u"1", u"a-1"},
      {u"a", u"-1", u"a-1"},
      {u"", u"-1", u"-1"},
  };
  for (const Case &c : aCases) {
    // Each case runs with wide storage and with single-byte storage in code page 1252, because the
    // look at the last and first character must work in both forms.
    for (int32_t nStorage : {kDualTextWide, 1252}) {
      CDualText working(nStorage, 1252);
      working.AppendWide(c.pszBefore, static_cast<int>(Str(c.pszBefore).size()));
      CDualText value(nStorage, 1252);
      value.AppendWide(c.pszValue, static_cast<int>(Str(c.pszValue).size()));
      AppendSpliced(working, value);
      EXPECT_EQ(Str(working.pszGetWide()), Str(c.pszExpected)) << nStorage;
    }
  }
}

// The first checks search for the quoted part alone, so they hold with or without an N before the
// quote; the last comparison pins down the N'...' form. The quote in "it's" is doubled, and the
// escape character set on the parameter becomes an ESCAPE clause behind the operand.
TEST_F(StatementTextTest, TextLiteralsAndALikeOperandAreRenderedAsLiterals) {
  RefPtr<CStatementText> text = NewText();
  text->AppendText(u"SELECT a FROM t WHERE n=");
  Add(*text, MakeTextValue(u"it's"));
  text->AppendText(u" AND m LIKE");
  Add(*text, MakeTextValue(u"50!%"), kParamLikePattern);
  // Parameters are numbered in the order they were added, so 1 is the LIKE operand and 0 is the
  // value of n.
  text->pGetParam(1)->SetEscape(u'!');
  const std::u16string s = Expanded(*text);
  EXPECT_NE(s.find(u"'it''s'"), std::u16string::npos) << Narrow(s);
  EXPECT_NE(s.find(u"'50!%' ESCAPE '!'"), std::u16string::npos) << Narrow(s);
  // The LIKE value itself is not rewritten: a second expansion is the same.
  text->Invalidate();
  EXPECT_EQ(Expanded(*text), s);
  // An ESCAPE clause written behind the operand is not doubled.
  RefPtr<CStatementText> own = NewText();
  own->AppendText(u"SELECT a FROM t WHERE m LIKE");
  Add(*own, MakeTextValue(u"50!%"), kParamLikePattern);
  own->pGetParam(0)->SetEscape(u'!');
  own->AppendText(u" ESCAPE '!'");
  EXPECT_EQ(Expanded(*own), u"SELECT a FROM t WHERE m LIKE N'50!%' ESCAPE '!'");
}

// In a LIKE pattern of this dialect "[" opens a character set, so a bracket meant literally is
// written "[[]". The value "a[1]" therefore becomes "a[[]1]", and with the wildcard added
// "a[[]1]%".
TEST_F(StatementTextTest, APrefixSearchEscapesItsBracketOnceOnDialect2) {
  RefPtr<CStatementText> text = NewText();
  CSharedString escaped;
  CErrorStatus status;
  ASSERT_TRUE(text->bEscapeForLike(escaped, u"a[1]", -1, &status));
  // The wildcard is appended after the escaping so that it is not itself treated as a character to
  // escape. A result of 0 means the append succeeded.
  ASSERT_EQ(escaped.nAppend(u"%", 1), 0);
  CTypedValue value;
  value.SetText(escaped.pszGet());
  text->AppendText(u"SELECT a FROM t WHERE n LIKE ");
  // kParamLikeEscaped tells the expansion that the brackets are already written as "[[]" and must
  // be left as they are. The host pattern further down lacks this flag and gets its bracket
  // escaped during the expansion.
  Add(*text, MakeColumnValue(value), kParamLikePattern | kParamLikeEscaped);
  const std::u16string s = Expanded(*text);
  EXPECT_NE(s.find(u"'a[[]1]%'"), std::u16string::npos) << Narrow(s);
  EXPECT_EQ(s.find(u"[[[]"), std::u16string::npos) << Narrow(s);
  // A host pattern written as a literal keeps its bracket written "[[]".
  RefPtr<CStatementText> host = NewText();
  host->AppendText(u"SELECT a FROM t WHERE n LIKE ");
  Add(*host, MakeTextValue(u"a[1]"), kParamLikePattern);
  EXPECT_NE(Expanded(*host).find(u"'a[[]1]'"), std::u16string::npos);
}

// The first parameter has already been bound when the second one fails, so the failure must take
// back work that had succeeded. Otherwise a caller could send a partial statement or bind a value
// to a marker that is gone.
TEST_F(StatementTextTest, AFailedExpansionLeavesNoTextAndNoBindingsBehind) {
  RefPtr<CBindingText> text = NewText<CBindingText>();
  text->AppendText(u"SELECT a FROM t WHERE n=");
  Add(*text, MakeTextValue(u"x"));
  text->AppendText(u" AND m=");
  // A file that cannot be read: its name must not be sent as the value.
  Add(*text, MakeTextValue(u"/nonexistent/rurir/none.txt"), kParamFileValue);
  // The second run shows that the first failure was not cached: the call fails again with a status
  // of its own instead of handing out an empty or partial text.
  for (int nRun = 0; nRun < 2; ++nRun) {
    CErrorStatus status;
    EXPECT_EQ(text->pszGetExpandedText(&status), nullptr) << "run " << nRun;
    EXPECT_FALSE(status.bIsEmpty());
    EXPECT_TRUE(text->GetWorkingText().bIsEmpty());
    EXPECT_EQ(text->nGetBindingCount(), 0);
  }
  // With the bad parameter cut away the text expands with one binding.
  text->TrimParams(-1, 1);
  EXPECT_EQ(Expanded(*text), u"SELECT a FROM t WHERE n= ? AND m=");
  EXPECT_EQ(text->nGetBindingCount(), 1);
}

TEST_F(StatementTextTest, AFileParameterSendsTheFileContents) {
  const std::string path = TempFile("from the file");
  // Each byte is widened to one UTF-16 unit, which is right only for an ASCII path. The same
  // string is searched for below to show that the name itself was not sent.
  const std::u16string path16(path.begin(), path.end());
  RefPtr<CStatementText> text = NewText();
  text->AppendText(u"INSERT INTO t (m) VALUES (");
  Add(*text, MakeTextValue(path16.c_str()), kParamFileValue | kParamFileAsText);
  text->AppendText(u")");
  const std::u16string s = Expanded(*text);
  EXPECT_NE(s.find(u"from the file"), std::u16string::npos) << Narrow(s);
  EXPECT_EQ(s.find(path16), std::u16string::npos);
  std::remove(path.c_str());
}

// Parameter positions count from the start of the text, so text put in front must shift them by
// its length. If it did not, 5 and the marker would land inside the new words. The text value is
// the one that binds, so the count goes from 0 to 1 with each expansion and back to 0 with each
// change.
TEST_F(StatementTextTest, EveryChangeDropsTheWorkingTextItsBindingsAndTheDump) {
  RefPtr<CBindingText> text = NewText<CBindingText>();
  text->AppendText(u"INSERT INTO t (a, b) VALUES (");
  Add(*text, MakeIntValue(5));
  text->AppendText(u",");
  Add(*text, MakeTextValue(u"v"));
  text->AppendText(u")");
  // Prepended on a text never expanded (the identity-insert wrap).
  text->PrependText(u"SET IDENTITY_INSERT t ON ");
  EXPECT_EQ(Expanded(*text), u"SET IDENTITY_INSERT t ON INSERT INTO t (a, b) VALUES ( 5 , ? )");
  EXPECT_EQ(text->nGetBindingCount(), 1);
  // Prepended on an expanded text: the parameters keep their places.
  text->PrependText(u"WITH c AS (SELECT 1 x) ");
  // Read before the next expansion, so the 0 comes from PrependText itself. A binding kept here
  // would be counted twice once the text is expanded again.
  EXPECT_EQ(text->nGetBindingCount(), 0);
  EXPECT_EQ(Expanded(*text),
            u"WITH c AS (SELECT 1 x) SET IDENTITY_INSERT t ON INSERT INTO t (a, b) VALUES ( 5 , ? )");
  EXPECT_EQ(text->nGetBindingCount(), 1);
  // The dump is copied, because the object returned by Dump is reused when the dump is built
  // again. After the append the two must differ, or the old dump would still be showing.
  const std::u16string sDump = Str(text->Dump().pszGetWide());
  text->AppendText(u" ;");
  EXPECT_TRUE(text->GetWorkingText().bIsEmpty());
  EXPECT_EQ(text->nGetBindingCount(), 0);
  EXPECT_NE(Str(text->Dump().pszGetWide()), sDump);
}

// The dump shows the stored text and lists the parameters below it, so "b=" is followed by the
// line end and 42 appears in its own line. The first dump is taken before the reset so that a
// cached one exists and would be noticed if it survived.
TEST_F(StatementTextTest, TheDumpShowsTheStatementOfNowAfterAResetAndARebuild) {
  m_services.SetAnswering(false);
  RefPtr<CStatementText> text = NewText();
  text->AppendText(u"SELECT 1");
  EXPECT_EQ(Str(text->Dump().pszGetWide()), Str(pszGetBuiltInDumpLabel(kLabelQueryText)) + u"SELECT 1\r\n" +
                                                 pszGetBuiltInDumpLabel(kLabelParameterCount) + u"=0\r\n");
  // Empties the text so that the same object can hold a new statement. The count in the next dump
  // is 2, for the parameters added after this call.
  text->nReset(false);
  text->AppendText(u"SELECT a FROM t WHERE b=");
  Add(*text, MakeIntValue(42));
  RefPtr<CColumnValue> cursor = MakeIntValue(0);
  // A cursor parameter holds no value worth printing. Its line carries neither a host type nor the
  // 0 stored in the buffer, but the fixed words "<cursor parameter>".
  Add(*text, cursor, kParamCursor, u"c");
  const std::u16string sExpected = Str(pszGetBuiltInDumpLabel(kLabelQueryText)) + u"SELECT a FROM t WHERE b=\r\n" +
                                   pszGetBuiltInDumpLabel(kLabelParameterCount) + u"=2\r\n" +
                                   pszGetBuiltInDumpLabel(kLabelParameter) + u" 0 :\t" +
                                   pszGetBuiltInDumpLabel(kLabelHostType) + u"8 = <42>\r\n" +
                                   pszGetBuiltInDumpLabel(kLabelParameter) + u" 1 :\t = <cursor parameter>\r\n";
  EXPECT_EQ(Str(text->Dump().pszGetWide()), sExpected);
}

// ---- Appending and copying ----

TEST_F(StatementTextTest, AppendingATextShiftsCopiesOfItsParametersAndRefusesBoundTexts) {
  RefPtr<CStatementText> other = NewText();
  other->AppendText(u" AND b=");
  Add(*other, MakeIntValue(2));
  CStatementParam *pOtherParam = other->pGetParam(0);
  for (bool bClone : {false, true}) {
    SCOPED_TRACE(bClone);
    RefPtr<CStatementText> text = NewText();
    text->AppendText(u"SELECT a FROM t WHERE a=");
    Add(*text, MakeIntValue(1));
    CErrorStatus status;
    ASSERT_TRUE(text->bAppendStatement(*other, bClone, &status));
    ASSERT_EQ(text->nGetParamCount(), 2);
    EXPECT_EQ(pOtherParam->nGetTextPosition(), 7) << "the other's parameter is not moved";
    EXPECT_NE(text->pGetParam(1), pOtherParam);
    // The text in front is 24 characters long and the other's parameter stands at 7, the length of
    // " AND b=", so the copy belongs at 31. Shifting the original instead would break the other
    // text, which is expanded below to show it still works.
    EXPECT_EQ(text->pGetParam(1)->nGetTextPosition(), 24 + 7);
    EXPECT_EQ(text->pGetParam(1)->pGetValueBuffer() == pOtherParam->pGetValueBuffer(), !bClone);
    EXPECT_EQ(Expanded(*text), u"SELECT a FROM t WHERE a= 1 AND b= 2");
    EXPECT_EQ(Expanded(*other), u" AND b= 2");
  }
  // A text appended to itself.
  RefPtr<CStatementText> self = NewText();
  // Source and target are the same object here, so the copying has to go by the length and the
  // parameters from before the append. The parameter at 2 gets a copy at 4, and the expansion puts
  // the blanks around both values.
  self->AppendText(u"x=");
  Add(*self, MakeIntValue(1));
  ASSERT_TRUE(self->bAppendStatement(*self, false, nullptr));
  EXPECT_EQ(Expanded(*self), u"x= 1 x= 1");
  RefPtr<CBindingText> bound = NewText<CBindingText>();
  bound->AppendText(u" AND c=");
  Add(*bound, MakeTextValue(u"x"));
  // Called for its effect alone: the expansion creates the binding that makes the append below
  // refuse this text.
  Expanded(*bound);
  ASSERT_EQ(bound->nGetBindingCount(), 1);
  RefPtr<CStatementText> text = NewText();
  text->AppendText(u"SELECT a FROM t WHERE a=1");
  CErrorStatus status;
  // The refusal has to come before anything is added, so that the target keeps its text and has no
  // parameters from a failed append.
  EXPECT_FALSE(text->bAppendStatement(*bound, false, &status));
  EXPECT_NE(ReportOf(status).find(u"=10.12"), std::u16string::npos) << Narrow(ReportOf(status));
  EXPECT_EQ(Str(text->pszGetText()), u"SELECT a FROM t WHERE a=1");
  EXPECT_EQ(text->nGetParamCount(), 0);
}

// A binding points to its parameter. In a clone it must point to the clone's parameter, or it
// would bind the original's value and dangle once the original is gone. The working text comes
// over with the bindings, so the clone need not be expanded again.
TEST_F(StatementTextTest, ACloneOfAnExpandedTextBindsItsOwnParameters) {
  RefPtr<CBindingText> text = NewText<CBindingText>();
  text->AppendText(u"SELECT a FROM t WHERE n=");
  Add(*text, MakeTextValue(u"x"));
  text->SetRowLimit(5, -1);
  const std::u16string sExpanded = Expanded(*text);
  CHashMap map(17);
  RefPtr<CStatementText> clone(text->pClone(&map));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(Str(clone->GetWorkingText().pszGetWide()), sExpanded);
  ASSERT_EQ(clone->nGetBindingCount(), 1);
  ASSERT_EQ(clone->nGetParamCount(), 1);
  EXPECT_NE(clone->pGetParam(0), text->pGetParam(0));
  EXPECT_EQ(clone->pGetBinding(0)->pGetParam(), clone->pGetParam(0));
  EXPECT_EQ(clone->nGetRowLimit(), 5);
  // The map records which clone belongs to which original, so other objects cloned with the same
  // map can find the copy of this text.
  EXPECT_EQ(pFindClone(&map, text.get()), clone.get());
  // Without a map the clone's binding still names its own parameter.
  RefPtr<CStatementText> clone2(text->pClone(nullptr));
  ASSERT_NE(clone2, nullptr);
  ASSERT_EQ(clone2->nGetBindingCount(), 1);
  EXPECT_EQ(clone2->pGetBinding(0)->pGetParam(), clone2->pGetParam(0));
}

// With nothing selected before it the count column takes no comma. Its entry gets a 4-byte integer
// buffer of its own, as no record item stands behind it.
TEST_F(StatementTextTest, TheCountColumnEndsTheSelectList) {
  RefPtr<CStatementText> text = NewText();
  text->AppendText(u"SELECT ");
  CErrorStatus status;
  ASSERT_TRUE(text->bSelectCount(&status)) << Narrow(ReportOf(status));
  ASSERT_EQ(text->nGetSelectCount(), 1);
  EXPECT_EQ(Str(text->pszGetText()), u"SELECT COUNT(*) AS KVNAVELTRI_NBENR");
  ASSERT_NE(text->pGetSelectEntry(0)->pGetValueBuffer(), nullptr);
  EXPECT_EQ(text->pGetSelectEntry(0)->pGetValueBuffer()->GetHeldValue().nGetType(), kHostInt4);
}

TEST_F(StatementTextTest, SelectItemsJoinWithCommasByTheItemModeAndTheCountComesLast) {
  RefPtr<CTableDesc> table =
      MakeLaidOutTable({{u"id", kColInt32, 4}, {u"name", kColText, 10}, {u"notes", kColTextMemo, 8}});
  AddCompositeKey(*table, u"k", {u"id", u"name"});
  CNoRecordOwner owner;
  RecordPtr record(new CRecord(&owner));
  ASSERT_TRUE(record->bBuild(table.get(), nullptr, nullptr, nullptr));
  struct Case {
    int32_t nItemMode;
    const char16_t *pszExpected;
    int nEntries;
  };
  // A composite key is never selected; a memo only where the mode takes memos.
  const Case aCases[] = {
      {3, u"SELECT id,name,notes,COUNT(*) AS KVNAVELTRI_NBENR", 4},
      {1, u"SELECT id,name,COUNT(*) AS KVNAVELTRI_NBENR", 3},
  };
  for (const Case &c : aCases) {
    RefPtr<CStatementText> text = NewText();
    text->SetItemMode(c.nItemMode);
    text->AppendText(u"SELECT ");
    CErrorStatus status;
    ASSERT_TRUE(text->bAddSelectItems(*record, false, &status)) << Narrow(ReportOf(status));
    ASSERT_TRUE(text->bSelectCount(&status));
    EXPECT_EQ(Str(text->pszGetText()), Str(c.pszExpected));
    ASSERT_EQ(text->nGetSelectCount(), c.nEntries);
    EXPECT_EQ(text->pGetSelectEntry(0)->pGetItem(), record->pFindItem(u"id"));
    // The entry uses the item's own buffer and not a copy, so a value read into the entry is at
    // once the value of the record's item.
    EXPECT_EQ(text->pGetSelectEntry(0)->pGetValueBuffer(), record->pFindItem(u"id")->pGetValueBuffer());
  }
}

// ---- Fault sweeps over an expansion ----

template <class Faults>
void SweepExpansion(CTestCnx &cnx) {
  // The text is built before the sweep starts, so faults hit the expansion and not the setup. Its
  // parts take different ways through the expansion: a bound text, a LIKE operand written as a
  // literal, a negative number, and a LIMIT that moves to TOP.
  RefPtr<CBindingText> text(new CBindingText(&cnx));
  text->AppendText(u"SELECT a FROM t WHERE n=");
  ASSERT_TRUE(text->bAddParam(MakeTextValue(u"x").get(), -1, 0, nullptr, nullptr, kParamInput, 0, nullptr));
  text->AppendText(u" AND m LIKE ");
  ASSERT_TRUE(
      text->bAddParam(MakeTextValue(u"ab%").get(), -1, kParamLikePattern, nullptr, nullptr, kParamInput, 0, nullptr));
  text->AppendText(u" AND k=");
  ASSERT_TRUE(text->bAddParam(MakeIntValue(-3).get(), -1, 0, nullptr, nullptr, kParamInput, 0, nullptr));
  text->AppendText(u" LIMIT 4");
  const std::u16string sExpected = u"SELECT TOP 4  a FROM t WHERE n= ? AND m LIKE N'ab%' AND k= -3";
  // Each run returns whether the expansion got through in spite of the armed fault. The count must
  // exceed 1: a single run would mean that the first attempt succeeded and no failure was
  // exercised.
  const long nRuns = nSweepFaults<Faults>([&](TFaultRun<Faults> &run) {
    // Without this a run after a success would get the cached text back without allocating
    // anything, and the fault would not be met.
    text->Invalidate();
    CErrorStatus status;
    // Just the expansion runs with faults armed. The checks below allocate strings themselves and
    // must not be hit.
    const char16_t *psz = run.Armed([&] { return text->pszGetExpandedText(&status); });
    if (psz == nullptr) {
      EXPECT_TRUE(text->GetWorkingText().bIsEmpty());
      EXPECT_EQ(text->nGetBindingCount(), 0);
      EXPECT_FALSE(status.bIsEmpty());
      return false;
    }
    // The runs use one and the same text, so this result after earlier failures also shows that
    // they left the stored pieces and parameters unharmed.
    EXPECT_EQ(Str(psz), sExpected);
    EXPECT_EQ(text->nGetBindingCount(), 1);
    return true;
  });
  EXPECT_GT(nRuns, 1) << "the sweep met no fault";
}

TEST_F(StatementTextTest, ExpansionUnderModuleAllocationFaultsKeepsTheTextsHeldBefore) {
  SweepExpansion<ModuleAllocationFaults>(*m_pCnx);
}

TEST_F(StatementTextTest, ExpansionUnderHostBlockFaultsKeepsTheTextsHeldBefore) {
  SweepExpansion<HostBlockFaults>(*m_pCnx);
}

// ---- Raw host text ----

class StatementTextRawTest : public StatementTextTest {
 protected:
  RefPtr<CQueryDesc> Describe(CTestQuery &query) {
    return RefPtr<CQueryDesc>(CQueryDesc::pCreate(query.get(), nullptr, false));
  }
  // Gives false without a status entry when no description could be made. The description is
  // released on return while the tests go on using the text, so the text has to hold whatever it
  // still needs from it.
  bool bRaw(CStatementText &text, CTestQuery &query, CErrorStatus &status, int32_t nOptions = kRawModeOption,
            const char16_t *pszExtra = nullptr) {
    RefPtr<CQueryDesc> desc = Describe(query);
    return desc && text.bSetRawText(desc.get(), nullptr, nOptions, pszExtra, &status);
  }
};

TEST_F(StatementTextRawTest, MarkersBecomeParametersOfTheDeclaredTypeAtTheirPlace) {
  // A non-ASCII character before the marker: host positions and statement
  // positions differ in 8-bit storage.
  for (int32_t nStorage : {kCodePageUtf16, kCodePageUtf8}) {
    // The two accented letters take one unit each in UTF-16 but two bytes each in UTF-8, so
    // positions behind them differ by 2 between the storages. A marker placed by the wrong count
    // would cut into the words around it.
    SCOPED_TRACE(nStorage);
    m_pCnx->SetHostCodePage(kCodePageUtf8);
    m_pCnx->SetCodePageCnx(kCodePageUtf8);
    m_pCnx->SetStorageCodePage(nStorage);
    CTestQuery query(u"SELECT a FROM t WHERE n='\u00e9t\u00e9' AND id={id} OR {id}=0");
    query.DeclareParam(u"id", kHostInt4);
    RefPtr<CStatementText> text = NewText();
    CErrorStatus status;
    ASSERT_TRUE(bRaw(*text, query, status)) << Narrow(ReportOf(status));
    ASSERT_EQ(text->nGetParamCount(), 2);
    // The name is declared once and used twice, which gives two parameters at two places with one
    // value buffer. Setting the value through the parameter found by name therefore fills both:
    // "id= 5 OR 5 =0".
    CStatementParam *pParam = text->pFindNamedParam(u"id");
    ASSERT_NE(pParam, nullptr);
    CTypedValue five;
    five.SetInt4(5);
    ASSERT_TRUE(pParam->pGetValueBuffer()->bSetValue(five, nullptr));
    // Both uses share the one value.
    EXPECT_EQ(text->pGetParam(1)->pGetValueBuffer(), pParam->pGetValueBuffer());
    EXPECT_EQ(Expanded(*text), u"SELECT a FROM t WHERE n='\u00e9t\u00e9' AND id= 5 OR 5 =0");
  }
}

TEST_F(StatementTextRawTest, MarkerErrorsNameTheirPlace) {
  struct Case {
    const char *pszName;
    const char16_t *pszText;
    const char16_t *pszDeclared;
    int32_t nOptions;
    int32_t nError;
    const char16_t *pszPlace;
  };
  // The second and third cases are opposites: a declared name that the text does not use, and a
  // used name that was not declared. Both count as errors, each with its own number and place in
  // the report.
  const Case aCases[] = {
      {"a marker without its suffix", u"SELECT a FROM t WHERE id={id", u"id", kRawModeOption, 38, u"=10.2"},
      {"a declared parameter absent from the text", u"SELECT a FROM t", u"id", kRawModeOption, 40, u"=10.3"},
      {"an unknown marker", u"SELECT a FROM t WHERE id={other}", nullptr, kRawModeOption, 12, u"=10.4"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    CTestQuery query(c.pszText);
    if (c.pszDeclared) query.DeclareParam(c.pszDeclared, kHostInt4);
    RefPtr<CStatementText> text = NewText();
    CErrorStatus status;
    EXPECT_FALSE(bRaw(*text, query, status, c.nOptions));
    EXPECT_EQ(status.nGetErrorId(), c.nError);
    EXPECT_NE(ReportOf(status).find(c.pszPlace), std::u16string::npos) << Narrow(ReportOf(status));
  }
  // Without the scan the markers stay as written and nothing is checked.
  CTestQuery query(u"SELECT a FROM t WHERE id={other}");
  query.DeclareParam(u"id", kHostInt4);
  RefPtr<CStatementText> text = NewText();
  CErrorStatus status;
  // This text would fail the scan twice over, since {other} is not declared and id is not used. It
  // passes because the option leaves out the scan, and the braces go to the server as written.
  ASSERT_TRUE(bRaw(*text, query, status, kRawModeOption | kRawSkipNamedScan));
  EXPECT_EQ(Expanded(*text), u"SELECT a FROM t WHERE id={other}");
}

TEST_F(StatementTextRawTest, TheHostsOrderByIsCutOnlyAtTheTopLevel) {
  struct Case {
    const char *pszName;
    const char16_t *pszText;
    const char16_t *pszKept;
    const char16_t *pszOrder;
  };
  // Both parts keep the host's spelling, including the line break between ORDER and BY; the blank
  // in front of the clause belongs to neither. Cutting at an ORDER BY inside parentheses would
  // break a sub-query or a window function, and in a string or comment it is not a clause at all.
  // Where nothing is cut the order text is empty.
  const Case aCases[] = {
      {"any case", u"SELECT a FROM t Order By a", u"SELECT a FROM t", u"Order By a"},
      {"blanks between the words", u"SELECT a FROM t ORDER\n  BY a DESC", u"SELECT a FROM t", u"ORDER\n  BY a DESC"},
      {"inside a string", u"SELECT a FROM t WHERE s='x ORDER BY y'", u"SELECT a FROM t WHERE s='x ORDER BY y'", u""},
      {"inside OVER", u"SELECT ROW_NUMBER() OVER (ORDER BY a) FROM t", u"SELECT ROW_NUMBER() OVER (ORDER BY a) FROM t",
       u""},
      {"the last of several", u"SELECT a FROM (SELECT TOP 5 a FROM t ORDER BY a) x ORDER BY a",
       u"SELECT a FROM (SELECT TOP 5 a FROM t ORDER BY a) x", u"ORDER BY a"},
      {"inside a comment", u"SELECT a FROM t -- ORDER BY a", u"SELECT a FROM t -- ORDER BY a", u""},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    CTestQuery query(c.pszText);
    RefPtr<CStatementText> text = NewText();
    CErrorStatus status;
    ASSERT_TRUE(bRaw(*text, query, status)) << Narrow(ReportOf(status));
    EXPECT_EQ(Str(text->pszGetText()), Str(c.pszKept));
    EXPECT_EQ(Str(text->pszGetHostOrderBy()), Str(c.pszOrder));
  }
  // With the extra argument the host's order stays in the text.
  CTestQuery query(u"SELECT a FROM t ORDER BY a");
  RefPtr<CStatementText> text = NewText();
  CErrorStatus status;
  ASSERT_TRUE(bRaw(*text, query, status, kRawModeOption, u"x"));
  EXPECT_EQ(Str(text->pszGetText()), u"SELECT a FROM t ORDER BY a");
}

TEST_F(StatementTextRawTest, ASingleAssignmentIsKind10) {
  struct Case {
    const char16_t *pszText;
    int32_t nKind;
  };
  // Case, blanks in front and any run of semicolons behind make no difference. A second
  // assignment, an expression as the value, or SET without a blank after it leaves the kind at
  // kStatementNone.
  const Case aCases[] = {
      {u"SET x = 5;", kStatementAssignment},
      {u"  set x=5 ;; ", kStatementAssignment},
      {u"SET x = 'a b'", kStatementAssignment},
      {u"SET x = 5, y = 6", kStatementNone},
      {u"SET x = 5 + 1", kStatementNone},
      {u"SETx = 5", kStatementNone},
      {u"SELECT 1", kStatementNone},
  };
  for (const Case &c : aCases) {
    CTestQuery query(c.pszText, 0);
    RefPtr<CStatementText> text = NewText();
    CErrorStatus status;
    ASSERT_TRUE(bRaw(*text, query, status)) << Narrow(c.pszText);
    EXPECT_EQ(text->nGetStatementKind(), c.nKind) << Narrow(c.pszText);
  }
}

TEST_F(StatementTextRawTest, ATranslatedClauseWithoutItsRendererFailsWithAnError) {
  // Sub-queries are the one node the translation has no renderer for.
  CTestQuery query(u"SELECT a FROM t WHERE b IN (SELECT c FROM u)");
  // The clause runs from WHERE at 16 to the end of the text at 44, and the sub-query node from its
  // opening bracket at 27 to the same end. The positions must fit the text above, so changing that
  // text means counting again.
  query.Clause(abi::kClauseWhere, 16, 44);
  abi::IHostExpressionNode *pSub = pNewHostNode(abi::kNodeSubQuery);
  SetHostNodeRange(pSub, 27, 44);
  SetHostClauseNode(query.get(), abi::kClauseWhere, 0, pSub);
  RefPtr<CStatementText> text = NewText();
  CErrorStatus status;
  // Options of 0 leave out kRawModeOption, so the text is translated clause by clause and reaches
  // the node that cannot be rendered.
  EXPECT_FALSE(bRaw(*text, query, status, 0));
  EXPECT_EQ(status.nGetErrorId(), 8);
  EXPECT_NE(ReportOf(status).find(u"=10.13"), std::u16string::npos) << Narrow(ReportOf(status));
  // The kind was found before the translation failed, and it stays set after the failure.
  EXPECT_EQ(text->nGetStatementKind(), kStatementSelect);
}

TEST_F(StatementTextRawTest, TheRemainderStartsAtTheFirstClauseEndGiven) {
  CTestQuery query(u"SELECT a FROM t WHERE b=1 GROUP BY a HAVING 1=1");
  // Position 25 lies behind "b=1" and 36 behind "GROUP BY a"; -1 stands for a clause that is not
  // given. The remainder taken is what follows 36, namely " HAVING 1=1".
  query.ClauseEnds(25, -1, -1, 36);
  RefPtr<CQueryDesc> desc = Describe(query);
  RefPtr<CStatementText> text = NewText();
  CErrorStatus status;
  ASSERT_TRUE(text->bSetRawText(desc.get(), nullptr, 0, nullptr, &status));
  // Clears the text but must leave the host text and its clause ends known, because
  // bAppendRemainder reads them afterwards.
  text->nReset(false);
  text->AppendText(u"SELECT a FROM t WHERE b=1 GROUP BY a");
  EXPECT_TRUE(text->bAppendRemainder());
  EXPECT_EQ(Str(text->pszGetText()), u"SELECT a FROM t WHERE b=1 GROUP BY a HAVING 1=1");
}

TEST_F(StatementTextRawTest, NamedParametersTakeTheDeclaredTypeAndDirection) {
  CTestQuery query(u"SELECT a FROM t WHERE n={n} AND w={w}");
  query.DeclareParam(u"n", kHostTextZNarrow).DeclareParam(u"w", kHostText, true);
  RefPtr<CQueryDesc> desc = Describe(query);
  RefPtr<CStatementText> text = NewText();
  CErrorStatus status;
  ASSERT_TRUE(text->bSetRawText(desc.get(), nullptr, kRawModeOption, nullptr, &status));
  CTypedValue value;
  value.SetText(u"x");
  ASSERT_TRUE(text->pFindNamedParam(u"n")->pGetValueBuffer()->bSetValue(value, nullptr));
  ASSERT_TRUE(text->pFindNamedParam(u"w")->pGetValueBuffer()->bSetValue(value, nullptr));
  // Both buffers were given the same wide text. This call converts each to the type declared for
  // its name, so n becomes narrow and zero-terminated while w ends as kHostText. The direction of
  // w comes from the third argument of its declaration.
  EXPECT_TRUE(text->bAdaptNamedParams(&status)) << Narrow(ReportOf(status));
  EXPECT_EQ(text->pFindNamedParam(u"n")->pGetValueBuffer()->GetHeldValue().nGetType(), kHostTextZNarrow);
  EXPECT_EQ(text->pFindNamedParam(u"w")->pGetValueBuffer()->GetHeldValue().nGetType(), kHostText);
  EXPECT_EQ(text->pFindNamedParam(u"w")->nGetDirection(), kParamOutput);
}

// ---- Keyword and word scans ----

TEST_F(StatementTextTest, TheBackwardKeywordSearchSkipsStringsAndQuotedNames) {
  struct Case {
    const char16_t *pszText;
    const char16_t *pszKeyword;
    int nStart;
    int nExpected;
  };
  // A start of -1 means from the end. Otherwise the whole keyword must end at or before the start:
  // in "FROM a FROM b" the second one covers 7 to 10, so starting at 10 finds 7 and starting at 9
  // finds 0. A backslash keeps the quote after it from closing the string, which puts the first
  // FROM of that case inside the string and leaves the one at 21.
  const Case aCases[] = {
      {u"SELECT a FROM t", u"FROM", -1, 9},
      {u"select a from t", u"FROM", -1, 9},
      {u"SELECT 'x FROM y' AS a", u"FROM", -1, -1},
      {u"SELECT 'it''s FROM' FROM t", u"FROM", -1, 20},
      {u"SELECT 'a\\' FROM', b FROM t", u"FROM", -1, 21},
      {u"SELECT FROMAGE", u"FROM", -1, -1},
      {u"SELECT FROMAGE FROM t", u"FROM", -1, 15},
      {u"SELECT [a FROM] FROM t", u"FROM", -1, 16},
      {u"SELECT [a FROM]", u"FROM", -1, -1},
      {u"FROM a FROM b", u"FROM", 6, 0},
      {u"FROM a FROM b", u"FROM", 10, 7},
      {u"FROM a FROM b", u"FROM", 9, 0},
      {u"", u"FROM", -1, -1},
      {u"a=(FROM)", u"FROM", -1, 3},
  };
  for (const Case &c : aCases)
    EXPECT_EQ(nFindKeyword(*m_pCnx, c.pszText, c.pszKeyword, c.nStart), c.nExpected) << Narrow(c.pszText);
}

TEST_F(StatementTextTest, EscapeStarAndAliasWordScans) {
  int nPosition = -1;
  EXPECT_TRUE(bStartsWithEscape(u"  escape '!'", &nPosition));
  // The position is that of the first letter, behind the two blanks, and not that of the blanks.
  EXPECT_EQ(nPosition, 2);
  EXPECT_FALSE(bStartsWithEscape(u" ESCAPED", &nPosition));
  // A star counts as an item of its own when a blank, a comma, a closing bracket or the end of the
  // text follows it.
  for (const char16_t *psz : {u"*", u"  * FROM t", u"*,a", u"\t*)"}) EXPECT_TRUE(bIsStarItem(psz)) << Narrow(psz);
  for (const char16_t *psz : {u"*a", u"a*", u"", u"  "}) EXPECT_FALSE(bIsStarItem(psz)) << Narrow(psz);
  struct Case {
    const char16_t *pszText;
    int nFrom;
    const char16_t *pszWord;
    int nStart, nEnd;
  };
  // The start is the first character of the word without its delimiter. The end is the last
  // character read: the closing delimiter of a quoted word, or the last letter of a bare or
  // unclosed one. In " abc,d" that gives 1 and 3, in " [b c],d" 2 and 5. A doubled delimiter
  // counts twice in the range but once in the word.
  const Case aCases[] = {
      {u" AS \"My Alias\" x", 3, u"My Alias", 5, 13},
      {u" [b c],d", 0, u"b c", 2, 5},
      {u" abc,d", 0, u"abc", 1, 3},
      {u"x=abc", 1, u"abc", 2, 4},
      {u" [open", 0, u"open", 2, 5},
      // Each quoted form runs to its own closing delimiter, doubled ones undoubled.
      {u" \"a\"\"b\" x", 0, u"a\"b", 2, 6},
      {u" [a]]b],x", 0, u"a]b", 2, 6},
      {u" [a\"b] x", 0, u"a\"b", 2, 5},
      {u" \"a]b\"", 0, u"a]b", 2, 5},
  };
  for (const Case &c : aCases) {
    CTextBuilder word;
    int nStart = -1, nEnd = -1;
    ASSERT_TRUE(bReadAliasWord(word, &nStart, &nEnd, c.pszText, c.nFrom)) << Narrow(c.pszText);
    EXPECT_EQ(Str(word.pszGet()), Str(c.pszWord));
    EXPECT_EQ(nStart, c.nStart) << Narrow(c.pszText);
    EXPECT_EQ(nEnd, c.nEnd) << Narrow(c.pszText);
  }
  CTextBuilder word;
  // Separators alone make no word. The two position pointers may be null when the caller does not
  // need them.
  EXPECT_FALSE(bReadAliasWord(word, nullptr, nullptr, u" ,( ", 0));
}

// ---- Named markers ----

TEST_F(StatementTextTest, TheMarkerScanSkipsQuotesCommentsSystemNamesAndDeclaredVariables) {
  struct Case {
    const char *pszName;
    const char16_t *pszText;
    std::vector<std::u16string> names;
  };
  const Case aCases[] = {
      {"a plain marker", u"a=@p", {u"p"}},
      {"in a string", u"a='@p' OR b='it''s @q'", {}},
      {"after a string", u"a='x' OR b=@p", {u"p"}},
      {"in a quoted name", u"SELECT \"@p\", [@q]", {}},
      {"a line comment ends at the new line", u"a=1 -- @p\nOR b=@q", {u"q"}},
      {"block comments nest", u"/* /* @p */ @x */ b=@q", {u"q"}},
      {"a server name", u"SELECT @@ROWCOUNT, @p", {u"p"}},
      {"% ends a name", u"SELECT @a%2", {u"a"}},
      {"a declared variable and its uses", u"DECLARE @v int; SET @v = @p; SELECT @V", {u"p"}},
      {"a declaration list with a value", u"DECLARE @a int, @b int = @p\nSELECT @a, @b, @c", {u"p", u"c"}},
      {"a list going on after a comma and a new line", u"DECLARE @a int,\n @b int\nSELECT @b, @p", {u"p"}},
      {"commas inside a table type", u"DECLARE @t TABLE (x int, y int); SELECT * FROM @t WHERE x=@p", {u"p"}},
      {"a cursor declaration", u"DECLARE c CURSOR FOR SELECT x FROM t WHERE y=@p", {u"p"}},
      {"a word that only begins with DECLARE", u"SELECT declared, @p", {u"p"}},
      {"a lone prefix", u"SELECT @ + 1", {}},
      {"non-ASCII names", u"WHERE n=@pr\u00e9nom", {u"pr\u00e9nom"}},
  };
  for (const Case &c : aCases) {
    std::vector<NamedMarker> markers;
    int nBad = -1;
    const std::u16string s = c.pszText;
    // The suffix is empty here, so a name ends at the first character that cannot belong to it.
    // The braces further down need their suffix, and a missing one is an error.
    ASSERT_TRUE(bScanNamedMarkers(s.data(), static_cast<int>(s.size()), u"@", u"", markers, &nBad)) << c.pszName;
    std::vector<std::u16string> names;
    for (const NamedMarker &m : markers) {
      // The marker starts at its prefix, while the name range leaves the prefix out. All of these
      // are offsets into s, not copies of the text.
      EXPECT_EQ(s[m.nStart], u'@');
      names.push_back(s.substr(m.nNameStart, m.nNameEnd - m.nNameStart));
    }
    EXPECT_EQ(names, c.names) << c.pszName;
  }
  std::vector<NamedMarker> markers;
  int nBad = -1;
  const std::u16string s = u"{a} + {b} + {c";
  EXPECT_FALSE(bScanNamedMarkers(s.data(), static_cast<int>(s.size()), u"{", u"}", markers, &nBad));
  // The reported place is the opening brace of the marker left unclosed, not the end of the text.
  EXPECT_EQ(nBad, 12);
  // The length 9 covers "{a} + {b}" exactly, so the scan must stop there and not run on to the
  // unclosed marker. The list filled by the failed scan is passed in again and has to hold just
  // the two new markers afterwards. The end of a marker lies one behind its suffix.
  ASSERT_TRUE(bScanNamedMarkers(s.data(), 9, u"{", u"}", markers, &nBad));
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[1].nStart, 6);
  EXPECT_EQ(markers[1].nEnd, 9);
}

TEST_F(StatementTextTest, TheNameIndexKeepsEachNameOnceAcrossGrowth) {
  CNameIndex index;
  std::vector<std::u16string> names;
  // Gives "p0", "p7" and so on up to "p1393". With 200 names the index has to grow, and the
  // numbers 0 to 199 still fit into the one byte of data kept with each name.
  for (int i = 0; i < 200; ++i) {
    std::u16string name = u"p";
    for (char ch : std::to_string(i * 7)) name.push_back(static_cast<char16_t>(ch));
    names.push_back(name);
  }
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(index.bInsert(names[i].data(), static_cast<int>(names[i].size()), uint8_t(i)));
  // Inserting a name already held succeeds but changes neither the count nor the data: names[3]
  // keeps 3 and does not take 99.
  ASSERT_TRUE(index.bInsert(names[3].data(), static_cast<int>(names[3].size()), 99));
  EXPECT_EQ(index.nGetCount(), 200);
  for (size_t i = 0; i < names.size(); ++i) {
    uint8_t nData = 0;
    ASSERT_TRUE(index.bFind(names[i].data(), static_cast<int>(names[i].size()), &nData));
    EXPECT_EQ(nData, uint8_t(i)) << "an existing name keeps its data";
  }
  // "p" begins each of the names and "p00" extends "p0", so both the length and all the characters
  // must match for a name to be found.
  EXPECT_FALSE(index.bFind(u"p", 1));
  EXPECT_FALSE(index.bFind(u"p00", 3));
  // The hash starts at 5381, and each character multiplies it by 33 and adds its code. For "ab"
  // that is 177670 after the first letter and 5863208 after the second.
  EXPECT_EQ(CNameIndex::nHashName(u"ab", 2), (5381u * 33 + u'a') * 33 + u'b');
}

}  // namespace
}  // namespace rurir::testing
