// The test host itself: every later test leans on its string and memory
// services, its service log and its variants, so their rules are pinned here.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <iterator>
#include <string>

#include "support/TestHost.h"

namespace rurir::testing {
namespace {

using abi::IHostStringService;

// ResetTestHost runs on both sides of each test because the charset, the main version, the
// language answers and the allocation switch belong to the host and not to the fixture. The start
// values checked below, charset 0 and version 2, hold only after a reset.
class TestHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetTestHost(); }
  void TearDown() override { ResetTestHost(); }

  // A length of -1 makes the service find the end of a zero-terminated text itself; tests that
  // need explicit lengths call the service directly.
  static int nCompare(const char16_t *a, const char16_t *b) {
    return pTestStringService()->nCompare(IHostStringService::kLocaleDefault,
                                          IHostStringService::kIgnoreCaseAccents, a, -1, b, -1);
  }
  // The returned count leaves out the terminator, so 64 units hold a result of at most 63. A
  // refused fold returns 0 and reads here as an empty string.
  static std::u16string Fold(const char16_t *p) {
    char16_t buffer[64];
    int n = pTestStringService()->nFold(IHostStringService::kLocaleFold,
                                        IHostStringService::kIgnoreCaseAccents, buffer, 64, p, -1);
    return std::u16string(buffer, n);
  }
};

TEST_F(TestHostTest, CompareIgnoresCaseAndAccents) {
  // Accents fold away, but a letter is not expanded: in the last row but one the sharp s meets the
  // first "s" of "strasse" after an equal "stra" and ranks above it, hence 1 and not 0.
  struct Case {
    const char16_t *a, *b;
    int nSign;
  } cases[] = {
      {u"\u00C9lan", u"elan", 0},           {u"ELAN", u"elan", 0},
      {u"\u0160koda", u"skoda", 0},         {u"\u0141\u00F3d\u017A", u"lodz", 0},
      {u"na\u00EFve", u"NAIVE", 0},         {u"\u00FF", u"\u0178", 0},
      {u"abc", u"abd", -1},                 {u"abd", u"ABC", 1},
      {u"ab", u"abc", -1},                  {u"", u"", 0},
      {u"stra\u00DFe", u"strasse", 1},      {u"\u00C6", u"ae", 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    int n = nCompare(cases[i].a, cases[i].b);
    // Reduces the answer to -1, 0 or 1, so a comparison may return a difference of any size as
    // long as its sign is right.
    EXPECT_EQ((n > 0) - (n < 0), cases[i].nSign) << "case " << i;
  }
}

TEST_F(TestHostTest, CompareHonoursExplicitLengths) {
  // Three units stop before the X and the Y, leaving "abc" against "ABC", which match. With four,
  // the last letters differ by more than case.
  EXPECT_EQ(pTestStringService()->nCompare(0x400, 3, u"abcX", 3, u"ABCY", 3), 0);
  EXPECT_NE(pTestStringService()->nCompare(0x400, 3, u"abcX", 4, u"ABCY", 4), 0);
}

TEST_F(TestHostTest, TextsThatCompareEqualFoldAlike) {
  // The rule across both calls is that equal comparison implies an equal fold. A change to one
  // table without the other would break it.
  const char16_t *groups[][3] = {
      {u"\u00C9lan", u"elan", u"\u00E9LAN"},
      {u"\u0106\u0107\u010C", u"ccc", u"C\u0109\u010B"},
      {u"stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},
  };
  for (auto &group : groups) {
    for (auto *p : group) {
      EXPECT_EQ(nCompare(p, group[0]), 0);
      EXPECT_EQ(Fold(p), Fold(group[0]));
    }
  }
  EXPECT_EQ(Fold(u"\u00C9lan"), u"elan");
  EXPECT_EQ(Fold(u"Stra\u00DFe").size(), 6u);  // sharp s stays one unit
}

TEST_F(TestHostTest, FoldNeedsRoomForTerminator) {
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  // "abcd" needs five units with its terminator and gets 0. "ABC" needs exactly four and gets 3.
  // The x filling means that the string read back ends at 3 only if the terminator was written.
  EXPECT_EQ(pTestStringService()->nFold(1036, 3, buffer, 4, u"abcd", -1), 0);
  EXPECT_EQ(pTestStringService()->nFold(1036, 3, buffer, 4, u"ABC", -1), 3);
  EXPECT_EQ(std::u16string(buffer), u"abc");
}

TEST_F(TestHostTest, MapsOneCharacterToUpperOrLower) {
  auto *p = pTestStringService();
  // The pairs rule out simple arithmetic: 0xFF maps to 0x178, outside its own block, and the upper
  // case is the even code in 0x100 but the odd one in 0x139.
  struct Case {
    char16_t lower, upper;
  } pairs[] = {{u'a', u'A'}, {0xE9, 0xC9}, {0xFF, 0x178}, {0x101, 0x100}, {0x13A, 0x139}, {0x17E, 0x17D}};
  for (auto c : pairs) {
    EXPECT_EQ(p->chMap(c.lower, IHostStringService::kMapUpper), c.upper);
    EXPECT_EQ(p->chMap(c.upper, IHostStringService::kMapLower), c.lower);
  }
  EXPECT_EQ(p->chMap(0xDF, IHostStringService::kMapUpper), 0xDF);
  // 0xD7 is the multiplication sign and sits among the capital letters; adding 0x20 as for its
  // neighbours would turn it into the division sign 0xF7.
  EXPECT_EQ(p->chMap(0xD7, IHostStringService::kMapLower), 0xD7);
  EXPECT_EQ(p->chMap(u'1', IHostStringService::kMapUpper), u'1');
}

TEST_F(TestHostTest, ReportsCurrentCharset) {
  EXPECT_EQ(pTestStringService()->nGetCharset(), 0);
  SetHostCharset(127);
  EXPECT_EQ(pTestStringService()->nGetCharset(), 127);
  EXPECT_NE(pTestSecondStringService(), pTestStringService());
}

TEST_F(TestHostTest, MemoryBlocksCarryHeaderAndSpareBytes) {
  auto *pMemory = pTestMemoryService();
  // Counts are compared with this starting value, so blocks that are alive for other reasons do
  // not disturb the test.
  long nLive = nLiveHostBlocks();
  void *pText = nullptr;
  ASSERT_EQ(pMemory->nAllocate(&pText, 10), 0);
  // The service hands out the address of the text, and the header lies directly in front of it,
  // one SharedTextHeader back.
  auto *pHeader = static_cast<abi::SharedTextHeader *>(pText) - 1;
  EXPECT_EQ(pHeader->nRefCount, 1u);
  EXPECT_EQ(pHeader->nCapacity, 10u);
  EXPECT_EQ(pHeader->nLength, 0u);
  EXPECT_EQ(pHeader->nFlags, 0u);
  std::memset(pText, 'x', 12);  // capacity and both spare bytes are ours
  EXPECT_EQ(nLiveHostBlocks(), nLive + 1);
  // Takes the address of the pointer because the block may move; the header has to be worked out
  // again from the new value. Byte 9, the last of the old capacity, must have come along.
  ASSERT_EQ(pMemory->nReallocate(&pText, 100), 0);
  EXPECT_EQ((static_cast<abi::SharedTextHeader *>(pText) - 1)->nCapacity, 100u);
  EXPECT_EQ(static_cast<char *>(pText)[9], 'x');
  EXPECT_EQ(pMemory->nFree(pText), 0);
  EXPECT_EQ(nLiveHostBlocks(), nLive);
}

TEST_F(TestHostTest, MemoryFailureSwitchAnswersNotEnoughMemory) {
  auto *pMemory = pTestMemoryService();
  void *pFirst = nullptr, *pSecond = nullptr;
  // One allocation may still succeed. The second answers 14 and leaves its pointer null, and a
  // reallocation falls under the same switch.
  FailHostAllocationsAfter(1);
  ASSERT_EQ(pMemory->nAllocate(&pFirst, 4), 0);
  EXPECT_EQ(pMemory->nAllocate(&pSecond, 4), 14);
  EXPECT_EQ(pSecond, nullptr);
  EXPECT_EQ(pMemory->nReallocate(&pFirst, 8), 14);
  // -1 ends the failures. The refused reallocation left pFirst valid, so it still has to be freed,
  // and that answers 0.
  FailHostAllocationsAfter(-1);
  EXPECT_EQ(pMemory->nFree(pFirst), 0);
}

TEST_F(TestHostTest, FreeOfUnknownBlockIsCountedNotPerformed) {
  long nBad = nBadHostFrees();
  // A stack array that was never allocated by the service; the address handed over has 16 readable
  // bytes in front of it. Really freeing it would damage the process, so only the answer 87 and
  // the counter may change.
  char text[32] = {};
  EXPECT_EQ(pTestMemoryService()->nFree(text + 16), 87);
  EXPECT_EQ(nBadHostFrees(), nBad + 1);
}

TEST_F(TestHostTest, ExecutionAnswersServicesAndLogsThem) {
  // Looks the function up by its exported name and casts it, so the export and the calling
  // signature are tested together.
  auto pfnExecution = reinterpret_cast<abi::HostExecutionFn>(dlsym(pTestHostHandle(), "Execution"));
  ASSERT_NE(pfnExecution, nullptr);
  EXPECT_EQ(pfnExecution(3053, 9), reinterpret_cast<intptr_t>(pTestMainService()));
  EXPECT_EQ(pfnExecution(3053, 12), reinterpret_cast<intptr_t>(pTestStringService()));
  EXPECT_EQ(pfnExecution(3053, 13), reinterpret_cast<intptr_t>(pTestMemoryService()));
  EXPECT_EQ(pfnExecution(3053, 2), 7);
  EXPECT_EQ(pfnExecution(3053, 18), reinterpret_cast<intptr_t>(pHostLanguageWord()));
  // The same two requests now get other answers, 0 in place of the word's address and 3 in place
  // of 7.
  SetHostLanguageWordAnswer(false);
  SetHostLanguageAnswer(3);
  EXPECT_EQ(pfnExecution(3053, 18), 0);
  EXPECT_EQ(pfnExecution(3053, 2), 3);
  EXPECT_EQ(pfnExecution(1234, 9), 0);  // not a service request: not logged
  // The order of the calls is kept and repeats are not merged; request 18 is logged the second
  // time too, although it was answered with 0.
  EXPECT_EQ(HostServiceLog(), (std::vector<int>{9, 12, 13, 2, 18, 18, 2}));
  ClearHostServiceLog();
  EXPECT_TRUE(HostServiceLog().empty());
}

TEST_F(TestHostTest, MainServiceVersionFollowsControl) {
  EXPECT_EQ(pTestMainService()->nGetVersion(), 2);
  SetHostMainVersion(1);
  EXPECT_EQ(pTestMainService()->nGetVersion(), 1);
}

TEST_F(TestHostTest, VariantsLackTheirOneName) {
  // Each variant is also asked for names it must still have, so that a test using it meets one
  // absence and not a library that failed to load.
  void *hFull = pTestHostHandle();
  void *hNoExecution = pLoadLibraryOnce(pszTestHostWithoutExecutionPath());
  void *hNoContient = pLoadLibraryOnce(pszTestHostWithoutContientSouplePath());
  EXPECT_NE(dlsym(hFull, "Execution"), nullptr);
  EXPECT_NE(dlsym(hFull, "nContientSoupleEx"), nullptr);
  EXPECT_EQ(dlsym(hNoExecution, "Execution"), nullptr);
  EXPECT_NE(dlsym(hNoExecution, "nContientSoupleEx"), nullptr);
  EXPECT_NE(dlsym(hNoContient, "Execution"), nullptr);
  EXPECT_EQ(dlsym(hNoContient, "nContientSoupleEx"), nullptr);
  EXPECT_NE(dlsym(hNoContient, "nContientTresSoupleEx"), nullptr);
}

TEST_F(TestHostTest, VariantWithoutFinConversionLacksOnlyThatName) {
  void *hNoFin = pLoadLibraryOnce(pszTestHostWithoutFinConversionPath());
  EXPECT_NE(dlsym(pTestHostHandle(), "FinConversion"), nullptr);
  EXPECT_EQ(dlsym(hNoFin, "FinConversion"), nullptr);
  EXPECT_NE(dlsym(hNoFin, "nConversionDepassementExt"), nullptr);
  EXPECT_NE(dlsym(hNoFin, "pQueryProxy"), nullptr);
}

TEST_F(TestHostTest, OperatorsAnswerFailureAndQueryProxyAnswers102) {
  // The comparison and the equality have real bodies; the other 28 fail.
  auto pfn = reinterpret_cast<abi::HostOperatorFn>(dlsym(pTestHostHandle(), "nSuperieurEx"));
  ASSERT_NE(pfn, nullptr);
  // 5 is a marker: a failing operator returns -1 and must not write its output. The equality of 7
  // and 7 later returns 0 as status and replaces the marker with 1.
  int nOut = 5;
  EXPECT_EQ(pfn(nullptr, 0, nullptr, 0, &nOut, 0, 0), -1);
  EXPECT_EQ(nOut, 5);
  EXPECT_EQ(nLastHostOperator(), 8);
  auto pfnEqual = reinterpret_cast<abi::HostOperatorFn>(dlsym(pTestHostHandle(), "nEgaliteEx"));
  ASSERT_NE(pfnEqual, nullptr);
  const int32_t a = 7, b = 7;
  EXPECT_EQ(pfnEqual(&a, 8, &b, 8, &nOut, 0, 0), 0);
  EXPECT_EQ(nOut, 1);
  EXPECT_EQ(nLastHostOperator(), 7);
  auto pfnProxy = reinterpret_cast<abi::HostQueryProxyFn>(dlsym(pTestHostHandle(), "pQueryProxy"));
  ASSERT_NE(pfnProxy, nullptr);
  EXPECT_EQ(pfnProxy(102), pHostQueryProxyObject());
  // An argument other than 102 gets null but is still recorded, as the next line checks.
  EXPECT_EQ(pfnProxy(5), nullptr);
  EXPECT_EQ(nLastHostQueryProxyArgument(), 5);
}

}  // namespace
}  // namespace rurir::testing
