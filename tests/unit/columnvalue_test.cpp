// Column value buffer: modes, layouts of stored values, NULLs, booleans, date
// and time texts, code pages, length prefixes, interface values, reading back,
// comparisons, copies and clones. Paths that need the host's conversions are
// checked for their failure reporting (no conversion routine is bound here).
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "support/ColumnValueFakes.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "sqlaccess/DriverServices.h"
#include "platform/Memory.h"
#include "values/ColumnValue.h"

namespace rurir {
namespace {

using testing::CHostColumn;
using testing::CFakeOwner;
using testing::CFakeRecord;
using testing::CFakeValueDriver;

using Bytes = std::vector<uint8_t>;

// Copies n bytes starting at p into a vector, so a check compares contents rather than addresses
// and a failure prints the bytes. The caller must guarantee that n bytes are readable at p.
Bytes BytesOf(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return Bytes(b, b + n);
}
// Builds the expected image of an nTotal-byte buffer: zeros first, then the text without its
// terminator, cut where the buffer ends. Text("134510005", 10) is nine digits and one zero byte,
// while Text("abcd", 4) is four letters and no terminator at all.
Bytes Text(const char *psz, size_t nTotal) {
  Bytes b(nTotal, 0);
  std::memcpy(b.data(), psz, std::min(std::strlen(psz), nTotal));
  return b;
}
// The UTF-16 counterpart of Text. nTotal counts bytes, not units, so Wide(u"ab", 6) is two units
// of text and one zero unit. The units are copied as they lie in memory, in the byte order of the
// machine running the test.
Bytes Wide(const char16_t *psz, size_t nTotal) {
  Bytes b(nTotal, 0);
  size_t n = std::char_traits<char16_t>::length(psz) * 2;
  std::memcpy(b.data(), psz, std::min(n, nTotal));
  return b;
}

// The casts narrow without a check, so the year has to fit 16 bits and month and day 8 bits. The
// milliseconds count from midnight, as Ms computes them. The tables below use year, month and day
// 0 for a time that came without a date.
CPackedDateTime Packed(int y, int m, int d, uint32_t ms) {
  CPackedDateTime v;
  v.m_nYear = static_cast<int16_t>(y);
  v.m_nMonth = static_cast<uint8_t>(m);
  v.m_nDay = static_cast<uint8_t>(d);
  v.m_nMilliseconds = ms;
  return v;
}
// Milliseconds since midnight. Ms(13, 45, 10, 5) is 825 minutes, then 49510 seconds, then
// 49510005. The last millisecond of a day is 86399999, so the int arithmetic cannot overflow for a
// valid time.
uint32_t Ms(int h, int mi, int s, int ms) { return uint32_t(((h * 60 + mi) * 60 + s) * 1000 + ms); }

// The tests take m_owner, m_buffer and UseBuffer from the base classes. There is one m_buffer per
// test, and a later UseBuffer changes its size and contents, so the checks on one value's buffer
// have to come before the next value is given it.
class ColumnValue : public testing::TColumnValueTest<testing::CHostBlockTest> {};

// ---------------------------------------------------------------------------
// Modes

TEST_F(ColumnValue, ModesSetPreparationSizesAndGiveBackTheirBuffers) {
  // Declared outside the block so that the description outlives the value that refers to it. The
  // block itself makes the value's destructor run before the owner's reference count is checked
  // for 0 at the end.
  CHostColumn column(5, 4);
  {
    CColumnValue value(&m_owner);
    EXPECT_EQ(m_owner.m_nRefs, 1);
    EXPECT_EQ(value.nGetTransferMode(), 0);
    EXPECT_TRUE(value.bIsVoid());
    EXPECT_EQ(value.pGetData(), nullptr);

    // The size is the caller's request and does not follow from the type: a 4-byte integer type
    // still gets all 16 bytes. An own buffer counts as prepared at once, so no bPrepare call comes
    // before the bytes are looked at.
    ASSERT_TRUE(value.bAllocBuffer(kHostInt4, 16));
    EXPECT_EQ(value.nGetTransferMode(), 5);
    EXPECT_EQ(value.nGetPrepState(), 1);
    EXPECT_EQ(value.nGetBufferSize(), 16u);
    ASSERT_NE(value.pGetData(), nullptr);
    EXPECT_EQ(BytesOf(value.pGetData(), 16), Bytes(16, 0)) << "an own buffer starts zeroed";

    // The same description goes into both places, hence two references. Dropping only one of them
    // on the mode change below would leave a count of 1.
    value.SetColumnDescs(column.get(), column.get());
    EXPECT_EQ(column.nOtherRefs(), 2);
    value.SetTransferMode(4);
    EXPECT_EQ(column.nOtherRefs(), 0) << "a mode change drops both descriptions";
    EXPECT_EQ(value.nGetPrepState(), 1);
    EXPECT_TRUE(value.bIsVoid());

    uint8_t abCaller[6] = {1, 2, 3, 4, 5, 6};
    // Unlike the two modes before it, a caller's buffer starts unprepared and needs bPrepare to
    // reach state 1. The value only borrows abCaller, which lies on the stack, so leaving this
    // mode must not free it.
    value.bUseExternalBuffer(abCaller, sizeof abCaller);
    EXPECT_EQ(value.nGetTransferMode(), 3);
    EXPECT_EQ(value.nGetPrepState(), 0);
    EXPECT_EQ(value.pGetData(), abCaller);
    EXPECT_EQ(value.nGetDataSize(), 6u);
    ASSERT_TRUE(value.bPrepare(nullptr));
    EXPECT_EQ(value.nGetPrepState(), 1);

    // In value mode there is no separate buffer: the bind address is the storage inside the held
    // value, and the bind size is that of the type, 8 bytes for this integer. The address is
    // therefore good only as long as the value lives and keeps its mode.
    value.InitValueMode(kHostInt8, 0);
    EXPECT_EQ(value.nGetTransferMode(), 1);
    EXPECT_EQ(value.GetHeldValue().nGetType(), kHostInt8);
    ASSERT_TRUE(value.bPrepare(nullptr));
    void *pBind = nullptr;
    uint32_t nBind = 0;
    ASSERT_TRUE(value.bGetBindBuffer(&pBind, &nBind, nullptr));
    EXPECT_EQ(pBind, value.GetHeldValue().pGetStorage()) << "the driver works on the value's own storage";
    EXPECT_EQ(nBind, 8u);

    // Straight from an own buffer to value mode: the buffer is given back
    // (the sanitizer tree sees a leak otherwise).
    ASSERT_TRUE(value.bAllocBuffer(kHostInt4, 32));
    value.InitValueMode(kHostInt4, 0);
    EXPECT_EQ(value.pGetData(), value.GetHeldValue().pGetStorage());

    // The setter gives no answer about an unknown mode, so the refusal has to show in bPrepare.
    // Code that takes a mode from outside learns of a bad one only there.
    value.SetTransferMode(99);
    EXPECT_FALSE(value.bPrepare(nullptr)) << "an unknown mode cannot be prepared";
  }
  EXPECT_EQ(m_owner.m_nRefs, 0);
}

TEST_F(ColumnValue, BuffersThatCannotBeAllocatedAreOutOfMemory) {
  CColumnValue value(&m_owner);
  CErrorStatus status;
  // With 0 the very first allocation fails. The failures are armed around the one call under test
  // and reset before any check, so that nothing else in the test runs with failing allocations.
  platform::testing::FailAllocationsAfter(0);
  bool bAllocated = value.bAllocBuffer(kHostInt4, 64, &status);
  platform::testing::ResetAllocationFailures();
  EXPECT_FALSE(bAllocated);
  EXPECT_EQ(status.nGetErrorId(), 25193);
  EXPECT_EQ(value.pGetData(), nullptr);

  // The long-data buffer of a query item value follows the same rule as an own buffer: on failure
  // the call answers false, fills the status, and leaves the pointer null instead of pointing at
  // something half set up.
  CQueryItemValue decimal(&m_owner);
  decimal.SetTransferMode(1);
  CErrorStatus longData;
  platform::testing::FailAllocationsAfter(0);
  bool bLongData = decimal.bAllocLongData(CQueryItemValue::kDecimalTextBytes, &longData);
  platform::testing::ResetAllocationFailures();
  EXPECT_FALSE(bLongData);
  EXPECT_EQ(longData.nGetErrorId(), 25193);
  EXPECT_EQ(decimal.pGetLongData(), nullptr);
}

// A held text under every failed allocation: the store answers true with the
// whole text, or false with the out-of-memory error; never an empty non-NULL
// value reported as stored. A holder setter may throw, which the export
// boundary reports the same way.
template <class Faults>
void SweepTextStoresIntoHeldValues(CFakeOwner &owner) {
  // Both texts are static so that the lambdas in the table can use them without a capture. A
  // lambda that captured something would not convert to the plain function pointer pfnStore.
  static const char16_t kWide[] = u"abcdef";
  static const char kNarrow[] = "abcdef";
  struct {
    const char *pszName;
    int nHeld;
    bool (*pfnStore)(CColumnValue &, CErrorStatus *);
  } aCases[] = {
      {"wide bytes", kHostTextZ, [](CColumnValue &v, CErrorStatus *p) { return v.bSetTextBytes(kWide, 12, p); }},
      {"8-bit bytes", kHostTextNarrow, [](CColumnValue &v, CErrorStatus *p) { return v.bSetTextBytes(kNarrow, 6, p); }},
      {"fetched 8-bit into wide", kHostTextZ,
       [](CColumnValue &v, CErrorStatus *p) { return v.bSetFromTextNarrow(kNarrow, 6, 1252, p); }},
      {"fetched 8-bit", kHostTextZNarrow,
       [](CColumnValue &v, CErrorStatus *p) { return v.bSetFromTextNarrow(kNarrow, 6, 1252, p); }},
      {"fetched UTF-8 recoded", kHostTextZNarrow,
       [](CColumnValue &v, CErrorStatus *p) { return v.bSetFromTextNarrow(kNarrow, 6, 65001, p); }},
      {"UTF-16 text", kHostTextZ, [](CColumnValue &v, CErrorStatus *p) { return v.bSetFromText(kWide, -1, p); }},
      {"UTF-16 text as 8-bit", kHostTextZNarrow,
       [](CColumnValue &v, CErrorStatus *p) { return v.bSetFromText(kWide, -1, p); }},
      {"host 8-bit text", kHostTextZ,
       [](CColumnValue &v, CErrorStatus *p) { return v.bSetFromHostTextNarrow(kNarrow, -1, p); }},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    const bool bWide = c.nHeld == kHostTextZ || c.nHeld == kHostText;
    // The expectation depends only on the held type: six UTF-16 units are 12 bytes, six 8-bit
    // letters are 6. The letters are plain ASCII, so the cases that recode between code pages end
    // in the same bytes as those that copy.
    const Bytes expected = bWide ? BytesOf(kWide, 12) : BytesOf(kNarrow, 6);
    testing::nSweepFaults<Faults>([&](testing::TFaultRun<Faults> &run) {
      // Value and status are built anew inside the lambda, since a store that failed may have
      // changed the held value and the next run has to start from the same state.
      CColumnValue value(&owner);
      value.InitValueMode(c.nHeld, 0);
      // Has to be read before the store. An empty non-NULL value after a failure is acceptable
      // only if the value was already non-NULL before; otherwise a failed store would look like a
      // stored empty text.
      const bool bWasNull = value.GetHeldValue().bIsNull();
      CErrorStatus status;
      bool bStored = false;
      bool bThrew = false;
      // Only the store runs under faults, so building the value and checking it afterwards cannot
      // fail by injection. The exception is caught inside the armed part and turned into a flag,
      // which lets the checks below treat it as one more way to fail.
      run.Armed([&] {
        try {
          bStored = c.pfnStore(value, &status);
        } catch (const std::bad_alloc &) {
          bThrew = true;
        }
      });
      const CTypedValue &held = value.GetHeldValue();
      EXPECT_EQ(held.nGetType(), c.nHeld);
      const void *pData = nullptr;
      int nSize = 0;
      held->nGetData(&pData);
      // The size without the terminator is asked for, because the expected bytes have none. A null
      // pointer or a size of 0 gives an empty vector, which the failure check below tells apart
      // from the whole text.
      held->nGetDataSizeNoTerm(&nSize);
      const Bytes got = pData && nSize > 0 ? BytesOf(pData, size_t(nSize)) : Bytes{};
      if (bStored) {
        EXPECT_FALSE(held.bIsNull()) << "fault at " << run.nFailAt();
        EXPECT_EQ(got, expected) << "fault at " << run.nFailAt();
      } else {
        // After an exception the store never got to report anything, so the status is checked only
        // when the call returned false by itself.
        if (!bThrew) EXPECT_EQ(status.nGetErrorId(), kOutOfMemoryErrorId) << "fault at " << run.nFailAt();
        // Whole, NULL, or as it was before the store.
        EXPECT_TRUE(held.bIsNull() || got == expected || (!bWasNull && got.empty()))
            << "an empty value left non-NULL, fault at " << run.nFailAt();
      }
      return bStored;
    });
  }
}

TEST_F(ColumnValue, StoredTextsAreWholeOrOutOfMemoryUnderAllocationFailures) {
  // The Latin code page makes the UTF-8 case take the recoding path, with whatever allocations
  // that needs, instead of keeping the bytes as they are.
  CFakeOwner latin(1252);
  SweepTextStoresIntoHeldValues<testing::ModuleAllocationFaults>(latin);
  SweepTextStoresIntoHeldValues<testing::HostBlockFaults>(latin);
}

TEST_F(ColumnValue, DirectPreparationPointsOnlyAtInlineStorage) {
  // Preparation has to succeed for all the types listed; what differs is the size afterwards.
  // Types whose data lies inside the value give a nonzero size, while the others must leave it at
  // 0, because an address into the value would not be where their data is.
  struct {
    int nType;
    bool bPoints;
  } aCases[] = {{kHostInt4, true},  {kHostDateTime, true}, {kHostTimeNarrow, true}, {kHostBoolean, true},
                {kHostText, false}, {kHostBinary, false},  {kHostTextZ, false},     {kHostGuid, false}};
  for (const auto &c : aCases) {
    CColumnValue value(&m_owner);
    value.InitValueMode(c.nType, 0);
    ASSERT_TRUE(value.bPrepare(nullptr)) << c.nType;
    EXPECT_EQ(value.nGetPrepState(), 1);
    void *pBind = nullptr;
    uint32_t nBind = 0;
    value.bGetBindBuffer(&pBind, &nBind, nullptr);
    EXPECT_EQ(value.nGetBufferSize() != 0, c.bPoints) << c.nType;
  }
  // A value in mode 1 with no type set can still be prepared and comes out as NULL, so a caller
  // need not choose a type before preparing.
  CColumnValue untyped(&m_owner);
  untyped.SetTransferMode(1);
  ASSERT_TRUE(untyped.bPrepare(nullptr));
  EXPECT_TRUE(untyped.GetHeldValue().bIsNull());
}

// ---------------------------------------------------------------------------
// Stored values in buffers

TEST_F(ColumnValue, SameTypeValuesTakeTheColumnsLayoutInBufferModes) {
  CPackedDateTime dt = Packed(2024, 2, 29, Ms(13, 45, 10, 5));
  CTypedValue two;  // a boolean whose storage holds 2: true all the same
  two.SetType(kHostBoolean);
  int32_t nTwo = 2;
  two.pValue()->SetRaw(&nTwo, 4);
  CTypedValue vInt;
  vInt.SetInt4(0x01020304);
  CTypedValue vDate;
  vDate.SetDateTime(dt);
  CTypedValue vWide;
  vWide.SetText(u"abc");
  CTypedValue vNarrow;
  vNarrow.SetTextZNarrow("abcdef");
  CTypedValue vBinary;
  vBinary.SetBinaryBytes("xyz", 3);
  // Each row holds a reference to one of the values above, which must therefore outlive the table.
  // The cuts show the room kept free: 7 bytes take six time digits and a zero, and 6 bytes of
  // UTF-16 take two units and a 2-byte terminator. The bounded binary starts with its count in two
  // bytes, low byte first, so three bytes of data begin with 3, 0.
  struct {
    const char *pszName;
    int nColumnType;
    size_t nSize;
    const CTypedValue &value;
    Bytes expected;
  } aCases[] = {
      {"int32", 5, 4, vInt, {4, 3, 2, 1}},
      {"boolean 2 is true", 27, 2, two, {1, 0xEE}},
      {"time digits", 11, 10, vDate, Text("134510005", 10)},
      {"time digits cut to size - 1", 11, 7, vDate, Text("134510", 7)},
      {"time digits, one byte", 11, 1, vDate, Bytes{0}},
      {"date digits", 14, 9, vDate, Text("20240229", 9)},
      {"date digits cut", 14, 5, vDate, Text("2024", 5)},
      {"packed date-time", 24, 8, vDate, BytesOf(&dt, 8)},
      {"UTF-16 text keeps room for its terminator", 30, 6, vWide, Wide(u"ab", 6)},
      {"UTF-16 text fits", 30, 10, vWide, Wide(u"abc", 10)},
      {"8-bit text", 15, 4, vNarrow, Text("abc", 4)},
      {"bounded binary takes its length prefix", 23, 7, vBinary, {3, 0, 'x', 'y', 'z', 0, 0}},
      {"binary memo", 18, 5, vBinary, {'x', 'y', 'z', 0, 0}},
  };
  for (const auto &c : aCases) {
    CHostColumn column(c.nColumnType, static_cast<int>(c.nSize));
    CColumnValue value(&m_owner);
    UseBuffer(value, column, c.nSize);
    // The column's host type must be the value's for the same-type layout.
    CTypedValue stored(c.value);
    if (stored.nGetType() != value.GetHeldValue().nGetType()) {
      value.pGetValuePtr()->SetType(static_cast<uint16_t>(stored.nGetType()));
    }
    CErrorStatus status;
    EXPECT_TRUE(value.bSetValue(stored, &status)) << c.pszName;
    // The whole buffer is compared, not just the data. That is what shows the boolean writing a
    // single byte and leaving the 0xEE behind it alone, while the texts fill the rest of the
    // buffer with zeros.
    EXPECT_EQ(m_buffer, c.expected) << c.pszName;
    EXPECT_FALSE(value.GetHeldValue().bIsNull()) << c.pszName;
  }
}

TEST_F(ColumnValue, BoundedBinaryRoundTripsThroughItsPrefixAndDistrustsIt) {
  CHostColumn column(23, 6);
  CColumnValue value(&m_owner);
  UseBuffer(value, column, 6);
  // Two of the 6 bytes go to the prefix, so only four of the six data bytes fit and the prefix
  // says 4. Cutting is not an error: the call still answers true. The count of bytes written is
  // expected to be 6, although 4 data bytes were stored.
  ASSERT_TRUE(value.bSetBytes("abcdef", 6, nullptr));
  EXPECT_EQ(m_buffer, (Bytes{4, 0, 'a', 'b', 'c', 'd'})) << "count capped at size - 2";
  EXPECT_EQ(value.nGetBytesWritten(), 6u);
  CTypedValue back;
  ASSERT_TRUE(value.bGetValue(back));
  ASSERT_EQ(back.nGetType(), kHostBinary);
  int nSize = 0;
  const void *pData = nullptr;
  back->nGetDataSize(&nSize);
  back->nGetData(&pData);
  EXPECT_EQ(BytesOf(pData, nSize), (Bytes{'a', 'b', 'c', 'd'}));

  // The two bytes make a length of 65535. Reading has to cap it at the buffer size less the
  // prefix, 6 - 2 = 4, or the copy would run far past the end of the vector.
  m_buffer[0] = 0xFF;  // a forged length: the buffer holds 4 bytes after it
  m_buffer[1] = 0xFF;
  ASSERT_TRUE(value.bGetValue(back));
  back->nGetDataSize(&nSize);
  EXPECT_EQ(nSize, 4);

  // A buffer smaller than the 2-byte prefix can hold neither length nor data. Storing still
  // answers true, and reading back gives an empty binary value rather than taking a length from
  // bytes that are not there.
  CHostColumn tiny(23, 1);
  CColumnValue one(&m_owner);
  UseBuffer(one, tiny, 1);
  EXPECT_TRUE(one.bSetBytes("abc", 3, nullptr));
  EXPECT_EQ(m_buffer, Bytes{0}) << "no room for a prefix: nothing but zeros";
  ASSERT_TRUE(one.bGetValue(back));
  back->nGetDataSize(&nSize);
  EXPECT_EQ(nSize, 0);
}

TEST_F(ColumnValue, RawWritesAndTextBytesStopAtTheBufferLessTheTerminator) {
  // All rows store the same eight letters. With 4 bytes, 8-bit text keeps 4 - 1 = 3 of them. With
  // 5 bytes, UTF-16 has 5 - 2 = 3 left, which rounds down to 2 so that no unit is split. The input
  // is raw bytes, so 'a' and 'b' together form that one unit. A size of 0 stores nothing and is
  // still a success.
  struct {
    int nColumnType;  // host type by the column
    size_t nSize;
    Bytes expected;
    uint32_t nLength;
  } aCases[] = {
      {2, 4, Text("abc", 4), 3},           // 8-bit text: 1 byte terminator
      {29, 5, {'a', 'b', 0, 0, 0}, 2},     // UTF-16: 2 bytes, and whole units only
      {18, 4, Text("abcd", 4), 4},         // binary: none
      {2, 0, {}, 0},                       // memo sizes are 0
  };
  for (const auto &c : aCases) {
    CHostColumn column(c.nColumnType, static_cast<int>(c.nSize));
    CColumnValue value(&m_owner);
    UseBuffer(value, column, c.nSize);
    EXPECT_TRUE(value.bSetTextBytes("abcdefgh", 8));
    EXPECT_EQ(m_buffer, c.expected) << c.nColumnType;
    EXPECT_EQ(value.nGetDataSize(), c.nLength) << c.nColumnType;
  }
  CColumnValue pointer(&m_owner);
  // Nothing is copied in this mode, so the bytes must stay alive and unchanged for as long as the
  // value may be read. A string literal meets that here.
  pointer.SetTransferMode(4);
  const char *pszKept = "kept";
  ASSERT_TRUE(pointer.bSetTextBytes(pszKept, 4));
  EXPECT_EQ(pointer.pGetData(), pszKept) << "mode 4 keeps the caller's pointer";
  EXPECT_EQ(pointer.nGetDataSize(), 4u);
}

TEST_F(ColumnValue, NullValuesZeroTheCallersBufferAndKeepTheType) {
  CHostColumn column(5, 4);
  CColumnValue value(&m_owner);
  UseBuffer(value, column, 4);
  CTypedValue null;
  // The type is set before SetNull so that the NULL has one. The target must then report the same
  // type while its four bytes, whatever they held, become 0.
  null.SetType(kHostInt4);
  null.SetNull();
  ASSERT_TRUE(value.bSetValue(null, nullptr));
  EXPECT_EQ(m_buffer, Bytes(4, 0));
  EXPECT_TRUE(value.GetHeldValue().bIsNull());
  EXPECT_EQ(value.GetHeldValue().nGetType(), kHostInt4);
  CTypedValue back;
  ASSERT_TRUE(value.bGetValue(back));
  EXPECT_TRUE(back.bIsNull()) << "a NULL read back stays NULL";

  // After a read the value tells the record, for its column, whether it was NULL. Each bAfterRead
  // call adds one mark, which is why the check after storing 7 looks at index 1: the first mark
  // belongs to the NULL.
  CFakeRecord record;
  value.bAfterRead(&record, nullptr);
  ASSERT_EQ(record.m_marks.size(), 1u);
  EXPECT_EQ(record.m_marks[0].pColumn, column.get());
  EXPECT_TRUE(record.m_marks[0].bNull);

  CTypedValue one;
  one.SetInt4(7);
  ASSERT_TRUE(value.bSetValue(one, nullptr));
  value.bAfterRead(&record, nullptr);
  EXPECT_FALSE(record.m_marks[1].bNull);
}

TEST_F(ColumnValue, FixedWidthTextIsZeroedBehindItsEndAfterAFetch) {
  CHostColumn column(2, 6);
  CColumnValue value(&m_owner);
  // Stands in for a fetch by writing the bytes directly, before the buffer is handed over;
  // UseBuffer would replace them. The zero at index 2 ends the text, and the bytes 'c', 'd' and
  // 'e' behind it have to go, since a comparison over the full width would otherwise see them.
  m_buffer = {'a', 'b', 0, 'c', 'd', 'e'};
  value.bUseExternalBuffer(m_buffer.data(), 6);
  value.SetColumnDescs(column.get(), column.get());
  ASSERT_TRUE(value.bPrepare(nullptr));
  EXPECT_TRUE(value.bAfterRead(nullptr, nullptr));
  EXPECT_EQ(m_buffer, Text("ab", 6));
}

TEST_F(ColumnValue, BooleansFromTextAndFromValues) {
  // The first character decides: f, F, 0 or a zero byte give false, the other rows give true, so
  // "true" counts only by its t. The byte count is spelled out because strlen would answer 0 for
  // the row that starts with a zero byte.
  struct {
    const char *pszText;
    uint32_t nBytes;
    uint8_t nExpected;
  } aCases[] = {{"f", 1, 0}, {"F", 1, 0}, {"0", 1, 0}, {"\0x", 2, 0}, {"x", 1, 1}, {"true", 4, 1}, {"1", 1, 1}};
  for (const auto &c : aCases) {
    CHostColumn column(27, 1);
    CColumnValue value(&m_owner);
    UseBuffer(value, column, 1);
    ASSERT_TRUE(value.bSetFromTextNarrow(c.pszText, c.nBytes, 1252, nullptr)) << c.pszText;
    EXPECT_EQ(m_buffer[0], c.nExpected) << c.pszText;
    // The same rule has to hold for UTF-16 input, where the count is in units. It goes through the
    // same value and buffer as the 8-bit text, so the second store replaces the first.
    ASSERT_TRUE(value.bSetFromBuffer(c.nExpected ? u"T" : u"f", 1, nullptr));
    EXPECT_EQ(m_buffer[0], c.nExpected);
  }
  CColumnValue held(&m_owner);
  held.InitValueMode(kHostBoolean, 0);
  ASSERT_TRUE(held.bSetBoolean(1, nullptr));
  // Starts at -1, so that a read which leaves its output alone cannot pass for the expected 1.
  int32_t n = -1;
  EXPECT_EQ(held.GetHeldValue().nGetInt4(&n), 0);
  EXPECT_EQ(n, 1);
}

// ---------------------------------------------------------------------------
// Date and time texts

TEST_F(ColumnValue, ServerDateTimeTextsInEveryLayout) {
  // The text's shape tells what it is: six bare digits are a time, eight are a date. The part that
  // is missing becomes zeros in the time digits and in the packed form, and an empty text in the
  // date digits. Fractions are filled up on the right and cut, not rounded: .7 is 700 ms, .99 is
  // 990 ms, and .1234567 is 123 ms.
  struct {
    const char *pszText;
    const char *pszTime;  // column type 11, 10-byte buffer
    const char *pszDate;  // column type 14, 9-byte buffer
    CPackedDateTime packed;
  } aCases[] = {
      {"1234", "123400000", "", Packed(0, 0, 0, Ms(12, 34, 0, 0))},
      {"12:34", "123400000", "", Packed(0, 0, 0, Ms(12, 34, 0, 0))},
      {"123456", "123456000", "", Packed(0, 0, 0, Ms(12, 34, 56, 0))},
      {"12:34:56", "123456000", "", Packed(0, 0, 0, Ms(12, 34, 56, 0))},
      {"20240229", "000000000", "20240229", Packed(2024, 2, 29, 0)},
      {"2024-02-29", "000000000", "20240229", Packed(2024, 2, 29, 0)},
      {"12:34:56.7", "123456700", "", Packed(0, 0, 0, Ms(12, 34, 56, 700))},
      {"12:34:56.78", "123456780", "", Packed(0, 0, 0, Ms(12, 34, 56, 780))},
      {"12:34:56.789", "123456789", "", Packed(0, 0, 0, Ms(12, 34, 56, 789))},
      {"12:34:56.1234567", "123456123", "", Packed(0, 0, 0, Ms(12, 34, 56, 123))},
      {"12:34:56.", "123456000", "", Packed(0, 0, 0, Ms(12, 34, 56, 0))},
      {"20240229123456", "123456000", "20240229", Packed(2024, 2, 29, Ms(12, 34, 56, 0))},
      {"20240229 12:34:56", "123456000", "20240229", Packed(2024, 2, 29, Ms(12, 34, 56, 0))},
      {"2024-02-29 12:34:56", "123456000", "20240229", Packed(2024, 2, 29, Ms(12, 34, 56, 0))},
      {"2024-02-29 12:34:56.1", "123456100", "20240229", Packed(2024, 2, 29, Ms(12, 34, 56, 100))},
      {"2024-02-29 12:34:56.123", "123456123", "20240229", Packed(2024, 2, 29, Ms(12, 34, 56, 123))},
      {"2024-02-29 12:34:56.1234567", "123456123", "20240229", Packed(2024, 2, 29, Ms(12, 34, 56, 123))},
      {"2024-02-29T12:34:56.99", "123456990", "20240229", Packed(2024, 2, 29, Ms(12, 34, 56, 990))},
      {"", "", "", Packed(0, 0, 0, 0)},
  };
  for (const auto &c : aCases) {
    uint32_t n = static_cast<uint32_t>(std::strlen(c.pszText));
    CHostColumn time(11, 10);
    CHostColumn date(14, 9);
    CHostColumn stamp(24, 8);
    // One value is moved over the time, date and packed columns in turn, so each store also shows
    // that nothing of the column before is still in effect. The status is shared by the three
    // stores, and the one check at the end covers them all.
    CColumnValue value(&m_owner);
    CErrorStatus status;
    UseBuffer(value, time, 10);
    ASSERT_TRUE(value.bSetFromTextNarrow(c.pszText, n, 1252, &status)) << c.pszText;
    // An empty text is no error: it is stored as zeros over the full width of the buffer.
    if (n == 0) {
      EXPECT_EQ(m_buffer, Bytes(10, 0));
    } else {
      EXPECT_EQ(m_buffer, Text(c.pszTime, 10)) << c.pszText;
    }
    UseBuffer(value, date, 9);
    ASSERT_TRUE(value.bSetFromTextNarrow(c.pszText, n, 1252, &status)) << c.pszText;
    if (n) {
      EXPECT_EQ(m_buffer, Text(c.pszDate, 9)) << c.pszText;
    }
    UseBuffer(value, stamp, 8);
    ASSERT_TRUE(value.bSetFromTextNarrow(c.pszText, n, 1252, &status)) << c.pszText;
    if (n) {
      EXPECT_EQ(m_buffer, BytesOf(&c.packed, 8)) << c.pszText;
    }
    // Reads the packed buffer, the last of the three, back into a typed value. This closes the
    // circle from text to stored bytes to the date and time they stand for.
    CTypedValue back;
    ASSERT_TRUE(value.bGetValue(back));
    CPackedDateTime read;
    if (n) {
      ASSERT_EQ(back.nGetDateTime(&read), 0);
      EXPECT_EQ(read, c.packed) << c.pszText;
    }
    EXPECT_TRUE(status.bIsEmpty()) << c.pszText;
  }
}

TEST_F(ColumnValue, UnreadableDateTimeTextIsAConversionErrorAndChangesNothing) {
  // Near misses of the accepted layouts: another separator, eight fraction digits where seven are
  // the most accepted above, a date followed by a time without seconds, dashes in a time, a letter
  // in the day, and seven digits, which lie between the six of a time and the eight of a date.
  const char *apszTexts[] = {"2024/02/29", "garbage", "12:34:56.12345678", "2024-02-29 12:34", "12-34-56",
                             "2024-02-2x", "1234567"};
  for (const char *pszText : apszTexts) {
    CHostColumn stamp(24, 8);
    CColumnValue value(&m_owner);
    UseBuffer(value, stamp, 8);
    CErrorStatus status;
    EXPECT_FALSE(value.bSetFromTextNarrow(pszText, static_cast<uint32_t>(std::strlen(pszText)), 1252, &status))
        << pszText;
    EXPECT_EQ(status.nGetErrorId(), 53) << pszText;
    EXPECT_EQ(std::u16string(status.pszGetFileName()), u"HOSTFILE");
    // The 0xEE bytes show that the text is judged as a whole before anything is written. A store
    // that wrote the date first and then failed on the time would leave half a value here.
    EXPECT_EQ(m_buffer, Bytes(8, 0xEE)) << "left as it was: " << pszText;
  }
}

TEST_F(ColumnValue, ValueModeDateTimesTakeTheHeldTypesLayout) {
  // Without a column the held type picks the part that is kept. The same full text becomes nine
  // time digits in one type and eight date digits in another, and only the date-time type keeps
  // both.
  struct {
    int nHeldType;
    const char *pszText;
  } aCases[] = {{kHostDateTime, "2024-02-29 12:34:56.5"},
                {kHostTimeNarrow, "2024-02-29 12:34:56.5"},
                {kHostDateNarrow, "2024-02-29 12:34:56.5"},
                {kHostTime, "12:34:56.5"},
                {kHostDate, "20240229"}};
  for (const auto &c : aCases) {
    CColumnValue value(&m_owner);
    value.InitValueMode(c.nHeldType, 0);
    ASSERT_TRUE(value.bSetFromTextNarrow(c.pszText, static_cast<uint32_t>(std::strlen(c.pszText)), 1252, nullptr));
    const CTypedValue &held = value.GetHeldValue();
    EXPECT_EQ(held.nGetType(), c.nHeldType);
    const void *pData = nullptr;
    // The pointer has no type of its own, so each case must cast it to the character width of the
    // held type. The date-time case does not use it and reads through nGetDateTime instead.
    held->nGetData(&pData);
    switch (c.nHeldType) {
      case kHostDateTime: {
        CPackedDateTime dt;
        ASSERT_EQ(held.nGetDateTime(&dt), 0);
        EXPECT_EQ(dt, Packed(2024, 2, 29, Ms(12, 34, 56, 500)));
        break;
      }
      case kHostTimeNarrow:
        EXPECT_STREQ(static_cast<const char *>(pData), "123456500");
        break;
      case kHostDateNarrow:
        EXPECT_STREQ(static_cast<const char *>(pData), "20240229");
        break;
      case kHostTime:
        EXPECT_EQ(std::u16string(static_cast<const char16_t *>(pData)), u"123456500");
        break;
      case kHostDate:
        EXPECT_EQ(std::u16string(static_cast<const char16_t *>(pData)), u"20240229");
        break;
    }
  }
}

TEST_F(ColumnValue, UtfSixteenDateTimeTextAndTimeValuesIntoADateTime) {
  CHostColumn stamp(24, 8);
  CColumnValue value(&m_owner);
  UseBuffer(value, stamp, 8);
  // The length is in UTF-16 units, not bytes: ten for the date, one blank, and twelve for the time
  // with its milliseconds make 23.
  ASSERT_TRUE(value.bSetFromBuffer(u"2024-02-29 01:02:03.004", 23, nullptr));
  CPackedDateTime expected = Packed(2024, 2, 29, Ms(1, 2, 3, 4));
  EXPECT_EQ(m_buffer, BytesOf(&expected, 8));

  CTypedValue time;
  // A time stored into a date-time has no date, so year, month and day are expected to be 0. The
  // buffer still holds 29 February from the store before, which shows that the date is cleared
  // rather than kept.
  time.SetTimeNarrow("102030405");
  ASSERT_TRUE(value.bSetValue(time, nullptr));
  expected = Packed(0, 0, 0, Ms(10, 20, 30, 405));
  EXPECT_EQ(m_buffer, BytesOf(&expected, 8));
  CTypedValue wideTime;
  wideTime.SetTime(u"235959999");
  ASSERT_TRUE(value.bSetValue(wideTime, nullptr));
  expected = Packed(0, 0, 0, Ms(23, 59, 59, 999));
  EXPECT_EQ(m_buffer, BytesOf(&expected, 8));
}

TEST_F(ColumnValue, DateTimeFormatNamesChooseTheTextLayout) {
  CPackedDateTime dt = Packed(2024, 2, 9, Ms(7, 8, 9, 123));
  CTypedValue value;
  value.SetDateTime(dt);
  // The format names are looked up, not interpreted, so a layout need not follow its name:
  // YYYYMMDDHH24MISS still puts colons into the time. FF gives two fraction digits, .123 becoming
  // 12. A name that is not known gives the plain 17 digits, as the last row shows. The one-digit
  // month, day, hour, minute and second make missing leading zeros visible.
  struct {
    const char16_t *pszFormat;
    const char16_t *pszExpected;
  } aCases[] = {
      {u"DD-MM-YYYY HH24:MI:SS", u"09-02-2024 07:08:09"},
      {u"AAAA-MM-JJ HH:MM:SS.CCC", u"2024-02-09 07:08:09.123"},
      {u"AAAAMMJJ HH:MM:SS.CCC", u"20240209 07:08:09.123"},
      {u"YYYYMMDDHH24MISS", u"2024020907:08:09"},
      {u"YYYYMMDD HH24MISS", u"20240209 070809"},
      {u"YYYYMMDD HH24:MI:SS", u"20240209 07:08:09"},
      {u"YYYYMMDDHH24MISSFF", u"2024020907080912"},
      {u"yyyymmdd hh24:mi:ss", u"20240209070809123"},  // names are exact
  };
  for (const auto &c : aCases) {
    CColumnValue column(&m_owner);
    column.InitValueMode(kHostTextZ, 0);
    // The format has to be in place before bSetValue, because the text is made while the value is
    // stored.
    ASSERT_TRUE(column.bSetDateTimeFormat(c.pszFormat));
    ASSERT_TRUE(column.bSetValue(value, nullptr));
    const char16_t *psz = nullptr;
    ASSERT_EQ(column.GetHeldValue().nGetTextZ(&psz), 0);
    EXPECT_EQ(std::u16string(psz), c.pszExpected);
  }
}

// ---------------------------------------------------------------------------
// Texts and code pages

TEST_F(ColumnValue, NarrowTextsInTheHostCodePageAndInUtf8) {
  // The accented letter is the single byte E9 in code page 1252 and the two bytes C3 A9 in UTF-8,
  // so the stored bytes show whether the text was recoded. Recoding is expected only where the
  // text's code page differs from the host's.
  struct {
    int32_t nHostCodePage;
    int32_t nTextCodePage;
    const char *pszText;
    const char *pszStored;
  } aCases[] = {
      {1252, 1252, "caf\xE9", "caf\xE9"},
      {1252, 65001, "caf\xC3\xA9", "caf\xE9"},        // recoded to the host's code page
      {65001, 65001, "caf\xC3\xA9", "caf\xC3\xA9"},   // a UTF-8 host keeps the bytes
      {1252, 65001, "", ""},
  };
  for (const auto &c : aCases) {
    // The owner carries the host's code page, so each row needs its own. It is declared before the
    // values so that it is destroyed after them.
    CFakeOwner owner(c.nHostCodePage);
    for (int nHeld : {kHostTextNarrow, kHostTextZNarrow}) {
      CColumnValue value(&owner);
      value.InitValueMode(nHeld, 0);
      CErrorStatus status;
      ASSERT_TRUE(value.bSetFromTextNarrow(c.pszText, static_cast<uint32_t>(std::strlen(c.pszText)), c.nTextCodePage,
                                           &status));
      const void *pData = nullptr;
      value.GetHeldValue()->nGetData(&pData);
      EXPECT_STREQ(static_cast<const char *>(pData), c.pszStored) << nHeld;
    }
    // The same into a caller's 4-byte buffer: 3 bytes and a terminator.
    CHostColumn column(2, 4);
    CColumnValue buffered(&owner);
    UseBuffer(buffered, column, 4);
    ASSERT_TRUE(buffered.bSetFromTextNarrow(c.pszText, static_cast<uint32_t>(std::strlen(c.pszText)), c.nTextCodePage,
                                            nullptr));
    std::string expected(c.pszStored);
    // Three bytes fit beside the terminator, so each row that has text keeps just "caf". For the
    // UTF-8 host the cut falls right before the two-byte letter.
    EXPECT_EQ(m_buffer, Text(expected.substr(0, 3).c_str(), 4));
  }
}

// A text longer than the buffer keeps the whole characters that fit and
// nothing else: no byte of the text stored before, no half of a UTF-16 pair,
// no unit that was not written counted as data.
TEST_F(ColumnValue, TextCutToTheBufferKeepsWholeCharactersOnly) {
  // With 8 bytes, 8-bit text has 7 to use: three 2-byte characters take 6, and the seventh byte
  // must be 0 rather than half of the fourth. Four letters and a 4-byte character would need 8, so
  // the letters stay alone. UTF-16 has room for three units, and the third would be the first half
  // of a pair, so it is dropped and 4 bytes remain.
  struct {
    const char *pszName;
    int32_t nHostCodePage;
    int nColumnType;
    size_t nSize;
    bool (*pfnStore)(CColumnValue &);
    Bytes expected;
  } aCases[] = {
      {"UTF-8 host, 2-byte characters", 65001, 2, 8,
       [](CColumnValue &v) { return v.bSetFromText(u"\u00E9\u00E9\u00E9\u00E9", -1, nullptr); },
       {0xC3, 0xA9, 0xC3, 0xA9, 0xC3, 0xA9, 0, 0}},
      {"UTF-8 host, a 4-byte character", 65001, 2, 8,
       [](CColumnValue &v) { return v.bSetFromText(u"abcd\U0001F600", -1, nullptr); }, Text("abcd", 8)},
      {"code page 932", 932, 2, 8,
       [](CColumnValue &v) { return v.bSetFromText(u"\u65E5\u672C\u8A9E\u3067\u3059", -1, nullptr); },
       {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0, 0}},
      {"UTF-16 pair cut", 1252, 29, 8,
       [](CColumnValue &v) { return v.bSetFromText(u"ab\U0001F600", -1, nullptr); }, Wide(u"ab", 8)},
      {"UTF-16 pair cut from raw bytes", 1252, 29, 8,
       [](CColumnValue &v) { return v.bSetTextBytes(u"ab\U0001F600", 8, nullptr); }, Wide(u"ab", 8)},
      {"UTF-16 pair from UTF-8", 1252, 29, 8,
       [](CColumnValue &v) { return v.bSetFromTextNarrow("ab\xF0\x9F\x98\x80", 6, 65001, nullptr); },
       Wide(u"ab", 8)},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszName);
    CFakeOwner owner(c.nHostCodePage);
    CHostColumn column(c.nColumnType, static_cast<int>(c.nSize));
    CColumnValue value(&owner);
    UseBuffer(value, column, c.nSize);
    // A longer text first: none of it may stay behind.
    ASSERT_TRUE(c.nColumnType == 2 ? value.bSetFromText(u"ABCDEFG", -1, nullptr)
                                   : value.bSetFromText(u"ABC", -1, nullptr));
    ASSERT_TRUE(c.pfnStore(value));
    EXPECT_EQ(m_buffer, c.expected);
    // The data length: the expected bytes without their trailing zero units.
    const size_t nUnit = c.nColumnType == 29 ? 2 : 1;
    // Works the length out from the expected bytes by dropping zero units from the end. UTF-16 has
    // to look at both bytes of a unit: in Wide(u"ab", 8) the byte at index 3 is zero but belongs
    // to 'b', so the count goes from 8 to 6 to 4 and stops there.
    size_t nMeant = c.expected.size();
    while (nMeant >= nUnit && c.expected[nMeant - 1] == 0 && c.expected[nMeant - nUnit] == 0) nMeant -= nUnit;
    EXPECT_EQ(value.nGetDataSize(), nMeant);
  }
}

TEST_F(ColumnValue, UtfEightTheHostCodePageCannotTakeIsStoredWithDefaultsOrReported) {
  // Characters outside the code page become its default character.
  CFakeOwner latin(1252);
  CColumnValue value(&latin);
  value.InitValueMode(kHostTextNarrow, 0);
  CErrorStatus status;
  // Four UTF-8 bytes are two Greek letters, which code page 1252 lacks. Two question marks show
  // one default per character, not one per byte, and the store still counts as a success.
  ASSERT_TRUE(value.bSetFromTextNarrow("\xCE\xB1\xCE\xB2", 4, 65001, &status));
  const void *pData = nullptr;
  value.GetHeldValue()->nGetData(&pData);
  EXPECT_STREQ(static_cast<const char *>(pData), "??");

  // A recoding that fails outright is an error, never an empty status.
  CFakeOwner unknown(99999);
  struct {
    int nColumnType;
    bool bBuffer;
  } aCases[] = {{2, true}, {2, false}};
  for (const auto &c : aCases) {
    CColumnValue text(&unknown);
    CHostColumn column(c.nColumnType, 8);
    if (c.bBuffer) {
      UseBuffer(text, column, 8);
    } else {
      text.InitValueMode(kHostTextZNarrow, 0);
    }
    CErrorStatus failed;
    EXPECT_FALSE(text.bSetFromTextNarrow("caf\xC3\xA9", 5, 65001, &failed)) << c.bBuffer;
    EXPECT_EQ(failed.nGetErrorId(), 53) << c.bBuffer;
    // With no bytes there is nothing to recode, so even the unknown code page does no harm.
    EXPECT_TRUE(text.bSetFromTextNarrow("", 0, 65001, &failed)) << "an empty text is no failure";
  }
}

TEST_F(ColumnValue, EightBitTextIntoUtf16BuffersHoldsWholeCharacters) {
  // Each 8-bit character becomes one 2-byte unit. Four characters need 8 of the 10 bytes. In 6
  // bytes the terminator leaves room for two characters, and 2 bytes hold the terminator alone. A
  // single byte has no room even for that and is only zeroed.
  struct {
    size_t nSize;
    const char *pszText;
    Bytes expected;
    uint32_t nLength;
  } aCases[] = {
      {10, "caf\xE9", Wide(u"caf\u00E9", 10), 8},
      {6, "abcd", Wide(u"ab", 6), 4},  // a short buffer: what fits, terminator kept
      {2, "abcd", Bytes(2, 0), 0},
      {1, "abcd", Bytes(1, 0), 0},
  };
  for (const auto &c : aCases) {
    CHostColumn column(29, static_cast<int>(c.nSize));
    CColumnValue value(&m_owner);
    UseBuffer(value, column, c.nSize);
    ASSERT_TRUE(value.bSetFromTextNarrow(c.pszText, static_cast<uint32_t>(std::strlen(c.pszText)), 1252, nullptr));
    EXPECT_EQ(m_buffer, c.expected) << c.nSize;
    EXPECT_EQ(value.nGetDataSize(), c.nLength) << c.nSize;
  }
  // A held value has no fixed size, so nothing is cut. Five UTF-8 bytes become four units, because
  // the last two bytes are one letter.
  CColumnValue held(&m_owner);
  held.InitValueMode(kHostText, 0);
  ASSERT_TRUE(held.bSetFromTextNarrow("caf\xC3\xA9", 5, 65001, nullptr));
  const char16_t *psz = nullptr;
  held.pGetValuePtr()->nGetTextPtr(&psz);
  EXPECT_EQ(std::u16string(psz), u"caf\u00E9");
}

TEST_F(ColumnValue, UtfSixteenTextIntoEveryTextLayout) {
  CFakeOwner owner(1252);
  // The row with one byte differs from the other 8-bit rows: that column holds a single character
  // and keeps no room for a terminator, so the byte is the letter itself. The remaining rows give
  // up one byte or one unit at the end.
  struct {
    int nColumnType;
    size_t nSize;
    Bytes expected;
  } aCases[] = {
      {2, 5, Text("caf\xE9", 5)},
      {2, 3, Text("ca", 3)},
      {26, 1, Bytes{'c'}},  // one 8-bit character
      {29, 6, Wide(u"ca", 6)},
      {29, 12, Wide(u"caf\u00E9", 12)},
  };
  for (const auto &c : aCases) {
    CHostColumn column(c.nColumnType, static_cast<int>(c.nSize));
    CColumnValue value(&owner);
    UseBuffer(value, column, c.nSize);
    ASSERT_TRUE(value.bSetFromText(u"caf\u00E9", -1, nullptr));
    EXPECT_EQ(m_buffer, c.expected) << c.nColumnType << "/" << c.nSize;
    // Comes right after a non-empty text on purpose: the empty one has to clear the buffer over
    // its full size, the one-character column included.
    ASSERT_TRUE(value.bSetFromText(u"", 0, nullptr));
    EXPECT_EQ(m_buffer, Bytes(c.nSize, 0));
  }
  CColumnValue held(&owner);
  held.InitValueMode(kHostTextZNarrow, 0);
  ASSERT_TRUE(held.bSetFromText(u"caf\u00E9", -1, nullptr));
  const void *pData = nullptr;
  held.GetHeldValue()->nGetData(&pData);
  EXPECT_STREQ(static_cast<const char *>(pData), "caf\xE9");
}

TEST_F(ColumnValue, TextsReadBackAreBoundedByTheBuffer) {
  CHostColumn narrow(2, 4);
  CColumnValue value(&m_owner);
  // The only limit on the read is the size passed with the buffer. All four bytes are text here,
  // so the read must stop by count, not by looking for a zero behind the vector.
  m_buffer = {'a', 'b', 'c', 'd'};  // no terminator at all
  value.bUseExternalBuffer(m_buffer.data(), 4);
  value.SetColumnDescs(narrow.get(), nullptr);
  CTypedValue back;
  ASSERT_TRUE(value.bGetValue(back));
  const void *pData = nullptr;
  back->nGetData(&pData);
  EXPECT_STREQ(static_cast<const char *>(pData), "abcd");
  EXPECT_EQ(value.nGetTextLength(), 4u);

  CHostColumn wide(29, 4);
  CColumnValue wideValue(&m_owner);
  // Four bytes are two units, and the text length is expected in units: 2 here, against 4 for the
  // same number of bytes in the 8-bit column above.
  m_buffer = {'x', 0, 'y', 0};
  wideValue.bUseExternalBuffer(m_buffer.data(), 4);
  wideValue.SetColumnDescs(wide.get(), nullptr);
  ASSERT_TRUE(wideValue.bGetValue(back));
  const char16_t *psz = nullptr;
  back.nGetTextPtr(&psz);
  EXPECT_EQ(std::u16string(psz), u"xy");
  EXPECT_EQ(wideValue.nGetTextLength(), 2u);

  // Digits shorter than their class's width, with no terminator: read as far
  // as they go and no further.
  CHostColumn date(14, 3);
  CColumnValue digits(&m_owner);
  m_buffer = {'2', '0', '2'};
  digits.bUseExternalBuffer(m_buffer.data(), 3);
  digits.SetColumnDescs(date.get(), nullptr);
  ASSERT_TRUE(digits.bGetValue(back));
  ASSERT_EQ(back.nGetType(), kHostDateNarrow);
  back->nGetData(&pData);
  EXPECT_STREQ(static_cast<const char *>(pData), "202");
  CColumnValue time(&m_owner);
  time.InitValueMode(kHostTimeNarrow, 0);
  // An array rather than a string literal, so that no terminator follows the two digits. A full
  // time has nine digits, and copying that many would read past the array.
  const char acTwo[2] = {'1', '2'};
  ASSERT_TRUE(time.bSetTextBytes(acTwo, 2));
  time.GetHeldValue()->nGetData(&pData);
  EXPECT_STREQ(static_cast<const char *>(pData), "12");
}

// ---------------------------------------------------------------------------
// Numbers without the host's conversion, interface values

TEST_F(ColumnValue, NumberTextTheHostCannotReadFailsAndLeavesTheValue) {
  CHostColumn column(5, 4);
  CColumnValue value(&m_owner);
  UseBuffer(value, column, 4);
  // Sets a known state before the failing store. The buffer is then zero and the value NULL, so
  // the checks can tell a value put back as it was from one left half converted.
  value.SetNull();
  CErrorStatus status;
  EXPECT_FALSE(value.bSetFromTextNarrow("42", 2, 1252, &status));
  EXPECT_EQ(status.nGetErrorId(), 53);
  EXPECT_TRUE(value.GetHeldValue().bIsNull()) << "the NULL state is restored";
  EXPECT_EQ(m_buffer, Bytes(4, 0));

  // The same rule without a buffer: a failed conversion must leave the held 7 readable, not NULL
  // and not 0.
  CColumnValue held(&m_owner);
  held.InitValueMode(kHostInt4, 0);
  CTypedValue seven;
  seven.SetInt4(7);
  held.bSetValue(seven, nullptr);
  CErrorStatus wide;
  EXPECT_FALSE(held.bSetFromBuffer(u"x", 1, &wide));
  EXPECT_EQ(wide.nGetErrorId(), 53);
  int32_t n = 0;
  held.GetHeldValue().nGetInt4(&n);
  EXPECT_EQ(n, 7);

  // The early exits stay: no bytes, no text.
  EXPECT_TRUE(held.bSetFromTextNarrow(nullptr, 3, 1252, nullptr));
  EXPECT_TRUE(held.bSetFromTextNarrow("9", 0, 1252, nullptr));
}

TEST_F(ColumnValue, InterfaceValuesAreNeverBuiltFromBytes) {
  for (int nType : {30, 83, 108}) {  // host objects: the same holds
    CColumnValue value(&m_owner);
    value.InitValueMode(nType, 0);
    // A type that the value did not take on is passed over, since the checks below would then be
    // about some other type.
    if (value.GetHeldValue().nGetType() != nType) continue;
    // Eight bytes are as wide as a pointer on a 64-bit platform. Were they accepted, the value
    // would later use this pattern as the address of an object.
    uint8_t abForged[8] = {0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0};
    CErrorStatus status;
    EXPECT_FALSE(value.bSetTextBytes(abForged, 8, &status)) << nType;
    EXPECT_EQ(status.nGetErrorId(), 53);
  }
  for (int nType : {135, 136}) {
    CColumnValue value(&m_owner);
    value.InitValueMode(nType, 0);
    if (value.GetHeldValue().nGetType() != nType) continue;
    CErrorStatus status;
    uint8_t abForged[8] = {0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0};
    EXPECT_FALSE(value.bSetTextBytes(abForged, 8, &status)) << nType;
    EXPECT_FALSE(value.bSetBytes(abForged, 8, &status)) << nType;
    CTypedValue bytes;
    // Each type is offered a kind of value that could be mistaken for an address, a number for one
    // and eight raw bytes for the other. Both have to be refused by the typed store as well as by
    // the two byte stores above.
    if (nType == 135) {
      bytes.SetInt4(0x1234);
    } else {
      bytes.SetBinaryBytes(abForged, 8);
    }
    EXPECT_FALSE(value.bSetValue(bytes, &status)) << nType;
    EXPECT_EQ(status.nGetErrorId(), 53);
    const void *pData = nullptr;
    value.GetHeldValue()->nGetData(&pData);
    void *pHeld = nullptr;
    value.GetHeldValue()->nGetPtr(&pHeld);
    EXPECT_EQ(pHeld, nullptr) << "still no object";

    // The opposite direction: bytes lying in a buffer of such a column must not be turned into an
    // object when read. The answer is false, and no value is made from the 0xAB pattern.
    CHostColumn column(nType == 135 ? 32 : 33, 8);
    CColumnValue buffered(&m_owner);
    m_buffer.assign(8, 0xAB);
    buffered.bUseExternalBuffer(m_buffer.data(), 8);
    buffered.SetColumnDescs(column.get(), nullptr);
    CTypedValue back;
    EXPECT_FALSE(buffered.bGetValue(back)) << nType;
  }
}

// ---------------------------------------------------------------------------
// Comparisons, copies, clones

TEST_F(ColumnValue, ComparisonsFollowTheirRuleOrder) {
  // Bytes decide, not the alphabet: 'a' is 0x61 and follows 'B', 0x42. The byte E9 is 233 and
  // follows 'z', 122, whereas as a signed char it would be -23 and come first. Where one text
  // begins with the other, the shorter one is less.
  struct {
    int nTypeA;
    const char *pszA;
    int nTypeB;
    const char *pszB;
    int nExpected;
  } aCases[] = {
      {kHostTextZNarrow, "a", kHostTextNarrow, "B", 1},   // unsigned bytes: 'a' after 'B'
      {kHostTextZNarrow, "ab", kHostTextNarrow, "abc", -1},
      {kHostTextZNarrow, "\xE9", kHostTextNarrow, "z", 1},  // unsigned, not signed char
      {kHostTextZNarrow, "same", kHostTextZNarrow, "same", 0},
      {kHostTextZNarrow, "abd", kHostTextZNarrow, "abc", 1},  // same type and size: memcmp
  };
  for (const auto &c : aCases) {
    CColumnValue a(&m_owner);
    CColumnValue b(&m_owner);
    a.InitValueMode(c.nTypeA, 0);
    b.InitValueMode(c.nTypeB, 0);
    a.bSetFromHostTextNarrow(c.pszA, -1, nullptr);
    b.bSetFromHostTextNarrow(c.pszB, -1, nullptr);
    EXPECT_EQ(a.nCompare(b), c.nExpected) << c.pszA << " " << c.pszB;
    // Swapping the operands must only turn the sign. An order that did not do so could not be used
    // for sorting.
    EXPECT_EQ(b.nCompare(a), -c.nExpected) << c.pszA << " " << c.pszB;
  }
  CColumnValue wideA(&m_owner);
  CColumnValue wideB(&m_owner);
  wideA.InitValueMode(kHostText, 0);
  wideB.InitValueMode(kHostTextZ, 0);
  // This full-width letter is the unit 0xFF21, or 65313. Taken as a signed 16-bit number it would
  // be negative and sort before 'z'.
  wideA.bSetFromText(u"\uFF21", -1, nullptr);
  wideB.bSetFromText(u"z", -1, nullptr);
  EXPECT_EQ(wideA.nCompare(wideB), 1) << "UTF-16 units compare unsigned";
  EXPECT_EQ(wideA.nCompare(wideA), 0);
}

TEST_F(ColumnValue, EqualityOfModesAndNulls) {
  CColumnValue none1(&m_owner);
  CColumnValue none2(&m_owner);
  EXPECT_TRUE(none1.bIsEqual(none2)) << "neither has a mode";
  EXPECT_TRUE(bColumnValuesEqual(nullptr, nullptr));
  CColumnValue nullValue(&m_owner);
  nullValue.InitValueMode(kHostInt4, 0);
  nullValue.SetNull();
  EXPECT_TRUE(bColumnValuesEqual(nullptr, &nullValue)) << "a null pointer counts as NULL";
  CColumnValue text(&m_owner);
  text.InitValueMode(kHostTextZNarrow, 0);
  text.bSetFromHostTextNarrow("x", -1, nullptr);
  EXPECT_FALSE(bColumnValuesEqual(&text, nullptr));
  EXPECT_FALSE(bColumnValuesEqual(&text, &nullValue));
  EXPECT_TRUE(text.bIsEqual(text));

  CColumnValue pendingA(&m_owner);
  CColumnValue pendingB(&m_owner);
  // Both hold the same number, so only the mode can make them unequal. In this mode the data is
  // still to come, and what is held now says nothing about it.
  pendingA.SetTransferMode(2);
  pendingB.SetTransferMode(2);
  pendingA.pGetValuePtr()->SetInt4(1);
  pendingB.pGetValuePtr()->SetInt4(1);
  EXPECT_FALSE(pendingA.bIsEqual(pendingB)) << "pending data is never equal";

  CHostColumn column(2, 4);
  CColumnValue buffered(&m_owner);
  // A vector of its own, two bytes long: the letter and its terminator. The size given with the
  // buffer counts, not the 4 of the column, so a comparison that used the column's size would read
  // past the end.
  Bytes abX = Text("x", 2);
  buffered.bUseExternalBuffer(abX.data(), 2);
  buffered.SetColumnDescs(column.get(), nullptr);
  EXPECT_EQ(buffered.nCompare(text), 0) << "a buffer and a value with the same 8-bit text";
  EXPECT_TRUE(buffered.bIsEqual(text));
}

TEST_F(ColumnValue, CopiesTakeOwnerDescriptionsAndTheSourcesBytes) {
  CFakeOwner other;
  CHostColumn binary(23, 8);
  CColumnValue source(&other);
  // The buffer comes before the descriptions, because a change of mode drops them. In the other
  // order the bytes would be stored without the column that asks for the length prefix.
  ASSERT_TRUE(source.bAllocBuffer(kHostBinary, 8));
  source.SetColumnDescs(binary.get(), nullptr);
  source.bSetBytes("abc", 3, nullptr);
  EXPECT_EQ(BytesOf(source.pGetData(), 8), (Bytes{3, 0, 'a', 'b', 'c', 0, 0, 0}));

  // The copy starts with an owner of its own and gives it up for the source's, hence the counts 0
  // and 2. It also takes its own reference to the description, so that either of the two values
  // can go first.
  CColumnValue copy(&m_owner);
  ASSERT_TRUE(copy.bCopyFrom(&source, nullptr));
  EXPECT_EQ(copy.pGetOwner(), &other);
  EXPECT_EQ(other.m_nRefs, 2);
  EXPECT_EQ(m_owner.m_nRefs, 0);
  EXPECT_EQ(copy.nGetTransferMode(), 5);
  EXPECT_EQ(copy.pGetSqlDesc(), binary.get());
  EXPECT_EQ(binary.nOtherRefs(), 2);
  EXPECT_EQ(copy.nGetBytesWritten(), 3u);
  EXPECT_NE(copy.pGetData(), source.pGetData()) << "an own buffer of its own";
  EXPECT_EQ(BytesOf(copy.pGetData(), 8), (Bytes{3, 0, 'a', 'b', 'c', 0, 0, 0})) << "the source's layout";
  CTypedValue back;
  ASSERT_TRUE(copy.bGetValue(back));
  int nSize = 0;
  back->nGetDataSize(&nSize);
  EXPECT_EQ(nSize, 3);

  CColumnValue valueSource(&other);
  valueSource.InitValueMode(kHostInt8, 0);
  valueSource.pGetValuePtr()->SetInt8(-5);
  CColumnValue valueCopy(&m_owner);
  ASSERT_TRUE(valueCopy.bCopyFrom(&valueSource, nullptr));
  EXPECT_EQ(valueCopy.nGetTransferMode(), 1);
  int64_t n = 0;
  EXPECT_EQ(valueCopy.GetHeldValue().nGetInt8(&n), 0);
  EXPECT_EQ(n, -5);

  // Copying pending data takes over the mode but not the number: the target becomes NULL although
  // it held -5 and the source holds 3.
  CColumnValue pending(&other);
  pending.SetTransferMode(2);
  pending.pGetValuePtr()->SetInt8(3);
  ASSERT_TRUE(valueCopy.bCopyFrom(&pending, nullptr));
  EXPECT_EQ(valueCopy.nGetTransferMode(), 2);
  EXPECT_TRUE(valueCopy.GetHeldValue().bIsNull());

  ASSERT_TRUE(valueCopy.bCopyFrom(nullptr, nullptr));
  EXPECT_TRUE(valueCopy.GetHeldValue().bIsNull());
}

std::u16string HeldText(const CColumnValue &value) {
  const void *pData = nullptr;
  if (value.GetHeldValue()->nGetData(&pData) != 0 || !pData) return u"<none>";
  return static_cast<const char16_t *>(pData);
}

// A source that has a value but cannot give it fails the copy, which keeps
// what it held: never a NULL copy answered as success. Only a void source
// copies as NULL.
TEST_F(ColumnValue, CopyOfASourceThatCannotBeReadFailsAndKeepsTheCopy) {
  CHostColumn wide(29, 8);
  for (bool bPrepared : {true, false}) {
    SCOPED_TRACE(bPrepared ? "prepared copy of the same type" : "unprepared copy");
    const long nRuns = testing::nSweepFaults<testing::HostBlockFaults>([&](auto &run) {
      // Source and copy are built in each run and before faults are armed, so only bCopyFrom can
      // meet one. The copy starts with "old", which makes a target that was cleared before the
      // source was read stand out.
      CColumnValue source(&m_owner);
      UseBuffer(source, wide, 8);
      EXPECT_TRUE(source.bSetFromText(u"abc", -1, nullptr));
      CColumnValue copy(&m_owner);
      copy.InitValueMode(kHostText, 0);
      EXPECT_TRUE(copy.bSetFromText(u"old", -1, nullptr));
      if (bPrepared) EXPECT_TRUE(copy.bPrepare(nullptr));
      CErrorStatus status;
      const bool bCopied = run.Armed([&] { return copy.bCopyFrom(&source, &status); });
      if (!bCopied) {
        EXPECT_EQ(status.nGetErrorId(), kOutOfMemoryErrorId);
        EXPECT_EQ(HeldText(copy), u"old");
      } else {
        EXPECT_FALSE(copy.GetHeldValue().bIsNull());
        EXPECT_EQ(HeldText(copy), u"abc");
      }
      return bCopied;
    });
    // A single run would mean that the copy went through at once and no failure was ever seen, so
    // the checks in the failing branch would have proved nothing.
    EXPECT_GT(nRuns, 1);
  }
  // Values that are there but have no form to be read in.
  CHostColumn interface(32, 8);
  CColumnValue buffered(&m_owner);
  UseBuffer(buffered, interface, 8);
  CColumnValue pointer(&m_owner);
  pointer.SetTransferMode(4);
  pointer.bSetTextBytes("abc", 3);
  for (CColumnValue *pSource : {&buffered, &pointer}) {
    CColumnValue copy(&m_owner);
    copy.InitValueMode(kHostText, 0);
    EXPECT_TRUE(copy.bSetFromText(u"old", -1, nullptr));
    CErrorStatus status;
    EXPECT_FALSE(copy.bCopyFrom(pSource, &status)) << pSource->nGetTransferMode();
    EXPECT_EQ(status.nGetErrorId(), 53);
    EXPECT_EQ(HeldText(copy), u"old");
    EXPECT_EQ(copy.pGetOwner(), &m_owner);
  }
  CColumnValue voidSource(&m_owner);
  CColumnValue copy(&m_owner);
  copy.InitValueMode(kHostText, 0);
  EXPECT_TRUE(copy.bCopyFrom(&voidSource, nullptr));
}

TEST_F(ColumnValue, PreparedCopiesOfTheSameTypeStoreIntoTheirOwnLayout) {
  CHostColumn column(5, 4);
  CColumnValue target(&m_owner);
  UseBuffer(target, column, 4);
  // Being prepared and of the same type is what keeps the target's own mode. The number is written
  // into the buffer it already has, low byte first, instead of the target switching to the
  // source's value mode.
  ASSERT_TRUE(target.bPrepare(nullptr));
  CColumnValue source(&m_owner);
  source.InitValueMode(kHostInt4, 0);
  source.pGetValuePtr()->SetInt4(0x0A0B0C0D);
  ASSERT_TRUE(target.bCopyFrom(&source, nullptr));
  EXPECT_EQ(target.nGetTransferMode(), 3) << "still the caller's buffer";
  EXPECT_EQ(m_buffer, (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
}

TEST_F(ColumnValue, ClonesFollowTheCloneMapAndTheDriversFactory) {
  CColumnValue source(&m_owner);
  source.InitValueMode(kHostInt4, 0);
  source.pGetValuePtr()->SetInt4(11);
  // The map remembers which clone belongs to which source, so objects that share a value share its
  // clone too. The second call returns the same pointer, and there is still only one object to
  // delete.
  CHashMap map(7);
  CRefTypedValue *pClone = source.pClone(&map);
  ASSERT_NE(pClone, nullptr);
  EXPECT_EQ(source.pClone(&map), pClone) << "a source already in the map is not copied again";
  auto *pColumn = dynamic_cast<CColumnValue *>(pClone);
  ASSERT_NE(pColumn, nullptr);
  EXPECT_EQ(pColumn->pGetOwner(), &m_owner);
  EXPECT_EQ(pColumn->nCompare(source), 0);
  // The caller owns the clone. The map still holds its address afterwards, so this map must not be
  // used to clone the same source again.
  delete pClone;
  EXPECT_EQ(m_owner.m_nRefs, 1);

  CErrorStatus status;
  EXPECT_EQ(source.pCloneThroughDriver(&status), nullptr);
  EXPECT_EQ(status.nGetErrorId(), 12) << "no driver registered";
  {
    // The driver lives in its own block, and the copy is deleted before the block ends. The
    // expected count of one call shows that the copy came from the driver's factory, which makes
    // query item values rather than plain column values.
    CFakeValueDriver driver;
    CColumnValue *pCopy = source.pCloneThroughDriver(nullptr);
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(driver.m_nCalls, 1);
    EXPECT_NE(dynamic_cast<CQueryItemValue *>(pCopy), nullptr);
    int32_t n = 0;
    pCopy->GetHeldValue().nGetInt4(&n);
    EXPECT_EQ(n, 11);
    delete pCopy;
  }
  EXPECT_EQ(m_owner.m_nRefs, 1);
}

// The driver object's own services: its factory is the query-item value's.
class CRegisteredDriver final : public CDriverServices {
 public:
  CRegisteredDriver() { RegisterDriverServices(this); }
  ~CRegisteredDriver() { UnregisterDriverServices(this); }
};

TEST_F(ColumnValue, TheDriverServicesMakeTheCopiesThroughDriver) {
  CColumnValue source(&m_owner);
  source.InitValueMode(kHostInt4, 0);
  source.pGetValuePtr()->SetInt4(21);
  {
    CRegisteredDriver driver;
    EXPECT_EQ(pGetValueDriverServices(), &driver);
    CColumnValue *pCopy = source.pCloneThroughDriver(nullptr);
    ASSERT_NE(pCopy, nullptr);
    EXPECT_NE(dynamic_cast<CQueryItemValue *>(pCopy), nullptr);
    EXPECT_EQ(pCopy->pGetOwner(), &m_owner);
    // The test's source holds one reference and the copy the second, so a copy made by the driver
    // counts on the owner like any other.
    EXPECT_EQ(m_owner.m_nRefs, 2);
    delete pCopy;
  }
  EXPECT_EQ(pGetValueDriverServices(), nullptr) << "unregistered with the driver";
}

TEST_F(ColumnValue, CountedTypedValueTests) {
  // Void and empty are different questions. Only a value without a type is void; a NULL that has a
  // type is not, but it is empty, as is a text of length 0. The number 0 is neither, because it is
  // a value.
  struct {
    const char *pszName;
    void (*pfnSet)(CTypedValue &);
    bool bVoid;
    bool bEmpty;
  } aCases[] = {
      {"untyped", [](CTypedValue &) {}, true, true},
      {"NULL", [](CTypedValue &v) { v.SetType(kHostInt4); v.SetNull(); }, false, true},
      {"empty text", [](CTypedValue &v) { v.SetText(u""); }, false, true},
      {"empty 8-bit text", [](CTypedValue &v) { v.SetTextZNarrow(""); }, false, true},
      {"text", [](CTypedValue &v) { v.SetText(u"a"); }, false, false},
      {"number", [](CTypedValue &v) { v.SetInt4(0); }, false, false},
  };
  for (const auto &c : aCases) {
    CRefTypedValue value;
    c.pfnSet(*value.pGetValuePtr());
    EXPECT_EQ(value.bIsVoid(), c.bVoid) << c.pszName;
    EXPECT_EQ(value.bIsEmpty(), c.bEmpty) << c.pszName;
  }
  CRefTypedValue a;
  CRefTypedValue b;
  EXPECT_TRUE(a.bEquals(b)) << "both untyped";
  a.pGetValuePtr()->SetInt4(1);
  EXPECT_FALSE(a.bEquals(b));
  EXPECT_TRUE(a.bEquals(a));
  // Takes over both type and value. A null source below then clears the value but keeps the type,
  // so the holder still knows what it holds a NULL of.
  b.bSetFromRefValue(&a);
  EXPECT_EQ(b.GetHeldValue().nGetType(), kHostInt4);
  b.bSetFromRefValue(nullptr);
  EXPECT_TRUE(b.GetHeldValue().bIsNull());
  EXPECT_EQ(b.GetHeldValue().nGetType(), kHostInt4);
  EXPECT_EQ(a.nGetColumnType(), 5);

  RegisterValueHashBytes([](const void *, uint32_t n) { return n * 3u; });
  EXPECT_EQ(a.nGetHash(), 12u);
  RegisterValueHashBytes(nullptr);

  CHashMap map(7);
  CRefTypedValue *pClone = a.pClone(&map);
  ASSERT_NE(pClone, nullptr);
  int32_t n = 0;
  EXPECT_EQ(pClone->GetHeldValue().nGetInt4(&n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(a.pClone(&map), pClone);
  delete pClone;
}

}  // namespace
}  // namespace rurir
