// Tests of CTString: assignment and append rules, sources inside the string's
// own block, searches at every start, parts, fields and formatting, and the
// host-backed case operations. Not of the host string service itself.
#include "foundation/TString.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "platform/Memory.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

// The copy ends at the first terminator, so a comparison made with Text says nothing about units
// behind it. Tests that care about those check nGetLength as well.
std::u16string Text(const CTString &s) { return std::u16string(s.pszGet()); }

// SetUp binds the host services before each test of this fixture; the case operations need them,
// and the tests under plain TEST do not ask for them.
class TStringHost : public ::testing::Test {
 protected:
  void SetUp() override { rurir::testing::BindTestHostServices(); }
};

// ---- assignment --------------------------------------------------------------------

TEST(TString, EmptyStringReadsStaticEmptyTextNeverNull) {
  CTString s;
  // This compares two pointers, not two texts: the empty string must answer the shared static
  // itself and not just some text of length zero.
  EXPECT_EQ(s.pszGet(), CTString::kEmptyText);
  EXPECT_EQ(s.nGetLength(), 0);
  EXPECT_FALSE(s.bHasBlock());
  EXPECT_EQ(s.GetAt(0), 0);
}

TEST(TString, SetOfNullOrEmptyFreesTheBlock) {
  // The cast gives the list its element type, since a bare nullptr and a literal do not deduce to
  // one common type.
  for (const char16_t *p : {static_cast<const char16_t *>(nullptr), u""}) {
    CTString s(u"abc");
    s.Set(p);
    EXPECT_FALSE(s.bHasBlock());
    EXPECT_EQ(s.pszGet(), CTString::kEmptyText);
  }
}

TEST(TString, SetOfOwnPointerChangesNothing) {
  CTString s(u"abc");
  char16_t *pBefore = s.pGetBuffer();
  // The source is the string's own block, so freeing the block before copying would leave the
  // source dangling.
  s.Set(s.pszGet());
  EXPECT_EQ(s.pGetBuffer(), pBefore);
  EXPECT_EQ(Text(s), u"abc");
}

// Old and new text both have three units, so the block fits as it is and pointers taken earlier
// stay valid.
TEST(TString, SetOfSameLengthCopiesInPlace) {
  CTString s(u"abc");
  char16_t *pBefore = s.pGetBuffer();
  s = u"xyz";
  EXPECT_EQ(s.pGetBuffer(), pBefore);
  EXPECT_EQ(Text(s), u"xyz");
}

// An empty result has two forms, told apart by the block column: a null source drops the block,
// while a count of zero or less from a real source leaves a block that holds an empty text. Both
// must answer bIsEmpty.
TEST(TString, CountedAssignments) {
  struct Case {
    const char *name;
    const char16_t *text;
    int n;
    bool max;  // SetMax, else SetN
    std::u16string expected;
    bool block;
  };
  const Case cases[] = {
      {"SetN exact", u"abcdef", 3, false, u"ab" u"c", true},
      {"SetN zero leaves empty block", u"abc", 0, false, u"", true},
      {"SetN negative leaves empty block", u"abc", -4, false, u"", true},
      {"SetN null empties", nullptr, 3, false, u"", false},
      {"SetMax stops at terminator", u"ab", 10, true, u"ab", true},
      {"SetMax counts", u"abcdef", 4, true, u"abcd", true},
      {"SetMax null empties", nullptr, 4, true, u"", false},
  };
  for (const Case &c : cases) {
    // The old text has eight units, more than each expected result, so a missing cut or a missing
    // free shows up in the checks.
    CTString s(u"previous");
    if (c.max)
      s.SetMax(c.text, c.n);
    else
      s.SetN(c.text, c.n);
    EXPECT_EQ(Text(s), c.expected) << c.name;
    EXPECT_EQ(s.bHasBlock(), c.block) << c.name;
    EXPECT_TRUE(c.expected.empty() ? s.bIsEmpty() : !s.bIsEmpty()) << c.name;
  }
}

// The count is an upper bound: 3 cuts six units to three, while 10 on a two-unit text stops at its
// terminator. A null source gives no block even with a positive count.
TEST(TString, CountedConstructorStopsAtNOrATerminator) {
  EXPECT_EQ(Text(CTString(u"abcdef", 3)), u"abc");
  EXPECT_EQ(Text(CTString(u"ab", 10)), u"ab");
  EXPECT_TRUE(CTString(u"abc", 0).bIsEmpty());
  EXPECT_FALSE(CTString(static_cast<const char16_t *>(nullptr), 3).bHasBlock());
}

TEST(TString, SetCharAndCharacterZero) {
  CTString s;
  // A single unit makes a one-unit text. Zero cannot, being the terminator, so SetChar(0) empties
  // the string and drops its block.
  s = u'x';
  EXPECT_EQ(Text(s), u"x");
  s.SetChar(0);
  EXPECT_FALSE(s.bHasBlock());
}

TEST(TString, SetFromAnsiReadsCodePage1252) {
  CTString s;
  // In code page 1252 byte 0x80 is the euro sign, 0xE9 keeps its Latin-1 code, and 0x81 has no
  // assigned character and passes through as U+0081. The space after \x80 is needed: without it
  // the escape would take in the hex digits c, a and f.
  s.SetFromAnsi("\x80 caf\xE9 \x81");
  EXPECT_EQ(Text(s), u"\u20AC caf\u00E9 \u0081");
  s.SetFromAnsi(nullptr);
  EXPECT_FALSE(s.bHasBlock());
}

TEST(TString, CopyMoveAndMoveFrom) {
  CTString a(u"hello");
  CTString b(a);
  EXPECT_EQ(Text(b), u"hello");
  // A copy has a block of its own; with a shared one, an in-place change to either string would
  // show in both.
  EXPECT_NE(a.pszGet(), b.pszGet());
  CTString c(std::move(a));
  EXPECT_EQ(Text(c), u"hello");
  // The moved-from string is read on purpose: it must be left empty without a block, in a state
  // that can still be queried.
  EXPECT_FALSE(a.bHasBlock());
  CTString d(u"old");
  // MoveFrom hands over the block itself, so this address must reappear in d while c ends without
  // a block.
  char16_t *pBlock = c.pGetBuffer();
  d.MoveFrom(c);
  EXPECT_EQ(d.pGetBuffer(), pBlock);
  EXPECT_FALSE(c.bHasBlock());
  // Moving a string into itself has to be recognised, because freeing the old text before taking
  // the source's would lose the one copy there is.
  d.MoveFrom(d);
  EXPECT_EQ(Text(d), u"hello");
  d = d;  // self-assignment does nothing
  EXPECT_EQ(Text(d), u"hello");
}

TEST(TString, ReserveKeepsContentAndCutsWhenSmaller) {
  CTString s(u"abcdef");
  s.Reserve(100);
  EXPECT_EQ(Text(s), u"abcdef");
  // A smaller reserve is a cut: 3 leaves the first three of six units.
  s.Reserve(3);
  EXPECT_EQ(Text(s), u"abc");
  // The sum is formed in 64 bits, so one past the maximum length cannot overflow an int. The try
  // form answers false and leaves the text alone.
  EXPECT_FALSE(s.bTryReserve(int64_t(kTStringMaxLength) + 1));
  EXPECT_FALSE(s.bTryReserve(-1));
  EXPECT_EQ(Text(s), u"abc");
}

// Throwing by value builds the exception object from sThrown, so the text must outlive sThrown,
// which is destroyed as the try block unwinds.
TEST(TString, IsThrownAndCaughtByValueWithItsText) {
  try {
    CTString sName(u"SQLDriverConnectW");
    CTString sThrown;
    sThrown.MoveFrom(sName);
    throw sThrown;
  } catch (const CTString &e) {
    EXPECT_EQ(Text(e), u"SQLDriverConnectW");
    // Without this return a correctly caught exception would run on into FAIL, which is there for
    // a throw that did not happen.
    return;
  }
  FAIL() << "not caught as CTString";
}

TEST(TString, AllocationFailureThrowsAndKeepsTheText) {
  CTString s(u"abc");
  // Zero lets no further allocation through. Both calls below need more room than u"abc" has, so
  // they must throw before they touch the old text.
  platform::testing::FailAllocationsAfter(0);
  EXPECT_THROW(s.Append(u"defgh"), std::bad_alloc);
  EXPECT_THROW(s.Set(u"longer text"), std::bad_alloc);
  // The failure setting lives outside the string, so without this reset it would carry over into
  // later tests.
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(Text(s), u"abc");
}

// ---- appending ---------------------------------------------------------------------

TEST(TString, AppendRules) {
  CTString s;
  s.Append(nullptr);
  EXPECT_FALSE(s.bHasBlock());
  s.AppendChar(u'x');
  EXPECT_EQ(Text(s), u"x");
  s.Append(u"yz");
  EXPECT_EQ(Text(s), u"xyz");
  // The terminator is among the three units, as when a caller counts it in; the length then goes
  // from 3 to 5, not to 6.
  const char16_t abz[] = {u'a', u'b', 0};
  s.AppendN(abz, 3);  // a last 0 is not counted
  EXPECT_EQ(Text(s), u"xyzab");
  // The length is checked besides the text because Text would hide a zero that had been counted
  // in.
  EXPECT_EQ(s.nGetLength(), 5);
  // A count of zero, a negative count and a null source add nothing; the one check after the three
  // calls covers them together.
  s.AppendN(u"qq", 0);
  s.AppendN(u"qq", -1);
  s.AppendN(nullptr, 2);
  EXPECT_EQ(Text(s), u"xyzab");
  CTString t;
  t.AppendN(u"hello", 4);  // an empty string takes it as SetN
  EXPECT_EQ(Text(t), u"hell");
  s.AppendString(t);
  EXPECT_EQ(Text(s), u"xyzabhell");
}

// ---- sources inside the own block (each of these read freed memory before) ---------

TEST(TString, SetFromInsideOwnText) {
  CTString s(u"0123456789abcdefghij");
  // The result has 16 units against the present 20, so the in-place copy for equal lengths does
  // not apply, and the source must stay readable until the new text is built.
  s.Set(s.pszGet() + 4);
  EXPECT_EQ(Text(s), u"456789abcdefghij");
}

TEST(TString, AppendOfOwnText) {
  CTString s(u"0123456789abcdefghij");
  // The text grows to 40 units while its source is the block being outgrown. The count to add must
  // be fixed before copying starts, since the copy overwrites the source's terminator.
  s.Append(s.pszGet());
  EXPECT_EQ(Text(s), u"0123456789abcdefghij0123456789abcdefghij");
  CTString t(u"0123456789abcdefghij");
  t.AppendN(t.pszGet() + 2, 5);
  EXPECT_EQ(Text(t), u"0123456789abcdefghij23456");
  CTString u(u"0123456789abcdefghij");
  // The argument is the target object itself, so its pointer and length change while it is still
  // the source.
  u.AppendString(u);
  EXPECT_EQ(Text(u), u"0123456789abcdefghij0123456789abcdefghij");
}

TEST(TString, MidLeftAndCountedSetIntoTheSameString) {
  CTString s(u"0123456789abcdefghij");
  // The output is also the source, so the range must be copied out before the old text is
  // replaced.
  s.Mid(s, 2, 5);
  EXPECT_EQ(Text(s), u"23456");
  CTString t(u"0123456789abcdefghij");
  t.MidFrom(t, 12);
  EXPECT_EQ(Text(t), u"cdefghij");
  CTString u(u"0123456789abcdefghij");
  // Left takes no count; it keeps at most the first ten units.
  u.Left(u);
  EXPECT_EQ(Text(u), u"0123456789");
  CTString v(u"0123456789abcdefghij");
  v.SetN(v.pszGet() + 3, 4);
  EXPECT_EQ(Text(v), u"3456");
  CTString w(u"0123456789abcdefghij");
  // Five units remain from offset 15, so the terminator ends the copy long before the count of
  // 100.
  w.SetMax(w.pszGet() + 15, 100);
  EXPECT_EQ(Text(w), u"fghij");
}

TEST(TString, TokenAndDotPartIntoTheSameString) {
  CTString s(u"first;second-field;third");
  // Fields count from 0, so 1 is the middle one. Its bounds must be found, and its text copied,
  // before s is overwritten.
  EXPECT_TRUE(s.bGetToken(1, u";", s));
  EXPECT_EQ(Text(s), u"second-field");
  CTString t(u"owner_name.table_name_long");
  EXPECT_TRUE(t.bGetDotPart(1, t));
  EXPECT_EQ(Text(t), u"table_name_long");
}

TEST(TString, FormatWithOwnTextAsArgument) {
  CTString s(u"0123456789abcdefghij");
  // Both arguments point into the block that the result replaces, so formatting has to be complete
  // before that block goes.
  s.Format(u"<%s|%s>", s.pszGet(), s.pszGet() + 10);
  EXPECT_EQ(Text(s), u"<0123456789abcdefghij|abcdefghij>");
}

// ---- queries -------------------------------------------------------------------------

TEST(TString, EqualityIsOrdinalAndEmptyEqualsOnlyEmpty) {
  CTString s(u"abc");
  EXPECT_TRUE(s.bEqual(u"abc"));
  EXPECT_FALSE(s.bEqual(u"ABC"));
  // A prefix is unequal in both directions; comparing just the shorter length would accept u"ab"
  // and u"abcd".
  EXPECT_FALSE(s.bEqual(u"ab"));
  EXPECT_FALSE(s.bEqual(u"abcd"));
  CTString e;
  EXPECT_TRUE(e.bEqual(u""));
  EXPECT_TRUE(e.bEqual(nullptr));
  EXPECT_FALSE(e.bEqual(u"a"));
  CTString eb;
  eb.SetN(u"x", 0);  // an empty text held in a block
  // The answer depends on the text, not on whether the string holds a block.
  EXPECT_TRUE(eb.bEqual(u""));
}

TEST_F(TStringHost, EqualNoCaseGoesThroughTheHostService) {
  // An accented capital equals plain e here. An ordinal comparison or mere case folding would say
  // no, so the answer must come from the bound service.
  CTString s(u"\u00C9lan");
  EXPECT_TRUE(s.bEqualNoCase(u"elan"));
  EXPECT_TRUE(s.bEqualNoCase(u"ELAN"));
  EXPECT_FALSE(s.bEqualNoCase(u"elans"));
  EXPECT_FALSE(s.bEqualNoCase(u""));
  CTString e;
  EXPECT_TRUE(e.bEqualNoCase(u""));
  EXPECT_TRUE(e.bEqualNoCase(nullptr));
  EXPECT_FALSE(e.bEqualNoCase(u"a"));
}

// Not found is -1, and a negative start is not raised to 0. A start at the length is the boundary:
// an empty search text is found there, at 6 in a six-unit text, but a character is not.
TEST(TString, SearchesAtEveryStartStayInsideTheText) {
  const CTString s(u"abcabc");
  // An empty string answers -1 even to an empty search text at start 0, with or without a block,
  // although start and length are equal there.
  CTString emptyInBlock;
  emptyInBlock.SetN(u"x", 0);
  struct Case {
    const char *name;
    int got;
    int expected;
  };
  const Case cases[] = {
      {"char from 0", s.nFindChar(u'b', 0), 1},
      {"char from 2", s.nFindChar(u'b', 2), 4},
      {"char at length", s.nFindChar(u'b', 6), -1},
      {"char beyond length", s.nFindChar(u'b', 1000), -1},
      {"char negative start", s.nFindChar(u'a', -1), -1},
      {"char none", s.nFindChar(u'z', 0), -1},
      {"text from 0", s.nFind(u"bc", 0), 1},
      {"text from 2", s.nFind(u"bc", 2), 4},
      {"text at end", s.nFind(u"bc", 5), -1},
      {"text beyond length", s.nFind(u"a", 7), -1},
      {"text far beyond", s.nFind(u"a", 1 << 30), -1},
      {"text negative start", s.nFind(u"a", -3), -1},
      {"text longer than string", s.nFind(u"abcabca", 0), -1},
      {"empty text found at the start", s.nFind(u"", 0), 0},
      {"empty text from 3", s.nFind(u"", 3), 3},
      {"empty text at length", s.nFind(u"", 6), 6},
      {"empty text beyond length", s.nFind(u"", 7), -1},
      {"empty text negative start", s.nFind(u"", -1), -1},
      {"empty text in empty string", CTString().nFind(u"", 0), -1},
      {"empty text in empty block", emptyInBlock.nFind(u"", 0), -1},
      {"text null", s.nFind(nullptr, 0), -1},
      {"counted", s.nFindN(u"cab", 3, 0), 2},
      {"counted beyond", s.nFindN(u"c", 1, 9), -1},
      {"counted negative", s.nFindN(u"c", 1, -9), -1},
      {"counted zero n", s.nFindN(u"c", 0, 0), -1},
      {"empty string char", CTString().nFindChar(u'a', 0), -1},
      {"empty string text", CTString().nFind(u"a", 0), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(TString, CountDotsAndGetAt) {
  // The dots stand at 1, 3 and 5; the last is the final unit, which a loop ending one short would
  // miss. Index 6 is the length and answers 0.
  CTString s(u"a.b.c.");
  EXPECT_EQ(s.nCountDots(), 3);
  EXPECT_EQ(s.GetAt(2), u'b');
  EXPECT_EQ(s.GetAt(6), 0);
  EXPECT_EQ(s.GetAt(-1), 0);
}

TEST(TString, PartsOfTheText) {
  const CTString s(u"abcd");
  struct Case {
    int start;
    int count;
    std::u16string mid;
  };
  // A count past the end is clipped, so {2, 10} gives u"cd", but a negative start is not: {-1, 2}
  // gives an empty text, not u"a".
  const Case cases[] = {{2, 10, u"cd"}, {5, 1, u""}, {4, 1, u""}, {0, 2, u"ab"},
                        {1, 0, u""},   {-1, 2, u""}};
  for (const Case &c : cases) {
    // The old text tells a call that writes an empty result from one that returns without writing.
    CTString out(u"previous");
    s.Mid(out, c.start, c.count);
    EXPECT_EQ(Text(out), c.mid) << c.start << "," << c.count;
  }
  CTString out;
  s.MidFrom(out, 1);
  EXPECT_EQ(Text(out), u"bcd");
  s.MidFrom(out, 9);
  EXPECT_TRUE(out.bIsEmpty());
  CTString().Mid(out, 0, 3);
  EXPECT_TRUE(out.bIsEmpty());
  CTString(u"0123456789ABC").Left(out);
  EXPECT_EQ(Text(out), u"0123456789");
  CTString(u"abc").Left(out);
  EXPECT_EQ(Text(out), u"abc");
}

TEST(TString, TruncateTrimAndDelete) {
  CTString s(u"abc");
  // Truncate can shorten but not lengthen; a negative length is ignored and does not empty the
  // text.
  s.Truncate(5);
  EXPECT_EQ(Text(s), u"abc");
  s.Truncate(-1);
  EXPECT_EQ(Text(s), u"abc");
  s.Truncate(3);
  EXPECT_EQ(Text(s), u"abc");
  s.Truncate(1);
  EXPECT_EQ(Text(s), u"a");
  CTString t(u"x y \t  ");
  t.TrimRight();
  // Trimming takes spaces alone: the two behind the tab go, and the tab then protects the space
  // before it.
  EXPECT_EQ(Text(t), u"x y \t");
  CTString blanks(u"   ");
  blanks.TrimRight();
  EXPECT_TRUE(blanks.bIsEmpty());
  CTString d(u"0123456");
  // Start and count: units 2, 3 and 4 go. A start past the end or below zero, as further down,
  // deletes nothing.
  d.Delete(2, 3);
  EXPECT_EQ(Text(d), u"0156");
  d.Delete(3, 10);  // clipped at the end
  EXPECT_EQ(Text(d), u"015");
  d.Delete(7, 1);
  d.Delete(-1, 1);
  EXPECT_EQ(Text(d), u"015");
}

TEST_F(TStringHost, UpperAndLowerThroughTheHostMapping) {
  // U+00FF has its capital at U+0178, outside Latin-1, so a mapping that just subtracts 0x20 would
  // pass for U+00E9 and fail here.
  CTString s(u"caf\u00E9 ab\u00FF");
  s.MakeUpper();
  EXPECT_EQ(Text(s), u"CAF\u00C9 AB\u0178");
  s.MakeLower();
  EXPECT_EQ(Text(s), u"caf\u00E9 ab\u00FF");
  CTString e;
  e.MakeUpper();
  EXPECT_FALSE(e.bHasBlock());
}

// ---- formatting -------------------------------------------------------------------------

TEST(TString, FormatsTheModulesFormatTexts) {
  struct Case {
    // Text copies the result, because the temporary CTString is gone once the table has been
    // built.
    std::u16string got;
    std::u16string expected;
  };
  // In these formats %s takes char16_t text, %I64d a 64-bit integer, and a null text prints as
  // (null).
  const Case cases[] = {
      {Text(CTString(kFormatted, u"KVIDX%u%d", 3u, -2)), u"KVIDX3-2"},
      {Text(CTString(kFormatted, u"NUMERIC(%d,%d)", 18, 4)), u"NUMERIC(18,4)"},
      {Text(CTString(kFormatted, u"%02X", 0xAu)), u"0A"},
      {Text(CTString(kFormatted, u"%03d", 7)), u"007"},
      {Text(CTString(kFormatted, u"<%s>", static_cast<const char16_t *>(nullptr))), u"<(null)>"},
      {Text(CTString(kFormatted, u"%I64d", int64_t(-1234567890123))), u"-1234567890123"},
      {Text(CTString(kFormatted, u"IE%s=%u.%u\r\nModule=<%s>\r\nVersion=<%s>", u"7", 2u, 5u,
                     u"/x/librurir.so", u"70F250052 ")),
       u"IE7=2.5\r\nModule=</x/librurir.so>\r\nVersion=<70F250052 >"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.expected);
  CTString s(u"x");
  s.Format(u"");
  // An empty format result drops the block, unlike SetN with a count of zero.
  EXPECT_FALSE(s.bHasBlock());
}

TEST(TString, FormatOfALongTextIsNotCut) {
  std::u16string sLong(5000, u'q');
  CTString s;
  s.Format(u"[%s]", sLong.c_str());
  EXPECT_EQ(Text(s), u"[" + sLong + u"]");
}

TEST(TString, SetToHostExeNameGivesTheBareName) {
  CTString s;
  ASSERT_TRUE(s.bSetToHostExeName());
  // The expected text is the name of the test executable without its directory, so building this
  // test into a binary of another name breaks it.
  EXPECT_TRUE(s.bEqual(u"test_tstring"));
}

// ---- fields --------------------------------------------------------------------------------

TEST(TString, TokensOfTheText) {
  struct Case {
    const char16_t *text;  // null: a null string
    const char16_t *separator;
    int n;
    bool found;
    std::u16string field;
  };
  // Separators divide, so one at the end is followed by an empty last field: u"a;b;" has fields 0
  // to 2. A separator matches as a whole, so u"a\r\rb" stays one field.
  const Case cases[] = {
      {u"a;;b", u";", 0, true, u"a"},   {u"a;;b", u";", 1, true, u""},
      {u"a;;b", u";", 2, true, u"b"},   {u"a;;b", u";", 3, false, u""},
      {u"a;b;", u";", 2, true, u""},    {u"a;b;", u";", 3, false, u""},
      {u"abc", u";", 0, true, u"abc"},  {u"abc", u";", 1, false, u""},
      {u"x\r\ny\r\n", u"\r\n", 1, true, u"y"},
      {u"x\r\ny\r\n", u"\r\n", 2, true, u""},
      {u"a\r\rb", u"\r\n", 0, true, u"a\r\rb"},
      {nullptr, u";", 0, false, u""},
  };
  for (const Case &c : cases) {
    CTString s(c.text);
    // On failure the output must keep its old text, so the caller has to read the result: an empty
    // field that was found also answers true.
    CTString out(u"unchanged");
    const bool bFound = s.bGetToken(c.n, c.separator, out);
    EXPECT_EQ(bFound, c.found) << (c.text ? "text" : "null") << " field " << c.n;
    EXPECT_EQ(Text(out), c.found ? c.field : std::u16string(u"unchanged"))
        << (c.text ? "text" : "null") << " field " << c.n;
  }
  CTString emptyInBlock;
  // An empty text in a block has one empty field, number 0, while the null string in the table has
  // none.
  emptyInBlock.SetN(u"x", 0);
  CTString out;
  EXPECT_TRUE(emptyInBlock.bGetToken(0, u";", out));
  EXPECT_FALSE(emptyInBlock.bGetToken(1, u";", out));
}

TEST(TString, DotParts) {
  CTString s(u"dbo.Orders");
  CTString out;
  EXPECT_TRUE(s.bGetDotPart(0, out));
  EXPECT_EQ(Text(out), u"dbo");
  EXPECT_TRUE(s.bGetDotPart(1, out));
  EXPECT_EQ(Text(out), u"Orders");
  EXPECT_FALSE(s.bGetDotPart(2, out));
  CTString emptyInBlock;
  emptyInBlock.SetN(u"x", 0);
  // This differs from bGetToken, which finds field 0 in the same empty text.
  EXPECT_FALSE(emptyInBlock.bGetDotPart(0, out));
  int nStart = -1;
  int nLength = -1;
  // The position is given in place of a copy: part 1 starts behind u"dbo.", at 4, and has six
  // units.
  EXPECT_TRUE(s.bFindDotPart(1, nStart, nLength));
  EXPECT_EQ(nStart, 4);
  EXPECT_EQ(nLength, 6);
}

}  // namespace
}  // namespace rurir
