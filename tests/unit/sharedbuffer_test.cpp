// Shared byte buffers over the test host's memory service: the default block,
// sharing, the unshare and reserve variants, conversions from wide and UTF-8.
// Shared wide strings are covered in sharedstring_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/SharedString.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

// Takes the length from the buffer and not from a terminator, so zero bytes inside the data are
// kept. It is also called on buffers without a block, which read as empty.
std::string Bytes(const CSharedBuffer &b) { return std::string(b.pszGet(), size_t(b.nGetLength())); }

// The header is four 32-bit words directly before the bytes: flags, reference count, capacity,
// length. The buffer must have a block. The words can be written, which the flag test below uses.
uint32_t *HeaderWords(const CSharedBuffer &b) {
  return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(b.pGetRaw()) - 16);
}

class SharedBuffer : public rurir::testing::CHostBlockTest {};

TEST_F(SharedBuffer, DefaultBufferIs32ZeroBytesFromTheHost) {
  const long nBefore = rurir::testing::nLiveHostBlocks();
  CSharedBuffer b;
  // Even a default buffer costs one host block; a buffer made from nullptr has none.
  EXPECT_EQ(rurir::testing::nLiveHostBlocks(), nBefore + 1);
  ASSERT_EQ(b.nGetLength(), 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(b.pGetBytes()[i], 0);
  EXPECT_EQ(b.pGetBytes()[32], 0);  // spare bytes behind the capacity
  EXPECT_EQ(b.pGetBytes()[33], 0);
  const uint8_t byte = 0xAB;
  // nFill32 reads a single byte through the pointer and repeats it 32 times. With a null pointer
  // it fills with zeros, as the failure table further down expects.
  ASSERT_EQ(b.nFill32(&byte), 0);
  EXPECT_EQ(Bytes(b), std::string(32, char(0xAB)));
  EXPECT_EQ(HeaderWords(b)[1], 1u);
  EXPECT_EQ(HeaderWords(b)[3], 32u);
}

TEST_F(SharedBuffer, WriteToSharedCopyLeavesOtherHolderIntact) {
  CSharedBuffer a("abc");
  CSharedBuffer b(a);
  EXPECT_EQ(a.nGetRefCount(), 2u);
  ASSERT_EQ(b.nSet("xyz!", 4), 0);
  EXPECT_EQ(Bytes(a), "abc");
  EXPECT_EQ(Bytes(b), "xyz!");
  // b gave up its reference when it moved to its own block, so a is the sole holder again and may
  // be written in place.
  EXPECT_EQ(a.nGetRefCount(), 1u);

  CSharedBuffer c;
  c = a;
  EXPECT_EQ(a.nGetRefCount(), 2u);
  // Self-assignment must not release the block before taking it again; the count stays at 2.
  c = c;
  EXPECT_EQ(a.nGetRefCount(), 2u);
  // Shortening writes a length and a terminator, so a shared holder needs its own block even
  // though the bytes would fit.
  ASSERT_EQ(c.nSetLength(2), 0);
  EXPECT_EQ(Bytes(c), "ab");
  EXPECT_EQ(Bytes(a), "abc");
  // A length of -1 means the text is measured up to its terminator.
  ASSERT_EQ(c.nSetText("long text", -1), 0);
  EXPECT_EQ(Bytes(c), "long text");
  EXPECT_EQ(c.pszGet()[9], 0);
}

TEST_F(SharedBuffer, SetReusesUnsharedBlockAndMovesOverlappingBytes) {
  CSharedBuffer b("0123456789");
  const void *pBlock = b.pGetRaw();
  // The source lies in the block being written: six bytes move down by two and the ranges overlap,
  // so the copy has to be a moving one. The block is unshared and large enough, hence the same
  // pointer afterwards.
  ASSERT_EQ(b.nSet(b.pGetBytes() + 2, 6), 0);
  EXPECT_EQ(b.pGetRaw(), pBlock);
  EXPECT_EQ(Bytes(b), "234567");
  // Setting zero bytes releases the block instead of keeping an empty one.
  ASSERT_EQ(b.nSet("", 0), 0);
  EXPECT_FALSE(b.bHasBlock());
  CSharedBuffer t("abcdef");
  // The length has to be measured before the first byte is written, because the text that is
  // measured is the text being overwritten.
  ASSERT_EQ(t.nSetText(t.pszGet() + 1, -1), 0);
  EXPECT_EQ(Bytes(t), "bcdef");
}

TEST_F(SharedBuffer, ReserveSharedKeepsFlagsAndUnshareDoesNot) {
  CSharedBuffer a("abcdef");
  // Sets the flags word directly, so the copies below show which operation carries it into a new
  // block.
  HeaderWords(a)[0] = 1;
  {
    CSharedBuffer b(a);
    // On a shared block nReserveShared makes a block of the requested size even when that is
    // smaller: 4 bytes of "abcdef" leave "abcd". The flags go along.
    ASSERT_EQ(b.nReserveShared(4), 0);
    EXPECT_NE(b.pGetRaw(), a.pGetRaw());
    EXPECT_EQ(HeaderWords(b)[0], 1u);
    EXPECT_EQ(Bytes(b), "abcd");
  }
  {
    CSharedBuffer b(a);
    // _nUnshare takes the size as a minimum: all six bytes are kept, there is room for 10, and the
    // flags start at 0.
    ASSERT_EQ(b._nUnshare(10), 0);
    EXPECT_NE(b.pGetRaw(), a.pGetRaw());
    EXPECT_EQ(HeaderWords(b)[0], 0u);
    EXPECT_EQ(Bytes(b), "abcdef");
    EXPECT_GE(b.nGetCapacity(), 10);
  }
  EXPECT_EQ(a.nGetRefCount(), 1u);
  EXPECT_EQ(a._nUnshare(3), 0);  // unshared and large enough: nothing
  EXPECT_EQ(Bytes(a), "abcdef");
}

// Sizes past the limit and negative sizes get the same answer, kSharedTooLarge.
TEST_F(SharedBuffer, LimitsAnswer108) {
  CSharedBuffer b("abc");
  // The calls run in order while the array is built, on one and the same buffer. Each has to leave
  // "abc" alone, or the later ones would start from something else. The nSet row passes a huge
  // length with a one-character source, so the size must be checked before a byte is read.
  struct {
    const char *pszWhat;
    int nResult;
  } cases[] = {
      {"_nUnshare 0x7FFFFF00", b._nUnshare(0x7FFFFF00)},
      {"_nUnshare negative on a large enough block", b._nUnshare(-1)},
      {"nReserveInPlace negative", b.nReserveInPlace(-1)},
      {"nReserve past the limit", b.nReserve(0x7FFFFF00)},
      {"nReserveShared negative", b.nReserveShared(-4)},
      {"nSet past the limit", b.nSet("x", 0x7FFFFF00)},
      {"nSetLength past the limit", b.nSetLength(0x7FFFFF00)},
      {"nAllocate negative", b.nAllocate(-1, "x", 1)},
  };
  for (const auto &c : cases) EXPECT_EQ(c.nResult, kSharedTooLarge) << c.pszWhat;
  EXPECT_EQ(Bytes(b), "abc");
}

TEST_F(SharedBuffer, ReserveInPlaceKeepsASharedBlockThatIsLargeEnough) {
  CSharedBuffer a("abcdef");
  CSharedBuffer b(a);
  // nReserveInPlace does not unshare when the capacity is enough. After it the block may still
  // belong to other holders, so it gives no right to write.
  ASSERT_EQ(b.nReserveInPlace(4), 0);
  EXPECT_EQ(b.pGetRaw(), a.pGetRaw());
  // 64 bytes do not fit, so b moves to a new block with its content and a keeps the old one.
  ASSERT_EQ(b.nReserveInPlace(64), 0);
  EXPECT_NE(b.pGetRaw(), a.pGetRaw());
  EXPECT_EQ(Bytes(b), "abcdef");
  CSharedBuffer none(nullptr);
  ASSERT_EQ(none.nReserveInPlace(5), 0);
  EXPECT_EQ(none.nGetCapacity(), 5);
}

TEST_F(SharedBuffer, SetLengthAndRawLengthAndCopies) {
  CSharedBuffer b(nullptr);
  EXPECT_FALSE(b.bHasBlock());
  // Without a block, nSetLength allocates exactly the length asked for and puts a terminator
  // behind it.
  ASSERT_EQ(b.nSetLength(5), 0);
  EXPECT_EQ(b.nGetCapacity(), 5);
  EXPECT_EQ(b.nGetLength(), 5);
  EXPECT_EQ(b.pGetBytes()[5], 0);
  b.CopyBytes("hey", 3);
  EXPECT_EQ(Bytes(b), "hey");
  // Two zero bytes follow the data, at 3 and 4, so the content also ends properly when read as
  // 16-bit text.
  EXPECT_EQ(b.pGetBytes()[3], 0);
  EXPECT_EQ(b.pGetBytes()[4], 0);
  // Writes over the terminator first and then moves the length behind it. SetLengthRaw(4) is
  // within the capacity of 5 and puts no new data in, so 'Z' becomes visible.
  b.pGetBuffer()[3] = 'Z';
  b.SetLengthRaw(4);
  EXPECT_EQ(Bytes(b), "heyZ");

  // The copy is cut to the capacity: 8 of the 10 bytes offered.
  ASSERT_EQ(b.nAllocate(8, "abcdefghij", 10), 0);
  EXPECT_EQ(Bytes(b), "abcdefgh");
  EXPECT_EQ(b.pGetBytes()[8], 0);
  ASSERT_EQ(b._nAllocateCopy(16, "xyz", 3), 0);
  EXPECT_EQ(b.nGetCapacity(), 16);
  EXPECT_EQ(Bytes(b), "xyz");
}

TEST_F(SharedBuffer, HostAllocationFailureIsPassedOnAndChangesNothing) {
  CSharedBuffer a("abc");
  CSharedBuffer shared(a);
  // 0 lets no further host allocation succeed; -1 at the end turns the failures off again.
  rurir::testing::FailHostAllocationsAfter(0);
  EXPECT_EQ(a.nSet("0123456789", 10), 14);
  // Even shortening to one byte needs memory here, because the block is shared. The host's code 14
  // comes back unchanged.
  EXPECT_EQ(shared.nSetLength(1), 14);
  EXPECT_EQ(shared.nFill32(nullptr), 14);
  EXPECT_EQ(Bytes(a), "abc");
  EXPECT_EQ(Bytes(shared), "abc");
  // Neither holder let go of the block on failure, so both references are still counted.
  EXPECT_EQ(a.nGetRefCount(), 2u);
  rurir::testing::FailHostAllocationsAfter(-1);
}

TEST_F(SharedBuffer, FromWideConvertsThroughTheCodePage) {
  CSharedBuffer b(nullptr);
  // In code page 1252 the euro sign is the single byte 0x80 and the accented e is 0xE9, so three
  // characters give three bytes.
  ASSERT_EQ(b.nSetFromWide(u"a\u20ac\u00e9", -1, 1252), 0);
  EXPECT_EQ(Bytes(b), "a\x80\xe9");
  EXPECT_EQ(b.pGetBytes()[3], 0);
  // A character the code page lacks becomes its default character.
  ASSERT_EQ(b.nSetFromWide(u"\u03a9x", 2, 1252), 0);
  EXPECT_EQ(Bytes(b), "?x");
  // In UTF-8 the same two characters take 2 + 3 = 5 bytes, more than the character count, so the
  // count cannot serve as the block size.
  ASSERT_EQ(b.nSetFromWide(u"\u00e9\u20ac", 2, 65001), 0);
  EXPECT_EQ(Bytes(b), "\xc3\xa9\xe2\x82\xac");
  ASSERT_EQ(b.nSetFromWide(u"abc", 0, 1252), 0);
  EXPECT_FALSE(b.bHasBlock());
  ASSERT_EQ(b.nSetFromWide(nullptr, -1, 1252), 0);
  EXPECT_FALSE(b.bHasBlock());
  // An unknown code page gives kSharedConversionFailed, a different answer from the host's memory
  // code.
  EXPECT_EQ(b.nSetFromWide(u"abc", 3, 424242), kSharedConversionFailed);
  EXPECT_FALSE(b.bHasBlock());
}

TEST_F(SharedBuffer, FromUtf8CopiesForUtf8AndConvertsOtherwise) {
  CSharedBuffer b(nullptr);
  // Source and target are both UTF-8, so the bytes come out as they went in.
  ASSERT_EQ(b.nSetFromUtf8("caf\xc3\xa9", 5, 65001), 0);
  EXPECT_EQ(Bytes(b), "caf\xc3\xa9");
  // Nine UTF-8 bytes shrink to six: the accented letter goes from 2 bytes to 1 and the euro sign
  // from 3 to 1.
  ASSERT_EQ(b.nSetFromUtf8("caf\xc3\xa9 \xe2\x82\xac", 9, 1252), 0);
  EXPECT_EQ(Bytes(b), "caf\xe9 \x80");
  ASSERT_EQ(b.nSetFromUtf8("x", 0, 1252), 0);
  EXPECT_FALSE(b.bHasBlock());
  EXPECT_EQ(b.nSetFromUtf8("\xc3\xa9", 2, 424242), kSharedConversionFailed);
  EXPECT_FALSE(b.bHasBlock());
}

// The block used to be n + 1 bytes: the Thai text, 13 bytes in UTF-8 and 16
// in 54936, was cut and the call answered 0.
TEST_F(SharedBuffer, FromUtf8SizesTheBlockByTheConversion) {
  const char kThai[] = "\xe0\xb8\x81\xe0\xb8\x82\xe0\xb8\x84 abc";
  CSharedBuffer b(nullptr);
  ASSERT_EQ(b.nSetFromUtf8(kThai, 13, 54936), 0);
  // Each Thai character grows from three bytes to four, 3 * 4 + 4 = 16 in all.
  EXPECT_EQ(Bytes(b), "\x81\x32\xce\x39\x81\x32\xcf\x30\x81\x32\xcf\x32 abc");
  // Without room for the block the host's answer comes back and nothing is kept.
  rurir::testing::FailHostAllocationsAfter(0);
  EXPECT_NE(b.nSetFromUtf8(kThai, 13, 54936), 0);
  rurir::testing::FailHostAllocationsAfter(-1);
  EXPECT_FALSE(b.bHasBlock());
}

#ifndef NDEBUG
TEST_F(SharedBuffer, RawWritesAssertOnASharedBlock) {
  // The threadsafe style runs the test program anew for the child process instead of going on in a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CSharedBuffer a("abc");
        CSharedBuffer b(a);
        b.CopyBytes("x", 1);
      },
      "shared");
  EXPECT_DEATH(
      {
        CSharedBuffer a("abc");
        CSharedBuffer b(a);
        b.SetLengthRaw(1);
      },
      "shared");
}
#endif

// Every operation that takes a block, failed at each of its host allocations
// in turn: it answers the service's code, leaves the buffer as it promises on
// failure, never touches another holder's block and leaks nothing.
TEST_F(SharedBuffer, EachAllocationFailureAnswersTheServiceCodeAndLeaksNothing) {
  // The operations that copy bytes keep the old content on failure. The conversions release the
  // old block first, so they end up empty.
  enum OnFailure { kUnchanged, kEmpty };
  // Run is a plain function pointer, so the lambdas may not capture anything. expected is a
  // std::string because the nFill32 row holds 32 zero bytes, which a C string could not carry.
  struct Case {
    const char *pszName;
    const char *pszStart;
    bool bShared;
    int (*Run)(CSharedBuffer &);
    std::string expected;
    OnFailure onFailure;
  } cases[] = {
      {"nSet growing", "ab", false, [](CSharedBuffer &b) { return b.nSet("abcdefgh", 8); },
       "abcdefgh", kUnchanged},
      {"nSet shared", "ab", true, [](CSharedBuffer &b) { return b.nSet("xy", 2); }, "xy",
       kUnchanged},
      {"nSetText own bytes", "abcdef", true,
       [](CSharedBuffer &b) { return b.nSetText(b.pszGet() + 2, -1); }, "cdef", kUnchanged},
      {"nAllocate", "ab", false, [](CSharedBuffer &b) { return b.nAllocate(9, "xyz", 3); }, "xyz",
       kUnchanged},
      {"_nAllocateCopy", "ab", false,
       [](CSharedBuffer &b) { return b._nAllocateCopy(9, "xyz", 3); }, "xyz", kUnchanged},
      {"nFill32", "ab", true, [](CSharedBuffer &b) { return b.nFill32(nullptr); },
       std::string(32, '\0'), kUnchanged},
      {"nReserve shared", "abc", true, [](CSharedBuffer &b) { return b.nReserve(64); }, "abc",
       kUnchanged},
      {"nReserveShared growing", "abc", false,
       [](CSharedBuffer &b) { return b.nReserveShared(64); }, "abc", kUnchanged},
      {"_nUnshare shared", "abc", true, [](CSharedBuffer &b) { return b._nUnshare(3); }, "abc",
       kUnchanged},
      {"nReserveInPlace growing", "abc", true,
       [](CSharedBuffer &b) { return b.nReserveInPlace(64); }, "abc", kUnchanged},
      {"nSetLength shared", "abcdef", true, [](CSharedBuffer &b) { return b.nSetLength(2); }, "ab",
       kUnchanged},
      {"nSetFromWide", "old", false,
       [](CSharedBuffer &b) { return b.nSetFromWide(u"a\u20ac", -1, 1252); }, "a\x80", kEmpty},
      {"nSetFromWide 932", "old", true,
       [](CSharedBuffer &b) { return b.nSetFromWide(u"\u30a2", 1, 932); }, "\x83\x41", kEmpty},
      {"nSetFromUtf8 copy", "old", false,
       [](CSharedBuffer &b) { return b.nSetFromUtf8("\xc3\xa9", 2, 65001); }, "\xc3\xa9", kEmpty},
      {"nSetFromUtf8 1252", "old", true,
       [](CSharedBuffer &b) { return b.nSetFromUtf8("\xc3\xa9", 2, 1252); }, "\xe9", kEmpty},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName);
    rurir::testing::nSweepFaults<rurir::testing::HostBlockFaults>([&](auto &run) {
      // Buffer and second holder are built anew for each run and outside Armed, so the injected
      // failure hits the operation under test and not its setup.
      CSharedBuffer b(c.pszStart);
      CSharedBuffer holder(nullptr);
      if (c.bShared) holder.Share(b);
      const std::string before = Bytes(b);
      const int nResult = run.Armed([&] { return c.Run(b); });
      const std::string after = Bytes(b);
      // Success needs the zero answer and the right content. A call that answers 0 with wrong
      // bytes therefore lands in the branch below and fails the check for 14.
      const bool bSucceeded = nResult == 0 && after == c.expected;
      if (!bSucceeded) {
          EXPECT_EQ(nResult, 14);
        if (c.onFailure == kEmpty) {
          EXPECT_TRUE(after.empty());
        } else {
          EXPECT_EQ(after, before);
        }
      }
      if (c.bShared) {
        EXPECT_EQ(Bytes(holder), before) << "other holder changed";
      }
      return bSucceeded;
    }, 8);
  }
}

TEST_F(SharedBuffer, ConversionsPastTheLimitOrWithBadLengthsAnswer108) {
  CSharedBuffer b("keep");
  // -1 would mean "measure the text"; other negative lengths are refused.
  EXPECT_EQ(b.nSetFromWide(u"x", -5, 1252), kSharedTooLarge);
  EXPECT_FALSE(b.bHasBlock());  // released first, as the conversions are
  CSharedString s(u"keep");
  EXPECT_EQ(s.nSetFromCodePage("x", -5, 1252), kSharedTooLarge);
  EXPECT_FALSE(s.bHasBlock());
  // nSetChars has no such meaning for -1 and refuses it like any negative count.
  EXPECT_EQ(s.nSetChars(u"x", -1), kSharedTooLarge);
}

TEST_F(SharedBuffer, WritesPastTheCapacityAreRefused) {
#ifdef NDEBUG
  CSharedBuffer b(nullptr);
  ASSERT_EQ(b.nReserve(4), 0);
  b.CopyBytes("ab", 2);
  // 8 bytes do not fit in 4, and the write is refused whole: nothing is cut to size, and "ab"
  // stays with its length of 2.
  b.CopyBytes("abcdefgh", 8);
  EXPECT_EQ(Bytes(b), "ab");
  b.SetLengthRaw(5);
  EXPECT_EQ(b.nGetLength(), 2);
  // A length equal to the capacity is still allowed; the terminator goes into the spare bytes
  // behind it.
  b.SetLengthRaw(4);
  EXPECT_EQ(b.nGetLength(), 4);
#else
  // In a debug build the same write ends the process. The empty pattern accepts whatever message
  // comes with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CSharedBuffer b(nullptr);
        b.nReserve(4);
        b.CopyBytes("abcdefgh", 8);
      },
      "");
#endif
}

}  // namespace
}  // namespace rurir
