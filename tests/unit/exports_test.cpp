// The module through its real exports: librurir.so loaded with dlopen and
// driven like a host would, with the test host as the host module.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <vector>

#include "abi/DriverAbi.h"
#include "support/TestHost.h"

namespace rurir::testing {
namespace {

// Service numbers in the order a start asks the host for them. Tests compare the whole vector, so
// a changed order fails as surely as a missing number.
const std::vector<int> kFullBinding = {9, 10, 12, 13, 2, 18, 15, 14, 17, 7, 1, 5, 3, 4, 8};
// The same sequence with 7 taken out and the others in their old order.
const std::vector<int> kBindingWithout7 = {9, 10, 12, 13, 2, 18, 15, 14, 17, 1, 5, 3, 4, 8};

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHost();
    // Whatever an earlier test in this process left: no component, not
    // initialised (the stop answers 1 and the termination count is clamped).
    for (int i = 0; i < 16; ++i) M().Execution(4875, 0);
    // Sixteen is just a generous bound on what an earlier test may have left behind. Surplus calls
    // change nothing, so the loop needs no knowledge of the real counts.
    for (int i = 0; i < 16; ++i) M().ExternalTermLibrary();
    ClearHostServiceLog();
  }
  void TearDown() override { ResetTestHost(); }

  static const ModuleExports &M() { return Module(); }

  // Fills the five-slot start record and sends it with command 3985: version, host handle, two
  // fixed values and the flag that skips service 7. The record is static, so its address stays
  // valid after the call returns; each call rewrites all five slots.
  static intptr_t nStart(void *hHost, uintptr_t nVersion = 12, uintptr_t nSkip7 = 0) {
    static uintptr_t record[5];
    record[0] = nVersion;
    record[1] = reinterpret_cast<uintptr_t>(hHost);
    record[2] = 11;
    record[3] = 22;
    record[4] = nSkip7;
    return M().Execution(3985, reinterpret_cast<intptr_t>(record));
  }
  // With a main service of version 2 bound, command 4963 answers 2 exactly
  // when there is no component.
  static bool bComponentExists() { return M().Execution(4963, 0) == 1; }
};

TEST_F(ExportsTest, CheckVersionAnswers25) { EXPECT_EQ(M().CheckVersion(), 25); }

// Kinds 7 and 28 need a host level of at least 38: 37 answers 0, 38 answers 1, and the out value
// becomes 38 in both cases. Other kinds answer 0 and leave the out value alone, which the preset
// 12345 makes visible.
TEST_F(ExportsTest, DllCompatibleByKindAndLevel) {
  struct Case {
    int nKind;
    unsigned nHostLevel;
    int nAnswer;
    unsigned nOut;
  } cases[] = {
      {7, 37, 0, 38},  {7, 38, 1, 38},  {7, UINT_MAX, 1, 38},  {28, 37, 0, 38},
      {28, 38, 1, 38}, {28, UINT_MAX, 1, 38}, {5, 100, 0, 12345}, {0, 38, 0, 12345},
  };
  for (const Case &c : cases) {
    unsigned nOut = 12345;
    EXPECT_EQ(M().bDLLCompatible(c.nKind, c.nHostLevel, &nOut), c.nAnswer) << c.nKind << "/" << c.nHostLevel;
    EXPECT_EQ(nOut, c.nOut) << c.nKind << "/" << c.nHostLevel;
  }
}

TEST_F(ExportsTest, ComponentStartAsksServicesInHostOrder) {
  EXPECT_EQ(M().bExternalInitLibrary(M().hModule), 1);
  EXPECT_EQ(nStart(pTestHostHandle()), 1);
  EXPECT_EQ(HostServiceLog(), kFullBinding);
}

// The flag counts from record version 12 on: version 11 with the flag set still binds all fifteen
// services.
TEST_F(ExportsTest, SkipFlagLeavesOutService7OnlyFromRecordVersion12) {
  struct Case {
    uintptr_t nVersion, nSkip;
    const std::vector<int> *pExpected;
  } cases[] = {{12, 1, &kBindingWithout7}, {13, 1, &kBindingWithout7}, {12, 0, &kFullBinding},
               {11, 1, &kFullBinding}, {0, 1, &kFullBinding}};
  for (const Case &c : cases) {
    ClearHostServiceLog();
    ASSERT_EQ(nStart(pTestHostHandle(), c.nVersion, c.nSkip), 1);
    EXPECT_EQ(HostServiceLog(), *c.pExpected) << "record version " << c.nVersion;
    // Without this stop the next case would be a second start, which does not bind, and its log
    // would stay empty.
    ASSERT_EQ(M().Execution(4875, 0), 1);
  }
}

// The start and stop at the top leave a version-2 main service bound, which bComponentExists needs
// to tell the two states apart. The failed start must add neither a component nor a count: the
// next start logs the full binding, and one stop is enough to end it.
TEST_F(ExportsTest, HostWithoutExecutionFailsStartAndLeavesNoComponent) {
  ASSERT_EQ(nStart(pTestHostHandle()), 1);  // binds a version-2 main service
  ASSERT_EQ(M().Execution(4875, 0), 1);
  ASSERT_FALSE(bComponentExists());
  EXPECT_EQ(nStart(pLoadLibraryOnce(pszTestHostWithoutExecutionPath())), 0);
  EXPECT_FALSE(bComponentExists());
  ClearHostServiceLog();
  EXPECT_EQ(nStart(pTestHostHandle()), 1);  // binds anew: nothing was left
  EXPECT_EQ(HostServiceLog(), kFullBinding);
  EXPECT_EQ(M().Execution(4875, 0), 1);  // one start counted, not two
  EXPECT_FALSE(bComponentExists());
}

// A null handle is no error, unlike a host library without Execution: the start answers 1 and asks
// for no service.
TEST_F(ExportsTest, NullHostHandleBindsNothingAndSucceeds) {
  EXPECT_EQ(nStart(nullptr), 1);
  EXPECT_TRUE(HostServiceLog().empty());
  EXPECT_EQ(M().Execution(4875, 0), 1);
}

// Starts are counted. Two starts make 2, the first stop leaves 1 and the component stays, the
// second reaches 0 and destroys it. A further stop still answers 1.
TEST_F(ExportsTest, SecondStartDoesNotBindAndTwoStopsAreNeeded) {
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  ClearHostServiceLog();
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  EXPECT_TRUE(HostServiceLog().empty());
  EXPECT_EQ(M().Execution(4875, 0), 1);
  EXPECT_TRUE(bComponentExists());
  EXPECT_EQ(M().Execution(4875, 0), 1);
  EXPECT_FALSE(bComponentExists());
  EXPECT_EQ(M().Execution(4875, 0), 1);  // a stop without a start
}

// Initialisations are counted apart from starts. Two of them need two terminations, and the last
// one destroys the component although its start was not matched by a stop.
TEST_F(ExportsTest, NestedInitialisationTerminatesAtLastTerm) {
  EXPECT_EQ(M().bExternalInitLibrary(M().hModule), 1);
  EXPECT_EQ(M().bExternalInitLibrary(M().hModule), 1);
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  M().ExternalTermLibrary();
  EXPECT_TRUE(bComponentExists());
  M().ExternalTermLibrary();
  EXPECT_FALSE(bComponentExists());  // termination destroyed it
}

// An unmatched termination used to drive the count below 0, so the next
// initialisation never initialised and the next termination never ran.
TEST_F(ExportsTest, ExtraTerminationDoesNotBlockNextInitialisation) {
  M().ExternalTermLibrary();
  M().ExternalTermLibrary();
  // With the count held at 0, this makes it 1 and the termination below brings it back to 0, which
  // destroys the component. Unclamped it would run -2, -1, -2 and miss that step.
  EXPECT_EQ(M().bExternalInitLibrary(M().hModule), 1);
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  M().ExternalTermLibrary();
  EXPECT_FALSE(bComponentExists());
}

TEST_F(ExportsTest, Command4963DependsOnMainServiceVersionAndComponent) {
  ASSERT_EQ(nStart(pTestHostHandle()), 1);
  EXPECT_EQ(M().Execution(4963, 0), 1);  // component accepts
  ASSERT_EQ(M().Execution(4875, 0), 1);
  EXPECT_EQ(M().Execution(4963, 0), 2);  // version 2, no component
  // The host's version changes without a new start, so the answer shows that the command uses the
  // current version and not one remembered from the binding.
  SetHostMainVersion(1);
  EXPECT_EQ(M().Execution(4963, 0), 1);  // version 1, no component
}

TEST_F(ExportsTest, OtherCommandsAnswerAsTheProtocolSays) {
  // The case without a component comes first because SetUp leaves none; both rounds expect the
  // same answers.
  for (bool bWithComponent : {false, true}) {
    if (bWithComponent) {
      ASSERT_EQ(nStart(pTestHostHandle()), 1);
    }
    for (int nCommand : {4879, 5684, 5864}) EXPECT_EQ(M().Execution(nCommand, 0), 1) << nCommand;
    EXPECT_EQ(M().Execution(5238, 0), 0);
    EXPECT_EQ(M().Execution(4878, reinterpret_cast<intptr_t>(pTestSecondStringService())), 1);
    // Several of these lie right beside handled commands, such as 3984 before 3985 and 4876 after
    // 4875, so a range test in place of exact matches would show here.
    for (int nCommand : {0, 1, -1, 3053, 3984, 4876, 4877, 99999})
      EXPECT_EQ(M().Execution(nCommand, 0), 0) << nCommand;
  }
}

// The first number must be at least 2 and the second at most 2: (1, 2) and (2, 3) are refused, (2,
// 2) and (9, -5) accepted. A host library without Execution is still good enough for this binding.
TEST_F(ExportsTest, OperatorBindingChecksArgumentsAndNames) {
  void *hHost = pTestHostHandle();
  EXPECT_EQ(M().bInitKSCalcFromVM(hHost, 1, 2), 0);
  EXPECT_EQ(M().bInitKSCalcFromVM(hHost, 2, 3), 0);
  EXPECT_EQ(M().bInitKSCalcFromVM(hHost, 2, 2), 1);
  EXPECT_EQ(M().bInitKSCalcFromVM(hHost, 9, -5), 1);
  EXPECT_EQ(M().bInitKSCalcFromVM(pLoadLibraryOnce(pszTestHostWithoutContientSouplePath()), 2, 2), 0);
  EXPECT_EQ(M().bInitKSCalcFromVM(pLoadLibraryOnce(pszTestHostWithoutExecutionPath()), 2, 2), 1);
  EXPECT_EQ(M().bInitKSCalcFromVM(nullptr, 2, 2), 0);
}

TEST_F(ExportsTest, ConversionBindingChecksLevelsNamesAndAsksTheProxy) {
  void *hHost = pTestHostHandle();
  EXPECT_EQ(M().bInitKSConvFromVM(hHost, 1, 2), 0);
  EXPECT_EQ(M().bInitKSConvFromVM(hHost, 2, 3), 0);
  // The recorded argument is still 0, so the refused levels did not reach the host's proxy query.
  // A successful binding leaves 102 there.
  EXPECT_EQ(nLastHostQueryProxyArgument(), 0) << "levels refused before any lookup";
  EXPECT_EQ(M().bInitKSConvFromVM(hHost, 2, 2), 1);
  EXPECT_EQ(nLastHostQueryProxyArgument(), 102);
  // Without "FinConversion" the binding stops before the proxy is asked.
  void *hNoFin = pLoadLibraryOnce(pszTestHostWithoutFinConversionPath());
  // This library keeps its own record of the last argument, so it is read through a symbol looked
  // up in that same library.
  auto pfnLastArgument = reinterpret_cast<int (*)()>(dlsym(hNoFin, "TestHostLastQueryProxyArgument"));
  ASSERT_NE(pfnLastArgument, nullptr);
  EXPECT_EQ(M().bInitKSConvFromVM(hNoFin, 2, 2), 0);
  EXPECT_EQ(pfnLastArgument(), 0);
  EXPECT_EQ(M().bInitKSConvFromVM(pLoadLibraryOnce(pszTestHostWithoutExecutionPath()), 2, 2), 1);
  EXPECT_EQ(M().bInitKSConvFromVM(nullptr, 2, 2), 0);
}

}  // namespace
}  // namespace rurir::testing

// ---- The driver object ----
namespace rurir::testing {
namespace {

// Each query hands out a separate object that the caller owns with a count of 1. For the first
// driver, AddRef makes 2 and the releases answer 1 and then 0; the second goes straight from 1 to
// 0.
TEST_F(ExportsTest, QueryInterfaceMakesANewCountedDriverEachCall) {
  using QueryFn = abi::IHostDriver *(*)();
  auto pfnQuery = reinterpret_cast<QueryFn>(pModuleSymbol("piQueryInterface"));
  ASSERT_NE(pfnQuery, nullptr);
  abi::IHostDriver *pFirst = pfnQuery();
  abi::IHostDriver *pSecond = pfnQuery();
  ASSERT_NE(pFirst, nullptr);
  ASSERT_NE(pSecond, nullptr);
  EXPECT_NE(pFirst, pSecond);
  EXPECT_EQ(pFirst->nGetInterfaceVersion(), 19);
  EXPECT_EQ(pFirst->nGetInterfaceLevel(), 17);
  pFirst->AddRef();
  EXPECT_EQ(pFirst->nRelease(), 1);
  EXPECT_EQ(pSecond->nRelease(), 0);  // the module's driver goes first
  EXPECT_EQ(pFirst->nRelease(), 0);
}

}  // namespace
}  // namespace rurir::testing
