// Tests of the text builders: fixed-step growth, truncation, prepend, the
// replacement pass, number appends, searches at every start, code-page appends,
// sources inside the own block, and the list builder. Not of the codecs.
#include "foundation/TextBuilder.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <string>

#include "foundation/TString.h"
#include "platform/CodePage.h"
#include "platform/Memory.h"

namespace rurir {
namespace {

// Builds from pointer and length, not up to the first zero, so a wrong length shows in the
// comparison. Terminators are therefore checked separately in the tests.
std::u16string Text(const CTextBuilder &b) { return std::u16string(b.pszGet(), b.nGetLength()); }
std::string Bytes(const CNarrowTextBuilder &b) { return std::string(b.pszGet(), b.nGetLength()); }

TEST(TextBuilder, StartsWithoutBlockAndStep1024) {
  CTextBuilder b;
  EXPECT_EQ(b.pGetData(), nullptr);
  EXPECT_EQ(b.nGetLength(), 0);
  EXPECT_EQ(b.nGetCapacity(), 0);
  EXPECT_EQ(b.nGetGrowStep(), 1024);
  // Without a block the text must still be readable as an empty zero-terminated string, although
  // pGetData is null.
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
  // The result lies strictly above n: (n / step + 1) * step. So 1000 gives 1024, while 1024 itself
  // is already a multiple and gives 2048.
  for (const Case &c : {Case{1024, 2048}, Case{1000, 1024}, Case{0, 1024}, Case{1, 1024},
                        Case{2047, 2048}, Case{3000, 3072}}) {
    CTextBuilder b;
    b.Grow(c.n);
    EXPECT_EQ(b.nGetCapacity(), c.capacity) << c.n;
  }
  // The constructor argument is the step: 25 / 10 + 1 is 3, times 10 makes 30.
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
  // The 1025th unit no longer fits in 1024 and brings one more step.
  b.Append(u"x");
  EXPECT_EQ(b.nGetCapacity(), 2048);
  EXPECT_EQ(b.nGetLength(), 1025);
  EXPECT_EQ(b.pszGet()[1025], 0);
  // Null sources, empty texts and a count of zero add nothing, even when null comes with a count
  // of 3.
  b.Append(nullptr);
  b.Append(u"");
  b.AppendN(u"zz", 0);
  b.AppendN(nullptr, 3);
  EXPECT_EQ(b.nGetLength(), 1025);
}

TEST(TextBuilder, SizesPastTheLimitAreRefused) {
  CTextBuilder b;
  b.Append(u"abc");
  // The cast comes before the addition, so the limit plus one is formed in 64 bits and reaches
  // Grow unwrapped.
  EXPECT_THROW(b.Grow(int64_t(kTextBuilderMaxUnits) + 1), std::bad_alloc);
  // length + width would pass the limit (computed in 64 bits, never wrapped)
  EXPECT_THROW(b.AppendInt(1, INT_MAX), std::bad_alloc);
  EXPECT_EQ(Text(b), u"abc");
}

TEST(TextBuilder, AllocationFailureThrowsAndKeepsTheText) {
  CTextBuilder b;
  b.Append(u"abc");
  std::u16string big(5000, u'q');
  // From here the next allocation fails. 5000 units cannot fit in the first block, so the append
  // must ask for memory and throw before it touches the text.
  platform::testing::FailAllocationsAfter(0);
  EXPECT_THROW(b.Append(big.c_str()), std::bad_alloc);
  // The switch outlives this builder and has to be reset, or later tests would fail to allocate.
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(Text(b), u"abc");
}

TEST(TextBuilder, TruncateToZeroReadsEmptyButKeepsTheBlock) {
  CTextBuilder b;
  b.Append(u"abcdef");
  char16_t *pBlock = b.pGetData();
  // A length beyond the end changes nothing; Truncate only shortens.
  b.Truncate(10);
  EXPECT_EQ(Text(b), u"abcdef");
  b.Truncate(4);
  EXPECT_EQ(Text(b), u"abcd");
  EXPECT_EQ(b.pszGet()[4], 0);
  b.Truncate(0);
  EXPECT_EQ(b.nGetLength(), 0);
  // This compares addresses: at length zero pszGet answers the shared empty text, while pGetData
  // still gives the block, ready for reuse.
  EXPECT_EQ(b.pszGet(), CTextBuilder::kEmpty);
  EXPECT_EQ(b.pGetData(), pBlock);
  // Only the length changes: the old characters stay, the first one too.
  EXPECT_EQ(std::u16string(b.pGetData(), 4), u"abcd");
  // The old 'b' is still in the block at index 1, so a search bounded by anything other than the
  // length would find it.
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
  // 2000 + 9 units make 2009, so index 1998 shows the last two z and then the whole old text,
  // which proves that the move up lost nothing at the seam.
  EXPECT_EQ(Text(b).substr(1998), u"zzhead-tail");
}

// Each of these copied from a block that had been moved or overwritten.
TEST(TextBuilder, SourcesInsideTheOwnBlock) {
  // 1010 + 10 makes 1020 units, four short of the first capacity. Ten more need 1030 and force a
  // new block while the source still lies in the old one.
  std::u16string s(1010, u'a');
  s += u"0123456789";
  CTextBuilder b;
  b.AppendN(s.c_str(), static_cast<int>(s.size()));
  ASSERT_EQ(b.nGetCapacity(), 1024);
  b.AppendN(b.pGetData() + 1010, 10);  // grows: the block moves
  EXPECT_EQ(b.nGetCapacity(), 2048);
  EXPECT_EQ(Text(b), s + u"0123456789");

  CTextBuilder c;
  c.AppendN(s.c_str(), static_cast<int>(s.size()));
  // Source and target share one length field, so the count must be taken before the append changes
  // it; the text is then 2040 units.
  c.AppendBuilder(c);
  EXPECT_EQ(Text(c), s + s);

  CTextBuilder p;
  p.Append(u"0123456789");
  p.Prepend(p.pGetData() + 2, 5);  // the move up overwrites the source
  EXPECT_EQ(Text(p), u"234560123456789");

  CTextBuilder r;
  r.Append(u"a-b-c");
  // Both arguments lie in the text being changed. Writing 'b' over index 1 in place would also
  // change what is searched for, and the second '-' would stay.
  r.ReplaceAll(r.pGetData() + 1, 1, r.pGetData() + 2, 1, 0);
  EXPECT_EQ(Text(r), u"abbbc");
}

// The narrow builder has to keep the same rules for overlapping sources, with bytes as its units.
TEST(TextBuilder, NarrowSourcesInsideTheOwnBlock) {
  std::string s(1010, 'a');
  s += "0123456789";
  CNarrowTextBuilder b;
  b.AppendN(s.c_str(), static_cast<int>(s.size()));
  ASSERT_EQ(b.nGetCapacity(), 1024);
  b.AppendN(b.pGetData() + 1010, 10);  // grows: the block moves
  EXPECT_EQ(b.nGetCapacity(), 2048);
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
  // One pass from left to right, without overlaps and without looking at inserted text: "aaa" with
  // "aa" to "b" gives "ba", and two quotes become four rather than growing forever. An empty
  // search text, or a start that is negative, at the end or beyond it, leaves the text alone.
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
    // Lengths are passed explicitly, so neither text has to be measured, and an empty replacement
    // simply deletes.
    b.ReplaceAll(find.c_str(), static_cast<int>(find.size()), replacement.c_str(),
                 static_cast<int>(replacement.size()), c.start);
    EXPECT_EQ(Text(b), c.expected) << "start " << c.start << ", find of " << find.size();
    // A replacement pass must not alter the step that the builder was created with.
    EXPECT_EQ(b.nGetGrowStep(), 1024);
    EXPECT_EQ(b.pszGet()[b.nGetLength()], 0);
  }
  // A builder without a block has nothing to search and must not be read through its null data
  // pointer.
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
  // The width pads positive numbers with zeros: 42 at width 5 gives "00042". It never cuts, so
  // 12345 at width 3 stays whole. Zero and negative numbers are not padded, and a width of 0 or -1
  // asks for no padding. INT_MIN is here because its positive counterpart does not fit in an int.
  const Case cases[] = {
      {7, 2, "07"},      {0, 2, "0"},       {12345, 3, "12345"}, {-5, 3, "-5"},
      {5, -1, "5"},      {42, 0, "42"},     {42, 5, "00042"},     {INT_MIN, 12, "-2147483648"},
      {INT_MAX, -1, "2147483647"},
  };
  for (const Case &c : cases) {
    CTextBuilder w;
    // The leading "#" shows that the number is appended; the narrow builder starts without a block
    // and so covers the first allocation.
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
  // The lowest value cannot be negated in 64 bits, so its digits have to be obtained without doing
  // so.
  b.AppendInt64(INT64_MIN);
  EXPECT_EQ(Text(b), u"-9223372036854775808");
  b.Truncate(0);
  b.AppendInt64(0);
  b.Append(u" ");
  // Eight digits are written, highest bit first and with leading zeros: 0xA5 gives 10100101 and
  // 0x01 gives 00000001.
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
  // The text has 5 units with quotes at 1 and 3. The searches run while this table is being
  // filled; the loop below only compares. An empty search text is found at its start, the end
  // included, so start 5 gives 5 and start 6 gives -1. A builder without text answers -1 even at
  // start 0.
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
      {"find empty text at the start", b.nFind(u"", 0), 0},
      {"find empty text from 2", b.nFind(u"", 2), 2},
      {"find empty text at length", b.nFind(u"", 5), 5},
      {"find empty text beyond", b.nFind(u"", 6), -1},
      {"find empty text negative", b.nFind(u"", -1), -1},
      {"find empty text in empty builder", CTextBuilder().nFind(u"", 0), -1},
      {"narrow find empty text", n.nFind("", 3), 3},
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
  // Takes a start and a count: units 1 and 2 go, leaving "03456".
  b.Delete(1, 2);
  EXPECT_EQ(Text(b), u"03456");
  // The count is cut to what is left, here two units.
  b.Delete(3, 99);
  EXPECT_EQ(Text(b), u"034");
  // A start equal to the length, or a negative one, deletes nothing.
  b.Delete(3, 1);
  b.Delete(-1, 1);
  EXPECT_EQ(Text(b), u"034");
  EXPECT_EQ(b.pszGet()[3], 0);
}

TEST(TextBuilder, AppendFromCodePage) {
  CTextBuilder b;
  b.Append(u"<");
  // Byte 0x80 is the euro sign in 1252, so the bytes must go through the code page and not simply
  // be widened.
  b.AppendFromCodePage("\x80 caf\xE9", 6, 1252);
  // Two bytes become one unit here, so the length must grow by what the conversion wrote and not
  // by the count passed in.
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
  // Five units become five bytes: in 1252 the accented e is 0xE9 and the euro sign 0x80.
  b.AppendWide(u"caf\u00E9\u20AC", 5, 1252);
  EXPECT_EQ(Bytes(b), "caf\xE9\x80");
  b.AppendWide(u"\u03A9", 1, 1252);  // not in 1252: the default character
  EXPECT_EQ(Bytes(b), "caf\xE9\x80?");
  b.AppendWide(nullptr, 1, 1252);
  b.AppendWide(u"x", 0, 1252);
  EXPECT_EQ(b.nGetLength(), 6);

  CNarrowTextBuilder u;
  // Four bytes become five, because 0xE9 takes two bytes in UTF-8.
  u.AppendAsUtf8("caf\xE9", 4, 1252);
  EXPECT_EQ(Bytes(u), "caf\xC3\xA9");
  // Shift-JIS U+30BD: lead 0x83 with the ASCII-range trail byte 0x5C.
  u.AppendAsUtf8("\x83\x5C!", 3, 932);
  EXPECT_EQ(Bytes(u), "caf\xC3\xA9\xE3\x82\xBD!");
  EXPECT_EQ(u.pszGet()[u.nGetLength()], 0);
}

// Pages with shift sequences need more than four bytes a unit; the room used
// to be 4 x n there and such a text was dropped.
TEST(TextBuilder, NarrowAppendWideSizesShiftingPagesByTheirConversion) {
  struct Case {
    int32_t nCodePage;
    std::u16string text;
    std::string bytes;
  };
  // The first text has 4 units but needs 18 bytes: four shift sequences of 3, two characters of 2
  // and two letters. The second turns one unit into 5 bytes. Both pass four bytes a unit, so the
  // room has to come from the conversion itself.
  const Case cases[] = {
      {50220, u"\u3042a\u3044b", "\x1b$B$\"\x1b(Ba\x1b$B$$\x1b(Bb"},
      {65000, u"\u00e9", "+AOk-"},
  };
  for (const Case &c : cases) {
    CNarrowTextBuilder b;
    b.Append("<");
    b.AppendWide(c.text.data(), int(c.text.size()), c.nCodePage);
    EXPECT_EQ(Bytes(b), "<" + c.bytes) << c.nCodePage;
    EXPECT_EQ(b.pszGet()[b.nGetLength()], 0);
  }
}

TEST(TextBuilder, CodePageAwareSearchSkipsTrailBytes) {
  // 0x83 0x5B is one Shift-JIS character whose trail byte is "[".
  CNarrowTextBuilder b;
  b.Append("\x83[x[");
  // The plain search compares bytes and stops at index 1, inside the two-byte character.
  EXPECT_EQ(b.nFind("[", 0), 1);
  // Walking by characters from the start skips 0x83 and its trail byte together, so the first real
  // bracket is at 3. In 1252 each byte is a character of its own, and index 1 is right again.
  EXPECT_EQ(b.nFindInCodePage("[", 1, 0, 932), 3);
  EXPECT_EQ(b.nFindInCodePage("[", 1, 0, 1252), 1);
  EXPECT_EQ(b.nFindInCodePage("[", 1, 9, 932), -1);
  // Only the bracket at index 3 is replaced; expanding the one at index 1 would tear its character
  // apart.
  b.ReplaceAllInCodePage("[", 1, "[[]", 3, 0, 932);
  EXPECT_EQ(Bytes(b), "\x83[x[[]");
}

TEST(TextBuilder, ListBuilderSeparatesItemsWithCommas) {
  CTextListBuilder b;
  EXPECT_EQ(b.nGetGrowStep(), 1024);
  EXPECT_EQ(b.nGetItemCount(), 0);
  // The comma goes in front of each item but the first, so no trailing one has to be removed at
  // the end.
  b.AppendItem(u"a");
  b.AppendItem(u"b");
  b.AppendItem(u"c");
  EXPECT_EQ(Text(b), u"a,b,c");
  EXPECT_EQ(b.nGetItemCount(), 3);
}

TEST(TextBuilder, AppendStringTakesItsTextAndLength) {
  CTextBuilder b;
  b.AppendString(CTString(u"abc"));
  // A default CTString holds no text, and appending it must leave both characters and length as
  // they were.
  b.AppendString(CTString());
  EXPECT_EQ(Text(b), u"abc");
}

// Every operation whose source may lie in the builder's own block, with and
// without growth, against a std::basic_string model; both builders.
template <class TBuilder, class TUnit>
void CheckSourcesInsideTheBlock() {
  using Str = std::basic_string<TUnit>;
  // A pattern with a '-' at every tenth place and none in the first nine.
  auto pattern = [](int n) {
    Str s;
    // Stepping by 7 makes neighbours differ (a, h, o, v, c), so a copy taken from a shifted or
    // overwritten source cannot look right by chance.
    for (int i = 0; i < n; ++i)
      s += static_cast<TUnit>(i % 10 == 9 ? '-' : 'a' + (i * 7) % 26);
    return s;
  };
  auto text = [](const TBuilder &b) { return Str(b.pszGet(), b.nGetLength()); };
  enum class Op { kAppendN, kAppendBuilder, kPrepend, kReplaceLonger, kReplaceShorter, kReplaceSame };
  struct Case {
    const char *name;
    Op op;
    int fill;
    int from;
    int count;
    bool grows;
  };
  // Expected growth follows from the step of 1024. Fill 1020 plus 10 needs 1030 and grows; 300
  // doubled is 600 and stays, 600 doubled is 1200 and grows. The 1020 units hold 102 dashes, so
  // five units for each dash add 408 and grow to 1428, while removing them leaves 918.
  const Case cases[] = {
      {"AppendN growing", Op::kAppendN, 1020, 3, 10, true},
      {"AppendN in place", Op::kAppendN, 100, 3, 10, false},
      {"AppendN of the whole text growing", Op::kAppendN, 1020, 0, 1020, true},
      {"AppendBuilder of itself growing", Op::kAppendBuilder, 600, 0, 600, true},
      {"AppendBuilder of itself in place", Op::kAppendBuilder, 300, 0, 300, false},
      {"Prepend growing", Op::kPrepend, 1020, 5, 10, true},
      {"Prepend in place", Op::kPrepend, 100, 5, 10, false},
      {"Prepend of the whole text", Op::kPrepend, 700, 0, 700, true},
      {"ReplaceAll longer growing", Op::kReplaceLonger, 1020, 0, 5, true},
      {"ReplaceAll shorter", Op::kReplaceShorter, 1020, 0, 0, false},
      {"ReplaceAll same length", Op::kReplaceSame, 1020, 0, 1, false},
  };
  for (const Case &c : cases) {
    TBuilder b;
    const Str original = pattern(c.fill);
    b.AppendN(original.c_str(), c.fill);
    const int nCapacity = b.nGetCapacity();
    // Valid only until the operation below, which may move the block. It is used to form the
    // arguments and never read afterwards.
    const TUnit *pBlock = b.pGetData();
    Str expected;
    switch (c.op) {
      case Op::kAppendN:
        b.AppendN(pBlock + c.from, c.count);
        // The model takes its part from the separate copy, which the builder cannot move or
        // overwrite.
        expected = original + original.substr(static_cast<size_t>(c.from), static_cast<size_t>(c.count));
        break;
      case Op::kAppendBuilder:
        b.AppendBuilder(b);
        expected = original + original;
        break;
      case Op::kPrepend:
        b.Prepend(pBlock + c.from, c.count);
        expected = original.substr(static_cast<size_t>(c.from), static_cast<size_t>(c.count)) + original;
        break;
      case Op::kReplaceLonger:
      case Op::kReplaceShorter:
      case Op::kReplaceSame: {
        // Find the '-' at place 9 and replace it by the text's own first units.
        b.ReplaceAll(pBlock + 9, 1, pBlock + c.from, c.count, 0);
        const Str replacement = original.substr(static_cast<size_t>(c.from), static_cast<size_t>(c.count));
        // Each dash of the untouched copy is replaced once. The replacements come from the first
        // nine places and contain no dash, so nothing inserted could match again.
        for (TUnit u : original) {
          if (u == static_cast<TUnit>('-'))
            expected += replacement;
          else
            expected += u;
        }
        break;
      }
    }
    EXPECT_EQ(text(b), expected) << c.name;
    EXPECT_EQ(b.pszGet()[b.nGetLength()], 0) << c.name;
    // Checks both directions: a case meant to move the block must really do so, or it would no
    // longer test a source in a released block, and an in-place case must not grow.
    EXPECT_EQ(b.nGetCapacity() > nCapacity, c.grows) << c.name;
  }
}

TEST(TextBuilder, EveryOperationTakesASourceFromItsOwnBlock) {
  // The unit type is named separately because the helper builds its string model from it.
  CheckSourcesInsideTheBlock<CTextBuilder, char16_t>();
  CheckSourcesInsideTheBlock<CNarrowTextBuilder, char>();
}

TEST(TextBuilder, AppendAsUtf8FromItsOwnBlock) {
  CNarrowTextBuilder b;
  // 1010 + 9 makes 1019 bytes, so only five are free below 1024, while the converted tail needs
  // ten. The block must move while it is still the source.
  const std::string s = std::string(1010, 'a') + "caf\xE9 tail";
  b.AppendN(s.c_str(), static_cast<int>(s.size()));
  b.AppendAsUtf8(b.pGetData() + 1010, 9, 1252);  // 4 x 9 more: grows
  EXPECT_EQ(Bytes(b), s + "caf\xC3\xA9 tail");
}

// About 1,000 occurrences replaced by a text of 2.2M units need more than the
// longest builder; counted in 32 bits the size wrapped.
TEST(TextBuilder, ReplaceAllPastTheLimitIsRefusedAndLeavesTheText) {
  // 1,000 times 2,200,000 is 2,200,000,000, just above INT_MAX at 2,147,483,647, while the
  // replacement alone is small enough to build here.
  const int nReplacement = 2200000;
  {
    CTextBuilder b;
    const std::u16string quotes(1000, u'\'');
    b.AppendN(quotes.c_str(), 1000);
    const std::u16string replacement(static_cast<size_t>(nReplacement), u'x');
    // The size has to be checked before the first write, since the quotes must be intact after the
    // exception.
    EXPECT_THROW(b.ReplaceAll(u"'", 1, replacement.c_str(), nReplacement, 0), std::bad_alloc);
    EXPECT_EQ(Text(b), quotes);
  }
  {
    CNarrowTextBuilder b;
    const std::string quotes(1000, '\'');
    b.AppendN(quotes.c_str(), 1000);
    const std::string replacement(static_cast<size_t>(nReplacement), 'x');
    EXPECT_THROW(b.ReplaceAll("'", 1, replacement.c_str(), nReplacement, 0), std::bad_alloc);
    EXPECT_EQ(Bytes(b), quotes);
  }
}

// In 932, 936, 949, 950 and 1361 a trail byte may be ASCII: AppendAsUtf8 must
// give what converting the whole text through UTF-16 gives.
TEST(TextBuilder, AppendAsUtf8KeepsAsciiTrailBytesWithTheirLeadByte) {
  for (int32_t nCodePage : {932, 936, 949, 950, 1361}) {
    // Valid two-byte characters whose trail byte is ASCII.
    std::string chars;
    int nFound = 0;
    // Collects at most 40 pairs for each page. Steps of 7 from 0x40 reach nine trail values, up to
    // 0x78, so the pairs come from several lead bytes.
    for (int lead = 0x81; lead <= 0xFE && nFound < 40; ++lead) {
      if (!platform::bIsLeadByte(nCodePage, static_cast<uint8_t>(lead))) continue;
      for (int trail = 0x40; trail <= 0x7E && nFound < 40; trail += 7) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char16_t wide[2];
        // The strict flag rejects unassigned pairs, and a result other than 1 also drops pairs
        // that do not form a single UTF-16 unit.
        if (platform::nMultiByteToWide(nCodePage, platform::MB_ERR_INVALID_CHARS, pair, 2, wide, 2) != 1)
          continue;
        chars.append(pair, 2);
        ++nFound;
      }
    }
    // Without this lower bound a page that yields no pairs would leave only plain ASCII and pass
    // without testing anything.
    ASSERT_GE(nFound, 10) << nCodePage;
    // Mixed with ASCII runs and with each other.
    std::string text = "x";
    for (size_t i = 0; i < chars.size(); i += 2) {
      text.append(chars, i, 2);
      // i counts bytes in steps of two, so every third character is followed by ASCII and the
      // others touch. The bracket is itself a possible trail byte, which exposes a conversion that
      // loses its place.
      if (i % 6 == 0) text += "[a";
    }
    text += "z";
    // One unit for each byte is enough, since each pair collected above gives one unit and each
    // ASCII byte gives one.
    std::u16string wide(text.size() + 1, 0);
    const int64_t nWide = platform::nMultiByteToWide(nCodePage, 0, text.data(),
                                                     static_cast<int64_t>(text.size()), wide.data(),
                                                     static_cast<int64_t>(wide.size()));
    ASSERT_GT(nWide, 0) << nCodePage;
    // A UTF-16 unit takes at most three bytes in UTF-8, so this room cannot run short.
    std::string expected(static_cast<size_t>(nWide) * 3 + 1, 0);
    const int64_t nUtf8 = platform::nWideToMultiByte(platform::kCodePageUtf8, 0, wide.data(), nWide,
                                                     expected.data(),
                                                     static_cast<int64_t>(expected.size()));
    ASSERT_GT(nUtf8, 0) << nCodePage;
    // Cuts the buffer to the bytes written; the spare zeros would otherwise count in the
    // comparison.
    expected.resize(static_cast<size_t>(nUtf8));

    CNarrowTextBuilder b;
    b.AppendAsUtf8(text.data(), static_cast<int>(text.size()), nCodePage);
    EXPECT_EQ(Bytes(b), expected) << nCodePage;
  }
}

TEST(TextBuilder, ListBuilderItemsMayBeEmpty) {
  CTextListBuilder b;
  // After an empty first item the text is still empty, so the comma before "x" must depend on the
  // item count and not on the length. A null item counts as an empty one: three items give two
  // commas.
  b.AppendItem(u"");
  b.AppendItem(u"x");
  b.AppendItem(nullptr);
  EXPECT_EQ(Text(b), u",x,");
  EXPECT_EQ(b.nGetItemCount(), 3);
}

}  // namespace
}  // namespace rurir
