// Conversions between host types through the host's routine (the test host's
// engine), the text accessors built on them, comparisons through the host's
// functions, and what happens when those functions are not bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/HostBinding.h"
#include "support/FaultSweep.h"
#include "support/ValueEngineTest.h"
#include "values/TypedValue.h"

namespace rurir {
namespace {

using testing::CValueEngineTest;

// Gives the conversion tests a suite of their own; binding the test host's engine is left to the
// base fixture.
class ValueConversionTest : public CValueEngineTest {};

std::u16string TextOf(const CTypedValue &value) {
  // The value is const here: nGetAsText works into a separate string, so reading a value for a
  // check does not change its type. A failed read is recorded by EXPECT and still returns the
  // string as it stands.
  CSharedString text;
  EXPECT_LT(value.nGetAsText(text), 100);
  return text.pszGet();
}

std::string NarrowOf(const CTypedValue &value) {
  // The cast selects the constructor that takes a text. The default constructor would start with a
  // block of 32 zero bytes instead.
  CSharedBuffer text(static_cast<const char *>(nullptr));
  EXPECT_LT(value.nGetAsTextNarrow(text), 100);
  // Takes the length from the buffer and not from the first zero, so a wrong length shows in the
  // comparison.
  return std::string(text.pszGet(), size_t(text.nGetLength()));
}

struct ConversionCase {
  const char *pszName;
  void (*pfnSet)(CTypedValue &);
  int nTarget;
  std::u16string expectedText;  // the converted value's text (through the host again)
};

TEST_F(ValueConversionTest, ConversionsBetweenTheTypesLaterPartsUse) {
  // Several cases fix how surplus digits are handled: currency keeps six decimals, 99.9 becomes
  // the integer 99 by cutting and not rounding, and a time with seven decimals keeps three. The
  // date-time 49510123 is in milliseconds since midnight: 13 hours are 46800000, 45 minutes
  // 2700000 and 10.123 seconds 10123, which reads as 134510123.
  const ConversionCase cases[] = {
      {"int4 to text", [](CTypedValue &v) { v.SetInt4(-42); }, 16, u"-42"},
      {"int8 min to text", [](CTypedValue &v) { v.SetInt8(INT64_MIN); }, 110, u"-9223372036854775808"},
      {"uint8 max to text", [](CTypedValue &v) { v.SetUInt8(UINT64_MAX); }, 16, u"18446744073709551615"},
      {"double to text", [](CTypedValue &v) { v.SetReal8(-0.25); }, 16, u"-0.25"},
      {"double exponent", [](CTypedValue &v) { v.SetReal8(1e20); }, 16, u"1e+20"},
      {"float to text", [](CTypedValue &v) { v.SetReal4(0.1f); }, 16, u"0.1"},
      {"text to double", [](CTypedValue &v) { v.SetText(u"-1.5e3"); }, 12, u"-1500"},
      {"text to int4", [](CTypedValue &v) { v.SetText(u" 42 "); }, 8, u"42"},
      {"text to uint1", [](CTypedValue &v) { v.SetText(u"+255"); }, 2, u"255"},
      {"narrow text to int8", [](CTypedValue &v) { v.SetTextZNarrow("-9000000000"); }, 9, u"-9000000000"},
      {"text to currency", [](CTypedValue &v) { v.SetText(u"123.4567891"); }, 10, u"123.456789"},
      {"currency to text", [](CTypedValue &v) { CFixedDecimal80 m; m.pParse(u"-7.5"); v.SetCurrency(m); }, 16, u"-7.5"},
      {"text to decimal keeps its scale", [](CTypedValue &v) { v.SetText(u"12.50"); }, 13, u"12.50"},
      {"negative decimal", [](CTypedValue &v) { v.SetTextZNarrow("-0.001"); }, 13, u"-0.001"},
      {"double to decimal", [](CTypedValue &v) { v.SetReal8(2.75); }, 13, u"2.75"},
      {"decimal to int8", [](CTypedValue &v) { v.SetText(u"99.9"); v.nConvertTo(13); }, 9, u"99"},
      {"server date-time", [](CTypedValue &v) { v.SetText(u"2024-02-29 13:45:10.123"); }, 26, u"20240229134510123"},
      {"ISO date-time", [](CTypedValue &v) { v.SetText(u"2024-02-29T13:45:10"); }, 26, u"20240229134510000"},
      {"compact date-time", [](CTypedValue &v) { v.SetText(u"20240229134510123"); }, 26, u"20240229134510123"},
      {"server date", [](CTypedValue &v) { v.SetTextZNarrow("2024-02-29"); }, 24, u"20240229"},
      {"date narrow", [](CTypedValue &v) { v.SetText(u"20240229"); }, 128, u"20240229"},
      {"server time", [](CTypedValue &v) { v.SetText(u"13:45:10.1234567"); }, 25, u"134510123"},
      {"time narrow", [](CTypedValue &v) { v.SetText(u"134510123"); }, 129, u"134510123"},
      {"date-time to date", [](CTypedValue &v) { v.SetDateTime(CPackedDateTime{29, 2, 2024, 49510123}); }, 24, u"20240229"},
      {"date-time to time", [](CTypedValue &v) { v.SetDateTime(CPackedDateTime{29, 2, 2024, 49510123}); }, 129, u"134510123"},
      {"date digits to date-time", [](CTypedValue &v) { v.SetDate(u"19991231"); }, 26, u"19991231000000000"},
      {"guid from text", [](CTypedValue &v) { v.SetText(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"); }, 154,
       u"6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {"boolean to text", [](CTypedValue &v) { v.SetBoolean(1); }, 16, u"1"},
      {"text true to boolean", [](CTypedValue &v) { v.SetText(u"True"); }, 1, u"1"},
      {"number to boolean", [](CTypedValue &v) { v.SetInt4(-3); }, 1, u"1"},
      {"zero to boolean", [](CTypedValue &v) { v.SetReal8(0.0); }, 1, u"0"},
      {"boolean to int2", [](CTypedValue &v) { v.SetBoolean(1); }, 7, u"1"},
      {"duration to int8", [](CTypedValue &v) { v.SetType(27); int64_t n = -5; v->SetValue(&n); }, 9, u"-5"},
      {"int8 to duration", [](CTypedValue &v) { v.SetInt8(123456789012345); }, 27, u"123456789012345"},
      {"int4 to double", [](CTypedValue &v) { v.SetInt4(7); }, 12, u"7"},
      {"decimal to double", [](CTypedValue &v) { v.SetText(u"0.5"); v.nConvertTo(13); }, 12, u"0.5"},
      {"narrow to wide", [](CTypedValue &v) { v.SetTextZNarrow("caf\xE9"); }, 16, u"caf\u00E9"},
      {"wide to owned wide", [](CTypedValue &v) { v.SetText(u"\u4E2D\u6587"); }, 110, u"\u4E2D\u6587"},
      {"shared narrow to owned narrow", [](CTypedValue &v) { v.SetTextNarrowShared(CSharedBuffer("xyz")); }, 18, u"xyz"},
  };
  for (const ConversionCase &c : cases) {
    CTypedValue value;
    c.pfnSet(value);
    ASSERT_LT(value.nConvertTo(c.nTarget), 100) << c.pszName;
    // Comparing the whole type word also shows that the result carries no flag such as NULL.
    EXPECT_EQ(value.nGetTypeWord(), c.nTarget) << c.pszName;
    // The expected text is reached by a second conversion, so each case depends on the way into
    // the target type and on the way from there to text.
    EXPECT_EQ(TextOf(value), c.expectedText) << c.pszName;
  }
}

TEST_F(ValueConversionTest, EmptyTextBecomesTheZeroOrEmptyValueOfEveryType) {
  for (int nType : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 24, 25, 26, 27, 28, 81, 110, 128,
                    129, 150, 151, 154, 155}) {
    CTypedValue value;
    // An empty text is not a NULL, and it is not bad input either: even types with a strict text
    // form, such as the GUID or the dates, must accept it.
    value.SetText(u"");
    ASSERT_LT(value.nConvertTo(nType), 100) << nType;
    EXPECT_EQ(value.nGetType(), nType) << nType;
    CTypedValue empty;
    // A value that was only given its type serves as the reference for what empty means in that
    // type.
    empty.SetType(uint16_t(nType));
    int bEqual = 0;
    if (nType == 28 || nType == 150 || nType == 151) continue;  // bytes compare by length too
    ASSERT_LT(nEqualValues(value, empty, &bEqual), 100) << nType;
    EXPECT_EQ(bEqual, 1) << nType;
  }
}

TEST_F(ValueConversionTest, HostFailureCodesArePassedOnAndTheValueIsKept) {
  struct Case {
    const char *pszName;
    void (*pfnSet)(CTypedValue &);
    int nTarget;
    int nCode;
  } cases[] = {
      {"300 to uint1", [](CTypedValue &v) { v.SetInt4(300); }, 2, 100},
      {"-1 to uint4", [](CTypedValue &v) { v.SetInt8(-1); }, 4, 100},
      {"1e39 to float", [](CTypedValue &v) { v.SetReal8(1e39); }, 11, 100},
      {"huge to currency", [](CTypedValue &v) { v.SetText(u"1e30"); }, 10, 100},
      {"letters to int", [](CTypedValue &v) { v.SetText(u"12ab"); }, 8, 101},
      {"bad date", [](CTypedValue &v) { v.SetText(u"2023-02-29"); }, 26, 101},
      {"bad time", [](CTypedValue &v) { v.SetText(u"25:00:00"); }, 25, 101},
      {"bad guid", [](CTypedValue &v) { v.SetText(u"6F9619FF-8B86"); }, 154, 101},
      {"date to int", [](CTypedValue &v) { v.SetDateTime(CPackedDateTime{1, 1, 2000, 0}); }, 8, 102},
  };
  for (const auto &c : cases) {
    CTypedValue value;
    c.pfnSet(value);
    // Text and type word are both saved beforehand, because a failed conversion must change
    // neither: the caller may go on using the old value.
    const std::u16string before = TextOf(value);
    const uint16_t nWord = value.nGetTypeWord();
    EXPECT_EQ(value.nConvertTo(c.nTarget), c.nCode) << c.pszName;
    EXPECT_EQ(value.nGetTypeWord(), nWord) << c.pszName;
    EXPECT_EQ(TextOf(value), before) << c.pszName;
  }
}

TEST_F(ValueConversionTest, NullStaysNullAndTheOwnTypeIsNotConverted) {
  CTypedValue value;
  value.SetInt4(5);
  value.SetNull();
  value.SetFlags(0x400);
  EXPECT_EQ(value.nConvertTo(8), 0);
  // The type word joins the code with the flags: 8, 0x100 for NULL and the 0x400 set above make
  // 0x508. Converting to the type the value already has leaves all of it alone.
  EXPECT_EQ(value.nGetTypeWord(), 8 | 0x100 | 0x400);
  // With nothing to convert, a NULL changes only its type code; the result is 0x510 with both
  // flags kept.
  EXPECT_EQ(value.nConvertTo(16), 0);
  EXPECT_EQ(value.nGetTypeWord(), 16 | 0x100 | 0x400);
}

TEST_F(ValueConversionTest, TextPointersConvertInPlaceWhenTheTypeHasNone) {
  CTypedValue value;
  value.SetInt8(-12);
  const char16_t *psz = nullptr;
  // Unlike the calls that fill a separate string, this one turns the value itself into type 16, so
  // that the pointer has something to point to. The number type is gone afterwards.
  ASSERT_EQ(value.nGetTextPtr(&psz), 0);
  EXPECT_EQ(value.nGetTypeWord(), 16);
  EXPECT_EQ(std::u16string(psz), u"-12");
  value.SetReal8(2.5);
  // A null output pointer is allowed and leaves just the conversion to type 19; the pointer itself
  // is fetched by the next call.
  ASSERT_EQ(value.nGetTextPtrNarrow(nullptr), 0);
  EXPECT_EQ(value.nGetTypeWord(), 19);
  const char *pszNarrow = nullptr;
  ASSERT_EQ(value.nGetTextPtrNarrow(&pszNarrow), 0);
  EXPECT_STREQ(pszNarrow, "2.5");
  value.SetType(155);
  // Type 155 has no text form, and the failed attempt must not leave the value half changed.
  EXPECT_GE(value.nGetTextPtr(&psz), 100);
  EXPECT_EQ(value.nGetTypeWord(), 155);
}

TEST_F(ValueConversionTest, TextCopiesLeaveTheValueAndShareWhereTheyCan) {
  CTypedValue value;
  value.SetInt4(77);
  EXPECT_EQ(NarrowOf(value), "77");
  EXPECT_EQ(TextOf(value), u"77");
  // Both texts were taken from the value without touching it: it is still type 8, whereas the
  // pointer calls would have converted it.
  EXPECT_EQ(value.nGetTypeWord(), 8);
  CSharedBuffer buffer("narrow");
  value.SetTextNarrowShared(buffer);
  CSharedBuffer out(static_cast<const char *>(nullptr));
  ASSERT_EQ(value.nGetAsTextNarrow(out), 0);
  // The same raw pointer means that both objects share one block and that no text was copied,
  // which works because the value already has the type asked for.
  EXPECT_EQ(out.pGetRaw(), buffer.pGetRaw());
  CSharedString text(u"wide");
  value.SetTextShared(text);
  CSharedString outText;
  ASSERT_EQ(value.nGetAsText(outText), 0);
  EXPECT_EQ(outText.pGetRaw(), text.pGetRaw());
  value.SetType(155);
  // Puts a known text in first, to show that a failed call leaves the caller's string alone and
  // does not clear it.
  outText.nSet(u"kept");
  EXPECT_GE(value.nGetAsText(outText), 100);
  EXPECT_EQ(std::u16string(outText.pszGet()), u"kept");
  value.SetHostValueText(u"");
  EXPECT_EQ(NarrowOf(value), "");
}

TEST_F(ValueConversionTest, SharedModeDropsTheBlockTheDestinationHeld) {
  CTypedValue value;
  value.SetInt4(-5);
  CSharedBuffer buffer;  // 32 zero bytes of the host's memory
  // Makes sure that the destination really owns a block before the call; without one the test
  // would prove nothing about giving it back.
  ASSERT_TRUE(buffer.bHasBlock());
  // Calls the host's routine directly with a destination that is already in use. In shared mode
  // the routine puts a new block in its place, so the old one has to be released there or it would
  // be lost.
  ASSERT_EQ(gpfnHostConversion(value.pGetStorage(), 8, &buffer, 19, abi::kConversionModeShared, 0), 0);
  EXPECT_EQ(std::string(buffer.pszGet()), "-5");
  CSharedString text(u"old");
  ASSERT_EQ(gpfnHostConversion(value.pGetStorage(), 8, &text, 16, abi::kConversionModeShared, 0), 0);
  EXPECT_EQ(std::u16string(text.pszGet()), u"-5");
}

TEST_F(ValueConversionTest, CodePageOfTextConversionsIsTheExtraArgument) {
  CTypedValue value;
  value.SetText(u"\u00E9\u20AC");
  // 65001 is UTF-8, where the two characters take 2 and 3 bytes. With 0 below, each takes a single
  // byte, as in code page 1252.
  ASSERT_EQ(value.nConvertTo(19, 65001), 0);
  EXPECT_EQ(NarrowOf(value), "\xC3\xA9\xE2\x82\xAC");
  value.SetText(u"\u00E9\u20AC");
  ASSERT_EQ(value.nConvertTo(19, 0), 0);
  EXPECT_EQ(NarrowOf(value), "\xE9\x80");
  value.SetTextZNarrow("\xC3\xA9");
  // In the other direction the extra argument says how to read the source: the two bytes make one
  // character in UTF-8 but would make two in a single-byte page.
  ASSERT_EQ(value.nConvertTo(16, 65001), 0);
  EXPECT_EQ(TextOf(value), u"\u00E9");
}

TEST_F(ValueConversionTest, TimeDigitsSurviveTheTemporaryWhole) {
  // The raw storage of type 25 is 20 bytes, of type 24 18 bytes.
  CTypedValue value;
  // Nine digits and the terminator fill all 20 bytes. A temporary sized for a date would have only
  // 18 and lose the end of the text.
  value.SetText(u"235959999");
  ASSERT_EQ(value.nConvertTo(25), 0);
  const char16_t *psz = nullptr;
  value->nGetTextPtr(&psz);
  EXPECT_EQ(std::u16string(psz), u"235959999");
  char16_t ach[10] = {};
  // This form writes straight into the caller's storage, without a value around it, so the caller
  // must provide what the type needs: 10 units for type 25, an int32_t for type 8.
  ASSERT_EQ(nConvertTextToType(ach, u"12:34:56.789", 25), 0);
  EXPECT_EQ(std::u16string(ach), u"123456789");
  int32_t n = 0;
  ASSERT_EQ(nConvertTextToType(&n, u"-2147483648", 8), 0);
  EXPECT_EQ(n, INT32_MIN);
  // One above the largest int32_t. The code is 100, for out of range, and not 101, as the text
  // itself is a readable number.
  EXPECT_EQ(nConvertTextToType(&n, u"2147483648", 8), 100);
}

TEST_F(ValueConversionTest, DecimalWithoutModuleProxyFailsAndReleasesTheHostsObject) {
  CTypedValue value;
  value.SetText(u"12.5");
  // Type 13 keeps its number in an object that is created through this proxy, so without it the
  // new content can't be stored.
  gpConversionProxy = nullptr;
  EXPECT_GE(value.nConvertTo(13), 100);
  // The failed conversion leaves the value as it was.
  EXPECT_EQ(value.nGetTypeWord(), 16);
  EXPECT_EQ(TextOf(value), u"12.5");
  // The count of live numeric objects must be back at the fixture's starting number, so whatever
  // the failed attempt created was given back.
  EXPECT_EQ(testing::nLiveHostNumerics(), m_nNumericsBefore);
}

TEST_F(ValueConversionTest, UnboundHostFunctionsAnswerFailureCodes) {
  // A conversion needs the routine that converts and the one that gives the
  // host's temporary back: without either nothing converts and nothing leaks
  // (the fixture counts the host's blocks and numeric objects).
  for (const bool bEndUnbound : {false, true}) {
    for (const int nTarget : {kHostText, kHostTextZ, kHostTextZNarrow, kHostNumeric, kHostReal8}) {
      SCOPED_TRACE(std::string(bEndUnbound ? "release" : "conversion") + " unbound, to " + std::to_string(nTarget));
      CTypedValue v;
      v.SetInt4(12345);
      // Only one of the two functions is missing in each run, which shows that either one alone is
      // enough to stop the conversion.
      if (bEndUnbound) gpfnHostConversionEnd = nullptr;
      else gpfnHostConversion = nullptr;
      EXPECT_GE(v.nConvertTo(nTarget), 100);
      // Binds both functions again before the checks, so that the value is read under normal
      // conditions and the next round starts from a complete engine.
      testing::BindTestHostValueEngine();
      EXPECT_EQ(v.nGetTypeWord(), 8);
      int32_t n = 0;
      EXPECT_EQ(v.nGetInt4(&n), 0);
      EXPECT_EQ(n, 12345);
    }
  }
  CTypedValue a, b;
  a.SetInt4(1);
  b.SetInt4(1);
  gpfnHostConversion = nullptr;
  EXPECT_GE(a.nConvertTo(16), 100);
  EXPECT_EQ(a.nGetTypeWord(), 8);
  CSharedString text;
  EXPECT_GE(a.nGetAsText(text), 100);
  int32_t n;
  EXPECT_GE(nConvertTextToType(&n, u"1", 8), 100);
  // Comparisons go through a table of operators and not through the conversion routine, so their
  // entries have to be cleared separately.
  gtabHostOperators[kOperatorComparison] = nullptr;
  gtabHostOperators[kOperatorEquality] = nullptr;
  int nOut = 5;
  EXPECT_GE(nCompareValues(a, b, &nOut), 100);
  EXPECT_GE(nEqualValues(a, b, &nOut), 100);
  EXPECT_GE(nValuesDiffer(a, b, &nOut), 100);
  // None of the three failed calls wrote to its output, which still holds the 5 from before. A
  // caller must look at the result code, as the output alone does not show the failure.
  EXPECT_EQ(nOut, 5);
}

TEST_F(ValueConversionTest, ComparisonsAreExactOnTextsAndConvertMixedTypes) {
  struct Case {
    const char *pszName;
    void (*pfnA)(CTypedValue &);
    void (*pfnB)(CTypedValue &);
    int nOrder;
  } cases[] = {
      {"case matters", [](CTypedValue &v) { v.SetText(u"a"); }, [](CTypedValue &v) { v.SetText(u"A"); }, 1},
      {"code units", [](CTypedValue &v) { v.SetText(u"\u0101"); }, [](CTypedValue &v) { v.SetText(u"\u00FF"); }, 1},
      {"prefix first", [](CTypedValue &v) { v.SetText(u"ab"); }, [](CTypedValue &v) { v.SetHostValueText(u"abc"); }, -1},
      {"narrow and wide", [](CTypedValue &v) { v.SetTextZNarrow("abc"); }, [](CTypedValue &v) { v.SetText(u"abc"); }, 0},
      {"int and double", [](CTypedValue &v) { v.SetInt4(2); }, [](CTypedValue &v) { v.SetReal8(2.5); }, -1},
      {"uint8 and int8", [](CTypedValue &v) { v.SetUInt8(UINT64_MAX); }, [](CTypedValue &v) { v.SetInt8(-1); }, 1},
      {"int against text", [](CTypedValue &v) { v.SetInt4(10); }, [](CTypedValue &v) { v.SetText(u"9"); }, 1},
      {"dates", [](CTypedValue &v) { v.SetDate(u"20240229"); }, [](CTypedValue &v) { v.SetDateTime(CPackedDateTime{1, 3, 2024, 0}); }, -1},
      {"decimal scales", [](CTypedValue &v) { v.SetText(u"1.50"); v.nConvertTo(13); },
       [](CTypedValue &v) { v.SetText(u"1.5"); v.nConvertTo(13); }, 0},
  };
  for (const auto &c : cases) {
    CTypedValue a, b;
    c.pfnA(a);
    c.pfnB(b);
    // 9 is not a possible answer of any of the three calls, so an output left unwritten is
    // noticed.
    int nOrder = 9, bEqual = 9, bDiffer = 9;
    ASSERT_EQ(nCompareValues(a, b, &nOrder), 0) << c.pszName;
    EXPECT_EQ(nOrder, c.nOrder) << c.pszName;
    ASSERT_EQ(nEqualValues(a, b, &bEqual), 0) << c.pszName;
    // Equality and difference are derived from the expected order, which holds the three host
    // functions to one common answer for each pair.
    EXPECT_EQ(bEqual, c.nOrder == 0 ? 1 : 0) << c.pszName;
    ASSERT_EQ(nValuesDiffer(a, b, &bDiffer), 0) << c.pszName;
    EXPECT_EQ(bDiffer, c.nOrder == 0 ? 0 : 1) << c.pszName;
  }
}

TEST_F(ValueConversionTest, ComparisonsWithNullAnswer103) {
  CTypedValue a, b;
  a.SetInt4(1);
  b.SetInt4(1);
  b.SetNull();
  int nOut = 5;
  EXPECT_EQ(nCompareValues(a, b, &nOut), 103);
  // The NULL stands on the left here and on the right in the other two calls, so both sides are
  // covered.
  EXPECT_EQ(nEqualValues(b, a, &nOut), 103);
  EXPECT_EQ(nValuesDiffer(a, b, &nOut), 103);
  EXPECT_EQ(nOut, 5);
  b.SetHostValueText(u"x");
  // When a number meets a text, the text is converted. If that fails, the conversion's own code
  // comes back and not some arbitrary order.
  EXPECT_EQ(nCompareValues(a, b, &nOut), 101) << "the text cannot be read as a number";
}

TEST_F(ValueConversionTest, NumericObjectFormsForRecordsBindBuffersAndPrecision) {
  CTypedValue value;
  value.SetText(u"-1234.5");
  ASSERT_EQ(value.nConvertTo(13), 0);
  abi::INumericObject *p = nullptr;
  ASSERT_EQ(value.nGetNumeric(&p), 0);
  // Sets the form in which the number is handed over: ten digits, two of them decimals. -1234.5
  // becomes -1234.50 and is held as the whole number -123450.
  ASSERT_TRUE(p->bPrepare(10, 2));
  EXPECT_EQ(p->nGetPrecision(), 10);
  EXPECT_EQ(p->nGetScale(), 2);
  uint8_t ab[18] = {};
  EXPECT_EQ(p->nGetRecordBytes(ab), 5);  // 10 digits: 5 bytes
  const int32_t nExpected = -123450;
  // The record form is little-endian two's complement: the low four bytes equal an int32_t of
  // -123450, and the fifth only extends the sign, hence 0xFF.
  EXPECT_EQ(std::memcmp(ab, &nExpected, 4), 0);
  EXPECT_EQ(ab[4], 0xFF);
  abi::NumericBindBuffer bind{};
  p->GetBindBuffer(&bind);
  EXPECT_EQ(bind.nPrecision, 10);
  EXPECT_EQ(bind.nScale, 2);
  EXPECT_EQ(bind.nSign, 0);
  // The bind buffer keeps sign and magnitude apart: nSign is 0 for this negative number and the
  // bytes hold plain 123450. That is 0x01E23A, so the three lowest bytes are enough to check it.
  EXPECT_EQ(bind.abValue[0] | bind.abValue[1] << 8 | bind.abValue[2] << 16, 123450);
  // Four digits stand before the decimal point and only three are allowed. The refusal must not
  // cut the number: the next line still reads -1234.50.
  EXPECT_FALSE(p->bPrepare(3, 0)) << "1234 does not fit three digits";
  EXPECT_EQ(TextOf(value), u"-1234.50");
  CTypedValue other;
  // The value needs its type first, since that is what gives it a numeric object for nGetNumeric
  // to return.
  other.SetType(13);
  abi::INumericObject *q = nullptr;
  other.nGetNumeric(&q);
  ASSERT_TRUE(q->bSetFromRecordBytes(ab, 5, 10, 2));
  EXPECT_EQ(TextOf(other), u"-1234.50");
  ASSERT_TRUE(q->bSetFromBindBuffer(&bind));
  int bEqual = 0;
  ASSERT_EQ(nEqualValues(value, other, &bEqual), 0);
  EXPECT_EQ(bEqual, 1);
  uint8_t data[18];
  // Type 13 gives no pointer to its data, so the 18 bytes are copied out and put into the other
  // value with SetRaw, the third way of moving a number after the record and the bind buffer.
  value->nCopyData(data);
  other->SetRaw(data, 18);
  EXPECT_EQ(TextOf(other), u"-1234.50");
}

// A content that cannot be stored (out of memory for the copy, no numeric
// object) fails the conversion and leaves the value as it was, at every
// allocation of the conversion.
TEST_F(ValueConversionTest, ContentThatCannotBeStoredLeavesTheValueAsItWas) {
  // The first argument is passed only for its type, which names the kind of allocation that is
  // made to fail.
  auto sweep = [&](auto faults, int nTarget) {
    SCOPED_TRACE(nTarget);
    const long nRuns = testing::nSweepFaults<decltype(faults)>([&](auto &run) {
      CTypedValue value;
      value.SetInt8(-4200000000LL);
      const int r = run.Armed([&] { return value.nConvertTo(nTarget); });
      // Just two outcomes are allowed: a failure with the old type 9 or a success with the target
      // type. The text must be the same in both, so no digit may be lost either way.
      EXPECT_EQ(value.nGetTypeWord(), r >= 100 ? 9 : nTarget);
      EXPECT_EQ(TextOf(value), u"-4200000000");
      return r < 100;
    });
    // A single run would mean that the conversion succeeded at once and met no failing allocation,
    // so the sweep would have tested nothing.
    EXPECT_GT(nRuns, 1) << "no run met a fault";
  };
  // Owned texts: the module's copy; shared texts: the host's block.
  sweep(testing::ModuleAllocationFaults{}, 110);
  sweep(testing::ModuleAllocationFaults{}, 18);
  sweep(testing::HostBlockFaults{}, 16);
  sweep(testing::HostBlockFaults{}, 19);
  // No numeric object from the proxy for the new value.
  CTypedValue value;
  value.SetHostValueText(u"12.5");
  // Lets one creation of a numeric object fail. The second attempt further down then succeeds,
  // which shows that the value remained usable after the failure.
  testing::FailHostNumericCreations(1);
  EXPECT_GE(value.nConvertTo(13), 100);
  EXPECT_EQ(value.nGetTypeWord(), 110);
  EXPECT_EQ(TextOf(value), u"12.5");
  ASSERT_EQ(value.nConvertTo(13), 0);
  EXPECT_EQ(TextOf(value), u"12.5");
}

// A host that converts to a memory reference gives the block's address and
// length in the raw storage; the value keeps those, not the address of the
// conversion's temporary.
const char kMemBlock[] = "block of 13 b";
// Takes the place of the host's routine for one test. It ignores the source and writes the address
// followed directly by a 4-byte length, the layout that gives type 29 its size of a pointer plus
// 4.
int nConvertToMemRef(const void *, int, void *pDest, int nDestType, int, intptr_t) {
  if (nDestType != 29) return 102;
  const void *p = kMemBlock;
  // Counts the characters of the block without its terminator.
  const uint32_t n = 13;
  std::memcpy(pDest, &p, sizeof p);
  std::memcpy(static_cast<char *>(pDest) + sizeof p, &n, sizeof n);
  return 0;
}

TEST_F(ValueConversionTest, MemoryReferenceKeepsTheBlockTheHostGave) {
  CTypedValue value;
  value.SetInt4(7);
  // Swapped in only after the value has its number. The function that gives back the temporary
  // stays bound, because a conversion needs both.
  gpfnHostConversion = nConvertToMemRef;
  ASSERT_EQ(value.nConvertTo(29), 0);
  EXPECT_EQ(value.nGetTypeWord(), 29);
  const void *pData = nullptr;
  int nSize = -1;
  ASSERT_EQ(value->nGetData(&pData), 0);
  ASSERT_EQ(value->nGetDataSize(&nSize), 0);
  // The address must be that of the static block. Had the value kept the address of the temporary,
  // it would point to memory that is no longer valid once the conversion has returned.
  EXPECT_EQ(pData, static_cast<const void *>(kMemBlock));
  EXPECT_EQ(nSize, 13);
  // A copy keeps the same block.
  CTypedValue copy(value);
  copy->nGetData(&pData);
  EXPECT_EQ(pData, static_cast<const void *>(kMemBlock));
}

}  // namespace
}  // namespace rurir
