// The shared text helpers: host-backed compare, fold and case mapping; bounded
// copies and heap texts; the code-page helpers (with the run mend for trail
// bytes that are ASCII); number texts; locale-free compares; paths.
#include "foundation/TextUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "foundation/PathUtils.h"
#include "foundation/SharedString.h"
#include "foundation/TString.h"
#include "platform/Memory.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

// Maps a null pointer to the text "<null>", because building a std::u16string from null is
// undefined. A helper that wrongly returns null then shows up as a readable mismatch instead of a
// crash.
std::u16string S(const char16_t *p) { return p ? std::u16string(p) : u"<null>"; }

// Each test starts with the test host's services bound and ends with the allocator working
// normally again. The host charset and the C locale are not restored here, so a test that changes
// one of them has to put it back itself.
class TextUtils : public ::testing::Test {
 protected:
  void SetUp() override { rurir::testing::BindTestHostServices(); }
  // Runs even when an ASSERT leaves a test early, so a forced allocation failure cannot leak into
  // the next test.
  void TearDown() override { platform::testing::ResetAllocationFailures(); }
};

// ---- Host string service ----------------------------------------------------------

TEST_F(TextUtils, HostCompareIgnoresCaseAndAccentsAndAgreesWithTheFold) {
  // bEqual is the one expected answer for three routes: both host compares and equality of the
  // folded texts. A change to one route that is not made in the others breaks a row here. The row
  // with "elan " shows that a trailing blank counts as a difference.
  struct Pair {
    const char16_t *p1, *p2;
    bool bEqual;
  } pairs[] = {
      {u"\u00C9lan", u"elan", true}, {u"ELAN", u"elan", true}, {u"na\u00EFve", u"NAIVE", true},
      {u"elan", u"elam", false},     {u"elan", u"elan ", false}, {u"", u"", true},
  };
  for (const auto &p : pairs) {
    EXPECT_EQ(nHostCompareNoCase(p.p1, p.p2) == 0, p.bEqual) << S(p.p1).size();
    EXPECT_EQ(nHostCompareNoCase2(p.p1, p.p2) == 0, p.bEqual);
    // The folded text goes into a caller's buffer whose size is given in characters. 32 leaves
    // ample room for the short texts of the table.
    char16_t f1[32], f2[32];
    HostFoldCase(f1, 32, p.p1);
    HostFoldCase(f2, 32, p.p2);
    EXPECT_EQ(std::u16string(f1) == std::u16string(f2), p.bEqual);
  }
}

TEST_F(TextUtils, HostCaseMappingInPlace) {
  char16_t text[] = u"\u00E9lan Ab";
  HostMakeUpper(text);
  EXPECT_EQ(S(text), u"\u00C9LAN AB");
  HostMakeLower(text);
  EXPECT_EQ(S(text), u"\u00E9lan ab");
  char16_t part[] = u"abc";
  // With a count, only that many characters are mapped: 2 turns "abc" into "ABc" and leaves the
  // third alone.
  HostMakeUpper(part, 2);
  EXPECT_EQ(S(part), u"ABc");
  char16_t empty[] = u"";
  HostMakeUpper(empty);
  EXPECT_EQ(empty[0], 0);
  HostMakeUpper(part, int64_t{1} << 30);  // 2^30 characters or more: left alone
  EXPECT_EQ(S(part), u"ABc");
}

TEST_F(TextUtils, HostCharsetReads127AsZero) {
  rurir::testing::SetHostCharset(204);
  EXPECT_EQ(nGetHostCharset(), 204);
  rurir::testing::SetHostCharset(127);
  EXPECT_EQ(nGetHostCharset(), 0);
  // The charset is host state that outlives this test, so it goes back to 0 for the tests that
  // follow.
  rurir::testing::SetHostCharset(0);
}

// ---- Bounded copies and heap texts ----------------------------------------------

TEST_F(TextUtils, BoundedCopiesAlwaysTerminateWithinTheSize) {
  // Five units hold four characters and the terminator, which is why copying "abcdefg" returns 4
  // and leaves "abcd".
  char16_t out[5];
  EXPECT_EQ(nCopyTextW(out, 5, u"abcdefg"), 4);
  EXPECT_EQ(S(out), u"abcd");
  // The optional last argument limits how much of the source is read. Here it is the smaller
  // bound, so 2 characters are copied although 4 would fit.
  EXPECT_EQ(nCopyTextW(out, 5, u"abcdefg", 2), 2);
  EXPECT_EQ(S(out), u"ab");
  // A limit of -1 means up to the terminator, so the zero embedded after "a" ends the copy at 1
  // character.
  EXPECT_EQ(nCopyTextW(out, 5, u"a\0bc", -1), 1);
  // The marker shows that a size of 0 writes nothing at all, not even a terminator, for which
  // there is no room.
  out[0] = u'#';
  EXPECT_EQ(nCopyTextW(out, 0, u"xyz"), 0);
  EXPECT_EQ(out[0], u'#');
  nCopyTextW(out, 5, u"ab");
  // The result counts the characters added, not the new length. "ab" already uses two of the four
  // usable places, so only "cd" of "cdef" fits and 2 comes back.
  EXPECT_EQ(nAppendTextW(out, 5, u"cdef"), 2);
  EXPECT_EQ(S(out), u"abcd");

  char field[10];
  // The size is built into this helper: 9 characters and a terminator, so the field passed in must
  // have at least 10 bytes.
  EXPECT_EQ(nCopyText10(field, "0123456789abc"), 9);
  EXPECT_STREQ(field, "012345678");
  EXPECT_EQ(nCopyText10(field, "xyz", 2), 2);
  EXPECT_STREQ(field, "xy");

  // A null destination of size 0 only measures. With a length of -1 the terminator belongs to the
  // source, so "abc" counts as 4.
  EXPECT_EQ(nCopyTextWN(u"abc", -1, nullptr, 0), 4);
  char16_t dest[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(nCopyTextWN(u"abc", 2, dest, 4), 2);
  EXPECT_EQ(dest[2], u'#');  // no terminator added
  // The source is 4 units long including its terminator, but only 3 fit. The copy is cut to 3 and
  // dest is left without a terminator, so callers must go by the count.
  EXPECT_EQ(nCopyTextWN(u"abc", -1, dest, 3), 3);

  // The limit wins over a longer text, and the terminator wins over a larger limit, as the next
  // line shows with 2 out of 9.
  EXPECT_EQ(nStrLenMax("abcdef", 3), 3);
  EXPECT_EQ(nStrLenMax("ab", 9), 2);
  EXPECT_EQ(nWcsLenMax(u"abcdef", 4), 4);
  EXPECT_EQ(nStrLenA(nullptr), 0);
  EXPECT_EQ(nStrLenA("abc"), 3);
}

TEST_F(TextUtils, TrimRightSpaceUsesAFixedWhiteSpaceSet) {
  // Besides blank, tab, CR and LF, the trimmed tail holds a no-break space, an ideographic space
  // and a thin space. The trim works in place and stops at the "b".
  char16_t text[] = u"ab \t\r\n\u00A0\u3000\u2009";
  TrimRightSpaceW(text);
  EXPECT_EQ(S(text), u"ab");
  char16_t keep[] = u"ab\u200B";  // a zero-width space is not white space
  TrimRightSpaceW(keep);
  EXPECT_EQ(S(keep), u"ab\u200B");
  // Text made only of white space is trimmed down to the empty text, so the backward scan must
  // stop at the start of the buffer.
  char16_t all[] = u"   ";
  TrimRightSpaceW(all);
  EXPECT_EQ(S(all), u"");
}

TEST_F(TextUtils, HeapTextsAndTheirOutOfMemoryPaths) {
  // The length comes first and the text second. The copy takes 2 of the 3 characters and gets its
  // own terminator. Each text made by these helpers is released with FreeText, which also accepts
  // null.
  char16_t *p = DupTextWN(2, u"abc");
  EXPECT_EQ(S(p), u"ab");
  FreeText(p);
  char *q = DupTextAN(1, "xyz");
  EXPECT_STREQ(q, "x");
  FreeText(q);
  p = DupTextW(u"hello");
  EXPECT_EQ(S(p), u"hello");
  FreeText(p);
  q = DupTextA("hi");
  EXPECT_STREQ(q, "hi");
  FreeText(q);
  FreeText(nullptr);
  EXPECT_EQ(DupTextW(nullptr), nullptr);
  // A fresh text starts with a terminator, so it can be read as an empty text before anything is
  // written to it.
  p = AllocTextW(3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  FreeText(p);
  // From here no allocation succeeds, and this lasts over several calls until the reset below.
  // Each helper must report the failure through its return value.
  platform::testing::FailAllocationsAfter(0);
  EXPECT_EQ(DupTextW(u"x"), nullptr);
  EXPECT_EQ(DupTextA("x"), nullptr);
  EXPECT_EQ(AllocTextA(4), nullptr);
  EXPECT_EQ(pszToWideAlloc("abc", -1, 1252), nullptr);
  // The outputs start with values that are neither null nor zero, so the checks below prove that a
  // failed call clears both. The pointer value 1 is never dereferenced.
  char16_t *pw = reinterpret_cast<char16_t *>(1);
  int64_t n = 7;
  EXPECT_FALSE(bToWideAlloc("abc", 3, 1252, &pw, &n));
  EXPECT_EQ(pw, nullptr);
  EXPECT_EQ(n, 0);
  platform::testing::ResetAllocationFailures();
  EXPECT_TRUE(bIsDigit(u'7'));
  EXPECT_FALSE(bIsDigit(u'a'));
  EXPECT_EQ(nDigitValue(u'7'), 7);
}

// ---- Code pages ------------------------------------------------------------------

TEST_F(TextUtils, ToWideAllocIsStrictAndToNarrowAllocCountsTheTerminator) {
  char16_t *p = nullptr;
  int64_t n = 0;
  // Two double-byte characters: 0x93 0xFA and 0x96 0x7B. The four bytes become 2 characters, and n
  // reports those without the terminator.
  ASSERT_TRUE(bToWideAlloc("\x93\xFA\x96\x7B", 4, 932, &p, &n));
  EXPECT_EQ(S(p), u"\u65E5\u672C");
  EXPECT_EQ(n, 2);
  FreeText(p);
  // Even when -1 makes the call find the end itself, n leaves the terminator out and stays 3. The
  // narrow direction below counts it.
  ASSERT_TRUE(bToWideAlloc("abc", -1, 65001, &p, &n));
  EXPECT_EQ(n, 3);
  FreeText(p);
  EXPECT_FALSE(bToWideAlloc("a\xFF", 2, 65001, &p, &n));  // invalid byte: fails
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, 0);
  // An empty input is a success and yields an allocated empty text. A null result would read as
  // "<null>" in the next line.
  ASSERT_TRUE(bToWideAlloc("", 0, 1252, &p, &n));
  EXPECT_EQ(S(p), u"");
  FreeText(p);

  char *q = nullptr;
  ASSERT_TRUE(bToNarrowAlloc(u"\u20ACx", &q, &n, 1252));
  EXPECT_STREQ(q, "\x80x");
  // The euro sign is the one byte 0x80, then "x" and the terminator, which makes 3.
  EXPECT_EQ(n, 3);
  FreeText(q);
  ASSERT_TRUE(bToNarrowAlloc(u"\u03A9", &q, &n, 1252));  // no flags: the default character
  EXPECT_STREQ(q, "?");
  FreeText(q);
}

TEST_F(TextUtils, SingleCharactersAndWholeTexts) {
  // The expected value is a char literal rather than 0x80, since on platforms where char is signed
  // the byte compares as a negative number.
  EXPECT_EQ(WideCharToByte(u'\u20AC', 1252), '\x80');
  EXPECT_EQ(WideCharToByte(u'[', 932), '[');
  EXPECT_EQ(WideCharToByte(u'\u03A9', 1252), '?');
  char16_t *p = pszToWideAlloc("a\xE9z", -1, 1252);
  EXPECT_EQ(S(p), u"a\u00E9z");
  FreeText(p);
  p = pszToWideAlloc("\xE2\x82\xAC!", 4, 65001);
  EXPECT_EQ(S(p), u"\u20AC!");
  FreeText(p);
  EXPECT_EQ(Cp1252ToUnicode(0x80), 0x20AC);
  // Code page 1252 assigns no character to 0x81, so the value is passed through unchanged instead
  // of being replaced or refused.
  EXPECT_EQ(Cp1252ToUnicode(0x81), 0x0081);
  EXPECT_EQ(Cp1252ToUnicode(0xE9), 0x00E9);
  // As with the wide copy, -1 includes the terminator in the count (3 + 1), while an explicit
  // length of 2 gives exactly 2.
  EXPECT_EQ(nCp1252ToWide("abc", -1, nullptr, 0), 4);
  EXPECT_EQ(nCp1252ToWide("abc", 2, nullptr, 0), 2);
  char16_t out[8] = {};
  // The literal is split because a hex escape takes every hex digit that follows: "\x80b" would be
  // read as one escape. The 3 units are the euro sign, "b" and the terminator.
  EXPECT_EQ(nCp1252ToWide("\x80" "b", -1, out, 8), 3);
  EXPECT_EQ(S(out), u"\u20ACb");
  // The output is simply cut at its size: 3 units are written and none of them is a terminator.
  EXPECT_EQ(nCp1252ToWide("abcdef", 6, out, 3), 3);
}

TEST_F(TextUtils, CodePageToUtf8KeepsAsciiTrailBytesWithTheirLeadByte) {
  // 932: "ソ" is 0x83 0x5C and "表" 0x95 0x5C; 950: "功" is 0xA5 0x5C. A trail
  // byte converted as '\' of its own would give a broken character and a '\'.
  struct Case {
    // Every row is checked in both directions, so bytes and utf8 must be exact images of each
    // other under the code page.
    int32_t nCodePage;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {932, "a\x83\x5C" "b", "a\xE3\x82\xBD" "b"},
      {932, "\x95\x5C\x83\x5C", "\xE8\xA1\xA8\xE3\x82\xBD"},
      {950, "\xA5\x5C" "x", "\xE5\x8A\x9F" "x"},
      {936, "\x81\x5C" "a\x81\x5C", "\xE4\xB9\x97" "a\xE4\xB9\x97"},  // 乗
      {949, "\x81\x41" "B", "\xEA\xB0\x82" "B"},                      // 갂: a letter as trail byte
      {1361, "\x89\x5C" "\\", "\xEA\xB2\xA6" "\\"},                 // 겦
      {1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const auto &c : cases) {
    char out[32];
    // The marker bytes make the zero fill visible. Without them a stale zero on the stack could
    // pass for a terminator.
    std::memset(out, '#', sizeof out);
    const int64_t n = nCodePageToUtf8(c.nCodePage, c.bytes.data(), static_cast<int64_t>(c.bytes.size()), out,
                                      sizeof out);
    // n leaves out the terminator, so the text is built from the count and the byte after it is
    // checked separately.
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.utf8) << c.nCodePage;
    EXPECT_EQ(out[n], 0);
    EXPECT_EQ(out[sizeof out - 1], 0);  // the rest is zeroed
    // And back.
    char back[32];
    const int64_t m = nUtf8ToCodePage(c.nCodePage, c.utf8.data(), static_cast<int64_t>(c.utf8.size()), back,
                                      sizeof back);
    EXPECT_EQ(std::string(back, static_cast<size_t>(m)), c.bytes) << c.nCodePage;
  }
}

TEST_F(TextUtils, CodePageToUtf8StopsWhenTheOutputIsFull) {
  char out[4];
  // "é" takes two bytes: "ab" + "é" fills four, "€" no longer fits.
  EXPECT_EQ(nCodePageToUtf8(1252, "ab\xE9\x80", 4, out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "ab\xC3\xA9");
  // "abc" leaves one free byte and the last character needs two. It is dropped whole rather than
  // split, so the result is 3 and the fourth byte is zero.
  EXPECT_EQ(nCodePageToUtf8(1252, "abc\xE9", 4, out, 4), 3);
  EXPECT_EQ(std::string(out, 4), std::string("abc\0", 4));
  // 65001: copied up to size - 1 and terminated.
  EXPECT_EQ(nCodePageToUtf8(65001, "abcdef", 6, out, 4), 3);
  EXPECT_EQ(std::string(out), "abc");
  // A code page that does not convert: 0.
  EXPECT_EQ(nCodePageToUtf8(99999, "a\xE9", 2, out, 4), 0);
}

TEST_F(TextUtils, LongRunsUseTheHeapAndFailCleanlyWithoutMemory) {
  // 700 high bytes in one run: more than the 1024-byte stack buffer holds.
  const std::string run(700, '\xE9');
  std::string out(1500, '#');
  EXPECT_EQ(nCodePageToUtf8(1252, run.data(), 700, out.data(), 1500), 1400);
  EXPECT_EQ(out.substr(0, 4), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(out[1400], 0);
  std::string back(800, '#');
  // The way back is long too, and must restore the same 700 bytes from the 1400.
  EXPECT_EQ(nUtf8ToCodePage(1252, out.data(), 1400, back.data(), 800), 700);
  EXPECT_EQ(back.substr(0, 700), run);
  platform::testing::FailAllocationsAfter(0);
  // Without memory a long run gives 0 and no partial count, although the output buffer itself is
  // large enough.
  EXPECT_EQ(nCodePageToUtf8(1252, run.data(), 700, out.data(), 1500), 0);
  platform::testing::ResetAllocationFailures();
  // Short runs need no heap at all.
  platform::testing::FailAllocationsAfter(0);
  // One plain byte and one two-byte character make 3. Success with allocations still failing
  // proves that short runs stay on the stack.
  EXPECT_EQ(nCodePageToUtf8(1252, "a\xE9", 2, out.data(), 8), 3);
  platform::testing::ResetAllocationFailures();
}

TEST_F(TextUtils, Utf8ToCodePageForUtf8Storage) {
  char out[6];
  // One of the six bytes is kept for the terminator, so 5 of the 8 are copied.
  EXPECT_EQ(nUtf8ToCodePage(65001, "abcdefgh", 8, out, 6), 5);
  EXPECT_EQ(std::string(out), "abcde");
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(nUtf8ToCodePage(65001, "ab", 2, out, 6), 2);
  // The whole buffer is compared: after the two bytes copied, the remaining four must be zero and
  // not the marker.
  EXPECT_EQ(std::string(out, 6), std::string("ab\0\0\0\0", 6));
  EXPECT_EQ(nUtf8ToCodePage(1252, "\xCE\xA9x", 3, out, 6), 2);  // Ω has no byte: "?"
  EXPECT_EQ(std::string(out, 2), "?x");
}

TEST_F(TextUtils, CanConvertToCodePage) {
  EXPECT_FALSE(bCanConvertToCodePage(u"\u03B1", 1252));
  EXPECT_TRUE(bCanConvertToCodePage(u"plain", 1252));
  EXPECT_TRUE(bCanConvertToCodePage(u"", 1252));
  // Null and the empty text hold nothing that could fail to convert, so both answer true.
  EXPECT_TRUE(bCanConvertToCodePage(nullptr, 1252));
  EXPECT_TRUE(bCanConvertToCodePage(u"\u03B1\u03B2", 1253));
  EXPECT_TRUE(bCanConvertToCodePage(u"\u65E5\u672C", 932));
  // One character outside the code page is enough for false: the first one exists in 932, the Thai
  // letter after it does not.
  EXPECT_FALSE(bCanConvertToCodePage(u"\u65E5\u0E01", 932));
  // The emoji is a surrogate pair in UTF-16, so the check also has to cope with characters made of
  // two units.
  EXPECT_FALSE(bCanConvertToCodePage(u"a\U0001F600", 1252));
  EXPECT_TRUE(bIsWindowsXPOrLater());
}

TEST_F(TextUtils, CharsetToCodePageTable) {
  // Each row is a charset and its expected code page. 65001 is passed through as itself, and a
  // charset without an entry, such as 1 or 77, gives 0.
  const int32_t table[][2] = {{0, 1252},   {255, 1252}, {2, 42},     {128, 932},  {129, 949},
                              {130, 1361}, {134, 936},  {136, 950},  {161, 1253}, {162, 1254},
                              {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251},
                              {222, 874},  {238, 1250}, {65001, 65001}, {1, 0},   {77, 0}};
  for (const auto &row : table) EXPECT_EQ(CharsetToCodePage(row[0]), row[1]) << row[0];
}

// ---- Numbers ---------------------------------------------------------------------

TEST_F(TextUtils, IntegerTexts) {
  // The longest texts have 20 characters: a sign and 19 digits for INT64_MIN, 20 digits for
  // UINT64_MAX. 24 units hold either with its terminator.
  char16_t out[24];
  // INT64_MIN has no positive counterpart in int64_t, so simply negating it before writing the
  // digits would overflow.
  EXPECT_EQ(Int64ToText(INT64_MIN, out), 20);
  EXPECT_EQ(S(out), u"-9223372036854775808");
  Int64ToText(0, out);
  EXPECT_EQ(S(out), u"0");
  Uint64ToText(UINT64_MAX, out);
  EXPECT_EQ(S(out), u"18446744073709551615");
  char narrow[24];
  Int64ToText(-42, narrow);
  EXPECT_STREQ(narrow, "-42");
  Uint64ToText(7, narrow);
  EXPECT_STREQ(narrow, "7");
}

TEST_F(TextUtils, NormalizeNumberText) {
  // The result can point at three places: the input when nothing changes, this buffer for a short
  // changed text, or sLong for one too long for the buffer. It is valid only as long as the place
  // it points to.
  char16_t buffer[30];
  CSharedString sLong;
  EXPECT_EQ(S(NormalizeNumberText(u"  -1.5d3", buffer, sLong)), u"  -1.5E3");
  EXPECT_EQ(NormalizeNumberText(u"  -1.5d3", buffer, sLong), buffer);
  // Hexadecimal is refused with null, with or without a sign. So are texts without any digit, such
  // as blanks or a lone "+".
  EXPECT_EQ(NormalizeNumberText(u"0x10", buffer, sLong), nullptr);
  EXPECT_EQ(NormalizeNumberText(u"-0X1", buffer, sLong), nullptr);
  EXPECT_EQ(NormalizeNumberText(u"abc", buffer, sLong), nullptr);
  EXPECT_EQ(NormalizeNumberText(u"  ", buffer, sLong), nullptr);
  EXPECT_EQ(NormalizeNumberText(u"+", buffer, sLong), nullptr);
  const char16_t *pszPlain = u"12.5";
  // No exponent letter needs changing, so the very pointer passed in comes back and nothing is
  // copied.
  EXPECT_EQ(NormalizeNumberText(pszPlain, buffer, sLong), pszPlain);
  const char16_t *pszLong = u"1.00000000000000000000000000000000D2";  // 36 characters
  const char16_t *p = NormalizeNumberText(pszLong, buffer, sLong);
  EXPECT_EQ(S(p), u"1.00000000000000000000000000000000E2");
  EXPECT_EQ(p, sLong.pszGet());
}

TEST_F(TextUtils, ParseNumberReadsTheCLocaleWhateverTheProcessLocale) {
  EXPECT_DOUBLE_EQ(dParseNumber(u"1.5d3"), 1500.0);
  EXPECT_DOUBLE_EQ(dParseNumber(u"  -2.5"), -2.5);
  // Reading stops at the first character that cannot belong to the number; the "x" is ignored and
  // 1e2 is kept.
  EXPECT_DOUBLE_EQ(dParseNumber(u"1e2x"), 100.0);
  EXPECT_DOUBLE_EQ(dParseNumber(u"\u3000\u00A0 7.5D-1"), 0.75);  // wide white space in front
  EXPECT_EQ(dParseNumber(u"\u00A0x1"), 0.0);
  // The C library's strtod would accept "inf" and "nan"; here they count as no number and give 0.
  EXPECT_EQ(dParseNumber(u"inf"), 0.0);
  EXPECT_EQ(dParseNumber(u"-nan"), 0.0);
  EXPECT_EQ(dParseNumber(u"abc"), 0.0);
  EXPECT_EQ(dParseNumber(u"0x1A"), 0.0);
  EXPECT_EQ(dParseNumber(nullptr), 0.0);
  // Copied into a string because the pointer setlocale returns may be invalidated by the next
  // call.
  const std::string sOld = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
    EXPECT_DOUBLE_EQ(dParseNumber(u"1.25"), 1.25);
    // The comma is never a decimal separator, even in a locale that uses it, so reading stops
    // there and leaves 1. The block is passed over when neither locale is installed.
    EXPECT_DOUBLE_EQ(dParseNumber(u"1,25"), 1.0);
  }
  // The locale belongs to the whole process, so it must be put back before other tests run.
  std::setlocale(LC_ALL, sOld.c_str());
}

TEST_F(TextUtils, BuildTag) {
  // The blank at the end is part of the tag. The language letter checked next is the "F" in third
  // place.
  EXPECT_EQ(S(pszGetBuildTag()), u"70F250052 ");
  EXPECT_EQ(GetBuildTagLanguage(), u'F');
}

// ---- Locale-free comparisons -----------------------------------------------------

TEST_F(TextUtils, CompareFoldsAToZOnlyWithUnsignedUnits) {
  EXPECT_LT(nCompareNoCaseAZ(u"apple", u"Banana"), 0);
  EXPECT_EQ(nCompareNoCaseAZ(u"SELECT", u"select"), 0);
  EXPECT_NE(nCompareNoCaseAZ(u"\u00C9", u"\u00E9"), 0);  // only A-Z fold
  // "_" is 0x5F and "a" is 0x61. Folding to lower case puts "_" before every letter; folding to
  // upper case would put it after them and reverse the order.
  EXPECT_LT(nCompareNoCaseAZ(u"_", u"a"), 0);
  EXPECT_GT(nCompareNoCaseAZ(u"Z", u"_"), 0);            // folded to lower case first
  EXPECT_GT(nCompareNoCaseAZ(u"\uFFFF", u"a"), 0);       // unsigned units
  EXPECT_LT(nCompareNoCaseAZ(u"ab", u"abc"), 0);
  EXPECT_EQ(nCompareNoCaseAZ(nullptr, u""), 0);
  // Unlike the compare above, which gives 0 for equal texts, this one gives a nonzero value when
  // the whole words match.
  EXPECT_TRUE(nCompareWordNoCase(CTString(u"Select"), u"SELECT"));
  EXPECT_FALSE(nCompareWordNoCase(CTString(u"Select"), u"SELECTS"));
  EXPECT_TRUE(nCompareWordNoCase(CTString(), u""));
}

// ---- Paths -------------------------------------------------------------------------

TEST_F(TextUtils, SplitPathTable) {
  struct Case {
    // In each row the four parts joined together give the path back. The extension starts at the
    // last dot and keeps it, and a server with its share counts as the drive.
    const char16_t *pszPath, *pszDrive, *pszDir, *pszName, *pszExt;
  } cases[] = {
      {u"\\\\server\\share\\dir\\file.txt", u"\\\\server\\share", u"\\dir\\", u"file", u".txt"},
      {u"//server/share", u"//server/share", u"", u"", u""},
      {u"\\\\server", u"\\\\server", u"", u"", u""},
      {u"C:\\a\\b.c.d", u"C:", u"\\a\\", u"b.c", u".d"},
      {u"C:file", u"C:", u"", u"file", u""},
      {u"/usr/lib/librurir.so", u"", u"/usr/lib/", u"librurir", u".so"},
      {u"\\x", u"", u"\\", u"x", u""},
      {u"dir/", u"", u"dir/", u"", u""},
      {u"name", u"", u"", u"name", u""},
      {u".profile", u"", u"", u"", u".profile"},
      {u"", u"", u"", u"", u""},
  };
  for (const auto &c : cases) {
    // The outputs start as "x", so a part that is missing from the path must be actively emptied
    // rather than left as it was.
    CTString sDrive(u"x"), sDir(u"x"), sName(u"x"), sExt(u"x");
    SplitPath4(c.pszPath, &sDrive, &sDir, &sName, &sExt);
    EXPECT_EQ(S(sDrive.pszGet()), c.pszDrive) << S(c.pszPath).size();
    EXPECT_EQ(S(sDir.pszGet()), c.pszDir);
    EXPECT_EQ(S(sName.pszGet()), c.pszName);
    EXPECT_EQ(S(sExt.pszGet()), c.pszExt);
  }
  SplitPath4(u"C:\\a.b", nullptr, nullptr, nullptr, nullptr);  // every output may be null
}

TEST_F(TextUtils, SplitPathTakesPathsOfAnyLength) {
  std::u16string path = u"/";
  for (int i = 0; i < 40; ++i) path += u"directory/";
  path += u"file.ext";
  // The path has 1 + 40 * 10 + 8 = 409 characters, well beyond a buffer of 260 or 261.
  ASSERT_GT(path.size(), 261u);
  CTString sDriveDir, sName, sExt, sNameExt;
  SplitPath3(path.c_str(), &sDriveDir, &sName, &sExt);
  EXPECT_EQ(S(sName.pszGet()), u"file");
  EXPECT_EQ(S(sExt.pszGet()), u".ext");
  // "file.ext" takes the last 8 characters; everything before it, with the closing slash, is the
  // drive and directory part.
  EXPECT_EQ(static_cast<size_t>(sDriveDir.nGetLength()), path.size() - 8);
  SplitPathDirName(u"C:\\dir\\lib.so", &sDriveDir, &sNameExt);
  EXPECT_EQ(S(sDriveDir.pszGet()), u"C:\\dir\\");
  EXPECT_EQ(S(sNameExt.pszGet()), u"lib.so");
  CTString sText(u"ab");
  AppendTextW(sText, u"cd");
  EXPECT_EQ(S(sText.pszGet()), u"abcd");
  EXPECT_EQ(FindLastSlash(u"a/b\\c"), 3);
  // The second argument limits the search to the first 2 characters, so the backslash at index 3
  // is not seen and the slash at 1 is found.
  EXPECT_EQ(FindLastSlash(u"a/b\\c", 2), 1);
  EXPECT_EQ(FindLastSlash(u"abc"), -1);
}

TEST_F(TextUtils, ModuleAndHostFileNames) {
  CTString sExe, sOwn, sName;
  // A null handle stands for the running program, and the result is a full path.
  ASSERT_TRUE(bGetModuleFileName(nullptr, sExe));
  EXPECT_EQ(sExe.GetAt(0), u'/');
  const std::u16string exe = S(sExe.pszGet());
  EXPECT_NE(exe.find(u"test_textutils"), std::u16string::npos);
  ASSERT_TRUE(bGetOwnModuleFileName(sOwn));  // linked into the test program itself
  EXPECT_EQ(S(sOwn.pszGet()), exe);
  ASSERT_TRUE(bGetHostExeName(sName));
  EXPECT_EQ(S(sName.pszGet()), u"test_textutils");
  CTString sSet;
  ASSERT_TRUE(sSet.bSetToHostExeName());
  EXPECT_EQ(S(sSet.pszGet()), u"test_textutils");
  CTString sLib;
  ASSERT_TRUE(bGetModuleFileName(rurir::testing::pTestHostHandle(), sLib));
  EXPECT_EQ(sLib.GetAt(0), u'/');
  // The handle leads to another module than the program, so its path must differ from the
  // program's.
  EXPECT_NE(S(sLib.pszGet()), exe);
}

}  // namespace
}  // namespace rurir
