// Tests of CDualText: UTF-16 and 8-bit storage, the cache made on demand and
// emptied by changes, appends across code pages, positions in storage units,
// and the double-byte rules of ReplaceChar and the keyword search.
#include "foundation/DualText.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/TString.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

class DualText : public ::testing::Test {
 protected:
  void SetUp() override { rurir::testing::BindTestHostServices(); }
};

std::u16string Wide(const CDualText &t) { return t.pszGetWide(); }
std::string Narrow(const CDualText &t) { return t.pszGetNarrow(); }
std::string Stored(const CDualText &t) {
  return std::string(t.GetNarrowBuilder().pszGet(), t.GetNarrowBuilder().nGetLength());
}

TEST_F(DualText, EmptyFormsAreStaticEmptyTexts) {
  CDualText w(kDualTextWide, 1252);
  CDualText n(1252, 1252);
  EXPECT_EQ(Wide(w), u"");
  EXPECT_EQ(Narrow(w), "");
  EXPECT_EQ(Wide(n), u"");
  EXPECT_EQ(Narrow(n), "");
  EXPECT_EQ(w.GetWideCharAt(0), 0);
  EXPECT_FALSE(n.bIsSpaceAt(0));
}

TEST_F(DualText, WideStorageMakesTheNarrowFormInTheOutputCodePage) {
  CDualText t(kDualTextWide, 1252);
  t.AppendWide(u"caf\u00E9", 4);
  EXPECT_EQ(Narrow(t), "caf\xE9");
  t.AppendWide(u" \u20AC", 2);  // the change empties the cache; it is made again
  EXPECT_EQ(Narrow(t), "caf\xE9 \x80");
  EXPECT_EQ(Wide(t), u"caf\u00E9 \u20AC");
  EXPECT_EQ(t.nGetLength(), 6);
  EXPECT_EQ(t.GetWideCharAt(3), u'\u00E9');
  EXPECT_EQ(t.GetWideCharAt(6), 0);
  EXPECT_TRUE(t.bIsSpaceAt(4));
  EXPECT_FALSE(t.bIsSpaceAt(3));
}

TEST_F(DualText, EightBitStorageHoldsOneByteForEAcute) {
  CDualText t(1252, 1252);
  t.AppendWide(u"\u00E9", 1);
  EXPECT_EQ(t.nGetLength(), 1);
  EXPECT_EQ(Stored(t), "\xE9");
  EXPECT_EQ(Wide(t), u"\u00E9");
  t.AppendString(CTString(u"t\u00E9"));
  EXPECT_EQ(Wide(t), u"\u00E9t\u00E9");
  EXPECT_EQ(Narrow(t), "\xE9t\xE9");
}

TEST_F(DualText, AppendNarrowFromEachKindOfCodePage) {
  CDualText wide(kDualTextWide, 1252);
  wide.AppendNarrow("caf\xE9", 4);  // -1: the output code page
  wide.AppendNarrow("\xC3\xA9", 2, 65001);
  EXPECT_EQ(Wide(wide), u"caf\u00E9\u00E9");

  CDualText same(1252, 1252);
  same.AppendNarrow("\x81\xE9", 2, 1252);  // bytes as they are
  EXPECT_EQ(Stored(same), "\x81\xE9");

  CDualText utf8(65001, 1252);
  utf8.AppendNarrow("caf\xE9", 4, 1252);
  EXPECT_EQ(Stored(utf8), "caf\xC3\xA9");
  EXPECT_EQ(Wide(utf8), u"caf\u00E9");

  CDualText other(1252, 1252);
  other.AppendNarrow("\xC3\xA9\xE2\x82\xAC", 5, 65001);  // through UTF-16
  EXPECT_EQ(Stored(other), "\xE9\x80");
  other.AppendNarrow(nullptr, 3, 65001);
  other.AppendNarrow("x", 0, 65001);
  EXPECT_EQ(Stored(other), "\xE9\x80");
}

TEST_F(DualText, AppendNarrowFromItsOwnCache) {
  CDualText t(kDualTextWide, 1252);
  t.AppendWide(u"ab\u00E9", 3);
  const char *pNarrow = t.pszGetNarrow();
  t.AppendNarrow(pNarrow, 3, 1252);
  EXPECT_EQ(Wide(t), u"ab\u00E9ab\u00E9");
}

TEST_F(DualText, AppendDualTextCopiesBytesOrConverts) {
  CDualText wide(kDualTextWide, 1252);
  wide.AppendWide(u"\u00E9x", 2);
  CDualText n932(932, 932);
  n932.AppendNarrow("\x83\x5B", 2, 932);
  CDualText other932(932, 932);
  other932.AppendDualText(n932);
  EXPECT_EQ(Stored(other932), "\x83\x5B");  // copied

  CDualText n1252(1252, 1252);
  n1252.AppendWide(u"a", 1);
  n1252.AppendDualText(wide);  // converted into the storage
  EXPECT_EQ(Stored(n1252), "a\xE9x");

  CDualText utf8(65001, 65001);
  utf8.AppendDualText(n1252);  // another code page: through its wide form
  EXPECT_EQ(Stored(utf8), "a\xC3\xA9x");

  wide.AppendDualText(wide);
  EXPECT_EQ(Wide(wide), u"\u00E9x\u00E9x");
  n1252.AppendDualText(n1252);
  EXPECT_EQ(Stored(n1252), "a\xE9xa\xE9x");
}

TEST_F(DualText, AppendIntAndPrependWide) {
  CDualText w(kDualTextWide, 1252);
  w.AppendWide(u"x", 1);
  w.AppendInt(7, 3);
  w.PrependWide(u"\u00E9=", 2);
  EXPECT_EQ(Wide(w), u"\u00E9=x007");
  CDualText n(1252, 1252);
  n.AppendWide(u"x", 1);
  EXPECT_EQ(Wide(n), u"x");  // fill the cache, then change the storage
  n.AppendInt(-4, 3);
  n.PrependWide(u"\u00E9=", 2);
  EXPECT_EQ(Stored(n), "\xE9=x-4");
  EXPECT_EQ(Wide(n), u"\u00E9=x-4");
  n.PrependWide(nullptr, 2);
  n.PrependWide(u"q", 0);
  EXPECT_EQ(Stored(n), "\xE9=x-4");
}

TEST_F(DualText, ReplaceCharInEachStorage) {
  CDualText w(kDualTextWide, 1252);
  w.AppendWide(u"a[b[", 4);
  w.ReplaceChar(u"[", u"[[]", 3, 2);
  EXPECT_EQ(Wide(w), u"a[b[[]");
  CDualText n(1252, 1252);
  n.AppendWide(u"\u00E9[", 2);
  n.ReplaceChar(u"[", u"[[]", -1, 0);
  EXPECT_EQ(Stored(n), "\xE9[[]");
  EXPECT_EQ(Wide(n), u"\u00E9[[]");
  CDualText u(65001, 65001);
  u.AppendWide(u"\u00E9[", 2);
  u.ReplaceChar(u"[", u"", 0, 0);
  EXPECT_EQ(Stored(u), "\xC3\xA9");
  CDualText empty(1252, 1252);
  empty.ReplaceChar(u"[", u"x", 1, 0);
  EXPECT_TRUE(empty.bIsEmpty());
}

// In these code pages the byte of "[" (0x5B) is also a trail byte; replacing
// it there broke the character (and changed the SQL text's meaning).
TEST_F(DualText, ReplaceCharNeverMatchesATrailByte) {
  struct Case {
    int codePage;
    const char *character;  // two bytes with a trail byte of 0x5B
  };
  const Case cases[] = {{932, "\x83\x5B"}, {936, "\x81\x5B"}, {950, "\xA4\x5B"}, {1361, "\x88\x5B"}};
  for (const Case &c : cases) {
    CDualText t(c.codePage, c.codePage);
    const std::string text = std::string(c.character) + "[" + c.character + "x[";
    t.AppendNarrow(text.c_str(), static_cast<int>(text.size()), c.codePage);
    t.ReplaceChar(u"[", u"[[]", 3, 0);
    EXPECT_EQ(Stored(t), std::string(c.character) + "[[]" + c.character + "x[[]") << c.codePage;
  }
}

TEST_F(DualText, KeywordSearchNeverStartsOnATrailByte) {
  CDualText t(932, 932);
  // 0x83 0x45 is one character whose trail byte is "E".
  const char text[] = "\x83" "ESCAPE x ESCAPE";
  t.AppendNarrow(text, static_cast<int>(sizeof(text) - 1), 932);
  EXPECT_EQ(t.GetNarrowBuilder().nFind("ESCAPE", 0), 1);  // a plain byte search
  EXPECT_EQ(t.nFindEscape(0), 10);
  CDualText w(kDualTextWide, 1252);
  w.AppendWide(u"LIKE 'a' ESCAPE '\\'", 19);
  EXPECT_EQ(w.nFindEscape(0), 9);
  EXPECT_EQ(w.nFindEscape(10), -1);
  EXPECT_EQ(w.nFindQuote(0), 5);
  EXPECT_EQ(w.nFindQuote(8), 16);
  CDualText n(1252, 1252);
  n.AppendWide(u"LIKE 'a' ESCAPE", 15);
  EXPECT_EQ(n.nFindQuote(6), 7);
  EXPECT_EQ(n.nFindEscape(0), 9);
  EXPECT_EQ(n.nFindQuote(99), -1);
}

// Positions are bytes of the 8-bit storage: UTF-8 "ééé" is 6 bytes but 3
// wide characters, and positions 4 and 5 were ignored before.
TEST_F(DualText, TruncateAndDeleteUseStoragePositions) {
  CDualText t(65001, 65001);
  t.AppendWide(u"\u00E9\u00E9\u00E9", 3);
  EXPECT_EQ(Wide(t), u"\u00E9\u00E9\u00E9");
  t.Truncate(4);
  EXPECT_EQ(Stored(t), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(Wide(t), u"\u00E9\u00E9");
  t.Truncate(9);
  EXPECT_EQ(t.nGetLength(), 4);

  CDualText d(65001, 65001);
  d.AppendWide(u"\u00E9\u00E9\u00E9x", 4);
  EXPECT_EQ(Wide(d), u"\u00E9\u00E9\u00E9x");
  d.Delete(4, 2);
  EXPECT_EQ(Stored(d), "\xC3\xA9\xC3\xA9x");
  EXPECT_EQ(Wide(d), u"\u00E9\u00E9x");
  d.Delete(2, 10);  // reaching the end: cut at the position
  EXPECT_EQ(Stored(d), "\xC3\xA9");
  d.Delete(3, 1);
  d.Delete(-1, 1);
  EXPECT_EQ(Stored(d), "\xC3\xA9");

  CDualText w(kDualTextWide, 1252);
  w.AppendWide(u"abcdef", 6);
  w.Delete(1, 2);
  EXPECT_EQ(Wide(w), u"adef");
  w.Truncate(2);
  EXPECT_EQ(Wide(w), u"ad");
  EXPECT_EQ(Narrow(w), "ad");
}

// UTF-8 storage takes 8-bit text of a double-byte code page through the run
// conversion: an ASCII trail byte stays with its lead byte.
TEST_F(DualText, Utf8StorageTakesDoubleByteTextWithAsciiTrailBytes) {
  struct Case {
    int codePage;
    const char *bytes;
    const char *utf8;
    std::u16string wide;
  };
  const Case cases[] = {
      {932, "\x83\x5C!", "\xE3\x82\xBD!", u"\u30BD!"},     // U+30BD, trail "\"
      {932, "a\x83\x5B" "b", "a\xE3\x82\xBC" "b", u"a\u30BCb"},  // U+30BC, trail "["
  };
  for (const Case &c : cases) {
    CDualText t(65001, 65001);
    t.AppendNarrow(c.bytes, static_cast<int>(std::string(c.bytes).size()), c.codePage);
    EXPECT_EQ(Stored(t), c.utf8) << c.codePage;
    EXPECT_EQ(Wide(t), c.wide) << c.codePage;
  }
}

// Truncate to 0 empties the text however it is stored; the cache follows.
TEST_F(DualText, TruncateToZeroEmptiesBothForms) {
  for (int32_t nStorage : {kDualTextWide, 1252, 65001}) {
    CDualText t(nStorage, 1252);
    t.AppendWide(u"abc", 3);
    EXPECT_EQ(Wide(t), u"abc");
    EXPECT_EQ(Narrow(t), "abc");
    t.Truncate(0);
    EXPECT_TRUE(t.bIsEmpty()) << nStorage;
    EXPECT_EQ(Wide(t), u"") << nStorage;
    EXPECT_EQ(Narrow(t), "") << nStorage;
    t.AppendWide(u"d", 1);
    EXPECT_EQ(Wide(t), u"d") << nStorage;
    EXPECT_EQ(Narrow(t), "d") << nStorage;
  }
}

}  // namespace
}  // namespace rurir
