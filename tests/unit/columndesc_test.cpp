// Column descriptions: the numeric sizing rule and the decimal byte table,
// digit capacities, content lengths, initialisation, key flags, type copies
// and compatibility, composite keys, the two counts, clones; the SQL type-name
// map and the connection's column SQL types; the host table's slot order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/CloneMap.h"
#include "foundation/HashMap.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/SlotOf.h"
#include "support/TestCnx.h"
#include "support/TestDescriptions.h"
#include "support/TestHost.h"
#include "support/ValueEngineTest.h"

namespace rurir {
namespace {

using testing::CTestDescServices;
using testing::CWatchedColumn;
using testing::ColumnPtr;
using testing::MakeColumn;
using testing::MakeTable;
using testing::Str;

// gtest builds this fixture anew for each TEST_F, so a test that changes m_services, as
// CloneWithoutFactoryAnswersNull does, starts from its own instance. The services have to exist
// before a column is cloned, because pClone gets its new column through them.
class ColumnDescTest : public testing::CHostBlockTest {
 protected:
  CTestDescServices m_services;
};

// ---- Numeric rules ------------------------------------------------------------

TEST(NumericRule, EveryClassOfDigitsAndDecimals) {
  // i counts integer digits and s decimals, so a value has i + s digits in all. {11, 6} is one
  // integer digit past the currency limit of 10 and has 17 digits; 10^17 - 1 needs 8 signed bytes,
  // hence type 31 with size 8. {38, 1} makes 39 digits, past the limit of 38, and falls back to
  // the double.
  struct Case {
    int32_t i, s, nType, nSize;
  } aCases[] = {
      {-1, 0, 7, 8},   {0, -1, 7, 8},   {0, 0, 7, 8},                   // unusable: double
      {1, 0, 4, 1},    {2, 0, 4, 1},    {3, 0, 3, 2},    {4, 0, 3, 2},  // integers
      {5, 0, 5, 4},    {9, 0, 5, 4},    {10, 0, 19, 8},  {18, 0, 19, 8},
      {19, 0, 31, 9},  {20, 0, 31, 9},  {38, 0, 31, 16},                // past the 64-bit range
      {1, 1, 17, 10},  {10, 6, 17, 10}, {0, 6, 17, 10},                 // currency
      {11, 6, 31, 8},  {10, 7, 31, 8},  {0, 38, 31, 16}, {20, 18, 31, 16},
      {30, 10, 7, 8},  {39, 0, 7, 8},   {0, 39, 7, 8},   {38, 1, 7, 8}, // too many digits
  };
  for (const Case &c : aCases) {
    // -5 is not an expected type or size in the table, so an output that the rule leaves unwritten
    // fails the comparison. The rule also answers true for the unusable rows, which get the
    // double.
    int32_t nType = -5, nSize = -5;
    EXPECT_TRUE(bNumericToColumnType(c.i, c.s, nType, nSize));
    EXPECT_EQ(nType, c.nType) << c.i << "," << c.s;
    EXPECT_EQ(nSize, c.nSize) << c.i << "," << c.s;
  }
}

// 19 integer digits reach 9999999999999999999, past 2^63 - 1: the value must
// not be stored in a 64-bit integer.
TEST(NumericRule, NineteenDigitsDoNotGoToTheSixtyFourBitType) {
  int32_t nType = 0, nSize = 0;
  bNumericToColumnType(19, 0, nType, nSize);
  EXPECT_NE(nType, kColInt64);
  // The other side of the boundary: eighteen nines are 10^18 - 1, below 2^63 - 1 (about 9.22 *
  // 10^18), so the 64-bit type still holds them.
  bNumericToColumnType(18, 0, nType, nSize);
  EXPECT_EQ(nType, kColInt64);
}

TEST(NumericRule, DecimalByteTableIsTheSmallestSignedWidth) {
  // nMax grows to 10^38, which needs 127 bits; a 64-bit counter would wrap at p = 20.
  unsigned __int128 nMax = 1;
  for (int p = 1; p <= 38; ++p) {
    nMax *= 10;
    // Finds the smallest b for which the largest p-digit number is below 2^(8b - 1), one bit being
    // the sign. For p = 2, 99 < 128 gives 1 byte; for p = 3, 999 is not below 128 but is below
    // 32768, which gives 2. At p = 38 the loop ends with b = 16, so the shift is at most 127 and
    // stays inside the 128-bit type.
    int b = 1;
    while (!((nMax - 1) < (static_cast<unsigned __int128>(1) << (8 * b - 1)))) ++b;
    EXPECT_EQ(kaDecimalBytesByDigits[p], b) << p << " digits";
    EXPECT_EQ(nDecimalBytes(p), b);
  }
  // Zero digits lie outside the range the loop checks. The function answers 18 there, more than
  // the 16 bytes that 38 digits take.
  EXPECT_EQ(nDecimalBytes(0), 18);
}

TEST(NumericRule, TypeDigitsOfHostTypes) {
  // The digits follow the largest value of a type. Host type 8, the default's type for kColInt32
  // in AdaptationToHostItems, has 10 because of 2147483647; host type 9, used for kColInt64, has
  // 19 because of 9223372036854775807.
  struct Case {
    int nHostType;
    bool bKnown;
    int32_t nDigits, nDecimals;
  } aCases[] = {
      {1, true, 1, 0},   {2, true, 3, 0},   {6, true, 3, 0},   {3, true, 5, 0},  {7, true, 5, 0},
      {4, true, 10, 0},  {8, true, 10, 0},  {14, true, 10, 0}, {9, true, 19, 0}, {27, true, 19, 0},
      {5, true, 20, 0},   // 18446744073709551615
      {10, true, 24, 6},  // 18 integer digits and 6 decimals
      {11, false, 0, 0}, {12, false, 0, 0}, {16, false, 0, 0}, {0, false, 0, 0},
  };
  for (const Case &c : aCases) {
    int32_t nDigits = -1, nDecimals = -1;
    ASSERT_EQ(bGetTypeDigits(c.nHostType, nDigits, nDecimals), c.bKnown) << c.nHostType;
    // For a type without known digits only the false answer is part of the rule; the zeros in
    // those rows are not compared.
    if (!c.bKnown) continue;
    EXPECT_EQ(nDigits, c.nDigits) << c.nHostType;
    EXPECT_EQ(nDecimals, c.nDecimals) << c.nHostType;
  }
}

// ---- Readings and initialisation ----------------------------------------------

TEST_F(ColumnDescTest, ContentLengths) {
  // nElement -1 asks for the whole column, 0 or more for one element. Text loses 1 byte for its
  // end, so 51 gives 50; wide text is counted in characters, 102 / 2 - 1 = 50, and three elements
  // give 150. Binary loses 2 bytes, 12 to 10, except in a composite key, where all 12 count.
  struct Case {
    int32_t nType, nSize, nDimension;
    uint16_t nKeyFlags;
    int32_t nElement, nLength;
  } aCases[] = {
      {kColText, 51, 1, 0, 0, 50},         {kColText, 51, 2, 0, -1, 100},
      {kColWideText, 102, 1, 0, 0, 50},    {kColWideText, 102, 1, 0, -1, 50},
      {kColWideText, 102, 3, 0, -1, 150},  {kColWideText, 102, 3, 0, 1, 50},
      {kColBinary, 12, 1, 0, 0, 10},       {kColBinary, 12, 1, kKeyComposite, 0, 12},
      {kColInt32, 4, 2, 0, -1, 8},         {kColInt32, 4, 2, 0, 0, 4},
  };
  for (const Case &c : aCases) {
    ColumnPtr p(new CColumnDesc);
    // The size comes before the type here, while MakeColumn takes the type first. Both are plain
    // integers, so a swap would compile without complaint.
    p->bInitFromDefinition(u"c", u"T", u"c", c.nDimension, c.nSize, c.nType, 0, -1, c.nKeyFlags, 0, 0, nullptr,
                           nullptr);
    EXPECT_EQ(p->nGetContentLength(c.nElement), c.nLength) << c.nType << "/" << c.nSize << "/" << c.nDimension;
  }
}

TEST_F(ColumnDescTest, InitialisationOfDecimalsKeepsTheirDigits) {
  // A decimal is re-typed by the numeric rule, but precision and scale go on reporting what was
  // asked for. {20, 5} has 25 digits, and 10^25 - 1 needs 11 signed bytes, so the size is 11. The
  // precision is the integer digits alone, 20 and not 25.
  struct Case {
    int32_t i, s, nType, nSize;
  } aCases[] = {
      {0, 0, kColDouble, 8},   {3, 0, kColInt16, 2},   {5, 0, kColInt32, 4},    {10, 0, kColInt64, 8},
      {19, 0, kColDecimal, 9}, {8, 2, kColCurrency, 10}, {20, 5, kColDecimal, 11}, {30, 10, kColDouble, 8},
  };
  for (const Case &c : aCases) {
    // The size goes in as 0, so the sizes expected below can come only from the digits.
    ColumnPtr p = MakeColumn(u"n", kColDecimal, 0, 0, -1, 0, c.i, c.s);
    EXPECT_EQ(p->nGetType(), c.nType) << c.i << "," << c.s;
    EXPECT_EQ(p->nGetSize(), c.nSize) << c.i << "," << c.s;
    EXPECT_EQ(p->nGetPrecision(), c.i);
    EXPECT_EQ(p->nGetScale(), c.s);
  }
}

TEST_F(ColumnDescTest, InitialisationRules) {
  // Type 0 becomes text of size 1; the 40 passed as the size is dropped.
  ColumnPtr pUntyped = MakeColumn(u"a", 0, 40);
  EXPECT_EQ(pUntyped->nGetType(), kColText);
  EXPECT_EQ(pUntyped->nGetSize(), 1);
  // A memo column keeps size 8 whatever size its definition names.
  for (int32_t nMemo : {kColTextMemo, kColWideMemo, kColBinaryMemo}) {
    EXPECT_EQ(MakeColumn(u"m", nMemo, 1000)->nGetSize(), 8) << nMemo;
  }
  // An auto-id type brings its own options and is not nullable, although the definition asks for
  // neither.
  for (int32_t nAuto : {kColAutoId, kColAutoId32}) {
    ColumnPtr p = MakeColumn(u"id", nAuto, 8);
    EXPECT_EQ(p->nGetOptions(), kOptionsAutoId);
    EXPECT_FALSE(p->bIsNullable());
  }
  ColumnPtr pTime(new CColumnDesc);
  // The definition passes 9 and 3 as digits. A time keeps only the decimals, so the scale is 3 and
  // the precision is reset to 0.
  pTime->bInitFromDefinition(u"t", u"T", u"t", 1, 10, kColTime, 0, -1, 0, 9, 3, nullptr, nullptr);
  EXPECT_EQ(pTime->nGetScale(), 3);
  EXPECT_EQ(pTime->nGetPrecision(), 0);
  ColumnPtr pText = MakeColumn(u"x", kColText, 11);
  // A new column's default is null but already carries the host type of the column, so its type
  // can be read before a value is set.
  const CTypedValue &def = pText->GetDefault();
  EXPECT_TRUE(def.bIsNull());
  EXPECT_EQ(def.nGetType(), nHostTypeFromColumnType(kColText));
}

TEST_F(ColumnDescTest, KeyFlagSlots) {
  // The columns after nFlags are the expected answers of the accessors. A primary key also answers
  // as unique though kKeyUnique is not set. A column without flags is no key, yet it answers as
  // ascending, since ascending is simply the opposite of descending.
  struct Case {
    uint16_t nFlags;
    int key, primary, unique, duplicates, composite, descending;
  } aCases[] = {
      {0, 0, 0, 0, 0, 0, 0},
      {kKeyPrimary | kKeyAscending, 1, 1, 1, 0, 0, 0},
      {kKeyUnique | kKeyDescending, 1, 0, 1, 0, 0, 1},
      {kKeyDuplicates, 1, 0, 0, 1, 0, 0},
      {kKeyComposite | kKeyDuplicates, 1, 0, 0, 1, 1, 0},
  };
  for (const Case &c : aCases) {
    ColumnPtr p = MakeColumn(u"k", kColInt32, 4, c.nFlags, 0);
    EXPECT_EQ(p->bIsKey(), c.key) << c.nFlags;
    EXPECT_EQ(p->bIsPrimaryKey(), c.primary) << c.nFlags;
    EXPECT_EQ(p->bIsUniqueKey(), c.unique) << c.nFlags;
    EXPECT_EQ(p->bIsDuplicateKey(), c.duplicates) << c.nFlags;
    EXPECT_EQ(p->bIsCompositeKey(), c.composite) << c.nFlags;
    EXPECT_EQ(p->bIsDescending(0), c.descending) << c.nFlags;
    EXPECT_EQ(p->bIsAscending(0), 1 - c.descending) << c.nFlags;
  }
  ColumnPtr p = MakeColumn(u"k", kColInt32, 4, kKeyDuplicates | kKeyAscending, 0);
  // The whole flag word is compared, so this shows that the old direction bit is removed and not
  // joined by the new one, and that kKeyDuplicates is left alone.
  p->SetDescending(true);
  EXPECT_EQ(p->nGetKeyFlags(), kKeyDuplicates | kKeyDescending);
  p->SetDescending(false);
  EXPECT_EQ(p->nGetKeyFlags(), kKeyDuplicates | kKeyAscending);
}

TEST_F(ColumnDescTest, DefaultsAndComputedExpressions) {
  ColumnPtr p = MakeColumn(u"c", kColInt32, 4);
  p->SetDefaultExpression(u"getdate()");
  CTString sOut;
  // Starts at 7 so that the 0 expected below must have been written by the call.
  int32_t nFlag = 7;
  EXPECT_TRUE(p->bGetDefaultExpression(&sOut, &nFlag));
  EXPECT_EQ(Str(sOut), u"getdate()");
  EXPECT_EQ(nFlag, 0);
  CTypedValue value;
  value.SetInt4(5);
  // A default is either an expression or a value. Setting the value makes bGetDefaultExpression
  // answer false, although an expression was set before.
  p->SetDefaultValue(value);
  EXPECT_FALSE(p->bGetDefaultExpression(&sOut, &nFlag));
  EXPECT_FALSE(p->GetDefault().bIsNull());

  EXPECT_TRUE(p->bIsWritable());
  // A computed expression takes away writability as a side effect; the second argument is what
  // bIsPersisted reports.
  p->bSetComputedExpression(u"a+b", false);
  EXPECT_FALSE(p->bIsWritable());
  EXPECT_FALSE(p->bIsPersisted());
  p->bSetComputedExpression(u"a+b", true);
  EXPECT_TRUE(p->bIsPersisted());
  // SetWritable overrides that effect while the expression is still in place, so the order of the
  // two calls matters: the later one decides.
  p->SetWritable(true);
  EXPECT_TRUE(p->bIsWritable());
}

TEST_F(ColumnDescTest, AdaptationToHostItems) {
  // The first six fields are the input, the last three the expected result. With sub-kind 95 a
  // wide text of 42 bytes becomes a text of 21: 20 characters and the end in both. The same
  // sub-kind leaves kColInt32 as it is. Where the column's type is kept, the host type of its
  // default can still follow the item, as with 19 and 28.
  struct Case {
    int32_t nType, nSize, nItemType, nItemHostType, nItemSize, nSubKind;
    int32_t nNewType, nNewSize, nDefaultHostType;
  } aCases[] = {
      {kColInt32, 4, 0, 16, 40, 0, kColInt32, 4, 8},             // no item type: kept
      {kColInt32, 4, 41, 16, 40, 0, kColInt32, 4, 8},
      {kColWideText, 42, 5, 16, 40, 95, kColText, 21, kHostTextZ},  // 8-bit host kinds
      {kColWideMemo, 8, 5, 16, 40, 96, kColTextMemo, 8, kHostTextZ},
      {kColInt32, 4, 5, 16, 40, 95, kColInt32, 4, 8},
      {kColText, 21, 29, 16, 40, 0, kColText, 21, 19},            // kept pairs
      {kColWideText, 42, 40, 16, 40, 0, kColWideText, 42, 16},
      {kColBinary, 12, 30, 28, 40, 0, kColBinary, 12, 28},
      {kColInt32, 4, 5, 16, 40, 0, kColWideMemo, 40, 16},         // the item's host type decides
      {kColText, 21, 40, 16, 40, 0, kColWideMemo, 8, 16},         // long item types: size 8
      {kColInt32, 4, 7, 9, 8, 0, kColInt64, 8, 9},
  };
  for (const Case &c : aCases) {
    ColumnPtr p = MakeColumn(u"c", c.nType, c.nSize);
    // 77 is an arbitrary marker that must come back from nGetHostItemKind unchanged.
    ASSERT_TRUE(p->bInitFromHostItem(c.nItemType, c.nItemHostType, c.nItemSize, 77, c.nSubKind));
    EXPECT_EQ(p->nGetType(), c.nNewType) << c.nType << " item " << c.nItemType;
    EXPECT_EQ(p->nGetSize(), c.nNewSize) << c.nType << " item " << c.nItemType;
    EXPECT_EQ(p->GetDefault().nGetType(), c.nDefaultHostType) << c.nType << " item " << c.nItemType;
    EXPECT_EQ(p->nGetHostItemKind(), 77);
    EXPECT_EQ(Str(p->pszGetSqlName()), u"c");
    // MakeColumn gives its columns the table name T, as CopyFromRebuildsKeyFlags shows, so the
    // empty name means that the adaptation cleared it. The SQL name stays.
    EXPECT_EQ(Str(p->pszGetTableName()), u"");
  }
  // A decimal that is adapted to host type 8 becomes a 32-bit integer, and its old digits, 20 and
  // 4, must not stay behind on the new type.
  ColumnPtr pDecimal = MakeColumn(u"d", kColDecimal, 0, 0, -1, 0, 20, 4);
  pDecimal->bInitFromHostItem(5, 8, 4, 0, 0);
  EXPECT_EQ(pDecimal->nGetType(), kColInt32);
  EXPECT_EQ(pDecimal->nGetPrecision(), 0);
  EXPECT_EQ(pDecimal->nGetScale(), 0);
}

// ---- Copies of the type and compatibility ---------------------------------------

TEST_F(ColumnDescTest, CopyTypeFrom) {
  // Without bKeep an auto-id type is copied as the plain integer of the same width, so the
  // receiving column does not number itself. With bKeep the type goes over as it is.
  struct Case {
    int32_t nType, nSize;
    bool bKeep;
    int32_t nCopiedType;
  } aCases[] = {
      {kColAutoId32, 4, false, kColInt32}, {kColAutoId32, 4, true, kColAutoId32},
      {kColAutoId, 8, false, kColInt64},   {kColAutoId, 8, true, kColAutoId},
      {kColText, 21, false, kColText},
  };
  for (const Case &c : aCases) {
    ColumnPtr pSource = MakeColumn(u"s", c.nType, c.nSize);
    // A value other than 0, so that the 0 expected in the copy shows that the ODBC type is not
    // taken over. The SQL type name is.
    pSource->SetOdbcType(4);
    pSource->SetSqlTypeName(u"int");
    ColumnPtr p(new CColumnDesc);
    p->bCopyTypeFrom(pSource.get(), c.bKeep);
    EXPECT_EQ(p->nGetType(), c.nCopiedType);
    EXPECT_EQ(p->nGetSize(), c.nSize);
    EXPECT_EQ(p->nGetOdbcType(), 0);
    EXPECT_EQ(Str(p->pszGetSqlTypeName()), u"int");
  }
  ColumnPtr pDecimal = MakeColumn(u"d", kColDecimal, 0, 0, -1, 0, 20, 4);
  ColumnPtr p(new CColumnDesc);
  p->bCopyTypeFrom(pDecimal.get(), false);
  EXPECT_EQ(p->nGetPrecision(), 20);
  EXPECT_EQ(p->nGetScale(), 4);
  ColumnPtr pText = MakeColumn(u"t", kColText, 21);
  // The same target is used again on purpose: it still holds 20 and 4 from the decimal, and a copy
  // from a text column must replace both. The precision then holds the type code itself and not a
  // count of digits.
  p->bCopyTypeFrom(pText.get(), false);
  EXPECT_EQ(p->nGetPrecision(), kColText);
  EXPECT_EQ(p->nGetScale(), 0);
}

TEST_F(ColumnDescTest, CopyFromRebuildsKeyFlags) {
  // The flags are built anew and not copied. The composite bit is dropped, the option bits stay,
  // and the direction is ascending unless the source is descending. bUnique false turns a unique
  // key into one with duplicates, but bUnique true does not make a duplicate key unique, as the
  // last row shows.
  struct Case {
    uint16_t nSourceFlags;
    bool bUnique;
    uint16_t nFlags;
  } aCases[] = {
      {kKeyPrimary | kKeyComposite, true, kKeyAscending | kKeyUnique | kKeyPrimary},
      {kKeyUnique | kKeyDescending | kKeyOption40, true, kKeyDescending | kKeyOption40 | kKeyUnique},
      {kKeyUnique, false, kKeyAscending | kKeyDuplicates},
      {kKeyDuplicates | kKeyOption80 | kKeyOption20, true, kKeyAscending | kKeyOption80 | kKeyOption20 | kKeyDuplicates},
  };
  for (const Case &c : aCases) {
    ColumnPtr pSource = MakeColumn(u"s", kColInt32, 4, c.nSourceFlags, 3);
    ColumnPtr p(new CColumnDesc);
    // The source has key number 3, so the 7 expected below comes from the argument. Both names
    // come from the source, as the target starts empty.
    p->bCopyFrom(pSource.get(), c.bUnique, 7);
    EXPECT_EQ(p->nGetKeyFlags(), c.nFlags) << c.nSourceFlags;
    EXPECT_EQ(p->nGetKeyNumber(), 7);
    EXPECT_EQ(Str(p->pszGetSqlName()), u"s");
    EXPECT_EQ(Str(p->pszGetTableName()), u"T");
  }
}

TEST_F(ColumnDescTest, Compatibility) {
  // The question has a direction: can the first column take the values of the second? A double
  // takes a float but not the reverse, and a 32-bit integer takes a 16-bit one but not the
  // reverse. Date and date-time take each other. With bNormalise, wide text is measured as narrow
  // text, 42 bytes as 21.
  struct Case {
    int32_t nThisType, nThisSize, nOtherType, nOtherSize;
    bool bNormalise, bCompatible;
  } aCases[] = {
      {kColText, 20, kColWideText, 42, true, false},  // 20 against 21
      {kColText, 21, kColWideText, 42, true, true},
      {kColText, 20, kColText, 21, false, false},
      {kColDouble, 8, kColFloat, 4, false, true},
      {kColFloat, 4, kColDouble, 8, false, false},
      {kColInt32, 4, kColInt16, 2, false, true},
      {kColInt16, 2, kColInt32, 4, false, false},
      {kColInt64, 8, kColBoolean, 1, false, true},
      {kColInt32, 4, kColDouble, 8, false, false},  // no known capacity
      {kColDateTime, 8, kColDate, 9, false, true},
      {kColDate, 9, kColDateTime, 8, false, true},
      {kColTime, 8, kColDate, 9, false, false},
      {kColTextMemo, 8, kColText, 100, false, true},
      {kColBinaryMemo, 8, kColBinary, 100, false, true},
      {kColWideText, 22, kColText, 44, false, true},
      {kColWideText, 22, kColText, 45, false, false},
      {kColWideMemo, 8, kColWideText, 44, false, true},
      {kColText, 100, kColInt32, 4, false, false},
      {kColWideMemo, 8, kColTextMemo, 8, true, true},  // both the same after normalising
  };
  for (const Case &c : aCases) {
    ColumnPtr pThis = MakeColumn(u"a", c.nThisType, c.nThisSize);
    ColumnPtr pOther = MakeColumn(u"b", c.nOtherType, c.nOtherSize);
    EXPECT_EQ(pThis->bIsCompatibleWith(pOther.get(), c.bNormalise), c.bCompatible)
        << c.nThisType << "/" << c.nThisSize << " <- " << c.nOtherType << "/" << c.nOtherSize;
  }
  // Decimals: by integer digits and decimals, and from types of known capacity.
  ColumnPtr pDecimal = MakeColumn(u"d", kColDecimal, 0, 0, -1, 0, 12, 4);
  // 11 integer digits are the fewest that stay decimal with 4 decimals; 10 and 4 would become
  // currency by the numeric rule. The assertion below guards that premise.
  ColumnPtr pSmaller = MakeColumn(u"e", kColDecimal, 0, 0, -1, 0, 11, 4);
  ASSERT_EQ(pSmaller->nGetType(), kColDecimal);
  ColumnPtr pInt32 = MakeColumn(u"i", kColInt32, 4);
  ColumnPtr pInt64 = MakeColumn(u"j", kColInt64, 8);
  EXPECT_TRUE(pDecimal->bIsCompatibleWith(pSmaller.get(), false));
  EXPECT_FALSE(pSmaller->bIsCompatibleWith(pDecimal.get(), false));
  // The target has room for 12 integer digits. A 32-bit integer needs 10 and fits; a 64-bit one
  // needs 19 and does not.
  EXPECT_TRUE(pDecimal->bIsCompatibleWith(pInt32.get(), false));
  EXPECT_FALSE(pDecimal->bIsCompatibleWith(pInt64.get(), false));
}

// ---- Composite keys ---------------------------------------------------------------

// The key grows by exactly what the rule says each part takes, so a copy of
// the parts by the same rule cannot pass the key's end.
TEST_F(ColumnDescTest, CompositeKeyGrowsByTheOnePartRule) {
  ColumnPtr pKey = MakeColumn(u"k", kColBinary, 0, kKeyComposite | kKeyDuplicates, 0);
  // Read from the key and not assumed, so the test checks only the growth, whatever size an empty
  // composite key starts with.
  const int32_t nStart = pKey->nGetSize();
  // nBytes is the size without its overhead: 1 byte for text, 2 for wide text, 2 for binary and
  // none for the integer. Wide text counts in bytes here, 22 - 2 = 20, and not in characters as
  // nGetContentLength does. The four parts add 10 + 20 + 10 + 4 = 44 bytes.
  struct Part {
    int32_t nType, nSize, nBytes;
  } aParts[] = {{kColText, 11, 10}, {kColWideText, 22, 20}, {kColBinary, 12, 10}, {kColInt32, 4, 4}};
  int32_t nExpected = nStart;
  for (const Part &part : aParts) {
    ColumnPtr p = MakeColumn(u"p", part.nType, part.nSize);
    EXPECT_EQ(nCompositePartBytes(p.get()), part.nBytes) << part.nType;
    ASSERT_TRUE(pKey->bAddComponent(p.get()));
    nExpected += part.nBytes;
    EXPECT_EQ(pKey->nGetSize(), nExpected);
    // The key holds the part through the internal count. The parts are read again after the loop,
    // when p is gone, so this reference is what keeps them alive.
    EXPECT_EQ(p->nGetInternalRefs(), 1);
  }
  EXPECT_EQ(pKey->nGetComponentCount(), 4);
  // Components are numbered from 1 here: 2 is the wide text added second, and 0 and 5 are out of
  // range and give null. pComponentAt, used in the clone test below, counts from 0.
  abi::IHostColumnDesc *pSecond = pKey->pGetComponent(2);
  ASSERT_NE(pSecond, nullptr);
  EXPECT_EQ(pSecond->nGetType(), kColWideText);
  // pGetComponent hands out an interface reference that belongs to the caller, so it has to be
  // given back.
  pSecond->nRelease();
  EXPECT_EQ(pKey->pGetComponent(0), nullptr);
  EXPECT_EQ(pKey->pGetComponent(5), nullptr);
}

// ---- The two counts -----------------------------------------------------------------

class CWatchedTable : public CTableDesc {
 public:
  // The flag belongs to the caller and has to outlive the table, because the destructor writes to
  // it.
  explicit CWatchedTable(bool *pbDeleted) : CTableDesc(nullptr), m_pbDeleted(pbDeleted) {}

 protected:
  // Setting the flag lets the test learn of the deletion without touching the object, which may be
  // gone by then.
  ~CWatchedTable() override { *m_pbDeleted = true; }

 private:
  bool *m_pbDeleted;
};

// One step string drives both classes, since columns and tables have the same four counting
// methods. A string must not go on after the step that deletes the object, because the next step
// would use freed memory.
template <class T>
void RunCountSteps(T *pObject, const char *pszSteps) {
  for (const char *p = pszSteps; *p; ++p) {
    if (*p == '+') pObject->AddRef();
    if (*p == '-') pObject->nRelease();
    if (*p == 'i') pObject->AddRefInternal();
    if (*p == 'd') pObject->nReleaseInternal();
  }
}

TEST_F(ColumnDescTest, TwoCountsOfHostFacingDescriptions) {
  // Steps: + interface reference, - its release, i internal, d its release.
  // Each object lives exactly until both counts are 0.
  struct Case {
    const char *pszSteps;
    bool bDeleted;
  } aCases[] = {
      {"+-", true}, {"id", true},  {"+i-", false}, {"+i-d", true}, {"i+d", false},
      {"i+d-", true}, {"++-", false}, {"-", false}, {"d", false},  // a release at 0 does nothing
  };
  for (const Case &c : aCases) {
    bool bColumnDeleted = false, bTableDeleted = false;
    auto *pColumn = new CWatchedColumn(&bColumnDeleted);
    auto *pTable = new CWatchedTable(&bTableDeleted);
    RunCountSteps(pColumn, c.pszSteps);
    RunCountSteps(pTable, c.pszSteps);
    EXPECT_EQ(bColumnDeleted, c.bDeleted) << "column " << c.pszSteps;
    EXPECT_EQ(bTableDeleted, c.bDeleted) << "table " << c.pszSteps;
    // An object whose flag is set has already deleted itself, so destroying it again would free it
    // twice. The others still have a count open or never had one, and Destroy ends them
    // regardless.
    if (!bColumnDeleted) pColumn->Destroy();
    if (!bTableDeleted) pTable->Destroy();
  }
}

TEST_F(ColumnDescTest, AcceptsNullAndServerValued) {
  // Descriptions of interface version 9 and later answer themselves; older
  // ones (the host's) by their key and type.
  class COldItem : public CColumnDesc {
   public:
    // Answering 8 puts the object just below version 9, so it is judged like a host's description
    // although the rest of it is CColumnDesc.
    int32_t nGetInterfaceVersion() override { return 8; }
  };
  // Rows with equal input show the difference. A unique key with kOptionNotNull refuses null and
  // is server-valued when it answers for itself, but both answers turn round for an old one. A
  // primary key without options accepts null when new and refuses it when old. An old auto-id
  // column is server-valued only with a key flag.
  struct Case {
    bool bOld;
    int32_t nType;
    uint16_t nFlags;
    int32_t nOptions;
    bool bAcceptsNull, bServerValued;
  } aCases[] = {
      {false, kColInt32, 0, 0, true, false},
      {false, kColInt32, kKeyUnique, kOptionNotNull, false, true},
      {false, kColInt32, kKeyUnique, 0, true, false},
      {false, kColInt32, kKeyPrimary, 0, true, true},
      {true, kColInt32, kKeyUnique, kOptionNotNull, true, false},  // the host's: options not read
      {true, kColInt32, kKeyPrimary, 0, false, true},
      {true, kColAutoId32, kKeyUnique, 0, false, true},
      {true, kColAutoId, 0, 0, false, false},
  };
  for (const Case &c : aCases) {
    ColumnPtr p(c.bOld ? new COldItem : new CColumnDesc);
    p->bInitFromDefinition(u"c", u"T", u"c", 1, 4, c.nType, 0, 0, c.nFlags, 0, 0, nullptr, nullptr);
    // This comes after the initialisation because auto-id types set their own options there. With
    // the options back at 0, the answers for the old auto-id rows must come from key and type.
    p->SetOptions(c.nOptions);
    EXPECT_EQ(p->bAcceptsNull(), c.bAcceptsNull) << c.bOld << "/" << c.nType << "/" << c.nFlags;
    EXPECT_EQ(p->bIsServerValued(), c.bServerValued) << c.bOld << "/" << c.nType << "/" << c.nFlags;
  }
}

// ---- Clones -------------------------------------------------------------------------

TEST_F(ColumnDescTest, CloneCopiesTheDescriptionIntoTheTarget) {
  testing::TablePtr pTarget = MakeTable();
  // The item is passed from a temporary pointer that ends with this statement, so the table has to
  // hold it itself. It is the one key that the clone's key number counts below.
  pTarget->AddItem(MakeColumn(u"k0", kColInt32, 4, kKeyUnique, 0).get());
  ColumnPtr p = MakeColumn(u"c", kColText, 21, 0, -1, 4);
  p->SetExtraTexts(u"x1", u"x2");
  p->SetSqlTypeName(u"varchar");
  p->SetFurtherText(u"f");
  p->SetOdbcType(12);
  p->SetDefaultExpression(u"'a'");
  p->bSetComputedExpression(u"b+c", true);
  // Offset 16 and index 3. nGetItemIndex adds its argument to the stored index, so asking with 1
  // below gives 4.
  p->SetLayout(16, 3);
  ColumnPtr pCopy(p->pClone(pTarget.get(), 0, nullptr));
  ASSERT_TRUE(pCopy);
  EXPECT_EQ(Str(pCopy->pszGetName()), u"c");
  EXPECT_EQ(Str(pCopy->pszGetExtraText1()), u"x1");
  EXPECT_EQ(Str(pCopy->pszGetExtraText2()), u"x2");
  EXPECT_EQ(Str(pCopy->pszGetSqlTypeName()), u"varchar");
  EXPECT_EQ(Str(pCopy->pszGetFurtherText()), u"f");
  EXPECT_EQ(Str(pCopy->pszGetDefaultExpression()), u"'a'");
  EXPECT_EQ(Str(pCopy->pszGetComputedExpression()), u"b+c");
  EXPECT_TRUE(pCopy->bIsPersisted());
  EXPECT_EQ(pCopy->nGetOdbcType(), 12);
  EXPECT_EQ(pCopy->nGetColumnNumber(), 4);
  EXPECT_EQ(pCopy->nGetBufferOffset(0), 16);
  EXPECT_EQ(pCopy->nGetItemIndex(1), 4);
  EXPECT_EQ(pCopy->nGetKeyNumber(), 1);  // the target's key count
  EXPECT_EQ(pCopy->nGetKeyFlags(), 0);

  // The option gives the clone a key of its own: ascending, duplicates allowed, although the
  // source has no key flags.
  ColumnPtr pAsKey(p->pClone(pTarget.get(), kCloneAsDuplicateKey, nullptr));
  EXPECT_EQ(pAsKey->nGetKeyFlags(), kKeyAscending | kKeyDuplicates);
  ColumnPtr pMemo = MakeColumn(u"m", kColTextMemo, 8);
  // A memo cannot be a key, so the same option has no effect on it and the flags stay 0.
  ColumnPtr pMemoCopy(pMemo->pClone(pTarget.get(), kCloneAsDuplicateKey, nullptr));
  EXPECT_EQ(pMemoCopy->nGetKeyFlags(), 0);
  ColumnPtr pDate = MakeColumn(u"d", kColDate, 9);
  // No default was set on the date column, yet the text clone has a default that is a narrow text
  // and not null.
  ColumnPtr pDateCopy(pDate->pClone(pTarget.get(), kCloneDatesAsText, nullptr));
  EXPECT_EQ(pDateCopy->nGetType(), kColText);
  EXPECT_EQ(pDateCopy->GetDefault().nGetType(), kHostTextZNarrow);
  EXPECT_FALSE(pDateCopy->GetDefault().bIsNull());
}

// These tests convert default values between host types, so they build on the value engine fixture
// and not on ColumnDescTest.
class ColumnDefaults : public testing::CValueEngineTest {
 protected:
  CTestDescServices m_services;
};

// Defaults follow the column's host type through the host's conversions.
TEST_F(ColumnDefaults, DefaultsFollowTheType) {
  ColumnPtr pDate = MakeColumn(u"d", kColDate, 9);
  CTypedValue date;
  date.SetDate(u"20240229");
  pDate->SetDefaultValue(date);
  ASSERT_FALSE(pDate->GetDefault().bIsNull());
  // A clone with dates as text carries the date's text.
  ColumnPtr pText(pDate->pClone(nullptr, kCloneDatesAsText, nullptr));
  ASSERT_TRUE(pText);
  EXPECT_EQ(pText->nGetType(), kColText);
  CTypedValue value(pText->GetDefault());
  ASSERT_EQ(value.nGetType(), kHostTextZNarrow);
  const char *psz = nullptr;
  ASSERT_EQ(value.nGetTextPtrNarrow(&psz), 0);
  EXPECT_STREQ(psz, "20240229");

  // A copied type converts the default, or resets it when it cannot.
  ColumnPtr pNumber = MakeColumn(u"n", kColInt32, 4);
  CTypedValue five;
  five.SetInt4(5);
  pNumber->SetDefaultValue(five);
  ColumnPtr pInt64 = MakeColumn(u"s", kColInt64, 8);
  // The column changes from a 32-bit to a 64-bit integer while it holds the default 5, so the
  // value must be converted and not lost.
  pNumber->bCopyTypeFrom(pInt64.get(), false);
  int64_t n = 0;
  // The 8 in nGetInt8 counts bytes: it fills an int64_t, while SetInt4 above stored a 32-bit
  // value.
  ASSERT_EQ(pNumber->GetDefault().nGetInt8(&n), 0);
  EXPECT_EQ(n, 5);
}

TEST_F(ColumnDescTest, CloneWithoutFactoryAnswersNull) {
  ColumnPtr p = MakeColumn(u"c", kColInt32, 4);
  // Set after p exists, so that the column refused is the one pClone asks for. The caller gets
  // null and must check for it.
  m_services.FailColumnsAfter(0);
  EXPECT_EQ(p->pClone(nullptr, 0, nullptr), nullptr);
}

// A composite key's parts are cloned once through the map; a clone that fails
// part-way leaves no pair naming a copy that is gone, and leaks nothing.
TEST_F(ColumnDescTest, CloneOfCompositeKeyUnderAllocationFailures) {
  ColumnPtr pA = MakeColumn(u"a", kColText, 11);
  ColumnPtr pB = MakeColumn(u"b", kColInt32, 4);
  ColumnPtr pKey = MakeColumn(u"k", kColBinary, 0, kKeyComposite | kKeyDuplicates, 0);
  // Copying a name with its own block is one more allocation that the sweep can make fail in the
  // middle of a clone.
  pKey->SetName(u"a long enough name to need its own block");
  ASSERT_TRUE(pKey->bAddComponent(pA.get()));
  ASSERT_TRUE(pKey->bAddComponent(pB.get()));
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    // A new map for each run, so the counts below describe that run alone. It is built outside
    // Armed, which covers only the clone itself.
    CHashMap map(7);
    CColumnDesc *pCopy = run.Armed([&] { return pKey->pClone(nullptr, 0, &map); });
    if (pCopy == nullptr) {
      // The parts may have been cloned and entered before the failure. Their pairs have to be
      // taken out again, or a later lookup would return a pointer to a freed copy.
      EXPECT_EQ(map.nGetCount(), 0);
      return false;
    }
    // Three pairs: the key and its two parts. The copy's components must be the very objects the
    // map names for pA and pB, not second copies.
    EXPECT_EQ(map.nGetCount(), 3);
    EXPECT_EQ(pFindClone(&map, pKey.get()), pCopy);
    EXPECT_EQ(pCopy->nGetComponentCount(), 2);
    EXPECT_EQ(pFindClone(&map, pA.get()), pCopy->pComponentAt(0));
    EXPECT_EQ(Str(pCopy->pComponentAt(1)->pszGetName()), u"b");
    EXPECT_EQ(pCopy->nGetSize(), pKey->nGetSize());
    // Takes over the raw pointer, so the copy is given up at the end of the run. The checks above
    // must come first.
    ColumnPtr held(pCopy);
    return true;
  });
}

// A column of the type; a decimal one (the numeric rule would change its type
// for few digits) is made with enough digits, then set by the caller.
ColumnPtr MakeDecimalOr(int32_t nType, int32_t nSize) {
  // Other types keep the size they are given; the numeric rule concerns decimals only.
  if (nType != kColDecimal) return MakeColumn(u"c", nType, nSize);
  // 30 integer digits are past the currency limit of 10, and 32 in all are within 38, so the
  // column stays kColDecimal.
  return MakeColumn(u"c", kColDecimal, 0, 0, -1, 0, 30, 2);
}

// ---- SQL type names -------------------------------------------------------------------

class SqlTypeNames : public ColumnDescTest {};

TEST_F(SqlTypeNames, DefaultNamesPerType) {
  // The name's length is the content and not the size: 51 gives VARCHAR(50), 102 gives
  // NVARCHAR(50), and 12 gives VARBINARY(10), while types 21 and 33 use their size unchanged. A
  // decimal is written with all its digits, so 10 and 2 become NUMERIC(12,2). Type 17 gives
  // NUMERIC(24,6) whatever its digits are.
  struct Case {
    int32_t nType, nSize, nDigits, nDecimals;
    const char16_t *pszName;
  } aCases[] = {
      {1, 8, 0, 0, u"NUMERIC(19,0)"},   {19, 8, 0, 0, u"NUMERIC(19,0)"}, {25, 8, 0, 0, u"NUMERIC(19,0)"},
      {5, 4, 0, 0, u"INTEGER"},         {22, 4, 0, 0, u"INTEGER"},       {28, 4, 0, 0, u"INTEGER"},
      {32, 4, 0, 0, u"INTEGER"},        {3, 2, 0, 0, u"SMALLINT"},       {4, 1, 0, 0, u"SMALLINT"},
      {9, 2, 0, 0, u"SMALLINT"},        {12, 1, 0, 0, u"SMALLINT"},      {27, 1, 0, 0, u"SMALLINT"},
      {20, 8, 0, 0, u"NUMERIC(20,0)"},  {17, 10, 0, 0, u"NUMERIC(24,6)"}, {31, 11, 10, 2, u"NUMERIC(12,2)"},
      {6, 4, 0, 0, u"REAL"},            {7, 8, 0, 0, u"FLOAT"},          {13, 8, 0, 0, u"FLOAT"},
      {26, 1, 0, 0, u"CHARACTER"},      {21, 5, 0, 0, u"CHARACTER(5)"},  {2, 51, 0, 0, u"VARCHAR(50)"},
      {15, 8, 0, 0, u"TEXT"},           {29, 102, 0, 0, u"NVARCHAR(50)"}, {30, 8, 0, 0, u"NTEXT"},
      {23, 12, 0, 0, u"VARBINARY(10)"}, {33, 7, 0, 0, u"VARBINARY(7)"},  {10, 4, 0, 0, u"DATE"},
      {14, 9, 0, 0, u"DATE"},           {11, 10, 0, 0, u"TIME"},         {24, 8, 0, 0, u"TIMESTAMP"},
  };
  CSqlTypeNameMap map;
  for (const Case &c : aCases) {
    ColumnPtr p = MakeDecimalOr(c.nType, c.nSize);
    // Set after the column is made, because digits given at initialisation would go through the
    // numeric rule and could change the type.
    p->SetPrecision(c.nDigits);
    p->SetScale(c.nDecimals);
    CTString sOut;
    ASSERT_TRUE(map.bFormatTypeName(p.get(), sOut)) << c.nType;
    EXPECT_EQ(Str(sOut), c.pszName) << c.nType;
  }
  // The map has no default entry for this type. The formatting then answers false, and
  // AddTypeNameReplacesTheEntry shows how an entry makes it work.
  ColumnPtr pGuid = MakeColumn(u"g", kColGuid, 16);
  CTString sOut;
  EXPECT_FALSE(map.bFormatTypeName(pGuid.get(), sOut));
}

TEST_F(SqlTypeNames, AddTypeNameReplacesTheEntry) {
  CSqlTypeNameMap map;
  // Taken before the rows run, so the test does not depend on how many defaults there are.
  const int nCount = map.nGetCount();
  // With bFormat the %d is filled from the column, 50 for a text of size 51; without it the text
  // is used as it stands. The two kColTime rows show that the number follows the column's size,
  // not the entry.
  struct Case {
    int32_t nType, nSize;
    const char16_t *pszText;
    bool bFormat;
    const char16_t *pszName;
  } aCases[] = {
      {kColText, 51, u"CHAR VARYING(%d)", true, u"CHAR VARYING(50)"},
      {kColTime, 10, u"TIME(%d)", true, u"TIME(3)"},
      {kColTime, 5, u"TIME(%d)", true, u"TIME(0)"},
      {kColInt32, 4, u"INT", false, u"INT"},
      {kColGuid, 16, u"UNIQUEIDENTIFIER", false, u"UNIQUEIDENTIFIER"},
  };
  for (const Case &c : aCases) {
    ASSERT_TRUE(map.AddTypeName(c.nType, c.pszText, c.bFormat));
    ColumnPtr p = MakeColumn(u"c", c.nType, c.nSize);
    CTString sOut;
    ASSERT_TRUE(map.bFormatTypeName(p.get(), sOut));
    EXPECT_EQ(Str(sOut), c.pszName);
  }
  EXPECT_EQ(map.nGetCount(), nCount + 1);  // only the new type added an entry
}

TEST_F(SqlTypeNames, MapIsCountedAndFillsUnderAllocationFailures) {
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    // The return type is written out because the two returns, a map pointer and nullptr, have
    // different types and could not be deduced as one. The exception is caught inside, so a failed
    // construction ends as null and the sweep can go on.
    CSqlTypeNameMap *pMap = run.Armed([&]() -> CSqlTypeNameMap * {
      try {
        return new CSqlTypeNameMap;
      } catch (const std::bad_alloc &) {
        return nullptr;
      }
    });
    if (pMap == nullptr) return false;
    // A new map starts at 0, so two AddRef calls and one release leave 1.
    pMap->AddRef();
    pMap->AddRef();
    EXPECT_EQ(pMap->nRelease(), 1);
    // One entry for each of the 30 rows in DefaultNamesPerType. This has to be read before the
    // release below, which brings the count to 0 and ends the map.
    EXPECT_EQ(pMap->nGetCount(), 30);
    EXPECT_EQ(pMap->nRelease(), 0);
    return true;
  });
}

class ColumnSqlTypes : public testing::CTestCnxFixture {
 protected:
  CTestDescServices m_services;
};

TEST_F(ColumnSqlTypes, PerDialect) {
  // MySQL limits the digits: 60 and 40 would be 100 digits with 40 decimals and become
  // NUMERIC(64,30). DBMS_KIND3 changes from VARCHAR to TEXT past 255 characters: size 256 holds
  // 255, size 257 holds 256.
  struct Case {
    EDbmsKind eKind;
    int32_t nType, nSize, nDigits, nDecimals;
    const char16_t *pszName;
  } aCases[] = {
      {DBMS_MYSQL, kColDecimal, 11, 10, 2, u"NUMERIC(12,2)"},
      {DBMS_MYSQL, kColDecimal, 16, 60, 40, u"NUMERIC(64,30)"},
      {DBMS_MYSQL, kColText, 51, 0, 0, u"VARCHAR(50)"},
      {DBMS_KIND3, kColText, 257, 0, 0, u"TEXT"},
      {DBMS_KIND3, kColText, 256, 0, 0, u"VARCHAR(255)"},
      {DBMS_SQLSERVER, kColDecimal, 11, 10, 2, u"NUMERIC(12,2)"},
      {DBMS_SQLSERVER, kColWideText, 102, 0, 0, u"NVARCHAR(50)"},
  };
  for (const Case &c : aCases) {
    // The rows share one connection, so the dialect has to take effect at each call and must not
    // be fixed when the type-name map is first made.
    Cnx().SetDbmsKind(c.eKind);
    ColumnPtr p = MakeDecimalOr(c.nType, c.nSize);
    p->SetPrecision(c.nDigits);
    p->SetScale(c.nDecimals);
    CTString sOut;
    ASSERT_TRUE(Cnx().bGetColumnSqlType(nullptr, p.get(), sOut)) << c.eKind << "/" << c.nType;
    EXPECT_EQ(Str(sOut), c.pszName) << c.eKind << "/" << c.nType;
  }
  ASSERT_NE(Cnx().pGetTypeNameMap(), nullptr);
  // The connection holds the only reference; the calls above have not left any behind.
  EXPECT_EQ(Cnx().pGetTypeNameMap()->nGetRefCount(), 1);
}

TEST_F(ColumnSqlTypes, MapThatCannotBeMadeIsTheOutOfMemoryError) {
  ColumnPtr p = MakeColumn(u"c", kColText, 51);
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    // The status and the text are new in each run, but the connection is not: a map made in one
    // run is still there in the next, where only the formatting can fail.
    CErrorStatus status;
    CTString sOut;
    const bool bDone = run.Armed([&] { return Cnx().bGetColumnSqlType(&status, p.get(), sOut); });
    if (!bDone) {
      EXPECT_EQ(status.nGetErrorId(), 25193);
      // Either not made, or made whole (the formatting failed).
      CSqlTypeNameMap *pMap = Cnx().pGetTypeNameMap();
      // A map that the connection keeps must have all 30 entries. One that was left half filled
      // would make later calls fail for types that should be known.
      if (pMap) {
        EXPECT_EQ(pMap->nGetCount(), 30);
      }
      return false;
    }
    EXPECT_EQ(Str(sOut), u"VARCHAR(50)");
    return true;
  });
}

TEST_F(ColumnSqlTypes, NotNullAcceptance) {
  // Only an expression that is computed and not persisted refuses NOT NULL, and only on SQL
  // Server; MySQL accepts the same column. An empty expression counts as not computed.
  struct Case {
    EDbmsKind eKind;
    const char16_t *pszComputed;
    bool bPersisted, bAccepts;
  } aCases[] = {
      {DBMS_SQLSERVER, u"", false, true},
      {DBMS_SQLSERVER, u"a+b", false, false},
      {DBMS_SQLSERVER, u"a+b", true, true},
      {DBMS_MYSQL, u"a+b", false, true},
  };
  for (const Case &c : aCases) {
    Cnx().SetDbmsKind(c.eKind);
    ColumnPtr p = MakeColumn(u"c", kColInt32, 4);
    p->bSetComputedExpression(c.pszComputed, c.bPersisted);
    EXPECT_EQ(Cnx().bAcceptsNotNull(p.get()), c.bAccepts) << c.eKind << Str(c.pszComputed).size();
  }
}

// ---- The host tables' slot order ------------------------------------------------------

using testing::nSlotOf;

// The host reaches these methods by their position in the table, so a virtual method added,
// removed or moved shifts those after it and calls would land in the wrong one. The chosen methods
// are spread over both tables, so a shift shows near its cause.
TEST(DescriptionTables, SlotsAreInTheHostOrder) {
  using C = abi::IHostColumnDesc;
  using T = abi::IHostTableDesc;
  EXPECT_EQ(nSlotOf(&C::nGetInterfaceVersion), 1);
  EXPECT_EQ(nSlotOf(&C::nRelease), 7);
  EXPECT_EQ(nSlotOf(&C::pszGetName), 8);
  EXPECT_EQ(nSlotOf(&C::nGetContentLength), 11);
  EXPECT_EQ(nSlotOf(&C::pGetComponent), 32);
  EXPECT_EQ(nSlotOf(&C::nGetPrecision), 41);
  EXPECT_EQ(nSlotOf(&C::bIsNullable), 55);
  EXPECT_EQ(nSlotOf(&C::Destroy), 63);
  // Ties the constant to the table: a method put in before pClone fails here unless
  // kHostColumnDescSlots changes with it. The last check does the same for the table description.
  EXPECT_EQ(nSlotOf(&C::pClone), abi::kHostColumnDescSlots);
  EXPECT_EQ(nSlotOf(&T::pszGetName), 8);
  EXPECT_EQ(nSlotOf(&T::pGetItem), 17);
  EXPECT_EQ(nSlotOf(&T::pGetIdentifyingItem), 23);
  EXPECT_EQ(nSlotOf(&T::pszGetDatabase), 27);
  EXPECT_EQ(nSlotOf(&T::Destroy), 41);
  EXPECT_EQ(nSlotOf(&T::pFindItemByName), 43);
  EXPECT_EQ(nSlotOf(&T::bLoad), 49);
  EXPECT_EQ(nSlotOf(&T::bKeysFromResult), abi::kHostTableDescSlots);
}

}  // namespace
}  // namespace rurir
