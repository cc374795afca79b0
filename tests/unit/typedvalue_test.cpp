// The typed value holder: its host layout, typing and NULL, the typed getters'
// answers, copies and their flags, the extremes of each type and their state,
// and the references it holds on host objects.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/HostBinding.h"
#include "support/ValueEngineTest.h"
#include "values/TypedValue.h"
#include "values/ValueClasses.h"

namespace rurir {
namespace {

using testing::CValueEngineTest;

// The base supplies m_nNumericsBefore, the count of live host numerics that the tests at the end
// compare against.
class TypedValueTest : public CValueEngineTest {};

TEST_F(TypedValueTest, LayoutIsTheHostsWithAlignedStorage) {
  CTypedValue value;
  value.SetInt4(0x12345678);
  // The checks read raw bytes because the layout is shared with the host: moving a member would
  // compile here and still break the agreed offsets.
  const auto *pBase = reinterpret_cast<const unsigned char *>(&value);
  EXPECT_EQ(sizeof(CTypedValue), 48u);
  EXPECT_EQ(value.nReserved, 0u);
  EXPECT_EQ(static_cast<const unsigned char *>(value.pGetStorage()) - pBase, 24);
  // Offset 24 is a multiple of 8, so the storage is aligned as long as the object itself is.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(value.pGetStorage()) % 8, 0u);
  // The word is copied out with memcpy, since reading it through a cast pointer would break the
  // aliasing rules.
  uint16_t nWord;
  std::memcpy(&nWord, pBase + abi::kTypedValueObjectOffset + abi::kValueTypeWordOffset, 2);
  EXPECT_EQ(nWord, 8);
  int32_t n;
  std::memcpy(&n, pBase + abi::kTypedValueObjectOffset + abi::kValueStorageOffset, 4);
  EXPECT_EQ(n, 0x12345678);
}

TEST_F(TypedValueTest, UntypedValueAnswersNoValueOrWrongKind) {
  CTypedValue value;
  EXPECT_TRUE(value.bIsUntyped());
  // The outputs start with other contents, so the zero and the nulls seen later were written by
  // the failing calls.
  int n = 7;
  void *p = &n;
  const void *pc = &n;
  const char *psz = "x";
  const char16_t *pwsz = u"x";
  // An untyped value has two failure answers: 102 from the size, pointer and data calls, 105 from
  // the text calls and the increment.
  EXPECT_EQ(value->nGetSize(&n), 102);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(value->nGetPtr(&p), 102);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(value->nGetData(&pc), 102);
  EXPECT_EQ(value->nGetTextPtrNarrow(&psz), 105);
  EXPECT_EQ(psz, nullptr);
  EXPECT_EQ(value->nGetTextPtr(&pwsz), 105);
  EXPECT_EQ(value->bIncrement(), 105);
  // This answer is a yes, not a status: an untyped value counts as not negative.
  EXPECT_EQ(value->bIsNotNegative(), 1);
}

TEST_F(TypedValueTest, SetTypeMapsFifteenAndRefusesUnknownCodes) {
  CTypedValue value;
  value.SetType(15);
  // Code 15 is stored as 8, so comparing the type word with the code passed in does not work for
  // it.
  EXPECT_EQ(value.nGetTypeWord(), 8);
  for (uint16_t nCode : {20, 23, 31, 49, 82, 109, 152, 153, 156, 255}) {
    // A real value is stored before each refused code, so the word 0 shows that SetType dropped
    // the old type as well.
    value.SetInt4(5);
    value.SetType(nCode);
    EXPECT_EQ(value.nGetTypeWord(), 0) << nCode;
  }
}

TEST_F(TypedValueTest, SetTypeKeepsAPlainValueAndRebuildsANullOne) {
  CTypedValue value;
  value.SetInt8(42);
  value.SetType(9);
  int64_t n = 0;
  ASSERT_EQ(value.nGetInt8(&n), 0);
  EXPECT_EQ(n, 42);
  value.SetNull();
  EXPECT_EQ(value.nGetTypeWord(), 9 | 0x100);
  // With the NULL bit 0x100 set, the same call that kept 42 above builds the value anew: it comes
  // back not NULL and holds 0, so the old number is not recovered.
  value.SetType(9);
  EXPECT_EQ(value.nGetTypeWord(), 9);
  ASSERT_EQ(value.nGetInt8(&n), 0);
  EXPECT_EQ(n, 0);
}

TEST_F(TypedValueTest, NullKeepsItsTypeWithTheEmptyValue) {
  CTypedValue value;
  value.SetText(u"abc");
  value.SetNull();
  EXPECT_TRUE(value.bIsNull());
  EXPECT_EQ(value.nGetType(), 16);
  int nLength = -1;
  // The length call through the arrow answers 0 for a NULL text, unlike nGetText, which answers
  // 103.
  EXPECT_EQ(value->nGetTextLength(&nLength), 0);
  EXPECT_EQ(nLength, 0);
  value.SetText(u"x");
  EXPECT_FALSE(value.bIsNull());
}

// Each getter: its own type gives 0, NULL 103, another type or a host flag 105.
TEST_F(TypedValueTest, GettersAnswerZeroNullOrWrongType) {
  struct Case {
    const char *pszName;
    void (*pfnSet)(CTypedValue &);
    int (*pfnGet)(const CTypedValue &);
  };
  // These are static because the lambdas must convert to plain function pointers and so cannot
  // capture; they can still name a static.
  static CSharedString text;
  static CSharedBuffer buffer;
  const Case cases[] = {
      {"Int8", [](CTypedValue &v) { v.SetInt8(1); }, [](const CTypedValue &v) { int64_t n; return v.nGetInt8(&n); }},
      {"Numeric", [](CTypedValue &v) { v.SetType(13); },
       [](const CTypedValue &v) { abi::INumericObject *p; return v.nGetNumeric(&p); }},
      {"Text", [](CTypedValue &v) { v.SetText(u"a"); }, [](const CTypedValue &v) { return v.nGetText(text); }},
      {"DateTime", [](CTypedValue &v) { v.SetDateTime(CPackedDateTime{}); },
       [](const CTypedValue &v) { CPackedDateTime d; return v.nGetDateTime(&d); }},
      {"TextZ", [](CTypedValue &v) { v.SetHostValueText(u"a"); },
       [](const CTypedValue &v) { const char16_t *p; return v.nGetTextZ(&p); }},
      {"Guid", [](CTypedValue &v) { v.SetType(154); }, [](const CTypedValue &v) { uint8_t ab[16]; return v.nGetGuid(ab); }},
      {"Binary32", [](CTypedValue &v) { v.SetType(155); }, [](const CTypedValue &v) { return v.nGetBinary32(buffer); }},
  };
  for (const Case &c : cases) {
    CTypedValue value;
    c.pfnSet(value);
    EXPECT_EQ(c.pfnGet(value), 0) << c.pszName;
    value.SetFlags(0x400);
    EXPECT_EQ(c.pfnGet(value), 105) << c.pszName << " with the host flag";
    // The flag has to go before the NULL check, since its 105 could otherwise hide the 103.
    value.ClearFlags(0x400);
    value.SetNull();
    EXPECT_EQ(c.pfnGet(value), 103) << c.pszName << " NULL";
    // Storing a double also ends the NULL, so the 105 that follows comes from the type alone.
    value.SetReal8(1.0);
    EXPECT_EQ(c.pfnGet(value), 105) << c.pszName << " on a double";
  }
  // The statics outlive the test, so what they hold is given up here and not at program exit.
  text.Empty();
  buffer.Empty();
}

TEST_F(TypedValueTest, Int4GetterReadsBooleanAndBothIntsButNotNull) {
  int32_t n = 0;
  CTypedValue value;
  value.SetBoolean(5);
  EXPECT_EQ(value.nGetInt4(&n), 0);
  // The 5 stored as a boolean comes back as 1.
  EXPECT_EQ(n, 1);
  value.SetUInt4(0xFFFFFFFFu);
  EXPECT_EQ(value.nGetInt4(&n), 0);
  // The bits are handed over unchanged, so 4294967295 reads as -1 and the caller must know the
  // sign from the type.
  EXPECT_EQ(n, -1);
  value.SetInt4(-7);
  EXPECT_EQ(value.nGetInt4(&n), 0);
  EXPECT_EQ(n, -7);
  value.SetNull();
  // NULL answers 105 here, not the 103 of the getters in the table above, so this getter cannot
  // tell NULL from a wrong type.
  EXPECT_EQ(value.nGetInt4(&n), 105);
  value.SetInt2(3);
  EXPECT_EQ(value.nGetInt4(&n), 105);
}

TEST_F(TypedValueTest, AssignmentCopiesValueAndCarriesBothFlags) {
  CTypedValue source;
  source.SetText(u"shared");
  source.SetFlags(0x400);
  CTypedValue copy(source);
  EXPECT_EQ(copy.nGetTypeWord(), 16 | 0x400);
  const char16_t *psz = nullptr;
  // The text is read through the arrow because nGetText would answer 105 while flag 0x400 is set.
  ASSERT_EQ(copy->nGetTextPtr(&psz), 0);
  EXPECT_EQ(std::u16string(psz), u"shared");
  source.SetNull();
  copy = source;
  // Assignment replaces the flags and does not merge them: copy held 0x400 before and ends with
  // 0x100 alone.
  EXPECT_EQ(copy.nGetTypeWord(), 16 | 0x100);
  copy = copy;  // self-assignment changes nothing
  EXPECT_EQ(copy.nGetTypeWord(), 16 | 0x100);
  source.SetInt4(9);
  copy = source;
  copy = copy;
  int32_t n = 0;
  EXPECT_EQ(copy.nGetInt4(&n), 0);
  EXPECT_EQ(n, 9);
}

TEST_F(TypedValueTest, TextCodes148And149CopyAsSixteen) {
  for (uint16_t nCode : {148, 149}) {
    CTypedValue source;
    source.SetType(nCode);
    source->SetTextZ(u"abc");
    CTypedValue copy(source);
    // Copying turns both codes into 16, so a copy's type word can differ from its source's;
    // nGetText then accepts the copy.
    EXPECT_EQ(copy.nGetTypeWord(), 16) << nCode;
    CSharedString text;
    EXPECT_EQ(copy.nGetText(text), 0);
    EXPECT_EQ(std::u16string(text.pszGet()), u"abc");
  }
}

// ---- Extremes ------------------------------------------------------------------------

struct ExtremeCase {
  const char *pszName;
  void (*pfnSet)(CTypedValue &);
  int nMinState;
  int nMaxState;
};

TEST_F(TypedValueTest, ExtremesAreWrittenAndRecognisedAsOpen) {
  const ExtremeCase cases[] = {
      {"boolean", [](CTypedValue &v) { v.SetBoolean(0); }, 1, 2},
      {"uint1", [](CTypedValue &v) { v.SetUInt1(3); }, 1, 2},
      {"uint2", [](CTypedValue &v) { v.SetUInt2(3); }, 1, 2},
      {"uint4", [](CTypedValue &v) { v.SetUInt4(3); }, 1, 2},
      {"uint8", [](CTypedValue &v) { v.SetUInt8(3); }, 1, 2},
      {"int1", [](CTypedValue &v) { v.SetInt1(3); }, 1, 2},
      {"int2", [](CTypedValue &v) { v.SetInt2(3); }, 1, 2},
      {"int4", [](CTypedValue &v) { v.SetInt4(3); }, 1, 2},
      {"int8", [](CTypedValue &v) { v.SetInt8(3); }, 1, 2},
      {"currency", [](CTypedValue &v) { v.SetCurrency(CFixedDecimal80{}); }, 1, 2},
      {"real4", [](CTypedValue &v) { v.SetReal4(1); }, 1, 2},
      {"real8", [](CTypedValue &v) { v.SetReal8(1); }, 1, 2},
      {"numeric", [](CTypedValue &v) { v.SetType(13); }, 1, 2},
      {"date", [](CTypedValue &v) { v.SetDate(u"20240229"); }, 1, 2},
      {"time", [](CTypedValue &v) { v.SetTime(u"134510123"); }, 1, 2},
      {"date narrow", [](CTypedValue &v) { v.SetDateNarrow("20240229"); }, 1, 2},
      {"time narrow", [](CTypedValue &v) { v.SetTimeNarrow("134510123"); }, 1, 2},
      {"date-time", [](CTypedValue &v) { v.SetDateTime(CPackedDateTime{29, 2, 2024, 5}); }, 1, 2},
      {"duration", [](CTypedValue &v) { v.SetType(27); }, 1, 2},
      {"guid", [](CTypedValue &v) { v.SetType(154); }, 1, 2},
      {"binary32", [](CTypedValue &v) { v.SetType(155); }, 1, 2},
  };
  for (const ExtremeCase &c : cases) {
    CTypedValue value;
    c.pfnSet(value);
    // The type is noted first because writing an extreme must not change it for these rows; code
    // 14, which does change, has its own test.
    const int nType = value.nGetType();
    value.SetMinValue();
    EXPECT_EQ(value.nGetType(), nType) << c.pszName;
    EXPECT_FALSE(value.bIsNull()) << c.pszName;
    EXPECT_EQ(value.nGetMinMaxState(), c.nMinState) << c.pszName << " minimum";
    // The value still holds the minimum here, so the maximum must overwrite it completely.
    value.SetMaxValue();
    EXPECT_EQ(value.nGetMinMaxState(), c.nMaxState) << c.pszName << " maximum";
  }
}

TEST_F(TypedValueTest, ValuesBetweenTheExtremesAndNullAreNotOpen) {
  std::vector<CTypedValue> values(8);
  values[0].SetInt4(0);
  values[1].SetUInt8(1);
  values[2].SetCurrency(CFixedDecimal80{{1, 0, 0, 0, 0}});
  values[3].SetDate(u"20240229");
  // This is one millisecond below 86399999, the time that belongs to the maximum.
  values[4].SetDateTime(CPackedDateTime{31, 12, 9999, 86399998});
  // INT64_MAX is an extreme in itself, so the expected 0 shows that NULL outranks the stored
  // value.
  values[5].SetInt8(INT64_MAX);
  values[5].SetNull();
  values[6].SetHostValueText(u"");
  values[7].SetType(154);
  // The length is passed because the leading zero bytes would end a terminated text at once.
  values[7]->SetRaw("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].nGetMinMaxState(), 0) << i;
}

// A boolean key part is always at an extreme: false its minimum, and true
// (any non-zero storage) its maximum.
TEST_F(TypedValueTest, BooleanStateIsOneForFalseAndTwoForAnyTrue) {
  // 0x100 has a zero low byte, so a test of just that byte would take it for false.
  for (int32_t nRaw : {0, 1, 2, -1, 0x100}) {
    CTypedValue value;
    value.SetType(kHostBoolean);
    // SetRaw stores the four bytes as they are, so values such as -1 reach the storage without
    // going through SetBoolean.
    value->SetRaw(&nRaw, 4);
    EXPECT_EQ(value.nGetMinMaxState(), nRaw == 0 ? 1 : 2) << nRaw;
    value.SetNull();
    EXPECT_EQ(value.nGetMinMaxState(), 0) << nRaw;
  }
}

TEST_F(TypedValueTest, CurrencyExtremesAreTheEightyBitLimits) {
  CTypedValue value;
  value.SetCurrency(CFixedDecimal80{});
  value.SetMinValue();
  uint8_t ab[10];
  std::memcpy(ab, value.pGetStorage(), 10);
  // The lowest byte comes first. 0x80 in the last one is the sign bit alone, -2^79; the maximum
  // below, with 0x7F on top, is 2^79 - 1.
  const uint8_t kMin[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(std::memcmp(ab, kMin, 10), 0);
  value.SetMaxValue();
  std::memcpy(ab, value.pGetStorage(), 10);
  const uint8_t kMax[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(std::memcmp(ab, kMax, 10), 0);
}

TEST_F(TypedValueTest, SecondUnsignedCodeBecomesTypeFourAtItsExtremes) {
  CTypedValue value;
  value.SetType(14);
  value.SetMaxValue();
  int32_t n = 0;
  // Writing an extreme turns type 14 into 4, so a type read before the call is out of date after
  // it. The test therefore sets 14 again before the minimum.
  EXPECT_EQ(value.nGetTypeWord(), 4);
  EXPECT_EQ(value.nGetInt4(&n), 0);
  EXPECT_EQ(uint32_t(n), 4294967295u);
  value.SetType(14);
  value.SetMinValue();
  EXPECT_EQ(value.nGetTypeWord(), 4);
  EXPECT_EQ(value.nGetMinMaxState(), 1);
}

TEST_F(TypedValueTest, DateTimeStateFollowsTheMillisecondsBound) {
  // A time of 86400000 is a maximum even on 1 January 2000, while 86399999, the last millisecond
  // of a day, is one on 30 December 9999 but not on the 29th. The minimum needs zero in the date
  // and the time: {0, 0, 0, 1} is already past it.
  struct Case {
    CPackedDateTime dt;
    int nState;
  } cases[] = {
      {{0, 0, 0, 0}, 1},
      {{1, 1, 1, 0}, 0},
      {{30, 12, 9999, 86399999}, 2},
      {{29, 12, 9999, 86399999}, 0},
      {{1, 1, 2000, 86400000}, 2},
      {{0, 0, 0, 1}, 0},
  };
  for (const Case &c : cases) {
    CTypedValue value;
    value.SetDateTime(c.dt);
    EXPECT_EQ(value.nGetMinMaxState(), c.nState) << c.dt.m_nYear << "-" << int(c.dt.m_nDay) << " " << c.dt.m_nMilliseconds;
  }
}

TEST_F(TypedValueTest, TextStatesReadTheLastUnitOrTheHeaderFlag) {
  CTypedValue value;
  value.SetHostValueText(u"");
  EXPECT_EQ(value.nGetMinMaxState(), 0);
  // A last unit of 0xFFFF marks a text as the maximum, whatever stands before it; in narrow text
  // the byte 0xFF does so.
  value.SetHostValueText(u"ab\uFFFF");
  EXPECT_EQ(value.nGetMinMaxState(), 2);
  value.SetTextZNarrow("ab\xFF");
  EXPECT_EQ(value.nGetMinMaxState(), 2);
  CSharedString text(u"z");
  value.SetTextShared(text);
  EXPECT_EQ(value.nGetMinMaxState(), 0);
  // The flag is set on the caller's string after the value took it, and the value still sees it,
  // because both share one header.
  text.SetFlag(true);
  EXPECT_EQ(value.nGetMinMaxState(), 2);
  value.SetMinValue();  // texts keep their value
  EXPECT_EQ(value.nGetMinMaxState(), 2);
  value.SetType(81);
  // This type holds a single unit, so 0xFFFF is the whole value and not the end of a text.
  const char16_t ch = 0xFFFF;
  value->SetValue(&ch);
  EXPECT_EQ(value.nGetMinMaxState(), 2);
}

// ---- Host objects held by values ---------------------------------------------------

// A host object that counts its references and poisons itself when freed.
struct FakeObjects {
  static inline int nFreed = 0;
};
// The count starts at 1 for the test's own reference. Reaching zero just marks the object, which
// lives on the test's stack, so a later call on it is reported and does not touch dead memory.
template <class TBase>
struct FakeRefs final : TBase {
  int nCount = 1;
  bool bFreed = false;
  void AddRef() override {
    EXPECT_FALSE(bFreed) << "reference added to a freed object";
    ++nCount;
  }
  void Release() override {
    EXPECT_FALSE(bFreed) << "freed object released";
    if (--nCount == 0) bFreed = true, ++FakeObjects::nFreed;
  }
};
struct ComBase : abi::IHostComObject {
  void Operation1() override {}
};
using FakeCom = FakeRefs<ComBase>;
using FakeInterface = FakeRefs<abi::IHostInterfaceObject>;
// This kind has no AddRef, so a holder raises nCount in place, at a fixed offset. The field must
// therefore stay the first member; a static_assert below guards that.
struct FakeCounted final : abi::IHostCountedObject {
  uint32_t nCount = 1;  // right behind the table pointer
  bool bFreed = false;
  void Operation1() override {}
  void Release() override {
    EXPECT_FALSE(bFreed) << "freed object released";
    if (--nCount == 0) bFreed = true, ++FakeObjects::nFreed;
  }
};

template <class T>
void ExpectSettingTheSameObjectKeepsIt(uint16_t nType) {
  // Declared outside the inner block so that it outlives the values and can be examined after they
  // are gone.
  T object;
  {
    CTypedValue value;
    value.SetType(nType);
    // Storing the object adds a reference, taking the count from 1 to 2.
    value->SetValue(&object);
    object.Release();  // the value now holds the only reference
    ASSERT_FALSE(object.bFreed);
    // Dropping the held reference before adding the new one would take the count from 1 to 0 and
    // free the object being stored.
    value->SetValue(&object);
    EXPECT_FALSE(object.bFreed) << nType;
    EXPECT_EQ(object.nCount, 1u) << nType;
    void *p = nullptr;
    value->nGetPtr(&p);
    EXPECT_EQ(p, &object);
    CTypedValue copy(value);
    EXPECT_EQ(copy.nGetType(), nType);
    // The copy points to the same object and adds its own reference. At the closing brace both
    // holders go, which takes the count from 2 to 0.
    EXPECT_EQ(object.nCount, 2u);
  }
  EXPECT_TRUE(object.bFreed) << nType;
}

TEST_F(TypedValueTest, SettingTheHeldObjectAgainDoesNotFreeIt) {
  static_assert(offsetof(FakeCounted, nCount) == abi::kHostCountedObjectCountOffset);
  ExpectSettingTheSameObjectKeepsIt<FakeCom>(83);
  for (uint16_t nType : {108, 111, 135, 136, 141, 142, 143}) ExpectSettingTheSameObjectKeepsIt<FakeInterface>(nType);
  for (uint16_t nType : {30, 50, 65}) ExpectSettingTheSameObjectKeepsIt<FakeCounted>(nType);
}

TEST_F(TypedValueTest, StoringAnotherCountedObjectReleasesTheOld) {
  FakeCounted first, second;
  {
    CTypedValue value;
    value.SetType(30);
    value->SetValue(&first);
    value->SetValue(&second);
    // The first object is back to the test's own reference; the second has that one and the
    // value's.
    EXPECT_EQ(first.nCount, 1u);
    EXPECT_EQ(second.nCount, 2u);
  }
  EXPECT_EQ(second.nCount, 1u);
}

// ---- Decimal numbers and the conversion proxy --------------------------------------------

TEST_F(TypedValueTest, NumericWithoutProxyOrObjectStaysUntyped) {
  CTypedValue value;
  value.SetInt4(1);
  // Type 13 needs a numeric object from the proxy. Without one the value becomes untyped, so a
  // type word of 13 means that an object is there.
  gpConversionProxy = nullptr;
  value.SetType(13);
  EXPECT_EQ(value.nGetTypeWord(), 0);
  testing::BindTestHostValueEngine();
  // One creation fails, so the same SetType call leaves the value untyped once and works when
  // repeated.
  testing::FailHostNumericCreations(1);
  value.SetType(13);
  EXPECT_EQ(value.nGetTypeWord(), 0);
  value.SetType(13);
  EXPECT_EQ(value.nGetTypeWord(), 13);
  // Exactly one object more than at the start: the failed attempts left none behind.
  EXPECT_EQ(testing::nLiveHostNumerics(), m_nNumericsBefore + 1);
}

TEST_F(TypedValueTest, NumericCopyWithoutProxyOrObjectAnswersFailure) {
  for (const bool bProxyGone : {true, false}) {
    SCOPED_TRACE(bProxyGone ? "no proxy" : "no numeric object");
    CTypedValue value;
    value.SetType(13);
    CTypedValue target;
    // The proxy or the creation is taken away after the source has its object, so the failure
    // falls on the copy.
    if (bProxyGone) gpConversionProxy = nullptr;
    else testing::FailHostNumericCreations(1);
    // Answers from 100 up are failures, and the target must stay untyped rather than typed without
    // an object.
    EXPECT_GE(value->nCopyTo(&target), 100);
    EXPECT_EQ(target.nGetTypeWord(), 0);
    // The second round needs the proxy again for its own SetType(13).
    testing::BindTestHostValueEngine();
  }
}

// A rebinding that answers no proxy leaves the values made before it whole:
// their objects go back to the proxy that made them.
TEST_F(TypedValueTest, NumericGoesBackToTheProxyItWasMadeWith) {
  {
    CTypedValue value;
    value.SetType(13);
    ASSERT_EQ(value.nGetTypeWord(), 13);
    // The global is cleared while the value lives, so the destructor must use a proxy the value
    // remembers; going through the global would find null, and the object would stay live.
    gpConversionProxy = nullptr;
  }
  EXPECT_EQ(testing::nLiveHostNumerics(), m_nNumericsBefore);
}

TEST_F(TypedValueTest, NumericValuesCopyTheirObjectAndCompareAtTheExtremes) {
  CTypedValue value;
  value.SetType(13);
  abi::INumericObject *pNumeric = nullptr;
  ASSERT_EQ(value.nGetNumeric(&pNumeric), 0);
  // This works on the object inside the value, not on a copy of it; the copied value below must
  // report the same precision and scale.
  ASSERT_TRUE(pNumeric->bPrepare(5, 2));
  value.SetMaxValue();
  EXPECT_EQ(value.nGetMinMaxState(), 2);
  CTypedValue copy(value);
  abi::INumericObject *pCopy = nullptr;
  ASSERT_EQ(copy.nGetNumeric(&pCopy), 0);
  // The objects are separate, so setting the copy to its minimum leaves the source alone, which
  // the last line checks by its sign.
  EXPECT_NE(pCopy, pNumeric);
  EXPECT_EQ(pCopy->nGetPrecision(), 5);
  EXPECT_EQ(pCopy->nGetScale(), 2);
  EXPECT_EQ(copy.nGetMinMaxState(), 2);
  copy.SetMinValue();
  EXPECT_EQ(copy.nGetMinMaxState(), 1);
  EXPECT_EQ(copy->bIsNotNegative(), 0);
  EXPECT_EQ(value->bIsNotNegative(), 1);
}

}  // namespace
}  // namespace rurir
