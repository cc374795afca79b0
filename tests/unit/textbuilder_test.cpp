// Tests of the text builders: fixed-step growth, truncation, prepend, the
// replacement pass, number appends, searches at every start, code-page appends,
// sources inside the own block, and the list builder. Not of the codecs.
#include "foundation/TextBuilder.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <string>

#include "foundation/TString.h"
#include "platform/Memory.h"

namespace rurir {
namespace {

std::u16string Text(const CTextBuilder &b) { return std::u16string(b.pszGet(), b.nGetLength()); }
std::string Bytes(const CNarrowTextBuilder &b) { return std::string(b.pszGet(), b.nGetLength()); }

TEST(TextBuilder, StartsWithoutBlockAndStep1024) {
  CTextBuilder b;
  EXPECT_EQ(b.pGetData(), nullptr);
  EXPECT_EQ(b.nGetLength(), 0);
  EXPECT_EQ(b.nGetCapacity(), 0);
  EXPECT_EQ(b.nGetGrowStep(), 1024);
  EXPECT_EQ(b.pszGet()[0], 0);
  CNarrowTextBuilder n;
  EXPECT_EQ(n.nGetGrowStep(), 1024);
  EXPECT_EQ(n.pszGet()[0], 0);
}

TEST(TextBuilder, GrowGoesToTheNextMultipleOfTheStepAboveN) {
  struct Case {
    int64_t n;
    int capacity;
  };
  for (const Case &c : {Case{1024, 2048}, Case{1000, 1024}, Case{0, 1024}, Case{1, 1024},
                        Case{2047, 2048}, Case{3000, 3072}}) {
    CTextBuilder b;
    b.Grow(c.n);
    EXPECT_EQ(b.nGetCapacity(), c.capacity) << c.n;
  }
  CTextBuilder small(10);
  small.Grow(25);
  EXPECT_EQ(small.nGetCapacity(), 30);
}

TEST(TextBuilder, AppendGrowsByTheStepAndTerminates) {
  CTextBuilder b;
  std::u16string s(1000, u'a');
  b.AppendN(s.c_str(), 1000);
  EXPECT_EQ(b.nGetCapacity(), 1024);
  b.AppendN(s.c_str(), 24);
  EXPECT_EQ(b.nGetCapacity(), 1024);  // 1024 fit in place
  b.Append(u"x");
  EXPECT_EQ(b.nGetCapacity(), 2048);
  EXPECT_EQ(b.nGetLength(), 1025);
  EXPECT_EQ(b.pszGet()[1025], 0);
  b.Append(nullptr);
  b.Append(u"");
  b.AppendN(u"zz", 0);
  b.AppendN(nullptr, 3);
  EXPECT_EQ(b.nGetLength(), 1025);
}

TEST(TextBuilder, SizesPastTheLimitAreRefused) {
  CTextBuilder b;
  b.Append(u"abc");
  EXPECT_THROW(b.Grow(int64_t(kTextBuilderMaxUnits) + 1), std::bad_alloc);
  // length + width would pass the limit (computed in 64 bits, never wrapped)
  EXPECT_THROW(b.AppendInt(1, INT_MAX), std::bad_alloc);
  EXPECT_EQ(Text(b), u"abc");
}

TEST(TextBuilder, AllocationFailureThrowsAndKeepsTheText) {
  CTextBuilder b;
  b.Append(u"abc");
  std::u16string big(5000, u'q');
  platform::testing::FailAllocationsAfter(0);
  EXPECT_THROW(b.Append(big.c_str()), std::bad_alloc);
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(Text(b), u"abc");
}

TEST(TextBuilder, TruncateToZeroReadsEmptyButKeepsTheBlock) {
  CTextBuilder b;
  b.Append(u"abcdef");
  char16_t *pBlock = b.pGetData();
  b.Truncate(10);
  EXPECT_EQ(Text(b), u"abcdef");
  b.Truncate(4);
  EXPECT_EQ(Text(b), u"abcd");
  EXPECT_EQ(b.pszGet()[4], 0);
  b.Truncate(0);
  EXPECT_EQ(b.nGetLength(), 0);
  EXPECT_EQ(b.pszGet(), CTextBuilder::kEmpty);
  EXPECT_EQ(b.pGetData(), pBlock);
  EXPECT_EQ(b.pGetData()[1], u'b');  // old characters stay in the block
  EXPECT_EQ(b.nFindChar(u'b', 0), -1);
  EXPECT_EQ(b.nFind(u"bc", 0), -1);
  b.Truncate(-3);
  EXPECT_EQ(b.nGetLength(), 0);
}

TEST(TextBuilder, Prepend) {
  CTextBuilder b;
  b.Prepend(u"tail", 4);  // an empty builder appends
  b.Prepend(u"head-", 5);
  b.Prepend(nullptr, 3);
  b.Prepend(u"x", 0);
  EXPECT_EQ(Text(b), u"head-tail");
  EXPECT_EQ(b.pszGet()[9], 0);
  std::u16string s(2000, u'z');
  b.Prepend(s.c_str(), 2000);
  EXPECT_EQ(b.nGetLength(), 2009);
  EXPECT_EQ(Text(b).substr(1998), u"zzhead-tail");
}

// Each of these copied from a block that had been moved or overwritten.
TEST(TextBuilder, SourcesInsideTheOwnBlock) {
  std::u16string s(1000, u'a');
  s += u"0123456789";
  CTextBuilder b;
  b.AppendN(s.c_str(), static_cast<int>(s.size()));
  b.AppendN(b.pGetData() + 1000, 10);  // grows: the block moves
  EXPECT_EQ(Text(b), s + u"0123456789");

  CTextBuilder c;
  c.AppendN(s.c_str(), static_cast<int>(s.size()));
  c.AppendBuilder(c);
  EXPECT_EQ(Text(c), s + s);

  CTextBuilder p;
  p.Append(u"0123456789");
  p.Prepend(p.pGetData() + 2, 5);  // the move up overwrites the source
  EXPECT_EQ(Text(p), u"234560123456789");

  CTextBuilder r;
  r.Append(u"a-b-c");
  r.ReplaceAll(r.pGetData() + 1, 1, r.pGetData() + 2, 1, 0);
  EXPECT_EQ(Text(r), u"abbbc");
}

TEST(TextBuilder, NarrowSourcesInsideTheOwnBlock) {
  std::string s(1020, 'a');
  s += "0123456789";
  CNarrowTextBuilder b;
  b.AppendN(s.c_str(), static_cast<int>(s.size()));
  b.AppendN(b.pGetData() + 1020, 10);
  EXPECT_EQ(Bytes(b), s + "0123456789");
  CNarrowTextBuilder c;
  c.AppendN(s.c_str(), static_cast<int>(s.size()));
  c.AppendBuilder(c);
  EXPECT_EQ(Bytes(c), s + s);
  CNarrowTextBuilder p;
  p.Append("0123456789");
  p.Prepend(p.pGetData() + 2, 5);
  EXPECT_EQ(Bytes(p), "234560123456789");
}

TEST(TextBuilder, ReplaceAll) {
  struct Case {
    const char16_t *text;
    const char16_t *find;
    const char16_t *replacement;
    int start;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"it's 'x'", u"'", u"''", 0, u"it''s ''x''"},
      {u"''", u"'", u"''", 0, u"''''"},
      {u"a'b'c", u"'", u"''", 2, u"a'b''c"},
      {u"abcabc", u"b", u"X", 0, u"aXcaXc"},
      {u"abcabc", u"bc", u"", 0, u"aa"},
      {u"abab", u"ab", u"", 0, u""},
      {u"aaa", u"aa", u"b", 0, u"ba"},
      {u"ab", u"abc", u"x", 0, u"ab"},
      {u"abc", u"", u"x", 0, u"abc"},
      {u"abc", u"b", u"x", 3, u"abc"},
      {u"abc", u"b", u"x", 9, u"abc"},
      {u"abc", u"b", u"x", -1, u"abc"},
      {u"[a[b", u"[", u"[[]", 0, u"[[]a[[]b"},
  };
  for (const Case &c : cases) {
    CTextBuilder b;
    b.Append(c.text);
    const std::u16string find(c.find);
    const std::u16string replacement(c.replacement);
    b.ReplaceAll(find.c_str(), static_cast<int>(find.size()), replacement.c_str(),
                 static_cast<int>(replacement.size()), c.start);
    EXPECT_EQ(Text(b), c.expected) << "start " << c.start << ", find of " << find.size();
    EXPECT_EQ(b.nGetGrowStep(), 1024);
    if (b.nGetLength() > 0) EXPECT_EQ(b.pszGet()[b.nGetLength()], 0);
  }
  CTextBuilder empty;
  empty.ReplaceAll(u"a", 1, u"b", 1, 0);
  EXPECT_EQ(empty.nGetLength(), 0);
}

TEST(TextBuilder, NarrowReplaceAll) {
  CNarrowTextBuilder b;
  b.Append("it's");
  b.ReplaceAll("'", 1, "''", 2, 0);
  EXPECT_EQ(Bytes(b), "it''s");
}

TEST(TextBuilder, AppendInt) {
  struct Case {
    int value;
    int width;
    const char *expected;
  };
  const Case cases[] = {
      {7, 2, "07"},      {0, 2, "0"},       {12345, 3, "12345"}, {-5, 3, "-5"},
      {5, -1, "5"},      {42, 0, "42"},     {42, 5, "00042"},     {INT_MIN, 12, "-2147483648"},
      {INT_MAX, -1, "2147483647"},
  };
  for (const Case &c : cases) {
    CTextBuilder w;
    w.Append(u"#");
    w.AppendInt(c.value, c.width);
    CNarrowTextBuilder n;
    n.AppendInt(c.value, c.width);
    const std::string expected(c.expected);
    EXPECT_EQ(Text(w), u"#" + std::u16string(expected.begin(), expected.end()))
        << c.value << "/" << c.width;
    EXPECT_EQ(Bytes(n), expected) << c.value << "/" << c.width;
  }
}

TEST(TextBuilder, AppendInt64AndBinaryByte) {
  CTextBuilder b;
  b.AppendInt64(INT64_MIN);
  EXPECT_EQ(Text(b), u"-9223372036854775808");
  b.Truncate(0);
  b.AppendInt64(0);
  b.Append(u" ");
  b.AppendBinaryByte(0xA5);
  b.AppendBinaryByte(0x01);
  EXPECT_EQ(Text(b), u"0 1010010100000001");
}

TEST(TextBuilder, SearchesAtEveryStartStayInsideTheText) {
  CTextBuilder b;
  b.Append(u"a'b'c");
  CNarrowTextBuilder n;
  n.Append("a'b'c");
  struct Case {
    const char *name;
    int got;
    int expected;
  };
  const Case cases[] = {
      {"quote", b.nFindQuote(0), 1},
      {"quote from 2", b.nFindQuote(2), 3},
      {"quote at length", b.nFindQuote(5), -1},
      {"quote beyond", b.nFindQuote(6), -1},
      {"quote far beyond", b.nFindQuote(1 << 30), -1},
      {"quote negative", b.nFindQuote(-1), -1},
      {"find", b.nFind(u"'c", 0), 3},
      {"find beyond", b.nFind(u"c", 7), -1},
      {"find negative", b.nFind(u"a", -2), -1},
      {"find empty text", b.nFind(u"", 0), -1},
      {"find longer", b.nFind(u"a'b'cd", 0), -1},
      {"char", b.nFindChar(u'c', 0), 4},
      {"char beyond", b.nFindChar(u'c', 6), -1},
      {"narrow char", n.nFindChar('\'', 2), 3},
      {"narrow char beyond", n.nFindChar('a', 100), -1},
      {"narrow char negative", n.nFindChar('a', -5), -1},
      {"narrow find", n.nFind("b'", 0), 2},
      {"narrow find beyond", n.nFind("c", 6), -1},
      {"narrow find negative", n.nFind("a", -1), -1},
      {"empty builder", CTextBuilder().nFindQuote(0), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(TextBuilder, DeleteRemovesUnits) {
  CTextBuilder b;
  b.Append(u"0123456");
  b.Delete(1, 2);
  EXPECT_EQ(Text(b), u"03456");
  b.Delete(3, 99);
  EXPECT_EQ(Text(b), u"034");
  b.Delete(3, 1);
  b.Delete(-1, 1);
  EXPECT_EQ(Text(b), u"034");
  EXPECT_EQ(b.pszGet()[3], 0);
}

TEST(TextBuilder, AppendFromCodePage) {
  CTextBuilder b;
  b.Append(u"<");
  b.AppendFromCodePage("\x80 caf\xE9", 6, 1252);
  b.AppendFromCodePage("\xC3\xA9", 2, 65001);
  b.AppendFromCodePage("x", 0, 1252);
  b.AppendFromCodePage(nullptr, 3, 1252);
  EXPECT_EQ(Text(b), u"<\u20AC caf\u00E9\u00E9");
  EXPECT_EQ(b.pszGet()[b.nGetLength()], 0);
  // An unknown code page converts nothing, and nothing is appended.
  b.AppendFromCodePage("abc", 3, 99999);
  EXPECT_EQ(Text(b), u"<\u20AC caf\u00E9\u00E9");
}

TEST(TextBuilder, NarrowAppendWideAndAsUtf8) {
  CNarrowTextBuilder b;
  b.AppendWide(u"caf\u00E9\u20AC", 5, 1252);
  EXPECT_EQ(Bytes(b), "caf\xE9\x80");
  b.AppendWide(u"\u03A9", 1, 1252);  // not in 1252: the default character
  EXPECT_EQ(Bytes(b), "caf\xE9\x80?");
  b.AppendWide(nullptr, 1, 1252);
  b.AppendWide(u"x", 0, 1252);
  EXPECT_EQ(b.nGetLength(), 6);

  CNarrowTextBuilder u;
  u.AppendAsUtf8("caf\xE9", 4, 1252);
  EXPECT_EQ(Bytes(u), "caf\xC3\xA9");
  // Shift-JIS U+30BD: lead 0x83 with the ASCII-range trail byte 0x5C.
  u.AppendAsUtf8("\x83\x5C!", 3, 932);
  EXPECT_EQ(Bytes(u), "caf\xC3\xA9\xE3\x82\xBD!");
  EXPECT_EQ(u.pszGet()[u.nGetLength()], 0);
}

TEST(TextBuilder, CodePageAwareSearchSkipsTrailBytes) {
  // 0x83 0x5B is one Shift-JIS character whose trail byte is "[".
  CNarrowTextBuilder b;
  b.Append("\x83[x[");
  EXPECT_EQ(b.nFind("[", 0), 1);
  EXPECT_EQ(b.nFindInCodePage("[", 1, 0, 932), 3);
  EXPECT_EQ(b.nFindInCodePage("[", 1, 0, 1252), 1);
  EXPECT_EQ(b.nFindInCodePage("[", 1, 9, 932), -1);
  b.ReplaceAllInCodePage("[", 1, "[[]", 3, 0, 932);
  EXPECT_EQ(Bytes(b), "\x83[x[[]");
}

TEST(TextBuilder, ListBuilderSeparatesItemsWithCommas) {
  CTextListBuilder b;
  EXPECT_EQ(b.nGetGrowStep(), 1024);
  EXPECT_EQ(b.nGetItemCount(), 0);
  b.AppendItem(u"a");
  b.AppendItem(u"b");
  b.AppendItem(u"c");
  EXPECT_EQ(Text(b), u"a,b,c");
  EXPECT_EQ(b.nGetItemCount(), 3);
}

TEST(TextBuilder, AppendStringTakesItsTextAndLength) {
  CTextBuilder b;
  b.AppendString(CTString(u"abc"));
  b.AppendString(CTString());
  EXPECT_EQ(Text(b), u"abc");
}

}  // namespace
}  // namespace rurir
