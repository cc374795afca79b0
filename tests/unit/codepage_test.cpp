// The code-page layer: round trips (1252, UTF-8, 932, 936, 42, a code page iconv
// converts directly), substitution versus the strict flags, the size query, the
// short buffer with its whole-character partial output, and the lead-byte test.
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/Memory.h"

namespace rurir::platform {
namespace {

std::u16string ToWide(int32_t nCodePage, const std::string &bytes, uint32_t nFlags = 0,
                      CodePageStatus *pStatus = nullptr) {
  const int64_t n = nMultiByteToWide(nCodePage, nFlags, bytes.data(), static_cast<int64_t>(bytes.size()),
                                     nullptr, 0, pStatus);
  if (n <= 0) return u"<fail>";
  std::u16string out(static_cast<size_t>(n), u'#');
  EXPECT_EQ(nMultiByteToWide(nCodePage, nFlags, bytes.data(), static_cast<int64_t>(bytes.size()), out.data(),
                             n, pStatus),
            n);
  return out;
}

std::string ToBytes(int32_t nCodePage, const std::u16string &text, uint32_t nFlags = 0,
                    bool *pbUsedDefault = nullptr, const char *pszDefault = nullptr) {
  const int64_t n = nWideToMultiByte(nCodePage, nFlags, text.data(), static_cast<int64_t>(text.size()), nullptr,
                                     0, pszDefault, pbUsedDefault);
  if (n <= 0) return "<fail>";
  std::string out(static_cast<size_t>(n), '#');
  EXPECT_EQ(nWideToMultiByte(nCodePage, nFlags, text.data(), static_cast<int64_t>(text.size()), out.data(), n,
                             pszDefault, pbUsedDefault),
            n);
  return out;
}

TEST(CodePage, Windows1252AllBytesMatchTheTableAndRoundTrip) {
  const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                              0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (int32_t nCodePage : {1252, 0}) {
    const std::u16string wide = ToWide(nCodePage, all, MB_ERR_INVALID_CHARS);
    ASSERT_EQ(wide.size(), 256u);
    for (int b = 0; b < 256; ++b) {
      const char16_t expected = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : static_cast<char16_t>(b);
      EXPECT_EQ(wide[b], expected) << b;
      EXPECT_EQ(Cp1252ByteToUnicode(static_cast<uint8_t>(b)), expected);
    }
    bool bUsedDefault = true;
    EXPECT_EQ(ToBytes(nCodePage, wide, WC_ERR_INVALID_CHARS, &bUsedDefault), all);
    EXPECT_FALSE(bUsedDefault);
  }
}

TEST(CodePage, Windows1252LacksCharactersOutsideItsTable) {
  bool bUsedDefault = false;
  EXPECT_EQ(ToBytes(1252, u"a\u03A9\u0080b", 0, &bUsedDefault), "a??b");  // U+0080 is not byte 0x80
  EXPECT_TRUE(bUsedDefault);
  EXPECT_EQ(ToBytes(1252, u"\u4E2D", 0, &bUsedDefault, "*"), "*");
  // A surrogate pair is one character: one default byte.
  EXPECT_EQ(ToBytes(1252, u"x\U0001F600y", 0, &bUsedDefault), "x?y");
}

TEST(CodePage, Utf8RoundTripAndLoneSurrogates) {
  const std::u16string text = u"ASCII \u00E9\u20AC\u4E2D \U0001F600 end";
  const std::string utf8 = ToBytes(kCodePageUtf8, text);
  EXPECT_EQ(utf8, "ASCII \xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD \xF0\x9F\x98\x80 end");
  EXPECT_EQ(ToWide(kCodePageUtf8, utf8, MB_ERR_INVALID_CHARS), text);

  // Lone surrogates become U+FFFD without flags, and are refused with them.
  const std::u16string lone = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(ToBytes(kCodePageUtf8, lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(ToWide(kCodePageUtf8, ToBytes(kCodePageUtf8, lone)), (std::u16string{u'a', 0xFFFD, u'b', 0xFFFD}));
  CodePageStatus status;
  EXPECT_EQ(nWideToMultiByte(kCodePageUtf8, WC_ERR_INVALID_CHARS, lone.data(), 4, nullptr, 0, nullptr, nullptr,
                             &status),
            0);
  EXPECT_EQ(status.nError, kCodePageErrorNoUnicodeTranslation);
  EXPECT_EQ(nGetLastErrorCode(), kCodePageErrorNoUnicodeTranslation);
}

TEST(CodePage, Utf8InvalidSequencesAreSubstitutedOrRefused) {
  struct Case {
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"\xC0\x80", u"\uFFFD\uFFFD"},               // overlong
      {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},   // an encoded surrogate
      {"a\xE2\x82", u"a\uFFFD"},                   // truncated at the end
      {"\xE2\x82z", u"\uFFFDz"},                   // truncated before an ASCII byte
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ToWide(kCodePageUtf8, c.bytes), c.expected);
    CodePageStatus status;
    EXPECT_EQ(ToWide(kCodePageUtf8, c.bytes, MB_ERR_INVALID_CHARS, &status), u"<fail>");
    EXPECT_EQ(status.nError, kCodePageErrorNoUnicodeTranslation);
  }
}

TEST(CodePage, ShiftJisRoundTripWithAsciiTrailBytes) {
  // "日本語", half-width katakana, and "ソ" whose trail byte is '\'.
  const std::string bytes = "\x93\xFA\x96\x7B\x8C\xEA" "\xB1" "\x83\x5C" "A";
  const std::u16string wide = ToWide(932, bytes, MB_ERR_INVALID_CHARS);
  EXPECT_EQ(wide, u"\u65E5\u672C\u8A9E\uFF71\u30BDA");
  EXPECT_EQ(ToBytes(932, wide, WC_ERR_INVALID_CHARS), bytes);
}

TEST(CodePage, Gbk936RoundTrip) {
  const std::string bytes = "\xD6\xD0\xCE\xC4-abc";
  EXPECT_EQ(ToWide(936, bytes, MB_ERR_INVALID_CHARS), u"\u4E2D\u6587-abc");
  EXPECT_EQ(ToBytes(936, u"\u4E2D\u6587-abc"), bytes);
}

TEST(CodePage, DoubleByteCodePagesKeepAsciiBytes) {
  std::string ascii;
  for (int b = 1; b < 0x80; ++b) ascii += static_cast<char>(b);
  const std::u16string wide(ascii.begin(), ascii.end());
  for (int32_t nCodePage : {932, 936, 949, 950, 1361}) {
    EXPECT_EQ(ToWide(nCodePage, ascii, MB_ERR_INVALID_CHARS), wide) << nCodePage;
    EXPECT_EQ(ToBytes(nCodePage, wide, WC_ERR_INVALID_CHARS), ascii) << nCodePage;
  }
  EXPECT_EQ(ToWide(1361, "C:\\dir"), u"C:\\dir");  // not the won sign
}

TEST(CodePage, DoubleBytePairsThatAreUndefined) {
  // 0x85 0x40 is an undefined pair in 932: one U+FFFD for both; a lead byte
  // before a byte that cannot be a trail byte, or at the end, stands alone.
  EXPECT_EQ(ToWide(932, std::string("\x85\x40" "A")), u"\uFFFDA");
  EXPECT_EQ(ToWide(932, std::string("\x93\n")), u"\uFFFD\n");
  EXPECT_EQ(ToWide(932, std::string("x\x93")), u"x\uFFFD");
  EXPECT_EQ(ToWide(932, std::string("x\x93"), MB_ERR_INVALID_CHARS), u"<fail>");
}

// iconv as the reference, resuming as the conversion does: a rejected byte
// becomes U+FFFD and reading goes on behind it; a sequence cut off by the end
// becomes one U+FFFD.
std::u16string IconvResuming(const char *pszCode, const std::string &bytes) {
  iconv_t cd = iconv_open("UTF-16LE", pszCode);
  std::u16string out(bytes.size() * 2 + 4, u'\0');
  char *pIn = const_cast<char *>(bytes.data());
  size_t nIn = bytes.size();
  char *pOut = reinterpret_cast<char *>(out.data());
  size_t nOut = out.size() * 2;
  while (nIn && iconv(cd, &pIn, &nIn, &pOut, &nOut) == static_cast<size_t>(-1)) {
    const bool bCutOff = errno == EINVAL;
    *reinterpret_cast<char16_t *>(pOut) = u'\uFFFD';
    pOut += 2;
    nOut -= 2;
    if (bCutOff) break;
    ++pIn;
    --nIn;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  out.resize(out.size() - nOut / 2);
  return out;
}

// A fault once: 949's undefined lead bytes (0xC9, 0xFE) took a following '['
// or '@' with them into one U+FFFD. A byte that ends no pair of the code page
// is read by itself after the lead byte, as iconv reads it.
TEST(CodePage, UndefinedPairsKeepAByteThatEndsNoPair) {
  const std::pair<int32_t, const char *> aPages[] = {
      {932, "CP932"}, {936, "CP936"}, {949, "CP949"}, {950, "CP950"}, {1361, "JOHAB"}};
  for (const auto &[nCodePage, pszIconv] : aPages) {
    int nChecked = 0;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
      if (!bIsLeadByte(nCodePage, static_cast<uint8_t>(lead))) continue;
      for (int x = 0x20; x < 0x7F; ++x) {
        if (x == 0x5C && nCodePage == 1361) continue;  // iconv's JOHAB reads it as the won sign
        const std::string bytes = {static_cast<char>(lead), static_cast<char>(x), 'z'};
        const std::u16string ours = ToWide(nCodePage, bytes);
        if (ours.size() != 3 || ours[0] != u'\uFFFD') continue;  // a pair, defined or not
        ++nChecked;
        ASSERT_EQ(ours, IconvResuming(pszIconv, bytes)) << nCodePage << " " << lead << " " << x;
      }
    }
    if (nCodePage == 949) {
      EXPECT_GE(nChecked, 2 * 43) << "0xC9 and 0xFE before each byte that ends no pair";
    }
  }
  EXPECT_EQ(ToWide(949, std::string("\xC9[a]\xFE@x")), u"\uFFFD[a]\uFFFD@x");
  EXPECT_EQ(ToWide(949, std::string("\xC9" "A")), u"\uFFFD") << "'A' ends pairs in 949: one undefined pair";
}

TEST(CodePage, SymbolCodePage42RoundTrip) {
  std::string defined;
  for (int b = 0; b < 256; ++b)
    if (b != 0xF0 && b != 0xFF) defined += static_cast<char>(b);
  const std::u16string wide = ToWide(kCodePageSymbol, defined, MB_ERR_INVALID_CHARS);
  ASSERT_EQ(wide.size(), defined.size());
  EXPECT_EQ(ToBytes(kCodePageSymbol, wide, WC_ERR_INVALID_CHARS), defined);
  EXPECT_EQ(ToWide(kCodePageSymbol, "ab"), u"\u03B1\u03B2");
  EXPECT_EQ(ToWide(kCodePageSymbol, "\xA5"), u"\u221E");
  // The form Windows produces converts back too.
  EXPECT_EQ(ToBytes(kCodePageSymbol, u"\uF061\uF0A5"), "a\xA5");
  bool bUsedDefault = false;
  EXPECT_EQ(ToBytes(kCodePageSymbol, u"\u00E9", 0, &bUsedDefault), "?");
  EXPECT_TRUE(bUsedDefault);
  EXPECT_EQ(ToWide(kCodePageSymbol, "\xF0"), u"\uFFFD");
  EXPECT_EQ(ToWide(kCodePageSymbol, "\xF0", MB_ERR_INVALID_CHARS), u"<fail>");
}

TEST(CodePage, UndefinedBytesOfSingleByteCodePagesAreSubstitutedUnlessStrict) {
  struct Case {
    int32_t nCodePage;
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {1250, "a\x81" "b\x83\x88\x90\x98\xE8", u"a\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD\u010D"},
      {1253, "\xAA\xC1\xD2\xFF!", u"\uFFFD\u0391\uFFFD\uFFFD!"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ToWide(c.nCodePage, c.bytes), c.expected) << c.nCodePage;
    CodePageStatus status;
    EXPECT_EQ(ToWide(c.nCodePage, c.bytes, MB_ERR_INVALID_CHARS, &status), u"<fail>");
    EXPECT_EQ(status.nError, kCodePageErrorNoUnicodeTranslation);
  }
  // Characters these code pages hold go back to their bytes.
  EXPECT_EQ(ToBytes(1250, u"\u010D\u0161"), "\xE8\x9A");
  EXPECT_EQ(ToBytes(1253, u"\u0391\u03A9"), "\xC1\xD9");
}

TEST(CodePage, SizeQueryCountsTheTerminatorOfATerminatedText) {
  EXPECT_EQ(nMultiByteToWide(1252, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(nMultiByteToWide(1252, 0, "abc", 3, nullptr, 0), 3);
  EXPECT_EQ(nMultiByteToWide(kCodePageUtf8, 0, "\xF0\x9F\x98\x80", 4, nullptr, 0), 2);
  EXPECT_EQ(nWideToMultiByte(kCodePageUtf8, 0, u"\u20AC", -1, nullptr, 0), 4);
  EXPECT_EQ(nWideToMultiByte(932, 0, u"\u65E5a", 2, nullptr, 0), 3);
  char16_t out[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(nMultiByteToWide(1252, 0, "ab", -1, out, 4), 3);
  EXPECT_EQ(out[2], 0);
}

TEST(CodePage, ShortBufferWritesWholeCharactersAndAnswersZero) {
  char16_t wide[4] = {u'#', u'#', u'#', u'#'};
  CodePageStatus status;
  EXPECT_EQ(nMultiByteToWide(kCodePageUtf8, 0, "a\xF0\x9F\x98\x80", 5, wide, 2, &status), 0);
  EXPECT_EQ(status.nError, kCodePageErrorInsufficientBuffer);
  EXPECT_EQ(nGetLastErrorCode(), kCodePageErrorInsufficientBuffer);
  EXPECT_EQ(wide[0], u'a');
  EXPECT_EQ(wide[1], u'#');  // the pair is never split
  EXPECT_EQ(nMultiByteToWide(932, 0, "\x93\xFA\x96\x7B", 4, wide, 1, &status), 0);
  EXPECT_EQ(wide[0], 0x65E5);

  char bytes[8];
  std::memset(bytes, '#', sizeof bytes);
  EXPECT_EQ(nWideToMultiByte(932, 0, u"\u65E5\u672C", 2, bytes, 3), 0);
  EXPECT_EQ(std::string(bytes, 3), "\x93\xFA#");
  std::memset(bytes, '#', sizeof bytes);
  EXPECT_EQ(nWideToMultiByte(kCodePageUtf8, 0, u"\u00E9\u20AC", 2, bytes, 4), 0);
  EXPECT_EQ(std::string(bytes, 4), "\xC3\xA9##");
  EXPECT_EQ(nWideToMultiByte(1252, 0, u"abc", 3, bytes, 2), 0);
  EXPECT_EQ(std::string(bytes, 2), "ab");
}

TEST(CodePage, InvalidArgumentsAndFlags) {
  CodePageStatus status;
  EXPECT_EQ(nMultiByteToWide(1252, 0, "abc", 0, nullptr, 0, &status), 0);
  EXPECT_EQ(status.nError, kCodePageErrorInvalidParameter);
  EXPECT_EQ(nMultiByteToWide(1252, 0, nullptr, 3, nullptr, 0, &status), 0);
  EXPECT_EQ(status.nError, kCodePageErrorInvalidParameter);
  EXPECT_EQ(nMultiByteToWide(1252, 0x1000, "abc", 3, nullptr, 0, &status), 0);
  EXPECT_EQ(status.nError, kCodePageErrorInvalidFlags);
  EXPECT_EQ(nWideToMultiByte(1252, 0x1, u"abc", 3, nullptr, 0, nullptr, nullptr, &status), 0);
  EXPECT_EQ(status.nError, kCodePageErrorInvalidFlags);
  EXPECT_EQ(nMultiByteToWide(99999, 0, "abc", 3, nullptr, 0, &status), 0);
  EXPECT_EQ(status.nError, kCodePageErrorInvalidParameter);
  EXPECT_FALSE(bIsCodePageSupported(99999));
  for (int32_t n : {0, 42, 1252, 65001, 932, 936, 949, 950, 1361, 1250, 1251, 1253, 1254, 1255, 1256,
                    1257, 1258, 874})
    EXPECT_TRUE(bIsCodePageSupported(n)) << n;
}

TEST(CodePage, LeadByteTest) {
  struct Case {
    int32_t nCodePage;
    uint8_t byte;
    bool bLead;
  } cases[] = {
      {932, 0x81, true},   {932, 0x9F, true},   {932, 0xA1, false}, {932, 0xDF, false},
      {932, 0xE0, true},   {932, 0xFC, true},   {932, 0xFD, false}, {932, 0x5B, false},
      {936, 0x80, false},  {936, 0x81, true},   {936, 0xFE, true},  {936, 0xFF, false},
      {949, 0x81, true},   {950, 0xA4, true},   {950, 0x7F, false}, {1361, 0x84, true},
      {1361, 0xD3, true},  {1361, 0xD4, false}, {1361, 0xD8, true}, {1361, 0xDF, false},
      {1361, 0xF9, true},  {1252, 0x81, false}, {65001, 0xE2, false},
  };
  for (const auto &c : cases) EXPECT_EQ(bIsLeadByte(c.nCodePage, c.byte), c.bLead) << c.nCodePage << " " << int(c.byte);
  EXPECT_TRUE(bIsDoubleByteCodePage(1361));
  EXPECT_FALSE(bIsDoubleByteCodePage(1252));
}

TEST(CodePage, CodePagesWithLongerSequencesGoThroughIconvAndResume) {
  // GB18030: U+0080 takes four bytes; 0xFF is never valid and is substituted.
  EXPECT_EQ(ToWide(54936, std::string("a\x81\x30\x81\x30" "\xFF" "b")), u"a\u0080\uFFFDb");
  EXPECT_EQ(ToWide(54936, std::string("\xFF"), MB_ERR_INVALID_CHARS), u"<fail>");
  EXPECT_EQ(ToBytes(54936, u"a\u0080\u4E2D"), std::string("a\x81\x30\x81\x30\xD6\xD0"));
  char bytes[6];
  EXPECT_EQ(nWideToMultiByte(54936, 0, u"a\u0080", 2, bytes, 3), 0);  // the 4-byte one does not fit
  EXPECT_EQ(bytes[0], 'a');
}



// GB18030 is read and written through tables built from iconv: every BMP
// unit, pairs, lone surrogates and random byte soup (shaped like its one-,
// two- and four-byte sequences) give what iconv gives.
TEST(CodePage, Gb18030TablesAgreeWithIconv) {
  iconv_t cdTo = iconv_open("GB18030", "UTF-16LE");
  for (int ch = 1; ch < 0x10000; ++ch) {
    const char16_t unit = static_cast<char16_t>(ch);
    bool bDefault = false;
    const std::string ours = ToBytes(54936, std::u16string(1, unit), 0, &bDefault);
    char *pIn = reinterpret_cast<char *>(const_cast<char16_t *>(&unit));
    size_t nIn = 2;
    char buf[8];
    char *pOut = buf;
    size_t nOut = sizeof buf;
    iconv(cdTo, nullptr, nullptr, nullptr, nullptr);
    const bool bIconv = iconv(cdTo, &pIn, &nIn, &pOut, &nOut) == 0;
    ASSERT_EQ(bDefault, !bIconv) << ch;
    if (bIconv) {
      ASSERT_EQ(ours, std::string(buf, sizeof buf - nOut)) << ch;
      ASSERT_EQ(ToWide(54936, ours), std::u16string(1, unit)) << ch;
    } else {
      ASSERT_EQ(ours, "?") << ch;
    }
  }
  iconv_close(cdTo);
  EXPECT_EQ(ToBytes(54936, u"\U00010000\U0010FFFF"), std::string("\x90\x30\x81\x30\xE3\x32\x9A\x35"));
  EXPECT_EQ(ToWide(54936, std::string("\x90\x30\x81\x30\xE3\x32\x9A\x35")), u"\U00010000\U0010FFFF");
  bool bDefault = false;
  EXPECT_EQ(ToBytes(54936, u"a\xD800" "b", 0, &bDefault), "a?b");
  EXPECT_TRUE(bDefault);
  EXPECT_EQ(ToBytes(54936, u"a\xD800", WC_ERR_INVALID_CHARS), "<fail>");

  std::mt19937 rng(18030);
  const uint8_t aShapes[][2] = {{0x00, 0x7F}, {0x81, 0xFE}, {0x30, 0x39}, {0x40, 0xFE}, {0x80, 0xFF},
                                {0x81, 0x84}, {0x90, 0xE3}, {0xE4, 0xFE}};
  for (int nCase = 0; nCase < 20000; ++nCase) {
    std::string bytes;
    const int nLength = 1 + static_cast<int>(rng() % 9);
    for (int k = 0; k < nLength; ++k) {
      const auto &shape = aShapes[rng() % 8];
      bytes += static_cast<char>(shape[0] + rng() % (shape[1] - shape[0] + 1));
    }
    ASSERT_EQ(ToWide(54936, bytes), IconvResuming("GB18030", bytes)) << ::testing::PrintToString(bytes);
  }
}

std::string IconvWhole(const char *pszTo, const std::u16string &text) {
  iconv_t cd = iconv_open(pszTo, "UTF-16LE");
  std::string out(text.size() * 8 + 16, '\0');
  char *pIn = reinterpret_cast<char *>(const_cast<char16_t *>(text.data()));
  size_t nIn = text.size() * 2;
  char *pOut = out.data();
  size_t nOut = out.size();
  EXPECT_NE(iconv(cd, &pIn, &nIn, &pOut, &nOut), static_cast<size_t>(-1));
  iconv(cd, nullptr, nullptr, &pOut, &nOut);
  iconv_close(cd);
  out.resize(out.size() - nOut);
  return out;
}

// Code pages iconv converts directly, on descriptors kept per thread: whole
// texts in one call both ways (as iconv gives them), a stateful encoding that
// meets a character it lacks leaves its shifted state before the default
// character, and a call cut short by the buffer leaves no state behind.
TEST(CodePage, DirectCodePagesConvertWholeTextsOnKeptDescriptors) {
  struct Page {
    int32_t nCodePage;
    const char *pszIconv;
  };
  const Page aPages[] = {{20932, "EUC-JP"}, {50220, "ISO-2022-JP"}, {65000, "UTF-7"}};
  const std::u16string aTexts[] = {u"SELECT 1", u"\u65E5\u672C\u8A9E abc \u3042\u3044", u"a\u4E2D\u6587b",
                                   std::u16string(3000, u'\u65E5') + u"x"};
  for (const Page &page : aPages) {
    for (const std::u16string &text : aTexts) {
      const std::string expected = IconvWhole(page.pszIconv, text);
      ASSERT_EQ(ToBytes(page.nCodePage, text), expected) << page.pszIconv << " " << text.size();
      ASSERT_EQ(ToWide(page.nCodePage, expected), text) << page.pszIconv << " " << text.size();
    }
  }
  // ISO-2022-JP lacks U+00E9: ESC ( B before the default character, ESC $ B again behind it.
  bool bDefault = false;
  EXPECT_EQ(ToBytes(50220, u"\u65E5\u00E9\u672C", 0, &bDefault), std::string("\x1B$BF|\x1B(B?\x1B$BK\\\x1B(B"));
  EXPECT_TRUE(bDefault);
  EXPECT_EQ(ToBytes(50220, u"\u65E5\u00E9", WC_ERR_INVALID_CHARS), "<fail>");
  // A fault once: the default character went out raw inside the shifted
  // state, where it reads as half a kanji. A buffer one byte short takes the
  // one-character-a-time way, which leaves the state too.
  char aShort[16];
  EXPECT_EQ(nWideToMultiByte(50220, 0, u"\u65E5\u00E9\u672C", 3, aShort, 14), 0);
  EXPECT_EQ(std::string(aShort, 9), std::string("\x1B$BF|\x1B(B?"));
  // Cut short in the shifted state, then a plain text: no escape left over.
  char buf[4];
  CodePageStatus status;
  EXPECT_EQ(nWideToMultiByte(50220, 0, u"\u65E5\u672C", 2, buf, 4, nullptr, nullptr, &status), 0);
  EXPECT_EQ(status.nError, kCodePageErrorInsufficientBuffer);
  EXPECT_EQ(ToBytes(50220, u"ab"), "ab");
  EXPECT_EQ(ToWide(50220, std::string("\x1B$BF|")), u"\u65E5");
  EXPECT_EQ(ToWide(50220, std::string("ab")), u"ab");
  // EUC-JP: a rejected byte becomes U+FFFD and reading goes on; strict refuses.
  EXPECT_EQ(ToWide(20932, std::string("a\xFF" "b")), u"a\uFFFDb");
  EXPECT_EQ(ToWide(20932, std::string("a\xFF" "b"), MB_ERR_INVALID_CHARS), u"<fail>");
}

TEST(CodePage, TablesThatCannotBeBuiltWithoutMemoryFailCleanly) {
  // ISO-8859-5 is used by no other test here: its table is built now, with no memory.
  testing::FailAllocationsAfter(0);
  CodePageStatus status;
  EXPECT_EQ(nMultiByteToWide(28595, 0, "a", 1, nullptr, 0, &status), 0);
  testing::ResetAllocationFailures();
  EXPECT_EQ(status.nError, kErrorNotEnoughMemory);
  EXPECT_EQ(ToWide(28595, "a\xD0"), u"a\u0430");  // built once memory is back
}

TEST(CodePage, FirstUseFromManyThreadsBuildsOneTable) {
  // 1255 is used by no other test here: all threads race to build its table.
  std::vector<std::thread> threads;
  std::atomic<int> nGood{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&nGood] {
      for (int i = 0; i < 50; ++i) {
        char16_t out[4];
        if (nMultiByteToWide(1255, 0, "\xE0\xE1", 2, out, 4) == 2 && out[0] == 0x05D0 && out[1] == 0x05D1)
          nGood.fetch_add(1);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(nGood.load(), 8 * 50);
}


TEST(CodePage, CharactersMissingFromASingleByteCodePageBecomeTheDefaultUnlessStrict) {
  struct Case {
    int32_t nCodePage;
    std::u16string text;
    std::string expected;
  } cases[] = {
      {1250, u"a\u00E9\u03A9b", "a\xE9?b"},  // é is in 1250, Ω is not
      {1253, u"\u0391\u00E9\u20AC", "\xC1?\x80"},
      {1253, {u'x', 0xDC00, u'y'}, "x?y"},  // a lone surrogate
  };
  for (const auto &c : cases) {
    bool bUsedDefault = false;
    EXPECT_EQ(ToBytes(c.nCodePage, c.text, 0, &bUsedDefault), c.expected) << c.nCodePage;
    EXPECT_TRUE(bUsedDefault);
    CodePageStatus status;
    EXPECT_EQ(nWideToMultiByte(c.nCodePage, WC_ERR_INVALID_CHARS, c.text.data(),
                               static_cast<int64_t>(c.text.size()), nullptr, 0, nullptr, nullptr, &status),
              0);
    EXPECT_EQ(status.nError, kCodePageErrorNoUnicodeTranslation);
  }
  bool bUsedDefault = true;
  EXPECT_EQ(ToBytes(1250, u"\u010D\u0161", 0, &bUsedDefault), "\xE8\x9A");
  EXPECT_FALSE(bUsedDefault);  // reset when nothing was substituted
}

TEST(CodePage, EveryDefinedDoubleBytePairRoundTripsThroughItsCharacter) {
  for (int32_t nCodePage : {932, 936, 949, 950, 1361}) {
    int nPairs = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      if (!bIsLeadByte(nCodePage, static_cast<uint8_t>(lead))) continue;
      for (int trail = 0x30; trail <= 0xFE; ++trail) {
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char16_t ch[2];
        if (nMultiByteToWide(nCodePage, MB_ERR_INVALID_CHARS, bytes, 2, ch, 2) != 1) continue;
        ++nPairs;
        // Several pairs may share a character (the code page's duplicates): the
        // character must come back, through whichever pair the code page prefers.
        char back[4];
        const int64_t n = nWideToMultiByte(nCodePage, WC_ERR_INVALID_CHARS, ch, 1, back, 4);
        ASSERT_EQ(n, 2) << nCodePage << " " << lead << " " << trail;
        ASSERT_TRUE(bIsLeadByte(nCodePage, static_cast<uint8_t>(back[0])));
        char16_t again[2];
        ASSERT_EQ(nMultiByteToWide(nCodePage, MB_ERR_INVALID_CHARS, back, 2, again, 2), 1);
        ASSERT_EQ(again[0], ch[0]) << nCodePage << " " << lead << " " << trail;
      }
    }
    EXPECT_GT(nPairs, 7000) << nCodePage;
  }
}

TEST(CodePage, CharactersWithSeveralByteFormsGoBackToThePreferredOne) {
  // 932: the NEC-selected rows 0xED/0xEE copy the IBM rows 0xFA-0xFC, and the
  // IBM row copies NEC row 13 and row 2 in part; 950: two radicals copy characters.
  struct Case {
    int32_t nCodePage;
    std::string duplicate, preferred;
  } cases[] = {
      {932, "\xEE\xEF", "\xFA\x40"},  // small roman numeral one
      {932, "\xED\x40", "\xFA\x5C"},  // U+7E8A
      {932, "\xFA\x4A", "\x87\x54"},  // roman numeral one: NEC row 13
      {932, "\xFA\x54", "\x81\xCA"},  // not sign: row 2
      {932, "\x87\x90", "\x81\xE0"},  // approximately equal: row 2
      {950, "\xA2\xCC", "\xA4\x51"},  // U+5341
      {950, "\xA2\xCE", "\xA4\xCA"},  // U+5345
  };
  for (const auto &c : cases) {
    const std::u16string wide = ToWide(c.nCodePage, c.duplicate, MB_ERR_INVALID_CHARS);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(ToWide(c.nCodePage, c.preferred, MB_ERR_INVALID_CHARS), wide);
    EXPECT_EQ(ToBytes(c.nCodePage, wide, WC_ERR_INVALID_CHARS), c.preferred) << c.nCodePage;
  }
  // The encoder's best fit stays out: the yen sign is not the byte of '\'.
  bool bUsedDefault = false;
  EXPECT_EQ(ToBytes(932, u"\u00A5\u203E", 0, &bUsedDefault), "??");
  EXPECT_TRUE(bUsedDefault);
}

TEST(CodePage, LeadByteTestAgreesWithTheConversion) {
  // A lead byte takes the next byte ('A' is a trail byte in all five); any
  // other byte stands alone and the 'A' behind it stays an 'A'.
  for (int32_t nCodePage : {932, 936, 949, 950, 1361}) {
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char bytes[3] = {static_cast<char>(b), 'A', 'z'};
      char16_t out[3];
      const int64_t n = nMultiByteToWide(nCodePage, 0, bytes, 3, out, 3);
      if (bIsLeadByte(nCodePage, static_cast<uint8_t>(b))) {
        ASSERT_EQ(n, 2) << nCodePage << " " << b;
      } else {
        ASSERT_EQ(n, 3) << nCodePage << " " << b;
        EXPECT_EQ(out[1], u'A');
      }
      EXPECT_EQ(out[n - 1], u'z');
    }
  }
}

// For every buffer shorter than the size query: the answer 0 (error 122) and
// exactly the longest run of whole characters that fits, nothing behind it.
TEST(CodePage, EveryShortBufferGetsTheWholeCharactersThatFit) {
  const std::u16string text = {u'S', u'E', 0x00E9, u' ', 0x65E5, 0x672C, u'-', 0xD83D, 0xDE00, 0x03A9,
                               0xD800, u'x', 0x20AC, 0xFF71, u'!'};
  for (int32_t nCodePage : {1252, 65001, 932, 936, 1250, 42, 54936, 20932}) {
    // Whole characters and where each one ends, in both directions.
    std::vector<size_t> unitEnds;
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF))
        unitEnds.push_back(i + 1);
    std::vector<int64_t> byteEnds;
    size_t nStart = 0;
    for (size_t nEnd : unitEnds) {
      byteEnds.push_back((byteEnds.empty() ? 0 : byteEnds.back()) +
                         nWideToMultiByte(nCodePage, 0, text.data() + nStart, static_cast<int64_t>(nEnd - nStart),
                                          nullptr, 0));
      nStart = nEnd;
    }
    const std::string full = ToBytes(nCodePage, text);
    ASSERT_EQ(static_cast<int64_t>(full.size()), byteEnds.back()) << nCodePage;
    for (int64_t nSize = 1; nSize < byteEnds.back(); ++nSize) {
      std::string out(static_cast<size_t>(nSize) + 4, '\x01');
      CodePageStatus status;
      ASSERT_EQ(nWideToMultiByte(nCodePage, 0, text.data(), static_cast<int64_t>(text.size()), out.data(), nSize,
                                 nullptr, nullptr, &status),
                0);
      EXPECT_EQ(status.nError, kCodePageErrorInsufficientBuffer);
      int64_t nFit = 0;
      for (int64_t e : byteEnds)
        if (e <= nSize) nFit = e;
      EXPECT_EQ(out.substr(0, static_cast<size_t>(nFit)), full.substr(0, static_cast<size_t>(nFit)))
          << nCodePage << " size " << nSize;
      EXPECT_EQ(out.substr(static_cast<size_t>(nFit)), std::string(out.size() - static_cast<size_t>(nFit), '\x01'))
          << nCodePage << " size " << nSize;
    }
    // And back: the bytes to UTF-16, every short buffer.
    const std::u16string wide = ToWide(nCodePage, full);
    std::vector<int64_t> wideEnds;  // units after each whole character
    for (size_t i = 0; i < wide.size(); ++i)
      if (!(wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size())) wideEnds.push_back(static_cast<int64_t>(i + 1));
    for (int64_t nSize = 1; nSize < static_cast<int64_t>(wide.size()); ++nSize) {
      std::u16string out(static_cast<size_t>(nSize) + 4, u'\x01');
      CodePageStatus status;
      ASSERT_EQ(nMultiByteToWide(nCodePage, 0, full.data(), static_cast<int64_t>(full.size()), out.data(), nSize,
                                 &status),
                0);
      EXPECT_EQ(status.nError, kCodePageErrorInsufficientBuffer);
      int64_t nFit = 0;
      for (int64_t e : wideEnds)
        if (e <= nSize) nFit = e;
      EXPECT_EQ(out.substr(0, static_cast<size_t>(nFit)), wide.substr(0, static_cast<size_t>(nFit))) << nCodePage;
      EXPECT_EQ(out.substr(static_cast<size_t>(nFit)), std::u16string(out.size() - static_cast<size_t>(nFit), u'\x01'))
          << nCodePage << " size " << nSize;
    }
  }
}

}  // namespace
}  // namespace rurir::platform
