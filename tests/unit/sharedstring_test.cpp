// Shared UTF-16 strings over the test host's memory service: sharing and
// copy-on-write, limits, aliasing of sources in the own block, host failures.
// Byte buffers are covered in sharedbuffer_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SharedString.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

// nGetLength() counts characters, not bytes. A string without a block gives an empty text, which
// many tests below rely on after a failure or a release.
std::u16string Text(const CSharedString &s) { return std::u16string(s.pszGet(), size_t(s.nGetLength())); }

class SharedString : public rurir::testing::CHostBlockTest {};

TEST_F(SharedString, HeaderLayoutIsFlagsCountCapacityLengthBeforeText) {
  CSharedString s(u"abcd");
  // The header starts 16 bytes before the text. pHeader stays valid to the end of the test because
  // neither setting the flag nor copying the string moves the block.
  const auto *pHeader =
      reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(s.pGetRaw()) - 16);
  EXPECT_EQ(pHeader[0], 0u);      // flags
  EXPECT_EQ(pHeader[1], 1u);      // count
  EXPECT_GE(pHeader[2], 8u);      // capacity in bytes
  EXPECT_EQ(pHeader[3], 8u);      // length in bytes
  EXPECT_EQ(s.pszGet()[4], u'\0');
  // The flag lives in the block and not in the string object, so the holders of a shared block see
  // the same flag.
  s.SetFlag(true);
  EXPECT_EQ(pHeader[0], 1u);
  CSharedString copy(s);
  EXPECT_EQ(pHeader[1], 2u);
}

TEST_F(SharedString, TerminatorAtFullCapacityUsesTheTwoSpareBytes) {
  // Length equal to capacity: the terminator lands in the spare bytes, which
  // the sanitizer build checks are really there.
  CSharedString s;
  // Exactly 3 characters are reserved, so three copied characters leave no room for the terminator
  // inside the capacity.
  ASSERT_EQ(s.nReserve(3), 0);
  EXPECT_EQ(s.nGetCapacity(), 3);
  s.CopyAt(u"xyz", 3, 0);
  EXPECT_EQ(s.nGetLength(), 3);
  EXPECT_EQ(s.pszGet()[3], u'\0');
  EXPECT_EQ(Text(s), u"xyz");
}

TEST_F(SharedString, WriteToSharedCopyLeavesOtherHolderIntact) {
  CSharedString a(u"abc");
  CSharedString b(a);
  EXPECT_EQ(a.pGetRaw(), b.pGetRaw());
  EXPECT_EQ(a.nGetRefCount(), 2u);
  ASSERT_EQ(b.nAppend(u"def", 3), 0);
  EXPECT_EQ(Text(a), u"abc");
  EXPECT_EQ(Text(b), u"abcdef");
  EXPECT_EQ(a.nGetRefCount(), 1u);
  EXPECT_EQ(b.nGetRefCount(), 1u);

  // Every kind of change unshares first.
  struct Case {
    const char *pszName;
    void (*Change)(CSharedString &);
    std::u16string expected;
  } cases[] = {
      {"nSetN", [](CSharedString &s) { s.nSetN(u"zz", 2); }, u"zz"},
      {"Truncate", [](CSharedString &s) { s.Truncate(2); }, u"He"},
      {"TrimRight", [](CSharedString &s) { s.TrimRight(); }, u"Hello"},
      {"Trim", [](CSharedString &s) { s.Trim(); }, u"Hello"},
      {"MakeLowerAscii", [](CSharedString &s) { s.MakeLowerAscii(); }, u"hello  "},
      {"ReplaceAll", [](CSharedString &s) { s.ReplaceAll(u"l", u"L"); }, u"HeLLo  "},
      {"nAppendString", [](CSharedString &s) { s.nAppendString(CSharedString(u"!")); }, u"Hello  !"},
      {"nReserve", [](CSharedString &s) { s.nReserve(100); }, u"Hello  "},
  };
  for (const Case &c : cases) {
    // A fresh pair for each case, so one change cannot hide another.
    CSharedString original(u"Hello  ");
    CSharedString holder(original);
    c.Change(holder);
    EXPECT_EQ(Text(original), u"Hello  ") << c.pszName;
    EXPECT_EQ(Text(holder), c.expected) << c.pszName;
    // A count of 1 shows that the holder gave its reference back after moving away; a kept one
    // would hold the block for good.
    EXPECT_EQ(original.nGetRefCount(), 1u) << c.pszName;
  }
}

TEST_F(SharedString, CountsFollowCopiesSharesAndReleases) {
  CSharedString a(u"x");
  {
    CSharedString b(a);
    CSharedString c;
    // Share drops c's own block, none here, and takes a reference to a's: a, b and c make 3.
    c.Share(a);
    EXPECT_EQ(a.nGetRefCount(), 3u);
    c.Share(c);  // self: nothing
    EXPECT_EQ(a.nGetRefCount(), 3u);
    b = b;
    EXPECT_EQ(a.nGetRefCount(), 3u);
    c.Empty();
    EXPECT_EQ(a.nGetRefCount(), 2u);
    EXPECT_TRUE(c.bIsEmpty());
    // A string without a block still gives a readable, terminated empty text and not a null
    // pointer.
    EXPECT_EQ(c.pszGet()[0], u'\0');
  }
  EXPECT_EQ(a.nGetRefCount(), 1u);
  // Moving hands the reference over, so the count stays 1 and the source is left without a block.
  CSharedString moved(std::move(a));
  EXPECT_EQ(moved.nGetRefCount(), 1u);
  EXPECT_FALSE(a.bHasBlock());
  // The raw release is what holders of a bare text pointer use.
  // A holder whose reference is given up by hand, never destroyed.
  alignas(CSharedString) unsigned char storage[sizeof(CSharedString)];
  // Built in raw storage so that no destructor runs. The reference is given up through
  // ReleaseSharedText instead; a destructor as well would release it a second time.
  auto *pHolder = new (storage) CSharedString(moved);
  // A null pointer is accepted and changes no count.
  ReleaseSharedText(nullptr);
  EXPECT_EQ(moved.nGetRefCount(), 2u);
  ReleaseSharedText(pHolder->pGetRaw());
  EXPECT_EQ(moved.nGetRefCount(), 1u);
}

TEST_F(SharedString, SizesPastTheLimitAnswer108AndChangeNothing) {
  CSharedString s(u"keep");
  const void *pBefore = s.pGetRaw();
  // The source has one character, so the size has to be refused before anything is read from it.
  EXPECT_EQ(s.nSetN(u"x", 0x7FFFFF00), kSharedTooLarge);
  EXPECT_EQ(s.nReserve(0x7FFFFF00), kSharedTooLarge);
  EXPECT_EQ(s.nReserve(-2), kSharedTooLarge);
  EXPECT_EQ(s.nReserveShared(0x7FFFFFFF), kSharedTooLarge);
  EXPECT_EQ(s.nAllocate(-5, nullptr, 0), kSharedTooLarge);
  // Here the added count alone is not the point: the sum with the 4 characters already present has
  // to be checked.
  EXPECT_EQ(s.nAppend(u"x", 0x7FFFFEFF), kSharedTooLarge);  // 4 + limit
  EXPECT_EQ(s.pGetRaw(), pBefore);
  EXPECT_EQ(Text(s), u"keep");
}

TEST_F(SharedString, HostAllocationFailureIsAnsweredWithServiceCode) {
  CSharedString s(u"abc");
  const void *pBefore = s.pGetRaw();
  rurir::testing::FailHostAllocationsAfter(0);
  EXPECT_EQ(s.nAppend(u"defghijk", 8), 14);
  EXPECT_EQ(Text(s), u"abc");
  // Copying takes no memory, just a reference, so it works while host allocations fail.
  CSharedString shared(s);
  EXPECT_EQ(shared.nSetN(u"zz", 2), 14);  // a shared block needs a new one
  EXPECT_EQ(Text(shared), u"abc");
  // nMakeUnique cannot get its block, and both holders go on sharing the old one, hence the count
  // of 2.
  EXPECT_EQ(shared.nMakeUnique(), 14);
  EXPECT_EQ(shared.nGetRefCount(), 2u);
  CSharedString empty;
  EXPECT_EQ(empty.nSet(u"x"), 14);
  EXPECT_FALSE(empty.bHasBlock());
  EXPECT_EQ(s.pGetRaw(), pBefore);
  // Turns the failures off again, so that later allocations get their memory.
  rurir::testing::FailHostAllocationsAfter(-1);
}

TEST_F(SharedString, SetNReusesAnUnsharedBlockAndReleasesOnEmpty) {
  CSharedString s;
  ASSERT_EQ(s.nReserve(10), 0);
  const void *pBlock = s.pGetRaw();
  // "hello" fits the 10 reserved characters and nobody else holds the block, so the text is
  // written in place and the pointer stays.
  ASSERT_EQ(s.nSet(u"hello"), 0);
  EXPECT_EQ(s.pGetRaw(), pBlock);
  EXPECT_EQ(Text(s), u"hello");
  // -1 measures the text, while a count of 0 or a null text, both below, releases the block.
  EXPECT_EQ(s.nSetN(u"abc", -1), 0);
  EXPECT_EQ(Text(s), u"abc");
  EXPECT_EQ(s.nSetN(u"abc", 0), 0);
  EXPECT_FALSE(s.bHasBlock());
  EXPECT_EQ(s.nSet(nullptr), 0);
  EXPECT_FALSE(s.bHasBlock());
}

TEST_F(SharedString, SetNFromInsideOwnTextMovesOverlappingCharacters) {
  CSharedString s(u"abcdef");
  ASSERT_EQ(s.nSetN(s.pszGet() + 1, 5), 0);  // overlapping copy
  EXPECT_EQ(Text(s), u"bcdef");
  CSharedString t(u"abcdef");
  // The string is source and target at once: "cdef" has to be moved to the front of the very block
  // it is read from.
  ASSERT_EQ(t.nMid(t, 2), 0);
  EXPECT_EQ(Text(t), u"cdef");
}

TEST_F(SharedString, AppendOfOwnTextSurvivesTheReallocation) {
  CSharedString s(u"abc");  // capacity exactly 3: the append must grow
  ASSERT_EQ(s.nGetCapacity(), 3);
  // The source pointer is into the block that the growth replaces. The old block has to stay
  // readable until its characters are copied.
  ASSERT_EQ(s.nAppend(s.pszGet(), 3), 0);
  EXPECT_EQ(Text(s), u"abcabc");
  // The source starts at an offset: "abcabc" from position 4 is "bc".
  ASSERT_EQ(s.nAppend(s.pszGet() + 4, 2), 0);
  EXPECT_EQ(Text(s), u"abcabcbc");
  // Shared: the append gets a block of its own; the source stays readable.
  CSharedString other(s);
  ASSERT_EQ(other.nAppend(other.pszGet(), 2), 0);
  EXPECT_EQ(Text(other), u"abcabcbcab");
  EXPECT_EQ(Text(s), u"abcabcbc");
  // The string appended to itself.
  ASSERT_EQ(s.nAppendString(s), 0);
  EXPECT_EQ(Text(s), u"abcabcbcabcabcbc");
}

TEST_F(SharedString, AppendClearsTheMarkerAndAppendStringTakesTheOthers) {
  CSharedString s(u"ab");
  s.SetFlag(true);
  // nAppend changes the text, and the flag no longer holds for it, so it is cleared.
  ASSERT_EQ(s.nAppend(u"c", 1), 0);
  EXPECT_FALSE(s.bGetFlag());
  CSharedString marked(u"zz");
  marked.SetFlag(true);
  // nAppendString leaves the flag as the appended string has it, here set, although s had lost its
  // own.
  ASSERT_EQ(s.nAppendString(marked), 0);
  EXPECT_TRUE(s.bGetFlag());
  EXPECT_EQ(Text(s), u"abczz");
  // Into an empty string the other's block is shared.
  CSharedString empty;
  // With nothing to join, a reference to the other block is enough; no characters are copied and
  // the flag comes with the block.
  ASSERT_EQ(empty.nAppendString(marked), 0);
  EXPECT_EQ(empty.pGetRaw(), marked.pGetRaw());
  // Appending null or zero characters is not a change. It must not unshare, so the count below is
  // still 2.
  EXPECT_EQ(empty.nAppendText(nullptr), 0);
  EXPECT_EQ(empty.nAppend(u"x", 0), 0);
  EXPECT_EQ(empty.nGetRefCount(), 2u);
}

TEST_F(SharedString, TruncateTrimAndMid) {
  CSharedString s(u"abc");
  s.Truncate(3);
  EXPECT_EQ(Text(s), u"abc");
  // A negative length is ignored, like one that is not shorter than the text.
  s.Truncate(-1);
  EXPECT_EQ(Text(s), u"abc");
  s.SetFlag(true);
  // Cutting the text clears the flag, as appending does.
  s.Truncate(2);
  EXPECT_EQ(Text(s), u"ab");
  EXPECT_FALSE(s.bGetFlag());
  // Cutting to nothing releases the block, the same as setting an empty text.
  s.Truncate(0);
  EXPECT_FALSE(s.bHasBlock());

  // Only the space character is trimmed: in the last row the tab stays in front while the space
  // behind goes. Spaces inside the text are kept.
  struct {
    const char16_t *pszIn;
    const char16_t *pszTrim;
    const char16_t *pszTrimRight;
  } cases[] = {
      {u"   ", u"", u""},        {u"  x ", u"x", u"  x"}, {u"x", u"x", u"x"},
      {u" a b ", u"a b", u" a b"}, {u"\tx ", u"\tx", u"\tx"},
  };
  for (const auto &c : cases) {
    CSharedString t(c.pszIn), r(c.pszIn);
    t.Trim();
    r.TrimRight();
    // nTextLength gives the end of the 16-bit text, which is narrowed character by character for
    // the message; that works because the inputs are ASCII.
    EXPECT_EQ(Text(t), c.pszTrim) << "Trim of '" << std::string(c.pszIn, c.pszIn + nTextLength(c.pszIn)) << "'";
    EXPECT_EQ(Text(r), c.pszTrimRight);
    // A text of spaces alone ends without a block and not with an empty one.
    if (*c.pszTrim == 0) {
      EXPECT_FALSE(t.bHasBlock());
    }
  }

  CSharedString src(u"hello"), out(u"old");
  ASSERT_EQ(src.nMid(out, 1), 0);
  EXPECT_EQ(Text(out), u"ello");
  // Start 5 equals the length of "hello". The call answers 0 and out keeps its earlier text, so
  // the answer does not tell whether something was copied.
  ASSERT_EQ(src.nMid(out, 5), 0);  // outside: nothing
  EXPECT_EQ(Text(out), u"ello");
}

TEST_F(SharedString, FindAnswersMinusOneOutsideTheText) {
  CSharedString s(u"abcabc");
  EXPECT_EQ(s.nFind(u"ca"), 2);
  EXPECT_EQ(s.nFind(u"x"), -1);
  // An empty search text is never found, not even at position 0.
  EXPECT_EQ(s.nFind(u""), -1);
  // The search starts at 1, but the answer counts from the beginning of the text: 3.
  EXPECT_EQ(s.nFindN(u"abc", 3, 1), 3);
  // 4 + 3 is 7, past the 6 characters, so nothing is compared behind the end.
  EXPECT_EQ(s.nFindN(u"abc", 3, 4), -1);  // start + n past the length
  EXPECT_EQ(s.nFindN(u"abc", 0, 0), -1);
  EXPECT_EQ(s.nFindN(u"abc", 3, -1), -1);
  EXPECT_EQ(CSharedString().nFind(u"a"), -1);
}

TEST_F(SharedString, ReplaceAllTable) {
  // Matches are taken from left to right without overlap: "aaa" with "aa" to "b" uses the first
  // two and leaves "a", giving "ba". Inserted text is not searched again, or the last row would
  // not end. An empty search text changes nothing.
  struct {
    const char16_t *pszIn, *pszFind, *pszRepl, *pszOut;
  } cases[] = {
      {u"aaa", u"aa", u"b", u"ba"},        {u"abcabc", u"b", u"", u"acac"},
      {u"abc", u"x", u"y", u"abc"},        {u"xx", u"x", u"", u""},
      {u"a.b", u".", u"...", u"a...b"},    {u"abc", u"", u"y", u"abc"},
      {u"abab", u"ab", u"abab", u"abababab"},
  };
  for (const auto &c : cases) {
    CSharedString s(c.pszIn);
    EXPECT_EQ(s.ReplaceAll(c.pszFind, c.pszRepl), 0);
    EXPECT_EQ(Text(s), c.pszOut);
  }
  CSharedString e;
  EXPECT_EQ(e.ReplaceAll(u"a", u"b"), 0);
  EXPECT_FALSE(e.bHasBlock());
  // Find and replacement taken from the string itself.
  CSharedString self(u"a-b-c");
  // The search text is "-" and the replacement "a-b", both read from the string being changed: a +
  // a-b + b + a-b + c gives "aa-bba-bc". They have to stay readable until the result is complete.
  EXPECT_EQ(self.ReplaceAllN(self.pszGet() + 1, 1, self.pszGet(), 3), 0);
  EXPECT_EQ(Text(self), u"aa-bba-bc");
}

TEST_F(SharedString, ReplaceAllPastTheLimitAnswers108AndLeavesTheString) {
  // 1,000 occurrences, each replaced by 2.2M characters: about 2.2G
  // characters, beyond the limit (and beyond 32 bits of bytes).
  std::u16string text;
  // 2,000 characters, of which the 1,000 semicolons are replaced and the 1,000 letters stay.
  for (int i = 0; i < 1000; ++i) text += u"x;";
  CSharedString s(text.c_str());
  const void *pBefore = s.pGetRaw();
  const std::u16string big(2200000, u'R');
  // The result would have 1,000 * 2,200,000 + 1,000 = 2,200,001,000 characters, more than a signed
  // 32-bit count holds, so the size has to be worked out in wider numbers and before any
  // allocation.
  EXPECT_EQ(s.ReplaceAll(u";", big.c_str()), kSharedTooLarge);
  EXPECT_EQ(s.pGetRaw(), pBefore);
  EXPECT_EQ(Text(s), text);
}

TEST_F(SharedString, ReplaceAllAllocationFailureLeavesTheString) {
  CSharedString s(u"a;b;c");
  rurir::testing::FailHostAllocationsAfter(0);
  EXPECT_EQ(s.ReplaceAll(u";", u"--"), 14);
  rurir::testing::FailHostAllocationsAfter(-1);
  EXPECT_EQ(Text(s), u"a;b;c");
}

TEST_F(SharedString, SetConcatMeasuresOnceAndCopiesInOrder) {
  CSharedString s(u"old");
  // The casts give the arguments the type of a text pointer, which a bare nullptr does not have.
  // Three missing texts make an empty result: the answer is 0 and "old" is released.
  EXPECT_EQ(s.nSetConcat(3, (const char16_t *)nullptr, (const char16_t *)nullptr,
                         (const char16_t *)nullptr),
            0);
  EXPECT_FALSE(s.bHasBlock());
  // Null and empty texts count as zero characters and do not end the list; "cd" after them is
  // still taken.
  EXPECT_EQ(s.nSetConcat(4, u"ab", (const char16_t *)nullptr, u"", u"cd"), 0);
  EXPECT_EQ(Text(s), u"abcd");
  // More texts than the inline slots.
  std::u16string expected;
  const char16_t *t = u"0123456789";
  // 20 texts of 10 characters make 200.
  ASSERT_EQ(s.nSetConcat(20, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t, t), 0);
  for (int i = 0; i < 20; ++i) expected += t;
  EXPECT_EQ(Text(s), expected);
}

TEST_F(SharedString, SetConcatGivenItsOwnTextKeepsIt) {
  CSharedString s;
  ASSERT_EQ(s.nReserve(20), 0);  // room enough: the block would be reused
  ASSERT_EQ(s.nSet(u"abc"), 0);
  // Writing "xy" at the front of the own block would destroy "abc" before it is read, so the
  // source has to be kept apart until it is copied.
  ASSERT_EQ(s.nSetConcat(2, u"xy", s.pszGet()), 0);
  EXPECT_EQ(Text(s), u"xyabc");
  // The own text is used twice, 5 + 1 + 5 = 11 characters, and must be the old one both times.
  ASSERT_EQ(s.nSetConcat(3, s.pszGet(), u"-", s.pszGet()), 0);
  EXPECT_EQ(Text(s), u"xyabc-xyabc");
}

TEST_F(SharedString, SetConcatFailureReleasesTheString) {
  CSharedString s(u"a");
  rurir::testing::FailHostAllocationsAfter(0);
  // Unlike nAppend or nSetN, a failed nSetConcat does not keep the old text, so callers cannot go
  // back to it.
  EXPECT_EQ(s.nSetConcat(2, u"bbbbbbbb", u"cccccccc"), 14);
  rurir::testing::FailHostAllocationsAfter(-1);
  EXPECT_FALSE(s.bHasBlock());
}

TEST_F(SharedString, ReserveKeepsTextAndFlagsWhenUnsharing) {
  CSharedString a(u"abcdef");
  a.SetFlag(true);
  CSharedString b(a);
  ASSERT_EQ(b.nReserveShared(3), 0);  // shared: a new block of 3 with 3 characters
  EXPECT_EQ(Text(b), u"abc");
  EXPECT_TRUE(b.bGetFlag());
  EXPECT_EQ(Text(a), u"abcdef");
  // Growing keeps the three characters that were left; the others are not fetched back from a.
  ASSERT_EQ(b.nReserve(50), 0);
  EXPECT_GE(b.nGetCapacity(), 50);
  EXPECT_EQ(Text(b), u"abc");
}

TEST_F(SharedString, AllocateCopiesAtMostTheRequestedCount) {
  CSharedString s(u"old");
  // A count of 0 is accepted and does nothing, unlike nSetN, which releases the block for it.
  EXPECT_EQ(s.nAllocate(0, u"x", 1), 0);
  EXPECT_EQ(Text(s), u"old");
  // The first number is the capacity and the last the number of characters offered; the smaller of
  // the two is copied. Here that is 3 into room for 5, in the next call 2 of 8.
  ASSERT_EQ(s.nAllocate(5, u"abcdefgh", 3), 0);
  EXPECT_EQ(s.nGetCapacity(), 5);
  EXPECT_EQ(Text(s), u"abc");
  ASSERT_EQ(s.nAllocate(2, u"abcdefgh", 8), 0);
  EXPECT_EQ(Text(s), u"ab");
  EXPECT_EQ(s.nSetChars(u"xyz", 2), 0);
  EXPECT_EQ(Text(s), u"xy");
  // A null text with a count is an error here and releases the old text, while nSet(nullptr)
  // answers 0.
  EXPECT_EQ(s.nSetChars(nullptr, 2), kSharedConversionFailed);
  EXPECT_FALSE(s.bHasBlock());
}

TEST_F(SharedString, SetLengthAndCopyAtWriteTheTerminator) {
  CSharedString s;
  ASSERT_EQ(s.nReserve(8), 0);
  s.CopyAt(u"abcd", 4, 0);
  // CopyAt sets the length to offset plus count, 1 + 2 = 3. The 'd' of "abcd" is cut off, so this
  // is no way to patch the middle of a text.
  s.CopyAt(u"XY", 2, 1);
  EXPECT_EQ(Text(s), u"aXY");
  // Overwrites the terminator and then lets SetLength put a new one behind it; 4 is within the
  // capacity of 8.
  s.pszGetBuffer()[3] = u'q';
  s.SetLength(4);
  EXPECT_EQ(Text(s), u"aXYq");
  EXPECT_EQ(s.pszGet()[4], u'\0');
  // A length of 0 releases the block, so pointers taken from pszGetBuffer() are no longer valid
  // after it.
  s.SetLength(0);
  EXPECT_FALSE(s.bHasBlock());
}

#ifndef NDEBUG
TEST_F(SharedString, WritesWithoutUnsharingAssertOnASharedBlock) {
  // CopyAt and SetLength write without taking a copy first, so the other holder would see the
  // change. A debug build stops instead, with a message containing "shared".
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CSharedString a(u"abc");
        CSharedString b(a);
        b.CopyAt(u"x", 1, 0);
      },
      "shared");
  EXPECT_DEATH(
      {
        CSharedString a(u"abc");
        CSharedString b(a);
        b.SetLength(2);
      },
      "shared");
}
#endif

TEST_F(SharedString, FormatReservesTheEstimateAndSetsTheRealLength) {
  CSharedString s(u"old");
  // "KVIDX" + "12" + "-3" is 9 characters. The reserved room may be larger, so the length has to
  // come from what was written.
  ASSERT_EQ(s.nFormat(u"KVIDX%u%d", 12u, -3), 0);
  EXPECT_EQ(Text(s), u"KVIDX12-3");
  EXPECT_GE(s.nGetCapacity(), s.nGetLength());
  // %02X writes 10 as "0A": uppercase and filled to two digits.
  ASSERT_EQ(s.nFormat(u"NUMERIC(%d,%d) %s %02X", 18, 4, u"x", 10), 0);
  EXPECT_EQ(Text(s), u"NUMERIC(18,4) x 0A");
  ASSERT_EQ(s.nFormat(u""), 0);
  EXPECT_TRUE(s.bIsEmpty());
}

TEST_F(SharedString, FormatWithItsOwnTextAsArgument) {
  CSharedString s(u"abc");
  // Both arguments point into the block that gets the result, so the old text has to live until
  // formatting is done.
  ASSERT_EQ(s.nFormat(u"[%s|%s]", s.pszGet(), s.pszGet()), 0);
  EXPECT_EQ(Text(s), u"[abc|abc]");
  CSharedString copy(s);
  // The argument belongs to copy, which shares its block with s. The result must go elsewhere, and
  // copy keeps its text.
  ASSERT_EQ(s.nFormat(u"<%s>", copy.pszGet()), 0);
  EXPECT_EQ(Text(s), u"<[abc|abc]>");
  EXPECT_EQ(Text(copy), u"[abc|abc]");
}

TEST_F(SharedString, FormatAllocationFailureLeavesItEmpty) {
  CSharedString s(u"abc");
  rurir::testing::FailHostAllocationsAfter(0);
  // The old text is gone after a failed nFormat, so the answer has to be checked before the string
  // is used.
  EXPECT_EQ(s.nFormat(u"%d", 5), 14);
  rurir::testing::FailHostAllocationsAfter(-1);
  EXPECT_FALSE(s.bHasBlock());
}

TEST_F(SharedString, SetFromCodePage) {
  CSharedString s(u"old");
  // The length is measured, and the byte 0x80 becomes the euro sign, U+20AC: two bytes give two
  // characters.
  ASSERT_EQ(s.nSetFromCodePage("\x80x", -1, 1252), 0);
  EXPECT_EQ(Text(s), u"\u20acx");
  EXPECT_EQ(s.pszGet()[2], u'\0');
  // Five UTF-8 bytes become four characters, since the accented letter takes two bytes.
  ASSERT_EQ(s.nSetFromCodePage("caf\xc3\xa9", 5, 65001), 0);
  EXPECT_EQ(Text(s), u"caf\u00e9");
  // 932: a two-byte character whose trail byte is ASCII ("\x83\x41" katakana A).
  ASSERT_EQ(s.nSetFromCodePage("a\x83\x41", 3, 932), 0);
  EXPECT_EQ(Text(s), u"a\u30a2");
  ASSERT_EQ(s.nSetFromCodePage("abc", 0, 1252), 0);
  EXPECT_FALSE(s.bHasBlock());
  ASSERT_EQ(s.nSetFromCodePage(nullptr, -1, 1252), 0);
  EXPECT_FALSE(s.bHasBlock());
  // Gives the string a text again, so that the failed conversion can be seen to release it.
  s.nSet(u"x");
  EXPECT_EQ(s.nSetFromCodePage("abc", 3, 424242), kSharedConversionFailed);
  EXPECT_FALSE(s.bHasBlock());
}

TEST_F(SharedString, MakeLowerAsciiMapsOnlyAtoZ) {
  // The accented capital stays because it is outside ASCII, and '[' stays because it comes
  // directly after 'Z'. Both would change under a wider rule.
  CSharedString s(u"ABC xyz \u00c9Z[");
  ASSERT_EQ(s.MakeLowerAscii(), 0);
  EXPECT_EQ(Text(s), u"abc xyz \u00c9z[");
}

TEST_F(SharedString, ManyHoldersOnThreadsKeepTheCountExact) {
  CSharedString a(u"shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&a] {
      // Each round takes two references and gives both back. Four threads do this at once on one
      // block, so a count that is not changed atomically would end up wrong or free the block
      // early.
      for (int i = 0; i < 20000; ++i) {
        CSharedString b(a);
        CSharedString c;
        c.Share(b);
      }
    });
  // The threads use a by reference, so they have to end before the count is read and before a is
  // destroyed.
  for (auto &th : threads) th.join();
  EXPECT_EQ(a.nGetRefCount(), 1u);
}

// Every operation that takes a block, failed at each of its host allocations
// in turn: it answers the service's code (14 here), leaves the string as the
// operation promises on failure, never touches another holder's block and
// leaks nothing. The last run lets every allocation through.
TEST_F(SharedString, EachAllocationFailureAnswersTheServiceCodeAndLeaksNothing) {
  // kVoid: an operation without a result, which leaves the string unchanged.
  enum OnFailure { kUnchanged, kEmpty, kVoid };
  // Run always gives an int, so the operations without a result return 0 in their lambda. A null
  // pszStart starts from a string without a block.
  struct Case {
    const char *pszName;
    const char16_t *pszStart;
    bool bShared;  // a second holder shares the block
    int (*Run)(CSharedString &);
    const char16_t *pszExpected;
    OnFailure onFailure;
  } cases[] = {
      {"nSetN growing", u"ab", false, [](CSharedString &s) { return s.nSetN(u"abcdefgh", 8); },
       u"abcdefgh", kUnchanged},
      {"nSetN shared", u"ab", true, [](CSharedString &s) { return s.nSetN(u"xy", 2); }, u"xy",
       kUnchanged},
      {"nSet into empty", nullptr, false, [](CSharedString &s) { return s.nSet(u"new"); }, u"new",
       kUnchanged},
      {"nAllocate", u"ab", false, [](CSharedString &s) { return s.nAllocate(9, u"xyz", 3); },
       u"xyz", kUnchanged},
      {"nSetChars", u"ab", true, [](CSharedString &s) { return s.nSetChars(u"xyz", 3); }, u"xyz",
       kUnchanged},
      {"nAppend growing", u"abc", false, [](CSharedString &s) { return s.nAppend(u"defghijk", 8); },
       u"abcdefghijk", kUnchanged},
      {"nAppend shared", u"abc", true, [](CSharedString &s) { return s.nAppend(u"d", 1); },
       u"abcd", kUnchanged},
      {"nAppend own text", u"abc", false,
       [](CSharedString &s) { return s.nAppend(s.pszGet() + 1, 2); }, u"abcbc", kUnchanged},
      {"nAppendString", u"abc", true,
       [](CSharedString &s) { return s.nAppendString(s); }, u"abcabc", kUnchanged},
      {"nSetConcat", u"old", false,
       [](CSharedString &s) { return s.nSetConcat(2, u"abcdef", u"ghijkl"); }, u"abcdefghijkl",
       kEmpty},
      {"nSetConcat own text", u"old", true,
       [](CSharedString &s) { return s.nSetConcat(2, s.pszGet(), u"!"); }, u"old!", kEmpty},
      {"nReserve shared", u"abc", true, [](CSharedString &s) { return s.nReserve(64); }, u"abc",
       kUnchanged},
      {"nMakeUnique", u"abc", true, [](CSharedString &s) { return s.nMakeUnique(); }, u"abc",
       kUnchanged},
      {"MakeLowerAscii shared", u"ABC", true, [](CSharedString &s) { return s.MakeLowerAscii(); },
       u"abc", kUnchanged},
      {"ReplaceAll", u"a;b", true, [](CSharedString &s) { return s.ReplaceAll(u";", u"--"); },
       u"a--b", kUnchanged},
      {"nFormat", u"old", false,
       [](CSharedString &s) { return s.nFormat(u"%s-%d", s.pszGet(), 42); }, u"old-42", kEmpty},
      {"nSetFromCodePage 1252", u"old", false,
       [](CSharedString &s) { return s.nSetFromCodePage("\x80", 1, 1252); }, u"\u20ac", kEmpty},
      {"nSetFromCodePage 932", u"old", true,
       [](CSharedString &s) { return s.nSetFromCodePage("\x83\x41", 2, 932); }, u"\u30a2",
       kEmpty},
      {"Truncate shared", u"Hello", true,
       [](CSharedString &s) { s.Truncate(2); return 0; }, u"He", kVoid},
      {"Trim shared", u" x ", true, [](CSharedString &s) { s.Trim(); return 0; }, u"x", kVoid},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName);
    rurir::testing::nSweepFaults<rurir::testing::HostBlockFaults>([&](auto &run) {
      // Made outside Armed, like the second holder, so the injected failures count from the first
      // allocation of the operation itself.
      CSharedString s(c.pszStart);
      CSharedString holder;
      if (c.bShared) holder.Share(s);
      const std::u16string before = Text(s);
      const int nResult = run.Armed([&] { return c.Run(s); });
      const std::u16string after = Text(s);
      // For the kVoid cases nResult is 0 either way, so the text alone tells success from failure.
      // In the other cases an answer of 0 with a wrong text is caught by the check for 14.
      const bool bSucceeded = nResult == 0 && after == c.pszExpected;
      if (!bSucceeded) {
          // A failure is always told, except by the operations without a result.
          EXPECT_EQ(nResult, c.onFailure == kVoid ? 0 : 14);
        if (c.onFailure == kEmpty) {
          EXPECT_TRUE(after.empty());
        } else {
          // For kVoid this is the only sign of failure a caller gets: the text is as long as it
          // was before.
          EXPECT_EQ(after, before);
        }
      }
      if (c.bShared) {
        // Sharing must protect the second holder on success and on failure alike, so this is
        // checked in both.
        EXPECT_EQ(Text(holder), before) << "other holder changed";
      }
      // Tells the sweep whether this run got through, which is how it learns that no allocation is
      // left to fail.
      return bSucceeded;
    }, 8);
  }
}

TEST_F(SharedString, FromCodePageOfUndefinedBytesSubstitutesAndGoesOn) {
  // 1253 leaves 0xAA undefined: substituted without flags, the rest converted.
  CSharedString s;
  // One undefined byte does not fail the conversion: it becomes U+FFFD, and the byte behind it is
  // still converted, to a Greek alpha.
  ASSERT_EQ(s.nSetFromCodePage("a\xaa\xe1", 3, 1253), 0);
  ASSERT_EQ(s.nGetLength(), 3);
  EXPECT_EQ(s.pszGet()[0], u'a');
  EXPECT_EQ(s.pszGet()[1], u'\ufffd');
  EXPECT_EQ(s.pszGet()[2], u'\u03b1');
  // Code page 0 is 1252 here.
  ASSERT_EQ(s.nSetFromCodePage("\x80", -1, 0), 0);
  EXPECT_EQ(Text(s), u"\u20ac");
}

// The raw writers never grow: past the capacity a debug build stops, a
// release build refuses the write (the sanitizer build would see an overflow).
TEST_F(SharedString, WritesPastTheCapacityAreRefused) {
#ifdef NDEBUG
  CSharedString s;
  ASSERT_EQ(s.nReserve(4), 0);
  s.CopyAt(u"ab", 2, 0);
  // Offset and count are added for the check. The refused write changes neither characters nor
  // length, so "ab" is still whole.
  s.CopyAt(u"xyz", 3, 2);  // 5 > 4
  EXPECT_EQ(Text(s), u"ab");
  s.SetLength(5);
  EXPECT_EQ(Text(s), u"ab");
  s.CopyAt(u"cd", 2, 2);  // exactly the capacity
  EXPECT_EQ(Text(s), u"abcd");
#else
  // In a debug build the process ends at the write, so the check runs in a child process and any
  // message is accepted.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CSharedString s;
        s.nReserve(4);
        s.CopyAt(u"xyzxy", 5, 0);
      },
      "");
#endif
}

}  // namespace
}  // namespace rurir
