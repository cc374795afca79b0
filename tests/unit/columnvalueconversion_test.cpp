// Column value buffer paths that go through the host's conversions: numbers
// fetched as text, values converted to the column's type, decimals with their
// digits and scale in buffers and as text in the query-item form, time-digit
// fitting and the comparisons the host orders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/TString.h"
#include "support/ColumnValueFakes.h"
#include "support/FaultSweep.h"
#include "support/ValueEngineTest.h"
#include "values/ColumnValue.h"
#include "values/QueryItemValue.h"

namespace rurir {
namespace {

using testing::CHostColumn;
using testing::CFakeOwner;

using Bytes = std::vector<uint8_t>;

// Copies the value's own in-memory bytes, in the machine's byte order, so the result compares
// directly with what a column buffer holds after a store. Its size is sizeof T, which the callers
// also use as the column size. T has to be trivially copyable, since memcpy reads it raw.
template <class T>
Bytes BytesOfValue(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Works on a copy, so the value under test keeps its type and contents. A conversion status below
// 100 is accepted and only 100 and above counts as failure. The returned string is built from psz
// before the local copy is destroyed.
std::u16string TextOf(const CTypedValue &value) {
  CTypedValue copy(value);
  const char16_t *psz = nullptr;
  if (copy.nConvertTo(kHostTextZ) >= 100 || copy.nGetTextZ(&psz) != 0) return u"<error>";
  return psz;
}

// Widens each char on its own without any code page, so it is right only for ASCII text such as
// the numbers used here.
std::u16string Wide(const char *psz) { return std::u16string(psz, psz + std::strlen(psz)); }

class ColumnValueConversion : public testing::TColumnValueTest<testing::CValueEngineTest> {};

// Sends each number down two paths and compares the outcomes: narrow text into an external column
// buffer, and UTF-16 text into a value that holds its own data. The buffer is checked byte by
// byte, the two values by their text form.
TEST_F(ColumnValueConversion, FetchedNumberTextIntoBuffersAndValues) {
  struct {
    int nColumnType;
    const char *pszText;
    Bytes expected;
  } aCases[] = {
      {5, "42", BytesOfValue<int32_t>(42)},
      {3, "-7", BytesOfValue<int16_t>(-7)},
      {1, "9000000000", BytesOfValue<int64_t>(9000000000LL)},
      {7, "2.5", BytesOfValue<double>(2.5)},
      {12, "255", BytesOfValue<uint8_t>(255)},
  };
  for (const auto &c : aCases) {
    // The expected bytes set the column's width, so "42" for type 5 uses 4 bytes and "255" for
    // type 12 uses 1. A new integer type in an expected entry therefore changes the column too.
    CHostColumn column(c.nColumnType, static_cast<int>(c.expected.size()));
    CColumnValue value(&m_owner);
    UseBuffer(value, column, c.expected.size());
    CErrorStatus status;
    ASSERT_TRUE(value.bSetFromTextNarrow(c.pszText, static_cast<uint32_t>(std::strlen(c.pszText)), 1252, &status))
        << c.pszText;
    EXPECT_EQ(m_buffer, c.expected) << c.pszText;
    CColumnValue held(&m_owner);
    // Takes the type from the value bound to the column, so both paths convert the text to the
    // same host type even though this one has no column description.
    held.InitValueMode(value.GetHeldValue().nGetType(), 0);
    ASSERT_TRUE(held.bSetFromBuffer(Wide(c.pszText).c_str(), static_cast<uint32_t>(std::strlen(c.pszText)), nullptr));
    CTypedValue fetched;
    ASSERT_TRUE(value.bGetValue(fetched));
    EXPECT_EQ(TextOf(held.GetHeldValue()), TextOf(fetched)) << c.pszText;
  }
}

// The refusals are of different kinds: 70000 is above the 16-bit maximum of 32767, 99999999999 is
// above the 32-bit maximum of 2147483647, -1 has no place in an unsigned byte, and 12abc has
// trailing letters.
TEST_F(ColumnValueConversion, NumberTextTheHostRefusesIsReportedAndChangesNothing) {
  struct {
    int nColumnType;
    const char *pszText;
  } aCases[] = {{3, "70000"}, {5, "12abc"}, {12, "-1"}, {5, "99999999999"}};
  for (const auto &c : aCases) {
    CHostColumn column(c.nColumnType, 8);
    CColumnValue value(&m_owner);
    UseBuffer(value, column, 8);
    CErrorStatus status;
    EXPECT_FALSE(value.bSetFromTextNarrow(c.pszText, static_cast<uint32_t>(std::strlen(c.pszText)), 1252, &status))
        << c.pszText;
    EXPECT_EQ(status.nGetErrorId(), 53) << c.pszText;
    // The whole 8-byte buffer must still hold its 0xEE fill. It is at least as wide as the target
    // types, so a partial write shows up as well.
    EXPECT_EQ(m_buffer, Bytes(8, 0xEE)) << c.pszText;
    std::u16string message(status.pclGetError()->pszGetUserMessage());
    EXPECT_NE(message.find(Wide(c.pszText)), std::u16string::npos) << "the dump names the text";
  }
}

// The fetched text's UTF-16 form takes a host block: without one the
// failure is out of memory, not a conversion the host refused.
TEST_F(ColumnValueConversion, FetchedNumberTextWithoutMemoryIsOutOfMemory) {
  CHostColumn column(5, 4);
  // The body returns whether the store worked, which is how the sweep learns the outcome of a run.
  // Value, buffer and status are set up afresh in each run, and only the store itself is wrapped
  // in Armed, so a failure is tied to that call.
  const long nRuns = testing::nSweepFaults<testing::HostBlockFaults>([&](auto &run) {
    CColumnValue value(&m_owner);
    UseBuffer(value, column, 4);
    CErrorStatus status;
    const bool bStored = run.Armed([&] { return value.bSetFromTextNarrow("42", 2, 1252, &status); });
    if (!bStored) {
      EXPECT_EQ(status.nGetErrorId(), kOutOfMemoryErrorId);
      EXPECT_EQ(m_buffer, Bytes(4, 0xEE));
    } else {
      EXPECT_EQ(m_buffer, BytesOfValue<int32_t>(42));
    }
    return bStored;
  });
  // A single run could reach only one of the two branches above, so the count has to be higher
  // than 1.
  EXPECT_GT(nRuns, 1);
}

TEST_F(ColumnValueConversion, ValuesOfOtherTypesAreConvertedToTheColumnsType) {
  CHostColumn intColumn(5, 4);
  CColumnValue value(&m_owner);
  UseBuffer(value, intColumn, 4);
  CTypedValue text;
  text.SetText(u"1234");
  ASSERT_TRUE(value.bSetValue(text, nullptr));
  EXPECT_EQ(m_buffer, BytesOfValue<int32_t>(1234));

  CTypedValue bad;
  bad.SetText(u"twelve");
  CErrorStatus status;
  // Reuses the value that already stored 1234, so the later buffer check proves that a refused
  // conversion keeps the previous contents.
  EXPECT_FALSE(value.bSetValue(bad, &status));
  EXPECT_EQ(status.nGetErrorId(), 53);
  EXPECT_EQ(std::u16string(status.pszGetFileName()), u"HOSTFILE");
  EXPECT_EQ(std::u16string(status.pszGetItemName()), u"AMOUNT");
  EXPECT_EQ(m_buffer, BytesOfValue<int32_t>(1234)) << "left as it was";

  CColumnValue duration(&m_owner);
  duration.InitValueMode(kHostDuration, 0);
  CTypedValue fortyTwo;
  fortyTwo.SetText(u"42");
  ASSERT_TRUE(duration.bSetValue(fortyTwo, nullptr)) << "through a 64-bit integer";
  EXPECT_EQ(duration.GetHeldValue().nGetType(), kHostDuration);
  EXPECT_EQ(TextOf(duration.GetHeldValue()), u"42");

  CColumnValue untyped(&m_owner);
  // No InitValueMode call comes first, so there is no type of its own to convert to and the stored
  // value decides it.
  untyped.SetTransferMode(1);
  CTypedValue eight;
  eight.SetInt8(8);
  ASSERT_TRUE(untyped.bSetValue(eight, nullptr));
  EXPECT_EQ(untyped.GetHeldValue().nGetType(), kHostInt8) << "an untyped value takes the value's type";
}

// The column's precision is its integer digits plus its scale: 8 and 2 give a bind buffer with
// precision 10 and scale 2 for 123.45. The case with 0 and 38 uses all 38 digits after the point,
// while 12345 needs five integer digits and is refused by a column with three.
TEST_F(ColumnValueConversion, DecimalsInBuffersTakeTheColumnsDigitsAndScale) {
  struct {
    const char16_t *pszText;
    int nIntegerDigits;
    int nScale;
    bool bFits;
  } aCases[] = {
      {u"123.45", 8, 2, true},
      {u"-0.5", 1, 3, true},
      {u"-0.12345678901234567890123456789012345678", 0, 38, true},
      {u"12345", 3, 0, false},
  };
  for (const auto &c : aCases) {
    CHostColumn column(31, 19, c.nIntegerDigits, c.nScale);
    CColumnValue value(&m_owner);
    UseBuffer(value, column, sizeof(abi::NumericBindBuffer));
    CTypedValue number;
    number.SetText(c.pszText);
    // The text becomes a decimal before the store, so a failure in bSetValue comes from fitting
    // the column and not from reading the text.
    ASSERT_EQ(number.nConvertTo(kHostNumeric), 0);
    CErrorStatus status;
    ASSERT_EQ(value.bSetValue(number, &status), c.bFits);
    if (!c.bFits) {
      EXPECT_EQ(status.nGetErrorId(), 53);
      continue;
    }
    abi::NumericBindBuffer bind;
    // The buffer is a plain byte vector, so the structure is copied out instead of being read in
    // place through a cast pointer.
    std::memcpy(&bind, m_buffer.data(), sizeof bind);
    EXPECT_EQ(bind.nPrecision, c.nIntegerDigits + c.nScale);
    EXPECT_EQ(bind.nScale, c.nScale);
    CTypedValue back;
    ASSERT_TRUE(value.bGetValue(back));
    ASSERT_EQ(back.nGetType(), kHostNumeric);
    int nEqual = 0;
    // The return value only says that the comparison ran; the answer is in nEqual, so both are
    // checked. Comparing by value matters because -0.5 is stored with scale 3.
    ASSERT_EQ(nEqualValues(back, number, &nEqual), 0);
    EXPECT_EQ(nEqual, 1) << std::string(c.pszText, c.pszText + std::char_traits<char16_t>::length(c.pszText));
  }
}

// Follows a decimal through a full round trip: set, prepared as text, read from the bind buffer,
// put back and converted to a decimal again. The first number is the longest text, with 41
// characters: the sign, "0." and 38 digits.
TEST_F(ColumnValueConversion, QueryItemDecimalsTravelAsTextEvenAtThirtyEightDigits) {
  const char16_t *apszNumbers[] = {u"-0.12345678901234567890123456789012345678",
                                   u"-12345678901234567890123456789012345678", u"0", u"3.25"};
  for (const char16_t *pszNumber : apszNumbers) {
    CQueryItemValue value(&m_owner);
    value.InitValueMode(kHostNumeric, 0);
    CTypedValue number;
    number.SetText(pszNumber);
    ASSERT_EQ(number.nConvertTo(kHostNumeric), 0);
    ASSERT_TRUE(value.bSetValue(number, nullptr));
    CErrorStatus status;
    value.BeforeWrite(&status);
    EXPECT_TRUE(status.bIsEmpty());
    EXPECT_EQ(value.nGetPrepState(), 2);
    EXPECT_EQ(value.nGetBindSqlType(), 12);
    void *pBind = nullptr;
    uint32_t nBind = 0;
    ASSERT_TRUE(value.bGetBindBuffer(&pBind, &nBind, nullptr));
    EXPECT_EQ(nBind, CQueryItemValue::kDecimalTextBytes);
    // This copy must be taken before the buffer is cleared below, because it supplies the text
    // that is put back.
    std::string text(static_cast<const char *>(pBind));
    EXPECT_EQ(Wide(text.c_str()), TextOf(number));

    // The driver fetches text back into the same buffer.
    std::memset(pBind, 0, nBind);
    // Copies the characters without a terminator; the zeros written just before end the string.
    std::memcpy(pBind, text.data(), text.size());
    ASSERT_TRUE(value.bAfterRead(nullptr, &status));
    ASSERT_EQ(value.GetHeldValue().nGetType(), kHostNumeric);
    int nEqual = 0;
    ASSERT_EQ(nEqualValues(value.GetHeldValue(), number, &nEqual), 0);
    EXPECT_EQ(nEqual, 1);
  }
  CQueryItemValue other(&m_owner);
  other.InitValueMode(kHostInt4, 0);
  ASSERT_TRUE(other.bPrepare(nullptr));
  EXPECT_EQ(other.nGetPrepState(), 1) << "other types are bound as in the base";
  EXPECT_EQ(other.nGetBindSqlType(), 0);
}

// InitValueMode accepts the decimal type, so the refusal comes from bPrepare, and the preparation
// state stays at 0. CQueryItemValue gets past this by binding text.
TEST_F(ColumnValueConversion, ADecimalCannotBeBoundDirectlyByTheBase) {
  CColumnValue value(&m_owner);
  value.InitValueMode(kHostNumeric, 0);
  ASSERT_EQ(value.GetHeldValue().nGetType(), kHostNumeric);
  CErrorStatus status;
  EXPECT_FALSE(value.bPrepare(&status));
  EXPECT_EQ(status.nGetErrorId(), 53);
  EXPECT_EQ(value.nGetPrepState(), 0);
}

// The digits are filled with zeros on the right. 1234 in a column of size 12 becomes 11 digits,
// but with bNoPadding it still becomes 9, so the flag stops only the padding to the column's size.
// With size 7 the result is limited to 6 digits.
TEST_F(ColumnValueConversion, TimeDigitColumnsAreFittedWhenConvertedToText) {
  struct {
    const char *pszDigits;
    int nColumnSize;
    bool bNoPadding;
    const char16_t *pszExpected;
  } aCases[] = {
      {"1234", 10, false, u"123400000"},
      {"1234", 12, false, u"12340000000"},  // padded to the column's size - 1
      {"1234", 12, true, u"123400000"},
      {"123456", 7, false, u"123456"},  // cut to the column's size - 1
  };
  for (const auto &c : aCases) {
    CHostColumn column(11, c.nColumnSize);
    CColumnValue value(&m_owner);
    // Twelve zero bytes cover the largest column size used here and leave the digits terminated.
    m_buffer.assign(12, 0);
    std::memcpy(m_buffer.data(), c.pszDigits, std::strlen(c.pszDigits));
    value.bUseExternalBuffer(m_buffer.data(), static_cast<uint32_t>(c.nColumnSize));
    value.SetColumnDescs(column.get(), nullptr);
    ASSERT_TRUE(value.bConvertTo(kHostTextZ, c.bNoPadding, nullptr)) << c.pszDigits;
    EXPECT_EQ(value.nGetTransferMode(), 1);
    const char16_t *psz = nullptr;
    ASSERT_EQ(value.GetHeldValue().nGetTextZ(&psz), 0);
    EXPECT_EQ(std::u16string(psz), c.pszExpected);
  }
}

TEST_F(ColumnValueConversion, DateTimeTextsFromOtherTypesGoThroughTheHost) {
  CColumnValue column(&m_owner);
  column.InitValueMode(kHostTextZ, 0);
  ASSERT_TRUE(column.bSetDateTimeFormat(u"YYYYMMDD HH24:MI:SS"));
  CTypedValue digits;
  digits.SetText(u"20240229134510000");
  // Probes whether the host can read such a text at all; if not, the test is skipped and not
  // failed.
  if (digits.nConvertTo(kHostDateTime) != 0) GTEST_SKIP() << "the engine reads no date-time text";
  // The probe converted the value in place, so the text is set again and bSetDateTimeText starts
  // from text. The format ends at the seconds, so the last three digits do not appear in the
  // result.
  digits.SetText(u"20240229134510000");
  ASSERT_TRUE(column.bSetDateTimeText(digits, nullptr));
  const char16_t *psz = nullptr;
  ASSERT_EQ(column.GetHeldValue().nGetTextZ(&psz), 0);
  EXPECT_EQ(std::u16string(psz), u"20240229 13:45:10");

  CTypedValue garbage;
  garbage.SetText(u"not a date");
  CErrorStatus status;
  EXPECT_FALSE(column.bSetDateTimeText(garbage, &status));
  EXPECT_FALSE(status.bIsEmpty()) << "the host's conversion error";
  // The pointer is fetched again after the failed call instead of relying on the earlier one.
  ASSERT_EQ(column.GetHeldValue().nGetTextZ(&psz), 0);
  EXPECT_EQ(std::u16string(psz), u"20240229 13:45:10") << "left as it was";
}

TEST_F(ColumnValueConversion, HostOrdersValuesOfDifferentTypes) {
  CColumnValue small(&m_owner);
  CColumnValue large(&m_owner);
  small.InitValueMode(kHostInt4, 0);
  large.InitValueMode(kHostInt8, 0);
  small.pGetValuePtr()->SetInt4(5);
  large.pGetValuePtr()->SetInt8(7);
  EXPECT_EQ(small.nCompare(large), -1);
  EXPECT_EQ(large.nCompare(small), 1);
  // Equal numbers of different integer widths must compare as 0, so the type itself takes no part
  // in the order.
  large.pGetValuePtr()->SetInt8(5);
  EXPECT_EQ(small.nCompare(large), 0);

  CColumnValue a(&m_owner);
  CColumnValue b(&m_owner);
  a.InitValueMode(kHostInt4, 0);
  b.InitValueMode(kHostInt4, 0);
  a.pGetValuePtr()->SetInt4(3);
  b.pGetValuePtr()->SetInt4(3);
  EXPECT_TRUE(a.bIsEqual(b)) << "two value-mode buffers: host equality";
}

// Zero is recognised in integer, floating-point and decimal form, whatever the number of decimals
// written, while a text that is no number does not count as zero.
TEST_F(ColumnValueConversion, ZeroNumbersAndPrecision) {
  struct {
    const char16_t *pszText;
    int nType;
    bool bZero;
  } aCases[] = {{u"0", kHostInt4, true}, {u"0.0", kHostReal8, true}, {u"3", kHostInt4, false},
                {u"0.00", kHostNumeric, true}, {u"x", kHostTextZ, false}};
  for (const auto &c : aCases) {
    CRefTypedValue value;
    value.pGetValuePtr()->SetText(c.pszText);
    value.pGetValuePtr()->nConvertTo(c.nType);
    EXPECT_EQ(value.bIsZeroNumber(), c.bZero);
  }
  CRefTypedValue decimal;
  decimal.pGetValuePtr()->SetText(u"12.345");
  ASSERT_EQ(decimal.pGetValuePtr()->nConvertTo(kHostNumeric), 0);
  int nDigits = 0;
  int nScale = 0;
  ASSERT_TRUE(decimal.bGetPrecisionScale(&nDigits, &nScale));
  EXPECT_EQ(nScale, 3);

  CFakeOwner server(1252, 2);
  CColumnValue column(&server);
  // Only the type is set and no column is described, so the digits come from the type: the 16-bit
  // maximum 32767 has five, and an integer has scale 0.
  column.InitValueMode(kHostInt2, 0);
  ASSERT_TRUE(column.bGetPrecisionScale(&nDigits, &nScale));
  EXPECT_EQ(nDigits, 5) << "a 16-bit integer holds 5 digits";
  EXPECT_EQ(nScale, 0);
}

}  // namespace
}  // namespace rurir
