// Record images: the NULL bitmap, every column type stored and loaded (cut
// texts, length prefixes, time digits, decimal byte forms, memo slots),
// refused conversions, unterminated slots, defaults, foreign images and
// column numbers outside the image, copies under allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "sqlaccess/RecordBuffer.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/ValueEngineTest.h"

namespace rurir {
namespace {

using testing::BytesOfValue;
using testing::ColumnSpec;
using testing::MakeLaidOutTable;
using testing::TextOfValue;

// Adds two byte helpers, so that the tests can compare what lies in the image itself and not just
// what a load makes of it.
class RecordBufferTest : public testing::CValueEngineTest {
 protected:
  // Copies the column's whole element, padding included. The vector is sized from the column
  // before the call, because GetColumnBytes gets a bare pointer and no length.
  static std::vector<uint8_t> Element(CRecordBuffer &image, abi::IHostColumnDesc *pColumn) {
    std::vector<uint8_t> bytes(static_cast<size_t>(pColumn->nGetSize()));
    image.GetColumnBytes(bytes.data(), pColumn, 0);
    return bytes;
  }
  // Takes ints so that characters and numbers can stand in one list; each is cut to its low byte.
  static std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int n : list) v.push_back(static_cast<uint8_t>(n));
    return v;
  }
};

TEST_F(RecordBufferTest, BitmapTakesOneBitPerColumnMostSignificantFirst) {
  // The counts lie around the byte edges: 0, 1, 8, 9 and 17 columns need 0, 1, 1, 2 and 3 bitmap
  // bytes.
  for (int nColumns : {0, 1, 8, 9, 17}) {
    SCOPED_TRACE(nColumns);
    RefPtr<CTableDesc> table = MakeLaidOutTable({});
    for (int i = 0; i < nColumns; ++i) {
      std::u16string name = u"c" + std::u16string(1, char16_t(u'a' + i));
      RefPtr<CColumnDesc> column(new testing::CDeclaredColumn({name.c_str(), kColInt32, 4}));
      ASSERT_TRUE(table->AddItem(column.get()));
    }
    table->ComputeLayout();
    CRecordBuffer image;
    ASSERT_TRUE(image.bInitLayout(table.get(), nullptr));
    // Zero columns are a case apart, because (0 - 1) / 8 is 0 in integer division and the formula
    // would give 1 byte.
    EXPECT_EQ(image.nGetBitmapSize(), nColumns == 0 ? 0 : (nColumns - 1) / 8 + 1);
    // The total counts the bitmap along with the data: nine integers make 2 + 36 = 38 bytes.
    EXPECT_EQ(image.nGetTotalSize(), uint32_t(image.nGetBitmapSize() + 4 * nColumns));
    // The rest of the loop needs a column at index 8, which the smaller tables do not have.
    if (nColumns < 9) continue;
    CColumnDesc *pNinth = table->pItemAt(8);
    CTypedValue value;
    value.SetInt4(7);
    ASSERT_TRUE(image.bStoreValue(pNinth, value, 0, nullptr));
    EXPECT_EQ(image.pGetBitmap()[1], 0x80) << "column 8 is bit 7 of the second byte";
    EXPECT_EQ(image.pGetBitmap()[0], 0);
    EXPECT_TRUE(image.bIsNotNull(pNinth));
    EXPECT_FALSE(image.bIsNotNull(table->pItemAt(0)));
  }
}

// One table of cases over the stored forms: each value goes in, the element
// holds the expected bytes, and it loads back as the expected text.
TEST_F(RecordBufferTest, EveryColumnTypeStoresItsFormAndLoadsBack) {
  // A case holds a column, a function that makes the value, the column's full element after the
  // store and the text expected from a load. The two differ where a value is cut or scaled:
  // "ABCDEF" in a 4-byte text column leaves three characters and a zero, and loads as "ABC".
  struct Case {
    const char *pszName;
    ColumnSpec column;
    void (*pfnValue)(CTypedValue &);
    std::vector<uint8_t> element;
    std::u16string loaded;
  } aCases[] = {
      {"8-bit text cut to size - 1 and terminated", {u"c", kColText, 4},
       [](CTypedValue &v) { v.SetTextZNarrow("ABCDEF"); }, Bytes({'A', 'B', 'C', 0}), u"ABC"},
      {"8-bit text from UTF-16", {u"c", kColText, 6}, [](CTypedValue &v) { v.SetText(u"xy"); },
       Bytes({'x', 'y', 0, 0, 0, 0}), u"xy"},
      {"UTF-16 text at most size - 2 bytes", {u"c", kColWideText, 8}, [](CTypedValue &v) { v.SetText(u"abcdef"); },
       Bytes({'a', 0, 'b', 0, 'c', 0, 0, 0}), u"abc"},
      {"32-bit integer", {u"c", kColInt32, 4}, [](CTypedValue &v) { v.SetInt4(0x01020304); },
       Bytes({4, 3, 2, 1}), u"16909060"},
      {"integer from a text that holds one", {u"c", kColInt32, 4}, [](CTypedValue &v) { v.SetText(u"42"); },
       Bytes({42, 0, 0, 0}), u"42"},
      {"16-bit integer", {u"c", kColInt16, 2}, [](CTypedValue &v) { v.SetInt4(-2); }, Bytes({0xFE, 0xFF}), u"-2"},
      {"time digits from a date-time", {u"c", kColTime, 10},
       [](CTypedValue &v) {
         // Nine time digits and a terminator fill the 10-byte column exactly.
         CPackedDateTime dt;
         dt.Clear();
         dt.SetTimeFromDigits("123456789");
         v.SetDateTime(dt);
       },
       Bytes({'1', '2', '3', '4', '5', '6', '7', '8', '9', 0}), u"123456789"},
      {"bounded binary with its length prefix", {u"c", kColBinary, 6},
       [](CTypedValue &v) { v.SetBinaryBytes("\x01\x02\x03", 3); }, Bytes({3, 0, 1, 2, 3, 0}), u"<bin>"},
      {"decimal(10,2) in its 5-byte form", {u"c", kColDecimal, 5, 0, 8, 2},
       [](CTypedValue &v) {
         // With two decimals -1234.5 becomes the whole number -123450. As a negative in five bytes
         // that is FF FF FE 1D C6, stored low byte first as C6 1D FE FF FF. It loads back with
         // both decimals, as -1234.50.
         v.SetText(u"-1234.5");
         v.nConvertTo(kHostNumeric);
       },
       Bytes({0xC6, 0x1D, 0xFE, 0xFF, 0xFF}), u"-1234.50"},
      {"memo slot when set", {u"c", kColBinaryMemo, 8}, [](CTypedValue &v) { v.SetBinaryBytes("zz", 2); },
       Bytes({0, 0, 0, 0, 0, 0, 0, 0}), u""},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    RefPtr<CTableDesc> table = MakeLaidOutTable({c.column});
    CColumnDesc *pColumn = table->pItemAt(0);
    CRecordBuffer image;
    // A new image for each case, so the bytes checked below cannot be left over from the case
    // before.
    ASSERT_TRUE(image.bInitLayout(table.get(), nullptr));
    CTypedValue value;
    c.pfnValue(value);
    CErrorStatus status;
    ASSERT_TRUE(image.bStoreValue(pColumn, value, 0, &status)) << testing::Narrow(testing::ReportOf(status));
    EXPECT_TRUE(image.bIsNotNull(pColumn));
    EXPECT_EQ(Element(image, pColumn), c.element);
    // A set memo leaves zeros in its slot, and the value itself is not in the element, so there is
    // nothing here to load back.
    if (pColumn->bIsMemo()) continue;
    CTypedValue loaded;
    ASSERT_TRUE(image.bLoadToValue(loaded, pColumn, 0));
    // The loaded type follows the column and not the value that was stored: the text "42" comes
    // back as an integer.
    EXPECT_EQ(loaded.nGetType(), pColumn->nGetHostType());
    EXPECT_FALSE(loaded.bIsNull());
    // "<bin>" is a mark in the case table for a value compared as bytes. The load must give the
    // three data bytes alone, without the length prefix or the padding after them.
    if (c.loaded == u"<bin>") {
      EXPECT_EQ(BytesOfValue(loaded), Bytes({1, 2, 3}));
    } else {
      EXPECT_EQ(TextOfValue(loaded), c.loaded);
    }
  }
}

TEST_F(RecordBufferTest, NullMarksZeroTheElementAndMemoSlotsTakeAllOnes) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"i", kColInt32, 4}, {u"m", kColTextMemo, 8}});
  CRecordBuffer image;
  ASSERT_TRUE(image.bInitLayout(table.get(), nullptr));
  CTypedValue value;
  // -1 sets each byte of the element to FF, so the zeros found further down can only come from
  // marking the column NULL.
  value.SetInt4(-1);
  ASSERT_TRUE(image.bStoreValue(table->pItemAt(0), value, 0, nullptr));
  // A memo slot is the other way round from a plain column: marked as set it holds zeros, and
  // marked NULL it holds FF in all 8 bytes.
  image.SetNotNull(table->pItemAt(1), true, 0);
  EXPECT_EQ(Element(image, table->pItemAt(1)), std::vector<uint8_t>(8, 0));
  image.SetNotNull(table->pItemAt(0), false, 0);
  image.SetNotNull(table->pItemAt(1), false, 0);
  EXPECT_EQ(Element(image, table->pItemAt(0)), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(Element(image, table->pItemAt(1)), std::vector<uint8_t>(8, 0xFF));
  EXPECT_FALSE(image.bIsNotNull(table->pItemAt(0)));
  CTypedValue null;
  // The value has held a 3 before it is made NULL. Storing it succeeds and leaves the column NULL:
  // a NULL is a value the column takes, not a refused conversion.
  null.SetInt4(3);
  null.SetNull();
  ASSERT_TRUE(image.bStoreValue(table->pItemAt(0), null, 0, nullptr));
  EXPECT_FALSE(image.bIsNotNull(table->pItemAt(0)));
}

TEST_F(RecordBufferTest, LongBinaryIsCutToTheElementLessItsPrefix) {
  // 258 bytes are 2 for the length and 256 for the data, so 44 of the 300 bytes given below are
  // dropped.
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"b", kColBinary, 258}});
  CRecordBuffer image;
  ASSERT_TRUE(image.bInitLayout(table.get(), nullptr));
  std::vector<uint8_t> data(300, 0xAB);
  ASSERT_TRUE(image.bStoreColumn(table->pItemAt(0), data.data(), 300, 0));
  std::vector<uint8_t> element = Element(image, table->pItemAt(0));
  // The length is low byte first: 0 | 1 << 8 is 256. It has to be the length after the cut; a
  // prefix of 300 would claim more data than the element holds.
  EXPECT_EQ(element[0] | element[1] << 8, 256);
  CTypedValue loaded;
  ASSERT_TRUE(image.bLoadToValue(loaded, table->pItemAt(0), 0));
  EXPECT_EQ(BytesOfValue(loaded).size(), 256u);
}

// A value the column cannot take is refused, with error 53, and the element
// keeps what it held (before, the text's bytes went into the integer).
TEST_F(RecordBufferTest, ValueThatWillNotConvertIsRefusedWithErrorAndChangesNothing) {
  struct {
    const char *pszName;
    ColumnSpec column;
    void (*pfnValue)(CTypedValue &);
  } aCases[] = {
      {"a word into an integer", {u"i", kColInt32, 4}, [](CTypedValue &v) { v.SetText(u"abc"); }},
      {"a word into a decimal", {u"n", kColDecimal, 5, 0, 8, 2}, [](CTypedValue &v) { v.SetText(u"abc"); }},
      {"a decimal too wide for its column", {u"n", kColDecimal, 5, 0, 8, 2},
       [](CTypedValue &v) {
         // Twelve digits before the point, where a decimal(10,2) has room for eight. The value is
         // a sound decimal, so the refusal has to come from the column's width and not from
         // reading the text.
         v.SetText(u"123456789012");
         v.nConvertTo(kHostNumeric);
       }},
      {"anything into a converter column", {u"k", 32, 4}, [](CTypedValue &v) { v.SetInt4(1); }},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    RefPtr<CTableDesc> table = MakeLaidOutTable({c.column});
    CColumnDesc *pColumn = table->pItemAt(0);
    CRecordBuffer image;
    ASSERT_TRUE(image.bInitLayout(table.get(), nullptr));
    // Taken before the store, so the comparison below shows whether a refused value left part of
    // itself in the element.
    std::vector<uint8_t> before = Element(image, pColumn);
    CTypedValue value;
    c.pfnValue(value);
    CErrorStatus status;
    EXPECT_FALSE(image.bStoreValue(pColumn, value, 0, &status));
    EXPECT_EQ(status.nGetCurrentErrorId(), kRecordErrorConversion);
    EXPECT_EQ(Element(image, pColumn), before);
    // The NULL bit must stay as it was too; set alone, it would present the untouched zeros as a
    // real value.
    EXPECT_FALSE(image.bIsNotNull(pColumn));
  }
}

// Full fixed slots carry no terminator: a load stops at the element's end.
TEST_F(RecordBufferTest, UnterminatedSlotsLoadNoFurtherThanTheirElement) {
  RefPtr<CTableDesc> table =
      MakeLaidOutTable({{u"a", kColText, 4}, {u"w", kColWideText, 4}, {u"b", kColBinary, 4}, {u"z", kColInt32, 4}});
  CRecordBuffer image;
  ASSERT_TRUE(image.bInitLayout(table.get(), nullptr));
  // The bytes fill the four 4-byte columns in order: WXYZ with no terminator, the UTF-16 units p
  // and q, a binary with the length prefix FF FF and the data 7, 8, then the last column. What
  // follows each of the first three is not zero, so a load that ran on would show it.
  const uint8_t abRaw[16] = {'W', 'X', 'Y', 'Z', 'p', 0, 'q', 0, 0xFF, 0xFF, 7, 8, 'n', 'o', 'p', 'e'};
  ASSERT_TRUE(image.SetRawData(abRaw, sizeof abRaw));
  CTypedValue loaded;
  ASSERT_TRUE(image.bLoadToValue(loaded, table->pItemAt(0), 0));
  EXPECT_EQ(TextOfValue(loaded), u"WXYZ");
  ASSERT_TRUE(image.bLoadToValue(loaded, table->pItemAt(1), 0));
  EXPECT_EQ(TextOfValue(loaded), u"pq");
  // The prefix claims 65535 bytes, but a 4-byte element has 4 - 2 = 2 after it, so 7 and 8 are all
  // that may be loaded.
  ASSERT_TRUE(image.bLoadToValue(loaded, table->pItemAt(2), 0));
  EXPECT_EQ(BytesOfValue(loaded), Bytes({7, 8})) << "a prefix is capped at the element size - 2";
}

TEST_F(RecordBufferTest, RawDataMarksEveryBitAndRefusesAnotherSize) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"b", kColInt32, 4}});
  CRecordBuffer image;
  ASSERT_TRUE(image.bInitLayout(table.get(), nullptr));
  const uint8_t ab[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The size must match the data alone, two integers or 8 bytes; the bitmap is not part of it. The
  // refused call leaves the bitmap at 0, so no column turns from NULL to set.
  EXPECT_FALSE(image.SetRawData(ab, 9));
  EXPECT_EQ(image.pGetBitmap()[0], 0);
  ASSERT_TRUE(image.SetRawData(ab, 8));
  EXPECT_EQ(image.pGetBitmap()[0], 0xFF) << "bits beyond the last column too";
}

TEST_F(RecordBufferTest, ImagesOfAnotherLayoutAreNotCopied) {
  RefPtr<CTableDesc> two = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"b", kColInt32, 4}});
  RefPtr<CTableDesc> wide = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"b", kColText, 40}});
  RefPtr<CTableDesc> nine = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"b", kColInt32, 4}});
  // Seven more columns declared with size 0 bring the count to nine, which takes a second bitmap
  // byte where two columns need one.
  for (int i = 0; i < 7; ++i) {
    std::u16string name = u"x" + std::u16string(1, char16_t(u'a' + i));
    RefPtr<CColumnDesc> column(new testing::CDeclaredColumn({name.c_str(), kColText, 0}));
    nine->AddItem(column.get());
  }
  nine->ComputeLayout();
  CRecordBuffer a;
  CRecordBuffer b;
  CRecordBuffer c;
  CRecordBuffer same;
  ASSERT_TRUE(a.bInitLayout(two.get(), nullptr));
  ASSERT_TRUE(b.bInitLayout(wide.get(), nullptr));
  ASSERT_TRUE(c.bInitLayout(nine.get(), nullptr));
  ASSERT_TRUE(same.bInitLayout(two.get(), nullptr));
  CTypedValue value;
  value.SetInt4(5);
  // Gives this image a value so that it differs from a in content but not in layout. The later
  // copy then has something to carry over, and equality has to turn from false to true.
  ASSERT_TRUE(same.bStoreValue(two->pItemAt(1), value, 0, nullptr));
  // A refused copy has to be told by its result. Both sources were laid out from other tables, so
  // their bytes would land in the wrong columns.
  EXPECT_FALSE(a.CopyDataFrom(b)) << "another total size";
  EXPECT_FALSE(a.CopyDataFrom(c)) << "another bitmap";
  EXPECT_FALSE(a.bEqualImage(&same));
  ASSERT_TRUE(a.CopyDataFrom(same));
  EXPECT_TRUE(a.bEqualImage(&same));
  EXPECT_FALSE(a.bEqualImage(nullptr));
}

TEST_F(RecordBufferTest, FreshLayoutHoldsDefaultsAndColumnsWithoutOneAreNull) {
  RefPtr<CTableDesc> table =
      MakeLaidOutTable({{u"d", kColInt32, 4}, {u"n", kColInt32, 4}, {u"bad", kColInt32, 4}, {u"m", kColTextMemo, 8}});
  CTypedValue seven;
  seven.SetInt4(7);
  // Defaults have to be in the table before bInitLayout, which writes them into the new image.
  table->pItemAt(0)->SetDefaultValue(seven);
  CTypedValue word;
  word.SetText(u"seven");
  // A default that does not convert: the host column keeps it as a text.
  *static_cast<CTypedValue *>(table->pItemAt(2)->pGetDefaultValue()) = word;
  CRecordBuffer image;
  // The layout succeeds although the third column's default is a word and the column an integer.
  // Such a default is dropped and the column starts as NULL with zeros, just like the one that has
  // no default.
  ASSERT_TRUE(image.bInitLayout(table.get(), nullptr));
  EXPECT_TRUE(image.bIsNotNull(table->pItemAt(0)));
  EXPECT_EQ(Element(image, table->pItemAt(0)), Bytes({7, 0, 0, 0}));
  EXPECT_FALSE(image.bIsNotNull(table->pItemAt(1)));
  EXPECT_FALSE(image.bIsNotNull(table->pItemAt(2)));
  EXPECT_EQ(Element(image, table->pItemAt(2)), Bytes({0, 0, 0, 0}));
  EXPECT_EQ(Element(image, table->pItemAt(3)), std::vector<uint8_t>(8, 0xFF));
}

// A host-built description keeps its own column numbers: one at or past the
// item count would index past the bitmap.
TEST_F(RecordBufferTest, ColumnOutsideTheImageIsRefusedAtLayout) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"b", kColInt32, 4}});
  // With two columns the numbers 0 and 1 are valid, so 2 is the first one outside.
  static_cast<testing::CDeclaredColumn *>(table->pItemAt(1))->SetColumnNumberAndType(2, kColInt32);
  CRecordBuffer image;
  CErrorStatus status;
  EXPECT_FALSE(image.bInitLayout(table.get(), &status));
  EXPECT_EQ(status.nGetCurrentErrorId(), kRecordErrorInternal);
  EXPECT_EQ(image.pGetImage(), nullptr);
  // The same image object is laid out again after the refusal: a failed layout leaves it empty but
  // usable.
  static_cast<testing::CDeclaredColumn *>(table->pItemAt(1))->SetColumnNumberAndType(-1, kColInt32);
  ASSERT_TRUE(image.bInitLayout(table.get(), nullptr)) << "-1 is taken as 0";
}

TEST_F(RecordBufferTest, ClonesAreWholeOrAbsentUnderAllocationFailures) {
  RefPtr<CTableDesc> table = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"t", kColText, 12}});
  CRecordBuffer image;
  // The first sweep covers the layout. Each run has its own image, and a failure must leave it
  // without any memory to show instead of half laid out.
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    CRecordBuffer fresh;
    const bool bLaidOut = run.Armed([&] { return fresh.bInitLayout(table.get(), nullptr); });
    if (!bLaidOut) {
      EXPECT_EQ(fresh.pGetImage(), nullptr);
    }
    return bLaidOut;
  });
  // Laid out and filled outside the armed part, so the second sweep meets failures in the copying
  // alone. The stored 9 gives the copy content to be compared by.
  ASSERT_TRUE(image.bInitLayout(table.get(), nullptr));
  CTypedValue value;
  value.SetInt4(9);
  ASSERT_TRUE(image.bStoreValue(table->pItemAt(0), value, 0, nullptr));
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    CHashMap map(17);
    CRecordBuffer *pCopy = run.Armed([&] { return image.pClone(&map); });
    if (!pCopy) {
      EXPECT_EQ(pFindClone(&map, &image), nullptr) << "a failed clone leaves no pair";
      return false;
    }
    EXPECT_TRUE(pCopy->bEqualImage(&image));
    // A finished copy is entered in the map under its source, which is how a later lookup finds it
    // instead of copying again.
    EXPECT_EQ(pFindClone(&map, &image), pCopy);
    // The copy belongs to the caller, not to the map, so it is freed here by hand.
    delete pCopy;
    return true;
  });
}

}  // namespace
}  // namespace rurir
