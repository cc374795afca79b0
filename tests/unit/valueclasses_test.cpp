// The per-type value classes: size and data of every host type code, their
// empty values, the text setters of the text and digit classes, the raw-size
// rules, counting and its overflow reports, and the dump text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/TString.h"
#include "support/FaultSweep.h"
#include "support/SlotOf.h"
#include "support/TestHost.h"
#include "support/ValueEngineTest.h"
#include "values/TypedValue.h"
#include "values/ValueClasses.h"

namespace rurir {
namespace {

using testing::CValueEngineTest;

// Adds nothing to the base fixture: CValueEngineTest does the shared setup, and the separate class
// gives these tests a suite name of their own.
class ValueClassesTest : public CValueEngineTest {};

// Types that keep their content outside the object have the size of a pointer, so the expected
// sizes are built from this and hold for 32-bit and 64-bit builds alike.
constexpr int kPtr = int(sizeof(void *));

TEST_F(ValueClassesTest, EveryTypeCodeHasItsSizeAndDataSize) {
  struct Case {
    uint16_t nType;
    int nSize;
    int nDataSize;  // -1: data not readable (105)
  };
  // The first number is the storage within the value, the second what a full copy of the data
  // takes. They differ for texts: an empty type 16 value stores a pointer, yet its data is the 2
  // bytes of a UTF-16 terminator. Type 24 gives 16 and 18, eight digits of 2 bytes without and
  // with the terminator, and type 128 gives 8 and 9 for the same digits in 8-bit form.
  const Case cases[] = {
      {1, 4, 4},       {2, 1, 1},      {3, 2, 2},       {4, 4, 4},       {5, 8, 8},      {6, 1, 1},
      {7, 2, 2},       {8, 4, 4},      {9, 8, 8},       {10, 10, 10},    {11, 4, 4},     {12, 8, 8},
      {13, kPtr, 18},  {14, 4, 4},     {16, kPtr, 2},   {17, 1, 1},      {18, kPtr, 1},  {19, kPtr, 1},
      {24, 16, 18},    {25, 18, 20},   {26, 8, 8},      {27, 8, 8},      {28, kPtr, 0},  {29, kPtr + 4, 0},
      {30, kPtr, -2},  {50, kPtr, -2}, {65, kPtr, -2},  {81, 2, 2},      {83, kPtr, -2}, {108, kPtr, -2},
      {110, kPtr, 2},  {111, kPtr, -2}, {128, 8, 9},    {129, 9, 10},    {135, kPtr, -2}, {136, kPtr, -2},
      {141, kPtr, -2}, {142, kPtr, -2}, {143, kPtr, -2}, {148, kPtr, 2},  {149, kPtr, 2}, {150, 8, 8},
      {151, 16, 16},   {154, 16, 16},  {155, kPtr, 32},
  };
  for (const Case &c : cases) {
    CTypedValue value;
    value.SetType(c.nType);
    // The whole type word is compared, not only the code, so a flag bit left set by SetType would
    // fail here as well.
    ASSERT_EQ(value.nGetTypeWord(), c.nType);
    // No size in the table is -1, so a call that answers 0 without writing its output still fails
    // the comparison.
    int n = -1;
    EXPECT_EQ(value->nGetSize(&n), 0) << c.nType;
    EXPECT_EQ(n, c.nSize) << c.nType;
    const int r = value->nGetDataSize(&n);
    // An expected size of -2 marks the types whose data size call must answer 102. The loop goes
    // on before the checks below, because n then still holds the result of nGetSize.
    if (c.nDataSize == -2) {
      EXPECT_EQ(r, 102) << c.nType << ": host objects have no data";
      continue;
    }
    EXPECT_EQ(r, 0) << c.nType;
    EXPECT_EQ(n, c.nDataSize) << c.nType;
    const void *p = nullptr;
    // Type 13 has a data size of 18 but gives out no pointer to its data and answers 105; its
    // bytes can only be had by copying them, as nCopyData does.
    EXPECT_EQ(value->nGetData(&p), c.nType == 13 ? 105 : 0) << c.nType;
  }
}

// Every type with data: a copy holds the same code and the same data bytes,
// and the text form the host gives for it.
TEST_F(ValueClassesTest, EveryTypeCopiesItsDataAndHasItsTextForm) {
  struct Case {
    uint16_t nType;
    std::string raw;        // handed to SetRaw (or SetValue for digit texts)
    std::u16string text;    // through the host's conversion; empty: none checked
  };
  // Numbers are given as little-endian bytes: 01 02 is 0x0201, which reads as 513. Type 10 counts
  // in millionths, so the bytes 40 42 0F, 1000000 in all, read as 1.
  const Case cases[] = {
      {1, std::string("\1\0\0\0", 4), u"1"},
      {2, "\xFE", u"254"},
      {3, std::string("\x01\x02", 2), u"513"},
      {4, std::string("\xFF\xFF\xFF\xFF", 4), u"4294967295"},
      {5, std::string("\1\0\0\0\0\0\0\x80", 8), u"9223372036854775809"},
      {6, "\x80", u"-128"},
      {7, std::string("\xFF\xFF", 2), u"-1"},
      {8, std::string("\x2A\0\0\0", 4), u"42"},
      {9, std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), u"-2"},
      {10, std::string("\x40\x42\x0F\0\0\0\0\0\0\0", 10), u"1"},
      {11, std::string("\0\0\xC0\x3F", 4), u"1.5"},
      {12, std::string("\0\0\0\0\0\0\x04\xC0", 8), u"-2.5"},
      {14, std::string("\x07\0\0\0", 4), u"7"},
      {16, std::string("h\0i\0", 4), u"hi"},
      {17, "Z", u"Z"},
      {18, "narrow", u"narrow"},
      {19, "shared", u"shared"},
      {26, std::string("\x1D\x02\xE8\x07\x7B\0\0\0", 8), u"20240229000000123"},
      {27, std::string("\x05\0\0\0\0\0\0\0", 8), u""},
      {28, std::string("\0\1\2", 3), u""},
      {81, std::string("\xAC\x20", 2), u"\u20AC"},
      {110, std::string("o\0k\0", 4), u"ok"},
      {150, std::string(8, '\x11'), u""},
      {151, std::string(16, '\x22'), u""},
      {154, std::string("\xFF\x19\x96\x6F\x86\x8B\x11\xD0\xB4\x2D\x00\xC0\x4F\xC9\x64\xFF", 16),
       u"6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {155, std::string(32, '\x33'), u""},
  };
  for (const Case &c : cases) {
    CTypedValue value;
    value.SetType(c.nType);
    // SetRaw takes its length in bytes for the wide texts too: the 4 bytes of the type 16 case
    // make the two units of "hi".
    value->SetRaw(c.raw.data(), int(c.raw.size()));
    CTypedValue copy(value);
    ASSERT_EQ(copy.nGetTypeWord(), c.nType);
    int nSource = 0, nCopy = 0;
    value->nGetDataSizeNoTerm(&nSource);
    copy->nGetDataSizeNoTerm(&nCopy);
    ASSERT_EQ(nCopy, nSource) << c.nType;
    // The two spare zero bytes leave room for a wide terminator after the data. They take part in
    // the comparison of a with b, so a difference just behind the data shows up too.
    std::string a(size_t(nSource) + 2, '\0'), b(size_t(nCopy) + 2, '\0');
    value->nCopyDataNoTerm(a.data());
    copy->nCopyDataNoTerm(b.data());
    EXPECT_EQ(a, b) << c.nType;
    // Checks the data against the input and not only against the other value. Both sides are cut
    // to the length they share: for "hi" the buffer has 6 bytes and the input 4, so 4 are compared
    // and the spare bytes drop out.
    EXPECT_EQ(a.substr(0, std::min(a.size(), c.raw.size())), c.raw.substr(0, a.size())) << c.nType;
    if (c.text.empty()) continue;
    CSharedString text;
    // Result codes below 100 count as success in these tests and codes from 100 up as failures, so
    // an answer other than 0 is accepted here as long as it stays below that limit.
    ASSERT_LT(copy.nGetAsText(text), 100) << c.nType;
    EXPECT_EQ(std::u16string(text.pszGet()), c.text) << c.nType;
  }
  for (uint16_t nType : {24, 25, 128, 129}) {
    CTypedValue value;
    value.SetType(nType);
    // SetValue takes an untyped pointer and reads it as the type demands: types 24 and 25 expect
    // UTF-16 digits, types 128 and 129 8-bit ones. Handing over the wrong width would compile
    // without complaint, hence the branch on the type.
    if (nType < 128) value->SetValue(nType == 24 ? u"20240229" : u"134510123");
    else value->SetValue(nType == 128 ? "20240229" : "134510123");
    CTypedValue copy(value);
    CSharedString text;
    ASSERT_LT(copy.nGetAsText(text), 100) << nType;
    EXPECT_EQ(std::u16string(text.pszGet()), nType == 24 || nType == 128 ? u"20240229" : u"134510123") << nType;
  }
}

TEST_F(ValueClassesTest, MemoryBlockReferenceIsCopiedNotOwned) {
  // The value refers to this array and does not copy it, so the array has to outlive both the
  // value and its copy.
  char ab[4] = {'a', 'b', 'c', 'd'};
  CTypedValue value;
  value.SetType(29);
  value->SetRaw(ab, 4);
  CTypedValue copy(value);
  int n = 0;
  copy->nGetDataSize(&n);
  EXPECT_EQ(n, 4);
  const void *p = nullptr;
  copy->nGetData(&p);
  // The same address in the copy shows that only the reference was duplicated, not the four bytes
  // behind it.
  EXPECT_EQ(p, ab);
  // SetValue passes an address without a length. The 4 of the earlier block must not stay with the
  // new address, or a reader would run past the end of ab; the size therefore falls back to 0.
  value->SetValue(ab + 1);
  value->nGetDataSize(&n);
  EXPECT_EQ(n, 0);
}

TEST_F(ValueClassesTest, EmptyValuesAreZeroOrEmptyTexts) {
  for (uint16_t nType : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 17, 26, 27, 81, 150, 151, 154}) {
    CTypedValue value;
    value.SetType(nType);
    int n = 0;
    value->nGetDataSize(&n);
    uint8_t ab[32];
    // The buffer starts out non-zero, so a byte that the copy fails to write is caught as well as
    // one written with the wrong value. The widest types in the list need 16 of the 32 bytes.
    std::memset(ab, 0xCC, sizeof ab);
    value->nCopyData(ab);
    for (int i = 0; i < n; ++i) EXPECT_EQ(ab[i], 0) << nType << " byte " << i;
  }
  // The two time types are empty as nine zero digits, which is midnight, and not as a text without
  // characters. The date type 24 does it the other way and belongs to the empty texts in the last
  // loop.
  CTypedValue time;
  time.SetType(25);
  const char16_t *psz = nullptr;
  ASSERT_EQ(time->nGetTextPtr(&psz), 0);
  EXPECT_EQ(std::u16string(psz), u"000000000");
  CTypedValue timeNarrow;
  timeNarrow.SetType(129);
  const char *pszNarrow = nullptr;
  ASSERT_EQ(timeNarrow->nGetTextPtrNarrow(&pszNarrow), 0);
  EXPECT_STREQ(pszNarrow, "000000000");
  for (uint16_t nType : {16, 110, 24}) {
    CTypedValue text;
    text.SetType(nType);
    // An empty text still gives a pointer to a terminator, so callers can read psz[0] without
    // testing for null first.
    ASSERT_EQ(text->nGetTextPtr(&psz), 0) << nType;
    EXPECT_EQ(psz[0], 0) << nType;
  }
}

TEST_F(ValueClassesTest, FixedBinaryTypesTakeOnlyTheirExactRawSize) {
  // 33 bytes let the test offer one byte more than the largest type takes without reading outside
  // the array, and as no byte is zero, accepted input can be told from an empty value.
  const uint8_t ab[33] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                          27, 28, 29, 30, 31, 32, 33};
  CTypedValue guid;
  guid.SetType(154);
  // A wrong size is ignored as a whole, neither cut nor padded. Had 15 or 17 bytes been taken, the
  // first byte read back would be 1 and not 0.
  for (int n : {15, 17, 0}) guid->SetRaw(ab, n);
  uint8_t out[32] = {};
  guid.nGetGuid(out);
  EXPECT_EQ(out[0], 0);
  guid->SetRaw(ab, 16);
  guid.nGetGuid(out);
  EXPECT_EQ(std::memcmp(out, ab, 16), 0);

  CTypedValue binary;
  binary.SetType(155);
  for (int n : {16, 31, 33}) binary->SetRaw(ab, n);
  // The first 16 bytes of out still hold the GUID from above, so the zeros expected next must have
  // been written by this copy.
  binary->nCopyData(out);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
  binary->SetRaw(ab, 32);
  binary->nCopyData(out);
  EXPECT_EQ(std::memcmp(out, ab, 32), 0);
}

TEST_F(ValueClassesTest, ShortRawSourceIsZeroPaddedNotOverread) {
  const uint8_t ab[2] = {0x34, 0x12};
  // Unlike types 154 and 155, these types accept a source shorter than themselves. The widest is
  // type 10 with 10 bytes, which fits the 16-byte output below.
  for (uint16_t nType : {4, 5, 9, 10, 12, 26, 27, 150}) {
    CTypedValue value;
    value.SetType(nType);
    // Fills the storage with a pattern first. If SetRaw wrote only the two bytes it was given, the
    // rest would read as 0xEE; the zeros expected below prove that it pads the value itself.
    std::memset(value.pGetStorage(), 0xEE, 16);
    value->SetRaw(ab, 2);
    int n = 0;
    value->nGetDataSize(&n);
    uint8_t out[16] = {};
    value->nCopyData(out);
    EXPECT_EQ(out[0], 0x34) << nType;
    EXPECT_EQ(out[1], 0x12) << nType;
    for (int i = 2; i < n; ++i) EXPECT_EQ(out[i], 0) << nType << " byte " << i;
  }
}

TEST_F(ValueClassesTest, ShortBinary32BufferReadsAsThirtyTwoZeroBytes) {
  CSharedBuffer shortBuffer("abc");
  CTypedValue value;
  value.SetType(155);
  // SetValue on type 155 takes a buffer object, not bytes, and so gets round the check for exactly
  // 32 bytes that SetRaw makes. A buffer with only 3 bytes can therefore end up in the value.
  value->SetValue(&shortBuffer);
  const void *p = nullptr;
  // Whoever asks for the data of type 155 reads 32 bytes. The value must not hand out the short
  // block itself but has to answer with 32 bytes that can be read, all zero.
  ASSERT_EQ(value->nGetData(&p), 0);
  EXPECT_EQ(std::memcmp(p, std::string(32, '\0').data(), 32), 0);
  CTypedValue copy(value);
  uint8_t ab[32];
  std::memset(ab, 0xCC, 32);
  // Repeats the check on a copy and through nCopyData, which must not read 32 bytes from the short
  // block either.
  copy->nCopyData(ab);
  for (uint8_t b : ab) EXPECT_EQ(b, 0);
}

TEST_F(ValueClassesTest, SharedTextFromNarrowZeroTerminatedCountsTheTerminator) {
  CTypedValue value;
  value.SetType(16);
  value->SetTextNarrowZ("ab");
  int n = 0;
  ASSERT_EQ(value->nGetTextLength(&n), 0);
  // The zero-terminated setter counts the terminator into the length: two characters give 3. Code
  // that takes this length for the number of visible characters would be off by one.
  EXPECT_EQ(n, 3);
  const char16_t *psz = nullptr;
  value->nGetTextPtr(&psz);
  EXPECT_EQ(psz[2], 0);
  // Both bytes lie above the ASCII range, so the result depends on the code page passed: in 1252,
  // 0x80 is the euro sign U+20AC and 0xE9 is U+00E9.
  value->SetTextNarrowCp(1252, "\x80\xE9", 2);
  value->nGetTextPtr(&psz);
  EXPECT_EQ(std::u16string(psz), u"\u20AC\u00E9");
}

TEST_F(ValueClassesTest, TextSettersOfTheTextAndDigitClasses) {
  struct Case {
    const char *pszName;
    uint16_t nType;
    // The lambdas in the table capture nothing and so convert to this plain function pointer,
    // which lets one field hold setters with different arguments.
    void (*pfnSet)(abi::IValue &);
    std::u16string expected;  // through the UTF-16 or 8-bit text pointer
  };
  // The unit of a count depends on the setter: for type 110, SetRaw with 5 bytes of "abcd" keeps
  // the two whole units "ab", while SetRawEx with 3 keeps three units, "abc". For type 18, SetRaw
  // takes 4 bytes as told, whereas SetRawEx stops at a zero before its count of 5 is used up. The
  // digit types cut their input to 8 or 9 digits.
  const Case cases[] = {
      {"110 from cp1252", 110, [](abi::IValue &v) { v.SetTextNarrow("\x93x\x94", 3); }, u"\u201Cx\u201D"},
      {"110 from 8 raw bytes", 110, [](abi::IValue &v) { v.SetRaw(u"abcd", 5); }, u"ab"},
      {"110 SetRawEx padded", 110, [](abi::IValue &v) { v.SetRawEx(u"abcdef", 3, 1); }, u"abc"},
      {"110 empty is null", 110, [](abi::IValue &v) { v.SetTextNarrow("", 0); }, u""},
      {"18 raw count", 18, [](abi::IValue &v) { v.SetRaw("abcdef", 4); }, u"abcd"},
      {"18 SetRawEx stops at zero", 18, [](abi::IValue &v) { v.SetRawEx("ab\0cd", 5, 1); }, u"ab"},
      {"18 from UTF-16", 18, [](abi::IValue &v) { v.SetTextZ(u"\u00E9t\u00E9"); }, u"\u00E9t\u00E9"},
      {"24 at most 8 digits", 24, [](abi::IValue &v) { v.SetValue(u"2024022999"); }, u"20240229"},
      {"24 from narrow", 24, [](abi::IValue &v) { v.SetTextNarrowZ("2024022912"); }, u"20240229"},
      {"25 at most 9 digits", 25, [](abi::IValue &v) { v.SetValue(u"1345101234"); }, u"134510123"},
      {"128 at most 8 bytes", 128, [](abi::IValue &v) { v.SetValue("202402291"); }, u"20240229"},
      {"129 from UTF-16", 129, [](abi::IValue &v) { v.SetTextZ(u"1345101239"); }, u"134510123"},
      {"17 first unit", 17, [](abi::IValue &v) { v.SetTextZ(u"\u20ACx"); }, u"\u0080"},
      {"81 first byte", 81, [](abi::IValue &v) { v.SetTextNarrowZ("\x80x"); }, u"\u20AC"},
      {"19 from UTF-16", 19, [](abi::IValue &v) { v.SetTextZ(u"caf\u00E9"); }, u"caf\u00E9"},
  };
  for (const Case &c : cases) {
    CTypedValue value;
    value.SetType(c.nType);
    c.pfnSet(*value.pValue());
    std::u16string text;
    const char16_t *psz = nullptr;
    const char *pszNarrow = nullptr;
    // Types without a UTF-16 pointer answer a failure here, and the text is then read through the
    // 8-bit pointer; a type that gives neither fails the test.
    if (value->nGetTextPtr(&psz) == 0) {
      text = psz;
    } else {
      ASSERT_EQ(value->nGetTextPtrNarrow(&pszNarrow), 0) << c.pszName;
      for (const char *p = pszNarrow; *p; ++p) {
        const uint8_t b = uint8_t(*p);
        // Widens 8-bit text by hand for the comparison. The accented letters used here have the
        // same number in code page 1252 and in Unicode, but 0x80 must be mapped to the euro sign.
        // Type 17 is left out of that because its case expects the plain byte value.
        text.push_back(b == 0x80 && c.nType != 17 ? u'\u20AC' : char16_t(b));
      }
    }
    EXPECT_EQ(text, c.expected) << c.pszName;
  }
}

TEST_F(ValueClassesTest, DigitClassesCopyDigitsWithTheirTerminator) {
  CTypedValue date;
  date.SetDate(u"20240229");
  int n = 0;
  date->nGetDataSizeNoTerm(&n);
  // Eight digits of 2 bytes; the terminator is not counted, although the copy below writes it.
  EXPECT_EQ(n, 16);
  char16_t ach[10];
  std::memset(ach, 0xCC, sizeof ach);
  // The buffer holds no zero unit beforehand, so the text read back ends after eight digits only
  // because this call wrote a terminator too. A caller has to provide 18 bytes for a date, not
  // just the 16 reported.
  date->nCopyDataNoTerm(ach);
  EXPECT_EQ(std::u16string(ach), u"20240229");
  CTypedValue text;
  // For comparison a text of type 110: 3 units are 6 bytes without and 8 bytes with the
  // terminator.
  text.SetHostValueText(u"abc");
  text->nGetDataSizeNoTerm(&n);
  EXPECT_EQ(n, 6);
  text->nGetDataSize(&n);
  EXPECT_EQ(n, 8);
}

TEST_F(ValueClassesTest, CountingWrapsAndReportsAsEachTypeSays) {
  struct Case {
    const char *pszName;
    void (*pfnSet)(CTypedValue &);
    bool bUp;
    int nReport;
    int64_t nAfter;  // the value read back through the storage
  };
  // The unsigned types of 1, 2 and 4 bytes report 1 when they wrap. The unsigned 8-byte type also
  // reports when the count sets its top bit: 0x7FFFFFFFFFFFFFFF plus one gives 1 although the
  // result still fits. The signed 8-byte type wraps and answers 0 in both directions, so a caller
  // can't detect its overflow from the result.
  const Case cases[] = {
      {"uint1 255 up", [](CTypedValue &v) { v.SetUInt1(255); }, true, 1, 0},
      {"uint1 0 down", [](CTypedValue &v) { v.SetUInt1(0); }, false, 1, 255},
      {"uint1 7 up", [](CTypedValue &v) { v.SetUInt1(7); }, true, 0, 8},
      {"uint2 65535 up", [](CTypedValue &v) { v.SetUInt2(65535); }, true, 1, 0},
      {"uint4 0 down", [](CTypedValue &v) { v.SetUInt4(0); }, false, 1, 4294967295},
      {"uint8 top bit", [](CTypedValue &v) { v.SetUInt8(0x7FFFFFFFFFFFFFFFull); }, true, 1, INT64_MIN},
      {"uint8 0 down", [](CTypedValue &v) { v.SetUInt8(0); }, false, 1, -1},
      {"uint8 small", [](CTypedValue &v) { v.SetUInt8(5); }, true, 0, 6},
      {"int1 127 up", [](CTypedValue &v) { v.SetInt1(127); }, true, 1, -128},
      {"int2 -32768 down", [](CTypedValue &v) { v.SetInt2(-32768); }, false, 1, 32767},
      {"int4 max up", [](CTypedValue &v) { v.SetInt4(INT32_MAX); }, true, 1, INT32_MIN},
      {"int4 -1 up", [](CTypedValue &v) { v.SetInt4(-1); }, true, 0, 0},
      {"int8 max up never reports", [](CTypedValue &v) { v.SetInt8(INT64_MAX); }, true, 0, INT64_MIN},
      {"int8 min down never reports", [](CTypedValue &v) { v.SetInt8(INT64_MIN); }, false, 0, INT64_MAX},
      {"14 signed rule", [](CTypedValue &v) { v.SetType(14); int32_t n = INT32_MAX; v->SetValue(&n); }, true, 1,
       0x80000000ll},
  };
  for (const Case &c : cases) {
    CTypedValue value;
    c.pfnSet(value);
    // Despite the prefix of their names, both calls answer a number that is compared exactly: 0
    // for a plain step, 1 for a reported overflow, and 105 for a text, as a later test shows.
    EXPECT_EQ(c.bUp ? value->bIncrement() : value->bDecrement(), c.nReport) << c.pszName;
    int n = 0;
    value->nGetSize(&n);
    // Cleared first because only the n bytes of the type are copied in; on a little-endian machine
    // they land in the low end and the bytes above stay zero.
    int64_t nAfter = 0;
    std::memcpy(&nAfter, value.pGetStorage(), size_t(n));
    // Example: int1 at -128 leaves 0x80 in nAfter, and setting all bits above the first 8 makes
    // that -128 again. Unsigned 255 counts as not negative and stays 255. The test for n below 8
    // keeps the shift under 64 bits, beyond which it would be undefined.
    if (n < 8 && value->bIsNotNegative() == 0) nAfter |= ~int64_t(0) << (8 * n);  // sign-extend
    EXPECT_EQ(nAfter, c.nAfter) << c.pszName;
  }
}

TEST_F(ValueClassesTest, CurrencyAndRealsCountByOneUnit) {
  CTypedValue value;
  CFixedDecimal80 money;
  money.pParse(u"-0.5");
  value.SetCurrency(money);
  // One step is a whole unit of the currency and not its smallest fraction, so -0.5 becomes 0.5
  // and crosses zero on the way without a report.
  EXPECT_EQ(value->bIncrement(), 0);
  CFixedDecimal80 out;
  value->nGetValue(&out);
  char16_t ach[CFixedDecimal80::kTextUnits];
  EXPECT_EQ(std::u16string(out.pszToText(ach)), u"0.5");
  value.SetMaxValue();
  EXPECT_EQ(value->bIncrement(), 1);
  // The maximum plus one wraps round to the negative end, so the report of 1 goes with a changed
  // value; the count does not stop at the limit.
  EXPECT_EQ(value->bIsNotNegative(), 0);
  value.SetMinValue();
  EXPECT_EQ(value->bDecrement(), 1);
  value.SetReal4(3.4028234e38f);
  // At the top of the float range, adding one is lost in rounding, so nothing overflows and the
  // answer is 0.
  EXPECT_EQ(value->bIncrement(), 0);
  value.SetReal8(1.5);
  EXPECT_EQ(value->bDecrement(), 0);
  double d = 0;
  value->nGetValue(&d);
  EXPECT_EQ(d, 0.5);
  value.SetText(u"x");
  // A text can't be counted and answers 105, the code that also stands for data that can't be read
  // in type 13.
  EXPECT_EQ(value->bIncrement(), 105);
}

TEST_F(ValueClassesTest, SignTestsPerType) {
  CTypedValue value;
  value.SetInt1(-1);
  EXPECT_EQ(value->bIsNotNegative(), 0);
  value.SetInt8(-5);
  EXPECT_EQ(value->bIsNotNegative(), 0);
  value.SetReal4(-0.5f);
  EXPECT_EQ(value->bIsNotNegative(), 0);
  // Zero belongs to the not negative side: the test asks whether the value is at least zero, not
  // whether it is positive.
  value.SetReal8(0.0);
  EXPECT_EQ(value->bIsNotNegative(), 1);
  // All bits are set, the top one included. Read as signed this would be -1, so the answer 1 shows
  // that the type decides and not the bit pattern.
  value.SetUInt8(UINT64_MAX);
  EXPECT_EQ(value->bIsNotNegative(), 1);
}

TEST_F(ValueClassesTest, DumpTextShowsTypeLengthAndValue) {
  CTString text;
  GetValueDumpText(text, nullptr, true);
  EXPECT_EQ(std::u16string(text.pszGet()), u"<NULL>");
  CTypedValue value;
  // No value at all, a value without a type and a typed NULL are three different cases with three
  // different texts. The first two show no type or length, even with the details asked for.
  GetValueDumpText(text, &value, true);
  EXPECT_EQ(std::u16string(text.pszGet()), u"<Empty>");
  // The number comes first so that SetNull has a type to keep; the dump then still shows type 8
  // and length 4 beside the NULL.
  value.SetInt4(7);
  value.SetNull();
  GetValueDumpText(text, &value, true);
  EXPECT_EQ(std::u16string(text.pszGet()), u"Type=8, Len=4, Value=<NULL>");
  value.SetInt4(258);
  GetValueDumpText(text, &value, true);
  // The binary part lists the bytes in memory order: 258 is 0x0102, stored as 02 01 00 00.
  EXPECT_EQ(std::u16string(text.pszGet()), u"Type=8, Len=4, Value=258, Value(binary)=02010000");
  GetValueDumpText(text, &value, false);
  EXPECT_EQ(std::u16string(text.pszGet()), u"258");
  // One byte more than the dump shows in hexadecimal. The length still says 501, while the digits
  // end after 500 bytes, which makes the 1000 characters counted below. Type 28 has no text form,
  // hence the <ERROR> in place of a value.
  value.SetBinaryBytes(std::string(501, 'A').data(), 501);
  GetValueDumpText(text, &value, true);
  const std::u16string dump = text.pszGet();
  EXPECT_NE(dump.find(u"Value=<ERROR>, Value(binary)=(first 500 bytes only) 4141"), std::u16string::npos) << std::string(dump.begin(), dump.begin() + 60);
  EXPECT_EQ(dump.size(), std::u16string(u"Type=28, Len=501, Value=<ERROR>, Value(binary)=(first 500 bytes only) ").size() + 1000);
}

// The slots the host calls on a value never let an exception out: under
// every allocation failure (the module's and the host's blocks) the value is
// complete or NULL of its type and empty, and a failed copy answers a failure.
std::string DataOf(CTypedValue &value) {
  int n = 0;
  // Asks for the full size including terminators, so that two texts compare as different when only
  // their ends differ.
  value->nGetDataSize(&n);
  std::string bytes(size_t(n), '\0');
  value->nCopyData(bytes.data());
  return bytes;
}

template <class Faults>
void SweepHostSlots() {
  // The sources are static so that lambdas without captures can use them, and long enough that
  // storing them needs an allocation that can be made to fail.
  static const char16_t kWide[] = u"a text long enough to need a block of its own";
  static const char kNarrow[] = "a narrow text long enough to need a block";
  static const uint8_t kBytes[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  using Source = void (*)(CTypedValue &);
  struct Case {
    const char *pszName;
    uint16_t nType;
    Source pfnSource;  // copies only: the value copied from
    // The setters return nothing, so their lambdas answer a fixed 0; only the copies pass on a
    // real result code.
    int (*pfnCall)(CTypedValue &value, const CTypedValue &source);
  } cases[] = {
      {"16 SetTextZ", 16, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetTextZ(kWide); return 0; }},
      {"16 SetRaw", 16, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetRaw(kWide, 40); return 0; }},
      {"16 SetTextNarrowZCp", 16, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetTextNarrowZCp(1252, kNarrow); return 0; }},
      {"19 SetTextZ", 19, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetTextZ(kWide); return 0; }},
      {"19 SetTextNarrowZ", 19, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetTextNarrowZ(kNarrow); return 0; }},
      {"28 SetRaw", 28, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetRaw(kBytes, 20); return 0; }},
      {"155 SetRaw", 155, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetRaw(kBytes, 32); return 0; }},
      {"18 SetTextNarrowZ", 18, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetTextNarrowZ(kNarrow); return 0; }},
      {"18 SetTextZCp", 18, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetTextZCp(1252, kWide); return 0; }},
      {"18 SetRawEx", 18, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetRawEx(kNarrow, 12, 1); return 0; }},
      {"110 SetValue", 110, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetValue(kWide); return 0; }},
      {"110 SetTextNarrowCp", 110, nullptr,
       [](CTypedValue &v, const CTypedValue &) { abi::IValue *p = v.pValue(); p->SetTextNarrowCp(1252, kNarrow, 20); return 0; }},
      {"110 SetOwnText", 110, nullptr,
       [](CTypedValue &v, const CTypedValue &) { pOwnedText(v)->SetOwnText(kWide, 30); return 0; }},
      {"copy of 18", 18, [](CTypedValue &s) { s.SetTextZNarrow(kNarrow); },
       [](CTypedValue &v, const CTypedValue &s) { const abi::IValue *p = s.pValue(); return p->nCopyTo(&v); }},
      {"copy of 110", 110, [](CTypedValue &s) { s.SetHostValueText(kWide); },
       [](CTypedValue &v, const CTypedValue &s) { const abi::IValue *p = s.pValue(); return p->nCopyTo(&v); }},
      {"copy of 16", 16, [](CTypedValue &s) { s.SetText(kWide); },
       [](CTypedValue &v, const CTypedValue &s) { const abi::IValue *p = s.pValue(); return p->nCopyTo(&v); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName);
    CTypedValue source;
    if (c.pfnSource) c.pfnSource(source);
    CTypedValue reference, empty;
    reference.SetType(c.nType);
    empty.SetType(c.nType);
    // Runs the same call once without faults. Its result and that of an untouched value are the
    // only two states the runs below may end in.
    ASSERT_EQ(c.pfnCall(reference, source), 0);
    const std::string complete = DataOf(reference), none = DataOf(empty);
    testing::nSweepFaults<Faults>([&](auto &run) {
      CTypedValue value;
      value.SetType(c.nType);
      int r = -1;
      // Only the call under test runs with faults armed; creating and typing the value lies
      // outside, so a failure can't be blamed on the setup.
      run.Armed([&] { EXPECT_NO_THROW(r = c.pfnCall(value, source)); });
      EXPECT_EQ(value.nGetType(), c.nType);
      if (value.bIsNull()) {
        EXPECT_EQ(DataOf(value), none);
        // A setter has no way to tell its caller about the failure, and the NULL state is the only
        // sign. A copy must answer a code from 100 up in addition.
        if (c.pfnSource) EXPECT_GE(r, 100);
        return false;
      }
      EXPECT_EQ(r, 0);
      EXPECT_EQ(DataOf(value), complete);
      return true;
    });
  }
}

TEST_F(ValueClassesTest, HostSlotsLeaveAValueWholeOrNullUnderModuleAllocationFailures) {
  SweepHostSlots<testing::ModuleAllocationFaults>();
}

TEST_F(ValueClassesTest, HostSlotsLeaveAValueWholeOrNullUnderHostBlockFailures) {
  SweepHostSlots<testing::HostBlockFaults>();
}

// The value table as the host calls it, the owned-text slots behind it, and
// where the host reads the type word and the storage.
TEST(ValueTable, SlotsAndOffsetsAreTheHosts) {
  using V = abi::IValue;
  using testing::nSlotOf;
  // The expected slots are written as plain numbers because the host calls by position: a virtual
  // function added, removed or moved in the class would shift the slots behind it and fail here.
  EXPECT_EQ(nSlotOf(&V::Destroy), 1);
  EXPECT_EQ(nSlotOf(&V::nCopyTo), 2);
  EXPECT_EQ(nSlotOf(&V::SetRaw), 9);
  EXPECT_EQ(nSlotOf(&V::SetValue), 10);
  EXPECT_EQ(nSlotOf(&V::nGetTextLength), 13);
  EXPECT_EQ(nSlotOf(&V::bIncrement), 17);
  EXPECT_EQ(nSlotOf(&V::SetTextNarrow), 19);
  EXPECT_EQ(nSlotOf(&V::SetTextZ), 22);
  EXPECT_EQ(nSlotOf(&V::SetTextZCp), 26);
  // Slots count from zero, so the 27 slots of the table end with SetTextZCp at 26. SetRawEx at 27
  // is the first one behind them, and SetOwnText follows at 28.
  EXPECT_EQ(nSlotOf(&V::SetRawEx), abi::kValueSlots);
  EXPECT_EQ(abi::kValueSlots, 27);
  EXPECT_EQ(nSlotOf(&COwnedTextValue::SetOwnText), abi::kValueSlotSetOwnText);
  EXPECT_EQ(nSlotOf(&COwnedTextValue::SetOwnTextZ), abi::kValueSlotSetOwnTextZ);
  EXPECT_EQ(nSlotOf(&COwnedTextValue::FreeText), abi::kOwnedTextValueSlots);
  EXPECT_EQ(abi::kValueSlotSetOwnText, abi::kValueSlots + 1);

  CTypedValue value;
  value.SetInt4(0x12345678);
  const auto *pObject = value.abObject;
  EXPECT_EQ(static_cast<const unsigned char *>(value.pGetStorage()), pObject + abi::kValueStorageOffset);
  uint16_t nWord = 0;
  // The type word and the number are read from the bare object bytes at fixed offsets, the way
  // code without the class would find them; memcpy avoids any demand on alignment.
  std::memcpy(&nWord, pObject + abi::kValueTypeWordOffset, sizeof nWord);
  EXPECT_EQ(nWord, kHostInt4);
  int32_t n = 0;
  std::memcpy(&n, pObject + abi::kValueStorageOffset, sizeof n);
  EXPECT_EQ(n, 0x12345678);
}


// Texts change places only between two of the module's own text objects: two
// host-made ones of one class, or one of each, are left as they are.
TEST_F(ValueClassesTest, OnlyTheModulesOwnTextsSwap) {
  auto text = [](const CTypedValue &v) {
    const char16_t *psz = nullptr;
    // Gives "?" when there is no text pointer, so that a broken value shows up as a wrong text and
    // does not crash the comparison.
    return v.pValue()->nGetTextPtr(&psz) == 0 && psz ? std::u16string(psz) : std::u16string(u"?");
  };
  auto host = [](const char16_t *psz) {
    // Memory is allocated as a bare layout and filled in by MakeHostTextValue, so no CTypedValue
    // constructor runs and the text object in it is not one of the module's.
    auto *p = reinterpret_cast<CTypedValue *>(new abi::TypedValueLayout);
    testing::MakeHostTextValue(p, psz);
    return p;
  };
  auto drop = [](CTypedValue *p) {
    // The counterpart of host: the destructor is called by hand to let go of the content, then the
    // memory is freed under the type it was allocated with. A plain delete of p would name the
    // wrong type.
    p->~CTypedValue();
    delete reinterpret_cast<abi::TypedValueLayout *>(p);
  };
  CTypedValue a, b;
  a.SetText(u"first");
  b.SetText(u"second");
  ASSERT_EQ(a.nGetType(), kHostText);
  EXPECT_TRUE(bSwapSharedTexts(a, b));
  EXPECT_EQ(text(a), u"second");
  EXPECT_EQ(text(b), u"first");

  CTypedValue *pHostA = host(u"host one");
  CTypedValue *pHostB = host(u"host two");
  // The host-made values carry the same type code as a and b, so the type alone can't tell whether
  // a swap is allowed.
  ASSERT_EQ(pHostA->nGetType(), kHostText);
  EXPECT_FALSE(bSwapSharedTexts(*pHostA, *pHostB));
  EXPECT_FALSE(bSwapSharedTexts(a, *pHostB));
  // Mixed pairs are tried in both argument orders, as a check of only one side would let one of
  // them through.
  EXPECT_FALSE(bSwapSharedTexts(*pHostA, a));
  EXPECT_EQ(std::u16string(testing::pszHostTextValue(pHostA)), u"host one");
  EXPECT_EQ(std::u16string(testing::pszHostTextValue(pHostB)), u"host two");
  EXPECT_EQ(text(a), u"second");
  drop(pHostA);
  drop(pHostB);
}

}  // namespace
}  // namespace rurir
