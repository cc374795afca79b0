// Module entry against the internal library: what the exports do to the
// module's globals, the component binding's effects, the operator table, the
// conversion proxy and the export boundary.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "host/HostComponent.h"
#include "host/ModuleEntry.h"
#include "foundation/HostBoundary.h"
#include "host/ModuleGlobals.h"
#include "platform/DynLib.h"
#include "platform/Memory.h"
#include "platform/ModuleLock.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"

namespace rurir {
namespace {

using namespace rurir::testing;

class ModuleEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHost();
    // Unwinds starts and initialisations an earlier test may have left. Sixteen is more than the
    // tests use; the surplus calls have no effect, as a stop without a component still answers 1
    // and the initialisation count does not drop below 0.
    for (int i = 0; i < 16; ++i) Execution(kCommandStop, 0);
    for (int i = 0; i < 16; ++i) ExternalTermLibrary();
    for (auto &pfn : gtabHostOperators) pfn = nullptr;
    gpHostMainService = nullptr;
    gpHostStringService = nullptr;
    gpHostMemoryService = nullptr;
    gnMessageLanguage.store(12);
    // A start can leave this pointer on the test host's word, so it is set back to the module's
    // own word, not only the value.
    gpnMessageLanguage.store(&gnMessageLanguage);
    gpConversionProxy = nullptr;
    gpfnHostConversion = nullptr;
    gpfnHostConversionEnd = nullptr;
    // Cleared after the stops and terminations above, so that a test finds only its own calls in
    // the log.
    ClearHostServiceLog();
  }
  void TearDown() override {
    // The hook goes first: the next SetUp terminates the module several times and would otherwise
    // still be able to run it.
    SetTerminationHook(nullptr);
    platform::testing::ResetAllocationFailures();
    ResetTestHost();
  }

  // Starts the component through the export, as a host does, with a record of five words whose
  // second one is the host's handle. The record is static, so it outlives the call, and each start
  // overwrites it.
  static intptr_t nStart(void *hHost) {
    static uintptr_t record[5];
    record[0] = 12;
    record[1] = reinterpret_cast<uintptr_t>(hHost);
    record[2] = record[3] = record[4] = 0;
    return Execution(kCommandStart, reinterpret_cast<intptr_t>(record));
  }
};

TEST_F(ModuleEntryTest, KindTwentyEightRecordsHostLevelKindSevenDoesNot) {
  uint32_t nOut = 0;
  // Initialisation sets the host level to 0, which gives the checks below a known starting point.
  bExternalInitLibrary(nullptr);
  EXPECT_EQ(gnHostLevel, 0u);
  EXPECT_EQ(bDLLCompatible(7, 45, &nOut), 1);
  EXPECT_EQ(gnHostLevel, 0u);
  // The level is recorded even when the answer is a refusal: 37 is turned down but stored. Kind 7
  // accepts 45 without storing it, and kind 3 neither accepts nor stores.
  EXPECT_EQ(bDLLCompatible(28, 37, &nOut), 0);
  EXPECT_EQ(gnHostLevel, 37u);
  EXPECT_EQ(bDLLCompatible(28, 40, &nOut), 1);
  EXPECT_EQ(gnHostLevel, 40u);
  EXPECT_EQ(bDLLCompatible(3, 99, &nOut), 0);
  EXPECT_EQ(gnHostLevel, 40u);
}

TEST_F(ModuleEntryTest, InitialisationStoresHandleAndResetsHostLevel) {
  int nMarker = 0;
  // A value other than 0, so that the reset by the initialisation can be seen.
  gnHostLevel = 77;
  EXPECT_EQ(bExternalInitLibrary(&nMarker), 1);
  EXPECT_EQ(gnInitCount, 1);
  EXPECT_EQ(gbInitDone, 1);
  EXPECT_EQ(ghModule, &nMarker);
  EXPECT_EQ(gnHostLevel, 0u);
  EXPECT_EQ(bExternalInitLibrary(nullptr), 1);  // nested: no re-initialisation
  EXPECT_EQ(ghModule, &nMarker);
  ExternalTermLibrary();
  // Two initialisations need two terminations. The first brings the count from 2 to 1 and the
  // module stays initialised.
  EXPECT_EQ(gbInitDone, 1);
  ExternalTermLibrary();
  EXPECT_EQ(gbInitDone, 0);
  EXPECT_EQ(gnInitCount, 0);
}

TEST_F(ModuleEntryTest, TerminationCountIsClampedAtZero) {
  // An unmatched termination must leave the count at 0. At -1 the next initialisation would only
  // bring it back to 0 and would not count as the first one, so the handle would not be stored.
  ExternalTermLibrary();
  EXPECT_EQ(gnInitCount, 0);
  int nMarker = 0;
  EXPECT_EQ(bExternalInitLibrary(&nMarker), 1);
  EXPECT_EQ(gbInitDone, 1);
  EXPECT_EQ(ghModule, &nMarker);
}

TEST_F(ModuleEntryTest, StartBindsServicesAndLanguageWord) {
  SetHostLanguageAnswer(4);
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  ASSERT_NE(gpclHostComponent, nullptr);
  EXPECT_EQ(gpclHostComponent->hGetHostModule(), pTestHostHandle());
  EXPECT_EQ(reinterpret_cast<void *>(gpclHostComponent->pfnGetHostExecution()),
            dlsym(pTestHostHandle(), "Execution"));
  EXPECT_EQ(gpHostMainService, pTestMainService());
  EXPECT_EQ(gpHostStringService, pTestStringService());
  EXPECT_EQ(gpHostMemoryService, pTestMemoryService());
  // Two effects of one start: the language the host answers goes into the module's own word, and
  // the global pointer moves to the host's word. Readers go through the pointer, so they follow
  // the host from then on.
  EXPECT_EQ(gnMessageLanguage.load(), 4);
  EXPECT_EQ(reinterpret_cast<int32_t *>(gpnMessageLanguage.load()), pHostLanguageWord());
  *pHostLanguageWord() = 21;  // the host changes its word: the module reads it
  EXPECT_EQ(gpnMessageLanguage.load()->load(), 21);
  EXPECT_EQ(gnComponentStarts, 1);
}

TEST_F(ModuleEntryTest, ZeroAnswerToService18KeepsModulesOwnWord) {
  SetHostLanguageWordAnswer(false);
  SetHostLanguageAnswer(5);
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  // Without a word from the host the pointer stays on the module's own word, which still receives
  // the language the host answered, 5.
  EXPECT_EQ(gpnMessageLanguage.load(), &gnMessageLanguage);
  EXPECT_EQ(gpnMessageLanguage.load()->load(), 5);
}

TEST_F(ModuleEntryTest, Command4878ReplacesStringService) {
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  // The start has already bound the first string service, so the new pointer shows that the
  // command replaces it and does not only fill an empty place.
  EXPECT_EQ(Execution(kCommandStringService, reinterpret_cast<intptr_t>(pTestSecondStringService())), 1);
  EXPECT_EQ(gpHostStringService, pTestSecondStringService());
}

TEST_F(ModuleEntryTest, FailedBindingDestroysComponentAndCountsNoStart) {
  // This host library has no Execution to bind. The start must undo what it made: no component
  // stays behind and the start is not counted, so no stop is owed.
  EXPECT_EQ(nStart(pLoadLibraryOnce(pszTestHostWithoutExecutionPath())), 0);
  EXPECT_EQ(gpclHostComponent, nullptr);
  EXPECT_EQ(gnComponentStarts, 0);
}

TEST_F(ModuleEntryTest, ComponentThatCannotBeMadeFailsStart) {
  // The first allocation already fails, so the component is not made. The empty log below shows
  // that no host service was asked before that.
  platform::testing::FailAllocationsAfter(0);
  EXPECT_EQ(nStart(pTestHostHandle()), 0);
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(gpclHostComponent, nullptr);
  EXPECT_EQ(gnComponentStarts, 0);
  EXPECT_TRUE(HostServiceLog().empty());
}

// Starts counted before a termination used to survive it: after the next
// initialisation a balanced start and stop left the component alive.
TEST_F(ModuleEntryTest, TerminationForgetsStartsOfDestroyedComponent) {
  bExternalInitLibrary(nullptr);
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  ExternalTermLibrary();
  EXPECT_EQ(gpclHostComponent, nullptr);
  EXPECT_EQ(gnComponentStarts, 0);
  bExternalInitLibrary(nullptr);
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  // With the two old starts still counted, the start above would have made three, and this stop
  // would have left two and a living component.
  EXPECT_EQ(Execution(kCommandStop, 0), 1);
  EXPECT_EQ(gpclHostComponent, nullptr);
}

// What the termination hook saw each time it ran.
struct HookRun {
  bool bComponentAlive;
  // True when another thread could not take the module lock while the hook ran.
  bool bLockHeldByTerminator;
};
std::vector<HookRun> gvHookRuns;

// Tries the lock from a second thread, because the thread running the hook may itself be the
// holder and its own attempt would not show whether others are kept out. The join comes before
// bFree is read, and a lock that was obtained is given back.
void RecordHookRun() {
  bool bFree = false;
  std::thread other([&] {
    bFree = platform::bTryEnterModuleLock();
    if (bFree) platform::LeaveModuleLock();
  });
  other.join();
  gvHookRuns.push_back({gpclHostComponent != nullptr, !bFree});
}

// The hook runs once per last termination, under the module lock and before
// the component goes; nested terminations and an unmatched one do not run it.
TEST_F(ModuleEntryTest, TerminationHookRunsAtCountZeroUnderLockBeforeComponentGoes) {
  // The list is global and keeps the runs of earlier tests until it is cleared.
  gvHookRuns.clear();
  SetTerminationHook(&RecordHookRun);
  bExternalInitLibrary(nullptr);
  bExternalInitLibrary(nullptr);
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  // The count goes from 2 to 1, so the hook must stay silent; only the next termination reaches 0.
  ExternalTermLibrary();
  EXPECT_TRUE(gvHookRuns.empty());
  ExternalTermLibrary();
  ASSERT_EQ(gvHookRuns.size(), 1u);
  EXPECT_TRUE(gvHookRuns[0].bComponentAlive);
  EXPECT_TRUE(gvHookRuns[0].bLockHeldByTerminator);
  EXPECT_EQ(gpclHostComponent, nullptr);
  ExternalTermLibrary();
  EXPECT_EQ(gvHookRuns.size(), 1u);
  // Without a component (no start) it still runs at count 0.
  bExternalInitLibrary(nullptr);
  ExternalTermLibrary();
  ASSERT_EQ(gvHookRuns.size(), 2u);
  EXPECT_FALSE(gvHookRuns[1].bComponentAlive);
  SetTerminationHook(nullptr);
  bExternalInitLibrary(nullptr);
  ExternalTermLibrary();
  EXPECT_EQ(gvHookRuns.size(), 2u);
}

// Initialisation, termination and the component's end wait for a thread that
// holds the module lock: none of them changes anything before it is free.
TEST_F(ModuleEntryTest, InitTermAndComponentEndWaitForTheModuleLock) {
  // Static so that the lambdas below can use it without a capture; a lambda with captures would
  // not convert to the plain function pointers of Case.
  static int nMarker = 0;
  struct Case {
    const char *pszName;
    void (*pfnPrepare)();
    void (*pfnRun)();
    bool (*pfnDone)();
  } cases[] = {
      {"initialisation", [] {}, [] { bExternalInitLibrary(&nMarker); },
       [] { return gnInitCount.load() == 1 && ghModule == &nMarker && gbInitDone == 1; }},
      {"termination",
       [] {
         bExternalInitLibrary(nullptr);
         nStart(pTestHostHandle());
       },
       [] { ExternalTermLibrary(); }, [] { return gnInitCount.load() == 0 || gpclHostComponent == nullptr; }},
      {"component stop", [] { nStart(pTestHostHandle()); }, [] { Execution(kCommandStop, 0); },
       [] { return gpclHostComponent == nullptr; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pszName);
    c.pfnPrepare();
    // Also catches a preparation that failed. The termination case counts as done if either the
    // count is 0 or the component is gone, so it starts undone only with both in place.
    ASSERT_FALSE(c.pfnDone());
    std::atomic<bool> bReturned{false};
    // Declared outside the locked block because the join has to wait until the guard is released;
    // joining inside it would deadlock. Inside, the checks are EXPECT and not ASSERT, as an early
    // return would destroy a running thread and end the program.
    std::thread other;
    {
      platform::CModuleLockGuard guard;
      other = std::thread([&] {
        c.pfnRun();
        bReturned = true;
      });
      // Gives the other thread up to 20 * 5 = 100 ms to change something. A change ends the wait
      // early and fails the next check.
      for (int i = 0; i < 20 && !c.pfnDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_FALSE(c.pfnDone()) << "changed while another thread held the module lock";
      EXPECT_FALSE(bReturned);
    }
    other.join();
    EXPECT_TRUE(c.pfnDone());
    // Returns to the state SetUp left, so that the next case starts without a component and with a
    // count of 0.
    for (int i = 0; i < 16; ++i) Execution(kCommandStop, 0);
    for (int i = 0; i < 16; ++i) ExternalTermLibrary();
  }
}

TEST_F(ModuleEntryTest, StopWithNoStartCountedDestroysAnExistingComponent) {
  ASSERT_EQ(nStart(nullptr), 1);
  ASSERT_NE(gpclHostComponent, nullptr);
  gnComponentStarts = 0;  // a component whose starts are no longer counted
  // A component that exists is destroyed even at count 0, and the count stays at 0 and does not
  // become -1, which would swallow the next start.
  EXPECT_EQ(Execution(kCommandStop, 0), 1);
  EXPECT_EQ(gpclHostComponent, nullptr);
  EXPECT_EQ(gnComponentStarts, 0);
  EXPECT_EQ(Execution(kCommandStop, 0), 1);  // nothing left: still 1
}

TEST_F(ModuleEntryTest, OperatorTableHoldsTheNamedFunctionsInOrder) {
  void *hHost = pTestHostHandle();
  ASSERT_EQ(bInitKSCalcFromVM(hHost, 2, 2), 1);
  // The table and the name list share one index, so this also fixes the order: a function bound
  // one place too far would differ from the symbol looked up by its name.
  for (int i = 0; i < abi::kHostOperatorCount; ++i)
    EXPECT_EQ(reinterpret_cast<void *>(gtabHostOperators[i]), dlsym(hHost, gtabHostOperatorNames[i]))
        << gtabHostOperatorNames[i];
  int nOut = 0;
  // Calls through the table by the named index; the test host notes which operator ran, so the
  // index constants are checked against real calls.
  gtabHostOperators[kOperatorComparison](nullptr, 0, nullptr, 0, &nOut, 0, 0);
  EXPECT_EQ(nLastHostOperator(), 6);
  gtabHostOperators[kOperatorEquality](nullptr, 0, nullptr, 0, &nOut, 0, 0);
  EXPECT_EQ(nLastHostOperator(), 7);
}

TEST_F(ModuleEntryTest, OperatorBindingKeepsFirstSixteenWhenSeventeenthIsMissing) {
  void *hHost = pLoadLibraryOnce(pszTestHostWithoutContientSouplePath());
  EXPECT_EQ(bInitKSCalcFromVM(hHost, 2, 2), 0);
  // The binding goes in order and stops at the first name it cannot find. Pointers already found
  // stay, and the rest are still null from SetUp, so a 0 answer does not mean an empty table.
  for (int i = 0; i < 16; ++i) EXPECT_NE(gtabHostOperators[i], nullptr) << gtabHostOperatorNames[i];
  for (int i = 16; i < abi::kHostOperatorCount; ++i)
    EXPECT_EQ(gtabHostOperators[i], nullptr) << gtabHostOperatorNames[i];
}

TEST_F(ModuleEntryTest, OperatorBindingWithBadLevelsLooksNothingUp) {
  // One level is wrong in each call. The handle is good, so the null table below is due to the
  // levels alone.
  EXPECT_EQ(bInitKSCalcFromVM(pTestHostHandle(), 1, 2), 0);
  EXPECT_EQ(bInitKSCalcFromVM(pTestHostHandle(), 2, 3), 0);
  for (auto pfn : gtabHostOperators) EXPECT_EQ(pfn, nullptr);
}

TEST_F(ModuleEntryTest, QueryProxyIsKeptAndMissingNameAnswersZero) {
  EXPECT_EQ(bBindQueryProxy(pTestHostHandle()), 1);
  EXPECT_EQ(gpConversionProxy, pHostQueryProxyObject());
  EXPECT_EQ(nLastHostQueryProxyArgument(), 102);
  // A real library without the looked-up name, so the failure comes from the missing name and not
  // from a bad handle.
  void *hMath = platform::LoadLibraryA("libm.so.6");
  ASSERT_NE(hMath, nullptr);
  EXPECT_EQ(bBindQueryProxy(hMath), 0);
  EXPECT_EQ(gpConversionProxy, pHostQueryProxyObject());  // left as it was
  EXPECT_EQ(bBindQueryProxy(nullptr), 0);
  platform::FreeLibrary(hMath);
}

TEST_F(ModuleEntryTest, ConversionBindingKeepsBothRoutinesAndTheProxy) {
  void *hHost = pTestHostHandle();
  ASSERT_EQ(bInitKSConvFromVM(hHost, 2, 2), 1);
  EXPECT_EQ(reinterpret_cast<void *>(gpfnHostConversion), dlsym(hHost, "nConversionDepassementExt"));
  EXPECT_EQ(reinterpret_cast<void *>(gpfnHostConversionEnd), dlsym(hHost, "FinConversion"));
  EXPECT_EQ(gpConversionProxy, pHostQueryProxyObject());
}

TEST_F(ModuleEntryTest, ConversionBindingWithoutFinConversionKeepsTheFirstRoutineOnly) {
  void *hNoFin = pLoadLibraryOnce(pszTestHostWithoutFinConversionPath());
  // The lookups run in order: the first routine, then the end routine, then the proxy. The second
  // one is missing here, so the first stays bound and the proxy is not reached.
  EXPECT_EQ(bInitKSConvFromVM(hNoFin, 2, 2), 0);
  EXPECT_EQ(reinterpret_cast<void *>(gpfnHostConversion), dlsym(hNoFin, "nConversionDepassementExt"));
  EXPECT_EQ(gpfnHostConversionEnd, nullptr);
  EXPECT_EQ(gpConversionProxy, nullptr);
}

TEST_F(ModuleEntryTest, ConversionBindingWithBadLevelsLooksNothingUp) {
  // Wrong in the first level, wrong in the second, and wrong in both; the tests above succeed with
  // 2 and 2.
  for (auto [a, b] : {std::pair{1, 2}, std::pair{2, 3}, std::pair{0, 0}}) {
    EXPECT_EQ(bInitKSConvFromVM(pTestHostHandle(), a, b), 0) << a << "," << b;
    EXPECT_EQ(gpfnHostConversion, nullptr);
    EXPECT_EQ(gpConversionProxy, nullptr);
  }
}

TEST_F(ModuleEntryTest, ExportBoundaryTurnsEveryExceptionIntoFailure) {
  // The first argument is the answer on failure. It is returned for std exceptions and also for a
  // thrown int, and it is ignored when the call succeeds, as with the 5 below.
  EXPECT_EQ(GuardExport(0, []() -> int { throw std::bad_alloc(); }), 0);
  EXPECT_EQ(GuardExport<intptr_t>(-3, []() -> intptr_t { throw std::runtime_error("x"); }), -3);
  EXPECT_EQ(GuardExport(7, []() -> int { throw 42; }), 7);
  EXPECT_EQ(GuardExport(0, [] { return 5; }), 5);
  bool bRan = false;
  GuardExportVoid([&] {
    bRan = true;
    throw std::bad_alloc();
  });
  // Reaching this line is part of the test: the exception thrown above must not leave
  // GuardExportVoid.
  EXPECT_TRUE(bRan);
}

class HostBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BindTestHostServices();
    platform::testing::ResetAllocationFailures();
  }
  void TearDown() override {
    platform::testing::ResetAllocationFailures();
    // Empties the cells so that an error left by one test is not taken for the result of the next.
    for (int n = 0; n < kTestHostErrorCells; ++n) nDiscardHostErrorCell(n);
  }
};

TEST_F(HostBoundaryTest, EscapedExceptionsReachTheCellAsErrorsAndTheOperationFails) {
  struct Case {
    int nCell;
    bool bOutOfMemory;
    int32_t nErrorId;
  } cases[] = {{0, true, 25193}, {1, false, kEmptyHandOverErrorId}};
  // Running out of memory is reported under its own message number, 25193, and any other exception
  // here under kEmptyHandOverErrorId. Each case has its own cell, so the second reading cannot
  // pick up the first error.
  for (const Case &c : cases) {
    abi::IHostErrorStatus **ppCell = ppHostErrorCell(c.nCell);
    int nAnswer = GuardHostOperation(0, ppCell, [&]() -> int {
      if (c.bOutOfMemory) throw std::bad_alloc();
      throw std::runtime_error("escaped");
    });
    EXPECT_EQ(nAnswer, 0);
    const TestHostErrorReading reading = ReadHostErrorCell(c.nCell);
    ASSERT_TRUE(reading.bHadStatus) << c.nCell;
    EXPECT_EQ(reading.nErrorId, c.nErrorId);
    EXPECT_EQ(reading.nLevel, 3);
    EXPECT_EQ(reading.nCode, 0);
    EXPECT_EQ(reading.nCountAfterRelease, 1);
    if (!c.bOutOfMemory) {  // stamped with the boundary's place
      EXPECT_NE(Text16(reading.szReport).find(u"IERURIR=101.1"), std::u16string::npos);
    }
  }
}

TEST_F(HostBoundaryTest, SuccessLeavesTheCellAndNullCellOnlyFails) {
  abi::IHostErrorStatus **ppCell = ppHostErrorCell(2);
  // Without an exception the operation's own answer, 7, passes through and the cell stays null.
  EXPECT_EQ(GuardHostOperation(0, ppCell, [] { return 7; }), 7);
  EXPECT_EQ(*ppCell, nullptr);
  // Without a cell there is no place for the error, but the exception is still stopped and the
  // failure answer returned.
  EXPECT_EQ(GuardHostOperation(-1, nullptr, []() -> int { throw std::bad_alloc(); }), -1);
}

TEST_F(HostBoundaryTest, WithoutMemoryForAnyStatusAnEmptyCellStaysEmpty) {
  abi::IHostErrorStatus **ppCell = ppHostErrorCell(3);
  for (bool bOutOfMemory : {false, true}) {
    // Building the error status fails as well, for both kinds of exception. The caller still gets
    // the failure answer, and the cell stays null instead of pointing at something half made.
    platform::testing::FailAllocationsAfter(0);
    int nAnswer = GuardHostOperation(0, ppCell, [&]() -> int {
      if (bOutOfMemory) throw std::bad_alloc();
      throw std::runtime_error("escaped");
    });
    platform::testing::ResetAllocationFailures();
    EXPECT_EQ(nAnswer, 0);
    EXPECT_EQ(*ppCell, nullptr);
  }
}

// Host tables are called by slot number: the frame's and the file object's
// operations must sit in the host's slots whatever the compiler does.
struct CFrameProbe final : abi::IHostFacingFrame {
  // The two answers differ, so that a table shifted by one slot shows at once.
  int32_t nGetInterfaceVersion() override { return 101; }
  int32_t nGetInterfaceLevel() override { return 102; }
  int32_t nReserved3() override { return -1; }
  int32_t nReserved4() override { return -1; }
  void Reserved5() override { m_nLast = 5; }
  void AddRef() override { ++m_nCount; }
  int32_t nRelease() override { return --m_nCount; }
  int m_nCount = 0, m_nLast = 0;
};

// Calls an operation the way the host does: it reads the table pointer at the start of the object
// and takes entry nSlot - 1, passing the object as the only argument. This relies on the
// platform's C++ ABI. A virtual function or destructor added ahead of the others would shift the
// slots and break the host's calls.
template <class R, class T>
R CallSlot(T *pObject, int nSlot) {  // nSlot from 1, as the host counts
  auto **ppTable = *reinterpret_cast<void ***>(pObject);
  return reinterpret_cast<R (*)(T *)>(ppTable[nSlot - 1])(pObject);
}

TEST(HostAbi, FrameAndFileObjectOperationsSitInTheHostsSlots) {
  CFrameProbe frame;
  EXPECT_EQ((CallSlot<int32_t>(&frame, 1)), 101);
  EXPECT_EQ((CallSlot<int32_t>(&frame, 2)), 102);
  EXPECT_EQ((CallSlot<int32_t>(&frame, 3)), -1);
  EXPECT_EQ((CallSlot<int32_t>(&frame, 4)), -1);
  CallSlot<void>(&frame, 5);
  EXPECT_EQ(frame.m_nLast, 5);
  CallSlot<void>(&frame, 6);
  CallSlot<void>(&frame, 6);
  // Two calls of slot 6 and one of slot 7 leave 2 - 1 = 1, so both slots reach the same counter.
  EXPECT_EQ((CallSlot<int32_t>(&frame, 7)), 1);
  static_assert(abi::kHostFacingFrameSlots == 7);
  // The test host's file object: context 8, file 9.
  testing::CTestHostFile file(9, 8);
  // The frame takes slots 1 to 7, so the file object's own operations begin at 8. The constructor
  // gets the file first and the context second, while the slots have them the other way round.
  EXPECT_EQ((CallSlot<int32_t>(file.get(), 8)), 8);
  EXPECT_EQ((CallSlot<int32_t>(file.get(), 9)), 9);
}

}  // namespace
}  // namespace rurir
