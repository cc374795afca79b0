// Code-page conversions. 1252, 42 and UTF-8 are our own codecs; every other code
// page is read once from iconv into a table (one byte, or lead and trail byte,
// to one unit, and the reverse), so undefined bytes never stop a conversion.
// Multi-byte code pages with longer sequences go through iconv directly.
#include "platform/CodePage.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <new>

#include "platform/LastError.h"
#include "platform/Memory.h"

namespace rurir::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kNoChar = 0xFFFF;     // a table slot without a character
constexpr uint16_t kNoBytes = 0xFFFF;    // a reverse slot without bytes

constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The bytes 0x80-0x9F of the characters from U+0100 on, by character.
constexpr char16_t k1252ReverseFirst = 0x0100, k1252ReverseEnd = 0x2123;
constexpr std::array<uint8_t, k1252ReverseEnd - k1252ReverseFirst> k1252Reverse = [] {
  std::array<uint8_t, k1252ReverseEnd - k1252ReverseFirst> a{};
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] >= k1252ReverseFirst) a[k1252High[i] - k1252ReverseFirst] = static_cast<uint8_t>(0x80 + i);
  return a;
}();

int n1252FromUnicode(char16_t ch) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  if (ch < 0xA0) return k1252High[ch - 0x80] == ch ? ch : -1;  // the five unassigned bytes
  if (ch >= k1252ReverseEnd) return -1;
  const uint8_t b = k1252Reverse[ch - k1252ReverseFirst];
  return b ? b : -1;
}

// Code page 42 (the symbol character set): the symbol font's characters as
// Unicode. 0x00-0x1F and 0x80-0x9F map to themselves, 0xF0 and 0xFF are undefined;
// the glyph variants with no character of their own keep the private-use values
// the Unicode mapping of this font gives them. The reverse also takes U+F020-U+F0FF,
// the form Windows produces.
constexpr char16_t kSymbolFrom20[224] = {
    // 0x20
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B,
    0x002C, 0x2212, 0x002E, 0x002F,
    // 0x30
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F,
    // 0x40
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A,
    0x039B, 0x039C, 0x039D, 0x039F,
    // 0x50
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B,
    0x2234, 0x005D, 0x22A5, 0x005F,
    // 0x60
    0xF8E5, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA,
    0x03BB, 0x03BC, 0x03BD, 0x03BF,
    // 0x70
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B,
    0x007C, 0x007D, 0x223C, 0x007F,
    // 0x80
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B,
    0x008C, 0x008D, 0x008E, 0x008F,
    // 0x90
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099, 0x009A, 0x009B,
    0x009C, 0x009D, 0x009E, 0x009F,
    // 0xA0
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194,
    0x2190, 0x2191, 0x2192, 0x2193,
    // 0xB0
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5,
    // 0xC0
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284,
    0x2282, 0x2286, 0x2208, 0x2209,
    // 0xD0
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4,
    0x21D0, 0x21D1, 0x21D2, 0x21D3,
    // 0xE0
    0x25CA, 0x2329, 0xF8E8, 0xF8E9, 0xF8EA, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3,
    0x23A7, 0x23A8, 0x23A9, 0x23AA,
    // 0xF0
    kNoChar, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6,
    0x23AB, 0x23AC, 0x23AD, kNoChar};

char16_t SymbolToUnicode(uint8_t b) { return b < 0x20 ? b : kSymbolFrom20[b - 0x20]; }

int nSymbolFromUnicode(char16_t ch) {
  if (ch < 0x20) return ch;
  if (ch >= 0xF020 && ch <= 0xF0FF) return ch - 0xF000;
  for (int i = 0; i < 224; ++i)
    if (kSymbolFrom20[i] == ch) return 0x20 + i;
  return -1;
}

// ---- Tables read from iconv ------------------------------------------------------

struct LeadRange {
  uint8_t nFirst, nLast;
};

struct DoubleByteInfo {
  int32_t nCodePage;
  const char *pszName;
  LeadRange ranges[3];
};

constexpr DoubleByteInfo kDoubleByte[] = {
    {932, "CP932", {{0x81, 0x9F}, {0xE0, 0xFC}, {0, 0}}},
    {936, "CP936", {{0x81, 0xFE}, {0, 0}, {0, 0}}},
    {949, "CP949", {{0x81, 0xFE}, {0, 0}, {0, 0}}},
    {950, "CP950", {{0x81, 0xFE}, {0, 0}, {0, 0}}},
    {1361, "JOHAB", {{0x84, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
};

const DoubleByteInfo *pDoubleByteInfo(int32_t nCodePage) {
  for (const auto &info : kDoubleByte)
    if (info.nCodePage == nCodePage) return &info;
  return nullptr;
}

bool bInRanges(const DoubleByteInfo &info, uint8_t b) {
  for (const auto &r : info.ranges)
    if (r.nFirst && b >= r.nFirst && b <= r.nLast) return true;
  return false;
}

// The iconv name of a code page.
void IconvName(int32_t nCodePage, char *pszName, size_t nSize) {
  if (const DoubleByteInfo *p = pDoubleByteInfo(nCodePage)) {
    std::snprintf(pszName, nSize, "%s", p->pszName);
    return;
  }
  switch (nCodePage) {
    case 20127: std::snprintf(pszName, nSize, "ANSI_X3.4-1968"); return;
    case 20866: std::snprintf(pszName, nSize, "KOI8-R"); return;
    case 21866: std::snprintf(pszName, nSize, "KOI8-U"); return;
    case 20932: std::snprintf(pszName, nSize, "EUC-JP"); return;
    case 51932: std::snprintf(pszName, nSize, "EUC-JP"); return;
    case 51949: std::snprintf(pszName, nSize, "EUC-KR"); return;
    case 54936: std::snprintf(pszName, nSize, "GB18030"); return;
    case 52936: std::snprintf(pszName, nSize, "HZ"); return;
    case 50220: case 50221: case 50222: std::snprintf(pszName, nSize, "ISO-2022-JP"); return;
    case 50225: std::snprintf(pszName, nSize, "ISO-2022-KR"); return;
    case 65000: std::snprintf(pszName, nSize, "UTF-7"); return;
    case 1200: std::snprintf(pszName, nSize, "UTF-16LE"); return;
    case 1201: std::snprintf(pszName, nSize, "UTF-16BE"); return;
    case 12000: std::snprintf(pszName, nSize, "UTF-32LE"); return;
    case 12001: std::snprintf(pszName, nSize, "UTF-32BE"); return;
    case 10000: std::snprintf(pszName, nSize, "MACINTOSH"); return;
    default: break;
  }
  if (nCodePage >= 28591 && nCodePage <= 28606) {
    std::snprintf(pszName, nSize, "ISO-8859-%d", nCodePage - 28590);
    return;
  }
  std::snprintf(pszName, nSize, "CP%d", nCodePage);
}

enum class TableKind : uint8_t { kUnsupported, kSingle, kDouble, kGb18030, kDirect };

// GB18030's four-byte sequences b1 b2 b3 b4 (b2, b4 digits 0x30-0x39, b3
// 0x81-0xFE) count linearly: from 0x81308130 for the BMP, from 0x90308130 for
// U+10000 on.
constexpr int32_t kGbFourBmpCount = 39420;  // 0x81308130..0x8431A439
constexpr int32_t kGbFourLast = 0xFFFFF;    // 0xE3329A35 is U+10FFFF
int32_t nGbFourIndex(const uint8_t *p) {
  return ((p[0] - 0x81) * 10 + (p[1] - 0x30)) * 1260 + (p[2] - 0x81) * 10 + (p[3] - 0x30);
}
constexpr int32_t kGbSupplementaryBase = (0x90 - 0x81) * 10 * 1260;  // nGbFourIndex of 0x90308130
void GbFourBytes(int32_t nIndex, uint8_t nFirst, uint8_t *p) {
  p[3] = static_cast<uint8_t>(0x30 + nIndex % 10);
  nIndex /= 10;
  p[2] = static_cast<uint8_t>(0x81 + nIndex % 126);
  nIndex /= 126;
  p[1] = static_cast<uint8_t>(0x30 + nIndex % 10);
  p[0] = static_cast<uint8_t>(nFirst + nIndex / 10);
}
// Markers no GB18030 code decodes to (a lone surrogate): no four-byte BMP
// character, and a two-byte code that gives a character beyond the BMP.
constexpr char16_t kGbNone = 0xDFFF;
constexpr char16_t kGbPairMarker = 0xDBFF;

struct CodePageTable {
  int32_t nCodePage = 0;
  TableKind kind = TableKind::kUnsupported;
  char szIconvName[24] = {};
  const DoubleByteInfo *pInfo = nullptr;
  char16_t single[256];
  char16_t *pDouble = nullptr;   // [lead << 8 | trail]
  uint16_t *pReverse = nullptr;  // [unit] -> byte, or lead << 8 | trail
  bool bAsciiIdentity = false;   // bytes and units below 0x80 map to each other
  bool abTrail[256] = {};        // bytes that end some defined pair
  // GB18030 only: the four-byte BMP codes in order, each BMP unit's bytes
  // (b, lead << 8 | trail, or the four bytes big-endian; 0 none), and the few
  // two-byte codes that give a character beyond the BMP.
  char16_t *pGbFour = nullptr;
  uint32_t *pGbReverse = nullptr;
  struct GbPair {
    uint16_t nCode;
    bool bEncodedTwo;  // the encoder gives this character these two bytes
    char32_t cp;
  } aGbPairs[16] = {};
  int nGbPairs = 0;
};

// One unit of iconv output for these bytes, kNoChar when none (or more).
char16_t DecodeWithIconv(iconv_t cd, const char *pBytes, size_t nBytes, bool *pbIncomplete) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char16_t out[4];
  char *pIn = const_cast<char *>(pBytes);
  size_t nIn = nBytes;
  char *pOut = reinterpret_cast<char *>(out);
  size_t nOut = sizeof out;
  size_t r = iconv(cd, &pIn, &nIn, &pOut, &nOut);
  if (pbIncomplete) *pbIncomplete = r == static_cast<size_t>(-1) && errno == EINVAL;
  if (r == static_cast<size_t>(-1) || nIn != 0) return kNoChar;
  // Code pages that combine characters hold the last one back until flushed.
  iconv(cd, nullptr, nullptr, &pOut, &nOut);
  size_t nUnits = (sizeof out - nOut) / sizeof(char16_t);
  if (nUnits != 1 || out[0] == kNoChar) return kNoChar;
  return out[0];
}

// The bytes iconv's encoder gives one unit (one or two; 0 when none or more).
int EncodeWithIconv(iconv_t cd, char16_t ch, uint8_t *pBytes) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char *pIn = reinterpret_cast<char *>(&ch);
  size_t nIn = sizeof ch;
  char out[8];
  char *pOut = out;
  size_t nOut = sizeof out;
  if (iconv(cd, &pIn, &nIn, &pOut, &nOut) != 0 || nIn != 0) return 0;
  const size_t n = sizeof out - nOut;
  if (n < 1 || n > 2) return 0;
  std::memcpy(pBytes, out, n);
  return static_cast<int>(n);
}

// A character that several byte sequences decode to goes back through the one
// the encoder prefers (932: the IBM rows, not the NEC-selected copies; 950: the
// characters, not the radicals that duplicate them), provided that sequence
// decodes to it again: the encoder's best fit (932: U+00A5 to '\') stays out.
void PreferEncoderForDuplicates(CodePageTable &table, const uint64_t *pDuplicate, bool bKeepAscii) {
  iconv_t cd = iconv_open(table.szIconvName, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  for (int ch = bKeepAscii ? 0x80 : 0; ch < 65536; ++ch) {
    if (!(pDuplicate[ch >> 6] >> (ch & 63) & 1)) continue;
    uint8_t bytes[2];
    const int n = EncodeWithIconv(cd, static_cast<char16_t>(ch), bytes);
    if (n == 1 && !(table.pInfo && bInRanges(*table.pInfo, bytes[0])) && table.single[bytes[0]] == ch)
      table.pReverse[ch] = bytes[0];
    else if (n == 2 && table.pInfo && bInRanges(*table.pInfo, bytes[0]) &&
             table.pDouble[bytes[0] << 8 | bytes[1]] == ch)
      table.pReverse[ch] = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  }
  iconv_close(cd);
}

void FreeTable(CodePageTable *p) {
  if (!p) return;
  MemFree(p->pDouble);
  MemFree(p->pReverse);
  MemFree(p->pGbFour);
  MemFree(p->pGbReverse);
  p->~CodePageTable();
  MemFree(p);
}

// GB18030's tables from iconv (cd decodes it): the two-byte codes like the
// double-byte pages', the four-byte BMP codes, and every BMP unit's bytes.
// False (the code page then goes through iconv directly) when memory runs out.
bool bBuildGb18030(CodePageTable &table, iconv_t cd) {
  iconv_t cdTo = iconv_open(table.szIconvName, "UTF-16LE");
  if (cdTo == reinterpret_cast<iconv_t>(-1)) return false;
  table.pDouble = static_cast<char16_t *>(MemAlloc(65536 * sizeof(char16_t)));
  table.pGbFour = static_cast<char16_t *>(MemAlloc(kGbFourBmpCount * sizeof(char16_t)));
  table.pGbReverse = static_cast<uint32_t *>(MemAlloc(65536 * sizeof(uint32_t)));
  if (!table.pDouble || !table.pGbFour || !table.pGbReverse) {
    iconv_close(cdTo);
    MemFree(table.pDouble);
    MemFree(table.pGbFour);
    MemFree(table.pGbReverse);
    table.pDouble = nullptr;
    table.pGbFour = nullptr;
    table.pGbReverse = nullptr;
    return false;
  }
  for (int i = 0; i < 65536; ++i) table.pDouble[i] = kNoChar;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char16_t out[4];
      char *pIn = const_cast<char *>(bytes);
      size_t nIn = 2;
      char *pOut = reinterpret_cast<char *>(out);
      size_t nOut = sizeof out;
      if (iconv(cd, &pIn, &nIn, &pOut, &nOut) == static_cast<size_t>(-1) || nIn) continue;
      const size_t nUnits = (sizeof out - nOut) / 2;
      if (nUnits == 1) {
        table.pDouble[lead << 8 | trail] = out[0];
        table.abTrail[trail] = true;
      } else if (nUnits == 2 && table.nGbPairs < 16) {
        table.pDouble[lead << 8 | trail] = kGbPairMarker;
        table.aGbPairs[table.nGbPairs++] = {static_cast<uint16_t>(lead << 8 | trail), false,
                                            0x10000 + ((char32_t(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00)};
      }
    }
  }
  for (int32_t i = 0; i < kGbFourBmpCount; ++i) {
    uint8_t bytes[4];
    GbFourBytes(i, 0x81, bytes);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char16_t out[4];
    char *pIn = reinterpret_cast<char *>(bytes);
    size_t nIn = 4;
    char *pOut = reinterpret_cast<char *>(out);
    size_t nOut = sizeof out;
    const bool bOne = iconv(cd, &pIn, &nIn, &pOut, &nOut) != static_cast<size_t>(-1) && !nIn &&
                      sizeof out - nOut == sizeof(char16_t);
    table.pGbFour[i] = bOne ? out[0] : kGbNone;  // U+FFFF included
  }
  for (int ch = 0; ch < 65536; ++ch) {
    table.pGbReverse[ch] = 0;
    if (ch >= 0xD800 && ch <= 0xDFFF) continue;
    const char16_t unit = static_cast<char16_t>(ch);
    iconv(cdTo, nullptr, nullptr, nullptr, nullptr);
    char *pIn = reinterpret_cast<char *>(const_cast<char16_t *>(&unit));
    size_t nIn = 2;
    uint8_t out[8];
    char *pOut = reinterpret_cast<char *>(out);
    size_t nOut = sizeof out;
    if (iconv(cdTo, &pIn, &nIn, &pOut, &nOut) != 0 || nIn) continue;
    const size_t n = sizeof out - nOut;
    if (n == 1) table.pGbReverse[ch] = out[0];
    else if (n == 2) table.pGbReverse[ch] = uint32_t(out[0]) << 8 | out[1];
    else if (n == 4) table.pGbReverse[ch] = uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
  }
  // The characters beyond the BMP that the encoder gives two bytes.
  for (int i = 0; i < table.nGbPairs; ++i) {
    const char32_t cp = table.aGbPairs[i].cp;
    const char16_t units[2] = {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                               static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
    iconv(cdTo, nullptr, nullptr, nullptr, nullptr);
    char *pIn = reinterpret_cast<char *>(const_cast<char16_t *>(units));
    size_t nIn = 4;
    uint8_t out[8];
    char *pOut = reinterpret_cast<char *>(out);
    size_t nOut = sizeof out;
    table.aGbPairs[i].bEncodedTwo = iconv(cdTo, &pIn, &nIn, &pOut, &nOut) == 0 && sizeof out - nOut == 2;
  }
  iconv_close(cdTo);
  return true;
}

// Null only when memory ran out (an unknown code page gives a kUnsupported table).
CodePageTable *pBuildTable(int32_t nCodePage) {
  void *pBlock = MemAlloc(sizeof(CodePageTable));
  if (!pBlock) return nullptr;
  auto *p = new (pBlock) CodePageTable;
  p->nCodePage = nCodePage;
  IconvName(nCodePage, p->szIconvName, sizeof p->szIconvName);
  iconv_t cd = iconv_open("UTF-16LE", p->szIconvName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return p;
  p->pInfo = pDoubleByteInfo(nCodePage);
  p->pReverse = static_cast<uint16_t *>(MemAlloc(65536 * sizeof(uint16_t)));
  if (p->pInfo) p->pDouble = static_cast<char16_t *>(MemAlloc(65536 * sizeof(char16_t)));
  if (!p->pReverse || (p->pInfo && !p->pDouble)) {
    iconv_close(cd);
    FreeTable(p);
    return nullptr;
  }
  for (int i = 0; i < 65536; ++i) p->pReverse[i] = kNoBytes;
  uint64_t aDuplicate[65536 / 64] = {};  // units that more than one sequence gives
  auto mark = [&aDuplicate](char16_t ch) { aDuplicate[ch >> 6] |= uint64_t{1} << (ch & 63); };
  bool bLonger = false;
  for (int b = 0; b < 256; ++b) {
    if (p->pInfo && bInRanges(*p->pInfo, static_cast<uint8_t>(b))) {
      p->single[b] = kNoChar;
      continue;
    }
    const char byte = static_cast<char>(b);
    bool bIncomplete = false;
    p->single[b] = DecodeWithIconv(cd, &byte, 1, &bIncomplete);
    if (bIncomplete) bLonger = true;
    if (p->single[b] != kNoChar) {
      if (p->pReverse[p->single[b]] == kNoBytes) p->pReverse[p->single[b]] = static_cast<uint16_t>(b);
      else mark(p->single[b]);
    }
  }
  // The Windows ANSI code pages keep ASCII in 0x00-0x7F; iconv's JOHAB reads 0x5C
  // as the won sign, which would turn every '\' of a SQL text into another character.
  const bool bWindowsAnsi = p->pInfo || (nCodePage >= 1250 && nCodePage <= 1258) || nCodePage == 874;
  if (bWindowsAnsi) {
    for (int b = 0; b < 0x80; ++b) {
      const char16_t chOld = p->single[b];
      if (chOld == b) continue;
      if (chOld != kNoChar && p->pReverse[chOld] == b) p->pReverse[chOld] = kNoBytes;
      p->single[b] = static_cast<char16_t>(b);
      p->pReverse[b] = static_cast<uint16_t>(b);
    }
  }
  p->bAsciiIdentity = true;
  for (int b = 0; b < 0x80; ++b)
    if (p->single[b] != b || p->pReverse[b] != b) p->bAsciiIdentity = false;
  if (p->pInfo) {
    for (int i = 0; i < 65536; ++i) p->pDouble[i] = kNoChar;
    for (int lead = 0x80; lead < 256; ++lead) {
      if (!bInRanges(*p->pInfo, static_cast<uint8_t>(lead))) continue;
      for (int trail = 0x21; trail < 256; ++trail) {
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const char16_t ch = DecodeWithIconv(cd, bytes, 2, nullptr);
        const int nIndex = lead << 8 | trail;
        p->pDouble[nIndex] = ch;
        if (ch == kNoChar) continue;
        p->abTrail[trail] = true;
        if (p->pReverse[ch] == kNoBytes) p->pReverse[ch] = static_cast<uint16_t>(nIndex);
        else mark(ch);
      }
    }
    p->kind = TableKind::kDouble;
    PreferEncoderForDuplicates(*p, aDuplicate, bWindowsAnsi);
  } else if (nCodePage == 54936 && bBuildGb18030(*p, cd)) {
    MemFree(p->pReverse);
    p->pReverse = nullptr;
    p->kind = TableKind::kGb18030;
  } else if (bLonger) {
    // Sequences of more bytes (EUC, ISO-2022, UTF-7...): iconv directly.
    MemFree(p->pReverse);
    p->pReverse = nullptr;
    p->kind = TableKind::kDirect;
  } else {
    p->kind = TableKind::kSingle;
    PreferEncoderForDuplicates(*p, aDuplicate, bWindowsAnsi);
  }
  iconv_close(cd);
  return p;
}

class CTableRegistry {
 public:
  const CodePageTable *pGet(int32_t nCodePage) {
    for (auto &slot : m_slots) {
      const CodePageTable *p = slot.load(std::memory_order_acquire);
      if (!p) break;
      if (p->nCodePage == nCodePage) return p;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &slot : m_slots) {
      CodePageTable *p = slot.load(std::memory_order_acquire);
      if (p && p->nCodePage == nCodePage) return p;
      if (!p) {
        p = pBuildTable(nCodePage);
        if (p) slot.store(p, std::memory_order_release);
        return p;
      }
    }
    return nullptr;  // more code pages than any process uses
  }

 private:
  std::mutex m_mutex;
  std::atomic<CodePageTable *> m_slots[128] = {};
};

// Never destroyed: texts may still be converted by other objects' destructors
// at exit. The tables stay reachable through it.
CTableRegistry &Registry() {
  static CTableRegistry *const pRegistry = new CTableRegistry;
  return *pRegistry;
}

bool bIsOwnCodePage(int32_t nCodePage) {
  return nCodePage == kCodePageAnsi || nCodePage == kCodePage1252 || nCodePage == kCodePageSymbol ||
         nCodePage == kCodePageUtf8 || nCodePage == kCodePageUtf16;
}

// ---- The conversion loops ----------------------------------------------------------

int64_t Fail(uint32_t nError, CodePageStatus *pStatus) {
  SetLastErrorCode(nError);
  if (pStatus) pStatus->nError = nError;
  return 0;
}

// Output of whole characters: each Put either fits entirely or ends the conversion.
template <typename Unit>
class CWholeOutput {
 public:
  CWholeOutput(Unit *pOut, int64_t nSize) : m_pOut(nSize > 0 ? pOut : nullptr), m_nSize(nSize) {}
  // false: the buffer is full (the character was not written).
  bool bPut(const Unit *p, int n) {
    if (m_pOut) {
      if (m_nCount + n > m_nSize) return false;
      for (int i = 0; i < n; ++i) m_pOut[m_nCount + i] = p[i];
    }
    m_nCount += n;
    return true;
  }
  bool bPut1(Unit u) {
    if (m_pOut) {
      if (m_nCount >= m_nSize) return false;
      m_pOut[m_nCount] = u;
    }
    ++m_nCount;
    return true;
  }
  // Takes the leading units below 0x80 of p (as far as the buffer goes), the
  // bulk of SQL text; answers how many it took.
  template <typename Src>
  int64_t nPutAscii(const Src *p, int64_t n) {
    // Dense non-ASCII text asks once per character: answer at once.
    if (n <= 0 || static_cast<uint32_t>(static_cast<std::make_unsigned_t<Src>>(p[0])) >= 0x80) return 0;
    int64_t k = 0;
    if (m_pOut) {
      const int64_t nLimit = n < m_nSize - m_nCount ? n : m_nSize - m_nCount;
      Unit *pDest = m_pOut + m_nCount;
      while (k < nLimit && static_cast<uint32_t>(static_cast<std::make_unsigned_t<Src>>(p[k])) < 0x80) {
        pDest[k] = static_cast<Unit>(p[k]);
        ++k;
      }
    } else {
      while (k < n && static_cast<uint32_t>(static_cast<std::make_unsigned_t<Src>>(p[k])) < 0x80) ++k;
    }
    m_nCount += k;
    return k;
  }
  int64_t nCount() const { return m_nCount; }
  // Whether nUnits more fit (always, when only counting).
  bool bRoomFor(int64_t nUnits) const { return !m_pOut || m_nSize - m_nCount >= nUnits; }
  // Where the next unit goes (null when only counting), and the units put there.
  Unit *pCursor() const { return m_pOut ? m_pOut + m_nCount : nullptr; }
  void Advance(int64_t n) { m_nCount += n; }

 private:
  Unit *m_pOut;
  int64_t m_nSize;
  int64_t m_nCount = 0;
};

// One UTF-8 character from p (n bytes left): the code point, or -1 for an invalid
// sequence; *pnUsed receives the bytes it takes (the maximal invalid part).
int32_t DecodeUtf8(const uint8_t *p, int64_t n, int *pnUsed) {
  const uint8_t b = p[0];
  if (b < 0x80) { *pnUsed = 1; return b; }
  int nLength;
  int32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) { nLength = 2; cp = b & 0x1F; }
  else if (b >= 0xE0 && b <= 0xEF) {
    nLength = 3; cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    nLength = 4; cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else { *pnUsed = 1; return -1; }
  for (int i = 1; i < nLength; ++i) {
    if (i >= n || p[i] < lo || p[i] > hi) { *pnUsed = i; return -1; }
    cp = cp << 6 | (p[i] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  *pnUsed = nLength;
  return cp;
}

int64_t nUtf8ToWide(uint32_t nFlags, const uint8_t *p, int64_t n, char16_t *pOut, int64_t nOutSize,
                    CodePageStatus *pStatus) {
  CWholeOutput<char16_t> out(pOut, nOutSize);
  int64_t i = 0;
  while (i < n) {
    // ASCII runs dominate SQL text.
    i += out.nPutAscii(p + i, n - i);
    if (i >= n) break;
    if (p[i] < 0x80) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
    int nUsed;
    int32_t cp = DecodeUtf8(p + i, n - i, &nUsed);
    i += nUsed;
    char16_t units[2];
    int nUnits = 1;
    if (cp < 0) {
      if (nFlags & MB_ERR_INVALID_CHARS) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
      units[0] = kReplacement;
    } else if (cp >= 0x10000) {
      units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      nUnits = 2;
    } else {
      units[0] = static_cast<char16_t>(cp);
    }
    if (!out.bPut(units, nUnits)) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
  }
  return out.nCount();
}

int64_t nWideToUtf8(uint32_t nFlags, const char16_t *p, int64_t n, char *pOut, int64_t nOutSize,
                    CodePageStatus *pStatus) {
  CWholeOutput<char> out(pOut, nOutSize);
  for (int64_t i = 0; i < n;) {
    i += out.nPutAscii(p + i, n - i);
    if (i >= n) break;
    uint32_t cp = p[i++];
    if (cp < 0x80) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i < n && p[i] >= 0xDC00 && p[i] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (p[i++] - 0xDC00);
      } else {
        if (nFlags & WC_ERR_INVALID_CHARS) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
        cp = kReplacement;
      }
    }
    char bytes[4];
    int nBytes;
    if (cp < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | cp >> 6);
      bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      nBytes = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | cp >> 12);
      bytes[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      nBytes = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | cp >> 18);
      bytes[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
      nBytes = 4;
    }
    if (!out.bPut(bytes, nBytes)) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
  }
  return out.nCount();
}

int64_t nTableToWide(const CodePageTable &table, uint32_t nFlags, const uint8_t *p, int64_t n,
                     char16_t *pOut, int64_t nOutSize, CodePageStatus *pStatus) {
  CWholeOutput<char16_t> out(pOut, nOutSize);
  const bool bStrict = nFlags & MB_ERR_INVALID_CHARS;
  for (int64_t i = 0; i < n;) {
    if (table.bAsciiIdentity) {
      i += out.nPutAscii(p + i, n - i);
      if (i >= n) break;
    }
    const uint8_t b = p[i++];
    char16_t ch;
    if (table.kind == TableKind::kDouble && bInRanges(*table.pInfo, b)) {
      if (i < n && table.pDouble[b << 8 | p[i]] != kNoChar) {
        ch = table.pDouble[b << 8 | p[i]];
        ++i;
      } else {
        // An undefined pair counts as one character; a byte that ends no pair
        // of the code page (or the end) leaves the lead byte alone and is
        // converted by itself, as iconv does: 949's undefined leads 0xC9 and
        // 0xFE never take a following '[' or '@' with them.
        if (bStrict) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
        if (i < n && table.abTrail[p[i]]) ++i;
        ch = kReplacement;
      }
    } else {
      ch = table.single[b];
      if (ch == kNoChar) {
        if (bStrict) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
        ch = kReplacement;
      }
    }
    if (!out.bPut1(ch)) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
  }
  return out.nCount();
}

// Bytes of one character in a table code page, or -1.
template <typename Lookup>
int64_t nWideToBytes(Lookup lookup, bool bAsciiIdentity, uint32_t nFlags, const char16_t *p, int64_t n,
                     char *pOut, int64_t nOutSize, char chDefault, bool *pbUsedDefault,
                     CodePageStatus *pStatus) {
  CWholeOutput<char> out(pOut, nOutSize);
  const bool bStrict = nFlags & WC_ERR_INVALID_CHARS;
  for (int64_t i = 0; i < n;) {
    // While two bytes a unit fit, a run of characters the code page has goes
    // without a bound test each; anything else takes the careful way below.
    if (out.bRoomFor(2 * (n - i))) {
      char *d = out.pCursor();
      int64_t k = 0;
      for (; i < n; ++i) {
        const char16_t ch = p[i];
        if (ch < 0x80 && bAsciiIdentity) {
          if (d) d[k] = static_cast<char>(ch);
          ++k;
          continue;
        }
        if (ch >= 0xD800 && ch <= 0xDFFF) break;
        const int nCode = lookup(ch);
        if (nCode < 0) break;
        if (nCode > 0xFF) {
          if (d) {
            d[k] = static_cast<char>(nCode >> 8);
            d[k + 1] = static_cast<char>(nCode & 0xFF);
          }
          k += 2;
        } else {
          if (d) d[k] = static_cast<char>(nCode);
          ++k;
        }
      }
      out.Advance(k);
      if (i >= n) break;
    }
    if (bAsciiIdentity) {
      i += out.nPutAscii(p + i, n - i);
      if (i >= n) break;
    }
    const char16_t ch = p[i++];
    int nCode = -1;
    if (ch >= 0xD800 && ch <= 0xDFFF) {
      // A pair is one character (none of these code pages has it); a lone
      // surrogate is invalid.
      if (ch <= 0xDBFF && i < n && p[i] >= 0xDC00 && p[i] <= 0xDFFF) ++i;
      else if (bStrict) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
    } else {
      nCode = lookup(ch);
    }
    char bytes[2];
    int nBytes = 1;
    if (nCode < 0) {
      if (bStrict) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
      if (pbUsedDefault) *pbUsedDefault = true;
      bytes[0] = chDefault;
    } else if (nCode > 0xFF) {
      bytes[0] = static_cast<char>(nCode >> 8);
      bytes[1] = static_cast<char>(nCode & 0xFF);
      nBytes = 2;
    } else {
      bytes[0] = static_cast<char>(nCode);
    }
    if (!out.bPut(bytes, nBytes)) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
  }
  return out.nCount();
}

// ---- GB18030 through its tables ---------------------------------------------------

// Reads as iconv reads, resuming one byte after a rejected one: a sequence cut
// off by the end of the text ends the conversion with one substitute.
int64_t nGb18030ToWide(const CodePageTable &table, uint32_t nFlags, const uint8_t *p, int64_t n,
                       char16_t *pOut, int64_t nOutSize, CodePageStatus *pStatus) {
  CWholeOutput<char16_t> out(pOut, nOutSize);
  const bool bStrict = nFlags & MB_ERR_INVALID_CHARS;
  for (int64_t i = 0; i < n;) {
    // While a unit a byte fits: ASCII and defined two-byte codes without a
    // bound test each; anything else takes the careful way below.
    if (out.bRoomFor(n - i)) {
      char16_t *d = out.pCursor();
      int64_t k = 0;
      while (i < n) {
        const uint8_t b = p[i];
        char16_t ch;
        if (b < 0x80) {
          ch = b;
          ++i;
        } else {
          if (i + 1 >= n || b == 0x80 || b == 0xFF) break;
          ch = table.pDouble[b << 8 | p[i + 1]];
          if (ch == kNoChar || ch == kGbPairMarker || (p[i + 1] >= 0x30 && p[i + 1] <= 0x39)) break;
          i += 2;
        }
        if (d) d[k] = ch;
        ++k;
      }
      out.Advance(k);
      if (i >= n) break;
    }
    i += out.nPutAscii(p + i, n - i);
    if (i >= n) break;
    const uint8_t b = p[i];
    char16_t units[2];
    int nUnits = 0, nTake = 1;
    bool bCutOff = false;
    if (b >= 0x81 && b <= 0xFE) {
      if (i + 1 >= n) {
        bCutOff = true;
      } else if (p[i + 1] >= 0x30 && p[i + 1] <= 0x39) {
        if (i + 3 >= n) {
          bCutOff = true;
        } else if (p[i + 2] >= 0x81 && p[i + 2] <= 0xFE && p[i + 3] >= 0x30 && p[i + 3] <= 0x39) {
          const int32_t nIndex = nGbFourIndex(p + i);
          if (nIndex < kGbFourBmpCount) {
            if (table.pGbFour[nIndex] != kGbNone) {
              units[0] = table.pGbFour[nIndex];
              nUnits = 1;
            }
          } else if (nIndex >= kGbSupplementaryBase && nIndex - kGbSupplementaryBase <= kGbFourLast) {
            const int32_t nOffset = nIndex - kGbSupplementaryBase;
            units[0] = static_cast<char16_t>(0xD800 + (nOffset >> 10));
            units[1] = static_cast<char16_t>(0xDC00 + (nOffset & 0x3FF));
            nUnits = 2;
          }
          nTake = 4;
        }
      } else {
        const char16_t ch = table.pDouble[b << 8 | p[i + 1]];
        if (ch == kGbPairMarker) {
          for (int k = 0; k < table.nGbPairs; ++k) {
            if (table.aGbPairs[k].nCode != (b << 8 | p[i + 1])) continue;
            const char32_t cp = table.aGbPairs[k].cp - 0x10000;
            units[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
            units[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            nUnits = 2;
          }
        } else if (ch != kNoChar) {
          units[0] = ch;
          nUnits = 1;
        }
        nTake = 2;
      }
    } else if (table.single[b] != kNoChar) {
      units[0] = table.single[b];
      nUnits = 1;
    }
    if (nUnits == 0) {
      if (bStrict) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
      units[0] = kReplacement;
      nUnits = 1;
      nTake = bCutOff ? static_cast<int>(n - i) : 1;
    }
    if (!out.bPut(units, nUnits)) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
    i += nTake;
  }
  return out.nCount();
}

int64_t nWideToGb18030(const CodePageTable &table, uint32_t nFlags, const char16_t *p, int64_t n, char *pOut,
                       int64_t nOutSize, char chDefault, bool *pbUsedDefault, CodePageStatus *pStatus) {
  CWholeOutput<char> out(pOut, nOutSize);
  const bool bStrict = nFlags & WC_ERR_INVALID_CHARS;
  for (int64_t i = 0; i < n;) {
    // As in nWideToBytes: BMP characters without a bound test while four
    // bytes a unit fit.
    if (out.bRoomFor(4 * (n - i))) {
      char *d = out.pCursor();
      int64_t k = 0;
      for (; i < n; ++i) {
        const char16_t ch = p[i];
        const uint32_t v = ch < 0x80 ? ch : table.pGbReverse[ch];
        if ((v == 0 && ch != 0) || (ch >= 0xD800 && ch <= 0xDFFF)) break;
        const int nBytes = v > 0xFFFF ? 4 : v > 0xFF ? 2 : 1;
        if (d) {
          for (int b = nBytes - 1; b >= 0; --b) d[k + nBytes - 1 - b] = static_cast<char>(v >> (8 * b));
        }
        k += nBytes;
      }
      out.Advance(k);
      if (i >= n) break;
    }
    i += out.nPutAscii(p + i, n - i);
    if (i >= n) break;
    const char16_t ch = p[i++];
    uint8_t bytes[4];
    int nBytes = 0;
    if (ch >= 0xD800 && ch <= 0xDFFF) {
      if (ch <= 0xDBFF && i < n && p[i] >= 0xDC00 && p[i] <= 0xDFFF) {
        const char32_t cp = 0x10000 + ((char32_t(ch) - 0xD800) << 10) + (p[i++] - 0xDC00);
        for (int k = 0; k < table.nGbPairs && !nBytes; ++k) {
          if (table.aGbPairs[k].cp != cp || !table.aGbPairs[k].bEncodedTwo) continue;
          bytes[0] = static_cast<uint8_t>(table.aGbPairs[k].nCode >> 8);
          bytes[1] = static_cast<uint8_t>(table.aGbPairs[k].nCode & 0xFF);
          nBytes = 2;
        }
        if (!nBytes) {
          GbFourBytes(static_cast<int32_t>(cp - 0x10000), 0x90, bytes);
          nBytes = 4;
        }
      }
    } else if (const uint32_t v = table.pGbReverse[ch]; v != 0) {
      if (v > 0xFFFF) {
        bytes[0] = static_cast<uint8_t>(v >> 24);
        bytes[1] = static_cast<uint8_t>(v >> 16);
        bytes[2] = static_cast<uint8_t>(v >> 8);
        bytes[3] = static_cast<uint8_t>(v);
        nBytes = 4;
      } else if (v > 0xFF) {
        bytes[0] = static_cast<uint8_t>(v >> 8);
        bytes[1] = static_cast<uint8_t>(v);
        nBytes = 2;
      } else {
        bytes[0] = static_cast<uint8_t>(v);
        nBytes = 1;
      }
    }
    if (nBytes == 0) {
      if (bStrict) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
      if (pbUsedDefault) *pbUsedDefault = true;
      bytes[0] = static_cast<uint8_t>(chDefault);
      nBytes = 1;
    }
    if (!out.bPut(reinterpret_cast<const char *>(bytes), nBytes))
      return Fail(kCodePageErrorInsufficientBuffer, pStatus);
  }
  return out.nCount();
}

// ---- Direct iconv, for code pages with longer sequences ---------------------------

// One descriptor per thread, code page and direction, kept open between calls
// and reset before each (opening one costs more than converting a statement).
class CKeptDescriptors {
 public:
  CKeptDescriptors() = default;
  CKeptDescriptors(const CKeptDescriptors &) = delete;
  CKeptDescriptors &operator=(const CKeptDescriptors &) = delete;
  ~CKeptDescriptors() {
    for (Slot &slot : m_slots)
      if (slot.cd != kNone) iconv_close(slot.cd);
  }
  // Reset and ready, or kNone when iconv cannot open one.
  iconv_t Get(const CodePageTable &table, bool bToWide) {
    for (Slot &slot : m_slots) {
      if (slot.cd == kNone || slot.nCodePage != table.nCodePage || slot.bToWide != bToWide) continue;
      iconv(slot.cd, nullptr, nullptr, nullptr, nullptr);
      return slot.cd;
    }
    iconv_t cd = bToWide ? iconv_open("UTF-16LE", table.szIconvName) : iconv_open(table.szIconvName, "UTF-16LE");
    if (cd == kNone) return kNone;
    Slot &slot = m_slots[m_nNext++ % kSlots];
    if (slot.cd != kNone) iconv_close(slot.cd);
    slot = {table.nCodePage, bToWide, cd};
    return cd;
  }
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

 private:
  static constexpr int kSlots = 4;
  struct Slot {
    int32_t nCodePage = 0;
    bool bToWide = false;
    iconv_t cd = kNone;
  };
  Slot m_slots[kSlots];
  unsigned m_nNext = 0;
};

iconv_t KeptDescriptor(const CodePageTable &table, bool bToWide) {
  thread_local CKeptDescriptors kept;
  return kept.Get(table, bToWide);
}

// Where iconv writes: a chunk on the stack, moved to the caller's buffer (if
// any) each time it fills. iconv may scribble past the characters it
// reports, so it never writes into the caller's buffer itself.
template <typename Unit>
class CIconvSink {
 public:
  CIconvSink(Unit *pOut, int64_t nOutSize) : m_pOut(nOutSize > 0 ? pOut : nullptr), m_nOutSize(nOutSize) {
    Restart();
  }
  char **ppDst() { return &m_pDst; }
  size_t *pnLeft() { return &m_nLeft; }
  // Moves the chunk on. False when the caller's buffer cannot take it all:
  // UTF-16 output then gets the whole characters that fit (bytes cannot be
  // cut at characters here: the caller takes the careful way).
  bool bDrain() {
    const int64_t n = nInChunk();
    if (m_pOut) {
      int64_t nTake = n;
      if (m_nDone + n > m_nOutSize) {
        if constexpr (sizeof(Unit) != 2) return false;
        nTake = m_nOutSize - m_nDone;
        const auto *pUnits = reinterpret_cast<const char16_t *>(m_aChunk);
        if (nTake > 0 && pUnits[nTake - 1] >= 0xD800 && pUnits[nTake - 1] <= 0xDBFF) --nTake;
      }
      std::memcpy(m_pOut + m_nDone, m_aChunk, static_cast<size_t>(nTake) * sizeof(Unit));
      if (nTake < n) {
        m_nDone += nTake;
        return false;
      }
    }
    m_nDone += n;
    Restart();
    return true;
  }
  bool bPut(const void *p, size_t nBytes) {
    if (m_nLeft < nBytes && !bDrain()) return false;
    std::memcpy(m_pDst, p, nBytes);
    m_pDst += nBytes;
    m_nLeft -= nBytes;
    return true;
  }
  // Drains the last chunk; -1 when the caller's buffer is too short.
  int64_t nFinish() { return bDrain() ? m_nDone : -1; }

 private:
  void Restart() {
    m_pDst = reinterpret_cast<char *>(m_aChunk);
    m_nLeft = sizeof m_aChunk;
  }
  int64_t nInChunk() const {
    return static_cast<int64_t>((m_pDst - reinterpret_cast<const char *>(m_aChunk)) / sizeof(Unit));
  }
  Unit *m_pOut;
  int64_t m_nOutSize;
  Unit m_aChunk[2048 / sizeof(Unit)];
  char *m_pDst;
  size_t m_nLeft;
  int64_t m_nDone = 0;
};

// The whole text in one iconv call; resumes after a rejected sequence with a
// substitute. Answers the units, or 0 with the error set.
int64_t nDirectToWide(const CodePageTable &table, uint32_t nFlags, const char *p, int64_t n, char16_t *pOut,
                      int64_t nOutSize, CodePageStatus *pStatus) {
  iconv_t cd = KeptDescriptor(table, true);
  if (cd == CKeptDescriptors::kNone) return Fail(kCodePageErrorInvalidParameter, pStatus);
  CIconvSink<char16_t> sink(pOut, nOutSize);
  char *pIn = const_cast<char *>(p);
  size_t nIn = static_cast<size_t>(n);
  while (nIn) {
    if (iconv(cd, &pIn, &nIn, sink.ppDst(), sink.pnLeft()) != static_cast<size_t>(-1)) continue;
    const int nError = errno;
    if (nError == E2BIG) {
      if (!sink.bDrain()) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
      continue;
    }
    if (nError != EILSEQ && nError != EINVAL) return Fail(kCodePageErrorInvalidParameter, pStatus);
    if (nFlags & MB_ERR_INVALID_CHARS) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
    if (!sink.bPut(&kReplacement, sizeof kReplacement)) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
    if (nError == EINVAL) break;  // a sequence cut off by the end
    ++pIn;
    --nIn;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  const int64_t nUnits = sink.nFinish();
  return nUnits < 0 ? Fail(kCodePageErrorInsufficientBuffer, pStatus) : nUnits;
}

// One character per call, so that the output always ends on a whole one and
// each "irreversible" conversion is known: for short buffers and such texts.
int64_t nDirectFromWideEach(iconv_t cd, uint32_t nFlags, const char16_t *p, int64_t n, char *pOut,
                            int64_t nOutSize, char chDefault, bool *pbUsedDefault, CodePageStatus *pStatus);

// The whole text in one iconv call where it converts; a character iconv
// rejects becomes the default character (given to iconv itself when it is
// ASCII, so that a shifted state is left first).
int64_t nDirectFromWide(const CodePageTable &table, uint32_t nFlags, const char16_t *p, int64_t n, char *pOut,
                        int64_t nOutSize, char chDefault, bool *pbUsedDefault, CodePageStatus *pStatus) {
  iconv_t cd = KeptDescriptor(table, false);
  if (cd == CKeptDescriptors::kNone) return Fail(kCodePageErrorInvalidParameter, pStatus);
  CIconvSink<char> sink(pOut, nOutSize);
  char *pIn = reinterpret_cast<char *>(const_cast<char16_t *>(p));
  size_t nIn = static_cast<size_t>(n) * sizeof(char16_t);
  // A short buffer, or a conversion iconv calls "irreversible" somewhere:
  // again one character at a time.
  auto careful = [&]() -> int64_t {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return nDirectFromWideEach(cd, nFlags, p, n, pOut, nOutSize, chDefault, pbUsedDefault, pStatus);
  };
  auto putDefault = [&]() -> bool {
    if (pbUsedDefault) *pbUsedDefault = true;
    if (static_cast<unsigned char>(chDefault) >= 0x80) return sink.bPut(&chDefault, 1);
    const char16_t unit = static_cast<char16_t>(chDefault);
    char *pUnit = reinterpret_cast<char *>(const_cast<char16_t *>(&unit));
    size_t nUnit = sizeof unit;
    while (iconv(cd, &pUnit, &nUnit, sink.ppDst(), sink.pnLeft()) == static_cast<size_t>(-1)) {
      if (errno != E2BIG || !sink.bDrain()) return false;
    }
    return true;
  };
  while (nIn) {
    const size_t r = iconv(cd, &pIn, &nIn, sink.ppDst(), sink.pnLeft());
    if (r != static_cast<size_t>(-1)) {
      if (r > 0) return careful();
      continue;
    }
    const int nError = errno;
    if (nError == E2BIG) {
      if (!sink.bDrain()) return careful();
      continue;
    }
    if (nError != EILSEQ && nError != EINVAL) return Fail(kCodePageErrorInvalidParameter, pStatus);
    if (nFlags & WC_ERR_INVALID_CHARS) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
    // The rejected character: a surrogate pair, or one unit.
    const char16_t *pUnit = reinterpret_cast<const char16_t *>(pIn);
    size_t nSkip = sizeof(char16_t);
    if (nIn >= 4 && pUnit[0] >= 0xD800 && pUnit[0] <= 0xDBFF && pUnit[1] >= 0xDC00 && pUnit[1] <= 0xDFFF) nSkip = 4;
    pIn += nSkip;
    nIn -= nSkip;
    if (!putDefault()) return careful();
  }
  // The closing shift sequence.
  while (iconv(cd, nullptr, nullptr, sink.ppDst(), sink.pnLeft()) == static_cast<size_t>(-1)) {
    if (errno != E2BIG || !sink.bDrain()) return careful();
  }
  const int64_t nBytes = sink.nFinish();
  return nBytes < 0 ? careful() : nBytes;
}

int64_t nDirectFromWideEach(iconv_t cd, uint32_t nFlags, const char16_t *p, int64_t n, char *pOut,
                            int64_t nOutSize, char chDefault, bool *pbUsedDefault, CodePageStatus *pStatus) {
  if (pbUsedDefault) *pbUsedDefault = false;
  CWholeOutput<char> out(pOut, nOutSize);
  int64_t nResult = -1;
  // One character at a time, so that the output always ends on a whole one.
  for (int64_t i = 0; i <= n; ++i) {
    char bytes[16];
    char *pBytes = bytes;
    size_t nBytesLeft = sizeof bytes;
    size_t r;
    int nUnits = 0;
    if (i == n) {
      r = iconv(cd, nullptr, nullptr, &pBytes, &nBytesLeft);  // the closing shift sequence
    } else {
      nUnits = (p[i] >= 0xD800 && p[i] <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) ? 2 : 1;
      char *pIn = reinterpret_cast<char *>(const_cast<char16_t *>(p + i));
      size_t nIn = static_cast<size_t>(nUnits) * 2;
      r = iconv(cd, &pIn, &nIn, &pBytes, &nBytesLeft);
      i += nUnits - 1;
    }
    if (r == static_cast<size_t>(-1) || (r > 0 && i < n)) {
      // Rejected, or converted "irreversibly" (glibc's count of substitutions).
      if (nFlags & WC_ERR_INVALID_CHARS) {
        Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
        break;
      }
      if (pbUsedDefault) *pbUsedDefault = true;
      pBytes = bytes;
      nBytesLeft = sizeof bytes;
      // Through iconv when ASCII, so that a shifted state is left first.
      const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(chDefault));
      char *pUnit = reinterpret_cast<char *>(const_cast<char16_t *>(&unit));
      size_t nUnit = sizeof unit;
      if (unit >= 0x80 || iconv(cd, &pUnit, &nUnit, &pBytes, &nBytesLeft) == static_cast<size_t>(-1)) {
        pBytes = bytes;
        *pBytes++ = chDefault;
      }
    }
    if (!out.bPut(bytes, static_cast<int>(pBytes - bytes))) {
      Fail(kCodePageErrorInsufficientBuffer, pStatus);
      break;
    }
    if (i == n) nResult = out.nCount();
  }
  return nResult < 0 ? 0 : nResult;
}

bool bValidMbFlags(uint32_t nFlags) {
  return (nFlags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) == 0;
}

bool bValidWcFlags(uint32_t nFlags) {
  return (nFlags & ~(WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_ERR_INVALID_CHARS |
                     WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS)) == 0;
}

}  // namespace

char16_t Cp1252ByteToUnicode(uint8_t byte) {
  return (byte & 0xE0) == 0x80 ? k1252High[byte - 0x80] : byte;
}

int64_t nMultiByteToWide(int32_t nCodePage, uint32_t nFlags, const char *pText, int64_t nBytes,
                         char16_t *pOut, int64_t nOutSize, CodePageStatus *pStatus) {
  if (pStatus) pStatus->nError = 0;
  if (!pText || nBytes == 0 || nBytes < -1 || nOutSize < 0 || (nOutSize > 0 && !pOut))
    return Fail(kCodePageErrorInvalidParameter, pStatus);
  if (!bValidMbFlags(nFlags)) return Fail(kCodePageErrorInvalidFlags, pStatus);
  const auto *p = reinterpret_cast<const uint8_t *>(pText);
  if (nCodePage == kCodePageUtf16) {
    int64_t nUnits;
    if (nBytes == -1) {
      nUnits = 0;
      while (p[2 * nUnits] || p[2 * nUnits + 1]) ++nUnits;
      ++nUnits;
    } else {
      nUnits = (nBytes + 1) / 2;
    }
    CWholeOutput<char16_t> out(pOut, nOutSize);
    for (int64_t i = 0; i < nUnits; ++i) {
      char16_t ch = (nBytes != -1 && 2 * i + 1 >= nBytes) ? kReplacement
                                                          : static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
      if (!out.bPut1(ch)) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
    }
    return out.nCount();
  }
  const int64_t n = nBytes == -1 ? static_cast<int64_t>(std::strlen(pText)) + 1 : nBytes;
  if (nCodePage == kCodePageUtf8) return nUtf8ToWide(nFlags, p, n, pOut, nOutSize, pStatus);
  if (nCodePage == kCodePageAnsi || nCodePage == kCodePage1252 || nCodePage == kCodePageSymbol) {
    const bool bSymbol = nCodePage == kCodePageSymbol;
    CWholeOutput<char16_t> out(pOut, nOutSize);
    for (int64_t i = 0; i < n; ++i) {
      if (!bSymbol) {
        i += out.nPutAscii(p + i, n - i);
        if (i >= n) break;
      }
      char16_t ch = bSymbol ? SymbolToUnicode(p[i]) : Cp1252ByteToUnicode(p[i]);
      if (ch == kNoChar) {
        if (nFlags & MB_ERR_INVALID_CHARS) return Fail(kCodePageErrorNoUnicodeTranslation, pStatus);
        ch = kReplacement;
      }
      if (!out.bPut1(ch)) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
    }
    return out.nCount();
  }
  const CodePageTable *pTable = Registry().pGet(nCodePage);
  if (!pTable) return Fail(kErrorNotEnoughMemory, pStatus);
  if (pTable->kind == TableKind::kUnsupported) return Fail(kCodePageErrorInvalidParameter, pStatus);
  if (pTable->kind == TableKind::kGb18030) return nGb18030ToWide(*pTable, nFlags, p, n, pOut, nOutSize, pStatus);
  if (pTable->kind != TableKind::kDirect)
    return nTableToWide(*pTable, nFlags, p, n, pOut, nOutSize, pStatus);
  return nDirectToWide(*pTable, nFlags, pText, n, pOut, nOutSize, pStatus);
}

int64_t nWideToMultiByte(int32_t nCodePage, uint32_t nFlags, const char16_t *pText, int64_t nUnits,
                         char *pOut, int64_t nOutSize, const char *pszDefault, bool *pbUsedDefault,
                         CodePageStatus *pStatus) {
  if (pStatus) pStatus->nError = 0;
  if (pbUsedDefault) *pbUsedDefault = false;
  if (!pText || nUnits == 0 || nUnits < -1 || nOutSize < 0 || (nOutSize > 0 && !pOut))
    return Fail(kCodePageErrorInvalidParameter, pStatus);
  if (!bValidWcFlags(nFlags)) return Fail(kCodePageErrorInvalidFlags, pStatus);
  int64_t n = nUnits;
  if (n == -1) {
    n = 0;
    while (pText[n]) ++n;
    ++n;
  }
  const char chDefault = pszDefault && *pszDefault ? *pszDefault : '?';
  if (nCodePage == kCodePageUtf8) return nWideToUtf8(nFlags, pText, n, pOut, nOutSize, pStatus);
  if (nCodePage == kCodePageUtf16) {
    CWholeOutput<char> out(pOut, nOutSize);
    for (int64_t i = 0; i < n; ++i) {
      const char bytes[2] = {static_cast<char>(pText[i] & 0xFF), static_cast<char>(pText[i] >> 8)};
      if (!out.bPut(bytes, 2)) return Fail(kCodePageErrorInsufficientBuffer, pStatus);
    }
    return out.nCount();
  }
  if (nCodePage == kCodePageAnsi || nCodePage == kCodePage1252)
    return nWideToBytes(n1252FromUnicode, true, nFlags, pText, n, pOut, nOutSize, chDefault, pbUsedDefault,
                        pStatus);
  if (nCodePage == kCodePageSymbol)
    return nWideToBytes(nSymbolFromUnicode, false, nFlags, pText, n, pOut, nOutSize, chDefault, pbUsedDefault,
                        pStatus);
  const CodePageTable *pTable = Registry().pGet(nCodePage);
  if (!pTable) return Fail(kErrorNotEnoughMemory, pStatus);
  if (pTable->kind == TableKind::kUnsupported) return Fail(kCodePageErrorInvalidParameter, pStatus);
  if (pTable->kind == TableKind::kGb18030)
    return nWideToGb18030(*pTable, nFlags, pText, n, pOut, nOutSize, chDefault, pbUsedDefault, pStatus);
  if (pTable->kind == TableKind::kDirect)
    return nDirectFromWide(*pTable, nFlags, pText, n, pOut, nOutSize, chDefault, pbUsedDefault, pStatus);
  const uint16_t *pReverse = pTable->pReverse;
  auto lookup = [pReverse](char16_t ch) -> int {
    const uint16_t v = pReverse[ch];
    return v == kNoBytes ? -1 : v;
  };
  return nWideToBytes(lookup, pTable->bAsciiIdentity, nFlags, pText, n, pOut, nOutSize, chDefault, pbUsedDefault, pStatus);
}

bool bIsCodePageSupported(int32_t nCodePage) {
  if (bIsOwnCodePage(nCodePage)) return true;
  const CodePageTable *p = Registry().pGet(nCodePage);
  return p && p->kind != TableKind::kUnsupported;
}

bool bIsDoubleByteCodePage(int32_t nCodePage) { return pDoubleByteInfo(nCodePage) != nullptr; }

bool bIsLeadByte(int32_t nCodePage, uint8_t byte) {
  const DoubleByteInfo *p = pDoubleByteInfo(nCodePage);
  return p && bInRanges(*p, byte);
}

int nMaxCharBytes(int32_t nCodePage) {
  if (nCodePage == kCodePageUtf8) return 4;
  if (nCodePage == kCodePageUtf16) return 4;
  if (bIsOwnCodePage(nCodePage)) return 1;
  if (bIsDoubleByteCodePage(nCodePage)) return 2;
  const CodePageTable *p = Registry().pGet(nCodePage);
  if (!p || p->kind == TableKind::kUnsupported) return 0;
  if (p->kind == TableKind::kGb18030) return 4;
  return p->kind == TableKind::kSingle ? 1 : 8;
}

}  // namespace rurir::platform
