// Sort keys: the encodings' byte forms, key sizes, keys of typed values, and
// for random values of every key type that memcmp orders the keys as the
// values are ordered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/Memory.h"
#include "support/FaultSweep.h"
#include "support/ValueEngineTest.h"
#include "values/SortKey.h"
#include "values/TypedValue.h"

namespace rurir {
namespace {

using testing::CValueEngineTest;
using Bytes = std::vector<uint8_t>;

// Checks sort keys at two levels: nEncodeSortKey turns raw bytes into an encoding, and
// nBuildSortKey turns a whole value into a key with a lead byte, 0 for NULL or untyped and 1
// otherwise. Fixed cases spell out the expected bytes. The random cases run through CheckOrder,
// where a maker fills both a value and a separate vector of integers whose order the keys must
// reproduce; the last test lets nCompareValues be the judge instead. A non-null buffer pointer is
// written in place, while a null one makes the builder allocate memory that the caller frees with
// platform::MemFree. Host types, key types and encodings are three separate numberings, so a
// literal means something only together with the function it is passed to.
class SortKeyTest : public CValueEngineTest {};

// The encoding part of a value's key (nSize bytes behind the lead byte).
Bytes Key(CTypedValue &value, int nSize, int nWanted = 0, int nDigits = 0, int nScale = 0) {
  // The 0xCC fill makes a byte the builder leaves unwritten show up in the result, where a zero
  // fill would look like correct padding.
  Bytes key(size_t(nSize) + 1, 0xCC);
  uint8_t *p = key.data();
  // The address of a pointer into the vector is passed, so the key lands in this buffer and there
  // is nothing to free. nWanted 0 keys the value as the type it already has.
  const int n = nBuildSortKey(value, &p, nSize + 1, nWanted, nDigits, nScale);
  EXPECT_GE(n, 1);
  // The lead byte is checked here and then cut off, so callers compare only encoded bytes. An
  // untyped value counts as NULL.
  EXPECT_EQ(key[0], value.bIsNull() || value.bIsUntyped() ? 0 : 1) << "the lead byte";
  return Bytes(key.begin() + 1, key.end());
}

// Runs one encoding on the bytes of a plain C++ value. The destination is exactly as wide as the
// value, so this suits only encodings whose output has the input's size, and the returned count is
// checked against that.
template <class T>
Bytes Encoded(T v, int nEncoding) {
  Bytes key(sizeof v);
  EXPECT_EQ(nEncodeSortKey(key.data(), int(key.size()), &v, sizeof v, nEncoding, 0, 0), int(sizeof v));
  return key;
}

// Maps each host type to its key type and that key type to its encoding. Several host types may
// share a key type: 4 and 14 both give 26, and 18, 19, 21 and 23 all give 2. The host type is
// printed on failure because the key type alone would not identify the row.
TEST_F(SortKeyTest, KeyTypesAndEncodingsOfHostTypes) {
  struct Case {
    int nHost, nKey, nEncoding;
  } cases[] = {
      {1, 37, 19},  {2, 36, 8},   {3, 9, 9},    {4, 26, 10},  {5, 27, 11},  {6, 4, 2},     {7, 3, 3},
      {8, 5, 4},    {9, 25, 5},   {10, 17, 14}, {11, 6, 6},   {12, 7, 7},   {13, 41, 22},  {14, 26, 10},
      {15, 5, 4},   {16, 40, 21}, {17, 12, 18}, {18, 2, 1},   {19, 2, 1},   {21, 2, 1},    {23, 2, 1},
      {24, 14, 1},  {128, 14, 1}, {25, 11, 1},  {129, 11, 1}, {26, 34, 15}, {27, 35, 16},  {28, 28, 17},
      {29, 30, 13}, {110, 39, 20}, {135, 42, 23}, {136, 43, 23}, {81, 9, 9},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(nKeyTypeOfHostType(c.nHost), c.nKey) << c.nHost;
    EXPECT_EQ(nKeyEncodingOfKeyType(c.nKey), c.nEncoding) << c.nHost;
  }
  // Fixed binary values are keyed by all their bytes.
  for (int nHost : {150, 151, 154, 155}) EXPECT_EQ(nKeyEncodingOfKeyType(nKeyTypeOfHostType(nHost)), 24) << nHost;
}

// Sizes follow from the encoding, not just from the data length: for length 10, encoding 1 adds
// one byte (11), 17 doubles (20), and 20 and 21 double and add two (22). Encoding 22 gives 32 even
// for length 5.
TEST_F(SortKeyTest, KeySizesPerEncoding) {
  EXPECT_EQ(nKeyEncodedSize(1, 10), 11);
  EXPECT_EQ(nKeyEncodedSize(17, 10), 20);
  EXPECT_EQ(nKeyEncodedSize(20, 10), 22);
  EXPECT_EQ(nKeyEncodedSize(21, 10), 22);
  EXPECT_EQ(nKeyEncodedSize(22, 5), 32);
  EXPECT_EQ(nKeyEncodedSize(4, 4), 4);
  EXPECT_EQ(nKeyEncodedSize(19, 4), 1) << "a boolean keys as one byte";
  // A whole key has its lead byte.
  EXPECT_EQ(nSortKeySize(110, 40), 83);
  // Host type 110 with length 40 takes 1 + 2 * 40 + 2 = 83 bytes, while a four-byte integer takes
  // 1 + 4 = 5.
  EXPECT_EQ(nSortKeySize(8, 4), 5);
  EXPECT_EQ(nSortKeySize(1, 4), 2);
  EXPECT_EQ(nSortKeySize(135, 4), 1 + int(sizeof(void *)));
}

// memcmp compares unsigned bytes from the left, so the most significant byte must come first and
// negative numbers must start lower than positive ones. For -1 the bits FF FF FF FF become 7F FF
// FF FF, just below 80 00 00 00 for 0.
TEST_F(SortKeyTest, NumberEncodingsAreBigEndianAndSignFlipped) {
  EXPECT_EQ(Encoded<int32_t>(-1, 4), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Encoded<int32_t>(0, 4), (Bytes{0x80, 0, 0, 0}));
  EXPECT_EQ(Encoded<int32_t>(1, 4), (Bytes{0x80, 0, 0, 1}));
  EXPECT_EQ(Encoded<int16_t>(-2, 3), (Bytes{0x7F, 0xFE}));
  // An unsigned value keeps its top bit: 0x1234 is only put into big-endian order.
  EXPECT_EQ(Encoded<uint16_t>(0x1234, 9), (Bytes{0x12, 0x34}));
  EXPECT_EQ(Encoded<int64_t>(1, 5), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Encoded<double>(0.0, 7), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Encoded<double>(-0.0, 7), Encoded<double>(0.0, 7)) << "equal values, equal keys";
  // Negative reals need more than a flipped sign bit. With that alone -2.0 would start with 40 00
  // and -1.0 with 3F F0, which is the wrong way round, because a larger magnitude has to give a
  // smaller key.
  EXPECT_LT(Encoded<double>(-2.0, 7), Encoded<double>(-1.0, 7));
  EXPECT_LT(Encoded<float>(-1.0f, 6), Encoded<float>(0.5f, 6));
  EXPECT_EQ(Encoded<int8_t>(-128, 2), (Bytes{0x00}));
}

TEST_F(SortKeyTest, BooleanKeysAndNullKeys) {
  CTypedValue value;
  value.SetBoolean(1);
  EXPECT_EQ(Key(value, 1), (Bytes{0x81}));
  value.SetBoolean(0);
  // False is 0x80 and true 0x81, a one-byte integer with its sign bit flipped.
  EXPECT_EQ(Key(value, 1), (Bytes{0x80}));
  // Any non-zero storage is true, whatever its low byte.
  for (int32_t nRaw : {2, -1, 0x100}) {
    // The type is set first and the four raw bytes are stored afterwards, which gets past
    // SetBoolean. The value 0x100 matters because its low byte is 0, so a key made from that byte
    // alone would read as false.
    value.SetType(kHostBoolean);
    value->SetRaw(&nRaw, 4);
    EXPECT_EQ(Key(value, 1), (Bytes{0x81})) << nRaw;
  }
  // NULL: the lead byte 0 and zeros, below the key of any value (here the
  // smallest integer, whose encoding is all zeros too); the value is kept.
  value.SetInt4(5);
  value.SetNull();
  uint8_t abNull[5];
  uint8_t *p = abNull;
  // The answer is 1 because only the lead byte counts as key, yet all five bytes must be cleared:
  // comparisons may run over the full width of the buffer.
  EXPECT_EQ(nBuildSortKey(value, &p, 5, 0, 0, 0), 1);
  EXPECT_EQ(Bytes(abNull, abNull + 5), Bytes(5, 0));
  // The type word still holds type 8 with the NULL flag 0x100 beside it, so building the key did
  // not strip either.
  EXPECT_EQ(value.nGetTypeWord(), 8 | 0x100);
  CTypedValue lowest;
  lowest.SetInt4(INT32_MIN);
  uint8_t abLowest[5];
  p = abLowest;
  EXPECT_EQ(nBuildSortKey(lowest, &p, 5, 0, 0, 0), 5);
  // INT32_MIN is 80 00 00 00 and flips to four zero bytes, so the lead byte is all that separates
  // it from NULL.
  EXPECT_EQ(Bytes(abLowest, abLowest + 5), (Bytes{1, 0, 0, 0, 0}));
  CTypedValue untyped;
  EXPECT_EQ(Key(untyped, 4), Bytes(4, 0));
  EXPECT_TRUE(untyped.bIsUntyped());
}

// Each byte becomes two hex digits, high half first, and the rest of the key is filled with the
// character '0', not with zero bytes. In eight places 0A FF gives 0aff0000.
TEST_F(SortKeyTest, BinaryKeysAreLowercaseHexFilledWithZeroDigits) {
  CTypedValue value;
  const uint8_t ab[2] = {0x0A, 0xFF};
  value.SetBinaryBytes(ab, 2);
  const Bytes key = Key(value, 8);
  EXPECT_EQ(std::string(key.begin(), key.end()), "0aff0000");
  // Capped at the destination: no write beyond it.
  uint8_t buffer[6];
  std::memset(buffer, 0xCC, sizeof buffer);
  const uint8_t abLong[5] = {1, 2, 3, 4, 5};
  // Five bytes would need ten digits but only four fit, so the first two bytes are written as
  // 0102. The buffer is larger than the size passed in, and its fifth byte must still be 0xCC.
  EXPECT_EQ(nEncodeSortKey(buffer, 4, abLong, 5, 17, 0, 0), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "0102");
  EXPECT_EQ(buffer[4], 0xCC);
}

TEST_F(SortKeyTest, FixedWidthEncodingsRefuseShortData) {
  uint8_t key[16];
  const uint8_t ab[16] = {};
  // Every encoding in this list needs more than one byte of input, so a length of 1 must be
  // refused instead of reading past the data. Encoding 2 needs a single byte and is therefore
  // tried with length 0 below.
  for (int nEncoding : {3, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 23})
    EXPECT_EQ(nEncodeSortKey(key, 16, ab, 1, nEncoding, 0, 0), -1) << nEncoding;
  EXPECT_EQ(nEncodeSortKey(key, 16, ab, 0, 2, 0, 0), -1);
  // A null data pointer is refused even when the length given would be enough.
  EXPECT_EQ(nEncodeSortKey(key, 16, nullptr, 8, 5, 0, 0), -1);
}

// Variable-width keys may be built again and again in one buffer. Any tail of a longer earlier key
// that survived would take part in memcmp and change the order.
TEST_F(SortKeyTest, ReusedBufferKeepsNothingOfThePreviousKey) {
  struct Case {
    int nEncoding;
    int nSize;
  } cases[] = {{1, 12}, {13, 12}, {20, 12}, {21, 12}, {24, 12}};
  const char16_t kLong[] = u"abcdefgh";
  for (const Case &c : cases) {
    uint8_t buffer[12];
    nEncodeSortKey(buffer, c.nSize, kLong, 16, c.nEncoding, 0, 0);
    // Empty input is no error for these encodings: the answer is 0 bytes, and the whole
    // destination is still cleared.
    EXPECT_EQ(nEncodeSortKey(buffer, c.nSize, nullptr, 0, c.nEncoding, 0, 0), 0) << c.nEncoding;
    EXPECT_EQ(Bytes(buffer, buffer + 12), Bytes(12, 0)) << c.nEncoding;
    nEncodeSortKey(buffer, c.nSize, kLong, 16, c.nEncoding, 0, 0);
    // The length is in bytes, so 2 covers only the 'a' of the text. Byte 4 lies beyond that data
    // and must be zero after the longer key before it.
    nEncodeSortKey(buffer, c.nSize, u"ab", 2, c.nEncoding, 0, 0);
    EXPECT_EQ(buffer[4], 0) << c.nEncoding;
  }
  // Through the holder: a NULL key after a long text in the same buffer.
  CTypedValue text, null;
  text.SetHostValueText(u"zzzzzzzz");
  null.SetInt4(1);
  null.SetNull();
  Bytes key(18);
  uint8_t *p = key.data();
  nBuildSortKey(text, &p, 18, 0, 0, 0);
  EXPECT_GE(nBuildSortKey(null, &p, 18, 0, 0, 0), 0);
  // All 18 bytes are compared, so both the lead byte and the text area of the earlier key must
  // have been cleared.
  EXPECT_EQ(key, Bytes(18, 0));
}

// U+00FF and U+0100 are stored little-endian as FF 00 and 00 01, which memcmp would order the
// wrong way round. Written high byte first they become 00 FF and 01 00.
TEST_F(SortKeyTest, WideTextUnitsAreWrittenBigEndian) {
  CTypedValue a, b;
  a.SetHostValueText(u"\u00FF");
  b.SetHostValueText(u"\u0100");
  EXPECT_LT(Key(a, 6), Key(b, 6));
  EXPECT_EQ(Key(b, 6), (Bytes{0x01, 0x00, 0, 0, 0, 0}));
}

TEST_F(SortKeyTest, FailedConversionAndFailedAllocationAnswerMinusOne) {
  CTypedValue value;
  value.SetText(u"not a number");
  uint8_t key[4];
  uint8_t *p = key;
  EXPECT_EQ(nBuildSortKey(value, &p, 4, 8, 0, 0), -1);
  value.SetInt4(7);
  // With a null pointer and size 0 the builder works out the size and allocates the key itself.
  // The allocation is made to fail first, and p must stay null so that a caller has nothing to
  // free.
  p = nullptr;
  platform::testing::FailAllocationsAfter(0);
  EXPECT_EQ(nBuildSortKey(value, &p, 0, 0, 0, 0), -1);
  // The failure setting must be lifted before the next call, which needs a real allocation to
  // succeed.
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(p, nullptr);
  // Five bytes are the lead byte and a four-byte integer. These are ASSERTs because the lines
  // below read through p.
  ASSERT_EQ(nBuildSortKey(value, &p, 0, 0, 0, 0), 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Bytes(p, p + 5), (Bytes{1, 0x80, 0, 0, 7}));
  platform::MemFree(p);
}

// The copy, its conversion and the key buffer may each fail: the answer is
// then -1, nothing is handed out and the value is as it was.
TEST_F(SortKeyTest, KeysBuiltUnderAllocationFailuresAreWholeOrNone) {
  // 0 keys the text as its own type, while 18 forces a conversion first, which adds further
  // allocations that can fail.
  for (int nWanted : {0, 18}) {
    SCOPED_TRACE(nWanted);
    const long nRuns = testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
      CTypedValue value;
      value.SetHostValueText(u"key");
      uint8_t *p = nullptr;
      // Only the build runs inside Armed. The value is set up before it and checked after it,
      // outside the armed call.
      const int n = run.Armed([&] { return nBuildSortKey(value, &p, 0, nWanted, 0, 0); });
      const char16_t *psz = nullptr;
      EXPECT_EQ(value.nGetTextZ(&psz), 0);
      EXPECT_EQ(std::u16string(psz), u"key");
      if (n < 0) {
        EXPECT_EQ(p, nullptr);
        return false;
      }
      EXPECT_EQ(p[0], 1);
      // The wide key starts with the high byte of 'k' (00 6B), which is 0. Converted to type 18
      // the text has one byte per character, so 'k' comes directly after the lead byte.
      EXPECT_EQ(p[1], nWanted ? 'k' : 0);
      platform::MemFree(p);
      return true;
    });
    // A sweep of a single run would mean that no failure had been tried before the build
    // succeeded.
    EXPECT_GT(nRuns, 1);
  }
}

TEST_F(SortKeyTest, KeyOfAWantedTypeConvertsACopy) {
  CTypedValue value;
  value.SetText(u"-3");
  // The text is converted to type 9, an eight-byte integer: -3 is FF .. FF FD, and flipping the
  // sign bit gives 7F FF .. FD. The type word checked next is still 16, so the caller's value was
  // not converted.
  EXPECT_EQ(Key(value, 8, 9), (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD}));
  EXPECT_EQ(value.nGetTypeWord(), 16);
}

// ---- Property: memcmp order of keys is the order of the values -----------------------------

int nSign(int64_t n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

// Uses only operator<, so it also works on vectors, which compare element by element from the
// front. Order keys must therefore list their most significant part first.
template <class T>
int nCmp(const T &a, const T &b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// One random family for CheckOrder. nKeySize leaves out the lead byte, unlike the size in
// FamilyCase, because Key adds that byte itself.
struct PropertyRun {
  const char *pszName;
  int nKeySize;
  int nDigits, nScale;
  // Sets the value from the generator and answers its order key (compared by nCmp).
  std::function<void(std::mt19937_64 &, CTypedValue &, std::vector<int64_t> &)> fnMake;
};

void CheckOrder(const PropertyRun &run, int nSamples) {
  // The seed comes from the name, so each family draws its own sequence, and adding or reordering
  // families does not change the samples of the others.
  std::mt19937_64 rng(0x5eed ^ std::hash<std::string>()(run.pszName));
  std::vector<std::vector<int64_t>> orders(static_cast<size_t>(nSamples));
  std::vector<Bytes> keys(static_cast<size_t>(nSamples));
  for (int i = 0; i < nSamples; ++i) {
    CTypedValue value;
    run.fnMake(rng, value, orders[size_t(i)]);
    keys[size_t(i)] = Key(value, run.nKeySize, 0, run.nDigits, run.nScale);
  }
  // Every ordered pair is compared, including both directions and each sample with itself, so
  // equal values must give equal keys too. The loops stop after five mismatches to keep a broken
  // encoding from flooding the log.
  int nMismatches = 0;
  for (int i = 0; i < nSamples && nMismatches < 5; ++i)
    for (int j = 0; j < nSamples && nMismatches < 5; ++j) {
      // memcmp promises only the sign of its result, hence nSign before comparing it with -1, 0 or
      // 1.
      const int nKey = nSign(std::memcmp(keys[size_t(i)].data(), keys[size_t(j)].data(), size_t(run.nKeySize)));
      const int nValue = nCmp(orders[size_t(i)], orders[size_t(j)]);
      if (nKey != nValue) {
        ++nMismatches;
        ADD_FAILURE() << run.pszName << ": samples " << i << " and " << j << " key order " << nKey << ", value order "
                      << nValue;
      }
    }
}

int64_t nWide(std::mt19937_64 &rng) {
  // Mixed magnitudes: small numbers and full-width ones.
  const int nBits = int(rng() % 64) + 1;
  // Keeps the top nBits random bits, so 3 gives 0 to 7. Because nBits runs from 1 to 64 the shift
  // stays between 0 and 63; a shift by 64 would be undefined.
  const int64_t n = int64_t(rng() >> (64 - nBits));
  return (rng() & 1) ? -n : n;
}

TEST_F(SortKeyTest, KeysOfIntegersOrderAsTheIntegers) {
  const PropertyRun runs[] = {
      {"int1", 1, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) { int8_t n = int8_t(r()); v.SetInt1(n); o = {n}; }},
      {"int2", 2, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) { int16_t n = int16_t(r()); v.SetInt2(n); o = {n}; }},
      {"int4", 4, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) { int32_t n = int32_t(nWide(r)); v.SetInt4(n); o = {n}; }},
      {"int8", 8, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) { int64_t n = nWide(r); v.SetInt8(n); o = {n}; }},
      {"duration", 8, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         int64_t n = nWide(r); v.SetType(27); v->SetValue(&n); o = {n}; }},
      {"uint1", 1, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) { uint8_t n = uint8_t(r()); v.SetUInt1(n); o = {n}; }},
      {"uint2", 2, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) { uint16_t n = uint16_t(r()); v.SetUInt2(n); o = {n}; }},
      {"uint4", 4, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) { uint32_t n = uint32_t(r()); v.SetUInt4(n); o = {n}; }},
      {"uint8", 8, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         // An unsigned 64-bit number does not fit the signed order key, so it is split into its
         // upper 63 bits and its lowest bit. 2^63 gives {2^62, 0}, which sorts above {2^62 - 1, 1}
         // for 2^63 - 1.
         uint64_t n = uint64_t(nWide(r)); v.SetUInt8(n); o = {int64_t(n >> 1), int64_t(n & 1)}; }},
      {"boolean", 1, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) { int b = int(r() & 1); v.SetBoolean(b); o = {b}; }},
      {"char narrow", 1, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         // The character is never 0, and its order key goes through uint8_t because char may be
         // signed: 0xE9 must count as 233, not as -23.
         char ch = char(r() % 255 + 1); v.SetType(17); v->SetValue(&ch); o = {uint8_t(ch)}; }},
  };
  for (const PropertyRun &run : runs) CheckOrder(run, 200);
}

TEST_F(SortKeyTest, KeysOfRealsOrderAsTheRealsWithoutNaN) {
  const PropertyRun runs[] = {
      {"double", 8, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         double d;
         // Random bit patterns cover the whole range of exponents, and about a quarter of the
         // draws are replaced by small eighths so that close and equal values occur as well. NaN
         // has no place in the order and is drawn again.
         do {
           uint64_t bits = r();
           std::memcpy(&d, &bits, 8);
           if (r() % 4 == 0) d = double(nWide(r) % 1000) / 8;
         } while (std::isnan(d));
         v.SetReal8(d);
         // The order of doubles as integers: the sign-magnitude bits made monotonic.
         int64_t n;
         std::memcpy(&n, &d, 8);
         if (d == 0) n = 0;
         // Negative doubles, read as integers, grow with their magnitude, so they are mirrored.
         // -1.0 becomes -0x3FF0000000000000 and -2.0 becomes -0x4000000000000000, which puts -2.0
         // lower.
         o = {n < 0 ? INT64_MIN - n : n};
       }},
      {"float", 4, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         float f;
         do {
           uint32_t bits = uint32_t(r());
           std::memcpy(&f, &bits, 4);
         } while (std::isnan(f));
         v.SetReal4(f);
         int32_t n;
         std::memcpy(&n, &f, 4);
         if (f == 0) n = 0;
         // The subtraction is done in 64 bits; -1.0f becomes -0x3F800000.
         o = {n < 0 ? int64_t(INT32_MIN) - n : n};
       }},
  };
  for (const PropertyRun &run : runs) CheckOrder(run, 200);
}

TEST_F(SortKeyTest, KeysOfCurrencyDecimalsAndDatesOrderAsTheValues) {
  const PropertyRun runs[] = {
      {"currency", 10, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         const int64_t nLow = nWide(r);
         // A third of the samples get a random top word. The others extend the sign of the low 64
         // bits, giving ordinary numbers near zero on both sides.
         const int16_t nHigh = (r() % 3 == 0) ? int16_t(r()) : (nLow < 0 ? -1 : 0);
         CFixedDecimal80 m;
         for (int i = 0; i < 4; ++i) m.m_anWords[i] = uint16_t(uint64_t(nLow) >> (16 * i));
         m.m_anWords[4] = uint16_t(nHigh);
         v.SetCurrency(m);
         // Only the top word carries the sign; the 64 bits below it are unsigned and split as for
         // uint8. -1 gives {-1, INT64_MAX, 1}, just below {0, 0, 0}.
         o = {nHigh, int64_t(uint64_t(nLow) >> 1), int64_t(nLow & 1)};
       }},
      {"decimal", 32, 20, 6, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         const int64_t n = nWide(r) / 1000;
         const int nScale = int(r() % 7);
         std::string text = std::to_string(n < 0 ? -n : n);
         while (int(text.size()) <= nScale) text.insert(text.begin(), '0');
         text.insert(text.end() - nScale, '.');
         if (n < 0) text.insert(text.begin(), '-');
         v.SetTextZNarrow(text.c_str());
         ASSERT_EQ(v.nConvertTo(13), 0) << text;
         // The value times 10^6, as two words (high, low).
         __int128 scaled = __int128(n);
         // Brings every sample to the common scale 6, so 0.005 becomes 5 * 10^3 = 5000. The
         // product can exceed 64 bits, which is why it is held in 128.
         for (int i = nScale; i < 6; ++i) scaled *= 10;
         // The shift keeps the sign in the high word, and the low 62 bits are never negative. -1
         // becomes {-1, 2^62 - 1}, which sorts directly below {0, 0}.
         o = {int64_t(scaled >> 62), int64_t(scaled & ((int64_t(1) << 62) - 1))};
       }},
      {"date-time", 8, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         // Days stop at 28 so that every month and year drawn makes a valid date. The day comes
         // first in the structure, but the order key starts with the year.
         CPackedDateTime dt{uint8_t(r() % 28 + 1), uint8_t(r() % 12 + 1), int16_t(r() % 9999 + 1),
                            uint32_t(r() % 86400000)};
         v.SetDateTime(dt);
         o = {dt.m_nYear, dt.m_nMonth, dt.m_nDay, dt.m_nMilliseconds};
       }},
      {"date digits", 17, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         const int y = int(r() % 9999 + 1), m = int(r() % 12 + 1), d = int(r() % 28 + 1);
         char sz[16];
         std::snprintf(sz, sizeof sz, "%04d%02d%02d", y, m, d);
         std::u16string digits(sz, sz + 8);
         v.SetDate(digits.c_str());
         o = {y, m, d};
       }},
      {"time narrow", 11, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         const uint32_t ms = uint32_t(r() % 86400000);
         char sz[16];
         // Fixed widths with leading zeros make digit order equal time order: 49510123 ms becomes
         // 134510123, that is 13:45:10.123.
         std::snprintf(sz, sizeof sz, "%02u%02u%02u%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
         v.SetTimeNarrow(sz);
         o = {ms};
       }},
  };
  for (const PropertyRun &run : runs) CheckOrder(run, 200);
}

TEST_F(SortKeyTest, KeysOfTextsOrderByCodeUnitsCutAtTheKeyWidth) {
  constexpr int kChars = 6;
  auto wide = [](std::mt19937_64 &r, std::u16string &s, std::vector<int64_t> &o) {
    // Lengths run from 0 to 9 against a key width of 6, so some texts are cut and others filled.
    const int n = int(r() % 10);
    s.clear();
    for (int i = 0; i < n; ++i) {
      const int nKind = int(r() % 3);
      // The three kinds give frequent shared prefixes, units on both sides of 0x100, and the full
      // 16-bit range including lone surrogates. Zero is never drawn because it would end the text.
      s.push_back(nKind == 0 ? char16_t(u'a' + r() % 3) : nKind == 1 ? char16_t(r() % 0x200 + 1) : char16_t(r() % 0xFFFF + 1));
    }
    o.clear();
    for (size_t i = 0; i < s.size() && i < size_t(kChars); ++i) o.push_back(s[i]);
    // Filling with 0 puts a prefix before any longer text, as the zero fill of the key does. Texts
    // that agree in their first six units get equal order keys, so their keys must be equal too.
    o.resize(kChars, 0);
  };
  const PropertyRun runs[] = {
      {"shared text", 2 * kChars + 2, 0, 0, [wide](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         std::u16string s; wide(r, s, o); v.SetText(s.c_str()); }},
      {"owned text", 2 * kChars + 2, 0, 0, [wide](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         std::u16string s; wide(r, s, o); v.SetHostValueText(s.c_str()); }},
      {"narrow text", kChars + 1, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         std::string s;
         const int n = int(r() % 10);
         for (int i = 0; i < n; ++i) s.push_back(char((r() & 1) ? 'a' + r() % 3 : r() % 255 + 1));
         v.SetTextNarrowShared(CSharedBuffer(s.c_str()));
         o.clear();
         for (size_t i = 0; i < s.size() && i < size_t(kChars); ++i) o.push_back(uint8_t(s[i]));
         o.resize(kChars, 0);
       }},
  };
  for (const PropertyRun &run : runs) CheckOrder(run, 200);
}

TEST_F(SortKeyTest, KeysOfBinaryAndGuidsOrderByTheirBytes) {
  const PropertyRun runs[] = {
      {"binary", 12, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         uint8_t ab[6];
         // Half of the bytes are only 0 or 1, so samples often agree at the front and later bytes
         // have to decide. Six bytes fill the twelve hex digits exactly.
         for (uint8_t &b : ab) b = (r() & 1) ? uint8_t(r()) : uint8_t(r() % 2);
         v.SetBinaryBytes(ab, 6);
         o.assign(ab, ab + 6);
       }},
      {"guid", 16, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         uint8_t ab[16];
         for (uint8_t &b : ab) b = (r() & 1) ? uint8_t(r()) : 0;
         v.SetType(154);
         v->SetRaw(ab, 16);
         o.assign(ab, ab + 16);
       }},
      {"binary32", 32, 0, 0, [](std::mt19937_64 &r, CTypedValue &v, std::vector<int64_t> &o) {
         uint8_t ab[32] = {};
         // Bytes 0, 7, 14, 21 and 28 are random and the rest stay zero, which spreads the deciding
         // bytes over the whole width.
         for (int i = 0; i < 32; i += 7) ab[i] = uint8_t(r());
         v.SetType(155);
         v->SetRaw(ab, 32);
         o.assign(ab, ab + 32);
       }},
  };
  for (const PropertyRun &run : runs) CheckOrder(run, 150);
}

// ---- Every family against the host's comparison -------------------------------------------

// An interface object of the host: values of types 135 and 136 hold one.
struct CFakeInterface final : abi::IHostInterfaceObject {
  void AddRef() override { ++nRefs; }
  void Release() override { --nRefs; }
  int nRefs = 1;
};

// One type for the comparison with the host. fnSamples must add at least one value, and the first
// must have type nType, because the extremes are made from a copy of it.
struct FamilyCase {
  const char *pszName;
  int nType;
  int nKeySize;  // the whole key, lead byte included
  bool bExtremes;
  std::function<void(std::vector<CTypedValue> &)> fnSamples;
};

// Stores the bytes of a number directly after setting the type, so T must have the type's storage
// width; a boolean is therefore passed as int32_t.
template <class T>
void AddRaw(std::vector<CTypedValue> &v, int nType, T value) {
  v.emplace_back();
  v.back().SetType(static_cast<uint16_t>(nType));
  v.back()->SetRaw(&value, int(sizeof value));
}

// Fills the bytes not listed with zeros, so {2, 1} for 16 bytes is 02 01 and fourteen zeros. The
// list must not be longer than N.
template <size_t N>
void AddBytes(std::vector<CTypedValue> &v, int nType, std::initializer_list<uint8_t> bytes) {
  uint8_t ab[N] = {};
  size_t i = 0;
  for (uint8_t b : bytes) ab[i++] = b;
  v.emplace_back();
  v.back().SetType(static_cast<uint16_t>(nType));
  v.back()->SetRaw(ab, int(N));
}

CFixedDecimal80 Currency(int64_t nLow) {
  CFixedDecimal80 m;
  for (int i = 0; i < 4; ++i) m.m_anWords[i] = uint16_t(uint64_t(nLow) >> (16 * i));
  // The fifth word extends the sign of the 64-bit number: all ones for a negative one, otherwise
  // 0.
  m.m_anWords[4] = nLow < 0 ? 0xFFFF : 0;
  return m;
}

// For every type a memory index keys: values of the family, the type's
// extremes and NULL. memcmp of the keys must order every pair as the host's
// comparison does, NULL first; interface values, which the host does not
// order, key equal exactly when they hold the same object.
TEST_F(SortKeyTest, KeysOfEveryTypeOrderAsTheHostComparesThem) {
  // Being static, the two objects can be used by the lambdas without a capture, and they outlive
  // the values that hold them.
  static CFakeInterface one, two;
  const FamilyCase cases[] = {
      {"boolean", 1, 2, true, [](auto &v) { for (int32_t n : {0, 1, 2, -1, 0x100}) AddRaw(v, 1, n); }},
      {"uint1", 2, 2, true, [](auto &v) { for (uint8_t n : {0, 1, 127, 128, 254}) AddRaw(v, 2, n); }},
      {"uint2", 3, 3, true, [](auto &v) { for (uint16_t n : {0, 1, 255, 256, 32768, 65534}) AddRaw(v, 3, n); }},
      {"uint4", 4, 5, true, [](auto &v) { for (uint32_t n : {0u, 1u, 2147483647u, 2147483648u, 3000000000u}) AddRaw(v, 4, n); }},
      {"uint4 second code", 14, 5, true,
       [](auto &v) { for (uint32_t n : {0u, 1u, 3u, 2147483648u, 3000000000u}) AddRaw(v, 14, n); }},
      {"uint8", 5, 9, true,
       [](auto &v) { for (uint64_t n : {uint64_t(0), uint64_t(1), uint64_t(INT64_MAX), uint64_t(1) << 63}) AddRaw(v, 5, n); }},
      {"int1", 6, 2, true, [](auto &v) { for (int8_t n : {-127, -1, 0, 1, 126}) AddRaw(v, 6, n); }},
      {"int2", 7, 3, true, [](auto &v) { for (int16_t n : {-32767, -256, -1, 0, 1, 255, 32766}) AddRaw(v, 7, n); }},
      {"int4", 8, 5, true, [](auto &v) { for (int32_t n : {-2147483647, -65536, -1, 0, 1, 65536}) AddRaw(v, 8, n); }},
      {"int8", 9, 9, true,
       [](auto &v) { for (int64_t n : {INT64_MIN + 1, int64_t(-4294967296LL), int64_t(-1), int64_t(0), int64_t(1), INT64_MAX - 1}) AddRaw(v, 9, n); }},
      {"duration", 27, 9, true, [](auto &v) { for (int64_t n : {int64_t(-86400000), int64_t(0), int64_t(5)}) AddRaw(v, 27, n); }},
      {"currency", 10, 11, true,
       [](auto &v) { for (int64_t n : {INT64_MIN, int64_t(-1000000), int64_t(-1), int64_t(0), int64_t(1), INT64_MAX}) { v.emplace_back(); v.back().SetCurrency(Currency(n)); } }},
      {"float", 11, 5, true,
       [](auto &v) { for (float f : {-INFINITY, -1.5f, -0.0f, 0.0f, 1e-30f, 2.5f, INFINITY}) { v.emplace_back(); v.back().SetReal4(f); } }},
      {"double", 12, 9, true,
       [](auto &v) { for (double d : {-HUGE_VAL, -1e300, -2.0, -0.0, 0.0, 5e-324, 1.0, HUGE_VAL}) { v.emplace_back(); v.back().SetReal8(d); } }},
      {"decimal", 13, 33, false,
       [](auto &v) {
         for (const char *psz : {"-12345.678901", "-1", "-0.000001", "0", "0.5", "1", "99999999999999.999999"}) {
           v.emplace_back();
           v.back().SetTextZNarrow(psz);
           ASSERT_EQ(v.back().nConvertTo(13), 0) << psz;
         }
       }},
      {"shared text", 16, 64, true,
       [](auto &v) { for (const char16_t *p : {u"", u"A", u"Z", u"a", u"ab", u"\u00E9", u"\U0001F600", u"\uFFFF"}) { v.emplace_back(); v.back().SetText(p); } }},
      {"owned text", 110, 64, true,
       [](auto &v) { for (const char16_t *p : {u"", u"A", u"AB", u"a", u"\u00E9", u"\U0001F600", u"\uFFFF"}) { v.emplace_back(); v.back().SetHostValueText(p); } }},
      {"UTF-16 character", 81, 3, true, [](auto &v) { for (char16_t ch : {u'A', u'a', u'\u00E9', u'\u20AC', u'\uFFFF'}) AddRaw(v, 81, ch); }},
      {"8-bit character", 17, 2, true, [](auto &v) { for (char ch : {'A', 'a', '\xE9', '\xFF'}) AddRaw(v, 17, ch); }},
      {"owned 8-bit text", 18, 32, true,
       [](auto &v) { for (const char *p : {"", "A", "AB", "a", "\xE9", "\xFF"}) { v.emplace_back(); v.back().SetTextZNarrow(p); } }},
      {"shared 8-bit text", 19, 32, true,
       [](auto &v) { for (const char *p : {"", "A", "AB", "a", "\xE9"}) { v.emplace_back(); v.back().SetTextNarrowShared(CSharedBuffer(p)); } }},
      {"date digits", 24, 24, true,
       [](auto &v) { for (const char16_t *p : {u"00010101", u"19991231", u"20240229", u"20240301"}) { v.emplace_back(); v.back().SetDate(p); } }},
      {"time digits", 25, 24, true,
       [](auto &v) { for (const char16_t *p : {u"000000001", u"134510123", u"235959998"}) { v.emplace_back(); v.back().SetTime(p); } }},
      {"narrow date digits", 128, 12, true,
       [](auto &v) { for (const char *p : {"00010101", "19991231", "20240229"}) { v.emplace_back(); v.back().SetDateNarrow(p); } }},
      {"narrow time digits", 129, 12, true,
       [](auto &v) { for (const char *p : {"000000001", "134510123", "235959998"}) { v.emplace_back(); v.back().SetTimeNarrow(p); } }},
      {"date-time", 26, 9, true,
       [](auto &v) {
         for (CPackedDateTime dt : {CPackedDateTime{1, 1, 1, 0}, CPackedDateTime{31, 12, 1999, 86399999},
                                    CPackedDateTime{1, 1, 2000, 0}, CPackedDateTime{1, 1, 2000, 1}}) {
           v.emplace_back();
           v.back().SetDateTime(dt);
         }
       }},
      {"binary", 28, 33, true,
       [](auto &v) {
         for (Bytes b : {Bytes{}, Bytes{0x00, 0x01}, Bytes{0x01}, Bytes{0x0A, 0xFF}, Bytes{0xFF}}) {
           v.emplace_back();
           v.back().SetBinaryBytes(b.data(), int(b.size()));
         }
       }},
      {"8 bytes", 150, 9, true, [](auto &v) { AddBytes<8>(v, 150, {0}); AddBytes<8>(v, 150, {0, 1}); AddBytes<8>(v, 150, {1}); }},
      {"16 bytes", 151, 17, true, [](auto &v) { AddBytes<16>(v, 151, {0}); AddBytes<16>(v, 151, {2, 1}); AddBytes<16>(v, 151, {2, 2}); }},
      {"guid", 154, 17, true, [](auto &v) { AddBytes<16>(v, 154, {0, 0, 1}); AddBytes<16>(v, 154, {0x80}); AddBytes<16>(v, 154, {0xFE}); }},
      {"32 bytes", 155, 33, true, [](auto &v) { AddBytes<32>(v, 155, {0, 5}); AddBytes<32>(v, 155, {7}); }},
      {"interface 135", 135, 1 + int(sizeof(void *)), false,
       [](auto &v) { for (CFakeInterface *p : {&one, &two, &one}) { v.emplace_back(); v.back().SetType(135); v.back()->SetValue(p); } }},
      {"interface 136", 136, 1 + int(sizeof(void *)), false,
       [](auto &v) { for (CFakeInterface *p : {&two, &one}) { v.emplace_back(); v.back().SetType(136); v.back()->SetValue(p); } }},
  };
  for (const FamilyCase &c : cases) {
    SCOPED_TRACE(c.pszName);
    std::vector<CTypedValue> values;
    c.fnSamples(values);
    ASSERT_FALSE(values.empty());
    ASSERT_EQ(values[0].nGetType(), c.nType);
    // The smallest and largest values start as copies of the first sample, so they already have
    // the family's type.
    if (c.bExtremes) {
      values.push_back(values[0]);
      values.back().SetMinValue();
      values.push_back(values[0]);
      values.back().SetMaxValue();
    }
    // Two NULLs are added so that two separate NULL values are compared with each other and not
    // just one with itself.
    values.emplace_back();
    values.back().SetType(static_cast<uint16_t>(c.nType));
    values.back().SetNull();
    values.emplace_back();
    values.back().SetType(static_cast<uint16_t>(c.nType));
    values.back().SetNull();
    std::vector<Bytes> keys;
    for (CTypedValue &value : values) {
      Bytes key(size_t(c.nKeySize), 0xCC);
      uint8_t *p = key.data();
      // The value is keyed as its own type, here named explicitly, with 20 digits and scale 6. The
      // answer may be less than the key size, but the comparison below runs over the whole buffer.
      const int n = nBuildSortKey(value, &p, c.nKeySize, c.nType, 20, 6);
      EXPECT_GE(n, 1) << "value " << keys.size();
      EXPECT_LE(n, c.nKeySize);
      keys.push_back(key);
    }
    const bool bInterface = c.nType == 135 || c.nType == 136;
    int nCompared = 0, nPairs = 0;
    for (size_t i = 0; i < values.size(); ++i)
      for (size_t j = 0; j < values.size(); ++j) {
        const int nKey = nSign(std::memcmp(keys[i].data(), keys[j].data(), keys[i].size()));
        const bool bNullI = values[i].bIsNull(), bNullJ = values[j].bIsNull();
        ++nPairs;
        if (bNullI || bNullJ) {
          EXPECT_EQ(nKey, bNullI == bNullJ ? 0 : bNullI ? -1 : 1) << i << " and " << j << ": NULL first";
          ++nCompared;
        } else if (bInterface) {
          void *pI = nullptr, *pJ = nullptr;
          values[i]->nGetPtr(&pI);
          values[j]->nGetPtr(&pJ);
          // Only equality is checked, because the order of two object addresses means nothing. The
          // samples of type 135 hold the same object twice, so two different values must produce
          // one key.
          EXPECT_EQ(nKey == 0, pI == pJ) << i << " and " << j << ": one object, one key";
          ++nCompared;
        } else {
          int nHost = 0;
          // An answer of 100 or more gives no order to check against, so the pair is skipped and
          // left out of nCompared.
          if (nCompareValues(values[i], values[j], &nHost) >= 100) continue;
          EXPECT_EQ(nKey, nSign(nHost)) << i << " and " << j;
          ++nCompared;
        }
      }
    // Nearly every pair is one the host orders (an empty date is none).
    EXPECT_GE(nCompared * 5, nPairs * 4) << nCompared << " of " << nPairs;
  }
  // All values are destroyed by now, so a count other than 1 means that a copy or a key build took
  // or released a reference without its counterpart.
  EXPECT_EQ(one.nRefs, 1);
  EXPECT_EQ(two.nRefs, 1);
}

}  // namespace
}  // namespace rurir
